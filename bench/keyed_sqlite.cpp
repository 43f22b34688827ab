// Keyed files side by side with SQLite 3 and LMDB: N records of 100 bytes
// with an 8-byte key, written in random key order, read back by key in
// another random order, then read in key order. SQLite runs the same work
// from C, tuned for it (WAL, a 512 MB cache, the file memory-mapped, a
// table clustered on the key, one transaction for the writes and one for
// each pass of reads); LMDB from C (one write transaction, one read
// transaction for each pass, a cursor walking the keys). Veltrane runs it as a program run
// by zqserver (the language path users run) on each of the three index
// engines (the version-1 and version-2 B-trees, written record by record,
// and ISAM, built by INDEX from the written file), the same channel actions
// through the file layer's C++ entry points, and the index engine on its
// own.
//
//   bench_keyed_sqlite [records] [folder]
//
// ZQ_BENCH_ONLY=engine, channels, program, v1, v2, isam, sqlite or lmdb runs
// one side only, for profiling; a list (sqlite,v1) runs those. Prints
// microseconds per operation for each and the ratios to SQLite. The
// programs' scans alternate with SQLite's, a scan of each a round: beside
// the best of each side, the ratio per round and its median, which the
// machine's other work touches alike on both sides, and what the program's
// scan waited for (page faults, context switches). ZQ_BENCH_LOAD,
// ZQ_BENCH_LOAD_IO, ZQ_BENCH_LOAD_SCANS, ZQ_BENCH_COLD and ZQ_BENCH_MEM run
// it on a crowded machine (see Load).
#include "harness.h"
#include "zqs/files/closech.h"
#include "zqs/files/open.h"
#include "zqs/files/recio.h"
#include "zqs/keyed/btree2.h"
#include "zqs/keyed/journal.h"
#include "zqs/keyed/keyedio.h"
#include "zqs/keyed/keyformat.h"
#include "zqs/keyed/mappedfile.h"
#include "zqs/runtime/drives.h"

#include <lmdb.h>
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <csignal>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace zq::keyed;
using Clock = std::chrono::steady_clock;

constexpr int RECORD = 100;
// Reads run this many times and count their best pass: the machine's other
// work only ever adds time.
constexpr int PASSES = 3;
// A scan in key order is short beside the key reads: it runs more often.
constexpr int SCANS_A_PASS = 3;
constexpr int SCAN_PASSES = SCANS_A_PASS * PASSES;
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
    f.lookup = 1e9;
    for (int pass = 0; pass < PASSES; ++pass) {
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
        f.lookup = std::min(f.lookup, microsPer(t0, t1, static_cast<int>(probes.size())));
    }

    f.scan = 1e9;
    for (int pass = 0; pass < SCAN_PASSES; ++pass) {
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
        f.scan = std::min(f.scan, microsPer(t0, t1, n));
    }
    if (tree.verify() != 0)
        die("verify", 4123);
    journal.close();
    dataMap.detach();
    map.detach();
    close(key);
    close(data);
    unlink(journalPathFor(dataPath).c_str());
    unlink(dataPath.c_str());
    unlink(keyPath.c_str());
    std::fprintf(stderr, "(checksum %ld)\n", sum);
    return f;
}

// SQLite from C, kept open after its writes and key reads: its scans in
// key order run one at a time, beside each program's scans (see Rounds).
class SqliteSide {
public:
    SqliteSide(const std::vector<int>& order, const std::vector<int>& probes, const std::string& dir);
    ~SqliteSide();
    SqliteSide(const SqliteSide&) = delete;
    SqliteSide& operator=(const SqliteSide&) = delete;

    // One pass over the table in key order: microseconds per row, and the
    // processor time it took (the same unit) in cpu when asked.
    double scan(double* cpu = nullptr);
    // Write and key read figures; in order, the best of every scan so far.
    const Figures& figures() const { return f_; }

private:
    std::string path_;
    sqlite3* db_ = nullptr;
    sqlite3_stmt* scan_ = nullptr;
    int n_ = 0;
    long sum_ = 0;
    Figures f_;
};

