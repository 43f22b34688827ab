#include "zqs/print/printcontext.h"

#include "zqs/shared/errnums.h"

namespace zq::client {

namespace {
// Wraps rather than overflows in a process that lives long enough.
std::uint32_t g_fontContextCount = 0;
}

FontContext::FontContext() : id(std::int32_t(++g_fontContextCount & 0x7FFFFFFFu)) {}

int PrinterContext::placePdfPage(PrintPdf&, int) { return ERR_PDF_IMPORT_SPEC; }

bool PrinterContext::fontChanged(const FontContext& font)
{
    if (m_lastFont == &font && m_lastFontId == font.id)
        return false;
    m_lastFont = &font;
    m_lastFontId = font.id;
    return true;
}

} // namespace zq::client
