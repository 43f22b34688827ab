// Decoding lines into forms. The decoder follows the evaluator's stack one
// operator at a time with symbolic values; anything it does not know, or
// code the evaluator would report as damaged, leaves the clause without a
// form (it then runs the general way, which reports what it must).
#include "zqs/exec/lineform.h"

#include "zqs/compiler/clause.h"
#include "zqs/compiler/funcodes.h"
#include "zqs/exec/exec_internal.h"
#include "zqs/exec/runregs.h"

#include <algorithm>
#include <cstring>

namespace zq {

namespace {

constexpr int JUMP_CLAUSE_BYTES = 5; // a DEF line's leading jump clause
constexpr int MAX_DEPTH = 24;
constexpr int MAX_LEVELS = 8;
constexpr int MAX_STEPS = 255;
constexpr int MAX_CALL_ARGS = 4;
constexpr int KEYWORD_SELECT = 11; // the group byte of END SELECT

inline unsigned readU16(const std::uint8_t* p) { return static_cast<unsigned>(p[0] | (p[1] << 8)); }
inline std::int16_t read16(const std::uint8_t* p) { return static_cast<std::int16_t>(p[0] | (p[1] << 8)); }

// Built-in functions whose only effect is their result and whose arguments
// are scalars: a call of one may be made again when the clause declines.
bool pureNumericFunction(int code)
{
    switch (code) {
    case fn::NUM_LEN: case fn::NUM_ORD: case fn::NUM_VAL: case fn::NUM_MOD: case fn::NUM_REM:
    case fn::NUM_ROUND: case fn::NUM_MAX: case fn::NUM_MIN: case fn::NUM_SQR: case fn::NUM_EXP:
    case fn::NUM_LOG: case fn::NUM_SIN: case fn::NUM_COS: case fn::NUM_TAN: case fn::NUM_ATN:
    case fn::NUM_FP: case fn::NUM_IP: case fn::NUM_CEIL: case fn::NUM_TRUNC: case fn::NUM_POS:
    case fn::NUM_DEG: case fn::NUM_RAD: case fn::NUM_PI:
        return true;
    default:
        return false;
    }
}

bool pureStringFunction(int code)
{
    switch (code) {
    case fn::STR_STR: case fn::STR_CHR: case fn::STR_LPAD: case fn::STR_RPAD: case fn::STR_LTRM:
    case fn::STR_RTRM: case fn::STR_TRIM: case fn::STR_UPRC: case fn::STR_LWRC: case fn::STR_RPT:
    case fn::STR_SREP: case fn::STR_HEX: case fn::STR_UNHEX: case fn::STR_MAX: case fn::STR_MIN:
        return true;
    default:
        return false;
    }
}

// A value on the decoder's stack.
enum ValueKind : std::uint8_t { V_CELL, V_NUMBER, V_STRING, V_ELEMENT, V_ASSIGNED };

struct Value {
    ValueKind kind = V_CELL;
    bool string = false;        // V_CELL, V_ELEMENT, V_ASSIGNED: a string
    std::uint16_t cell = 0;     // V_CELL, V_ELEMENT: the entry's cell
    std::uint8_t reg = 0;       // V_NUMBER, V_STRING: the register
    std::uint8_t subscripts = 0; // V_ELEMENT
    std::uint8_t sub[2] = {};
};

// Jumps of a short-circuit group waiting for their target.
struct Level {
    int merge = -1;             // register both paths leave the value in
    int depth = 0;              // stack depth at the targets (with the value)
    int pending[16] = {};       // jump steps to point at the next target
    int count = 0;
    bool orPending = false;     // some of them wait for the group's end only
    int orSteps[16] = {};
    int orCount = 0;
};

struct Decoder {
    Decoder(const std::uint8_t* code_, int length_, DictEntry* const* cells_, unsigned count_, LineForm& f_,
            ClauseForm& c_)
        : code(code_), length(length_), cells(cells_), count(count_), f(f_), c(c_)
    {
    }
    const std::uint8_t* code;
    int length;
    DictEntry* const* cells;
    unsigned count;
    LineForm& f;
    ClauseForm& c;
    const std::uint8_t* p = nullptr;     // the byte being read
    const std::uint8_t* stop = nullptr;  // the statement byte
    Value stack[MAX_DEPTH];
    int depth = 0;

    Level levels[MAX_LEVELS];
    int level = 0;
    // The one assignment a clause may make, as its last operator.
    bool assigned = false;
    Value target;
    Value assignedValue;
    // Loads made, by cell: a cell read twice shares its register (only a
    // call of a user function writes to a variable before the clause's
    // statement step, and each call forgets the loads before it).
    std::uint16_t loadedCell[FORM_NUMBER_REGISTERS] = {};
    std::uint8_t loadedReg[FORM_NUMBER_REGISTERS] = {};
    int loads = 0;

    const DictEntry* entry(unsigned cell) const { return cell < count ? cells[cell] : nullptr; }

    bool emit(FormStep s)
    {
        if (f.steps.size() - c.firstStep >= MAX_STEPS)
            return false;
        f.steps.push_back(s);
        return true;
    }
    // Registers are the line's: every clause has its own.
    int newNumber()
    {
        if (f.numbers.size() >= static_cast<std::size_t>(FORM_NUMBER_REGISTERS))
            return -1;
        f.numbers.push_back(0.0);
        return static_cast<int>(f.numbers.size() - 1);
    }
    // A register holding the constant v.
    int constant(double v)
    {
        const int r = newNumber();
        if (r >= 0)
            f.numbers[static_cast<unsigned>(r)] = v;
        return r;
    }
    int newString() { return f.strings < FORM_STRING_REGISTERS ? f.strings++ : -1; }

    void noteCell(unsigned cell)
    {
        if (cell + 1 > c.cellsNeeded)
            c.cellsNeeded = static_cast<std::uint16_t>(cell + 1);
    }

    bool push(const Value& v)
    {
        if (depth == MAX_DEPTH)
            return false;
        stack[depth++] = v;
        return true;
    }

    // n operands at p onto the stack, as the evaluator pushes them.
    bool pushOperands(int n)
    {
        if (n < 0 || stop - p < 2 * n)
            return false;
        for (int i = 0; i < n; ++i, p += 2) {
            const unsigned d = readU16(p);
            if (d < DICTIONARY_OFFSET)
                return false; // a marker: not a value
            const unsigned cell = d - DICTIONARY_OFFSET;
            const DictEntry* e = entry(cell);
            if (!e)
                return false;
            noteCell(cell);
            Value v;
            v.kind = V_CELL;
            v.cell = static_cast<std::uint16_t>(cell);
            v.string = e->isString();
            if (!push(v))
                return false;
        }
        return true;
    }

