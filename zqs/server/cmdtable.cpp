/*
 * Turns a command line into work: lookupCommand matches the first word to a number,
 * commandClassTable maps the number to a class, and dispatchCommand switches on the class to a
 * handler. The outcome travels two ways. The return value is 1 when mainState has been set for the
 * main loop to act on, and commandResult holds a negated error or a CMD_ code. RUN and GO options
 * collect in file-level state (trace word, restore flag, output descriptor) that small getters
 * expose. A command that must first end a suspended program queues an internal continuation line,
 * which comes back through the same dispatcher after the run has ended.
 */
#include "zqs/server/cmdtable.h"
#include "zqs/server/breakdisplay.h"

#include "zqs/compiler/keywords.h"
#include "zqs/compiler/lincheck.h"
#include "zqs/compiler/lines.h"
#include "zqs/link/runstat.h"
#include "zqs/link/statusline.h"
#include "zqs/link/stubs.h"
#include "zqs/exec/exec.h"
#include "zqs/exec/filefuncs.h"
#include "zqs/runtime/fatal.h"
#include "zqs/runtime/flowstack.h"
#include "zqs/runtime/interp.h"
#include "zqs/files/dirlist.h"
#include "zqs/runtime/drives.h"
#include "zqs/server/cmdmode.h"
#include "zqs/server/cmdoutput.h"
#include "zqs/server/cmdreset.h"
#include "zqs/server/configreader.h"
#include "zqs/server/editcmd.h"
#include "zqs/server/endrun.h"
#include "zqs/server/fileutil.h"
#include "zqs/server/listcmd.h"
#include "zqs/server/loadsave.h"
#include "zqs/server/mainloop.h"
#include "zqs/server/proccmds.h"
#include "zqs/server/renum.h"
#include "zqs/shared/errnums.h"
#include "zqs/shared/log.h"
#include "zqs/shared/syserr.h"
#include "zqs/server/startup.h"
#include "zqs/server/debugcmd.h"
#include "zqs/server/statuscmd.h"
#include "zqs/server/syscmds.h"
#include "zqs/server/utilities.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace zq {

// Class of each command number, in commandTable order.
const std::array<std::uint8_t, 44> commandClassTable = {
    0,
    36, 31, 56, 12, 29, 45, 10, 42, 58, 28, // ALERT AUTO BREAK CHDIR CLEAR CONFIG COPY DATE DEBUG DEL
    11, 57, 19, 15, 59, 20, 3, 40, 9, 7,    // DIR DISPLAY DROP EDIT FRE FREE GO HELP INDEX LINK
    32, 1, 27, 13, 5, 37, 22, 21, 30, 24,   // LIST LOAD MERGE MKDIR PROC PROCERR PROTECT RENAME RENUM REPLACE
    14, 2, 23, 35, 8, 43, 6, 50, 41, 33,    // RMDIR RUN SAVE SKIP SORT STATUS SUBPROC SYSTEM TIME TYPE
    52, 48, 55,                             // VERIFY, the two internal words
};

// Zeroed at the start of each dispatch. Handlers report through it, so read it after the call
// whatever the return value was.
int commandResult = 0;

