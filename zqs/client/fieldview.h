// The field editor's view of the terminal, shared by INPUT FIELDS and line
// input: keys from the key queue, the bell, the caret and input mark of the
// field's window, the status line's mode and cursor words, help windows,
// the date picker, the clipboard, KEYSTROKE_VALUE_ASYNC and the remembered
// insert modes in the client settings. GUI thread only.
#pragma once

#include "zqs/termmodel/fieldeditor.h"

namespace zq::client {

// A screen action with one value on a window channel (nothing when the
// window is not open).
void windowAction(int number, int action, int value);

class TerminalFieldView : public term::FieldEditorView {
public:
    // window is the request's window; the view notes in keyRead that it
    // read a key and keeps in helpShown whether a help window is open. All
    // three belong to the caller and outlive the view.
    TerminalFieldView(const int& window, bool& keyRead, bool& helpShown)
        : m_window(window), m_keyRead(keyRead), m_helpShown(helpShown)
    {
    }

    int readKey(int waitSeconds) override;
    bool keyFromKeypadDecimal() override;
    void beep() override;
    void markWindowInput(int window, bool busy) override;
    void showCaret(bool on) override;
    std::string statusModeText() override;
    void setStatusModeText(const AttributeEntry& attribute, const std::string& text) override;
    void setStatusCursorText(const AttributeEntry& attribute, const std::string& text) override;
    term::CellPoint cursorCell(const term::FieldRecord& field, const term::ScreenControl& control) override;
    void setCurrentField(term::FieldRecord& field, term::ScreenControl& control) override;
    int openHelp(term::FieldRecord& field, const std::string& helpText) override;
    bool helpWindowOpen() override { return m_helpShown; }
    double runDatePicker(const term::FieldRecord& field, const std::string& text) override;
    void sendKeystrokeValue(int key) override;
    bool readClipboard(std::string& text) override;
    bool readClipboardDate(const std::string& referenceText, int cellIndex, double& days) override;
    void loadInsertModes(int& shortMode, int& longMode) override;
    void saveInsertModes(int shortMode, int longMode) override;
    // OPTION 71 keeps editable combo boxes from completing, OPTION 72 those
    // that only select.
    bool comboItemStartingWith(const term::FieldRecord& field, const term::ScreenControl& control,
                               const std::string& prefix, std::string& item) override;

private:
    const int& m_window;
    bool& m_keyRead;
    bool& m_helpShown;
};

} // namespace zq::client
