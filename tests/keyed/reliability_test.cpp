// Short versions of the crash and concurrency runs of
// bench/keyed_reliability: writers killed at random moments, and processes
// sharing one keyed file with two key files, on every engine.
#include "bench/keyed_workload.h"

#include <gtest/gtest.h>

namespace {

class KeyedReliability : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/zqreliableXXXXXX";
        root_ = mkdtemp(tmpl);
    }
    void TearDown() override
    {
        zq::closeProgramChannels(2, nullptr);
        zq::overrideChannelSettings(nullptr);
        std::string cmd = "rm -rf " + root_;
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    std::string root_;
};

TEST_P(KeyedReliability, KilledWritersLoseNothing)
{
    int survived = 0;
    long records = 0;
    EXPECT_EQ(keyedwork::crashRun(root_, GetParam(), 12, survived, records), "");
    EXPECT_EQ(survived, 12);
    EXPECT_GT(records, 0);
}

TEST_P(KeyedReliability, TwoProcessesSharingOneKeyedFile)
{
    long ops = 0;
    EXPECT_EQ(keyedwork::stressRun(root_, GetParam(), 2, 2.0, ops), "");
    EXPECT_GT(ops, 100);
}

INSTANTIATE_TEST_SUITE_P(Engines, KeyedReliability, ::testing::Values(1, 2, 4),
                         [](const ::testing::TestParamInfo<int>& i) {
                             return std::string(i.param == 1 ? "Version1" : i.param == 2 ? "Version2" : "Isam");
                         });

} // namespace
