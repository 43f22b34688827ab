// The attribute grammar of fields, windows and printing, one parser for the
// interpreter and the terminal so that both accept exactly the same texts.
//
// An attribute text is read up to "," or ";" (left unconsumed):
//
//   digits      start position (the number minus 1)
//   N           own attribute            @   field flag 0x2000
//   A E G L X   advance, exit when changed, no wait, leave, exit
//   H B U R     merge the configured highlight, blink, underline, reverse entry
//   S           select mark ("SELECT" written out here is 738)
//   I           invisible                P   protected
//   C           cursor (starting field)  Q   drop-down button
//   T           tab stop
//   [name]      a named attribute (1-12 letters, digits, "_", "-"; else 863)
//   ^KEYWORD    see the keyword table in attrtext.cpp (unknown: 890)
//   /colours    B G R H (blue green red intensity), ":" to the background,
//               W system colours, T transparent background, #RRGGBB,
//               [name] a named colour (unknown: 812); other letters 875
//   other       ignored
//
// Attribute word bits (AttributeEntry::attribute) are in namespace attr; the
// flags a text sets on its field are in namespace fieldflag (the same bits
// travel as the interpreter's option flags and in the fields state).
#pragma once

#include "zqs/shared/records.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace zq {

namespace attr {
inline constexpr std::uint32_t COLOR_BITS = 0x303077;     // colours a text can set (intensity apart)
inline constexpr std::uint32_t ANY_COLOR = 0x3030FF;      // every colour bit
inline constexpr std::uint32_t FOREGROUND_BITS = 0x07;
inline constexpr std::uint32_t INTENSITY_BITS = 0x88;
inline constexpr std::uint32_t SELECT_MARK = 0x100;       // S, or ^SUNKEN
inline constexpr std::uint32_t OWN_PROTECT = 0x40002;     // the P letter's bits
inline constexpr std::uint32_t SYSTEM_FOREGROUND = 0x1000;
inline constexpr std::uint32_t SYSTEM_BACKGROUND = 0x2000;
inline constexpr std::uint32_t INVISIBLE = 0x10000;
inline constexpr std::uint32_t TRANSPARENT = 0x20000;
inline constexpr std::uint32_t PROTECTED = 0x40000;
inline constexpr std::uint32_t HAS_FONT = 0x80000;
inline constexpr std::uint32_t RGB_FOREGROUND = 0x100000;
inline constexpr std::uint32_t RGB_BACKGROUND = 0x200000;
inline constexpr std::uint32_t NO_THEME = 0x400000;
} // namespace attr

// Field flags an attribute text sets. The terminal's field records add the
// flags that only its input handling sets (fieldrecord.h).
namespace fieldflag {
inline constexpr std::uint32_t NOWAIT = 0x1;
inline constexpr std::uint32_t OWN_ATTRIBUTE = 0x2;
inline constexpr std::uint32_t PROTECTED = 0x8;
inline constexpr std::uint32_t CHGEXIT = 0x20;
inline constexpr std::uint32_t ADVANCE = 0x40;
inline constexpr std::uint32_t SELECT_MARK = 0x80;
inline constexpr std::uint32_t TAB = 0x400;
inline constexpr std::uint32_t EXIT = 0x1000;
inline constexpr std::uint32_t AT_SIGN = 0x2000;
inline constexpr std::uint32_t LEAVE = 0x8000;
inline constexpr std::uint32_t LABEL = 0x100000;
inline constexpr std::uint32_t SELECT = 0x200000;
inline constexpr std::uint32_t DESELECT = 0x400000;
inline constexpr std::uint32_t USER_ENTRY = 0x800000;
inline constexpr std::uint32_t NOSORT = 0x1000000;
inline constexpr std::uint32_t ENTER_LF = 0x2000000;
inline constexpr std::uint32_t ENTER_CRLF = 0x4000000;
inline constexpr std::uint32_t DATACHG = 0x10000000;
inline constexpr std::uint32_t KEYSTROKE = 0x20000000;
inline constexpr std::uint32_t NOWRAP = 0x40000000;
inline constexpr std::uint32_t DATE_PICKER = 0x80000000;
} // namespace fieldflag

// The one control flag an attribute text sets (Q, ^COMBO).
namespace controlflag {
inline constexpr std::uint32_t DROP_DOWN = 0x10;
} // namespace controlflag

inline constexpr int MAX_ATTRIBUTE_NAME = 12;

// The configured entries and switches the parser reads. Each side fills it
// from its fields configuration (attributeSettingsFrom) and its own rules.
struct AttributeSettings {
    AttributeEntry high{};       // H
    AttributeEntry blink{};      // B
    AttributeEntry underline{};  // U
    AttributeEntry invisible{};  // I
    AttributeEntry reverse{};    // R
    bool textMode = false;              // GUI mode off: colour parts are skipped
    bool underlineOverride = false;     // after U, B and H merge nothing; U restores the entry before R/S
    bool clearIntensity = false;        // a colour part also clears the intensity bits
    bool tolerateColorLetters = false;  // OPTION 38: unknown colour letters are skipped
    bool invisibleFromConfig = false;   // I always takes the configured entry (S36 mode word)
    bool unknownNameMergesDefault = false;  // an unknown [name] merges the default instead of replacing
};

// The interpreter's reading of the configuration record: the intensity switch
// decides whether colour parts clear intensity, and an unknown name merges
// the default. The terminal adjusts both (fieldspec.cpp).
AttributeSettings attributeSettingsFrom(const FieldsConfig& config);

// Named attributes and colours consulted while parsing; each side keeps its own.
class AttributeNames {
public:
    virtual ~AttributeNames() = default;
    // The entry for the display mode; false when the name is not defined.
    virtual bool findAttribute(std::string_view name, bool textMode, AttributeEntry& out) const = 0;
    // 0xRRGGBB; false when the colour is not defined.
    virtual bool findColor(std::string_view name, std::uint32_t& rgb) const = 0;
};

// What one attribute text gives.
struct ParsedAttributes {
    AttributeEntry entry{};
    int startPosition = -1;          // the number given minus 1, -1 without one
    std::uint32_t fieldFlags = 0;    // fieldflag::...
    std::uint32_t controlFlags = 0;  // controlflag::DROP_DOWN
    bool cursor = false;             // C or ^CURSOR
    bool tabStops = false;           // T or ^TAB was seen
};

// Parses from cursor up to "," or ";" (left unconsumed) or end. Returns 0 or
// a language error (738, 812, 863, 875, 890); the cursor stays where parsing
// stopped. names may be null (no names defined).
int parseAttributeText(const char*& cursor, const char* end, const AttributeEntry& defaultEntry,
                       const AttributeSettings& settings, const AttributeNames* names, ParsedAttributes& out);

// Or-s the attribute word; takes foreground, background and font only when
// the source carries them explicitly.
void mergeAttributeEntry(AttributeEntry& destination, const AttributeEntry& source);

// 0 for 1-12 letters, digits, "-" and "_"; 863 otherwise.
int validateAttributeName(std::string_view name);
// Reads "name]" from cursor (after the "["): 0 with the name and the cursor
// past "]", or 863.
int readBracketName(const char*& cursor, const char* end, std::string& name);
// The keyword after "^" (matched without case as the start of the rest);
// 890 when unknown.
int parseAttributeKeyword(const char*& cursor, const char* end, ParsedAttributes& out);

} // namespace zq
