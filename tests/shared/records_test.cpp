/*
 * Pins down the byte layout of the records that cross the link. Wire builds the expected bytes by
 * hand, and expectRoundTrip() compares them with the encoder's output, decodes that and encodes
 * the result again. Most tests fill a record and a Wire side by side with the same distinct
 * numbers, so a swapped or misplaced field changes the bytes. The file entry and the window info
 * reply are only read, from bytes made by hand.
 */
#include "zqs/shared/records.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Expected wire bytes, put together independently of the serialisers.
struct Wire {
    Bytes b;
    Wire& u8(std::uint8_t v) { b.push_back(v); return *this; }
    // The high byte goes first: 0x1234 becomes 12 34. Each method returns the object itself, so a
    // chain of calls reads in wire order.
    Wire& u16(std::uint16_t v) { return u8(std::uint8_t(v >> 8)).u8(std::uint8_t(v)); }
    Wire& u32(std::uint32_t v) { return u16(std::uint16_t(v >> 16)).u16(std::uint16_t(v)); }
    // Sends the bits of the float, not its value turned into an integer: 2.5f is 0x40200000 and
    // goes out as 40 20 00 00.
    Wire& f32(float f) { std::uint32_t u; std::memcpy(&u, &f, 4); return u32(u); }
    // Fills up with zeros to the width and cuts what is longer, so a text as long as its field has
    // no terminating zero.
    Wire& text(const char* s, std::size_t width)
    {
        for (std::size_t i = 0; i < width; ++i)
            u8(i < std::strlen(s) ? std::uint8_t(s[i]) : 0);
        return *this;
    }
    // Takes 16 bytes: three 32-bit numbers and two 16-bit ones. The steps from the seed must stay
    // the same as in the function attribute() below. The last two keep only their low halves, so
    // seed 0x01020304 gives 0x0307 and 0x0308.
    Wire& attribute(std::uint32_t seed) { return u32(seed).u32(seed + 1).u32(seed + 2).u16(std::uint16_t(seed + 3)).u16(std::uint16_t(seed + 4)); }
};

zq::AttributeEntry attribute(std::uint32_t seed)
{
    zq::AttributeEntry a;
    a.attribute = seed;
    a.foreground = std::int32_t(seed + 1);
    a.background = std::int32_t(seed + 2);
    a.fontFace = std::uint16_t(seed + 3);
    a.fontFlags = std::uint16_t(seed + 4);
    return a;
}

template <class R>
Bytes encode(R& r)
{
    auto buffer = zq::encodeRecord(r);
    EXPECT_NE(buffer, nullptr);
    // After a failed encoding the empty result makes the caller's size check fail, where reading
    // through a null buffer would crash the test program.
    return buffer ? Bytes(buffer->data(), buffer->data() + buffer->length()) : Bytes{};
}

template <class R>
void expectRoundTrip(R& r, const Bytes& expected)
{
    Bytes wire = encode(r);
    // Stops this helper before the bytes are decoded if the size is wrong.
    ASSERT_EQ(wire.size(), R::WIRE_SIZE);
    EXPECT_EQ(wire, expected);
    R back{};
    ASSERT_TRUE(zq::decodeRecord(wire.data(), std::uint32_t(wire.size()), back));
    // Encoding again compares the two records without an equality operator. Fields that do not
    // travel are therefore not compared.
    EXPECT_EQ(encode(back), expected);
    // One byte short or long is not this record.
    EXPECT_FALSE(zq::decodeRecord(wire.data(), std::uint32_t(wire.size() - 1), back));
    Bytes longer = wire;
    longer.push_back(0);
    EXPECT_FALSE(zq::decodeRecord(longer.data(), std::uint32_t(longer.size()), back));
}

TEST(Records, AttributeEntry)
{
    zq::AttributeEntry a = attribute(0x01020304);
    expectRoundTrip(a, Wire().attribute(0x01020304).b);
}

TEST(Records, RectAndPositionPair)
{
    zq::WireRect r{1, -2, 3, 4};
    // A negative number travels as its two's complement, so -2 is 0xFFFFFFFE.
    expectRoundTrip(r, Wire().u32(1).u32(0xFFFFFFFE).u32(3).u32(4).b);
    zq::PositionPair p{2.5f, 10.0f};
    expectRoundTrip(p, Wire().f32(2.5f).f32(10.0f).b);
}

