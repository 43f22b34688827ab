/*
 * Checks how a fields request is decoded from its frame and how its reply is encoded, using a
 * stored frame, hand-assembled bytes and round trips. Three tests start from the stored frame: one
 * reads its contents, one decodes its state block as two record types, and one damages its
 * arguments one case at a time. The other tests build their own values and look at the reply
 * arguments, the rule for sending values back, and arrays that mix markers with values. Decoding
 * takes two steps, parseRemotePayload and then decodeFieldsCall, so the malformed cases can alter
 * the parsed arguments in between.
 */
#include "zqs/termmodel/fieldscall.h"

#include "tests/termmodel/hexfile.h"
#include "zqs/shared/actions.h"
#include "zqs/shared/errnums.h"
#include "zqs/shared/records.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

using namespace zq;
using namespace zq::term;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Expected bytes, put together independently of the serialisers.
struct Wire {
    Bytes b;
    // The appenders return the object itself so that a whole message can be written as one chain.
    // Reading b at the end of the chain copies the vector, so the result outlives the temporary
    // Wire.
    Wire& u8(std::uint8_t v) { b.push_back(v); return *this; }
    // Writes the most significant byte first whatever the host's byte order: 30 becomes 00 00 00
    // 1E.
    Wire& u32(std::uint32_t v)
    {
        for (int shift = 24; shift >= 0; shift -= 8)
            b.push_back(std::uint8_t(v >> shift));
        return *this;
    }
    Wire& bytes(const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); return *this; }
    // Appends the characters alone, with no length and no terminating zero, so a length the format
    // needs must be written before it.
    Wire& text(const char* s) { b.insert(b.end(), s, s + std::strlen(s)); return *this; }
};

Bytes golden()
{
    return readHexFile(std::string(ZQ_TEST_DATA_DIR) + "/fields_call.hex");
}

int decodePayload(const Bytes& frame, FieldsRequest& out)
{
    RemoteArgs args;
    // The size test must come first: the payload starts after 8 header bytes, and for a shorter
    // frame the unsigned subtraction would wrap to a huge length.
    if (frame.size() < 8 || parseRemotePayload(frame.data() + 8, std::uint32_t(frame.size() - 8), args) != 0)
        return -1;
    return decodeFieldsCall(args, out);
}

WireValue stringValue(std::vector<std::string> strings, std::uint32_t maxLength)
{
    WireValue v;
    // Exactly one string makes a scalar. Any other count, zero included, sets the low bit and gets
    // one dimension holding the count, so {"a", "bb"} becomes an array with dimension 2.
    v.type = WireValue::STRING | (strings.size() == 1 ? 0 : 1);
    v.maxStringLength = maxLength;
    if (strings.size() != 1)
        v.dimensions = {std::uint32_t(strings.size())};
    // The move has to stay last, because the type and the dimension above are taken from the
    // vector's size.
    v.strings = std::move(strings);
    return v;
}

// Follows the same scalar or array rule as stringValue, but without the STRING bit in the type.
WireValue numberValue(std::vector<double> numbers)
{
    WireValue v;
    v.type = numbers.size() == 1 ? 0 : 1;
    if (numbers.size() != 1)
        v.dimensions = {std::uint32_t(numbers.size())};
    v.numbers = std::move(numbers);
    return v;
}

Bytes encoded(WireValue v)
{
    auto buffer = toSerializeBuffer(v);
    return Bytes(buffer->data(), buffer->data() + buffer->length());
}

} // namespace

