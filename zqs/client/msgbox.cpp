#include "zqs/client/msgbox.h"

#include "zqs/client/dispatcher.h"
#include "zqs/client/mainframe.h"
#include "zqs/shared/errnums.h"
#include "zqs/termmodel/hostbinding.h"
#include "zqs/termmodel/keycodes.h"
#include "zqs/termmodel/keyqueue.h"

#include <wx/msgdlg.h>

#include <strings.h>

namespace zq::client {
namespace {

MessageBoxRunner g_runner = nullptr;

bool same(const char* a, const char* b) { return ::strcasecmp(a, b) == 0; }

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
        wxMessageDialog box(parent, wxString(codePageToWide(message ? message : "")),
                            wxString(codePageToWide(caption ? caption : "")), style);
        id = box.ShowModal();
        if (focus)
            focus->SetFocus();
    }
    switch (id) {
    case wxID_OK: return 1;
    case wxID_YES: return 2;
    case wxID_NO: return 3;
    default: return 4;
    }
}

} // namespace zq::client
