// MSG, DLL and the call worker end to end: the real zqserver with the real
// terminal library on a virtual display managed by openbox, so that titles,
// the active window, stacking and minimizing behave as on a desktop. A
// program walks through the sub-commands in phases; the test checks what
// arrived in a window of its own (tools/keywindow), the window manager's
// view of the windows, the X clipboard and the pixels of the console.
#include "e2e_support.h"
#include "screen_grab.h"

#include <gtest/gtest.h>

#include "x_view.h"

#include <algorithm>
#include <csignal>
#include <sstream>

namespace zq::e2e {
namespace {

const std::string KEY_TITLE = "ZQ Key Target";

// ---- processes the test starts ---------------------------------------------------------

pid_t spawn(const std::vector<std::string>& words)
{
    const pid_t pid = ::fork();
    if (pid != 0)
        return pid;
    std::vector<char*> argv;
    for (const std::string& w : words)
        argv.push_back(const_cast<char*>(w.c_str()));
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
}

void end(pid_t& pid)
{
    if (pid <= 0)
        return;
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    pid = -1;
}

// A key window: its process and the X window it reports.
struct KeyWindow {
    pid_t pid = -1;
    fs::path log;
    unsigned long id = 0;

    bool open(const fs::path& logFile, const std::string& title, const std::vector<std::string>& extra = {})
    {
        log = logFile;
        std::vector<std::string> words = {std::string(ZQ_BIN_DIR) + "/zqkeywindow", title, log.string()};
        words.insert(words.end(), extra.begin(), extra.end());
        pid = spawn(words);
        if (!waitFor([&] { return !firstLine(readFile(log)).empty(); }, std::chrono::seconds(10)))
            return false;
        id = std::stoul(firstLine(readFile(log)));
        return true;
    }
    // The keys received, "keysym state" each, modifier keys themselves left out.
    std::vector<std::string> keys() const
    {
        std::vector<std::string> out;
        const std::vector<std::string> all = lines(readFile(log));
        for (std::size_t i = 1; i < all.size(); ++i)
            if (all[i].find("Alt_") != 0 && all[i].find("Shift_") != 0 && all[i].find("Control_") != 0)
                out.push_back(all[i]);
        return out;
    }
    ~KeyWindow() { end(pid); }
};

// ---- the session -------------------------------------------------------------------------

class MsgEndToEnd : public ::testing::Test, protected Session {
protected:
    MsgEndToEnd() : Session("msg") {}

    static void SetUpTestSuite()
    {
        if (!haveXdotool() || run("command -v openbox").empty())
            return;
        // A window manager of the test's own on the test's display.
        s_windowManager = spawn({"openbox", "--sm-disable"});
        XView x;
        waitFor([&] { return x && x.windowManagerRuns(); }, std::chrono::seconds(20));
    }
    static void TearDownTestSuite() { end(s_windowManager); }

    void SetUp() override
    {
        XView x;
        if (!haveXdotool() || !x || !x.windowManagerRuns())
            GTEST_SKIP() << "xdotool or openbox is missing";
    }
    void TearDown() override
    {
        stop();
        if (HasFailure())
            keep();
    }

    // A phase's report: its lines, each without the NUL MSG leaves at the
    // end of a stored text.
    std::vector<std::string> report(const std::string& name)
    {
        EXPECT_TRUE(reached(name, std::chrono::milliseconds(500))) << name << "\n" << log();
        std::vector<std::string> out = lines(read(name));
        for (std::string& l : out)
            l.erase(std::remove(l.begin(), l.end(), '\0'), l.end());
        return out;
    }
    void go(const std::string& name) const { write(name, "go\n"); }

