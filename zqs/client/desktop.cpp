/*
 * Finds, restacks, minimizes, maximizes and types into the windows of the X display. The calls
 * that need the display first go through open(), which connects once and leaves m_display and
 * m_xdo for the rest, and then set an XErrorTrap, because a window of another program can vanish
 * at any moment. With a window manager present, most answers come from properties read through
 * Property and most requests leave as client messages built by sendToRoot; otherwise plain Xlib
 * calls do the work. Text is converted between the terminal's code page and Unicode on the way.
 * desktop() hands out the one instance, or the replacement put in its place.
 */
#include "zqs/client/desktop.h"

#include "zqs/client/xerrortrap.h"

#include "zqs/shared/cp1252.h"
#include "zqs/termmodel/keycodes.h"
#include "zqs/windows/clipboard.h"

#include <wx/string.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
extern "C" {
#include <xdo.h>
}

#include <algorithm>
#include <cstring>

namespace zq::client {
namespace {

// EWMH constants.
constexpr long SOURCE_PAGER = 2;  // requests on the user's behalf
// Action values of the _NET_WM_STATE message, sent as its first data item by changeMaximized.
constexpr long STATE_REMOVE = 0;
constexpr long STATE_ADD = 1;
// Stacking modes of the X protocol. They travel as they are in _NET_RESTACK_WINDOW, and restack
// also compares with them to choose between raising and lowering.
constexpr long STACK_ABOVE = Above;
constexpr long STACK_BELOW = Below;
// The iconic value in the first item of a window's WM_STATE property.
constexpr long WM_STATE_ICONIC = 3;

// A property's items, freed with the object.
class Property {
public:
    // Reads from offset 0 without deleting the property. The length limit counts 32-bit units, so
    // 1 << 20 allows 4 MiB. A missing property, or one of another type than the one asked for,
    // ends up with count() 0, so callers need no separate error test.
    Property(Display* display, Window window, Atom name, Atom type)
    {
        Atom actual = None;
        int format = 0;
        unsigned long after = 0;
        if (XGetWindowProperty(display, window, name, 0, 1L << 20, False, type, &actual, &format, &m_count, &after,
                               &m_data) != Success ||
            actual == None) {
            m_data = nullptr;
            m_count = 0;
        }
        m_format = format;
    }
    ~Property()
    {
        if (m_data)
            XFree(m_data);
    }
    // Not copyable: two objects holding the same m_data would both free it.
    Property(const Property&) = delete;
    Property& operator=(const Property&) = delete;

    unsigned long count() const { return m_data ? m_count : 0; }
    // Items of format 32 come as longs.
    unsigned long item(unsigned long i) const
    {
        // The index is not checked here; callers test count() first. Xlib returns format 32 items
        // as C longs, 8 bytes each on a 64-bit system, so reading them as 32-bit integers would
        // give wrong values. Other formats give 0.
        return m_format == 32 ? reinterpret_cast<const unsigned long*>(m_data)[i] : 0;
    }
    std::string bytes() const
    {
        // Format 8 only, where the item count is also the byte count. The explicit length keeps
        // zero bytes inside the value.
        return m_data && m_format == 8 ? std::string(reinterpret_cast<const char*>(m_data), m_count) : std::string();
    }

private:
    unsigned char* m_data = nullptr;
    unsigned long m_count = 0;
    int m_format = 0;
};

std::string unicodeToTerminalText(const wxString& text) { return wideToCodePage(text.ToStdWstring()); }

std::string terminalTextToUtf8(const std::string& text)
{
    std::string out;
    for (unsigned char c : text)
        appendUtf8(out, codePageToUnicode(c));
    return out;
}

class X11Desktop : public Desktop {
public:
    ~X11Desktop() override
    {
        // The xdo handle goes first because it works on m_display. It was made with a close flag
        // of 0, so xdo_free leaves the connection open and it is closed here exactly once.
        if (m_xdo)
            xdo_free(m_xdo);
        if (m_display)
            XCloseDisplay(m_display);
    }

