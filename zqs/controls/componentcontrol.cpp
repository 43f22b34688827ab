/*
 * Hosts components made by a separately loaded library inside terminal fields and carries data and
 * keys between the two. A display loads the library when none is bound, creates the component
 * under its own number, then sets properties and binds events; collecting and the request
 * functions at the end talk to it by that number. The library answers through callbacks that queue
 * keys and grow result buffers. An application-wide event filter finds the component an event
 * belongs to in the shared list of live ones and sends the event to the terminal's queue, to the
 * library, or nowhere.
 */
#include "zqs/controls/componentcontrol.h"

#include "zqs/controls/screenwindow.h"
#include "zqs/platform/process.h"
#include "zqs/shared/errnums.h"
#include "zqs/termmodel/fieldrecord.h"
#include "zqs/termmodel/fieldspec.h"
#include "zqs/termmodel/hostbinding.h"
#include "zqs/termmodel/keycodes.h"
#include "zqs/termmodel/keyqueue.h"
#include "zqs/windows/colours.h"
#include "zqs/windows/initwx.h"
#include "zqs/windows/windowhooks.h"

#include <wx/eventfilter.h>
#include <wx/msgdlg.h>
#include <wx/weakref.h>

#include <dlfcn.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <vector>

namespace zq::client {

namespace {

// The largest count of names fillReflectionNames accepts; a greater one is refused before the
// program's array is resized to it.
constexpr std::int32_t MAX_REFLECTION_NAMES = 99999999;

// Every live component, in the order they were made.
std::vector<zqNativeComponent*> g_components;
// Each component made gets the next number; never reused.
std::int32_t g_componentCounter = 0;
std::string g_platformWord = "Linux";

// The bound library (or a test's entry points).
PlxLibrary g_bound;
// Null until usePlxLibrary is called, so code that needs a component tests library() as well as
// the component's number.
const PlxLibrary* g_library = nullptr;

const PlxLibrary* library() { return g_library; }

// While a component takes a key typed ahead (its field reached it in the
// queue), the keys it hands back: they are read next, before the keys
// typed after it.
bool g_takingTypedKey = false;
// Filled by queueComponentKey while g_takingTypedKey is set, and emptied into the front of the key
// queue at the end of takeTypedKey.
std::vector<std::int32_t> g_handedBack;

// ---- callbacks ---------------------------------------------------------------------

void queueComponentKey(std::int32_t componentId, std::int32_t key)
{
    logWindowEvent(8, "PLX scancode %x added to keyboard buffer", unsigned(key));
    // From now on keys typed in this component go behind the one it handed over, until it gets the
    // focus again or a mouse button is pressed in it. Without the mark, a key typed right after
    // would reach the component before the terminal had acted on the first.
    for (zqNativeComponent* c : g_components)
        if (c->componentId() == componentId)
            c->keysFollowHandedKey(true);
    // Appending to the queue here would put the key behind those typed later, so it is held until
    // takeTypedKey can place it in front.
    if (g_takingTypedKey)
        g_handedBack.push_back(key);
    else
        enqueueKey(key, nullptr);
}

void keyCallback(std::int32_t componentId, std::int32_t keyCode) { queueComponentKey(componentId, keyCode); }

// The component passes on a Tab as a direction: nonzero queues KEY_TAB, 0 queues KEY_SHIFT_TAB.
void tabCallback(std::int32_t componentId, std::int32_t forward)
{
    queueComponentKey(componentId, forward ? KEY_TAB : KEY_SHIFT_TAB);
}

// The library gets results out through this: the buffer is the ComponentBuffer handed to it as a
// plain pointer with getProperty, getName or invoke, so it must be exactly that type. A null
// buffer gives null back.
char* growCallback(void* buffer, std::int32_t n)
{
    return buffer ? static_cast<term::ComponentBuffer*>(buffer)->grow(n) : nullptr;
}

// ---- binding -------------------------------------------------------------------------

std::string libraryFile() { return "plxnet-" + g_platformWord + ".so"; }

// Looks up one entry point and stores it as the type of the member it fills, so that member's
// declaration must match the library's function; nothing here can check it.
template <typename F>
bool resolve(void* module, const char* name, F& function, std::string& failure)
{
    function = reinterpret_cast<F>(::dlsym(module, name));
    // The first missing name is kept: with two entry points absent, the failure text names the one
    // looked up first.
    if (!function && failure.empty())
        failure = std::string("the library has no ") + name;
    return function != nullptr;
}

// One attempt to bind the library beside the terminal library; the
// loader's own words in failure when it fails.
bool bindLibrary(std::string& failure)
{
    failure.clear();
    // The directory is found from the address of this function, so it is that of the module
    // holding this code and does not depend on the working directory. With the default platform
    // word the file is plxnet-Linux.so.
    const std::string path = platform::moduleDirectory(reinterpret_cast<const void*>(&bindLibrary)) + "/" +
                             libraryFile();
    // RTLD_NOW makes unresolved functions fail here, where the user can still be asked, and not at
    // some later call. RTLD_LOCAL keeps the library's symbols out of the lookups of libraries
    // loaded later.
    void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        const char* reason = ::dlerror();
        failure = reason ? reason : path + ": cannot be loaded";
        return false;
    }
    PlxLibrary l;
    // In the lines that follow resolve stands left of the &&, so a missing entry point does not
    // stop the lookup of the others.
    bool ok = resolve(module, "initPlxDllFunctions", l.init, failure);
    ok = resolve(module, "createComponent", l.create, failure) && ok;
    ok = resolve(module, "setComponentProperty", l.setProperty, failure) && ok;
    ok = resolve(module, "getComponentProperty", l.getProperty, failure) && ok;
    ok = resolve(module, "setComponentEvent", l.setEvent, failure) && ok;
    ok = resolve(module, "invokeComponentMethod", l.invoke, failure) && ok;
    ok = resolve(module, "componentSizeChanged", l.sizeChanged, failure) && ok;
    ok = resolve(module, "setComponentFocus", l.setFocus, failure) && ok;
    ok = resolve(module, "processComponentWindowsMessage", l.processMessage, failure) && ok;
    ok = resolve(module, "initReflectionNames", l.initNames, failure) && ok;
    ok = resolve(module, "getReflectionName", l.getName, failure) && ok;
    ok = resolve(module, "clearReflectionNames", l.clearNames, failure) && ok;
    if (!ok) {
        ::dlclose(module);
        return false;
    }
    // The table goes to a static object because usePlxLibrary keeps the pointer and does not copy.
    // The module stays open from here on, since the table points into it.
    g_bound = l;
    usePlxLibrary(&g_bound);
    return true;
}

enum class LoadAnswer { ABORT, RETRY, IGNORE };

// Shows the three answers in a Yes/No/Cancel box with other labels: Yes stands for Abort, No for
// Retry, and Cancel, like any other way out of the box, for Ignore. wxNO_DEFAULT therefore makes
// Retry the default button.
LoadAnswer askAfterLoadFailure(const std::string& failure)
{
    const std::string file = libraryFile();
    const wxString text = wxString::Format("Failed loading %s.  This may mean %s is not in the executable "
                                           "directory.  %s",
                                           file, file, wxString::FromUTF8(failure));
    wxMessageDialog box(nullptr, text, "Dll load failure", wxYES_NO | wxCANCEL | wxNO_DEFAULT | wxICON_ERROR);
    box.SetYesNoCancelLabels("&Abort", "&Retry", "&Ignore");
    switch (box.ShowModal()) {
    case wxID_YES: return LoadAnswer::ABORT;
    case wxID_NO: return LoadAnswer::RETRY;
    default: return LoadAnswer::IGNORE;
    }
}

// Binds the library, asking the user again and again while it cannot be
// bound. 0; 540 when the user gives up (Ignore) or nobody can be asked.
int loadPlxLibrary()
{
    std::string failure;
    for (;;) {
        // One attempt a round: the loader shows no boxes of its own that a
        // second attempt could bring up.
        if (bindLibrary(failure))
            return 0;
        logWindowEvent(2, "Failed loading %s: %s", libraryFile().c_str(), failure.c_str());
        if (host().unattended || !wxTheApp)
            return ERR_PLX_LOAD;
        switch (askAfterLoadFailure(failure)) {
        case LoadAnswer::ABORT:
            // The interpreter decides what closing means; until it ends us
            // the library is still wanted.
            requestClientClose(99);
            // Leaves the switch, not the loop: after the close request returns, the library is
            // tried again just as after Retry.
            break;
        case LoadAnswer::RETRY:
            break;
        case LoadAnswer::IGNORE:
            return ERR_PLX_LOAD;
        }
    }
}

// ---- events inside component windows ------------------------------------------------------

zqNativeComponent* componentHolding(wxObject* object)
{
    // Walks from the event's window up through its parents, because the library puts windows of
    // its own inside the component's and events arrive at those. An object that is not a window
    // gives null at once.
    for (auto* w = dynamic_cast<wxWindow*>(object); w; w = w->GetParent())
        for (zqNativeComponent* c : g_components)
            if (c->window() == w)
                return c;
    return nullptr;
}

// Translates a toolkit event type into the library's message kind, with 0 for events that are of
// no interest to it. The toolkit assigns event types at run time, so they cannot be case labels.
// The three mouse buttons share a kind; describe tells them apart by the button number.
std::int32_t messageKind(wxEventType type)
{
    if (type == wxEVT_KEY_DOWN)
        return PLX_KEY_DOWN;
    if (type == wxEVT_KEY_UP)
        return PLX_KEY_UP;
    if (type == wxEVT_CHAR)
        return PLX_CHAR;
    if (type == wxEVT_LEFT_DOWN || type == wxEVT_MIDDLE_DOWN || type == wxEVT_RIGHT_DOWN)
        return PLX_MOUSE_DOWN;
    if (type == wxEVT_LEFT_UP || type == wxEVT_MIDDLE_UP || type == wxEVT_RIGHT_UP)
        return PLX_MOUSE_UP;
    if (type == wxEVT_LEFT_DCLICK || type == wxEVT_MIDDLE_DCLICK || type == wxEVT_RIGHT_DCLICK)
        return PLX_MOUSE_DOUBLE;
    if (type == wxEVT_MOTION)
        return PLX_MOUSE_MOVE;
    if (type == wxEVT_MOUSEWHEEL)
        return PLX_MOUSE_WHEEL;
    if (type == wxEVT_ENTER_WINDOW)
        return PLX_MOUSE_ENTER;
    if (type == wxEVT_LEAVE_WINDOW)
        return PLX_MOUSE_LEAVE;
    return 0;
}

std::int32_t plxModifiers(bool shift, bool control, bool alt)
{
    return (shift ? PLX_SHIFT : 0) | (control ? PLX_CONTROL : 0) | (alt ? PLX_ALT : 0);
}

// Builds the message the library sees. Fields that do not apply stay 0 through the initialisation:
// a key message has no button or position, a mouse message no key code, and a plain mouse move has
// button 0.
PlxMessage describe(wxEvent& event, std::int32_t kind)
{
    PlxMessage m{};
    m.window = static_cast<void*>(dynamic_cast<wxWindow*>(event.GetEventObject()));
    m.kind = kind;
    if (auto* key = dynamic_cast<wxKeyEvent*>(&event)) {
        m.keyCode = key->GetKeyCode();
        m.modifiers = plxModifiers(key->ShiftDown(), key->ControlDown(), key->AltDown());
    } else if (auto* mouse = dynamic_cast<wxMouseEvent*>(&event)) {
        m.button = mouse->GetButton() == wxMOUSE_BTN_LEFT     ? 1
                   : mouse->GetButton() == wxMOUSE_BTN_MIDDLE ? 2
                   : mouse->GetButton() == wxMOUSE_BTN_RIGHT  ? 3
                                                               : 0;
        m.x = mouse->GetX();
        m.y = mouse->GetY();
        m.modifiers = plxModifiers(mouse->ShiftDown(), mouse->ControlDown(), mouse->AltDown());
    }
    return m;
}

bool isKeyKind(std::int32_t kind) { return kind == PLX_KEY_DOWN || kind == PLX_KEY_UP || kind == PLX_CHAR; }

// A key typed in the component while the terminal has not caught up: keys
// typed before it wait in the queue (the field that takes them may lead
// away from the component, or into it), or the component handed a key to
// the terminal that the keys typed after it must follow.
bool keyGoesToQueue(zqNativeComponent& c) { return c.keysFollowHandedKey() || keysWaiting(); }

// Key and mouse events inside a component's window. A key typed while keys
// typed before it wait in the terminal's queue, or after the component
// handed one to the terminal, goes into the queue behind them, as from any
// field: the field that reads it takes it (the component as if typed there
// when it is the component's). Otherwise events are dropped while the
// field takes no input (unless INDEPENDENT), else offered to the library,
// which may keep them. Everything else (painting above all) goes its way.
class ComponentEventFilter : public wxEventFilter {
public:
    int FilterEvent(wxEvent& event) override
    {
        // The filter sees the events of the whole application, so the cheap test of the type comes
        // first and painting, timers and the like leave at once.
        const std::int32_t kind = messageKind(event.GetEventType());
        if (kind == 0)
            return Event_Skip;
        // While a typed key is being replayed, offerTypedKey has already shown the event to the
        // library. Filtering it again would offer it twice, or send it back into the queue it came
        // from.
        zqNativeComponent* c = componentHolding(event.GetEventObject());
        if (!c || c->takingTypedKey())
            return Event_Skip;
        if (isKeyKind(kind) && keyGoesToQueue(*c)) {
            auto& key = static_cast<wxKeyEvent&>(event);
            // The skip mark is cleared first so that afterwards it tells whether the terminal's
            // handler left the key. A key down left that way must go on, or the toolkit would not
            // make the character event from it.
            key.Skip(false);
            c->keyToTerminal(key);
            // A key the keyboard layer leaves for its character event.
            return key.GetSkipped() ? Event_Skip : Event_Processed;
        }
        // Event_Processed ends the event here, so neither the library nor the component's windows
        // see it. Keys that belong in the queue were dealt with above and are not lost by this.
        if (!c->highlighted && !c->independent())
            return Event_Processed;
        // A press in the component is a new start by the user: keys typed after it are the
        // component's again, unless others still wait in the queue.
        if (kind == PLX_MOUSE_DOWN)
            c->keysFollowHandedKey(false);
        PlxMessage message = describe(event, kind);
        if (library() && library()->processMessage && library()->processMessage(&message))
            return Event_Processed;
        return Event_Skip;
    }
};

// Exists just as long as g_components has entries; listComponent and unlistComponent keep the two
// in step.
std::unique_ptr<ComponentEventFilter> g_filter;

void listComponent(zqNativeComponent* c)
{
    if (!g_filter) {
        g_filter = std::make_unique<ComponentEventFilter>();
        wxEvtHandler::AddFilter(g_filter.get());
    }
    g_components.push_back(c);
}

// May be called twice for one component, by destroyControl and again by the destructor; the second
// call finds nothing to remove. The filter is taken off the toolkit before it is deleted, as the
// toolkit keeps a bare pointer to it.
void unlistComponent(zqNativeComponent* c)
{
    g_components.erase(std::remove(g_components.begin(), g_components.end(), c), g_components.end());
    if (g_components.empty() && g_filter) {
        wxEvtHandler::RemoveFilter(g_filter.get());
        g_filter.reset();
    }
}

// The component of the field at the reference, or 528. A place in window 0
// (no "#", or "#0") also finds the fields of a GUI console session, which
// stand in the console's window.
int findComponentField(std::string_view reference, zqNativeComponent*& out)
{
    out = nullptr;
    std::int32_t window = -1;
    float row = 0, column = 0;
    if (const int error = term::parseFieldPositionText(reference, window, row, column))
        return error;
    const term::ControlList* list = term::currentControlList();
    if (!list)
        return ERR_PLX_NOT_FOUND;
    // A reference without a window leaves -1 here, which counts as window 0.
    const int number = window < 0 ? 0 : window;
    for (term::LinkedScreenControl* c = list->head(); c; c = c->sessionNext()) {
        // The place is treated as a single cell, and the first component field in list order that
        // covers it is the answer. For a field at row 5, column 10, 20 wide and 3 high, a
        // reference to row 6, column 15 finds it.
        const bool inWindow = c->screenNum == number || (number == 0 && c->screenNum == term::WINDOW_GUI_CONSOLE);
        if (!inWindow || c->controlType != term::CONTROL_COMPONENT || !c->nativeControl ||
            !term::cellsOverlap(c->row, c->column, c->width, c->height, row, column, 1, 1))
            continue;
        out = dynamic_cast<zqNativeComponent*>(c->nativeControl);
        return out ? 0 : ERR_PLX_NOT_FOUND;
    }
    return ERR_PLX_NOT_FOUND;
}

} // namespace

