// Frames, the modal frame stack and the character-cell sizer on a real
// (virtual) display.
#include "zqs/client/coreactions.h"
#include "zqs/client/mainloop.h"
#include "zqs/client/remote.h"
#include "zqs/client/transfer.h"
#include "zqs/shared/actions.h"
#include "zqs/shared/remoteargs.h"
#include "zqs/termmodel/hostbinding.h"
#include "zqs/windows/basewindow.h"
#include "zqs/windows/initwx.h"
#include "zqs/windows/sizer.h"

#include <gtest/gtest.h>

#include <wx/dcmemory.h>
#include <wx/dcscreen.h>
#include <wx/image.h>

#include <chrono>
#include <cstdlib>
#include <unistd.h>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace zq {
namespace {

// A pixel of the screen as the X server has it, read on a connection of our
// own (the toolkit's screen context can hold a window's first paint back).
unsigned long screenPixel(int x, int y)
{
    // A result of 0 means either a black pixel or a failed read. The caller waits for a colour
    // other than 0, so a failure only counts as "not there yet".
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return 0;
    unsigned long pixel = 0;
    if (XImage* image = XGetImage(display, DefaultRootWindow(display), x, y, 1, 1, AllPlanes, ZPixmap)) {
        pixel = XGetPixel(image, 0, 0);
        XDestroyImage(image);
    }
    XCloseDisplay(display);
    return pixel;
}

// What the client did during one test: packets sent, keys queued, error texts and exit codes.
// SetUp() starts each test with an empty one.
struct Recorder {
    std::vector<std::int32_t> sent;
    std::vector<int> keys;
    std::vector<std::string> errors;
    std::vector<int> exits;
    bool replyToClose = true;
};
Recorder g_rec;

// Plays the server's end of the link. A close request is answered at once, from inside the
// client's own send call, by handing the reply back through transferMessage(). Other packets are
// only noted.
void onTransfer(SocketPacket* packet)
{
    const std::int32_t code = packet->getMessageId();
    // Noted before the reply goes out, so that anything the client sends in answer to it comes
    // later in the list.
    g_rec.sent.push_back(code);
    if (code == ZQCLIENTCLOSE_CALL && g_rec.replyToClose) {
        RemoteArgs args;
        std::unique_ptr<SocketPacket> reply(buildRemotePacket(ZQCLIENTCLOSE_RET, args, 0));
        client::transferMessage(reply.get());
    }
}

class GuiTest : public testing::Test {
protected:
    void SetUp() override
    {
        // A function-local static runs its initializer once per process, so the GUI library is
        // started by the first test only. The result is kept: if the start fails, each later test
        // stops at the assertion below too.
        static const bool started = [] {
            // The settings folder is set before the library starts and carries the process id, so
            // runs side by side do not share saved settings and the user's own are left alone.
            static const std::string dir = "/tmp/zq-windows-test-" + std::to_string(::getpid());
            ::setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
            // Registered after dir was constructed, so it runs before dir is destroyed at exit and
            // can still read it.
            std::atexit([] { std::filesystem::remove_all(dir); });
            return initGuiLibrary();
        }();
        ASSERT_TRUE(started);
        g_rec = Recorder{};
        // The resets come before the hooks are set, so that they cannot undo them.
        client::resetHostBindingForTest();
        client::resetTransport();
        client::transport().versionMatched = true;
        // Recording the exit code instead of ending the process lets a test go on after a fatal
        // error and look at it. The error box is replaced below for the same reason: a real one
        // would wait for a click.
        client::host().exitHook = [](void*, int code) { g_rec.exits.push_back(code); };
        client::initTransferFunctions(onTransfer);
        client::setFatalErrorBoxHandler([](const char* text) { g_rec.errors.push_back(text); });
        client::installClientAssertionHandler();
        client::installWindowHooks();  // close requests go out through the client's link
        client::setEnqueueKeyFunction([](int code, void*) {
            g_rec.keys.push_back(code);
            return 0;
        });
        // A global that one of the tests clears, so it is set again for each test.
        canCloseClient = 1;
    }

