// The line runner: lines run one after another from their forms, each
// clause from its steps by threaded dispatch (runFormLines, runStream),
// with the jumps a form resolves once per run and the record and terminal
// statements of decoded clauses. What it does not run itself it leaves to
// the clause loop (exec.cpp) in the state the clause loop would have had.
#include "zqs/exec/formsteps.h"

#include "zqs/exec/lineform.h"
#include "zqs/exec/numfuncs.h"
#include "zqs/exec/numsettings.h"
#include "zqs/exec/strfuncs.h"
#include "zqs/shared/numfmt.h"
#include "zqs/shared/shortcopy.h"

#include <algorithm>
#include <bit>
#include <cmath>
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

namespace {

struct DigitPairs {
    char text[200];
};
constexpr DigitPairs digitPairs()
{
    DigitPairs p{};
    for (int i = 0; i < 100; ++i) {
        p.text[2 * i] = static_cast<char>('0' + i / 10);
        p.text[2 * i + 1] = static_cast<char>('0' + i % 10);
    }
    return p;
}
constexpr DigitPairs DIGIT_PAIRS = digitPairs();

// A whole number below 10^10 (a count, a key): its magnitude, digit count
// and sign as the free format shows it; false for any other number.
[[gnu::always_inline]] inline bool wholeNumberParts(double v, std::uint64_t& u, int& digits, int& sign)
{
    if (!(v > -1e10 && v < 1e10))
        return false;
    const auto whole = static_cast<std::int64_t>(v);
    if (static_cast<double>(whole) != v)
        return false;
    static constexpr std::uint64_t POWERS[] = {1,       10,       100,       1000,       10000,      100000,
                                               1000000, 10000000, 100000000, 1000000000, 10000000000};
    u = whole < 0 ? 0 - static_cast<std::uint64_t>(whole) : static_cast<std::uint64_t>(whole);
    // The digits from the bit length (1233 / 4096 is just over log10 2),
    // one comparison settling the guess; u | 1 has u's digits and 0 one.
    const std::uint64_t odd = u | 1;
    const int guess = (static_cast<int>(std::bit_width(odd)) * 1233) >> 12;
    digits = guess + (odd >= POWERS[guess] ? 1 : 0);
    sign = whole < 0 ? 1 : 0;
    return true;
}

// The sign and digits of wholeNumberParts into out, two digits a step.
[[gnu::always_inline]] inline void writeWholeNumber(char* out, std::uint64_t u, int digits, int sign)
{
    out[0] = '-';
    char* p = out + sign + digits;
    for (; u >= 100; u /= 100) {
        p -= 2;
        std::memcpy(p, DIGIT_PAIRS.text + 2 * (u % 100), 2);
    }
    if (u >= 10)
        std::memcpy(p - 2, DIGIT_PAIRS.text + 2 * u, 2);
    else
        p[-1] = static_cast<char>('0' + u);
}

// The text of n < 10^4 as four digits, leading zeros included, in the order
// they are stored (the first digit in the lowest byte): the two pairs, then
// each pair's two digits, worked out side by side in one word.
[[gnu::always_inline]] inline std::uint32_t fourDigits(std::uint32_t n)
{
    const std::uint32_t hundreds = (n * 5243) >> 19; // n / 100 for n < 10^4
    std::uint32_t x = (n << 16) - hundreds * (100 * 65536 - 1);
    const std::uint32_t tens = ((x * 103) >> 10) & 0x000F000FU; // n / 10 for n < 100
    x = (x << 8) - tens * (10 * 256 - 1);
    return x | 0x30303030U;
}

// As fourDigits for u < 10^8 in eight digits: both halves side by side.
[[gnu::always_inline]] inline std::uint64_t eightDigits(std::uint32_t u)
{
    const std::uint32_t high = u / 10000;
    std::uint64_t x = high | (static_cast<std::uint64_t>(u - high * 10000) << 32);
    const std::uint64_t hundreds = ((x * 5243) >> 19) & 0x0000007F0000007FULL;
    x = (x << 16) - hundreds * (100 * 65536 - 1);
    const std::uint64_t tens = ((x * 103) >> 10) & 0x000F000F000F000FULL;
    x = (x << 8) - tens * (10 * 256 - 1);
    return x | 0x3030303030303030ULL;
}

// Below this a whole number's digits are written as one word (stored
// first digit first: a little-endian machine's order).
constexpr std::uint64_t WORD_DIGITS_BOUND = std::endian::native == std::endian::little ? 100000000 : 0;

// The sign and digits of wholeNumberParts (u below WORD_DIGITS_BOUND) at
// out in two stores: the 9 bytes from out on change, whatever the text's
// length (the caller checked the room).
[[gnu::always_inline]] inline void writeShortNumber(char* out, std::uint64_t u, int digits, int sign)
{
    out[0] = '-';
    const auto n = static_cast<std::uint32_t>(u);
    const std::uint64_t word =
        n < 10000 ? fourDigits(n) >> (8 * (4 - digits)) : eightDigits(n) >> (8 * (8 - digits));
    std::memcpy(out + sign, &word, sizeof word);
}

// Free work stack from at on (past next, nothing lives there).
[[gnu::always_inline]] inline std::ptrdiff_t roomFrom(const char* at) { return t.work.end - at; }

} // namespace