SqliteSide::SqliteSide(const std::vector<int>& order, const std::vector<int>& probes, const std::string& dir)
    : path_(dir + "/bench.db"), n_(static_cast<int>(order.size()))
{
    unlink(path_.c_str());
    unlink((path_ + "-wal").c_str());
    unlink((path_ + "-shm").c_str());
    if (sqlite3_open(path_.c_str(), &db_) != SQLITE_OK)
        die("sqlite open", 0);
    sqlite3_exec(db_, "PRAGMA journal_mode=WAL; PRAGMA cache_size=-512000; PRAGMA mmap_size=4294967296;", nullptr,
                 nullptr, nullptr);
    sqlite3_exec(db_, "CREATE TABLE t(k BLOB PRIMARY KEY, v BLOB) WITHOUT ROWID", nullptr, nullptr, nullptr);
    char rec[RECORD + 1];
    sqlite3_stmt* ins;
    sqlite3_prepare_v2(db_, "INSERT INTO t VALUES(?,?)", -1, &ins, nullptr);
    auto t0 = Clock::now();
    sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr);
    for (int i = 0; i < n_; ++i) {
        makeRecord(order[static_cast<std::size_t>(i)], rec);
        sqlite3_bind_blob(ins, 1, rec, KEY, SQLITE_STATIC);
        sqlite3_bind_blob(ins, 2, rec + KEY, RECORD - KEY, SQLITE_STATIC);
        if (sqlite3_step(ins) != SQLITE_DONE)
            die("sqlite insert", i);
        sqlite3_reset(ins);
    }
    sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
    auto t1 = Clock::now();
    f_.write = microsPer(t0, t1, n_);
    sqlite3_finalize(ins);

    sqlite3_stmt* sel;
    sqlite3_prepare_v2(db_, "SELECT v FROM t WHERE k=?", -1, &sel, nullptr);
    f_.lookup = 1e9;
    for (int pass = 0; pass < PASSES; ++pass) {
        t0 = Clock::now();
        // One read transaction for the pass, as LMDB's.
        sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr);
        for (int p : probes) {
            char value[KEY + 1];
            std::snprintf(value, sizeof value, "%08d", p);
            sqlite3_bind_blob(sel, 1, value, KEY, SQLITE_STATIC);
            if (sqlite3_step(sel) != SQLITE_ROW)
                die("sqlite lookup", p);
            sum_ += static_cast<const char*>(sqlite3_column_blob(sel, 0))[0];
            sqlite3_reset(sel);
        }
        sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
        t1 = Clock::now();
        f_.lookup = std::min(f_.lookup, microsPer(t0, t1, static_cast<int>(probes.size())));
    }
    sqlite3_finalize(sel);
    sqlite3_prepare_v2(db_, "SELECT k, v FROM t ORDER BY k", -1, &scan_, nullptr);
    f_.scan = 1e9;
    for (int pass = 0; pass < SCAN_PASSES; ++pass)
        scan();
}

// Processor time of this thread, in nanoseconds.
std::int64_t threadNanos()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

double SqliteSide::scan(double* cpu)
{
    int count = 0;
    const std::int64_t c0 = threadNanos();
    const auto t0 = Clock::now();
    while (sqlite3_step(scan_) == SQLITE_ROW) {
        sum_ += static_cast<const char*>(sqlite3_column_blob(scan_, 1))[0];
        ++count;
    }
    const auto t1 = Clock::now();
    if (cpu)
        *cpu = static_cast<double>(threadNanos() - c0) / 1000.0 / n_;
    sqlite3_reset(scan_);
    if (count != n_)
        die("sqlite scan count", count);
    const double us = microsPer(t0, t1, n_);
    f_.scan = std::min(f_.scan, us);
    return us;
}

SqliteSide::~SqliteSide()
{
    sqlite3_finalize(scan_);
    sqlite3_close(db_);
    unlink(path_.c_str());
    unlink((path_ + "-wal").c_str());
    unlink((path_ + "-shm").c_str());
    std::fprintf(stderr, "(checksum %ld)\n", sum_);
}

void lmdbCheck(int r, const char* what)
{
    if (r != MDB_SUCCESS)
        die(what, r);
}

