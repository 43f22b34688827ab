/*
 * Searches, steps through, changes, verifies and bulk-builds a B-tree whose entries sit in its
 * leaves and whose branch keys separate the subtrees. An operation creates a Btree2Ops, sets its
 * search arguments and descends from the root, noting the node, change count and child index of
 * each level in a BtreePath. Steps, splits and merges then climb back along that path, so it must
 * describe the tree as it stands. Updates go through the caller's WriteSet. Btree2Builder works
 * bottom-up instead: it takes ascending entries, fills one buffer per level and writes the header
 * and node 1 last.
 */
#include "zqs/keyed/btree2.h"

#include "zqs/keyed/treenodes.h"

#include "zqs/shared/errnums.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <unistd.h>

namespace zq::keyed {

namespace {

// ---- node fields ----

inline std::uint16_t ncount(const std::uint8_t* n, bool big) { return load16(n + 2, big); }
inline void setCount(std::uint8_t* n, int c, bool big) { store16(n + 2, static_cast<std::uint16_t>(c), big); }
inline std::uint16_t ncc(const std::uint8_t* n, bool big) { return load16(n, big); }
// A nonzero value at offset 4 marks a leaf. Keys start at different offsets in leaves and
// branches, so a node's kind has to be known before its keys are reached.
inline bool nleaf(const std::uint8_t* n, bool big) { return load16(n + 4, big) != 0; }
inline void setLeaf(std::uint8_t* n, bool leaf, bool big) { store16(n + 4, leaf ? 1 : 0, big); }
// Record numbers form an array of their own from offset 8, apart from the keys. Moving an entry
// therefore means moving two pieces, or three in a branch, where its child moves too.
inline std::uint32_t nrec(const std::uint8_t* n, int i, bool big) { return load32(n + 8 + 4 * i, big); }
inline void setRec(std::uint8_t* n, int i, std::uint32_t r, bool big) { store32(n + 8 + 4 * i, r, big); }
inline int keyBase(const V2Geometry& g, bool leaf) { return leaf ? g.leafKeys() : g.branchKeys(); }
inline const std::uint8_t* nkey(const std::uint8_t* n, const V2Geometry& g, bool leaf, int i)
{
    return n + keyBase(g, leaf) + i * g.keyLength;
}
inline std::uint8_t* nkey(std::uint8_t* n, const V2Geometry& g, bool leaf, int i)
{
    return n + keyBase(g, leaf) + i * g.keyLength;
}
// Children are kept in the machine's (little-endian) order in every file.
inline std::uint32_t nchild(const std::uint8_t* n, const V2Geometry& g, int i)
{
    return load32(n + g.childBase() + 4 * i, false);
}
inline void setChild(std::uint8_t* n, const V2Geometry& g, int i, std::uint32_t c)
{
    store32(n + g.childBase() + 4 * i, c, false);
}

// One entry taken out of a node: key bytes, record number, and for
// branches the child right of the key.
struct Entry {
    // The full key: segment bytes followed by the record number's bytes. Just the first keyLength
    // bytes are set, so the rest must not be compared or copied out.
    std::uint8_t key[V2_MAX_KEY];
    std::uint32_t recno = 0;
    std::uint32_t child = 0;
};

// A node's content as lists, for splits, borrows and merges.
struct Content {
    // In a branch, entry i carries child i + 1, so erasing an entry also drops the child to its
    // right, and cutting the list leaves each child with its key.
    std::vector<Entry> entries;
    std::uint32_t child0 = 0; // branches: the child left of key 0
};

// Copies everything out of the node, which lets callers rewrite that same node from the lists
// afterwards, although writeContent clears it first.
void readContent(const std::uint8_t* n, const V2Geometry& g, Content& c)
{
    const bool leaf = nleaf(n, g.big);
    const int count = ncount(n, g.big);
    c.entries.resize(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        Entry& e = c.entries[static_cast<std::size_t>(i)];
        std::memcpy(e.key, nkey(n, g, leaf, i), static_cast<std::size_t>(g.keyLength));
        e.recno = nrec(n, i, g.big);
        e.child = leaf ? 0 : nchild(n, g, i + 1);
    }
    c.child0 = leaf ? 0 : nchild(n, g, 0);
}

// Rewrites the node's entries from entries[from, to), keeping its change
// count; unused slots become zero.
void writeContent(std::uint8_t* n, const V2Geometry& g, bool leaf, const Content& c, std::size_t from,
                  std::size_t to, std::uint32_t child0)
{
    // Taken before the memset wipes it. Raising the count is left to the caller through written,
    // so a node rewritten in several steps can count as one change.
    const std::uint16_t cc = ncc(n, g.big);
    std::memset(n, 0, V2_NODE);
    store16(n, cc, g.big);
    setLeaf(n, leaf, g.big);
    const int count = static_cast<int>(to - from);
    setCount(n, count, g.big);
    for (int i = 0; i < count; ++i) {
        const Entry& e = c.entries[from + static_cast<std::size_t>(i)];
        setRec(n, i, e.recno, g.big);
        std::memcpy(nkey(n, g, leaf, i), e.key, static_cast<std::size_t>(g.keyLength));
        if (!leaf)
            setChild(n, g, i + 1, e.child);
    }
    if (!leaf)
        setChild(n, g, 0, child0);
}

Entry makeEntry(const std::uint8_t* key, int keyLength, std::uint32_t recno, std::uint32_t child)
{
    Entry e;
    std::memcpy(e.key, key, static_cast<std::size_t>(keyLength));
    e.recno = recno;
    e.child = child;
    return e;
}

} // namespace

// The work of one operation on one tree: node access through the mapping,
// or through the write set's copies when the operation changes things.
class Btree2Ops {
public:
    // Reading operations pass a null set and stay away from modify and append; insert and remove
    // pass the caller's set.
    Btree2Ops(Btree2& t, WriteSet* set) : t_(t), g_(t.geo_), nodes_(*t.file_, set) {}

    // The node, checked to hold no more keys than fit; null when the number
    // is outside the file or the node is damaged.
    const std::uint8_t* get(std::uint32_t n)
    {
        if (n == 0 || n > 0x7FFFFFFFu)
            return nullptr;
        const std::uint8_t* p = nodes_.read(v2NodeOffset(n), V2_NODE);
        if (!p)
            return nullptr;
        // The limit depends on the node's kind. Rejecting a larger count here is what lets the
        // other methods index records, keys and children up to count without checking again.
        const int limit = nleaf(p, g_.big) ? g_.maxKeys : g_.maxBranchKeys;
        return ncount(p, g_.big) <= limit ? p : nullptr;
    }

    std::uint8_t* modify(std::uint32_t n)
    {
        // One operation may open the same node more than once: remove edits the leaf, then
        // rebalanceLeaf opens it again and must see those edits. Reading through nodes_ gives the
        // set's copy in that case.
        const std::uint8_t* cur = get(n);
        if (!cur)
            return nullptr;
        return nodes_.change(v2NodeOffset(n), V2_NODE, cur);
    }

    // A new zeroed node at the end of the file; 4123 when the file's end is
    // off the node grid.
    int append(std::uint32_t& number, std::uint8_t*& node)
    {
        // The end includes nodes this operation has already appended, so two appends in one split
        // get different numbers. The number follows from the offset, which is why an end off the
        // grid cannot be used.
        const std::int64_t end = nodes_.sizeAfter();
        if ((end + 512) % V2_NODE != 0 || end < FIRST_NODE_OFFSET)
            return ERR_CORRUPT_BTREE;
        number = static_cast<std::uint32_t>((end + 512) / V2_NODE);
        node = nodes_.change(end, V2_NODE, nullptr);
        return 0;
    }

    // A write of a changed node raises its change count.
    void written(std::uint8_t* n) { store16(n, static_cast<std::uint16_t>(ncc(n, g_.big) + 1), g_.big); }

    // Entry i of node n against the search arguments.
    int compare(const std::uint8_t* n, bool leaf, int i) const
    {
        // A value shorter than the segments compares as a prefix, and the record number then
        // decides. With find.recno 0, entries that share the prefix and have a higher record
        // number compare as greater, so the search settles on the first of them.
        if (const int c = compareKeyBytes(nkey(n, g_, leaf, i), find.value, find.length))
            return c;
        const std::uint32_t r = nrec(n, i, g_.big);
        return r < find.recno ? -1 : r > find.recno ? 1 : 0;
    }

