/*
 * Drives two dialogs of the connecting phase: one for progress and errors, one for the login
 * entries. The progress dialog lives behind a file-level pointer; it is created hidden, shown by a
 * one-shot timer, fed detail lines, and finally closed or turned into a modal error report.
 * Arming, hiding and closing all go through the same timer pointer, so a dialog that ends within a
 * second does not appear. The credentials dialog is built anew for each question from a title,
 * message and attempt count set beforehand, and it writes into buffers the caller owns.
 */
#include "zqs/client/connectdialogs.h"

#include "zqs/client/termsetup.h"
#include "zqs/termmodel/hostbinding.h"
#include "zqs/windows/basewindow.h"
#include "zqs/windows/initwx.h"
#include "zqs/windows/settings.h"

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/display.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/timer.h>

#include <cstring>
#include <pwd.h>
#include <unistd.h>

namespace zq::client {
namespace {

constexpr int ID_CONNECTION_CANCEL = 6015;
constexpr int ID_CONNECTION_FREEZE = 6016;
// Serves both as the button's id and as the code that ends the modal error report.
constexpr int ID_CONNECTION_OK = 5100;
constexpr const char* FREEZE_LABEL = "  Freeze  ";
constexpr const char* FREEZE_TIP = "Freeze this window to view messages";

struct DialogTexts {
    const char* message;
    const char* title;
    const char* cancelTip;
};
constexpr DialogTexts FIRST_CONNECTION{"Attempting to connect to server.", "connecting to server",
                                       "Cancel connection attempt and exit"};
constexpr DialogTexts RECONNECTION{"The TCP/IP connection to the server has failed.  Attempting to reconnect.",
                                   "Reconnecting to server", "Cancel reconnect attempt and exit"};
constexpr const char* UNREACHED_TEXT =
    "Unable to connect to server.  This may be a firewall or network configuration problem.  Firewalls may "
    "exist on both the client and the server.  They may also restrict connections by port or by program name.";

// Works in two phases: progress, then error. showError is one way, because it destroys the Freeze
// and Cancel buttons and nothing rebuilds them.
class ConnectionDialog : public wxDialog {
public:
    // The style leaves out a close box, so the visible ways on are the buttons. The title is kept
    // because showError builds its own from it: "connecting to server" becomes "Error connecting
    // to server".
    explicit ConnectionDialog(const DialogTexts& texts)
        : wxDialog(mainTerminalWindow(), wxID_ANY, texts.title, wxDefaultPosition, wxDefaultSize,
                   wxCAPTION | wxSYSTEM_MENU),
          m_title(texts.title)
    {
        m_message = new wxStaticText(this, wxID_ANY, texts.message, wxDefaultPosition, wxSize(330, 80));
        m_details = new wxTextCtrl(this, wxID_ANY, "", wxDefaultPosition, wxSize(350, 75),
                                   wxTE_MULTILINE | wxTE_READONLY);
        m_freeze = new wxButton(this, ID_CONNECTION_FREEZE, FREEZE_LABEL);
        m_freeze->SetToolTip(FREEZE_TIP);
        m_cancel = new wxButton(this, ID_CONNECTION_CANCEL, "Cancel");
        m_cancel->SetToolTip(texts.cancelTip);
        m_buttons = new wxBoxSizer(wxHORIZONTAL);
        m_buttons->Add(m_freeze, 0, wxALL, 5);
        m_buttons->Add(m_cancel, 0, wxALL, 5);
        m_sizer = new wxBoxSizer(wxVERTICAL);
        m_sizer->Add(m_message, 0, wxALL, 10);
        m_sizer->Add(new wxStaticText(this, wxID_ANY, "Details:"), 0, wxLEFT, 10);
        m_sizer->Add(m_details, 0, wxALL, 10);
        m_sizer->Add(m_buttons, 0, wxALIGN_CENTER);
        SetSizerAndFit(m_sizer);
        // Button events travel up to the dialog, so binding here by id works for the OK button
        // too, although showError creates it much later.
        Bind(wxEVT_BUTTON, [](wxCommandEvent&) { exitClient(-1); }, ID_CONNECTION_CANCEL);
        Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { onFreeze(); }, ID_CONNECTION_FREEZE);
        Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { EndModal(ID_CONNECTION_OK); }, ID_CONNECTION_OK);
    }