TEST(Records, WindowBlock)
{
    zq::WindowBlock w;
    w.geometry[0] = {1.5f, 2};
    w.geometry[1] = {3, 4};
    w.geometry[2] = {5, 6.25f};
    for (int i = 0; i < 5; ++i)
        w.options[i] = std::uint8_t(0xA0 + i);
    w.ufreclen = 0x1234;
    w.values[0] = 7;
    w.values[1] = 8;
    w.values[2] = 9;
    w.ufnbr = 42;
    w.attribute = attribute(100);
    Wire e;
    e.f32(1.5f).f32(2).f32(3).f32(4).f32(5).f32(6.25f);
    for (int i = 0; i < 5; ++i)
        e.u8(std::uint8_t(0xA0 + i));
    // The 16-bit length follows five single bytes directly: the wire has no padding, whatever gaps
    // the struct has in memory. The whole block is 24 + 5 + 2 + 12 + 4 + 16 = 63 bytes.
    e.u16(0x1234).u32(7).u32(8).u32(9).u32(42).attribute(100);
    expectRoundTrip(w, e.b);
}

TEST(Records, InputState)
{
    zq::InputState s;
    s.pair1[0] = 1;
    s.pair1[1] = 2;
    s.pair2[0] = 3;
    s.pair2[1] = 4;
    s.options[0] = 5;
    s.options[1] = 6;
    s.options[2] = 7;
    for (int i = 0; i < 10; ++i)
        s.values[i] = 10 + i;
    for (int i = 0; i < 3; ++i)
        s.extra[i] = 30 + i;
    s.attribute = attribute(200);
    Wire e;
    // The two pairs come first, then three single bytes, so all later numbers start at odd
    // offsets.
    e.u32(1).u32(2).u32(3).u32(4).u8(5).u8(6).u8(7);
    for (int i = 0; i < 10; ++i)
        e.u32(std::uint32_t(10 + i));
    for (int i = 0; i < 3; ++i)
        e.u32(std::uint32_t(30 + i));
    e.attribute(200);
    expectRoundTrip(s, e.b);
}

TEST(Records, StatusLineTakesFixedWidthsFromTheSlots)
{
    zq::StatusLineRecord r;
    const char* texts[10] = {"WSID0001", "program", "12345", "line", "clause", "INS", "date", "4.32g", "gone", "message"};
    Wire e;
    for (int i = 0; i < 10; ++i) {
        r.attributes[i] = attribute(std::uint32_t(i * 10));
        e.attribute(std::uint32_t(i * 10));
        std::snprintf(r.texts[i], sizeof r.texts[i], "%s", texts[i]);
    }
    r.displayMode = 3;
    e.u32(3);
    // The texts follow in a run of their own after all ten attributes and the mode, so they cannot
    // be added in the loop above that fills the record.
    for (int i = 0; i < 10; ++i)
        e.text(texts[i], zq::StatusLineRecord::FIELD_WIDTHS[i]);
    expectRoundTrip(r, e.b);

    // The ninth field has no width: its text never travels.
    zq::StatusLineRecord back;
    Bytes wire = encode(r);
    ASSERT_TRUE(zq::decodeRecord(wire.data(), std::uint32_t(wire.size()), back));
    EXPECT_STREQ(back.texts[8], "");
    EXPECT_STREQ(back.texts[0], "WSID0001");
}

