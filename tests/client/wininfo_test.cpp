// Window and display information as the interpreter receives it: the
// rectangles in the shared 64-bit form, the focus window and the tab window.
#include "terminal_fixture.h"

#include "zqs/client/dispatcher.h"
#include "zqs/client/sessions.h"
#include "zqs/client/termsetup.h"
#include "zqs/client/wininfo.h"
#include "zqs/shared/actions.h"
#include "zqs/shared/errnums.h"
#include "zqs/shared/wininfo_codec.h"
#include "zqs/termmodel/keyqueue.h"
#include "zqs/windows/initwx.h"
#include "zqs/windows/screenactions.h"

#include <wx/display.h>
#include <wx/frame.h>

namespace zq::testing {
namespace {

using namespace zq::client;

// Tests send requests through the installed dispatcher and read the recorded replies. The
// message-box hook is replaced because a real box would wait for a click and hold up the run.
class WindowInfoTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        resetTerminal();
        resetDispatcherState();
        installTerminalDispatcher();
        keyQueueHooks().beep = [] {};
        setStartupMessageBox([](const std::string&) {});
        setLastActiveTabWindow(0);
    }
    void TearDown() override
    {
        // wxWidgets defers the deletion of top-level windows to event handling, so the events are
        // pumped after the frames are destroyed. The flags cleared below are the ones
        // FocusWindowByMode sets, so they don't reach the next test.
        destroyTerminalFrames();
        pumpClientEvents();
        setStartupMessageBox(nullptr);
        terminalSession().sessionFlags = 0;
        if (ScreenChain* chain = currentScreenChain())
            chain->configGuiMode &= ~CONFIG_GUI_CONSOLE;
    }
    // The returned packet lives in the host's list, which the next ask clears: read what you need
    // before asking again. Exactly one reply is expected; when none came, an empty packet is added
    // so that the reference is valid and the test can go on.
    const SentPacket& ask(std::int32_t code, std::initializer_list<RemoteArg> args)
    {
        recordingHost().sent.clear();
        hostSends(code, args);
        EXPECT_EQ(recordingHost().sent.size(), 1u) << actionName(code);
        if (recordingHost().sent.empty())
            recordingHost().sent.emplace_back();
        EXPECT_EQ(recordingHost().sent.back().code, replyActionFor(code));
        return recordingHost().sent.back();
    }
    void openMainWindow()
    {
        WindowBlock window;
        auto block = encodeRecord(window);
        ask(MAINWINDOW_CALL, {remoteInt(0), remoteInt(0), remoteInt(25), remoteInt(80), remoteText("info"),
                              remoteInt(0), remoteInt(16), remoteInt(8), remoteInt(0),
                              remoteBytes(block->data(), 63), remoteInt(0), remoteText("info")});
        // Lets pending window events take effect before a test measures the frame.
        pumpClientEvents();
    }
};

// The array's length says how many 64-bit values are wanted: four for a rectangle, two for a cell.
// The bytes are argument 1 in a monitor reply, after the error code, and argument 0 in a window
// reply.
template <std::size_t N>
bool decoded(const SentPacket& p, int i, std::int64_t (&values)[N])
{
    return decodeGeometryReply(p.args.bytesAt(i), p.args.bytesLength(i), values);
}

TEST_F(WindowInfoTest, MonitorGeometryInTheSharedForm)
{
    const int count = ask(MONITOR_COUNT_CALL, {}).args.intAt(0);
    ASSERT_GE(count, 1);
    // Monitors are numbered from 1 here and from 0 in wxDisplay. With one monitor, 0, -3 and 2 are
    // refused, and 1 is wxDisplay(0).
    for (int n : {0, -3, count + 1}) {
        const SentPacket& p = ask(MONITOR_INFO_CALL, {remoteInt(n)});
        EXPECT_EQ(p.args.intAt(0), ERR_TERMINAL_NOT_AVAILABLE) << n;
        EXPECT_EQ(p.args.bytesLength(1), 0u) << n;
    }
    const SentPacket& last = ask(MONITOR_INFO_CALL, {remoteInt(count)});
    EXPECT_EQ(last.args.intAt(0), 0);
    std::int64_t rect[4];
    ASSERT_TRUE(decoded(last, 1, rect));
    const wxRect expected = wxDisplay(unsigned(count - 1)).GetGeometry();
    EXPECT_EQ(rect[0], expected.x);
    EXPECT_EQ(rect[1], expected.y);
    EXPECT_EQ(rect[2], expected.width);
    EXPECT_EQ(rect[3], expected.height);
}

