#include "zqs/keyed/btree1.h"

#include "zqs/keyed/treenodes.h"

#include "zqs/shared/errnums.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace zq::keyed {

namespace {

constexpr int ENTERED = -2;     // a level entered from above, not looked at yet
constexpr int ENTER_LAST = 1000; // a level to be entered at its last entry

struct V1Node {
    int capacity, keyLength;
    bool big;
    std::uint16_t cc(const std::uint8_t* n) const { return load16(n, big); }
    int count(const std::uint8_t* n) const { return load16(n + 2, big); }
    void setCount(std::uint8_t* n, int c) const { store16(n + 2, static_cast<std::uint16_t>(c), big); }
    std::uint32_t link(const std::uint8_t* n, int i) const { return load32(n + 4 + 4 * i, big); }
    void setLink(std::uint8_t* n, int i, std::uint32_t v) const { store32(n + 4 + 4 * i, v, big); }
    bool leaf(const std::uint8_t* n) const { return link(n, 0) == 0; }
    const std::uint8_t* key(const std::uint8_t* n, int i) const { return n + 8 + 4 * capacity + i * keyLength; }
    std::uint8_t* key(std::uint8_t* n, int i) const { return n + 8 + 4 * capacity + i * keyLength; }
    void written(std::uint8_t* n) const { store16(n, static_cast<std::uint16_t>(cc(n) + 1), big); }
};

// A node's keys and links as lists, for splits and merges.
struct Lists {
    std::vector<std::uint8_t> keys; // keyLength each
    std::vector<std::uint32_t> links; // links[0] .. links[count]
    int count = 0;
};

void readLists(const V1Node& f, const std::uint8_t* n, Lists& l)
{
    l.count = f.count(n);
    l.keys.assign(f.key(n, 0), f.key(n, 0) + l.count * f.keyLength);
    l.links.resize(static_cast<std::size_t>(l.count + 1));
    for (int i = 0; i <= l.count; ++i)
        l.links[static_cast<std::size_t>(i)] = f.link(n, i);
}

// Writes keys [from, to) with links link0 and links [from+1 .. to] of l into
// n, keeping its change count; the rest of the node becomes zero.
void writeLists(const V1Node& f, std::uint8_t* n, int nodeSize, const Lists& l, int from, int to, std::uint32_t link0)
{
    const std::uint16_t cc = f.cc(n);
    std::memset(n, 0, static_cast<std::size_t>(nodeSize));
    store16(n, cc, f.big);
    f.setCount(n, to - from);
    f.setLink(n, 0, link0);
    // The keys lie one after the other in both: one copy.
    if (to > from)
        std::memcpy(f.key(n, 0), l.keys.data() + from * f.keyLength,
                    static_cast<std::size_t>(to - from) * static_cast<std::size_t>(f.keyLength));
    for (int i = from; i < to; ++i)
        f.setLink(n, i - from + 1, l.links[static_cast<std::size_t>(i + 1)]);
}

// Puts key (with link right of it) at index at of node n, which holds
// count < capacity keys: the bytes writeLists would leave, without the lists.
void insertInNode(const V1Node& f, std::uint8_t* n, int nodeSize, int count, int at, const std::uint8_t* key,
                  std::uint32_t link)
{
    const auto kl = static_cast<std::size_t>(f.keyLength);
    std::memmove(f.key(n, at + 1), f.key(n, at), static_cast<std::size_t>(count - at) * kl);
    std::memcpy(f.key(n, at), key, kl);
    std::uint8_t* links = n + 4; // links[0 .. capacity]
    std::memmove(links + 4 * (at + 2), links + 4 * (at + 1), 4 * static_cast<std::size_t>(count - at));
    f.setLink(n, at + 1, link);
    f.setCount(n, count + 1);
    // What lies past the entries is zero, as a node written whole leaves it.
    std::memset(links + 4 * (count + 2), 0, 4 * static_cast<std::size_t>(f.capacity - count - 1));
    std::memset(f.key(n, count + 1), 0, static_cast<std::size_t>(n + nodeSize - f.key(n, count + 1)));
}

void insertInto(const V1Node& f, Lists& l, int at, const std::uint8_t* key, std::uint32_t link)
{
    l.keys.insert(l.keys.begin() + at * f.keyLength, key, key + f.keyLength);
    l.links.insert(l.links.begin() + at + 1, link);
    ++l.count;
}

// A search value held for comparing with many keys. Keys of 4 to 8 bytes
// compare as one number, their bytes high first. A key in a node is read as
// the eight bytes ending where it ends, the bytes before it masked off:
// those lie inside the same node, whose count and links come before its
// keys. The value itself is read byte by byte.
class Probe {
public:
    Probe(const std::uint8_t* value, int length)
        : value_(value), length_(length), word_(length >= 4 && length <= 8),
          mask_(word_ ? ~std::uint64_t(0) >> (64 - 8 * length) : 0), number_(word_ ? valueNumber(value, length) : 0)
    {
    }
    // -1, 0, 1: the key's first length bytes against the value.
    int compare(const std::uint8_t* key) const
    {
        if (!word_)
            return compareKeyBytes(key, value_, length_);
        const std::uint64_t k = keyNumber(key);
        return (k > number_) - (k < number_);
    }
    bool atOrAfter(const std::uint8_t* key) const
    {
        return word_ ? keyNumber(key) >= number_ : compareKeyBytes(key, value_, length_) >= 0;
    }
    bool word() const { return word_; }
    std::uint64_t number() const { return number_; }
    // Only for a key inside a node, and only when word().
    std::uint64_t keyNumber(const std::uint8_t* key) const
    {
        std::uint64_t v;
        std::memcpy(&v, key + length_ - 8, 8);
        return __builtin_bswap64(v) & mask_;
    }

private:
    // n is 4 to 8: the first four bytes above the last n - 4.
    static std::uint64_t valueNumber(const std::uint8_t* p, int n)
    {
        std::uint32_t hi, lo;
        std::memcpy(&hi, p, 4);
        std::memcpy(&lo, p + n - 4, 4);
        const int rest = 8 * (n - 4); // 0 to 32: the low part's mask is 0 for none
        const std::uint64_t low = __builtin_bswap32(lo) & ((std::uint64_t(1) << rest) - 1);
        return static_cast<std::uint64_t>(__builtin_bswap32(hi)) << rest | low;
    }

