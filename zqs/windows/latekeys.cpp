#include "zqs/windows/latekeys.h"

#include <wx/toplevel.h>

#include <gdk/gdk.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <X11/Xlib.h>

#include <vector>

namespace zq {
namespace {

GdkWindow* toplevelWindowOf(wxWindow& window)
{
    wxWindow* top = wxGetTopLevelParent(&window);
    GtkWidget* widget = top ? top->GetHandle() : nullptr;
    return widget ? gtk_widget_get_window(widget) : nullptr;
}

bool isKey(const GdkEvent* event) { return event->type == GDK_KEY_PRESS || event->type == GDK_KEY_RELEASE; }

// The keyboard held for a window while the window manager takes a closed
// dialog away: once it has answered a request sent after the dialog was
// hidden, it has mapped, focused and unmanaged the dialog as it was going
// to, and given the focus back. Held no longer than this when it never
// answers.
constexpr guint HOLD_LIMIT_MS = 3000;

struct KeyboardHold {
    GdkDevice* keyboard = nullptr;
    GdkWindow* window = nullptr;  // a reference of ours while held
    unsigned long answerDue = 0;  // the number of the last request sent for it
    guint limit = 0;              // the timer that lets go regardless
};

KeyboardHold g_hold;
Window g_probe = 0;  // an unmapped window the manager sets frame extents on
// Requests sent and answers seen: the manager answers in order, so answer
// n is that of request n, also across holds.
unsigned long g_requests = 0;
unsigned long g_answers = 0;

bool held(GdkWindow* window)
{
    GdkWindow* grabbed = nullptr;
    gboolean ownerEvents = FALSE;
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    const bool any = gdk_device_grab_info_libgtk_only(gdk_window_get_display(window), g_hold.keyboard, &grabbed,
                                                      &ownerEvents);
    G_GNUC_END_IGNORE_DEPRECATIONS
    return any && grabbed == window;
}

void letGo()
{
    if (!g_hold.window)
        return;
    // A popup may have taken the keyboard since: that grab is its own.
    if (held(g_hold.window)) {
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        gdk_device_ungrab(g_hold.keyboard, GDK_CURRENT_TIME);
        G_GNUC_END_IGNORE_DEPRECATIONS
    }
    if (g_hold.limit)
        g_source_remove(g_hold.limit);
    g_object_unref(g_hold.window);
    g_hold = {};
}

gboolean onHoldLimit(gpointer)
{
    g_hold.limit = 0;
    letGo();
    return G_SOURCE_REMOVE;
}

Atom atomOf(Display* display, const char* name) { return XInternAtom(display, name, False); }

GdkFilterReturn onManagerAnswer(GdkXEvent* native, GdkEvent*, gpointer)
{
    const XEvent* event = static_cast<const XEvent*>(native);
    if (event->type != PropertyNotify || !g_probe || event->xproperty.window != g_probe || g_answers >= g_requests ||
        event->xproperty.atom != atomOf(event->xproperty.display, "_NET_FRAME_EXTENTS"))
        return GDK_FILTER_CONTINUE;
    ++g_answers;
    if (g_hold.answerDue != 0 && g_answers >= g_hold.answerDue)
        letGo();
    return GDK_FILTER_CONTINUE;
}

// Asks the manager for the frame extents of the probe window; false when
// it does not take such requests.
bool askManager(GdkDisplay* display)
{
    GdkScreen* screen = gdk_display_get_default_screen(display);
    if (!gdk_x11_screen_supports_net_wm_hint(screen, gdk_atom_intern_static_string("_NET_REQUEST_FRAME_EXTENTS")))
        return false;
    Display* x = GDK_DISPLAY_XDISPLAY(display);
    const Window root = GDK_WINDOW_XID(gdk_screen_get_root_window(screen));
    if (!g_probe) {
        g_probe = XCreateSimpleWindow(x, root, -10, -10, 1, 1, 0, 0, 0);
        XSelectInput(x, g_probe, PropertyChangeMask);
        gdk_window_add_filter(nullptr, onManagerAnswer, nullptr);
    }
    XEvent request{};
    request.xclient.type = ClientMessage;
    request.xclient.window = g_probe;
    request.xclient.message_type = atomOf(x, "_NET_REQUEST_FRAME_EXTENTS");
    request.xclient.format = 32;
    XSendEvent(x, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &request);
    XFlush(x);
    ++g_requests;
    return true;
}

// Holds the keyboard for `target`; keys go there whatever window has the
// focus meanwhile.
void hold(GdkWindow* target)
{
    GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(target));
    GdkDevice* keyboard = seat ? gdk_seat_get_keyboard(seat) : nullptr;
    if (!keyboard)
        return;
    // A hold the server or a popup ended since is taken again.
    if (g_hold.window != target || !held(target)) {
        letGo();
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        const GdkGrabStatus status =
            gdk_device_grab(keyboard, target, GDK_OWNERSHIP_NONE, FALSE,
                            GdkEventMask(GDK_KEY_PRESS_MASK | GDK_KEY_RELEASE_MASK), nullptr, GDK_CURRENT_TIME);
        G_GNUC_END_IGNORE_DEPRECATIONS
        if (status != GDK_GRAB_SUCCESS)
            return;  // another program holds it: as without a hold
        g_hold.keyboard = keyboard;
        g_hold.window = GDK_WINDOW(g_object_ref(target));
    }
    // Held until the answer to the request sent once this dialog is hidden.
    g_hold.answerDue = 0;
    if (g_hold.limit)
        g_source_remove(g_hold.limit);
    g_hold.limit = g_timeout_add(HOLD_LIMIT_MS, onHoldLimit, nullptr);
}

} // namespace

