// A key file seen through a shared memory mapping.
//
// Index nodes are read where they lie in the page cache, so lookups make no
// system calls and every process sees every other process's committed
// writes at once (the mapping is the node cache, and it is never stale).
// Changes are copied into the mapping only by a commit (writeset.h), after
// the operation journal holds them, so a process killed half way through
// leaves nothing that recovery cannot finish.
//
// The mapping reserves more address space than the file holds; only bytes
// below the known size are ever touched. A file that another process made
// longer is noticed when a node number beyond the known size turns up
// (refresh()); growth of our own is allocated on disk first (extend()), so
// a full disk is an error code, never a fault on a mapped page.
//
// A key file on the terminal's machine cannot be mapped: it is read whole
// through its handle into memory laid out the same way, and commits write
// their pages through the handle as well as into the copy. While other
// processes may change the file, its user reads it again under the
// file's index-update lock (reload()) once the data file's journal shows
// that another commit was made. A writer that has the file alone
// may hold pages back instead (markDirty()): they are written out together
// later (flushDirty()), their changes safe in the journal meanwhile.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace zq::keyed {

class MappedFile {
public:
    MappedFile() = default;
    ~MappedFile();
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    // Maps the open descriptor fd (not owned; it must stay open while
    // mapped). writable needs fd opened for writing. 0 or a language error.
    int attach(int fd, bool writable);
    // The file behind a terminal-side handle (500-999, not owned), read
    // whole; name is its language name. 0, ERR_OUT_OF_MEMORY when it is
    // longer than maxSize, or another language error.
    int attachRemote(int handle, bool writable, const std::string& name,
                     std::int64_t maxSize = INT64_MAX);
    void detach();
    bool remote() const { return handle_ != 0; }
    int handle() const { return handle_; }
    // Remote: everything read again (another process may have changed it).
    int reload();
    // Remote: the bytes at off written through to the file.
    int writeThrough(std::int64_t off, std::int64_t length);
    // Remote: the bytes at off are to be written later, with the others
    // held back (adjacent and nearby runs in one request).
    void markDirty(std::int64_t off, std::int64_t length);
    bool hasDirty() const { return !dirty_.empty(); }
    // Remote: writes out what is held back; 0 or a language error (what
    // was not written stays held back).
    int flushDirty();
    // Remote: up to length bytes from off read into the copy, which grows
    // to hold them; the count read (short at the file's end) or a negative
    // language error.
    std::int64_t fetch(std::int64_t off, std::int64_t length);
    // Remote: the file cut to the first length bytes of the copy (emptied
    // there, then those bytes written again). 0 or a language error.
    int cutRemote(std::int64_t length);
    // The size the file has on its disk: for a remote file, what has been
    // written through (held-back growth is not there yet).
    std::int64_t diskSize() const { return handle_ ? diskSize_ : size_; }
    bool attached() const { return base_ != nullptr; }
    bool writable() const { return writable_; }
    int fd() const { return fd_; }

    std::int64_t size() const { return size_; }
    // Reads the size again and maps more when the file grew; 0 or an error.
    int refresh();
    // Grows the file to newSize with its blocks allocated: 0, or 4239 when
    // the disk is full, or another language error.
    int extend(std::int64_t newSize);

    // Bytes at off; the caller has checked off + length <= size().
    const std::uint8_t* at(std::int64_t off) const { return base_ + off; }
    // Asks the processor for the memory of length bytes at off (checked as
    // for at), every cache line of them, without waiting for it.
    void askFor(std::int64_t off, std::int64_t length) const
    {
        const auto first = reinterpret_cast<std::uintptr_t>(base_ + off) & ~std::uintptr_t(63);
        const auto last = reinterpret_cast<std::uintptr_t>(base_ + off + length - 1);
        for (std::uintptr_t line = first; line <= last; line += 64)
            askForLine(reinterpret_cast<const char*>(line));
    }
    // The compiler treats its own prefetch as free to drop, and dropped it
    // from the inlined read-ahead of the general keyed read: on x86-64 the
    // instruction is written out so that it stays.
    static void askForLine(const char* line)
    {
#if defined(__x86_64__)
        asm volatile("prefetcht0 %0" : : "m"(*line));
#else
        __builtin_prefetch(line);
#endif
    }
    // Asks the system to read in, without waiting, the pages that hold
    // length bytes at each of the n offsets (each checked as for at), in one
    // request: reads in an order of their own (a key's) through a file the
    // page cache cannot hold would otherwise wait for each page in turn.
    void adviseNeeded(const std::int64_t* offs, int n, std::int64_t length) const;
    std::uint8_t* writableAt(std::int64_t off) { return base_ + off; }

    // Identity of the file for the journal: device, inode and OS path.
    std::uint64_t device() const { return dev_; }
    std::uint64_t inode() const { return ino_; }
    const std::string& path() const { return path_; }

    // adviseNeeded takes at most this many offsets a call.
    static constexpr int MAX_ADVISED = 512;

private:
    int mapAtLeast(std::int64_t size);
    std::uint8_t* base_ = nullptr;
    std::int64_t reserved_ = 0;
    std::int64_t size_ = 0;
    std::int64_t diskSize_ = 0;
    std::map<std::int64_t, std::int64_t> dirty_; // held-back runs: start -> end
    int fd_ = -1;
    int handle_ = 0;
    bool writable_ = false;
    bool network_ = false; // a file other hosts may use in turn
    std::uint64_t dev_ = 0, ino_ = 0;
    std::string path_;
};

// The OS path of an open descriptor ("" when it cannot be found).
std::string descriptorPath(int fd);

// Positioned reads and writes of a terminal-side handle: 0, or the
// language error (4620 when the terminal does not answer).
int remotePread(int handle, void* buffer, std::int64_t length, std::int64_t off);
int remotePwrite(int handle, const void* data, std::int64_t length, std::int64_t off);
// Maps errno to a language error the way the file layer does.
int languageErrorFromErrno(int err);

} // namespace zq::keyed
