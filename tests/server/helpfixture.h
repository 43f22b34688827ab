// Builds small help files for tests: topics with their text and related
// lists, laid out as the viewer reads them.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace helpfixture {

struct Related {
    std::string target;   // topic name
    std::string title;
};

struct Topic {
    std::string name;     // upper case
    std::string text;     // lines ending in "\n"
    std::vector<Related> related{};
    std::string heading{};
    bool twoColumns = false;
};

inline void put32(std::string& s, std::size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        s[at + static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

inline std::string build(std::vector<Topic> topics)
{
    // Records grouped by their name's first character.
    std::multimap<char, const Topic*> order;
    for (const Topic& t : topics)
        order.emplace(t.name[0], &t);
    std::string file(396, '\0');
    file[8] = 1;
    std::map<std::string, std::size_t> recordAt;
    for (const auto& [first, topic] : order) {
        const std::size_t at = file.size();
        recordAt[topic->name] = at;
        const std::size_t slot = 12 + 4 * static_cast<std::size_t>(first - 32);
        if (file[slot] == 0 && file[slot + 1] == 0 && file[slot + 2] == 0 && file[slot + 3] == 0)
            put32(file, slot, static_cast<std::uint32_t>(at));
        std::string record(16, '\0');
        record[12] = topic->twoColumns ? 1 : 0;
        record[14] = static_cast<char>(topic->name.size());
        record[15] = static_cast<char>(topic->heading.size());
        file += record + topic->name + topic->heading;
    }
    put32(file, 0, static_cast<std::uint32_t>(file.size()));
    for (const auto& [first, topic] : order) {
        const std::size_t record = recordAt[topic->name];
        put32(file, record, static_cast<std::uint32_t>(file.size()));
        put32(file, record + 4, static_cast<std::uint32_t>(topic->text.size()));
        file += topic->text;
        if (!topic->related.empty()) {
            put32(file, record + 8, static_cast<std::uint32_t>(file.size()));
            for (const Related& r : topic->related) {
                std::string entry(5, '\0');
                put32(entry, 0, static_cast<std::uint32_t>(recordAt.at(r.target)));
                entry[4] = static_cast<char>(r.title.size());
                file += entry + r.title;
            }
            file += std::string(4, '\0');
        }
    }
    return file;
}

// Lines "<prefix> 1" ... "<prefix> n", each ending in "\n".
inline std::string numberedLines(const std::string& prefix, int n)
{
    std::string text;
    for (int i = 1; i <= n; ++i)
        text += prefix + " " + std::to_string(i) + "\n";
    return text;
}

} // namespace helpfixture
