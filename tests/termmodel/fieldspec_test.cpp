/*
 * Checks the compiler that turns field specification texts such as "10,20,C 30" into FieldRecords,
 * along with its smaller entry points for attribute lists and position texts. A shared fixture
 * supplies the configuration, named attributes, windows and output containers. Its helpers pass
 * texts through compileFieldSpecs, and the tests then compare the records, the fields state and
 * the result. Most tests run a table of texts through one loop. The output containers are reused
 * within a test, so a record has to be examined before the next text is compiled.
 */
#include "zqs/termmodel/fieldspec.h"

#include "zqs/shared/errnums.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace zq;
using namespace zq::term;

namespace {

// Sets just the attribute and the foreground, so a test can write an expected or configured entry
// as one number.
AttributeEntry entry(std::uint32_t attribute, std::int32_t fg = 0)
{
    AttributeEntry e;
    e.attribute = attribute;
    e.foreground = fg;
    return e;
}

// A 24 x 80 request window 0 (default attribute 0x17) and an open window 5
// of 10 x 40; switches set per test.
class FieldSpecs : public ::testing::Test {
protected:
    void SetUp() override
    {
        // 'Y' selects the GUI side of named attributes and colours; tests that need the terminal
        // side change it to 'N'.
        config.displayMode = 'Y';
        // The slots are indexed by letter, and only these three are filled here. The values differ
        // enough to tell apart in results: H adds the bit 0x08, while R and N replace the whole
        // attribute.
        config.letterAttributes[0] = entry(0x08);  // H
        config.letterAttributes[5] = entry(0x70);  // R
        config.letterAttributes[6] = entry(0x07);  // N
        // The first entry is the one used in mode 'N', the second the one used in mode 'Y'. Giving
        // them different values lets a test see which was picked.
        names.defineAttribute("warn", entry(0x04), entry(0x100000 | 0x0C, 0xFF8800));
        names.defineColor("sky", 0x87CEEB);
        // The context holds pointers, so a switch changed in config after SetUp takes effect at
        // the next compile.
        context.config = &config;
        context.names = &names;
        context.window = {0, 24, 80, entry(0x17)};
        // Stands in for the lookup of open windows: 5 is found, any other number is reported as
        // not open and out stays untouched. Window 0 is not known here either, so "#0" has to be
        // answered from context.window.
        context.findWindow = [](void*, std::int32_t number, FieldWindow& out) {
            if (number != 5)
                return false;
            out = {5, 10, 40, entry(0x1E)};
            return true;
        };
    }

    // Clearing fields first makes its size count this call alone, but it also ends the life of
    // records handed out earlier. state and result are not reset here; tests that expect a smaller
    // fieldCount after a larger one rely on compileFieldSpecs to start the count again.
    int compile(const std::vector<std::string>& specs, std::size_t limit = 100)
    {
        fields.clear();
        return compileFieldSpecs(context, specs, limit, fields, state, result);
    }
    // Passes a list of one element. That element may still hold several specifications separated
    // by ";".
    int compile(const std::string& spec) { return compile(std::vector<std::string>{spec}); }

    // Compiles one specification that must succeed.
    const FieldRecord& one(const std::string& spec)
    {
        // EXPECT is used because the ASSERT macros return without a value and so do not compile in
        // a function that returns a reference.
        EXPECT_EQ(compile(spec), 0) << spec;
        EXPECT_EQ(fields.size(), 1u) << spec;
        // After a failed compile the list may be empty, and front() on an empty vector is
        // undefined. A default record lets the test go on and report its mismatches.
        if (fields.empty())
            fields.emplace_back();
        // The reference points into fields, so it must be read before the next call of compile or
        // one.
        return fields.front();
    }

    FieldsConfig config;
    NamedAttributes names;
    FieldCompileContext context;
    std::vector<FieldRecord> fields;
    FieldsState state;
    FieldCompileResult result;
};

} // namespace

TEST_F(FieldSpecs, PlainStringField)
{
    const FieldRecord& f = one("10,20,C 30");
    // Positions are written from 1 and stored from 0: row 10 becomes 9 and column 20 becomes 19.
    EXPECT_EQ(f.row, 9);
    EXPECT_EQ(f.column, 19);
    EXPECT_EQ(f.width, 30);
    EXPECT_EQ(f.datalen, 30);
    EXPECT_EQ(f.format, FORMAT_C);
    EXPECT_EQ(f.dataType, DATATYPE_STRING);
    EXPECT_EQ(f.attribute.attribute, 0x17u);  // the window's default
    // The flag tells an attribute written in the specification from one inherited from the window;
    // here there is no attribute item.
    EXPECT_EQ(f.fieldFlags & fieldflag::OWN_ATTRIBUTE, 0u);
    // -1 means that no start position was given. A given one is stored from 0, so 0 would be a
    // real position.
    EXPECT_EQ(f.startPosition, -1);
    EXPECT_EQ(f.window.number, 0);
    EXPECT_EQ(state.fieldCount, 1);
}

