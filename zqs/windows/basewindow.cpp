/*
 * Gives the terminal's child windows and frames their common behaviour on top of the toolkit's
 * classes. Key and wheel events pass through one replaceable routing table, and paint handlers
 * fill the update region themselves, with background erasing turned off. A frame keeps its main
 * area fitted to the client size and, on activation, hands the front to the connection dialog or
 * the top modal frame before taking the focus itself. The routing, menu handler, main frame, icon,
 * dialog adapter and pending-close flag are file-wide state without locking, so everything here
 * belongs to the GUI thread.
 */
#include "zqs/windows/basewindow.h"

#include "zqs/shared/errnums.h"
#include "zqs/shared/hookregistry.h"
#include "zqs/termmodel/hostbinding.h"
#include "zqs/termmodel/keyqueue.h"
#include "zqs/windows/windowhooks.h"

#include <wx/dcclient.h>
#include <wx/image.h>
#include <wx/filefn.h>
#include <wx/log.h>
#include <wx/statusbr.h>

#include <memory>

namespace zq {

std::uint8_t canCloseClient = 1;

namespace {

InputRouting g_routing;
MenuCommandHandler g_menuHandler = nullptr;
ZQ_HOOK_TABLE(InputRouting, g_routing, ZQ_HOOK(keyDown), ZQ_HOOK(keyUp), ZQ_HOOK(charEvent), ZQ_HOOK(mouseWheel));
ZQ_HOOK_SLOT(MenuCommandHandler, g_menuHandler);
wxFrame* g_mainFrame = nullptr;
std::unique_ptr<wxIcon> g_icon;
// Shared by all frames: only the first one created with FRAME_MAXIMIZED gets the explicit Maximize
// call, later ones just the window style.
bool g_maximizedOnce = false;
bool g_closePending = false;

bool unattended()
{
    return client::host().unattended;
}

// Refreshes the unattended flag before handing the stack out, so pushes, pops and dialog changes
// go through here. Plain queries use modalFrameStack() directly.
ModalFrameStack& stack()
{
    ModalFrameStack& s = modalFrameStack();
    s.setUnattended(unattended());
    return s;
}

// The toolkit's old window-modality switch: a modal window disables every
// other top-level window; ending it enables them again.
void setWindowModal(wxWindow* self, bool modal)
{
    // No earlier state is remembered: ending modality enables every other top-level window,
    // whatever had disabled it.
    for (wxWindow* w : wxTopLevelWindows)
        if (w != self)
            w->Enable(!modal);
}

// An installed handler decides by itself whether to skip the event. An event that is not skipped
// ends here, and for a key press the toolkit then sends no character event.
void routeKeyDown(wxKeyEvent& e)
{
    if (g_routing.keyDown)
        g_routing.keyDown(e, nullptr);
    else
        e.Skip();
}

void routeKeyUp(wxKeyEvent& e)
{
    if (g_routing.keyUp)
        g_routing.keyUp(e, nullptr);
    else
        e.Skip();
}

void routeChar(wxKeyEvent& e)
{
    if (g_routing.charEvent)
        g_routing.charEvent(e, nullptr);
    else
        e.Skip();
}

void routeMouse(wxMouseEvent& e)
{
    if (g_routing.mouseWheel)
        g_routing.mouseWheel(e);
    else
        e.Skip();
}

// Adapts the connection dialog to the frame stack.
class WindowModalTarget : public ModalTarget {
public:
    // Holds the dialog without owning it. Unlike the free showAndRaise, this target's version does
    // not look at the unattended flag.
    explicit WindowModalTarget(wxTopLevelWindow* w) : window(w) {}
    void setModal(bool modal) override { setWindowModal(window, modal); }
    void showAndRaise() override
    {
        window->Show();
        window->Raise();
    }
    wxTopLevelWindow* window;
};

// Owns the adapter, not the dialog. It is set exactly while a dialog is attached, and onActivate
// uses it, so the dialog must be detached before it is destroyed.
std::unique_ptr<WindowModalTarget> g_dialog;

} // namespace

void setInputRouting(const InputRouting& routing)
{
    g_routing = routing;
}

void setMenuCommandHandler(MenuCommandHandler handler)
{
    g_menuHandler = handler;
}

// ---- child windows -------------------------------------------------------------

BaseWindow::BaseWindow(wxWindow* parent, wxWindowID id, const char* title, const wxPoint& pos, const wxSize& size,
                       long style, const wxString& name)
    : wxWindow(parent, id, pos, size, style | wxWANTS_CHARS, name)
{
    SetLabel(title ? wxString::FromUTF8(title) : wxString());
    // Key events do not travel up to the parent window, so each window has to bind the routing for
    // itself.
    Bind(wxEVT_KEY_DOWN, routeKeyDown);
    Bind(wxEVT_KEY_UP, routeKeyUp);
    Bind(wxEVT_CHAR, routeChar);
    Bind(wxEVT_MOUSEWHEEL, routeMouse);
}

wxBEGIN_EVENT_TABLE(BaseWindow, wxWindow)
wxEND_EVENT_TABLE()

wxBEGIN_EVENT_TABLE(ClearBaseWindow, BaseWindow)
    EVT_PAINT(ClearBaseWindow::onPaint)
    EVT_ERASE_BACKGROUND(ClearBaseWindow::onEraseBackground)
wxEND_EVENT_TABLE()

void fillUpdateRegion(wxWindow& window, wxDC& dc, const wxPoint& scrolled)
{
    // Without a pen the rectangle is filled to its edges and gets no outline.
    dc.SetPen(*wxTRANSPARENT_PEN);
    dc.SetBrush(wxBrush(window.GetBackgroundColour()));
    for (wxRegionIterator it(window.GetUpdateRegion()); it; ++it) {
        const wxRect r = it.GetRect();
        // The update region is in window coordinates, but a scrolled context draws in unscrolled
        // ones. Scrolled down by 40 pixels, a region at y 10 is drawn at y 50, which the context
        // maps back to 10.
        dc.DrawRectangle(r.x + scrolled.x, r.y + scrolled.y, r.width, r.height);
    }
    dc.SetBrush(wxNullBrush);
    dc.SetPen(wxNullPen);
}

void ClearBaseWindow::onPaint(wxPaintEvent&)
{
    wxPaintDC dc(this);
    // The background goes first, since it would otherwise wipe out what the content painter draws.
    fillUpdateRegion(*this, dc);
    if (m_contentPainter)
        m_contentPainter(*this, dc);
}

// Left empty on purpose: onPaint fills the background, and erasing it beforehand as well would
// only flicker.
void ClearBaseWindow::onEraseBackground(wxEraseEvent&)
{
}

ScrollBaseWindow::ScrollBaseWindow(wxWindow* parent, wxWindowID id, const char* title, const wxPoint& pos,
                                   const wxSize& size, long style, const wxString& name)
    : wxScrolledWindow(parent, id, pos, size, style | wxWANTS_CHARS, name)
{
    SetLabel(title ? wxString::FromUTF8(title) : wxString());
    Bind(wxEVT_KEY_DOWN, routeKeyDown);
    Bind(wxEVT_KEY_UP, routeKeyUp);
    Bind(wxEVT_CHAR, routeChar);
    Bind(wxEVT_MOUSEWHEEL, routeMouse);
}

wxBEGIN_EVENT_TABLE(ScrollBaseWindow, wxScrolledWindow)
wxEND_EVENT_TABLE()

wxBEGIN_EVENT_TABLE(ClearScrollBaseWindow, ScrollBaseWindow)
    EVT_PAINT(ClearScrollBaseWindow::onPaint)
    EVT_ERASE_BACKGROUND(ClearScrollBaseWindow::onEraseBackground)
wxEND_EVENT_TABLE()

void ClearScrollBaseWindow::onPaint(wxPaintEvent&)
{
    wxPaintDC dc(this);
    // Shifts the context's origin to the scroll position; the offset passed below must match that
    // shift.
    DoPrepareDC(dc);
    fillUpdateRegion(*this, dc, CalcUnscrolledPosition(wxPoint(0, 0)));
}

void ClearScrollBaseWindow::onEraseBackground(wxEraseEvent&)
{
}

// ---- frames --------------------------------------------------------------------

wxBEGIN_EVENT_TABLE(BaseFrame, wxFrame)
    EVT_KEY_DOWN(BaseFrame::onKeyDown)
    EVT_KEY_UP(BaseFrame::onKeyUp)
    EVT_CHAR(BaseFrame::onChar)
    EVT_MOUSE_EVENTS(BaseFrame::onMouse)
    EVT_MENU_RANGE(CMD_F10, CMD_ALT_F4, BaseFrame::onAccelerator)
    EVT_MENU_RANGE(CMD_MENU_FIRST, CMD_MENU_LAST, BaseFrame::onMenuCommand)
    EVT_ACTIVATE(BaseFrame::onActivate)
    EVT_CLOSE(BaseFrame::onClose)
    EVT_SIZE(BaseFrame::onSize)
    EVT_PAINT(BaseFrame::onPaint)
    EVT_ERASE_BACKGROUND(BaseFrame::onEraseBackground)
wxEND_EVENT_TABLE()

BaseFrame::BaseFrame(const wxString& title, const wxPoint& pos, const wxSize& size, int options)
{
    long style = wxCAPTION | wxCLIP_CHILDREN | wxCLOSE_BOX | wxSYSTEM_MENU | wxMINIMIZE_BOX | wxRESIZE_BORDER;
    if (!(options & FRAME_NO_MAXIMIZE_BOX))
        style |= wxMAXIMIZE_BOX;
    // Replaces the style built so far, including the maximize box, so it has to come after that
    // test and before the options that add to the style.
    if (options & FRAME_EMBEDDED)
        style = wxBORDER_NONE | wxCLIP_CHILDREN | wxFRAME_NO_TASKBAR;
    if (options & FRAME_NO_TASKBAR)
        style |= wxFRAME_NO_TASKBAR;
    if (options & FRAME_MAXIMIZED)
        style |= wxMAXIMIZE;
    Create(nullptr, wxID_ANY, title, pos, size, style);
    if ((options & FRAME_MAXIMIZED) && !g_maximizedOnce) {
        g_maximizedOnce = true;
        Maximize(true);
    }
    // Until this line m_mainArea is null, and layoutMainArea tests for that because a size event
    // may arrive earlier.
    m_mainArea = new ClearBaseWindow(this, wxID_ANY, "Main Area Window");
    applyApplicationIcon();

    // Accelerators arrive as menu commands, which the CMD_F10 to CMD_ALT_F4 range in the event
    // table leads to onAccelerator. A further entry needs an id inside that range and a new array
    // size and count.
    wxAcceleratorEntry entries[4];
    entries[0].Set(wxACCEL_NORMAL, WXK_F10, CMD_F10);
    entries[1].Set(wxACCEL_SHIFT, WXK_F10, CMD_SHIFT_F10);
    entries[2].Set(wxACCEL_CTRL, WXK_F10, CMD_CTRL_F10);
    entries[3].Set(wxACCEL_ALT, WXK_F4, CMD_ALT_F4);
    SetAcceleratorTable(wxAcceleratorTable(4, entries));

    onModalStack = false;
    // Done last, when the frame and its main area exist. Virtual calls made on the frame during
    // the push reach BaseFrame's versions, as no derived constructor has run yet.
    if (options & FRAME_PUSH_MODAL)
        pushModalFrame(this);
}

BaseFrame::~BaseFrame()
{
    // A frame destroyed behind the stack's back must not stay on it.
    popModalFrame(this);
    if (g_mainFrame == this)
        g_mainFrame = nullptr;
}

void BaseFrame::closeFrame()
{
    // Destroy only schedules the deletion of a frame, so it leaves the stack now rather than at
    // some later idle moment. The destructor pops again, so popping must accept a frame that is no
    // longer on the stack.
    popModalFrame(this);
    Destroy();
}

void BaseFrame::layoutMainArea()
{
    if (!m_mainArea)
        return;
    // The windows are placed first; the sizing comes after, while the area
    // is shown: GTK does not allocate new sizes to the children of a hidden
    // window, and the text screen would keep drawing into its old place.
    placeMainAreaWindows();
    const wxSize client = GetClientSize();
    m_mainArea->SetSize(0, 0, client.GetWidth(), client.GetHeight());
    resizeClientArea(client);
}

void BaseFrame::placeMainAreaWindows()
{
    // Hiding and showing the area makes GTK allocate every window in it
    // again.
    if (!m_mainArea || !m_mainArea->IsShown())
        return;
    // Hiding takes the keyboard focus from the window in the area (the
    // toolkit leaves the frame with none): it goes back once shown.
    wxWindow* focus = FindFocus();
    // Focus outside the area is not disturbed by hiding it, so it is not set again.
    if (focus && !m_mainArea->IsDescendant(focus))
        focus = nullptr;
    m_mainArea->Hide();
    m_mainArea->Show();
    if (focus && focus->IsShownOnScreen())
        focus->SetFocus();
}

void BaseFrame::hideMainArea()
{
    if (m_mainArea)
        m_mainArea->Hide();
}

void BaseFrame::showMainArea()
{
    if (m_mainArea)
        m_mainArea->Show();
}

void BaseFrame::setStatusBar(wxStatusBar* bar)
{
    SetStatusBar(bar);
    PositionStatusBar();
    layoutMainArea();
}

void BaseFrame::removeStatusBar(wxStatusBar* bar)
{
    // Detached before it is destroyed, so the frame never refers to a dead bar; the layout
    // afterwards takes up the space it leaves.
    SetStatusBar(nullptr);
    if (bar)
        bar->Destroy();
    layoutMainArea();
}

void BaseFrame::applyApplicationIcon()
{
    if (const wxIcon* icon = getApplicationIcon())
        SetIcon(*icon);
}

void BaseFrame::savePlacement(const std::string& name, const char* fontName)
{
    // A minimised frame has no useful position or size, so the stored placement stays as it was.
    if (IsIconized())
        return;
    WindowPlacement placement = getFramePlacement(this, false);
    std::string font = fontName ? fontName : "";
    // A null fontName is passed on as a null pointer, which keeps "no font given" apart from an
    // empty name.
    exchangeSavedSize(false, name, placement, fontName ? &font : nullptr);
}

void BaseFrame::setModal(bool modal)
{
    setWindowModal(this, modal);
}

void BaseFrame::showAndRaise()
{
    // The qualification is needed: the member of the same name hides the free function.
    zq::showAndRaise(this);
}

void BaseFrame::onKeyDown(wxKeyEvent& event)
{
    routeKeyDown(event);
}

void BaseFrame::onKeyUp(wxKeyEvent& event)
{
    routeKeyUp(event);
}

void BaseFrame::onChar(wxKeyEvent& event)
{
    routeChar(event);
}

void BaseFrame::onMouse(wxMouseEvent& event)
{
    if (event.GetEventType() == wxEVT_MOUSEWHEEL)
        routeMouse(event);
    else
        event.Skip();
}

void BaseFrame::onAccelerator(wxCommandEvent& event)
{
    switch (event.GetId()) {
    case CMD_F10:
        client::postTerminalKey(KEY_F10, nullptr);
        break;
    case CMD_SHIFT_F10:
        client::postTerminalKey(KEY_SHIFT_F10, nullptr);
        break;
    case CMD_CTRL_F10:
        client::postTerminalKey(KEY_CTRL_F10, nullptr);
        break;
    case CMD_ALT_F4:
        if (canCloseClient)
            requestClientClose(CLOSE_CODE_USER);
        else
            client::postTerminalKey(KEY_FRAME_CLOSE, nullptr);
        break;
    default:
        break;
    }
}

void BaseFrame::onMenuCommand(wxCommandEvent& event)
{
    // The event is not skipped, so without a handler the command simply ends here.
    if (g_menuHandler)
        g_menuHandler(this, event.GetId());
}

void BaseFrame::onActivate(wxActivateEvent& event)
{
    if (event.GetActive()) {
        if (g_dialog) {
            g_dialog->showAndRaise();
        } else if (!modalFrameStack().empty() && modalFrameStack().top() != this) {
            // When unattended, neither frame is raised and this one does not take the text focus
            // either.
            if (!unattended())
                modalFrameStack().top()->showAndRaise();
        } else {
            focusTextWindow();
        }
    }
    event.Skip();
}

void BaseFrame::onClose(wxCloseEvent& event)
{
    // A close that can be vetoed leaves the frame standing. One that cannot is skipped, so the
    // toolkit's default handling goes on; canCloseClient is then ignored, but the request is still
    // sent.
    if (event.CanVeto()) {
        event.Veto();
        if (!canCloseClient) {
            // The running program sees the close box as a key.
            client::postTerminalKey(KEY_FRAME_CLOSE, nullptr);
            return;
        }
    } else {
        event.Skip();
    }
    // The server decides what closing means; its answer takes the frame down.
    requestClientClose(CLOSE_CODE_USER);
}

void BaseFrame::onSize(wxSizeEvent&)
{
    layoutMainArea();
}

void BaseFrame::onPaint(wxPaintEvent&)
{
    wxPaintDC dc(this);
    fillUpdateRegion(*this, dc);
}

void BaseFrame::onEraseBackground(wxEraseEvent&)
{
}

// ---- placement and icon ---------------------------------------------------------

void setMainTerminalFrame(wxFrame* frame)
{
    g_mainFrame = frame;
}

wxFrame* mainTerminalFrame()
{
    return g_mainFrame;
}

WindowPlacement getFramePlacement(wxFrame* frame, bool relative)
{
    WindowPlacement p;
    wxPoint pos = frame->GetScreenPosition();
    const wxSize size = frame->GetSize();
    p.maximised = frame->IsMaximized();
    // Example: a maximised frame at (0, 0) gives (14, 14); relative to a main frame at (100, 50)
    // that becomes (-86, -36).
    if (p.maximised)
        pos += wxPoint(14, 14);
    if (relative && g_mainFrame)
        pos -= g_mainFrame->GetScreenPosition();
    p.x = pos.x;
    p.y = pos.y;
    p.width = size.GetWidth();
    p.height = size.GetHeight();
    return p;
}

// Undoes the relative part of getFramePlacement: with the main frame at (100, 50), (-86, -36)
// becomes (14, 14). The 14 added for a maximised frame stays in.
wxPoint toScreenPosition(const wxPoint& position)
{
    return g_mainFrame ? position + g_mainFrame->GetScreenPosition() : position;
}

// The pointer is good only until the next storeApplicationIcon or releaseApplicationIcon, so use
// it at once and do not keep it.
const wxIcon* getApplicationIcon()
{
    return g_icon.get();
}

// Frames that already exist keep their icon until applyApplicationIcon is called on them.
void storeApplicationIcon(const wxIcon& icon)
{
    g_icon = std::make_unique<wxIcon>(icon);
}

void releaseApplicationIcon()
{
    g_icon.reset();
}

// ---- modal stack -----------------------------------------------------------------

void pushModalFrame(BaseFrame* frame)
{
    stack().push(frame);
}

void popModalFrame(BaseFrame* frame)
{
    stack().pop(frame);
}

bool hasModalFrames()
{
    return !modalFrameStack().empty();
}

void showAndRaise(wxWindow* window)
{
    if (!window || unattended())
        return;
    window->Show();
    window->Raise();
}

void attachConnectionDialog(wxTopLevelWindow* dialog)
{
    g_dialog = std::make_unique<WindowModalTarget>(dialog);
    stack().attachDialog(g_dialog.get());
}

void detachConnectionDialog()
{
    if (!g_dialog)
        return;
    // The stack was given a raw pointer to the adapter, so it has to let go before the adapter is
    // deleted.
    stack().detachDialog();
    g_dialog.reset();
}

// ---- close request ---------------------------------------------------------------

int requestClientClose(int code)
{
    if (g_closePending)
        return -1;
    // Set before the hook runs: a second close arriving while the hook waits for its reply then
    // returns at the test above instead of sending again. A result of -1 can also mean that no
    // hook is installed.
    g_closePending = true;
    const int result = windowHooks().sendCloseRequest ? windowHooks().sendCloseRequest(code) : -1;
    g_closePending = false;
    return result;
}

bool closeRequestPending()
{
    return g_closePending;
}

} // namespace zq