    // Runs step on a copy of path in a reading operation on t; path takes
    // the copy only when the step succeeds.
    template <class Step>
    static int onCopy(Btree2& t, BtreePath& path, Step step)
    {
        // In shared mode the file may have grown or changed, so the mapping is brought up to date
        // before a node is read.
        if (t.shared_)
            t.file_->refresh();
        Btree2Ops ops(t, nullptr);
        // Steps overwrite path levels as they go and can fail halfway. Working on the copy keeps
        // the caller's position usable after an error or at the end of the file.
        BtreePath copy = path;
        if (int r = step(ops, copy))
            return r;
        path = copy;
        return 0;
    }

    // Walks from the root to the leaf where the search arguments belong.
    int descend(BtreePath& path, int& lo, bool& exact, int& leafCount);
    // Node n as the path's node at level (its number and change count);
    // null past the deepest level or when the node is unreadable.
    const std::uint8_t* enter(BtreePath& path, int level, std::uint32_t n);
    // The entry after the position (back: before it): 0, 4270 past the end
    // or 4123.
    int step(BtreePath& path, bool back, Found& found);
    int stepNext(BtreePath& path, Found& found) { return step(path, false, found); }
    int stepPrior(BtreePath& path, Found& found) { return step(path, true, found); }
    int edge(BtreePath& path, bool last, Found& found);
    // From node n at level down to a leaf by the first child of every
    // branch (last: the final child), filling in path; the leaf's index
    // stands before its first entry (last: after its final one).
    int downEdge(BtreePath& path, int level, std::uint32_t n, bool last);
    int search(BtreePath& path, int code, Found& found);
    bool pathChanged(const BtreePath& path);
    // The key is handed out as a pointer into the node and not copied, so it holds for as long as
    // the node's bytes stay in place.
    void foundAt(const std::uint8_t* leaf, int i, Found& found) const
    {
        found.key = nkey(leaf, g_, true, i);
        found.recno = nrec(leaf, i, g_.big);
    }

    int insert(const std::uint8_t* key, std::uint32_t recno);
    int remove(const std::uint8_t* key, std::uint32_t recno);
    int verify();

    // Has to be set before descend or search, since compare reads it for each probe. It points at
    // the caller's value and does not own it.
    SearchArgs find;

private:
    int insertIntoBranch(BtreePath& path, int level, const Entry& sep);
    int splitRoot(std::uint8_t* root, const Content& c, std::size_t leftCount, bool leaf, const Entry* up,
                  std::uint32_t rightNode);
    int replaceSeparator(const BtreePath& path, int leafLevel, const std::uint8_t* oldKey, std::uint32_t oldRecno,
                         const std::uint8_t* newKey, std::uint32_t newRecno);
    // Descends to where key and recno (a full key's parts) belong.
    int locate(const std::uint8_t* key, std::uint32_t recno, BtreePath& path, int& lo, bool& exact, int& count);
    // The branch above the path's node at level, open for change, and its
    // key count; null when it is missing or not a branch.
    std::uint8_t* modifyParent(BtreePath& path, int level, int& count);
    // The node at level and the sibling it works with (siblingPair), open
    // for change: two distinct nodes, leaves or branches as asked, or null.
    bool modifyPair(const std::uint8_t* parent, BtreePath& path, int level, bool leaves, std::uint8_t*& left,
                    std::uint8_t*& right, int& sepIdx);
    int rebalanceLeaf(BtreePath& path, int level);
    int rebalanceBranch(BtreePath& path, int level);
    int dropSeparator(BtreePath& path, int level, std::uint8_t* parent, int sepIdx);
    // The child self at index ci of parent and the sibling it works with:
    // the one left of it, or for child 0 the one right of it; sepIdx is the
    // parent's key between the two.
    void siblingPair(const std::uint8_t* parent, int ci, std::uint32_t self, std::uint32_t& leftNo,
                     std::uint32_t& rightNo, int& sepIdx) const
    {
        // With ci 3 the pair is children 2 and 3 around key 2; with ci 0 it is children 0 and 1
        // around key 0. The parent needs at least one key, which both rebalance methods check
        // first.
        sepIdx = ci > 0 ? ci - 1 : 0;
        leftNo = ci > 0 ? nchild(parent, g_, ci - 1) : self;
        rightNo = ci > 0 ? self : nchild(parent, g_, 1);
    }
    // Puts key (full key) and recno at index at of node n, which holds
    // count entries and has room for one more: the entries from at on move
    // up one. In a branch, child goes right of the key.
    void insertAt(std::uint8_t* n, bool leaf, int at, int count, const std::uint8_t* key, std::uint32_t recno,
                  std::uint32_t child)
    {
        const int kl = g_.keyLength;
        const auto moved = static_cast<std::size_t>(count - at);
        std::uint8_t* keys = nkey(n, g_, leaf, 0);
        std::memmove(n + 8 + 4 * (at + 1), n + 8 + 4 * at, 4 * moved);
        std::memmove(keys + (at + 1) * kl, keys + at * kl, moved * static_cast<std::size_t>(kl));
        // Children start one place later than keys. With 5 keys and at 2, children 3 to 5 move to
        // 4 to 6 and the new child lands at 3; child 2, left of the new key, stays.
        if (!leaf) {
            std::uint8_t* kids = n + g_.childBase();
            std::memmove(kids + 4 * (at + 2), kids + 4 * (at + 1), 4 * moved);
            setChild(n, g_, at + 1, child);
        }
        setRec(n, at, recno, g_.big);
        std::memcpy(keys + at * kl, key, static_cast<std::size_t>(kl));
        setCount(n, count + 1, g_.big);
        written(n);
    }
    // Key i of branch node n becomes key (full key) and recno.
    void setSeparator(std::uint8_t* n, int i, const std::uint8_t* key, std::uint32_t recno)
    {
        // The children on both sides keep their places; just the boundary between them moves.
        std::memcpy(nkey(n, g_, false, i), key, static_cast<std::size_t>(g_.keyLength));
        setRec(n, i, recno, g_.big);
        written(n);
    }
    int verifyNode(std::uint32_t n, int depth, const Entry* low, const Entry* high, Entry& min, bool& hasMin,
                   int& leafDepth, bool& isLeaf);
    int compareEntries(const Entry& a, const Entry& b) const
    {
        // The record number at the key's end is left out of the memcmp because it is stored in the
        // file's byte order, which need not sort as bytes. The separate number breaks the tie
        // instead.
        int c = std::memcmp(a.key, b.key, static_cast<std::size_t>(g_.keyLength - RECNO_BYTES));
        if (c != 0)
            return c < 0 ? -1 : 1;
        return a.recno < b.recno ? -1 : a.recno > b.recno ? 1 : 0;
    }