TEST_F(FieldSpecs, FormatsAndSizes)
{
    // Expected values per text. For pictures, decimals counts the digit positions after the point,
    // so "###.##-" gives 2. For FMT it counts the letter positions instead, so "999-99" gives 5
    // with a length of 6.
    struct Case {
        const char* spec;
        std::int32_t format, datalen;
        float width;
        std::int32_t decimals, dataType;
        std::uint32_t controlFlags, fieldFlags;
        const char* picture;
    };
    constexpr std::uint32_t FULL = controlflag::FULL_PRECISION;
    // A number before the format letter is the shown width and the one after it the data length:
    // "10/C 30" shows 10 of 30. Date lengths take the longest form of each part: "MONTH D, CY" is
    // 9 + 1 + 2 + 2 + 4 = 18. Date pictures are stored in upper case with CCYY shortened to CY. A
    // leading "#" makes G, PIC and FMT fields numeric.
    const Case cases[] = {
        {"1,1,C", 'C', 0, 0, 0, DATATYPE_STRING, 0, 0, ""},  // length from the variable
        {"1,1,10/C 30", 'C', 30, 10, 0, DATATYPE_STRING, 0, 0, ""},
        {"1,1,CR 5", 'C', 5, 5, 0, DATATYPE_STRING, controlflag::RIGHT, 0, ""},
        {"1,1,vc 5", 'V', 5, 5, 0, DATATYPE_STRING, controlflag::CENTRED, 0, ""},
        {"1,1,VU 5", 'V', 5, 5, 0, DATATYPE_STRING, 0, fieldflag::UPPER_CASE, ""},
        {"1,1,CL 5", 'C', 5, 5, 0, DATATYPE_STRING, 0, fieldflag::LOWER_CASE, ""},
        {"1,1,N 8.2", 'N', 8, 8, 2, DATATYPE_NUMERIC, 0, 0, ""},
        {"1,1,NZ 8.2", 'N', 8, 8, 2, DATATYPE_NUMERIC, controlflag::Z_TEXT, 0, ""},
        {"1,1,G 6", 'G', 6, 6, 0, DATATYPE_UNSPECIFIED, 0, 0, ""},
        {"1,1,#G 6", 'G', 6, 6, 0, DATATYPE_NUMERIC, 0, 0, ""},
        {"1,1,GF 6", 'G', 6, 6, 0, DATATYPE_UNSPECIFIED, FULL, 0, ""},
        {"1,1,L 6", 'L', 6, 6, 0, DATATYPE_NUMERIC, FULL, 0, ""},
        {"1,1,PIC(###.##-)", 'P', 7, 7, 2, DATATYPE_UNSPECIFIED, 0, 0, "###.##-"},
        {"1,1,#PIC(ZZ#.##)", 'P', 6, 6, 2, DATATYPE_NUMERIC, 0, 0, "ZZ#.##"},
        {"1,1,PIC(ZZ9.99)", 'P', 6, 6, 0, DATATYPE_UNSPECIFIED, 0, 0, "ZZ9.99"},  // 9 is no digit position
        {"1,1,PIC((###.##))", 'P', 8, 8, 2, DATATYPE_UNSPECIFIED, 0, 0, "(###.##)"},
        {"1,1,PIC(--.--)", 'P', 5, 5, 2, DATATYPE_UNSPECIFIED, 0, 0, "--.--"},
        {"1,1,PIC()", 'P', 0, 0, 0, DATATYPE_UNSPECIFIED, 0, 0, ""},
        {"1,1,FMT(999-99)", 'F', 6, 6, 5, DATATYPE_UNSPECIFIED, 0, 0, "999-99"},
        {"1,1,#FMT(#99-99)", 'F', 6, 6, 5, DATATYPE_NUMERIC, 0, 0, "#99-99"},
        {"1,1,DATE(m/d/y)", 'D', 8, 8, 0, DATATYPE_NUMERIC, FULL, 0, "M/D/Y"},
        {"1,1,DATE(month d, ccyy)", 'D', 18, 18, 0, DATATYPE_NUMERIC, FULL, 0, "MONTH D, CY"},
        {"1,1,date (D3 M3)", 'D', 7, 7, 0, DATATYPE_NUMERIC, FULL, 0, "D3 M3"},
        {"1,1,GRID 10/40", 'X', 1, 1, 0, DATATYPE_STRING, controlflag::GRID, 0, ""},
        {"1,1,LIST 5/20", 'X', 1, 1, 0, DATATYPE_STRING, controlflag::LIST, 0, ""},
        {"1,1,PICTURE 5/20", 'X', 0, 0, 0, DATATYPE_STRING, controlflag::PICTURE, 0, ""},
        {"1,1,P 5/20", 'X', 0, 0, 0, DATATYPE_STRING, controlflag::PICTURE, 0, ""},
        {"1,1,TEXT 5/40", 'X', 0, 1, 0, DATATYPE_STRING, controlflag::TEXT, fieldflag::ENTER_LF, ""},
        {"1,1,TEXT 5/40/200", 'X', 200, 1, 0, DATATYPE_STRING, controlflag::TEXT, fieldflag::ENTER_LF, ""},
        {"1,1,COMBO 10", 'X', 10, 10, 0, DATATYPE_STRING, controlflag::COMBO, 0, ""},
        {"1,1,CHECK 8", 'X', 8, 8, 0, DATATYPE_STRING, controlflag::CHECK, 0, ""},
        {"1,1,RADIO 8", 'X', 8, 8, 0, DATATYPE_STRING, controlflag::RADIO, 0, ""},
        {"1,1,COMP 2/30", 'X', 2, 2, 0, DATATYPE_STRING, controlflag::COMPONENT, 0, ""},
    };
    for (const Case& c : cases) {
        // Adds the text to a failure message; without it a mismatch in the loop would not show
        // which row failed.
        SCOPED_TRACE(c.spec);
        const FieldRecord& f = one(c.spec);
        EXPECT_EQ(f.format, c.format);
        EXPECT_EQ(f.datalen, c.datalen);
        EXPECT_EQ(f.width, c.width);
        EXPECT_EQ(f.decimals, c.decimals);
        EXPECT_EQ(f.dataType, c.dataType);
        EXPECT_EQ(f.controlFlags, c.controlFlags);
        EXPECT_EQ(f.fieldFlags, c.fieldFlags);
        EXPECT_EQ(f.picture, c.picture);
    }
    // The size of a grid goes into the control's height and width, in that order, while its width
    // and datalen stay at 1 as in the table above.
    EXPECT_EQ(one("1,1,GRID 10/40").controlHeight, 10);
    EXPECT_EQ(one("1,1,GRID 10/40").controlWidth, 40);
}