// LMDB from C: one write transaction for all the records, a read
// transaction for the lookups and one for each walk of the keys.
Figures runLmdb(const std::vector<int>& order, const std::vector<int>& probes, const std::string& dir)
{
    const std::string path = dir + "/bench.lmdb";
    unlink(path.c_str());
    unlink((path + "-lock").c_str());
    MDB_env* env = nullptr;
    lmdbCheck(mdb_env_create(&env), "lmdb create");
    lmdbCheck(mdb_env_set_mapsize(env, std::size_t(8) << 30), "lmdb map size");
    lmdbCheck(mdb_env_open(env, path.c_str(), MDB_NOSUBDIR, 0644), "lmdb open");
    const int n = static_cast<int>(order.size());
    Figures f;
    char rec[RECORD + 1];
    MDB_txn* txn = nullptr;
    MDB_dbi dbi;
    auto t0 = Clock::now();
    lmdbCheck(mdb_txn_begin(env, nullptr, 0, &txn), "lmdb begin");
    lmdbCheck(mdb_dbi_open(txn, nullptr, 0, &dbi), "lmdb dbi");
    for (int i = 0; i < n; ++i) {
        makeRecord(order[static_cast<std::size_t>(i)], rec);
        MDB_val k{KEY, rec}, v{RECORD - KEY, rec + KEY};
        lmdbCheck(mdb_put(txn, dbi, &k, &v, 0), "lmdb put");
    }
    lmdbCheck(mdb_txn_commit(txn), "lmdb commit");
    auto t1 = Clock::now();
    f.write = microsPer(t0, t1, n);

    long sum = 0;
    f.lookup = 1e9;
    for (int pass = 0; pass < PASSES; ++pass) {
        t0 = Clock::now();
        lmdbCheck(mdb_txn_begin(env, nullptr, MDB_RDONLY, &txn), "lmdb read");
        for (int p : probes) {
            char value[KEY + 1];
            std::snprintf(value, sizeof value, "%08d", p);
            MDB_val k{KEY, value}, v;
            lmdbCheck(mdb_get(txn, dbi, &k, &v), "lmdb get");
            sum += static_cast<const char*>(v.mv_data)[0];
        }
        mdb_txn_abort(txn);
        t1 = Clock::now();
        f.lookup = std::min(f.lookup, microsPer(t0, t1, static_cast<int>(probes.size())));
    }
    f.scan = 1e9;
    for (int pass = 0; pass < SCAN_PASSES; ++pass) {
        int count = 0;
        t0 = Clock::now();
        lmdbCheck(mdb_txn_begin(env, nullptr, MDB_RDONLY, &txn), "lmdb read");
        MDB_cursor* cursor = nullptr;
        lmdbCheck(mdb_cursor_open(txn, dbi, &cursor), "lmdb cursor");
        MDB_val k, v;
        for (int r = mdb_cursor_get(cursor, &k, &v, MDB_FIRST); r == MDB_SUCCESS;
             r = mdb_cursor_get(cursor, &k, &v, MDB_NEXT)) {
            sum += static_cast<const char*>(v.mv_data)[0];
            ++count;
        }
        mdb_cursor_close(cursor);
        mdb_txn_abort(txn);
        t1 = Clock::now();
        if (count != n)
            die("lmdb scan count", count);
        f.scan = std::min(f.scan, microsPer(t0, t1, n));
    }
    mdb_env_close(env);
    unlink(path.c_str());
    unlink((path + "-lock").c_str());
    std::fprintf(stderr, "(checksum %ld)\n", sum);
    return f;
}

// The channel actions a program's WRITE and READ come to, through the file
// layer's entry points: OPEN with KFNAME, 142 (WRITE), 107 (READ KEY=),
// 88 and 110 (READ FIRST, NEXT).
Figures runChannels(const std::vector<int>& order, const std::vector<int>& probes, const std::string& dir)
{
    using namespace zq;
    const std::string folder = dir + "/channels";
    mkdir(folder.c_str(), 0755);
    resetDriveTable();
    if (applyDriveStatement("C:", folder.c_str(), nullptr, "\\") != 0)
        die("drive", 0);
    installKeyedFiles();
    ChannelSettings settings;
    settings.defaultBtreeVersion = 2;
    overrideChannelSettings(&settings);
    const std::string text = "NAME=bench.dat,KFNAME=bench.key,KPS=1,KLN=8,RECL=100,REPLACE";
    OpenDescriptor d;
    d.channel = 1;
    d.kind = FILETYPE_INTERNAL;
    d.access = ACCESS_OUTIN;
    d.organisation = ORG_KEYED;
    if (int r = openChannel(text.c_str(), static_cast<int>(text.size()), nullptr, d))
        die("open", r);
    ufcb& u = *findChannel(1);
    const int n = static_cast<int>(order.size());
    Figures f;
    auto t0 = Clock::now();
    for (int i = 0; i < n; ++i) {
        makeRecord(order[static_cast<std::size_t>(i)], reinterpret_cast<char*>(recordData(u)));
        setBufferLength(u, RECORD);
        u.ufrec = 0;
        if (int r = performFileAction(u, ACTION_WRITE_KEYED, 0))
            die("write", r);
    }
    auto t1 = Clock::now();
    f.write = microsPer(t0, t1, n);
    auto* keybuf = static_cast<std::uint8_t*>(std::malloc(4 + KEY + 1));
    const std::int32_t keyLength = KEY;
    std::memcpy(keybuf, &keyLength, 4);
    std::free(u.ufkeybuf);
    u.ufkeybuf = keybuf;
    long sum = 0;
    f.lookup = 1e9;
    for (int pass = 0; pass < PASSES; ++pass) {
        t0 = Clock::now();
        for (int p : probes) {
            char value[KEY + 1];
            std::snprintf(value, sizeof value, "%08d", p);
            std::memcpy(keybuf + 4, value, KEY);
            if (int r = performFileAction(u, 107, 0))
                die("read key", r);
            sum += recordData(u)[0];
        }
        t1 = Clock::now();
        f.lookup = std::min(f.lookup, microsPer(t0, t1, static_cast<int>(probes.size())));
    }
    f.scan = 1e9;
    for (int pass = 0; pass < SCAN_PASSES; ++pass) {
        int count = 0;
        t0 = Clock::now();
        if (int r = performFileAction(u, 88, 0))
            die("first", r);
        while (performFileAction(u, ACTION_READ_NEXT, 0) == 0) {
            sum += recordData(u)[0];
            ++count;
        }
        t1 = Clock::now();
        if (count != n)
            die("scan count", count);
        f.scan = std::min(f.scan, microsPer(t0, t1, n));
    }
    closeProgramChannels(2, nullptr);
    overrideChannelSettings(nullptr);
    std::string cmd = "rm -rf '" + folder + "'";
    if (std::system(cmd.c_str()) != 0)
        die("clean up", 0);
    std::fprintf(stderr, "(checksum %ld)\n", sum);
    return f;
}

