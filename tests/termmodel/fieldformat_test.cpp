/*
 * Checks both directions of terminal field formatting: a value turned into display text, and
 * display text read back into a number or string. Format strings are first compiled into field
 * records, which then go with a value datum to the display or the read function. Most tests walk a
 * table of cases and compare the error code, the stored value and the text left in the field.
 * Reading can also rewrite the display, so several tables check the text before and after.
 * Settings and run state live in the fixture and are reached by pointer, so a test can change one
 * between two calls.
 */
#include "zqs/termmodel/fieldformat.h"

#include "zqs/shared/errnums.h"
#include "zqs/termmodel/fieldspec.h"

#include <gtest/gtest.h>

#include <string>

using namespace zq;
using namespace zq::term;

namespace {

// GoogleTest builds a new fixture object for each test, so settings changed in one test, or a date
// picker hung on the context, do not reach the next. The helpers build a FieldDatum that points at
// their own arguments, which is valid only for the length of the one call they make.
class FieldFormats : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The expected texts in the tables rest on these values: the ',' that is dropped from
        // "1,234.5", the '.' before the decimals and the '$' that floats in PIC($$$#.##). Changing
        // one here means changing rows in several tests.
        config.displayMode = 'Y';
        config.roundingDigits = 6;
        config.baseYear = 1950;
        config.separator1 = ',';
        config.separator2 = '.';
        state.currencySign = '$';
        // Both contexts hold the address of the member, not a copy, so a later
        // "config.dateChecking = ..." or "state.allowOverflow = 1" in a test body takes effect at
        // the next call.
        compile.config = &config;
        compile.window = {0, 24, 80, {}};
        context.config = &config;
        context.state = &state;
    }

    // A field compiled from the format part of a specification, with the data
    // type of its value when the format leaves it open.
    FieldRecord field(const std::string& format, bool numeric)
    {
        FieldRecord f;
        f.window = compile.window;
        // EXPECT and not ASSERT, because ASSERT can only be used in a function returning void.
        // After a failed compile the record is still returned, so later failures in the same test
        // may just follow from this one.
        EXPECT_EQ(compileFieldSpec(compile, f, format), 0) << format;
        // The numeric argument matters only while the format has left the type open; a type set by
        // the format stands.
        if (f.dataType == DATATYPE_UNSPECIFIED)
            f.dataType = numeric ? DATATYPE_NUMERIC : DATATYPE_STRING;
        return f;
    }

    // Shows a number; the error or the display text.
    int show(const std::string& format, double number, std::string& display, std::int32_t kind = REQUEST_OUTPUT)
    {
        // Compiles the format anew for each call, so changes the formatter needs in the record
        // have to go through the overload that takes a FieldRecord.
        FieldRecord f = field(format, true);
        FieldDatum d;
        d.number = &number;
        return formatFieldForDisplay(f, d, kind, context, display);
    }
    // Takes a ready record so that a test can set the control type or flags first. The text is a
    // copy, so nothing done to it through the datum would be visible to the caller.
    int show(const FieldRecord& f, std::string text, std::string& display, std::int32_t kind = REQUEST_OUTPUT)
    {
        FieldDatum d;
        d.isString = true;
        d.text = &text;
        d.capacity = 100;
        return formatFieldForDisplay(f, d, kind, context, display);
    }

    // Reads a display text back into a number.
    int readNumber(FieldRecord& f, std::string display, double& number, bool fieldMinus = false)
    {
        // The display is passed by value, so the text as rewritten by the read is lost here; tests
        // that check it call readFieldFromDisplay themselves. The value is stored, since the store
        // argument is true.
        FieldDatum d;
        d.number = &number;
        return readFieldFromDisplay(f, d, display, true, fieldMinus, context);
    }
    int readText(FieldRecord& f, std::string& display, std::string& text, std::uint32_t capacity = 100)
    {
        // Unlike readNumber, the display comes in by reference, because the caller compares the
        // justified or refilled text afterwards.
        FieldDatum d;
        d.isString = true;
        d.text = &text;
        d.capacity = capacity;
        return readFieldFromDisplay(f, d, display, true, false, context);
    }

    FieldsConfig config;
    FieldsState state;
    FieldCompileContext compile;
    FieldFormatContext context;
};

} // namespace

