// The debugger link through the real zqserver and a debugger of our own on
// 127.0.0.1: the frames it receives byte for byte, commands it types, breaks,
// channel data, forwarded log lines, who may attach, and the DEBUG command's
// refusals.
#include "harness.h"
#include "harness_debugger.h"
#include "harness_zqdebug.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <arpa/inet.h>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using zqlang::Console;
using zqlang::ConsoleRun;
using zqlang::DebugFrame;
using zqlang::TestDebugger;
using Bytes = std::vector<std::uint8_t>;

constexpr int FIELD_ERROR = 2;
constexpr int READY = 14, STEP = 7;
constexpr int NOT_INPUT_MODE = 430;

Bytes frame(int type, std::initializer_list<std::int32_t> numbers)
{
    Bytes out;
    auto put = [&](std::uint32_t v) {
        for (int s = 24; s >= 0; s -= 8)
            out.push_back(std::uint8_t(v >> s));
    };
    put(std::uint32_t(8 + 4 * numbers.size()));
    put(std::uint32_t(type));
    for (auto n : numbers)
        put(std::uint32_t(n));
    return out;
}

Bytes textFrame(int type, const std::string& text)
{
    Bytes out = frame(type, {});
    const std::uint32_t total = std::uint32_t(out.size() + text.size());
    for (int i = 0; i < 4; ++i)
        out[i] = std::uint8_t(total >> (24 - 8 * i));
    out.insert(out.end(), text.begin(), text.end());
    return out;
}

bool shownError(const ConsoleRun& r, const std::string& number)
{
    const auto shown = r.statusHistory(FIELD_ERROR);
    return std::find(shown.begin(), shown.end(), number) != shown.end();
}

// Types a command as the debugger: its answer, then frames up to the next
// prompt (kept in d.skipped).
int issue(TestDebugger& d, const std::string& command)
{
    d.skipped.clear();
    d.send(2, command);
    DebugFrame answer = d.nextOfType(103);
    d.nextOfType(102);
    return answer.number(0);
}

TEST(DebuggerLink, ConnectsBreaksAndTypesCommands)
{
    TestDebugger d;
    Console c;
    c.type("CONFIG LOGGING 8, session.log")
        .type("DEBUG CONNECT 127.0.0.1:" + std::to_string(d.port()))
        .type("DEBUG CONSOLE OFF");
    const pid_t session = c.start();
    ASSERT_TRUE(d.accept());
    // The prompts after CONNECT and CONSOLE OFF: READY, no error.
    EXPECT_EQ(d.nextOfType(102).bytes, frame(102, {READY, 0}));
    EXPECT_EQ(d.nextOfType(102).bytes, frame(102, {READY, 0}));

    for (const char* line : {"10 X = 1", "20 X = 5 : Y = 2", "30 PRINT \"E\"&\"ND\"", "BREAK 20:2"})
        EXPECT_EQ(issue(d, line), 0) << line;
    d.skipped.clear();
    d.send(2, "RUN");
    EXPECT_EQ(d.nextOfType(103).bytes, frame(103, {0}));
    EXPECT_EQ(d.nextOfType(107).bytes, frame(107, {20, 2}));
    EXPECT_EQ(d.nextOfType(102).bytes, frame(102, {STEP, 0}));

    // A command over 2000 bytes is refused; exactly 2000 is taken.
    d.send(2, std::string(2001, ' '));
    EXPECT_EQ(d.nextOfType(103).bytes, frame(103, {1060}));
    EXPECT_EQ(issue(d, "REM" + std::string(1997, ' ')), 0);

    d.send(1);
    EXPECT_EQ(d.nextOfType(101).bytes, frame(101, {}));

    // Log lines come with their passwords masked.
    d.skipped.clear();
    d.send(2, "CONFIG DATABASE X, PASSWORD=hunter2");
    d.nextOfType(103);
    d.nextOfType(102);
    bool masked = false;
    for (const DebugFrame& f : d.skipped) {
        EXPECT_EQ(f.text(0).find("hunter2"), std::string::npos);
        if (f.type == 110 && f.number(0) == 1 && f.text(2).find("PASSWORD=****") != std::string::npos)
            masked = true;
    }
    EXPECT_TRUE(masked);

    EXPECT_EQ(issue(d, "GO"), 0);
    // An unknown request ends the link with TERMINATE_CONNECTION.
    d.send(3);
    EXPECT_EQ(d.nextOfType(200).bytes, frame(200, {}));
    EXPECT_TRUE(d.closedByPeer());

    ConsoleRun r = c.finish(session);
    EXPECT_TRUE(r.has("IN 10097 DEBUGGERKEY_ASYNC i:4097")) << r.dump();
    EXPECT_TRUE(r.has("IN 10098 DEBUGCONSOLEOFF_ASYNC")) << r.dump();
    EXPECT_TRUE(r.shows("END")) << r.dump();
    EXPECT_NE(c.read("session.log").find("Unknown debug message 3"), std::string::npos) << c.read("session.log");
}

