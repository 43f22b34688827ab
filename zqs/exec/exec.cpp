// The clause executor's run: the line loop and the clause loop
// (executeProgram), operand pushes and the operator switch (evaluate), the
// entry into a user function, the program's tables, break positions and
// watches before a line or clause, and leaving a run. The operator switch
// and the form of a clause (formsteps.h) are inlined into the clause loop,
// so they stay with it. Control statements, error handling, the line
// runner of decoded lines and calls run within a clause are units of their
// own beside it (runregs.h names them).
#include "zqs/exec/exec.h"
#include "zqs/exec/exec_internal.h"
#include "zqs/exec/formsteps.h"

#include "zqs/compiler/clause.h"
#include "zqs/compiler/funcodes.h"
#include "zqs/compiler/layouts.h"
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

// Bumped whenever code may have changed (a new run, a statement run out of
// line): a line's form is checked against its bytes again at its next use.
std::uint32_t execdetail::g_formEpoch = 1;

namespace {

// Bumped at every start or continuation of a run: the lines that may change
// a watched variable are marked once per run.
std::uint32_t g_runCount = 0;

// A stop made by stepping tells an attached debugger the line and clause
// it stands at, as a break position's stop does.
void notifyStepStop(const Regs& r, int offset)
{
    if (exec.lineNumber == 0 || !debuggerConnected())
        return;
    exec.clauseNumber = clauseNumberAt(r.code, r.code[-1], offset);
    notifyDebugger(DEBUG_LINE_BREAK, nullptr);
    logMessage(5, "ZQ - DEBUG_LINE_BREAK line=%i, clause=%i", exec.lineNumber, exec.clauseNumber);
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

} // namespace

namespace execdetail {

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

} // namespace execdetail

namespace {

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
            // While a step is pending the stop, and its notice, are the step's.
            if (!(exec.traceWord & TRACE_BREAK_PENDING) && debuggerConnected()) {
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
        if (!(target->type & (TYPE_STRING | TYPE_FUNCTION | TYPE_LITERAL)) && !isResultTemp(target)) {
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
            if (isResultValue(left))
                ZQ_FAIL(ERR_RESERVED_NAME);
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

} // namespace

std::uint32_t execdetail::codeEpoch() { return g_formEpoch; }

namespace {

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
        // Only a program that goes on gets its screen back: one ended from
        // command mode (LOAD, GO END) leaves what was typed since on the
        // console, and the pop drops the saved copy.
        if (ie->savedScreen && !exec.endRequested) {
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
    // A continuation starts where the run stopped (a line's start, a later
    // clause, a function's entry): the clause there runs before a pending
    // step may stop again, or the step would stop at the same place for ever.
    bool resumedLine = ie && r.breaks;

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
                notifyStepStop(r, 0);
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
                        // the first line holding FNEND.
                        int i = r.nextLine;
                        while (i >= 0 && validLine(r, i)) {
                            const std::uint8_t* c = r.pc->line(i).codePointer;
                            const int next = r.pc->line(i).nextLine;
                            if (endsFunction(c, c[-1])) {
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
                    notifyStepStop(r, r.stopOffset);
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
                            notifyStepStop(r, r.stopOffset);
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
                        const std::uint32_t served = g_servedCount;
                        err = exec.hooks.ioStatement(stmt, code);
                        refreshAfterIo(r, code, served);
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

} // namespace zq
