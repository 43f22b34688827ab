#include "zqs/keyed/keyedio.h"

#include "zqs/files/channelrecords.h"
#include "zqs/files/channels.h"
#include "zqs/files/channels_share.h"
#include "zqs/files/fileactions.h"
#include "zqs/files/handles.h"
#include "zqs/files/recio.h"
#include "zqs/files/termfiles.h"
#include "zqs/keyed/btree1.h"
#include "zqs/keyed/btree2index.h"
#include "zqs/keyed/journal.h"
#include "zqs/keyed/journalfiles.h"
#include "zqs/keyed/keyformat.h"
#include "zqs/keyed/keyindex.h"
#include "zqs/keyed/mappedfile.h"
#include "zqs/keyed/recordkey.h"
#include "zqs/runtime/drives.h"
#include "zqs/shared/errnums.h"
#include "zqs/shared/file_os.h"
#include "zqs/shared/log.h"
#include "zqs/shared/shortcopy.h"
#include "zqs/shared/syserr.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <new>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace zq {

namespace {

using namespace keyed;

constexpr int CALLER_READ_V2 = 1001;
constexpr int CALLER_READ_V1 = 10902;
constexpr int CALLER_KEYED_WRITE = 10051;
constexpr int CALLER_KEYED_DELETE = 10052;
constexpr int CALLER_APPEND_LOCK = 12001;
constexpr int CALLER_WRITE_LOCK = 12002;

// What the engine keeps in a block's btreeWork.
struct Work {
    enum Kind { KEY_FILE, DATA_FILE };
    explicit Work(Kind k) : kind(k) {}
    virtual ~Work() = default;
    const Kind kind;
};

struct KeyFileWork : Work {
    KeyFileWork() : Work(KEY_FILE) {}
    MappedFile map;
    KeyFileHeader header;
    std::unique_ptr<KeyIndex> index;
    // A shared terminal-side key file: the generation of the data file's
    // journal at which the copy was known to match the file (0: not known).
    std::uint32_t copyGeneration = 0;
    // From the header, which stays as opened: whether a segment is a year
    // (its search values follow BASEYEAR), and whether keys are the record's
    // bytes as they stand (no flags, no alternate order: nothing to normalise).
    bool yearSegments = false;
    bool plainKeys = false;
    // The index's engine and key length, asked once.
    int engine = 0;
    int keyLength = 0;
};

// A data file's journal, its identity for the journal, and a mapping for
// reading records without a system call.
struct DataFileWork : Work {
    DataFileWork() : Work(DATA_FILE) {}
    Journal journal;
    bool journalTried = false; // looked for (a writer looks again until it has it)
    bool sizeChecked = false; // the record count was taken from the file's size
    FileIdentity id;
    bool idKnown = false;
    MappedFile reads;
    bool readsTried = false;
    // A terminal-side file's private copy is current up to this write of
    // the block (its own writes are put into it as they are made).
    std::uint32_t readsSerial = 0;
    WriteSet set; // reused by every change: its page buffers stay allocated
    // The set's shape once its first target was made the data file (by id):
    // while it stays, so does that target.
    std::uint64_t plainShape = 0;
    // A writable mapping of the file for changes inside it while this
    // process has the file alone (a local file opened for writing).
    MappedFile inPlace;
    bool inPlaceTried = false;
    // Reused by every change, so that none allocates: the writer chain and
    // the record as it was.
    std::vector<ufcb*> chain;
    std::vector<std::uint8_t> old;
    // Appended records held back (a channel that has the file alone): they
    // are in the journal, and follow the file's end from pendingStart.
    std::vector<std::uint8_t> pending;
    std::int64_t pendingStart = 0;
    std::int64_t reservedEnd = 0; // disk space allocated ahead of the file's end
    bool heldBack = false; // appends were held back: this process has had the file alone
};

// Appends are held back up to this many bytes (and written out before any
// other action on the file).
constexpr std::size_t PENDING_LIMIT = 256 * 1024;
// On the terminal's machine the key pages they change are held back too,
// each change costing one request to the journal; written out every so
// many records, or once the journal holds this much.
constexpr std::size_t REMOTE_PENDING_RECORDS = 2048;
constexpr std::int64_t REMOTE_JOURNAL_LIMIT = 8 << 20;
// A terminal-side data file read by a channel that has it alone is read
// once into a private copy, up to this size.
constexpr std::int64_t PRIVATE_COPY_LIMIT = std::int64_t(256) << 20;
// Disk space is allocated ahead in steps of this many bytes, so that the
// held-back records always find room.
constexpr std::int64_t RESERVE_STEP = 1 << 20;

// Reading in key order through a data file the page cache cannot hold,
// each record's page would be read while the program waits, and on a busy
// machine every wait ends with another wait for a processor. The process's
// major faults are looked at every FAULT_CHECK look-aheads; while there are
// some (and for PAGING_CHECKS checks after), the pages of the records of
// the next PAGE_AHEAD entries are asked for, PAGE_STEP at a time.
constexpr int FAULT_CHECK = 32;
constexpr int PAGING_CHECKS = 64;
constexpr int PAGE_AHEAD = 1024;
constexpr int PAGE_STEP = 256;
static_assert(PAGE_STEP <= MappedFile::MAX_ADVISED);

// What keyed access keeps for a channel (in ufkw).
struct ChannelKeys {
    // The channel's place, and where a read moves before it is known to
    // succeed: two cursors that change roles when it does.
    KeyCursor cursors[2];
    int at = 0;
    KeyCursor& cur() { return cursors[at]; }
    KeyCursor& work() { return cursors[1 - at]; }
    void moved() { at = 1 - at; }
    // Positioned by RESTORE: the next forward read takes this very entry.
    bool restored = false;
    // Entries after the current one whose records were asked for already.
    int ahead = 0;
    // Engines that step paths ahead: where the last of those entries stands.
    BtreePath aheadPath;
    // Paging look-ahead: entries aheadPath has stepped since it started,
    // those pagePath has (-1: pagePath to start again from aheadPath),
    // look-aheads left to the next fault check, the major faults then, and
    // the checks paging goes on for.
    BtreePath pagePath;
    std::int64_t stepped = 0, paged = -1;
    int checkIn = FAULT_CHECK;
    long faults = -1;
    int pagingFor = 0;
};

Work* workOf(const fcb& b) { return static_cast<Work*>(b.btreeWork); }

inline KeyFileWork* keyWork(const fcb* b)
{
    Work* w = b ? workOf(*b) : nullptr;
    return w && w->kind == Work::KEY_FILE ? static_cast<KeyFileWork*>(w) : nullptr;
}

[[gnu::noinline]] DataFileWork* newDataWork(fcb& b)
{
    auto* w = new (std::nothrow) DataFileWork;
    b.btreeWork = static_cast<Work*>(w);
    return w;
}

inline DataFileWork* dataWork(fcb& b)
{
    if (Work* w = workOf(b))
        return w->kind == Work::DATA_FILE ? static_cast<DataFileWork*>(w) : nullptr;
    return newDataWork(b);
}

// The descriptor of a block on this machine's disks, else -1.
int descriptorOf(const fcb& b)
{
    if (b.osHandle < 1 || b.osHandle > MAX_LOCAL_HANDLE)
        return -1;
    return systemDescriptor(b.osHandle);
}

// A file on the terminal's machine, reached through its handle.
bool remoteFile(const fcb& b) { return isRemoteHandle(b.osHandle); }

// Where an internal record moves from or to: its status byte first.
std::uint8_t* ioPointer(ufcb& u) { return u.ufbuffer + LENGTH_WORD - 1; }

// Bytes this process wrote to a terminal-side data file, put into its
// private copy so that the copy stays current.
void patchCopy(DataFileWork& w, std::int64_t off, const std::uint8_t* bytes, std::int64_t length)
{
    MappedFile& copy = w.reads;
    if (!copy.attached() || !copy.remote())
        return;
    if (off + length > copy.size() && copy.extend(off + length) != 0) {
        copy.detach();
        w.readsTried = false;
        return;
    }
    std::memcpy(copy.writableAt(off), bytes, static_cast<std::size_t>(length));
}

// A write of the block's own has been put into the copy.
void copyFollows(fcb& data, DataFileWork& w)
{
    if (w.reads.attached())
        w.readsSerial = data.writeSerial;
}

// Key pages held back for the data file's writers are written out.
int flushHeldKeyPages(fcb& data)
{
    for (ufcb* c = data.writerChannels; c; c = c->ufsamefile)
        if (KeyFileWork* kw = keyWork(c->ufkbfcb))
            if (int r = kw->map.flushDirty())
                return r;
    return 0;
}

// Writes out the appends held back: 0 or an error (they then stay in the
// journal, which finishes them when the file is next used). giveBack: the
// journal gives back what the held-back appends made it grow by (at the
// channel's close, and when the disk runs short); while appends go on it
// keeps its size, so its pages are not faulted in again for every run.
int writePending(fcb& data, DataFileWork& w, bool giveBack = false)
{
    if (w.pending.empty())
        return 0;
    if (remoteFile(data)) {
        // The records in one go, then the key pages they changed; the
        // journal is cleared only once all of them are there.
        if (int r = remotePwrite(data.osHandle, w.pending.data(), static_cast<std::int64_t>(w.pending.size()),
                                 w.pendingStart))
            return r;
        patchCopy(w, w.pendingStart, w.pending.data(), static_cast<std::int64_t>(w.pending.size()));
        if (int r = flushHeldKeyPages(data))
            return r;
    } else {
        const int fd = descriptorOf(data);
        std::size_t done = 0;
        while (done < w.pending.size()) {
            const ssize_t n = fd < 0 ? -1
                                     : pwrite(fd, w.pending.data() + done, w.pending.size() - done,
                                              w.pendingStart + static_cast<std::int64_t>(done));
            if (n <= 0)
                return languageErrorFromErrno(n < 0 ? errno : ENOSPC);
            done += static_cast<std::size_t>(n);
        }
    }
    w.pending.clear();
    data.pendingAppends = false;
    ++data.writeSerial;
    copyFollows(data, w);
    if (w.journal.isOpen()) {
        if (int r = w.journal.clear())
            return r;
        // Only this channel has the file (appends are held back for no
        // other): nobody else has the journal mapped.
        if (giveBack)
            w.journal.trim();
    }
    return 0;
}

int writePendingAppends(fcb& data, bool giveBack)
{
    DataFileWork* w = data.btreeWork && workOf(data)->kind == Work::DATA_FILE ? static_cast<DataFileWork*>(workOf(data))
                                                                              : nullptr;
    if (!w) {
        data.pendingAppends = false;
        return 0;
    }
    return writePending(data, *w, giveBack);
}

int writePendingAppends(fcb& data) { return writePendingAppends(data, false); }

// The data file's journal, opened on first use. A writer makes it when
// missing, and a writer that cannot have it gets the error: keyed writes
// never run without their journal. A set left sealed by a process that
// died is finished now when recoverAll (the caller holds the data file's
// lock or has the file alone). 0 with journal (null for a reader when there
// is none it may use), or an error.
// fresh: a terminal-side journal is read again first (other processes
// share the file; a local one is mapped and always current).
// (openJournal is the part of journalOf below past its common case.)
int openJournal(fcb& data, DataFileWork* w, bool recoverAll, bool writer, Journal*& journal, bool fresh)
{
    journal = nullptr;
    if (!w)
        return ERR_OUT_OF_MEMORY;
    if (!w->journal.isOpen() && (writer || !w->journalTried) && remoteFile(data)) {
        w->journalTried = true;
        const std::string jpath = remoteJournalPathFor(data.fullName);
        JournalOptions options;
        options.create = writer;
        if (int r = w->journal.open(jpath, options)) {
            if (!writer)
                return 0;
            logMessage(2, "Keyed updates of %s are refused: their journal %s cannot be used (%s)", data.fullName,
                       jpath.c_str(), w->journal.reason().c_str());
            return r;
        }
    } else if (!w->journal.isOpen() && (writer || !w->journalTried)) {
        w->journalTried = true;
        const int fd = descriptorOf(data);
        const std::string path = fd >= 0 ? descriptorPath(fd) : std::string();
        if (path.empty())
            return writer ? ERR_INVALID_FILE_TYPE : 0;
        const std::string jpath = journalPathFor(path);
        // A reader only ever mends files with it, and only where it may.
        if (!writer && ::faccessat(AT_FDCWD, jpath.c_str(), R_OK | W_OK, AT_EACCESS) != 0)
            return 0;
        if (int r = w->journal.open(jpath, journalOptionsFor(fd, writer))) {
            if (!writer)
                return 0;
            logMessage(2, "Keyed updates of %s are refused: their journal %s cannot be used (%s)", data.fullName,
                       jpath.c_str(), w->journal.reason().c_str());
            return r;
        }
    }
    if (!w->journal.isOpen())
        return 0;
    if (fresh)
        if (int r = w->journal.reread())
            return r;
    // Sets of our own held-back appends are not a dead writer's.
    if (recoverAll && w->journal.sealed() && w->pending.empty()) {
        if (int r = w->journal.recover()) {
            logMessage(2, "Finishing the interrupted update of %s failed with ZQ error %i", data.fullName, r);
            if (writer)
                return r;
        }
        w->sizeChecked = false;
    }
    if (!w->journal.isOpen())
        return writer ? ERR_ACCESS_DENIED : 0;
    journal = &w->journal;
    return 0;
}

// w: the block's work, when the caller has it already.
inline int journalOf(fcb& data, bool recoverAll, bool writer, Journal*& journal, bool fresh = false,
                     DataFileWork* w = nullptr)
{
    if (!w)
        w = dataWork(data);
    // Open, current, and nothing left to finish: every change after the first.
    if (w && w->journal.isOpen() && !fresh && !(recoverAll && w->pending.empty() && w->journal.sealed())) {
        journal = &w->journal;
        return 0;
    }
    return openJournal(data, w, recoverAll, writer, journal, fresh);
}

// A shared terminal-side key file's copy, under the file's lock: read
// again unless the journal is still at the generation the copy matched
// (every commit there starts the next one); 0 says it cannot tell.
int currentCopy(KeyFileWork& kw, std::uint32_t generation)
{
    if (generation != 0 && generation == kw.copyGeneration)
        return 0;
    kw.copyGeneration = 0;
    if (int r = kw.map.reload())
        return r;
    kw.copyGeneration = generation;
    return 0;
}

// The index-update locks an operation holds, released in reverse order.
class IndexLocks {
public:
    IndexLocks() = default;
    IndexLocks(const IndexLocks&) = delete;
    IndexLocks& operator=(const IndexLocks&) = delete;
    ~IndexLocks()
    {
        for (auto it = held_.rbegin(); it != held_.rend(); ++it)
            shareUnlockIndexUpdate(**it);
    }
    int take(fcb& b, int caller)
    {
        if (std::find(held_.begin(), held_.end(), &b) != held_.end())
            return 0;
        if (shareLockIndexUpdate(b, INDEX_UPDATE_WAIT, caller) != 0)
            return ERR_LOCK_TIMEOUT;
        held_.push_back(&b);
        return 0;
    }

private:
    std::vector<fcb*> held_;
};

// A key of a record by a key file's segments: the key's length, or a
// negative language error.
int buildKey(const KeyFileWork& kw, const ufcb& u, const std::uint8_t* record, std::uint32_t recno,
             std::uint8_t* out, bool acceptInvalid, const KeySettings& inForce)
{
    const KeyLayout& layout = kw.header.layout;
    for (int i = 0; i < layout.count; ++i) {
        const Segment& s = layout.segments[i];
        if (s.position < 1 || s.position - 1 + s.length > u.ufreclen)
            return -ERR_BAD_FILE_HEADER; // the key lies outside the data record
    }
    KeySettings settings = inForce;
    if (acceptInvalid)
        settings.acceptInvalidYear = true;
    return buildRecordKey(layout, recno, out, record, settings);
}

// Both records' keys are made of the same bytes, and neither has a year
// segment (whose check a new record must pass again): the keys are the same.
inline bool sameKeyBytes(const KeyLayout& layout, const std::uint8_t* a, const std::uint8_t* b, int recordLength)
{
    for (int i = 0; i < layout.count; ++i) {
        const Segment& s = layout.segments[i];
        if ((s.flags & SEG_YEAR) || s.position < 1 || s.position - 1 + s.length > recordLength ||
            !sameBytes(a + s.position - 1, b + s.position - 1, static_cast<std::size_t>(s.length)))
            return false;
    }
    return layout.count > 0;
}

// After a change: the key file's block keeps the count its header is
// written with on close.
void syncKeyBlock(fcb& k, KeyFileWork& kw)
{
    if (kw.map.size() >= HEADER_BYTES)
        k.recordCount = static_cast<std::int32_t>(load32(kw.map.at(0), kw.header.bigEndian));
}

// The data file is on BTREE_VERIFY's list: every change is verified.
bool verifyWanted(const fcb& data, const std::vector<std::string>* names)
{
    if (!names || names->empty())
        return false;
    for (const std::string& name : *names) {
        char full[PATH_BUFFER];
        const char* n = qualifyFileName(name.c_str(), full, PATH_BUFFER) >= 0 ? full : name.c_str();
        if (std::strcmp(n, data.fullName) == 0)
            return true;
    }
    return false;
}

// ---- engine start and stop ----

// A key file's bytes: mapped on this machine, read whole into memory from
// the terminal's.
int attachKeyFile(MappedFile& map, fcb& b, int handle, bool writable)
{
    if (isRemoteHandle(handle))
        return map.attachRemote(handle, writable, b.fullName);
    const int fd = handle >= 1 && handle <= MAX_LOCAL_HANDLE ? systemDescriptor(handle) : -1;
    if (fd < 0)
        return ERR_INVALID_FILE_TYPE;
    return map.attach(fd, writable);
}

int startKeyFile(fcb& b, int handle)
{
    if (int r = openedBothWays(b, handle))
        return r;
    auto w = std::unique_ptr<KeyFileWork>(new (std::nothrow) KeyFileWork);
    if (!w)
        return ERR_OUT_OF_MEMORY;
    if (int r = attachKeyFile(w->map, b, handle, b.outputOpen == 2))
        return r;
    if (int r = parseKeyFileHeader(w->map.at(0), static_cast<int>(std::min<std::int64_t>(w->map.size(), MAX_HEADER)),
                                   w->header))
        return r;
    if (int r = openKeyIndex(w->map, w->header, w->index))
        return r;
    w->engine = w->index->engine();
    w->keyLength = w->index->segLen();
    const KeyLayout& layout = w->header.layout;
    w->plainKeys = !layout.alternate;
    for (int i = 0; i < layout.count; ++i) {
        w->yearSegments = w->yearSegments || (layout.segments[i].flags & SEG_YEAR) != 0;
        w->plainKeys = w->plainKeys && layout.segments[i].flags == 0;
    }
    if (b.fileKind == FILETYPE_BTREE)
        b.btreeVersion = w->index->engine();
    b.keyLengthSum = w->index->segLen();
    delete workOf(b);
    b.btreeWork = static_cast<Work*>(w.release());
    return 0;
}

int createIndexHeader(fcb& b, int handle)
{
    MappedFile map;
    if (int r = attachKeyFile(map, b, handle, true))
        return r;
    KeyFileHeader h;
    if (int r = parseKeyFileHeader(map.at(0), static_cast<int>(std::min<std::int64_t>(map.size(), MAX_HEADER)), h))
        return r;
    const int version = b.btreeVersion == 1 || b.btreeVersion == 2 ? b.btreeVersion
                                                                     : channelSettings().defaultBtreeVersion;
    WriteSet set;
    if (int r = createKeyFile(map, h, version, set))
        return r;
    if (int r = set.commit(nullptr))
        return r;
    b.btreeVersion = version;
    b.recordCount = version == 1 ? 1 : 0;
    return 0;
}

void stopWork(fcb& b)
{
    if (KeyFileWork* kw = keyWork(&b); kw && kw->map.hasDirty()) {
        // Its data file's writers went first and left pages held back: they
        // go out now (the journal keeps them should this fail).
        if (int r = kw->map.flushDirty())
            logMessage(3, "Writing the last key pages of %s failed with ZQ error %i; the file's journal keeps them",
                       b.fullName, r);
    }
    if (b.pendingAppends) {
        if (int r = writePendingAppends(b, true))
            logMessage(3, "Writing the last records of %s failed with ZQ error %i; the file's journal keeps them",
                       b.fullName, r);
        b.pendingAppends = false;
    } else if (Work* w = workOf(b); w && w->kind == Work::DATA_FILE) {
        DataFileWork& dw = *static_cast<DataFileWork*>(w);
        if (dw.heldBack && dw.journal.isOpen())
            dw.journal.trim();
    }
    delete workOf(b);
    b.btreeWork = nullptr;
}

void releaseChannelKeys(ufcb& u)
{
    delete static_cast<ChannelKeys*>(u.ufkw);
    u.ufkw = nullptr;
    u.uflastkey = nullptr;
}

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

// ---- keyed reads ----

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

// readerJournal where journalOf has to look.
[[gnu::noinline]] Journal* openReaderJournal(fcb& data, bool recoverAll)
{
    Journal* j = nullptr;
    journalOf(data, recoverAll, false, j);
    return j;
}

// The data file's journal for a read (null when there is none it may use).
// Once looked for, it needs journalOf again only while a set is sealed in
// it: that is what a read may have to finish.
[[gnu::always_inline]] inline Journal* readerJournal(fcb& data, bool recoverAll)
{
    if (Work* w = workOf(data); w && w->kind == Work::DATA_FILE) {
        auto& dw = *static_cast<DataFileWork*>(w);
        if (dw.journalTried && !dw.journal.isOpen())
            return nullptr;
        if (dw.journalTried && !dw.journal.sealed())
            return &dw.journal;
    }
    return openReaderJournal(data, recoverAll);
}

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
    if (kw.map.remote())
        if (int r = currentCopy(kw, j ? j->generationThere() : 0))
            return r;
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

// Record u.ufrec where the data file's mapping of this machine holds it
// whole, as readDataRecord would read it; null: readDataRecord answers
// (no mapping yet, a file grown since, a record number out of range).
[[gnu::always_inline]] inline const std::uint8_t* mappedRecord(ufcb& u)
{
    const Work* w = workOf(*u.uffcb);
    if (!w || w->kind != Work::DATA_FILE)
        return nullptr;
    const MappedFile& reads = static_cast<const DataFileWork*>(w)->reads;
    if (!reads.attached() || reads.remote() || u.ufrec < 1)
        return nullptr;
    const std::int64_t pos = recordPosition(u, u.ufrec);
    return pos + u.ufbuflen <= reads.size() ? reads.at(pos) : nullptr;
}

// Records read ahead of a read in key order, and the entries they stand for.
constexpr int READ_AHEAD = 6;
// At most this many asked for at once, by engines that step ahead.
constexpr int AHEAD_STEP = 32;

// Major page faults of this thread so far.
long majorFaults()
{
    rusage use{};
    getrusage(RUSAGE_THREAD, &use);
    return use.ru_majflt;
}

// Looks at the faults when a check is due, and while paging asks for the
// pages of the records of the entries ahead (see PAGE_AHEAD).
[[gnu::noinline]] void pageAhead(ufcb& u, const KeyIndex& index, ChannelKeys& ck, const MappedFile& reads)
{
    if (ck.checkIn <= 0) {
        ck.checkIn = FAULT_CHECK;
        const long faults = majorFaults();
        const bool faulted = ck.faults >= 0 && faults > ck.faults;
        ck.faults = faults;
        if (faulted)
            ck.pagingFor = PAGING_CHECKS;
        else if (ck.pagingFor > 0)
            --ck.pagingFor;
    }
    if (ck.pagingFor <= 0 || reads.remote())
        return;
    if (ck.paged < ck.stepped) {
        // Starting, or left behind: from where the near look-ahead stands.
        ck.pagePath = ck.aheadPath;
        ck.paged = ck.stepped;
    }
    if (ck.paged - ck.stepped > PAGE_AHEAD - PAGE_STEP)
        return;
    std::uint32_t recnos[PAGE_STEP];
    int got = 0;
    while (got < PAGE_STEP) {
        const int more = index.stepAhead(ck.pagePath, recnos + got, PAGE_STEP - got);
        if (more <= 0)
            break;
        got += more;
    }
    ck.paged += got;
    const std::int64_t first = recordPosition(u, 1);
    const std::int64_t step = recordPosition(u, 2) - first;
    const std::int64_t length = u.ufbuflen, end = reads.size();
    std::int64_t offs[PAGE_STEP];
    int n = 0;
    for (int i = 0; i < got; ++i) {
        const std::int64_t pos = first + (static_cast<std::int64_t>(recnos[i]) - 1) * step;
        if (recnos[i] != 0 && pos >= 0 && pos + length <= end)
            offs[n++] = pos;
    }
    if (n > 0)
        reads.adviseNeeded(offs, n, length);
}

// Reading in key order visits records all over the data file: the memory
// of the next few is asked for now, while the program works on this one,
// so that their reads overlap. ck.ahead counts the entries after the
// current one asked for already (by the reads before this one).
[[gnu::always_inline]] inline void readAhead(ufcb& u, const KeyIndex& index, ChannelKeys& ck)
{
    const Work* w = u.uffcb ? workOf(*u.uffcb) : nullptr;
    if (!w || w->kind != Work::DATA_FILE) {
        ck.ahead = 0;
        return;
    }
    const MappedFile& reads = static_cast<const DataFileWork*>(w)->reads;
    if (!reads.attached()) {
        ck.ahead = 0;
        return;
    }
    // recordPosition, its terms worked out once for all the records asked for.
    const std::int64_t first = recordPosition(u, 1);
    const std::int64_t step = recordPosition(u, 2) - first;
    const std::int64_t length = u.ufbuflen, end = reads.size();
    const auto ask = [&](std::uint32_t recno) {
        const std::int64_t pos = first + (static_cast<std::int64_t>(recno) - 1) * step;
        if (recno == 0 || pos < 0 || pos + length > end)
            return;
        reads.askFor(pos, length);
    };
    if (index.stepsAhead()) {
        // A path of its own stands on the last entry asked for; once fewer
        // than READ_AHEAD are left ahead, the rest of its leaf is asked for
        // at once. When it cannot go on (the end, a tree changed under it)
        // it waits until the cursor catches up and starts again from there.
        int n = ck.ahead;
        if (n <= 0) {
            n = 0;
            ck.aheadPath = ck.cur().path;
            ck.stepped = 0;
            ck.paged = -1;
        }
        std::uint32_t recnos[AHEAD_STEP];
        while (n < READ_AHEAD) {
            const int got = index.stepAhead(ck.aheadPath, recnos, AHEAD_STEP);
            if (got <= 0)
                break;
            for (int i = 0; i < got; ++i)
                ask(recnos[i]);
            n += got;
            ck.stepped += got;
        }
        ck.ahead = n;
        if (--ck.checkIn <= 0 || ck.pagingFor > 0)
            pageAhead(u, index, ck, reads);
        return;
    }
    std::uint32_t recnos[READ_AHEAD];
    const int from = std::min(ck.ahead, READ_AHEAD);
    const int n = index.upcoming(ck.cur(), from, recnos, READ_AHEAD);
    for (int i = from; i < n; ++i)
        ask(recnos[i]);
    ck.ahead = n;
}

// readDataRecord and readAhead for a NEXT nextInOrder answers, kept out
// of it: the general read takes them inline.
[[gnu::noinline]] int readMappedRecord(ufcb& u) { return readDataRecord(u, true); }
[[gnu::noinline]] void readAheadInOrder(ufcb& u, const KeyIndex& index, ChannelKeys& ck) { readAhead(u, index, ck); }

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

// recordKeyBegins for any layout.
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

// Whether the key of the record just read begins with the first length
// bytes of want (segment bytes as a key holds them). skipYears leaves year
// segments out: their windowing follows BASEYEAR, which may have been other
// when a stored key was made. The usual key, one plain segment, is compared
// here in place.
inline bool recordKeyBegins(const KeyFileWork& kw, ufcb& u, const std::uint8_t* want, int length, bool skipYears)
{
    const KeyLayout& layout = kw.header.layout;
    if (!kw.plainKeys || layout.count != 1)
        return recordKeyBeginsAny(kw, u, want, length, skipYears);
    const Segment& s = layout.segments[0];
    if (s.position < 1 || s.position - 1 + s.length > u.ufreclen)
        return true; // such a key file cannot be written; nothing to compare
    return length <= 0 || compareKeyBytes(recordData(u) + s.position - 1, want, std::min(s.length, length)) == 0;
}

// The tree nextInOrder steps: the engine itself.
inline const Btree1& steppedTree(const Btree1& tree) { return tree; }
inline const Btree2& steppedTree(const Btree2Index& index) { return index.tree(); }

// A NEXT on a B-tree key file no other process can be changing, where the
// leaves are as the channel's place saw them: the record is read first and
// the cursor moved in place only once the record holds the entry's key, so
// no copy of the cursor is needed. -1: nothing was changed and the general
// read answers (a changed tree, a deleted record, a stale entry, anything
// but the plain case). Index: the engine's KeyIndex, whose tree peeks at
// the entry after a path in its leaf and steps a path into the next leaf.
template <class Index>
[[gnu::always_inline]] inline int nextInOrderOn(ufcb& u, KeyFileWork& kw, ChannelKeys& ck, Index& index)
{
    KeyCursor& cur = ck.cur();
    // mappedReadAllowed for the channel keyedAction took (internal, not shared).
    if (ck.restored || u.ufshare != SHARE_NOSHR || u.uflocking || u.uflinked || kw.map.remote() ||
        cur.last.recno() == 0 || nullRecordCheckOn() || keyOnlyRead())
        return -1;
    // As positionEntry: a dead writer's set is finished before anything is read.
    readerJournal(*u.uffcb, true);
    index.setShared(false);
    const auto& tree = steppedTree(index);
    Found found;
    std::int32_t at = 0;
    const bool inLeaf = tree.peekInLeaf(cur.path, found, at);
    // Past the leaf's end the step moves the other cursor's path, which
    // nothing reads before it is set again.
    BtreePath* across = nullptr;
    if (!inLeaf) {
        across = &ck.work().path;
        *across = cur.path;
        if (!tree.stepAcross(*across, found))
            return -1;
    }
    const std::int64_t oldRec = u.ufrec;
    u.ufrec = found.recno;
    int r = 0;
    if (const std::uint8_t* rec = mappedRecord(u); rec && !isDeletedStatus(rec[0])) {
        std::memcpy(ioPointer(u), rec, u.ufbuflen);
        setBufferLength(u, u.ufreclen);
    } else {
        r = readMappedRecord(u);
    }
    if (r == 0 && recordKeyBegins(kw, u, found.key, kw.keyLength, true)) {
        if (inLeaf)
            cur.path.bp_keyIndex[cur.path.level] = at;
        else
            cur.path = *across;
        cur.last.set(found.key, found.recno);
        return 0;
    }
    u.ufrec = oldRec;
    return r == 0 || r == ERR_RECORD_NOT_FOUND ? -1 : r;
}

// nextInOrderOn for the engines it steps.
[[gnu::always_inline]] inline int nextInOrder(ufcb& u, KeyFileWork& kw, ChannelKeys& ck)
{
    if (kw.engine == 1)
        return nextInOrderOn(u, kw, ck, static_cast<Btree1&>(*kw.index));
    if (kw.engine == 2)
        return nextInOrderOn(u, kw, ck, static_cast<Btree2Index&>(*kw.index));
    return -1;
}

// KEY= on a version-1 key file of plain keys no other process can be
// changing, its data file read through this machine's mapping: the value
// looked up straight from the key buffer (positionHeld reads it there too)
// and the record taken in place once it holds the entry's key. -1: nothing
// of the channel changed and the general read answers (no mapping yet, a
// deleted or stale record: it finds the same again and gives its own
// error).
[[gnu::always_inline]] inline int keyEqualAlone(ufcb& u, KeyFileWork& kw, ChannelKeys& ck)
{
    if (kw.engine != 1 || !kw.plainKeys || u.ufshare != SHARE_NOSHR || u.uflocking || u.uflinked ||
        kw.map.remote() || !u.ufkeybuf || nullRecordCheckOn() || keyOnlyRead())
        return -1;
    std::int32_t n = 0;
    std::memcpy(&n, u.ufkeybuf, LENGTH_WORD);
    if (n <= 0 || n > kw.keyLength)
        return -1;
    // As positionEntry: a dead writer's set is finished before anything is read.
    readerJournal(*u.uffcb, true);
    auto& tree = static_cast<Btree1&>(*kw.index);
    tree.setShared(false);
    KeyCursor& work = ck.work();
    const std::uint8_t* value = u.ufkeybuf + LENGTH_WORD;
    Found found;
    // What the lookup answers is what positionEntry would answer here (no
    // locks, the value as it stands): a key not found is not looked for again.
    if (const int r = tree.keyEqual(work, value, n, found))
        return r;
    if (found.recno == 0)
        return -1;
    const std::int64_t oldRec = u.ufrec;
    u.ufrec = work.last.recno();
    const std::uint8_t* rec = mappedRecord(u);
    if (!rec || isDeletedStatus(rec[0])) {
        u.ufrec = oldRec;
        return -1;
    }
    std::memcpy(ioPointer(u), rec, u.ufbuflen);
    setBufferLength(u, u.ufreclen);
    if (!recordKeyBegins(kw, u, work.last.key(), kw.keyLength, true) ||
        compareKeyBytes(work.last.key(), value, n) != 0) {
        u.ufrec = oldRec;
        return -1;
    }
    ck.moved();
    ck.restored = false;
    ck.ahead = 0;
    u.ufpageoflow = 1;
    return 0;
}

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

// ---- key upkeep ----

// One WRITE, REWRITE or DELETE on a file with key files: the writer chain,
// its locks, and the set of changes committed through the journal.
class KeyedUpdate {
public:
    explicit KeyedUpdate(ufcb& u) : u_(u), d_(*u.uffcb) {}