// A prompt takes one line. Two commands sent together at one prompt: the
// first is taken, the second is refused (to be typed again) or waits for
// the next prompt; a line answered as taken is never replaced by the next.
TEST(DebuggerLink, TwoCommandsAtOnePromptLoseNeither)
{
    TestDebugger d;
    Console c;
    c.type("DEBUG CONNECT 127.0.0.1:" + std::to_string(d.port())).type("DEBUG CONSOLE OFF");
    const pid_t session = c.start();
    ASSERT_TRUE(d.accept());
    d.nextOfType(102);
    d.nextOfType(102);
    const std::string print = "20 PRINT #1: \"HI\"";
    Bytes both = textFrame(2, "10 OPEN #1: \"NAME=DEBUG:7\", DISPLAY, OUTPUT");
    const Bytes after = textFrame(2, print);
    both.insert(both.end(), after.begin(), after.end());
    d.sendRaw(both);
    EXPECT_EQ(d.nextOfType(103).bytes, frame(103, {0}));
    const int second = d.nextOfType(103).number(0);
    EXPECT_TRUE(second == 0 || second == NOT_INPUT_MODE) << second;
    d.nextOfType(102);
    if (second == NOT_INPUT_MODE) {
        EXPECT_EQ(issue(d, print), 0);
    }
    d.skipped.clear();
    d.send(2, "RUN");
    EXPECT_EQ(d.nextOfType(103).bytes, frame(103, {0}));
    const DebugFrame data = d.nextOfType(104);
    EXPECT_EQ(data.number(0), 7);
    EXPECT_EQ(data.text(1).substr(0, 2), "HI");
    EXPECT_EQ(d.nextOfType(102).bytes, frame(102, {READY, 0}));
    d.send(200);
    EXPECT_TRUE(d.closedByPeer());
    ConsoleRun r = c.finish(session);
    EXPECT_FALSE(shownError(r, "704")) << r.dump();
}