// The scans of a program run in rounds, each beside a scan of SQLite's
// right before it, so that both meet the same load: per round the ratio of
// the two, and their median, compare the sides fairly on a busy machine.
// Wall time is the programs' own (TIMER); processor time, which leaves out
// the spells other processes had the processor, is read from outside.
struct Rounds {
    std::vector<double> program, sqlite;
    std::vector<double> programCpu, sqliteCpu;
    // What each of the program's scans waited for: page faults (minor,
    // major) and context switches (voluntary, forced) of zqserver.
    std::vector<std::array<long long, 4>> waits;
};

// Page faults (minor, major) and context switches (voluntary, forced) of
// process pid so far, summed over its threads; zeros when unknown.
std::array<long long, 4> processWaits(pid_t pid)
{
    std::array<long long, 4> w{};
    const std::string proc = "/proc/" + std::to_string(pid);
    std::ifstream stat(proc + "/stat");
    std::string line;
    if (std::getline(stat, line)) {
        // The fields after the command's closing parenthesis: state is 3,
        // minflt 10, majflt 12.
        std::istringstream rest(line.substr(line.rfind(')') + 2));
        std::string field;
        for (int i = 3; i <= 12 && rest >> field; ++i) {
            if (i == 10)
                w[0] = std::atoll(field.c_str());
            else if (i == 12)
                w[1] = std::atoll(field.c_str());
        }
    }
    std::error_code ignored;
    for (const auto& task : std::filesystem::directory_iterator(proc + "/task", ignored)) {
        std::ifstream status(task.path() / "status");
        while (std::getline(status, line)) {
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
                w[2] += std::atoll(line.c_str() + 24);
            else if (line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
                w[3] += std::atoll(line.c_str() + 27);
        }
    }
    return w;
}

// Processor time process pid has run, in nanoseconds (-1 when unknown).
std::int64_t processNanos(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/schedstat");
    long long ns = -1;
    return in >> ns ? ns : -1;
}

double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const std::size_t m = v.size() / 2;
    return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

bool present(const std::filesystem::path& p)
{
    std::error_code ignored;
    return std::filesystem::exists(p, ignored);
}

// Whether process pid has ended (it is left to be collected).
bool ended(pid_t pid)
{
    siginfo_t info{};
    return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == pid;
}

constexpr int LOAD_SECONDS = 3600;
constexpr int LOAD_MAX = 64;
// The memory load never leaves less available than this (MB): the machine
// has no swap, and other work must not meet the OOM killer.
constexpr std::int64_t MEM_FLOOR = 300;

// The loaded case. ZQ_BENCH_LOAD=N starts N busy processes beside the
// bench (at most LOAD_MAX), each in a session of its own; ZQ_BENCH_LOAD_IO=M
// as many writers that write 4 MB and sync it again and again (in the
// bench's folder); both for the whole run and at most LOAD_SECONDS.
// ZQ_BENCH_COLD=1 gives every scan, SQLite's and the program's, a page
// cache without its files, as memory taken by other work would: before
// each round their pages are reclaimed (SQLite's mapping and the program's
// mappings of its data and key files, then the files' cached pages).
class Load {
public:
    Load(int busy, int writers, const std::string& dir);
    ~Load();
    Load(const Load&) = delete;
    Load& operator=(const Load&) = delete;

private:
    std::vector<pid_t> children_;
    std::vector<std::string> files_;
};

// Runs body in a child that ends with the bench (or after LOAD_SECONDS).
template <class Body>
pid_t startChild(Body body)
{
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid != 0)
        return pid;
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // A session of its own, as other users' work is: the scheduler shares
    // the processors between sessions before it shares them in one.
    setsid();
    const auto end = Clock::now() + std::chrono::seconds(LOAD_SECONDS);
    while (getppid() == parent && Clock::now() < end)
        body();
    _exit(0);
}

