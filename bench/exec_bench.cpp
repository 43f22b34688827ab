// Executor workloads, compiled in-process with the expression compiler and
// run by the clause executor: the same programs that bench/compare/run.sh
// runs in other interpreters.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <vector>

#include "zqs/compiler/clause.h"
#include "zqs/compiler/expr.h"
#include "zqs/compiler/runstat.h"
#include "zqs/exec/common.h"
#include "zqs/exec/exec.h"
#include "zqs/exec/flowstack.h"
#include "zqs/exec/interp.h"
#include "zqs/exec/statusline.h"

namespace {

using namespace zq;
using Bytes = std::vector<std::uint8_t>;

int quietSender(std::int32_t, std::initializer_list<RemoteArg>) { return 0; }
int quietCanClose(int) { return 0; }

Bytes le16(int v) { return {std::uint8_t(v & 0xFF), std::uint8_t((v >> 8) & 0xFF)}; }
Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct Program {
    PCB* pc = nullptr;
    CompileContext ctx;
    std::vector<Bytes> code;

    Program()
    {
        initInterpreterStacks(1000, 500000, 100, 100);
        setStatusLineSender(&quietSender);
        setCanCloseSender(&quietCanClose);
        pc = new PCB;
        allocatePCBTables(*pc, 50, 500);
        pc->resetOnConditions();
        exec = ExecState{};
    }
    ~Program()
    {
        t.curpcb = nullptr;
        delete pc;
        releaseInterpreterStacks();
    }
    Bytes ex(std::initializer_list<const char*> texts, bool comparison = false, bool mat = false)
    {
        beginClause(ctx);
        for (const char* text : texts) {
            ctx.comparisonMode = comparison;
            ctx.matStatement = mat;
            if (compileExpression(ctx, text) != int(std::strlen(text)))
                std::abort();
        }
        finishExpressionPart(ctx.code);
        return Bytes(ctx.code.bytes, ctx.code.bytes + ctx.code.end);
    }
    Bytes let(const char* text) { return ex({text}) + Bytes{0x41}; }
    Bytes forLoop(const char* a, const char* l) { return ex({a, l, "1"}) + Bytes{0xE2, 2, 0, 0, 0, 0, 0x6F}; }
    Bytes next(const char* v) { return ex({v}) + Bytes{0xE3, 2, 0, 0, 0, 0, 0x6F}; }
    void line(std::function<Bytes()> build)
    {
        beginLine(ctx, *pc);
        Bytes b = build();
        b.push_back(0x40);
        if (b.size() % 2 == 0)
            b.push_back(0x40);
        installLineEntries(ctx);
        code.push_back(b);
    }
    void pairFor(int forLine, int nextLine)
    {
        LineLayout f, n;
        validateLineCode(code[forLine].data(), int(code[forLine].size()), &f, true);
        validateLineCode(code[nextLine].data(), int(code[nextLine].size()), &n, true);
        const ClauseLayout* fc = nullptr;
        const ClauseLayout* nc = nullptr;
        for (auto& c : f.clauses)
            if (c.statementCode == 34)
                fc = &c;
        for (auto& c : n.clauses)
            if (c.statementCode == 35)
                nc = &c;
        patch(forLine, fc->statementOffset + 2, nextLine);
        patch(forLine, fc->statementOffset + 4, -(nc->end - 1));
        patch(nextLine, nc->statementOffset + 2, forLine);
        patch(nextLine, nc->statementOffset + 4, -(fc->end - 1));
    }
    void patch(int i, int offset, int v)
    {
        code[i][offset] = std::uint8_t(v & 0xFF);
        code[i][offset + 1] = std::uint8_t((v >> 8) & 0xFF);
    }
    void install()
    {
        for (std::size_t i = 0; i < code.size(); ++i) {
            int index = -1;
            LineEntry* le = pc->allocateLineEntry(index);
            const Bytes& b = code[i];
            unsigned char* block = allocateLineBlock(std::int64_t(b.size()) + 5);
            block[0] = std::uint8_t(b.size());
            std::memcpy(block + 1, b.data(), b.size());
            unsigned char* src = block + 1 + b.size();
            src[0] = 4;
            src[1] = src[2] = src[3] = 0;
            le->numberAndFlags = std::uint32_t((i + 1) * 10);
            le->codePointer = block + 1;
            le->lineSourcePointer = reinterpret_cast<char*>(src + 2);
            le->nextLine = std::int16_t(i + 1 < code.size() ? int(i + 1) : NEXT_END);
        }
    }
    DictEntry* var(const char* name)
    {
        int n = findDictName(*pc, name, int(std::strlen(name)));
        return n ? pc->dictEntryPointer[n] : nullptr;
    }
    void run()
    {
        pc->startLine = 0;
        t.curpcb = pc;
        executeProgram();
        if (exec.runStatus != 14)
            std::abort();
    }
};

void BM_NumericLoop(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        Program p;
        p.line([&] { return p.let("S = 0") + p.forLoop("I = 1", "10000000") + p.let("S = S + I * 2 - 1") + p.next("I"); });
        p.pairFor(0, 0);
        p.install();
        state.ResumeTiming();
        p.run();
        benchmark::DoNotOptimize(p.var("S")->numberValue());
    }
}
BENCHMARK(BM_NumericLoop)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_StringBuilding(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        Program p;
        p.line([&] {
            return p.forLoop("I = 1", "1000000") + p.let("A$ = \"ab\" & \"cd\" & B$") + p.let("B$ = A$(2:4)") +
                   p.next("I");
        });
        p.pairFor(0, 0);
        p.install();
        state.ResumeTiming();
        p.run();
    }
}
BENCHMARK(BM_StringBuilding)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_NestedFor2D(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        Program p;
        p.line([&] { return p.let("M(1) = 0"); });
        p.line([&] { return p.forLoop("I = 1", "1000"); });
        p.line([&] { return p.forLoop("J = 1", "1000"); });
        p.line([&] { return p.let("M(I, J) = I + J") + p.next("J"); });
        p.line([&] { return p.next("I"); });
        p.pairFor(1, 4);
        p.pairFor(2, 3);
        p.install();
        DictEntry* m = p.var("M");
        m->type = static_cast<std::uint8_t>((m->type & ~TYPE_DIMS) | 2);
        m->declType = static_cast<std::uint8_t>((m->declType & ~DECL_DIMS) | 2);
        m->curDims[0] = m->curDims[1] = m->declDims[0] = m->declDims[1] = 1000;
        redimensionStorage(*m, 1000000);
        p.pc->startLine = 1;
        state.ResumeTiming();
        t.curpcb = p.pc;
        executeProgram();
        if (exec.runStatus != 14)
            std::abort();
    }
}
BENCHMARK(BM_NestedFor2D)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_GosubAndFunctionCalls(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        Program p;
        // 10 FOR I = 1 TO 1000000 : GOSUB 50 : Y = FNA(I) : NEXT I ; 20 END
        // 30 DEF FNA(X) ; 40 FNA = X + 1 : FNEND ; 50 Z = Z + 1 : RETURN
        p.line([&] {
            return p.let("X = 0") + p.forLoop("I = 1", "1000000") + Bytes{0, 0xA0, 4, 0, 0x6F} +
                   p.let("Y = FNA(I)") + p.next("I");
        });
        p.line([&] { return Bytes{0, 0x6F}; });
        const int fnNumber = findDictName(*p.pc, "FNA", 3);
        const int xNumber = findDictName(*p.pc, "X", 1);
        p.line([&] {
            return Bytes{0, 0xAC} + le16(4) + Bytes{0x6F, 2} + le16(5) + le16(fnNumber) +
                   Bytes{0x00, 0x26, 0xF9, 2} + le16(xNumber) + le16(0) + Bytes{0x6F};
        });
        p.line([&] { return p.let("FNA=X+1") + Bytes{0, 0x67}; });
        p.line([&] { return p.let("Z = Z + 1") + Bytes{0, 0x61}; });
        p.pairFor(0, 0);
        p.install();
        p.pc->line(2).setFlag(LINE_DEF);
        p.var("FNA")->link = 2;
        state.ResumeTiming();
        p.run();
    }
}
BENCHMARK(BM_GosubAndFunctionCalls)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_AidxMillion(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        Program p;
        p.line([&] { return p.let("A(1) = 0") + p.let("B(1) = 0"); });
        p.line([&] { return p.ex({"A", "B"}, false, true) + Bytes{0x02, 0x40 | 48}; });
        p.install();
        double n = 1000000;
        redimensionArray(*p.var("A"), &n, 1, 1);
        redimensionArray(*p.var("B"), &n, 1, 1);
        double* b = static_cast<double*>(p.var("B")->valuePointer());
        std::uint32_t x = 12345;
        for (int i = 0; i < 1000000; ++i) {
            x = x * 1103515245u + 12345u;
            b[i] = (x >> 8) % 1000000;
        }
        p.pc->startLine = 1;
        state.ResumeTiming();
        t.curpcb = p.pc;
        executeProgram();
        if (exec.runStatus != 14)
            std::abort();
    }
}
BENCHMARK(BM_AidxMillion)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
