// The version-1 B-tree engine: nodes of the key file's record length (at
// most 512 bytes) holding segment bytes only; a leaf's links are record
// numbers, a branch's are children (layout in keyformat.h). The root moves
// when it splits; the key file's record count is the highest node number.
//
// A branch key carries no record number: where one is needed to break a
// tie it is the record number of the first entry under the key, found by
// following link 0 down from the child right of it.
//
// Positions are BtreePaths whose branch levels hold the index of the key
// left of the child taken (-1 for link 0); -2 marks a level entered from
// above and not looked at yet, 1000 one to be entered at its last entry.
// A node whose change count moved since the position was taken makes a
// step search again from the last entry read.
#pragma once

#include "zqs/keyed/keyindex.h"

#include <bit>
#include <cstring>
#include <vector>

namespace zq::keyed {

class Btree1 final : public KeyIndex {
public:
    int load(MappedFile& file, const KeyFileHeader& header);
    // The index header and an empty node 1 after the internal header, whose
    // record count becomes 1.
    static int create(MappedFile& file, const KeyFileHeader& header, WriteSet& set);

    int engine() const override { return 1; }
    int segLen() const override { return keyLength_; }
    bool bigEndian() const override { return big_; }
    int position(KeyCursor& cur, int code, const std::uint8_t* value, int length, Found& found) override;
    int insert(WriteSet& set, const std::uint8_t* key, std::uint32_t recno, std::uint32_t* entry) override;
    int remove(WriteSet& set, const std::uint8_t* key, std::uint32_t recno, std::uint32_t hint) override;
    int verify() override;
    void setShared(bool shared) override { shared_ = shared; }
    bool stepsAhead() const override { return true; }
    int stepAhead(BtreePath& path, std::uint32_t* recnos, int max) const override;
    // The entry after the path's when it is in the same leaf and the leaf is
    // as the path saw it (true: path and found moved).
    bool stepInLeaf(BtreePath& path, Found& found) const;
    // The same step with the path left as it is: true with found and the
    // index the path's leaf level takes to stand on it.
    [[gnu::always_inline]] bool peekInLeaf(const BtreePath& path, Found& found, std::int32_t& at) const
    {
        int count = 0;
        // Without a leaf (no position, a damaged node) the level indexes nothing.
        const std::uint8_t* leaf = positionLeaf(path, count);
        if (!leaf)
            return false;
        const int i = path.bp_keyIndex[path.level] + 1;
        if (i < 0 || i >= count)
            return false;
        // A node: change count, count, links 0..capacity, then the keys.
        at = i;
        found.key = leaf + 8 + 4 * capacity_ + i * keyLength_;
        found.recno = word(leaf + 8 + 4 * i);
        return true;
    }
    // The first entry of the leaves after the path's, when the path stands
    // on the last entry of its leaf and every node it keeps is as it saw
    // them (true: path and found moved).
    bool stepAcross(BtreePath& path, Found& found) const;

    // position with CODE_EQUAL, called straight (the caller knows the engine).
    int keyEqual(KeyCursor& cur, const std::uint8_t* value, int length, Found& found)
    {
        return lookup(cur, CODE_EQUAL, value, length, found);
    }