    Btree2& t_;
    const V2Geometry& g_;
    TreeNodes nodes_;
    // Nodes entered by the current verify. It stops a walk through links that form a loop or reach
    // a node twice.
    std::int64_t visited_ = 0;
};

// ---- loading and creating ----

int Btree2::load(MappedFile& file, const KeyFileHeader& header)
{
    if (int r = checkTreeFile(file, header))
        return r;
    readBtreeRoot(file.at(ROOT_RECORD_OFFSET), header.bigEndian, root_);
    if (int r = checkBtreeRoot(root_, header.layout.segmentBytes()))
        return r;
    file_ = &file;
    // Left null in shared mode, so the direct steps have no mapping to work on and stepping goes
    // through the general operations.
    steps_ = shared_ ? nullptr : file_;
    geo_.keyLength = root_.keyLength;
    geo_.maxKeys = root_.maxKeys;
    geo_.maxBranchKeys = root_.maxBranchKeys;
    geo_.big = header.bigEndian;
    // Kept beside the geometry so that a step within a leaf need not work out the key offset
    // again.
    leafKeys_ = geo_.leafKeys();
    return 0;
}

int Btree2::create(MappedFile& file, const KeyFileHeader& header, WriteSet& set)
{
    const int seg = header.layout.segmentBytes();
    // Stored keys carry the record number after the segments, so both together must fit the fixed
    // key buffers of V2_MAX_KEY bytes.
    if (seg < 1 || seg + RECNO_BYTES > V2_MAX_KEY)
        return ERR_BAD_FILE_HEADER;
    const int slot = set.addMapped(file);
    std::uint8_t* head = set.change(slot, 0, ROOT_RECORD_OFFSET, nullptr);
    writeKeyFileHeader(treeFileHeader(header), head);
    std::uint8_t* rootRecord = set.change(slot, ROOT_RECORD_OFFSET, ROOT_RECORD_BYTES, nullptr);
    writeBtreeRoot(makeBtreeRoot(seg), header.bigEndian, rootRecord);
    std::uint8_t* node = set.change(slot, FIRST_NODE_OFFSET, V2_NODE, nullptr);
    // The new node is zeroed, so setting the flag is enough to make it an empty leaf with count 0
    // and change count 0.
    setLeaf(node, true, header.bigEndian);
    return 0;
}

// A partial node at the end is not counted. The result includes nodes that merges have unlinked,
// so it is an upper bound for the nodes in the tree, which is how step and verify use it.
int Btree2::nodeCount() const
{
    const std::int64_t size = file_ ? file_->size() : 0;
    return size < FIRST_NODE_OFFSET + V2_NODE ? 0 : static_cast<int>((size - FIRST_NODE_OFFSET) / V2_NODE);
}

// ---- reading ----

int Btree2Ops::descend(BtreePath& path, int& lo, bool& exact, int& leafCount)
{
    std::uint32_t n = t_.root_.firstRec;
    for (int level = 0;; ++level) {
        const std::uint8_t* node = enter(path, level, n);
        if (!node)
            return ERR_CORRUPT_BTREE;
        const bool leaf = nleaf(node, g_.big);
        const int count = ncount(node, g_.big);
        int l = 0, h = count;
        // Reset per level, so a hit on a branch key does not count; what the caller gets is
        // whether the leaf holds the entry.
        exact = false;
        while (l < h) {
            const int mid = l + (h - l) / 2;
            const int c = compare(node, leaf, mid);
            if (c < 0) {
                l = mid + 1;
            } else if (c > 0) {
                h = mid;
            } else {
                // A separator equals the first entry of the subtree to its right, so a hit in a
                // branch goes right of the key: target 20 among 10, 20, 30 takes child 2.
                l = leaf ? mid : mid + 1;
                exact = true;
                break;
            }
        }
        path.bp_keyIndex[level] = l;
        if (leaf) {
            path.level = level;
            lo = l;
            leafCount = count;
            return 0;
        }
        n = nchild(node, g_, l);
    }
}

// Moves within the leaf when it can. Otherwise it climbs to a branch with another child in that
// direction, goes down that child's near edge and tries again. The path must match the tree, as
// indexes are used without a new search.
int Btree2Ops::step(BtreePath& path, bool back, Found& found)
{
    // A pass that does not return moves to another leaf, so more passes than there are nodes means
    // the links run in a circle.
    for (int guard = t_.nodeCount() + 1; guard >= 0; --guard) {
        const int level = path.level;
        if (level < 0 || level >= MAX_LEVELS)
            return ERR_CORRUPT_BTREE;
        const std::uint8_t* leaf = get(path.bp_rec[level]);
        if (!leaf)
            return ERR_CORRUPT_BTREE;
        const int count = ncount(leaf, g_.big);
        // Going back, the index is first cut to count, so a position past the end yields the last
        // entry. Going forward, -1 yields entry 0.
        const int idx = back ? std::min(path.bp_keyIndex[level], count) - 1 : path.bp_keyIndex[level] + 1;
        if (idx >= 0 && idx < count) {
            path.bp_keyIndex[level] = idx;
            foundAt(leaf, idx, found);
            return 0;
        }
        // Up to the nearest branch with a child further on.
        int l = level - 1;
        const std::uint8_t* node = nullptr;
        for (; l >= 0; --l) {
            node = get(path.bp_rec[l]);
            if (!node)
                return ERR_CORRUPT_BTREE;
            // A branch with count keys has children 0 to count, so there is more ahead while the
            // index is below count, and more behind while it is above 0.
            if (back ? path.bp_keyIndex[l] > 0 : path.bp_keyIndex[l] < ncount(node, g_.big))
                break;
        }
        if (l < 0)
            return ERR_END_OF_FILE;
        int& ci = path.bp_keyIndex[l];
        ci = back ? std::min(ci, ncount(node, g_.big) + 1) - 1 : ci + 1;
        // The loop then takes the first entry of the leaf below (back: its
        // last), or passes an empty one.
        if (int r = downEdge(path, l + 1, nchild(node, g_, ci), back))
            return r;
    }
    return ERR_CORRUPT_BTREE;
}

// Fills in this level but leaves path.level alone; callers set that once they reach a leaf. The
// depth check also ends a descent that runs in a circle.
const std::uint8_t* Btree2Ops::enter(BtreePath& path, int level, std::uint32_t n)
{
    if (level >= MAX_LEVELS)
        return nullptr;
    const std::uint8_t* node = get(n);
    if (!node)
        return nullptr;
    path.bp_rec[level] = n;
    path.changeCount[level] = ncc(node, g_.big);
    return node;
}

int Btree2Ops::downEdge(BtreePath& path, int level, std::uint32_t n, bool last)
{
    for (;; ++level) {
        const std::uint8_t* node = enter(path, level, n);
        if (!node)
            return ERR_CORRUPT_BTREE;
        const int count = ncount(node, g_.big);
        if (nleaf(node, g_.big)) {
            path.level = level;
            // One place outside the entries, so the following step lands on the first or last
            // entry, or moves on if the leaf is empty.
            path.bp_keyIndex[level] = last ? count : -1;
            return 0;
        }
        path.bp_keyIndex[level] = last ? count : 0;
        n = nchild(node, g_, last ? count : 0);
    }
}

int Btree2Ops::edge(BtreePath& path, bool last, Found& found)
{
    if (int r = downEdge(path, 0, t_.root_.firstRec, last))
        return r;
    // An empty index is reported as key not found and not as end of file; next and prior turn it
    // into the latter where that is what the caller expects.
    if (path.level == 0 && ncount(get(path.bp_rec[0]), g_.big) == 0)
        return ERR_KEY_NOT_FOUND;
    return last ? stepPrior(path, found) : stepNext(path, found);
}

// Descends, then settles on the first entry at or after the arguments. CODE_EXACT demands the very
// entry and CODE_EQUAL a matching prefix; other codes take whatever entry was reached.
int Btree2Ops::search(BtreePath& path, int code, Found& found)
{
    int lo = 0, count = 0;
    bool exact = false;
    if (int r = descend(path, lo, exact, count))
        return r;
    const int level = path.level;
    if (count == 0)
        return ERR_KEY_NOT_FOUND;
    if (code == CODE_EXACT) {
        if (!exact)
            return ERR_KEY_NOT_FOUND;
        foundAt(get(path.bp_rec[level]), lo, found);
        return 0;
    }
    // The target may fall after the last entry of its leaf but before the next separator. With
    // leaves 10, 12 and 20, 25 and target 15, the descent ends in the first leaf at index 2.
    // Standing on 12 and stepping once reaches 20.
    if (!exact && lo >= count) {
        path.bp_keyIndex[level] = count - 1;
        int r = stepNext(path, found);
        if (r)
            return r == ERR_END_OF_FILE ? ERR_KEY_NOT_FOUND : r;
    } else {
        foundAt(get(path.bp_rec[level]), lo, found);
    }
    // The entry at or after the value need not begin with it, so the prefix is checked here. A
    // length of 0 matches any entry.
    if (code == CODE_EQUAL && std::memcmp(found.key, find.value, static_cast<std::size_t>(find.length)) != 0)
        return ERR_KEY_NOT_FOUND;
    return 0;
}

// Checks the branches as well as the leaf, because a step may climb and trust the child indexes
// stored there. An unreadable node counts as changed, which sends the caller to a new search.
bool Btree2Ops::pathChanged(const BtreePath& path)
{
    if (path.level < 0 || path.level >= MAX_LEVELS)
        return true;
    for (int l = 0; l <= path.level; ++l) {
        const std::uint8_t* n = get(path.bp_rec[l]);
        if (!n || ncc(n, g_.big) != path.changeCount[l])
            return true;
    }
    return false;
}

int Btree2::search(BtreePath& path, int code, const std::uint8_t* value, int length, std::uint32_t recno,
                   Found& found)
{
    // A longer value would compare past the segments into the stored record number, so it is cut
    // to the segment length.
    if (length < 0 || length > segLen())
        length = std::clamp(length, 0, segLen());
    // Filled in place of the caller's found, because a CODE_EQUAL search sets it before it knows
    // whether the prefix matches.
    Found f;
    if (int r = Btree2Ops::onCopy(*this, path, [&](Btree2Ops& ops, BtreePath& copy) {
            ops.find = {value, length, recno};
            return ops.search(copy, code, f);
        }))
        return r;
    found = f;
    return 0;
}

int Btree2::first(BtreePath& path, Found& found)
{
    return Btree2Ops::onCopy(*this, path,
                             [&](Btree2Ops& ops, BtreePath& copy) { return ops.edge(copy, false, found); });
}

int Btree2::last(BtreePath& path, Found& found)
{
    return Btree2Ops::onCopy(*this, path,
                             [&](Btree2Ops& ops, BtreePath& copy) { return ops.edge(copy, true, found); });
}

// A path without a level stands before the first entry. With a changed path, the last key and
// record number stand in for the position, so the step works even if that entry has been removed
// since.
int Btree2::next(BtreePath& path, const std::uint8_t* lastKey, std::uint32_t lastRecno, Found& found)
{
    if (path.level < 0)
        return first(path, found);
    // Ends the call without a path copy when the following entry is in the same leaf.
    if (stepInLeaf(path, found))
        return 0;
    return Btree2Ops::onCopy(*this, path, [&](Btree2Ops& ops, BtreePath& copy) {
        if (!ops.pathChanged(copy))
            return ops.stepNext(copy, found);
        // Start again from the first entry after the one read last.
        const bool top = lastRecno == 0xFFFFFFFFu;
        // Asking for the same key with the next record number skips the entry already read: after
        // K with record 7 the search is for K with 8. The highest number cannot be raised without
        // wrapping to 0, so it is searched for as it is.
        ops.find = {lastKey, segLen(), top ? lastRecno : lastRecno + 1};
        int r = ops.search(copy, CODE_AT_OR_AFTER, found);
        // For that highest number the search may return the entry already read, which is then
        // stepped over. If it is gone, the result is already the one after it.
        if (r == 0 && top && found.recno == lastRecno &&
            std::memcmp(found.key, lastKey, static_cast<std::size_t>(segLen())) == 0)
            r = ops.stepNext(copy, found);
        return r == ERR_KEY_NOT_FOUND ? ERR_END_OF_FILE : r;
    });
}

// Mirrors next, with one difference: the search goes for the last entry itself, since the entry
// before it is the same whether the search finds it or its successor.
int Btree2::prior(BtreePath& path, const std::uint8_t* lastKey, std::uint32_t lastRecno, Found& found)
{
    if (path.level < 0)
        return last(path, found);
    return Btree2Ops::onCopy(*this, path, [&](Btree2Ops& ops, BtreePath& copy) {
        if (!ops.pathChanged(copy))
            return ops.stepPrior(copy, found);
        // Stand on the entry read last, or the first one after it, and step back.
        ops.find = {lastKey, segLen(), lastRecno};
        int r = ops.search(copy, CODE_AT_OR_AFTER, found);
        if (r == 0)
            r = ops.stepPrior(copy, found);
        else if (r == ERR_KEY_NOT_FOUND)
            r = ops.edge(copy, true, found);
        return r == ERR_KEY_NOT_FOUND ? ERR_END_OF_FILE : r;
    });
}

// ---- insert ----

int Btree2::insert(WriteSet& set, const std::uint8_t* key, std::uint32_t recno)
{
    // The descent must see the current nodes, because the nodes changed are built from what it
    // reads.
    if (shared_)
        file_->refresh();
    Btree2Ops ops(*this, &set);
    return ops.insert(key, recno);
}

int Btree2Ops::locate(const std::uint8_t* key, std::uint32_t recno, BtreePath& path, int& lo, bool& exact,
                      int& count)
{
    // The record number is compared as a number from the node's record array, so the key's
    // trailing copy of it is left out of the length.
    find = {key, g_.keyLength - RECNO_BYTES, recno};
    return descend(path, lo, exact, count);
}

int Btree2Ops::insert(const std::uint8_t* key, std::uint32_t recno)
{
    BtreePath path;
    int lo = 0, count = 0;
    bool exact = false;
    if (int r = locate(key, recno, path, lo, exact, count))
        return r;
    if (exact)
        return 0; // already there
    const int level = path.level;
    const std::uint32_t leafNo = path.bp_rec[level];
    std::uint8_t* leaf = modify(leafNo);
    if (!leaf)
        return ERR_CORRUPT_BTREE;
    // count comes from the descent; opening the leaf for change has not altered it.
    if (count < g_.maxKeys) {
        insertAt(leaf, true, lo, count, key, recno, 0);
        return 0;
    }
    // Full: split. The old leaf keeps count / 2 entries, or one more when
    // the new entry falls among them.
    Content c;
    readContent(leaf, g_, c);
    c.entries.insert(c.entries.begin() + lo, makeEntry(key, g_.keyLength, recno, 0));
    // With 8 old entries kept is 4. A new entry at 6 goes right, giving 4 and 5; one at 2 goes
    // left, giving 5 and 4. At exactly 4 it becomes the last of the left half.
    const int kept = count / 2;
    const std::size_t leftCount = static_cast<std::size_t>(lo > kept ? kept : kept + 1);
    const std::size_t all = c.entries.size();
    if (level == 0)
        return splitRoot(leaf, c, leftCount, true, nullptr, 0);
    writeContent(leaf, g_, true, c, 0, leftCount, 0);
    written(leaf);
    std::uint32_t rightNo;
    std::uint8_t* right;
    if (int r = append(rightNo, right))
        return r;
    writeContent(right, g_, true, c, leftCount, all, 0);
    // The right leaf keeps this entry and the parent gets a copy, as entries live in the leaves.
    // The parent is changed last, when the new node's number is known.
    Entry sep = c.entries[leftCount];
    sep.child = rightNo;
    return insertIntoBranch(path, level - 1, sep);
}

// The root stays node 1: its left half moves to a new node, the right half
// is already in its own, and node 1 becomes a branch over the two.
int Btree2Ops::splitRoot(std::uint8_t* root, const Content& c, std::size_t leftCount, bool leaf, const Entry* up,
                         std::uint32_t rightNode)
{
    const std::size_t all = c.entries.size();
    writeContent(root, g_, leaf, c, 0, leftCount, c.child0);
    written(root);
    Entry sep;
    std::uint32_t rightNo = rightNode;
    // A leaf's right half is appended here and its first entry is copied up. For a branch the
    // caller has already written the right half and taken out the key between, which comes in as
    // up.
    if (leaf) {
        std::uint8_t* right;
        if (int r = append(rightNo, right))
            return r;
        writeContent(right, g_, true, c, leftCount, all, 0);
        sep = c.entries[leftCount];
    } else {
        sep = *up;
    }
    std::uint32_t leftNo;
    std::uint8_t* left;
    if (int r = append(leftNo, left))
        return r;
    // The root's bytes already are the left half, so they are copied whole before the root is
    // rewritten. The tree grows by a level here, and the recorded root number stays valid.
    std::memcpy(left, root, V2_NODE);
    Content top;
    top.child0 = leftNo;
    sep.child = rightNo;
    top.entries.push_back(sep);
    writeContent(root, g_, false, top, 0, 1, leftNo);
    written(root);
    return 0;
}

// Puts the separator of a split child into its parent. A full parent is split too, and its middle
// key goes up the same way until a branch has room or the root splits.
int Btree2Ops::insertIntoBranch(BtreePath& path, int level, const Entry& sep)
{
    if (level < 0)
        return ERR_CORRUPT_BTREE;
    const std::uint32_t no = path.bp_rec[level];
    // The index of the child that was split. It keeps the left half, so the separator goes in as
    // key ci with the new node as child ci + 1.
    const int ci = path.bp_keyIndex[level];
    std::uint8_t* node = modify(no);
    if (!node || nleaf(node, g_.big))
        return ERR_CORRUPT_BTREE;
    const int count = ncount(node, g_.big);
    if (ci < 0 || ci > count)
        return ERR_CORRUPT_BTREE;
    if (count < g_.maxBranchKeys) {
        insertAt(node, false, ci, count, sep.key, sep.recno, sep.child);
        return 0;
    }
    Content c;
    readContent(node, g_, c);
    c.entries.insert(c.entries.begin() + ci, sep);
    const int kept = count / 2;
    // With 8 keys and one added at 2, the left half takes keys 0 to 4, key 5 goes up and the right
    // half takes 6 to 8. Added at 6, the split is 4, one up, 4.
    const std::size_t leftKeys = static_cast<std::size_t>(ci > kept ? kept : kept + 1);
    const std::size_t all = c.entries.size();
    // The key after the left half goes up; its child starts the right half.
    Entry up = c.entries[leftKeys];
    std::uint32_t rightNo;
    std::uint8_t* right;
    if (level == 0) {
        // The right half is appended first, then the root splits around it.
        if (int r = append(rightNo, right))
            return r;
        writeContent(right, g_, false, c, leftKeys + 1, all, up.child);
        return splitRoot(node, c, leftKeys, false, &up, rightNo);
    }
    writeContent(node, g_, false, c, 0, leftKeys, c.child0);
    written(node);
    if (int r = append(rightNo, right))
        return r;
    // Unlike a leaf split, the key going up stays in neither half. Its child becomes the leftmost
    // of the right half, and the key then points at the new node itself.
    writeContent(right, g_, false, c, leftKeys + 1, all, up.child);
    up.child = rightNo;
    return insertIntoBranch(path, level - 1, up);
}

// ---- delete ----

int Btree2::remove(WriteSet& set, const std::uint8_t* key, std::uint32_t recno)
{
    if (shared_)
        file_->refresh();
    Btree2Ops ops(*this, &set);
    return ops.remove(key, recno);
}

// Both halves go into the same write set. A missing old entry ends the call before the new key is
// put in.
int Btree2::change(WriteSet& set, std::uint32_t recno, const std::uint8_t* oldKey, const std::uint8_t* newKey)
{
    if (int r = remove(set, oldKey, recno))
        return r;
    return insert(set, newKey, recno);
}

// Finds the one branch key that stands for the leaf's first entry. While the child taken is number
// 0 the leaf is leftmost there and the key lies higher: with index 2 in the root and 0 in the
// branch below, it is the root's key 1.
int Btree2Ops::replaceSeparator(const BtreePath& path, int leafLevel, const std::uint8_t* oldKey,
                                std::uint32_t oldRecno, const std::uint8_t* newKey, std::uint32_t newRecno)
{
    for (int l = leafLevel - 1; l >= 0; --l) {
        const int ci = path.bp_keyIndex[l];
        if (ci == 0)
            continue;
        std::uint8_t* node = modify(path.bp_rec[l]);
        if (!node || nleaf(node, g_.big) || ci > ncount(node, g_.big))
            return ERR_CORRUPT_BTREE;
        std::uint8_t* k = nkey(node, g_, false, ci - 1);
        // The separator must still equal the removed first entry. Anything else means that branch
        // and leaf disagree, and the deletion is given up.
        if (nrec(node, ci - 1, g_.big) != oldRecno ||
            std::memcmp(k, oldKey, static_cast<std::size_t>(g_.keyLength)) != 0)
            return ERR_BTREE_DELETE;
        // Without a new key the separator is just checked. That is the case of an emptied leaf
        // right of a sibling, where the merge drops the key afterwards.
        if (newKey)
            setSeparator(node, ci - 1, newKey, newRecno);
        return 0;
    }
    return 0; // the leftmost leaf: no separator stands for it
}

// Takes the entry out of its leaf, corrects the separator if the first entry went, and rebalances
// a leaf that became too small. The separator comes first because rebalanceLeaf compares it with
// the right leaf's first entry.
int Btree2Ops::remove(const std::uint8_t* key, std::uint32_t recno)
{
    BtreePath path;
    int lo = 0, count = 0;
    bool exact = false;
    if (int r = locate(key, recno, path, lo, exact, count))
        return r;
    if (!exact)
        return ERR_KEY_NOT_FOUND;
    const int level = path.level;
    std::uint8_t* leaf = modify(path.bp_rec[level]);
    if (!leaf)
        return ERR_CORRUPT_BTREE;
    const int kl = g_.keyLength;
    std::uint8_t removed[V2_MAX_KEY];
    // Saved before the entries move down over it; replaceSeparator needs the old key to recognise
    // the separator.
    std::memcpy(removed, nkey(leaf, g_, true, lo), static_cast<std::size_t>(kl));
    const std::uint32_t removedRecno = nrec(leaf, lo, g_.big);
    std::uint8_t* keys = nkey(leaf, g_, true, 0);
    std::memmove(leaf + 8 + 4 * lo, leaf + 8 + 4 * (lo + 1), static_cast<std::size_t>(4 * (count - lo - 1)));
    std::memmove(keys + lo * kl, keys + (lo + 1) * kl, static_cast<std::size_t>((count - lo - 1) * kl));
    // The last slot now repeats the entry before it, so it is cleared to keep unused slots zero.
    setRec(leaf, count - 1, 0, g_.big);
    std::memset(keys + (count - 1) * kl, 0, static_cast<std::size_t>(kl));
    const int left = count - 1;
    setCount(leaf, left, g_.big);
    if (lo == 0 && level > 0) {
        const std::uint8_t* newKey = nullptr;
        std::uint32_t newRecno = 0;
        if (left > 0) {
            newKey = nkey(leaf, g_, true, 0);
            newRecno = nrec(leaf, 0, g_.big);
        } else if (path.bp_keyIndex[level - 1] == 0) {
            // An emptied leftmost child takes its right sibling's entries,
            // whose first entry then stands for the subtree.
            const std::uint8_t* parent = get(path.bp_rec[level - 1]);
            const std::uint8_t* sib = parent && ncount(parent, g_.big) > 0 ? get(nchild(parent, g_, 1)) : nullptr;
            if (sib && nleaf(sib, g_.big) && ncount(sib, g_.big) > 0) {
                newKey = nkey(sib, g_, true, 0);
                newRecno = nrec(sib, 0, g_.big);
            }
        }
        // newKey points into a node, so the key is copied out before further nodes are opened for
        // change.
        std::uint8_t copy[V2_MAX_KEY];
        if (newKey) {
            std::memcpy(copy, newKey, static_cast<std::size_t>(kl));
            newKey = copy;
        }
        if (int r = replaceSeparator(path, level, removed, removedRecno, newKey, newRecno))
            return r;
    }
    // With room for 9 entries a leaf may go down to 4, and at 3 it is rebalanced. The root has no
    // sibling and may become empty. On the other way out, rebalanceLeaf raises the change counts.
    if (level == 0 || left >= g_.maxKeys / 2) {
        written(leaf);
        return 0;
    }
    return rebalanceLeaf(path, level);
}

// A leaf below half full borrows from a sibling under the same parent or
// merges with it.
std::uint8_t* Btree2Ops::modifyParent(BtreePath& path, int level, int& count)
{
    std::uint8_t* parent = modify(path.bp_rec[level - 1]);
    if (!parent || nleaf(parent, g_.big))
        return nullptr;
    count = ncount(parent, g_.big);
    return parent;
}

bool Btree2Ops::modifyPair(const std::uint8_t* parent, BtreePath& path, int level, bool leaves,
                           std::uint8_t*& left, std::uint8_t*& right, int& sepIdx)
{
    std::uint32_t leftNo, rightNo;
    // The child index comes from the path noted on the way down, so the parent's children must not
    // have moved since.
    siblingPair(parent, path.bp_keyIndex[level - 1], path.bp_rec[level], leftNo, rightNo, sepIdx);
    left = modify(leftNo);
    right = modify(rightNo);
    // Distinct numbers matter: with a damaged parent naming one node twice, its entries would be
    // pooled with themselves and doubled.
    return left && right && nleaf(left, g_.big) == leaves && nleaf(right, g_.big) == leaves && leftNo != rightNo;
}

// Pools the leaf with one sibling. More entries than one leaf holds are shared out again;
// otherwise they become one leaf and the parent loses a key and a child.
int Btree2Ops::rebalanceLeaf(BtreePath& path, int level)
{
    int pc = 0;
    std::uint8_t* parent = modifyParent(path, level, pc);
    if (!parent)
        return ERR_CORRUPT_BTREE;
    std::uint8_t* self = modify(path.bp_rec[level]);
    if (!self)
        return ERR_CORRUPT_BTREE;
    if (pc == 0) {
        written(self); // no sibling to work with
        return 0;
    }
    std::uint8_t* L;
    std::uint8_t* R;
    int sepIdx;
    if (!modifyPair(parent, path, level, true, L, R, sepIdx))
        return ERR_CORRUPT_BTREE;
    Content cl, cr;
    readContent(L, g_, cl);
    readContent(R, g_, cr);
    cl.entries.insert(cl.entries.end(), cr.entries.begin(), cr.entries.end());
    const std::size_t u = cl.entries.size();
    if (u > static_cast<std::size_t>(g_.maxKeys)) {
        // The left leaf takes the odd one. With room for 10, siblings of 8 and 4 become 6 and 6,
        // and 8 and 3 become 6 and 5.
        const std::size_t leftGets = u - u / 2;
        // The separator before R must be R's old first entry.
        if (cr.entries.empty() || nrec(parent, sepIdx, g_.big) != cr.entries[0].recno ||
            std::memcmp(nkey(parent, g_, false, sepIdx), cr.entries[0].key, static_cast<std::size_t>(g_.keyLength)) != 0)
            return ERR_BTREE_DELETE;
        writeContent(R, g_, true, cl, leftGets, u, 0);
        written(R);
        writeContent(L, g_, true, cl, 0, leftGets, 0);
        written(L);
        // The right leaf now begins with another entry, and its separator must equal that entry
        // for later deletes to find it.
        setSeparator(parent, sepIdx, cl.entries[leftGets].key, cl.entries[leftGets].recno);
        return 0;
    }
    if (level - 1 == 0 && pc == 1) {
        // The root's last two children become the root.
        writeContent(parent, g_, true, cl, 0, u, 0);
        written(parent);
        return 0;
    }
    writeContent(L, g_, true, cl, 0, u, 0);
    written(L);
    return dropSeparator(path, level, parent, sepIdx);
}

// After two children of the node at level - 1 became one: the parent loses
// key sepIdx and the child right of it, and a parent other than the root
// left with fewer than half its children is rebalanced in turn.
int Btree2Ops::dropSeparator(BtreePath& path, int level, std::uint8_t* parent, int sepIdx)
{
    Content cp;
    readContent(parent, g_, cp);
    // The entry carries the child right of the key, which is the node emptied by the merge, so one
    // erase removes both. The left node keeps its link and number.
    cp.entries.erase(cp.entries.begin() + sepIdx);
    writeContent(parent, g_, false, cp, 0, cp.entries.size(), cp.child0);
    written(parent);
    // Children are counted, one more than keys. With room for 10 keys, 5 children are enough and 4
    // lead to a rebalance one level up, which may in turn end here again.
    if (level - 1 == 0 || static_cast<int>(cp.entries.size()) + 1 >= g_.maxBranchKeys / 2)
        return 0;
    return rebalanceBranch(path, level - 1);
}

// A branch with fewer than half its children rotates keys with a sibling
// through their parent's separator, or merges with it.
int Btree2Ops::rebalanceBranch(BtreePath& path, int level)
{
    int pc = 0;
    std::uint8_t* parent = modifyParent(path, level, pc);
    if (!parent)
        return ERR_CORRUPT_BTREE;
    // Without a key the parent has one child and there is no sibling to use, so the branch stays
    // small.
    if (pc == 0)
        return 0;
    std::uint8_t* A;
    std::uint8_t* B;
    int sepIdx;
    if (!modifyPair(parent, path, level, false, A, B, sepIdx))
        return ERR_CORRUPT_BTREE;
    Content ca, cb;
    readContent(A, g_, ca);
    readContent(B, g_, cb);
    const std::size_t t = ca.entries.size() + cb.entries.size();
    Entry sep;
    std::memcpy(sep.key, nkey(parent, g_, false, sepIdx), static_cast<std::size_t>(g_.keyLength));
    sep.recno = nrec(parent, sepIdx, g_.big);
    // The parent's key comes down between the two branches. What lies right of it is B's leftmost
    // subtree, so that child goes with it and none is lost.
    sep.child = cb.child0;
    // One run: A's keys, the separator, B's keys, each with the child right of it.
    Content all;
    all.child0 = ca.child0;
    all.entries = ca.entries;
    all.entries.push_back(sep);
    all.entries.insert(all.entries.end(), cb.entries.begin(), cb.entries.end());
    if (t + 1 > static_cast<std::size_t>(g_.maxBranchKeys)) {
        // One key has to go back up, leaving t to share. With 9 and 3 keys t is 12: A takes keys 0
        // to 5, key 6 goes up, and B takes 7 to 12 with key 6's child as its leftmost.
        const std::size_t aKeys = t - t / 2;
        const Entry up = all.entries[aKeys];
        writeContent(A, g_, false, all, 0, aKeys, all.child0);
        written(A);
        writeContent(B, g_, false, all, aKeys + 1, all.entries.size(), up.child);
        written(B);
        setSeparator(parent, sepIdx, up.key, up.recno);
        return 0;
    }
    if (level - 1 == 0 && pc == 1) {
        // The root had just these two children, so it takes over their keys and children itself
        // and the tree loses a level.
        writeContent(parent, g_, false, all, 0, all.entries.size(), all.child0);
        written(parent);
        return 0;
    }
    writeContent(A, g_, false, all, 0, all.entries.size(), all.child0);
    written(A);
    return dropSeparator(path, level, parent, sepIdx);
}

// The walk up takes the nearest branch with a child right of the one
// taken, the walk down the first children, as the tree's step does; only
// nodes that can be are entered, and a leaf only at the depth it left.
bool Btree2::crossLeaf(BtreePath& path) const
{
    const bool big = geo_.big;
    const int depth = path.level;
    // Every branch above as the path saw it: the tree's step would trust it.
    for (int l = 0; l < depth; ++l) {
        // A changed branch may have moved its children, so the stored indexes would lead
        // elsewhere. The loop below relies on this pass and does not check the nodes again.
        const std::uint8_t* n = nodeAt(path.bp_rec[l]);
        if (!n || v2ChangeCount(n, big) != path.changeCount[l] || v2IsLeaf(n, big) ||
            v2Count(n, big) > geo_.maxBranchKeys)
            return false;
    }
    int l = depth - 1;
    const std::uint8_t* node = nullptr;
    for (; l >= 0; --l) {
        node = nodeAt(path.bp_rec[l]);
        if (path.bp_keyIndex[l] < v2Count(node, big))
            break;
    }
    if (l < 0 || path.bp_keyIndex[l] < 0)
        return false;
    // The path is changed from here on and may be left half moved when a check below fails, which
    // is why stepAcross hands in a copy.
    const int ci = ++path.bp_keyIndex[l];
    std::uint32_t child = nchild(node, geo_, ci);
    for (int lv = l + 1; lv <= depth; ++lv) {
        const std::uint8_t* c = nodeAt(child);
        if (!c)
            return false;
        const bool leaf = v2IsLeaf(c, big);
        // A leaf must come at exactly the old depth and a branch above it. Otherwise the tree has
        // another shape than the path assumes, and the step is refused.
        if (leaf != (lv == depth) || v2Count(c, big) > (leaf ? geo_.maxKeys : geo_.maxBranchKeys))
            return false;
        path.bp_rec[lv] = child;
        path.changeCount[lv] = v2ChangeCount(c, big);
        path.bp_keyIndex[lv] = leaf ? -1 : 0;
        if (!leaf)
            child = nchild(c, geo_, 0);
    }
    return true;
}

// Goes straight to the next leaf on the mapping, without a search. A false return leaves path and
// found as they were; besides the end of the tree it can mean a changed node or too many empty
// leaves.
bool Btree2::stepAcross(BtreePath& path, Found& found) const
{
    int count = 0;
    if (!positionLeaf(path, count) || path.bp_keyIndex[path.level] + 1 < count)
        return false;
    BtreePath p = path;
    // Emptied leaves are passed over, a few of them at most.
    for (int hop = 0; hop < 4; ++hop) {
        if (!crossLeaf(p))
            return false;
        const std::uint8_t* leaf = nodeAt(p.bp_rec[p.level]);
        if (v2Count(leaf, geo_.big) > 0) {
            p.bp_keyIndex[p.level] = 0;
            found.key = nkey(leaf, geo_, true, 0);
            found.recno = nrec(leaf, 0, geo_.big);
            path = p;
            return true;
        }
    }
    return false;
}

// Looks no further than the same parent. The result is 0 when the leaf is the parent's last child,
// when the parent has changed, or when the path has no branch.
std::uint32_t Btree2::siblingLeaf(const BtreePath& path) const
{
    const int l = path.level - 1;
    if (l < 0)
        return 0;
    const std::uint8_t* parent = nodeAt(path.bp_rec[l]);
    const int k = path.bp_keyIndex[l];
    if (!parent || v2ChangeCount(parent, geo_.big) != path.changeCount[l] || k < 0 ||
        k >= v2Count(parent, geo_.big) || v2Count(parent, geo_.big) > geo_.maxBranchKeys)
        return 0;
    return nchild(parent, geo_, k + 1);
}

// Hands out the record numbers that follow the path's entry, from one leaf per call, and leaves
// the path on the last one given. With index 2, 10 entries and max 4, entries 3 to 6 are given and
// the index becomes 6.
int Btree2::stepAhead(BtreePath& path, std::uint32_t* recnos, int max) const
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
        if (const std::uint32_t next = siblingLeaf(path); nodeAt(next))
            steps_->askFor(v2NodeOffset(next), V2_NODE);
        leaf = positionLeaf(path, count);
        if (!leaf)
            return 0;
        // stepAcross already stands on entry 0 of the new leaf, but that entry has not been handed
        // out yet, so the copy starts with it.
        first = 0;
    }
    const int n = std::min(count - first, max);
    // Record numbers lie side by side in the node, so when file and machine agree on byte order
    // they are copied in one go.
    if (!geo_.big && std::endian::native == std::endian::little) {
        std::memcpy(recnos, leaf + 8 + 4 * first, 4 * static_cast<std::size_t>(n));
    } else {
        for (int k = 0; k < n; ++k)
            recnos[k] = nrec(leaf, first + k, geo_.big);
    }
    path.bp_keyIndex[path.level] = first + n - 1;
    return n;
}

