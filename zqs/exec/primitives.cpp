// General statements (codes 0-15): LET, MAT, PAUSE, RANDOMIZE, TRACE,
// LIBRARY; the rest do their work at compile time.
#include "zqs/exec/exec.h"
#include "zqs/exec/exec_internal.h"

#include "zqs/compiler/clause.h"
#include "zqs/shared/errnums.h"
#include "zqs/shared/zqassert.h"

#include <openssl/rand.h>

#include <cstring>

namespace zq {

using namespace execdetail;

namespace {
constexpr int MAT_ASSIGN = 0;
constexpr int MAT_MULTIPLY = 8;
constexpr int MAT_DIVIDE = 9;
constexpr int MAT_ADD = 11;
constexpr int MAT_SUBTRACT = 12;
constexpr int MAT_ASCENDING = 48;
constexpr int MAT_DESCENDING = 49;
constexpr int TRACE_KEYWORD_ON = 4;
constexpr int TRACE_KEYWORD_OFF = 5;
constexpr int TRACE_KEYWORD_PRINT = 6;

// Presumes numeric storage, so callers rule out strings with isString() before using the pointer.
double* numbers(DictEntry* e) { return static_cast<double*>(e->valuePointer()); }

// Sets target(i) to r(i) * s or s / r(i), with s a numeric scalar. With s = 10 and r = (2, 5),
// division gives (5, 2). Only the total element counts are compared, so a 2 by 6 array matches a 3
// by 4 one. Each r(i) is read before target(i) is written, so target and r may be the same array.
int matScalar(int subcode, DictEntry* target, DictEntry* s, DictEntry* r)
{
    if (target->isString() || r->isString() || s->isString() || s->dimensions() != 0)
        return ERR_ARRAY_SIZES;
    const std::int64_t n = target->elementCount();
    if (r->elementCount() != n)
        return ERR_ARRAY_SIZES;
    const double k = numberOf(s);
    double* out = numbers(target);
    const double* in = numbers(r);
    for (std::int64_t i = 0; i < n; ++i) {
        double v;
        if (subcode == MAT_MULTIPLY) {
            v = in[i] * k;
        } else {
            // A divisor closer to zero than 1e-10 counts as zero, whatever its sign.
            if (std::fabs(in[i]) < 1e-10)
                return ERR_DIVIDE_BY_ZERO;
            v = k / in[i];
        }
        if (!finite(v))
            return ERR_OVERFLOW;
        out[i] = v;
    }
    return 0;
}

int runMat(const std::uint8_t* stmt)
{
    // A final prefix means that no subcode byte follows, so stmt[1] is read only in the other
    // case. Plain assignment is then the default.
    const int subcode = (*stmt & PREFIX_MASK) == PREFIX_FINAL ? 0 : stmt[1] & 0x3F;
    const bool threeOperands = subcode == MAT_MULTIPLY || subcode == MAT_DIVIDE ||
                               subcode == MAT_ADD || subcode == MAT_SUBTRACT;
    const bool twoOperands = subcode == MAT_ASSIGN || subcode == MAT_ASCENDING || subcode == MAT_DESCENDING;
    // An unlisted subcode is accepted as a no-op and leaves the operand stack as it was.
    if (!threeOperands && !twoOperands)
        return 0;
    const int need = threeOperands ? 3 : 2;
    // MAT A(dims) alone: the re-dimension left only the array, nothing to copy.
    if (subcode == MAT_ASSIGN && t.rpn.depth() == 1 && topSlotsAreEntries(t.rpn.rpnNext, 1)) {
        --t.rpn.rpnNext;
        return 0;
    }
    if (t.rpn.depth() < need)
        return ERR_RPN_STACK_EMPTY;
    // The operands lie in push order: target, then s if there are three, then r on top. So
    // first[need - 1] is r in both forms.
    RpnSlot* first = t.rpn.rpnNext - need;
    if (!topSlotsAreEntries(t.rpn.rpnNext, need))
        return ERR_CORRUPT_PROGRAM_FILE;
    DictEntry* target = slotEntry(first[0]);
    DictEntry* r = slotEntry(first[need - 1]);
    DictEntry* s = threeOperands ? slotEntry(first[1]) : nullptr;
    // The operands are popped before the work starts, so they are gone even if the operation
    // returns an error. The checks above return with the stack unchanged.
    t.rpn.rpnNext = first;
    switch (subcode) {
    case MAT_ASSIGN: return matAssign(target, r);
    case MAT_MULTIPLY:
    case MAT_DIVIDE: return matScalar(subcode, target, s, r);
    case MAT_ADD: return matAddSubtract(s, true, target, r);
    case MAT_SUBTRACT: return matAddSubtract(s, false, target, r);
    // Only the two sort subcodes reach this point. Here the source array comes before the target,
    // unlike in the calls above.
    default: return sortArrayIndex(subcode, r, target);
    }
}
} // namespace

// Fills the target from a scalar source, or copies an array element by element. Both sides must be
// strings or both numbers, and arrays need equal element counts but not equal shapes.
int matAssign(DictEntry* target, DictEntry* source)
{
    if (target->isString() != source->isString())
        return ERR_ARRAY_SIZES;
    const std::int64_t n = target->elementCount();
    if (source->dimensions() == 0) {
        if (!target->isString()) {
            const double v = numberOf(source);
            double* out = numbers(target);
            for (std::int64_t i = 0; i < n; ++i)
                out[i] = v;
            return 0;
        }
        const CountedString* v = source->stringValue();
        std::int32_t len = v->length;
        // A value longer than the target's current maximum is an error unless string overflow is
        // ignored, in which case it is cut. With a maximum of 8, a string of 12 keeps its first 8
        // bytes.
        if (len > target->curMaxLen) {
            if (!isSoflowIgnored())
                return ERR_STRING_OVERFLOW;
            len = target->curMaxLen;
        }
        char* base = static_cast<char*>(target->valuePointer());
        const std::int64_t size = target->elementSize();
        for (std::int64_t i = 0; i < n; ++i) {
            auto* cs = reinterpret_cast<CountedString*>(base + i * size);
            // The source may be one of the target's own elements. Its bytes are then already in
            // place and only the length needs storing.
            if (static_cast<const void*>(cs) != static_cast<const void*>(v))
                std::memmove(cs->bytes(), v->bytes(), static_cast<std::size_t>(len));
            cs->length = len;
        }
        return 0;
    }
    if (source->elementCount() != n)
        return ERR_ARRAY_SIZES;
    char* to = static_cast<char*>(target->valuePointer());
    char* from = static_cast<char*>(source->valuePointer());
    if (!target->isString()) {
        // Numbers take 8 bytes each with no length field, so one memmove does the whole copy,
        // overlap included.
        std::memmove(to, from, static_cast<std::size_t>(n * 8));
        return 0;
    }
    const std::int64_t toSize = target->elementSize();
    const std::int64_t fromSize = source->elementSize();
    const std::int32_t maxLen = target->curMaxLen;
    const bool ignore = isSoflowIgnored();
    // Lengths are checked in a pass of their own, so an overflow is reported before any element of
    // the target has changed.
    for (std::int64_t i = 0; i < n; ++i) {
        const auto* cs = reinterpret_cast<const CountedString*>(from + i * fromSize);
        if (cs->length > maxLen && !ignore)
            return ERR_STRING_OVERFLOW;
    }
    // Overlapping storage: copy from the end when the source lies below.
    const bool backwards = from < to;
    for (std::int64_t k = 0; k < n; ++k) {
        // With n = 3 the backward order is 2, 1, 0, so higher elements are read before writes to
        // lower ones.
        const std::int64_t i = backwards ? n - 1 - k : k;
        const auto* cs = reinterpret_cast<const CountedString*>(from + i * fromSize);
        auto* out = reinterpret_cast<CountedString*>(to + i * toSize);
        // The length is taken before anything is written, since out may share storage with cs. A
        // negative length counts as empty.
        std::int32_t len = cs->length < 0 ? 0 : cs->length;
        if (len > maxLen)
            len = maxLen;
        std::memmove(out->bytes(), cs->bytes(), static_cast<std::size_t>(len));
        out->length = len;
    }
    return 0;
}

// Adds or subtracts into target, which may also be r or s because each index is read before it is
// written. The order of subtraction depends on s: arrays s = (10, 20) and r = (3, 4) give (7, 16),
// while a scalar s = 3 and r = (10, 20) give (7, 17).
int matAddSubtract(DictEntry* s, bool add, DictEntry* target, DictEntry* r)
{
    if (target->isString() || r->isString() || s->isString())
        return ERR_ARRAY_SIZES;
    const std::int64_t n = target->elementCount();
    if (r->elementCount() != n)
        return ERR_ARRAY_SIZES;
    double* out = numbers(target);
    const double* b = numbers(r);
    if (s->dimensions() == 0) {
        // A scalar first operand: r(i) + s, or r(i) - s.
        const double k = numberOf(s);
        for (std::int64_t i = 0; i < n; ++i) {
            const double v = add ? b[i] + k : b[i] - k;
            if (!finite(v))
                return ERR_OVERFLOW;
            out[i] = v;
        }
        return 0;
    }
    if (s->elementCount() != n)
        return ERR_ARRAY_SIZES;
    const double* a = numbers(s);
    for (std::int64_t i = 0; i < n; ++i) {
        const double v = add ? a[i] + b[i] : a[i] - b[i];
        if (!finite(v))
            return ERR_OVERFLOW;
        out[i] = v;
    }
    return 0;
}

void randomizeSeed()
{
    unsigned char data[4] = {};
    const int length = 4;
    const int ok = RAND_bytes(data, length);
    ZQ_ASSERT(ok == 1 && "RAND_bytes(data, length)");
    // Joining the bytes by shifts gives the same number on any byte order.
    const std::uint32_t v = static_cast<std::uint32_t>(data[0]) | (static_cast<std::uint32_t>(data[1]) << 8) |
                            (static_cast<std::uint32_t>(data[2]) << 16) |
                            (static_cast<std::uint32_t>(data[3]) << 24);
    // Dividing by 2 to the 32nd puts the seed in the range from 0 up to but not including 1. Bytes
    // 0, 0, 0, 128 make 2147483648 and so 0.5.
    exec.randomSeed = v * (1.0 / 4294967296.0);
}

// Returns 0 when done, an error number, or -1 for PAUSE, so a caller must tell -1 apart from the
// error numbers.
int executeGeneralStatement(const std::uint8_t* statement, int code)
{
    switch (code) {
    case ST_MAT:
        return runMat(statement);
    case ST_PAUSE:
        return -1;
    case ST_RANDOMIZE:
        randomizeSeed();
        return 0;
    case ST_TRACE: {
        // With a final prefix there is no keyword byte to read, and the trace state stays as it
        // is.
        if ((*statement & PREFIX_MASK) == PREFIX_FINAL)
            return 0;
        const int keyword = statement[1] & 0x3F;
        // The trace output is not built: a program must not look traced.
        if (keyword != TRACE_KEYWORD_OFF && exec.hooks.traceLine == nullptr)
            return ERR_NOT_BUILT;
        if (keyword == TRACE_KEYWORD_ON)
            exec.traceWord |= TRACE_NUMBERS;
        else if (keyword == TRACE_KEYWORD_OFF)
            exec.traceWord &= static_cast<std::uint8_t>(~(TRACE_NUMBERS | TRACE_PRINTER));
        else if (keyword == TRACE_KEYWORD_PRINT)
            exec.traceWord |= TRACE_PRINTER;
        return 0;
    }
    case ST_LIBRARY:
        // The hook is optional; without one the statement succeeds and does nothing.
        if (exec.hooks.libraryStatement)
            return exec.hooks.libraryStatement(statement);
        return 0;
    default: // LET drops its value; the others have nothing to do
        return 0;
    }
}

} // namespace zq
