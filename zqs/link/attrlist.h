// Attribute texts of fields, windows and printing, and the named attributes
// and colours that the configuration defines.
//
// An attribute text is a run of letters (H highlight, B blink, U underline,
// R reverse, I invisible, S select, P protect ...), digits (a start position),
// "[name]" (a named attribute), "^KEYWORD" and "/colours", ended by "," or
// ";". The grammar is the one both sides share (attrtext.h); this unit
// gives it the interpreter's settings and named lists and its flag names.
//
// Attribute word bits (AttributeEntry::attribute):
//
//   0x01 0x02 0x04 0x08      foreground blue, green, red, intensity
//   0x10 0x20 0x40 0x80      the same for the background
//   0x100                    select mark (S) or sunken (^SUNKEN)
//   0x1000 / 0x2000          foreground / background from the system colours (W)
//   0x10000                  invisible (I)
//   0x20000                  transparent background (T after ":")
//   0x40000                  protected
//   0x80000                  the entry carries an explicit font
//   0x100000 / 0x200000      explicit RGB foreground / background
//   0x400000                 no theme
#pragma once

#include "zqs/shared/records.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace zq::server {

inline constexpr std::uint32_t ATTR_COLOR_BITS = 0x303077;
inline constexpr std::uint32_t ATTR_ANY_COLOR = 0x3030FF;
inline constexpr std::uint32_t ATTR_SELECT = 0x100;
inline constexpr std::uint32_t ATTR_INVISIBLE = 0x10000;
inline constexpr std::uint32_t ATTR_TRANSPARENT = 0x20000;
inline constexpr std::uint32_t ATTR_PROTECTED = 0x40000;
inline constexpr std::uint32_t ATTR_HAS_FONT = 0x80000;
inline constexpr std::uint32_t ATTR_RGB_FOREGROUND = 0x100000;
inline constexpr std::uint32_t ATTR_RGB_BACKGROUND = 0x200000;
inline constexpr std::uint32_t ATTR_NO_THEME = 0x400000;

// Option flags returned with a parsed entry.
enum : std::uint32_t {
    OPT_NOWAIT = 0x1,
    OPT_OWN_ATTRIBUTE = 0x2,
    OPT_PROTECT = 0x8,
    OPT_CHGEXIT = 0x20,
    OPT_ADVANCE = 0x40,
    OPT_SELECT_MARK = 0x80,
    OPT_TAB = 0x400,
    OPT_EXIT = 0x1000,
    OPT_AT_SIGN = 0x2000,
    OPT_LEAVE = 0x8000,
    OPT_LABEL = 0x100000,
    OPT_SELECT = 0x200000,
    OPT_DESELECT = 0x400000,
    OPT_USER_ENTRY = 0x800000,
    OPT_NOSORT = 0x1000000,
    OPT_ENTER_LF = 0x2000000,
    OPT_ENTER_CRLF = 0x4000000,
    OPT_DATACHG = 0x10000000,
    OPT_KEYSTROKE = 0x20000000,
    OPT_NOWRAP = 0x40000000,
    OPT_DATE_PICKER = 0x80000000,
};
// Second flags word.
inline constexpr std::uint32_t OPT2_COMBO = 0x10;

inline constexpr int MAX_ATTRIBUTE_NAME = 12;  // as attrtext.h

// The configured entries and switches the parser reads; taken from the fields
// configuration record (attributeSettingsFrom), or filled by tests.
struct AttributeSettings {
    AttributeEntry high{};       // H
    AttributeEntry blink{};      // B
    AttributeEntry underline{};  // U
    AttributeEntry invisible{};  // I
    AttributeEntry reverse{};    // R
    bool textMode = false;              // display mode N: colours are ignored
    bool underlineOverride = false;     // U restores the entry before R/S
    bool intensitySwitch = false;       // a colour part also clears intensity
    bool tolerateColorLetters = false;  // OPTION 38
    std::int32_t invisibleReference = 0;
};
AttributeSettings attributeSettingsFrom(const FieldsConfig& config);
// The settings of the session's fields configuration as it stands.
AttributeSettings currentAttributeSettings();