    DesktopWindow activeWindow() override
    {
        if (!open())
            return 0;
        XErrorTrap trap(m_display);
        if (windowManagerRuns()) {
            Property active(m_display, root(), atom("_NET_ACTIVE_WINDOW"), XA_WINDOW);
            return active.count() ? active.item(0) : 0;
        }
        Window focus = None;
        int revert = 0;
        XGetInputFocus(m_display, &focus, &revert);
        // None and PointerRoot are special focus values, not windows. The focus may sit on an
        // inner child window, so the search climbs to the window directly under the root.
        return focus == None || focus == PointerRoot ? 0 : topLevelOf(focus);
    }

    std::string title(DesktopWindow window) override
    {
        if (!open() || !window)
            return {};
        XErrorTrap trap(m_display);
        // The UTF-8 name is preferred. When it is missing or empty, the older WM_NAME below is
        // read, whose encoding the property itself tells.
        Property utf8(m_display, window, atom("_NET_WM_NAME"), atom("UTF8_STRING"));
        if (utf8.count())
            return unicodeToTerminalText(wxString::FromUTF8(utf8.bytes().data(), utf8.bytes().size()));
        XTextProperty name{};
        if (!XGetWMName(m_display, window, &name) || !name.value)
            return {};
        std::string text;
        // XA_STRING means Latin-1, one byte a character, so nitems is the text's length. Other
        // encodings go through Xlib's converter.
        if (name.encoding == XA_STRING) {
            text = unicodeToTerminalText(wxString(reinterpret_cast<const char*>(name.value), wxConvISO8859_1,
                                                  name.nitems));
        } else {
            char** list = nullptr;
            int count = 0;
            // A positive result counts characters that could not be converted, and the list is
            // still usable then; only negative values are errors. The first string of the list
            // becomes the title.
            if (Xutf8TextPropertyToTextList(m_display, &name, &list, &count) >= Success && list && count > 0)
                text = unicodeToTerminalText(wxString::FromUTF8(list[0]));
            if (list)
                XFreeStringList(list);
        }
        XFree(name.value);
        return text;
    }

    std::vector<DesktopWindow> topLevelWindows() override
    {
        std::vector<DesktopWindow> out;
        if (!open())
            return out;
        XErrorTrap trap(m_display);
        if (windowManagerRuns()) {
            // The stacking list runs from the bottom up.
            Property stacking(m_display, root(), atom("_NET_CLIENT_LIST_STACKING"), XA_WINDOW);
            Property plain(m_display, root(), atom("_NET_CLIENT_LIST"), XA_WINDOW);
            const Property& list = stacking.count() ? stacking : plain;
            // Counts down without going below zero in an unsigned index: a count of 3 visits 2, 1,
            // 0, and a count of 0 visits nothing. That turns the bottom-up list into topmost
            // first.
            for (unsigned long i = list.count(); i-- > 0;)
                out.push_back(list.item(i));
            return out;
        }
        Window rootReturn = None, parent = None;
        Window* children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(m_display, root(), &rootReturn, &parent, &children, &count))
            return out;
        // XQueryTree also lists children from the bottom up, hence the same downward walk.
        // Unmapped windows are left out, and so are override-redirect ones, which is how menus and
        // tooltips are usually made.
        for (unsigned int i = count; i-- > 0;) {
            XWindowAttributes a{};
            if (XGetWindowAttributes(m_display, children[i], &a) && a.map_state == IsViewable &&
                !a.override_redirect)
                out.push_back(children[i]);
        }
        if (children)
            XFree(children);
        return out;
    }

    void raise(DesktopWindow window) override { restack(window, STACK_ABOVE); }
    void lower(DesktopWindow window) override { restack(window, STACK_BELOW); }

    void restore(DesktopWindow window) override
    {
        if (!open() || !window)
            return;
        XErrorTrap trap(m_display);
        if (!windowManagerRuns()) {
            XMapRaised(m_display, window);
            return;
        }
        // Clearing the maximized state alone would leave a minimized window hidden; the activation
        // request after it asks the window manager to show the window and give it the focus.
        changeMaximized(window, STATE_REMOVE);
        activate(window);
    }

