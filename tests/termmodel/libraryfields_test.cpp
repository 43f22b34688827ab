/*
 * Checks how a request on screen fields becomes a series of keyword calls to a library, and how
 * the library's answers get back into the caller's records and state. Request owns the values and
 * hands out a LibraryFieldsRequest pointing at them; runLibraryFieldSteps builds one LibraryCall
 * per step and passes it to FakeLibrary. The fake logs the call as a line of text, fills in values
 * on a READ and answers with a status, 0 to go on. An input request runs CURFLD, the definitions,
 * INPUT, WAIT and READ in that order, and a status other than 0 stops it there.
 */
#include "zqs/termmodel/libraryfields.h"

#include "zqs/shared/errnums.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace zq::client {
namespace {

// One string makes a scalar; any other number makes a one-dimensional array, marked by the 1 in
// the type and by its dimension. The size has to be taken before the strings are moved away.
WireValue texts(std::vector<std::string> strings, std::uint32_t maxLength)
{
    WireValue v;
    v.type = WireValue::STRING | (strings.size() == 1 ? 0 : 1);
    v.maxStringLength = maxLength;
    if (strings.size() != 1)
        v.dimensions = {std::uint32_t(strings.size())};
    v.strings = std::move(strings);
    return v;
}

// The type stays at its default, which stands for a number.
WireValue number(double n)
{
    WireValue v;
    v.numbers = {n};
    return v;
}

// A text slot is a 16-bit length followed by the characters, and slots lie elementSize bytes
// apart. The length is copied out because a slot with an odd element size can start at an odd
// address.
std::string slotText(const DllCallArgument& a, int element)
{
    const auto* s = static_cast<const std::uint8_t*>(a.data) + std::size_t(element) * std::size_t(a.elementSize);
    std::uint16_t n;
    std::memcpy(&n, s, sizeof n);
    return std::string(reinterpret_cast<const char*>(s + 2), n);
}

// A call as one line: the arguments after the window, texts as they are,
// numbers as N<value>, arrays as [a,b].
std::string describe(LibraryCall& call)
{
    std::string out;
    // Record 0 is the window and is skipped, so a line starts with the keyword in record 1.
    for (int i = 1; i < call.count(); ++i) {
        const DllCallArgument& a = call.records()[i];
        if (i > 1)
            out += ' ';
        if (a.elementCount != 1)
            out += '[';
        for (int k = 0; k < a.elementCount; ++k) {
            if (k)
                out += ',';
            out += a.kind == CALL_ARGUMENT_NUMBER ? "N" + std::to_string(int(static_cast<double*>(a.data)[k]))
                                                  : slotText(a, k);
        }
        if (a.elementCount != 1)
            out += ']';
    }
    return out;
}

// The library's side: what it was told, the statuses it answers with and
// the texts it writes into the READ values.
struct FakeLibrary {
    std::vector<std::string> calls;
    std::map<std::string, int> statuses;
    std::vector<std::pair<std::string, std::uint16_t>> reads;  // text, claimed length

    int operator()(LibraryCall& call)
    {
        // Logged before any READ value is written, so the line shows what the library was given:
        // "READ ab N7" even when the answer is another text.
        calls.push_back(describe(call));
        if (call.keyword() == LIBRARY_READ)
            for (std::size_t i = 0; i < reads.size() && int(i) + 2 < call.count(); ++i) {
                DllCallArgument& a = call.records()[i + 2];
                auto* s = static_cast<std::uint8_t*>(a.data);
                // The claimed length is kept apart from the text, so a test can claim more than it
                // supplies. The copy itself stays within the slot, less the two bytes of the
                // length.
                const std::uint16_t n = reads[i].second;
                std::memcpy(s, &n, sizeof n);
                std::memcpy(s + 2, reads[i].first.data(), std::min<std::size_t>(reads[i].first.size(), a.elementSize - 2));
            }
        const auto found = statuses.find(call.keyword());
        return found == statuses.end() ? 0 : found->second;
    }
};

// Owns everything a request points to. A LibraryFieldsRequest from make is valid only while this
// object lives, and the tests look here for the values that were read back.
struct Request {
    term::FieldsState state;
    WireValue fieldData = texts({"1,1,C 5", "2,1,C 5"}, 20);
    WireValue attributes = texts({"R", "U"}, 4);
    WireValue help = texts({"h1", "h2"}, 4);
    std::vector<term::FieldValue> records;
    bool withAttributes = false, withHelp = false;

