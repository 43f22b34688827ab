// Keys that end an input at a list or a grid, and keys typed at once through
// a date field that opens its date picker or at a message box, end to end on a virtual display
// under openbox: the real zqserver (or zqcombined, or zqclient logged in
// through zqlistener) with the real terminal library, keys from xdotool,
// what the programs read back from the files they write.
#include "e2e_fields_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace zq::testing {
namespace {

using namespace fieldsession;

class EndKeysEndToEnd : public SessionTest<int> {
protected:
    std::string tag() const override
    {
        return std::string("e2e-endkeys-") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    }
    void start(const std::string& program)
    {
        startProgram("GUI ON\n", "1 OPEN #0: \"ROWS=24,COLS=80\", DISPLAY, OUTIN\n" + program);
    }
    // The keyboard to the frame: the pointer over it and the frame activated.
    void focusFrame() const
    {
        m_session->pointAtFrame();
        run("timeout 5 xdotool search --all --pid " + std::to_string(m_session->server()) + " --onlyvisible --name '" +
            std::string(e2e::TERMINAL_TITLE_PATTERN) + "' windowactivate --sync >/dev/null 2>&1");
        e2e::settled();
    }
    // Keys typed at once, or 80 ms apart as a person types.
    void typeKeys(const std::string& keys, bool atOnce) const
    {
        if (atOnce)
            run("xdotool key --delay 0 " + keys);
        else
            m_session->keys(keys);
    }
    // The program's windows shown now: the frame, and a picker while it is open.
    std::size_t shownWindows() const
    {
        return e2e::visibleWindowsOf(m_session->server(), e2e::TERMINAL_TITLE_PATTERN).size();
    }
    // Whether a picker opened over the frame and took the keyboard.
    bool pickerShown(std::size_t frameOnly) const
    {
        const bool shown = waitFor([&] { return shownWindows() > frameOnly; }, 10s);
        e2e::settled();
        return shown;
    }
    // Whether the message box titled "Orders" is shown; once the session
    // rests, it has the keyboard.
    bool boxShown() const
    {
        const bool shown = waitFor([&] { return !e2e::visibleWindowsOf(m_session->server(), "^Orders$").empty(); }, 10s);
        e2e::settled();
        return shown;
    }
    bool boxOpen() const { return !e2e::visibleWindowsOf(m_session->server(), "^Orders$").empty(); }
    bool pickerGone(std::size_t frameOnly) const
    {
        return waitFor([&] { return shownWindows() <= frameOnly; }, 10s);
    }
    // Waits for the round's result; an input still waiting (a key it never
    // got) is ended with Esc so that the rounds after it can run.
    bool roundEnded(const std::string& file) { return m_session->writtenOrEscaped(file, 8s); }
};

// A list or a grid ends the input with the key's code as any field does:
// Esc gives 99 (the toolkit grid would only clear its selection), a
// function key its number, Enter 0, after moves between rows too. Each round is typed at once and again at a person's pace, at a
// list alone, at a list beside a text box, and at a grid.
TEST_F(EndKeysEndToEnd, EscAndFunctionKeysEndAListOrAGridInput)
{
    struct Round {
        const char* keys;
        const char* result;  // FKEY and CURFLD
    };
    const Round rounds[] = {
        {"Escape", "99 1"}, {"Down Escape", "99 1"}, {"F5", "5 1"}, {"Down Return", "0 1"}, {"Up F2", "2 1"},
    };
    const std::size_t n = std::size(rounds);
    const std::string count = std::to_string(2 * n);
    const std::string where = "\" & STR$(FKEY) & \" \" & STR$(CURFLD)\n";
    start("10 DIM N$(3)*10, H$(1)*10, W(1), S$(1)*10, R(1), T$*10\n"
          "20 LET N$(1)=\"One\" : N$(2)=\"Two\" : N$(3)=\"Three\"\n"
          "30 READ MAT H$, MAT W, MAT S$\n"
          "40 DATA \"Name\",12,\"C 10\"\n"
          "50 PRINT FIELDS \"10,5,LIST 5/20,HEADERS\": (MAT H$, MAT W, MAT S$)\n"
          "60 PRINT FIELDS \"16,5,GRID 5/20,HEADERS\": (MAT H$, MAT W, MAT S$)\n"
          "70 OPEN #8: \"NAME=results.txt,REPLACE\", DISPLAY, OUTPUT\n"
          "100 FOR I = 1 TO " + count + "\n"
          "110 PRINT FIELDS \"10,5,LIST 5/20,=\": MAT N$\n" +
          marker(120, "list") +
          "130 INPUT FIELDS \"10,5,LIST 5/20,ROWSUB,SELONE\": MAT R\n"
          "140 PRINT #8: \"list " + where +
          "150 PRINT FIELDS \"10,5,LIST 5/20,=\": MAT N$\n" +
          marker(160, "beside") +
          "170 INPUT FIELDS \"10,5,LIST 5/20,ROWSUB,SELONE;11,30,C 10\": MAT R, T$\n"
          "180 PRINT #8: \"beside " + where +
          "190 PRINT FIELDS \"16,5,GRID 5/20,=\": MAT N$\n" +
          marker(200, "grid") +
          "210 INPUT FIELDS \"16,5,GRID 5/20,ROWSUB,CUR\": MAT R\n"
          "220 PRINT #8: \"grid " + where +
          "230 NEXT I\n"
          "240 CLOSE #8\n" +
          marker(250, "done") + "260 SYSTEM\n");
    if (HasFatalFailure())
        return;
    std::vector<std::string> expected;
    for (bool atOnce : {true, false})
        for (const Round& r : rounds)
            for (const char* step : {"list", "beside", "grid"}) {
                SCOPED_TRACE(std::string(step) + ": " + r.keys + (atOnce ? " at once" : " paced"));
                ASSERT_TRUE(m_session->reached(step, 800ms)) << m_session->log();
                std::filesystem::remove(m_session->dir() / step);
                focusFrame();
                typeKeys(r.keys, atOnce);
                expected.push_back(std::string(step) + " " + r.result);
            }
    ASSERT_TRUE(m_session->reached("done", 300ms)) << "an input did not end\n" << m_session->log();
    EXPECT_EQ(e2e::lines(m_session->read("results.txt")), expected);
}

// Keys typed through a date field with its picker: the picker opens as the
// input reaches the field, and the keys typed after the one that led there
// are the picker's until it ends, those after it the fields', typed at once
// (the field read the key before them, so they wait in the terminal's
// queue) as at a person's pace (they reach the picker while it is being
// mapped). Alt+Down opens the picker again the same way. The first round of
// each kind is paced, the others at once.
TEST_F(EndKeysEndToEnd, KeysTypedThroughADatePicker)
{
    struct Round {
        const char* keys;
        const char* result;
    };
    const Round rounds[] = {
        {"a Tab Return Tab b Return", "a 20240315 b 0"},
        {"a Tab Right Return Tab b Return", "a 20240316 b 0"},
        {"a Tab Down Left Return Tab b Return", "a 20240321 b 0"},
        {"a Tab Escape Tab b Return", "a 20240315 b 0"},
        {"a Tab Right Escape Tab b Return", "a 20240315 b 0"},
        {"a Tab Escape alt+Down Right Return Tab b Return", "a 20240316 b 0"},
    };
    const int repeats = 5;
    const std::size_t n = std::size(rounds) * repeats;
    start("10 DIM A$*8, B$*8\n"
          "100 FOR I = 1 TO " + std::to_string(n) + "\n"
          "110 LET A$ = \"\" : B$ = \"\" : D = DAYS(20240315, \"CCYYMMDD\")\n" +
          marker(120, "date") +
          "130 RINPUT FIELDS \"3,5,C 8;5,5,DATE(DD/MM/CCYY),^DATE_PICKER;7,5,C 8\": A$, D, B$\n"
          "140 OPEN #8: \"NAME=result.txt,REPLACE\", DISPLAY, OUTPUT\n"
          "150 PRINT #8: RTRM$(A$) & \" \" & DATE$(D, \"CCYYMMDD\") & \" \" & RTRM$(B$) & \" \" & STR$(FKEY)\n"
          "160 CLOSE #8\n"
          "170 NEXT I\n" +
          marker(180, "done") + "190 SYSTEM\n");
    if (HasFatalFailure())
        return;
    for (int k = 0; k < repeats; ++k)
        for (const Round& r : rounds) {
            const bool atOnce = k > 0;
            SCOPED_TRACE(std::string(r.keys) + (atOnce ? " at once" : " paced"));
            ASSERT_TRUE(m_session->reached("date", 300ms)) << m_session->log();
            std::filesystem::remove(m_session->dir() / "date");
            std::filesystem::remove(m_session->dir() / "result.txt");
            focusFrame();
            typeKeys(r.keys, atOnce);
            ASSERT_TRUE(waitFor([&] { return m_session->exists("result.txt"); }, 20s))
                << "the input did not end\n" << m_session->log();
            EXPECT_EQ(m_session->firstLineOf("result.txt"), r.result);
        }
    ASSERT_TRUE(m_session->reached("done", 300ms)) << m_session->log();
}

// A picker field opens at the program's value, in every request kind
// (RINPUT, PRINT then INPUT, INPUT over cleared cells or over cells an
// earlier input left showing another date), at today's date for a value of
// 0, at the field's start and inside a bordered window; Esc there keeps
// the value. A plain date field opened with Alt+Down opens at the date its
// cells show, or today's when they show none. Enter takes the date the
// picker opened at.
TEST_F(EndKeysEndToEnd, ThePickerOpensAtTheDateTheFieldShows)
{
    enum Kind { PICKER = 1, ALT_DOWN = 2, IN_WINDOW = 3 };
    struct Round {
        Kind kind;
        char shown;            // R: RINPUT shows the value; P: printed, then INPUT; C: cleared, then INPUT;
                               // L: 10 February 2027 left on the cells, then INPUT
        const char* picture;
        const char* value;     // CCYYMMDD, or 0 for an empty field
        const char* keys;      // typed at the open picker
        const char* expected;  // CCYYMMDD, or "today"
    };
    const Round rounds[] = {
        {PICKER, 'R', "DD/MM/CCYY", "20250315", "Right Return", "20250316"},
        {PICKER, 'R', "DD/MM/CCYY", "20250315", "Return", "20250315"},
        {PICKER, 'P', "DD/MM/CCYY", "20250315", "Return", "20250315"},
        {PICKER, 'C', "DD/MM/CCYY", "20250315", "Return", "20250315"},
        {ALT_DOWN, 'R', "DD/MM/CCYY", "20231130", "Left Return", "20231129"},
        {ALT_DOWN, 'P', "DD/MM/CCYY", "20231130", "Return", "20231130"},
        {ALT_DOWN, 'C', "DD/MM/CCYY", "20231130", "Return", "today"},
        {PICKER, 'R', "MM/DD/CCYY", "20201231", "Left Return", "20201230"},
        {IN_WINDOW, 'P', "CCYY-MM-DD", "20240229", "Return", "20240229"},
        {IN_WINDOW, 'C', "CCYY-MM-DD", "20240229", "Return", "20240229"},
        {PICKER, 'R', "DD/MM/CCYY", "0", "Return", "today"},
        {ALT_DOWN, 'R', "DD/MM/CCYY", "0", "Return", "today"},
        {PICKER, 'P', "D M3 CCYY", "19991105", "Down Return", "19991112"},
        {IN_WINDOW, 'R', "DD/MM/CCYY", "0", "Return", "today"},
        {ALT_DOWN, 'P', "CCYYMMDD", "20300101", "Return", "20300101"},
        {PICKER, 'L', "MM/DD/CCYY", "20250315", "Return", "20250315"},
        {PICKER, 'L', "MM/DD/CCYY", "0", "Return", "today"},
        {PICKER, 'L', "MM/DD/CCYY", "20250315", "Escape", "20250315"},
        {PICKER, 'L', "MM/DD/CCYY", "0", "Escape", "0"},
        {IN_WINDOW, 'L', "DD/MM/CCYY", "20250315", "Left Return", "20250314"},
        {IN_WINDOW, 'L', "DD/MM/CCYY", "0", "Return", "today"},
        {ALT_DOWN, 'L', "MM/DD/CCYY", "20250315", "Return", "20270210"},
    };
    std::string data;
    for (const Round& r : rounds)
        data += std::string(data.empty() ? "" : ",") + std::to_string(int(r.kind)) + ",\"" + r.shown + "\",\"" +
                r.picture + "\"," + r.value;
    start("10 DIM P$*20, S$*80, T$*80, B$*8, G$*1, H$*1, R$*8\n"
          "20 OPEN #1: \"SROW=8,SCOL=20,EROW=18,ECOL=60,BORDER=S\", DISPLAY, OUTIN\n"
          "30 DATA " + data + "\n"
          "100 FOR I = 1 TO " + std::to_string(std::size(rounds)) + "\n"
          "110 READ K, H$, P$, V\n"
          "120 LET D = 0 : B$ = \"\" : W = 0 : L = DAYS(20270210, \"CCYYMMDD\")\n"
          "130 IF V > 0 THEN LET D = DAYS(V, \"CCYYMMDD\")\n"
          "140 IF K = 3 THEN LET W = 1\n"
          "150 LET S$ = \"2,2,DATE(\" & P$ & \")\" : T$ = S$\n"
          "160 IF K <> 2 THEN LET T$ = S$ & \",^DATE_PICKER\"\n" +
          marker(170, "gate") +
          "180 INPUT FIELDS \"22,2,C 1\": G$\n"
          "182 IF H$ = \"P\" THEN PRINT #W, FIELDS S$: D\n"
          "183 IF H$ = \"L\" THEN PRINT #W, FIELDS S$: L\n"
          "184 IF H$ = \"C\" THEN PRINT #W: NEWPAGE\n"
          "186 IF H$ = \"R\" THEN RINPUT #W, FIELDS T$ & \";4,2,C 8\": D, B$\n"
          "190 IF H$ <> \"R\" THEN INPUT #W, FIELDS T$ & \";4,2,C 8\": D, B$\n"
          "200 OPEN #8: \"NAME=result.txt,REPLACE\", DISPLAY, OUTPUT\n"
          "205 LET R$ = \"0\" : IF D <> 0 THEN LET R$ = DATE$(D, \"CCYYMMDD\")\n"
          "210 PRINT #8: R$ & \" \" & DATE$(\"CCYYMMDD\") & \" \" & STR$(FKEY)\n"
          "220 CLOSE #8\n"
          "230 NEXT I\n" +
          marker(240, "done") + "250 SYSTEM\n");
    if (HasFatalFailure())
        return;
    int right = 0;
    for (const Round& r : rounds) {
        SCOPED_TRACE(std::string(r.picture) + " holding " + r.value + " shown " + r.shown + ", " + r.keys);
        ASSERT_TRUE(m_session->reached("gate", 300ms)) << m_session->log();
        std::filesystem::remove(m_session->dir() / "gate");
        std::filesystem::remove(m_session->dir() / "result.txt");
        focusFrame();
        const std::size_t frameOnly = shownWindows();
        m_session->keys("Return");
        if (r.kind == ALT_DOWN) {
            e2e::settled();
            m_session->keys("alt+Down");
        }
        ASSERT_TRUE(pickerShown(frameOnly)) << "no picker\n" << m_session->log();
        m_session->keys(r.keys);
        ASSERT_TRUE(pickerGone(frameOnly)) << "the picker stayed\n" << m_session->log();
        e2e::settled();
        m_session->keys("Return");
        ASSERT_TRUE(roundEnded("result.txt")) << "the input did not end\n" << m_session->log();
        std::istringstream line(m_session->firstLineOf("result.txt"));
        const std::vector<std::string> words{std::istream_iterator<std::string>(line), {}};
        ASSERT_EQ(words.size(), 3u) << m_session->read("result.txt");
        const std::string expected = std::string(r.expected) == "today" ? words[1] : r.expected;
        EXPECT_EQ(words[0] + " " + words[2], expected + " 0");
        right += words[0] == expected;
    }
    ASSERT_TRUE(m_session->reached("done", 300ms)) << m_session->log();
    EXPECT_EQ(right, int(std::size(rounds))) << "rounds whose picker opened at the field's date";
}

// Every key typed goes to the picker until one ends it, the rest to the
// fields, in order: typed at once while the picker opens (they wait in the
// terminal's queue), typed at once at the open picker (the display hands
// the picker keys it has no more use for) and at a person's pace; with a
// picker at the field the input starts at, a second picker later in the
// same input and the same field's picker again, in the main window and in
// a bordered one. A key lost leaves the input waiting or a field short.
TEST_F(EndKeysEndToEnd, KeysAfterTheKeyThatEndsAPickerReachTheFields)
{
    struct Round {
        const char* keys;
        const char* result;  // first date, the text field, second date, FKEY
    };
    const Round rounds[] = {
        {"Return Return", "20240315 [] 20200229 0"},
        {"Return Tab b Return", "20240315 [b] 20200229 0"},
        {"Right Return Tab b c Return", "20240316 [bc] 20200229 0"},
        {"Escape Tab b Return", "20240315 [b] 20200229 0"},
        {"Return F5", "20240315 [] 20200229 5"},
        {"Return Tab b Tab Right Return Return", "20240315 [b] 20200301 0"},
        {"Return Tab Tab Escape F2", "20240315 [] 20200229 2"},
        {"Right Return alt+Down Left Return Return", "20240315 [] 20200229 0"},
    };
    enum How { AHEAD, AT_ONCE, PACED };
    const How hows[] = {PACED, AHEAD, AT_ONCE, AHEAD, AT_ONCE};
    const std::size_t n = std::size(rounds) * std::size(hows) * 2;
    start("10 DIM B$*8, G$*1\n"
          "20 OPEN #1: \"SROW=8,SCOL=20,EROW=18,ECOL=60,BORDER=S\", DISPLAY, OUTIN\n"
          "100 FOR I = 1 TO " + std::to_string(n) + "\n"
          "110 LET D = DAYS(20240315, \"CCYYMMDD\") : E = DAYS(20200229, \"CCYYMMDD\") : B$ = \"\"\n"
          "120 LET W = MOD(I, 2)\n" +
          marker(130, "gate") +
          "140 INPUT FIELDS \"22,2,C 1\": G$\n"
          "150 RINPUT #W, FIELDS \"2,2,DATE(DD/MM/CCYY),^DATE_PICKER;4,2,C 8;6,2,DATE(DD/MM/CCYY),^DATE_PICKER\": D, B$, E\n"
          "160 OPEN #8: \"NAME=result.txt,REPLACE\", DISPLAY, OUTPUT\n"
          "170 PRINT #8: DATE$(D, \"CCYYMMDD\") & \" [\" & RTRM$(B$) & \"] \" & DATE$(E, \"CCYYMMDD\") & \" \" & STR$(FKEY)\n"
          "180 CLOSE #8\n"
          "190 NEXT I\n" +
          marker(200, "done") + "210 SYSTEM\n");
    if (HasFatalFailure())
        return;
    int whole = 0, played = 0;
    for (How how : hows)
        for (const Round& r : rounds)
            for (const char* where : {"window", "main"}) {
                const char* named[] = {"typed ahead", "at once", "paced"};
                SCOPED_TRACE(std::string(r.keys) + ", " + named[how] + ", " + where);
                ASSERT_TRUE(m_session->reached("gate", 300ms)) << m_session->log();
                std::filesystem::remove(m_session->dir() / "gate");
                std::filesystem::remove(m_session->dir() / "result.txt");
                focusFrame();
                ++played;
                if (how == AHEAD) {
                    typeKeys(std::string("Return ") + r.keys, true);
                } else {
                    const std::size_t frameOnly = shownWindows();
                    m_session->keys("Return");
                    ASSERT_TRUE(pickerShown(frameOnly)) << "no picker\n" << m_session->log();
                    typeKeys(r.keys, how == AT_ONCE);
                }
                if (!roundEnded("result.txt")) {
                    ADD_FAILURE() << "a key never reached the input";
                    continue;
                }
                const std::string got = m_session->firstLineOf("result.txt");
                EXPECT_EQ(got, r.result);
                whole += got == r.result;
            }
    ASSERT_TRUE(m_session->reached("done", 300ms)) << m_session->log();
    EXPECT_EQ(whole, played) << "rounds whose every key reached the picker or the fields";
}

// Every key typed at an open message box goes to the box until one ends it
// (Enter, Esc, Space at a button, after Tab between buttons), the rest to
// the program's next input, in order: typed at once (the display hands the
// box keys it has no more use for) and at a person's pace, with the box over
// the main window and over a bordered one. A key lost leaves the input
// waiting or a field short.
TEST_F(EndKeysEndToEnd, KeysAfterTheKeyThatEndsAMessageBoxReachTheFields)
{
    struct Round {
        const char* buttons;
        const char* keys;
        const char* result;  // the box's answer, both fields, FKEY
    };
    const Round rounds[] = {
        {"OK", "Return b c Return", "1 [bc] [] 0"},
        {"OK", "Escape b Return", "4 [b] [] 0"},
        {"OKC", "Tab Return b Tab c Return", "4 [b] [c] 0"},
        {"YN", "Return b Return", "2 [b] [] 0"},
        {"YN", "Tab Return b Return", "3 [b] [] 0"},
        {"yN", "Return b c Tab d Return", "3 [bc] [d] 0"},
        {"YN", "space b Return", "2 [b] [] 0"},
        {"YNC", "Escape F5", "4 [] [] 5"},
    };
    enum How { AT_ONCE, PACED };
    const How hows[] = {AT_ONCE, PACED, AT_ONCE};
    std::string data;
    for (std::size_t i = 0; i < std::size(hows) * 2; ++i)
        for (const Round& r : rounds)
            data += std::string(data.empty() ? "" : ",") + "\"" + r.buttons + "\"";
    const std::size_t n = std::size(rounds) * std::size(hows) * 2;
    start("10 DIM B$*8, C$*8, G$*1, K$*3\n"
          "20 OPEN #1: \"SROW=8,SCOL=20,EROW=18,ECOL=60,BORDER=S\", DISPLAY, OUTIN\n"
          "30 DATA " + data + "\n"
          "100 FOR I = 1 TO " + std::to_string(n) + "\n"
          "110 READ K$\n"
          "120 LET W = MOD(I, 2) : B$ = \"\" : C$ = \"\"\n" +
          marker(130, "gate") +
          "140 IF W = 1 THEN INPUT #1, FIELDS \"10,2,C 1\": G$ ELSE INPUT FIELDS \"22,2,C 1\": G$\n"
          "150 LET A = MSGBOX(\"Ship the order?\", \"Orders\", K$, \"QST\")\n"
          "155 RINPUT #W, FIELDS \"2,2,C 8;4,2,C 8\": B$, C$\n"
          "160 OPEN #8: \"NAME=result.txt,REPLACE\", DISPLAY, OUTPUT\n"
          "170 PRINT #8: STR$(A) & \" [\" & RTRM$(B$) & \"] [\" & RTRM$(C$) & \"] \" & STR$(FKEY)\n"
          "180 CLOSE #8\n"
          "190 NEXT I\n" +
          marker(200, "done") + "210 SYSTEM\n");
    if (HasFatalFailure())
        return;
    int whole = 0, played = 0;
    for (How how : hows)
        for (const char* where : {"window", "main"})
            for (const Round& r : rounds) {
                SCOPED_TRACE(std::string(r.buttons) + ": " + r.keys + ", " + (how == AT_ONCE ? "at once" : "paced") +
                             ", " + where);
                ASSERT_TRUE(m_session->reached("gate", 300ms)) << m_session->log();
                std::filesystem::remove(m_session->dir() / "gate");
                std::filesystem::remove(m_session->dir() / "result.txt");
                focusFrame();
                ++played;
                m_session->keys("Return");
                ASSERT_TRUE(boxShown()) << "no message box\n" << m_session->log();
                typeKeys(r.keys, how == AT_ONCE);
                if (!roundEnded("result.txt")) {
                    ADD_FAILURE() << "a key never reached the input";
                    continue;
                }
                const std::string got = m_session->firstLineOf("result.txt");
                EXPECT_EQ(got, r.result);
                whole += got == r.result;
            }
    ASSERT_TRUE(m_session->reached("done", 300ms)) << m_session->log();
    EXPECT_EQ(whole, played) << "rounds whose every key reached the message box or the fields";
}

// A Return typed before a message box shows is not the box's: it never
// answers a box nobody has read. The box waits for a key typed while it is
// shown.
TEST_F(EndKeysEndToEnd, AReturnTypedBeforeAMessageBoxShowsDoesNotAnswerIt)
{
    constexpr int ROUNDS = 2;
    start("10 DIM B$*8, G$*1\n"
          "20 OPEN #1: \"SROW=8,SCOL=20,EROW=18,ECOL=60,BORDER=S\", DISPLAY, OUTIN\n"
          "100 FOR I = 1 TO " + std::to_string(ROUNDS) + "\n"
          "120 LET W = MOD(I, 2)\n" +
          marker(130, "gate") +
          "140 IF W = 1 THEN INPUT #1, FIELDS \"10,2,C 1\": G$ ELSE INPUT FIELDS \"22,2,C 1\": G$\n"
          "145 SLEEP(1.5)\n"
          "150 LET A = MSGBOX(\"Ship the order?\", \"Orders\", \"YN\", \"QST\")\n"
          "160 OPEN #8: \"NAME=result.txt,REPLACE\", DISPLAY, OUTPUT\n"
          "170 PRINT #8: STR$(A)\n"
          "180 CLOSE #8\n"
          "190 NEXT I\n" +
          marker(200, "done") + "210 SYSTEM\n");
    if (HasFatalFailure())
        return;
    int waited = 0;
    for (int i = 1; i <= ROUNDS; ++i) {
        SCOPED_TRACE(i % 2 ? "window" : "main");
        ASSERT_TRUE(m_session->reached("gate", 300ms)) << m_session->log();
        std::filesystem::remove(m_session->dir() / "gate");
        std::filesystem::remove(m_session->dir() / "result.txt");
        focusFrame();
        typeKeys("Return Return", true);
        ASSERT_TRUE(boxShown()) << "no message box\n" << m_session->log();
        // Nothing more happens once the keys typed ahead are handled.
        e2e::settled();
        EXPECT_TRUE(boxOpen()) << "a key typed ahead answered the box";
        m_session->keys("Escape");
        ASSERT_TRUE(roundEnded("result.txt")) << m_session->log();
        const std::string got = m_session->firstLineOf("result.txt");
        EXPECT_EQ(got, "4");
        waited += got == "4";
    }
    ASSERT_TRUE(m_session->reached("done", 300ms)) << m_session->log();
    EXPECT_EQ(waited, ROUNDS) << "boxes answered by the key typed at them";
}

// The window's close box (here openbox's Alt+F4) ends a running program's
// input with 93, at a text box as at a list or a grid, and the program goes
// on; Esc at a text box gives 99.
TEST_F(EndKeysEndToEnd, TheCloseBoxEndsAnInputWith93)
{
    start("10 DIM A$*8, N$(3)*10, H$(1)*10, W(1), S$(1)*10, R(1)\n"
          "20 LET N$(1)=\"One\" : N$(2)=\"Two\" : N$(3)=\"Three\"\n"
          "30 READ MAT H$, MAT W, MAT S$\n"
          "40 DATA \"Name\",12,\"C 10\"\n"
          "50 PRINT FIELDS \"10,5,LIST 5/20,HEADERS\": (MAT H$, MAT W, MAT S$)\n"
          "60 PRINT FIELDS \"10,5,LIST 5/20,=\": MAT N$\n"
          "62 PRINT FIELDS \"16,5,GRID 5/20,HEADERS\": (MAT H$, MAT W, MAT S$)\n"
          "64 PRINT FIELDS \"16,5,GRID 5/20,=\": MAT N$\n"
          "70 OPEN #8: \"NAME=results.txt,REPLACE\", DISPLAY, OUTPUT\n" +
          marker(100, "text") +
          "110 INPUT FIELDS \"3,5,C 8\": A$\n"
          "120 PRINT #8: \"text \" & STR$(FKEY)\n" +
          marker(130, "list") +
          "140 INPUT FIELDS \"10,5,LIST 5/20,ROWSUB,SELONE\": MAT R\n"
          "150 PRINT #8: \"list \" & STR$(FKEY)\n" +
          marker(152, "grid") +
          "154 INPUT FIELDS \"16,5,GRID 5/20,ROWSUB,CUR\": MAT R\n"
          "156 PRINT #8: \"grid \" & STR$(FKEY)\n" +
          marker(160, "esc") +
          "170 INPUT FIELDS \"3,5,C 8\": A$\n"
          "180 PRINT #8: \"esc \" & STR$(FKEY)\n"
          "190 CLOSE #8\n" +
          marker(200, "done") + "210 SYSTEM\n");
    if (HasFatalFailure())
        return;
    for (const char* step : {"text", "list", "grid", "esc"}) {
        ASSERT_TRUE(m_session->reached(step)) << m_session->log();
        focusFrame();
        m_session->keys(std::string(step) == "esc" ? "Escape" : "alt+F4");
    }
    ASSERT_TRUE(m_session->reached("done", 300ms)) << m_session->log();
    EXPECT_EQ(e2e::lines(m_session->read("results.txt")), (std::vector<std::string>{"text 93", "list 93", "grid 93", "esc 99"}));
}

} // namespace
} // namespace zq::testing
