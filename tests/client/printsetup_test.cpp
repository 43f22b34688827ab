// PDF files for printing asked of the interpreter through the real
// dispatcher and transport; the interpreter answers inside the send.
#include "terminal_fixture.h"

#include "zqs/client/dispatcher.h"
#include "zqs/client/printsetup.h"
#include "zqs/client/transfer.h"
#include "zqs/print/printpdf.h"
#include "zqs/shared/actions.h"
#include "zqs/shared/errnums.h"

namespace zq::testing {
namespace {

using namespace zq::client;

class PrintSetupTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        resetTerminal();
        installTerminalDispatcher();
    }
    // The recording host is shared between tests, so a handler left in place would answer the
    // packets of the next one.
    void TearDown() override { recordingHost().onSend = nullptr; }
};

TEST_F(PrintSetupTest, FetchesPdfFilesFromTheInterpreter)
{
    // Static storage lets the lambda use the list without a capture; clearing it keeps a repeated
    // run from seeing old names.
    static std::vector<std::string> asked;
    asked.clear();
    recordingHost().onSend = [](const SentPacket& p) {
        if (p.code != GET_PDF_DATA_CALL)
            return;
        asked.push_back(p.text(0));
        const std::uint8_t pdf[] = {'%', 'P', 'D', 'F', '-', '1'};
        // A found file travels as its six bytes with error 0, a missing one as null bytes of
        // length -2 with the error number second.
        auto answer = p.text(0) == "form.pdf"
                          ? makePacket(GET_PDF_DATA_RET, {remoteBytes(pdf, sizeof pdf), remoteInt(0)})
                          : makePacket(GET_PDF_DATA_RET, {remoteBytes(nullptr, -2), remoteInt(ERR_FILE_NOT_FOUND)});
        client::transferMessage(answer.get());
    };
    PdfCache cache;
    PrintPdf* pdf = nullptr;
    ASSERT_EQ(fetchPdfData("form.pdf", cache, pdf), 0);
    ASSERT_NE(pdf, nullptr);
    EXPECT_EQ(pdf->bytes(), (std::vector<std::uint8_t>{'%', 'P', 'D', 'F', '-', '1'}));
    ASSERT_EQ(fetchPdfData("form.pdf", cache, pdf), 0);  // once per job
    // The pointer still holds the first file here, so the null check below proves that a failed
    // fetch clears it.
    EXPECT_EQ(fetchPdfData("gone.pdf", cache, pdf), ERR_FILE_NOT_FOUND);
    EXPECT_EQ(pdf, nullptr);
    // Three fetches made two requests: the repeat came from the cache, and the failure left no
    // entry there.
    EXPECT_EQ(asked, (std::vector<std::string>{"form.pdf", "gone.pdf"}));
    EXPECT_EQ(cache.size(), 1u);
}

} // namespace
} // namespace zq::testing
