/*
 * Checks how a request's values are tied to the fields they fill. The fixture compiles
 * specification text into field records, bindFieldValues then writes value and element indexes,
 * lengths and types into those records, and the tests read them back together with the state and
 * the failure details. Two later steps are checked on the same records: chooseControlType, which
 * picks the control for a field, and prepareInputStart, which decides where input begins. Binding
 * changes the records in place, so a test compiles again when it needs fresh ones.
 */
#include "zqs/termmodel/fieldbind.h"

#include "zqs/shared/errnums.h"
#include "zqs/termmodel/fieldspec.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace zq;
using namespace zq::term;

namespace {

FieldValue strings(std::vector<std::string> texts, std::uint32_t maxLength = 20)
{
    FieldValue v;
    v.value.type = WireValue::STRING | 1;
    v.value.maxStringLength = maxLength;
    // The count has to be read before the next lines move texts away.
    v.value.dimensions = {std::uint32_t(texts.size())};
    v.value.strings = std::move(texts);
    return v;
}

FieldValue numbers(std::vector<double> list)
{
    FieldValue v;
    // A type without the STRING bit means numbers. A single number is passed as an array of one,
    // so it counts as one element.
    v.value.type = 1;
    v.value.dimensions = {std::uint32_t(list.size())};
    v.value.numbers = std::move(list);
    return v;
}

FieldValue marker(std::uint8_t n)
{
    FieldValue v;
    // A marker is an item of the value list without data of its own. It groups the n values after
    // it and takes up an index itself, so the first grouped value has the marker's index plus one.
    v.marker = n;
    return v;
}

class Binding : public ::testing::Test {
protected:
    void SetUp() override
    {
        config.displayMode = 'Y';
        // The context points at the fixture's config, so a test can change config before it calls
        // compile.
        context.config = &config;
        context.window = {0, 24, 80, {}};
    }

    // Compiles the specifications; binding then runs on these fields.
    void compile(const std::string& specs)
    {
        fields.clear();
        FieldCompileResult result;
        // ASSERT leaves only this helper: after a compile error the calling test goes on with
        // whatever fields holds. state is not reset here either.
        ASSERT_EQ(compileFieldSpecs(context, {specs}, 100, fields, state, result), 0) << specs;
    }
    int bind(std::vector<FieldValue> list, std::int32_t kind = REQUEST_OUTPUT_INPUT,
             std::int32_t mode = FIELDS_MODE_FIELDS)
    {
        // Kept in a member, so the indexes left in fields still lead to values after the call.
        values = std::move(list);
        return bindFieldValues(fields, values, kind, mode, NumberSettings{}, state, failure);
    }

    FieldsConfig config;
    FieldCompileContext context;
    std::vector<FieldRecord> fields;
    std::vector<FieldValue> values;
    FieldsState state;
    BindFailure failure;
};

} // namespace

// Elements are dealt out in order, one to a field: the two strings go to fields 0 and 1, and the
// number to field 2. Indexes count from 0. The capacity of 20 is the default maximum length in
// strings().
TEST_F(Binding, ElementsSpreadOverFields)
{
    compile("1,1,C 5;2,1,C 5;3,1,N 4");
    ASSERT_EQ(bind({strings({"a", "b"}), numbers({7})}), 0);
    EXPECT_EQ(fields[0].valueIndex, 0);
    EXPECT_EQ(fields[1].elementIndex, 1);
    EXPECT_EQ(fields[2].valueIndex, 1);
    EXPECT_EQ(fields[2].dataType, DATATYPE_NUMERIC);
    EXPECT_NE(fields[2].controlFlags & controlflag::RIGHT, 0u);  // numbers are right-aligned
    EXPECT_EQ(fields[0].capacity, 20);
    EXPECT_EQ(state.fieldCount, 3);
}

