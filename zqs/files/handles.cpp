/*
 * Routes the language's file operations to the local OS layer, the terminal, or the debugger,
 * console and printer hooks. zqOpenFile chooses the route from the name and returns a handle whose
 * number range makes the same choice in later reads, writes, locks and closes. Operations that
 * take names instead of handles translate them to OS paths or pass them to the terminal. The
 * shared state is the hook table and one flag for the printer, so a single printer channel is open
 * at a time.
 */
#include "zqs/files/handles.h"

#include "zqs/files/termfiles.h"
#include "zqs/link/wait.h"
#include "zqs/runtime/drives.h"
#include "zqs/runtime/processexit.h"
#include "zqs/runtime/session.h"
#include "zqs/shared/errnums.h"
#include "zqs/shared/hookregistry.h"
#include "zqs/shared/log.h"
#include "zqs/shared/syserr.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zq {
namespace {

HandleRouteHooks g_hooks;
ZQ_HOOK_TABLE(HandleRouteHooks, g_hooks,
              ZQ_HOOK(debuggerWrite),
              ZQ_HOOK(consoleWrite), ZQ_HOOK(consoleClose), ZQ_HOOK(printerOpen), ZQ_HOOK(printerWrite),
              ZQ_HOOK(printerClose), ZQ_HOOK(standAlone));
// Set only after the printerOpen hook succeeds; writes and closes on PRINTER_HANDLE are refused
// while it is false.
bool g_printerOpen = false;

// Records the error number and gives the -1 that callers return, so both happen in one statement.
int fail(int e)
{
    setLanguageError(e);
    return -1;
}

// Local handles start at 1, so 0 is not one of them.
bool isLocal(int h) { return h >= 1 && h <= MAX_LOCAL_HANDLE; }
bool isDebug(int h) { return h >= DEBUG_HANDLE_BASE && h <= DEBUG_HANDLE_LAST; }
bool isConsoleName(const char* name) { return strcasecmp(name, "CON:") == 0 || strcasecmp(name, ":CON:") == 0; }

// Operations that only files support: 626 for debugger data, 4206 for the
// console, the printer and anything outside every range.
int unsupported(int h) { return fail(isDebug(h) ? ERR_NOT_ALLOWED_HERE : ERR_INVALID_DESCRIPTOR); }


// A wait for a lock another process holds is given up when a signal asks
// the process to end, answered as a lock not had. Every change takes its
// locks before it applies anything, so the change is given up whole, and
// the process ends at its next poll with its files written out (inside a
// keyed change, where no poll ends it, that poll comes as the change
// returns). The wait is made in slices, so a signal is seen within one.
constexpr std::int64_t LOCK_WAIT_SLICE_US = 100000;
// One pause between local tries, spent as ten slices of 100000 microseconds.
constexpr std::int64_t LOCK_RETRY_US = 1000000;

// False: a signal asked the process to end.
bool waitToTryLockAgain(std::int64_t microseconds)
{
    // The last slice is shortened to what remains: 250000 microseconds are waited as 100000,
    // 100000 and 50000.
    for (std::int64_t waited = 0; waited < microseconds; waited += LOCK_WAIT_SLICE_US) {
        if (endAsked())
            return false;
        fileWait(std::min(LOCK_WAIT_SLICE_US, microseconds - waited));
    }
    // Catches a signal that came during the last slice, before another try is made.
    return !endAsked();
}

// One try a second for the seconds asked; only a lock another holds is
// waited for.
int lockLocal(int handle, int seconds, std::int64_t position, std::int64_t length, int caller)
{
    // The first try is made at once, so 3 seconds allow four tries with three pauses between them,
    // and 0 or a negative number allows one try.
    for (int pass = 0;; ++pass) {
        // Cleared so that a failure which leaves errno alone is not taken for a held lock because
        // of an older EAGAIN.
        errno = 0;
        // A positive wait is passed on as 0 because the waiting is done in this loop; a negative
        // value reaches lockFile unchanged.
        if (lockFile(handle, std::min(seconds, 0), position, length, 1, caller) == 0)
            return 0;
        // The count is tested before the pause, so the last failed try returns without waiting
        // again.
        if ((errno != EAGAIN && errno != EACCES) || pass >= seconds || !waitToTryLockAgain(LOCK_RETRY_US))
            return -1;
    }
}

// The terminal tries a lock for about a second; the rest of the wait asked
// for is made here, between its tries. An answer that is not a held lock
// (a lost connection above all) ends the wait at once.
constexpr std::int64_t REMOTE_LOCK_PAUSE_US = 100000;

int lockRemote(int handle, int seconds, std::int64_t position, std::int64_t length)
{
    // The steady clock keeps the deadline right when the system time is changed. Without a
    // positive wait the deadline is already reached after the first try.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds > 0 ? seconds : 0);
    for (;;) {
        if (remoteLockFile(handle, position, length) == 0)
            return 0;
        // These four errors end the wait early; other errors are retried until the deadline. The
        // deadline is looked at only after a try, so with 3 seconds and tries of about one second,
        // the third ends near 3.2 seconds and is the last.
        const int e = getLastZqError();
        if (e == ERR_CONNECTION_FAILURE || e == ERR_INVALID_DESCRIPTOR || e == ERR_BAD_POSITION || e == ERR_LOCKS_UNSUPPORTED ||
            std::chrono::steady_clock::now() >= deadline || !waitToTryLockAgain(REMOTE_LOCK_PAUSE_US))
            return -1;
    }
}

// The flag is cleared before the hook runs, so the channel counts as closed even when the hook
// reports an error, and a second close gets ERR_NO_PRINTER_CHANNEL. The hook may give its error
// with either sign: 12 and -12 both set error 12.
int closePrinterChannel()
{
    if (!g_printerOpen)
        return fail(ERR_NO_PRINTER_CHANNEL);
    g_printerOpen = false;
    if (g_hooks.printerClose) {
        int r = g_hooks.printerClose();
        if (r != 0)
            return fail(r < 0 ? -r : r);
    }
    return 0;
}

} // namespace

