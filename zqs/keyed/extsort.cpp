/*
 * Collects fixed-size records in memory, sorts them, and merges runs from a work file when they
 * outgrow the buffer. The calls go begin, then next for each record, then finish, with end
 * dropping the file. One memory block serves two uses in turn: run buffer plus scratch while
 * records arrive, then an output buffer and input buffers while merging. The file descriptor
 * doubles as the switch: while it is negative no run has been written, and finish delivers
 * straight from memory.
 */
#include "zqs/keyed/extsort.h"

#include "zqs/keyed/mappedfile.h"
#include "zqs/shared/errnums.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <unistd.h>

namespace zq::keyed {

namespace {

constexpr std::int64_t MIB = 1048576;
constexpr std::int64_t MERGE_UNIT = 524288;
constexpr int MAX_FAN_IN = 100;
constexpr int MIN_RECORDS = 20;
// Short runs are put in order by insertion first; the merge passes start
// from runs of this width. The result is the same: the sort is stable.
constexpr std::size_t INSERTION_WIDTH = 8;

// Copied bytewise because a record may start at an address not aligned for a 32-bit load.
std::uint32_t recnoOf(const std::uint8_t* p, int keyLength)
{
    std::uint32_t r;
    std::memcpy(&r, p + keyLength, 4);
    return r;
}

inline int compareInline(const std::uint8_t* a, const std::uint8_t* b, int keyLength)
{
    if (int c = std::memcmp(a, b, static_cast<std::size_t>(keyLength)))
        return c;
    // Compared rather than subtracted: the difference of two unsigned 32-bit numbers does not fit
    // an int's sign.
    const std::uint32_t x = recnoOf(a, keyLength), y = recnoOf(b, keyLength);
    return x < y ? -1 : (x > y ? 1 : 0);
}

// The merge sort over any comparison; less-or-equal takes from the left.
template <class Compare>
std::uint8_t* mergeSort(std::uint8_t* data, std::uint8_t* scratch, std::size_t count, int recordSize,
                        Compare compare)
{
    if (count < 2)
        return data;
    const std::size_t size = static_cast<std::size_t>(recordSize);
    // Room for one record, because the shift in the insertion step overwrites the slot the moving
    // record came from.
    std::vector<std::uint8_t> hold(size);
    for (std::size_t start = 0; start < count; start += INSERTION_WIDTH) {
        const std::size_t stop = std::min(count, start + INSERTION_WIDTH);
        for (std::size_t i = start + 1; i < stop; ++i) {
            std::uint8_t* item = data + i * size;
            std::size_t j = i;
            // Taking equal as in order keeps the sort stable, and a record already in place costs
            // one comparison and no copy.
            if (compare(data + (j - 1) * size, item) <= 0)
                continue;
            std::memcpy(hold.data(), item, size);
            while (j > start && compare(data + (j - 1) * size, hold.data()) > 0)
                --j;
            std::memmove(data + (j + 1) * size, data + j * size, (i - j) * size);
            std::memcpy(data + j * size, hold.data(), size);
        }
    }
    std::uint8_t* from = data;
    std::uint8_t* to = scratch;
    // Each pass reads from one area and writes the other. With 20 records, width 8 merges 0-7 with
    // 8-15 and copies 16-19; width 16 then merges 0-15 with 16-19, and width 32 ends the loop.
    for (std::size_t width = INSERTION_WIDTH; width < count; width *= 2) {
        for (std::size_t left = 0; left < count; left += 2 * width) {
            const std::size_t mid = std::min(count, left + width);
            const std::size_t right = std::min(count, left + 2 * width);
            std::size_t i = left, j = mid, k = left;
            // The first test guards the second: a lone run has mid == right, and reading at mid
            // would pass the end. The copy cannot be skipped, since the next pass reads only the
            // other area.
            if (mid >= right || compare(from + (mid - 1) * size, from + mid * size) <= 0) {
                // Already in order (or a lone run): copied as it is.
                std::memcpy(to + left * size, from + left * size, (right - left) * size);
                continue;
            }
            while (i < mid && j < right) {
                if (compare(from + i * size, from + j * size) <= 0) {
                    std::memcpy(to + k * size, from + i * size, size);
                    ++i;
                } else {
                    std::memcpy(to + k * size, from + j * size, size);
                    ++j;
                }
                ++k;
            }
            // At most one side has records left, and they are in order and not below anything
            // already written, so one block copy finishes the pair.
            if (i < mid)
                std::memcpy(to + k * size, from + i * size, (mid - i) * size);
            else if (j < right)
                std::memcpy(to + k * size, from + j * size, (right - j) * size);
        }
        std::swap(from, to);
    }
    // An odd number of passes leaves the result in scratch (10 records take one pass), so it is
    // brought back; callers rely on finding it in data.
    if (from != data)
        std::memcpy(data, from, count * size);
    return data;
}

} // namespace

std::uint8_t* sortRecords(std::uint8_t* data, std::uint8_t* scratch, std::size_t count, int recordSize,
                          RecordCompare compare, void* context)
{
    return mergeSort(data, scratch, count, recordSize,
                     [&](const std::uint8_t* a, const std::uint8_t* b) { return compare(a, b, context); });
}

int compareSortRecords(const std::uint8_t* a, const std::uint8_t* b, int keyLength)
{
    return compareInline(a, b, keyLength);
}

std::int64_t availableMemory()
{
    std::FILE* f = std::fopen("/proc/meminfo", "re");
    if (!f)
        return -1;
    char line[256];
    std::int64_t result = -1;
    while (std::fgets(line, sizeof line, f)) {
        long long kb = 0;
        if (std::sscanf(line, "MemAvailable: %lld kB", &kb) == 1) {
            // The kernel's figure is in units of 1024 bytes; the loop stops at the first line that
            // matches.
            result = static_cast<std::int64_t>(kb) * 1024;
            break;
        }
    }
    std::fclose(f);
    return result;
}

std::int64_t sortMemoryBudget(int megabytes)
{
    std::int64_t m = static_cast<std::int64_t>(megabytes) * MIB;
    const std::int64_t available = availableMemory();
    // A figure of -1 means unknown and sets no limit; a real 0 does count and brings the budget to
    // 0, which begin refuses.
    if (available >= 0)
        m = std::min(m, available);
    return m;
}

// Output and inputs together never exceed the budget, because merge lays them out one after
// another in the sorter's single block.
MergePlan planMerge(std::int64_t budget)
{
    MergePlan plan;
    if (budget < 2 * MIB) {
        // One fifth for output and four for input, so a small budget still merges four runs at a
        // time.
        plan.outputBytes = budget / 5;
        plan.inputBytes = budget / 5;
        plan.fanIn = 4;
        return plan;
    }
    const std::int64_t units = budget / MERGE_UNIT;
    // About a tenth goes to output, but at least one unit: 8 MiB is 16 units, giving 1 for output
    // and 15 inputs of one unit each. At 2 MiB the split is 1 and 3, the smallest fan-in this
    // branch gives.
    const std::int64_t outUnits = std::max<std::int64_t>(units / 10, 1);
    plan.outputBytes = outUnits * MERGE_UNIT;
    std::int64_t fan = units - outUnits;
    plan.inputBytes = MERGE_UNIT;
    if (fan > MAX_FAN_IN) {
        fan = MAX_FAN_IN;
        // Past the cap the inputs grow instead of multiplying: 100 MiB has 200 units, 20 for
        // output, and the remaining 94371840 bytes make 100 inputs of 943718 bytes.
        plan.inputBytes = (budget - plan.outputBytes) / MAX_FAN_IN;
    }
    plan.fanIn = static_cast<int>(fan);
    return plan;
}

ExternalSorter::~ExternalSorter() { end(); }

void ExternalSorter::end()
{
    // Descriptor and path are cleared separately, so a second call does nothing and a path set
    // without an open descriptor is still removed. The memory block and the run and pass counts
    // stay.
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!path_.empty()) {
        ::unlink(path_.c_str());
        path_.clear();
    }
}

