// Program file images of arbitrary bytes through the loader. A loaded
// program must hold only walkable lines with sound source records, values
// inside their entries or blocks, and must survive the program check and
// a save and load of its own.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "zqs/compiler/clause.h"
#include "zqs/compiler/lincheck.h"
#include "zqs/compiler/lines.h"
#include "zqs/compiler/progfile.h"
#include "zqs/link/runstat.h"
#include "zqs/link/statusline.h"
#include "zqs/runtime/pcb.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

int quietStatusLine(std::int32_t, std::initializer_list<zq::RemoteArg>) { return 0; }
int quietCanClose(int) { return 0; }

// Follows the nextLine chain from the first line until a negative index, then goes through the
// dictionary slots. It runs once on the program as loaded and again after checkProgram.
void checkLoaded(zq::PCB& pc) {
  int steps = 0;
  for (int i = zq::firstLineIndex(pc); i >= 0; i = pc.line(i).nextLine) {
    // A chain that loops back on itself would never end; counting steps against m_lineCount turns
    // it into an abort.
    check(++steps <= pc.m_lineCount);
    const zq::LineEntry& le = pc.line(i);
    const int length = le.codePointer[-1];
    check(zq::validateLineCode(le.codePointer, length, nullptr) == 0);
    (void)zq::disassembleLine(le.codePointer, length);
    std::uint16_t rl = 0;
    // The record's length sits in the two bytes before the source pointer and counts those two
    // bytes as well.
    std::memcpy(&rl, le.lineSourcePointer - 2, 2);
    check(rl >= 2 + zq::SOURCE_HEADER_LENGTH);
    // The check above keeps this unsigned subtraction from wrapping. A record of exactly 2 +
    // SOURCE_HEADER_LENGTH leaves 0 bytes to search and fails, so the text needs at least its zero
    // byte.
    check(std::memchr(le.lineSourcePointer + zq::SOURCE_HEADER_LENGTH, 0, rl - 2u - zq::SOURCE_HEADER_LENGTH));
    (void)zq::lineLabel(le);
  }
  for (int n = zq::DICTIONARY_OFFSET; n < zq::DICTIONARY_OFFSET + pc.dictcnt; ++n) {
    zq::DictEntry* e = pc.dictEntryPointer[n];
    if (!e || e->isFunction()) continue;
    zq::Storage s = e->getStorage();
    check(s.elementCount >= 0);
    if (e->onHeap()) check(s.data != nullptr);
    if (s.elementCount > 0 && s.data) {
      // Volatile keeps these reads in the build, so a sanitizer can catch storage shorter than
      // claimed: 3 elements of 8 bytes touch bytes 0 and 23.
      volatile char first = s.data[0];
      volatile char last = s.data[s.elementSize * s.elementCount - 1];
      (void)first;
      (void)last;
    }
    if (e->isString() && !e->onHeap()) check(e->stringValue()->length <= e->curMaxLen);
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 65536) return 0;
  zq::setStatusLineSender(quietStatusLine);
  zq::setCanCloseSender(quietCanClose);
  zq::PCB pc;
  const int e = zq::decodeProgramImage(data, size, pc);
  if (e != 0) {
    // A refused image must leave no half-filled tables behind.
    check(pc.m_lineCount == 0 && pc.dictcnt == 0);
  } else {
    checkLoaded(pc);
    std::vector<std::uint8_t> again;
    check(zq::encodeProgramImage(pc, zq::ProgramLayout::Current, false, again) == 0);
    zq::PCB copy;
    check(zq::decodeProgramImage(again.data(), again.size(), copy) == 0);
    copy.freeTables();
    (void)zq::checkProgram(pc);
    checkLoaded(pc);
  }
  pc.freeTables();
  zq::setStatusLineSender(nullptr);
  zq::setCanCloseSender(nullptr);
  return 0;
}
