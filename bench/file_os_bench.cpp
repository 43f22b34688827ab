// The OS file layer against plain pread/pwrite on the same file: sequential
// and random 4 KiB reads and writes. The layer should add well under 10%.
#include "zqs/shared/file_os.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int BLOCK = 4096;
constexpr int BLOCKS = 2048;  // an 8 MiB file, kept in the page cache

// The file is made on the first call, inside the initializer of a static, so later calls from
// either benchmark get the same name and work on the same file.
std::string benchFile()
{
    static std::string name = [] {
        char pattern[] = "/tmp/zq_file_os_benchXXXXXX";
        int fd = mkstemp(pattern);
        std::vector<char> block(BLOCK, 'x');
        // Writing out every block gives the file its full 8 MiB before a benchmark reads it; a
        // short write aborts the run.
        for (int i = 0; i < BLOCKS; ++i)
            if (write(fd, block.data(), BLOCK) != BLOCK) std::abort();
        close(fd);
        std::atexit([] { unlink(name.c_str()); });
        return std::string(pattern);
    }();
    return name;
}

// The fixed seed gives both benchmarks the same random order. A random list may repeat some blocks
// and leave others out. Block 3 gives 3 * 4096 = 12288, and the highest offset is 2047 * 4096, so
// a transfer stays inside the file and writes do not grow it.
std::vector<std::int64_t> offsets(bool random)
{
    std::vector<std::int64_t> result(BLOCKS);
    std::mt19937 gen(42);
    for (int i = 0; i < BLOCKS; ++i)
        result[i] = std::int64_t(random ? gen() % BLOCKS : i) * BLOCK;
    return result;
}

void layer(benchmark::State& state)
{
    bool random = state.range(0) != 0;
    bool writing = state.range(1) != 0;
    int handle = zq::openFile(benchFile().c_str(), 2, zq::OFW_EXISTING);
    if (handle <= 0) {
        state.SkipWithError("open failed");
        return;
    }
    auto at = offsets(random);
    std::vector<char> buffer(BLOCK, 'y');
    std::size_t i = 0;
    for (auto _ : state) {
        // The layer needs two calls, position and then transfer, where pread and pwrite take the
        // offset themselves. The index wraps, so iteration 2048 starts again at the first offset.
        zq::setFilePosition(handle, 0, at[i++ % at.size()]);
        int n = writing ? zq::writeFile(handle, buffer.data(), BLOCK) : zq::readFile(handle, buffer.data(), BLOCK);
        benchmark::DoNotOptimize(n);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * BLOCK);
    zq::closeFile(handle);
}

void plain(benchmark::State& state)
{
    bool random = state.range(0) != 0;
    bool writing = state.range(1) != 0;
    int fd = open(benchFile().c_str(), O_RDWR);
    auto at = offsets(random);
    std::vector<char> buffer(BLOCK, 'y');
    std::size_t i = 0;
    for (auto _ : state) {
        std::int64_t pos = at[i++ % at.size()];
        ssize_t n = writing ? pwrite(fd, buffer.data(), BLOCK, pos) : pread(fd, buffer.data(), BLOCK, pos);
        benchmark::DoNotOptimize(n);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * BLOCK);
    close(fd);
}

// Arguments: random (0/1), writing (0/1).
BENCHMARK(layer)->ArgsProduct({{0, 1}, {0, 1}})->ArgNames({"random", "write"});
BENCHMARK(plain)->ArgsProduct({{0, 1}, {0, 1}})->ArgNames({"random", "write"});

} // namespace
