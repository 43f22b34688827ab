/*
 * Turns the item list of a STATUS command into a set of flags, then writes a header and the chosen
 * reports, and answers ENV$ queries from the same reports. The command path runs from
 * statusCommand through parseItems to either fileNameForm or runReports, between beginStatusOutput
 * and endStatusOutput. The query path hands walkStatusTree to queryStatusTree as a callback, and
 * the reports then run below named keyword levels. A report that returns non-zero means that
 * output has stopped, so the callers leave early and the command still ends with 0. What is shown
 * is read from the interpreter state t, the running program's PCB and the session.
 */
#include "zqs/server/statuscmd.h"

#include "zqs/compiler/clause.h"
#include "zqs/compiler/keywords.h"
#include "zqs/exec/envfuncs.h"
#include "zqs/exec/exec.h"
#include "zqs/files/channels.h"
#include "zqs/files/share.h"
#include "zqs/link/remote.h"
#include "zqs/runtime/common.h"
#include "zqs/runtime/drives.h"
#include "zqs/runtime/flowstack.h"
#include "zqs/runtime/interp.h"
#include "zqs/runtime/pcb.h"
#include "zqs/runtime/session.h"
#include "zqs/runtime/utils.h"
#include "zqs/server/cmdoutput.h"
#include "zqs/server/proccmds.h"
#include "zqs/server/statusout.h"
#include "zqs/server/statusreports.h"
#include "zqs/shared/errnums.h"
#include "zqs/shared/log.h"
#include "zqs/shared/version.h"
#include "zqs/platform/lasterror.h"

#include <sys/utsname.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string_view>
#include <unistd.h>

