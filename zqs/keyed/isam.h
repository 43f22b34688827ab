// The ISAM key file engine: a run of entries sorted by INDEX, then entries
// appended in arrival order, deletions marked in each entry's flag byte
// (layout in keyformat.h).
//
// A search finds the first live sorted entry at or after the key by binary
// search, then looks through the appended entries only when the gap bit of
// that sorted entry (0x01 clear: an appended key orders just before it) or
// the lack of one says an appended key may come first. Appending a key
// clears the gap bit of the sorted entry after it; deleting an entry whose
// gap bit is clear moves the clear bit on to the next live sorted entry.
//
// The cursor keeps the sorted entry the walk stands on (base) beside the
// entry it read, so that steps interleave the sorted run and the appended
// entries in key order.
#pragma once

#include "zqs/keyed/keyindex.h"

#include <vector>

namespace zq::keyed {

class Isam : public KeyIndex {
public:
    // 0, or 4124 when the entry length does not match the segments.
    int load(MappedFile& file, const KeyFileHeader& header);

    int engine() const override { return 4; }
    int segLen() const override { return recLen_ - RECNO_BYTES; }
    bool bigEndian() const override { return big_; }
    int position(KeyCursor& cur, int code, const std::uint8_t* value, int length, Found& found) override;
    int insert(WriteSet& set, const std::uint8_t* key, std::uint32_t recno, std::uint32_t* entry) override;
    int remove(WriteSet& set, const std::uint8_t* key, std::uint32_t recno, std::uint32_t hint) override;
    int verify() override;
    void setShared(bool shared) override { shared_ = shared; }
    int upcoming(const KeyCursor& cur, int from, std::uint32_t* recnos, int max) const override;

private:
    friend class IsamOps;
    MappedFile* file_ = nullptr;
    int headerLen_ = 0, recLen_ = 0;
    bool big_ = false;
    bool shared_ = false;
    // The key appended last and the sorted entry whose gap bit it cleared.
    std::vector<std::uint8_t> gapKey_;
    std::uint32_t gapRecno_ = 0, gapEntry_ = 0;
    // The entry count of the file size last seen.
    std::int64_t seenSize_ = -1;
    std::uint32_t seenTotal_ = 0;
    bool seenPartial_ = false;
};

} // namespace zq::keyed
