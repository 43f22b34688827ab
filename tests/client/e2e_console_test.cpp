// The whole program on a virtual display: the real zqserver with the real
// terminal library beside it. The start-up window is answered, a program is
// typed at READY and run, and its output is looked for in a screenshot of
// the console window (saved in the build's test-artifacts/client folder):
// HELLO must appear there exactly as the text screen draws it. Then the
// print-screen key sends the text of the screen's cells to the interpreter,
// which prints it on the configured print-screen printer (a queue of a
// private CUPS scheduler); the copy that PRINTDIR keeps of every print file
// is where its rows are read back, and the queue must get the same bytes.
// A procedure typed at READY runs and the session goes on; the status line
// shows the run status while a program loops, and every field in full.
#include "e2e_support.h"
#include "terminal_fixture.h"
#include "../server/helpfixture.h"
#include "../spool/private_cups.h"
#include "../services/odbc_fixture.h"

#include "zqs/client/dispatcher.h"
#include "zqs/client/mainframe.h"
#include "zqs/client/sessions.h"
#include "zqs/shared/version.h"
#include "zqs/windows/initwx.h"
#include "zqs/windows/textscreen.h"

#include <wx/clipbrd.h>
#include <wx/dcmemory.h>
#include <wx/frame.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace zq::testing {
namespace {

using namespace e2e;

// The visible windows of the session titled "Veltrane!" (start-up window,
// main frame). Frames this test program makes itself carry the same title.
std::vector<Geometry> terminalWindows(pid_t owner) { return visibleWindowsOf(owner, TERMINAL_TITLE_PATTERN); }

// The screen once it shows the text, else the last one taken when the limit
// passed: a busy machine may take seconds to draw.
wxImage shotShowing(const Geometry& frame, const std::string& text, std::chrono::milliseconds limit = 30s)
{
    wxImage shot;
    waitFor(
        [&] {
            shot = grabScreen(frame);
            return consoleShows(shot, text);
        },
        limit, 500ms);
    return shot;
}

// Logging at level 6; the terminal's settings and data in the folder.
SessionOptions consoleOptions()
{
    SessionOptions o;
    o.logging = 6;
    o.server.dataHome = true;
    return o;
}

class ConsoleEndToEnd : public EndToEndTest {
protected:
    ConsoleEndToEnd() : EndToEndTest("e2e", consoleOptions()) {}
    void SetUp() override
    {
        EndToEndTest::SetUp();
        fs::create_directories(dir() / "prints");
        // The print screen on printer 10 (the default printer, no dialog)
        // with a copy of each print file kept in "prints".
        configure("PRINTSCREEN REPLACE PRN:/10\n"
                  "PRINTDIR prints\n");
    }
    void TearDown() override { kill(); }

    void startServer()
    {
        const std::string failed = launch(ZQ_BIN_DIR);
        ASSERT_TRUE(failed.empty()) << failed;
    }

    static void type(const std::string& text) { typeLine(text); }

    // Starts the session, answers the start-up window (OK sits left of the
    // middle, Wait right of it) and puts the pointer (and so the keyboard)
    // on the console window.
    void openConsole(Geometry& frame)
    {
        startServer();
        if (HasFatalFailure())
            return;
        const std::string failed = openMainFrame([&] { return terminalWindows(server()); }, {-50, 27}, frame);
        ASSERT_TRUE(failed.empty()) << failed;
        pointAt(frame);
        settled();
    }

    // The program's output is on the screen once this returns.
    static void typeProgramAndRun(const Geometry& frame)
    {
        type("10 PRINT \"HELLO\"");
        settled();
        type("RUN");
        shotShowing(frame, "HELLO");
        settled();
    }

    // SYSTEM at READY ends the session with exit status 0.
    void endSession()
    {
        type("SYSTEM");
        int status = 0;
        const bool ended = this->ended(10s, status);
        EXPECT_TRUE(ended) << "SYSTEM did not end the session";
        if (ended) {
            EXPECT_TRUE(WIFEXITED(status));
            EXPECT_EQ(WEXITSTATUS(status), 0) << read("server.out");
        }
    }

    std::string sessionLog() const { return read("session.log"); }