// What one attribute text gives.
struct ParsedAttributes {
    AttributeEntry entry{};
    int startPosition = -1;      // the number given minus 1, -1 without one
    std::uint32_t options = 0;   // OPT_...
    std::uint32_t options2 = 0;  // OPT2_...
    bool cursor = false;         // C or ^CURSOR
    bool tabStops = false;       // T or ^TAB was seen
};

// Parses from cursor up to "," or ";" (left unconsumed) or end. Returns 0 or a
// language error; the cursor stays where parsing stopped.
int parseFieldAttributes(const char*& cursor, const char* end, const AttributeEntry& defaultEntry,
                         const AttributeSettings& settings, ParsedAttributes& out);
// The whole text; used by the configuration and built-in functions.
int parseAttributeString(std::string_view text, const AttributeEntry& defaultEntry,
                         const AttributeSettings& settings, ParsedAttributes& out);
// As parseAttributeString, then colour marks the entry as unthemed and any
// option from 0x80 up drops the select mark; used by OPEN of windows and
// printers, the configuration and printing.
int parseDisplayAttributeString(std::string_view text, const AttributeEntry& defaultEntry,
                                const AttributeSettings& settings, ParsedAttributes& out);

// The helpers of the shared grammar (attrtext.h), under this unit's names.
// Or-s the attribute word; takes foreground, background and font only when
// the source carries them explicitly.
void mergeAttributeEntry(AttributeEntry& destination, const AttributeEntry& source);
// 0 for 1-12 letters, digits, "-" and "_"; 863 otherwise.
int validateAttributeName(std::string_view name);
// Reads "name]" from cursor (after the "["): 0 with the name and the cursor
// past "]", or 863.
int readBracketName(const char*& cursor, const char* end, std::string& name);
// The keyword after "^" (matched without case); 890 when unknown.
int parseAttributeKeyword(const char*& cursor, const char* end, ParsedAttributes& out);

// --- named attributes ---------------------------------------------------------

// The process-wide list of one kind of named entry (attrlist.cpp).
template <class Node>
class NamedList;

class AttributeList {
public:
    explicit AttributeList(std::string name) : m_name(std::move(name)) {}
    virtual ~AttributeList() = default;

    const std::string& name() const { return m_name; }
    AttributeEntry textEntry{};  // used in text mode
    AttributeEntry guiEntry{};   // used otherwise
    AttributeList* next() const { return m_next.get(); }

private:
    friend class NamedList<AttributeList>;
    std::string m_name;
    std::unique_ptr<AttributeList> m_next;
};

// The entry of that name (without case), or a new one at the head.
AttributeList& findAttributeList(std::string_view name);
// Newest first; null when empty.
const AttributeList* firstAttributeList();
// Empties the list (the terminal is told separately).
void clearAttributeList();
// Copies the entry for the display mode; 10007 when the name is not defined.
int lookupNamedAttribute(std::string_view name, bool textMode, AttributeEntry& out);
// The same for the session's display mode.
int lookupNamedAttribute(std::string_view name, AttributeEntry& out);

// --- named colours -----------------------------------------------------------------

class ColorList {
public:
    explicit ColorList(std::string name) : m_name(std::move(name)) {}
    virtual ~ColorList() = default;

    const std::string& name() const { return m_name; }
    std::uint32_t rgb = 0;  // 0xRRGGBB
    ColorList* next() const { return m_next.get(); }

private:
    friend class NamedList<ColorList>;
    std::string m_name;
    std::unique_ptr<ColorList> m_next;
};

ColorList& findColorList(std::string_view name);
const ColorList* firstColorList();
void clearColorList();
// False when the colour is not defined.
bool lookupNamedColor(std::string_view name, std::uint32_t& rgb);

} // namespace zq::server
