// Base classes of every terminal window, the modal frame stack glue and the
// client's close request.
//
// Child bases route keys and mouse wheel into the keyboard layer so that a
// key pressed anywhere reaches the terminal's key queue. BaseFrame adds the
// main area child, the application icon, four accelerators, activation and
// close handling, and membership in the modal frame stack (framestack.h).
// wx 3 has no window-modality switch: a modal frame disables every other
// top-level window itself. GUI thread only.
#pragma once

#include "zqs/windows/framestack.h"
#include "zqs/windows/settings.h"

#include <wx/frame.h>
#include <wx/icon.h>
#include <wx/scrolwin.h>
#include <wx/window.h>

#include <cstdint>
#include <functional>
#include <string>

class wxStatusBar;

namespace zq {

// BaseFrame options.
inline constexpr int FRAME_NO_TASKBAR = 0x08;
inline constexpr int FRAME_PUSH_MODAL = 0x10;
inline constexpr int FRAME_MAXIMIZED = 0x20;
inline constexpr int FRAME_NO_MAXIMIZE_BOX = 0x40;
// Without border or caption: a frame that lives inside a host's window.
inline constexpr int FRAME_EMBEDDED = 0x1000;

// Accelerator commands of every frame, and the range of program menu items.
inline constexpr int CMD_F10 = 6001;
inline constexpr int CMD_SHIFT_F10 = 6002;
inline constexpr int CMD_CTRL_F10 = 6003;
inline constexpr int CMD_ALT_F4 = 6004;
inline constexpr int CMD_MENU_FIRST = 6041;
inline constexpr int CMD_MENU_LAST = 11041;

// Terminal key codes the frames queue.
inline constexpr int KEY_F10 = 0x0A00;
inline constexpr int KEY_SHIFT_F10 = 0x1400;
inline constexpr int KEY_CTRL_F10 = 0x1E00;
inline constexpr int KEY_FRAME_CLOSE = 0x5D00;
inline constexpr int CLOSE_CODE_USER = 20;

// The keyboard layer's translation, installed by it; without it input
// events are passed on unchanged.
struct InputRouting {
    void (*keyDown)(wxKeyEvent& event, void* control) = nullptr;
    void (*keyUp)(wxKeyEvent& event, void* control) = nullptr;
    void (*charEvent)(wxKeyEvent& event, void* control) = nullptr;
    void (*mouseWheel)(wxMouseEvent& event) = nullptr;
};
void setInputRouting(const InputRouting& routing);

class BaseWindow : public wxWindow {
public:
    BaseWindow(wxWindow* parent, wxWindowID id, const char* title, const wxPoint& pos = wxDefaultPosition,
               const wxSize& size = wxDefaultSize, long style = 0, const wxString& name = wxPanelNameStr);

private:
    wxDECLARE_EVENT_TABLE();
};

// The windows of this toolkit keep no picture of their own: a part that no
// child covers and nothing paints shows whatever lay there before (black
// under a window manager, the windows under it inside a frame). Fills the
// part of the window the paint event updates with its background colour
// (scrolled: the paint context's offset); the children draw over it.
void fillUpdateRegion(wxWindow& window, wxDC& dc, const wxPoint& scrolled = wxPoint());

class ClearBaseWindow : public BaseWindow {
public:
    using BaseWindow::BaseWindow;

