// The main terminal frame and the command console on a virtual display:
// the text window sits in the frame, output reaches its cells and its
// pixels; sessions switch, placements fit the displays, the message box
// codes and the terminal defaults.
#include "terminal_fixture.h"

#include "zqs/client/console.h"
#include "zqs/client/dispatcher.h"
#include "zqs/client/mainframe.h"
#include "zqs/client/msgbox.h"
#include "zqs/client/sessions.h"
#include "zqs/client/termcore.h"
#include "zqs/client/termsetup.h"
#include "zqs/shared/actions.h"
#include "zqs/termmodel/keyqueue.h"
#include "zqs/termmodel/linedrawglyphs.h"
#include "zqs/windows/initwx.h"
#include "zqs/windows/linedraw.h"
#include "zqs/windows/screenactions.h"
#include "zqs/windows/textscreen.h"

#include <wx/filename.h>
#include <wx/msgdlg.h>

#include <chrono>
#include <cstring>
#include <thread>

namespace zq::testing {
namespace {

using namespace zq::client;

std::string artifactPath(const std::string& name)
{
    const std::string dir = std::string(ZQ_BIN_DIR) + "/../test-artifacts/client";
    wxFileName::Mkdir(dir, wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL);
    return dir + "/" + name;
}

// Pixels of the text (not the background colour) in a rectangle.
int inkPixels(const wxImage& image, const wxRect& r)
{
    if (!image.IsOk())
        return 0;
    const wxRect area = r.Intersect(wxRect(0, 0, image.GetWidth(), image.GetHeight()));
    const unsigned char* d = image.GetData();
    const int w = image.GetWidth();
    const int bg = (d[0] << 16) | (d[1] << 8) | d[2];
    int ink = 0;
    for (int y = area.y; y < area.GetBottom(); ++y)
        for (int x = area.x; x < area.GetRight(); ++x) {
            const unsigned char* p = d + 3 * (y * w + x);
            if (((p[0] << 16) | (p[1] << 8) | p[2]) != bg)
                ++ink;
        }
    return ink;
}

class MainFrameTest : public TerminalLibraryTest {
protected:
    // The main window's block as the library sent it back.
    static WindowBlock openMainWindow(int rows, int columns, int sessionFlags = 0)
    {
        MainWindowCall request;
        request.rows = rows;
        request.columns = columns;
        request.sessionFlags = sessionFlags;
        sendMainWindow(request);
        WindowBlock back;
        for (const SentPacket& p : recordingHost().sent)
            if (p.code == MAINWINDOW_RET)
                decodeRecord(p.args.bytesAt(0), p.args.bytesLength(0), back);
        return back;
    }

