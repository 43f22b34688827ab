#include "zqs/exec/library.h"

#include "zqs/compiler/clause.h"
#include "zqs/compiler/layouts.h"
#include "zqs/compiler/lines.h"
#include "zqs/exec/exec.h"
#include "zqs/exec/filechains.h"
#include "zqs/runtime/drives.h"
#include "zqs/runtime/flowstack.h"
#include "zqs/runtime/interp.h"
#include "zqs/runtime/pcb.h"
#include "zqs/shared/errnums.h"
#include "zqs/shared/hookregistry.h"
#include "zqs/shared/log.h"

#include <cctype>
#include <cstring>
#include <string>

namespace zq {

namespace {

LibraryHooks g_hooks;
ZQ_HOOK_TABLE(LibraryHooks, g_hooks, ZQ_HOOK(load), ZQ_HOOK(release), ZQ_HOOK(clear));

// Statement-part keywords of LIBRARY.
constexpr int KEYWORD_RELEASE = 23;
constexpr int KEYWORD_NOFILES = 112;
constexpr int JUMP_CLAUSE_BYTES = 5;
// Operand-stack slots of LIBRARY below this are function numbers; a value
// (the library's name) is an entry's address.
constexpr RpnSlot FUNCTION_NUMBER_END = DICTIONARY_OFFSET + MAX_DICTIONARY_ENTRIES;

int read16(const std::uint8_t* p) { return p[0] | (p[1] << 8); }

// The words after LIBRARY: RELEASE and NOFILES, groups after the
// statement byte.
void readSettings(const std::uint8_t* statement, bool& release, bool& nofiles)
{
    release = nofiles = false;
    const std::uint8_t* p = statement;
    for (int group = 0; group < MAX_LINE_CODE; ++group) {
        const std::uint8_t b = *p++;
        int n = 0;
        if ((b & PREFIX_MASK) == PREFIX_ONE)
            n = 1;
        else if ((b & PREFIX_MASK) == PREFIX_COUNT)
            n = *p++ & CODE_MASK;
        if (group > 0 && (b & CODE_MASK) == (KEYWORD_RELEASE & CODE_MASK))
            release = true;
        else if (group > 0 && (b & CODE_MASK) == (KEYWORD_NOFILES & CODE_MASK))
            nofiles = true;
        p += 2 * n;
        if ((b & PREFIX_MASK) == PREFIX_FINAL)
            return;
    }
}

bool sameNameIgnoringCase(const unsigned char* a, const unsigned char* b)
{
    if (!a || !b || a[0] != b[0])
        return false;
    for (int i = 1; i <= a[0]; ++i)
        if (std::toupper(a[i]) != std::toupper(b[i]))
            return false;
    return true;
}

// The function entry of a program's DEF line: its dictionary number, or
// -9304 when the line has no DEF layout; library tells whether it is a
// DEF LIBRARY line.
int defLineFunction(const PCB& pc, int line, bool& library)
{
    library = false;
    const std::uint8_t* code = pc.lineptr[line].codePointer;
    if (!code)
        return -ERR_DEF_LAYOUT;
    const int length = code[-1];
    if (length < JUMP_CLAUSE_BYTES + 6 || code[JUMP_CLAUSE_BYTES] != 2)
        return -ERR_DEF_LAYOUT;
    const std::uint8_t* op = code + JUMP_CLAUSE_BYTES + 1;
    const int distance = read16(op);
    const int function = read16(op + 2);
    if (distance < 5 || JUMP_CLAUSE_BYTES + 1 + distance >= length)
        return -ERR_DEF_LAYOUT;
    const std::uint8_t* stmt = op + distance;
    if ((*stmt & CODE_MASK) != STMT_DEF)
        return -ERR_DEF_LAYOUT;
    library = (*stmt & PREFIX_MASK) == PREFIX_NONE && stmt + 1 < code + length &&
              (stmt[1] & CODE_MASK) == DEF_GROUP_LIBRARY && (stmt[1] & PREFIX_MASK) != PREFIX_ONE &&
              (stmt[1] & PREFIX_MASK) != PREFIX_COUNT;
    return function;
}

// The function's link in the caller, when it has one to a library.
LibraryLink* linkOf(PCB& caller, const DictEntry& fn)
{
    if (fn.link < LINK_LIBRARY)
        return nullptr;
    const int slot = fn.link - LINK_LIBRARY;
    if (slot >= static_cast<int>(caller.links.size()) || !caller.links[static_cast<std::size_t>(slot)].target)
        return nullptr;
    return &caller.links[static_cast<std::size_t>(slot)];
}

// Settings of a library that is loaded already: they may change only while
// no other program links to it.
int adjustSettings(PCB& library, bool release, bool nofiles)
{
    const bool released = (library.flags[2] & PCB2_RELEASE_IDLE) != 0;
    const bool own = (library.flags[2] & PCB2_OWN_CHAIN) != 0;
    const bool free = library.linkReferences == 0;
    if (release != released) {
        // A RETAIN program is never released when idle.
        if (!free || (release && library.reserved))
            return ERR_RETAIN_RELEASE;
        library.flags[2] ^= PCB2_RELEASE_IDLE;
    }
    if (nofiles != own) {
        if (!free)
            return ERR_NOFILES_CONFLICT;
        library.flags[2] ^= PCB2_OWN_CHAIN;
        if (!nofiles)
            if (int e = closeOwnFileChain(library))
                return e;
    }
    return 0;
}

// The program a LIBRARY statement names: a loaded library, the main program
// when the caller names itself, or a new block (not loaded yet).
int namedProgram(PCB& caller, DictEntry& value, bool release, bool nofiles, PCB*& target)
{
    target = nullptr;
    if (!value.isString() || value.dimensions())
        return ERR_CORRUPT_PROGRAM_FILE;
    const std::string_view name = value.stringValue()->view();
    if (name.size() >= PROGNAME_SIZE)
        return ERR_FILE_NAME_TOO_LONG;
    char full[PATH_BUFFER];
    if (qualifyFileName(std::string(name).c_str(), full, PATH_BUFFER) != 0)
        return ERR_LIBRARY_NOT_FOUND;
    if (PCB* loaded = findLoadedProgram(full)) {
        if (int e = adjustSettings(*loaded, release, nofiles))
            return e;
        target = loaded;
        return 0;
    }
    if (programNameMatches(caller, full)) {
        // A program cannot release itself while it runs.
        if (release)
            return ERR_RETAIN_RELEASE;
        target = t.pcbList;
        return 0;
    }
    PCB* fresh = nullptr;
    if (int e = createProgramControlBlock(1, 1, full, &fresh))
        return e;
    if (release)
        fresh->flags[2] |= PCB2_RELEASE_IDLE;
    if (nofiles)
        fresh->flags[2] |= PCB2_OWN_CHAIN;
    target = fresh;
    return 0;
}

// The program and line for a function of a LIBRARY statement without a
// name: the first program, from the main program on, that defines it.
int programDefining(const unsigned char* name, PCB*& target)
{
    for (PCB* p = t.pcbList; p; p = p->next) {
        if (!p->started() && p != t.pcbList && p->m_lineCount == 0)
            continue;
        const int line = findFunctionDef(*p, name);
        if (line >= 0) {
            target = p;
            return line;
        }
        if (line != -ERR_FUNCTION_NOT_FOUND)
            return line;
    }
    return -ERR_FUNCTION_NOT_FOUND;
}

// Links function number funcDict of the caller to target (named: the
// library the statement names, else found by definition).
int linkFunction(PCB& caller, int funcDict, PCB* named)
{
    if (!caller.dictEntryPointer.contains(funcDict) || funcDict - DICTIONARY_OFFSET >= caller.dictcnt)
        return ERR_CORRUPT_PROGRAM_FILE;
    DictEntry* fn = caller.dictEntryPointer[funcDict];
    const unsigned char* name = caller.dictNamePointer[funcDict];
    if (!fn || !fn->isFunction() || !name)
        return ERR_CORRUPT_PROGRAM_FILE;
    LibraryLink* existing = linkOf(caller, *fn);
    if (named && existing && existing->target == named && existing->defLine >= 0)
        return 0;
    // A running function keeps the program it runs in: while it runs its
    // entry views its result.
    if (fn->data)
        return ERR_ACTIVE_FUNCTION_RELINK;

    PCB* target = named;
    int line = -1;
    if (named) {
        // A library that has run is looked at now; one never started is
        // searched at the first call, after its load.
        if (named->started() && !(named->flags[2] & PCB2_RELEASE_IDLE)) {
            line = findFunctionDef(*named, name);
            if (line < 0)
                return -line;
        }
    } else {
        line = programDefining(name, target);
        if (line < 0)
            return -line;
        // A library that never ran is checked and reset at the first call.
        if ((target->flags[2] & PCB2_RELEASE_IDLE) || (!target->started() && target != t.pcbList))
            line = -1;
    }

    if (existing) {
        PCB* old = existing->target;
        *existing = LibraryLink{};
        --old->linkReferences;
        fn->link = LINK_UNRESOLVED;
        if (old != target)
            if (int e = old->releaseWhenIdle())
                return e;
    }
    const int slot = addLibraryLink(caller, target, funcDict, line);
    if (slot < 0)
        return -slot;
    fn->link = static_cast<std::int16_t>(LINK_LIBRARY + slot);
    return 0;
}

int loadHook(PCB& pc) { return runLibraryCommand(pc, 'l'); }
int unloadHook(PCB& pc) { return runLibraryCommand(pc, 'r'); }
int clearHook(PCB& pc) { return g_hooks.clear ? g_hooks.clear(pc) : 0; }

} // namespace

void setLibraryHooks(const LibraryHooks& hooks) { g_hooks = hooks; }

int runLibraryCommand(PCB& pc, char letter)
{
    switch (letter) {
    case 'l': {
        const std::uint8_t keep = pc.flags[2] & PCB2_OWN_CHAIN;
        logMessage(6, "Loading library %s", pc.progname);
        const int e = g_hooks.load ? g_hooks.load(pc) : ERR_LIBRARY_NOT_FOUND;
        pc.flags[2] |= keep;
        return e;
    }
    case 'r': {
        logMessage(6, "Releasing library %s", pc.progname);
        const int closed = closeOwnFileChain(pc);
        const int e = g_hooks.release ? g_hooks.release(pc) : 0;
        return e ? e : closed;
    }
    default:
        return ERR_UNKNOWN_CONTINUATION;
    }
}

int findFunctionDef(PCB& pc, const unsigned char* countedName)
{
    if (!pc.lineptr || !countedName)
        return -ERR_FUNCTION_NOT_FOUND;
    int line = pc.startLine >= 0 ? pc.startLine : firstLineIndex(pc);
    for (int steps = 0; line >= 0 && line < pc.m_lineCount && steps <= pc.m_lineCount; ++steps) {
        const LineEntry& le = pc.lineptr[line];
        const std::uint8_t* code = le.codePointer;
        // FNEND lines carry the DEF flag too.
        if ((le.flags() & LINE_DEF) && !(code && endsFunction(code, code[-1]))) {
            bool library = false;
            const int function = defLineFunction(pc, line, library);
            if (function < 0)
                return function;
            if (library && pc.dictNamePointer.contains(function) &&
                function - DICTIONARY_OFFSET < pc.dictcnt &&
                sameNameIgnoringCase(pc.dictNamePointer[function], countedName))
                return line;
        }
        line = le.nextLine;
    }
    return -ERR_FUNCTION_NOT_FOUND;
}

int executeLibraryStatement(const std::uint8_t* statement)
{
    PCB* caller = t.curpcb;
    RpnSlot* first = t.rpn.rpnBase;
    RpnSlot* const end = t.rpn.rpnNext;
    auto done = [&](int e) {
        t.rpn.rpnNext = t.rpn.rpnBase;
        return e;
    };
    if (!caller || first > end)
        return done(ERR_CORRUPT_PROGRAM_FILE);
    bool release = false, nofiles = false;
    readSettings(statement, release, nofiles);

    PCB* named = nullptr;
    if (first < end && *first >= FUNCTION_NUMBER_END) {
        if (int e = namedProgram(*caller, *reinterpret_cast<DictEntry*>(*first), release, nofiles, named))
            return done(e);
        ++first;
        // A name alone loads a library that never ran.
        if (first == end && !named->started() && named != t.pcbList)
            return done(runLibraryCommand(*named, 'l'));
    }
    for (RpnSlot* s = first; s < end; ++s) {
        if (*s < DICTIONARY_OFFSET || *s >= FUNCTION_NUMBER_END)
            return done(ERR_CORRUPT_PROGRAM_FILE);
        if (int e = linkFunction(*caller, static_cast<int>(*s), named))
            return done(e);
    }
    return done(0);
}

void installLibraries()
{
    exec.hooks.libraryStatement = executeLibraryStatement;
    t.hooks.findFunctionDef = findFunctionDef;
    t.hooks.loadLibrary = loadHook;
    t.hooks.unloadLibrary = unloadHook;
    t.hooks.clearLibrary = clearHook;
    installFileChains();
}

} // namespace zq
