// The PDF library's outside inputs: picture bytes (PNG, or JPEG that is
// also embedded as it is) and the bytes of a PDF document whose pages are
// imported, each made into a handle, drawn on a page at any size and page
// number and written out. Whatever the bytes, the library answers a handle
// or 0 and writes a document.
//
// Input: byte 0 picks the kind (PNG, JPEG, imported document), byte 1 the
// page drawn of an imported one; the rest is the bytes.
#include "scratch_folder.h"

#include "zqs/pdflib/pdflib.h"

#include <cstdint>
#include <string>

// Fonts an imported page draws with are looked up once and kept by
// fontconfig for the process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so"; }

namespace {

void quiet(const char*) {}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const std::string output = fuzzscratch::folder("zqfuzzpdf") + "/out.pdf";
    if (size < 3 || size > (1u << 20))
        return 0;
    const int kind = data[0] % 3;
    const int page = data[1] % 4;
    const auto* bytes = data + 2;
    const auto length = static_cast<std::int32_t>(size - 2);

    pdfInitLib(quiet);
    if (pdfCreateDocument(output.c_str(), 8.5, 11) == 0) {
        if (kind == 2) {
            const std::int32_t import = pdfMakeImportPage(bytes, length);
            pdfDrawImportPage(import, page);
            pdfAddPage();
            pdfDrawImportPage(import, 1);
        } else {
            const std::int32_t image = pdfMakeImage(bytes, length, kind);
            pdfDrawImage(image, 1, 1, 2, 1.5);
            pdfDrawImage(image, 0, 0, 0.001, 20);
        }
        pdfEndDocument();
    }
    pdfClearLib();
    return 0;
}
