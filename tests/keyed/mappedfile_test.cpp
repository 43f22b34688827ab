#include "keyfixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace keytest;

// Which pages of the mapping at base are in memory.
std::vector<bool> resident(const std::uint8_t* base, std::size_t length)
{
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    std::vector<unsigned char> in((length + page - 1) / page);
    if (mincore(const_cast<std::uint8_t*>(base), length, in.data()) != 0)
        return {};
    std::vector<bool> out;
    for (unsigned char c : in)
        out.push_back((c & 1) != 0);
    return out;
}

// Records read in key order lie anywhere in the data file: the pages of
// those asked for come into memory without a read of the mapping, each
// record's pages whole (one crossing a page's end brings in both).
TEST(MappedFile, AdviceBringsInThePagesOfTheRecordsAskedFor)
{
    ScratchDir dir;
    const auto page = static_cast<std::int64_t>(sysconf(_SC_PAGESIZE));
    const std::int64_t pages = 64;
    const std::string path = dir.file("d.dat");
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    const std::vector<char> bytes(static_cast<std::size_t>(pages * page), 'r');
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ASSERT_EQ(fsync(fd), 0);
    ASSERT_EQ(posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED), 0);

    zq::keyed::MappedFile map;
    ASSERT_EQ(map.attach(fd, false), 0);
    const std::uint8_t* base = map.at(0);
    const auto length = static_cast<std::size_t>(pages * page);
    std::vector<bool> before = resident(base, length);
    ASSERT_EQ(before.size(), static_cast<std::size_t>(pages));
    if (before[3] || before[17] || before[40] || before[41])
        GTEST_SKIP() << "the file's pages could not be dropped from memory here";

    const std::int64_t recordLength = 100;
    const std::int64_t offs[] = {17 * page + 8, 3 * page, 41 * page - 50, 3 * page + 200};
    map.adviseNeeded(offs, 4, recordLength);

    // The reads were started, not waited for: wait for them (without a
    // clock's limit beyond a generous one).
    const auto wanted = [&](const std::vector<bool>& in) { return in[3] && in[17] && in[40] && in[41]; };
    std::vector<bool> after = resident(base, length);
    for (int i = 0; i < 6000 && !wanted(after); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        after = resident(base, length);
    }
    EXPECT_TRUE(wanted(after));
    map.detach();
    ::close(fd);
}

} // namespace