// ---- the control --------------------------------------------------------------------------

zqNativeComponent::zqNativeComponent(ScreenWindow* parent, SizerWindow* sizer, term::ScreenControl& control)
    : zqNativeMultiDataControl(parent, sizer, control, false),
      BaseWindow(parentClientWindow(), wxID_ANY, "ZQ PLX Component", wxPoint(rect().x, rect().y),
                 wxSize(rect().width, rect().height), wxCLIP_CHILDREN)
{
    bindInput(this, true);
    Bind(wxEVT_SET_FOCUS, &zqNativeComponent::onFocus, this);
    listComponent(this);
}

zqNativeComponent::~zqNativeComponent() { unlistComponent(this); }

// Unlisted before the window is taken down, so that events and key callbacks during the teardown
// no longer find the component.
void zqNativeComponent::destroyControl()
{
    unlistComponent(this);
    zqNativeControl::destroyControl();
}

// A resize before the component is made needs no message, since creation passes the size the field
// has at that time.
void zqNativeComponent::applyPixelRect()
{
    zqNativeControl::applyPixelRect();
    if (m_componentId != 0 && library())
        library()->sizeChanged(m_componentId, rect().width, rect().height);
}

// The event filter's way into the field's own key handlers. It expects one of the three key
// events; whatever is neither a key down nor a key up is treated as a character.
void zqNativeComponent::keyToTerminal(wxKeyEvent& event)
{
    const wxEventType type = event.GetEventType();
    if (type == wxEVT_KEY_DOWN)
        onKeyDown(event);
    else if (type == wxEVT_KEY_UP)
        onKeyUp(event);
    else
        onChar(event);
}

