// Argument records of terminal procedure calls: laid out from the value
// array the interpreter sends, checked before any memory is laid out, and
// written back within each variable's maximum length.
#include "zqs/termmodel/callargs.h"

#include "zqs/shared/errnums.h"
#include "zqs/shared/serialize.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace zq::client {
namespace {

// Leaves the type at its default, so a test can add bits to the result, as the layout test does
// with 0x20.
WireValue number(double v)
{
    WireValue w;
    w.numbers = {v};
    return w;
}

WireValue numbers(std::vector<double> v)
{
    WireValue w;
    w.type = 1 | WireValue::HEAP_DATA;
    // The size is read before the vector is moved from; after the move, v could no longer be
    // relied on for its count. The single dimension goes with the 1 in the type.
    w.dimensions = {std::uint32_t(v.size())};
    w.numbers = std::move(v);
    return w;
}

WireValue text(const std::string& s, std::uint32_t maxLength)
{
    WireValue w;
    w.type = WireValue::STRING;
    w.maxStringLength = maxLength;
    w.strings = {s};
    return w;
}

WireValue texts(std::vector<std::string> s, std::uint32_t maxLength)
{
    WireValue w;
    w.type = WireValue::STRING | 1 | WireValue::HEAP_DATA;
    w.maxStringLength = maxLength;
    w.dimensions = {std::uint32_t(s.size())};
    w.strings = std::move(s);
    return w;
}

// Builds the block that unpack() takes: each value is serialized on its own and becomes one
// element of the array. The bytes are copied into a vector so that a test can cut or alter them.
std::vector<std::uint8_t> packed(std::vector<WireValue> values)
{
    SerializeArray array(std::uint32_t(values.size()));
    for (std::size_t i = 0; i < values.size(); ++i)
        array.setElement(std::uint32_t(i), toSerializeBuffer(values[i]));
    auto buffer = array.toBuffer();
    return std::vector<std::uint8_t>(buffer->data(), buffer->data() + buffer->length());
}

// The reverse of packed(), for what repack() returns. It uses EXPECT and not ASSERT because a
// fatal assertion needs a function that returns void, so after a bad read the caller still gets a
// vector of the announced size.
std::vector<WireValue> unpacked(const SerializeBuffer& buffer)
{
    SerializeArray array;
    EXPECT_TRUE(array.readFrom(buffer.data(), buffer.length()));
    std::vector<WireValue> values(array.count());
    for (std::uint32_t i = 0; i < array.count(); ++i)
        EXPECT_TRUE(readWireValue(array.element(i).data(), array.element(i).length(), values[i]));
    return values;
}

std::uint16_t slotLength(const std::uint8_t* slot)
{
    // Copied, not read through a cast pointer, because a slot can start at an odd offset: with
    // elements of 7 bytes the second slot begins at byte 7.
    std::uint16_t n;
    std::memcpy(&n, slot, 2);
    return n;
}

// A string slot is a two-byte length followed by room for the maximum length, so a maximum of 10
// gives elements of 12 bytes and a maximum of 5 gives 7. Numbers are plain doubles of 8 bytes, one
// after another.
TEST(CallArguments, LayOutNumbersInPlaceAndStringsInSlots)
{
    WireValue flagged = number(4);
    flagged.type |= 0x20;
    const auto block = packed({text("ab", 10), numbers({1, 2, 3}), texts({"x", "yz"}, 5), flagged});
    CallArguments args;
    ASSERT_EQ(args.unpack(block.data(), std::uint32_t(block.size())), 0);
    ASSERT_EQ(args.count(), 4);

    const DllCallArgument& s = args.record(0);
    EXPECT_EQ(s.kind, CALL_ARGUMENT_STRING);
    EXPECT_EQ(s.elementSize, 12);
    EXPECT_EQ(s.elementCount, 1);
    const auto* slot = static_cast<const std::uint8_t*>(s.data);
    EXPECT_EQ(slotLength(slot), 2);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(slot + 2), 2), "ab");

    const DllCallArgument& n = args.record(1);
    EXPECT_EQ(n.kind, CALL_ARGUMENT_NUMBER);
    EXPECT_EQ(n.elementSize, 8);
    EXPECT_EQ(n.elementCount, 3);
    EXPECT_EQ(static_cast<const double*>(n.data)[2], 3.0);

    const DllCallArgument& a = args.record(2);
    EXPECT_EQ(a.elementSize, 7);
    EXPECT_EQ(a.elementCount, 2);
    EXPECT_EQ(args.text(2, 1), "yz");
    EXPECT_EQ(args.record(3).flag, 1);
    EXPECT_EQ(args.record(0).flag, 0);
    // The records lie one after another, as the callee walks them.
    EXPECT_EQ(&args.records()[3], &args.record(3));
}

