// RENUM: new numbers for a range of program lines, with every line-number
// reference rewritten; RENUM LABELS_ONLY turns the references into labels.
// AUTO: the prompt offers consecutive line numbers.
#pragma once

#include <string>

namespace zq {

// RENUM [-first[-last]] [start [increment]] | RENUM LABELS_ONLY.
// 0 or a language error; errorPos the offset in args of the word at fault.
// A failure leaves the numbers, the order and the sources as they were.
int renumberProgram(const std::string& args, int& errorPos);

// AUTO [start [increment]]: 0 or 1006.
int autoCommand(const std::string& args, int& errorPos);

} // namespace zq