// ---- verification ----

int Btree2::verify()
{
    if (!file_)
        return ERR_CORRUPT_BTREE;
    // The walk is to judge the file's current state, so the mapping is refreshed whether the tree
    // is shared or not.
    if (file_->refresh() != 0)
        return ERR_CORRUPT_BTREE;
    Btree2Ops ops(*this, nullptr);
    return ops.verify();
}

int Btree2Ops::verify()
{
    Entry min;
    bool hasMin = false, isLeaf = false;
    int leafDepth = -1;
    visited_ = 0;
    return verifyNode(t_.root_.firstRec, 0, nullptr, nullptr, min, hasMin, leafDepth, isLeaf);
}

// Checks one subtree whose entries must be at or above low and below high; a null bound is open.
// min returns the first entry of its leftmost leaf, for the parent to compare with its separator,
// and hasMin is false if that leaf is empty.
int Btree2Ops::verifyNode(std::uint32_t n, int depth, const Entry* low, const Entry* high, Entry& min,
                          bool& hasMin, int& leafDepth, bool& isLeaf)
{
    // The depth stops a loop downwards, and the visit count stops a tree that reaches more nodes
    // than the file holds.
    if (depth >= MAX_LEVELS || ++visited_ > t_.nodeCount())
        return ERR_CORRUPT_BTREE;
    const std::uint8_t* node = get(n);
    if (!node)
        return ERR_CORRUPT_BTREE;
    const bool leaf = nleaf(node, g_.big);
    isLeaf = leaf;
    const int count = ncount(node, g_.big);
    Content c;
    readContent(node, g_, c);
    const int seg = g_.keyLength - RECNO_BYTES;
    for (int i = 0; i < count; ++i) {
        const Entry& e = c.entries[static_cast<std::size_t>(i)];
        // The record number is stored twice, at the key's end and in the record array; searches
        // use the second, so the two must agree.
        if (loadRecno(e.key + seg, g_.big) != e.recno)
            return ERR_CORRUPT_BTREE;
        if (i > 0 && compareEntries(c.entries[static_cast<std::size_t>(i - 1)], e) > 0)
            return ERR_CORRUPT_BTREE;
        if ((low && compareEntries(e, *low) < 0) || (high && compareEntries(e, *high) >= 0))
            return ERR_CORRUPT_BTREE;
    }
    if (leaf) {
        // The first leaf reached sets the depth, and later leaves are held to it.
        if (leafDepth < 0)
            leafDepth = depth;
        else if (leafDepth != depth)
            return ERR_CORRUPT_BTREE;
        hasMin = count > 0;
        if (hasMin)
            min = c.entries[0];
        return 0;
    }
    hasMin = false;
    for (int i = 0; i <= count; ++i) {
        const std::uint32_t child = i == 0 ? c.child0 : c.entries[static_cast<std::size_t>(i - 1)].child;
        if (child == 0)
            return ERR_CORRUPT_BTREE;
        // The keys on both sides of a child bound it, and the outermost children inherit the
        // node's own bounds. With keys 10 and 20, child 1 must lie from 10 up to but not including
        // 20.
        const Entry* lo = i == 0 ? low : &c.entries[static_cast<std::size_t>(i - 1)];
        const Entry* hi = i == count ? high : &c.entries[static_cast<std::size_t>(i)];
        Entry cmin;
        bool childHasMin = false, childLeaf = false;
        if (int r = verifyNode(child, depth + 1, lo, hi, cmin, childHasMin, leafDepth, childLeaf))
            return r;
        if (i == 0) {
            if (childHasMin) {
                min = cmin;
                hasMin = true;
                if (count > 0 && compareEntries(c.entries[0], cmin) <= 0)
                    return ERR_CORRUPT_BTREE;
            }
        } else if (childHasMin) {
            const Entry& sep = c.entries[static_cast<std::size_t>(i - 1)];
            // Directly above the leaves a separator must equal the leaf's first entry, which
            // replaceSeparator and rebalanceLeaf depend on. Higher up it is enough that it does
            // not exceed the subtree's first entry.
            if (childLeaf ? compareEntries(sep, cmin) != 0 : compareEntries(sep, cmin) > 0)
                return ERR_CORRUPT_BTREE;
        }
    }
    return 0;
}

