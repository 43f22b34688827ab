// Operating-system commands of programs and the command console, run on this
// machine (through the shared launcher, zqs/shared/launcher.h) or on the
// terminal's.
#pragma once

#include "zqs/shared/launcher.h"

#include <cstdint>
#include <string>

namespace zq {

constexpr int DEFAULT_SHELL_LIMIT = 240; // seconds; -1 means no limit

// What the runner needs of other units; unset hooks behave as noted.
struct ShellHooks {
    // Waits while a command runs (unset: the interpreter's wait slice, which
    // serves the terminal and the debugger).
    void (*wait)(std::int64_t microseconds) = nullptr;
    // The pending interrupt key: 1 ATTN, 4097 debugger break, -2 shutdown, else 0 (unset: 0).
    int (*pollInterrupt)() = nullptr;
    // True when the terminal is connected over the network (unset: false).
    bool (*clientServer)() = nullptr;
    // The console window's channel number for terminal commands (unset: 0).
    int (*consoleWindow)() = nullptr;
    // Runs a command of this machine in place of the shell, with the
    // arguments of runLocalCommand: 0 or a language error (unset: the shell).
    // Tests and fuzzing install a stand-in, so no input reaches a shell.
    int (*runLocal)(const char* osDirectory, const char* command, int flags, int limitSeconds) = nullptr;
};
void setShellHooks(const ShellHooks& hooks);

// SHELL LIMIT of the configuration.
void setShellLimit(int seconds);
int shellLimit();

// Runs a command: 0 or a language error number (also left in the slot).
// ownLimitSeconds applies with SHELL_OWN_LIMIT. output, when given, receives
// what a command of this machine that was waited for wrote on its standard
// output and error (at most MAX_CAPTURED_OUTPUT bytes) instead of the
// terminal that started the interpreter.
int runShellCommand(const char* command, int flags, int ownLimitSeconds = -1, std::string* output = nullptr);
// Runs a command in an OS directory on this machine.
int runLocalCommand(const char* osDirectory, const char* command, int flags, int limitSeconds,
                    std::string* output = nullptr);

// Network-drive connections do not exist here: nothing to cancel.
void cancelNetConnections();
// The line the status report shows about them.
const char* netConnectionsStatusText();

} // namespace zq
