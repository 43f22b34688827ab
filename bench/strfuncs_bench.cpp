// String built-in functions on large texts, called through the executor's
// dispatch entry points: each should grow linearly with the text.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "zqs/compiler/funcodes.h"
#include "zqs/exec/exec.h"
#include "zqs/exec/exec_internal.h"
#include "zqs/exec/numfuncs.h"
#include "zqs/runtime/interp.h"

namespace {

using namespace zq;

// Each benchmark declares one of these before its loop, so setting up and releasing the shared
// stacks in t stays outside the timing. The push helpers and reset() need it alive.
struct Stacks {
    Stacks()
    {
        // The work stack gets 256 << 20 = 268435456, ample for the largest concatenation: two
        // texts of 4 MiB and a result of 8 MiB.
        initInterpreterStacks(1000, 256 << 20, 100, 100);
        registerBuiltinFunctions();
    }
    ~Stacks() { releaseInterpreterStacks(); }
};

// Copies by length, not up to a terminator. The size is narrowed to 32 bits, so a text must stay
// below 2 GiB.
void pushText(const std::string& s)
{
    DictEntry* e = execdetail::newStringTemp(static_cast<std::int32_t>(s.size()));
    std::memcpy(e->stringValue()->bytes(), s.data(), s.size());
    t.rpn.push(e);
}

void pushNumber(double v) { t.rpn.push(execdetail::newNumberTemp(v)); }

// Ends an iteration by dropping its temporaries and whatever is left on the operand stack. Without
// it they would pile up with each pass until the stacks ran out.
void reset()
{
    t.work.resetClause();
    t.rpn.rpnNext = t.rpn.rpnBase;
}

// The line is 32 bytes long and holds one comma. Whole lines are added until the size is reached,
// so 1024 gives exactly 32 lines; a size that is no multiple of 32 is overshot.
std::string lines(std::int64_t bytes)
{
    std::string s;
    while (static_cast<std::int64_t>(s.size()) < bytes)
        s += "some words, and a value 12345;\r\n";
    return s;
}

void BM_Concatenation(benchmark::State& state)
{
    Stacks stacks;
    const std::string a = lines(state.range(0)), b = lines(state.range(0));
    // The operands are pushed afresh each time because reset() drops them, so the figure includes
    // copying them in.
    for (auto _ : state) {
        pushText(a);
        pushText(b);
        benchmark::DoNotOptimize(execdetail::opConcat());
        reset();
    }
    state.SetBytesProcessed(state.iterations() * 2 * state.range(0));
}
BENCHMARK(BM_Concatenation)->Range(1 << 10, 1 << 22);

void BM_PosLastMatch(benchmark::State& state)
{
    Stacks stacks;
    // The word occurs nowhere in the repeated lines, so a forward search has to cross the whole
    // text to reach it.
    const std::string text = lines(state.range(0)) + "needle";
    for (auto _ : state) {
        pushText(text);
        pushText("needle");
        benchmark::DoNotOptimize(callNumericFunction(fn::NUM_POS, 2));
        reset();
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_PosLastMatch)->Range(1 << 10, 1 << 22);

void BM_PosBackwardIgnoringCase(benchmark::State& state)
{
    Stacks stacks;
    // The only match stands at the very front and in the other case, so a search from the end has
    // to cross everything.
    const std::string text = "NEEDLE" + lines(state.range(0));
    for (auto _ : state) {
        pushText(text);
        pushText("^needle");
        pushNumber(-1);
        benchmark::DoNotOptimize(callNumericFunction(fn::NUM_POS, 3));
        reset();
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_PosBackwardIgnoringCase)->Range(1 << 10, 1 << 22);

void BM_ReplaceEveryComma(benchmark::State& state)
{
    Stacks stacks;
    // With one comma in 32 bytes, 1024 bytes hold 32 of them; replacing each by four characters
    // gives 1024 + 32 * 3 = 1120 bytes.
    const std::string text = lines(state.range(0));
    for (auto _ : state) {
        pushText(text);
        pushText(",");
        pushText(" -- ");
        benchmark::DoNotOptimize(callStringFunction(fn::STR_SREP, 3));
        reset();
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ReplaceEveryComma)->Range(1 << 10, 1 << 22);

void BM_SplitLines(benchmark::State& state)
{
    Stacks stacks;
    const std::string text = lines(state.range(0));
    DictEntry array{};
    array.type = TYPE_STRING | TYPE_HEAP | 1;
    array.declType = 1 | DECL_HEAP;
    array.declMaxLen = array.curMaxLen = 64;
    for (auto _ : state) {
        pushText(text);
        t.rpn.push(&array);
        benchmark::DoNotOptimize(callNumericFunction(fn::NUM_STR2MAT, 2));
        reset();
    }
    // The array is a local that every iteration reuses, and reset() only rewinds the stacks, so
    // its heap value is released by hand once the loop is over.
    array.freeHeapValue();
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SplitLines)->Range(1 << 10, 1 << 22);

} // namespace