[[gnu::noinline]] DictEntry* numberTextStep(double v)
{
    std::uint64_t u = 0;
    int digits = 0, sign = 0;
    if (wholeNumberParts(v, u, digits, sign)) {
        // Straight into the result.
        DictEntry* e = newStringTemp(digits + sign);
        if (!e)
            return nullptr;
        char* out = static_cast<CountedString*>(e->data)->bytes();
        if (u < WORD_DIGITS_BOUND && roomFrom(out) >= 16)
            writeShortNumber(out, u, digits, sign);
        else
            writeWholeNumber(out, u, digits, sign);
        return e;
    }
    const NumberSettings settings = programNumberSettings();
    char text[64];
    const int len = formatTrimmedNumber(v, text, settings);
    DictEntry* e = len < 0 ? nullptr : newStringTemp(len);
    if (e)
        std::memcpy(static_cast<CountedString*>(e->data)->bytes(), text, static_cast<std::size_t>(len));
    return e;
}

// A temporary for len bytes of text padded with blanks to a finite width
// (as the function's own code pads: the width as a count); pad says how
// many blanks it takes.
[[gnu::always_inline]] static inline DictEntry* paddedTemp(std::int64_t len, double width, std::int64_t& pad)
{
    pad = std::max<std::int64_t>(countArgument(width) - len, 0);
    if (pad + len > MAX_STRING_RESULT)
        return nullptr;
    return newStringTemp(static_cast<std::int32_t>(pad + len));
}

[[gnu::noinline]] DictEntry* paddedTextStep(DictEntry* text, double width, bool left)
{
    const CountedString* from = entryString(text);
    const std::int32_t len = from->length < 0 ? 0 : from->length;
    if (!std::isfinite(width))
        return nullptr;
    std::int64_t pad = 0;
    DictEntry* e = paddedTemp(len, width, pad);
    if (!e)
        return nullptr;
    char* out = static_cast<CountedString*>(e->data)->bytes();
    fillBytes(out + (left ? 0 : len), ' ', static_cast<std::size_t>(pad));
    copyBytes(out + (left ? pad : 0), from->bytes(), static_cast<std::size_t>(len));
    return e;
}

// LPAD$(STR$(v), width) the general way: the number's text, then padded
// (a whole number's digits written straight behind the blanks).
[[gnu::noinline]] static DictEntry* paddedNumberGeneral(double v, double width)
{
    std::uint64_t u = 0;
    int digits = 0, sign = 0;
    if (!std::isfinite(width) || !wholeNumberParts(v, u, digits, sign)) {
        DictEntry* text = numberTextStep(v);
        return text ? paddedTextStep(text, width, true) : nullptr;
    }
    std::int64_t pad = 0;
    DictEntry* e = paddedTemp(digits + sign, width, pad);
    if (!e)
        return nullptr;
    char* out = static_cast<CountedString*>(e->data)->bytes();
    fillBytes(out, ' ', static_cast<std::size_t>(pad));
    writeWholeNumber(out + pad, u, digits, sign);
    return e;
}

