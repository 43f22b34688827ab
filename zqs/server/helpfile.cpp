/*
 * Loads a whole help file into memory and answers topic lookups from those bytes, decoding records
 * on demand instead of building an index. A file comes in through open or load, and lookups give
 * an error until load has accepted it. The usual path runs from parseHelpReference or
 * errorTopicName, which produce an upper-case name, to findTopic, whose HelpTopic then gives
 * topicLines and relatedList their offsets. A related entry carries a record offset, which goes
 * back through recordAt to reach the next topic.
 */
#include "zqs/server/helpfile.h"

#include "zqs/shared/errnums.h"
#include "zqs/shared/syserr.h"

#include <cerrno>
#include <cctype>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zq {
namespace {

constexpr int FORMAT_BYTE = 8;
constexpr int FIRST_CHAR = 32;
constexpr int LAST_CHAR = 127;
constexpr std::size_t MAX_REFERENCE = 551;
// Bounds the walk in relatedList; the end marker takes one of these steps, so a list can hold at
// most 9999 entries.
constexpr int MAX_RELATED = 10000;

// Assembles the value byte by byte, so neither the alignment of p nor the host's byte order
// matters. The caller must have checked that four bytes are readable.
std::uint32_t le32(const unsigned char* p)
{
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

std::string trim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return std::string(s);
}

} // namespace

int HelpFile::load(std::string bytes)
{
    // Cleared first, so rejected bytes leave the object closed even if an earlier file was loaded.
    m_open = false;
    if (bytes.size() < HELP_HEADER_LENGTH || bytes.size() > HELP_MAX_FILE ||
        static_cast<unsigned char>(bytes[FORMAT_BYTE]) != 1)
        return ERR_INVALID_FILE_TYPE;
    m_bytes = std::move(bytes);
    m_indexEnd = le32(reinterpret_cast<const unsigned char*>(m_bytes.data()));
    // An index end beyond the file is cut to the file size instead of being refused; findTopic
    // relies on this limit.
    if (m_indexEnd > m_bytes.size())
        m_indexEnd = static_cast<std::uint32_t>(m_bytes.size());
    m_open = true;
    return 0;
}

int HelpFile::open(const std::string& osPath)
{
    const int fd = ::open(osPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        setOsError(errno);
        const int e = getLastZqError();
        // The fallback keeps a failed open from returning 0 when the system error has no number of
        // its own.
        return e != 0 ? e : ERR_FILE_NOT_FOUND;
    }
    struct stat st {};
    // The size is checked before the buffer is allocated, and directories and devices are refused
    // because their size says nothing about their content.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > HELP_MAX_FILE) {
        ::close(fd);
        return ERR_INVALID_FILE_TYPE;
    }
    std::string bytes(static_cast<std::size_t>(st.st_size), '\0');
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    // If the file gave fewer bytes than fstat reported, the zero padding is dropped so that load
    // checks offsets against what was really read.
    bytes.resize(done);
    const int e = load(std::move(bytes));
    if (e == 0)
        m_path = osPath;
    return e;
}

bool HelpFile::readWord(std::uint32_t offset, std::uint32_t& value) const
{
    // Compares the bytes left instead of offset + 4, which could wrap around for an offset near
    // the 32-bit limit.
    if (offset > m_bytes.size() || m_bytes.size() - offset < 4)
        return false;
    value = le32(reinterpret_cast<const unsigned char*>(m_bytes.data()) + offset);
    return true;
}

// Both the fixed part and the two strings behind it must fit in the file. The fields of out are
// set only after every check, so a failure leaves it unchanged.
int HelpFile::recordAt(std::uint32_t offset, HelpTopic& out) const
{
    const std::size_t size = m_bytes.size();
    if (!m_open || offset < HELP_HEADER_LENGTH || offset > size || size - offset < HELP_RECORD_LENGTH)
        return ERR_INVALID_FILE_TYPE;
    const auto* p = reinterpret_cast<const unsigned char*>(m_bytes.data()) + offset;
    const int nameLength = p[14];
    const int headingLength = p[15];
    if (nameLength > HELP_MAX_NAME || headingLength > HELP_MAX_HEADING ||
        size - offset - HELP_RECORD_LENGTH < static_cast<std::size_t>(nameLength + headingLength))
        return ERR_INVALID_FILE_TYPE;
    out.recordOffset = offset;
    out.textOffset = le32(p);
    out.textLength = le32(p + 4);
    out.relatedOffset = le32(p + 8);
    out.flags = static_cast<std::uint16_t>(p[12] | p[13] << 8);
    out.name.assign(reinterpret_cast<const char*>(p) + HELP_RECORD_LENGTH, static_cast<std::size_t>(nameLength));
    out.heading.assign(reinterpret_cast<const char*>(p) + HELP_RECORD_LENGTH + nameLength,
                       static_cast<std::size_t>(headingLength));
    return 0;
}

