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
    std::this_thread::sleep_for(700ms);
    grabScreen(m_frame).SaveFile(shot("open"), wxBITMAP_TYPE_PNG);
    run("xdotool key Down");
    std::this_thread::sleep_for(300ms);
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
    std::this_thread::sleep_for(700ms);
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

} // namespace
} // namespace zq::testing
