#include "keyfixture.h"

#include <gtest/gtest.h>

#include <csignal>
#include <random>
#include <sys/stat.h>
#include <vector>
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

// A journal keeps the table of targets of its last set for the next set of
// the same shape: every set it seals must still be the one a journal that
// never saw the earlier sets writes, byte for byte.
TEST(Journal, ASetOfAnEarlierShapeIsWrittenAsAFreshJournalWritesIt)
{
    ScratchDir dir;
    const std::string dataPath = dir.file("d.dat"), otherPath = dir.file("e.dat");
    int data = ::open(dataPath.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    int other = ::open(otherPath.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(data, 0);
    ASSERT_GE(other, 0);
    // Long enough for every size a step gives it (recovery makes nothing in
    // a file shorter than its set says it was).
    ASSERT_EQ(::write(data, "0123456789ABCDE", 15), 15);
    ASSERT_EQ(::write(other, "abcdefghij", 10), 10);
    const FileIdentity dataId = identifyFile(data), otherId = identifyFile(other);
    struct Step {
        const char* what;
        int fd;
        std::int64_t size;
        std::int64_t off;
        const char* bytes;
        bool again; // through addPlainAgain with the shape of the step before
        bool kept;  // the journal still has this set's table of targets
        int alsoFd = -1; // a second target, named at this size (no write)
        std::int64_t alsoSize = 0;
    };
    const Step steps[] = {
        {"first set", data, 10, 2, "abc", false, false},
        {"same target, another page", data, 10, 4, "xyz", false, true},
        {"kept through addPlainAgain", data, 10, 6, "uvw", true, true},
        {"an append grows the target", data, 10, 10, "hello", true, false},
        {"the file is longer now", data, 15, 0, "Q", true, false},
        {"another file", other, 10, 1, "B", true, false},
        {"a second target", data, 15, 5, "F", false, false, other, 10},
        {"the second target longer", data, 15, 6, "G", true, false, other, 12},
        {"the first file again", data, 15, 3, "D", false, false},
    };
    WriteSet set;
    Journal warm;
    ASSERT_EQ(warm.open(dir.file("warm.jnl")), 0);
    std::uint64_t shape = 0;
    int n = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        set.reset();
        const FileIdentity& id = s.fd == data ? dataId : otherId;
        const int slot = s.again ? set.addPlainAgain(shape, s.fd, s.size, id, nullptr)
                                 : set.addPlain(s.fd, s.size, id);
        if (s.alsoFd >= 0)
            set.addPlain(s.alsoFd, s.alsoSize, otherId);
        shape = set.shape();
        const auto length = static_cast<int>(std::strlen(s.bytes));
        std::memcpy(set.change(slot, s.off, length, nullptr), s.bytes, static_cast<std::size_t>(length));
        EXPECT_EQ(warm.keepsTableOf(set), s.kept);
        ASSERT_EQ(warm.clear(), 0);
        ASSERT_EQ(warm.seal(set), 0);
        Journal fresh;
        const std::string freshPath = dir.file(("fresh" + std::to_string(n++) + ".jnl").c_str());
        ASSERT_EQ(fresh.open(freshPath), 0);
        ASSERT_EQ(fresh.seal(set), 0);
        const auto w = readAll(dir.file("warm.jnl")), f = readAll(freshPath);
        ASSERT_GE(f.size(), 24u);
        std::uint32_t setLength;
        std::memcpy(&setLength, f.data() + 16, 4);
        ASSERT_GE(w.size(), 24u + setLength);
        EXPECT_TRUE(std::equal(f.begin() + 16, f.begin() + 24 + setLength, w.begin() + 16));
        // The one write sealed again straight from its bytes (a REWRITE that
        // changes no key) is the same set as well.
        ASSERT_TRUE(warm.keepsTableOf(set));
        ASSERT_EQ(warm.clear(), 0);
        ASSERT_EQ(warm.sealOne(set, slot, s.off, reinterpret_cast<const std::uint8_t*>(s.bytes), length), 0);
        const auto one = readAll(dir.file("warm.jnl"));
        ASSERT_GE(one.size(), 24u + setLength);
        EXPECT_TRUE(std::equal(f.begin() + 4, f.begin() + 24 + setLength, one.begin() + 4));
    }
    // The last set, left sealed, is made by recovery as any other.
    Journal again;
    ASSERT_EQ(again.open(dir.file("warm.jnl")), 0);
    ASSERT_EQ(again.recover(), 0);
    const auto d = readAll(dataPath);
    EXPECT_EQ(std::string(d.begin(), d.begin() + 4), "012D");
    ::close(data);
    ::close(other);
}

// A set's check is the standard CRC-32C whatever its length and alignment
// (the machine's instruction takes it in blocks of words, then the tail).
TEST(Journal, SetChecksAreCrc32cOfEveryLength)
{
    const auto bitwise = [](const std::uint8_t* p, std::size_t n) {
        std::uint32_t c = 0xFFFFFFFFu;
        while (n--) {
            c ^= *p++;
            for (int k = 0; k < 8; ++k)
                c = c & 1 ? (c >> 1) ^ 0x82F63B78u : c >> 1;
        }
        return c ^ 0xFFFFFFFFu;
    };
    EXPECT_EQ(crc32c(reinterpret_cast<const std::uint8_t*>("123456789"), 9), 0xE3069283u);
    std::vector<std::uint8_t> bytes(600);
    std::mt19937 random(77);
    for (auto& b : bytes)
        b = static_cast<std::uint8_t>(random());
    for (std::size_t start : {0u, 1u, 3u})
        for (std::size_t n = 0; n + start <= 520; ++n)
            ASSERT_EQ(crc32c(bytes.data() + start, n), bitwise(bytes.data() + start, n)) << start << " " << n;
}

// ---- journals that name files they may not write ----

struct RawTarget {
    std::uint8_t role; // 0 data file, 1 key file
    std::string path;  // as stored: relative to the journal's folder
    std::string file;  // the file whose identity is recorded
};

// A journal with one sealed set writing "PWNED" at offset 0 of each target.
void writeRawJournal(const std::string& journal, const std::vector<RawTarget>& targets)
{
    std::vector<std::uint8_t> payload;
    auto put = [&payload](const void* p, std::size_t n) {
        const auto* b = static_cast<const std::uint8_t*>(p);
        payload.insert(payload.end(), b, b + n);
    };
    const auto count = static_cast<std::uint16_t>(targets.size());
    put(&count, 2);
    for (const RawTarget& t : targets) {
        struct stat st {};
        ::stat(t.file.c_str(), &st);
        const std::uint64_t dev = st.st_dev, ino = st.st_ino;
        const std::int64_t size = st.st_size;
        const auto n = static_cast<std::uint16_t>(t.path.size());
        put(&t.role, 1);
        put(&dev, 8);
        put(&ino, 8);
        put(&size, 8);
        put(&size, 8);
        put(&n, 2);
        put(t.path.data(), n);
    }
    const auto writes = static_cast<std::uint32_t>(targets.size());
    put(&writes, 4);
    for (std::uint16_t i = 0; i < count; ++i) {
        const std::int64_t off = 0;
        const std::uint32_t length = 5;
        put(&i, 2);
        put(&off, 8);
        put(&length, 4);
        put("PWNED", 5);
    }
    std::vector<std::uint8_t> file(16, 0);
    std::memcpy(file.data(), "ZQJ\x03", 4);
    const std::uint32_t sets = 1, used = 8 + static_cast<std::uint32_t>(payload.size());
    std::memcpy(file.data() + 4, &sets, 4);
    std::memcpy(file.data() + 8, &used, 4);
    const auto length = static_cast<std::uint32_t>(payload.size());
    const std::uint32_t crc = crc32c(payload.data(), payload.size());
    file.insert(file.end(), reinterpret_cast<const std::uint8_t*>(&length), reinterpret_cast<const std::uint8_t*>(&length) + 4);
    file.insert(file.end(), reinterpret_cast<const std::uint8_t*>(&crc), reinterpret_cast<const std::uint8_t*>(&crc) + 4);
    file.insert(file.end(), payload.begin(), payload.end());
    FILE* f = std::fopen(journal.c_str(), "wb");
    std::fwrite(file.data(), 1, file.size(), f);
    std::fclose(f);
}

void writeText(const std::string& path, const std::string& text)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
}