int HelpFile::findTopic(std::string_view name, HelpTopic& out) const
{
    if (!m_open)
        return ERR_INVALID_DESCRIPTOR;
    if (name.empty() || name.size() > HELP_MAX_NAME)
        return ERR_HELP_TOPIC_NOT_FOUND;
    const unsigned char first = static_cast<unsigned char>(name[0]);
    // Other characters have no slot in the header table, and their computed position would fall
    // outside it.
    if (first < FIRST_CHAR || first > LAST_CHAR)
        return ERR_HELP_TOPIC_NOT_FOUND;
    std::uint32_t offset = 0;
    // For "A" (65) the slot is at 12 + 4 * 33 = 144; for 127 it is at 392, the last word of the
    // header.
    if (!readWord(static_cast<std::uint32_t>(12 + 4 * (first - FIRST_CHAR)), offset))
        return ERR_INVALID_FILE_TYPE;
    if (offset == 0)
        return ERR_HELP_TOPIC_NOT_FOUND;
    // Records of one first character follow each other up to the index end;
    // every step moves forward, so a damaged index cannot loop.
    while (m_indexEnd >= 4 && offset < m_indexEnd - 4) {
        HelpTopic record;
        if (int e = recordAt(offset, record); e != 0)
            return e;
        // The comparison is exact, so a lower-case name does not match an upper-case record. The
        // scan does not stop when the first character changes; a missing name is searched for up
        // to the index end.
        if (record.name == name) {
            out = std::move(record);
            return 0;
        }
        // A record with a 5-character name and a 20-character heading moves the offset by 16 + 5 +
        // 20 = 41.
        offset += static_cast<std::uint32_t>(HELP_RECORD_LENGTH + record.name.size() + record.heading.size());
    }
    return ERR_HELP_TOPIC_NOT_FOUND;
}

// "a\r\n\r\nb\n" gives "a", "" and "b": empty lines are kept, but a final line feed adds none. The
// length limit applies after the carriage return is removed. On an error, lines may already hold
// the lines before the bad one.
int HelpFile::topicLines(const HelpTopic& topic, std::vector<std::string>& lines) const
{
    lines.clear();
    const std::size_t size = m_bytes.size();
    if (!m_open || topic.textOffset > size || size - topic.textOffset < topic.textLength)
        return ERR_INVALID_FILE_TYPE;
    std::string_view text(m_bytes.data() + topic.textOffset, topic.textLength);
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.size() > HELP_MAX_LINE)
            return ERR_INVALID_FILE_TYPE;
        lines.emplace_back(line);
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    return 0;
}

// Titles are copied, but targets are not checked here; recordAt does that when one is followed.
// Running out of file or steps before a zero target is an error, and entries then keeps what was
// read so far.
int HelpFile::relatedList(const HelpTopic& topic, std::vector<HelpRelated>& entries) const
{
    entries.clear();
    if (topic.relatedOffset == 0)
        return 0;
    std::uint32_t offset = topic.relatedOffset;
    for (int n = 0; n < MAX_RELATED; ++n) {
        std::uint32_t target = 0;
        if (!readWord(offset, target))
            return ERR_INVALID_FILE_TYPE;
        if (target == 0)
            return 0;
        // Makes sure the length byte exists, which also keeps the subtraction of 5 below from
        // wrapping.
        if (offset + 4 >= m_bytes.size())
            return ERR_INVALID_FILE_TYPE;
        const std::size_t length = static_cast<unsigned char>(m_bytes[offset + 4]);
        if (length > HELP_MAX_LINE || m_bytes.size() - offset - 5 < length)
            return ERR_INVALID_FILE_TYPE;
        entries.push_back({target, m_bytes.substr(offset + 5, length)});
        offset += static_cast<std::uint32_t>(5 + length);
    }
    return ERR_INVALID_FILE_TYPE;
}

// "*for, notes" gives topic "FOR" and file "notes.qvh", while "for,notes." gives file "notes". The
// star is removed before trimming, so one that follows a blank stays in the topic. Only the first
// comma separates; later ones belong to the file name, whose case is kept.
int parseHelpReference(std::string_view text, HelpReference& out)
{
    if (text.size() > MAX_REFERENCE)
        return ERR_FILE_NAME_TOO_LONG;
    if (!text.empty() && text.front() == '*')
        text.remove_prefix(1);
    const std::size_t comma = text.find(',');
    out.topic = trim(text.substr(0, comma));
    for (char& c : out.topic)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    out.file = comma == std::string_view::npos ? std::string() : trim(text.substr(comma + 1));
    if (!out.file.empty()) {
        if (out.file.back() == '.')
            out.file.pop_back();
        else if (out.file.find('.') == std::string::npos)
            out.file += ".qvh";
    }
    return 0;
}

std::string errorTopicName(std::string_view word)
{
    constexpr std::size_t MAX_DIGITS = 8; // leading zeros beyond four
    // At least one digit is required, and at most eight keep the sum below within an int.
    if (word.size() < 4 || word.size() > 3 + MAX_DIGITS || word.substr(0, 3) != "ERR")
        return {};
    int number = 0;
    for (char c : word.substr(3)) {
        if (c < '0' || c > '9')
            return {};
        number = number * 10 + (c - '0');
    }
    // Tested on the value, not the digit count: "ERR00012" passes and becomes "ERR0012", but
    // "ERR10000" would not fit four digits.
    if (number >= 10000)
        return {};
    char name[16];
    std::snprintf(name, sizeof name, "ERR%04d", number);
    return name;
}

} // namespace zq
