// Screen actions: every text-mode operation the interpreter asks of the
// terminal (SCREEN_CALL) and the ones the terminal performs on itself. An
// action works on a window of the text screen: positions of actions with an
// odd number are relative to the window's inside, -1/-2 meaning the print
// position and -1/-1 the window's cursor.
//
// The terminal keeps, per window number, the window block last received
// with the terminal-side fields the block does not carry (print position,
// cursor, last control byte, status, the saved area under the window).
// GUI thread only.
#pragma once

#include "zqs/shared/errnums.h"
#include "zqs/shared/records.h"
#include "zqs/termmodel/textcells.h"

#include <cstdint>
#include <memory>
#include <string>

namespace zq::client {

// Action numbers.
enum ScreenAction : int {
    SCREEN_PUT_CHAR = 17,
    SCREEN_CURSOR_REPORT = 32,
    SCREEN_SCROLL_UP = 48,
    SCREEN_SCROLL_DOWN = 64,
    SCREEN_BEEP = 80,
    SCREEN_STATUS_FLAG = 112,
    SCREEN_CURSOR_SHAPE = 128,
    SCREEN_MOVE_CURSOR = 129,
    SCREEN_FONT = 144,
    SCREEN_CLEAR_ALL = 145,
    SCREEN_LINE_DRAW = 160,
    SCREEN_CLEAR = 161,
    SCREEN_FILL_CHAR = 177,
    SCREEN_SET_ATTRIBUTE = 193,
    SCREEN_COUNTED_TEXT = 225,
    SCREEN_TEXT = 241,
    SCREEN_READ_CELLS = 257,
    SCREEN_DELETE_CHAR = 273,
    SCREEN_INSERT_CHAR = 289,
    SCREEN_COUNTED_TEXT_ATTRIBUTE = 305,
    SCREEN_TEXT_ATTRIBUTE = 321,
    SCREEN_DISABLE_DROP_BUTTONS = 322,
    SCREEN_DROP_BUTTON = 323,
    SCREEN_READ_ATTRIBUTE = 337,
    SCREEN_TEXT_CLEAR_REST = 353,
    SCREEN_SHOW_CARET = 512,
    SCREEN_HIDE_CARET = 528,
    SCREEN_STATUS_TEXT = 544,
    SCREEN_STATUS_FIELDS = 560,
    SCREEN_SAVE = 768,
    SCREEN_RESTORE = 784,
    SCREEN_RESET_WINDOW = 1280,
    SCREEN_LIBRARY_CLOSE = 1296,
    SCREEN_OPEN_WINDOW = 1536,
    SCREEN_CLOSE_WINDOW = 1552,
    SCREEN_REDRAW_BORDER = 1568,
    SCREEN_DISPLAY_MODE = 1792,
    SCREEN_DESTROY_CONTROLS = 2048,
    SCREEN_SHUTDOWN = 2304,
    SCREEN_APPLICATION_NAME = 4096,
    SCREEN_MINIMUM_SIZE = 4352,
    SCREEN_FREE_SAVED = 4608,
};

// ufborder bits.
inline constexpr std::uint8_t BORDER_PRESENT = 1;
inline constexpr std::uint8_t BORDER_SHADOW = 2;
inline constexpr std::uint8_t BORDER_SHADOW_RIGHT_FITS = 4;
inline constexpr std::uint8_t BORDER_SHADOW_BOTTOM_FITS = 8;
// ufstatus bit set and cleared by action 112.
inline constexpr std::uint8_t STATUS_FLAG_BIT = 0x80;
// A window of the text screen as the terminal keeps it.
struct ScreenWindowChannel {
    WindowBlock block;
    std::int32_t printPos = 0;      // cell offset where the last output ended
    std::int32_t cursorPos = 0;     // row x 256 + column inside the window
    std::uint8_t lastControl = 0;   // 7, 10 or 12
    std::uint8_t status = 0;
    std::unique_ptr<SavedCells> saved; // the area under the window (ufssave)

