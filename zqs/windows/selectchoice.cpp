#include "zqs/windows/selectchoice.h"

#include <wx/button.h>
#include <wx/listbox.h>
#include <wx/sizer.h>

namespace zq::client {

SelectChoice::SelectChoice(const wxString& title, const wxArrayString& entries, int initialIndex)
    : wxDialog(nullptr, wxID_ANY, title, wxDefaultPosition, wxDefaultSize,
               wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX)
    , m_initial(initialIndex)
{
    m_list = new wxListBox(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, 0, nullptr, wxLB_SINGLE);
    m_ok = new wxButton(this, CHOICE_OK_ID, "OK");
    m_ok->SetDefault();
    // OK (not the dialog's usual wxID_OK) ends the dialog with its own id;
    // the close box must not fall back on it, as it would with no Cancel.
    SetAffirmativeId(CHOICE_OK_ID);
    SetEscapeId(wxID_CANCEL);
    for (const wxString& e : entries)
        m_list->Append(e);
    if (initialIndex >= 0 && unsigned(initialIndex) < m_list->GetCount())
        m_list->SetSelection(initialIndex);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(m_list, 1, wxEXPAND | wxALL, 10);
    sizer->Add(m_ok, 0, wxALIGN_CENTER | wxALL, 10);
    SetSizerAndFit(sizer);
    Show();
    m_ok->SetFocus();
}

int SelectChoice::resultFor(int returnCode) const
{
    return returnCode == CHOICE_OK_ID ? m_list->GetSelection() : m_initial;
}

int runSelectChoice(const wxString& title, const wxArrayString& entries, int initialIndex)
{
    auto* dialog = new SelectChoice(title, entries, initialIndex);
    const int result = dialog->resultFor(dialog->ShowModal());
    dialog->Destroy();
    return result;
}

} // namespace zq::client
