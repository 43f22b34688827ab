// Keyed files' engines and journals: key files started and stopped with
// their blocks, a data file's journal opened on first use, appends held
// back written out, and the hooks that plug keyed access into the file
// layer. The reads are keyedread's, the key upkeep of changes keyedwrite's.
#include "zqs/keyed/keyedio.h"

#include "zqs/keyed/keyedread.h"
#include "zqs/keyed/keyedwork.h"
#include "zqs/keyed/keyedwrite.h"
#include "zqs/link/remote.h"
#include "zqs/platform/diskroom.h"
#include "zqs/runtime/drives.h"
#include "zqs/runtime/processexit.h"
#include "zqs/shared/file_os.h"
#include "zqs/shared/log.h"
#include "zqs/shared/parkedwait.h"
#include "zqs/shared/syserr.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <unistd.h>

namespace zq {

namespace keyedwork {

[[gnu::noinline]] DataFileWork* newDataWork(fcb& b)
{
    auto* w = new (std::nothrow) DataFileWork;
    b.btreeWork = static_cast<Work*>(w);
    return w;
}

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

namespace {

// Key pages held back for the data file's writers are written out.
int flushHeldKeyPages(fcb& data)
{
    for (ufcb* c = data.writerChannels; c; c = c->ufsamefile)
        if (KeyFileWork* kw = keyWork(c->ufkbfcb))
            if (int r = kw->map.flushDirty())
                return r;
    return 0;
}

} // namespace

// Writes out the appends held back: 0 or an error (they then stay in the
// journal, which finishes them when the file is next used). giveBack: the
// journal gives back what the held-back appends made it grow by (at the
// channel's close, and when the disk runs short); while appends go on it
// keeps its size, so its pages are not faulted in again for every run.
int writePending(fcb& data, DataFileWork& w, bool giveBack)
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

namespace {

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

} // namespace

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

namespace {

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
    bool written = true;
    if (b.pendingAppends) {
        if (int r = writePendingAppends(b, true)) {
            logMessage(3, "Writing the last records of %s failed with ZQ error %i; the file's journal keeps them",
                       b.fullName, r);
            written = false;
        }
        b.pendingAppends = false;
    } else if (Work* w = workOf(b); w && w->kind == Work::DATA_FILE) {
        DataFileWork& dw = *static_cast<DataFileWork*>(w);
        if (dw.heldBack && dw.journal.isOpen())
            dw.journal.trim();
    }
    // The file takes on disk what it holds: the room taken ahead goes back.
    if (Work* w = workOf(b); written && w && w->kind == Work::DATA_FILE && !remoteFile(b)) {
        DataFileWork& dw = *static_cast<DataFileWork*>(w);
        if (const int fd = descriptorOf(b); dw.reservedEnd > 0 && fd >= 0)
            (void)platform::giveBackRoomPastEnd(fd, dw.reservedEnd);
        dw.reservedEnd = 0;
    }
    delete workOf(b);
    b.btreeWork = nullptr;
}

} // namespace

} // namespace keyedwork

using namespace keyedwork;

namespace {

// Where a change through block (a data or key file; handle: its handle)
// lies: on the terminal's machine when the block and every key file kept
// with it are reached over the link, and the terminal does not run on this
// thread. A local file is the common case and is told at once; the walk of
// the channels is only for the terminal's, whose changes cost a round trip.
ChangeSide sideOf(const fcb& block, int handle)
{
    if (!isRemoteHandle(handle) || server::inProcessTerminalActive())
        return ChangeSide::THIS_MACHINE;
    for (FileChain* chain : allFileChains())
        for (const ufcb* u = chain->head; u; u = u->ufnext)
            if (u->uffcb == &block && u->ufkbfcb && !isRemoteHandle(u->ufkbfcb->osHandle))
                return ChangeSide::THIS_MACHINE;
    return ChangeSide::TERMINAL;
}

ChangeSide sideOf(const fcb& block) { return sideOf(block, block.osHandle); }

ChangeSide sideOf(const ufcb& u)
{
    if (!u.uffcb)
        return ChangeSide::THIS_MACHINE;
    if (u.ufkbfcb && !isRemoteHandle(u.ufkbfcb->osHandle))
        return ChangeSide::THIS_MACHINE;
    return sideOf(*u.uffcb);
}

// A change runs as one (HeldDataChange). A signal that asked the process
// to end meanwhile gave up any wait of the change for another's lock, which
// comes before anything of the change is applied: the process ends as the
// change returns, with every file written out.
template <class Work>
int asChange(ChangeSide side, Work&& work)
{
    int result;
    {
        HeldDataChange change(side);
        result = work();
    }
    endIfAsked();
    return result;
}

} // namespace

void installKeyedFiles()
{
    // Each change runs whole before the signal watcher may write out in the
    // interpreter's place (zqs/shared/parkedwait.h); one on the terminal's
    // machine may be ended where it waits on the terminal, as its journal
    // there keeps it whole.
    KeyEngineHooks engines;
    engines.start = [](fcb& b, int h) { return asChange(sideOf(b, h), [&] { return startKeyFile(b, h); }); };
    engines.createIndexHeader = [](fcb& b, int h) {
        return asChange(sideOf(b, h), [&] { return createIndexHeader(b, h); });
    };
    engines.stop = [](fcb& b) { HeldDataChange c(sideOf(b)); stopWork(b); };
    engines.settleJournal = [](fcb& b) { return asChange(sideOf(b), [&] { return settleJournal(b); }); };
    engines.journalFollows = journalFollows;
    setKeyEngineHooks(engines);
    KeyedAccessHooks access;
    access.keyedAction = [](ufcb& u, int code) { return asChange(sideOf(u), [&] { return keyedAction(u, code); }); };
    access.writeWithKeys = [](ufcb& u) { return asChange(sideOf(u), [&] { return writeWithKeys(u); }); };
    access.rewriteWithKeys = [](ufcb& u, int code) {
        return asChange(sideOf(u), [&] { return rewriteWithKeys(u, code); });
    };
    access.deleteWithKeys = [](ufcb& u, int code) {
        return asChange(sideOf(u), [&] { return deleteWithKeys(u, code); });
    };
    access.writePendingAppends = [](fcb& data) {
        return asChange(sideOf(data), [&] { return writePendingAppends(data); });
    };
    access.openWriter = [](ufcb& u) { return asChange(sideOf(u), [&] { return openWriter(u); }); };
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
