/*
 * Carries out searches, walks, appends and deletions on an ISAM key file held in a mapping. Each
 * public call builds a short-lived IsamOps, which works out the entry counts from the file size
 * and header and then reads entries by number. For insert and remove it also holds a WriteSet:
 * changes go into the set's pages, and reads look there before the mapping, so a later step sees
 * an earlier one. Nothing here commits the set; that is left to the caller. Isam itself keeps two
 * memos between calls, the last size with its counts and the last gap marked, and load() resets
 * both.
 */
#include "zqs/keyed/isam.h"

#include "zqs/shared/errnums.h"

#include <algorithm>
#include <cstring>

namespace zq::keyed {

namespace {

// A key to compare entries with: bytes over length, then (when byRecno)
// the record number.
struct Probe {
    const std::uint8_t* key = nullptr;
    int length = 0;
    // Looked at only when byRecno is set; without it, entries that agree over length bytes count
    // as equal whatever their record numbers.
    std::uint32_t recno = 0;
    bool byRecno = false;
};

} // namespace

// A view of the file for one operation. Entries are numbered from 1, so 0 can mean "none"; numbers
// up to sorted_ are the sorted run, and those above it up to total_ are the appended entries. The
// counts are taken at construction, so a change in size needs a new object.
class IsamOps {
public:
    IsamOps(Isam& t, WriteSet* set) : t_(t), set_(set)
    {
        // Registering the file first gives the slot that sizeAfter() and pending() need below.
        // Without a set the object can only read: change() and setCount() use set_ unchecked.
        if (set_)
            slot_ = set_->addMapped(*t.file_);
        // The flag byte comes on top of the record length, so a record length of 14 gives entries
        // of 15 bytes.
        E_ = t.recLen_ + 1;
        seg_ = t.recLen_ - RECNO_BYTES;
        const std::int64_t size = set_ ? set_->sizeAfter(slot_) : t.file_->size();
        if (size == t.seenSize_) {
            // Reads in a row see one size: the division is done once.
            total_ = t.seenTotal_;
            partial_ = t.seenPartial_;
        } else {
            const std::int64_t body = size - t.headerLen_;
            // With a header of 512 bytes and entries of 15, a size of 545 leaves a body of 33: two
            // whole entries, and partial_ set for the 3 bytes over. A file shorter than its header
            // counts as no entries and partial.
            total_ = body > 0 ? static_cast<std::uint32_t>(std::min<std::int64_t>(body / E_, 0x7FFFFFFF)) : 0;
            partial_ = body < 0 || body % E_ != 0;
            t.seenSize_ = size;
            t.seenTotal_ = total_;
            t.seenPartial_ = partial_;
        }
        const std::int32_t sorted = static_cast<std::int32_t>(load32(t.file_->at(4), t.big_));
        // A negative or too large count in the header is cut to what the file holds, so searches
        // stay within it; verify() reads the raw count again to report such a header.
        sorted_ = sorted < 0 ? 0 : std::min<std::uint32_t>(static_cast<std::uint32_t>(sorted), total_);
    }

    std::int64_t offsetOf(std::uint32_t i) const { return t_.headerLen_ + static_cast<std::int64_t>(i - 1) * E_; }
    const std::uint8_t* entry(std::uint32_t i)
    {
        const std::int64_t off = offsetOf(i);
        // The set finds a page by its exact offset, so this works because change() takes whole
        // entries at offsetOf(). An entry just appended may exist only in the set, beyond the end
        // of the mapping.
        if (set_)
            if (const std::uint8_t* p = set_->pending(slot_, off))
                return p;
        return t_.file_->at(off);
    }
    std::uint8_t* change(std::uint32_t i) { return set_->change(slot_, offsetOf(i), E_, entry(i)); }
    std::uint8_t flag(std::uint32_t i) { return entry(i)[0]; }
    bool live(std::uint32_t i) { return !isamDeleted(flag(i)); }
    const std::uint8_t* key(std::uint32_t i) { return entry(i) + 1; }
    std::uint32_t recno(std::uint32_t i) { return load32(entry(i) + 1 + seg_, t_.big_); }