namespace {

constexpr int CONFIG_TEXT_MAX = 800;

// The class constants must agree with commandClassTable, or the switch in dispatchCommand picks
// the wrong handler. AUTO, for example, is command 2, and entry 2 holds 31, which is CLASS_AUTO.
constexpr int CLASS_SKIP = 35, CLASS_PROCERR = 37;
constexpr std::uint8_t TRACE_PROC_INPUT = 0x08;
constexpr int CLASS_PROC = 5, CLASS_SUBPROC = 6, CLASS_SORT = 8, CLASS_INDEX = 9, CLASS_MKDIR = 13,
              CLASS_RMDIR = 14, CLASS_PROTECT = 22, CLASS_FRE = 59, CLASS_HELP = 40, CLASS_TIME = 41,
              CLASS_DATE = 42, CLASS_CONFIG = 45, CLASS_INTERNAL_2 = 55, CLASS_SAVE = 23, CLASS_REPLACE = 24,
              CLASS_CLEAR = 29, CLASS_SYSTEM = 50, CLASS_STATUS = 43, CLASS_DEBUG = 58;
constexpr int CLASS_EDIT = 15, CLASS_MERGE = 27, CLASS_DEL = 28, CLASS_RENUM = 30, CLASS_AUTO = 31;

// Trace bits gathered from option words. RUN and GO copy them to exec.traceWord only after the
// whole option text has parsed.
std::uint8_t g_traceWord = 0;
// Keeps its value from one command to the next until RESTORE or NORESTORE is given.
int g_restoreFlag = 0;
// Set by ALERT. While it is set, a GO without text only clears it and resumes nothing; a
// successful parse of run options clears it too.
bool g_alert = false;
int g_runOutput = -1; // descriptor of the ">" target of RUN

// Fails the command with error at position pos of the line.
int fail(CommandLine& line, int error, int pos)
{
    // The result is 0 so that a handler can end with "return fail(...)". The error itself is found
    // in commandResult, negated, so callers must pass a positive number.
    commandResult = -error;
    line.position = pos;
    return 0;
}

// The name field 0 shows while a file command runs.
const char* utilityCommandName(int cls)
{
    switch (cls) {
    case UTIL_COPY: return "COPY";
    case UTIL_DIR: return "DIR";
    case UTIL_DROP: return "DROP";
    case UTIL_FREE: return "FREE";
    case UTIL_RENAME: return "RENAME";
    // dispatchCommand asks for six classes, so the one left for this branch is UTIL_TYPE.
    default: return "TYPE";
    }
}

bool isSeparator(char c) { return c == ' ' || c == ','; }

std::string upper(std::string s)
{
    // The cast keeps bytes above 127 from turning into negative arguments, which std::toupper does
    // not accept.
    for (char& c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// The word at pos (ending at a blank or comma); pos moves past it and past
// one following comma and the blanks around it.
std::string takeWord(const std::string& text, int& pos)
{
    // From position 0 of "TRACE , STEP" the word is TRACE and pos ends at 8, on the S. A leading
    // comma gives an empty word but pos still moves past it, so a caller's loop makes progress.
    const int n = static_cast<int>(text.size());
    while (pos < n && text[pos] == ' ')
        ++pos;
    int start = pos;
    while (pos < n && !isSeparator(text[pos]))
        ++pos;
    std::string word = text.substr(start, pos - start);
    while (pos < n && text[pos] == ' ')
        ++pos;
    if (pos < n && text[pos] == ',')
        ++pos;
    while (pos < n && text[pos] == ' ')
        ++pos;
    return word;
}

bool allDigits(const std::string& w)
{
    // An empty word is not a number, which keeps std::stoi from being called on an empty text.
    if (w.empty())
        return false;
    for (char c : w)
        if (c < '0' || c > '9')
            return false;
    return true;
}

// A line reference: a number or a label, optionally ":" and a clause.
// The line index, or a negative error.
int resolveLineReference(const PCB& pc, const std::string& word, int& clause)
{
    std::string ref = word;
    clause = 1;
    if (std::size_t colon = ref.find(':'); colon != std::string::npos) {
        std::string c = ref.substr(colon + 1);
        ref.resize(colon);
        // Three digits at most, so std::stoi cannot overflow; the five-digit limit on line numbers
        // below does the same.
        if (!allDigits(c) || c.size() > 3)
            return -ERR_NO_SUCH_CLAUSE;
        clause = std::stoi(c);
        if (clause < 1)
            return -ERR_NO_SUCH_CLAUSE;
    }
    int index = -1;
    if (allDigits(ref)) {
        if (ref.size() > 5)
            return -ERR_NO_SUCH_LINE;
        index = findLineIndex(pc, std::stoi(ref));
    } else {
        index = findLabelLine(pc, upper(ref));
    }
    if (index < 0)
        return -ERR_NO_SUCH_LINE;
    if (clause != 1)
        return -ERR_NO_SUCH_CLAUSE; // only whole lines are started here
    return index;
}

struct RunOptions {
    // -1 means that no line was given, and the start or resume point stays where it is.
    int lineIndex = -1;
};

// Options whose output is the trace (line numbers, source, counts, the
// printer copy).
bool isTraceOption(int code)
{
    return code == OPT_TRACE || code == OPT_SOURCE || code == OPT_COUNT || code == OPT_PRINT;
}

// RUN and GO options from pos: 0, or fails the command.
bool parseRunOptions(CommandLine& line, int pos, bool isGo, RunOptions& out)
{
    // Options take effect as they are read. If the third word fails, the first two have already
    // changed g_traceWord, but the callers then return without passing it to exec.
    PCB* pc = t.curpcb;
    const std::string& text = line.text;
    const int n = static_cast<int>(text.size());
    bool lineGiven = false;
    while (pos < n) {
        int wordStart = pos;
        while (wordStart < n && text[wordStart] == ' ')
            ++wordStart;
        if (wordStart >= n)
            break;
        int next = wordStart;
        std::string word = takeWord(text, next);
        // A lone comma gives an empty word and is skipped, so doubled separators do no harm.
        if (word.empty()) {
            pos = next;
            continue;
        }
        if (word[0] == '>') {
            if (isGo) {
                fail(line, ERR_GO_TARGET, wordStart);
                return false;
            }
            // The earlier target is closed before the new one is opened, so the last ">" on a line
            // is the one that stays.
            closeRunOutput();
            int consumed = 0;
            int handle = -1;
            if (int e = openFileRefByName(text.c_str() + wordStart, consumed, handle); e != 0) {
                fail(line, e, wordStart);
                return false;
            }
            g_runOutput = handle;
            pos = next;
            continue;
        }
        if (word[0] == '.') {
            if (int e = setRunToPosition(word.c_str() + 1); e != 0) {
                fail(line, e, wordStart);
                return false;
            }
            // Step flags left from an earlier stop would halt the run before it reaches the
            // position just set.
            exec.stepFlags = 0;
            pos = next;
            continue;
        }
        const int option = lookupKeyword(upper(word), commandOptionTable);
        const int code = commandOptionCode(option);
        if (isTraceOption(code) && exec.hooks.traceLine == nullptr) {
            // The trace output is not built: a run must not look traced.
            fail(line, ERR_NOT_BUILT, wordStart);
            return false;
        }
        switch (code) {
        case OPT_TRACE: g_traceWord |= TRACE_NUMBERS; break;
        case OPT_SOURCE:
            // SOURCE changes a number trace into a source trace: after TRACE SOURCE only the
            // source bit of the two is on. Without TRACE before it, SOURCE sets nothing.
            if (g_traceWord & TRACE_NUMBERS)
                g_traceWord |= TRACE_SOURCE;
            g_traceWord &= static_cast<std::uint8_t>(~TRACE_NUMBERS);
            break;
        case OPT_NOTRACE: g_traceWord &= static_cast<std::uint8_t>(~(TRACE_PRINTER | TRACE_NUMBERS)); break;
        case OPT_COUNT: g_traceWord |= 0x10; break;
        case OPT_NOCOUNT: g_traceWord &= static_cast<std::uint8_t>(~0x10); break;
        case OPT_STEP: g_traceWord |= TRACE_BREAK_PENDING; break;
        case OPT_NOSTEP: g_traceWord &= static_cast<std::uint8_t>(~TRACE_BREAK_PENDING); break;
        case OPT_RUN: g_traceWord = 0; break;
        case OPT_PRINT:
            // The printer copy depends on the number trace: PRINT after TRACE sets the bit, PRINT
            // alone does nothing.
            if (g_traceWord & TRACE_NUMBERS)
                g_traceWord |= TRACE_PRINTER;
            break;
        case OPT_PROC:
            if (procedureLevelCount() == 0) {
                fail(line, ERR_PROC_NOT_ACTIVE, wordStart);
                return false;
            }
            g_traceWord |= TRACE_PROC_INPUT;
            break;
        case OPT_DATA:
        // Both words are accepted and have no effect here.
        case OPT_NODATA: break;
        case OPT_RESTORE: g_restoreFlag = 1; break;
        case OPT_NORESTORE: g_restoreFlag = 0; break;
        default: {
            // What is not an option must be the start line, and only one is allowed; a second one
            // is a syntax error.
            if (pc == nullptr || lineGiven) {
                fail(line, ERR_SYNTAX, wordStart);
                return false;
            }
            int clause = 1;
            int index = resolveLineReference(*pc, word, clause);
            if (index < 0) {
                // Not a line reference at all: an unknown word.
                const bool looksLikeReference = std::isdigit(static_cast<unsigned char>(word[0])) ||
                                                findLabelLine(*pc, upper(word.substr(0, word.find(':')))) >= 0;
                fail(line, looksLikeReference || index == -ERR_NO_SUCH_CLAUSE ? -index : ERR_SYNTAX, wordStart);
                return false;
            }
            out.lineIndex = index;
            lineGiven = true;
            break;
        }
        }
        pos = next;
    }
    g_alert = false;
    return true;
}

// The line check before a run: 0, CHECK_INTERRUPTED, or the error number.
// A fresh RUN also lets it clear the variables no line uses, unless OPTION 11
// keeps them (the setting is stored inverted: 1 clears).
int checkBeforeRun(PCB& pc, bool freshRun)
{
    // Both flags are needed: a full check counts only as long as no line has changed since.
    if ((pc.flags[0] & PCB0_FULLY_CHECKED) && !(pc.flags[0] & PCB0_LINES_CHANGED))
        return 0;
    CheckOptions options;
    options.run = true;
    options.unreferenced = freshRun && configSettings().options[11] != 0;
    CheckReport report;
    const int r = checkProgramLines(pc, options, &report);
    if (r == CHECK_INTERRUPTED)
        return CHECK_INTERRUPTED;
    // An error can come back in two ways, as a negative result or in the report, and the result
    // takes precedence.
    int e = r < 0 ? -r : 0;
    if (e == 0)
        e = report.error;
    if (e != 0)
        pc.lastError = static_cast<std::int16_t>(e);
    return e;
}

// A command that needs the suspended program ended: the run ends first
// (main state 4) and the continuation line, the internal word with its
// letter and the rest of the text, is carried out afterwards.
int deferUntilRunEnds(CommandLine& line, char letter, const std::string& rest, int closeMode)
{
    // LOAD with the arguments " prog" queues the internal word followed by "L prog". When that
    // line is dispatched, CLASS_CONTINUE takes the L as its letter and hands " prog" to
    // loadCommand.
    queueCommandLine(std::string("Z\x01 ") + letter + rest);
    exec.endRequested = true;
    exec.closeMode = closeMode;
    mainState = MAIN_STATE_RUN_CHANGED_CONTINUE;
    commandResult = CMD_OWN_OUTPUT;
    (void)line;
    return 1;
}

// Works in two passes when a program name is given. The first loads the program, rewrites the line
// as RUN plus the text after the name, and calls itself with nameAllowed false. The second pass
// takes every word as an option or a start line, so it cannot load again.
int runCommand(CommandLine& line, int argStart, int& runState, bool nameAllowed = true)
{
    if (currentRunMode() == 2)
        return fail(line, ERR_PROGRAM_ACTIVE, argStart);
    int pos = argStart;
    const std::string& text = line.text;
    while (pos < static_cast<int>(text.size()) && text[pos] == ' ')
        ++pos;
    if (pos < static_cast<int>(text.size()) && text[pos] != '>') {
        int probe = pos;
        std::string word = takeWord(text, probe);
        bool isName = !word.empty();
        // A colon in second place marks a drive, so the word is kept as a name without an option
        // lookup: RUN STEP sets an option, while RUN C:STEP names a program. Only the five options
        // tested here win over a name in first position.
        if (isName && !(word.size() > 1 && word[1] == ':')) {
            const int code = commandOptionCode(lookupKeyword(upper(word), commandOptionTable));
            if (code == OPT_TRACE || code == OPT_COUNT || code == OPT_STEP || code == OPT_PRINT || code == OPT_PROC)
                isName = false;
        }
        // A number, or a label that the current program has, is a start line and not a file.
        if (isName && (allDigits(word) || (t.curpcb && findLabelLine(*t.curpcb, upper(word)) >= 0)))
            isName = false;
        // ".ref" is a stop position, never a program name.
        if (isName && word[0] == '.')
            isName = false;
        if (isName && nameAllowed) {
            g_traceWord = 0;
            showRunStatus(RUNSTAT_LOAD);
            int used = 0;
            // The loader sees the text only up to ">", which leaves the redirection for the second
            // pass.
            const std::string target = text.substr(pos, text.find('>', pos) == std::string::npos
                                                            ? std::string::npos
                                                            : text.find('>', pos) - pos);
            if (int e = loadProgramForRun(target, used); e != 0)
                return fail(line, e, pos);
            // The options after the name (and one comma) apply to the run.
            int rest = pos + used;
            while (rest < static_cast<int>(text.size()) && text[rest] == ' ')
                ++rest;
            if (rest < static_cast<int>(text.size()) && text[rest] == ',')
                ++rest;
            // In "RUN prog,TRACE" the name starts at 4; if the loader uses 4 characters, rest is
            // 8, the comma moves it to 9, and the new line is "RUN TRACE". The std::min keeps
            // substr from throwing when rest lies past the end.
            line.text = "RUN " + text.substr(std::min<std::size_t>(rest, text.size()));
            return runCommand(line, 3, runState, false);
        }
    }
    PCB* pc = t.curpcb;
    if (pc == nullptr)
        return fail(line, ERR_NO_LINES, argStart);
    // A program that has no saved name carries the version text as its progname; the test only
    // serves the log message.
    const bool unsaved = std::strcmp(pc->progname, versionText().c_str()) == 0;
    logMessage(6, "Running program %s", unsaved ? "unsaved program" : pc->progname);
    if (firstLineIndex(*pc) < 0)
        return fail(line, ERR_NO_LINES, argStart);
    // The check comes before the reset, so a program that fails it keeps the values its variables
    // had.
    if (int e = checkBeforeRun(*pc, true); e != 0) {
        if (e == CHECK_INTERRUPTED) {
            commandResult = CMD_DONE;
            return 0;
        }
        return fail(line, e, argStart);
    }
    // Must come before the start line is stored below, because it sets startLine to the program's
    // first line. An option error found after this point leaves the variables already reset.
    if (int e = clearProgramState(*pc); e != 0)
        return fail(line, e < 0 ? -e : e, argStart);
    g_traceWord = 0;
    RunOptions options;
    if (!parseRunOptions(line, pos, false, options))
        return 0;
    if (options.lineIndex >= 0)
        pc->startLine = static_cast<std::int16_t>(options.lineIndex);
    exec.traceWord = g_traceWord;
    // A fresh run stands at no line yet: an earlier run's error position goes.
    updateStatusLineField(SL_LINE, t.defaultAttributes, "00000:00");
    showRunStatus(RUNSTAT_RUN);
    // The program's screens take the place of the console while it runs.
    if (versionMatched())
        server::setProgramControl(0);
    mainState = MAIN_STATE_RUN;
    commandResult = CMD_OWN_OUTPUT;
    return 1;
}

int goCommand(CommandLine& line, int argStart, int& runState)
{
    (void)runState;
    restoreCurrentProgram();
    int pos = argStart;
    const std::string& text = line.text;
    while (pos < static_cast<int>(text.size()) && text[pos] == ' ')
        ++pos;
    const bool hasText = pos < static_cast<int>(text.size());
    // GO in a procedure with no program waiting does nothing.
    if (g_alert || (procedureLevelCount() > 0 && t.flow.lastFlowInterrupt == nullptr)) {
        if (hasText)
            return fail(line, ERR_GO_WITHOUT_PROGRAM, pos);
        g_alert = false;
        commandResult = CMD_FINISHED;
        return 0;
    }
    FlowStackEntry* interrupt = t.flow.lastFlowInterrupt;
    if (interrupt == nullptr)
        return fail(line, ERR_GO_WITHOUT_PROGRAM, argStart);
    // Passing false makes the check keep variables that no line uses, since the suspended run goes
    // on with its data.
    if (t.curpcb && interrupt->runStatus != RUNSTAT_EXEC)
        if (int e = checkBeforeRun(*t.curpcb, false); e != 0) {
            if (e == CHECK_INTERRUPTED) {
                commandResult = CMD_DONE;
                return 0;
            }
            return fail(line, e, argStart);
        }
    int probe = pos;
    // END counts only when nothing follows it. takeWord also steps over trailing blanks and one
    // comma, so "GO END " still ends the run.
    if (hasText && upper(takeWord(text, probe)) == "END" && probe >= static_cast<int>(text.size())) {
        exec.endRequested = true;
        mainState = MAIN_STATE_RUN_CHANGED_CONTINUE;
        commandResult = CMD_OWN_OUTPUT;
        return 1;
    }
    // After a step stop, new options replace the old trace settings; a GO without text keeps them.
    if (hasText && exec.runStatus == RUNSTAT_STEP)
        g_traceWord = 0;
    RunOptions options;
    if (!parseRunOptions(line, pos, true, options))
        return 0;
    // The line index belongs to the current program's line table, so it is used only when the
    // suspended entry is that program's. Zeroing the offsets makes the run resume at the start of
    // the line and not in the middle of a clause.
    if (options.lineIndex >= 0 && interrupt->flow_pcb == t.curpcb) {
        interrupt->lineIndex = static_cast<std::int16_t>(options.lineIndex);
        interrupt->clauseOffset = 0;
        interrupt->resumeOffset = 0;
        interrupt->endPending = 0;
    }
    exec.traceWord = g_traceWord;
    if (exec.runStatus != RUNSTAT_STEP && versionMatched())
        server::setProgramControl(0);
    mainState = MAIN_STATE_RUN_CHANGED;
    commandResult = CMD_OWN_OUTPUT;
    return 1;
}

int configCommand(CommandLine& line, int argStart)
{
    int pos = argStart;
    while (pos < static_cast<int>(line.text.size()) && line.text[pos] == ' ')
        ++pos;
    std::string rest = line.text.substr(pos);
    // 800 characters still pass; 801 are refused before the statement is looked at.
    if (rest.size() > CONFIG_TEXT_MAX)
        return fail(line, ERR_LINE_TOO_LONG, pos);
    int e = processConfigStatement(rest.c_str());
    if (e == 0) {
        commandResult = CMD_FINISHED;
        return 0;
    }
    // Only a failed statement that mentions DATABASE keeps its own error number, which is also
    // recorded as the language error. Any other failure, and each CONFIG_REJECTED, is shown as a
    // syntax error.
    if (e != CONFIG_REJECTED && upper(rest).find("DATABASE") != std::string::npos) {
        setLanguageError(e < 0 ? -e : e);
        return fail(line, e < 0 ? -e : e, pos);
    }
    return fail(line, ERR_SYNTAX, pos);
}

} // namespace

int commandClass(int number)
{
    // Valid numbers run from 1 to 43. Entry 0 is a filler, so that a command number can index the
    // table directly.
    if (number < 1 || number >= static_cast<int>(commandClassTable.size()))
        return 0;
    return commandClassTable[number];
}

int commandOptionCode(int optionNumber)
{
    // A failed keyword lookup gives 0 and comes out as code 0, which parseRunOptions then tries as
    // a line reference.
    if (optionNumber < 1 || optionNumber > COMMAND_OPTION_KEYWORDS)
        return 0;
    return static_cast<unsigned char>(optionCodeTable[optionNumber]);
}

// Lends the descriptor, or -1 when there is none; closing it stays with closeRunOutput.
int runOutputHandle() { return g_runOutput; }

void closeRunOutput()
{
    if (g_runOutput >= 0)
        closeFileRef(g_runOutput);
    // Forgetting the descriptor makes a repeated call do nothing.
    g_runOutput = -1;
}

std::uint8_t commandTraceWord() { return g_traceWord; }
int commandRestoreFlag() { return g_restoreFlag; }
bool alertState() { return g_alert; }

int lookupCommand(const std::string& line, int& matchedLength)
{
    std::size_t p = 0;
    while (p < line.size() && (line[p] == ' ' || line[p] == '\t'))
        ++p;
    std::size_t end = p;
    while (end < line.size() && line[end] != ' ' && line[end] != ',' && line[end] != '!')
        ++end;
    std::string word = upper(line.substr(p, end - p));
    if (word.empty())
        return 0;
    int matched = 0;
    int number = lookupKeyword(word, commandTable, &matched);
    if (number == 0)
        return 0;
    // Written only on a match. It counts from the first nonblank character, which is why
    // dispatchCommand adds the leading blanks again.
    matchedLength = matched;
    return number;
}

int dispatchCommand(CommandLine& line, int number, int matchedLength, int& runState)
{
    commandResult = 0;
    const int cls = commandClass(number);
    int first = 0;
    while (first < static_cast<int>(line.text.size()) && (line.text[first] == ' ' || line.text[first] == '\t'))
        ++first;
    // For "  RUN 100" first is 2 and the match is 3 long, so the arguments start at 5.
    const int argStart = first + matchedLength;
    line.position = argStart;
    auto argument = [&]() {
        int p = argStart;
        while (p < static_cast<int>(line.text.size()) && line.text[p] == ' ')
            ++p;
        return line.text.substr(p);
    };
    // The text after the command word, for the handlers that take it whole.
    const std::string args = line.text.substr(std::min<std::size_t>(argStart, line.text.size()));
    switch (cls) {
    case CLASS_RUN:
        return runCommand(line, argStart, runState);
    case CLASS_GO:
        return goCommand(line, argStart, runState);
    case CLASS_LINK: {
        // The command word is overwritten with blanks and not cut out, so the columns of the rest
        // stay the same: "LINK A/B" becomes five blanks and an A.
        for (int i = 0; i < argStart && i < static_cast<int>(line.text.size()); ++i)
            line.text[i] = ' ';
        if (std::size_t slash = line.text.find('/'); slash != std::string::npos)
            line.text.resize(slash);
        commandResult = CMD_RESCAN;
        return 0;
    }
    case CLASS_PROC:
    case CLASS_SUBPROC: {
        // This copy only serves to find out whether a name is there, so that a lone "*" is
        // refused; procCommand gets the untouched text.
        std::string name = argument();
        if (!name.empty() && name[0] == '*')
            name.erase(0, 1);
        while (!name.empty() && name[0] == ' ')
            name.erase(0, 1);
        if (name.empty())
            return fail(line, ERR_FILE_SPEC_MISSING, argStart);
        int errorPos = 0;
        // True only for a line that neither a program nor a procedure supplied.
        const bool typed = !line.fromProgram && !procedureFeedingLine();
        if (const int e = procCommand(args, cls == CLASS_SUBPROC, typed, errorPos); e != 0)
            return fail(line, e, argStart + errorPos);
        commandResult = CMD_FINISHED;
        return 0;
    }
    case CLASS_SKIP: {
        // The handler counts errorPos from the start of args, so adding argStart gives the column
        // in the whole line.
        int errorPos = 0;
        bool newLine = false;
        if (const int e = skipCommand(args, line.replacement, newLine, errorPos); e != 0)
            return fail(line, e, argStart + errorPos);
        commandResult = newLine ? CMD_NEW_LINE : CMD_FINISHED;
        return 0;
    }
    case CLASS_PROCERR: {
        int errorPos = 0;
        if (const int e = procerrCommand(args, errorPos); e != 0)
            return fail(line, e, argStart + errorPos);
        commandResult = CMD_FINISHED;
        return 0;
    }
    case CLASS_SORT:
    case CLASS_INDEX:
        // The main loop runs the utility; command mode takes its result
        // when it comes back (main state 47).
        setUtilityText(argument());
        mainState = cls == CLASS_SORT ? MAIN_STATE_SORT : MAIN_STATE_INDEX;
        commandResult = CMD_OWN_OUTPUT;
        return 1;
    case CLASS_MKDIR:
    case CLASS_RMDIR: {
        std::string name = argument();
        setRecordedFileName(name); // FILE$ names it, whether or not the command works
        // A name relative to the current directory is made full first.
        char full[PATH_BUFFER];
        const char* target = name.c_str();
        int r = 0;
        // A remote path is used as typed and skips the step to a full local name; r is still 0
        // then, so the operation goes ahead.
        if (!isRemotePath(target)) {
            r = qualifyFileName(target, full, PATH_BUFFER);
            target = full;
        }
        if (r == 0)
            r = cls == CLASS_MKDIR ? zqMakeDirectory(target) : zqRemoveDirectory(target);
        if (r != 0) {
            int e = getLastZqError();
            // A failure without a recorded error needs a number of its own, because passing 0 to
            // fail would leave commandResult at 0.
            return fail(line, e != 0 ? e : ERR_UNIDENTIFIED, argStart);
        }
        commandResult = CMD_FINISHED;
        return 0;
    }
    case CLASS_STATUS: {
        int errorPos = 0;
        if (const int e = statusCommand(argument(), errorPos); e != 0)
            return fail(line, e, argStart + errorPos);
        commandResult = CMD_FINISHED;
        return 0;
    }
    case CLASS_PROTECT: {
        int e = protectCommand(argument().c_str());
        // protectCommand reports errors as negative numbers, so the sign is turned before fail
        // negates it again.
        if (e < 0)
            return fail(line, -e, argStart);
        commandResult = CMD_FINISHED;
        return 0;
    }
    case CLASS_ALERT:
        consoleAlert(line.text, procedureEchoOff());
        g_alert = true;
        commandResult = CMD_FINISHED;
        return 0;
    case CLASS_TIME:
    case CLASS_DATE:
        if (argument().empty()) {
            // Without an argument the command becomes an expression: the replacement text is
            // handed back to be carried out as a new line.
            line.replacement = cls == CLASS_TIME ? "TIME$" : "DATE$('y/m/d')";
            commandResult = CMD_NEW_LINE;
            return 0;
        }
        if (const int e = fileUtilityCommand(cls, args); e != 0)
            return fail(line, e, argStart);
        commandResult = CMD_FINISHED;
        return 0;
    case UTIL_COPY:
    case UTIL_DIR:
    case UTIL_DROP:
    case UTIL_FREE:
    case UTIL_RENAME:
    case UTIL_TYPE:
        // Only the six commands above put their name on the status line; CHDIR and VERIFY join
        // below without one.
        showStatusText(utilityCommandName(cls));
        [[fallthrough]];
    case UTIL_CHDIR:
    case UTIL_VERIFY:
        if (const int e = fileUtilityCommand(cls, args); e != 0)
            return fail(line, e, argStart);
        commandResult = CMD_FINISHED;
        return 0;
    case CLASS_CONFIG:
        return configCommand(line, argStart);
    case CLASS_LOAD:
    case CLASS_SAVE:
    case CLASS_REPLACE: {
        int errorPos = 0;
        if (cls == CLASS_LOAD && currentRunMode() == 2) {
            // The waiting program is ended before it is replaced.
            bool resident = false;
            // The arguments are checked while the program is still waiting, so a mistyped LOAD
            // does not cost the user the suspended run. A resident load does not end the run and
            // goes straight to loadCommand.
            if (const int e = checkLoadArguments(args, errorPos, resident); e != 0)
                return fail(line, e, argStart + errorPos);
            if (!resident)
                return deferUntilRunEnds(line, 'L', args, END_CLOSE_OPENED);
        }
        const int e = cls == CLASS_LOAD ? loadCommand(args, errorPos) : saveCommand(args, cls == CLASS_REPLACE, errorPos);
        if (e != 0)
            return fail(line, e, argStart + errorPos);
        commandResult = cls == CLASS_LOAD ? CMD_OWN_OUTPUT : CMD_FINISHED;
        return 0;
    }
    case CLASS_LIST: {
        int errorPos = 0;
        if (const int e = listCommand(args, errorPos); e != 0)
            return fail(line, e, argStart + errorPos);
        commandResult = CMD_FINISHED;
        return 0;
    }
    case CLASS_DEL:
    case CLASS_RENUM:
    case CLASS_AUTO:
    case CLASS_EDIT: {
        int errorPos = 0;
        int e = 0;
        if (cls == CLASS_RENUM) {
            // Of these four commands, RENUM is the one refused at this point while a program is
            // waiting.
            if (currentRunMode() == 2)
                return fail(line, ERR_PROGRAM_ACTIVE, argStart);
            showStatusText("RENUM");
            e = renumberProgram(args, errorPos);
        } else {
            e = cls == CLASS_DEL ? deleteCommand(args, errorPos)
                : cls == CLASS_AUTO ? autoCommand(args, errorPos)
                                    : editCommand(args, errorPos);
        }
        if (e != 0)
            return fail(line, e, argStart + errorPos);
        commandResult = CMD_FINISHED;
        return 0;
    }
    case CLASS_MERGE: {
        int errorPos = 0;
        bool newLine = false;
        if (const int e = mergeCommand(args, line.replacement, newLine, errorPos); e != 0)
            return fail(line, e, argStart + errorPos);
        commandResult = newLine ? CMD_NEW_LINE : CMD_FINISHED;
        return 0;
    }
    case CLASS_SYSTEM: {
        int errorPos = 0;
        if (const int e = systemCommand(args, !line.fromProgram, errorPos); e != 0)
            return fail(line, e, argStart + errorPos);
        // mainState tells which kind of SYSTEM this was: MAIN_STATE_END means the session is to
        // end, anything else that the command has finished.
        if (mainState != MAIN_STATE_END) {
            commandResult = CMD_FINISHED;
            return 0;
        }
        commandResult = CMD_OWN_OUTPUT;
        return 1;
    }
    case CLASS_CLEAR: {
        int errorPos = 0;
        char letter = 0;
        if (const int e = clearCommand(args, errorPos, &letter); e != 0)
            return fail(line, e, argStart + errorPos);
        // A letter from clearCommand means the run has to end first. An END_CLOSE_ALL already
        // asked for is kept; any other close mode becomes END_CLOSE_OPENED.
        if (letter != 0)
            return deferUntilRunEnds(line, letter, args, exec.closeMode == END_CLOSE_ALL ? END_CLOSE_ALL : END_CLOSE_OPENED);
        commandResult = CMD_FINISHED;
        return 0;
    }
    case CLASS_BREAK:
    case CLASS_DISPLAY: {
        int errorPos = 0;
        if (const int e = breakDisplayCommand(cls, args, errorPos); e != 0)
            return fail(line, e, argStart + errorPos);
        // A stopped program sees its new watches when it goes on.
        commandResult = CMD_FINISHED;
        return 0;
    }
    case CLASS_DEBUG: {
        int errorPos = 0;
        bool startRun = false;
        if (const int e = debugCommand(args, startRun, errorPos); e != 0)
            return fail(line, e, argStart + errorPos);
        if (startRun) {
            // DEBUG STEP goes on as GO would. GO takes the command's trace
            // word: a step into the next line keeps the stop it has set (the
            // other steps stop by their step flags).
            const std::uint8_t stepStop = exec.stepFlags == 0 ? exec.traceWord & TRACE_BREAK_PENDING : 0;
            line.text = "GO";
            // The 2 is the length of "GO", so goCommand finds no text and parses no options.
            const int r = goCommand(line, 2, runState);
            exec.traceWord |= stepStop;
            return r;
        }
        commandResult = CMD_FINISHED;
        return 0;
    }
    case CLASS_FRE:
        return fail(line, ERR_UNIDENTIFIED, argStart);
    case CLASS_HELP:
        if (const int e = helpCommand(argument()); e != 0)
            return fail(line, e, argStart);
        commandResult = CMD_FINISHED;
        return 0;
    case CLASS_INTERNAL_2:
        commandResult = CMD_FINISHED;
        return 0;
    case CLASS_CONTINUE: {
        std::string rest = argument();
        if (rest.empty())
            return fail(line, ERR_UNKNOWN_CONTINUATION, argStart);
        if (rest[0] == 'R' || rest[0] == 'r') {
            // "R 100" becomes "RUN 100". Since names are not allowed in this call, a word that is
            // no option or line is an error and not a program to load.
            line.text = "RUN" + rest.substr(1);
            return runCommand(line, 3, runState, false);
        }
        if (!rest.empty() && rest[0] == 'C') {
            std::string target = rest.substr(1);
            std::size_t lead = target.find_first_not_of(' ');
            target = lead == std::string::npos ? std::string() : target.substr(lead);
            // Eight characters are enough, as that is the length of the longer prefix, "SUBPROC=".
            const std::string up = upper(target.substr(0, 8));
            if (up.rfind("PROC=", 0) == 0 || up.rfind("SUBPROC=", 0) == 0) {
                // "PROC=X A" turns into the command line "PROC X A", which goes back to be carried
                // out as a new line.
                target[target.find('=')] = ' ';
                line.replacement = target;
                commandResult = CMD_NEW_LINE;
                return 0;
            }
            // A program target: loaded, then run.
            if (t.flow.lastFlowInterrupt == nullptr && t.flow.depth() != 0) {
                // Flow entries left with no suspended program to resume are discarded before the
                // next program is loaded.
                FlowResume out;
                unwindFlowStack(POP_DISCARD, 0, out);
            }
            showRunStatus(RUNSTAT_LOAD);
            int used = 0;
            if (int e = loadProgramForRun(target, used); e != 0)
                return fail(line, e, argStart);
            line.text = "RUN";
            return runCommand(line, 3, runState, false);
        }
        const char letter = rest[0];
        const std::string tail = rest.substr(1);
        // Carried out once the run has ended; never under a waiting program
        // (a continuation line recalled from the history, say).
        if (currentRunMode() == 2)
            return fail(line, ERR_PROGRAM_ACTIVE, argStart);
        int e = 0;
        switch (letter) {
        case 'L':
        case 'l': {
            int errorPos = 0;
            e = loadCommand(tail, errorPos);
            break;
        }
        // Only the small letter ends the session, whereas L is taken in either case; other letters
        // are CLEAR continuations.
        case 's':
            mainState = MAIN_STATE_END;
            commandResult = CMD_OWN_OUTPUT;
            return 1;
        default:
            e = continueClear(letter, tail);
            break;
        }
        if (e != 0)
            return fail(line, e, argStart);
        commandResult = CMD_OWN_OUTPUT;
        return 0;
    }
    default:
        // The handlers of the remaining commands are not part of this build.
        return fail(line, ERR_UNIDENTIFIED, argStart);
    }
}

int executeCommandText(const char* text, int number, int matchedLength, int& runState)
{
    CommandLine line;
    line.text = text ? text : "";
    // Marks the line as coming from a program, so PROC and SYSTEM do not treat it as typed at the
    // prompt.
    line.fromProgram = true;
    int r = dispatchCommand(line, number, matchedLength, runState);
    (void)r;
    // A command failing with error 53 leaves -53 and gives 53 here. The value -1 and everything
    // from 0 up are outcomes, not errors, and give 0.
    return commandResult < -1 ? -commandResult : 0;
}

} // namespace zq