    // Draws over the background and under the children: what a higher
    // layer paints straight onto the window instead of giving it a child
    // window of its own. Called with the paint context, clipped to the
    // update region.
    using ContentPainter = std::function<void(wxWindow& window, wxDC& dc)>;
    void setContentPainter(ContentPainter painter) { m_contentPainter = std::move(painter); }

private:
    void onPaint(wxPaintEvent& event);
    void onEraseBackground(wxEraseEvent& event);
    ContentPainter m_contentPainter;
    wxDECLARE_EVENT_TABLE();
};

class ScrollBaseWindow : public wxScrolledWindow {
public:
    ScrollBaseWindow(wxWindow* parent, wxWindowID id, const char* title, const wxPoint& pos = wxDefaultPosition,
                     const wxSize& size = wxDefaultSize, long style = 0, const wxString& name = wxPanelNameStr);

private:
    wxDECLARE_EVENT_TABLE();
};

class ClearScrollBaseWindow : public ScrollBaseWindow {
public:
    using ScrollBaseWindow::ScrollBaseWindow;

private:
    void onPaint(wxPaintEvent& event);
    void onEraseBackground(wxEraseEvent& event);
    wxDECLARE_EVENT_TABLE();
};

class BaseFrame : public wxFrame, public ModalTarget {
public:
    BaseFrame(const wxString& title, const wxPoint& pos, const wxSize& size, int options);
    ~BaseFrame() override;

    // Lays out the frame's own children for a new client size.
    virtual void resizeClientArea(const wxSize& size) {}
    // Gives the focus to the session's text window where the frame has one.
    virtual void focusTextWindow() {}
    // Leaves the modal frame stack and destroys the frame.
    virtual void closeFrame();

    ClearBaseWindow* mainArea() const { return m_mainArea; }
    void layoutMainArea();
    // Has the toolkit place every window in the main area again: one made
    // in a screen laid out before may otherwise never get its place and
    // stay undrawn. The keyboard focus stays where it was.
    void placeMainAreaWindows();
    void hideMainArea();
    void showMainArea();
    void setStatusBar(wxStatusBar* bar);
    void removeStatusBar(wxStatusBar* bar);
    void applyApplicationIcon();
    // Stores the placement (and font when given) under name for the session.
    void savePlacement(const std::string& name, const char* fontName);

    // ModalTarget
    void setModal(bool modal) override;
    void showAndRaise() override;

private:
    void onKeyDown(wxKeyEvent& event);
    void onKeyUp(wxKeyEvent& event);
    void onChar(wxKeyEvent& event);
    void onMouse(wxMouseEvent& event);
    void onAccelerator(wxCommandEvent& event);
    void onMenuCommand(wxCommandEvent& event);
    void onActivate(wxActivateEvent& event);
    void onClose(wxCloseEvent& event);
    void onSize(wxSizeEvent& event);
    void onPaint(wxPaintEvent& event);
    void onEraseBackground(wxEraseEvent& event);

    ClearBaseWindow* m_mainArea = nullptr;
    wxDECLARE_EVENT_TABLE();
};

// Who handles program menu commands (the menu unit); frame and command id.
typedef void (*MenuCommandHandler)(BaseFrame* frame, int commandId);
void setMenuCommandHandler(MenuCommandHandler handler);

// The main terminal frame, whose position relative placements refer to.
void setMainTerminalFrame(wxFrame* frame);
wxFrame* mainTerminalFrame();

// Position, size and maximised state; 14 is added to a maximised frame's
// position; relative subtracts the main terminal frame's position.
WindowPlacement getFramePlacement(wxFrame* frame, bool relative);
wxPoint toScreenPosition(const wxPoint& position);

// The application icon: null until one was loaded from a picture file.
const wxIcon* getApplicationIcon();
// The icon of every frame from now on (a copy is kept).
void storeApplicationIcon(const wxIcon& icon);
void releaseApplicationIcon();

void pushModalFrame(BaseFrame* frame);
void popModalFrame(BaseFrame* frame);
bool hasModalFrames();
void showAndRaise(wxWindow* window);
void attachConnectionDialog(wxTopLevelWindow* dialog);
void detachConnectionDialog();

// Set by SETCANCLOSE_ASYNC: 0 turns a close request into the key 0x5D00.
extern std::uint8_t canCloseClient;

// Sends ZQCLIENTCLOSE_CALL with code (through the window hooks) and waits for
// its reply, discarding everything else; a request while one is pending
// returns at once (-1).
int requestClientClose(int code);
bool closeRequestPending();

} // namespace zq
