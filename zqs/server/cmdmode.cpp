#include "zqs/server/cmdmode.h"
#include "zqs/shared/hookregistry.h"

#include "zqs/compiler/clause.h"
#include "zqs/compiler/keywords.h"
#include "zqs/compiler/lincheck.h"
#include "zqs/compiler/lines.h"
#include "zqs/exec/exec.h"
#include "zqs/files/channels.h"
#include "zqs/link/remote.h"
#include "zqs/link/runstat.h"
#include "zqs/link/statusline.h"
#include "zqs/link/stubs.h"
#include "zqs/runtime/config.h"
#include "zqs/runtime/fatal.h"
#include "zqs/runtime/flowstack.h"
#include "zqs/runtime/interp.h"
#include "zqs/runtime/session.h"
#include "zqs/server/cmdoutput.h"
#include "zqs/server/cmdreset.h"
#include "zqs/server/cmdtable.h"
#include "zqs/server/configreader.h"
#include "zqs/server/debuglink.h"
#include "zqs/server/editcmd.h"
#include "zqs/server/helpfile.h"
#include "zqs/server/listcmd.h"
#include "zqs/server/mainloop.h"
#include "zqs/server/utilities.h"
#include "zqs/server/proccmds.h"
#include "zqs/server/promptclip.h"
#include "zqs/server/startup.h"
#include "zqs/shared/errnums.h"
#include "zqs/shared/errtext.h"
#include "zqs/shared/log.h"
#include "zqs/shared/serialize.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace zq {

