// Work owed to the screen, done just before the toolkit next draws a window
// (at the start of a frame of its top-level window), or at once when the
// terminal goes to wait: hiding the text boxes a field request left,
// repainting where labels changed. A request that comes first can take
// back what it finds as it stands, so a program that shows labels and then
// text boxes at the same cells costs the toolkit neither a hide nor a
// repaint, whenever the events are served in between.
// GUI thread only.
#pragma once

#include <wx/window.h>

namespace zq::client {

// What is owed: run() does it; pending() tells whether anything is left to
// do (what a field request took back since is not).
struct OwedWork {
    void (*run)() = nullptr;
    bool (*pending)() = nullptr;
    bool operator==(const OwedWork&) const = default;
};

// Has the work run before a frame of the window's top level (the work of
// every window runs then), once it has been owed for a few milliseconds: a
// field request that follows at once (INPUT FIELDS after PRINT FIELDS)
// comes first, and a frame that falls between them draws the screen as it
// was. A window not yet realized has it run when the events are next
// served. Called before the caller records what it owes.
void oweBeforeNextFrame(wxWindow* window, const OwedWork& work);

// Does what is owed at once and paints it: the terminal is going to wait
// (for a key, for time to pass), so the screen as it stands is the one the
// user sees meanwhile. Waiting for the next frame would cost up to a frame
// more, since a frame often fell between the requests.
void doOwedWorkNow();

} // namespace zq::client