TEST_F(FieldFormats, NumbersShown)
{
    struct Case {
        const char* format;
        double number;
        std::int32_t kind;
        int error;
        const char* display;
    };
    const std::int32_t OUT = REQUEST_OUTPUT, RIN = REQUEST_OUTPUT_INPUT;
    // Overflow depends on the request: 123456789 in "N 8.2" needs twelve characters and gives
    // ERR_DATA_MAPPING on output but ERR_DATA_MAPPING_RINPUT when input follows, while "L 6" gives
    // ERR_DATA_MAPPING for both. Rounding for display goes away from zero, so -0.005 becomes -.01.
    // A number fills an FMT mask from the right, so 45 in 999-99 gives "   -45" with the literal
    // kept; a string fills it from the left. In pictures "#" shows a leading zero and "Z" a blank:
    // 12.5 gives "012.50-" when negative, or " 12.50".
    const Case cases[] = {
        {"N 8.2", 1234.5, OUT, 0, "1234.50"},
        {"N 8.2", -0.005, OUT, 0, "-.01"},  // the FORM text has no room rule for a 0 before a sign
        {"N 5", -12.6, OUT, 0, "-13"},
        {"N 8.2", 0, OUT, 0, "0.00"},
        {"NZ 8.2", 0, OUT, 0, ""},
        {"N 8.2", 123456789, OUT, ERR_DATA_MAPPING, ""},
        {"N 8.2", 123456789, RIN, ERR_DATA_MAPPING_RINPUT, ""},
        {"G 4", 12345, RIN, ERR_DATA_MAPPING_RINPUT, ""},
        {"L 6", 3.14, OUT, 0, "3.14"},
        {"L 6", 1234567.5, OUT, ERR_DATA_MAPPING, ""},
        {"L 6", 1234567.5, RIN, ERR_DATA_MAPPING, ""},
        {"L 6", 0.1 + 0.2, OUT, 0, "0.3"},
        {"GF 8", 2.345, OUT, 0, "2.345"},
        {"GF 8", 100, OUT, 0, "100"},
        {"PIC(ZZ#.##)", 12.5, OUT, 0, " 12.50"},
        {"PIC(###.##-)", -12.5, OUT, 0, "012.50-"},
        {"PIC($$$#.##)", 7, OUT, 0, "  $7.00"},
        {"PIC(##)", 123, RIN, ERR_DATA_MAPPING_RINPUT, ""},
        {"FMT(999-99)", 12345, OUT, 0, "123-45"},
        {"FMT(999-99)", 45, OUT, 0, "   -45"},
        {"FMT(99)", 12345, OUT, ERR_DATA_MAPPING, ""},
        {"DATE(M/D/Y)", 38622, OUT, 0, "09/28/05"},
        {"DATE(D3 MONTH D, CCYY)", 38622, OUT, 0, "Wed September 28, 2005"},
        {"DATE(M/D/Y)", 0, OUT, 0, "00/00/00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format + std::string(" ") + std::to_string(c.number));
        // Starts with other text so that a call that reports success without writing the display
        // fails the comparison. On an error the display is left unchecked.
        std::string display = "old";
        EXPECT_EQ(show(c.format, c.number, display, c.kind), c.error);
        if (c.error == 0) {
            EXPECT_EQ(display, c.display);
        }
    }
}

TEST_F(FieldFormats, NumberWithAStringFormat)
{
    // Compiled as a string field and then forced to numeric, a pair the compiler would not produce
    // from this format, to reach the formatter's own check.
    FieldRecord f = field("C 5", false);
    f.dataType = DATATYPE_NUMERIC;  // binding refuses this pair; the display does too
    double number = 1;
    FieldDatum d;
    d.number = &number;
    std::string display;
    EXPECT_EQ(formatFieldForDisplay(f, d, REQUEST_OUTPUT, context, display), ERR_DATA_MAPPING);
}

TEST_F(FieldFormats, StringsShown)
{
    struct Case {
        const char* format;
        std::int32_t controlType;
        const char* value;
        std::int32_t kind;
        int error;
        const char* display;
    };
    const std::int32_t OUT = REQUEST_OUTPUT, RIN = REQUEST_OUTPUT_INPUT;
    // The control type decides about padding: a label is filled to its width according to its
    // justification, so "CR 6" turns "ab" into "    ab", while a text control gets the bare value
    // with outer blanks dropped. Blanks that can be dropped do not count as overflow, but "  abc"
    // in "CR 2" still has three characters left and fails. A short string in an FMT mask leaves
    // blanks after it and keeps the literal: "12" gives "12 -  ".
    const Case cases[] = {
        {"C 10", CONTROL_TEXT, "abc", OUT, 0, "abc"},
        {"C 10", CONTROL_TEXT, "abc   ", OUT, 0, "abc"},
        {"C 3", CONTROL_TEXT, "abcd", OUT, ERR_STRING_OVERFLOW_58, ""},
        {"C 6", CONTROL_LABEL, "ab", OUT, 0, "ab    "},
        {"CR 6", CONTROL_LABEL, "ab", OUT, 0, "    ab"},
        {"CC 6", CONTROL_LABEL, " ab ", OUT, 0, "  ab  "},
        {"CR 6", CONTROL_TEXT, "  ab", OUT, 0, "ab"},
        {"CR 2", CONTROL_TEXT, "  abc", OUT, ERR_STRING_OVERFLOW_58, ""},
        {"CR 2", CONTROL_LABEL, "abc", OUT, ERR_STRING_OVERFLOW_58, ""},
        {"V 10", CONTROL_TEXT, "ab   ", RIN, 0, "ab"},
        {"FMT(999-99)", CONTROL_TEXT, "12345", OUT, 0, "123-45"},
        {"FMT(999-99)", CONTROL_TEXT, "12", OUT, 0, "12 -  "},
        {"FMT(999-99)", CONTROL_TEXT, "123456", OUT, ERR_STRING_OVERFLOW_58, ""},
        {"FMT(AA/pp)", CONTROL_TEXT, "abcd", OUT, 0, "ab/cd"},
        {"C 10", CONTROL_TEXT, "a\r\nb", OUT, 0, "a\nb"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format + std::string(" \"") + c.value + "\"");
        FieldRecord f = field(c.format, false);
        f.controlType = c.controlType;
        std::string display = "old";
        EXPECT_EQ(show(f, c.value, display, c.kind), c.error);
        if (c.error == 0) {
            EXPECT_EQ(display, c.display);
        }
    }
}

TEST_F(FieldFormats, OverflowAllowedCutsInsteadOfFailing)
{
    // With this set, the same inputs that fail in StringsShown succeed and lose their tail. The
    // cut keeps the first characters even for a right-justified label, so "abc" in "CR 2" becomes
    // "ab" and not "bc".
    state.allowOverflow = 1;
    FieldRecord f = field("C 3", false);
    std::string display;
    ASSERT_EQ(show(f, "abcd", display), 0);
    EXPECT_EQ(display, "abc");
    f = field("CR 2", false);
    f.controlType = CONTROL_LABEL;
    ASSERT_EQ(show(f, "abc", display), 0);
    EXPECT_EQ(display, "ab");
}

TEST_F(FieldFormats, WithoutOutputOnlyFmtLiteralsAreWritten)
{
    FieldRecord f = field("FMT(999-99)", false);
    // For an input-only request the display is also an input: the mask is laid over the "12"
    // already there, and the variable's value takes no part.
    std::string display = "12";
    ASSERT_EQ(show(f, "ignored", display, REQUEST_INPUT), 0);
    EXPECT_EQ(display, "12 -  ");
    FieldRecord c = field("C 5", false);
    display = "keep";
    ASSERT_EQ(show(c, "ignored", display, REQUEST_INPUT), 0);
    EXPECT_EQ(display, "keep");
    // A field that is not shown keeps nothing at all.
    c.controlType = CONTROL_HIDDEN;
    // This call uses the default output request, so the hidden control type alone is what stops
    // "x" from being written.
    ASSERT_EQ(show(c, "x", display), 0);
    EXPECT_EQ(display, "keep");
}

TEST_F(FieldFormats, NumbersReadBack)
{
    struct Case {
        const char* format;
        const char* display;
        bool fieldMinus;
        int error;
        double number;
        const char* shown;  // the display after reading
    };
    // Reading rounds by the floor formula in the first row, which is not symmetric: for -2.345 it
    // is floor(-234.5 + 0.50000001) = -234, so -2.34, where 2.345 gives 2.35. GF keeps the digits
    // as typed. The field-minus key turns 25 into -25. In an FMT mask a leading "#" justifies its
    // group with zeros, so "12 -34" reads as 1234 and comes back as "012-34"; with plain 9s the
    // text stays as typed.
    const Case cases[] = {
        {"N 8.2", "2.345", false, 0, 2.35, "2.35"},  // floor(234.5 + 0.50000001) / 100
        {"N 8.2", "2.344", false, 0, 2.34, "2.34"},
        {"N 8.2", "-2.345", false, 0, -2.34, "-2.34"},
        {"GF 8", "2.345", false, 0, 2.345, "2.345"},
        {"N 8.2", "1,234.5", false, 0, 1234.5, "1234.50"},
        {"N 5", "25", true, 0, -25, "-25"},
        {"N 8.2", "25.00", false, 0, 25, "25.00"},
        {"N 8.2", "abc", false, ERR_CONVERSION, 7, ""},
        {"N 8.2", "1.2.3", false, ERR_CONVERSION, 7, ""},
        {"N 8.2", "", false, 0, 0, "0.00"},
        {"L 6", "3.1400", false, 0, 3.14, "3.14"},
        {"PIC(ZZ#.##)", " 12.50", false, 0, 12.5, " 12.50"},
        {"PIC(###.##-)", "012.50-", false, 0, -12.5, "012.50-"},
        {"#FMT(#99-99)", "12 -34", false, 0, 1234, "012-34"},
        {"#FMT(999-99)", "12 -34", false, 0, 1234, "12 -34"},  // blanks are no digits
        {"DATE(M/D/Y)", "09/28/05", false, 0, 38622, "09/28/05"},
        {"DATE(M/D/Y)", "00/00/00", false, 0, 0, "00/00/00"},
        // Left blank, every numeric form reads as 0 (and a date stays empty).
        {"N 8.2", "        ", false, 0, 0, "0.00"},
        {"NZ 8.2", "", false, 0, 0, ""},
        {"G 6", "   ", false, 0, 0, "0"},
        {"GF 6", "", false, 0, 0, "0"},
        {"L 6", "", false, 0, 0, "0"},
        {"PIC(ZZZZ#.##)", "", false, 0, 0, "    0.00"},
        {"PIC(ZZZZ#.##)", "        ", false, 0, 0, "    0.00"},
        {"PIC(##/##)", "  /  ", false, 0, 0, "00/00"},
        {"#FMT(999-99)", "   -  ", false, 0, 0, "   -  "},
        {"DATE(M/D/CY)", "", false, 0, 0, ""},
        {"DATE(M/D/CY)", "  /  /    ", false, 0, 0, "          "},  // the separators of an empty date go
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format + std::string(" \"") + c.display + "\"");
        FieldRecord f = field(c.format, true);
        // 7 is a marker: rows with ERR_CONVERSION expect it back, which proves that a failed read
        // leaves the variable alone, and rows expecting 0 prove that a blank field really stores
        // 0.
        double number = 7;
        std::string display = c.display;
        FieldDatum d;
        d.number = &number;
        EXPECT_EQ(readFieldFromDisplay(f, d, display, true, c.fieldMinus, context), c.error);
        EXPECT_DOUBLE_EQ(number, c.number);
        if (c.error == 0) {
            EXPECT_EQ(display, c.shown);
            // A successful storing read marks the record; the check-only call in the next test
            // must leave this flag clear.
            EXPECT_NE(f.fieldFlags & fieldflag::READ_BACK, 0u);
        }
    }
}

