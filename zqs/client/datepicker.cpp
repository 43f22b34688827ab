#include "zqs/client/datepicker.h"

#include "zqs/client/clientutils.h"
#include "zqs/client/dialogkeys.h"
#include "zqs/client/keyboard.h"
#include "zqs/client/mainframe.h"
#include "zqs/client/remote.h"
#include "zqs/client/screenwindows.h"
#include "zqs/client/termcore.h"
#include "zqs/controls/screenwindow.h"
#include "zqs/shared/actions.h"
#include "zqs/termmodel/datefixer.h"
#include "zqs/termmodel/fieldformat.h"
#include "zqs/termmodel/fieldsconfig.h"
#include "zqs/termmodel/keycodes.h"
#include "zqs/termmodel/keyqueue.h"

#include <wx/button.h>
#include <wx/calctrl.h>
#include <wx/choice.h>
#include <wx/dialog.h>
#include <wx/datetime.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/utils.h>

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
        m_focusOrder.push_back(m_calendar);
        m_focusOrder.insert(m_focusOrder.end(), m_inputs.begin(), m_inputs.end());
        m_focusOrder.push_back(ok);
        m_focusOrder.front() ? m_focusOrder.front()->SetFocus() : moveFocus(false);
        // A key behind keys typed ahead waits its turn in the terminal's
        // queue, and one after the dialog ended belongs to the field. The
        // keys that end the dialog and Tab are the dialog's own from the
        // start: while the window is still being mapped the toolkit drops
        // its default button's Enter. Esc leaves the field as it was (the
        // toolkit would look for a Cancel button the dialog does not have).
        Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent& event) {
            if (m_ended || typedAhead()) {
                queueKeyForTerminal(event);
                takeTypedAhead();
                return;
            }
            switch (event.GetKeyCode()) {
            case WXK_ESCAPE: end(wxID_CANCEL); break;
            case WXK_RETURN:
            case WXK_NUMPAD_ENTER: onOk(); break;
            case WXK_TAB: moveFocus(event.ShiftDown()); break;
            default:
                if (keyTarget() != m_calendar || event.HasAnyModifiers() || !moveCalendar(event.GetKeyCode()))
                    event.Skip();
                break;
            }
        });
        Bind(wxEVT_IDLE, [this](wxIdleEvent& event) {
            takeTypedAhead();
            event.Skip();
        });
        CentreOnParent();
    }