    // appending: a WRITE at the file's end, which may be held back; any
    // other change writes out what is held back first. Inline: what follows
    // in the caller knows what it found.
    [[gnu::always_inline]] int prepare(int caller, bool appending = false)
    {
        if (u_.uftype != FILETYPE_INTERNAL || u_.uflinked)
            return ERR_INVALID_FILE_TYPE;
        DataFileWork* dw = dataWork(d_);
        if (!dw)
            return ERR_OUT_OF_MEMORY;
        chain_ = &dw->chain;
        chain_->clear();
        old_ = &dw->old; // its bytes count once oldRecord has read them
        bool shared = u_.ufshare != SHARE_NOSHR;
        for (ufcb* w = d_.writerChannels; w; w = w->ufsamefile) {
            KeyFileWork* kw = keyWork(w->ufkbfcb);
            if (!kw || !kw->index)
                return ERR_INVALID_FILE_TYPE;
            chain_->push_back(w);
            shared = shared || w->ufshare != SHARE_NOSHR;
        }
        if (chain_->empty())
            return ERR_INVALID_FILE_TYPE;
        fd_ = descriptorOf(d_);
        remote_ = remoteFile(d_);
        if (fd_ < 0 && !remote_)
            return ERR_INVALID_FILE_TYPE;
        shared_ = shared;
        if (shared_) {
            if (int r = locks_.take(d_, caller))
                return r;
            for (ufcb* w : *chain_)
                if (int r = locks_.take(*w->ufkbfcb, caller))
                    return r;
        }
        if (int r = journalOf(d_, true, true, journal_, shared_ && remote_, dw))
            return r;
        if (!dw->idKnown && !remote_) {
            dw->id = identifyFile(fd_);
            dw->idKnown = true;
        }
        // The header's count is stale after a crash, and other processes
        // append: the true end of the file.
        if (shared_ || !dw->sizeChecked) {
            dw->sizeChecked = true;
            // Other processes append: the true end of the file.
            const std::int64_t size = zqGetFileSize(d_.osHandle);
            if (size < 0)
                return getLastZqError() ? getLastZqError() : ERR_UNKNOWN_SYSTEM;
            const std::int64_t body = size - d_.headerLen;
            if (body < 0 || body % u_.ufbuflen != 0)
                return ERR_INCOMPLETE_RECORD;
            d_.recordCount = static_cast<std::int32_t>(body / u_.ufbuflen);
            d_.endPos = size;
        }
        for (ufcb* w : *chain_) {
            KeyFileWork* kw = keyWork(w->ufkbfcb);
            kw->index->setShared(shared_);
            if (shared_ && kw->map.remote()) {
                if (int r = currentCopy(*kw, journal_ ? journal_->knownGeneration() : 0))
                    return r;
            } else if (shared_) {
                kw->map.refresh();
            }
        }
        dw_ = dw;
        holdBack_ = appending && !shared_ && journal_;
        if (!holdBack_ && !dw->pending.empty()) {
            if (int r = writePending(d_, *dw))
                return r;
        }
        set_ = &dw->set;
        set_->reset();
        const std::int64_t end = d_.endPos - static_cast<std::int64_t>(dw->pending.size());
        if (!shared_ && !remote_ && !dw->inPlaceTried) {
            dw->inPlaceTried = true;
            if (dw->inPlace.attach(fd_, true) != 0)
                dw->inPlace.detach();
        }
        if (remote_) {
            slot_ = set().addRemotePlain(d_.osHandle, end, d_.fullName);
        } else {
            slot_ = set().addPlainAgain(dw->plainShape, fd_, end, dw->id, shared_ ? nullptr : &dw->inPlace);
            dw->plainShape = set().shape();
        }
        return 0;
    }

