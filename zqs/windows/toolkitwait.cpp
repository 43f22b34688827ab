#include "zqs/windows/toolkitwait.h"

#include "zqs/windows/initwx.h"

#include <gdk/gdk.h>
#include <glib.h>

#include <algorithm>
#include <vector>

#include <time.h>

namespace zq {
namespace {

void plainSleep(int ms)
{
    timespec ts{ms / 1000, (ms % 1000) * 1000000L};
    while (::nanosleep(&ts, &ts) != 0) {
    }
}

// A source the toolkit keeps ready even after an event pass (one asking
// for more idle time) must not turn the wait into a busy loop: it waits at
// least this long.
constexpr int SHORTEST_WAIT_MS = 1;

// One poll of the main context's descriptors and, when not negative, of
// fd for reading, up to ms; the context is the caller's.
void pollContext(GMainContext* context, int ms, int fd)
{
    gint priority = 0;
    g_main_context_prepare(context, &priority);
    std::vector<GPollFD> fds(8);
    gint timeout = -1;
    gint needed = 0;
    while ((needed = g_main_context_query(context, priority, &timeout, fds.data(), gint(fds.size()))) >
           gint(fds.size()))
        fds.resize(std::size_t(needed));
    fds.resize(std::size_t(needed));
    if (fd >= 0)
        fds.push_back(GPollFD{fd, G_IO_IN | G_IO_HUP | G_IO_ERR, 0});
    const int wait = timeout < 0 ? ms : std::clamp(int(timeout), SHORTEST_WAIT_MS, ms);
    g_poll(fds.data(), guint(fds.size()), wait);
    // What is ready is dispatched by the caller's event pass.
    g_main_context_check(context, priority, fds.data(), needed);
}

// Polls as above with the default context held; false when it cannot be
// (no toolkit, or another thread owns the context).
bool pollDefaultContext(int ms, int fd)
{
    GMainContext* context = g_main_context_default();
    if (!guiLibraryStarted() || !g_main_context_acquire(context))
        return false;
    pollContext(context, ms, fd);
    g_main_context_release(context);
    return true;
}

} // namespace

void sleepUntilToolkitWork(int microseconds)
{
    if (microseconds <= 0)
        return;
    const int ms = (microseconds + 999) / 1000;
    if (!pollDefaultContext(ms, -1))
        plainSleep(ms);
}

void paintInvalidatedNow()
{
    GMainContext* context = g_main_context_default();
    if (!guiLibraryStarted() || !g_main_context_acquire(context))
        return;
    // Window by window: the toolkit's pass over all windows ends in a round
    // trip to the display server, which would wake it at every wait of an
    // idle terminal. A window that owes nothing costs nothing here.
    if (GdkScreen* screen = gdk_screen_get_default()) {
        GList* tops = gdk_screen_get_toplevel_windows(screen);
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        for (GList* l = tops; l; l = l->next)
            gdk_window_process_updates(GDK_WINDOW(l->data), TRUE);
        G_GNUC_END_IGNORE_DEPRECATIONS
        g_list_free(tops);
    }
    // Sends only what the paints left in the buffer.
    if (GdkDisplay* display = gdk_display_get_default())
        gdk_display_flush(display);
    g_main_context_release(context);
}

bool waitForReadableOrToolkitWork(int fd, int microseconds)
{
    if (microseconds <= 0 || fd < 0)
        return false;
    return pollDefaultContext((microseconds + 999) / 1000, fd);
}

} // namespace zq
