// Share modes, reservations, record locks and whole-file operations between
// real processes: each case forks interpreters that take WSIDs from one
// zarovaro.dat and open the same data files through the OS file layer.
#include "zqs/files/share.h"

#include "zqs/runtime/common.h"
#include "zqs/files/channels.h"
#include "zqs/files/channels_share.h"
#include "zqs/files/closech.h"
#include "zqs/runtime/drives.h"
#include "zqs/files/handles.h"
#include "zqs/files/open.h"
#include "zqs/files/reclock.h"
#include "zqs/files/recio.h"
#include "zqs/files/shareops.h"
#include "zqs/files/zarovaro.h"
#include "zqs/shared/syserr.h"

#include "peer.h"

#include <gtest/gtest.h>

#include <chrono>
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

// The same file as data/m.dat under the temporary root; SetUp writes it anew for each case.
constexpr const char* DATA = "C:\\data\\m.dat";

// The parent prepares drive, directory and data file, and forked peers inherit this state. Each
// peer then joins a session of its own, because share and record locks are to be seen between
// processes. Peers report by pipe, and the parent reads an answer before it goes on wherever the
// next step depends on it.
class ShareTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/zqshareXXXXXX";
        root_ = mkdtemp(tmpl);
        ASSERT_EQ(mkdir((root_ + "/data").c_str(), 0755), 0);
        resetDriveTable();
        ASSERT_EQ(applyDriveStatement("C:", root_.c_str(), nullptr, "\\DATA"), 0);
        setLockOffsetMode(2);
        writeBytes("m.dat", "some data");
    }
    void TearDown() override { std::system(("rm -rf " + root_).c_str()); }

    // Runs in a child: a WSID of its own and the sharing services.
    static void joinSession()
    {
        setZarovaroPath("C:\\");
        std::string message;
        if (assignWSID(message, 1, 1, 0, 0) != 0)
            _exit(3);
        installSharingServices();
    }
    // Returns 0 or the last error. The handle is neither returned nor closed, so the share lock
    // lasts until the process ends; callers rely on this to hold the file. The two input types
    // open for reading, the others with access 2.
    static int openResult(const char* name, int type, int mode = OFW_EXISTING)
    {
        int access = (type == SHAREMODE_INSHRI || type == SHAREMODE_INSHR) ? 0 : 2;
        int h = openSharedFile(name, nullptr, access, type, mode);
        return h < 0 ? getLastZqError() : 0;
    }
    std::string bytes(const std::string& name)
    {
        std::ifstream in(root_ + "/data/" + name, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    void writeBytes(const std::string& name, const std::string& b)
    {
        std::ofstream out(root_ + "/data/" + name, std::ios::binary);
        out.write(b.data(), static_cast<std::streamsize>(b.size()));
    }
    bool exists(const std::string& name) { return access((root_ + "/data/" + name).c_str(), F_OK) == 0; }

    std::string root_;
};

TEST_F(ShareTest, ConflictMatrixBetweenProcesses)
{
    constexpr bool X = true, o = false;
    // Rows are the requested type and columns the held one. With INSHRI held, a request for OUTSHR
    // finds X in row 5, column 2, and is refused. The table is symmetric, so it makes no
    // difference which of two sessions came first.
    constexpr bool expected[5][5] = {
        // held: NOSHR INSHRI OUTSHRI INSHR OUTSHR    requested:
        {X, X, X, X, X}, // NOSHR
        {X, o, X, o, X}, // INSHRI
        {X, X, X, o, X}, // OUTSHRI
        {X, o, o, o, o}, // INSHR
        {X, X, X, o, o}, // OUTSHR
    };
    for (int held = 0; held < 5; ++held) {
        Peer holder([held](Peer& p) {
            joinSession();
            p.send(openResult(DATA, held));
            p.awaitRelease();
        });
        // Waiting for this answer makes sure the lock is in place before another process tries its
        // own.
        ASSERT_EQ(holder.receive(), 0) << shareTypeName(held);
        for (int requested = 0; requested < 5; ++requested) {
            // This peer goes out of scope in each round, and its destructor waits for the process
            // to end. So only the holder's lock is left for the next type.
            Peer other([requested](Peer& p) {
                joinSession();
                p.send(openResult(DATA, requested));
            });
            EXPECT_EQ(other.receive(), expected[requested][held] ? 4148 : 0)
                << shareTypeName(requested) << " against " << shareTypeName(held);
        }
    }
}

TEST_F(ShareTest, ForeignLockingAndASecondServerFileAreRefused)
{
    // Raw locks of another system: one in the foreign locking range, one in
    // the share area of another lock region (a user of another zarovaro.dat).
    for (int kind = 0; kind < 2; ++kind) {
        Peer first([](Peer& p) {
            joinSession();
            p.send(currentLockRegion());
            p.awaitRelease();
        });
        int region = first.receive();
        Peer stranger([&](Peer& p) {
            // Opens by the system path and never joins a session, so the lock below is a raw one
            // that no share mode stands behind.
            int h = openFile((root_ + "/data/m.dat").c_str(), 2, OFW_EXISTING);
            // The second position lies in the share area, in the region after the first session's
            // own: a region takes 216000 bytes and a type 36000. The remainder by 100 lets region
            // 99 wrap round to 0.
            std::int64_t at = kind == 0 ? FOREIGN_LOCK_POSITION + 100
                                        : 0x7E000000LL + 216000LL * ((region + 1) % 100) + 36000LL * 3 + 36 * 7 + 4;
            p.send(lockFile(h, 0, at, 1, 1, 1));
            p.awaitRelease();
        });
        ASSERT_EQ(stranger.receive(), 0);
        Peer other([](Peer& p) {
            joinSession();
            p.send(openResult(DATA, SHAREMODE_INSHR));
        });
        // A lock in the foreign range gives 4149, one in another region of the share area 4175.
        EXPECT_EQ(other.receive(), kind == 0 ? 4149 : 4175);
    }
}

TEST_F(ShareTest, OneSessionHoldsFourSlotsPerType)
{
    Peer p([](Peer& p) {
        joinSession();
        for (int i = 0; i < 4; ++i)
            p.send(openResult(DATA, SHAREMODE_INSHR));
        // The fifth open of the same type finds its four slots taken and gets an error of its own,
        // not the sharing conflict.
        p.send(openResult(DATA, SHAREMODE_INSHR));
        p.send(openResult(DATA, SHAREMODE_NOSHR)); // its own locks block the probe
    });
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(p.receive(), 0);
    EXPECT_EQ(p.receive(), 4147);
    EXPECT_EQ(p.receive(), 4148);
}

TEST_F(ShareTest, ReservationPlaceholder)
{
    Peer owner([](Peer& p) {
        // The owner stops twice. The parent ends the first wait with send(1), because release()
        // sends its word just once and the destructor still needs it for the second.
        joinSession();
        p.send(reserveFile("C:\\data\\r.dat"));
        p.awaitRelease();
        p.send(openResult("C:\\data\\r.dat", SHAREMODE_OUTSHR));          // plain open of the placeholder
        p.send(openResult("C:\\data\\r.dat", SHAREMODE_OUTSHR, OFW_NEW)); // becomes a real, empty file
        p.send(reserveFile("C:\\data\\gone.dat"));
        releaseAllSharedFiles();
        // Carries no result; it tells the parent that the release is over and the files can be
        // looked at.
        p.send(0);
        p.awaitRelease();
    });
    ASSERT_EQ(owner.receive(), 0);
    // Eight bytes of text, a byte of 1 and six zeros make 15. The length is given because the
    // literal would otherwise end at the first zero byte.
    EXPECT_EQ(bytes("r.dat"), std::string("RESERVE\n\x01\0\0\0\0\0\0", 15));

    Peer other([](Peer& p) {
        joinSession();
        p.send(openResult("C:\\data\\r.dat", SHAREMODE_INSHR));
        std::vector<DirListEntry> list(1);
        std::strcpy(list[0].name, "r.dat");
        // The size agrees with that of a placeholder. Once this single entry is dropped, the list
        // is empty, and that is reported as 4152.
        list[0].size = 15;
        p.send(dropPlaceholderEntries("C:\\data\\*.*", list) < 0 ? getLastZqError() : 0);
    });
    EXPECT_EQ(other.receive(), 4148);
    EXPECT_EQ(other.receive(), 4152);
    other.join();

    owner.send(1);
    // Even the session that made the reservation cannot open the placeholder as an existing file;
    // opening it as new turns it into a real one.
    EXPECT_EQ(owner.receive(), 4152);
    EXPECT_EQ(owner.receive(), 0);
    EXPECT_EQ(owner.receive(), 0);
    EXPECT_EQ(owner.receive(), 0);
    EXPECT_TRUE(exists("r.dat"));
    EXPECT_EQ(bytes("r.dat"), "");
    EXPECT_FALSE(exists("gone.dat")); // never filled: deleted at the release
}

TEST_F(ShareTest, RecordLockWaitsThenTimesOut)
{
    Peer holder([](Peer& p) {
        joinSession();
        // Only the handle is filled in; the record lock calls here need nothing else from the
        // block.
        fcb block;
        block.osHandle = openSharedFile(DATA, nullptr, 2, SHAREMODE_OUTSHR, OFW_EXISTING);
        p.send(lockFileRecord(block, 1, 0, 12004));
        p.awaitRelease();
    });
    ASSERT_EQ(holder.receive(), 0);
    Peer waiter([](Peer& p) {
        joinSession();
        fcb block;
        block.osHandle = openSharedFile(DATA, nullptr, 2, SHAREMODE_OUTSHR, OFW_EXISTING);
        auto start = std::chrono::steady_clock::now();
        // The third argument is the wait in seconds: the holder asked with 0, this one with 1. So
        // the refusal comes only after about a second, which the range below checks with some
        // room.
        int r = lockFileRecord(block, 1, 1, 12004);
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        p.send(r);
        p.send(static_cast<int>(ms.count()));
        p.send(lockFileRecord(block, 2, 1, 12004)); // another record is free
    });
    EXPECT_EQ(waiter.receive(), 61);
    int ms = waiter.receive();
    EXPECT_GE(ms, 900);
    EXPECT_LT(ms, 3000);
    EXPECT_EQ(waiter.receive(), 0);
}

TEST_F(ShareTest, RecordLockPositionsAndSizeLimit)
{
    setLockOffsetMode(2);
    // In this mode the positions run downwards from 0x7DFFFFFC: record 1 is one below it, record 2
    // two below.
    EXPECT_EQ(recordLockPosition(1), 0x7DFFFFFB);
    EXPECT_EQ(recordLockPosition(2), 0x7DFFFFFA);
    // The share locks begin at 0x7E000000, so a file may reach up to that position, and a single
    // byte more is refused.
    EXPECT_EQ(checkLockingModeSize(0x7E000000), 0);
    EXPECT_EQ(checkLockingModeSize(0x7E000001), 4224);
    setLockOffsetMode(4);
    // Here the record number is added to a high base, so positions run upwards.
    EXPECT_EQ(recordLockPosition(1), 0x4100000000000001LL);
    EXPECT_EQ(checkLockingModeSize(0x7FFFFFFFFFLL), 0);
    EXPECT_EQ(lockHighPart(), 0x40000000LL << 32);
    // The mode is global, and the position computed next depends on it.
    setLockOffsetMode(2);
    // Region 2 adds 432000, the type 108000, and the 5 adds 180; the last two arguments add 9
    // between them, which is 540189 above the start of the share area.
    EXPECT_EQ(sharedLockPosition(SHAREMODE_INSHR, 2, 5, 3, 1), 0x7E000000LL + 36000 * 3 + 216000 * 2 + 36 * 5 + 8 + 1);
}

TEST_F(ShareTest, DuplicateRecordLocksAreCountedPerFile)
{
    Peer p([](Peer& p) {
        joinSession();
        fcb block;
        block.osHandle = openSharedFile(DATA, nullptr, 2, SHAREMODE_OUTSHR, OFW_EXISTING);
        p.send(lockFileRecord(block, 4, 0, 12004));
        // The same session asks again for a record it holds. This is refused while duplicates are
        // off; once they are on, the next request is counted as a second holder.
        p.send(lockFileRecord(block, 4, 0, 12004)); // a second channel, OPTION 14 off
        setDuplicateRecordLocks(true);
        p.send(lockFileRecord(block, 4, 0, 12004));
        unlockFileRecord(block, 4); // one holder left: still locked
        p.send(0);
        p.awaitRelease();
        unlockFileRecord(block, 4);
        p.send(0);
        p.awaitRelease();
    });
    EXPECT_EQ(p.receive(), 0);
    EXPECT_EQ(p.receive(), 61);
    EXPECT_EQ(p.receive(), 0);
    ASSERT_EQ(p.receive(), 0);
    // Tries the lock from a fresh process and returns the result. The peer ends before the lambda
    // returns, so a lock it did get is gone again.
    auto probe = []() {
        Peer q([](Peer& q) {
            joinSession();
            fcb block;
            block.osHandle = openSharedFile(DATA, nullptr, 2, SHAREMODE_OUTSHR, OFW_EXISTING);
            q.send(lockFileRecord(block, 4, 0, 12004));
        });
        return q.receive();
    };
    EXPECT_EQ(probe(), 61);
    // Ends just the first wait of the peer, which then gives up the last holder; the destructor
    // ends the second.
    p.send(1);
    ASSERT_EQ(p.receive(), 0);
    EXPECT_EQ(probe(), 0);
}

TEST_F(ShareTest, ChannelsLockRecordsAcrossProcesses)
{
    // An internal file of two 4-byte records.
    Peer maker([](Peer& p) {
        ChannelSettings settings;
        overrideChannelSettings(&settings);
        OpenDescriptor d;
        d.channel = 9;
        d.kind = FILETYPE_INTERNAL;
        d.access = ACCESS_OUTPUT;
        d.disposition = DISP_REPLACE;
        std::string text = "NAME=lock.dat,RECL=4";
        int r = openChannel(text.c_str(), static_cast<int>(text.size()), nullptr, d);
        for (const char* rec : {"AAAA", "BBBB"}) {
            ufcb& u = *findChannel(9);
            std::memcpy(recordData(u), rec, 4);
            setBufferLength(u, 4);
            u.ufrec = 0;
            // The first error is kept and the steps after it are skipped, so the one value sent
            // tells how the whole build went.
            r = r ? r : performFileAction(u, ACTION_WRITE_INTERNAL, 0);
        }
        r = r ? r : closeChannel(findChannel(9), CloseOptions{}, currentFileChain());
        p.send(r);
    });
    ASSERT_EQ(maker.receive(), 0);
    // The maker has to be gone before the others open the file, since it wrote it without sharing.
    maker.join();

    auto openShared = [](int channel) {
        // Static, so the address handed over stays valid after the lambda returns; the peers go on
        // using the channel after that.
        static ChannelSettings settings;
        overrideChannelSettings(&settings);
        OpenDescriptor d;
        d.channel = channel;
        d.kind = FILETYPE_INTERNAL;
        d.access = ACCESS_OUTIN;
        std::string text = "NAME=lock.dat,SHR,WAIT=1";
        return openChannel(text.c_str(), static_cast<int>(text.size()), nullptr, d);
    };
    Peer holder([&](Peer& p) {
        joinSession();
        int r = openShared(1);
        ufcb& u = *findChannel(1);
        u.ufrec = 1;
        // Reading on a shared channel open for both directions locks the record, and the lock
        // stays while the peer waits.
        p.send(r ? r : performFileAction(u, ACTION_READ_REC, 0));
        p.awaitRelease();
    });
    ASSERT_EQ(holder.receive(), 0);
    Peer other([&](Peer& p) {
        joinSession();
        int r = openShared(1);
        ufcb& u = *findChannel(1);
        auto start = std::chrono::steady_clock::now();
        u.ufrec = 1;
        p.send(r ? r : performFileAction(u, ACTION_READ_REC, 0));
        p.send(static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::chrono::steady_clock::now() - start)
                                    .count()));
        // With this option the read takes no lock, so it succeeds although the other process still
        // holds record 1. The REWRITE after it then lacks a lock and gets 62.
        u.uflockopt = LOCKOPT_RELEASE;
        u.ufrec = 1;
        p.send(performFileAction(u, ACTION_READ_REC, 0));
        p.send(performFileAction(u, ACTION_REWRITE, 0));
    });
    EXPECT_EQ(other.receive(), 61);
    int ms = other.receive();
    EXPECT_GE(ms, 900);
    EXPECT_LT(ms, 3000);
    EXPECT_EQ(other.receive(), 0);
    EXPECT_EQ(other.receive(), 62);
}

