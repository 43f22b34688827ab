// The version-2 engine behind the common interface (keyindex.h), declared
// here so that a read in key order can step it inline.
#pragma once

#include "zqs/keyed/btree2.h"
#include "zqs/keyed/keyindex.h"
#include "zqs/shared/errnums.h"

#include <algorithm>

namespace zq::keyed {

class Btree2Index final : public KeyIndex {
public:
    int load(MappedFile& file, const KeyFileHeader& header) { return tree_.load(file, header); }
    int engine() const override { return 2; }
    int segLen() const override { return tree_.segLen(); }
    bool bigEndian() const override { return tree_.bigEndian(); }
    void setShared(bool shared) override { tree_.setShared(shared); }
    bool stepsAhead() const override { return true; }
    int stepAhead(BtreePath& path, std::uint32_t* recnos, int max) const override
    {
        return tree_.stepAhead(path, recnos, max);
    }
    int verify() override { return tree_.verify(); }
    // The engine itself, for reads that step it inline.
    const Btree2& tree() const { return tree_; }

    int position(KeyCursor& cur, int code, const std::uint8_t* value, int length, Found& found) override
    {
        // In key order the leaf level is walked from where the cursor
        // stands; the tree's step, on a copy of the path, only when that
        // cannot be done.
        if (code == CODE_NEXT && tree_.stepInLeaf(cur.path, found)) {
            cur.last.set(found.key, found.recno);
            return 0;
        }
        return positionElse(cur, code, value, length, found);
    }

    int insert(WriteSet& set, const std::uint8_t* key, std::uint32_t recno, std::uint32_t* entry) override
    {
        if (entry)
            *entry = 0;
        return tree_.insert(set, key, recno);
    }
    int remove(WriteSet& set, const std::uint8_t* key, std::uint32_t recno, std::uint32_t) override
    {
        return tree_.remove(set, key, recno);
    }

private:
    // Kept out of position, whose in-leaf step then runs in a smaller frame.
    [[gnu::noinline]] int positionElse(KeyCursor& cur, int code, const std::uint8_t* value, int length, Found& found)
    {
        if (code == CODE_NEXT && tree_.stepAcross(cur.path, found)) {
            cur.last.set(found.key, found.recno);
            return 0;
        }
        return walk(cur, code, value, length, found);
    }
    // Any code through the tree's operations, on a copy of the path that
    // the cursor takes only when they answer.
    [[gnu::noinline]] int walk(KeyCursor& cur, int code, const std::uint8_t* value, int length, Found& found)
    {
        BtreePath path = cur.path;
        int r;
        switch (code) {
        case CODE_EXACT:
            r = tree_.search(path, CODE_EXACT, cur.last.key(), segLen(), cur.last.recno(), found);
            break;
        case CODE_EQUAL:
        case CODE_AT_OR_AFTER:
            r = tree_.search(path, code, value, std::clamp(length, 0, segLen()), 0, found);
            break;
        case CODE_NEXT:
            r = tree_.next(path, cur.last.key(), cur.last.recno(), found);
            break;
        case CODE_PRIOR:
            r = tree_.prior(path, cur.last.key(), cur.last.recno(), found);
            break;
        case CODE_LAST:
            r = tree_.last(path, found);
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

    Btree2 tree_;
};

} // namespace zq::keyed