    const std::uint8_t* value_;
    int length_;
    bool word_;
    std::uint64_t mask_;
    std::uint64_t number_;
};

// What the descent of a lookup reads: the mapping as it stands, how many
// whole nodes it holds, and the node layout.
struct QuickTree {
    const std::uint8_t* base;
    std::uint32_t nodes;
    int nodeSize, capacity, keyLength;
};

template <bool Big>
std::uint16_t quickLoad16(const std::uint8_t* p)
{
    std::uint16_t v;
    std::memcpy(&v, p, 2);
    return Big ? __builtin_bswap16(v) : v;
}

template <bool Big>
std::uint32_t quickLoad32(const std::uint8_t* p)
{
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return Big ? __builtin_bswap32(v) : v;
}

// What quickLookup leaves to its caller.
enum class Quick { ANSWERED, GENERAL, PAST_LEAF };

// Node n of the mapping with its count, or null where it cannot be taken as
// it stands (past the mapping's end, an impossible count).
template <bool Big>
const std::uint8_t* quickNode(const QuickTree& t, std::uint32_t n, int& count)
{
    // Node numbers start at 1: 0 wraps past every count.
    if (n - 1 >= t.nodes)
        return nullptr;
    const std::uint8_t* node = t.base + FIRST_NODE_OFFSET + static_cast<std::int64_t>(n - 1) * t.nodeSize;
    count = quickLoad16<Big>(node + 2);
    return count <= t.capacity ? node : nullptr;
}

// The index of the first of count keys at or after the value, by halves.
template <bool Word>
unsigned quickIndex(const Probe& probe, const std::uint8_t* keys, int count, unsigned keyLength)
{
    unsigned lo = 0, hi = static_cast<unsigned>(count);
    while (lo < hi) {
        const unsigned mid = (lo + hi) >> 1;
        const std::uint8_t* key = keys + mid * keyLength;
        const bool after = Word ? probe.keyNumber(key) >= probe.number() : probe.atOrAfter(key);
        if (after)
            hi = mid;
        else
            lo = mid + 1;
    }
    return lo;
}

// One level of a walk down the mapping: node n and the place of the first
// of its keys at or after the value.
template <bool Big>
struct QuickLevel {
    const std::uint8_t* node = nullptr;
    const std::uint8_t* keys = nullptr;
    unsigned keyLength = 0;
    int count = 0;
    unsigned lo = 0;

    // False where node n cannot be taken as it stands.
    [[gnu::always_inline]] bool take(const QuickTree& t, const Probe& probe, std::uint32_t n, bool word)
    {
        node = quickNode<Big>(t, n, count);
        if (!node)
            return false;
        keys = node + 8 + 4 * t.capacity;
        keyLength = static_cast<unsigned>(t.keyLength);
        lo = word ? quickIndex<true>(probe, keys, count, keyLength) : quickIndex<false>(probe, keys, count, keyLength);
        return true;
    }
    [[gnu::always_inline]] void mark(BtreePath& path, int level, std::uint32_t n) const
    {
        path.bp_rec[level] = n;
        path.changeCount[level] = quickLoad16<Big>(node);
    }
    const std::uint8_t* key() const { return keys + lo * keyLength; }
    bool leaf() const { return quickLoad32<Big>(node + 4) == 0; }
    // The link left of the key found.
    std::uint32_t child() const { return quickLoad32<Big>(node + 4 + 4 * lo); }
};

// From node n down to a leaf, taking at each level the link left of the
// first key at or after the value; the byte order and the kind of
// comparison are fixed for the whole walk. GENERAL at a node that cannot be
// taken as it stands or too deep. At the leaf the first key at or after the
// value answers (r and found set; KEY= wants it equal); PAST_LEAF when
// every key of the leaf is before the value, the path standing on the leaf.
template <bool Big, bool Word>
Quick quickLookup(const QuickTree& t, const Probe& probe, std::uint32_t n, int code, BtreePath& path, Found& found,
                  int& r)
{
    for (int level = 0; level < MAX_LEVELS; ++level) {
        QuickLevel<Big> q;
        if (!q.take(t, probe, n, Word))
            return Quick::GENERAL;
        q.mark(path, level, n);
        if (q.leaf()) {
            path.level = level;
            if (q.lo == static_cast<unsigned>(q.count)) {
                path.bp_keyIndex[level] = q.count - 1;
                return Quick::PAST_LEAF;
            }
            const std::uint8_t* key = q.key();
            if (code == CODE_EQUAL && (Word ? probe.keyNumber(key) != probe.number() : probe.compare(key) != 0)) {
                r = ERR_KEY_NOT_FOUND;
                return Quick::ANSWERED;
            }
            path.bp_keyIndex[level] = static_cast<int>(q.lo);
            found.key = key;
            found.recno = quickLoad32<Big>(q.node + 8 + 4 * q.lo);
            r = 0;
            return Quick::ANSWERED;
        }
        path.bp_keyIndex[level] = static_cast<int>(q.lo) - 1;
        n = q.child();
    }
    return Quick::GENERAL;
}

// Btree1Ops::descend's walk for a word-sized key straight on the mapping:
// false where the general walk must go (a node it cannot take as it
// stands, too deep, or a key equal to the value, whose ties a record
// number may have to break); else path and at as the general walk sets them.
template <bool Big>
bool quickDescend(const QuickTree& t, const Probe& probe, std::uint32_t n, BtreePath& path, int& at)
{
    for (int level = 0; level < MAX_LEVELS; ++level) {
        QuickLevel<Big> q;
        if (!q.take(t, probe, n, true))
            return false;
        if (q.lo < static_cast<unsigned>(q.count) && probe.keyNumber(q.key()) == probe.number())
            return false;
        q.mark(path, level, n);
        path.bp_keyIndex[level] = static_cast<int>(q.lo) - 1;
        if (q.leaf()) {
            path.level = level;
            at = static_cast<int>(q.lo);
            return true;
        }
        n = q.child();
    }
    return false;
}

} // namespace

class Btree1Ops {
public:
    Btree1Ops(Btree1& t, WriteSet* set) : t_(t), f_{t.capacity_, t.keyLength_, t.big_}, nodes_(*t.file_, set) {}

    const std::uint8_t* header() const { return nodes_.current(ROOT_RECORD_OFFSET); }
    std::uint32_t root() { return load32(header(), t_.big_); }

    std::int64_t offsetOf(std::uint32_t n) const
    {
        return FIRST_NODE_OFFSET + static_cast<std::int64_t>(n - 1) * t_.nodeSize_;
    }

    const std::uint8_t* get(std::uint32_t n)
    {
        if (n == 0 || n > 0x7FFFFFFFu)
            return nullptr;
        const std::uint8_t* p = nodes_.read(offsetOf(n), t_.nodeSize_);
        return p && f_.count(p) <= t_.capacity_ ? p : nullptr;
    }
    std::uint8_t* modify(std::uint32_t n)
    {
        const std::uint8_t* cur = get(n);
        return cur ? nodes_.change(offsetOf(n), t_.nodeSize_, cur) : nullptr;
    }
    // A new empty node at the end of the file; the key file's record count
    // follows the highest node number.
    std::uint8_t* append(std::uint32_t& number)
    {
        const std::int64_t end = nodes_.sizeAfter();
        number = static_cast<std::uint32_t>(std::max<std::int64_t>(end - FIRST_NODE_OFFSET, 0) / t_.nodeSize_ + 1);
        std::uint8_t* count = nodes_.change(0, 4, t_.file_->at(0));
        store32(count, number, t_.big_);
        return nodes_.change(offsetOf(number), t_.nodeSize_, nullptr);
    }
    void setRoot(std::uint32_t n)
    {
        std::uint8_t* h = nodes_.change(ROOT_RECORD_OFFSET, ROOT_RECORD_BYTES, header());
        store32(h, n, t_.big_);
    }

