/*
 * Chooses the engine for a key file and hands it back as a KeyIndex, so callers need not know
 * which one runs. The kind decides first and, for B-trees, the version byte at 508. out is set
 * only after the engine's load() succeeds, so a failed open leaves it as it was.
 */
#include "zqs/keyed/keyindex.h"

#include "zqs/keyed/btree1.h"
#include "zqs/keyed/btree2index.h"
#include "zqs/keyed/isam.h"
#include "zqs/shared/errnums.h"

#include <algorithm>

namespace zq::keyed {

KeyCursor KeyIndex::newCursor() const
{
    KeyCursor c;
    // An ISAM block is longer by the entry number, so it must be shaped for this engine.
    c.last = LastKeyRecord(segLen(), engine() == 4);
    return c;
}

int openKeyIndex(MappedFile& file, const KeyFileHeader& header, std::unique_ptr<KeyIndex>& out)
{
    // Keys are built into buffers of KEY_BUFFER bytes.
    if (header.layout.segmentBytes() > MAX_KEY_BYTES)
        return ERR_BAD_FILE_HEADER;
    if (header.kind == KIND_ISAM) {
        auto isam = std::make_unique<Isam>();
        if (int r = isam->load(file, header))
            return r;
        out = std::move(isam);
        return 0;
    }
    if (header.kind != KIND_BTREE)
        return ERR_INVALID_FILE_TYPE;
    // Byte 508 is read next, so the file must reach past it. ISAM files have no such byte and have
    // already returned.
    if (file.size() < FIRST_NODE_OFFSET)
        return ERR_BAD_FILE_HEADER;
    switch (file.at(VERSION_OFFSET)[0]) {
    case 1: {
        auto tree = std::make_unique<Btree1>();
        if (int r = tree->load(file, header))
            return r;
        out = std::move(tree);
        return 0;
    }
    case 2: {
        auto tree = std::make_unique<Btree2Index>();
        if (int r = tree->load(file, header))
            return r;
        out = std::move(tree);
        return 0;
    }
    default:
        return ERR_BAD_FILE_HEADER;
    }
}

int createKeyFile(MappedFile& file, const KeyFileHeader& header, int version, WriteSet& set)
{
    if (header.kind == KIND_ISAM) {
        // Tested before the write set is touched. An ISAM file starts as its header alone, and
        // version plays no part.
        KeyFileHeader h = header;
        if (checkIsamHeader(h) != 0)
            return ERR_BAD_FILE_HEADER;
        const int slot = set.addMapped(file);
        writeKeyFileHeader(h, set.change(slot, 0, h.headerLen, nullptr));
        return 0;
    }
    // Every version other than 1 goes to Btree2.
    return version == 1 ? Btree1::create(file, header, set) : Btree2::create(file, header, set);
}

} // namespace zq::keyed
