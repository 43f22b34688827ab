// Console sessions: lines typed at the READY prompt (commands, program
// lines, immediate statements) and the files the session finds in its
// folder (procedures, program sources, data), run by the real command mode
// and the executor over a terminal that shows nothing. Lookup and dispatch,
// RUN and GO options, LIST ranges, LOAD, SAVE and REPLACE, PROTECT, SYSTEM,
// the <, > and >> targets, CLEAR, procedures with SUBPROC, SKIP labels and
// PROCERR, EXECUTE from programs: whatever the lines say, the session ends
// cleanly and no file outside its folder is touched.
//
// Input: text lines. A line "%%name" starts the file "name" of the folder,
// the lines up to a line "%%" are its contents; every other line is typed.
// Operating-system commands reach a stand-in that runs nothing; text that
// could name a file outside the folder (an OS path, the terminal's files, a
// drive or configuration statement) is not typed and not written.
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
#include "zqs/server/cmdtable.h"
#include "zqs/server/endrun.h"
#include "zqs/server/mainloop.h"
#include "zqs/server/proccmds.h"
#include "zqs/shared/log.h"
#include "zqs/shared/zqassert.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <string>

namespace {

using namespace zq;

constexpr int MAX_STATES = 300;
constexpr std::size_t MAX_INPUT_BYTES = 16384;

std::deque<std::string> g_typed;

void fail(const char* what, const char* text)
{
    std::fprintf(stderr, "%s: %s\n", what, text ? text : "");
    std::abort();
}
void onAssertion(const char* text) { fail("assertion", text); }
// Nothing typed may end the process: SYSTEM ends the session, not the fuzzer.
void onExit() { fail("process exit", ""); }

// A command line or file is typed or written only when it stays in the folder.
bool safe(const std::string& text)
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

int feed(std::string& line, int& terminator)
{
    terminator = 0;
    if (g_typed.empty())
        return ERR_CONNECTION_FAILURE;
    line = g_typed.front();
    g_typed.pop_front();
    return 0;
}

void setUp()
{
    setLogLevel(-1);
    setAssertionHandler(onAssertion);
    setProcessExitHooks({nullptr, onExit});
    fuzzterm::installNoShell();
}

void parse(const std::uint8_t* data, std::size_t size)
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
        else if (safe(line))
            g_typed.push_back(line);
    }
}

// The main loop's states until the typed lines run out or the session ends.
void session()
{
    mainState = MAIN_STATE_COMMAND;
    for (int states = 0; states < MAX_STATES; ++states) {
        if (mainState == MAIN_STATE_COMMAND || mainState == MAIN_STATE_AFTER_UTILITY) {
            // A program's EXECUTE or CHAIN text is typed like any other line.
            if (!safe(exec.commandText))
                exec.commandText.clear();
            runCommandMode();
            if (g_typed.empty() && mainState == MAIN_STATE_COMMAND)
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
        } else {
            break; // the session ended (SYSTEM) or a utility that is not built
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool ready = (setUp(), true);
    (void)ready;
    if (size > MAX_INPUT_BYTES)
        return 0;
    fuzzterm::freshFolder();
    fuzzterm::install();
    setVersionMatched(true);
    g_typed.clear();
    parse(data, size);

    initStatusLine();
    if (initInterpreterStacks(200, 200000, 40, 40) != 0)
        return 0;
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
    fuzzrun::end();
    t.pcbList = nullptr;
    resetRunStatus();
    setSessionExitCode(0);
    return 0;
}