TEST_F(FieldFormats, CheckingWithoutStoringChangesNothing)
{
    // The fourth argument is false throughout this test: the text is converted and errors are
    // reported, but number, display and flags stay. A storing read of the same "2.345" would give
    // 2.35 and rewrite the display.
    FieldRecord f = field("N 8.2", true);
    double number = 7;
    std::string display = "2.345";
    FieldDatum d;
    d.number = &number;
    EXPECT_EQ(readFieldFromDisplay(f, d, display, false, false, context), 0);
    EXPECT_EQ(number, 7);
    EXPECT_EQ(display, "2.345");
    EXPECT_EQ(f.fieldFlags & fieldflag::READ_BACK, 0u);
    display = "x";
    EXPECT_EQ(readFieldFromDisplay(f, d, display, false, false, context), ERR_CONVERSION);

    FieldRecord s = field("C 4", false);
    std::string text = "old";
    display = "new";
    FieldDatum t;
    t.isString = true;
    t.text = &text;
    t.capacity = 10;
    // Stored, this would have put "new" padded to four characters into the variable; checking
    // only, the old text must survive.
    EXPECT_EQ(readFieldFromDisplay(s, t, display, false, false, context), 0);
    EXPECT_EQ(text, "old");
}

TEST_F(FieldFormats, DatesThatDoNotRead)
{
    struct Picker {
        int calls = 0;
    } picker;
    // The lambda captures nothing and finds its counter through the void pointer, which the
    // context hands back as first argument. The picker object must therefore outlive the reads
    // below.
    context.datePicker = [](void* p, const FieldRecord&, std::string_view) {
        ++static_cast<Picker*>(p)->calls;
        return 40000.0;
    };
    context.datePickerContext = &picker;
    FieldRecord f = field("DATE(M/D/Y)", true);
    double number = 5;

    // DATE NEVER: an unreadable date reads as 0 ...
    config.dateChecking = DATE_CHECKING_NEVER;
    EXPECT_EQ(readNumber(f, "13/45/05", number), 0);
    EXPECT_EQ(number, 0);
    EXPECT_EQ(picker.calls, 0);
    // ... unless the field has a date picker, which opens when storing.
    f.fieldFlags |= fieldflag::DATE_PICKER;
    // The picker's result replaces the 0 that an unreadable date would otherwise give under NEVER,
    // and the count shows it opened once.
    EXPECT_EQ(readNumber(f, "13/45/05", number), 0);
    EXPECT_EQ(number, 40000);
    EXPECT_EQ(picker.calls, 1);
    // Without storing the value stays and no picker opens.
    std::string display = "13/45/05";
    FieldDatum d;
    d.number = &number;
    // Returns 0 as well, but 40000 from the previous step must remain: neither the picker's date
    // nor the 0 for an unreadable one may be stored.
    EXPECT_EQ(readFieldFromDisplay(f, d, display, false, false, context), 0);
    EXPECT_EQ(number, 40000);
    EXPECT_EQ(picker.calls, 1);

    // An empty field is no date: 0, and no picker even with one asked for.
    config.dateChecking = 0;
    // The DATE_PICKER flag is still set from above, so the unchanged count shows that the test for
    // an empty field comes before the picker. Separators alone count as empty.
    EXPECT_EQ(readNumber(f, "  /  /  ", number), 0);
    EXPECT_EQ(number, 0);
    EXPECT_EQ(picker.calls, 1);
}

