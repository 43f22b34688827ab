// FontFlags: the compact font reference carried by attribute entries, fields,
// controls, screen cells and print contexts; four bytes on the wire (face id
// then flags, both 16-bit big-endian).
#pragma once

#include "zqs/shared/serialize.h"

#include <cstdint>
#include <string>

namespace zq::client {

inline constexpr int SERIALIZE_FONT_FLAGS_LENGTH = 4;

enum FontFlagBits : std::uint16_t {
    FONT_MAX = 0x0001,
    FONT_LARGE = 0x0002,
    FONT_MEDIUM = 0x0004,
    FONT_SMALL = 0x0008,
    FONT_WIDTH_PLUS = 0x0010,
    FONT_WIDTH = 0x0020,
    FONT_WIDTH_MINUS = 0x0040,
    FONT_NOWIDTH = 0x0080,
    FONT_ITALIC = 0x0100,
    FONT_SLANT = 0x0200,
    FONT_BOLD = 0x0400,
    FONT_LIGHT = 0x0800,
    FONT_SIZEGLYPH = 0x1000,
    FONT_UNDER = 0x2000,
    FONT_PRINT_SIZING = 0x4000,
    FONT_SIZE_POLICY_MASK = 0x000F,
    FONT_WIDTH_POLICY_MASK = 0x00F0,
};

// Font family words of the text form.
enum class FontFamily : std::uint8_t { NONE, ROMAN, SWISS, DECOR, SCRIPT, MODERN };

class FontFlags {
public:
    FontFlags() = default;
    FontFlags(std::int16_t faceId, std::uint16_t flags) : m_faceId(faceId), m_flags(flags) {}
    virtual ~FontFlags() = default;
    FontFlags(const FontFlags&) = default;
    FontFlags& operator=(const FontFlags&) = default;

    virtual void setFaceId(std::int16_t faceId) { m_faceId = faceId; }
    std::int16_t faceId() const { return m_faceId; }
    std::uint16_t flags() const { return m_flags; }
    void setFlags(std::uint16_t flags) { m_flags = flags; }

private:
    std::int16_t m_faceId = 0;
    std::uint16_t m_flags = 0;
};

// Moves the four bytes by the cursor's mode (measure, write, read); the
// cursor always advances by 4. A cursor that fails is an internal error.
void serializeFontFlags(FontFlags& value, SerializeCursor& c);
// Writes the reply form; 4, or 0 when value is null.
int writeFontFlagsReply(const FontFlags* value, std::uint8_t out[SERIALIZE_FONT_FLAGS_LENGTH]);

// Face name, then ":" and the word of every set bit in table order; no
// leading colon without a face name.
std::string formatFontFlags(const FontFlags& value);

// Parses "face:WORD:WORD..." (words in any case). The first element is a
// face name unless it is a flag or family word. An unknown word fails
// (false, value untouched). Face names are entered in the face table.
bool parseFontSpec(const char* text, FontFlags& value, FontFamily* family = nullptr);

// The terminal's table of face names: ids 1-32767, 0 for none.
std::int16_t faceIdForName(const std::string& name);
// Empty text for an id not in the table.
std::string faceNameForId(std::int16_t faceId);
void clearFaceTable();

} // namespace zq::client
