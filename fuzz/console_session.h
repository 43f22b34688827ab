// A console session for fuzz targets: lines typed at the READY prompt and
// files put in the session's folder, run by the real command mode, the
// executor and the INDEX and SORT utilities over a terminal that shows
// nothing, the way the main loop runs them.
//
// Input: text lines. A line "%%name" starts the file "name" of the folder,
// the lines up to a line "%%" are its contents; every other line is typed,
// unless the target's own filter takes it first. Operating-system commands
// reach a stand-in that runs nothing; text that could name a file outside
// the folder (an OS path, the terminal's files, a drive or configuration
// statement) is not typed and not written.
#pragma once

#include "program_run.h"
#include "quiet_terminal.h"

#include "zqs/compiler/keywords.h"
#include "zqs/exec/iostmt.h"
#include "zqs/exec/numfuncs.h"
#include "zqs/files/closech.h"
#include "zqs/files/printout.h"
#include "zqs/runtime/fatal.h"
#include "zqs/runtime/processexit.h"
#include "zqs/runtime/session.h"
#include "zqs/server/cmdmode.h"
#include "zqs/server/cmdoutput.h"
#include "zqs/server/cmdtable.h"
#include "zqs/server/endrun.h"
#include "zqs/server/mainloop.h"
#include "zqs/server/proccmds.h"
#include "zqs/server/utilities.h"
#include "zqs/shared/log.h"
#include "zqs/shared/zqassert.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <string>

namespace fuzzsession {

using namespace zq;

constexpr int MAX_STATES = 300;
constexpr std::size_t MAX_INPUT_BYTES = 16384;

inline std::deque<std::string>& typed()
{
    static std::deque<std::string> lines;
    return lines;
}

[[noreturn]] inline void fail(const char* what, const char* text)
{
    std::fprintf(stderr, "%s: %s\n", what, text ? text : "");
    std::abort();
}
inline void onAssertion(const char* text) { fail("assertion", text); }
// Nothing typed may end the process: SYSTEM ends the session, not the fuzzer.
inline void onExit() { fail("process exit", ""); }

// A command line or file is typed or written only when it stays in the folder.
inline bool safe(const std::string& text)
{
    if (fuzzterm::leavesFolder(text))
        return false;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        int matched = 0;
        const std::string line = text.substr(start, end - start);
        const int number = lookupCommand(line, matched);
        if (number != 0 && number == lookupKeyword("CONFIG", commandTable))
            return false;
        start = end + 1;
    }
    return true;
}

inline int feed(std::string& line, int& terminator)
{
    terminator = 0;
    if (typed().empty())
        return ERR_CONNECTION_FAILURE;
    line = typed().front();
    typed().pop_front();
    return 0;
}

// Once per process: quiet log, failures that stop the fuzzer, no shell, and
// the services INDEX and SORT use.
inline void setUp()
{
    setLogLevel(-1);
    setAssertionHandler(onAssertion);
    setProcessExitHooks({nullptr, onExit});
    fuzzterm::installNoShell();
    installUtilityServices();
    // Work files of the utilities and listings go to a folder of the target's.
    sessionWorkFolder(fuzzscratch::folder("zqfuzzwork").c_str());
}

// own: the target's filter, given every typed line first; true when it took it.
inline void parse(const std::uint8_t* data, std::size_t size, bool (*own)(const std::string&))
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::string fileName, contents;
    bool inFile = false;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        if (line.rfind("%%", 0) == 0) {
            if (inFile && safe(contents) && safe(fileName) && !fileName.empty() &&
                fileName.find_first_of("/\\") == std::string::npos && fileName != "." && fileName != "..")
                std::ofstream(fuzzterm::folder() + "/" + fileName, std::ios::binary) << contents;
            inFile = line.size() > 2;
            fileName = line.substr(2);
            contents.clear();
            continue;
        }
        if (inFile)
            contents += line + "\n";
        else if (own && own(line))
            continue;
        else if (safe(line))
            typed().push_back(line);
    }
}

// The main loop's states until the typed lines run out or the session ends.
inline void session()
{
    mainState = MAIN_STATE_COMMAND;
    for (int states = 0; states < MAX_STATES; ++states) {
        if (mainState == MAIN_STATE_COMMAND || mainState == MAIN_STATE_AFTER_UTILITY) {
            // A program's EXECUTE or CHAIN text is typed like any other line.
            if (!safe(exec.commandText))
                exec.commandText.clear();
            runCommandMode();
            if (typed().empty() && mainState == MAIN_STATE_COMMAND)
                break;
        } else if (mainState == MAIN_STATE_RUN || mainState == MAIN_STATE_RUN_CHANGED ||
                   mainState == MAIN_STATE_RUN_CHANGED_CONTINUE) {
            if (exec.runStatus != RUNSTAT_RUNNING)
                setRunStatus(RUNSTAT_RUNNING);
            fuzzrun::g_polls = 0;
            executeProgram();
            if (mainState == MAIN_STATE_RUN || mainState == MAIN_STATE_RUN_CHANGED ||
                mainState == MAIN_STATE_RUN_CHANGED_CONTINUE)
                mainState = MAIN_STATE_COMMAND;
        } else if (mainState == MAIN_STATE_SORT) {
            runSortUtility();
        } else if (mainState == MAIN_STATE_INDEX) {
            runIndexUtility();
        } else {
            break; // the session ended (SYSTEM)
        }
    }
}

// One input: a fresh folder, terminal and interpreter, the session, and
// everything it left closed and cleared again.
inline void run(const std::uint8_t* data, std::size_t size, bool (*own)(const std::string&) = nullptr)
{
    fuzzterm::freshFolder();
    fuzzterm::install();
    setVersionMatched(true);
    typed().clear();
    parse(data, size, own);

    initStatusLine();
    if (initInterpreterStacks(200, 200000, 40, 40) != 0)
        return;
    exec = ExecState{};
    registerBuiltinFunctions();
    installIoStatements();
    installEndOfRun();
    installProcedureInput();
    exec.hooks.pollKey = fuzzrun::countPoll;
    PCB* pc = nullptr;
    if (createProgramControlBlock(500, 200, versionText().c_str(), &pc) == 0) {
        t.pcbList = pc;
        makeCurrentProgram(pc);
        resetCommandMode();
        setConsoleLineReader(feed);
        session();
    }
    setConsoleLineReader(nullptr);
    resetProcedures();
    endRunningProgram(END_CLOSE_ALL);
    closeProgramChannels(2, nullptr);
    resetCommandMode();
    takeUtilityError();
    fuzzrun::end();
    t.pcbList = nullptr;
    resetRunStatus();
    setSessionExitCode(0);
}

} // namespace fuzzsession
