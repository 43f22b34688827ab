/*
 * Checks the texts and buffers exchanged with components. Property and event texts are split into
 * a name and a value or key, and a property read back is composed again within the size of its
 * element. Method arguments take a longer path: unpack() checks a serialized block and lays its
 * strings out in slots, open() comes before the counted-text calls, and repack() serializes what
 * the slots then hold. A slot is a four-byte length followed by the text.
 */
#include "zqs/termmodel/componenttext.h"

#include "zqs/shared/errnums.h"

#include <gtest/gtest.h>

#include <cstring>

namespace zq::term {
namespace {

// Only the first sign splits, so "A=B=C" gives the value "B=C". hasValue tells "Value=" from
// "Value", which both have an empty value.
TEST(ComponentText, PropertyTextsSplitAtTheFirstEqualsSign)
{
    struct Case {
        const char* text;
        const char* name;
        const char* value;
        bool hasValue;
    } cases[] = {
        {"Date=2026-03-01", "Date", "2026-03-01", true},
        {"Value=", "Value", "", true},
        {"Value", "Value", "", false},
        {"A=B=C", "A", "B=C", true},
        {"=x", "", "x", true},
        {"", "", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const PropertyText p = splitPropertyText(c.text);
        EXPECT_EQ(p.name, c.name);
        EXPECT_EQ(p.value, c.value);
        EXPECT_EQ(p.hasValue, c.hasValue);
    }
}

// A function key number is multiplied by 256, with or without the F: 5 gives 0x500. F0 counts as
// 10000, -1 gives 0, and X takes the hexadecimal digits as the code itself. The whole rest of the
// text must be used up, so even one trailing blank is refused.
TEST(ComponentText, EventTextsTakeExactlyOneKeyValue)
{
    struct Case {
        const char* text;
        int error;
        const char* name;
        std::int32_t key;
    } cases[] = {
        {"DateChanged=F5", 0, "DateChanged", 0x500},
        {"DateChanged=5", 0, "DateChanged", 0x500},
        {"DateChanged=-1", 0, "DateChanged", 0},
        {"DateChanged=F0", 0, "DateChanged", 10000 * 256},
        {"Click=X0D", 0, "Click", 0x0D},
        {"Click=x4100", 0, "Click", 0x4100},
        {"DateChanged", ERR_PLX_NO_VALUE, "", 0},
        {"DateChanged=", ERR_BAD_FKEY, "", 0},
        {"DateChanged=F5x", ERR_BAD_FKEY, "", 0},
        {"DateChanged=F5 ", ERR_BAD_FKEY, "", 0},
        {"DateChanged=F99999", ERR_BAD_FKEY, "", 0},
        {"DateChanged=XZZ", ERR_BAD_FKEY, "", 0},
        {"DateChanged=-12", ERR_BAD_FKEY, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string_view name;
        // No case expects -7, so a parse that reports success without setting the key fails the
        // comparison.
        std::int32_t key = -7;
        EXPECT_EQ(parseEventText(c.text, name, key), c.error);
        if (c.error == 0) {
            EXPECT_EQ(name, c.name);
            EXPECT_EQ(key, c.key);
        }
    }
}

// An element of 4 + 15 bytes holds "Date=" and ten bytes of value: a value
// that exactly fills it fits, one byte more does not.
TEST(ComponentText, PropertyReadBackMustFitItsElement)
{
    std::string out = "unchanged";
    EXPECT_EQ(composePropertyElement("Date", "2026-03-01", 4 + 15, out), 0);
    EXPECT_EQ(out, "Date=2026-03-01");
    out = "unchanged";
    EXPECT_EQ(composePropertyElement("Date", "2026-03-011", 4 + 15, out), ERR_STRING_OVERFLOW_58);
    // A refused composition leaves the caller's text alone.
    EXPECT_EQ(out, "unchanged");
    // The equals sign counts even without a value: "Value=" is six bytes, so 4 + 6 just fits and 4
    // + 5 does not.
    EXPECT_EQ(composePropertyElement("Value", "", 4 + 6, out), 0);
    EXPECT_EQ(out, "Value=");
    EXPECT_EQ(composePropertyElement("Value", "", 4 + 5, out), ERR_STRING_OVERFLOW_58);
}

// grow() sets the size that bytes() reports, so growing to 0 after 3 gives an empty text. A
// refused size returns null and is remembered in refused().
TEST(ComponentText, BuffersRefuseSizesOutsideTheirBounds)
{
    ComponentBuffer b;
    char* p = b.grow(3);
    ASSERT_NE(p, nullptr);
    std::memcpy(p, "abc", 3);
    EXPECT_EQ(b.bytes(), "abc");
    EXPECT_NE(b.grow(0), nullptr) << "an empty buffer still has an address";
    EXPECT_EQ(b.bytes(), "");
    EXPECT_FALSE(b.refused());
    EXPECT_EQ(b.grow(-1), nullptr);
    EXPECT_TRUE(b.refused());
    ComponentBuffer big;
    EXPECT_EQ(big.grow(MAX_COMPONENT_BUFFER + 1), nullptr);
    EXPECT_TRUE(big.refused());
}

// One text makes a single value, and any other number makes an array of one dimension. With
// isString false only the number of texts matters, as each becomes 1.5. The same value is repeated
// in every element when values is more than 1.
std::vector<std::uint8_t> argumentBlock(const std::vector<std::string>& texts, std::uint32_t maxLength,
                                        bool isString = true, std::uint32_t values = 1)
{
    WireValue v;
    v.type = std::uint8_t((isString ? WireValue::STRING : 0) | (texts.size() == 1 ? 0 : 1));
    v.maxStringLength = isString ? maxLength : 0;
    if (texts.size() != 1) {
        v.type |= WireValue::HEAP_DATA;
        v.dimensions.push_back(std::uint32_t(texts.size()));
    }
    for (const std::string& t : texts) {
        if (isString)
            v.strings.push_back(t);
        else
            v.numbers.push_back(1.5);
    }
    SerializeArray a(values);
    for (std::uint32_t i = 0; i < values; ++i)
        a.setElement(i, toSerializeBuffer(v));
    auto b = a.toBuffer();
    return {b->data(), b->data() + b->length()};
}

// Twelve bytes of text and the four of the length make slots of 16, so the second starts at first
// + 16 and first + 32 is already past both.
TEST(ComponentText, MethodArgumentsBecomeCountedTextsAndComeBack)
{
    const std::vector<std::uint8_t> block = argumentBlock({"5", "two"}, 12);
    ComponentArguments args;
    ASSERT_EQ(args.unpack(block.data(), std::uint32_t(block.size())), 0);
    EXPECT_EQ(args.elementLength(), 16);
    EXPECT_EQ(args.elementCount(), 2);
    args.open();
    char* first = args.storage();
    char* second = first + 16;
    const char* data = nullptr;
    std::int32_t length = -1;
    readCountedText(second, &data, &length);
    EXPECT_EQ(std::string(data, std::size_t(length)), "two");
    // The library rewrites the first in place; twelve bytes fit, thirteen not.
    EXPECT_EQ(writeCountedText(first, 16, "2026-03-06", 10), 0);
    EXPECT_EQ(writeCountedText(second, 16, "0123456789abc", 13), ERR_STRING_OVERFLOW_58);
    EXPECT_EQ(writeCountedText(second, 99, "0123456789abc", 13), ERR_STRING_OVERFLOW_58)
        << "a capacity larger than the slot";
    // A negative length is refused as an overflow too, before it could be taken for a size.
    EXPECT_EQ(writeCountedText(second, 16, "x", -1), ERR_STRING_OVERFLOW_58);
    // Pointers that are not a slot's start.
    EXPECT_EQ(writeCountedText(first + 1, 16, "x", 1), ERR_STRING_OVERFLOW_58);
    EXPECT_EQ(writeCountedText(first + 32, 16, "x", 1), ERR_STRING_OVERFLOW_58);
    // Reading has no error to return, so a pointer that is not a slot's start gives length 0.
    readCountedText(first - 16, &data, &length);
    EXPECT_EQ(length, 0);

    auto back = args.repack();
    ASSERT_TRUE(back);
    SerializeArray returned;
    ASSERT_TRUE(returned.readFrom(back->data(), back->length()));
    ASSERT_EQ(returned.count(), 1u);
    WireValue v;
    ASSERT_TRUE(readWireValue(returned.element(0).data(), returned.element(0).length(), v));
    // The refused writes left the second slot as it was: "two" comes back whole.
    EXPECT_EQ(v.strings, (std::vector<std::string>{"2026-03-06", "two"}));
    EXPECT_EQ(v.maxStringLength, 12u);
}

// A length word the library left outside its slot is not believed: the
// text sent goes back.
TEST(ComponentText, DamagedSlotsKeepTheirText)
{
    const std::vector<std::uint8_t> block = argumentBlock({"keep"}, 8);
    ComponentArguments args;
    ASSERT_EQ(args.unpack(block.data(), std::uint32_t(block.size())), 0);
    const std::int32_t wild = 1000;
    // Overwrites only the length word: 1000 in a slot with room for 8 bytes of text.
    std::memcpy(args.storage(), &wild, sizeof wild);
    args.open();
    const char* data = nullptr;
    std::int32_t length = -1;
    readCountedText(args.storage(), &data, &length);
    // Starting from -1 proves that the 0 was written by the call.
    EXPECT_EQ(length, 0);
    auto back = args.repack();
    SerializeArray returned;
    // Tests back first, so a failed repack() ends the test and is not dereferenced.
    ASSERT_TRUE(back && returned.readFrom(back->data(), back->length()));
    WireValue v;
    ASSERT_TRUE(readWireValue(returned.element(0).data(), returned.element(0).length(), v));
    EXPECT_EQ(v.strings, std::vector<std::string>{"keep"});
}

// Each block breaks one rule, and all of them give the same error. One object is used throughout,
// so the count of 0 at the end holds after a whole run of refusals.
TEST(ComponentText, ArgumentBlocksOutsideTheBoundsAreRefused)
{
    ComponentArguments args;
    const std::vector<std::uint8_t> numbers = argumentBlock({"1"}, 0, false);
    EXPECT_EQ(args.unpack(numbers.data(), std::uint32_t(numbers.size())), ERR_PLX_CONVERSION) << "numbers";
    const std::vector<std::uint8_t> two = argumentBlock({"a"}, 4, true, 2);
    EXPECT_EQ(args.unpack(two.data(), std::uint32_t(two.size())), ERR_PLX_CONVERSION) << "two values";
    const std::vector<std::uint8_t> wide = argumentBlock({"a"}, MAX_COMPONENT_ARGUMENT + 1);
    EXPECT_EQ(args.unpack(wide.data(), std::uint32_t(wide.size())), ERR_PLX_CONVERSION) << "a slot over 1 MiB";
    // Each slot is within its own limit here; only the sum is too large, as 80 slots of 1 MiB make
    // more than 80 MiB with their length words.
    const std::vector<std::uint8_t> many = argumentBlock(std::vector<std::string>(80, "a"), MAX_COMPONENT_ARGUMENT);
    EXPECT_EQ(args.unpack(many.data(), std::uint32_t(many.size())), ERR_PLX_CONVERSION) << "over 64 MiB in all";
    const std::vector<std::uint8_t> longer = argumentBlock({"longer than four"}, 4);
    EXPECT_EQ(args.unpack(longer.data(), std::uint32_t(longer.size())), ERR_PLX_CONVERSION)
        << "a text longer than its variable";
    std::vector<std::uint8_t> cut = argumentBlock({"abc"}, 4);
    cut.pop_back();
    EXPECT_EQ(args.unpack(cut.data(), std::uint32_t(cut.size())), ERR_PLX_CONVERSION) << "cut short";
    EXPECT_EQ(args.unpack(nullptr, 0), ERR_PLX_CONVERSION);
    EXPECT_EQ(args.elementCount(), 0);
}

} // namespace
} // namespace zq::term
