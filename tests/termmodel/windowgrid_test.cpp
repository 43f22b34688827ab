// Overlapping windows as cells, the GUI print-screen text, tool-tip escapes
// and the file dialog's plan: pure rules without a display.
#include "zqs/termmodel/filedialogplan.h"
#include "zqs/termmodel/windowgrid.h"

#include "zqs/termmodel/fieldrecord.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zq::term {
namespace {

// Writes one digit for each cell from left() to right(), both included, so it is readable only for
// window numbers 0 to 9. A cell that no window covers gives 0.
std::string rowOf(const WindowGrid& g, int row)
{
    std::string out;
    for (int c = g.left(); c <= g.right(); ++c)
        out += char('0' + g.at(row, c));
    return out;
}

TEST(WindowGrid, LaterWindowsCoverEarlierOnesAndTheExcludedAndInnerPartsAreLeftOut)
{
    // The fields are number, row, column, width and height. Window 3 covers columns 4 to 8 of row
    // 2, which the grid cuts at its last column, 7: "11223333". Window 227 spans the whole grid
    // but leaves no mark on it, even where nothing else lies.
    const std::vector<WindowCells> windows = {
        {1, 0, 0, 6, 3}, {2, 1, 2, 3, 3}, {227, 0, 0, 10, 10}, {3, 2, 4, 5, 1},
    };
    const WindowGrid g = buildWindowGrid(windows, -1, 0, 0, 3, 7);
    EXPECT_EQ(rowOf(g, 0), "11111100");
    EXPECT_EQ(rowOf(g, 1), "11222100");
    EXPECT_EQ(rowOf(g, 2), "11223333");
    EXPECT_EQ(rowOf(g, 3), "00222000");
    // With window 2 left out, its cells on row 1 go back to window 1 beneath it.
    const WindowGrid without2 = buildWindowGrid(windows, 2, 0, 0, 3, 7);
    EXPECT_EQ(rowOf(without2, 1), "11111100");
    // Row 2.5 lies within window 3, which spans rows 2 to 3. Window 1 covers the place too, but
    // the later window wins. Cell (9, 9) is inside window 227 alone, and the answer is still -1.
    EXPECT_EQ(windowAtCell(windows, 2.5f, 5), 3);
    EXPECT_EQ(windowAtCell(windows, 9, 9), -1);
}

TEST(WindowGrid, RunsOfAControlUnderEachWindowAndTheSpanAClosingWindowUncovers)
{
    const std::vector<WindowCells> windows = {{1, 0, 0, 20, 5}, {2, 1, 5, 4, 2}};
    const WindowGrid g = buildWindowGrid(windows, -1, 0, 0, 4, 19);
    // A label of window 1 on row 1 from column 2, 10 cells wide.
    const WindowCells label{1, 1, 2, 10, 1};
    // The label covers columns 2 to 11 and window 2 covers 5 to 8, so the label splits into 2-4,
    // 5-8 and 9-11. The data offset is the run's column less the label's: 5 - 2 = 3 and 9 - 2 = 7.
    const std::vector<CellRun> runs = runsUnderWindows(g, label, -1, 227);
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[0].column, 2);
    EXPECT_EQ(runs[0].length, 3);
    EXPECT_EQ(runs[0].window, 1);
    EXPECT_EQ(runs[1].column, 5);
    EXPECT_EQ(runs[1].length, 4);
    EXPECT_EQ(runs[1].window, 2);
    EXPECT_EQ(runs[1].dataOffset, 3);
    EXPECT_EQ(runs[2].column, 9);
    EXPECT_EQ(runs[2].dataOffset, 7);
    EXPECT_EQ(runsUnderWindows(g, label, 2, -1).size(), 1u);

    // The grid of a closing window 2 (itself left out) inside its rectangle.
    const WindowGrid under = buildWindowGrid(windows, 2, 1, 5, 2, 8);
    // The grid holds only columns 5 to 8 of rows 1 and 2. The label's columns 2 to 11 meet it in
    // four cells from column 5.
    const CellRun span = coveredSpan(under, label);
    EXPECT_EQ(span.row, 1);
    EXPECT_EQ(span.column, 5);
    EXPECT_EQ(span.length, 4);
    const WindowCells elsewhere{1, 4, 0, 3, 1};
    // A control on row 4 lies outside the grid, and a length of 0 is how "nothing to redraw" is
    // told.
    EXPECT_EQ(coveredSpan(under, elsewhere).length, 0);
}

