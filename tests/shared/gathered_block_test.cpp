// A gathered block written to a file that takes only so many bytes: what
// reached the file whole leaves the block, the rest stays in order, and
// nothing is ever thrown away.
#include "zqs/shared/gatheredblock.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

using namespace zq;

namespace {

// A file that takes at most `room` more bytes per write-out.
struct FakeFile {
    std::string bytes;
    long long room = 0;
};

long long writeTo(void* c, const char* data, std::int64_t count, std::int64_t at)
{
    auto* f = static_cast<FakeFile*>(c);
    if (at != static_cast<std::int64_t>(f->bytes.size()))
        return -2; // a gap or an overlap: the block lost its place
    const long long n = std::min<long long>(count, f->room);
    if (n <= 0) {
        errno = ENOSPC;
        return -1;
    }
    f->bytes.append(data, static_cast<std::size_t>(n));
    f->room -= n;
    return n;
}

TEST(GatheredBlock, WhatDoesNotFitStaysInOrderUntilThereIsRoom)
{
    struct Case {
        const char* what;
        long long firstRoom;
        long long reached;
        long long whole;
        int heldRecords;
    } cases[] = {
        {"no room at all", 0, -1, 0, 10},
        {"room ending inside the fourth record", 35, 35, 30, 7},
        {"room ending on a record's end", 40, 40, 40, 6},
        {"room ending inside the first record", 5, 5, 0, 10},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        GatheredBlock block;
        block.begin(0, 1000);
        std::string all;
        for (int i = 0; i < 10; ++i) {
            const std::string record = "record " + std::to_string(i) + ".\n"; // 10 bytes
            block.add(record.data(), static_cast<int>(record.size()));
            all += record;
        }
        FakeFile file{"", k.firstRoom};
        GatheredBlock::Outcome out = block.writeOut(writeTo, &file);
        EXPECT_FALSE(out.done);
        EXPECT_TRUE(block.held());
        EXPECT_EQ(out.reached, k.reached);
        EXPECT_EQ(out.whole, k.whole);
        EXPECT_EQ(block.records(), k.heldRecords);
        EXPECT_EQ(block.at(), k.whole);
        // A held block takes nothing more, even where it would follow.
        EXPECT_FALSE(block.takes(block.at() + block.bytes(), 10, 1000));
        // The caller cuts the torn part off; then there is room.
        file.bytes.resize(static_cast<std::size_t>(k.whole));
        file.room = 1000;
        out = block.writeOut(writeTo, &file);
        EXPECT_TRUE(out.done);
        EXPECT_TRUE(block.empty());
        EXPECT_FALSE(block.held());
        EXPECT_EQ(file.bytes, all);
    }
}

TEST(GatheredBlock, TakesOnlyWritesThatFollowWithinTheBound)
{
    GatheredBlock block;
    EXPECT_FALSE(block.takes(0, 1, 100)); // empty: a block is begun, not joined
    block.begin(50, 100);
    block.add("0123456789", 10);
    EXPECT_TRUE(block.takes(60, 90, 100));
    EXPECT_FALSE(block.takes(60, 91, 100));
    EXPECT_FALSE(block.takes(59, 1, 100));
    EXPECT_FALSE(block.takes(61, 1, 100));
}

} // namespace