// MemAvailable of /proc/meminfo in MB; -1 when unknown.
std::int64_t availableMegabytes()
{
    std::ifstream info("/proc/meminfo");
    std::string name;
    std::int64_t kb = 0;
    std::string unit;
    while (info >> name >> kb) {
        std::getline(info, unit);
        if (name == "MemAvailable:")
            return kb / 1024;
    }
    return -1;
}

// Holds anonymous memory in chunks so that about left MB stay available:
// one step of following it (a chunk given back, or taken and touched).
class MemoryHold {
public:
    explicit MemoryHold(std::int64_t left) : left_(std::max(left, MEM_FLOOR)) {}
    void step()
    {
        const std::int64_t avail = availableMegabytes();
        if (avail < 0)
            _exit(1);
        if (avail < left_ - SLACK || avail < MEM_FLOOR) {
            // Others took some: give back at once what they need.
            for (std::int64_t freed = 0; freed < left_ - avail && !chunks_.empty(); freed += CHUNK) {
                munmap(chunks_.back(), std::size_t(CHUNK) << 20);
                chunks_.pop_back();
            }
        } else if (avail > left_ + SLACK) {
            void* p = mmap(nullptr, std::size_t(CHUNK) << 20, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                           -1, 0);
            if (p == MAP_FAILED)
                return;
            // Large pages where the system gives them: fewer faults to take
            // it all on a busy machine.
            madvise(p, std::size_t(CHUNK) << 20, MADV_HUGEPAGE);
            std::memset(p, 1, std::size_t(CHUNK) << 20);
            chunks_.push_back(p);
            return; // and look again before the next chunk
        }
        usleep(10000);
    }

private:
    static constexpr std::int64_t CHUNK = 16, SLACK = 24;
    std::int64_t left_;
    std::vector<void*> chunks_;
};

Load::Load(int busy, int writers, const std::string& dir)
{
    busy = std::clamp(busy, 0, LOAD_MAX);
    writers = std::clamp(writers, 0, LOAD_MAX);
    for (int i = 0; i < busy; ++i)
        children_.push_back(startChild([] {
            // Random reads and writes of 32 MB, as a compiler's: the
            // processor's caches are shared with the scans.
            static std::vector<std::uint64_t> memory(std::size_t(4) << 20, 1);
            static std::uint64_t x = 88172645463325252ull;
            for (int k = 0; k < 1000000; ++k) {
                x ^= x << 13;
                x ^= x >> 7;
                x ^= x << 17;
                ++memory[x % memory.size()];
            }
        }));
    for (int i = 0; i < writers; ++i) {
        const std::string path = dir + "/load" + std::to_string(i);
        files_.push_back(path);
        children_.push_back(startChild([path] {
            static std::vector<char> block(std::size_t(4) << 20, 'w');
            const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd < 0)
                _exit(1);
            if (write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size()) || fdatasync(fd) != 0)
                _exit(1);
            close(fd);
        }));
    }
    if (busy || writers)
        std::fprintf(stderr, "(load: %d busy processes, %d writers)\n", busy, writers);
}

Load::~Load()
{
    for (pid_t pid : children_)
        kill(pid, SIGKILL);
    for (pid_t pid : children_)
        waitpid(pid, nullptr, 0);
    for (const std::string& path : files_)
        unlink(path.c_str());
}

// ZQ_BENCH_MEM=M holds memory as big builds and test suites do, in each
// pass of the scans in key order (the writes and key reads between them
// would take hours): a process keeps all but M MB (at least
// MEM_FLOOR) of the machine's available memory in touched anonymous pages,
// following what other work takes, so the page cache left to both sides'
// files stays about M MB.
class MemoryPressure {
public:
    MemoryPressure();
    ~MemoryPressure();
    MemoryPressure(const MemoryPressure&) = delete;
    MemoryPressure& operator=(const MemoryPressure&) = delete;

private:
    pid_t child_ = 0;
};

MemoryPressure::MemoryPressure()
{
    const char* mem = std::getenv("ZQ_BENCH_MEM");
    const std::int64_t left = mem ? std::atoll(mem) : 0;
    if (left <= 0)
        return;
    child_ = startChild([left] {
        static MemoryHold hold(left);
        hold.step();
    });
    // The scans start once the memory is held (or after three minutes).
    const std::int64_t target = std::max(left, MEM_FLOOR);
    const auto end = Clock::now() + std::chrono::seconds(180);
    std::int64_t avail = availableMegabytes();
    while (avail > target + 64 && Clock::now() < end) {
        usleep(100000);
        avail = availableMegabytes();
    }
    std::fprintf(stderr, "(memory held: %lld MB left available)\n", static_cast<long long>(avail));
}