    // The record as it is on disk (REWRITE and DELETE): 0 or 57.
    int oldRecord(std::int64_t pos)
    {
        if (old_->size() != static_cast<std::size_t>(u_.ufbuflen))
            old_->resize(u_.ufbuflen);
        haveOld_ = true;
        const MappedFile& copy = dw_->reads;
        if (remote_ && copy.attached() && dw_->readsSerial == d_.writeSerial &&
            pos + static_cast<std::int64_t>(old_->size()) <= copy.size()) {
            std::memcpy(old_->data(), copy.at(pos), old_->size());
            return 0;
        }
        if (remote_)
            return remotePread(d_.osHandle, old_->data(), static_cast<std::int64_t>(old_->size()), pos) == 0
                       ? 0
                       : ERR_RECORD_NOT_FOUND;
        // A file this process has alone: the mapping its reads use shows
        // every write made (they go through the same pages), so the old
        // record costs no system call.
        if (!shared_ && copy.attached() && pos >= 0 && pos + static_cast<std::int64_t>(old_->size()) <= copy.size()) {
            std::memcpy(old_->data(), copy.at(pos), old_->size());
            return 0;
        }
        if (pread(fd_, old_->data(), old_->size(), pos) != static_cast<ssize_t>(old_->size()))
            return ERR_RECORD_NOT_FOUND;
        return 0;
    }
    const std::uint8_t* oldData() const { return old_->data() + 1; }
    bool oldLive() const { return haveOld_ && !old_->empty() && !isDeletedStatus((*old_)[0]); }