TEST_F(ShareTest, ReplaceOfAFileAnotherSessionHoldsKeepsItsData)
{
    Peer holder([](Peer& p) {
        joinSession();
        p.send(openResult(DATA, SHAREMODE_INSHR));
        p.awaitRelease();
    });
    ASSERT_EQ(holder.receive(), 0);
    Peer other([](Peer& p) {
        joinSession();
        ChannelSettings settings;
        overrideChannelSettings(&settings);
        OpenDescriptor d;
        d.channel = 3;
        d.kind = FILETYPE_INTERNAL;
        d.access = ACCESS_OUTPUT;
        d.disposition = DISP_REPLACE;
        std::string text = "NAME=m.dat,RECL=4";
        p.send(openChannel(text.c_str(), static_cast<int>(text.size()), nullptr, d));
    });
    // The conflict has to be found before the file is emptied for replacement; the unchanged
    // content below shows that it was.
    EXPECT_EQ(other.receive(), 4148);
    other.join();
    EXPECT_EQ(bytes("m.dat"), "some data");
}

TEST_F(ShareTest, FileOperationsRespectOtherSessions)
{
    Peer holder([](Peer& p) {
        joinSession();
        p.send(openResult(DATA, SHAREMODE_INSHR));
        p.awaitRelease();
    });
    ASSERT_EQ(holder.receive(), 0);
    Peer other([](Peer& p) {
        joinSession();
        p.send(deleteSharedFile(DATA) < 0 ? getLastZqError() : 0);
        p.send(dropSharedFile(DATA) < 0 ? getLastZqError() : 0);
        p.send(renameSharedFile(DATA, "C:\\data\\n.dat", 0) < 0 ? getLastZqError() : 0);
        p.send(checkNotInUse(DATA) < 0 ? getLastZqError() : 0);
        p.send(copyFile(DATA, DATA, 1, false, 0) < 0 ? getLastZqError() : 0);  // onto itself
        // Copying to another name only reads the source, which goes together with the INSHR lock
        // held on it.
        p.send(copyFile(DATA, "C:\\data\\c.dat", 1, false, 0) < 0 ? getLastZqError() : 0);
    });
    EXPECT_EQ(other.receive(), 4148);
    EXPECT_EQ(other.receive(), 4148);
    EXPECT_EQ(other.receive(), 4148);
    EXPECT_EQ(other.receive(), 4148);
    EXPECT_EQ(other.receive(), 4148);
    EXPECT_EQ(other.receive(), 0);
    EXPECT_EQ(bytes("m.dat"), "some data");
    EXPECT_EQ(bytes("c.dat"), "some data");
    other.join();
    // Joined here, not left to the destructor, because the rename and delete below succeed only
    // once no other session holds the file.
    holder.join();

    Peer alone([](Peer& p) {
        joinSession();
        p.send(renameSharedFile(DATA, "C:\\data\\n.dat", 0) < 0 ? getLastZqError() : 0);
        p.send(deleteSharedFile("C:\\data\\c.dat") < 0 ? getLastZqError() : 0);
    });
    EXPECT_EQ(alone.receive(), 0);
    EXPECT_EQ(alone.receive(), 0);
    EXPECT_TRUE(exists("n.dat"));
    EXPECT_FALSE(exists("m.dat"));
    EXPECT_FALSE(exists("c.dat"));
}

