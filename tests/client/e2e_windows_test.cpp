// Program windows end to end on a virtual display: the real zqserver with
// the real terminal library runs a program (typed in through a procedure
// file) that opens a bordered window with a caption and a window nested in
// it, in text mode and in GUI mode. The screen is grabbed before and after
// the windows open (saved under the build's test-artifacts/client): the
// changed pixels must form the outer window's box at its cells, its top
// border broken by the centred caption's letters, and the nested window's
// line inside it. A program's file dialog opens the file chosen in it with
// the keyboard, and a cancelled dialog gives the program error 622.
#include "e2e_support.h"
#include "terminal_fixture.h"

#include <wx/image.h>

#include <algorithm>
#include <string>
#include <vector>

namespace zq::testing {
namespace {

using namespace e2e;

// The bounding box of the pixels that differ between two pictures of the
// same place; width 0 when none do.
Geometry changedBox(const wxImage& before, const wxImage& after)
{
    Geometry box;
    if (!before.IsOk() || !after.IsOk() || before.GetSize() != after.GetSize())
        return box;
    int left = after.GetWidth(), top = after.GetHeight(), right = -1, bottom = -1;
    const unsigned char* a = before.GetData();
    const unsigned char* b = after.GetData();
    for (int y = 0; y < after.GetHeight(); ++y)
        for (int x = 0; x < after.GetWidth(); ++x) {
            const int i = 3 * (y * after.GetWidth() + x);
            if (a[i] != b[i] || a[i + 1] != b[i + 1] || a[i + 2] != b[i + 2]) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        }
    if (right < 0)
        return box;
    return {left, top, right - left + 1, bottom - top + 1};
}

// Changed pixels per row of the box: the runs of them on each row.
struct RowRuns {
    std::vector<std::pair<int, int>> runs;  // start x, length
    int longest() const
    {
        int n = 0;
        for (const auto& r : runs)
            n = std::max(n, r.second);
        return n;
    }
};

std::vector<RowRuns> changedRuns(const wxImage& before, const wxImage& after, const Geometry& box)
{
    std::vector<RowRuns> rows;
    const unsigned char* a = before.GetData();
    const unsigned char* b = after.GetData();
    for (int y = box.y; y < box.y + box.height; ++y) {
        RowRuns row;
        int start = -1;
        for (int x = box.x; x <= box.x + box.width; ++x) {
            const int i = 3 * (y * after.GetWidth() + x);
            const bool changed = x < box.x + box.width && (a[i] != b[i] || a[i + 1] != b[i + 1] || a[i + 2] != b[i + 2]);
            if (changed && start < 0)
                start = x;
            if (!changed && start >= 0) {
                row.runs.emplace_back(start, x - start);
                start = -1;
            }
        }
        rows.push_back(row);
    }
    return rows;
}

// The start-up window is answered left of the middle of its foot (OK).
SessionOptions sessionOptions()
{
    SessionOptions o;
    o.click = {-50, 24};
    return o;
}

class WindowsEndToEnd : public EndToEndTest {
protected:
    WindowsEndToEnd() : EndToEndTest("e2e-windows", sessionOptions()) {}

    void startProgram(const std::string& config, const std::string& program)
    {
        const std::string failed = start(ZQ_BIN_DIR, config, program);
        ASSERT_TRUE(failed.empty()) << failed << "\n" << log();
    }

