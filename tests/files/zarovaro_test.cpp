// Workstation IDs between real processes: every case forks interpreters that
// share one zarovaro.dat through the OS file layer.
#include "zqs/files/zarovaro.h"

#include "zqs/runtime/common.h"
#include "zqs/runtime/drives.h"

#include "peer.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace zq;

namespace {

using zq::testing::Peer;

// Carries one peer's report back to the parent; readClaim fills the fields in the order
// assignAndHold sends them.
struct Claim {
    int error, wsid, session;
    std::string message;
};

// Gives each test its own directory, mapped as drive C:, so that the peers of one test meet in the
// same zarovaro.dat and separate tests do not.
class ZarovaroTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the final name over the X's, so the template has to be a writable array
        // and not a string literal.
        char tmpl[] = "/tmp/zqwsidXXXXXX";
        root_ = mkdtemp(tmpl);
        resetDriveTable();
        // This is set up in the parent before a test starts a peer, so forked children inherit
        // both the drive and the lock mode.
        ASSERT_EQ(applyDriveStatement("C:", root_.c_str(), nullptr, "\\"), 0);
        setLockOffsetMode(2);
    }
    void TearDown() override { std::system(("rm -rf " + root_).c_str()); }

    // A peer that assigns a WSID, reports it, and keeps it until released.
    static void assignAndHold(Peer& p, int requested, int increment, const char* login, int live = 0, int mask = 0,
                              int mode = 2)
    {
        setLockOffsetMode(mode);
        setZarovaroPath("C:\\");
        setWsidLoginName(login);
        std::string message;
        int e = assignWSID(message, requested, increment, live, mask);
        if (e == 0)
            writeWsidUserName(currentWsid(), login);
        // The send order is a contract with readClaim: error, WSID, session, message. They go out
        // on failure too, so the parent can read a full claim either way.
        p.send(e);
        p.send(currentWsid());
        p.send(currentSession());
        p.sendText(message);
        // The WSID stays held from here until the parent lets go, which lets a test inspect the
        // file or start rivals while the claim is live.
        p.awaitRelease();
        if (e == 0)
            releaseWsid();
    }
    // Once this returns, the peer has finished its assignment and written its user name, so tests
    // also use it to order one peer after another.
    static Claim readClaim(Peer& p)
    {
        Claim c;
        c.error = p.receive();
        c.wsid = p.receive();
        c.session = p.receive();
        c.message = p.receiveText();
        return c;
    }
    // Reads the file past the locking layer as raw bytes; a file that cannot be opened gives an
    // empty string.
    std::string fileBytes() const
    {
        std::ifstream f(root_ + "/zarovaro.dat", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(f), {});
    }

    std::string root_;
};

TEST_F(ZarovaroTest, FirstUserRewritesTheFileAndTakesTheRequestedWsid)
{
    // Stale contents from an earlier run: the first user rewrites them.
    std::ofstream(root_ + "/zarovaro.dat") << std::string(5000, 'Q');
    Peer a([](Peer& p) { assignAndHold(p, 1, 1, "alice"); });
    Claim c = readClaim(a);
    ASSERT_EQ(c.error, 0) << c.message;
    EXPECT_EQ(c.wsid, 1);
    EXPECT_EQ(c.session, 1);

    // Peer a is still waiting for its release, so this snapshot shows the file with the WSID in
    // use.
    std::string f = fileBytes();
    // The size is a 1024-byte header plus 1000 name slots of 64 bytes: 1024 + 64000 = 65024.
    ASSERT_EQ(f.size(), 65024u);
    EXPECT_EQ(f.substr(0, 4), std::string("\x04\0\0\0", 4)); // OPTION 33 31
    EXPECT_EQ(f.substr(4, 20), std::string(20, ' '));
    EXPECT_EQ(f[24 + 0], ' ');
    // Marks start at byte 24 with one byte per WSID, so WSID 1 is byte 25.
    EXPECT_EQ(f[24 + 1], 'X');
    EXPECT_EQ(f.substr(26, 1024 - 26), std::string(1024 - 26, ' '));
    // The slot of WSID n starts at 1024 + 64 * n, and a written name is filled up with NULs: 5
    // letters and 59 NULs for alice.
    EXPECT_EQ(f.substr(1024 + 64, 64), std::string("alice") + std::string(59, '\0'));
    std::string blankSlot = std::string(63, ' ') + std::string(1, '\0');
    EXPECT_EQ(f.substr(1024, 64), blankSlot);
    EXPECT_EQ(f.substr(1024 + 64 * 999, 64), blankSlot);

    a.join();
    // The release clears the mark; the file stays.
    f = fileBytes();
    ASSERT_EQ(f.size(), 65024u);
    EXPECT_EQ(f[25], ' ');
}

