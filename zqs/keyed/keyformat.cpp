/*
 * Turns key file headers into structs and back, and tests them against the key segments.
 * parseKeyFileHeader() settles the byte order, which must be known before a tree record can be
 * read. The read functions take field values as they come, so the matching check has to follow.
 * The checks recompute capacities with the same formulas the make functions use, so a change to
 * one must be made in both.
 */
#include "zqs/keyed/keyformat.h"

#include "zqs/shared/errnums.h"

namespace zq::keyed {

int parseKeyFileHeader(const std::uint8_t* p, int length, KeyFileHeader& out)
{
    if (length < HEADER_BYTES)
        return ERR_INVALID_FILE_TYPE;
    bool big;
    // The two readings cannot both be in range: bytes 00 80 are 128 big-endian, and the other way
    // 32768, which the cast makes negative. The header length alone therefore settles the byte
    // order.
    int h = static_cast<std::int16_t>(load16(p + 11, true));
    if (h >= HEADER_BYTES && h <= MAX_HEADER) {
        big = true;
    } else {
        h = static_cast<std::int16_t>(load16(p + 11, false));
        if (h < HEADER_BYTES || h > MAX_HEADER)
            return ERR_INVALID_FILE_TYPE;
        big = false;
    }
    // Filled aside and copied at the end, so out is untouched on an error.
    KeyFileHeader r;
    r.bigEndian = big;
    r.recordCount = static_cast<std::int32_t>(load32(p, big));
    r.fileVersion = static_cast<std::int32_t>(load32(p + 4, big));
    r.kind = p[8];
    r.recLen = static_cast<std::int16_t>(load16(p + 9, big));
    r.headerLen = h;
    const int segCount = p[13];
    r.flags = p[14];
    if (r.kind != KIND_ISAM && r.kind != KIND_BTREE)
        return ERR_INVALID_FILE_TYPE;
    // The segment table must fit both the stated header and the bytes given: 3 segments need 15 +
    // 12 = 27. This keeps the loop below inside p.
    if (r.recLen < 1 || segCount > MAX_SEGMENTS || HEADER_BYTES + 4 * segCount > r.headerLen ||
        HEADER_BYTES + 4 * segCount > length)
        return ERR_INVALID_FILE_TYPE;
    const int nibble = r.flags & 0x0F;
    if (segCount > 0 && nibble != 0 && nibble != 4)
        return ERR_OLD_COLLATE_DESIGN;
    r.layout.count = segCount;
    r.layout.bigEndian = big;
    r.layout.alternate = nibble == 4;
    for (int i = 0; i < segCount; ++i) {
        const std::uint8_t* s = p + HEADER_BYTES + 4 * i;
        r.layout.segments[i].position = static_cast<std::int16_t>(load16(s, big));
        r.layout.segments[i].length = s[2];
        r.layout.segments[i].flags = s[3];
    }
    out = r;
    return 0;
}

// out needs headerLen bytes, and headerLen must be at least 15 + 4 * count, which is not tested
// here. The collation goes out through flags alone, so layout.alternate without the 4 in flags is
// lost on disk.
void writeKeyFileHeader(const KeyFileHeader& h, std::uint8_t* out)
{
    std::memset(out, 0, static_cast<std::size_t>(h.headerLen));
    const bool big = h.bigEndian;
    store32(out, static_cast<std::uint32_t>(h.recordCount), big);
    store32(out + 4, static_cast<std::uint32_t>(h.fileVersion), big);
    out[8] = static_cast<std::uint8_t>(h.kind);
    store16(out + 9, static_cast<std::uint16_t>(h.recLen), big);
    store16(out + 11, static_cast<std::uint16_t>(h.headerLen), big);
    out[13] = static_cast<std::uint8_t>(h.layout.count);
    out[14] = static_cast<std::uint8_t>(h.flags);
    for (int i = 0; i < h.layout.count; ++i) {
        std::uint8_t* s = out + HEADER_BYTES + 4 * i;
        store16(s, static_cast<std::uint16_t>(h.layout.segments[i].position), big);
        s[2] = static_cast<std::uint8_t>(h.layout.segments[i].length);
        s[3] = h.layout.segments[i].flags;
    }
}

BtreeRoot makeBtreeRoot(int segmentBytes)
{
    BtreeRoot r;
    r.keyLength = segmentBytes + RECNO_BYTES;
    // 1016 is a node less its 8-byte head; 1012 also leaves room for the one child a branch has
    // beyond its keys. For 20 segment bytes keyLength is 24, giving 1012 / 32 = 31 branch keys and
    // 1016 / 28 = 36 leaf keys.
    r.maxBranchKeys = 1012 / (r.keyLength + 8);
    r.maxKeys = 1016 / (r.keyLength + 4);
    return r;
}

void readBtreeRoot(const std::uint8_t* p, bool big, BtreeRoot& out)
{
    out.firstRec = load32(p, big);
    out.keyLength = load16(p + 244, big);
    out.maxBranchKeys = load16(p + 248, big);
    out.maxKeys = load16(p + 250, big);
    out.version = p[252];
}

void writeBtreeRoot(const BtreeRoot& r, bool big, std::uint8_t* p)
{
    std::memset(p, 0, ROOT_RECORD_BYTES);
    store32(p, r.firstRec, big);
    store16(p + 244, static_cast<std::uint16_t>(r.keyLength), big);
    store16(p + 248, static_cast<std::uint16_t>(r.maxBranchKeys), big);
    store16(p + 250, static_cast<std::uint16_t>(r.maxKeys), big);
    p[252] = static_cast<std::uint8_t>(r.version);
}

int checkBtreeRoot(const BtreeRoot& r, int segmentBytes)
{
    const BtreeRoot want = makeBtreeRoot(segmentBytes);
    if (r.version != 2 || r.firstRec != 1 || segmentBytes < 1 || r.keyLength != want.keyLength ||
        r.keyLength > V2_MAX_KEY || r.maxBranchKeys != want.maxBranchKeys || r.maxKeys != want.maxKeys)
        return ERR_BAD_FILE_HEADER;
    return 0;
}

IndexHeader makeIndexHeader(int segmentBytes, int nodeSize)
{
    IndexHeader h;
    h.keyLength = segmentBytes;
    h.nodeSize = nodeSize;
    h.nodeBase = FIRST_NODE_OFFSET - nodeSize;
    // The 8 bytes are the two words and link 0. With 20-byte keys a 256-byte node holds 248 / 24 =
    // 10 of them, and nodeBase is 256.
    h.capacity = (nodeSize - 8) / (segmentBytes + 4);
    return h;
}

void readIndexHeader(const std::uint8_t* p, bool big, IndexHeader& out)
{
    out.rootNode = load32(p, big);
    out.keyLength = load16(p + 244, big);
    out.nodeBase = static_cast<std::int16_t>(load16(p + 246, big));
    out.capacity = load16(p + 248, big);
    out.nodeSize = load16(p + 250, big);
    out.version = p[252];
}

void writeIndexHeader(const IndexHeader& h, bool big, std::uint8_t* p)
{
    std::memset(p, 0, ROOT_RECORD_BYTES);
    store32(p, h.rootNode, big);
    store16(p + 244, static_cast<std::uint16_t>(h.keyLength), big);
    store16(p + 246, static_cast<std::uint16_t>(h.nodeBase), big);
    store16(p + 248, static_cast<std::uint16_t>(h.capacity), big);
    store16(p + 250, static_cast<std::uint16_t>(h.nodeSize), big);
    p[252] = static_cast<std::uint8_t>(h.version);
}

int checkIndexHeader(const IndexHeader& h, int segmentBytes, int recLen)
{
    if (h.version != 1 || segmentBytes < 1 || h.keyLength != segmentBytes || h.nodeSize != recLen ||
        h.nodeSize > V1_MAX_NODE || h.nodeSize < 8 || h.nodeBase != FIRST_NODE_OFFSET - h.nodeSize ||
        h.rootNode < 1)
        return ERR_BAD_FILE_HEADER;
    // The test above leaves keyLength at least 1, so the division is defined. A 64-byte node with
    // 30-byte keys holds 56 / 34 = 1 and is refused.
    if (h.capacity < 2 || h.capacity != (h.nodeSize - 8) / (h.keyLength + 4))
        return ERR_BAD_FILE_HEADER;
    return 0;
}

int checkIsamHeader(const KeyFileHeader& h)
{
    // recLen leaves out the flag byte: 20 segment bytes give 24, while the entry takes 25 on disk.
    if (h.kind != KIND_ISAM || h.layout.count < 1 || h.recLen != h.layout.segmentBytes() + RECNO_BYTES)
        return ERR_BAD_FILE_HEADER;
    if (h.fileVersion < 0)
        return ERR_BAD_FILE_HEADER;
    return 0;
}

// With 20 segment bytes the block is 36 bytes for a B-tree and 40 for ISAM. The entry number lies
// at bytes 33 to 36, which only the larger block holds; that is why entry() and setEntry() test
// isam_.
LastKeyRecord::LastKeyRecord(int segLen, bool isam)
    : bytes_(static_cast<std::size_t>(segLen + (isam ? RECNO_BYTES : 0) + 16)), segLen_(segLen), isam_(isam)
{
    setWord(0, static_cast<std::uint32_t>(bytes_.size()));
}

void LastKeyRecord::clear()
{
    std::memset(bytes_.data() + 4, 0, bytes_.size() - 4);
}

} // namespace zq::keyed
