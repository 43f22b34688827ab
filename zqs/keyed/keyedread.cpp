// Keyed reads: a channel positioned in its key file (KEY=, SEARCH>=, next,
// prior, first, last, SAME, RESTORE) under the read locks, and the entry's
// data record read (deleted ones stepped over, KEYONLY the key instead),
// checked to hold the entry's key. A kept READ first tries its short path
// (keyedshortpaths.h); a read in key order asks for what comes next
// (keyedlookahead.h).
#include "zqs/keyed/keyedread.h"

#include "zqs/keyed/keyedlookahead.h"
#include "zqs/keyed/keyedshortpaths.h"
#include "zqs/shared/file_os.h"
#include "zqs/shared/log.h"

#include <cstring>
#include <new>

namespace zq::keyedwork {

namespace {

constexpr int CALLER_READ_V2 = 1001;
constexpr int CALLER_READ_V1 = 10902;

ChannelKeys* channelKeys(ufcb& u, const KeyFileWork& kw)
{
    const KeyIndex& index = *kw.index;
    auto* ck = static_cast<ChannelKeys*>(u.ufkw);
    const int blockSize = kw.keyLength + (kw.engine == 4 ? RECNO_BYTES : 0) + 16;
    if (ck && ck->cur().last.segLen() == kw.keyLength && ck->cur().last.size() == blockSize)
        return ck;
    delete ck;
    ck = new (std::nothrow) ChannelKeys;
    if (ck) {
        ck->cur() = index.newCursor();
        ck->work() = ck->cur();
    }
    u.ufkw = ck;
    return ck;
}

} // namespace

void releaseChannelKeys(ufcb& u)
{
    delete static_cast<ChannelKeys*>(u.ufkw);
    u.ufkw = nullptr;
    u.uflastkey = nullptr;
}

namespace {

// The locks of a keyed read: a version-2 key file is locked for any
// sharing, the others for SHR and SHRU (where other processes may be
// changing the file: a change lands in the mapping as a copy of whole
// pages, which a reader must not see half done).
bool readLocks(const ufcb& u, int engine, bool remote)
{
    // A terminal-side key file is read again under the lock whenever
    // other processes may be changing it.
    if (remote)
        return u.ufshare != SHARE_NOSHR;
    return engine == 2 ? u.ufshare != SHARE_NOSHR : u.ufshare >= SHARE_INSHR;
}

} // namespace

[[gnu::noinline]] Journal* openReaderJournal(fcb& data, bool recoverAll)
{
    Journal* j = nullptr;
    journalOf(data, recoverAll, false, j);
    return j;
}

namespace {

// The value a KEY= or SEARCH>= looks for: the channel's key buffer as it
// stands, or a copy made for keys whose segments the settings change.
struct SearchValue {
    const std::uint8_t* at = nullptr;
    int length = 0;
    std::uint8_t copy[KEY_BUFFER];
};

// positionEntry once its locks are held (locked: any at all) and the key
// file is current.
[[gnu::always_inline]] inline int positionHeld(ufcb& u, KeyFileWork& kw, KeyCursor& cur, int code, Found& found,
                                               SearchValue& value, bool locked, Journal* j)
{
    KeyIndex& index = *kw.index;
    index.setShared(u.ufshare != SHARE_NOSHR);
    if (locked && j && !j->remote() && j->sealed()) {
        // A writer died half way: this key file is mended at once, the rest
        // by the next writer.
        j->recoverFile(kw.map.device(), kw.map.inode());
    }
    value.at = value.copy;
    value.length = 0;
    if (code == CODE_EQUAL || code == CODE_AT_OR_AFTER) {
        std::int32_t n = 0;
        if (u.ufkeybuf)
            std::memcpy(&n, u.ufkeybuf, LENGTH_WORD);
        n = std::clamp(n, 0, kw.keyLength);
        if (n > 0 && kw.plainKeys) {
            // Nothing in a read changes the key buffer: the value is read where it is.
            value.at = u.ufkeybuf + LENGTH_WORD;
        } else if (n > 0) {
            copyBytes(reinterpret_cast<char*>(value.copy), reinterpret_cast<const char*>(u.ufkeybuf + LENGTH_WORD),
                      static_cast<std::size_t>(n));
            // Only year segments follow the settings.
            normaliseSearchValue(kw.header.layout, value.copy, n,
                                 kw.yearSegments ? keySettingsInForce() : KeySettings{});
        }
        value.length = n;
    } else if (code == CODE_EXACT && kw.engine != 4 && cur.last.recno() == 0) {
        return ERR_BAD_SEQUENCE;
    }
    if (int r = index.position(cur, code, value.at, value.length, found))
        return r;
    found.key = cur.last.key();
    return 0;
}

// positionEntry where the read takes the key file's locks.
[[gnu::noinline]] int positionLocked(ufcb& u, KeyFileWork& kw, KeyCursor& cur, int code, Found& found,
                                     SearchValue& value, Journal* j)
{
    IndexLocks locks;
    if (int r = locks.take(*u.ufkbfcb, kw.engine == 2 ? CALLER_READ_V2 : CALLER_READ_V1))
        return r;
    if (kw.map.remote()) {
        if (int r = currentCopy(kw, j ? j->generationThere() : 0))
            return r;
    } else if (kw.map.network()) [[unlikely]] {
        // Another host may have changed the index, and the records it
        // leads to, since this one cached them.
        if (int r = kw.map.refresh())
            return r;
        if (int r = j ? j->reread() : 0)
            return r;
        bringHandleCurrent(u.uffcb->osHandle);
    }
    return positionHeld(u, kw, cur, code, found, value, true, j);
}

// Moves the channel's cursor by code under the read locks: 0 with found,
// or an error with the cursor as it was.
int positionEntry(ufcb& u, KeyFileWork& kw, KeyCursor& cur, int code, Found& found, SearchValue& value)
{
    const bool locked = readLocks(u, kw.engine, kw.map.remote());
    Journal* j = readerJournal(*u.uffcb, u.ufshare == SHARE_NOSHR);
    if (locked)
        return positionLocked(u, kw, cur, code, found, value, j);
    return positionHeld(u, kw, cur, code, found, value, false, j);
}

// Internal records read through a mapping of the data file: channels that
// lock no records, on files no other process can be changing.
[[gnu::always_inline]] inline bool mappedReadAllowed(const ufcb& u)
{
    return !u.uflocking && u.uftype == FILETYPE_INTERNAL && !u.uflinked &&
           (u.ufshare == SHARE_NOSHR || u.ufshare == SHARE_INSHRI) && !nullRecordCheckOn();
}

// Reads data record u.ufrec: 0, 57 when it is deleted, or an error.
[[gnu::always_inline]] inline int readDataRecord(ufcb& u, bool mapped)
{
    fcb& d = *u.uffcb;
    if (mapped) {
        DataFileWork* w = dataWork(d);
        if (w && w->reads.remote() && w->readsSerial != d.writeSerial) {
            // Written since through another way: the copy is read again.
            w->reads.detach();
            w->readsTried = false;
        }
        if (w && !w->readsTried) {
            w->readsTried = true;
            const int fd = descriptorOf(d);
            const int r = remoteFile(d) ? w->reads.attachRemote(d.osHandle, false, d.fullName, PRIVATE_COPY_LIMIT)
                          : fd < 0      ? ERR_INVALID_FILE_TYPE
                                        : w->reads.attach(fd, false);
            if (r != 0)
                w->reads.detach();
            w->readsSerial = d.writeSerial;
        }
        if (w && w->reads.attached()) {
            const std::int64_t pos = recordPosition(u, u.ufrec);
            const std::int64_t need = pos + u.ufbuflen;
            if (need > w->reads.size())
                w->reads.refresh();
            if (u.ufrec >= 1 && need <= w->reads.size()) {
                const std::uint8_t* rec = w->reads.at(pos);
                if (isDeletedStatus(rec[0]))
                    return ERR_RECORD_NOT_FOUND;
                std::memcpy(ioPointer(u), rec, u.ufbuflen);
                setBufferLength(u, u.ufreclen);
                return 0;
            }
        }
    }
    return readChannelRecord(u);
}

} // namespace

int readMappedRecord(ufcb& u) { return readDataRecord(u, true); }

namespace {

// The key of the current entry in the record buffer (READ ... KEYONLY):
// segment bytes and record number, for ISAM also the entry number, as far
// as the buffer holds them.
void putKeyOnly(ufcb& u, const KeyIndex& index, const KeyCursor& cur)
{
    const int seg = index.segLen();
    std::uint8_t bytes[KEY_BUFFER + 4];
    std::memcpy(bytes, cur.last.key(), static_cast<std::size_t>(seg));
    storeRecno(bytes + seg, cur.last.recno(), index.bigEndian());
    int length = seg + RECNO_BYTES;
    if (index.engine() == 4 && u.ufreclen >= length + 4) {
        const std::uint32_t e = cur.last.entry();
        std::memcpy(bytes + length, &e, 4);
        length += 4;
    }
    length = std::min<int>(length, u.ufreclen);
    std::memcpy(recordData(u), bytes, static_cast<std::size_t>(length));
    setBufferLength(u, length);
}

} // namespace

[[gnu::noinline]] bool recordKeyBeginsAny(const KeyFileWork& kw, ufcb& u, const std::uint8_t* want, int length,
                                          bool skipYears)
{
    const KeyLayout& layout = kw.header.layout;
    for (int i = 0; i < layout.count; ++i)
        if (layout.segments[i].position < 1 || layout.segments[i].position - 1 + layout.segments[i].length > u.ufreclen)
            return true; // such a key file cannot be written; nothing to compare
    if (!layout.alternate) {
        // The usual key: segments taken as they stand, compared in place.
        bool plain = true;
        int offset = 0;
        for (int i = 0; i < layout.count && plain && offset < length; ++i) {
            const Segment& s = layout.segments[i];
            plain = s.flags == 0;
            if (plain && compareKeyBytes(recordData(u) + s.position - 1, want + offset,
                                         std::min(s.length, length - offset)) != 0)
                return false;
            offset += s.length;
        }
        if (plain)
            return true;
    }
    std::uint8_t built[KEY_BUFFER];
    KeySettings settings = keySettingsInForce();
    settings.acceptInvalidYear = true; // a bad year is kept as copied, as INDEX keeps it
    if (buildRecordKey(layout, 0, built, recordData(u), settings) < 0)
        return true;
    int offset = 0;
    for (int i = 0; i < layout.count && offset < length; ++i) {
        const Segment& s = layout.segments[i];
        if (!(skipYears && (s.flags & SEG_YEAR)) &&
            std::memcmp(built + offset, want + offset, static_cast<std::size_t>(std::min(s.length, length - offset))) != 0)
            return false;
        offset += s.length;
    }
    return true;
}

namespace {

int keyedRead(ufcb& u, KeyFileWork& kw, ChannelKeys& ck, int code)
{
    if (code == CODE_EQUAL) {
        if (const int r = keyEqualAlone(u, kw, ck); r >= 0)
            return r;
    }
    if (code == CODE_NEXT) {
        if (const int r = nextInOrder(u, kw, ck); r >= 0) {
            if (r)
                return r;
            ck.ahead = ck.ahead > 0 ? ck.ahead - 1 : 0;
            // The read-ahead asks for a leaf's worth at a time: nothing to
            // ask for while as many as that are asked for already.
            if (ck.ahead < READ_AHEAD)
                readAheadInOrder(u, *kw.index, ck);
            u.ufpageoflow = 1;
            return 0;
        }
    }
    KeyIndex& index = *kw.index;
    // The read moves a copy; the channel's place changes only when it succeeds.
    KeyCursor& work = ck.work();
    // A version-1 KEY= or SEARCH>= sets all of the position it moves to
    // and reads nothing of the one it starts from: no copy is needed.
    if (kw.engine != 1 || (code != CODE_EQUAL && code != CODE_AT_OR_AFTER))
        work = ck.cur();
    const std::int64_t oldRec = u.ufrec;
    SearchValue asked;
    Found found;
    int r;
    if (code == CODE_NEXT && ck.restored) {
        // After RESTORE the entry positioned on is the next one read.
        r = positionEntry(u, kw, work, CODE_EXACT, found, asked);
        if (r == ERR_KEY_NOT_FOUND)
            r = positionEntry(u, kw, work, CODE_NEXT, found, asked);
    } else {
        r = positionEntry(u, kw, work, code, found, asked);
    }
    const std::uint8_t* value = asked.at;
    const int valueLength = asked.length;
    if (r)
        return r;
    if (found.recno == 0) // an ISAM reread with nothing read before
        return ERR_END_OF_FILE;
    u.ufrec = found.recno;
    if (keyOnlyRead()) {
        setKeyOnlyRead(false);
        putKeyOnly(u, index, work);
    } else {
        const bool mapped = mappedReadAllowed(u);
        const int stepCode = code == CODE_PRIOR || code == CODE_LAST ? CODE_PRIOR : CODE_NEXT;
        // A step takes no value: value and valueLength stay the key asked.
        SearchValue none;
        for (;;) {
            u.ufrec = work.last.recno();
            r = readDataRecord(u, mapped);
            if (r != ERR_RECORD_NOT_FOUND)
                break;
            // The record is deleted: its entry is passed over.
            int s = positionEntry(u, kw, work, stepCode, found, none);
            if (s == ERR_END_OF_FILE || s == ERR_KEY_NOT_FOUND)
                s = code == CODE_PRIOR || code == CODE_LAST || code == CODE_NEXT ? ERR_END_OF_FILE : ERR_KEY_NOT_FOUND;
            else if (s && code == CODE_EQUAL && s != ERR_LOCK_TIMEOUT && s != ERR_CORRUPT_BTREE)
                s = ERR_KEY_NOT_FOUND;
            if (s == 0 && code == CODE_EQUAL &&
                std::memcmp(found.key, value, static_cast<std::size_t>(valueLength)) != 0)
                s = ERR_KEY_NOT_FOUND;
            if (s) {
                r = s;
                break;
            }
        }
        // An ISAM reread gives the remembered record even after its key changed.
        const bool reread = code == CODE_EXACT && kw.engine == 4;
        // A record changed while this key file was not kept (a REWRITE
        // through another key file or by record number) or an entry pointing
        // at the wrong record makes a stale or damaged index: an error,
        // never another record.
        if (r == 0 && !reread && !recordKeyBegins(kw, u, work.last.key(), kw.keyLength, true)) {
            logMessage(2, "Key file %s: an entry of key \"%.*s\" leads to record %lld, which holds another key; "
                          "the index is stale or damaged (INDEX rebuilds it)",
                       u.ufkbfcb ? u.ufkbfcb->fullName : "", index.segLen(), reinterpret_cast<const char*>(work.last.key()),
                       static_cast<long long>(u.ufrec));
            r = ERR_CORRUPT_BTREE;
        }
        // KEY= answers a record with the key asked, whatever way led to it.
        // Plain keys: the record holds the entry's key (checked just now),
        // so an entry that begins with the value answers it.
        const bool answered = code == CODE_EQUAL && kw.plainKeys && compareKeyBytes(work.last.key(), value, valueLength) == 0;
        if (r == 0 && code == CODE_EQUAL && !answered && !recordKeyBegins(kw, u, value, valueLength, false)) {
            logMessage(2, "Key file %s: KEY=\"%.*s\" led to record %lld, which holds another key",
                       u.ufkbfcb ? u.ufkbfcb->fullName : "", valueLength, reinterpret_cast<const char*>(value),
                       static_cast<long long>(u.ufrec));
            r = ERR_KEY_NOT_FOUND;
        }
        if (r) {
            u.ufrec = oldRec;
            return r;
        }
    }
    ck.moved();
    ck.restored = false;
    if (code == CODE_NEXT) {
        ck.ahead = ck.ahead > 0 ? ck.ahead - 1 : 0;
        readAhead(u, index, ck);
    } else {
        ck.ahead = 0;
    }
    if (kw.engine == 4)
        u.uffirst = static_cast<std::int32_t>(ck.cur().last.entry());
    u.ufpageoflow = 1;
    return 0;
}

} // namespace

int keyedAction(ufcb& u, int code)
{
    KeyFileWork* kw = keyWork(u.ufkbfcb);
    if (!kw || !kw->index || !u.uffcb || u.uftype != FILETYPE_INTERNAL)
        return ERR_INVALID_FILE_TYPE;
    ChannelKeys* ck = channelKeys(u, *kw);
    if (!ck)
        return ERR_OUT_OF_MEMORY;
    switch (code) {
    case 88: // back to the start of the key file
        ck->cur() = kw->index->newCursor();
        ck->restored = false;
        ck->ahead = 0;
        u.ufrec = 0;
        return 0;
    case 89:
    case 91:
    case 92:
    case 93: { // RESTORE: positioned on an entry, nothing read
        const int how = code == 89 ? CODE_PRIOR : code == 91 ? CODE_EQUAL : code == 92 ? CODE_AT_OR_AFTER : CODE_LAST;
        SearchValue value;
        Found found;
        ck->work() = ck->cur();
        if (int r = positionEntry(u, *kw, ck->work(), how, found, value))
            return r;
        ck->moved();
        ck->restored = true;
        ck->ahead = 0;
        return 0;
    }
    case CODE_EXACT:
    case CODE_PRIOR:
    case CODE_EQUAL:
    case CODE_AT_OR_AFTER:
    case CODE_LAST:
    case CODE_NEXT:
        return keyedRead(u, *kw, *ck, code);
    default:
        return ERR_INVALID_FILE_ACTION;
    }
}

} // namespace zq::keyedwork