TEST_F(FieldFormats, DatePickerClosedWithoutAChoiceKeepsTheValue)
{
    // A result of 0.0 means that no date was chosen. The test sets neither DATE_CHECKING_NEVER nor
    // the DATE_PICKER flag, unlike the one before. The read still succeeds, and the unreadable
    // text must not remain on the screen.
    context.datePicker = [](void*, const FieldRecord&, std::string_view) { return 0.0; };
    FieldRecord f = field("DATE(M/D/Y)", true);
    double number = 38622;
    std::string display = "13/45/05";
    FieldDatum d;
    d.number = &number;
    EXPECT_EQ(readFieldFromDisplay(f, d, display, true, false, context), 0);
    EXPECT_EQ(number, 38622);
    EXPECT_EQ(display, "09/28/05") << "the kept date is shown again";
    // A field that held no date shows none again, not day 0.
    number = 0;
    display = "13/45/05";
    EXPECT_EQ(readFieldFromDisplay(f, d, display, true, false, context), 0);
    EXPECT_EQ(number, 0);
    // Eight blanks, the full width of M/D/Y, with the separators removed too; "00/00/00" would be
    // the display of a stored 0 by the normal route.
    EXPECT_EQ(display, "        ");
}

TEST_F(FieldFormats, NumberIntoAStringVariable)
{
    FieldRecord f = field("N 6.1", true);
    // The format is numeric but the variable is a string, so a read writes twice: the formatted
    // text into the variable and the number into the record's numericCopy. 12.54 with one decimal
    // is stored as "12.5" and 12.5.
    f.stringTarget = true;
    std::string text = "1";
    FieldDatum d;
    d.isString = true;
    d.text = &text;
    d.capacity = 10;
    std::string display = "12.54";
    ASSERT_EQ(readFieldFromDisplay(f, d, display, true, false, context), 0);
    EXPECT_EQ(text, "12.5");
    EXPECT_DOUBLE_EQ(f.numericCopy, 12.5);
    // The capacity limits the string variable, not the field: "123" fits a field of six but not a
    // variable of two.
    d.capacity = 2;
    display = "123";
    EXPECT_EQ(readFieldFromDisplay(f, d, display, true, false, context), ERR_STRING_OVERFLOW_58);

    // Shown from its numeric copy.
    f.numericCopy = 3;
    std::string shown;
    ASSERT_EQ(formatFieldForDisplay(f, d, REQUEST_OUTPUT, context, shown), 0);
    EXPECT_EQ(shown, "3.0");

    double n = 0;
    // Blanks and the separator ',' are skipped wherever the comma stands, so this is 15.5;
    // grouping by thousands is not checked. Text of blanks counts as 0, as it does in a numeric
    // field.
    text = " 1,5.5";
    EXPECT_EQ(readFieldNumber(d, fieldNumberSettings(config, state), n), 0);
    EXPECT_EQ(n, 15.5);
    text = "   ";
    EXPECT_EQ(readFieldNumber(d, fieldNumberSettings(config, state), n), 0);
    EXPECT_EQ(n, 0);
    text = "x1";
    EXPECT_EQ(readFieldNumber(d, fieldNumberSettings(config, state), n), ERR_CONVERSION);
}

