// Hosted components end to end on a virtual display: the real zqserver with
// the real terminal library and the stand-in component library beside it.
// Programs make a calendar and a gauge from their arrays, xdotool clicks a
// day, the screen is grabbed and checked by its pixels, and what the
// programs read back (FKEY, arrays, GET$, SET$, INVOKE$, errors) comes from
// the files they write. Clicks and keys reach the calendar only while its
// field takes input or is INDEPENDENT. Without the library the terminal
// asks what to do: Retry binds the library copied in meanwhile, Abort ends
// the session.
#include "e2e_fields_fixture.h"
#include "screen_pixels.h"

#include <gtest/gtest.h>

#include <wx/image.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace zq::testing {
namespace {

using namespace fieldsession;

// The stand-in gauge's fill, and the picture that shows where the cells are.
constexpr Rgb GAUGE_FILL{0, 120, 215}, REFERENCE{90, 60, 30};

class ComponentEndToEnd : public SessionTest<int> {
protected:
    std::string tag() const override
    {
        return std::string("e2e-component-") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    }
    void writeReference() const
    {
        wxImage image(16, 16);
        image.SetRGB(wxRect(0, 0, 16, 16), REFERENCE.r, REFERENCE.g, REFERENCE.b);
        ASSERT_TRUE(image.SaveFile((m_session->dir() / "ref.png").string(), wxBITMAP_TYPE_PNG));
    }
    // zqserver and the terminal library in a folder of their own, without
    // the component library.
    fs::path binWithoutLibrary() const
    {
        const fs::path bin = m_session->dir() / "bin";
        fs::create_directories(bin);
        for (const fs::path& file : fs::directory_iterator(ZQ_BIN_DIR)) {
            const std::string name = file.filename().string();
            if (name == "zqserver" || name.rfind("zqclientdll", 0) == 0)
                fs::copy_file(file, bin / name);
        }
        return bin;
    }
    // The program (after its screen is opened) run from the folder.
    void startWithout(const fs::path& bin, const std::string& lines)
    {
        m_session->configure("GUI ON\n");
        m_session->write("prog.txt", "1 OPEN #0: \"ROWS=24,COLS=80\", DISPLAY, OUTIN\n" + lines);
        m_session->write("run.prc", "LOAD prog.txt SOURCE\nRUN\n");
        ASSERT_EQ(m_session->launch(bin.string()), "");
        ASSERT_EQ(m_session->openFrame(), "") << m_session->log();
        m_session->pointAtFrame();
        e2e::typeLine("PROC run.prc");
    }
    // The load-failure box, once it shows.
    bool boxShown()
    {
        return waitFor(
            [&] {
                m_box = firstLine(e2e::findWindows("^Dll load failure$"));
                return !m_box.empty();
            },
            30s);
    }
    // Answers the box from the keyboard, which follows the pointer; true
    // once it is gone.
    bool answerBox(const std::string& key)
    {
        e2e::pointAt(e2e::windowGeometry(m_box));
        e2e::settled();
        run("xdotool key " + key);
        return waitFor([&] { return run("xdotool getwindowname " + m_box + " 2>/dev/null").empty(); }, 15s);
    }
    std::string m_box;

    // The screen pixels of cells (1-based row and column), from a picture of
    // 2 x 10 cells the program shows at row 22, column 5.
    Geometry cells(const Grab& whole, int row, int column, int rows, int columns) const
    {
        const Geometry ref = whole.box(REFERENCE, 0);
        const double cw = ref.width / 10.0, ch = ref.height / 2.0;
        return {whole.where.x + ref.x + int((column - 5) * cw), whole.where.y + ref.y + int((row - 22) * ch),
                int(columns * cw), int(rows * ch)};
    }
};

// What the terminal logs when a component takes the keyboard focus.
const std::string FOCUS_LINE = "PLX component 1 takes the focus";

int occurrences(const std::string& text, const std::string& part)
{
    int n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++n;
    return n;
}

// The day after a date YYYY-MM-DD, in the same form.
std::string nextDay(const std::string& date)
{
    using namespace std::chrono;
    const year_month_day d{year(std::stoi(date.substr(0, 4))), month(unsigned(std::stoi(date.substr(5, 2)))),
                           std::chrono::day(unsigned(std::stoi(date.substr(8, 2))))};
    const year_month_day next{sys_days(d) + days(1)};
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u", int(next.year()), unsigned(next.month()),
                  unsigned(next.day()));
    return text;
}

