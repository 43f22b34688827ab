// Keys typed at once after the key that closed a modal dialog: the display
// sent them to the dialog's window before it was hidden, and they wait in
// the toolkit's queue for that window, which has no more use for them and
// drops them once it is destroyed. Handed to the window the dialog was
// opened over, they reach it as keys typed a moment later would.
#pragma once

class wxWindow;
typedef union _GdkEvent GdkEvent;
typedef struct _GdkWindow GdkWindow;

namespace zq {

// Gives the keyboard to the top-level window of `to` at once, before a
// dialog over it is hidden, and holds it there (a keyboard grab) until the
// window manager has dealt with the dialog: keys the display server takes
// after this go there, none to the dialog the manager may still map and
// focus late, none to no window while it picks the next one. Nothing when
// that window is not shown.
void giveKeyboardTo(wxWindow& to);

// Once the dialog `from` is hidden: reads what the display server has sent
// so far, and the key events in the toolkit's queue for that (not yet
// destroyed) top-level window go to the top-level window of `to` instead,
// in order. The keyboard held for `to` is let go once the window manager
// has answered a request sent after the hiding. GUI thread only.
void handQueuedKeysOn(wxWindow& from, wxWindow& to);

// The same for a key event that reached the top-level window `from` (a
// popup that held the keyboard, now closed) and was kept from it: it goes
// to the top-level window of `to` first, then the keys queued after it.
void handKeysOn(const GdkEvent& first, GdkWindow* from, wxWindow& to);

} // namespace zq