TEST_F(WindowInfoTest, WindowRectanglesAndCellSize)
{
    // Before the main window exists, for unknown types and windows: no data.
    EXPECT_EQ(ask(GET_WINDOW_INFO_CALL, {remoteInt(0), remoteInt(1)}).args.bytesLength(0), 0u);
    openMainWindow();
    // Types 1, 2 and 3 ask for the outer rectangle, the content and the cell size. Empty data is
    // how a bad type or an unopened window shows.
    for (int type : {0, 4, -1})
        EXPECT_EQ(ask(GET_WINDOW_INFO_CALL, {remoteInt(0), remoteInt(type)}).args.bytesLength(0), 0u) << type;
    EXPECT_EQ(ask(GET_WINDOW_INFO_CALL, {remoteInt(9), remoteInt(1)}).args.bytesLength(0), 0u);

    std::int64_t outer[4], content[4], cell[2];
    ASSERT_TRUE(decoded(ask(GET_WINDOW_INFO_CALL, {remoteInt(0), remoteInt(1)}), 0, outer));
    ASSERT_TRUE(decoded(ask(GET_WINDOW_INFO_CALL, {remoteInt(0), remoteInt(2)}), 0, content));
    ASSERT_TRUE(decoded(ask(GET_WINDOW_INFO_CALL, {remoteInt(0), remoteInt(3)}), 0, cell));
    const wxRect frame = mainTerminalWindow()->GetScreenRect();
    EXPECT_EQ(outer[0], frame.x);
    EXPECT_EQ(outer[2], frame.width);
    EXPECT_EQ(outer[3], frame.height);
    // The content lies inside the frame.
    EXPECT_GE(content[0], outer[0]);
    // The size of the decorations depends on the window manager, so the content is held to bounds
    // and not to exact figures.
    EXPECT_GE(content[1], outer[1]);
    EXPECT_GT(content[2], 0);
    EXPECT_LE(content[2], outer[2]);
    EXPECT_GT(cell[0], cell[1]);
    EXPECT_GT(cell[1], 0);
}

TEST_F(WindowInfoTest, TextWindowsAreMeasuredInTheirCells)
{
    openMainWindow();
    WindowBlock block;
    block.ufnbr = 5;
    // Pairs are row first: the text starts at row 2, column 3 and has 4 rows of 10 columns, so x
    // is 3 * w and y is 2 * h.
    block.geometry[0] = {2, 3};
    block.geometry[1] = {4, 10};
    block.options[0] = BORDER_PRESENT | BORDER_SHADOW | BORDER_SHADOW_RIGHT_FITS | BORDER_SHADOW_BOTTOM_FITS;
    storeWindowChannel(block);
    std::int64_t cell[2], outer[4], inner[4];
    ASSERT_TRUE(decoded(ask(GET_WINDOW_INFO_CALL, {remoteInt(5), remoteInt(3)}), 0, cell));
    ASSERT_TRUE(decoded(ask(GET_WINDOW_INFO_CALL, {remoteInt(5), remoteInt(1)}), 0, outer));
    ASSERT_TRUE(decoded(ask(GET_WINDOW_INFO_CALL, {remoteInt(5), remoteInt(2)}), 0, inner));
    const std::int64_t h = cell[0], w = cell[1];
    // Border and shadow: one cell up and left, two more right and down.
    EXPECT_EQ(outer[0], 2 * w);
    EXPECT_EQ(outer[1], 1 * h);
    // 10 columns + 2 of border + 1 of shadow = 13, and 4 rows + 2 + 1 = 7. With both FITS options
    // set, the shadow counts in both directions.
    EXPECT_EQ(outer[2], 13 * w);
    EXPECT_EQ(outer[3], 7 * h);
    EXPECT_EQ(inner[0], 3 * w);
    EXPECT_EQ(inner[1], 2 * h);
    EXPECT_EQ(inner[2], 10 * w);
    EXPECT_EQ(inner[3], 4 * h);
    removeWindowChannel(5);
    EXPECT_EQ(ask(GET_WINDOW_INFO_CALL, {remoteInt(5), remoteInt(2)}).args.bytesLength(0), 0u);
}

TEST_F(WindowInfoTest, FocusWindowByMode)
{
    openMainWindow();
    // Text mode: always window 0 and no error.
    for (int activate : {0, 1}) {
        const SentPacket& p = ask(CURWINDOW_CALL, {remoteInt(activate), remoteInt(5)});
        EXPECT_EQ(p.args.intAt(0), 0);
        EXPECT_EQ(p.args.intAt(1), 0);
    }
    terminalSession().sessionFlags = CONFIG_GUI_CONSOLE;
    if (ScreenChain* chain = currentScreenChain())
        chain->configGuiMode |= CONFIG_GUI_CONSOLE;
    EXPECT_EQ(ask(CURWINDOW_CALL, {remoteInt(1), remoteInt(5)}).args.intAt(0), ERR_NOT_A_WINDOW);
    EXPECT_EQ(ask(CURWINDOW_CALL, {remoteInt(1), remoteInt(0)}).args.intAt(0), 0);
    const int focus = ask(CURWINDOW_CALL, {remoteInt(0), remoteInt(0)}).args.intAt(1);
    // Whether the new frame holds the keyboard focus is up to the window system, so -1 is as good
    // an answer as 0.
    EXPECT_TRUE(focus == 0 || focus == -1) << focus;
}

TEST_F(WindowInfoTest, TabWindowOfWindowsNotOpenIsTheLastOneSelected)
{
    EXPECT_EQ(ask(CURTAB_CALL, {remoteInt(3), remoteInt(0)}).args.intAt(0), 0);
    // Window 3 answers with the stored value, first the 0 from SetUp and then 4. Window 0 answers
    // 0 even while 4 is stored.
    setLastActiveTabWindow(4);
    EXPECT_EQ(ask(CURTAB_CALL, {remoteInt(3), remoteInt(1)}).args.intAt(0), 4);
    EXPECT_EQ(ask(CURTAB_CALL, {remoteInt(0), remoteInt(0)}).args.intAt(0), 0);
}

} // namespace
} // namespace zq::testing