private:
    // Keys typed while the dialog was opening reached the terminal's key
    // queue (the field that opened it read the key before them), and the
    // interpreter's polls between statements may have moved the oldest to
    // the type-ahead buffer. They belong to the dialog, as they would at a
    // person's pace: each is applied here, in order, until one ends the
    // dialog; those after it stay queued for the field. True when the
    // dialog ended.
    bool takeTypedAhead()
    {
        while (!m_ended && IsModal() && typedAhead()) {
            int code = takeTypeAheadKey();
            if (code == KEY_NONE)
                code = readKeyFromQueue(true);
            if (code == KEY_NONE)
                break;
            KeyExtraData extra;
            getLastKeyExtra(extra);
            if (extra.typed.keyCode != 0)
                applyTypedKey(extra.typed);
        }
        return m_ended;
    }

    // Keys in the type-ahead buffer or the queue itself (a key given back
    // is the field's).
    static bool typedAhead() { return !typeAheadBuffer().empty() || keyQueue().count > 0; }

    wxWindow* keyTarget()
    {
        wxWindow* focus = FindFocus();
        for (std::size_t i = 0; i < m_focusOrder.size(); ++i)
            if (m_focusOrder[i] && m_focusOrder[i] == focus)
                m_focusIndex = i;
        while (m_focusIndex < m_focusOrder.size() && !m_focusOrder[m_focusIndex])
            ++m_focusIndex;
        return m_focusIndex < m_focusOrder.size() ? m_focusOrder[m_focusIndex] : nullptr;
    }

    void moveFocus(bool back)
    {
        keyTarget();
        const std::size_t n = m_focusOrder.size();
        for (std::size_t step = 1; step <= n; ++step) {
            const std::size_t i = (m_focusIndex + (back ? n - step : step)) % n;
            if (m_focusOrder[i]) {
                m_focusIndex = i;
                m_focusOrder[i]->SetFocus();
                return;
            }
        }
    }

    // What the dialog's own controls do with the key.
    void applyTypedKey(const TypedKey& key)
    {
        const bool shift = key.modifiers & TypedKey::SHIFT;
        wxWindow* target = keyTarget();
        switch (key.keyCode) {
        case WXK_ESCAPE: end(wxID_CANCEL); return;
        case WXK_RETURN:
        case WXK_NUMPAD_ENTER: onOk(); return;
        case WXK_TAB: moveFocus(shift); return;
        default: break;
        }
        if (target && target == m_calendar) {
            moveCalendar(key.keyCode);
        } else if (auto* choice = dynamic_cast<wxChoice*>(target)) {
            const int at = choice->GetSelection();
            if (key.keyCode == WXK_UP && at > 0)
                choice->SetSelection(at - 1);
            else if (key.keyCode == WXK_DOWN && at + 1 < int(choice->GetCount()))
                choice->SetSelection(at + 1);
        } else if (auto* text = dynamic_cast<wxTextCtrl*>(target)) {
            typeInto(*text, key);
        } else if (target && key.keyCode == WXK_SPACE) {
            onOk();  // the OK button
        }
    }

    // The calendar's own keys: a day, a week, a month. False for others.
    bool moveCalendar(int keyCode)
    {
        if (!m_calendar)
            return false;
        wxDateTime d = m_calendar->GetDate();
        switch (keyCode) {
        case WXK_LEFT: d -= wxDateSpan::Day(); break;
        case WXK_RIGHT: d += wxDateSpan::Day(); break;
        case WXK_UP: d -= wxDateSpan::Week(); break;
        case WXK_DOWN: d += wxDateSpan::Week(); break;
        case WXK_PAGEUP: d -= wxDateSpan::Month(); break;
        case WXK_PAGEDOWN: d += wxDateSpan::Month(); break;
        default: return false;
        }
        m_calendar->SetDate(d);
        return true;
    }

    void typeInto(wxTextCtrl& text, const TypedKey& key)
    {
        long from = 0, to = 0;
        text.GetSelection(&from, &to);
        if (key.keyCode == WXK_BACK) {
            if (from != to)
                text.Remove(from, to);
            else if (from > 0)
                text.Remove(from - 1, from);
            return;
        }
        if (key.character < 32 || key.character > 126 || (key.modifiers & (TypedKey::CTRL | TypedKey::ALT)))
            return;
        if (from != to)
            text.Remove(from, to);
        for (std::size_t i = 0; i < m_inputs.size() && i < m_model.entries.size(); ++i)
            if (m_inputs[i] == &text && text.GetLastPosition() >= m_model.entries[i].digits)
                return;  // the entry's own limit
        text.WriteText(wxString(wxUniChar(key.character)));
    }

    void end(int code)
    {
        m_ended = true;
        // The keys typed after this one are the field's: its window has the
        // keyboard before this one is hidden.
        if (GetParent())
            keepLaterKeysFor(*GetParent());
        EndModal(code);
    }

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
            end(wxID_OK);
    }

    term::DateFixer& m_model;
    double& m_result;
    wxCalendarCtrl* m_calendar = nullptr;
    std::vector<wxWindow*> m_inputs;
    std::vector<wxWindow*> m_focusOrder;  // Tab's order; the calendar may be absent
    std::size_t m_focusIndex = 0;
    bool m_ended = false;
};

} // namespace

double runDatePicker(const term::FieldRecord& field, const std::string& text)
{
    term::DateFixer model(text, field.picture, term::fieldDateSettings(clientFieldsConfig()), serverToday());
    ScreenWindow* screen = findGuiScreenWindow(field.window.number);
    wxWindow* parent = screen && screen->window() ? screen->window() : mainWinTerm();
    double result = 0;
    DatePickerDialog dialog(parent, model, result);
    showModalKeepingLaterKeys(dialog, *parent);
    return result;
}

} // namespace zq::client
