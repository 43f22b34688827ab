// The scripted terminal's answer to field output and input: the request is
// read, compiled and bound with the terminal's own field model, so a request
// the real terminal refuses (a malformed one, a specification that does not
// compile, a value a field cannot take) gets the same error here. For input
// the script says what the user typed into each field and which key ended
// the input; the typed texts are read back through the fields' formats.
//
// Script words after "fields" (all optional):
//   typed=<t1>|<t2>|...   the text typed into field 1, 2, ... (an empty
//                         part leaves the field as shown)
//   fkey=<n>              the key that ended input (0: Enter)
//   curfld=<n>            the 1-based field input ended at (the chosen
//                         line of INPUT SELECT); default the last field
#pragma once

#include "zqs/shared/remoteargs.h"

#include <cstdint>
#include <string>
#include <vector>

namespace scripted {

struct FieldsAnswer {
    std::int32_t result = 0;
    std::string state;       // the 87-byte fields state
    bool hasValues = false;
    std::string values;      // the value array when the values go back
    std::string shown;       // the texts the fields showed, "|" between them
    // The value list position and element an error names (reported before
    // the answer, as the terminal does); -1 when the error names none.
    std::int32_t errorValue = -1;
    std::int32_t errorElement = 0;
};

// buttonRows: the rows of the button row the last main-window request gave
// (BUTTONS fields must sit on one of them); sentConfig: the fields
// configuration the interpreter last sent ("" when none).
FieldsAnswer answerFieldsCall(const zq::RemoteArgs& request, const std::vector<std::string>& words,
                              std::int32_t buttonRows, const std::string& sentConfig);

} // namespace scripted
