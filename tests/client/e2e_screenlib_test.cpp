// Windows drawn by the screen-description library, end to end: the real
// zqserver with the real terminal library and the stand-in library of
// tools/zqvb_mgr, which logs every notification, answers from a script and
// draws an X window per library window. The program works in phases; the
// test checks the library's log, the windows on the screen and their
// pixels.
#include "e2e_support.h"
#include "screen_grab.h"

#include <gtest/gtest.h>

#include <csignal>

namespace zq::e2e {
namespace {

const std::string SCREEN_LIBRARY_DIR = std::string(ZQ_BIN_DIR) + "/../screenlib";

// A notification as the stand-in logged it: its arguments, tab-separated.
std::vector<std::string> fieldsOf(const std::string& line)
{
    std::vector<std::string> out;
    std::size_t from = 0;
    for (std::size_t tab; (tab = line.find('\t', from)) != std::string::npos; from = tab + 1)
        out.push_back(line.substr(from, tab - from));
    out.push_back(line.substr(from));
    return out;
}

// The keyword of each ZQ_VB call in order ("setQvIdleProc" for that entry).
std::vector<std::string> keywords(const std::string& log)
{
    std::vector<std::string> out;
    for (const std::string& line : lines(log)) {
        const std::vector<std::string> f = fieldsOf(line);
        out.push_back(f[0] == "ZQ_VB" && f.size() > 2 ? f[2].substr(2) : f[0]);
    }
    return out;
}

// The first logged call with the keyword, whole; empty when none.
std::vector<std::string> callOf(const std::string& log, const std::string& keyword, int nth = 0)
{
    for (const std::string& line : lines(log)) {
        const std::vector<std::string> f = fieldsOf(line);
        if (f.size() > 2 && f[2] == "T:" + keyword && nth-- == 0)
            return f;
    }
    return {};
}

int count(const std::vector<std::string>& all, const std::string& one)
{
    return int(std::count(all.begin(), all.end(), one));
}

// Pixels of the colour (0xRRGGBB) in the area.
int pixelsOf(const Geometry& g, std::uint32_t colour)
{
    const std::vector<std::uint8_t> rgb = testing::grabScreenRgb(g.x, g.y, g.width, g.height);
    int n = 0;
    for (std::size_t i = 0; i + 2 < rgb.size(); i += 3)
        n += rgb[i] == (colour >> 16) && rgb[i + 1] == ((colour >> 8) & 0xFF) && rgb[i + 2] == (colour & 0xFF);
    return n;
}

constexpr std::uint32_t OPEN_BLUE = 0x2060C0;
constexpr std::uint32_t NEWPAGE_GREEN = 0x20A040;
constexpr std::uint32_t OVERLAY_MAGENTA = 0xFF00FF;

std::vector<Geometry> libraryWindow(int n) { return visibleWindows("^ZQVB window " + std::to_string(n) + "$"); }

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

class ScreenLibraryEndToEnd : public ::testing::Test, protected Session {
protected:
    ScreenLibraryEndToEnd() : Session("screenlib") {}

    void SetUp() override
    {
        if (!haveXdotool())
            GTEST_SKIP() << "xdotool is missing";
        ::unsetenv("LD_LIBRARY_PATH");
        ::setenv("ZQVB_LOG", (dir() / "vb.log").c_str(), 1);
        ::setenv("ZQVB_SCRIPT", (dir() / "vb.script").c_str(), 1);
    }
    void TearDown() override
    {
        stop();
        if (HasFailure())
            keep();
        ::unsetenv("LD_LIBRARY_PATH");
    }
    // The stand-in is found through the loader's search path.
    static void findLibrary() { ::setenv("LD_LIBRARY_PATH", SCREEN_LIBRARY_DIR.c_str(), 1); }