std::string textOf(const std::string& path)
{
    const auto b = readAll(path);
    return std::string(b.begin(), b.end());
}

TEST(Journal, SetsNamingFilesTheyMayNotWriteAreRefused)
{
    ScratchDir dir;
    const std::string folder = dir.file("data");
    const std::string other = dir.file("other");
    ::mkdir(folder.c_str(), 0755);
    ::mkdir(other.c_str(), 0755);
    const std::string data = folder + "/d.dat";
    const std::string victim = other + "/victim.txt";
    V2File key;
    ASSERT_EQ(key.create(folder + "/d.key", btreeHeader(8)), 0);
    ::symlink(victim.c_str(), (folder + "/link.key").c_str());
    struct Case {
        const char* name;
        std::vector<RawTarget> targets;
    } cases[] = {
        {"an absolute path", {{0, "d.dat", data}, {1, victim, victim}}},
        {"a file in another folder that is no key file", {{0, "d.dat", data}, {1, "../other/victim.txt", victim}}},
        {"a key file that is a symbolic link", {{0, "d.dat", data}, {1, "link.key", victim}}},
        {"another data file", {{0, "../other/victim.txt", victim}, {1, "d.key", folder + "/d.key"}}},
        {"two data files", {{0, "d.dat", data}, {0, "d.dat", data}}},
    };
    for (const Case& c : cases) {
        writeText(data, "0123456789");
        writeText(victim, "VICTIM");
        const std::string journal = folder + "/.d.dat.zqj";
        writeRawJournal(journal, c.targets);
        Journal j;
        ASSERT_EQ(j.open(journal), 0) << c.name;
        EXPECT_EQ(j.recover(), 4205) << c.name;
        EXPECT_NE(j.reason(), "") << c.name;
        EXPECT_EQ(textOf(victim), "VICTIM") << c.name;
        EXPECT_EQ(textOf(data), "0123456789") << c.name << ": nothing of a refused journal is made";
    }
    // The journal of a data file that names that file and its key file is
    // made, wherever the key file lies.
    writeRawJournal(folder + "/.d.dat.zqj", {{0, "d.dat", data}, {1, "d.key", folder + "/d.key"}});
    Journal j;
    ASSERT_EQ(j.open(folder + "/.d.dat.zqj"), 0);
    EXPECT_EQ(j.recover(), 0) << j.reason();
    EXPECT_EQ(textOf(data), "PWNED56789");
    EXPECT_EQ(textOf(folder + "/d.key").substr(0, 5), "PWNED");
}