    void printAt(WindowBlock& window, float row, const std::string& text)
    {
        auto block = encodeRecord(window);
        PositionPair at;
        at.row = row;
        auto position = encodeRecord(at);
        AttributeEntry attribute;
        auto attr = encodeRecord(attribute);
        recordingHost().sent.clear();
        hostSends(SCREEN_CALL, {remoteBytes(block->data(), 63), remoteInt(SCREEN_TEXT), remoteBytes(position->data(), 8),
                                remoteInt(int(text.size())), remoteInt(0),
                                remoteBytes(text.data(), std::int32_t(text.size())), remoteInt(0),
                                remoteBytes(attr->data(), 16)});
    }
};

TEST_F(MainFrameTest, TextWindowSitsInTheFrameAndShowsOutput)
{
    WindowBlock window = openMainWindow(24, 80);
    ScreenChain* chain = currentScreenChain();
    ASSERT_NE(chain, nullptr);
    ASSERT_NE(chain->textWin, nullptr);
    EXPECT_EQ(currentTextScreen(), chain->textWin);
    EXPECT_EQ(chain->textWin->cells().rows(), 24);
    EXPECT_EQ(chain->textWin->cells().columns(), 80);
    // The block came back reset to the session's screen.
    EXPECT_EQ(window.ufreclen, 80);
    EXPECT_EQ(window.geometry[1].row, 24.0f);
    ASSERT_NE(findWindowChannel(0), nullptr);
    // Text mode: the console stays hidden, the main frame shows the screen.
    ASSERT_NE(mainWinTerm(), nullptr);
    ASSERT_NE(commandConsole(), nullptr);
    EXPECT_FALSE(commandConsole()->IsShown());
    EXPECT_TRUE(mainWinTerm()->IsShown());

    printAt(window, 23, "HELLO");
    pumpFor(300);
    EXPECT_EQ(chain->textWin->rowText(23).substr(0, 5), "HELLO");
    // The text window fills the frame's client area in whole cells.
    const wxRect onScreen = chain->textWin->GetScreenRect();
    const wxRect client(mainWinTerm()->GetScreenPosition() + mainWinTerm()->GetClientAreaOrigin(),
                        mainWinTerm()->GetClientSize());
    EXPECT_TRUE(client.Contains(onScreen.GetTopLeft())) << onScreen.x << "," << onScreen.y;
    EXPECT_GE(onScreen.GetWidth(), 80 * 4);
    EXPECT_GE(onScreen.GetHeight(), 24 * 6);

    // The window's picture: ink where HELLO stands, none on an empty row.
    const wxImage image = chain->textWin->screenshot();
    image.SaveFile(artifactPath("mainframe_hello.png"), wxBITMAP_TYPE_PNG);
    const wxSize cell = chain->textWin->cellSize();
    EXPECT_GT(inkPixels(image, wxRect(0, 23 * cell.GetHeight(), 5 * cell.GetWidth(), cell.GetHeight())), 20);
    EXPECT_EQ(inkPixels(image, wxRect(0, 10 * cell.GetHeight(), 5 * cell.GetWidth(), cell.GetHeight())), 0);
}

TEST_F(MainFrameTest, ConsoleModeShowsTheTextWindowInTheConsole)
{
    openMainWindow(24, 80, 1);
    ScreenChain* chain = currentScreenChain();
    ASSERT_NE(chain, nullptr);
    ASSERT_NE(chain->textWin, nullptr);
    EXPECT_TRUE(chain->consoleMode());
    ASSERT_NE(chain->secondFixedWindow, nullptr);
    // The text window belongs to the console's top area.
    wxWindow* top = chain->textWin;
    while (top && !top->IsTopLevel())
        top = top->GetParent();
    EXPECT_EQ(top, commandConsole());
    showActiveTerminalFrame(false);
    pumpFor(100);
    EXPECT_TRUE(commandConsole()->IsShown());
    // DEBUGCONSOLEOFF hides it again.
    hostSends(DEBUGCONSOLEOFF_ASYNC, {});
    EXPECT_FALSE(commandConsole()->IsShown());
}

TEST_F(MainFrameTest, SecondSetUpReusesTheFramesAndResizesTheScreen)
{
    WindowBlock window = openMainWindow(24, 80);
    wxFrame* frame = mainWinTerm();
    printAt(window, 0, "OLD");
    window = openMainWindow(25, 132);
    EXPECT_EQ(mainWinTerm(), frame);
    ScreenChain* chain = currentScreenChain();
    ASSERT_NE(chain->textWin, nullptr);
    EXPECT_EQ(chain->textWin->cells().columns(), 132);
    EXPECT_EQ(chain->textWin->cells().rows(), 25);
    // Window #0 is cleared by every set-up.
    EXPECT_EQ(chain->textWin->rowText(0).substr(0, 3), "   ");
    EXPECT_EQ(window.ufreclen, 132);
    EXPECT_EQ(canvasRow(24).size(), 132u);
}

TEST_F(MainFrameTest, SessionsKeepTheirScreensAndMaps)
{
    hostSends(SCREEN_CHAIN_ASYNC, {remoteInt(7)});
    WindowBlock first = openMainWindow(25, 132);
    printAt(first, 0, "FIRST");
    ScreenChain* seven = currentScreenChain();
    ASSERT_NE(seven, nullptr);
    EXPECT_EQ(seven->id, 7);

    hostSends(SCREEN_CHAIN_ASYNC, {remoteInt(9)});
    ScreenChain* nine = currentScreenChain();
    ASSERT_NE(nine, seven);
    // The new session has no windows until its set-up, and no map entries.
    EXPECT_EQ(nine->textWin, nullptr);
    EXPECT_EQ(findWindowChannel(0), nullptr);
    EXPECT_EQ(currentTextScreen(), nullptr);
    WindowBlock second = openMainWindow(24, 80);
    printAt(second, 0, "SECOND");
    EXPECT_EQ(nine->textWin->rowText(0).substr(0, 6), "SECOND");

    // Back to the first: its screen, size and block are as they were.
    EXPECT_EQ(terminalSession().columns, 80);
    hostSends(SCREEN_SWITCH_ASYNC, {remoteInt(7)});
    EXPECT_EQ(currentScreenChain(), seven);
    EXPECT_EQ(currentTextScreen(), seven->textWin);
    EXPECT_EQ(terminalSession().columns, 132);
    EXPECT_EQ(seven->textWin->rowText(0).substr(0, 5), "FIRST");
    ASSERT_NE(findWindowChannel(0), nullptr);
    EXPECT_TRUE(seven->mainFullArea->IsShown());
    EXPECT_FALSE(nine->mainFullArea->IsShown());

    // Unknown ids change nothing; 0 re-shows the current session.
    hostSends(SCREEN_SWITCH_ASYNC, {remoteInt(42)});
    EXPECT_EQ(currentScreenChain(), seven);
    hostSends(SCREEN_CLEAR_ASYNC, {remoteInt(42)});
    EXPECT_EQ(findScreenChain(9), nine);
    hostSends(SCREEN_SWITCH_ASYNC, {remoteInt(0)});
    EXPECT_EQ(currentScreenChain(), seven);
    ASSERT_NE(findWindowChannel(0), nullptr);

    // Deleting the current session leaves a valid current one.
    hostSends(SCREEN_CLEAR_ASYNC, {remoteInt(7)});
    EXPECT_EQ(findScreenChain(7), nullptr);
    EXPECT_EQ(currentScreenChain(), nine);
    EXPECT_EQ(currentTextScreen(), nine->textWin);
    EXPECT_EQ(nine->textWin->rowText(0).substr(0, 6), "SECOND");
}

TEST_F(MainFrameTest, StoredBlocksKeepTheirAddressAndTerminalFields)
{
    openMainWindow(24, 80);
    WindowBlock block;
    block.ufnbr = 5;
    block.geometry[1].row = 5;
    block.geometry[1].column = 20;
    ScreenWindowChannel& stored = storeWindowChannel(block);
    stored.cursorPos = 0x0203;
    block.geometry[0].row = 3;
    auto wire = encodeRecord(block);
    ScreenWindowChannel* again = receiveWindowChannel(wire->data(), wire->length());
    EXPECT_EQ(again, &stored);
    EXPECT_EQ(again->cursorPos, 0x0203);
    EXPECT_EQ(again->absRow(), 3.0f);
    // A missing or short block gives no window.
    EXPECT_EQ(receiveWindowChannel(nullptr, 0), nullptr);
    EXPECT_EQ(receiveWindowChannel(wire->data(), 10), nullptr);
    resetWindowChannel(*again);
    EXPECT_EQ(again->rows(), 24.0f);
    EXPECT_EQ(again->columns(), 80.0f);
    EXPECT_EQ(again->block.ufreclen, 80);
    EXPECT_EQ(again->cursorPos, 0);
    removeWindowChannel(5);
    EXPECT_EQ(findWindowChannel(5), nullptr);
    removeWindowChannel(5);
}

TEST_F(MainFrameTest, ShutdownClosesFramesAndSessions)
{
    openMainWindow(24, 80);
    hostSends(SCREEN_CHAIN_ASYNC, {remoteInt(3)});
    openMainWindow(24, 80);
    setLineDrawSource(term::LINE_DRAW_THINSUNK, nullptr);
    shutdownTerminal(false);
    EXPECT_EQ(mainWinTerm(), nullptr);
    EXPECT_EQ(commandConsole(), nullptr);
    EXPECT_EQ(currentScreenChain(), nullptr);
    EXPECT_EQ(screenChainList(), nullptr);
    EXPECT_EQ(currentTextScreen(), nullptr);
    EXPECT_EQ(blankLine()[0], ' ');
    // The line-draw picture and mode are forgotten: the next session asks.
    EXPECT_EQ(lineDrawPicture(), nullptr);
    EXPECT_EQ(lineDrawMode(), term::LINE_DRAW_OFF);
    pumpFor(50);
}

TEST(Placement, FitsOntoTheDisplayHoldingTheRectangle)
{
    const std::vector<wxRect> displays = {wxRect(0, 0, 1280, 1024), wxRect(1280, 0, 800, 600)};
    struct Case {
        wxPoint position;
        wxSize size;
        wxPoint wantPosition;
        wxSize wantSize;
    };
    const Case cases[] = {
        {{10, 10}, {700, 500}, {10, 10}, {700, 500}},            // fits as it is
        {{1000, 900}, {700, 500}, {580, 524}, {700, 500}},       // pushed back from the right and bottom
        {{1300, 10}, {1000, 700}, {1280, 0}, {800, 600}},        // shrunk to the second display
        {{5000, 5000}, {700, 500}, {10, 10}, {700, 500}},        // detached display: 10 inside display 0
        {{5000, 5000}, {2000, 2000}, {0, 0}, {1280, 1024}},      // and no larger than it
        {{-100, -50}, {700, 500}, {-100, -50}, {700, 500}},      // left and top are not enforced
    };
    for (const Case& c : cases) {
        wxPoint p = c.position;
        wxSize s = c.size;
        fitRectToDisplays(displays, p, s);
        EXPECT_EQ(p, c.wantPosition) << c.position.x << "," << c.position.y;
        EXPECT_EQ(s, c.wantSize) << c.position.x << "," << c.position.y;
    }
}

TEST(MessageBox, CodesChooseButtonsIconAndDefault)
{
    EXPECT_EQ(messageBoxStyle(nullptr, nullptr), wxOK | wxICON_INFORMATION);
    EXPECT_EQ(messageBoxStyle("okc", "err"), wxOK | wxCANCEL | wxICON_ERROR);
    EXPECT_EQ(messageBoxStyle("YN", "QST"), wxYES_NO | wxICON_QUESTION);
    EXPECT_EQ(messageBoxStyle("yn", "EXCL"), wxYES_NO | wxICON_EXCLAMATION);
    EXPECT_EQ(messageBoxStyle("yN", "INF"), wxYES_NO | wxNO_DEFAULT | wxICON_INFORMATION);
    EXPECT_EQ(messageBoxStyle("yNC", "INF"), wxYES_NO | wxCANCEL | wxNO_DEFAULT | wxICON_INFORMATION);
    EXPECT_EQ(messageBoxStyle("Yes", "INF"), -810);
    EXPECT_EQ(messageBoxStyle("OK", "WARN"), -811);
}

TEST_F(MainFrameTest, MessageBoxAnswersOneToFourOrTheError)
{
    static long seenStyle = 0;
    static int answer = wxID_OK;
    setMessageBoxRunner([](const char*, const char*, long style) {
        seenStyle = style;
        return answer;
    });
    const std::pair<int, int> answers[] = {{wxID_OK, 1}, {wxID_YES, 2}, {wxID_NO, 3}, {wxID_CANCEL, 4}};
    for (auto [id, want] : answers) {
        answer = id;
        recordingHost().sent.clear();
        hostSends(MSGBOX_CALL, {remoteText("Save?"), remoteText("Payroll"), remoteText("YNC"), remoteText("QST")});
        ASSERT_FALSE(recordingHost().sent.empty());
        EXPECT_EQ(recordingHost().sent.back().code, MSGBOX_RET);
        EXPECT_EQ(recordingHost().sent.back().args.intAt(0), want);
    }
    seenStyle = 0;
    hostSends(MSGBOX_CALL, {remoteText("x"), remoteText("y"), remoteText("ABC"), remoteNull()});
    EXPECT_EQ(recordingHost().sent.back().args.intAt(0), -810);
    EXPECT_EQ(seenStyle, 0);  // not shown
}

TEST(TerminalDefaults, SetTheRecordAsTheWireFormSays)
{
    FieldsConfig config;
    config.fieldHelp[2].attribute = 0x1234;
    initTerminalDefaults(config);
    auto wire = encodeRecord(config);
    ASSERT_TRUE(wire);
    const std::uint8_t* b = wire->data();
    EXPECT_EQ(b[368], 1);
    EXPECT_EQ(b[378], 1);
    EXPECT_EQ(std::memcmp(config.fieldHelpBorder, "\xDA\xC4\xBF\xB3\xD9\xC4\xC0\xB3\0\0", 10), 0);
    const std::uint32_t words[10] = {0x3008, 0x3080, 0x3001, 0, 0x3007, 0x3470, 0x3007, 0x3007, 0x3007, 0x3007};
    for (int i = 0; i < 10; ++i) {
        // Attribute entries are 16 bytes, the word first, big-endian.
        EXPECT_EQ(readBigEndian32(b + 16 * i), words[i]) << i;
    }
    EXPECT_EQ(config.fieldHelp[2].attribute, 0x1234u);
    // Integer settings 2, 18 and 19 follow the eleven entries.
    EXPECT_EQ(readBigEndian32(b + 176 + 4 * 2), 89u);
    EXPECT_EQ(readBigEndian32(b + 176 + 4 * 18), 2u);
    EXPECT_EQ(readBigEndian32(b + 176 + 4 * 19), 2828u);
    EXPECT_EQ(std::string(makeBlankLine()), std::string(250, ' '));
}

TEST(ToolTips, TextIsWrappedToTheWidth)
{
    auto letters = [](const std::string& s) { return int(s.size()); };
    EXPECT_EQ(wrapToolTipText("one two three four", 9, letters), "one two\nthree\nfour");
    EXPECT_EQ(wrapToolTipText("short", 9, letters), "short");
    EXPECT_EQ(wrapToolTipText("averyveryverylongword x", 9, letters), "averyveryverylongword\nx");
    EXPECT_EQ(wrapToolTipText("a\nb c", 9, letters), "a\nb c");
}

} // namespace
} // namespace zq::testing

