// Spool data through the page layout and the escape language: paginated,
// then every page drawn on a recording context.
#include "tests/print/recordingcontext.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace zq;
    testing::FakeLayoutHost host;
    host.pictures.emplace("logo.png", testing::NamedPicture("logo.png", 20, 10));
    const std::uint8_t pdf[] = {'%', 'P', 'D', 'F'};
    host.pdfs["form.pdf"] = std::make_unique<client::PrintPdf>(pdf, sizeof pdf);
    client::SpoolLayout layout(host);
    if (layout.setData(std::vector<std::uint8_t>(data, data + size)) != 0 || layout.paginate() != 0)
        return 0;
    // Find matches over the job's text are placed and highlighted.
    const auto textLength = std::uint32_t(layout.findText().size());
    if (textLength > 0) {
        layout.findMatches() = {{0, std::min<std::uint32_t>(3, textLength)},
                                {textLength / 2, std::min<std::uint32_t>(2, textLength - textLength / 2)}};
        layout.setCurrentMatch(1);
    }
    constexpr int MAX_PAGES = 200;
    for (int page = 1; page <= layout.pageCount() && page <= MAX_PAGES; ++page) {
        testing::RecordingContext ctx;
        ctx.acceptsPdf = page % 2 == 1;
        if (layout.drawPage(page, ctx) != 0)
            break;
    }
    // Back to an earlier page restarts the layout.
    if (layout.pageCount() > 1) {
        testing::RecordingContext ctx;
        layout.drawPage(1, ctx);
    }
    return 0;
}
