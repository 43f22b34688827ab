// Every top-level window of the process (frames, dialogs, message boxes,
// menus, the print preview) is painted whole once the window system has
// mapped it, whatever came before the map.
//
// Under a window manager a window is mapped when the manager gets to it,
// which on a busy machine comes well after Show(). The toolkit holds back
// the painting of a top-level window while it waits for the manager to
// answer a size request; an answer that never comes (a request the manager
// carried out without a change, or one made while the window was still
// unmanaged) left the window black until the user moved it. At each map the
// window's own geometry is confirmed to the toolkit, as the manager is meant
// to do for a request it leaves as it is, and the whole window is
// invalidated; once more shortly after, for a request sent just after the
// map.
#pragma once

typedef struct _GtkWidget GtkWidget;

namespace zq {

// Installs the guard once per process; later calls do nothing.
void installMapPaintGuard();

// How many maps the guard has seen (tests).
int mapPaintGuardCount();

// Takes a top-level window off the screen at the window system's level: a
// manager that maps a window after the toolkit hid it again (shown and
// hidden at once) leaves it mapped where the toolkit counts it hidden.
void withdrawMappedWindow(GtkWidget* widget);

} // namespace zq