int ExternalSorter::begin(std::int64_t budget, int recordSize, WorkFileMaker maker, Upkeep upkeep)
{
    end();
    // Five bytes is the least a record can be: one key byte and the 4-byte record number.
    if (recordSize < 5 || budget <= 0)
        return -1;
    if (budget / recordSize < MIN_RECORDS)
        return -1;
    budget_ = budget;
    recordSize_ = recordSize;
    // Halved because the second half is scratch. As at least 20 records fit, a run holds at least
    // 10, so a full run never has count 0.
    runCapacity_ = budget / recordSize / 2;
    maker_ = std::move(maker);
    upkeep_ = std::move(upkeep);
    inRun_ = total_ = writePos_ = 0;
    runs_ = passes_ = 0;
    // One allocation for the whole sort; its pages are touched only as
    // records arrive, so a small input costs little.
    memory_.reset(new (std::nothrow) std::uint8_t[static_cast<std::size_t>(budget)]);
    return memory_ ? 0 : ERR_OUT_OF_MEMORY;
}

void ExternalSorter::sortBuffer()
{
    const int keyLength = recordSize_ - 4;
    std::uint8_t* data = memory_.get();
    // Scratch starts after a full run's space whatever inRun_ is, so a short last run uses the
    // same split.
    std::uint8_t* scratch = data + runCapacity_ * recordSize_;
    mergeSort(data, scratch, static_cast<std::size_t>(inRun_), recordSize_,
              [keyLength](const std::uint8_t* a, const std::uint8_t* b) { return compareInline(a, b, keyLength); });
}

