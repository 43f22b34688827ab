#include "zqs/controls/paintedcontrol.h"

#include "zqs/controls/beforeframe.h"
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
    // Repaints owed: controls changed since the last flush (null: gone
    // since), and where the screen showed controls that went.
    std::vector<zqPaintedControl*> changed;
    std::vector<wxRect> gone;
    int owed = 0;  // changed controls still there, and gone areas
    // The window's own cursor while the hand is shown over a control.
    bool handShown = false;
    wxCursor before;
    // What the window shows the tool tip of (a control; null: its own), the
    // tip, and the window's own.
    const void* tipFrom = nullptr;
    wxString tipText;
    wxString tipBefore;
};

void showToolTip(wxWindow& holder, const wxString& text)
{
    if (text.empty())
        holder.UnsetToolTip();
    else
        holder.SetToolTip(text);
}

void showToolTipOf(wxWindow& holder, PaintedLayer& layer, const void* from, const wxString& text = {})
{
    if (from == layer.tipFrom && (!from || text == layer.tipText))
        return;
    if (!layer.tipFrom)
        layer.tipBefore = holder.GetToolTipText();
    layer.tipFrom = from;
    layer.tipText = text;
    showToolTip(holder, from ? text : layer.tipBefore);
}

std::unordered_map<const wxWindow*, std::unique_ptr<PaintedLayer>> g_layers;

PaintedLayer* layerOf(const wxWindow* holder)
{
    const auto it = g_layers.find(holder);
    return it == g_layers.end() ? nullptr : it->second.get();
}

void flushOwedRepaints()
{
    for (auto& [window, layer] : g_layers) {
        layer->owed = 0;
        std::vector<zqPaintedControl*> changed;
        changed.swap(layer->changed);
        for (zqPaintedControl* c : changed)
            if (c)
                c->flushDamage();
        auto* holder = const_cast<wxWindow*>(window);
        for (const wxRect& r : layer->gone)
            holder->RefreshRect(r, false);
        layer->gone.clear();
    }
}

bool repaintsOwed()
{
    return std::any_of(g_layers.begin(), g_layers.end(), [](const auto& entry) { return entry.second->owed > 0; });
}

// Called before the layer records what it owes.
void oweRepaints(wxWindow* holder) { oweBeforeNextFrame(holder, {flushOwedRepaints, repaintsOwed}); }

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
bool deliverMouse(wxWindow& window, PaintedLayer& layer, wxMouseEvent& event, zqPaintedControl* hit,
                  const wxWindow* shownOver = nullptr)
{
    const wxEventType type = event.GetEventType();
    if (type == wxEVT_LEAVE_WINDOW) {
        hit = nullptr;
        shownOver = nullptr;
    }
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
    if (hit && !hit->toolTip().empty())
        showToolTipOf(window, layer, hit, codePageText(hit->toolTip().data(), int(hit->toolTip().size())));
    else if (shownOver)
        showToolTipOf(window, layer, shownOver, shownOver->GetToolTipText());
    else
        showToolTipOf(window, layer, nullptr);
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

bool routeMouseToPaintedControl(wxWindow& holder, wxMouseEvent& event, const wxWindow* shownOver)
{
    PaintedLayer* layer = layerOf(&holder);
    if (!layer && !shownOver)
        return false;
    zqPaintedControl* hit =
        layer ? paintedControlAt(holder, event.GetPosition(), [](const zqPaintedControl&) { return true; }) : nullptr;
    return deliverMouse(holder, layer ? *layer : attachLayer(holder), event, hit, shownOver);
}

zqPaintedControl::zqPaintedControl(ScreenWindow* parent, SizerWindow* sizer, term::ScreenControl& control)
    : zqNativeControl(parent, sizer, control, false), m_holder(parentClientWindow())
{
    if (m_holder)
        attachLayer(*m_holder).controls.push_back(this);
    invalidate();
    setHandCursor(control.hotKey != 0);
}

zqPaintedControl::~zqPaintedControl()
{
    if (PaintedLayer* layer = layerOf(m_holder)) {
        auto& list = layer->controls;
        list.erase(std::remove(list.begin(), list.end(), this), list.end());
        if (m_damageOwed) {
            std::replace(layer->changed.begin(), layer->changed.end(), static_cast<zqPaintedControl*>(this),
                         static_cast<zqPaintedControl*>(nullptr));
            // Nothing left owed: the list holds only the gone.
            if (--layer->owed == 0)
                layer->changed.clear();
        }
        // Never painted: nothing of it is on the screen.
        if (!m_onScreen.IsEmpty()) {
            oweRepaints(m_holder);
            layer->gone.push_back(m_onScreen);
            ++layer->owed;
        }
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

void zqPaintedControl::refresh(const wxRect& r)
{
    if (m_holder && !r.IsEmpty())
        m_holder->RefreshRect(r, false);
}

void zqPaintedControl::invalidate()
{
    if (m_damageOwed || !m_holder)
        return;
    PaintedLayer* layer = layerOf(m_holder);
    if (!layer)
        return;
    oweRepaints(m_holder);
    m_damageOwed = true;
    layer->changed.push_back(this);
    ++layer->owed;
}

void zqPaintedControl::flushDamage()
{
    m_damageOwed = false;
    refresh(m_onScreen);
    const wxRect now = area();
    if (now != m_onScreen) {
        m_onScreen = now;
        refresh(m_onScreen);
    }
}

void zqPaintedControl::applyPixelRect()
{
    if (area() != m_onScreen)
        invalidate();
}

void zqPaintedControl::refreshState()
{
    const term::ScreenControl* c = screenControl();
    setHandCursor(c && c->hotKey != 0);
}

} // namespace zq::client