TEST_F(Binding, MoreElementsThanFieldsIs852)
{
    compile("1,1,C 5;2,1,C 5");
    EXPECT_EQ(bind({strings({"a", "b", "c"})}), ERR_MORE_VARIABLES_THAN_FIELDS);
    // The failure names the first element without a field. Field 2 is one past the last of the two
    // fields, and element 2 is "c". The field count is set although binding failed.
    EXPECT_EQ(failure.field, 2);
    EXPECT_EQ(failure.valueIndex, 0);
    EXPECT_EQ(failure.elementIndex, 2);
    EXPECT_EQ(state.fieldCount, 2);
}

TEST_F(Binding, GroupsInterleave)
{
    compile("1,1,C 5;1,10,N 4;2,1,C 5;2,10,N 4");
    // The marker has index 0, so the strings are value 1 and the numbers value 2. The group is
    // dealt in rounds: element 0 of both, then element 1 of both, which fills the four fields row
    // by row.
    ASSERT_EQ(bind({marker(2), strings({"a", "b"}), numbers({1, 2})}), 0);
    EXPECT_EQ(fields[0].valueIndex, 1);
    EXPECT_EQ(fields[1].valueIndex, 2);
    EXPECT_EQ(fields[2].valueIndex, 1);
    EXPECT_EQ(fields[2].elementIndex, 1);
    EXPECT_EQ(fields[3].valueIndex, 2);
    EXPECT_EQ(fields[3].elementIndex, 1);

    // The first call has arrays of 2 and 1 elements, and the second a marker that promises three
    // values where two follow. In the third the group is well formed, but three rounds of two need
    // six fields and there are four.
    EXPECT_EQ(bind({marker(2), strings({"a", "b"}), numbers({1})}), ERR_ARRAY_SIZES);
    EXPECT_EQ(bind({marker(3), strings({"a"}), numbers({1})}), ERR_ARRAY_SIZES);
    EXPECT_EQ(bind({marker(2), strings({"a", "b", "c"}), numbers({1, 2, 3})}), ERR_MORE_VARIABLES_THAN_FIELDS);
}

TEST_F(Binding, MultiValueControlsTakeWholeValues)
{
    compile("1,1,LIST 5/20,=;7,1,C 5");
    // A list takes the whole array, so the three strings use up one field and the next value goes
    // to the C field.
    ASSERT_EQ(bind({strings({"a", "b", "c"}), strings({"x"})}), 0);
    EXPECT_EQ(fields[0].firstValue, 0);
    EXPECT_EQ(fields[0].valueCount, 1);
    EXPECT_EQ(fields[1].valueIndex, 1);

    // A group that starts at a list belongs to it as a whole. firstValue is 1, past the marker,
    // the count is 2, and the next free value has index 3.
    ASSERT_EQ(bind({marker(2), strings({"a", "b"}), numbers({1, 2}), strings({"x"})}), 0);
    EXPECT_EQ(fields[0].firstValue, 1);
    EXPECT_EQ(fields[0].valueCount, 2);
    EXPECT_EQ(fields[1].valueIndex, 3);

    // A group whose later value reaches the list cannot split into it.
    compile("1,1,C 5;7,1,LIST 5/20,=");
    // "a" fills the C field, and the group's second value would then land in the list. In the next
    // call the same happens with the second element of a plain array.
    EXPECT_EQ(bind({marker(2), strings({"a"}), strings({"b"})}), ERR_SPLIT_MULTI_VALUE);
    EXPECT_EQ(bind({strings({"a", "b"})}), ERR_SPLIT_MULTI_VALUE);
}

