/*
 * Turns the text after DEBUG into one action. debugCommand takes the first word, lookup matches it
 * to a Sub, abbreviations included, and the switch hands what follows to the debugger link, the
 * profiler, stepCommand or internalCommand. The word helpers walk the same text by offset, so a
 * handler can peek at a word or take the remainder as one argument. STEP runs nothing itself: it
 * sets trace state in exec and raises startRun for the caller to act on.
 */
#include "zqs/server/debugcmd.h"

#include "zqs/exec/exec.h"
#include "zqs/exec/profiler.h"
#include "zqs/link/cslink.h"
#include "zqs/link/remote.h"
#include "zqs/link/runstat.h"
#include "zqs/runtime/fatal.h"
#include "zqs/runtime/interp.h"
#include "zqs/server/debuglink.h"
#include "zqs/server/cmdoutput.h"
#include "zqs/server/debugframes.h"
#include "zqs/server/statusout.h"
#include "zqs/shared/actions.h"
#include "zqs/shared/errnums.h"
#include "zqs/shared/remoteargs.h"

#include <array>
#include <cctype>
#include <cstdlib>

namespace zq {
namespace {

// The order must stay that of SUBCOMMANDS, shifted by one because NONE takes 0: lookup casts the
// table index plus one to a Sub.
enum Sub { NONE, CONNECT, CONSOLE, DISCONNECT, INTERNAL, LISTEN, LOG, PROFILE, STEP };
constexpr std::array<const char*, 8> SUBCOMMANDS = {"CONNECT", "CONSOLE", "DISCONNECT", "INTERNAL",
                                                    "LISTEN",  "LOG",     "PROFILE",    "STEP"};
constexpr int TRAFFIC_LOG_LEVEL = 3;

std::string upper(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// The next blank-separated word from pos; pos moves past it.
std::string nextWord(const std::string& text, std::size_t& pos, std::size_t* start = nullptr)
{
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t'))
        ++pos;
    // Set before the word is read, so at the end of the text it is text.size() and an error still
    // has a position to point at.
    if (start)
        *start = pos;
    const std::size_t begin = pos;
    while (pos < text.size() && text[pos] != ' ' && text[pos] != '\t')
        ++pos;
    return text.substr(begin, pos - begin);
}

// Blanks inside the remainder stay, so a file name with a blank in it arrives whole.
std::string rest(const std::string& text, std::size_t pos)
{
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t'))
        ++pos;
    std::size_t end = text.size();
    while (end > pos && (text[end - 1] == ' ' || text[end - 1] == '\t'))
        --end;
    return text.substr(pos, end - pos);
}

// A keyword or its abbreviation; the first in table order wins ("C" is
// CONNECT, "L" LISTEN).
Sub lookup(const std::string& word)
{
    if (word.empty())
        return NONE;
    const std::string w = upper(word);
    // The typed word must be a prefix of the keyword, not the other way round: "CONS" fails on
    // CONNECT and gives index 1, CONSOLE, while "CONNECTX" matches nothing.
    for (std::size_t i = 0; i < SUBCOMMANDS.size(); ++i)
        if (std::string(SUBCOMMANDS[i]).rfind(w, 0) == 0)
            return static_cast<Sub>(i + 1);
    return NONE;
}

bool parsePort(const std::string& text, int& port)
{
    // No port given is not an error: port keeps the default the caller put in it.
    if (text.empty())
        return true;
    char* end = nullptr;
    const long n = std::strtol(text.c_str(), &end, 10);
    // The check of *end refuses trailing characters such as "80x". A number too large for long
    // comes back as LONG_MAX and fails the range test.
    if (*end != '\0' || n <= 0 || n > 65535)
        return false;
    port = static_cast<int>(n);
    return true;
}

// STEP INTO|OVER CLAUSE|LINE, with both words in full and nothing after them. INTO LINE is mode 0,
// so it sets no step flag and rests on TRACE_BREAK_PENDING alone.
int stepCommand(const std::string& text, std::size_t pos, bool& startRun)
{
    const std::string how = upper(nextWord(text, pos));
    const std::string unit = upper(nextWord(text, pos));
    if ((how != "INTO" && how != "OVER") || (unit != "CLAUSE" && unit != "LINE") || !rest(text, pos).empty())
        return ERR_SYNTAX;
    int mode = 0;
    if (how == "INTO")
        mode = unit == "LINE" ? 0 : STEP_CLAUSE;
    else
        mode = unit == "LINE" ? STEP_OVER_LINE : STEP_OVER_CLAUSE;
    // What an earlier STEP left is cleared before the status is looked at, so it cannot carry over
    // when stepping is not armed below.
    exec.stepFlags = 0;
    exec.blockDepth = 0;
    const int status = static_cast<int>(runStatus());
    if (status == RUNSTAT_RUN || status == RUNSTAT_ATTN || status == RUNSTAT_ERROR || status == RUNSTAT_STEP) {
        exec.traceWord |= TRACE_BREAK_PENDING;
        if (status != RUNSTAT_STEP) {
            // The interrupted flow's own status is changed as well as the one shown, so that the
            // two agree on STEP.
            if (t.flow.lastFlowInterrupt)
                t.flow.lastFlowInterrupt->runStatus = RUNSTAT_STEP;
            showRunStatus(RUNSTAT_STEP);
        }
        exec.stepFlags = mode;
    }
    // Set whether or not stepping was armed above; command mode then goes on as for GO.
    startRun = true;
    return 0;
}

// The terminal link's traffic: the totals each way, then every named action
// with both directions added. To the console (paged as STATUS is) or to the
// ">file" target. 0 or the error of the target.
int messageStatistics(const std::string& target)
{
    // A negative fd means the console, which also turns paging on in beginStatusOutput.
    int fd = -1;
    if (!target.empty()) {
        if (target[0] != '>')
            return ERR_SYNTAX;
        int consumed = 0;
        if (int e = openFileRefByName(target.c_str(), consumed, fd); e != 0)
            return e;
        // consumed is the length of the file reference; anything but blanks behind it is an error.
        // The file is open by then, so it has to be closed first.
        if (!rest(target, static_cast<std::size_t>(consumed)).empty()) {
            closeFileRef(fd);
            return ERR_SYNTAX;
        }
    }
    beginStatusOutput(fd, fd < 0);
    const server::RemoteStatistics& s = server::remoteStatistics();
    // A nonzero stop from any write ends the listing early. The output is still closed below, and
    // the command returns 0.
    int stop = writeStatusFormat("server sent calls %6u, bytes %8llu\n", s.sentTotal,
                                 static_cast<unsigned long long>(s.sentBytesTotal));
    if (stop == 0)
        stop = writeStatusFormat("client sent calls %6u, bytes %8llu\n", s.receivedTotal,
                                 static_cast<unsigned long long>(s.receivedBytesTotal));
    for (std::int32_t code = FIRST_ACTION_CODE; stop == 0 && code <= LAST_ACTION_CODE; ++code) {
        const char* name = actionName(code);
        if (name == nullptr)
            continue;
        // The counters are indexed from FIRST_ACTION_CODE, so the first action code uses element
        // 0.
        const std::size_t i = static_cast<std::size_t>(code - FIRST_ACTION_CODE);
        stop = writeStatusFormat("Action [%5i]%30s calls %6u, bytes %8llu\n", static_cast<int>(code), name,
                                 s.sentCount[i] + s.receivedCount[i],
                                 static_cast<unsigned long long>(s.sentBytes[i] + s.receivedBytes[i]));
    }
    endStatusOutput();
    if (fd >= 0)
        closeFileRef(fd);
    return 0;
}

int internalCommand(const std::string& word, const std::string& after)
{
    // These words need their full spelling, though case does not matter; lookup's abbreviations do
    // not apply here.
    const std::string w = upper(word);
    if (w == "MESSAGES") {
        return messageStatistics(after);
    } else if (w == "FORCE_VIOLATION_CLIENT") {
        server::CallFunctionRemote(FORCE_VIOLATION_CLIENT_ASYNC);
    } else if (w == "LOG_MESSAGES") {
        // Both ends get the same level: this side directly, the client through the asynchronous
        // call.
        server::setTrafficLogMode(TRAFFIC_LOG_LEVEL);
        server::CallFunctionRemote(LOG_MESSAGES_ASYNC, {remoteInt(TRAFFIC_LOG_LEVEL)});
    } else if (w == "COREDUMP_SERVER") {
        fatalError("DEBUG - Force a coredump on the server", 0, false);
    } else if (w == "RECONNECT") {
        // Only a client/server link can be dropped and mended; otherwise it is ignored too.
        server::reconnectTerminalNow();
    }
    // Other maintenance words are ignored.
    return 0;
}

} // namespace

int debugCommand(const std::string& text, bool& startRun, int& errorPos)
{
    startRun = false;
    std::size_t pos = 0, start = 0;
    const Sub sub = lookup(nextWord(text, pos, &start));
    // Errors point at the subcommand word unless a case moves the position, as CONSOLE does to its
    // argument.
    errorPos = static_cast<int>(start);
    switch (sub) {
    case NONE: return ERR_SYNTAX;
    case CONNECT: return connectDebugger(rest(text, pos));
    case LISTEN: {
        int port = DEBUG_PORT_DEFAULT;
        if (!parsePort(rest(text, pos), port))
            return ERR_BAD_PORT;
        return listenForDebugger(port);
    }
    case DISCONNECT:
        closeDebugConnection(true);
        return 0;
    case CONSOLE: {
        const std::string w = upper(nextWord(text, pos, &start));
        errorPos = static_cast<int>(start);
        // Without a debugger even a correct ON or OFF is a syntax error.
        if (!debuggerLinkUp() || (w != "ON" && w != "OFF"))
            return ERR_SYNTAX;
        setDebugConsoleOff(w == "OFF");
        return 0;
    }
    case LOG: {
        // The word is read through a copy of pos, because it may be the start of the file name.
        // "LOG COMMANDS x.log" moves pos on and gives mode 2 with "x.log"; "LOG my file" leaves
        // pos alone and gives mode 1 with "my file".
        std::size_t after = pos;
        std::string w = upper(nextWord(text, after, &start));
        // The current log is closed before the arguments are judged, so a LOG without a name also
        // ends it.
        closeDebuggerLog();
        if (w == "OFF")
            return 0;
        int mode = 1;
        if (w == "COMMANDS") {
            mode = 2;
            pos = after;
        }
        const std::string name = rest(text, pos);
        if (name.empty())
            return ERR_SYNTAX;
        return openDebuggerLog(name, mode);
    }
    case PROFILE: return profileCommand(rest(text, pos).c_str());
    case STEP: return stepCommand(text, pos, startRun);
    case INTERNAL: {
        const std::string word = nextWord(text, pos);
        return internalCommand(word, rest(text, pos));
    }
    }
    return ERR_SYNTAX;
}

} // namespace zq
