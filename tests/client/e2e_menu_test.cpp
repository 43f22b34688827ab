// Program menus end to end on a virtual display, in text mode and in GUI
// mode (GUI ON, where the program's window 0 is shown in the main frame and
// the command console is hidden while it runs): the real zqserver with the
// real terminal library runs a program whose DISPLAY MENU puts an "Orders"
// menu on the main frame's bar (the bar's pixels on the screen change;
// screenshots under the build's test-artifacts/client). The item is chosen
// with the keyboard (Alt and the title's letter, Down, Enter) or with the
// pointer (the title, then the item); the program's key wait ends with the
// menu key, and MENU, MENU$ and INPUT MENU give it the item and the menu's
// texts, data and status, which it writes to a file. When the program ends
// its menu goes and the default Preferences menu returns; its item saves
// the frame's font, size and position in the terminal settings.
//
// A window a GUI-mode program opens as a frame of its own (PARENT=NONE) has
// a bar of its own: the default Preferences menu at first, the program's
// menu once it gives the window one (DISPLAY #5, MENU), chosen there with
// the keyboard or the pointer while the program waits for a key (the frame
// stays in front meanwhile); window 0's bar stays as it was.
#include "e2e_support.h"
#include "terminal_fixture.h"

#include <wx/image.h>

#include <string>

namespace zq::testing {
namespace {

using namespace e2e;

// A menu "Orders" with two items that send the menu key; the program waits
// for keys until that one comes, then writes what MENU, MENU$ and INPUT
// MENU say and ends.
std::string menuProgram()
{
    return "10 DIM T$(3)*20, D$(3)*20, S$(3)*20, X$(1)*20, A$(1)*20, B$(1)*20, C$(1)*20\n" + marker(20, "before") +
           "30 LET X = SLEEP(2)\n"
           "40 LET T$(1) = \"&Orders\"\n"
           "50 LET T$(2) = \"  &New order\"\n"
           "60 LET D$(2) = \"NEWORDER\"\n"
           "70 LET S$(2) = \"E\"\n"
           "80 LET T$(3) = \"  &Close day\"\n"
           "90 LET D$(3) = \"CLOSEDAY\"\n"
           "100 LET S$(3) = \"E\"\n"
           "110 DISPLAY MENU: MAT T$, MAT D$, MAT S$\n" +
           marker(120, "shown") +
           "130 LET K$ = KSTAT$(1)\n"
           "140 IF FKEY <> 98 THEN GOTO 130\n"
           "150 INPUT MENU DATA: MAT X$\n"
           "155 INPUT MENU: MAT A$, MAT B$, MAT C$\n"
           "160 OPEN #8: \"NAME=chosen.txt,REPLACE\", DISPLAY, OUTPUT\n"
           "170 PRINT #8: \"OPTION \"&STR$(MENU)&\" DATA \"&MENU$&\" ENTRIES \"&STR$(UDIM(X$))&\" \"&X$(3)\n"
           "175 PRINT #8: A$(2)&\"/\"&B$(2)&\"/\"&C$(2)\n"
           "180 CLOSE #8\n"
           "190 PRINT \"CHOSEN \"&MENU$\n"
           "200 END\n";
}

std::string guiName(const ::testing::TestParamInfo<bool>& info) { return info.param ? "Gui" : "Text"; }

class MenuEndToEnd : public EndToEndTest, public ::testing::WithParamInterface<bool> {
protected:
    MenuEndToEnd() : EndToEndTest("e2e-menu") {}

    void startProgram(const std::string& program)
    {
        const std::string failed = start(ZQ_BIN_DIR, GetParam() ? "GUI ON\n" : "", program);
        ASSERT_TRUE(failed.empty()) << failed << "\n" << log();
    }

    // The strip at the top of the frame's client area that holds the bar.
    wxImage menuBarStrip() { return grabScreen({m_frame.x, m_frame.y, m_frame.width / 2, 28}); }

    // Screenshots of this run, named by its mode.
    std::string shot(const std::string& name) const
    {
        return artifact("e2e_menu_" + name + (GetParam() ? "_gui" : "_text") + ".png");
    }