TEST_F(FieldSpecs, SlashSizingNeedsOption45)
{
    // With the option at its default the slash after the format letter is refused; the same text
    // compiles once the option is set.
    EXPECT_EQ(compile("1,1,C 10/30"), ERR_INVALID_FORMAT_SPEC);
    config.option45 = 1;
    const FieldRecord& f = one("1,1,C 10/30");
    // The first number is now the shown width and the second the data length, the same result as
    // "10/C 30" gives without the option.
    EXPECT_EQ(f.width, 10);
    EXPECT_EQ(f.datalen, 30);
    // Check boxes, radio buttons and combo boxes size their data the same way.
    EXPECT_EQ(one("1,1,COMBO 10/30").datalen, 30);
}

// Every error of the compiler, with the number of specifications compiled
// before it (the fields state's fieldCount).
TEST_F(FieldSpecs, Errors)
{
    // Each row is a single faulty specification with the error expected for it.
    struct Case {
        const char* spec;
        int error;
    };
    // The rows roughly follow the order in which a specification is read: window, row, column,
    // format, size, attributes, trailing items. The code depends on where reading stops. In "10
    // 20,C 5" the row itself is malformed, while in "10;20,C 5" the row is complete and the comma
    // after it is missing. "24,80,C 2" needs two cells where the window has one left.
    const Case cases[] = {
        {",", ERR_INVALID_FIELD_ROW},
        {"#1000,1,1,C 5", ERR_BAD_FIELD_WINDOW},
        {"#7,1,1,C 5", ERR_BAD_FIELD_WINDOW},   // window 7 is not open
        {"#5;1,1,C 5", ERR_COMMA_MISSING},
        {"10 20,C 5", ERR_INVALID_FIELD_ROW},
        {"10;20,C 5", ERR_COMMA_MISSING},
        {"0,1,C 5", ERR_INVALID_FIELD_ROW},
        {"252,1,C 5", ERR_INVALID_FIELD_ROW},
        {"25,1,C 5", ERR_INVALID_FIELD_ROW},    // below the window
        {"#5,11,1,C 5", ERR_INVALID_FIELD_ROW},
        {"1,0,C 5", ERR_INVALID_FIELD_COLUMN},
        {"1,252,C 5", ERR_INVALID_FIELD_COLUMN},
        {"1,82,C 5", ERR_INVALID_FIELD_COLUMN},
        {"24,80,C 2", ERR_INVALID_FIELD_COLUMN}, // does not fit into the window
        {"#5,10,40,C 2", ERR_INVALID_FIELD_COLUMN},
        {"1,1 C 5", ERR_INVALID_FIELD_COLUMN},
        {"1,1;C 5", ERR_COMMA_MISSING},
        {"1,1,C 5 X", ERR_MISSING_FIELD_LENGTH},
        {"1,1,", ERR_INVALID_FORMAT_SPEC},
        {"1,1,  ,H", ERR_INVALID_FORMAT_SPEC},
        {"1,1,10 C 5", ERR_INVALID_FORMAT_SPEC},
        {"1,1,#C 5", ERR_INVALID_FORMAT_SPEC},
        {"1,1,#N 5", ERR_INVALID_FORMAT_SPEC},
        {"1,1,#DATE(M/D/Y)", ERR_INVALID_FORMAT_SPEC},
        {"1,1,#GRID 5/5", ERR_INVALID_FORMAT_SPEC},
        {"1,1,Q 5", ERR_INVALID_FORMAT_SPEC},
        {"1,1,NR 5", ERR_INVALID_FORMAT_SPEC},
        {"1,1,CF 5", ERR_INVALID_FORMAT_SPEC},
        {"1,1,CZ 5", ERR_INVALID_FORMAT_SPEC},
        {"1,1,LU 5", ERR_INVALID_FORMAT_SPEC},
        {"1,1,DAT(M/D/Y)", ERR_INVALID_FORMAT_SPEC},
        {"1,1,FM(99)", ERR_INVALID_FORMAT_SPEC},
        {"1,1,PI(99)", ERR_INVALID_FORMAT_SPEC},
        {"1,1,PICK(99)", ERR_INVALID_PIC},
        {"1,1,C 5.10", ERR_MISSING_FIELD_LENGTH},
        {"1,1,C 5/0", ERR_MISSING_FIELD_LENGTH},
        {"1,1,C x", ERR_MISSING_FIELD_LENGTH},
        {"1,1,C 99999", ERR_MISSING_FIELD_LENGTH},
        {"1,1,C 6666666666", ERR_MISSING_FIELD_LENGTH},     // past any integer
        {"1,1,TEXT 5/40/99999999999", ERR_MISSING_FIELD_LENGTH},
        {"1,1,GRID 10", ERR_MISSING_FIELD_LENGTH},
        {"1,1,LIST", ERR_MISSING_FIELD_LENGTH},
        {"1,1,TEXT 5/40/0", ERR_MISSING_FIELD_LENGTH},
        {"1,1,PIC 99", ERR_INVALID_PIC},
        {"1,1,PIC(99", ERR_INVALID_PIC},
        {"1,1,PIC((99)", ERR_INVALID_PIC},
        {"1,1,PIC(99))", ERR_INVALID_PIC},
        {"1,1,FMT 99", ERR_INVALID_FMT},
        {"1,1,FMT(99", ERR_INVALID_FMT},
        {"1,1,FMT()", ERR_INVALID_FMT},
        {"1,1,FMT(R-99)", ERR_INVALID_FMT},      // a literal after R
        {"1,1,FMT(99#)", ERR_INVALID_FMT},       // ends in a group start
        {"1,1,FMT(--/)", ERR_INVALID_FMT},       // no letter positions
        {"1,1,FMT(PP-p)", ERR_INVALID_FMT},      // only protected positions
        {"1,1,DATE M/D/Y", ERR_INVALID_FMT},
        {"1,1,DATE(M/D/Y", ERR_INVALID_FMT},
        {"1,1,DATE()", ERR_INVALID_FMT},
        {"1,1,DATE(HHH)", ERR_BAD_DATE_FORMAT},
        {"1,1,C 5,SELECT", ERR_SELECT_NEEDS_CARET},
        {"1,1,C 5,/#12345", ERR_BAD_COLOR},
        {"1,1,C 5,/[nosuch]", ERR_BAD_COLOR},
        {"1,1,C 5,[name-too-long]", ERR_BAD_ATTRIBUTE_NAME},
        {"1,1,C 5,/RQ", ERR_UNRECOGNIZED_FIELD_DATA},
        {"1,1,C 5,^BOGUS", ERR_BAD_ATTRIBUTE_KEYWORD},
        {"1,1,C 5,6", ERR_CURSOR_BEYOND_FIELD},
        {"1,1,C 5,H,F1,NOWAIT,NOWAIT,X", ERR_UNRECOGNIZED_FIELD_DATA},
        {"1,1,C 5,H,F1,NOWAIT,F2", ERR_UNRECOGNIZED_FIELD_DATA},
        {"1,1,C 5,H,F1,BOGUS", ERR_UNRECOGNIZED_FIELD_DATA},
        {"1,1,C 5,H,F1,,,", ERR_UNRECOGNIZED_FIELD_DATA},  // a further item
        {"1,1,C 5,H,NOWAITX", ERR_COMMA_MISSING},
        {"1,1,C 5,H,F513", ERR_BAD_FKEY},
        {"1,1,C 5,H,XZZ", ERR_BAD_FKEY},
        {"1,1,C 5,H,B", ERR_BAD_FKEY},
        {"1,1,C 5,H,F5X", ERR_COMMA_MISSING},
        {"1,1,SEARCH 10,,", ERR_INVALID_FIELD_ROW},
        {"1,1,SEARCH 10", ERR_INVALID_FIELD_ROW},
        {"1,1,SEARCH 10,,#1000,5,5", ERR_BAD_FIELD_WINDOW},
        {"1,1,FILTER 10,,5,5", ERR_INVALID_FILTER},
        {"1,1,FILTER 10,,5,5,x", ERR_INVALID_FILTER},
        {"1,1,FILTER 10,,5,5,,", ERR_INVALID_FILTER},  // no column
        {"1,1,FILTER 10,,5,5,2", ERR_INVALID_FILTER},
        {"1,1,FILTER 10,,5,5,2,BOGUS", ERR_INVALID_FILTER},
        {"1,1,LIST 5/20,=,ATTR", ERR_UNRECOGNIZED_FIELD_DATA},
        {"1,1,COMP 2/30,PROPERTY_NAMES,x", ERR_UNRECOGNIZED_FIELD_DATA},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.spec);
        EXPECT_EQ(compile(c.spec), c.error);
        // The fault is in the first specification, so nothing may be counted as compiled before
        // it.
        EXPECT_EQ(state.fieldCount, 0);
    }
}

