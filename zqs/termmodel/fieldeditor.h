// The field keystroke editor: edits one field (or one cell a grid, list,
// combo box, tool bar or component hands over) until a key ends it, and
// reports that key as an action code, the FKEY value the interpreter sees.
//
// The editor works on the field record and its screen control; everything
// the terminal around it must do (read a key, beep, the caret, the status
// line, help, the date picker, the clipboard, telling the interpreter about
// keystrokes) goes through FieldEditorView, which the caller implements.
// GUI thread only.
#pragma once

#include "zqs/shared/records.h"
#include "zqs/termmodel/fieldformat.h"
#include "zqs/termmodel/fieldrecord.h"
#include "zqs/termmodel/fieldsstate.h"
#include "zqs/termmodel/screencontrol.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zq::term {

class ScreenControl;

// Action codes the editor ends a field with.
namespace fieldaction {
inline constexpr int NONE = -1;            // still editing
inline constexpr int ENTER = 0;
inline constexpr int EXIT_LEFT = 13;       // exitStyle 40: Left or Backspace
inline constexpr int EXIT_RIGHT = 14;      // exitStyle 40: Right
inline constexpr int PAGE_UP = 90;
inline constexpr int PAGE_DOWN = 91;
inline constexpr int ESCAPE = 99;
inline constexpr int HELP = 100;
inline constexpr int TIMEOUT = 101;
inline constexpr int PREVIOUS = 102;
inline constexpr int LEFT_OUT = 103;
inline constexpr int NEXT = 104;
inline constexpr int UP = 105;
inline constexpr int DOWN = 106;
inline constexpr int ADVANCE = 107;
inline constexpr int SELECT_LEFT = 108;
inline constexpr int SELECT_RIGHT = 109;
inline constexpr int TAB = 110;
inline constexpr int BACK_TAB = 111;
inline constexpr int HOME = 112;
inline constexpr int END = 113;
inline constexpr int FIELD_PLUS = 114;
inline constexpr int FIELD_MINUS = 115;
inline constexpr int CTRL_RIGHT = 116;
inline constexpr int FLAG_HOME = 122;      // field flag HOME_END_EXIT
inline constexpr int FLAG_END = 123;
inline constexpr int WHEEL_UP = 124;
inline constexpr int WHEEL_DOWN = 125;
inline constexpr int MULTI_LINE_PASTE = 132;
inline constexpr int KEYSTROKE_APPEND = 140;
inline constexpr int DATA_CHANGED = 141;
inline constexpr int KEYSTROKE_OTHER = 142;
inline constexpr int CLICK = 200;
inline constexpr int SECOND_CLICK = 201;
inline constexpr int CLICK_THEN_KEY = 210;  // the key after it ends input as an FKEY
inline constexpr int SELECT_CHARACTER = 256;  // + the character, SELECT mode
} // namespace fieldaction

// Remembered insert modes.
inline constexpr int INSERT_MODE_UNKNOWN = 0;
inline constexpr int INSERT_MODE_DEFAULT = 1;
inline constexpr int INSERT_MODE_OVERWRITE = 2;
inline constexpr int INSERT_MODE_INSERT = 3;

// Values of FieldsConfig::insertState and insertPersistent.
inline constexpr std::uint8_t INSERT_SETTING_UNSET = 1;
inline constexpr std::uint8_t INSERT_SETTING_OFF = 2;
inline constexpr std::uint8_t INSERT_SETTING_ON = 3;
inline constexpr std::uint8_t INSERT_SETTING_MIN_LENGTH = 4;
inline constexpr std::uint8_t INSERT_PERSISTENT = 0;
inline constexpr std::uint8_t INSERT_NON_PERSISTENT = 1;

// The terminal-wide insert state: lives for the session.
struct InsertModeState {
    bool insert = false;
    int shortMode = INSERT_MODE_UNKNOWN;
    int longMode = INSERT_MODE_UNKNOWN;
    bool wordShown = false;   // the status line shows "INSERT" or "OVER"
};
InsertModeState& insertModeState();

// What the editor needs of the terminal. Every operation has a harmless
// default so a caller implements only what it shows.
class FieldEditorView {
public:
    virtual ~FieldEditorView() = default;

