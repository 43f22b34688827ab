// The stand-in component library: a few small components made with the
// terminal's own toolkit, hosted in the window the terminal hands over.
//
//   Calendar  property Date (YYYY-MM-DD), event DateChanged (a day picked
//             by the user), method AddDays(days): moves the date and
//             writes the new date back into its argument
//   Gauge     properties Value and Range: a bar filled Value/Range of its width
//
// Names of components, properties, events and methods are compared without
// regard to case. Errors: 520 no such property, 528 no such component, 532
// too few arguments, 536 a value that does not convert, 538 no such event or
// method, 540 no such kind of component, 58 a text that does not fit.
#include "zqs/controls/plxlibrary.h"

#include "zqs/termmodel/keycodes.h"

#include <wx/calctrl.h>
#include <wx/dcclient.h>
#include <wx/generic/calctrlg.h>
#include <wx/weakref.h>
#include <wx/window.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

// The components' methods return these codes and the exported functions hand them on unchanged; 0
// is success. What writeText returns takes the same way through Arguments::store.
constexpr int32_t ERR_NO_PROPERTY = 520;
constexpr int32_t ERR_NO_COMPONENT = 528;
constexpr int32_t ERR_TOO_FEW_ARGUMENTS = 532;
constexpr int32_t ERR_CONVERSION = 536;
constexpr int32_t ERR_NO_FUNCTION = 538;
constexpr int32_t ERR_NO_KIND = 540;

// Set together by initPlxDllFunctions. key, tab and grow are tested before use, but Arguments
// calls readText and writeText directly, so they must be set before a method reads its arguments.
struct Callbacks {
    PlxKeyCallback key = nullptr;
    PlxTabCallback tab = nullptr;
    PlxGrowCallback grow = nullptr;
    PlxReadTextCallback readText = nullptr;
    PlxWriteTextCallback writeText = nullptr;
} g_callbacks;