TEST_F(Binding, RangeFieldsTakeTheirRangeFirst)
{
    compile("1,1,LIST 5/20,RANGE,SEL");
    // The first two numeric arrays, values 0 and 1, are the range, and the list's own contents
    // start at 2. In the second call a marker stands at 2, which moves the contents to 3.
    ASSERT_EQ(bind({numbers({1, 2}), numbers({3, 4}), strings({"a", "b", "c"})}), 0);
    EXPECT_EQ(fields[0].rangeValue, 0);
    EXPECT_EQ(fields[0].firstValue, 2);
    ASSERT_EQ(bind({numbers({1}), numbers({3}), marker(2), strings({"a"}), strings({"b"})}), 0);
    EXPECT_EQ(fields[0].firstValue, 3);
    EXPECT_EQ(fields[0].valueCount, 2);

    // Refused are range arrays of different lengths, a range with nothing after it, a marker
    // between its two arrays and a marker before them. The output-only call in the middle is
    // complete and accepted.
    EXPECT_EQ(bind({numbers({1, 2}), numbers({3})}), ERR_BAD_RANGE_VARIABLES);
    EXPECT_EQ(bind({numbers({1}), numbers({3}), }), ERR_BAD_RANGE_VARIABLES);
    EXPECT_EQ(bind({numbers({1}), marker(1), numbers({3})}), ERR_BAD_RANGE_VARIABLES);
    EXPECT_EQ(bind({numbers({1, 2}), numbers({3, 4}), strings({"a"})}, REQUEST_OUTPUT), 0);
    EXPECT_EQ(bind({marker(1), numbers({1})}), ERR_BAD_RANGE_VARIABLES);
}

TEST_F(Binding, ComponentsTakeNoGroups)
{
    compile("1,1,COMP 2/30,=;5,1,C 5");
    // A component refuses a group even of one value. With another field behind it, it takes a
    // single value and leaves the next to that field.
    EXPECT_EQ(bind({marker(1), strings({"a"})}), ERR_PLX_GROUPED_IO);
    ASSERT_EQ(bind({strings({"a"}), strings({"b"})}), 0);
    EXPECT_EQ(fields[0].valueCount, 1);

    // The only field of an output-only request takes every value.
    compile("1,1,COMP 2/30,=");
    ASSERT_EQ(bind({strings({"a"}), numbers({1}), strings({"b"})}, REQUEST_OUTPUT), 0);
    EXPECT_EQ(fields[0].valueCount, 3);
    // Taking every value does not lift the ban on groups.
    EXPECT_EQ(bind({strings({"a"}), marker(1), strings({"b"})}, REQUEST_OUTPUT), ERR_PLX_GROUPED_IO);
}

TEST_F(Binding, LengthsAndTypesFromTheValues)
{
    compile("1,1,C;2,1,C;3,1,G 5;4,1,G 5");
    // The two strings fill the C fields. The G fields take their type from what reaches them, the
    // number and then "x".
    ASSERT_EQ(bind({strings({"abc", ""}, 12), numbers({1}), strings({"x"})}, REQUEST_INPUT), 0);
    EXPECT_EQ(fields[0].datalen, 12);  // input: the variable's capacity
    EXPECT_EQ(fields[0].width, 12);
    EXPECT_EQ(fields[2].dataType, DATATYPE_NUMERIC);
    EXPECT_EQ(fields[3].dataType, DATATYPE_STRING);

    compile("1,1,C;2,1,C");
    ASSERT_EQ(bind({strings({"abc", ""}, 12)}, REQUEST_OUTPUT), 0);
    EXPECT_EQ(fields[0].datalen, 3);  // output: its current length
    // An empty string without a length in the specification gives a field of no width, so it
    // becomes a hidden control.
    EXPECT_EQ(fields[1].datalen, 0);
    EXPECT_EQ(fields[1].controlType, CONTROL_HIDDEN);

    compile("1,1,C;2,1,C");
    ASSERT_EQ(bind({strings({"abc", ""}, 12)}, REQUEST_OUTPUT_INPUT, FIELDS_MODE_SELECT), 0);
    EXPECT_EQ(fields[1].datalen, 1);  // at least one in SELECT mode
    // A start position is checked once the variable gave the length.
    compile("1,1,C,5");
    // Start position 5 lies inside the six characters of "abcdef". "abc" has three, so the same
    // specification fails below. It is compiled again because the first bind has already written a
    // length into the field.
    EXPECT_EQ(bind({strings({"abcdef"}, 12)}, REQUEST_OUTPUT), 0);
    compile("1,1,C,5");
    EXPECT_EQ(bind({strings({"abc"}, 12)}, REQUEST_OUTPUT), ERR_CURSOR_BEYOND_FIELD);
}