// ---- bulk build ----

int Btree2Builder::begin(int fd, const KeyFileHeader& header)
{
    const int seg = header.layout.segmentBytes();
    if (seg < 1 || seg + RECNO_BYTES > V2_MAX_KEY)
        return ERR_BAD_FILE_HEADER;
    fd_ = fd;
    header_ = treeFileHeader(header);
    const BtreeRoot root = makeBtreeRoot(seg);
    geo_.keyLength = root.keyLength;
    geo_.maxKeys = root.maxKeys;
    geo_.maxBranchKeys = root.maxBranchKeys;
    geo_.big = header.bigEndian;
    leaf_.assign(V2_NODE, 0);
    setLeaf(leaf_.data(), true, geo_.big);
    levels_.clear();
    lastKey_.assign(static_cast<std::size_t>(geo_.keyLength), 0);
    haveLast_ = false;
    flushed_ = false;
    // Number 1 is kept free for the root, which is known just at the end, so output starts with
    // node 2 right behind it.
    nextNode_ = 2;
    out_.clear();
    outStart_ = FIRST_NODE_OFFSET + V2_NODE;
    return 0;
}

int Btree2Builder::appendNode(const std::uint8_t* node, std::uint32_t& number)
{
    // Numbers follow the order in the buffer, and outStart_ is the offset of the buffer's first
    // node. Both advance together, so a number always matches the place its node is written to.
    number = nextNode_++;
    out_.insert(out_.end(), node, node + V2_NODE);
    if (out_.size() >= 256 * V2_NODE)
        return writeOut();
    return 0;
}