    Request()
    {
        records.resize(3);
        records[0].value = texts({"ab"}, 8);
        records[1].marker = 2;  // a grouping marker: no argument of its own
        records[2].value = number(7);
    }
    LibraryFieldsRequest make(std::int32_t flags)
    {
        LibraryFieldsRequest r;
        r.window = 1;
        r.flags = flags;
        r.state = &state;
        r.fieldData = &fieldData;
        // A null pointer means that the caller gave no attributes or no help, which drops those
        // arguments from the call.
        r.attributes = withAttributes ? &attributes : nullptr;
        r.help = withHelp ? &help : nullptr;
        r.records = &records;
        return r;
    }
};

TEST(LibraryFieldSteps, KeywordsAndArgumentsByRequest)
{
    // Two definitions that contain commas themselves, so the array prints as one run of commas.
    const std::string spec = "[1,1,C 5,2,1,C 5]";
    struct Case {
        const char* name;
        std::int32_t flags, mode;
        bool attributes, help;
        std::vector<std::string> calls;
    };
    // Flag 1 stands for output and 2 for input; 3 does both and then makes no READ. Mode 1 turns
    // INPUT into INPUT-SELECT, and mode 32 turns labels into buttons. With flags 0, attributes and
    // help are left out although the request has them.
    const Case cases[] = {
        {"flags 0: the text definitions only", 0, 0, true, true,
         {"CURFLD N1", "TEXT-SPEC " + spec + " TEXT"}},
        {"output of labels with the records", 1, 0, false, false, {"LABEL-SPEC " + spec + " LABEL ab N7"}},
        {"output of buttons", 1, 32, false, false, {"BUTTON-SPEC " + spec + " BUTTON ab N7"}},
        {"input of text fields", 2, 0, true, true,
         {"CURFLD N1", "TEXT-SPEC " + spec + " ATTR [R,U] TEXT-HELP [h1,h2] TEXT", "INPUT " + spec, "WAIT N99000",
          "READ ab N7"}},
        {"input selection has no attributes", 2, 1, true, false,
         {"CURFLD N1", "TEXT-SPEC " + spec + " TEXT", "INPUT-SELECT " + spec, "WAIT N99000", "READ ab N7"}},
        {"output and selection: labels, no read", 3, 1, false, true,
         {"LABEL-SPEC " + spec + " LABEL-HELP [h1,h2] LABEL ab N7", "INPUT-SELECT " + spec, "WAIT N99000"}},
    };
    for (const Case& c : cases) {
        Request request;
        request.state.mode = c.mode;
        request.withAttributes = c.attributes;
        request.withHelp = c.help;
        FakeLibrary library;
        LibraryFieldsRequest r = request.make(c.flags);
        // Passed by reference, as a copy of the fake would collect the calls and leave this one
        // empty.
        EXPECT_EQ(runLibraryFieldSteps(r, std::ref(library)), 0) << c.name;
        EXPECT_EQ(library.calls, c.calls) << c.name;
    }
}

TEST(LibraryFieldSteps, CurrentFieldFollowsTheStartingField)
{
    Request request;
    request.state.requestFlags = term::REQUEST_START_AT_CURRENT;
    // The state counts fields from 0 and the library from 1, so 4 is sent as 5.
    request.state.currentField = 4;
    FakeLibrary library;
    LibraryFieldsRequest r = request.make(0);
    runLibraryFieldSteps(r, std::ref(library));
    ASSERT_FALSE(library.calls.empty());
    EXPECT_EQ(library.calls[0], "CURFLD N5");
}

TEST(LibraryFieldSteps, AStatusOrErrorEndsTheRequest)
{
    // callsMade includes the failing call. An input request makes five calls, so a status from
    // INPUT, the third, leaves WAIT and READ unmade.
    const struct {
        const char* keyword;
        int status;
        std::size_t callsMade;
    } cases[] = {
        {LIBRARY_CURFLD, ERR_DLL_NOT_FOUND, 1},
        {"TEXT-SPEC", 12, 2},
        {LIBRARY_INPUT, 13, 3},
        {LIBRARY_WAIT, 14, 4},
        {LIBRARY_READ, 15, 5},
    };
    for (const auto& c : cases) {
        Request request;
        FakeLibrary library;
        library.statuses[c.keyword] = c.status;
        LibraryFieldsRequest r = request.make(2);
        EXPECT_EQ(runLibraryFieldSteps(r, std::ref(library)), c.status) << c.keyword;
        EXPECT_EQ(library.calls.size(), c.callsMade) << c.keyword;
    }
}

TEST(LibraryFieldSteps, ReadValuesReachTheRecordsWithinTheirVariables)
{
    Request request;
    FakeLibrary library;
    // One answer for two values: only the first record changes. Five characters fit its variable
    // of eight.
    library.reads = {{"typed", 5}};
    LibraryFieldsRequest r = request.make(2);
    EXPECT_EQ(runLibraryFieldSteps(r, std::ref(library)), 0);
    EXPECT_EQ(request.records[0].value.strings[0], "typed");

    // A length beyond the variable's eight characters is refused, not cut.
    Request tooLong;
    FakeLibrary liar;
    // Eight characters are supplied but nine claimed. The claim alone decides, and the record
    // keeps its old "ab".
    liar.reads = {{"12345678", 9}};
    LibraryFieldsRequest t = tooLong.make(2);
    EXPECT_EQ(runLibraryFieldSteps(t, std::ref(liar)), ERR_STRING_OVERFLOW_58);
    EXPECT_EQ(tooLong.records[0].value.strings[0], "ab");
}

TEST(LibraryCall, TextsMustFitTheirLength)
{
    LibraryCall call;
    EXPECT_EQ(call.addText(std::string(MAX_CALL_STRING_LENGTH, 'x')), 0);
    EXPECT_EQ(call.addText(std::string(MAX_CALL_STRING_LENGTH + 1, 'x')), ERR_LEGACY_LIMITS);
    WireValue huge = texts({"a"}, MAX_CALL_STRING_LENGTH + 1);
    EXPECT_EQ(call.addValue(huge), ERR_LEGACY_LIMITS);
    // Only the first text was added; the two refusals left no record behind.
    EXPECT_EQ(call.count(), 1);
    // The record layout the library reads: kind, size, count, flag, data.
    const DllCallArgument& a = call.records()[0];
    EXPECT_EQ(a.kind, CALL_ARGUMENT_STRING);
    // The slot is the longest text plus the two bytes of its length.
    EXPECT_EQ(a.elementSize, std::int32_t(MAX_CALL_STRING_LENGTH) + 2);
    EXPECT_EQ(a.elementCount, 1);
    EXPECT_EQ(a.flag, 1);
}

TEST(LibraryResult, AnswerReachesTheStateWithinBounds)
{
    const struct {
        const char* name;
        std::int32_t count, field, end;
        // Position 40 of 3 fields is cut to 3, and a count is held between 0 and 3, so 99 gives 3
        // and -4 gives 0. A field of 0 and an end code of -1 or 0x10000 change nothing, while end
        // code 0 is taken.
        std::int32_t wantCount, wantField, wantEnd;
    } cases[] = {
        {"taken as given", 2, 2, 5, 2, 2, 5},
        {"no field, no end code", 1, 0, -1, 1, 9, 77},
        {"field beyond the request", 3, 40, 0, 3, 3, 0},
        {"count beyond the request", 99, 1, 13, 3, 1, 13},
        {"end code outside the key codes", -4, 1, 0x10000, 0, 1, 77},
    };
    for (const auto& c : cases) {
        term::FieldsState state;
        // Values no accepted answer in the table has, so that 9 or 77 afterwards means the state
        // was left as it was.
        state.currentField1 = 9;
        state.fkey = 77;
        DllCallState result = clearedLibraryResult();
        result.argumentPosition = c.count;
        result.field = c.field;
        result.fkey = c.end;
        applyLibraryResult(result, 3, state);
        EXPECT_EQ(state.fieldCount, c.wantCount) << c.name;
        EXPECT_EQ(state.currentField1, c.wantField) << c.name;
        EXPECT_EQ(state.fkey, c.wantEnd) << c.name;
    }
}

} // namespace
} // namespace zq::client
