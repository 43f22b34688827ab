// The attention key against a tight loop on the real console: zqserver with
// the real terminal library on the virtual display runs a program whose
// loop does nothing but count; Ctrl+A (the attention key) typed into the
// console window must reach it within 50 ms, through the GUI events the
// interpreter serves between lines. The program's ON ATTN handler writes the
// time it was entered; the key goes in through the XTest extension, timed
// as it is flushed to the display.
#include "e2e_support.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace zq::e2e;

// Milliseconds within the current 1000 seconds of the wall clock, as the
// program computes them from TIMER.
double wallMilliseconds()
{
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const double seconds = std::chrono::duration<double>(now).count();
    return (seconds - 1000.0 * static_cast<long long>(seconds / 1000.0)) * 1000.0;
}

// The key must be seen within milliseconds: poll that finely.
constexpr auto POLL = 20ms;

// Logging at level 6; the procedure file named on the command line.
SessionOptions attentionOptions()
{
    SessionOptions o;
    o.logging = 6;
    o.server.argument = "PROC run.prc";
    return o;
}

class AttentionKey : public ::testing::Test, protected Session {
protected:
    AttentionKey() : Session("attn", attentionOptions()) {}
    void SetUp() override
    {
        if (!haveXdotool())
            GTEST_SKIP() << "xdotool is not installed";
        configure("");
        write("loop.zqs", "10 ON ATTN GOTO 100\n"
                           "20 OPEN #9: \"NAME=started.txt,REPLACE,RECL=80\", DISPLAY, OUTPUT\n"
                           "30 PRINT #9: \"RUNNING\"\n"
                           "40 CLOSE #9:\n"
                           "50 DO\n"
                           "60 I = I + 1\n"
                           "70 LOOP\n"
                           "100 T = TIMER\n"
                           "110 T = (T - INT(T / 1000) * 1000) * 1000\n"
                           "115 N = N + 1\n"
                           "120 OPEN #9: \"NAME=stopped\" & STR$(N) & \".txt,REPLACE,RECL=80\", DISPLAY, OUTPUT\n"
                           "130 PRINT #9: STR$(T)\n"
                           "140 CLOSE #9:\n"
                           "145 IF N < 3 THEN GOTO 10\n"
                           "150 STOP\n");
        write("run.prc", "LOAD loop SOURCE\nRUN\n");
    }
    void TearDown() override { kill(); }

    void startServer()
    {
        const std::string failed = launch(ZQ_BIN_DIR);
        ASSERT_TRUE(failed.empty()) << failed;
    }
};

TEST_F(AttentionKey, StopsATightLoopWithin50Milliseconds)
{
    startServer();
    const std::string failed = openFrame();
    ASSERT_TRUE(failed.empty()) << failed << "\n" << read("server.out") << read("session.log");
    ASSERT_TRUE(waitFor([&] { return exists("started.txt"); }, 30s, POLL))
        << "the loop did not start:\n" << read("server.out") << read("session.log");
    // The keyboard follows the pointer (no window manager).
    pointAtFrame();
    // Not a wait: the loop goes round for a while, polling as it does.
    std::this_thread::sleep_for(300ms);

    // Up to three tries, the best counting: on a loaded machine one key
    // may wait for a processor however promptly the loop polls.
    double best = 1e9;
    for (int attempt = 1; attempt <= 3 && best >= 50.0; ++attempt) {
        const std::string stopped = "stopped" + std::to_string(attempt) + ".txt";
        Display* display = XOpenDisplay(nullptr);
        ASSERT_NE(display, nullptr);
        const KeyCode control = XKeysymToKeycode(display, XK_Control_L);
        const KeyCode a = XKeysymToKeycode(display, XK_a);
        XTestFakeKeyEvent(display, control, True, CurrentTime);
        XTestFakeKeyEvent(display, a, True, CurrentTime);
        XTestFakeKeyEvent(display, a, False, CurrentTime);
        XTestFakeKeyEvent(display, control, False, CurrentTime);
        XSync(display, False);
        const double sent = wallMilliseconds();
        XCloseDisplay(display);
        ASSERT_TRUE(waitFor([&] { return !read(stopped).empty(); }, 5s, POLL))
            << "the attention key did not stop the loop:\n" << read("session.log");
        double handled = std::atof(read(stopped).c_str());
        if (handled < sent - 500000)
            handled += 1000000; // the 1000-second window turned over
        best = std::min(best, handled - sent);
        // The handler starts the loop again before the next key.
        std::this_thread::sleep_for(300ms);
    }
    EXPECT_LT(best, 50.0) << "the handler ran " << best << " ms after the key at best";
}

} // namespace
