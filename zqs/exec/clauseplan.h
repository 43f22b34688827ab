// Numeric assignments (V = a + b * c - ...) decoded once into register
// steps, kept beside the stored clause code. A plan is checked against the
// clause's bytes at every use, so edited or reloaded code never runs a stale
// one; it declines, with nothing changed, whenever the general evaluator
// would have something to report, and the clause then runs the usual way.
#pragma once

#include "zqs/compiler/clause.h"
#include "zqs/exec/exec_internal.h"

#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace zq {

struct PlanStep {
    std::uint8_t op = 0; // OP_ADD, OP_SUBTRACT, OP_MULTIPLY or OP_DIVIDE
    std::uint8_t dst = 0;
    std::uint8_t a = 0;
    std::uint8_t b = 0;
};

struct ClausePlan {
    static constexpr int MAX_BYTES = 48;
    static constexpr int MAX_LOADS = 8;
    static constexpr int MAX_STEPS = 8;
    static constexpr int MAX_SUBSCRIPTS = 2;
    static constexpr int MIN_BYTES = 8; // the shortest plan-shaped clause is longer

    const std::uint8_t* code = nullptr; // the line code the plan was made from
    std::int32_t next = -1;             // the line's next plan
    std::uint16_t offset = 0;           // clause offset in the line
    std::uint8_t length = 0;            // clause bytes, statement byte included
    std::uint8_t loads = 0;
    std::uint8_t steps = 0;             // 0: the clause has no plan
    bool functionResult = false;        // the target is a user function's result
    std::uint16_t target = 0;           // cell of the assignment target (an array's for an element)
    std::uint8_t subscripts = 0;        // 0: the target is the cell itself
    std::uint8_t sub[MAX_SUBSCRIPTS] = {}; // registers of the target's subscripts
    std::uint16_t maxCell = 0;          // the highest cell the plan reads or writes
    std::uint16_t cell[MAX_LOADS] = {}; // cells read into registers 0..loads-1
    PlanStep step[MAX_STEPS];
    std::uint8_t bytes[MAX_BYTES] = {};
};

// Decodes the clause at clause (end: the end of its line's code) into p;
// false when the clause is not a plain numeric assignment.
bool makeClausePlan(const std::uint8_t* clause, const std::uint8_t* end, ClausePlan& p);

// Whether an expression whose first operator byte is b may have a plan.
inline bool mayStartPlan(std::uint8_t b)
{
    constexpr std::uint64_t OPS = (1ull << OP_ADD) | (1ull << OP_SUBTRACT) | (1ull << OP_MULTIPLY) |
                                  (1ull << OP_DIVIDE) | (1ull << OP_ELEMENT);
    return (OPS >> (b & 0x3F)) & 1;
}

// Whether the clause at c (its line's code ends at end) may have a plan: an
// operand count and, after the operands, an arithmetic operator or an
// element (a cheap test before the lookup).
inline bool mayHavePlan(const std::uint8_t* c, const std::uint8_t* end)
{
    const unsigned n = c[0];
    if (n - 1u >= ClausePlan::MAX_LOADS + 1u || end - c <= static_cast<std::ptrdiff_t>(1 + 2 * n))
        return false;
    return mayStartPlan(c[1 + 2 * n]);
}

// A user function found to be a DEF line, one planned assignment of its
// result and an FNEND line, kept with copies of what that depended on: the
// three lines' code and the DEF line's bytes (its parameters and result).
struct CallShape {
    static constexpr int MAX_ARGS = 4;
    static constexpr int MAX_DEF_BYTES = 48;
    std::int32_t defLine = -1;
    std::int32_t bodyLine = -1;
    std::int32_t endLine = -1;
    std::int32_t plan = -1; // index in the plan table; -1: the function has no shape
    const std::uint8_t* defCode = nullptr;
    const std::uint8_t* bodyCode = nullptr;
    const std::uint8_t* endCode = nullptr;
    std::uint8_t defLength = 0;
    std::uint8_t params = 0;
    std::uint16_t paramCell[MAX_ARGS] = {};
    std::uint8_t defBytes[MAX_DEF_BYTES] = {};
};

// The plans of one program, by line index and clause offset.
class ClausePlans {
public:
    static constexpr int CALL_SHAPES = 32; // direct-mapped by DEF line
    CallShape& callShape(int defLine) { return shapes_[defLine & (CALL_SHAPES - 1)]; }
    // The plan at index i of the table (from planIndex), or null.
    const ClausePlan* planAt(std::int32_t i) const
    {
        return static_cast<std::size_t>(i) < plans_.size() ? &plans_[static_cast<std::size_t>(i)] : nullptr;
    }
    std::int32_t planIndex(const ClausePlan* p) const { return static_cast<std::int32_t>(p - plans_.data()); }
    // Whether p still matches the code of its line (ending at end).
    static bool holds(const ClausePlan& p, const std::uint8_t* code, const std::uint8_t* end)
    {
        return p.code == code && p.steps != 0 && end - code - p.offset >= p.length &&
               execdetail::sameWords(p.bytes, code + p.offset, p.length);
    }

