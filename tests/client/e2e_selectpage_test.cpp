// A selection (RINPUT SELECT) on window 0 after the program cleared its
// page: the real zqserver with the real terminal library on a virtual
// display under a window manager. Each label must show on the screen (read
// back from a grab of the screen) and the choice made with the pointer and
// the keys must reach the program, in GUI mode as in text mode.
#include "e2e_support.h"
#include "one_session_test.h"
#include "screen_pixels.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace zq::testing {
namespace {

using namespace e2e;

struct PageCase {
    const char* name;
    bool gui;
    const char* before;   // program lines 10-19: what comes before the selection
};

const PageCase CASES[] = {
    {"GuiNewpage", true, "10 PRINT NEWPAGE\n"},
    {"GuiClosedWindowThenNewpage", true,
     "10 OPEN #5: \"SROW=5,SCOL=10,EROW=15,ECOL=60,BORDER=S\", DISPLAY, OUTIN\n"
     "12 PRINT #5, FIELDS \"2,2,C 20\": \"In window 5\"\n"
     "14 CLOSE #5\n"
     "16 PRINT NEWPAGE\n"},
    {"GuiFieldsThenNewpage", true,
     "10 PRINT FIELDS \"3,10,C 30\": \"Gone with the page\"\n"
     "12 PRINT NEWPAGE\n"},
    {"TextNewpage", false, "10 PRINT NEWPAGE\n"},
};

// Three labels in rows 6, 8 and 10 from column 10; the program writes the
// field chosen, its text and the key that ended the selection.
std::string selectionProgram(const PageCase& c)
{
    return std::string(c.before) +
           "20 DIM L$(3)*20, V$(3)*20\n"
           "30 LET L$(1) = \"6,10,C 20\" : L$(2) = \"8,10,C 20\" : L$(3) = \"10,10,C 20\"\n"
           "40 LET V$(1) = \"First choice\" : V$(2) = \"Second choice\" : V$(3) = \"Third choice\"\n" +
           marker(50, "selecting") +
           "60 RINPUT SELECT MAT L$: MAT V$\n"
           "70 OPEN #8: \"NAME=result.txt,REPLACE\", DISPLAY, OUTPUT\n"
           "80 PRINT #8: STR$(CURFLD) & \" \" & RTRM$(V$(CURFLD)) & \" \" & STR$(FKEY)\n"
           "90 CLOSE #8\n"
           "100 SYSTEM\n";
}

// The bands of pixel rows with something drawn at least minWidth wide,
// between the columns given (as shares of the frame's width), from y to
// the frame's foot.
std::vector<Geometry> wideBands(const Grab& shot, double fromShare, double toShare, int fromY, int minWidth)
{
    const Geometry& frame = shot.where;
    const Rgb background = shot.at(frame.width - 3, frame.height / 2);
    const int x0 = int(frame.width * fromShare), x1 = int(frame.width * toShare);
    std::vector<Geometry> bands = shot.bands(background, x0, x1, fromY, frame.height * 9 / 10);
    std::erase_if(bands, [&](const Geometry& b) { return b.width < minWidth; });
    return bands;
}

class SelectionAfterNewPage : public OneSessionTest, public ::testing::WithParamInterface<PageCase> {
protected:
    SelectionAfterNewPage() : OneSessionTest("selectpage") {}
};

TEST_P(SelectionAfterNewPage, LabelsShowAndTheChoiceComesBack)
{
    const PageCase& c = GetParam();
    const std::string failed = session.start(ZQ_BIN_DIR, c.gui ? "GUI ON\n" : "", selectionProgram(c));
    ASSERT_TRUE(failed.empty()) << failed << "\n" << session.log();
    ASSERT_TRUE(session.reached("selecting")) << session.log();
    session.pointAtFrame();

    // The three labels (twelve letters and more, the current one on its
    // highlight bar) show as three bands of ink in the columns 8 to 40,
    // below the menu bar.
    const Geometry frame = session.frame();
    const std::string picture = std::string("e2e_selectpage_") + c.name + ".ppm";
    Grab shot;
    std::vector<Geometry> labels;
    waitFor(
        [&] {
            shot = grab(frame);
            labels = wideBands(shot, 8.0 / 80, 40.0 / 80, frame.height / 12, frame.width * 6 / 80);
            return labels.size() == 3;
        },
        10s, 300ms);
    ASSERT_TRUE(shot.ok());
    savePicture(shot.where, shot.rgb, picture);
    ASSERT_EQ(labels.size(), 3u) << "the selection's labels do not show; see " << picture;

    // A click on the second label makes it current; Down and Enter then
    // choose the third.
    const Geometry& second = labels[1];
    click(frame.x + second.x + second.width / 2, frame.y + second.y + second.height / 2);
    settled();
    session.pointAtFrame();
    session.keys("Down Return");
    ASSERT_TRUE(session.reached("result.txt", 200ms)) << session.log();
    EXPECT_EQ(firstLine(session.read("result.txt")), "3 Third choice 0");
}

INSTANTIATE_TEST_SUITE_P(Pages, SelectionAfterNewPage, ::testing::ValuesIn(CASES),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace zq::testing
