// Executor workloads, compiled in-process by the statement compiler and run
// by the clause executor: the same programs that bench/compare/run.sh runs
// in other interpreters.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>

#include "zqs/compiler/lincheck.h"
#include "zqs/compiler/lines.h"
#include "zqs/exec/exec.h"
#include "zqs/link/runstat.h"
#include "zqs/link/statusline.h"
#include "zqs/runtime/common.h"
#include "zqs/runtime/flowstack.h"
#include "zqs/runtime/interp.h"

namespace {

using namespace zq;
int quietSender(std::int32_t, std::initializer_list<RemoteArg>) { return 0; }
int quietCanClose(int) { return 0; }

// ZQ_BENCH_DIVISOR shortens the loops (for instruction-count profiling).
std::string loops(long n)
{
    const char* d = std::getenv("ZQ_BENCH_DIVISOR");
    const long k = d ? std::atol(d) : 1;
    return std::to_string(k > 1 ? n / k : n);
}

// One program compiled from source lines and checked, ready to run.
struct Program {
    PCB* pc = nullptr;

    explicit Program(std::initializer_list<std::string> lines)
    {
        initInterpreterStacks(1000, 500000, 100, 100);
        setStatusLineSender(&quietSender);
        setCanCloseSender(&quietCanClose);
        createProgramControlBlock(500, 2000, "BENCH", &pc);
        pc->resetOnConditions();
        makeCurrentProgram(pc);
        exec = ExecState{};
        for (const std::string& text : lines) {
            LineResult r;
            if (compileLine(*pc, text.c_str(), r) != 0)
                std::abort();
        }
        CheckOptions o;
        o.run = true;
        if (checkProgramLines(*pc, o) != 1)
            std::abort();
    }
    ~Program()
    {
        t.curpcb = nullptr;
        destroyProgramList();
        releaseInterpreterStacks();
    }
    DictEntry* var(const char* name)
    {
        int n = findDictName(*pc, name, int(std::strlen(name)));
        if (!n)
            std::abort();
        return pc->dictEntryPointer[n];
    }
    // Runs from the line numbered `from`.
    void run(int from)
    {
        pc->startLine = static_cast<std::int16_t>(findLineIndex(*pc, from));
        makeCurrentProgram(pc);
        executeProgram();
        if (exec.runStatus != RUNSTAT_READY)
            std::abort();
    }
};

void BM_NumericLoop(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        Program p{"10 S = 0", "20 FOR I = 1 TO " + loops(10000000), "30 S = S + I * 2 - 1", "40 NEXT I"};
        state.ResumeTiming();
        p.run(10);
        benchmark::DoNotOptimize(p.var("S")->numberValue());
    }
}
BENCHMARK(BM_NumericLoop)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_StringBuilding(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        Program p{"10 FOR I = 1 TO " + loops(1000000), "20 A$ = \"ab\" & \"cd\" & B$", "30 B$ = A$(2:4)", "40 NEXT I"};
        state.ResumeTiming();
        p.run(10);
    }
}
BENCHMARK(BM_StringBuilding)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_NestedFor2D(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        Program p{"5 M(1) = 0", "10 FOR I = 1 TO 1000", "20 FOR J = 1 TO 1000", "30 M(I, J) = I + J",
                  "40 NEXT J", "50 NEXT I"};
        // A 1000 x 1000 array (the source above only names it).
        DictEntry* m = p.var("M");
        m->type = static_cast<std::uint8_t>((m->type & ~TYPE_DIMS) | 2);
        m->declType = static_cast<std::uint8_t>((m->declType & ~DECL_DIMS) | 2);
        m->curDims[0] = m->curDims[1] = m->declDims[0] = m->declDims[1] = 1000;
        if (redimensionStorage(*m, 1000000) != 0)
            std::abort();
        state.ResumeTiming();
        p.run(10);
    }
}
BENCHMARK(BM_NestedFor2D)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_GosubAndFunctionCalls(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        Program p{"10 FOR I = 1 TO " + loops(1000000), "20 GOSUB 100", "30 Y = FNA(I)", "40 NEXT I", "50 END",
                  "60 DEF FNA(X)", "70 FNA=X+1", "80 FNEND", "100 Z = Z + 1", "110 RETURN"};
        state.ResumeTiming();
        p.run(10);
    }
}
BENCHMARK(BM_GosubAndFunctionCalls)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_AidxMillion(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        Program p{"10 A(1) = 0 : B(1) = 0", "20 MAT A = AIDX(B)"};
        double n = 1000000;
        redimensionArray(*p.var("A"), &n, 1, 1);
        redimensionArray(*p.var("B"), &n, 1, 1);
        double* b = static_cast<double*>(p.var("B")->valuePointer());
        std::uint32_t x = 12345;
        for (int i = 0; i < 1000000; ++i) {
            x = x * 1103515245u + 12345u;
            b[i] = (x >> 8) % 1000000;
        }
        state.ResumeTiming();
        p.run(20);
    }
}
BENCHMARK(BM_AidxMillion)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
