/*
 * Checks the file names used in saving a program and the replacement of a program file on disk.
 * The name tests are plain tables. The replacement tests work in a temporary folder made anew for
 * each test, where a hook can make a chosen step fail; afterwards the file contents and the exact
 * folder listing are compared. The hook stays set until it is cleared, so it must not outlive a
 * test.
 */
#include "zqs/server/loadsave.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Case is ignored, and the whole extension must match, so ".ZQX" stays. Only the last part of the
// path counts: the ".ZQ" in the folder name V1.ZQ is left alone.
TEST(LoadSaveNames, ProgramExtensionsAreStrippedOthersStay)
{
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"C:\\APP\\PROG.ZQ", "C:\\APP\\PROG"},   {"C:\\APP\\prog.zqo", "C:\\APP\\prog"},
        {"PROG.Zqs", "PROG"},                     {"PROG.qv", "PROG"},
        {"PROG.QVO", "PROG"},                     {"PROG.qvs", "PROG"},
        {"PROG.TXT", "PROG.TXT"},                 {"PROG", "PROG"},
        {"C:\\V1.ZQ\\PROG", "C:\\V1.ZQ\\PROG"},   {"PROG.ZQX", "PROG.ZQX"},
    };
    for (const auto& k : cases)
        EXPECT_EQ(zq::stripProgramExtension(k.in), k.out) << k.in;
}

// Only a dot in the file name itself starts an extension. In "/data/v1.2/prog" the dot belongs to
// the folder, so ".bak" is added and nothing is replaced.
TEST(LoadSaveNames, BackupReplacesTheLastExtension)
{
    EXPECT_EQ(zq::backupFileName("/data/app/prog.zq"), "/data/app/prog.bak");
    EXPECT_EQ(zq::backupFileName("/data/v1.2/prog"), "/data/v1.2/prog.bak");
    EXPECT_EQ(zq::backupFileName("/data/a.b.zq"), "/data/a.b.bak");
}

} // namespace

namespace {

// REPLACE interrupted at each of its file steps: the program file keeps its
// old contents and no work file is left behind.
class ReplaceSteps : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the chosen name over the X characters, so this has to be a writable
        // array.
        char pattern[] = "/tmp/zqreplXXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        m_dir = pattern;
        write(m_dir + "/prog.zq", "old program");
    }
    void TearDown() override
    {
        // Cleared here as well, so that no later test inherits a failing step however this one
        // ended.
        zq::setReplaceFaultHook(nullptr);
        std::filesystem::remove_all(m_dir);
    }
    static void write(const std::string& path, const std::string& text)
    {
        // The unnamed stream is closed at the end of the statement, so the file is complete when
        // the function returns.
        std::ofstream(path, std::ios::binary) << text;
    }
    static std::string read(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::vector<std::string> names() const
    {
        std::vector<std::string> out;
        for (const auto& e : std::filesystem::directory_iterator(m_dir))
            out.push_back(e.path().filename().string());
        // A directory is read in no particular order; sorting makes the listings comparable.
        std::sort(out.begin(), out.end());
        return out;
    }
    static std::vector<std::uint8_t> bytes(const std::string& s) { return {s.begin(), s.end()}; }

    std::string m_dir;
};

// The step that failAtStep is to fail, set before each replacement. Other steps get 0 and go on.
int g_failAt = 0;
int failAtStep(int step) { return step == g_failAt ? 4145 : 0; }

// The hook's 4145 must come back from the replacement unchanged, which shows that the failure was
// passed on and that it came from the chosen step.
TEST_F(ReplaceSteps, AFailureAtAnyStepKeepsTheOldFile)
{
    const int steps[] = {zq::REPLACE_STEP_WORK_FILE, zq::REPLACE_STEP_BACKUP, zq::REPLACE_STEP_RENAME};
    for (int step : steps) {
        // A backup from an earlier round would upset the exact listing below.
        std::filesystem::remove(m_dir + "/prog.bak");
        g_failAt = step;
        zq::setReplaceFaultHook(failAtStep);
        EXPECT_EQ(zq::replaceFileSafely(m_dir + "/prog.zq", bytes("new program"), true), 4145) << step;
        EXPECT_EQ(read(m_dir + "/prog.zq"), "old program") << step;
        // Only the program and, once the copy was made, its backup.
        std::vector<std::string> expected = {"prog.zq"};
        // The backup exists only when the rename is what failed. It goes in front because the
        // listing is sorted and "prog.bak" comes before "prog.zq".
        if (step == zq::REPLACE_STEP_RENAME)
            expected.insert(expected.begin(), "prog.bak");
        EXPECT_EQ(names(), expected) << step;
    }
    zq::setReplaceFaultHook(nullptr);
    // The same call with no fault succeeds, and the backup then holds the old text.
    EXPECT_EQ(zq::replaceFileSafely(m_dir + "/prog.zq", bytes("new program"), true), 0);
    EXPECT_EQ(read(m_dir + "/prog.zq"), "new program");
    EXPECT_EQ(read(m_dir + "/prog.bak"), "old program");
    EXPECT_EQ(names(), (std::vector<std::string>{"prog.bak", "prog.zq"}));
}

TEST_F(ReplaceSteps, WithoutBackupAndWithAnOsFailure)
{
    EXPECT_EQ(zq::replaceFileSafely(m_dir + "/prog.zq", bytes("second"), false), 0);
    EXPECT_EQ(read(m_dir + "/prog.zq"), "second");
    EXPECT_EQ(names(), (std::vector<std::string>{"prog.zq"}));
    // A folder the work file cannot be made in: an OS error, nothing lost.
    if (::geteuid() != 0) {
        // Without write permission no file can be created in the folder. Root is not held back by
        // these bits, which is why the check is left out for it.
        std::filesystem::permissions(m_dir, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
        EXPECT_NE(zq::replaceFileSafely(m_dir + "/prog.zq", bytes("third"), true), 0);
        // Write permission has to be back before TearDown can delete the folder's contents.
        std::filesystem::permissions(m_dir, std::filesystem::perms::owner_all);
        EXPECT_EQ(read(m_dir + "/prog.zq"), "second");
    }
}

} // namespace