    int compare(std::uint32_t i, const Probe& p)
    {
        if (const int c = compareKeyBytes(key(i), p.key, p.length))
            return c;
        if (!p.byRecno)
            return 0;
        const std::uint32_t r = recno(i);
        // Compared rather than subtracted, as a difference of unsigned numbers would wrap.
        return r < p.recno ? -1 : r > p.recno ? 1 : 0;
    }
    // Entries i and j in key order (segment bytes, then record number).
    int order(std::uint32_t i, const std::uint8_t* k, std::uint32_t r) { return compare(i, Probe{k, seg_, r, true}); }

    // The first sorted entry not below p (sorted_ + 1 when none).
    std::uint32_t lowerBound(const Probe& p)
    {
        // Deleted entries take part, since they keep their key and place. For keys A, C, E and
        // probe C: mid 2 is not below, so hi becomes 2; mid 1 is below, so lo becomes 2, the
        // answer. upperBound() gives 3 for the same probe.
        std::uint32_t lo = 1, hi = sorted_ + 1;
        while (lo < hi) {
            const std::uint32_t mid = lo + (hi - lo) / 2;
            if (compare(mid, p) < 0)
                lo = mid + 1;
            else
                hi = mid;
        }
        return lo;
    }
    // The first sorted entry above p.
    std::uint32_t upperBound(const Probe& p)
    {
        std::uint32_t lo = 1, hi = sorted_ + 1;
        while (lo < hi) {
            const std::uint32_t mid = lo + (hi - lo) / 2;
            if (compare(mid, p) <= 0)
                lo = mid + 1;
            else
                hi = mid;
        }
        return lo;
    }

    // The first live entry at or after p: a sorted one, or an appended one
    // that orders before it when its gap bit allows one. 0 when none.
    std::uint32_t find(const Probe& p, std::uint32_t& base)
    {
        // base is handed back even when an appended entry wins, because the cursor needs a place
        // in the sorted run to go on from.
        base = lowerBound(p);
        std::uint32_t c = base;
        while (c <= sorted_ && !live(c))
            ++c;
        std::uint32_t cand = c <= sorted_ ? c : 0;
        if (cand == 0 || !(flag(cand) & ISAM_NO_GAP)) {
            for (std::uint32_t a = sorted_ + 1; a <= total_; ++a) {
                // Appended entries lie in arrival order, so the scan cannot stop at the first
                // match; it goes through them all and keeps the lowest.
                if (!live(a) || compare(a, p) < 0)
                    continue;
                if (cand == 0 || order(a, key(cand), recno(cand)) < 0)
                    cand = a;
            }
        }
        return cand;
    }

    // Stands the cursor on entry i. For a sorted entry base is i itself; for an appended one it is
    // the place in the sorted run where the walk goes on, which next() and prior() rely on. The
    // found key is read back from the cursor, not from the file.
    void take(KeyCursor& cur, std::uint32_t i, std::uint32_t base, Found& found)
    {
        cur.last.set(key(i), recno(i));
        cur.last.setFlag(flag(i));
        cur.last.setAppended(i > sorted_);
        cur.last.setEntry(i);
        cur.base = static_cast<std::int32_t>(base);
        found.key = cur.last.key();
        found.recno = cur.last.recno();
    }

    int next(KeyCursor& cur, Found& found)
    {
        // After a sorted entry the walk moves past it; after an appended one the entry at base has
        // not been returned yet. With sorted A, D and appended B, the step from A returns B with
        // base 2, and the step from B starts at 2 and returns D.
        const std::int64_t base = static_cast<std::int64_t>(cur.base) + (cur.last.appended() ? 0 : 1);
        std::int64_t c = std::max<std::int64_t>(base, 1);
        while (c <= sorted_ && !live(static_cast<std::uint32_t>(c)))
            ++c;
        std::uint32_t cand = c <= sorted_ ? static_cast<std::uint32_t>(c) : 0;
        const std::uint8_t* curKey = cur.last.key();
        const std::uint32_t curRecno = cur.last.recno();
        if (cand == 0 || !(flag(cand) & ISAM_NO_GAP)) {
            for (std::uint32_t a = sorted_ + 1; a <= total_; ++a) {
                // Key and record number are compared together, so a walk through duplicates of one
                // key moves on by record number.
                if (!live(a) || order(a, curKey, curRecno) <= 0)
                    continue;
                if (cand == 0 || order(a, key(cand), recno(cand)) < 0)
                    cand = a;
            }
        }
        if (cand == 0)
            return ERR_END_OF_FILE;
        const auto b = static_cast<std::uint32_t>(std::clamp<std::int64_t>(base, 0, sorted_ + 1));
        take(cur, cand, cand > sorted_ ? b : cand, found);
        return 0;
    }