    static pid_t s_windowManager;
};

pid_t MsgEndToEnd::s_windowManager = -1;

// The program: each phase writes its report and, where the test acts in
// between, waits for the test's go file. Errors of MSG land in E.
std::string program(const std::string& library, const fs::path& dir)
{
    std::ostringstream p;
    p << "10 ON ERROR GOTO 900\n"
         "20 DIM T$*200, A$*200, L$(30)*200, S$*40, C$*200, N$*40, U$*20, W$*300, B$*300, R$*2000\n"
         "30 B$ = \""
      << library
      << "\"\n"
         // Phase 1: this terminal's own title, and keys typed into it.
         "100 E = 0\n"
         "110 X = MSG(\"gettext\", T$)\n"
         "120 R$ = STR$(E) & \"|\" & T$\n"
         "130 F$ = \"p1.txt\"\n"
         "140 GOSUB 800\n"
         "150 X = MSG(\"kb\", \"typed by kb|RET|\")\n"
         "160 LINPUT A$\n"
         "170 R$ = STR$(E) & \"|\" & A$\n"
         "180 F$ = \"p2.txt\"\n"
         "190 GOSUB 800\n"
         // Phase 3: a library function with numbers and strings.
         "200 N1 = 1.5\n"
         "205 N2 = 2\n"
         "210 N3 = 0\n"
         "215 U$ = \"abc\"\n"
         "220 X = DLL(B$, \"zq_sum\", N1, N2, N3)\n"
         "225 X = DLL(B$, \"zq_upper\", U$)\n"
         "230 R$ = STR$(N1) & \" \" & STR$(N2) & \" \" & STR$(N3) & \" \" & U$\n"
         "235 F$ = \"p3.txt\"\n"
         "240 GOSUB 800\n"
         // Phase 4: a call that blocks until the test releases it.
         "300 W$ = \""
      << (dir / "release").string()
      << "\"\n"
         "310 R$ = \"waiting\"\n"
         "315 F$ = \"p4wait.txt\"\n"
         "320 GOSUB 800\n"
         "330 X = DLL(B$, \"zq_wait\", W$)\n"
         "340 R$ = \"released\"\n"
         "345 F$ = \"p4.txt\"\n"
         "350 GOSUB 800\n"
         // Phase 5: another program's window in front.
         "400 F$ = \"go5\"\n"
         "405 GOSUB 850\n"
         "410 E = 0\n"
         "415 X = MSG(\"gettext\", T$)\n"
         "420 X = MSG(\"send\", \"ab|TAB||ALT+|x|ALT-||F5||SHIFT+|q|SHIFT-||ret|\")\n"
         "425 X = MSG(\"wlist\", L$)\n"
         "430 R$ = STR$(E) & \"|\" & T$ & \"|\"\n"
         "435 FOR I = 1 TO 30\n"
         "440 IF L$(I) <> \"\" THEN R$ = R$ & L$(I) & \"/\"\n"
         "445 NEXT I\n"
         "450 F$ = \"p5.txt\"\n"
         "455 GOSUB 800\n"
         // Phase 6: finding, sizing and the state of windows by title.
         "500 E = 0\n"
         "502 X = MSG(\"wlist\", \"-exact\", \"zq KEY target\")\n"
         "504 R$ = STR$(E)\n"
         "506 N$ = \"No Such Window\"\n"
         "508 X = MSG(\"wlist\", \"-exact\", N$)\n"
         "510 R$ = R$ & \"|\" & STR$(E) & \"|\" & N$\n"
         "512 E = 0\n"
         "514 X = MSG(\"state\", \""
      << KEY_TITLE
      << "\", S$)\n"
         "516 R$ = R$ & \"|\" & S$\n"
         "518 X = MSG(\"maximize\")\n"
         "520 X = SLEEP(1)\n"
         "522 X = MSG(\"state\", \""
      << KEY_TITLE
      << "\", S$)\n"
         "524 R$ = R$ & \"|\" & S$\n"
         "526 F$ = \"p6.txt\"\n"
         "528 GOSUB 800\n"
         "530 F$ = \"go6\"\n"
         "532 GOSUB 850\n"
         "534 X = MSG(\"restore\")\n"
         "536 X = SLEEP(1)\n"
         "538 X = MSG(\"state\", \""
      << KEY_TITLE
      << "\", S$)\n"
         "540 R$ = STR$(E) & \"|\" & S$\n"
         "542 X = MSG(\"bottom\", \""
      << KEY_TITLE
      << "\")\n"
         "544 F$ = \"p7.txt\"\n"
         "546 GOSUB 800\n"
         "548 F$ = \"go7\"\n"
         "550 GOSUB 850\n"
         "552 X = MSG(\"top\", \""
      << KEY_TITLE
      << "\")\n"
         "554 R$ = STR$(E)\n"
         "556 F$ = \"p8.txt\"\n"
         "558 GOSUB 800\n"
         "560 F$ = \"go8\"\n"
         "562 GOSUB 850\n"
         "564 X = MSG(\"minimize\")\n"
         "566 X = SLEEP(1)\n"
         "568 X = MSG(\"state\", \""
      << KEY_TITLE
      << "\", S$)\n"
         "570 R$ = STR$(E) & \"|\" & S$\n"
         "572 F$ = \"p9.txt\"\n"
         "574 GOSUB 800\n"
         // Phase 10: the clipboard, read back and left for others.
         "600 E = 0\n"
         "605 X = MSG(\"putcb\", \"clip text 123\")\n"
         "610 X = MSG(\"getcb\", C$)\n"
         "615 R$ = STR$(E) & \"|\" & C$\n"
         "620 F$ = \"p10.txt\"\n"
         "625 GOSUB 800\n"
         "630 F$ = \"go10\"\n"
         "635 GOSUB 850\n"
         "640 STOP\n"
         "800 OPEN #9: \"NAME=\" & F$ & \",REPLACE\", DISPLAY, OUTPUT\n"
         "810 PRINT #9: R$\n"
         "820 CLOSE #9\n"
         "830 RETURN\n"
         "850 IF EXISTS(F$) THEN RETURN\n"
         "860 X = SLEEP(0.2)\n"
         "870 GOTO 850\n"
         "900 E = ERR\n"
         "910 CONTINUE\n";
    return p.str();
}

// The pixels of the frame's top part, where the console shows its text.
std::vector<std::uint8_t> grabTop(const Geometry& frame)
{
    return testing::grabScreenRgb(frame.x, frame.y, frame.width, frame.height / 2);
}

int magentaPixels(const std::vector<std::uint8_t>& rgb)
{
    int n = 0;
    for (std::size_t i = 0; i + 2 < rgb.size(); i += 3)
        n += rgb[i] == 255 && rgb[i + 1] == 0 && rgb[i + 2] == 255 ? 1 : 0;
    return n;
}

TEST_F(MsgEndToEnd, DesktopKeysWindowsClipboardAndLibraryCalls)
{
    const std::string library = std::string(ZQ_BIN_DIR) + "/libzqcalltest.so";
    configure("");
    write("prog.txt", program(library, dir()));
    write("run.prc", "LOAD prog.txt SOURCE\nRUN\n");
    ASSERT_EQ(launch(ZQ_BIN_DIR), "");
    ASSERT_EQ(openFrame(), "");
    // The window manager made the frame active; a click puts the keyboard
    // on the console, as a user's first click does.
    click(m_frame.x + m_frame.width / 2, m_frame.y + m_frame.height / 2);
    settled();
    typeLine("PROC run.prc");

    // This terminal in front: its title, and the keys "kb" typed into it.
    EXPECT_EQ(report("p1.txt"), std::vector<std::string>{"0|Veltrane!"});
    EXPECT_EQ(report("p2.txt"), std::vector<std::string>{"0|typed by kb"});
    // Numbers doubled in place and their sum, a string upper-cased.
    EXPECT_EQ(report("p3.txt"), std::vector<std::string>{"3 4 3.5 ABC!"});

    // While the library function blocks, the console still repaints: a
    // window laid over it and taken away leaves the console as it was.
    ASSERT_TRUE(reached("p4wait.txt", std::chrono::milliseconds(1500))) << log();
    const Geometry frame = this->frame();
    const std::vector<std::uint8_t> before = grabTop(frame);
    {
        KeyWindow overlay;
        ASSERT_TRUE(overlay.open(dir() / "overlay.log", "ZQ Overlay",
                                 {"--overlay", std::to_string(frame.x + 20), std::to_string(frame.y + 20),
                                  std::to_string(frame.width / 2), std::to_string(frame.height / 4)}));
        EXPECT_TRUE(waitFor([&] { return magentaPixels(grabTop(frame)) > 1000; }, 10s))
            << magentaPixels(grabTop(frame)) << " magenta pixels";
    }
    settled();
    const std::vector<std::uint8_t> after = grabTop(frame);
    EXPECT_FALSE(exists("p4.txt"));
    EXPECT_EQ(magentaPixels(after), 0);
    EXPECT_TRUE(before == after) << "the console did not repaint while the call ran";
    write("release", "");
    EXPECT_EQ(report("p4.txt"), std::vector<std::string>{"released"});

    // Another program's window in front: its title, and the keys typed.
    KeyWindow keys;
    ASSERT_TRUE(keys.open(dir() / "keys.log", KEY_TITLE));
    run("xdotool windowactivate --sync " + std::to_string(keys.id));
    settled();
    go("go5");
    const std::vector<std::string> p5 = report("p5.txt");
    ASSERT_EQ(p5.size(), 1u);
    EXPECT_EQ(p5[0].substr(0, p5[0].find('|', 2) + 1), "0|" + KEY_TITLE + "|");
    EXPECT_NE(p5[0].find("/Veltrane!/"), std::string::npos) << p5[0];
    EXPECT_NE(p5[0].find("|" + KEY_TITLE + "/"), std::string::npos) << p5[0];
    waitFor([&] { return keys.keys().size() >= 7; }, std::chrono::seconds(10));
    // Shift 1, Alt (Mod1) 8.
    EXPECT_EQ(keys.keys(), (std::vector<std::string>{"a 0", "b 0", "Tab 0", "x 8", "F5 0", "Q 1", "Return 0"}));

    // Found by title in any case, sized, and its state read.
    const std::vector<std::string> p6 = report("p6.txt");
    EXPECT_EQ(p6, std::vector<std::string>{"0|415|No such window exists.|Normal|Maximized"});
    EXPECT_GE(windowGeometry(std::to_string(keys.id)).width, 1200);
    go("go6");
    EXPECT_EQ(report("p7.txt"), std::vector<std::string>{"0|Normal"});
    EXPECT_LT(windowGeometry(std::to_string(keys.id)).width, 1000);
    XView x;
    const std::string frameIds = findWindows(TERMINAL_TITLE_PATTERN);
    const unsigned long frameId = std::stoul(firstLine(frameIds));
    // At the bottom of the order, below the terminal; then on top of it.
    EXPECT_LT(x.stackingPosition(keys.id), x.stackingPosition(frameId));
    go("go7");
    EXPECT_EQ(report("p8.txt"), std::vector<std::string>{"0"});
    waitFor([&] { return x.stackingPosition(keys.id) > x.stackingPosition(frameId); }, std::chrono::seconds(5));
    EXPECT_GT(x.stackingPosition(keys.id), x.stackingPosition(frameId));
    go("go8");
    EXPECT_EQ(report("p9.txt"), std::vector<std::string>{"0|Minimized"});
    EXPECT_TRUE(findWindows("^" + KEY_TITLE + "$").empty());

    // The clipboard: read back by MSG and pasted by another X client.
    EXPECT_EQ(report("p10.txt"), std::vector<std::string>{"0|clip text 123"});
    EXPECT_EQ(x.clipboard(), "clip text 123");
    go("go10");
}

} // namespace
} // namespace zq::e2e
