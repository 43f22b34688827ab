// The short paths of a kept READ and REWRITE: the plain cases (a NEXT in
// key order and a KEY= on a file no other process can be changing, a
// REWRITE whose keys stay, by the file's one writer) taken without the
// general path's frame. Each answers as the general path would, or says
// that it must answer (nothing of the channel changed). Inline: the callers
// take them in their own bodies.
#pragma once

#include "zqs/keyed/keyedlookahead.h"
#include "zqs/keyed/keyedread.h"
#include "zqs/keyed/keyedwork.h"

#include <cstring>

namespace zq::keyedwork {

// The tree nextInOrder steps: the engine itself.
static inline const Btree1& steppedTree(const Btree1& tree) { return tree; }
static inline const Btree2& steppedTree(const Btree2Index& index) { return index.tree(); }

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

} // namespace zq::keyedwork