TEST_F(FieldFormats, LongNumberFieldsAreRefused)
{
    FieldRecord f = field("N 8", true);
    // Raised after compiling, to one above the limit. The length of the field decides, not that of
    // the text: a single typed "1" is refused as well.
    f.datalen = MAX_NUMBER_FIELD + 1;
    double number = 0;
    EXPECT_EQ(readNumber(f, "1", number), ERR_STRING_OVERFLOW_58);
}

TEST_F(FieldFormats, StringsReadBack)
{
    struct Case {
        const char* format;
        const char* display;
        std::uint32_t capacity;
        int error;
        const char* text;
        const char* shown;
    };
    // Padding depends on the format: "C 10" fills "ab" to ten characters, V drops trailing blanks
    // and G keeps the text as it is. This is why "C 10" overflows a capacity of 5 though only two
    // characters were typed. FMT stores without the literals and justifies each group by itself:
    // in R99-#9, "1  -3 " becomes "  1" with blanks and "03" with zeros, stored as "  103". Once
    // anything is typed, an empty "#" group fills with zeros, as in "000-4 ".
    const Case cases[] = {
        {"C 10", "ab", 100, 0, "ab        ", "ab"},
        {"V 10", "ab  ", 100, 0, "ab", "ab  "},
        {"G 10", "ab", 100, 0, "ab", "ab"},
        {"C 10", "ab", 5, ERR_STRING_OVERFLOW_58, "old", "ab"},
        {"FMT(#99-99)", "12 -34", 100, 0, "01234", "012-34"},
        {"FMT(999-99)", "12 -34", 100, 0, "12 34", "12 -34"},
        {"FMT(R99-#9)", "1  -3 ", 100, 0, "  103", "  1-03"},
        {"FMT(#99-99)", "   -  ", 100, 0, "     ", "   -  "},  // nothing typed: nothing justified
        {"FMT(#99-99)", "   -4 ", 100, 0, "0004 ", "000-4 "},
        {"FMT(99-PP)", "12-xy", 100, 0, "12xy", "12-xy"},
        {"FMT(999-99)", "12 -34", 4, ERR_STRING_OVERFLOW_58, "old", "12 -34"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format + std::string(" \"") + c.display + "\"");
        FieldRecord f = field(c.format, false);
        std::string display = c.display;
        // Rows that overflow expect "old" back, so a refused read must not leave part of the text
        // in the variable.
        std::string text = "old";
        EXPECT_EQ(readText(f, display, text, c.capacity), c.error);
        EXPECT_EQ(text, c.text);
        EXPECT_EQ(display, c.shown);
    }

    state.allowOverflow = 1;
    FieldRecord f = field("C 10", false);
    std::string display = "abcdefgh";
    std::string text;
    // The cut happens at the variable's capacity of 5, not at the field width of 10, so three of
    // the eight typed characters are lost.
    ASSERT_EQ(readText(f, display, text, 5), 0);
    EXPECT_EQ(text, "abcde");
}