// The test plays the callee by writing through the data pointers of the records, then checks that
// repack() reads those same bytes. Each length is cut to the variable's own maximum: the claimed
// 65535 comes back as 5 characters.
TEST(CallArguments, WriteBackWhatTheCalleeLeftWithinEachMaximumLength)
{
    const auto block = packed({text("ab", 10), numbers({1, 2}), texts({"x", "yz"}, 5)});
    CallArguments args;
    ASSERT_EQ(args.unpack(block.data(), std::uint32_t(block.size())), 0);

    // The callee writes five characters, a number, and a length far beyond
    // the slot into the array's second element.
    auto* s = static_cast<std::uint8_t*>(args.record(0).data);
    const std::uint16_t five = 5;
    std::memcpy(s, &five, 2);
    std::memcpy(s + 2, "HELLO", 5);
    static_cast<double*>(args.record(1).data)[1] = 9.5;
    std::uint8_t* second = static_cast<std::uint8_t*>(args.record(2).data) + args.record(2).elementSize;
    const std::uint16_t huge = 0xFFFF;
    std::memcpy(second, &huge, 2);
    // Five bytes fill the slot exactly, 2 + 5 = 7, so only the length word is wrong and the test
    // itself writes nothing past the storage.
    std::memset(second + 2, 'q', 5);
    // A callee that changes its records changes nothing of the values.
    args.record(1).elementCount = 1000;

    auto back = args.repack();
    ASSERT_TRUE(back);
    const std::vector<WireValue> values = unpacked(*back);
    ASSERT_EQ(values.size(), 3u);
    EXPECT_EQ(values[0].strings[0], "HELLO");
    EXPECT_EQ(values[0].maxStringLength, 10u);
    EXPECT_EQ(values[1].numbers, (std::vector<double>{1, 9.5}));
    EXPECT_EQ(values[2].strings[0], "x");
    // The untouched first element keeps its text, so the cut of the second one does not disturb
    // its neighbour.
    EXPECT_EQ(values[2].strings[1], "qqqqq");
}

TEST(CallArguments, RefuseWhatCannotBeLaidOutBeforeLayingOutAnything)
{
    std::vector<std::uint8_t> none = packed({});
    std::vector<std::uint8_t> good = packed({text("ab", 10)});
    std::vector<std::uint8_t> truncated(good.begin(), good.end() - 1);
    std::vector<std::uint8_t> longVariable = packed({text("", 32768)});
    // One below the refused 32768: the two blocks hold the limit from both sides.
    std::vector<std::uint8_t> longestVariable = packed({text("", 32767)});
    // Ten thousand empty strings of the longest variable: a few kilobytes
    // on the wire that would need hundreds of megabytes of slots.
    std::vector<std::uint8_t> tooMuch = packed({texts(std::vector<std::string>(10000), 32767)});
    // An element count the bytes cannot hold.
    std::vector<std::uint8_t> lying = packed({numbers({1})});
    // Counting back nine bytes passes the eight of the one number at the end of the block and
    // lands on the byte before it.
    lying[lying.size() - 9] = 0x7F;

    struct Case {
        const char* what;
        const std::vector<std::uint8_t>* block;
        int error;
    } cases[] = {
        {"no values", &none, ERR_PROCEDURE_CALL},
        {"a truncated array", &truncated, ERR_PROCEDURE_CALL},
        {"a string longer than 32767", &longVariable, ERR_LEGACY_LIMITS},
        {"the longest string", &longestVariable, 0},
        {"slots beyond the limit", &tooMuch, ERR_DLL_OUT_OF_MEMORY},
        {"a count beyond the bytes", &lying, ERR_PROCEDURE_CALL},
    };
    for (const Case& c : cases) {
        // A new object for each case, so a count of 0 after a refusal cannot be left over from the
        // case before.
        CallArguments args;
        const char* why = nullptr;
        EXPECT_EQ(args.unpack(c.block->data(), std::uint32_t(c.block->size()), &why), c.error) << c.what;
        if (c.error) {
            EXPECT_EQ(args.count(), 0) << c.what;
        }
        // The reason is set exactly when there is an error; on success the caller's null pointer
        // stays null.
        EXPECT_EQ(c.error == 0, why == nullptr) << c.what;
    }
    CallArguments args;
    EXPECT_EQ(args.unpack(nullptr, 0), ERR_PROCEDURE_CALL);
    // Even with nothing unpacked the record pointer is not null, so a caller can pass it on
    // together with a count of 0.
    EXPECT_NE(args.records(), nullptr);
}

} // namespace
} // namespace zq::client