    void linesTypedAfterAnErrorStopStay(const std::string& config, const std::string& mode);
};

TEST_F(ConsoleEndToEnd, ProgramTypedAtReadyPrintsOnTheConsole)
{
    Geometry frame;
    openConsole(frame);
    if (HasFatalFailure())
        return;
    typeProgramAndRun(frame);

    const wxImage shot = grabScreen(frame);
    ASSERT_TRUE(shot.SaveFile(artifact("e2e_console.png"), wxBITMAP_TYPE_PNG));
    const bool found = consoleShows(shot, "HELLO");
    EXPECT_TRUE(found) << "HELLO is not on the console; see " << artifact("e2e_console.png");

    endSession();
}

// The X window id of the session's main frame (the largest visible window
// with its title); empty when none.
std::string mainFrameId(pid_t owner)
{
    std::istringstream ids(findWindows(TERMINAL_TITLE_PATTERN, owner));
    std::string best;
    int largest = 0;
    for (std::string id; std::getline(ids, id);) {
        const Geometry g = windowGeometry(id);
        if (g.width * g.height > largest) {
            largest = g.width * g.height;
            best = id;
        }
    }
    return best;
}

// The console is made larger, smaller, larger and back to its first size:
// after each, the line printed before the first change and the line typed
// and printed after it are on the screen at the new cell size.
TEST_F(ConsoleEndToEnd, EveryLineStaysVisibleWhenTheConsoleIsResized)
{
    Geometry frame;
    openConsole(frame);
    if (HasFatalFailure())
        return;
    const std::string id = mainFrameId(server());
    ASSERT_FALSE(id.empty());
    type("PRINT \"LINE ONE\"");
    ASSERT_TRUE(consoleShows(shotShowing(frame, "LINE ONE"), "LINE ONE"));
    // The cells follow the size (80 x 25 of them in the client area): the
    // lines are looked for at about the cell size each size gives.
    struct Step {
        int width, height;
        std::string number;
        std::pair<int, int> minCell, maxCell;
    };
    const std::vector<Step> steps = {{1000, 700, "4201", {11, 24}, {13, 28}},
                                     {400, 250, "4202", {3, 6}, {5, 9}},
                                     {1000, 700, "4203", {11, 24}, {13, 28}},
                                     {698, 479, "4204", {7, 15}, {9, 18}}};
    for (const Step& step : steps) {
        const std::string size = std::to_string(step.width) + "x" + std::to_string(step.height);
        SCOPED_TRACE(size);
        run("xdotool windowsize --sync " + id + " " + std::to_string(step.width) + " " + std::to_string(step.height));
        Geometry now;
        ASSERT_TRUE(waitFor(
            [&] {
                now = windowGeometry(id);
                return now.width == step.width && now.height == step.height;
            },
            20s))
            << "the window manager did not apply " << size;
        type("PRINT " + step.number);
        wxImage shot;
        const bool both = waitFor(
            [&] {
                shot = grabScreen(now);
                return consoleShows(shot, "LINE ONE", step.minCell, step.maxCell) &&
                       consoleShows(shot, " " + step.number, step.minCell, step.maxCell);
            },
            30s, 1s);
        const std::string name = "e2e_console_resized_" + size + ".png";
        shot.SaveFile(artifact(name), wxBITMAP_TYPE_PNG);
        EXPECT_TRUE(both) << "a line is missing after the resize; see " << artifact(name);
    }
    endSession();
}

// A refused command and a refused program line stay on the console, as the
// line of a command that ran does, and the next prompt takes a new line.
TEST_F(ConsoleEndToEnd, RefusedLinesStayOnTheConsole)
{
    Geometry frame;
    openConsole(frame);
    if (HasFatalFailure())
        return;
    type("PRNT \"hello\"");
    shotShowing(frame, "PRNT \"hello\"");
    settled();
    type("10 PRINT \"A");
    shotShowing(frame, "10 PRINT \"A");
    settled();
    type("PRINT 4545");
    const wxImage shot = shotShowing(frame, " 4545");
    ASSERT_TRUE(shot.SaveFile(artifact("e2e_console_refused.png"), wxBITMAP_TYPE_PNG));
    EXPECT_TRUE(consoleShows(shot, " 4545")) << "see " << artifact("e2e_console_refused.png");
    EXPECT_TRUE(consoleShows(shot, "PRNT \"hello\"")) << "see " << artifact("e2e_console_refused.png");
    EXPECT_TRUE(consoleShows(shot, "10 PRINT \"A")) << "see " << artifact("e2e_console_refused.png");
    endSession();
}

// COPY to CON: draws the file's text on the console; the attention key
// (Ctrl+A) stops an OS command the console waits for, and READY comes back.
TEST_F(ConsoleEndToEnd, CopyToConsoleAndAttentionStopsACommand)
{
    write("a.txt", "COPIEDLINE\n");
    Geometry frame;
    openConsole(frame);
    if (HasFatalFailure())
        return;
    type("COPY a.txt CON:");
    const wxImage copied = shotShowing(frame, "COPIEDLINE");
    ASSERT_TRUE(copied.SaveFile(artifact("e2e_copy_con.png"), wxBITMAP_TYPE_PNG));
    EXPECT_TRUE(consoleShows(copied, "COPIEDLINE")) << "see " << artifact("e2e_copy_con.png");

    type("SYSTEM sleep 120");
    // The console waits for the command once the session rests.
    settled();
    run("xdotool key ctrl+a");
    settled();
    // Printed as two pieces, so that only the output reads AFTER.
    type("PRINT \"AF\"&\"TER\"");
    EXPECT_TRUE(waitFor(
        [&] {
            const wxImage shot = grabScreen(frame);
            return consoleShows(shot, "AFTER");
        },
        20s, 1s))
        << "the command was not stopped; see " << artifact("e2e_attention_system.png");
    grabScreen(frame).SaveFile(artifact("e2e_attention_system.png"), wxBITMAP_TYPE_PNG);
    endSession();
}

// STATUS writes its reports on the console window: ENV through a filter,
// the terminal's own fonts (the test's font set has one fixed-pitch face),
// a named attribute as the terminal resolved it for GUI mode and the
// variables of a program's DIM check. The help
// key on a typed line opens the topic of the command help file in the
// folder, and F2 leaves it with READY back.
TEST_F(ConsoleEndToEnd, StatusReportAndHelpTopicOnTheConsole)
{
    configure("BASEYEAR 1950\nATTRIBUTE [ALERT]R\n");
    write("qvcmd.qvh", helpfixture::build({helpfixture::Topic{"LIST", "LISTHELPTEXT shows lines.\n", {}, "", false}}));
    Geometry frame;
    openConsole(frame);
    if (HasFatalFailure())
        return;
    type("STATUS ENV BASEYEAR");
    const wxImage status = shotShowing(frame, "STATUS.CONFIG.BASEYEAR\") is \"1950\"");
    ASSERT_TRUE(status.SaveFile(artifact("e2e_status.png"), wxBITMAP_TYPE_PNG));
    EXPECT_TRUE(consoleShows(status, "STATUS.CONFIG.BASEYEAR\") is \"1950\""))
        << "see " << artifact("e2e_status.png");

    type("STATUS FONTS");
    const wxImage fonts = shotShowing(frame, "DejaVu Sans Mono");
    ASSERT_TRUE(fonts.SaveFile(artifact("e2e_status_fonts.png"), wxBITMAP_TYPE_PNG));
    EXPECT_TRUE(consoleShows(fonts, "DejaVu Sans Mono")) << "see " << artifact("e2e_status_fonts.png");

    type("STATUS ATTRIBUTES");
    const std::string alert = "ATTRIBUTE [ALERT] FOREGROUND=windows-hilite BACKGROUND=windows-hilite";
    const wxImage attributes = shotShowing(frame, alert);
    ASSERT_TRUE(attributes.SaveFile(artifact("e2e_status_attributes.png"), wxBITMAP_TYPE_PNG));
    EXPECT_TRUE(consoleShows(attributes, alert)) << "see " << artifact("e2e_status_attributes.png");

    type("10 DIM SPARE(3), USED(3)");
    type("20 LET USED(1) = COUNTER");
    type("STATUS DIMS");
    const wxImage dims = shotShowing(frame, "Undimmed variables");
    ASSERT_TRUE(dims.SaveFile(artifact("e2e_status_dims.png"), wxBITMAP_TYPE_PNG));
    for (const char* text : {"Duplicates", "Unreferenced", "SPARE", "Undimmed variables", "COUNTER"})
        EXPECT_TRUE(consoleShows(dims, text)) << text << "; see " << artifact("e2e_status_dims.png");

    run("xdotool type --delay 40 'LIST'");
    run("xdotool key F1");
    const wxImage help = shotShowing(frame, "Press F2 to exit");
    ASSERT_TRUE(help.SaveFile(artifact("e2e_help.png"), wxBITMAP_TYPE_PNG));
    EXPECT_TRUE(consoleShows(help, "LISTHELPTEXT shows lines.")) << "see " << artifact("e2e_help.png");
    EXPECT_TRUE(consoleShows(help, "Press F2 to exit")) << "see " << artifact("e2e_help.png");
    run("xdotool key F2");
    settled();
    // The typed line is offered again: clear it before ending.
    run("xdotool key End");
    for (int i = 0; i < 6; ++i)
        run("xdotool key BackSpace");
    endSession();
}

// RUN TRACE: the number of each line that runs stays on the console, on the
// line the program's PRINT then ends. Lines joined by CR LF in one PRINT
// are rows of their own, not one row cut at 80 columns.
TEST_F(ConsoleEndToEnd, TracedLineNumbersAndPrintedLineBreaksOnTheConsole)
{
    Geometry frame;
    openConsole(frame);
    if (HasFatalFailure())
        return;
    for (const char* line : {"10 A=1", "20 FOR I=1 TO 3", "30 A=A*2", "40 NEXT I", "50 PRINT \"A=\";A"})
        type(line);
    type("RUN TRACE");
    const std::string traced = "00010 00020 00030 00040 00030 00040 00030 00040 00050 A= 8";
    const wxImage trace = shotShowing(frame, traced);
    ASSERT_TRUE(trace.SaveFile(artifact("e2e_trace.png"), wxBITMAP_TYPE_PNG));
    EXPECT_TRUE(consoleShows(trace, traced)) << "see " << artifact("e2e_trace.png");

    type("PRINT RPT$(\"X\",50) & CHR$(13) & CHR$(10) & RPT$(\"Y\",50)");
    const std::string second(50, 'Y');
    const wxImage lines = shotShowing(frame, second);
    ASSERT_TRUE(lines.SaveFile(artifact("e2e_print_crlf.png"), wxBITMAP_TYPE_PNG));
    EXPECT_TRUE(consoleShows(lines, std::string(50, 'X'))) << "see " << artifact("e2e_print_crlf.png");
    EXPECT_TRUE(consoleShows(lines, second)) << "see " << artifact("e2e_print_crlf.png");
    endSession();
}

// The command help file the build installs beside zqserver: HELP PRINT
// and HELP ERRn show their topics in the console window; F2 leaves with
// READY back.
TEST_F(ConsoleEndToEnd, ShippedHelpTopicOnTheConsole)
{
    Geometry frame;
    openConsole(frame);
    if (HasFatalFailure())
        return;
    type("HELP PRINT");
    const wxImage help = shotShowing(frame, "PRINT - write values");
    ASSERT_TRUE(help.SaveFile(artifact("e2e_help_print.png"), wxBITMAP_TYPE_PNG));
    EXPECT_TRUE(consoleShows(help, "PRINT - write values to the console")) << "see " << artifact("e2e_help_print.png");
    EXPECT_TRUE(consoleShows(help, "Example: 50 PRINT \"A=\";A")) << "see " << artifact("e2e_help_print.png");
    run("xdotool key F2");
    settled();
    // An error's topic fits the console's 80 columns: no word is cut off.
    type("HELP ERR1032");
    const wxImage wrapped = shotShowing(frame, "been referenced");
    ASSERT_TRUE(wrapped.SaveFile(artifact("e2e_help_err1032.png"), wxBITMAP_TYPE_PNG));
    EXPECT_TRUE(consoleShows(wrapped, "been referenced")) << "see " << artifact("e2e_help_err1032.png");
    run("xdotool key Escape");   // F2 would go back to PRINT
    settled();
    // The number in any width.
    type("HELP ERR726");
    const wxImage narrow = shotShowing(frame, "data mapping error");
    ASSERT_TRUE(narrow.SaveFile(artifact("e2e_help_err726.png"), wxBITMAP_TYPE_PNG));
    EXPECT_TRUE(consoleShows(narrow, "Error 726")) << "see " << artifact("e2e_help_err726.png");
    run("xdotool key Escape");
    settled();
    type("HELP NOSUCHTOPIC");
    const std::string error = "Help Error 4273   help keyword or topic not found   NOSUCHTOPIC";
    const wxImage missing = shotShowing(frame, error);
    ASSERT_TRUE(missing.SaveFile(artifact("e2e_help_missing.png"), wxBITMAP_TYPE_PNG));
    EXPECT_TRUE(consoleShows(missing, error)) << "see " << artifact("e2e_help_missing.png");
    endSession();
}

// The rows of a print file: CR LF after each row, blanks on the right dropped.
std::vector<std::string> printedRows(const std::string& bytes)
{
    std::vector<std::string> rows;
    std::size_t start = 0;
    while (start < bytes.size()) {
        std::size_t end = bytes.find("\r\n", start);
        if (end == std::string::npos)
            end = bytes.size();
        std::string row = bytes.substr(start, end - start);
        if (!row.empty() && row.back() == '\f')
            row.pop_back();
        row.erase(row.find_last_not_of(' ') + 1);
        rows.push_back(row);
        start = end + 2;
    }
    return rows;
}

TEST_F(ConsoleEndToEnd, PrintScreenKeyPrintsTheTextOfTheScreenCells)
{
    // PRN:/10 is CUPS's default destination: a private scheduler's queue.
    PrivateCups cups({"zqscreen"});
    ASSERT_TRUE(cups.ok()) << cups.startLog();
    Geometry frame;
    openConsole(frame);
    if (HasFatalFailure())
        return;
    typeProgramAndRun(frame);

    // Ctrl+P is the terminal's print-screen key: it reads the cells of the
    // text screen and hands their text to the interpreter.
    run("xdotool key ctrl+p");
    const fs::path prints = dir() / "prints";
    auto printFile = [&] {
        for (const auto& entry : fs::directory_iterator(prints))
            if (entry.is_regular_file() && entry.file_size() > 0)
                return entry.path();
        return fs::path();
    };
    waitFor([&] { return !printFile().empty() || sessionLog().find("Print screen") != std::string::npos; }, 10s);
    settled();
    const std::string log = sessionLog();
    const fs::path copy = printFile();
    endSession();

    // The terminal's rows and columns must describe the bytes it sent.
    EXPECT_EQ(log.find("Print screen refused"), std::string::npos) << log;
    ASSERT_FALSE(copy.empty()) << "the print screen was not printed:\n" << log;

    const std::string bytes = readFile(copy);
    // The printer got what the copy holds.
    const auto jobs = cups.jobs("zqscreen");
    ASSERT_EQ(jobs.size(), 1u) << log;
    EXPECT_EQ(jobs[0], bytes);
    const std::vector<std::string> rows = printedRows(bytes);
    const std::string where = "\n" + bytes;
    // The typed lines and the program's output, one under the other.
    const std::vector<std::string> expected = {"10 PRINT \"HELLO\"", "RUN", "HELLO"};
    auto first = std::search(rows.begin(), rows.end(), expected.begin(), expected.end());
    EXPECT_NE(first, rows.end()) << where;
    // The status line is printed below the screen's rows.
    EXPECT_TRUE(std::any_of(rows.begin(), rows.end(), [](const std::string& r) { return r.rfind("READY", 0) == 0; }))
        << where;
}

// The clipboard between this process and the session's terminal library:
// ENV$("CLIPBOARD") reads what another program put there, SETENV puts the
// program's text there for other programs. This process owns the clipboard
// first and answers for it while it waits, as any desktop program does.
TEST_F(ConsoleEndToEnd, ClipboardThroughEnvAndSetenv)
{
    ASSERT_TRUE(wxTheClipboard->Open());
    wxTheClipboard->SetData(new wxTextDataObject("copied in another program"));
    wxTheClipboard->Close();

    Geometry frame;
    openConsole(frame);
    if (HasFatalFailure())
        return;
    for (const char* line : {"10 OPEN #1: \"NAME=clip.txt,NEW,RECL=200\", DISPLAY, OUTPUT",
                             "20 PRINT #1: \"GOT \" & ENV$(\"Clipboard\")",
                             "30 X = SETENV(\"CLIPBOARD\", \"set by the program\")",
                             "40 PRINT #1: \"BACK \" & ENV$(\"CLIPBOARD\")", "50 CLOSE #1:", "RUN"}) {
        type(line);
        settled();
    }
    // The program's file, wherever the default drive put it.
    auto contents = [&] {
        for (const auto& entry : fs::recursive_directory_iterator(dir()))
            if (entry.path().filename() == "clip.txt")
                return readFile(entry.path());
        return std::string();
    };
    const bool written = waitFor(
        [&] {
            pumpPendingEvents();
            return contents().find("BACK") != std::string::npos;
        },
        20s);
    const std::string text = contents();
    EXPECT_TRUE(written) << text << sessionLog();
    EXPECT_NE(text.find("GOT copied in another program"), std::string::npos) << text;
    EXPECT_NE(text.find("BACK set by the program"), std::string::npos) << text;

    // The terminal library now owns the clipboard; this process reads it.
    std::string owned;
    ASSERT_TRUE(wxTheClipboard->Open());
    wxTextDataObject data;
    if (wxTheClipboard->GetData(data))
        owned = data.GetText().utf8_str();
    wxTheClipboard->Close();
    EXPECT_EQ(owned, "set by the program");

    endSession();
}

// Between the lines of a procedure the interpreter asks the terminal for a
// pending key; the keys typed for the PROC command itself announce one.
TEST_F(ConsoleEndToEnd, ProcedureTypedAtReadyRunsAndTheSessionGoesOn)
{
    std::ofstream(dir() / "demo.prc") << "PRINT \"PROC\"&\"DONE\"\r\nPRINT \"SECOND\"&\"LINE\"\r\n";
    Geometry frame;
    openConsole(frame);
    if (HasFatalFailure())
        return;
    type("PROC demo.prc");
    shotShowing(frame, "SECONDLINE");
    settled();
    int status = 0;
    ASSERT_NE(::waitpid(server(), &status, WNOHANG), server())
        << "the session ended with " << (WIFEXITED(status) ? WEXITSTATUS(status) : -1) << ":\n"
        << read("server.out");

    const wxImage shot = grabScreen(frame);
    ASSERT_TRUE(shot.SaveFile(artifact("e2e_procedure.png"), wxBITMAP_TYPE_PNG));
    EXPECT_TRUE(consoleShows(shot, "PROCDONE")) << "see " << artifact("e2e_procedure.png");
    EXPECT_TRUE(consoleShows(shot, "SECONDLINE")) << "see " << artifact("e2e_procedure.png");
    EXPECT_EQ(sessionLog().find("refused"), std::string::npos) << sessionLog();
    endSession();
}

// The run status changes to RUN when the program starts, not when the GUI
// next has nothing to do; the fields are as wide as their texts.
TEST_F(ConsoleEndToEnd, StatusLineShowsTheRunStatusWhileAProgramLoops)
{
    Geometry frame;
    openConsole(frame);
    if (HasFatalFailure())
        return;
    const wxImage ready = grabScreen(frame);
    ASSERT_TRUE(ready.SaveFile(artifact("e2e_status_ready.png"), wxBITMAP_TYPE_PNG));

    type("10 PRINT \"LO\"&\"OP\"");
    type("20 GOTO 20");
    type("RUN");
    const std::string version = std::string(VERSION_TEXT).substr(std::strlen("Release "));
    const ReferenceBar atReady = referenceBar(frame, {{0, {"READY"}}, {1, {VERSION_TEXT}}, {7, {version}}});
    const ReferenceBar atRun = referenceBar(frame, {{0, {"RUN"}}, {1, {VERSION_TEXT}}, {7, {version}}});
    // The program never rests: the screen is read once it shows the loop's
    // line and the run status.
    wxImage running;
    waitFor(
        [&] {
            running = grabScreen(frame);
            return consoleShows(running, "LOOP") && sameField(running, atRun, 0);
        },
        30s, 500ms);
    ASSERT_TRUE(running.SaveFile(artifact("e2e_status_running.png"), wxBITMAP_TYPE_PNG));
    EXPECT_TRUE(consoleShows(running, "LOOP")) << "see " << artifact("e2e_status_running.png");

    ASSERT_TRUE(atReady.picture.SaveFile(artifact("e2e_status_reference.png"), wxBITMAP_TYPE_PNG));
    EXPECT_TRUE(sameField(ready, atReady, 0)) << "see " << artifact("e2e_status_ready.png");
    EXPECT_TRUE(sameField(running, atRun, 0)) << "see " << artifact("e2e_status_running.png");
    EXPECT_FALSE(sameField(running, atReady, 0)) << "see " << artifact("e2e_status_running.png");
    // The version field holds the whole number.
    EXPECT_TRUE(sameField(ready, atReady, 7)) << "see " << artifact("e2e_status_ready.png");
    EXPECT_TRUE(sameField(running, atRun, 7)) << "see " << artifact("e2e_status_running.png");
}

TEST_F(ConsoleEndToEnd, StatusLineShowsTheErrorPositionInFull)
{
    Geometry frame;
    openConsole(frame);
    if (HasFatalFailure())
        return;
    type("10 X = 1 / 0");
    type("RUN");
    const ReferenceBar error = referenceBar(frame, {{0, {"ERROR"}}, {2, {"   6"}}, {3, {"00010:01"}}});
    wxImage shot;
    waitFor(
        [&] {
            shot = grabScreen(frame);
            return sameField(shot, error, 0) && sameField(shot, error, 2) && sameField(shot, error, 3);
        },
        30s, 500ms);
    ASSERT_TRUE(shot.SaveFile(artifact("e2e_status_error.png"), wxBITMAP_TYPE_PNG));
    EXPECT_TRUE(sameField(shot, error, 0)) << "see " << artifact("e2e_status_error.png");
    EXPECT_TRUE(sameField(shot, error, 2)) << "see " << artifact("e2e_status_error.png");
    EXPECT_TRUE(sameField(shot, error, 3)) << "see " << artifact("e2e_status_error.png");
}

// RETRY and CONTINUE typed at READY after a typed statement failed answer
// 211 and READY goes on: every line typed after them runs, and the last
// writes the three answers.
TEST_F(ConsoleEndToEnd, RetryAndContinueAfterATypedStatementFailedAnswer211)
{
    Geometry frame;
    openConsole(frame);
    if (HasFatalFailure())
        return;
    for (const std::string& line : retryAfterTypedErrorLines()) {
        type(line);
        settled();
    }
    const bool written = waitFor([&] { return answersOf211(read("answers.txt")) >= 0; }, 60s);
    const wxImage shot = grabScreen(frame);
    ASSERT_TRUE(shot.SaveFile(artifact("e2e_console_retry_at_ready.png"), wxBITMAP_TYPE_PNG));
    ASSERT_TRUE(written) << "READY did not go on; see " << artifact("e2e_console_retry_at_ready.png") << "\n"
                         << read("server.out");
    EXPECT_EQ(answersOf211(read("answers.txt")), 3) << read("answers.txt");
    endSession();
}

// A library with channels of its own (NOFILES) draws on a console of its
// own: while it waits for input only its text is on the screen, and when
// the call returns the program's console is back.
TEST_F(ConsoleEndToEnd, NofilesLibraryDrawsOnAConsoleOfItsOwn)
{
    Geometry frame;
    openConsole(frame);
    if (HasFatalFailure())
        return;
    for (const char* line : {"10 DEF LIBRARY FNASK", "20 PRINT \"LIB\"&\"SIDE\"", "30 INPUT A$", "40 FNASK = 1",
                             "50 FNEND", "SAVE SCRLIB", "CLEAR", "10 PRINT \"MAIN\"&\"SIDE\"",
                             "20 LIBRARY NOFILES, \"SCRLIB\": FNASK", "30 X = FNASK", "40 PRINT \"BACK\"&\"HOME\""})
        type(line);
    type("RUN");
    const wxImage inLibrary = shotShowing(frame, "LIBSIDE");
    ASSERT_TRUE(inLibrary.SaveFile(artifact("e2e_nofiles_library.png"), wxBITMAP_TYPE_PNG));
    EXPECT_TRUE(consoleShows(inLibrary, "LIBSIDE")) << "see " << artifact("e2e_nofiles_library.png");
    EXPECT_FALSE(consoleShows(inLibrary, "MAINSIDE")) << "see " << artifact("e2e_nofiles_library.png");

    type("OK");
    const wxImage back = shotShowing(frame, "BACKHOME");
    ASSERT_TRUE(back.SaveFile(artifact("e2e_nofiles_back.png"), wxBITMAP_TYPE_PNG));
    EXPECT_TRUE(consoleShows(back, "MAINSIDE")) << "see " << artifact("e2e_nofiles_back.png");
    EXPECT_TRUE(consoleShows(back, "BACKHOME")) << "see " << artifact("e2e_nofiles_back.png");
    EXPECT_FALSE(consoleShows(back, "LIBSIDE")) << "see " << artifact("e2e_nofiles_back.png");
    EXPECT_EQ(sessionLog().find("refused"), std::string::npos) << sessionLog();
    // The keyboard is the program's console's again.
    type("PRINT 7*6");
    const wxImage typed = shotShowing(frame, "42");
    ASSERT_TRUE(typed.SaveFile(artifact("e2e_nofiles_typed.png"), wxBITMAP_TYPE_PNG));
    EXPECT_TRUE(consoleShows(typed, "42")) << "see " << artifact("e2e_nofiles_typed.png");
    endSession();
}


// The prompt's keys on the real console: F2 steps back through the command
// history and F3 goes to its newest line, and the recalled line runs on
// Enter; Up on an empty line lists the program line before the one shown.
TEST_F(ConsoleEndToEnd, HistoryAndListingKeysAtThePrompt)
{
    write("zqconfig.sys", "LOGGING 8, session.log\n");
    Geometry frame;
    openConsole(frame);
    if (HasFatalFailure())
        return;
    const fs::path one = dir() / "one.txt";
    const fs::path two = dir() / "two.txt";
    for (const char* line : {"10 REM TEN", "20 REM TWENTY", "30 REM THIRTY", "LIST >one.txt", "LIST >two.txt"}) {
        type(line);
        settled();
    }
    ASSERT_TRUE(waitFor([&] { return fs::exists(one) && fs::exists(two); }, 10s)) << sessionLog();
    fs::remove(one);
    fs::remove(two);

    // Older, older (the first LIST), then the newest again: the second runs.
    run("xdotool key --delay 400 F2 F2 F3 Return");
    EXPECT_TRUE(waitFor([&] { return fs::exists(two); }, 10s)) << sessionLog();
    EXPECT_FALSE(fs::exists(one));
    fs::remove(two);
    settled();
    run("xdotool key --delay 400 F2 F2 Return");
    EXPECT_TRUE(waitFor([&] { return fs::exists(one); }, 10s)) << sessionLog();
    EXPECT_FALSE(fs::exists(two));

    type("LIST 30");
    settled();
    run("xdotool key Up");
    EXPECT_TRUE(waitFor([&] { return sessionLog().find("Command entered LIST * 00020") != std::string::npos; }, 10s))
        << sessionLog();
    wxImage shot = grabScreen(frame);
    if (shot.IsOk())
        shot.SaveFile(artifact("e2e_prompt_keys.png"), wxBITMAP_TYPE_PNG);
    endSession();
}

// F7 marks where the cursor stands and, pressed again, copies up to the
// cursor; F8 pastes the copy at the cursor: the line entered then holds the
// text twice.
TEST_F(ConsoleEndToEnd, MarkCopyAndPasteKeysAtThePrompt)
{
    write("zqconfig.sys", "LOGGING 8, session.log\n");
    Geometry frame;
    openConsole(frame);
    if (HasFatalFailure())
        return;
    run("xdotool type --delay 40 '10 REM AB'");
    run("xdotool key --delay 400 Left Left F7 Right Right F7 F8 Return");
    settled();
    type("LIST >ab.txt");
    const fs::path listed = dir() / "ab.txt";
    ASSERT_TRUE(waitFor([&] { return fs::exists(listed) && fs::file_size(listed) > 0; }, 10s)) << sessionLog();
    std::ifstream in(listed);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "00010 REM ABAB\r") << sessionLog();
    wxImage shot = grabScreen(frame);
    if (shot.IsOk())
        shot.SaveFile(artifact("e2e_prompt_paste.png"), wxBITMAP_TYPE_PNG);
    endSession();
}