TEST_F(FieldSpecs, FmtFormatsFitTheirWorkText)
{
    const std::string longest(MAX_FMT_FORMAT, '9');
    // Each 9 is a letter position, so the longest format is expected to count 100 of them. One
    // more character must be refused rather than cut off.
    EXPECT_EQ(one("1,1,FMT(" + longest + ")").decimals, 100);
    EXPECT_EQ(compile("1,1,FMT(" + longest + "9)"), ERR_INVALID_FMT);
}

TEST_F(FieldSpecs, FieldCountNamesTheFailingSpecification)
{
    // The first element gives two fields and the second element one more before "4,1,Q" fails on
    // its format letter.
    EXPECT_EQ(compile(std::vector<std::string>{"1,1,C 5;2,1,C 5", "3,1,C 5;4,1,Q"}), ERR_INVALID_FORMAT_SPEC);
    // The count runs across elements, so 3 is also the index, from 0, of the failing
    // specification. The three records before it stay in the list.
    EXPECT_EQ(state.fieldCount, 3);
    EXPECT_EQ(fields.size(), 3u);
}

TEST_F(FieldSpecs, ListsEndAtBlanksAndLimit)
{
    // Two specifications in one element give two fields.
    ASSERT_EQ(compile("1,1,C 5;2,1,N 3"), 0);
    // ASSERT stops the test here, because reading fields[1] from a shorter list would be
    // undefined.
    ASSERT_EQ(fields.size(), 2u);
    EXPECT_EQ(fields[1].format, FORMAT_N);
    // An element of blanks ends the whole list without error.
    ASSERT_EQ(compile(std::vector<std::string>{"1,1,C 5", "   ", "3,1,C 5"}), 0);
    // "3,1,C 5" after the blank element is not compiled.
    EXPECT_EQ(fields.size(), 1u);
    EXPECT_EQ(state.fieldCount, 1);
    // Blanks after a ";" inside an element end the whole list too, not just that element.
    ASSERT_EQ(compile(std::vector<std::string>{"1,1,C 5;  ", "3,1,C 5"}), 0);
    EXPECT_EQ(fields.size(), 1u);
    // The field limit stops compiling before a later fault is seen.
    ASSERT_EQ(compile(std::vector<std::string>{"1,1,C 5", "2,1,C 5", "bad"}, 2), 0);
    // "bad" would be an error if it were read; with a limit of 2 the call succeeds before reaching
    // it.
    EXPECT_EQ(fields.size(), 2u);
}