    std::uint8_t* recordPage(std::int64_t pos, int length, const std::uint8_t* bytes)
    {
        return set().change(slot_, pos, length, bytes);
    }

    // Inserts the keys of record rec (its data at data) in every key file.
    int insertKeys(const std::uint8_t* data, std::uint32_t rec)
    {
        for (ufcb* w : *chain_) {
            KeyFileWork* kw = keyWork(w->ufkbfcb);
            std::uint8_t key[KEY_BUFFER];
            int n = buildKey(*kw, u_, data, rec, key, false, keys());
            if (n < 0)
                return -n;
            std::uint32_t entry = 0;
            if (int r = kw->index->insert(set(), key, rec, &entry))
                return r;
            if (w == &u_ && kw->index->engine() == 4)
                u_.uffirst = static_cast<std::int32_t>(entry);
        }
        return 0;
    }

    // Takes the keys of the old record out and puts the new ones in where
    // they differ (newData null: the record goes).
    int changeKeys(const std::uint8_t* newData, std::uint32_t rec)
    {
        for (ufcb* w : *chain_) {
            KeyFileWork* kw = keyWork(w->ufkbfcb);
            if (newData && oldLive() && sameKeyBytes(kw->header.layout, oldData(), newData, u_.ufreclen))
                continue; // the key is made of the same bytes: nothing to change
            std::uint8_t oldKey[KEY_BUFFER], newKey[KEY_BUFFER];
            int oldLength = oldLive() ? buildKey(*kw, u_, oldData(), rec, oldKey, true, keys()) : 0;
            int newLength = 0;
            if (newData) {
                newLength = buildKey(*kw, u_, newData, rec, newKey, false, keys());
                if (newLength < 0)
                    return -newLength;
            }
            if (oldLength < 0)
                return -oldLength;
            if (oldLength > 0 && newLength == oldLength && std::memcmp(oldKey, newKey, oldLength) == 0)
                continue;
            const bool own = w == &u_ && kw->index->engine() == 4;
            if (oldLength > 0) {
                int r = kw->index->remove(set(), oldKey, rec, own ? static_cast<std::uint32_t>(u_.uffirst) : 0);
                if (r && r != ERR_KEY_NOT_FOUND) // only a key that is not there is no failure
                    return r;
            }
            if (newLength > 0) {
                std::uint32_t entry = 0;
                if (int r = kw->index->insert(set(), newKey, rec, &entry))
                    return r;
                if (own)
                    u_.uffirst = static_cast<std::int32_t>(entry);
            }
        }
        return 0;
    }