[[gnu::noinline]] DictEntry* paddedNumberStep(double v, double width)
{
    // A key's few bytes: a whole number below WORD_DIGITS_BOUND padded to
    // a width below 17 (a text of at most 16 bytes). Nothing else is called
    // on the way, so it saves no registers; the rest goes the general way.
    constexpr std::int64_t SHORT_TEXT = 16;
    const double count = width + 0.000001; // as countArgument nudges it
    std::uint64_t u = 0;
    int digits = 0, sign = 0;
    if (!(count >= 0 && count < SHORT_TEXT + 1) || !wholeNumberParts(v, u, digits, sign) || u >= WORD_DIGITS_BOUND)
        return paddedNumberGeneral(v, width);
    const std::int64_t pad = std::max<std::int64_t>(static_cast<std::int64_t>(count) - digits - sign, 0);
    const std::int64_t len = pad + digits + sign;
    // The text is written over 16 bytes and the digits' word may end 8
    // past them: what lands past the text is free work stack.
    DictEntry* e = stringTemp(static_cast<std::int32_t>(len), SHORT_TEXT + 8 - len);
    if (!e)
        return paddedNumberGeneral(v, width);
    char* out = static_cast<CountedString*>(e->data)->bytes();
    constexpr std::uint64_t BLANKS = 0x2020202020202020ULL;
    std::memcpy(out, &BLANKS, 8);
    std::memcpy(out + 8, &BLANKS, 8);
    writeShortNumber(out + pad, u, digits, sign);
    return e;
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
// top) and F_ERROR goes to the general loop's error step. Out of line: kept
// in the line runner, it costs its steps registers.
[[gnu::noinline]] Flow runIoClause(Regs& r, const LineForm& lf, const ClauseForm& c, const double* n,
                                    DictEntry* const* s, int& err)
{
    const unsigned count = c.ioCount;
    RpnSlot* sp = t.rpn.rpnBase;
    // A clause of variables alone starts here (no start step before it).
    if (c.steps == 0)
        t.work.next = t.work.base;
    if (!exec.hooks.ioStatement || t.rpn.end - sp < count)
        return F_DECLINE;
    // Held in locals: a number's temporary is written through bytes, which
    // would have every value reread from memory.
    DictEntry* const* const cells = r.cells;
    const IoValue* v = lf.io.data() + c.ioFirst;
    const IoValue* const end = v + count;
    if (c.ioCells) {
        // Variables alone (a record's fields): their entries as they are.
        for (; v != end; ++v) {
            DictEntry* e = cells[v->cell];
            if (!e) [[unlikely]]
                return F_DECLINE;
            *sp++ = reinterpret_cast<RpnSlot>(e);
        }
    }
    for (; v != end; ++v) {
        DictEntry* e;
        if (v->kind == IoValue::CELL) [[likely]]
            e = cells[v->cell];
        else if (v->kind == IoValue::STRING)
            e = s[v->reg];
        else
            e = newNumberTemp(n[v->reg]);
        if (!e) [[unlikely]]
            return F_DECLINE;
        *sp++ = reinterpret_cast<RpnSlot>(e);
    }
    t.rpn.rpnNext = sp;
    r.clauseStart = r.code + c.offset;
    exec.clauseStart = r.clauseStart;
    const std::uint8_t* stmt = r.code + c.statement;
    r.cursor = stmt;
    // Record and terminal statements change no code: the line's form stays.
    const int code = *stmt & 0x3F;
    const std::uint32_t served = g_servedCount;
    err = exec.hooks.ioStatement(stmt, code);
    refreshAfterIo(r, code, served);
    if (err) {
        if (!pageOverflowIgnored(r, err))
            return F_ERROR;
        err = 0; // a full page the program ignores: on after the clause
    }
    t.rpn.rpnNext = t.rpn.rpnBase;
    return F_NEXT_CLAUSE;
}

// The form of line index and the step it starts at, entered at code offset
// offset in this run (epoch); no form when the general loop has to start
// the line. Kept in link when one is given.
[[gnu::noinline]] FormLink lineEntry(const Regs& r, int index, int offset, std::uint32_t epoch, FormLink* link)
{
    // Every line of the table has its slot in the forms' table.
    if (static_cast<unsigned>(index) >= static_cast<unsigned>(r.lineCount))
        return {};
    LineForm* g = r.forms->table()[index];
    if (!g)
        return {};
    const FormStep* k = nullptr;
    if (offset == 0) {
        if (g->readyEpoch != epoch)
            return {};
        k = g->steps.data() + 1;
    } else {
        if (g->entryEpoch != epoch)
            return {};
        const ClauseForm* c = nullptr;
        for (const ClauseForm& x : g->clauses)
            if (x.offset == offset)
                c = &x;
        if (!c)
            return {};
        // The line's start is made, then its clause.
        k = g->steps.data() + c->firstStep;
    }
    const FormLink to{g, k, epoch};
    if (link)
        *link = to;
    return to;
}

// GOSUB clause c of line lf taken by the line runner: the return point
// pushed as the general way pushes it, and the way to the subroutine's line
// kept in c.to. Null, with nothing pushed, when the general way has to take
// it (a target that is no line or has no form, a full flow stack, breaks or
// watches to look at after the jump). Out of line: it is rare next to the
// loops' steps, and kept apart it leaves their layout alone.
[[gnu::noinline, gnu::cold]] const FormLink* takeGosub(Regs& r, const LineForm& lf, ClauseForm& c,
                                                       std::uint32_t epoch)
{
    if (r.breaks || r.checkDue)
        return nullptr;
    if (c.to.epoch != epoch && !lineEntry(r, c.line, 0, epoch, &c.to).form)
        return nullptr;
    if (pushReturnPoint(lf.index, c.offset, c.jumpOffset, false) != 0)
        return nullptr;
    ++exec.blockDepth;
    return &c.to;
}

// The terminal's poll: out of line, so that the line runner's steps keep
// their layout (the quiet poll's check is inlined here).
[[gnu::noinline]] static int terminalKey() { return pollTerminalKey(); }

// Runs lines one after another from their forms, from line r.lineIndex at
// code offset startOffset, with the line loop's line count and poll
// countdown. It leaves whatever it does not run itself (a due poll, a line
// without a form, a clause without one or declining, a flow other than
// going on to a clause or a line) to the general loop in the state the
// general loop would have had there. A line goes on to the next one, or a
// jump to its line, straight through the link kept once the way was taken;
// where the run stands (line number, index, code, next line) is written down
// only when something may look: a poll, a statement or call run out of
// line, and leaving.
[[gnu::noinline]] FormLinesEnd runFormLines(Regs& r, int& startOffset, LineForm*& form, Flow& flow, int& err,
                                             bool& declined, int& polledKey)
{
    int& countdown = r.pollCountdown;
    int index = r.lineIndex;
    int offset = startOffset;
    std::uint32_t epoch = g_formEpoch;
    LineForm* f = nullptr;    // the line started last
    ZQ_STEP_TABLE;
    const FormStep* k = nullptr;
    double* n = nullptr;
    DictEntry* s[FORM_STRING_REGISTERS];
    DictEntry* const* cells = r.cells;
    ClauseForm* ran = nullptr; // the clause whose statement ran out of line
    Flow fl = F_DECLINE;
    // The lambdas take the line as a parameter: f stays out of memory.
    const auto sync = [&](const LineForm* lf) {
        exec.lineNumber = lf->lineNumber;
        r.lineIndex = lf->index;
        r.code = lf->code;
        r.nextLine = lf->nextLine;
    };
    // At the start of line index, nothing of it done (lf: the line started
    // last, if any).
    const auto leaveBefore = [&](const LineForm* lf, FormLinesEnd how) {
        if (lf)
            sync(lf);
        r.lineIndex = index;
        startOffset = offset;
        return how;
    };
    // Within line lf, the run's registers as its statements left them.
    const auto leaveWithin = [&](LineForm* lf, FormLinesEnd how) {
        r.lineIndex = lf->index;
        form = lf;
        startOffset = 0;
        return how;
    };
    // The general loop takes over at clause c of line lf.
    const auto atClause = [&](LineForm* lf, const ClauseForm& c, bool decline) {
        undoWrites();
        sync(lf);
        r.cursor = r.clauseStart = r.code + c.offset;
        declined = decline;
        t.rpn.rpnNext = t.rpn.rpnBase;
        t.work.next = t.work.base;
        return leaveWithin(lf, FormLinesEnd::CLAUSE);
    };
    const auto clauseOf = [](LineForm* lf, const FormStep* at) -> ClauseForm& {
        if (at->code == FC_LINE_END)
            return lf->clauses[at[-1].aux]; // the clause the line ends with
        const auto i = static_cast<unsigned>(at - lf->steps.data());
        for (ClauseForm& c : lf->clauses)
            if (i >= c.firstStep && i <= static_cast<unsigned>(c.firstStep + c.steps))
                return c;
        return lf->clauses.front(); // not reached: every step is a clause's
    };
    const auto declineAt = [&](LineForm* lf, ClauseForm& c) {
        // A clause that keeps declining runs the general way from now on
        // (a due poll is no fault of its own).
        if (c.kind != FK_GENERAL && !r.pollDeclined && ++c.declines == DECLINE_LIMIT)
            retireClause(*lf, c);
        r.pollDeclined = false;
        return atClause(lf, c, true);
    };
    // The end of the program or of a single-line function (at the step at
    // of line lf): the general loop's flow step.
    const auto atEnd = [&](LineForm* lf, const FormStep* at) {
        const ClauseForm& last = clauseOf(lf, at);
        r.cursor = r.clauseStart = r.code + last.offset;
        flow = F_NEXT_LINE;
        return leaveWithin(lf, FormLinesEnd::FLOW);
    };

    // On to line index at offset (the general loop's when it has no form),
    // the way kept in link.
#define ZQ_ENTER_LINE(link)                                                                                           \
    do {                                                                                                              \
        const FormLink to = lineEntry(r, index, offset, epoch, link);                                                 \
        if (!to.form)                                                                                                 \
            return leaveBefore(f, FormLinesEnd::LINE);                                                                \
        f = to.form;                                                                                                  \
        k = to.step;                                                                                                  \
        goto startLine;                                                                                               \
    } while (0)
    ZQ_ENTER_LINE(nullptr);

startLine:
    // Line f starts at step k.
    if (--countdown < 0) {
        // The poll, as the general loop makes it: a key to act on, or
        // break positions to look at, are left to it.
        countdown = exec.breakInterval;
        sync(f);
        r.breaks = breaksActive(r.pc);
        const int key = terminalPollActive() ? terminalKey() : -1;
        if (key >= 0 || r.breaks) {
            polledKey = key;
            startOffset = 0;
            if (k != f->steps.data() + 1)
                for (const ClauseForm& x : f->clauses)
                    if (f->steps.data() + x.firstStep == k)
                        startOffset = x.offset;
            return FormLinesEnd::POLLED;
        }
    }
    ++exec.linesExecuted;
    n = f->numbers.data();
    ZQ_DISPATCH();
#define ZQ_STREAM_STATEMENT() goto atStatement
#define ZQ_STREAM_LINE_END() goto nextLine
#define ZQ_STREAM_FAIL() return declineAt(f, clauseOf(f, k))
#define ZQ_STREAM_SYNC() sync(f)
#define ZQ_STREAM_SET() goto atSet
#define ZQ_STREAM_IF() goto atIf
#define ZQ_STREAM_GO() goto atGo
#define ZQ_STREAM_NOTHING() goto atNothing
#define ZQ_STREAM_NEXT() goto atNext
#define ZQ_STREAM_GOSUB() goto atGosub
#define ZQ_STREAM_IO() goto atIo
#include "zqs/exec/stepstream.inc"
#undef ZQ_STREAM_STATEMENT
#undef ZQ_STREAM_LINE_END
#undef ZQ_STREAM_FAIL
#undef ZQ_STREAM_SYNC
#undef ZQ_STREAM_SET
#undef ZQ_STREAM_IF
#undef ZQ_STREAM_GO
#undef ZQ_STREAM_NOTHING
#undef ZQ_STREAM_NEXT
#undef ZQ_STREAM_GOSUB
#undef ZQ_STREAM_IO

atSet: {
    DictEntry* e = cells[k->cell];
    double* v = e ? scalarPointer<TYPE_STRING | TYPE_DIMS | TYPE_LITERAL | TYPE_FUNCTION>(e) : nullptr;
    if (!v)
        goto atStatement;
    storeNumberAt(v, n[k->a]);
    if (k->b)
        goto nextLine;
    ZQ_NEXT();
}

atNothing:
    if (k->b)
        goto nextLine;
    ZQ_NEXT();

atIf:
    if (truth(n[k->a])) {
        if (k->b)
            goto nextLine;
        ZQ_NEXT();
    }
conditionFalse: {
    // k on the condition's statement step.
    ClauseForm& c = f->clauses.data()[k->aux];
    if (c.jump == FJ_CURSOR) {
        k = f->steps.data() + c.cursorStep;
        ZQ_DISPATCH();
    }
    if (c.jump == FJ_NEXT_LINE)
        goto nextLine;
    if (c.to.epoch == epoch) {
        f = c.to.form;
        k = c.to.step;
        goto startLine;
    }
    if (c.resolved == epoch) {
        // To the ELSE part, past the END IF or LOOP, back to the DO.
        index = c.toLine;
        offset = c.toOffset;
        ZQ_ENTER_LINE(&c.to);
    }
    n[c.value] = 0.0; // a fused comparison left it unset
    goto atStatement;
}

atGo: {
    ClauseForm& c = f->clauses.data()[k->aux];
    if (c.to.epoch == epoch) {
        f = c.to.form;
        k = c.to.step;
        goto startLine;
    }
    if (c.resolved == epoch) {
        index = c.toLine;
        offset = c.toOffset;
        ZQ_ENTER_LINE(&c.to);
    }
    goto atStatement;
}

atNext: {
    // The loop goes round again: straight to the line it goes on at.
    ClauseForm& c = f->clauses.data()[k->aux];
    DictEntry* control = cells[c.target];
    ForEntry* fe = t.forStack.top - 1;
    if (control && !control->isString() && fe >= t.forStack.base && fe->control == control && c.resolved == epoch) {
        double* v = numberPointer(control);
        const double next = loadNumber(v) + fe->step;
        if (fe->direction ? next <= fe->limit : next >= fe->limit) {
            storeNumberAt(v, next);
            if (c.to.epoch == epoch) {
                f = c.to.form;
                k = c.to.step;
                goto startLine;
            }
            index = c.toLine;
            offset = c.toOffset;
            ZQ_ENTER_LINE(&c.to);
        }
    }
    goto atStatement;
}

atIo:
    // A record or terminal statement (its clause makes no calls): straight
    // to it, without the statement step's look at the kind. The decoder
    // made the step's clause index: no range check here or below.
    ran = f->clauses.data() + k->aux;
    sync(f);
    fl = runIoClause(r, *f, *ran, n, s, err);
    if (fl == F_NEXT_CLAUSE && r.cells == cells && g_formEpoch == epoch) [[likely]]
        ZQ_NEXT();
    goto statementRan;

atStatement: {
    ClauseForm& c = f->clauses.data()[k->aux];
    switch (c.kind) {
    case FK_GENERAL:
        return atClause(f, c, false);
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
                if (c.to.epoch == epoch) {
                    f = c.to.form;
                    k = c.to.step;
                    goto startLine;
                }
                index = c.toLine;
                offset = c.toOffset;
                ZQ_ENTER_LINE(&c.to);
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
            if (c.to.epoch == epoch) {
                f = c.to.form;
                k = c.to.step;
                goto startLine;
            }
            index = c.toLine;
            offset = c.toOffset;
            ZQ_ENTER_LINE(&c.to);
        }
        break;
    case FK_JUMP:
        if (c.resolved == epoch) {
            index = c.toLine;
            offset = c.toOffset;
            ZQ_ENTER_LINE(&c.to);
        }
        break;
    default:
        break;
    }
    // Assignments read nothing of where the run stands.
    if (c.kind >= FK_CONDITION)
        sync(f);
    ran = &c;
    fl = runStatement(r, *f, c, n, s, err);
}
statementRan: {
    ClauseForm& c = *ran;
    cells = r.cells;
    // A statement that may have changed code ends the links of this run.
    epoch = g_formEpoch;
    if (fl == F_DECLINE)
        return declineAt(f, c);
    takeCalls(r, c);
    switch (fl) {
    case F_NEXT_CLAUSE:
        ZQ_NEXT();
    case F_NEXT_LINE:
        // r.nextLine as the statement left it.
        if (r.nextLine < 0 || f->singleLineDef)
            return atEnd(f, k);
        index = r.nextLine;
        offset = 0;
        ZQ_ENTER_LINE(nullptr);
    case F_CURSOR:
        t.rpn.rpnNext = t.rpn.rpnBase;
        if (*r.cursor >= HIGH_TERMINATE_CLAUSE)
            goto nextLine;
        for (const ClauseForm& x : f->clauses)
            if (r.code + x.offset == r.cursor) {
                k = f->steps.data() + x.firstStep;
                ZQ_DISPATCH();
            }
        return leaveWithin(f, FormLinesEnd::CLAUSE);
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
        ZQ_ENTER_LINE(nullptr);
    default:
        break;
    }
    // The general loop's error and flow steps take the rest.
    r.cursor = r.clauseStart = r.code + c.offset;
    flow = fl;
    return leaveWithin(f, FormLinesEnd::FLOW);
}

nextLine:
    if (f->next.epoch == epoch) {
        k = f->next.step;
        f = f->next.form;
        goto startLine;
    }
    if (f->nextLine < 0 || f->singleLineDef) {
        sync(f);
        return atEnd(f, k);
    }
    index = f->nextLine;
    offset = 0;
    ZQ_ENTER_LINE(&f->next);

atGosub: {
    const FormLink* to = takeGosub(r, *f, f->clauses.data()[k->aux], epoch);
    if (!to)
        goto atStatement;
    f = to->form;
    k = to->step;
    goto startLine;
}
#undef ZQ_ENTER_LINE
}

} // namespace execdetail

} // namespace zq