TEST_F(FieldSpecs, AttributesOfTheField)
{
    // One item may carry a start position and letters together. The 5 is stored as 4, and H is
    // combined with the window's default: 0x17 | 0x08 = 0x1F. U changes nothing in the expected
    // value.
    const FieldRecord& f = one("5,10,C 10,5UH");
    EXPECT_EQ(f.startPosition, 4);
    EXPECT_NE(f.fieldFlags & fieldflag::OWN_ATTRIBUTE, 0u);
    EXPECT_EQ(f.attribute.attribute, 0x08u | 0x17u);

    // Radio buttons take any start position.
    EXPECT_EQ(one("1,1,RADIO 3,9").startPosition, 8);
    // A field whose length comes from its variable is checked when bound.
    EXPECT_EQ(one("1,1,C,9").startPosition, 8);

    // C and ^CURSOR make the field the starting one; the last one wins.
    ASSERT_EQ(compile("1,1,C 5,C;2,1,C 5;3,1,C 5,^cursor T"), 0);
    // Both the first and the third field ask for the cursor. The index counts from 0, so the third
    // field is 2.
    EXPECT_EQ(result.cursorField, 2);
    EXPECT_TRUE(result.tabStops);

    // A window's own default attribute.
    EXPECT_EQ(one("#5,1,1,C 5").attribute.attribute, 0x1Eu);
    EXPECT_EQ(one("#5,1,1,C 5").window.columns, 40);
    // "#0" names the request window explicitly, although the fixture's lookup does not know that
    // number.
    EXPECT_EQ(one("#0,1,1,C 5").window.columns, 80);

    // A named attribute by GUI mode; an unknown one gives the default.
    const FieldRecord& named = one("1,1,C 5,[WARN]");
    EXPECT_EQ(named.attribute.attribute, 0x10000Cu);
    EXPECT_EQ(named.attribute.foreground, 0xFF8800);
    // The unknown name falls back to the plain default and H is dropped with it; otherwise the
    // result would be 0x1F. An unknown name in a colour part is an error instead, as "/[nosuch]"
    // in the error table shows.
    EXPECT_EQ(one("1,1,C 5,H[nosuch]").attribute.attribute, 0x17u);
    // The same name now gives the first of its two entries.
    config.displayMode = 'N';
    EXPECT_EQ(one("1,1,C 5,[warn]").attribute.attribute, 0x04u);
}

TEST_F(FieldSpecs, ColoursByGuiMode)
{
    // The part before ":" is the foreground and the part after it the background. Either may be a
    // hexadecimal value or a defined colour name.
    const FieldRecord& f = one("1,1,C 5,/#112233:[sky]");
    EXPECT_EQ(f.attribute.attribute, 0x300000u);
    EXPECT_EQ(f.attribute.foreground, 0x112233);
    EXPECT_EQ(f.attribute.background, 0x87CEEB);
    // A colour part clears intensity too on the terminal.
    EXPECT_EQ(one("1,1,C 5,H/R").attribute.attribute, 0x04u);

    config.displayMode = 'N';
    // The colour part is skipped (up to ";") and the default applies ...
    EXPECT_EQ(one("1,1,C 5,/RGB:W").attribute.attribute, 0x17u);
    // ... and blue on white loses its foreground.
    context.window.defaultAttribute = entry(0x71);
    // 0x71 is foreground 1 on background 7; the expected 0x70 keeps the background and sets the
    // foreground to 0.
    EXPECT_EQ(one("1,1,C 5").attribute.attribute, 0x70u);
}