    // While frozen, lines pile up in m_frozenText and the view stays still; nothing is dropped.
    void addDetail(const std::string& line)
    {
        if (m_frozen)
            m_frozenText += line;
        else
            m_details->AppendText(wxString::FromUTF8(line));
    }

    // Flips between holding and showing. On continuing, the held text is appended in one piece:
    // three lines that arrived while frozen appear together, ahead of whatever comes next.
    void onFreeze()
    {
        m_frozen = !m_frozen;
        if (m_frozen) {
            m_freeze->SetLabel("Continue");
            m_freeze->SetToolTip("Continue showing new messages as they occur");
            return;
        }
        m_freeze->SetLabel(FREEZE_LABEL);
        m_freeze->SetToolTip(FREEZE_TIP);
        m_details->AppendText(wxString::FromUTF8(m_frozenText));
        m_frozenText.clear();
    }

    void showError(const std::string& text, bool listenerReached)
    {
        SetTitle(wxString::Format("Error %s", m_title));
        // Held lines go out before the error text, so the details stay in order of arrival even if
        // the user had frozen the view.
        m_details->AppendText(wxString::FromUTF8(m_frozenText));
        m_frozenText.clear();
        m_frozen = false;
        m_details->AppendText("Exiting due to error: ");
        m_details->AppendText(wxString::FromUTF8(text));
        // Before the listener was reached, the large message gives the general network hint and
        // the actual error stands in the details alone. Afterwards the error appears in both
        // places.
        m_message->SetLabel(wxString::FromUTF8(listenerReached ? text : std::string(UNREACHED_TEXT)));
        m_message->Wrap(330);
        // The old buttons leave the row first, so the sizer measures just the new OK button when
        // the dialog is fitted again.
        m_buttons->Detach(m_freeze);
        m_buttons->Detach(m_cancel);
        m_freeze->Destroy();
        m_cancel->Destroy();
        auto* ok = new wxButton(this, ID_CONNECTION_OK, "OK");
        m_buttons->Add(ok, 0, wxALL, 5);
        ok->SetDefault();
        ok->SetFocus();
        // The new message may wrap to a different height than the first one, so the dialog is
        // resized to its contents before it is shown.
        m_sizer->Fit(this);
        Layout();
        // Blocks until the OK handler ends the modal loop; the dialog object survives and stays
        // with the caller.
        ShowModal();
    }

private:
    std::string m_title;
    // Empty unless the view is frozen.
    std::string m_frozenText;
    wxStaticText* m_message;
    wxTextCtrl* m_details;
    wxButton* m_freeze;
    wxButton* m_cancel;
    wxBoxSizer* m_buttons;
    wxBoxSizer* m_sizer;
    bool m_frozen = false;
};

// Null means no dialog is open. A hidden dialog still counts as open, since closeConnectionDialog
// is what clears this.
ConnectionDialog* g_dialog = nullptr;
// Stays set after the timer has fired, until deleteShowTimer runs. Further start calls in between
// therefore do not arm a second one.
wxTimer* g_showTimer = nullptr;
// Nothing here sets it back, so once true it also applies to later dialogs.
bool g_listenerReached = false;

class ShowConnectionDialogTimer : public wxTimer {
public:
    void Notify() override
    {
        // startConnectionDialogTimer arms the timer without looking for a dialog, so there may be
        // none to show.
        if (!g_dialog)
            return;
        attachConnectionDialog(g_dialog);
        g_dialog->Show();
        g_dialog->Raise();
    }
};

// Clearing the pointer is what allows the next start call to arm a fresh timer.
void deleteShowTimer()
{
    if (g_showTimer) {
        g_showTimer->Stop();
        delete g_showTimer;
        g_showTimer = nullptr;
    }
}

std::string g_credentialsTitle = "Veltrane! Connect";
std::string g_credentialsMessage;
// 0 means that no attempts line is shown.
int g_attemptsLeft = 0;
// More than this is no count a user needs to read.
constexpr int MAX_ATTEMPTS_SHOWN = 1000;