    // Lets the display catch up: pumps until cond holds or a second passes.
    template <class Cond>
    void pumpUntil(Cond cond)
    {
        // Running out of time is not reported here. The caller's own checks have to catch a
        // condition that never came true.
        for (int i = 0; i < 100 && !cond(); ++i) {
            pumpClientEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        pumpClientEvents();
    }
};

// A sized area that shows a coloured window over its cells.
class ColourArea : public zqSizedArea {
public:
    ColourArea(SizerWindow* sizer, float col, float row, float w, float h)
        : zqSizedArea(sizer, col, row, w, h, 0)
    {
        // The canvas is the parent and, as usual in wxWidgets, deletes the window, so this class
        // does not.
        window = new wxWindow(sizer->canvas(), wxID_ANY);
        window->SetBackgroundColour(*wxBLUE);
    }
    void resize() override
    {
        // The rectangle has to be worked out from the new cell size first; the window would
        // otherwise be given the old one.
        recomputeRect();
        window->SetSize(wxRectangle());
    }
    wxWindow* window;
};

// A terminal frame: the sizer fills the main area and re-lays the cells
// whenever the frame's client area changes.
class TerminalFrame : public BaseFrame {
public:
    explicit TerminalFrame(int options) : BaseFrame("Terminal", wxPoint(20, 20), wxSize(900, 600), options)
    {
        // The sizer takes rows before columns (24, 80), while the area takes column, row, width
        // and height (0, 0, 80, 24).
        sizer = new SizerWindow(mainArea(), this, 24, 80);
        area = std::make_unique<ColourArea>(sizer, 0, 0, 80, 24);
    }
    ~TerminalFrame() override
    {
        // The area has to leave the sizer's list before the unique_ptr destroys it, since
        // destroying a listed area is a fatal error. The sizer is a child window and still exists
        // at this point.
        if (area)
            area->removeFromSizer();
    }
    void resizeClientArea(const wxSize& size) override
    {
        // The size can change before the constructor has made the sizer, when the pointer is still
        // null.
        if (sizer)
            sizer->layoutCells(size.GetWidth(), size.GetHeight());
    }
    SizerWindow* sizer = nullptr;
    std::unique_ptr<ColourArea> area;
};

TEST_F(GuiTest, TwentyFourByEightyScreenAppearsInCells)
{
    // The minimum is shared by all sizers, so a test that depends on it sets it itself.
    SizerWindow::setMinimumCellSize(8, 16);
    // Frames are made with new and not deleted by the tests: closeFrame() ends them, and the pump
    // after it handles the events that follow.
    auto* frame = new TerminalFrame(0);
    frame->SetClientSize(820, 500);
    frame->Show();
    // Showing and sizing go through the X server and the window manager, so both have to be waited
    // for before anything is measured.
    pumpUntil([&] { return frame->IsShownOnScreen() && frame->GetClientSize() == wxSize(820, 500); });
    frame->layoutMainArea();
    pumpClientEvents();

    SizerWindow* sizer = frame->sizer;
    // The expected layout comes from the pure rule, fed with the client size and overheads of this
    // very frame. The test therefore holds whatever borders and scroll bars the theme has.
    CellLayoutInput in;
    in.availableWidth = frame->GetClientSize().GetWidth();
    in.availableHeight = frame->GetClientSize().GetHeight();
    in.columns = 80;
    in.rows = 24;
    in.overheadWidth = sizer->overhead().GetWidth();
    in.overheadHeight = sizer->overhead().GetHeight();
    in.scrolledOverheadWidth = sizer->scrolledOverhead().GetWidth();
    in.scrolledOverheadHeight = sizer->scrolledOverhead().GetHeight();
    in.minCellWidth = 8;
    in.minCellHeight = 16;
    const CellLayout want = decideCellLayout(in);
    EXPECT_EQ(sizer->cellWidth(), want.cellWidth);
    EXPECT_EQ(sizer->cellHeight(), want.cellHeight);
    EXPECT_GE(sizer->cellWidth(), 8);
    EXPECT_GE(sizer->cellHeight(), 16);
    // The area starts at cell (0, 0) and covers the whole screen of 80 by 24, so its size is an
    // exact multiple of the cell.
    EXPECT_EQ(frame->area->window->GetSize(), wxSize(80 * want.cellWidth, 24 * want.cellHeight));
    EXPECT_EQ(sizer->GetSize(), wxSize(want.windowWidth, want.windowHeight));

    // A window manager maps the frame when it gets to it: the picture is
    // taken once the frame shows its area's colour, or after two seconds.
    const wxRect onScreen = sizer->GetScreenRect();
    const wxPoint middle(onScreen.GetX() + onScreen.GetWidth() / 2, onScreen.GetY() + onScreen.GetHeight() / 2);
    // 0x0000FF is pure blue, the area's background. If the time runs out the loop just ends, and
    // the colour checks on the saved picture fail instead.
    for (int i = 0; i < 200 && screenPixel(middle.x, middle.y) != 0x0000FF; ++i) {
        pumpClientEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // A picture of the screen area, kept as a test artifact.
    wxBitmap shot(onScreen.GetWidth(), onScreen.GetHeight());
    {
        // The inner block ends the memory context, and so frees the bitmap from it, before the
        // picture is saved.
        wxScreenDC screen;
        wxMemoryDC memory(shot);
        memory.Blit(0, 0, onScreen.GetWidth(), onScreen.GetHeight(), &screen, onScreen.GetX(), onScreen.GetY());
    }
    const std::filesystem::path dir = std::filesystem::path(ZQ_BIN_DIR) / ".." / "test-artifacts" / "windows";
    std::filesystem::create_directories(dir);
    const std::string file = (dir / "terminal_24x80.png").string();
    ASSERT_TRUE(shot.SaveFile(file, wxBITMAP_TYPE_PNG));
    // The checks use the picture as read back from disk, so they cover the saved file as well as
    // the screen.
    wxImage back(file, wxBITMAP_TYPE_PNG);
    ASSERT_TRUE(back.IsOk());
    EXPECT_EQ(back.GetWidth(), want.windowWidth);
    EXPECT_EQ(back.GetHeight(), want.windowHeight);
    // The middle of the picture shows the area's colour.
    const int cx = back.GetWidth() / 2, cy = back.GetHeight() / 2;
    EXPECT_EQ(back.GetBlue(cx, cy), 255);
    EXPECT_EQ(back.GetRed(cx, cy), 0);

    frame->closeFrame();
    pumpClientEvents();
}

TEST_F(GuiTest, NarrowFrameScrollsAtTheMinimumCellSize)
{
    SizerWindow::setMinimumCellSize(8, 16);
    auto* frame = new TerminalFrame(0);
    frame->Show();
    pumpUntil([&] { return frame->IsShownOnScreen(); });
    // Fitting 80 columns into 300 pixels would leave 3 for each. The cell stays at the minimum of
    // 8 by 16, so the area is 80 * 8 = 640 by 24 * 16 = 384, larger than the space given.
    frame->sizer->layoutCells(300, 200);
    EXPECT_EQ(frame->sizer->cellWidth(), 8);
    EXPECT_EQ(frame->sizer->cellHeight(), 16);
    EXPECT_EQ(frame->area->window->GetSize(), wxSize(640, 384));
    frame->closeFrame();
    pumpClientEvents();
}

TEST_F(GuiTest, CloseBoxSendsOneCloseRequest)
{
    auto* frame = new TerminalFrame(0);
    EXPECT_FALSE(frame->Close());  // vetoed: the server decides
    EXPECT_EQ(g_rec.sent, (std::vector<std::int32_t>{ZQCLIENTCLOSE_CALL}));
    EXPECT_TRUE(g_rec.keys.empty());

    // Alt+F4 goes the same way.
    wxCommandEvent altF4(wxEVT_MENU, CMD_ALT_F4);
    // The menu event is handed to the frame directly, so no keyboard or focus is needed. The first
    // request has been answered by onTransfer() by now, and a second one goes out.
    frame->ProcessWindowEvent(altF4);
    EXPECT_EQ(g_rec.sent.size(), 2u);

    // A program that forbids closing sees the key 0x5D00 instead.
    canCloseClient = 0;
    g_rec.sent.clear();
    frame->Close();
    frame->ProcessWindowEvent(altF4);
    EXPECT_TRUE(g_rec.sent.empty());
    // One key for the close box and one for Alt+F4, with nothing sent to the server.
    EXPECT_EQ(g_rec.keys, (std::vector<int>{KEY_FRAME_CLOSE, KEY_FRAME_CLOSE}));

    // F10 and its shifted forms are frame accelerators.
    g_rec.keys.clear();
    for (int id : {CMD_F10, CMD_SHIFT_F10, CMD_CTRL_F10}) {
        wxCommandEvent e(wxEVT_MENU, id);
        frame->ProcessWindowEvent(e);
    }
    EXPECT_EQ(g_rec.keys, (std::vector<int>{KEY_F10, KEY_SHIFT_F10, KEY_CTRL_F10}));
    frame->closeFrame();
    pumpClientEvents();
}

TEST_F(GuiTest, ModalFramesDisableEveryOtherTopLevelWindow)
{
    auto* plain = new TerminalFrame(0);
    // The option puts the frame on the modal stack as it is constructed, so b, made last, is on
    // top. Only the top frame is enabled, and none of them has to be shown for that.
    auto* a = new TerminalFrame(FRAME_PUSH_MODAL);
    auto* b = new TerminalFrame(FRAME_PUSH_MODAL);
    EXPECT_TRUE(hasModalFrames());
    EXPECT_TRUE(b->IsEnabled());
    EXPECT_FALSE(a->IsEnabled());
    EXPECT_FALSE(plain->IsEnabled());

    // The stack is now b, a: the frame is moved, not listed twice. Closing a below therefore
    // leaves b as the top.
    pushModalFrame(a);  // a lower frame moves to the top
    EXPECT_TRUE(a->IsEnabled());
    EXPECT_FALSE(b->IsEnabled());

    a->closeFrame();    // the top leaves: b is modal again
    pumpClientEvents();
    EXPECT_TRUE(b->IsEnabled());
    EXPECT_FALSE(plain->IsEnabled());

    b->closeFrame();    // the last one: everything is enabled
    pumpClientEvents();
    EXPECT_FALSE(hasModalFrames());
    EXPECT_TRUE(plain->IsEnabled());
    plain->closeFrame();
    pumpClientEvents();
}

TEST_F(GuiTest, FramePlacementIsSavedPerSession)
{
    client::host().sessionNumber = 2;
    auto* frame = new TerminalFrame(0);
    frame->Show();
    pumpUntil([&] { return frame->IsShownOnScreen(); });
    frame->savePlacement("TerminalWindow", "Courier");
    WindowPlacement p;
    std::string font;
    // True reads: the values saved above are put into p and font. The width compared is that of
    // the whole frame, not of its client area.
    exchangeSavedSize(true, "TerminalWindow", p, &font);
    EXPECT_EQ(font, "Courier");
    EXPECT_EQ(p.width, frame->GetSize().GetWidth());
    frame->closeFrame();
    pumpClientEvents();
}

TEST_F(GuiTest, AreasMustLeaveTheirSizerBeforeTheyGo)
{
    auto* frame = new TerminalFrame(0);
    {
        // A column of 1.5 shows that areas need not start on a whole cell. The list then holds
        // two: the frame's own area and this one.
        auto extra = std::make_unique<ColourArea>(frame->sizer, 1.5f, 2, 3, 1);
        EXPECT_EQ(frame->sizer->areas().size(), 2u);
        // Destroying it while listed is an internal error.
        ColourArea* raw = extra.release();
        // The hooks from SetUp() record the error text and the exit code -1, so the test goes on
        // past what would otherwise end the client.
        delete raw;
    }
    ASSERT_EQ(g_rec.errors.size(), 1u);
    EXPECT_NE(g_rec.errors[0].find("checkRemoved failed in sizer window"), std::string::npos);
    EXPECT_EQ(g_rec.exits, (std::vector<int>{-1}));
    // Forget the stale entry so the frame can go.
    std::vector<zqSizedArea*> keep{frame->area.get()};
    // The list still holds a pointer to the deleted area, and closing the frame could follow it.
    // areas() gives a const reference to the live list, so the cast replaces the list itself.
    const_cast<std::vector<zqSizedArea*>&>(frame->sizer->areas()) = keep;
    frame->closeFrame();
    pumpClientEvents();
}

// A frame that counts how often it was asked to focus its text window.
class FocusFrame : public BaseFrame {
public:
    explicit FocusFrame(int options) : BaseFrame("Focus", wxDefaultPosition, wxSize(200, 100), options) {}
    void focusTextWindow() override { ++focusCalls; }
    int focusCalls = 0;
};

TEST_F(GuiTest, ActivatingAFrameBelowTheModalTopRaisesTheTopInstead)
{
    auto* below = new FocusFrame(0);
    auto* top = new FocusFrame(FRAME_PUSH_MODAL);
    // Activation events are made by hand, so the outcome does not hang on which window the window
    // manager gives the focus to.
    wxActivateEvent activate(wxEVT_ACTIVATE, true);
    activate.SetEventObject(below);
    below->ProcessWindowEvent(activate);
    EXPECT_EQ(below->focusCalls, 0);
    // The test never calls Show() itself. The lower frame's activation is turned into raising the
    // top one, and the lower frame's text window is not focused.
    EXPECT_TRUE(top->IsShown());

    wxActivateEvent again(wxEVT_ACTIVATE, true);
    again.SetEventObject(top);
    top->ProcessWindowEvent(again);
    EXPECT_EQ(top->focusCalls, 1);

    wxActivateEvent lost(wxEVT_ACTIVATE, false);
    top->ProcessWindowEvent(lost);
    // Losing activation must not ask for the focus again, so the count stays at 1.
    EXPECT_EQ(top->focusCalls, 1);
    top->closeFrame();
    below->closeFrame();
    pumpClientEvents();
}

int g_wheels = 0;
int g_keyDowns = 0;

TEST_F(GuiTest, BaseWindowsRouteWheelAndKeysButNotClicks)
{
    InputRouting routing;
    routing.mouseWheel = [](wxMouseEvent&) { ++g_wheels; };
    routing.keyDown = [](wxKeyEvent&, void* control) {
        EXPECT_EQ(control, nullptr);  // keys of base windows belong to no field
        ++g_keyDowns;
    };
    // The routing is shared by the whole client, so it is emptied again at the end; later tests
    // would otherwise still reach these counters.
    setInputRouting(routing);
    g_wheels = g_keyDowns = 0;
    auto* frame = new TerminalFrame(0);
    // Each of the three windows gets one wheel turn, one click and one key press. The totals of 3
    // show that an event is counted once, and not again by a parent window.
    for (wxWindow* target : {static_cast<wxWindow*>(frame->mainArea()), static_cast<wxWindow*>(frame->sizer),
                             static_cast<wxWindow*>(frame)}) {
        wxMouseEvent wheel(wxEVT_MOUSEWHEEL);
        wheel.m_wheelRotation = 120;
        target->ProcessWindowEvent(wheel);
        wxMouseEvent click(wxEVT_LEFT_DOWN);
        target->ProcessWindowEvent(click);
        wxKeyEvent key(wxEVT_KEY_DOWN);
        target->ProcessWindowEvent(key);
    }
    EXPECT_EQ(g_wheels, 3);
    EXPECT_EQ(g_keyDowns, 3);
    // No click was turned into a key for the program.
    EXPECT_TRUE(g_rec.keys.empty());
    setInputRouting({});
    frame->closeFrame();
    pumpClientEvents();
}

} // namespace
} // namespace zq
