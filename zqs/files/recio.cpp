/*
 * Moves records and stream blocks between a channel's buffer and its file, and keeps record locks,
 * record links and the chain of free slots in step. performFileAction is the main entrance: it
 * writes pending appends, passes keyed codes to the installed hooks, branches off HTTP channels
 * and sends the rest to the helpers here. The file block shared by channels holds the handle's
 * position (osPos, -1 when unknown) and the known end (recordCount, endPos); the channel holds its
 * record number, links and read-ahead. writeAt and writeStream raise writeSerial, which makes
 * read-ahead copies void.
 */
#include "zqs/files/recio.h"

#include "zqs/files/channels_share.h"
#include "zqs/files/dirlist.h"
#include "zqs/files/fileactions.h"
#include "zqs/files/handles.h"
#include "zqs/files/httpchannel.h"
#include "zqs/files/termfiles.h"
#include "zqs/runtime/drives.h"
#include "zqs/shared/file_os.h"
#include "zqs/shared/hookregistry.h"
#include "zqs/shared/syserr.h"

#include <algorithm>
#include <cstring>

namespace zq {

KeyedAccessHooks detail::g_keyedAccess;

namespace {

KeyedAccessHooks& g_keyed = detail::g_keyedAccess;
ZQ_HOOK_TABLE(KeyedAccessHooks, g_keyed, ZQ_HOOK(keyedAction), ZQ_HOOK(writeWithKeys), ZQ_HOOK(rewriteWithKeys),
              ZQ_HOOK(deleteWithKeys), ZQ_HOOK(writePendingAppends), ZQ_HOOK(openWriter));

constexpr int CALLER_READ_LOCK = 12004;
constexpr int CALLER_WRITE_LOCK = 12002;
constexpr int CALLER_APPEND_LOCK = 12001;
constexpr int CALLER_LAST_SIZE = 10050;
constexpr int CALLER_WRITE_SIZE = 10040;
constexpr int CALLER_DELETE = 10039;

int lastError()
{
    int e = getLastZqError();
    // A failed call must not return zero, which would pass as success, so 4320 stands in when no
    // error was recorded.
    return e ? e : 4320;
}

bool isInternal(const ufcb& u) { return u.uftype == FILETYPE_INTERNAL; }
bool isLinked(const ufcb& u) { return u.uflinked != 0; }

// Where a record moves from or to: internal records start with their status byte.
std::uint8_t* ioPointer(ufcb& u) { return u.ufbuffer + LENGTH_WORD - (isInternal(u) ? 1 : 0); }

bool seekTo(fcb& b, std::int64_t pos)
{
    // A terminal-side file's position is followed by the handle layer,
    // which sends nothing for a seek to where it stands; keyed access
    // moves it without this block knowing.
    if (b.osPos == pos && !isRemoteHandle(b.osHandle))
        return true;
    std::int64_t r = zqSeekFile(b.osHandle, SEEK_METHOD_START, pos);
    if (r != pos) {
        // With the position unknown, the next access has to seek again.
        b.osPos = -1;
        return false;
    }
    b.osPos = pos;
    return true;
}

// Reads n bytes at pos: the count, or -1 with the error left.
int readAt(fcb& b, std::int64_t pos, void* buf, int n)
{
    if (!seekTo(b, pos))
        return -1;
    int got = zqReadFile(b.osHandle, buf, n);
    // A short read moves the position only by the bytes received; after a failure it is unknown.
    b.osPos = got >= 0 ? pos + got : -1;
    return got;
}

int writeAt(fcb& b, std::int64_t pos, const void* buf, int n)
{
    if (!seekTo(b, pos))
        return -1;
    int put = zqWriteFile(b.osHandle, buf, n);
    b.osPos = put >= 0 ? pos + put : -1;
    // Raised even when the write failed or fell short, because part of the file may have changed
    // under the read-ahead copies.
    ++b.writeSerial;
    return put;
}

std::uint32_t be32(const std::uint8_t* p) { return static_cast<std::uint32_t>(getInt32(p, BYTE_ORDER_BIG)); }

// ---- record locks ----

void dropLockEntry(ufcb& u, std::int64_t rec)
{
    // Entries are marked -1 and only trailing ones are removed, so the others keep their places.
    // From {5, 9, 12}, dropping 9 leaves {5, -1, 12}; dropping 12 next leaves {5}.
    for (auto& r : u.uflocked)
        if (r == rec)
            r = -1;
    while (!u.uflocked.empty() && u.uflocked.back() < 0)
        u.uflocked.pop_back();
}

void unlockRecord(ufcb& u, std::int64_t rec)
{
    // Does nothing for a record the channel does not hold, so error paths may call it without
    // asking first.
    if (!holdsRecordLock(u, rec))
        return;
    shareUnlockRecord(*u.uffcb, rec);
    dropLockEntry(u, rec);
}

// Index-update lock taken for the length of one action.
class IndexLock {
public:
    explicit IndexLock(ufcb& u) : u_(u) {}
    ~IndexLock() { release(); }
    int take(int caller)
    {
        // Taking the lock twice, or on a channel without locking, counts as success. writeRecord
        // relies on this, as it may ask at two places.
        if (held_ || !u_.uflocking)
            return 0;
        int r = shareLockIndexUpdate(*u_.uffcb, static_cast<int>(u_.ufwait), caller);
        // Set only on success, so that release() never gives back a lock that was not obtained.
        held_ = r == 0;
        return r;
    }
    void release()
    {
        if (held_)
            shareUnlockIndexUpdate(*u_.uffcb);
        held_ = false;
    }

private:
    ufcb& u_;
    bool held_ = false;
};

// Null-record check: min(8, user length) bytes of user data, after the link words.
bool isNullRecord(ufcb& u)
{
    const int skip = isLinked(u) ? LINK_WORDS_LENGTH : 0;
    const int user = u.ufreclen - skip;
    // A record with nothing but link words has no user data to test and is not null.
    if (user <= 0)
        return false;
    const std::uint8_t* d = recordData(u) + skip;
    for (int i = 0; i < std::min(8, user); ++i)
        if (d[i] != 0)
            return false;
    return true;
}

bool nullCheckOn(const ufcb& u) { return isInternal(u) && nullRecordCheckOn(); }

// The true size under the index-update lock: recomputes recordCount.
int refreshCount(ufcb& u, bool checkShrink)
{
    // With checkShrink the count must not fall below the known one (4126). For a header of 256 and
    // records of 80 bytes, a size of 976 gives 9 records; a size of 1000 leaves 24 bytes over and
    // returns 4271, with the old count kept.
    fcb& b = *u.uffcb;
    std::int64_t size = zqGetFileSize(b.osHandle);
    if (size < 0)
        return lastError();
    std::int64_t header = isInternal(u) ? b.headerLen : 0;
    // Byte-positioned channels work by offsets, so only the end matters.
    if (u.ufbytepos) {
        b.endPos = size;
        return 0;
    }
    std::int64_t data = size - header;
    if (data < 0)
        data = 0;
    std::int64_t count = u.ufbuflen ? data / u.ufbuflen : 0;
    if (checkShrink && count < b.recordCount)
        return 4126;
    if (u.ufbuflen && data % u.ufbuflen != 0)
        return 4271;
    b.recordCount = static_cast<std::int32_t>(count);
    b.endPos = header + count * u.ufbuflen;
    return 0;
}

int compareLink(ufcb& u)
{
    // Compares the channel's key value, a four-byte length followed by the bytes, with the key
    // segments inside the record just read. Without a key value or segment table there is nothing
    // to compare, and the record is accepted.
    const fcb& b = *u.uffcb;
    if (!u.ufkeybuf || !b.segmentTable)
        return 0;
    std::int32_t keyLength;
    std::memcpy(&keyLength, u.ufkeybuf, 4);
    const std::uint8_t* key = u.ufkeybuf + 4;
    int offset = 0;
    for (int i = 0; i < b.segCount && offset < keyLength; ++i) {
        const KeySegment& s = b.segmentTable[i];
        // A partial key is compared only as far as it goes: with segments of 10 and 5 bytes and a
        // key of 12, ten bytes and then two are compared.
        int len = std::min<int>(s.length, keyLength - offset);
        // Positions count from 1; a segment that reaches past the record is treated as a mismatch.
        if (s.position < 1 || s.position - 1 + len > u.ufreclen)
            return 4282;
        if (std::memcmp(recordData(u) + s.position - 1, key + offset, static_cast<std::size_t>(len)) != 0)
            return 4282;
        offset += s.length;
    }
    return 0;
}

// ---- reads ----

int readAhead(ufcb& u)
{
    fcb& b = *u.uffcb;
    // A write through the file block since the buffer was filled makes the copies stale. First 0
    // and last -1 form an empty range, so the test below reads afresh.
    if (u.ufrdserial != b.writeSerial) {
        u.ufrdcount = 0;
        u.ufrdlast = -1;
        u.ufrdfirst = 0;
    }
    for (;;) {
        ++u.ufrec;
        if (u.ufrec < u.ufrdfirst || u.ufrec > u.ufrdlast) {
            // Rounded down to whole records: a 4096-byte buffer takes 13 records of 300 bytes,
            // 3900 in all. The buffer must hold at least one record.
            int capacity = u.ufrdbufSize / static_cast<int>(u.ufbuflen) * static_cast<int>(u.ufbuflen);
            int n = readAt(b, recordPosition(u, u.ufrec), u.ufrdbuf, capacity);
            u.ufrdcount = 0;
            u.ufrdlast = -1;
            u.ufrdfirst = 0;
            if (n < 0)
                return lastError();
            // A partial record behind whole ones is left out for now; the refill that starts at it
            // reports 4271.
            int records = n / static_cast<int>(u.ufbuflen);
            if (records == 0) {
                if (n == 0)
                    return 4270;
                u.incompleteBytes = n;
                return 4271;
            }
            u.ufrdfirst = static_cast<std::int32_t>(u.ufrec);
            u.ufrdlast = static_cast<std::int32_t>(u.ufrec + records - 1);
            u.ufrdcount = records;
            u.ufrdserial = b.writeSerial;
        }
        const std::uint8_t* rec = u.ufrdbuf + (u.ufrec - u.ufrdfirst) * u.ufbuflen;
        // Deleted slots are passed over, and the buffer is refilled whenever the number leaves it.
        if (isDeletedStatus(rec[0]))
            continue;
        // Only internal records come this way, so the status byte is copied too, to the place
        // ioPointer gives it.
        std::memcpy(ioPointer(u), rec, u.ufbuflen);
        setBufferLength(u, u.ufreclen);
        if (nullCheckOn(u) && isNullRecord(u))
            return 4195;
        return 0;
    }
}

int readRecord(ufcb& u, int code, int linkFlag)
{
    fcb& b = *u.uffcb;
    // Set for both sequential directions: running off either end then gives 4270, while a read by
    // number gives 57.
    const bool forward = code == ACTION_READ_PRIOR || code == ACTION_READ_NEXT;
    // On a byte-positioned channel ufrec is a byte number, so one record on means a whole record
    // length.
    const std::int64_t step = u.ufbytepos ? u.ufbuflen : 1;
    if (code == ACTION_READ_PRIOR) {
        // Linked channels follow the links of the last record read instead of counting; a zero
        // link is the end of the chain.
        if (isLinked(u)) {
            if (u.ufpriorlink == 0)
                return 4270;
            u.ufrec = u.ufpriorlink;
        } else {
            u.ufrec -= step;
        }
    } else if (code == ACTION_READ_NEXT) {
        if (isLinked(u)) {
            if (u.ufnextlink == 0)
                return 4270;
            u.ufrec = u.ufnextlink;
        } else if (u.ufrdbuf && !u.uflocking && isInternal(u) && !u.ufbytepos) {
            return readAhead(u);
        } else {
            u.ufrec += step;
        }
    }
    for (;;) {
        if (u.ufrec < 1)
            return forward ? 4270 : 57;
        std::int64_t pos = recordPosition(u, u.ufrec);
        if (u.uflocking) {
            // A record the channel holds stays held: let go and taken
            // again, another process could change it in between.
            if (u.uflockopt == LOCKOPT_RELEASE)
                releaseAllRecordLocks(u);
            else if (u.uflockopt != LOCKOPT_RESERVE)
                releaseRecordLocksBut(u, u.ufrec);
            if (u.uflockopt != LOCKOPT_RELEASE) {
                // The lock comes before the read, so another process that locks cannot change the
                // record between the two.
                int r = channelLockRecord(u, u.ufrec, CALLER_READ_LOCK);
                if (r)
                    return r;
            }
        }
        // Kept apart because the error paths must unlock this record, whatever ufrec becomes.
        const std::int64_t rec = u.ufrec;
        if (!seekTo(b, pos)) {
            unlockRecord(u, rec);
            return code == ACTION_READ_NEXT || code == ACTION_READ_REC_OR_NEXT ? 4270 : 57;
        }
        int n = zqReadFile(b.osHandle, ioPointer(u), static_cast<int>(u.ufbuflen));
        b.osPos = n >= 0 ? pos + n : -1;
        if (n < static_cast<int>(u.ufbuflen)) {
            unlockRecord(u, rec);
            if (n < 0)
                return lastError();
            if (n == 0)
                return forward ? 4270 : 57;
            // The missing tail is cleared so that no bytes of an earlier record remain behind a
            // short one.
            if (!isInternal(u))
                std::memset(ioPointer(u) + n, 0, u.ufbuflen - static_cast<std::uint32_t>(n));
            u.incompleteBytes = n;
            setBufferLength(u, u.ufreclen);
            return 4271;
        }
        // Sequential reads and the read-or-next step over a deleted slot. A read by number fails
        // instead, and so does a linked channel, whose links should lead to live records only.
        if (isInternal(u) && isDeletedStatus(ioPointer(u)[0])) {
            unlockRecord(u, rec);
            if (code == ACTION_READ_REC || isLinked(u))
                return 57;
            u.ufrec += code == ACTION_READ_PRIOR ? -1 : 1;
            continue;
        }
        setBufferLength(u, u.ufreclen);
        if (isLinked(u)) {
            // Compared before the link fields are taken over, so a mismatch leaves the channel's
            // place in the chain as it was.
            if (linkFlag) {
                int r = compareLink(u);
                if (r) {
                    unlockRecord(u, rec);
                    return r;
                }
            }
            // The record starts with its links, high byte first: the next record, then the prior
            // one. A zero prior link marks the first of the chain.
            u.ufnextlink = static_cast<std::int32_t>(be32(recordData(u)));
            u.ufpriorlink = static_cast<std::int32_t>(be32(recordData(u) + 4));
            u.ufcurlink = static_cast<std::int32_t>(rec);
            if (u.ufpriorlink == 0)
                u.uffirst = static_cast<std::int32_t>(rec);
        }
        if (nullCheckOn(u) && isNullRecord(u)) {
            unlockRecord(u, rec);
            return 4195;
        }
        return 0;
    }
}

// Linked channels: make the next sequential read return the record just read.
void stepBack(ufcb& u)
{
    if (!isLinked(u))
        return;
    // After reading record 7 with prior link 3, the next link becomes 7 and the current one 3, so
    // reading on returns 7 again. Other channels are left alone.
    u.ufnextlink = u.ufcurlink;
    u.ufcurlink = u.ufpriorlink;
}

int readLast(ufcb& u, int code, int linkFlag)
{
    fcb& b = *u.uffcb;
    if (isLinked(u)) {
        // Without a current record there is no chain to follow to its end.
        if (u.ufcurlink == 0)
            return 4270;
        // A chain read from the file may loop; it cannot be longer than the file.
        for (std::int64_t steps = 0; u.ufnextlink != 0; ++steps) {
            if (steps > b.recordCount)
                return 57;
            int r = readRecord(u, ACTION_READ_NEXT, 0);
            if (r)
                return r;
        }
        if (linkFlag) {
            int r = compareLink(u);
            if (r)
                return r;
        }
        if (code == ACTION_POSITION_LAST)
            stepBack(u);
        return 0;
    }
    releaseAllRecordLocks(u);
    // Other processes may have appended records. The size is taken again only when the channel
    // stands at the start or at the known end, and the lock is let go before the read.
    if (u.uflocking && (u.ufrec == 0 || u.ufrec >= b.recordCount)) {
        IndexLock lock(u);
        int r = lock.take(CALLER_LAST_SIZE);
        if (r)
            return r;
        r = refreshCount(u, false);
        if (r)
            return r;
    }
    // Stands one past the end and reads backwards, which also skips deleted slots. With an end at
    // byte 240 and records of 80 the start is 241, and the read goes to 161.
    u.ufrec = u.ufbytepos ? b.endPos + 1 : static_cast<std::int64_t>(b.recordCount) + 1;
    return readRecord(u, ACTION_READ_PRIOR, linkFlag);
}

void positionFirst(ufcb& u)
{
    // Zero is the place before record 1, so the next sequential read finds the first record. On a
    // linked channel the cleared links mean no current record; reading on gives 4270 until a
    // record has been read by number or key.
    u.ufrec = 0;
    releaseAllRecordLocks(u);
    setBufferLength(u, 1);
    if (isLinked(u))
        u.ufcurlink = u.ufnextlink = u.ufpriorlink = u.uffirst = 0;
}

int displayEnd(ufcb& u)
{
    fcb& b = *u.uffcb;
    // Something other than a regular file has no size to search, so its position simply counts
    // from zero.
    if (zqIsRegularFile(b.osHandle) != 1) {
        u.ufrec = 0;
        b.osPos = 0;
        return 0;
    }
    std::int64_t size = zqGetFileSize(b.osHandle);
    if (size < 0)
        return lastError();
    std::uint8_t buf[4096];
    std::int64_t end = size;
    // Goes back from the end in blocks, past trailing bytes of 0 and 0x1A. In a file of 5000 bytes
    // with 1000 zeros at the end, the first block starts at 904, i stops at 3096 and end becomes
    // 4000. Nothing is cut off; only the position is set, so later output overwrites the padding.
    while (end > 0) {
        int chunk = static_cast<int>(std::min<std::int64_t>(end, sizeof buf));
        int n = readAt(b, end - chunk, buf, chunk);
        if (n != chunk)
            return lastError();
        int i = chunk;
        while (i > 0 && (buf[i - 1] == 0 || buf[i - 1] == 0x1A))
            --i;
        end -= chunk - i;
        if (i > 0)
            break;
    }
    u.ufrec = end;
    if (!seekTo(b, end))
        return lastError();
    return 0;
}

int readStream(ufcb& u)
{
    fcb& b = *u.uffcb;
    if (b.httpMode)
        return httpChannelHooks().read ? httpChannelHooks().read(u) : 4122;
    // Stream channels keep a byte offset from zero in ufrec. Only regular files are placed there;
    // others are read where they stand.
    if (zqIsRegularFile(b.osHandle) == 1 && !seekTo(b, u.ufrec))
        return lastError();
    int n = zqReadFile(b.osHandle, recordData(u), u.ufreclen);
    if (n < 1) {
        b.osPos = -1;
        return n == 0 ? 4270 : lastError();
    }
    setBufferLength(u, n);
    u.ufrec += n;
    b.osPos = u.ufrec;
    // The first 256 bytes of the table translate input, the second 256 output.
    if (u.uftranslate) {
        std::uint8_t* d = recordData(u);
        for (int i = 0; i < n; ++i)
            d[i] = u.uftranslate[d[i]];
    }
    return 0;
}

int writeStream(ufcb& u)
{
    fcb& b = *u.uffcb;
    std::int32_t length = bufferLength(u);
    // A display line may carry its line end past the record (LINE_END_ROOM).
    if (length < 0 || length > u.ufreclen) [[unlikely]] {
        if (length < 0 || u.uftype != FILETYPE_DISPLAY || length > u.ufreclen + LINE_END_ROOM)
            return 720;
    }
    std::uint8_t* d = recordData(u);
    // Translated in place, so the buffer holds the translated bytes afterwards. A table shorter
    // than 512 bytes has no output half and is not used.
    if (u.uftranslate && u.uftranslateLength >= 512) {
        for (int i = 0; i < length; ++i)
            d[i] = u.uftranslate[256 + d[i]];
    }
    if (b.httpMode)
        return httpChannelHooks().write ? httpChannelHooks().write(u) : 4122;
    bool regular = zqIsRegularFile(b.osHandle) == 1;
    if (regular && !seekTo(b, u.ufrec))
        return lastError();
    // Only a write of exactly these five bytes to a printer counts; "0" raises the depth and "1"
    // lowers it. The test sees the bytes after translation.
    if (length == 5 && std::memcmp(d, "\033&f", 3) == 0 && (d[3] == '0' || d[3] == '1') &&
        (d[4] == 'S' || d[4] == 's') && isPrinterName(b.displayName ? b.displayName : b.fullName))
        u.ufescdepth += d[3] == '0' ? 1 : -1;
    int total = 0;
    // Each further try continues behind the bytes already written, up to ufretry + 1 tries; an
    // error ends them at once.
    for (int attempt = 0; attempt <= u.ufretry && total < length; ++attempt) {
        int n = zqWriteFile(b.osHandle, d + total, length - total);
        if (n < 0)
            break;
        total += n;
    }
    ++b.writeSerial;
    // Moves by what really went out, even when the write fell short and returns an error.
    u.ufrec += total;
    b.osPos = regular ? b.osPos + total : -1;
    if (total < length) {
        b.osPos = -1;
        return lastError();
    }
    return 0;
}

// Status byte of a record (its first byte); -1 when it cannot be read.
int statusAt(ufcb& u, std::int64_t rec, std::uint8_t* linksOut = nullptr)
{
    std::uint8_t buf[1 + LINK_WORDS_LENGTH];
    // The links follow the status byte, so one read can fetch both. The channel's record buffer is
    // not touched.
    int want = linksOut ? 1 + LINK_WORDS_LENGTH : 1;
    if (readAt(*u.uffcb, recordPosition(u, rec), buf, want) != want)
        return -1;
    if (linksOut)
        std::memcpy(linksOut, buf + 1, LINK_WORDS_LENGTH);
    return buf[0];
}

int writeLinkWord(ufcb& u, std::int64_t rec, int wordIndex, std::int32_t value)
{
    std::uint8_t w[4];
    putInt32(w, value, BYTE_ORDER_BIG);
    // The 1 skips the status byte. Word 0 is the next link and word 1 the prior one, so word 1
    // lies 5 bytes into the record.
    if (writeAt(*u.uffcb, recordPosition(u, rec) + 1 + 4 * wordIndex, w, 4) != 4)
        return lastError();
    return 0;
}

int writeFreeHead(ufcb& u, std::int32_t value)
{
    fcb& b = *u.uffcb;
    std::uint8_t w[4];
    putInt32(w, value, BYTE_ORDER_BIG);
    // The word must fit inside the header; otherwise the write would run into the first record.
    if (freeHeadPosition(b) + 4 > b.headerLen)
        return 4122;
    if (writeAt(b, freeHeadPosition(b), w, 4) != 4)
        return lastError();
    // The copy in memory changes only after the file has.
    b.freeHead = value;
    return 0;
}

int readFreeHeadWord(ufcb& u)
{
    fcb& b = *u.uffcb;
    std::uint8_t w[4];
    if (freeHeadPosition(b) + 4 > b.headerLen)
        return 0;
    // Read from the file each time, because another process may have moved the head since.
    if (readAt(b, freeHeadPosition(b), w, 4) != 4)
        return lastError();
    b.freeHead = getInt32(w, BYTE_ORDER_BIG);
    return 0;
}

// A neighbour of a linked record must be a live record inside the file.
bool neighbourUsable(ufcb& u, std::int64_t rec)
{
    if (rec == 0)
        return true;
    if (rec < 0 || rec > u.uffcb->recordCount)
        return false;
    int s = statusAt(u, rec);
    return s >= 0 && !isDeletedStatus(static_cast<std::uint8_t>(s));
}

// Takes a deleted slot out of the free chain of a linked file. The head is
// the usual case; a slot further down is unlinked from its predecessor so
// the chain never points at a live record.
int takeFromFreeChain(ufcb& u, std::int64_t rec)
{
    fcb& b = *u.uffcb;
    std::uint8_t links[LINK_WORDS_LENGTH];
    if (statusAt(u, rec, links) < 0)
        return lastError();
    // Word 0 of a deleted slot names the next free one. With the chain 9, 4, 7, taking out 4
    // writes 7 into slot 9; taking out 9 makes 4 the new head.
    std::int32_t following = getInt32(links, BYTE_ORDER_BIG);
    if (b.freeHead == rec)
        return writeFreeHead(u, following);
    std::int64_t p = b.freeHead;
    // The guard ends the walk on a chain that loops: it cannot have more slots than the file has
    // records.
    for (std::int64_t guard = 0; p > 0 && guard <= b.recordCount; ++guard) {
        std::uint8_t pl[LINK_WORDS_LENGTH];
        if (statusAt(u, p, pl) < 0)
            return lastError();
        std::int32_t nextFree = getInt32(pl, BYTE_ORDER_BIG);
        if (nextFree == rec)
            return writeLinkWord(u, p, 0, following);
        p = nextFree;
    }
    return 0; // not on the chain
}

int writeRecord(ufcb& u, int code)
{
    fcb& b = *u.uffcb;
    const bool internal = isInternal(u);
    // ACTION_WRITE_AS_IS keeps the status byte the caller placed in the buffer.
    if (code == ACTION_WRITE_INTERNAL && internal)
        ioPointer(u)[0] = RECORD_LIVE;
    if (nullCheckOn(u) && isNullRecord(u))
        return 4196;
    IndexLock indexLock(u);
    // Record number 0 asks for a new record. A linked file takes the head of the free chain first;
    // without one the record goes to the end.
    const bool append = u.ufrec == 0;
    bool fromFree = false;
    if (append) {
        if (isLinked(u)) {
            if (u.uflocking) {
                int r = indexLock.take(CALLER_WRITE_SIZE);
                if (r)
                    return r;
                if ((r = readFreeHeadWord(u)) != 0)
                    return r;
            }
            if (b.freeHead > 0) {
                u.ufrec = b.freeHead;
                fromFree = true;
            }
        }
    }
    // At or past the known end another process may have appended, so the end is counted again
    // under the index-update lock, which stays held until this function returns.
    if (u.uflocking && !fromFree && (append || recordPosition(u, u.ufrec) >= b.endPos)) {
        int r = indexLock.take(CALLER_WRITE_SIZE);
        if (r)
            return r;
        if ((r = refreshCount(u, true)) != 0)
            return r;
    }
    if (append && !fromFree)
        u.ufrec = u.ufbytepos ? b.endPos + 1 : static_cast<std::int64_t>(b.recordCount) + 1;
    if (u.ufrec < 1)
        return 57;
    const std::int64_t rec = u.ufrec;
    const std::int64_t pos = recordPosition(u, rec);
    bool reuseDeleted = false;
    if (pos < b.endPos) {
        // Locked before the status is looked at, so the slot cannot be taken by another process
        // after the test.
        int r = channelLockRecord(u, rec, CALLER_WRITE_LOCK);
        if (r)
            return r;
        if (!internal)
            return 53;
        int s = statusAt(u, rec);
        if (s < 0)
            return lastError();
        // Only a deleted slot may be written again; a live record gives 53 and has to be rewritten
        // instead.
        if (!isDeletedStatus(static_cast<std::uint8_t>(s))) {
            unlockRecord(u, rec);
            return 53;
        }
        reuseDeleted = true;
    } else if (pos > b.endPos) {
        // A write may extend the file by the next record only: with 10 records, 11 is appended and
        // 12 is refused.
        return 57;
    } else if (u.uflocking && u.uflockopt == LOCKOPT_RESERVE) {
        int r = channelLockRecord(u, rec, CALLER_APPEND_LOCK);
        if (r)
            return r;
    }
    std::int32_t next = 0, prior = 0;
    if (isLinked(u)) {
        // The new record goes in behind the channel's current one, between it and its next.
        next = u.ufnextlink;
        prior = u.ufcurlink;
        // Both neighbours are checked before anything is written.
        if (next == rec || prior == rec || !neighbourUsable(u, next) || !neighbourUsable(u, prior)) {
            channelReleaseUnlessKept(u);
            return 4283;
        }
        // Done before the slot is overwritten, because its link to the next free slot is read from
        // the file.
        if (reuseDeleted) {
            int r = takeFromFreeChain(u, rec);
            if (r)
                return r;
        }
        putInt32(recordData(u), next, BYTE_ORDER_BIG);
        putInt32(recordData(u) + 4, prior, BYTE_ORDER_BIG);
    }
    // The record is written before its neighbours, so they never point at a record that is not
    // there yet.
    int n = writeAt(b, pos, ioPointer(u), static_cast<int>(u.ufbuflen));
    if (n != static_cast<int>(u.ufbuflen)) {
        b.osPos = -1;
        channelReleaseUnlessKept(u);
        return lastError();
    }
    if (pos + static_cast<std::int64_t>(u.ufbuflen) > b.endPos) {
        b.endPos = pos + u.ufbuflen;
        std::int64_t header = internal ? b.headerLen : 0;
        b.recordCount = static_cast<std::int32_t>((b.endPos - header) / u.ufbuflen);
    }
    if (isLinked(u)) {
        int r = 0;
        // Putting 12 between 5 and 8 writes 12 as the prior link of 8 and as the next link of 5;
        // the record itself already holds 8 and 5.
        if (next)
            r = writeLinkWord(u, next, 1, static_cast<std::int32_t>(rec));
        if (r == 0 && prior)
            r = writeLinkWord(u, prior, 0, static_cast<std::int32_t>(rec));
        if (r) {
            channelReleaseUnlessKept(u);
            return r;
        }
        if (!prior)
            u.uffirst = static_cast<std::int32_t>(rec);
        u.ufnextlink = next;
        u.ufpriorlink = prior;
        // The new record becomes the current one, so records written one after another are chained
        // in that order.
        u.ufcurlink = static_cast<std::int32_t>(rec);
    }
    channelReleaseUnlessKept(u);
    return 0;
}

// A file with key files open for writing (through this channel or others).
bool hasKeys(const ufcb& u) { return u.ufkbfcb || u.uffcb->writerChannels; }

[[gnu::always_inline]] inline int rewriteRecord(ufcb& u, int code)
{
    fcb& b = *u.uffcb;
    if (nullCheckOn(u) && isNullRecord(u))
        return 4194;
    if (u.ufrec < 1)
        return 57;
    if (isInternal(u))
        ioPointer(u)[0] = RECORD_LIVE;
    // Under locking the record must still be held from an earlier read; without that, another
    // process could have changed it since.
    if (u.uflocking && !holdsRecordLock(u, u.ufrec))
        return 62;
    std::int64_t pos = recordPosition(u, u.ufrec);
    if (pos >= b.endPos)
        return 57;
    // With key files in play the hook takes over the whole rewrite, after the checks above have
    // passed.
    if (hasKeys(u))
        return g_keyed.rewriteWithKeys ? g_keyed.rewriteWithKeys(u, code) : 4122;
    int n = writeAt(b, pos, ioPointer(u), static_cast<int>(u.ufbuflen));
    if (n != static_cast<int>(u.ufbuflen)) {
        b.osPos = -1;
        return lastError();
    }
    channelReleaseUnlessKept(u);
    return 0;
}

int deleteRecord(ufcb& u, int code)
{
    fcb& b = *u.uffcb;
    if (!isInternal(u))
        return 4122;
    if (u.ufrec < 1 || recordPosition(u, u.ufrec) >= b.endPos)
        return 57;
    if (u.uflocking && !holdsRecordLock(u, u.ufrec))
        return 62;
    const std::int64_t rec = u.ufrec;
    IndexLock indexLock(u);
    // The free chain is about to change, so its head is read again under the index-update lock.
    if (isLinked(u)) {
        int r = indexLock.take(CALLER_DELETE);
        if (r)
            return r;
        if ((r = readFreeHeadWord(u)) != 0)
            return r;
    }
    std::uint8_t links[LINK_WORDS_LENGTH] = {};
    int s = statusAt(u, rec, isLinked(u) ? links : nullptr);
    if (s < 0)
        return lastError();
    // The status is taken from the file, not from the buffer, so a record deleted meanwhile gives
    // 57.
    if (isDeletedStatus(static_cast<std::uint8_t>(s)))
        return 57;
    if (hasKeys(u)) {
        // The hook starts with this function's index-update lock given back.
        indexLock.release();
        return g_keyed.deleteWithKeys ? g_keyed.deleteWithKeys(u, code) : 4122;
    }
    std::int32_t next = 0, prior = 0;
    if (isLinked(u)) {
        // The record's own links on disk decide its neighbours.
        next = getInt32(links, BYTE_ORDER_BIG);
        prior = getInt32(links + 4, BYTE_ORDER_BIG);
        if (next == rec || prior == rec || !neighbourUsable(u, next) || !neighbourUsable(u, prior))
            return 4283;
    }
    std::uint8_t mark[1 + 4];
    mark[0] = RECORD_DELETED;
    int len = 1;
    if (isLinked(u)) {
        // The slot points to the old head before the head points to the slot, so the chain stays
        // whole if the second write fails. With head 9, deleting 4 stores 9 in slot 4 and then
        // makes 4 the head.
        putInt32(mark + 1, b.freeHead, BYTE_ORDER_BIG);
        len = 5;
    }
    if (writeAt(b, recordPosition(u, rec), mark, len) != len) {
        b.osPos = -1;
        return lastError();
    }
    if (isLinked(u)) {
        int r = writeFreeHead(u, static_cast<std::int32_t>(rec));
        if (r == 0 && next)
            r = writeLinkWord(u, next, 1, prior);
        if (r == 0 && prior)
            r = writeLinkWord(u, prior, 0, next);
        if (r)
            return r;
        if (!prior)
            u.uffirst = next;
        u.ufnextlink = next;
        u.ufpriorlink = prior;
        // The prior record becomes the current one, so reading on gives the record behind the
        // deleted one, and a new record would go into the gap.
        u.ufcurlink = prior;
    }
    channelReleaseUnlessKept(u);
    return 0;
}

int refreshSize(ufcb& u)
{
    fcb& b = *u.uffcb;
    std::int64_t size = zqGetFileSize(b.osHandle);
    if (size < 0)
        return lastError();
    b.endPos = size;
    std::int64_t header = isInternal(u) ? b.headerLen : 0;
    // Unlike refreshCount this takes no lock and reports no partial record; the division drops it
    // from the count.
    if (u.ufbuflen && size >= header)
        b.recordCount = static_cast<std::int32_t>((size - header) / u.ufbuflen);
    return 0;
}

// 88, 91-93, 104, 105 and 107-110, as bits from 88 on: one test.
constexpr std::uint32_t KEYED_CODES = (1u << 0) | (7u << 3) | (3u << 16) | (15u << 19);

bool isKeyedCode(int code)
{
    // A code below 88 wraps to a huge unsigned number, so one comparison excludes both sides. Code
    // 92 gives bit 4, which is set.
    const auto bit = static_cast<unsigned>(code - 88);
    return bit < 32 && ((KEYED_CODES >> bit) & 1u);
}

} // namespace

void setKeyedAccessHooks(const KeyedAccessHooks& hooks)
{
    g_keyed = hooks;
    // The record read hook is installed along with the keyed ones and leads back to the ordinary
    // read by number.
    setRecordReadHooks({[](ufcb& u) { return performFileAction(u, ACTION_READ_REC, 0); }});
}
const KeyedAccessHooks& keyedAccessHooks() { return g_keyed; }

int testFileName(const char* name)
{
    // Gives 1 for a directory, 2 for a file that can be opened and 0 otherwise; a file that is
    // only a sharing placeholder counts as absent.
    if (zqIsDirectory(name) == 1)
        return 1;
    int h = zqOpenFile(name, nullptr, 0, OFW_EXISTING);
    if (h < 0)
        return 0;
    bool placeholder = zqIsRegularFile(h) == 1 && sharePlaceholder(h);
    zqCloseFile(h);
    return placeholder ? 0 : 2;
}

int performFileAction(fcb& block, int code, int argument) { return fileBlockAction(block, code, argument); }

// HTTP channels move stream blocks only: reads of the next block, writes
// of the record; a stream write (PRINT) passes the output translation
// first, a WRITE's fields were translated as they were packed.
static int httpChannelAction(ufcb& u, int code)
{
    switch (code) {
    case ACTION_READ_NEXT:
    case ACTION_READ_STREAM:
        return readStream(u);
    case ACTION_WRITE_STREAM:
        return writeStream(u);
    case ACTION_WRITE_INTERNAL:
    case ACTION_WRITE_AS_IS:
        return httpChannelHooks().write ? httpChannelHooks().write(u) : 4122;
    case ACTION_POSITION_FIRST:
    case ACTION_DISPLAY_END:
    case ACTION_RELEASE_LOCKS:
    case ACTION_RESTORE_LOCKING:
        return 0;
    default:
        return 4122;
    }
}

// Writes through a channel that holds its file alone (no sharing, no record
// locks, no key file) are gathered by the handle layer; any other channel's
// write sends what was gathered first and writes at once.
static void gatherWritesIfPrivate(ufcb& u)
{
    // Has to be settled before each write, since locking or a key file may have been added since
    // the last one.
    const bool alone = u.ufshare == SHARE_NOSHR && !u.uflocking && u.uforg != ORG_KEYED && !u.ufkbfcb;
    zqSetWriteGathering(u.uffcb->osHandle, alone);
}

void takeFileEndAgain(ufcb& u)
{
    fcb& b = *u.uffcb;
    if (b.osHandle < 1 || b.osHandle > MAX_LOCAL_HANDLE || zqIsRegularFile(b.osHandle) != 1)
        return;
    const std::int64_t size = zqGetFileSize(b.osHandle);
    if (size < 0)
        return;
    // The file may have been changed behind this block, so the handle's position counts as
    // unknown.
    b.osPos = -1;
    ++b.writeSerial; // read-ahead copies go
    if (u.uftype != FILETYPE_INTERNAL && u.uftype != FILETYPE_EXTERNAL) {
        u.ufrec = std::min(u.ufrec, size);
        return;
    }
    if (u.ufbytepos) {
        b.endPos = std::min(b.endPos, size);
        return;
    }
    const std::int64_t header = isInternal(u) ? b.headerLen : 0;
    const std::int64_t whole = u.ufbuflen && size > header ? (size - header) / u.ufbuflen : 0;
    // The known end only ever moves back here. With a header of 256, records of 80 and a size of
    // 1000, 9 whole records end at 976, and a known end at or below that stays.
    if (header + whole * u.ufbuflen < b.endPos) {
        b.recordCount = static_cast<std::int32_t>(whole);
        b.endPos = header + whole * u.ufbuflen;
    }
}

static bool isWriteCode(int code)
{
    return code == ACTION_WRITE_INTERNAL || code == ACTION_WRITE_AS_IS || code == ACTION_WRITE_STREAM ||
           code == ACTION_REWRITE;
}

int rewriteByKeys(ufcb& u)
{
    // Records waiting to be appended go out first, as in performFileAction. Its checks of buffer,
    // file type and access are not repeated, so the caller must have made them.
    if (u.uffcb->pendingAppends && g_keyed.writePendingAppends) {
        if (int r = g_keyed.writePendingAppends(*u.uffcb))
            return r;
    }
    if (u.uffcb->osHandle == 0)
        return 4122; // as performFileAction: no file to move records through
    return rewriteRecord(u, ACTION_REWRITE_KEYED);
}

int performFileAction(ufcb& u, int code, int argument)
{
    // These codes act on the file block alone and need no record buffer.
    if (code >= 16 && code < 80)
        return u.uffcb ? fileBlockAction(*u.uffcb, code, argument) : 719;
    if (!u.uffcb || !u.ufbuffer)
        return 719;
    // Appends still waiting are written first, so that the action sees them in the file and in the
    // count; only the keyed write leaves them waiting.
    if (u.uffcb->pendingAppends && code != ACTION_WRITE_KEYED && g_keyed.writePendingAppends) {
        if (int r = g_keyed.writePendingAppends(*u.uffcb))
            return r;
    }
    // On a keyed channel with its key file open, reading on follows key order, so the code becomes
    // 110.
    if (isKeyedCode(code) || (u.uforg == ORG_KEYED && code == ACTION_READ_NEXT && u.ufkbfcb)) {
        if (!g_keyed.keyedAction)
            return 4122;
        if (code == 88)
            releaseAllRecordLocks(u);
        return g_keyed.keyedAction(u, code == ACTION_READ_NEXT ? 110 : code);
    }
    if (isHttpChannel(u))
        return httpChannelAction(u, code);
    const bool record = u.uftype == FILETYPE_INTERNAL || u.uftype == FILETYPE_EXTERNAL;
    if (u.uffcb->osHandle == 0 && code != ACTION_POSITION_FIRST && code != ACTION_RELEASE_LOCKS &&
        code != ACTION_RESTORE_LOCKING)
        return 4122; // windows and statement channels have no file to move records through
    if (isWriteCode(code))
        gatherWritesIfPrivate(u);
    int r;
    switch (code) {
    case ACTION_POSITION_FIRST:
        positionFirst(u);
        return 0;
    case ACTION_POSITION_PRIOR:
    case ACTION_POSITION_REC:
    case ACTION_POSITION_REC_OR_NEXT:
    case ACTION_POSITION_KEY_PRIOR: {
        if (!record)
            return 4122;
        if (code == ACTION_POSITION_REC && isLinked(u) && u.ufrec == 0) {
            positionFirst(u);
            return 0;
        }
        int read = code == ACTION_POSITION_PRIOR   ? ACTION_READ_PRIOR
                   : code == ACTION_POSITION_REC   ? ACTION_READ_REC
                   : code == ACTION_POSITION_REC_OR_NEXT ? ACTION_READ_REC_OR_NEXT
                                                   : 105;
        // Positioning is a real read followed by a step back, so it fills the buffer and takes
        // locks as reading does. A nonzero argument has a linked record compared with the key.
        r = readRecord(u, read, argument);
        if (r == 0)
            stepBack(u);
        return r;
    }
    case ACTION_POSITION_LAST:
    case ACTION_READ_LAST:
        if (!record)
            return 4122;
        return readLast(u, code, argument);
    case ACTION_DISPLAY_END:
        return displayEnd(u);
    case ACTION_READ_PRIOR:
    case ACTION_READ_REC:
    case ACTION_READ_REC_OR_NEXT:
    case ACTION_READ_NEXT:
        // Stream and display files have no record numbers; reading on takes the next block, and
        // the other reads are refused.
        if (!record)
            return code == ACTION_READ_NEXT ? readStream(u) : 4122;
        return readRecord(u, code, argument);
    case ACTION_READ_STREAM:
        return readStream(u);
    case ACTION_DELETE:
    case ACTION_DELETE_KEYED:
        return deleteRecord(u, code);
    case ACTION_WRITE_INTERNAL:
    case ACTION_WRITE_AS_IS:
        if (!record)
            return writeStream(u);
        // The write codes check the access here, before anything is locked or changed.
        if (u.ufaccess == ACCESS_INPUT)
            return 4122;
        return writeRecord(u, code);
    case ACTION_WRITE_STREAM:
        return writeStream(u);
    case ACTION_WRITE_KEYED:
        if (!record || u.ufaccess == ACCESS_INPUT)
            return 4122;
        return g_keyed.writeWithKeys ? g_keyed.writeWithKeys(u) : 4122;
    case ACTION_REWRITE:
    case ACTION_REWRITE_KEYED:
        if (!record || u.ufaccess == ACCESS_INPUT)
            return 4122;
        return rewriteRecord(u, code);
    case ACTION_RELEASE_LOCKS:
        releaseAllRecordLocks(u);
        return 0;
    case ACTION_REFRESH_SIZE:
        return refreshSize(u);
    case ACTION_RESTORE_LOCKING:
        u.uflocking = u.uflockingdefault;
        releaseAllRecordLocks(u);
        return 0;
    default:
        return 719;
    }
}

} // namespace zq