MemoryPressure::~MemoryPressure()
{
    if (child_ <= 0)
        return;
    kill(child_, SIGKILL);
    waitpid(child_, nullptr, 0);
}

// The load ZQ_BENCH_LOAD and ZQ_BENCH_LOAD_IO ask for.
std::unique_ptr<Load> makeLoad(const std::string& dir)
{
    const char* busy = std::getenv("ZQ_BENCH_LOAD");
    const char* writers = std::getenv("ZQ_BENCH_LOAD_IO");
    return std::make_unique<Load>(busy ? std::atoi(busy) : 0, writers ? std::atoi(writers) : 0, dir);
}

// ZQ_BENCH_LOAD_SCANS=1: that load runs only while the scans in key order
// do, started for each round (after the memory of ZQ_BENCH_MEM is held), so
// that the writes and key reads before them take minutes, not hours.
bool loadWithScans()
{
    const char* scans = std::getenv("ZQ_BENCH_LOAD_SCANS");
    return scans && *scans && *scans != '0';
}

bool coldScans()
{
    const char* cold = std::getenv("ZQ_BENCH_COLD");
    return cold && *cold && *cold != '0';
}

// Reclaims the pages of process pid's mappings of files whose names end in
// one of names, and drops those files' pages from the page cache.
void reclaimFiles(pid_t pid, std::initializer_list<const char*> names)
{
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    std::string line;
    while (std::getline(maps, line)) {
        const std::size_t slash = line.find('/');
        if (slash == std::string::npos)
            continue;
        const std::string file = line.substr(slash);
        const bool named = std::any_of(names.begin(), names.end(), [&](const char* name) {
            const std::size_t n = std::strlen(name);
            return file.size() >= n && file.compare(file.size() - n, n, name) == 0;
        });
        if (!named)
            continue;
        unsigned long from = 0, to = 0;
        if (std::sscanf(line.c_str(), "%lx-%lx", &from, &to) != 2)
            continue;
        iovec range{reinterpret_cast<void*>(from), to - from};
        if (pidfd < 0 || syscall(SYS_process_madvise, pidfd, &range, 1, MADV_PAGEOUT, 0) < 0)
            std::fprintf(stderr, "(pages of %s kept: %s)\n", file.c_str(), std::strerror(errno));
        const int fd = open(file.c_str(), O_RDONLY);
        if (fd >= 0) {
            posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
            close(fd);
        }
    }
    if (pidfd >= 0)
        close(pidfd);
}

