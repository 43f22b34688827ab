// Decoding numeric assignments into plans, and the per-program plan table.
#include "zqs/exec/clauseplan.h"

#include "zqs/compiler/clause.h"

namespace zq {

namespace {

// Turns the stored postfix code of a numeric LET clause into register steps and keeps the results
// in a table chained by line. Decoder walks the bytes with a small symbolic stack: operands are
// pushed as cells, an operator takes the top two and leaves a result register, and the target
// waits in the bottom slot until the assignment. makeClausePlan resets the plan, runs the decoder
// and copies the clause bytes for later comparison. add and remake wrap that for the table, where
// clauses without a plan are recorded too.
constexpr int MAX_DEPTH = 16;

// What a value on the decoding stack is until an operator takes it.
enum SlotKind : std::uint8_t { CELL, REGISTER, ELEMENT };

struct Slot {
    SlotKind kind = CELL;
    std::uint16_t value = 0; // the cell, or the register
};

struct Decoder {
    // Next unread byte; the methods below advance it together, and its final position gives the
    // clause length.
    const std::uint8_t* c;
    const std::uint8_t* end;
    ClausePlan& p;
    Slot stack[MAX_DEPTH] = {};
    int depth = 0;

    bool push(int n)
    {
        // Checked before anything is read, so a bad count can neither read past end nor overflow
        // stack.
        if (n < 0 || end - c < 2 * n || depth + n > MAX_DEPTH)
            return false;
        for (int i = 0; i < n; ++i, c += 2) {
            const unsigned d = execdetail::readU16(c);
            if (d < DICTIONARY_OFFSET)
                return false; // a marker: not a value
            const auto k = static_cast<std::uint16_t>(d - DICTIONARY_OFFSET);
            // Target cells pass through here too, so a single test of maxCell against the cell
            // count covers the whole plan.
            if (k > p.maxCell)
                p.maxCell = k;
            stack[depth++] = Slot{CELL, k};
        }
        return true;
    }

    // The register an operator reads the slot from; -1 when it holds none.
    int reg(const Slot& s)
    {
        if (s.kind == REGISTER)
            return s.value;
        if (s.kind != CELL)
            return -1;
        // A cell used twice shares one register, so MAX_LOADS limits distinct cells, not operands.
        int r = 0;
        while (r < p.loads && p.cell[r] != s.value)
            ++r;
        if (r == p.loads) {
            if (p.loads == ClausePlan::MAX_LOADS)
                return -1;
            p.cell[p.loads++] = s.value;
        }
        return r;
    }

    // The element target: its subscripts are everything pushed so far.
    bool element()
    {
        if (end - c < 3)
            return false;
        const std::uint8_t arg = *c;
        const int subscripts = arg & 0x3F;
        int n = 0;
        switch (arg & PREFIX_MASK) {
        case PREFIX_ONE: n = 1; ++c; break;
        case PREFIX_COUNT: n = c[1] & 0x3F; c += 2; break;
        default: return false;
        }
        // Subscripts must be plain cells: an earlier step means one was computed, and a second
        // element means one is read as an operand. Both are declined.
        if (p.steps || p.subscripts || subscripts < 1 || subscripts > ClausePlan::MAX_SUBSCRIPTS ||
            depth != subscripts || n < 1 || end - c < 2)
            return false;
        for (int i = 0; i < subscripts; ++i) {
            const int r = reg(stack[i]);
            if (r < 0)
                return false;
            p.sub[i] = static_cast<std::uint8_t>(r);
        }
        p.subscripts = static_cast<std::uint8_t>(subscripts);
        depth = 0;
        // The count n includes the array itself. For A(I,J) = B + C, n is 3: A becomes the bottom
        // slot, then B and C are pushed as the first operands.
        if (!push(1))
            return false;
        stack[0].kind = ELEMENT;
        return push(n - 1);
    }

