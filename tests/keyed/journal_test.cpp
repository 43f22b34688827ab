#include "keyfixture.h"

#include <gtest/gtest.h>

#include <csignal>
#include <random>
#include <sys/wait.h>

namespace {

using namespace keytest;

TEST(Journal, ASealedSetIsFinishedByRecovery)
{
    ScratchDir dir;
    V2File kf;
    ASSERT_EQ(kf.create(dir.file("k.idx"), btreeHeader(8)), 0);
    const std::string dataPath = dir.file("d.dat");
    int data = ::open(dataPath.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(data, 0);
    ASSERT_EQ(::write(data, "0123456789", 10), 10);
    // A record append and a key insert, sealed but never applied: the
    // process "dies" between the seal and the writes.
    WriteSet set;
    std::uint8_t key[12];
    kf.fullKey(bytes("AAAAAAAA"), 1, key);
    ASSERT_EQ(kf.tree.insert(set, key, 1), 0);
    const int slot = set.addPlain(data, 10, identifyFile(data));
    std::memcpy(set.change(slot, 10, 5, nullptr), "hello", 5);
    ASSERT_EQ(kf.journal.seal(set), 0);
    ASSERT_TRUE(kf.journal.sealed());
    BtreePath p;
    Found f;
    EXPECT_EQ(kf.tree.first(p, f), 4272);

    Journal again;
    ASSERT_EQ(again.open(kf.path + ".jnl"), 0);
    ASSERT_EQ(again.recover(), 0);
    EXPECT_FALSE(again.sealed());
    ASSERT_EQ(kf.tree.first(p, f), 0);
    EXPECT_EQ(f.recno, 1u);
    const auto d = readAll(dataPath);
    EXPECT_EQ(std::string(d.begin(), d.end()), "0123456789hello");
    // Recovering twice does nothing more.
    ASSERT_EQ(again.recover(), 0);
    EXPECT_EQ(readAll(dataPath).size(), 15u);
    ::close(data);
}

TEST(Journal, AReaderMendsOnlyTheFileItHolds)
{
    ScratchDir dir;
    V2File a, b;
    ASSERT_EQ(a.create(dir.file("a.idx"), btreeHeader(8)), 0);
    ASSERT_EQ(b.create(dir.file("b.idx"), btreeHeader(8)), 0);
    WriteSet set;
    std::uint8_t key[12];
    a.fullKey(bytes("KEYKEYKE"), 3, key);
    ASSERT_EQ(a.tree.insert(set, key, 3), 0);
    ASSERT_EQ(b.tree.insert(set, key, 3), 0);
    ASSERT_EQ(a.journal.seal(set), 0);
    ASSERT_EQ(a.journal.recoverFile(b.map.device(), b.map.inode()), 0);
    EXPECT_TRUE(a.journal.sealed()) << "the rest is left to a full recovery";
    BtreePath p;
    Found f;
    EXPECT_EQ(b.tree.first(p, f), 0);
    EXPECT_EQ(a.tree.first(p, f), 4272);
    ASSERT_EQ(a.journal.recover(), 0);
    EXPECT_EQ(a.tree.first(p, f), 0);
}

TEST(Journal, ASetForAReplacedFileIsDropped)
{
    ScratchDir dir;
    V2File kf;
    const std::string path = dir.file("k.idx");
    ASSERT_EQ(kf.create(path, btreeHeader(8)), 0);
    WriteSet set;
    std::uint8_t key[12];
    kf.fullKey(bytes("AAAAAAAA"), 1, key);
    ASSERT_EQ(kf.tree.insert(set, key, 1), 0);
    ASSERT_EQ(kf.journal.seal(set), 0);
    // The key file is made again under the same name (another inode).
    const auto fresh = readAll(path);
    ASSERT_EQ(::unlink(path.c_str()), 0);
    FILE* fp = std::fopen(path.c_str(), "wb");
    std::fwrite(fresh.data(), 1, fresh.size(), fp);
    std::fclose(fp);
    ASSERT_EQ(kf.journal.recover(), 0);
    EXPECT_FALSE(kf.journal.sealed());
    EXPECT_EQ(readAll(path), fresh);
}

TEST(Journal, DamagedJournalsAreDropped)
{
    ScratchDir dir;
    V2File kf;
    ASSERT_EQ(kf.create(dir.file("k.idx"), btreeHeader(8)), 0);
    WriteSet set;
    std::uint8_t key[12];
    kf.fullKey(bytes("AAAAAAAA"), 1, key);
    ASSERT_EQ(kf.tree.insert(set, key, 1), 0);
    ASSERT_EQ(kf.journal.seal(set), 0);
    const auto before = readAll(kf.path);
    // Flip a payload byte behind the journal's back.
    int fd = ::open((kf.path + ".jnl").c_str(), O_RDWR);
    std::uint8_t c;
    ASSERT_EQ(::pread(fd, &c, 1, 40), 1);
    c ^= 0xFF;
    ASSERT_EQ(::pwrite(fd, &c, 1, 40), 1);
    ::close(fd);
    ASSERT_EQ(kf.journal.recover(), 0);
    EXPECT_FALSE(kf.journal.sealed());
    EXPECT_EQ(readAll(kf.path), before);
}

TEST(Journal, AFailedRecordWriteUndoesTheWholeSet)
{
    ScratchDir dir;
    V2File kf;
    ASSERT_EQ(kf.create(dir.file("k.idx"), btreeHeader(8)), 0);
    const std::string dataPath = dir.file("d.dat");
    int w = ::open(dataPath.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    ASSERT_EQ(::write(w, "0123456789", 10), 10);
    ::close(w);
    int readOnly = ::open(dataPath.c_str(), O_RDONLY);
    const auto keyBefore = readAll(kf.path);
    WriteSet set;
    std::uint8_t key[12];
    kf.fullKey(bytes("AAAAAAAA"), 1, key);
    ASSERT_EQ(kf.tree.insert(set, key, 1), 0);
    const int slot = set.addPlain(readOnly, 10, identifyFile(readOnly));
    std::memcpy(set.change(slot, 10, 5, nullptr), "hello", 5);
    EXPECT_NE(set.commit(&kf.journal), 0);
    EXPECT_FALSE(kf.journal.sealed());
    EXPECT_EQ(readAll(kf.path), keyBefore);
    EXPECT_EQ(readAll(dataPath).size(), 10u);
    ::close(readOnly);
}

// A child inserting keys is killed at random moments; after each kill the
// journal is recovered, the tree verifies, and every insert the child had
// reported done is there.
TEST(Journal, KilledWritersLeaveTreesThatRecover)
{
    ScratchDir dir;
    const std::string path = dir.file("k.idx");
    const std::string donePath = dir.file("done");
    {
        V2File kf;
        ASSERT_EQ(kf.create(path, btreeHeader(8)), 0);
    }
    std::mt19937 rng(42);
    int next = 0;
    for (int kill = 0; kill < 15; ++kill) {
        const int start = next;
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            V2File kf;
            if (kf.open(path) != 0)
                _exit(2);
            int done = ::open(donePath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            for (int i = start;; ++i) {
                const std::uint32_t k = static_cast<std::uint32_t>(i) * 2654435761u % 1000003u;
                if (kf.insert(bytes(numKey(static_cast<int>(k))), static_cast<std::uint32_t>(i + 1)) != 0)
                    _exit(3);
                if (::write(done, &i, sizeof i) != sizeof i)
                    _exit(4);
            }
        }
        usleep(20000 + rng() % 30000);
        ::kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << "child ended early: " << WEXITSTATUS(status);
        V2File kf;
        ASSERT_EQ(kf.open(path), 0);
        ASSERT_EQ(kf.journal.recover(), 0);
        ASSERT_EQ(kf.tree.verify(), 0) << "after kill " << kill;
        const auto done = readAll(donePath);
        const int count = static_cast<int>(done.size() / sizeof(int));
        for (int j = 0; j < count; ++j) {
            int i;
            std::memcpy(&i, &done[static_cast<std::size_t>(j) * sizeof(int)], sizeof i);
            const std::uint32_t k = static_cast<std::uint32_t>(i) * 2654435761u % 1000003u;
            BtreePath p;
            Found f;
            ASSERT_EQ(kf.tree.search(p, CODE_EXACT, bytes(numKey(static_cast<int>(k))), 8,
                                     static_cast<std::uint32_t>(i + 1), f),
                      0)
                << "insert " << i << " lost after kill " << kill;
            next = std::max(next, i + 1);
        }
        next += 1; // the insert in flight may or may not be there
    }
}

} // namespace