namespace zq {

using server::ClientPlatform;
using server::clientPlatform;
using server::formatFontFlags;
namespace {

// Values index Selection::on and must agree with the numbers in statusKeywordTable. They start at
// 1 because parseItems takes a lookup result of 0 or less as no keyword; KW_COUNT is the array
// size.
enum Keyword {
    KW_ALL = 1, KW_ATTRIBUTES, KW_BREAKPOINTS, KW_BTREE_VERIFY, KW_COLORS, KW_CONFIG, KW_DATABASE, KW_DIMS,
    KW_ENCRYPTION, KW_ENV, KW_FILES, KW_FONTS, KW_KEYBOARD, KW_LIBRARY, KW_LOCKS, KW_MEMORY, KW_PRINTER, KW_STACKS,
    KW_SUBSTITUTE, KW_USERS, KW_COUNT
};

// Filled by parseItems and read-only afterwards. The name has a meaning when nameGiven is set.
struct Selection {
    bool on[KW_COUNT] = {};
    bool stacksReset = false;
    bool paging = false;
    bool nameGiven = false;
    std::string name;
    // Tests the single flag k. KW_ALL needs no test here, because parseItems has already turned it
    // into the separate flags.
    bool any(Keyword k) const { return on[k]; }
};

constexpr const char* SERVER_PLATFORM_TEXT = "Linux";
constexpr const char* BUILD_DATE = "2017-04-19";

std::string upper(std::string_view s)
{
    std::string out(s);
    // The cast to unsigned char is needed: toupper is undefined for the negative values a plain
    // char can hold.
    for (char& c : out)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// A program never loaded or saved carries the version text as its name
// inside; a report shows it without one.
std::string programName(const PCB& pc)
{
    // The length is bounded by the array, so a name that fills progname without a closing zero is
    // read correctly.
    std::string name(pc.progname, strnlen(pc.progname, sizeof pc.progname));
    return name == versionText() ? std::string() : name;
}

// The version record's six texts of this server.
const std::string* serverVersionRecord()
{
    // Filled on the first call and kept, so the returned pointer stays valid. The order of the six
    // texts must match NAMES in versionLeaves.
    static std::string record[6];
    static bool built = false;
    if (!built) {
        utsname u{};
        uname(&u);
        record[0] = "Release";
        record[1] = BUILD_DATE;
        record[2] = "32";
        // Taken from the pointer size of this build: 8 bytes give "64", otherwise "32".
        record[3] = sizeof(void*) == 8 ? "64" : "32";
        record[4] = u.sysname;
        record[5] = u.release;
        built = true;
    }
    return record;
}

// Expects six texts in the order of NAMES. The client's info and serverVersionRecord both go
// through here, so the two platforms get the same leaves.
void versionLeaves(const std::string* record)
{
    static const char* const NAMES[6] = {"ZQ_BUILD_TYPE", "ZQ_BUILD_DATE", "ZQ_BITS",
                                         "OS_BITS",       "OS_VERSION_NAME", "OS_VERSION_NUMBER"};
    for (int i = 0; i < 6; ++i)
        statusKeywordLeaf(NAMES[i], record[i]);
}

// The line number of a position and its clause number (0 for none).
int positionOf(const PCB* pc, int lineIndex, int clauseOffset, int& lineNumber)
{
    // Set before the checks, so a position outside the line table prints as 00000:00 in place of
    // an old number.
    lineNumber = 0;
    if (!pc || !pc->lineptr || lineIndex < 0 || lineIndex >= pc->lineLimit)
        return 0;
    const LineEntry& line = pc->lineptr[lineIndex];
    lineNumber = line.lineNumber();
    // A line without code still yields its line number, with clause 0.
    return line.codePointer ? clauseNumberAt(line, clauseOffset) : 0;
}

// ---- the header ----

int writeHeader(const Selection& sel)
{
    if (writeStatusText("\n"))
        return 1;
    char date[32];
    char clock[16];
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::strftime(date, sizeof date, "%m/%d/%Y", &local);
    std::strftime(clock, sizeof clock, "%H:%M:%S", &local);
    char line[200];
    std::snprintf(line, sizeof line, "\nWSID=%3d    Date=%s   Time=%s\n", sessionWsid(), date, clock);
    if (writeStatusText(line))
        return 1;
    // With no current program the head of the list stands in. The list can be empty too, so the
    // uses below test for null.
    PCB* current = t.curpcb ? t.curpcb : t.pcbList;
    if (writeStatusText("\nProgram ID " + (current ? programName(*current) : std::string()) + "\n"))
        return 1;
    const std::vector<ProcedureLevelInfo> levels = procedureLevels();
    // Counts down while the list is walked: with three levels the first line says Procedure 3 and
    // the last Procedure 1.
    int number = static_cast<int>(levels.size());
    for (const ProcedureLevelInfo& level : levels) {
        std::snprintf(line, sizeof line, "Procedure %d  Line %3d  ", number--, level.linesRead);
        // The name is appended outside the buffer, so its length is not limited by line.
        if (writeStatusText(line + level.name + "\n"))
            return 1;
    }
    const FlowStackEntry* stop = t.flow.lastFlowInterrupt;
    if (stop && current) {
        int stopLine = 0;
        int stopClause = 0;
        flowEntryPosition(*stop, stopLine, stopClause);
        std::snprintf(line, sizeof line, "\nCurrent Line=%05i:%02i", stopLine, stopClause);
        std::string text = line;
        if (current->lastError != 0) {
            int errorLine = 0;
            const int errorClause = positionOf(current, current->errorLine, current->errorOffset, errorLine);
            std::snprintf(line, sizeof line, "     Last Error=%04d     Error Line=%05i:%02i", current->lastError,
                          errorLine, errorClause);
            text += line;
        }
        if (writeStatusText(text + "\n"))
            return 1;
    }
    if (current && current->lastError != 0) {
        std::snprintf(line, sizeof line, "Last OS Error %d\n", platform::lastErrnoValue());
        if (writeStatusText(line))
            return 1;
    }
    for (PCB* pc = t.pcbList; pc; pc = pc->next) {
        const bool first = pc == t.pcbList;
        const char* kind = first ? "MAIN" : (pc->flags[2] & 0x80) ? "RESIDENT" : "LIBRARY";
        // The order of the tests decides. A main program with an interrupt entry, or one with
        // active calls, is ACTIVE before its load state is looked at; after that bit 0x40 tells
        // RELEASED from NOT LOADED for a program that is not started.
        const char* state = ((first && stop) || pc->activeCalls != 0) ? "ACTIVE"
                            : !pc->started() ? ((pc->flags[2] & 0x40) ? "RELEASED" : "NOT LOADED")
                                             : "LOADED";
        // Bit 0x80 gives RETAIN only together with reserved. Without it the choice goes on to bit
        // 0x40, so a RESIDENT program can also show EXIT or END.
        const char* ending = first ? "RUN"
                             : ((pc->flags[2] & 0x80) && pc->reserved) ? "RETAIN"
                             : (pc->flags[2] & 0x40)                   ? "EXIT"
                                                                       : "END";
        const int links = pc->linkReferences;
        // The widths are minimums: a name longer than 40 characters pushes the later columns to
        // the right.
        std::snprintf(line, sizeof line, "\n%-40s %-10s%-11s%-6s% 4d %s", programName(*pc).c_str(), kind, state,
                      ending, links, links == 1 ? "LINK" : "LINKS");
        if (writeStatusText(line))
            return 1;
    }
    if (sel.any(KW_LIBRARY)) {
        for (PCB* pc = t.pcbList; pc; pc = pc->next) {
            for (const LibraryLink& link : pc->links) {
                if (!link.target)
                    continue;
                char function[300] = {};
                copyDictName(*pc, link.functionDict, function);
                std::snprintf(line, sizeof line, "\n     %-30s  %s", function, programName(*link.target).c_str());
                if (writeStatusText(line))
                    return 1;
            }
        }
        if (writeStatusText("\n"))
            return 1;
    }
    return writeStatusText("\n");
}

// The values kept in heap blocks (arrays, strings of their own length):
// each block's elements and its 4-byte length.
long long heapValueBytes(const PCB& pc)
{
    long long bytes = 0;
    if (!pc.dictEntryPointer.allocated())
        return 0;
    // Stops at the first index the dictionary does not contain, even if dictcnt promises more
    // entries.
    for (int n = DICTIONARY_OFFSET; n < DICTIONARY_OFFSET + pc.dictcnt && pc.dictEntryPointer.contains(n); ++n) {
        const DictEntry* e = pc.dictEntryPointer[n];
        if (!e || !e->onHeap() || !e->data || e->m_stackDict || e->isFunction())
            continue;
        // Ten elements of 8 bytes add 10 * 8 + 4 = 84. An entry with no elements adds nothing, not
        // even the 4 bytes.
        const std::int64_t count = e->elementCount();
        if (count > 0)
            bytes += count * e->elementSize() + 4;
    }
    return bytes;
}

// Available memory is the system's free physical pages times the page size. Code and data are
// worked out for one program, the current one or else the head of the list, and stay 0 when there
// is none.
int writeMemory()
{
    const long pages = sysconf(_SC_AVPHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    const PCB* pc = t.curpcb ? t.curpcb : t.pcbList;
    long long code = 0;
    long long data = 0;
    if (pc) {
        // The line table counts 16 bytes a line, so 100 lines give 1600 before their code is
        // added.
        code = static_cast<long long>(pc->lineLimit) * 16;
        for (int i = 0; i < pc->lineLimit && pc->lineptr; ++i) {
            const LineEntry& line = pc->lineptr[i];
            // The element just before codePointer is added as the size of that line's code. Lines
            // without code have no such element and are skipped.
            if (line.codePointer)
                code += line.codePointer[-1];
        }
        data = pc->entryBytes + pc->nameBytes + static_cast<long long>(pc->dictLimit) * 4;
        data += heapValueBytes(*pc);
    }
    char text[200];
    std::snprintf(text, sizeof text, "\nAvailable Memory %8lld\n   Used For Code %8lld\n   Used For Data %8lld\n",
                  static_cast<long long>(pages) * pageSize, code, data);
    return writeStatusText(text);
}

// ---- stacks ----

template <class T>
const char* highWater(const T* base, const T* end)
{
    // Finds the peak use of a stack by walking down from its end over elements made up wholly of
    // 0xCC, the pattern that refill writes. With 100 elements of which 40 to 99 are untouched, the
    // mark stops at element 40, so the peak is 40. An element with a single different byte counts
    // as used.
    const auto* b = reinterpret_cast<const unsigned char*>(base);
    const auto* mark = reinterpret_cast<const unsigned char*>(end);
    while (mark - sizeof(T) >= b) {
        const unsigned char* element = mark - sizeof(T);
        bool pattern = true;
        for (std::size_t i = 0; i < sizeof(T) && pattern; ++i)
            pattern = element[i] == 0xCC;
        if (!pattern)
            break;
        mark = element;
    }
    return reinterpret_cast<const char*>(mark);
}

// Writes the same four numbers twice: as leaves of the level the caller has open, which an ENV$
// query can pick out, and as one row of the printed table. The name is cut to 11 characters so the
// columns line up.
int stackRow(const char* name, long long maximum, long long used, long long available, long long maxUsed)
{
    statusKeywordLeaf("MAX", std::to_string(maximum));
    statusKeywordLeaf("USED", std::to_string(used));
    statusKeywordLeaf("AVAILABLE", std::to_string(available));
    statusKeywordLeaf("MAX_USAGE", std::to_string(maxUsed));
    char line[200];
    std::snprintf(line, sizeof line, "%-11.11s %13lld %13lld %13lld %13lld\n", name, maximum, used, available,
                  maxUsed);
    return writeStatusText(line);
}

// Counts elements, not bytes, through pointer subtraction, with end one past the last element. For
// 500 elements with 20 in use the row shows 500, 20 and 480. A stack that is not allocated gets a
// row of zeros.
template <class T>
int typedRow(const char* level, const char* name, const T* base, const T* top, const T* end)
{
    StatusLevel l(level);
    if (!base)
        return stackRow(name, 0, 0, 0, 0);
    // The cast back to T is sound because highWater moves down from end in whole elements.
    const auto* mark = reinterpret_cast<const T*>(highWater(base, end));
    return stackRow(name, end - base, top - base, end - top, mark - base);
}

// Writes keyword leaves only; reportBacktrace writes the text line itself and must have the
// numbered level open.
void backtraceEntry(int line, int clause, const std::string& program, const std::string& function, bool gosub)
{
    statusKeywordLeaf("LINE", std::to_string(line));
    statusKeywordLeaf("CLAUSE", std::to_string(clause));
    statusKeywordLeaf("PROGRAM", program);
    statusKeywordLeaf("GOSUB", gosub ? "T" : "F");
    statusKeywordLeaf("FUNCTION", function);
}

int reportBacktrace()
{
    // Walks the flow stack from its top entry down to the base. How a position was reached is
    // known only from the entry below it, so the line's text waits in pending until that entry has
    // been read.
    FlowStackEntry* start = t.flow.flowStackNext;
    int line = exec.lineNumber;
    int clause = exec.clauseNumber;
    const PCB* program = t.curpcb;
    // An interrupt entry on top holds the place where the program stopped. Its position replaces
    // the one in exec, and the walk starts below it, so that it does not show as a call.
    if (start && start > t.flow.flowStackBase && start[-1].kind == FLOW_INTERRUPT) {
        --start;
        clause = positionOf(start->flow_pcb, start->lineIndex, start->clauseOffset, line);
        program = start->flow_pcb;
    }
    char text[400];
    std::snprintf(text, sizeof text, " current  line %05i:%02i, program %s", line, clause,
                  program ? programName(*program).c_str() : "");
    std::string pending = text;
    int n = 1;
    for (FlowStackEntry* e = start; e && e > t.flow.flowStackBase;) {
        --e;
        StatusLevel level("[" + std::to_string(n) + "]");
        std::string function;
        if (e->kind == FLOW_RETURN) {
            pending += " in a GOSUB routine\n";
        } else if (e->kind == FLOW_CALL) {
            char name[300] = {};
            if (e->callee)
                copyDictName(*e->callee, e->function, name);
            function = name;
            pending += " in function " + function + " \n";
        } else {
            pending += " in an EXECUTE statement\n";
        }
        if (writeStatusText(pending))
            return 1;
        // Must come before the next two statements, which overwrite program, line and clause with
        // the caller's position.
        backtraceEntry(line, clause, program ? programName(*program) : "", function, e->kind == FLOW_RETURN);
        // A function call can cross programs, so its entry names the caller's program. The other
        // kinds stay in the same one. This has to be settled before positionOf, because lineIndex
        // refers to that program's line table.
        program = e->kind == FLOW_CALL ? e->flow_pcb : program;
        clause = positionOf(program, e->lineIndex, e->clauseOffset, line);
        std::snprintf(text, sizeof text, "called by line %05i:%02i, program %s", line, clause,
                      program ? programName(*program).c_str() : "");
        pending = text;
        ++n;
    }
    // The outermost position has no entry below it, so its line ends without a reason. Two entries
    // on the stack thus give the levels [1], [2] and [3].
    pending += "\n";
    StatusLevel last("[" + std::to_string(n) + "]");
    backtraceEntry(line, clause, program ? programName(*program) : "", "", false);
    return writeStatusText(pending);
}

// Puts the 0xCC pattern back above the part in use, which is left alone. The next highWater then
// finds the peak reached since this moment.
template <class T>
void refill(T* top, T* end)
{
    if (top && end && top < end)
        std::memset(static_cast<void*>(top), 0xCC, static_cast<std::size_t>(end - top) * sizeof(T));
}

} // namespace

// Prints the table, then the backtrace, and resets last, so that a STATUS STACKS RESET still shows
// the old peak before it is cleared.
int reportStacks(bool reset)
{
    char line[200];
    std::snprintf(line, sizeof line, "\n%-11.11s %13.13s %13.13s %13.13s %13.13s\n", "Resource", "Max", "In Use",
                  "Available", "Max Used");
    if (writeStatusText(line))
        return 1;
    {
        StatusLevel level("WORKSTACK");
        const char* base = t.work.area;
        const char* top = t.work.next;
        const char* end = t.work.end;
        // The work stack's end is its last byte, not one past it, hence the + 1 here and in the
        // row below. A base of 1000 and an end of 1999 make 1000 bytes. For that reason it does
        // not go through typedRow.
        const long long maxUsed = base ? highWater(base, end + 1) - base : 0;
        if (stackRow("Work Stack", base ? end - base + 1 : 0, base ? top - base : 0, base ? end - top + 1 : 0,
                     maxUsed))
            return 1;
    }
    if (typedRow("FLOWSTACK", "Flow Stack", t.flow.flowStackBase, t.flow.flowStackNext, t.flow.end) ||
        typedRow("RPNSTACK", "RPN Stack", t.rpn.area, t.rpn.rpnNext, t.rpn.end) ||
        typedRow("FORSTACK", "FOR Stack", t.forStack.area, t.forStack.top, t.forStack.end))
        return 1;
    {
        StatusLevel level("BACKTRACE");
        if (reportBacktrace())
            return 1;
    }
    if (reset) {
        refill(t.work.next, t.work.end + 1);
        refill(t.flow.flowStackNext, t.flow.end);
        refill(t.rpn.rpnNext, t.rpn.end);
        refill(t.forStack.top, t.forStack.end);
    }
    return 0;
}

// Passed to queryStatusTree as the callback that produces the tree. A level that tests false has
// its contents skipped.
void walkStatusTree()
{
    const ClientPlatform& client = clientPlatform();
    if (StatusLevel level("CLIENT_PLATFORM", client.platform); level) {
        versionLeaves(client.info);
        statusKeywordLeaf("LOADER_VERSION", client.hasExtra ? client.extra : std::string());
    }
    if (StatusLevel level("SERVER_PLATFORM", SERVER_PLATFORM_TEXT); level)
        versionLeaves(serverVersionRecord());
    StatusLevel root("STATUS");
    if (!root)
        return;
    // The names are the keywords below STATUS. ENV, LIBRARY, LOCKS, MEMORY and SUBSTITUTE have no
    // level here. STACKS passes false, so a query does not clear the peak marks.
    const struct {
        const char* name;
        int (*report)();
    } reports[] = {{"ATTRIBUTES", reportAttributes},   {"BREAKPOINTS", reportBreakpoints},
                   {"BTREE_VERIFY", reportBtreeVerify}, {"COLORS", reportColors},
                   {"CONFIG", reportConfig},           {"DATABASE", reportDatabase},
                   {"DIMS", reportDims},               {"ENCRYPTION", reportEncryption},
                   {"FILES", reportFiles},
                   {"FONTS", reportFonts},             {"KEYBOARD", reportKeyboard},
                   {"PRINTER", reportPrinter},         {"STACKS", [] { return reportStacks(false); }},
                   {"USERS", reportUsers}};
    // The reports' results are not used; an output error is noticed at the top of the next round
    // and ends the walk.
    for (const auto& r : reports) {
        if (statusOutError())
            return;
        StatusLevel level(r.name);
        if (level)
            r.report();
    }
}

namespace {

// Skips blanks and tabs, then one ",".
void skipSeparators(const std::string& text, std::size_t& pos)
{
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t'))
        ++pos;
    // Blanks after the comma are left in place; parseItems then gets an empty item and steps over
    // them one by one.
    if (pos < text.size() && text[pos] == ',')
        ++pos;
}

// The item at pos: up to a blank, tab or comma outside quotes.
std::string takeItem(const std::string& text, std::size_t& pos)
{
    // The quotes stay in the returned item, and a quote that is not closed takes in the rest of
    // the text.
    const std::size_t start = pos;
    char quote = 0;
    while (pos < text.size()) {
        const char c = text[pos];
        if (quote) {
            if (c == quote)
                quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == ' ' || c == '\t' || c == ',') {
            break;
        }
        ++pos;
    }
    return text.substr(start, pos - start);
}

// Reads the items from left to right into sel. On an error errorPos is left at the start of the
// item that failed, and fd may already hold an open file, which the caller has to close.
int parseItems(const std::string& text, Selection& sel, int& fd, int& errorPos)
{
    std::size_t pos = 0;
    skipSeparators(text, pos);
    while (pos < text.size()) {
        errorPos = static_cast<int>(pos);
        const std::size_t start = pos;
        const std::string item = takeItem(text, pos);
        if (item.empty()) {
            ++pos;
            continue;
        }
        if (item[0] == '>') {
            if (fd >= 0)
                return ERR_SYNTAX;
            int consumed = 0;
            int handle = -1;
            if (int e = openFileRefByName(text.c_str() + start, consumed, handle); e != 0)
                return e;
            fd = handle;
            // The file reference decides for itself where it ends, so its count replaces the end
            // that takeItem found. The same holds for the name further down.
            pos = start + static_cast<std::size_t>(consumed);
        } else if (item.size() >= 2 && item[0] == '-' && (item[1] == 'P' || item[1] == 'p')) {
            // Only the first two characters are compared, so -p and -PAGE both turn paging on.
            sel.paging = true;
        } else if (const int k = lookupKeyword(upper(item), statusKeywordTable); k > 0 && k < KW_COUNT) {
            sel.on[k] = true;
            // RESET counts only when it is all that follows STACKS apart from blanks. In "STACKS
            // RESET, FILES" the rest is not equal to RESET, and the word is read as an item of its
            // own in the next round.
            if (k == KW_STACKS) {
                std::size_t p = pos;
                while (p < text.size() && (text[p] == ' ' || text[p] == '\t'))
                    ++p;
                std::string rest = upper(text.substr(p));
                while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\t'))
                    rest.pop_back();
                if (rest == "RESET") {
                    sel.stacksReset = true;
                    pos = text.size();
                }
            }
        } else {
            // One name is allowed, and only after FILES, LOCKS, ENV or ALL has been read, so the
            // order of the items matters.
            if (sel.nameGiven || !(sel.on[KW_FILES] || sel.on[KW_LOCKS] || sel.on[KW_ENV] || sel.on[KW_ALL]))
                return ERR_UNIDENTIFIED;
            char word[PATH_BUFFER];
            int used = 0;
            if (parseFileNameWord(text.c_str() + start, &used, word) != 0 || used <= 0)
                return ERR_UNIDENTIFIED;
            sel.name = word;
            sel.nameGiven = true;
            pos = start + static_cast<std::size_t>(used);
        }
        skipSeparators(text, pos);
    }
    // Expanded after the loop, so it does not matter where ALL stood. BREAKPOINTS, COLORS,
    // DATABASE, DIMS, ENCRYPTION, FONTS and MEMORY are not part of it and must be asked for by
    // name.
    if (sel.on[KW_ALL])
        for (Keyword k : {KW_ATTRIBUTES, KW_BTREE_VERIFY, KW_CONFIG, KW_ENV, KW_FILES, KW_KEYBOARD, KW_LIBRARY,
                          KW_LOCKS, KW_PRINTER, KW_STACKS, KW_SUBSTITUTE, KW_USERS})
            sel.on[k] = true;
    return 0;
}

// FILES or LOCKS with a name: only the matching open files.
int fileNameForm(const Selection& sel)
{
    // Holds the full names already reported, so a file that appears several times in the chain is
    // shown once.
    std::vector<std::string> listed;
    const ufcb* console = currentFileChain().head;
    for (const ufcb* u = console; u; u = u->ufnext) {
        if (!u->uffcb || findNoCase(u->uffcb->fullName, sel.name) < 0)
            continue;
        const std::string name = u->uffcb->fullName;
        if (std::find(listed.begin(), listed.end(), name) != listed.end())
            continue;
        listed.push_back(name);
        // LOCKS wins when FILES is given as well. A non-zero result means output stopped, which is
        // not an error of the command.
        if ((sel.on[KW_LOCKS] ? reportFileUsers(name.c_str()) : reportOpenFiles(name.c_str())) != 0)
            return 0;
    }
    // With no open file that matches, the name is qualified and asked about directly. FILES
    // without a match writes nothing.
    if (listed.empty() && sel.on[KW_LOCKS]) {
        char qualified[PATH_BUFFER];
        if (qualifyFileName(sel.name.c_str(), qualified, PATH_BUFFER) != 0)
            return ERR_UNIDENTIFIED;
        reportFileUsers(qualified);
    }
    return 0;
}

// Writes the reports in a fixed order, whatever order the items were typed in. The DIMS check is
// the one source of an error here; its result 1 ends the command quietly with 0.
int runReports(const Selection& sel)
{
    // A refused DIMS (a program suspended) or a program that fails its
    // check is the command's error, before anything is written.
    if (sel.on[KW_DIMS])
        if (const int e = checkDims(); e != 0)
            return e == 1 ? 0 : e;
    if (writeHeader(sel))
        return 0;
    if (sel.on[KW_STACKS] && reportStacks(sel.stacksReset))
        return 0;
    if (sel.on[KW_MEMORY] && writeMemory())
        return 0;
    // Without a name, LOCKS reports on the file of the last share conflict, if there was one.
    if (sel.on[KW_LOCKS] && !sel.nameGiven && !lastShareConflictName().empty()) {
        std::string name = lastShareConflictName();
        if (name[0] == '/')
            name = ":" + name; // an OS path
        char qualified[PATH_BUFFER];
        if (qualifyFileName(name.c_str(), qualified, PATH_BUFFER) != 0)
            return 0;
        if (reportFileUsers(qualified))
            return 0;
    }
    if (sel.on[KW_FONTS] && (reportFonts() || statusOutError()))
        return 0;
    // A name gets this far only when ENV is on, so it is the word for reportEnv; null stands for
    // no word.
    const std::string* envWord = sel.nameGiven ? &sel.name : nullptr;
    // ENV has no function here because reportEnv takes an argument; the loop calls it for the null
    // entry. LIBRARY is missing because writeHeader has already written it.
    const struct {
        Keyword keyword;
        int (*report)();
    } order[] = {{KW_CONFIG, reportConfig},   {KW_DATABASE, reportDatabase},
                 {KW_ENV, nullptr},           {KW_ENCRYPTION, reportEncryption},
                 {KW_BREAKPOINTS, reportBreakpoints}, {KW_ATTRIBUTES, reportAttributes},
                 {KW_PRINTER, reportPrinter}, {KW_BTREE_VERIFY, reportBtreeVerify},
                 {KW_KEYBOARD, reportKeyboard}, {KW_DIMS, writeDimsLists},
                 {KW_COLORS, reportColors},
                 {KW_FILES, reportFiles},     {KW_USERS, reportUsers}};
    for (const auto& r : order) {
        if (!sel.on[r.keyword])
            continue;
        const int result = r.report ? r.report() : reportEnv(envWord);
        if (result != 0)
            return 0;
    }
    if (sel.on[KW_SUBSTITUTE])
        reportSubstitutions();
    return 0;
}

// Answers ENV$ for a STATUS path. The result goes to output, and when an array is given also to
// its elements, one line in each. The option, a string or a string array, supplies the filter.
int envStatusQuery(std::string_view name, char* output, std::int32_t capacity, std::int32_t& length,
                   DictEntry* array, const DictEntry* option)
{
    if (array && (!array->isString() || array->dimensions() < 1))
        return ERR_ENV_ARGUMENTS;
    StatusQueryFilter filter;
    if (option) {
        if (!option->isString())
            return ERR_ENV_ARGUMENTS;
        DictEntry* entry = const_cast<DictEntry*>(option);
        if (entry->dimensions() == 0) {
            if (const CountedString* s = entry->stringValue())
                if (int e = parseStatusFilter(s->view(), filter); e != 0)
                    return e;
        } else {
            // The elements all add to the same filter, and the first one that cannot be parsed
            // ends the query.
            Storage st = entry->getStorage();
            for (std::int64_t i = 0; st.data && i < st.elementCount; ++i)
                if (int e = parseStatusFilter(
                        reinterpret_cast<const CountedString*>(st.data + i * st.elementSize)->view(), filter);
                    e != 0)
                    return e;
        }
    }
    std::vector<std::string> lines;
    // Goes into the query as the room available in output.
    length = capacity;
    const int code = queryStatusTree(name, output, length, array || option ? &lines : nullptr,
                                     option ? &filter : nullptr, walkStatusTree);
    if (code != 0 || !array)
        return code;
    const std::int32_t maxLength = array->curMaxLen;
    // Checked before the array is resized, so an overflow error leaves it as it was. When overflow
    // is ignored, the copy below cuts the lines instead.
    if (!isSoflowIgnored())
        for (const std::string& line : lines)
            if (line.size() > static_cast<std::size_t>(maxLength))
                return ERR_STRING_OVERFLOW_58;
    if (array->dimensions() != 1)
        return ERR_SINGLE_DIMENSION;
    if (lines.size() >= 100000000)
        return ERR_INVALID_SUBSCRIPT;
    if (int e = redimVector(*array, static_cast<std::int64_t>(lines.size())); e != 0)
        return e;
    // Fetched after redimVector, since resizing can change where the elements are and how many
    // there are.
    Storage st = array->getStorage();
    for (std::size_t i = 0; st.data && i < lines.size() && static_cast<std::int64_t>(i) < st.elementCount; ++i) {
        auto* slot = st.data + static_cast<std::int64_t>(i) * st.elementSize;
        const std::int32_t n = static_cast<std::int32_t>(std::min<std::size_t>(lines[i].size(), std::size_t(maxLength)));
        // An element is a 4-byte length followed by the text, with no closing zero. "ABC" in an
        // array of maximum length 2 is stored as the length 2 and "AB".
        std::memcpy(slot, &n, 4);
        std::memcpy(slot + 4, lines[i].data(), static_cast<std::size_t>(n));
    }
    return 0;
}

} // namespace

int statusCommand(const std::string& arguments, int& errorPos)
{
    errorPos = 0;
    Selection sel;
    int fd = -1;
    const int e = parseItems(arguments, sel, fd, errorPos);
    // Holds fd by reference, so a file opened by a > item is closed on each way out, also when a
    // later item was refused.
    struct Closer {
        int& fd;
        ~Closer()
        {
            if (fd >= 0)
                closeFileRef(fd);
        }
    } closer{fd};
    if (e != 0)
        return e;
    beginStatusOutput(fd, sel.paging);
    int result = 0;
    // ALL turns ENV on too, so a name given with ALL goes to runReports as the ENV word and does
    // not select files.
    if (sel.nameGiven && !sel.on[KW_ENV])
        result = fileNameForm(sel);
    else
        result = runReports(sel);
    endStatusOutput();
    return result;
}

// ENV$ reaches envStatusQuery through this hook alone, so it has to be installed before such a
// query can be answered.
void installStatusHooks() { setEnvStatusQuery(envStatusQuery); }

} // namespace zq
