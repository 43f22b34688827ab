// Keys that end an input at a list or a grid, and keys typed at once through
// a date field that opens its date picker, end to end on a virtual display
// under openbox: the real zqserver (or zqcombined, or zqclient logged in
// through zqlistener) with the real terminal library, keys from xdotool,
// what the programs read back from the files they write.
#include "e2e_fields_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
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
        std::this_thread::sleep_for(200ms);
    }
    // Keys typed at once, or 80 ms apart as a person types.
    void typeKeys(const std::string& keys, bool atOnce) const
    {
        if (atOnce)
            run("xdotool key --delay 0 " + keys);
        else
            m_session->keys(keys);
    }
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
            std::this_thread::sleep_for(200ms);
            EXPECT_EQ(firstLine(m_session->read("result.txt")), r.result);
        }
    ASSERT_TRUE(m_session->reached("done", 300ms)) << m_session->log();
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
