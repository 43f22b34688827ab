// The terminal's key numbering: every keystroke, mouse click and wheel step
// that reaches a program is one signed 32-bit code of this table. The server
// receives these codes in KEYBOARD_RET and in the field-editing replies.
#pragma once


#include <cstdint>
#include <string>

namespace zq::client {

// Editing keys (several share the Ctrl+letter codes 1-26).
inline constexpr int KEY_CTRL_A = 1;
inline constexpr int KEY_ATTENTION_BREAK = 1;
inline constexpr int KEY_PAGE_UP = 2;
inline constexpr int KEY_CTRL_INSERT = 3;
inline constexpr int KEY_DELETE = 4;
inline constexpr int KEY_END = 5;
inline constexpr int KEY_PAGE_DOWN = 6;
inline constexpr int KEY_SHIFT_TAB = 7;
inline constexpr int KEY_BACKSPACE = 8;
inline constexpr int KEY_TAB = 9;
inline constexpr int KEY_DOWN = 10;
inline constexpr int KEY_UP = 11;
inline constexpr int KEY_RIGHT = 12;
inline constexpr int KEY_ENTER = 13;
inline constexpr int KEY_LEFT = 14;
inline constexpr int KEY_PAD_MINUS = 15;
inline constexpr int KEY_PRINT_SCREEN = 16;
inline constexpr int KEY_INSERT = 17;
inline constexpr int KEY_PAD_PLUS = 21;
inline constexpr int KEY_SHIFT_INSERT = 22;
inline constexpr int KEY_HOME = 23;
inline constexpr int KEY_SHIFT_DELETE = 24;
inline constexpr int KEY_ATTENTION = 25;
inline constexpr int KEY_COMBO_ESCAPE = 26;
inline constexpr int KEY_ESC_TYPED = 27;
inline constexpr int KEY_LINE_DRAW_TOGGLE = 28;
inline constexpr int KEY_COMMAND_SHELL = 29;
inline constexpr int KEY_SWALLOWED = 30;

inline constexpr int KEY_TAB_PAGE_CHANGE = 0x5C00;
// 0x5D00, a frame close request, is KEY_FRAME_CLOSE of the windows layer.
inline constexpr int KEY_MENU_CHOSEN = 0x6200;
inline constexpr int KEY_ESCAPE = 0x6300;
inline constexpr int KEY_TIMEOUT = 0x6500;
inline constexpr int KEY_WHEEL_FORWARD = 0x7C00;
inline constexpr int KEY_WHEEL_BACKWARD = 0x7D00;

// Shift, Ctrl and Alt with Left, Right, Up, Down, Enter, Home, End, Page Up,
// Page Down: base + index << 8.
inline constexpr int KEY_SHIFT_BASE = 0xA000;
inline constexpr int KEY_CTRL_BASE = 0xC000;
inline constexpr int KEY_ALT_BASE = 0xE000;
enum NavigationIndex : int {
    NAV_LEFT = 0,
    NAV_RIGHT = 1,
    NAV_UP = 2,
    NAV_DOWN = 3,
    NAV_ENTER = 4,
    NAV_HOME = 5,
    NAV_END = 6,
    NAV_PAGE_UP = 7,
    NAV_PAGE_DOWN = 8,
};
constexpr int navigationCode(int base, int index) { return base + (index << 8); }

inline constexpr int KEY_LEFT_PRESS = 0xB000;
inline constexpr int KEY_LEFT_DOUBLE = 0xB100;
inline constexpr int KEY_RIGHT_PRESS = 0xB400;
inline constexpr int KEY_RIGHT_DOUBLE = 0xB500;
inline constexpr int KEY_LEFT_RELEASE = 0xB600;
inline constexpr int KEY_CTRL_SHIFT_TAB = 0xB700;
inline constexpr int KEY_CTRL_TAB = 0xB900;
// Native controls queue the keys of their own events from here on
// (0xCD00, 0xCE00, 0xD000, 0xD100), up to KEY_DROP_BUTTON.
inline constexpr int KEY_CONTROL_EVENTS_FIRST = 0xCD00;
inline constexpr int KEY_DROP_BUTTON = 0xD200;
inline constexpr int KEY_WAKE_UP = 4097;

inline constexpr int KEY_NONE = -1;
inline constexpr int KEY_ABORTED = -2;

// F1-F12 (n = 1-12) plain, with Shift and with Ctrl.
constexpr int functionKeyCode(int n) { return n << 8; }
constexpr int shiftFunctionKeyCode(int n) { return (n + 10) << 8; }
constexpr int ctrlFunctionKeyCode(int n) { return (n + 20) << 8; }

// 1 with the function-key number (0 above 2559999) when the code is not 0 and
// its low byte is 0; else 0.
int isFunctionKeyCode(int code, int* number);

// "F<n>" for a function-key code of F1 to Ctrl+F12 (n 1-32), else "X" and two (or, when bits 8-15 are
// set, four) upper-case hex digits; cut to size - 1 and terminated.
void formatKeyCodeName(char* buffer, int size, int code);

// The Alt code of a printable character (letters in either case), or 0 when
// Alt with that character gives no key.
int altKeyCode(int character);

// Line-draw digit mode: '0'-'9' and '.' become code page 437 box-drawing
// characters laid out like the numeric keypad; other codes are unchanged.
int lineDrawDigitCode(int code);

// The single-line box characters that a printed text screen keeps.
bool isPrintableBoxCharacter(int character);

} // namespace zq::client

namespace zq::client {

// Field data and screen text are bytes of one fixed 8-bit code page: code
// page 437. Its upper half holds the box-drawing characters 179-218 that the
// line-draw digit mode types and the painter draws, so the numbering of the
// key layer and of screen cells is the same. Bytes are converted to and from
// the toolkit's Unicode only at the edge: typed characters and shown text.
char32_t codePageToUnicode(std::uint8_t byte);
// The byte of a Unicode character, or -1 when the code page lacks it.
int unicodeToCodePage(char32_t character);
// A text of code page bytes (up to its first NUL) as a wide text for the GUI.
std::wstring codePageToWide(const char* text);
// A wide text as code page bytes; characters the code page lacks become '?'.
std::string wideToCodePage(const std::wstring& text);

} // namespace zq::client
