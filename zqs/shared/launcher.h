// The process launcher both deliverables share: an operating-system command
// started in a directory, waited for with a time limit while the caller's
// wait keeps its own events served, and ended when the caller's poll says
// so (ATTN, a debugger break, shutdown).
//
// A command line runs through /bin/sh -c (running it is the job); with
// SHELL_DIRECT its words run as a program and its arguments without a
// shell. Nothing the system adds is handed to a shell: the directory is set
// on the child directly and the first word is found on PATH, never first in
// the data directory. Each command gets a process group of its own, so a
// time-out or an interrupt ends everything it started; every child is
// reaped. SHELL_TERMINAL gives an interactive command (the command-shell
// key's shell) a terminal window of its own, as a console of its own would
// be on other systems, when the desktop has a terminal program.
#pragma once

#include <cstdint>
#include <string>

namespace zq {

// Flag bits; the ones not named here are the callers' own.
constexpr int SHELL_TERMINAL = 0x1;
constexpr int SHELL_MINIMISED = 0x4;
constexpr int SHELL_NO_WAIT = 0x8;
constexpr int SHELL_DIRECT = 0x10;
constexpr int SHELL_ON_TERMINAL = 0x40;
constexpr int SHELL_OWN_LIMIT = 0x100;
constexpr int SHELL_EXIT_CODE_ERROR = 0x1000;
constexpr int SHELL_HIDDEN = 0x2000;

constexpr int NO_TIME_LIMIT = -1;
// The most of a command's output kept when the caller asks for it.
constexpr int MAX_CAPTURED_OUTPUT = 4000;

// How the launcher waits between its looks at the command.
struct LaunchWait {
    // Waits up to this long while serving the caller's events (unset: sleeps).
    void (*wait)(std::int64_t microseconds) = nullptr;
    // 0 to go on waiting, else the error that ends the command (unset: 0).
    int (*poll)() = nullptr;
};

struct LaunchOutcome {
    int error = 0;       // 0 or a language error number
    bool ended = false;  // the command ended by itself (exitCode holds)
    int exitCode = 0;    // as the shell reports it: 128 + n for a signal n
};

// Runs command in osDirectory (none: the current one). With SHELL_NO_WAIT
// it returns once the command started (it is reaped later). A time-out
// ends the command with 4591, a poll's error ends it with that error, and
// with SHELL_EXIT_CODE_ERROR a nonzero exit code gives 4300. A command that
// cannot start gives the mapped system error (left in the error slot).
// output, when given for a command waited for, receives what it wrote on its
// standard output and error (at most MAX_CAPTURED_OUTPUT bytes, without the
// last line end) instead of the terminal that started the caller.
LaunchOutcome launchCommand(const char* osDirectory, const char* command, int flags, int limitSeconds,
                            const LaunchWait& wait, std::string* output = nullptr);

// 10022 for -2 (shutdown), 9999 for 1 (ATTN), 10010 for 4097 (debugger
// break), else 0.
int interruptToErrorCode(int key);

// Reaps commands started without waiting that have ended; returns how many
// are still running.
int reapBackgroundCommands();

// Splits a command line into words: blanks separate, single and double
// quotes group (and are removed). False for an unterminated quote.
bool splitCommandWords(const char* line, char* storage, int storageSize, char** words, int maxWords, int* count);

} // namespace zq