namespace {

constexpr int STATUS_NAME_CHARS = 8;
constexpr int COMMAND_MODE_FORBIDDEN_OPTION = 54;
// The internal continuation command word (cannot be typed).
constexpr const char* INTERNAL_CONTINUE = "Z\x01";

// Terminators of the line input that command mode acts on.
constexpr int TERMINATOR_ENTER = 0;
constexpr int TERMINATOR_HELP = 1;
constexpr int TERMINATOR_RECALL_OLDER = 2;
constexpr int TERMINATOR_RECALL_NEWEST = 3;
constexpr int TERMINATOR_NEWPAGE = 4;
constexpr int TERMINATOR_LIST_FIRST = 5;
constexpr int TERMINATOR_LIST_LAST = 6;
constexpr int TERMINATOR_MARK_COPY = 7;
constexpr int TERMINATOR_CUT_PASTE = 8;
// A pasted line may fill this many console rows.
constexpr int PASTE_ROWS = 10;
constexpr int TERMINATOR_CHOOSE_PROGRAM = 9;
constexpr int TERMINATOR_STEP_FIRST = 11;
constexpr int TERMINATOR_STEP_LAST = 15;
constexpr int TERMINATOR_DEBUG_CONNECT = 16;
constexpr int TERMINATOR_PAGE_BACK = 90;
constexpr int TERMINATOR_PAGE_FORWARD = 91;
// The keys that list the next line, and those that scroll back one.
constexpr int TERMINATOR_NEXT_LINE[] = {104, 116, 125};
constexpr int TERMINATOR_SCROLL_BACK[] = {102, 124};
constexpr int TERMINATOR_HELP_KEY = 100;
// Home and End end the prompt's line (a line of type 2): the cursor goes to
// the start or the end of the text and typing goes on.
constexpr int TERMINATOR_HOME = 122;
constexpr int TERMINATOR_END = 123;
constexpr const char* COMMAND_HELP_FILE = "qvcmd.qvh";

struct CommandModeState {
    bool initialised = false;
    std::string currentLine;    // the line being processed (masked copy kept apart)
    bool lineHasPassword = false;
    bool linePending = false;   // a line to finish with finishCommandLine
    std::vector<std::string> history;
    int lineError = 0;          // of the line taken last, 0 when it succeeded (a debugger's prompt)
    int errorIndent = 0;        // where in the line the last command failed
    int transientIndex = -1;    // immediate line handed to the executor
    PCB* transientProgram = nullptr;
    std::vector<int> transientLines; // every line of it (more for a block)
    // A block being typed (FOR without its NEXT yet, IF ... THEN, DO): its
    // immediate lines so far; it runs once its last block is closed.
    std::vector<int> blockLines;
    PCB* blockProgram = nullptr;
    PCB* savedProgram = nullptr; // current before a library switch
    bool errorShown = false;    // field 0 shows ERROR until the next good line
    std::string inputPrefill;
    int inputCursor = -1;            // where typing goes on in it (-1: at its end)
    PromptClipboard clipboard;       // keys 7 and 8
    bool lineFeedPending = false; // the typed line still stands on the bottom row
    int entryStatus = RUNSTAT_READY; // run status when command mode was entered
    bool starForm = false;           // the line came from EXECUTE "*..."
    bool handedOver = false;         // the line came from a program's EXECUTE
    bool outOfHistory = false;       // read while a "*" procedure level was open
    int recallPosition = 0;          // history line last recalled, 1 the newest
    int autoNext = 0;                // AUTO: the number to offer (0: off)
    int autoIncrement = 10;
    bool autoStepped = false;        // this line took the offered number
    int autoOffered = 0;
};

HelpViewer g_helpViewer = nullptr;
ZQ_HOOK_SLOT(HelpViewer, g_helpViewer);

CommandModeState& state()
{
    static CommandModeState s;
    return s;
}

ConsoleLineReader g_reader = nullptr;

std::string upper(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// The terminal's line input on the console window's bottom row.
int readFromTerminal(std::string& line, int& terminator)
{
    using namespace server;
    LineInputArgs args;
    // Line type 2: Up on the first row and Down on the last end the input
    // (with their key codes) instead of staying in it, and the help key
    // comes back as a terminator, so the prompt's keys reach it.
    args.value = 2;
    args.maxLength = COMMAND_LINE_MAX;
    const std::string& prefill = state().inputPrefill;
    args.buffer = ByteView(reinterpret_cast<const std::uint8_t*>(prefill.data()), prefill.size());
    // Typing goes on after an offered text (an AUTO number, a recalled
    // line), or where an edit of the line left the cursor.
    args.third = static_cast<std::int32_t>(state().inputCursor >= 0 ? state().inputCursor : prefill.size());
    WindowBlock* console = stubHooks().consoleWindow ? stubHooks().consoleWindow() : nullptr;
    std::int32_t extra = 0;
    int result = lineInput(args, console, line, extra);
    terminator = extra;
    if (line.size() > COMMAND_LINE_MAX)
        line.resize(COMMAND_LINE_MAX);
    return result;
}

void showField(int field, const char* text) { updateStatusLineField(field, t.defaultAttributes, text); }

// Field 4: the end of the program's name without extension.
void showProgramName()
{
    PCB* pc = t.curpcb;
    if (pc == nullptr)
        return;
    std::string name = pc->progname;
    if (name == versionText()) {
        showField(SL_PROGRAM, "");
        return;
    }
    std::size_t slash = name.find_last_of("\\/:");
    std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
    if (std::size_t dot = base.rfind('.'); dot != std::string::npos && dot > 0)
        base.resize(dot);
    if (base.size() > STATUS_NAME_CHARS)
        base = base.substr(base.size() - STATUS_NAME_CHARS);
    showField(SL_PROGRAM, base.c_str());
}

// The user picks the current program among the main program and the
// libraries; the one current before a switch is kept to come back to.
void chooseCurrentProgram()
{
    std::vector<PCB*> programs;
    for (PCB* p = t.pcbList; p; p = p->next)
        programs.push_back(p);
    if (programs.size() < 2)
        return;
    SerializeArray names(std::uint32_t(programs.size()));
    std::int32_t current = 0;
    for (std::size_t i = 0; i < programs.size(); ++i) {
        names.setElementView(std::uint32_t(i), reinterpret_cast<const std::uint8_t*>(programs[i]->progname),
                             std::uint32_t(std::strlen(programs[i]->progname) + 1));
        if (programs[i] == t.curpcb)
            current = std::int32_t(i);
    }
    const auto block = names.toBuffer();
    const ufcb* console = mainFileChain().head;
    FatalSuppressGuard suppress(1);
    std::int32_t chosen = current;
    if (server::CallFunctionRemote(SELECT_CHOICE_CALL,
                                   {remoteInt(console ? console->ufnbr : -1), remoteText("Choose a library"),
                                    remoteBytes(block->data(), std::int32_t(block->length())), remoteInt(current)}) != 0 ||
        server::ReceiveFunctionRemote(SELECT_CHOICE_RET, {server::outInt(&chosen)}) != 0)
        return;
    // Anything but another loaded program's position leaves things as they are.
    if (chosen < 0 || std::size_t(chosen) >= programs.size() || programs[std::size_t(chosen)] == t.curpcb)
        return;
    CommandModeState& s = state();
    if (s.savedProgram == nullptr)
        s.savedProgram = t.curpcb;
    makeCurrentProgram(programs[std::size_t(chosen)]);
    showProgramName();
}


// Output and the next prompt start below the line the user typed.
void giveLineFeed()
{
    CommandModeState& s = state();
    if (!s.lineFeedPending)
        return;
    s.lineFeedPending = false;
    consoleLineFeed();
}

bool syntaxClassError(int error)
{
    return (error >= 901 && error <= 1100) || error > 9000 || (error >= 1150 && error <= 2999 && error != 2002);
}

// A failed command while a program waits: the program keeps the error, at
// its interrupted line, so that it is reported when it goes on.
void keepErrorInInterruptedProgram(int error, int entryStatus)
{
    const FlowStackEntry* stopped = t.flow.lastFlowInterrupt;
    PCB* pc = t.curpcb;
    if (pc == nullptr)
        return;
    const bool realLine = stopped && stopped->flow_pcb && stopped->lineIndex >= 0 &&
                          stopped->lineIndex < stopped->flow_pcb->m_lineCount &&
                          !isTransientEntry(stopped->flow_pcb->line(stopped->lineIndex));
    const bool keep = (stopped && ((!syntaxClassError(error) && realLine) || entryStatus == RUNSTAT_CHAIN)) ||
                      runStatus() == static_cast<std::uint32_t>(RUNSTAT_EXEC);
    if (!keep)
        return;
    pc->lastError = static_cast<std::int16_t>(error);
    if (stopped && stopped->flow_pcb == pc && realLine)
        setErrorPosition(*pc, stopped->lineIndex, stopped->clauseOffset);
    else
        setErrorPosition(*pc, -1, 0);
}

// Shows an error of command mode and keeps it for help.
void reportCommandError(int error)
{
    CommandModeState& s = state();
    keepErrorInInterruptedProgram(error, s.entryStatus);
    // The refused line stays on the console above the next prompt, as the
    // line of a command that ran does; the status line tells the error.
    giveLineFeed();
    s.lineError = error;
    showStatusLineError(t.defaultAttributes, error);
    showRunStatus(RUNSTAT_ERROR);
    s.errorShown = true;
    logMessage(8, "Command mode error %d %s", error, errorText(error).c_str());
}

// Frees immediate lines of a program that no flow entry still returns into.
void freeImmediateLines(PCB* pc, const std::vector<int>& lines)
{
    if (pc == nullptr)
        return;
    for (const int index : lines) {
        // A function called from the line may have stopped with the line
        // still on the flow stack as its return point: then it stays.
        bool referenced = false;
        for (const FlowStackEntry* e = t.flow.flowStackBase; e && e < t.flow.flowStackNext; ++e)
            if (e->lineIndex == index && (e->flow_pcb == pc || e->callee == pc))
                referenced = true;
        if (!referenced && index >= 0 && index < pc->lineLimit && pc->line(index).codePointer &&
            isTransientEntry(pc->line(index))) {
            pc->forgetErrorPositionAt(index);
            pc->freeLineCode(index);
        }
    }
}

// Frees the immediate line (or block) of the last run.
void freeTransientLine()
{
    CommandModeState& s = state();
    if (s.transientIndex >= 0)
        freeImmediateLines(s.transientProgram, s.transientLines);
    s.transientIndex = -1;
    s.transientProgram = nullptr;
    s.transientLines.clear();
}

// Drops a block still being typed (a command or a numbered line came
// instead of its next line).
void dropPendingBlock()
{
    CommandModeState& s = state();
    freeImmediateLines(s.blockProgram, s.blockLines);
    s.blockLines.clear();
    s.blockProgram = nullptr;
}

bool blockPending() { return !state().blockLines.empty(); }

enum class LineOutcome { PROMPT, RUN, LEAVE };

// Compiles and stores a numbered line, or compiles an immediate statement
// and hands it to the main loop.
LineOutcome processStatementLine(const std::string& text, bool numbered, int& error)
{
    error = 0;
    PCB* pc = t.curpcb;
    if (pc == nullptr) {
        error = ERR_OUT_OF_MEMORY;
        return LineOutcome::PROMPT;
    }
    LineOptions options;
    options.running = currentRunMode() == 2;
    options.dimOnly = configSettings().dimOnly;
    LineResult result;
    int e = compileLine(*pc, text.c_str(), result, options);
    if (e != 0) {
        error = e < 0 ? -e : e;
        return LineOutcome::PROMPT;
    }
    if (numbered) {
        giveLineFeed();
        return LineOutcome::PROMPT;
    }

    // An immediate statement: the transient line runs through the executor.
    // One that opens a block (FOR, IF ... THEN, DO) waits for the lines up
    // to the one that closes it, then they run together.
    CommandModeState& s = state();
    s.autoNext = 0;
    if (s.blockProgram != pc)
        dropPendingBlock();
    std::vector<int> lines = std::move(s.blockLines);
    s.blockLines.clear();
    lines.push_back(result.lineIndex);
    CheckReport blockReport;
    const int closed = checkPendingLines(*pc, lines, &blockReport);
    if (closed < 0) {
        freeImmediateLines(pc, lines);
        s.blockProgram = nullptr;
        error = -closed;
        return LineOutcome::PROMPT;
    }
    if (closed == 0) {
        s.blockLines = std::move(lines);
        s.blockProgram = pc;
        giveLineFeed();
        return LineOutcome::PROMPT;
    }
    s.blockProgram = nullptr;
    for (std::size_t k = 0; k + 1 < lines.size(); ++k)
        pc->line(lines[k]).nextLine = static_cast<std::int16_t>(lines[k + 1]);
    s.transientIndex = lines.front();
    s.transientProgram = pc;
    s.transientLines = std::move(lines);
    const int status = t.flow.lastFlowInterrupt ? t.flow.lastFlowInterrupt->runStatus : RUNSTAT_READY;
    if (!(pc->flags[0] & PCB0_FULLY_CHECKED) && firstLineIndex(*pc) >= 0) {
        CheckOptions check;
        check.suspended = currentRunMode() == 2;
        CheckReport report;
        const int r = checkProgramLines(*pc, check, &report);
        int c = r < 0 && r != CHECK_INTERRUPTED ? -r : 0;
        if (c == 0)
            c = report.error;
        if ((c >= 400 && c <= 1100) || c >= 1150) {
            freeTransientLine();
            error = c;
            return LineOutcome::PROMPT;
        }
    }
    if (t.flow.lastFlowInterrupt == nullptr) {
        const std::int16_t keepError = pc->lastError, keepOffset = pc->errorOffset, keepLine = pc->errorLine;
        int d = prepareProgramData(*pc);
        pc->lastError = keepError;
        pc->errorOffset = keepOffset;
        pc->errorLine = keepLine;
        if (d != 0) {
            freeTransientLine();
            error = d;
            return LineOutcome::PROMPT;
        }
    }
    // The waiting program's screen is kept before the statement can change it.
    if (s.starForm || (status != RUNSTAT_EXEC && !(status == RUNSTAT_STEP && commandRestoreFlag() == 0)))
        saveInterruptedScreen();
    FlowStackEntry* entry = nextFlowEntry();
    if (entry == nullptr) {
        freeTransientLine();
        error = 9003;
        return LineOutcome::PROMPT;
    }
    std::memset(entry, 0, sizeof *entry);
    entry->kind = FLOW_INTERRUPT;
    entry->flow_pcb = pc;
    entry->fileChain = t.currentChain;
    entry->lineIndex = static_cast<std::int16_t>(s.transientIndex);
    entry->runStatus = status;
    entry->linkSlot = -1;
    if (int p = pushInterruptEntry(); p != 0) {
        freeTransientLine();
        error = p;
        return LineOutcome::PROMPT;
    }
    giveLineFeed();
    mainState = MAIN_STATE_RUN;
    return LineOutcome::RUN;
}

bool isLabelOrWordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$'; }

// The commas right after the command word become blanks.
void blankCommasAfterWord(std::string& line, int argStart)
{
    int p = argStart;
    while (p < static_cast<int>(line.size()) && (line[p] == ' ' || line[p] == ',')) {
        line[p] = ' ';
        ++p;
    }
}

// Runs one command line; sets error on failure.
LineOutcome processCommand(std::string& line, int number, int matchedLength, int& error, std::string& nextLine)
{
    error = 0;
    const int end = findCommentStart(line, false);
    if (end >= 0)
        line.resize(end);
    int first = 0;
    while (first < static_cast<int>(line.size()) && line[first] == ' ')
        ++first;
    blankCommasAfterWord(line, first + matchedLength);
    logMessage(8, "Command entered %s", maskSecrets(line).c_str());
    giveLineFeed();
    CommandLine cl;
    cl.text = line;
    cl.fromProgram = state().handedOver;
    int runState = RUNSTAT_READY;
    const int leave = dispatchCommand(cl, number, matchedLength, runState);
    if (commandResult == CMD_DONE)
        return LineOutcome::PROMPT;
    if (commandResult < 0) {
        error = -commandResult;
        state().errorIndent = cl.position;
        return LineOutcome::PROMPT;
    }
    if (leave != 0)
        return LineOutcome::LEAVE;
    switch (commandResult) {
    case CMD_RESCAN:
        nextLine = cl.text;
        return LineOutcome::PROMPT;
    case CMD_NEW_LINE:
        nextLine = cl.replacement;
        return LineOutcome::PROMPT;
    case CMD_NOT_COMMAND:
        nextLine = "\x01" + cl.text; // marked: not a command
        return LineOutcome::PROMPT;
    default:
        return LineOutcome::PROMPT;
    }
}

// Classifies and handles one input line. Returns RUN/LEAVE when the main
// loop must take over; error receives a failure.
LineOutcome processLine(std::string input, int& error)
{
    CommandModeState& s = state();
    error = 0;
    for (int rounds = 0; rounds < 16; ++rounds) {
        bool notCommand = false;
        if (!input.empty() && input[0] == '\x01') {
            notCommand = true;
            input.erase(0, 1);
        }
        std::size_t lead = input.find_first_not_of(" \t");
        std::string line = lead == std::string::npos ? std::string() : input.substr(lead);
        if (line.size() >= 4 && upper(line.substr(line.size() - 4)) == "ELSE")
            line.push_back(' ');
        s.currentLine = line;

        // Leading digits: a program line, or an expression to print.
        std::size_t digits = 0;
        while (digits < line.size() && std::isdigit(static_cast<unsigned char>(line[digits])))
            ++digits;
        if (digits > 0) {
            const std::string rest = line.substr(digits);
            const bool onlyNumber = rest.find_first_not_of(' ') == std::string::npos;
            const bool inRange = digits <= 5 && std::stoi(line.substr(0, digits)) >= 1;
            if (onlyNumber || !inRange || (rest[0] != ' ' && rest[0] != ':'))
                return processStatementLine("PRINT " + line, false, error);
            dropPendingBlock();
            return processStatementLine(line, true, error);
        }
        if (line.empty()) {
            if (runStatus() == static_cast<std::uint32_t>(RUNSTAT_STEP)) {
                input = "GO";
                continue;
            }
            return LineOutcome::PROMPT;
        }
        std::size_t wordEnd = 0;
        while (wordEnd < line.size() && line[wordEnd] != ' ' && line[wordEnd] != ',' && line[wordEnd] != '!')
            ++wordEnd;
        std::string word = upper(line.substr(0, wordEnd));
        if (!notCommand) {
            if (word.size() == 2 && std::isalpha(static_cast<unsigned char>(word[0])) && word[1] == ':' &&
                wordEnd == line.size()) {
                input = "CH " + line;
                continue;
            }
            int matched = 0;
            int number = lookupCommand(line, matched);
            if (number == 0) {
                if (word.size() > 4 && word.compare(0, 4, "PROC") == 0 && word != "PROCERR") {
                    input = "PROC " + line.substr(std::min<std::size_t>(5, line.size()));
                    continue;
                }
                if (word == "REN") {
                    input = "RENAME" + line.substr(3);
                    continue;
                }
                if (word == "CD" || (word.size() > 2 && word.compare(0, 2, "CD") == 0 &&
                                     (word[2] == '.' || word[2] == '/' || word[2] == '\\'))) {
                    input = "CH" + line.substr(2);
                    continue;
                }
            }
            if (number != 0) {
                dropPendingBlock();
                std::string next;
                LineOutcome o = processCommand(line, number, matched, error, next);
                if (error != 0 || o != LineOutcome::PROMPT || next.empty())
                    return o;
                input = next;
                continue;
            }
        }
        // A statement keyword, abbreviated as on a program line, runs as an
        // immediate statement; anything else is printed as an expression.
        std::size_t kw = 0;
        while (kw < line.size() && isLabelOrWordChar(line[kw]))
            ++kw;
        const std::string keyword = upper(line.substr(0, kw));
        const bool statement =
            !keyword.empty() && lookupKeyword(keyword, statementTable, KEYWORD_ABBREV, nullptr) != 0;
        // Inside a block every line is one of its statements (ELSE too).
        if (statement || blockPending())
            return processStatementLine(line, false, error);
        return processStatementLine("PRINT " + line, false, error);
    }
    error = ERR_SYNTAX;
    return LineOutcome::PROMPT;
}

// After a step the console lists the line the run stopped at.
void showStoppedLine(int lineNumber)
{
    char text[32];
    std::snprintf(text, sizeof text, "LIST %i", lineNumber);
    int matched = 0;
    const int number = lookupCommand(text, matched);
    int runState = static_cast<int>(runStatus());
    if (executeCommandText(text, number, matched, runState) != 0)
        logMessage(6, "The stopped line %i could not be listed", lineNumber);
}

// A saved console screen of an interruption that is over.
void deleteSavedScreen(std::int32_t handle)
{
    if (versionMatched())
        server::CallFunctionRemote(DELETE_SCREEN_ASYNC, {remoteInt(handle)});
}

void installHooks()
{
    CommandModeState& s = state();
    if (s.initialised)
        return;
    s.initialised = true;
    if (exec.hooks.runStatusChanged == nullptr)
        exec.hooks.runStatusChanged = runStatusChanged;
    if (exec.hooks.restoreCurrentProgram == nullptr)
        exec.hooks.restoreCurrentProgram = restoreCurrentProgram;
    if (exec.hooks.showStoppedLine == nullptr)
        exec.hooks.showStoppedLine = showStoppedLine;
    if (t.hooks.deleteSavedScreen == nullptr)
        t.hooks.deleteSavedScreen = deleteSavedScreen;
    installRunStatusHooks();
}

// After a run: the status to continue with, and the error of the run.
void afterRun()
{
    CommandModeState& s = state();
    const bool wasImmediate = s.transientIndex >= 0;
    freeTransientLine();
    const int status = exec.runStatus;
    if (status == RUNSTAT_ERROR || status == RUNSTAT_SYSERR) {
        // The executor has shown the error number and position.
        PCB* pc = t.curpcb;
        s.lineError = pc ? pc->lastError : 0;
        showRunStatus(RUNSTAT_ERROR);
        s.errorShown = true;
        return;
    }
    if (t.flow.lastFlowInterrupt) {
        int line = 0, clause = 0;
        flowEntryPosition(*t.flow.lastFlowInterrupt, line, clause);
        char where[16];
        std::snprintf(where, sizeof where, "%05i:%02i", line % 100000, clause % 100);
        showField(SL_LINE, where);
    } else if (!wasImmediate && t.flow.depth() != 0) {
        logMessage(6, "Flow stack not empty after the run: %lld entries", static_cast<long long>(t.flow.depth()));
    } else if (!wasImmediate && status != RUNSTAT_CHAIN) {
        // The program ended: no position of an earlier stop stays shown.
        showField(SL_LINE, "00000:00");
    }
}

// Help on the typed line: the viewer shows the topic; a failure is shown
// on the console's second-last row. The line is offered again for editing.
void showHelpOnLine(const std::string& input)
{
    CommandModeState& s = state();
    // The error the status line shows, not one a program trapped since.
    const int shownError = std::atoi(statusLineRecord().texts[SL_ERROR]);
    const std::string topic =
        helpTopicFor(input, shownError, runStatus() == static_cast<std::uint32_t>(RUNSTAT_STEP));
    const int error = g_helpViewer ? g_helpViewer(topic) : ERR_UNIDENTIFIED;
    if (error != 0) {
        char message[600];
        std::snprintf(message, sizeof message, "Help Error %d   %s", error, topic.c_str());
        showConsoleText(consoleRows() - 2, message);
        logMessage(8, "%s", message);
    }
    s.inputPrefill = input;
}

} // namespace

std::string helpTopicFor(const std::string& line, int lastError, bool stepping)
{
    std::size_t p = line.find_first_not_of(" \t");
    if (p == std::string::npos)
        p = line.size();
    // A program line: help on its statement.
    std::size_t q = p;
    while (q < line.size() && std::isdigit(static_cast<unsigned char>(line[q])))
        ++q;
    if (q > p && (q == line.size() || line[q] == ' '))
        p = line.find_first_not_of(' ', q) == std::string::npos ? line.size() : line.find_first_not_of(' ', q);
    std::size_t end = p;
    while (end < line.size() && isLabelOrWordChar(line[end]))
        ++end;
    const std::string word = upper(line.substr(p, end - p));
    const std::string file = std::string(",") + COMMAND_HELP_FILE;
    if (word.empty()) {
        if (lastError == 0)
            return "CMDMENU" + file;
        char topic[16];
        std::snprintf(topic, sizeof topic, "ERR%04d", lastError % 10000);
        return topic + file;
    }
    int matched = 0;
    if (int number = lookupCommand(word, matched); number != 0) {
        if (commandClass(number) == CLASS_GO && stepping)
            return "CMDMENU" + file;
        return "*" + std::string(commandTable.keyword(number)) + file;
    }
    if (int number = lookupKeyword(word, statementTable, nullptr); number != 0)
        return "*" + std::string(statementTable.keyword(number)) + file;
    if (std::string error = errorTopicName(word); !error.empty())
        return error + file;
    if (word.size() == 7 && word.compare(0, 3, "ERR") == 0)
        return word + file;
    return "UNRECOGNIZED" + file;
}

int helpCommand(const std::string& arguments)
{
    const std::size_t start = arguments.find_first_not_of(' ');
    const std::string rest = start == std::string::npos ? std::string() : arguments.substr(start);
    std::size_t end = 0;
    while (end < rest.size() && isLabelOrWordChar(rest[end]))
        ++end;
    const std::string word = upper(rest.substr(0, end));
    const std::string file = std::string(",") + COMMAND_HELP_FILE;
    std::string topic;
    int error = 0;
    if (rest.find_first_not_of(' ', end) != std::string::npos) {
        // One word only: no other help file is reached through HELP.
        error = ERR_HELP_TOPIC_NOT_FOUND;
    } else if (word.empty()) {
        topic = "HELP" + file;
    } else {
        topic = helpTopicFor(word, 0, false);
        // A word that is no keyword is looked up as a topic name of its own.
        if (topic.rfind("UNRECOGNIZED", 0) == 0)
            topic = "*" + word + file;
    }
    if (error == 0)
        error = g_helpViewer ? g_helpViewer(topic) : ERR_UNIDENTIFIED;
    if (error != 0) {
        const std::string message = "Help Error " + std::to_string(error) + "   " + errorText(error) + "   " +
                                    (rest.empty() ? std::string("HELP") : rest);
        writeConsoleLine(message);
        logMessage(8, "%s", message.c_str());
    }
    return error;
}

HelpViewer setHelpViewer(HelpViewer viewer)
{
    HelpViewer old = g_helpViewer;
    g_helpViewer = viewer;
    return old;
}

int findCommentStart(const std::string& line, bool strict)
{
    char quote = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quote) {
            if (c == quote)
                quote = 0;
            continue;
        }
        if (c == '"' || c == '\'') {
            quote = c;
            continue;
        }
        if (c == '!') {
            if (strict && i + 1 < line.size() && line[i + 1] == ':')
                return -ERR_MULTIPLE_STATEMENTS;
            std::size_t end = i;
            while (end > 0 && line[end - 1] == ' ')
                --end;
            return static_cast<int>(end);
        }
    }
    return static_cast<int>(line.size());
}

