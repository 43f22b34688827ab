// Small services of command mode: where a command's text output goes (the
// console or a ">file" target), file references with a redirection prefix,
// program-file extensions, PROTECT, and the session's private work files.
#pragma once

#include <cstdint>
#include <string>

namespace zq {

// The channel number a command's file or printer output uses.
inline constexpr int LISTING_CHANNEL = 254;

// File-reference modes.
inline constexpr int FILEREF_READ = 1;
inline constexpr int FILEREF_CREATE = 2;
inline constexpr int FILEREF_APPEND = 3;
inline constexpr int FILEREF_DELETE = 4;

inline constexpr int DEFAULT_LISTING_RECORD_LENGTH = 32767;
inline constexpr char CTRL_Z = 0x1A;

// Program kinds: 0 none, 1 "qvs", 2 "qvo", 3 "qv", 4 "zqs", 5 "zqo", 6 "zq".
const char* programKindExtension(int kind);

// Reads a redirection character ("<" read, ">" create, ">>" append, "~"
// delete, anything else read; the first character is always consumed) and
// the file-name word after it. 0 or the language error.
int parseFileRef(const char* text, int& consumed, int& mode, std::string& name);

// Opens an OS path for the mode; handle receives a descriptor (none for
// mode 4). Create and append take the file's share lock first (a file
// another session holds gives that error, 4148); create empties the file
// only once the lock is held. Append positions at the end of the text,
// dropping one trailing Ctrl-Z; a missing file, or a reservation
// placeholder, is created. languageName (the qualified language name) lets
// a file this session reserved be used. 0 or the language error.
int openFileRef(const char* osPath, int mode, int& handle);
int openFileRef(const char* osPath, int mode, int& handle, const char* languageName);
// Closes a descriptor from openFileRef and releases its share lock.
int closeFileRef(int handle);

// parseFileRef, the drive mapping, then openFileRef.
int openFileRefByName(const char* text, int& consumed, int& handle, int* modeOut = nullptr);

// Where a command's text goes: the console (through the console writer) or
// a file opened by openListingChannel. Lines longer than the record length
// are split; carriage returns are dropped.
class ListingOutput {
public:
    ListingOutput() = default;
    ~ListingOutput();
    ListingOutput(const ListingOutput&) = delete;
    ListingOutput& operator=(const ListingOutput&) = delete;

    // target null or empty: the console. Otherwise the ">file" or ">>file"
    // text, or a plain name (replaced when `replace`). 0 or a negative error;
    // nothing is written anywhere on failure.
    int open(const char* target, bool replace, int recordLength = DEFAULT_LISTING_RECORD_LENGTH);
    // Copies text; each line feed writes the buffered line. With finalLineEnd
    // a last unfinished line is written too. 0 or a negative error.
    int write(const char* text, int length, bool finalLineEnd);
    // Writes a file target's buffered line, then bytes as they stand (no
    // line ends added, carriage returns kept). 0 or a negative error.
    int writeBytes(const char* data, int length);
    // Writes what is buffered and closes a file target. 0 or a negative error.
    int close();
    bool toFile() const { return m_fd >= 0; }

private:
    int flushLine();
    int m_fd = -1;
    int m_recordLength = DEFAULT_LISTING_RECORD_LENGTH;
    std::string m_line;
};

// Receives each console line of command output (the terminal layer installs
// it); returns the previous writer. Unset: lines are only logged.
using ConsoleTextWriter = void (*)(const std::string& line);
ConsoleTextWriter setConsoleTextWriter(ConsoleTextWriter writer);

// Screen operations on the console window (channel 0 of the current file
// chain; with no console channel yet the request goes without a window).
inline constexpr int SCREEN_OP_SCROLL_UP = 48;
inline constexpr int SCREEN_OP_ALERT = 80;
inline constexpr int SCREEN_OP_TEXT = 241;
// Sends one operation at (row, column) with an optional zero-terminated
// text; the terminal's result (0 when it did not answer).
int consoleScreenRequest(int operation, float row, float column, const char* text = nullptr);
// The start-up and exit form: value and number are the position's row and
// column.
void sendConsoleScreenOperation(int operation, int value, float number);
// Scrolls the console up one row, so the next output or prompt starts on a
// fresh bottom row.
void consoleLineFeed();
// Rows of the console window (24 when there is no console channel yet).
int consoleRows();
// Writes a text on a row of the console window.
void showConsoleText(int row, const std::string& text);
// ALERT: the terminal sounds its alert; with echo off the command line is
// also written on the last row and the console scrolls up one row.
void consoleAlert(const std::string& line, bool echoOff);

// PROTECT name[,] [RESERVE|RELEASE|READ|WRITE]: 0 or a negative error.
int protectCommand(const char* arguments);

// The session's private folder for work files (created mode 0700 on first
// use under `parent`, or the system's temporary folder when empty); "" when
// it cannot be made.
const std::string& sessionWorkFolder(const char* parent = nullptr);
// Creates a new work file in that folder (O_CREAT|O_EXCL|O_NOFOLLOW, mode
// 0600): the descriptor, or -1 with the error in the last-error slot.
int createWorkFile(const char* name, std::string& pathOut);
// Removes the folder and what is in it (end of session).
void removeSessionWorkFolder();

} // namespace zq
