// The frames' status line. Kept apart from the frames: the text window's
// header and the key-code header both name the drop-button key.
#include "zqs/client/dispatcher.h"
#include "zqs/client/mainframe.h"
#include "zqs/termmodel/keycodes.h"

namespace zq::client {
namespace {

std::string trimmedRight(std::string s)
{
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0'))
        s.pop_back();
    return s;
}

} // namespace

// ---- status line ------------------------------------------------------------

StatusLine::StatusLine(wxWindow* parent, int kind) : wxStatusBar(parent, wxID_ANY, wxSTB_SHOW_TIPS), m_kind(kind)
{
    SetFieldsCount(1);
    Bind(wxEVT_IDLE, &StatusLine::onIdle, this);
    refresh();
}

void StatusLine::refresh()
{
    const std::string text = trimmedRight(formatStatusLineText());
    if (text == m_shown)
        return;
    m_shown = text;
    SetStatusText(wxString(codePageToWide(text.c_str())));
}

void StatusLine::onIdle(wxIdleEvent& event)
{
    refresh();
    event.Skip();
}

} // namespace zq::client