    std::string vbLog() const { return read("vb.log"); }
    std::string report(const std::string& name)
    {
        EXPECT_TRUE(reached(name, std::chrono::milliseconds(800))) << name << "\n" << log();
        return firstLine(read(name));
    }
    void go(const std::string& name) const { write(name, "go\n"); }
    bool frameShown() const { return !visibleWindows(TERMINAL_TITLE_PATTERN).empty(); }
};

// Lines 800 and 850 write R$ to F$ and wait for the file F$.
const std::string REPORT_AND_WAIT = "800 OPEN #9: \"NAME=\" & F$ & \",REPLACE\", DISPLAY, OUTPUT\n"
                                    "810 PRINT #9: R$\n"
                                    "820 CLOSE #9\n"
                                    "830 RETURN\n"
                                    "850 IF EXISTS(F$) THEN RETURN\n"
                                    "860 X = SLEEP(0.2)\n"
                                    "870 GOTO 850\n"
                                    "900 E = ERR\n"
                                    "910 CONTINUE\n";

TEST_F(ScreenLibraryEndToEnd, WindowsFieldsAndDisplayMode4)
{
    findLibrary();
    write("vb.script", "WAIT 0 0 0 -1 idle=4000\n"
                       "READ 0 2 2 5 write=first;second\n");
    const std::string program =
        "10 ON ERROR GOTO 900\n"
        "20 DIM A$*8, B$*8, K$*10, R$*200\n"
        "30 OPEN #1: \"SROW=2,SCOL=2,EROW=10,ECOL=40,PROJECT=demo.prj,FORM=main\", DISPLAY, OUTIN\n"
        "40 A$ = \"a\"\n"
        "45 B$ = \"b\"\n"
        "50 INPUT #1, FIELDS \"1,1,C 8,U;2,1,C 8,U\": A$, B$\n"
        "55 K$ = KSTAT$\n"
        "56 X = 9\n"
        "57 PRINT #1, FIELDS \"3,1,C 8\": \"hello\"\n"
        // The library is the terminal's now: a program's own call does nothing.
        "58 X = DLL(\"ZQVB_MGR.DLL\", \"ZQ_VB\", 1, \"NEWPAGE\")\n"
        "60 R$ = STR$(E) & \"|\" & STR$(X) & \"|\" & A$ & \"|\" & B$ & \"|\" & STR$(FKEY) & \"|\" & STR$(CURFLD) & \"|\" & K$\n"
        "65 F$ = \"p1.txt\"\n"
        "70 GOSUB 800\n"
        "75 F$ = \"go1\"\n"
        "80 GOSUB 850\n"
        // Display mode 4: the frame hides while library windows are open.
        "100 EXECUTE \"CONFIG CONSOLE OFF_WHEN_SHELLED\"\n"
        "110 OPEN #2: \"SROW=12,SCOL=2,EROW=20,ECOL=40,PROJECT=demo.prj,FORM=other\", DISPLAY, OUTIN\n"
        "120 PRINT #1: NEWPAGE\n"
        "130 R$ = STR$(E)\n"
        "135 F$ = \"p2.txt\"\n"
        "140 GOSUB 800\n"
        "145 F$ = \"go2\"\n"
        "150 GOSUB 850\n"
        "160 CLOSE #1:\n"
        "165 F$ = \"p3.txt\"\n"
        "170 GOSUB 800\n"
        "175 F$ = \"go3\"\n"
        "180 GOSUB 850\n"
        "190 CLOSE #2:\n"
        "195 F$ = \"p4.txt\"\n"
        "200 GOSUB 800\n"
        "205 F$ = \"go4\"\n"
        "210 GOSUB 850\n"
        // Window numbers beyond 999 are refused.
        "300 E = 0\n"
        "310 OPEN #1000: \"SROW=2,SCOL=2,EROW=10,ECOL=40,PROJECT=demo.prj,FORM=main\", DISPLAY, OUTIN\n"
        "320 R$ = STR$(E)\n"
        "330 F$ = \"p5.txt\"\n"
        "340 GOSUB 800\n"
        "350 STOP\n" +
        REPORT_AND_WAIT;
    ASSERT_EQ(start(ZQ_BIN_DIR, "", program), "");

    // While WAIT holds the call the terminal repaints and takes keys.
    ASSERT_TRUE(waitFor([&] { return count(keywords(vbLog()), "WAIT") == 1; }, std::chrono::seconds(30))) << log();
    const Geometry frame = this->frame();
    const pid_t overlay = spawn({std::string(ZQ_BIN_DIR) + "/zqkeywindow", "ZQ Overlay",
                                 (dir() / "overlay.log").string(), "--overlay", std::to_string(frame.x + 20),
                                 std::to_string(frame.y + 40), "200", "100"});
    waitFor([&] { return pixelsOf(frame, OVERLAY_MAGENTA) > 1000; }, std::chrono::seconds(5));
    ::kill(overlay, SIGTERM);
    ::waitpid(overlay, nullptr, 0);
    pointAtFrame();
    keys("k");
    EXPECT_TRUE(waitFor([&] { return pixelsOf(frame, OVERLAY_MAGENTA) == 0; }, std::chrono::seconds(2)))
        << "the frame did not repaint during the library's call";
    EXPECT_FALSE(exists("p1.txt")) << "the call ended before the test looked";

    // The READ values, end code and field reach the program; the key typed
    // during the call waits for it.
    EXPECT_EQ(report("p1.txt"), "0|0|first|second|5|2|k");
    const std::string log1 = vbLog();
    EXPECT_EQ(keywords(log1), (std::vector<std::string>{"OPEN-WINDOW", "CUR-DIR", "setQvIdleProc", "CURFLD",
                                                         "TEXT-SPEC", "INPUT", "WAIT", "READ", "LABEL-SPEC"}))
        << log1;
    EXPECT_EQ(callOf(log1, "OPEN-WINDOW"),
              (std::vector<std::string>{"ZQ_VB", "N:1", "T:OPEN-WINDOW",
                                        "T:SROW=2,SCOL=2,EROW=10,ECOL=40,PROJECT=demo.prj,FORM=main"}));
    const std::vector<std::string> curDir = callOf(log1, "CUR-DIR");
    ASSERT_EQ(curDir.size(), 4u);
    EXPECT_EQ(curDir[1], "N:0");
    // The terminal's host folder: the interpreter's own in stand-alone mode.
    EXPECT_TRUE(fs::equivalent(curDir[3].substr(2), ZQ_BIN_DIR)) << curDir[3];
    EXPECT_EQ(callOf(log1, "CURFLD"), (std::vector<std::string>{"ZQ_VB", "N:1", "T:CURFLD", "N:1"}));
    EXPECT_EQ(callOf(log1, "WAIT"), (std::vector<std::string>{"ZQ_VB", "N:1", "T:WAIT", "N:99000"}));
    EXPECT_EQ(callOf(log1, "READ"), (std::vector<std::string>{"ZQ_VB", "N:1", "T:READ", "T:a", "T:b"}));
    // Output to a library window: label definitions with the values.
    EXPECT_EQ(callOf(log1, "LABEL-SPEC"),
              (std::vector<std::string>{"ZQ_VB", "N:1", "T:LABEL-SPEC", "T:3,1,C 8", "T:LABEL", "T:hello"}));
    // The library's window shows as it drew it.
    const std::vector<Geometry> one = libraryWindow(1);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_GT(pixelsOf(one[0], OPEN_BLUE), one[0].width * one[0].height * 9 / 10);
    EXPECT_TRUE(frameShown());
    go("go1");

    // Mode 4: the frame hides; a second window sends no second CUR-DIR; a
    // new page on window 1 reaches the library.
    EXPECT_EQ(report("p2.txt"), "0");
    const std::string log2 = vbLog();
    EXPECT_EQ(count(keywords(log2), "CUR-DIR"), 1);
    EXPECT_EQ(count(keywords(log2), "OPEN-WINDOW"), 2);
    EXPECT_EQ(callOf(log2, "NEWPAGE"), (std::vector<std::string>{"ZQ_VB", "N:1", "T:NEWPAGE", "T:"}));
    EXPECT_TRUE(waitFor([&] { return !frameShown(); }, std::chrono::seconds(5)));
    const std::vector<Geometry> green = libraryWindow(1);
    ASSERT_EQ(green.size(), 1u);
    EXPECT_GT(pixelsOf(green[0], NEWPAGE_GREEN), green[0].width * green[0].height * 9 / 10);
    go("go2");

    // One of two closed: the frame stays hidden.
    report("p3.txt");
    EXPECT_EQ(callOf(vbLog(), "CLOSE-WINDOW"), (std::vector<std::string>{"ZQ_VB", "N:1", "T:CLOSE-WINDOW", "T:"}));
    EXPECT_TRUE(libraryWindow(1).empty());
    EXPECT_FALSE(frameShown());
    go("go3");

    // The last one closed: the frame comes back.
    report("p4.txt");
    EXPECT_EQ(callOf(vbLog(), "CLOSE-WINDOW", 1), (std::vector<std::string>{"ZQ_VB", "N:2", "T:CLOSE-WINDOW", "T:"}));
    EXPECT_TRUE(waitFor([&] { return frameShown(); }, std::chrono::seconds(5)));
    go("go4");

    // Window 1000 is refused, nothing reaches the library, the terminal runs on.
    const std::size_t before = lines(vbLog()).size();
    // The interpreter has no channel 1000 (the terminal refuses the window
    // with the same error: screenlibrary_test.cpp).
    EXPECT_EQ(report("p5.txt"), "706");
    EXPECT_EQ(lines(vbLog()).size(), before);
}

TEST_F(ScreenLibraryEndToEnd, AMissingLibraryAnswersTheOpenWithTheLoadError)
{
    const std::string program = "10 ON ERROR GOTO 900\n"
                                "20 DIM R$*200\n"
                                "30 OPEN #1: \"SROW=2,SCOL=2,EROW=10,ECOL=40,PROJECT=demo.prj,FORM=main\", DISPLAY, "
                                "OUTIN\n"
                                "40 R$ = STR$(E)\n"
                                "45 E = 0\n"
                                "50 OPEN #2: \"SROW=2,SCOL=2,EROW=10,ECOL=40\", DISPLAY, OUTIN\n"
                                "60 PRINT #2: \"still here\"\n"
                                "70 R$ = R$ & \"|\" & STR$(E)\n"
                                "80 F$ = \"p1.txt\"\n"
                                "90 GOSUB 800\n"
                                "100 STOP\n" +
                                REPORT_AND_WAIT;
    ASSERT_EQ(start(ZQ_BIN_DIR, "", program), "");
    EXPECT_EQ(report("p1.txt"), "331|0");
    EXPECT_TRUE(frameShown());
    EXPECT_EQ(vbLog(), "");
}

TEST_F(ScreenLibraryEndToEnd, ProcessingBoxInMode5AndItsCancel)
{
    findLibrary();
    const std::string program = "10 ON ATTN GOTO 200\n"
                                "20 DIM R$*200, K$*10\n"
                                "30 EXECUTE \"CONFIG CONSOLE OFF_WHEN_SHELLED ALWAYS\"\n"
                                "40 K$ = KSTAT$(1)\n"
                                "50 R$ = \"key \" & STR$(ORD(K$))\n"
                                "60 GOTO 210\n"
                                "200 R$ = \"attention\"\n"
                                "210 F$ = \"p1.txt\"\n"
                                "220 GOSUB 800\n"
                                "230 STOP\n" +
                                REPORT_AND_WAIT;
    ASSERT_EQ(start(ZQ_BIN_DIR, "", program), "");
    // The frame hides at once; the box comes three seconds later.
    EXPECT_TRUE(waitFor([&] { return !frameShown(); }, std::chrono::seconds(20), std::chrono::milliseconds(50)));
    const auto hiddenAt = std::chrono::steady_clock::now();
    std::vector<Geometry> box;
    ASSERT_TRUE(waitFor([&] { return !(box = visibleWindows("^Processing$")).empty(); }, std::chrono::seconds(20),
                        std::chrono::milliseconds(50)))
        << log();
    EXPECT_GE(std::chrono::steady_clock::now() - hiddenAt, std::chrono::milliseconds(2500));
    // The box's text is drawn: dark pixels on its light face.
    const Geometry b = box.front();
    const std::vector<std::uint8_t> rgb = testing::grabScreenRgb(b.x, b.y, b.width, b.height);
    int dark = 0;
    for (std::size_t i = 0; i + 2 < rgb.size(); i += 3)
        dark += rgb[i] < 80 && rgb[i + 1] < 80 && rgb[i + 2] < 80;
    EXPECT_GT(dark, 50);
    EXPECT_FALSE(exists("p1.txt"));
    // Cancel sits in the middle of the box's lower half.
    click(b.x + b.width / 2, b.y + b.height * 3 / 4);
    const std::string got = report("p1.txt");
    // Key 1 is the attention key: the program's ON ATTN runs.
    EXPECT_EQ(got, "attention");
    EXPECT_TRUE(visibleWindows("^Processing$").empty());
}

} // namespace
} // namespace zq::e2e
