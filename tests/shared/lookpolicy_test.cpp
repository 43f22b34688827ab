#include "zqs/shared/lookpolicy.h"

#include <gtest/gtest.h>

namespace {

using zq::LookPolicy;

// Waits that sleep at once before the next one looks again.
std::uint32_t waitsBeforeTheNextLook(LookPolicy& p)
{
    std::uint32_t n = 0;
    while (!p.shouldLook() && n <= zq::LOOK_BACK_OFF_LIMIT)
        ++n;
    return n;
}

TEST(LookPolicy, LooksWhileLooksFindData)
{
    LookPolicy p;
    for (int i = 0; i < 1000; ++i) {
        ASSERT_TRUE(p.shouldLook()) << i;
        p.looked(true);
    }
}

// A peer on our processor, or an idle one: each empty look doubles the
// waits that sleep at once, up to the limit, and stays there.
TEST(LookPolicy, EmptyLooksBackOffDoublingUpToTheLimit)
{
    LookPolicy p;
    ASSERT_TRUE(p.shouldLook());
    std::uint32_t expected = 1;
    for (int i = 0; i < 20; ++i) {
        p.looked(false);
        EXPECT_EQ(waitsBeforeTheNextLook(p), expected) << "after " << i + 1 << " empty looks";
        expected = std::min(expected * 2, zq::LOOK_BACK_OFF_LIMIT);
    }
}

// A look that finds data halves the back-off: a peer that answers at once
// again is soon looked for every time, one stray empty look costs little.
TEST(LookPolicy, LooksThatFindDataShortenTheBackOff)
{
    LookPolicy p;
    for (int i = 0; i < 4; ++i) {
        waitsBeforeTheNextLook(p);
        p.looked(false); // back-off 1, 2, 4, 8
    }
    waitsBeforeTheNextLook(p);
    p.looked(true); // 4
    EXPECT_TRUE(p.shouldLook());
    p.looked(false); // 8
    EXPECT_EQ(waitsBeforeTheNextLook(p), 8u);
    for (int i = 0; i < 4; ++i) {
        p.looked(true); // 4, 2, 1, 0
        ASSERT_TRUE(p.shouldLook());
    }
    p.looked(false);
    EXPECT_EQ(waitsBeforeTheNextLook(p), 1u) << "back at the start";
}

} // namespace