TEST(WindowsDump, HeaderRowsCaptionsAndTheRowsOfEachWindow)
{
    const std::vector<DumpWindow> windows = {{0, false, ""}, {4, true, "Orders"}, {5, true, ""}};
    const std::vector<DumpControl> controls = {
        {0, 3, 2, CONTROL_LABEL, "Total"},
        {0, 1, 0, CONTROL_LABEL, "Name"},
        {0, 1, 4, CONTROL_LABEL, "Long"},  // starts where "Name" ends
        {0, 2, 0, CONTROL_LINE_DRAW, "\xC4\xC4"},
    };
    // Window 0 is dumped from its first used row, 1, to its last, 3, whatever order the controls
    // are listed in. Row 2 holds only a line drawing and comes out blank. Windows 4 and 5 have no
    // controls and give just their header.
    const WindowsDump dump = dumpWindowsText(10, 5, windows, controls);
    ASSERT_EQ(dump.columns, 10);
    // The text has no line breaks: row r starts at r * 10, padded with blanks to the full width.
    std::vector<std::string> rows;
    for (int r = 0; r < dump.rows; ++r)
        rows.push_back(dump.text.substr(std::size_t(r * 10), 10));
    // Captions longer than the row are cut to it.
    EXPECT_EQ(rows, (std::vector<std::string>{"WINDOW #0:", "NameLong  ", "          ", "  Total   ",
                                              "WINDOW #4:", "WINDOW #5:"}));
    // Without controls window 0 gets no header, so only the two windows flagged true are left. At
    // 30 columns the caption fits.
    const WindowsDump wide = dumpWindowsText(30, 5, windows, {});
    EXPECT_EQ(wide.rows, 2);
    EXPECT_EQ(wide.text.substr(0, 30), "WINDOW #4: CAPTION = Orders   ");
}

TEST(WindowsDump, ControlsThatWouldOverlapFollowOneAnother)
{
    // "xy" asks for column 3, but "ABCDEF" runs to column 5, so it is moved to column 6 and no
    // text is overwritten. The window list is empty, yet the controls of window 0 are dumped.
    const std::vector<DumpControl> controls = {{0, 0, 0, CONTROL_LABEL, "ABCDEF"}, {0, 0, 3, CONTROL_LABEL, "xy"}};
    const WindowsDump dump = dumpWindowsText(10, 2, {}, controls);
    ASSERT_EQ(dump.rows, 2);
    EXPECT_EQ(dump.text.substr(10, 10), "ABCDEFxy  ");
}

TEST(ToolTips, AmpersandsAreEscaped)
{
    // It is not three for each ampersand: a single one becomes three, but a pair becomes five, so
    // a run of n turns into 2n + 1 in these cases.
    const std::pair<const char*, const char*> cases[] = {
        {"A&B", "A&&&B"}, {"A&&B", "A&&&&&B"}, {"&x", "&&&x"}, {"plain", "plain"}, {"", ""},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(escapeToolTipText(in), out) << in;
    EXPECT_EQ(escapeToolTipText(nullptr), "");
}

// Answers for the file system, so the plan can be tested with paths of either style and without a
// disk: 1 is a directory, 0 a file, -1 nothing there. The match is exact, so a path that still
// carries its wildcard is unknown.
int fakePathKind(const std::string& path)
{
    if (path == "/data" || path == "C:\\DATA")
        return 1;
    if (path == "/data/a.txt" || path == "C:\\DATA\\A.TXT")
        return 0;
    return -1;
}

TEST(FileDialogPlan, KindPathAndWildcard)
{
    struct Case {
        const char* kind;
        const char* path;
        bool open, prompt;
        const char* directory;
        const char* file;
        const char* wildcard;
    };
    // The kind is matched without regard to case and may have text after the colon. Only SAVE:
    // asks before overwriting; PRINT: does not, though its message is "Save" too. A last part with
    // a star becomes the wildcard, which is otherwise "*". When the path is not found, directory
    // and file stay empty.
    const Case cases[] = {
        {"OPEN:", "C:\\DATA\\*.TXT", true, false, "C:\\DATA", "", "*.TXT"},
        {"open:x", "/data/*.txt", true, false, "/data", "", "*.txt"},
        {"SAVE:", "C:\\DATA\\A.TXT", false, true, "C:\\DATA", "A.TXT", "*"},
        {"SAVE:", "/data/a.txt", false, true, "/data", "a.txt", "*"},
        {"PRINT:", "/data/a.txt", false, false, "/data", "a.txt", "*"},
        {"OPEN:", "/data", true, false, "/data", "", "*"},
        {"OPEN:", "/missing/b.txt", true, false, "", "", "*"},
        {"OPEN:", "*.dat", true, false, "", "", "*.dat"},
    };
    for (const Case& c : cases) {
        const FileDialogPlan p = planFileDialog(c.kind, c.path, fakePathKind);
        EXPECT_EQ(p.open, c.open) << c.kind << c.path;
        EXPECT_EQ(p.overwritePrompt, c.prompt) << c.kind << c.path;
        EXPECT_EQ(p.message, c.open ? "Open" : "Save");
        EXPECT_EQ(p.directory, c.directory) << c.path;
        EXPECT_EQ(p.defaultFile, c.file) << c.path;
        EXPECT_EQ(p.wildcard, c.wildcard) << c.path;
    }
}

} // namespace
} // namespace zq::term