    bool run()
    {
        if (c >= end || !push(*c++))
            return false;
        // For V = A + B * C the stack starts as V A B C. Multiply loads B and C into registers 0
        // and 1 and writes 8; add then loads A into 2, reads 2 and 8, and writes 9.
        while (c < end) {
            const std::uint8_t b = *c++;
            const int op = b & 0x3F;
            if (op == OP_ELEMENT && (b & PREFIX_MASK) == PREFIX_NONE) {
                if (!element())
                    return false;
                continue;
            }
            if (op != OP_ADD && op != OP_SUBTRACT && op != OP_MULTIPLY && op != OP_DIVIDE)
                return false;
            // The target is never an operand; results go to registers after the loads.
            if (depth < 3 || p.steps == ClausePlan::MAX_STEPS)
                return false;
            const int a = reg(stack[depth - 2]);
            const int r = reg(stack[depth - 1]);
            if (a < 0 || r < 0)
                return false;
            PlanStep& s = p.step[p.steps];
            s.op = static_cast<std::uint8_t>(op);
            s.a = static_cast<std::uint8_t>(a);
            s.b = static_cast<std::uint8_t>(r);
            s.dst = static_cast<std::uint8_t>(ClausePlan::MAX_LOADS + p.steps);
            ++p.steps;
            depth -= 2;
            stack[depth++] = Slot{REGISTER, s.dst};
            // The operator's prefix tells how many operands follow it; with none, the next byte is
            // another operator or the assignment.
            switch (b & PREFIX_MASK) {
            case PREFIX_NONE:
                if (c < end && *c == OP_ASSIGN)
                    return finish();
                break;
            case PREFIX_ONE:
                if (!push(1))
                    return false;
                break;
            case PREFIX_COUNT:
                if (c >= end || !push(*c++ & 0x3F))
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
        // Only the assignment byte is passed; c stays on EXPRESSION_END, which makeClausePlan
        // relies on when it adds 2 for the length.
        ++c;
        if (depth != 2 || end - c < 2 || c[0] != EXPRESSION_END || c[1] != (ST_LET | PREFIX_FINAL))
            return false;
        if (stack[0].kind == ELEMENT) {
            p.target = stack[0].value;
            return true;
        }
        if (stack[0].kind != CELL || p.subscripts)
            return false;
        p.target = stack[0].value;
        return true;
    }
};

} // namespace

bool makeClausePlan(const std::uint8_t* clause, const std::uint8_t* end, ClausePlan& p)
{
    p.loads = 0;
    p.steps = 0;
    p.subscripts = 0;
    p.length = 0;
    p.maxCell = 0;
    Decoder d{clause, end, p};
    const bool ok = d.run();
    const std::ptrdiff_t length = ok ? d.c + 2 - clause : 0;
    if (!ok || length < ClausePlan::MIN_BYTES || length > ClausePlan::MAX_BYTES) {
        // A failed decode may leave steps behind, and zero steps is what marks a clause as having
        // no plan.
        p.steps = 0;
        return false;
    }
    p.length = static_cast<std::uint8_t>(length);
    std::memcpy(p.bytes, clause, p.length);
    return true;
}

namespace {
// A function's result is assigned the general way; its plan serves only
// to work out the value of a whole call (the name, and so the kind of
// entry, stays with the code).
bool makePlanFor(const std::uint8_t* clause, const std::uint8_t* end, ClausePlan& p, DictEntry* const* cells,
                 unsigned count)
{
    p.functionResult = false;
    if (!makeClausePlan(clause, end, p))
        return false;
    p.functionResult = p.subscripts == 0 && p.target < count && cells[p.target] && cells[p.target]->isFunction();
    return true;
}
} // namespace

const ClausePlan* ClausePlans::remake(ClausePlan& p, const std::uint8_t* code, const std::uint8_t* end, int offset,
                                      DictEntry* const* cells, unsigned count)
{
    // Set even if decoding fails, so find can answer null for the same code without decoding
    // again. The offset and next fields stay, keeping the entry in its line's chain.
    p.code = code;
    return makePlanFor(code + offset, end, p, cells, count) ? &p : nullptr;
}

const ClausePlan* ClausePlans::add(int line, const std::uint8_t* code, const std::uint8_t* end, int offset,
                                   DictEntry* const* cells, unsigned count)
{
    // The offset must fit the plan's 16-bit field.
    if (line < 0 || offset < 0 || offset > 0xFFFF)
        return nullptr;
    if (static_cast<unsigned>(line) >= head_.size())
        head_.resize(static_cast<std::size_t>(line) + 1, -1);
    ClausePlan p;
    p.code = code;
    p.offset = static_cast<std::uint16_t>(offset);
    // The new plan goes in front of the line's chain. Links are indices because push_back may move
    // the plans; for the same reason a returned pointer lasts only until the table next grows.
    p.next = head_[line];
    makePlanFor(code + offset, end, p, cells, count);
    plans_.push_back(p);
    head_[line] = static_cast<std::int32_t>(plans_.size() - 1);
    return plans_.back().steps ? &plans_.back() : nullptr;
}

} // namespace zq