    // The operands an operator byte b announces (after it has run).
    bool operandsOf(std::uint8_t b)
    {
        switch (b & PREFIX_MASK) {
        case PREFIX_NONE: return true;
        case PREFIX_ONE: return pushOperands(1);
        case PREFIX_COUNT:
            if (p >= stop)
                return false;
            return pushOperands(*p++ & 0x3F);
        default: return false;
        }
    }

    // The register holding v as a number; -1 when it is none.
    int number(const Value& v)
    {
        switch (v.kind) {
        case V_NUMBER:
            return v.reg;
        case V_CELL: {
            DictEntry* e = cells && v.cell < count ? cells[v.cell] : nullptr;
            if (!e || e->isString() || e->dimensions() != 0)
                return -1;
            for (int i = 0; i < loads; ++i)
                if (loadedCell[i] == v.cell)
                    return loadedReg[i];
            int r;
            if (e->isLiteral()) {
                r = constant(execdetail::numberOf(e));
                if (r < 0)
                    return -1;
            } else {
                r = newNumber();
                if (r < 0 || !emit({FC_LOAD, std::uint8_t(r), 0, 0, v.cell, 0}))
                    return -1;
            }
            if (loads < FORM_NUMBER_REGISTERS) {
                loadedCell[loads] = v.cell;
                loadedReg[loads++] = static_cast<std::uint8_t>(r);
            }
            return r;
        }
        case V_ELEMENT: {
            if (v.string)
                return -1;
            const int r = newNumber();
            if (r < 0 || !emit({FC_ELEMENT, std::uint8_t(r), v.sub[0], v.sub[1], v.cell, v.subscripts}))
                return -1;
            return r;
        }
        default:
            return -1;
        }
    }

    // The register holding v as a string entry; -1 when it is none.
    int string(const Value& v)
    {
        switch (v.kind) {
        case V_STRING:
            return v.reg;
        case V_CELL: {
            const DictEntry* e = entry(v.cell);
            if (!e || !e->isString() || e->dimensions() != 0)
                return -1;
            const int r = newString();
            if (r < 0 || !emit({FC_SLOAD, std::uint8_t(r), 0, 0, v.cell, 0}))
                return -1;
            return r;
        }
        case V_ELEMENT: {
            if (!v.string)
                return -1;
            const int r = newString();
            if (r < 0 || !emit({FC_SELEMENT, std::uint8_t(r), v.sub[0], v.sub[1], v.cell, v.subscripts}))
                return -1;
            return r;
        }
        default:
            return -1;
        }
    }

    bool pushNumber(int r)
    {
        Value v;
        v.kind = V_NUMBER;
        v.reg = static_cast<std::uint8_t>(r);
        return push(v);
    }
    bool pushString(int r)
    {
        Value v;
        v.kind = V_STRING;
        v.string = true;
        v.reg = static_cast<std::uint8_t>(r);
        return push(v);
    }

    bool binaryNumber(StepCode code, std::uint16_t cell = 0)
    {
        if (depth < 2)
            return false;
        const int a = number(stack[depth - 2]);
        const int b = number(stack[depth - 1]);
        const int d = newNumber();
        if (a < 0 || b < 0 || d < 0 ||
            !emit({code, std::uint8_t(d), std::uint8_t(a), std::uint8_t(b), cell, 0}))
            return false;
        depth -= 2;
        return pushNumber(d);
    }

    bool unaryNumber(StepCode code)
    {
        if (depth < 1)
            return false;
        const int a = number(stack[depth - 1]);
        const int d = newNumber();
        if (a < 0 || d < 0 || !emit({code, std::uint8_t(d), std::uint8_t(a), 0, 0, 0}))
            return false;
        --depth;
        return pushNumber(d);
    }

    bool compare(int op)
    {
        if (depth < 2)
            return false;
        const Value& l = stack[depth - 2];
        const Value& r = stack[depth - 1];
        const bool ls = l.kind == V_STRING || ((l.kind == V_CELL || l.kind == V_ELEMENT) && l.string);
        const bool rs = r.kind == V_STRING || ((r.kind == V_CELL || r.kind == V_ELEMENT) && r.string);
        if (ls != rs)
            return false;
        if (!ls) {
            const StepCode code = op == OP_GREATER         ? FC_GREATER
                                  : op == OP_LESS          ? FC_LESS
                                  : op == OP_GREATER_EQUAL ? FC_GREATER_EQUAL
                                  : op == OP_LESS_EQUAL    ? FC_LESS_EQUAL
                                  : op == OP_NOT_EQUAL     ? FC_NOT_EQUAL
                                                           : FC_EQUAL;
            return binaryNumber(code);
        }
        const int a = string(l);
        const int b = string(r);
        const int d = newNumber();
        if (a < 0 || b < 0 || d < 0 ||
            !emit({FC_SCOMPARE, std::uint8_t(d), std::uint8_t(a), std::uint8_t(b), static_cast<std::uint16_t>(op), 0}))
            return false;
        depth -= 2;
        return pushNumber(d);
    }

    bool concat()
    {
        if (depth < 2)
            return false;
        const int a = string(stack[depth - 2]);
        const int b = string(stack[depth - 1]);
        const int d = newString();
        if (a < 0 || b < 0 || d < 0 || !emit({FC_CONCAT, std::uint8_t(d), std::uint8_t(a), std::uint8_t(b), 0, 0}))
            return false;
        depth -= 2;
        return pushString(d);
    }

    bool isString(const Value& v) const
    {
        return v.kind == V_STRING || ((v.kind == V_CELL || v.kind == V_ELEMENT) && v.string);
    }