int ExternalSorter::writeAt(std::int64_t off, const std::uint8_t* p, std::size_t n)
{
    // The system may write less than asked, so the loop goes on from where it stopped. A result of
    // 0 has to end it, or it would spin without progress.
    while (n > 0) {
        const ssize_t w = ::pwrite(fd_, p, n, off);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            return errno == ENOSPC ? ERR_DISK_FULL : languageErrorFromErrno(errno);
        }
        if (w == 0)
            return ERR_DISK_FULL;
        p += w;
        off += w;
        n -= static_cast<std::size_t>(w);
    }
    return 0;
}

int ExternalSorter::readAt(std::int64_t off, std::uint8_t* p, std::size_t n)
{
    while (n > 0) {
        const ssize_t r = ::pread(fd_, p, n, off);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            return languageErrorFromErrno(errno);
        }
        // End of file before n bytes arrived means a run is shorter than its count word says.
        if (r == 0)
            return ERR_INCOMPLETE_RECORD;
        p += r;
        off += r;
        n -= static_cast<std::size_t>(r);
    }
    return 0;
}

int ExternalSorter::flushRun()
{
    // The file is made at the first full buffer only; a maker that is absent, or fails without
    // giving an error, yields the general file error.
    if (fd_ < 0) {
        int error = 0;
        fd_ = maker_ ? maker_(path_, &error) : -1;
        if (fd_ < 0)
            return error ? error : ERR_INVALID_FILE_TYPE;
    }
    sortBuffer();
    const std::uint32_t count = static_cast<std::uint32_t>(inRun_);
    if (int e = writeAt(writePos_, reinterpret_cast<const std::uint8_t*>(&count), 4))
        return e;
    const std::size_t bytes = static_cast<std::size_t>(inRun_) * static_cast<std::size_t>(recordSize_);
    if (int e = writeAt(writePos_ + 4, memory_.get(), bytes))
        return e;
    // Moved on only after both the count and the records are written, so a failed write leaves the
    // position at the start of that run.
    writePos_ += 4 + static_cast<std::int64_t>(bytes);
    inRun_ = 0;
    ++runs_;
    return 0;
}

std::uint8_t* ExternalSorter::next(int* error)
{
    // The flush waits for the record after a full buffer, so an input of exactly runCapacity_
    // records never needs a file. The caller must fill the slot before calling next or finish
    // again, as both may sort the buffer.
    if (inRun_ == runCapacity_) {
        if (int e = flushRun()) {
            if (error)
                *error = e;
            return nullptr;
        }
    }
    ++total_;
    return memory_.get() + (inRun_++) * recordSize_;
}

