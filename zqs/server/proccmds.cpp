#include "zqs/server/proccmds.h"

#include "zqs/compiler/keywords.h"
#include "zqs/compiler/lines.h"
#include "zqs/compiler/procfile.h"
#include "zqs/exec/exec.h"
#include "zqs/exec/inputstmt.h"
#include "zqs/link/remote.h"
#include "zqs/link/runstat.h"
#include "zqs/link/statusline.h"
#include "zqs/link/stubs.h"
#include "zqs/runtime/drives.h"
#include "zqs/runtime/flowstack.h"
#include "zqs/runtime/interp.h"
#include "zqs/runtime/procstate.h"
#include "zqs/server/cmdmode.h"
#include "zqs/server/cmdtable.h"
#include "zqs/server/configreader.h"
#include "zqs/server/listcmd.h"
#include "zqs/shared/errnums.h"
#include "zqs/shared/log.h"
#include "zqs/shared/syserr.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace zq {

namespace {

constexpr int OPT_ECHO = 93, OPT_NOECHO = 94, OPT_STOP = 91, OPT_RETURN = 92, OPT_REM = 96;
constexpr int KEY_ATTENTION = 1;
constexpr int KEY_WAKE_UP = 4097;
constexpr int KEY_SHUTDOWN = -2;
constexpr int KEYBOARD_POLL = 9;
constexpr int KEYBOARD_WAIT_KEY = 2;
constexpr int ON_SLOT_ATTENTION = 7;

struct ProcedureLevel {
    int fd = -1;
    int linesRead = 0;
    std::string name;      // as opened (OS path)
    bool workFile = false; // made by the system: removed when closed
    bool inputMidLine = false; // program input stopped inside a line
};

struct ProcedureState {
    std::vector<ProcedureLevel> levels; // back() is the current level
    int starLevel = 0;
    bool procerrReturn = false;
    bool procerrRem = false;
    bool echoOff = false;
    bool feeding = false;   // the line in work came from a procedure
    std::string lastLine;   // that line
    std::deque<std::string> queued;
    ConsoleLineReader next = nullptr;
    bool installed = false;
};

ProcedureState& state()
{
    static ProcedureState s;
    return s;
}

std::string upper(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

int optionCode(const std::string& word)
{
    if (word.empty())
        return 0;
    return commandOptionCode(lookupKeyword(upper(word), commandOptionTable));
}

int skipBlanks(const std::string& s, int p)
{
    while (p < static_cast<int>(s.size()) && (s[p] == ' ' || s[p] == '\t'))
        ++p;
    return p;
}

void showLevel() { showStatusProcLevel(t.defaultAttributes, static_cast<int>(state().levels.size())); }

int osError(int err)
{
    setOsError(err);
    const int e = getLastZqError();
    return e != 0 ? e : ERR_FILE_NOT_FOUND;
}

// Opens a procedure file and pushes its level.
int pushLevel(const std::string& osPath, bool workFile, bool star)
{
    ProcedureState& s = state();
    if (static_cast<int>(s.levels.size()) >= MAX_PROCEDURE_LEVELS)
        return ERR_TOO_MANY_PROCEDURES;
    showRunStatus(RUNSTAT_PROC);
    int fd;
    do
        fd = ::open(osPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return osError(errno);
    installProcedureFeed();
    ProcedureLevel level;
    level.fd = fd;
    level.name = osPath;
    level.workFile = workFile;
    s.levels.push_back(level);
    showLevel();
    if (star && s.starLevel == 0) {
        s.starLevel = static_cast<int>(s.levels.size());
        recordCommand(); // the PROC line itself is kept; its lines are not
    }
    return 0;
}

// A line of the current level without moving: true when only empty lines
// remain before the end of the file.
bool atLastLine(int fd)
{
    const off_t here = ::lseek(fd, 0, SEEK_CUR);
    if (here < 0)
        return false;
    bool last = true;
    for (;;) {
        std::string line;
        const int r = readSourceLine(fd, line);
        if (r == READ_LINE_EMPTY)
            continue;
        last = r == READ_LINE_END;
        break;
    }
    ::lseek(fd, here, SEEK_SET);
    return last;
}

// The label of a label line (":NAME rest") is removed; the rest stays.
std::string withoutLabel(const std::string& line)
{
    std::size_t p = 1;
    while (p < line.size() && line[p] == ' ')
        ++p;
    while (p < line.size() && line[p] != ' ')
        ++p;
    while (p < line.size() && line[p] == ' ')
        ++p;
    return line.substr(p);
}

// A numbered line that failed is kept as a remark under its number,
// "REM ERROR nnnn " before its text, so that nothing of the procedure's
// program text is lost. A line of unknown words (1000) is not kept.
void keepAsRemark(const std::string& line, int error)
{
    constexpr std::size_t MAX_REMARK_LINE = 775;
    std::size_t digits = 0;
    while (digits < line.size() && std::isdigit(static_cast<unsigned char>(line[digits])))
        ++digits;
    if (digits == 0 || digits > 5 || digits == line.size() || line[digits] != ' ' || error == ERR_UNIDENTIFIED ||
        t.curpcb == nullptr)
        return;
    std::string rest = line.substr(digits);
    rest.erase(0, rest.find_first_not_of(' '));
    char mark[32];
    std::snprintf(mark, sizeof mark, "%s %s %4d ", "REM", "ERROR", error);
    std::string remark = line.substr(0, digits) + " " + mark + rest;
    if (remark.size() > MAX_REMARK_LINE)
        remark.resize(MAX_REMARK_LINE);
    LineResult result;
    if (compileLine(*t.curpcb, remark.c_str(), result) != 0)
        logMessage(3, "Procedure line kept as a remark failed too: %s", maskSecrets(line).c_str());
}

// The previous procedure line failed: under PROCERR STOP the keyboard takes
// over.
void afterFailedLine()
{
    ProcedureState& s = state();
    if (s.procerrReturn) {
        if (s.procerrRem)
            keepAsRemark(s.lastLine, std::atoi(statusLineRecord().texts[SL_ERROR]));
        return;
    }
    logMessage(6, "A procedure line failed; the procedure stops.");
    closeAllProcedureLevels();
}

bool lastLineFailed() { return statusLineRecord().texts[SL_ERROR][0] != '\0'; }


// The next line of the open procedures; false when none is left.
bool nextProcedureLine(std::string& out)
{
    ProcedureState& s = state();
    while (!s.levels.empty()) {
        showRunStatus(RUNSTAT_PROC);
        if (interruptedByKey()) {
            logMessage(6, "The procedure was interrupted at the keyboard.");
            closeAllProcedureLevels();
            return false;
        }
        ProcedureLevel& level = s.levels.back();
        std::string line;
        const int r = readSourceLine(level.fd, line);
        if (r == READ_LINE_END) {
            closeProcedureLevel();
            continue;
        }
        if (r == -ERR_LINE_TOO_LONG && s.procerrReturn) {
            // PROCERR RETURN: the overlong line is reported and skipped.
            showStatusLineError(t.defaultAttributes, ERR_LINE_TOO_LONG);
            continue;
        }
        if (r < 0) {
            logMessage(3, "Reading procedure %s failed: %d", level.name.c_str(), -r);
            closeAllProcedureLevels();
            showStatusLineError(t.defaultAttributes, -r);
            return false;
        }
        if (r == READ_LINE_EMPTY)
            continue;
        ++level.linesRead;
        // The last line runs at the enclosing level, unless it is a PROC
        // that replaces this one.
        if (atLastLine(level.fd) && upper(line.substr(0, 5)) != "PROC ")
            closeProcedureLevel();
        if (!s.echoOff)
            writeConsoleLine(maskSecrets(line)); // shown, never with a password
        if (line[0] == ':') {
            line = withoutLabel(line);
            if (line.empty())
                continue;
        }
        out = line;
        return true;
    }
    return false;
}

// The console's line reader with the procedure feed in front of it.
int feedReader(std::string& line, int& terminator)
{
    ProcedureState& s = state();
    if (!s.queued.empty()) {
        line = s.queued.front();
        s.queued.pop_front();
        terminator = 0;
        return 0;
    }
    // The text an EXECUTE of an immediate line handed over (no program
    // waits for it to finish): the SKIP ... IF form relies on it.
    if (!exec.commandText.empty() && t.flow.lastFlowInterrupt == nullptr) {
        line = std::move(exec.commandText);
        exec.commandText.clear();
        if (!line.empty() && line[0] == '*')
            line.erase(0, 1);
        terminator = 0;
        return 0;
    }
    if (s.feeding && lastLineFailed())
        afterFailedLine();
    s.feeding = false;
    // A program that stopped on its own keeps the keyboard until it goes on.
    if (!s.levels.empty() && nextProcedureLine(line)) {
        s.feeding = true;
        s.lastLine = line;
        terminator = 0;
        return 0;
    }
    // Nothing more to hand out: the console reads as it did before.
    const ConsoleLineReader next = s.next;
    if (s.levels.empty() && s.queued.empty()) {
        setConsoleLineReader(next);
        s.next = nullptr;
        s.installed = false;
    }
    return next(line, terminator);
}

void closeLevelFile(ProcedureLevel& level)
{
    if (level.fd >= 0)
        ::close(level.fd);
    level.fd = -1;
    if (level.workFile && ::unlink(level.name.c_str()) != 0)
        logMessage(3, "Removing the work file %s failed", level.name.c_str());
}

} // namespace

int procCommand(const std::string& args, bool subproc, bool typed, int& errorPos)
{
    ProcedureState& s = state();
    errorPos = 0;
    int p = skipBlanks(args, 0);
    bool star = false;
    if (p < static_cast<int>(args.size()) && args[p] == '*') {
        star = true;
        p = skipBlanks(args, p + 1);
    }
    const int nameStart = p;
    int used = 0;
    char word[PATH_BUFFER];
    if (parseFileNameWord(args.c_str() + p, &used, word) != 0 || word[0] == '\0') {
        errorPos = nameStart;
        return ERR_FILE_SPEC_MISSING;
    }
    const bool quoted = args[p] == '"' || args[p] == '\'';
    if (!quoted) {
        const int code = optionCode(word);
        if (code == OPT_NOECHO || code == OPT_ECHO) {
            s.echoOff = code == OPT_NOECHO;
            return 0;
        }
    }
    if (!subproc) {
        if (s.levels.empty()) {
            s.procerrReturn = false;
            s.procerrRem = false;
        } else if (!typed) {
            closeProcedureLevel(); // a PROC inside a procedure replaces it
        }
    }
    if (static_cast<int>(s.levels.size()) >= MAX_PROCEDURE_LEVELS) {
        errorPos = nameStart;
        return ERR_TOO_MANY_PROCEDURES;
    }
    char full[PATH_BUFFER];
    char os[PATH_BUFFER];
    if (qualifyFileName(word, full, PATH_BUFFER) != 0 || !languageToOsName(full, os)) {
        errorPos = nameStart;
        const int e = getLastZqError();
        return e != 0 ? e : ERR_FILE_NOT_FOUND;
    }
    if (int e = pushLevel(os, false, star); e != 0) {
        errorPos = nameStart;
        return e;
    }
    return 0;
}

namespace {

// The attention key (unless the program ignores it), a wake-up or a
// shutdown.
bool isStopKey(int key)
{
    if (key == KEY_ATTENTION) {
        const PCB* pc = t.curpcb;
        return !(pc && pc->onConditions[ON_SLOT_ATTENTION].lineIndex == ON_IGNORE);
    }
    return key == KEY_WAKE_UP || key == KEY_SHUTDOWN;
}

} // namespace

bool interruptedByKey()
{
    if (!server::keyAvailable())
        return false;
    return isStopKey(server::requestKeyboard(KEYBOARD_POLL, KEYBOARD_NO_WAIT));
}

int pauseForListing()
{
    const int key = server::requestKeyboard(KEYBOARD_WAIT_KEY, 0);
    if (key < 0 || isStopKey(key))
        return 0;
    return key >= '2' && key <= '9' ? key - '0' : 1;
}

int openWorkProcedure(const char* osPath, bool subproc)
{
    if (!subproc && !state().levels.empty())
        closeProcedureLevel();
    return pushLevel(osPath, true, false);
}

int skipCommand(const std::string& args, std::string& replacement, bool& newLine, int& errorPos)
{
    ProcedureState& s = state();
    newLine = false;
    errorPos = 0;
    if (s.levels.empty())
        return ERR_RESERVED_WORD;
    int p = skipBlanks(args, 0);
    const int argStart = p;
    while (p < static_cast<int>(args.size()) && args[p] != ' ' && args[p] != ',')
        ++p;
    const std::string argument = args.substr(argStart, p - argStart);
    int after = skipBlanks(args, p);
    if (after < static_cast<int>(args.size())) {
        if (upper(args.substr(after, 3)) == "IF ") {
            // Skips only when the condition holds: the SKIP runs again as
            // the EXECUTE of an IF statement.
            replacement = args.substr(after) + " THEN EXECUTE '*SKIP " + argument + "'";
            newLine = true;
            return 0;
        }
        errorPos = after;
        return ERR_SYNTAX;
    }
    if (argument.empty())
        return 0;
    ProcedureLevel& level = s.levels.back();
    std::string line;
    if (std::isdigit(static_cast<unsigned char>(argument[0]))) {
        for (char c : argument)
            if (!std::isdigit(static_cast<unsigned char>(c))) {
                errorPos = argStart;
                return ERR_SYNTAX;
            }
        const long count = argument.size() > 6 ? 999999 : std::stol(argument);
        for (long i = 0; i < count; ++i) {
            const int r = readSourceLine(level.fd, line);
            if (r == READ_LINE_END)
                break;
            if (r < 0 && r != -ERR_LINE_TOO_LONG)
                return -r;
            ++level.linesRead;
        }
        return 0;
    }
    // A label: the line ":LABEL" (then a blank or the end) is read next.
    const std::string label = upper(argument);
    for (int wraps = 0; wraps < 2;) {
        const off_t here = ::lseek(level.fd, 0, SEEK_CUR);
        const int r = readSourceLine(level.fd, line);
        if (r == READ_LINE_END) {
            if (++wraps < 2) {
                ::lseek(level.fd, 0, SEEK_SET);
                level.linesRead = 0;
            }
            continue;
        }
        if (r < 0 && r != -ERR_LINE_TOO_LONG)
            return -r;
        ++level.linesRead;
        if (r != READ_LINE_TEXT || line[0] != ':')
            continue;
        const std::string u = upper(line);
        if (u.compare(1, label.size(), label) == 0 &&
            (u.size() == label.size() + 1 || static_cast<unsigned char>(u[label.size() + 1]) < '!')) {
            ::lseek(level.fd, here, SEEK_SET);
            --level.linesRead;
            return 0;
        }
    }
    return 0;
}

int procerrCommand(const std::string& args, int& errorPos)
{
    ProcedureState& s = state();
    const int p = skipBlanks(args, 0);
    int end = p;
    while (end < static_cast<int>(args.size()) && args[end] != ' ' && args[end] != ',')
        ++end;
    errorPos = p;
    switch (optionCode(args.substr(p, end - p))) {
    case OPT_STOP:
        s.procerrReturn = false;
        s.procerrRem = false;
        return 0;
    case OPT_RETURN:
        if (t.curpcb) {
            t.curpcb->lastError = 0;
            t.curpcb->errorLine = -1;
            t.curpcb->errorOffset = 0;
        }
        s.procerrReturn = true;
        return 0;
    case OPT_REM:
        s.procerrRem = true;
        return 0;
    default:
        return ERR_MISSING_KEYWORD;
    }
}

void closeProcedureLevel()
{
    ProcedureState& s = state();
    if (s.levels.empty())
        return;
    const int closing = static_cast<int>(s.levels.size());
    closeLevelFile(s.levels.back());
    s.levels.pop_back();
    if (s.starLevel == closing)
        s.starLevel = 0;
    showLevel();
    if (s.levels.empty()) {
        if (runStatus() != RUNSTAT_INVALID)
            showRunStatus(RUNSTAT_INVALID);
    }
}

void closeAllProcedureLevels()
{
    ProcedureState& s = state();
    while (!s.levels.empty())
        closeProcedureLevel();
    s.procerrReturn = false;
    s.procerrRem = false;
}

int procedureLevelCount() { return static_cast<int>(state().levels.size()); }

bool procedureStarLevelOpen() { return state().starLevel != 0; }

int procedureLinesRead()
{
    const ProcedureState& s = state();
    return s.levels.empty() ? 0 : s.levels.back().linesRead;
}

std::vector<ProcedureLevelInfo> procedureLevels()
{
    std::vector<ProcedureLevelInfo> out;
    const ProcedureState& s = state();
    for (auto it = s.levels.rbegin(); it != s.levels.rend(); ++it)
        out.push_back({it->name, it->linesRead});
    return out;
}

bool procedureFeedingLine() { return state().feeding; }

bool procedureEchoOff() { return state().echoOff; }

void queueCommandLine(const std::string& line)
{
    state().queued.push_back(line);
    installProcedureFeed();
}

namespace {

// INPUT and LINPUT of a program that a procedure line started read the
// procedure's next lines instead of the keyboard.
bool procedureInputActive()
{
    const ProcedureState& s = state();
    return s.feeding && !s.levels.empty();
}

int procedureInputByte()
{
    ProcedureState& s = state();
    if (s.levels.empty() || s.levels.back().fd < 0)
        return -1;
    ProcedureLevel& level = s.levels.back();
    unsigned char c = 0;
    ssize_t got;
    do
        got = ::read(level.fd, &c, 1);
    while (got < 0 && errno == EINTR);
    if (got != 1) {
        // A last line without a line feed still counts.
        if (level.inputMidLine)
            ++level.linesRead;
        level.inputMidLine = false;
        return -1;
    }
    // Lines the program reads count in the level like the ones run.
    if (c == '\n')
        ++level.linesRead;
    level.inputMidLine = c != '\n';
    return c;
}

// The procedure file has no more lines for the program: it is done with.
void finishProcedureInput() { closeProcedureLevel(); }

} // namespace

void installProcedureInput()
{
    ProcedureInput input;
    input.active = procedureInputActive;
    input.readByte = procedureInputByte;
    input.finish = finishProcedureInput;
    setProcedureInput(input);
    ProcedureHooks functions;
    functions.level = procedureLevelCount;
    functions.inputFromProcedure = [] { return procedureLevelCount() > 0 && procedureFeedingLine(); };
    setProcedureHooks(functions);
}

void installProcedureFeed()
{
    ProcedureState& s = state();
    if (s.installed)
        return;
    s.installed = true;
    s.next = setConsoleLineReader(feedReader);
}

void resetProcedures()
{
    ProcedureState& s = state();
    for (ProcedureLevel& level : s.levels)
        if (level.fd >= 0)
            ::close(level.fd);
    s.levels.clear();
    s.starLevel = 0;
    s.procerrReturn = s.procerrRem = s.echoOff = s.feeding = false;
    s.queued.clear();
    if (s.installed)
        setConsoleLineReader(s.next);
    s.next = nullptr;
    s.installed = false;
}

bool readProcedureData(std::string& out)
{
    ProcedureState& s = state();
    if (s.levels.empty())
        return false;
    ProcedureLevel& level = s.levels.back();
    std::string line;
    const int r = readSourceLine(level.fd, line);
    if (r == READ_LINE_END || r < 0) {
        closeProcedureLevel();
        return false;
    }
    ++level.linesRead;
    out = r == READ_LINE_EMPTY ? std::string() : line;
    if (atLastLine(level.fd))
        closeProcedureLevel();
    return true;
}

} // namespace zq
