// Record locks under contention: 8 processes each do 10,000 locked
// read-modify-rewrite increments of counters in one file. Every count must
// come out exact; the throughput is reported as increments per second.
#include "zqs/files/channels.h"
#include "zqs/files/handles.h"
#include "zqs/files/reclock.h"
#include "zqs/runtime/common.h"
#include "zqs/runtime/drives.h"
#include "zqs/shared/file_os.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace zq;

constexpr int PROCESSES = 8;
constexpr int INCREMENTS = 10000;
// Eight bytes each make a file of 512 bytes. With 80,000 increments a counter gets about 1,250, so
// the processes meet on the same records often.
constexpr int COUNTERS = 64;

// Lock retries wait briefly instead of the interpreter's one second.
void shortWait(std::int64_t microseconds)
{
    (void)microseconds;
    // The requested time is ignored, so the figure reflects the locking and not long sleeps.
    std::this_thread::sleep_for(std::chrono::microseconds(50));
}

// Runs in a forked child, and its result becomes the exit status: 2 for a failed open, 3 for a
// failed read, 4 for a failed write. The file is opened here, after the fork, so each process has
// its own file position; with a shared one, another process could move it between a seek and the
// read.
int worker(const char* name, int seed)
{
    setFileWaitHook(shortWait);
    fcb block;
    block.osHandle = zqOpenFile(name, nullptr, 2, OFW_EXISTING);
    if (block.osHandle <= 0)
        return 2;
    // The xorshift generator needs a nonzero start, which seeds 0 to 7 give. The benchmark repeats
    // this formula and the shifts to work out the expected counts, so both places must change
    // together.
    std::uint32_t x = 2463534242u + static_cast<std::uint32_t>(seed) * 7919u;
    for (int i = 0; i < INCREMENTS; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        // Records count from 1: a remainder of 0 is record 1 at offset 0, and 63 is record 64 at
        // offset 504.
        int record = static_cast<int>(x % COUNTERS) + 1;
        // Tries again until the lock is granted, without a limit. The read and the write both lie
        // inside the lock; otherwise two processes could read the same value and one increment
        // would vanish.
        while (lockFileRecord(block, record, 1, 12004) != 0) {
        }
        std::int64_t value = 0;
        std::int64_t at = static_cast<std::int64_t>(record - 1) * 8;
        if (zqSeekFile(block.osHandle, SEEK_METHOD_START, at) != at || zqReadFile(block.osHandle, &value, 8) != 8)
            return 3;
        ++value;
        // The read moved the position on by 8 bytes, so it has to be set back before writing.
        if (zqSeekFile(block.osHandle, SEEK_METHOD_START, at) != at || zqWriteFile(block.osHandle, &value, 8) != 8)
            return 4;
        unlockFileRecord(block, record);
    }
    zqCloseFile(block.osHandle);
    return 0;
}

void BM_LockedIncrements(benchmark::State& state)
{
    char tmpl[] = "/tmp/zqlockbenchXXXXXX";
    std::string root = mkdtemp(tmpl);
    resetDriveTable();
    applyDriveStatement("C:", root.c_str(), nullptr, "\\");
    // Set before the fork, like the drive table, so the children inherit the same settings.
    setLockOffsetMode(2);
    const char* name = "C:\\counters.dat";
    for (auto _ : state) {
        {
            // The counters start from zero in each pass, before the clock starts, because the
            // expected counts assume it.
            std::vector<std::int64_t> zero(COUNTERS, 0);
            FILE* f = std::fopen((root + "/counters.dat").c_str(), "wb");
            std::fwrite(zero.data(), 8, COUNTERS, f);
            std::fclose(f);
        }
        auto start = std::chrono::steady_clock::now();
        std::vector<pid_t> pids;
        for (int p = 0; p < PROCESSES; ++p) {
            pid_t pid = fork();
            // The child leaves through _exit so that it neither goes on with the benchmark nor
            // flushes output buffers copied from the parent.
            if (pid == 0)
                _exit(worker(name, p));
            pids.push_back(pid);
        }
        bool ok = true;
        for (pid_t pid : pids) {
            int status = 0;
            // Comes before the test of ok, so the remaining children are still waited for after
            // one has failed.
            waitpid(pid, &status, 0);
            ok = ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
        }
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::vector<std::int64_t> counts(COUNTERS, 0);
        FILE* f = std::fopen((root + "/counters.dat").c_str(), "rb");
        ok = ok && std::fread(counts.data(), 8, COUNTERS, f) == static_cast<std::size_t>(COUNTERS);
        std::fclose(f);
        std::int64_t total = 0;
        for (std::int64_t c : counts)
            total += c;
        // Each worker's sequence is fixed, so the expected counts are too.
        std::vector<std::int64_t> expected(COUNTERS, 0);
        for (int p = 0; p < PROCESSES; ++p) {
            std::uint32_t x = 2463534242u + static_cast<std::uint32_t>(p) * 7919u;
            for (int i = 0; i < INCREMENTS; ++i) {
                x ^= x << 13;
                x ^= x >> 17;
                x ^= x << 5;
                ++expected[x % COUNTERS];
            }
        }
        // The total must be 80,000, and comparing counter by counter also finds an increment that
        // landed on the wrong record.
        if (!ok || counts != expected || total != static_cast<std::int64_t>(PROCESSES) * INCREMENTS) {
            state.SkipWithError("lost increments");
            break;
        }
        std::printf("%d processes x %d locked increments: %.0f increments/s, every count exact\n", PROCESSES,
                    INCREMENTS, PROCESSES * INCREMENTS / seconds);
        state.counters["increments_per_second"] = PROCESSES * INCREMENTS / seconds;
    }
    std::system(("rm -rf " + root).c_str());
}
// The work is done in child processes, so wall-clock time is the measure that counts; the parent's
// own CPU time would miss it.
BENCHMARK(BM_LockedIncrements)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
