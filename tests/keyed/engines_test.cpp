// The three key file engines through the interface the keyed access layer
// uses: one table of positioning cases for all, their known differences,
// golden bytes of version-1 and ISAM files, and random changes against a
// sorted set.
#include "keyfixture.h"

#include "zqs/keyed/btree1.h"
#include "zqs/keyed/isam.h"
#include "zqs/keyed/keyindex.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>

namespace {

using namespace keytest;

constexpr int V1 = 1, V2 = 2, ISAM = 4;

// A header for each engine with one text segment of segLength bytes.
KeyFileHeader headerFor(int engine, int segLength, bool big = false)
{
    KeyFileHeader h = btreeHeader(segLength, big);
    if (engine == V1) {
        h.recLen = 64;
    } else if (engine == ISAM) {
        h.kind = KIND_ISAM;
        h.recLen = segLength + 4;
        const int slot = h.recLen + 1;
        const int need = 15 + 4 + 2;
        h.headerLen = slot >= need ? slot : (need + slot - 1) / slot * slot;
    }
    return h;
}

// The record numbers an engine offers for reading ahead of cur, up to max:
// through upcoming(), or by stepping a path from the cursor's.
int offered(const KeyIndex& index, const KeyCursor& cur, std::uint32_t* recnos, int max)
{
    if (!index.stepsAhead())
        return index.upcoming(cur, 0, recnos, max);
    BtreePath path = cur.path;
    int n = 0;
    for (int got = 1; n < max && got > 0; n += got)
        got = index.stepAhead(path, recnos + n, max - n);
    return n;
}

// One entry of an ISAM run written the way INDEX writes it.
struct Sorted {
    std::string key;
    std::uint32_t recno;
};

// A key file of any engine open for changes. An ISAM file may start with a
// sorted run (entries in key order, flags "#" and "!").
struct AnyFile {
    int create(const std::string& p, int engine, int segLength, const std::vector<Sorted>& run = {}, bool big = false)
    {
        path = p;
        fd = ::open(p.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || map.attach(fd, true) != 0)
            return -1;
        KeyFileHeader h = headerFor(engine, segLength, big);
        WriteSet set;
        if (int r = createKeyFile(map, h, engine == V1 ? 1 : 2, set))
            return r;
        if (!run.empty()) {
            h.fileVersion = static_cast<std::int32_t>(run.size());
            h.recordCount = static_cast<std::int32_t>(run.size());
            const int slot = set.addMapped(map);
            writeKeyFileHeader(h, set.change(slot, 0, h.headerLen, nullptr));
            for (std::size_t i = 0; i < run.size(); ++i) {
                const int E = h.recLen + 1;
                std::uint8_t* e = set.change(slot, h.headerLen + static_cast<std::int64_t>(i) * E, E, nullptr);
                const bool first = i == 0 || run[i - 1].key != run[i].key;
                e[0] = first ? ISAM_FIRST : ISAM_FOLLOWING;
                std::memcpy(e + 1, run[i].key.data(), static_cast<std::size_t>(segLength));
                storeRecno(e + 1 + segLength, run[i].recno, big);
            }
        }
        if (int r = set.commit(nullptr))
            return r;
        return load();
    }
    int load()
    {
        if (int r = parseKeyFileHeader(map.at(0), static_cast<int>(map.size()), header))
            return r;
        if (int r = openKeyIndex(map, header, index))
            return r;
        return journal.open(path + ".jnl");
    }
    ~AnyFile()
    {
        index.reset();
        journal.close();
        map.detach();
        if (fd >= 0)
            ::close(fd);
    }
    int insert(const std::string& k, std::uint32_t recno)
    {
        std::uint8_t key[300];
        std::memcpy(key, k.data(), k.size());
        storeRecno(key + k.size(), recno, header.bigEndian);
        WriteSet set;
        if (int r = index->insert(set, key, recno, nullptr))
            return r;
        return set.commit(&journal);
    }
    int remove(const std::string& k, std::uint32_t recno, std::uint32_t hint = 0)
    {
        std::uint8_t key[300];
        std::memcpy(key, k.data(), k.size());
        storeRecno(key + k.size(), recno, header.bigEndian);
        WriteSet set;
        if (int r = index->remove(set, key, recno, hint))
            return r;
        return set.commit(&journal);
    }
    // Positions cur by code; the entry as "key/recno", or the error number.
    std::string read(KeyCursor& cur, int code, const std::string& value = "")
    {
        Found f;
        int r = index->position(cur, code, reinterpret_cast<const std::uint8_t*>(value.data()),
                                static_cast<int>(value.size()), f);
        if (r)
            return std::to_string(r);
        return std::string(reinterpret_cast<const char*>(f.key), static_cast<std::size_t>(index->segLen())) + "/" +
               std::to_string(f.recno);
    }
    std::string path;
    int fd = -1;
    MappedFile map;
    KeyFileHeader header;
    std::unique_ptr<KeyIndex> index;
    Journal journal;
};

const char* engineName(int e) { return e == V1 ? "version 1" : e == V2 ? "version 2" : "ISAM"; }

// The same entries in every engine; for ISAM half of them sorted by INDEX
// and half appended afterwards, so that steps cross between the two.
void fill(AnyFile& f, int engine, const std::string& path)
{
    const std::vector<std::pair<std::string, std::uint32_t>> entries = {
        {"AB01", 9}, {"AB01", 5}, {"AB02", 1}, {"AC00", 7}, {"BA00", 3}, {"BB00", 4}, {"ZZZZ", 2}, {"CC00", 8}};
    std::vector<Sorted> run;
    std::vector<std::pair<std::string, std::uint32_t>> rest = entries;
    if (engine == ISAM) {
        run = {{"AB01", 5}, {"AC00", 7}, {"BB00", 4}, {"ZZZZ", 2}};
        rest = {{"AB01", 9}, {"AB02", 1}, {"BA00", 3}, {"CC00", 8}};
    }
    ASSERT_EQ(f.create(path, engine, 4, run), 0);
    for (const auto& e : rest)
        ASSERT_EQ(f.insert(e.first, e.second), 0);
    ASSERT_EQ(f.index->verify(), 0);
}

class Engines : public ::testing::TestWithParam<int> {};

TEST_P(Engines, PositioningTable)
{
    ScratchDir dir;
    AnyFile f;
    fill(f, GetParam(), dir.file("k.idx"));
    struct Case {
        int code;
        const char* value;
        const char* result;
    } cases[] = {
        {CODE_EQUAL, "AB", "AB01/5"},
        {CODE_EQUAL, "AB01", "AB01/5"},
        {CODE_EQUAL, "AB02", "AB02/1"},
        {CODE_EQUAL, "AB03", "4272"},
        {CODE_EQUAL, "AD", "4272"},
        {CODE_EQUAL, "C", "CC00/8"},
        {CODE_EQUAL, "ZZZZ", "ZZZZ/2"},
        {CODE_AT_OR_AFTER, "AB", "AB01/5"},
        {CODE_AT_OR_AFTER, "AB03", "AC00/7"},
        {CODE_AT_OR_AFTER, "AD", "BA00/3"},
        {CODE_AT_OR_AFTER, "BA01", "BB00/4"},
        {CODE_AT_OR_AFTER, "", "AB01/5"},
        {CODE_AT_OR_AFTER, "\x7f", "4272"},
        {CODE_LAST, "", "ZZZZ/2"},
    };
    for (const Case& c : cases) {
        KeyCursor cur = f.index->newCursor();
        EXPECT_EQ(f.read(cur, c.code, c.value), c.result) << engineName(GetParam()) << " " << c.code << " " << c.value;
    }
    // Steps from a search, both ways, across sorted and appended entries.
    const std::vector<std::string> order = {"AB01/5", "AB01/9", "AB02/1", "AC00/7", "BA00/3",
                                            "BB00/4", "CC00/8", "ZZZZ/2"};
    KeyCursor cur = f.index->newCursor();
    ASSERT_EQ(f.read(cur, CODE_AT_OR_AFTER, "AB"), order[0]);
    for (std::size_t i = 1; i < order.size(); ++i)
        ASSERT_EQ(f.read(cur, CODE_NEXT), order[i]) << engineName(GetParam());
    EXPECT_EQ(f.read(cur, CODE_NEXT), "4270");
    // The position stays on the last entry.
    for (std::size_t i = order.size() - 1; i-- > 0;)
        ASSERT_EQ(f.read(cur, CODE_PRIOR), order[i]) << engineName(GetParam());
    EXPECT_EQ(f.read(cur, CODE_PRIOR), "4270");
    EXPECT_EQ(f.read(cur, CODE_NEXT), order[1]);
    // Reread gives the entry again.
    EXPECT_EQ(f.read(cur, CODE_EXACT), order[1]);
    // From the middle both ways.
    ASSERT_EQ(f.read(cur, CODE_EQUAL, "BA"), "BA00/3");
    EXPECT_EQ(f.read(cur, CODE_PRIOR), "AC00/7");
    EXPECT_EQ(f.read(cur, CODE_NEXT), "BA00/3");
    EXPECT_EQ(f.read(cur, CODE_NEXT), "BB00/4");
    // A failed search leaves the position as it was.
    EXPECT_EQ(f.read(cur, CODE_EQUAL, "XX"), "4272");
    EXPECT_EQ(f.read(cur, CODE_NEXT), "CC00/8");
}

TEST_P(Engines, WhereTheEnginesDiffer)
{
    const int engine = GetParam();
    ScratchDir dir;
    AnyFile f;
    ASSERT_EQ(f.create(dir.file("k.idx"), engine, 4), 0);
    const std::string empty = engine == V2 ? "4272" : "4270";
    for (int code : {CODE_NEXT, CODE_PRIOR, CODE_LAST}) {
        KeyCursor cur = f.index->newCursor();
        EXPECT_EQ(f.read(cur, code), empty) << engineName(engine) << " " << code;
    }
    ASSERT_EQ(f.insert("KKKK", 1), 0);
    ASSERT_EQ(f.insert("MMMM", 2), 0);
    ASSERT_EQ(f.insert("PPPP", 3), 0);
    KeyCursor fresh = f.index->newCursor();
    EXPECT_EQ(f.read(fresh, CODE_PRIOR), engine == V2 ? "PPPP/3" : "4270") << engineName(engine);
    fresh = f.index->newCursor();
    EXPECT_EQ(f.read(fresh, CODE_NEXT), "KKKK/1") << engineName(engine);
    // Reread of an entry deleted since.
    KeyCursor cur = f.index->newCursor();
    ASSERT_EQ(f.read(cur, CODE_EQUAL, "MMMM"), "MMMM/2");
    ASSERT_EQ(f.remove("MMMM", 2), 0);
    const char* reread = engine == V1 ? "PPPP/3" : engine == V2 ? "4272" : "MMMM/2";
    EXPECT_EQ(f.read(cur, CODE_EXACT), reread) << engineName(engine);
}

// Two cursors on one file, one stepping forward and one back, in turn,
// while keys arrive between them: each gets its own next entry.
TEST_P(Engines, TwoCursorsSteppingInTurn)
{
    const int engine = GetParam();
    ScratchDir dir;
    AnyFile f;
    ASSERT_EQ(f.create(dir.file("k.idx"), engine, 4), 0);
    for (int i = 0; i < 400; i += 2)
        ASSERT_EQ(f.insert(numKey(i, 4), static_cast<std::uint32_t>(i + 1)), 0);
    KeyCursor a = f.index->newCursor(), b = f.index->newCursor();
    std::string lastA = f.read(a, CODE_AT_OR_AFTER, "0000");
    std::string lastB = f.read(b, CODE_AT_OR_AFTER, "0300");
    for (int step = 0; step < 90; ++step) {
        ASSERT_EQ(f.insert(numKey(4 * step + 1, 4), static_cast<std::uint32_t>(1000 + step)), 0);
        const std::string na = f.read(a, CODE_NEXT);
        const std::string nb = f.read(b, CODE_PRIOR);
        ASSERT_GT(na, lastA) << engineName(engine) << " step " << step;
        ASSERT_LT(nb, lastB) << engineName(engine) << " step " << step;
        // The entry right after the last one is what was read.
        KeyCursor probe = f.index->newCursor();
        std::string p = f.read(probe, CODE_EQUAL, lastA.substr(0, 4));
        while (p != lastA && p.size() > 4)
            p = f.read(probe, CODE_NEXT);
        ASSERT_EQ(f.read(probe, CODE_NEXT), na) << engineName(engine) << " step " << step;
        probe = f.index->newCursor();
        p = f.read(probe, CODE_EQUAL, nb.substr(0, 4));
        while (p != nb && p.size() > 4)
            p = f.read(probe, CODE_NEXT);
        ASSERT_EQ(f.read(probe, CODE_NEXT), lastB) << engineName(engine) << " step " << step;
        lastA = na;
        lastB = nb;
    }
    EXPECT_EQ(f.index->verify(), 0);
}

// A walk in key order while entries come and go around and ahead of it
// (leaves split, merge and leave the tree): every step gives the entry
// right after the one read last, and the record numbers the engine offers
// for reading ahead are those of the entries that follow.
TEST_P(Engines, WalkInKeyOrderWhileEntriesComeAndGo)
{
    const int engine = GetParam();
    ScratchDir dir;
    AnyFile f;
    std::set<std::pair<std::string, std::uint32_t>> model;
    std::vector<Sorted> run;
    for (int i = 0; i < 1200; i += 2) {
        model.insert({numKey(i, 4), static_cast<std::uint32_t>(i + 1)});
        run.push_back({numKey(i, 4), static_cast<std::uint32_t>(i + 1)});
    }
    if (engine == ISAM) {
        ASSERT_EQ(f.create(dir.file("k.idx"), engine, 4, run), 0);
    } else {
        ASSERT_EQ(f.create(dir.file("k.idx"), engine, 4), 0);
        for (const auto& [k, r] : model)
            ASSERT_EQ(f.insert(k, r), 0);
    }
    std::mt19937 rng(7);
    KeyCursor cur = f.index->newCursor();
    std::pair<std::string, std::uint32_t> last{"", 0};
    std::uint32_t nextRecno = 5000;
    for (int step = 0;; ++step) {
        const auto it = model.upper_bound(last);
        const std::string want = it == model.end() ? "4270" : it->first + "/" + std::to_string(it->second);
        const std::string got = f.read(cur, step == 0 ? CODE_AT_OR_AFTER : CODE_NEXT, step == 0 ? "0000" : "");
        ASSERT_EQ(got, want) << engineName(engine) << " step " << step;
        if (it == model.end())
            break;
        last = *it;
        if (engine != ISAM) {
            std::uint32_t ahead[6];
            const int n = offered(*f.index, cur, ahead, 6);
            auto follow = model.upper_bound(last);
            for (int i = 0; i < n; ++i, ++follow) {
                ASSERT_NE(follow, model.end());
                EXPECT_EQ(ahead[i], follow->second) << engineName(engine) << " step " << step;
            }
        }
        // Changes: two deletions, often of the entries just ahead, and an
        // insertion anywhere (for ISAM appended after the sorted run).
        for (int k = 0; k < 2 && !model.empty(); ++k) {
            auto victim = model.upper_bound(last);
            if (victim == model.end() || rng() % 3 == 0) {
                victim = model.begin();
                std::advance(victim, static_cast<long>(rng() % model.size()));
            }
            ASSERT_EQ(f.remove(victim->first, victim->second), 0);
            model.erase(victim);
        }
        if (step % 2 == 0) {
            const std::string k = numKey(static_cast<int>(rng() % 1200), 4);
            ASSERT_EQ(f.insert(k, nextRecno), 0);
            model.insert({k, nextRecno++});
        }
    }
    EXPECT_EQ(f.index->verify(), 0);
}

// Reading ahead in key order offers the entries after the cursor, whatever
// part of them the reader asked for before, up to the end of the file: the
// B-trees step a leaf at a time (seven entries a leaf here for version 1),
// ISAM through its sorted run.
TEST_P(Engines, ReadAheadGoesOnIntoTheNextLeaves)
{
    const int engine = GetParam();
    constexpr int N = 150;
    ScratchDir dir;
    AnyFile f;
    if (engine == ISAM) {
        std::vector<Sorted> run;
        for (int k = 0; k < N; ++k)
            run.push_back({numKey(k, 4), static_cast<std::uint32_t>(k + 1)});
        ASSERT_EQ(f.create(dir.file("k.idx"), engine, 4, run), 0);
    } else {
        ASSERT_EQ(f.create(dir.file("k.idx"), engine, 4), 0);
        std::vector<int> keys(N);
        for (int k = 0; k < N; ++k)
            keys[static_cast<std::size_t>(k)] = k;
        std::shuffle(keys.begin(), keys.end(), std::mt19937(11));
        for (int k : keys)
            ASSERT_EQ(f.insert(numKey(k, 4), static_cast<std::uint32_t>(k + 1)), 0);
    }
    KeyCursor cur = f.index->newCursor();
    for (int step = 0; step < N; ++step) {
        ASSERT_EQ(f.read(cur, step == 0 ? CODE_AT_OR_AFTER : CODE_NEXT, "0000"),
                  numKey(step, 4) + "/" + std::to_string(step + 1));
        const int from = f.index->stepsAhead() ? 0 : step % 6;
        std::uint32_t ahead[6] = {};
        const int n = from ? f.index->upcoming(cur, from, ahead, 6) : offered(*f.index, cur, ahead, 6);
        ASSERT_EQ(n, std::min(6, N - 1 - step)) << engineName(engine) << " step " << step;
        for (int i = from; i < n; ++i)
            EXPECT_EQ(ahead[i], static_cast<std::uint32_t>(step + i + 2)) << engineName(engine) << " step " << step;
    }
    EXPECT_EQ(f.read(cur, CODE_NEXT), "4270");
}

INSTANTIATE_TEST_SUITE_P(All, Engines, ::testing::Values(V1, V2, ISAM),
                         [](const ::testing::TestParamInfo<int>& i) {
                             return std::string(i.param == V1 ? "Version1" : i.param == V2 ? "Version2" : "Isam");
                         });

// A cursor on the last entry under a branch that a merge takes out of the
// tree, the branch and the cursor's leaf left as they were and only the
// levels above changed: the next step goes on to the entry after it, not
// past the subtree that followed the branch, and reading ahead offers
// nothing from beyond it.
TEST(Version2Steps, LeavingABranchMergedOutOfTheTree)
{
    constexpr int SEG = 100; // nine entries a node: three levels from a few hundred
    const auto key = [](int n) { return numKey(n, 8) + std::string(SEG - 8, '.'); };
    const auto entry = [&](int n) { return key(n) + "/" + std::to_string(n + 1); };
    ScratchDir dir;
    AnyFile f;
    ASSERT_EQ(f.create(dir.file("k.idx"), V2, SEG), 0);
    constexpr int N = 150;
    for (int n = 0; n < N; ++n)
        ASSERT_EQ(f.insert(key(n), static_cast<std::uint32_t>(n + 1)), 0);
    const auto node = [&](std::uint32_t n) { return f.map.at(v2NodeOffset(n)); };
    KeyCursor cur = f.index->newCursor();
    ASSERT_EQ(f.read(cur, CODE_AT_OR_AFTER, key(0)), entry(0));
    const std::uint32_t root = cur.path.bp_rec[0];
    ASSERT_EQ(cur.path.level, 2);
    ASSERT_GE(v2Count(node(root), false), 3);
    // The last entry under the root's second child.
    int at = 0;
    for (;; ++at) {
        ASSERT_LT(at + 1, N);
        KeyCursor next = cur;
        ASSERT_EQ(f.read(next, CODE_NEXT), entry(at + 1));
        if (next.path.bp_keyIndex[0] == 2)
            break;
        cur = next;
    }
    ASSERT_EQ(cur.path.bp_keyIndex[0], 1);
    // Entries under the first child go until it merges with the second.
    const int rootCount = v2Count(node(root), false);
    for (int n = 0; v2Count(node(root), false) == rootCount; ++n) {
        ASSERT_LT(n, at);
        ASSERT_EQ(f.remove(key(n), static_cast<std::uint32_t>(n + 1)), 0);
    }
    for (int l = 1; l <= 2; ++l)
        ASSERT_EQ(v2ChangeCount(node(cur.path.bp_rec[l]), false), cur.path.changeCount[l]) << "level " << l;
    std::uint32_t ahead[6];
    const int n = offered(*f.index, cur, ahead, 6);
    for (int k = 0; k < n; ++k)
        EXPECT_EQ(ahead[k], static_cast<std::uint32_t>(at + 3 + k));
    EXPECT_EQ(f.read(cur, CODE_NEXT), entry(at + 1));
    EXPECT_EQ(f.read(cur, CODE_NEXT), entry(at + 2));
    EXPECT_EQ(f.index->verify(), 0);
}

// Random changes against a sorted set; each round the file verifies and
// reads back the same both ways.
struct RandomCase {
    int engine;
    int segLength;
    int keySpace;
    int sortedRun;
    bool big;
};

class EngineModel : public ::testing::TestWithParam<RandomCase> {};

TEST_P(EngineModel, RandomChangesMatchASortedSet)
{
    const RandomCase rc = GetParam();
    ScratchDir dir;
    std::mt19937 rng(static_cast<unsigned>(rc.engine * 100 + rc.segLength));
    auto makeKey = [&](int n) { return numKey(n, rc.segLength); };
    std::set<std::pair<std::string, std::uint32_t>> model;
    std::vector<Sorted> run;
    for (int i = 0; i < rc.sortedRun; ++i)
        model.emplace(makeKey(static_cast<int>(rng() % static_cast<unsigned>(rc.keySpace))), 1 + rng() % 40);
    for (const auto& e : model)
        run.push_back({e.first, e.second});
    AnyFile f;
    ASSERT_EQ(f.create(dir.file("k.idx"), rc.engine, rc.segLength, rc.engine == ISAM ? run : std::vector<Sorted>{},
                       rc.big),
              0);
    if (rc.engine != ISAM) {
        for (const auto& e : model)
            ASSERT_EQ(f.insert(e.first, e.second), 0);
    }
    for (int round = 0; round < 10; ++round) {
        for (int i = 0; i < 150; ++i) {
            if (round % 3 != 2 || model.empty()) {
                const std::string k = makeKey(static_cast<int>(rng() % static_cast<unsigned>(rc.keySpace)));
                const std::uint32_t rec = 100 + rng() % 5000;
                if (model.count({k, rec}))
                    continue;
                        ASSERT_EQ(f.insert(k, rec), 0);
                model.emplace(k, rec);
                ASSERT_EQ(f.index->verify(), 0) << "after inserting " << k << "/" << rec;
            } else {
                auto it = model.begin();
                std::advance(it, static_cast<long>(rng() % model.size()));
                ASSERT_EQ(f.remove(it->first, it->second), 0) << round << " " << i;
                ASSERT_EQ(f.index->verify(), 0) << "after removing " << it->first << "/" << it->second;
                model.erase(it);
            }
        }
        ASSERT_EQ(f.index->verify(), 0) << engineName(rc.engine) << " round " << round;
        std::vector<std::string> want, fwd, back;
        for (const auto& e : model)
            want.push_back(e.first + "/" + std::to_string(e.second));
        KeyCursor cur = f.index->newCursor();
        for (std::string s = f.read(cur, CODE_NEXT); s.size() > 4 && fwd.size() <= want.size(); s = f.read(cur, CODE_NEXT))
            fwd.push_back(s);
        cur = f.index->newCursor();
        for (std::string s = f.read(cur, CODE_LAST); s.size() > 4 && back.size() <= want.size(); s = f.read(cur, CODE_PRIOR))
            back.push_back(s);
        std::reverse(back.begin(), back.end());
        ASSERT_EQ(fwd, want) << engineName(rc.engine) << " round " << round;
        ASSERT_EQ(back, want) << engineName(rc.engine) << " round " << round;
        // Every key is found by KEY= on its first entry.
        std::map<std::string, std::string> firstOf;
        for (const auto& w : want)
            firstOf.emplace(w.substr(0, static_cast<std::size_t>(rc.segLength)), w);
        for (const auto& [k, w] : firstOf) {
            KeyCursor c = f.index->newCursor();
            ASSERT_EQ(f.read(c, CODE_EQUAL, k), w) << engineName(rc.engine);
        }
        // KEY= and SEARCH>= of values present or not, whole and cut short
        // (keys equal to a branch key, values between leaves and past the
        // last): the first entry whose leading bytes are at or after the
        // value, and for KEY= equal to it.
        for (int i = 0; i < 60; ++i) {
            const std::string whole = makeKey(static_cast<int>(rng() % static_cast<unsigned>(rc.keySpace + 20)));
            const std::string value = whole.substr(0, 1 + rng() % whole.size());
            const auto at = std::find_if(want.begin(), want.end(),
                                         [&](const std::string& w) { return w.compare(0, value.size(), value) >= 0; });
            const bool equal = at != want.end() && at->compare(0, value.size(), value) == 0;
            KeyCursor c = f.index->newCursor();
            const std::string search = f.read(c, CODE_AT_OR_AFTER, value);
            const std::string key = f.read(c, CODE_EQUAL, value);
            if (at == want.end())
                EXPECT_LE(search.size(), 4u) << engineName(rc.engine) << " SEARCH>= " << value << " gave " << search;
            else
                EXPECT_EQ(search, *at) << engineName(rc.engine) << " SEARCH>= " << value;
            if (equal)
                EXPECT_EQ(key, *at) << engineName(rc.engine) << " KEY= " << value;
            else
                EXPECT_LE(key.size(), 4u) << engineName(rc.engine) << " KEY= " << value << " gave " << key;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Shapes, EngineModel,
                         ::testing::Values(RandomCase{V1, 8, 3000, 0, false}, RandomCase{V1, 4, 50, 0, true},
                                           RandomCase{V1, 20, 3000, 0, false}, RandomCase{V1, 14, 500, 0, false}, RandomCase{ISAM, 8, 3000, 500, false},
                                           RandomCase{ISAM, 4, 60, 300, true}, RandomCase{ISAM, 6, 3000, 0, false}));

// ---- golden bytes ----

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

TEST(Version1File, SmallFileAndARootSplit)
{
    ScratchDir dir;
    AnyFile f;
    ASSERT_EQ(f.create(dir.file("k.idx"), V1, 4), 0);
    // Node size 64, key length 4: (64 - 8) / 8 = 7 keys a node.
    std::vector<std::uint8_t> want(512 + 64, 0);
    put32(want, 0, 1);     // record count: the highest node
    want[8] = 7;
    put16(want, 9, 64);    // record length = node size
    put16(want, 11, 256);
    want[13] = 1;
    put16(want, 15, 1);
    want[17] = 4;
    put32(want, 256, 1);        // root node
    put16(want, 256 + 244, 4);  // key length
    put16(want, 256 + 246, 448); // node base
    put16(want, 256 + 248, 7);  // capacity
    put16(want, 256 + 250, 64); // node size
    want[508] = 1;
    EXPECT_EQ(readAll(f.path), want);

    for (int i = 1; i <= 8; ++i)
        ASSERT_EQ(f.insert("K00" + std::to_string(i), static_cast<std::uint32_t>(i)), 0);
    // The full leaf splits at j = (7 + 1) / 2: node 1 keeps K001-K004 (8
    // writes), node 2 gets K005-K008, node 3 is the new root over them.
    want.assign(512 + 3 * 64, 0);
    std::vector<std::uint8_t> got = readAll(f.path);
    ASSERT_EQ(got.size(), want.size());
    EXPECT_EQ(got[0], 3);
    EXPECT_EQ(got[256], 3) << "root node";
    auto node = [&](int n) { return &got[static_cast<std::size_t>(512 + (n - 1) * 64)]; };
    auto keyAt = [&](int n, int i) { return std::string(reinterpret_cast<char*>(node(n) + 36 + 4 * i), 4); };
    EXPECT_EQ(node(1)[0], 8);
    EXPECT_EQ(node(1)[2], 4);
    EXPECT_EQ(keyAt(1, 3), "K004");
    EXPECT_EQ(node(1)[4 + 4 * 4], 4) << "link 4: record 4";
    EXPECT_EQ(node(2)[2], 4);
    EXPECT_EQ(keyAt(2, 0), "K005");
    EXPECT_EQ(node(2)[4 + 4], 5);
    EXPECT_EQ(node(3)[2], 1);
    EXPECT_EQ(node(3)[4], 1) << "link 0: node 1";
    EXPECT_EQ(node(3)[8], 2) << "link 1: node 2";
    EXPECT_EQ(keyAt(3, 0), "K005");
    EXPECT_EQ(f.index->verify(), 0);
}

// A key put into a node with room leaves the node as writing it whole
// would: entries moved up, and nothing but zeros past them, whatever lay
// there before.
TEST(Version1File, AnInsertLeavesNothingPastTheEntries)
{
    ScratchDir dir;
    AnyFile f;
    ASSERT_EQ(f.create(dir.file("k.idx"), V1, 4), 0);
    ASSERT_EQ(f.insert("K003", 3), 0);
    ASSERT_EQ(f.insert("K001", 1), 0); // in front of the one there
    // Node 1 (64 bytes, 7 keys): links from byte 4, keys from byte 36.
    std::uint8_t* leaf = f.map.writableAt(512);
    std::memset(leaf + 4 + 4 * 3, 0xEE, 36 - (4 + 4 * 3));
    std::memset(leaf + 36 + 4 * 2, 0xEE, 64 - (36 + 4 * 2));
    ASSERT_EQ(f.insert("K002", 2), 0); // between them
    const std::vector<std::uint8_t> got = readAll(f.path);
    ASSERT_GE(got.size(), 512u + 64);
    std::vector<std::uint8_t> want(64, 0);
    want[0] = got[512]; // the node's change count
    want[2] = 3;
    const char* keys[] = {"K001", "K002", "K003"};
    for (int i = 0; i < 3; ++i) {
        want[static_cast<std::size_t>(4 + 4 * (i + 1))] = static_cast<std::uint8_t>(i + 1);
        std::memcpy(&want[static_cast<std::size_t>(36 + 4 * i)], keys[i], 4);
    }
    EXPECT_EQ(std::vector<std::uint8_t>(got.begin() + 512, got.begin() + 512 + 64), want);
    EXPECT_EQ(got[512], 3) << "three writes of the node";
    EXPECT_EQ(f.index->verify(), 0);
}

TEST(IsamFile, AppendedEntriesAndGapBits)
{
    ScratchDir dir;
    AnyFile f;
    // Sorted run "10", "30" (by INDEX), then "20" appended into their gap.
    ASSERT_EQ(f.create(dir.file("k.isam"), ISAM, 2, {{"10", 1}, {"30", 3}}), 0);
    ASSERT_EQ(f.insert("20", 2), 0);
    const auto got = readAll(f.path);
    // Header length 21 rounded up to a multiple of the 7-byte entry: 21.
    ASSERT_EQ(got.size(), 21u + 3 * 7);
    EXPECT_EQ(got[0], 3) << "record count";
    EXPECT_EQ(got[4], 2) << "sorted entries";
    EXPECT_EQ(got[8], 4);
    const std::uint8_t e1[] = {'#', '1', '0', 1, 0, 0, 0};
    const std::uint8_t e2[] = {'#' & ~1, '3', '0', 3, 0, 0, 0}; // gap bit cleared by "20"
    const std::uint8_t e3[] = {' ', '2', '0', 2, 0, 0, 0};
    EXPECT_EQ(std::vector<std::uint8_t>(got.begin() + 21, got.begin() + 28), std::vector<std::uint8_t>(e1, e1 + 7));
    EXPECT_EQ(std::vector<std::uint8_t>(got.begin() + 28, got.begin() + 35), std::vector<std::uint8_t>(e2, e2 + 7));
    EXPECT_EQ(std::vector<std::uint8_t>(got.begin() + 35, got.begin() + 42), std::vector<std::uint8_t>(e3, e3 + 7));
    // 10, 20, 30 forward; from 30 back: 20, 10.
    KeyCursor cur = f.index->newCursor();
    EXPECT_EQ(f.read(cur, CODE_NEXT), "10/1");
    EXPECT_EQ(f.read(cur, CODE_NEXT), "20/2");
    EXPECT_EQ(f.read(cur, CODE_NEXT), "30/3");
    EXPECT_EQ(f.read(cur, CODE_PRIOR), "20/2");
    EXPECT_EQ(f.read(cur, CODE_PRIOR), "10/1");
    // Deleting 30 (gap bit clear) leaves 20 still found.
    ASSERT_EQ(f.remove("30", 3), 0);
    EXPECT_EQ(readAll(f.path)[28], ('#' & ~1) | 0x44);
    cur = f.index->newCursor();
    EXPECT_EQ(f.read(cur, CODE_AT_OR_AFTER, "15"), "20/2");
    EXPECT_EQ(f.index->verify(), 0);
}

TEST(IsamFile, AKeyBeforeEverySortedKeyAndALengthOffTheGrid)
{
    ScratchDir dir;
    AnyFile f;
    ASSERT_EQ(f.create(dir.file("k.isam"), ISAM, 2, {{"50", 1}, {"50", 2}, {"60", 3}}), 0);
    ASSERT_EQ(f.insert("05", 9), 0);
    auto got = readAll(f.path);
    EXPECT_EQ(got[21], '#' & ~1) << "the first entry of the first run";
    EXPECT_EQ(got[28], '!');
    KeyCursor cur = f.index->newCursor();
    EXPECT_EQ(f.read(cur, CODE_AT_OR_AFTER, "05"), "05/9");
    EXPECT_EQ(f.read(cur, CODE_NEXT), "50/1");
    // A file whose length leaves part of an entry refuses the next insert.
    ASSERT_EQ(::ftruncate(f.fd, static_cast<off_t>(got.size() + 3)), 0);
    f.map.refresh();
    EXPECT_EQ(f.insert("07", 10), 4271);
}

TEST(KeyFiles, UnknownVersionsAndBadHeadersAreRefused)
{
    ScratchDir dir;
    AnyFile f;
    ASSERT_EQ(f.create(dir.file("k.idx"), V1, 4), 0);
    auto good = readAll(f.path);
    struct Case {
        std::size_t offset;
        std::uint8_t value;
        int result;
    } cases[] = {
        {508, 3, 4124},       // neither version
        {256 + 250, 200, 4124}, // node size not the record length
        {256 + 248, 1, 4124}, // capacity below 2
        {256 + 244, 5, 4124}, // key length not the segments
        {256, 0, 4124},       // no root
    };
    for (const Case& c : cases) {
        auto bad = good;
        bad[c.offset] = c.value;
        int fd = ::open(f.path.c_str(), O_RDWR | O_TRUNC);
        ASSERT_EQ(::write(fd, bad.data(), bad.size()), static_cast<ssize_t>(bad.size()));
        MappedFile m;
        ASSERT_EQ(m.attach(fd, true), 0);
        KeyFileHeader h;
        ASSERT_EQ(parseKeyFileHeader(m.at(0), static_cast<int>(m.size()), h), 0);
        std::unique_ptr<KeyIndex> idx;
        EXPECT_EQ(openKeyIndex(m, h, idx), c.result) << c.offset;
        m.detach();
        ::close(fd);
    }
    // An ISAM header whose entry length is not the segments plus 4.
    KeyFileHeader h = headerFor(ISAM, 4);
    h.recLen = 9;
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(h.headerLen), 0);
    writeKeyFileHeader(h, bytes.data());
    int fd = ::open(dir.file("i.isam").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    MappedFile m;
    ASSERT_EQ(m.attach(fd, true), 0);
    KeyFileHeader parsed;
    ASSERT_EQ(parseKeyFileHeader(m.at(0), static_cast<int>(m.size()), parsed), 0);
    std::unique_ptr<KeyIndex> idx;
    EXPECT_EQ(openKeyIndex(m, parsed, idx), 4124);
    m.detach();
    ::close(fd);
}

TEST(Version1Build, BulkBuildKeepsSevenEighths)
{
    for (int n : {0, 1, 7, 8, 42, 43, 500, 5000}) {
        ScratchDir dir;
        const std::string path = dir.file("b.idx");
        KeyFileHeader h = headerFor(V1, 8);
        h.recLen = 512; // 42 keys a node
        {
            int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
            Btree1Builder b;
            ASSERT_EQ(b.begin(fd, h), 0);
            for (int i = 0; i < n; ++i)
                ASSERT_EQ(b.add(bytes(numKey(i)), static_cast<std::uint32_t>(i + 1)), 0);
            ASSERT_EQ(b.finish(), 0);
            ::close(fd);
        }
        AnyFile f;
        f.path = path;
        f.fd = ::open(path.c_str(), O_RDWR);
        ASSERT_EQ(f.map.attach(f.fd, true), 0);
        ASSERT_EQ(f.load(), 0) << n;
        ASSERT_EQ(f.index->verify(), 0) << n;
        if (n > 42) {
            const auto got = readAll(path);
            EXPECT_EQ(got[512 + 2], 36) << "the first leaf keeps 36 of 42";
        }
        KeyCursor cur = f.index->newCursor();
        int count = 0;
        for (std::string s = f.read(cur, CODE_NEXT); s.size() > 8; s = f.read(cur, CODE_NEXT)) {
            ASSERT_EQ(s, numKey(count) + "/" + std::to_string(count + 1));
            ++count;
        }
        EXPECT_EQ(count, n);
        for (int i = 0; i < n; i += 3)
            ASSERT_EQ(f.remove(numKey(i), static_cast<std::uint32_t>(i + 1)), 0);
        ASSERT_EQ(f.index->verify(), 0) << n;
    }
}

} // namespace