    void minimize(DesktopWindow window) override
    {
        if (!open() || !window)
            return;
        XErrorTrap trap(m_display);
        // Sends the window manager a request to iconify the window; the server does not do it by
        // itself.
        XIconifyWindow(m_display, window, DefaultScreen(m_display));
    }

    void maximize(DesktopWindow window) override
    {
        if (!open() || !window)
            return;
        XErrorTrap trap(m_display);
        // Being maximized is a state the window manager keeps, so without one there is nothing to
        // ask.
        if (!windowManagerRuns())
            return;
        changeMaximized(window, STATE_ADD);
        activate(window);
    }

    DesktopWindowState state(DesktopWindow window) override
    {
        if (!open() || !window)
            return DesktopWindowState::NORMAL;
        XErrorTrap trap(m_display);
        // Both properties are read because either may be the one that tells a window is minimized.
        // That test comes before the maximized one: a window that is hidden and has both maximized
        // atoms reports MINIMIZED.
        Property wmState(m_display, window, atom("WM_STATE"), atom("WM_STATE"));
        if (wmState.count() && long(wmState.item(0)) == WM_STATE_ICONIC)
            return DesktopWindowState::MINIMIZED;
        Property states(m_display, window, atom("_NET_WM_STATE"), XA_ATOM);
        bool hidden = false, vertical = false, horizontal = false;
        for (unsigned long i = 0; i < states.count(); ++i) {
            const Atom a = states.item(i);
            hidden = hidden || a == atom("_NET_WM_STATE_HIDDEN");
            vertical = vertical || a == atom("_NET_WM_STATE_MAXIMIZED_VERT");
            horizontal = horizontal || a == atom("_NET_WM_STATE_MAXIMIZED_HORZ");
        }
        if (hidden)
            return DesktopWindowState::MINIMIZED;
        // A window stretched in one direction only counts as NORMAL.
        return vertical && horizontal ? DesktopWindowState::MAXIMIZED : DesktopWindowState::NORMAL;
    }

    int typeText(const std::string& text) override
    {
        if (!open() || !m_xdo)
            return -1;
        XErrorTrap trap(m_display);
        const std::string utf8 = terminalTextToUtf8(text);
        // CURRENTWINDOW makes libxdo type through XTEST to whichever window has the focus; for a
        // named window it would send synthetic events, which many programs ignore.
        return xdo_enter_text_window(m_xdo, CURRENTWINDOW, utf8.c_str(), TYPING_DELAY_US) == XDO_SUCCESS ? 0 : -1;
    }

    int typeKey(const SpecialKey& key) override
    {
        if (!open() || !m_xdo)
            return -1;
        XErrorTrap trap(m_display);
        int r = XDO_SUCCESS;
        // A PRESS leaves the key down until a RELEASE for the same key symbol follows, so callers
        // have to pair the two.
        switch (key.motion) {
        case KeyMotion::PRESS:
            r = xdo_send_keysequence_window_down(m_xdo, CURRENTWINDOW, key.keysym, 0);
            break;
        case KeyMotion::RELEASE:
            r = xdo_send_keysequence_window_up(m_xdo, CURRENTWINDOW, key.keysym, 0);
            break;
        case KeyMotion::PRESS_AND_RELEASE:
            r = xdo_send_keysequence_window(m_xdo, CURRENTWINDOW, key.keysym, 0);
            break;
        }
        return r == XDO_SUCCESS ? 0 : -1;
    }

    bool readClipboard(std::string& text) override { return readClipboardString(text) == 0 && !text.empty(); }

    const char* writeClipboard(const std::string& text) override
    {
        return writeClipboardText(text.data(), std::int32_t(text.size())) ? nullptr : "Cannot set clipboard data.";
    }

private:
    // Between the characters of one typed text: none; the X server keeps
    // the events in order.
    static constexpr useconds_t TYPING_DELAY_US = 0;

    bool open()
    {
        // The connection is tried once. A failure is remembered too, so later calls return false
        // at once. The display can be open while m_xdo is null: window calls then work and the
        // typing calls return -1.
        if (!m_tried) {
            m_tried = true;
            m_display = XOpenDisplay(nullptr);
            if (m_display)
                m_xdo = xdo_new_with_opened_display(m_display, nullptr, 0);
        }
        return m_display != nullptr;
    }

