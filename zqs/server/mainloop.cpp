/*
 * Runs a session as a state machine: startup comes first, then the loop acts on mainState until
 * the end state writes out, cleans up and returns the exit code. The next step is passed through
 * that shared variable, not through return values. The same cleanup is also registered as a
 * process exit hook, so it does not depend on the loop reaching its end state.
 */
#include "zqs/exec/profiler.h"
#include "zqs/server/debuglink.h"
#include "zqs/server/mainloop.h"
#include "zqs/server/cmdoutput.h"
#include "zqs/spool/printchannel.h"

#include "zqs/exec/exec.h"
#include "zqs/runtime/interp.h"
#include "zqs/runtime/pcb.h"
#include "zqs/runtime/processexit.h"
#include "zqs/runtime/drives.h"
#include "zqs/platform/process.h"
#include "zqs/link/clientlib.h"
#include "zqs/server/cmdmode.h"
#include "zqs/runtime/config.h"
#include "zqs/server/endrun.h"
#include "zqs/runtime/fatal.h"
#include "zqs/files/heldwrites.h"
#include "zqs/files/share.h"
#include "zqs/files/zarovaro.h"
#include "zqs/server/pending.h"
#include "zqs/server/utilities.h"
#include "zqs/link/remote.h"
#include "zqs/link/stubs.h"
#include "zqs/runtime/utils.h"
#include "zqs/server/startup.h"
#include "zqs/shared/file_os.h"
#include "zqs/shared/log.h"
#include "zqs/shared/syserr.h"

#include <string>
#include <unistd.h>

namespace zq {

// Read afresh on each pass of the loop; code that wants another step next stores its state here.
int mainState = MAIN_STATE_COMMAND;

namespace {

int g_sessionExitCode = 0;

} // namespace

int sessionExitCode() { return g_sessionExitCode; }

void setSessionExitCode(int code) { g_sessionExitCode = code; }

void installExitCleanup()
{
    ProcessExitHooks hooks;
    hooks.cleanup = cleanupBeforeExit;
    hooks.beforeExit = pending::cancelNetworkDriveConnections;
    hooks.writeOut = writeOutAtExit;
    setProcessExitHooks(hooks);
}

void deleteWorkFiles()
{
    std::string tag = server::formatSessionFileTag(sessionWsid(), sessionNumber(), server::fieldsConfig().loginName,
                                                   configSettings().loginNamesInFileNames);
    // Numbers go up from 1 and the first name that does not exist ends the scan: with files 1 to 3
    // present, the check on 4 stops it.
    for (int n = 1;; ++n) {
        std::string name = server::makeWorkFileName(workPath(), tag, n, ".wrk");
        char osName[PATH_BUFFER];
        if (zqPathToOsPath(name.c_str(), osName, sizeof osName) != 0 || ::access(osName, F_OK) != 0)
            break;
        if (::unlink(osName) != 0) {
            logOsError(3, "Deleting work file %s failed", osName);
            break;
        }
    }
}

void cleanupBeforeExit()
{
    stopProfiling(); // the file is complete only once stopped
    closeDebugConnection(true);
    pending::closeLoadInProgressFile();
    pending::closeAllProcedureLevels();
    if (serverFileOpen()) {
        // A program that has not returned to ready is ended first, while the drive table and
        // shared files it may use still exist.
        if (exec.runStatus != RUNSTAT_READY) {
            FatalSuppressGuard quiet(1);
            endRunningProgram(END_CLOSE_ALL);
        }
        // The file names are built from sessionWsid(), so this has to come before releaseWsid().
        deleteWorkFiles();
        releaseWsid();
        releaseAllSharedFiles();
        {
            FatalSuppressGuard quiet(2);
            pending::closeProgramWindows();
        }
        freeDriveTable();
    }
    {
        FatalSuppressGuard quiet(1);
        server::CallFunctionRemote(ZQMAINEXITTING_CALL);
        server::ReceiveFunctionRemote(ZQMAINEXITTING_RET);
    }
    pending::freeSessionTables();
    freePrinterTables();
    destroyProgramList();
    // The program list has just been destroyed, so this pointer must not go on naming one of its
    // entries.
    t.curpcb = nullptr;
    freeStartupState();
    releaseInterpreterStacks();
    pending::stopBackgroundServices();
    pending::cleanupTls();
    if (!clientServerMode())
        server::releaseClientLibrary();
    pending::cancelNetworkDriveConnections();
    // EDIT and the listing commands keep their files there.
    removeSessionWorkFolder();
    // Last, because earlier steps can still log, as deleteWorkFiles does when a delete fails.
    closeLogFile();
}

int zqMainLoop(int argc, char** argv)
{
    logMessage(6, "Entering zqMainLoop.");
    // Set before runStartup, so that an exit during startup already finds the cleanup hooks in
    // place.
    installExitCleanup();
    installFatalTerminalHooks();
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
            // The pending program has to be made active before the shared run code below executes
            // it.
            pending::activatePendingProgram();
            [[fallthrough]];
        case MAIN_STATE_RUN:
            if (exec.runStatus != RUNSTAT_RUNNING)
                setRunStatus(RUNSTAT_RUNNING);
            executeProgram();
            // END, STOP, CHAIN or a stop by error: files the program wrote
            // are complete on disk for anyone who looks now.
            flushGatheredWrites();
            // ...and take on disk what they hold.
            giveBackGatheredRoom();
            // A run that left the state as it was goes back to command mode
            // rather than starting over.
            if (mainState == MAIN_STATE_RUN || mainState == MAIN_STATE_RUN_CHANGED ||
                mainState == MAIN_STATE_RUN_CHANGED_CONTINUE)
                mainState = MAIN_STATE_COMMAND;
            break;
        case MAIN_STATE_SORT:
            // Unlike the run states, nothing here resets mainState, so the next state has to be
            // set during the call or the utility starts again.
            runSortUtility();
            break;
        case MAIN_STATE_INDEX:
            runIndexUtility();
            break;
        case MAIN_STATE_END:
        {
            // Taken before the cleanup, which tears down the session's files and tables. Lost
            // records change only a code of 0: with unwritten data 0 becomes EXIT_RECORDS_LOST,
            // while a session code of 3 stays 3.
            const bool allWritten = writeOutBeforeExit();
            cleanupBeforeExit();
            return g_sessionExitCode == 0 && !allWritten ? EXIT_RECORDS_LOST : g_sessionExitCode;
        }
        default:
            // fatalError returns only when suppressed or when the user chose
            // to retry; either way the loop looks at the state again.
            fatalError("Invalid action code", 99, false);
            break;
        }
    }
}

} // namespace zq