    int prior(KeyCursor& cur, Found& found)
    {
        // One less is right in both cases, as base is the current sorted entry or the one after
        // the current appended entry. With sorted A, D and appended B, the step back from D
        // returns B with base 2, and the next starts at 1 and returns A.
        const std::int64_t base = static_cast<std::int64_t>(cur.base) - 1;
        std::int64_t c = std::min<std::int64_t>(base, sorted_);
        while (c >= 1 && !live(static_cast<std::uint32_t>(c)))
            --c;
        std::uint32_t cand = c >= 1 ? static_cast<std::uint32_t>(c) : 0;
        const std::uint8_t* curKey = cur.last.key();
        const std::uint32_t curRecno = cur.last.recno();
        // Going backwards, the gap that matters lies before the entry being left, so its flag is
        // tested and not the candidate's.
        if (!(cur.last.flag() & ISAM_NO_GAP)) {
            for (std::uint32_t a = sorted_ + 1; a <= total_; ++a) {
                if (!live(a) || order(a, curKey, curRecno) >= 0)
                    continue;
                if (cand == 0 || order(a, key(cand), recno(cand)) > 0)
                    cand = a;
            }
        }
        if (cand == 0)
            return ERR_END_OF_FILE;
        // After an appended entry the next step starts again from the same sorted entry.
        const auto b = static_cast<std::uint32_t>(std::clamp<std::int64_t>(base + 1, 0, sorted_ + 1));
        take(cur, cand, cand > sorted_ ? b : cand, found);
        return 0;
    }

    int last(KeyCursor& cur, Found& found)
    {
        std::uint32_t c = sorted_;
        while (c >= 1 && !live(c))
            --c;
        std::uint32_t cand = c;
        // No sorted entry follows the end of the run to carry a gap bit, so the appended entries
        // are looked through every time.
        for (std::uint32_t a = sorted_ + 1; a <= total_; ++a) {
            if (live(a) && (cand == 0 || order(a, key(cand), recno(cand)) > 0))
                cand = a;
        }
        if (cand == 0)
            return ERR_END_OF_FILE;
        // A base of sorted_ + 1 makes a following prior() start at the last sorted entry.
        take(cur, cand, cand > sorted_ ? sorted_ + 1 : cand, found);
        return 0;
    }

    // Clears the gap bit of the sorted entry that follows an appended key.
    void markGap(const std::uint8_t* k, std::uint32_t r)
    {
        const Probe p{k, seg_, r, true};
        if (t_.gapEntry_ >= 1 && t_.gapEntry_ <= sorted_ && t_.gapKey_.size() == static_cast<std::size_t>(seg_)) {
            // The gap marked last holds this key too, and its bit is still clear.
            const Probe memo{t_.gapKey_.data(), seg_, t_.gapRecno_, true};
            const int afterMemo = std::memcmp(k, memo.key, static_cast<std::size_t>(seg_));
            const bool notBelow = afterMemo > 0 || (afterMemo == 0 && r >= memo.recno);
            // Spares the search for keys appended in rising order. With sorted A, M, appending C
            // clears the bit of M; F is not below C and M is above F, so it falls in the same gap.
            // A key below C is searched for afresh.
            if (notBelow && compare(t_.gapEntry_, p) > 0 && !(flag(t_.gapEntry_) & ISAM_NO_GAP))
                return;
        }
        std::uint32_t e = upperBound(p);
        while (e <= sorted_ && !live(e))
            ++e;
        // A key after the whole sorted run needs no bit: a search that finds no sorted candidate
        // scans the appended entries anyway.
        if (e > sorted_)
            return;
        if (!(flag(e) & ISAM_RUN_START))
            while (e > 1 && compare(e - 1, p) == 0)
                --e;
        if (flag(e) & ISAM_NO_GAP)
            change(e)[0] &= static_cast<std::uint8_t>(~ISAM_NO_GAP);
        t_.gapKey_.assign(k, k + seg_);
        t_.gapRecno_ = r;
        t_.gapEntry_ = e;
    }

    // Puts the entry count into the first four bytes of the header, through the set. The sorted
    // count at offset 4 is left alone, as appending and deleting do not change the length of the
    // sorted run.
    void setCount(std::uint32_t count)
    {
        std::uint8_t* h = set_->change(slot_, 0, 4, t_.file_->at(0));
        store32(h, count, t_.big_);
    }

