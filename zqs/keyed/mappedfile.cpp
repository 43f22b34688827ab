#include "zqs/keyed/mappedfile.h"

#include "zqs/shared/errnums.h"
#include "zqs/shared/syserr.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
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

} // namespace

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

MappedFile::~MappedFile() { detach(); }

int MappedFile::attach(int fd, bool writable)
{
    detach();
    struct stat st;
    if (fstat(fd, &st) != 0)
        return languageErrorFromErrno(errno);
    if (!S_ISREG(st.st_mode))
        return ERR_INVALID_FILE_TYPE;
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

void MappedFile::detach()
{
    if (base_)
        munmap(base_, static_cast<std::size_t>(reserved_));
    base_ = nullptr;
    reserved_ = 0;
    size_ = 0;
    fd_ = -1;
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
    else
        p = mmap(nullptr, static_cast<std::size_t>(want), prot, MAP_SHARED, fd_, 0);
    if (p == MAP_FAILED)
        return ERR_OUT_OF_MEMORY;
    base_ = static_cast<std::uint8_t*>(p);
    reserved_ = want;
    return 0;
}

int MappedFile::refresh()
{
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
