// Messages of the PDF library: failures are told to the caller's callback,
// never printed.
#pragma once

#include "zqs/pdflib/pdflib.h"

namespace zq::pdf {

void setMessageCallback(PdfMessageCallback callback);
void report(const char* format, ...) __attribute__((format(printf, 1, 2)));

} // namespace zq::pdf
