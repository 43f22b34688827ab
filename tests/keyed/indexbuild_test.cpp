// The temporary index a prepared open asks for is built by INDEX, and the
// open reads the data file through it.
#include "zqs/files/closech.h"
#include "zqs/files/open.h"
#include "zqs/files/recio.h"
#include "zqs/keyed/indexcmd.h"
#include "zqs/keyed/keyedio.h"

#include "tests/files/channel_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

using namespace zq;

namespace {

// Tests that opening a data file with a temporary index builds that index and reads through it.
// The fixture installs keyed file support and the index builder on top of the channel fixture. The
// test writes four records through channel 1, closes it, opens the file again on channel 2 from a
// prepared description, and collects the records in key order.
class PreparedIndex : public zq::testing::ChannelFileTest {
protected:
    void SetUp() override
    {
        ChannelFileTest::SetUp();
        installKeyedFiles();
        keyed::installIndexBuilder();
    }
    void TearDown() override
    {
        // The builder is set globally, so it is taken out again before the base fixture is torn
        // down.
        setIndexBuilder(nullptr);
        ChannelFileTest::TearDown();
    }
};

TEST_F(PreparedIndex, BuildsTheKeyAndReadsInItsOrder)
{
    {
        OpenDescriptor d;
        d.channel = 1;
        d.kind = FILETYPE_INTERNAL;
        d.access = ACCESS_OUTPUT;
        const std::string text = "NAME=p.dat,RECL=6,NEW";
        ASSERT_EQ(openChannel(text.c_str(), static_cast<int>(text.size()), nullptr, d), 0);
        // Two key letters, then the arrival number, so the order read back shows how the two MM
        // records were placed.
        for (const char* k : {"ZZ0001", "MM0002", "AA0003", "MM0004"}) {
            ufcb& u = *findChannel(1);
            std::memcpy(recordData(u), k, 6);
            setBufferLength(u, 6);
            u.ufrec = 0;
            ASSERT_EQ(performFileAction(u, ACTION_WRITE_INTERNAL, 0), 0);
        }
        ASSERT_EQ(closeChannel(findChannel(1), CloseOptions{}, currentFileChain()), 0);
    }
    PreparedOpen p;
    std::snprintf(p.dataName, sizeof p.dataName, "p.dat");
    const std::int32_t positions[] = {1, 0}, lengths[] = {2, 0};
    // Only pointers are stored, so both arrays must live until openChannel has returned.
    p.positions = positions;
    p.lengths = lengths;
    p.kind = FILETYPE_INTERNAL;
    p.organisation = ORG_KEYED;
    p.access = ACCESS_INPUT;
    p.share = SHARE_INSHRI;
    p.temporaryIndex = true;
    OpenDescriptor d;
    d.channel = 2;
    d.quiet = 1;
    ASSERT_EQ(openChannel(nullptr, 0, &p, d), 0);
    ufcb& u = *findChannel(2);
    std::string order;
    ASSERT_EQ(performFileAction(u, ACTION_KEY_FIRST, 0), 0);
    // The first-key action only positions: the first read here must still give AA0003. Any nonzero
    // result ends the loop, and the comparison below catches one that came too early.
    while (performFileAction(u, 110, 0) == 0)
        order += std::string(reinterpret_cast<char*>(recordData(u)), 6) + " ";
    EXPECT_EQ(order, "AA0003 MM0002 MM0004 ZZ0001 ") << "duplicate keys allowed, in record order";
    // Read before the close, after which u must not be used.
    const std::string keyFile = u.ufkbfcb ? u.ufkbfcb->fullName : "";
    EXPECT_FALSE(keyFile.empty());
    ASSERT_EQ(closeChannel(&u, CloseOptions{}, currentFileChain()), 0);
}

} // namespace
