/*
 * Turns window placements, insert modes and session ids into short texts and back, cleans
 * configuration names, and looks up a process's start time in /proc. The parsers of positions,
 * sizes and points run a cursor through the text with readInt and expect, which move it only on
 * success. They collect the numbers in locals and write to the caller's variables after the last
 * piece has matched, so a failed parse leaves the caller's values as they were. No state is kept
 * between calls.
 */
#include "zqs/windows/settingsvalues.h"

#include "zqs/shared/hexdigits.h"

#include <cctype>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace zq {

std::string formatWindowPosition(bool maximised, int x, int y)
{
    char buf[64];
    // With 32-bit ints the longest text is 25 characters (letter, dash, two numbers of up to 11
    // characters, comma), so 64 bytes never cut it.
    std::snprintf(buf, sizeof buf, "%c-%d,%d", maximised ? 'M' : 'A', x, y);
    return buf;
}

std::string formatWindowSize(int width, int height)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%dx%d", width, height);
    return buf;
}

std::string formatPoint(int x, int y)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%d,%d", x, y);
    return buf;
}

namespace {

// Reads an optionally signed decimal int at text[pos] and advances pos. False
// when there is none or it does not fit an int (the file may be edited by
// hand: nothing here trusts it).
bool readInt(const std::string& text, std::size_t& pos, int& value)
{
    // from_chars takes a leading '-' but neither blanks nor '+', so "5, 7" fails at the second
    // number. pos must not lie beyond the end of the text.
    const char* first = text.data() + pos;
    const char* last = text.data() + text.size();
    const auto [end, error] = std::from_chars(first, last, value);
    if (error != std::errc() || end == first)
        return false;
    pos = static_cast<std::size_t>(end - text.data());
    return true;
}

bool expect(const std::string& text, std::size_t& pos, char c)
{
    if (pos >= text.size() || text[pos] != c)
        return false;
    ++pos;
    return true;
}

} // namespace

bool parseWindowPosition(const std::string& text, bool& maximised, int& x, int& y)
{
    // Starts behind the state letter. In "M--5,20" the first dash is the separator and the second
    // the sign, giving x = -5 and y = 20. Text after y is ignored.
    std::size_t pos = 1;
    int px = 0, py = 0;
    if (text.size() < 2 || !expect(text, pos, '-') || !readInt(text, pos, px) || !expect(text, pos, ',') ||
        !readInt(text, pos, py))
        return false;
    // Any first character other than 'M' counts as not maximised; it does not make the parse fail.
    maximised = text[0] == 'M';
    x = px;
    y = py;
    return true;
}

bool parseWindowSize(const std::string& text, int& width, int& height)
{
    std::size_t pos = 0;
    int w = 0, h = 0;
    if (!readInt(text, pos, w) || !expect(text, pos, 'x') || !readInt(text, pos, h))
        return false;
    width = w;
    height = h;
    return true;
}

bool parsePoint(const std::string& text, int& x, int& y)
{
    std::size_t pos = 0;
    int px = 0, py = 0;
    if (!readInt(text, pos, px) || !expect(text, pos, ',') || !readInt(text, pos, py))
        return false;
    x = px;
    y = py;
    return true;
}

std::string formatInsertMode(int mode)
{
    switch (mode) {
    case 1: return "D";
    case 2: return "F";
    case 3: return "T";
    default: return "";
    }
}

int parseInsertMode(const std::string& text)
{
    if (text.empty())
        return 1;
    switch (text[0]) {
    case 'F': return 2;
    case 'T': return 3;
    default: return 1;
    }
}

std::string formatSessionId(const std::array<std::uint8_t, 16>& id)
{
    std::string out;
    char buf[3];
    for (std::uint8_t b : id) {
        std::snprintf(buf, sizeof buf, "%02x", b);
        out += buf;
    }
    return out;
}

bool parseSessionId(const std::string& text, std::array<std::uint8_t, 16>& id)
{
    // Longer text is accepted, but only its first 32 characters are read.
    if (text.size() < 32)
        return false;
    // Filled in place of id, so that a bad digit late in the text cannot leave a half-changed id
    // behind.
    std::array<std::uint8_t, 16> out{};
    for (std::size_t i = 0; i < 16; ++i) {
        int value = 0;
        for (std::size_t k = 0; k < 2; ++k) {
            const int digit = hexDigitValue(text[2 * i + k]);
            if (digit < 0)
                return false;
            // The high digit comes first: "3f" gives 3 * 16 + 15 = 63.
            value = value * 16 + digit;
        }
        out[i] = static_cast<std::uint8_t>(value);
    }
    id = out;
    return true;
}

std::string sanitizeConfigName(const std::string& name)
{
    std::string out;
    for (char c : name) {
        if (out.size() >= static_cast<std::size_t>(MAX_CONFIG_NAME))
            break;
        // isalnum must not be given a negative char, hence the cast. The test against 128 also
        // rejects letters that a locale adds, and different names can end up equal: "a.b" and
        // "a/b" both become "a_b".
        const unsigned char u = static_cast<unsigned char>(c);
        out += (std::isalnum(u) || c == ' ' || c == '-' || c == '_') && u < 128 ? c : '_';
    }
    return out;
}

std::string processStartTime(int processId)
{
    if (processId <= 0)
        return {};
    std::ifstream in("/proc/" + std::to_string(processId) + "/stat");
    std::string line;
    if (!in || !std::getline(in, line))
        return {};
    // The command name may hold blanks and parentheses: fields resume after
    // the last ')'. The start time is field 22, the 20th after the name.
    const std::size_t close = line.rfind(')');
    if (close == std::string::npos)
        return {};
    std::istringstream fields(line.substr(close + 1));
    std::string field;
    // Each pass overwrites field, so the last one read remains: i = 0 reads field 3 and i = 19
    // reads field 22. A line with fewer fields gives the empty text.
    for (int i = 0; i < 20; ++i) {
        if (!(fields >> field))
            return {};
    }
    return field;
}

} // namespace zq
