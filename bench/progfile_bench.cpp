// Saving and loading a 20,000-line program image: both must stay well under
// a second (a LOAD of a large program is a user waiting at the terminal).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "zqs/compiler/lines.h"
#include "zqs/compiler/progfile.h"
#include "zqs/runtime/pcb.h"

namespace {

constexpr int LINES = 20000;

// A program of 20,000 lines with a few hundred names and many literals.
zq::PCB& bigProgram() {
  // Built on the first call and then shared by the four benchmarks, so compiling happens once.
  // Callers that use it before their loop keep that cost out of the timing. The program is kept
  // until the process ends.
  static zq::PCB* pc = [] {
    auto* p = new zq::PCB;
    zq::allocatePCBTables(*p, 200, 100);
    for (int i = 1; i <= LINES; ++i) {
      // For i = 1 this gives: 2 LET V1 = V7 + 1 * 1.5 : PRINT S1$ & "T1". The remainders limit the
      // names to 500 V and 200 S variables, while line numbers rise by 2 up to 40000.
      std::string line = std::to_string(i * 2) + " LET V" + std::to_string(i % 500) + " = V" +
                         std::to_string((i * 7) % 500) + " + " + std::to_string(i % 3000) +
                         " * 1.5 : PRINT S" + std::to_string(i % 200) + "$ & \"T" + std::to_string(i % 900) + "\"";
      zq::LineResult r;
      zq::compileLine(*p, line.c_str(), r);
    }
    return p;
  }();
  return *pc;
}

void saveImage(benchmark::State& state) {
  zq::PCB& pc = bigProgram();
  // Declared outside the loop so that the size of the last image can be reported afterwards.
  std::vector<std::uint8_t> image;
  for (auto _ : state) {
    zq::encodeProgramImage(pc, zq::ProgramLayout::Current, false, image);
    benchmark::DoNotOptimize(image.data());
  }
  state.counters["bytes"] = static_cast<double>(image.size());
}
BENCHMARK(saveImage)->Unit(benchmark::kMillisecond);

void loadImage(benchmark::State& state) {
  std::vector<std::uint8_t> image;
  zq::encodeProgramImage(bigProgram(), zq::ProgramLayout::Current, false, image);
  for (auto _ : state) {
    // Each pass decodes into a new control block and frees its tables before the block goes out of
    // scope; both are part of the measured time.
    zq::PCB loaded;
    if (zq::decodeProgramImage(image.data(), image.size(), loaded) != 0) state.SkipWithError("load failed");
    loaded.freeTables();
  }
}
BENCHMARK(loadImage)->Unit(benchmark::kMillisecond);

// The process id keeps simultaneous runs apart, while saveFile and loadFile of one run get the
// same path.
std::string benchPath() { return "/tmp/zq_progfile_bench_" + std::to_string(::getpid()) + ".zq"; }

void saveFile(benchmark::State& state) {
  const std::string path = benchPath();
  zq::PCB& pc = bigProgram();
  for (auto _ : state)
    if (zq::writeProgramFile(pc, path.c_str(), zq::ProgramLayout::Current) != 0) state.SkipWithError("save failed");
}
BENCHMARK(saveFile)->Unit(benchmark::kMillisecond);

void loadFile(benchmark::State& state) {
  const std::string path = benchPath();
  // Written here, before timing, so loading does not depend on saveFile having run.
  zq::writeProgramFile(bigProgram(), path.c_str(), zq::ProgramLayout::Current);
  for (auto _ : state) {
    zq::PCB loaded;
    if (zq::readProgramFile(path.c_str(), loaded) != 0) state.SkipWithError("load failed");
    loaded.freeTables();
  }
  std::remove(path.c_str());
}
BENCHMARK(loadFile)->Unit(benchmark::kMillisecond);

} // namespace