TEST_F(Binding, MismatchedValues)
{
    struct Case {
        const char* spec;
        FieldValue value;
        int error;
    };
    // A C field refuses a number, while #G accepts a string. An N field converts strings, so "12x"
    // fails in conversion, and without a length it is refused even for a number. The list takes a
    // number without complaint.
    const Case cases[] = {
        {"1,1,C 5", numbers({1}), ERR_DATA_MAPPING},
        {"1,1,#G 5", strings({"1"}), 0},
        {"1,1,N 5", strings({"12x"}), ERR_CONVERSION},
        {"1,1,N", numbers({1}), ERR_MISSING_FIELD_LENGTH},
        {"1,1,LIST 5/20,=", numbers({1}), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.spec);
        compile(c.spec);
        EXPECT_EQ(bind({c.value}), c.error);
    }
    compile("1,1,N 6.2");
    ASSERT_EQ(bind({strings({" 12.5"})}), 0);
    // The string variable is converted with its leading blank ignored. The number is kept in
    // numericCopy, and stringTarget remembers that the variable itself is a string.
    EXPECT_TRUE(fields[0].stringTarget);
    EXPECT_EQ(fields[0].numericCopy, 12.5);
}

TEST_F(Binding, ControlTypes)
{
    struct Case {
        const char* spec;
        std::int32_t kind, mode;
        bool gui, option40, option41;
        int error;
        std::int32_t type;
    };
    const std::int32_t IN = REQUEST_INPUT, OUT = REQUEST_OUTPUT, F = FIELDS_MODE_FIELDS, S = FIELDS_MODE_SELECT,
                       B = FIELDS_MODE_BUTTON_ROW;
    // Neighbouring rows differ in one setting to show what decides. F2 on an output field stays a
    // label until option40 is on, BF2 makes a button without it, and TF2 stays a label in spite of
    // it. CHECK in text mode is an error unless option41 turns it into a hidden control.
    const Case cases[] = {
        {"1,1,C 5", IN, F, true, false, false, 0, CONTROL_TEXT},
        {"1,1,C 5,^LABEL", IN, F, true, false, false, 0, CONTROL_LABEL},
        {"1,1,C 5", OUT, F, true, false, false, 0, CONTROL_LABEL},
        {"1,1,C 5,^SUNKEN", OUT, F, true, false, false, 0, CONTROL_TEXT_OUTPUT},
        {"1,1,C 5,^SUNKEN", IN, S, true, false, false, 0, CONTROL_TEXT},
        {"1,1,C 5,,F2", OUT, F, true, false, false, 0, CONTROL_LABEL},
        {"1,1,C 5,,F2", OUT, F, true, true, false, 0, CONTROL_BUTTON},
        {"1,1,C 5,,BF2", OUT, F, true, false, false, 0, CONTROL_BUTTON},
        {"1,1,C 5,,TF2", OUT, F, true, true, false, 0, CONTROL_LABEL},
        {"1,1,C 5,Q", OUT, F, true, false, false, 0, CONTROL_TEXT},
        {"1,1,PICTURE 2/2", OUT, F, true, false, false, 0, CONTROL_PICTURE},
        {"1,1,GRID 2/2", IN, F, true, false, false, 0, CONTROL_GRID},
        {"1,1,LIST 2/2", IN, F, true, false, false, 0, CONTROL_LIST},
        {"1,1,COMBO 5", IN, F, true, false, false, 0, CONTROL_COMBO},
        {"1,1,CHECK 5", IN, F, true, false, false, 0, CONTROL_CHECK},
        {"1,1,RADIO 5", IN, F, true, false, false, 0, CONTROL_RADIO},
        {"1,1,SEARCH 5,,2,2", IN, F, true, false, false, 0, CONTROL_TEXT},
        {"1,1,COMP 2/2", IN, F, true, false, false, 0, CONTROL_COMPONENT},
        {"1,1,TEXT 2/20", OUT, F, true, false, false, 0, CONTROL_TEXT},
        {"1,1,GRID 2/2", IN, S, true, false, false, ERR_SELECT_WITH_GRID, 0},
        {"1,1,COMBO 5", IN, B, true, false, false, ERR_SELECT_WITH_GRID, 0},
        {"1,1,CHECK 5", IN, F, false, false, false, ERR_GUI_SYNTAX_IN_TEXT_MODE, 0},
        {"1,1,CHECK 5", IN, F, false, false, true, 0, CONTROL_HIDDEN},
        {"1,1,C 5", IN, F, false, false, false, 0, CONTROL_CELLS},
        {"1,1,C 5", IN, B, true, false, false, 0, CONTROL_CELLS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.spec);
        compile(c.spec);
        ControlChoice choice;
        choice.guiControls = c.gui;
        choice.option40 = c.option40;
        choice.option41 = c.option41;
        ASSERT_EQ(chooseControlType(fields[0], c.kind, c.mode, choice), c.error);
        // Error rows carry 0 as a filler, so the type is compared only after success.
        if (c.error == 0) {
            EXPECT_EQ(fields[0].controlType, c.type);
        }
    }
    compile("1,1,CHECK 5");
    ControlChoice hidden;
    hidden.guiControls = false;
    hidden.option41 = true;
    ASSERT_EQ(chooseControlType(fields[0], IN, F, hidden), 0);
    // Under option41 the field is hidden and also protected, so input does not stop on a control
    // that cannot be seen.
    EXPECT_TRUE(fields[0].isProtected());
    compile("1,1,C 5");
    ASSERT_EQ(chooseControlType(fields[0], IN, B, ControlChoice{}), 0);
    // A field in a button row is drawn in cells and is marked as having its own attribute.
    EXPECT_NE(fields[0].fieldFlags & fieldflag::OWN_ATTRIBUTE, 0u);
}

