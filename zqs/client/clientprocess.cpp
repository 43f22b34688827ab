/*
 * Wraps launchCommand with two callbacks and the main frame's state. runClientProcess supplies the
 * directory, runProcessWithWindowFlags hides or minimizes the frame, and the launcher calls back
 * into serveEvents to wait and into pollDuringClientProcess to learn whether to stop. Afterwards a
 * frame that was changed is brought back, whatever the outcome.
 */
#include "zqs/client/clientprocess.h"

#include "zqs/client/dispatcher.h"
#include "zqs/client/mainloop.h"
#include "zqs/client/termcore.h"
#include "zqs/client/termsetup.h"
#include "zqs/shared/launcher.h"
#include "zqs/shared/requestshapes.h"
#include "zqs/windows/basewindow.h"

#include <wx/frame.h>

#include <cstdlib>

namespace zq::client {
namespace {

constexpr int READ_KEY_WITHOUT_WAITING = 1;

// The count is capped while still 64 bits wide, because a long wait could overflow the int.
void serveEvents(std::int64_t microseconds)
{
    waitForClientEvents(int(microseconds < MAX_WAIT_MICROSECONDS ? microseconds : MAX_WAIT_MICROSECONDS));
}

} // namespace

int pollDuringClientProcess()
{
    return interruptToErrorCode(keyboardRequest(READ_KEY_WITHOUT_WAITING, KEYBOARD_NO_WAIT));
}

int runProcessWithWindowFlags(const char* directory, const char* command, int flags, int limitSeconds)
{
    wxFrame* frame = mainTerminalWindow();
    // Both stay false without a frame. They are kept until after the launch, so that a frame left
    // alone is not raised.
    const bool hide = frame && (flags & CLIENT_PROCESS_HIDE_FRAME);
    const bool minimize = frame && (flags & CLIENT_PROCESS_MINIMIZE_FRAME);
    if (hide)
        frame->Hide();
    if (minimize)
        frame->Iconize(true);
    LaunchWait wait;
    wait.wait = serveEvents;
    wait.poll = pollDuringClientProcess;
    const LaunchOutcome out = launchCommand(directory, command, flags, limitSeconds, wait);
    // The frame may have gone while events were served.
    frame = mainTerminalWindow();
    if (frame && (hide || minimize)) {
        if (minimize)
            frame->Iconize(false);
        showAndRaise(frame);
    }
    return out.error;
}

int runClientProcess(int, const char* command, int flags, int limitSeconds)
{
    const std::string& directory = clientCurrentDirectory();
    return runProcessWithWindowFlags(directory.empty() ? nullptr : directory.c_str(), command, flags, limitSeconds);
}

std::string userShell()
{
    const char* shell = std::getenv("SHELL");
    return shell && *shell ? shell : "/bin/sh";
}

} // namespace zq::client
