/*
 * Checks the leading "^" that shows a check field is on: setCheckMarker() adds or removes it in
 * the field's buffer, while hasCheckMarker() and checkLabel() read it from plain text and a
 * length. The text shifts by one byte, and the room freed at the end is blank.
 */
#include "zqs/termmodel/checkmarker.h"

#include <gtest/gtest.h>

namespace zq::term {
namespace {

TEST(CheckMarker, KeptInStepWithTheState)
{
    struct Case {
        const char* before;
        int capacity;
        bool on;
        const char* after;  // the data up to its length
        const char* bytes;  // the whole buffer
    } cases[] = {
        {"^Yes", 4, false, "Yes", "Yes "},
        {"^Yes", 6, false, "Yes", "Yes   "},
        {"Yes", 6, true, "^Yes", "^Yes  "},
        // Full data loses its last byte to the marker.
        {"Yes", 3, true, "^Ye", "^Ye"},
        {"^Yes", 4, true, "^Yes", "^Yes"},
        {"Yes", 4, false, "Yes", "Yes "},
        {"", 4, true, "^", "^   "},
        {"^", 4, false, "", "    "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.before << " " << c.on);
        FieldData data(c.capacity);
        data.assign(c.before, std::int32_t(std::char_traits<char>::length(c.before)));
        setCheckMarker(data, c.on);
        EXPECT_EQ(data.text(), c.after);
        // Compares the whole capacity, so a stale byte after removal would show: "^Yes" must
        // become "Yes ", not "Yess".
        EXPECT_EQ(std::string(data.bytes(), std::size_t(data.capacity())), c.bytes);
    }
}

TEST(CheckMarker, LabelAfterTheMarker)
{
    EXPECT_TRUE(hasCheckMarker("^Yes", 4));
    EXPECT_FALSE(hasCheckMarker("Yes", 3));
    // The length decides, not the byte in memory.
    EXPECT_FALSE(hasCheckMarker("^", 0));
    EXPECT_EQ(checkLabel("^Yes", 4), "Yes");
    EXPECT_EQ(checkLabel("A&B", 3), "A&B");
    FieldData empty(0);
    setCheckMarker(empty, true);  // no room at all: nothing changes
    EXPECT_EQ(empty.length(), 0);
}

} // namespace
} // namespace zq::term
