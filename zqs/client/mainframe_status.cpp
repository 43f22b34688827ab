// The frames' status line. Kept apart from the frames: the text window's
// header and the key-code header both name the drop-button key.
#include "zqs/client/clientutils.h"
#include "zqs/client/mainframe.h"
#include "zqs/termmodel/colourtable.h"
#include "zqs/termmodel/keycodes.h"
#include "zqs/termmodel/statusmodel.h"
#include "zqs/windows/colours.h"

#include <wx/dcbuffer.h>
#include <wx/settings.h>

#include <algorithm>
#include <chrono>

namespace zq::client {
namespace {

// Draws a frame's status line from the shared status model, which holds the texts, the attributes
// and a generation number. A live StatusLine enters itself in one list, and a change to the model
// reaches the lines through refreshStatusLines, which asks each to schedule a redraw. A redraw
// copies labels and colours into the line's own looks and invalidates the window; painting then
// works from those looks alone, not from the model. The list and the model are shared without
// locks, so everything here belongs on the GUI thread.
std::vector<StatusLine*>& statusLines()
{
    static std::vector<StatusLine*> lines;
    return lines;
}

// The steady clock keeps the throttle's intervals right when the system time is changed.
std::int64_t nowMilliseconds()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

bool sameAttribute(const AttributeEntry& a, const AttributeEntry& b)
{
    return a.attribute == b.attribute && a.foreground == b.foreground && a.background == b.background &&
           a.fontFace == b.fontFace && a.fontFlags == b.fontFlags;
}

// The field whose attribute colours the whole bar: the message field, or
// field 1, the widest of the eight.
constexpr int BAR_COLOUR_FIELD = 1;
constexpr int TEXT_INSET = 2;

// A field: a sunken box on its colours, its text clipped to it.
void paintField(wxDC& dc, const wxRect& r, const StatusFieldLook& look)
{
    dc.SetPen(*wxTRANSPARENT_PEN);
    dc.SetBrush(wxBrush(look.background));
    dc.DrawRectangle(r);
    dc.SetPen(wxPen(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNSHADOW)));
    dc.DrawLine(r.x, r.y, r.GetRight(), r.y);
    dc.DrawLine(r.x, r.y, r.x, r.GetBottom());
    dc.SetPen(wxPen(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNHIGHLIGHT)));
    // DrawLine leaves out its end point, hence the + 1: with x 10 and width 20, GetRight() is 29
    // and the line must run to 30 to cover pixel 29.
    dc.DrawLine(r.x, r.GetBottom(), r.GetRight() + 1, r.GetBottom());
    dc.DrawLine(r.GetRight(), r.y, r.GetRight(), r.GetBottom() + 1);
    wxDCClipper clip(dc, wxRect(r).Deflate(1));
    dc.SetTextForeground(look.foreground);
    dc.DrawText(look.text, r.x + TEXT_INSET, r.y + (r.height - dc.GetCharHeight()) / 2);
}

} // namespace

// ---- status line ------------------------------------------------------------

StatusLine::StatusLine(wxWindow* parent, int kind)
    : wxStatusBar(parent, wxID_ANY, wxSTB_SIZEGRIP | wxFULL_REPAINT_ON_RESIZE), m_kind(kind), m_timer(this)
{
    statusLines().push_back(this);
    // wxAutoBufferedPaintDC in onPaint requires this style; the handler paints the whole
    // background itself.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    Bind(wxEVT_SIZE, &StatusLine::onSize, this);
    Bind(wxEVT_PAINT, &StatusLine::onPaint, this);
    Bind(wxEVT_TIMER, &StatusLine::onTimer, this, m_timer.GetId());
    // The looks are still empty here, so this first call also creates the fields.
    refresh();
}

StatusLine::~StatusLine()
{
    m_timer.Stop();
    // Leaving the list keeps refreshStatusLines from calling a destroyed line.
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
    } else {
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
    Refresh(false);
}

void StatusLine::resetLooks()
{
    const StatusFieldLook theme{wxString(), wxSystemSettings::GetColour(wxSYS_COLOUR_BTNTEXT),
                                wxSystemSettings::GetColour(wxSYS_COLOUR_BTNFACE)};
    // Sized by m_message, which the caller must set first: one entry for the message, else one for
    // each field. Empty texts match the empty looks, so refresh fills in just the labels that
    // differ.
    m_shown.assign(m_message ? 1 : STATUS_FIELDS_SHOWN, std::string());
    m_looks.assign(m_shown.size(), theme);
    layoutFields();
    // Makes the next coloured refresh apply the bar's colours even if the attribute is unchanged.
    m_barColoured = false;
}

void StatusLine::applyBarColours(const AttributeEntry& attribute)
{
    if (m_barColoured && sameAttribute(attribute, m_barAttribute))
        return;
    m_barAttribute = attribute;
    m_barColoured = true;
    SetBackgroundColour(getBackgroundColour(attribute));
    SetForegroundColour(getForegroundColour(attribute));
    Refresh();
}

void StatusLine::refresh()
{
    m_lastRefresh = nowMilliseconds();
    // Marks the model's present state as drawn; scheduleRefresh does nothing until the generation
    // moves on.
    m_generation = statusLineModel().generation;
    const bool message = showsMessage();
    if (message != m_message || m_looks.empty()) {
        m_message = message;
        resetLooks();
    }
    const StatusLineRecord& record = statusLineModel().record;
    // Before the colour table exists the attributes have no colours yet:
    // the labels keep the theme's.
    const bool coloured = colourTableBuilt();
    for (int i = 0; i < int(m_shown.size()); ++i) {
        const int field = m_message ? STATUS_MESSAGE_FIELD : i;
        StatusFieldLook& look = m_looks[std::size_t(i)];
        const std::string text = statusFieldLabel(field);
        if (text != m_shown[std::size_t(i)]) {
            m_shown[std::size_t(i)] = text;
            look.text = wxString(codePageToWide(text.c_str()));
        }
        if (!coloured)
            continue;
        const AttributeEntry& attribute = record.attributes[field];
        look.foreground = getForegroundColour(attribute);
        look.background = getBackgroundColour(attribute);
        if (field == BAR_COLOUR_FIELD || field == STATUS_MESSAGE_FIELD)
            applyBarColours(attribute);
    }
    Refresh(false);
}

void StatusLine::onPaint(wxPaintEvent&)
{
    wxAutoBufferedPaintDC dc(this);
    dc.SetBackground(wxBrush(GetBackgroundColour()));
    dc.Clear();
    dc.SetFont(GetFont());
    for (int i = 0; i < int(m_looks.size()); ++i) {
        wxRect r;
        // A field without a rectangle is skipped, leaving the bar's background there.
        if (GetFieldRect(i, r))
            paintField(dc, r, m_looks[std::size_t(i)]);
    }
}

// Changes are merged: one that comes 20 ms after the last redraw starts a 30 ms timer, and later
// ones leave that timer running. When it fires, refresh reads the model afresh, so the newest
// values are drawn.
void StatusLine::scheduleRefresh()
{
    if (m_generation == statusLineModel().generation)
        return;
    const std::int64_t since = nowMilliseconds() - m_lastRefresh;
    if (since >= STATUS_REFRESH_MS) {
        // A timer still pending would only repeat the redraw made here.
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

void setStatusModeText(const AttributeEntry& attribute, const char* text)
{
    if (setStatusLineText(0, attribute, text))
        refreshStatusLines();
}

void setStatusCursorText(const AttributeEntry& attribute, const char* text)
{
    if (setStatusLineText(7, attribute, text))
        refreshStatusLines();
}

} // namespace zq::client
