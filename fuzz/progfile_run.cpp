// Program file images of arbitrary bytes loaded, checked and run by the
// executor with a budget of lines: stored code that passed the loader's
// walk and the program check must run to an end (a result, an error, the
// budget) without reading or writing outside the program's own values. No
// built-in function, I/O statement or terminal is installed.
#include <cstdint>

#include "program_run.h"
#include "zqs/compiler/progfile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 65536 || !fuzzrun::begin()) return 0;
  auto* pc = new zq::PCB;
  zq::t.pcbList = pc;
  if (zq::decodeProgramImage(data, size, *pc) == 0) {
    pc->resetOnConditions();
    fuzzrun::checkAndRun(*pc, false);
  }
  fuzzrun::end();
  return 0;
}
