// The terminal's side of INPUT FIELDS, RINPUT FIELDS, PRINT FIELDS, INPUT
// SELECT and RINPUT SELECT: the FIELDS_CALL request is compiled into field
// records, the program's values are bound to them and shown in one control
// per field, the fields are edited one after another with the field editor
// until a key ends input, and the edited texts are read back into the
// values. Everything lives for the one request but the controls, which stay
// on their window for the next request at the same cells. GUI thread only.
#pragma once

#include "zqs/termmodel/fieldscall.h"

namespace zq::client {

// Runs the request: 0 or a language error (the pending keyboard error wins).
// request.state and request.values are updated in place; an error that
// names a field has been reported with ERROR_VARIABLE_ASYNC.
int handleInputFields(term::FieldsRequest& request);

// The FIELDS_CALL case: decodes, runs and answers FIELDS_RET.
void fieldsCallRequest(const RemoteArgs& args);

// Field traffic in traces: a field whose attribute makes it invisible shows
// as asterisks.
std::string maskedFieldText(const std::string& text, bool invisible);

} // namespace zq::client