// Called with a key read from the queue while this field is current. Answers 1 when the component
// was given the key, 0 to leave it to the field. The key must be the one the user typed,
// unchanged: a code that differs from the typed one was made by the terminal.
int zqNativeComponent::filterKey(term::FieldRecord&, int key, void*)
{
    KeyExtraData extra;
    getLastKeyExtra(extra);
    // Keys the terminal made itself (a key handed back, a mouse key, a
    // REMAPKEY expansion) are the field's.
    if (extra.typed.keyCode == 0 || extra.typed.code != key || m_componentId == 0 || !library())
        return 0;
    takeTypedKey(extra.typed);
    return 1;
}

// Picks the window a replayed key goes to: the focused one if it lies within this component, else
// the first child, else the component's own window when it has no children.
wxWindow* zqNativeComponent::typedKeyTarget()
{
    wxWindow* focus = wxWindow::FindFocus();
    if (focus && componentHolding(focus) == this)
        return focus;
    // The component's own window, which the library made inside ours.
    const wxWindowList& children = GetChildren();
    return children.empty() ? static_cast<wxWindow*>(this) : children.front();
}

// Offers one made-up event as a real one would be: to the library first, then to the window's
// handlers. True means somebody kept it; a handler that skips the event has not.
bool zqNativeComponent::offerTypedKey(wxKeyEvent& event, wxWindow* target)
{
    event.SetEventObject(target);
    event.Skip(false);
    PlxMessage message = describe(event, messageKind(event.GetEventType()));
    if (library()->processMessage && library()->processMessage(&message))
        return true;
    return target->GetEventHandler()->ProcessEvent(event) && !event.GetSkipped();
}