    std::uint32_t total() const { return total_; }
    std::uint32_t sorted() const { return sorted_; }
    bool partial() const { return partial_; }
    int entrySize() const { return E_; }
    int seg() const { return seg_; }
    int slot() const { return slot_; }

private:
    Isam& t_;
    WriteSet* set_;
    int slot_ = -1;
    int E_ = 0, seg_ = 0;
    std::uint32_t total_ = 0, sorted_ = 0;
    bool partial_ = false;
};

int Isam::load(MappedFile& file, const KeyFileHeader& header)
{
    if (int r = checkIsamHeader(header))
        return r;
    for (int i = 0; i < header.layout.count; ++i)
        if (header.layout.segments[i].length < 1 || header.layout.segments[i].position < 1)
            return ERR_BAD_FILE_HEADER;
    if (file.size() < header.headerLen)
        return ERR_BAD_FILE_HEADER;
    // The file is kept by pointer and not owned, so it must outlive its use here.
    file_ = &file;
    headerLen_ = header.headerLen;
    recLen_ = header.recLen;
    big_ = header.bigEndian;
    gapEntry_ = 0;
    // No file has this size, so the first operation works out the counts afresh.
    seenSize_ = -1;
    return 0;
}

int Isam::position(KeyCursor& cur, int code, const std::uint8_t* value, int length, Found& found)
{
    // This must come before IsamOps is built, which takes its counts from the size of the mapping.
    if (shared_)
        file_->refresh();
    IsamOps ops(*this, nullptr);
    // Each way below changes cur only when it finds an entry.
    switch (code) {
    case CODE_EXACT:
        found.key = cur.last.key();
        found.recno = cur.last.recno();
        return 0;
    case CODE_EQUAL:
    case CODE_AT_OR_AFTER: {
        // The record number is left out, so the first of several duplicates is found; a value
        // shorter than the segments is matched as a prefix.
        const Probe p{value, std::clamp(length, 0, segLen()), 0, false};
        std::uint32_t base = 0;
        const std::uint32_t i = ops.find(p, base);
        if (i == 0)
            return ERR_KEY_NOT_FOUND;
        // The search stops at the first entry at or after the value. For the value AB, an entry
        // ABC passes this test, while AC does not and the cursor stays where it was.
        if (code == CODE_EQUAL && std::memcmp(ops.key(i), value, static_cast<std::size_t>(p.length)) != 0)
            return ERR_KEY_NOT_FOUND;
        ops.take(cur, i, i > ops.sorted() ? base : i, found);
        return 0;
    }
    case CODE_NEXT:
        return ops.next(cur, found);
    case CODE_PRIOR:
        return ops.prior(cur, found);
    case CODE_LAST:
        return ops.last(cur, found);
    default:
        return ERR_INVALID_FILE_ACTION;
    }
}

// Fills recnos[from] up to recnos[max - 1] and returns how many live entries it counted, the first
// from of them included but not stored. With from 2, max 5 and four live entries left, it sets
// elements 2 and 3 and returns 4.
int Isam::upcoming(const KeyCursor& cur, int from, std::uint32_t* recnos, int max) const
{
    if (shared_ || !file_ || cur.last.recno() == 0)
        return 0;
    // The sorted entries after the one the walk stands on (appended ones
    // between them are left out: this is a hint), read straight from the
    // mapping: a reader's walk asks for one more at every step.
    IsamOps ops(const_cast<Isam&>(*this), nullptr);
    const std::int64_t c = std::max<std::int64_t>(cur.base + (cur.last.appended() ? 0 : 1), 1);
    if (c > ops.sorted())
        return 0;
    const int E = ops.entrySize();
    const std::uint8_t* e = file_->at(ops.offsetOf(static_cast<std::uint32_t>(c)));
    const std::uint8_t* end = e + static_cast<std::int64_t>(ops.sorted() - c + 1) * E;
    int n = 0;
    for (; e < end && n < max; e += E)
        if (!isamDeleted(e[0])) {
            if (n >= from)
                recnos[n] = load32(e + 1 + ops.seg(), big_);
            ++n;
        }
    return n;
}

int Isam::insert(WriteSet& set, const std::uint8_t* key, std::uint32_t recno, std::uint32_t* entry)
{
    if (shared_)
        file_->refresh();
    IsamOps ops(*this, &set);
    // Refused before the set is touched: the new entry's offset is reckoned in whole entries and
    // would fall on the incomplete tail.
    if (ops.partial())
        return ERR_INCOMPLETE_RECORD;
    const std::uint32_t n = ops.total() + 1;
    // With no current bytes given, the set supplies a zeroed page and moves the file's size after
    // the set to its end; that is how the second IsamOps counts the entry. Duplicates are not
    // looked for here.
    std::uint8_t* e = set.change(ops.slot(), ops.offsetOf(n), ops.entrySize(), nullptr);
    e[0] = ISAM_APPENDED;
    std::memcpy(e + 1, key, static_cast<std::size_t>(ops.seg()));
    store32(e + 1 + ops.seg(), recno, big_);
    IsamOps after(*this, &set); // sees the new entry
    after.setCount(n);
    after.markGap(key, recno);
    if (entry)
        *entry = n;
    return 0;
}

int Isam::remove(WriteSet& set, const std::uint8_t* key, std::uint32_t recno, std::uint32_t hint)
{
    if (shared_)
        file_->refresh();
    IsamOps ops(*this, &set);
    const Probe exact{key, ops.seg(), recno, true};
    std::uint32_t e = 0;
    // The hint is only a guess at the entry's number: it is taken when that entry is live and
    // matches both key and record number, otherwise the key is searched for.
    if (hint >= 1 && hint <= ops.total() && ops.live(hint) && ops.compare(hint, exact) == 0)
        e = hint;
    if (e == 0) {
        std::uint32_t base = 0;
        e = ops.find(exact, base);
        if (e == 0 || ops.compare(e, exact) != 0)
            return ERR_KEY_NOT_FOUND;
    }
    const std::uint8_t old = ops.flag(e);
    ops.change(e)[0] = static_cast<std::uint8_t>(old | ISAM_DELETED_BITS);
    // With sorted A, D, G and appended B, the bit of D is clear. Once D is deleted a search for B
    // meets G first, and if G still said "no gap", B would not be found. Deleting an appended
    // entry moves no bit: a clear bit left behind costs a scan, not a wrong answer.
    if (!(old & ISAM_NO_GAP) && e <= ops.sorted()) {
        // The gap before this entry now lies before the next live one.
        std::uint32_t j = e + 1;
        while (j <= ops.sorted() && !ops.live(j))
            ++j;
        if (j <= ops.sorted() && (ops.flag(j) & ISAM_NO_GAP))
            ops.change(j)[0] &= static_cast<std::uint8_t>(~ISAM_NO_GAP);
    }
    ops.setCount(ops.total());
    return ops.partial() ? ERR_INCOMPLETE_RECORD : 0;
}

int Isam::verify()
{
    if (!file_ || file_->refresh() != 0)
        return ERR_CORRUPT_BTREE;
    IsamOps ops(*this, nullptr);
    const std::int32_t sorted = static_cast<std::int32_t>(load32(file_->at(4), big_));
    if (ops.partial() || sorted < 0 || static_cast<std::uint32_t>(sorted) > ops.total())
        return ERR_CORRUPT_BTREE;
    const int seg = ops.seg();
    // Deleted entries are checked too, because the binary search compares against them. Equal
    // neighbours pass.
    for (std::uint32_t i = 2; i <= ops.sorted(); ++i)
        if (ops.order(i, ops.key(i - 1), ops.recno(i - 1)) < 0)
            return ERR_CORRUPT_BTREE;
    // Every live appended key must be reachable: the sorted entry after it
    // carries a clear gap bit.
    for (std::uint32_t a = ops.sorted() + 1; a <= ops.total(); ++a) {
        if (!ops.live(a))
            continue;
        std::vector<std::uint8_t> k(ops.key(a), ops.key(a) + seg);
        const Probe p{k.data(), seg, ops.recno(a), true};
        // Follows the same path as markGap(): the first live sorted entry above the key is the one
        // that must show the gap.
        std::uint32_t e = ops.upperBound(p);
        while (e <= ops.sorted() && !ops.live(e))
            ++e;
        if (e <= ops.sorted() && (ops.flag(e) & ISAM_NO_GAP))
            return ERR_CORRUPT_BTREE;
    }
    return 0;
}

} // namespace zq::keyed