TEST(Records, FieldsConfigOrderAndWidths)
{
    zq::FieldsConfig f;
    Wire e;
    for (int i = 0; i < 8; ++i) {
        f.letterAttributes[i] = attribute(std::uint32_t(1000 + i * 10));
        e.attribute(std::uint32_t(1000 + i * 10));
    }
    for (int i = 0; i < 3; ++i) {
        f.fieldHelp[i] = attribute(std::uint32_t(2000 + i * 10));
        e.attribute(std::uint32_t(2000 + i * 10));
    }
    // The pointers stand in wire order, and the value 3000 + i tells each field's place. Moving an
    // entry here changes what the test demands of the layout.
    std::int32_t* ints[] = {&f.underlinedFields, &f.fields3D, &f.displayMode, &f.typeAheadOff, &f.option2,
                            &f.colorIntensity, &f.option13, &f.userLevel, &f.rowColumnDisplay, &f.fieldBreakSecond,
                            &f.decimalPoint, &f.roundingDigits, &f.intensityReference, &f.wsid, &f.sessionNumber,
                            &f.option24, &f.insertMinimumLength, &f.lineDrawKind, &f.consoleMode, &f.cursorShape,
                            &f.baseYear};
    // Guards the fixed bound of the loop below against a list that has grown or shrunk.
    ASSERT_EQ(sizeof ints / sizeof ints[0], 21u);
    for (int i = 0; i < 21; ++i) {
        *ints[i] = 3000 + i;
        e.u32(std::uint32_t(3000 + i));
    }
    std::snprintf(f.substitutionText, sizeof f.substitutionText, "subst");
    std::snprintf(f.fieldHelpBorder, sizeof f.fieldHelpBorder, "border");
    std::snprintf(f.loginName, sizeof f.loginName, "someone");
    e.text("subst", 16).text("border", 10).text("someone", 64);
    // The option bytes run from option36 to option72 in declaration order.
    std::uint8_t* first = &f.option36;
    for (int i = 0; i < 40; ++i) {
        first[i] = std::uint8_t(i + 1);
        e.u8(std::uint8_t(i + 1));
    }
    // A distance of 39 from first to last means 40 bytes, the number the loop above has just
    // walked through by pointer.
    EXPECT_EQ(&f.option72 - &f.option36, 39);
    f.option55 = 9; // not on the wire
    expectRoundTrip(f, e.b);
    // Adds up as 11 attributes of 16 bytes, 21 integers of 4, texts of 16 + 10 + 64 and 40 option
    // bytes: 176 + 84 + 90 + 40.
    EXPECT_EQ(e.b.size(), 390u);
    // The integers begin at 176, after the attributes; index 13 puts wsid at 228, and its lowest
    // byte, the last of the four, at 231. For 3013 that byte is 0xC5.
    EXPECT_EQ(e.b[176 + 13 * 4 + 3], 3013 & 0xFF); // wsid is the 14th integer

    // A failed decode leaves the record as it was.
    zq::FieldsConfig kept = f;
    // One byte less than the 390 of the full record.
    EXPECT_FALSE(zq::deserializeFieldsConfig(&kept, e.b.data(), 389));
    EXPECT_EQ(kept.wsid, 3013);
}

TEST(Records, FileEntry)
{
    Wire e;
    // The numbers take 26 bytes. The widths 9 and 11 are one more than the texts' lengths, so each
    // text ends in exactly one zero.
    e.u32(0).u32(5000).u16(1).u16(2).u16(3).u16(4).u16(5).u32(6).u32(7).text("name.txt", 9).text("NAME~1.TXT", 11);
    zq::FileEntry f;
    ASSERT_TRUE(zq::readFileEntry(e.b.data(), std::uint32_t(e.b.size()), f));
    EXPECT_EQ(f.size, 5000u);
    EXPECT_EQ(f.values[4], 5);
    EXPECT_EQ(f.words[1], 7u);
    EXPECT_STREQ(f.name(), "name.txt");
    EXPECT_STREQ(f.secondText(), "NAME~1.TXT");

    struct Case {
        const char* name;
        Bytes wire;
    };
    Bytes unterminated = e.b;
    // Drops the zero that ends the second text and leaves all else intact.
    unterminated.pop_back();
    Bytes longName = Wire().u32(0).u32(0).u16(0).u16(0).u16(0).u16(0).u16(0).u32(0).u32(0).b;
    // Both terminating zeros are added afterwards, so the length of the name is the only thing
    // left to refuse.
    longName.insert(longName.end(), 600, 'x');
    longName.push_back(0);
    longName.push_back(0);
    Case bad[] = {{"short numbers", Bytes(10, 0)}, {"unterminated second text", unterminated}, {"name over 511", longName}};
    for (auto& c : bad)
        EXPECT_FALSE(zq::readFileEntry(c.wire.data(), std::uint32_t(c.wire.size()), f)) << c.name;
}

TEST(Records, WindowInfoMustMatchExactly)
{
    // Each entry is a 64-bit number, high half first: 0 and 1 give 1, while 0xFFFFFFFF and
    // 0xFFFFFFFE give -2.
    Bytes wire = Wire().u32(0).u32(1).u32(0xFFFFFFFF).u32(0xFFFFFFFE).b;
    std::int64_t table[2] = {};
    ASSERT_TRUE(zq::readWindowInfoReply(wire.data(), 16, table, 2));
    EXPECT_EQ(table[0], 1);
    EXPECT_EQ(table[1], -2);
    // Three entries would need 24 bytes. The table has room for two, so the length has to be
    // checked before a third is stored.
    EXPECT_FALSE(zq::readWindowInfoReply(wire.data(), 16, table, 3));
    EXPECT_FALSE(zq::readWindowInfoReply(wire.data(), 15, table, 2));
}

} // namespace
