// The sorter: in-memory merge sort, runs in a work file and merge passes.
#include "zqs/keyed/extsort.h"
#include "zqs/keyed/utilityhooks.h"

#include "zqs/shared/errnums.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <random>
#include <unistd.h>

namespace {

using namespace zq::keyed;
namespace fs = std::filesystem;

// Tests the external sorter from its parts up to whole sorts. The first tests take the in-memory
// sort, the record comparison, the merge plan and the memory budget alone. The fixture then drives
// a sorter through begin, one next per record, and finish, which hands the sorted records to a
// sink. Records end in a four-byte record number, so equal keys still have one right order.
// Budgets are chosen small or large to force no work file, one merge pass or several.
constexpr std::int64_t MIB = 1048576;

// Records compared by their first byte only: equal ones must keep their order.
int firstByte(const std::uint8_t* a, const std::uint8_t* b, void*) { return int(a[0]) - int(b[0]); }

// The result must be in data itself, whichever of the two buffers the last merge wrote to. The
// counts take in the empty and single cases and sizes just beside powers of two.
TEST(SortRecords, StableAndCopiedBack)
{
    // Three bytes: a key of five values and the arrival order (high byte first).
    for (std::size_t count : {0u, 1u, 2u, 7u, 9u, 17u, 100u, 1000u}) {
        std::vector<std::uint8_t> data(count * 3), scratch(count * 3);
        std::mt19937 rng(static_cast<unsigned>(count));
        for (std::size_t i = 0; i < count; ++i) {
            data[3 * i] = static_cast<std::uint8_t>(rng() % 5);
            // Arrival 300 is stored as 1, 44 and read back below as 1 << 8 | 44 = 300; one byte
            // would wrap at 256.
            data[3 * i + 1] = static_cast<std::uint8_t>(i >> 8);
            data[3 * i + 2] = static_cast<std::uint8_t>(i);
        }
        EXPECT_EQ(sortRecords(data.data(), scratch.data(), count, 3, firstByte, nullptr), data.data());
        for (std::size_t i = 1; i < count; ++i) {
            const std::uint8_t* a = &data[3 * (i - 1)];
            const std::uint8_t* b = &data[3 * i];
            ASSERT_LE(a[0], b[0]) << count;
            if (a[0] == b[0]) {
                ASSERT_LT(a[1] << 8 | a[2], b[1] << 8 | b[2]) << "not stable at " << i << " of " << count;
            }
        }
    }
}

TEST(SortRecords, EqualKeysOrderByRecordNumber)
{
    // The number is stored low byte first: 2 against 256. Comparing these bytes in storage order
    // would put b before a, so they must be compared as a number.
    std::uint8_t a[8] = {'A', 'B', 'C', 'D', 2, 0, 0, 0};
    std::uint8_t b[8] = {'A', 'B', 'C', 'D', 0, 1, 0, 0}; // 256
    std::uint8_t c[8] = {'A', 'B', 'C', 'E', 1, 0, 0, 0};
    EXPECT_LT(compareSortRecords(a, b, 4), 0);
    EXPECT_GT(compareSortRecords(b, a, 4), 0);
    EXPECT_LT(compareSortRecords(b, c, 4), 0);
    EXPECT_EQ(compareSortRecords(a, a, 4), 0);
    // As signed chars 0xFF would be -1 and sort first. The larger number in lo must not matter,
    // since the key decides before it.
    std::uint8_t hi[5] = {0xFF, 0, 0, 0, 0}, lo[5] = {0x01, 9, 9, 9, 9};
    EXPECT_GT(compareSortRecords(hi, lo, 1), 0) << "key bytes compare unsigned";
}

TEST(MergePlan, FollowsTheBudget)
{
    // The input buffers and the output buffer together stay within the budget: 8 MB is 15 + 1
    // buffers of 512 KB. At 1 MB such buffers would allow a fan-in of only 1, so five smaller ones
    // are expected. At 512 MB the fan-in is 100 and the inputs share what the output buffer
    // leaves.
    struct Case {
        std::int64_t budget, output, input;
        int fan;
    } cases[] = {
        {8 * MIB, 524288, 524288, 15},
        {2 * MIB, 524288, 524288, 3},
        {MIB, MIB / 5, MIB / 5, 4},
        {512 * MIB, 102 * 524288, (512 * MIB - 102 * 524288) / 100, 100},
    };
    for (const Case& c : cases) {
        MergePlan p = planMerge(c.budget);
        EXPECT_EQ(p.outputBytes, c.output) << c.budget;
        EXPECT_EQ(p.inputBytes, c.input) << c.budget;
        EXPECT_EQ(p.fanIn, c.fan) << c.budget;
    }
}

TEST(MemoryBudget, NeverAboveTheSettingNorAvailable)
{
    EXPECT_LE(sortMemoryBudget(8), 8 * MIB);
    const std::int64_t available = availableMemory();
    ASSERT_GT(available, 0) << "MemAvailable not read";
    EXPECT_LE(sortMemoryBudget(512), available);
}

class Sorter : public ::testing::Test {
protected:
    fs::path dir;
    void SetUp() override
    {
        dir = fs::temp_directory_path() /
              ("zqsort_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A folder left under the same name would make the exclusive create in maker fail and
        // workFileLeft report a file that is not this test's.
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    ExternalSorter::WorkFileMaker maker()
    {
        // The lambda keeps the fixture's this pointer, so a sorter may call it only while the
        // fixture lives. On failure it returns the negative descriptor and sets the error.
        return [this](std::string& path, int* error) {
            path = (dir / "SORT1.WRK").string();
            int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
            if (fd < 0)
                *error = 4152;
            return fd;
        };
    }
    bool workFileLeft() const { return !fs::is_empty(dir); }

    // count records of recordSize, keys from a fixed random sequence with
    // many repeats; record numbers 1..count. Returns the delivered order.
    std::vector<std::vector<std::uint8_t>> sortMany(ExternalSorter& s, std::int64_t budget, int count,
                                                    int recordSize, int distinct)
    {
        EXPECT_EQ(s.begin(budget, recordSize, maker()), 0);
        std::mt19937 rng(42);
        for (int i = 1; i <= count; ++i) {
            int error = 0;
            std::uint8_t* slot = s.next(&error);
            EXPECT_NE(slot, nullptr) << error;
            if (!slot)
                break;
            const unsigned v = static_cast<unsigned>(rng() % static_cast<unsigned>(distinct));
            std::memset(slot, ' ', static_cast<std::size_t>(recordSize - 4));
            // Eight digits and the terminating zero make nine bytes. In a 12-byte record the ninth
            // is already the first byte of the record number, so the number has to be copied in
            // last.
            std::snprintf(reinterpret_cast<char*>(slot), 9, "%08u", v);
            slot[8] = ' ';
            const std::uint32_t recno = static_cast<std::uint32_t>(i);
            std::memcpy(slot + recordSize - 4, &recno, 4);
        }
        std::vector<std::vector<std::uint8_t>> out;
        EXPECT_EQ(s.finish([&](const std::uint8_t* r) {
            // The record is copied out, so the list stays valid after the sorter is gone.
            // Returning 0 asks for the next record.
            out.emplace_back(r, r + recordSize);
            return 0;
        }),
                  0);
        return out;
    }
    static void expectInOrder(const std::vector<std::vector<std::uint8_t>>& out, int count, int keyLength)
    {
        ASSERT_EQ(static_cast<int>(out.size()), count);
        std::vector<bool> seen(static_cast<std::size_t>(count) + 1);
        for (std::size_t i = 0; i < out.size(); ++i) {
            if (i > 0) {
                // Strictly less, not equal: records with the same key still differ in their
                // number.
                ASSERT_LT(compareSortRecords(out[i - 1].data(), out[i].data(), keyLength), 0) << "at " << i;
            }
            std::uint32_t recno;
            std::memcpy(&recno, out[i].data() + keyLength, 4);
            // The range is tested before seen is indexed. With the size check above, no number out
            // of range and none twice means that each record came back exactly once.
            ASSERT_TRUE(recno >= 1 && recno <= static_cast<std::uint32_t>(count) && !seen[recno]);
            seen[recno] = true;
        }
    }
};

// 100,000 records of 24 bytes fit one run of 174,762 with 8 MB: no work file.
TEST_F(Sorter, OneRunNeedsNoWorkFile)
{
    ExternalSorter s;
    auto out = sortMany(s, 8 * MIB, 100000, 24, 5000);
    // Half the budget divided by the record size: 8,388,608 / 2 / 24 = 174,762.
    EXPECT_EQ(s.runCapacity(), 174762);
    EXPECT_FALSE(s.usedWorkFile());
    EXPECT_EQ(s.runsWritten(), 0);
    expectInOrder(out, 100000, 20);
    EXPECT_FALSE(workFileLeft());
}

// With 2 MB: runs of 43,690, three of them, one pass of fan-in 3 that is
// also the final merge; the work file is gone afterwards.
TEST_F(Sorter, ThreeRunsOneFinalPass)
{
    ExternalSorter s;
    auto out = sortMany(s, 2 * MIB, 100000, 24, 5000);
    EXPECT_EQ(s.runCapacity(), 43690);
    // Two full runs of 43,690 and a last one of 12,620.
    EXPECT_EQ(s.runsWritten(), 3);
    EXPECT_EQ(s.mergePasses(), 1);
    expectInOrder(out, 100000, 20);
    // The sorter's destructor runs only when the test returns, so the sort is ended here, before
    // the folder is checked.
    s.end();
    EXPECT_FALSE(workFileLeft());
}

// A small budget (fan-in 4) needs several passes that alternate between the
// two regions of the work file.
TEST_F(Sorter, SeveralPasses)
{
    ExternalSorter s;
    // By the same division a run holds 65,536 / 2 / 16 = 2,048 records, which gives 30 runs;
    // fan-in 4 takes them to 8, then 2, then 1.
    auto out = sortMany(s, 64 * 1024, 60000, 16, 300);
    EXPECT_GT(s.runsWritten(), 16);
    EXPECT_GE(s.mergePasses(), 3);
    expectInOrder(out, 60000, 12);
    s.end();
    EXPECT_FALSE(workFileLeft());
}

TEST_F(Sorter, EmptySingleAndTooSmall)
{
    ExternalSorter s;
    // One sorter serves all of these sorts, so begin must also work after a finished sort and
    // after a refused begin.
    EXPECT_TRUE(sortMany(s, 8 * MIB, 0, 12, 10).empty());
    EXPECT_EQ(sortMany(s, 8 * MIB, 1, 12, 10).size(), 1u);
    EXPECT_FALSE(s.usedWorkFile());
    EXPECT_EQ(s.begin(19 * 100, 100, maker()), -1) << "fewer than 20 records per budget";
    EXPECT_EQ(s.begin(20 * 100, 100, maker()), 0);
}

TEST_F(Sorter, FullDiskAndSinkErrorsEndTheSort)
{
    // Writes to /dev/full fail as on a full disk. Systems without the device skip this part.
    if (::access("/dev/full", W_OK) == 0) {
        ExternalSorter s;
        ASSERT_EQ(s.begin(4096, 16, [](std::string& path, int*) {
            path.clear();
            return ::open("/dev/full", O_RDWR);
        }),
                  0);
        int error = 0;
        bool failed = false;
        // The error has to come out of next, when a full run is written, and not wait for finish.
        // The limit ends the loop if it never comes.
        for (int i = 0; i < 1000 && !failed; ++i) {
            std::uint8_t* slot = s.next(&error);
            if (!slot)
                failed = true;
            else
                std::memset(slot, 'x', 16);
        }
        EXPECT_TRUE(failed);
        EXPECT_EQ(error, zq::ERR_DISK_FULL);
    }
    ExternalSorter s;
    ASSERT_EQ(s.begin(64 * 1024, 16, maker()), 0);
    // Far more records than one run holds, so the sink's error arrives while runs are being merged
    // from the work file.
    for (int i = 0; i < 10000; ++i)
        std::memset(s.next(nullptr), 'a' + i % 26, 16);
    int delivered = 0;
    // The sink's own code must come back from finish unchanged, and no record may be delivered
    // after it.
    EXPECT_EQ(s.finish([&](const std::uint8_t*) { return ++delivered == 5 ? 4239 : 0; }), 4239);
    EXPECT_EQ(delivered, 5);
    s.end();
    EXPECT_FALSE(workFileLeft());
}

// A work file left behind by an earlier session is neither reused nor
// truncated: the next free name is taken.
TEST_F(Sorter, WorkFileNamesAreNeverShared)
{
    { std::ofstream((dir / "INDEX.WRK").string()) << "left over"; }
    std::string path;
    int error = 0;
    const int fd = createUtilityWorkFile("INDEX", dir.string(), path, &error);
    ASSERT_GE(fd, 0) << error;
    ::close(fd);
    EXPECT_EQ(fs::path(path).filename(), "INDEX-2.WRK");
    std::ifstream old((dir / "INDEX.WRK").string());
    std::string text;
    std::getline(old, text);
    EXPECT_EQ(text, "left over");
    // A missing folder must give an error at once; trying further names could not help.
    EXPECT_EQ(createUtilityWorkFile("INDEX", (dir / "missing").string(), path, &error), -1);
    EXPECT_EQ(error, 4152);
}

} // namespace
