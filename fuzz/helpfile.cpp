// Help files come from wherever a program or the configuration names them.
// Whatever their bytes, the reader answers a topic, a refusal or damage,
// and walks every topic's text and related list within the file.
#include <cstdint>
#include <string>
#include <vector>

#include "zqs/server/helpfile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    zq::HelpFile file;
    if (file.load(std::string(reinterpret_cast<const char*>(data), size)) != 0)
        return 0;
    // Every name the index's first-character table could lead to, and every
    // related entry's target.
    for (char first : std::string("ABCDEFGHIJKLMNOPQRSTUVWXYZ*")) {
        for (const std::string& name : {std::string(1, first), std::string(1, first) + "IST", std::string(40, first)}) {
            zq::HelpTopic topic;
            if (file.findTopic(name, topic) != 0)
                continue;
            std::vector<std::string> lines;
            file.topicLines(topic, lines);
            std::vector<zq::HelpRelated> related;
            if (file.relatedList(topic, related) == 0)
                for (const zq::HelpRelated& entry : related) {
                    zq::HelpTopic target;
                    if (file.recordAt(entry.recordOffset, target) == 0)
                        file.topicLines(target, lines);
                }
        }
    }
    return 0;
}