    // The record number that a key of node n stands for.
    std::uint32_t keyRecno(const std::uint8_t* n, int i)
    {
        if (f_.leaf(n))
            return f_.link(n, i + 1);
        std::uint32_t c = f_.link(n, i + 1);
        for (int depth = 0; depth < MAX_LEVELS; ++depth) {
            const std::uint8_t* child = get(c);
            if (!child)
                return 0;
            if (f_.leaf(child))
                return f_.count(child) > 0 ? f_.link(child, 1) : 0;
            c = f_.link(child, 0);
        }
        return 0;
    }

    // Key i stops the scan: greater than the search, or equal and (with a
    // record number) standing for at least that record.
    bool stops(const std::uint8_t* n, int i)
    {
        const int c = compareKeyBytes(f_.key(n, i), find.value, find.length);
        if (c != 0)
            return c > 0;
        return find.recno == 0 || keyRecno(n, i) >= find.recno;
    }

    int descend(BtreePath& path, int& i);
    int search(BtreePath& path, int code, Found& found);
    int nextLeaf(BtreePath& path);
    int stepNext(BtreePath& path, const std::uint8_t* lastKey, std::uint32_t lastRecno, Found& found);
    int stepPrior(BtreePath& path, bool last, const std::uint8_t* lastKey, std::uint32_t lastRecno, Found& found);
    void foundAt(const std::uint8_t* leaf, int i, Found& found) const
    {
        found.key = f_.key(leaf, i);
        found.recno = f_.link(leaf, i + 1);
    }

    int insert(const std::uint8_t* key, std::uint32_t recno);
    int remove(const std::uint8_t* key, std::uint32_t recno);
    int verify();

    SearchArgs find;

private:
    int splitInsert(BtreePath& path, int level, int at, const std::uint8_t* key, std::uint32_t link);
    int balance(BtreePath& path, int level);
    int verifyNode(std::uint32_t n, int depth, const std::uint8_t* low, const std::uint8_t* high, int& leafDepth);

    Btree1& t_;
    V1Node f_;
    TreeNodes nodes_;
    std::int64_t visited_ = 0;
};

// ---- loading and creating ----

int Btree1::load(MappedFile& file, const KeyFileHeader& header)
{
    if (int r = checkTreeFile(file, header))
        return r;
    IndexHeader ih;
    readIndexHeader(file.at(ROOT_RECORD_OFFSET), header.bigEndian, ih);
    if (int r = checkIndexHeader(ih, header.layout.segmentBytes(), header.recLen))
        return r;
    file_ = &file;
    keyLength_ = ih.keyLength;
    nodeSize_ = ih.nodeSize;
    capacity_ = ih.capacity;
    big_ = header.bigEndian;
    quickSize_ = -1;
    return 0;
}

int Btree1::create(MappedFile& file, const KeyFileHeader& header, WriteSet& set)
{
    const int seg = header.layout.segmentBytes();
    const IndexHeader ih = makeIndexHeader(seg, header.recLen);
    if (checkIndexHeader(ih, seg, header.recLen) != 0)
        return ERR_BAD_FILE_HEADER;
    const int slot = set.addMapped(file);
    KeyFileHeader h = treeFileHeader(header);
    h.recordCount = 1;
    writeKeyFileHeader(h, set.change(slot, 0, ROOT_RECORD_OFFSET, nullptr));
    writeIndexHeader(ih, header.bigEndian, set.change(slot, ROOT_RECORD_OFFSET, ROOT_RECORD_BYTES, nullptr));
    set.change(slot, FIRST_NODE_OFFSET, ih.nodeSize, nullptr);
    return 0;
}

// ---- search and steps ----

int Btree1Ops::descend(BtreePath& path, int& i)
{
    // Nothing of the tree changed yet in this operation: the mapping is
    // what the walk would read.
    if (const Probe probe(find.value, find.length); probe.word() && nodes_.untouched()) {
        const QuickTree t{t_.file_->at(0), t_.quickNodes(), t_.nodeSize_, t_.capacity_, t_.keyLength_};
        const std::uint32_t top = load32(t_.file_->at(ROOT_RECORD_OFFSET), t_.big_);
        if (t_.big_ ? quickDescend<true>(t, probe, top, path, i) : quickDescend<false>(t, probe, top, path, i))
            return 0;
    }
    std::uint32_t n = root();
    for (int level = 0;; ++level) {
        if (level >= MAX_LEVELS)
            return ERR_CORRUPT_BTREE;
        const std::uint8_t* node = get(n);
        if (!node)
            return ERR_CORRUPT_BTREE;
        const int count = f_.count(node);
        path.bp_rec[level] = n;
        path.changeCount[level] = f_.cc(node);
        // The first key that stops the search, by halves (keys are in order).
        int lo = 0, hi = count;
        while (lo < hi) {
            const int mid = (lo + hi) / 2;
            if (stops(node, mid))
                hi = mid;
            else
                lo = mid + 1;
        }
        i = lo;
        path.bp_keyIndex[level] = i - 1;
        if (f_.leaf(node)) {
            path.level = level;
            return 0;
        }
        n = f_.link(node, i);
    }
}

// Moves the position to entry 0 of the next leaf (which may be empty):
// 0, 4272 past the last leaf, or 4123.
int Btree1Ops::nextLeaf(BtreePath& path)
{
    int l = path.level - 1;
    const std::uint8_t* node = nullptr;
    for (; l >= 0; --l) {
        node = get(path.bp_rec[l]);
        if (!node)
            return ERR_CORRUPT_BTREE;
        if (path.bp_keyIndex[l] + 1 < f_.count(node))
            break;
    }
    if (l < 0)
        return ERR_KEY_NOT_FOUND;
    path.bp_keyIndex[l] += 1;
    std::uint32_t child = f_.link(node, path.bp_keyIndex[l] + 1);
    for (int lv = l + 1;; ++lv) {
        if (lv >= MAX_LEVELS)
            return ERR_CORRUPT_BTREE;
        const std::uint8_t* c = get(child);
        if (!c)
            return ERR_CORRUPT_BTREE;
        path.bp_rec[lv] = child;
        path.changeCount[lv] = f_.cc(c);
        if (f_.leaf(c)) {
            path.level = lv;
            path.bp_keyIndex[lv] = 0;
            return 0;
        }
        path.bp_keyIndex[lv] = -1;
        child = f_.link(c, 0);
    }
}

