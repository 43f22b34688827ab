// Small programs compiled, checked and run by the executor with a budget of
// lines: whatever the program does (errors, handlers, loops, calls,
// recursion, MAT, string work), the run must end cleanly. No built-in
// function, I/O statement or terminal is installed, so a program cannot
// reach files or the terminal; those answer with errors the run handles.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "zqs/compiler/lincheck.h"
#include "zqs/compiler/lines.h"
#include "zqs/compiler/runstat.h"
#include "zqs/exec/common.h"
#include "zqs/exec/exec.h"
#include "zqs/exec/flowstack.h"
#include "zqs/exec/interp.h"
#include "zqs/exec/statusline.h"
#include "zqs/server/cmdreset.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

int quietStatusLine(std::int32_t, std::initializer_list<zq::RemoteArg>) { return 0; }
int quietCanClose(int) { return 0; }

constexpr int LINE_BUDGET = 20000;
int g_lines = 0;

// Called before every line while the trace bit below is set: stops the run
// once the budget is spent.
bool countLine(int) { return ++g_lines > LINE_BUDGET; }

// A trace bit no statement changes, so the line hook stays on.
constexpr std::uint8_t BUDGET_TRACE_BIT = 0x10;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 4096) return 0;
  zq::setStatusLineSender(quietStatusLine);
  zq::setCanCloseSender(quietCanClose);
  if (zq::initInterpreterStacks(200, 200000, 20, 20) != 0) return 0;
  zq::PCB* pc = nullptr;
  if (zq::createProgramControlBlock(200, 500, "FUZZ", &pc) != 0) {
    zq::releaseInterpreterStacks();
    return 0;
  }
  pc->resetOnConditions();
  zq::exec = zq::ExecState{};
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
    check(zq::compileLine(*pc, line.c_str(), r) <= 0);
  }
  zq::CheckOptions options;
  options.run = true;
  if (zq::checkProgramLines(*pc, options) == 1 && zq::clearProgramState(*pc) == 0) {
    pc->startLine = static_cast<std::int16_t>(zq::firstLineIndex(*pc));
    zq::makeCurrentProgram(pc);
    g_lines = 0;
    zq::exec.hooks.traceLine = countLine;
    zq::exec.traceWord |= BUDGET_TRACE_BIT;
    zq::executeProgram();
    // A run that stopped (budget, PAUSE, EXECUTE) may be taken up again.
    if (zq::exec.runStatus != zq::RUNSTAT_READY && zq::exec.runStatus != zq::RUNSTAT_ERROR && g_lines <= LINE_BUDGET)
      zq::executeProgram();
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
