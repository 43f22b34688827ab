/*
 * Checks B-tree key files in two ways: byte for byte against images built by hand, and by
 * behaviour against a sorted std::set. Tests create or open a file through V2File, change it with
 * insert and remove, and read it through kf.tree, where a BtreePath holds the position and a Found
 * receives the entry. An entry is a key together with its record number, and both take part in the
 * order. The file is a 256-byte header, a 256-byte root record and then nodes of 1024 bytes, which
 * is where the literal offsets come from. Expected results recur throughout: 4272 for not found or
 * empty, 4270 for stepping past an end, 4123 for a broken tree or order.
 */
#include "keyfixture.h"

#include <gtest/gtest.h>

#include <random>
#include <set>

namespace {

using namespace keytest;

// Little-endian field writers for the hand-made expected files.
void put16(std::vector<std::uint8_t>& f, std::size_t off, int v)
{
    f[off] = static_cast<std::uint8_t>(v);
    f[off + 1] = static_cast<std::uint8_t>(v >> 8);
}
void put32(std::vector<std::uint8_t>& f, std::size_t off, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        f[off + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Header, root record and an empty node area for one 8-byte segment.
std::vector<std::uint8_t> expectedStart(std::size_t size)
{
    // Bytes not set below must be zero in the real file too, since callers compare whole files.
    // The capacities are rounded down: a branch entry takes 4 + 12 + 4 bytes for record number,
    // key and child, giving 50, and a leaf entry takes 4 + 12, giving 63.
    std::vector<std::uint8_t> f(size, 0);
    f[8] = 7;           // kind: B-tree
    put16(f, 9, 256);   // record length
    put16(f, 11, 256);  // header length
    f[13] = 1;          // one segment
    put16(f, 15, 1);    // at position 1
    f[17] = 8;          // 8 bytes long
    put32(f, 256, 1);   // root node
    put16(f, 256 + 244, 12); // key length 8 + 4
    put16(f, 256 + 248, 50); // 1012 / 20
    put16(f, 256 + 250, 63); // 1016 / 16
    f[508] = 2;              // version
    return f;
}

// A leaf at node n holding keys first..first+count-1 with equal record numbers.
void expectedLeaf(std::vector<std::uint8_t>& f, std::uint32_t n, int changeCount, int first, int count)
{
    // Nodes count from 1 and follow the 512 bytes of header and root record: node 1 is at 512,
    // node 2 at 1536, node 3 at 2560.
    const std::size_t base = 1024 * n - 512;
    put16(f, base, changeCount);
    put16(f, base + 2, count);
    // A 1 here marks a leaf and a 0 a branch.
    put16(f, base + 4, 1);
    for (int i = 0; i < count; ++i) {
        // Each record number is stored twice, once in this array and once as the last four bytes
        // of its key.
        put32(f, base + 8 + 4 * static_cast<std::size_t>(i), static_cast<std::uint32_t>(first + i));
        const std::string k = numKey(first + i);
        // The key array starts behind room for 63 record numbers, however many are in use: 8 + 252
        // = 260 bytes into the node.
        const std::size_t at = base + 8 + 4 * 63 + static_cast<std::size_t>(i) * 12;
        std::memcpy(&f[at], k.data(), 8);
        put32(f, at + 8, static_cast<std::uint32_t>(first + i));
    }
}

TEST(Btree2File, NewFileIsOneEmptyLeafOf1536Bytes)
{
    ScratchDir dir;
    V2File kf;
    ASSERT_EQ(kf.create(dir.file("k.idx"), btreeHeader(8)), 0);
    std::vector<std::uint8_t> want = expectedStart(1536);
    put16(want, 516, 1); // node 1: a leaf with no keys
    // 1536 bytes are the 512 leading bytes and one node. The vectors are compared whole, so a
    // stray byte anywhere fails.
    EXPECT_EQ(readAll(kf.path), want);
    BtreePath p;
    Found f;
    EXPECT_EQ(kf.tree.first(p, f), 4272);
    EXPECT_EQ(kf.tree.last(p, f), 4272);
    EXPECT_EQ(kf.tree.search(p, CODE_AT_OR_AFTER, bytes("0"), 1, 0, f), 4272);
    EXPECT_EQ(kf.tree.verify(), 0);
}

TEST(Btree2File, RootSplitAfter64AscendingKeys)
{
    ScratchDir dir;
    V2File kf;
    ASSERT_EQ(kf.create(dir.file("k.idx"), btreeHeader(8)), 0);
    for (int i = 1; i <= 64; ++i)
        ASSERT_EQ(kf.insert(bytes(numKey(i)), static_cast<std::uint32_t>(i)), 0);
    // The full root leaf (63 writes) splits: node 1 is written with the left
    // half (64), node 2 gets the right half, node 3 a copy of the left half,
    // and node 1 is written again as a branch over them (65).
    std::vector<std::uint8_t> want = expectedStart(512 + 3 * 1024);
    // This is the change count of node 1: 63 inserts, one write of the left half and one as a
    // branch make 65.
    put16(want, 512, 65);
    put16(want, 514, 1);
    put16(want, 516, 0);
    put32(want, 512 + 8, 32); // separator: key 32, record 32
    // Branch arrays are sized for 50 entries, not 63, so the keys start 8 + 200 bytes into the
    // node.
    const std::size_t sepAt = 512 + 8 + 4 * 50;
    std::memcpy(&want[sepAt], numKey(32).data(), 8);
    put32(want, sepAt + 8, 32);
    // The children fill the end of the node: 51 of them take 204 bytes, so the first is at 1024 -
    // 204 = 820, the same as 1020 - 200.
    const std::size_t kids = 512 + 1020 - 4 * 50;
    // The left child is node 3 and the right one node 2, because the right half is written out
    // first.
    put32(want, kids, 3);
    put32(want, kids + 4, 2);
    // The right leaf starts with the separator key itself and holds 32 to 64, which is 33 keys,
    // with a change count of 0.
    expectedLeaf(want, 2, 0, 32, 33);
    // The left leaf is copied from node 1 after its 64th write, so it carries that change count
    // along with keys 1 to 31.
    expectedLeaf(want, 3, 64, 1, 31);
    EXPECT_EQ(readAll(kf.path), want);
    EXPECT_EQ(kf.tree.verify(), 0);
}

TEST(Btree2File, InsertingAnEntryTwiceWritesNothing)
{
    ScratchDir dir;
    V2File kf;
    ASSERT_EQ(kf.create(dir.file("k.idx"), btreeHeader(8)), 0);
    ASSERT_EQ(kf.insert(bytes(numKey(5)), 5), 0);
    const auto before = readAll(kf.path);
    // The repeated insert reports success, yet the bytes must stay equal, change counts included.
    ASSERT_EQ(kf.insert(bytes(numKey(5)), 5), 0);
    EXPECT_EQ(readAll(kf.path), before);
    // A removal needs both parts to match: the first call has an absent key, the second a present
    // key with the wrong record number.
    EXPECT_EQ(kf.remove(bytes(numKey(6)), 6), 4272);
    EXPECT_EQ(kf.remove(bytes(numKey(5)), 6), 4272);
    ASSERT_EQ(kf.remove(bytes(numKey(5)), 5), 0);
    BtreePath p;
    Found f;
    EXPECT_EQ(kf.tree.first(p, f), 4272);
}

// Search table over keys with repeated leading parts: (key, record).
TEST(Btree2Search, KeyEqualAndAtOrAfter)
{
    ScratchDir dir;
    V2File kf;
    ASSERT_EQ(kf.create(dir.file("k.idx"), btreeHeader(6)), 0);
    // The entries are inserted out of order, and AB0001 comes with record 9 before 5, so the
    // results depend on sorting and not on arrival.
    const std::pair<const char*, std::uint32_t> entries[] = {
        {"AB0001", 9}, {"AB0001", 5}, {"AB0002", 1}, {"AC0000", 7}, {"BA0000", 3}, {"ZZZZZZ", 2}};
    for (const auto& e : entries)
        ASSERT_EQ(kf.insert(bytes(e.first), e.second), 0);
    // For a failing case the key and record are placeholders and are not compared.
    struct Case {
        int code;
        const char* value;
        int result;
        const char* key;
        std::uint32_t recno;
    } cases[] = {
        {CODE_EQUAL, "AB", 0, "AB0001", 5}, // the smallest record among the first such key
        {CODE_EQUAL, "AB0001", 0, "AB0001", 5},
        {CODE_EQUAL, "AB0002", 0, "AB0002", 1},
        {CODE_EQUAL, "AB0003", 4272, nullptr, 0},
        {CODE_EQUAL, "AD", 4272, nullptr, 0},
        {CODE_EQUAL, "ZZZZZZ", 0, "ZZZZZZ", 2},
        {CODE_AT_OR_AFTER, "AB", 0, "AB0001", 5},
        {CODE_AT_OR_AFTER, "AB0003", 0, "AC0000", 7},
        {CODE_AT_OR_AFTER, "AD", 0, "BA0000", 3},
        {CODE_AT_OR_AFTER, "", 0, "AB0001", 5},
        {CODE_AT_OR_AFTER, "ZZZZZZZ", 0, "ZZZZZZ", 2},
        {CODE_AT_OR_AFTER, "\xff", 4272, nullptr, 0},
        {CODE_EQUAL, "\xff", 4272, nullptr, 0},
    };
    for (const Case& c : cases) {
        BtreePath p;
        Found f;
        // The length makes a shorter value a leading part: "AB" compares two bytes and an empty
        // value none, which matches the first entry. "ZZZZZZZ" is longer than the 6-byte key and
        // still finds "ZZZZZZ".
        const int len = static_cast<int>(std::strlen(c.value));
        ASSERT_EQ(kf.tree.search(p, c.code, bytes(c.value), len, 0, f), c.result) << c.code << " " << c.value;
        if (c.result == 0) {
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(f.key), 6), c.key) << c.value;
            EXPECT_EQ(f.recno, c.recno) << c.value;
        } else {
            // A new BtreePath has level -1, meaning no position, and a failed search must leave it
            // so.
            EXPECT_EQ(p.level, -1) << "a failed search keeps the position";
        }
    }
    BtreePath p;
    Found f;
    EXPECT_EQ(kf.tree.search(p, CODE_EXACT, bytes("AB0001"), 6, 9, f), 0);
    EXPECT_EQ(f.recno, 9u);
    // Record 6 lies between the stored 5 and 9, so an exact search must not slide on to the next
    // one.
    EXPECT_EQ(kf.tree.search(p, CODE_EXACT, bytes("AB0001"), 6, 6, f), 4272);
}

// Walks the whole tree both ways and compares it with the model.
void expectSameAsModel(V2File& kf, const std::set<std::pair<std::string, std::uint32_t>>& model)
{
    const int seg = kf.tree.segLen();
    std::vector<std::pair<std::string, std::uint32_t>> fwd, back;
    BtreePath p;
    Found f;
    int r = kf.tree.first(p, f);
    while (r == 0) {
        fwd.emplace_back(std::string(reinterpret_cast<const char*>(f.key), static_cast<std::size_t>(seg)), f.recno);
        // The entry just found goes back in as the starting point, and the same Found receives the
        // next one.
        r = kf.tree.next(p, f.key, f.recno, f);
    }
    // Walking off the end gives 4270, while first on an empty tree gives 4272 before a step is
    // made.
    ASSERT_EQ(r, model.empty() ? 4272 : 4270);
    // The path is reset because prior without a position starts at the last entry, so the backward
    // walk needs no call to last.
    p = BtreePath();
    r = kf.tree.prior(p, nullptr, 0, f);
    while (r == 0) {
        back.emplace_back(std::string(reinterpret_cast<const char*>(f.key), static_cast<std::size_t>(seg)), f.recno);
        r = kf.tree.prior(p, f.key, f.recno, f);
    }
    std::vector<std::pair<std::string, std::uint32_t>> want(model.begin(), model.end());
    // The set orders by key bytes and then by record number, the order the tree must keep, so the
    // lists can be compared directly.
    ASSERT_EQ(fwd, want);
    std::reverse(back.begin(), back.end());
    ASSERT_EQ(back, want);
}

// keySpace limits how many different keys are drawn: a small one forces many records under the
// same key.
struct ModelCase {
    int segLength;
    bool big;
    int keySpace;
    unsigned seed;
};

class Btree2Model : public ::testing::TestWithParam<ModelCase> {};

// Random inserts and deletes against a sorted set; the tree verifies and
// reads back the same after each round, and every entry is found by search.
TEST_P(Btree2Model, RandomChangesMatchASortedSet)
{
    const ModelCase mc = GetParam();
    ScratchDir dir;
    V2File kf;
    ASSERT_EQ(kf.create(dir.file("k.idx"), btreeHeader(mc.segLength, mc.big)), 0);
    std::set<std::pair<std::string, std::uint32_t>> model;
    std::mt19937 rng(mc.seed);
    auto makeKey = [&](int n) {
        std::string k = numKey(n, 6);
        // The text is cut when the segment is shorter and filled up with x when it is longer, so
        // each key has exactly the segment length.
        k.resize(static_cast<std::size_t>(mc.segLength), 'x');
        return k;
    };
    for (int round = 0; round < 12; ++round) {
        // Rounds 3, 7 and 11 shrink the tree: about a third of their steps insert and the rest
        // remove.
        const bool growing = round % 4 != 3;
        for (int i = 0; i < 400; ++i) {
            // The empty test comes before the removal branch, which would otherwise take a
            // remainder by zero and advance past the end.
            if (growing || model.empty() || rng() % 3 == 0) {
                const std::string k = makeKey(static_cast<int>(rng() % static_cast<unsigned>(mc.keySpace)));
                // With 50 record numbers the same pair can be drawn again; the tree accepts it
                // without a change and the set ignores it, so the two stay equal.
                const std::uint32_t rec = 1 + rng() % 50;
                ASSERT_EQ(kf.insert(bytes(k), rec), 0);
                model.emplace(k, rec);
            } else {
                auto it = model.begin();
                std::advance(it, static_cast<long>(rng() % model.size()));
                // The iterator supplies the key and record here, so it has to be erased from the
                // model after the removal.
                ASSERT_EQ(kf.remove(bytes(it->first), it->second), 0) << round << " " << i;
                model.erase(it);
            }
        }
        ASSERT_EQ(kf.tree.verify(), 0) << "round " << round;
        expectSameAsModel(kf, model);
    }
    for (const auto& e : model) {
        BtreePath p;
        Found f;
        ASSERT_EQ(kf.tree.search(p, CODE_EXACT, bytes(e.first), mc.segLength, e.second, f), 0);
    }
    // Empty it again entry by entry, in random order.
    std::vector<std::pair<std::string, std::uint32_t>> all(model.begin(), model.end());
    std::shuffle(all.begin(), all.end(), rng);
    for (std::size_t i = 0; i < all.size(); ++i) {
        ASSERT_EQ(kf.remove(bytes(all[i].first), all[i].second), 0);
        model.erase(all[i]);
        // A full check after each removal would be slow on a large tree, so it is done at 0, 97,
        // 194 and so on.
        if (i % 97 == 0) {
            ASSERT_EQ(kf.tree.verify(), 0) << i;
        }
    }
    ASSERT_EQ(kf.tree.verify(), 0);
    // The model is empty by now, so this checks that an emptied tree answers 4272 like a new one.
    expectSameAsModel(kf, model);
}

// The shapes stress different things. By the sums in expectedStart, a 124-byte segment leaves 1016
// / 132 = 7 keys per leaf and so a deep tree. A key space of 40 allows at most 40 * 50 = 2000
// different entries, which makes long runs of one key. The second case uses the big-endian form.
// Each case has a fixed seed.
INSTANTIATE_TEST_SUITE_P(Shapes, Btree2Model,
                         ::testing::Values(ModelCase{8, false, 5000, 1}, ModelCase{8, true, 300, 2},
                                           ModelCase{124, false, 5000, 3}, ModelCase{60, false, 40, 4},
                                           ModelCase{1, false, 10, 5}));

TEST(Btree2Steps, NextAfterTheEndKeepsThePosition)
{
    ScratchDir dir;
    V2File kf;
    ASSERT_EQ(kf.create(dir.file("k.idx"), btreeHeader(8)), 0);
    for (int i = 1; i <= 200; ++i)
        ASSERT_EQ(kf.insert(bytes(numKey(i)), static_cast<std::uint32_t>(i)), 0);
    BtreePath p;
    Found f;
    ASSERT_EQ(kf.tree.last(p, f), 0);
    EXPECT_EQ(f.recno, 200u);
    // The failed step must not move the path: prior from key 200 then gives 199, as if next had
    // not been called. The same holds at the front below.
    EXPECT_EQ(kf.tree.next(p, f.key, f.recno, f), 4270);
    ASSERT_EQ(kf.tree.prior(p, bytes(numKey(200)), 200, f), 0);
    EXPECT_EQ(f.recno, 199u);
    ASSERT_EQ(kf.tree.first(p, f), 0);
    EXPECT_EQ(kf.tree.prior(p, f.key, f.recno, f), 4270);
    ASSERT_EQ(kf.tree.next(p, bytes(numKey(1)), 1, f), 0);
    EXPECT_EQ(f.recno, 2u);
    // Without a position, next is the first entry and prior the last.
    BtreePath none;
    ASSERT_EQ(kf.tree.next(none, nullptr, 0, f), 0);
    EXPECT_EQ(f.recno, 1u);
    // The call to next gave this path a position, so it has to be cleared before prior can start
    // from the end.
    none = BtreePath();
    ASSERT_EQ(kf.tree.prior(none, nullptr, 0, f), 0);
    EXPECT_EQ(f.recno, 200u);
}

// Two positions on one file, one stepping forward and one back, in turn,
// while entries come and go around them: each gets its own next entry.
TEST(Btree2Steps, TwoPositionsSteppingInTurnWhileTheTreeChanges)
{
    ScratchDir dir;
    V2File kf;
    ASSERT_EQ(kf.create(dir.file("k.idx"), btreeHeader(8)), 0);
    for (int i = 0; i < 1000; i += 2)
        ASSERT_EQ(kf.insert(bytes(numKey(i)), static_cast<std::uint32_t>(i + 1)), 0);
    BtreePath a, b;
    Found fa, fb;
    ASSERT_EQ(kf.tree.first(a, fa), 0);
    ASSERT_EQ(kf.tree.search(b, CODE_EQUAL, bytes(numKey(500)), 8, 0, fb), 0);
    // The keys are copied out because the next step overwrites fa and fb.
    std::string lastA(reinterpret_cast<const char*>(fa.key), 8), lastB(reinterpret_cast<const char*>(fb.key), 8);
    std::uint32_t recA = fa.recno, recB = fb.recno;
    for (int step = 0; step < 200; ++step) {
        // Odd keys appear behind and ahead of both, and even ones vanish.
        ASSERT_EQ(kf.insert(bytes(numKey(2 * step + 1)), static_cast<std::uint32_t>(2 * step + 2)), 0);
        if (step % 3 == 0) {
            // The removed keys run from 998 down to 602, above both positions, so neither path
            // loses the entry it stands on.
            ASSERT_EQ(kf.remove(bytes(numKey(998 - 2 * step)), static_cast<std::uint32_t>(999 - 2 * step)), 0);
        }
        ASSERT_EQ(kf.tree.next(a, bytes(lastA), recA, fa), 0);
        ASSERT_EQ(kf.tree.prior(b, bytes(lastB), recB, fb), 0);
        const std::string ka(reinterpret_cast<const char*>(fa.key), 8), kb(reinterpret_cast<const char*>(fb.key), 8);
        // Strict progress shows that a changed tree does not make a path repeat an entry or turn
        // back.
        EXPECT_GT(ka, lastA);
        EXPECT_LT(kb, lastB);
        // Nothing between the last key and the new one is skipped.
        Found g;
        BtreePath q;
        // The entry after (lastA, recA) is the first at or after (lastA, recA + 1). It is found
        // from the root with a fresh path, so it checks next independently of the path a has kept.
        ASSERT_EQ(kf.tree.search(q, CODE_AT_OR_AFTER, bytes(lastA), 8, recA + 1, g), 0);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(g.key), 8), ka);
        ASSERT_EQ(kf.tree.search(q, CODE_EXACT, bytes(kb), 8, fb.recno, g), 0);
        // The backward step is checked in reverse: the entry that follows the new one must be the
        // one b came from.
        ASSERT_EQ(kf.tree.next(q, g.key, g.recno, g), 0);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(g.key), 8), lastB);
        lastA = ka;
        recA = fa.recno;
        lastB = kb;
        recB = fb.recno;
    }
    EXPECT_EQ(kf.tree.verify(), 0);
}

