/*
 * Checks the big-endian wire format by writing objects to bytes, comparing these with literal
 * arrays and reading them back. One serialize method serves both directions, because the cursor
 * passed to it decides whether fields are written, read or only measured. Most tests go through
 * flatten for the writing half, then use a reader cursor, readFrom or readWireValue for the other.
 * Damaged input must be refused without reading past its end.
 */
#include "zqs/shared/serialize.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Takes a non-const reference because the same serialize method also fills the object when the
// cursor reads.
template <class T>
Bytes flatten(T& object)
{
    auto buffer = zq::toSerializeBuffer(object);
    EXPECT_NE(buffer, nullptr);
    if (!buffer)
        return {};
    return Bytes(buffer->data(), buffer->data() + buffer->length());
}

struct Ints {
    std::uint8_t b = 0x11;
    std::uint16_t s = 0x2233;
    std::int32_t i = -2;
    std::uint64_t l = 0x0102030405060708ull;
    double d = 1.0;
    float f = -1.5f;
    void serialize(zq::SerializeCursor& c)
    {
        zq::serializeByte(c, b);
        zq::serializeInt16(c, s);
        zq::serializeInt32(c, i);
        zq::serializeInt64(c, l);
        zq::serializeDouble(c, d);
        zq::serializeFloat(c, f);
    }
};

TEST(Serialize, PrimitivesAreBigEndianWithoutPadding)
{
    Ints v;
    // 1 + 2 + 4 + 8 + 8 + 4 = 27 bytes with no gaps. -2 is written in two's complement as FF FF FF
    // FE, and the floating-point values as their IEEE bit patterns, 1.0 starting with 3F F0 and
    // -1.5f with BF C0.
    Bytes expected = {0x11, 0x22, 0x33, 0xFF, 0xFF, 0xFF, 0xFE, 1, 2, 3, 4, 5, 6, 7, 8,
                      0x3F, 0xF0, 0, 0, 0, 0, 0, 0, 0xBF, 0xC0, 0, 0};
    EXPECT_EQ(flatten(v), expected);

    // The member defaults equal the expected values, so the fields are cleared first; otherwise a
    // read that did nothing would pass.
    Ints back{};
    back.b = 0;
    back.s = 0;
    back.i = 0;
    back.l = 0;
    back.d = 0;
    back.f = 0;
    zq::SerializeCursor r = zq::SerializeCursor::reader(expected.data(), std::uint32_t(expected.size()));
    back.serialize(r);
    EXPECT_FALSE(r.failed());
    EXPECT_EQ(back.s, 0x2233);
    EXPECT_EQ(back.i, -2);
    EXPECT_EQ(back.l, 0x0102030405060708ull);
    EXPECT_EQ(back.d, 1.0);
    EXPECT_EQ(back.f, -1.5f);
}

TEST(Serialize, ReaderPastTheEndFailsAndYieldsZeros)
{
    Bytes three = {1, 2, 3};
    zq::SerializeCursor c = zq::SerializeCursor::reader(three.data(), 3);
    // Starts at 77 to show that a failed read overwrites its target with 0 and does not leave the
    // old value.
    std::uint32_t v = 77;
    zq::serializeInt32(c, v);
    EXPECT_TRUE(c.failed());
    EXPECT_EQ(v, 0u);
    // Failure is sticky: three bytes were there and one would do, yet the read still gives 0.
    // Callers can thus read a whole object and test failed() once at the end.
    std::uint8_t b = 9;
    zq::serializeByte(c, b); // stays failed, reads nothing
    EXPECT_TRUE(c.failed());
    EXPECT_EQ(b, 0);
}

TEST(Serialize, WriterNeverPassesItsCapacity)
{
    std::uint8_t buffer[6] = {0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA};
    // The capacity is 4 although the array has 6 bytes, so the two 0xAA bytes behind it reveal any
    // write past the limit. The first value fills the capacity exactly and the second must fail.
    zq::SerializeCursor c = zq::SerializeCursor::writer(buffer, 4);
    std::uint32_t a = 1;
    std::uint16_t b = 2;
    zq::serializeInt32(c, a);
    zq::serializeInt16(c, b);
    EXPECT_TRUE(c.failed());
    EXPECT_EQ(buffer[4], 0xAA);
    EXPECT_EQ(buffer[5], 0xAA);
}

TEST(Serialize, ObjectAndBufferWireForm)
{
    const std::uint8_t text[] = {'a', 'b', 'c'};
    zq::SerializeObject o(text, 3);
    EXPECT_EQ(flatten(o), (Bytes{0, 0, 0, 3, 'a', 'b', 'c'}));

    // Here the length prefix is part of the buffer's own data, so two characters give six bytes,
    // and toCountedString reads the prefix back.
    auto counted = zq::newSerializeBufferWithLength("xy", 2);
    EXPECT_EQ(Bytes(counted->data(), counted->data() + counted->length()), (Bytes{0, 0, 0, 2, 'x', 'y'}));
    std::string s;
    EXPECT_TRUE(counted->toCountedString(s));
    EXPECT_EQ(s, "xy");

    // A counted block that claims more than it holds.
    const std::uint8_t lying[] = {0, 0, 0, 9, 'x'};
    EXPECT_FALSE(zq::SerializeObject(lying, 5).toCountedString(s));
}

