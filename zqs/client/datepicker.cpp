#include "zqs/client/datepicker.h"

#include "zqs/client/clientutils.h"
#include "zqs/client/mainframe.h"
#include "zqs/client/remote.h"
#include "zqs/client/screenwindows.h"
#include "zqs/controls/screenwindow.h"
#include "zqs/shared/actions.h"
#include "zqs/termmodel/datefixer.h"
#include "zqs/termmodel/fieldformat.h"
#include "zqs/termmodel/fieldsconfig.h"

#include <wx/button.h>
#include <wx/calctrl.h>
#include <wx/choice.h>
#include <wx/dialog.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace zq::client {
namespace {

constexpr int ID_OK = 5100;
constexpr int ID_CALENDAR = 6009;
constexpr int PIXELS_PER_DIGIT = 12;
// An entry found invalid is reset and shown in this colour until the next OK.
wxColour invalidEntryColour() { return wxColour(255, 64, 64); }

double serverToday()
{
    std::int32_t days = 0;
    if (CallFunctionRemote(GETCURRENTDAYS_CALL, {}) != 0 || ReceiveFunctionRemote(GETCURRENTDAYS_RET, {&days}) != 0)
        return 0;
    return days;
}

class DatePickerDialog : public wxDialog {
public:
    DatePickerDialog(wxWindow* parent, term::DateFixer& model, double& result)
        : wxDialog(parent, wxID_ANY, getApplicationTitle()), m_model(model), m_result(result)
    {
        auto* column = new wxBoxSizer(wxVERTICAL);
        if (model.hasCalendar()) {
            const wxDateTime start(wxDateTime::wxDateTime_t(model.calendarDay),
                                   wxDateTime::Month(model.calendarMonth - 1), model.calendarYear);
            m_calendar = new wxCalendarCtrl(this, ID_CALENDAR, start);
            column->Add(m_calendar, 0, wxALL, 6);
            m_calendar->Bind(wxEVT_CALENDAR_DOUBLECLICKED, [this](wxCalendarEvent&) { onOk(); });
        }
        if (!model.entries.empty()) {
            auto* row = new wxBoxSizer(wxHORIZONTAL);
            for (const term::DateEntry& e : model.entries) {
                if (!e.label.empty())
                    row->Add(new wxStaticText(this, wxID_ANY, e.label), 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 4);
                if (e.kind == term::DateEntryKind::MONTH) {
                    auto* choice = new wxChoice(this, wxID_ANY);
                    for (int m = 1; m <= 12; ++m)
                        choice->Append(MONTH_NAMES[m]);
                    choice->SetStringSelection(e.text);
                    row->Add(choice, 0, wxLEFT, 2);
                    m_inputs.push_back(choice);
                } else {
                    auto* text = new wxTextCtrl(this, wxID_ANY, e.text, wxDefaultPosition,
                                                wxSize(PIXELS_PER_DIGIT * e.digits + 4, -1));
                    text->SetMaxLength(e.digits);
                    row->Add(text, 0, wxLEFT, 2);
                    m_inputs.push_back(text);
                }
            }
            column->Add(row, 0, wxALL, 6);
        }
        auto* ok = new wxButton(this, ID_OK, "OK");
        ok->SetDefault();
        ok->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { onOk(); });
        column->Add(ok, 0, wxALIGN_CENTER | wxALL, 6);
        SetSizerAndFit(column);
        // Esc leaves the field as it was; the toolkit would look for a
        // Cancel button the dialog does not have.
        Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent& event) {
            if (event.GetKeyCode() == WXK_ESCAPE)
                EndModal(wxID_CANCEL);
            else
                event.Skip();
        });
        CentreOnParent();
    }

private:
    void onOk()
    {
        if (m_calendar) {
            const wxDateTime d = m_calendar->GetDate();
            m_model.calendarYear = d.GetYear();
            m_model.calendarMonth = int(d.GetMonth()) + 1;
            m_model.calendarDay = d.GetDay();
        }
        for (std::size_t i = 0; i < m_inputs.size() && i < m_model.entries.size(); ++i) {
            if (auto* choice = dynamic_cast<wxChoice*>(m_inputs[i]))
                m_model.entries[i].text = choice->GetStringSelection().ToStdString();
            else if (auto* text = dynamic_cast<wxTextCtrl*>(m_inputs[i]))
                m_model.entries[i].text = text->GetValue().ToStdString();
        }
        double day = 0;
        const bool valid = m_model.validateAndCollect(day);
        for (std::size_t i = 0; i < m_inputs.size() && i < m_model.entries.size(); ++i) {
            const term::DateEntry& e = m_model.entries[i];
            if (auto* text = dynamic_cast<wxTextCtrl*>(m_inputs[i])) {
                text->SetBackgroundColour(e.valid ? *wxWHITE : invalidEntryColour());
                if (!e.valid)
                    text->ChangeValue(e.text);
                text->Refresh();
            }
        }
        // Kept even when an entry was reset: closing the dialog now gives
        // the date as the reset entries show it.
        m_result = day;
        if (valid)
            EndModal(wxID_OK);
    }

    term::DateFixer& m_model;
    double& m_result;
    wxCalendarCtrl* m_calendar = nullptr;
    std::vector<wxWindow*> m_inputs;
};

} // namespace

double runDatePicker(const term::FieldRecord& field, const std::string& text)
{
    term::DateFixer model(text, field.picture, term::fieldDateSettings(clientFieldsConfig()), serverToday());
    ScreenWindow* screen = findGuiScreenWindow(field.window.number);
    wxWindow* parent = screen && screen->window() ? screen->window() : mainWinTerm();
    double result = 0;
    DatePickerDialog dialog(parent, model, result);
    dialog.ShowModal();
    return result;
}

} // namespace zq::client
