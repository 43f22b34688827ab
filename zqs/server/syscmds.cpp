/*
 * Carries out two commands: one that runs an operating system command or ends the session, and
 * CLEAR, which drops programs, libraries, procedures and channels. Both parse their own argument
 * text and report a failure as an error number plus a position in that text. CLEAR works in two
 * steps when a program is suspended: clearCommand then only hands back a letter, and continueClear
 * does the remaining work once the run has ended. The clearing helpers rely on the program list in
 * t.pcbList, whose head is the main program and whose later entries are libraries.
 */
#include "zqs/server/syscmds.h"

#include "zqs/compiler/keywords.h"
#include "zqs/link/runstat.h"
#include "zqs/runtime/interp.h"
#include "zqs/runtime/pcb.h"
#include "zqs/runtime/procstate.h"
#include "zqs/exec/filechains.h"
#include "zqs/exec/exec.h"
#include "zqs/link/statusline.h"
#include "zqs/files/closech.h"
#include "zqs/runtime/drives.h"
#include "zqs/files/oscmd.h"
#include "zqs/server/endrun.h"
#include "zqs/server/mainloop.h"
#include "zqs/server/proccmds.h"
#include "zqs/link/remote.h"
#include "zqs/server/startup.h"
#include "zqs/shared/actions.h"
#include "zqs/shared/errnums.h"
#include "zqs/shared/file_os.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace zq {

