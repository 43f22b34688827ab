// The frames' status line. Kept apart from the frames: the text window's
// header and the key-code header both name the drop-button key.
#include "zqs/client/clientutils.h"
#include "zqs/client/mainframe.h"
#include "zqs/termmodel/keycodes.h"
#include "zqs/termmodel/statusmodel.h"

#include <algorithm>
#include <chrono>

namespace zq::client {
namespace {

std::vector<StatusLine*>& statusLines()
{
    static std::vector<StatusLine*> lines;
    return lines;
}

std::int64_t nowMilliseconds()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

} // namespace

// ---- status line ------------------------------------------------------------

StatusLine::StatusLine(wxWindow* parent, int kind)
    : wxStatusBar(parent, wxID_ANY, wxSTB_DEFAULT_STYLE), m_kind(kind), m_timer(this)
{
    statusLines().push_back(this);
    Bind(wxEVT_SIZE, &StatusLine::onSize, this);
    Bind(wxEVT_TIMER, &StatusLine::onTimer, this, m_timer.GetId());
    refresh();
}

StatusLine::~StatusLine()
{
    m_timer.Stop();
    std::erase(statusLines(), this);
}

bool StatusLine::showsMessage() const
{
    return m_kind == 0 && statusLineModel().mode == StatusLineMode::MESSAGE;
}

void StatusLine::layoutFields()
{
    if (m_message) {
        if (GetFieldsCount() != 1)
            SetFieldsCount(1);
        return;
    }
    auto widths = statusFieldWidths(GetClientSize().GetWidth());
    // The toolkit draws the size grip inside the last field; the layout
    // keeps room for it beside the fields.
    if (HasFlag(wxSTB_SIZEGRIP))
        widths[STATUS_FIELDS_SHOWN - 1] += GetClientSize().GetHeight();
    if (GetFieldsCount() != STATUS_FIELDS_SHOWN)
        SetFieldsCount(STATUS_FIELDS_SHOWN, widths.data());
    else
        SetStatusWidths(STATUS_FIELDS_SHOWN, widths.data());
}

void StatusLine::refresh()
{
    m_lastRefresh = nowMilliseconds();
    m_generation = statusLineModel().generation;
    const bool message = showsMessage();
    if (message != m_message || m_shown.empty()) {
        m_message = message;
        m_shown.assign(message ? 1 : STATUS_FIELDS_SHOWN, std::string());
        layoutFields();
        for (int i = 0; i < int(m_shown.size()); ++i)
            SetStatusText(wxString(), i);
    }
    for (int i = 0; i < int(m_shown.size()); ++i) {
        const std::string label = statusFieldLabel(m_message ? STATUS_MESSAGE_FIELD : i);
        if (label == m_shown[std::size_t(i)])
            continue;
        m_shown[std::size_t(i)] = label;
        SetStatusText(wxString(codePageToWide(label.c_str())), i);
    }
}

void StatusLine::scheduleRefresh()
{
    if (m_generation == statusLineModel().generation)
        return;
    const std::int64_t since = nowMilliseconds() - m_lastRefresh;
    if (since >= STATUS_REFRESH_MS) {
        m_timer.Stop();
        refresh();
    } else if (!m_timer.IsRunning()) {
        m_timer.StartOnce(int(STATUS_REFRESH_MS - since));
    }
}

void StatusLine::onSize(wxSizeEvent& event)
{
    layoutFields();
    event.Skip();
}

void StatusLine::onTimer(wxTimerEvent&) { refresh(); }

void refreshStatusLines()
{
    for (StatusLine* line : statusLines())
        line->scheduleRefresh();
}

} // namespace zq::client
