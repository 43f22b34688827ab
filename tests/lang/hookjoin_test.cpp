// Behaviours that reach the interpreter only through the hook tables the
// real program installs at start-up: each is tried through zqserver.
#include "harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <vector>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using zqlang::Console;
using zqlang::ConsoleRun;

constexpr int FIELD_ERROR = 2;

bool shownError(const ConsoleRun& r, const std::string& number)
{
    const auto shown = r.statusHistory(FIELD_ERROR);
    return std::find(shown.begin(), shown.end(), number) != shown.end();
}

// COPY to CON: shows the text in the console window; no disk file appears.
TEST(HandleRoutes, CopyToConsoleShowsTheText)
{
    Console c;
    c.file("a.txt", "FIRST LINE\nSECOND LINE\r\nNO END");
    c.type({"COPY a.txt CON:"});
    ConsoleRun r = c.run();
    EXPECT_TRUE(r.shows("FIRST LINE")) << r.dump();
    EXPECT_TRUE(r.shows("SECOND LINE")) << r.dump();
    // A last line without its line end is shown too.
    EXPECT_TRUE(r.shows("NO END")) << r.dump();
    for (const auto& e : fs::directory_iterator(c.dir()))
        EXPECT_NE(e.path().filename().string().rfind("con", 0), 0u) << e.path();
}

// COPY to a printer name goes through the printer channel to the spool
// command, whatever the text's line ends.
TEST(HandleRoutes, CopyToPrinterGoesThroughTheSpoolCommand)
{
    Console c;
    const std::string out = (c.dir() / "printed.txt").string();
    c.file("a.txt", "ONE\r\nTWO\nTHREE");
    c.type({"CONFIG SPOOLCMD cp [SPOOLFILE] " + out, "COPY a.txt PRN:/10"});
    ConsoleRun r = c.run();
    EXPECT_EQ(c.read("printed.txt"), "ONE\r\nTWO\r\nTHREE\r\n") << r.dump();
    EXPECT_FALSE(shownError(r, "9308")) << r.dump();
}

// The attention key stops an OS command the console waits for: the shell's
// interrupt check asks the terminal once it has announced a key.
TEST(ShellInterrupt, AttentionKeyStopsARunningCommand)
{
    Console c;
    // The key is announced when the console scrolls for the command line.
    c.rule("on SCREEN_CALL once when i:48 send KEYBOARD_MOUSE_ASYNC").rule("on KEYBOARD_CALL when i:9 reply int 1");
    c.type({"SYSTEM sleep 30", "PRINT \"AF\"&\"TER\""});
    const auto start = std::chrono::steady_clock::now();
    ConsoleRun r = c.run();
    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(seconds, 20) << r.dump();
    EXPECT_TRUE(r.shows("AFTER")) << r.dump();
    EXPECT_TRUE(shownError(r, "9999")) << r.dump();
}

// A failed OPEN names the failing file in status-line field 1, unless the
// open is one of the system's own quiet ones.
TEST(OpenStatusLine, FailingFileNameIsShown)
{
    Console c;
    c.type({"OPEN #1: \"NAME=nosuch.dat\", INTERNAL, INPUT"});
    ConsoleRun r = c.run();
    EXPECT_TRUE(shownError(r, "4152")) << r.dump();
    // (The record keeps the path's backslash as it stands: "\\n" reads as a line end.)
    const auto messages = r.statusHistory(1);
    EXPECT_TRUE(std::any_of(messages.begin(), messages.end(),
                            [](const std::string& m) { return m.find("osuch.dat") != std::string::npos; }))
        << r.dump();
}

// An OPEN reads the header of an internal file under the byte that every
// change of the header holds: while another process holds it, the open
// waits, and goes on once it is free.
TEST(HeaderLock, OpenWaitsWhileAnotherProcessChangesTheHeader)
{
    Console maker;
    maker.type({"OPEN #1: \"NAME=h.dat,RECL=10,NEW\", INTERNAL, OUTPUT", "WRITE #1, USING \"FORM C 10\": \"x\"",
                "CLOSE #1:"});
    ConsoleRun made = maker.run();
    ASSERT_TRUE(maker.exists("h.dat")) << made.dump();

    Console c;
    fs::copy_file(maker.dir() / "h.dat", c.dir() / "h.dat");
    // The index-update byte of the default lock space (base 0x7E000000).
    const int fd = ::open((c.dir() / "h.dat").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    struct flock byte {};
    byte.l_type = F_WRLCK;
    byte.l_whence = SEEK_SET;
    byte.l_start = 0x7E000000 - 3;
    byte.l_len = 1;
    ASSERT_EQ(::fcntl(fd, F_OFD_SETLK, &byte), 0);
    c.type({"OPEN #1: \"NAME=h.dat,SHR\", INTERNAL, INPUT",
            "OPEN #2: \"NAME=opened.txt,REPLACE\", DISPLAY, OUTPUT", "CLOSE #2:"});
    const pid_t session = c.start();
    // Time enough for the session to reach the OPEN, which must still wait.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    EXPECT_FALSE(c.exists("opened.txt"));
    ::close(fd);
    ConsoleRun r = c.finish(session);
    EXPECT_TRUE(c.exists("opened.txt")) << r.dump();
    EXPECT_FALSE(shownError(r, "4146")) << r.dump();
}

// Requests whose unit is not built answer an error, never an empty success:
// the debugger's DEBUG command and requests on other loaded programs.
TEST(EmptySlots, AnswerAnErrorWhenReached)
{
    const struct {
        std::vector<std::string> lines;
        const char* error;
    } cases[] = {
        {{"DEBUG LISTEN"}, "1000"},
        {{"10 X = 1", "BREAK X -P LIB"}, "1000"},
    };
    for (const auto& k : cases) {
        Console c;
        for (const std::string& line : k.lines)
            c.type(line);
        ConsoleRun r = c.run();
        EXPECT_TRUE(shownError(r, k.error)) << k.lines.back() << r.dump();
        EXPECT_FALSE(r.shows("[]")) << r.dump();
    }
}

} // namespace