TEST_F(FieldFormats, MultiLineTextKeepsItsLineEnds)
{
    FieldRecord f = field("TEXT 5/40/100", false);
    // The control holds bare line feeds. They are stored as carriage return and line feed only
    // with this flag and display mode 'Y' together; below, mode 'N' with the flag still set stores
    // "a\nb".
    f.fieldFlags |= fieldflag::ENTER_CRLF;
    std::string display = "a\nb";
    std::string text;
    ASSERT_EQ(readText(f, display, text), 0);
    EXPECT_EQ(text, "a\r\nb");  // not padded: a text control keeps its length
    config.displayMode = 'N';
    ASSERT_EQ(readText(f, display, text), 0);
    EXPECT_EQ(text, "a\nb");
    EXPECT_EQ(replaceInCountedText("a\r\nb\r\n", "\r", ""), "a\nb\n");
    // An empty search text matches nothing and returns the input as it was; a plain search loop
    // could otherwise match at one place for ever.
    EXPECT_EQ(replaceInCountedText("xx", "", "y"), "xx");
}

TEST_F(FieldFormats, FullNumbers)
{
    const NumberSettings s = fieldNumberSettings(config, state);
    FieldRecord f = field("L 6", true);
    std::string out;
    // The third argument chooses between the bare number and one filled with blanks to the field's
    // length: 12 in six characters gets four blanks in front. A number that does not fit, such as
    // the seven digits of 1234567, is reported by false.
    ASSERT_TRUE(formatFullNumber(f, -1.5, false, s, out));
    EXPECT_EQ(out, "-1.5");
    ASSERT_TRUE(formatFullNumber(f, 12, true, s, out));
    EXPECT_EQ(out, "    12");  // blanks kept: the last datalen characters
    EXPECT_FALSE(formatFullNumber(f, 1234567, false, s, out));
}

