#include "zqs/shared/zqassert.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string g_seen;

void recordingHandler(const char* text) { g_seen = text; }

TEST(Assertion, FormatsTextAndCallsRoleHandler)
{
    auto old = zq::setAssertionHandler(recordingHandler);
    zq::assertionFailed("a == b", "zqs/config", 42);
    zq::setAssertionHandler(old);
    EXPECT_EQ(g_seen, "zqassertion (a == b) failed in zqs/config line 42.");
}

} // namespace