// Takes the account entry of the real user id first, then the USER variable, and an empty string
// if neither gives a name.
std::string systemUserName()
{
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_name)
        return pw->pw_name;
    const char* env = std::getenv("USER");
    return env ? env : "";
}

// Keeps the caller's pointers without copying, so both buffers must outlive the dialog. The user
// buffer is also input and must hold a terminated string on entry.
class UserConnectInfo : public wxDialog {
public:
    UserConnectInfo(char* user, int userSize, char* password, int passwordSize)
        : wxDialog(nullptr, wxID_ANY, wxString::FromUTF8(g_credentialsTitle), wxDefaultPosition, wxDefaultSize,
                   wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX),
          m_user(user), m_password(password), m_userSize(userSize), m_passwordSize(passwordSize)
    {
        // Writes the system name straight into the caller's buffer, where it remains even if the
        // user cancels. It is cut to fit: with userSize 5, "marina" is stored as "mari".
        if (m_user[0] == '\0')
            std::snprintf(m_user, std::size_t(m_userSize), "%s", systemUserName().c_str());
        auto* column = new wxBoxSizer(wxVERTICAL);
        if (!g_credentialsMessage.empty()) {
            auto* message = new wxStaticText(this, wxID_ANY, wxString::FromUTF8(g_credentialsMessage));
            message->SetForegroundColour(*wxRED);
            message->Wrap(250);
            column->Add(message, 0, wxALL | wxALIGN_CENTER, 10);
            g_credentialsMessage.clear(); // shown once
        }
        if (g_attemptsLeft > 0)
            column->Add(new wxStaticText(this, wxID_ANY, attemptsLeftText(g_attemptsLeft)), 0,
                        wxLEFT | wxRIGHT | wxALIGN_CENTER, 10);
        auto* grid = new wxFlexGridSizer(2, 2, 15, 15);
        grid->Add(new wxStaticText(this, wxID_ANY, "User name:"), 0, wxALIGN_CENTER_VERTICAL);
        m_userField = new wxTextCtrl(this, wxID_ANY, wxString::FromUTF8(m_user), wxDefaultPosition, wxSize(175, 25));
        grid->Add(m_userField);
        grid->Add(new wxStaticText(this, wxID_ANY, "Password:"), 0, wxALIGN_CENTER_VERTICAL);
        m_passwordField = new wxTextCtrl(this, wxID_ANY, "", wxDefaultPosition, wxSize(175, 25), wxTE_PASSWORD);
        grid->Add(m_passwordField);
        column->Add(grid, 0, wxALL | wxALIGN_CENTER, 10);
        auto* buttons = new wxBoxSizer(wxHORIZONTAL);
        auto* ok = new wxButton(this, wxID_OK, "OK");
        ok->SetDefault();
        buttons->Add(ok, 0, wxALL, 10);
        buttons->Add(new wxButton(this, wxID_CANCEL, "Cancel"), 0, wxALL, 10);
        column->Add(buttons, 0, wxALIGN_CENTER);
        SetSizerAndFit(column);
        int x = 0, y = 0;
        // A saved position counts only if it lies on a display present now; one left over from a
        // detached monitor would open the dialog out of sight, so it is centred instead.
        if (exchangePasswordDialogPosition(true, x, y) && wxDisplay::GetFromPoint(wxPoint(x, y)) != wxNOT_FOUND)
            Move(x, y);
        else
            Centre();
        // The user name is usually filled in already, so typing starts at the password.
        m_passwordField->SetFocus();
    }

    // Called after the modal loop has ended but while the dialog object still exists, because the
    // controls hold the text until then.
    void readFields()
    {
        copyCut(m_userField->GetValue().ToStdString(), m_user, m_userSize);
        std::string typed = m_passwordField->GetValue().ToStdString();
        copyCut(typed, m_password, m_passwordSize);
        std::fill(typed.begin(), typed.end(), '\0');
        m_passwordField->Clear();
    }

private:
    // Copies at most size - 1 bytes and terminates. With size 8, the nine bytes of "password1"
    // become "passwor"; size 1 gives an empty string, and size 0 or less leaves the buffer
    // untouched.
    static void copyCut(const std::string& text, char* buffer, int size)
    {
        if (size <= 0)
            return;
        const std::size_t n = std::min<std::size_t>(text.size(), std::size_t(size - 1));
        std::memcpy(buffer, text.data(), n);
        buffer[n] = '\0';
    }