    // The next key, waiting up to waitSeconds (0 without limit, below 0 not
    // at all): a key code, KEY_TIMEOUT, or KEY_ABORTED when the keyboard
    // closed.
    virtual int readKey(int waitSeconds) = 0;
    // Whether the key readKey returned last came from the numeric keypad's
    // decimal key (a '.' that a number field types as its decimal separator).
    virtual bool keyFromKeypadDecimal() { return false; }
    virtual void beep() {}
    // Input starts (busy true) and ends on the field's window.
    virtual void markWindowInput(int window, bool busy) {}
    virtual void showCaret(bool on) {}
    // The status line: field 0 (the mode word) and field 7 (row:column).
    virtual std::string statusModeText() { return {}; }
    virtual void setStatusModeText(const AttributeEntry& attribute, const std::string& text) {}
    virtual void setStatusCursorText(const AttributeEntry& attribute, const std::string& text) {}
    // The cell (0-based) of the field's cursor in the field's own window.
    virtual CellPoint cursorCell(const FieldRecord& field, const ScreenControl& control);
    // The field becomes the current field of its window.
    virtual void setCurrentField(FieldRecord& field, ScreenControl& control) {}
    // Opens the field's help; 0, or the help window's error.
    virtual int openHelp(FieldRecord& field, const std::string& helpText) { return 0; }
    virtual bool helpWindowOpen() { return false; }
    // The date picker on the field's text: the day chosen, 0 when none.
    virtual double runDatePicker(const FieldRecord& field, const std::string& text) { return 0; }
    // KEYSTROKE_VALUE_ASYNC with the key.
    virtual void sendKeystrokeValue(int key) {}
    // The clipboard's text; false when it holds none.
    virtual bool readClipboard(std::string& text) { return false; }
    // A day number kept in the clipboard's spreadsheet form for the pasted
    // cell whose text is referenceText, cellIndex counted from 0.
    virtual bool readClipboardDate(const std::string& referenceText, int cellIndex, double& days) { return false; }
    // The client settings' remembered insert modes of this session.
    virtual void loadInsertModes(int& shortMode, int& longMode) {}
    virtual void saveInsertModes(int shortMode, int longMode) {}
    // An editable combo box (the control showing the field): the first item
    // beginning with prefix, when the settings let it complete.
    virtual bool comboItemStartingWith(const FieldRecord& field, const ScreenControl& control,
                                       const std::string& prefix, std::string& item)
    {
        return false;
    }
    // A line-editing field grew one row: the window scrolls up one line and
    // its fields are shown again.
    virtual void lineFieldGrew(FieldRecord& field) {}
    // A SEARCH or FILTER field's text changed: its list or grid moves its
    // selection.
    virtual void searchTextChanged(const FieldRecord& field, const ScreenControl& control) {}
    // The cursor of the field's native control (key 0xB600); -1 none.
    virtual int nativeCursor(const ScreenControl& control) { return -1; }
};

// One visit of a field.
struct FieldEditRequest {
    FieldRecord* field = nullptr;         // required
    ScreenControl* control = nullptr;     // required: the field's control
    FieldsState* state = nullptr;         // required: mode, exitStyle, fkey
    const FieldsConfig* config = nullptr; // required
    FieldEditorView* view = nullptr;      // required
    std::string helpText;                 // "" none; first character the user level
    int wait = 0;                         // seconds; 0 without limit
    bool* helpShown = nullptr;            // in/out; may be null
    int startPosition = -1;               // -1: the field's own
    bool markingFlag = true;              // DATAHILITE marks the data
    bool caretFlag = true;
    bool guiControls = false;             // the field's control is a native one
    bool hotKeyAsFkey = false;            // OPTION 48
    bool pictureControl = false;          // a picture control's field: no help window
    FieldFormatContext format{};          // reads typed numbers back (config and state)
    // A date field's program value as a day number; none where the field
    // has no value of its own (a line input, a grid's cell): a picker then
    // opens at the field's text.
    std::optional<double> dayNumber;
};

// Prepares the field (date text, start cursor, data highlight, insert mode)
// and runs the editor. Returns 0 or an error (a help window's error; 9999,
// 10010, 10022 from the keyboard); action gets the action code.
int prepareFieldForInput(FieldEditRequest& request, int& action);

// The key loop alone, on a prepared field.
int runFieldEditor(FieldEditRequest& request, int& action);

// Label fields and picture controls: 0 for keys that end input as they
// are, 1 for characters, 2 with the action code in action.
int mapKeyToFieldAction(int key, int& action);

// The character accepted at position (case-converted), or 255 when refused.
int validateFieldChar(const FormatField& view, const FieldRecord& field, int position, int character);

// Insert mode.
bool isInsertMode();
// Whether the field edits in insert mode by the settings and the remembered
// modes (the view loads remembered modes from the client settings).
bool decideInsertMode(const FieldRecord& field, const FieldsConfig& config, FieldEditorView* view);
// SET_CURRENT_INSERT_MODE_ASYNC: the long-field mode becomes the INSERT
// setting.
void resetLongFieldInsertMode(const FieldsConfig& config);

// Clipboard text: 0 empty, 1 one line, 2 several lines.
int classifyClipboardText(const std::string& text);
// The next line of text from position (moved past its line end): tabs as
// blanks to the next multiple of 8 (at most 7), at most 2000 characters.
// False at the end of the text.
bool readClipboardLine(const std::string& text, std::size_t& position, std::string& line);

// A field of a request with its control, for pasting over several fields.
struct PasteTarget {
    FieldRecord* field = nullptr;
    ScreenControl* control = nullptr;
    bool takesNoText = false;   // a grid, list or hidden field: skipped like a protected one
};
// Several lines of clipboard text (its first 1020 bytes) into the fields
// from first on, one line a field, protected fields skipped; in a request of more than one field each
// field not edited by its picture is cleared first. A line is inserted at the
// cursor, overwriting only in a field edited by its picture. shared gives the
// state, configuration and view. Returns the number of fields that took a
// line; filled, when given, gets their indexes.
int pasteIntoFields(const std::vector<PasteTarget>& targets, int first, const std::string& text,
                    FieldEditRequest& shared, std::vector<int>* filled = nullptr);

// The day number's text by the picture with names padded to their full
// width; empty for day 0.
std::string formatDatePadded(const FieldsConfig& config, double days, const std::string& picture);

} // namespace zq::term