namespace zq::testing {
namespace {

// The console as the interpreter drives it: a line printed on the bottom
// row scrolls up, and the next line input only takes the bottom row.
TEST_F(MainFrameTest, PrintedLinesScrollAboveTheInputLine)
{
    WindowBlock window = openMainWindow(24, 80);
    printAt(window, 23, "HELLO" + std::string(75, ' '));
    {
        auto block = encodeRecord(window);
        PositionPair at;
        at.row = -1;
        auto position = encodeRecord(at);
        hostSends(SCREEN_CALL, {remoteBytes(block->data(), 63), remoteInt(SCREEN_SCROLL_UP),
                                remoteBytes(position->data(), 8), remoteInt(0), remoteInt(0), remoteNull(),
                                remoteInt(0), remoteNull()});
    }
    TextScreenWindow* text = currentScreenChain()->textWin;
    EXPECT_EQ(text->rowText(22).substr(0, 5), "HELLO");
    // A line input without a window and with an empty default text.
    InputState state;
    auto stateBlock = encodeRecord(state);
    const std::uint8_t empty[4] = {0, 0, 0, 0};
    keyQueueHooks().unattendedInput = nullptr;
    enqueueKey(13, nullptr);  // Enter
    recordingHost().sent.clear();
    hostSends(LINPUT_CALL, {remoteNull(), remoteBytes(stateBlock->data(), std::int32_t(stateBlock->length())),
                            remoteInt(0), remoteInt(2000), remoteInt(0), remoteBytes(empty, 4), remoteInt(0)});
    EXPECT_EQ(text->rowText(22).substr(0, 5), "HELLO");
    ASSERT_FALSE(recordingHost().sent.empty());
    EXPECT_EQ(recordingHost().sent.back().code, LINPUT_RET);
    // No block goes back for a request without one; Enter ended the input.
    EXPECT_EQ(recordingHost().sent.back().args.bytesLength(1), 0u);
    EXPECT_EQ(recordingHost().sent.back().args.intAt(4), 0);
    // One row of room: the caret is on the bottom row.
    EXPECT_EQ(text->cells().cursor().row, 23);
}

} // namespace
} // namespace zq::testing