// Replaces the whole table, so a hook unset in the argument is cleared. That includes the
// standAlone default of installInterpreterFileServices, which therefore has to run after this
// call.
void setHandleRouteHooks(const HandleRouteHooks& hooks) { g_hooks = hooks; }

bool isDeviceName(const char* name) { return isPrinterName(name) || isConsoleName(name) || isDebugName(name); }

bool isDeviceHandle(int handle) { return isDebug(handle) || handle == CONSOLE_HANDLE || handle == PRINTER_HANDLE; }

// Gives the lower file layers the interpreter's way of waiting and of asking for the terminal's
// sync path. A standAlone hook that is already installed is kept.
void installInterpreterFileServices()
{
    setFileWaitHook(waitMicrosecondsLong);
    setSyncPathRequester(requestTerminalSyncPath);
    // File dialogs name files of this machine unless a terminal connected.
    if (!g_hooks.standAlone)
        g_hooks.standAlone = [] { return !clientServerMode(); };
}
bool printerChannelOpen() { return g_printerOpen; }

// Returns a handle, or -1 with the error set. The order of the tests matters: remote names go
// first, then the device names and the file dialog, and whatever is left is opened as a local
// file. outName, when given, needs room for PATH_BUFFER characters; it receives the name as
// passed, even if the open then fails, and a dialog's choice replaces it.
int zqOpenFile(const char* nameIn, char* outName, int access, int mode)
{
    char name[PATH_BUFFER];
    if (std::strlen(nameIn) >= sizeof name)
        return fail(ERR_FILE_NAME_TOO_LONG);
    std::strcpy(name, nameIn);
    if (outName)
        std::strcpy(outName, name);
    if (isRemotePath(name))
        return remoteOpenFile(name, access, mode);
    if (isDebugName(name)) {
        // The channel number starts at the seventh character and becomes an offset in the debug
        // handle range: digits 42 give DEBUG_HANDLE_BASE + 42, and no digits give the base itself.
        const char* p = name + 6;
        unsigned long n = 0;
        // Stopping at 100000 keeps a long run of digits from overflowing; any number from 10000 up
        // is then refused.
        while (*p >= '0' && *p <= '9' && n < 100000)
            n = n * 10 + static_cast<unsigned long>(*p++ - '0');
        if (n >= 10000)
            return fail(ERR_FILE_NAME_TOO_LONG);
        return DEBUG_HANDLE_BASE + static_cast<int>(n);
    }
    if (isPrinterName(name)) {
        // Opening a printer ends the previous print first. An error from that close does not stop
        // the new open, and if the new open fails, no channel is left open.
        if (g_printerOpen)
            closePrinterChannel();
        if (!g_hooks.printerOpen)
            return fail(ERR_NO_PRINTER_CHANNEL);
        int r = g_hooks.printerOpen(name);
        if (r != 0)
            return fail(r < 0 ? -r : r);
        g_printerOpen = true;
        return PRINTER_HANDLE;
    }
    if (isConsoleName(name))
        return CONSOLE_HANDLE;
    if (isFileDialogName(name)) {
        char chosen[PATH_BUFFER];
        if (zqFileDialog(name, chosen) != 0)
            return -1;
        if (outName)
            std::strcpy(outName, chosen);
        // The user may have picked a file on either machine, so the choice is routed again, this
        // time only between terminal and local.
        if (isRemotePath(chosen))
            return remoteOpenFile(chosen, access, mode);
        std::strcpy(name, chosen);
    }
    char os[PATH_BUFFER];
    if (!languageToOsName(name, os))
        return -1;
    return openFile(os, access, mode);
}

