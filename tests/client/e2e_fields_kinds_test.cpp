// Field control kinds and colour parts end to end on a virtual display: the
// real zqserver with the real terminal library.
//
// In GUI mode every control kind the field compiler accepts is shown with
// PRINT FIELDS: a kind whose control this terminal carries (its maker is
// registered) shows, one it does not carry fails with 10005 instead of
// showing nothing; an INPUT FIELDS on such a field fails at once instead of
// waiting for a click that cannot come. The table reads which kinds have
// makers, so a kind that gets its control leaves the error by itself.
//
// The colour part of a field attribute ("/#12345", five digits) is checked
// only in GUI mode (812); with GUI OFF it is skipped.
#include "e2e_fields_fixture.h"

#include "zqs/controls/controlfactory.h"
#include "zqs/shared/errnums.h"
#include "zqs/termmodel/fieldbind.h"
#include "zqs/termmodel/fieldsconfig.h"
#include "zqs/termmodel/fieldspec.h"

#include <gtest/gtest.h>

#include <wx/image.h>

#include <string>
#include <vector>

namespace zq::testing {
namespace {

using namespace fieldsession;

// The control type the terminal chooses in GUI mode for a field of output.
int guiControlType(const std::string& spec)
{
    FieldsConfig config;
    term::FieldCompileContext context;
    context.config = &config;
    context.window.rows = 24;
    context.window.columns = 80;
    std::vector<term::FieldRecord> fields;
    term::FieldsState state;
    term::FieldCompileResult result;
    if (term::compileFieldSpecs(context, {spec}, 1, fields, state, result) != 0 || fields.size() != 1)
        return -1;
    term::ControlChoice choice;
    choice.guiControls = true;
    if (term::chooseControlType(fields[0], term::REQUEST_OUTPUT, term::FIELDS_MODE_FIELDS, choice) != 0)
        return -1;
    return fields[0].controlType;
}

struct Kind {
    const char* spec;
    int type;  // what the compiler makes of it
};

// Every control kind a field's text may name, with a plain label first.
const Kind KINDS[] = {
    {"5,10,C 10", term::CONTROL_LABEL},
    {"5,10,TEXT 2/20", term::CONTROL_TEXT},
    {"5,10,CHECK 8", term::CONTROL_CHECK},
    {"5,10,RADIO 8", term::CONTROL_RADIO},
    {"5,10,P 5/20", term::CONTROL_PICTURE},
    {"5,10,PICTURE 5/20", term::CONTROL_PICTURE},
    {"5,10,COMBO 10", term::CONTROL_COMBO},
    {"5,10,LIST 5/20", term::CONTROL_LIST},
    {"5,10,GRID 5/40", term::CONTROL_GRID},
    {"5,10,COMP 2/30", term::CONTROL_COMPONENT},
};

TEST(FieldKinds, TheTableNamesTheKindTheCompilerMakes)
{
    for (const Kind& k : KINDS)
        EXPECT_EQ(guiControlType(k.spec), k.type) << k.spec;
}

class FieldKindsEndToEnd : public TextAndGuiTest {
protected:
    FieldKindsEndToEnd() : TextAndGuiTest("e2e-fieldkinds-") {}
};

// One statement per line of results.txt: 0 or the error it ended with.
std::string trapped(int line, const std::string& statement)
{
    const std::string l = std::to_string(line);
    return l + " LET E=0\n" + std::to_string(line + 1) + " " + statement + " ERROR " + std::to_string(line + 3) +
           "\n" + std::to_string(line + 2) + " GOTO " + std::to_string(line + 4) + "\n" + std::to_string(line + 3) +
           " LET E=ERR\n" + std::to_string(line + 4) + " PRINT #8: STR$(E)\n";
}

TEST_P(FieldKindsEndToEnd, UnshownKindsFailAndColourPartsCountOnlyInGuiMode)
{
    std::string program = "1 OPEN #0: \"ROWS=24,COLS=80\", DISPLAY, OUTIN\n"
                          "10 DIM X$*20\n"
                          "20 OPEN #8: \"NAME=results.txt,REPLACE,RECL=80\", DISPLAY, OUTPUT\n" +
                          trapped(100, "PRINT FIELDS \"5,5,C 10,/#12345\": \"x\"");
    int line = 200;
    if (GetParam()) {
        for (const Kind& k : KINDS) {
            program += trapped(line, std::string("PRINT FIELDS \"") + k.spec + "\": \"Tick\"");
            line += 10;
        }
        // Only a kind without its control: one with it would wait for the user.
        if (!client::controlKindCarried(term::CONTROL_CHECK))
            program += trapped(line, "INPUT FIELDS \"7,10,CHECK 8\": X$");
    }
    program += "900 CLOSE #8\n" + marker(910, "done");
    startProgram(modeConfig(), program);
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(m_session->reached("done", 500ms)) << "the program did not finish (a field waits?)\n"
                                                    << m_session->log();
    const std::vector<std::string> results = e2e::lines(m_session->read("results.txt"));
    ASSERT_FALSE(results.empty()) << m_session->log();
    EXPECT_EQ(results[0], GetParam() ? "812" : "0") << "the colour part /#12345";
    if (!GetParam())
        return;
    const bool checkCarried = client::controlKindCarried(term::CONTROL_CHECK);
    ASSERT_EQ(results.size(), (checkCarried ? 1 : 2) + std::size(KINDS)) << m_session->read("results.txt");
    for (std::size_t i = 0; i < std::size(KINDS); ++i) {
        const bool carried = client::controlKindCarried(KINDS[i].type);
        if (carried) {
            EXPECT_NE(results[1 + i], "10005") << KINDS[i].spec << " has its control";
        } else {
            EXPECT_EQ(results[1 + i], "10005") << KINDS[i].spec << " has no control in this terminal";
        }
    }
    if (!checkCarried) {
        EXPECT_EQ(results.back(), "10005") << "INPUT FIELDS on a check box without its control";
    }
}

INSTANTIATE_TEST_SUITE_P(TextAndGui, FieldKindsEndToEnd, ::testing::Bool(), textOrGui);

// A screen of 200 fields of ten kinds in GUI mode, 20 rows of 10: text fields
// underlined, highlighted, exiting when changed and coloured, a V field in
// reverse, N 7.2, G, two PIC forms and a protected N. With rounds, the
// program changes a value and shows the screen as labels (PRINT FIELDS) and
// as text boxes (INPUT FIELDS ending at once) at each round, the text boxes
// of one request serving the next; without, it only changes the values.
// Then both show the labels, wait, show the text boxes and wait.
std::string mixedScreenProgram(bool rounds)
{
    const char* kinds[] = {
        "C 7,U", "C 7,H", "C 7,E", "C 7,/#203080:#F0E8C0", "V 7,R",
        "N 7.2,N", "G 7,N", "PIC(ZZZ#.##),N", "PIC(###.##-),N", "N 7,P",
    };
    std::string program = "1 OPEN #0: \"ROWS=24,COLS=80\", DISPLAY, OUTIN\n"
                          "10 DIM K$(10)*30, S$(200)*40, I$(200)*50, T$(100)*7, V(100)\n"
                          "20 FOR N = 1 TO 10 : READ K$(N) : NEXT N\n"
                          "30 FOR N = 1 TO 200\n"
                          "40 LET F = N - 100 * INT((N - 1) / 100) - 1 : R = INT(F / 5) + 1 : K = F - 5 * INT(F / 5) + 1\n"
                          "50 IF N > 100 THEN LET K = K + 5\n"
                          "60 LET S$(N) = STR$(R) & \",\" & STR$((K - 1) * 8 + 1) & \",\" & K$(K) : I$(N) = S$(N) & \",NOWAIT\"\n"
                          "70 NEXT N\n"
                          "80 FOR N = 1 TO 100 : LET T$(N) = \"T\" & STR$(N) : V(N) = N + N / 100 : NEXT N\n"
                          "90 FOR K = 1 TO 6\n"
                          "100 IF MOD(K, 2) THEN LET T$(K) = \"R\" & STR$(K) ELSE LET V(K) = V(K) + 1\n";
    if (rounds)
        program += "110 PRINT FIELDS MAT S$: MAT T$, MAT V\n"
                   "120 INPUT FIELDS MAT I$: MAT T$, MAT V\n";
    // Each step waits for the test's file: nothing but the fields on screen.
    program += "130 NEXT K\n"
               "140 PRINT FIELDS MAT S$: MAT T$, MAT V\n" +
               marker(150, "labels") +
               "160 LET X = SLEEP(0.2)\n"
               "162 OPEN #9: \"NAME=next1\", DISPLAY, INPUT ERROR 160\n"
               "164 CLOSE #9\n"
               "170 INPUT FIELDS MAT I$: MAT T$, MAT V\n" +
               marker(180, "boxes") +
               "190 LET X = SLEEP(0.2)\n"
               "192 OPEN #9: \"NAME=next2\", DISPLAY, INPUT ERROR 190\n"
               "194 CLOSE #9\n" +
               marker(200, "done") + "210 SYSTEM\n";
    for (int k = 0; k < 10; ++k)
        program += std::to_string(300 + k) + " DATA \"" + kinds[k] + "\"\n";
    return program;
}

// The frame once it stops changing (two grabs 300 ms apart alike), or as it
// is after 15 s: a busy machine draws late.
wxImage settledFrame(const Geometry& g)
{
    wxImage last = e2e::grabScreen(g);
    const auto end = std::chrono::steady_clock::now() + 15s;
    while (std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(300ms);
        wxImage next = e2e::grabScreen(g);
        if (next.IsOk() && last.IsOk() && e2e::differingPixels(last, next) == 0)
            return next;
        last = next;
    }
    return last;
}

// The labels and the text boxes of the mixed screen as the screen shows
// them; empty when the program did not get there.
std::vector<wxImage> mixedScreenPictures(bool rounds)
{
    std::vector<wxImage> shots;
    const std::string tag = rounds ? "rounds" : "once";
    Session session("e2e-mixedscreen-" + tag);
    if (!session.start(ZQ_BIN_DIR, "GUI ON\n", mixedScreenProgram(rounds)).empty())
        return shots;
    int step = 0;
    for (const char* shown : {"labels", "boxes"}) {
        if (!session.reached(shown, 500ms))
            return {};
        shots.push_back(settledFrame(session.frame()));
        shots.back().SaveFile(e2e::artifact(std::string("mixed_screen_") + shown + "_" + tag + ".png"),
                              wxBITMAP_TYPE_PNG);
        session.write("next" + std::to_string(++step), "");
    }
    if (!session.reached("done", 0ms))
        return {};
    return shots;
}

// The text boxes of one request serve the next: a box the next labels
// cover must be gone from the screen, and every label and text box shows
// its value as a screen shown once does, pixel for pixel (a text box made
// new once showed and measured its text in the toolkit's font until the
// next layout, so right-aligned ones also stood 2 pixels left).
TEST(MixedFieldScreen, ShowsTheSameLabelsAndTextBoxesAfterRoundsOfBothAsShownOnce)
{
    if (!std::getenv("DISPLAY") || !haveXdotool())
        GTEST_SKIP() << "needs an X display and xdotool (run under scripts/xvfb-test.sh)";
    wxInitAllImageHandlers();
    const std::vector<wxImage> once = mixedScreenPictures(false);
    const std::vector<wxImage> rounds = mixedScreenPictures(true);
    ASSERT_EQ(once.size(), 2u) << "the screen shown once";
    ASSERT_EQ(rounds.size(), 2u) << "the screen shown in rounds";
    EXPECT_EQ(e2e::differingPixels(once[0], rounds[0]), 0) << "labels (mixed_screen_labels_*.png)";
    EXPECT_EQ(e2e::differingPixels(once[1], rounds[1]), 0) << "text boxes (mixed_screen_boxes_*.png)";
}

// Pixels of the picture close to pure red: what the red labels below leave.
int redPixels(const wxImage& picture)
{
    if (!picture.IsOk())
        return -1;
    int n = 0;
    const unsigned char* p = picture.GetData();
    for (int i = 0; i < picture.GetWidth() * picture.GetHeight(); ++i, p += 3)
        if (p[0] > 200 && p[1] < 60 && p[2] < 60)
            ++n;
    return n;
}

// A row of red labels (red on red), shown until the test's file next1;
// then text boxes at the same cells, shown until next2; then, round after
// round with no pause, the red labels again and the boxes again, shown
// until next3. Each step shows nothing but these fields.
std::string redLabelsUnderBoxesProgram()
{
    std::string program = "1 OPEN #0: \"ROWS=24,COLS=80\", DISPLAY, OUTIN\n"
                          "10 DIM L$(5)*40, B$(5)*40, T$(5)*7\n"
                          "20 FOR N = 1 TO 5\n"
                          "30 LET L$(N) = \"5,\" & STR$(N * 10) & \",C 7,/#FF0000:#FF0000\"\n"
                          "40 LET B$(N) = \"5,\" & STR$(N * 10) & \",C 7,N,NOWAIT\" : T$(N) = \"X\"\n"
                          "50 NEXT N\n"
                          "60 PRINT FIELDS MAT L$: MAT T$\n" +
                          marker(70, "labels") +
                          "80 LET X = SLEEP(0.2)\n"
                          "82 OPEN #9: \"NAME=next1\", DISPLAY, INPUT ERROR 80\n"
                          "84 CLOSE #9\n"
                          "90 INPUT FIELDS MAT B$: MAT T$\n" +
                          marker(100, "boxes") +
                          "110 LET X = SLEEP(0.2)\n"
                          "112 OPEN #9: \"NAME=next2\", DISPLAY, INPUT ERROR 110\n"
                          "114 CLOSE #9\n"
                          "120 FOR K = 1 TO 20\n"
                          "130 PRINT FIELDS MAT L$: MAT T$\n"
                          "140 INPUT FIELDS MAT B$: MAT T$\n"
                          "150 NEXT K\n" +
                          marker(160, "rounds") +
                          "170 LET X = SLEEP(0.2)\n"
                          "172 OPEN #9: \"NAME=next3\", DISPLAY, INPUT ERROR 170\n"
                          "174 CLOSE #9\n" +
                          marker(180, "done") + "190 SYSTEM\n";
    return program;
}

// A label that goes from under a text box must leave nothing on the screen:
// the boxes' rounded corners show what lies beneath them. Labels the screen
// showed are painted over when they go; labels made and gone between two
// frames were never on the screen.
TEST(MixedFieldScreen, LabelsGoneFromUnderTextBoxesLeaveNothingAtTheirCorners)
{
    if (!std::getenv("DISPLAY") || !haveXdotool())
        GTEST_SKIP() << "needs an X display and xdotool (run under scripts/xvfb-test.sh)";
    wxInitAllImageHandlers();
    Session session("e2e-redlabels");
    ASSERT_TRUE(session.start(ZQ_BIN_DIR, "GUI ON\n", redLabelsUnderBoxesProgram()).empty()) << session.log();
    int step = 0;
    for (const char* shown : {"labels", "boxes", "rounds"}) {
        ASSERT_TRUE(session.reached(shown, 500ms)) << shown << "\n" << session.log();
        const wxImage picture = settledFrame(session.frame());
        picture.SaveFile(e2e::artifact(std::string("red_labels_") + shown + ".png"), wxBITMAP_TYPE_PNG);
        if (step == 0) {
            EXPECT_GT(redPixels(picture), 5 * 7 * 20) << "the red labels show (red_labels_labels.png)";
        } else {
            EXPECT_EQ(redPixels(picture), 0) << "red left by the labels (red_labels_" << shown << ".png)";
        }
        session.write("next" + std::to_string(++step), "");
    }
    EXPECT_TRUE(session.reached("done", 500ms)) << session.log();
}

} // namespace
} // namespace zq::testing