bool sameName(std::string_view a, std::string_view b)
{
    // The sizes are compared first because std::equal reads as many characters of b as a has. The
    // casts are needed since tolower is undefined for negative char values.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// The bytes into a terminal buffer: 0, or 536 when it refuses the size.
int32_t fill(void* buffer, std::string_view bytes)
{
    if (!g_callbacks.grow)
        return ERR_CONVERSION;
    char* p = g_callbacks.grow(buffer, int32_t(bytes.size()));
    // A null from grow is a refusal only when there are bytes to place; an empty value succeeds
    // without a copy.
    if (!p && !bytes.empty())
        return ERR_CONVERSION;
    if (!bytes.empty())
        std::memcpy(p, bytes.data(), bytes.size());
    return 0;
}

// Reads a whole decimal number with blanks around it and a leading plus: " +12 " gives 12, while
// "12a", "" and a number too large for long fail.
bool parseInteger(std::string_view text, long& out)
{
    while (!text.empty() && text.front() == ' ')
        text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ')
        text.remove_suffix(1);
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    // from_chars accepts neither leading blanks nor a plus, hence the trimming above. It stops at
    // the first character that does not belong, so end must be compared with the end of the text.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
    return error == std::errc() && end == text.data() + text.size() && !text.empty();
}

// The method's argument slots, read and written through the terminal.
class Arguments {
public:
    // Null storage makes the count 0, so a method that checks count() before it touches a slot is
    // covered for both cases.
    Arguments(void* storage, int32_t elementLength, int32_t count)
        : m_storage(static_cast<char*>(storage)), m_elementLength(elementLength), m_count(storage ? count : 0)
    {
    }
    int32_t count() const { return m_count; }
    // The index is not checked here; the caller compares it with count() first. The view does not
    // own its bytes, so it should be used up before the same slot is written, as AddDays does.
    std::string_view text(int32_t i) const
    {
        const char* data = nullptr;
        int32_t length = 0;
        g_callbacks.readText(slot(i), &data, &length);
        return data && length > 0 ? std::string_view(data, std::size_t(length)) : std::string_view();
    }
    int32_t store(int32_t i, std::string_view text)
    {
        return g_callbacks.writeText(slot(i), m_elementLength, text.data(), int32_t(text.size()));
    }

private:
    // Slots lie end to end: with elements of 20 bytes slot 2 starts at byte 40. Both factors are
    // widened first so that the product cannot overflow 32 bits.
    char* slot(int32_t i) const { return m_storage + std::size_t(i) * std::size_t(m_elementLength); }

    char* m_storage;
    int32_t m_elementLength;
    int32_t m_count;
};

// Ties an id to a window and answers the terminal's calls by name. The parent window owns the
// toolkit window; this object only refers to it, so either may go first.
class Component {
public:
    explicit Component(int32_t id) : m_id(id) {}
    virtual ~Component() = default;

    int32_t id() const { return m_id; }
    // The component's window; null once its parent took it with it.
    wxWindow* window() const { return m_window.get(); }

    virtual int32_t setProperty(std::string_view name, std::string_view value) = 0;
    virtual int32_t getProperty(std::string_view name, std::string& value) = 0;
    // A kind without events or methods, such as Gauge, leaves this and invoke as they are and so
    // answers 538.
    virtual int32_t bindEvent(std::string_view name, int32_t key) { return ERR_NO_FUNCTION; }
    virtual int32_t invoke(std::string_view name, Arguments& arguments, std::string& result)
    {
        return ERR_NO_FUNCTION;
    }
    virtual std::vector<std::string> names(int32_t type) const = 0;

protected:
    // A derived constructor must call this: find drops a component whose window is null, so one
    // without it would vanish at its first use.
    void own(wxWindow* w) { m_window = w; }

private:
    int32_t m_id;
    // Becomes null by itself when the window is destroyed, which a plain pointer would not.
    wxWeakRef<wxWindow> m_window;
};

// ---- calendar ------------------------------------------------------------------

class Calendar : public Component {
public:
    Calendar(int32_t id, wxWindow* parent, const wxSize& size, const wxColour& background) : Component(id)
    {
        m_calendar = new wxGenericCalendarCtrl(parent, wxID_ANY, wxDateTime::Today(), wxPoint(0, 0), size,
                                               wxCAL_MONDAY_FIRST | wxCAL_SHOW_SURROUNDING_WEEKS | wxCAL_SEQUENTIAL_MONTH_SELECTION);
        m_calendar->SetBackgroundColour(background);
        m_calendar->Bind(wxEVT_CALENDAR_SEL_CHANGED, &Calendar::onPicked, this);
        own(m_calendar);
    }
    ~Calendar() override
    {
        // If the parent destroyed the control first, m_calendar no longer points to a live object
        // and must not be touched. Otherwise the handler is removed so that a control outliving
        // this object cannot call into it.
        if (window())
            m_calendar->Unbind(wxEVT_CALENDAR_SEL_CHANGED, &Calendar::onPicked, this);
    }

    int32_t setProperty(std::string_view name, std::string_view value) override
    {
        if (!sameName(name, "Date"))
            return ERR_NO_PROPERTY;
        wxDateTime date;
        wxString::const_iterator end;
        const wxString text = wxString::FromUTF8(value.data(), value.size());
        // The text must be used up completely, so "2024-05-17x" is refused although a date stands
        // at its start.
        if (!date.ParseFormat(text, "%Y-%m-%d", &end) || end != text.end())
            return ERR_CONVERSION;
        // SetDate sends no selection event, so a date set by the program does not raise
        // DateChanged.
        m_calendar->SetDate(date);
        return 0;
    }
    int32_t getProperty(std::string_view name, std::string& value) override
    {
        if (!sameName(name, "Date"))
            return ERR_NO_PROPERTY;
        value = dateText();
        return 0;
    }
    int32_t bindEvent(std::string_view name, int32_t key) override
    {
        if (!sameName(name, "DateChanged"))
            return ERR_NO_FUNCTION;
        // Only one key is kept, so a later binding replaces the earlier one; 0 switches the event
        // off, as onPicked tests for it.
        m_dateChangedKey = key;
        return 0;
    }
    int32_t invoke(std::string_view name, Arguments& arguments, std::string& result) override
    {
        if (!sameName(name, "AddDays"))
            return ERR_NO_FUNCTION;
        if (arguments.count() < 1)
            return ERR_TOO_FEW_ARGUMENTS;
        long days = 0;
        // The limits also keep the number within int for the cast below.
        if (!parseInteger(arguments.text(0), days) || days < -1000000 || days > 1000000)
            return ERR_CONVERSION;
        // A date span counts calendar days, so a change to or from summer time does not shift the
        // date: 2024-02-28 plus 2 days is 2024-03-01.
        m_calendar->SetDate(m_calendar->GetDate() + wxDateSpan::Days(int(days)));
        result = dateText();
        // The new date serves both as the method's result and as the argument's new value. If the
        // slot cannot take it, that error is returned and invokeComponentMethod leaves the result
        // buffer alone.
        return arguments.store(0, result);
    }
    std::vector<std::string> names(int32_t type) const override
    {
        switch (type) {
        case PLX_PROPERTIES: return {"Date"};
        case PLX_EVENTS: return {"DateChanged"};
        default: return {"AddDays"};
        }
    }

private:
    std::string dateText() const { return m_calendar->GetDate().Format("%Y-%m-%d").ToStdString(); }

    void onPicked(wxCalendarEvent& event)
    {
        // Lets the toolkit's own handling of the event go on after this handler.
        event.Skip();
        if (m_dateChangedKey != 0 && g_callbacks.key)
            g_callbacks.key(id(), m_dateChangedKey);
    }

    wxGenericCalendarCtrl* m_calendar = nullptr;
    int32_t m_dateChangedKey = 0;
};

// ---- gauge ---------------------------------------------------------------------------

class GaugeWindow : public wxWindow {
public:
    // The bar's width depends on the window's width, so a resize must repaint everything and not
    // just the newly exposed strip.
    GaugeWindow(wxWindow* parent, const wxSize& size, const wxColour& background)
        : wxWindow(parent, wxID_ANY, wxPoint(0, 0), size, wxFULL_REPAINT_ON_RESIZE)
    {
        SetBackgroundColour(background);
        Bind(wxEVT_PAINT, &GaugeWindow::onPaint, this);
    }
    // Gauge::setProperty keeps 0 <= value <= range and range at least 1, so the bar never grows
    // past the frame.
    long value = 0;
    long range = 100;

private:
    void onPaint(wxPaintEvent&)
    {
        wxPaintDC dc(this);
        const wxSize size = GetClientSize();
        dc.SetPen(wxPen(wxColour(64, 64, 64)));
        dc.SetBrush(wxBrush(GetBackgroundColour()));
        dc.DrawRectangle(0, 0, size.GetWidth(), size.GetHeight());
        const int inner = std::max(size.GetWidth() - 2, 0);
        // The frame takes one pixel on each side. At a width of 202 the inside is 200, and 25 of
        // 100 fills 50; adding 0.5 rounds to the nearest pixel. Working in double keeps the
        // product from overflowing.
        const int filled = range > 0 ? int(double(inner) * double(value) / double(range) + 0.5) : 0;
        if (filled > 0 && size.GetHeight() > 2) {
            dc.SetPen(*wxTRANSPARENT_PEN);
            dc.SetBrush(wxBrush(wxColour(0, 120, 215)));
            dc.DrawRectangle(1, 1, filled, size.GetHeight() - 2);
        }
    }
};

class Gauge : public Component {
public:
    Gauge(int32_t id, wxWindow* parent, const wxSize& size, const wxColour& background) : Component(id)
    {
        m_gauge = new GaugeWindow(parent, size, background);
        own(m_gauge);
    }

    int32_t setProperty(std::string_view name, std::string_view value) override
    {
        long n = 0;
        const bool isValue = sameName(name, "Value");
        if (!isValue && !sameName(name, "Range"))
            return ERR_NO_PROPERTY;
        // Value may be 0, Range may not, as it is the divisor when the bar is drawn.
        if (!parseInteger(value, n) || n < 0 || n > 1000000000 || (!isValue && n == 0))
            return ERR_CONVERSION;
        (isValue ? m_gauge->value : m_gauge->range) = n;
        // A Value above the Range is cut without an error: with Value 80, setting Range to 50
        // leaves Value 50, and a larger Range later does not bring 80 back. So set Range first
        // when Value is to exceed the current one.
        m_gauge->value = std::min(m_gauge->value, m_gauge->range);
        m_gauge->Refresh();
        return 0;
    }
    int32_t getProperty(std::string_view name, std::string& value) override
    {
        if (sameName(name, "Value"))
            value = std::to_string(m_gauge->value);
        else if (sameName(name, "Range"))
            value = std::to_string(m_gauge->range);
        else
            return ERR_NO_PROPERTY;
        return 0;
    }
    std::vector<std::string> names(int32_t type) const override
    {
        if (type == PLX_PROPERTIES)
            return {"Value", "Range"};
        return {};
    }

private:
    GaugeWindow* m_gauge = nullptr;
};

// ---- the library's state ----------------------------------------------------------------

// Never destroyed: at process exit the toolkit may already be gone.
std::map<int32_t, std::unique_ptr<Component>>& components()
{
    static auto* map = new std::map<int32_t, std::unique_ptr<Component>>;
    return *map;
}

// One list for the whole library: initReflectionNames fills it, getReflectionName reads it by
// index, and a new init replaces it whichever component it is for.
std::vector<std::string> g_reflection;

// The exported functions that take an id look it up here. A result that is not null has a living
// window, which is why they use window() without a test.
Component* find(int32_t id)
{
    const auto it = components().find(id);
    if (it == components().end())
        return nullptr;
    if (!it->second->window()) {
        // Its window went with the terminal's: the component is gone.
        components().erase(it);
        return nullptr;
    }
    return it->second.get();
}

// The component whose window holds w (or is w).
Component* owning(wxWindow* w)
{
    // A key may arrive at a child window inside a component, so the search climbs through the
    // parents. A component whose window is gone holds null and cannot match.
    for (; w; w = w->GetParent())
        for (auto& [id, component] : components())
            if (component->window() == w)
                return component.get();
    return nullptr;
}

// The terminal's code of a key no component here uses, 0 for the others:
// the function keys, Esc and Enter end the input as in any field.
int32_t keyLeftToTerminal(const PlxMessage& m)
{
    using namespace zq::client;
    if (m.keyCode >= WXK_F1 && m.keyCode <= WXK_F12) {
        // The key codes of F1 to F12 are consecutive, so F5 gives 5. Shift is tested first and
        // wins when Control is down as well.
        const int n = m.keyCode - WXK_F1 + 1;
        return (m.modifiers & PLX_SHIFT)     ? shiftFunctionKeyCode(n)
               : (m.modifiers & PLX_CONTROL) ? ctrlFunctionKeyCode(n)
                                             : functionKeyCode(n);
    }
    // Esc and Enter go to the terminal only when pressed alone; with a modifier they stay with the
    // component.
    if (m.modifiers != 0)
        return 0;
    if (m.keyCode == WXK_ESCAPE)
        return KEY_ESC_TYPED;
    if (m.keyCode == WXK_RETURN || m.keyCode == WXK_NUMPAD_ENTER)
        return KEY_ENTER;
    return 0;
}

// Names and values come with a length and need no terminating zero. Null or a length of 0 or less
// becomes an empty view.
std::string_view view(const char* text, int32_t length)
{
    return text && length > 0 ? std::string_view(text, std::size_t(length)) : std::string_view();
}

} // namespace