// Replays a key from the queue as the events of a real keystroke. Keys the component hands back
// meanwhile are collected and put at the front of the queue afterwards. The two flags are set
// around the events so that the filter lets them pass and queueComponentKey collects.
void zqNativeComponent::takeTypedKey(const TypedKey& typed)
{
    wxWindow* target = typedKeyTarget();
    const bool shift = typed.modifiers & TypedKey::SHIFT, control = typed.modifiers & TypedKey::CTRL,
               alt = typed.modifiers & TypedKey::ALT;
    // The toolkit's events of one keystroke: the key going down, its
    // character when the down is not taken, the key coming up.
    wxKeyEvent down(wxEVT_KEY_DOWN);
    // Key down events carry the capital letter's code whatever the shift state: 'a' (97) becomes
    // 'A' (65).
    down.m_keyCode = typed.keyCode >= 'a' && typed.keyCode <= 'z' ? typed.keyCode - 'a' + 'A' : typed.keyCode;
    down.m_uniChar = wxChar(typed.character);
    down.SetShiftDown(shift);
    down.SetControlDown(control);
    down.SetAltDown(alt);
    wxKeyEvent character(down);
    character.SetEventType(wxEVT_CHAR);
    // A letter typed with Ctrl arrives as its control character: for 'c', 67 - 65 + 1 = 3. Without
    // a character, as for a function key, the code of the key down stays.
    if (typed.character > 0)
        character.m_keyCode = control && typed.character < 128 && std::isalpha(typed.character)
                                  ? std::toupper(typed.character) - 'A' + 1
                                  : typed.character;
    wxKeyEvent up(down);
    up.SetEventType(wxEVT_KEY_UP);

    // A key can make the component close the window it went to; the weak reference turns null
    // then, and the rest of the keystroke is left out.
    const wxWeakRef<wxWindow> alive(target);
    m_takingTypedKey = g_takingTypedKey = true;
    g_handedBack.clear();
    if (!offerTypedKey(down, target) && alive)
        offerTypedKey(character, target);
    if (alive)
        offerTypedKey(up, target);
    // Keys go to the front one at a time, so the last one handed goes first: for A then B, B is
    // put in front and then A before it, and the queue reads A, B.
    m_takingTypedKey = g_takingTypedKey = false;
    // Read next, in the order handed.
    for (auto it = g_handedBack.rbegin(); it != g_handedBack.rend(); ++it)
        enqueueKeyFirst(*it, nullptr);
    g_handedBack.clear();
}

