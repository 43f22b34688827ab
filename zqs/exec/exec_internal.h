// Helpers shared by the executor's units (operators, statements, arrays).
#pragma once

#include "zqs/exec/exec.h"
#include "zqs/exec/profiler.h"
#include "zqs/link/remote.h"
#include "zqs/runtime/interp.h"
#include "zqs/runtime/values.h"

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace zq::execdetail {

inline std::int16_t read16(const std::uint8_t* p)
{
    return static_cast<std::int16_t>(p[0] | (p[1] << 8));
}
inline unsigned readU16(const std::uint8_t* p) { return static_cast<unsigned>(p[0] | (p[1] << 8)); }

// The value model's helpers, under the names the executor's units use.
using ::zq::numberOf;
using ::zq::numberPointer;
using ::zq::sameWords;

// Marks a numeric temporary that only an operator result owns: the next
// operator may overwrite it in place.
constexpr std::uint16_t RESULT_TEMP_MARK = 0x5A5A;
inline bool isResultTemp(const DictEntry* e) { return e->spare == RESULT_TEMP_MARK; }

// A numeric temporary on the work stack; null when full.
inline DictEntry* newNumberTemp(double v)
{
    // The work stack stays 8-aligned: every reservation rounds up.
    char* p = reinterpret_cast<char*>((reinterpret_cast<std::uintptr_t>(t.work.next) + 7) & ~std::uintptr_t(7));
    if (p > t.work.end || t.work.end - p < static_cast<std::ptrdiff_t>(sizeof(DictEntry)))
        return nullptr;
    t.work.next = p + sizeof(DictEntry);
    auto* e = reinterpret_cast<DictEntry*>(p);
    std::memset(p, 0, 8);
    e->type = TYPE_FIXED;
    e->m_stackDict = 1;
    e->spare = RESULT_TEMP_MARK;
    e->data = &e->number;
    e->number = v;
    return e;
}

// Marks a string temporary that an operator result alone owns, laid out
// as entry, length word, bytes in one reservation.
constexpr std::uint16_t STRING_RESULT_MARK = 0x5A53;

// Marks the text a string function returned.
constexpr std::uint16_t FUNCTION_TEXT_MARK = 0x5A46;

// A value an operator or a function gave, no place to keep one: only code
// compiled before a built-in function's name was refused as a target makes
// it an assignment's target.
inline bool isResultValue(const DictEntry* e)
{
    return e->m_stackDict &&
           (e->spare == RESULT_TEMP_MARK || e->spare == STRING_RESULT_MARK || e->spare == FUNCTION_TEXT_MARK);
}

// The header of a work-stack entry that views someone else's value: only
// the fields a scalar reads are set, no 88-byte clear.
[[gnu::always_inline]] inline void setViewHeader(DictEntry* e, std::uint8_t type)
{
    // The eight header bytes in one store.
    struct Header {
        std::uint8_t declFlags, type, declType, m_stackDict;
        std::int16_t link;
        std::uint16_t spare;
    };
    static_assert(sizeof(Header) == 8 && offsetof(DictEntry, link) == 4 && offsetof(DictEntry, spare) == 6 &&
                  offsetof(DictEntry, data) == 8);
    const Header h{0, type, 0, 1, LINK_UNRESOLVED, 0};
    std::memcpy(static_cast<void*>(e), &h, sizeof h);
}

// Bytes off the work stack, 8-aligned; null when they do not fit, or
// when slack bytes more past them are not free. The same as
// WorkStack::reserve for a size known not to be negative.
[[gnu::always_inline]] inline char* carve(std::int64_t bytes, std::int64_t slack = 0)
{
    char* p = reinterpret_cast<char*>((reinterpret_cast<std::uintptr_t>(t.work.next) + 7) & ~std::uintptr_t(7));
    if (t.work.end - p < bytes + slack)
        return nullptr;
    t.work.next = p + bytes;
    return p;
}

// A string result temporary of len bytes, not cleared; null when full.
// With slack, null too unless that many bytes more are free past it (a
// caller may write over them).
[[gnu::always_inline]] inline DictEntry* stringTemp(std::int32_t len, std::int64_t slack = 0)
{
    char* p = carve(static_cast<std::int64_t>(sizeof(DictEntry)) + 4 + len, slack);
    if (!p)
        return nullptr;
    auto* e = reinterpret_cast<DictEntry*>(p);
    auto* cs = reinterpret_cast<CountedString*>(p + sizeof(DictEntry));
    cs->length = len;
    setViewHeader(e, TYPE_STRING | TYPE_FIXED | TYPE_HEAP);
    e->spare = STRING_RESULT_MARK;
    e->data = cs;
    e->declMaxLen = e->curMaxLen = len;
    return e;
}

// A string temporary of len bytes (uninitialised); null when full. Inline:
// the decoded lines' string steps make one each.
inline DictEntry* newStringTemp(std::int32_t len) { return stringTemp(len < 0 ? 0 : len); }

// As roundToInt32; the usual small positive value skips the clamping. As
// unsigned integers the bits of 0 <= v < 2^31 - 1 sort below those of
// the bound; negatives and NaN sort above.
constexpr std::uint64_t FAST_ROUND_BOUND = std::bit_cast<std::uint64_t>(2147483647.0);
[[gnu::always_inline]] inline std::int32_t roundFast(double v)
{
    if (std::bit_cast<std::uint64_t>(v) < FAST_ROUND_BOUND) [[likely]]
        return static_cast<std::int32_t>(v + 0.5);
    return roundToInt32(v);
}

// A subscript (already less the array base) outside a dimension.
inline bool outside(std::int64_t s, std::int32_t dim) { return s < 0 || s >= dim; }

inline DictEntry* slotEntry(RpnSlot s) { return reinterpret_cast<DictEntry*>(s); }

// Whether the n slots below top hold entries: a marker (a number below 256)
// where a value belongs is damaged code, never something to read through.
inline bool topSlotsAreEntries(const RpnSlot* top, int n)
{
    for (int i = 1; i <= n; ++i)
        if (RpnStack::isSmall(top[-i]))
            return false;
    return true;
}

// A number that changes with every run of the executor (and whenever code
// may have changed): what is found from a program's code can be kept while
// it stays the same.
std::uint32_t codeEpoch();

// Operators run outside the executor's inner loop (0 or an error).
int opAssign();
int opSubstringAssign();
int opConcat();
// A$ = B & C and A$ = X$(a:b) in one step; false (nothing changed) when
// the usual operators must run.
bool opConcatAssign();
bool opSubstringAssignDirect();
int opCompare(int op);
int opListCompare(const std::uint8_t*& cursor, int count, DictEntry* const* cells, int dictLimit);
int opElement(DictEntry* array, int subscripts);
int opElementConst(int subscript);
int opRange(DictEntry* array, int argCount);
int opRedim(DictEntry* array, int bounds);
int opSubstring(int argCount);

// The same work for decoded lines, on entries instead of the operand
// stack; null when the evaluator would have something to report (or no
// room is left), with nothing changed a program sees.
// A work-stack view of the element at index of array.
DictEntry* elementView(DictEntry* array, std::int64_t index);
// left & right (both strings) as a temporary.
DictEntry* concatEntries(DictEntry* left, DictEntry* right);
// The characters from..to of a string as a temporary.
DictEntry* substringEntry(DictEntry* source, double from, double to);
// The value of a string entry; "" for a function between calls.
const CountedString* entryString(DictEntry* e);
// The counted string a string scalar stores into; null when it has none.
CountedString* entryStringTarget(DictEntry* e);

inline bool finite(double v) { return std::isfinite(v); }

// The terminal and debugger side of a run (exec_terminal.cpp).
// Separators and array base of the program made current: the fields
// configuration goes to the terminal when they changed.
void syncFieldsConfig(const PCB& pc);
void restoreSavedScreen(std::int32_t handle);
void removeNonRetainedMenus();
void soundConsoleAlert();
// Polls between lines: the hook, or the terminal once its version matched.
// Asked at every poll, so inline.
inline bool terminalPollActive() { return exec.hooks.pollKey != nullptr; }
// A pending key code, or -1. A poll of the terminal that surely finds
// nothing (no key announced, no profile sample due, the events served a
// moment ago) is answered here without a call: most polls are such.
inline int pollTerminalKey()
{
    const auto poll = exec.hooks.pollKey;
    if (poll == pollTerminalForKey && !profileSampleDue() && server::keyboardPollQuiet())
        return -1;
    return poll ? poll() : -1;
}
// Takes a function key that has a handler from the terminal's queue.
void takeFunctionKey(int key);
bool debuggerConnected();
void notifyDebugger(int type, const char* name);

} // namespace zq::execdetail
