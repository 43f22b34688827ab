// Keyed files side by side with SQLite 3: N records of 100 bytes with an
// 8-byte key, written in random key order, read back by key in another
// random order, then read in key order. SQLite runs the same work from C
// (one transaction, WAL, a 512 MB cache, a table clustered on the key).
//
//   bench_keyed_sqlite [records] [folder]
//
// ZQ_BENCH_ONLY=engine (or sqlite) runs one side only, for profiling.
// Prints microseconds per operation for each and the ratios.
#include "zqs/keyed/btree2.h"
#include "zqs/keyed/journal.h"
#include "zqs/keyed/keyformat.h"
#include "zqs/keyed/mappedfile.h"

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace zq::keyed;
using Clock = std::chrono::steady_clock;

constexpr int RECORD = 100;
constexpr int KEY = 8;

struct Figures {
    double write = 0, lookup = 0, scan = 0;
};

double microsPer(Clock::time_point a, Clock::time_point b, int n)
{
    return std::chrono::duration<double, std::micro>(b - a).count() / n;
}

void die(const char* what, int r)
{
    std::fprintf(stderr, "%s failed: %d\n", what, r);
    std::exit(1);
}

void makeRecord(int key, char* rec)
{
    std::snprintf(rec, KEY + 1, "%08d", key);
    std::memset(rec + KEY, 'v', RECORD - KEY);
}

// The engine through its C++ interface: a data file of internal records
// (status byte and data) and a version-2 key file, each WRITE one journaled
// set of the record and its key.
Figures runEngine(const std::vector<int>& order, const std::vector<int>& probes, const std::string& dir)
{
    const std::string dataPath = dir + "/bench.dat", keyPath = dir + "/bench.idx";
    unlink(dataPath.c_str());
    unlink(keyPath.c_str());
    const int n = static_cast<int>(order.size());
    int data = open(dataPath.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    int key = open(keyPath.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    if (data < 0 || key < 0)
        die("open", errno);
    const int slotSize = RECORD + 1;
    const std::int64_t headerLen = slotSize; // one slot holds the 15-byte header
    std::vector<char> head(static_cast<std::size_t>(headerLen), 0);
    if (pwrite(data, head.data(), head.size(), 0) != static_cast<ssize_t>(head.size()))
        die("header", errno);

    KeyFileHeader h;
    h.kind = KIND_BTREE;
    h.recLen = 256;
    h.headerLen = MAX_HEADER;
    h.layout.count = 1;
    h.layout.segments[0] = {1, KEY, 0};
    MappedFile map;
    Btree2 tree;
    Journal journal;
    if (int r = map.attach(key, true))
        die("map", r);
    {
        WriteSet set;
        if (int r = Btree2::create(map, h, set); r || (r = set.commit(nullptr)))
            die("create", r);
    }
    if (int r = tree.load(map, h))
        die("load", r);
    if (int r = journal.open(journalPathFor(dataPath)))
        die("journal", r);

    Figures f;
    WriteSet set;
    const FileIdentity dataId = identifyFile(data);
    char rec[slotSize];
    std::uint8_t k[KEY + 4];
    std::int64_t end = headerLen;
    auto t0 = Clock::now();
    for (int i = 0; i < n; ++i) {
        rec[0] = ' ';
        makeRecord(order[static_cast<std::size_t>(i)], rec + 1);
        const auto recno = static_cast<std::uint32_t>(i + 1);
        std::memcpy(k, rec + 1, KEY);
        storeRecno(k + KEY, recno, false);
        set.reset();
        const int slot = set.addPlain(data, end, dataId);
        std::memcpy(set.change(slot, end, slotSize, nullptr), rec, slotSize);
        if (int r = tree.insert(set, k, recno))
            die("insert", r);
        if (int r = set.commit(&journal))
            die("commit", r);
        end += slotSize;
    }
    auto t1 = Clock::now();
    f.write = microsPer(t0, t1, n);

    // Data records are read through a mapping of the data file, as keyed
    // reads of channels without record locks do.
    MappedFile dataMap;
    if (int r = dataMap.attach(data, false))
        die("map data", r);
    auto readRecord = [&](std::uint32_t recno) {
        const std::int64_t pos = headerLen + (recno - 1) * static_cast<std::int64_t>(slotSize);
        if (pos + slotSize > dataMap.size() && (dataMap.refresh() != 0 || pos + slotSize > dataMap.size()))
            die("read", 57);
        std::memcpy(rec, dataMap.at(pos), slotSize);
    };
    long sum = 0;
    t0 = Clock::now();
    for (int p : probes) {
        char value[KEY + 1];
        std::snprintf(value, sizeof value, "%08d", p);
        BtreePath path;
        Found found;
        if (int r = tree.search(path, CODE_EQUAL, reinterpret_cast<const std::uint8_t*>(value), KEY, 0, found))
            die("search", r);
        readRecord(found.recno);
        sum += rec[1];
    }
    t1 = Clock::now();
    f.lookup = microsPer(t0, t1, static_cast<int>(probes.size()));

    t0 = Clock::now();
    BtreePath path;
    Found found;
    int count = 0;
    int r = tree.first(path, found);
    while (r == 0) {
        readRecord(found.recno);
        sum += rec[1];
        ++count;
        r = tree.next(path, found.key, found.recno, found);
    }
    t1 = Clock::now();
    if (count != n)
        die("scan count", count);
    f.scan = microsPer(t0, t1, n);
    if (tree.verify() != 0)
        die("verify", 4123);
    journal.close();
    dataMap.detach();
    map.detach();
    close(key);
    close(data);
    unlink(journalPathFor(dataPath).c_str());
    std::fprintf(stderr, "(checksum %ld)\n", sum);
    return f;
}

Figures runSqlite(const std::vector<int>& order, const std::vector<int>& probes, const std::string& dir)
{
    const std::string path = dir + "/bench.db";
    unlink(path.c_str());
    unlink((path + "-wal").c_str());
    unlink((path + "-shm").c_str());
    sqlite3* db;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK)
        die("sqlite open", 0);
    sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA cache_size=-512000;", nullptr, nullptr, nullptr);
    sqlite3_exec(db, "CREATE TABLE t(k BLOB PRIMARY KEY, v BLOB) WITHOUT ROWID", nullptr, nullptr, nullptr);
    const int n = static_cast<int>(order.size());
    Figures f;
    char rec[RECORD + 1];
    sqlite3_stmt* ins;
    sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?,?)", -1, &ins, nullptr);
    auto t0 = Clock::now();
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    for (int i = 0; i < n; ++i) {
        makeRecord(order[static_cast<std::size_t>(i)], rec);
        sqlite3_bind_blob(ins, 1, rec, KEY, SQLITE_STATIC);
        sqlite3_bind_blob(ins, 2, rec + KEY, RECORD - KEY, SQLITE_STATIC);
        if (sqlite3_step(ins) != SQLITE_DONE)
            die("sqlite insert", i);
        sqlite3_reset(ins);
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    auto t1 = Clock::now();
    f.write = microsPer(t0, t1, n);
    sqlite3_finalize(ins);

    sqlite3_stmt* sel;
    sqlite3_prepare_v2(db, "SELECT v FROM t WHERE k=?", -1, &sel, nullptr);
    long sum = 0;
    t0 = Clock::now();
    for (int p : probes) {
        char value[KEY + 1];
        std::snprintf(value, sizeof value, "%08d", p);
        sqlite3_bind_blob(sel, 1, value, KEY, SQLITE_STATIC);
        if (sqlite3_step(sel) != SQLITE_ROW)
            die("sqlite lookup", p);
        sum += static_cast<const char*>(sqlite3_column_blob(sel, 0))[0];
        sqlite3_reset(sel);
    }
    t1 = Clock::now();
    f.lookup = microsPer(t0, t1, static_cast<int>(probes.size()));
    sqlite3_finalize(sel);

    sqlite3_stmt* scan;
    sqlite3_prepare_v2(db, "SELECT k, v FROM t ORDER BY k", -1, &scan, nullptr);
    int count = 0;
    t0 = Clock::now();
    while (sqlite3_step(scan) == SQLITE_ROW) {
        sum += static_cast<const char*>(sqlite3_column_blob(scan, 1))[0];
        ++count;
    }
    t1 = Clock::now();
    if (count != n)
        die("sqlite scan count", count);
    f.scan = microsPer(t0, t1, n);
    sqlite3_finalize(scan);
    sqlite3_close(db);
    unlink(path.c_str());
    unlink((path + "-wal").c_str());
    unlink((path + "-shm").c_str());
    std::fprintf(stderr, "(checksum %ld)\n", sum);
    return f;
}

void row(const char* name, const Figures& f, const Figures& peer)
{
    std::printf("%-28s %10.3f %10.3f %10.3f   %6.2f %6.2f %6.2f\n", name, f.write, f.lookup, f.scan, f.write / peer.write,
                f.lookup / peer.lookup, f.scan / peer.scan);
}

} // namespace

