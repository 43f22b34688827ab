/*
 * Lists, makes, tests and removes directories through drive-letter names that the drive table maps
 * onto a temporary folder. Each test starts with C: on that folder, \DATA as its current directory
 * and four files that differ in letter case and extension. A failing call answers -1 or another
 * nonzero value, and getLastZqError then tells why.
 */
#include "zqs/files/dirlist.h"

#include "zqs/runtime/drives.h"
#include "zqs/shared/syserr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>

using namespace zq;

namespace {

class DirListTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/zqdirlistXXXXXX";
        root_ = mkdtemp(tmpl);
        ASSERT_EQ(mkdir((root_ + "/data").c_str(), 0755), 0);
        for (const char* f : {"/data/a.dat", "/data/B.DAT", "/data/report", "/data/report.txt"}) {
            FILE* fp = std::fopen((root_ + f).c_str(), "w");
            ASSERT_NE(fp, nullptr);
            std::fclose(fp);
        }
        resetDriveTable();
        ASSERT_EQ(applyDriveStatement("C:", root_.c_str(), nullptr, "\\DATA"), 0);
    }
    void TearDown() override
    {
        resetDriveTable();
        std::string cmd = "rm -rf '" + root_ + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    // Sorting makes the result independent of the order the directory gives. A failure becomes one
    // "error N" entry, so a single comparison covers both outcomes.
    std::vector<std::string> list(const char* pattern, int kind)
    {
        std::vector<DirListEntry> e;
        std::vector<std::string> names;
        if (zqListDirectory(pattern, kind, e) != 0)
            return {"error " + std::to_string(getLastZqError())};
        for (const auto& x : e)
            names.push_back(x.name);
        std::sort(names.begin(), names.end());
        return names;
    }
    std::string root_;
};

TEST_F(DirListTest, ListingByLanguagePattern)
{
    using V = std::vector<std::string>;
    // Letter case is ignored in matching but not in the sort, which puts "B.DAT" before "a.dat".
    EXPECT_EQ(list("C:\\data\\*.DAT", LIST_FILES), (V{"B.DAT", "a.dat"}));
    // The closing dot asks for names without an extension, so report.txt is left out.
    EXPECT_EQ(list("C:\\data\\report*.", 0), (V{"report"}));
    EXPECT_EQ(list("C:\\data\\none.dat", 0), (V{"error 4152"}));
    EXPECT_EQ(list("C:\\*", LIST_DIRECTORIES), (V{".", "..", "data"}));
    EXPECT_EQ(list("E:\\*", 0), (V{"error 4215"}));
}

TEST_F(DirListTest, Directories)
{
    EXPECT_EQ(zqMakeDirectory("C:\\data\\new"), 0);
    // Three answers: 1 for a directory, 0 for something else, -1 with an error when nothing is
    // there.
    EXPECT_EQ(zqIsDirectory("C:\\data\\new"), 1);
    EXPECT_EQ(zqIsDirectory("C:\\data\\report"), 0);
    EXPECT_EQ(zqIsDirectory("C:\\data\\nothing"), -1);
    EXPECT_EQ(getLastZqError(), 4152);
    EXPECT_EQ(zqMakeDirectory("C:\\data\\new"), -1);
    EXPECT_EQ(getLastZqError(), 4150);
    EXPECT_EQ(getDirectoryPath("new"), "C:\\data\\new\\");
    EXPECT_EQ(getDirectoryPath("report"), "");
    EXPECT_EQ(zqRemoveDirectory("C:\\data\\new"), 0);
    EXPECT_EQ(zqRemoveDirectory("C:\\data"), -1) << "not empty";
    double free = 0;
    EXPECT_EQ(zqGetFreeSpace("C:\\data", &free), 0);
    EXPECT_GT(free, 0);
}

} // namespace