    char* m_user;
    char* m_password;
    int m_userSize;
    int m_passwordSize;
    wxTextCtrl* m_userField;
    wxTextCtrl* m_passwordField;
};

} // namespace

// An open dialog is reused with the texts it was created with; reconnect matters just when a new
// one is made.
void openConnectionDialog(bool reconnect)
{
    if (!g_dialog)
        g_dialog = new ConnectionDialog(reconnect ? RECONNECTION : FIRST_CONNECTION);
    startConnectionDialogTimer();
}

void startConnectionDialogTimer()
{
    // A timer already running is left alone, so repeated calls do not push the moment of showing
    // back.
    if (!g_showTimer) {
        g_showTimer = new ShowConnectionDialogTimer();
        g_showTimer->StartOnce(1000);
    }
    pumpPendingEvents();
}

// Keeps the dialog object and its details. As the timer is deleted too, a later
// openConnectionDialog waits another second and then shows the same dialog.
void releaseConnectionDialog()
{
    deleteShowTimer();
    if (g_dialog) {
        detachConnectionDialog();
        g_dialog->Hide();
    }
    pumpPendingEvents();
}

void closeConnectionDialog()
{
    deleteShowTimer();
    if (g_dialog) {
        detachConnectionDialog();
        g_dialog->Hide();
    }
    pumpPendingEvents();
    // Checked again because handlers run while events are pumped, and one of them may have closed
    // the dialog meanwhile.
    if (g_dialog) {
        detachConnectionDialog();
        // Destroy defers the deletion of a top-level window, so the pointer is cleared at once to
        // keep later calls away from the dying dialog.
        g_dialog->Destroy();
        g_dialog = nullptr;
    }
    pumpClientEvents();
}

int setConnectionDialogDetails(const char* text)
{
    if (g_dialog && text)
        g_dialog->addDetail(std::string(text) + "\r\n");
    return 0;
}

int showConnectionError(const char* text)
{
    if (!g_dialog)
        return -1;
    // Stopped first, or it could fire inside the modal loop and show the dialog a second time.
    deleteShowTimer();
    attachConnectionDialog(g_dialog);
    g_dialog->showError(text ? text : "", g_listenerReached);
    detachConnectionDialog();
    return 0;
}

// The -1 lets the caller report the error some other way.
int reportIntoConnectionDialog(const char* text)
{
    if (showConnectionError(text) != 0)
        return -1;
    closeConnectionDialog();
    return 0;
}

void noteListenerReached() { g_listenerReached = true; }
bool connectionDialogOpen() { return g_dialog != nullptr; }

void setCredentialsDialogTitle(const std::string& title) { g_credentialsTitle = title; }
void setCredentialsDialogMessage(const std::string& message) { g_credentialsMessage = message; }
const std::string& credentialsDialogTitle() { return g_credentialsTitle; }
void resetCredentialsDialogTexts()
{
    g_credentialsTitle = "Veltrane! Connect";
    g_credentialsMessage.clear();
    g_attemptsLeft = 0;
}

void setCredentialsAttemptsLeft(int attempts)
{
    // Values outside 1 to 1000 turn the line off: 1000 is shown, while 1001 and -3 both become 0.
    g_attemptsLeft = attempts > 0 && attempts <= MAX_ATTEMPTS_SHOWN ? attempts : 0;
}

std::string attemptsLeftText(int attempts)
{
    return std::to_string(attempts) + (attempts == 1 ? " attempt left" : " attempts left");
}

int askUserCredentials(char* user, int userSize, char* password, int passwordSize)
{
    UserConnectInfo dialog(user, userSize, password, passwordSize);
    const int answer = dialog.ShowModal();
    // The position is saved for either answer, so the next dialog opens where the user left this
    // one even after Cancel.
    const wxPoint at = dialog.GetPosition();
    int x = at.x, y = at.y;
    exchangePasswordDialogPosition(false, x, y);
    // On Cancel the password buffer is left as the caller passed it.
    if (answer != wxID_OK)
        return 0;
    dialog.readFields();
    return 1;
}

} // namespace zq::client
