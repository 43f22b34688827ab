#include "zqs/client/keyboardfocus.h"

#include "zqs/client/console.h"
#include "zqs/client/mainframe.h"
#include "zqs/client/sessions.h"
#include "zqs/controls/nativecontrol.h"
#include "zqs/termmodel/hostbinding.h"
#include "zqs/termmodel/screencontrol.h"
#include "zqs/windows/textscreen.h"

#include <wx/toplevel.h>
#include <wx/weakref.h>

#include <algorithm>

namespace zq::client {

namespace {

int g_textLineInput = 0;
// The kind of the innermost wait for keys: a line read on the console while
// a field waits (the help viewer the help key opens) takes the keys from the
// field, and gives them back when it ends.
enum class InputKind { NONE, FIELDS, LINE_BOX, TEXT_LINE };
InputKind g_innermost = InputKind::NONE;
// The console took the front back from the main frame during this line
// input: a later activation of the main frame is the user's and stands.
bool g_consoleReclaimed = false;
// The frame that took the keys last (forgotten when it goes).
wxWeakRef<wxWindow> g_keysFrame;
// The window holding the fields of the field request that waits for keys.
wxWeakRef<wxWindow> g_fieldsWindow;

// The frames whose text windows and fields wait for keys.
bool isTerminalFrame(const wxWindow* top)
{
    if (!top)
        return false;
    if (top == mainWinTerm() || top == commandConsole())
        return true;
    const ScreenChain* chain = currentScreenChain();
    return chain && std::find(chain->frames.begin(), chain->frames.end(), top) != chain->frames.end();
}

} // namespace

FieldInputScope::FieldInputScope(wxWindow* fieldsWindow)
    : m_outer(g_fieldsWindow.get()), m_outerKind(static_cast<int>(g_innermost))
{
    g_fieldsWindow = fieldsWindow;
    g_innermost = InputKind::FIELDS;
}

FieldInputScope::~FieldInputScope()
{
    g_fieldsWindow = m_outer;
    g_innermost = static_cast<InputKind>(m_outerKind);
}

LineBoxInputScope::LineBoxInputScope(bool active) : m_active(active), m_outerKind(static_cast<int>(g_innermost))
{
    if (m_active)
        g_innermost = InputKind::LINE_BOX;
}

LineBoxInputScope::~LineBoxInputScope() { g_innermost = static_cast<InputKind>(m_outerKind); }

TextLineInputScope::TextLineInputScope(bool active) : m_active(active), m_outerKind(static_cast<int>(g_innermost))
{
    if (!m_active)
        return;
    if (g_textLineInput++ == 0)
        g_consoleReclaimed = false;
    g_innermost = InputKind::TEXT_LINE;
}

TextLineInputScope::~TextLineInputScope()
{
    g_textLineInput -= m_active;
    g_innermost = static_cast<InputKind>(m_outerKind);
}

wxWindow* keyboardTarget()
{
    wxWindow* target = nullptr;
    const bool fields = g_innermost == InputKind::FIELDS;
    if (fields || g_innermost == InputKind::LINE_BOX)
        if (const term::ScreenControl* field = term::currentFieldControl(); field && field->nativeControl)
            if (auto* native = dynamic_cast<zqNativeControl*>(field->nativeControl))
                target = native->window();
    // A field that takes no keys itself (a selection's label): its window
    // has them, not a console shown over it by the program's output.
    if (!target && fields && g_fieldsWindow && g_fieldsWindow->IsShownOnScreen())
        target = g_fieldsWindow.get();
    const ScreenChain* chain = currentScreenChain();
    if (!target && chain && chain->textWin && chain->textWin->IsShownOnScreen())
        target = chain->textWin;
    // A GUI-mode program waiting for a key while its console is hidden: the
    // keys go to its screen (the controls of an ended field request take
    // none), unless a frame of its own has them (its menu is chosen there).
    if (!target && chain && chain->consoleMode()) {
        wxWindow* focus = wxWindow::FindFocus();
        wxWindow* focusTop = focus ? wxGetTopLevelParent(focus) : nullptr;
        if (focusTop && std::find(chain->frames.begin(), chain->frames.end(), focusTop) != chain->frames.end())
            target = focus;
        else if (chain->secondFixedWindow)
            target = chain->secondFixedWindow;
    }
    return target && target->IsShownOnScreen() ? target : nullptr;
}

void claimKeyboardFocus()
{
    if (host().unattended)
        return;
    wxWindow* target = keyboardTarget();
    if (!target)
        return;
    wxWindow* top = wxGetTopLevelParent(target);
    wxWindow* focus = wxWindow::FindFocus();
    wxWindow* focusTop = focus ? wxGetTopLevelParent(focus) : nullptr;
    if (focusTop && focusTop != top && !isTerminalFrame(focusTop))
        return;
    // The keys move to another terminal frame (a form's frame after the
    // console, or back): that frame comes to the front. The toolkit's
    // record of the active frame is not to be trusted for this.
    if (top != g_keysFrame.get()) {
        g_keysFrame = top;
        if (auto* frame = dynamic_cast<wxTopLevelWindow*>(top))
            frame->Raise();
    }
    // The toolkit's record may name a focus it never gave: set it again (a
    // widget that has it already is left alone).
    setFocusSilently(target);
}

void terminalFrameRaised() { g_keysFrame = nullptr; }

void focusTargetIn(wxWindow* frame)
{
    wxWindow* target = keyboardTarget();
    if (target && wxGetTopLevelParent(target) == frame)
        setFocusSilently(target);
}

bool returnKeysToConsole()
{
    const ScreenChain* chain = currentScreenChain();
    CommandConsole* console = commandConsole();
    if (g_innermost != InputKind::TEXT_LINE || g_consoleReclaimed || host().unattended || !chain ||
        !chain->consoleMode() || !console || !console->IsShown())
        return false;
    wxWindow* target = keyboardTarget();
    if (!target || wxGetTopLevelParent(target) != console)
        return false;
    g_consoleReclaimed = true;
    g_keysFrame = console;
    console->Raise();
    setFocusSilently(target);
    return true;
}

void showLineInputFrame()
{
    const ScreenChain* chain = currentScreenChain();
    if (chain && !chain->consoleMode())
        if (WinTerm* frame = mainWinTerm())
            frame->showMainArea();
    showActiveTerminalFrame(true);
}

} // namespace zq::client
