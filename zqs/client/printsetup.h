// The print layer's hooks into the client: the font registry, library
// loading with its error boxes, and PDF files asked of the interpreter.
#pragma once

namespace zq::client {

void installPrintHooks();

} // namespace zq::client
