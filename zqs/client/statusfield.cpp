/*
 * Draws one status bar field as a sunken box with text, entirely in its own paint handler. The
 * setters store a new text or colour pair and request a repaint if something changed; onPaint then
 * draws from the stored members.
 */
#include "zqs/client/statusfield.h"

#include <wx/dcbuffer.h>
#include <wx/settings.h>

#include <algorithm>

namespace zq::client {
namespace {

constexpr int TEXT_INSET = 2;

} // namespace

StatusFieldLabel::StatusFieldLabel(wxWindow* parent, const wxRect& rect)
    : wxWindow(parent, wxID_ANY, rect.GetPosition(), rect.GetSize(), wxBORDER_NONE | wxFULL_REPAINT_ON_RESIZE),
      m_foreground(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNTEXT)),
      m_background(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNFACE))
{
    // wxAutoBufferedPaintDC requires this style, and it stops the toolkit from erasing the
    // background before onPaint runs.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    SetFont(parent->GetFont());
    Bind(wxEVT_PAINT, &StatusFieldLabel::onPaint, this);
}

bool StatusFieldLabel::setText(const wxString& text)
{
    if (text == m_text)
        return false;
    m_text = text;
    // No erase is needed, since onPaint fills the whole client area.
    Refresh(false);
    return true;
}

bool StatusFieldLabel::setColours(const wxColour& foreground, const wxColour& background)
{
    if (foreground == m_foreground && background == m_background)
        return false;
    m_foreground = foreground;
    m_background = background;
    Refresh(false);
    return true;
}

void StatusFieldLabel::onPaint(wxPaintEvent&)
{
    wxAutoBufferedPaintDC dc(this);
    const wxSize size = GetClientSize();
    dc.SetPen(*wxTRANSPARENT_PEN);
    dc.SetBrush(wxBrush(m_background));
    dc.DrawRectangle(0, 0, size.GetWidth(), size.GetHeight());
    // Sunken: dark above and left, light below and right.
    dc.SetPen(wxPen(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNSHADOW)));
    // wxWidgets leaves out a line's end point, so the dark lines stop short of the top right and
    // bottom left corners, which the light lines then cover.
    dc.DrawLine(0, 0, size.GetWidth() - 1, 0);
    dc.DrawLine(0, 0, 0, size.GetHeight() - 1);
    dc.SetPen(wxPen(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNHIGHLIGHT)));
    dc.DrawLine(0, size.GetHeight() - 1, size.GetWidth(), size.GetHeight() - 1);
    dc.DrawLine(size.GetWidth() - 1, 0, size.GetWidth() - 1, size.GetHeight());
    dc.SetFont(GetFont());
    dc.SetTextForeground(m_foreground);
    // Keeps long text off the one-pixel border; the max guards against a negative size when the
    // field is under two pixels wide or high.
    dc.SetClippingRegion(1, 1, std::max(size.GetWidth() - 2, 0), std::max(size.GetHeight() - 2, 0));
    // Centres the text: height 20 with characters 14 high gives y = 3. Taller text gets a negative
    // y and is clipped.
    const int y = (size.GetHeight() - dc.GetCharHeight()) / 2;
    dc.DrawText(m_text, TEXT_INSET, y);
}

} // namespace zq::client