TEST_F(FieldFormats, PictureViews)
{
    struct Case {
        const char* format;
        bool byPicture, fixed;
        const char* literals;  // per position: the literal, or '.' for none
    };
    // A view can be edited by picture without having fixed literals, as with a month name of
    // varying length or a picture whose characters depend on the value. Pictures show D as '-' and
    // B as a blank, so ##D##B gives "..-.. ". As '.' stands for no literal in this table, a real
    // decimal point cannot be listed here and the time element is checked separately below.
    const Case cases[] = {
        {"DATE(M/D/Y)", true, true, "../../.."},
        {"DATE(MONTH D)", true, false, ""},
        {"DATE(H#.##:M#)", true, false, ""},
        {"FMT(99-AA)", true, true, "..-.."},
        {"PIC(###-##)", true, false, ""},  // "-" is an edit character
        {"PIC(###/##)", true, true, ".../.."},
        {"PIC(##D##B)", true, true, "..-.. "},
        {"PIC(ZZ#.##)", true, false, ""},
        {"PIC(#,###)", true, false, ""},
        {"C 5", false, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        FieldRecord f = field(c.format, true);
        const FormatField view(f);
        EXPECT_EQ(view.editsByPicture(), c.byPicture);
        EXPECT_EQ(view.hasFixedLiterals(), c.fixed);
        const std::string expected = c.literals;
        // Views without fixed literals have an empty expected string, so the loop does not run and
        // only the end position is checked for them.
        for (int i = 0; i < static_cast<int>(expected.size()); ++i) {
            char ch = 0;
            const bool literal = view.isLiteralAt(f, i, "", ch);
            EXPECT_EQ(literal, expected[std::size_t(i)] != '.') << "position " << i;
            if (literal) {
                EXPECT_EQ(ch, expected[std::size_t(i)]) << "position " << i;
            }
        }
        char ch = 0;
        // datalen is one past the last position; asking there must answer no rather than read
        // beyond the picture.
        EXPECT_FALSE(view.isLiteralAt(f, f.datalen, "", ch));
    }

    // Protected FMT positions show the control's own character.
    FieldRecord p = field("FMT(99pp)", false);
    char ch = 0;
    // The third argument is the control's current text. Position 2 is the first "p", so the
    // literal is the character found there in "12ab".
    ASSERT_TRUE(FormatField(p).isLiteralAt(p, 2, "12ab", ch));
    EXPECT_EQ(ch, 'a');
    // A time element with decimals has its point at a fixed place.
    FieldRecord t = field("DATE(H#.##)", true);
    EXPECT_EQ(t.datalen, 5);
    // H#.## is five characters long, two for the hour, the point and two decimals, which puts the
    // point at index 2.
    ASSERT_TRUE(datePictureLiteralAt(t.picture, 2, &ch));
    EXPECT_EQ(ch, '.');

    // A picture field reaching beyond its window is edited as plain text.
    FieldRecord wide = field("PIC(###/##)", true);
    // The picture takes six characters, so from column 78 it runs past the window's 80. The same
    // format at its compiled position is edited by picture in the table above.
    wide.column = 78;
    EXPECT_FALSE(FormatField(wide).editsByPicture());
}
