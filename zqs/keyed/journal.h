// Changes to a keyed file made as one: the write set and the operation
// journal.
//
// A WRITE, REWRITE or DELETE on a keyed file changes the data record and
// nodes of every key file open on it. The changes are first gathered in a
// WriteSet (copies of the pages, so that the engines read their own changes
// and nothing reaches a file while an operation can still fail), then
// committed:
//
//   1. the whole set is copied into the journal and sealed;
//   2. key files that grow are extended, their blocks allocated (a full disk
//      fails here: what was extended is cut back and the seal cleared);
//   3. plain-file writes (the data record) are made (inside a file held
//      alone, copied into its writable mapping, which the page cache keeps
//      as it would a write), then the pages are copied into the key files'
//      mappings;
//   4. the seal is cleared.
//
// A process killed anywhere in 2 or 3 leaves a sealed journal, which the
// next user of the file replays (recover()); killed before 1 ends, nothing
// has changed, and no file is longer than its contents say. So a record and
// all its keys are there, or none of them.
//
// A channel that has its data file to itself may leave appended records in
// memory for a while (the caller writes them out later in one piece): their
// sets stay in the journal, one after the other, until then, and recovery
// replays them all in order.
//
// Journal file (private to this system, machine byte order):
//
//   0   4   magic "ZQJ" 3
//   4   4   sealed sets that are to be applied (0: nothing pending)
//   8   4   bytes the sets take after the header
//   12  4   zero (on the terminal's machine: the generation, see below)
//   16  ..  the sets, each:
//             u32 payload length, u32 CRC-32C of the payload, payload:
//             u16 target count
//             per target: u8 role (0 the data file, 1 a key file),
//                         u64 device, u64 inode, i64 size before,
//                         i64 size after, u16 path length, path
//             u32 write count
//             per write:  u16 target, i64 offset, u32 length, bytes
//
// A set is written first and counted last, so a set cut short by a kill is
// never counted.
//
// A journal only ever writes into files it may: its paths are relative to
// its own folder and a symbolic link is never followed; the journal of a
// data file (".name.zqj" beside "name") names that file as its only data
// file; it is owned by the data file's owner or by the user who replays
// it, is a plain file with one name, and every file it writes grants
// writing to whoever may write the journal (so a set put there by hand
// changes nothing its writer could not change directly). A journal that
// fails these checks is refused with its reason, never replayed.
//
// A target is identified by device and inode as well as path; a file that
// was replaced since (another inode, or now shorter than before the set)
// gets none of the set's writes. A data file replaced since makes the set
// stale, and it is dropped.
//
// The journal of a data file on the terminal's machine ("@:" names) lies
// beside it there and is written through its handle, each set in one
// request. It keeps a generation number in the header's bytes 12-15
// (never 0) and leaves the count and size at zero: the sets that are to
// be applied are those that follow the header one after the other, each
// whole and with its CRC-32C mixed with the generation. A clear is one
// write of the header with the next generation, after which every set
// already there fails its check, so nothing counts a set but the set
// itself. (A header with generation 0 is of the older form: its count
// says which sets wait.) Its paths are relative to its folder, without
// "..", and are opened by name through the terminal (no identity can be
// had there).
//
// A terminal-side key file outside that folder has a companion journal of
// its own beside it (".name.zqk" for key file "name"), which names only
// that key file. Its pages go there first, sealed; the data file's journal
// then names the companion (role 2, the companion's generation in the
// device field, the number of the companion's set that holds the pages in
// the inode field, counted from 1 (0, from older writers: every set there),
// its path from the journal's folder, no writes). A companion set counts
// only while a sealed set of the data file's journal names it at its
// generation: a replay of the data file's journal replays the companion
// sets its sets name, in order, and clears the companion, dropping any set
// nothing names (a writer killed between the two seals leaves one: its
// keys belong to a record that was never written). A commit clears the
// companion before the data file's journal clears. A companion whose
// writer died before the data file's journal was sealed holds sets nothing
// names, which the next writer drops. Nothing else ever replays a companion.
//
// A key file named from the terminal's current folder beside a data file
// named from its root is related through the full path the terminal gave
// for it when it was opened: in the journal's folder it is named from
// there as any other, elsewhere its companion (made by that full path) is
// named from the root.
#pragma once

#include "zqs/keyed/mappedfile.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace zq::keyed {

