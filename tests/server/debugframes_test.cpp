// Decisions on debugger requests and the frame lengths the link accepts.
#include "zqs/server/debugframes.h"
#include "zqs/shared/errnums.h"

#include <gtest/gtest.h>

#include <string>

namespace zq {
namespace {

// Drives decodeDebugRequest with one table for DBG_ISSUE_COMMAND, where payload length and input
// mode decide the outcome, then checks the request types that carry no payload.
TEST(DebugFrames, CommandRequests)
{
    // The two rows around DEBUG_COMMAND_MAX pin the limit as inclusive: exactly that many bytes is
    // queued, one more is answered with an error.
    const struct {
        std::size_t length;
        bool inputMode;
        DebugAction action;
        int result;
    } cases[] = {
        {4, true, DebugAction::QUEUE_COMMAND, 0},
        {DEBUG_COMMAND_MAX, true, DebugAction::QUEUE_COMMAND, 0},
        {DEBUG_COMMAND_MAX + 1, true, DebugAction::ANSWER_COMMAND, ERR_LINE_TOO_LONG},
        {0, true, DebugAction::ANSWER_COMMAND, 0},        // empty: accepted, ignored
        {4, false, DebugAction::ANSWER_COMMAND, ERR_NOT_INPUT_MODE}, // a program runs
    };
    for (const auto& k : cases) {
        const std::string text(k.length, 'L');
        DebugRequest r = decodeDebugRequest(DBG_ISSUE_COMMAND, reinterpret_cast<const std::uint8_t*>(text.data()),
                                            std::uint32_t(text.size()), k.inputMode);
        EXPECT_EQ(r.action, k.action) << k.length;
        EXPECT_EQ(r.result, k.result) << k.length;
        // The command text is compared only for queued requests; the other rows check just the
        // action and result.
        if (r.action == DebugAction::QUEUE_COMMAND) {
            EXPECT_EQ(r.command, text);
        }
    }
    // These pass a null payload with length 0, and the first two must be decided even while input
    // mode is off.
    EXPECT_EQ(decodeDebugRequest(DBG_FORCE_BREAK, nullptr, 0, false).action, DebugAction::FORCE_BREAK);
    EXPECT_EQ(decodeDebugRequest(DBG_TERMINATE_CONNECTION, nullptr, 0, false).action, DebugAction::CLOSE_QUIETLY);
    EXPECT_EQ(decodeDebugRequest(3, nullptr, 0, true).action, DebugAction::CLOSE_UNKNOWN);
}

TEST(DebugFrames, StreamSplitting)
{
    // Two frames back to back, 8 bytes and then 8 + 3 = 11, as they might sit together in one
    // receive buffer.
    const std::vector<std::uint8_t> two = [] {
        auto a = buildDebugFrame(DBG_FORCE_BREAK, {});
        auto b = buildDebugFrame(DBG_ISSUE_COMMAND, {}, "RUN");
        a.insert(a.end(), b.begin(), b.end());
        return a;
    }();
    // The offset carries over between calls, so each call resumes after the frame taken before;
    // the third finds nothing left.
    std::size_t offset = 0;
    DebugFrameView f;
    ASSERT_TRUE(nextDebugFrame(two.data(), two.size(), offset, f));
    EXPECT_EQ(f.type, DBG_FORCE_BREAK);
    ASSERT_TRUE(nextDebugFrame(two.data(), two.size(), offset, f));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(f.payload), f.length), "RUN");
    EXPECT_FALSE(nextDebugFrame(two.data(), two.size(), offset, f));
    // Lengths below the header or beyond the longest request end the link;
    // a frame cut short is not taken.
    for (std::uint32_t bad : {0u, 7u, DEBUG_FRAME_MAX + 1, 0xFFFFFFFFu})
        EXPECT_FALSE(debugFrameLengthAcceptable(bad)) << bad;
    // The length field says 12, counting the 8-byte header, but only 9 bytes are present.
    const std::vector<std::uint8_t> cut = {0, 0, 0, 12, 0, 0, 0, 2, 'R'};
    offset = 0;
    EXPECT_FALSE(nextDebugFrame(cut.data(), cut.size(), offset, f));
    // Two 32-bit arguments give 8 + 2 * 4 = 16, and every field is written high byte first.
    EXPECT_EQ(buildDebugFrame(DBG_ENTER_INPUT_MODE, {14, 0}),
              (std::vector<std::uint8_t>{0, 0, 0, 16, 0, 0, 0, 102, 0, 0, 0, 14, 0, 0, 0, 0}));
}

} // namespace
} // namespace zq