TEST_F(FieldSpecs, HotKeysAndTrailingItems)
{
    // Expected hot key and flags for the items that follow the attribute item.
    struct Case {
        const char* spec;
        std::int32_t hotKey;
        std::uint32_t controlFlags, fieldFlags;
    };
    // A function key is stored as its number times 256, so F5 and a plain 5 both give 0x500 and
    // F12 gives 0xC00. F0 is stored as 10000 << 8, apart from the numbered keys. X takes the
    // hexadecimal digits as they stand, and -1 is kept. B and T before the key set a control flag.
    // NOWAIT may take the hot key's place or follow it, also after an empty item.
    const Case cases[] = {
        {"1,1,C 5,,F5", 0x500, 0, 0},
        {"1,1,C 5,,5", 0x500, 0, 0},
        {"1,1,C 5,,f0", 10000 << 8, 0, 0},
        {"1,1,C 5,,X1B", 0x1B, 0, 0},
        {"1,1,C 5,,x1234", 0x1234, 0, 0},
        {"1,1,C 5,,-1", -1, 0, 0},
        {"1,1,C 5,,BF12", 0xC00, controlflag::HOT_BUTTON, 0},
        {"1,1,C 5,,T7", 0x700, controlflag::HOT_TEXT, 0},
        {"1,1,C 5,, N ", 0, 0, 0},
        {"1,1,C 5,,nowait", 0, 0, fieldflag::NOWAIT},
        {"1,1,C 5,,F2,NOWAIT", 0x200, 0, fieldflag::NOWAIT},
        {"1,1,C 5,,F2,,NOWAIT", 0x200, 0, fieldflag::NOWAIT},
        {"1,1,C 5,,,,", 0, 0, 0},
        {"1,1,C 5 , H , F3 ;", 0x300, 0, fieldflag::OWN_ATTRIBUTE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.spec);
        const FieldRecord& f = one(c.spec);
        EXPECT_EQ(f.hotKey, c.hotKey);
        EXPECT_EQ(f.controlFlags, c.controlFlags);
        EXPECT_EQ(f.fieldFlags, c.fieldFlags);
    }
}

TEST_F(FieldSpecs, ReducedCheckingSkipsWhatItCanNotRead)
{
    // With this option, items after the format part that can't be read are passed over instead of
    // failing the compile.
    config.option38 = 1;
    // "/R" is applied and the Q after it ignored; with full checking this text is an error.
    EXPECT_EQ(one("1,1,C 5,/RQ").attribute.attribute, 0x04u);
    // The key number is out of range, so the field gets no hot key instead of ERR_BAD_FKEY.
    EXPECT_EQ(one("1,1,C 5,,F999").hotKey, 0);
    // The key read before the unreadable rest is kept.
    EXPECT_EQ(one("1,1,C 5,,F2 junk,more,NOWAIT,and more").hotKey, 0x200);
    // A syntax fault of the format part still fails.
    EXPECT_EQ(compile("1,1,C x"), ERR_MISSING_FIELD_LENGTH);
}

TEST_F(FieldSpecs, ProtectedFieldsLoseDropDownAndHotKey)
{
    // The three fields are protected by letter, protected by keyword and not protected. The first
    // and the third both ask for Q and F4, so the difference between them comes from P alone.
    ASSERT_EQ(compile("1,1,C 5,PQ,F4;2,1,C 5,^PROTECT;3,1,C 5,Q,F4"), 0);
    ASSERT_EQ(fields.size(), 3u);
    EXPECT_EQ(fields[0].hotKey, 0);
    EXPECT_EQ(fields[0].controlFlags & controlflag::DROP_DOWN, 0u);
    // Compared with the full mask, because a test for non-zero would pass with just one of the two
    // bits set.
    EXPECT_EQ(fields[0].attribute.attribute & 0x40002u, 0x40002u);
    // The unprotected field keeps both its key and its drop-down flag, which shows that the first
    // field lost them through protection.
    EXPECT_EQ(fields[2].hotKey, 0x400);
    EXPECT_NE(fields[2].controlFlags & controlflag::DROP_DOWN, 0u);
    // Counts the first two fields, so the letter and the keyword are both counted.
    EXPECT_EQ(result.protectedCount, 2);
}