// Device, inode and path of an open file, for the journal.
struct FileIdentity {
    std::uint64_t dev = 0, ino = 0;
    std::string path;
    bool network = false; // on a network file system (written to the server before a lock goes)
};
FileIdentity identifyFile(int fd);

class WriteSet {
public:
    // A key file whose pages are copied into its mapping; returns its slot.
    int addMapped(MappedFile& file);
    // A plain file written with pwrite (the data file), as identified by
    // identifyFile; returns its slot. inPlace: a writable mapping of it
    // (the file held alone) that takes the writes inside the file instead,
    // as the key files' mappings take theirs: no system call.
    int addPlain(int fd, std::int64_t size, const struct FileIdentity& id, MappedFile* inPlace = nullptr);
    // addPlain as the first target of a set just reset, when shape (from
    // shape() right after an earlier addPlain of this identity made the
    // first target) is still the set's: the target is kept as it stands if
    // its descriptor, size and mapping are still those asked for.
    int addPlainAgain(std::uint64_t shape, int fd, std::int64_t size, const struct FileIdentity& id,
                      MappedFile* inPlace)
    {
        if (count_ == 0 && shape != 0 && shape == shape_) {
            const Target& t = targets_[0];
            if (!t.map && !t.handle && t.fd == fd && t.before == size && t.after == size &&
                t.inPlace == usableInPlace(inPlace)) {
                count_ = 1;
                return 0;
            }
        }
        return addPlain(fd, size, id, inPlace);
    }
    // The writable mapping a plain target may take its writes through, if any.
    static MappedFile* usableInPlace(MappedFile* m)
    {
        return m && m->attached() && m->writable() && !m->remote() ? m : nullptr;
    }
    // A plain file on the terminal's machine, by its handle and "@:" name.
    int addRemotePlain(int handle, std::int64_t size, const std::string& name);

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
    // Drops the pages and targets; a target added again as it was keeps
    // the set's shape (below).
    void reset()
    {
        count_ = 0;
        used_ = 0;
    }

    // Names the targets' table as it stands (what a set holds before its
    // writes): it changes whenever a target is added or changed, and no two
    // sets ever share one, so a journal that sealed a set of this shape and
    // as many targets may take the table it wrote then.
    std::uint64_t shape() const { return shape_; }
    // Names the targets' files as they stand, not their sizes: it changes
    // whenever a target is added as a file it did not name before. A journal
    // that sealed a set of these files and as many targets may write only
    // the sizes into the table it wrote then.
    std::uint64_t files() const { return files_; }

    // See the file comment. journal may be null (no crash safety wanted, as
    // for work files). 0 or a language error; on an error nothing changed,
    // unless a plain in-place write failed after the seal (the journal then
    // finishes the set later). keepPlain: the plain-file writes are left to
    // the caller (deferred appends) and the set stays in the journal.
    // shared: other processes, on any host, use the files: on a network
    // file system what was written reaches the server before the caller's
    // locks go (a file used alone gets there when it is closed).
    int commit(class Journal* journal, bool keepPlain = false, bool shared = false);

    struct Target {
        MappedFile* map = nullptr; // null for the data file (written with pwrite)
        MappedFile* inPlace = nullptr; // the data file's writable mapping, if any
        int fd = -1;
        int handle = 0; // a terminal-side plain file
        std::uint64_t dev = 0, ino = 0;
        std::string path;
        std::int64_t before = 0, after = 0;
        bool network = false; // a plain file on a network file system
    };
    struct Page {
        int target = 0;
        std::int64_t off = 0;
        int length = 0;
        std::vector<std::uint8_t> bytes;
    };
    std::span<const Target> targets() const { return {targets_.data(), count_}; }
    int pageCount() const { return used_; }
    const Page& page(int i) const { return pages_[static_cast<std::size_t>(i)]; }

private:
    // The writes made to files on network file systems sent to their servers.
    int sendToServer(bool keepPlain);
    // A target to fill in: one left by reset() when there is one, so that
    // its path keeps its buffer.
    Target& newTarget();
    // The target left by reset() in the next slot, when it is the same file
    // (same says so), made of sizes before and after: its slot, else -1.
    template <typename Same> int again(Same same, std::int64_t before, std::int64_t after);
    void reshaped();
    std::uint64_t shape_ = 0;
    std::uint64_t files_ = 0;
    std::vector<Target> targets_; // targets_[0 .. count_) are in use
    std::size_t count_ = 0;
    std::vector<Page> pages_; // pages_[0 .. used_) are in use; the rest keep their buffers
    int used_ = 0;
};