TEST(FieldsCall, GoldenRequest)
{
    const Bytes frame = golden();
    ASSERT_EQ(frame.size(), 273u);
    // The leading length counts the whole frame, its own 8 header bytes included.
    EXPECT_EQ(readBigEndian32(frame.data()), 273u);
    EXPECT_EQ(std::int32_t(readBigEndian32(frame.data() + 4)), std::int32_t(FIELDS_CALL));

    FieldsRequest r;
    ASSERT_EQ(decodePayload(frame, r), 0);
    EXPECT_EQ(r.windowNumber, 0);
    EXPECT_EQ(r.kind, REQUEST_OUTPUT_INPUT);
    EXPECT_EQ(r.waitSeconds, 0);
    EXPECT_FLOAT_EQ(r.state.cursorRow, 1.5f);
    EXPECT_EQ(r.state.allowOverflow, 1);
    EXPECT_EQ(r.state.hotKeyReported, 1);
    EXPECT_EQ(r.state.currencySign, '$');
    EXPECT_EQ(r.state.mode, FIELDS_MODE_FIELDS);
    EXPECT_EQ(r.state.requestFlags, REQUEST_START_AT_CURRENT | REQUEST_HIGHLIGHT_START);
    EXPECT_EQ(r.state.currentField, 2);
    EXPECT_EQ(r.state.exitStyle, 40);
    EXPECT_EQ(r.state.startCursor, -1);
    EXPECT_EQ(r.state.extraFlags, 0x800u);
    EXPECT_EQ(r.state.highlight.attribute, 0x70u);
    EXPECT_EQ(r.state.highlight.foreground, 1);
    EXPECT_EQ(r.state.highlight.background, 2);
    EXPECT_EQ(r.state.highlight.fontFace, 3);
    EXPECT_EQ(r.state.highlight.fontFlags, 4);
    EXPECT_EQ(r.specs, (std::vector<std::string>{"10,20,C 30;11,20,N 8.2", "12,20,FMT(999-99),H,F5"}));
    EXPECT_TRUE(r.hasHighlights);
    EXPECT_EQ(r.highlights, std::vector<std::string>{"R"});
    // Help is optional: its absence is reported through the flag and the request still decodes,
    // whereas missing specifications are refused.
    EXPECT_FALSE(r.hasHelp);
    ASSERT_EQ(r.values.size(), 3u);
    EXPECT_EQ(r.values[0].value.strings, std::vector<std::string>{"ABC"});
    EXPECT_EQ(r.values[0].value.maxStringLength, 30u);
    EXPECT_EQ(r.values[1].value.numbers, std::vector<double>{1234.5});
    EXPECT_EQ(r.values[2].elementCount(), 1u);
}

// The fields state is the interpreter's input state record byte for byte.
TEST(FieldsCall, FieldsStateIsTheInputStateRecord)
{
    const Bytes frame = golden();
    // Skips the 8 header bytes, the 4-byte argument count, three integer arguments of 8 bytes each
    // and the 4-byte length of the state, which puts the block at offset 40.
    const std::uint8_t* block = frame.data() + 8 + 4 + 3 * 8 + 4;  // argument 3's bytes
    FieldsState state;
    InputState record;
    ASSERT_TRUE(decodeRecord(block, FieldsState::WIRE_SIZE, state));
    ASSERT_TRUE(decodeRecord(block, InputState::WIRE_SIZE, record));
    EXPECT_EQ(record.values[4], state.requestFlags);  // word 4: the request flags
    EXPECT_EQ(record.values[5], state.currentField);  // word 5: the starting field
    EXPECT_EQ(record.extra[0], state.startCursor);
    auto mine = encodeRecord(state);
    auto theirs = encodeRecord(record);
    ASSERT_TRUE(mine && theirs);
    // Encoding again must give back all 87 bytes, which also catches a field that the separate
    // checks above do not name.
    EXPECT_EQ(Bytes(mine->data(), mine->data() + mine->length()), Bytes(block, block + 87));
    EXPECT_EQ(Bytes(theirs->data(), theirs->data() + theirs->length()), Bytes(block, block + 87));
    // One byte less than the full record must fail instead of leaving a partly filled state.
    EXPECT_FALSE(decodeRecord(block, 86, state));
}

