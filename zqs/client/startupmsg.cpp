#include "zqs/client/startupmsg.h"

#include "zqs/client/dispatcher.h"
#include "zqs/client/mainframe.h"
#include "zqs/client/sessions.h"
#include "zqs/client/termcore.h"
#include "zqs/client/termsetup.h"
#include "zqs/shared/zqassert.h"
#include "zqs/termmodel/hostbinding.h"
#include "zqs/termmodel/keycodes.h"
#include "zqs/windows/basewindow.h"
#include "zqs/windows/settings.h"

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/display.h>
#include <wx/frame.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>
#include <wx/timer.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <pwd.h>
#include <unistd.h>

namespace zq::client {
namespace {

constexpr const char* DEFAULT_SHELL = "c:\\command.com";
constexpr const char* EXIT_TEXT = ", type 'exit'.$_";
constexpr std::size_t PROMPT_LIMIT = 299;
constexpr int MESSAGE_INDENT = 4;

// The start-up window: the configuration messages in a read-only text, an
// OK button, and a timer that closes it after the wait.
class StartupFrame : public wxDialog {
public:
    StartupFrame()
        : wxDialog(nullptr, wxID_ANY, APPLICATION_TITLE, wxDefaultPosition, wxSize(560, 360),
                   wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER)
    {
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        m_text = new wxTextCtrl(this, wxID_ANY, wxString(), wxDefaultPosition, wxDefaultSize,
                                wxTE_MULTILINE | wxTE_READONLY | wxTE_DONTWRAP);
        sizer->Add(m_text, 1, wxEXPAND | wxALL, 8);
        sizer->Add(new wxButton(this, wxID_OK, "OK"), 0, wxALIGN_CENTER | wxBOTTOM, 8);
        SetSizer(sizer);
        m_timer.Bind(wxEVT_TIMER, [this](wxTimerEvent&) {
            if (IsModal())
                EndModal(wxID_OK);
        });
    }
    void addMessageLine(int indent, const std::string& text) { appendText(std::string(std::size_t(indent), ' ') + text); }
    void appendText(const std::string& text)
    {
        if (!m_content.empty())
            m_content += '\n';
        m_content += text;
        m_text->SetValue(wxString(codePageToWide(m_content.c_str())));
    }
    void addLabel(int x, int y, const std::string& text)
    {
        (void)x;
        (void)y;
        appendText(text);
    }
    void showMessages()
    {
        Refresh();
        Show();
    }
    int runModal(int seconds)
    {
        if (seconds > 0)
            m_timer.StartOnce(seconds * 1000);
        const int r = ShowModal();
        m_timer.Stop();
        return r == wxID_OK ? 0 : r;
    }
    const std::string& content() const { return m_content; }

private:
    wxTextCtrl* m_text = nullptr;
    wxTimer m_timer;
    std::string m_content;
};

StartupFrame* g_window = nullptr;
bool g_firstStartOfDay = false;
bool g_messagesShown = false;
bool g_savedPromptSet = false;
std::string g_savedPrompt;
std::string g_collected;

void destroyWindow()
{
    if (g_window) {
        g_collected = g_window->content();
        g_window->Destroy();
        g_window = nullptr;
    }
}

} // namespace

bool checkLastUsedDate()
{
    int year = 0, month = 0, day = 0;
    loadLastUsedDate(year, month, day);
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    const int todayYear = utc.tm_year >= 60 ? 1900 + utc.tm_year : 2000 + utc.tm_year;
    if (year == todayYear && month == utc.tm_mon + 1 && day == utc.tm_mday) {
        g_firstStartOfDay = false;
        return false;
    }
    storeLastUsedDate(todayYear, utc.tm_mon + 1, utc.tm_mday);
    g_firstStartOfDay = true;
    return true;
}

std::string buildShellPrompt(const std::string& applicationName, const char* savedPrompt)
{
    std::string text = "$_To return to " + applicationName;
    if (savedPrompt) {
        const char* tail = std::strstr(savedPrompt, EXIT_TEXT);
        if (tail) {
            text += tail;
        } else {
            text += EXIT_TEXT;
            text += savedPrompt;
        }
    } else {
        text += EXIT_TEXT;
        text += "$P$G";
    }
    if (text.size() > PROMPT_LIMIT)
        text.resize(PROMPT_LIMIT);
    return text;
}

void setShellPrompt()
{
    const std::string prompt = buildShellPrompt(APPLICATION_TITLE, g_savedPromptSet ? g_savedPrompt.c_str() : nullptr);
    if (::setenv("PROMPT", prompt.c_str(), 1) != 0)
        assertionFailed("SetEnvironmentVariableA(\"PROMPT\", buffer)", __FILE__, __LINE__);
}

void initTerminal()
{
    FieldsConfig& config = clientFieldsConfig();
    if (host().remoteMode == 0) {
        const char* name = nullptr;
        if (const passwd* pw = ::getpwuid(::getuid()))
            name = pw->pw_name;
        if (!name)
            name = std::getenv("USER");
        std::memset(config.loginName, 0, sizeof config.loginName);
        if (name)
            std::strncpy(config.loginName, name, sizeof config.loginName - 1);
    }
    checkLastUsedDate();
    initTerminalDefaults(config);
    if (const char* prompt = std::getenv("PROMPT")) {
        g_savedPrompt = prompt;
        g_savedPromptSet = true;
    }
    setShellPrompt();
    const char* shell = std::getenv("COMSPEC");
    setShellCommandPath(shell ? shell : DEFAULT_SHELL);
    std::memset(config.substitutionText, 0, sizeof config.substitutionText);
    std::strncpy(config.substitutionText, ":CON:", sizeof config.substitutionText - 1);

    destroyWindow();
    g_collected.clear();
    g_messagesShown = false;
    g_window = new StartupFrame();
    int x = 0, y = 0;
    if (exchangeSplashScreenSetting(true, x, y)) {
        const wxSize size = g_window->GetSize();
        wxPoint at(x, y);
        if (wxDisplay::GetFromPoint(at) == wxNOT_FOUND || wxDisplay::GetFromPoint(at + size) == wxNOT_FOUND)
            at = wxDisplay(0u).GetClientArea().GetTopLeft() + wxPoint(10, 10);
        g_window->Move(at);
    }
}

void addConfigMessage(const char* text)
{
    if (!g_window)
        return;
    if (!g_messagesShown)
        g_window->addMessageLine(MESSAGE_INDENT, "Configuration Messages:");
    g_window->addMessageLine(MESSAGE_INDENT, text ? text : "");
    g_messagesShown = true;
}

void appendConfigText(const char* text)
{
    if (g_window)
        g_window->appendText(text ? text : "");
}

void addConfigLabel(int x, int y, const char* text)
{
    if (g_window)
        g_window->addLabel(x, y, text ? text : "");
}

void showConfigMessages()
{
    if (g_window && !host().unattended)
        g_window->showMessages();
}

int configWaitSeconds(bool messagesShown, bool firstStartOfDay, int flag)
{
    return messagesShown || firstStartOfDay || flag ? CONFIG_WAIT_SECONDS : 0;
}

int waitConfigMessages(int flag)
{
    const int seconds = configWaitSeconds(g_messagesShown, g_firstStartOfDay, flag);
    int result = 0;
    if (g_window && !host().unattended && seconds > 0)
        result = g_window->runModal(seconds);
    destroyWindow();
    return result;
}

void setMainWindowTitle(const char* text)
{
    if (wxFrame* frame = mainTerminalWindow())
        frame->SetTitle(wxString(codePageToWide(text)));
}

const std::string& startupWindowText()
{
    if (g_window)
        g_collected = g_window->content();
    return g_collected;
}

bool startupWindowOpen() { return g_window != nullptr; }

void resetStartupMessages()
{
    destroyWindow();
    g_collected.clear();
    g_firstStartOfDay = g_messagesShown = g_savedPromptSet = false;
    g_savedPrompt.clear();
}

} // namespace zq::client
