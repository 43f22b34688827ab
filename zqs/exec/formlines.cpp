// The line runner: lines run one after another from their forms, each
// clause from its steps by threaded dispatch (runFormLines, runStream),
// with the jumps a form resolves once per run and the record and terminal
// statements of decoded clauses. What it does not run itself it leaves to
// the clause loop (exec.cpp) in the state the clause loop would have had.
#include "zqs/exec/formsteps.h"

#include "zqs/exec/lineform.h"
#include "zqs/exec/numfuncs.h"
#include "zqs/shared/numfmt.h"

#include <cstring>

namespace zq {

using namespace execdetail;

namespace execdetail {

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
    if (err) {
        if (!pageOverflowIgnored(r, err))
            return F_ERROR;
        err = 0; // a full page the program ignores: on after the clause
    }
    t.rpn.rpnNext = t.rpn.rpnBase;
    return F_NEXT_CLAUSE;
}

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

} // namespace execdetail

} // namespace zq