// The same work as a program run by zqserver (beside the scripted terminal
// of the language tests): WRITE, READ KEY= and READ in key order (RESTORE,
// then READ to the end of the file), each timed by the program itself with
// TIMER. The scan, short beside the key reads, runs three times a pass.
// Before each scan the program leaves a file ready<z> and waits for go<z>,
// which comes once sqlite (when there is one) has run a scan of its own;
// after it, done<z>.
// engine: 1 or 2, the B-tree version the key file is written in; 4, the
// file written with a version-1 key file and then indexed by INDEX into an
// ISAM key file, the write column then giving INDEX's time.
Figures runProgram(int n, int engine, SqliteSide* sqlite, Rounds& rounds, const std::string& dir)
{
    zqlang::Console c;
    const std::string count = std::to_string(n);
    if (engine == 2)
        c.type("CONFIG OPTION 22");
    const bool isam = engine == 4;
    c.type({"10 OPEN #1: \"NAME=b.dat,KFNAME=b.key,KPS=1,KLN=8,RECL=100,NEW\", INTERNAL, OUTIN, KEYED",
            "15 DIM F$*92, G$*92, K$*8",
            "20 N = " + count,
            "30 F$ = RPT$(\"V\", 92)",
            "40 T0 = TIMER",
            "50 FOR I = 0 TO N - 1",
            "60 WRITE #1, USING 900: LPAD$(STR$(MOD(I * 7919 + 12345, N)), 8), F$",
            "70 NEXT I",
            "80 T1 = TIMER"});
    if (isam)
        c.type({"74 CLOSE #1:",
                "76 T0 = TIMER",
                "78 EXECUTE \"INDEX b.dat b.isam 1 8 ISAM REPLACE\"",
                "80 T1 = TIMER",
                "81 OPEN #1: \"NAME=b.dat,KFNAME=b.isam\", INTERNAL, INPUT, KEYED"});
    // The wait for go<z> gives up after about ten minutes: a program left
    // alone by a failed benchmark ends by itself.
    c.type({"82 R = 1E9",
            "84 S = 1E9",
            "85 Z = 0",
            "86 FOR P = 1 TO 3",
            "88 T2 = TIMER",
            "90 FOR I = 0 TO N - 1",
            "100 READ #1, USING 900, KEY=LPAD$(STR$(MOD(I * 104729 + 777, N)), 8): K$, G$",
            "110 NEXT I",
            "120 T3 = TIMER",
            "122 R = MIN(R, (T3-T2)/N*1E6)",
            "124 FOR Q = 1 TO 3",
            "125 Z = Z + 1",
            "126 OPEN #2: \"NAME=ready\" & STR$(Z) & \",REPLACE\", DISPLAY, OUTPUT",
            "127 CLOSE #2:",
            "128 FOR W = 1 TO 12000",
            "129 IF EXISTS(\"go\" & STR$(Z)) THEN GOTO 133",
            "130 X = SLEEP(0.05)",
            "131 NEXT W",
            "132 STOP",
            "133 T3 = TIMER",
            "140 RESTORE #1:",
            "145 C = 0",
            "150 READ #1, USING 900: K$, G$ EOF 180",
            "160 C = C + 1",
            "170 GOTO 150",
            "180 T4 = TIMER",
            "181 OPEN #2: \"NAME=done\" & STR$(Z) & \",REPLACE\", DISPLAY, OUTPUT",
            "182 CLOSE #2:",
            "183 PRINT \"ZQSCAN\";Z;(T4-T3)/C*1E6",
            "184 S = MIN(S, (T4-T3)/C*1E6)",
            "185 NEXT Q",
            "186 NEXT P",
            "190 PRINT \"ZQBENCH\";(T1-T0)/N*1E6;R;S;C",
            "200 CLOSE #1:",
            "210 STOP",
            "900 FORM C 8, C 92"})
        .type("RUN");
    // The shell the session starts in becomes zqserver: pid is its own.
    const pid_t pid = c.start();
    const auto await = [&](const std::string& name) {
        while (!present(c.dir() / name) && !ended(pid))
            usleep(1000);
        return !ended(pid);
    };
    std::unique_ptr<MemoryPressure> pressure;
    for (int z = 1; z <= SCAN_PASSES; ++z) {
        const std::string round = std::to_string(z);
        if (!await("ready" + round))
            break;
        // The memory is held for a pass of scans, the busy processes run
        // for each round.
        if ((z - 1) % SCANS_A_PASS == 0)
            pressure = std::make_unique<MemoryPressure>();
        const std::unique_ptr<Load> load = loadWithScans() ? makeLoad(dir) : nullptr;
        if (coldScans()) {
            reclaimFiles(getpid(), {"/bench.db"});
            reclaimFiles(pid, {"/b.dat", "/b.key", "/b.isam"});
        }
        double cpu = 0;
        rounds.sqlite.push_back(sqlite ? sqlite->scan(&cpu) : 0);
        rounds.sqliteCpu.push_back(cpu);
        const std::int64_t c0 = processNanos(pid);
        const auto w0 = processWaits(pid);
        const auto t0 = Clock::now();
        std::FILE* go = std::fopen((c.dir() / ("go" + round)).c_str(), "w");
        if (!go)
            die("go", errno);
        std::fclose(go);
        if (!await("done" + round))
            break;
        const double wall = microsPer(t0, Clock::now(), n);
        const std::int64_t c1 = processNanos(pid);
        auto w1 = processWaits(pid);
        for (std::size_t i = 0; i < w1.size(); ++i)
            w1[i] -= w0[i];
        rounds.waits.push_back(w1);
        rounds.programCpu.push_back(c0 >= 0 && c1 >= c0 ? static_cast<double>(c1 - c0) / 1000.0 / n : 0);
        std::fprintf(stderr,
                     "(round %d, us a record: SQLite %.3f, %.3f processor; program about %.3f, %.3f processor, "
                     "faults %lld/%lld)\n",
                     z, rounds.sqlite.back(), rounds.sqliteCpu.back(), wall, rounds.programCpu.back(), w1[0], w1[1]);
        if (z % SCANS_A_PASS == 0)
            pressure.reset();
    }
    pressure.reset();
    const zqlang::ConsoleRun r = c.finish(pid);
    Figures f;
    bool done = false;
    for (const std::string& t : r.screenTexts()) {
        int z = 0, rows = 0;
        double us = 0;
        if (std::sscanf(t.c_str(), "ZQSCAN %d %lf", &z, &us) == 2) {
            rounds.program.push_back(us);
        } else if (std::sscanf(t.c_str(), "ZQBENCH %lf %lf %lf %d", &f.write, &f.lookup, &f.scan, &rows) == 4) {
            if (rows != n)
                die("program scan count", rows);
            done = true;
        }
    }
    if (done && rounds.program.size() == rounds.sqlite.size())
        return f;
    std::fprintf(stderr, "%s\n", r.dump().c_str());
    die("program", r.exitCode);
    return {};
}

