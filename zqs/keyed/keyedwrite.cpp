// Key upkeep of changes to keyed files: the writer chain and its locks,
// the record and its keys in every key file put into one write set and
// committed through the journal, appends of a file held alone held back.
// A kept REWRITE first tries its short path (keyedshortpaths.h).
#include "zqs/keyed/keyedwrite.h"

#include "zqs/keyed/keyedio.h"
#include "zqs/keyed/keyedshortpaths.h"
#include "zqs/keyed/keyedwork.h"
#include "zqs/platform/diskroom.h"
#include "zqs/shared/file_os.h"
#include "zqs/shared/syserr.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace zq::keyedwork {

namespace {

constexpr int CALLER_KEYED_WRITE = 10051;
constexpr int CALLER_KEYED_DELETE = 10052;
constexpr int CALLER_APPEND_LOCK = 12001;
constexpr int CALLER_WRITE_LOCK = 12002;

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

    // Disk space for the file up to end, taken ahead in steps that grow with
    // the file (a small file stays small): false when it cannot be taken,
    // and a record is then not held back.
    bool reserve(std::int64_t end)
    {
        if (remote_ || end <= dw_->reservedEnd)
            return true; // the terminal's disk takes what it takes when written out
        if (!dw_->roomOffered)
            return false;
        const std::int64_t step = std::clamp<std::int64_t>(d_.endPos / 8, RESERVE_MIN_STEP, RESERVE_STEP);
        const std::int64_t upTo = (end / step + 1) * step;
        const std::int64_t from = std::max<std::int64_t>(dw_->reservedEnd, d_.endPos);
        // The journal keeps what is held back and grows with it (key pages
        // too): on a nearly full disk the records go at once and it stays
        // small. Looked at first, so that no call fails there every record.
        if (roomBeside() < upTo - from + 4 * static_cast<std::int64_t>(PENDING_LIMIT))
            return false;
        switch (platform::takeRoomAhead(fd_, from, upTo - from)) {
        case platform::Room::TAKEN:
            dw_->reservedEnd = upTo;
            return true;
        case platform::Room::NOT_OFFERED:
            dw_->roomOffered = false;
            return false;
        case platform::Room::NONE:
            failedTaking_ = true;
            break;
        }
        return false;
    }

    // Free room on the data file's disk (large when it cannot be known).
    std::int64_t roomBeside() const
    {
        struct statvfs st {};
        return fstatvfs(fd_, &st) == 0 ? static_cast<std::int64_t>(st.f_bavail) * static_cast<std::int64_t>(st.f_frsize)
                                       : INT64_MAX;
    }

    // What is held back goes out into its room, then the room past the
    // file's end goes back: what a failed reserve took and what is not used.
    int writeHeldAndGiveBackRoom()
    {
        if (int r = writePending(d_, *dw_, true))
            return r;
        if (!remote_ && (dw_->reservedEnd > 0 || failedTaking_)) {
            (void)platform::giveBackRoomPastEnd(fd_, std::max(dw_->reservedEnd, d_.endPos + 2 * RESERVE_STEP));
            dw_->reservedEnd = 0;
        }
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
    bool failedTaking_ = false; // a call to take room failed: it may have kept some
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

} // namespace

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
    if (holdBack && !k.reserve(pos + u.ufbuflen)) {
        // No room to take ahead: what is held back goes out into the room
        // it has, and this record goes at once, so a nearly full disk still
        // takes a record that fits and refuses only one that does not.
        if (int r = k.writeHeldAndGiveBackRoom())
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

int openWriter(ufcb& u)
{
    if (!u.uffcb || !u.ufkbfcb || u.uftype != FILETYPE_INTERNAL)
        return 0;
    Journal* journal = nullptr;
    return journalOf(*u.uffcb, false, true, journal);
}

} // namespace zq::keyedwork