// How a journal is opened.
struct JournalOptions {
    bool create = true;     // make it when missing
    bool readOnly = false;  // only to see whether sets wait (a reader that may not write)
    unsigned mode = 0;      // permissions of a new journal (its data file's); 0 as the umask gives
    long group = -1;        // group of a new journal, -1 the process's
    long dataOwner = -1;    // owner of the data file, -1 unknown
    std::uint64_t dataDev = 0, dataIno = 0; // the data file it must name (0: not checked)
};

class Journal {
public:
    Journal();
    ~Journal();
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;

    // Opens the journal at path: 0 (not open when it is missing and not to
    // be made), 4205 when it cannot be trusted or may not be written (the
    // reason in reason() and the log), or another language error.
    int open(const std::string& path, const JournalOptions& options = {});
    void close();
    bool isOpen() const { return fd_ >= 0 || map_.remote(); }
    bool remote() const { return map_.remote(); }
    // Remote: the header and the first set read again (another process
    // may have sealed or cleared a set since); on a network file system
    // the mapping made current. 0 or a language error.
    int reread();
    bool network() const { return map_.network(); }
    const std::string& path() const { return path_; }
    // Remote: the generation this copy knows (as of the last reread, seal
    // or clear), and the one the journal has there now, read with one small
    // request. Every commit there ends by starting the next generation, so
    // an unchanged generation means no change was committed since. 0 when
    // it cannot tell (a local journal, one of the older form, a failed read).
    std::uint32_t knownGeneration() const { return generational() ? generation() : 0; }
    std::uint32_t generationThere() const;
    // Why the last open or replay refused the journal ("" when it did not).
    const std::string& reason() const { return reason_; }
    // The companion journals of key files outside this remote journal's
    // folder (see the file comment), opened as sets need them.
    std::size_t companionCount() const { return companions_.size(); }

    // True while sealed sets wait to be applied.
    bool sealed() const
    {
        if (!isOpen() || map_.size() < 16)
            return false;
        std::uint32_t n;
        std::memcpy(&n, map_.at(4), 4);
        return n != 0;
    }
    // Adds a set after those already sealed.
    int seal(const WriteSet& set);
    // True when a set of set's targets may be sealed by sealOne: this local
    // journal sealed one of the same shape last and kept its table.
    bool keepsTableOf(const WriteSet& set) const
    {
        return !readOnly_ && !map_.remote() && headShape_ != 0 && set.shape() == headShape_ &&
               set.targets().size() == headTargets_;
    }
    // Seals, as seal would with set holding just this page (and nothing
    // else), a write of length bytes at off into target slot (only when
    // keepsTableOf(set)): the same bytes, without the page copied into set.
    int sealOne(const WriteSet& set, int slot, std::int64_t off, const std::uint8_t* bytes, int length);
    // Every sealed set has been applied: 0, or for a remote journal the
    // error of its write (the next seal writes the header again first).
    // A local journal's count is zeroed in place (every change ends so).
    int clear()
    {
        if (fd_ < 0 || readOnly_ || map_.remote())
            return clearOther();
        std::atomic_signal_fence(std::memory_order_seq_cst);
        const std::uint32_t zero = 0;
        std::memcpy(map_.writableAt(4), &zero, 4);
        return 0;
    }
    // After a clear: gives back what the journal grew by beyond its usual
    // size (a remote one is cut to its header). Only while no other process
    // can be using it (its writer has the data file alone).
    void trim();
    // On a network file system: what was written into it reaches the server.
    int sendToServer() { return fd_ >= 0 && !readOnly_ ? map_.sendToServer() : 0; }
    // Bytes the sets waiting in it take (what a held-back writer has put there).
    std::int64_t setBytes() const;

