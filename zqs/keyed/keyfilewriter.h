// Writing a file whole: the new file goes beside the one it replaces and is
// renamed over it only when complete; ISAM entries are buffered.
#pragma once

#include "zqs/keyed/keyformat.h"
#include "zqs/keyed/mappedfile.h"
#include "zqs/shared/errnums.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace zq::keyed {

// The new file, written beside the old one as "name.zqnew" and renamed over
// it. The work file is locked while it is written, so a second run on the
// same file is refused (4148) rather than sharing it, and one that a killed
// run left behind is taken over (emptied) or removed by the next run.
class NewKeyFile {
public:
    ~NewKeyFile() { discard(); }
    int create(const std::string& target)
    {
        discard();
        target_ = target;
        temp_ = workName(target);
        fd_ = ::open(temp_.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd_ < 0) {
            temp_.clear();
            return languageErrorFromErrno(errno);
        }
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
        const mode_t mask = ::umask(0);
        ::umask(mask);
        struct stat st;
        ::fchmod(fd_, ::stat(target.c_str(), &st) == 0 ? (st.st_mode & 07777) : (0666 & ~mask));
        return 0;
    }
    int fd() const { return fd_; }
    int commit()
    {
        if (::fsync(fd_) != 0) {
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
    void discard()
    {
        if (!temp_.empty())
            ::unlink(temp_.c_str());
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
        temp_.clear();
    }
    // The work file beside target.
    static std::string workName(const std::string& target) { return target + ".zqnew"; }

private:
    std::string target_, temp_;
    int fd_ = -1;
};

// ISAM entries, buffered.
class IsamWriter {
public:
    int begin(int fd, const KeyFileHeader& header)
    {
        fd_ = fd;
        header_ = header;
        entry_ = header.recLen + 1;
        buffer_.assign(static_cast<std::size_t>(header.headerLen), 0);
        pos_ = 0;
        count_ = 0;
        return 0;
    }
    int add(std::uint8_t flag, const std::uint8_t* key)
    {
        buffer_.push_back(flag);
        buffer_.insert(buffer_.end(), key, key + header_.recLen);
        ++count_;
        return buffer_.size() >= (1u << 20) ? flush() : 0;
    }
    int finish()
    {
        if (int e = flush())
            return e;
        header_.recordCount = static_cast<std::int32_t>(count_);
        header_.fileVersion = static_cast<std::int32_t>(count_);
        std::vector<std::uint8_t> head(static_cast<std::size_t>(header_.headerLen));
        writeKeyFileHeader(header_, head.data());
        return writeAll(head.data(), head.size(), 0);
    }

private:
    int flush()
    {
        if (int e = writeAll(buffer_.data(), buffer_.size(), pos_))
            return e;
        pos_ += static_cast<std::int64_t>(buffer_.size());
        buffer_.clear();
        return 0;
    }
    int writeAll(const std::uint8_t* p, std::size_t n, std::int64_t off)
    {
        while (n > 0) {
            const ssize_t w = ::pwrite(fd_, p, n, off);
            if (w <= 0)
                return w < 0 && errno != ENOSPC ? languageErrorFromErrno(errno) : ERR_DISK_FULL;
            p += w;
            n -= static_cast<std::size_t>(w);
            off += w;
        }
        return 0;
    }
    int fd_ = -1;
    KeyFileHeader header_;
    int entry_ = 0;
    std::vector<std::uint8_t> buffer_;
    std::int64_t pos_ = 0;
    long long count_ = 0;
};

} // namespace zq::keyed
