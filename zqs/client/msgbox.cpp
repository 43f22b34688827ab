#include "zqs/client/msgbox.h"

#include "zqs/client/dialogkeys.h"
#include "zqs/client/dispatcher.h"
#include "zqs/client/mainframe.h"
#include "zqs/shared/errnums.h"
#include "zqs/termmodel/hostbinding.h"
#include "zqs/termmodel/keycodes.h"
#include "zqs/termmodel/keyqueue.h"
#include "zqs/windows/basewindow.h"

#include <wx/button.h>
#include <wx/msgdlg.h>
#include <wx/generic/msgdlgg.h>

#include <strings.h>

namespace zq::client {
namespace {

MessageBoxRunner g_runner = nullptr;

bool same(const char* a, const char* b) { return ::strcasecmp(a, b) == 0; }

// The message box is a dialog of the terminal's own rather than the
// toolkit's native one, which swallows the keys typed at once after the key
// that closes it. Every key goes to the box until one ends it; the keys
// after it are the program's next input's, in order. Keys typed before the
// box showed stay in the terminal's queue for that input: a Return typed
// ahead never answers a box nobody has read.
class TerminalMessageBox : public wxGenericMessageDialog {
public:
    TerminalMessageBox(wxWindow* parent, const wxString& message, const wxString& caption, long style)
        : wxGenericMessageDialog(parent, message, caption, style)
    {
        Bind(wxEVT_CHAR_HOOK, &TerminalMessageBox::onKey, this);
        // The default button has the keyboard from the start, as in the
        // native box: Enter answers with it, Tab moves to the next.
        Bind(wxEVT_INIT_DIALOG, [this](wxInitDialogEvent& event) {
            if (wxWindow* def = GetDefaultItem())
                def->SetFocus();
            event.Skip();
        });
    }

    // Every way the box ends (its keys, a click, a button's mnemonic) comes
    // here first.
    void EndModal(int code) override
    {
        if (!m_ended && GetParent())
            keepLaterKeysFor(*GetParent());
        m_ended = true;
        wxGenericMessageDialog::EndModal(code);
    }

private:
    void onKey(wxKeyEvent& event)
    {
        if (m_ended) {
            queueKeyForTerminal(event);
            return;
        }
        // Enter and Esc are handled here: while the box is still being
        // mapped the toolkit drops its default button's Enter.
        switch (event.GetKeyCode()) {
        case WXK_ESCAPE: EndModal(wxID_CANCEL); return;
        case WXK_RETURN:
        case WXK_NUMPAD_ENTER:
            if (!event.HasAnyModifiers()) {
                EndModal(chosenButton());
                return;
            }
            break;
        default: break;
        }
        event.Skip();
    }

    // The button that has the keyboard, else the default one.
    int chosenButton() const
    {
        auto* focus = dynamic_cast<wxButton*>(FindFocus());
        if (focus && focus->GetParent() && wxGetTopLevelParent(focus) == this)
            return focus->GetId();
        if (wxWindow* def = GetDefaultItem())
            return def->GetId();
        return GetAffirmativeId();
    }

    bool m_ended = false;
};

// Where nothing had the keyboard before the box (the program's first box,
// before any input), the frame's window that takes keys gets it now, as
// when the frame is activated: a frame with no focused window drops the
// keys handed on to it, and keys typed before the next input makes a field
// would reach nothing.
void focusFrameTextWindow(wxWindow& over)
{
    auto* frame = dynamic_cast<BaseFrame*>(wxGetTopLevelParent(&over));
    if (frame && frame->IsShownOnScreen() && !wxWindow::FindFocus())
        frame->focusTextWindow();
}

} // namespace

long messageBoxStyle(const char* buttons, const char* icon)
{
    long style = 0;
    if (!buttons || same(buttons, "OK")) {
        style = wxOK;
    } else if (same(buttons, "OKC")) {
        style = wxOK | wxCANCEL;
    } else if (same(buttons, "YN") || same(buttons, "YNC")) {
        style = wxYES_NO | (buttons[2] ? wxCANCEL : 0);
        // "yN": a lower-case y with a capital N makes No the default.
        if (buttons[0] != 'Y' && buttons[1] != 'n')
            style |= wxNO_DEFAULT;
    } else {
        return -ERR_MSGBOX_BUTTONS;
    }
    if (!icon || same(icon, "INF"))
        style |= wxICON_INFORMATION;
    else if (same(icon, "ERR"))
        style |= wxICON_ERROR;
    else if (same(icon, "EXCL"))
        style |= wxICON_EXCLAMATION;
    else if (same(icon, "QST"))
        style |= wxICON_QUESTION;
    else
        return -ERR_MSGBOX_ICON;
    return style;
}

void setMessageBoxRunner(MessageBoxRunner runner) { g_runner = runner; }

int showClientMessageBox(const char* message, const char* caption, const char* buttons, const char* icon)
{
    if (keyLayerState().unattendedMode && keyQueueHooks().unattendedInput)
        keyQueueHooks().unattendedInput("message box");
    const long style = messageBoxStyle(buttons, icon);
    if (style < 0)
        return int(style);
    int id = wxID_CANCEL;
    if (g_runner) {
        id = g_runner(message, caption, style);
    } else {
        // An unattended terminal shows nothing: nobody could answer.
        if (host().unattended)
            return -ERR_TERMINAL_NOT_AVAILABLE;
        wxWindow* focus = wxWindow::FindFocus();
        wxWindow* parent = focus ? focus : static_cast<wxWindow*>(mainWinTerm());
        TerminalMessageBox box(parent, wxString(codePageToWide(message ? message : "")),
                               wxString(codePageToWide(caption ? caption : "")), style);
        id = showModalKeepingLaterKeys(box, *parent);
        if (focus)
            focus->SetFocus();
        else
            focusFrameTextWindow(*parent);
    }
    switch (id) {
    case wxID_OK: return 1;
    case wxID_YES: return 2;
    case wxID_NO: return 3;
    default: return 4;
    }
}

} // namespace zq::client
