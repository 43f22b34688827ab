// The registers of one run of the clause executor and what the units of
// the run share: where execution goes after a clause (Flow), the program's
// tables as the run reads them (Regs), and the small helpers every part of
// the run inlines: line checks, operand prefixes, the status and the
// program switch. The run is split in units by what they own: the clause
// loop and the operator switch (exec.cpp), control statements
// (controlflow.cpp), error handling (errortrap.cpp), decoded lines
// (formsteps.h, formlines.cpp) and calls run within a clause
// (callwithin.cpp).
#pragma once

#include "zqs/exec/exec.h"
#include "zqs/exec/exec_internal.h"

#include "zqs/compiler/clause.h"
#include "zqs/exec/lineform.h"
#include "zqs/exec/profiler.h"
#include "zqs/link/runstat.h"
#include "zqs/link/wait.h"
#include "zqs/runtime/flowstack.h"
#include "zqs/runtime/interp.h"
#include "zqs/shared/errnums.h"

#include <cmath>
#include <cstdint>

namespace zq {

// Every unit of the run is linked into the one program that holds the
// executor's state: they reach it directly, not through the global offset
// table.
[[gnu::visibility("hidden")]] extern ExecState exec;

} // namespace zq

namespace zq::execdetail {

constexpr int JUMP_CLAUSE_BYTES = 5;

// Where execution goes after a statement; F_DECLINE: a clause's form left
// it to the general way.
enum Flow { F_NEXT_CLAUSE, F_CURSOR, F_LINE, F_NEXT_LINE, F_STOP, F_END, F_ERROR, F_RESUME_EXPR, F_DECLINE };

// Bumped whenever code may have changed (a new run, a statement run out of
// line): a line's form is checked against its bytes again at its next use.
[[gnu::visibility("hidden")]] extern std::uint32_t g_formEpoch;

struct Regs {
    PCB* pc = nullptr;
    // The program's line table, read once per program switch (the table is
    // allocated at its limit and never moves while the program runs).
    const LineEntry* lines = nullptr;
    int lineCount = 0;
    DictEntry* const* cells = nullptr; // dictEntryPointer from number 256
    unsigned cellCount = 0;            // valid cells from number 256 (0 without a table)
    LineForms* forms = nullptr;
    int lineIndex = 0;
    const std::uint8_t* code = nullptr;
    int nextLine = NEXT_END;
    const std::uint8_t* cursor = nullptr;
    const std::uint8_t* clauseStart = nullptr;
    // Jump target for F_LINE.
    int targetLine = 0;
    int targetOffset = 0;
    // Where a stop resumes (code offset) and the status it leaves.
    int stopOffset = 0;
    int stopStatus = 0;
    bool pushInterrupt = true;
    // A user function with a BREAK was entered: stop at its first line.
    bool functionBreak = false;
    // Break positions, stepping or a line trace may stop the program: only
    // then are they and the watches looked at before every line and clause.
    bool breaks = false;
    // The program has watched variables: they are looked at before the
    // clauses of lines that may change one (lineMarked) and before whatever
    // runs after such a line (checkDue); lineWatched: the current line runs
    // with those checks.
    bool watching = false;
    bool checkDue = false;
    bool lineMarked = false;
    bool lineWatched = false;
    // The stop leaves the run to end when it is taken up (a watch changed by
    // the run's last clause).
    bool endPending = false;
    // Address of the value the failing clause worked on (null: calculated).
    const void* errorValue = nullptr;
    // Lines left until the next poll.
    int pollCountdown = 0;
    // The lines and the countdown of calls run within the clause being run,
    // taken over once the clause is done (a clause that declines runs its
    // calls again the general way).
    int callLines = 0;
    int callCountdown = 0;
    // A call within the clause met a poll that could find something: the
    // clause declines for the poll's sake, not its own, and keeps its form.
    bool pollDeclined = false;
};

// A RETURN or FNEND leaves a block. Below the level where stepping began
// only stepping out counts it (that is where it stops); otherwise the depth
// stays at 0, so a step over a clause that returns stops after it.
inline void lowerBlockDepth()
{
    if (exec.blockDepth > 0 || (exec.stepFlags & STEP_OUT))
        --exec.blockDepth;
}

inline bool breaksActive(const PCB* pc)
{
    // The source trace goes through checkBreaks, the other trace bits
    // through traceLine; a slot alone does not leave the fast path. Watches
    // alone do not either (Regs::watching).
    return !pc->breakLines.empty() || exec.justStopped || exec.stepFlags ||
           (exec.hooks.checkBreaks && (exec.traceWord & TRACE_SOURCE)) ||
           ((exec.traceWord & 0xF0) && exec.hooks.traceLine) || profilingMode() == PROFILE_TIMED;
}

// Reads the program made current into r (exec.cpp).
void loadProgram(Regs& r);

// Statements run out of line may have changed the program's tables.
inline void refreshTables(Regs& r)
{
    if (t.curpcb == r.pc)
        loadProgram(r);
}

// READ, WRITE, REREAD, REWRITE, DELETE and RESTORE change no table of the
// program themselves; only what a wait or a poll within them serves (the
// terminal, the debugger) may.
constexpr std::uint64_t RECORD_STATEMENT_CODES = (1ull << ST_RESTORE) | (1ull << ST_READ) | (1ull << ST_WRITE) |
                                                 (1ull << ST_REREAD) | (1ull << ST_REWRITE) | (1ull << ST_DELETE);

// After the I/O statement code, begun when the served count was served.
inline void refreshAfterIo(Regs& r, int code, std::uint32_t served)
{
    if (!((RECORD_STATEMENT_CODES >> (code & 0x3F)) & 1) || g_servedCount != served)
        refreshTables(r);
}

// After a call or return: the tables are read again only when the program
// changed (within a run a program's tables stay where they are).
inline void switchProgram(Regs& r)
{
    if (t.curpcb != r.pc)
        loadProgram(r);
    else
        r.breaks = breaksActive(r.pc);
}

inline bool validLine(const PCB* pc, int index)
{
    return index >= 0 && index < pc->m_lineCount && pc->lineptr[index].codePointer;
}

inline bool validLine(const Regs& r, int index)
{
    return static_cast<unsigned>(index) < static_cast<unsigned>(r.lineCount) && r.lines[index].codePointer;
}

// Running a statement typed at the prompt: its errors and stops leave
// nothing to go on with.
inline bool inTransientLine(const Regs& r)
{
    return r.nextLine == NEXT_TRANSIENT || (validLine(r, r.lineIndex) && isTransientEntry(r.lines[r.lineIndex]));
}

inline void setStatus(int status)
{
    exec.runStatus = status;
    setRunStatus(status);
    if (exec.hooks.runStatusChanged)
        exec.hooks.runStatusChanged(status);
}

// Operand count announced by the prefix of the byte at p (stepping over it
// and its count byte); -1 for a final byte.
inline int prefixCount(const std::uint8_t*& p)
{
    const std::uint8_t b = *p++;
    switch (b >> 6) {
    case 0: return 0;
    case 2: return 1;
    case 3: return *p++ & 0x3F;
    default: --p; return -1;
    }
}

inline bool truth(double v) { return std::fabs(v) >= t.tolerance; }

inline ForEntry* findForEntry(DictEntry* control)
{
    for (ForEntry* f = t.forStack.top; f > t.forStack.base;) {
        --f;
        if (f->control == control)
            return f;
    }
    return nullptr;
}

// A control statement (code its number) at stmt: where execution goes
// (controlflow.cpp).
Flow runControl(Regs& r, const std::uint8_t* stmt, int code, int& err);

// The error step, and the keys a poll finds (errortrap.cpp).
Flow handleError(Regs& r, int error);
// True for a full page (701) raised by the clause at r.clauseStart that the
// program ignores: the error step would only go on after the clause, so the
// caller may do that itself.
bool pageOverflowIgnored(Regs& r, int error);
int dispatchKey(Regs& r, int key, int resumeOffset, bool queued = true);

} // namespace zq::execdetail
