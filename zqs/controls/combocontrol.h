// The combo box of fields (control type 14): the toolkit's combo with an
// edit part over the terminal's combo model (termmodel/combomodel). The
// field editor edits the value field and hands the text over as a text
// box's; keys go to the terminal except those the open list or Alt+Up/Down
// need. A choice from the list becomes the value and queues the field's
// function key (0xD000 without one). GUI thread only.
//
// Toolkit facts this control works with: the open list takes its keys
// itself (the control sees neither its Up/Down nor its Enter), so opening
// the list marks the next choice as the user's; the list opens at the item
// the toolkit chose last, or at its first row, whatever the edit part shows,
// so it is set to the row of the value shown; its Enter chooses only a
// highlighted row, and after the program set the value the current row
// shows only a focus ring, so the control takes the list's Enter and Space
// itself and chooses the current row; a click on the item the toolkit chose
// last changes nothing in it and reports nothing, so the list's clicks are
// watched for it, and its Esc, which the combo answers with the undo key;
// keys typed before the list took the keyboard reach the combo or the
// field's queue and are played to the list; text events of the edit
// part can arrive late, after the value changed again, so only a choice from
// the list stores text; the list-style popup is used (the menu-style one
// takes seconds to open on thousands of items).
#pragma once

#include "zqs/controls/nativecontrol.h"
#include "zqs/termmodel/combomodel.h"

#include <wx/combobox.h>

typedef struct _GtkTreeView GtkTreeView;
typedef union _GdkEvent GdkEvent;

namespace zq::client {

// The key a choice queues when the field has no function key.
inline constexpr int KEY_COMBO_CHOSEN = 0xD000;
// The key a user's click that gives the combo the focus queues.
inline constexpr int KEY_COMBO_FOCUSED = 0xD100;

class zqNativeComboBoxControl : public zqNativeControl, public wxComboBox, public term::ComboModel {
public:
    zqNativeComboBoxControl(ScreenWindow* parent, SizerWindow* sizer, term::ScreenControl& control);

    wxWindow* window() override { return this; }
    term::MultiDataControl* multiData() override { return this; }

    // NativeView
    void applyAttributes(const AttributeEntry& entry, const AttributeEntry& windowAttribute) override;
    int displayText(const char* text, int length) override;
    void setInsertionPoint(int position) override;
    void refreshSelection() override;
    void setSelection(int from, int to) override;
    bool hasItemStartingWith(const std::string& text) const override;
    // Alt+Up, Alt+Down and Esc typed before the combo or its list took
    // their keys (at once after the key that led here, or that opened the
    // list) reach its field through the queue: they act as typed there.
    int filterKey(term::FieldRecord& field, int key, void* extra) override;

    void setFont(const wxFont& font) override;
    // Taking the focus keeps the edit part's caret and selection (the
    // toolkit would select the whole text).
    void SetFocus() override;

    bool listOpen() const { return m_listOpen; }
    bool userAction() const { return m_userAction; }

protected:
    term::ScreenControl* comboFieldControl() const override { return screenControl(); }
    term::NativeView* comboView() override { return this; }
    void itemsChanged(std::size_t first) override;
    void logComboEvent(const char* text) override;

private:
    int currentPosition() const;
    void onKeyDown(wxKeyEvent& event);
    void onChar(wxKeyEvent& event);
    // The key filter's route for a key at this combo, carried out: the
    // user-action flag, Esc queued, the list opened.
    term::ComboKeyRoute routeKey(term::ComboKey key, bool alt);
    void onMouseEvent(wxMouseEvent& event);
    void onComboSelect(wxCommandEvent& event);
    // The item chosen from the list becomes the value; the user's choice
    // queues the field's function key, or KEY_COMBO_CHOSEN.
    void takeChoice(int chosen);
    // The list's keys and clicks, seen before the toolkit acts on them.
    void watchListChoices();
    // A click on the open list's item the toolkit chose last: taken once
    // the toolkit has closed the list on it.
    void noteSameItemChoice(int row);
    // The popup's list (null before the toolkit made it).
    GtkTreeView* popupList() const;
    // The list opens at the row of the value the edit part shows, if any.
    void showValueInList();
    // The list closes on the row, which is chosen (-1: nothing chosen).
    void chooseFromList(int row);
    // A terminal key at the open list, as the list takes it; false when the
    // key is not the list's (a key typed that is not closes the list).
    bool stepList(int key);
    // A key typed at the open list goes behind those typed before it that
    // wait for the field: true when it was queued (the field hands it to
    // the list as it reads it), false when it is the list's at once.
    bool queueBehindWaitingKeys(int key);
    // A key typed at the combo while keys typed before it wait for the
    // field: true when it was queued behind them.
    bool followWaitingKeys(wxKeyEvent& event, term::ComboKey key);
    // A key the open list's window got that is not the list's: the list
    // closes and the key, and those typed after it, reach the combo; or,
    // while keys typed before it wait, it is queued behind them.
    void passKeyOn(const GdkEvent& key);
    void onFocus(wxFocusEvent& event);

    bool m_userAction = true;   // a choice now would be the user's
    bool m_listOpen = false;
    bool m_pressed = false;     // a mouse press on the combo came before the focus
    bool m_sameItemChosen = false;  // the open list's event chose the item already chosen
};

} // namespace zq::client
