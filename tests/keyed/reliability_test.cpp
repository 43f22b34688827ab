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

// After each kill a utility runs on the files as its command would: every
// WRITE that had returned is in the files and in what the utility made.
TEST_P(KeyedReliability, KilledWritersLoseNothingThroughTheUtilities)
{
    int n = 0;
    for (keyedwork::After after :
         {keyedwork::After::INDEX, keyedwork::After::RENAME, keyedwork::After::COPY, keyedwork::After::SORT}) {
        const std::string root = root_ + "/" + std::to_string(++n);
        ASSERT_EQ(::mkdir(root.c_str(), 0755), 0);
        int survived = 0;
        long records = 0, lost = 0;
        EXPECT_EQ(keyedwork::crashRun(root, GetParam(), 4, after, survived, records, lost), "")
            << keyedwork::afterName(after);
        EXPECT_EQ(lost, 0) << keyedwork::afterName(after);
        EXPECT_EQ(survived, 4) << keyedwork::afterName(after);
        zq::closeProgramChannels(2, nullptr);
    }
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