    int nodeSize() const { return nodeSize_; }
    int capacity() const { return capacity_; }

private:
    friend class Btree1Ops;
    // The leaf the path stands on, as the path saw it (count: its entries),
    // or null. Every step in key order starts here: kept inline.
    [[gnu::always_inline]] const std::uint8_t* positionLeaf(const BtreePath& path, int& count) const
    {
        const int level = path.level;
        if (shared_ || !file_ || level < 0 || level >= MAX_LEVELS)
            return nullptr;
        const std::uint8_t* node = nodeAt(path.bp_rec[level]);
        // A leaf's link 0 is zero.
        if (!node || half(node) != path.changeCount[level] || word(node + 4) != 0)
            return nullptr;
        count = half(node + 2);
        return node;
    }
    // Node n of the mapping as it stands (held alone: nothing pending), or
    // null when it lies past the file's end or its count cannot be.
    const std::uint8_t* nodeAt(std::uint32_t n) const
    {
        const std::int64_t off = FIRST_NODE_OFFSET + static_cast<std::int64_t>(n - 1) * nodeSize_;
        if (n == 0 || n > 0x7FFFFFFFu || off + nodeSize_ > file_->size())
            return nullptr;
        const std::uint8_t* node = file_->at(off);
        return half(node + 2) <= capacity_ ? node : nullptr;
    }
    // load16 and load32 for the stepping functions: a load and at most a
    // byte swap.
    std::uint16_t half(const std::uint8_t* p) const
    {
        std::uint16_t v;
        std::memcpy(&v, p, 2);
        return big_ == (std::endian::native == std::endian::little) ? __builtin_bswap16(v) : v;
    }
    std::uint32_t word(const std::uint8_t* p) const
    {
        std::uint32_t v;
        std::memcpy(&v, p, 4);
        return big_ == (std::endian::native == std::endian::little) ? __builtin_bswap32(v) : v;
    }
    // KEY= and SEARCH>= straight on the mapping: true with r, or false
    // where the general search must answer (a node it cannot take as it
    // stands, a value past the last leaf).
    bool quickSearch(int code, const std::uint8_t* value, int length, BtreePath& path, Found& found, int& r) const;
    // How many whole nodes the mapping holds, as the quick walks check.
    std::uint32_t quickNodes() const
    {
        const std::int64_t size = file_->size();
        if (size != quickSize_)
            countNodes(size);
        return quickNodes_;
    }
    void countNodes(std::int64_t size) const;
    // KEY= and SEARCH>=: quickSearch, else walk.
    [[gnu::noinline]] int lookup(KeyCursor& cur, int code, const std::uint8_t* value, int length, Found& found);
    [[gnu::noinline]] int search(KeyCursor& cur, int code, const std::uint8_t* value, int length, Found& found);
    // Any code through the general tree operations.
    [[gnu::noinline]] int walk(KeyCursor& cur, int code, const std::uint8_t* value, int length, Found& found);
    bool crossLeaf(BtreePath& path) const;
    // stepAcross past its common case: up more levels, emptied leaves.
    [[gnu::noinline]] bool crossLeaves(BtreePath& path, Found& found) const;
    std::uint32_t siblingLeaf(const BtreePath& path) const;
    void askAhead(std::uint32_t node) const;
    MappedFile* file_ = nullptr;
    // The mapping's size when quickSearch last looked, and its whole nodes.
    mutable std::int64_t quickSize_ = -1;
    mutable std::uint32_t quickNodes_ = 0;
    int keyLength_ = 0, nodeSize_ = 0, capacity_ = 0;
    bool big_ = false;
    bool shared_ = false;
};

// Builds a version-1 index from keys in ascending order into a new key file
// (its header, index header and node 1 written here): every key goes to the
// right-edge leaf, and a full node keeps about seven eighths of its keys.
class Btree1Builder {
public:
    // nodeSize: the key file's record length.
    int begin(int fd, const KeyFileHeader& header);
    int add(const std::uint8_t* segBytes, std::uint32_t recno);
    int finish();

private:
    struct Edge {
        std::uint32_t number = 0;
        std::vector<std::uint8_t> node;
    };
    int split(std::size_t level, const std::uint8_t* key, std::uint32_t link);
    int writeNode(std::uint32_t number, const std::uint8_t* node);
    int fd_ = -1;
    KeyFileHeader header_;
    IndexHeader ih_;
    std::vector<Edge> edge_; // root first, the right-edge leaf last
    std::uint32_t highest_ = 1;
    std::vector<std::uint8_t> lastKey_;
    bool haveLast_ = false;
};

} // namespace zq::keyed
