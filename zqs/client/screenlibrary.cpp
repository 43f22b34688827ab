/*
 * Drives the shared object that draws program windows. Each notification is packed into a
 * LibraryCall and goes through callScreenLibrary to the call worker, and an answer can be copied
 * into the state of a field request. The first window the library accepts triggers a one-time
 * set-up, and the set of open windows decides when the terminal's own frame is hidden or shown
 * again. Separately, a one-shot timer puts up a box with a Cancel button while the program works.
 * The screen actions reach the notifications only after installScreenLibrary has run.
 */
#include "zqs/client/screenlibrary.h"

#include "zqs/client/clientutils.h"
#include "zqs/client/dllcall.h"
#include "zqs/client/mainframe.h"
#include "zqs/client/mainloop.h"
#include "zqs/shared/errnums.h"
#include "zqs/termmodel/hostbinding.h"
#include "zqs/termmodel/keyqueue.h"
#include "zqs/windows/screenactions.h"

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/thread.h>
#include <wx/timer.h>

#include <algorithm>
#include <bitset>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstring>
#include <dlfcn.h>
#include <strings.h>
#include <thread>
#include <unistd.h>

namespace zq::client {
namespace {

// Kinds of ScreenHooks::libraryNotify.
constexpr int NOTIFY_CLOSE_WINDOW = 1;
constexpr int NOTIFY_NEW_PAGE = 2;
constexpr int CANCEL_KEY = KEY_CTRL_A;
constexpr int BOX_BORDER = 10;

// Bit n stands for library window n. Numbers from outside have to be range-checked first, because
// set, reset and test of a bitset throw on a position past its end.
std::bitset<LIBRARY_WINDOWS> g_open;
// Set once the library has accepted a first window, and cleared only by resetScreenLibrary; it
// does not tell whether a window is open now.
bool g_initialised = false;

// Asks the loader which file this function's own code came from and looks in that file's folder.
// realpath resolves symbolic links, so the folder of the link's target counts, not that of the
// link.
std::string resolveLibraryPath()
{
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&resolveLibraryPath), &info) && info.dli_fname) {
        char full[PATH_MAX];
        if (::realpath(info.dli_fname, full)) {
            std::string beside(full);
            // Cuts after the last slash, which an absolute path always has: /a/b/c.so becomes
            // /a/b/.
            beside.erase(beside.rfind('/') + 1);
            beside += SCREEN_LIBRARY_FILE;
            if (::access(beside.c_str(), R_OK) == 0)
                return beside;
        }
    }
    return SCREEN_LIBRARY_FILE;
}

// The host directory the terminal was started with, else the working one.
std::string hostDirectory()
{
    if (host().hostDirectory && *host().hostDirectory)
        return host().hostDirectory;
    char here[PATH_MAX];
    return ::getcwd(here, sizeof here) ? std::string(here) : std::string();
}

// The library's idle procedure: events are served on the GUI thread only.
// The library calls it from the worker, where the GUI thread is already
// serving them while it waits for the call; there it only yields.
void waitAndPumpEvents()
{
    if (wxThread::IsMain())
        waitForClientEvents(IDLE_WAIT_MICROSECONDS);
    else
        std::this_thread::sleep_for(std::chrono::microseconds(IDLE_WAIT_MICROSECONDS));
}

void registerIdleProcedure()
{
    DllCallState result = clearedLibraryResult();
    const ScreenLibraryIdleProcedure idle = waitAndPumpEvents;
    // The address is copied over field and on into fkey, so the two must lie next to each other in
    // DllCallState. The assertion stops the build if an address is larger than both together.
    static_assert(sizeof idle <= sizeof result.field + sizeof result.fkey);
    std::memcpy(&result.field, &idle, sizeof idle);
    DllCallArgument none{};
    runDllCall(screenLibraryPath(), SCREEN_LIBRARY_IDLE_ENTRY, 0, &none, result);
}

// Sends a notification of three arguments: window, keyword, a text.
int notifyWithText(int window, const char* keyword, std::string_view text)
{
    LibraryCall call;
    call.addNumber(window);
    call.addText(keyword);
    // A text the call cannot take ends the notification here, before the library hears of it.
    if (int e = call.addText(text))
        return e;
    return callScreenLibrary(call);
}

void markClosed(int window)
{
    if (window >= 0 && window < LIBRARY_WINDOWS)
        g_open.reset(std::size_t(window));
}