namespace zq::testing {
namespace {

TEST_F(MainFrameTest, BuiltInIconLoads)
{
    EXPECT_TRUE(builtInIcon().IsOk());
    EXPECT_EQ(builtInIcon().GetWidth(), 32);
}

} // namespace
} // namespace zq::testing

namespace zq::testing {
namespace {

TEST_F(MainFrameTest, PlacementOptionsOfTheMainFrame)
{
    // Fixed: nothing loaded; the client size is set when one is given.
    wxPoint p(30, 40);
    wxSize s(640, 384);
    bool setClient = false;
    int options = loadTerminalWindowPlacement(PLACEMENT_FIXED | FRAME_MAXIMIZED, p, s, setClient, "");
    EXPECT_TRUE(setClient);
    EXPECT_EQ(p, wxPoint(30, 40));
    EXPECT_EQ(options & FRAME_MAXIMIZED, FRAME_MAXIMIZED);
    s = wxSize(0, 0);
    loadTerminalWindowPlacement(PLACEMENT_FIXED, p, s, setClient, "");
    EXPECT_FALSE(setClient);
    EXPECT_EQ(loadTerminalWindowPlacement(PLACEMENT_FIXED, p, s, setClient, "") & FRAME_MAXIMIZED, 0);
    // Keeping the state returns the options as given.
    EXPECT_EQ(loadTerminalWindowPlacement(PLACEMENT_FIXED | PLACEMENT_KEEP_STATE, p, s, setClient, ""),
              PLACEMENT_FIXED | PLACEMENT_KEEP_STATE);
    // Loaded: the frame size comes from the settings, never the client size.
    loadTerminalWindowPlacement(0, p, s, setClient, "");
    EXPECT_FALSE(setClient);
    EXPECT_GT(s.GetWidth(), 0);
}

TEST_F(MainFrameTest, AlternateFramesBelongToTheirSession)
{
    hostSends(SCREEN_CHAIN_ASYNC, {remoteInt(1)});
    openMainWindow(24, 80);
    ScreenChain* chain = currentScreenChain();
    auto* frame = new AlternateTerm(40, 10, "Lookup", wxPoint(50, 50), wxSize(400, 300), 0, true);
    ASSERT_EQ(chain->frames.size(), 1u);
    EXPECT_EQ(chain->frames[0], frame);
    frame->Show();
    pumpFor(100);
    EXPECT_EQ(frame->fixedWindow()->columns(), 40);
    EXPECT_GT(frame->fixedWindow()->cellWidth(), 0);
    // Hidden with its session, shown again with it.
    hostSends(SCREEN_CHAIN_ASYNC, {remoteInt(2)});
    EXPECT_FALSE(frame->IsShown());
    hostSends(SCREEN_SWITCH_ASYNC, {remoteInt(0)});
    hostSends(SCREEN_SWITCH_ASYNC, {remoteInt(chain->id)});
    EXPECT_TRUE(frame->IsShown());
    frame->closeFrame();
    EXPECT_TRUE(chain->frames.empty());
    pumpFor(50);
}

} // namespace
} // namespace zq::testing

