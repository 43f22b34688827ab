/*
 * Each test swaps in a handler that records the text, triggers a failure directly, compares the
 * sentence left in g_seen and puts the previous handler back.
 */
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

TEST(Assertion, SourcePathBecomesTheUnitName)
{
    auto old = zq::setAssertionHandler(recordingHandler);
    zq::assertionFailed("x", "/home/build/tree/zqs/files/drives.cpp", 7);
    EXPECT_EQ(g_seen, "zqassertion (x) failed in zqs/files/drives line 7.");
    // With no folders in the path, only the extension is dropped: "other.cpp" gives "other".
    zq::assertionFailed("y", "other.cpp", 8);
    EXPECT_EQ(g_seen, "zqassertion (y) failed in other line 8.");
    zq::setAssertionHandler(old);
}

} // namespace