    // Replays a sealed set from the files' paths and clears the seal. With
    // a device and inode given, only that file's writes are replayed and the
    // seal stays (a reader mending the one key file it holds the lock of).
    // 0, 4205 when the journal names files it may not write, or a language
    // error when a file could not be written.
    int recover();
    int recoverFile(std::uint64_t dev, std::uint64_t ino);

private:
    int clearOther();
    int refuse(const std::string& why);
    // only: the numbers (from 1, ascending) of the sets to replay; null for all.
    int replay(bool onlyOne, std::uint64_t dev, std::uint64_t ino, const std::vector<std::uint32_t>* only = nullptr);
    // Sets counted as waiting (by the header's copy).
    std::uint32_t liveSets() const;
    // Remote journals: the generation, the check of a set, the sets that
    // pass it (counted into the header's copy), the header written out.
    bool generational() const;
    std::uint32_t generation() const;
    std::uint32_t setCheck(const std::uint8_t* payload, std::uint32_t length) const;
    void countLiveSets(int most, std::int64_t end);
    int writeHeader(std::uint32_t generation);
    int startGenerations();
    struct Target;
    int replaySet(const std::uint8_t* payload, std::uint32_t length, bool onlyOne, std::uint64_t dev,
                  std::uint64_t ino, bool& stale);
    int openTarget(int dirFd, Target& t, bool& stale);
    int openRemote(const std::string& path, const JournalOptions& options);
    int openRemoteTarget(Target& t, bool& stale);
    void closeRemoteTargets();
    int writeBack(std::int64_t off, std::int64_t length);
    // A terminal-side target's name as this journal relates it: one from
    // the terminal's current folder beside a journal named from its root
    // takes the full path the terminal gave when the file was opened (its
    // own name when none was given).
    const std::string& terminalName(const WriteSet::Target& t);
    const std::string& relativePath(const WriteSet::Target& t);
    // Companions: the one of a key file (opened, made when missing), the
    // pages of that key file sealed there, and a replay of the companion
    // sets that the sets replayed name at a generation.
    struct Companion;
    struct NamedCompanion {
        std::string name; // "@:" name
        std::uint32_t generation = 0;
        std::vector<std::uint32_t> sets; // the numbers of its sets named
        bool all = false;                // a set of an older writer named them all
    };
    Companion* companionFor(const WriteSet::Target& t, int& error);
    int sealCompanions(const WriteSet& set, Companion** used); // used: one per target
    int noteCompanion(const std::string& path, std::uint32_t generation, std::uint64_t number);
    int replayCompanion(NamedCompanion& named);
    int clearCompanions();
    int fd_ = -1;
    bool readOnly_ = false;
    std::string path_, dir_, dataName_, reason_;
    JournalOptions options_;
    std::uint32_t owner_ = 0, group_ = 0, modeBits_ = 0;
    MappedFile map_;
    bool headerStale_ = false; // a remote clear did not reach the terminal
    // Targets of a remote replay, opened once for all its sets.
    struct RemoteTarget {
        std::string name;
        int handle = 0;
        std::int64_t size = 0;
        bool keyFile = true;
    };
    std::vector<RemoteTarget> remoteTargets_;
    // The relative path of each file a set names, by identity.
    struct Relative {
        std::uint64_t dev, ino;
        std::string path;
        std::string source; // remote targets have no identity: their name
    };
    std::vector<Relative> relative_;
    std::string qualified_; // terminalName's last answer
    std::vector<std::unique_ptr<Companion>> companions_;
    // The companion sets a replay's sets name.
    std::vector<NamedCompanion> companionsNamed_;
    bool companion_ = false; // this journal is a key file's companion
    // The table of targets of the last set sealed (what comes before its
    // writes) and the CRC register after it; a local journal keeps it for
    // the next sets of the same shape (headShape_, 0: none kept).
    int appendSet(const WriteSet& set, Companion* const* companions);
    // The set with the table in head_ and writesSize bytes after it, which
    // put writes at the cursor it is given.
    template <typename PutWrites> int appendWrites(std::int64_t writesSize, PutWrites put);
    std::vector<std::uint8_t> head_;
    std::uint32_t headCrc_ = 0;
    std::uint64_t headShape_ = 0;
    std::size_t headTargets_ = 0;
    // The files the kept table names (from files()), and where each target's
    // sizes stand in it.
    std::uint64_t headFiles_ = 0;
    std::vector<std::uint32_t> headSizes_;
};

// The journal that goes with a data file at osPath (beside it, hidden).
std::string journalPathFor(const std::string& osPath);
// The same for an "@:" language name; the journal is "@:" too.
std::string remoteJournalPathFor(const std::string& name);
// What the journal of the data file open on dataFd must agree with: the
// data file's owner and identity and, for a new journal, its permissions
// and group.
JournalOptions journalOptionsFor(int dataFd, bool create);

std::uint32_t crc32c(const std::uint8_t* p, std::size_t n);
// The check a set of a remote journal carries: its CRC-32C mixed with the
// journal's generation.
std::uint32_t remoteSetCheck(const std::uint8_t* payload, std::size_t n, std::uint32_t generation);

} // namespace zq::keyed