int zqReadFile(int handle, void* buffer, int size)
{
    if (isLocal(handle))
        return readFile(handle, buffer, size);
    if (isRemoteHandle(handle))
        return remoteReadFile(handle, buffer, size);
    return unsupported(handle);
}

// The debugger hook's result is returned as it is. The console and printer hooks answer 0 for
// success, which is turned into the full size; their failure gives 0 bytes written, so callers
// must compare the result with the size.
int zqWriteFile(int handle, const void* data, int size)
{
    if (isLocal(handle))
        return writeFile(handle, data, size);
    if (isRemoteHandle(handle))
        return remoteWriteFile(handle, data, size);
    if (isDebug(handle))
        return g_hooks.debuggerWrite ? g_hooks.debuggerWrite(handle, data, size) : fail(ERR_NOT_ALLOWED_HERE);
    if (handle == CONSOLE_HANDLE) {
        if (!g_hooks.consoleWrite)
            return fail(ERR_INVALID_DESCRIPTOR);
        return g_hooks.consoleWrite(data, size) == 0 ? size : 0;
    }
    if (handle == PRINTER_HANDLE) {
        if (!g_printerOpen)
            return fail(ERR_NO_PRINTER_CHANNEL);
        // A missing write hook counts as a failed write and also gives 0.
        return g_hooks.printerWrite && g_hooks.printerWrite(data, size) == 0 ? size : 0;
    }
    return fail(ERR_INVALID_DESCRIPTOR);
}

int zqCloseFile(int handle)
{
    if (isLocal(handle))
        return closeFile(handle);
    if (isRemoteHandle(handle))
        return remoteCloseFile(handle);
    // A debug handle is just a number computed at open, so there is nothing to release.
    if (isDebug(handle))
        return 0;
    if (handle == CONSOLE_HANDLE) {
        if (g_hooks.consoleClose)
            g_hooks.consoleClose();
        return 0;
    }
    if (handle == PRINTER_HANDLE)
        return closePrinterChannel();
    return fail(ERR_INVALID_DESCRIPTOR);
}

std::int64_t zqSeekFile(int handle, int method, std::int64_t offset)
{
    if (isLocal(handle))
        return setFilePosition(handle, method, offset);
    if (isRemoteHandle(handle))
        return remoteSeekFile(handle, method, offset);
    return unsupported(handle);
}

int zqRewindFile(int handle)
{
    if (isLocal(handle))
        return rewindFile(handle);
    // The remote seek answers with a position, which is reduced here to 0 or -1.
    if (isRemoteHandle(handle))
        return remoteSeekFile(handle, SEEK_METHOD_START, 0) < 0 ? -1 : 0;
    return unsupported(handle);
}

std::int64_t zqGetFileSize(int handle)
{
    if (isLocal(handle))
        return getFileSize(handle);
    if (isRemoteHandle(handle))
        return remoteGetFileSize(handle);
    return unsupported(handle);
}

int zqTruncateFile(int handle)
{
    if (isLocal(handle))
        return truncateFile(handle);
    if (isRemoteHandle(handle))
        return remoteTruncateFile(handle);
    return unsupported(handle);
}

// The wait in seconds is made on this side for both kinds of handle. The caller argument is used
// for local locks only.
int zqLockFile(int handle, int seconds, std::int64_t position, std::int64_t length, int caller)
{
    if (isLocal(handle))
        return lockLocal(handle, seconds, position, length, caller);
    if (isRemoteHandle(handle))
        return lockRemote(handle, seconds, position, length);
    return unsupported(handle);
}

int zqUnlockFile(int handle, std::int64_t position, std::int64_t length)
{
    if (isLocal(handle))
        return unlockFile(handle, position, length);
    if (isRemoteHandle(handle))
        return remoteUnlockFile(handle, position, length);
    return unsupported(handle);
}

int zqIsRegularFile(int handle)
{
    if (isLocal(handle))
        return isRegularHandle(handle);
    if (isRemoteHandle(handle))
        return remoteIsRegularFd(handle);
    // Devices and unknown handles are simply not regular files; no error is set for them.
    return 0;
}

int zqGetFileTime(int handle, FileTime* lastWrite)
{
    if (isLocal(handle))
        return getOpenFileTime(handle, lastWrite);
    if (isRemoteHandle(handle))
        return remoteGetFileTime(handle, lastWrite);
    return unsupported(handle);
}

// Gathering exists for local handles only. For others this call and the two below do nothing, so
// callers need not test the handle first.
int zqSetWriteGathering(int handle, bool on) { return isLocal(handle) ? setWriteGathering(handle, on) : 0; }

int zqWriteGathered(int handle) { return isLocal(handle) ? writeGatheredBlock(handle) : 0; }

