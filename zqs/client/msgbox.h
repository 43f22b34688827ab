// MSGBOX_CALL: the program's message box on the terminal.
#pragma once

namespace zq::client {

// The dialog style for the buttons and icon codes (null means OK and
// information), or the negated error: -810 buttons, -811 icon.
long messageBoxStyle(const char* buttons, const char* icon);

// Shows the box: 1 OK, 2 Yes, 3 No, 4 Cancel, or the negated error.
int showClientMessageBox(const char* message, const char* caption, const char* buttons, const char* icon);

// Tests answer the box instead of a user: gets the style, returns the wx id.
typedef int (*MessageBoxRunner)(const char* message, const char* caption, long style);
void setMessageBoxRunner(MessageBoxRunner runner);

} // namespace zq::client