// A key file replaced since the set was sealed gets none of it; the data
// file still gets its part, so a record whose WRITE returned is kept.
TEST(Journal, AReplacedKeyFileIsLeftOutAndTheRecordKept)
{
    ScratchDir dir;
    const std::string data = dir.file("d.dat");
    writeText(data, "0123456789");
    V2File key;
    ASSERT_EQ(key.create(dir.file("d.key"), btreeHeader(8)), 0);
    writeRawJournal(dir.file(".d.dat.zqj"), {{0, "d.dat", data}, {1, "d.key", dir.file("d.key")}});
    const auto fresh = readAll(dir.file("d.key"));
    ::unlink(dir.file("d.key").c_str());
    writeText(dir.file("d.key"), std::string(fresh.begin(), fresh.end()));
    Journal j;
    ASSERT_EQ(j.open(dir.file(".d.dat.zqj")), 0);
    ASSERT_EQ(j.recover(), 0);
    EXPECT_EQ(textOf(data), "PWNED56789");
    EXPECT_EQ(readAll(dir.file("d.key")), fresh);
}

// After many sealed sets a cleared journal gives back what it grew by.
TEST(Journal, TrimGivesBackTheGrowth)
{
    ScratchDir dir;
    V2File kf;
    ASSERT_EQ(kf.create(dir.file("k.idx"), btreeHeader(8)), 0);
    for (int i = 0; i < 400; ++i) {
        WriteSet set;
        std::uint8_t key[12];
        kf.fullKey(bytes(numKey(i)), static_cast<std::uint32_t>(i + 1), key);
        ASSERT_EQ(kf.tree.insert(set, key, static_cast<std::uint32_t>(i + 1)), 0);
        ASSERT_EQ(kf.journal.seal(set), 0);
    }
    struct stat st {};
    ::stat((kf.path + ".jnl").c_str(), &st);
    EXPECT_GT(st.st_size, 256 * 1024);
    kf.journal.clear();
    kf.journal.trim();
    ::stat((kf.path + ".jnl").c_str(), &st);
    EXPECT_LE(st.st_size, 65536);
    // It takes sets again after the trim.
    WriteSet set;
    std::uint8_t key[12];
    kf.fullKey(bytes(numKey(9999)), 9999, key);
    ASSERT_EQ(kf.tree.insert(set, key, 9999), 0);
    EXPECT_EQ(set.commit(&kf.journal), 0);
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

// ---- journals on the terminal's machine, through a terminal in this process ----

#include "tests/files/fake_terminal.h"
#include "zqs/files/handles.h"
#include "zqs/keyed/keyfilewriter.h"

namespace {

using zq::testing::FakeTerminal;
using zq::testing::FakeTerminalScope;

// A data file of 300 dots on the terminal's side, its journal beside it.
class RemoteJournal : public ::testing::Test {
protected:
    void SetUp() override
    {
        term_.dir = dir_.path;
        writeFile("d.dat", std::string(300, '.'));
        data_ = zq::zqOpenFile("@:d.dat", nullptr, 2, zq::OFW_EXISTING);
        ASSERT_GE(data_, 500);
    }
    void TearDown() override
    {
        if (data_ > 0)
            zq::zqCloseFile(data_);
    }
    void writeFile(const char* name, const std::string& text)
    {
        FILE* f = std::fopen(dir_.file(name).c_str(), "wb");
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
    std::string dataAt(int off, int n)
    {
        const auto d = readAll(dir_.file("d.dat"));
        return std::string(d.begin() + off, d.begin() + off + n);
    }
    // Seals one set that writes 4 bytes at off.
    int sealOne(Journal& j, std::int64_t off, const char* text)
    {
        WriteSet set;
        const int slot = set.addRemotePlain(data_, 300, "@:d.dat");
        std::memcpy(set.change(slot, off, 4, nullptr), text, 4);
        return j.seal(set);
    }
    ScratchDir dir_;
    FakeTerminal term_;
    FakeTerminalScope scope_{term_};
    int data_ = 0;
};

TEST_F(RemoteJournal, EachSetIsOneRequestAndCountsByItsOwnCheck)
{
    Journal j;
    ASSERT_EQ(j.open("@:.d.dat.zqj"), 0);
    ASSERT_EQ(sealOne(j, 10, "set1"), 0);
    for (const auto& [off, text] : {std::pair{20, "set2"}, std::pair{30, "set3"}}) {
        const int before = term_.total();
        ASSERT_EQ(sealOne(j, off, text), 0);
        EXPECT_EQ(term_.total() - before, 1) << text << ": the set alone, where the last one ended";
    }
    EXPECT_TRUE(j.sealed());
    j.close(); // killed: nothing applied, nothing cleared
    const auto journal = readAll(dir_.file(".d.dat.zqj"));
    ASSERT_GT(journal.size(), 16u);
    EXPECT_EQ(std::vector<std::uint8_t>(journal.begin() + 4, journal.begin() + 12), std::vector<std::uint8_t>(8, 0))
        << "no count is written";
    // The last set cut short by the kill: it does not count, the others do.
    ASSERT_EQ(::truncate(dir_.file(".d.dat.zqj").c_str(), static_cast<off_t>(journal.size() - 1)), 0);
    Journal again;
    ASSERT_EQ(again.open("@:.d.dat.zqj"), 0);
    ASSERT_TRUE(again.sealed());
    ASSERT_EQ(again.recover(), 0);
    EXPECT_FALSE(again.sealed());
    EXPECT_EQ(dataAt(10, 4), "set1");
    EXPECT_EQ(dataAt(20, 4), "set2");
    EXPECT_EQ(dataAt(30, 4), "....");
    Journal third;
    ASSERT_EQ(third.open("@:.d.dat.zqj"), 0);
    EXPECT_FALSE(third.sealed()) << "recovered sets are of a past generation";
}

// Sets of a cleared generation still lie in the journal after a shorter
// run of the next one; only the generation in their check keeps them out.
TEST_F(RemoteJournal, AClearedGenerationIsNeverReplayed)
{
    Journal j;
    ASSERT_EQ(j.open("@:.d.dat.zqj"), 0);
    ASSERT_EQ(sealOne(j, 100, "old1"), 0);
    ASSERT_EQ(sealOne(j, 200, "old2"), 0);
    ASSERT_EQ(j.clear(), 0); // as if both had been made
    ASSERT_EQ(sealOne(j, 100, "new1"), 0);
    j.close();
    Journal again;
    ASSERT_EQ(again.open("@:.d.dat.zqj"), 0);
    ASSERT_EQ(again.recover(), 0);
    EXPECT_EQ(dataAt(100, 4), "new1");
    EXPECT_EQ(dataAt(200, 4), "....") << "a set of the cleared generation was made again";
}

// A journal of the older form (no generation, sets counted in the header)
// is replayed by its count, and takes generations from then on.
TEST_F(RemoteJournal, AnOlderJournalIsReplayedByItsCount)
{
    const int fd = ::open(dir_.file("d.dat").c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    {
        Journal local;
        ASSERT_EQ(local.open(dir_.file(".d.dat.zqj")), 0);
        WriteSet set;
        const int slot = set.addPlain(fd, 300, identifyFile(fd));
        std::memcpy(set.change(slot, 50, 4, nullptr), "olds", 4);
        ASSERT_EQ(local.seal(set), 0);
    }
    ::close(fd);
    Journal j;
    ASSERT_EQ(j.open("@:.d.dat.zqj"), 0);
    ASSERT_TRUE(j.sealed());
    ASSERT_EQ(j.recover(), 0);
    EXPECT_EQ(dataAt(50, 4), "olds");
    const auto journal = readAll(dir_.file(".d.dat.zqj"));
    std::uint32_t generation = 0;
    std::memcpy(&generation, journal.data() + 12, 4);
    EXPECT_GE(generation, 1u);
}

// A key file built for the terminal's machine replaces the old one only
// when sent whole; a second build meanwhile is refused.
TEST_F(RemoteJournal, KeyFilesBuiltHereReplaceTheirsWhole)
{
    writeFile("x.key", "OLD");
    NewKeyFile a;
    ASSERT_EQ(a.create("@:x.key"), 0);
    ASSERT_EQ(::write(a.fd(), "NEW", 3), 3);
    NewKeyFile b;
    EXPECT_EQ(b.create("@:x.key"), 4148) << "the work file there is locked";
    ASSERT_EQ(a.commit(), 0);
    auto x = readAll(dir_.file("x.key"));
    EXPECT_EQ(std::string(x.begin(), x.end()), "NEW");
    EXPECT_FALSE(fileIsThere("@:x.key.zqnew"));

    // The connection goes while the new file is sent: the old one stays.
    NewKeyFile c;
    ASSERT_EQ(c.create("@:x.key"), 0);
    const std::string big(3 << 20, 'L');
    ASSERT_EQ(::write(c.fd(), big.data(), big.size()), static_cast<ssize_t>(big.size()));
    term_.answersLeft = 3;
    EXPECT_EQ(c.commit(), 4620);
    term_.hangUp();
    x = readAll(dir_.file("x.key"));
    EXPECT_EQ(std::string(x.begin(), x.end()), "NEW");
}

} // namespace