    // Starts the menu program and waits until its menu has replaced the
    // default one on the bar; the bar's picture before is kept.
    void showProgramMenu(wxImage& preferences)
    {
        startProgram(menuProgram());
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(reached("before")) << log();
        preferences = menuBarStrip();
        preferences.SaveFile(shot("default"), wxBITMAP_TYPE_PNG);
        ASSERT_TRUE(reached("shown")) << log();
        const wxImage orders = menuBarStrip();
        orders.SaveFile(shot("program"), wxBITMAP_TYPE_PNG);
        ASSERT_GT(differingPixels(preferences, orders), 30) << "the bar did not change; see " << shot("*");
    }
};

TEST_P(MenuEndToEnd, KeyboardChoiceReachesTheProgramAndPreferencesSaveThePlacement)
{
    wxImage preferences;
    showProgramMenu(preferences);
    if (HasFatalFailure())
        return;

    // Alt+O opens Orders with its first item selected; Down and Enter
    // choose the second.
    pointAtFrame();
    run("xdotool key alt+o");
    settled();
    grabScreen(m_frame).SaveFile(shot("open"), wxBITMAP_TYPE_PNG);
    run("xdotool key Down");
    settled();
    run("xdotool key Return");
    ASSERT_TRUE(reached("chosen.txt")) << log();
    EXPECT_EQ(read("chosen.txt"), "OPTION 3 DATA CLOSEDAY ENTRIES 3 CLOSEDAY\r\n&New order/NEWORDER/E\r\n") << log();

    // The program has ended: its menu went, Preferences is back (in GUI
    // mode the console comes up at READY; the main frame is raised to be
    // seen).
    const auto showMainFrame = [&] {
        if (GetParam())
            activate(TERMINAL_TITLE_PATTERN);
    };
    ASSERT_TRUE(waitFor(
        [&] {
            showMainFrame();
            return differingPixels(preferences, menuBarStrip()) == 0;
        },
        10s))
        << "the default menu did not return";
    const fs::path settings = fs::path("config") / "RQT" / "Veltrane!.conf";
    const std::string settingsBefore = read(settings);
    if (GetParam())
        showMainFrame();
    else
        pointAtFrame();
    run("xdotool key alt+p");
    settled();
    run("xdotool key Return");
    ASSERT_TRUE(waitFor([&] { return read(settings).find("TerminalWindow") != std::string::npos; }, 10s))
        << "nothing saved:\n" << settingsBefore << "\n---\n" << read(settings);
    EXPECT_EQ(settingsBefore.find("TerminalWindow"), std::string::npos) << settingsBefore;

    pointAtFrame();
    run("xdotool type --delay 40 'SYSTEM'");
    run("xdotool key Return");
}

TEST_P(MenuEndToEnd, PointerChoiceReachesTheProgram)
{
    wxImage preferences;
    showProgramMenu(preferences);
    if (HasFatalFailure())
        return;

    // The title where the bar's picture changed first; the menu opens
    // below it, its first item a bar's height under the title.
    const wxImage orders = menuBarStrip();
    int titleX = -1;
    for (int x = 0; x < orders.GetWidth() && titleX < 0; ++x)
        for (int y = 0; y < orders.GetHeight(); ++y)
            if (orders.GetRed(x, y) != preferences.GetRed(x, y) || orders.GetGreen(x, y) != preferences.GetGreen(x, y) ||
                orders.GetBlue(x, y) != preferences.GetBlue(x, y)) {
                titleX = x;
                break;
            }
    ASSERT_GE(titleX, 0);
    pointAtFrame();
    const int x = m_frame.x + titleX + 10, y = m_frame.y + 12;
    const wxImage closed = grabScreen({m_frame.x, m_frame.y + 28, m_frame.width / 2, 80});
    click(x, y);
    ASSERT_TRUE(waitFor(
        [&] { return differingPixels(closed, grabScreen({m_frame.x, m_frame.y + 28, m_frame.width / 2, 80})) > 100; },
        10s))
        << "no menu opened under the title";
    grabScreen(m_frame).SaveFile(shot("pointer_open"), wxBITMAP_TYPE_PNG);
    // The first item, "New order".
    click(x, y + 32);
    ASSERT_TRUE(reached("chosen.txt")) << log();
    EXPECT_EQ(firstLine(read("chosen.txt")), "OPTION 2 DATA NEWORDER ENTRIES 3 CLOSEDAY") << log();
}

INSTANTIATE_TEST_SUITE_P(TextAndGui, MenuEndToEnd, ::testing::Bool(), guiName);

// ---- a window in a frame of its own ----------------------------------------

const std::string OWN_FRAME_TITLE = "^Lookup$";

// Window 5 opens as a frame of its own; once the test has looked at it
// (go.txt) the program gives it the "Orders" menu, waits for the menu key
// and writes what MENU, MENU$ and INPUT #5, MENU say, and what window 0's
// menu holds.
std::string ownFrameMenuProgram()
{
    return "10 DIM T$(3)*20, D$(3)*20, S$(3)*20, X$(1)*20, A$(1)*20, B$(1)*20, C$(1)*20, Z$(1)*20\n"
           "20 OPEN #5: \"SROW=5,SCOL=10,EROW=14,ECOL=50,PARENT=NONE,CAPTION=Lookup\", DISPLAY, OUTIN\n" +
           marker(30, "opened") +
           "40 FOR I = 1 TO 600\n"
           "50 IF EXISTS(\"go.txt\") THEN GOTO 70\n"
           "60 LET X = SLEEP(0.1)\n"
           "65 NEXT I\n"
           "70 LET T$(1) = \"&Orders\"\n"
           "75 LET T$(2) = \"  &New order\"\n"
           "80 LET D$(2) = \"NEWORDER\"\n"
           "85 LET S$(2) = \"E\"\n"
           "90 LET T$(3) = \"  &Close day\"\n"
           "95 LET D$(3) = \"CLOSEDAY\"\n"
           "100 LET S$(3) = \"E\"\n"
           "110 DISPLAY #5, MENU: MAT T$, MAT D$, MAT S$\n" +
           marker(120, "shown") +
           "130 LET K$ = KSTAT$(1)\n"
           "140 IF FKEY <> 98 THEN GOTO 130\n"
           "150 INPUT #5, MENU DATA: MAT X$\n"
           "155 INPUT #5, MENU: MAT A$, MAT B$, MAT C$\n"
           "157 INPUT MENU TEXT: MAT Z$\n"
           "160 OPEN #8: \"NAME=chosen.txt,REPLACE\", DISPLAY, OUTPUT\n"
           "170 PRINT #8: \"OPTION \"&STR$(MENU)&\" DATA \"&MENU$&\" ENTRIES \"&STR$(UDIM(X$))&\" \"&X$(3)\n"
           "175 PRINT #8: A$(2)&\"/\"&B$(2)&\"/\"&C$(2)\n"
           "177 PRINT #8: \"MAIN \"&STR$(UDIM(Z$))&\" \"&Z$(1)\n"
           "180 CLOSE #8\n"
           "200 END\n";
}

class OwnFrameMenuEndToEnd : public EndToEndTest {
protected:
    OwnFrameMenuEndToEnd() : EndToEndTest("e2e-ownmenu") {}