    // The program ends at its key wait with Enter, the session at SYSTEM.
    void endProgram()
    {
        pointAtFrame();
        run("xdotool key Return");
    }
};

// The windows' program: window 0 of the screen, then window 1 with a double
// border and a caption at rows 3-10, columns 5-50, and window 2 inside it.
std::string windowsProgram()
{
    return "10 OPEN #0: \"ROWS=24,COLS=80\", DISPLAY, OUTIN\n" + marker(20, "before") +
           "30 LET X = SLEEP(3)\n"
           "40 OPEN #1: \"SROW=3,SCOL=5,EROW=10,ECOL=50,BORDER=S,CAPTION=Orders\", DISPLAY, OUTIN\n"
           "50 OPEN #2: \"SROW=2,SCOL=3,EROW=4,ECOL=20,BORDER=S,CAPTION=Lines,PARENT=1\", DISPLAY, OUTIN\n"
           "60 PRINT #2: \"HELLO\"\n" +
           marker(70, "after") +
           "80 LET K$ = KSTAT$(1)\n"
           "90 SYSTEM\n";
}

class WindowsByMode : public WindowsEndToEnd, public ::testing::WithParamInterface<bool> {};

TEST_P(WindowsByMode, BorderedWindowWithCaptionAndANestedWindow)
{
    const bool gui = GetParam();
    const std::string mode = gui ? "gui" : "text";
    startProgram(std::string(gui ? "GUI ON\n" : "") + "SCREEN N=3007\n", windowsProgram());
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(reached("before")) << log();
    // The upper part of the frame, away from the status line and the
    // console's input line, which change as the program runs.
    const Geometry upper{m_frame.x, m_frame.y, m_frame.width, m_frame.height * 11 / 20};
    const wxImage before = grabScreen(upper);
    ASSERT_TRUE(reached("after")) << log();
    const wxImage after = grabScreen(upper);
    after.SaveFile(artifact("e2e_window_" + mode + ".png"), wxBITMAP_TYPE_PNG);

    // What changed is the outer window: its border around rows 3-10 and
    // columns 5-50 of the 24 x 80 screen (about 48 cells with the border)
    // near the top left, its top border broken in the middle by the
    // caption, whose letters change pixels there.
    const Geometry box = changedBox(before, after);
    ASSERT_GT(box.width, 0) << "nothing changed on the screen";
    const std::string where = std::to_string(box.x) + "," + std::to_string(box.y) + " " + std::to_string(box.width) +
                              "x" + std::to_string(box.height) + ", see e2e_window_" + mode + ".png";
    EXPECT_LT(box.y, upper.height / 3) << where;
    const std::vector<RowRuns> rows = changedRuns(before, after, box);
    int top = 0;
    for (int y = 0; y < int(rows.size()) / 3; ++y)
        if (rows[std::size_t(y)].longest() > rows[std::size_t(top)].longest())
            top = y;
    std::vector<std::pair<int, int>> segments;  // the line's long runs
    for (const auto& r : rows[std::size_t(top)].runs)
        if (r.second >= 16)
            segments.push_back(r);
    ASSERT_GE(segments.size(), 2u) << "no top border broken by a caption; " << where;
    const int left = segments.front().first;
    const int span = segments.back().first + segments.back().second - left;
    EXPECT_NEAR(double(span) / m_frame.width, 47.5 / 80, 0.06) << where;
    EXPECT_LT(left - m_frame.x, m_frame.width / 10) << where;
    const double cell = span / 47.5;
    int gapStart = 0, gapWidth = 0;
    for (std::size_t i = 0; i + 1 < segments.size(); ++i) {
        const int start = segments[i].first + segments[i].second;
        if (segments[i + 1].first - start > gapWidth) {
            gapStart = start;
            gapWidth = segments[i + 1].first - start;
        }
    }
    EXPECT_NEAR(gapWidth / cell, 6, 2.5) << "the caption's gap is not six letters wide; " << where;
    EXPECT_NEAR(gapStart + gapWidth / 2.0, left + span / 2.0, 2 * cell) << "caption not centred; " << where;
    int captionInk = 0;
    for (int y = 0; y < std::min<int>(int(rows.size()), top + int(cell * 2)); ++y)
        for (const auto& r : rows[std::size_t(y)].runs)
            if (r.first >= gapStart && r.first < gapStart + gapWidth)
                captionInk += r.second;
    EXPECT_GT(captionInk, 20) << "no letters in the caption's gap; " << where;

    // The nested window: a line about 20 cells long (its bottom border or
    // its shadow) between the outer window's top and bottom borders,
    // starting a few cells in.
    bool nested = false;
    for (std::size_t y = std::size_t(top) + 2; y + 4 < rows.size() && !nested; ++y)
        for (const auto& r : rows[y].runs)
            if (std::abs(r.second / cell - 20) <= 2.5 && r.first - left > 1.5 * cell && r.first - left < 6 * cell)
                nested = true;
    EXPECT_TRUE(nested) << "no nested window in the outer one; " << where;
    endProgram();
}

INSTANTIATE_TEST_SUITE_P(TextAndGui, WindowsByMode, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Gui" : "Text"; });

// The open dialog of OPEN "NAME=OPEN:..." in the program's folder: a name
// typed into it opens that file (a second dialog with the same text opens
// another one beside it); Escape cancels with error 622.
TEST_F(WindowsEndToEnd, FileDialogReturnsTheChosenPathAndCancelGives622)
{
    write("picked.txt", "PICKED LINE\n");
    write("other.txt", "OTHER LINE\n");
    // Errors are written with their line; the second dialog's error is 622.
    startProgram("", "10 OPEN #4: \"NAME=result.out,REPLACE\", DISPLAY, OUTPUT\n"
                     "20 ON ERROR GOTO 200\n"
                     "30 OPEN #3: \"NAME=OPEN:*.txt\", DISPLAY, INPUT\n"
                     "35 OPEN #6: \"NAME=OPEN:*.txt\", DISPLAY, INPUT\n"
                     "40 LINPUT #3: A$\n"
                     "45 LINPUT #6: B$\n"
                     "50 PRINT #4: A$\n"
                     "55 PRINT #4: B$&\" \"&FILE$(6)\n"
                     "70 CLOSE #3\n"
                     "80 OPEN #5: \"NAME=OPEN:*.txt\", DISPLAY, INPUT\n"
                     "90 PRINT #4: \"OPENED\"\n"
                     "100 GOTO 300\n"
                     "200 PRINT #4: \"ERROR \"&STR$(ERR)&\" AT \"&STR$(LINE)\n"
                     "300 CLOSE #4\n"
                     "310 SYSTEM\n");
    if (HasFatalFailure())
        return;
    auto dialog = [] {
        Geometry g;
        waitFor(
            [&] {
                const auto found = visibleWindows("^Open$");
                if (found.empty())
                    return false;
                g = found.front();
                return true;
            },
            20s);
        return g;
    };
    Geometry open = dialog();
    ASSERT_GT(open.width, 0) << "no open dialog\n" << read("result.out") << log();
    settled();
    pointAt(open);
    settled();
    grabScreen(open).SaveFile(artifact("e2e_file_dialog.png"), wxBITMAP_TYPE_PNG);
    run("xdotool key ctrl+l");
    settled();
    run("xdotool type --delay 30 '" + (dir() / "picked.txt").string() + "'");
    run("xdotool key Return");

    // A second dialog with the same text, while the first file is open,
    // opens the file picked there.
    settled();
    open = dialog();
    ASSERT_GT(open.width, 0) << "no dialog for the second file\n" << read("result.out") << log();
    pointAt(open);
    settled();
    run("xdotool key ctrl+l");
    settled();
    run("xdotool type --delay 30 '" + (dir() / "other.txt").string() + "'");
    run("xdotool key Return");

    // The second dialog is cancelled.
    settled();
    open = dialog();
    ASSERT_GT(open.width, 0) << "no second open dialog\n" << read("result.out") << log();
    pointAt(open);
    settled();
    run("xdotool key Escape");

    ASSERT_TRUE(waitFor([&] { return read("result.out").find("ERROR") != std::string::npos ||
                                     read("result.out").find("OPENED") != std::string::npos; },
                        20s))
        << read("result.out") << log();
    EXPECT_EQ(read("result.out").find(" AT 30"), std::string::npos) << read("result.out");
    std::istringstream lines(read("result.out"));
    std::vector<std::string> got;
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        got.push_back(line);
    }
    ASSERT_EQ(got.size(), 3u) << read("result.out");
    EXPECT_EQ(got[0], "PICKED LINE");
    EXPECT_EQ(got[1].rfind("OTHER LINE ", 0), 0u) << got[1];
    EXPECT_EQ(got[1].substr(got[1].size() - 9), "other.txt") << "FILE$ names the picked file: " << got[1];
    EXPECT_EQ(got[2], "ERROR 622 AT 80");
}

} // namespace
} // namespace zq::testing
