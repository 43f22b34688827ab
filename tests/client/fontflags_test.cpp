// FontFlags: the wire form (texts: fontregistry_test).
#include "zqs/termmodel/fontflags.h"

#include <gtest/gtest.h>

namespace zq::testing {
namespace {

using namespace zq::client;

// Sends a face id and its flags through the reply writer and reads them back with the cursor
// serializer, so both must agree on one four-byte layout; a null source yields length 0, and a
// measuring cursor ends at 4.
TEST(FontFlags, WireFormIsFaceThenFlagsBigEndian)
{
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

} // namespace
} // namespace zq::testing
