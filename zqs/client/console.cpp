/*
 * Runs the frame for console-mode sessions and keeps typed keys in order when that frame goes
 * away. Hiding with a target moves the keyboard there first, hides the frame, then passes on the
 * queued keys. If a show event arrives that the terminal did not ask for, the same sequence runs
 * again with the remembered target. The current console is reached through a file-level pointer,
 * which its destructor clears.
 */
#include "zqs/client/console.h"

#include "zqs/client/keyboardfocus.h"
#include "zqs/client/sessions.h"
#include "zqs/windows/latekeys.h"
#include "zqs/windows/mappaint.h"
#include "zqs/windows/textscreen.h"

namespace zq::client {
namespace {

constexpr int CMD_SAVE_CONSOLE_PLACEMENT = 6000;
CommandConsole* g_console = nullptr;

} // namespace

CommandConsole::CommandConsole(const wxPoint& position, const wxSize& size, int options)
    : BaseFrame("Command Console", position, size, options)
{
    m_statusLine = new StatusLine(this, 1);
    setStatusBar(m_statusLine);
    showFrameIcon(this);
    Bind(wxEVT_MENU, &CommandConsole::onSavePlacements, this, CMD_SAVE_CONSOLE_PLACEMENT);
    Bind(wxEVT_SHOW, &CommandConsole::onShown, this);
}

bool CommandConsole::Show(bool show)
{
    // Recorded before the base call, because onShown compares the resulting event with it. Hide
    // also comes through here, as Show(false).
    m_meantShown = show;
    return BaseFrame::Show(show);
}

void CommandConsole::onShown(wxShowEvent& event)
{
    event.Skip();
    // The toolkit takes a late map for a show of its own: hide it again,
    // down to the window itself, which the toolkit may count hidden already.
    if (event.IsShown() && !m_meantShown)
        CallAfter([this] {
            // This runs later from the event loop; a wanted Show(true) in between wins.
            if (m_meantShown)
                return;
            wxWindow* to = m_keysTo.get();
            if (to)
                giveKeyboardTo(*to);
            BaseFrame::Show(false);
            withdrawMappedWindow(GetHandle());
            if (to)
                handQueuedKeysOn(*this, *to);
        });
}

void CommandConsole::hideHandingKeysTo(wxWindow* to)
{
    m_keysTo = to;
    const bool handOn = to && IsShown();
    // Keys typed from here on go there at once, none to a window the
    // manager picks while the console goes.
    if (handOn)
        giveKeyboardTo(*to);
    Hide();
    if (handOn)
        handQueuedKeysOn(*this, *to);
}

CommandConsole::~CommandConsole()
{
    // A console that is not the registered one must leave the pointer to the other alone.
    if (g_console == this)
        g_console = nullptr;
}

void CommandConsole::resizeClientArea(const wxSize& size)
{
    ScreenChain* chain = currentScreenChain();
    if (!chain)
        return;
    const int w = size.GetWidth(), h = size.GetHeight();
    if (chain->consoleFullArea)
        chain->consoleFullArea->SetSize(0, 0, w, h);
    if (chain->consoleTopArea)
        chain->consoleTopArea->SetSize(0, 0, w, h);
    // The text window is laid out just in console mode.
    if (chain->consoleMode() && chain->fixedWindow)
        chain->fixedWindow->layoutCells(w, h);
}

void CommandConsole::focusTextWindow()
{
    focusTargetIn(this);
}

void CommandConsole::onSavePlacements(wxCommandEvent&) { saveFramePlacements(); }

CommandConsole* commandConsole() { return g_console; }
void setCommandConsole(CommandConsole* console) { g_console = console; }

int loadCommandConsolePlacement(wxPoint& position, wxSize& size)
{
    WindowPlacement p{10, 10, 700, 500, false};
    std::string font = terminalFontName();
    exchangeSavedSize(true, "CommandConsole", p, &font);
    // An empty name keeps the current terminal font.
    if (!font.empty())
        terminalFontName() = font;
    position = wxPoint(p.x, p.y);
    size = wxSize(p.width, p.height);
    return p.maximised ? FRAME_MAXIMIZED : 0;
}

} // namespace zq::client