    Window root() const { return DefaultRootWindow(m_display); }
    Atom atom(const char* name) const { return XInternAtom(m_display, name, False); }

    // A window manager that keeps the standard properties announces itself
    // on the root window.
    bool windowManagerRuns()
    {
        // Read anew at each call, so a window manager started or ended later is noticed. Needs an
        // open display, as root() and atom() do.
        Property check(m_display, root(), atom("_NET_SUPPORTING_WM_CHECK"), XA_WINDOW);
        return check.count() > 0 && check.item(0) != None;
    }

    bool supported(const char* name)
    {
        // The window manager lists here the atoms of the requests it understands; restack asks
        // before using an optional one.
        Property list(m_display, root(), atom("_NET_SUPPORTED"), XA_ATOM);
        const Atom wanted = atom(name);
        for (unsigned long i = 0; i < list.count(); ++i)
            if (list.item(i) == wanted)
                return true;
        return false;
    }

    // The child of the root that holds a window.
    Window topLevelOf(Window w)
    {
        for (;;) {
            Window rootReturn = None, parent = None;
            Window* children = nullptr;
            unsigned int count = 0;
            if (!XQueryTree(m_display, w, &rootReturn, &parent, &children, &count))
                return w;
            if (children)
                XFree(children);
            // A parent equal to the root means w is the top-level window; no parent at all means w
            // is the root itself. If a query fails, the window reached so far is the answer.
            if (parent == None || parent == rootReturn)
                return w;
            w = parent;
        }
    }

    void sendToRoot(Window window, const char* message, long d0, long d1, long d2, long d3 = 0)
    {
        // Zeroing the event leaves the fifth data item at 0. Format 32 items are passed as longs,
        // matching the l array.
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = window;
        e.xclient.message_type = atom(message);
        e.xclient.format = 32;
        e.xclient.data.l[0] = d0;
        e.xclient.data.l[1] = d1;
        e.xclient.data.l[2] = d2;
        e.xclient.data.l[3] = d3;
        // The standard asks for this pair of event masks on the root window: a window manager
        // selects for them, so the message reaches it.
        XSendEvent(m_display, root(), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
        // Nothing waits for an answer, so without the flush the request could stay in Xlib's
        // output buffer.
        XFlush(m_display);
    }

    void restack(DesktopWindow window, long detail)
    {
        if (!open() || !window)
            return;
        XErrorTrap trap(m_display);
        if (windowManagerRuns() && supported("_NET_RESTACK_WINDOW")) {
            // None as the sibling means the whole stack, so the window goes to the very top or
            // bottom and not next to a particular window.
            sendToRoot(window, "_NET_RESTACK_WINDOW", SOURCE_PAGER, None, detail);
            return;
        }
        if (detail == STACK_ABOVE)
            XRaiseWindow(m_display, window);
        else
            XLowerWindow(m_display, window);
        XFlush(m_display);
    }

    void changeMaximized(Window window, long action)
    {
        // One message carries both directions, so width and height change together and not in two
        // visible steps.
        sendToRoot(window, "_NET_WM_STATE", action, long(atom("_NET_WM_STATE_MAXIMIZED_VERT")),
                   long(atom("_NET_WM_STATE_MAXIMIZED_HORZ")), SOURCE_PAGER);
    }

    void activate(Window window) { sendToRoot(window, "_NET_ACTIVE_WINDOW", SOURCE_PAGER, CurrentTime, None); }

    Display* m_display = nullptr;
    xdo_t* m_xdo = nullptr;
    bool m_tried = false;
};

// Not owned: whoever sets a replacement keeps it alive until it is taken out again.
Desktop* g_replacement = nullptr;

} // namespace

Desktop& desktop()
{
    // Constructing this connects to nothing; the display is opened by the first call that needs
    // it. A process that uses only a replacement therefore needs no display.
    static X11Desktop own;
    return g_replacement ? *g_replacement : own;
}

void setDesktop(Desktop* replacement) { g_replacement = replacement; }

} // namespace zq::client
