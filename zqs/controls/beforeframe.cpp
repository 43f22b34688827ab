#include "zqs/controls/beforeframe.h"

#include <wx/weakref.h>

#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace zq::client {

namespace {

using Clock = std::chrono::steady_clock;

// Long enough for the second request of a pair (a round of PRINT FIELDS
// and INPUT FIELDS takes a few milliseconds), short beside a frame.
constexpr std::chrono::milliseconds GRACE{8};
constexpr const char* WATCHED_KEY = "zq-owed-work";

std::vector<OwedWork> g_owed;
// Since when something has been pending.
Clock::time_point g_pendingSince;
// The window whose next frame is waited for.
wxWeakRef<wxWindow> g_window;
guint g_idleSource = 0;
guint g_graceSource = 0;

bool anyPending()
{
    return std::any_of(g_owed.begin(), g_owed.end(), [](const OwedWork& w) { return w.pending(); });
}

void runOwedWork()
{
    if (g_idleSource != 0) {
        g_source_remove(g_idleSource);
        g_idleSource = 0;
    }
    std::vector<OwedWork> owed;
    owed.swap(g_owed);
    for (const OwedWork& work : owed)
        work.run();
}

gboolean onIdle(gpointer)
{
    g_idleSource = 0;
    runOwedWork();
    return G_SOURCE_REMOVE;
}

void runWhenEventsAreServed()
{
    // Before the toolkit's own redraw, whatever loop serves the events.
    if (g_idleSource == 0)
        g_idleSource = g_idle_add_full(G_PRIORITY_HIGH, onIdle, nullptr, nullptr);
}

void onBeforePaint(GdkFrameClock*, gpointer);

// The frame clock of the window's top level, watched; null when the window
// is not realized.
GdkFrameClock* watchedClock(wxWindow* window)
{
    GtkWidget* widget = window ? window->GetHandle() : nullptr;
    GdkFrameClock* clock = widget ? gtk_widget_get_frame_clock(widget) : nullptr;
    if (!clock)
        return nullptr;
    // Marked on the clock itself: the mark goes with it.
    if (!g_object_get_data(G_OBJECT(clock), WATCHED_KEY)) {
        g_object_set_data(G_OBJECT(clock), WATCHED_KEY, GINT_TO_POINTER(1));
        g_signal_connect(clock, "before-paint", G_CALLBACK(onBeforePaint), nullptr);
    }
    return clock;
}

void requestFrame()
{
    if (GdkFrameClock* clock = watchedClock(g_window))
        gdk_frame_clock_request_phase(clock, GDK_FRAME_CLOCK_PHASE_BEFORE_PAINT);
    else
        runWhenEventsAreServed();
}

gboolean onGraceOver(gpointer)
{
    g_graceSource = 0;
    requestFrame();
    return G_SOURCE_REMOVE;
}

void onBeforePaint(GdkFrameClock*, gpointer)
{
    if (g_owed.empty())
        return;
    if (!anyPending()) {
        g_owed.clear();
        return;
    }
    const auto waited = Clock::now() - g_pendingSince;
    if (waited >= GRACE) {
        runOwedWork();
        return;
    }
    // This frame shows the screen as it was; the next one comes when the
    // grace is over.
    if (g_graceSource == 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(GRACE - waited);
        g_graceSource = g_timeout_add(guint(std::max<long long>(left.count(), 1)), onGraceOver, nullptr);
    }
}

} // namespace

void doOwedWorkNow()
{
    if (g_owed.empty())
        return;
    if (g_graceSource != 0) {
        g_source_remove(g_graceSource);
        g_graceSource = 0;
    }
    if (!anyPending()) {
        g_owed.clear();
        return;
    }
    runOwedWork();
    if (wxWindow* window = g_window.get())
        window->Update();
}

void oweBeforeNextFrame(wxWindow* window, const OwedWork& work)
{
    if (!anyPending())
        g_pendingSince = Clock::now();
    if (std::find(g_owed.begin(), g_owed.end(), work) == g_owed.end())
        g_owed.push_back(work);
    if (g_window.get() != window)
        g_window = window;
    requestFrame();
}

} // namespace zq::client