    // Appends may be held back: the channel and every writer of the file
    // have it to themselves, and the record goes at the end.
    bool canHoldBack(std::int64_t pos) const { return holdBack_ && pos == d_.endPos; }

    // Writes out what is held back (before a record that is not).
    int writeHeld() { return writePending(d_, *dw_, true); }

    // Disk space for the file up to end, allocated ahead in steps.
    int reserve(std::int64_t end)
    {
        if (remote_ || end <= dw_->reservedEnd)
            return 0; // the terminal's disk takes what it takes when written out
        const std::int64_t upTo = (end / RESERVE_STEP + 1) * RESERVE_STEP;
        const std::int64_t from = std::max<std::int64_t>(dw_->reservedEnd, d_.endPos);
        if (fallocate(fd_, FALLOC_FL_KEEP_SIZE, from, upTo - from) != 0 && errno != EOPNOTSUPP && errno != ENOSYS)
            return languageErrorFromErrno(errno);
        dw_->reservedEnd = upTo;
        return 0;
    }

    // The record at pos (ufbuflen bytes) stays in memory and the journal.
    int holdBack(std::int64_t pos)
    {
        if (dw_->pending.empty())
            dw_->pendingStart = pos;
        dw_->heldBack = true;
        const std::uint8_t* rec = ioPointer(u_);
        dw_->pending.insert(dw_->pending.end(), rec, rec + u_.ufbuflen);
        d_.pendingAppends = true;
        const bool full = remote_ ? dw_->pending.size() >= REMOTE_PENDING_RECORDS * u_.ufbuflen ||
                                        journal_->setBytes() >= REMOTE_JOURNAL_LIMIT
                                  : dw_->pending.size() >= PENDING_LIMIT;
        return full ? writePending(d_, *dw_) : 0;
    }