TEST_F(FieldSpecs, GridOperationsAndSelections)
{
    // selection is either one of the SELECTION_ kinds or, for the name lists of a component, a
    // plain number.
    struct Case {
        const char* spec;
        std::int32_t operation, selection;
        std::uint32_t fieldFlags;
        std::uint32_t attribute;
        std::int32_t hotKey;
    };
    // Set in the rows where an attribute item was really read; those rows also expect 0x17 | 0x08
    // = 0x1F.
    const std::uint32_t own = fieldflag::OWN_ATTRIBUTE;
    // The meaning of a word depends on its place: in "CELL_RANGE,RANGE" the second word is a
    // selection, while RANGE in the first place is an operation. The signs carry letters, so "+C"
    // appends by column and "-lx" inserts and leaves. CELL and ROW join with a following ATTR into
    // one operation. An item that is no selection, such as F3, is read as the hot key.
    // METHOD_NAMES without a selection takes all, and both name lists set NOWAIT.
    const Case cases[] = {
        // "=" reads no attribute item: H is then a selection or hot key item.
        {"1,1,GRID 5/40,=,SEL", GRIDOP_REPLACE, SELECTION_SEL, 0, 0x17, 0},
        {"1,1,GRID 5/40,+C,CHG", GRIDOP_REPLACE, SELECTION_CHG, fieldflag::APPEND | fieldflag::COLUMN_WISE, 0x17, 0},
        {"1,1,GRID 5/40,-lx", GRIDOP_REPLACE, 0, fieldflag::INSERT | fieldflag::LEAVE, 0x17, 0},
        // HEADERS reads the next item as attributes.
        {"1,1,GRID 5/40,HEADERS,H,ALLR", GRIDOP_HEADERS, SELECTION_ALL, own, 0x1F, 0},
        {"1,1,LIST 5/40,H,SELONE", 0, SELECTION_SELONE, own, 0x1F, 0},
        {"1,1,LIST 5/40,,ALLC,F3", 0, SELECTION_ALLC, 0, 0x17, 0x300},
        {"1,1,LIST 5/40,,F3", 0, 0, 0, 0x17, 0x300},
        {"1,1,LIST 5/40,RANGE,SELECT,DISPLAYED_ORDER", GRIDOP_RANGE, SELECTION_SELECT, fieldflag::DISPLAYED_ORDER,
         0x17, 0},
        {"1,1,LIST 5/40,CELL_RANGE,RANGE", GRIDOP_CELL_RANGE, SELECTION_RANGE, 0, 0x17, 0},
        {"1,1,LIST 5/40,ROWCNT,CUR", GRIDOP_ROWCNT, SELECTION_CUR, 0, 0x17, 0},
        {"1,1,LIST 5/40,ROWSUB,NEXT", GRIDOP_ROWSUB, SELECTION_NEXT, 0, 0x17, 0},
        {"1,1,GRID 5/40,CELL,ATTR", GRIDOP_CELL_ATTR, 0, 0, 0x17, 0},
        {"1,1,GRID 5/40,ROW,attr", GRIDOP_ROW_ATTR, 0, 0, 0x17, 0},
        {"1,1,GRID 5/40,SORT_ORDER", GRIDOP_SORT_ORDER, 0, 0, 0x17, 0},
        {"1,1,GRID 5/40,SORT,ALL", GRIDOP_SORT, SELECTION_ALL, 0, 0x17, 0},
        {"1,1,GRID 5/40,INDEPENDENT", GRIDOP_INDEPENDENT, 0, 0, 0x17, 0},
        {"1,1,COMBO 10,=", GRIDOP_REPLACE, 0, 0, 0x17, 0},
        {"1,1,COMP 2/30,EVENT_NAMES,3", GRIDOP_EVENT_NAMES, 3, fieldflag::NOWAIT, 0x17, 0},
        {"1,1,COMP 2/30,METHOD_NAMES", GRIDOP_METHOD_NAMES, SELECTION_ALL, fieldflag::NOWAIT, 0x17, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.spec);
        const FieldRecord& f = one(c.spec);
        EXPECT_EQ(f.gridOperation, c.operation);
        EXPECT_EQ(f.selectionKind, c.selection);
        EXPECT_EQ(f.fieldFlags, c.fieldFlags);
        EXPECT_EQ(f.attribute.attribute, c.attribute);
        EXPECT_EQ(f.hotKey, c.hotKey);
    }
}

TEST_F(FieldSpecs, SearchAndFilterBoxes)
{
    const FieldRecord& s = one("1,1,SEARCH 10,H,5,2");
    // Without "#" the linked position names no window, which is stored as -1 and not as the
    // field's own window number.
    EXPECT_EQ(s.linkedWindow, -1);
    // The linked position is shifted like a field's own position: "5,2" becomes row 4 and column
    // 1.
    EXPECT_EQ(s.linkedRow, 4);
    EXPECT_EQ(s.linkedColumn, 1);
    // The hot key comes after the linked position, so the parser has to read window, row and
    // column before it.
    EXPECT_EQ(one("1,1,SEARCH 10,,#5,3,4,F6").hotKey, 0x600);
    EXPECT_EQ(one("1,1,SEARCH 10,,#5,3,4").linkedWindow, 5);

    // column is the filter column as written, or -1 for FULLROW.
    struct Case {
        const char* spec;
        std::int32_t column, operation, selection;
    };
    // Unlike positions, the column is not shifted: 3 stays 3. CASE changes the selection kind and
    // not the operation, so it can stand alone, which leaves the operation at 0, or follow WORD.
    const Case cases[] = {
        {"1,1,FILTER 10,,5,5,FULLROW,", -1, 0, SELECTION_FILTER},
        {"1,1,FILTER 10,,5,5,3,LEADING", 3, GRIDOP_LEADING, SELECTION_FILTER},
        {"1,1,FILTER 10,,5,5,3,WORD,CASE", 3, GRIDOP_WORD, SELECTION_FILTER_CASE},
        {"1,1,FILTER 10,,5,5,3,ALL", 3, GRIDOP_ALL, SELECTION_FILTER},
        {"1,1,FILTER 10,,5,5,3,case", 3, 0, SELECTION_FILTER_CASE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.spec);
        const FieldRecord& f = one(c.spec);
        EXPECT_EQ(f.filterColumn, c.column);
        EXPECT_EQ(f.gridOperation, c.operation);
        EXPECT_EQ(f.selectionKind, c.selection);
    }
}

