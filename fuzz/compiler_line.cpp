// Arbitrary program lines through the tokenizer, the expression compilers
// and the clause-code readers; raw bytes also go to the readers as code.
// Compiled code must always pass the validating walk and decode again.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "zqs/compiler/clause.h"
#include "zqs/compiler/expr.h"
#include "zqs/compiler/tokenizer.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

void readUntrustedCode(const std::uint8_t* data, int size) {
  zq::LineLayout layout;
  int v = zq::validateLineCode(data, size, &layout, true);
  // The marks of lines that may change a watched variable walk the same way.
  zq::LineEffects effects;
  check(zq::scanLineEffects(data, size, effects) == v);
  (void)zq::disassembleLine(data, size);
  (void)zq::clauseNumberAt(data, size, size / 2);
  (void)zq::findClauseOffset(data, size, 2);
  if (v == 0) {
    for (const auto& c : layout.clauses) {
      int pos = c.start;
      std::vector<std::string> values;
      (void)zq::decodeExpressions(data, size, pos, {}, values);
    }
  }
}

void compileLine(zq::CompileContext& ctx, zq::PCB& pc, const std::string& line, bool comparison) {
  zq::StatementStart start;
  (void)zq::recognizeStatement(line.c_str(), false, true, start);
  for (bool keep : {false, true}) {
    std::string text = line;
    int used = zq::scanExpressionText(text.c_str(), text.data(), keep);
    if (used < 0) continue;
    check(used <= static_cast<int>(line.size()));
    zq::beginLine(ctx, pc);
    ctx.comparisonMode = comparison;
    std::uint8_t kind = 0;
    int r = zq::compileExpression(ctx, text.c_str(), &kind);
    check(ctx.oprTop == 0);
    if (r < 0) continue;
    check(r <= static_cast<int>(text.size()));
    if (zq::finishExpressionPart(ctx.code) != 0) continue; // longer than a line may be
    std::vector<std::uint8_t> code(ctx.code.bytes, ctx.code.bytes + ctx.code.end);
    code.push_back(0x41);
    code.push_back(0x40);
    check(zq::validateLineCode(code.data(), static_cast<int>(code.size()), nullptr) == 0);
    int pos = 0;
    std::vector<std::string> values;
    auto namer = [&ctx](int n) { return zq::dictNumberText(ctx, n); };
    check(zq::decodeExpressions(code.data(), static_cast<int>(code.size()), pos, namer, values) == 0);
    (void)zq::disassembleLine(code.data(), static_cast<int>(code.size()), namer);
    (void)zq::installLineEntries(ctx);
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 4096) return 0;
  readUntrustedCode(data, static_cast<int>(size));

  std::string line(reinterpret_cast<const char*>(data), size);
  line.resize(std::strlen(line.c_str()));
  zq::PCB pc;
  if (zq::allocatePCBTables(pc, 10, 10) != 0) return 0;
  zq::CompileContext ctx;
  compileLine(ctx, pc, line, false);
  compileLine(ctx, pc, line, true);
  pc.freeTables();
  return 0;
}
