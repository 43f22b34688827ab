#include "zqs/keyed/mappedfile.h"

#include "zqs/files/handles.h"
#include "zqs/shared/errnums.h"
#include "zqs/shared/filesystems.h"
#include "zqs/shared/log.h"
#include "zqs/shared/syserr.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

namespace zq::keyed {

namespace {

// Address space is cheap and a mapping that never moves keeps every node
// pointer of an operation good: reserve far more than the file holds.
constexpr std::int64_t MIN_RESERVE = std::int64_t(16) << 30;

std::int64_t reserveFor(std::int64_t size)
{
    std::int64_t r = MIN_RESERVE;
    while (r < size * 2)
        r *= 2;
    return r;
}

// One request of a remote transfer carries at most this much.
constexpr std::int64_t REMOTE_CHUNK = 1 << 20;

int remoteError()
{
    const int e = getLastZqError();
    return e ? e : ERR_CONNECTION_FAILURE;
}

} // namespace

int remotePread(int handle, void* buffer, std::int64_t length, std::int64_t off)
{
    auto* p = static_cast<std::uint8_t*>(buffer);
    if (length > 0 && zqSeekFile(handle, SEEK_METHOD_START, off) != off)
        return remoteError();
    for (std::int64_t done = 0; done < length;) {
        const int n = zqReadFile(handle, p + done, static_cast<int>(std::min(length - done, REMOTE_CHUNK)));
        if (n <= 0)
            return n == 0 ? ERR_END_OF_FILE : remoteError();
        done += n;
    }
    return 0;
}

int remotePwrite(int handle, const void* data, std::int64_t length, std::int64_t off)
{
    const auto* p = static_cast<const std::uint8_t*>(data);
    if (length > 0 && zqSeekFile(handle, SEEK_METHOD_START, off) != off)
        return remoteError();
    for (std::int64_t done = 0; done < length;) {
        const int n = zqWriteFile(handle, p + done, static_cast<int>(std::min(length - done, REMOTE_CHUNK)));
        if (n <= 0)
            return remoteError();
        done += n;
    }
    return 0;
}

int languageErrorFromErrno(int err)
{
    setOsError(err);
    return getLastZqError();
}

std::string descriptorPath(int fd)
{
    char link[64], target[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, target, sizeof target - 1);
    if (n <= 0)
        return {};
    return std::string(target, static_cast<std::size_t>(n));
}

namespace {

// This process as a pidfd, for advice on many ranges in one call; -1 where
// the system has none. A child made by fork has its parent's: it opens its
// own.
int selfPidfd()
{
    static std::mutex guard;
    static pid_t owner = 0;
    static int fd = -1;
    const std::lock_guard<std::mutex> hold(guard);
    const pid_t self = getpid();
    if (self != owner) {
        if (fd >= 0)
            close(fd);
        fd = static_cast<int>(syscall(SYS_pidfd_open, self, 0));
        owner = self;
    }
    return fd;
}

} // namespace

void MappedFile::adviseNeeded(const std::int64_t* offs, int n, std::int64_t length) const
{
    static const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    iovec ranges[MAX_ADVISED];
    int count = 0;
    for (int i = 0; i < n && i < MAX_ADVISED; ++i) {
        const auto from = reinterpret_cast<std::uintptr_t>(base_ + offs[i]) & ~(page - 1);
        const auto to = (reinterpret_cast<std::uintptr_t>(base_ + offs[i] + length) + page - 1) & ~(page - 1);
        ranges[count++] = {reinterpret_cast<void*>(from), to - from};
    }
    // In address order, touching ranges merged: fewer, longer reads.
    std::sort(ranges, ranges + count,
              [](const iovec& a, const iovec& b) { return a.iov_base < b.iov_base; });
    int merged = 0;
    for (int i = 0; i < count; ++i) {
        auto* end = merged ? static_cast<char*>(ranges[merged - 1].iov_base) + ranges[merged - 1].iov_len : nullptr;
        if (merged && static_cast<char*>(ranges[i].iov_base) <= end) {
            auto* to = static_cast<char*>(ranges[i].iov_base) + ranges[i].iov_len;
            ranges[merged - 1].iov_len = static_cast<std::size_t>(std::max(end, to) - static_cast<char*>(ranges[merged - 1].iov_base));
        } else {
            ranges[merged++] = ranges[i];
        }
    }
    const int pidfd = selfPidfd();
    if (pidfd >= 0 && syscall(SYS_process_madvise, pidfd, ranges, merged, MADV_WILLNEED, 0) >= 0)
        return;
    for (int i = 0; i < merged; ++i)
        madvise(ranges[i].iov_base, ranges[i].iov_len, MADV_WILLNEED);
}

MappedFile::~MappedFile() { detach(); }

int MappedFile::attach(int fd, bool writable)
{
    detach();
    struct stat st;
    if (fstat(fd, &st) != 0)
        return languageErrorFromErrno(errno);
    if (!S_ISREG(st.st_mode))
        return ERR_INVALID_FILE_TYPE;
    if (fileSystemFactsOf(fd, st.st_dev).sharing != HostSharing::LOCAL) {
        // This host may hold pages of the file from before another host
        // last changed it: they are dropped and the size asked of the server.
        struct statx sx {};
        if (statx(fd, "", AT_EMPTY_PATH | AT_STATX_FORCE_SYNC, STATX_SIZE, &sx) == 0)
            st.st_size = static_cast<off_t>(sx.stx_size);
        (void)posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        network_ = true;
    }
    fd_ = fd;
    writable_ = writable;
    dev_ = static_cast<std::uint64_t>(st.st_dev);
    ino_ = static_cast<std::uint64_t>(st.st_ino);
    path_ = descriptorPath(fd);
    size_ = st.st_size;
    int r = mapAtLeast(size_);
    if (r)
        fd_ = -1;
    return r;
}

int MappedFile::attachRemote(int handle, bool writable, const std::string& name, std::int64_t maxSize)
{
    detach();
    const std::int64_t size = zqGetFileSize(handle);
    if (size < 0)
        return remoteError();
    if (size > maxSize)
        return ERR_OUT_OF_MEMORY;
    handle_ = handle;
    writable_ = writable;
    path_ = name;
    dev_ = ino_ = 0;
    size_ = 0;
    int r = mapAtLeast(size);
    if (r == 0 && size > 0)
        r = remotePread(handle_, base_, size, 0);
    if (r) {
        detach();
        return r;
    }
    size_ = diskSize_ = size;
    return 0;
}

int MappedFile::reload()
{
    if (!handle_)
        return refresh();
    const std::int64_t size = zqGetFileSize(handle_);
    if (size < 0)
        return remoteError();
    if (int r = mapAtLeast(size))
        return r;
    if (int r = size > 0 ? remotePread(handle_, base_, size, 0) : 0)
        return r;
    size_ = diskSize_ = size;
    dirty_.clear();
    return 0;
}

int MappedFile::writeThrough(std::int64_t off, std::int64_t length)
{
    if (!handle_)
        return 0;
    if (int r = remotePwrite(handle_, base_ + off, length, off))
        return r;
    diskSize_ = std::max(diskSize_, off + length);
    return 0;
}

void MappedFile::markDirty(std::int64_t off, std::int64_t length)
{
    std::int64_t start = off, end = off + length;
    // Runs that touch this one are merged into it.
    auto it = dirty_.upper_bound(start);
    if (it != dirty_.begin()) {
        const auto before = std::prev(it);
        if (before->second >= end)
            return; // inside a run already (a leaf changed by write after write)
        if (before->second >= start)
            it = before;
    }
    while (it != dirty_.end() && it->first <= end) {
        start = std::min(start, it->first);
        end = std::max(end, it->second);
        it = dirty_.erase(it);
    }
    dirty_.emplace(start, end);
}

namespace {

// Held-back runs closer than this go out in one request, with the bytes
// between them (they are the file's own, unchanged).
constexpr std::int64_t DIRTY_GAP = 16 * 1024;

} // namespace

int MappedFile::flushDirty()
{
    while (!dirty_.empty()) {
        auto first = dirty_.begin();
        std::int64_t start = first->first, end = first->second;
        auto last = std::next(first);
        while (last != dirty_.end() && last->first - end <= DIRTY_GAP && last->second - start <= REMOTE_CHUNK) {
            end = last->second;
            ++last;
        }
        if (int r = writeThrough(start, end - start))
            return r;
        dirty_.erase(first, last);
    }
    return 0;
}

int MappedFile::cutRemote(std::int64_t length)
{
    if (!handle_ || length > size_)
        return ERR_INVALID_FILE_TYPE;
    dirty_.clear();
    if (zqTruncateFile(handle_) != 0)
        return remoteError();
    size_ = diskSize_ = 0;
    if (int r = writeThrough(0, length))
        return r;
    size_ = length;
    return 0;
}

std::int64_t MappedFile::fetch(std::int64_t off, std::int64_t length)
{
    if (!handle_ || length <= 0)
        return 0;
    if (int r = mapAtLeast(off + length))
        return -r;
    if (zqSeekFile(handle_, SEEK_METHOD_START, off) != off)
        return -remoteError();
    std::int64_t done = 0;
    while (done < length) {
        const int want = static_cast<int>(std::min(length - done, REMOTE_CHUNK));
        const int n = zqReadFile(handle_, base_ + off + done, want);
        if (n < 0)
            return -remoteError();
        done += n;
        if (n < want)
            break; // the file ends here
    }
    size_ = std::max(size_, off + done);
    diskSize_ = std::max(diskSize_, off + done);
    return done;
}

void MappedFile::detach()
{
    // The next user on another host reads what was changed here.
    if (base_ && network_ && writable_ && size_ > 0)
        (void)msync(base_, static_cast<std::size_t>(size_), MS_SYNC);
    network_ = false;
    if (base_)
        munmap(base_, static_cast<std::size_t>(reserved_));
    base_ = nullptr;
    reserved_ = 0;
    size_ = diskSize_ = 0;
    fd_ = -1;
    handle_ = 0;
    dirty_.clear();
}

int MappedFile::mapAtLeast(std::int64_t size)
{
    if (base_ && size <= reserved_)
        return 0;
    const std::int64_t want = reserveFor(size);
    const int prot = PROT_READ | (writable_ ? PROT_WRITE : 0);
    void* p;
    if (base_)
        p = mremap(base_, static_cast<std::size_t>(reserved_), static_cast<std::size_t>(want), MREMAP_MAYMOVE);
    else if (handle_)
        // The copy of a remote file: private memory that is filled by reads.
        p = mmap(nullptr, static_cast<std::size_t>(want), PROT_READ | PROT_WRITE,
                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    else
        p = mmap(nullptr, static_cast<std::size_t>(want), prot, MAP_SHARED, fd_, 0);
    if (p == MAP_FAILED) {
        // Memory is one reason; a file system that maps no files (one in
        // direct-I/O mode) is another, and says so.
        const int err = errno;
        if (err == ENOMEM || handle_ || base_)
            return ERR_OUT_OF_MEMORY;
        logMessage(0, "%s cannot be mapped into memory: %s", path_.c_str(), std::strerror(err));
        return ERR_CANNOT_MAP;
    }
    base_ = static_cast<std::uint8_t*>(p);
    reserved_ = want;
    return 0;
}

int MappedFile::refresh()
{
    if (handle_) {
        if (!dirty_.empty())
            return 0; // held back: this process has the file alone
        // Grown by another process: the new bytes are read, the rest is kept.
        const std::int64_t size = zqGetFileSize(handle_);
        if (size < 0)
            return remoteError();
        if (size > size_) {
            if (int r = mapAtLeast(size))
                return r;
            if (int r = remotePread(handle_, base_ + size_, size - size_, size_))
                return r;
        }
        size_ = size;
        diskSize_ = size;
        return 0;
    }
    struct stat st;
    if (fstat(fd_, &st) != 0)
        return languageErrorFromErrno(errno);
    size_ = st.st_size;
    return mapAtLeast(size_);
}

int MappedFile::extend(std::int64_t newSize)
{
    if (newSize <= size_)
        return 0;
    if (handle_) {
        // The file grows as the commit writes the new pages through.
        if (int r = mapAtLeast(newSize))
            return r;
        std::memset(base_ + size_, 0, static_cast<std::size_t>(newSize - size_));
        size_ = newSize;
        return 0;
    }
    int err = posix_fallocate(fd_, size_, newSize - size_);
    if (err == EOPNOTSUPP || err == EINVAL) {
        // A file system without allocation: write the zeros instead.
        static const std::uint8_t zeros[4096] = {};
        for (std::int64_t pos = size_; pos < newSize;) {
            std::int64_t n = std::min<std::int64_t>(newSize - pos, sizeof zeros);
            ssize_t w = pwrite(fd_, zeros, static_cast<std::size_t>(n), pos);
            if (w <= 0)
                return languageErrorFromErrno(w < 0 ? errno : ENOSPC);
            pos += w;
        }
        err = 0;
    }
    if (err)
        return languageErrorFromErrno(err);
    size_ = newSize;
    return mapAtLeast(size_);
}

} // namespace zq::keyed
