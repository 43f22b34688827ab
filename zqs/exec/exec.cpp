// The clause executor: the line and clause loops, operand pushes, the
// operator switch, control-flow statements and error handling.
#include "zqs/exec/exec.h"
#include "zqs/exec/exec_internal.h"

#include "zqs/compiler/clause.h"
#include "zqs/compiler/funcodes.h"
#include "zqs/exec/lineform.h"
#include "zqs/exec/numfuncs.h"
#include "zqs/exec/profiler.h"
#include "zqs/link/runstat.h"
#include "zqs/link/statusline.h"
#include "zqs/runtime/flowstack.h"
#include "zqs/runtime/interp.h"
#include "zqs/runtime/processexit.h"
#include "zqs/runtime/procstate.h"
#include "zqs/shared/numfmt.h"
#include "zqs/shared/errnums.h"
#include "zqs/shared/log.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace zq {

ExecState exec;

using namespace execdetail;

namespace {

constexpr int MAX_HANDOVER_TEXT = 2000;
constexpr int KEYWORD_FILES = 118;
constexpr int JUMP_CLAUSE_BYTES = 5;
constexpr int FKEY_EVENT = 98;
constexpr int HANDLER_GOSUB = 32;

// Where execution goes after a statement; F_DECLINE: a clause's form left
// it to the general way.
enum Flow { F_NEXT_CLAUSE, F_CURSOR, F_LINE, F_NEXT_LINE, F_STOP, F_END, F_ERROR, F_RESUME_EXPR, F_DECLINE };

// Bumped whenever code may have changed (a new run, a statement run out of
// line): a line's form is checked against its bytes again at its next use.
std::uint32_t g_formEpoch = 1;
// Bumped at every start or continuation of a run: the lines that may change
// a watched variable are marked once per run.
std::uint32_t g_runCount = 0;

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

const void* g_notedErrorValue = nullptr;
const std::uint8_t* g_notedErrorClause = nullptr;

// A RETURN or FNEND leaves a block. Below the level where stepping began
// only stepping out counts it (that is where it stops); otherwise the depth
// stays at 0, so a step over a clause that returns stops after it.
inline void lowerBlockDepth()
{
    if (exec.blockDepth > 0 || (exec.stepFlags & STEP_OUT))
        --exec.blockDepth;
}

// Stepping a line over calls, or out of a block, stops at the start of a
// numbered line once the step has begun: over a line at the depth where it
// began, out of a block one level above it.
bool lineStepStops(bool atLineStart)
{
    if (!(exec.stepFlags & STEP_STARTED)) {
        exec.stepFlags |= STEP_STARTED;
        return false;
    }
    if (!atLineStart)
        return false;
    const bool stop = (exec.stepFlags & STEP_OUT) ? exec.blockDepth < 0 : exec.blockDepth <= 0;
    if (stop) {
        exec.stepFlags = 0;
        exec.blockDepth = 0;
        exec.traceWord |= TRACE_BREAK_PENDING;
    }
    return stop;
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

inline bool hasWatches(const PCB* pc)
{
    return exec.hooks.checkBreaks && (!pc->breakVariables.empty() || !pc->displayVariables.empty());
}

// Once per run: which lines of the program may change its watched variables.
void markWatchedLines(PCB& pc, LineForms& forms)
{
    std::vector<int> watched;
    if (hasWatches(&pc)) {
        for (const auto& w : pc.breakVariables)
            if (w)
                watched.push_back(w->dictNumber);
        for (const auto& w : pc.displayVariables)
            if (w)
                watched.push_back(w->dictNumber);
    }
    const bool before = forms.watching();
    forms.markWatchedLines(pc, watched, g_runCount);
    // Forms already checked in this run follow the marks from now on.
    if (before || forms.watching())
        ++g_formEpoch;
}

void loadProgram(Regs& r)
{
    PCB* const pc = t.curpcb;
    const bool entering = r.pc != pc;
    r.pc = pc;
    r.lines = pc->lineptr.get();
    r.lineCount = r.lines ? pc->m_lineCount : 0;
    // Without a table no number from 256 up is valid.
    const bool table = pc->dictEntryPointer.allocated();
    std::int32_t count = table ? pc->dictcnt : 0;
    if (count > pc->dictEntryPointer.size())
        count = pc->dictEntryPointer.size();
    if (count < 0)
        count = 0;
    r.cells = table ? &pc->dictEntryPointer[DICTIONARY_OFFSET] : nullptr;
    r.cellCount = static_cast<unsigned>(count);
    r.breaks = breaksActive(pc);
    if (!pc->lineForms)
        pc->lineForms = LineFormsHolder(new LineForms(), [](LineForms* f) { delete f; });
    r.forms = pc->lineForms.get();
    r.forms->cover(r.lineCount);
    if (r.forms->watchRun() != g_runCount)
        markWatchedLines(*pc, *r.forms);
    r.watching = r.forms->watching();
    // Coming into a program: what ran elsewhere may have changed its
    // watched variables.
    r.checkDue = r.watching && (r.checkDue || entering);
}

// Statements run out of line may have changed the program's tables.
inline void refreshTables(Regs& r)
{
    if (t.curpcb == r.pc)
        loadProgram(r);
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

// Break positions and watches before the clause at offset: true stops the
// program there. A position marked for one stop is removed at its hit.
bool checkBreakPositions(Regs& r, int offset)
{
    const int number = r.nextLine == NEXT_TRANSIENT ? 0 : r.pc->line(r.lineIndex).lineNumber();
    if (exec.justStopped && number != 0) {
        exec.justStopped = false;
        r.breaks = breaksActive(r.pc);
        return false;
    }
    bool hit = false;
    std::vector<BreakLine>& lines = r.pc->breakLines;
    if (number != 0 && !lines.empty()) {
        const int clause = clauseNumberAt(r.code, r.code[-1], offset);
        for (auto it = lines.begin(); it != lines.end(); ++it) {
            if (it->lineNumber != number || it->clauseNumber != clause)
                continue;
            hit = true;
            if (it->removeAfterHit)
                lines.erase(it);
            exec.clauseNumber = clause;
            if (debuggerConnected()) {
                notifyDebugger(DEBUG_LINE_BREAK, nullptr);
                logMessage(5, "ZQ - DEBUG_LINE_BREAK line=%i, clause=%i", number, clause);
            }
            break;
        }
    }
    if (exec.hooks.checkBreaks) {
        // The position the watches' reports name.
        if (number != 0)
            exec.clauseNumber = clauseNumberAt(r.code, r.code[-1], offset);
        if (exec.hooks.checkBreaks(r.lineIndex, offset))
            hit = true;
        r.checkDue = false;
    }
    if ((exec.traceWord & TRACE_BREAK_PENDING) || number == 0)
        return false;
    exec.justStopped = hit;
    if (hit)
        exec.traceWord |= TRACE_BREAK_PENDING;
    r.breaks = breaksActive(r.pc);
    return hit;
}

bool validLine(const PCB* pc, int index)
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

// The run's last clause (the end of the program, END, STOP) may have changed
// a watched variable: the watches are looked at once more, break positions
// not (a break there has had its stop). True when a BREAK variable asks to
// stop; the stop's status and place are set.
bool watchesAtEnd(Regs& r)
{
    if (!r.pc || !hasWatches(r.pc) || inTransientLine(r) || !validLine(r, r.lineIndex) ||
        r.lines[r.lineIndex].codePointer != r.code || !r.clauseStart || r.clauseStart < r.code ||
        r.clauseStart >= r.code + r.code[-1])
        return false;
    const int number = r.lines[r.lineIndex].lineNumber();
    if (number == 0)
        return false;
    const int offset = static_cast<int>(r.clauseStart - r.code);
    exec.lineNumber = number;
    exec.clauseNumber = clauseNumberAt(r.code, r.code[-1], offset);
    exec.justStopped = false;
    if (!exec.hooks.checkBreaks(r.lineIndex, CHECK_AT_END))
        return false;
    exec.traceWord |= TRACE_BREAK_PENDING;
    r.stopStatus = RUNSTAT_STEP;
    r.stopOffset = offset;
    return true;
}

// A check before a clause of a line that runs with checks: a line that may
// change a watched variable leaves one due for what runs after it.
bool checkAt(Regs& r, int offset)
{
    const bool hit = checkBreakPositions(r, offset);
    if (r.lineMarked)
        r.checkDue = true;
    return hit;
}

} // namespace

void setRunStatus(int status)
{
    exec.runStatus = status;
    if (exec.hooks.runStatusChanged != nullptr)
        exec.hooks.runStatusChanged(status);
}

namespace {

void setStatus(int status)
{
    exec.runStatus = status;
    setRunStatus(status);
    if (exec.hooks.runStatusChanged)
        exec.hooks.runStatusChanged(status);
}

// Pushes n operands read at cur onto sp; both advance. On an error cur
// stays and sp holds what was pushed so far.
inline int pushOperandsAt(const Regs& r, const std::uint8_t*& cur, RpnSlot*& sp, int n)
{
    if (t.rpn.end - sp < n)
        return ERR_RPN_STACK_FULL;
    const std::uint8_t* p = cur;
    DictEntry* const* const cells = r.cells;
    const unsigned count = r.cellCount;
    for (RpnSlot* const stop = sp + n; sp < stop; p += 2) {
        const unsigned d = readU16(p);
        // Numbers below 256 wrap to large values: one compare for both.
        const unsigned k = d - DICTIONARY_OFFSET;
        RpnSlot v;
        if (k < count) [[likely]] {
            v = reinterpret_cast<RpnSlot>(cells[k]);
            if (!v)
                return ERR_CORRUPT_PROGRAM_FILE;
        } else if (d < 256) {
            v = d;
        } else {
            return ERR_CORRUPT_PROGRAM_FILE;
        }
        *sp++ = v;
    }
    cur = p;
    return 0;
}

inline int pushOperands(Regs& r, int n)
{
    RpnSlot* sp = t.rpn.rpnNext;
    const int err = pushOperandsAt(r, r.cursor, sp, n);
    t.rpn.rpnNext = sp;
    return err;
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

// Operand count announced by an operator byte already read (b); the
// cursor stands after it and steps over a count byte.
inline int operatorCount(std::uint8_t b, const std::uint8_t*& cursor)
{
    switch (b >> 6) {
    case 0: return 0;
    case 2: return 1;
    case 3: return *cursor++ & 0x3F;
    default: return -1;
    }
}

inline bool truth(double v) { return std::fabs(v) >= t.tolerance; }

// Skips the rest of a short-circuit group; the cursor stops on the group's
// closing operator 59, on an operator 62 at the same level (when asked),
// or on the terminator.
int skipGroup(Regs& r, bool stopAtOr)
{
    int depth = 0;
    for (;;) {
        const std::uint8_t b = *r.cursor;
        const int op = b & 0x3F;
        if (op == 0)
            return 0;
        if (depth == 0 && (op == OP_GROUP_END || (stopAtOr && op == OP_SHORT_OR)))
            return 0;
        if (op == OP_GROUP_BEGIN)
            ++depth;
        else if (op == OP_GROUP_END)
            --depth;
        if (hasArgumentByte(op) || op == OP_ELEMENT_CONST) {
            if (op != OP_ELEMENT_CONST && (b & PREFIX_MASK) != 0)
                return ERR_CORRUPT_PROGRAM_FILE;
            ++r.cursor;
            int n = prefixCount(r.cursor);
            if (n < 0)
                return ERR_FUNCTION_ERROR;
            r.cursor += 2 * n;
        } else {
            int n = prefixCount(r.cursor);
            if (n < 0)
                return ERR_INVALID_RPN_ENTRIES;
            r.cursor += 2 * n;
        }
    }
}

// Result of a numeric binary operator b (operands at sp[-2], sp[-1]): into
// the assignment target when the assignment follows directly, else into a
// temporary, reusing an operand's when it owns one. An operator with
// operands of its own is followed by them, not by the next operator.
inline int numericResult(std::uint8_t b, const std::uint8_t*& cur, RpnSlot*& sp, RpnSlot* base, double v)
{
    if ((b & PREFIX_MASK) == PREFIX_NONE && *cur == OP_ASSIGN && sp - base >= 3 && sp[-3] >= 256) {
        DictEntry* target = slotEntry(sp[-3]);
        if (!(target->type & (TYPE_STRING | TYPE_FUNCTION | TYPE_LITERAL))) {
            storeNumber(target, v);
            sp -= 2;
            ++cur;
            return 0;
        }
    }
    DictEntry* left = slotEntry(sp[-2]);
    if (isResultTemp(left)) {
        left->number = v;
        --sp;
        return 0;
    }
    // The right operand's temporary is free too once consumed.
    DictEntry* right = slotEntry(sp[-1]);
    if (isResultTemp(right)) {
        right->number = v;
        sp[-2] = sp[-1];
        --sp;
        return 0;
    }
    DictEntry* e = newNumberTemp(v);
    if (!e)
        return ERR_WORK_STACK_FULL;
    sp[-2] = reinterpret_cast<RpnSlot>(e);
    --sp;
    return 0;
}

inline int unaryResult(RpnSlot* sp, double v)
{
    DictEntry* operand = slotEntry(sp[-1]);
    if (isResultTemp(operand)) {
        operand->number = v;
        return 0;
    }
    DictEntry* e = newNumberTemp(v);
    if (!e)
        return ERR_WORK_STACK_FULL;
    sp[-1] = reinterpret_cast<RpnSlot>(e);
    return 0;
}

constexpr int EXPR_CALLED = -100; // a user function was entered

int callUserFunction(Regs& r, int funcDict, int argCount, const std::uint8_t* argByte)
{
    // A temporary bound to a parameter is no longer free to overwrite.
    for (RpnSlot* p = t.rpn.rpnNext - argCount; p < t.rpn.rpnNext; ++p)
        if (p >= t.rpn.rpnBase && !RpnStack::isSmall(*p) && isResultTemp(slotEntry(*p)))
            slotEntry(*p)->spare = 0;
    PCB* const caller = r.pc;
    int count = argCount;
    const int defLine = enterFunction(count, funcDict, r.lineIndex, static_cast<int>(r.clauseStart - r.code),
                                      static_cast<int>(argByte - r.code));
    if (defLine < 0)
        return -defLine;
    ++exec.blockDepth;
    switchProgram(r);
    r.targetLine = defLine;
    r.targetOffset = JUMP_CLAUSE_BYTES;
    if (!r.pc->breakVariables.empty()) {
        // The name as the caller spells it; looked up only when watched.
        const unsigned char* name =
            caller->dictNamePointer.contains(funcDict) ? caller->dictNamePointer[funcDict] : nullptr;
        if (checkFunctionBreak(*r.pc, name))
            r.functionBreak = true;
    }
    return EXPR_CALLED;
}

// Runs operators from the cursor up to and including the terminator. The
// cursor and the stack top live in locals; they are written back before
// anything out of line that reads them and on every return.
[[gnu::always_inline]] inline int evaluate(Regs& r)
{
    const std::uint8_t* cur = r.cursor;
    RpnSlot* sp = t.rpn.rpnNext;
    int err = 0;
#define ZQ_SYNC() (r.cursor = cur, t.rpn.rpnNext = sp)
#define ZQ_RELOAD() (cur = r.cursor, sp = t.rpn.rpnNext)
#define ZQ_FAIL(e) do { err = (e); goto out; } while (0)
    for (;;) {
        const std::uint8_t b = *cur++;
        const int op = b & 0x3F;
        RpnSlot* const base = t.rpn.rpnBase;
        switch (op) {
        case 0:
            goto out;
        case OP_ADD:
        case OP_SUBTRACT:
        case OP_MULTIPLY:
        case OP_DIVIDE:
        case OP_POWER: {
            if (sp - base < 2)
                ZQ_FAIL(ERR_RPN_STACK_EMPTY);
            if (!topSlotsAreEntries(sp, 2))
                ZQ_FAIL(ERR_CORRUPT_PROGRAM_FILE);
            const double a = numberOf(slotEntry(sp[-2]));
            const double c = numberOf(slotEntry(sp[-1]));
            double v;
            if (op == OP_ADD) {
                v = a + c;
            } else if (op == OP_SUBTRACT) {
                v = a - c;
            } else if (op == OP_MULTIPLY) {
                if (std::fabs(a) > 1e150 || std::fabs(c) > 1e150)
                    ZQ_FAIL(ERR_DIVIDE_BY_ZERO);
                v = a * c;
            } else if (op == OP_DIVIDE) {
                if (std::fabs(c) < 1e-10)
                    ZQ_FAIL(ERR_DIVIDE_BY_ZERO);
                v = a / c;
            } else {
                v = std::pow(a, c);
            }
            if (!finite(v))
                ZQ_FAIL(ERR_OVERFLOW);
            err = numericResult(b, cur, sp, base, v);
            break;
        }
        case OP_AND:
        case OP_OR: {
            if (sp - base < 2)
                ZQ_FAIL(ERR_RPN_STACK_EMPTY);
            if (!topSlotsAreEntries(sp, 2))
                ZQ_FAIL(ERR_CORRUPT_PROGRAM_FILE);
            const bool x = isTrue(numberOf(slotEntry(sp[-2])));
            const bool y = isTrue(numberOf(slotEntry(sp[-1])));
            err = numericResult(b, cur, sp, base, (op == OP_AND ? (x && y) : (x || y)) ? 1.0 : 0.0);
            break;
        }
        case OP_SHIFT_LEFT:
        case OP_SHIFT_RIGHT:
        case OP_RESERVED_5:
        case 6:
        case OP_PERCENT:
            if (sp - base < 2)
                ZQ_FAIL(ERR_RPN_STACK_EMPTY);
            if (!topSlotsAreEntries(sp, 2))
                ZQ_FAIL(ERR_CORRUPT_PROGRAM_FILE);
            err = numericResult(b, cur, sp, base, 0.0);
            break;
        case OP_ASSIGN:
            ZQ_SYNC();
            err = opAssign();
            ZQ_RELOAD();
            break;
        case OP_SUBSTR_ASSIGN:
            ZQ_SYNC();
            err = opSubstringAssign();
            ZQ_RELOAD();
            break;
        case OP_CONCAT:
            ZQ_SYNC();
            if ((b & PREFIX_MASK) == PREFIX_NONE && *cur == OP_ASSIGN && opConcatAssign()) {
                ZQ_RELOAD();
                ++cur; // the assignment is done
            } else {
                err = opConcat();
                ZQ_RELOAD();
            }
            break;
        case 17: case 18: case 19: case 20: case 21: case 22:
            ZQ_SYNC();
            err = opCompare(op);
            ZQ_RELOAD();
            break;
        case OP_LIST_COMPARE: {
            int n = operatorCount(b, cur);
            if (n < 0)
                ZQ_FAIL(ERR_INVALID_RPN_ENTRIES);
            ZQ_SYNC();
            err = opListCompare(r.cursor, n, r.cells, DICTIONARY_OFFSET + static_cast<int>(r.cellCount) - 1);
            ZQ_RELOAD();
            if (err)
                goto out;
            continue; // its operands were compared, not pushed
        }
        case OP_MUL_ASSIGN:
        case OP_DIV_ASSIGN:
        case OP_ADD_ASSIGN:
        case OP_SUB_ASSIGN: {
            if (sp - base < 2)
                ZQ_FAIL(ERR_RPN_STACK_EMPTY);
            if (!topSlotsAreEntries(sp, 2))
                ZQ_FAIL(ERR_CORRUPT_PROGRAM_FILE);
            DictEntry* left = slotEntry(sp[-2]);
            // Only damaged code makes a literal or a string the target.
            if (left->type & (TYPE_LITERAL | TYPE_STRING))
                ZQ_FAIL(ERR_CORRUPT_PROGRAM_FILE);
            if (left->isFunction() && !left->m_stackDict) {
                --sp; // the error concerns the target
                ZQ_FAIL(ERR_FUNCTION_NOT_ACTIVE);
            }
            double* target = numberPointer(left);
            const double old = loadNumber(target);
            const double c = numberOf(slotEntry(sp[-1]));
            double v = op == OP_MUL_ASSIGN ? old * c
                       : op == OP_DIV_ASSIGN ? old / c
                       : op == OP_ADD_ASSIGN ? old + c
                                             : old - c;
            --sp;
            if (!finite(v))
                ZQ_FAIL(ERR_OVERFLOW);
            storeNumberAt(target, v);
            break;
        }
        case OP_CALL_USER:
        case OP_CALL_STRING:
        case OP_CALL_NUMERIC:
        case OP_ELEMENT:
        case OP_REDIM:
        case OP_RANGE:
        case OP_FUNCTION_REF: {
            const std::uint8_t* argByte = cur;
            const int argCount = *argByte & 0x3F;
            int n = prefixCount(cur);
            if (n < 1)
                ZQ_FAIL(n < 0 ? ERR_FUNCTION_ERROR : ERR_CORRUPT_PROGRAM_FILE);
            const unsigned d = readU16(cur);
            cur += 2;
            // A call written without an argument list left its number on
            // the stack as an operand: it is the call's, not a value.
            if (argCount == 0 && sp > base) {
                const RpnSlot top = sp[-1];
                if (top == d || (d - DICTIONARY_OFFSET < r.cellCount &&
                                 top == reinterpret_cast<RpnSlot>(r.cells[d - 256])))
                    --sp;
            }
            if (op == OP_FUNCTION_REF) {
                if (sp >= t.rpn.end)
                    ZQ_FAIL(ERR_RPN_STACK_FULL);
                *sp++ = d;
            } else {
                if (op == OP_CALL_STRING || op == OP_CALL_NUMERIC) {
                    if (d >= 256)
                        ZQ_FAIL(ERR_CORRUPT_PROGRAM_FILE);
                    ZQ_SYNC();
                    // A$ = X$(a:b): the substring goes straight into the target.
                    if (op == OP_CALL_STRING && d == fn::STR_SUBSTRING && argCount == 3 && n == 1 &&
                        *cur == OP_ASSIGN && opSubstringAssignDirect()) {
                        ZQ_RELOAD();
                        ++cur; // the assignment is done
                        continue;
                    }
                    err = op == OP_CALL_NUMERIC ? callNumericFunction(static_cast<int>(d), argCount)
                                                : callStringFunction(static_cast<int>(d), argCount);
                } else {
                    if (d - DICTIONARY_OFFSET >= r.cellCount || !r.cells[d - 256])
                        ZQ_FAIL(ERR_CORRUPT_PROGRAM_FILE);
                    DictEntry* named = r.cells[d - 256];
                    ZQ_SYNC();
                    if (op == OP_CALL_USER) {
                        err = callUserFunction(r, static_cast<int>(d), argCount, argByte);
                        if (err == EXPR_CALLED)
                            return EXPR_CALLED;
                    } else if (op == OP_ELEMENT) {
                        err = opElement(named, argCount);
                    } else if (op == OP_REDIM) {
                        err = opRedim(named, argCount);
                    } else {
                        err = opRange(named, argCount);
                    }
                }
                ZQ_RELOAD();
                if (err)
                    goto out;
            }
            err = pushOperandsAt(r, cur, sp, n - 1);
            if (err)
                goto out;
            continue;
        }
        case OP_ELEMENT_CONST: {
            const int k = *cur & 0x3F;
            int n = prefixCount(cur);
            if (n < 0)
                ZQ_FAIL(ERR_FUNCTION_ERROR);
            ZQ_SYNC();
            err = opElementConst(k);
            ZQ_RELOAD();
            if (err)
                goto out;
            err = pushOperandsAt(r, cur, sp, n);
            if (err)
                goto out;
            continue;
        }
        case OP_NOT:
        case OP_TILDE_NOT:
        case OP_NEGATE:
        case OP_ABS:
        case OP_INT:
        case OP_SGN: {
            if (sp - base < 1)
                ZQ_FAIL(ERR_RPN_STACK_EMPTY);
            if (!topSlotsAreEntries(sp, 1))
                ZQ_FAIL(ERR_CORRUPT_PROGRAM_FILE);
            const double v = numberOf(slotEntry(sp[-1]));
            double out;
            switch (op) {
            case OP_NEGATE: out = -v; break;
            case OP_ABS: out = std::fabs(v); break;
            case OP_INT: out = integerPart(v); break;
            case OP_SGN: out = signOf(v); break;
            default: out = std::fabs(v) < t.tolerance ? 1.0 : 0.0; break;
            }
            err = unaryResult(sp, out);
            break;
        }
        case 54: case 55: case 56: case 57:
            if (sp - base < 1)
                ZQ_FAIL(ERR_RPN_STACK_EMPTY);
            if (!topSlotsAreEntries(sp, 1))
                ZQ_FAIL(ERR_CORRUPT_PROGRAM_FILE);
            err = unaryResult(sp, 0.0);
            break;
        case OP_SHORT_AND:
        case OP_SHORT_OR: {
            if (sp - base < 1)
                ZQ_FAIL(ERR_RPN_STACK_EMPTY);
            if (!topSlotsAreEntries(sp, 1))
                ZQ_FAIL(ERR_CORRUPT_PROGRAM_FILE);
            const bool v = truth(numberOf(slotEntry(sp[-1])));
            if (v == (op == OP_SHORT_AND)) {
                --sp;
                break; // evaluation goes on with the operands that follow
            }
            int n = operatorCount(b, cur);
            if (n < 0)
                ZQ_FAIL(ERR_INVALID_RPN_ENTRIES);
            cur += 2 * n;
            ZQ_SYNC();
            err = skipGroup(r, op == OP_SHORT_AND);
            ZQ_RELOAD();
            if (err)
                goto out;
            continue;
        }
        default: // 58-60, 63 and unused codes: no effect
            break;
        }
        if (err)
            goto out;
        // Operands that follow the operator byte.
        {
            const std::uint8_t prefix = b & PREFIX_MASK;
            if (prefix == PREFIX_NONE)
                continue;
            int n;
            if (prefix == PREFIX_ONE)
                n = 1;
            else if (prefix == PREFIX_COUNT)
                n = *cur++ & 0x3F;
            else
                ZQ_FAIL(ERR_INVALID_RPN_ENTRIES);
            err = pushOperandsAt(r, cur, sp, n);
            if (err)
                goto out;
        }
    }
out:
    ZQ_SYNC();
    return err;
#undef ZQ_SYNC
#undef ZQ_RELOAD
#undef ZQ_FAIL
}

// The entry on top, popped; null with err set when the stack is empty or
// holds a marker there (malformed code).
inline DictEntry* popEntry(int& err)
{
    if (t.rpn.rpnNext <= t.rpn.rpnBase) {
        err = ERR_RPN_STACK_EMPTY;
        return nullptr;
    }
    const RpnSlot s = *--t.rpn.rpnNext;
    if (s < 256) {
        err = ERR_CORRUPT_PROGRAM_FILE;
        return nullptr;
    }
    return slotEntry(s);
}

// The number on top, popped; 0 when the stack is empty, and 0 with err set
// for a marker.
inline double popNumber(int& err)
{
    if (t.rpn.rpnNext <= t.rpn.rpnBase)
        return 0.0;
    DictEntry* e = popEntry(err);
    return e ? numberOf(e) : 0.0;
}

// ---- Error handling ----

const std::uint8_t* statementOf(const std::uint8_t* clauseStart)
{
    CodeCursor c{clauseStart};
    c.skipClauseHeader();
    return c.p;
}

bool isIoStatement(int code) { return (code >= 16 && code <= 31) || code == ST_EXECUTE; }

} // namespace

std::uint32_t execdetail::codeEpoch() { return g_formEpoch; }

int errorCondition(int error)
{
    switch (error) {
    case 4: case 58: return COND_SOFLOW;
    case 2: case 726: return COND_CONV;
    case 3: return COND_OFLOW;
    case 5: return COND_HELP;
    case 6: return COND_ZDIV;
    case 9999: return COND_ATTN;
    case 1: return COND_EVENT;
    case 61: case 4148: return COND_LOCKED;
    case 54: case 4239: case 4270: return COND_EOF;
    case 4272: case 4273: return COND_NOKEY;
    case 57: return COND_NOREC;
    case 53: return COND_DUPREC;
    case 701: return COND_PAGEOFLOW;
    case 4145: return COND_TIMEOUT;
    default: return COND_ERROR;
    }
}

int conditionSlot(int condition)
{
    switch (condition) {
    case COND_SOFLOW: return 0;
    case COND_CONV: return 1;
    case COND_OFLOW: return 2;
    case COND_HELP: return 3;
    case COND_ZDIV: return 4;
    case COND_PAGEOFLOW: return 5;
    case COND_EOF: case COND_IOERR: case COND_NOKEY: case COND_NOREC: case COND_DUPREC: return 6;
    case COND_ATTN: return 7;
    case COND_ERROR: return 8;
    case COND_LOCKED: case COND_TIMEOUT: return 9;
    case COND_EVENT: return 10;
    default: return -1;
    }
}

bool findTrapClause(bool io, const std::uint8_t* statement, int condition, int error, int& target)
{
    const std::uint8_t* p = statement;
    for (int hops = 0; hops < 4; ++hops) {
        int n = prefixCount(p);
        if (n < 0)
            return false;
        p += 2 * n;
        bool followed = false;
        while ((*p & PREFIX_MASK) != PREFIX_FINAL) {
            const int code = *p & 0x3F;
            n = prefixCount(p);
            if (n == 1) {
                const int value = read16(p);
                if (code == COND_EXIT) {
                    // The error clauses of a named EXIT line.
                    if (!validLine(t.curpcb, value)) {
                        target = -ERR_NOT_EXIT_LINE;
                        return true;
                    }
                    const std::uint8_t* code2 = t.curpcb->lineptr[value].codePointer;
                    const std::uint8_t* stmt = statementOf(code2);
                    if ((*stmt & 0x3F) != ST_EXIT) {
                        target = -ERR_NOT_EXIT_LINE;
                        return true;
                    }
                    p = stmt;
                    followed = true;
                    break;
                }
                const bool any = (code == COND_ERROR || (io && code == COND_IOERR)) && error != 701;
                if (code == condition || any) {
                    target = value;
                    return true;
                }
            }
            p += 2 * (n > 0 ? n : 0);
        }
        if (!followed)
            return false;
    }
    return false;
}

int findErrorHandler(int error, const std::uint8_t* statement)
{
    PCB* pc = t.curpcb;
    int slot;
    bool io = false;
    int condition = 0;
    switch (error) {
    case ERR_CONNECTION_FAILURE: slot = 0; break;
    case ERR_ATTENTION: slot = 7; condition = COND_ATTN; break;
    case ERR_TRIGGER_HELP: slot = 3; condition = COND_HELP; break;
    case ERR_TRIGGER_FKEY: slot = 8; break;
    default: {
        condition = errorCondition(error);
        const int code = statement ? (*statement & 0x3F) : -1;
        io = isIoStatement(code);
        if (io && exec.ioErrorsOption23 &&
            (condition == COND_SOFLOW || condition == COND_CONV || condition == COND_OFLOW))
            io = false;
        int target = 0;
        if (statement && findTrapClause(io, statement, condition, error, target)) {
            return target;
        }
        slot = conditionSlot(condition);
        break;
    }
    }
    const OnCondition* on = pc->onConditions;
    if (condition != COND_HELP) {
        if (io && (on[slot].lineIndex == ON_SYSTEM || condition == COND_ERROR))
            slot = on[6].lineIndex != ON_SYSTEM ? 6 : 8;
        else if (condition != COND_ATTN && on[slot].lineIndex == ON_SYSTEM)
            slot = 8;
    }
    const OnCondition& c = on[slot];
    if (c.lineIndex < 0)
        return c.lineIndex;
    return c.lineIndex | (c.gosub ? HANDLER_GOSUB << 16 : 0);
}

bool isSoflowIgnored()
{
    PCB* pc = t.curpcb;
    if (!pc)
        return t.soflowIgnored;
    const OnCondition* on = pc->onConditions;
    if (exec.soflowOption70)
        return on[0].lineIndex == ON_IGNORE;
    if (t.soflowIgnored)
        return true;
    if (exec.clauseStart) {
        const std::uint8_t* stmt = statementOf(exec.clauseStart);
        int target = 0;
        if (findTrapClause(false, stmt, COND_SOFLOW, ERR_STRING_OVERFLOW, target) && target != -ERR_NOT_EXIT_LINE)
            return target == TARGET_IGNORE;
    }
    return on[0].lineIndex == ON_IGNORE || (on[0].lineIndex == ON_SYSTEM && on[8].lineIndex == ON_IGNORE);
}

int currentStatementByte() { return exec.clauseStart ? *statementOf(exec.clauseStart) : 0; }

const std::uint8_t* skipClause(const std::uint8_t* code)
{
    CodeCursor c{code};
    c.skipClauseHeader();
    c.skipOperands();
    return c.p;
}

bool markFailedExecute(int error)
{
    FlowStackEntry* ie = t.flow.lastFlowInterrupt;
    if (!ie || ie->runStatus != RUNSTAT_EXEC || !ie->flow_pcb || error == 0)
        return false;
    PCB* pc = ie->flow_pcb;
    if (ie->clauseOffset < 0 || !validLine(pc, ie->lineIndex))
        return false;
    pc->lastError = static_cast<std::int16_t>(error < 0 ? -error : error);
    pc->pendingClause = static_cast<std::int16_t>(-ie->clauseOffset - 1);
    return true;
}

void noteErrorValue(const void* address)
{
    g_notedErrorValue = address;
    g_notedErrorClause = exec.clauseStart;
}

int lastErrorNumber() { return t.curpcb ? t.curpcb->lastError : 0; }

int lastErrorLineNumber()
{
    PCB* pc = t.curpcb;
    if (!pc || pc->errorLine < 0 || pc->errorLine >= pc->m_lineCount)
        return 0;
    return pc->lineptr[pc->errorLine].lineNumber();
}

namespace {

// ---- Control statements ----

// Continue with the line that follows line `index`.
Flow followLine(Regs& r, int index, int& err)
{
    if (!validLine(r, index)) {
        err = ERR_LINE_NOT_FOUND;
        return F_ERROR;
    }
    const int next = r.pc->lineptr[index].nextLine;
    if (next == NEXT_END)
        return F_END;
    if (next == NEXT_TRANSIENT) {
        // After the last of the lines typed at the prompt: they are done.
        r.nextLine = NEXT_TRANSIENT;
        return F_NEXT_LINE;
    }
    if (next < 0) {
        err = ERR_LINE_NOT_FOUND;
        return F_ERROR;
    }
    r.targetLine = next;
    r.targetOffset = 0;
    return F_LINE;
}

Flow jumpToLine(Regs& r, int index, int offset, int& err)
{
    if (!validLine(r, index)) {
        err = ERR_LINE_NOT_FOUND;
        return F_ERROR;
    }
    // Offsets come from stored code: never let one point past its line.
    if (offset < 0 || offset >= r.pc->lineptr[index].codePointer[-1]) {
        err = ERR_CORRUPT_PROGRAM_FILE;
        return F_ERROR;
    }
    r.targetLine = index;
    r.targetOffset = offset;
    return F_LINE;
}

// A (line, negated code offset) pair; afterFinal continues after the byte
// found there (the final byte of a FOR or NEXT clause).
Flow jumpPair(Regs& r, const std::uint8_t* p, bool afterFinal, int& err)
{
    const int line = read16(p);
    const int offset = -read16(p + 2) + (afterFinal ? 1 : 0);
    return jumpToLine(r, line, offset, err);
}

Flow conditionalTarget(Regs& r, int target, const std::uint8_t* afterField, bool alwaysFollow, int& err)
{
    if (target >= 0) {
        if (!validLine(r, target)) {
            err = ERR_LINE_NOT_FOUND;
            return F_ERROR;
        }
        const std::uint8_t* c = r.pc->lineptr[target].codePointer;
        if (!alwaysFollow && c[0] == 0 && (c[1] & 0x3F) == ST_JUMP)
            return jumpToLine(r, target, JUMP_CLAUSE_BYTES, err);
        return followLine(r, target, err);
    }
    if (target == -2)
        return F_NEXT_LINE;
    if (afterField - target >= r.code + r.code[-1]) {
        err = ERR_CORRUPT_PROGRAM_FILE;
        return F_ERROR;
    }
    r.cursor = afterField - target;
    return F_CURSOR;
}

ForEntry* findForEntry(DictEntry* control)
{
    for (ForEntry* f = t.forStack.top; f > t.forStack.base;) {
        --f;
        if (f->control == control)
            return f;
    }
    return nullptr;
}

Flow runFor(Regs& r, const std::uint8_t* stmt, int& err)
{
    if (t.rpn.depth() < 3) {
        err = ERR_RPN_STACK_EMPTY;
        return F_ERROR;
    }
    if (!topSlotsAreEntries(t.rpn.rpnNext, 3)) {
        err = ERR_CORRUPT_PROGRAM_FILE;
        return F_ERROR;
    }
    const double step = popNumber(err);
    double limit = popNumber(err);
    DictEntry* control = popRpn();
    limit += step >= 0 ? t.tolerance : -t.tolerance;
    ForEntry* f = findForEntry(control);
    if (f) {
        f->step = step;
        f->limit = limit;
        f->direction = step >= 0 ? 1 : 0;
    } else if ((err = pushForEntry(control, step, limit)) != 0) {
        return F_ERROR;
    }
    const double v = numberOf(control);
    const bool skip = step >= 0 ? v > limit : v < limit;
    if (!skip)
        return F_NEXT_CLAUSE;
    // The jump past the NEXT ends the clause: what its assignment left on
    // the operand stack goes, as it does when the loop runs.
    t.rpn.rpnNext = t.rpn.rpnBase;
    const std::uint8_t* p = stmt;
    if (prefixCount(p) < 2) {
        err = ERR_CORRUPT_PROGRAM_FILE;
        return F_ERROR;
    }
    return jumpPair(r, p, true, err);
}

Flow runNext(Regs& r, const std::uint8_t* stmt, int& err)
{
    DictEntry* control = popEntry(err);
    if (!control)
        return F_ERROR;
    ForEntry* f = findForEntry(control);
    if (!f) {
        err = ERR_NEXT_BEFORE_FOR;
        return F_ERROR;
    }
    double* value = numberPointer(control);
    const double v = loadNumber(value) + f->step;
    storeNumberAt(value, v);
    const bool within = f->direction ? v <= f->limit : v >= f->limit;
    if (!within)
        return F_NEXT_CLAUSE;
    const std::uint8_t* p = stmt;
    if (prefixCount(p) < 2) {
        err = ERR_CORRUPT_PROGRAM_FILE;
        return F_ERROR;
    }
    return jumpPair(r, p, true, err);
}

Flow runGosub(Regs& r, int target, const std::uint8_t* resume, int& err)
{
    if (!validLine(r, target)) {
        err = ERR_LINE_NOT_FOUND;
        return F_ERROR;
    }
    // RETURN resumes after the GOSUB clause's final byte at resume.
    const std::uint8_t* after = resume + 1;
    if ((*resume & PREFIX_MASK) != PREFIX_FINAL) {
        CodeCursor c{resume};
        c.skipOperands();
        after = c.p;
    }
    err = pushReturnPoint(r.lineIndex, static_cast<int>(r.clauseStart - r.code),
                          static_cast<int>(after - r.code), false);
    if (err)
        return F_ERROR;
    ++exec.blockDepth;
    return jumpToLine(r, target, 0, err);
}

// ON expr GOTO/GOSUB list, with an optional NONE group.
Flow runListJump(Regs& r, const std::uint8_t* stmt, bool gosub, int& err)
{
    const double v = popNumber(err);
    if (err)
        return F_ERROR;
    const std::uint8_t* p = stmt + 1;
    const int count = prefixCount(p);
    if (count < 0) {
        err = ERR_INVALID_RPN_ENTRIES;
        return F_ERROR;
    }
    const std::uint8_t* list = p;
    p += 2 * count;
    const double k = std::floor(v + 0.500001);
    int target;
    const std::uint8_t* field;
    if (k >= 1 && k <= count) {
        field = list + 2 * (static_cast<int>(k) - 1);
        target = read16(field);
    } else if ((*p & PREFIX_MASK) == PREFIX_ONE && (*p & 0x3F) == ST_STOP) {
        field = p + 1;
        target = read16(field);
    } else {
        return F_NEXT_CLAUSE;
    }
    // The final byte of the clause: where a GOSUB returns to.
    const std::uint8_t* fin = stmt;
    {
        CodeCursor c{stmt};
        c.skipOperands();
        fin = c.p - 1;
    }
    if (target < 0) {
        if (field + 2 - target >= r.code + r.code[-1]) {
            err = ERR_CORRUPT_PROGRAM_FILE;
            return F_ERROR;
        }
        r.cursor = field + 2 - target;
        if (!gosub)
            return F_CURSOR;
    }
    if (gosub) {
        if (target < 0) {
            err = ERR_LINE_NOT_FOUND;
            return F_ERROR;
        }
        return runGosub(r, target, fin, err);
    }
    return jumpToLine(r, target, 0, err);
}

Flow runOn(Regs& r, const std::uint8_t* stmt, int& err)
{
    const std::uint8_t* p = stmt + 1;
    const std::uint8_t cb = *p++;
    const int condition = cb & 0x3F;
    int kind = 0;
    if ((cb & PREFIX_MASK) == PREFIX_NONE)
        kind = *p++ & 0x3F;
    const int target = read16(p);
    switch (condition) {
    case COND_ATTN:
        if (exec.attnOption65)
            return F_NEXT_CLAUSE;
        break;
    case COND_FNKEY: {
        const int key = roundToInt32(popNumber(err));
        if (err)
            return F_ERROR;
        if (!((key >= 0 && key <= 512) || (key >= 1000 && key <= 10000))) {
            err = ERR_INVALID_FKEY;
            return F_ERROR;
        }
        r.pc->fkeyHandlers[key] = (target & 0xFFFF) | (kind << 16);
        return F_NEXT_CLAUSE;
    }
    case COND_EVENT:
        r.pc->fkeyHandlers[FKEY_EVENT] = (target & 0xFFFF) | (kind << 16);
        return F_NEXT_CLAUSE;
    case COND_ERROR: case COND_CONV: case COND_IOERR: case COND_PAGEOFLOW: case COND_SOFLOW:
    case COND_OFLOW: case COND_HELP: case COND_ZDIV: case COND_LOCKED:
        break;
    default:
        err = ERR_BAD_ON_CONDITION;
        return F_ERROR;
    }
    OnCondition& c = r.pc->onConditions[conditionSlot(condition)];
    c.lineIndex = static_cast<std::int16_t>(target);
    c.gosub = kind == ST_GOSUB ? 1 : 0;
    return F_NEXT_CLAUSE;
}

// IF, DO and the conditional LOOP once their condition is known.
Flow conditionFlow(Regs& r, const std::uint8_t* stmt, int code, bool v, int& err)
{
    if (code == ST_LOOP) {
        const int s = read16(stmt + 1);
        if (v || s == -2)
            return F_NEXT_LINE;
        const std::uint8_t* x = stmt + 3 - s;
        if (x < r.code || x + 7 > r.code + r.code[-1]) {
            err = ERR_CORRUPT_PROGRAM_FILE;
            return F_ERROR;
        }
        const int line = read16(x + 2);
        const int offset = -read16(x + 5);
        return jumpToLine(r, line, offset, err);
    }
    if (v)
        return F_NEXT_CLAUSE;
    return conditionalTarget(r, read16(stmt + 1), stmt + 3, code == ST_DO, err);
}

Flow runLoop(Regs& r, const std::uint8_t* stmt, int& err)
{
    if (*stmt == 0xFE) {
        if (stmt[5] != 0xAC)
            return jumpPair(r, stmt + 2, false, err);
        const bool v = truth(popNumber(err));
        if (err)
            return F_ERROR;
        if (v)
            return jumpPair(r, stmt + 6, false, err);
        const int s = read16(stmt + 2);
        if (s == -2)
            return F_NEXT_LINE;
        const std::uint8_t* x = stmt + 4 - s;
        if (x < r.code || x + 6 > r.code + r.code[-1]) {
            err = ERR_CORRUPT_PROGRAM_FILE;
            return F_ERROR;
        }
        return jumpPair(r, x + 2, false, err);
    }
    const bool v = truth(popNumber(err));
    if (err)
        return F_ERROR;
    return conditionFlow(r, stmt, ST_LOOP, v, err);
}

// Text of the first value on the stack, for CHAIN and EXECUTE. With
// keepValues (CHAIN) the values after it stay on the stack, moved down one
// slot, so that the end of the run can pass them on without the target.
int takeHandoverText(int tooLong, bool keepValues)
{
    if (t.rpn.empty())
        return ERR_RPN_STACK_EMPTY;
    // Only damaged code hands over a marker or a number.
    if (*t.rpn.rpnBase < 256 || !slotEntry(*t.rpn.rpnBase)->isString())
        return ERR_CORRUPT_PROGRAM_FILE;
    DictEntry* e = slotEntry(*t.rpn.rpnBase);
    const CountedString* s = e->stringValue();
    if (s->length < 0)
        return ERR_CORRUPT_PROGRAM_FILE;
    if (s->length > MAX_HANDOVER_TEXT)
        return tooLong;
    exec.commandText.assign(s->bytes(), static_cast<std::size_t>(s->length));
    if (keepValues) {
        const std::ptrdiff_t rest = t.rpn.rpnNext - t.rpn.rpnBase - 1;
        std::memmove(t.rpn.rpnBase, t.rpn.rpnBase + 1, static_cast<std::size_t>(rest) * sizeof(RpnSlot));
        t.rpn.rpnNext = t.rpn.rpnBase + rest;
    } else {
        t.rpn.rpnNext = t.rpn.rpnBase;
    }
    return 0;
}

// Pops the return point or call entry on top and takes up its line.
bool popToCaller(Regs& r, int mode, FlowResume& out, int& err)
{
    err = popFlowEntry(mode, out);
    if (err)
        return false;
    lowerBlockDepth();
    switchProgram(r);
    if (!validLine(r, out.lineIndex)) {
        err = ERR_LINE_NOT_FOUND;
        return false;
    }
    r.targetLine = out.lineIndex;
    return true;
}

Flow runControl(Regs& r, const std::uint8_t* stmt, int code, int& err)
{
    const std::uint8_t sb = *stmt;
    switch (code) {
    case ST_GOSUB:
        if ((sb & PREFIX_MASK) == PREFIX_NONE)
            return runListJump(r, stmt, true, err);
        return runGosub(r, read16(stmt + 1), stmt + 3, err);
    case ST_RETURN: {
        const FlowStackEntry* back = popReturnPoint();
        if (!back) {
            err = ERR_RETURN_WITHOUT_GOSUB;
            return F_ERROR;
        }
        // Read before anything can push over the popped entry.
        const int line = back->lineIndex;
        const int resume = back->resumeOffset;
        lowerBlockDepth();
        switchProgram(r);
        if (!validLine(r, line)) {
            err = ERR_LINE_NOT_FOUND;
            return F_ERROR;
        }
        // A GOSUB recorded where its clause ends; an error handler, the
        // clause to take up.
        r.targetLine = line;
        r.targetOffset = resume;
        return F_LINE;
    }
    case ST_FOR:
        return runFor(r, stmt, err);
    case ST_NEXT:
        return runNext(r, stmt, err);
    case ST_JUMP: {
        const int target = read16(stmt + 1);
        if (target == -2)
            return F_NEXT_CLAUSE;
        if (target < 0) {
            err = ERR_LINE_NOT_FOUND;
            return F_ERROR;
        }
        return followLine(r, target, err);
    }
    case ST_FNEND: {
        FlowStackEntry* call = nullptr;
        for (FlowStackEntry* f = t.flow.flowStackNext; f > t.flow.flowStackBase;) {
            --f;
            if (f->kind == FLOW_CALL) {
                call = f;
                break;
            }
        }
        if (t.flow.depth() == 0 || t.flow.flowStackNext[-1].kind == FLOW_RETURN || !call) {
            err = ERR_FNEND_OUTSIDE_FUNCTION;
            return F_ERROR;
        }
        t.rpn.rpnNext = t.rpn.rpnBase;
        FlowResume out;
        while (t.flow.flowStackNext - 1 > call)
            popFlowEntry(POP_DISCARD, out);
        if (!popToCaller(r, POP_PUSH_VALUE, out, err))
            return F_ERROR;
        r.targetOffset = out.clauseOffset;
        r.stopOffset = out.resumeOffset;
        return F_RESUME_EXPR;
    }
    case ST_IF:
    case ST_DO: {
        if (code == ST_DO && sb == 0x7B)
            return F_NEXT_CLAUSE;
        const bool v = truth(popNumber(err));
        if (err)
            return F_ERROR;
        return conditionFlow(r, stmt, code, v, err);
    }
    case ST_ON:
        return runOn(r, stmt, err);
    case ST_CONTINUE:
    case ST_RETRY: {
        PCB* pc = r.pc;
        if (pc->errorLine < 0 || !validLine(pc, pc->errorLine)) {
            err = ERR_CANNOT_RETRY;
            return F_ERROR;
        }
        int offset = pc->errorOffset;
        if (code == ST_CONTINUE && pc->lastError != 1) {
            const std::uint8_t* c = pc->lineptr[pc->errorLine].codePointer;
            offset = static_cast<int>(skipClause(c + offset) - c);
        }
        return jumpToLine(r, pc->errorLine, offset, err);
    }
    case ST_GOTO: {
        if ((sb & PREFIX_MASK) == PREFIX_NONE)
            return runListJump(r, stmt, false, err);
        const int target = read16(stmt + 1);
        if (target < 0) // the jump clause of a single-line function
            return F_NEXT_CLAUSE;
        return jumpToLine(r, target, 0, err);
    }
    case ST_EXIT:
        if ((sb & PREFIX_MASK) != PREFIX_ONE)
            return F_NEXT_CLAUSE;
        return followLine(r, read16(stmt + 1), err);
    case ST_STOP:
    case ST_END: {
        if ((sb & PREFIX_MASK) != PREFIX_FINAL) {
            const int group = stmt[1] & 0x3F;
            if (t.rpn.empty() && (group == ST_IF || group == 11))
                return F_NEXT_CLAUSE;
            err = ERR_CORRUPT_PROGRAM_FILE;
            return F_ERROR;
        }
        const double value = popNumber(err);
        if (err)
            return F_ERROR;
        exec.exitCode = roundToInt32(value);
        t.rpn.rpnNext = t.rpn.rpnBase;
        if (exec.hooks.restoreCurrentProgram) {
            exec.hooks.restoreCurrentProgram();
            loadProgram(r);
        }
        return F_END;
    }
    case ST_CHAIN: {
        err = takeHandoverText(ERR_FILE_NAME_TOO_LONG, true);
        if (err)
            return F_ERROR;
        r.pc->pendingClause = static_cast<std::int16_t>(r.clauseStart - r.code + 1);
        bool files = false;
        for (const std::uint8_t* p = stmt + 1; (p[-1] & PREFIX_MASK) != PREFIX_FINAL;) {
            if ((*p & 0x3F) == (KEYWORD_FILES & 0x3F))
                files = true;
            const std::uint8_t* q = p;
            int n = prefixCount(q);
            if (n < 0)
                break;
            p = q + 2 * n;
        }
        setStatus(RUNSTAT_CHAIN);
        if (exec.hooks.endProgramRun) {
            err = exec.hooks.endProgramRun(files ? 0 : 1, r.lineIndex, static_cast<int>(r.clauseStart - r.code));
            if (err)
                return F_ERROR;
        }
        r.stopStatus = RUNSTAT_CHAIN;
        r.pushInterrupt = false;
        return F_STOP;
    }
    case ST_EXECUTE: {
        err = takeHandoverText(ERR_EXECUTE_TOO_LONG, false);
        if (err)
            return F_ERROR;
        r.stopStatus = RUNSTAT_EXEC;
        r.stopOffset = static_cast<int>(skipClause(r.clauseStart) - r.code);
        return F_STOP;
    }
    case ST_LOOP:
        return runLoop(r, stmt, err);
    default:
        t.rpn.rpnNext = t.rpn.rpnBase;
        return F_NEXT_CLAUSE;
    }
}

// ---- Decoded lines ----

// The element of array e (a numeric or string array of subs dimensions,
// as wanted) that the subscripts x, y name: its index, or -1 when the
// evaluator would report something.
[[gnu::always_inline]] inline std::int64_t formIndex(const DictEntry* e, std::uint8_t wanted, int subs, double x,
                                                     double y)
{
    if ((e->type & (TYPE_DIMS | TYPE_HEAP | TYPE_STRING | TYPE_FUNCTION)) != (wanted | subs))
        return -1;
    const int base = t.arrayBase;
    std::int64_t i = static_cast<std::int64_t>(roundFast(x)) - base;
    if (outside(i, e->curDims[0]))
        return -1;
    if (subs == 2) {
        const std::int64_t j = static_cast<std::int64_t>(roundFast(y)) - base;
        if (outside(j, e->curDims[1]))
            return -1;
        i = i * e->curDims[1] + j;
    }
    return i;
}

// The counted string of element index of string array e.
inline CountedString* stringElement(DictEntry* e, std::int64_t index)
{
    auto* base = static_cast<char*>(e->valuePointer());
    return base ? reinterpret_cast<CountedString*>(base + index * e->elementSize()) : nullptr;
}

// Stores a string value into dst (room maxLen): false when it does not fit
// (the general way applies the overflow rules).
[[gnu::always_inline]] inline bool storeFormString(CountedString* dst, std::int32_t maxLen, const CountedString* src)
{
    std::int32_t len = src->length;
    if (len < 0)
        len = 0;
    if (len > maxLen)
        return false;
    std::memmove(dst->bytes(), src->bytes(), static_cast<std::size_t>(len));
    dst->length = len;
    return true;
}

// A clause that declined this often runs the general way from then on.
constexpr int DECLINE_LIMIT = 64;

// A general statement ran out of line (LIBRARY loads programs, MAT and the
// rest work on values) and may have changed what a program holds: every
// form is checked against its line's bytes again, the current line's at
// once.
LineForm* refreshForm(Regs& r)
{
    ++g_formEpoch;
    if (r.breaks || r.lineWatched || !validLine(r, r.lineIndex) || r.lines[r.lineIndex].codePointer != r.code)
        return nullptr;
    return r.forms->form(r.lineIndex, r.lines[r.lineIndex], g_formEpoch, r.cells, r.cellCount);
}

// Where the jump of clause c to a line leads, found once per run: false
// when the jump would fail or end the run (the general way takes it).
[[gnu::noinline]] bool resolveJump(const Regs& r, ClauseForm& c)
{
    if (!validLine(r, c.line))
        return false;
    const LineEntry& line = r.lines[c.line];
    int to = c.line;
    int offset = 0;
    switch (c.jump) {
    case FJ_LINE:
        offset = c.jumpOffset;
        break;
    case FJ_ELSE:
        // A line holding an ELSE jump clause is entered after it.
        if (line.codePointer[0] == 0 && (line.codePointer[1] & 0x3F) == ST_JUMP) {
            offset = JUMP_CLAUSE_BYTES;
            break;
        }
        [[fallthrough]];
    case FJ_FOLLOW:
        if (line.nextLine < 0)
            return false;
        to = line.nextLine;
        break;
    default:
        return false;
    }
    if (offset < 0 || offset >= r.lines[to].codePointer[-1])
        return false;
    // Landing on the end of a line (a FOR that closes it): the next line.
    const LineEntry& target = r.lines[to];
    if (offset > 0 && target.codePointer[offset] >= HIGH_TERMINATE_CLAUSE && target.nextLine >= 0) {
        to = target.nextLine;
        offset = 0;
    }
    c.toLine = static_cast<std::int16_t>(to);
    c.toOffset = static_cast<std::int16_t>(offset);
    c.resolved = g_formEpoch;
    return true;
}

// Runs clause c of line form lf from its steps (the caller checked that the
// program has the cells the line names). F_DECLINE, with nothing changed a
// program sees, when a check fails: the clause then runs the general way
// from its start. Otherwise where execution goes (F_NEXT_CLAUSE: to the
// clause's end); F_ERROR (err set) only from a control statement, as the
// general way reports it.
bool runCallWithin(Regs& r, const FormStep& call, const double* n, DictEntry* const* s, double& value);

// Parameter entries of calls run within a clause, by nesting level.
constexpr int MAX_CALLS_WITHIN = 8;
DictEntry g_callParams[MAX_CALLS_WITHIN][CallShape::MAX_PARAMS];
int g_callsWithin = 0;

// Numbers that calls run within the clause being run assigned to (other
// than their own parameters and results), with the values they had: put
// back when the clause declines, as the general way makes the calls again.
struct NotedWrite {
    void* at;
    double old;
};
constexpr int MAX_NOTED_WRITES = 32;
NotedWrite g_noted[MAX_NOTED_WRITES];
int g_notedCount = 0;

// Notes the number at `at` before a call first assigns to it; false when
// there is no room left (the call then declines).
bool noteWrite(void* at)
{
    for (int i = 0; i < g_notedCount; ++i)
        if (g_noted[i].at == at)
            return true;
    if (g_notedCount == MAX_NOTED_WRITES)
        return false;
    g_noted[g_notedCount++] = {at, loadNumber(at)};
    return true;
}

// The clause declined: what its calls assigned is put back, newest first.
inline void undoWrites()
{
    while (g_notedCount > 0) {
        --g_notedCount;
        storeNumberAt(g_noted[g_notedCount].at, g_noted[g_notedCount].old);
    }
}

// A clause that ran calls within it is done: their lines count and what
// they assigned stays.
inline void takeCalls(Regs& r, const ClauseForm& c)
{
    if (c.calls && g_callsWithin == 0) {
        exec.linesExecuted += r.callLines;
        r.pollCountdown = r.callCountdown;
        g_notedCount = 0;
    }
}

// Where a run of steps stopped.
enum class StepsEnd { STATEMENT, LINE_END, FAIL };

#define ZQ_STEP_TABLE                                                                                                 \
    static const void* const handlers[FC_COUNT] = {                                                                   \
        &&l_load,     &&l_element,   &&l_sload,  &&l_selement,   &&l_add,       &&l_subtract, &&l_multiply,           \
        &&l_divide,   &&l_power,     &&l_and,    &&l_or,         &&l_equal,     &&l_not_equal, &&l_less,              \
        &&l_greater,  &&l_less_equal, &&l_greater_equal,         &&l_scompare,  &&l_not,                              \
        &&l_negate,   &&l_abs,       &&l_int,    &&l_sgn,        &&l_move,      &&l_jump_false, &&l_jump_true,        \
        &&l_concat,   &&l_substring, &&l_call,   &&l_arg,        &&l_check,     &&l_user,     &&l_mod,                \
        &&l_rem,      &&l_len,       &&l_pos,    &&l_str,        &&l_uprc,      &&l_lwrc,     &&l_clause,             \
        &&l_line,     &&l_line_end,  &&l_statement,                                                                   \
    };                                                                                                                \
    static_assert(FC_COUNT == 43, "every step code has its handler, in order")
#define ZQ_DISPATCH() goto* handlers[k->code]
#define ZQ_NEXT()                                                                                                     \
    do {                                                                                                              \
        ++k;                                                                                                          \
        ZQ_DISPATCH();                                                                                                \
    } while (0)

// Runs the steps of a line's stream (registers n and s of the line lf) from
// at on, one indirect jump to each: it stops at a statement step or the
// line's end (at on it), or when a check fails (at on the failing step).
[[gnu::noinline]] StepsEnd runStream(Regs& r, const LineForm& lf, const FormStep*& at, double* n, DictEntry** s)
{
    ZQ_STEP_TABLE;
    DictEntry* const* const cells = r.cells;
    const LineForm* const f = &lf;
    const FormStep* k = at;
#define ZQ_STREAM_STOP(how)                                                                                           \
    do {                                                                                                              \
        at = k;                                                                                                       \
        return how;                                                                                                   \
    } while (0)
#define ZQ_STREAM_STATEMENT() ZQ_STREAM_STOP(StepsEnd::STATEMENT)
#define ZQ_STREAM_LINE_END() ZQ_STREAM_STOP(StepsEnd::LINE_END)
#define ZQ_STREAM_FAIL() ZQ_STREAM_STOP(StepsEnd::FAIL)
    ZQ_DISPATCH();
#include "zqs/exec/stepstream.inc"
#undef ZQ_STREAM_STATEMENT
#undef ZQ_STREAM_LINE_END
#undef ZQ_STREAM_FAIL
#undef ZQ_STREAM_STOP
}

// The steps of clause c of line lf: false when a check fails.
[[gnu::always_inline]] inline bool runSteps(Regs& r, const LineForm& lf, const ClauseForm& c, double* n, DictEntry** s)
{
    const FormStep* k = lf.steps.data() + c.firstStep;
    return runStream(r, lf, k, n, s) == StepsEnd::STATEMENT;
}

// An FK_IO clause of line form lf after its steps: its values on the
// operand stack as the evaluator leaves them, then the statement. On an
// error the values stay there (the error names the failing one from the
// top) and F_ERROR goes to the general loop's error step.
[[gnu::noinline]] Flow runIoClause(Regs& r, const LineForm& lf, const ClauseForm& c, const double* n,
                                    DictEntry* const* s, int& err)
{
    if (!exec.hooks.ioStatement || t.rpn.end - t.rpn.rpnBase < c.ioCount)
        return F_DECLINE;
    RpnSlot* sp = t.rpn.rpnBase;
    const IoValue* v = lf.io.data() + c.ioFirst;
    for (unsigned i = 0; i < c.ioCount; ++i, ++v) {
        DictEntry* e = v->kind == IoValue::CELL     ? r.cells[v->cell]
                       : v->kind == IoValue::STRING ? s[v->reg]
                                                    : newNumberTemp(n[v->reg]);
        if (!e)
            return F_DECLINE;
        *sp++ = reinterpret_cast<RpnSlot>(e);
    }
    t.rpn.rpnNext = sp;
    r.clauseStart = r.code + c.offset;
    exec.clauseStart = r.clauseStart;
    const std::uint8_t* stmt = r.code + c.statement;
    r.cursor = stmt;
    // Record and terminal statements change no code: the line's form stays.
    err = exec.hooks.ioStatement(stmt, *stmt & 0x3F);
    refreshTables(r);
    if (err)
        return F_ERROR;
    t.rpn.rpnNext = t.rpn.rpnBase;
    return F_NEXT_CLAUSE;
}

// The statement step of clause c of line form lf after its steps
// (registers n and s).
[[gnu::always_inline]] inline Flow runStatement(Regs& r, const LineForm& lf, ClauseForm& c, const double* n,
                                                DictEntry* const* s, int& err)
{
    DictEntry* const* const cells = r.cells;
    switch (c.kind) {
    case FK_NOTHING:
        return F_NEXT_CLAUSE;
    case FK_LET: {
        DictEntry* e = cells[c.target];
        if (!e || (e->type & (TYPE_STRING | TYPE_DIMS | TYPE_LITERAL)) ||
            (e->isFunction() && (!e->m_stackDict || !e->data)))
            return F_DECLINE;
        storeNumber(e, n[c.value]);
        return F_NEXT_CLAUSE;
    }
    case FK_LET_ELEMENT: {
        DictEntry* e = cells[c.target];
        const std::int64_t i = e ? formIndex(e, TYPE_HEAP, c.subscripts, n[c.sub[0]], n[c.sub[1]]) : -1;
        if (i < 0)
            return F_DECLINE;
        static_cast<double*>(e->data)[i] = n[c.value];
        return F_NEXT_CLAUSE;
    }
    case FK_SLET: {
        DictEntry* e = cells[c.target];
        if (!e || (e->type & (TYPE_STRING | TYPE_DIMS | TYPE_LITERAL)) != TYPE_STRING ||
            (e->isFunction() && !e->m_stackDict))
            return F_DECLINE;
        CountedString* dst = entryStringTarget(e);
        if (!dst || !storeFormString(dst, e->curMaxLen, entryString(s[c.value])))
            return F_DECLINE;
        return F_NEXT_CLAUSE;
    }
    case FK_SLET_ELEMENT: {
        DictEntry* e = cells[c.target];
        const std::int64_t i = e ? formIndex(e, TYPE_HEAP | TYPE_STRING, c.subscripts, n[c.sub[0]], n[c.sub[1]]) : -1;
        CountedString* dst = i < 0 ? nullptr : stringElement(e, i);
        if (!dst || !storeFormString(dst, e->curMaxLen, entryString(s[c.value])))
            return F_DECLINE;
        return F_NEXT_CLAUSE;
    }
    case FK_CONDITION:
        if (truth(n[c.value]))
            return c.loop ? F_NEXT_LINE : F_NEXT_CLAUSE;
        switch (c.jump) {
        case FJ_NEXT_LINE:
            return F_NEXT_LINE;
        case FJ_CURSOR:
            r.cursor = r.code + c.jumpOffset;
            return F_CURSOR;
        default:
            if (c.resolved != g_formEpoch && !resolveJump(r, c))
                return F_DECLINE;
            r.targetLine = c.toLine;
            r.targetOffset = c.toOffset;
            return F_LINE;
        }
    case FK_JUMP:
        if (c.resolved != g_formEpoch && !resolveJump(r, c))
            return F_DECLINE;
        r.targetLine = c.toLine;
        r.targetOffset = c.toOffset;
        return F_LINE;
    case FK_NEXT: {
        DictEntry* control = cells[c.target];
        if (!control || control->isString())
            return F_DECLINE;
        ForEntry* f = findForEntry(control);
        if (!f)
            return F_DECLINE;
        double* v = numberPointer(control);
        const double next = loadNumber(v) + f->step;
        if (!(f->direction ? next <= f->limit : next >= f->limit)) {
            storeNumberAt(v, next);
            return F_NEXT_CLAUSE;
        }
        if (c.resolved != g_formEpoch && !resolveJump(r, c))
            return F_DECLINE;
        storeNumberAt(v, next);
        r.targetLine = c.toLine;
        r.targetOffset = c.toOffset;
        return F_LINE;
    }
    case FK_GOSUB: {
        // As the general way, once the target is known to be a line: a
        // full flow stack is reported there.
        if (!validLine(r, c.line) || pushReturnPoint(r.lineIndex, c.offset, c.jumpOffset, false) != 0)
            return F_DECLINE;
        ++exec.blockDepth;
        r.targetLine = c.line;
        r.targetOffset = 0;
        return F_LINE;
    }
    case FK_RETURN: {
        const FlowStackEntry* back = popReturnPoint();
        if (!back)
            return F_DECLINE;
        const int line = back->lineIndex;
        const int resume = back->resumeOffset;
        lowerBlockDepth();
        switchProgram(r);
        if (!validLine(r, line)) {
            err = ERR_LINE_NOT_FOUND;
            r.clauseStart = r.code + c.offset;
            return F_ERROR;
        }
        r.targetLine = line;
        r.targetOffset = resume;
        return F_LINE;
    }
    case FK_CONTROL: {
        // Return points and calls record where the clause is.
        r.clauseStart = r.code + c.offset;
        const std::uint8_t* stmt = r.code + c.statement;
        return runControl(r, stmt, *stmt & 0x3F, err);
    }
    case FK_IO:
        return runIoClause(r, lf, c, n, s, err);
    default:
        return F_DECLINE;
    }
}

// Runs clause c of line form lf: its steps, then its statement.
[[gnu::always_inline]] inline Flow runForm(Regs& r, LineForm& lf, ClauseForm& c, int& err)
{
    double* const n = lf.numbers.data();
    DictEntry* s[FORM_STRING_REGISTERS];
    Flow f = F_DECLINE;
    if (runSteps(r, lf, c, n, s))
        f = runStatement(r, lf, c, n, s, err);
    if (f != F_DECLINE)
        takeCalls(r, c);
    else
        undoWrites();
    return f;
}

// ---- Calls run within their caller's clause ----

inline bool isFnendLine(const std::uint8_t* code)
{
    return code[-1] >= 3 && code[0] == 0 && code[1] == (ST_FNEND | PREFIX_FINAL) && code[2] >= HIGH_TERMINATE_CLAUSE;
}

// Whether cell is one a function body may assign to within its caller:
// a parameter or the result.
inline bool callLocal(const CallShape& sh, unsigned cell, unsigned fnCell)
{
    if (cell == sh.resultCell || cell == fnCell)
        return true;
    for (int i = 0; i < sh.params; ++i)
        if (sh.paramCell[i] == cell)
            return true;
    return false;
}

// Whether the jump of body clause c (resolved) stays within the function:
// at a body line's start or one of its clauses, or at the FNEND line.
bool jumpStaysWithin(const Regs& r, const CallShape& sh, const std::int16_t* body, int count, const ClauseForm& c)
{
    if (c.toLine == sh.fnend)
        return c.toOffset == 0;
    for (int i = 0; i < count; ++i) {
        if (body[i] != c.toLine)
            continue;
        if (c.toOffset == 0)
            return true;
        for (const ClauseForm& x : r.forms->table()[c.toLine]->clauses)
            if (x.offset == c.toOffset)
                return true;
        return false;
    }
    return false;
}

// Whether clause c of a function's body can run within a call: numeric
// assignments, nothing to do, conditions and jumps within the body.
bool bodyClause(const Regs& r, const CallShape& sh, unsigned fnCell, ClauseForm& c, const std::int16_t* body,
                int count)
{
    c.local = c.kind == FK_LET && callLocal(sh, c.target, fnCell);
    switch (c.kind) {
    case FK_NOTHING:
    case FK_LET_ELEMENT:
        return true;
    case FK_LET: {
        if (c.local)
            return true;
        const DictEntry* e = c.target < r.cellCount ? r.cells[c.target] : nullptr;
        return e && !(e->type & (TYPE_STRING | TYPE_DIMS | TYPE_LITERAL | TYPE_FUNCTION));
    }
    case FK_CONDITION:
        if (c.jump == FJ_NEXT_LINE || (!c.loop && c.jump == FJ_CURSOR))
            return true;
        [[fallthrough]];
    case FK_JUMP:
        return c.jump != FJ_CURSOR && (c.resolved == g_formEpoch || resolveJump(r, c)) &&
               jumpStaysWithin(r, sh, body, count, c);
    default:
        return false;
    }
}

// How the function defined at defLine (its entry at fnCell) runs when
// called, worked out from its code once per run.
void makeCallShape(Regs& r, int defLine, unsigned fnCell, LineForm& def)
{
    CallShape& sh = def.call;
    sh = CallShape{};
    sh.epoch = g_formEpoch;
    const LineEntry& dl = r.lines[defLine];
    const std::uint8_t* code = dl.codePointer;
    int resultDict = 0, paramCount = 0, clauseEnd = 0;
    const DefParam* params = nullptr;
    if (!(dl.flags() & LINE_DEF) || def.singleLineDef || code[-1] < 2 || code[0] != 0 || code[1] != 0xAC ||
        !functionLayout(*r.pc, defLine, resultDict, params, paramCount, clauseEnd) || paramCount < 1 ||
        paramCount > CallShape::MAX_PARAMS || clauseEnd >= code[-1] || code[clauseEnd] < HIGH_TERMINATE_CLAUSE)
        return;
    for (int k = 0; k < paramCount; ++k) {
        const unsigned cell = static_cast<unsigned>(params[k].dict - DICTIONARY_OFFSET);
        const DictEntry* e = cell < r.cellCount ? r.cells[cell] : nullptr;
        if (!params[k].byValue || params[k].optional || !e || e->dimensions() != 0)
            return;
        sh.paramCell[k] = static_cast<std::uint16_t>(cell);
        if (e->isString()) {
            sh.stringParams |= static_cast<std::uint8_t>(1u << k);
            sh.paramMaxLen[k] = std::max(0, params[k].maxLen > 0 ? params[k].maxLen : e->declMaxLen);
        }
    }
    const unsigned resultCell = static_cast<unsigned>(resultDict - DICTIONARY_OFFSET);
    const DictEntry* result = resultCell < r.cellCount ? r.cells[resultCell] : nullptr;
    if (!result || result->isString() || result->dimensions() != 0)
        return;
    sh.params = static_cast<std::uint8_t>(paramCount);
    sh.resultCell = static_cast<std::uint16_t>(resultCell);
    // The body: the lines up to the first FNEND line, each decoded.
    std::int16_t body[CallShape::MAX_BODY];
    int count = 0;
    int line = dl.nextLine;
    for (;; line = r.lines[line].nextLine) {
        if (!validLine(r, line))
            return;
        if (isFnendLine(r.lines[line].codePointer))
            break;
        if (r.lines[line].flags() & (LINE_NOTHING | LINE_DEF))
            return;
        if (count == CallShape::MAX_BODY)
            return;
        LineForm* f = r.forms->form(line, r.lines[line], g_formEpoch, r.cells, r.cellCount);
        if (!f || f->entryEpoch != g_formEpoch || f->steps.empty() || f->steps.front().code != FC_LINE)
            return;
        body[count++] = static_cast<std::int16_t>(line);
    }
    sh.first = static_cast<std::int16_t>(dl.nextLine);
    sh.fnend = static_cast<std::int16_t>(line);
    for (int i = 0; i < count; ++i)
        for (ClauseForm& c : r.forms->table()[body[i]]->clauses)
            if (!bodyClause(r, sh, fnCell, c, body, count))
                return;
    sh.inlined = true;
}

// A line starts within a call run within a clause: counted, and polled as
// the line loop polls; false when the poll could find something (the
// general way makes it).
inline bool startWithin(Regs& r)
{
    ++r.callLines;
    if (r.callCountdown > 0) {
        --r.callCountdown;
        return true;
    }
    if (breaksActive(r.pc) || (terminalPollActive() && !(exec.hooks.pollQuiet && exec.hooks.pollQuiet()))) {
        r.pollDeclined = true;
        return false;
    }
    r.callCountdown = exec.breakInterval;
    return true;
}

// Runs the body of a call from its first line to its FNEND line, each line
// from its steps, jumps going where the line loop takes them; its own
// parameters and result are bound. False when a check fails or a poll is
// due that could find something.
[[gnu::noinline]] bool runBody(Regs& r, const CallShape& sh)
{
    ZQ_STEP_TABLE;
    LineForm* const* const table = r.forms->table();
    DictEntry* const* const cells = r.cells;
    DictEntry* s[FORM_STRING_REGISTERS];
    int index = sh.first;
    int offset = 0;
    LineForm* f = nullptr;
    const FormStep* k = nullptr;
    double* n = nullptr;

bodyLine:
    if (!startWithin(r))
        return false;
    if (index == sh.fnend)
        return true;
    f = table[index];
    r.code = f->code;
    n = f->numbers.data();
    k = f->steps.data() + 1;
    if (offset != 0) {
        const ClauseForm* at = nullptr;
        for (const ClauseForm& x : f->clauses)
            if (x.offset == offset)
                at = &x;
        if (!at)
            return false;
        k = f->steps.data() + at->firstStep;
    }
    // Unless a jump says otherwise, on with the next line.
    index = f->nextLine;
    offset = 0;
    ZQ_DISPATCH();
#define ZQ_STREAM_STATEMENT() goto bodyStatement
#define ZQ_STREAM_LINE_END() goto bodyLine
#define ZQ_STREAM_FAIL() return false
#include "zqs/exec/stepstream.inc"
#undef ZQ_STREAM_STATEMENT
#undef ZQ_STREAM_LINE_END
#undef ZQ_STREAM_FAIL

bodyStatement: {
    const ClauseForm& c = f->clauses[k->aux];
    switch (c.kind) {
    case FK_NOTHING:
        ZQ_NEXT();
    case FK_LET: {
        DictEntry* e = cells[c.target];
        // A variable of the program has its value noted first.
        if (!c.local && (!e || (e->type & (TYPE_STRING | TYPE_DIMS | TYPE_LITERAL | TYPE_FUNCTION)) ||
                         !noteWrite(numberPointer(e))))
            return false;
        storeNumber(e, n[c.value]);
        ZQ_NEXT();
    }
    case FK_LET_ELEMENT: {
        DictEntry* e = cells[c.target];
        const std::int64_t i = e ? formIndex(e, TYPE_HEAP, c.subscripts, n[c.sub[0]], n[c.sub[1]]) : -1;
        double* const at = i < 0 ? nullptr : static_cast<double*>(e->data) + i;
        if (!at || !noteWrite(at))
            return false;
        storeNumberAt(at, n[c.value]);
        ZQ_NEXT();
    }
    case FK_CONDITION:
        if (truth(n[c.value])) {
            if (c.loop)
                goto bodyLine;
            ZQ_NEXT();
        }
        if (c.jump == FJ_CURSOR) {
            k = f->steps.data() + c.cursorStep;
            ZQ_DISPATCH();
        }
        if (c.jump == FJ_NEXT_LINE)
            goto bodyLine;
        [[fallthrough]];
    case FK_JUMP:
        if (c.resolved != g_formEpoch)
            return false;
        index = c.toLine;
        offset = c.toOffset;
        goto bodyLine;
    default:
        return false;
    }
}
}

// A call step of a clause (arguments in n), run within the clause when the
// function allows it and the call would not fail: its DEF line, body lines
// and FNEND line are counted and polled as the line loop would, the caller's
// line counted once more for taking up the clause. False when it cannot
// run so (the clause then declines, puts back what the call assigned and
// runs the general way, which makes the call).
bool runCallWithin(Regs& r, const FormStep& call, const double* n, DictEntry* const* s, double& value)
{
    DictEntry* const fn = r.cells[call.cell];
    // A function being run (its result slot bound) is not called again here.
    if (!fn || (fn->type & (TYPE_FUNCTION | TYPE_STRING | TYPE_DIMS)) != TYPE_FUNCTION || fn->data ||
        r.breaks || !r.pc->breakVariables.empty() || flowProfilerActive() || !nextFlowEntry() ||
        g_callsWithin == MAX_CALLS_WITHIN)
        return false;
    const int defLine = fn->link;
    if (defLine < 0 || defLine >= LINK_LIBRARY || !validLine(r, defLine))
        return false;
    LineForm* def = r.forms->form(defLine, r.lines[defLine], g_formEpoch, r.cells, r.cellCount);
    if (!def)
        return false;
    if (def->call.epoch != g_formEpoch)
        makeCallShape(r, defLine, call.cell, *def);
    const CallShape& sh = def->call;
    const int argCount = call.aux;
    // The room the call itself would take.
    if (!sh.inlined || sh.params != argCount || def->activeCalls ||
        t.rpn.end - t.rpn.rpnNext < 2 * argCount + CALL_SPARE_SLOTS + 2 ||
        t.work.end - t.work.next < static_cast<std::ptrdiff_t>((argCount + 2) * sizeof(DictEntry)))
        return false;
    // Strings go only to string parameters (call.b: the call's string
    // arguments) and must fit them (the general way raises the error or
    // cuts them); the body only reads them.
    if (call.b != sh.stringParams)
        return false;
    const CountedString* text[CallShape::MAX_PARAMS];
    if (sh.stringParams)
        for (int i = 0; i < argCount; ++i) {
            text[i] = (sh.stringParams >> i) & 1 ? entryString(s[(&call)[1 + i].d]) : nullptr;
            if ((sh.stringParams >> i) & 1 &&
                (!text[i] || text[i]->length < 0 || text[i]->length > sh.paramMaxLen[i]))
                return false;
        }
    // The DEF line starts as lines do.
    if (!startWithin(r))
        return false;

    // Parameters and result bound as the call binds them.
    DictEntry** const cells = &r.pc->dictEntryPointer[DICTIONARY_OFFSET];
    DictEntry* saved[CallShape::MAX_PARAMS];
    DictEntry* const params = g_callParams[g_callsWithin];
    for (int i = 0; i < argCount; ++i) {
        DictEntry& p = params[i];
        // The dimensions stay zero: no body run here dimensions anything.
        p.declFlags = p.declType = p.m_stackDict = 0;
        p.link = LINK_UNRESOLVED;
        p.spare = 0;
        if ((sh.stringParams >> i) & 1) {
            p.type = TYPE_FIXED | TYPE_HEAP | TYPE_STRING;
            p.declMaxLen = p.curMaxLen = sh.paramMaxLen[i];
            p.data = const_cast<CountedString*>(text[i]);
            p.number = 0;
        } else {
            p.type = 0;
            p.declMaxLen = p.curMaxLen = 0;
            p.data = nullptr;
            p.number = n[(&call)[1 + i].d];
        }
        saved[i] = cells[sh.paramCell[i]];
        cells[sh.paramCell[i]] = &p;
    }
    double slot = 0;
    DictEntry* const result = cells[sh.resultCell];
    void* const fnData = fn->data;
    void* const resultData = result->data;
    const std::uint8_t fnStack = fn->m_stackDict;
    const std::uint8_t resultStack = result->m_stackDict;
    fn->data = &slot;
    fn->m_stackDict = 1;
    result->data = &slot;
    result->m_stackDict = 1;
    ++def->activeCalls;
    ++g_callsWithin;
    const std::uint8_t* const callerCode = r.code;
    const std::uint8_t* const callerClause = exec.clauseStart;
    // The body's temporaries go above the caller's.
    char* const callerBase = t.work.base;
    char* const callerNext = t.work.next;
    t.work.base = callerNext;

    const bool done = runBody(r, sh);

    t.work.base = callerBase;
    t.work.next = callerNext;
    r.code = callerCode;
    exec.clauseStart = callerClause;
    --g_callsWithin;
    --def->activeCalls;
    value = slot;
    result->data = resultData;
    result->m_stackDict = resultStack;
    fn->data = fnData;
    fn->m_stackDict = fnStack;
    for (int i = argCount - 1; i >= 0; --i)
        cells[sh.paramCell[i]] = saved[i];
    if (!done || !finite(value))
        return false;
    ++r.callLines; // the caller's line taken up again
    return true;
}

// Where runFormLines leaves the run to the general loop: at the start of
// line r.lineIndex (nothing of it done), at the clause at r.cursor of a
// line it started (the clause runs the general way), or with a flow of
// that clause for the general loop's error and flow steps.
// POLLED: at the start of line r.lineIndex, after its poll found a key
// (polledKey) or break positions to look at.
enum class FormLinesEnd { LINE, POLLED, CLAUSE, FLOW };
constexpr int NOT_POLLED = -2;

// Runs lines one after another from their forms, from line r.lineIndex at
// code offset startOffset, with the line loop's line count and poll
// countdown. It leaves whatever it does not run itself (a due poll, a line
// without a form, a clause without one or declining, a flow other than
// going on to a clause or a line) to the general loop in the state the
// general loop would have had there.
[[gnu::noinline]] FormLinesEnd runFormLines(Regs& r, int& startOffset, LineForm*& form, Flow& flow, int& err,
                                             bool& declined, int& polledKey)
{
    int& countdown = r.pollCountdown;
    int index = r.lineIndex;
    int offset = startOffset;
    const std::uint32_t epoch = g_formEpoch;
    LineForm* f = nullptr;
    ZQ_STEP_TABLE;
    const FormStep* k = nullptr;
    double* n = nullptr;
    DictEntry* s[FORM_STRING_REGISTERS];
    DictEntry* const* cells = r.cells;
    const auto leave = [&](FormLinesEnd how) {
        r.lineIndex = index;
        startOffset = offset;
        return how;
    };
    // The general loop takes over at the clause the step k belongs to.
    const auto atClause = [&](const ClauseForm& c, bool decline) {
        undoWrites();
        r.cursor = r.clauseStart = r.code + c.offset;
        offset = 0;
        form = f;
        declined = decline;
        t.rpn.rpnNext = t.rpn.rpnBase;
        t.work.next = t.work.base;
        return leave(FormLinesEnd::CLAUSE);
    };
    const auto clauseOf = [&](const FormStep* at) -> ClauseForm& {
        if (at->code == FC_LINE_END)
            return f->clauses[at[-1].aux]; // the clause the line ends with
        const auto i = static_cast<unsigned>(at - f->steps.data());
        for (ClauseForm& c : f->clauses)
            if (i >= c.firstStep && i <= static_cast<unsigned>(c.firstStep + c.steps))
                return c;
        return f->clauses.front(); // not reached: every step is a clause's
    };
    const auto declineAt = [&](ClauseForm& c) {
        // A clause that keeps declining runs the general way from now on
        // (a due poll is no fault of its own).
        if (c.kind != FK_GENERAL && !r.pollDeclined && ++c.declines == DECLINE_LIMIT)
            c.kind = FK_GENERAL;
        r.pollDeclined = false;
        return atClause(c, true);
    };

enterLine:
    // Every line of the table has its slot in the forms' table.
    if (static_cast<unsigned>(index) >= static_cast<unsigned>(r.lineCount))
        return leave(FormLinesEnd::LINE);
    f = r.forms->table()[index];
    if (!f)
        return leave(FormLinesEnd::LINE);
    if (offset == 0) {
        if (f->readyEpoch != epoch)
            return leave(FormLinesEnd::LINE);
        k = f->steps.data();
    } else {
        if (f->entryEpoch != epoch)
            return leave(FormLinesEnd::LINE);
        const ClauseForm* c = nullptr;
        for (const ClauseForm& x : f->clauses)
            if (x.offset == offset)
                c = &x;
        if (!c)
            return leave(FormLinesEnd::LINE);
        // The line's start is made first, then its clause.
        k = f->steps.data() + c->firstStep - 1;
    }
    n = f->numbers.data();
    if (countdown == 0) {
        // The poll, as the general loop makes it: a key to act on, or
        // break positions to look at, are left to it.
        countdown = exec.breakInterval;
        exec.lineNumber = f->lineNumber;
        r.breaks = breaksActive(r.pc);
        const int key = terminalPollActive() ? pollTerminalKey() : -1;
        if (key >= 0 || r.breaks) {
            polledKey = key;
            return leave(FormLinesEnd::POLLED);
        }
        ++countdown; // the line that polls is not counted down
    }
    // The line's start, as the general loop makes it.
    --countdown;
    ++exec.linesExecuted;
    exec.lineNumber = f->lineNumber;
    r.lineIndex = index;
    r.code = f->code;
    r.nextLine = f->nextLine;
    offset = 0;

    ++k;
    ZQ_DISPATCH();
#define ZQ_STREAM_STATEMENT() goto atStatement
#define ZQ_STREAM_LINE_END() goto nextLine
#define ZQ_STREAM_FAIL() return declineAt(clauseOf(k))
#include "zqs/exec/stepstream.inc"
#undef ZQ_STREAM_STATEMENT
#undef ZQ_STREAM_LINE_END
#undef ZQ_STREAM_FAIL

atStatement: {
    ClauseForm& c = f->clauses[k->aux];
    Flow fl;
    switch (c.kind) {
    case FK_GENERAL:
        return atClause(c, false);
    case FK_LET: {
        DictEntry* e = cells[c.target];
        if (e && !(e->type & (TYPE_STRING | TYPE_DIMS | TYPE_LITERAL | TYPE_FUNCTION))) {
            storeNumber(e, n[c.value]);
            if (c.calls)
                takeCalls(r, c);
            ZQ_NEXT();
        }
        break;
    }
    case FK_NEXT: {
        // The loop goes round again: straight to the line it goes on at.
        DictEntry* control = cells[c.target];
        ForEntry* fe = t.forStack.top - 1;
        if (control && !control->isString() && fe >= t.forStack.base && fe->control == control &&
            c.resolved == epoch) {
            double* v = numberPointer(control);
            const double next = loadNumber(v) + fe->step;
            if (fe->direction ? next <= fe->limit : next >= fe->limit) {
                storeNumberAt(v, next);
                index = c.toLine;
                offset = c.toOffset;
                goto enterLine;
            }
        }
        break;
    }
    case FK_CONDITION:
        if (truth(n[c.value])) {
            if (c.calls)
                takeCalls(r, c);
            if (c.loop)
                goto nextLine;
            ZQ_NEXT();
        }
        if (c.jump == FJ_CURSOR) {
            if (c.calls)
                takeCalls(r, c);
            k = f->steps.data() + c.cursorStep;
            ZQ_DISPATCH();
        }
        if (c.jump == FJ_NEXT_LINE) {
            if (c.calls)
                takeCalls(r, c);
            goto nextLine;
        }
        if (c.resolved == epoch) {
            // To the ELSE part, past the END IF or LOOP, back to the DO.
            if (c.calls)
                takeCalls(r, c);
            index = c.toLine;
            offset = c.toOffset;
            goto enterLine;
        }
        break;
    case FK_JUMP:
        if (c.resolved == epoch) {
            index = c.toLine;
            offset = c.toOffset;
            goto enterLine;
        }
        break;
    default:
        break;
    }
    fl = runStatement(r, *f, c, n, s, err);
    cells = r.cells;
    if (fl == F_DECLINE)
        return declineAt(c);
    takeCalls(r, c);
    switch (fl) {
    case F_NEXT_CLAUSE:
        ZQ_NEXT();
    case F_NEXT_LINE:
        goto nextLine;
    case F_CURSOR:
        t.rpn.rpnNext = t.rpn.rpnBase;
        if (*r.cursor >= HIGH_TERMINATE_CLAUSE)
            goto nextLine;
        for (const ClauseForm& x : f->clauses)
            if (r.code + x.offset == r.cursor) {
                k = f->steps.data() + x.firstStep;
                ZQ_DISPATCH();
            }
        offset = 0;
        form = f;
        return leave(FormLinesEnd::CLAUSE);
    case F_LINE:
        // A return to another program; watches due there.
        if (r.breaks || r.checkDue || r.pc != t.curpcb)
            break;
        index = r.targetLine;
        offset = r.targetOffset;
        if (offset > 0 && static_cast<unsigned>(index) < static_cast<unsigned>(r.lineCount) &&
            r.lines[index].codePointer) {
            // Landing on the end of a line (after a FOR or NEXT that
            // closes it): the next line.
            const LineEntry& target = r.lines[index];
            if (target.codePointer[offset] >= HIGH_TERMINATE_CLAUSE && target.nextLine >= 0) {
                index = target.nextLine;
                offset = 0;
            }
        }
        goto enterLine;
    default:
        break;
    }
    // The general loop's error and flow steps take the rest.
    r.cursor = r.clauseStart = r.code + c.offset;
    offset = 0;
    form = f;
    flow = fl;
    return leave(FormLinesEnd::FLOW);
}

nextLine:
    if (r.nextLine < 0 || f->singleLineDef) {
        // The end of the program or of a single-line function: the general
        // loop's flow step.
        const ClauseForm& last = clauseOf(k);
        r.cursor = r.clauseStart = r.code + last.offset;
        form = f;
        flow = F_NEXT_LINE;
        return leave(FormLinesEnd::FLOW);
    }
    index = r.nextLine;
    offset = 0;
    goto enterLine;
}

// Report of an unhandled error: status line fields 2 and 3, then the hook.
void reportError(Regs& r, int error)
{
    // A statement typed while a program waits at EXECUTE: command mode
    // reports its error.
    const FlowStackEntry* ie = t.flow.lastFlowInterrupt;
    if (inTransientLine(r) && ie && ie->runStatus == RUNSTAT_EXEC)
        return;
    soundConsoleAlert();
    const int number = r.pc->line(r.lineIndex).lineNumber();
    showStatusLineError(t.defaultAttributes, error);
    char where[32];
    std::snprintf(where, sizeof where, "%05i:%02i", number, 1);
    updateStatusLineField(3, t.defaultAttributes, where);
    if (exec.hooks.reportError)
        exec.hooks.reportError(error, number,
                               clauseNumberAt(r.code, r.code[-1], static_cast<int>(r.clauseStart - r.code)));
}

// The value the failing clause worked on, taken before the operand stack
// is emptied: a statement's own note, else the top operand when it is a
// variable or an element of one. Literals, temporaries, functions and
// whole arrays count as calculated.
const void* failingValue(const Regs& r)
{
    if (g_notedErrorClause) {
        const bool mine = g_notedErrorClause == r.clauseStart;
        g_notedErrorClause = nullptr;
        if (mine)
            return g_notedErrorValue;
    }
    if (t.rpn.rpnNext <= t.rpn.rpnBase)
        return nullptr;
    const RpnSlot top = t.rpn.rpnNext[-1];
    if (RpnStack::isSmall(top))
        return nullptr;
    DictEntry* e = slotEntry(top);
    if (e->isLiteral() || e->isFunction() || e->dimensions() != 0)
        return nullptr;
    const char* p = static_cast<const char*>(e->valuePointer());
    if (p == nullptr || (p >= t.work.area && p <= t.work.end))
        return nullptr;
    return p;
}

void recordError(Regs& r, int error)
{
    setErrorAddress(r.errorValue);
    r.pc->lastError = static_cast<std::int16_t>(error);
    r.pc->errorOffset = static_cast<std::int16_t>(r.clauseStart - r.code);
    r.pc->errorLine = static_cast<std::int16_t>(r.lineIndex);
}

int dispatchKey(Regs& r, int key, int resumeOffset, bool queued = true);

// The error step: where execution goes after a clause failed with error.
Flow handleError(Regs& r, int error)
{
    r.errorValue = failingValue(r);
    t.rpn.rpnNext = t.rpn.rpnBase;
    if (error < 0)
        error = -error;
    r.stopOffset = static_cast<int>(r.clauseStart - r.code);
    if (error == ERR_INPUT_DURING_SLEEP || error == ERR_INPUT_DURING_FIELDS) {
        // The statement saw a key while it waited: act on it here. Without a
        // handler a field input runs again and a wait is stepped over.
        const std::uint8_t* resume = error == ERR_INPUT_DURING_FIELDS ? r.clauseStart : skipClause(r.clauseStart);
        // Field input has already read its key; only a waiting statement's
        // key is still in the terminal's queue.
        const bool queued = error == ERR_INPUT_DURING_SLEEP;
        const int raised =
            exec.pendingKey >= 0 ? dispatchKey(r, exec.pendingKey, static_cast<int>(resume - r.code), queued) : 0;
        if (raised == -1)
            return F_LINE;
        if (raised > 0)
            return handleError(r, raised);
        r.cursor = resume;
        return F_CURSOR;
    }
    if (inTransientLine(r)) {
        recordError(r, error);
        setStatus(RUNSTAT_ERROR);
        reportError(r, error);
        r.stopStatus = RUNSTAT_ERROR;
        r.pushInterrupt = false;
        return F_STOP;
    }
    if (error == ERR_DEBUGGER_BREAK) {
        r.stopStatus = RUNSTAT_ATTN;
        return F_STOP;
    }
    if (error == ERR_CONNECTION_FAILURE) {
        // Each function on the call stack gets one chance to handle it.
        if (exec.connectionFailureDepth < 0) {
            exec.connectionFailureDepth = static_cast<int>(t.flow.depth());
        } else {
            if (--exec.connectionFailureDepth < 0) {
                logMessage(0, "All functions on the call stack have processed the connection failure error.  Exiting.");
                exitNormally(-1);
                r.stopStatus = RUNSTAT_ERROR;
                r.pushInterrupt = false;
                return F_STOP;
            }
            FlowResume out;
            unwindFlowStack(POP_DISCARD, exec.connectionFailureDepth, out);
            loadProgram(r);
            if (out.pcb && validLine(r, out.lineIndex)) {
                r.lineIndex = out.lineIndex;
                r.code = r.pc->line(r.lineIndex).codePointer;
                r.nextLine = r.pc->line(r.lineIndex).nextLine;
                r.clauseStart = r.code + out.clauseOffset;
                r.stopOffset = out.clauseOffset;
            }
        }
    }
    if (error == ERR_INVALID_RPN_ENTRIES || error == ERR_FUNCTION_ERROR || error == ERR_BAD_ON_CONDITION ||
        error == ERR_CORRUPT_PROGRAM_FILE) {
        recordError(r, error);
        reportError(r, error);
        r.stopStatus = RUNSTAT_SYSERR;
        return F_STOP;
    }
    if (error == ERR_TRIGGER_HELP)
        error = ERR_HELP_KEY;
    const std::uint8_t* stmt = statementOf(r.clauseStart);
    int target = findErrorHandler(error == ERR_HELP_KEY ? ERR_TRIGGER_HELP : error, stmt);
    if (target == -ERR_NOT_EXIT_LINE) {
        error = ERR_NOT_EXIT_LINE;
        target = TARGET_SYSTEM;
    }
    if (error == ERR_ATTENTION && target == TARGET_SYSTEM) {
        r.stopStatus = RUNSTAT_ATTN;
        return F_STOP;
    }
    if (target == TARGET_IGNORE) {
        r.cursor = skipClause(r.clauseStart);
        return F_CURSOR;
    }
    if (error != 4273)
        recordError(r, error);
    const int line = target & 0xFFFF;
    if (target < 0 || !validLine(r, line)) {
        setStatus(RUNSTAT_PAUSE);
        setStatus(RUNSTAT_ERROR);
        reportError(r, error);
        r.stopStatus = RUNSTAT_ERROR;
        if (error == ERR_FLOW_STACK_FULL)
            r.pushInterrupt = false;
        return F_STOP;
    }
    if ((target >> 16) & 0xFF) {
        const int offset = static_cast<int>(r.clauseStart - r.code);
        int err = pushReturnPoint(r.lineIndex, offset, offset, true);
        if (err) {
            recordError(r, err);
            setStatus(RUNSTAT_ERROR);
            reportError(r, err);
            r.stopStatus = RUNSTAT_ERROR;
            r.pushInterrupt = false;
            return F_STOP;
        }
        ++exec.blockDepth;
    }
    r.targetLine = line;
    r.targetOffset = 0;
    return F_LINE;
}

// A key found by the poll: 0 nothing to do, else an error for the error
// step or -1 when execution moves to a handler line (r.target*). A queued
// key is taken from the terminal's type-ahead once a handler wants it.
int dispatchKey(Regs& r, int key, int resumeOffset, bool queued)
{
    if (key == 1) {
        if (r.pc->onConditions[7].lineIndex == ON_IGNORE)
            return 0;
        return ERR_ATTENTION;
    }
    if (key == 25)
        return ERR_TRIGGER_HELP;
    if (key == 4097)
        return ERR_DEBUGGER_BREAK;
    if ((key & 0xFF) != 0)
        return 0;
    const int number = key > 2559999 ? 0 : key / 256;
    auto it = r.pc->fkeyHandlers.find(number);
    if (it == r.pc->fkeyHandlers.end())
        return 0;
    exec.lastFunctionKey = number;
    if (queued)
        takeFunctionKey(key);
    const int target = static_cast<std::int16_t>(it->second & 0xFFFF);
    if (target == TARGET_SYSTEM)
        return ERR_TRIGGER_FKEY;
    if (target == TARGET_IGNORE || !validLine(r, target))
        return 0;
    if ((it->second >> 16) & 0xFF) {
        int err = pushReturnPoint(r.lineIndex, resumeOffset, resumeOffset, true);
        if (err)
            return err;
        ++exec.blockDepth;
    }
    r.targetLine = target;
    r.targetOffset = 0;
    return -1;
}

// Leaving: the interrupt entry that a later continuation pops.
void leave(Regs& r, bool ended)
{
    if (!ended && r.pushInterrupt && !inTransientLine(r) && validLine(r, r.lineIndex)) {
        FlowStackEntry* e = nextFlowEntry();
        if (e) {
            std::memset(e, 0, sizeof *e);
            e->flow_pcb = t.curpcb;
            e->fileChain = t.currentChain;
            e->lineIndex = static_cast<std::int16_t>(r.lineIndex);
            e->clauseOffset = static_cast<std::int16_t>(r.clauseStart ? r.clauseStart - r.code : 0);
            e->resumeOffset = static_cast<std::int16_t>(r.stopOffset);
            e->runStatus = r.stopStatus;
            e->endPending = r.endPending ? 1 : 0;
            e->linkSlot = -1;
            pushInterruptEntry();
        }
    }
    exec.clauseStart = nullptr;
    // Kept apart from the pending clause, which a negative value would turn
    // into an error raised at the next continuation.
    if (r.pc)
        r.pc->pendingNextLine = static_cast<std::int16_t>(r.nextLine < 0 && !ended ? r.nextLine : 0);
    t.rpn.rpnNext = t.rpn.rpnBase;
    t.work.next = t.work.base;
    if (!ended)
        setStatus(r.stopStatus);
    if (r.stopStatus == RUNSTAT_STEP && exec.hooks.showStoppedLine && r.pc && validLine(r, r.lineIndex))
        exec.hooks.showStoppedLine(r.pc->line(r.lineIndex).lineNumber());
}

} // namespace

int executeProgram()
{
    if (!t.curpcb || !t.rpn.area)
        return 0;
    if (!t.rpn.empty()) {
        logMessage(1, "\nNEXTCLAUSE RPNSTACK rpnStackNext=%p rpnstkbase=%p\n\n",
                   static_cast<void*>(t.rpn.rpnNext), static_cast<void*>(t.rpn.rpnBase));
        t.rpn.rpnNext = t.rpn.rpnBase;
    }
    makeCurrentProgram(t.curpcb);
    ++g_runCount;
    Regs r;
    int startOffset = 0;
    FlowStackEntry* ie = exec.startOverInterrupt ? nullptr : t.flow.lastFlowInterrupt;
    exec.startOverInterrupt = false;
    bool endTakenUp = false;
    if (ie) {
        endTakenUp = ie->endPending != 0;
        FlowResume out;
        while (t.flow.flowStackNext - 1 > ie)
            popFlowEntry(POP_RESUME_INTERRUPT, out);
        makeCurrentProgram(ie->flow_pcb);
        r.lineIndex = ie->lineIndex;
        startOffset = ie->resumeOffset;
        if (ie->savedScreen) {
            restoreSavedScreen(ie->savedScreen);
            ie->savedScreen = 0;
        }
        popFlowEntry(POP_RESUME_INTERRUPT, out);
    } else {
        r.lineIndex = t.curpcb->startLine >= 0 ? t.curpcb->startLine : 0;
    }
    loadProgram(r);
    // A fresh run has no stop to step past.
    if (!ie && validLine(r, r.lineIndex) && !isTransientEntry(r.pc->line(r.lineIndex))) {
        exec.justStopped = false;
        r.breaks = breaksActive(r.pc);
    }
    syncFieldsConfig(*r.pc);
    const int statusBefore = exec.runStatus;
    setStatus(RUNSTAT_ERROR); // a program is executing

    int& pollCountdown = r.pollCountdown;
    ++g_formEpoch;
    LineForm* form = nullptr;
    unsigned hint = 0;
    // Lines stepped over (empty lines, function bodies) since a line last
    // ran: more than the program has lines means damaged code made a cycle.
    int skipped = 0;
    bool ended = false;
    bool endRun = exec.endRequested || endTakenUp;
    // The program's own end looks at the watches first; an end asked for,
    // or one a stop for them left pending, does not.
    bool endUnchecked = endRun;
    exec.endRequested = false;
    bool resumeExpr = false;
    // Stop-at-start applies to the first line of a fresh start only.
    bool atStart = !ie;
    // A pending step stopped before the line a continuation starts at:
    // that line runs now instead of stopping again.
    bool resumedLine = ie && startOffset == 0;

    if (!endRun && statusBefore != RUNSTAT_ATTN && r.pc->pendingClause < 0) {
        // A command handed over by EXECUTE failed: its error belongs to the
        // EXECUTE clause, where the error clauses and ON conditions decide.
        const int offset = -r.pc->pendingClause - 1;
        r.pc->pendingClause = 0;
        if (validLine(r, r.lineIndex) && offset < r.pc->line(r.lineIndex).codePointer[-1]) {
            LineEntry& le = r.pc->line(r.lineIndex);
            r.code = le.codePointer;
            r.nextLine = le.nextLine;
            r.clauseStart = r.code + offset;
            exec.clauseStart = r.clauseStart;
            exec.lineNumber = le.lineNumber();
            atStart = false;
            const int error = r.pc->lastError > 0 ? r.pc->lastError : ERR_CORRUPT_PROGRAM_FILE;
            switch (handleError(r, error)) {
            case F_STOP:
                leave(r, false);
                return 0;
            case F_LINE:
                r.lineIndex = r.targetLine;
                startOffset = r.targetOffset;
                break;
            default: // ignored: after the clause
                startOffset = static_cast<int>(r.cursor - r.code);
                break;
            }
        }
    }

    // The form runner started the current line and left its clause at
    // r.cursor (declined: that clause runs the general way), or a flow
    // (injected, with injectedError) of that clause.
    bool lineStarted = false;
    bool declined = false;
    int polledKey = NOT_POLLED;
    Flow injected = F_DECLINE;
    int injectedError = 0;
    for (;;) {
      if (!lineStarted) {
        // ---- Line start ----
        if (endRun) {
            endRun = false;
            if (!endUnchecked && watchesAtEnd(r)) {
                r.endPending = true;
                break;
            }
            endUnchecked = false;
            if (exec.hooks.endProgramRun) {
                const int clauseOffset = r.clauseStart && r.code ? static_cast<int>(r.clauseStart - r.code) : 0;
                int e = exec.hooks.endProgramRun(exec.closeMode, r.lineIndex, clauseOffset);
                exec.closeMode = 1;
                if (e && validLine(r, r.lineIndex)) {
                    r.code = r.pc->line(r.lineIndex).codePointer;
                    r.nextLine = r.pc->line(r.lineIndex).nextLine;
                    if (!r.clauseStart || r.clauseStart < r.code || r.clauseStart >= r.code + r.code[-1])
                        r.clauseStart = r.code;
                    Flow f = handleError(r, e);
                    if (f == F_STOP)
                        break;
                    if (f == F_LINE) {
                        // An error handler takes over; the run goes on.
                        r.lineIndex = r.targetLine;
                        startOffset = r.targetOffset;
                        continue;
                    }
                }
            } else {
                FlowResume out;
                unwindFlowStack(POP_DISCARD, 0, out);
                t.forStack.base = t.forStack.top = t.forStack.area;
            }
            ended = true;
            exec.connectionFailureDepth = -1;
            removeNonRetainedMenus();
            setStatus(RUNSTAT_READY);
            break;
        }
        if (!resumeExpr && !atStart && !r.breaks && !r.checkDue) {
            const std::int64_t before = exec.linesExecuted;
            const FormLinesEnd how =
                runFormLines(r, startOffset, form, injected, injectedError, declined, polledKey);
            if (exec.linesExecuted != before)
                skipped = 0;
            switch (how) {
            case FormLinesEnd::LINE:
            case FormLinesEnd::POLLED:
                break;
            case FormLinesEnd::CLAUSE:
            case FormLinesEnd::FLOW:
                // A line the form runner started: one that changes no watch.
                r.lineMarked = r.lineWatched = false;
                lineStarted = true;
                continue;
            }
        }
        if (!validLine(r, r.lineIndex)) {
            r.stopStatus = RUNSTAT_ERROR;
            r.pushInterrupt = false;
            setStatus(RUNSTAT_ERROR);
            break;
        }
        LineEntry& le = r.pc->line(r.lineIndex);
        r.code = le.codePointer;
        r.nextLine = le.nextLine;
        r.cursor = r.code + startOffset;
        r.clauseStart = r.cursor;
        const bool atLineStart = startOffset == 0;
        startOffset = 0;
        exec.lineNumber = le.lineNumber();
        ++exec.linesExecuted;
        r.lineMarked = r.watching && r.forms->mayChange(r.lineIndex);
        r.lineWatched = r.lineMarked || (r.watching && r.checkDue);

        if (atStart) {
            atStart = false;
            if (r.pc->stopAtStart && r.lineIndex == r.pc->startLine && atLineStart) {
                if (debuggerConnected()) {
                    notifyDebugger(DEBUG_BEGIN_BREAK, nullptr);
                    logMessage(5, "ZQ - DEBUG_BEGIN_BREAK");
                }
                exec.traceWord |= TRACE_BREAK_PENDING;
                r.stopStatus = RUNSTAT_STEP;
                r.stopOffset = 0;
                break;
            }
        }
        if (!resumeExpr) {
            if ((r.breaks || r.lineWatched) && atLineStart && polledKey == NOT_POLLED && checkAt(r, 0)) {
                r.stopStatus = RUNSTAT_STEP;
                r.stopOffset = 0;
                break;
            }
            if (r.breaks && (exec.stepFlags & (STEP_OVER_LINE | STEP_OUT)) && exec.lineNumber &&
                polledKey == NOT_POLLED && lineStepStops(atLineStart)) {
                r.stopStatus = RUNSTAT_STEP;
                r.stopOffset = 0;
                break;
            }
            if (const std::uint8_t lineFlags = le.flags(); lineFlags & (LINE_NOTHING | LINE_DEF)) [[unlikely]] {
                if (++skipped > r.lineCount) {
                    skipped = 0;
                    const Flow f = handleError(r, ERR_CORRUPT_PROGRAM_FILE);
                    if (f == F_LINE) {
                        r.lineIndex = r.targetLine;
                        startOffset = r.targetOffset;
                        continue;
                    }
                    if (f != F_STOP) {
                        // Ignoring it would only go round again.
                        r.stopStatus = RUNSTAT_ERROR;
                        r.pushInterrupt = false;
                        setStatus(RUNSTAT_ERROR);
                    }
                    break;
                }
                if (lineFlags & LINE_NOTHING) {
                    if (r.nextLine == NEXT_END) {
                        endRun = true;
                        continue;
                    }
                    r.lineIndex = r.nextLine;
                    continue;
                }
                if (atLineStart && r.code[0] == 0 && r.code[1] == 0xAC) {
                    // Running into a function definition skips its body.
                    const int target = read16(r.code + 2);
                    if (target >= 0 && validLine(r, target)) {
                        r.lineIndex = target;
                        continue;
                    }
                    if (r.code[JUMP_CLAUSE_BYTES] == 2 && r.code[JUMP_CLAUSE_BYTES + 5] == EXPRESSION_END) {
                        // A multi-line body whose end is not recorded: after
                        // the first FNEND line.
                        int i = r.nextLine;
                        while (i >= 0 && validLine(r, i)) {
                            const std::uint8_t* c = r.pc->line(i).codePointer;
                            const int next = r.pc->line(i).nextLine;
                            if (c[0] == 0 && (c[1] & 0x3F) == ST_FNEND) {
                                r.nextLine = next;
                                break;
                            }
                            i = next;
                        }
                    }
                    if (r.nextLine < 0) {
                        endRun = r.nextLine == NEXT_END;
                        if (!endRun)
                            break;
                        continue;
                    }
                    r.lineIndex = r.nextLine;
                    continue;
                }
            }
            skipped = 0;
            // The poll, unless the form runner made it for this line.
            int key = -1;
            bool polled = false;
            if (polledKey != NOT_POLLED) {
                key = polledKey;
                polledKey = NOT_POLLED;
                polled = true;
            } else if (pollCountdown == 0) {
                pollCountdown = exec.breakInterval;
                // A debugger may have set break positions.
                r.breaks = breaksActive(r.pc);
                if (terminalPollActive()) {
                    key = pollTerminalKey();
                    polled = true;
                }
            } else {
                --pollCountdown;
            }
            {
                if (polled) {
                    // One key a poll: the terminal leaves an unhandled key
                    // queued for the next input, so asking again would see it
                    // again.
                    int raised = 0;
                    if (key >= 0) {
                        exec.pendingKey = key;
                        raised = dispatchKey(r, key, 0);
                    }
                    if (raised == -1) {
                        r.lineIndex = r.targetLine;
                        continue;
                    }
                    if (raised) {
                        Flow f = handleError(r, raised);
                        if (f == F_STOP)
                            break;
                        if (f == F_LINE) {
                            r.lineIndex = r.targetLine;
                            startOffset = r.targetOffset;
                            continue;
                        }
                    }
                }
            }
            if (r.breaks) [[unlikely]] {
                if (profilingMode() == PROFILE_TIMED)
                    recordTimedLine(*r.pc, exec.lineNumber, 1);
                const bool resumed = resumedLine;
                resumedLine = false;
                if ((exec.traceWord & 0xF0) && exec.hooks.traceLine && exec.lineNumber &&
                    exec.hooks.traceLine(r.lineIndex) && !resumed) {
                    exec.traceWord |= TRACE_BREAK_PENDING;
                    r.stopStatus = RUNSTAT_STEP;
                    r.stopOffset = static_cast<int>(r.cursor - r.code);
                    break;
                }
            }
        }

        // What this line runs may change a watched variable.
        if (r.lineMarked)
            r.checkDue = true;
        // The line's form, made or checked on its first use in this run.
        form = r.breaks || r.lineWatched ? nullptr : r.forms->form(r.lineIndex, le, g_formEpoch, r.cells, r.cellCount);
      }
        lineStarted = false;
        hint = 0;

        // ---- Clause loop ----
        Flow flow = F_NEXT_LINE;
        bool stop = false;
        while (resumeExpr || injected != F_DECLINE || *r.cursor < HIGH_TERMINATE_CLAUSE) {
            int err = 0;
            const std::uint8_t* stmt = nullptr;
            if (injected != F_DECLINE) {
                flow = injected;
                err = injectedError;
                injected = F_DECLINE;
                goto statementDone;
            }
            if (resumeExpr) {
                // Back from a user function: its value is on the stack; push
                // the operands that follow the call and go on.
                resumeExpr = false;
                r.clauseStart = r.code + r.targetOffset;
                exec.clauseStart = r.clauseStart;
                r.cursor = r.code + r.stopOffset;
                int n = prefixCount(r.cursor);
                err = n < 1 ? ERR_FUNCTION_ERROR : 0;
                if (!err) {
                    r.cursor += 2; // the function's number
                    err = pushOperands(r, n - 1);
                }
                if (!err)
                    err = evaluate(r);
            } else {
                if (r.breaks || r.lineWatched) [[unlikely]] {
                    if (exec.stepFlags & 1 || ((exec.stepFlags & 2) && exec.blockDepth == 0)) {
                        if (exec.stepFlags & 4) {
                            exec.stepFlags = 0;
                            exec.blockDepth = 0;
                            exec.traceWord |= TRACE_BREAK_PENDING;
                            r.clauseStart = r.cursor;
                            r.stopStatus = RUNSTAT_STEP;
                            r.stopOffset = static_cast<int>(r.cursor - r.code);
                            stop = true;
                            break;
                        }
                        exec.stepFlags |= 4;
                    }
                    if (r.cursor != r.code && checkAt(r, static_cast<int>(r.cursor - r.code))) {
                        r.clauseStart = r.cursor;
                        r.stopStatus = RUNSTAT_STEP;
                        r.stopOffset = static_cast<int>(r.cursor - r.code);
                        stop = true;
                        break;
                    }
                }
                t.work.next = t.work.base;
                r.clauseStart = r.cursor;
                exec.clauseStart = r.cursor;
                if (declined) {
                    declined = false;
                } else if (form && !r.breaks) {
                    ClauseForm* cf = form->clauseAt(static_cast<int>(r.cursor - r.code), hint);
                    if (cf && cf->kind != FK_GENERAL && cf->cellsNeeded <= r.cellCount) {
                        flow = runForm(r, *form, *cf, err);
                        if (flow == F_NEXT_CLAUSE) {
                            r.cursor = r.code + cf->end;
                            flow = F_NEXT_LINE;
                            continue;
                        }
                        if (flow != F_DECLINE)
                            goto statementDone;
                        // A clause that keeps declining runs the general way from now on.
                        if (cf->kind != FK_GENERAL && !r.pollDeclined && ++cf->declines == DECLINE_LIMIT)
                            cf->kind = FK_GENERAL;
                        r.pollDeclined = false;
                        t.rpn.rpnNext = t.rpn.rpnBase;
                        t.work.next = t.work.base;
                    }
                }
                const int n = *r.cursor++;
                if (n > 0) {
                    err = pushOperands(r, n);
                    if (!err) {
                        if (*r.cursor == 0)
                            ++r.cursor; // operands only: nothing to evaluate
                        else
                            err = evaluate(r);
                    }
                }
            }
            if (err == EXPR_CALLED) {
                flow = F_LINE;
                if (r.functionBreak) {
                    // Stop before the function's first statement.
                    r.functionBreak = false;
                    r.lineIndex = r.targetLine;
                    r.code = r.pc->line(r.lineIndex).codePointer;
                    r.nextLine = r.pc->line(r.lineIndex).nextLine;
                    r.clauseStart = r.code + r.targetOffset;
                    r.stopOffset = r.targetOffset;
                    r.stopStatus = RUNSTAT_STEP;
                    exec.traceWord |= TRACE_BREAK_PENDING;
                    stop = true;
                }
                break;
            }
            if (!err) {
                stmt = r.cursor;
                const int code = *stmt & 0x3F;
                if (code == ST_LET) {
                    flow = F_NEXT_CLAUSE; // its work was the expression
                } else if (code < 16) {
                    err = executeGeneralStatement(stmt, code);
                    refreshTables(r);
                    form = refreshForm(r);
                    if (err == -1) {
                        err = 0;
                        r.cursor = skipClause(r.clauseStart);
                        if (!inTransientLine(r)) {
                            r.stopStatus = RUNSTAT_PAUSE;
                            r.stopOffset = static_cast<int>(r.cursor - r.code);
                            stop = true;
                            break;
                        }
                        continue;
                    }
                    flow = err ? F_ERROR : F_NEXT_CLAUSE;
                } else if (code < 32) {
                    if (exec.hooks.ioStatement) {
                        // Record and terminal statements change no code: the
                        // line's form stays.
                        err = exec.hooks.ioStatement(stmt, code);
                        refreshTables(r);
                    } else {
                        logMessage(1, "No handler for statement code %d", code);
                        err = ERR_CORRUPT_PROGRAM_FILE;
                    }
                    flow = err ? F_ERROR : F_NEXT_CLAUSE;
                } else {
                    flow = runControl(r, stmt, code, err);
                }
            } else {
                flow = F_ERROR;
            }
        statementDone:
            if (flow == F_ERROR)
                flow = handleError(r, err);
            switch (flow) {
            case F_NEXT_CLAUSE: {
                if ((*stmt & PREFIX_MASK) == PREFIX_FINAL) {
                    r.cursor = stmt + 1;
                } else {
                    CodeCursor c{stmt};
                    c.skipOperands();
                    r.cursor = c.p;
                }
                t.rpn.rpnNext = t.rpn.rpnBase;
                flow = F_NEXT_LINE;
                continue;
            }
            case F_CURSOR:
                t.rpn.rpnNext = t.rpn.rpnBase;
                flow = F_NEXT_LINE;
                continue;
            default:
                break;
            }
            break;
        }
        if (stop)
            break;
        switch (flow) {
        case F_NEXT_LINE:
            // A single-line function (its DEF clause assigns the value) ends
            // with its line.
            if ((r.pc->line(r.lineIndex).flags() & LINE_DEF) && t.flow.depth() > 0 &&
                t.flow.flowStackNext[-1].kind == FLOW_CALL && r.code[JUMP_CLAUSE_BYTES] == 2 &&
                r.code[JUMP_CLAUSE_BYTES + 5] != EXPRESSION_END) {
                FlowResume out;
                t.rpn.rpnNext = t.rpn.rpnBase;
                int e = popFlowEntry(POP_PUSH_VALUE, out);
                lowerBlockDepth();
                switchProgram(r);
                if (e) {
                    r.clauseStart = r.code;
                    if (handleError(r, e) == F_STOP)
                        goto stopped;
                }
                r.lineIndex = out.lineIndex;
                r.targetOffset = out.clauseOffset;
                r.stopOffset = out.resumeOffset;
                resumeExpr = true;
                continue;
            }
            if (r.nextLine == NEXT_END) {
                endRun = true;
                continue;
            }
            if (r.nextLine < 0) {
                r.stopStatus = RUNSTAT_READY;
                r.pushInterrupt = false;
                setStatus(RUNSTAT_READY);
                goto stopped;
            }
            r.lineIndex = r.nextLine;
            continue;
        case F_LINE: {
            const int from = r.lineIndex;
            r.lineIndex = r.targetLine;
            startOffset = r.targetOffset;
            if (startOffset > 0) {
                // Landing on the end of a line (after a FOR or NEXT that
                // closes it): nothing runs there, take the next line.
                const LineEntry& target = r.pc->line(r.lineIndex);
                if (target.codePointer[startOffset] >= HIGH_TERMINATE_CLAUSE) {
                    if (target.nextLine == NEXT_END) {
                        // The run ends where its last clause ran.
                        r.lineIndex = from;
                        endRun = true;
                        continue;
                    }
                    if (target.nextLine >= 0) {
                        r.lineIndex = target.nextLine;
                        startOffset = 0;
                    }
                }
            }
            continue;
        }
        case F_RESUME_EXPR:
            r.lineIndex = r.targetLine;
            resumeExpr = true;
            continue;
        case F_END:
            endRun = true;
            continue;
        case F_STOP:
        default:
            goto stopped;
        }
    }
stopped:
    leave(r, ended);
    return 0;
}

namespace {

constexpr int MAT_PREFIX = 4; // "MAT "

} // namespace

std::string errorVariableName()
{
    PCB* pc = t.curpcb;
    if (!pc || lastErrorNumber() == 0)
        return {};
    const auto at = reinterpret_cast<std::uintptr_t>(errorAddress());
    for (int n = DICTIONARY_OFFSET; at && n < DICTIONARY_OFFSET + pc->dictcnt; ++n) {
        if (!pc->dictEntryPointer.contains(n) || !pc->dictNamePointer.contains(n))
            continue;
        DictEntry* e = pc->dictEntryPointer[n];
        const unsigned char* name = pc->dictNamePointer[n];
        if (!e || !name || name[0] == 0)
            continue;
        Storage st = e->getStorage();
        const auto base = reinterpret_cast<std::uintptr_t>(st.data);
        if (!st.data || st.elementSize <= 0 || at < base)
            continue;
        const auto offset = static_cast<std::int64_t>(at - base);
        if (offset >= st.elementSize * st.elementCount || offset % st.elementSize != 0)
            continue;
        std::string text(reinterpret_cast<const char*>(name + 1), name[0]);
        const int dims = e->dimensions();
        if (dims == 0)
            return text;
        if (text.size() > MAT_PREFIX && text.compare(0, MAT_PREFIX, "MAT ") == 0)
            text.erase(0, MAT_PREFIX);
        // Row-major storage: the last subscript varies fastest.
        std::int64_t index = offset / st.elementSize;
        std::int64_t subscripts[MAX_ARRAY_DIMENSIONS] = {};
        for (int d = dims - 1; d >= 0; --d) {
            const std::int64_t size = e->curDims[d] > 0 ? e->curDims[d] : 1;
            subscripts[d] = index % size;
            index /= size;
        }
        text.push_back('(');
        for (int d = 0; d < dims; ++d) {
            char buf[24];
            std::snprintf(buf, sizeof buf, "%lld,", static_cast<long long>(subscripts[d] + t.arrayBase));
            text += buf;
        }
        text.back() = ')';
        return text;
    }
    return "*CALCULATED";
}

} // namespace zq
