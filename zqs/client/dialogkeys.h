// Modal dialogs of the terminal whose later keys are the program's: every
// key typed goes to the dialog until one ends it, and those typed after it,
// at once or later, reach the terminal's key queue in the order typed.
// GUI thread only.
#pragma once

class wxDialog;
class wxKeyEvent;
class wxWindow;

namespace zq::client {

// Queues a key event that reached an ended dialog for the terminal, as the
// terminal's own window would have queued it.
void queueKeyForTerminal(wxKeyEvent& event);

// Before a dialog over `over` ends: the keyboard goes to that window at
// once, so keys typed after this one reach no other window.
void keepLaterKeysFor(wxWindow& over);

// Shows `dialog` modally over `over` and hands the key events the display
// had sent it after it ended on to `over`'s window. The dialog's answer.
int showModalKeepingLaterKeys(wxDialog& dialog, wxWindow& over);

} // namespace zq::client