    // A built-in function worked out by a step of its own: true when done
    // (its arguments replaced by its result); false leaves the stack as it
    // was, for the general call step.
    bool native(int op, int code, int argCount)
    {
        const Value* a = stack + depth - argCount;
        StepCode k;
        bool stringResult = false;
        if (op == OP_CALL_NUMERIC && (code == fn::NUM_MOD || code == fn::NUM_REM) && argCount == 2 &&
            !isString(a[0]) && !isString(a[1]))
            k = code == fn::NUM_MOD ? FC_MOD : FC_REM;
        else if (op == OP_CALL_NUMERIC && code == fn::NUM_LEN && argCount == 1 && isString(a[0]))
            k = FC_LEN;
        else if (op == OP_CALL_NUMERIC && code == fn::NUM_POS && (argCount == 2 || argCount == 3) && isString(a[0]) &&
                 isString(a[1]) && (argCount == 2 || !isString(a[2])))
            k = FC_POS;
        else if (op == OP_CALL_STRING && code == fn::STR_STR && argCount == 1 && !isString(a[0]))
            k = FC_STR, stringResult = true;
        else if (op == OP_CALL_STRING && (code == fn::STR_UPRC || code == fn::STR_LWRC) && argCount == 1 &&
                 isString(a[0]))
            k = code == fn::STR_UPRC ? FC_UPRC : FC_LWRC, stringResult = true;
        else if (op == OP_CALL_STRING && (code == fn::STR_LPAD || code == fn::STR_RPAD) && argCount == 2 &&
                 isString(a[0]) && !isString(a[1]))
            k = code == fn::STR_LPAD ? FC_LPAD : FC_RPAD, stringResult = true;
        else
            return false;
        int regs[3] = {};
        for (int i = 0; i < argCount; ++i) {
            regs[i] = isString(a[i]) ? string(a[i]) : number(a[i]);
            if (regs[i] < 0)
                return false;
        }
        // LPAD$ of the STR$ just made (a key of a number): one step and one
        // temporary; the text's register is read by nothing else.
        if (k == FC_LPAD && !f.steps.empty() && f.steps.size() > c.firstStep) {
            FormStep& last = f.steps.back();
            if (last.code == FC_STR && a[0].kind == V_STRING && last.d == regs[0]) {
                last.code = FC_NUMBER_LPAD;
                last.b = std::uint8_t(regs[1]);
                depth -= argCount;
                return pushString(last.d);
            }
        }
        const int r = stringResult ? newString() : newNumber();
        if (r < 0)
            return false;
        FormStep s{k, std::uint8_t(r), std::uint8_t(regs[0]), std::uint8_t(regs[1]), 0, 0};
        if (k == FC_POS && argCount == 3) {
            s.aux = 1;
            s.cell = static_cast<std::uint16_t>(regs[2]);
        }
        if (!emit(s))
            return false;
        depth -= argCount;
        return stringResult ? pushString(r) : pushNumber(r);
    }

    // What follows a call or element operator b: the argument count (at
    // least 1, all on the stack), the count n of operands after the call,
    // and the dictionary number d. p ends after them; false when malformed.
    bool callHeader(std::uint8_t b, int& argCount, int& n, unsigned& d)
    {
        if (p >= stop || (b & PREFIX_MASK) != PREFIX_NONE)
            return false;
        const std::uint8_t argByte = *p;
        argCount = argByte & 0x3F;
        switch (argByte & PREFIX_MASK) {
        case PREFIX_ONE: n = 1; ++p; break;
        case PREFIX_COUNT:
            if (stop - p < 2)
                return false;
            n = p[1] & 0x3F;
            p += 2;
            break;
        default: return false;
        }
        if (n < 1 || stop - p < 2 || argCount == 0 || argCount > depth)
            return false;
        d = readU16(p);
        p += 2;
        return true;
    }

    // The call step head, its argument steps, then the result (in head's
    // register) in place of the arguments and the operands after the call.
    bool emitCall(FormStep head, const FormStep* args, int argCount, bool stringResult, int n)
    {
        if (!emit(head))
            return false;
        for (int i = 0; i < argCount; ++i)
            if (!emit(args[i]))
                return false;
        depth -= argCount;
        return (stringResult ? pushString(head.d) : pushNumber(head.d)) && pushOperands(n - 1);
    }

    // The operator byte b has been read; p is after it.
    bool callOrElement(std::uint8_t b)
    {
        const int op = b & 0x3F;
        int argCount = 0, n = 0;
        unsigned d = 0;
        if (!callHeader(b, argCount, n, d))
            return false;
        if (op == OP_ELEMENT) {
            if (d < DICTIONARY_OFFSET || argCount > 2)
                return false;
            const unsigned cell = d - DICTIONARY_OFFSET;
            const DictEntry* e = entry(cell);
            if (!e || e->isFunction() || e->dimensions() != argCount)
                return false;
            noteCell(cell);
            Value v;
            v.kind = V_ELEMENT;
            v.string = e->isString();
            v.cell = static_cast<std::uint16_t>(cell);
            v.subscripts = static_cast<std::uint8_t>(argCount);
            for (int i = 0; i < argCount; ++i) {
                const int r = number(stack[depth - argCount + i]);
                if (r < 0)
                    return false;
                v.sub[i] = static_cast<std::uint8_t>(r);
            }
            depth -= argCount;
            return push(v) && pushOperands(n - 1);
        }
        if (d >= DICTIONARY_OFFSET)
            return false;
        if (op == OP_CALL_STRING && d == fn::STR_SUBSTRING) {
            if (argCount != 3)
                return false;
            const int s = string(stack[depth - 3]);
            const int from = number(stack[depth - 2]);
            const int to = number(stack[depth - 1]);
            const int r = newString();
            if (s < 0 || from < 0 || to < 0 || r < 0 ||
                !emit({FC_SUBSTRING, std::uint8_t(r), std::uint8_t(s), std::uint8_t(from), 0, std::uint16_t(to)}))
                return false;
            depth -= 3;
            return pushString(r) && pushOperands(n - 1);
        }
        const bool stringResult = op == OP_CALL_STRING;
        if (stringResult ? !pureStringFunction(static_cast<int>(d)) : !pureNumericFunction(static_cast<int>(d)))
            return false;
        if (native(op, static_cast<int>(d), argCount))
            return pushOperands(n - 1);
        if (argCount > MAX_CALL_ARGS)
            return false;
        // The arguments as the evaluator hands them over: entries of plain
        // variables as they are, values worked out as temporaries.
        FormStep args[MAX_CALL_ARGS];
        for (int i = 0; i < argCount; ++i) {
            const Value& v = stack[depth - argCount + i];
            FormStep a{FC_ARG, 0, 0, 0, 0, 0};
            if (v.kind == V_CELL) {
                const DictEntry* e = entry(v.cell);
                if (!e || e->dimensions() != 0 || e->isFunction())
                    return false;
                a.a = 0;
                a.cell = v.cell;
            } else if (v.kind == V_STRING || (v.kind == V_ELEMENT && v.string)) {
                const int r = string(v);
                if (r < 0)
                    return false;
                a.a = 2;
                a.d = static_cast<std::uint8_t>(r);
            } else {
                const int r = number(v);
                if (r < 0)
                    return false;
                a.a = 1;
                a.d = static_cast<std::uint8_t>(r);
            }
            args[i] = a;
        }
        const int r = stringResult ? newString() : newNumber();
        return r >= 0 &&
               emitCall({FC_CALL, std::uint8_t(r), std::uint8_t(stringResult ? 1 : 0), 0,
                         static_cast<std::uint16_t>(d), static_cast<std::uint16_t>(argCount)},
                        args, argCount, stringResult, n);
    }