// Reached through the libraryNotify hook; a kind other than these two is ignored.
void libraryNotify(int kind, int window)
{
    if (kind == NOTIFY_CLOSE_WINDOW)
        notifyCloseWindow(window);
    else if (kind == NOTIFY_NEW_PAGE)
        notifyNewPage(window);
}

// ---- the "Processing" box ----------------------------------------------------

class DllTaskBox : public wxDialog {
public:
    DllTaskBox()
        : wxDialog(nullptr, wxID_ANY, "Processing", wxDefaultPosition, wxDefaultSize,
                   wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX)
    {
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        sizer->Add(new wxStaticText(this, wxID_ANY, "Processing, Please wait."), 0, wxALIGN_CENTER | wxALL,
                   BOX_BORDER);
        sizer->Add(new wxButton(this, wxID_CANCEL, "Cancel"), 0, wxALIGN_CENTER | wxALL, BOX_BORDER);
        SetSizerAndFit(sizer);
        // The button and the title bar's close box both end in cancel(), so closing the box queues
        // the cancel key as well.
        Bind(wxEVT_BUTTON, &DllTaskBox::onCancel, this, wxID_CANCEL);
        Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) { cancel(); });
    }

private:
    void onCancel(wxCommandEvent&) { cancel(); }
    void cancel();
};

// Null means there is no box. destroyBox is the one place that destroys it, and it clears the
// pointer in the same step.
DllTaskBox* g_box = nullptr;

void destroyBox()
{
    if (g_box) {
        // Destroy() puts off the deletion of a top-level window until pending events are done. A
        // plain delete would free the box inside its own event handler, since cancel() comes from
        // there.
        g_box->Destroy();
        g_box = nullptr;
    }
}

void DllTaskBox::cancel()
{
    enqueueKey(CANCEL_KEY, nullptr);
    destroyBox();
}

class DllTimer : public wxTimer {
public:
    void Notify() override
    {
        // A second box would overwrite the pointer to the first, which could then no longer be
        // taken away.
        if (g_box)
            return;
        g_box = new DllTaskBox;
        g_box->Show();
    }
};

DllTimer* g_timer = nullptr;

// The fields of a request: one per value element, or per field spec
// when the request has fewer values (output of literals).
int requestFieldCount(const term::FieldsRequest& request)
{
    std::size_t values = 0, specs = 0;
    for (const term::FieldValue& v : request.values)
        values += v.isMarker() ? 0 : v.elementCount();
    // Fields within a spec are separated by semicolons, so "a;b;c" counts as 3. With a single
    // one-element value beside it the result is max(1, 3) = 3. Markers among the values add
    // nothing.
    for (const std::string& spec : request.specs)
        specs += std::size_t(std::count(spec.begin(), spec.end(), ';')) + 1;
    return int(std::min<std::size_t>(std::max(values, specs), INT32_MAX));
}

} // namespace

const std::string& screenLibraryPath()
{
    // The initialiser runs once, so the path is resolved and logged on first use and stays the
    // same for the life of the process.
    static const std::string path = [] {
        std::string p = resolveLibraryPath();
        logEvent(5, "The screen-description library %s is %s", SCREEN_LIBRARY_NAME, p.c_str());
        return p;
    }();
    return path;
}

int callScreenLibrary(LibraryCall& call, term::FieldsState* state, int fieldCount)
{
    DllCallState result = clearedLibraryResult();
    bool called = false;
    const int r = runDllCall(screenLibraryPath(), SCREEN_LIBRARY_ENTRY, call.count(), call.records(), result, &called);
    // When the call did not take place, r holds the reason and the caller's state is left as it
    // was.
    if (!called)
        return r;
    // The answer goes into the state even when it carries an error status.
    if (state)
        applyLibraryResult(result, fieldCount, *state);
    if (result.error != 0)
        logEvent(5, "The screen-description library answered %s with status %d", call.keyword().c_str(),
                 int(result.error));
    return result.error;
}

