// A GUI-mode program that prints on window 0 and then waits on fields of
// window 0: the printed text brings the console up, and the fields (in the
// main frame) must come in front of it with the keys. The real zqserver
// with the real terminal library on a virtual display under a window
// manager; what shows is read back from grabs of the screen, and nothing is
// clicked or activated once the program runs. Cases: a text field and a
// selection right after the print (no OPEN #0: the fields go on the
// console's channel and show on the program's screen in the main frame), a
// selection after OPEN #0, and one after a menu whose keys the main frame
// took before the print.
#include "e2e_support.h"
#include "one_session_test.h"
#include "screen_pixels.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace zq::testing {
namespace {

using namespace e2e;

// The program's printed line, before the fields.
const std::string PRINTED = "10 PRINT \"Orders to enter today: 12\"\n";
const std::string OPEN_SCREEN = "12 OPEN #0: \"ROWS=24,COLS=80\", DISPLAY, OUTIN\n";
// A menu chosen with Enter before the line is printed: its keys went to the
// main frame while the console was hidden.
const std::string MENU_FIRST = "2 DIM M$(2)*20, N$(2)*20\n"
                               "3 LET M$(1) = \"5,10,C 20\" : M$(2) = \"7,10,C 20\"\n"
                               "4 LET N$(1) = \"Enter orders\" : N$(2) = \"Leave\"\n" +
                               marker(5, "menu") + "7 RINPUT SELECT MAT M$: MAT N$\n";

// One text field in row 6 from column 10; the program writes what was
// typed and the key that ended the field.
std::string fieldProgram(const std::string& before)
{
    return before + "20 DIM A$*20\n" + marker(30, "waiting") +
           "40 INPUT FIELDS \"6,10,C 20\": A$\n"
           "50 OPEN #8: \"NAME=result.txt,REPLACE\", DISPLAY, OUTPUT\n"
           "60 PRINT #8: RTRM$(A$) & \" \" & STR$(FKEY)\n"
           "70 CLOSE #8\n"
           "80 SYSTEM\n";
}

// Three labels in rows 5, 7 and 9 from column 10; the program writes the
// field chosen, its text and the key that ended the selection.
std::string selectionProgram(const std::string& before)
{
    return before +
           "20 DIM L$(3)*20, V$(3)*20\n"
           "30 LET L$(1) = \"5,10,C 20\" : L$(2) = \"7,10,C 20\" : L$(3) = \"9,10,C 20\"\n"
           "40 LET V$(1) = \"First choice\" : V$(2) = \"Second choice\" : V$(3) = \"Third choice\"\n" +
           marker(50, "waiting") +
           "60 RINPUT SELECT MAT L$: MAT V$\n"
           "70 OPEN #8: \"NAME=result.txt,REPLACE\", DISPLAY, OUTPUT\n"
           "80 PRINT #8: STR$(CURFLD) & \" \" & RTRM$(V$(CURFLD)) & \" \" & STR$(FKEY)\n"
           "90 CLOSE #8\n"
           "100 SYSTEM\n";
}

enum class Wait { Field, Selection };

struct PrintCase {
    const char* name;
    Wait wait;
    std::string before;  // program lines 1-19
    bool menuFirst;      // the program asks its menu first
};

void PrintTo(const PrintCase& c, std::ostream* out) { *out << c.name; }

const PrintCase CASES[] = {
    {"Field", Wait::Field, PRINTED, false},
    {"Selection", Wait::Selection, PRINTED, false},
    {"SelectionOnOpenedScreen", Wait::Selection, PRINTED + OPEN_SCREEN, false},
    {"SelectionAfterMenu", Wait::Selection, MENU_FIRST + PRINTED, true},
};

// The bands of pixel rows with something drawn at least minWidth wide in
// the columns 8 to 40 and about the rows 4 to 10 of the frame (as shares of
// its 80 columns and 24 rows; the console's first lines after a start show
// at its foot).
std::vector<Geometry> bandsInRowsFourToTen(const Grab& shot, int minWidth)
{
    const Geometry& frame = shot.where;
    const Rgb background = shot.at(frame.width - 3, frame.height / 2);
    const int x0 = frame.width * 8 / 80, x1 = frame.width * 40 / 80;
    std::vector<Geometry> bands = shot.bands(background, x0, x1, frame.height * 3 / 24, frame.height * 11 / 24);
    std::erase_if(bands, [&](const Geometry& b) { return b.width < minWidth; });
    return bands;
}

// The box of the pixels that differ between two grabs of one area.
Geometry changedBox(const Grab& before, const Grab& after)
{
    Geometry box;
    if (!before.ok() || !after.ok() || before.rgb.size() != after.rgb.size())
        return box;
    int left = after.where.width, top = after.where.height, right = -1, bottom = -1;
    for (int y = 0; y < after.where.height; ++y)
        for (int x = 0; x < after.where.width; ++x)
            if (!(before.at(x, y) == after.at(x, y))) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    if (right >= 0)
        box = {left, top, right - left + 1, bottom - top + 1};
    return box;
}

class PrintThenFields : public OneSessionTest, public ::testing::WithParamInterface<PrintCase> {
protected:
    PrintThenFields() : OneSessionTest("printfields") {}

