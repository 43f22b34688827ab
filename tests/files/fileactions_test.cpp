/*
 * Checks what opening, closing and freeing do to a file and its header, both through channels and
 * straight on a file block with fileBlockAction. Some tests read the raw bytes of the closed file
 * to pin the header. The rest cover print copies: cleaning the login name, building the file name
 * from the settings, then making the copy. The settings and the login name belong to the whole
 * process, so they are put back after use.
 */
#include "zqs/files/fileactions.h"

#include "zqs/files/channels_share.h"
#include "zqs/files/closech.h"
#include "zqs/files/open.h"
#include "zqs/files/recio.h"
#include "zqs/server/configreader.h"
#include "zqs/runtime/drives.h"

#include "channel_fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <vector>

using namespace zq;

namespace {

class FileActionsTest : public zq::testing::ChannelFileTest {
protected:
    void TearDown() override
    {
        ChannelFileTest::TearDown();
        // These outlive the fixture object, and the plain PrintCopy tests read the same settings.
        resetConfigSettings();
        setPrintCopyLoginName(nullptr);
    }
    int open(int channel, const std::string& text, int access, int disposition = 0)
    {
        OpenDescriptor d;
        d.channel = channel;
        d.kind = FILETYPE_INTERNAL;
        d.access = access;
        d.disposition = disposition;
        return openChannel(text.c_str(), static_cast<int>(text.size()), nullptr, d);
    }
    std::string qualified(const char* name)
    {
        char full[PATH_BUFFER];
        EXPECT_EQ(qualifyFileName(name, full, PATH_BUFFER), 0);
        return full;
    }
};

TEST_F(FileActionsTest, UseCreatesOrChecksTheHeader)
{
    ASSERT_EQ(open(1, "NAME=u.dat,RECL=10,USE", ACCESS_OUTPUT), 0);
    EXPECT_EQ(findChannel(1)->uffcb->createdNow, 1);
    ASSERT_EQ(closeChannel(findChannel(1), CloseOptions{}, currentFileChain()), 0);
    std::vector<std::uint8_t> b = bytes("u.dat");
    // RECL=10 gives 11-byte slots and the header fills two of them. Byte 9 holds the record length
    // and byte 11 the header's own length, 22.
    ASSERT_EQ(b.size(), 22u);
    EXPECT_EQ(b[8], 4);
    EXPECT_EQ(b[9], 10);
    EXPECT_EQ(b[11], 22);
    // On an existing file USE compares instead of creating: 12 against the stored 10 is refused
    // with 4124, and 10 opens it with createdNow at 0.
    EXPECT_EQ(open(1, "NAME=u.dat,RECL=12,USE", ACCESS_OUTPUT), 4124);
    ASSERT_EQ(open(1, "NAME=u.dat,RECL=10,USE", ACCESS_OUTPUT), 0);
    EXPECT_EQ(findChannel(1)->uffcb->createdNow, 0);
    ASSERT_EQ(closeChannel(findChannel(1), CloseOptions{}, currentFileChain()), 0);
    EXPECT_EQ(open(2, "NAME=u.dat,VERSION=3", ACCESS_INPUT), 4125);
    EXPECT_EQ(open(2, "NAME=u.dat,VERSION=0", ACCESS_INPUT), 0);
}

TEST_F(FileActionsTest, HeaderLockTimeOut)
{
    ASSERT_EQ(open(1, "NAME=h.dat,RECL=10,NEW", ACCESS_OUTPUT), 0);
    ASSERT_EQ(closeChannel(findChannel(1), CloseOptions{}, currentFileChain()), 0);
    ChannelShareServices services;
    // Any nonzero answer would do for a failed lock only if the open treats it so; 61 is the one
    // shown to become 4146.
    services.lockHeader = [](fcb&, int, int) { return 61; };
    setChannelShareServices(services);
    EXPECT_EQ(open(1, "NAME=h.dat", ACCESS_INPUT), 4146);
    // The hook is process-wide, so it is taken out again; the same open then works, which shows
    // that the lock alone had stopped it.
    setChannelShareServices(ChannelShareServices{});
    EXPECT_EQ(open(1, "NAME=h.dat", ACCESS_INPUT), 0);
}

TEST_F(FileActionsTest, LinkedFlagAndFreeChainWordInTheHeader)
{
    ASSERT_EQ(open(1, "NAME=l.dat,RECL=12,LINKED,NEW", ACCESS_OUTPUT), 0);
    ASSERT_EQ(closeChannel(findChannel(1), CloseOptions{}, currentFileChain()), 0);
    std::vector<std::uint8_t> b = bytes("l.dat");
    ASSERT_EQ(b.size(), 26u); // 19 bytes needed: two 13-byte slots
    EXPECT_EQ(b[14], 0x20);
    ASSERT_EQ(open(1, "NAME=l.dat", ACCESS_INPUT), 0);
    // The header alone tells that the file is linked, so linkedExtra is set even when the open
    // does not say LINKED.
    EXPECT_EQ(findChannel(1)->uffcb->linkedExtra, LINKED_EXTRA);
    EXPECT_EQ(findChannel(1)->uflinked, 0); // walking chains takes LINKED
    ASSERT_EQ(closeChannel(findChannel(1), CloseOptions{}, currentFileChain()), 0);
    ASSERT_EQ(open(2, "NAME=l.dat,LINKED", ACCESS_INPUT), 0);
    EXPECT_EQ(findChannel(2)->uflinked, 1);
}

TEST_F(FileActionsTest, FileBlockCodes)
{
    std::string name = qualified("nothing.dat");
    fcb* b = newFileBlock(name.c_str());
    EXPECT_EQ(fileBlockAction(*b, 20, 0), 719);
    EXPECT_EQ(fileBlockAction(*b, 33, 0), 719);
    b->fileKind = FILETYPE_EXTERNAL;
    b->recLen = 5;
    EXPECT_EQ(fileBlockAction(*b, ACTION_OPEN, 0), 4152);
    // The disposition is added to the action code. A bare ACTION_OPEN needs an existing file,
    // while DISP_REPLACE creates it.
    EXPECT_EQ(fileBlockAction(*b, ACTION_OPEN + DISP_REPLACE, 0), 0);
    EXPECT_EQ(fileBlockAction(*b, ACTION_FREE, 0), 4148); // still open
    EXPECT_EQ(fileBlockAction(*b, FCLOSE, 0), 0);
    EXPECT_EQ(fileBlockAction(*b, ACTION_FREE, 0), 0);
    // 4152 again shows that ACTION_FREE removed the file from disk. The block in memory is a
    // separate thing and still has to be given to freeFileBlock.
    EXPECT_EQ(fileBlockAction(*b, ACTION_OPEN, 0), 4152);
    freeFileBlock(b);
    // testFileName answers 1 for a directory, 0 for nothing there and 2 for a file.
    EXPECT_EQ(testFileName(qualified(".").c_str()), 1);
    EXPECT_EQ(testFileName(name.c_str()), 0);
    EXPECT_EQ(open(1, "NAME=there.dat,RECL=4,NEW", ACCESS_OUTPUT), 0);
    EXPECT_EQ(testFileName(qualified("there.dat").c_str()), 2);
}

TEST(PrintCopy, LoginNamesAreCleaned)
{
    // Letters, digits, dot, dash and underscore stay; each other character here becomes one
    // underscore. The result can serve as a folder name, so "..", which would mean the parent
    // folder, becomes "_" like an empty or null name.
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"alice", "alice"}, {"Bob.Smith-2_x", "Bob.Smith-2_x"}, {"../../etc", ".._.._etc"},
        {"a b\\c", "a_b_c"}, {"", "_"}, {"..", "_"}, {nullptr, "_"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cleanLoginName(c.in), c.out) << (c.in ? c.in : "(null)");
}

