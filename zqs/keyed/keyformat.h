// Key file layouts on disk, and the two per-channel records the engines
// share: the position record and the last-key block.
//
// Every key file starts with the internal-file header (15 bytes, then the
// key segments at 15 + 4i: position 16-bit, length 8-bit, flags 8-bit). Its
// kind byte (offset 8) chooses the organisation: 7 B-tree, 4 ISAM. The 16-
// and 32-bit fields are big-endian when the header length (offset 11) reads
// 15..256 that way, little-endian otherwise; files made here are
// little-endian. Key bytes are never reversed.
//
// B-tree key file (kind 7), both versions:
//
//   0          256         512
//   +----------+-----------+--------+--------+-----
//   | internal | root      | node 1 | node 2 | ...
//   | header   | record    |        |        |
//   +----------+-----------+--------+--------+-----
//                  byte 508 = version: 1 or 2
//
// Version 2 root record (`BtreeRoot`, at 256):
//
//   off  width  field          meaning
//   0    32     firstRec       root node number, always 1
//   4    60x32  reserved       zero
//   244  16     keyLength      4 + segment bytes (record number included), <= 128
//   246  16     reserved       zero
//   248  16     maxBranchKeys  1012 / (keyLength + 8)
//   250  16     maxKeys        1016 / (keyLength + 4)
//   252  8      version        2
//   253  3x8    reserved       zero
//
// Version 2 node (1024 bytes; node n at 1024n - 512, the root is node 1):
//
//   0          2          4          6       8
//   +----------+----------+----------+-------+------------------------+
//   |changeCnt |nbrKeys   |leafFlag  | 0     | record numbers, 32 each|
//   +----------+----------+----------+-------+------------------------+
//   | keys, keyLength each, from K = 8 + 4 * (maxKeys | maxBranchKeys) |
//   +-----------------------------------------------------------------+
//   | branch only: children, 32 each, from 1020 - 4 * maxBranchKeys   |
//   +-----------------------------------------------------------------+
//
//   A leaf holds up to maxKeys entries in key order (leafFlag nonzero). A
//   branch holds nbrKeys keys and nbrKeys + 1 children: key i is a copy of
//   the first entry of child i + 1's subtree; child i's entries order
//   before it. In a big-endian file the four 16-bit words and the record
//   numbers are reversed; children and keys are not. New nodes are appended
//   at the end of the file; nodes are never freed.
//
// Version 1 header (`IndexHeader`, at 256):
//
//   off  width  field      meaning
//   0    32     rootNode   root node number (moves when the root splits)
//   4    60x32  reserved   zero
//   244  16     keyLength  segment bytes (no record number)
//   246  16     nodeBase   512 - nodeSize
//   248  16     capacity   (nodeSize - 8) / (keyLength + 4)
//   250  16     nodeSize   the key file's record length, <= 512
//   252  8      version    1
//
// Version 1 node (nodeSize bytes; node n at 512 + (n - 1) * nodeSize):
//
//   0 changeCount(16)  2 nbrKeys(16)  4 link 0(32)  8 + 4i link i+1(32)
//   8 + 4 * capacity + i * keyLength: key i (segment bytes only)
//
//   A leaf has link 0 = 0 and link i+1 = the record number of key i; a
//   branch has link i = the child left of key i, link i+1 the child right of
//   it. In a big-endian file the two words and links 0..nbrKeys are
//   reversed.
//
// ISAM key file (kind 4): entry i (1-based) at headerLen + (i - 1) * (recLen + 1):
//
//   +------+---------------------------+---------------+
//   | flag | segment bytes (recLen - 4) | record number |
//   +------+---------------------------+---------------+
//
//   Entries 1 .. fileVersion (header offset 4) are sorted; later ones are
//   appended in arrival order. Flag byte: "#" first of a run of equal keys,
//   "!" a following one, " " appended; bits 0x44 set = deleted; bit 0x01 of a
//   sorted entry = no appended key orders just before it; 0x02 = first of
//   a run.
#pragma once

#include "zqs/keyed/recordkey.h"
#include "zqs/shared/shortcopy.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace zq::keyed {

