/*
 * Formats failure messages and passes them to the one registered callback; without a callback they
 * are dropped.
 */
#include "zqs/pdflib/pdfmessages.h"

#include <cstdarg>
#include <cstdio>

namespace zq::pdf {

namespace {
PdfMessageCallback g_callback = nullptr;
}

void setMessageCallback(PdfMessageCallback callback) { g_callback = callback; }

void report(const char* format, ...)
{
    if (!g_callback)
        return;
    // Longer messages are cut to 1023 characters. The callback must copy text it wants to keep.
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    g_callback(text);
}

} // namespace zq::pdf
