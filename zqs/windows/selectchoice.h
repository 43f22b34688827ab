// The choice dialog: a list of lines with an OK button; the chosen line's
// index comes back when OK ends it, the initial index otherwise.
#pragma once

#include <wx/dialog.h>

#include <string>
#include <vector>

class wxButton;
class wxListBox;

namespace zq::client {

inline constexpr int CHOICE_OK_ID = 5100;

class SelectChoice : public wxDialog {
public:
    // Entries are already in the toolkit's text form. The dialog is shown
    // (not yet modal) with the OK button focused.
    SelectChoice(const wxString& title, const wxArrayString& entries, int initialIndex);

    wxListBox* list() const { return m_list; }
    wxButton* okButton() const { return m_ok; }
    int initialIndex() const { return m_initial; }
    // What the dialog answers for the way it ended.
    int resultFor(int returnCode) const;

private:
    wxListBox* m_list = nullptr;
    wxButton* m_ok = nullptr;
    int m_initial = 0;
};

// Runs the dialog modally and destroys it; the index as above.
int runSelectChoice(const wxString& title, const wxArrayString& entries, int initialIndex);

} // namespace zq::client
