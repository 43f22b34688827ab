// Lines decoded once into a form kept beside the program: each clause as
// register steps (loads, arithmetic, comparisons, short-circuit jumps,
// subscripts, string operations, pure built-in calls) and one statement
// step (an assignment, a condition, a loop step, a jump). The executor runs
// a clause from its form whenever it has one.
//
// A form is used only while its line's code equals the copy of the bytes
// kept with it, so edited, reloaded or replaced code never runs a stale
// one. A clause's steps change nothing a program sees before its statement
// step (what a call run within it assigns is noted and put back), and
// every check comes before that: when a check fails the form declines and
// the clause runs the general way from its start, which reports what it
// has to report.
#pragma once

#include "zqs/runtime/values.h"
#include "zqs/runtime/pcb.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace zq {

// Register steps of a clause's expression part.
enum StepCode : std::uint8_t {
    FC_LOAD,      // n[d] = value of cell (a numeric scalar or function)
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
    FC_EQUAL,     // n[d] = n[a] = n[b] within the tolerance (1 or 0)
    FC_NOT_EQUAL,
    FC_LESS,
    FC_GREATER,
    FC_LESS_EQUAL,
    FC_GREATER_EQUAL,
    FC_SCOMPARE,  // n[d] = s[a] against s[b]
    FC_NOT,       // n[d] = unary op of n[a]
    FC_NEGATE,
    FC_ABS,
    FC_INT,
    FC_SGN,
    FC_MOVE,      // n[d] = n[a]
    FC_JUMP_FALSE, // short circuit: unless n[a] is true, n[d] = n[a] and on at step cell of the line
    FC_JUMP_TRUE,
    FC_CONCAT,    // s[d] = s[a] & s[b]
    FC_SUBSTRING, // s[d] = s[a](n[b] : n[aux])
    FC_CALL,      // built-in function cell, aux arguments (the FC_ARG steps that follow);
                  // a = 1 for a string function; the result into n[d] or s[d]
    FC_ARG,       // one argument: a = 0 cell, 1 n[d], 2 s[d]
    FC_CHECK,     // cell holds an entry (an operand nothing else reads)
    FC_USER,      // n[d] = user function cell called with the aux FC_ARG values that follow
    // Built-in functions worked out in place, as their own code does it.
    FC_MOD,       // n[d] = MOD(n[a], n[b])
    FC_REM,       // n[d] = REM(n[a], n[b])
    FC_LEN,       // n[d] = LEN(s[a])
    FC_POS,       // n[d] = POS(s[a], s[b]) (aux 1: from n[cell])
    FC_STR,       // s[d] = STR$(n[a])
    FC_UPRC,      // s[d] = UPRC$(s[a])
    FC_LWRC,      // s[d] = LWRC$(s[a])
    FC_LPAD,      // s[d] = LPAD$(s[a], n[b])
    FC_RPAD,      // s[d] = RPAD$(s[a], n[b])
    FC_NUMBER_LPAD, // s[d] = LPAD$(STR$(n[a]), n[b]): a key made of a number
    // The line's stream around the clauses' steps.
    FC_CLAUSE,    // clause aux starts: it uses the work stack or calls functions
                  // (b = 1: it calls functions of the program); its code offset in cell
    FC_LINE,      // the line starts (its count and poll)
    FC_LINE_END,  // on to the next line
    FC_STATEMENT, // the statement step of clause aux
    // Statement steps of clause aux (one without calls) that the line
    // runner takes by their kind without a switch; the others run them as
    // FC_STATEMENT.
    // b = 1: the line ends after it (or a LOOP condition goes on with the
    // next line when true).
    FC_SET,       // numeric cell target = n[a]
    FC_NOTHING,   // a statement with nothing to do
    FC_IF,        // a condition on n[a]
    FC_GO,        // a jump to a line
    FC_NEXT,      // NEXT
    FC_GOSUB,     // GOSUB
    FC_IO,        // a record or terminal statement (FK_IO); a clause of variables
                  // alone starts at it (no start step)
    // A comparison as FC_EQUAL... whose value only the FC_IF after it takes:
    // the line runner goes on as the condition says without storing it.
    FC_IF_EQUAL,
    FC_IF_NOT_EQUAL,
    FC_IF_LESS,
    FC_IF_GREATER,
    FC_IF_LESS_EQUAL,
    FC_IF_GREATER_EQUAL,
    FC_USER_STRING, // s[d] = string user function cell called as FC_USER
    FC_COUNT
};

struct FormStep {
    std::uint8_t code = 0;
    std::uint8_t d = 0;
    std::uint8_t a = 0;
    std::uint8_t b = 0;
    std::uint16_t cell = 0;
    std::uint16_t aux = 0;
};

struct LineForm;

// The way from a line or a jump on to the form of the line it leads to,
// kept once taken in a run (epoch): that form and the step it starts at.
struct FormLink {
    LineForm* form = nullptr;
    const FormStep* step = nullptr;
    std::uint32_t epoch = 0;
};

