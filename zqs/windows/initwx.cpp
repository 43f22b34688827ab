#include "zqs/windows/initwx.h"

#include "zqs/platform/stderrcapture.h"
#include "zqs/shared/hookregistry.h"
#include "zqs/termmodel/hostbinding.h"
#include "zqs/windows/colours.h"
#include "zqs/windows/mappaint.h"
#include "zqs/windows/settings.h"
#include "zqs/windows/windowhooks.h"

#include <wx/image.h>
#include <wx/msgdlg.h>

#include <cstdlib>

namespace zq {
namespace {

bool g_started = false;
// False where the toolkit's own entry started it and will end it.
bool g_ownsToolkit = false;
ComponentMessagePump g_componentPump = nullptr;
ZQ_HOOK_SLOT(ComponentMessagePump, g_componentPump);
std::string g_startFailure;

// Joins one more part of a reason with "; ".
void appendReason(std::string& reason, const std::string& part)
{
    std::string trimmed = part;
    while (!trimmed.empty() && (trimmed.back() == '\n' || trimmed.back() == '\r' || trimmed.back() == ' '))
        trimmed.pop_back();
    if (trimmed.empty())
        return;
    if (!reason.empty())
        reason += "; ";
    reason += trimmed;
}

// The toolkit's messages while it starts, kept for the reason of a failed
// start (the client log is not reachable before the version handshake).
std::string g_startupMessages;

class StartupLog : public wxLog {
protected:
    void DoLogRecord(wxLogLevel, const wxString& message, const wxLogRecordInfo&) override
    {
        appendReason(g_startupMessages, message.utf8_str().data());
    }
};

// Why the toolkit did not start: the display asked for, what the window
// system wrote on standard error and what the toolkit logged.
std::string describeStartFailure(const std::string& standardError)
{
    const char* display = std::getenv("DISPLAY");
    std::string reason = display && *display ? std::string("DISPLAY is ") + display : "DISPLAY is not set";
    appendReason(reason, standardError);
    appendReason(reason, g_startupMessages);
    return reason;
}

// Toolkit debug checks are diagnostics for us, never a reason to end the
// client: they are logged and execution goes on.
void logToolkitAssertion(const wxString& file, int line, const wxString& func, const wxString& cond,
                         const wxString& msg)
{
    logWindowEvent(2, "wx message: %s", wxString::Format("%s(%d): assert \"%s\" failed in %s(): %s", file,
                                                           line, cond, func, msg)
                                              .utf8_str()
                                              .data());
}

// The fatal path's box once the toolkit runs: titled "Error", one OK button.
void showGuiErrorBox(const char* text)
{
    wxMessageBox(wxString::FromUTF8(text), "Error", wxOK | wxICON_ERROR);
}

// The toolkit already runs under its own entry, which made the application,
// ran OnInit and registered the image handlers: only the library's own
// targets go in.
bool adoptRunningToolkit()
{
    g_startFailure.clear();
    wxSetAssertHandler(logToolkitAssertion);
    delete wxLog::SetActiveTarget(new LogWXMessages);
    g_started = true;
    installMapPaintGuard();
    client::installSystemColours();
    client::offerFatalErrorBoxHandler(showGuiErrorBox);
    return true;
}

} // namespace

zqApp::zqApp()
{
    m_loop = new zqEventLoop;
    wxEventLoopBase::SetActive(m_loop);
}

zqApp::zqApp(NoEventLoop) {}

zqApp::~zqApp()
{
    if (wxEventLoopBase::GetActive() == m_loop)
        wxEventLoopBase::SetActive(nullptr);
    delete m_loop;
}

bool zqApp::OnInit()
{
    SetVendorName("RQT");
    SetAppName("Veltrane!");
    return true;
}

int zqApp::OnExit()
{
    releaseClientConfig();
    return 0;
}

wxEvtHandler* zqApp::queuedHandlerWithin(const wxWindow* window)
{
    wxCriticalSectionLocker lock(m_handlersWithPendingEventsLocker);
    for (wxEvtHandler* handler : m_handlersWithPendingEvents)
        for (auto* w = dynamic_cast<wxWindow*>(handler); w; w = w->GetParent())
            if (w == window)
                return handler;
    return nullptr;
}

void LogWXMessages::DoLogRecord(wxLogLevel, const wxString& message, const wxLogRecordInfo&)
{
    DoLogText(message);
}

void LogWXMessages::DoLogText(const wxString& message)
{
    logWindowEvent(10, "wx message: %s", message.utf8_str().data());
}

wxAppConsole* createApplication()
{
    wxAppConsole::CheckBuildOptions(WX_BUILD_OPTIONS_SIGNATURE, "zqclientdll");
    return new (std::nothrow) zqApp;
}

bool initGuiLibrary()
{
    if (g_started)
        return true;
    if (wxTheApp)
        return adoptRunningToolkit();
    g_startupMessages.clear();
    delete wxLog::SetActiveTarget(new StartupLog);
    wxSetAssertHandler(logToolkitAssertion);
    wxApp::SetInitializerFunction(createApplication);
    int argc = 0;
    platform::StderrCapture standardError;
    const bool started = wxInitialize(argc, static_cast<wxChar**>(nullptr));
    const std::string written = standardError.finish();
    if (!started) {
        g_startFailure = describeStartFailure(written);
        logWindowEvent(0, "The GUI toolkit could not be started: %s", g_startFailure.c_str());
        return false;
    }
    g_startFailure.clear();
    if (!g_startupMessages.empty())
        logWindowEvent(10, "wx message: %s", g_startupMessages.c_str());
    g_started = true;
    g_ownsToolkit = true;
    installMapPaintGuard();
    client::installSystemColours();
    // The toolkit's start-up may have put its own (message box) log target in
    // place; toolkit messages must only ever reach the client log.
    if (!dynamic_cast<LogWXMessages*>(wxLog::GetActiveTarget()))
        delete wxLog::SetActiveTarget(new LogWXMessages);
    if (wxTheApp) {
        wxTheApp->CallOnInit();
        wxTheApp->argc = 0;
    }
    wxInitAllImageHandlers();
    client::offerFatalErrorBoxHandler(showGuiErrorBox);
    return true;
}

bool guiLibraryStarted()
{
    return g_started;
}

const std::string& guiStartFailure()
{
    return g_startFailure;
}

void shutdownGuiLibrary()
{
    if (!g_started)
        return;
    g_started = false;
    releaseClientConfig();
    if (g_ownsToolkit)
        wxUninitialize();
    g_ownsToolkit = false;
}

void setComponentMessagePump(ComponentMessagePump pump)
{
    g_componentPump = pump;
}

wxEvtHandler* queuedHandlerWithin(const wxWindow* window)
{
    auto* app = dynamic_cast<zqApp*>(wxTheApp);
    return app ? app->queuedHandlerWithin(window) : nullptr;
}

void processPendingEvents()
{
    if (!wxTheApp)
        return;
    // A component whose handler queues an event for itself again would
    // keep the pump busy for good; after this many rounds in a row the
    // toolkit's own processing takes its turn.
    constexpr int MAX_COMPONENT_ROUNDS = 1000;
    int componentRounds = 0;
    auto pumpComponents = [&] {
        return g_componentPump && componentRounds < MAX_COMPONENT_ROUNDS && g_componentPump() && ++componentRounds;
    };
    while (wxTheApp && wxTheApp->Pending()) {
        if (pumpComponents())
            continue;
        componentRounds = 0;
        wxTheApp->Dispatch();
    }
    // Queued events: the components' windows first.
    componentRounds = 0;
    while (wxTheApp && pumpComponents()) {
    }
    if (wxTheApp)
        wxTheApp->ProcessPendingEvents();
}

void processIdleEvents()
{
    // An idle handler that always asks for more would hold the thread for
    // good; after this many rounds the caller's wait gets control back.
    constexpr int MAX_IDLE_ROUNDS = 1000;
    for (int round = 0; round < MAX_IDLE_ROUNDS; ++round) {
        if (!wxTheApp)
            return;
        processPendingEvents();
        if (!wxTheApp)
            return;
        if (!wxTheApp->ProcessIdle())
            return;
    }
}

void pumpPendingEvents()
{
    processPendingEvents();
    if (client::host().pendingEventsPump)
        client::host().pendingEventsPump();
}

void pumpClientEvents()
{
    processPendingEvents();
    if (client::host().pendingEventsPump)
        client::host().pendingEventsPump();
    processIdleEvents();
    if (client::host().idleHook)
        client::host().idleHook();
}

} // namespace zq