    int number() const { return block.ufnbr; }
    float absRow() const { return block.geometry[0].row; }
    float absColumn() const { return block.geometry[0].column; }
    float rows() const { return block.geometry[1].row; }
    float columns() const { return block.geometry[1].column; }
    std::uint8_t& border() { return block.options[WINDOW_OPTION_BORDER]; }
    std::uint8_t borderChar() const { return block.options[WINDOW_OPTION_BORDER_CHAR]; }
    bool libraryWindow() const { return block.options[WINDOW_OPTION_GUI] != 0; }
    AttributeEntry& attribute() { return block.attribute; }
};

// A position or size from the wire in whole cells (fractions cut, values
// beyond any screen and non-numbers bounded).
int screenCell(float value);
// The bell of control byte 7 and action 80, silent while unattended.
void ringScreenBell();

// The inside of a window in whole cells, kept on the screen.
struct WindowArea {
    int top = 0, left = 0, rows = 1, columns = 1;
    int lastRow() const { return top + rows - 1; }
    int lastColumn() const { return left + columns - 1; }
};
WindowArea windowArea(const ScreenWindowChannel& window, const TextCells& cells);

struct ScreenActionArgs {
    int action = 0;
    float row = 0, column = 0;
    std::int32_t value = 0;
    std::int32_t value2 = 0;
    const AttributeEntry* attribute = nullptr;
    const std::uint8_t* data = nullptr; // text, counted text or border specification
    std::uint32_t dataLength = 0;
    std::int32_t clickCode = 0;
    // Action 257: the bytes read (capacity in value2); action 337: the entry.
    std::string* cellsRead = nullptr;
    AttributeEntry* attributeOut = nullptr;
};

// What the actions need of the rest of the terminal. Unset hooks do
// nothing (the beep rings the GUI bell).
struct ScreenHooks {
    void (*beep)() = nullptr;
    void (*statusLineText)(const char* text, int mode) = nullptr;
    void (*statusLineMode)(int mode) = nullptr;
    void (*displayMode)(int mode) = nullptr;
    void (*applicationName)(const char* name) = nullptr;
    void (*savePlacements)() = nullptr;
    // Screen-description library: close-window (1) and new-page (2) for a
    // window number.
    void (*libraryNotify)(int kind, int windowNumber) = nullptr;
    // Native controls and GUI screen windows linked to a window.
    void (*destroyLinkedControls)(int windowNumber) = nullptr;
    void (*destroyScreenWindow)(int windowNumber) = nullptr;
    // Drop-button cells lose their click codes on action 322.
    bool (*dropButtonsDisabled)() = nullptr;
};
ScreenHooks& screenHooks();

// The cells the actions write to: the current text screen's, or the ones
// installed here (tests, hosts without a window). Null when none.
TextCells* screenCells();
void setScreenCells(TextCells* cells);

// The terminal's default attribute entry (the fields configuration's
// seventh entry; 0x3007 until one is received).
AttributeEntry terminalDefaultAttribute();

// The window store of the current session.
ScreenWindowChannel* findScreenWindow(int number);
// Stores the block under its window number, keeping the terminal-side
// fields of a window already known.
ScreenWindowChannel& receiveScreenWindow(const WindowBlock& block);
void removeScreenWindow(int number);
void clearScreenWindows();

// Saved areas handed to the interpreter as handles (SAVE_SCREEN_CALL).
int storeSavedArea(std::unique_ptr<SavedCells> area);
std::unique_ptr<SavedCells> takeSavedArea(int handle);

// Carries out one action; window null means the whole screen. The result
// is 0 unless the action reports one; actions on cells answer
// ERR_TERMINAL_NOT_AVAILABLE while there is no text screen.
int performScreenAction(ScreenWindowChannel* window, const ScreenActionArgs& args);

// Resolves the position of an odd action to a cell offset and the end of
// that offset's window row; false without cells.
bool positionToOffset(ScreenWindowChannel& window, float row, float column, int& offset, int& rowEnd);

// The SCREEN_CALL request: block null when none came. The block is updated
// for the reply; action 1552 removes the window afterwards.
int screenCallRequest(WindowBlock* block, const ScreenActionArgs& args);
// The text part of SCREEN_OPEN_CALL: stores the block and opens the window
// (action 1536: border bits, the saved area under it, border, shadow and
// caption). The block is updated for the reply; returns the action's result.
int screenOpenRequest(WindowBlock& block, int shadow, const AttributeEntry* borderAttribute,
                      const std::uint8_t* spec, std::uint32_t specLength);
// SAVE_SCREEN_CALL: a handle of the whole screen saved (0 when there is no
// screen or the window already holds a saved area).
int saveScreenRequest(int windowNumber);
// RESTORE_SCREEN_ASYNC and DELETE_SCREEN_ASYNC.
void restoreScreenRequest(int windowNumber, int handle);
void deleteSavedScreenRequest(int handle);
// READ_SCREEN_CALL: up to count cells of the window from the position.
std::string readScreenRequest(int windowNumber, float row, float column, int count);
// IS_MARKED_LINE_CALL: 1 when the window's last column holds 0 on the row.
int isMarkedLineRequest(int windowNumber, int row);

} // namespace zq::client