    // The strip at the top of a frame's client area that holds its bar.
    static wxImage barStrip(const Geometry& frame) { return grabScreen({frame.x, frame.y, STRIP_WIDTH, 28}); }
    wxImage mainBar() { return barStrip(m_frame); }
    wxImage ownBar() { return barStrip(m_own); }

    static std::string shot(const std::string& name) { return artifact("e2e_ownmenu_" + name + ".png"); }

    // Starts the program, finds its frame, keeps both bars' pictures, lets
    // the program give the frame its menu and waits until the frame's bar
    // shows it.
    void showOwnMenu()
    {
        const std::string failed = start(ZQ_BIN_DIR, "GUI ON\n", ownFrameMenuProgram());
        ASSERT_TRUE(failed.empty()) << failed << "\n" << log();
        ASSERT_TRUE(reached("opened")) << log();
        ASSERT_TRUE(waitFor(
            [&] {
                const std::vector<Geometry> found = visibleWindowsOf(server(), OWN_FRAME_TITLE);
                if (found.empty())
                    return false;
                m_own = found.front();
                return m_own.width >= STRIP_WIDTH;
            },
            20s))
            << "no frame of its own\n" << log();
        // The bar is drawn with the default menu, as window 0's is.
        ASSERT_TRUE(waitFor([&] { return inkShare(ownBar()) > 0.01; }, 10s)) << "no bar on the frame";
        m_ownBefore = ownBar();
        m_mainBefore = mainBar();
        m_ownBefore.SaveFile(shot("default"), wxBITMAP_TYPE_PNG);
        m_mainBefore.SaveFile(shot("main_default"), wxBITMAP_TYPE_PNG);
        EXPECT_EQ(differingPixels(m_ownBefore, m_mainBefore), 0) << "not the default menu; see " << shot("*default");
        write("go.txt", "");
        ASSERT_TRUE(reached("shown")) << log();
        // The program's title drawn (not the bar caught blank in between),
        // on a frame still in front while the program waits for a key.
        wxImage orders;
        ASSERT_TRUE(waitFor(
            [&] {
                orders = ownBar();
                return differingPixels(m_ownBefore, orders) > 30 && inkShare(orders) > 0.01;
            },
            10s))
            << "the frame's bar does not show the menu; see " << shot("*");
        orders.SaveFile(shot("program"), wxBITMAP_TYPE_PNG);
        // Window 0's bar keeps its default menu.
        const wxImage mainNow = mainBar();
        mainNow.SaveFile(shot("main_program"), wxBITMAP_TYPE_PNG);
        EXPECT_EQ(differingPixels(m_mainBefore, mainNow), 0) << "window 0's bar changed; see " << shot("main_*");
    }