// F9 at READY with a library loaded beside the main program opens the choice
// dialog; the line picked with the keyboard and OK becomes the current
// program, which is what LIST writes out afterwards.
TEST_F(ConsoleEndToEnd, ChoiceDialogReturnsTheChosenLine)
{
    Geometry frame;
    openConsole(frame);
    if (HasFatalFailure())
        return;
    for (const char* line : {"10 REM LIBRARY LINE", "SAVE LIB", "CLEAR", "10 REM MAIN LINE", "LOAD LIB RESIDENT"}) {
        type(line);
        settled();
    }
    run("xdotool key F9");
    const std::string title = "^Choose a library$";
    ASSERT_TRUE(waitFor([&] { return !visibleWindowsOf(server(), title).empty(); }, 10s)) << "no choice dialog";
    settled();
    const std::vector<Geometry> dialogs = visibleWindowsOf(server(), title);
    ASSERT_FALSE(dialogs.empty()) << "no choice dialog";
    const Geometry g = dialogs.front();
    // The keyboard follows the pointer: from OK to the list, one line down,
    // back to OK and press it.
    pointAt(g);
    settled();
    wxImage shot = grabScreen(g);
    if (shot.IsOk())
        shot.SaveFile(artifact("e2e_choice.png"), wxBITMAP_TYPE_PNG);
    run("xdotool key --delay 150 Tab Down Tab Return");
    ASSERT_TRUE(waitFor([&] { return visibleWindowsOf(server(), title).empty(); }, 10s))
        << "the choice dialog stayed open";

    pointAt(frame);
    settled();
    type("LIST >listed.txt");
    std::string listed;
    waitFor(
        [&] {
            listed = readFile(dir() / "listed.txt");
            return !listed.empty();
        },
        10s);
    EXPECT_NE(listed.find("LIBRARY LINE"), std::string::npos) << listed << sessionLog();
    EXPECT_EQ(listed.find("MAIN LINE"), std::string::npos) << listed;
    endSession();
}

