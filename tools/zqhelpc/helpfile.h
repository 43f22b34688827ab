// The layout of a help file as the viewer reads it: a header of 396 bytes
// (the end of the index at 0, version byte 1 at 8, from 12 one index start
// per first character from blank on), the index records grouped by their
// name's first character (16 bytes: where the text starts, its length,
// where the related list starts, the two-column flag at 12, the lengths of
// name and heading at 14 and 15, then name and heading), then each topic's
// text and its related list (per entry the record's place and the title's
// length, then the title; four zero bytes end it). Numbers little-endian.
// zqhelpc writes help files with it, the tests their small ones.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace zqhelpc {

constexpr std::size_t HEADER_SIZE = 396;
constexpr std::size_t RECORD_SIZE = 16;

struct Related {
    std::string target; // topic name
    std::string title;
    int line = 0; // of the source, for its messages
};

struct Topic {
    std::string name; // upper case
    std::string text; // lines ending in "\n"
    std::vector<Related> related{};
    std::string heading{};
    bool twoColumns = false;
};

inline void put32(std::string& s, std::size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        s[at + static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Every related entry's target must be one of the topics.
inline std::string buildHelpFile(const std::vector<Topic>& topics)
{
    std::multimap<char, const Topic*> order;
    for (const Topic& t : topics)
        order.emplace(t.name[0], &t);
    std::string file(HEADER_SIZE, '\0');
    file[8] = 1;
    std::map<std::string, std::size_t> recordAt;
    char lastFirst = 0;
    for (const auto& [first, topic] : order) {
        const std::size_t at = file.size();
        recordAt[topic->name] = at;
        if (first != lastFirst)
            put32(file, 12 + 4 * static_cast<std::size_t>(first - 32), static_cast<std::uint32_t>(at));
        lastFirst = first;
        std::string record(RECORD_SIZE, '\0');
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
        if (topic->related.empty())
            continue;
        put32(file, record + 8, static_cast<std::uint32_t>(file.size()));
        for (const Related& r : topic->related) {
            std::string entry(5, '\0');
            put32(entry, 0, static_cast<std::uint32_t>(recordAt.at(r.target)));
            entry[4] = static_cast<char>(r.title.size());
            file += entry + r.title;
        }
        file += std::string(4, '\0');
    }
    return file;
}

} // namespace zqhelpc
