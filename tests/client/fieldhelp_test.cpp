// Field help texts: the entries of a request's help value checked and
// assigned to fields, an entry's text split into lines, and where the help
// window goes beside its field.
#include "zqs/client/fieldhelp.h"
#include "zqs/shared/errnums.h"

#include <gtest/gtest.h>

namespace zq::client {
namespace {

TEST(FieldHelp, EntriesAreCheckedAndGivenToFields)
{
    // Elements are the strings of the help value, which need not match the fields one to one.
    // Failing cases leave elementOf empty, as it is not compared for them.
    struct Case {
        const char* name;
        std::vector<std::string> elements;
        int fields;
        int error;
        std::vector<int> elementOf;  // per field: element of its entry, -1 none
    };
    // In "2/one/x3B>|two|" a level 2 entry, an x and a level 3 entry with | as its delimiter serve
    // three fields from element 0, hence 0, -1, 0. In "412/into window 12/" the level is 4 and the
    // digits after it are the window. "312" therefore reads as level 3, window 12, and fails
    // because no delimiter follows.
    const Case cases[] = {
        {"one per element", {"3R/Enter the number/", "1A<:Name:"}, 2, 0, {0, 1}},
        {"several in one element, X for none", {"2/one/x3B>|two|"}, 3, 0, {0, -1, 0}},
        {"a reference takes an earlier field's help", {"3/first/", "&1;"}, 2, 0, {0, 0}},
        {"an empty element still counts one field", {"", "3/second/"}, 2, 0, {-1, 1}},
        {"window number before the text", {"412/into window 12/"}, 1, 0, {0}},
        {"level 5", {"5/text/"}, 1, ERR_FIELD_HELP_LEVEL, {}},
        {"nothing after the level", {"3"}, 1, ERR_FIELD_HELP_TERMINATOR, {}},
        {"letter as delimiter", {"3RQtextQ"}, 1, ERR_FIELD_HELP_DELIMITER, {}},
        {"missing closing delimiter", {"3/open text"}, 1, ERR_FIELD_HELP_DELIMITER, {}},
        {"window number running to the end", {"312"}, 1, ERR_FIELD_HELP_DELIMITER, {}},
        {"reference to itself", {"&1;"}, 1, ERR_FIELD_HELP_REFERENCE, {}},
        {"reference without ;", {"3/a/", "&1"}, 2, ERR_FIELD_HELP_REFERENCE, {}},
    };
    for (const Case& c : cases) {
        std::vector<HelpRef> refs;
        EXPECT_EQ(validateFieldHelp(c.fields, c.elements, refs), c.error) << c.name;
        if (c.error)
            continue;
        // A fatal check, since the loop below indexes refs up to the number of fields.
        ASSERT_EQ(int(refs.size()), c.fields) << c.name;
        for (int i = 0; i < c.fields; ++i)
            EXPECT_EQ(refs[std::size_t(i)].element, c.elementOf[std::size_t(i)]) << c.name << " field " << i;
    }
}

TEST(FieldHelp, TextIsSplitIntoLines)
{
    HelpText t;
    // The first break is a backslash followed by n, the second a real newline, and both split the
    // text: "Customer", "number", "or name". The width is that of the longest line, 8 for
    // "Customer". What follows the closing delimiter is not part of the text.
    ASSERT_EQ(parseHelpText("2B</Customer\\nnumber\nor name/ trailing", t), 0);
    EXPECT_EQ(t.level, 2);
    EXPECT_EQ(t.position, 'B');
    EXPECT_EQ(t.alignment, '<');
    ASSERT_EQ(t.lines.size(), 3u);
    EXPECT_EQ(t.lines[1], "number");
    EXPECT_EQ(t.width, 8);
    ASSERT_EQ(parseHelpText("37/x/", t), 0);
    EXPECT_EQ(t.window, 7);
    // The limit counts the text between the delimiters: 1001 characters pass and 1002 do not.
    EXPECT_EQ(parseHelpText("3/" + std::string(1002, 'a') + "/", t), ERR_FIELD_HELP_TOO_LONG);
    EXPECT_EQ(parseHelpText("3/" + std::string(1001, 'a') + "/", t), 0);
}

TEST(FieldHelp, WindowGoesWhereItFitsInTheOrderRBLA)
{
    // Builds a parsed help text directly, so placement is tested without the parser. The width is
    // set by hand and must agree with the lines.
    auto text = [](char position, int lines, int width) {
        HelpText t;
        t.position = position;
        t.lines.assign(std::size_t(lines), std::string(std::size_t(width), 'x'));
        t.width = width;
        return t;
    };
    // A 24 x 80 area, bordered help.
    auto area = [](int row, int column, int width) {
        // Rows and columns hold the last index counted from 0, so 23 and 79 stand for 24 by 80.
        HelpArea a;
        a.rows = 23;
        a.columns = 79;
        a.row = a.lastRow = row;
        a.column = column;
        a.lastColumn = std::min(column + width - 1, 79);
        a.border = true;
        return a;
    };
    struct Case {
        const char* name;
        HelpText t;
        HelpArea a;
        int error, top, left;
    };
    // A field at column 10, 10 wide, ends at 19, and help to its right starts at 22. A field
    // ending at 79 leaves no room there, so the help goes below, moved left to 59: its 20 columns
    // end at 78 and the border takes 79. On the bottom row below fails as well, and it goes left,
    // to 70 - 20 - 2 = 48. Thirty lines fit on no side of 24 rows.
    const Case cases[] = {
        {"right of the field", text('R', 1, 20), area(5, 10, 10), 0, 4, 22},
        {"last column: R falls back to below", text('R', 1, 20), area(5, 70, 10), 0, 7, 59},
        {"bottom row, last column: left", text('R', 1, 20), area(23, 70, 10), 0, 22, 48},
        {"above when asked", text('A', 2, 10), area(10, 30, 5), 0, 6, 27},
        {"too big for the area", text('R', 30, 10), area(5, 10, 10), ERR_FIELD_HELP_TOO_LONG, 0, 0},
    };
    for (const Case& c : cases) {
        HelpPlace p;
        EXPECT_EQ(placeHelpWindow(c.t, c.a, p), c.error) << c.name;
        // No position is expected when placement fails.
        if (c.error)
            continue;
        EXPECT_EQ(p.top, c.top) << c.name;
        EXPECT_EQ(p.left, c.left) << c.name;
    }
}

} // namespace
} // namespace zq::client