TEST(Btree2Steps, DeletingTheFirstEntryOfALeafMendsItsSeparator)
{
    ScratchDir dir;
    V2File kf;
    ASSERT_EQ(kf.create(dir.file("k.idx"), btreeHeader(8)), 0);
    for (int i = 1; i <= 64; ++i)
        ASSERT_EQ(kf.insert(bytes(numKey(i)), static_cast<std::uint32_t>(i)), 0);
    // Node 2 starts with key 32, the root's separator.
    ASSERT_EQ(kf.remove(bytes(numKey(32)), 32), 0);
    auto f = readAll(kf.path);
    // Byte 720 is the first key of the root. The separator must follow the new first entry of node
    // 2, now key 33, and the byte checked below is its record number.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&f[512 + 8 + 200]), 8), numKey(33));
    EXPECT_EQ(f[512 + 8], 33);
    // The leftmost leaf's first entry stands in no branch (five more keys
    // keep that leaf from merging).
    for (const char* k : {"0000000A", "0000000B", "0000000C", "0000000D", "0000000E"})
        ASSERT_EQ(kf.insert(bytes(k), 100), 0);
    // The added keys sort between 9 and 10, since letters follow digits in ASCII, so they land in
    // the left leaf: 31 + 5 - 1 = 35 entries. Removing its first one must leave the separator
    // alone.
    ASSERT_EQ(kf.remove(bytes(numKey(1)), 1), 0);
    f = readAll(kf.path);
    EXPECT_EQ(f[516], 0) << "node 1 is still a branch";
    f = readAll(kf.path);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&f[512 + 8 + 200]), 8), numKey(33));
    EXPECT_EQ(kf.tree.verify(), 0);
}