// ---- byte order helpers ----
inline std::uint16_t load16(const std::uint8_t* p, bool big)
{
    return big ? static_cast<std::uint16_t>(p[0] << 8 | p[1]) : static_cast<std::uint16_t>(p[1] << 8 | p[0]);
}
inline void store16(std::uint8_t* p, std::uint16_t v, bool big)
{
    if (big) {
        p[0] = static_cast<std::uint8_t>(v >> 8);
        p[1] = static_cast<std::uint8_t>(v);
    } else {
        p[0] = static_cast<std::uint8_t>(v);
        p[1] = static_cast<std::uint8_t>(v >> 8);
    }
}
inline std::uint32_t load32(const std::uint8_t* p, bool big) { return loadRecno(p, big); }
inline void store32(std::uint8_t* p, std::uint32_t v, bool big) { storeRecno(p, v, big); }

// ---- internal header of a key file ----
constexpr int KIND_ISAM = 4;
constexpr int KIND_BTREE = 7;
constexpr int HEADER_BYTES = 15;
constexpr int MAX_HEADER = 256;

struct KeyFileHeader {
    std::int32_t recordCount = 0;
    std::int32_t fileVersion = 0; // ISAM: sorted entries
    int kind = 0;
    int recLen = 0;
    int headerLen = 0;
    int flags = 0;
    bool bigEndian = false;
    KeyLayout layout; // segments, byte order, collating order
};

// Parses the internal header and segment table of a key file from its first
// bytes: 0, 4122 (short, implausible, not a key file, too many segments or
// too short for them) or 632 (unknown collating design).
int parseKeyFileHeader(const std::uint8_t* bytes, int length, KeyFileHeader& out);
// Writes the header and segment table (headerLen bytes, zero-padded).
void writeKeyFileHeader(const KeyFileHeader& h, std::uint8_t* out);

// ---- B-tree, both versions ----
constexpr int ROOT_RECORD_OFFSET = 256;
constexpr int ROOT_RECORD_BYTES = 256;
constexpr int VERSION_OFFSET = 508;
constexpr int FIRST_NODE_OFFSET = 512;
constexpr int MAX_LEVELS = 12;

// ---- version 2 ----
constexpr int V2_NODE = 1024;
constexpr int V2_MAX_KEY = 128;

struct BtreeRoot {
    std::uint32_t firstRec = 1;
    int keyLength = 0;
    int maxBranchKeys = 0;
    int maxKeys = 0;
    int version = 2;
};
// A root record for keys of segmentBytes (capacities computed).
BtreeRoot makeBtreeRoot(int segmentBytes);
void readBtreeRoot(const std::uint8_t* p, bool big, BtreeRoot& out);
void writeBtreeRoot(const BtreeRoot& r, bool big, std::uint8_t* p);
// 0, or 4124 when the record does not fit keys of segmentBytes.
int checkBtreeRoot(const BtreeRoot& r, int segmentBytes);
inline std::int64_t v2NodeOffset(std::uint32_t n) { return 1024 * static_cast<std::int64_t>(n) - 512; }

// Field access to a version-2 node in a key file of the given geometry.
struct V2Geometry {
    int keyLength = 0;
    int maxKeys = 0;
    int maxBranchKeys = 0;
    bool big = false;
    int leafKeys() const { return 8 + 4 * maxKeys; }
    int branchKeys() const { return 8 + 4 * maxBranchKeys; }
    int childBase() const { return 1020 - 4 * maxBranchKeys; }
};
inline std::uint16_t v2ChangeCount(const std::uint8_t* n, bool big) { return load16(n, big); }
inline std::uint16_t v2Count(const std::uint8_t* n, bool big) { return load16(n + 2, big); }
inline bool v2IsLeaf(const std::uint8_t* n, bool big) { return load16(n + 4, big) != 0; }

// ---- version 1 ----
constexpr int V1_MAX_NODE = 512;

struct IndexHeader {
    std::uint32_t rootNode = 1;
    int keyLength = 0;
    int nodeBase = 0;
    int capacity = 0;
    int nodeSize = 0;
    int version = 1;
};
IndexHeader makeIndexHeader(int segmentBytes, int nodeSize);
void readIndexHeader(const std::uint8_t* p, bool big, IndexHeader& out);
void writeIndexHeader(const IndexHeader& h, bool big, std::uint8_t* p);
// 0, or 4124 when the header does not fit keys of segmentBytes and a node
// size of recLen, or a node cannot hold two keys.
int checkIndexHeader(const IndexHeader& h, int segmentBytes, int recLen);
inline std::int64_t v1NodeOffset(const IndexHeader& h, std::uint32_t n)
{
    return FIRST_NODE_OFFSET + static_cast<std::int64_t>(n - 1) * h.nodeSize;
}

