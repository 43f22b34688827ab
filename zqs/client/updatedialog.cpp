/*
 * Builds the progress dialog hidden and lets a one-shot timer show it later if it still exists.
 * showUpdateDialog creates both, setUpdateProgress refreshes the label and the gauge, and
 * closeUpdateDialog takes down the timer, the window disabler and the dialog. The three share the
 * globals, and a null g_dialog turns the later calls into no-ops. The timer fires only while
 * events are handled, so the dialog depends on the pumpPendingEvents calls.
 */
#include "zqs/client/updatedialog.h"

#include "zqs/client/termsetup.h"
#include "zqs/termmodel/hostbinding.h"
#include "zqs/windows/initwx.h"

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/frame.h>
#include <wx/gauge.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/timer.h>
#include <wx/utils.h>

#include <cstdio>
#include <memory>

namespace zq::client {
namespace {

constexpr int GAUGE_RANGE = 100;
constexpr int TEXT_WIDTH = 330;

class UpdateDialog : public wxDialog {
public:
    UpdateDialog(const char* fileName, std::int64_t total)
        : wxDialog(mainTerminalWindow(), wxID_ANY, UPDATE_DIALOG_TITLE, wxDefaultPosition, wxDefaultSize,
                   wxCAPTION | wxSYSTEM_MENU),
          m_total(total)
    {
        auto* column = new wxBoxSizer(wxVERTICAL);
        column->Add(new wxStaticText(this, wxID_ANY, wxString::FromUTF8(fileName ? fileName : ""),
                                     wxDefaultPosition, wxSize(TEXT_WIDTH, -1)),
                    0, wxALL | wxALIGN_CENTER, 10);
        m_progress = new wxStaticText(this, wxID_ANY, "", wxDefaultPosition, wxSize(TEXT_WIDTH, -1));
        column->Add(m_progress, 0, wxALL | wxALIGN_CENTER, 10);
        m_gauge = new wxGauge(this, wxID_ANY, GAUGE_RANGE, wxDefaultPosition, wxSize(TEXT_WIDTH, 30), wxGA_HORIZONTAL);
        column->Add(m_gauge, 0, wxALL | wxALIGN_CENTER, 10);
        auto* cancel = new wxButton(this, ID_UPDATE_CANCEL, "Cancel");
        cancel->SetToolTip("Cancel update and exit");
        column->Add(cancel, 0, wxALL | wxALIGN_CENTER, 10);
        Bind(wxEVT_BUTTON, [](wxCommandEvent&) { exitClient(-1); }, ID_UPDATE_CANCEL);
        // Closing the window gives the update up as Cancel does.
        Bind(wxEVT_CLOSE_WINDOW, [](wxCloseEvent&) { exitClient(-1); });
        // The label was created empty; it gets its first text before SetSizerAndFit measures the
        // controls.
        setProgress(0);
        SetSizerAndFit(column);
        Centre();
    }

    void setProgress(std::int64_t transferred)
    {
        m_progress->SetLabel(updateProgressText(transferred, m_total));
        m_gauge->SetValue(updateGaugeValue(transferred, m_total));
    }

private:
    std::int64_t m_total;
    wxStaticText* m_progress;
    wxGauge* m_gauge;
};

UpdateDialog* g_dialog = nullptr;
std::unique_ptr<wxWindowDisabler> g_disabler;

class ShowUpdateDialogTimer : public wxTimer {
public:
    void Notify() override
    {
        if (!g_dialog)
            return;
        // Disables every other top-level window for as long as this object lives; resetting it
        // enables them again.
        g_disabler = std::make_unique<wxWindowDisabler>(g_dialog);
        g_dialog->Show();
        g_dialog->Raise();
    }
};

std::unique_ptr<ShowUpdateDialogTimer> g_timer;

} // namespace

int updateGaugeValue(std::int64_t transferred, std::int64_t total)
{
    // Tested before transferred, so 0 of 0 gives the full gauge and not 0, and the division below
    // never sees a zero total.
    if (total <= 0)
        return GAUGE_RANGE;
    if (transferred <= 0)
        return 0;
    if (transferred >= total)
        return GAUGE_RANGE;
    // Multiplying first keeps the fraction: 50 of 200 gives 5000 / 200 = 25, while 50 / 200 would
    // already be 0. It rounds down, so 199 of 200 gives 99.
    return int(transferred * GAUGE_RANGE / total);
}

std::string updateProgressText(std::int64_t transferred, std::int64_t total)
{
    char text[64];
    // Two ints of up to 11 characters each make at most 37 characters of text, well within the
    // buffer.
    std::snprintf(text, sizeof text, "Transferred %i / %i", int(transferred), int(total));
    return text;
}

void showUpdateDialog(const char* fileName, std::int64_t total)
{
    if (g_dialog)
        return;
    g_dialog = new UpdateDialog(fileName, total);
    g_timer = std::make_unique<ShowUpdateDialogTimer>();
    g_timer->StartOnce(UPDATE_DIALOG_DELAY_MS);
    pumpPendingEvents();
}

void setUpdateProgress(std::int64_t transferred)
{
    if (!g_dialog)
        return;
    g_dialog->setProgress(transferred);
    pumpPendingEvents();
}

void closeUpdateDialog()
{
    if (!g_dialog)
        return;
    g_timer.reset();
    // The other windows are enabled again before the dialog goes, so one of them can become active
    // in its place.
    g_disabler.reset();
    // A top-level window may be deleted only later, from the event loop, so the pointer is cleared
    // at once and the events are run after that.
    g_dialog->Destroy();
    g_dialog = nullptr;
    pumpPendingEvents();
    if (host().idleHook)
        host().idleHook();
}

bool updateDialogVisible() { return g_dialog && g_dialog->IsShown(); }

} // namespace zq::client
