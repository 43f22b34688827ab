#include "zqs/controls/linedrawcontrol.h"

#include "zqs/termmodel/fieldsconfig.h"
#include "zqs/termmodel/linedrawglyphs.h"
#include "zqs/termmodel/textcells.h"
#include "zqs/windows/colours.h"
#include "zqs/windows/painter.h"

#include <algorithm>
#include <unordered_map>
#include <vector>

namespace zq::client {

LineDrawResources& lineDrawResourcesOf(SizerWindow& sizer)
{
    if (!sizer.lineDrawResources())
        sizer.setLineDrawResources(std::make_shared<LineDrawResources>());
    return *sizer.lineDrawResources();
}

// ---- the line drawings of a window -------------------------------------------

namespace {

// The line drawings a window paints, in the order they were made.
struct LineDrawLayer {
    std::vector<zqNativeLineDrawControl*> controls;
    // The window's own cursor while the hand is shown over a line drawing.
    bool handShown = false;
    wxCursor before;
    // The control whose tool tip the window shows, and the window's own.
    const zqNativeLineDrawControl* tipFrom = nullptr;
    wxString tipBefore;
};

void showToolTip(wxWindow& holder, const wxString& text)
{
    if (text.empty())
        holder.UnsetToolTip();
    else
        holder.SetToolTip(text);
}

void showToolTipOf(wxWindow& holder, LineDrawLayer& layer, const zqNativeLineDrawControl* from)
{
    if (from == layer.tipFrom)
        return;
    if (!layer.tipFrom)
        layer.tipBefore = holder.GetToolTipText();
    layer.tipFrom = from;
    showToolTip(holder, from ? codePageText(from->toolTip().data(), int(from->toolTip().size())) : layer.tipBefore);
}

std::unordered_map<const wxWindow*, std::unique_ptr<LineDrawLayer>> g_layers;

LineDrawLayer* layerOf(const wxWindow* holder)
{
    const auto it = g_layers.find(holder);
    return it == g_layers.end() ? nullptr : it->second.get();
}

// The window goes: its line drawings go with it, as its children do.
void dropLayer(const wxWindow* holder)
{
    const auto it = g_layers.find(holder);
    if (it == g_layers.end())
        return;
    const std::unique_ptr<LineDrawLayer> layer = std::move(it->second);
    g_layers.erase(it);
    for (zqNativeLineDrawControl* c : layer->controls) {
        c->holderGone();
        delete c;
    }
}

void routeHolderMouse(wxWindow* holder, wxMouseEvent& event)
{
    if (!routeMouseToLineDrawing(*holder, event))
        event.Skip();
}

LineDrawLayer& attachLayer(wxWindow& holder)
{
    std::unique_ptr<LineDrawLayer>& slot = g_layers[&holder];
    if (slot)
        return *slot;
    slot = std::make_unique<LineDrawLayer>();
    wxWindow* w = &holder;
    holder.Bind(wxEVT_DESTROY, [w](wxWindowDestroyEvent& event) {
        event.Skip();
        // The event of a child window passes up through its parents.
        if (event.GetEventObject() == w)
            dropLayer(w);
    });
    if (auto* clear = dynamic_cast<ClearBaseWindow*>(w))
        clear->setContentPainter(paintLineDrawings);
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

void paintLineDrawings(wxWindow& holder, wxDC& dc)
{
    LineDrawLayer* layer = layerOf(&holder);
    if (!layer)
        return;
    const wxRegion& update = holder.GetUpdateRegion();
    // The earliest made lies on top, as the first of windows each put
    // under their siblings did.
    for (auto it = layer->controls.rbegin(); it != layer->controls.rend(); ++it)
        if (update.Contains((*it)->area()) != wxOutRegion)
            (*it)->paint(dc);
}

bool holdsLineDrawings(const wxWindow& holder)
{
    const LineDrawLayer* layer = layerOf(&holder);
    return layer && !layer->controls.empty();
}

bool routeMouseToLineDrawing(wxWindow& holder, wxMouseEvent& event)
{
    LineDrawLayer* layer = layerOf(&holder);
    if (!layer)
        return false;
    const wxEventType type = event.GetEventType();
    zqNativeLineDrawControl* hit = nullptr;
    if (type != wxEVT_LEAVE_WINDOW)
        for (zqNativeLineDrawControl* c : layer->controls)
            if (c->area().Contains(event.GetPosition())) {
                hit = c;
                break;
            }
    const bool hand = hit && hit->handCursor();
    if (hand != layer->handShown) {
        layer->handShown = hand;
        if (hand) {
            layer->before = holder.GetCursor();
            holder.SetCursor(handCursorShape());
        } else {
            holder.SetCursor(layer->before);
        }
    }
    showToolTipOf(holder, *layer, hit && !hit->toolTip().empty() ? hit : nullptr);
    if (!hit || type == wxEVT_ENTER_WINDOW || type == wxEVT_LEAVE_WINDOW)
        return false;
    hit->mouse(event);
    return true;
}

// ---- the control ------------------------------------------------------------

zqNativeLineDrawControl::zqNativeLineDrawControl(ScreenWindow* parent, SizerWindow* sizer,
                                                 term::ScreenControl& control)
    : zqNativeControl(parent, sizer, control, false), m_holder(parentClientWindow()),
      m_attribute(control.normalAttribute)
{
    if (m_holder)
        attachLayer(*m_holder).controls.push_back(this);
    m_shown = area();
    invalidate(m_shown);
    setHandCursor(control.hotKey != 0);
}

zqNativeLineDrawControl::~zqNativeLineDrawControl()
{
    releaseLineDrawBitmaps();
    if (LineDrawLayer* layer = layerOf(m_holder)) {
        auto& list = layer->controls;
        list.erase(std::remove(list.begin(), list.end(), this), list.end());
        if (layer->tipFrom == this)
            showToolTipOf(*m_holder, *layer, nullptr);
        invalidate(m_shown);
    }
}

void zqNativeLineDrawControl::destroyControl()
{
    // With no window to destroy later, the control goes at once, as a
    // child window does.
    zqNativeControl::destroyControl();
    delete this;
}

wxRect zqNativeLineDrawControl::screenRect() const
{
    if (!m_holder)
        return {};
    const wxRect r = area();
    return {m_holder->ClientToScreen(r.GetPosition()), r.GetSize()};
}

void zqNativeLineDrawControl::invalidate(const wxRect& r)
{
    if (m_holder && !r.IsEmpty())
        m_holder->RefreshRect(r, false);
}

void zqNativeLineDrawControl::applyPixelRect()
{
    const wxRect now = area();
    if (now == m_shown)
        return;
    invalidate(m_shown);
    m_shown = now;
    invalidate(m_shown);
}

void zqNativeLineDrawControl::applyAttributes(const AttributeEntry& entry, const AttributeEntry&)
{
    // Grooves take their colours from the background alone; the character
    // painter (the mode off, shades and blocks) draws in the foreground too.
    const bool drawn = lineDrawMode() != term::LINE_DRAW_OFF && linesOnly();
    if (getBackgroundColour(entry) == getBackgroundColour(m_attribute) &&
        (drawn || m_attribute.attribute == entry.attribute))
        return;
    m_attribute = entry;
    invalidate(m_shown);
}

int zqNativeLineDrawControl::displayText(const char* text, int length)
{
    const std::string shown(text ? text : "", std::size_t(std::max(length, 0)));
    if (shown == m_text)
        return 0;
    releaseLineDrawBitmaps();
    m_text = shown;
    invalidate(m_shown);
    return 0;
}

void zqNativeLineDrawControl::refreshState()
{
    const term::ScreenControl* c = screenControl();
    setHandCursor(c && c->hotKey != 0);
}

void zqNativeLineDrawControl::releaseLineDrawBitmaps()
{
    if (m_bitmapDC)
        m_bitmapDC->SelectObject(wxNullBitmap);
    m_bitmapDC.reset();
    m_bitmap.reset();
}

void zqNativeLineDrawControl::paint(wxDC& dc)
{
    const wxRect r = area();
    m_shown = r;
    if (prepareLineDrawBitmap() || prepareCharacterBitmap())
        dc.Blit(r.x, r.y, r.width, r.height, m_bitmapDC.get(), 0, 0, wxCOPY);
}

bool zqNativeLineDrawControl::prepareLineDrawBitmap()
{
    const wxSize pixels = wxRectangle().GetSize();
    SizerWindow* sizer = owner();
    if (pixels.GetWidth() <= 0 || pixels.GetHeight() <= 0 || !sizer)
        return false;
    const int mode = clientFieldsConfig().lineDrawKind;
    setLineDrawSource(mode, term::lineDrawPictureName(mode));
    LineDrawResources& strip = lineDrawResourcesOf(*sizer);
    const int w = sizer->cellWidth(), h = sizer->cellHeight();
    const int prepared = strip.prepare(w, h);
    if (prepared == 0)
        return false;
    const wxColour background = getBackgroundColour(m_attribute);
    if (prepared == 1 && m_bitmap && !m_characters && m_bitmap->GetSize() == pixels && m_textMode == strip.mode &&
        m_stripBuild == strip.builds && getBackgroundColour(m_bitmapAttribute) == background &&
        (linesOnly() || sameAttribute(m_bitmapAttribute, m_attribute)))
        return true;
    // Composed from the strip recoloured for the background: what the text
    // composed in the console greys gives once recoloured, light grey
    // (where no glyph is) becoming the background.
    wxMemoryDC* glyphs = strip.recoloured(background, m_attribute.attribute);
    if (!glyphs)
        return false;
    releaseLineDrawBitmaps();
    m_characters = false;
    m_textMode = strip.mode;
    m_stripBuild = strip.builds;
    m_bitmapAttribute = m_attribute;
    m_bitmap = std::make_unique<wxBitmap>(pixels.GetWidth(), pixels.GetHeight(), 32);
    m_bitmapDC = std::make_unique<wxMemoryDC>(*m_bitmap);
    m_bitmapDC->SetBackground(wxBrush(background));
    m_bitmapDC->Clear();
    for (std::size_t p = 0; p < m_text.size(); ++p) {
        const auto code = static_cast<std::uint8_t>(m_text[p]);
        if (strip.drawsCharacter(code))
            m_bitmapDC->Blit(int(p) * w, 0, w, h, glyphs, (code - term::LINE_DRAW_FIRST) * w, 0, wxCOPY);
        else // shades and blocks, as the text screen draws them
            strip.characterPainter(w, h).drawGlyph(*m_bitmapDC, int(p) * w, 0, code, m_attribute, false);
    }
    m_bitmapDC->SetBackground(wxNullBrush);
    return true;
}

bool zqNativeLineDrawControl::linesOnly() const
{
    return std::all_of(m_text.begin(), m_text.end(),
                       [](char c) { return term::isBoxLineCharacter(static_cast<std::uint8_t>(c)); });
}

bool zqNativeLineDrawControl::prepareCharacterBitmap()
{
    const wxSize pixels = wxRectangle().GetSize();
    SizerWindow* sizer = owner();
    if (pixels.GetWidth() <= 0 || pixels.GetHeight() <= 0 || !sizer)
        return false;
    if (m_bitmap && m_characters && m_bitmap->GetSize() == pixels && sameAttribute(m_bitmapAttribute, m_attribute))
        return true;
    const term::ScreenControl* c = screenControl();
    const int count = std::max(1, c ? int(c->displayLength) : int(m_text.size()));
    const int width = std::max(1, pixels.GetWidth() / count);
    CharacterPainter& painter = lineDrawResourcesOf(*sizer).characterPainter(width, pixels.GetHeight());
    releaseLineDrawBitmaps();
    m_characters = true;
    m_bitmapAttribute = m_attribute;
    m_bitmap = std::make_unique<wxBitmap>(pixels.GetWidth(), pixels.GetHeight(), 32);
    m_bitmapDC = std::make_unique<wxMemoryDC>(*m_bitmap);
    m_bitmapDC->SetBackground(wxBrush(getBackgroundColour(m_attribute)));
    m_bitmapDC->Clear();
    m_bitmapDC->SetBackground(wxNullBrush);
    for (int i = 0; i < std::min(count, int(m_text.size())); ++i)
        painter.drawGlyph(*m_bitmapDC, i * width, 0, static_cast<std::uint8_t>(m_text[std::size_t(i)]), m_attribute,
                          false);
    return true;
}

} // namespace zq::client
