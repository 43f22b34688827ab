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

// Font texts and the face table are the font registry's (fontregistry.h).

} // namespace zq::client
