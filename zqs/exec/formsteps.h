// Decoded lines as the clause loop and the form runners share them: a
// clause run from its form's steps (runForm) and its statement step
// (runStatement), inlined into both the clause loop (exec.cpp) and the line
// runner (formlines.cpp), with the step table the threaded step runners use
// and the note of what calls run within a clause assigned (callwithin.cpp).
#pragma once

#include "zqs/exec/runregs.h"

#include <bit>
#include <cstring>

namespace zq::execdetail {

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

// Where the value of numeric scalar e (not null) lives; null when e has a
// type bit of Refused. The entry's first four bytes are read once for both
// its kind and where its value is (the entry itself, most often).
template <std::uint8_t Refused>
[[gnu::always_inline]] inline double* scalarPointer(DictEntry* e)
{
    constexpr bool little = std::endian::native == std::endian::little;
    constexpr std::uint32_t refused = std::uint32_t(Refused) << (little ? 8 : 16);
    constexpr std::uint32_t elsewhere = (std::uint32_t(TYPE_HEAP) << (little ? 8 : 16)) | (little ? 0xFF000000u : 0xFFu);
    std::uint32_t head;
    std::memcpy(&head, e, sizeof head);
    if (!(head & (refused | elsewhere))) [[likely]]
        return &e->number;
    if (head & refused)
        return nullptr;
    return numberPointer(e);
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

// Where the jump of clause c to a line leads, found once per run: false
// when the jump would fail or end the run (the general way takes it).
bool resolveJump(const Regs& r, ClauseForm& c);

// Runs clause c of line form lf from its steps (the caller checked that the
// program has the cells the line names). F_DECLINE, with nothing changed a
// program sees, when a check fails: the clause then runs the general way
// from its start. Otherwise where execution goes (F_NEXT_CLAUSE: to the
// clause's end); F_ERROR (err set) only from a control statement, as the
// general way reports it.
// A call step of a clause run within it (callwithin.cpp): the value of a
// numeric function, or a string function's as a temporary of the clause;
// false when the clause has to decline and run the general way.
bool runCallWithin(Regs& r, const FormStep& call, const double* n, DictEntry* const* s, double& value);
bool runStringCallWithin(Regs& r, const FormStep& call, const double* n, DictEntry* const* s, DictEntry*& value);

// Calls run within the clause being run, by nesting level (callwithin.cpp).
[[gnu::visibility("hidden")]] extern int g_callsWithin;

// Numbers that calls run within the clause being run assigned to (other
// than their own parameters and results), with the values they had: put
// back when the clause declines, as the general way makes the calls again.
struct NotedWrite {
    void* at;
    double old;
};
constexpr int MAX_NOTED_WRITES = 32;
[[gnu::visibility("hidden")]] extern NotedWrite g_noted[MAX_NOTED_WRITES];
[[gnu::visibility("hidden")]] extern int g_notedCount;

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
        &&l_rem,      &&l_len,       &&l_pos,    &&l_str,        &&l_uprc,      &&l_lwrc,     &&l_lpad,     &&l_rpad,     &&l_number_lpad, &&l_clause,             \
        &&l_line,     &&l_line_end,  &&l_statement, &&l_set,     &&l_nothing,   &&l_if,        &&l_go,       &&l_next,      &&l_gosub,     &&l_io, &&l_if_equal,           \
        &&l_if_not_equal,            &&l_if_less,   &&l_if_greater,             &&l_if_less_equal,                    \
        &&l_if_greater_equal,        &&l_user_string,                                                                 \
    };                                                                                                                \
    static_assert(FC_COUNT == 60, "every step code has its handler, in order")
#define ZQ_DISPATCH() goto* handlers[k->code]
#define ZQ_NEXT()                                                                                                     \
    do {                                                                                                              \
        ++k;                                                                                                          \
        ZQ_DISPATCH();                                                                                                \
    } while (0)

// STR$(v), LPAD$/RPAD$(text, width) and LPAD$(STR$(v), width) of the steps, out of line so that the
// step loops keep their layout: the result's temporary, or null when the
// general way has to make it (and report what fails).
DictEntry* numberTextStep(double v);
DictEntry* paddedTextStep(DictEntry* text, double width, bool left);
DictEntry* paddedNumberStep(double v, double width);

// Runs the steps of a line's stream (registers n and s of the line lf) from
// at on, one indirect jump to each: it stops at a statement step or the
// line's end (at on it), or when a check fails (at on the failing step).
StepsEnd runStream(Regs& r, const LineForm& lf, const FormStep*& at, double* n, DictEntry** s);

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
Flow runIoClause(Regs& r, const LineForm& lf, const ClauseForm& c, const double* n, DictEntry* const* s,
                 int& err);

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
FormLinesEnd runFormLines(Regs& r, int& startOffset, LineForm*& form, Flow& flow, int& err, bool& declined,
                          int& polledKey);

} // namespace zq::execdetail
