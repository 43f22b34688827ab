/*
 * Carries a font reference over the wire with one routine for both directions; the reply writer
 * runs that routine on a copy.
 */
#include "zqs/termmodel/fontflags.h"

#include "zqs/shared/zqassert.h"

#include <cstdio>

namespace zq::client {

void serializeFontFlags(FontFlags& value, SerializeCursor& c)
{
    const std::uint32_t before = c.position();
    std::int16_t face = value.faceId();
    std::uint16_t flags = value.flags();
    serializeInt16(c, face);
    serializeInt16(c, flags);
    // A failed cursor measures as 0, so it takes the mismatch path and value stays unchanged.
    const std::uint32_t measured = c.failed() ? 0 : c.position() - before;
    if (measured != SERIALIZE_FONT_FLAGS_LENGTH) {
        char text[96];
        std::snprintf(text, sizeof text, "lengths don't match spec is %i, measured is %i",
                      SERIALIZE_FONT_FLAGS_LENGTH, int(measured));
        assertionFailed(text, __FILE__, __LINE__);
        return;
    }
    if (c.reading()) {
        // The setter is virtual, so reading into a ReferencedFontID also moves its face reference.
        value.setFaceId(face);
        value.setFlags(flags);
    }
}

int writeFontFlagsReply(const FontFlags* value, std::uint8_t out[SERIALIZE_FONT_FLAGS_LENGTH])
{
    if (!value)
        return 0;
    FontFlags copy = *value;
    SerializeCursor c = SerializeCursor::writer(out, SERIALIZE_FONT_FLAGS_LENGTH);
    serializeFontFlags(copy, c);
    return int(c.position());
}

} // namespace zq::client
