// The debugger link: one outside debugger attached over TCP. It can break
// into the running program and type commands into command mode; it hears
// where execution stopped, what the program wrote to its DEBUG:n channels
// and the log. Everything runs on the interpreter thread, inside the waits
// and the run loop's polls.
#pragma once

#include <cstdint>
#include <string>

namespace zq {

bool debuggerLinkUp();
// A debugger steps the program (a step or break stop, or RUN STEP): the
// terminal keeps the console up while the program runs.
bool debuggerStepping();

// Connects out to host[:port] (empty: this machine): 0 or 420/422/424.
int connectDebugger(const std::string& hostText);
// Waits for a debugger on 127.0.0.1:port: 0 or the error that ended the wait.
int listenForDebugger(int port);
// Ends the link; sendTerminate tells the debugger first.
void closeDebugConnection(bool sendTerminate);

// Serves a connected debugger without waiting (at most one request); the
// socket is looked at only every few milliseconds. True while the link is up.
bool pollDebugSocket();

// Sends one frame (channel data still buffered goes first).
void sendDebugPacket(int type, const void* data, int length);
void notifyEnterInputMode(int runStatus, int errorCode);
void notifySyntaxErrorIndent(int indent);
void notifyDebugLineBreak(int line, int clause);

// Command mode: true when the keyboard is to be read, false when a
// debugger command waits.
bool waitForDebuggerCommand();
// Moves a waiting debugger command into line; false when none waits.
bool takeDebuggerCommand(std::string& line);
bool debuggerCommandPending();

// DEBUG:n channels (handles 1000 + n): buffered, sent as DEBUGGER_FILE_DATA.
int queueDebuggerFileData(int handle, const void* data, int length);
// A log line (fromProgram: a program's LOG call); passwords are masked.
void forwardLogToDebugger(bool fromProgram, int level, const char* text);

// DEBUG CONSOLE and DEBUG LOG.
void setDebugConsoleOff(bool off);
int openDebuggerLog(const std::string& name, int mode);
void closeDebuggerLog();
void writeDebugLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Fills the hook slots that reach the link (executor, waits, stubs, log,
// file handles).
void installDebugLink();

} // namespace zq
