// Small programs compiled, checked and run by the executor with a budget of
// lines: whatever the program does (errors, handlers, loops, calls,
// recursion, MAT, string work), the run must end cleanly. No built-in
// function, I/O statement or terminal is installed, so a program cannot
// reach files or the terminal; those answer with errors the run handles.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "program_run.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 4096 || !fuzzrun::begin()) return 0;
  zq::PCB* pc = nullptr;
  if (zq::createProgramControlBlock(200, 500, "FUZZ", &pc) == 0) {
    pc->resetOnConditions();
    zq::makeCurrentProgram(pc);
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::size_t start = 0;
    for (int lines = 0; start <= text.size() && lines < 60; ++lines) {
      std::size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      std::string line = text.substr(start, end - start);
      line.resize(std::strlen(line.c_str()));
      start = end + 1;
      zq::LineResult r;
      if (zq::compileLine(*pc, line.c_str(), r) > 0) std::abort();
    }
    fuzzrun::checkAndRun(*pc, true);
  }
  fuzzrun::end();
  return 0;
}
