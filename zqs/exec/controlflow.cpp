// Control statements: GOTO, GOSUB and RETURN, ON lists and ON conditions,
// FOR and NEXT, IF, DO and LOOP, EXIT, CONTINUE and RETRY, FNEND, STOP and
// END, CHAIN and EXECUTE. Each says where execution goes next (Flow); the
// clause loop (exec.cpp) and the decoded lines (formsteps.h) take it there.
#include "zqs/exec/runregs.h"

#include <cmath>
#include <cstring>

namespace zq {

using namespace execdetail;

namespace {

constexpr int MAX_HANDOVER_TEXT = 2000;
constexpr int KEYWORD_FILES = 118;
constexpr int FKEY_EVENT = 98;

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

} // namespace

namespace execdetail {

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
        // A position that names no clause of the line's code as it is now
        // is none at all.
        if (pc->errorLine < 0 || !validLine(pc, pc->errorLine) ||
            !startsClause(pc->lineptr[pc->errorLine], pc->errorOffset)) {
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

} // namespace execdetail

} // namespace zq
