// Whole program lines and small programs through the statement compiler,
// the line store and the program check. Every stored line must pass the
// validating walk; the check must end (checked, or an error) on any
// program, also after lines are retyped or deleted.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "zqs/compiler/clause.h"
#include "zqs/compiler/layouts.h"
#include "zqs/compiler/lincheck.h"
#include "zqs/compiler/lines.h"
#include "zqs/link/runstat.h"
#include "zqs/link/statusline.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

int quietStatusLine(std::int32_t, std::initializer_list<zq::RemoteArg>) { return 0; }
int quietCanClose(int) { return 0; }

void checkStoredLines(zq::PCB& pc) {
  int steps = 0;
  for (int i = zq::firstLineIndex(pc); i >= 0; i = pc.line(i).nextLine) {
    check(++steps <= pc.m_lineCount);
    const zq::LineEntry& le = pc.line(i);
    int length = le.codePointer[-1];
    check(length % 2 == 1);
    check(zq::validateLineCode(le.codePointer, length, nullptr) == 0);
    std::vector<zq::ControlClause> controls;
    check(zq::findControlClauses(le.codePointer, length, controls) == 0);
    std::vector<int> refs;
    check(zq::collectLineReferences(le.codePointer, length, refs) == 0);
    (void)zq::disassembleLine(le.codePointer, length);
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 8192) return 0;
  zq::setStatusLineSender(quietStatusLine);
  zq::setCanCloseSender(quietCanClose);
  std::string text(reinterpret_cast<const char*>(data), size);

  zq::PCB pc;
  if (zq::allocatePCBTables(pc, 20, 50) != 0) return 0;
  std::size_t start = 0;
  int lines = 0;
  while (start <= text.size() && lines < 200) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    line.resize(std::strlen(line.c_str()));
    start = end + 1;
    ++lines;
    zq::LineResult r;
    int e = zq::compileLine(pc, line.c_str(), r);
    check(e <= 0);
    if (e == 0 && r.lineIndex >= 0 && r.lineNumber == 0) {
      const zq::LineEntry& le = pc.line(r.lineIndex);
      check(zq::validateLineCode(le.codePointer, le.codePointer[-1], nullptr) == 0);
      pc.freeLineCode(r.lineIndex);
    }
    if (lines % 8 == 0) (void)zq::checkProgram(pc);
  }
  checkStoredLines(pc);
  int r = zq::checkProgram(pc);
  check(r == 1 || r < 0);
  if (r == 1) check(pc.flags[0] & zq::PCB0_FULLY_CHECKED);
  // A second check of an unchanged program gives the same answer.
  check(zq::checkProgram(pc) == r);
  checkStoredLines(pc);
  // The check before a run also releases values and walks every operand for
  // the variables no line names.
  zq::CheckOptions run;
  run.run = true;
  run.unreferenced = true;
  int rr = zq::checkProgramLines(pc, run);
  check(rr == 1 || rr < 0);
  checkStoredLines(pc);
  pc.freeTables();
  zq::setStatusLineSender(nullptr);
  zq::setCanCloseSender(nullptr);
  return 0;
}