// On the user's first start of the day the start-up window waits; its Wait
// button keeps it open past its 20 seconds; OK then lets the session go on
// and keeps the window's position in the settings.
TEST_F(ConsoleEndToEnd, SplashWaitKeepsItOpenAndOkStoresItsPosition)
{
    startFirstOfDay();
    startServer();
    ASSERT_TRUE(waitFor([&] { return !terminalWindows(server()).empty(); }, 30s)) << "no start-up window";
    settled();
    const Geometry splash = terminalWindows(server()).front();
    const int buttonY = splash.y + splash.height - 27;
    click(splash.x + splash.width / 2 + 50, buttonY);
    // Nothing more happens: the window's own 20 seconds pass while it stays.
    std::this_thread::sleep_for(22s);
    const std::vector<Geometry> still = terminalWindows(server());
    ASSERT_EQ(still.size(), 1u) << "the start-up window closed after Wait";
    EXPECT_EQ(still.front().width, splash.width);
    click(splash.x + splash.width / 2 - 50, buttonY);
    Geometry frame;
    ASSERT_TRUE(waitFor(
        [&] {
            for (const Geometry& g : terminalWindows(server()))
                if (isMainFrame(g)) {
                    frame = g;
                    return true;
                }
            return false;
        },
        20s))
        << "OK did not let the session go on";
    std::string settings;
    for (const auto& entry : fs::recursive_directory_iterator(dir() / "config"))
        if (entry.is_regular_file())
            settings += readFile(entry.path());
    const std::size_t group = settings.find("[Splash\\ Screen]");
    ASSERT_NE(group, std::string::npos) << settings;
    // The window's own place: its client area, or under a window manager
    // the frame around it (the frame's border and title bar above and left).
    const std::size_t at = settings.find("WindowPosition=", group);
    ASSERT_NE(at, std::string::npos) << settings;
    int x = 0, y = 0;
    ASSERT_EQ(std::sscanf(settings.c_str() + at, "WindowPosition=%d,%d", &x, &y), 2) << settings;
    EXPECT_LE(x, splash.x);
    EXPECT_GE(x, splash.x - 10) << settings;
    EXPECT_LE(y, splash.y);
    EXPECT_GE(y, splash.y - 40) << settings;
    settled();
    pointAt(frame);
    settled();
    endSession();
}

