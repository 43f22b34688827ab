#include "zqs/compiler/statements.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "zqs/compiler/clause.h"
#include "zqs/compiler/lines.h"
#include "zqs/exec/statusline.h"

namespace zq {
namespace {

std::string hex(const std::uint8_t* p, int n) {
  std::string out;
  char b[4];
  for (int i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, "%02X", p[i]);
    if (!out.empty()) out += ' ';
    out += b;
  }
  return out;
}

int quietStatusLine(std::int32_t, std::initializer_list<RemoteArg>) { return 0; }

class StatementTest : public ::testing::Test {
protected:
  PCB pc;
  void SetUp() override {
    setStatusLineSender(quietStatusLine);
    ASSERT_EQ(allocatePCBTables(pc, 50, 50), 0);
  }
  void TearDown() override {
    pc.freeTables();
    setStatusLineSender(nullptr);
  }
  // Compiles a line; the stored code in hex, or "error N at P".
  std::string compile(const char* text) {
    LineResult r;
    int e = compileLine(pc, text, r);
    if (e < 0) return "error " + std::to_string(-e) + " at " + std::to_string(r.errorOffset);
    if (r.lineIndex < 0) return "deleted";
    const LineEntry& le = pc.line(r.lineIndex);
    return hex(le.codePointer, le.codePointer[-1]);
  }
  std::string listing(const char* text) {
    LineResult r;
    int e = compileLine(pc, text, r);
    if (e < 0) return "error " + std::to_string(-e);
    const LineEntry& le = pc.line(r.lineIndex);
    auto namer = [this](int n) -> std::string {
      if (!pc.dictNamePointer.contains(n) || !pc.dictNamePointer[n]) return "#" + std::to_string(n);
      const unsigned char* nm = pc.dictNamePointer[n];
      return nm[0] ? std::string(reinterpret_cast<const char*>(nm + 1), nm[0]) : "#" + std::to_string(n);
    };
    return disassembleLine(le.codePointer, le.codePointer[-1], namer);
  }
};

TEST_F(StatementTest, Dump) {
  const char* lines[] = {
      "10 X = A + 1", "20 PRINT A", "30 GOTO 10", "40 GOSUB 99", "50 IF X THEN 200",
      "60 FOR I = 1 TO 3", "70 NEXT I", "80 DO UNTIL X", "90 LOOP UNTIL X", "100 DO WHILE X",
      "110 LOOP WHILE X", "120 DO", "130 LOOP", "140 EXIT DO", "150 IF X THEN PRINT 1 ELSE PRINT 2",
      "160 IF X THEN", "170 ELSE", "180 END IF", "190 ON ERROR SYSTEM", "200 ON ERROR IGNORE",
      "210 ON K GOTO 10, 20 NONE 30", "220 OPTION BASE 0, COLLATE ALTERNATE",
      "230 READ #1, USING 100: A, B EOF 900", "240 DEF FNA(X) = X * 2", "250 END",
      "260 PRINT A: PRINT B", "270 PRINT A: DIM B(5)", "280 PRINT A ! note", "290 PRINT A !: PRINT B",
      "300 IF X THEN PRINT 1 ELSE", "310 EXIT FOR", "320 RESTORE", "330 ON ERROR GOSUB 100",
      "340 MAT A = B", "350 MAT A(5)", "360 DIM A(10), B$*20", "370 DATA 1, \"A\", X",
      "380 FORM C 10, N 5.2", "390 PRINT A, B; C", "400 OPEN #1: \"NAME=X\", INTERNAL, INPUT, KEYED",
      "410 CLOSE #1:", "420 WRITE #1, USING 380: A$", "430 INPUT A, B", "440 LINPUT #2: A$",
      "450 DEF FNB(A; B$*5)", "460 FNEND", "470 STOP", "480 RETURN", "490 CHAIN \"X\"",
      "500 EXECUTE \"LIST\"", "510 TRACE ON", "520 EXIT", "530 READ #1, KEY=K$: A$ NOKEY 10",
  };
  for (const char* l : lines) std::printf("%-40s %s\n     %s\n", l, compile(l).c_str(), listing(l).c_str());
}

} // namespace
} // namespace zq
