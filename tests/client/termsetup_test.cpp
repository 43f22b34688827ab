// The terminal frame on a virtual display: MAINWINDOW_CALL builds it once,
// and keystrokes injected into it (XTest) come back in KEYBOARD_RET and
// LINPUT_RET with the terminal's key codes.
#include "terminal_fixture.h"

#include "zqs/client/dispatcher.h"
#include "zqs/client/termcore.h"
#include "zqs/client/termsetup.h"
#include "zqs/client/transfer.h"
#include "zqs/shared/actions.h"
#include "zqs/termmodel/keyqueue.h"
#include "zqs/windows/initwx.h"

#include <wx/frame.h>
#include <wx/uiaction.h>
#include <wx/utils.h>

#include <chrono>
#include <thread>

namespace zq::testing {
namespace {

using namespace zq::client;

class TerminalFrameTest : public TerminalLibraryTest {
protected:
    int printScreens = 0;
    int shells = 0;

    // The library's answer to a main window named "kb".
    static const SentPacket& openMainWindow(int rows, int columns, const char* caption)
    {
        MainWindowCall request;
        request.rows = rows;
        request.columns = columns;
        request.caption = caption;
        request.frameName = "kb";
        sendMainWindow(request);
        EXPECT_FALSE(recordingHost().sent.empty());
        if (recordingHost().sent.empty())
            recordingHost().sent.emplace_back();
        return recordingHost().sent.back();
    }

    // Puts the pointer over the text canvas so that the virtual display's
    // keyboard focus (no window manager: the window under the pointer)
    // reaches it.
    void focusCanvas()
    {
        wxWindow* canvas = canvasWindow();
        ASSERT_NE(canvas, nullptr);
        pumpFor(300);
        canvas->SetFocus();
        wxUIActionSimulator sim;
        const wxRect r = canvas->GetScreenRect();
        sim.MouseMove(r.GetLeft() + r.GetWidth() / 2, r.GetTop() + r.GetHeight() / 2);
        pumpFor(200);
        canvas->SetFocus();
        pumpFor(100);
    }

    // A line input of the line type in window #0 (24 x 80, as the
    // interpreter keeps it), its 80 columns blank (the field's filler); what the library sent back is in recordingHost().sent.
    static void askLineInput(int lineType)
    {
        WindowBlock window;
        window.geometry[1] = {24, 80};
        auto block = encodeRecord(window);
        InputState state;
        auto stateBlock = encodeRecord(state);
        std::uint8_t counted[4 + 80] = {};
        writeBigEndian32(counted, 80);
        std::memset(counted + 4, ' ', 80);
        recordingHost().sent.clear();
        hostSends(LINPUT_CALL, {remoteBytes(block->data(), 63), remoteBytes(stateBlock->data(), 87),
                                remoteInt(lineType), remoteInt(10), remoteInt(0), remoteBytes(counted, sizeof counted),
                                remoteInt(0)});
    }

