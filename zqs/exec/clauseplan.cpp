// Decoding numeric assignments into plans, and the per-program plan table.
#include "zqs/exec/clauseplan.h"

#include "zqs/compiler/clause.h"

namespace zq {

namespace {

// A value on the decoding stack: the register that will hold it, or the
// assignment target at the bottom.
constexpr std::uint8_t TARGET_SLOT = 0xFF;
constexpr int MAX_DEPTH = 16;

struct Decoder {
    const std::uint8_t* c;
    const std::uint8_t* end;
    ClausePlan& p;
    std::uint8_t stack[MAX_DEPTH] = {};
    int depth = 0;

    bool operands(int n)
    {
        if (n < 0 || end - c < 2 * n || depth + n > MAX_DEPTH)
            return false;
        for (int i = 0; i < n; ++i, c += 2) {
            const unsigned d = execdetail::readU16(c);
            if (d < DICTIONARY_OFFSET)
                return false; // a marker: not a value
            const auto k = static_cast<std::uint16_t>(d - DICTIONARY_OFFSET);
            if (k > p.maxCell)
                p.maxCell = k;
            if (depth == 0) {
                p.target = k;
                stack[depth++] = TARGET_SLOT;
                continue;
            }
            int r = 0;
            while (r < p.loads && p.cell[r] != k)
                ++r;
            if (r == p.loads) {
                if (p.loads == ClausePlan::MAX_LOADS)
                    return false;
                p.cell[p.loads++] = k;
            }
            stack[depth++] = static_cast<std::uint8_t>(r);
        }
        return true;
    }

    bool run()
    {
        if (c >= end || !operands(*c++))
            return false;
        while (c < end) {
            const std::uint8_t b = *c++;
            const int op = b & 0x3F;
            if (op != OP_ADD && op != OP_SUBTRACT && op != OP_MULTIPLY && op != OP_DIVIDE)
                return false;
            // The target is never an operand; results go to registers after the loads.
            if (depth < 3 || p.steps == ClausePlan::MAX_STEPS)
                return false;
            PlanStep& s = p.step[p.steps];
            s.op = static_cast<std::uint8_t>(op);
            s.a = stack[depth - 2];
            s.b = stack[depth - 1];
            s.dst = static_cast<std::uint8_t>(ClausePlan::MAX_LOADS + p.steps);
            ++p.steps;
            depth -= 2;
            stack[depth++] = s.dst;
            switch (b & PREFIX_MASK) {
            case PREFIX_NONE:
                if (c < end && *c == OP_ASSIGN)
                    return finish();
                break;
            case PREFIX_ONE:
                if (!operands(1))
                    return false;
                break;
            case PREFIX_COUNT:
                if (c >= end || !operands(*c++ & 0x3F))
                    return false;
                break;
            default:
                return false;
            }
        }
        return false;
    }

    // The assignment that takes the last result: then the end of the
    // expression and the LET statement byte.
    bool finish()
    {
        ++c;
        return depth == 2 && end - c >= 2 && c[0] == EXPRESSION_END && c[1] == (ST_LET | PREFIX_FINAL);
    }
};

} // namespace

bool makeClausePlan(const std::uint8_t* clause, const std::uint8_t* end, ClausePlan& p)
{
    p.loads = 0;
    p.steps = 0;
    p.length = 0;
    p.maxCell = 0;
    Decoder d{clause, end, p};
    const bool ok = d.run();
    const std::ptrdiff_t length = ok ? d.c + 2 - clause : 0;
    if (!ok || length < ClausePlan::MIN_BYTES || length > ClausePlan::MAX_BYTES) {
        p.steps = 0;
        return false;
    }
    p.length = static_cast<std::uint8_t>(length);
    std::memcpy(p.bytes, clause, p.length);
    return true;
}

const ClausePlan* ClausePlans::remake(ClausePlan& p, const std::uint8_t* code, const std::uint8_t* end, int offset)
{
    p.code = code;
    return makeClausePlan(code + offset, end, p) ? &p : nullptr;
}

const ClausePlan* ClausePlans::add(int line, const std::uint8_t* code, const std::uint8_t* end, int offset)
{
    if (line < 0 || offset < 0 || offset > 0xFFFF)
        return nullptr;
    if (static_cast<unsigned>(line) >= head_.size())
        head_.resize(static_cast<std::size_t>(line) + 1, -1);
    ClausePlan p;
    p.code = code;
    p.offset = static_cast<std::uint16_t>(offset);
    p.next = head_[line];
    makeClausePlan(code + offset, end, p);
    plans_.push_back(p);
    head_[line] = static_cast<std::int32_t>(plans_.size() - 1);
    return plans_.back().steps ? &plans_.back() : nullptr;
}

} // namespace zq
