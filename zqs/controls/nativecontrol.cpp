/*
 * Ties together a field's record, its area in the sizer window and its toolkit window. The
 * record's cells place the area, attributes become colours and a font, and input events go to the
 * hook table or, with no hook set, on to the toolkit. Destroying a control unlinks record and
 * sizer first, then destroys the window at once or leaves it to the end of the open batch;
 * reattach gives a control a new record. Batch depth, window queue and focus flag are shared by
 * all controls. markActiveControls has to run before applyActiveControlColours, which acts on what
 * it marked.
 */
#include "zqs/controls/nativecontrol.h"

#include "zqs/controls/controlhooks.h"
#include "zqs/controls/paintedcontrol.h"
#include "zqs/controls/screenwindow.h"
#include "zqs/shared/hookregistry.h"
#include "zqs/shared/zqassert.h"
#include "zqs/termmodel/colourtable.h"
#include "zqs/termmodel/fieldrecord.h"
#include "zqs/windows/colours.h"
#include "zqs/windows/painter.h"

#include <wx/cursor.h>
#include <wx/tooltip.h>
#include <wx/weakref.h>

#include <memory>
#include <vector>

namespace zq::client {

namespace {

ControlHooks g_hooks;
ZQ_HOOK_TABLE(ControlHooks, g_hooks, ZQ_HOOK(keyDown), ZQ_HOOK(keyUp), ZQ_HOOK(charEvent), ZQ_HOOK(mouse),
              ZQ_HOOK(mouseWheel), ZQ_HOOK(sizedFont), ZQ_HOOK(parseFont), ZQ_HOOK(defaultFont), ZQ_HOOK(picture),
              ZQ_HOOK(clicksOff), ZQ_HOOK(tabSelected), ZQ_HOOK(screenWindowGone),
              ZQ_HOOK(nestedWindowAt));
std::unique_ptr<wxCursor> g_handCursor;
bool g_programFocus = false;
int g_destroyBatchDepth = 0;
// A parent that goes first takes its queued children with it.
std::vector<wxWeakRef<wxWindow>> g_queuedWindows;

// Both ends belong to the range, so 176 and 239 are blanked while 175 and 240 stay.
constexpr std::uint8_t FIRST_GRAPHIC = 176;
constexpr std::uint8_t LAST_GRAPHIC = 239;

} // namespace

void setControlHooks(const ControlHooks& hooks) { g_hooks = hooks; }
const ControlHooks& controlHooks() { return g_hooks; }

// The cast comes before the pointer turns into void, as a base may lie at another address than the
// control. Whoever takes the key source back must cast it to term::NativeView first.
void* keySourceOf(zqNativeControl* control) { return static_cast<term::NativeView*>(control); }

// With a parent screen its own sizer window is used and the sizer argument is ignored.
zqNativeControl::zqNativeControl(ScreenWindow* parent, SizerWindow* sizer, term::ScreenControl& control, bool pad)
    : zqSizedArea(parent ? parent->owner() : sizer, control.column, control.row, control.width, control.height,
                  pad ? 1 : 0),
      m_control(&control), m_parent(parent)
{
}

zqNativeControl::~zqNativeControl()
{
    // Also when the wx window goes with its parent: the record must not keep
    // a link to it, nor the sizer an area.
    if (m_control && m_control->nativeControl == this)
        m_control->nativeControl = nullptr;
    removeFromSizer();
}

void zqNativeControl::resize()
{
    // Has to come first, since applyPixelRect places the window by the recomputed rectangle.
    recomputeRect();
    applyFont();
    applyPixelRect();
}

wxRect zqNativeControl::windowRect()
{
    wxWindow* w = outerWindow();
    return w ? wxRect(w->GetPosition(), w->GetSize()) : wxRect();
}

void zqNativeControl::cellRect(float& row, float& column, float& width, float& height) const
{
    row = m_control ? m_control->row : 0;
    column = m_control ? m_control->column : 0;
    width = m_control ? m_control->width : 0;
    height = m_control ? m_control->height : 0;
}

// Adds the parent's absolute position to the control's own: row 2 in a parent at absolute row 5
// gives 7. Width and height stay the control's.
void zqNativeControl::absoluteCellRect(float& row, float& column, float& width, float& height) const
{
    cellRect(row, column, width, height);
    if (m_parent) {
        float pr = 0, pc = 0, pw = 0, ph = 0;
        m_parent->absoluteCellRect(pr, pc, pw, ph);
        row += pr;
        column += pc;
    }
}

wxSize zqNativeControl::cellSize() const
{
    SizerWindow* sizer = owner();
    return sizer ? wxSize(sizer->cellWidth(), sizer->cellHeight()) : wxSize(0, 0);
}

void zqNativeControl::applyFont()
{
    const int type = controlType();
    // Face 0 means no font of its own. The parent's entry for this control type is then stored in
    // m_font, so later calls no longer look it up.
    if (m_font.faceId() == 0 && m_parent) {
        const ReferencedFontID& fallback = m_parent->fontGroup().entry(type);
        m_font.setFaceId(fallback.faceId());
        m_font.setFlags(fallback.flags());
    }
    const wxSize cell = cellSize();
    // Without a hook or a usable cell size the window keeps the font it has, as it does when the
    // hook returns null.
    if (!g_hooks.sizedFont || cell.GetWidth() <= 0 || cell.GetHeight() <= 0)
        return;
    if (const wxFont* font = g_hooks.sizedFont(type, m_font, cell.GetWidth(), cell.GetHeight()))
        setFont(*font);
}

void zqNativeControl::settleColours()
{
    // The debt is set by reattach and cancelled by setColours, so only a reused window that got no
    // colours since is put back to the toolkit's defaults.
    if (!m_defaultColoursOwed)
        return;
    m_defaultColoursOwed = false;
    wxWindow* w = window();
    if (!w)
        return;
    if (w->UseBgCol())
        w->SetBackgroundColour(wxNullColour);
    if (w->UseForegroundColour())
        w->SetForegroundColour(wxNullColour);
    w->Refresh();
}

void zqNativeControl::setColours(const wxColour& background, const wxColour& foreground)
{
    m_defaultColoursOwed = false;
    m_background = background;
    m_foreground = foreground;
    // While the control shows as inactive the colours are only kept; showActiveState uses them
    // once it is active again.
    if (activeShown)
        applyColours(background, foreground);
}

void zqNativeControl::applyColours(const wxColour& background, const wxColour& foreground)
{
    applyWindowColours(window(), background, foreground);
}

void zqNativeControl::setFont(const wxFont& font)
{
    if (wxWindow* w = window())
        w->SetFont(font);
}

void zqNativeControl::applyPixelRect()
{
    const PixelRect& r = rect();
    if (wxWindow* w = outerWindow())
        w->SetSize(r.x, r.y, r.width, r.height, wxSIZE_AUTO);
}

void zqNativeControl::destroyControl()
{
    // A second call does nothing until reattach clears the flag.
    if (m_destroyed)
        return;
    m_destroyed = true;
    removeFromSizer();
    // Only a link to this control is cleared; a record that already points to another control
    // keeps it.
    if (m_control && m_control->nativeControl == this)
        m_control->nativeControl = nullptr;
    // From here on cellRect gives zeros and controlType 0, and the destructor no longer touches
    // the record.
    m_control = nullptr;
    wxWindow* w = outerWindow();
    if (!w)
        return;
    if (g_destroyBatchDepth > 0 && destroyedInBatches()) {
        // A queued window lives on until the batch ends, so the focus is moved to its parent now,
        // marked as set by the program.
        if (w->HasFocus() && w->GetParent())
            setFocusSilently(w->GetParent());
        // A window taken over for keeping is not queued, so the batch end doesn't destroy it.
        if (!keepNativeWindow(this))
            g_queuedWindows.emplace_back(w);
    } else {
        w->Destroy();
    }
}

void zqNativeControl::reattach(ScreenWindow* parent, SizerWindow* sizer, term::ScreenControl& control)
{
    m_control = &control;
    m_parent = parent;
    m_destroyed = false;
    attachTo(parent ? parent->owner() : sizer, control.column, control.row, control.width, control.height);
    // The state goes back to that of a fresh control before anything is applied, so nothing of the
    // former field shows through.
    activeShown = activeWanted = highlighted = true;
    m_transparent = false;
    m_foreground = m_background = wxColour();
    // With the face back at 0, applyFont below takes the font entry of the new parent.
    m_font = ReferencedFontID();
    setHandCursor(false);
    wxWindow* w = window();
    if (!w)
        return;
    // Colours stay until the batch ends: the field's own are usually the
    // same, and setting a toolkit colour costs a restyle.
    m_defaultColoursOwed = true;
    if (w->GetToolTip())
        w->UnsetToolTip();
    applyFont();
    applyPixelRect();
    // Shown last, when font and rectangle already fit the new field.
    if (!w->IsShown())
        w->Show();
}

NativeDestroyBatch::NativeDestroyBatch() { ++g_destroyBatchDepth; }

bool destroyBatchOpen() { return g_destroyBatchDepth > 0; }

NativeDestroyBatch::~NativeDestroyBatch()
{
    // Batches may nest; only the outermost one destroys the queued windows.
    if (--g_destroyBatchDepth > 0)
        return;
    std::vector<wxWeakRef<wxWindow>> queued;
    // The shared queue is emptied before the loop, so whatever a Destroy sets off can't change the
    // vector being walked.
    queued.swap(g_queuedWindows);
    for (wxWeakRef<wxWindow>& w : queued)
        if (w)
            w->Destroy();
    settleKeptWindows();
}

int zqNativeControl::controlType() const { return m_control ? m_control->controlType : 0; }

void zqNativeControl::applyAttributes(const AttributeEntry& entry, const AttributeEntry&)
{
    m_transparent = (entry.attribute & term::ATTRIBUTE_TRANSPARENT) != 0;
    setColours(getBackgroundColour(entry), getForegroundColour(entry));
    // The entry's font is merged with the parent's for this control type, and the font is looked
    // up again only when face or flags differ from the ones held.
    FontFlags wanted(std::int16_t(entry.fontFace), entry.fontFlags);
    if (m_parent)
        wanted = mergeFontFlags(wanted, m_parent->fontGroup().entry(controlType()));
    if (wanted.faceId() != m_font.faceId() || wanted.flags() != m_font.flags()) {
        m_font.setFaceId(wanted.faceId());
        m_font.setFlags(wanted.flags());
        applyFont();
    }
}

// The inactive colours are never stored in m_background or m_foreground, so the field's own are
// still there on the way back.
void zqNativeControl::showActiveState(bool active)
{
    if (active)
        applyWindowColours(window(), m_background, m_foreground);
    else
        applyWindowColours(window(), colourFromTable(COLOUR_INACTIVE_BACKGROUND),
                           colourFromTable(COLOUR_INACTIVE_FOREGROUND));
}

void zqNativeControl::setToolTip(const std::string& escapedText)
{
    // The window takes ownership of the new tooltip.
    if (wxWindow* w = window())
        w->SetToolTip(new wxToolTip(codePageText(escapedText.data(), int(escapedText.size()))));
}

void zqNativeControl::applyFieldAttributes(const AttributeEntry& entry)
{
    // The record is updated before the display, so code reached from applyAttributes already reads
    // the new attribute there.
    if (m_control)
        m_control->setAttribute(entry);
    // Stays at its default when the control has no parent or the parent no record.
    AttributeEntry parentAttribute;
    if (m_parent && m_parent->screenControl())
        parentAttribute = m_parent->screenControl()->normalAttribute;
    applyAttributes(entry, parentAttribute);
}

void zqNativeControl::setHandCursor(bool on)
{
    if (on == m_handCursor)
        return;
    // Noted even without a window, so a repeated call with the same value returns early.
    m_handCursor = on;
    wxWindow* w = window();
    if (!w)
        return;
    if (on) {
        w->SetCursor(handCursorShape());
    } else {
        // The null cursor gives the window back its default one.
        w->SetCursor(wxNullCursor);
    }
}

wxWindow* zqNativeControl::parentClientWindow() const
{
    if (!m_parent)
        return owner() ? owner()->canvas() : nullptr;
    return m_parent->clientWindow();
}

// With mouseToKeys each listed mouse event goes to onMouse; without it they go to onWheelOnly,
// which hands on just the wheel and skips the rest to the toolkit.
void zqNativeControl::bindInput(wxWindow* w, bool mouseToKeys)
{
    w->Bind(wxEVT_KEY_DOWN, &zqNativeControl::onKeyDown, this);
    w->Bind(wxEVT_KEY_UP, &zqNativeControl::onKeyUp, this);
    w->Bind(wxEVT_CHAR, &zqNativeControl::onChar, this);
    const wxEventTypeTag<wxMouseEvent> mouseEvents[] = {
        wxEVT_LEFT_DOWN,   wxEVT_LEFT_UP,    wxEVT_LEFT_DCLICK,  wxEVT_MIDDLE_DOWN, wxEVT_MIDDLE_UP,
        wxEVT_MIDDLE_DCLICK, wxEVT_RIGHT_DOWN, wxEVT_RIGHT_UP,   wxEVT_RIGHT_DCLICK, wxEVT_MOTION,
        wxEVT_ENTER_WINDOW, wxEVT_LEAVE_WINDOW, wxEVT_MOUSEWHEEL,
    };
    for (const auto& type : mouseEvents)
        w->Bind(type, mouseToKeys ? &zqNativeControl::onMouse : &zqNativeControl::onWheelOnly, this);
}

void zqNativeControl::onKeyDown(wxKeyEvent& event)
{
    // Skip is called only when no hook is set; with one, it depends on the hook whether the
    // toolkit handles the key as well.
    if (g_hooks.keyDown)
        g_hooks.keyDown(event, keySourceOf(this));
    else
        event.Skip();
}

void zqNativeControl::onKeyUp(wxKeyEvent& event)
{
    if (g_hooks.keyUp)
        g_hooks.keyUp(event, keySourceOf(this));
    else
        event.Skip();
}

void zqNativeControl::onChar(wxKeyEvent& event)
{
    if (g_hooks.charEvent)
        g_hooks.charEvent(event, keySourceOf(this));
    else
        event.Skip();
}

void zqNativeControl::onMouse(wxMouseEvent& event)
{
    // A label or line drawing painted on this control's window takes what
    // lands on it.
    if (routeToPaintedControls(event))
        return;
    // Reached only when no painted control took the event.
    if (g_hooks.mouse)
        g_hooks.mouse(event, this);
    else
        event.Skip();
}

bool zqNativeControl::routeToPaintedControls(wxMouseEvent& event)
{
    wxWindow* w = window();
    return w && routeMouseToPaintedControl(*w, event);
}

void zqNativeControl::onWheelOnly(wxMouseEvent& event)
{
    if (g_hooks.mouseWheel && event.GetEventType() == wxEVT_MOUSEWHEEL)
        g_hooks.mouseWheel(event);
    else
        event.Skip();
}

zqNativeControl* asNativeControl(zqSizedArea* area) { return dynamic_cast<zqNativeControl*>(area); }

// An invalid colour leaves that side of the window as it is, and the window is repainted only if a
// colour really changed.
void applyWindowColours(wxWindow* window, const wxColour& background, const wxColour& foreground)
{
    if (!window)
        return;
    bool changed = false;
    if (background.IsOk() && window->GetBackgroundColour() != background) {
        window->SetBackgroundColour(background);
        changed = true;
    }
    if (foreground.IsOk() && window->GetForegroundColour() != foreground) {
        window->SetForegroundColour(foreground);
        changed = true;
    }
    if (changed)
        window->Refresh();
}

void applyThemeSetting(wxWindow*, const AttributeEntry*) {}
void applyTextThemeSetting(wxWindow*) {}

void setFocusSilently(wxWindow* window)
{
    if (!window)
        return;
    // Handlers that run inside SetFocus find the flag true; a focus event delivered after the call
    // finds it false again.
    g_programFocus = true;
    window->SetFocus();
    g_programFocus = false;
}

bool focusSetByProgram() { return g_programFocus; }

EntrySelection entrySelection(const wxTextEntry& entry)
{
    EntrySelection kept;
    entry.GetSelection(&kept.from, &kept.to);
    // Kept apart from the selection, since without selected text only the insertion point is put
    // back.
    kept.insertion = entry.GetInsertionPoint();
    return kept;
}

void restoreEntrySelection(wxTextEntry& entry, const EntrySelection& kept)
{
    if (kept.from != kept.to)
        entry.SetSelection(kept.from, kept.to);
    else
        entry.SetInsertionPoint(kept.insertion);
}

const wxCursor& handCursorShape()
{
    if (!g_handCursor)
        g_handCursor = std::make_unique<wxCursor>(wxCURSOR_HAND);
    return *g_handCursor;
}

// A reference from handCursorShape is invalid after this; the next call there makes a new cursor.
void releaseCustomCursor() { g_handCursor.reset(); }

wxString codePageText(const char* text, int length)
{
    wxString out;
    for (int i = 0; i < length; ++i)
        out += wxUniChar(cp437ToUnicode(static_cast<std::uint8_t>(text[i])));
    return out;
}

wxString stripGraphicCharacters(const char* text, int length)
{
    // A negative length counts as 0. Blanking keeps the length: byte 196 becomes a blank, 65 stays
    // a letter.
    std::string plain(text, std::size_t(std::max(length, 0)));
    for (char& c : plain) {
        const auto b = static_cast<std::uint8_t>(c);
        if (b >= FIRST_GRAPHIC && b <= LAST_GRAPHIC)
            c = ' ';
    }
    return codePageText(plain.data(), int(plain.size()));
}

namespace {

template <class F>
void forEachNativeControl(const std::vector<SizerWindow*>& sizers, F f)
{
    for (SizerWindow* sizer : sizers) {
        if (!sizer)
            continue;
        // Walks a copy of the list, so a callback that adds or removes areas doesn't upset the
        // loop.
        for (zqSizedArea* area : std::vector<zqSizedArea*>(sizer->areas()))
            if (zqNativeControl* control = asNativeControl(area))
                f(*control);
    }
}

} // namespace

void markActiveControls(const std::vector<SizerWindow*>& sizers)
{
    forEachNativeControl(sizers, [](zqNativeControl& c) {
        c.highlighted = false;
        c.setHighlight(false);
        const term::ScreenControl* s = c.screenControl();
        // A field counts as active when it is unprotected and has a hot key: a protected one with
        // hot key 13 does not, unless its control is always active. A control without a record
        // depends on isAlwaysActive alone.
        c.activeWanted = (s && !s->protectedField && s->hotKey != 0) || c.isAlwaysActive();
    });
}

void applyActiveControlColours(const std::vector<SizerWindow*>& sizers)
{
    forEachNativeControl(sizers, [](zqNativeControl& c) {
        // Only controls whose state differs from the one shown are recoloured, so one that was
        // active and stays active costs nothing.
        if (c.activeWanted != c.activeShown) {
            c.showActiveState(c.activeWanted);
            c.activeShown = c.activeWanted;
        }
    });
}

} // namespace zq::client