TEST(DebuggerLink, ChannelDataAndVariableBreaks)
{
    TestDebugger d;
    Console c;
    c.type({"10 OPEN #1: \"NAME=DEBUG:7,RECL=2000\", DISPLAY, OUTPUT", "20 PRINT #1: RPT$(\"A\", 1500)",
            "30 PRINT #1: RPT$(\"B\", 1500)", "40 OPEN #2: \"NAME=DEBUG:8,RECL=2000\", DISPLAY, OUTPUT",
            "50 PRINT #2: \"C\"", "60 X = 2", "70 PRINT X", "BREAK X"})
        .type("DEBUG CONNECT 127.0.0.1:" + std::to_string(d.port()))
        .type("DEBUG CONSOLE OFF");
    const pid_t session = c.start();
    ASSERT_TRUE(d.accept());
    d.nextOfType(102);
    d.nextOfType(102);
    d.skipped.clear();
    d.send(2, "RUN");
    d.nextOfType(103);
    // Each write of 1500 bytes is a frame of its own; channels never mix.
    DebugFrame a = d.nextOfType(104), b = d.nextOfType(104), cc = d.nextOfType(104);
    EXPECT_EQ(a.number(0), 7);
    EXPECT_EQ(a.text(1).substr(0, 1500), std::string(1500, 'A'));
    EXPECT_EQ(a.text(1).find('B'), std::string::npos);
    EXPECT_EQ(b.number(0), 7);
    EXPECT_EQ(b.text(1).substr(0, 1500), std::string(1500, 'B'));
    EXPECT_EQ(cc.number(0), 8);
    EXPECT_EQ(cc.text(1).substr(0, 1), "C");
    DebugFrame v = d.nextOfType(105);
    EXPECT_EQ(v.text(0), "X");
    EXPECT_EQ(d.nextOfType(102).number(0), STEP);
    d.send(200);
    EXPECT_TRUE(d.closedByPeer());
    ConsoleRun r = c.finish(session);
    EXPECT_FALSE(shownError(r, "626")) << r.dump();
}

// DEBUG LISTEN binds to loopback and takes only this user's programs: a
// connection from another user is closed and the wait goes on.
TEST(DebuggerLink, ListenRefusesAnotherUsersProgram)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to connect as another user";
    const int port = zqlang::freeLoopbackPort();
    Console c;
    c.type("CONFIG LOGGING 8, session.log").type("DEBUG LISTEN " + std::to_string(port));
    const pid_t session = c.start();

    const pid_t stranger = ::fork();
    if (stranger == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(2);
        TestDebugger other;
        if (!other.connectTo(port))
            ::_exit(3);
        // Refused: the link closes without a frame.
        ::_exit(other.next(20000).type == -1 ? 0 : 4);
    }
    int status = 0;
    ::waitpid(stranger, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    TestDebugger d;
    ASSERT_TRUE(d.connectTo(port));
    EXPECT_EQ(d.nextOfType(102).bytes, frame(102, {READY, 0}));
    d.send(200);
    ConsoleRun r = c.finish(session);
    EXPECT_NE(c.read("session.log").find("refused"), std::string::npos) << c.read("session.log");
    EXPECT_FALSE(shownError(r, "428")) << r.dump();
}

// DEBUG CONNECT to this machine links only to a program of this user: any
// user may listen on a free port (8556 too), and a debugger may type any
// command. Another user's listener is dropped before it hears or says
// anything, and the command fails; this user's own is taken.
TEST(DebuggerLink, ConnectRefusesAnotherUsersListener)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to listen as another user";
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t stranger = ::fork();
    if (stranger == 0) {
        ::close(ready[0]);
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(2);
        TestDebugger other;
        const int port = other.port();
        if (::write(ready[1], &port, sizeof port) != sizeof port || !other.accept(60000))
            ::_exit(3);
        // Were the link kept, this would run as the interpreter's user.
        other.send(2, "SYSTEM -E sh -c \"id > taken.txt\"");
        ::_exit(other.next(20000).type == -1 ? 0 : 4);
    }
    ::close(ready[1]);
    int port = 0;
    const bool told = ::read(ready[0], &port, sizeof port) == sizeof port;
    ::close(ready[0]);
    ASSERT_TRUE(told);

    TestDebugger own;
    Console c;
    c.type("CONFIG LOGGING 8, session.log")
        .type("DEBUG CONNECT 127.0.0.1:" + std::to_string(port))
        .type("DEBUG CONNECT 127.0.0.1:" + std::to_string(own.port()));
    const pid_t session = c.start();
    ASSERT_TRUE(own.accept());
    EXPECT_NE(own.nextOfType(102).type, -1);
    own.send(200);
    int status = 0;
    ::waitpid(stranger, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    ConsoleRun r = c.finish(session);
    EXPECT_TRUE(shownError(r, "424")) << r.dump();
    EXPECT_NE(c.read("session.log").find("refused"), std::string::npos) << c.read("session.log");
    EXPECT_FALSE(c.exists("taken.txt"));
}