// What a clause's statement step does.
enum FormKind : std::uint8_t {
    FK_GENERAL,    // no form: the clause runs the general way
    FK_NOTHING,    // a statement with nothing to do at run time
    FK_LET,        // numeric cell target = n[value]
    FK_LET_ELEMENT, // numeric element target(sub) = n[value]
    FK_SLET,       // string cell target = s[value]
    FK_SLET_ELEMENT,
    FK_CONDITION,  // IF, DO or LOOP taking the truth of n[value]; when false, the jump
    FK_NEXT,       // NEXT control target; back to line/offset
    FK_GOSUB,      // GOSUB line (kept in to); RETURN takes up the line at jumpOffset
    FK_RETURN,
    FK_JUMP,       // GOTO a line, the LOOP back to its DO: the jump
    FK_CONTROL,    // a control statement without operands (FNEND, EXIT, ...)
    FK_IO,         // a record statement or PRINT taking the clause's values (io of the line)
};

// A value a clause leaves for its I/O statement: a variable's entry, or a
// number or string register.
struct IoValue {
    enum Kind : std::uint8_t { CELL, NUMBER, STRING };
    Kind kind = CELL;
    std::uint8_t reg = 0;
    std::uint16_t cell = 0;
};

// Where a jump of a clause leads.
enum FormJump : std::uint8_t {
    FJ_NEXT_LINE,  // the next line
    FJ_CURSOR,     // the clause at jumpOffset of this line
    FJ_LINE,       // line at jumpOffset
    FJ_FOLLOW,     // the line after line
    FJ_ELSE,       // after the jump clause of line when it starts with one, else the line after it
};

struct ClauseForm {
    static constexpr std::uint16_t NO_CELL = 0;

    std::uint16_t offset = 0;   // clause start in the line
    std::uint16_t end = 0;      // where the cursor goes after it
    std::uint16_t statement = 0; // offset of the statement byte
    std::uint16_t firstStep = 0; // in the line's stream; its statement step follows its steps
    std::uint16_t steps = 0;
    std::uint16_t cursorStep = 0; // a jump within the line (FJ_CURSOR): the step it lands on
    std::uint16_t cellsNeeded = 0; // one past the highest cell the clause names
    FormKind kind = FK_GENERAL;
    std::uint8_t value = 0;     // register the statement takes
    std::uint8_t subscripts = 0; // element target: 1 or 2, in registers sub[]
    std::uint8_t sub[2] = {};
    std::uint8_t declines = 0;  // a clause that keeps declining stops trying
    bool work = false;          // uses the work stack (strings, built-in calls)
    bool calls = false;         // calls a function of the program
    // In a function's body run within a call: the assignment's target is
    // the function's own parameter or result (set with the call's shape).
    bool local = false;
    // FK_IO: its values, io[ioFirst] on, in the order the evaluator pushes
    // them; ioCells: every one a variable's entry.
    bool ioCells = false;
    std::uint16_t ioFirst = 0;
    std::uint16_t ioCount = 0;
    std::uint16_t target = 0;   // cell of the assignment target or NEXT control
    // The jump (NEXT, conditions when false, GOTO, LOOP): its kind, line and
    // code offset as the code gives them; a condition of LOOP goes on with
    // the next line when true.
    FormJump jump = FJ_NEXT_LINE;
    bool loop = false;
    std::int16_t line = 0;
    std::int16_t jumpOffset = 0;
    // Where a jump to a line leads (the end of a line taken as the next
    // line), found once per run while the code stays as it is.
    std::uint32_t resolved = 0;
    std::int16_t toLine = 0;
    std::int16_t toOffset = 0;
    FormLink to;
};

// A user function whose call can run within its caller's clause: numbers
// and strings by value, and lines between its DEF and FNEND lines made only of
// numeric assignments, conditions, block IF/ELSE, DO/LOOP and jumps that
// stay among them, or the DEF line's own clause of a single-line function;
// a string function's result assigned by the body. Assignments to variables other than its parameters and
// result are noted and put back when the clause declines, so nothing a
// program sees changes unless the clause goes through. Found from its DEF
// line once per run.
struct CallShape {
    static constexpr int MAX_PARAMS = 4;
    static constexpr int MAX_BODY = 48;
    std::uint32_t epoch = 0;
    bool inlined = false;
    std::uint8_t params = 0;
    std::uint16_t paramCell[MAX_PARAMS] = {};
    // String parameters (by value, read only in the body): bit k for
    // parameter k, with the length its value may have.
    std::uint8_t stringParams = 0;
    std::int32_t paramMaxLen[MAX_PARAMS] = {};
    std::uint16_t resultCell = 0;
    bool stringResult = false;
    // A single-line function: its body is the DEF line (first) from its
    // DEF clause (the step entryStep) to the line's end.
    bool oneLine = false;
    std::uint16_t entryStep = 0;
    std::int16_t first = 0; // the first body line (index)
    std::int16_t fnend = 0; // the FNEND line
};

