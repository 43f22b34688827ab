// Output lines of display files and windows: PRINT builds a line in the
// channel's record buffer (the length word holds the 1-based output column
// while the line is open) and ends it with flushOutputLine, which writes it
// to the file with its line end, or draws it on the window's bottom row and
// scrolls.
#pragma once

#include "zqs/files/channels.h"

#include <cstdint>
#include <string>

namespace zq {

// The screen device: a display file on it prints to channel 0's window.
constexpr std::int32_t SCREEN_DEVICE_HANDLE = 11002;
constexpr std::uint32_t FORMAT_SERIAL = 65;
// Line ends of a display file (ufeol).
constexpr int EOL_NONE = 0;
constexpr int EOL_LF = 1;
constexpr int EOL_CRLF = 2;
// flushOutputLine: n > 0 that many line ends, 0 "\r" only, -1 one line end
// unless the line ends in a form feed, -2 the length word is the length.
constexpr int FLUSH_NORMAL = -1;
constexpr int FLUSH_COUNTED = -2;
constexpr int PRINT_ZONE = 24;

// Terminal operations used for window output; unset, windows draw nothing.
struct PrintScreenHooks {
    void (*text)(ufcb& window, float row, const char* bytes, int length) = nullptr;
    void (*scroll)(ufcb& window) = nullptr;
    void (*title)(const char* text) = nullptr; // the main window's title
    // Border and caption of a window: the attributes, the option bit 0x80
    // and the eight border characters followed by the caption.
    void (*caption)(ufcb& window, const AttributeEntry& attribute, int flags, const std::string& data) = nullptr;
};
void setPrintScreenHooks(const PrintScreenHooks& hooks);
const PrintScreenHooks& printScreenHooks();
// Connects the hooks to the terminal's screen requests.
void installPrintScreenRequests();

// Settings read by the line machinery.
struct PrintSettings {
    bool recordsToRecl = false; // OPTION 4: lines of EOL=NONE files are ufreclen long
};
PrintSettings& printSettings();

// True for a window channel or a display file on the screen device.
bool printsToScreen(const ufcb& u);

inline int outputColumn(const ufcb& u) { return bufferLength(u); }
void setOutputColumn(ufcb& u, int column);
// Blank-fills the line and sets the column to 1.
void resetOutputLine(ufcb& u);

// A line of the system's own on the console of the current program, where
// the user looks now (a loss the user must hear of at once).
void showNoticeOnConsole(const char* text);
// Ends the pending line; error gets 0 or a language error. The buffer is
// reset in every case.
void flushOutputLine(ufcb& u, int n, int& error);
// Writes what PRINT left on the open line, without a line end, and starts
// a new line (a stream whose reads and writes mix, an HTTP channel): 0 or
// the write's error.
int writePendingText(ufcb& u);
// Appends bytes at the column, ending the line whenever it is full.
void appendOutputText(ufcb& u, const char* text, int length, int& error);
// Moves to the next print zone, or ends the line when the zone does not fit.
void moveToNextZone(ufcb& u, int& error);
// TAB(n): a column left of the current one ends the line first.
void tabToColumn(ufcb& u, double n, int& error);
// The end of a PRINT statement: 701 when the page is full; a window's
// partial line is shown at once. lastControl: the control character the
// statement printed (0 none).
int finishPrintStatement(ufcb& u, int lastControl);
// The control character the current statement printed (12 form feed).
void setLastControlCharacter(int c);

// The border form of PRINT: on channel 0 (or the command console 225) the
// main window's title becomes the second text when given, else the first;
// each is used up to 500 characters. On another window the first text is
// a border specification and display attributes, the second the caption:
// 0, 721 for a window without a border, or the parsers' error.
int setWindowTitle(ufcb& u, const char* first, int firstLength, const char* second, int secondLength);

// The lines printed since the last form feed.
inline std::int32_t pageLineCount(const ufcb& u) { return u.uffcb ? u.uffcb->pageLineCount : 0; }

} // namespace zq
