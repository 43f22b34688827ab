/*
 * Runs operating-system commands for the interpreter and turns each outcome into a language error
 * number. runShellCommand picks the time limit, writes held records, then sends the command to the
 * terminal's machine or resolves the current directory and runs it here. The local path hands the
 * launcher two callbacks, one to wait and one to poll for interrupts, both going through the
 * shared hook table. Hooks and the default limit are file-wide state, read afresh at each use.
 */
#include "zqs/files/oscmd.h"

#include "zqs/files/channels.h"
#include "zqs/files/heldwrites.h"
#include "zqs/files/recio.h"
#include "zqs/files/termfiles.h"
#include "zqs/link/wait.h"
#include "zqs/runtime/drives.h"
#include "zqs/runtime/procstate.h"
#include "zqs/shared/errnums.h"
#include "zqs/shared/file_os.h"
#include "zqs/shared/hookregistry.h"
#include "zqs/shared/log.h"
#include "zqs/shared/syserr.h"
#include "zqs/shared/zqassert.h"

namespace zq {
namespace {

ShellHooks g_hooks;
ZQ_HOOK_TABLE(ShellHooks, g_hooks, ZQ_HOOK(wait, "unset: the interpreter's wait slice, the real one (tests install a clock)"),
              ZQ_HOOK(pollInterrupt), ZQ_HOOK(clientServer), ZQ_HOOK(consoleWindow),
              ZQ_HOOK(runLocal, "unset: the real shell; tests and fuzzing put a stand-in here"));
int g_limit = DEFAULT_SHELL_LIMIT;

void waitStep(std::int64_t us)
{
    if (g_hooks.wait)
        g_hooks.wait(us); // waits: a test's clock
    else
        waitMicroseconds(us); // keeps serving the terminal and the debugger
}

int pollStep() { return g_hooks.pollInterrupt ? interruptToErrorCode(g_hooks.pollInterrupt()) : 0; }

// Stores the code in the language error slot and passes it back, so a return statement can do
// both; a 0 overwrites the slot too.
int languageResult(int e)
{
    setLanguageError(e);
    return e;
}

} // namespace

void setShellHooks(const ShellHooks& hooks) { g_hooks = hooks; }
void setShellLimit(int seconds) { g_limit = seconds; }
int shellLimit() { return g_limit; }

void cancelNetConnections() {}

const char* netConnectionsStatusText() { return "Network drive connections: not used on this system"; }

int runLocalCommand(const char* osDirectory, const char* command, int flags, int limitSeconds, std::string* output)
{
    LaunchWait wait;
    wait.wait = waitStep;
    wait.poll = pollStep;
    const LaunchOutcome out = launchCommand(osDirectory, command, flags, limitSeconds, wait, output);
    if (flags & SHELL_NO_WAIT) {
        if (out.error == 0)
            setCompletionCode(0); // started; its end is not waited for
        return out.error ? languageResult(out.error) : 0;
    }
    // A command that did not end has no exit code, so the previous completion code stays.
    if (!out.ended)
        return languageResult(out.error);
    // The command's completion code, as the shell reports it (CODE).
    setCompletionCode(out.exitCode);
    // For this error an exit code of 3 is also kept as the unmapped error and the last system
    // error.
    if (out.error == ERR_SHELL_RETURN_VALUE) {
        setUnmappedError(out.exitCode, UNMAPPED_KIND_SYSTEM);
        setLastSystemError(out.exitCode);
    }
    return out.error ? languageResult(out.error) : 0;
}

int runShellCommand(const char* command, int flags, int ownLimitSeconds, std::string* output)
{
    ZQ_ASSERT(command);
    if (!command)
        return languageResult(ERR_SYNTAX);
    // With a configured limit of 60, an own limit of 10 counts only when SHELL_OWN_LIMIT is set;
    // otherwise 60 applies.
    int limit = (flags & SHELL_OWN_LIMIT) ? ownLimitSeconds : g_limit;
    // The command sees every record written before it.
    writeHeldRecords(HeldFiles::ALL, "before an OS command");
    // Without a network terminal, a SHELL_ON_TERMINAL command falls through and runs here. The
    // remote branch leaves output untouched.
    if ((flags & SHELL_ON_TERMINAL) && g_hooks.clientServer && g_hooks.clientServer()) {
        int window = g_hooks.consoleWindow ? g_hooks.consoleWindow() : 0;
        return remoteClientShell(window, command, flags, limit);
    }
    char langDir[PATH_BUFFER];
    char osDir[PATH_BUFFER];
    // Order matters: each step reads the path the one before it filled in, and the first failure
    // stops the chain.
    if (getCurrentDirectoryPath(langDir) != 0 || zqPathToOsPath(langDir, osDir, sizeof osDir) != 0 ||
        validateFileName(langDir, osDir) != 0)
        return languageResult(getLastZqError());
    int r = g_hooks.runLocal ? languageResult(g_hooks.runLocal(osDir, command, flags, limit))
                             : runLocalCommand(osDir, command, flags, limit, output);
    cancelNetConnections();
    return r;
}

} // namespace zq
