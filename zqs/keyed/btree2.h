// The version-2 B-tree engine: 1024-byte nodes, keys with their record
// numbers in every node (layout in keyformat.h).
//
// Reads walk the mapped file and change nothing; a channel's place is its
// BtreePath (node, index and change count per level). Changes are made in a
// WriteSet and reach the file when the caller commits it, so an insert or
// delete that fails part way leaves the file untouched, and a set covering
// several key files and the data record lands as one.
//
// Search codes: 104 the exact entry (key and record number), 107 the first
// entry whose leading bytes equal the value, 108 the first entry at or after
// the value. Errors: 4123 a damaged tree, 4270 a step past either end, 4272
// no such key (or an empty tree), 717 a separator that does not match the
// entry it stands for, 9000 no memory.
#pragma once

#include "zqs/keyed/journal.h"
#include "zqs/keyed/keyformat.h"
#include "zqs/keyed/mappedfile.h"

#include <cstdint>
#include <vector>

namespace zq::keyed {

constexpr int CODE_EXACT = 104;
constexpr int CODE_PRIOR = 105;
constexpr int CODE_EQUAL = 107;
constexpr int CODE_AT_OR_AFTER = 108;
constexpr int CODE_LAST = 109;
constexpr int CODE_NEXT = 110;

// The entry a search or step arrived at; key points at keyLength bytes
// (segment part and record number) that stay valid until the next change.
struct Found {
    const std::uint8_t* key = nullptr;
    std::uint32_t recno = 0;
};

class Btree2 {
public:
    // Takes a parsed header and a mapped file (kept, not owned). 0, 4124
    // (root record unreadable or not fitting the segments) or 4123.
    int load(MappedFile& file, const KeyFileHeader& header);
    // Writes the root record and an empty root leaf of a new key file after
    // its header (the file then is 1536 bytes).
    static int create(MappedFile& file, const KeyFileHeader& header, WriteSet& set);

    const BtreeRoot& root() const { return root_; }
    int keyLength() const { return geo_.keyLength; }
    int segLen() const { return geo_.keyLength - RECNO_BYTES; }
    bool bigEndian() const { return geo_.big; }
    // Shared files: look at the file's size at every operation, since other
    // processes append nodes (and a file cut short must not be read).
    void setShared(bool shared)
    {
        shared_ = shared;
        steps_ = shared ? nullptr : file_;
    }
    int nodeCount() const;

    // Positions path: 0 with found set, or an error with path unchanged.
    int search(BtreePath& path, int code, const std::uint8_t* value, int length, std::uint32_t recno,
               Found& found);
    int first(BtreePath& path, Found& found);
    int last(BtreePath& path, Found& found);
    // Steps from path. When a node on the way changed since the position was
    // taken, the step starts again from the entry the channel read last
    // (lastKey: segment part, lastRecno).
    int next(BtreePath& path, const std::uint8_t* lastKey, std::uint32_t lastRecno, Found& found);
    int prior(BtreePath& path, const std::uint8_t* lastKey, std::uint32_t lastRecno, Found& found);

    // key: the full key as built (segment part and record number).
    int insert(WriteSet& set, const std::uint8_t* key, std::uint32_t recno);
    int remove(WriteSet& set, const std::uint8_t* key, std::uint32_t recno);
    int change(WriteSet& set, std::uint32_t recno, const std::uint8_t* oldKey, const std::uint8_t* newKey);