    // FNname(a, ...) or FNname$(a, ...) with numbers or strings as
    // arguments: a step that runs the call within the clause when the
    // function allows it (the clause declines otherwise).
    bool userCall(std::uint8_t b)
    {
        int argCount = 0, n = 0;
        unsigned d = 0;
        if (!callHeader(b, argCount, n, d) || argCount > CallShape::MAX_PARAMS || d < DICTIONARY_OFFSET)
            return false;
        const unsigned cell = d - DICTIONARY_OFFSET;
        const DictEntry* e = entry(cell);
        if (!e || !e->isFunction() || e->dimensions() != 0)
            return false;
        const bool stringResult = e->isString();
        noteCell(cell);
        FormStep args[CallShape::MAX_PARAMS];
        std::uint8_t strings = 0; // bit i: argument i is a string
        for (int i = 0; i < argCount; ++i) {
            // Strings as registers (2), numbers as registers (1).
            const Value& v = stack[depth - argCount + i];
            const DictEntry* ve = v.kind == V_CELL ? entry(v.cell) : nullptr;
            const bool text = v.kind == V_STRING || (v.kind == V_ELEMENT && v.string) || (ve && ve->isString());
            const int a = text ? string(v) : number(v);
            if (a < 0)
                return false;
            args[i] = {FC_ARG, std::uint8_t(a), std::uint8_t(text ? 2 : 1), 0, 0, 0};
            if (text)
                strings = static_cast<std::uint8_t>(strings | 1u << i);
        }
        const int r = stringResult ? newString() : newNumber();
        // The call may assign to variables: later reads load them again.
        loads = 0;
        return r >= 0 && emitCall({stringResult ? FC_USER_STRING : FC_USER, std::uint8_t(r), 0, strings,
                                   static_cast<std::uint16_t>(cell), static_cast<std::uint16_t>(argCount)},
                                  args, argCount, stringResult, n);
    }

    bool elementConst()
    {
        if (p >= stop || depth < 1)
            return false;
        const std::uint8_t k = *p;
        const int subscript = k & 0x3F;
        int n = 0;
        switch (k & PREFIX_MASK) {
        case PREFIX_NONE: ++p; break;
        case PREFIX_ONE: n = 1; ++p; break;
        case PREFIX_COUNT:
            if (stop - p < 2)
                return false;
            n = p[1] & 0x3F;
            p += 2;
            break;
        default: return false;
        }
        const Value a = stack[depth - 1];
        if (a.kind != V_CELL)
            return false;
        const DictEntry* e = entry(a.cell);
        if (!e || e->isFunction() || e->dimensions() != 1)
            return false;
        const int r = constant(subscript);
        if (r < 0)
            return false;
        Value v;
        v.kind = V_ELEMENT;
        v.string = e->isString();
        v.cell = a.cell;
        v.subscripts = 1;
        v.sub[0] = static_cast<std::uint8_t>(r);
        stack[depth - 1] = v;
        return pushOperands(n);
    }

    // Points the jumps in list at the next step, after the value on top has
    // been moved into the level's register.
    bool land(Level& l, int* list, int& n)
    {
        if (n == 0)
            return true;
        if (depth != l.depth)
            return false;
        const int v = number(stack[depth - 1]);
        if (v < 0 || !emit({FC_MOVE, std::uint8_t(l.merge), std::uint8_t(v), 0, 0, 0}))
            return false;
        const auto here = static_cast<std::uint16_t>(f.steps.size());
        for (int i = 0; i < n; ++i)
            f.steps[static_cast<unsigned>(list[i])].cell = here;
        n = 0;
        return pushMerged(l);
    }
    bool pushMerged(Level& l)
    {
        --depth;
        return pushNumber(l.merge);
    }

    bool shortCircuit(int op, std::uint8_t b)
    {
        if (depth < 1)
            return false;
        Level& l = levels[level];
        if (op == OP_SHORT_OR && !land(l, l.pending, l.count))
            return false;
        const int v = number(stack[depth - 1]);
        if (v < 0)
            return false;
        if (l.merge < 0) {
            l.merge = newNumber();
            if (l.merge < 0)
                return false;
            l.depth = depth;
        } else if (l.depth != depth) {
            return false;
        }
        const auto at = static_cast<int>(f.steps.size());
        const StepCode code = op == OP_SHORT_AND ? FC_JUMP_FALSE : FC_JUMP_TRUE;
        if (!emit({code, std::uint8_t(l.merge), std::uint8_t(v), 0, 0, 0}))
            return false;
        if (op == OP_SHORT_AND) {
            if (l.count == 16)
                return false;
            l.pending[l.count++] = at;
        } else {
            if (l.orCount == 16)
                return false;
            l.orSteps[l.orCount++] = at;
        }
        --depth; // the value is used up on the path that goes on
        return operandsOf(b);
    }

    // The end of a group (or of the expression): every jump waiting in the
    // level lands here.
    bool closeLevel(Level& l)
    {
        if (!land(l, l.pending, l.count))
            return false;
        if (!land(l, l.orSteps, l.orCount))
            return false;
        l = Level{};
        return true;
    }

    bool assign(std::uint8_t b)
    {
        // The assignment must be the expression's last operator.
        if (b != OP_ASSIGN || assigned || depth < 2 || p >= stop || *p != EXPRESSION_END)
            return false;
        const Value& t = stack[depth - 2];
        const Value& v = stack[depth - 1];
        if (t.kind == V_CELL) {
            const DictEntry* e = entry(t.cell);
            if (!e || e->dimensions() != 0 || e->isLiteral())
                return false;
        } else if (t.kind != V_ELEMENT) {
            return false;
        }
        Value value;
        if (t.string) {
            const int r = string(v);
            if (r < 0)
                return false;
            value.kind = V_STRING;
            value.reg = static_cast<std::uint8_t>(r);
        } else {
            const int r = number(v);
            if (r < 0)
                return false;
            value.kind = V_NUMBER;
            value.reg = static_cast<std::uint8_t>(r);
        }
        assigned = true;
        target = t;
        assignedValue = value;
        depth -= 2;
        Value left = t;
        left.kind = V_ASSIGNED;
        return push(left);
    }

