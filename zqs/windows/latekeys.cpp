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
    retargetKeys(nullptr, toplevelWindowOf(from), toplevelWindowOf(to));
}

void handKeysOn(const GdkEvent& first, GdkWindow* from, wxWindow& to)
{
    retargetKeys(&first, from ? gdk_window_get_toplevel(from) : nullptr, toplevelWindowOf(to));
}

} // namespace zq
