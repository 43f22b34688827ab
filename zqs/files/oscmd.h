// Operating-system commands of programs and the command console, run on this
// machine or on the terminal's.
//
// A command line runs through /bin/sh -c (running it is the job); with
// SHELL_DIRECT the words of the line run as a program and its arguments
// without a shell. Nothing the system adds is handed to a shell: the
// directory is set on the child directly and the first word is found on
// PATH, never first in the data directory. Each command gets a process group
// of its own, so a time-out, ATTN or shutdown ends everything it started;
// every child is reaped.
#pragma once

#include <cstdint>
#include <string>

namespace zq {

// Flag bits of runShellCommand; other bits go to the terminal unchanged.
constexpr int SHELL_MINIMISED = 0x4;
constexpr int SHELL_NO_WAIT = 0x8;
constexpr int SHELL_DIRECT = 0x10;
constexpr int SHELL_ON_TERMINAL = 0x40;
constexpr int SHELL_OWN_LIMIT = 0x100;
constexpr int SHELL_EXIT_CODE_ERROR = 0x1000;
constexpr int SHELL_HIDDEN = 0x2000;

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
constexpr int MAX_CAPTURED_OUTPUT = 4000;

// 10022 for -2, 9999 for 1, 10010 for 4097, else 0.
int interruptToErrorCode(int key);

// Network-drive connections do not exist here: nothing to cancel.
void cancelNetConnections();
// The line the status report shows about them.
const char* netConnectionsStatusText();

// Reaps commands started without waiting that have ended; returns how many
// are still running.
int reapBackgroundCommands();

// Splits a command line into words: blanks separate, single and double
// quotes group (and are removed). False for an unterminated quote.
bool splitCommandWords(const char* line, char* storage, int storageSize, char** words, int maxWords, int* count);

} // namespace zq