    // 0, or 4123 at the first fault.
    int verify();
    // Reading in key order walks the leaf level: the entry after the
    // position when it is in the same leaf and the leaf is as the position
    // saw it (true, path and found moved; false, nothing changed).
    [[gnu::always_inline]] bool stepInLeaf(BtreePath& path, Found& found) const
    {
        std::int32_t at = 0;
        if (!peekInLeaf(path, found, at))
            return false;
        path.bp_keyIndex[path.level] = at;
        return true;
    }
    // The same step with the path left as it is: true with found and the
    // index the path's leaf level takes to stand on it.
    [[gnu::always_inline]] bool peekInLeaf(const BtreePath& path, Found& found, std::int32_t& at) const
    {
        return geo_.big ? peekInLeafAs<true>(path, found, at) : peekInLeafAs<false>(path, found, at);
    }
    // The first entry of the leaves after the position's, when it stands on
    // the last entry of its leaf and every node of the path is as it saw
    // them (true: path and found moved as the tree's step would move them).
    bool stepAcross(BtreePath& path, Found& found) const;
    // The record numbers of the entries after path, as far as its leaf
    // holds them (going on into the next leaf when path stands at its end),
    // up to max; path moves onto the last one handed out. A hint for
    // reading ahead: 0 when none are at hand.
    int stepAhead(BtreePath& path, std::uint32_t* recnos, int max) const;

private:
    friend class Btree2Ops;
    // Every next step starts here: kept inline, the file's byte order fixed.
    template <bool Big>
    [[gnu::always_inline]] bool peekInLeafAs(const BtreePath& path, Found& found, std::int32_t& at) const
    {
        int count = 0;
        // A position that stands nowhere (level -1) or on a damaged node has
        // no leaf, and its level indexes nothing.
        const std::uint8_t* leaf = positionLeaf<Big>(path, count);
        if (!leaf)
            return false;
        const int i = path.bp_keyIndex[path.level] + 1;
        if (static_cast<unsigned>(i) >= static_cast<unsigned>(count))
            return false;
        at = i;
        found.key = leaf + leafKeys_ + i * geo_.keyLength;
        found.recno = load32(leaf + 8 + 4 * i, Big);
        return true;
    }
    // The leaf a position stands in, as the position saw it, with its entry
    // count; null when the step needs the tree. A leaf is still the tree's
    // while it and its parent are unchanged (a merge that leaves it out of
    // the tree changes the parent).
    template <bool Big>
    [[gnu::always_inline]] const std::uint8_t* positionLeaf(const BtreePath& path, int& count) const
    {
        const int level = path.level;
        if (!steps_ || static_cast<unsigned>(level) >= MAX_LEVELS)
            return nullptr;
        const std::uint8_t* leaf = nodeAt(path.bp_rec[level]);
        if (!leaf || v2ChangeCount(leaf, Big) != path.changeCount[level])
            return nullptr;
        if (level > 0) {
            const std::uint8_t* parent = nodeAt(path.bp_rec[level - 1]);
            if (!parent || v2ChangeCount(parent, Big) != path.changeCount[level - 1])
                return nullptr;
        }
        count = v2Count(leaf, Big);
        return v2IsLeaf(leaf, Big) && count <= geo_.maxKeys ? leaf : nullptr;
    }
    const std::uint8_t* positionLeaf(const BtreePath& path, int& count) const
    {
        return geo_.big ? positionLeaf<true>(path, count) : positionLeaf<false>(path, count);
    }
    // Moves a path standing on a leaf positionLeaf accepts to the next
    // leaf, before its first entry; false (path half moved) where the
    // tree's step has to go.
    bool crossLeaf(BtreePath& path) const;
    // The leaf right of the path's under the same parent, or 0.
    std::uint32_t siblingLeaf(const BtreePath& path) const;
    // Node n of the mapping as it stands (steps_ set), or null past the
    // file's end.
    const std::uint8_t* nodeAt(std::uint32_t n) const
    {
        const std::int64_t off = v2NodeOffset(n);
        return n != 0 && off + V2_NODE <= steps_->size() ? steps_->at(off) : nullptr;
    }
    MappedFile* file_ = nullptr;
    BtreeRoot root_;
    V2Geometry geo_;
    int leafKeys_ = 0; // where a leaf's keys begin
    bool shared_ = false;
    // The file while nothing but this process can change it: the leaf
    // level is then walked without the tree's operations.
    MappedFile* steps_ = nullptr;
};

// Builds a version-2 tree bottom-up from keys in ascending order into a key
// file that holds nothing but its header (written here with the root record
// and node 1). Leaves and branches are filled completely.
class Btree2Builder {
public:
    // fd: the new key file, opened for writing; header: its internal header.
    int begin(int fd, const KeyFileHeader& header);
    // One key (segment part and record number), in ascending order; 4123
    // for a key out of order.
    int add(const std::uint8_t* key, std::uint32_t recno);
    // Writes what is pending and the root: 0 or an error.
    int finish();

private:
    struct Level {
        std::vector<std::uint8_t> node;
        std::vector<std::uint8_t> pending; // the separator the node stands for
        std::uint32_t pendingRecno = 0;
        bool hasChild = false;
        std::vector<std::uint8_t> lastNode; // the node this level appended last
        std::uint32_t lastNumber = 0;
    };
    int evenOut(Level& lv);
    int flushLeaf();
    int passUp(std::size_t level, const std::uint8_t* sep, std::uint32_t recno, std::uint32_t child);
    int appendNode(const std::uint8_t* node, std::uint32_t& number);
    int writeOut();
    int fd_ = -1;
    V2Geometry geo_;
    KeyFileHeader header_;
    std::vector<std::uint8_t> leaf_;
    std::vector<Level> levels_;
    std::vector<std::uint8_t> lastKey_;
    bool haveLast_ = false;
    bool flushed_ = false;
    std::uint32_t nextNode_ = 2;
    std::vector<std::uint8_t> out_; // appended nodes not written yet
    std::int64_t outStart_ = 0;
};

} // namespace zq::keyed
