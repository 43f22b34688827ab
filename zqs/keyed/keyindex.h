// What the keyed access layer asks of a key file, whichever engine keeps
// it: version-1 or version-2 B-tree (chosen by the version byte at offset
// 508) or ISAM (kind 4).
//
// A channel's place in a key file is a KeyCursor: the B-tree path, the last
// entry read (the channel's last-key block) and, for ISAM, the sorted entry
// the walk stands on. position() moves a cursor by a read code and fills it
// in on success; on failure the cursor is left as it was. A next step walks
// the leaf level (the sorted run of ISAM) from where the cursor stands
// while the leaf is as the cursor saw it, and the tree only past its end.
//
// Codes: 104 the remembered entry again, 107 KEY= (the first entry whose
// leading bytes equal the value), 108 SEARCH>= (the first entry at or after
// the value), 105 prior, 109 last, 110 next. What the engines answer where
// they differ:
//
//   situation                       version 1      version 2   ISAM
//   next/prior/last, empty index    4270           4272        4270
//   prior without a position        4270           last entry  4270
//   104 for an entry deleted since  next greater   4272        the remembered record
#pragma once

#include "zqs/keyed/btree2.h"
#include "zqs/keyed/journal.h"
#include "zqs/keyed/keyformat.h"
#include "zqs/keyed/mappedfile.h"

#include <cstdint>
#include <memory>

namespace zq::keyed {

struct KeyCursor {
    BtreePath path;
    LastKeyRecord last;    // recno() 0: no entry read yet
    std::int32_t base = 0; // ISAM: the sorted entry the next step starts from
};

class KeyIndex {
public:
    virtual ~KeyIndex() = default;
    // 1 or 2 for the B-tree versions, 4 for ISAM.
    virtual int engine() const = 0;
    virtual int segLen() const = 0;
    virtual bool bigEndian() const = 0;
    // A cursor with a last-key block of the right size.
    KeyCursor newCursor() const;

    // Moves cur by code (value and length for 107 and 108). 0 with found
    // (segment bytes of the entry and its record number) or an error.
    virtual int position(KeyCursor& cur, int code, const std::uint8_t* value, int length, Found& found) = 0;

    // key: segment bytes and record number as buildRecordKey made them.
    // entry, when given, receives an ISAM entry's number (0 otherwise).
    virtual int insert(WriteSet& set, const std::uint8_t* key, std::uint32_t recno, std::uint32_t* entry) = 0;
    // Removes the entry; 4272 when it is not there. hint: the ISAM entry
    // number when known (checked before it is trusted), else 0.
    virtual int remove(WriteSet& set, const std::uint8_t* key, std::uint32_t recno, std::uint32_t hint) = 0;
    // 0, or 4123 at the first fault.
    virtual int verify() = 0;
    // Shared files: the file's size is looked at again at every operation.
    virtual void setShared(bool shared) = 0;
    // The record numbers of the entries that next steps from cur would most
    // likely give, as far as the engine has them at hand (the rest of a
    // leaf), up to max of them: a hint for reading ahead, nothing more.
    // Those from the from-th on go into recnos[from..]; the result is how
    // many there are (at most max).
    virtual int upcoming(const KeyCursor&, int /*from*/, std::uint32_t* /*recnos*/, int /*max*/) const { return 0; }
    // Engines whose leaves are short follow the cursor with a path of their
    // own instead: stepAhead hands out the record numbers of the entries
    // after path (one of this engine's positions) as far as one leaf holds
    // them, up to max, going on into the next leaf when path stands at its
    // leaf's end, and moves path onto the last one handed out. Only nodes as
    // the path saw them are trusted; 0: none at hand.
    virtual bool stepsAhead() const { return false; }
    virtual int stepAhead(BtreePath& /*path*/, std::uint32_t* /*recnos*/, int /*max*/) const { return 0; }
};

// Starts the engine a key file asks for: 0, 4124 (unknown version, a header
// that does not fit its segments) or 4122.
int openKeyIndex(MappedFile& file, const KeyFileHeader& header, std::unique_ptr<KeyIndex>& out);

// Writes what a new, empty key file needs after its internal header
// (header included): version 1 or 2 for a B-tree (kind 7), an ISAM file
// (kind 4) has no more than its header.
int createKeyFile(MappedFile& file, const KeyFileHeader& header, int version, WriteSet& set);

} // namespace zq::keyed
