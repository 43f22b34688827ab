#include "zqs/controls/paintedcontrol.h"

#include "zqs/windows/basewindow.h"

#include <wx/window.h>

#include <algorithm>
#include <memory>
#include <unordered_map>
#include <vector>

namespace zq::client {

namespace {

// The painted controls of a window, in the order they were made.
struct PaintedLayer {
    std::vector<zqPaintedControl*> controls;
    // The window's own cursor while the hand is shown over a control.
    bool handShown = false;
    wxCursor before;
    // The control whose tool tip the window shows, and the window's own.
    const zqPaintedControl* tipFrom = nullptr;
    wxString tipBefore;
};

void showToolTip(wxWindow& holder, const wxString& text)
{
    if (text.empty())
        holder.UnsetToolTip();
    else
        holder.SetToolTip(text);
}

void showToolTipOf(wxWindow& holder, PaintedLayer& layer, const zqPaintedControl* from)
{
    if (from == layer.tipFrom)
        return;
    if (!layer.tipFrom)
        layer.tipBefore = holder.GetToolTipText();
    layer.tipFrom = from;
    showToolTip(holder, from ? codePageText(from->toolTip().data(), int(from->toolTip().size())) : layer.tipBefore);
}

std::unordered_map<const wxWindow*, std::unique_ptr<PaintedLayer>> g_layers;

PaintedLayer* layerOf(const wxWindow* holder)
{
    const auto it = g_layers.find(holder);
    return it == g_layers.end() ? nullptr : it->second.get();
}

// The window goes: its painted controls go with it, as its children do.
void dropLayer(const wxWindow* holder)
{
    const auto it = g_layers.find(holder);
    if (it == g_layers.end())
        return;
    const std::unique_ptr<PaintedLayer> layer = std::move(it->second);
    g_layers.erase(it);
    for (zqPaintedControl* c : layer->controls) {
        c->holderGone();
        delete c;
    }
}

void routeHolderMouse(wxWindow* holder, wxMouseEvent& event)
{
    if (!routeMouseToPaintedControl(*holder, event))
        event.Skip();
}

PaintedLayer& attachLayer(wxWindow& holder)
{
    std::unique_ptr<PaintedLayer>& slot = g_layers[&holder];
    if (slot)
        return *slot;
    slot = std::make_unique<PaintedLayer>();
    wxWindow* w = &holder;
    holder.Bind(wxEVT_DESTROY, [w](wxWindowDestroyEvent& event) {
        event.Skip();
        // The event of a child window passes up through its parents.
        if (event.GetEventObject() == w)
            dropLayer(w);
    });
    if (auto* clear = dynamic_cast<ClearBaseWindow*>(w))
        clear->setContentPainter(paintPaintedControls);
    // A control's window (a screen window) passes its mouse events on
    // itself; the canvas has no mouse handling of its own but the wheel.
    if (!dynamic_cast<zqNativeControl*>(w)) {
        const wxEventTypeTag<wxMouseEvent> mouseEvents[] = {
            wxEVT_LEFT_DOWN,  wxEVT_LEFT_UP,    wxEVT_LEFT_DCLICK,  wxEVT_MIDDLE_DOWN, wxEVT_MIDDLE_UP,
            wxEVT_MIDDLE_DCLICK, wxEVT_RIGHT_DOWN, wxEVT_RIGHT_UP, wxEVT_RIGHT_DCLICK, wxEVT_MOTION,
            wxEVT_LEAVE_WINDOW,
        };
        for (const auto& type : mouseEvents)
            holder.Bind(type, [w](wxMouseEvent& event) { routeHolderMouse(w, event); });
    }
    return *slot;
}

} // namespace

void paintPaintedControls(wxWindow& holder, wxDC& dc)
{
    PaintedLayer* layer = layerOf(&holder);
    if (!layer)
        return;
    const wxRegion& update = holder.GetUpdateRegion();
    for (auto it = layer->controls.rbegin(); it != layer->controls.rend(); ++it)
        if (update.Contains((*it)->area()) != wxOutRegion)
            (*it)->paint(dc);
}

bool holdsPaintedControls(const wxWindow& holder)
{
    const PaintedLayer* layer = layerOf(&holder);
    return layer && !layer->controls.empty();
}

namespace {

// Shows the hand and tool tip of the control under the pointer (null: none)
// on the window whose pointer state the layer keeps, and gives it the event.
bool deliverMouse(wxWindow& window, PaintedLayer& layer, wxMouseEvent& event, zqPaintedControl* hit)
{
    const wxEventType type = event.GetEventType();
    if (type == wxEVT_LEAVE_WINDOW)
        hit = nullptr;
    const bool hand = hit && hit->handCursor();
    if (hand != layer.handShown) {
        layer.handShown = hand;
        if (hand) {
            layer.before = window.GetCursor();
            window.SetCursor(handCursorShape());
        } else {
            window.SetCursor(layer.before);
        }
    }
    showToolTipOf(window, layer, hit && !hit->toolTip().empty() ? hit : nullptr);
    if (!hit || type == wxEVT_ENTER_WINDOW || type == wxEVT_LEAVE_WINDOW)
        return false;
    hit->mouse(event);
    return true;
}

} // namespace

zqPaintedControl* paintedControlAt(const wxWindow& holder, const wxPoint& point,
                                   const std::function<bool(const zqPaintedControl&)>& takes)
{
    const PaintedLayer* layer = layerOf(&holder);
    if (!layer)
        return nullptr;
    for (zqPaintedControl* c : layer->controls)
        if (c->area().Contains(point) && takes(*c))
            return c;
    return nullptr;
}

bool routeMouseToPaintedControl(wxWindow& holder, wxMouseEvent& event)
{
    PaintedLayer* layer = layerOf(&holder);
    if (!layer)
        return false;
    zqPaintedControl* hit = paintedControlAt(holder, event.GetPosition(), [](const zqPaintedControl&) { return true; });
    return deliverMouse(holder, *layer, event, hit);
}

bool routeMouseToPaintedControlAt(wxWindow& window, wxMouseEvent& event, zqPaintedControl* hit)
{
    PaintedLayer* layer = layerOf(&window);
    if (!layer && !hit)
        return false;
    return deliverMouse(window, layer ? *layer : attachLayer(window), event, hit);
}

zqPaintedControl::zqPaintedControl(ScreenWindow* parent, SizerWindow* sizer, term::ScreenControl& control)
    : zqNativeControl(parent, sizer, control, false), m_holder(parentClientWindow())
{
    if (m_holder)
        attachLayer(*m_holder).controls.push_back(this);
    m_shown = area();
    invalidate(m_shown);
    setHandCursor(control.hotKey != 0);
}

zqPaintedControl::~zqPaintedControl()
{
    if (PaintedLayer* layer = layerOf(m_holder)) {
        auto& list = layer->controls;
        list.erase(std::remove(list.begin(), list.end(), this), list.end());
        invalidate(m_shown);
    }
    // Its tool tip goes from every window that shows it (its holder, or a
    // window over the holder).
    for (auto& [window, layer] : g_layers)
        if (layer->tipFrom == this)
            showToolTipOf(*const_cast<wxWindow*>(window), *layer, nullptr);
}

void zqPaintedControl::destroyControl()
{
    // With no window to destroy later, the control goes at once, as a
    // child window does.
    zqNativeControl::destroyControl();
    delete this;
}

wxRect zqPaintedControl::screenRect() const
{
    if (!m_holder)
        return {};
    const wxRect r = area();
    return {m_holder->ClientToScreen(r.GetPosition()), r.GetSize()};
}

void zqPaintedControl::invalidate(const wxRect& r)
{
    if (m_holder && !r.IsEmpty())
        m_holder->RefreshRect(r, false);
}

void zqPaintedControl::invalidate()
{
    invalidate(m_shown);
    const wxRect now = area();
    if (now != m_shown) {
        m_shown = now;
        invalidate(m_shown);
    }
}

void zqPaintedControl::applyPixelRect()
{
    if (area() != m_shown)
        invalidate();
}

void zqPaintedControl::refreshState()
{
    const term::ScreenControl* c = screenControl();
    setHandCursor(c && c->hotKey != 0);
}

} // namespace zq::client