int main(int argc, char** argv)
{
    const int n = argc > 1 ? std::atoi(argv[1]) : 1000000;
    std::string dir = argc > 2 ? argv[2] : "";
    char tmpl[] = "/tmp/zqkeyedbenchXXXXXX";
    if (dir.empty())
        dir = mkdtemp(tmpl);
    std::vector<int> order(static_cast<std::size_t>(n)), probes;
    for (int i = 0; i < n; ++i)
        order[static_cast<std::size_t>(i)] = i;
    std::mt19937 rng(12345);
    std::shuffle(order.begin(), order.end(), rng);
    probes = order;
    std::shuffle(probes.begin(), probes.end(), rng);

    // ZQ_BENCH_ONLY=engine or =sqlite runs one side (for profiling).
    const char* only = std::getenv("ZQ_BENCH_ONLY");
    const bool both = !only || !*only;
    Figures sqlite{1, 1, 1}, engine{1, 1, 1};
    if (both || std::strcmp(only, "sqlite") == 0)
        sqlite = runSqlite(order, probes, dir);
    if (both || std::strcmp(only, "engine") == 0)
        engine = runEngine(order, probes, dir);
    std::printf("%d records of %d bytes, %d-byte keys in random order; microseconds per record\n", n, RECORD, KEY);
    std::printf("%-28s %10s %10s %10s   %6s %6s %6s\n", "", "write", "key read", "in order", "/sql w", "/sql r",
                "/sql o");
    row("SQLite 3 (WAL, one txn)", sqlite, sqlite);
    row("Veltrane engine (C++)", engine, sqlite);
    if (argc <= 2)
        rmdir(dir.c_str());
    return 0;
}