// A calendar made from three arrays and a gauge from two, both drawn; the
// names of the calendar's properties; a click on a day fires DateChanged,
// bound to F5, which ends the input; then the date read back, GET$, SET$
// and INVOKE$ (AddDays, whose argument comes back changed) and the errors.
// Then the calendar's own input: a click while it is outside the input and
// not INDEPENDENT, the same click once it is INDEPENDENT, and Tab and
// Shift+Tab through it among the fields of an input.
TEST_F(ComponentEndToEnd, CalendarAndGauge)
{
    wxInitAllImageHandlers();
    if (!m_session)
        return;
    writeReference();
    startProgram("GUI ON\nLOGGING 8, session.log\n",
                 "1 OPEN #0: \"ROWS=24,COLS=80\", DISPLAY, OUTIN\n"
                 "5 PRINT FIELDS \"22,5,P 2/10\": \"ref.png\"\n"
                 "6 ON ERROR GOTO 900\n"
                 "10 DIM N$(1)*20, P$(1)*40, E$(1)*40, G$(1)*10, GP$(2)*20, Q$(1)*40, NM$(1)*20, X$(1)*10\n"
                 "15 DIM A$*30, R$*30, D$*30, T$*10, U$*10\n"
                 "20 LET N$(1)=\"Calendar\" : LET P$(1)=\"Date=2026-03-02\" : LET E$(1)=\"DateChanged=F5\"\n"
                 "30 PRINT FIELDS \"2,5,COMP 10/30\": MAT N$, MAT P$, MAT E$\n"
                 "40 LET G$(1)=\"Gauge\" : LET GP$(1)=\"Range=200\" : LET GP$(2)=\"Value=140\"\n"
                 "50 PRINT FIELDS \"14,5,COMP 2/40\": MAT G$, MAT GP$\n"
                 "60 OPEN #8: \"NAME=results.txt,REPLACE\", DISPLAY, OUTPUT\n"
                 "70 INPUT FIELDS \"2,5,COMP 10/30,PROPERTY_NAMES\": MAT NM$\n"
                 "80 PRINT #8: \"names \" & STR$(UDIM(NM$)) & \" \" & NM$(1)\n" +
                 marker(90, "shown") +
                 "100 LET Q$(1)=\"Date=2026-03-02\"\n"
                 "110 INPUT FIELDS \"2,5,COMP 10/30\": MAT Q$\n"
                 "120 PRINT #8: \"fkey \" & STR$(FKEY) & \" \" & Q$(1)\n"
                 "130 LET D$ = GET$(\"2,5\", \"Date\")\n"
                 "140 PRINT #8: \"get \" & D$\n"
                 "150 LET R$ = SET$(\"2,5\", \"Date=2026-03-10\")\n"
                 "160 LET A$ = \"5\"\n"
                 "170 LET R$ = INVOKE$(\"2,5\", \"AddDays\", A$)\n"
                 "180 PRINT #8: \"invoke \" & R$ & \" \" & A$ & \" \" & GET$(\"2,5\", \"Date\")\n"
                 "190 PRINT #8: \"gauge \" & GET$(\"14,5\", \"Value\")\n"
                 "210 LET D$ = GET$(\"20,70\", \"Date\")\n"
                 "220 LET D$ = SET$(\"2,5\", \"Date\")\n"
                 "230 LET D$ = GET$(\"2,5\", \"Nothing\")\n"
                 "240 PRINT FIELDS \"2,5,COMP 10/30\": MAT N$, MAT P$, MAT E$, MAT X$\n"
                 "250 PRINT #8: \"end\"\n"
                 "260 CLOSE #8\n"
                 "262 PRINT FIELDS \"2,5,COMP 10/30\": MAT N$, MAT P$, MAT E$, MAT X$ ERROR 264\n"
                 "263 GOTO 265\n"
                 "264 GOTO 265\n"
                 "265 OPEN #9: \"NAME=after.txt,REPLACE\", DISPLAY, OUTPUT\n"
                 "266 PRINT #9: \"after\"\n"
                 "267 CLOSE #9\n" +
                 marker(270, "read") +
                 // The calendar outside the input, then INDEPENDENT, then
                 // among the fields of an input.
                 "280 OPEN #8: \"NAME=focus.txt,REPLACE\", DISPLAY, OUTPUT\n" +
                 marker(290, "idle") +
                 "300 INPUT FIELDS \"22,40,C 10\": T$\n"
                 "310 PRINT #8: \"idle \" & STR$(FKEY) & \" \" & RTRM$(T$) & \" \" & GET$(\"2,5\", \"Date\")\n"
                 "320 PRINT FIELDS \"2,5,COMP 10/30,INDEPENDENT\": MAT X$\n" +
                 marker(330, "independent") +
                 "340 INPUT FIELDS \"22,40,C 10\": U$\n"
                 "350 PRINT #8: \"independent \" & STR$(FKEY) & \" \" & RTRM$(U$) & \" \" & GET$(\"2,5\", \"Date\")\n"
                 "360 LET T$=\"\" : LET U$=\"\"\n" +
                 marker(370, "tabbing") +
                 "380 INPUT FIELDS \"22,40,C 10;2,5,COMP 10/30;22,60,C 10\": T$, MAT Q$, U$\n"
                 "390 PRINT #8: \"into \" & STR$(FKEY) & \" \" & STR$(CURFLD) & \" \" & RTRM$(T$) & \" \" & Q$(1)\n" +
                 marker(400, "through") +
                 "410 INPUT FIELDS \"22,40,C 10;2,5,COMP 10/30;22,60,C 10\": T$, MAT Q$, U$\n"
                 "420 PRINT #8: \"through \" & STR$(FKEY) & \" \" & STR$(CURFLD) & \" \" & RTRM$(T$) & \" \" & RTRM$(U$)\n"
                 "430 FOR K=1 TO 3\n"
                 "440 OPEN #9: \"NAME=key\" & STR$(K) & \",REPLACE\", DISPLAY, OUTPUT\n"
                 "445 CLOSE #9\n"
                 "450 INPUT FIELDS \"22,40,C 10;2,5,COMP 10/30;22,60,C 10\": T$, MAT Q$, U$\n"
                 "460 PRINT #8: \"key \" & STR$(FKEY) & \" \" & STR$(CURFLD)\n"
                 "470 NEXT K\n"
                 "480 CLOSE #8\n" +
                 marker(490, "done") +
                 "500 SYSTEM\n"
                 "900 PRINT #8: \"error \" & STR$(ERR) & \" at \" & STR$(LINE)\n"
                 "910 CONTINUE\n");
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(m_session->reached("shown")) << m_session->log();
    const Grab whole = grab(m_session->frame());
    savePicture(whole.where, whole.rgb, "e2e_component_shown.ppm");
    ASSERT_TRUE(whole.ok());
    ASSERT_GT(whole.box(REFERENCE, 0).width, 0) << "the reference picture";

    // The gauge at 140 of 200 fills 70% of its inside.
    const Grab gauge = grab(cells(whole, 14, 5, 2, 40));
    const Geometry fill = gauge.box(GAUGE_FILL, 8);
    ASSERT_GT(fill.width, 0) << "the gauge's fill";
    EXPECT_NEAR(double(fill.width) / double(gauge.where.width - 2), 0.70, 0.02);
    EXPECT_GT(fill.height, gauge.where.height / 2);

    // The calendar: many colours of its own where the window was blank.
    const Geometry calendarArea = cells(whole, 2, 5, 10, 30);
    const Grab calendar = grab(calendarArea);
    const Rgb background = whole.at(whole.where.width - 5, whole.where.height / 2);
    int differing = 0;
    for (int y = 0; y < calendar.where.height; ++y)
        for (int x = 0; x < calendar.where.width; ++x)
            differing += calendar.at(x, y) == background ? 0 : 1;
    EXPECT_GT(differing, calendar.where.width * calendar.where.height / 20) << "the calendar is drawn";

    // A day below the one shown: the middle of the drawn calendar, below
    // the middle of its height.
    const Geometry drawn = [&] {
        int left = calendar.where.width, right = -1, top = calendar.where.height, bottom = -1;
        for (int y = 0; y < calendar.where.height; ++y)
            for (int x = 0; x < calendar.where.width; ++x)
                if (!(calendar.at(x, y) == background)) {
                    left = std::min(left, x), right = std::max(right, x);
                    top = std::min(top, y), bottom = std::max(bottom, y);
                }
        return Geometry{calendarArea.x + left, calendarArea.y + top, right - left + 1, bottom - top + 1};
    }();
    const int dayX = drawn.x + drawn.width / 2, dayY = drawn.y + drawn.height * 65 / 100;
    e2e::click(dayX, dayY);
    ASSERT_TRUE(m_session->reached("read")) << m_session->log();
    const std::vector<std::string> got = e2e::lines(m_session->read("results.txt"));
    ASSERT_EQ(got.size(), 10u) << m_session->read("results.txt");
    EXPECT_EQ(got[0], "names 1 Date");
    // The day picked: the date read back in the array and by GET$.
    ASSERT_EQ(got[1].rfind("fkey 5 Date=2026-0", 0), 0u) << got[1];
    const std::string picked = got[1].substr(std::string("fkey 5 Date=").size());
    EXPECT_EQ(picked.size(), 10u) << picked;
    EXPECT_NE(picked, "2026-03-02") << "the click changed the date";
    EXPECT_EQ(got[2], "get " + picked);
    EXPECT_EQ(got[3], "invoke 2026-03-15 2026-03-15 2026-03-15") << "AddDays 5 from March 10";
    EXPECT_EQ(got[4], "gauge 140");
    EXPECT_EQ(got[5], "error 528 at 210");
    EXPECT_EQ(got[6], "error 530 at 220");
    EXPECT_EQ(got[7], "error 520 at 230");
    EXPECT_EQ(got[8], "error 524 at 240");
    EXPECT_EQ(got[9], "end");
    EXPECT_EQ(e2e::lines(m_session->read("after.txt")), std::vector<std::string>{"after"})
        << "a file written after a field error handled with GOTO";

    // Outside the input and not INDEPENDENT: the click on the day changes
    // nothing and queues nothing, so the text typed after it ends the input.
    ASSERT_TRUE(m_session->reached("idle")) << m_session->log();
    const Grab idle = grab(calendarArea);
    e2e::click(dayX, dayY);
    m_session->type("abc");
    m_session->keys("Return");
    ASSERT_TRUE(m_session->reached("independent")) << m_session->log();
    const Grab clicked = grab(calendarArea);
    savePicture(clicked.where, clicked.rgb, "e2e_component_idle_click.ppm");
    EXPECT_EQ(changedBox(calendarArea, idle.rgb, clicked.rgb).width, 0) << "the click changed the calendar";
    // INDEPENDENT (given with an empty text, which sets nothing else): the
    // same click picks the day and its event ends the input.
    e2e::click(dayX, dayY);
    ASSERT_TRUE(m_session->reached("tabbing")) << m_session->log();
    const Grab independent = grab(calendarArea);
    EXPECT_GT(changedBox(calendarArea, idle.rgb, independent.rgb).width, 0) << "the picked day is shown";
    // Tab moves into the component, whose keys are its own (Right: the next
    // day, whose event ends the input there).
    m_session->type("ab");
    const auto focused = [&] { return occurrences(m_session->read("session.log"), FOCUS_LINE); };
    const int before = focused();
    m_session->keys("Tab");
    // The library is told the component has the focus.
    ASSERT_TRUE(waitFor([&] { return focused() > before; }, 30s)) << m_session->log();
    m_session->keys("Right");
    ASSERT_TRUE(m_session->reached("through")) << m_session->log();
    // Tab leaves it for the next field, Shift+Tab goes back through it.
    // Typed at once: keys that reach the component after a Tab it gave back
    // follow that Tab to the next field.
    run("xdotool key --delay 0 Tab Tab e f");
    m_session->keys("shift+Tab shift+Tab Return");
    // Enter, a function key and Esc end the input in the component as in
    // any field.
    const char* const endings[] = {"Return", "F2", "Escape"};
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(m_session->reached("key" + std::to_string(i + 1))) << endings[i] << "\n" << m_session->log();
        m_session->keys(std::string("Tab ") + endings[i]);
    }
    ASSERT_TRUE(m_session->reached("done")) << m_session->log();
    const std::vector<std::string> focus = e2e::lines(m_session->read("focus.txt"));
    ASSERT_EQ(focus.size(), 7u) << m_session->read("focus.txt");
    EXPECT_EQ(focus[0], "idle 0 abc 2026-03-02");
    // The text typed before still stands in the field the input reads.
    const std::string prefix = "independent 5 abc 2026-";
    ASSERT_EQ(focus[1].rfind(prefix, 0), 0u) << focus[1];
    const std::string day = focus[1].substr(prefix.size() - 5);
    EXPECT_NE(day, "2026-03-02") << "the INDEPENDENT click picked a day";
    EXPECT_EQ(focus[2], "into 5 2 ab Date=" + nextDay(day));
    EXPECT_EQ(focus[3], "through 0 1 ab ef");
    EXPECT_EQ(focus[4], "key 0 2");
    EXPECT_EQ(focus[5], "key 2 2");
    EXPECT_EQ(focus[6], "key 99 2");
}

