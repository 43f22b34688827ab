// Compiling many program lines: each line's names and literals are looked up
// in the growing dictionary, so the time per line must stay flat.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "zqs/compiler/expr.h"

namespace {

std::vector<std::string> programLines(int count) {
  std::vector<std::string> lines;
  lines.reserve(count);
  for (int i = 0; i < count; ++i) {
    // About a thousand names, a new number on every line, repeated strings.
    lines.push_back("V" + std::to_string(i % 700) + " = V" + std::to_string((i * 7) % 700) + " + " +
                    std::to_string(i) + " * 1.5 - LEN(S" + std::to_string(i % 300) + "$ & \"T" +
                    std::to_string(i % 1000) + "\")");
  }
  return lines;
}

void compileProgram(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  std::vector<std::string> lines = programLines(count);
  for (auto _ : state) {
    zq::PCB pc;
    zq::allocatePCBTables(pc, count, 100);
    zq::CompileContext ctx;
    for (const auto& line : lines) {
      zq::beginLine(ctx, pc);
      if (zq::compileNumericExpression(ctx, line.c_str()) < 0) state.SkipWithError("compile failed");
      if (zq::installLineEntries(ctx) != 0) state.SkipWithError("install failed");
    }
    benchmark::DoNotOptimize(pc.dictcnt);
  }
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(compileProgram)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond);

// Every line brings a new variable name.
void compileManyNames(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  for (auto _ : state) {
    zq::PCB pc;
    zq::allocatePCBTables(pc, count, 100);
    zq::CompileContext ctx;
    for (int i = 0; i < count; ++i) {
      std::string line = "VARIABLE_NUMBER_" + std::to_string(i) + " = VARIABLE_NUMBER_" +
                         std::to_string(i / 2) + " + 1";
      zq::beginLine(ctx, pc);
      if (zq::compileNumericExpression(ctx, line.c_str()) < 0) state.SkipWithError("compile failed");
      if (zq::installLineEntries(ctx) != 0) state.SkipWithError("install failed");
    }
    benchmark::DoNotOptimize(pc.dictcnt);
  }
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(compileManyNames)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond);

} // namespace