// ---- ISAM ----
constexpr std::uint8_t ISAM_FIRST = '#';
constexpr std::uint8_t ISAM_FOLLOWING = '!';
constexpr std::uint8_t ISAM_APPENDED = ' ';
constexpr std::uint8_t ISAM_DELETED_BITS = 0x44;
constexpr std::uint8_t ISAM_NO_GAP = 0x01;
constexpr std::uint8_t ISAM_RUN_START = 0x02;
inline bool isamDeleted(std::uint8_t flag) { return (flag & ISAM_DELETED_BITS) != 0; }
// 0, or 4124 when the entry length does not match the segments.
int checkIsamHeader(const KeyFileHeader& h);

// ---- per-channel records ----

// Position of a channel in a B-tree (`BtreePath`): a node number, an index
// and the node's change count at each level, root at level 0.
struct BtreePath {
    std::uint32_t bp_rec[MAX_LEVELS] = {};
    std::int32_t level = -1; // leaf level of the position; -1 = none
    std::int32_t bp_keyIndex[MAX_LEVELS] = {};
    std::uint16_t changeCount[MAX_LEVELS] = {};
};
static_assert(sizeof(BtreePath) == 12 * 4 + 4 + 12 * 4 + 12 * 2);

// The last key read on a channel (`LastKeyRecord`):
//
//   0  size of the block (32)
//   4  ISAM: 1 when the entry came from the appended part (32)
//   8  ISAM: the entry's flag byte (8)
//   9  segment bytes of the key (segLen)
//   9 + segLen   record number, 0 = none (32)
//   13 + segLen  ISAM: entry number (32)
//
// The block is segLen + 16 bytes for B-tree channels and recLen + 16 for
// ISAM ones; the words are in the machine's order.
class LastKeyRecord {
public:
    LastKeyRecord() = default;
    LastKeyRecord(int segLen, bool isam);
    LastKeyRecord(const LastKeyRecord&) = default;
    LastKeyRecord(LastKeyRecord&&) = default;
    LastKeyRecord& operator=(LastKeyRecord&&) = default;
    // A block of the same size (every copy a keyed read makes of its
    // channel's place) is copied over in place.
    LastKeyRecord& operator=(const LastKeyRecord& other)
    {
        if (bytes_.size() == other.bytes_.size())
            copyBytes(reinterpret_cast<char*>(bytes_.data()), reinterpret_cast<const char*>(other.bytes_.data()),
                      bytes_.size());
        else
            bytes_ = other.bytes_;
        segLen_ = other.segLen_;
        isam_ = other.isam_;
        return *this;
    }
    int segLen() const { return segLen_; }
    int size() const { return static_cast<int>(bytes_.size()); }
    const std::uint8_t* data() const { return bytes_.data(); }
    const std::uint8_t* key() const { return bytes_.data() + 9; }
    std::uint8_t* key() { return bytes_.data() + 9; }
    std::uint32_t recno() const { return word(9 + segLen_); }
    void setRecno(std::uint32_t r) { setWord(9 + segLen_, r); }
    bool appended() const { return word(4) != 0; }
    void setAppended(bool a) { setWord(4, a ? 1 : 0); }
    std::uint8_t flag() const { return bytes_[8]; }
    void setFlag(std::uint8_t f) { bytes_[8] = f; }
    std::uint32_t entry() const { return isam_ ? word(13 + segLen_) : 0; }
    void setEntry(std::uint32_t e)
    {
        if (isam_)
            setWord(13 + segLen_, e);
    }
    // Everything but the size word back to zero.
    void clear();
    void set(const std::uint8_t* segBytes, std::uint32_t recno)
    {
        copyBytes(reinterpret_cast<char*>(key()), reinterpret_cast<const char*>(segBytes),
                  static_cast<std::size_t>(segLen_));
        setRecno(recno);
    }

private:
    std::uint32_t word(int off) const
    {
        std::uint32_t v;
        std::memcpy(&v, bytes_.data() + off, 4);
        return v;
    }
    void setWord(int off, std::uint32_t v) { std::memcpy(bytes_.data() + off, &v, 4); }
    std::vector<std::uint8_t> bytes_;
    int segLen_ = 0;
    bool isam_ = false;
};

} // namespace zq::keyed