extern "C" {

__attribute__((visibility("default"))) int32_t initPlxDllFunctions(PlxKeyCallback key, PlxTabCallback tab,
                                                                   PlxGrowCallback grow,
                                                                   PlxReadTextCallback readText,
                                                                   PlxWriteTextCallback writeText)
{
    g_callbacks = {key, tab, grow, readText, writeText};
    return 0;
}

// Unlike the other calls, this one gets no length, so the name must end with a zero.
__attribute__((visibility("default"))) int32_t createComponent(const char* name, void* parent, int32_t x,
                                                               int32_t y, int32_t width, int32_t height,
                                                               uint32_t background, int32_t componentId)
{
    auto* window = static_cast<wxWindow*>(parent);
    if (!window || !name)
        return ERR_NO_KIND;
    // An id in use is replaced. The window has to be destroyed explicitly, since erasing the
    // component would leave it standing in its parent. This comes before the kind is looked up, so
    // an unknown kind also leaves the id free.
    if (Component* old = find(componentId)) {
        old->window()->Destroy();
        components().erase(componentId);
    }
    // The toolkit reads -1 as "default size", so sizes below 1 are raised to 1.
    const wxSize size(std::max(width, 1), std::max(height, 1));
    // The colour comes as 0xRRGGBB: 0x0078D7 gives red 0, green 120, blue 215.
    const wxColour colour((background >> 16) & 0xFF, (background >> 8) & 0xFF, background & 0xFF);
    std::unique_ptr<Component> made;
    if (sameName(name, "Calendar"))
        made = std::make_unique<Calendar>(componentId, window, size, colour);
    else if (sameName(name, "Gauge"))
        made = std::make_unique<Gauge>(componentId, window, size, colour);
    else
        return ERR_NO_KIND;
    made->window()->Move(x, y);
    components()[componentId] = std::move(made);
    return 0;
}

__attribute__((visibility("default"))) int32_t setComponentProperty(int32_t componentId, const char* name,
                                                                    int32_t nameLength, const char* value,
                                                                    int32_t valueLength)
{
    Component* c = find(componentId);
    return c ? c->setProperty(view(name, nameLength), view(value, valueLength)) : ERR_NO_COMPONENT;
}

__attribute__((visibility("default"))) int32_t getComponentProperty(int32_t componentId, const char* name,
                                                                    int32_t nameLength, void* buffer)
{
    Component* c = find(componentId);
    if (!c)
        return ERR_NO_COMPONENT;
    std::string value;
    // On an error the terminal's buffer stays untouched.
    if (const int32_t error = c->getProperty(view(name, nameLength), value))
        return error;
    return fill(buffer, value);
}

__attribute__((visibility("default"))) int32_t setComponentEvent(int32_t componentId, const char* name,
                                                                 int32_t nameLength, int32_t keyCode)
{
    Component* c = find(componentId);
    return c ? c->bindEvent(view(name, nameLength), keyCode) : ERR_NO_COMPONENT;
}

__attribute__((visibility("default"))) int32_t invokeComponentMethod(int32_t componentId, const char* name,
                                                                     int32_t nameLength, void* arguments,
                                                                     int32_t elementLength, int32_t elementCount,
                                                                     void* result)
{
    Component* c = find(componentId);
    if (!c)
        return ERR_NO_COMPONENT;
    // Checked before Arguments is built, because its slot addresses are computed from this length.
    if (elementLength < 4 || elementCount < 0)
        return ERR_CONVERSION;
    Arguments slots(arguments, elementLength, elementCount);
    std::string text;
    const int32_t error = c->invoke(view(name, nameLength), slots, text);
    if (error)
        return error;
    return fill(result, text);
}

__attribute__((visibility("default"))) int32_t componentSizeChanged(int32_t componentId, int32_t width,
                                                                    int32_t height)
{
    Component* c = find(componentId);
    if (!c)
        return ERR_NO_COMPONENT;
    c->window()->SetSize(std::max(width, 1), std::max(height, 1));
    return 0;
}

__attribute__((visibility("default"))) int32_t setComponentFocus(int32_t componentId)
{
    Component* c = find(componentId);
    if (!c)
        return ERR_NO_COMPONENT;
    c->window()->SetFocus();
    return 0;
}

// Tab inside a component leaves it: the terminal moves to the next field
// (Shift+Tab: the one before). The keys the components do not use go to
// the terminal.
__attribute__((visibility("default"))) int32_t processComponentWindowsMessage(PlxMessage* message)
{
    // 1 tells that the key was taken and passed to the terminal, 0 that nothing was done with it
    // here.
    if (!message || message->kind != PLX_KEY_DOWN)
        return 0;
    Component* c = owning(static_cast<wxWindow*>(message->window));
    if (!c)
        return 0;
    if (message->keyCode == WXK_TAB) {
        if (!g_callbacks.tab)
            return 0;
        // The second argument is the direction: 1 forward, 0 back.
        g_callbacks.tab(c->id(), (message->modifiers & PLX_SHIFT) ? 0 : 1);
        return 1;
    }
    const int32_t key = keyLeftToTerminal(*message);
    if (key == 0 || !g_callbacks.key)
        return 0;
    g_callbacks.key(c->id(), key);
    return 1;
}

__attribute__((visibility("default"))) int32_t initReflectionNames(int32_t componentId, int32_t type,
                                                                   int32_t selectionKind, int32_t* count)
{
    Component* c = find(componentId);
    if (!c)
        return ERR_NO_COMPONENT;
    // This check lets the components' names treat whatever is not listed there as methods.
    if (type < PLX_PROPERTIES || type > PLX_METHODS)
        return ERR_NO_FUNCTION;
    // The names are copied, so they can still be read after the component has gone.
    g_reflection = c->names(type);
    if (count)
        *count = int32_t(g_reflection.size());
    return 0;
}

__attribute__((visibility("default"))) int32_t getReflectionName(int32_t index, void* buffer)
{
    // Indexes run from 0 to the count less 1; once the list is cleared, every index is answered
    // 520.
    if (index < 0 || std::size_t(index) >= g_reflection.size())
        return ERR_NO_PROPERTY;
    return fill(buffer, g_reflection[std::size_t(index)]);
}

__attribute__((visibility("default"))) void clearReflectionNames(void) { g_reflection.clear(); }

} // extern "C"
