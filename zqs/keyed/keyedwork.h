// What keyed access keeps for the blocks and channels of keyed files, and
// the small steps every part of it takes: the work of a key file and of a
// data file (journal, mappings, held-back appends), a channel's cursors and
// look-ahead, the journal and lock helpers. Shared by keyedio (engines,
// journals, held-back appends), keyedread (reads), keyedlookahead (a scan's
// read-ahead), keyedshortpaths (the short paths of a kept READ and REWRITE)
// and keyedwrite (key upkeep); no other unit includes it.
#pragma once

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
#include "zqs/shared/errnums.h"
#include "zqs/shared/shortcopy.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zq::keyedwork {

using namespace keyed;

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
    bool roomOffered = true;      // false: its file system cannot take room ahead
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
// Disk space is allocated ahead in steps of an eighth of the file, from
// the first to the second of these many bytes, so that the held-back
// records always find room and a small file takes little more.
constexpr std::int64_t RESERVE_MIN_STEP = 64 << 10;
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

// The small helpers here are static: each unit has its own copy, inlined
// where its callers suit.
[[maybe_unused]] static Work* workOf(const fcb& b) { return static_cast<Work*>(b.btreeWork); }

static inline KeyFileWork* keyWork(const fcb* b)
{
    Work* w = b ? workOf(*b) : nullptr;
    return w && w->kind == Work::KEY_FILE ? static_cast<KeyFileWork*>(w) : nullptr;
}

[[gnu::noinline]] DataFileWork* newDataWork(fcb& b);

static inline DataFileWork* dataWork(fcb& b)
{
    if (Work* w = workOf(b))
        return w->kind == Work::DATA_FILE ? static_cast<DataFileWork*>(w) : nullptr;
    return newDataWork(b);
}

// The descriptor of a block on this machine's disks, else -1.
[[maybe_unused]] static int descriptorOf(const fcb& b)
{
    if (b.osHandle < 1 || b.osHandle > MAX_LOCAL_HANDLE)
        return -1;
    return systemDescriptor(b.osHandle);
}

// A file on the terminal's machine, reached through its handle.
[[maybe_unused]] static bool remoteFile(const fcb& b) { return isRemoteHandle(b.osHandle); }

// Where an internal record moves from or to: its status byte first.
[[maybe_unused]] static std::uint8_t* ioPointer(ufcb& u) { return u.ufbuffer + LENGTH_WORD - 1; }

// Bytes this process wrote to a terminal-side data file, put into its
// private copy so that the copy stays current.
void patchCopy(DataFileWork& w, std::int64_t off, const std::uint8_t* bytes, std::int64_t length);

// A write of the block's own has been put into the copy.
[[maybe_unused]] static void copyFollows(fcb& data, DataFileWork& w)
{
    if (w.reads.attached())
        w.readsSerial = data.writeSerial;
}

// Writes out the appends held back: 0 or an error (they then stay in the
// journal, which finishes them when the file is next used). giveBack: the
// journal gives back what the held-back appends made it grow by (at the
// channel's close, and when the disk runs short); while appends go on it
// keeps its size, so its pages are not faulted in again for every run.
int writePending(fcb& data, DataFileWork& w, bool giveBack = false);

// The data file's journal, opened on first use. A writer makes it when
// missing, and a writer that cannot have it gets the error: keyed writes
// never run without their journal. A set left sealed by a process that
// died is finished now when recoverAll (the caller holds the data file's
// lock or has the file alone). 0 with journal (null for a reader when there
// is none it may use), or an error.
// fresh: a terminal-side journal is read again first (other processes
// share the file; a local one is mapped and always current).
// (openJournal is the part of journalOf below past its common case.)
int openJournal(fcb& data, DataFileWork* w, bool recoverAll, bool writer, Journal*& journal, bool fresh);

// w: the block's work, when the caller has it already.
static inline int journalOf(fcb& data, bool recoverAll, bool writer, Journal*& journal, bool fresh = false,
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
int currentCopy(KeyFileWork& kw, std::uint32_t generation);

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

// Both records' keys are made of the same bytes, and neither has a year
// segment (whose check a new record must pass again): the keys are the same.
static inline bool sameKeyBytes(const KeyLayout& layout, const std::uint8_t* a, const std::uint8_t* b, int recordLength)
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
[[maybe_unused]] static void syncKeyBlock(fcb& k, KeyFileWork& kw)
{
    if (kw.map.size() >= HEADER_BYTES)
        k.recordCount = static_cast<std::int32_t>(load32(kw.map.at(0), kw.header.bigEndian));
}

// The data file is on BTREE_VERIFY's list: every change is verified.
bool verifyWanted(const fcb& data, const std::vector<std::string>* names);

} // namespace zq::keyedwork