    // A REWRITE whose record's keys are made of the same bytes as before, in
    // a file this process has alone: its one write is sealed straight from
    // the channel's buffer (the same set commit would seal), put into the
    // file's writable mapping and the seal cleared. False when it is not that
    // case (nothing done); else true with 0 or the error in result.
    // The record as it was is taken from the mapping the reads use (which
    // shows every write made), as oldRecord would take it, without a copy.
    bool rewriteInPlace(std::int64_t pos, const std::uint8_t* newData, int& result)
    {
        const int length = static_cast<int>(u_.ufbuflen);
        if (shared_ || remote_ || !journal_ || !journal_->keepsTableOf(set()))
            return false;
        const WriteSet::Target& t = set().targets()[static_cast<std::size_t>(slot_)];
        const MappedFile& copy = dw_->reads;
        if (t.map || !t.inPlace || pos < 0 || pos + length > t.before || pos + length > t.inPlace->size() ||
            !copy.attached() || pos + length > copy.size())
            return false;
        const std::uint8_t* old = copy.at(pos);
        if (length < 1 || isDeletedStatus(old[0]))
            return false;
        for (ufcb* w : *chain_)
            if (!sameKeyBytes(keyWork(w->ufkbfcb)->header.layout, old + 1, newData, u_.ufreclen))
                return false;
        const std::uint8_t* record = ioPointer(u_);
        result = journal_->sealOne(set(), slot_, pos, record, length);
        if (result == 0) {
            std::memcpy(t.inPlace->writableAt(pos), record, static_cast<std::size_t>(length));
            result = journal_->clear();
        }
        if (result == 0)
            result = committed(pos + length, false);
        return true;
    }