// The terminal's own waits (a message box here) serve the debugger through
// the pump the interpreter handed it: a break is answered while the box is
// up, and the break key reaches the terminal before the box is answered.
TEST(DebuggerLink, TheTerminalsPumpServesTheDebugger)
{
    TestDebugger d;
    Console c;
    c.rule("on MSGBOX_CALL pump DEBUGGERKEY_ASYNC ; reply int 1");
    c.type("CONFIG LOGGING 8, session.log")
        .type("DEBUG CONNECT 127.0.0.1:" + std::to_string(d.port()))
        .type({"10 X = DEBUG_STR(1, \"BOX COMING\")", "20 Y = MSGBOX(\"hello\")", "30 PRINT \"AF\"&\"TER\"", "RUN"});
    const pid_t session = c.start();
    ASSERT_TRUE(d.accept());
    bool announced = false;
    while (!announced) {
        const DebugFrame f = d.nextOfType(110);
        if (f.type == -1)
            break;
        announced = f.text(2).find("BOX COMING") != std::string::npos;
    }
    ASSERT_TRUE(announced);
    d.send(1);
    EXPECT_EQ(d.nextOfType(101).bytes, frame(101, {}));
    d.send(200);
    ConsoleRun r = c.finish(session);
    const auto key = std::find_if(r.frames.begin(), r.frames.end(),
                                  [](const std::string& l) { return l.rfind("IN 10097 DEBUGGERKEY_ASYNC i:4097", 0) == 0; });
    const auto answer = std::find_if(r.frames.begin(), r.frames.end(),
                                     [](const std::string& l) { return l.find("MSGBOX_RET") != std::string::npos; });
    ASSERT_NE(key, r.frames.end()) << r.dump();
    EXPECT_LT(key, answer) << r.dump();
    EXPECT_TRUE(r.has("PUMP done")) << r.dump();
}

// While a debugger steps the program the terminal keeps the console up:
// RUN STEP sends PROGRAM_CONTROL 1 with a debugger attached, 0 without.
TEST(DebuggerLink, SteppingKeepsTheConsoleUp)
{
    for (const bool attached : {false, true}) {
        TestDebugger d;
        Console c;
        if (attached)
            c.type("DEBUG CONNECT 127.0.0.1:" + std::to_string(d.port()));
        c.type({"10 X = 1", "20 X = 2", "RUN STEP"});
        const pid_t session = c.start();
        if (attached) {
            ASSERT_TRUE(d.accept());
        }
        ConsoleRun r = c.finish(session);
        EXPECT_TRUE(r.has(std::string("IN 10101 PROGRAM_CONTROL_ASYNC i:") + (attached ? "1" : "0")))
            << attached << r.dump();
        EXPECT_FALSE(r.has(std::string("IN 10101 PROGRAM_CONTROL_ASYNC i:") + (attached ? "0" : "1")))
            << attached << r.dump();
    }
}

// DEBUG INTERNAL MESSAGES: the link's totals each way, then every named
// action with its calls and bytes, on the console or into a file.
TEST(DebuggerLink, InternalMessagesListsTheTraffic)
{
    Console c;
    c.rule("on KEYBOARD_CALL when i:2 reply int 32");
    c.type({"DEBUG INTERNAL MESSAGES", "DEBUG INTERNAL MESSAGES >msgs.txt", "DEBUG INTERNAL MESSAGES msgs2.txt"});
    ConsoleRun r = c.run();
    EXPECT_TRUE(r.shows("server sent calls")) << r.dump();
    EXPECT_TRUE(shownError(r, "1006")) << r.dump();
    EXPECT_FALSE(c.exists("msgs2.txt"));
    const std::string m = c.read("msgs.txt");
    EXPECT_EQ(m.rfind("server sent calls ", 0), 0u) << m;
    EXPECT_NE(m.find("client sent calls "), std::string::npos) << m;
    // Requests went out and replies came back: both directions are counted.
    for (const char* name : {" SCREEN_CALL calls", " LINPUT_RET calls"}) {
        const std::size_t at = m.find(name);
        ASSERT_NE(at, std::string::npos) << name << m;
        EXPECT_GT(std::atoi(m.c_str() + at + std::strlen(name)), 0) << name << m;
        const std::size_t lineStart = m.rfind('\n', at) + 1;
        EXPECT_EQ(m.substr(lineStart, 8), "Action [") << m;
    }
}