int Btree1Ops::search(BtreePath& path, int code, Found& found)
{
    int i = 0;
    if (int r = descend(path, i))
        return r;
    int idx = std::max(i - 1, 0);
    for (int guard = t_.file_->size() / t_.nodeSize_ + 1; guard >= 0; --guard) {
        const std::uint8_t* leaf = get(path.bp_rec[path.level]);
        if (!leaf)
            return ERR_CORRUPT_BTREE;
        const int count = f_.count(leaf);
        for (; idx < count; ++idx) {
            const int c = compareKeyBytes(f_.key(leaf, idx), find.value, find.length);
            bool take = c > 0;
            if (c > 0 && code == CODE_EQUAL)
                return ERR_KEY_NOT_FOUND;
            if (c == 0) {
                const std::uint32_t r = f_.link(leaf, idx + 1);
                take = find.recno == 0 || r == find.recno || (code == CODE_AT_OR_AFTER && r >= find.recno);
            }
            if (take) {
                path.bp_keyIndex[path.level] = idx;
                foundAt(leaf, idx, found);
                return 0;
            }
        }
        if (int r = nextLeaf(path))
            return r;
        idx = 0;
    }
    return ERR_CORRUPT_BTREE;
}

int Btree1Ops::stepNext(BtreePath& path, const std::uint8_t* lastKey, std::uint32_t lastRecno, Found& found)
{
    if (path.level < 0) {
        path.level = 0;
        path.bp_rec[0] = root();
        path.bp_keyIndex[0] = ENTERED;
    }
    int L = path.level;
    for (int guard = 4 * (t_.file_->size() / t_.nodeSize_ + 2); guard >= 0; --guard) {
        const std::uint8_t* node = get(path.bp_rec[L]);
        if (!node)
            return ERR_CORRUPT_BTREE;
        const bool entered = path.bp_keyIndex[L] == ENTERED;
        if (!entered && f_.cc(node) != path.changeCount[L]) {
            // The node changed under the position: the entry after the last one read.
            if (!lastKey)
                return ERR_END_OF_FILE;
            BtreePath fresh;
            find = {lastKey, t_.keyLength_, lastRecno + 1};
            int r = search(fresh, CODE_AT_OR_AFTER, found);
            if (r == 0)
                path = fresh;
            return r == ERR_KEY_NOT_FOUND ? ERR_END_OF_FILE : r;
        }
        path.changeCount[L] = f_.cc(node);
        const int count = f_.count(node);
        if (f_.leaf(node)) {
            const int idx = entered ? 0 : path.bp_keyIndex[L] + 1;
            if (idx < count) {
                path.bp_keyIndex[L] = idx;
                path.level = L;
                foundAt(node, idx, found);
                return 0;
            }
        } else {
            const int idx = path.bp_keyIndex[L] + 1; // entered: link 0
            if (idx < count) {
                path.bp_keyIndex[L] = idx;
                if (L + 1 >= MAX_LEVELS)
                    return ERR_CORRUPT_BTREE;
                path.bp_rec[L + 1] = f_.link(node, idx + 1);
                path.bp_keyIndex[L + 1] = ENTERED;
                ++L;
                continue;
            }
        }
        if (--L < 0)
            return ERR_END_OF_FILE;
    }
    return ERR_CORRUPT_BTREE;
}

int Btree1Ops::stepPrior(BtreePath& path, bool last, const std::uint8_t* lastKey, std::uint32_t lastRecno,
                         Found& found)
{
    if (last) {
        path = BtreePath();
        path.level = 0;
        path.bp_rec[0] = root();
        path.bp_keyIndex[0] = ENTER_LAST;
    } else if (path.level < 0) {
        return ERR_END_OF_FILE;
    }
    int L = path.level;
    for (int guard = 4 * (t_.file_->size() / t_.nodeSize_ + 2); guard >= 0; --guard) {
        const std::uint8_t* node = get(path.bp_rec[L]);
        if (!node)
            return ERR_CORRUPT_BTREE;
        const bool entered = path.bp_keyIndex[L] == ENTER_LAST;
        if (!entered && f_.cc(node) != path.changeCount[L]) {
            // Stand on the last entry read, or the one after it, and step back.
            if (!lastKey)
                return ERR_END_OF_FILE;
            BtreePath fresh;
            find = {lastKey, t_.keyLength_, lastRecno};
            int r = search(fresh, CODE_AT_OR_AFTER, found);
            if (r == 0)
                r = stepPrior(fresh, false, nullptr, 0, found);
            else if (r == ERR_KEY_NOT_FOUND)
                r = stepPrior(fresh, true, nullptr, 0, found);
            if (r == 0)
                path = fresh;
            return r == ERR_KEY_NOT_FOUND ? ERR_END_OF_FILE : r;
        }
        path.changeCount[L] = f_.cc(node);
        const int count = f_.count(node);
        const int idx = entered ? count - 1 : std::min(path.bp_keyIndex[L], count) - 1;
        if (f_.leaf(node)) {
            if (idx >= 0) {
                path.bp_keyIndex[L] = idx;
                path.level = L;
                foundAt(node, idx, found);
                return 0;
            }
        } else if (idx >= -1) {
            path.bp_keyIndex[L] = idx;
            if (L + 1 >= MAX_LEVELS)
                return ERR_CORRUPT_BTREE;
            path.bp_rec[L + 1] = f_.link(node, idx + 1);
            path.bp_keyIndex[L + 1] = ENTER_LAST;
            ++L;
            continue;
        }
        if (--L < 0)
            return ERR_END_OF_FILE;
    }
    return ERR_CORRUPT_BTREE;
}

// Moves path from its leaf to the next leaf, before its first entry: up to
// the nearest branch with a link right of the one taken, then down its
// leftmost links. Only through branches unchanged since the path took them,
// and only to a leaf at the same depth; false leaves the rest (the last
// leaf, a changed or damaged tree) to the general step. A caller stands on
// a leaf positionLeaf accepted.
bool Btree1::crossLeaf(BtreePath& path) const
{
    const V1Node f{capacity_, keyLength_, big_};
    const int depth = path.level;
    int l = depth - 1;
    const std::uint8_t* node = nullptr;
    for (; l >= 0; --l) {
        node = nodeAt(path.bp_rec[l]);
        if (!node || f.cc(node) != path.changeCount[l] || f.leaf(node) || path.bp_keyIndex[l] < -1)
            return false;
        if (path.bp_keyIndex[l] + 1 < f.count(node))
            break;
    }
    if (l < 0)
        return false;
    path.bp_keyIndex[l] += 1;
    std::uint32_t child = f.link(node, path.bp_keyIndex[l] + 1);
    for (int lv = l + 1; lv <= depth; ++lv) {
        const std::uint8_t* c = nodeAt(child);
        if (!c || f.leaf(c) != (lv == depth))
            return false;
        path.bp_rec[lv] = child;
        path.changeCount[lv] = f.cc(c);
        path.bp_keyIndex[lv] = -1;
        child = f.link(c, 0);
    }
    return true;
}