namespace zq::testing {
namespace {

TEST_F(MainFrameTest, DisplayModeThreeShowsTheConsoleOnlyWithText)
{
    WindowBlock window = openMainWindow(24, 80, 1);
    clientFieldsConfig().consoleMode = 3;
    hostSends(PROGRAM_CONTROL_ASYNC, {remoteInt(1)});
    EXPECT_FALSE(commandConsole()->IsShown());
    printAt(window, 0, "LISTING");
    hostSends(PROGRAM_CONTROL_ASYNC, {remoteInt(1)});
    EXPECT_TRUE(commandConsole()->IsShown());
    // Other modes: the flag pops the console or hides it.
    clientFieldsConfig().consoleMode = 2;
    hostSends(PROGRAM_CONTROL_ASYNC, {remoteInt(0)});
    EXPECT_FALSE(commandConsole()->IsShown());
}

TEST_F(MainFrameTest, ToolTipLengthSetsTheWrapWidth)
{
    openMainWindow(24, 80);
    const int wide = mainWinTerm()->toolTipWidth();
    hostSends(SET_TIP_LENGTH_ASYNC, {remoteInt(20)});
    EXPECT_EQ(toolTipLength(), 20);
    EXPECT_GT(mainWinTerm()->toolTipWidth(), 0);
    EXPECT_LT(mainWinTerm()->toolTipWidth(), wide);
    hostSends(SET_TIP_LENGTH_ASYNC, {remoteInt(DEFAULT_TOOL_TIP_LENGTH)});
}

} // namespace
} // namespace zq::testing

namespace zq::testing {
namespace {

TEST_F(MainFrameTest, ResizingTheFrameResizesTheCells)
{
    openMainWindow(24, 80);
    TextScreenWindow* text = currentScreenChain()->textWin;
    // The window manager applies a size in its own time: wait for it, not a fixed spell.
    mainWinTerm()->SetClientSize(wxSize(800, 600));
    pumpUntil([] { return mainWinTerm()->GetClientSize() == wxSize(800, 600); }, 5000);
    pumpFor(200);
    const wxSize small = text->cellSize();
    mainWinTerm()->SetClientSize(wxSize(1200, 900));
    pumpUntil([&] { return text->cellSize().GetWidth() > small.GetWidth() && text->cellSize().GetHeight() > small.GetHeight(); },
              5000);
    const wxSize large = text->cellSize();
    EXPECT_GT(large.GetWidth(), small.GetWidth());
    EXPECT_GT(large.GetHeight(), small.GetHeight());
    // The whole screen stays inside the frame.
    EXPECT_LE(text->screenPixelSize().GetWidth(), mainWinTerm()->GetClientSize().GetWidth());
}

} // namespace
} // namespace zq::testing
