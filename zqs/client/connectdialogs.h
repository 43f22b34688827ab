// The dialogs of connecting: the progress dialog while the terminal reaches
// the listener, logs in and reaches its interpreter (shown only when that
// takes longer than a second, turned into the error report when it fails),
// and the credentials dialog the security process asks for.
#pragma once

#include <string>

namespace zq::client {

// ---- connection dialog -----------------------------------------------------------------

// Creates the dialog hidden (first connection or reconnection texts) unless
// one is open, and arms the one-second show timer.
void openConnectionDialog(bool reconnect);
void startConnectionDialogTimer();
// Hides the dialog for reuse (another dialog takes over).
void releaseConnectionDialog();
void closeConnectionDialog();
// A detail line; 0 (nothing when no dialog is open).
int setConnectionDialogDetails(const char* text);
// Turns the open dialog into the error report and shows it modally; -1
// when none is open.
int showConnectionError(const char* text);
// The fatal path's and FATALERROR_CALL's report while a connection dialog
// is open: the dialog turns into the error report, shown until the user
// answers it, and goes; -1 (nothing shown) when none is open.
int reportIntoConnectionDialog(const char* text);
// Set once the listener has been reached: the report then shows the error
// itself instead of the firewall hint.
void noteListenerReached();
bool connectionDialogOpen();

// ---- credentials -----------------------------------------------------------------------

// The security process's title and message (the message is shown once).
void setCredentialsDialogTitle(const std::string& title);
void setCredentialsDialogMessage(const std::string& message);
const std::string& credentialsDialogTitle();
void resetCredentialsDialogTexts();
// The tries left before the listener ends the login, shown as a line of the
// next credentials dialog ("2 attempts left"); 0 shows none.
void setCredentialsAttemptsLeft(int attempts);
std::string attemptsLeftText(int attempts);

// The user name and password dialog: 1 when confirmed (the buffers hold the
// entries, each cut to its size - 1 and terminated), 0 when cancelled.
int askUserCredentials(char* user, int userSize, char* password, int passwordSize);

} // namespace zq::client
