// Operating-system commands on the terminal's machine: a program's request
// (CLIENTSHELL_CALL), the command-shell key and the PDF viewer, through the
// shared launcher. The command starts in the terminal's current directory;
// the terminal may hide or minimize its main frame while the command runs,
// and stays responsive and interruptible meanwhile: between its looks at
// the command the launcher serves events and the connection, and a key read
// then (the attention key, the wake-up key, aborted input) ends the command.
// GUI thread only.
#pragma once

#include <string>

namespace zq::client {

// Terminal bits of the launcher's flags.
inline constexpr int CLIENT_PROCESS_HIDE_FRAME = 0x8000;
inline constexpr int CLIENT_PROCESS_MINIMIZE_FRAME = 0x4000;
// The command-shell key: the shell in a terminal window, not waited for.
inline constexpr int COMMAND_SHELL_FLAGS = 9;

// Runs a command from the terminal's current directory (the window channel
// is not used): 0 or a language error.
int runClientProcess(int windowChannel, const char* command, int flags, int limitSeconds);
// The same in a directory (none: the process's own).
int runProcessWithWindowFlags(const char* directory, const char* command, int flags, int limitSeconds);
// Between the launcher's looks: one key without waiting; 0 to go on, else
// the code that ends the command (10022 aborted input, 9999 attention,
// 10010 the wake-up key). Any other key is used up.
int pollDuringClientProcess();

// The user's shell ("SHELL", else /bin/sh), as the command-shell key
// starts it.
std::string userShell();

} // namespace zq::client
