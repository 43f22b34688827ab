// Printer substitutions: bracketed keywords ("[INIT+]", "[BOLD]", a
// parameterised "[FONT(Arial,12)]") and plus keys ("+" and control bytes) in
// a printed line are replaced by the byte sequences the PRINTER directives
// give the channel's printer type (then the default type), or, for the
// sequence "+" 2 5 0 p s l, by the selected built-in printer model's codes.
#pragma once

#include "zqs/files/channels.h"

#include <string>
#include <string_view>

namespace zq {

// Whether the line holds a byte where a key may start ("[" while bracket
// keys are defined, "+" and a byte below 32 or above 208 while plus keys
// or a model are).
bool hasSubstitutionCandidate(std::string_view line);

// Writes the text to the channel with every key replaced; the pieces go out
// through the channel's stream write, which leaves the line buffer blank.
// 0, a write error, or 6242-6244 (the bytes before the key are written).
int writeSubstitutedText(ufcb& u, std::string_view text);
// The pending line (the length word holds its length), the same way.
int writeSubstitutedLine(ufcb& u);

// The pending "[INIT+]" of a printer channel, sent before its first line:
// 0 (also when nothing is pending), 9000 for a line narrower than 7, or the
// writer's error (the "[INIT+]" then stays pending). The line buffer is
// kept.
int sendPrinterInit(ufcb& u);
// The pending "[RESET+]" at close: 0, 9000 for a line narrower than 8, or
// the writer's error; it is not tried again either way.
int sendPrinterReset(ufcb& u);

// The type chosen for a printer: the first PRINTER TYPE ... SELECT entry
// whose pattern occurs in the name (609 when its type is not defined), else
// the first named type whose name occurs in it. Nothing when the channel has
// a type already.
int chooseChannelPrinterType(ufcb& u, const char* printerName);
// Sets the type (a 1-based index of the configured types) and its pending
// "[INIT+]" and "[RESET+]".
void setChannelPrinterType(ufcb& u, int typeIndex);

} // namespace zq
