// The button row on a virtual display: the main window opened with button
// rows gives them the bottom of its area; buttons stand at their text
// columns, a new one displaces those it overlaps, and a real click on one
// queues its key code and tells the interpreter a key is waiting.
#include "terminal_fixture.h"

#include "zqs/client/buttonrow.h"
#include "zqs/client/dispatcher.h"
#include "zqs/client/mainframe.h"
#include "zqs/client/msgbox.h"
#include "zqs/client/sessions.h"
#include "zqs/client/termcore.h"
#include "zqs/client/termsetup.h"
#include "zqs/shared/actions.h"
#include "zqs/termmodel/keyqueue.h"
#include "zqs/windows/initwx.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

namespace zq::testing {
namespace {

using namespace zq::client;

void pumpFor(int milliseconds)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (std::chrono::steady_clock::now() < end) {
        pumpClientEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

bool haveXdotool() { return std::system("command -v xdotool >/dev/null 2>&1") == 0; }

class ButtonRowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        resetTerminal();
        resetDispatcherState();
        resetKeyLayer();
        resetTerminalCore();
        installTerminalDispatcher();
        keyQueueHooks().beep = [] {};
        setStartupMessageBox([](const std::string&) {});
        initTerminalDefaults(clientFieldsConfig());
    }
    void TearDown() override
    {
        destroyTerminalFrames();
        pumpFor(50);
        setStartupMessageBox(nullptr);
    }

    void openMainWindow(int buttonRows)
    {
        WindowBlock window;
        window.geometry[1].row = 24;
        window.geometry[1].column = 80;
        auto block = encodeRecord(window);
        hostSends(MAINWINDOW_CALL, {remoteInt(0), remoteInt(0), remoteInt(24), remoteInt(80), remoteText(""),
                                    remoteInt(buttonRows), remoteInt(16), remoteInt(8), remoteInt(0),
                                    remoteBytes(block->data(), 63), remoteInt(0), remoteNull()});
        pumpFor(300);
    }

    static ButtonRowButton* buttonCaptioned(const std::string& caption)
    {
        ScreenChain* chain = currentScreenChain();
        if (!chain || !chain->buttonRow)
            return nullptr;
        for (ButtonRowButton* b : chain->buttonRow->buttons())
            if (b->caption() == caption)
                return b;
        return nullptr;
    }

    AttributeEntry attribute;
};

TEST_F(ButtonRowTest, RowsTakeTheBottomOfTheMainArea)
{
    openMainWindow(2);
    ScreenChain* chain = currentScreenChain();
    ASSERT_NE(chain, nullptr);
    ASSERT_NE(chain->buttonRow, nullptr);
    EXPECT_EQ(getButtonRowCount(), 2);
    ButtonRowWindow& row = *chain->buttonRow;
    EXPECT_TRUE(row.IsShown());
    const int height = chain->mainFullArea->GetClientSize().GetHeight();
    EXPECT_EQ(row.GetSize().GetHeight(), std::min(2 * row.metrics().rowHeight, height));
    EXPECT_EQ(chain->terminalTopArea->GetSize().GetHeight() + row.GetSize().GetHeight(), height);
    EXPECT_EQ(row.GetPosition().y, chain->terminalTopArea->GetSize().GetHeight());

    // Reopened without rows: no button row to show, the screen takes it all.
    openMainWindow(0);
    chain = currentScreenChain();
    EXPECT_EQ(getButtonRowCount(), 0);
    ASSERT_NE(chain->buttonRow, nullptr);
    EXPECT_FALSE(chain->buttonRow->IsShown());
    EXPECT_EQ(chain->terminalTopArea->GetSize().GetHeight(), chain->mainFullArea->GetClientSize().GetHeight());
}

TEST_F(ButtonRowTest, ButtonsStandAtTheirColumnsAndDisplaceOverlappingOnes)
{
    openMainWindow(2);
    ButtonRowWindow& row = *currentScreenChain()->buttonRow;
    addButtonRowButton(0, 10, 10, attribute, "Save", 1001, false);
    addButtonRowButton(1, 15, 10, attribute, "Print", 1002, false);
    addButtonRowButton(0, 40, 10, attribute, "Help", 1003, true);
    pumpFor(100);
    ButtonRowButton* save = buttonCaptioned("Save");
    ASSERT_NE(save, nullptr);
    const int width = row.GetClientSize().GetWidth() - 4;
    const ButtonPixels expected = buttonRect({0, 10, 10}, width, 80, row.metrics());
    EXPECT_EQ(save->GetRect(), wxRect(expected.x, expected.y, expected.width, expected.height));
    EXPECT_FALSE(buttonCaptioned("Help")->IsEnabled());

    // Row 0 columns 15-24 overlaps Save only; Print is on row 1.
    addButtonRowButton(0, 15, 10, attribute, "Quit", 1004, false);
    EXPECT_EQ(buttonCaptioned("Save"), nullptr);
    EXPECT_NE(buttonCaptioned("Print"), nullptr);
    EXPECT_NE(buttonCaptioned("Quit"), nullptr);
    // An empty caption clears its columns and places nothing.
    addButtonRowButton(1, 0, 80, attribute, "", 0, false);
    EXPECT_EQ(buttonCaptioned("Print"), nullptr);
    EXPECT_EQ(row.buttons().size(), 2u);
    // A caption keeps at most 80 bytes.
    const std::string longCaption(100, 'W');
    addButtonRowButton(1, 0, 5, attribute, longCaption.c_str(), 1005, false);
    EXPECT_NE(buttonCaptioned(std::string(80, 'W')), nullptr);
}

TEST_F(ButtonRowTest, AClickQueuesTheButtonsKey)
{
    if (!haveXdotool())
        GTEST_SKIP() << "xdotool is not installed";
    openMainWindow(1);
    addButtonRowButton(0, 30, 12, attribute, "Post", 1099, false);
    pumpFor(500);
    ButtonRowButton* post = buttonCaptioned("Post");
    ASSERT_NE(post, nullptr);
    ASSERT_TRUE(post->IsShownOnScreen());
    const wxRect r = post->GetScreenRect();
    recordingHost().sent.clear();
    const std::string click = "xdotool mousemove " + std::to_string(r.x + r.width / 2) + " " +
                              std::to_string(r.y + r.height / 2) + " click 1";
    ASSERT_EQ(std::system(click.c_str()), 0);
    pumpFor(500);
    bool told = false;
    for (const SentPacket& p : recordingHost().sent)
        told |= p.code == KEYBOARD_MOUSE_ASYNC;
    EXPECT_TRUE(told) << "the interpreter was not told of the key";
    EXPECT_EQ(readKeyFromQueue(true), 1099);
}

} // namespace
} // namespace zq::testing