// The leaf right of the path's under the same parent, as the parent had it
// when the path took it, or 0: a node number only, its bytes not touched.
std::uint32_t Btree1::siblingLeaf(const BtreePath& path) const
{
    const int l = path.level - 1;
    if (l < 0)
        return 0;
    const V1Node f{capacity_, keyLength_, big_};
    const std::uint8_t* parent = nodeAt(path.bp_rec[l]);
    const int k = path.bp_keyIndex[l];
    if (!parent || f.cc(parent) != path.changeCount[l] || k < -1 || k + 1 >= f.count(parent))
        return 0;
    return f.link(parent, k + 2);
}

bool Btree1::stepInLeaf(BtreePath& path, Found& found) const
{
    std::int32_t at = 0;
    if (!peekInLeaf(path, found, at))
        return false;
    path.bp_keyIndex[path.level] = at;
    return true;
}

bool Btree1::stepAcross(BtreePath& path, Found& found) const
{
    int count = 0;
    if (!positionLeaf(path, count) || path.bp_keyIndex[path.level] + 1 < count)
        return false;
    const V1Node f{capacity_, keyLength_, big_};
    // Most often the parent has a leaf right of this one, and it holds
    // entries: the path moves one level up and down again, checked as
    // crossLeaf checks them, before anything of it changes.
    if (const int l = path.level - 1; l >= 0) {
        const std::uint8_t* parent = nodeAt(path.bp_rec[l]);
        const int k = path.bp_keyIndex[l];
        if (parent && f.cc(parent) == path.changeCount[l] && !f.leaf(parent) && k >= -1 && k + 1 < f.count(parent)) {
            const std::uint32_t child = f.link(parent, k + 2);
            const std::uint8_t* leaf = nodeAt(child);
            if (leaf && f.leaf(leaf) && f.count(leaf) > 0) {
                path.bp_keyIndex[l] = k + 1;
                path.bp_rec[l + 1] = child;
                path.changeCount[l + 1] = f.cc(leaf);
                path.bp_keyIndex[l + 1] = 0;
                found.key = f.key(leaf, 0);
                found.recno = f.link(leaf, 1);
                return true;
            }
        }
    }
    return crossLeaves(path, found);
}

bool Btree1::crossLeaves(BtreePath& path, Found& found) const
{
    const V1Node f{capacity_, keyLength_, big_};
    BtreePath p = path;
    // Emptied leaves are passed over, a few of them at most.
    for (int hop = 0; hop < 4; ++hop) {
        if (!crossLeaf(p))
            return false;
        const std::uint8_t* leaf = nodeAt(p.bp_rec[p.level]);
        if (f.count(leaf) > 0) {
            p.bp_keyIndex[p.level] = 0;
            found.key = f.key(leaf, 0);
            found.recno = f.link(leaf, 1);
            path = p;
            return true;
        }
    }
    return false;
}

int Btree1::stepAhead(BtreePath& path, std::uint32_t* recnos, int max) const
{
    int count = 0;
    const std::uint8_t* leaf = positionLeaf(path, count);
    if (!leaf || max <= 0)
        return 0;
    int first = path.bp_keyIndex[path.level] + 1;
    if (first < 0)
        return 0;
    if (first >= count) {
        Found found;
        if (!stepAcross(path, found))
            return 0;
        // The leaf after this one is wanted a leaf from now.
        askAhead(siblingLeaf(path));
        leaf = positionLeaf(path, count);
        if (!leaf)
            return 0;
        first = 0;
    }
    const V1Node f{capacity_, keyLength_, big_};
    const int n = std::min(count - first, max);
    if (!big_ && std::endian::native == std::endian::little) {
        // The links are words in this machine's order: one copy.
        std::memcpy(recnos, leaf + 4 + 4 * (first + 1), static_cast<std::size_t>(n) * 4);
    } else {
        for (int k = 0; k < n; ++k)
            recnos[k] = f.link(leaf, first + k + 1);
    }
    path.bp_keyIndex[path.level] = first + n - 1;
    return n;
}

void Btree1::askAhead(std::uint32_t n) const
{
    const std::int64_t off = FIRST_NODE_OFFSET + static_cast<std::int64_t>(n - 1) * nodeSize_;
    if (n == 0 || n > 0x7FFFFFFFu || off + nodeSize_ > file_->size())
        return;
    file_->askFor(off, nodeSize_);
}

void Btree1::countNodes(std::int64_t size) const
{
    // Counted again only when the mapping's size moved.
    const std::int64_t whole = std::max<std::int64_t>(size - FIRST_NODE_OFFSET, 0) / nodeSize_;
    quickNodes_ = static_cast<std::uint32_t>(std::min<std::int64_t>(whole, 0x7FFFFFFF));
    quickSize_ = size;
}

// Taken into lookup, its one caller.
[[gnu::always_inline]] inline bool Btree1::quickSearch(int code, const std::uint8_t* value, int length,
                                                       BtreePath& path, Found& found, int& r) const
{
    const Probe probe(value, length);
    const QuickTree t{file_->at(0), quickNodes(), nodeSize_, capacity_, keyLength_};
    const std::uint32_t root = load32(file_->at(ROOT_RECORD_OFFSET), big_);
    const Quick q = big_ ? (probe.word() ? quickLookup<true, true>(t, probe, root, code, path, found, r)
                                         : quickLookup<true, false>(t, probe, root, code, path, found, r))
                         : (probe.word() ? quickLookup<false, true>(t, probe, root, code, path, found, r)
                                         : quickLookup<false, false>(t, probe, root, code, path, found, r));
    if (q != Quick::PAST_LEAF)
        return q == Quick::ANSWERED;
    // A value equal to a branch key ends left of it: its entry begins the
    // leaves after (emptied leaves are passed over, a few at most).
    const V1Node f{capacity_, keyLength_, big_};
    for (int hop = 0; hop < 4; ++hop) {
        if (!crossLeaf(path))
            return false;
        const std::uint8_t* leaf = nodeAt(path.bp_rec[path.level]);
        for (int i = 0, count = f.count(leaf); i < count; ++i) {
            const int c = probe.compare(f.key(leaf, i));
            if (c > 0 && code == CODE_EQUAL) {
                r = ERR_KEY_NOT_FOUND;
                return true;
            }
            if (c >= 0) {
                path.bp_keyIndex[path.level] = i;
                found.key = f.key(leaf, i);
                found.recno = f.link(leaf, i + 1);
                r = 0;
                return true;
            }
        }
    }
    return false;
}