// Having the focus again ends the wait behind a handed key, so typing goes straight to the
// component. The event is skipped to let the toolkit do its own focus work too.
void zqNativeComponent::onFocus(wxFocusEvent& event)
{
    event.Skip();
    m_keysFollowHandedKey = false;
    if (m_componentId != 0 && library()) {
        logWindowEvent(8, "PLX component %d takes the focus", int(m_componentId));
        library()->setFocus(m_componentId);
    }
}

// Nothing to prepare or finish around a transfer: transferElement makes a complete library call
// for each element.
int zqNativeComponent::beginTransfer(term::FieldRecord&, std::int32_t, std::int32_t, std::int32_t) { return 0; }

int zqNativeComponent::endTransfer(term::FieldRecord&, std::int32_t, std::int32_t, std::int32_t) { return 0; }

int zqNativeComponent::prepareInput(term::FieldRecord&, const term::MultiDataContext&) { return 0; }

// Carries out one array element: sets a property, binds an event to a key, or reads a property
// back into the same element. Empty elements are passed over, so arrays may have gaps. The text is
// checked before the component is looked for, so a malformed element reports its own error even
// when nothing has been made yet.
int zqNativeComponent::transferElement(term::FieldRecord&, std::int32_t, term::StackedDataInfo& info,
                                       std::int32_t operation, std::int32_t)
{
    if (operation != term::COMPONENT_SET_PROPERTY && operation != term::COMPONENT_GET_PROPERTY &&
        operation != term::COMPONENT_BIND_EVENT)
        return 0;
    if (!info.isString())
        return ERR_CONVERSION;
    const std::string text = info.valueText();
    if (text.empty())
        return 0;
    const term::PropertyText parts = term::splitPropertyText(text);
    std::string_view event;
    std::int32_t key = 0;
    if (operation == term::COMPONENT_SET_PROPERTY && !parts.hasValue)
        return ERR_PLX_NO_VALUE;
    if (operation == term::COMPONENT_BIND_EVENT)
        if (const int error = term::parseEventText(text, event, key))
            return error;
    // Nothing made yet: no component to talk to.
    if (m_componentId == 0 || !library())
        return ERR_PLX_NOT_FOUND;
    const PlxLibrary& l = *library();
    switch (operation) {
    case term::COMPONENT_SET_PROPERTY:
        return l.setProperty(m_componentId, parts.name.data(), std::int32_t(parts.name.size()), parts.value.data(),
                             std::int32_t(parts.value.size()));
    case term::COMPONENT_BIND_EVENT:
        return l.setEvent(m_componentId, event.data(), std::int32_t(event.size()), key);
    default: {
        // The library writes the value through growCallback. The element is then rebuilt from the
        // property name and the value, within the element's length, so the name is still there for
        // the next collect.
        term::ComponentBuffer value;
        if (const int error = l.getProperty(m_componentId, parts.name.data(), std::int32_t(parts.name.size()),
                                            &value))
            return error;
        if (value.refused())
            return ERR_PLX_CONVERSION;
        std::string element;
        if (const int error = term::composePropertyElement(parts.name, value.bytes(), info.elementLength(), element))
            return error;
        return info.storeText(element);
    }
    }
}

