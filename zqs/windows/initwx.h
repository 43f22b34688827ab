// The GUI toolkit inside the terminal library: the application object that
// never runs a main loop of its own, start-up and shutdown, and the pump that
// every wait of the library runs on the one GUI thread.
#pragma once

#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/log.h>

#include <string>

namespace zq {

// The application object. Its event loop is made active at creation but
// never run, so Pending/Dispatch work while the host owns the thread.
class zqApp : public wxApp {
public:
    zqApp();
    ~zqApp() override;
    bool OnInit() override;
    int OnExit() override;

    // The first handler with queued events that is window or lies inside
    // it; null when none.
    wxEvtHandler* queuedHandlerWithin(const wxWindow* window);

protected:
    // For a program whose main loop makes the event loop itself (zqcombined).
    struct NoEventLoop {};
    explicit zqApp(NoEventLoop);

private:
    wxEventLoopBase* m_loop = nullptr;
};

class zqEventLoop : public wxGUIEventLoop {
};

// Every toolkit message goes to the client log at level 10 as "wx message: %s".
class LogWXMessages : public wxLog {
protected:
    void DoLogRecord(wxLogLevel level, const wxString& message, const wxLogRecordInfo& info) override;
    void DoLogText(const wxString& message) override;
};

// The application factory handed to the toolkit.
wxAppConsole* createApplication();

// Starts the toolkit once (log target, application object, image handlers).
// Returns false when the toolkit cannot start (no display); the reason is
// then in guiStartFailure(). Where the toolkit's own entry already made the
// application (zqcombined), the library takes it as it is and leaves its
// end to that entry.
bool initGuiLibrary();
bool guiLibraryStarted();
// Why the last start failed: the display asked for, what the window system
// and the toolkit said. Empty after a start that worked.
const std::string& guiStartFailure();
void shutdownGuiLibrary();

// Pending GUI messages until none is left (hosted components first).
void processPendingEvents();
// Pending messages, then idle processing, repeated while it asks for more.
void processIdleEvents();
// processPendingEvents, then the host's pending-events callback.
void pumpPendingEvents();
// Pending messages, host callback, idle processing, host idle hook.
void pumpClientEvents();

// Hosted components are offered each message first; true when consumed.
typedef bool (*ComponentMessagePump)();
void setComponentMessagePump(ComponentMessagePump pump);
// zqApp::queuedHandlerWithin of the running application; null without one.
wxEvtHandler* queuedHandlerWithin(const wxWindow* window);

} // namespace zq
