// The multi-data base without a display: the transfer engine's order over
// grouped arrays, redimensioning from inside a transfer, and the element
// helpers' conversions and errors.
#include "zqs/shared/errnums.h"
#include "zqs/termmodel/multidata.h"

#include <gtest/gtest.h>

#include <cmath>

#include <string>
#include <vector>

namespace zq::term {
namespace {

// Without dims the values form one vector, so numbers({}) has dimensions {0} and not an empty
// dimension list. The type is the number of dimensions: 1 for a vector, 2 for the {2, 2} table.
FieldValue numbers(std::vector<double> v, std::vector<std::uint32_t> dims = {})
{
    FieldValue f;
    // The size has to be read before v is moved into the value below.
    if (dims.empty())
        dims = {std::uint32_t(v.size())};
    f.value.type = std::uint8_t(dims.size());
    f.value.dimensions = dims;
    f.value.numbers = std::move(v);
    return f;
}

// The 30 character limit matters to the overflow test, whose text of 31 characters is one too
// long.
FieldValue strings(std::vector<std::string> v, std::uint32_t maxLength = 30)
{
    FieldValue f;
    f.value.type = WireValue::STRING | 1;
    f.value.maxStringLength = maxLength;
    f.value.dimensions = {std::uint32_t(v.size())};
    f.value.strings = std::move(v);
    return f;
}

// The context holds the addresses of this object's own members, so a copied Fixture would still
// work on the first one's values. Assigning a new list to values is fine, because the vector
// itself stays where it is.
struct Fixture {
    FieldsConfig config;
    FieldsState state;
    std::vector<FieldValue> values;
    MultiDataContext context;
    Fixture()
    {
        config.separator1 = ',';
        config.separator2 = '.';
        config.roundingDigits = 6;
        config.executorSetting = 1;
        context.values = &values;
        context.config = &config;
        context.state = &state;
    }
    // The helper works on the element inside values, so what a test stores through it can be read
    // back from there. Replacing values ends the use of a helper made earlier.
    StackedDataInfo info(std::size_t i) { return StackedDataInfo(values[i].value, context); }
};

// Records the calls; optionally redimensions to resizeTo elements at the start.
class Recorder : public MultiDataControl {
public:
    int beginTransfer(FieldRecord&, std::int32_t total, std::int32_t, std::int32_t) override
    {
        // The total is recorded before the resize, so the entry shows the size the transfer
        // started with.
        calls.push_back("begin " + std::to_string(total));
        // The request is a total over the field's arrays together, not a length for each. Its
        // result is returned as beginTransfer's own, so a refused resize would fail the transfer.
        if (resizeTo >= 0)
            return resizeArrays(resizeTo);
        return 0;
    }
    int transferElement(FieldRecord&, std::int32_t index, StackedDataInfo& info, std::int32_t,
                        std::int32_t) override
    {
        // The element is recorded before the failure is returned, so the failing one is the last
        // entry in calls.
        calls.push_back(std::to_string(index) + ":" + info.valueText());
        return index == failAt ? ERR_CONVERSION : 0;
    }
    int endTransfer(FieldRecord&, std::int32_t total, std::int32_t, std::int32_t) override
    {
        calls.push_back("end " + std::to_string(total));
        return 0;
    }
    int displayData(FieldRecord&, const MultiDataContext&) override { return 0; }
    int prepareInput(FieldRecord&, const MultiDataContext&) override { return 0; }
    int collectData(FieldRecord&, const MultiDataContext&) override { return 0; }

