// The table of attribute texts both sides must read alike
// (tests/shared/data/attrtext_cases.txt) and its fixture. Included by the
// shared parser's tests and by the interpreter's attribute list tests.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace attrcases {

// Loads a bar-separated text table into Case records, one for each usable line. load reads the
// file line by line, splitBars cuts a line into columns, and number turns the numeric columns into
// integers. The first column holds single-letter switches that a test asks about with has, and the
// constants further down give the values those switches choose between. Optional words in the
// seventh column set the flags and colours, and hasForeground and hasBackground record whether the
// row gave a colour to compare.
struct Case {
    int line = 0;
    std::string switches;
    std::string text;
    int error = 0;
    std::uint32_t attribute = 0;
    std::uint32_t fieldFlags = 0;
    int start = -1;
    bool hasForeground = false, hasBackground = false;
    std::int32_t foreground = 0, background = 0;
    std::uint32_t controlFlags = 0;
    bool cursor = false;
    bool tabStops = false;

    bool has(char s) const { return switches.find(s) != std::string::npos; }
};

// The fixture every case runs with.
inline constexpr std::uint32_t DEFAULT_ENTRY = 0x17;
// Stands in for DEFAULT_ENTRY when a row carries the switch z.
inline constexpr std::uint32_t DEFAULT_ENTRY_Z = 0x71;
inline constexpr std::uint32_t HIGH = 0x08, BLINK = 0x8000, UNDERLINE = 0x4000, REVERSE = 0x70;
inline constexpr std::uint32_t INVISIBLE_TEXT_MODE = 0x07, INVISIBLE_V = 0x20;
inline constexpr const char* NAMED_ATTRIBUTE = "Hot";
inline constexpr std::uint32_t NAMED_TEXT = 0x07, NAMED_GUI = 0x10000C;
inline constexpr std::int32_t NAMED_GUI_FOREGROUND = 0x123456;
inline constexpr const char* NAMED_COLOR = "sky";
inline constexpr std::uint32_t NAMED_COLOR_RGB = 0x87CEEB;

// Empty pieces are kept, so "a||b" gives three parts and a line without a bar gives one. A bar has
// no escape, so the attribute text of a row cannot contain one.
inline std::vector<std::string> splitBars(const std::string& line)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t bar = line.find('|', start);
        parts.push_back(line.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
        if (bar == std::string::npos)
            return parts;
        start = bar + 1;
    }
}

// Base 0 lets the prefix decide: "0x1F" is 31, "010" is octal 8 and "10" is ten. Text without
// digits gives 0.
inline long long number(const std::string& s)
{
    return std::strtoll(s.c_str(), nullptr, 0);
}

// The cases of the table at path; an unreadable file gives none (the caller
// checks that there are some).
inline std::vector<Case> load(const std::string& path)
{
    std::vector<Case> cases;
    std::ifstream in(path);
    std::string line;
    int lineNumber = 0;
    while (std::getline(in, line)) {
        ++lineNumber;
        if (line.empty() || line[0] == '#')
            continue;
        const std::vector<std::string> parts = splitBars(line);
        // A short row is dropped silently, though its line has already been counted.
        if (parts.size() < 6)
            continue;
        Case c;
        c.line = lineNumber;
        c.switches = parts[0] == "-" ? "" : parts[0];
        c.text = parts[1];
        c.error = int(number(parts[2]));
        c.attribute = std::uint32_t(number(parts[3]));
        c.fieldFlags = std::uint32_t(number(parts[4]));
        c.start = int(number(parts[5]));
        if (parts.size() > 6) {
            std::istringstream extras(parts[6]);
            std::string word;
            while (extras >> word) {
                // Searching backwards from position 0 can match just at the start, so this is a
                // prefix test.
                if (word.rfind("fg=", 0) == 0) {
                    c.hasForeground = true;
                    c.foreground = std::int32_t(number(word.substr(3)));
                } else if (word.rfind("bg=", 0) == 0) {
                    c.hasBackground = true;
                    c.background = std::int32_t(number(word.substr(3)));
                } else if (word.rfind("ctl=", 0) == 0) {
                    c.controlFlags = std::uint32_t(number(word.substr(4)));
                } else if (word == "cursor") {
                    c.cursor = true;
                } else if (word == "tab") {
                    c.tabStops = true;
                }
            }
        }
        cases.push_back(c);
    }
    return cases;
}

} // namespace attrcases
