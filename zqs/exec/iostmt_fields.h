// Field output and input: DISPLAY, PRINT, INPUT and RINPUT with FIELDS,
// SELECT or BUTTONS. The terminal compiles the specifications, shows the
// values and edits them; the interpreter sends one request and assigns
// what comes back to the statement's variables.
#pragma once

#include <cstdint>
#include <vector>

namespace zq {

struct DictEntry;
struct IoSpecification;
struct ufcb;

// Request kinds of the statements.
constexpr std::int32_t FIELDS_KIND_DISPLAY = 1;
constexpr std::int32_t FIELDS_KIND_INPUT = 2;
constexpr std::int32_t FIELDS_KIND_RINPUT = 3;

// The field statement on window u: code is the statement code, values the
// I/O list (count entries), specValues the values of the statement's I/O clause in
// the order of spec.valueGroups. 0, 721 (not a window), 726 (field
// specifications, attributes or help that are not texts), the terminal's
// error, or 4620 when it does not answer.
int executeFieldsStatement(ufcb& u, int code, const IoSpecification& spec, DictEntry* const* values, int count,
                           DictEntry* const* specValues);

// The I/O list as the request carries it: one element per entry, a value's
// wire form, or one byte for a grouping marker (an entry below 256).
// Empty when memory runs out.
std::vector<std::uint8_t> serializeFieldValues(DictEntry* const* values, int count);

// Assigns the value array of a reply to the entries. Every value must match
// its entry's kind (string or number) and dimensions, else nothing changes
// and 726; a one-dimensional array takes a different element count (it is
// redimensioned). A string longer than its variable is cut under SOFLOW,
// else 58 and nothing changes. Literals and markers keep their value.
int assignFieldValues(const std::uint8_t* block, std::uint32_t length, DictEntry* const* values, int count);

// Connects the terminal's report of the variable a field failed on.
void installFieldStatements();

} // namespace zq
