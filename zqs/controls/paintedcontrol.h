// Controls without a toolkit window of their own (labels, line drawings):
// the window they lie in (the sizer's canvas or a screen window's contents)
// paints them over its background and under its child windows, the
// earliest made on top, as the first of windows each put under their
// siblings did, and passes on the clicks that land on them, showing their
// hand cursor and tool tip while the pointer is over them. A screen of
// labels or box lines is hundreds of these, and the toolkit charges every
// child window on every exposure, show and hide (style, layout, clip
// regions, paint context). GUI thread only.
#pragma once

#include "zqs/controls/nativecontrol.h"

#include <wx/dc.h>

#include <functional>
#include <string>

namespace zq::client {

class zqPaintedControl : public zqNativeControl {
public:
    zqPaintedControl(ScreenWindow* parent, SizerWindow* sizer, term::ScreenControl& control);
    ~zqPaintedControl() override;

    // No window of its own.
    wxWindow* window() override { return nullptr; }
    void applyPixelRect() override;
    void destroyControl() override;
    void refreshState() override;
    // Kept for the holder to show while the pointer is over the control.
    void setToolTip(const std::string& escapedText) override { m_toolTip = escapedText; }
    const std::string& toolTip() const { return m_toolTip; }

    // The window it is painted in, and where it lies there and on the
    // screen.
    wxWindow* holder() const { return m_holder; }
    virtual wxRect area() const { return wxRectangle(); }
    wxRect screenRect() const;
    // Draws the control on its holder's paint context.
    virtual void paint(wxDC& dc) = 0;
    // A mouse event on the holder inside the control.
    void mouse(wxMouseEvent& event) { onMouse(event); }
    // The holder went first: the control goes with it, as a child window would.
    void holderGone() { m_holder = nullptr; }

    // Passes the owed repaint on to the holder (see invalidate()).
    void flushDamage();

protected:
    // Has the holder paint the control's area again (where the screen shows
    // it, and where it lies now), before the toolkit next paints: a control
    // made and gone between two paints costs no paint, and leaves alone the
    // text boxes over it (a screen that turns its labels into text boxes at
    // once would have every box painted again).
    void invalidate();
    // Where the holder painted the control; what a paint records.
    void setShown(const wxRect& r) { m_onScreen.Union(r); }

private:
    void refresh(const wxRect& r);

    wxWindow* m_holder = nullptr;
    // Where the screen shows the control, or will once the holder paints
    // what was passed on to it; empty when never painted.
    wxRect m_onScreen;
    bool m_damageOwed = false;
    std::string m_toolTip;
};

// Paints the painted controls that lie in the window onto its paint
// context; nothing when it holds none.
void paintPaintedControls(wxWindow& holder, wxDC& dc);
bool holdsPaintedControls(const wxWindow& holder);
// Gives a mouse event on the window to the painted control under it, and
// shows that one's hand cursor and tool tip on the window while the pointer
// is over it; false when none is there.
bool routeMouseToPaintedControl(wxWindow& holder, wxMouseEvent& event);
// The painted control of the window at the point (its coordinates) that
// the filter takes, the first made first; null when none.
zqPaintedControl* paintedControlAt(const wxWindow& holder, const wxPoint& point,
                                   const std::function<bool(const zqPaintedControl&)>& takes);
// Gives a mouse event on the window to the control found under it (null:
// none), which may be painted in a window under this one: the hand cursor
// and tool tip show on this window. False when no control took the event.
bool routeMouseToPaintedControlAt(wxWindow& window, wxMouseEvent& event, zqPaintedControl* hit);
// As routeMouseToPaintedControl; where none of the holder's controls has a
// tool tip under the pointer, the holder shows the tip of shownOver (the
// window of another window's control drawn over the holder; null: none).
bool routeMouseToPaintedControl(wxWindow& holder, wxMouseEvent& event, const wxWindow* shownOver);

} // namespace zq::client
