// The field editor's working state for one visit of a field, shared by its
// source files (preparation, the key loop, the editing operations).
#pragma once

#include "zqs/termmodel/fieldeditor.h"
#include "zqs/termmodel/keycodes.h"
#include "zqs/termmodel/screencontrol.h"

#include <string>

namespace zq::term {

// Keys with no name of their own in the key table.
inline constexpr int KEY_CTRL_R = 18;
inline constexpr int KEY_CTRL_T = 20;
inline constexpr int KEY_MOUSE_ESCAPE = 0xB300;
inline constexpr int KEY_MOUSE_NOTHING = 0xB200;

// Attribute entries of the fields configuration the status line uses.
inline constexpr int ATTRIBUTE_SCREEN_S = 4;
inline constexpr int ATTRIBUTE_SCREEN_R = 5;

// The control that reported the last keystroke of a DATACHG or KEYSTROKE
// field: its cursor survives the next visit. Only compared, never used.
const ScreenControl*& lastKeystrokeControl();

// Shift, Ctrl and Alt forms of the navigation keys.
struct NavKey {
    int base = 0;    // KEY_SHIFT_BASE, KEY_CTRL_BASE or KEY_ALT_BASE
    int index = 0;   // NavigationIndex
};
bool decodeNavigationKey(int key, NavKey& out);

class FieldEditor {
public:
    explicit FieldEditor(FieldEditRequest& request);

    int prepareAndRun(int& action);
    int run(int& action);

    // ---- editing operations on the field through its control
    bool moveCursor(int position);
    bool moveCursorBy(int delta) { return moveCursor(m_field.cursor + delta); }
    void moveCursorMarking(int position);
    bool insertText(const char* text, int length, bool overwrite);
    void deleteRange(int start, int end);
    int blankRange(int start, int end);
    bool growLineField();
    void typeChar(int character, bool fromKeyboard);
    int keypadDecimalAsSeparator(int key);
    void paste();
    void pasteLine(const std::string& line, bool overwrite);
    void clearForPaste();
    void pasteDate(double days);

private:
    // preparation
    void normaliseDate();
    void pickFromValue(double value);
    void showDate(std::string shown, bool picked);
    void decideMode();
    void showInsertWord();
    // key loop
    bool skipLiteral();
    bool handleMarkingKey(int key);
    bool handleMarkedEdit(int key);
    void applyKey(int key);
    void applyNavigation(const NavKey& nav, int key);
    void applyCharacter(int key);
    void toggleInsert();
    void homeKey(bool plain);
    void endKey(bool plain, bool markRemoved);
    void openPicker();
    void undo();
    void help();
    void endWith(int action) { m_action = action; }
    void fail(int error)
    {
        m_error = error;
        m_action = fieldaction::ENTER;
    }
    // facts
    int dataLength() const { return m_control.data.length(); }
    int limit() const;
    bool mayPassEnd() const;
    bool selectMode() const { return m_state.mode == FIELDS_MODE_SELECT; }
    bool fieldsMode() const { return m_state.mode == FIELDS_MODE_FIELDS; }
    bool lineEdit() const { return (m_field.fieldFlags & fieldflag::LINE_EDIT) != 0; }
    bool multiLine() const;
    bool literalAt(int position, char& out) const;
    bool readsAsValue(const std::string& text);
    int lineStart(int position) const;
    int lineEnd(int position) const;
    int moveByLines(int position, int lines) const;
    int hotKeyNumber() const;
    bool typedCharacter(int key) const;
    void markChanged();
    void placeCursor(int position);
    void completeCombo();

    FieldEditRequest& m_request;
    FieldRecord& m_field;
    ScreenControl& m_control;
    FieldsState& m_state;
    const FieldsConfig& m_config;
    FieldEditorView& m_view;
    FormatField m_picture;

    int m_action = fieldaction::NONE;
    int m_error = 0;
    std::string m_entryData;
    int m_entryCursor = 0;
    int m_entryAnchor = -1;
    int m_entryOther = -1;
    int m_lastKey = 0;
    bool m_keyRead = false;
    int m_skips = 0;                // literal steps since the last key
    bool m_overwrite = true;
    bool m_insertOnce = false;      // a marked range was deleted: the next character inserts
    bool m_markJustRemoved = false;
    bool m_changed = false;         // this visit changed the data since the last pass
    std::string m_keptModeText;
};

} // namespace zq::term