TEST(DebuggerLink, RequestsTheCommandRefuses)
{
    const int closedPort = zqlang::freeLoopbackPort();
    const struct {
        std::string line;
        const char* error;
    } cases[] = {
        {"DEBUG", "1006"},
        {"DEBUG BOGUS", "1006"},
        {"DEBUG STEP INTO", "1006"},
        {"DEBUG CONSOLE OFF", "1006"}, // no debugger attached
        {"DEBUG LISTEN 12ab", "426"},
        {"DEBUG CONNECT 127.0.0.1:" + std::to_string(closedPort), "424"},
        {"DEBUG PROFILE FAST x.bin", "1006"},
    };
    for (const auto& k : cases) {
        Console c;
        c.type(k.line);
        ConsoleRun r = c.run();
        EXPECT_TRUE(shownError(r, k.error)) << k.line << r.dump();
    }
}

TEST(Profiler, TimedProfileRecordsEachLine)
{
    Console c;
    c.type({"10 X = 1", "20 X = 2", "30 X = 3", "DEBUG PROFILE TIMED prof.bin", "RUN", "DEBUG PROFILE STOP"});
    ConsoleRun r = c.run();
    const std::string p = c.read("prof.bin");
    // Type 1 names the program (identifier 1), then line 10's position,
    // its time and the end mark; the first line has no time of its own.
    ASSERT_GE(p.size(), 5u) << r.dump();
    EXPECT_EQ(p.substr(0, 3), std::string("\x01\x00\x01", 3));
    const std::size_t nameLength = (std::uint8_t(p[3]) << 8) | std::uint8_t(p[4]);
    const std::size_t at = 5 + nameLength;
    ASSERT_GE(p.size(), at + 8 + 9 + 1);
    EXPECT_EQ(p.substr(at, 8), std::string("\x03\x00\x01\x00\x00\x00\x0a\x01", 8));
    EXPECT_EQ(p[at + 8], '\x04');
    EXPECT_EQ(p[at + 17], '\x06');
    EXPECT_EQ(p.substr(at + 18, 8), std::string("\x03\x00\x01\x00\x00\x00\x14\x01", 8));
}

TEST(Profiler, SampledProfileHoldsSamples)
{
    Console c;
    c.type({"10 FOR I = 1 TO 400000", "20 X = X + I", "30 NEXT I", "DEBUG PROFILE SAMPLED prof.bin", "RUN",
            "DEBUG PROFILE STOP"});
    ConsoleRun r = c.run();
    const std::string p = c.read("prof.bin");
    ASSERT_GE(p.size(), 5u) << r.dump();
    EXPECT_EQ(p.substr(0, 3), std::string("\x01\x00\x01", 3));
    const std::size_t at = 5 + ((std::uint8_t(p[3]) << 8) | std::uint8_t(p[4]));
    // A sample: the position (a line of the loop), no callers, the marks.
    ASSERT_GE(p.size(), at + 10);
    EXPECT_EQ(p[at], '\x03');
    const int line = std::uint8_t(p[at + 6]);
    EXPECT_TRUE(line == 10 || line == 20 || line == 30) << line;
    EXPECT_EQ(p.substr(at + 8, 2), std::string("\x09\x06", 2));
}