TEST_F(ShareTest, FreeOfAReservedFileKeepsAPlaceholder)
{
    Peer p([](Peer& p) {
        joinSession();
        p.send(reserveFile(DATA));
        // The delete reports success, yet the name stays reserved: the data is replaced by a
        // placeholder.
        p.send(deleteSharedFile(DATA) < 0 ? getLastZqError() : 0);
        p.send(getShareState(DATA));
        p.awaitRelease();
    });
    EXPECT_EQ(p.receive(), 0);
    EXPECT_EQ(p.receive(), 0);
    EXPECT_EQ(p.receive(), 2);
    // The peer is still waiting at this point, so the file is seen while its session is alive.
    EXPECT_EQ(bytes("m.dat"), std::string("RESERVE\n\x01\0\0\0\0\0\0", 15));
}

// An internal file: 15-byte header (native byte order), records with a status byte.
std::string internalFile(int recLen, const std::vector<std::string>& records)
{
    std::string h(15, '\0');
    std::int32_t count = static_cast<std::int32_t>(records.size());
    std::memcpy(&h[0], &count, 4);
    h[8] = 4;
    // The record length leaves out the status byte: a length of 4 goes with entries of 5 bytes
    // such as " AAAA".
    std::int16_t rl = static_cast<std::int16_t>(recLen), hl = 15;
    // Copied as bytes because offset 9 is not aligned for a 16-bit value.
    std::memcpy(&h[9], &rl, 2);
    std::memcpy(&h[11], &hl, 2);
    for (auto& r : records)
        h += r;
    return h;
}

TEST_F(ShareTest, RecordCopyCutsPadsAndDropsDeleted)
{
    writeBytes("i.dat", internalFile(4, {" AAAA", "DBBBB", " CCCC"}));
    Peer p([](Peer& p) {
        joinSession();
        // The last argument is the new record length and the flag before it drops deleted records.
        // Length 2 cuts " AAAA" to " AA" and leaves DBBBB out; the second copy keeps it and pads
        // each record to 6 with blanks.
        p.send(copyFile("C:\\data\\i.dat", "C:\\data\\short.dat", 1, true, 2) < 0 ? getLastZqError() : 0);
        p.send(copyFile("C:\\data\\i.dat", "C:\\data\\long.dat", 1, false, 6) < 0 ? getLastZqError() : 0);
    });
    ASSERT_EQ(p.receive(), 0);
    ASSERT_EQ(p.receive(), 0);
    // The header is compared too, so the copy must carry the new record length and a count of 2
    // without the dropped record.
    EXPECT_EQ(bytes("short.dat"), internalFile(2, {" AA", " CC"}));
    EXPECT_EQ(bytes("long.dat"), internalFile(6, {" AAAA  ", "DBBBB  ", " CCCC  "}));
}

} // namespace