int ExternalSorter::finish(const Sink& sink)
{
    sortBuffer();
    const std::size_t size = static_cast<std::size_t>(recordSize_);
    if (fd_ < 0) {
        const std::uint8_t* p = memory_.get();
        for (std::int64_t i = 0; i < inRun_; ++i, p += size) {
            if (upkeep_ && i % UPKEEP_EVERY == UPKEEP_EVERY - 1)
                if (int e = upkeep_())
                    return e;
            if (int e = sink(p))
                return e;
        }
        inRun_ = 0;
        return 0;
    }
    // A count of 0 is the end mark, so an empty buffer must not be written as a run.
    if (inRun_ > 0) {
        // The buffer is sorted already; flushRun sorts it again cheaply (one
        // pass finds every run in order), so write it directly.
        const std::uint32_t count = static_cast<std::uint32_t>(inRun_);
        if (int e = writeAt(writePos_, reinterpret_cast<const std::uint8_t*>(&count), 4))
            return e;
        if (int e = writeAt(writePos_ + 4, memory_.get(), static_cast<std::size_t>(inRun_) * size))
            return e;
        writePos_ += 4 + inRun_ * recordSize_;
        inRun_ = 0;
        ++runs_;
    }
    const std::uint32_t zero = 0;
    if (int e = writeAt(writePos_, reinterpret_cast<const std::uint8_t*>(&zero), 4))
        return e;
    writePos_ += 4;
    // Every record has to be in the file by now, because merge reuses the run buffer's memory for
    // its own buffers.
    return merge(writePos_, sink);
}

namespace {

// One input run of the current group: the part still in the file, and the part in its slice of
// memory. A merger is ordered by the record at current.
struct Merger {
    std::int64_t position = 0;          // next record of the run in the file
    std::int64_t recordsNotInBuffer = 0;
    std::int64_t recordsInBuffer = 0;
    std::int64_t capacity = 0;
    std::uint8_t* buffer = nullptr;
    std::uint8_t* current = nullptr;
};

struct BufferWrite {
    // File offset where the first buffered byte will land, not where the next one goes.
    std::int64_t position = 0;
    std::size_t writeCount = 0;
    std::size_t capacity = 0;
    std::uint8_t* buffer = nullptr;
};

} // namespace

