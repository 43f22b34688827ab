// The terminal core: KEYBOARD_CALL with its wait modes and the type-ahead
// buffer, the keys the terminal acts on itself (print screen, line-draw
// digit mode, command shell), printing the screen and the choice list.
// GUI thread only, inside the dispatch of the request.
#pragma once

#include "zqs/shared/requestshapes.h"
#include "zqs/termmodel/keyqueue.h"

#include <cstdint>
#include <string>
#include <vector>

namespace zq::client {

inline constexpr int TYPE_AHEAD_SLOTS = 129;

struct TypeAheadBuffer {
    std::int32_t keys[TYPE_AHEAD_SLOTS] = {};
    bool keypadDecimal[TYPE_AHEAD_SLOTS] = {};  // beside its key (keyqueue.h)
    // What the key queue knew of each key (the window and the key typed):
    // a dialog that takes keys typed ahead applies the typed key.
    KeyExtraData extra[TYPE_AHEAD_SLOTS];
    int writeIndex = 0;
    int readIndex = 0;
    int scanIndex = 0;
    bool empty() const { return readIndex == writeIndex; }
    bool full() const { return (writeIndex + 1) % TYPE_AHEAD_SLOTS == readIndex; }
    void clear() { writeIndex = readIndex = scanIndex = 0; }
};
TypeAheadBuffer& typeAheadBuffer();

int keyboardRequest(int action, int value);
int keyboardRoutine(int action, int value);
int readTerminalKey(bool noWait);
// The oldest key the interpreter's polls moved to the type-ahead buffer,
// its extra data as getLastKeyExtra's; KEY_NONE when there is none.
int takeTypeAheadKey();
// Whether the key readTerminalKey returned last is the keypad's decimal key.
bool terminalKeyFromKeypadDecimal();

// The text screen as the print-screen key reads it: one character and the
// low attribute byte (foreground bits 0-3, background 4-7) per cell.
struct TextScreenImage {
    int rows = 0;
    int columns = 0;
    std::vector<std::uint8_t> characters;
    std::vector<std::uint8_t> attributes;
};
typedef bool (*TextScreenReader)(TextScreenImage& image);
void setTextScreenReader(TextScreenReader reader);

// rows + 1 lines of the screen width: cells kept when printable (32-126 or a
// single-line box character) and not invisible, then the status line.
std::string buildPrintScreenText(const TextScreenImage& image, const std::string& statusLine);
void requestPrintScreen(int rows, int columns, const std::string& text);
void printTextScreen();
void printWindowPicture(const char* printerName);

int selectChoice(int windowNumber, const char* caption, const std::vector<std::string>& choices, int initialIndex);

// The program the command-shell key starts (the user's shell, clientprocess.h).
void setShellCommandPath(const std::string& path);
const std::string& shellCommandPath();

// Wall-clock seconds for timed waits (tests replace it).
typedef std::int64_t (*SecondsClock)();
void setSecondsClock(SecondsClock clock);

void resetTerminalCore();

} // namespace zq::client