namespace {

constexpr int MAIN_LINES = 1500;
constexpr int MAIN_DICTIONARY = 200;
// Nine digits keep the value within a 32-bit int (at most 999999999), so neither the -t
// accumulation nor atoi on an exit code can overflow.
constexpr int MAX_EXIT_DIGITS = 9;

bool suspended() { return currentRunMode() == 2; }

void field(int n, const char* text) { updateStatusLineField(n, t.defaultAttributes, text); }

std::string upperWord(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Gives the index of the first character at or after p that is no blank or tab, or the text's
// length when there is none, so callers must still test for the end.
int skipBlanks(const std::string& s, int p)
{
    while (p < static_cast<int>(s.size()) && (s[p] == ' ' || s[p] == '\t'))
        ++p;
    return p;
}

// Only records the exit code and the new main state, then returns; the caller carries on and
// reports its own result.
void endSession(int code)
{
    field(SL_MESSAGE, "");
    setSessionExitCode(code);
    mainState = MAIN_STATE_END;
}

// The "+n", "*" and "-x" prefix of an OS command; p is left on the command.
int parseShellFlags(const std::string& s, int& p, int& flags, int& limit)
{
    const int n = static_cast<int>(s.size());
    // The digits after "+" are stepped over and their value is not kept.
    if (p < n && s[p] == '+') {
        ++p;
        while (p < n && std::isdigit(static_cast<unsigned char>(s[p])))
            ++p;
        p = skipBlanks(s, p);
    }
    if (p < n && s[p] == '*') {
        flags |= 2;
        p = skipBlanks(s, p + 1);
    }
    // Each letter needs its own "-": "-c -w ls" sets 8 and 0x10 and leaves p on "ls", while in
    // "-cw ls" the loop ends after the c and the command text is "w ls".
    while (p < n && s[p] == '-') {
        p = skipBlanks(s, p + 1);
        if (p >= n)
            return ERR_BAD_OS_FUNCTION;
        const char c = s[p++];
        switch (c) {
        case '@': flags |= 0x40; break;
        case 'C': case 'c': flags |= 8; break;
        case 'E': case 'e': flags |= 0x1000; break;
        // Case matters for H and M only; the other letters mean the same in both cases.
        case 'H': flags |= 0x8000; break;
        case 'h': flags |= 0x4000; break;
        case 'M': flags |= 0x2000; break;
        case 'm': flags |= 4; break;
        case 'P': case 'p': flags |= 0x800; break;
        case 'R': case 'r': flags |= 2; break;
        case 'S': case 's': flags |= 0x200; break;
        case 'W': case 'w': flags |= 0x10; break;
        // The number may follow directly or after blanks: "-t 30 ls" gives limit 30. Without this
        // option limit keeps the caller's -1.
        case 'T': case 't': {
            flags |= 0x100;
            p = skipBlanks(s, p);
            int value = 0, digits = 0;
            while (p < n && std::isdigit(static_cast<unsigned char>(s[p])) && digits < MAX_EXIT_DIGITS) {
                value = value * 10 + (s[p++] - '0');
                ++digits;
            }
            if (digits == 0)
                return ERR_BAD_OS_FUNCTION;
            limit = value;
            break;
        }
        default:
            // Steps back onto the unknown letter, because the caller reports p as the error
            // position.
            --p;
            return ERR_BAD_OS_FUNCTION;
        }
        p = skipBlanks(s, p);
    }
    // Tested after all flags are read, so their order does not matter: bit 2 (from "*" or -r)
    // excludes both -c and -w, while -c with -w passes.
    if (((flags & 2) && (flags & 8)) || ((flags & 0x10) && (flags & 2)))
        return ERR_EXCLUSIVE_SYSTEM_FLAGS;
    return 0;
}

int runOsCommand(const std::string& s, int& errorPos)
{
    int p = skipBlanks(s, 0);
    int flags = 0, limit = -1;
    if (int e = parseShellFlags(s, p, flags, limit); e != 0) {
        errorPos = p;
        return e;
    }
    const std::string command = s.substr(std::min<std::size_t>(p, s.size()));
    if (command.empty()) {
        errorPos = p;
        return ERR_BAD_OS_FUNCTION;
    }
    char cwd[4096];
    const bool haveCwd = ::getcwd(cwd, sizeof cwd) != nullptr;
    // Bit 2 has served its purpose in the exclusion test and is taken off here together with the
    // -s bit; the other flags go through unchanged.
    const int e = runShellCommand(command.c_str(), flags & ~(0x200 | 0x2), limit);
    // Whatever the command did to the directory, the session keeps its own.
    if (haveCwd && ::chdir(cwd) != 0) {
    }
    // A command that ran left its own completion code; one that could not
    // run or was stopped leaves the error, negated, so CODE tells them apart.
    if (e != 0 && e != ERR_SHELL_RETURN_VALUE)
        setCompletionCode(-e);
    // A failure from running the command has no place in the text, so the position is 0, unlike
    // the parse errors above.
    if (e != 0)
        errorPos = 0;
    return e;
}

} // namespace

// The trimmed text is judged as a whole: empty ends the session with code 0, "3" ends it with code
// 3, and "3 x" holds a blank, so it goes to the system as a command.
int systemCommand(const std::string& args, bool typed, int& errorPos)
{
    errorPos = 0;
    const int start = skipBlanks(args, 0);
    int end = static_cast<int>(args.size());
    while (end > start && (args[end - 1] == ' ' || args[end - 1] == '\t'))
        --end;
    const std::string word = args.substr(start, end - start);
    if (upperWord(word) == "LOGOFF") {
        server::CallFunctionRemote(CLIENT_LOGOFF_ASYNC);
        endSession(0);
        return 0;
    }
    // An empty word leaves this true, which is how a blank command reaches the exit path instead
    // of runOsCommand.
    bool digits = true;
    for (char c : word)
        digits = digits && std::isdigit(static_cast<unsigned char>(c));
    if (!digits)
        return runOsCommand(args, errorPos);
    if (word.size() > MAX_EXIT_DIGITS) {
        errorPos = start;
        return ERR_SYNTAX;
    }
    const int code = word.empty() ? 0 : std::atoi(word.c_str());
    // Only a typed exit is refused while a program is suspended; the same request with typed unset
    // goes ahead. LOGOFF was handled earlier and is not held back.
    if (suspended() && typed) {
        errorPos = start;
        return ERR_PROGRAM_ACTIVE;
    }
    endSession(code);
    return 0;
}

// Replaces the main program by an empty one. The new block gets its tables before the old one is
// touched, so a failed allocation returns its error with the old program still in place.
int clearMainProgram()
{
    PCB* old = t.pcbList ? t.pcbList : t.curpcb;
    PCB* fresh = new PCB();
    if (int e = allocatePCBTables(*fresh, MAIN_LINES, MAIN_DICTIONARY); e != 0) {
        delete fresh;
        return e;
    }
    std::snprintf(fresh->progname, PROGNAME_SIZE, "%s", versionText().c_str());
    // Measured after the copy, so it is right even if the text was cut to PROGNAME_SIZE.
    fresh->nameLength = static_cast<std::int32_t>(std::strlen(fresh->progname));
    if (old == nullptr) {
        fresh->next = t.pcbList;
        t.pcbList = fresh;
    } else {
        // The display attributes and the chain of open files move to the new block, so a plain
        // CLEAR does not close those channels.
        fresh->defaultAttributes = old->defaultAttributes;
        fresh->ownFileChain = old->ownFileChain;
        for (PCB** link = &t.pcbList; *link; link = &(*link)->next)
            if (*link == old) {
                *link = fresh;
                break;
            }
        // The libraries behind the old block are taken over before its link is cut; the other
        // order would lose them. Its file chain is cut too, leaving the new block as the only
        // holder when the old one is deleted.
        fresh->next = old->next;
        old->next = nullptr;
        old->ownFileChain = nullptr;
        unlinkLibraryReferences(old);
        delete old;
    }
    makeCurrentProgram(fresh);
    field(SL_ERROR, "");
    field(SL_LINE, "00000:00");
    field(SL_PROGRAM, "");
    return 0;
}

namespace {

// Compares keyword numbers, not spellings, so whatever the table maps to the same number matches.
// A word outside the table gives 0 and never matches.
bool isOption(const std::string& word, const char* option)
{
    const int n = lookupKeyword(word, commandOptionTable);
    return n != 0 && n == lookupKeyword(option, commandOptionTable);
}

// The library must not be the main program. The main program becomes current afterwards, since the
// destroyed block may have been the current one.
void clearLibrary(PCB* library)
{
    // Its own channels and screens go with it.
    closeOwnFileChain(*library);
    unlinkLibraryReferences(library);
    destroyProgramControlBlock(library);
    makeCurrentProgram(t.pcbList);
}

// Always removes the entry behind the head, so it ends only because clearLibrary takes that entry
// off the list.
void clearAllLibraries()
{
    while (t.pcbList && t.pcbList->next)
        clearLibrary(t.pcbList->next);
}

// CLEAR ALL: every channel, every library, the main program.
int clearEverything()
{
    // An error here does not stop the clearing; it is kept and returned in preference to one from
    // clearMainProgram.
    int e = closeProgramChannels(END_CLOSE_ALL, nullptr);
    // Undoes the END_CLOSE_ALL that clearCommand set for ALL, so later runs do not inherit it.
    exec.closeMode = END_CLOSE_OPENED;
    clearAllLibraries();
    const int c = clearMainProgram();
    return e != 0 ? e : c;
}

} // namespace

// Collects all words first, then checks their combination, and only then changes anything. A
// result of 0 with a letter in deferLetter means the work is unfinished and continueClear must be
// called with that letter.
int clearCommand(const std::string& args, int& errorPos, char* deferLetter)
{
    errorPos = 0;
    bool all = false, proc = false, only = false, resident = false, status = false;
    std::string name;
    int namePos = 0, residentPos = 0, onlyPos = 0;
    int p = 0;
    const int n = static_cast<int>(args.size());
    for (;;) {
        while (p < n && (args[p] == ' ' || args[p] == '\t' || args[p] == ','))
            ++p;
        if (p >= n)
            break;
        const int at = p;
        std::string word;
        // A quoted word is never tested as an option, so a library called ALL can be named as
        // "ALL". A missing closing quote is accepted and the word runs to the end.
        if (args[p] == '"' || args[p] == '\'') {
            const char quote = args[p++];
            while (p < n && args[p] != quote)
                word += args[p++];
            if (p < n)
                ++p;
        } else {
            while (p < n && args[p] != ' ' && args[p] != '\t' && args[p] != ',')
                word += args[p++];
            const std::string up = upperWord(word);
            if (isOption(up, "ALL") || isOption(up, "PROC")) {
                (isOption(up, "ALL") ? all : proc) = true;
                continue;
            }
            if (isOption(up, "ONLY")) {
                only = true;
                onlyPos = at;
                continue;
            }
            if (isOption(up, "RESIDENT")) {
                resident = true;
                residentPos = at;
                continue;
            }
            if (isOption(up, "STATUS")) {
                status = true;
                namePos = at;
                continue;
            }
        }
        if (!name.empty()) {
            errorPos = at;
            return ERR_SYNTAX;
        }
        name = word;
        namePos = at;
    }
    if (only && !all && !proc) {
        errorPos = onlyPos;
        return ERR_SYNTAX;
    }
    if ((all || proc) && (!name.empty() || status)) {
        errorPos = namePos;
        return ERR_SYNTAX;
    }
    if ((all || proc) && resident) {
        errorPos = residentPos;
        return ERR_RESIDENT_KEYWORD;
    }
    if (deferLetter)
        *deferLetter = 0;
    if (all || proc) {
        closeAllProcedureLevels();
        if (all)
            exec.closeMode = END_CLOSE_ALL;
        // ONLY stops after the procedure levels: libraries and the main program stay, though with
        // ALL the close mode has already been changed.
        if (only)
            return 0;
        if (suspended()) {
            // The run ends first (closing every channel after ALL); the
            // rest is done by the continuation.
            if (deferLetter)
                *deferLetter = all ? 'a' : 'p';
            return 0;
        }
        if (proc)
            return 0;
        return clearEverything();
    }
    // A name takes precedence over RESIDENT; RESIDENT alone clears all libraries.
    if (!name.empty() || resident) {
        // A paused program may still use the library programs.
        if (suspended())
            return ERR_PROGRAM_ACTIVE;
        if (!name.empty()) {
            char full[PATH_BUFFER];
            if (qualifyFileName(name.c_str(), full, PATH_BUFFER) != 0) {
                errorPos = namePos;
                return ERR_LIBRARY_NOT_FOUND;
            }
            PCB* library = findLoadedProgram(full);
            // The main program is on the same list but is no library, so naming it counts as not
            // found.
            if (library == nullptr || library == t.pcbList) {
                errorPos = namePos;
                return ERR_LIBRARY_NOT_FOUND;
            }
            clearLibrary(library);
            return 0;
        }
        clearAllLibraries();
        return 0;
    }
    if (status) {
        if (suspended()) {
            // Only the marks go: the end of the run removes them.
            for (PCB* p = t.pcbList ? t.pcbList->next : nullptr; p; p = p->next)
                p->flags[2] &= static_cast<std::uint8_t>(~PCB2_RESIDENT);
            return 0;
        }
        clearAllLibraries();
        return 0;
    }
    // Plain CLEAR has to wait for the end of the run, so a caller that gives no place for the
    // letter is refused.
    if (suspended()) {
        if (deferLetter)
            *deferLetter = 'c';
        else
            return ERR_PROGRAM_ACTIVE;
        return 0;
    }
    return clearMainProgram();
}

// Letters a, c and p come from clearCommand; b and r act on the library named in rest. For p
// nothing remains, as the procedure levels were closed before the letter was handed back.
int continueClear(char letter, const std::string& rest)
{
    switch (letter) {
    case 'a':
        return clearEverything();
    case 'c':
        return clearMainProgram();
    case 'p':
        return 0;
    case 'b':
    case 'r': {
        std::size_t lead = rest.find_first_not_of(' ');
        const std::string name = lead == std::string::npos ? std::string() : rest.substr(lead);
        // The name is looked up as it stands, without the qualifying step clearCommand makes, so
        // it must already be in the form the loaded program carries.
        PCB* library = findLoadedProgram(name.c_str());
        if (library == nullptr || library == t.pcbList)
            return ERR_LIBRARY_NOT_FOUND;
        if (letter == 'b') {
            clearLibrary(library);
            return 0;
        }
        // Reset for reuse: the block and its name stay, with minimal tables.
        library->freeTables();
        library->resetState();
        return allocatePCBTables(*library, 1, 1);
    }
    default:
        return ERR_UNKNOWN_CONTINUATION;
    }
}

} // namespace zq