    // Runs the program in a GUI session up to its wait for keys: the
    // pointer rests on the frame, nothing is activated.
    void startAndWait(const PrintCase& c)
    {
        const std::string program = c.wait == Wait::Field ? fieldProgram(c.before) : selectionProgram(c.before);
        const std::string failed = session.start(ZQ_BIN_DIR, "GUI ON\n", program);
        ASSERT_TRUE(failed.empty()) << failed << "\n" << session.log();
        if (c.menuFirst) {
            ASSERT_TRUE(session.reached("menu")) << session.log();
            session.pointAtFrame();
            session.keys("Return");
        }
        ASSERT_TRUE(session.reached("waiting")) << session.log();
        pointAt(session.frame());
    }

    // Grabs of the frame's area until the bands wanted show (or time is up).
    Grab grabUntilBands(std::size_t wanted, int minWidth, std::vector<Geometry>& bands)
    {
        Grab shot;
        waitFor(
            [&] {
                shot = grab(session.frame());
                bands = bandsInRowsFourToTen(shot, minWidth);
                return bands.size() == wanted;
            },
            10s, 300ms);
        return shot;
    }

    // The text box of the field shows in front of the console, and what is
    // typed shows in it and reaches the program.
    void typeIntoTheField(const std::string& picture)
    {
        const Geometry frame = session.frame();
        std::vector<Geometry> boxes;
        const Grab empty = grabUntilBands(1, frame.width * 15 / 80, boxes);
        ASSERT_TRUE(empty.ok());
        savePicture(empty.where, empty.rgb, picture + ".ppm");
        EXPECT_EQ(boxes.size(), 1u) << "the field's box does not show; see " << picture << ".ppm";

        session.type("Typed1234");
        Geometry typed;
        Grab after;
        waitFor(
            [&] {
                after = grab(frame);
                typed = changedBox(empty, after);
                return typed.width > frame.width * 3 / 80;
            },
            10s, 300ms);
        savePicture(after.where, after.rgb, picture + "_typed.ppm");
        EXPECT_GT(typed.width, frame.width * 3 / 80) << "the typed text does not show; see " << picture << "_typed.ppm";
        EXPECT_GE(typed.x, frame.width * 8 / 80) << "the typed text shows left of the field";
        EXPECT_LE(typed.x + typed.width, frame.width * 32 / 80) << "the typed text shows right of the field";
        EXPECT_GE(typed.y, frame.height * 3 / 24) << "the typed text shows above the field";
        EXPECT_LE(typed.y + typed.height, frame.height * 10 / 24) << "the typed text shows below the field";

        session.keys("Return");
        ASSERT_TRUE(session.reached("result.txt", 200ms)) << session.log();
        EXPECT_EQ(firstLine(session.read("result.txt")), "Typed1234 0");
    }

    // The three labels show in front of the console, and the choice made
    // with the keys reaches the program.
    void chooseTheThirdLabel(const std::string& picture)
    {
        const Geometry frame = session.frame();
        std::vector<Geometry> labels;
        const Grab shot = grabUntilBands(3, frame.width * 6 / 80, labels);
        ASSERT_TRUE(shot.ok());
        savePicture(shot.where, shot.rgb, picture + ".ppm");
        EXPECT_EQ(labels.size(), 3u) << "the selection's labels do not show; see " << picture << ".ppm";

        session.keys("Down Down Return");
        ASSERT_TRUE(session.reached("result.txt", 200ms)) << session.log();
        EXPECT_EQ(firstLine(session.read("result.txt")), "3 Third choice 0");
    }
};

TEST_P(PrintThenFields, TheFieldsAreInFrontAndTakeTheKeys)
{
    const PrintCase& c = GetParam();
    startAndWait(c);
    if (HasFatalFailure())
        return;
    const std::string picture = std::string("e2e_printfields_") + c.name;
    if (c.wait == Wait::Field)
        typeIntoTheField(picture);
    else
        chooseTheThirdLabel(picture);
}

INSTANTIATE_TEST_SUITE_P(Programs, PrintThenFields, ::testing::ValuesIn(CASES),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace zq::testing
