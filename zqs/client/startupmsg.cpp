/*
 * Starts the terminal and runs its start-up window. initTerminal prepares the login name,
 * defaults, colour table, shell path and PROMPT, then creates a fresh window, so it has to run
 * before messages are added: the add and append calls do nothing while no window exists.
 * waitConfigMessages may run the window modally and then destroys it. The variables below link
 * these calls: they record whether a message arrived, whether this is the day's first start, and
 * the text of a closed window.
 */
#include "zqs/client/startupmsg.h"
#include "zqs/client/clientprocess.h"

#include "zqs/client/clientutils.h"
#include "zqs/client/dispatcher.h"
#include "zqs/client/mainframe.h"
#include "zqs/client/sessions.h"
#include "zqs/client/termcore.h"
#include "zqs/client/termsetup.h"
#include "zqs/shared/zqassert.h"
#include "zqs/termmodel/colourtable.h"
#include "zqs/termmodel/hostbinding.h"
#include "zqs/termmodel/keycodes.h"
#include "zqs/windows/basewindow.h"
#include "zqs/windows/settings.h"
#include "zqs/windows/startupframe.h"

#include <wx/frame.h>
#include <wx/icon.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <pwd.h>
#include <unistd.h>

namespace zq::client {
namespace {

constexpr const char* EXIT_TEXT = ", type 'exit'.$_";
constexpr std::size_t PROMPT_LIMIT = 299;
constexpr int MESSAGE_INDENT = 4;

StartupFrame* g_window = nullptr;
bool g_firstStartOfDay = false;
bool g_messagesShown = false;
// Kept apart from the text because an unset PROMPT falls back to $P$G, while a PROMPT set to an
// empty string adds nothing after the exit text.
bool g_savedPromptSet = false;
std::string g_savedPrompt;
std::string g_collected;

wxString terminalTitle() { return wxString(codePageToWide(getApplicationTitle().c_str())); }

const wxIcon* terminalIcon()
{
    // Static so that the returned pointer stays valid after the call; its content is chosen again
    // on each call, from the main frame if it has a usable icon.
    static wxIcon icon;
    const wxFrame* frame = mainTerminalWindow();
    icon = frame ? frame->GetIcon() : wxIcon();
    if (!icon.IsOk())
        icon = builtInIcon();
    return &icon;
}

// Saves the window's text before destroying it, so startupWindowText can still answer afterwards.
// Does nothing when no window is open.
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
    // The date is taken in UTC, so the day changes at UTC midnight and not at local midnight.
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
        // A saved prompt that already has the exit text came from an outer terminal or an earlier
        // call. Keeping it from that text on replaces the name without nesting: "$_To return to A,
        // type 'exit'.$_$P$G" with the name B gives "$_To return to B, type 'exit'.$_$P$G".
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
    const std::string prompt = buildShellPrompt(getApplicationTitle(), g_savedPromptSet ? g_savedPrompt.c_str() : nullptr);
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
        setFieldsConfigLoginName(name);
    }
    checkLastUsedDate();
    initTerminalDefaults(config);
    // Every window made from here on takes its colours from the table.
    buildColourTable();
    // Copied before setShellPrompt overwrites the variable; later calls of setShellPrompt build
    // from this copy.
    if (const char* prompt = std::getenv("PROMPT")) {
        g_savedPrompt = prompt;
        g_savedPromptSet = true;
    }
    setShellPrompt();
    setShellCommandPath(userShell());
    // Zeroing first and copying at most size - 1 characters keeps the text NUL-terminated.
    std::memset(config.substitutionText, 0, sizeof config.substitutionText);
    std::strncpy(config.substitutionText, ":CON:", sizeof config.substitutionText - 1);

    destroyWindow();
    // Comes after destroyWindow, which has just put the old window's text here.
    g_collected.clear();
    g_messagesShown = false;
    g_window = new StartupFrame();
    int x = 0, y = 0;
    if (exchangeSplashScreenSetting(true, x, y)) {
        wxPoint at(x, y);
        wxSize size = g_window->GetSize();
        fitRectToDisplay(at, size);
        g_window->Move(at);
    }
}

void addConfigMessage(const char* text)
{
    if (!g_window)
        return;
    // The heading goes in once, before the first message; the flag also makes waitConfigMessages
    // keep the window up.
    if (!g_messagesShown)
        g_window->addMessageLine("Configuration Messages:", MESSAGE_INDENT);
    g_window->addMessageLine(text ? text : "", MESSAGE_INDENT);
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
        g_window->showMessages(terminalTitle(), terminalIcon());
}

int configWaitSeconds(bool messagesShown, bool firstStartOfDay, int flag)
{
    return messagesShown || firstStartOfDay || flag ? CONFIG_WAIT_SECONDS : 0;
}

int waitConfigMessages(int flag)
{
    const int seconds = configWaitSeconds(g_messagesShown, g_firstStartOfDay, flag);
    int result = 0;
    // Unattended runs skip the modal wait and return 0, yet the window is still destroyed below.
    if (g_window && !host().unattended && seconds > 0)
        result = g_window->runModal(seconds, terminalTitle(), terminalIcon());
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
    // Reads an open window afresh; once it is closed, the text saved by destroyWindow is returned.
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
