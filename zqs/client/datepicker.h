// The date picker of date fields: a modal dialog over the field's window
// with a month calendar (for pictures with day, month and year) and one
// entry per other part of the picture, laid out by the DateFixer model.
// GUI thread only.
#pragma once

#include "zqs/termmodel/fieldrecord.h"

#include <string>

namespace zq::client {

// The day number chosen (OK), or 0 when the dialog was closed without OK.
double runDatePicker(const term::FieldRecord& field, const std::string& text);

} // namespace zq::client
