/*
 * Builds a complete replacement for a file and swaps it in by rename, on this machine or the
 * terminal's. create() opens and locks the work file, the caller writes through fd(), and commit()
 * flushes or sends the bytes before renaming. temp_, fd_ and handle_ record what is still held: a
 * nonzero handle_ selects the remote path, and an empty temp_ tells discard() that there is no
 * work file for it to remove. The free functions at the end look at existing files on either
 * machine.
 */
#include "zqs/keyed/keyfilewriter.h"

#include "zqs/files/handles.h"
#include "zqs/runtime/drives.h"
#include "zqs/shared/syserr.h"

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>

namespace zq::keyed {

namespace {

constexpr int CALLER_WORK_FILE = 10054;
constexpr std::int64_t SEND_BLOCK = 1 << 20;

// Called once something has failed, so a missing error code becomes a connection failure;
// returning 0 would read as success.
int lastRemoteError()
{
    const int e = getLastZqError();
    return e ? e : ERR_CONNECTION_FAILURE;
}

// A file of our own that nobody else can open and that goes when closed.
int scratchFile()
{
    const char* dir = std::getenv("TMPDIR");
    const std::string folder = dir && *dir ? dir : "/tmp";
    int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    // These three errors are taken to mean that the kernel or file system has no O_TMPFILE, so a
    // named file is made and unlinked at once instead.
    if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL))
        return fd;
    std::string name = folder + "/zqindex-XXXXXX";
    fd = ::mkstemp(name.data());
    if (fd >= 0) {
        ::unlink(name.c_str());
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    return fd;
}

} // namespace

int NewKeyFile::create(const std::string& target)
{
    discard();
    target_ = target;
    temp_ = workName(target);
    if (isRemotePath(target.c_str()))
        return createRemote();
    // No O_TRUNC here: the file may belong to a run still writing it, so it is emptied only once
    // the lock below is held.
    fd_ = ::open(temp_.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_ < 0) {
        temp_.clear();
        return languageErrorFromErrno(errno);
    }
    // l_start and l_len stay 0, which covers the whole file. An open-file-description lock belongs
    // to this open, so a second create() in the same process is refused as well.
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (::fcntl(fd_, F_OFD_SETLK, &lock) != 0) {
        ::close(fd_);
        fd_ = -1;
        temp_.clear(); // another run's: left alone
        return ERR_SHARING_VIOLATION;
    }
    if (::ftruncate(fd_, 0) != 0) {
        const int e = errno;
        discard();
        return languageErrorFromErrno(e);
    }
    // The mask can be read only by setting it, hence the second call. The new file takes the old
    // one's mode; with no old file and a mask of 022 it gets 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    struct stat st;
    ::fchmod(fd_, ::stat(target.c_str(), &st) == 0 ? (st.st_mode & 07777) : (0666 & ~mask));
    return 0;
}

int NewKeyFile::createRemote()
{
    handle_ = zqOpenFile(temp_.c_str(), nullptr, 2, OFW_USE);
    if (handle_ < 0) {
        handle_ = 0;
        temp_.clear();
        return lastRemoteError();
    }
    if (zqLockFile(handle_, 0, 0, 1, CALLER_WORK_FILE) != 0) {
        const int e = getLastZqError();
        zqCloseFile(handle_);
        handle_ = 0;
        temp_.clear(); // another run's: left alone
        return e == ERR_CONNECTION_FAILURE ? e : ERR_SHARING_VIOLATION;
    }
    if (zqTruncateFile(handle_) != 0) {
        const int e = lastRemoteError();
        discard();
        return e;
    }
    fd_ = scratchFile();
    if (fd_ < 0) {
        const int e = languageErrorFromErrno(errno);
        discard();
        return e;
    }
    return 0;
}

int NewKeyFile::commit()
{
    if (handle_)
        return commitRemote();
    // Flushed before the rename, or a crash could leave target_ naming a file whose data never
    // reached the disk.
    if (::fsync(fd_) != 0) {
        // Saved first, since the unlink and close in discard() may overwrite errno.
        const int e = errno;
        discard();
        return languageErrorFromErrno(e);
    }
    // Renamed while still locked: nobody takes the name in between.
    if (::rename(temp_.c_str(), target_.c_str()) != 0) {
        const int e = errno;
        discard();
        return languageErrorFromErrno(e);
    }
    ::close(fd_);
    fd_ = -1;
    temp_.clear();
    return 0;
}

int NewKeyFile::commitRemote()
{
    std::vector<std::uint8_t> block(SEND_BLOCK);
    // A scratch file of 2.5 MiB goes as blocks at 0, 1 and 2 MiB; the read at 3 MiB returns 0 and
    // ends the loop.
    for (std::int64_t off = 0;; off += SEND_BLOCK) {
        const ssize_t n = ::pread(fd_, block.data(), block.size(), off);
        if (n < 0) {
            const int e = languageErrorFromErrno(errno);
            discard();
            return e;
        }
        if (n == 0)
            break;
        if (int r = remotePwrite(handle_, block.data(), n, off)) {
            discard();
            return r;
        }
    }
    // Renamed while still locked there: nobody takes the name in between.
    // The terminal writes a file that replaces another through to its disk
    // before renaming it, as commit() does here.
    if (zqRenameFile(temp_.c_str(), target_.c_str(), 1) != 0) {
        const int e = lastRemoteError();
        discard();
        return e;
    }
    zqCloseFile(handle_);
    handle_ = 0;
    ::close(fd_);
    fd_ = -1;
    temp_.clear();
    return 0;
}

void NewKeyFile::discard()
{
    if (handle_) {
        if (!temp_.empty())
            zqDeleteFile(temp_.c_str());
        zqCloseFile(handle_);
        handle_ = 0;
    } else if (!temp_.empty()) {
        ::unlink(temp_.c_str());
    }
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    temp_.clear();
}

bool fileIsThere(const std::string& os)
{
    if (isRemotePath(os.c_str())) {
        ZqFileGuard file(zqOpenFile(os.c_str(), nullptr, 0, OFW_EXISTING));
        return file.get() > 0;
    }
    struct stat st;
    return ::stat(os.c_str(), &st) == 0;
}

std::int64_t readFileStart(const std::string& os, std::uint8_t* buffer, std::int64_t length)
{
    if (isRemotePath(os.c_str())) {
        ZqFileGuard file(zqOpenFile(os.c_str(), nullptr, 0, OFW_EXISTING));
        if (!file.get())
            return -1;
        // Clamped to the size: a 100-byte file asked for 512 bytes gives 100.
        const std::int64_t n = std::min(zqGetFileSize(file.get()), length);
        if (n < 0 || remotePread(file.get(), buffer, n, 0) != 0)
            return -1;
        return n;
    }
    const int fd = ::open(os.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    const ssize_t n = ::pread(fd, buffer, static_cast<std::size_t>(length), 0);
    ::close(fd);
    return n;
}

} // namespace zq::keyed