int ExternalSorter::merge(std::int64_t end, const Sink& sink)
{
    const MergePlan plan = planMerge(budget_);
    const std::size_t size = static_cast<std::size_t>(recordSize_);
    const int keyLength = recordSize_ - 4;
    const std::int64_t perInput = plan.inputBytes / recordSize_;
    // A record longer than an input buffer gives perInput 0, and refill would then make no
    // progress.
    if (perInput < 1 || plan.outputBytes < 4 || plan.fanIn < 2)
        return ERR_OUT_OF_MEMORY;
    std::vector<Merger> mergers(static_cast<std::size_t>(plan.fanIn));
    std::uint8_t* base = memory_.get();
    BufferWrite out;
    out.buffer = base;
    out.capacity = static_cast<std::size_t>(plan.outputBytes);
    for (int i = 0; i < plan.fanIn; ++i) {
        Merger& m = mergers[static_cast<std::size_t>(i)];
        m.buffer = base + plan.outputBytes + static_cast<std::int64_t>(i) * plan.inputBytes;
        m.capacity = perInput;
    }
    std::vector<Merger*> sorted;
    sorted.reserve(mergers.size());

    auto flushOut = [&]() -> int {
        if (out.writeCount == 0)
            return 0;
        if (int e = writeAt(out.position, out.buffer, out.writeCount))
            return e;
        out.position += static_cast<std::int64_t>(out.writeCount);
        out.writeCount = 0;
        return 0;
    };
    // Treats the output as a byte stream, so a record may be split between two writes. With 524288
    // bytes and 20-byte records, the count and 26214 records take 524284; the next record puts 4
    // bytes in, then 16 after the flush.
    auto emitToFile = [&](const std::uint8_t* p, std::size_t n) -> int {
        while (n > 0) {
            if (out.writeCount == out.capacity)
                if (int e = flushOut())
                    return e;
            const std::size_t room = std::min(n, out.capacity - out.writeCount);
            std::memcpy(out.buffer + out.writeCount, p, room);
            out.writeCount += room;
            p += room;
            n -= room;
        }
        return 0;
    };
    // Call only while the run has records in the file; otherwise current would point at stale
    // bytes. Runs in a group have a nonzero count, so the first fill meets this.
    auto refill = [&](Merger& m) -> int {
        const std::int64_t take = std::min(m.recordsNotInBuffer, m.capacity);
        if (int e = readAt(m.position, m.buffer, static_cast<std::size_t>(take) * size))
            return e;
        m.position += take * recordSize_;
        m.recordsNotInBuffer -= take;
        m.recordsInBuffer = take;
        m.current = m.buffer;
        return 0;
    };
    // Inserts m by its current record (binary search).
    auto insert = [&](Merger* m) {
        std::size_t lo = 0, hi = sorted.size();
        while (lo < hi) {
            const std::size_t mid = (lo + hi) / 2;
            if (compareInline(sorted[mid]->current, m->current, keyLength) < 0)
                lo = mid + 1;
            else
                hi = mid;
        }
        sorted.insert(sorted.begin() + static_cast<std::ptrdiff_t>(lo), m);
    };

    // The first pass reads from 0 and writes behind the end mark; later passes swap the two
    // places.
    std::int64_t readStart = 0, writeStart = end;
    for (;;) {
        ++passes_;
        std::int64_t rp = readStart;
        out.position = writeStart;
        out.writeCount = 0;
        bool inputDone = false;
        bool finalDone = false;
        while (!inputDone) {
            if (upkeep_)
                if (int e = upkeep_())
                    return e;
            // A group: up to fan-in runs in file order.
            int n = 0;
            std::int64_t groupTotal = 0;
            while (n < plan.fanIn) {
                std::uint32_t count = 0;
                if (int e = readAt(rp, reinterpret_cast<std::uint8_t*>(&count), 4))
                    return e;
                if (count == 0) {
                    inputDone = true;
                    break;
                }
                Merger& m = mergers[static_cast<std::size_t>(n)];
                m.position = rp + 4;
                m.recordsNotInBuffer = count;
                rp += 4 + static_cast<std::int64_t>(count) * recordSize_;
                groupTotal += count;
                ++n;
            }
            if (n == 0)
                break;
            if (groupTotal > total_)
                return ERR_INCOMPLETE_RECORD; // the work file does not hold what was written
            // Runs are never empty, so only a group holding all of them reaches the total. With
            // 250 runs and fan-in 100, pass one writes 3 runs and pass two merges those into the
            // sink.
            const bool final = groupTotal == total_;
            if (!final) {
                // The merged run's length is known before merging, so its count goes out first and
                // needs no later patching.
                const std::uint32_t count = static_cast<std::uint32_t>(groupTotal);
                if (int e = emitToFile(reinterpret_cast<const std::uint8_t*>(&count), 4))
                    return e;
            }
            sorted.clear();
            for (int i = 0; i < n; ++i) {
                Merger& m = mergers[static_cast<std::size_t>(i)];
                if (int e = refill(m))
                    return e;
                insert(&m);
            }
            std::int64_t emitted = 0;
            while (!sorted.empty()) {
                // The front merger holds the smallest current record of the group. It is taken out
                // while its record changes, since the list must stay ordered for the binary
                // search.
                Merger* m = sorted.front();
                sorted.erase(sorted.begin());
                if (final) {
                    if (int e = sink(m->current))
                        return e;
                    if (upkeep_ && ++emitted % UPKEEP_EVERY == 0)
                        if (int e = upkeep_())
                            return e;
                } else if (int e = emitToFile(m->current, size)) {
                    return e;
                }
                // Advanced only after the record was delivered, since the sink reads it in place
                // and refill overwrites the buffer.
                if (--m->recordsInBuffer > 0) {
                    m->current += size;
                } else if (m->recordsNotInBuffer > 0) {
                    if (int e = refill(*m))
                        return e;
                } else {
                    continue; // the run is exhausted
                }
                // Most often the same merger stays in front: look there first.
                if (sorted.empty() || compareInline(m->current, sorted.front()->current, keyLength) < 0)
                    sorted.insert(sorted.begin(), m);
                else
                    insert(m);
            }
            if (final)
                finalDone = true;
        }
        if (finalDone)
            return 0;
        const std::uint32_t zero = 0;
        if (int e = emitToFile(reinterpret_cast<const std::uint8_t*>(&zero), 4))
            return e;
        // The next pass reads these runs from the file, so nothing may stay in the output buffer.
        if (int e = flushOut())
            return e;
        // Writing back over the earlier sequence fits: a pass keeps the records and never adds
        // count words, so its output is no longer than its input and cannot run into the sequence
        // being read.
        std::swap(readStart, writeStart);
    }
}

} // namespace zq::keyed