    std::vector<std::string> calls;
    int resizeTo = -1;
    int failAt = -1;
};

// The field covers count consecutive entries of the context's value list, starting at the
// zero-based index first.
FieldRecord fieldOver(int first, int count)
{
    FieldRecord f;
    f.firstValue = first;
    f.valueCount = count;
    return f;
}

TEST(MultiDataTransfer, VisitsGroupedArraysRowByRow)
{
    Fixture fx;
    fx.values = {strings({"A1", "A2"}), strings({"B1", "B2"}), strings({"C1", "C2"})};
    Recorder r;
    FieldRecord f = fieldOver(0, 3);
    ASSERT_EQ(r.allocateStackedData(f, fx.context, GRIDOP_REPLACE, 0), 0);
    // With three arrays, index i stands for element i / 3 of array i % 3: index 4 is the second
    // element of the second array, B2.
    EXPECT_EQ(r.calls, (std::vector<std::string>{"begin 6", "0:A1", "1:B1", "2:C1", "3:A2", "4:B2", "5:C2",
                                                 "end 6"}));
}

TEST(MultiDataTransfer, EmptyArraysStillBeginAndEnd)
{
    Fixture fx;
    fx.values = {numbers({})};
    Recorder r;
    FieldRecord f = fieldOver(0, 1);
    ASSERT_EQ(r.allocateStackedData(f, fx.context, GRIDOP_REPLACE, 0), 0);
    EXPECT_EQ(r.calls, (std::vector<std::string>{"begin 0", "end 0"}));
}

TEST(MultiDataTransfer, RedimensionsVectorsButNotTables)
{
    Fixture fx;
    fx.values = {numbers({}), numbers({})};
    Recorder grown;
    // Nine does not divide by two, so the share is rounded up and the transfer runs over 10
    // elements instead of the 9 asked for.
    grown.resizeTo = 9;  // two arrays: 5 elements each
    FieldRecord f = fieldOver(0, 2);
    ASSERT_EQ(grown.allocateStackedData(f, fx.context, GRIDOP_COLCNT, 0), 0);
    EXPECT_EQ(fx.values[0].value.dimensions, std::vector<std::uint32_t>{5});
    EXPECT_EQ(fx.values[1].value.numbers.size(), 5u);
    EXPECT_EQ(grown.calls.size(), 12u);  // begin, 10 elements, end
    EXPECT_EQ(grown.calls.back(), "end 10");

    // The request for one element is ignored for a two-dimensional value but is no error: the
    // transfer returns 0 and runs over all four elements.
    fx.values = {numbers({1, 2, 3, 4}, {2, 2})};
    Recorder table;
    table.resizeTo = 1;
    FieldRecord g = fieldOver(0, 1);
    ASSERT_EQ(table.allocateStackedData(g, fx.context, GRIDOP_COLCNT, 0), 0);
    EXPECT_EQ(fx.values[0].value.numbers.size(), 4u);
    EXPECT_EQ(table.calls.back(), "end 4");
}

TEST(MultiDataTransfer, AnErrorStopsTheTransferWithoutEnd)
{
    Fixture fx;
    fx.values = {numbers({1, 2, 3})};
    Recorder r;
    r.failAt = 1;
    FieldRecord f = fieldOver(0, 1);
    EXPECT_EQ(r.allocateStackedData(f, fx.context, GRIDOP_REPLACE, 0), ERR_CONVERSION);
    // Index 1 fails, so index 2 is never offered and no "end" entry follows. An implementation of
    // endTransfer can't count on being called after each beginTransfer.
    EXPECT_EQ(r.calls, (std::vector<std::string>{"begin 3", "0:1", "1:2"}));
}

TEST(MultiDataTransfer, ValuesOutsideTheListOrMarkersAreRefused)
{
    Fixture fx;
    fx.values = {numbers({1})};
    Recorder r;
    // Two values are asked for and the list holds one, so the second lies past its end.
    FieldRecord beyond = fieldOver(0, 2);
    EXPECT_EQ(r.allocateStackedData(beyond, fx.context, GRIDOP_REPLACE, 0), ERR_INVALID_PARAMETER_COUNT);
    FieldValue marker;
    marker.marker = 1;
    fx.values.push_back(marker);
    FieldRecord onMarker = fieldOver(1, 1);
    EXPECT_EQ(r.allocateStackedData(onMarker, fx.context, GRIDOP_REPLACE, 0), ERR_INVALID_PARAMETER_COUNT);
    // Both refusals come before beginTransfer, so a control sees nothing of a field with bad
    // values. One recorder serves both calls and covers them together.
    EXPECT_TRUE(r.calls.empty());
}

TEST(StackedData, StoresTextAsNumbersWithTheSeparators)
{
    Fixture fx;
    fx.values = {numbers({7, 7})};
    StackedDataInfo a = fx.info(0);
    // Empty text is no error: it stores 0 over the 7 that was there.
    EXPECT_EQ(a.storeText(""), 0);
    EXPECT_EQ(a.numberValue(), 0);
    a.advance();
    EXPECT_EQ(a.storeText("abc"), ERR_CONVERSION);
    // The separators are looked up at the time of the call, so this change reaches the helper made
    // before it. With separator2 as the decimal sign, "12,5" becomes 12.5 and is written back with
    // its comma.
    fx.config.separator1 = '.';
    fx.config.separator2 = ',';
    EXPECT_EQ(a.storeText("12,5"), 0);
    EXPECT_DOUBLE_EQ(a.numberValue(), 12.5);
    EXPECT_EQ(a.valueText(), "12,5");
}

TEST(StackedData, LongTextIsRefusedOrCutByTheOverflowSetting)
{
    Fixture fx;
    fx.values = {strings({""})};
    StackedDataInfo s = fx.info(0);
    const std::string text(31, 'x');
    // With overflow not allowed, the refused text leaves the element as it was. Once allowOverflow
    // is set, the same call succeeds and keeps the first 30 characters.
    EXPECT_EQ(s.storeText(text), ERR_STRING_OVERFLOW_58);
    EXPECT_EQ(fx.values[0].value.strings[0], "");
    fx.state.allowOverflow = 1;
    EXPECT_EQ(s.storeText(text), 0);
    EXPECT_EQ(fx.values[0].value.strings[0], std::string(30, 'x'));
    // A string element takes no number, whatever the overflow setting.
    EXPECT_EQ(s.storeNumber(1), ERR_CONVERSION);
}

TEST(StackedData, BooleansOfNumbersAndTexts)
{
    struct Case {
        FieldValue value;
        int error;
        bool result;
    };
    const double nan = std::nan("");
    std::vector<Case> cases;
    // Only a single letter counts as a boolean text, in either case, so even "TRUE" is a format
    // error. Empty text and the number -1 both stand for the null boolean, while 0.5 is true
    // because it isn't 0.
    cases.push_back({strings({"t"}), 0, true});
    cases.push_back({strings({"F"}), 0, false});
    cases.push_back({strings({"TRUE"}), ERR_BOOLEAN_FORMAT, false});
    cases.push_back({strings({"x"}), ERR_BOOLEAN_FORMAT, false});
    cases.push_back({strings({""}), ERR_NULL_BOOLEAN, false});
    cases.push_back({numbers({0.5}), 0, true});
    cases.push_back({numbers({0}), 0, false});
    cases.push_back({numbers({-1}), ERR_NULL_BOOLEAN, false});
    cases.push_back({numbers({nan}), ERR_BOOLEAN_FORMAT, false});
    for (std::size_t i = 0; i < cases.size(); ++i) {
        Fixture fx;
        fx.values = {cases[i].value};
        // Starting from the opposite of the expected result makes a call that leaves out untouched
        // fail the check.
        bool out = !cases[i].result;
        EXPECT_EQ(fx.info(0).booleanValue(out), cases[i].error) << "case " << i;
        if (cases[i].error == 0) {
            EXPECT_EQ(out, cases[i].result) << "case " << i;
        }
    }
}

TEST(StackedData, StoresBooleansAndTellsUnformattableNumbers)
{
    Fixture fx;
    fx.values = {strings({"", "", ""}), numbers({5, 1e300})};
    StackedDataInfo s = fx.info(0);
    // The null boolean -1 is stored as empty text in a string, and as the number -1 in a numeric
    // element. booleanValue reads both back as null.
    for (int v : {1, 0, -1}) {
        EXPECT_EQ(s.storeBoolean(v), 0);
        s.advance();
    }
    EXPECT_EQ(fx.values[0].value.strings, (std::vector<std::string>{"T", "F", ""}));
    StackedDataInfo n = fx.info(1);
    EXPECT_EQ(n.storeBoolean(2), ERR_BOOLEAN_FORMAT);
    EXPECT_EQ(n.storeBoolean(-1), 0);
    EXPECT_EQ(n.numberValue(), -1);
    n.advance();
    // A number that can't be formatted shows an error text in its place; valueText has no error
    // code to return.
    EXPECT_EQ(n.valueText(), "ERR2");
    n.advance();
    // Two elements and two advances leave the helper past the end. A store there is refused with
    // an error and not written beyond the array.
    EXPECT_FALSE(n.atElement());
    EXPECT_EQ(n.storeNumber(1), ERR_BAD_RANGE_CHANGE);
}

} // namespace
} // namespace zq::term
