// The sorter behind INDEX and SORT: fixed-size sort records (key bytes, then
// the record number as a 32-bit word in machine order), ordered by the key
// bytes as unsigned bytes and then by the record number, so no two records
// compare equal and the order is the same whichever way it is reached.
//
// Records are collected in a run buffer of half the memory budget; the other
// half is the merge sort's scratch area. When the input fits one buffer the
// sorted buffer goes straight to the sink. Otherwise every full buffer is
// sorted and appended to a work file as a run:
//
//   [u32 count][count records] [u32 count][records] ... [u32 0]
//
// and merge passes of at most 100 runs each (the fan-in the budget allows)
// rewrite the runs, alternating between the start of the file and the end
// of the first sequence, until one group holds every record; that group goes
// to the sink. The work file is removed when the sorter ends, whatever the
// outcome.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zq::keyed {

// Sorts count records of recordSize bytes in place (stable, bottom-up merge
// sort); scratch holds as many bytes as data. Returns data.
using RecordCompare = int (*)(const std::uint8_t* a, const std::uint8_t* b, void* context);
std::uint8_t* sortRecords(std::uint8_t* data, std::uint8_t* scratch, std::size_t count, int recordSize,
                          RecordCompare compare, void* context);

// Key bytes first (unsigned), then the record numbers: <0, 0, >0.
int compareSortRecords(const std::uint8_t* a, const std::uint8_t* b, int keyLength);

// The memory a sort may take: the smaller of megabytes * 1 MiB and what the
// kernel reports as available (MemAvailable).
std::int64_t sortMemoryBudget(int megabytes);
// MemAvailable in bytes, or -1 when it cannot be read.
std::int64_t availableMemory();

// How a merge divides the budget.
struct MergePlan {
    std::int64_t outputBytes = 0;
    std::int64_t inputBytes = 0; // each input buffer
    int fanIn = 0;
};
MergePlan planMerge(std::int64_t budget);

// Records between two upkeep steps of a read or merge loop (the link's
// keep-alive is due every 2 s; this many records take a few milliseconds).
inline constexpr int UPKEEP_EVERY = 4096;

class ExternalSorter {
public:
    // Receives each record in order: 0 to go on, or an error that ends the sort.
    using Sink = std::function<int(const std::uint8_t* record)>;
    // Creates the work file on first need: a descriptor (read-write), or -1
    // with the language error in *error. path receives its OS path.
    using WorkFileMaker = std::function<int(std::string& path, int* error)>;
    // Runs between merge groups and every so many records (connection
    // upkeep, interrupts): 0 or an error that ends the sort.
    using Upkeep = std::function<int()>;

    ExternalSorter() = default;
    ~ExternalSorter();
    ExternalSorter(const ExternalSorter&) = delete;
    ExternalSorter& operator=(const ExternalSorter&) = delete;

    // 0; 9000 when the budget cannot be allocated; -1 when fewer than 20
    // records fit (the caller's "not enough memory" number).
    int begin(std::int64_t budget, int recordSize, WorkFileMaker maker, Upkeep upkeep = nullptr);
    // The slot for the next record (recordSize bytes, the caller fills it),
    // or null with *error set when a full run could not be written.
    std::uint8_t* next(int* error);
    // Sorts what is left and delivers everything: 0 or an error.
    int finish(const Sink& sink);
    // Closes and removes the work file (also done by the destructor).
    void end();

    int recordSize() const { return recordSize_; }
    std::int64_t runCapacity() const { return runCapacity_; }
    bool usedWorkFile() const { return fd_ >= 0; }
    const std::string& workFilePath() const { return path_; }
    int runsWritten() const { return runs_; }
    int mergePasses() const { return passes_; }

private:
    int flushRun();
    int writeAt(std::int64_t off, const std::uint8_t* p, std::size_t n);
    int readAt(std::int64_t off, std::uint8_t* p, std::size_t n);
    int merge(std::int64_t end, const Sink& sink);
    void sortBuffer();

    std::unique_ptr<std::uint8_t[]> memory_;
    std::int64_t budget_ = 0;
    int recordSize_ = 0;
    std::int64_t runCapacity_ = 0;
    std::int64_t inRun_ = 0;
    std::int64_t total_ = 0;
    std::int64_t writePos_ = 0;
    int fd_ = -1;
    std::string path_;
    int runs_ = 0;
    int passes_ = 0;
    WorkFileMaker maker_;
    Upkeep upkeep_;
};

} // namespace zq::keyed