    // The frame of its own gets the keys.
    void activateOwnFrame()
    {
        activate(OWN_FRAME_TITLE);
        pointAt(m_own);
        settled();
    }

    // What the program wrote once the item was chosen.
    void expectChosen(const std::string& option)
    {
        ASSERT_TRUE(reached("chosen.txt")) << log();
        const std::vector<std::string> got = lines(read("chosen.txt"));
        ASSERT_EQ(got.size(), 3u) << read("chosen.txt");
        EXPECT_EQ(got[0], option) << log();
        EXPECT_EQ(got[1], "&New order/NEWORDER/E");
        // Window 0 has no program menu: nothing came back for it.
        EXPECT_EQ(got[2], "MAIN 1");
    }

    static constexpr int STRIP_WIDTH = 300;
    Geometry m_own;
    wxImage m_ownBefore;
    wxImage m_mainBefore;
};

TEST_F(OwnFrameMenuEndToEnd, KeyboardChoiceInTheFrameReachesTheProgram)
{
    showOwnMenu();
    if (HasFatalFailure())
        return;
    // Alt+O opens the frame's Orders with its first item selected; Down
    // and Enter choose the second.
    activateOwnFrame();
    run("xdotool key alt+o");
    settled();
    grabScreen(m_own).SaveFile(shot("open"), wxBITMAP_TYPE_PNG);
    run("xdotool key Down");
    settled();
    run("xdotool key Return");
    expectChosen("OPTION 3 DATA CLOSEDAY ENTRIES 3 CLOSEDAY");
}

TEST_F(OwnFrameMenuEndToEnd, PointerChoiceInTheFrameReachesTheProgram)
{
    showOwnMenu();
    if (HasFatalFailure())
        return;
    // The title where the frame's bar changed first; its first item a
    // bar's height under the title.
    const wxImage orders = ownBar();
    int titleX = -1;
    for (int x = 0; x < orders.GetWidth() && titleX < 0; ++x)
        for (int y = 0; y < orders.GetHeight(); ++y)
            if (orders.GetRed(x, y) != m_ownBefore.GetRed(x, y) ||
                orders.GetGreen(x, y) != m_ownBefore.GetGreen(x, y) ||
                orders.GetBlue(x, y) != m_ownBefore.GetBlue(x, y)) {
                titleX = x;
                break;
            }
    ASSERT_GE(titleX, 0);
    activateOwnFrame();
    const int x = m_own.x + titleX + 10, y = m_own.y + 12;
    const Geometry below{m_own.x, m_own.y + 28, STRIP_WIDTH, 80};
    const wxImage closed = grabScreen(below);
    click(x, y);
    ASSERT_TRUE(waitFor([&] { return differingPixels(closed, grabScreen(below)) > 100; }, 10s))
        << "no menu opened under the title";
    grabScreen(m_own).SaveFile(shot("pointer_open"), wxBITMAP_TYPE_PNG);
    click(x, y + 32);
    expectChosen("OPTION 2 DATA NEWORDER ENTRIES 3 CLOSEDAY");
}

} // namespace
} // namespace zq::testing
