// OPENDLLSCREEN_CALL as the interpreter sends it, where no screen-description
// library can be found (this program's folder holds none and the loader's
// path does not lead to one): what is refused before the library is asked,
// and that a failed open leaves nothing marked. The library's own traffic is
// in e2e_screenlib_test.cpp.
#include "terminal_fixture.h"

#include "zqs/client/dispatcher.h"
#include "zqs/client/screenlibrary.h"
#include "zqs/shared/actions.h"
#include "zqs/shared/errnums.h"
#include "zqs/shared/records.h"
#include "zqs/shared/serialize.h"

#include <cstring>

namespace zq::testing {
namespace {

using namespace zq::client;

class ScreenLibraryOpen : public ::testing::Test {
protected:
    void SetUp() override
    {
        resetTerminal();
        resetDispatcherState();
        installTerminalDispatcher();
        resetScreenLibrary();
    }
    void TearDown() override { resetScreenLibrary(); }

    // The result OPENDLLSCREEN_RET carries; -99 when none came.
    std::int32_t open(std::int32_t number, const std::string& text)
    {
        WindowBlock window;
        window.ufnbr = number;
        window.options[WINDOW_OPTION_GUI] = 1;
        const auto block = encodeRecord(window);
        std::vector<std::uint8_t> counted(4 + text.size());
        writeBigEndian32(counted.data(), std::uint32_t(text.size()));
        std::memcpy(counted.data() + 4, text.data(), text.size());
        recordingHost().sent.clear();
        hostSends(OPENDLLSCREEN_CALL, {remoteBytes(block->data(), std::int32_t(block->length())), remoteInt(number),
                                       remoteBytes(counted.data(), std::int32_t(counted.size()))});
        for (const SentPacket& p : recordingHost().sent)
            if (p.code == OPENDLLSCREEN_RET)
                return p.args.intAt(0);
        return -99;
    }
};

TEST_F(ScreenLibraryOpen, RefusalsAndTheLoadError)
{
    const std::string text = "SROW=2,SCOL=2,EROW=10,ECOL=40,PROJECT=p,FORM=f";
    const struct {
        const char* name;
        std::int32_t number;
        std::string text;
        std::int32_t result;
    } cases[] = {
        {"window beyond 999", 1000, text, ERR_BAD_CHANNEL},
        {"negative window", -1, text, ERR_BAD_CHANNEL},
        {"open text beyond a 16-bit length", 3, std::string(40000, 'x'), ERR_LEGACY_LIMITS},
        {"no library to load", 3, text, ERR_DLL_NOT_FOUND},
        {"the longest text reaches the loader", 999, std::string(MAX_CALL_STRING_LENGTH, 'x'), ERR_DLL_NOT_FOUND},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(open(c.number, c.text), c.result) << c.name;
        EXPECT_FALSE(isDllScreenWindowOpen()) << c.name;
        EXPECT_FALSE(screenLibraryInUse()) << c.name;
    }
}

TEST_F(ScreenLibraryOpen, TheTimerRunsOnceUntilStopped)
{
    EXPECT_FALSE(dllTimerRunning());
    startDllTimer();
    EXPECT_TRUE(dllTimerRunning());
    startDllTimer();
    stopDllTimer();
    EXPECT_FALSE(dllTimerRunning());
    EXPECT_FALSE(processingBoxShown());
}

} // namespace
} // namespace zq::testing
