// Lines decoded once into a form kept beside the program: each clause as
// register steps (loads, arithmetic, comparisons, short-circuit jumps,
// subscripts, string operations, pure built-in calls) and one statement
// step (an assignment, a condition, a loop step, a jump). The executor runs
// a clause from its form whenever it has one.
//
// A form is used only while its line's code equals the copy of the bytes
// kept with it, so edited, reloaded or replaced code never runs a stale
// one. A clause's steps change nothing a program sees before its statement
// step, and every check comes before that: when a check fails the form
// declines and the clause runs the general way from its start, which
// reports what it has to report.
#pragma once

#include "zqs/exec/basic.h"
#include "zqs/exec/pcb.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace zq {

// Register steps of a clause's expression part.
enum FormCode : std::uint8_t {
    FC_LOAD,      // n[d] = value of cell (a numeric scalar or function)
    FC_CONST,     // n[d] = the small integer in cell
    FC_ELEMENT,   // n[d] = element of numeric array cell, subscripts n[a] (and n[b] when aux == 2)
    FC_SLOAD,     // s[d] = cell (a string scalar)
    FC_SELEMENT,  // s[d] = view of an element of string array cell, subscripts as FC_ELEMENT
    FC_ADD,       // n[d] = n[a] op n[b], with the evaluator's checks
    FC_SUBTRACT,
    FC_MULTIPLY,
    FC_DIVIDE,
    FC_POWER,
    FC_AND,       // logical and/or of two numbers
    FC_OR,
    FC_COMPARE,   // n[d] = n[a] against n[b], comparison operator in cell
    FC_SCOMPARE,  // n[d] = s[a] against s[b]
    FC_NOT,       // n[d] = unary op of n[a]
    FC_NEGATE,
    FC_ABS,
    FC_INT,
    FC_SGN,
    FC_MOVE,      // n[d] = n[a]
    FC_JUMP_FALSE, // short circuit: unless n[a] is true, n[d] = n[a] and on at step cell
    FC_JUMP_TRUE,
    FC_CONCAT,    // s[d] = s[a] & s[b]
    FC_SUBSTRING, // s[d] = s[a](n[b] : n[aux])
    FC_CALL,      // built-in function cell, aux arguments (the FC_ARG steps that follow);
                  // a = 1 for a string function; the result into n[d] or s[d]
    FC_ARG,       // one argument: a = 0 cell, 1 n[d], 2 s[d]
    FC_CHECK,     // cell holds an entry (an operand nothing else reads)
};

struct FormStep {
    std::uint8_t code = 0;
    std::uint8_t d = 0;
    std::uint8_t a = 0;
    std::uint8_t b = 0;
    std::uint16_t cell = 0;
    std::uint16_t aux = 0;
};

// What a clause's statement step does.
enum FormKind : std::uint8_t {
    FK_GENERAL,    // no form: the clause runs the general way
    FK_NOTHING,    // a statement with nothing to do at run time
    FK_LET,        // numeric cell target = n[value]
    FK_LET_ELEMENT, // numeric element target(sub) = n[value]
    FK_SLET,       // string cell target = s[value]
    FK_SLET_ELEMENT,
    FK_CONDITION,  // IF, DO or LOOP taking the truth of n[value]
    FK_NEXT,       // NEXT control target; back to line/offset
    FK_CONTROL,    // a control statement without operands (GOTO, GOSUB, RETURN, FNEND, ...)
};

struct ClauseForm {
    static constexpr std::uint16_t NO_CELL = 0;

    std::uint16_t offset = 0;   // clause start in the line
    std::uint16_t end = 0;      // where the cursor goes after it
    std::uint16_t statement = 0; // offset of the statement byte
    std::uint16_t firstStep = 0;
    std::uint16_t steps = 0;
    std::uint16_t cellsNeeded = 0; // one past the highest cell the clause names
    FormKind kind = FK_GENERAL;
    std::uint8_t value = 0;     // register the statement takes
    std::uint8_t subscripts = 0; // element target: 1 or 2, in registers sub[]
    std::uint8_t sub[2] = {};
    std::uint8_t declines = 0;  // a clause that keeps declining stops trying
    std::uint16_t target = 0;   // cell of the assignment target or NEXT control
    std::int16_t line = 0;      // NEXT: the line and code offset it goes back to
    std::int16_t jumpOffset = 0;
};

// One decoded line.
struct LineForm {
    static constexpr int MAX_CLAUSES = 64;

    const std::uint8_t* code = nullptr;
    std::uint32_t epoch = 0;    // run in which the bytes were last compared
    std::uint8_t length = 0;
    std::array<std::uint8_t, 256> bytes{};
    std::vector<ClauseForm> clauses; // in code order; empty for a line that is not decoded
    std::vector<FormStep> steps;

    // The clause starting at offset, looked for from hint on; null when none
    // starts there.
    ClauseForm* clauseAt(int offset, unsigned& hint)
    {
        const unsigned n = static_cast<unsigned>(clauses.size());
        for (unsigned k = 0; k < n; ++k) {
            unsigned i = hint + k;
            if (i >= n)
                i -= n;
            if (clauses[i].offset == offset) {
                hint = i + 1;
                return &clauses[i];
            }
        }
        return nullptr;
    }
};

// Registers of one clause.
constexpr int FORM_NUMBER_REGISTERS = 32;
constexpr int FORM_STRING_REGISTERS = 16;

// Decodes the line whose code (length bytes) is given into f, with the
// program's entries (cells from number 256, count of them) telling strings
// from numbers and arrays from scalars.
void decodeLine(const std::uint8_t* code, int length, DictEntry* const* cells, unsigned count, LineForm& f);

// The decoded lines of one program, by line index.
class LineForms {
public:
    // The form of the line at index (its code is code), decoded or checked
    // against the code's bytes when new in this run (epoch). Null when the
    // index is out of range.
    LineForm* form(int index, const std::uint8_t* code, std::uint32_t epoch, DictEntry* const* cells,
                   unsigned count)
    {
        if (static_cast<unsigned>(index) < lines_.size()) {
            LineForm* f = lines_[static_cast<unsigned>(index)].get();
            if (f && f->code == code && f->epoch == epoch) [[likely]]
                return f;
        }
        return refresh(index, code, epoch, cells, count);
    }

private:
    LineForm* refresh(int index, const std::uint8_t* code, std::uint32_t epoch, DictEntry* const* cells,
                      unsigned count);
    std::vector<std::unique_ptr<LineForm>> lines_;
};

} // namespace zq