int Btree1::position(KeyCursor& cur, int code, const std::uint8_t* value, int length, Found& found)
{
    // In key order the leaf is walked from where the cursor stands; the
    // search, with its larger frame, only when that cannot be done.
    if (code == CODE_NEXT && cur.last.recno() && (stepInLeaf(cur.path, found) || stepAcross(cur.path, found))) {
        cur.last.set(found.key, found.recno);
        return 0;
    }
    if (code == CODE_EQUAL || code == CODE_AT_OR_AFTER)
        return lookup(cur, code, value, length, found);
    return search(cur, code, value, length, found);
}

int Btree1::lookup(KeyCursor& cur, int code, const std::uint8_t* value, int length, Found& found)
{
    // The descent writes the levels down to its leaf and the cursor takes
    // the path only when it answers: no level past the leaf's is ever read,
    // so the rest is not cleared first.
    alignas(BtreePath) unsigned char raw[sizeof(BtreePath)];
    auto& path = *reinterpret_cast<BtreePath*>(raw);
    if (shared_)
        file_->refresh();
    int r = 0;
    if (!quickSearch(code, value, std::clamp(length, 0, keyLength_), path, found, r))
        return walk(cur, code, value, length, found);
    if (r)
        return r;
    std::memcpy(&cur.path, raw, sizeof(BtreePath));
    cur.last.set(found.key, found.recno);
    return 0;
}

int Btree1::search(KeyCursor& cur, int code, const std::uint8_t* value, int length, Found& found)
{
    if (shared_)
        file_->refresh();
    return walk(cur, code, value, length, found);
}

int Btree1::walk(KeyCursor& cur, int code, const std::uint8_t* value, int length, Found& found)
{
    Btree1Ops ops(*this, nullptr);
    BtreePath path = cur.path;
    const std::uint8_t* lastKey = cur.last.recno() ? cur.last.key() : nullptr;
    int r;
    switch (code) {
    case CODE_EXACT:
        // The entry read last, or when it is gone the next greater key.
        ops.find = {cur.last.key(), keyLength_, cur.last.recno()};
        path = BtreePath();
        r = ops.search(path, CODE_EXACT, found);
        break;
    case CODE_EQUAL:
    case CODE_AT_OR_AFTER:
        ops.find = {value, std::clamp(length, 0, keyLength_), 0};
        path = BtreePath();
        r = ops.search(path, code, found);
        break;
    case CODE_NEXT:
        r = ops.stepNext(path, lastKey, cur.last.recno(), found);
        break;
    case CODE_PRIOR:
        r = ops.stepPrior(path, false, lastKey, cur.last.recno(), found);
        break;
    case CODE_LAST:
        r = ops.stepPrior(path, true, nullptr, 0, found);
        break;
    default:
        return ERR_INVALID_FILE_ACTION;
    }
    if (r)
        return r;
    cur.path = path;
    cur.last.set(found.key, found.recno);
    return 0;
}

// ---- insert ----

int Btree1::insert(WriteSet& set, const std::uint8_t* key, std::uint32_t recno, std::uint32_t* entry)
{
    if (entry)
        *entry = 0;
    if (shared_)
        file_->refresh();
    Btree1Ops ops(*this, &set);
    return ops.insert(key, recno);
}

int Btree1Ops::insert(const std::uint8_t* key, std::uint32_t recno)
{
    find = {key, t_.keyLength_, recno};
    BtreePath path;
    int i = 0;
    if (int r = descend(path, i))
        return r;
    return splitInsert(path, path.level, i, key, recno);
}

// Puts key (with link right of it) at index at of the node at level,
// splitting full nodes up to the root.
int Btree1Ops::splitInsert(BtreePath& path, int level, int at, const std::uint8_t* key, std::uint32_t link)
{
    const std::uint32_t no = path.bp_rec[level];
    std::uint8_t* node = modify(no);
    if (!node)
        return ERR_CORRUPT_BTREE;
    const int count = f_.count(node);
    if (at < 0 || at > count)
        return ERR_CORRUPT_BTREE;
    if (count < t_.capacity_) {
        insertInNode(f_, node, t_.nodeSize_, count, at, key, link);
        f_.written(node);
        return 0;
    }
    const bool leaf = f_.leaf(node);
    Lists l;
    readLists(f_, node, l);
    insertInto(f_, l, at, key, link);
    // Split: the old node keeps j keys, the new one the rest.
    const int j = (count + 1) / 2;
    std::uint32_t newNo;
    std::uint8_t* fresh = append(newNo);
    const std::vector<std::uint8_t> sep(l.keys.begin() + j * f_.keyLength, l.keys.begin() + (j + 1) * f_.keyLength);
    if (leaf)
        writeLists(f_, fresh, t_.nodeSize_, l, j, l.count, 0);
    else
        writeLists(f_, fresh, t_.nodeSize_, l, j + 1, l.count, l.links[static_cast<std::size_t>(j + 1)]);
    writeLists(f_, node, t_.nodeSize_, l, 0, j, l.links[0]);
    f_.written(node);
    if (level == 0) {
        std::uint32_t rootNo;
        std::uint8_t* r = append(rootNo);
        Lists top;
        top.count = 1;
        top.keys = sep;
        top.links = {no, newNo};
        writeLists(f_, r, t_.nodeSize_, top, 0, 1, no);
        setRoot(rootNo);
        return 0;
    }
    return splitInsert(path, level - 1, path.bp_keyIndex[level - 1] + 1, sep.data(), newNo);
}

// ---- delete ----

int Btree1::remove(WriteSet& set, const std::uint8_t* key, std::uint32_t recno, std::uint32_t)
{
    if (shared_)
        file_->refresh();
    Btree1Ops ops(*this, &set);
    return ops.remove(key, recno);
}