TEST_F(ZarovaroTest, ConcurrentProcessesGetDistinctWsids)
{
    std::vector<std::unique_ptr<Peer>> peers;
    for (int i = 0; i < 4; ++i)
        peers.push_back(std::make_unique<Peer>([](Peer& p) { assignAndHold(p, 5, 1, "user"); }));
    // All four peers are started before a claim is read, so their assignments can overlap, and
    // each keeps its ID while the others search.
    std::vector<int> ids;
    for (auto& p : peers) {
        Claim c = readClaim(*p);
        ASSERT_EQ(c.error, 0) << c.message;
        ids.push_back(c.wsid);
    }
    // Which peer gets which ID depends on scheduling; just the set 5 to 8 is certain.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<int>{5, 6, 7, 8}));
}

TEST_F(ZarovaroTest, RequestedWsidInUseIsReportedWithItsUser)
{
    // With increment 0 no other ID is tried, so the second request for 5 must fail instead of
    // moving on to 6.
    Peer a([](Peer& p) { assignAndHold(p, 5, 0, "alice"); });
    ASSERT_EQ(readClaim(a).error, 0);
    Peer b([](Peer& p) { assignAndHold(p, 5, 0, "bob"); });
    Claim c = readClaim(b);
    EXPECT_EQ(c.error, 10013);
    EXPECT_EQ(c.message, "The requested Workstation ID (5) is already in use by alice.\n");

    // Searching upwards from 998 runs off the end.
    Peer d([](Peer& p) { assignAndHold(p, 999, 0, "dora"); });
    // WSID 999 has the last slot, so eve's step of 1 from there leads to 1000, the ID named in the
    // message.
    ASSERT_EQ(readClaim(d).wsid, 999);
    Peer e([](Peer& p) { assignAndHold(p, 999, 1, "eve"); });
    c = readClaim(e);
    EXPECT_EQ(c.error, 10013);
    EXPECT_EQ(c.message, "All wsid's tried by 999 1 are in use.  Last attempted ID was 1000.\n");
}

TEST_F(ZarovaroTest, SameUserTakesTheNextFreeSessionOfItsWsid)
{
    Peer a([](Peer& p) { assignAndHold(p, 7, 0, "bob"); });
    ASSERT_EQ(readClaim(a).session, 1);
    // The mask has bits 1 and 2 set, meaning sessions 1 and 2 are taken, so the same login gets
    // session 3 instead of error 10013.
    Peer b([](Peer& p) { assignAndHold(p, 7, 0, "bob", 2, (1 << 1) | (1 << 2)); });
    Claim c = readClaim(b);
    ASSERT_EQ(c.error, 0) << c.message;
    EXPECT_EQ(c.wsid, 7);
    EXPECT_EQ(c.session, 3);
}

TEST_F(ZarovaroTest, StaleMarkIsSweptAndOptionMismatchRefused)
{
    // The keeper holds its WSID through the whole test. Without it the next peer would be the
    // first user and rewrite the file, wiping both the stale mark and the stored option.
    Peer keeper([](Peer& p) { assignAndHold(p, 1, 1, "keeper"); });
    ASSERT_EQ(readClaim(keeper).wsid, 1);
    // A process that ends without releasing leaves its mark behind.
    Peer crashed([](Peer& p) {
        setZarovaroPath("C:\\");
        std::string m;
        p.send(assignWSID(m, 3, 0, 0, 0));
        // _exit ends the process at once, with no releaseWsid and no exit handlers, so the mark
        // byte stays set.
        _exit(0);
    });
    ASSERT_EQ(crashed.receive(), 0);
    crashed.join();
    EXPECT_EQ(fileBytes()[24 + 3], 'X');
    // Increment 0 allows just ID 3, so success proves that the leftover mark was not taken for a
    // live user.
    Peer again([](Peer& p) { assignAndHold(p, 3, 0, "again"); });
    Claim c = readClaim(again);
    EXPECT_EQ(c.error, 0) << c.message;
    EXPECT_EQ(c.wsid, 3);

    // This peer runs with lock mode 3 while the file was started under mode 2.
    Peer other([](Peer& p) { assignAndHold(p, 20, 1, "other", 0, 0, 3); });
    c = readClaim(other);
    EXPECT_EQ(c.error, 10016);
    EXPECT_EQ(c.message, "OPTION 33 mismatch using zarovaro.dat\n");
}

