// Program file images of arbitrary bytes loaded, checked and run by the
// executor with a budget of lines: stored code that passed the loader's
// walk and the program check must run to an end (a result, an error, the
// budget) without reading or writing outside the program's own values. No
// built-in function, I/O statement or terminal is installed.
#include <cstdint>
#include <cstdlib>

#include "zqs/compiler/lincheck.h"
#include "zqs/compiler/lines.h"
#include "zqs/compiler/progfile.h"
#include "zqs/compiler/runstat.h"
#include "zqs/exec/common.h"
#include "zqs/exec/exec.h"
#include "zqs/exec/flowstack.h"
#include "zqs/exec/interp.h"
#include "zqs/exec/statusline.h"
#include "zqs/server/cmdreset.h"

namespace {

int quietStatusLine(std::int32_t, std::initializer_list<zq::RemoteArg>) { return 0; }
int quietCanClose(int) { return 0; }

constexpr int LINE_BUDGET = 20000;
int g_lines = 0;
bool countLine(int) { return ++g_lines > LINE_BUDGET; }
// A trace bit no statement changes, so the line hook stays on.
constexpr std::uint8_t BUDGET_TRACE_BIT = 0x10;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 65536) return 0;
  zq::setStatusLineSender(quietStatusLine);
  zq::setCanCloseSender(quietCanClose);
  if (zq::initInterpreterStacks(200, 200000, 20, 20) != 0) return 0;
  auto* pc = new zq::PCB;
  zq::t.pcbList = pc;
  zq::exec = zq::ExecState{};
  if (zq::decodeProgramImage(data, size, *pc) == 0) {
    pc->resetOnConditions();
    zq::makeCurrentProgram(pc);
    zq::CheckOptions options;
    options.run = true;
    if (zq::checkProgramLines(*pc, options) == 1 && zq::clearProgramState(*pc) == 0) {
      pc->startLine = static_cast<std::int16_t>(zq::firstLineIndex(*pc));
      zq::makeCurrentProgram(pc);
      g_lines = 0;
      zq::exec.hooks.traceLine = countLine;
      zq::exec.traceWord |= BUDGET_TRACE_BIT;
      zq::executeProgram();
    }
  }
  // A run stopped inside a call still has its parameters bound: the flow
  // stack is unwound as clearing a stopped program does.
  zq::FlowResume out;
  zq::unwindFlowStack(zq::POP_DISCARD, 0, out);
  zq::t.curpcb = nullptr;
  zq::destroyProgramList();
  zq::releaseInterpreterStacks();
  zq::exec = zq::ExecState{};
  zq::setStatusLineSender(nullptr);
  zq::setCanCloseSender(nullptr);
  return 0;
}