// Runs transferElement over the array and stops at the first error. Elements before the failing
// one have already taken effect and are not undone.
int zqNativeComponent::applyComponentArray(term::FieldRecord& field, term::StackedDataInfo& info, std::int32_t kind)
{
    int error = beginTransfer(field, info.elementCount(), kind, term::SELECTION_NONE);
    info.rewind();
    for (std::int32_t i = 0; !error && info.atElement(); ++i, info.advance())
        error = transferElement(field, i, info, kind, term::SELECTION_NONE);
    if (!error)
        error = endTransfer(field, info.elementCount(), kind, term::SELECTION_NONE);
    return error;
}

// The infos are, in order, the component's name, its properties and, optionally, its events; at
// least two must be there. A later display finds the component made and does not read the name
// again, but applies the properties and events anew.
int zqNativeComponent::createAndFillComponent(term::FieldRecord& field, std::vector<term::StackedDataInfo*>& infos)
{
    if (!library())
        if (const int error = loadPlxLibrary())
            return error;
    if (m_componentId == 0) {
        const std::int32_t id = ++g_componentCounter;
        infos[0]->rewind();
        const std::string name = infos[0]->valueText();
        const term::ScreenControl* c = screenControl();
        const std::uint32_t background = rgbOf(getBackgroundColour(c ? c->windowFacts().attribute
                                                                        : AttributeEntry{}));
        if (const int error = library()->create(name.c_str(), static_cast<wxWindow*>(this), 0, 0, rect().width,
                                                rect().height, background, id))
            return error;
        // Stored after creation succeeded: a failed attempt leaves 0, so the next display tries
        // again, under a new number.
        m_componentId = id;
    }
    if (const int error = applyComponentArray(field, *infos[1], term::COMPONENT_SET_PROPERTY))
        return error;
    if (infos.size() > 2)
        if (const int error = applyComponentArray(field, *infos[2], term::COMPONENT_BIND_EVENT))
            return error;
    // A fourth value is reported after the first three have been applied, so the component exists
    // in spite of the error.
    return infos.size() > 3 ? ERR_PLX_TOO_MANY_ARRAYS : 0;
}