TEST(FieldsCall, ReplyCarriesResultStateAndValues)
{
    FieldsState state;
    state.fieldCount = 3;
    state.fkey = 0x500;
    state.currencySign = '$';
    std::vector<FieldValue> values(3);
    values[0].value = stringValue({"XYZ"}, 30);
    values[1].marker = 2;
    values[2].value = numberValue({-2});
    FieldsReply reply(0, state, &values);
    ASSERT_TRUE(reply.ok());
    const auto args = reply.arguments();
    // An integer argument carries REMOTE_INTEGER in its length slot and the number itself in
    // value.
    EXPECT_EQ(args[0].length, REMOTE_INTEGER);
    EXPECT_EQ(args[0].value, 0);
    ASSERT_EQ(args[1].length, 87);
    FieldsState back;
    ASSERT_TRUE(decodeRecord(static_cast<const std::uint8_t*>(args[1].data), 87, back));
    EXPECT_EQ(back.fieldCount, 3);
    EXPECT_EQ(back.fkey, 0x500);

    // The array is a count followed by elements, each with its own length. The string takes 12
    // bytes: type 1, maximum length 4, actual length 4 and text 3. A marker is a single byte. The
    // number takes 13: type 1, a zero word of 4 and the big-endian double -2, which is C0000000
    // 00000000.
    const Bytes expected = Wire()
                               .u32(3)
                               .u32(12).u8(0x40).u32(30).u32(3).text("XYZ")
                               .u32(1).u8(2)
                               .u32(13).u8(0).u32(0).u32(0xC0000000).u32(0)
                               .b;
    // Has to stop the test on a mismatch, since the comparison below reads expected.size() bytes
    // from the reply's buffer.
    ASSERT_EQ(std::size_t(args[2].length), expected.size());
    const auto* data = static_cast<const std::uint8_t*>(args[2].data);
    EXPECT_EQ(Bytes(data, data + expected.size()), expected);

    // Without values the third argument is null.
    FieldsReply stateOnly(ERR_MORE_VARIABLES_THAN_FIELDS, state, nullptr);
    // An error result still travels with the state; only the values are left out.
    EXPECT_EQ(stateOnly.arguments()[0].value, ERR_MORE_VARIABLES_THAN_FIELDS);
    EXPECT_EQ(stateOnly.arguments()[2].length, REMOTE_NULL_POINTER);
}

// With the first argument false, values return only when the request takes input and the mode is
// FIELDS_MODE_FIELDS. With it true they return even for plain output in select mode.
TEST(FieldsCall, ValuesGoBackOnlyForInput)
{
    EXPECT_TRUE(valuesGoBack(false, REQUEST_INPUT, FIELDS_MODE_FIELDS));
    EXPECT_TRUE(valuesGoBack(false, REQUEST_OUTPUT_INPUT, FIELDS_MODE_FIELDS));
    EXPECT_FALSE(valuesGoBack(false, REQUEST_OUTPUT, FIELDS_MODE_FIELDS));
    EXPECT_FALSE(valuesGoBack(false, REQUEST_INPUT, FIELDS_MODE_SELECT));
    EXPECT_TRUE(valuesGoBack(true, REQUEST_OUTPUT, FIELDS_MODE_SELECT));
}

// Markers stand at both ends of the array, so a wrong element length would shift what follows. 255
// checks that a marker uses the full unsigned byte.
TEST(FieldsCall, ValueArraysWithMarkers)
{
    std::vector<FieldValue> values(4);
    values[0].marker = 2;
    values[1].value = stringValue({"a", "bb"}, 4);
    values[2].value = numberValue({1, 2});
    values[3].marker = 255;
    auto buffer = encodeFieldValues(values);
    ASSERT_TRUE(buffer);
    std::vector<FieldValue> back;
    ASSERT_TRUE(decodeFieldValues(buffer->data(), buffer->length(), back));
    ASSERT_EQ(back.size(), 4u);
    EXPECT_EQ(back[0].marker, 2);
    EXPECT_EQ(back[1].value.strings, (std::vector<std::string>{"a", "bb"}));
    EXPECT_EQ(back[1].elementCount(), 2u);
    EXPECT_EQ(back[2].value.numbers, (std::vector<double>{1, 2}));
    EXPECT_EQ(back[3].marker, 255);
}