    // Over the expression part up to its terminator; false when the clause
    // gets no form.
    bool expression()
    {
        for (;;) {
            if (p >= stop)
                return false;
            const std::uint8_t b = *p++;
            const int op = b & 0x3F;
            if (assigned && op != 0)
                return false;
            bool ok;
            switch (op) {
            case 0:
                // The terminator as the compiler writes it, right before
                // the statement byte.
                if (b != EXPRESSION_END || p != stop || level != 0)
                    return false;
                return closeLevel(levels[0]);
            case OP_ADD: ok = binaryNumber(FC_ADD); break;
            case OP_SUBTRACT: ok = binaryNumber(FC_SUBTRACT); break;
            case OP_MULTIPLY: ok = binaryNumber(FC_MULTIPLY); break;
            case OP_DIVIDE: ok = binaryNumber(FC_DIVIDE); break;
            case OP_POWER: ok = binaryNumber(FC_POWER); break;
            case OP_AND: ok = binaryNumber(FC_AND); break;
            case OP_OR: ok = binaryNumber(FC_OR); break;
            case OP_CONCAT: ok = concat(); break;
            case OP_GREATER: case OP_LESS: case OP_GREATER_EQUAL: case OP_LESS_EQUAL: case OP_NOT_EQUAL:
            case OP_EQUAL:
                ok = compare(op);
                break;
            case OP_NOT: case OP_TILDE_NOT: ok = unaryNumber(FC_NOT); break;
            case OP_NEGATE: ok = unaryNumber(FC_NEGATE); break;
            case OP_ABS: ok = unaryNumber(FC_ABS); break;
            case OP_INT: ok = unaryNumber(FC_INT); break;
            case OP_SGN: ok = unaryNumber(FC_SGN); break;
            case OP_ASSIGN:
                if (!assign(b))
                    return false;
                continue;
            case OP_CALL_STRING: case OP_CALL_NUMERIC: case OP_ELEMENT:
                if (!callOrElement(b))
                    return false;
                continue; // its operands were pushed
            case OP_CALL_USER:
                if (!userCall(b))
                    return false;
                continue;
            case OP_ELEMENT_CONST:
                if ((b & PREFIX_MASK) != PREFIX_NONE || !elementConst())
                    return false;
                continue;
            case OP_SHORT_AND: case OP_SHORT_OR:
                if (!shortCircuit(op, b))
                    return false;
                continue;
            case OP_GROUP_BEGIN:
                if (level + 1 == MAX_LEVELS)
                    return false;
                levels[++level] = Level{};
                ok = true;
                break;
            case OP_GROUP_END:
                if (level == 0 || !closeLevel(levels[level]))
                    return false;
                --level;
                ok = true;
                break;
            case OP_IO_SPLIT:
                // Between an I/O list and its layout part: only the
                // operands after it.
                ok = true;
                break;
            default:
                return false;
            }
            if (!ok || !operandsOf(b))
                return false;
        }
    }
};

// Where the executor's cursor goes after the statement that starts at
// offset s: past its groups and its final byte; -1 when the code is cut.
int clauseEnd(const std::uint8_t* code, int length, int s)
{
    int at = s;
    for (;;) {
        if (at >= length)
            return -1;
        const std::uint8_t b = code[at];
        switch (b & PREFIX_MASK) {
        case PREFIX_FINAL: return at + 1;
        case PREFIX_NONE: at += 1; break;
        case PREFIX_ONE: at += 3; break;
        default:
            if (at + 1 >= length)
                return -1;
            at += 2 + 2 * (code[at + 1] & 0x3F);
            break;
        }
    }
}

// The values on the decoder's stack as FK_IO values of clause c.
bool ioValues(Decoder& d, ClauseForm& c)
{
    c.ioFirst = static_cast<std::uint16_t>(d.f.io.size());
    c.ioCount = static_cast<std::uint16_t>(d.depth);
    c.ioCells = true;
    for (int i = 0; i < d.depth; ++i) {
        const Value& v = d.stack[i];
        IoValue out;
        switch (v.kind) {
        case V_CELL: out.kind = IoValue::CELL; out.cell = v.cell; break;
        case V_NUMBER: out.kind = IoValue::NUMBER; out.reg = v.reg; break;
        case V_STRING: out.kind = IoValue::STRING; out.reg = v.reg; break;
        default: return false;
        }
        c.ioCells = c.ioCells && out.kind == IoValue::CELL;
        d.f.io.push_back(out);
    }
    return true;
}

// The statement step of clause c (statement byte at c.statement), with the
// decoder of its expression part when it has operands.
bool statement(const std::uint8_t* code, int length, ClauseForm& c, Decoder* d)
{
    const std::uint8_t* stmt = code + c.statement;
    const std::uint8_t sb = *stmt;
    const int op = sb & 0x3F;
    const int left = length - c.statement;
    const bool noSteps = !d || d->f.steps.size() == c.firstStep;
    // The value a statement takes: the number that is all the stack holds.
    const auto condition = [&]() -> bool {
        if (!d || d->assigned || d->depth != 1)
            return false;
        const int r = d->number(d->stack[0]);
        if (r < 0)
            return false;
        c.value = static_cast<std::uint8_t>(r);
        c.kind = FK_CONDITION;
        return true;
    };
    // Where IF and DO go when false (their target field at stmt + 1).
    const auto falseTarget = [&](bool follow) -> bool {
        const int target = read16(stmt + 1);
        if (target >= 0) {
            c.jump = follow ? FJ_FOLLOW : FJ_ELSE;
            c.line = static_cast<std::int16_t>(target);
            return true;
        }
        if (target == -2) {
            c.jump = FJ_NEXT_LINE;
            return true;
        }
        const int at = c.statement + 3 - target;
        if (at >= length)
            return false;
        c.jump = FJ_CURSOR;
        c.jumpOffset = static_cast<std::int16_t>(at);
        return true;
    };
    switch (op) {
    case ST_LET: {
        if (!d || !d->assigned || d->depth != 1 || sb != (ST_LET | PREFIX_FINAL))
            return false;
        const Value& t = d->target;
        c.value = d->assignedValue.reg;
        c.target = t.cell;
        if (t.kind == V_ELEMENT) {
            c.subscripts = t.subscripts;
            c.sub[0] = t.sub[0];
            c.sub[1] = t.sub[1];
            c.kind = t.string ? FK_SLET_ELEMENT : FK_LET_ELEMENT;
        } else {
            c.kind = t.string ? FK_SLET : FK_LET;
        }
        return true;
    }
    case ST_REM: case ST_USE: case ST_OPTION: case ST_DIM: case ST_DATA:
        // Nothing to do at run time once the operands are known to be there.
        if (d && (d->assigned || !noSteps))
            return false;
        if (d)
            for (int i = 0; i < d->depth; ++i)
                if (!d->emit({FC_CHECK, 0, 0, 0, d->stack[i].cell, 0}))
                    return false;
        c.kind = FK_NOTHING;
        return true;
    case ST_IF:
        return sb == (ST_IF | PREFIX_ONE) && left >= 4 && condition() && falseTarget(false);
    case ST_DO:
        if (sb == 0x7B) {
            if (d)
                return false;
            c.kind = FK_NOTHING;
            return true;
        }
        return sb == (ST_DO | PREFIX_ONE) && left >= 4 && condition() && falseTarget(true);
    case ST_LOOP:
        if (sb == 0xFE) {
            // The unconditional form: back to its DO.
            if (d || left < 6 || stmt[5] == 0xAC)
                return false;
            c.kind = FK_JUMP;
            c.jump = FJ_LINE;
            c.line = read16(stmt + 2);
            c.jumpOffset = static_cast<std::int16_t>(-read16(stmt + 4));
            return true;
        }
        if (sb != (ST_LOOP | PREFIX_ONE) || left < 4 || !condition())
            return false;
        c.loop = true;
        if (read16(stmt + 1) == -2) {
            c.jump = FJ_NEXT_LINE;
        } else {
            // The jump back sits at an offset within the line.
            const int x = c.statement + 3 - read16(stmt + 1);
            if (x < 0 || x + 7 > length)
                return false;
            c.jump = FJ_LINE;
            c.line = read16(code + x + 2);
            c.jumpOffset = static_cast<std::int16_t>(-read16(code + x + 5));
        }
        return true;
    case ST_NEXT: {
        if (!d || d->assigned || d->depth != 1 || d->stack[0].kind != V_CELL || !noSteps)
            return false;
        if ((sb & PREFIX_MASK) != PREFIX_COUNT || left < 6 || (stmt[1] & 0x3F) < 2)
            return false;
        const DictEntry* e = d->entry(d->stack[0].cell);
        if (!e || e->isString() || e->dimensions() != 0)
            return false;
        c.target = d->stack[0].cell;
        c.jump = FJ_LINE;
        c.line = read16(stmt + 2);
        c.jumpOffset = static_cast<std::int16_t>(-read16(stmt + 4) + 1);
        c.kind = FK_NEXT;
        return true;
    }
    case ST_GOSUB:
        // GOSUB n, taken up again after its final byte; a list of targets
        // (ON GOSUB) takes a value.
        if (d || (sb & PREFIX_MASK) != PREFIX_ONE || left < 4 || (stmt[3] & PREFIX_MASK) != PREFIX_FINAL)
            return false;
        c.line = read16(stmt + 1);
        c.jumpOffset = static_cast<std::int16_t>(c.statement + 4);
        c.kind = FK_GOSUB;
        return true;
    case ST_RETURN:
        if (d)
            return false;
        c.kind = FK_RETURN;
        return true;
    case ST_GOTO:
        // A list of targets (ON GOTO) takes a value; a negative target (the
        // jump clause of a single-line function) does nothing.
        if (d || (sb & PREFIX_MASK) == PREFIX_NONE || left < 4)
            return false;
        c.line = read16(stmt + 1);
        if (c.line < 0) {
            c.kind = FK_CONTROL;
            return true;
        }
        c.kind = FK_JUMP;
        c.jump = FJ_LINE;
        c.jumpOffset = 0;
        return true;
    case ST_JUMP:
        // The ELSE jump clause: on after the END IF line it names (-2: on
        // with the next clause).
        if (d || (sb & PREFIX_MASK) != PREFIX_ONE || left < 4)
            return false;
        c.line = read16(stmt + 1);
        if (c.line == -2) {
            c.kind = FK_NOTHING;
            return true;
        }
        if (c.line < 0)
            return false;
        c.kind = FK_JUMP;
        c.jump = FJ_FOLLOW;
        return true;
    case ST_EXIT:
        // EXIT DO: on after the LOOP line it names.
        if (d)
            return false;
        c.kind = FK_CONTROL;
        if ((sb & PREFIX_MASK) == PREFIX_ONE && left >= 4 && read16(stmt + 1) >= 0) {
            c.line = read16(stmt + 1);
            c.kind = FK_JUMP;
            c.jump = FJ_FOLLOW;
        }
        return true;
    case ST_END:
        // END IF and END SELECT close a block and do nothing.
        if (d || sb != ST_END || left < 2 || (stmt[1] & PREFIX_MASK) != PREFIX_FINAL ||
            ((stmt[1] & 0x3F) != ST_IF && (stmt[1] & 0x3F) != KEYWORD_SELECT))
            return false;
        c.kind = FK_NOTHING;
        return true;
    case ST_FNEND:
        if (d)
            return false;
        c.kind = FK_CONTROL;
        return true;
    case ST_RESTORE: case ST_READ: case ST_WRITE: case ST_REREAD: case ST_REWRITE: case ST_PRINT: case ST_DELETE:
        // The values the clause leaves go to the statement as the
        // evaluator leaves them: variables as their entries (an element is
        // left to the general way), worked-out values from registers.
        if (d && (d->assigned || !ioValues(*d, c)))
            return false;
        c.kind = FK_IO;
        c.work = true;
        return true;
    default:
        return false;
    }
}

// A DEF clause does nothing when run (a call starts after it): its operands
// (the distance to the statement and the function) must only be there.
bool definition(const std::uint8_t* code, const ClauseLayout& l, ClauseForm& c, LineForm& f)
{
    const std::uint8_t* p = code + l.start + 1;
    if (l.statementOffset != l.start + 2 + 2 * l.initialCount || p[2 * l.initialCount] != EXPRESSION_END)
        return false;
    for (int i = 0; i < l.initialCount; ++i, p += 2) {
        const unsigned d = readU16(p);
        if (d < DICTIONARY_OFFSET)
            continue;
        const unsigned cell = d - DICTIONARY_OFFSET;
        if (cell + 1 > c.cellsNeeded)
            c.cellsNeeded = static_cast<std::uint16_t>(cell + 1);
        f.steps.push_back({FC_CHECK, 0, 0, 0, static_cast<std::uint16_t>(cell), 0});
    }
    c.kind = FK_NOTHING;
    return true;
}

// The DEF clause of a single-line function works out the value and assigns
// it to the function's result; its operands are the distance to the
// statement and the result, an operator 58 that only carries the body's
// first operands comes next, and the statement does nothing when run.
bool oneLineDefinition(const std::uint8_t* code, int length, DictEntry* const* cells, unsigned count,
                       const ClauseLayout& l, ClauseForm& c, LineForm& f)
{
    const std::uint8_t* p = code + l.start + 1;
    if (l.initialCount != 2 || l.statementOffset <= l.start + 6 ||
        readU16(p) != static_cast<unsigned>(l.statementOffset - l.start - 1) ||
        (p[4] & 0x3F) != OP_GROUP_BEGIN)
        return false;
    const unsigned result = readU16(p + 2);
    Decoder d(code, length, cells, count, f, c);
    d.p = p + 2;
    d.stop = code + l.statementOffset;
    if (!d.pushOperands(1))
        return false;
    const std::uint8_t carrier = *d.p++;
    if (!d.operandsOf(carrier) || !d.expression() || !d.assigned || d.depth != 1 || d.target.kind != V_CELL ||
        unsigned(d.target.cell) + DICTIONARY_OFFSET != result)
        return false;
    c.value = d.assignedValue.reg;
    c.target = d.target.cell;
    c.kind = d.target.string ? FK_SLET : FK_LET;
    return true;
}

// The statement steps the line runner takes without looking at their
// clause, and a comparison whose value only its condition takes fused with
// it (the tolerance is above 0 and at most 0.5, so a comparison's 1 or 0 is
// true or false as it is).
void specializeStatements(LineForm& f)
{
    for (ClauseForm& c : f.clauses) {
        if (c.kind == FK_GENERAL || c.calls)
            continue;
        const unsigned at = c.firstStep + c.steps;
        FormStep& st = f.steps[at];
        const bool lineEnds = at + 1 < f.steps.size() && f.steps[at + 1].code == FC_LINE_END;
        switch (c.kind) {
        case FK_LET:
            st.code = FC_SET;
            st.cell = c.target;
            st.a = c.value;
            st.b = lineEnds ? 1 : 0;
            break;
        case FK_NOTHING:
            st.code = FC_NOTHING;
            st.b = lineEnds ? 1 : 0;
            break;
        case FK_CONDITION: {
            st.code = FC_IF;
            st.a = c.value;
            st.b = c.loop || lineEnds ? 1 : 0;
            FormStep* last = c.steps > 0 ? &f.steps[c.firstStep + c.steps - 1] : nullptr;
            if (last && last->code >= FC_EQUAL && last->code <= FC_GREATER_EQUAL && last->d == c.value)
                last->code = static_cast<std::uint8_t>(FC_IF_EQUAL + (last->code - FC_EQUAL));
            break;
        }
        case FK_JUMP:
            st.code = FC_GO;
            break;
        case FK_NEXT:
            st.code = FC_NEXT;
            break;
        case FK_GOSUB:
            st.code = FC_GOSUB;
            break;
        case FK_IO:
            st.code = FC_IO;
            break;
        default:
            break;
        }
    }
}

} // namespace

void retireClause(LineForm& f, ClauseForm& c)
{
    c.kind = FK_GENERAL;
    const unsigned at = c.firstStep + c.steps;
    if (at >= f.steps.size())
        return;
    f.steps[at].code = FC_STATEMENT;
    FormStep* last = c.steps > 0 ? &f.steps[at - 1] : nullptr;
    if (last && last->code >= FC_IF_EQUAL && last->code <= FC_IF_GREATER_EQUAL)
        last->code = static_cast<std::uint8_t>(FC_EQUAL + (last->code - FC_IF_EQUAL));
}

void decodeLine(const std::uint8_t* code, int length, DictEntry* const* cells, unsigned count, LineForm& f)
{
    f.clauses.clear();
    f.steps.clear();
    f.io.clear();
    f.numbers.clear();
    f.strings = 0;
    f.cellsNeeded = 0;
    LineLayout layout;
    if (validateLineCode(code, length, &layout, true) != 0 ||
        layout.clauses.size() > static_cast<std::size_t>(LineForm::MAX_CLAUSES))
        return;
    for (const ClauseLayout& l : layout.clauses)
        if (l.statementCode == ST_FORM)
            return; // its clause reaches to the line's end
    f.steps.push_back({FC_LINE, 0, 0, 0, 0, 0});
    for (const ClauseLayout& l : layout.clauses) {
        const auto index = static_cast<std::uint16_t>(f.clauses.size());
        ClauseForm c;
        c.offset = static_cast<std::uint16_t>(l.start);
        c.statement = static_cast<std::uint16_t>(l.statementOffset);
        c.firstStep = static_cast<std::uint16_t>(f.steps.size());
        const std::size_t numbers = f.numbers.size();
        const std::size_t ios = f.io.size();
        const int strings = f.strings;
        const int end = clauseEnd(code, length, l.statementOffset);
        c.end = static_cast<std::uint16_t>(end < 0 ? 0 : end);
        bool ok = end == l.end && f.steps.size() < 0xF000;
        if (ok && l.statementCode == ST_DEF) {
            ok = definition(code, l, c, f) || oneLineDefinition(code, length, cells, count, l, c, f);
        } else if (ok && l.initialCount > 0) {
            Decoder d(code, length, cells, count, f, c);
            d.p = code + l.start + 1;
            d.stop = code + l.statementOffset;
            ok = d.pushOperands(l.initialCount) && d.expression() && statement(code, length, c, &d);
        } else if (ok) {
            ok = statement(code, length, c, nullptr);
        }
        if (!ok) {
            f.steps.resize(c.firstStep);
            f.numbers.resize(numbers);
            f.io.resize(ios);
            f.strings = strings;
            c = ClauseForm{};
            c.offset = static_cast<std::uint16_t>(l.start);
            c.firstStep = static_cast<std::uint16_t>(f.steps.size());
            c.kind = FK_GENERAL;
        }
        for (unsigned i = c.firstStep; i < f.steps.size(); ++i) {
            const std::uint8_t k = f.steps[i].code;
            if (k == FC_SLOAD || k == FC_SELEMENT || k == FC_CONCAT || k == FC_SUBSTRING || k == FC_CALL ||
                k == FC_STR || k == FC_UPRC || k == FC_LWRC || k == FC_LPAD || k == FC_RPAD || k == FC_NUMBER_LPAD ||
                k == FC_USER_STRING)
                c.work = true;
            if (k == FC_USER || k == FC_USER_STRING)
                c.calls = true;
        }
        // A record or terminal statement of variables alone starts its
        // clause at its own step (its statement resets the work stack).
        const bool startsAtStatement = c.kind == FK_IO && !c.calls && f.steps.size() == c.firstStep;
        if ((c.work || c.calls) && !startsAtStatement) {
            // The clause's own start first: the jumps within it move on by one.
            f.steps.insert(f.steps.begin() + c.firstStep,
                           FormStep{FC_CLAUSE, 0, 0, static_cast<std::uint8_t>(c.calls ? 1 : 0), c.offset, index});
            for (unsigned i = c.firstStep + 1u; i < f.steps.size(); ++i)
                if (f.steps[i].code == FC_JUMP_FALSE || f.steps[i].code == FC_JUMP_TRUE)
                    ++f.steps[i].cell;
        }
        c.steps = static_cast<std::uint16_t>(f.steps.size() - c.firstStep);
        f.steps.push_back({FC_STATEMENT, 0, 0, 0, 0, index});
        // A clause after which the line ends (its end byte or an ELSE part
        // reached only by a jump) goes on to the next line.
        if (c.kind != FK_GENERAL && (end < 0 || end >= length || code[end] >= HIGH_TERMINATE_CLAUSE))
            f.steps.push_back({FC_LINE_END, 0, 0, 0, 0, 0});
        if (c.cellsNeeded > f.cellsNeeded)
            f.cellsNeeded = c.cellsNeeded;
        f.clauses.push_back(c);
    }
    // Jumps within the line land on the clause starting there.
    for (ClauseForm& c : f.clauses) {
        if (c.kind != FK_CONDITION || c.jump != FJ_CURSOR)
            continue;
        bool found = false;
        for (const ClauseForm& t : f.clauses)
            if (t.offset == static_cast<std::uint16_t>(c.jumpOffset)) {
                c.cursorStep = t.firstStep;
                found = true;
            }
        if (!found)
            c.kind = FK_GENERAL; // damaged code: the general way reports it
    }
    specializeStatements(f);
    if (f.steps.size() > 0xF000) {
        f.clauses.clear();
        f.steps.clear();
    }
}

LineForm* LineForms::refresh(int index, const LineEntry& line, std::uint32_t epoch, DictEntry* const* cells,
                             unsigned count)
{
    const std::uint8_t* code = line.codePointer;
    if (index < 0 || index >= MAX_LINE_ENTRIES || !code)
        return nullptr;
    cover(index + 1);
    LineForm*& slot = table_[static_cast<unsigned>(index)];
    if (!slot) {
        owned_.push_back(std::make_unique<LineForm>());
        slot = owned_.back().get();
    }
    LineForm& f = *slot;
    const int length = code[-1];
    if (f.code != code || f.length != length || std::memcmp(f.bytes.data(), code, static_cast<std::size_t>(length)) != 0) {
        // Links to this form taken in this run lead to steps decoded anew:
        // the run checks its forms again.
        if (f.epoch == epoch && execdetail::g_formEpoch == epoch)
            ++execdetail::g_formEpoch;
        f.code = code;
        f.length = static_cast<std::uint8_t>(length);
        std::memcpy(f.bytes.data(), code, static_cast<std::size_t>(length));
        decodeLine(code, length, cells, count, f);
    }
    const std::uint8_t flags = line.flags();
    const bool usable =
        !f.clauses.empty() && !(flags & LINE_NOTHING) && f.cellsNeeded <= count && !(watching_ && mayChange(index));
    // A DEF line entered from its start is stepped over (the general way).
    const bool definition = (flags & LINE_DEF) && length >= 2 && code[0] == 0 && code[1] == 0xAC;
    f.readyEpoch = usable && !definition ? epoch : 0;
    f.entryEpoch = usable ? epoch : 0;
    f.lineNumber = line.lineNumber();
    f.nextLine = line.nextLine;
    f.index = static_cast<std::int16_t>(index);
    f.singleLineDef = (flags & LINE_DEF) && length > JUMP_CLAUSE_BYTES + 5 && code[JUMP_CLAUSE_BYTES] == 2 &&
                      code[JUMP_CLAUSE_BYTES + 5] != EXPRESSION_END;
    f.epoch = epoch;
    return &f;
}

void LineForms::markWatchedLines(const PCB& pc, const std::vector<int>& watched, std::uint32_t run)
{
    watchRun_ = run;
    watching_ = !watched.empty();
    marks_.clear();
    if (!watching_)
        return;
    const int count = pc.lineptr ? pc.m_lineCount : 0;
    std::vector<LineEffects> effects(static_cast<std::size_t>(count));
    std::vector<std::uint8_t> damaged(static_cast<std::size_t>(count), 0);
    // What DEF lines name: parameters and results bound to other variables
    // while a call runs.
    std::vector<int> defined;
    for (int i = 0; i < count; ++i) {
        const LineEntry& line = pc.lineptr[i];
        if (!line.codePointer)
            continue;
        LineEffects& fx = effects[static_cast<std::size_t>(i)];
        if (scanLineEffects(line.codePointer, line.codePointer[-1], fx) != 0) {
            damaged[static_cast<std::size_t>(i)] = 1;
            continue;
        }
        if ((line.flags() & LINE_DEF) || fx.runs(ST_DEF))
            defined.insert(defined.end(), fx.names.begin(), fx.names.end());
    }
    const auto among = [](const std::vector<int>& list, int d) {
        return std::find(list.begin(), list.end(), d) != list.end();
    };
    bool everyLine = false;
    for (int d : watched)
        everyLine = everyLine || among(defined, d);
    marks_.assign(static_cast<std::size_t>(count), everyLine ? 1 : 0);
    if (everyLine)
        return;
    std::sort(defined.begin(), defined.end());
    defined.erase(std::unique(defined.begin(), defined.end()), defined.end());
    for (int i = 0; i < count; ++i) {
        const LineEffects& fx = effects[static_cast<std::size_t>(i)];
        bool mark = damaged[static_cast<std::size_t>(i)] || fx.callsUser || fx.runs(ST_EXECUTE) ||
                    fx.runs(ST_CHAIN) || fx.runs(ST_DEF) || fx.runs(ST_FNEND) || fx.runs(ST_LIBRARY) ||
                    fx.runs(ST_USE);
        for (std::size_t k = 0; !mark && k < fx.names.size(); ++k)
            mark = among(watched, fx.names[k]) ||
                   std::binary_search(defined.begin(), defined.end(), static_cast<int>(fx.names[k]));
        marks_[static_cast<std::size_t>(i)] = mark ? 1 : 0;
    }
}

} // namespace zq