TEST(Btree2Steps, MergingTheLastTwoChildrenMakesThemTheRoot)
{
    ScratchDir dir;
    V2File kf;
    ASSERT_EQ(kf.create(dir.file("k.idx"), btreeHeader(8)), 0);
    for (int i = 1; i <= 64; ++i)
        ASSERT_EQ(kf.insert(bytes(numKey(i)), static_cast<std::uint32_t>(i)), 0);
    // Removing 64 down to 41 leaves 40 entries, which fit in one leaf of 63.
    for (int i = 64; i > 40; --i)
        ASSERT_EQ(kf.remove(bytes(numKey(i)), static_cast<std::uint32_t>(i)), 0);
    auto f = readAll(kf.path);
    // The root has to be node 1, since opening refuses a file that names another, so the merged
    // entries go back there and not into one of the children.
    EXPECT_EQ(f[516], 1) << "node 1 is a leaf again";
    EXPECT_EQ(f[514], 40);
    EXPECT_EQ(f.size(), 512u + 3 * 1024) << "emptied nodes stay in the file";
    EXPECT_EQ(kf.tree.verify(), 0);
}

TEST(Btree2Build, BulkBuildFillsNodesAndReadsBack)
{
    // The sizes sit on the edges of the node capacities. 63 fills one leaf and 64 needs a second;
    // 3150 fills 50 leaves. A branch of 50 keys has 51 children, so 3213 = 51 * 63 is the most
    // that two levels hold and 3214 needs a third.
    for (int n : {0, 1, 63, 64, 3150, 3151, 3213, 3214, 40000}) {
        ScratchDir dir;
        const std::string path = dir.file("b.idx");
        {
            int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
            ASSERT_GE(fd, 0);
            Btree2Builder b;
            // The builder is used in a fixed order: begin, add in ascending order, finish. With n
            // = 0 no add happens, and finish alone must still leave a valid empty tree.
            ASSERT_EQ(b.begin(fd, btreeHeader(8)), 0);
            for (int i = 0; i < n; ++i) {
                std::uint8_t key[12];
                std::memcpy(key, numKey(i).data(), 8);
                // The builder takes a full 12-byte key: the 8-byte text followed by its record
                // number.
                storeRecno(key + 8, static_cast<std::uint32_t>(i + 1), false);
                ASSERT_EQ(b.add(key, static_cast<std::uint32_t>(i + 1)), 0);
            }
            ASSERT_EQ(b.finish(), 0);
            ::close(fd);
        }
        V2File kf;
        ASSERT_EQ(kf.open(path), 0);
        ASSERT_EQ(kf.tree.verify(), 0) << n;
        std::set<std::pair<std::string, std::uint32_t>> model;
        for (int i = 0; i < n; ++i)
            model.emplace(numKey(i), static_cast<std::uint32_t>(i + 1));
        expectSameAsModel(kf, model);
        // Full leaves: 63 keys per leaf but the last.
        if (n > 63) {
            auto f = readAll(path);
            // Offset 1536 is node 2, and two bytes in is its key count, so this node must be
            // packed full.
            EXPECT_EQ(f[1536 + 2], 63) << n;
        }
        // The built tree takes changes like any other.
        std::mt19937 rng(static_cast<unsigned>(n));
        std::vector<std::pair<std::string, std::uint32_t>> all(model.begin(), model.end());
        std::shuffle(all.begin(), all.end(), rng);
        // The limit keeps the large sizes quick, while sizes under 600 are emptied completely
        // before the inserts start again.
        for (std::size_t i = 0; i < all.size() && i < 600; ++i) {
            ASSERT_EQ(kf.remove(bytes(all[i].first), all[i].second), 0);
            model.erase(all[i]);
        }
        for (int i = 0; i < 300; ++i) {
            const std::string k = numKey(static_cast<int>(rng() % 100000));
            ASSERT_EQ(kf.insert(bytes(k), 7), 0);
            // A drawn key may already exist with another record number, and then (k, 7) becomes a
            // second entry under it.
            model.emplace(k, 7);
        }
        ASSERT_EQ(kf.tree.verify(), 0) << n;
        expectSameAsModel(kf, model);
    }
}