int Btree2Builder::writeOut()
{
    if (int r = writeFully(fd_, out_.data(), out_.size(), outStart_))
        return r;
    outStart_ += static_cast<std::int64_t>(out_.size());
    out_.clear();
    return 0;
}

// Takes the segment bytes and appends the record number itself. Entries must come in ascending
// order; equal segments are accepted while the record number does not fall.
int Btree2Builder::add(const std::uint8_t* key, std::uint32_t recno)
{
    const int seg = geo_.keyLength - RECNO_BYTES;
    if (haveLast_) {
        int c = std::memcmp(lastKey_.data(), key, static_cast<std::size_t>(seg));
        if (c > 0 || (c == 0 && loadRecno(lastKey_.data() + seg, geo_.big) > recno))
            return ERR_CORRUPT_BTREE;
    }
    std::memcpy(lastKey_.data(), key, static_cast<std::size_t>(seg));
    storeRecno(lastKey_.data() + seg, recno, geo_.big);
    haveLast_ = true;
    std::uint8_t* n = leaf_.data();
    int count = ncount(n, geo_.big);
    // A full leaf is written when the next entry arrives, not when it fills up. The buffer
    // therefore holds at least one entry again afterwards, so finish does not write an empty leaf.
    if (count == geo_.maxKeys) {
        if (int r = flushLeaf())
            return r;
        count = 0;
    }
    setRec(n, count, recno, geo_.big);
    std::memcpy(nkey(n, geo_, true, count), lastKey_.data(), static_cast<std::size_t>(geo_.keyLength));
    setCount(n, count + 1, geo_.big);
    return 0;
}