    int commit(std::int64_t recordEnd, bool holdingBack = false)
    {
        for (ufcb* w : *chain_)
            keyWork(w->ufkbfcb)->copyGeneration = 0; // not known to match until the commit is through
        if (int r = set().commit(journal_, holdingBack))
            return r;
        return committed(recordEnd, holdingBack);
    }

private:
    // What follows a commit: the block's counts, the copies, the checks.
    // Inline: an in-place REWRITE leaves out what cannot apply to it.
    [[gnu::always_inline]] int committed(std::int64_t recordEnd, bool holdingBack)
    {
        // Under the locks the copies took every change made there: they
        // match the files at the generation the commit ended with.
        if (shared_ && remote_ && journal_ && !holdingBack)
            for (ufcb* w : *chain_)
                keyWork(w->ufkbfcb)->copyGeneration = journal_->knownGeneration();
        if (recordEnd > d_.endPos) {
            d_.endPos = recordEnd;
            d_.recordCount = static_cast<std::int32_t>((d_.endPos - d_.headerLen) / u_.ufbuflen);
        }
        ++d_.writeSerial;
        if (remote_ && !holdingBack) {
            for (int i = 0; i < set().pageCount(); ++i) {
                const WriteSet::Page& p = set().page(i);
                if (p.target == slot_)
                    patchCopy(*dw_, p.off, p.bytes.data(), p.length);
            }
        }
        if (!holdingBack)
            copyFollows(d_, *dw_);
        for (ufcb* w : *chain_)
            syncKeyBlock(*w->ufkbfcb, *keyWork(w->ufkbfcb));
        const std::vector<std::string>* verifyNames = btreeVerifyNames();
        if (verifyNames && !verifyNames->empty() && verifyWanted(d_, verifyNames)) {
            for (ufcb* w : *chain_)
                if (int r = keyWork(w->ufkbfcb)->index->verify())
                    return r;
        }
        return 0;
    }

