// Changes to a keyed file made as one: the write set and the operation
// journal.
//
// A WRITE, REWRITE or DELETE on a keyed file changes the data record and
// nodes of every key file open on it. The changes are first gathered in a
// WriteSet (copies of the pages, so that the engines read their own changes
// and nothing reaches a file while an operation can still fail), then
// committed:
//
//   1. key files that grow are extended, their blocks allocated (a full disk
//      fails here, before anything changed);
//   2. the whole set is copied into the journal and sealed;
//   3. plain-file writes (the data record) are made, then the pages are
//      copied into the key files' mappings;
//   4. the seal is cleared.
//
// A process killed anywhere in 3 leaves a sealed journal, which the next
// user of the file replays (recover()); killed before 2 ends, nothing has
// changed. So a record and all its keys are there, or none of them.
//
// A channel that has its data file to itself may leave appended records in
// memory for a while (the caller writes them out later in one piece): their
// sets stay in the journal, one after the other, until then, and recovery
// replays them all in order.
//
// Journal file (private to this system, machine byte order):
//
//   0   4   magic "ZQJ" 2
//   4   4   sealed sets that are to be applied (0: nothing pending)
//   8   4   bytes the sets take after the header
//   12  4   zero
//   16  ..  the sets, each:
//             u32 payload length, u32 CRC-32C of the payload, payload:
//             u16 target count
//             per target: u64 device, u64 inode, i64 size before,
//                         i64 size after, u16 path length, path
//             u32 write count
//             per write:  u16 target, i64 offset, u32 length, bytes
//
// A set is written first and counted last, so a set cut short by a kill is
// never counted.
//
// A target is identified by device and inode as well as path; a file that
// was replaced since (another inode, or now shorter than before the set)
// makes the set stale, and it is dropped instead of replayed.
#pragma once

#include "zqs/keyed/mappedfile.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zq::keyed {

// Device, inode and path of an open file, for the journal.
struct FileIdentity {
    std::uint64_t dev = 0, ino = 0;
    std::string path;
};
FileIdentity identifyFile(int fd);

class WriteSet {
public:
    // A key file whose pages are copied into its mapping; returns its slot.
    int addMapped(MappedFile& file);
    // A plain file written with pwrite (the data file), as identified by
    // identifyFile; returns its slot.
    int addPlain(int fd, std::int64_t size, const struct FileIdentity& id);

    // The pending copy of length bytes at off, made from current (zeros
    // when current is null) the first time it is asked for. The pointer
    // stays valid until reset().
    std::uint8_t* change(int slot, std::int64_t off, int length, const std::uint8_t* current);
    // The pending copy at off, or null.
    std::uint8_t* pending(int slot, std::int64_t off);
    // The size the file will have (appends).
    void growTo(int slot, std::int64_t size);
    std::int64_t sizeAfter(int slot) const { return targets_[static_cast<std::size_t>(slot)].after; }

    bool empty() const { return used_ == 0; }
    void reset();

    // See the file comment. journal may be null (no crash safety wanted, as
    // for work files). 0 or a language error; on an error nothing changed,
    // unless a plain in-place write failed after the seal (the journal then
    // finishes the set later). keepPlain: the plain-file writes are left to
    // the caller (deferred appends) and the set stays in the journal.
    int commit(class Journal* journal, bool keepPlain = false);

    struct Target {
        MappedFile* map = nullptr;
        int fd = -1;
        std::uint64_t dev = 0, ino = 0;
        std::string path;
        std::int64_t before = 0, after = 0;
    };
    struct Page {
        int target = 0;
        std::int64_t off = 0;
        int length = 0;
        std::vector<std::uint8_t> bytes;
    };
    const std::vector<Target>& targets() const { return targets_; }
    int pageCount() const { return used_; }
    const Page& page(int i) const { return pages_[static_cast<std::size_t>(i)]; }

private:
    std::vector<Target> targets_;
    std::vector<Page> pages_; // pages_[0 .. used_) are in use; the rest keep their buffers
    int used_ = 0;
};

class Journal {
public:
    Journal() = default;
    ~Journal();
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;

    // Opens (creating when missing) the journal at path: 0 or a language error.
    int open(const std::string& path);
    void close();
    bool isOpen() const { return fd_ >= 0; }
    const std::string& path() const { return path_; }

    // True while sealed sets wait to be applied.
    bool sealed() const;
    // Adds a set after those already sealed.
    int seal(const WriteSet& set);
    // Every sealed set has been applied.
    void clear();

    // Replays a sealed set from the files' paths and clears the seal. With
    // a device and inode given, only that file's writes are replayed and the
    // seal stays (a reader mending the one key file it holds the lock of).
    // 0, or a language error when a file could not be written.
    int recover();
    int recoverFile(std::uint64_t dev, std::uint64_t ino);

private:
    int replay(bool onlyOne, std::uint64_t dev, std::uint64_t ino);
    int replaySet(const std::uint8_t* payload, std::uint32_t length, bool onlyOne, std::uint64_t dev,
                  std::uint64_t ino, bool& stale);
    int fd_ = -1;
    std::string path_;
    MappedFile map_;
};

// The journal that goes with a data file at osPath (beside it, hidden).
std::string journalPathFor(const std::string& osPath);

std::uint32_t crc32c(const std::uint8_t* p, std::size_t n);

} // namespace zq::keyed