int Btree2Builder::flushLeaf()
{
    std::uint32_t number;
    if (int r = appendNode(leaf_.data(), number))
        return r;
    flushed_ = true;
    std::uint8_t sep[V2_MAX_KEY];
    // The leaf's first entry becomes its separator and is copied before the buffer is cleared for
    // the next leaf.
    std::memcpy(sep, nkey(leaf_.data(), geo_, true, 0), static_cast<std::size_t>(geo_.keyLength));
    const std::uint32_t recno = nrec(leaf_.data(), 0, geo_.big);
    std::fill(leaf_.begin(), leaf_.end(), 0);
    setLeaf(leaf_.data(), true, geo_.big);
    return passUp(0, sep, recno, number);
}

// A separator with the node it introduces arrives at a level buffer.
int Btree2Builder::passUp(std::size_t level, const std::uint8_t* sep, std::uint32_t recno, std::uint32_t child)
{
    if (level >= MAX_LEVELS)
        return ERR_CORRUPT_BTREE;
    if (levels_.size() <= level)
        levels_.resize(level + 1);
    Level& lv = levels_[level];
    if (lv.node.empty())
        lv.node.assign(V2_NODE, 0);
    std::uint8_t* n = lv.node.data();
    // A full branch is closed when another child arrives, so the child at hand starts the next
    // branch. With room for 3 keys, four children fill one and the fifth opens a new one.
    if (lv.hasChild && ncount(n, geo_.big) == geo_.maxBranchKeys) {
        std::uint32_t number;
        if (int r = appendNode(n, number))
            return r;
        // Kept in memory because evenOut may have to take keys back from it if the branch that
        // follows ends up with a single child.
        lv.lastNode = lv.node;
        lv.lastNumber = number;
        // Copied because the call below can resize levels_, which would move the level and leave a
        // reference to it dangling.
        std::vector<std::uint8_t> up = lv.pending;
        const std::uint32_t upRecno = lv.pendingRecno;
        std::fill(lv.node.begin(), lv.node.end(), 0);
        lv.hasChild = false;
        if (int r = passUp(level + 1, up.data(), upRecno, number))
            return r;
    }
    Level& l = levels_[level]; // passUp may have grown the vector
    n = l.node.data();
    if (!l.hasChild) {
        // The first child of a branch needs no key inside it. Its separator is set aside and later
        // goes up as the separator of the whole branch.
        l.pending.assign(sep, sep + geo_.keyLength);
        l.pendingRecno = recno;
        setChild(n, geo_, 0, child);
        l.hasChild = true;
        return 0;
    }
    const int count = ncount(n, geo_.big);
    setRec(n, count, recno, geo_.big);
    std::memcpy(nkey(n, geo_, false, count), sep, static_cast<std::size_t>(geo_.keyLength));
    setChild(n, geo_, count + 1, child);
    setCount(n, count + 1, geo_.big);
    return 0;
}