    ufcb& u_;
    fcb& d_;
    std::vector<ufcb*>* chain_ = nullptr; // the data file's, reused
    IndexLocks locks_;
    WriteSet* set_ = nullptr;
    WriteSet& set() { return *set_; }
    DataFileWork* dw_ = nullptr;
    bool holdBack_ = false;
    Journal* journal_ = nullptr;
    std::vector<std::uint8_t>* old_ = nullptr;
    bool haveOld_ = false;
    // The settings keys are made with, read when a key is first made.
    const KeySettings& keys()
    {
        if (!keysRead_) {
            const ChannelSettings settings = channelSettings();
            keys_.baseYear = settings.baseYear;
            keys_.acceptInvalidYear = settings.acceptInvalidYearKeys;
            keysRead_ = true;
        }
        return keys_;
    }
    KeySettings keys_;
    bool keysRead_ = false;
    int fd_ = -1;
    int slot_ = -1;
    bool shared_ = false;
    bool remote_ = false;
};

bool nullRecord(ufcb& u)
{
    const std::uint8_t* d = recordData(u);
    for (int i = 0; i < std::min<int>(8, u.ufreclen); ++i)
        if (d[i] != 0)
            return false;
    return u.ufreclen > 0;
}

int writeWithKeys(ufcb& u)
{
    ioPointer(u)[0] = RECORD_LIVE;
    if (u.uftype == FILETYPE_INTERNAL && nullRecordCheckOn() && nullRecord(u))
        return ERR_NULL_RECORD_WRITE;
    KeyedUpdate k(u);
    const bool append = u.ufrec == 0;
    if (int r = k.prepare(CALLER_KEYED_WRITE, append))
        return r;
    fcb& d = *u.uffcb;
    const std::int64_t rec = append ? static_cast<std::int64_t>(d.recordCount) + 1 : u.ufrec;
    if (rec < 1 || rec > 0x7FFFFFFF)
        return ERR_RECORD_NOT_FOUND;
    const std::int64_t pos = recordPosition(u, rec);
    bool holdBack = append && k.canHoldBack(pos);
    if (holdBack && k.reserve(pos + u.ufbuflen) != 0) {
        // No room to allocate ahead: what is held back goes out, and this
        // record with it, so a nearly full disk still takes a record that fits.
        if (int r = k.writeHeld())
            return r;
        holdBack = false;
    }
    if (pos < d.endPos) {
        // A deleted record's place may take a new record.
        if (int r = channelLockRecord(u, rec, CALLER_WRITE_LOCK))
            return r;
        if (k.oldRecord(pos) != 0 || k.oldLive()) {
            releaseAllRecordLocks(u);
            return ERR_RECORD_EXISTS;
        }
    } else if (pos > d.endPos) {
        return ERR_RECORD_NOT_FOUND;
    } else if (u.uflocking && u.uflockopt == LOCKOPT_RESERVE) {
        if (int r = channelLockRecord(u, rec, CALLER_APPEND_LOCK))
            return r;
    }
    k.recordPage(pos, static_cast<int>(u.ufbuflen), ioPointer(u));
    int r = k.insertKeys(recordData(u), static_cast<std::uint32_t>(rec));
    if (r == 0)
        r = k.commit(pos + u.ufbuflen, holdBack);
    if (r == 0 && holdBack)
        r = k.holdBack(pos);
    if (r) {
        channelReleaseUnlessKept(u);
        return r;
    }
    u.ufrec = rec;
    channelReleaseUnlessKept(u);
    return 0;
}

// KeyedUpdate's prepare and rewriteInPlace, and commit's upkeep after it,
// for a REWRITE whose keys are made of the same bytes, where the channel is
// the file's one writer, the file is local and not shared, and what prepare
// finds once (the chain, the journal, the file's identity and size, its
// writable mapping) was found by an earlier change with nothing held back
// since: the same steps without the update's frame. False: nothing written
// (the set may have been made again, as prepare makes it) and KeyedUpdate
// answers; else true with 0 or the error in result.
[[gnu::always_inline]] inline bool rewriteAlone(ufcb& u, int& result)
{
    fcb& d = *u.uffcb;
    if (u.uftype != FILETYPE_INTERNAL || u.uflinked || u.ufshare != SHARE_NOSHR || d.writerChannels != &u ||
        u.ufsamefile)
        return false;
    Work* w = workOf(d);
    if (!w || w->kind != Work::DATA_FILE)
        return false;
    auto& dw = static_cast<DataFileWork&>(*w);
    Journal& journal = dw.journal;
    if (dw.chain.size() != 1 || dw.chain[0] != &u || !journal.isOpen() || journal.sealed() || !dw.idKnown ||
        !dw.sizeChecked || !dw.inPlaceTried || !dw.pending.empty() || remoteFile(d))
        return false;
    KeyFileWork* kw = keyWork(u.ufkbfcb);
    const int fd = descriptorOf(d);
    if (!kw || !kw->index || fd < 0)
        return false;
    kw->index->setShared(false);
    WriteSet& set = dw.set;
    set.reset();
    const int slot = set.addPlainAgain(dw.plainShape, fd, d.endPos, dw.id, &dw.inPlace);
    dw.plainShape = set.shape();
    if (slot < 0 || !journal.keepsTableOf(set))
        return false;
    const std::int64_t pos = recordPosition(u, u.ufrec);
    const int length = static_cast<int>(u.ufbuflen);
    const WriteSet::Target& t = set.targets()[static_cast<std::size_t>(slot)];
    const MappedFile& copy = dw.reads;
    if (t.map || !t.inPlace || pos < 0 || pos + length > t.before || pos + length > t.inPlace->size() ||
        !copy.attached() || pos + length > copy.size())
        return false;
    const std::uint8_t* old = copy.at(pos);
    if (length < 1 || isDeletedStatus(old[0]) || !sameKeyBytes(kw->header.layout, old + 1, recordData(u), u.ufreclen))
        return false;
    const std::uint8_t* record = ioPointer(u);
    result = journal.sealOne(set, slot, pos, record, length);
    if (result == 0) {
        std::memcpy(t.inPlace->writableAt(pos), record, static_cast<std::size_t>(length));
        result = journal.clear();
    }
    if (result != 0)
        return true;
    // committed: within the file's end, not remote, one key file.
    ++d.writeSerial;
    copyFollows(d, dw);
    syncKeyBlock(*u.ufkbfcb, *kw);
    const std::vector<std::string>* verifyNames = btreeVerifyNames();
    if (verifyNames && !verifyNames->empty() && verifyWanted(d, verifyNames))
        result = kw->index->verify();
    return true;
}

int rewriteWithKeys(ufcb& u, int)
{
    if (int r = 0; rewriteAlone(u, r)) {
        if (r)
            return r;
        channelReleaseUnlessKept(u);
        return 0;
    }
    KeyedUpdate k(u);
    if (int r = k.prepare(CALLER_KEYED_WRITE))
        return r;
    const std::int64_t pos = recordPosition(u, u.ufrec);
    int r = 0;
    if (!k.rewriteInPlace(pos, recordData(u), r)) {
        if (int e = k.oldRecord(pos))
            return e;
        k.recordPage(pos, static_cast<int>(u.ufbuflen), ioPointer(u));
        r = k.changeKeys(recordData(u), static_cast<std::uint32_t>(u.ufrec));
        if (r == 0)
            r = k.commit(pos + u.ufbuflen);
    }
    if (r)
        return r;
    channelReleaseUnlessKept(u);
    return 0;
}

int deleteWithKeys(ufcb& u, int)
{
    KeyedUpdate k(u);
    if (int r = k.prepare(CALLER_KEYED_DELETE))
        return r;
    const std::int64_t pos = recordPosition(u, u.ufrec);
    if (int r = k.oldRecord(pos))
        return r;
    if (!k.oldLive())
        return ERR_RECORD_NOT_FOUND;
    const std::uint8_t mark = RECORD_DELETED;
    k.recordPage(pos, 1, &mark);
    int r = k.changeKeys(nullptr, static_cast<std::uint32_t>(u.ufrec));
    if (r == 0)
        r = k.commit(0);
    if (r)
        return r;
    channelReleaseUnlessKept(u);
    return 0;
}

// A keyed writer has its journal from its OPEN on.
int openWriter(ufcb& u)
{
    if (!u.uffcb || !u.ufkbfcb || u.uftype != FILETYPE_INTERNAL)
        return 0;
    Journal* journal = nullptr;
    return journalOf(*u.uffcb, false, true, journal);
}

} // namespace

void installKeyedFiles()
{
    KeyEngineHooks engines;
    engines.start = startKeyFile;
    engines.createIndexHeader = createIndexHeader;
    engines.stop = stopWork;
    engines.settleJournal = settleJournal;
    engines.journalFollows = journalFollows;
    setKeyEngineHooks(engines);
    KeyedAccessHooks access;
    access.keyedAction = keyedAction;
    access.writeWithKeys = writeWithKeys;
    access.rewriteWithKeys = rewriteWithKeys;
    access.deleteWithKeys = deleteWithKeys;
    access.writePendingAppends = writePendingAppends;
    access.openWriter = openWriter;
    setKeyedAccessHooks(access);
    setChannelKeyRelease(releaseChannelKeys);
}

keyed::KeySettings keySettingsInForce()
{
    const ChannelSettings s = channelSettings();
    keyed::KeySettings k;
    k.baseYear = s.baseYear;
    k.acceptInvalidYear = s.acceptInvalidYearKeys;
    return k;
}

int verifyKeyFile(fcb& keyBlock)
{
    KeyFileWork* kw = keyWork(&keyBlock);
    if (!kw || !kw->index)
        return ERR_CORRUPT_BTREE;
    return kw->index->verify();
}

} // namespace zq