int openLibraryWindow(const WindowBlock* window, std::int32_t number, const std::uint8_t* data, std::uint32_t length)
{
    // Both limits are tested before the library is called, so a refusal leaves nothing behind in
    // it or in the set of open windows.
    if (number < 0 || number >= LIBRARY_WINDOWS) {
        logEvent(2, "Window %d cannot be given to the screen-description library (0 to %d only)", int(number),
                 LIBRARY_WINDOWS - 1);
        return ERR_BAD_CHANNEL;
    }
    if (length > MAX_CALL_STRING_LENGTH) {
        logEvent(2, "The open text of window %d is too long for the screen-description library (%u bytes)",
                 int(number), length);
        return ERR_LEGACY_LIMITS;
    }
    const std::string_view text(reinterpret_cast<const char*>(data), data ? length : 0);
    // The open comes before the set-up: if it fails, neither g_initialised nor the window's bit is
    // set, and the next open starts afresh.
    if (int e = notifyWithText(number, LIBRARY_OPEN_WINDOW, text))
        return e;
    if (!g_initialised) {
        g_initialised = true;
        reserveLibraryName(SCREEN_LIBRARY_NAME);
        notifyWithText(0, LIBRARY_CUR_DIR, hostDirectory());
        registerIdleProcedure();
    }
    g_open.set(std::size_t(number));
    if (window)
        receiveScreenWindow(*window);
    hideFrameForDisplayMode(mainWinTerm());
    return 0;
}

void notifyNewPage(int window) { notifyWithText(window, LIBRARY_NEWPAGE, {}); }

void notifyCloseWindow(int window)
{
    notifyWithText(window, LIBRARY_CLOSE_WINDOW, {});
    // Comparing before and after brings the frame back only with the last window. With windows 3
    // and 5 open, closing 3 does nothing to the frame and closing 5 shows it; closing a window
    // that was not open changes nothing.
    const bool wasOpen = isDllScreenWindowOpen();
    markClosed(window);
    if (wasOpen && !isDllScreenWindowOpen())
        showFrameForDisplayMode(mainWinTerm());
}

int notifyCurrentField(int window, int field)
{
    LibraryCall call;
    call.addNumber(window);
    call.addText(LIBRARY_CURFLD);
    call.addNumber(field);
    return callScreenLibrary(call);
}

bool screenLibraryInUse() { return g_initialised; }

bool isLibraryWindow(int window) { return window >= 0 && window < LIBRARY_WINDOWS && g_open.test(std::size_t(window)); }

bool isDllScreenWindowOpen() { return g_open.any(); }

int runLibraryFields(const RemoteArgs& args, term::FieldsRequest& request)
{
    // The texts as the program's variables: their maximum lengths bound
    // what the library may write into them.
    WireValue fieldData, attributes, help;
    readWireValue(args.bytesAt(4), args.bytesLength(4), fieldData);
    if (request.hasHighlights)
        readWireValue(args.bytesAt(5), args.bytesLength(5), attributes);
    if (request.hasHelp)
        readWireValue(args.bytesAt(6), args.bytesLength(6), help);
    // The request points at the local values above and at the caller's state, so it must not
    // outlive this call.
    LibraryFieldsRequest r;
    r.window = request.windowNumber;
    r.flags = request.kind;
    r.state = &request.state;
    r.fieldData = &fieldData;
    r.attributes = request.hasHighlights ? &attributes : nullptr;
    r.help = request.hasHelp ? &help : nullptr;
    r.records = &request.values;
    // Counted once from the whole request; the same bound then applies to the answer of each step.
    const int fields = requestFieldCount(request);
    const int result = runLibraryFieldSteps(
        r, [&](LibraryCall& call) { return callScreenLibrary(call, &request.state, fields); });
    if (result != 0)
        logEvent(5, "Field request on library window %d ended with %d", int(request.windowNumber), result);
    return result;
}

void startDllTimer()
{
    // A timer that has already fired still counts as started. After Cancel the box therefore stays
    // away until stopDllTimer and a new start.
    if (g_timer)
        return;
    g_timer = new DllTimer;
    g_timer->StartOnce(PROCESSING_BOX_DELAY_MS);
}

void stopDllTimer()
{
    if (g_timer) {
        g_timer->Stop();
        delete g_timer;
        g_timer = nullptr;
    }
    // Done even without a timer, so that no box is left on the screen.
    destroyBox();
}

// A one-shot timer no longer runs once it has fired, so this is false while its box is up,
// although g_timer is still set.
bool dllTimerRunning() { return g_timer && g_timer->IsRunning(); }
bool processingBoxShown() { return g_box && g_box->IsShown(); }

void installScreenLibrary() { screenHooks().libraryNotify = libraryNotify; }

// Clears the terminal's own records only; the library is not told that windows still open are
// gone.
void resetScreenLibrary()
{
    g_open.reset();
    g_initialised = false;
    reserveLibraryName({});
    stopDllTimer();
}

} // namespace zq::client
