// Help files (.qvh): an index by topic name, each topic's text and its list
// of related topics. A help file is outside input: every offset and length
// read from it is checked against the file before it is used, and a bad one
// gives an error, never a read outside the file.
//
// Layout (32-bit little-endian integers, offsets from the file's start):
//   header, 396 bytes: [0] end of the topic index; byte 8 the format (1);
//     bytes 12-395: for each first character 32-127 of a name the offset of
//     its first index record, or 0
//   index record: text offset, text length, related-list offset (0 none),
//     16-bit flags (bit 0: two list columns), 8-bit name length (<= 40),
//     8-bit heading length (< 60), the name (upper case), the heading
//   related list: {record offset (0 ends), 8-bit title length, title}...
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zq {

inline constexpr int HELP_HEADER_LENGTH = 396;
inline constexpr int HELP_RECORD_LENGTH = 16;
inline constexpr int HELP_MAX_NAME = 40;
inline constexpr int HELP_MAX_HEADING = 59;
inline constexpr int HELP_MAX_LINE = 84;
// Larger files are refused: a help file is text and an index.
inline constexpr std::size_t HELP_MAX_FILE = 64u << 20;

struct HelpTopic {
    std::uint32_t recordOffset = 0;
    std::uint32_t textOffset = 0;
    std::uint32_t textLength = 0;
    std::uint32_t relatedOffset = 0;
    std::uint16_t flags = 0;
    std::string name;
    std::string heading;
    bool twoColumns() const { return (flags & 1) != 0; }
};

struct HelpRelated {
    std::uint32_t recordOffset = 0;
    std::string title;
};

class HelpFile {
public:
    // Takes the file's bytes: 0, or 4122 when they are not a help file.
    int load(std::string bytes);
    // Reads the file at an OS path: 0, 4122, or the open error (4152 and
    // the like, through the system error table).
    int open(const std::string& osPath);
    bool isOpen() const { return m_open; }
    const std::string& path() const { return m_path; }

    // The topic of that name (upper case): 0, 4273 when there is none, or
    // 4122 for a damaged index.
    int findTopic(std::string_view name, HelpTopic& out) const;
    // The index record at an offset (a related entry's target): 0 or 4122.
    int recordAt(std::uint32_t offset, HelpTopic& out) const;
    // The topic's text lines (without their line feeds): 0, or 4122 when
    // the text lies outside the file or a line is longer than 84.
    int topicLines(const HelpTopic& topic, std::vector<std::string>& lines) const;
    // The related entries: 0 or 4122.
    int relatedList(const HelpTopic& topic, std::vector<HelpRelated>& entries) const;

private:
    bool readWord(std::uint32_t offset, std::uint32_t& value) const;
    std::string m_bytes;
    std::string m_path;
    bool m_open = false;
    std::uint32_t m_indexEnd = 0;
};

// The reference of a topic: the name upper-cased, the file name with
// ".qvh" added when it has no "." (a final "." is dropped). 4129 when the
// reference is longer than 551 characters.
struct HelpReference {
    std::string topic;
    std::string file;   // "" when none was given
};
int parseHelpReference(std::string_view text, HelpReference& out);

// The topic of an error named "ERR" and its number in any width ("ERR4",
// "ERR0726"; upper case): ERRnnnn, the name the error topics have; "" for
// any other word.
std::string errorTopicName(std::string_view word);

} // namespace zq