// One decoded line.
struct LineForm {
    static constexpr int MAX_CLAUSES = 64;

    const std::uint8_t* code = nullptr;
    std::uint32_t epoch = 0;    // run in which the bytes were last compared
    std::uint16_t cellsNeeded = 0; // one past the highest cell any clause names
    std::uint8_t length = 0;
    // Found when the form is checked in a run (epoch): the line runs from
    // its form back to back with others, from its start (readyEpoch: it has
    // clauses, it is not empty, not a DEF line and the program has every
    // cell it names) or at a clause within it (entryEpoch: a DEF line too).
    // Its number and next line as the line table gives them; a run changes
    // neither.
    std::uint32_t readyEpoch = 0;
    std::uint32_t entryEpoch = 0;
    std::int32_t lineNumber = 0;
    std::int16_t nextLine = 0;
    std::int16_t index = 0; // in the line table
    FormLink next;          // on to the next line
    // A DEF line whose clause assigns the value (a single-line function):
    // its end returns from the call.
    bool singleLineDef = false;
    // A DEF line: how a call of its function runs.
    CallShape call;
    // Calls of the function being run within a caller now (a call from its
    // own body goes the general way).
    std::uint8_t activeCalls = 0;
    std::array<std::uint8_t, 256> bytes{};
    std::vector<ClauseForm> clauses; // in code order; empty for a line that is not decoded
    // The line's stream: its start, each clause's steps and statement step,
    // and after a clause that ends the line the way on to the next.
    std::vector<FormStep> steps;
    // Number registers of the line. Literals are decoded into registers of
    // their own, set here once: a literal's value never changes (no
    // statement may assign to one).
    std::vector<double> numbers;
    int strings = 0; // string registers of the line
    std::vector<IoValue> io; // values of the line's FK_IO clauses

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

// Registers of one line: numbers in the line's numbers, strings (entries)
// while it runs.
constexpr int FORM_NUMBER_REGISTERS = 255;
constexpr int FORM_STRING_REGISTERS = 48;

// Clause c of form f runs the general way from now on.
void retireClause(LineForm& f, ClauseForm& c);

// Decodes the line whose code (length bytes) is given into f, with the
// program's entries (cells from number 256, count of them) telling strings
// from numbers and arrays from scalars.
void decodeLine(const std::uint8_t* code, int length, DictEntry* const* cells, unsigned count, LineForm& f);

// The decoded lines of one program, by line index.
class LineForms {
public:
    // Room for lines 0..count-1 (the program's line table).
    void cover(int count)
    {
        if (count > static_cast<int>(table_.size()))
            table_.resize(static_cast<std::size_t>(count), nullptr);
    }
    // The form of the line at index (its code is code), decoded or checked
    // against the code's bytes when new in this run (epoch). Null when the
    // index is out of range.
    LineForm* form(int index, const LineEntry& line, std::uint32_t epoch, DictEntry* const* cells, unsigned count)
    {
        if (LineForm* f = known(index, line.codePointer, epoch)) [[likely]]
            return f;
        return refresh(index, line, epoch, cells, count);
    }
    // The form when it was already made or checked in this run; else null.
    LineForm* known(int index, const std::uint8_t* code, std::uint32_t epoch) const
    {
        if (static_cast<unsigned>(index) < table_.size()) {
            LineForm* f = table_[static_cast<unsigned>(index)];
            if (f && f->code == code && f->epoch == epoch)
                return f;
        }
        return nullptr;
    }
    // The forms by line index, for lines below the count covered.
    LineForm* const* table() const { return table_.data(); }
    int covered() const { return static_cast<int>(table_.size()); }

    // Watched variables (dictionary numbers) of the program: marks the
    // lines that may change one of them, which then run the general way
    // (their forms are never ready), so a run looks at the watches only
    // around them. Marked: a line naming a watched variable or anything a
    // DEF line names (a parameter may stand for any variable), calling a
    // user function, or running EXECUTE, CHAIN, DEF, FNEND, LIBRARY or USE;
    // every line when a watched variable is itself named on a DEF line.
    // Made once per run (the run's number); forms checked after it follow
    // it. An empty list marks nothing.
    void markWatchedLines(const PCB& pc, const std::vector<int>& watched, std::uint32_t run);
    std::uint32_t watchRun() const { return watchRun_; }
    bool watching() const { return watching_; }
    // Whether the line at index may change a watched variable (any line
    // the marks do not cover may).
    bool mayChange(int index) const
    {
        return static_cast<unsigned>(index) >= marks_.size() || marks_[static_cast<unsigned>(index)];
    }

private:
    LineForm* refresh(int index, const LineEntry& line, std::uint32_t epoch, DictEntry* const* cells, unsigned count);
    std::vector<std::unique_ptr<LineForm>> owned_;
    std::vector<LineForm*> table_;
    std::vector<std::uint8_t> marks_;
    std::uint32_t watchRun_ = 0;
    bool watching_ = false;
};

} // namespace zq