TEST(Profiler, RefusesFilesItMustNotWrite)
{
    Console c;
    std::ofstream(c.dir() / "victim.txt") << "keep";
    std::filesystem::create_symlink(c.dir() / "victim.txt", c.dir() / "prof.bin");
    c.type({"10 X = 1", "DEBUG PROFILE TIMED prof.bin", "DEBUG PROFILE TIMED nodir/p.bin", "DEBUG PROFILE STOP",
            "RUN"});
    ConsoleRun r = c.run();
    EXPECT_EQ(c.read("victim.txt"), "keep");
    EXPECT_GE(r.statusHistory(FIELD_ERROR).size(), 2u) << r.dump();
    EXPECT_FALSE(c.exists("nodir/p.bin"));
}

} // namespace

namespace {

using zqlang::attachZqdebug;

// zqdebug, the debugger client users run, against DEBUG LISTEN: the lines
// it reads are typed at the interpreter's prompt, and it prints the channel
// data, the break and the prompts that come back.
TEST(DebuggerClient, AttachesTypesCommandsAndShowsWhatComesBack)
{
    const int port = zqlang::freeLoopbackPort();
    Console c;
    c.type("DEBUG LISTEN " + std::to_string(port)).type("DEBUG CONSOLE OFF");
    c.file("typed.txt", "10 OPEN #1: \"NAME=DEBUG:7\", DISPLAY, OUTPUT\n"
                        "20 PRINT #1: \"HEL\" & \"LO\"\n"
                        "30 X = 5\n"
                        "BREAK 30\n"
                        "RUN\n"
                        "PRINT X\n"
                        "GO\n"
                        ".quit\n");
    const pid_t session = c.start();
    const int status = attachZqdebug(c, port);
    const std::string out = c.read("out.txt");
    EXPECT_EQ(status, 0) << out << c.read("err.txt");
    ConsoleRun r = c.finish(session);
    const std::vector<std::string> expected = {"attached to 127.0.0.1 port", "READY",
                                               "channel DEBUG:7: HELLO", "stopped: line 00030:",
                                               "STEP", "STEP", "READY"};
    std::size_t at = 0;
    for (const std::string& part : expected) {
        const std::size_t found = out.find(part, at);
        ASSERT_NE(found, std::string::npos) << part << " after " << at << ":\n" << out << r.dump();
        at = found + part.size();
    }
}

// The session the first steps of the README show: a break, a value printed on the
// console, one statement stepped, the break removed and the program run on
// to its end.
TEST(DebuggerClient, StepsOverABreakAndRunsOn)
{
    const int port = zqlang::freeLoopbackPort();
    Console c;
    c.type({"10 A=1", "20 FOR I=1 TO 3", "30 A=A*2", "40 NEXT I", "50 PRINT \"A=\";A"});
    // The console hands its input to the debugger.
    c.type("DEBUG LISTEN " + std::to_string(port)).type("DEBUG CONSOLE OFF");
    c.file("typed.txt", "BREAK 30\nRUN\nPRINT A\nGO STEP\nBREAK 30 OFF\nGO NOSTEP\n.quit\n");
    const pid_t session = c.start();
    const int status = attachZqdebug(c, port);
    const std::string out = c.read("out.txt");
    EXPECT_EQ(status, 0) << out << c.read("err.txt");
    ConsoleRun r = c.finish(session);
    std::vector<std::string> answers;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);)
        answers.push_back(line);
    // READY for each command before RUN (the console's own included), then
    // the break, a STEP prompt after each line typed there (the step's stop
    // told first), and READY at the end.
    const std::vector<std::string> tail = {"stopped: line 00030:01", "STEP", "STEP", "stopped: line 00040:01",
                                           "STEP", "STEP", "READY"};
    ASSERT_GT(answers.size(), tail.size() + 1) << out;
    EXPECT_EQ(answers.front(), "attached to 127.0.0.1 port " + std::to_string(port));
    EXPECT_EQ(std::vector<std::string>(answers.end() - std::ptrdiff_t(tail.size()), answers.end()), tail) << out;
    EXPECT_TRUE(r.shows("00040 NEXT I")) << r.dump();
    EXPECT_TRUE(r.shows("A= 8")) << r.dump();
}

