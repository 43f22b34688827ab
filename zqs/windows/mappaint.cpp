#include "zqs/windows/mappaint.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <X11/Xlib.h>

namespace zq {
namespace {

constexpr guint SECOND_LOOK_MS = 250;

bool g_installed = false;
int g_maps = 0;

// Tells the toolkit the window's geometry as the X server has it: the
// notice a window manager owes a client whose request it left unchanged.
// A toolkit that waits for no answer takes it as a notice of no change.
void confirmGeometry(GdkWindow* window)
{
    Display* display = GDK_WINDOW_XDISPLAY(window);
    const ::Window xid = GDK_WINDOW_XID(window);
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, xid, &attributes))
        return;
    int x = 0, y = 0;
    ::Window child = 0;
    XTranslateCoordinates(display, xid, attributes.root, 0, 0, &x, &y, &child);
    XEvent event{};
    event.xconfigure.type = ConfigureNotify;
    event.xconfigure.display = display;
    event.xconfigure.event = xid;
    event.xconfigure.window = xid;
    event.xconfigure.x = x;
    event.xconfigure.y = y;
    event.xconfigure.width = attributes.width;
    event.xconfigure.height = attributes.height;
    event.xconfigure.border_width = attributes.border_width;
    event.xconfigure.above = 0;
    event.xconfigure.override_redirect = attributes.override_redirect;
    XSendEvent(display, xid, False, StructureNotifyMask, &event);
    XFlush(display);
}

// Confirms a managed window's geometry and has the whole window drawn.
void repaintWhole(GtkWidget* widget)
{
    GdkWindow* window = gtk_widget_get_window(widget);
    if (!window || !gtk_widget_get_mapped(widget))
        return;
    // Pop-ups (menus, tool tips) place themselves: no manager answers them.
    if (GDK_IS_X11_WINDOW(window) && GTK_IS_WINDOW(widget) &&
        gtk_window_get_window_type(GTK_WINDOW(widget)) == GTK_WINDOW_TOPLEVEL)
        confirmGeometry(window);
    gdk_window_invalidate_rect(window, nullptr, TRUE);
    gtk_widget_queue_draw(widget);
}

gboolean secondLook(gpointer data)
{
    auto* widget = static_cast<GtkWidget*>(data);
    repaintWhole(widget);
    g_object_unref(widget);
    return G_SOURCE_REMOVE;
}

gboolean onMapEvent(GSignalInvocationHint*, guint count, const GValue* values, gpointer)
{
    if (count < 1 || !G_VALUE_HOLDS_OBJECT(&values[0]))
        return TRUE;
    auto* widget = GTK_WIDGET(g_value_get_object(&values[0]));
    if (!widget || !gtk_widget_is_toplevel(widget))
        return TRUE;
    ++g_maps;
    repaintWhole(widget);
    g_timeout_add(SECOND_LOOK_MS, secondLook, g_object_ref(widget));
    return TRUE;
}

} // namespace

void installMapPaintGuard()
{
    if (g_installed)
        return;
    const guint signal = g_signal_lookup("map-event", GTK_TYPE_WIDGET);
    if (signal == 0)
        return;
    g_signal_add_emission_hook(signal, 0, onMapEvent, nullptr, nullptr);
    g_installed = true;
}

int mapPaintGuardCount() { return g_maps; }

void withdrawMappedWindow(GtkWidget* widget)
{
    if (GdkWindow* window = widget ? gtk_widget_get_window(widget) : nullptr)
        gdk_window_hide(window);
}

} // namespace zq