TEST_F(FieldSpecs, ButtonRowMode)
{
    context.buttonRowMode = true;
    // Rows are now limited by this number instead of the window's 24.
    context.buttonRows = 2;
    // The column is not limited and nothing has to fit the window.
    EXPECT_EQ(one("2,200,C 10").column, 199);
    // Row 3 would be valid in the window, but there are just two button rows.
    EXPECT_EQ(compile("3,1,C 10"), ERR_INVALID_FIELD_ROW);
}

TEST_F(FieldSpecs, FractionalPositions)
{
    // The shift by one keeps the fraction: 10.5 becomes 9.5 and 20.25 becomes 19.25.
    const FieldRecord& f = one("10.5,20.25,C 5");
    EXPECT_FLOAT_EQ(f.row, 9.5f);
    EXPECT_FLOAT_EQ(f.column, 19.25f);
    // The number ends before its second point, so ".1" stands where the comma is expected.
    EXPECT_EQ(compile("10.5.1,20,C 5"), ERR_COMMA_MISSING);
}

TEST_F(FieldSpecs, SingleSpecificationOfAControl)
{
    FieldRecord f;
    // The text has no position part, so the caller sets the window beforehand; it supplies the
    // default attribute.
    f.window = context.window;
    ASSERT_EQ(compileFieldSpec(context, f, "N 6.2,R"), 0);
    EXPECT_EQ(f.format, FORMAT_N);
    EXPECT_EQ(f.decimals, 2);
    EXPECT_EQ(f.attribute.attribute, 0x70u);
    // A fresh record for each call keeps values of the previous text from hiding a member that was
    // not set.
    FieldRecord g;
    g.window = context.window;
    ASSERT_EQ(compileFieldSpec(context, g, "C 4"), 0);
    // With no attribute item the default of the window set above applies.
    EXPECT_EQ(g.attribute.attribute, 0x17u);
    FieldRecord h;
    h.window = context.window;
    // The start position is checked against the length here as well: 5 lies beyond a field of 4.
    EXPECT_EQ(compileFieldSpec(context, h, "C 4,5"), ERR_CURSOR_BEYOND_FIELD);
}

TEST_F(FieldSpecs, AttributeListsAndTexts)
{
    std::vector<AttributeEntry> entries;
    // "H;R" gives two entries, the empty element one and "/B" one, four in all.
    ASSERT_EQ(parseAttributeSpecs(context, {"H;R", "", "/B"}, 10, entries), 0);
    ASSERT_EQ(entries.size(), 4u);
    // The base is N's 0x07 and not the window's 0x17, so H gives 0x07 | 0x08 = 0x0F.
    EXPECT_EQ(entries[0].attribute, 0x0Fu);  // SCREEN N is the default
    EXPECT_EQ(entries[1].attribute, 0x70u);
    EXPECT_EQ(entries[2].attribute, 0x07u);  // a blank element is an entry too
    EXPECT_EQ(entries[3].attribute, 0x01u);
    // Emptied between the calls so that the next size check counts the entries of one call.
    entries.clear();
    EXPECT_EQ(parseAttributeSpecs(context, {"H", "^NOPE", "R"}, 10, entries), ERR_BAD_ATTRIBUTE_KEYWORD);
    // The entry read before the fault stays in the list, and R after it is not reached.
    EXPECT_EQ(entries.size(), 1u);
    entries.clear();
    ASSERT_EQ(parseAttributeSpecs(context, {"H;R;U"}, 2, entries), 0);
    // The limit counts entries and not elements, and reaching it is no error.
    EXPECT_EQ(entries.size(), 2u);

    ParsedAttributes parsed;
    // Position, letter and keyword are read from one text without separators. R replaces the
    // default passed in, so 0x17 leaves no trace in the result.
    ASSERT_EQ(parseAttributeString(context, entry(0x17), "3R^CHGEXIT", parsed), 0);
    EXPECT_EQ(parsed.startPosition, 2);
    EXPECT_EQ(parsed.entry.attribute, 0x70u);
    EXPECT_EQ(parsed.fieldFlags, fieldflag::OWN_ATTRIBUTE | fieldflag::CHGEXIT);
}

TEST_F(FieldSpecs, PositionTexts)
{
    std::int32_t window = 0;
    float row = 0, column = 0;
    ASSERT_EQ(parseFieldPositionText("#12,3,4", window, row, column), 0);
    // The number is taken as written. The function receives no context, so it can't tell whether
    // window 12 is open.
    EXPECT_EQ(window, 12);
    EXPECT_EQ(row, 2);
    EXPECT_EQ(column, 3);
    ASSERT_EQ(parseFieldPositionText("3,4", window, row, column), 0);
    // Without "#" the window is set to -1, which also overwrites the 12 left by the call before.
    EXPECT_EQ(window, -1);
    EXPECT_EQ(parseFieldPositionText("", window, row, column), ERR_INVALID_FIELD_ROW);
    EXPECT_EQ(parseFieldPositionText("3", window, row, column), ERR_COMMA_MISSING);
    // The column has a limit of its own here, with no window size to compare it with.
    EXPECT_EQ(parseFieldPositionText("3,300", window, row, column), ERR_INVALID_FIELD_COLUMN);
}
