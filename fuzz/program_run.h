// What the fuzz targets that run programs share: quiet terminal senders,
// fresh stacks, the run with a budget of lines, and the clean-up after it.
#pragma once

#include <cstdint>

#include "zqs/compiler/lincheck.h"
#include "zqs/compiler/lines.h"
#include "zqs/exec/exec.h"
#include "zqs/link/runstat.h"
#include "zqs/link/statusline.h"
#include "zqs/runtime/flowstack.h"
#include "zqs/runtime/interp.h"
#include "zqs/runtime/pcb.h"
#include "zqs/server/cmdreset.h"

namespace fuzzrun {

inline int quietStatusLine(std::int32_t, std::initializer_list<zq::RemoteArg>) { return 0; }
inline int quietCanClose(int) { return 0; }

// The run's lines are counted by the terminal poll, which comes every
// breakInterval + 1 lines also inside loops that run without the line
// loop; once the budget is spent a line hook stops the run at the next
// line that looks at it.
constexpr int POLL_BUDGET = 2500;
inline int g_polls = 0;

// A trace bit no statement changes, so the line hook stays on.
constexpr std::uint8_t BUDGET_TRACE_BIT = 0x10;

inline bool stopLine(int) { return true; }

inline int countPoll()
{
  if (++g_polls == POLL_BUDGET) {
    zq::exec.hooks.traceLine = stopLine;
    zq::exec.traceWord |= BUDGET_TRACE_BIT;
  }
  return -1;
}

// Quiet senders and fresh interpreter stacks; false when they could not be
// had.
inline bool begin()
{
  zq::setStatusLineSender(quietStatusLine);
  zq::setCanCloseSender(quietCanClose);
  if (zq::initInterpreterStacks(200, 200000, 20, 20) != 0) return false;
  zq::exec = zq::ExecState{};
  return true;
}

// Checks pc as RUN does and runs it within the budget; a run that stopped
// short of it (PAUSE, EXECUTE) is taken up once more when again is set.
// False when the program did not pass the check.
inline bool checkAndRun(zq::PCB& pc, bool again)
{
  zq::makeCurrentProgram(&pc);
  zq::CheckOptions options;
  options.run = true;
  if (zq::checkProgramLines(pc, options) != 1 || zq::clearProgramState(pc) != 0) return false;
  pc.startLine = static_cast<std::int16_t>(zq::firstLineIndex(pc));
  zq::makeCurrentProgram(&pc);
  g_polls = 0;
  zq::exec.hooks.pollKey = countPoll;
  zq::executeProgram();
  if (again && zq::exec.runStatus != zq::RUNSTAT_READY && zq::exec.runStatus != zq::RUNSTAT_ERROR &&
      g_polls < POLL_BUDGET)
    zq::executeProgram();
  return true;
}

// Everything begin() and the run set up goes again. A run stopped inside a
// call still has its parameters bound: the flow stack is unwound first, as
// clearing a stopped program does.
inline void end()
{
  zq::FlowResume out;
  zq::unwindFlowStack(zq::POP_DISCARD, 0, out);
  zq::t.curpcb = nullptr;
  zq::destroyProgramList();
  zq::releaseInterpreterStacks();
  zq::exec = zq::ExecState{};
  zq::setStatusLineSender(nullptr);
  zq::setCanCloseSender(nullptr);
}

} // namespace fuzzrun