void row(const char* name, const Figures& f, const Figures& peer, const Figures& lmdb)
{
    std::printf("%-34s %10.3f %10.3f %10.3f   %6.2f %6.2f %6.2f %7.2f\n", name, f.write, f.lookup, f.scan,
                f.write / peer.write, f.lookup / peer.lookup, f.scan / peer.scan, f.scan / lmdb.scan);
}

// One measure of a program's scans beside SQLite's, round by round: each
// pair, the medians and the ratio per round.
void roundLine(const char* name, const char* measure, const std::vector<double>& program,
               const std::vector<double>& sqlite)
{
    std::vector<double> ratios;
    std::printf("%-34s %s", name, measure);
    for (std::size_t i = 0; i < program.size() && i < sqlite.size(); ++i) {
        if (sqlite[i] > 0 && program[i] > 0)
            ratios.push_back(program[i] / sqlite[i]);
        std::printf(" %.3f/%.3f", program[i], sqlite[i]);
    }
    std::printf("\n%-34s median %.3f us", "", median(program));
    if (!ratios.empty()) {
        std::printf(", SQLite's %.3f; ratio per round", median(sqlite));
        for (double x : ratios)
            std::printf(" %.2f", x);
        std::printf(", median %.2f", median(ratios));
    }
    std::printf("\n");
}

void roundRow(const char* name, const Rounds& r)
{
    if (r.program.empty())
        return;
    roundLine(name, "wall", r.program, r.sqlite);
    roundLine("", "cpu ", r.programCpu, r.sqliteCpu);
    std::printf("%-34s faults (minor/major) and switches (voluntary/forced) a scan:", "");
    for (const auto& w : r.waits)
        std::printf(" %lld/%lld %lld/%lld", w[0], w[1], w[2], w[3]);
    std::printf("\n");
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

    // ZQ_BENCH_ONLY names one side to run (for profiling).
    const char* only = std::getenv("ZQ_BENCH_ONLY");
    const auto wanted = [&](const char* side) {
        if (!only || !*only)
            return true;
        const std::string list = std::string(",") + only + ",";
        const auto named = [&](const char* name) { return list.find("," + std::string(name) + ",") != std::string::npos; };
        return named(side) || (named("program") && (side[0] == 'v' || std::strcmp(side, "isam") == 0));
    };
    const Figures none{1, 1, 1};
    Figures sqlite = none, lmdb = none, engine = none, channels = none, v1 = none, v2 = none, isam = none;
    Rounds v1Rounds, v2Rounds, isamRounds;
    std::unique_ptr<Load> load = loadWithScans() ? nullptr : makeLoad(dir);
    std::unique_ptr<SqliteSide> sql;
    if (wanted("sqlite"))
        sql = std::make_unique<SqliteSide>(order, probes, dir);
    if (wanted("lmdb"))
        lmdb = runLmdb(order, probes, dir);
    if (wanted("v1"))
        v1 = runProgram(n, 1, sql.get(), v1Rounds, dir);
    if (wanted("v2"))
        v2 = runProgram(n, 2, sql.get(), v2Rounds, dir);
    if (wanted("isam"))
        isam = runProgram(n, 4, sql.get(), isamRounds, dir);
    if (sql) {
        sqlite = sql->figures();
        sql.reset();
    }
    load.reset();
    if (wanted("channels"))
        channels = runChannels(order, probes, dir);
    if (wanted("engine"))
        engine = runEngine(order, probes, dir);
    std::printf("%d records of %d bytes, %d-byte keys in random order; microseconds per record\n", n, RECORD, KEY);
    std::printf("%-34s %10s %10s %10s   %6s %6s %6s %7s\n", "", "write", "key read", "in order", "/sql w", "/sql r",
                "/sql o", "/lmdb o");
    row("SQLite 3 (tuned, from C)", sqlite, sqlite, lmdb);
    row("LMDB (from C)", lmdb, sqlite, lmdb);
    row("Veltrane program, B-tree v1", v1, sqlite, lmdb);
    row("Veltrane program, B-tree v2", v2, sqlite, lmdb);
    row("Veltrane program, ISAM (INDEX)", isam, sqlite, lmdb);
    row("Veltrane channels (C++, v2)", channels, sqlite, lmdb);
    row("Veltrane engine (C++, v2)", engine, sqlite, lmdb);
    std::printf("In key order, each program scan beside a SQLite scan run right before it (us a record, "
                "program/SQLite; wall time, and processor time):\n");
    roundRow("Veltrane program, B-tree v1", v1Rounds);
    roundRow("Veltrane program, B-tree v2", v2Rounds);
    roundRow("Veltrane program, ISAM (INDEX)", isamRounds);
    if (argc <= 2)
        rmdir(dir.c_str());
    return 0;
}