TEST_F(Binding, AllProtectedFields)
{
    const FieldWindow window{0, 24, 80, {0x17, 0, 0, 0, 0}};
    std::int32_t current = 0;
    InputStart start;
    // The P attribute and ^PROTECT both count as protection, so no field is left to enter.
    compile("1,1,C 5,P;2,1,C 5,^PROTECT");
    EXPECT_EQ(prepareInputStart(fields, false, true, window, current, start), ERR_ALL_FIELDS_PROTECTED);

    // One hidden field among the protected ones changes the outcome: the request ends without
    // input and without an error.
    fields[1].controlType = CONTROL_HIDDEN;
    ASSERT_EQ(prepareInputStart(fields, false, true, window, current, start), 0);
    EXPECT_EQ(start, InputStart::END_WITHOUT_INPUT);

    // S36 mode adds a one-character field to stop on.
    ASSERT_EQ(prepareInputStart(fields, true, true, window, current, start), 0);
    EXPECT_EQ(start, InputStart::EDIT);
    ASSERT_EQ(fields.size(), 3u);
    // The added field is appended, so its index 2 becomes the current one. It sits in row 23, the
    // last of 24 counted from 0, and takes its attribute from the window.
    EXPECT_EQ(current, 2);
    EXPECT_EQ(fields[2].row, 23);
    EXPECT_EQ(fields[2].datalen, 1);
    EXPECT_EQ(fields[2].fieldFlags, fieldflag::CHGEXIT);
    EXPECT_EQ(fields[2].attribute.attribute, 0x17u);
    EXPECT_EQ(fields[2].controlType, CONTROL_TEXT);

    compile("1,1,C 5;2,1,C 5");
    // An index past the last field is brought back to the first one that can be entered.
    current = 9;
    ASSERT_EQ(prepareInputStart(fields, false, true, window, current, start), 0);
    EXPECT_EQ(current, 0);
    EXPECT_EQ(start, InputStart::EDIT);
}
