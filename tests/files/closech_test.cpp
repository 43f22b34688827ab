/*
 * Closes channels one at a time, with options decoded from a close clause, and all together as at
 * the end of a run. Each test opens files in the fixture's data folder, closes them, then checks
 * the answer, which channels findChannel still finds and what is left on disk. A flush hook fails
 * for the channel that g_failingChannel names, so an error can be staged without a real disk
 * fault. That global must be back at -1 before leftover channels are closed, or the clean-up fails
 * too.
 */
#include "zqs/files/closech.h"

#include "zqs/files/open.h"
#include "zqs/files/recio.h"
#include "zqs/runtime/drives.h"
#include "zqs/shared/file_os.h"

#include "channel_fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>

using namespace zq;

namespace {

// The flush hook captures nothing, so it reads this at call time; a test can arm it after SetUp.
// -1 matches no channel opened here.
int g_failingChannel = -1;

class CloseTest : public zq::testing::ChannelFileTest {
protected:
    void SetUp() override
    {
        ChannelFileTest::SetUp();
        ChannelCloseHooks hooks;
        hooks.flushPendingOutput = [](ufcb& u) { return u.ufnbr == g_failingChannel ? 4239 : 0; };
        setChannelCloseHooks(hooks);
    }
    void TearDown() override
    {
        // The order counts: with the failure disarmed first, mode 2 can close what the test left
        // open, NOCLOSE channels included, before the hooks and the base fixture go.
        g_failingChannel = -1;
        closeProgramChannels(2, nullptr);
        setChannelCloseHooks(ChannelCloseHooks{});
        ChannelFileTest::TearDown();
    }
    // `extra` is pasted onto the end, so it brings its own comma, as in ",NOCLOSE". The channel
    // number is part of the file name, so several can be open at once, and REPLACE lets a later
    // round reuse the file.
    int openDisplay(int channel, const std::string& extra = "")
    {
        std::string text = "NAME=out" + std::to_string(channel) + ".txt,RECL=20,REPLACE" + extra;
        OpenDescriptor d;
        d.channel = channel;
        d.kind = FILETYPE_DISPLAY_REQUEST;
        d.access = ACCESS_OUTPUT;
        int r = openChannel(text.c_str(), static_cast<int>(text.size()), nullptr, d);
        // Only after a successful open is there a channel to find; the pointer is dereferenced
        // unchecked.
        if (r == 0)
            setBufferLength(*findChannel(channel), 5); // a pending line
        return r;
    }
    int openInternal(int channel, const std::string& text)
    {
        OpenDescriptor d;
        d.channel = channel;
        d.kind = FILETYPE_INTERNAL;
        d.access = ACCESS_OUTIN;
        return openChannel(text.c_str(), static_cast<int>(text.size()), nullptr, d);
    }
    bool exists(const std::string& name)
    {
        struct stat st;
        return stat((root_ + "/data/" + name).c_str(), &st) == 0;
    }
    // -1 tells a missing file from an empty one, which gives 0.
    long sizeOf(const std::string& name)
    {
        struct stat st;
        return stat((root_ + "/data/" + name).c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
    }
    // The console stays in the chain, so the count is 1 when every other channel is closed.
    int countChannels()
    {
        int n = 0;
        for (ufcb* u = currentFileChain().head; u; u = u->ufnext)
            ++n;
        return n;
    }
};

TEST_F(CloseTest, ChannelZeroIsNeverClosed)
{
    ufcb* console = currentFileChain().head;
    EXPECT_EQ(closeChannel(console, CloseOptions{}, currentFileChain()), 0);
    EXPECT_EQ(currentFileChain().head, console);
    EXPECT_EQ(closeProgramChannels(2, nullptr), 0);
    EXPECT_EQ(currentFileChain().head, console);
}

TEST_F(CloseTest, CloseClauseDecoding)
{
    // The 0x40 bit marks the last byte of a clause and is stripped: this one gives first =
    // CLOSE_DROP, second = 0. Without the bit the following byte is read as the second option. A
    // null clause gives no options.
    const std::uint8_t one[] = {0x40 | CLOSE_DROP};
    const std::uint8_t two[] = {CLOSE_FREE, CLOSE_RELEASE};
    CloseOptions a = decodeCloseClause(one), b = decodeCloseClause(two), c = decodeCloseClause(nullptr);
    EXPECT_EQ(a.first, CLOSE_DROP);
    EXPECT_EQ(a.second, 0);
    EXPECT_EQ(b.first, CLOSE_FREE);
    EXPECT_EQ(b.second, CLOSE_RELEASE);
    EXPECT_EQ(c.first, 0);
}

TEST_F(CloseTest, EndOfRunModesAndNoclose)
{
    ASSERT_EQ(openDisplay(1), 0);
    ASSERT_EQ(openDisplay(2, ",NOCLOSE"), 0);
    // Mode 1 passes over the NOCLOSE channel, while mode 2 takes it as well; after that no file
    // block may remain.
    EXPECT_EQ(closeProgramChannels(1, nullptr), 0);
    EXPECT_EQ(findChannel(1), nullptr);
    EXPECT_NE(findChannel(2), nullptr);
    EXPECT_EQ(closeProgramChannels(2, nullptr), 0);
    EXPECT_EQ(findChannel(2), nullptr);
    EXPECT_EQ(countFileBlocks(), 0);
}

TEST_F(CloseTest, FailingChannelAtEndOfRun)
{
    struct Case {
        int mode;
        bool option69;
        bool othersClosed;
        int answered;
    } cases[] = {
        {1, false, false, 4239}, // the first error stops the close
        {2, false, false, 4239},
        {3, false, true, 4239},  // mode 3 goes on and answers it
        {1, true, true, 0},      // OPTION 69 goes on and only logs it
        {3, true, true, 0},
    };
    for (const auto& c : cases) {
        settings_.closeGoesOn = c.option69;
        // The round before left channel 2 open, and channel 1 too where the close stopped, so they
        // are closed with the failure disarmed before being opened again.
        g_failingChannel = -1;
        closeProgramChannels(2, nullptr);
        for (int ch : {1, 2, 3})
            ASSERT_EQ(openDisplay(ch), 0);
        g_failingChannel = 2;
        // Closed from the last opened: 3 goes, 2 fails, then 1 only when the close goes on.
        EXPECT_EQ(closeProgramChannels(c.mode, nullptr), c.answered) << c.mode << c.option69;
        EXPECT_EQ(findChannel(3), nullptr);
        EXPECT_NE(findChannel(2), nullptr);
        EXPECT_EQ(findChannel(1) == nullptr, c.othersClosed) << c.mode << c.option69;
    }
}

TEST_F(CloseTest, DropAndFree)
{
    ASSERT_EQ(openInternal(1, "NAME=d.dat,RECL=10,NEW"), 0);
    ufcb* u = findChannel(1);
    u->ufrec = 0;
    setBufferLength(*u, 10);
    ASSERT_EQ(performFileAction(*u, ACTION_WRITE_INTERNAL, 0), 0);
    // The channel holds the file alone: its write is gathered until a point
    // where another process could look (here the program's end).
    ASSERT_EQ(flushGatheredWrites(), 0);
    // A slot is the record length plus one, 11 bytes here: two slots of header and one record make
    // 33. DROP takes the record away and leaves 22.
    EXPECT_EQ(sizeOf("d.dat"), 33);
    const std::uint8_t drop[] = {0x40 | CLOSE_DROP};
    ASSERT_EQ(closeChannel(u, drop, currentFileChain()), 0);
    EXPECT_EQ(sizeOf("d.dat"), 22); // the header stays

    // Shared channels may not drop or free: nothing is closed.
    ASSERT_EQ(openInternal(1, "NAME=d.dat,SHR"), 0);
    ASSERT_EQ(openInternal(2, "NAME=d.dat,SHR"), 0);
    const std::uint8_t free[] = {0x40 | CLOSE_FREE};
    EXPECT_EQ(closeChannel(findChannel(1), free, currentFileChain()), 4148);
    EXPECT_NE(findChannel(1), nullptr);
    EXPECT_NE(findChannel(2), nullptr);
    EXPECT_EQ(closeProgramChannels(2, nullptr), 0);

    ASSERT_EQ(openInternal(1, "NAME=d.dat"), 0);
    // With no other channel on the file the same clause goes through and deletes it, leaving just
    // the console in the chain.
    ASSERT_EQ(closeChannel(findChannel(1), free, currentFileChain()), 0);
    EXPECT_FALSE(exists("d.dat"));
    EXPECT_EQ(countChannels(), 1);
}

} // namespace