void zqDropGathered(int handle)
{
    if (isLocal(handle))
        dropGatheredBlock(handle);
}

int zqDeleteFile(const char* name)
{
    if (isRemotePath(name))
        return remoteDeleteFile(name);
    char os[PATH_BUFFER];
    if (!languageToOsName(name, os))
        return -1;
    if (unlink(os) != 0) {
        // errno is saved first, since logging may change it.
        setOsError(errno);
        logOsError(10, "Delete file %s failed", os);
        return -1;
    }
    return 0;
}

int zqRenameFile(const char* from, const char* to, int deleteTarget)
{
    bool remoteFrom = isRemotePath(from);
    // Both names must be on the same machine; a mixed pair is refused before either file is
    // touched.
    if (remoteFrom != isRemotePath(to))
        return fail(ERR_RENAME_ACROSS_MACHINES);
    if (remoteFrom)
        return remoteRenameFile(from, to, deleteTarget);
    char osFrom[PATH_BUFFER], osTo[PATH_BUFFER];
    if (!languageToOsName(from, osFrom) || !languageToOsName(to, osTo))
        return -1;
    return renameFile(osFrom, osTo, deleteTarget);
}

// Has three answers: 1 for a regular name, 0 for a device, and -1 when a local name cannot be
// translated.
int zqIsRegularName(const char* name)
{
    if (isRemotePath(name))
        return remoteIsRegularName(name);
    char os[PATH_BUFFER];
    if (!languageToOsName(name, os))
        return -1;
    return isNotDeviceName(os) ? 1 : 0;
}

int zqSetFileTime(const char* name, FileTime lastWrite)
{
    if (isRemotePath(name))
        return remoteSetFileTime(name, lastWrite);
    char os[PATH_BUFFER];
    if (!languageToOsName(name, os))
        return -1;
    return setFileTime(os, lastWrite);
}

int zqSetFileAttributes(const char* name, char attribute)
{
    char os[PATH_BUFFER];
    if (!languageToOsName(name, os))
        return -1;
    struct stat st;
    if (stat(os, &st) != 0) {
        setOsError(errno);
        logOsError(10, "Setting file attributes for %s to %x failed", os, static_cast<unsigned>(attribute));
        return -1;
    }
    // Drops the file type and keeps the permission bits. With "!" 0664 becomes 0444; another
    // attribute then gives 0644, as only the owner's write bit comes back.
    mode_t m = st.st_mode & 07777;
    // "!" protects the file against writing; anything else lets its owner write again.
    mode_t wanted = attribute == '!' ? (m & ~static_cast<mode_t>(0222)) : (m | S_IWUSR);
    // Skipping an unneeded chmod lets the call succeed on a file that already has the wanted mode,
    // even for a user who may not change it.
    if (wanted != m && chmod(os, wanted) != 0) {
        setOsError(errno);
        logOsError(10, "Setting file attributes for %s to %x failed", os, static_cast<unsigned>(attribute));
        return -1;
    }
    return 0;
}

int zqFindFullPath(const char* name, char out[512])
{
    // Only names on the terminal's machine are resolved here; local names are refused.
    if (!isRemotePath(name))
        return fail(ERR_NOT_ALLOWED_HERE);
    return remoteFindFullPath(name, out, 512);
}

// Returns 0 or the error number itself, not -1. The text after the first colon is the dialog's
// starting name, empty when there is no colon.
int zqFileDialog(const char* name, char out[512])
{
    const char* colon = std::strchr(name, ':');
    const char* initial = colon ? colon + 1 : "";
    bool standAlone = g_hooks.standAlone && g_hooks.standAlone();
    char sent[PATH_BUFFER];
    // Without a separate terminal the dialog works on this machine's files, so the starting name
    // is made a full OS path before it is sent. Otherwise it has to be a remote name already.
    if (standAlone) {
        char full[PATH_BUFFER];
        if (qualifyFileName(initial, full, PATH_BUFFER) != 0 || zqPathToOsPath(full, sent, PATH_BUFFER) != 0)
            return getLastZqError();
    } else {
        if (!isRemotePath(initial)) {
            setLanguageError(ERR_NOT_ALLOWED_HERE);
            return ERR_NOT_ALLOWED_HERE;
        }
        std::strcpy(sent, initial);
    }
    char chosen[PATH_BUFFER];
    int r = remoteFileDialog(name, sent, chosen, sizeof chosen);
    if (r != 0)
        return r;
    // The choice comes back as an OS path in this case and is turned into a language name, the
    // reverse of the conversion above.
    if (standAlone) {
        if (osPathToZqPath(chosen, out) != 0)
            return getLastZqError();
        return 0;
    }
    std::strcpy(out, chosen);
    return 0;
}

} // namespace zq