// Whatever the peer sends, a request of the wrong shape is refused with 871.
TEST(FieldsCall, MalformedRequestsAreRefused)
{
    const Bytes frame = golden();
    RemoteArgs good;
    ASSERT_EQ(parseRemotePayload(frame.data() + 8, std::uint32_t(frame.size() - 8), good), 0);

    const Bytes numericSpecs = encoded(numberValue({1}));
    // The text is one byte long; what exceeds the limit, by one, is the declared maximum length.
    const Bytes hugeString = encoded(stringValue({"x"}, MAX_VALUE_STRING + 1));
    const Bytes zeroMarker = Wire().u32(1).u32(1).u8(0).b;
    // Announces two elements but holds only one, a valid marker, so the count alone is wrong.
    const Bytes shortArray = Wire().u32(2).u32(1).u8(3).b;
    // An empty array is complete after its count, which leaves the last byte unaccounted for.
    const Bytes trailing = Wire().u32(0).u8(9).b;
    // The element length is right, but a string value needs 9 bytes before its text and only 3 are
    // there.
    const Bytes badElement = Wire().u32(1).u32(3).u8(0x40).u8(0).u8(0).b;
    // The count and element length are correct here, so the refusal has to come from the value's
    // own string limit.
    const Bytes hugeElement = Wire().u32(1).bytes(Wire().u32(std::uint32_t(hugeString.size())).bytes(hugeString).b).b;
    const Bytes shortState(86, 0);

    struct Case {
        const char* what;
        std::function<void(RemoteArgs&)> mutate;
    };
    // Each entry changes one aspect of a request that otherwise decodes. The slots are window,
    // kind, wait, state, specifications, highlights, help and values, from 0 to 7. Replaced slots
    // point into the byte vectors above, which must therefore outlive the loop.
    const Case cases[] = {
        {"seven arguments", [](RemoteArgs& a) { a.count = 7; }},
        {"nine arguments", [](RemoteArgs& a) { a.count = 9; a.lengths[8] = REMOTE_NULL_POINTER; }},
        {"window as bytes", [&](RemoteArgs& a) { a.lengths[0] = 4; a.data[0] = frame.data(); }},
        {"kind 0", [](RemoteArgs& a) { a.ints[1] = 0; }},
        {"kind 4", [](RemoteArgs& a) { a.ints[1] = 4; }},
        {"wait missing", [](RemoteArgs& a) { a.lengths[2] = REMOTE_NULL_POINTER; }},
        {"state short", [&](RemoteArgs& a) { a.lengths[3] = 86; a.data[3] = shortState.data(); }},
        {"state null", [](RemoteArgs& a) { a.lengths[3] = REMOTE_NULL_POINTER; }},
        {"specifications null", [](RemoteArgs& a) { a.lengths[4] = REMOTE_NULL_POINTER; }},
        {"numeric specifications",
         [&](RemoteArgs& a) { a.lengths[4] = std::int32_t(numericSpecs.size()); a.data[4] = numericSpecs.data(); }},
        {"specifications cut short", [](RemoteArgs& a) { a.lengths[4] -= 1; }},
        {"numeric highlights",
         [&](RemoteArgs& a) { a.lengths[5] = std::int32_t(numericSpecs.size()); a.data[5] = numericSpecs.data(); }},
        {"help of a huge string",
         [&](RemoteArgs& a) { a.lengths[6] = std::int32_t(hugeString.size()); a.data[6] = hugeString.data(); }},
        {"marker 0", [&](RemoteArgs& a) { a.lengths[7] = std::int32_t(zeroMarker.size()); a.data[7] = zeroMarker.data(); }},
        {"array count beyond its bytes",
         [&](RemoteArgs& a) { a.lengths[7] = std::int32_t(shortArray.size()); a.data[7] = shortArray.data(); }},
        {"bytes after the array",
         [&](RemoteArgs& a) { a.lengths[7] = std::int32_t(trailing.size()); a.data[7] = trailing.data(); }},
        {"element that is no value",
         [&](RemoteArgs& a) { a.lengths[7] = std::int32_t(badElement.size()); a.data[7] = badElement.data(); }},
        {"value of a huge string",
         [&](RemoteArgs& a) { a.lengths[7] = std::int32_t(hugeElement.size()); a.data[7] = hugeElement.data(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh copy for each case keeps one mutation from causing the refusal of the next.
        RemoteArgs args = good;
        c.mutate(args);
        FieldsRequest r;
        EXPECT_EQ(decodeFieldsCall(args, r), ERR_INVALID_PARAMETER_COUNT);
    }
    // No values at all is a request too (an empty array or a null argument).
    RemoteArgs none = good;
    // Only the length changes; the count stays at eight and the data slot is untouched, so the
    // decoder must go by the length to see that the argument is null.
    none.lengths[7] = REMOTE_NULL_POINTER;
    FieldsRequest r;
    EXPECT_EQ(decodeFieldsCall(none, r), 0);
    EXPECT_TRUE(r.values.empty());
}
