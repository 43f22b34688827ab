// What the version-1 and version-2 B-tree engines share: node reads and
// writes of one operation, the search arguments, the checks and header
// fields of a B-tree key file, and the full writes of the bulk builders.
// Node layouts stay with each engine (keyformat.h describes both).
#pragma once

#include "zqs/keyed/journal.h"
#include "zqs/keyed/keyformat.h"
#include "zqs/keyed/mappedfile.h"

#include <cstddef>
#include <cstdint>

namespace zq::keyed {

// The node bytes one operation sees: the write set's copy where the
// operation changed them already (set may be null for reads), else the
// mapping's.
class TreeNodes {
public:
    TreeNodes(MappedFile& file, WriteSet* set) : file_(file), set_(set)
    {
        if (set_)
            slot_ = set_->addMapped(file);
    }

    // The size bytes at off, or null when they lie past the file's end. The
    // mapping is looked at again once per operation when they do, since
    // other processes append nodes.
    const std::uint8_t* read(std::int64_t off, int size)
    {
        if (const std::uint8_t* p = pending(off))
            return p;
        if (off + size > file_.size()) {
            if (refreshed_ || file_.refresh() != 0)
                return nullptr;
            refreshed_ = true;
            if (off + size > file_.size())
                return nullptr;
        }
        return file_.at(off);
    }
    // The bytes at off as the operation left them (header, root record):
    // the pending copy or the mapping's.
    const std::uint8_t* current(std::int64_t off) const
    {
        const std::uint8_t* p = pending(off);
        return p ? p : file_.at(off);
    }
    // A pending copy of size bytes at off, made from cur (zeros when null).
    // Only with a write set.
    std::uint8_t* change(std::int64_t off, int size, const std::uint8_t* cur)
    {
        return set_->change(slot_, off, size, cur);
    }
    // No pending copy of this file's bytes: the mapping is what reads see.
    bool untouched() const
    {
        if (!set_)
            return true;
        for (int i = 0, n = set_->pageCount(); i < n; ++i)
            if (set_->page(i).target == slot_)
                return false;
        return true;
    }
    // The file's size once the pending appends are made.
    std::int64_t sizeAfter() const { return set_->sizeAfter(slot_); }
    const MappedFile& file() const { return file_; }

private:
    const std::uint8_t* pending(std::int64_t off) const { return set_ ? set_->pending(slot_, off) : nullptr; }

    MappedFile& file_;
    WriteSet* set_;
    int slot_ = -1;
    bool refreshed_ = false;
};

// What a search looks for: the leading length bytes of value and, where not
// 0, a record number.
struct SearchArgs {
    const std::uint8_t* value = nullptr;
    int length = 0;
    std::uint32_t recno = 0;
};

// 0, or 4124 when the file is shorter than its header and root record or a
// key segment has no position or no length.
int checkTreeFile(const MappedFile& file, const KeyFileHeader& header);
// header as a B-tree key file keeps it.
KeyFileHeader treeFileHeader(const KeyFileHeader& header);
// Writes all of bytes at off: 0 or the error of the failed write (a full
// disk for a write that makes no progress).
int writeFully(int fd, const std::uint8_t* bytes, std::size_t length, std::int64_t off);

} // namespace zq::keyed