TEST(PrintCopy, FileNameFromTheSettings)
{
    resetConfigSettings();
    PrintDirSettings& pd = configSettings().printDir;
    EXPECT_EQ(printCopyFileName("C:\\APPS\\REPORT.BR", 7, "amy", 2024, 3, 5, 9, 4), "REPORT.prt");
    pd.date = true;
    pd.channel = true;
    // The date is padded to eight digits, and the channel number takes the place of the "prt"
    // extension.
    EXPECT_EQ(printCopyFileName("C:\\APPS\\REPORT.BR", 7, "amy", 2024, 3, 5, 9, 4), "REPORT-20240305.7");
    pd.time = true;
    pd.loginName = true;
    // The parts come in a fixed order: program, login name, date, time. An empty program gives
    // "no_pgm", and 9:04 is written 0904.
    EXPECT_EQ(printCopyFileName("", 12, "amy", 2024, 3, 5, 9, 4), "no_pgm-amy-20240305-0904.12");
    resetConfigSettings();
}

TEST_F(FileActionsTest, PrintCopyIntoLoginFolder)
{
    ASSERT_EQ(mkdir((root_ + "/data/copies").c_str(), 0755), 0);
    {
        // The inner block closes the stream, so the seven bytes are on disk before the copy is
        // made.
        std::ofstream out(root_ + "/data/spool.txt");
        out << "printed";
    }
    PrintDirSettings& pd = configSettings().printDir;
    pd.directory = "copies";
    pd.loginNameFolder = true;
    setPrintCopyLoginName("../x y");
    ASSERT_EQ(keepPrintCopy(qualified("spool.txt").c_str(), 3), 0);
    struct stat st;
    // Only "copies" was made above; the folder with the cleaned login name is created by the copy.
    EXPECT_EQ(stat((root_ + "/data/copies/.._x_y/no_pgm.prt").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 7);
}

} // namespace
