/*
 * Draws a narrow button as a bevel and turns a press on it into two queued keys. The mouse handler
 * changes only the pressed state and the queue; the paint handler draws from that state and the
 * stored attribute. The keys go out on the press, so the release just lifts the bevel.
 */
#include "zqs/controls/combocharcontrol.h"

#include "zqs/controls/controlhooks.h"
#include "zqs/termmodel/keyqueue.h"
#include "zqs/windows/painter.h"

#include <wx/dcclient.h>

namespace zq::client {

namespace {
constexpr int KEY_ENTER = 13;
}

zqNativeComboCharControl::zqNativeComboCharControl(ScreenWindow* parent, SizerWindow* sizer,
                                                   term::ScreenControl& control)
    : zqNativeControl(parent, sizer, control, false),
      BaseWindow(parentClientWindow(), wxID_ANY, "ZQ Combo Char", wxPoint(rect().x, rect().y),
                 wxSize(COMBO_BUTTON_WIDTH, std::max(rect().height, 1)), 0)
{
    control.textPiece = true;
    bindInput(this, false);
    const wxEventTypeTag<wxMouseEvent> mouseEvents[] = {wxEVT_LEFT_DOWN, wxEVT_LEFT_UP, wxEVT_ENTER_WINDOW,
                                                        wxEVT_LEAVE_WINDOW};
    for (const auto& type : mouseEvents)
        Bind(type, &zqNativeComboCharControl::onMouseEvent, this);
    Bind(wxEVT_PAINT, &zqNativeComboCharControl::onPaint, this);
    // The paint handler covers the whole client area, so erasing it first would only add flicker.
    Bind(wxEVT_ERASE_BACKGROUND, [](wxEraseEvent&) {});
    applyPixelRect();
}

void zqNativeComboCharControl::applyAttributes(const AttributeEntry& entry, const AttributeEntry&)
{
    m_attribute = entry;
}

void zqNativeComboCharControl::applyPixelRect()
{
    // The width does not follow the field's cells: a rect 0 pixels high still gives a button of 20
    // by 1.
    const PixelRect& r = rect();
    SetSize(r.x, r.y, COMBO_BUTTON_WIDTH, std::max(r.height, 1), wxSIZE_AUTO);
}

void zqNativeComboCharControl::setPressed(bool pressed)
{
    if (pressed == m_pressed)
        return;
    m_pressed = pressed;
    Refresh();
}

void zqNativeComboCharControl::onPaint(wxPaintEvent&)
{
    wxPaintDC dc(this);
    const wxSize size = GetClientSize();
    CharacterPainter painter;
    painter.drawButtonBevel(dc, 0, 0, size.GetWidth(), size.GetHeight(), m_attribute, m_pressed);
}

void zqNativeComboCharControl::onMouseEvent(wxMouseEvent& event)
{
    const term::ScreenControl* c = screenControl();
    const bool clicksOff = controlHooks().clicksOff && controlHooks().clicksOff();
    // A highlighted control acts even while clicks are off; any other needs a hotKey and clicks
    // not turned off.
    const bool acts = highlighted || (c && c->hotKey != 0 && !clicksOff);
    if (!acts) {
        event.Skip();
        return;
    }
    const wxEventType type = event.GetEventType();
    if (type == wxEVT_LEAVE_WINDOW) {
        setPressed(false);
    } else if (type == wxEVT_ENTER_WINDOW) {
        // Dragging back in with the button held shows it pressed again but queues nothing.
        if (event.LeftIsDown())
            setPressed(true);
    } else if (type == wxEVT_LEFT_DOWN) {
        enqueueKey(KEY_COMBO_DROP, keySourceOf(this));
        // Queued second, so the drop key is read first; a hotKey of 0 gives 13 here.
        enqueueKey(c && c->hotKey != 0 ? c->hotKey : KEY_ENTER, keySourceOf(this));
        setPressed(true);
    } else if (type == wxEVT_LEFT_UP) {
        setPressed(false);
    }
}

} // namespace zq::client