    int keyboardReply(int action, int value)
    {
        recordingHost().sent.clear();
        hostSends(KEYBOARD_CALL, {remoteInt(action), remoteInt(value)});
        for (const SentPacket& p : recordingHost().sent) {
            if (p.code == PRINTSCREEN_CALL) {
                EXPECT_EQ(p.args.intAt(0), 25);
                EXPECT_EQ(p.args.intAt(1), 80);
                EXPECT_EQ(p.args.bytesLength(2), 25u * 80u);
                // The horizontal line 196 is not kept; the vertical bar is.
                if (p.args.bytesLength(2) >= 9) {
                    EXPECT_EQ(std::string(reinterpret_cast<const char*>(p.args.bytesAt(2)), 9), "TOTAL  \xB3 ");
                }
                ++printScreens;
            }
            if (p.code == KEYBOARDSHELL_CALL) {
                EXPECT_EQ(p.text(0), "/bin/sh");
                EXPECT_EQ(p.args.intAt(1), 1);
                ++shells;
            }
        }
        for (const SentPacket& p : recordingHost().sent)
            if (p.code == KEYBOARD_RET)
                return p.args.intAt(0);
        ADD_FAILURE() << "no KEYBOARD_RET";
        return -99;
    }
};

TEST_F(TerminalFrameTest, MainWindowIsBuiltOnceWithTheMinimumScreen)
{
    const SentPacket& reply = openMainWindow(10, 40, "Payroll");
    EXPECT_EQ(reply.code, MAINWINDOW_RET);
    EXPECT_EQ(reply.args.bytesLength(0), 63u);
    ASSERT_NE(mainTerminalWindow(), nullptr);
    EXPECT_EQ(terminalSession().rows, 24);
    EXPECT_EQ(terminalSession().columns, 80);
    EXPECT_EQ(mainTerminalWindow()->GetTitle(), "Payroll");
    EXPECT_EQ(mainTerminalWindow()->GetName(), "kb");
    EXPECT_FALSE(screenFaceName().empty());
    // Falling back among the built-in default faces shows no box.
    EXPECT_TRUE(startupBoxes().empty());

    wxFrame* first = mainTerminalWindow();
    const std::size_t boxes = startupBoxes().size();
    openMainWindow(25, 132, "");
    EXPECT_EQ(mainTerminalWindow(), first);
    EXPECT_EQ(terminalSession().rows, 25);
    EXPECT_EQ(terminalSession().columns, 132);
    EXPECT_EQ(startupBoxes().size(), boxes);
    EXPECT_EQ(canvasRow(24).size(), 132u);
}

TEST_F(TerminalFrameTest, AMainWindowAfterTheInterpretersExitIsBuiltAgain)
{
    openMainWindow(24, 80, "");
    ASSERT_NE(mainTerminalWindow(), nullptr);
    hostSends(ZQMAINEXITTING_CALL, {});
    EXPECT_EQ(mainTerminalWindow(), nullptr);
    // A peer may still ask: the answer comes from frames built anew.
    const SentPacket& reply = openMainWindow(24, 80, "Again");
    EXPECT_EQ(reply.code, MAINWINDOW_RET);
    ASSERT_NE(mainTerminalWindow(), nullptr);
    EXPECT_EQ(mainTerminalWindow()->GetTitle(), "Again");
    EXPECT_EQ(canvasRow(23).size(), 80u);
}

TEST_F(TerminalFrameTest, AMissingChosenFontIsReportedOnce)
{
    terminalSession().mainFontName = "No Such Face 42";
    openMainWindow(24, 80, "");
    ASSERT_EQ(startupBoxes().size(), 1u);
    EXPECT_EQ(startupBoxes()[0], "Setup: Font 'No Such Face 42' not found, default used.");
    EXPECT_FALSE(screenFaceName().empty());
    EXPECT_NE(screenFaceName(), "No Such Face 42");
}

TEST_F(TerminalFrameTest, TypedKeysReachKeyboardRet)
{
    openMainWindow(24, 80, "Keys");
    focusCanvas();
    wxUIActionSimulator sim;
    sim.Char('a');
    EXPECT_EQ(keyboardReply(2, 5), 'a');
    sim.Char(WXK_F5);
    EXPECT_EQ(keyboardReply(2, 5), 0x0500);
    sim.Char(WXK_TAB, wxMOD_SHIFT);
    EXPECT_EQ(keyboardReply(2, 5), 7);
    sim.Char('a', wxMOD_CONTROL);
    EXPECT_EQ(keyboardReply(2, 5), 1);
    sim.Char(WXK_ESCAPE);
    EXPECT_EQ(keyboardReply(2, 5), 0x6300);
    sim.Char(WXK_UP, wxMOD_SHIFT);
    EXPECT_EQ(keyboardReply(2, 5), 0xA200);
    EXPECT_EQ(keyboardReply(1, -1), -1);
}

TEST_F(TerminalFrameTest, TypedLineReachesLinputRet)
{
    openMainWindow(24, 80, "Line");
    focusCanvas();
    wxUIActionSimulator sim;
    sim.Text("hi");
    sim.Char(WXK_BACK);
    sim.Text("ey");
    sim.Char(WXK_RETURN);

    askLineInput(1);
    ASSERT_FALSE(recordingHost().sent.empty());
    const SentPacket& reply = recordingHost().sent.back();
    ASSERT_EQ(reply.code, LINPUT_RET);
    EXPECT_EQ(reply.args.intAt(0), 0);
    // The last integer is the key that ended the input (Enter), and the
    // field's blank filler is not part of the text.
    EXPECT_EQ(reply.args.intAt(4), 0);
    std::string text;
    ASSERT_TRUE(SerializeObject(reply.args.bytesAt(3), reply.args.bytesLength(3)).toCountedString(text));
    EXPECT_EQ(text, "hey");
    // The field was shown on the screen's last row.
    EXPECT_EQ(canvasRow(23).substr(0, 4), "hey ");
}

// The keys that end a line input come back as their action codes: Up on
// the first row and Down on the last end a line type 2 input (the command
// prompt's) with 102 and 104, never as Enter; in line type 1 they stay in
// the input. Function keys end either type with their number.
TEST_F(TerminalFrameTest, LineInputEndKeysByLineType)
{
    openMainWindow(24, 80, "Keys");
    focusCanvas();
    struct Case {
        int lineType;
        int key;  // wx key pressed after "ab"; Enter follows it
        int expected;
    } const cases[] = {
        {2, WXK_UP, 102}, {2, WXK_DOWN, 104}, {2, WXK_F2, 2}, {2, WXK_F3, 3},
        {1, WXK_UP, 0},   {1, WXK_DOWN, 0},   {1, WXK_F2, 2},
    };
    for (const Case& k : cases) {
        wxUIActionSimulator sim;
        sim.Text("ab");
        sim.Char(k.key);
        sim.Char(WXK_RETURN);
        askLineInput(k.lineType);
        ASSERT_FALSE(recordingHost().sent.empty());
        const SentPacket& reply = recordingHost().sent.back();
        ASSERT_EQ(reply.code, LINPUT_RET);
        EXPECT_EQ(reply.args.intAt(0), 0);
        EXPECT_EQ(reply.args.intAt(4), k.expected) << "line type " << k.lineType << " key " << k.key;
        std::string text;
        ASSERT_TRUE(SerializeObject(reply.args.bytesAt(3), reply.args.bytesLength(3)).toCountedString(text));
        EXPECT_EQ(text, "ab") << "line type " << k.lineType << " key " << k.key;
        // A key the input did not take (the Enter behind an ending key)
        // must not reach the next case.
        while (keyboardReply(1, -1) != -1) {
        }
    }
}

TEST_F(TerminalFrameTest, PrintScreenAndShellKeysAreServedByTheTerminal)
{
    openMainWindow(24, 80, "Print");
    canvasWrite(0, 0, "TOTAL \xC4\xB3");
    setShellCommandPath("/bin/sh");
    // The interpreter answers the terminal's own requests inside the send.
    recordingHost().onSend = [](const SentPacket& p) {
        if (p.code == PRINTSCREEN_CALL || p.code == KEYBOARDSHELL_CALL) {
            auto answer = makePacket(replyActionFor(p.code), {});
            client::transferMessage(answer.get());
        }
    };
    enqueueKeyCode(16);
    enqueueKeyCode(29);
    enqueueKeyCode('y');
    EXPECT_EQ(keyboardReply(1, -1), 'y');
    recordingHost().onSend = nullptr;
    EXPECT_EQ(printScreens, 1);
    EXPECT_EQ(shells, 1);
}

} // namespace
} // namespace zq::testing
