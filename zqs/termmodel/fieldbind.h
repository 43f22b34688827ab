// Compiled fields meet the request's values: the control type each field
// gets, the values bound to the fields (grouping markers interleave parallel
// arrays), and the check that some field can take input.
#pragma once

#include "zqs/shared/numfmt.h"
#include "zqs/termmodel/fieldrecord.h"
#include "zqs/termmodel/fieldscall.h"
#include "zqs/termmodel/fieldsstate.h"

#include <cstdint>
#include <vector>

namespace zq::term {

struct ControlChoice {
    bool guiControls = true;  // native controls (GUI mode); off: screen cells
    bool option40 = false;    // a label with a hot key is a button
    bool option41 = false;    // GUI-only fields are hidden instead of failing
};

// The control type of one compiled field (field.controlType); a GUI-only
// field without GUI controls is 877 (or hidden and protected under OPTION
// 41); grids, lists and combo boxes are 878 in SELECT and button-row mode.
int chooseControlType(FieldRecord& field, std::int32_t requestKind, std::int32_t mode, const ControlChoice& choice);

// Where binding failed: the field, and the value list position and element
// of the value that caused it.
struct BindFailure {
    std::int32_t field = 0;
    std::int32_t valueIndex = 0;
    std::int32_t elementIndex = 0;
};

// Binds the values to the fields in value-list order. A grid, list, tool
// bar or component (or a combo box with an operation) takes a whole value
// or group; every other value spreads its elements over consecutive fields,
// a group's values interleaved. Sets data types, lengths and alignment,
// parses strings bound to numeric fields. state.fieldCount ends at the
// number of fields bound, or names the failing field. Returns 0 or 106,
// 522, 726, 852, 862, 867 (a start position beyond a length taken from the
// variable), 873, 930 or a number conversion error.
int bindFieldValues(std::vector<FieldRecord>& fields, std::vector<FieldValue>& values, std::int32_t requestKind,
                    std::int32_t mode, const NumberSettings& numbers, FieldsState& state, BindFailure& failure);

// What the input loop does when it starts.
enum class InputStart { EDIT, END_WITHOUT_INPUT };

// When every field is protected: without S36 mode the request ends without
// input (0) when some field is hidden, else with 866; in S36 mode a
// one-character field is added at row 23, column 0 and becomes current.
// Otherwise a starting field beyond the last becomes field 0.
int prepareInputStart(std::vector<FieldRecord>& fields, bool s36Mode, bool guiControls, const FieldWindow& window,
                      std::int32_t& currentField, InputStart& start);

} // namespace zq::term