int Btree1Ops::remove(const std::uint8_t* key, std::uint32_t recno)
{
    find = {key, t_.keyLength_, recno};
    BtreePath path;
    Found found;
    if (int r = search(path, CODE_EQUAL, found))
        return r;
    const int level = path.level;
    const int idx = path.bp_keyIndex[level];
    std::uint8_t* leaf = modify(path.bp_rec[level]);
    if (!leaf)
        return ERR_CORRUPT_BTREE;
    Lists l;
    readLists(f_, leaf, l);
    std::vector<std::uint8_t> removed(l.keys.begin() + idx * f_.keyLength, l.keys.begin() + (idx + 1) * f_.keyLength);
    l.keys.erase(l.keys.begin() + idx * f_.keyLength, l.keys.begin() + (idx + 1) * f_.keyLength);
    l.links.erase(l.links.begin() + idx + 1);
    --l.count;
    writeLists(f_, leaf, t_.nodeSize_, l, 0, l.count, 0);
    f_.written(leaf);
    // The separator that stood for the removed key now stands for the new
    // first entry. An emptied leaf will take its right sibling's entries
    // (unless it is the last child, whose separator goes), so the
    // sibling's first entry is the new first one.
    std::vector<std::uint8_t> first;
    if (l.count > 0) {
        first.assign(l.keys.begin(), l.keys.begin() + f_.keyLength);
    } else if (level > 0) {
        const std::uint8_t* n = get(path.bp_rec[level - 1]);
        const int k = path.bp_keyIndex[level - 1];
        std::uint32_t c = n && k + 1 < f_.count(n) ? f_.link(n, k + 2) : 0;
        for (int depth = 0; c && depth < MAX_LEVELS; ++depth) {
            const std::uint8_t* sib = get(c);
            if (!sib)
                break;
            if (f_.leaf(sib)) {
                if (f_.count(sib) > 0)
                    first.assign(f_.key(sib, 0), f_.key(sib, 0) + f_.keyLength);
                break;
            }
            c = f_.link(sib, 0);
        }
    }
    if (idx == 0 && !first.empty()) {
        for (int lv = level - 1; lv >= 0; --lv) {
            const int k = path.bp_keyIndex[lv];
            if (k == -1)
                continue;
            std::uint8_t* n = modify(path.bp_rec[lv]);
            if (!n || k < 0 || k >= f_.count(n))
                return ERR_CORRUPT_BTREE;
            if (std::memcmp(f_.key(n, k), removed.data(), static_cast<std::size_t>(f_.keyLength)) == 0) {
                std::memcpy(f_.key(n, k), first.data(), static_cast<std::size_t>(f_.keyLength));
                f_.written(n);
            }
            break;
        }
    }
    const int half = (t_.capacity_ + 1) / 2;
    if (level == 0 || l.count > half)
        return 0;
    return balance(path, level);
}

// A node at level left with half its keys or fewer takes keys from a
// sibling, or the two become one.
int Btree1Ops::balance(BtreePath& path, int level)
{
    const int half = (t_.capacity_ + 1) / 2;
    std::uint8_t* parent = modify(path.bp_rec[level - 1]);
    if (!parent || f_.leaf(parent))
        return ERR_CORRUPT_BTREE;
    const int pc = f_.count(parent);
    const int k = path.bp_keyIndex[level - 1];
    if (k < -1 || k >= pc)
        return ERR_CORRUPT_BTREE;
    if (pc == 0)
        return 0;
    int sepIdx;
    std::uint32_t leftNo, rightNo;
    if (k + 1 < pc) {
        sepIdx = k + 1;
        leftNo = path.bp_rec[level];
        rightNo = f_.link(parent, k + 2);
    } else {
        sepIdx = k;
        leftNo = f_.link(parent, k);
        rightNo = path.bp_rec[level];
    }
    std::uint8_t* L = modify(leftNo);
    std::uint8_t* R = modify(rightNo);
    if (!L || !R || leftNo == rightNo || f_.leaf(L) != f_.leaf(R))
        return ERR_CORRUPT_BTREE;
    parent = modify(path.bp_rec[level - 1]);
    const bool leaf = f_.leaf(L);
    Lists a, b;
    readLists(f_, L, a);
    readLists(f_, R, b);
    // One run: the left keys, (in branches) the separator, the right keys.
    Lists all = a;
    if (!leaf) {
        insertInto(f_, all, all.count, f_.key(parent, sepIdx), b.links[0]);
    }
    all.keys.insert(all.keys.end(), b.keys.begin(), b.keys.end());
    all.links.insert(all.links.end(), b.links.begin() + 1, b.links.end());
    all.count += b.count;
    const int total = all.count;
    if (total > t_.capacity_) {
        std::vector<std::uint8_t> sep;
        if (leaf) {
            const int leftKeys = total / 2;
            writeLists(f_, L, t_.nodeSize_, all, 0, leftKeys, 0);
            writeLists(f_, R, t_.nodeSize_, all, leftKeys, total, 0);
            sep.assign(all.keys.begin() + leftKeys * f_.keyLength, all.keys.begin() + (leftKeys + 1) * f_.keyLength);
        } else {
            // At least one key stays left: a branch over a single child
            // could never take keys again.
            const int leftKeys = std::max(total / 2 - 1, 1);
            writeLists(f_, L, t_.nodeSize_, all, 0, leftKeys, all.links[0]);
            writeLists(f_, R, t_.nodeSize_, all, leftKeys + 1, total,
                       all.links[static_cast<std::size_t>(leftKeys + 1)]);
            sep.assign(all.keys.begin() + leftKeys * f_.keyLength, all.keys.begin() + (leftKeys + 1) * f_.keyLength);
        }
        f_.written(L);
        f_.written(R);
        std::memcpy(f_.key(parent, sepIdx), sep.data(), static_cast<std::size_t>(f_.keyLength));
        f_.written(parent);
        return 0;
    }
    writeLists(f_, L, t_.nodeSize_, all, 0, total, leaf ? 0 : all.links[0]);
    f_.written(L);
    const std::uint16_t rcc = f_.cc(R);
    std::memset(R, 0, static_cast<std::size_t>(t_.nodeSize_));
    store16(R, rcc, f_.big);
    f_.written(R);
    Lists p;
    readLists(f_, parent, p);
    p.keys.erase(p.keys.begin() + sepIdx * f_.keyLength, p.keys.begin() + (sepIdx + 1) * f_.keyLength);
    p.links.erase(p.links.begin() + sepIdx + 1);
    --p.count;
    writeLists(f_, parent, t_.nodeSize_, p, 0, p.count, p.links[0]);
    f_.written(parent);
    if (level - 1 == 0) {
        if (p.count == 0)
            setRoot(p.links[0]); // the root's one child becomes the root
        return 0;
    }
    if (p.count > half)
        return 0;
    return balance(path, level - 1);
}

// ---- verification ----

int Btree1::verify()
{
    if (!file_ || file_->refresh() != 0)
        return ERR_CORRUPT_BTREE;
    Btree1Ops ops(*this, nullptr);
    return ops.verify();
}

int Btree1Ops::verify()
{
    int leafDepth = -1;
    visited_ = 0;
    if (int r = verifyNode(root(), 0, nullptr, nullptr, leafDepth))
        return r;
    // Entries in key order, equal keys by record number.
    BtreePath path;
    Found found;
    std::vector<std::uint8_t> prev;
    std::uint32_t prevRecno = 0;
    int r = stepNext(path, nullptr, 0, found);
    for (std::int64_t guard = t_.file_->size(); r == 0 && guard > 0; --guard) {
        if (!prev.empty()) {
            const int c = std::memcmp(prev.data(), found.key, prev.size());
            if (c > 0 || (c == 0 && prevRecno > found.recno))
                return ERR_CORRUPT_BTREE;
        }
        prev.assign(found.key, found.key + f_.keyLength);
        prevRecno = found.recno;
        r = stepNext(path, prev.data(), prevRecno, found);
    }
    return r == ERR_END_OF_FILE ? 0 : ERR_CORRUPT_BTREE;
}