// With two or more values the field creates or updates its component; with fewer, the data goes
// the general way as property settings. INDEPENDENT, once given, stays in force for later
// displays, as nothing here clears it.
int zqNativeComponent::displayData(term::FieldRecord& field, const term::MultiDataContext& context)
{
    if (field.gridOperation == term::GRIDOP_INDEPENDENT)
        m_independent = true;
    if (field.valueCount < 2)
        return allocateStackedData(field, context, term::COMPONENT_SET_PROPERTY, term::SELECTION_NONE);
    std::vector<term::FieldValue>& values = *context.values;
    const std::int64_t first = field.firstValue;
    // Reckoned in 64 bits so that the sum cannot wrap round before it is compared with the number
    // of values.
    if (first < 0 || first + field.valueCount > std::int64_t(values.size()))
        return ERR_INVALID_PARAMETER_COUNT;
    // The infos live here until the component is filled; the second list holds plain pointers to
    // them, which stay valid while this one grows.
    std::vector<std::unique_ptr<term::StackedDataInfo>> owned;
    std::vector<term::StackedDataInfo*> infos;
    for (std::int64_t i = first; i < first + field.valueCount; ++i) {
        term::FieldValue& entry = values[std::size_t(i)];
        if (entry.isMarker())
            return ERR_INVALID_PARAMETER_COUNT;
        owned.push_back(std::make_unique<term::StackedDataInfo>(entry.value, context));
        infos.push_back(owned.back().get());
    }
    return createAndFillComponent(field, infos);
}

// Without an operation the field's array is read as property names and filled with their values.
// The three name operations list what the component has; any other operation does nothing and
// succeeds.
int zqNativeComponent::collectData(term::FieldRecord& field, const term::MultiDataContext& context)
{
    std::int32_t type = 0;
    switch (field.gridOperation) {
    case term::GRIDOP_NONE:
        return allocateStackedData(field, context, term::COMPONENT_GET_PROPERTY, term::SELECTION_NONE);
    case term::GRIDOP_PROPERTY_NAMES: type = PLX_PROPERTIES; break;
    case term::GRIDOP_EVENT_NAMES: type = PLX_EVENTS; break;
    case term::GRIDOP_METHOD_NAMES: type = PLX_METHODS; break;
    default: return 0;
    }
    if (m_componentId == 0 || !library())
        return ERR_PLX_NOT_FOUND;
    std::vector<term::FieldValue>& values = *context.values;
    if (field.valueCount < 1 || field.firstValue < 0 || std::size_t(field.firstValue) >= values.size() ||
        values[std::size_t(field.firstValue)].isMarker())
        return ERR_INVALID_PARAMETER_COUNT;
    std::int32_t count = 0;
    if (const int error = library()->initNames(m_componentId, type, field.selectionKind, &count))
        return error;
    term::StackedDataInfo names(values[std::size_t(field.firstValue)].value, context);
    const int result = fillReflectionNames(names, count);
    // initNames makes the library hold a list of names until this call, so it comes after the
    // filling whether that worked or not.
    library()->clearNames();
    return result;
}