TEST(Serialize, ArrayWireFormAndReadBack)
{
    zq::SerializeArray empty;
    EXPECT_EQ(flatten(empty), (Bytes{0, 0, 0, 0}));

    zq::SerializeArray a(2);
    a.setElement(0, zq::newSerializeBufferWithLength("q", 1));
    const std::uint8_t z[] = {7};
    a.setElementView(1, z, 1);
    Bytes wire = flatten(a);
    // The count, then each element behind its own length. The first element is itself a counted
    // block, so 'q' has two lengths in front of it: 5 for the element and 1 for the text.
    Bytes expected = {0, 0, 0, 2, 0, 0, 0, 5, 0, 0, 0, 1, 'q', 0, 0, 0, 1, 7};
    EXPECT_EQ(wire, expected);

    zq::SerializeArray back;
    ASSERT_TRUE(back.readFrom(wire.data(), std::uint32_t(wire.size())));
    ASSERT_EQ(back.count(), 2u);
    EXPECT_EQ(back.element(1).length(), 1u);
    EXPECT_EQ(back.element(1).data()[0], 7);
    // 4 count + 4 length + 5 bytes + 4 length = 17. Elements point into the wire bytes, which must
    // stay alive while they are used.
    EXPECT_EQ(back.element(1).data(), wire.data() + 17); // in place

    // Declared length shorter or longer than the content.
    EXPECT_FALSE(back.readFrom(wire.data(), std::uint32_t(wire.size() - 1)));
    // A failed read also drops the two elements from the earlier success.
    EXPECT_EQ(back.count(), 0u);
    Bytes longer = wire;
    longer.push_back(0);
    EXPECT_FALSE(back.readFrom(longer.data(), std::uint32_t(longer.size())));
}

TEST(Serialize, ArrayWithHugeCountIsRejectedWithoutAllocating)
{
    // The count claims 0x7FFFFFFF elements, but the four bytes after it can hold at most one
    // element length.
    const std::uint8_t wire[] = {0x7F, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0};
    zq::SerializeArray a;
    EXPECT_FALSE(a.readFrom(wire, sizeof wire));
    EXPECT_EQ(a.count(), 0u);
}

TEST(Serialize, ValueSizes)
{
    struct Case {
        const char* name;
        zq::WireValue value;
        std::size_t size;
    };
    zq::WireValue number;
    number.numbers = {2.5};
    zq::WireValue text;
    text.type = zq::WireValue::STRING;
    text.maxStringLength = 10;
    text.strings = {"abc"};
    zq::WireValue array;
    array.type = 1;
    array.dimensions = {3};
    array.numbers = {1, 2, 3};
    // Every value starts with a type byte and a 4-byte maximum string length. A number adds 8
    // bytes (13), a string its 4-byte length and text (5 + 4 + 3 = 12), and an array 4 bytes per
    // dimension before its elements (5 + 4 + 3 * 8 = 33).
    Case cases[] = {{"scalar number", number, 13}, {"scalar string", text, 12}, {"array of 3", array, 33}};
    for (auto& c : cases) {
        Bytes wire = flatten(c.value);
        EXPECT_EQ(wire.size(), c.size) << c.name;
        zq::WireValue back;
        EXPECT_TRUE(zq::readWireValue(wire.data(), std::uint32_t(wire.size()), back)) << c.name;
        EXPECT_EQ(back.numbers, c.value.numbers) << c.name;
        EXPECT_EQ(back.strings, c.value.strings) << c.name;
        EXPECT_EQ(back.dimensions, c.value.dimensions) << c.name;
    }
    EXPECT_EQ(flatten(text), (Bytes{0x40, 0, 0, 0, 10, 0, 0, 0, 3, 'a', 'b', 'c'}));
}

TEST(Serialize, MalformedValuesAreRejected)
{
    struct Case {
        const char* name;
        Bytes wire;
    };
    // The three huge dimensions multiply to about 2 to the 93rd, which overflows even 64 bits, so
    // a plain product cannot be trusted as a size. The second string is within its maximum of 9
    // but has one byte where 8 are announced. The last value is a complete 13-byte number with one
    // byte too many.
    Case cases[] = {
        {"huge dimensions", {0x03, 0, 0, 0, 0, 0x7F, 0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0xFF, 0xFF}},
        {"string over its maximum", {0x40, 0, 0, 0, 2, 0, 0, 0, 3, 'a', 'b', 'c'}},
        {"string longer than the block", {0x40, 0, 0, 0, 9, 0, 0, 0, 8, 'a'}},
        {"number cut short", {0x00, 0, 0, 0, 0, 1, 2, 3}},
        {"trailing byte", {0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (auto& c : cases) {
        zq::WireValue v;
        EXPECT_FALSE(zq::readWireValue(c.wire.data(), std::uint32_t(c.wire.size()), v)) << c.name;
    }
}

TEST(Serialize, FileFieldsByByteOrderFlag)
{
    std::uint8_t field[4];
    std::uint32_t v = 0x01020304;
    // The last argument selects the byte order: 1 stores the high byte first. Reading must use the
    // same flag as writing.
    zq::serializeInt32Field(field, &v, zq::SERIALIZE_WRITE, 1);
    EXPECT_EQ(field[0], 1);
    EXPECT_EQ(zq::readUInt32BigEndianIf(field, 1), 0x01020304u);
    zq::serializeInt32Field(field, &v, zq::SERIALIZE_WRITE, 0);
    std::uint32_t back = 0;
    zq::serializeInt32Field(field, &back, zq::SERIALIZE_READ, 0);
    EXPECT_EQ(back, 0x01020304u);
    std::uint16_t s = 0xA1B2, s2 = 0;
    zq::serializeInt16Field(field, &s, zq::SERIALIZE_WRITE, 1);
    EXPECT_EQ(field[0], 0xA1);
    zq::serializeInt16Field(field, &s2, zq::SERIALIZE_READ, 1);
    EXPECT_EQ(s2, 0xA1B2);
}

} // namespace
