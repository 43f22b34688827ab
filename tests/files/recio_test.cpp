/*
 * Checks record input and output on channels by writing small files, running file actions on them
 * and comparing error codes, buffers and raw bytes. Most cases go through performFileAction, which
 * works on the channel's record buffer and on ufrec: a test fills or positions these first and
 * looks at them afterwards. The cases cover plain records, linked chains, display streams, printer
 * output and record locks. Some damage a closed file on purpose and open it again to see that the
 * damage is reported. Hooks and lock services are global, so the tests that install them put empty
 * ones back.
 */
#include "zqs/files/recio.h"

#include "zqs/files/channels_share.h"
#include "zqs/files/closech.h"
#include "zqs/files/handles.h"
#include "zqs/runtime/drives.h"
#include "zqs/files/open.h"

#include "channel_fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <vector>

using namespace zq;

namespace {

// Thin helpers that address channels by number. Except for open and makeFile they work on a
// channel that is already open, since ch() dereferences the lookup result directly.
class RecordIoTest : public zq::testing::ChannelFileTest {
protected:
    int open(int channel, const std::string& text, int kind, int access, int disposition = 0)
    {
        OpenDescriptor d;
        d.channel = channel;
        d.kind = kind;
        d.access = access;
        d.disposition = disposition;
        return openChannel(text.c_str(), static_cast<int>(text.size()), nullptr, d);
    }
    ufcb& ch(int n) { return *findChannel(n); }
    // Pads with blanks up to the record length and cuts data that is too long. The bytes before
    // offset stay as they are: with a record length of 12 and offset 8, four bytes are replaced
    // and the first eight keep their links.
    void fill(int channel, const std::string& data, int offset = 0)
    {
        ufcb& u = ch(channel);
        std::memset(recordData(u) + offset, ' ', static_cast<std::size_t>(u.ufreclen - offset));
        std::memcpy(recordData(u) + offset, data.data(), std::min<std::size_t>(data.size(), u.ufreclen - offset));
        setBufferLength(u, u.ufreclen);
    }
    // With rec 0 the write finds its own place: the end of a plain file, or after the current
    // record of a linked one. A positive rec names the record. In linked files the data starts at
    // offset 8, behind the two link words.
    int write(int channel, const std::string& data, std::int64_t rec = 0)
    {
        fill(channel, data, ch(channel).uflinked ? 8 : 0);
        ch(channel).ufrec = rec;
        return performFileAction(ch(channel), ACTION_WRITE_INTERNAL, 0);
    }
    // A negative rec leaves ufrec alone, which reading on from the current position needs. The
    // code is passed through unchanged, so DELETE goes this way too.
    int read(int channel, int code, std::int64_t rec = -1)
    {
        if (rec >= 0)
            ch(channel).ufrec = rec;
        return performFileAction(ch(channel), code, 0);
    }
    std::string text(int channel, int offset = 0, int n = 4)
    {
        return std::string(reinterpret_cast<char*>(recordData(ch(channel))) + offset, static_cast<std::size_t>(n));
    }
    // An internal file of 4-byte records written with the given texts.
    void makeFile(const std::string& name, std::initializer_list<const char*> records)
    {
        // Channel 90 is used just for building and is closed again below, so the tests can open
        // the file on channels of their own. A failed ASSERT ends this helper, not the test that
        // called it.
        ASSERT_EQ(open(90, "NAME=" + name + ",RECL=4", FILETYPE_INTERNAL, ACCESS_OUTPUT, DISP_REPLACE), 0);
        for (const char* r : records)
            ASSERT_EQ(write(90, r), 0);
        ASSERT_EQ(closeChannel(&ch(90), CloseOptions{}, currentFileChain()), 0);
    }
};

TEST_F(RecordIoTest, DeletedRecordsAreSkippedAndNotFoundByNumber)
{
    makeFile("del.dat", {"REC1", "REC2", "REC3", "REC4"});
    ASSERT_EQ(open(1, "NAME=del.dat", FILETYPE_INTERNAL, ACCESS_OUTIN), 0);
    ch(1).uflocking = 1; // single-user locks still track what DELETE needs
    for (int rec : {2, 3}) {
        // DELETE works only on a record whose lock is held, and this read takes that lock.
        ASSERT_EQ(read(1, ACTION_READ_REC, rec), 0);
        ASSERT_EQ(read(1, ACTION_DELETE, rec), 0);
    }
    EXPECT_EQ(read(1, ACTION_DELETE, 2), 62); // not locked any more
    ASSERT_EQ(closeChannel(&ch(1), CloseOptions{}, currentFileChain()), 0);

    // Sequential input through the read-ahead block.
    ASSERT_EQ(open(2, "NAME=del.dat", FILETYPE_INTERNAL, ACCESS_INPUT), 0);
    ASSERT_NE(ch(2).ufrdbuf, nullptr);
    ASSERT_EQ(read(2, ACTION_READ_NEXT), 0);
    EXPECT_EQ(text(2), "REC1");
    ASSERT_EQ(read(2, ACTION_READ_NEXT), 0);
    EXPECT_EQ(text(2), "REC4");
    // The number is that of the record really delivered: 2 and 3 were passed over, so it goes from
    // 1 straight to 4.
    EXPECT_EQ(ch(2).ufrec, 4);
    EXPECT_EQ(read(2, ACTION_READ_NEXT), 4270);
    // Asking for exactly record 2 fails because it is deleted, while the read-or-next form below
    // moves on over 3 to record 4.
    EXPECT_EQ(read(2, ACTION_READ_REC, 2), 57);
    ASSERT_EQ(read(2, ACTION_READ_REC_OR_NEXT, 2), 0);
    EXPECT_EQ(text(2), "REC4");
    // Going back from 4 passes over the deleted 3 and 2 and ends at record 1.
    ASSERT_EQ(read(2, ACTION_READ_PRIOR, 4), 0);
    EXPECT_EQ(text(2), "REC1");
    ASSERT_EQ(read(2, ACTION_READ_LAST), 0);
    EXPECT_EQ(text(2), "REC4");
    EXPECT_EQ(read(2, ACTION_READ_PRIOR, 1), 4270);
}

TEST_F(RecordIoTest, WritePositions)
{
    makeFile("pos.dat", {"AAAA", "BBBB", "CCCC"});
    ASSERT_EQ(open(1, "NAME=pos.dat", FILETYPE_INTERNAL, ACCESS_OUTIN), 0);
    ch(1).uflocking = 1;
    ASSERT_EQ(read(1, ACTION_READ_REC, 2), 0);
    ASSERT_EQ(read(1, ACTION_DELETE, 2), 0);
    struct Case {
        std::int64_t rec;
        int error;
    } cases[] = {
        {1, 53},  // a live record
        {6, 57},  // two beyond the end
        {2, 0},   // the deleted record is written again
        {4, 0},   // record count + 1 appends
    };
    // The rows run in order on one file. Writing record 2 again leaves the count at 3, so 4 is
    // still the next free number when its row comes, and the count ends at 4.
    for (const auto& c : cases)
        EXPECT_EQ(write(1, "NEW" + std::to_string(c.rec), c.rec), c.error) << c.rec;
    EXPECT_EQ(ch(1).uffcb->recordCount, 4);
    ASSERT_EQ(read(1, ACTION_READ_REC, 2), 0);
    EXPECT_EQ(text(1), "NEW2");
    // REWRITE needs the lock of the record read.
    fill(1, "RW22");
    ASSERT_EQ(performFileAction(ch(1), ACTION_REWRITE, 0), 0);
    // The first REWRITE gave up the lock, so a second one without a new read is refused.
    EXPECT_EQ(performFileAction(ch(1), ACTION_REWRITE, 0), 62);
    ASSERT_EQ(read(1, ACTION_READ_REC, 2), 0);
    EXPECT_EQ(text(1), "RW22");
}

TEST_F(RecordIoTest, ExternalIncompleteRecordIsZeroFilled)
{
    writeBytes("ext.dat", std::string(250, 'x'));
    ASSERT_EQ(open(1, "NAME=ext.dat,RECL=100", FILETYPE_EXTERNAL, ACCESS_INPUT), 0);
    EXPECT_EQ(read(1, ACTION_READ_NEXT), 0);
    EXPECT_EQ(read(1, ACTION_READ_NEXT), 0);
    // 250 bytes hold two records of 100 and a rest of 50. The rest is reported as an error, yet
    // its bytes are delivered, with zeros in positions 50 to 99.
    EXPECT_EQ(read(1, ACTION_READ_NEXT), 4271);
    EXPECT_EQ(ch(1).incompleteBytes, 50);
    EXPECT_EQ(recordData(ch(1))[49], 'x');
    EXPECT_EQ(recordData(ch(1))[50], 0);
    EXPECT_EQ(recordData(ch(1))[99], 0);
    // The incomplete record counts as read, so the next read meets the end of the file and does
    // not report it again.
    EXPECT_EQ(read(1, ACTION_READ_NEXT), 4270);
}

TEST_F(RecordIoTest, NullRecordCheck)
{
    settings_.nullRecordCheck = true;
    ASSERT_EQ(open(1, "NAME=null.dat,RECL=4", FILETYPE_INTERNAL, ACCESS_OUTIN, DISP_NEW), 0);
    std::string zeros(4, '\0');
    EXPECT_EQ(write(1, zeros), 4196);
    // One byte other than zero is enough to pass the check. The length is given because the
    // literal would otherwise end at its first zero byte.
    EXPECT_EQ(write(1, std::string("\0\0\0A", 4)), 0);
    settings_.nullRecordCheck = false;
    // The check is off just long enough to put a zero record into the file. The refused write used
    // up no number, so this one is record 2.
    EXPECT_EQ(write(1, zeros), 0);
    settings_.nullRecordCheck = true;
    EXPECT_EQ(read(1, ACTION_READ_REC, 2), 4195);
    // Reading record 1 takes the lock REWRITE needs; otherwise the missing lock could be reported
    // instead of the zero record.
    ASSERT_EQ(read(1, ACTION_READ_REC, 1), 0);
    fill(1, zeros);
    EXPECT_EQ(performFileAction(ch(1), ACTION_REWRITE, 0), 4194);
}

TEST_F(RecordIoTest, LinkedChainInsertDeleteAndReuse)
{
    // Of the 12 bytes, 8 are the two link words, next and prior, and 4 are left for data.
    ASSERT_EQ(open(1, "NAME=chain.dat,RECL=12,LINKED", FILETYPE_INTERNAL, ACCESS_OUTIN, DISP_NEW), 0);
    ASSERT_EQ(ch(1).uflinked, 1);
    // A chain A -> B -> C: each write goes after the record last written.
    ASSERT_EQ(write(1, "AAAA"), 0);
    ASSERT_EQ(write(1, "BBBB"), 0);
    ASSERT_EQ(write(1, "CCCC"), 0);
    EXPECT_EQ(ch(1).uffirst, 1);
    // Walk from the first record.
    std::string walked;
    ASSERT_EQ(performFileAction(ch(1), ACTION_POSITION_FIRST, 0), 0);
    // Positioning at record 1 makes the first READ_NEXT deliver that record itself and not its
    // successor.
    ch(1).ufrec = 1;
    ASSERT_EQ(performFileAction(ch(1), ACTION_POSITION_REC, 0), 0);
    while (read(1, ACTION_READ_NEXT) == 0)
        walked += text(1, 8);
    EXPECT_EQ(walked, "AAAABBBBCCCC");
    // Delete the first record: its successor becomes the first.
    ASSERT_EQ(read(1, ACTION_READ_REC, 1), 0);
    ASSERT_EQ(read(1, ACTION_DELETE, 1), 0);
    EXPECT_EQ(ch(1).uffirst, 2);
    // The deleted record heads the list of free records, from which the next append takes its
    // place.
    EXPECT_EQ(ch(1).uffcb->freeHead, 1);
    ASSERT_EQ(read(1, ACTION_READ_REC, 2), 0);
    // Record 2 has become the first, so its link back to the deleted record must be cleared.
    EXPECT_EQ(ch(1).ufpriorlink, 0);
    EXPECT_EQ(read(1, ACTION_READ_REC, 1), 57);
    // The next append reuses the deleted record, after the record last read (2).
    ASSERT_EQ(read(1, ACTION_READ_REC, 2), 0);
    ASSERT_EQ(write(1, "DDDD"), 0);
    EXPECT_EQ(ch(1).ufcurlink, 1);
    EXPECT_EQ(ch(1).uffcb->freeHead, 0);
    ASSERT_EQ(closeChannel(&ch(1), CloseOptions{}, currentFileChain()), 0);

    ASSERT_EQ(open(2, "NAME=chain.dat,LINKED", FILETYPE_INTERNAL, ACCESS_INPUT), 0);
    walked.clear();
    ch(2).ufrec = 2;
    ASSERT_EQ(performFileAction(ch(2), ACTION_POSITION_REC, 0), 0);
    while (read(2, ACTION_READ_NEXT) == 0)
        walked += text(2, 8);
    // The chain now runs 2, 1, 3: the order follows the links and not the place in the file,
    // because DDDD was put into the freed record 1.
    EXPECT_EQ(walked, "BBBBDDDDCCCC");
    ASSERT_EQ(read(2, ACTION_READ_LAST), 0);
    EXPECT_EQ(text(2, 8), "CCCC");
    ASSERT_EQ(read(2, ACTION_READ_PRIOR), 0);
    EXPECT_EQ(text(2, 8), "DDDD");
}

TEST_F(RecordIoTest, LoneLinkedRecordReadsAndRewrites)
{
    settings_.nullRecordCheck = true;
    ASSERT_EQ(open(1, "NAME=lone.dat,RECL=12,LINKED", FILETYPE_INTERNAL, ACCESS_OUTIN, DISP_NEW), 0);
    ASSERT_EQ(write(1, "ONLY"), 0);
    // Both link words are zero; the user data is not.
    ASSERT_EQ(read(1, ACTION_READ_REC, 1), 0);
    EXPECT_EQ(ch(1).ufnextlink, 0);
    EXPECT_EQ(ch(1).ufpriorlink, 0);
    EXPECT_EQ(text(1, 8), "ONLY");
    // Offset 8 keeps the link words that the read left in the buffer; filling from 0 would write
    // the text over them.
    fill(1, "SOLO", 8);
    EXPECT_EQ(performFileAction(ch(1), ACTION_REWRITE, 0), 0);
    ASSERT_EQ(read(1, ACTION_READ_REC, 1), 0);
    EXPECT_EQ(text(1, 8), "SOLO");
}

TEST_F(RecordIoTest, LinkedUpdateWithDeletedNeighbourChangesNothing)
{
    ASSERT_EQ(open(1, "NAME=bad.dat,RECL=12,LINKED", FILETYPE_INTERNAL, ACCESS_OUTIN, DISP_NEW), 0);
    ASSERT_EQ(write(1, "AAAA"), 0);
    ASSERT_EQ(write(1, "BBBB"), 0);
    ASSERT_EQ(write(1, "CCCC"), 0);
    ASSERT_EQ(closeChannel(&ch(1), CloseOptions{}, currentFileChain()), 0);
    // Mark record 3 deleted behind the chain's back (as a crashed writer would).
    std::vector<std::uint8_t> file = bytes("bad.dat");
    // Each record takes 13 bytes, a status byte and 12 bytes of content, so whatever comes before
    // the last 39 bytes is the header. The status of record 3 is then 26 bytes behind it.
    int header = static_cast<int>(file.size()) - 3 * 13;
    file[static_cast<std::size_t>(header + 2 * 13)] = 'D';
    writeBytes("bad.dat", std::string(file.begin(), file.end()));
    // Both refused updates below must leave the file equal to this copy byte for byte, so a bad
    // neighbour has to be noticed before anything is written.
    const std::vector<std::uint8_t> before = bytes("bad.dat");

    ASSERT_EQ(open(2, "NAME=bad.dat,LINKED", FILETYPE_INTERNAL, ACCESS_OUTIN), 0);
    ASSERT_EQ(read(2, ACTION_READ_REC, 2), 0);
    // Taking out record 2 would have to change the links in 1 and 3, and 3 is marked deleted.
    EXPECT_EQ(read(2, ACTION_DELETE, 2), 4283);
    EXPECT_EQ(bytes("bad.dat"), before);
    ASSERT_EQ(read(2, ACTION_READ_REC, 2), 0);
    EXPECT_EQ(write(2, "NEWW"), 4283); // would go between 2 and the deleted 3
    EXPECT_EQ(bytes("bad.dat"), before);
}

TEST_F(RecordIoTest, LoopingChainEndsTheSearchForTheLast)
{
    ASSERT_EQ(open(1, "NAME=loop.dat,RECL=12,LINKED", FILETYPE_INTERNAL, ACCESS_OUTIN, DISP_NEW), 0);
    ASSERT_EQ(write(1, "AAAA"), 0);
    ASSERT_EQ(write(1, "BBBB"), 0);
    ASSERT_EQ(closeChannel(&ch(1), CloseOptions{}, currentFileChain()), 0);
    // Record 2's next link points back at record 1.
    std::vector<std::uint8_t> file = bytes("loop.dat");
    std::size_t second = file.size() - 13;
    // The 1 skips the status byte and the 3 leads to the last byte of the four-byte next link. The
    // link is stored with its highest byte first, so this makes it record number 1.
    file[second + 1 + 3] = 1;
    writeBytes("loop.dat", std::string(file.begin(), file.end()));
    ASSERT_EQ(open(2, "NAME=loop.dat,LINKED", FILETYPE_INTERNAL, ACCESS_INPUT), 0);
    ASSERT_EQ(read(2, ACTION_READ_REC, 1), 0);
    // Following the links would go 1, 2, 1, 2 without end; the search has to notice this and give
    // up with an error.
    EXPECT_EQ(read(2, ACTION_READ_LAST), 57);
}

// Filled by the printer and lock hooks below, which are lambdas without captures; the tests clear
// these two before use.
std::string g_printed;
std::vector<std::int64_t> g_lockCalls;

TEST_F(RecordIoTest, PrinterRecordsAndEscapeDepth)
{
    HandleRouteHooks hooks;
    hooks.printerOpen = [](const char*) { return 0; };
    hooks.printerWrite = [](const void* d, int n) {
        g_printed.append(static_cast<const char*>(d), static_cast<std::size_t>(n));
        return 0;
    };
    hooks.printerClose = [] { return 0; };
    setHandleRouteHooks(hooks);
    g_printed.clear();
    ASSERT_EQ(open(255, "NAME=PRN:/10,RECL=255", FILETYPE_DISPLAY_REQUEST, ACCESS_OUTPUT), 0);
    ufcb& u = ch(255);
    // The rows share one channel, so the depth carries over from row to row: "0S" brings it to 1,
    // "0s" to 2 and "1S" back to 1. The last two rows leave it there, one of them being a sequence
    // without its final letter.
    struct Case {
        const char* bytes;
        int depth;
    } cases[] = {{"\033&f0S", 1}, {"\033&f0s", 2}, {"\033&f1S", 1}, {"\033&f2S", 1}, {"\033&f0", 1}};
    for (const auto& c : cases) {
        std::size_t n = std::strlen(c.bytes);
        std::memcpy(recordData(u), c.bytes, n);
        setBufferLength(u, static_cast<std::int32_t>(n));
        ASSERT_EQ(performFileAction(u, ACTION_WRITE_STREAM, 0), 0);
        EXPECT_EQ(u.ufescdepth, c.depth) << c.bytes + 1;
    }
    // Four sequences of 5 bytes and one of 4 make 24, so they are counted for the depth but still
    // reach the printer in full.
    EXPECT_EQ(g_printed.size(), 24u);
    ASSERT_EQ(closeChannel(&u, CloseOptions{}, currentFileChain()), 0);
    setHandleRouteHooks(HandleRouteHooks{});
}

TEST_F(RecordIoTest, RecordLockServices)
{
    makeFile("lock.dat", {"AAAA", "BBBB"});
    ChannelShareServices services;
    // Grants every record but 2, which is refused with 61. Releases are noted as negative numbers,
    // so a single list shows the order of both kinds of call.
    services.lockRecord = [](fcb&, std::int64_t rec, int, int) {
        g_lockCalls.push_back(rec);
        return rec == 2 ? 61 : 0;
    };
    services.unlockRecord = [](fcb&, std::int64_t rec) { g_lockCalls.push_back(-rec); };
    setChannelShareServices(services);
    g_lockCalls.clear();
    ASSERT_EQ(open(1, "NAME=lock.dat,SHR", FILETYPE_INTERNAL, ACCESS_OUTIN), 0);
    EXPECT_EQ(ch(1).uflocking, 1);
    ASSERT_EQ(read(1, ACTION_READ_REC, 1), 0);
    EXPECT_TRUE(holdsRecordLock(ch(1), 1));
    EXPECT_EQ(read(1, ACTION_READ_REC, 2), 61); // the lock of record 1 went first
    EXPECT_FALSE(holdsRecordLock(ch(1), 1));
    ch(1).uflockopt = LOCKOPT_RELEASE;
    ASSERT_EQ(read(1, ACTION_READ_REC, 2), 0); // read without locking
    // The read before took no lock, so there is none that would allow the REWRITE.
    EXPECT_EQ(performFileAction(ch(1), ACTION_REWRITE, 0), 62);
    setChannelShareServices(ChannelShareServices{});
    // Record 1 was released before record 2 was tried. The refused 2 is never released, and the
    // read without locking made no call.
    EXPECT_EQ(g_lockCalls, (std::vector<std::int64_t>{1, -1, 2}));
}

TEST_F(RecordIoTest, DisplayEndAndStreams)
{
    // The length is given because of the zero bytes: 7 bytes of text and 3 of padding.
    writeBytes("list.txt", std::string("line1\r\n\0\0\x1a", 10));
    ASSERT_EQ(open(1, "NAME=list.txt,RECL=20", FILETYPE_DISPLAY_REQUEST, ACCESS_OUTPUT), 0);
    EXPECT_EQ(ch(1).ufrec, 7); // after the text, over the padding
    std::memcpy(recordData(ch(1)), "line2\r\n", 7);
    setBufferLength(ch(1), 7);
    ASSERT_EQ(performFileAction(ch(1), ACTION_WRITE_STREAM, 0), 0);
    ASSERT_EQ(closeChannel(&ch(1), CloseOptions{}, currentFileChain()), 0);
    std::vector<std::uint8_t> b = bytes("list.txt");
    EXPECT_EQ(std::string(b.begin(), b.begin() + 14), "line1\r\nline2\r\n");
    ASSERT_EQ(open(2, "NAME=list.txt,RECL=5", FILETYPE_DISPLAY_REQUEST, ACCESS_INPUT), 0);
    ASSERT_EQ(read(2, ACTION_READ_STREAM), 0);
    // The line is longer than the record length of 5, so a stream read stops when the buffer is
    // full.
    EXPECT_EQ(bufferLength(ch(2)), 5);
    EXPECT_EQ(text(2, 0, 5), "line1");
}

TEST_F(RecordIoTest, UnknownAndKeyedCodes)
{
    makeFile("codes.dat", {"AAAA"});
    ASSERT_EQ(open(1, "NAME=codes.dat", FILETYPE_INTERNAL, ACCESS_INPUT), 0);
    // Codes that no action stands for give 719, while a known action this channel cannot carry out
    // gives 4122.
    EXPECT_EQ(performFileAction(ch(1), 77, 0), 719);
    EXPECT_EQ(performFileAction(ch(1), 200, 0), 719);
    EXPECT_EQ(performFileAction(ch(1), 107, 0), 4122); // no index engine
    EXPECT_EQ(performFileAction(ch(1), ACTION_WRITE_INTERNAL, 0), 4122); // input channel
}

} // namespace
