// Calls run within their caller's clause: a user function whose body is
// plain assignments, conditions and jumps within itself (or the one clause
// of a single-line function) runs from its lines' forms without leaving the
// clause that calls it (its shape worked out once per run), counted and
// polled as the line loop would; what it assigned is noted so that a clause
// that declines puts it back.
#include "zqs/exec/formsteps.h"

#include "zqs/exec/lineform.h"
#include "zqs/exec/numfuncs.h"
#include "zqs/shared/numfmt.h"

#include <algorithm>
#include <cstring>

namespace zq {

using namespace execdetail;

namespace {

// Parameter entries of calls run within a clause, by nesting level.
constexpr int MAX_CALLS_WITHIN = 8;
DictEntry g_callParams[MAX_CALLS_WITHIN][CallShape::MAX_PARAMS];

} // namespace

int execdetail::g_callsWithin = 0;
NotedWrite execdetail::g_noted[MAX_NOTED_WRITES];
int execdetail::g_notedCount = 0;

namespace {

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
// assignments, nothing to do, conditions and jumps within the body, and a
// string function's own result assigned (its string parameters are the
// caller's strings, never written).
bool bodyClause(const Regs& r, const CallShape& sh, unsigned fnCell, ClauseForm& c, const std::int16_t* body,
                int count)
{
    c.local = (c.kind == FK_LET && callLocal(sh, c.target, fnCell)) ||
              (c.kind == FK_SLET && sh.stringResult && (c.target == sh.resultCell || c.target == fnCell));
    switch (c.kind) {
    case FK_NOTHING:
    case FK_LET_ELEMENT:
        return true;
    case FK_SLET:
        return c.local;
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
    if (!(dl.flags() & LINE_DEF) || code[-1] < 2 || code[0] != 0 || code[1] != 0xAC ||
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
    if (!result || result->dimensions() != 0)
        return;
    sh.params = static_cast<std::uint8_t>(paramCount);
    sh.resultCell = static_cast<std::uint16_t>(resultCell);
    sh.stringResult = result->isString();
    if (def.singleLineDef) {
        // The body: the DEF line's clauses after its jump clause.
        if (def.entryEpoch != g_formEpoch)
            return;
        bool found = false;
        for (ClauseForm& c : def.clauses) {
            if (c.offset < JUMP_CLAUSE_BYTES)
                continue;
            if (!found) {
                if (c.offset != JUMP_CLAUSE_BYTES)
                    return;
                sh.entryStep = c.firstStep;
                found = true;
            }
            if (!bodyClause(r, sh, fnCell, c, nullptr, 0))
                return;
        }
        sh.oneLine = found;
        sh.first = static_cast<std::int16_t>(defLine);
        sh.fnend = -1;
        sh.inlined = found;
        return;
    }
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

// The countdown of a call run within a clause ran out (it is -1): the
// poll the line loop would make there.
[[gnu::noinline]] bool pollWithin(Regs& r)
{
    if (breaksActive(r.pc) || (terminalPollActive() && !(exec.hooks.pollQuiet && exec.hooks.pollQuiet()))) {
        r.callCountdown = 0;
        r.pollDeclined = true;
        return false;
    }
    r.callCountdown = exec.breakInterval;
    return true;
}

// A line starts within a call run within a clause: counted, and polled as
// the line loop polls; false when the poll could find something (the
// general way makes it).
inline bool startWithin(Regs& r)
{
    if (--r.callCountdown < 0 && !pollWithin(r)) [[unlikely]]
        return false;
    ++r.callLines;
    return true;
}

// Parameter entry p bound to a number, as the call binds it (the
// dimensions stay zero: no body run here dimensions anything).
inline void bindNumber(DictEntry& p, double v)
{
    static constexpr DictEntry number = [] {
        DictEntry e{};
        e.link = LINK_UNRESOLVED;
        return e;
    }();
    // The fields before the dimensions in whole words.
    std::memcpy(static_cast<void*>(&p), &number, offsetof(DictEntry, declDims));
    p.number = v;
}

// Parameter entry p bound to a string without a copy (the body only reads
// it), with the room maxLen of its parameter.
inline void bindString(DictEntry& p, const CountedString* text, std::int32_t maxLen)
{
    p.declFlags = p.declType = p.m_stackDict = 0;
    p.type = TYPE_FIXED | TYPE_HEAP | TYPE_STRING;
    p.link = LINK_UNRESOLVED;
    p.spare = 0;
    p.data = const_cast<CountedString*>(text);
    p.declMaxLen = p.curMaxLen = maxLen;
    p.number = 0;
}

// A string function's result (e, bound to its slot) assigned text; false
// when it does not fit (the general way makes the error or the cut).
[[gnu::noinline]] bool assignResult(DictEntry* e, DictEntry* text)
{
    CountedString* dst = e ? entryStringTarget(e) : nullptr;
    return dst && storeFormString(dst, e->curMaxLen, entryString(text));
}

// Runs the body of a call from its first line to its FNEND line, each line
// from its steps, jumps going where the line loop takes them; its own
// parameters and result are bound. A single-line function (OneLine) runs
// its DEF clause from step entryStep and returns at its line's end; only a
// string function's (Text) assigns a string, its result. False when a
// check fails or a poll is due that could find something.
template <bool OneLine, bool Text>
[[gnu::noinline]] bool runBody(Regs& r, const int first, const int fnend, const int entryStep)
{
    ZQ_STEP_TABLE;
    LineForm* const* const table = r.forms->table();
    DictEntry* const* const cells = r.cells;
    DictEntry* s[FORM_STRING_REGISTERS];
    int index = first;
    int offset = 0; // of a jump to a clause within a line
    LineForm* f = nullptr;
    const FormStep* k = nullptr;
    double* n = nullptr;
    if constexpr (!OneLine) {
        goto bodyLine;
    } else {
        // The DEF line was counted as the call started.
        f = table[index];
        r.code = f->code;
        n = f->numbers.data();
        k = f->steps.data() + entryStep;
        ZQ_DISPATCH();
    }

nextLine:
    if constexpr (OneLine)
        return true;
    index = f->nextLine;
bodyLine:
    if (!startWithin(r))
        return false;
    if (index == fnend)
        return true;
    f = table[index];
    r.code = f->code;
    n = f->numbers.data();
    k = f->steps.data() + 1;
    ZQ_DISPATCH();

// A jump to the clause at offset of line index (the shape allows none to
// the FNEND line).
jumpWithin: {
    if (!startWithin(r) || index == fnend)
        return false;
    f = table[index];
    r.code = f->code;
    n = f->numbers.data();
    const ClauseForm* at = nullptr;
    for (const ClauseForm& x : f->clauses)
        if (x.offset == offset)
            at = &x;
    if (!at)
        return false;
    k = f->steps.data() + at->firstStep;
    ZQ_DISPATCH();
}
#define ZQ_STREAM_STATEMENT() goto bodyStatement
#define ZQ_STREAM_LINE_END() goto nextLine
#define ZQ_STREAM_FAIL() return false
#define ZQ_STREAM_SET() goto bodySet
#define ZQ_STREAM_IF() goto bodyIf
#define ZQ_STREAM_GO() goto bodyStatement
#define ZQ_STREAM_NOTHING() goto bodyNothing
#define ZQ_STREAM_NEXT() goto bodyStatement
#include "zqs/exec/stepstream.inc"
#undef ZQ_STREAM_STATEMENT
#undef ZQ_STREAM_LINE_END
#undef ZQ_STREAM_FAIL
#undef ZQ_STREAM_SET
#undef ZQ_STREAM_IF
#undef ZQ_STREAM_GO
#undef ZQ_STREAM_NOTHING
#undef ZQ_STREAM_NEXT

// The statement steps the line runner takes by their kind, taken so here
// too; a variable of the program (its value noted first) goes the long way.
bodySet:
    if (!f->clauses[k->aux].local)
        goto bodyStatement;
    storeNumber(cells[k->cell], n[k->a]);
    if (k->b)
        goto nextLine;
    ZQ_NEXT();

bodyNothing:
    if (k->b)
        goto nextLine;
    ZQ_NEXT();

bodyIf:
    if (truth(n[k->a])) {
        if (k->b)
            goto nextLine;
        ZQ_NEXT();
    }
conditionFalse: {
    // k on the condition's statement step; a fused comparison left its
    // value unset, which nothing reads once the call declines.
    const ClauseForm& c = f->clauses[k->aux];
    if (c.jump == FJ_CURSOR) {
        k = f->steps.data() + c.cursorStep;
        ZQ_DISPATCH();
    }
    if (c.jump == FJ_NEXT_LINE)
        goto nextLine;
    if (c.resolved != g_formEpoch)
        return false;
    index = c.toLine;
    offset = c.toOffset;
    if (offset == 0)
        goto bodyLine;
    goto jumpWithin;
}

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
    case FK_SLET:
        if constexpr (Text) {
            if (!c.local || !assignResult(cells[c.target], s[c.value]))
                return false;
            ZQ_NEXT();
        }
        return false;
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
                goto nextLine;
            ZQ_NEXT();
        }
        if (c.jump == FJ_CURSOR) {
            k = f->steps.data() + c.cursorStep;
            ZQ_DISPATCH();
        }
        if (c.jump == FJ_NEXT_LINE)
            goto nextLine;
        [[fallthrough]];
    case FK_JUMP:
        if (c.resolved != g_formEpoch)
            return false;
        index = c.toLine;
        offset = c.toOffset;
        if (offset == 0)
            goto bodyLine;
        goto jumpWithin;
    default:
        return false;
    }
}
}

} // namespace

namespace {

// A call step of a clause (arguments in n and s), run within the clause when
// the function allows it and the call would not fail: its DEF line, body
// lines and FNEND line are counted and polled as the line loop would, the
// caller's line counted once more for taking up the clause. Its value in
// value, a string function's (Text) in stringValue, a temporary of the
// caller's clause. False when it cannot run so (the clause then declines,
// puts back what the call assigned and runs the general way, which makes
// the call).
template <bool Text>
[[gnu::always_inline]] inline bool callWithin(Regs& r, const FormStep& call, const double* n, DictEntry* const* s,
                                              double& value, DictEntry*& stringValue)
{
    DictEntry* const fn = r.cells[call.cell];
    // A function being run (its result slot bound) is not called again
    // here; the flow stack must have the room the call would take.
    constexpr std::uint8_t kind = Text ? TYPE_FUNCTION | TYPE_STRING : TYPE_FUNCTION;
    if (!fn || (fn->type & (TYPE_FUNCTION | TYPE_STRING | TYPE_DIMS)) != kind || fn->data || r.breaks ||
        g_callsWithin == MAX_CALLS_WITHIN || !r.pc->breakVariables.empty() || flowProfilerActive() ||
        !t.flow.flowStackNext || t.flow.full())
        return false;
    // The DEF line's form, its call's shape worked out once per run (a
    // shape of this run was made from the form checked in this run).
    const int defLine = fn->link;
    if (defLine < 0 || defLine >= std::min<int>({LINK_LIBRARY, r.lineCount, r.forms->covered()}))
        return false;
    LineForm* def = r.forms->table()[defLine];
    if (!def || def->call.epoch != g_formEpoch || def->code != r.lines[defLine].codePointer) [[unlikely]] {
        if (!validLine(r, defLine))
            return false;
        def = r.forms->form(defLine, r.lines[defLine], g_formEpoch, r.cells, r.cellCount);
        if (!def)
            return false;
        if (def->call.epoch != g_formEpoch)
            makeCallShape(r, defLine, call.cell, *def);
    }
    const CallShape& sh = def->call;
    const int argCount = call.aux;
    // The room the call itself would take.
    const auto room = [](const void* from, const void* to) {
        return reinterpret_cast<std::intptr_t>(to) - reinterpret_cast<std::intptr_t>(from);
    };
    if (!sh.inlined || sh.params != argCount || sh.stringResult != Text || def->activeCalls ||
        room(t.rpn.rpnNext, t.rpn.end) < (2 * argCount + CALL_SPARE_SLOTS + 2) * std::intptr_t{sizeof(RpnSlot)} ||
        room(t.work.next, t.work.end) < (argCount + 2) * std::intptr_t{sizeof(DictEntry)})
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

    // A string result goes into a temporary of the caller's, which is its
    // value once the body has assigned it (empty until then).
    DictEntry** const cells = &r.pc->dictEntryPointer[DICTIONARY_OFFSET];
    DictEntry* textValue = nullptr;
    if constexpr (Text) {
        const std::int32_t room = cells[sh.resultCell]->curMaxLen;
        textValue = room >= 0 ? stringTemp(room) : nullptr;
        if (!textValue)
            return false;
        textValue->spare = 0; // not one to grow in place
        static_cast<CountedString*>(textValue->data)->length = 0;
    }

    // Parameters and result bound as the call binds them.
    DictEntry* saved[CallShape::MAX_PARAMS];
    DictEntry* const params = g_callParams[g_callsWithin];
    for (int i = 0; i < argCount; ++i) {
        if (!sh.stringParams || !((sh.stringParams >> i) & 1)) [[likely]]
            bindNumber(params[i], n[(&call)[1 + i].d]);
        else
            bindString(params[i], text[i], sh.paramMaxLen[i]);
        saved[i] = cells[sh.paramCell[i]];
        cells[sh.paramCell[i]] = &params[i];
    }
    double slot = 0;
    void* at = &slot;
    if constexpr (Text)
        at = textValue->data;
    DictEntry* const result = cells[sh.resultCell];
    void* const resultData = result->data; // fn->data is null
    const std::uint8_t fnStack = fn->m_stackDict;
    const std::uint8_t resultStack = result->m_stackDict;
    fn->data = at;
    fn->m_stackDict = 1;
    result->data = at;
    result->m_stackDict = 1;
    ++def->activeCalls;
    ++g_callsWithin;
    const std::uint8_t* const callerCode = r.code;
    const std::uint8_t* const callerClause = exec.clauseStart;
    // The body's temporaries go above the caller's.
    char* const callerBase = t.work.base;
    char* const callerNext = t.work.next;
    t.work.base = callerNext;

    const bool done = sh.oneLine ? runBody<true, Text>(r, sh.first, -1, sh.entryStep)
                                 : runBody<false, Text>(r, sh.first, sh.fnend, 0);

    t.work.base = callerBase;
    t.work.next = callerNext;
    r.code = callerCode;
    exec.clauseStart = callerClause;
    --g_callsWithin;
    --def->activeCalls;
    if constexpr (!Text)
        value = slot;
    result->data = resultData;
    result->m_stackDict = resultStack;
    fn->data = nullptr;
    fn->m_stackDict = fnStack;
    for (int i = argCount - 1; i >= 0; --i)
        cells[sh.paramCell[i]] = saved[i];
    if constexpr (Text) {
        if (!done)
            return false;
        stringValue = textValue;
    } else {
        if (!done || !finite(value))
            return false;
    }
    ++r.callLines; // the caller's line taken up again
    return true;
}

} // namespace

namespace execdetail {

bool runCallWithin(Regs& r, const FormStep& call, const double* n, DictEntry* const* s, double& value)
{
    DictEntry* unused = nullptr;
    return callWithin<false>(r, call, n, s, value, unused);
}

bool runStringCallWithin(Regs& r, const FormStep& call, const double* n, DictEntry* const* s, DictEntry*& value)
{
    double unused = 0;
    return callWithin<true>(r, call, n, s, unused, value);
}

} // namespace execdetail

} // namespace zq
