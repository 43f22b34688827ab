// The terminal's dialogs a program opens, end to end on a virtual display
// under openbox: message boxes (MSGBOX with its optional arguments left
// out, keys typed at once after the session's first box) and the printer
// dialog of WIN:/SELECT cancelled with Esc, over a private CUPS queue. The
// real zqserver (or zqcombined, or zqclient logged in through zqlistener)
// with the real terminal library, keys from xdotool, what the program reads
// back in the files it writes.
#include "e2e_fields_fixture.h"
#include "../spool/private_cups.h"
#include "zqs/windows/initwx.h"

#include <gtest/gtest.h>
#include <wx/image.h>

#include <chrono>
#include <fstream>
#include <filesystem>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace zq::testing {
namespace {

using namespace fieldsession;

class ProgramDialogs : public SessionTest<int> {
protected:
    // The toolkit draws the reference of a box's message.
    void SetUp() override
    {
        ASSERT_TRUE(zq::initGuiLibrary());
        SessionTest<int>::SetUp();
    }
    std::string tag() const override
    {
        return std::string("e2e-dialogs-") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    }
    void start(const std::string& program)
    {
        startProgram("GUI ON\n", "1 OPEN #0: \"ROWS=24,COLS=80\", DISPLAY, OUTIN\n" + program);
    }
    // Waits for the program's gate, brings the frame to the front and
    // ends the gate's input with Return.
    bool passGate() const
    {
        if (!m_session->reached("gate", 300ms))
            return false;
        std::filesystem::remove(m_session->dir() / "gate");
        m_session->pointAtFrame();
        run("timeout 5 xdotool search --all --pid " + std::to_string(m_session->server()) + " --onlyvisible --name '" +
            std::string(e2e::TERMINAL_TITLE_PATTERN) + "' windowactivate --sync >/dev/null 2>&1");
        e2e::settled(2s);
        m_session->keys("Return");
        return true;
    }
    // The session's windows shown now other than its main frame and its
    // console, whatever their titles (a box without a title has none).
    std::vector<Geometry> dialogs() const
    {
        std::vector<Geometry> found;
        std::istringstream ids(e2e::findWindows("", m_session->server()));
        for (std::string id; std::getline(ids, id);) {
            const std::string name = e2e::windowName(id);
            const Geometry g = e2e::windowGeometry(id);
            if (name != "Veltrane!" && name != "Command Console" && g.width > 40 && g.height > 40)
                found.push_back(g);
        }
        return found;
    }
    // Waits for a dialog to show and the session to come to rest, so that
    // the dialog has taken the keyboard. Its place, or width 0.
    Geometry dialogShown() const
    {
        std::vector<Geometry> shown;
        waitFor([&] { return !(shown = dialogs()).empty(); }, 15s);
        e2e::settled(2s);
        return shown.empty() ? Geometry{} : shown.front();
    }
    bool dialogsGone() const
    {
        return waitFor([&] { return dialogs().empty(); }, 10s);
    }
    // Waits for a file the program writes; an input still waiting (a key
    // it never got) is ended with Esc so that the program can go on.
    bool written(const std::string& file) { return m_session->writtenOrEscaped(file, 10s); }
    // The first line of a file the program wrote and closed.
    std::string result(const std::string& file)
    {
        if (!written(file))
            return "(nothing written)";
        waitFor([&] { return !m_session->read(file).empty(); }, 2s);
        return firstLine(m_session->read(file));
    }
};

// A round of the program: it waits at a gate (an input the test ends with
// Return once it has the frame in front, as a user's key opens a box), then
// runs the statement, which sets V, and writes "<ERR or 0> <V>" into the
// file; an error in the statement is caught.
std::string round(int line, const std::string& statement, const std::string& file)
{
    auto at = [&](int step) { return std::to_string(line + step) + " "; };
    return marker(line, "gate") + at(2) + "INPUT FIELDS \"22,2,C 1\": G$\n" + at(3) + "ON ERROR GOTO " +
           std::to_string(line + 15) + "\n" + at(4) + "LET E = 0 : V = -1\n" + at(5) + statement + "\n" + at(6) +
           "GOTO " + std::to_string(line + 16) + "\n" + at(15) + "LET E = ERR\n" + at(16) + "OPEN #8: \"NAME=" + file +
           ",REPLACE\", DISPLAY, OUTPUT\n" + at(17) + "PRINT #8: STR$(E) & \" \" & STR$(V)\n" + at(18) + "CLOSE #8\n";
}

// MSGBOX's title, buttons and icon may be left out: the box shows with OK
// and the information icon, as when they are given as "OK" and "INF", and
// answers the key that ends it. A box without a title has none. Each box
// looks the same as the one with its arguments written out.
TEST_F(ProgramDialogs, MessageBoxArgumentsLeftOutTakeTheirDefaults)
{
    struct Round {
        const char* call;
        const char* keys;
        const char* result;   // ERR and the answer
        int sameAs;           // the round whose box this one's looks like (-1 none)
    };
    // The session's first box is laid out before the toolkit knows the
    // window manager's frames and comes out narrower: no box is compared
    // with it.
    const Round rounds[] = {
        {"MSGBOX(\"Stock is low\", \"Orders\", \"OKC\", \"EXCL\")", "Tab Return", "0 4", -1},
        {"MSGBOX(\"Stock is low\", \"\", \"OK\", \"INF\")", "Return", "0 1", -1},
        {"MSGBOX(\"Stock is low\")", "Return", "0 1", 1},
        {"MSGBOX(\"Stock is low\", \"Orders\", \"ok\", \"inf\")", "Escape", "0 4", -1},
        {"MSGBOX(\"Stock is low\", \"Orders\")", "Escape", "0 4", 3},
        {"MSGBOX(\"Ship the order?\", \"Orders\", \"YN\", \"INF\")", "Return", "0 2", -1},
        {"MSGBOX(\"Ship the order?\", \"Orders\", \"YN\")", "Tab Return", "0 3", 5},
        {"MSGBOX(\"Stock is low\", \"Orders\", \"OKC\", \"STOP\")", "", "811 -1", -1},
        {"MSGBOX(\"Stock is low\", \"Orders\", \"NO\")", "", "810 -1", -1},
    };
    // The messages as a label draws them, made before the session starts:
    // the reference dialog takes the keyboard while it is shown.
    std::vector<e2e::LabelInk> inks;
    for (const Round& r : rounds) {
        const std::string call = r.call;
        inks.push_back(e2e::labelInk(call.substr(8, call.find('"', 8) - 8)));
    }
    std::string program = "10 DIM G$*1\n";
    for (std::size_t i = 0; i < std::size(rounds); ++i)
        program += round(100 + int(i) * 20, std::string("LET V = ") + rounds[i].call, "box" + std::to_string(i) + ".txt");
    program += marker(800, "done") + "810 SYSTEM\n";
    start(program);
    if (HasFatalFailure())
        return;
    std::vector<wxImage> boxes(std::size(rounds));
    int answered = 0;
    for (std::size_t i = 0; i < std::size(rounds); ++i) {
        const Round& r = rounds[i];
        SCOPED_TRACE(r.call);
        const std::string file = "box" + std::to_string(i) + ".txt";
        ASSERT_TRUE(passGate()) << m_session->log();
        if (*r.keys) {
            const Geometry box = dialogShown();
            ASSERT_GT(box.width, 0) << "no message box\n" << m_session->log();
            const bool untitled = std::string(r.call).find(", \"Orders\"") == std::string::npos;
            EXPECT_EQ(e2e::visibleWindowsOf(m_session->server(), "^Orders$").empty(), untitled);
            boxes[i] = e2e::grabScreen(box);
            const std::string shot = (m_session->dir() / ("box" + std::to_string(i) + ".png")).string();
            boxes[i].SaveFile(shot, wxBITMAP_TYPE_PNG);
            EXPECT_TRUE(e2e::showsInk(boxes[i], inks[i])) << "the box shows no message; see " << shot;
            if (r.sameAs >= 0 && boxes[std::size_t(r.sameAs)].IsOk()) {
                EXPECT_EQ(e2e::differingPixels(boxes[i], boxes[std::size_t(r.sameAs)]), 0)
                    << "the box differs from the one with its arguments written out; see " << shot;
            }
            m_session->keys(r.keys);
        }
        const std::string got = result(file);
        EXPECT_EQ(got, r.result) << m_session->log();
        answered += got == r.result;
        ASSERT_TRUE(dialogsGone()) << "the box stayed";
    }
    ASSERT_TRUE(m_session->reached("done", 300ms)) << m_session->log();
    EXPECT_EQ(answered, int(std::size(rounds))) << "boxes answered as their arguments say";
    m_session->kill();
}

// Keys typed at once right after the key that ends the session's first
// message box reach the program's next input, in order, whether the input
// follows at once or after a pause. Each run is a session of its own: the
// box is the first thing its program shows, and nothing in the main window
// has had the keyboard before it.
TEST_F(ProgramDialogs, KeysTypedAtOnceAfterTheSessionsFirstBoxReachTheFields)
{
    constexpr int RUNS = 6;
    int whole = 0;
    for (int n = 1; n <= RUNS; ++n) {
        const bool pause = n % 2 == 0;
        SCOPED_TRACE("session " + std::to_string(n) + (pause ? ", a pause before the input" : ""));
        if (n > 1) {
            // The last session's answer is in: it is ended rather than
            // given its ten seconds to end by itself.
            m_session->kill();
            m_session.reset();
            m_session = std::make_unique<Session>(tag() + "-" + std::to_string(n));
        }
        start(std::string("10 DIM A$*10\n"
                          "40 LET B = MSGBOX(\"Round 1\", \"Box1\", \"OK\", \"INF\")\n") +
              (pause ? "42 FOR I = 1 TO 300000\n44 NEXT I\n" : "") +
              "50 INPUT FIELDS \"10,30,C 10\": A$\n"
              "60 OPEN #8: \"NAME=result.txt,REPLACE\", DISPLAY, OUTPUT\n"
              "70 PRINT #8: STR$(B) & \" [\" & RTRM$(A$) & \"] \" & STR$(FKEY)\n"
              "80 CLOSE #8\n"
              "90 SYSTEM\n");
        if (HasFatalFailure())
            return;
        ASSERT_GT(dialogShown().width, 0) << "no message box\n" << m_session->log();
        run("xdotool key --delay 0 Return a b c Return");
        const std::string got = result("result.txt");
        EXPECT_EQ(got, "1 [abc] 0") << m_session->log();
        whole += got == "1 [abc] 0";
    }
    EXPECT_EQ(whole, RUNS) << "sessions whose every key reached the box or the field";
    m_session->kill();
}

// Esc at the printer dialog of WIN:/SELECT (and of DIRECT:/SELECT, a raw
// job): the OPEN succeeds on a job whose printer is "CANCELED" (FILE$ says
// so), the report's PRINT and CLOSE succeed, and nothing is printed,
// whether or not the terminal's machine has a printer to fall back on. With a printer (a private CUPS
// queue) the next report prints there as the queue's first job; without
// one it fails as any report to a printer that is not there.
TEST_F(ProgramDialogs, ACancelledPrinterChoicePrintsNothingAndFailsNothing)
{
    auto report = [](int line, const std::string& device, const std::string& text, const std::string& file) {
        auto at = [&](int step) { return std::to_string(line + step) + " "; };
        return at(0) + "ON ERROR GOTO " + std::to_string(line + 8) + "\n" + at(1) + "LET E = 0 : L = 0 : F$ = \"\"\n" +
               at(2) + "OPEN #1: \"NAME=" + device + "\", DISPLAY, OUTPUT\n" + at(3) + "LET F$ = FILE$(1)\n" + at(4) +
               "PRINT #1: \"" + text + "\"\n" + at(5) + "CLOSE #1:\n" + at(6) + "GOTO " + std::to_string(line + 10) +
               "\n" + at(8) + "LET E = ERR : L = LINE\n" + at(10) + "OPEN #8: \"NAME=" + file +
               ",REPLACE\", DISPLAY, OUTPUT\n" + at(11) + "PRINT #8: STR$(E) & \" \" & STR$(L) & \" [\" & F$ & \"]\"\n" +
               at(12) + "CLOSE #8\n";
    };
    const std::string program = "10 DIM F$*60, G$*1\n" + marker(100, "gate") + "102 INPUT FIELDS \"22,2,C 1\": G$\n" +
                                report(110, "WIN:/SELECT", "Not to be printed", "cancelled.txt") +
                                marker(125, "gate") + "127 INPUT FIELDS \"22,2,C 1\": G$\n" +
                                report(130, "DIRECT:/SELECT", "Not to be sent", "rawcancelled.txt") +
                                report(150, "WIN:/zqdesk", "Printed after", "printed.txt") + marker(800, "done") +
                                "810 SYSTEM\n";
    struct Case {
        std::vector<std::string> queues;
        const char* printed;  // the next report's result, as far as given
    };
    const Case cases[] = {{{"zqdesk"}, "0 0 [WIN:/zqdesk @"}, {{}, "4152 152 []"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.queues.empty() ? "no printer" : "a printer");
        if (&c != &cases[0]) {
            m_session.reset();
            m_session = std::make_unique<Session>(tag() + "-none");
        }
        PrivateCups cups(c.queues);
        ASSERT_TRUE(cups.ok()) << cups.startLog();
        start(program);
        if (HasFatalFailure())
            return;
        // The framework's job, then a raw one: each dialog cancelled. A gate
        // before each keeps the next dialog from standing in for the last.
        for (const char* file : {"cancelled.txt", "rawcancelled.txt"}) {
            SCOPED_TRACE(file);
            ASSERT_TRUE(passGate()) << m_session->log();
            ASSERT_GT(dialogShown().width, 0) << "no printer dialog\n" << m_session->log();
            m_session->keys("Escape");
            EXPECT_EQ(result(file), "0 0 [CANCELED]") << m_session->log();
            ASSERT_TRUE(dialogsGone()) << "the printer dialog stayed";
        }
        EXPECT_EQ(result("printed.txt").rfind(c.printed, 0), 0u) << m_session->log();
        ASSERT_TRUE(m_session->reached("done", 300ms)) << m_session->log();
        m_session->kill();
        if (c.queues.empty())
            continue;
        const auto jobs = cups.jobs("zqdesk");
        ASSERT_EQ(jobs.size(), 1u) << "the cancelled report was printed, or the next one was not\n"
                                   << m_session->log();
        const fs::path job = m_session->dir() / "job.pdf";
        std::ofstream(job, std::ios::binary) << jobs[0];
        EXPECT_NE(run("pdftotext '" + job.string() + "' - 2>&1").find("Printed after"), std::string::npos);
    }
}

} // namespace
} // namespace zq::testing
