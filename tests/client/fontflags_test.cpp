// FontFlags: wire form, text form and the face table.
#include "zqs/client/fontflags.h"

#include <gtest/gtest.h>

namespace zq::testing {
namespace {

using namespace zq::client;

TEST(FontFlags, WireFormIsFaceThenFlagsBigEndian)
{
    clearFaceTable();
    FontFlags f(3, 0x0402);
    std::uint8_t out[4] = {};
    EXPECT_EQ(writeFontFlagsReply(&f, out), 4);
    EXPECT_EQ(out[0], 0x00);
    EXPECT_EQ(out[1], 0x03);
    EXPECT_EQ(out[2], 0x04);
    EXPECT_EQ(out[3], 0x02);
    EXPECT_EQ(writeFontFlagsReply(nullptr, out), 0);

    FontFlags back;
    SerializeCursor r = SerializeCursor::reader(out, 4);
    serializeFontFlags(back, r);
    EXPECT_EQ(back.faceId(), 3);
    EXPECT_EQ(back.flags(), 0x0402);
    SerializeCursor m = SerializeCursor::measure();
    serializeFontFlags(back, m);
    EXPECT_EQ(m.position(), 4u);
}

TEST(FontFlags, TextForms)
{
    clearFaceTable();
    const std::int16_t courier = faceIdForName("Courier New");
    FontFlags f(courier, FONT_LARGE | FONT_BOLD);
    EXPECT_EQ(formatFontFlags(f), "Courier New:LARGE:BOLD");
    EXPECT_EQ(formatFontFlags(FontFlags()), "");
    EXPECT_EQ(formatFontFlags(FontFlags(0, FONT_UNDER | FONT_MAX)), "MAX:UNDER");

    FontFlags parsed;
    FontFamily family = FontFamily::NONE;
    ASSERT_TRUE(parseFontSpec("courier new:bold:Large:MODERN", parsed, &family));
    EXPECT_EQ(parsed.faceId(), courier);
    EXPECT_EQ(parsed.flags(), FONT_LARGE | FONT_BOLD);
    EXPECT_EQ(family, FontFamily::MODERN);
    ASSERT_TRUE(parseFontSpec("ITAL:WIDTH-:print_sizing", parsed));
    EXPECT_EQ(parsed.faceId(), 0);
    EXPECT_EQ(parsed.flags(), FONT_ITALIC | FONT_WIDTH_MINUS | FONT_PRINT_SIZING);
    FontFlags untouched(7, 1);
    EXPECT_FALSE(parseFontSpec("Arial:BOLD:Helvetica", untouched));
    EXPECT_FALSE(parseFontSpec(nullptr, untouched));
    EXPECT_EQ(untouched.faceId(), 7);
    EXPECT_EQ(untouched.flags(), 1);
}

} // namespace
} // namespace zq::testing