// Sizes the program's array to the count and stores one name in each element. A count of 0 still
// resizes it. A name longer than an element is an error and is not cut; the names stored before it
// remain.
int zqNativeComponent::fillReflectionNames(term::StackedDataInfo& names, std::int32_t count)
{
    if (count < 0 || count > MAX_REFLECTION_NAMES)
        return ERR_INVALID_SUBSCRIPT;
    if (!names.isString())
        return ERR_CONVERSION;
    if (!names.resize(std::uint32_t(count)))
        return ERR_SINGLE_DIMENSION;
    for (std::int32_t i = 0; i < count; ++i, names.advance()) {
        term::ComponentBuffer name;
        if (const int error = library()->getName(i, &name))
            return error;
        if (name.refused())
            return ERR_PLX_CONVERSION;
        if (name.bytes().size() > std::size_t(names.maxLength()))
            return ERR_STRING_OVERFLOW_58;
        if (const int error = names.storeText(name.bytes()))
            return error;
    }
    return 0;
}

// Gets or sets one property from a text. A get uses the name part and ignores a value given with
// it; a set without a value is refused before the library is called.
int zqNativeComponent::property(std::string_view text, bool get, term::ComponentBuffer& result)
{
    if (text.empty())
        return ERR_PLX_NO_VALUE;
    if (m_componentId == 0 || !library())
        return ERR_PLX_NOT_FOUND;
    const term::PropertyText parts = term::splitPropertyText(text);
    if (get)
        return library()->getProperty(m_componentId, parts.name.data(), std::int32_t(parts.name.size()), &result);
    if (!parts.hasValue)
        return ERR_PLX_NO_VALUE;
    result.grow(0);
    return library()->setProperty(m_componentId, parts.name.data(), std::int32_t(parts.name.size()),
                                  parts.value.data(), std::int32_t(parts.value.size()));
}

int zqNativeComponent::invoke(std::string_view method, term::ComponentArguments& arguments,
                              term::ComponentBuffer& result)
{
    if (m_componentId == 0 || !library())
        return ERR_PLX_NOT_FOUND;
    arguments.open();
    const int answer = library()->invoke(m_componentId, method.data(), std::int32_t(method.size()),
                                         arguments.storage(), arguments.elementLength(),
                                         arguments.elementCount(), &result);
    // An answer other than 0 is the method's own and goes to the log; the caller gets 0 whenever
    // the call could be made.
    if (answer != 0)
        logWindowEvent(4, "PLX method %.*s answered %d", int(method.size()), method.data(), answer);
    return 0;
}

// ---- requests ----------------------------------------------------------------------------

void usePlxLibrary(const PlxLibrary* library)
{
    g_library = library;
    if (library && library->init)
        library->init(keyCallback, tabCallback, growCallback, term::readCountedText, term::writeCountedText);
}

int getOrSetComponentProperty(std::string_view reference, std::string_view property, bool get,
                              term::ComponentBuffer& result)
{
    zqNativeComponent* c = nullptr;
    if (const int error = findComponentField(reference, c))
        return error;
    const int error = c->property(property, get, result);
    // A get can succeed in the library and still leave a value the buffer refused, which is
    // reported here as a conversion error.
    if (error == 0 && result.refused())
        return ERR_PLX_CONVERSION;
    return error;
}

int invokeFieldComponentMethod(std::string_view reference, std::string_view method,
                               term::ComponentArguments& arguments, term::ComponentBuffer& result)
{
    zqNativeComponent* c = nullptr;
    if (const int error = findComponentField(reference, c))
        return error;
    return c->invoke(method, arguments, result);
}

// Handles the waiting events of one component window and answers whether there were any, so a
// caller can repeat it until false. It returns right after the handling because those events may
// make or destroy components, which would invalidate the loop over the list.
bool pumpComponentMessages()
{
    for (zqNativeComponent* c : g_components)
        if (wxEvtHandler* handler = queuedHandlerWithin(c->window())) {
            handler->ProcessPendingEvents();
            return true;
        }
    return false;
}

// Sets up what components need before the first is made. The platform word becomes part of the
// library's file name at the next load attempt; null or an empty word keeps the present one.
void installComponentHost(const char* platformWord)
{
    if (platformWord && *platformWord)
        g_platformWord = platformWord;
    setComponentMessagePump(pumpComponentMessages);
}

} // namespace zq::client