// A last branch over a single child takes half of the keys of the full
// branch before it, so that no branch is left without a key.
int Btree2Builder::evenOut(Level& lv)
{
    // The level has not closed a full branch before this one, so there is nothing to take keys
    // from.
    if (lv.lastNumber == 0)
        return ERR_CORRUPT_BTREE;
    // The full branch may still be waiting in the buffer. Flushed later, its old contents would
    // overwrite the version written in place below.
    if (int r = writeOut())
        return r;
    Content c;
    readContent(lv.lastNode.data(), geo_, c);
    Entry sep = makeEntry(lv.pending.data(), geo_.keyLength, lv.pendingRecno, nchild(lv.node.data(), geo_, 0));
    c.entries.push_back(sep);
    const std::size_t total = c.entries.size();
    // The single child and its set-aside separator join the full branch's keys. With room for 10
    // that makes 11: keys 0 to 4 stay, key 5 goes up and 6 to 10 fill the last branch.
    const std::size_t leftKeys = total / 2;
    const Entry up = c.entries[leftKeys];
    writeContent(lv.lastNode.data(), geo_, false, c, 0, leftKeys, c.child0);
    writeContent(lv.node.data(), geo_, false, c, leftKeys + 1, total, up.child);
    // The last branch now starts with another child, so the separator passed up for it has to
    // change as well. The full branch keeps its first child and so its own separator.
    lv.pending.assign(up.key, up.key + geo_.keyLength);
    lv.pendingRecno = up.recno;
    return writeFully(fd_, lv.lastNode.data(), V2_NODE, v2NodeOffset(lv.lastNumber));
}

// Closes the last leaf and then the open branch of each level from the bottom up. The topmost
// branch is not appended but becomes node 1, and the file's first part is written at the very end.
int Btree2Builder::finish()
{
    std::vector<std::uint8_t> root;
    // No leaf was written, so the entries, possibly none, fit in one leaf, and that leaf is the
    // root.
    if (!flushed_) {
        root = leaf_;
    } else {
        if (int r = flushLeaf())
            return r;
        for (std::size_t level = 0;; ++level) {
            // Worked out anew for each level, since closing the branch below can pass a child to
            // the next level and even create it.
            const bool top = level + 1 >= levels_.size() || !levels_[level + 1].hasChild;
            Level& lv = levels_[level];
            if (top) {
                if (ncount(lv.node.data(), geo_.big) == 0) {
                    // A level over a single node: that node is the root.
                    const std::uint32_t only = nchild(lv.node.data(), geo_, 0);
                    // The node may still be in the buffer, so it has to reach the file before it
                    // can be read back.
                    if (int r = writeOut())
                        return r;
                    root.assign(V2_NODE, 0);
                    if (pread(fd_, root.data(), V2_NODE, v2NodeOffset(only)) != V2_NODE)
                        return ERR_CORRUPT_BTREE;
                } else {
                    root = lv.node;
                }
                break;
            }
            if (ncount(lv.node.data(), geo_.big) == 0) {
                if (int r = evenOut(lv))
                    return r;
            }
            // Copied out for the same reason as in passUp: the call below may move the levels, and
            // lv must not be used after it.
            std::vector<std::uint8_t> pending = lv.pending;
            const std::uint32_t pendingRecno = lv.pendingRecno;
            std::uint32_t number;
            if (int r = appendNode(lv.node.data(), number))
                return r;
            lv.hasChild = false;
            if (int r = passUp(level + 1, pending.data(), pendingRecno, number))
                return r;
        }
    }
    if (int r = writeOut())
        return r;
    // Up to here nothing was written below node 2. The header, root record and node 1 go out
    // together once the other nodes are written, so a build that stops earlier leaves no header of
    // its own.
    std::vector<std::uint8_t> head(FIRST_NODE_OFFSET + V2_NODE, 0);
    writeKeyFileHeader(header_, head.data());
    writeBtreeRoot(makeBtreeRoot(header_.layout.segmentBytes()), geo_.big, head.data() + ROOT_RECORD_OFFSET);
    std::memcpy(head.data() + FIRST_NODE_OFFSET, root.data(), V2_NODE);
    return writeFully(fd_, head.data(), head.size(), 0);
}

} // namespace zq::keyed
