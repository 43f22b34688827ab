#include "zqs/server/mainloop.h"

#include "zqs/platform/process.h"
#include "zqs/server/fatal.h"
#include "zqs/server/pending.h"
#include "zqs/server/remote.h"
#include "zqs/server/utils.h"
#include "zqs/server/startup.h"
#include "zqs/shared/log.h"
#include "zqs/shared/syserr.h"

#include <string>

namespace zq {

int mainState = MAIN_STATE_COMMAND;

namespace {

constexpr int RUNSTAT_RUNNING = 3;
constexpr int RUNSTAT_READY = 14;

int g_sessionExitCode = 0;
int g_exitCounter = 0;

// Past these counts of exit calls the drive connections are no longer
// cancelled and "Calling exit." is no longer logged.
constexpr int EXIT_CANCEL_LIMIT = 71;
constexpr int EXIT_LOG_LIMIT = 64;

[[noreturn]] void finishExit(int code)
{
    if (g_exitCounter < EXIT_CANCEL_LIMIT)
        cancelNetworkDriveConnections();
    if (g_exitCounter < EXIT_LOG_LIMIT)
        logMessage(6, "Calling exit.");
    platform::processExit(code);
}

} // namespace

int sessionExitCode() { return g_sessionExitCode; }

void setSessionExitCode(int code) { g_sessionExitCode = code; }

int exitCounter() { return g_exitCounter; }

void exitNormally(int code)
{
    int n = g_exitCounter++;
    if (n == 0) {
        logMessage(8, "Cleaning up for normal exit.");
        cleanupBeforeExit();
        finishExit(code);
    }
    // A call made while an earlier call's clean-up runs: let that finish.
    if (n < 60)
        return;
    if (n < 70)
        finishExit(code);
    platform::processExit(code);
}

void exitImmediately(int code) { finishExit(code); }

void deleteWorkFiles()
{
    std::string tag = server::formatSessionFileTag(sessionWsid(), sessionNumber(), fieldsConfig().loginName,
                                                   loginNamesInFileNames());
    for (int n = 1;; ++n) {
        std::string name = server::makeWorkFileName(workPath(), tag, n, ".wrk");
        bool existed = false;
        deleteLanguageFile(name, existed);
        if (!existed)
            break;
    }
}

void cleanupBeforeExit()
{
    closeLoadInProgressFile();
    closeAllProcedureLevels();
    if (zarovaroOpenForSession()) {
        if (runStatus() != RUNSTAT_READY)
            endRunningProgram();
        deleteWorkFiles();
        releaseSessionWsid();
        releaseSharedFiles();
        {
            FatalSuppressGuard quiet(2);
            closeProgramWindows();
        }
        freeDriveTable();
    }
    {
        FatalSuppressGuard quiet(1);
        server::CallFunctionRemote(ZQMAINEXITTING_CALL);
        server::ReceiveFunctionRemote(ZQMAINEXITTING_RET);
    }
    freeSessionTables();
    freeStartupState();
    stopBackgroundServices();
    cleanupTls();
    releaseClientLibrary();
    cancelNetworkDriveConnections();
    closeLogFile();
}

int zqMainLoop(int argc, char** argv)
{
    logMessage(6, "Entering zqMainLoop.");
    setLanguageError(0);
    runStartup(argc, argv);
    return runMainStateLoop();
}

int runMainStateLoop()
{
    for (;;) {
        switch (mainState) {
        case MAIN_STATE_COMMAND:
        case MAIN_STATE_AFTER_UTILITY:
            runCommandMode();
            break;
        case MAIN_STATE_RUN_CHANGED:
        case MAIN_STATE_RUN_CHANGED_CONTINUE:
            activatePendingProgram();
            [[fallthrough]];
        case MAIN_STATE_RUN:
            if (runStatus() != RUNSTAT_RUNNING)
                setRunStatus(RUNSTAT_RUNNING);
            executeProgram();
            break;
        case MAIN_STATE_SORT:
            runSortUtility();
            break;
        case MAIN_STATE_INDEX:
            runIndexUtility();
            break;
        case MAIN_STATE_END:
            cleanupBeforeExit();
            return g_sessionExitCode;
        default:
            // fatalError returns only when suppressed or when the user chose
            // to retry; either way the loop looks at the state again.
            fatalError("Invalid action code", 99, false);
            break;
        }
    }
}

} // namespace zq