void restoreCurrentProgram()
{
    CommandModeState& s = state();
    if (s.savedProgram != nullptr) {
        makeCurrentProgram(s.savedProgram);
        s.savedProgram = nullptr;
    }
}

void setErrorPosition(PCB& program, int line, int column)
{
    program.errorLine = static_cast<std::int16_t>(line);
    program.errorOffset = static_cast<std::int16_t>(column);
}

int copyText(char* out, const char* text)
{
    const std::size_t n = std::strlen(text);
    std::memcpy(out, text, n + 1);
    return static_cast<int>(n);
}

int compareText(const char* a, const char* b)
{
    const int c = std::strcmp(a, b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

int matchPrefixIgnoreCase(const char* text, const char* keyword)
{
    int i = 0;
    for (; keyword[i]; ++i)
        if (std::toupper(static_cast<unsigned char>(text[i])) != std::toupper(static_cast<unsigned char>(keyword[i])))
            return 0;
    return i;
}

namespace {

// A line that starts with the word EXECUTE handing over a "*" command.
bool handsStarredExecute(const std::string& up)
{
    for (std::size_t at = up.find("EXECUTE "); at != std::string::npos; at = up.find("EXECUTE ", at + 1)) {
        if (at > 0 && up[at - 1] != ' ')
            continue;
        std::size_t q = at + 8;
        while (q < up.size() && up[q] == ' ')
            ++q;
        if (q + 1 < up.size() && (up[q] == '"' || up[q] == '\'') && up[q + 1] == '*')
            return true;
    }
    return false;
}

// Lines the history never recalls: the system's own continuation lines,
// paging and work-file commands, and starred EXECUTE hand-overs.
bool keptOutOfHistory(const std::string& line)
{
    const std::string up = upper(line);
    if (up.rfind("LIST *", 0) == 0 || up.rfind("MERGE <", 0) == 0 || up.rfind("SUBPROC *", 0) == 0)
        return true;
    // Internal commands: Z with a mark no typed word carries.
    if (up.size() >= 2 && up[0] == 'Z' && (up[1] == '\x01' || up[1] == '+'))
        return true;
    if ((up.size() > 10 && up[0] == 'E') || (up.size() > 20 && up.rfind("IF ", 0) == 0))
        return handsStarredExecute(up);
    return false;
}

// The oldest lines beyond MAXRECALL go.
void trimHistory()
{
    CommandModeState& s = state();
    const std::size_t limit = static_cast<std::size_t>(std::max(configSettings().maxRecall, 0));
    if (s.history.size() > limit)
        s.history.erase(s.history.begin(), s.history.end() - static_cast<std::ptrdiff_t>(limit));
}

// Recall keys: the newest line, or the next older one (after the oldest the
// newest again), offered in the input line; the typed text stays when the
// history is empty.
void recallHistory(bool newest, const std::string& typed)
{
    CommandModeState& s = state();
    const int count = static_cast<int>(s.history.size());
    if (count == 0) {
        s.inputPrefill = typed;
        return;
    }
    s.recallPosition = newest || s.recallPosition >= count ? 1 : s.recallPosition + 1;
    s.inputPrefill = s.history[static_cast<std::size_t>(count - s.recallPosition)];
}

void addToHistory(const std::string& line)
{
    CommandModeState& s = state();
    bool password = false;
    maskSecrets(line, &password);
    if (password || line.empty())
        return;
    if (s.history.empty() || s.history.back() != line)
        s.history.push_back(line);
    s.recallPosition = 0;
    trimHistory();
}

} // namespace

void finishCommandLine()
{
    CommandModeState& s = state();
    const bool outOfHistory = s.outOfHistory || procedureStarLevelOpen();
    s.outOfHistory = false;
    if (!s.linePending)
        return;
    s.linePending = false;
    if (!outOfHistory && !keptOutOfHistory(s.currentLine))
        addToHistory(s.currentLine);
    s.currentLine.clear();
}

void recordCommand() { addToHistory(state().currentLine); }

const std::vector<std::string>& commandHistory() { return state().history; }

ConsoleLineReader setConsoleLineReader(ConsoleLineReader reader)
{
    // A reader that hands over to the previous one reaches the prompt's own
    // line input (its line type, offered text and cursor) through it.
    ConsoleLineReader old = g_reader ? g_reader : readFromTerminal;
    g_reader = reader;
    return old;
}

void resetCommandMode()
{
    CommandModeState& s = state();
    freeTransientLine();
    dropPendingBlock();
    s = CommandModeState{};
}

namespace {

// AUTO: a line that begins with the offered number takes it and the next
// one is offered; the number alone, or any other line, ends AUTO (the
// number alone then runs as the line it is: a number is printed).
void takeAutoNumber(const std::string& input)
{
    CommandModeState& s = state();
    s.autoStepped = false;
    if (s.autoNext <= 0)
        return;
    std::size_t p = input.find_first_not_of(" \t");
    std::size_t q = p == std::string::npos ? 0 : p;
    long value = 0;
    while (q < input.size() && std::isdigit(static_cast<unsigned char>(input[q])) && value < 1000000)
        value = value * 10 + (input[q++] - '0');
    if (p == std::string::npos || q == p || value != s.autoNext ||
        input.find_first_not_of(" \t", q) == std::string::npos) {
        s.autoNext = 0;
        return;
    }
    s.autoOffered = s.autoNext;
    s.autoStepped = true;
    s.autoNext += s.autoIncrement;
    if (s.autoNext > 99999)
        s.autoNext = 0;
}

// The line after or before a program line (0: none).
int neighbourLine(int number, bool after)
{
    const PCB* pc = t.curpcb;
    if (pc == nullptr)
        return 0;
    int previous = 0;
    int steps = 0;
    for (int i = firstLineIndex(*pc); i >= 0 && ++steps <= pc->m_lineCount; i = pc->lineptr[i].nextLine) {
        const int n = pc->lineptr[i].lineNumber();
        if (after && n > number)
            return n;
        if (!after && n >= number)
            return previous;
        previous = n;
        if (pc->lineptr[i].nextLine < 0)
            break;
    }
    return after ? 0 : previous;
}

// Step keys: single steps from a waiting program (11 one clause, 12 over
// blocks, 14 and 15 the other step kinds, 13 the status only).
void enterStepMode(int terminator)
{
    const int status = static_cast<int>(runStatus());
    if (status != RUNSTAT_RUN && status != RUNSTAT_ATTN && status != RUNSTAT_ERROR && status != RUNSTAT_STEP)
        return;
    static constexpr int KINDS[] = {STEP_CLAUSE, STEP_OVER_CLAUSE, 0, STEP_OVER_LINE, STEP_OUT};
    const int kind = KINDS[terminator - TERMINATOR_STEP_FIRST];
    if (kind != 0) {
        // Calls and returns count from where this step begins.
        exec.stepFlags = kind;
        exec.blockDepth = 0;
    }
    if (t.flow.lastFlowInterrupt)
        t.flow.lastFlowInterrupt->runStatus = RUNSTAT_STEP;
    showRunStatus(RUNSTAT_STEP);
}

enum class KeyOutcome { PROMPT_AGAIN, PROCESS };

// Console columns (80 before the console is open).
int consoleColumns()
{
    const ufcb* console = currentFileChain().head;
    return console && console->ufcols >= 1 ? static_cast<int>(console->ufcols) : 80;
}

// Keys 7 and 8 on the typed line at the cursor the terminal reported
// (1-based; 0 when it did not say: the end of the text). The line is
// offered again as it now stands; a message goes to status field 1.
void editInputLine(bool cut, const std::string& input)
{
    CommandModeState& s = state();
    const int reported = server::terminalSession().inputState.extra[InputState::EXTRA_CURSOR_POSITION];
    int cursor = reported > 0 ? reported - 1 : static_cast<int>(input.size());
    std::string line = input;
    const int limit = std::min(PASTE_ROWS * consoleColumns(), static_cast<int>(COMMAND_LINE_MAX));
    const std::string message =
        cut ? s.clipboard.cutOrPaste(line, cursor, limit) : s.clipboard.markOrCopy(line, cursor);
    if (!message.empty())
        showField(SL_MESSAGE, message.c_str());
    s.inputPrefill = line;
    s.inputCursor = cursor;
}

// The prompt's function keys. PROMPT_AGAIN shows the prompt again with what
// the key put in the input line; PROCESS carries out `input` as if Enter
// had ended it.
KeyOutcome promptKey(int terminator, std::string& input)
{
    CommandModeState& s = state();
    const bool empty = input.find_first_not_of(' ') == std::string::npos;
    int first = 0, last = 0;
    lastListedLines(first, last);
    char text[40];
    switch (terminator) {
    case TERMINATOR_NEWPAGE:
        s.inputPrefill = input + " NEWPAGE";
        return KeyOutcome::PROMPT_AGAIN;
    case TERMINATOR_LIST_FIRST:
        s.inputPrefill = "LIST 1-";
        return KeyOutcome::PROMPT_AGAIN;
    case TERMINATOR_LIST_LAST:
        s.inputPrefill = "LIST -99999";
        return KeyOutcome::PROMPT_AGAIN;
    case TERMINATOR_MARK_COPY:
    case TERMINATOR_CUT_PASTE:
        editInputLine(terminator == TERMINATOR_CUT_PASTE, input);
        return KeyOutcome::PROMPT_AGAIN;
    case TERMINATOR_CHOOSE_PROGRAM:
        chooseCurrentProgram();
        s.inputPrefill = input;
        return KeyOutcome::PROMPT_AGAIN;
    case TERMINATOR_DEBUG_CONNECT:
        s.inputPrefill = "DEBUG CONNECT";
        return KeyOutcome::PROMPT_AGAIN;
    case TERMINATOR_HOME:
    case TERMINATOR_END:
        s.inputPrefill = input;
        s.inputCursor = terminator == TERMINATOR_HOME ? 0 : static_cast<int>(input.size());
        return KeyOutcome::PROMPT_AGAIN;
    case TERMINATOR_PAGE_BACK:
    case TERMINATOR_PAGE_FORWARD:
        if (!empty || first == 0)
            break;
        std::snprintf(text, sizeof text, terminator == TERMINATOR_PAGE_BACK ? "LIST * -%05i" : "LIST * %05i-",
                      terminator == TERMINATOR_PAGE_BACK ? first : last);
        input = text;
        return KeyOutcome::PROCESS;
    case TERMINATOR_NEXT_LINE[0]:
    case TERMINATOR_NEXT_LINE[1]:
    case TERMINATOR_NEXT_LINE[2]:
    case TERMINATOR_SCROLL_BACK[0]:
    case TERMINATOR_SCROLL_BACK[1]: {
        const bool back = terminator == TERMINATOR_SCROLL_BACK[0] || terminator == TERMINATOR_SCROLL_BACK[1];
        std::string trimmed = input;
        trimmed.erase(0, std::min(trimmed.find_first_not_of(' '), trimmed.size()));
        if (trimmed == ".") {
            forgetListingPosition();
            return KeyOutcome::PROMPT_AGAIN;
        }
        if (!empty || first == 0)
            break;
        const int number = neighbourLine(back ? first : last, !back);
        if (number == 0)
            return KeyOutcome::PROMPT_AGAIN;
        std::snprintf(text, sizeof text, "LIST * %05i", number);
        input = text;
        return KeyOutcome::PROCESS;
    }
    default:
        if (terminator >= TERMINATOR_STEP_FIRST && terminator <= TERMINATOR_STEP_LAST) {
            enterStepMode(terminator);
            return KeyOutcome::PROCESS;
        }
        break;
    }
    s.inputPrefill = input; // a key without an action here: the same text again
    return KeyOutcome::PROMPT_AGAIN;
}

} // namespace

void setAutoNumbering(int start, int increment)
{
    CommandModeState& s = state();
    s.autoNext = start;
    s.autoIncrement = increment;
}

// The start-up's first command, once: false when there is none or it was
// taken already.
bool takeFirstCommand(std::string& line)
{
    CommandLineState& cmd = commandLineState();
    if (cmd.firstCommandTaken || cmd.firstCommand.empty())
        return false;
    cmd.firstCommandTaken = true;
    line = cmd.firstCommand;
    return true;
}

// The program that stopped at EXECUTE goes on after it.
int continueAfterExecute()
{
    std::string go = "GO";
    int error = 0;
    LineOutcome o = processLine(go, error);
    if (error != 0) {
        reportCommandError(error);
        return 0;
    }
    return o == LineOutcome::PROMPT ? 0 : 1;
}

// A line handed over by EXECUTE: carried out, then the program continues.
// Returns 1 when the main loop must run something, 0 to go to the prompt.
int runHandedOverLine()
{
    CommandModeState& s = state();
    std::string text = exec.commandText;
    exec.commandText.clear();
    s.lineFeedPending = false; // not typed on the console
    s.starForm = !text.empty() && text[0] == '*';
    if (s.starForm)
        text.erase(0, 1);
    s.currentLine = text;
    // The "*" form keeps its line out of the history.
    s.linePending = !s.starForm;
    // Not typed: a PROC from here replaces the current procedure level.
    s.handedOver = true;
    int error = 0;
    LineOutcome o = processLine(text, error);
    s.handedOver = false;
    s.starForm = false;
    if (error != 0) {
        finishCommandLine();
        // The error goes back to the program, which raises it at its
        // EXECUTE (its error clause or ON ERROR may take it there).
        if (markFailedExecute(error))
            return continueAfterExecute();
        reportCommandError(error);
        return 0;
    }
    finishCommandLine();
    if (o != LineOutcome::PROMPT)
        return 1;
    return continueAfterExecute();
}

void installCommandModeHooks() { installHooks(); }

int runCommandMode()
{
    CommandModeState& s = state();
    installHooks();
    if (mainState == MAIN_STATE_AFTER_UTILITY) {
        mainState = MAIN_STATE_COMMAND;
        if (const int error = takeUtilityError(); error != 0) {
            finishCommandLine();
            // From EXECUTE the error goes back to the program, as a failed
            // command would.
            if (exec.runStatus == RUNSTAT_EXEC && t.flow.lastFlowInterrupt != nullptr && markFailedExecute(error))
                return continueAfterExecute();
            reportCommandError(error);
        }
    }
    const bool immediateRan = s.transientIndex >= 0;
    s.entryStatus = exec.runStatus;
    afterRun();
    if (t.flow.lastFlowInterrupt && (exec.runStatus == RUNSTAT_EXEC || !immediateRan)) {
        // The program stopped for command mode: its screen is kept for GO.
        const int kept = t.flow.lastFlowInterrupt->runStatus;
        const bool star = exec.runStatus == RUNSTAT_EXEC && !exec.commandText.empty() && exec.commandText[0] == '*';
        if (star || (kept != RUNSTAT_EXEC && !(kept == RUNSTAT_STEP && commandRestoreFlag() == 0)))
            saveInterruptedScreen();
    }
    finishCommandLine();
    if (exec.runStatus == RUNSTAT_CHAIN) {
        // The chained program is loaded through the internal continuation
        // command, which also starts a "PROC=" or "SUBPROC=" target.
        showStatusText("CHAIN");
        showRunStatus(RUNSTAT_READY);
        std::string text = std::move(exec.commandText);
        exec.commandText.clear();
        int error = 0;
        LineOutcome o = processLine(std::string(INTERNAL_CONTINUE) + " C" + text, error);
        if (error != 0)
            reportCommandError(error);
        else if (o != LineOutcome::PROMPT)
            return 1;
    } else if (exec.runStatus == RUNSTAT_EXEC && t.flow.lastFlowInterrupt != nullptr) {
        if (runHandedOverLine() != 0)
            return 1;
    } else if (immediateRan && exec.runStatus != RUNSTAT_ERROR && t.flow.lastFlowInterrupt != nullptr &&
               t.flow.lastFlowInterrupt->runStatus == RUNSTAT_EXEC) {
        // An immediate statement of EXECUTE has run: back to the program.
        if (continueAfterExecute() != 0)
            return 1;
    }

    for (;;) {
        // The status to come back to: READY, or that of the suspended program.
        const int restore = t.flow.lastFlowInterrupt ? t.flow.lastFlowInterrupt->runStatus : RUNSTAT_READY;
        if (s.errorShown)
            storeRunStatus(restore);
        else
            showRunStatus(restore);
        showProgramName();
        if (runOutputHandle() >= 0 && restore == RUNSTAT_READY)
            closeRunOutput();
        // The first command of the command line or of EXECUTE in the
        // configuration is the first line, as if typed.
        std::string input;
        int terminator = TERMINATOR_ENTER;
        const bool firstCommand = takeFirstCommand(input);
        if (!firstCommand && configSettings().options[COMMAND_MODE_FORBIDDEN_OPTION]) {
            // Unattended programs must never wait at the prompt.
            const FlowStackEntry* stopped = t.flow.lastFlowInterrupt;
            const PCB* pc = stopped ? stopped->flow_pcb : t.curpcb;
            int line = 0;
            if (stopped && pc && stopped->lineIndex >= 0 && stopped->lineIndex < pc->lineLimit)
                line = pc->lineptr[stopped->lineIndex].lineNumber();
            char message[PROGNAME_SIZE + 80];
            std::snprintf(message, sizeof message, "Attempt to enter command mode not allowed from program %s:%i",
                          pc ? pc->progname : "", line);
            fatalError(message, 0, false);
            setSessionExitCode(0);
            mainState = MAIN_STATE_END;
            return 0;
        }

        if (s.autoNext > 0 && s.inputPrefill.empty()) {
            char offered[16];
            std::snprintf(offered, sizeof offered, "%05i", s.autoNext);
            s.inputPrefill = offered;
        }
        // A line read while a "*" procedure runs, or whose reading closed
        // that level, stays out of the history.
        const bool starBefore = procedureStarLevelOpen();
        int result = 0;
        if (!firstCommand) {
            notifyEnterInputMode(restore, s.lineError);
            if (!waitForDebuggerCommand() && takeDebuggerCommand(input)) {
                terminator = TERMINATOR_ENTER;
            } else {
                result = g_reader ? g_reader(input, terminator) : readFromTerminal(input, terminator);
                // The Enter a debugger supplied brings its command.
                if (result == 0 && takeDebuggerCommand(input))
                    terminator = TERMINATOR_ENTER;
            }
        }
        if (result == ERR_CONNECTION_FAILURE) {
            logMessage(0, "Command prompt was reached after a connection failure.  Exiting.");
            setSessionExitCode(-1);
            mainState = MAIN_STATE_END;
            return 0;
        }
        if (result == ERR_ATTENTION || result == ERR_DEBUGGER_BREAK)
            continue;
        s.inputPrefill.clear();
        s.inputCursor = -1;
        if (terminator == TERMINATOR_ENTER)
            s.clipboard.forgetMark();
        // Help leaves the error shown: it is what help on an empty line opens.
        const bool help = terminator == TERMINATOR_HELP || terminator == TERMINATOR_HELP_KEY;
        if (!help)
            showStatusLineError(t.defaultAttributes, 0);
        s.lineError = 0;
        if (statusLineRecord().texts[SL_MESSAGE][0] == ' ')
            showField(SL_MESSAGE, "");
        if (help) {
            showHelpOnLine(input);
            continue;
        }
        if (terminator == TERMINATOR_RECALL_OLDER || terminator == TERMINATOR_RECALL_NEWEST) {
            recallHistory(terminator == TERMINATOR_RECALL_NEWEST, input);
            continue;
        }
        if (terminator != TERMINATOR_ENTER && promptKey(terminator, input) == KeyOutcome::PROMPT_AGAIN)
            continue;
        takeAutoNumber(input);
        if (editPending()) {
            // The empty line that ends an outside edit applies it; any
            // other line gives the edit up.
            clearEditPending();
            if (terminator == TERMINATOR_ENTER && input.find_first_not_of(' ') == std::string::npos) {
                if (const int e = applyEditedProgram(); e != 0)
                    reportCommandError(e);
                continue;
            }
        }
        s.linePending = true;
        s.outOfHistory = starBefore || procedureStarLevelOpen();
        {
            std::string word = upper(input);
            const std::size_t a = word.find_first_not_of(" \t");
            const std::size_t b = word.find_last_not_of(" \t");
            word = a == std::string::npos ? std::string() : word.substr(a, b - a + 1);
            s.lineFeedPending = word != "GO" && word != "GOTO";
        }
        int error = 0;
        s.errorIndent = 0;
        LineOutcome outcome = processLine(input, error);
        if (error != 0) {
            if (syntaxClassError(error))
                notifySyntaxErrorIndent(s.errorIndent);
            if (s.autoStepped)
                s.autoNext = s.autoOffered; // the same number again
            finishCommandLine();
            reportCommandError(error);
            continue;
        }
        if (outcome == LineOutcome::RUN || outcome == LineOutcome::LEAVE) {
            s.errorShown = false;
            return 1;
        }
        s.errorShown = false;
        finishCommandLine();
    }
}

namespace {

ScreenSaver s_saver = nullptr;

std::int32_t requestScreenSave(std::int32_t windowNumber)
{
    if (s_saver)
        return s_saver(windowNumber);
    if (!versionMatched())
        return 0;
    // The terminal may take its time; a failure here must not end the session.
    FatalSuppressGuard suppress(1);
    std::int32_t handle = 0;
    if (server::CallFunctionRemote(SAVE_SCREEN_CALL, {remoteInt(windowNumber)}) != 0)
        return 0;
    if (server::ReceiveFunctionRemote(SAVE_SCREEN_RET, {server::outInt(&handle)}) != 0)
        return 0;
    return handle;
}

} // namespace

void saveInterruptedScreen()
{
    FlowStackEntry* entry = t.flow.lastFlowInterrupt;
    if (entry == nullptr || entry->savedScreen != 0)
        return;
    FileChain* chain = entry->fileChain ? entry->fileChain : &mainFileChain();
    const ufcb* console = chain->head;
    entry->savedScreen = requestScreenSave(console ? console->ufnbr : -1);
}

std::int32_t saveConsoleScreen()
{
    const ufcb* console = currentFileChain().head;
    return requestScreenSave(console ? console->ufnbr : -1);
}

void restoreConsoleScreen(std::int32_t handle)
{
    const ufcb* console = currentFileChain().head;
    if (handle != 0 && versionMatched())
        server::CallFunctionRemote(RESTORE_SCREEN_ASYNC, {remoteInt(console ? console->ufnbr : -1), remoteInt(handle)});
}

ScreenSaver setScreenSaver(ScreenSaver saver)
{
    ScreenSaver old = s_saver;
    s_saver = saver;
    return old;
}

} // namespace zq