TEST(Btree2Build, KeysOutOfOrderAreRefused)
{
    ScratchDir dir;
    int fd = ::open(dir.file("b.idx").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    Btree2Builder b;
    ASSERT_EQ(b.begin(fd, btreeHeader(8)), 0);
    std::uint8_t k[12] = {};
    std::memcpy(k, "00000002", 8);
    ASSERT_EQ(b.add(k, 1), 0);
    std::memcpy(k, "00000001", 8);
    // The builder compares each key with the one before, so the error comes from add itself and
    // not from finish.
    EXPECT_EQ(b.add(k, 2), 4123);
    ::close(fd);
}

TEST(Btree2File, BigEndianFilesReverseCountsAndRecordNumbersOnly)
{
    ScratchDir dir;
    V2File kf;
    ASSERT_EQ(kf.create(dir.file("k.idx"), btreeHeader(8, true)), 0);
    // These are the same 64 inserts as in the root split test, so the tree has the same shape and
    // just the byte order differs.
    for (int i = 1; i <= 64; ++i)
        ASSERT_EQ(kf.insert(bytes(numKey(i)), static_cast<std::uint32_t>(i)), 0);
    auto f = readAll(kf.path);
    // 256 is 0x0100, so with the high byte first the 1 comes at offset 11. The checks below add 1
    // or 3 to an offset to reach the low byte of a 2-byte or 4-byte field.
    EXPECT_EQ(f[11], 1);                 // header length 256, high byte first
    EXPECT_EQ(f[256 + 244 + 1], 12);     // key length
    EXPECT_EQ(f[512 + 2 + 1], 1);        // node 1: one key
    EXPECT_EQ(f[512 + 8 + 3], 32);       // its record number
    EXPECT_EQ(f[512 + 820], 3);          // children stay low byte first
    EXPECT_EQ(f[512 + 8 + 200 + 8 + 3], 32); // the key's own record number follows the file
    EXPECT_EQ(kf.tree.verify(), 0);
}

TEST(Btree2File, DamagedFilesAreRefusedNotRead)
{
    ScratchDir dir;
    const std::string path = dir.file("k.idx");
    {
        V2File kf;
        ASSERT_EQ(kf.create(path, btreeHeader(8)), 0);
        for (int i = 1; i <= 300; ++i)
            ASSERT_EQ(kf.insert(bytes(numKey(i)), static_cast<std::uint32_t>(i)), 0);
    }
    const auto good = readAll(path);
    // Each case changes one byte of an intact file. The verify column counts just for files that
    // open, so it stays 0 where opening is refused.
    struct Case {
        std::size_t offset;
        std::uint8_t value;
        int open;   // result of opening
        int verify; // of verifying when it opens
    } cases[] = {
        {256 + 244, 13, 4124, 0}, // key length not 4 + segments
        {256 + 248, 51, 4124, 0}, // branch capacity that does not fit
        {256 + 250, 200, 4124, 0},
        {256, 2, 4124, 0},        // root not node 1
        {508, 3, 4124, 0},        // unknown version
        {514, 200, 0, 4123},      // root with more keys than fit
        {512 + 820, 0xEE, 0, 4123}, // child beyond the file
        {512 + 820, 1, 0, 4123},  // child pointing at the root: a cycle
        {13, 9, 4122, 0},         // too many segments
    };
    for (const Case& c : cases) {
        // A fresh copy each time keeps the damage of one case out of the next.
        auto bad = good;
        bad[c.offset] = c.value;
        FILE* fp = std::fopen(path.c_str(), "wb");
        std::fwrite(bad.data(), 1, bad.size(), fp);
        std::fclose(fp);
        V2File kf;
        int r = kf.open(path);
        ASSERT_EQ(r, c.open) << c.offset;
        if (r == 0) {
            EXPECT_EQ(kf.tree.verify(), c.verify) << c.offset;
            BtreePath p;
            Found f;
            int s = kf.tree.search(p, CODE_EQUAL, bytes(numKey(150)), 8, 0, f);
            // A search follows one path down, while verify covers the whole tree. Key 150 need not
            // pass the damaged first child, so finding it is acceptable, and so are 4123 and 4272.
            // What matters is that the search comes back with one of these, even with a cycle in
            // the file.
            EXPECT_TRUE(s == 0 || s == 4123 || s == 4272) << s;
        }
    }
}

} // namespace