// The lines of zqdebug's output that start with prefix, in order.
std::vector<std::string> outputLines(const std::string& out, const std::string& prefix)
{
    std::vector<std::string> found;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind(prefix, 0) == 0)
            found.push_back(line);
    return found;
}

// DEBUG STEP from a break: each step stops once, where its kind says (into
// a subroutine, over it, at the next clause), and zqdebug is told the line
// and clause of every stop; GO then runs the program to its end.
TEST(DebuggerClient, DebugStepStopsAndSaysWhere)
{
    const struct {
        const char* step;
        std::vector<std::string> stops;
        const char* printed; // A+100 at the last stop
    } cases[] = {
        {"DEBUG STEP INTO LINE", {"00030:01", "00100:01"}, "102"},
        {"DEBUG STEP OVER LINE", {"00030:01", "00040:01"}, "103"},
        {"DEBUG STEP INTO CLAUSE", {"00020:02", "00030:01"}, "102"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.step);
        const int port = zqlang::freeLoopbackPort();
        Console c;
        c.type({"10 A=1", "20 A=2 : B=1", "30 GOSUB 100", "40 PRINT \"A=\";A", "50 STOP", "100 A=3", "110 RETURN"});
        c.type("DEBUG LISTEN " + std::to_string(port)).type("DEBUG CONSOLE OFF");
        c.file("typed.txt", std::string("BREAK 20\nRUN\n") + k.step + "\n" + k.step + "\nPRINT A+100\nGO\n.quit\n");
        const pid_t session = c.start();
        const int status = attachZqdebug(c, port);
        const std::string out = c.read("out.txt");
        EXPECT_EQ(status, 0) << out << c.read("err.txt");
        ConsoleRun r = c.finish(session);
        std::vector<std::string> expected = {"stopped: line 00020:01"};
        for (const std::string& at : k.stops)
            expected.push_back("stopped: line " + at);
        EXPECT_EQ(outputLines(out, "stopped:"), expected) << out;
        // A STEP prompt after each stop and after PRINT; GO runs on to the
        // program's STOP.
        EXPECT_EQ(outputLines(out, "STEP").size(), 4u) << out;
        EXPECT_EQ(out.substr(out.size() >= 6 ? out.size() - 6 : 0), "READY\n") << out;
        const std::vector<std::string> texts = r.screenTexts();
        EXPECT_NE(std::find(texts.begin(), texts.end(), k.printed), texts.end()) << r.dump();
        EXPECT_TRUE(r.shows("A= 3")) << r.dump();
    }
}

// zqdebug's prompt names the error of the line typed last, and only that:
// a command that succeeds after one that failed gives a plain prompt, as a
// command at the prompt after a program's error does.
TEST(DebuggerClient, PromptNamesOnlyTheLastLinesError)
{
    const struct {
        const char* line;
        bool fails;
    } lines[] = {
        {"HELP FROBNIZ", true}, {"PRINT 1", false}, {"HELP FROBNIZ", true}, {"HELP FROBNIZ", true},
        {"LIST", true},         {"PRINT 3", false}, {"10 X = 1 / 0", false}, {"RUN", true},
        {"PRINT 2", false},
    };
    const int port = zqlang::freeLoopbackPort();
    Console c;
    c.type("DEBUG LISTEN " + std::to_string(port)).type("DEBUG CONSOLE OFF");
    std::string typed;
    for (const auto& l : lines)
        typed += std::string(l.line) + "\n";
    c.file("typed.txt", typed + ".quit\n");
    const pid_t session = c.start();
    const int status = attachZqdebug(c, port);
    const std::string out = c.read("out.txt");
    EXPECT_EQ(status, 0) << out << c.read("err.txt");
    c.finish(session);
    // The prompts after LISTEN's and CONSOLE OFF's, then one after each line
    // (READY, or "waiting" at the program the run stopped).
    std::vector<std::string> prompts;
    std::istringstream text(out);
    for (std::string line; std::getline(text, line);)
        if (line.rfind("READY", 0) == 0 || line.rfind("waiting", 0) == 0)
            prompts.push_back(line);
    ASSERT_EQ(prompts.size(), std::size(lines) + 2) << out;
    EXPECT_EQ(prompts[0], "READY") << out;
    EXPECT_EQ(prompts[1], "READY") << out;
    for (std::size_t i = 0; i < std::size(lines); ++i)
        EXPECT_EQ(prompts[i + 2].find(" error ") != std::string::npos, lines[i].fails)
            << lines[i].line << ": " << prompts[i + 2] << "\n" << out;
    EXPECT_NE(prompts.back().find("run status 3"), std::string::npos) << out;
}

