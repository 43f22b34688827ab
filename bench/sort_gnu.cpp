// INDEX and SORT side by side with GNU sort: N fixed-length records of 16
// bytes with an 8-byte key in random order. zqserver runs INDEX (ISAM and
// B-tree) and a SORT control file with MAX_SORT_MEMORY 8 MB, typed at its
// console beside the scripted terminal; GNU sort (C locale, -S 8M) sorts the
// same records as lines in the same run. The sorter alone is timed too.
//
//   bench_sort_gnu [records] [folder]
//
// Every row is the best of three runs: the machine's other work only ever
// adds time. A session start-up is timed on its own and taken off the
// zqserver rows.
#include "harness.h"
#include "zqs/keyed/extsort.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int RECL = 16;
constexpr int KEY = 8;
constexpr int RUNS = 3;

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

void put16(std::string& s, std::size_t off, int v)
{
    s[off] = static_cast<char>(v & 0xFF);
    s[off + 1] = static_cast<char>(v >> 8 & 0xFF);
}
void put32(std::string& s, std::size_t off, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        s[off + static_cast<std::size_t>(i)] = static_cast<char>(v >> (8 * i) & 0xFF);
}

// The records as an internal file and as lines for GNU sort.
void writeData(int n, std::string& internal, std::string& lines)
{
    const int headerLen = RECL + 1; // one record slot holds the 15-byte header
    internal.assign(static_cast<std::size_t>(headerLen), '\0');
    put32(internal, 0, static_cast<std::uint32_t>(n));
    internal[8] = 4;
    put16(internal, 9, RECL);
    put16(internal, 11, headerLen);
    std::mt19937_64 rng(7);
    lines.clear();
    internal.reserve(internal.size() + static_cast<std::size_t>(n) * (RECL + 1));
    lines.reserve(static_cast<std::size_t>(n) * (RECL + 1));
    char rec[RECL + 1];
    for (int i = 1; i <= n; ++i) {
        std::snprintf(rec, sizeof rec, "%08llu%08d", static_cast<unsigned long long>(rng() % 100000000ULL),
                      i % 100000000);
        internal += ' ';
        internal.append(rec, RECL);
        lines.append(rec, RECL);
        lines += '\n';
    }
}

double timeSession(zqlang::Console& c, const std::string& folder, const std::vector<std::string>& commands,
                   const char* expect)
{
    double best = 1e9;
    for (int run = 0; run < RUNS; ++run) {
        zqlang::Console s;
        for (const auto& e : std::filesystem::directory_iterator(folder))
            if (e.path().extension() == ".dat" || e.path().extension() == ".ctl")
                std::filesystem::copy_file(e.path(), s.dir() / e.path().filename(),
                                           std::filesystem::copy_options::overwrite_existing);
        for (const auto& line : commands)
            s.type(line);
        const auto a = Clock::now();
        zqlang::ConsoleRun r = s.run();
        const auto b = Clock::now();
        if (expect && !r.shows(expect) && r.statusField(2) != "") {
            std::fprintf(stderr, "run failed:\n%s\n", r.dump().c_str());
            std::exit(1);
        }
        best = std::min(best, seconds(a, b));
    }
    (void)c;
    return best;
}

} // namespace

int main(int argc, char** argv)
{
    const int n = argc > 1 ? std::atoi(argv[1]) : 1000000;
    const std::string folder = argc > 2 ? argv[2] : (std::filesystem::temp_directory_path() / "zqsortbench").string();
    std::filesystem::create_directories(folder);
    std::string internal, lines;
    writeData(n, internal, lines);
    std::ofstream(folder + "/big.dat", std::ios::binary) << internal;
    std::ofstream(folder + "/big.txt", std::ios::binary) << lines;
    std::ofstream(folder + "/sort.ctl") << "FILE big.dat,,,sorted.out,,,,,R,N,REPLACE\nMASK 1,8,C,A\n";

    // GNU sort of the same records.
    double gnu = 1e9;
    for (int run = 0; run < RUNS; ++run) {
        const std::string cmd = "LC_ALL=C sort -S 8M -T " + folder + " -o " + folder + "/big.sorted " + folder + "/big.txt";
        const auto a = Clock::now();
        if (std::system(cmd.c_str()) != 0)
            return 1;
        gnu = std::min(gnu, seconds(a, Clock::now()));
    }

    // The sorter alone: sort records of key and record number, 8 MB.
    double sorter = 1e9;
    for (int run = 0; run < RUNS; ++run) {
        zq::keyed::ExternalSorter s;
        const auto a = Clock::now();
        s.begin(8 * 1048576, KEY + 4, [&](std::string& path, int*) {
            path = folder + "/bench.WRK";
            return ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
        });
        for (int i = 0; i < n; ++i) {
            std::uint8_t* slot = s.next(nullptr);
            std::memcpy(slot, internal.data() + RECL + 1 + static_cast<std::size_t>(i) * (RECL + 1) + 1, KEY);
            const std::uint32_t recno = static_cast<std::uint32_t>(i + 1);
            std::memcpy(slot + KEY, &recno, 4);
        }
        std::uint64_t sum = 0;
        s.finish([&](const std::uint8_t* r) {
            sum += r[0];
            return 0;
        });
        sorter = std::min(sorter, seconds(a, Clock::now()));
    }

    zqlang::Console none;
    const std::string memory = "CONFIG MAX_SORT_MEMORY 8 MB";
    const double startup = timeSession(none, folder, {memory}, nullptr);
    const double indexIsam = timeSession(none, folder, {memory, "INDEX big.dat big.idx 1 8 ISAM -N"}, nullptr) - startup;
    const double indexBtree =
        timeSession(none, folder, {memory, "CONFIG OPTION 22", "INDEX big.dat big.idx 1 8 BTREE -N"}, nullptr) - startup;
    const double sortR = timeSession(none, folder, {memory, "SORT sort.ctl -N"}, nullptr) - startup;

    std::printf("records: %d of %d bytes, key %d, sort memory 8 MB (best of %d)\n", n, RECL, KEY, RUNS);
    std::printf("  %-34s %8.3f s\n", "GNU sort -S 8M (C locale)", gnu);
    std::printf("  %-34s %8.3f s  %5.2fx\n", "sorter alone (key + record number)", sorter, sorter / gnu);
    std::printf("  %-34s %8.3f s  %5.2fx\n", "INDEX, ISAM key file", indexIsam, indexIsam / gnu);
    std::printf("  %-34s %8.3f s  %5.2fx\n", "INDEX, version-2 B-tree", indexBtree, indexBtree / gnu);
    std::printf("  %-34s %8.3f s  %5.2fx\n", "SORT, whole records (R)", sortR, sortR / gnu);
    std::printf("  (session start-up taken off: %.3f s)\n", startup);
    std::filesystem::remove_all(folder);
    return 0;
}