// A program stops on an error at a READ of its database channel (no WRITE
// ran the query yet); the lines typed at READY afterwards, and what they
// printed, stay on the console when the procedure that loads the mended
// program and runs it ends the waiting program.
void ConsoleEndToEnd::linesTypedAfterAnErrorStopStay(const std::string& config, const std::string& mode)
{
    if (const std::string missing = zqodbc::OdbcEnvironment::instance().unavailable(); !missing.empty())
        GTEST_SKIP() << missing;
    const std::string dsn = zqodbc::OdbcEnvironment::instance().sqliteDataSource("stopped" + mode);
    configure(config + "DATABASE DB DSN=" + dsn + "\n");
    write("prog.txt", "10 PRINT \"SECOND\"&\"RUN\"\n");
    write("run.prc", "LOAD prog.txt SOURCE\nRUN\n");
    Geometry frame;
    openConsole(frame);
    if (HasFatalFailure())
        return;
    // In GUI mode the console is a frame of its own.
    const auto console = [&] {
        const std::vector<Geometry> found = visibleWindowsOf(server(), "^Command Console$");
        if (!found.empty())
            activateWindow(server(), "^Command Console$");
        return found.empty() ? frame : found.front();
    };
    for (const char* line : {"10 PRINT \"FIRST\"&\"RUN\"", "20 OPEN #1: \"DATABASE=DB\", SQL \"SELECT 1\", OUTIN",
                             "30 READ #1: X", "40 PRINT \"NEVER\"", "RUN"})
        type(line);
    const std::string stopped = "e2e_console_sql_stopped_" + mode + ".png";
    ASSERT_TRUE(shotShowing(console(), "FIRSTRUN").SaveFile(artifact(stopped), wxBITMAP_TYPE_PNG));
    settled();
    type("PRINT \"TYPED\"&\"AT READY\"");
    type("LIST 30");
    ASSERT_TRUE(consoleShows(shotShowing(console(), "TYPEDAT READY"), "TYPEDAT READY")) << "see " << artifact(stopped);
    type("PROC run.prc");
    const std::string name = "e2e_console_sql_next_run_" + mode + ".png";
    const wxImage shot = shotShowing(console(), "SECONDRUN");
    ASSERT_TRUE(shot.SaveFile(artifact(name), wxBITMAP_TYPE_PNG));
    EXPECT_TRUE(consoleShows(shot, "SECONDRUN")) << "see " << artifact(name);
    for (const char* text : {"FIRSTRUN", "PRINT \"TYPED\"&\"AT READY\"", "TYPEDAT READY", "LIST 30", "00030 READ #1: X",
                             "PROC run.prc"})
        EXPECT_TRUE(consoleShows(shot, text)) << text << "; see " << artifact(name);
    endSession();
}

TEST_F(ConsoleEndToEnd, LinesTypedAfterAnErrorStopStayWhenTheNextRunStarts)
{
    linesTypedAfterAnErrorStopStay("", "text");
}

TEST_F(ConsoleEndToEnd, LinesTypedAfterAnErrorStopStayWhenTheNextRunStartsInGuiMode)
{
    linesTypedAfterAnErrorStopStay("GUI ON\n", "gui");
}

} // namespace

} // namespace zq::testing