TEST_F(ZarovaroTest, ListingShowsEveryLiveUser)
{
    Peer a([](Peer& p) { assignAndHold(p, 2, 0, "amy"); });
    ASSERT_EQ(readClaim(a).error, 0);
    Peer b([](Peer& p) {
        setZarovaroPath("C:\\");
        std::string m;
        int e = assignWSID(m, 4, 0, 0, 0);
        writeWsidUserName(4, std::string(100, 'n').c_str()); // cut to 63 bytes
        std::vector<ZarovaroUserInfo> list;
        // The listing is skipped when the assignment failed, so the first error is the one
        // reported.
        e = e ? e : listNetworkUsers(list);
        p.send(e);
        p.send(static_cast<int>(list.size()));
        for (auto& u : list) {
            p.send(u.wsid);
            p.sendText(u.name);
        }
        releaseWsid();
    });
    ASSERT_EQ(b.receive(), 0);
    // The count is asserted before the entries are read, because a shorter list would leave the
    // later receives without matching sends.
    ASSERT_EQ(b.receive(), 2);
    EXPECT_EQ(b.receive(), 2);
    EXPECT_EQ(b.receiveText(), "amy");
    EXPECT_EQ(b.receive(), 4);
    EXPECT_EQ(b.receiveText(), std::string(63, 'n'));
}

TEST_F(ZarovaroTest, StartupEntryCountsStationsAndEntersTheLogin)
{
    Peer a([](Peer& p) { assignAndHold(p, 1, 1, "first"); });
    ASSERT_EQ(readClaim(a).error, 0);
    Peer b([](Peer& p) {
        int wsid = 0, session = 0;
        std::string m;
        // WSID 1 is held by the first peer, so the search from 1 in steps of 1 ends at 2.
        int e = assignStartupWsid("C:\\", "second", false, 1, 1, 0, 0, wsid, session, m);
        enterWsidLoginName("second");
        char slot[ZAROVARO_SLOT_LENGTH] = {};
        readWsidUserName(wsid, slot);
        p.send(e);
        p.send(wsid);
        p.send(session);
        p.send(countNetworkStations());
        p.sendText(slot);
        releaseWsid();
        // After the release the server file is closed and the current WSID is back to -1.
        p.send(serverFileOpen() ? 1 : 0);
        p.send(currentWsid());
    });
    EXPECT_EQ(b.receive(), 0);
    EXPECT_EQ(b.receive(), 2);
    EXPECT_EQ(b.receive(), 1);
    EXPECT_EQ(b.receive(), 2);
    EXPECT_EQ(b.receiveText(), "second");
    EXPECT_EQ(b.receive(), 0);
    EXPECT_EQ(b.receive(), -1);
}

TEST(ZarovaroHeaderTest, ParsesVersionAndMarks)
{
    std::uint8_t image[ZAROVARO_HEADER_LENGTH];
    buildZarovaroHeader(6, image);
    image[24 + 9] = 'x';
    ZarovaroHeader h;
    ASSERT_TRUE(parseZarovaroHeader(image, sizeof image, h));
    EXPECT_EQ(h.version, 6);
    EXPECT_EQ(h.marks[9], 'x');
    EXPECT_EQ(h.marks[8], ' ');
    // One byte less than the 1024-byte header is refused.
    EXPECT_FALSE(parseZarovaroHeader(image, 1023, h));
}

} // namespace