    // The plan for the clause at offset of line (whose code is code and
    // ends at end), made on first use; null when the clause has none.
    const ClausePlan* find(int line, const std::uint8_t* code, const std::uint8_t* end, int offset,
                           DictEntry* const* cells, unsigned count)
    {
        if (static_cast<unsigned>(line) < head_.size()) {
            for (std::int32_t i = head_[line]; i >= 0; i = plans_[i].next) {
                ClausePlan& p = plans_[i];
                if (p.offset != offset)
                    continue;
                if (p.code == code && (p.steps == 0 || holds(p, code, end)))
                    return p.steps ? &p : nullptr;
                return remake(p, code, end, offset, cells, count);
            }
        }
        return add(line, code, end, offset, cells, count);
    }

private:
    const ClausePlan* remake(ClausePlan& p, const std::uint8_t* code, const std::uint8_t* end, int offset,
                             DictEntry* const* cells, unsigned count);
    const ClausePlan* add(int line, const std::uint8_t* code, const std::uint8_t* end, int offset,
                          DictEntry* const* cells, unsigned count);

    std::vector<std::int32_t> head_;
    std::vector<ClausePlan> plans_;
    CallShape shapes_[CALL_SHAPES];
};

// The steps of a plan over registers loaded from its cells; false when a
// step would fail or the result is not finite. An infinite or undefined
// step result carries through the later sums and products to the end;
// only a quotient could turn one back into a number, so a divisor must be
// finite.
inline bool runPlanSteps(const ClausePlan& p, double* reg, double& value)
{
    double v = 0;
    for (int i = 0; i < p.steps; ++i) {
        const PlanStep s = p.step[i];
        const double a = reg[s.a];
        const double c = reg[s.b];
        switch (s.op) {
        case OP_ADD: v = a + c; break;
        case OP_SUBTRACT: v = a - c; break;
        case OP_MULTIPLY:
            if (std::fabs(a) > 1e150 || std::fabs(c) > 1e150)
                return false;
            v = a * c;
            break;
        default:
            if (!(std::fabs(c) >= 1e-10 && std::fabs(c) <= std::numeric_limits<double>::max()))
                return false;
            v = a / c;
            break;
        }
        reg[s.dst] = v;
    }
    if (!std::isfinite(v))
        return false;
    value = v;
    return true;
}

// The value a function result plan works out, with the function's
// parameters (cells param, count n) standing for the values args; false
// when an operand is missing, the plan reads the result itself, or a step
// would fail or overflow.
inline bool functionPlanValue(const ClausePlan& p, DictEntry* const* cells, unsigned count,
                              const std::uint16_t* param, const double* args, int n, double& value)
{
    using namespace execdetail;
    if (p.maxCell >= count)
        return false;
    double reg[ClausePlan::MAX_LOADS + ClausePlan::MAX_STEPS];
    for (int i = 0; i < p.loads; ++i) {
        const std::uint16_t k = p.cell[i];
        if (k == p.target)
            return false;
        int j = 0;
        while (j < n && param[j] != k)
            ++j;
        if (j < n) {
            reg[i] = args[j];
            continue;
        }
        DictEntry* const e = cells[k];
        if (!e)
            return false;
        reg[i] = numberOf(e);
    }
    return runPlanSteps(p, reg, value);
}

// Runs a plan: true when the assignment is done. False, with nothing
// changed, when an operand is missing or a step would fail or overflow.
inline bool runClausePlan(const ClausePlan& p, DictEntry* const* cells, unsigned count)
{
    using namespace execdetail;
    if (p.maxCell >= count)
        return false;
    // A function's result takes the general path (its value is the call's);
    // an element target is one of the usual numeric arrays.
    DictEntry* const target = cells[p.target];
    if (!target)
        return false;
    if (p.subscripts == 0 ? target->isString() || target->isFunction()
                          : (target->type & (TYPE_STRING | TYPE_HEAP)) != TYPE_HEAP ||
                                target->dimensions() != p.subscripts)
        return false;
    double reg[ClausePlan::MAX_LOADS + ClausePlan::MAX_STEPS];
    for (int i = 0; i < p.loads; ++i) {
        DictEntry* const e = cells[p.cell[i]];
        if (!e)
            return false;
        reg[i] = numberOf(e);
    }
    double v = 0;
    if (!runPlanSteps(p, reg, v))
        return false;
    if (p.subscripts == 0) {
        *numberPointer(target) = v;
        return true;
    }
    const int base = t.arrayBase;
    std::int64_t index = 0;
    for (int i = 0; i < p.subscripts; ++i) {
        const std::int64_t s = static_cast<std::int64_t>(roundFast(reg[p.sub[i]])) - base;
        if (outside(s, target->curDims[i]))
            return false;
        index = index * target->curDims[i] + s;
    }
    static_cast<double*>(target->data)[index] = v;
    return true;
}

} // namespace zq
