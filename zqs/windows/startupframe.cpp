/*
 * Runs the start-up dialog, either modally with an optional time limit or as a plain window.
 * Messages gather in m_content, and the text control shows them only when refresh copies them
 * over, which showMessages and runModal do first. OK, Wait and the one-shot timer meet in the
 * handlers at the end, where the modal result decides what runModal returns.
 */
#include "zqs/windows/startupframe.h"

#include "zqs/termmodel/keycodes.h"
#include "zqs/windows/settings.h"
#include "zqs/windows/windowhooks.h"

#include <wx/bitmap.h>
#include <wx/button.h>
#include <wx/icon.h>
#include <wx/image.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <algorithm>
#include <memory>

namespace zq::client {
namespace {

constexpr int PICTURE_WIDTH = 250;
constexpr int PICTURE_HEIGHT = 225;
constexpr int EMPTY_PICTURE_HEIGHT = 200;
constexpr int MAX_INDENT = 9;

wxString shown(const std::string& text) { return wxString(codePageToWide(text.c_str())); }

} // namespace

StartupFrame::StartupFrame()
    : wxDialog(nullptr, STARTUP_DIALOG_ID, wxString(), wxDefaultPosition, wxSize(650, 450),
               wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX)
{
    // The timer is no child window, so the dialog does not delete it; the destructor does.
    m_timer = new wxTimer(this, STARTUP_TIMER_ID);
    m_ok = new wxButton(this, STARTUP_OK_ID, "OK");
    m_ok->SetDefault();
    m_wait = new wxButton(this, STARTUP_WAIT_ID, "Wait");
    m_text = new wxTextCtrl(this, STARTUP_TEXT_ID, wxString(), wxDefaultPosition, wxSize(600, 75),
                            wxTE_MULTILINE | wxTE_READONLY);

    auto* sizer = new wxBoxSizer(wxVERTICAL);
    // The hook may be unset or return null. An image it does return is owned and deleted here.
    std::unique_ptr<wxImage> picture(windowHooks().systemPicture ? windowHooks().systemPicture("startup.bmp")
                                                                  : nullptr);
    if (picture && picture->IsOk()) {
        const wxImage scaled = picture->Scale(PICTURE_WIDTH, PICTURE_HEIGHT, wxIMAGE_QUALITY_HIGH);
        sizer->Add(new wxStaticBitmap(this, wxID_ANY, wxBitmap(scaled)), 0);
    } else {
        sizer->Add(new wxStaticBox(this, wxID_ANY, wxString(), wxDefaultPosition,
                                   wxSize(PICTURE_WIDTH, EMPTY_PICTURE_HEIGHT)),
                   0);
    }
    sizer->Add(m_text, 1, wxEXPAND | wxALL, 10);
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->Add(m_ok, 0, wxALL, 10);
    buttons->Add(m_wait, 0, wxALL, 10);
    sizer->Add(buttons, 0, wxALIGN_CENTER);
    SetSizer(sizer);
    sizer->SetSizeHints(this);
    sizer->Fit(this);
    Centre();

    Bind(wxEVT_BUTTON, &StartupFrame::onOk, this, STARTUP_OK_ID);
    Bind(wxEVT_BUTTON, &StartupFrame::onWait, this, STARTUP_WAIT_ID);
    Bind(wxEVT_TIMER, &StartupFrame::onTimer, this, STARTUP_TIMER_ID);
}

StartupFrame::~StartupFrame() { delete m_timer; }

int StartupFrame::addMessageLine(const std::string& text, int indent)
{
    // Out-of-range indents are clamped, not refused: 12 gives 9 blanks and -3 gives none.
    m_content.append(std::size_t(std::clamp(indent, 0, MAX_INDENT)), ' ');
    m_content += text;
    m_content += "\r\n";
    return 0;
}

int StartupFrame::appendText(const std::string& text)
{
    // Appended text starts a line of its own; the first line of the window
    // is never an empty one.
    if (!m_content.empty())
        m_content += "\r\n";
    m_content += text;
    return 0;
}

void StartupFrame::addLabel(int x, int y, const std::string& text)
{
    // The dialog owns the label and deletes it. It is not added to the sizer, so layout does not
    // move it.
    new wxStaticText(this, wxID_ANY, shown(text), wxPoint(x, 3 * y));
}

void StartupFrame::refresh(const wxString& title, const wxIcon* icon)
{
    m_text->SetValue(shown(m_content));
    if (icon && icon->IsOk())
        SetIcon(*icon);
    SetTitle(title);
}

void StartupFrame::showMessages(const wxString& title, const wxIcon* icon)
{
    refresh(title, icon);
    Show();
}

int StartupFrame::runModal(int seconds, const wxString& title, const wxIcon* icon)
{
    refresh(title, icon);
    // Started first because ShowModal blocks until the dialog ends. 3 seconds become 3000
    // milliseconds; negative values other than STARTUP_NO_TIMER count as 0.
    if (seconds != STARTUP_NO_TIMER)
        m_timer->StartOnce(std::max(0, seconds) * 1000);
    const int result = ShowModal();
    // Covers endings that bypass onOk, such as the close box, so that no tick arrives later.
    m_timer->Stop();
    // OK ends the dialog with its button id and the timer with 0; both come back as 0, and other
    // results pass through unchanged.
    return result == STARTUP_OK_ID ? 0 : result;
}

void StartupFrame::onOk(wxCommandEvent&)
{
    wxPoint at = GetPosition();
    // The position is read while the dialog is still on screen. The timer's ending does not store
    // it.
    exchangeSplashScreenSetting(false, at.x, at.y);
    m_timer->Stop();
    // EndModal is valid only in a modal run; after showMessages the window is just hidden.
    if (IsModal())
        EndModal(STARTUP_OK_ID);
    else
        Hide();
}

// Stopping the timer is enough: the dialog stays up until the user closes it.
void StartupFrame::onWait(wxCommandEvent&) { m_timer->Stop(); }

void StartupFrame::onTimer(wxTimerEvent&)
{
    if (IsModal())
        EndModal(0);
}

} // namespace zq::client