// A prompt that reaches zqdebug before the answer to the line it typed was
// sent before that line was read: the line takes it, and the next line waits
// for a prompt after the answer. Here the link ends after the answer, so the
// second line is never typed.
TEST(DebuggerClient, TypesNoLineAtAPromptTheLastLineTakes)
{
    const std::string tool = std::string(ZQ_BIN_DIR) + "/zqdebug";
    Console files; // only its folder, for what zqdebug prints
    TestDebugger peer;
    int status = -1;
    std::thread client([&] {
        const std::string command = "printf 'PRINT 1\\nPRINT 2\\n' | timeout 30 '" + tool + "' 127.0.0.1 " +
                                    std::to_string(peer.port()) + " > '" + (files.dir() / "out.txt").string() +
                                    "' 2>&1";
        const int raw = std::system(command.c_str());
        status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    });
    const bool accepted = peer.accept(20000);
    std::vector<std::string> typed;
    bool secondShown = false;
    if (accepted) {
        peer.sendRaw(frame(102, {READY, 0}));
        typed.push_back(peer.nextOfType(2).text(0));
        peer.sendRaw(frame(102, {READY, 0}));
        // zqdebug has taken the second prompt once it has printed it.
        for (int wait = 0; wait < 400 && !secondShown; ++wait) {
            const std::string out = files.read("out.txt");
            const std::size_t first = out.find("READY\n");
            secondShown = first != std::string::npos && out.find("READY\n", first + 1) != std::string::npos;
            if (!secondShown)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        Bytes answerAndEnd = frame(103, {0});
        const Bytes end = frame(200, {});
        answerAndEnd.insert(answerAndEnd.end(), end.begin(), end.end());
        peer.sendRaw(answerAndEnd);
        for (DebugFrame f = peer.next(20000); f.type != -1; f = peer.next(20000))
            if (f.type == 2)
                typed.push_back(f.text(0));
    }
    client.join();
    ASSERT_TRUE(accepted);
    EXPECT_TRUE(secondShown) << files.read("out.txt");
    EXPECT_EQ(status, 0);
    EXPECT_EQ(typed, std::vector<std::string>{"PRINT 1"});
}

// What zqdebug reads from the interpreter is checked: a length below the
// header or over a megabyte ends it with a message, before it keeps a byte.
TEST(DebuggerClient, RefusesMalformedFrames)
{
    const std::string tool = std::string(ZQ_BIN_DIR) + "/zqdebug";
    const Bytes tooLong = {0x7F, 0xFF, 0xFF, 0xFF, 0, 0, 0, 102}, tooShort = {0, 0, 0, 4, 0, 0, 0, 102},
                overMegabyte = {0, 0x20, 0, 0, 0, 0, 0, 102};
    for (const Bytes& header : {tooLong, tooShort, overMegabyte}) {
        TestDebugger peer;
        int status = -1;
        std::thread client([&] {
            const std::string command = "timeout 30 '" + tool + "' 127.0.0.1 " + std::to_string(peer.port()) +
                                        " < /dev/null > /dev/null 2>&1";
            const int raw = std::system(command.c_str());
            status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        });
        const bool accepted = peer.accept(20000);
        if (accepted)
            peer.sendRaw(header);
        client.join();
        EXPECT_TRUE(accepted);
        EXPECT_EQ(status, 1);
    }
}

} // namespace
