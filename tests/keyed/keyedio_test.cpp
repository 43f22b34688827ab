// Keyed channels through the file layer's entry points: OPEN with KFNAME,
// the keyed read codes, and WRITE, REWRITE and DELETE keeping every key
// file current, for each engine.
#include "zqs/files/closech.h"
#include "zqs/files/open.h"
#include "zqs/files/recio.h"
#include "zqs/keyed/keyedio.h"

#include "tests/files/channel_fixture.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <map>
#include <random>
#include <sys/wait.h>
#include <unistd.h>

using namespace zq;

namespace {

constexpr int V1 = 1, V2 = 2, ISAM = 4;
constexpr int READ_REC = 99, REREAD_KEY = 104, PRIOR = 105, KEY_EQ = 107, KEY_GE = 108, LAST = 109, NEXT = 110;

class KeyedChannels : public zq::testing::ChannelFileTest, public ::testing::WithParamInterface<int> {
protected:
    void SetUp() override
    {
        ChannelFileTest::SetUp();
        installKeyedFiles();
        settings_.defaultBtreeVersion = GetParam() == V2 ? 2 : 1;
        settings_.isamDefault = GetParam() == ISAM;
    }
    int open(int channel, const std::string& text, int access, int org = ORG_KEYED)
    {
        OpenDescriptor d;
        d.channel = channel;
        d.kind = FILETYPE_INTERNAL;
        d.access = access;
        d.organisation = org;
        return openChannel(text.c_str(), static_cast<int>(text.size()), nullptr, d);
    }
    int close(int channel) { return closeChannel(findChannel(channel), CloseOptions{}, currentFileChain()); }
    ufcb& ch(int n) { return *findChannel(n); }
    int write(int channel, const std::string& data)
    {
        ufcb& u = ch(channel);
        std::memset(recordData(u), ' ', static_cast<std::size_t>(u.ufreclen));
        std::memcpy(recordData(u), data.data(), std::min<std::size_t>(data.size(), u.ufreclen));
        setBufferLength(u, u.ufreclen);
        u.ufrec = 0;
        return performFileAction(u, u.ufkbfcb ? ACTION_WRITE_KEYED : ACTION_WRITE_INTERNAL, 0);
    }
    void setKey(int channel, const std::string& key)
    {
        ufcb& u = ch(channel);
        std::free(u.ufkeybuf);
        u.ufkeybuf = static_cast<std::uint8_t*>(std::malloc(4 + key.size() + 1));
        const auto n = static_cast<std::int32_t>(key.size());
        std::memcpy(u.ufkeybuf, &n, 4);
        std::memcpy(u.ufkeybuf + 4, key.data(), key.size());
    }
    // The record read by code, as its first n bytes, or the error number.
    std::string read(int channel, int code, const std::string& key = "", int n = 6)
    {
        if (code == KEY_EQ || code == KEY_GE)
            setKey(channel, key);
        int r = performFileAction(ch(channel), code, 0);
        if (r)
            return std::to_string(r);
        return std::string(reinterpret_cast<char*>(recordData(ch(channel))), static_cast<std::size_t>(n));
    }
    // Every record in key order through the channel.
    std::vector<std::string> all(int channel, int n = 6)
    {
        std::vector<std::string> out;
        EXPECT_EQ(performFileAction(ch(channel), 88, 0), 0);
        for (std::string s = read(channel, NEXT, "", n); s.size() == static_cast<std::size_t>(n) && out.size() < 100000;
             s = read(channel, NEXT, "", n))
            out.push_back(s);
        return out;
    }
    // The bytes from shift on from the first copy of from in the file made
    // to, as a program that does not know of the key files could.
    void overwrite(const std::string& name, const std::string& from, const std::string& to, int shift = 0)
    {
        const std::vector<std::uint8_t> b = bytes(name);
        const auto at = static_cast<std::int64_t>(std::string(b.begin(), b.end()).find(from)) + shift;
        ASSERT_GE(at, 0);
        const int fd = ::open((root_ + "/data/" + name).c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(::pwrite(fd, to.data(), to.size(), static_cast<off_t>(at)), static_cast<ssize_t>(to.size()));
        ::close(fd);
    }
    std::string keyOpen(const std::string& name, const char* extra = "")
    {
        return "NAME=" + name + ".dat,KFNAME=" + name + ".key,KPS=1,KLN=4,RECL=20" + extra;
    }
};

TEST_P(KeyedChannels, ReadsByKeyAndInKeyOrder)
{
    ASSERT_EQ(open(1, keyOpen("a", ",NEW"), ACCESS_OUTIN), 0);
    for (const char* r : {"M001ma", "C003cc", "X010xx", "C001ca", "A000aa", "M000mm"})
        ASSERT_EQ(write(1, r), 0);
    EXPECT_EQ(all(1), (std::vector<std::string>{"A000aa", "C001ca", "C003cc", "M000mm", "M001ma", "X010xx"}));
    EXPECT_EQ(read(1, KEY_EQ, "C003"), "C003cc");
    EXPECT_EQ(ch(1).ufrec, 2);
    EXPECT_EQ(read(1, KEY_EQ, "C"), "C001ca") << "a leading part finds the first such key";
    EXPECT_EQ(read(1, KEY_EQ, "C002"), "4272");
    EXPECT_EQ(read(1, KEY_GE, "C002"), "C003cc");
    EXPECT_EQ(read(1, KEY_GE, "N"), "X010xx");
    EXPECT_EQ(read(1, KEY_GE, "Y"), "4272");
    EXPECT_EQ(read(1, NEXT), "4270") << "after X010 nothing follows";
    EXPECT_EQ(read(1, PRIOR), "M001ma") << "the position stayed on the last key";
    EXPECT_EQ(read(1, LAST), "X010xx");
    EXPECT_EQ(read(1, REREAD_KEY), "X010xx");
    // The file reads back the same after closing.
    ASSERT_EQ(close(1), 0);
    ASSERT_EQ(open(2, "NAME=a.dat,KFNAME=a.key", ACCESS_INPUT), 0);
    EXPECT_EQ(read(2, KEY_EQ, "M000"), "M000mm");
    EXPECT_EQ(all(2).size(), 6u);
}

TEST_P(KeyedChannels, RereadRightAfterOpen)
{
    ASSERT_EQ(open(1, keyOpen("r", ",NEW"), ACCESS_OUTIN), 0);
    ASSERT_EQ(write(1, "K001aa"), 0);
    ASSERT_EQ(close(1), 0);
    ASSERT_EQ(open(1, "NAME=r.dat,KFNAME=r.key", ACCESS_INPUT), 0);
    EXPECT_EQ(read(1, REREAD_KEY), GetParam() == ISAM ? "4270" : "715");
}

TEST_P(KeyedChannels, DeletedRecordsArePassedOver)
{
    ASSERT_EQ(open(1, keyOpen("d", ",NEW"), ACCESS_OUTIN), 0);
    for (const char* r : {"B001b1", "B002b2", "C001c1", "D001d1"})
        ASSERT_EQ(write(1, r), 0);
    // A second channel on the same data file without the key file deletes
    // the B001 record behind the keyed one's back... through the keys.
    ASSERT_EQ(read(1, KEY_EQ, "B001"), "B001b1");
    ASSERT_EQ(performFileAction(ch(1), ACTION_DELETE_KEYED, 0), 0);
    EXPECT_EQ(read(1, KEY_EQ, "B"), "B002b2");
    ASSERT_EQ(performFileAction(ch(1), ACTION_DELETE_KEYED, 0), 0);
    EXPECT_EQ(read(1, KEY_EQ, "B"), "4272") << "both B keys are gone";
    EXPECT_EQ(read(1, KEY_GE, "B"), "C001c1");
    EXPECT_EQ(all(1), (std::vector<std::string>{"C001c1", "D001d1"}));
}

TEST_P(KeyedChannels, RewriteMovesTheKey)
{
    ASSERT_EQ(open(1, keyOpen("w", ",NEW"), ACCESS_OUTIN), 0);
    for (const char* r : {"A001aa", "B001bb", "C001cc"})
        ASSERT_EQ(write(1, r), 0);
    ASSERT_EQ(read(1, KEY_EQ, "B001"), "B001bb");
    std::memcpy(recordData(ch(1)), "Z009zz", 6);
    ASSERT_EQ(performFileAction(ch(1), ACTION_REWRITE_KEYED, 0), 0);
    EXPECT_EQ(read(1, KEY_EQ, "B001"), "4272");
    EXPECT_EQ(read(1, KEY_EQ, "Z009"), "Z009zz");
    EXPECT_EQ(ch(1).ufrec, 2) << "the record kept its place";
    // A rewrite that keeps the key leaves the key file as it is.
    std::memcpy(recordData(ch(1)) + 4, "ZZ", 2);
    ASSERT_EQ(performFileAction(ch(1), ACTION_REWRITE_KEYED, 0), 0);
    EXPECT_EQ(all(1), (std::vector<std::string>{"A001aa", "C001cc", "Z009ZZ"}));
}

TEST_P(KeyedChannels, KeyOnlyReadsGiveTheKeyAndItsRecord)
{
    ASSERT_EQ(open(1, keyOpen("k", ",NEW"), ACCESS_OUTIN), 0);
    ASSERT_EQ(write(1, "Q001qq"), 0);
    ASSERT_EQ(write(1, "P002pp"), 0);
    setKeyOnlyRead(true);
    ASSERT_EQ(read(1, KEY_EQ, "Q001", 4), "Q001");
    EXPECT_FALSE(keyOnlyRead()) << "the read took the flag";
    std::uint32_t recno;
    std::memcpy(&recno, recordData(ch(1)) + 4, 4);
    EXPECT_EQ(recno, 1u);
    EXPECT_EQ(bufferLength(ch(1)), GetParam() == ISAM ? 12 : 8);
    if (GetParam() == ISAM) {
        std::uint32_t entry;
        std::memcpy(&entry, recordData(ch(1)) + 8, 4);
        EXPECT_EQ(entry, 1u);
    }
}

// Two key files on one data file: a WRITE through either keeps both.
TEST_P(KeyedChannels, EveryKeyFileOfTheDataFileIsKeptCurrent)
{
    ASSERT_EQ(open(1, "NAME=m.dat,KFNAME=m1.key,KPS=1,KLN=4,RECL=20,NEW", ACCESS_OUTIN), 0);
    ASSERT_EQ(close(1), 0);
    ASSERT_EQ(open(1, "NAME=m.dat,KFNAME=m1.key", ACCESS_OUTIN), 0);
    ASSERT_EQ(open(2, "NAME=m.dat,KFNAME=m2.key,KPS=5,KLN=2,RECL=20,USE", ACCESS_OUTIN), 0);
    for (const char* r : {"A001zz", "B001yy", "C001xx"})
        ASSERT_EQ(write(1, r), 0);
    ASSERT_EQ(write(2, "D001ww"), 0);
    EXPECT_EQ(all(2), (std::vector<std::string>{"D001ww", "C001xx", "B001yy", "A001zz"}));
    EXPECT_EQ(all(1), (std::vector<std::string>{"A001zz", "B001yy", "C001xx", "D001ww"}));
    ASSERT_EQ(read(2, KEY_EQ, "yy"), "B001yy");
    ASSERT_EQ(performFileAction(ch(2), ACTION_DELETE_KEYED, 0), 0);
    EXPECT_EQ(read(1, KEY_EQ, "B001"), "4272");
    ASSERT_EQ(read(1, KEY_EQ, "C001"), "C001xx");
    std::memcpy(recordData(ch(1)), "E001vv", 6);
    ASSERT_EQ(performFileAction(ch(1), ACTION_REWRITE_KEYED, 0), 0);
    EXPECT_EQ(read(2, KEY_EQ, "vv"), "E001vv");
    EXPECT_EQ(read(2, KEY_EQ, "xx"), "4272");
}

// A write whose key cannot be built for the second key file changes
// nothing: not the record, not the first key file.
TEST_P(KeyedChannels, AFailedWriteLeavesEverythingAsItWas)
{
    ASSERT_EQ(open(1, "NAME=f.dat,KFNAME=f1.key,KPS=1,KLN=4,RECL=20,NEW", ACCESS_OUTIN), 0);
    ASSERT_EQ(close(1), 0);
    ASSERT_EQ(open(1, "NAME=f.dat,KFNAME=f1.key", ACCESS_OUTIN), 0);
    ASSERT_EQ(open(2, "NAME=f.dat,KFNAME=f2.key,KPS=5Y,KLN=4,RECL=20,USE", ACCESS_OUTIN), 0);
    ASSERT_EQ(write(1, "A0019901"), 0);
    const auto data = bytes("f.dat");
    const auto key1 = bytes("f1.key");
    EXPECT_EQ(write(1, "B001XX01"), 4120) << "letters in a year key";
    EXPECT_EQ(bytes("f.dat"), data);
    EXPECT_EQ(bytes("f1.key"), key1);
    EXPECT_EQ(read(1, KEY_EQ, "B001"), "4272");
    settings_.acceptInvalidYearKeys = true;
    EXPECT_EQ(write(1, "B001XX01"), 0) << "OPTION 27 takes the key as it is";
    EXPECT_EQ(read(2, KEY_EQ, "XX01"), "B001XX");
}

// Year keys order by century around BASEYEAR.
TEST_P(KeyedChannels, YearKeysSortByBaseYear)
{
    settings_.baseYear = 1950;
    ASSERT_EQ(open(1, "NAME=y.dat,KFNAME=y.key,KPS=1Y,KLN=6,RECL=20,NEW", ACCESS_OUTIN), 0);
    for (const char* r : {"491231", "500101", "991231", "000101"})
        ASSERT_EQ(write(1, r), 0);
    EXPECT_EQ(all(1), (std::vector<std::string>{"500101", "991231", "000101", "491231"}));
    EXPECT_EQ(read(1, KEY_EQ, "00"), "000101") << "the value is windowed the same way";
}

// Two channels on one key file stepping in turn each get their own next record.
TEST_P(KeyedChannels, TwoChannelsSteppingOneKeyFileInTurn)
{
    ASSERT_EQ(open(1, keyOpen("t", ",NEW,SHR"), ACCESS_OUTIN), 0);
    for (int i = 0; i < 300; i += 3) {
        char r[8];
        std::snprintf(r, sizeof r, "%04dxx", i);
        ASSERT_EQ(write(1, r), 0);
    }
    ASSERT_EQ(open(2, "NAME=t.dat,KFNAME=t.key,SHR", ACCESS_INPUT), 0);
    ASSERT_EQ(read(1, KEY_EQ, "0000"), "0000xx");
    ASSERT_EQ(read(2, KEY_EQ, "0150"), "0150xx");
    for (int i = 1; i < 40; ++i) {
        char want1[8], want2[8];
        std::snprintf(want1, sizeof want1, "%04dxx", 3 * i);
        std::snprintf(want2, sizeof want2, "%04dxx", 150 + 3 * i);
        ASSERT_EQ(read(1, NEXT), want1);
        ASSERT_EQ(read(2, NEXT), want2);
        // Keys arrive behind both: the key file changes under them.
        char r[8];
        std::snprintf(r, sizeof r, "%04dyy", 3 * i - 1);
        ASSERT_EQ(write(1, r), 0);
        ASSERT_EQ(read(1, KEY_EQ, std::string(want1, 4)), want1) << "back on channel 1's place";
    }
}

// A channel that has the file alone steps on in key order from where it
// stands; what changed between two NEXT reads decides what the second one
// gives, and a NEXT that fails leaves the channel on the entry it read last.
// Keys K000, K002, ... K398 are records 1 to 200, so several leaves deep.
TEST_P(KeyedChannels, NextAfterTheFileChangedBetweenReads)
{
    const auto rec = [](int key) { return key / 2 + 1; };
    struct Case {
        const char* what;
        int at;                        // the key read before the change
        std::function<void()> change;  // made between the two reads
        std::string next;              // what NEXT gives then
        std::string reread;            // where the channel stands after it
    };
    const auto byNumber = [this](int code, int record, const std::string& data) {
        ch(2).ufrec = record;
        ASSERT_EQ(performFileAction(ch(2), ACTION_READ_REC, 0), 0);
        if (code == ACTION_REWRITE) {
            std::memcpy(recordData(ch(2)), data.data(), data.size());
            setBufferLength(ch(2), ch(2).ufreclen);
        }
        ASSERT_EQ(performFileAction(ch(2), code, 0), 0);
    };
    const Case cases[] = {
        {"nothing", 10, [] {}, "K012kk", "K012kk"},
        {"a key lands right after the one read", 10, [this] { ASSERT_EQ(write(1, "K011new"), 0); }, "K011ne", "K011ne"},
        {"the entry read is removed", 20, [this] { ASSERT_EQ(performFileAction(ch(1), ACTION_DELETE_KEYED, 0), 0); },
         "K022kk", "K022kk"},
        {"the next record is deleted by number", 30, [&] { byNumber(ACTION_DELETE, rec(32), ""); }, "K034kk",
         "K034kk"},
        // Its status byte, just before it: the entry stays and is passed over.
        {"the next record deleted behind the index", 60, [this] { overwrite("n.dat", "K062kk", "\x44", -1); },
         "K064kk", "K064kk"},
        {"the next record gets another key by number", 40, [&] { byNumber(ACTION_REWRITE, rec(42), "Z999zz"); },
         "K044kk", "K044kk"},
        {"the next record's key changed behind the index", 50, [this] { overwrite("n.dat", "K052kk", "Z999zz"); },
         "4123", "K050kk"},
        {"past the last key", 398, [] {}, "4270", "K398kk"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(open(1, keyOpen("n", ",REPLACE"), ACCESS_OUTIN), 0);
        for (int k = 0; k < 400; k += 2) {
            char r[8];
            std::snprintf(r, sizeof r, "K%03dkk", k);
            ASSERT_EQ(write(1, r), 0);
        }
        ASSERT_EQ(open(2, "NAME=n.dat", ACCESS_OUTIN, ORG_RELATIVE), 0);
        char at[16];
        std::snprintf(at, sizeof at, "K%03d", c.at - 2);
        ASSERT_EQ(read(1, KEY_EQ, at), std::string(at) + "kk");
        std::snprintf(at, sizeof at, "K%03d", c.at);
        ASSERT_EQ(read(1, NEXT), std::string(at) + "kk") << "a step inside one leaf";
        c.change();
        EXPECT_EQ(read(1, NEXT), c.next);
        EXPECT_EQ(read(1, REREAD_KEY), c.reread) << "the channel's place";
        ASSERT_EQ(close(2), 0);
        ASSERT_EQ(close(1), 0);
    }
}

// A key lands just before or just after the entry read, for every entry
// in turn (so also at the ends of the leaves, where NEXT crosses into the
// next one): the NEXT after it neither repeats nor skips an entry.
TEST_P(KeyedChannels, NextAfterAKeyLandsBesideEachEntry)
{
    for (const int side : {-1, 1}) {
        SCOPED_TRACE(side < 0 ? "before" : "after");
        ASSERT_EQ(open(1, keyOpen("e", ",REPLACE"), ACCESS_OUTIN), 0);
        for (int k = 0; k < 400; k += 2) {
            char r[8];
            std::snprintf(r, sizeof r, "K%03dkk", k);
            ASSERT_EQ(write(1, r), 0);
        }
        for (int k = 2; k < 396; k += 2) {
            char at[8], landed[8], after[8];
            std::snprintf(at, sizeof at, "K%03d", k);
            std::snprintf(landed, sizeof landed, "K%03dnw", k + side);
            std::snprintf(after, sizeof after, "K%03dkk", k + 2);
            ASSERT_EQ(read(1, KEY_EQ, at), std::string(at) + "kk");
            ASSERT_EQ(write(1, landed), 0);
            if (side > 0)
                ASSERT_EQ(read(1, NEXT), landed) << "after " << at;
            ASSERT_EQ(read(1, NEXT), after) << "after " << at;
        }
        ASSERT_EQ(close(1), 0);
    }
}

// A data file on the BTREE_VERIFY list has its key files checked after
// every change; sound trees pass.
TEST_P(KeyedChannels, ChangesOfAVerifiedFileAreChecked)
{
    const std::vector<std::string> names = {"v.dat"};
    settings_.btreeVerify = &names;
    ASSERT_EQ(open(1, keyOpen("v", ",NEW"), ACCESS_OUTIN), 0);
    for (int i = 0; i < 200; ++i) {
        char r[8];
        std::snprintf(r, sizeof r, "%04dvv", (i * 37) % 200);
        ASSERT_EQ(write(1, r), 0) << i;
    }
    ASSERT_EQ(read(1, KEY_EQ, "0100"), "0100vv");
    ASSERT_EQ(performFileAction(ch(1), ACTION_DELETE_KEYED, 0), 0);
    EXPECT_EQ(verifyKeyFile(*ch(1).ufkbfcb), 0);
    EXPECT_EQ(all(1).size(), 199u);
}

INSTANTIATE_TEST_SUITE_P(Engines, KeyedChannels, ::testing::Values(V1, V2, ISAM),
                         [](const ::testing::TestParamInfo<int>& i) {
                             return std::string(i.param == V1 ? "Version1" : i.param == V2 ? "Version2" : "Isam");
                         });

} // namespace

// ---- keyed files on the terminal's machine, through a terminal in this process ----

#include "tests/files/fake_terminal.h"

namespace {

using zq::testing::FakeTerminal;
using zq::testing::FakeTerminalScope;

class TerminalKeyedChannels : public KeyedChannels {
protected:
    void SetUp() override
    {
        KeyedChannels::SetUp();
        term_.dir = root_ + "/term";
        ASSERT_EQ(mkdir(term_.dir.c_str(), 0755), 0);
        scope_ = std::make_unique<FakeTerminalScope>(term_);
    }
    void TearDown() override
    {
        KeyedChannels::TearDown();
        scope_.reset();
    }
    // Requests the terminal served while f ran.
    int requests(const std::function<void()>& f)
    {
        const int before = term_.total();
        f();
        return term_.total() - before;
    }
    static std::string record(int i)
    {
        char r[16];
        std::snprintf(r, sizeof r, "K%03d%c%c", i % 1000, 'a' + i % 26, 'a' + i % 26);
        return r;
    }
    // The terminal went away with the session's files open; a new
    // connection and the files closed there.
    void reconnect()
    {
        term_.hangUp();
        closeProgramChannels(2, nullptr);
        FakeTerminalScope::relink();
        term_.answersLeft = -1;
    }
    // The terminal's current folder for a layout of the files there (made
    // with the data file's folder when missing).
    template <typename Layout> void useLayout(const Layout& layout)
    {
        term_.cwd = layout.cwd;
        for (const std::string& sub : {std::string("w"), std::string(layout.cwd)})
            if (!sub.empty())
                ::mkdir((term_.dir + "/" + sub).c_str(), 0755);
    }
    FakeTerminal term_;
    std::unique_ptr<FakeTerminalScope> scope_;
};

// A writer that has the file alone sends one request a WRITE (its change
// to the journal); a reader that has it alone reads it once.
TEST_P(TerminalKeyedChannels, HeldBackWritesCostOneRequestAndReadsNone)
{
    ASSERT_EQ(open(1, "NAME=@:h.dat,KFNAME=@:h.key,KPS=1,KLN=4,RECL=20,NEW", ACCESS_OUTIN), 0);
    ASSERT_EQ(write(1, record(0)), 0);
    const int writes = requests([&] {
        for (int i = 1; i <= 100; ++i)
            ASSERT_EQ(write(1, record(i)), 0);
    });
    EXPECT_EQ(writes, 100);
    // The first read writes out what is held back and copies the file.
    ASSERT_EQ(read(1, KEY_EQ, "K050"), record(50));
    const int reads = requests([&] {
        for (int i = 0; i <= 100; ++i)
            ASSERT_EQ(read(1, KEY_EQ, record(i).substr(0, 4)), record(i));
        EXPECT_EQ(all(1).size(), 101u);
    });
    EXPECT_EQ(reads, 0);
    ASSERT_EQ(close(1), 0);
    ASSERT_EQ(open(2, "NAME=@:h.dat,KFNAME=@:h.key", ACCESS_INPUT), 0);
    EXPECT_EQ(all(2).size(), 101u);
    EXPECT_EQ(verifyKeyFile(*ch(2).ufkbfcb), 0);
    const auto journal = bytes("../term/.h.dat.zqj");
    EXPECT_EQ(journal.size(), 16u) << "emptied at the writer's close";
}

// Held-back WRITEs that had returned are in the journal there: a terminal
// that goes away before, during or after their write-out loses none.
TEST_P(TerminalKeyedChannels, ALostTerminalLosesNoWriteThatReturned)
{
    // answers: what the terminal still answers once the WRITEs returned
    // (-1: all of them, then it goes after a clean write-out).
    for (int answers : {0, 2, 3, 5}) {
        SCOPED_TRACE(answers);
        ASSERT_EQ(open(1, "NAME=@:l.dat,KFNAME=@:l.key,KPS=1,KLN=4,RECL=20,REPLACE", ACCESS_OUTIN), 0);
        for (int i = 0; i < 60; ++i)
            ASSERT_EQ(write(1, record((i * 37) % 60)), 0);
        term_.answersLeft = answers;
        read(1, KEY_EQ, "K001"); // the write-out, cut off after so many requests
        reconnect();
        ASSERT_EQ(open(2, "NAME=@:l.dat,KFNAME=@:l.key", ACCESS_INPUT), 0);
        for (int i = 0; i < 60; ++i)
            ASSERT_EQ(read(2, KEY_EQ, record(i).substr(0, 4)), record(i)) << i;
        EXPECT_EQ(all(2).size(), 60u);
        EXPECT_EQ(verifyKeyFile(*ch(2).ufkbfcb), 0);
        ASSERT_EQ(close(2), 0);
    }
}

// Where a data file and its key file lie on the terminal's machine: the
// terminal's current folder (empty: the folder "@:" names resolve in), the
// two names, and the companion journal the key file's pages go through
// ("" when the data file's journal names the key file itself).
struct TerminalLayout {
    const char* name;
    const char* cwd;
    const char* data;
    const char* key;
    const char* companion;
};
const TerminalLayout KEY_FILE_LAYOUTS[] = {
    {"both from the current folder", "", "@:w/o.dat", "@:o.key", "../term/.o.key.zqk"},
    {"data file from the root, key file from the current folder elsewhere", "c", "@:/w/o.dat", "@:o.key",
     "../term/c/.o.key.zqk"},
    {"data file from the root, key file from the current folder beside it", "w", "@:/w/o.dat", "@:o.key", ""},
};

// A key file outside its data file's folder there takes its pages through
// a companion journal beside it: a terminal that goes away at any request
// of a WRITE or of the write-out after held-back WRITEs loses none that
// returned, leaves no key without its record, and the key file whole.
TEST_P(TerminalKeyedChannels, AKeyFileOutsideTheDataFilesFolderLosesNothingWhereverTheTerminalGoes)
{
    for (const TerminalLayout& layout : KEY_FILE_LAYOUTS) {
        SCOPED_TRACE(layout.name);
        useLayout(layout);
        const std::string names = std::string("NAME=") + layout.data + ",KFNAME=" + layout.key;
        for (int answers = 0; answers <= 8; ++answers) {
            SCOPED_TRACE(answers);
            // Cut off in the write-out of 40 held-back WRITEs.
            ASSERT_EQ(open(1, names + ",KPS=1,KLN=4,RECL=20,REPLACE", ACCESS_OUTIN), 0);
            for (int i = 0; i < 40; ++i)
                ASSERT_EQ(write(1, record((i * 7) % 40)), 0);
            term_.answersLeft = answers;
            read(1, KEY_EQ, "K001");
            reconnect();
            ASSERT_EQ(open(2, names, ACCESS_OUTIN), 0);
            for (int i = 0; i < 40; ++i)
                ASSERT_EQ(read(2, KEY_EQ, record(i).substr(0, 4)), record(i)) << i;
            EXPECT_EQ(verifyKeyFile(*ch(2).ufkbfcb), 0);
            // Cut off in a REWRITE that moves a key (no appends held back).
            ASSERT_EQ(read(2, KEY_EQ, "K005"), record(5));
            std::memcpy(recordData(ch(2)), "X005", 4);
            term_.answersLeft = answers;
            const int r = performFileAction(ch(2), ACTION_REWRITE_KEYED, 0);
            reconnect();
            ASSERT_EQ(open(3, names, ACCESS_OUTIN), 0);
            const std::string moved = read(3, KEY_EQ, "X005"), old = read(3, KEY_EQ, "K005");
            if (r == 0) {
                EXPECT_EQ(moved.substr(0, 4), "X005") << "a REWRITE that returned is there";
            }
            EXPECT_TRUE((moved.substr(0, 4) == "X005" && old == "4272") || (moved == "4272" && old == record(5)))
                << moved << " / " << old;
            // Cut off in a DELETE.
            ASSERT_EQ(read(3, KEY_EQ, "K006"), record(6));
            term_.answersLeft = answers;
            const int d = performFileAction(ch(3), ACTION_DELETE_KEYED, 0);
            reconnect();
            ASSERT_EQ(open(4, names, ACCESS_INPUT), 0);
            const std::string deleted = read(4, KEY_EQ, "K006");
            if (d == 0) {
                EXPECT_EQ(deleted, "4272") << "a DELETE that returned is there";
            }
            EXPECT_TRUE(deleted == "4272" || deleted == record(6)) << deleted;
            EXPECT_EQ(all(4).size(), deleted == "4272" ? 39u : 40u);
            EXPECT_EQ(verifyKeyFile(*ch(4).ufkbfcb), 0);
            ASSERT_EQ(close(4), 0);
        }
        if (*layout.companion) {
            EXPECT_FALSE(bytes(layout.companion).empty()) << "the companion lies beside the key file";
        }
        EXPECT_TRUE(bytes("../term/w/.o.key.zqk").empty()) << "a key file in the journal's folder needs none";
    }
}

// A key file named from the terminal's current folder is the one opened
// there, wherever that folder moves after the OPEN: its changes, and the
// journals that keep them safe, stay with it.
TEST_P(TerminalKeyedChannels, AKeyFileFromTheCurrentFolderStaysWhereItWasOpened)
{
    const TerminalLayout& elsewhere = KEY_FILE_LAYOUTS[1];
    useLayout(elsewhere);
    ASSERT_EQ(mkdir((term_.dir + "/d").c_str(), 0755), 0);
    const std::string names = std::string("NAME=") + elsewhere.data + ",KFNAME=" + elsewhere.key;
    for (int answers : {0, 2, 4, 6, -1}) {
        SCOPED_TRACE(answers);
        term_.cwd = elsewhere.cwd;
        ASSERT_EQ(open(1, names + ",KPS=1,KLN=4,RECL=20,REPLACE", ACCESS_OUTIN), 0);
        term_.cwd = "d";
        for (int i = 0; i < 30; ++i)
            ASSERT_EQ(write(1, record((i * 7) % 30)), 0);
        term_.answersLeft = answers;
        read(1, KEY_EQ, "K001");
        if (answers >= 0)
            reconnect();
        else
            ASSERT_EQ(close(1), 0);
        term_.cwd = elsewhere.cwd;
        ASSERT_EQ(open(2, names, ACCESS_INPUT), 0);
        for (int i = 0; i < 30; ++i)
            ASSERT_EQ(read(2, KEY_EQ, record(i).substr(0, 4)), record(i)) << i;
        EXPECT_EQ(verifyKeyFile(*ch(2).ufkbfcb), 0);
        ASSERT_EQ(close(2), 0);
    }
    EXPECT_TRUE(bytes("../term/d/.o.key.zqk").empty()) << "nothing goes to the folder it moved to";
}

// A key file name that climbs ("..") from the terminal's current folder
// beside a data file named from the root is not made a full path there
// (the terminal joins names where its OPEN follows symbolic links): its
// WRITEs are refused whole and leave nothing behind.
TEST_P(TerminalKeyedChannels, AKeyFileNameThatClimbsBesideADataFileFromTheRootIsRefusedWhole)
{
    useLayout(KEY_FILE_LAYOUTS[1]);
    const std::string names = "NAME=@:/w/u.dat,KFNAME=@:../c/u.key";
    term_.cwd = "x";
    ASSERT_EQ(mkdir((term_.dir + "/x").c_str(), 0755), 0);
    ASSERT_EQ(open(1, names + ",KPS=1,KLN=4,RECL=20,NEW", ACCESS_OUTIN), 0);
    EXPECT_EQ(write(1, record(1)), 4122);
    ASSERT_EQ(close(1), 0);
    ASSERT_EQ(open(2, names, ACCESS_INPUT), 0);
    EXPECT_TRUE(all(2).empty());
    EXPECT_EQ(verifyKeyFile(*ch(2).ufkbfcb), 0);
    ASSERT_EQ(close(2), 0);
    EXPECT_TRUE(bytes("../term/c/.u.key.zqk").empty());
}

// A terminal that goes away inside a held-back WRITE, once the key file's
// pages are sealed in its companion but before the data file's journal
// names them: the next opener finishes the WRITEs that returned and leaves
// out the rest whole (no key without its record), and a later writer's
// sets do not bring the left-over pages back.
TEST_P(TerminalKeyedChannels, AWriteCutOffBetweenItsTwoJournalsLeavesNoKeyBehind)
{
    struct Cut {
        int before;  // held-back WRITEs that returned first
        int answers; // requests of the next WRITE the terminal still answers
    };
    std::vector<Cut> cuts;
    for (int before : {0, 20})
        for (int answers = 0; answers <= 6; ++answers)
            cuts.push_back({before, answers});
    for (const TerminalLayout& layout : KEY_FILE_LAYOUTS) {
        SCOPED_TRACE(layout.name);
        useLayout(layout);
        const std::string names = std::string("NAME=") + layout.data + ",KFNAME=" + layout.key;
        for (const Cut& cut : cuts) {
            SCOPED_TRACE(std::to_string(cut.before) + " before, " + std::to_string(cut.answers) + " answers");
            ASSERT_EQ(open(1, names + ",KPS=1,KLN=4,RECL=20,REPLACE", ACCESS_OUTIN), 0);
            for (int i = 0; i < cut.before; ++i)
                ASSERT_EQ(write(1, record(i)), 0);
            term_.answersLeft = cut.answers;
            const bool returned = write(1, record(cut.before)) == 0;
            reconnect();
            ASSERT_EQ(open(2, names, ACCESS_OUTIN), 0);
            const std::size_t kept = all(2).size();
            EXPECT_EQ(kept, static_cast<std::size_t>(cut.before + (returned ? 1 : 0)));
            EXPECT_EQ(read(2, KEY_EQ, record(cut.before).substr(0, 4)), returned ? record(cut.before) : "4272");
            EXPECT_EQ(verifyKeyFile(*ch(2).ufkbfcb), 0);
            // Another writer's held-back WRITE, finished at its close.
            ASSERT_EQ(write(2, record(50)), 0);
            ASSERT_EQ(close(2), 0);
            ASSERT_EQ(open(3, names, ACCESS_INPUT), 0);
            EXPECT_EQ(all(3).size(), kept + 1);
            EXPECT_EQ(read(3, KEY_EQ, "K050"), record(50));
            EXPECT_EQ(verifyKeyFile(*ch(3).ufkbfcb), 0);
            ASSERT_EQ(close(3), 0);
        }
    }
}

// Keyed access moves the terminal's file position behind the record
// layer's back; a read by record number afterwards must still land on its
// record.
TEST_P(TerminalKeyedChannels, ReadsByRecordNumberAfterKeyedAccess)
{
    ASSERT_EQ(open(1, "NAME=@:p.dat,KFNAME=@:p.key,KPS=1,KLN=4,RECL=20,NEW", ACCESS_OUTIN), 0);
    for (int i = 1; i <= 4; ++i)
        ASSERT_EQ(write(1, record(i)), 0);
    auto byNumber = [&](int n) {
        ch(1).ufrec = n;
        const int r = performFileAction(ch(1), ACTION_READ_REC, 0);
        return r ? std::to_string(r) : std::string(reinterpret_cast<char*>(recordData(ch(1))), 6);
    };
    ASSERT_EQ(byNumber(1), record(1));
    ASSERT_EQ(read(1, KEY_EQ, "K003"), record(3));
    std::memcpy(recordData(ch(1)) + 4, "zz", 2);
    ASSERT_EQ(performFileAction(ch(1), ACTION_REWRITE_KEYED, 0), 0);
    EXPECT_EQ(byNumber(2), record(2));
    EXPECT_EQ(byNumber(3), "K003zz");
}

INSTANTIATE_TEST_SUITE_P(Engines, TerminalKeyedChannels, ::testing::Values(V1, V2, ISAM),
                         [](const ::testing::TestParamInfo<int>& i) {
                             return std::string(i.param == V1 ? "Version1" : i.param == V2 ? "Version2" : "Isam");
                         });

} // namespace
