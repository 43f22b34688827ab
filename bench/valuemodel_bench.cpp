// Costs of the value model that the executor pays per operand: finding a
// dictionary entry, storing and loading numbers through the operand stack,
// and assigning strings.
#include "zqs/runtime/common.h"
#include "zqs/runtime/interp.h"
#include "zqs/runtime/pcb.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace zq;

// A program whose dictionary holds V0, V1 and so on: odd ones are made 32-character strings, even
// ones are left for use as numbers. The benchmarks reach Vi at DICTIONARY_OFFSET + i, so they
// depend on this order of creation.
struct Program {
    explicit Program(int entries)
    {
        initInterpreterStacks(RPNSTACK_DEFAULT, WORKSTACK_DEFAULT, 100, 100);
        createProgramControlBlock(100, entries, "BENCH", &pc);
        for (int i = 0; i < entries; ++i) {
            char name[16];
            const int len = std::snprintf(name, sizeof name, "V%d", i);
            int n = 0;
            // Every entry is given room for a 32-character string, the even ones too, so changing
            // the type below needs no new space. The call hands back the entry's index in n.
            pc->addDictionaryEntry(name, len, dictEntrySize(TYPE_STRING, 0, 32), n);
            DictEntry* e = pc->dictEntryPointer[n];
            if (i % 2) {
                e->type = TYPE_STRING;
                e->declMaxLen = e->curMaxLen = 32;
            }
        }
    }
    ~Program()
    {
        // Teardown runs in the reverse order of the constructor: the program goes first, then the
        // stacks.
        destroyProgramList();
        releaseInterpreterStacks();
    }
    PCB* pc = nullptr;
};

// By name: what the compiler and the debugger do.
void BM_DictNameLookup(benchmark::State& state)
{
    Program p(static_cast<int>(state.range(0)));
    // This is the last entry but one: 100 entries give "V98". The name is built before the loop,
    // so only the lookup is timed.
    const std::string last = "V" + std::to_string(state.range(0) - 2);
    for (auto _ : state)
        benchmark::DoNotOptimize(findDictName(*p.pc, last.c_str(), static_cast<int>(last.size())));
}
BENCHMARK(BM_DictNameLookup)->Arg(100)->Arg(1000)->Arg(10000);

// By number: what the executor does for every operand.
void BM_DictNumberLookup(benchmark::State& state)
{
    Program p(1000);
    int n = DICTIONARY_OFFSET;
    for (auto _ : state) {
        benchmark::DoNotOptimize(p.pc->dictEntryPointer[n]->valuePointer());
        // Steps of 7 keep successive lookups off neighbouring entries. The offsets run 0, 7, up to
        // 994, then 1001 is out of range and it starts again at 0, so the same 143 entries are
        // visited.
        n = n + 7 < DICTIONARY_OFFSET + 1000 ? n + 7 : DICTIONARY_OFFSET;
    }
}
BENCHMARK(BM_DictNumberLookup);

// X = Y + 1 without the dispatch: push, pop into a temporary, store.
void BM_NumericStoreLoad(benchmark::State& state)
{
    Program p(10);
    // Offsets 0 and 2 are even and so not strings; offset 1 would be one.
    DictEntry* x = p.pc->dictEntryPointer[DICTIONARY_OFFSET];
    DictEntry* y = p.pc->dictEntryPointer[DICTIONARY_OFFSET + 2];
    y->setNumberValue(41);
    for (auto _ : state) {
        // Gives back the temporary of the previous pass, which would otherwise use up the work
        // stack.
        t.work.resetClause();
        t.rpn.push(y);
        Operands ops;
        popOperands(1, 2, ops);
        ops.result->setNumberValue(loadNumber(ops.leftValue) + 1);
        // The result is taken off the operand stack here, leaving it level for the next pass. As y
        // is never changed, x gets 41 + 1 = 42 each time.
        x->setNumberValue(popRpn()->numberValue());
        benchmark::DoNotOptimize(x->number);
    }
}
BENCHMARK(BM_NumericStoreLoad);

void BM_StringAssignment(benchmark::State& state)
{
    Program p(10);
    // V1 is a string with a limit of 32, so of the sizes run 8 fits, 32 just fills it and 200 is
    // past the limit passed to the copy.
    DictEntry* s = p.pc->dictEntryPointer[DICTIONARY_OFFSET + 1];
    const std::string text(static_cast<std::size_t>(state.range(0)), 'x');
    for (auto _ : state) {
        copyToCountedString(text.c_str(), s->stringValue(), s->curMaxLen);
        std::int32_t length = s->stringValue()->length;
        benchmark::DoNotOptimize(length);
    }
}
BENCHMARK(BM_StringAssignment)->Arg(8)->Arg(32)->Arg(200);

void BM_StringCompare(benchmark::State& state)
{
    Program p(10);
    const std::string a(32, 'a');
    std::string b = a;
    // The strings agree in their first 31 characters, so the order is settled only by the last
    // one.
    b.back() = 'b';
    for (auto _ : state)
        benchmark::DoNotOptimize(compareStrings(a, b));
}
BENCHMARK(BM_StringCompare);

} // namespace