void giveKeyboardTo(wxWindow& to)
{
    GdkWindow* target = toplevelWindowOf(to);
    GdkDisplay* display = target ? gdk_window_get_display(target) : nullptr;
    if (!display || !GDK_IS_X11_DISPLAY(display) || !gdk_window_is_viewable(target))
        return;
    // The time of the user's last key, so that the server does not take
    // the request for an older one.
    const guint32 time = gdk_x11_display_get_user_time(display);
    gdk_x11_display_error_trap_push(display);
    XSetInputFocus(GDK_DISPLAY_XDISPLAY(display), GDK_WINDOW_XID(target), RevertToParent, time ? time : CurrentTime);
    gdk_x11_display_error_trap_pop_ignored(display);
    hold(target);
}

namespace {

// Reads what the display server has sent so far and puts it back in order,
// first (a copy) ahead of it, with the key events for source going to
// target.
void retargetKeys(const GdkEvent* first, GdkWindow* source, GdkWindow* target)
{
    GdkDisplay* display = source ? gdk_window_get_display(source) : nullptr;
    if (!display || !target || target == source)
        return;
    // A round trip: every key the server sent before it is read now.
    gdk_display_sync(display);
    std::vector<GdkEvent*> queued;
    if (first)
        queued.push_back(gdk_event_copy(first));
    while (GdkEvent* event = gdk_display_get_event(display))
        queued.push_back(event);
    for (GdkEvent* event : queued) {
        GdkWindow*& window = event->any.window;
        if (isKey(event) && window && gdk_window_get_toplevel(window) == source) {
            g_object_unref(window);
            window = GDK_WINDOW(g_object_ref(target));
        }
        gdk_display_put_event(display, event);  // queues a copy
        gdk_event_free(event);
    }
}

} // namespace

void handQueuedKeysOn(wxWindow& from, wxWindow& to)
{
    GdkWindow* target = toplevelWindowOf(to);
    retargetKeys(nullptr, toplevelWindowOf(from), target);
    if (g_hold.window && g_hold.window == target) {
        if (askManager(gdk_window_get_display(target)))
            g_hold.answerDue = g_requests;
        else
            letGo();
    }
}

void handKeysOn(const GdkEvent& first, GdkWindow* from, wxWindow& to)
{
    retargetKeys(&first, from ? gdk_window_get_toplevel(from) : nullptr, toplevelWindowOf(to));
}

} // namespace zq