// Without the library beside the terminal library the terminal asks what
// to do: Ignore gives up (540), Retry binds the library copied in meanwhile.
TEST_F(ComponentEndToEnd, MissingLibraryAsksToRetry)
{
    if (!m_session)
        return;
    const fs::path bin = binWithoutLibrary();
    const fs::path library = fs::path(ZQ_BIN_DIR) / "plxnet-Linux.so";
    ASSERT_TRUE(fs::exists(library));
    startWithout(bin, "10 DIM N$(1)*20, P$(1)*40\n"
                      "20 LET N$(1)=\"Gauge\" : LET P$(1)=\"Value=30\"\n"
                      "30 PRINT FIELDS \"2,5,COMP 2/30\": MAT N$, MAT P$ ERROR 50\n"
                      "40 LET E=0 : GOTO 60\n"
                      "50 LET E=ERR\n"
                      "60 PRINT FIELDS \"2,5,COMP 2/30\": MAT N$, MAT P$\n"
                      "70 OPEN #8: \"NAME=results.txt,REPLACE\", DISPLAY, OUTPUT\n"
                      "80 PRINT #8: \"first \" & STR$(E)\n"
                      "85 PRINT #8: \"second \" & GET$(\"2,5\", \"Value\")\n"
                      "90 CLOSE #8\n" +
                          marker(100, "done") + "110 SYSTEM\n");
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(boxShown()) << m_session->log();
    ASSERT_TRUE(answerBox("alt+i")) << "Ignore\n" << m_session->log();
    // The next component asks again; the library arrives before Retry.
    ASSERT_TRUE(boxShown()) << m_session->log();
    fs::copy_file(library, bin / library.filename());
    ASSERT_TRUE(answerBox("alt+r")) << "Retry\n" << m_session->log();
    ASSERT_TRUE(m_session->reached("done", 500ms)) << m_session->log();
    EXPECT_EQ(e2e::lines(m_session->read("results.txt")), (std::vector<std::string>{"first 540", "second 30"}));
}

// Abort asks to close the terminal with 99: the interpreter ends the
// session with that code, the program goes no further and nothing waits.
TEST_F(ComponentEndToEnd, MissingLibraryAbortEndsSession)
{
    if (!m_session)
        return;
    startWithout(binWithoutLibrary(), "10 DIM N$(1)*20, P$(1)*40\n"
                                      "20 LET N$(1)=\"Gauge\" : LET P$(1)=\"Value=30\"\n"
                                      "30 PRINT FIELDS \"2,5,COMP 2/30\": MAT N$, MAT P$ ERROR 50\n" +
                                          marker(40, "after") + "50 SYSTEM\n");
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(boxShown()) << m_session->log();
    ASSERT_TRUE(answerBox("alt+a")) << "Abort\n" << m_session->log();
    int status = 0;
    ASSERT_TRUE(m_session->ended(30s, status)) << "the session ends\n" << m_session->log();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 99);
    EXPECT_FALSE(m_session->exists("after")) << "the program went on";
}

} // namespace
} // namespace zq::testing