// Keys never decrease, and the keys under a branch lie between the keys
// around the link that leads there (equal keys may sit on both sides).
int Btree1Ops::verifyNode(std::uint32_t n, int depth, const std::uint8_t* low, const std::uint8_t* high,
                          int& leafDepth)
{
    if (depth >= MAX_LEVELS || ++visited_ > t_.file_->size() / t_.nodeSize_ + 1)
        return ERR_CORRUPT_BTREE;
    const std::uint8_t* node = get(n);
    if (!node)
        return ERR_CORRUPT_BTREE;
    const int count = f_.count(node);
    const auto kl = static_cast<std::size_t>(f_.keyLength);
    for (int i = 0; i < count; ++i) {
        const std::uint8_t* k = f_.key(node, i);
        if (i > 0 && std::memcmp(f_.key(node, i - 1), k, kl) > 0)
            return ERR_CORRUPT_BTREE;
        if ((low && std::memcmp(k, low, kl) < 0) || (high && std::memcmp(k, high, kl) > 0))
            return ERR_CORRUPT_BTREE;
    }
    if (f_.leaf(node)) {
        if (leafDepth < 0)
            leafDepth = depth;
        return leafDepth == depth ? 0 : ERR_CORRUPT_BTREE;
    }
    std::vector<std::uint8_t> copy(node, node + t_.nodeSize_);
    const std::uint8_t* c = copy.data();
    // Each key is a copy of the first entry under the link right of it.
    for (int i = 0; i < count; ++i) {
        std::uint32_t n = f_.link(c, i + 1);
        for (int d = depth + 1; d < MAX_LEVELS; ++d) {
            const std::uint8_t* x = get(n);
            if (!x)
                return ERR_CORRUPT_BTREE;
            if (f_.leaf(x)) {
                if (f_.count(x) > 0 && std::memcmp(f_.key(x, 0), f_.key(c, i), kl) != 0)
                    return ERR_CORRUPT_BTREE;
                break;
            }
            n = f_.link(x, 0);
        }
    }
    for (int i = 0; i <= count; ++i) {
        const std::uint32_t child = f_.link(c, i);
        if (child == 0)
            return ERR_CORRUPT_BTREE;
        if (int r = verifyNode(child, depth + 1, i == 0 ? low : f_.key(c, i - 1), i == count ? high : f_.key(c, i),
                               leafDepth))
            return r;
    }
    return 0;
}

// ---- bulk build ----

int Btree1Builder::begin(int fd, const KeyFileHeader& header)
{
    const int seg = header.layout.segmentBytes();
    ih_ = makeIndexHeader(seg, header.recLen);
    if (checkIndexHeader(ih_, seg, header.recLen) != 0)
        return ERR_BAD_FILE_HEADER;
    fd_ = fd;
    header_ = treeFileHeader(header);
    edge_.assign(1, Edge{1, std::vector<std::uint8_t>(static_cast<std::size_t>(ih_.nodeSize), 0)});
    highest_ = 1;
    lastKey_.assign(static_cast<std::size_t>(seg), 0);
    haveLast_ = false;
    return 0;
}

int Btree1Builder::writeNode(std::uint32_t number, const std::uint8_t* node)
{
    return writeFully(fd_, node, static_cast<std::size_t>(ih_.nodeSize), v1NodeOffset(ih_, number));
}

int Btree1Builder::add(const std::uint8_t* segBytes, std::uint32_t recno)
{
    const auto kl = static_cast<std::size_t>(ih_.keyLength);
    if (haveLast_ && std::memcmp(lastKey_.data(), segBytes, kl) > 0)
        return ERR_CORRUPT_BTREE;
    std::memcpy(lastKey_.data(), segBytes, kl);
    haveLast_ = true;
    const V1Node f{ih_.capacity, ih_.keyLength, header_.bigEndian};
    std::uint8_t* leaf = edge_.back().node.data();
    const int count = f.count(leaf);
    if (count < ih_.capacity) {
        std::memcpy(f.key(leaf, count), segBytes, kl);
        f.setLink(leaf, count + 1, recno);
        f.setCount(leaf, count + 1);
        return 0;
    }
    return split(edge_.size() - 1, segBytes, recno);
}

// The full right-edge node at level gives its last (n + 1) / 8 + 1 keys to a
// new node, which also takes key; the new node's first key goes up.
int Btree1Builder::split(std::size_t level, const std::uint8_t* key, std::uint32_t link)
{
    const V1Node f{ih_.capacity, ih_.keyLength, header_.bigEndian};
    const int ns = ih_.nodeSize;
    Edge& e = edge_[level];
    const bool leaf = level + 1 == edge_.size();
    Lists l;
    readLists(f, e.node.data(), l);
    insertInto(f, l, l.count, key, link);
    const int n = l.count - 1;
    const int moved = (n + 1) / 8 + 1;
    const int keep = n - moved;
    Edge fresh{++highest_, std::vector<std::uint8_t>(static_cast<std::size_t>(ns), 0)};
    std::vector<std::uint8_t> up(l.keys.begin() + keep * f.keyLength, l.keys.begin() + (keep + 1) * f.keyLength);
    if (leaf)
        writeLists(f, fresh.node.data(), ns, l, keep, l.count, 0);
    else
        writeLists(f, fresh.node.data(), ns, l, keep + 1, l.count, l.links[static_cast<std::size_t>(keep + 1)]);
    writeLists(f, e.node.data(), ns, l, 0, keep, l.links[0]);
    if (int r = writeNode(e.number, e.node.data()))
        return r;
    const std::uint32_t freshNo = fresh.number;
    if (level == 0) {
        Edge root{++highest_, std::vector<std::uint8_t>(static_cast<std::size_t>(ns), 0)};
        Lists top;
        top.count = 1;
        top.keys = up;
        top.links = {e.number, freshNo};
        writeLists(f, root.node.data(), ns, top, 0, 1, e.number);
        edge_[0] = std::move(fresh);
        edge_.insert(edge_.begin(), std::move(root));
        return 0;
    }
    edge_[level] = std::move(fresh);
    Edge& parent = edge_[level - 1];
    const int pc = f.count(parent.node.data());
    if (pc < ih_.capacity) {
        std::memcpy(f.key(parent.node.data(), pc), up.data(), up.size());
        f.setLink(parent.node.data(), pc + 1, freshNo);
        f.setCount(parent.node.data(), pc + 1);
        return 0;
    }
    return split(level - 1, up.data(), freshNo);
}

int Btree1Builder::finish()
{
    for (const Edge& e : edge_)
        if (int r = writeNode(e.number, e.node.data()))
            return r;
    ih_.rootNode = edge_.front().number;
    std::vector<std::uint8_t> head(FIRST_NODE_OFFSET, 0);
    header_.recordCount = static_cast<std::int32_t>(highest_);
    writeKeyFileHeader(header_, head.data());
    writeIndexHeader(ih_, header_.bigEndian, head.data() + ROOT_RECORD_OFFSET);
    return writeFully(fd_, head.data(), head.size(), 0);
}

} // namespace zq::keyed
