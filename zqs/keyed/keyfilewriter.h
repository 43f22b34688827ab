// Writing a file whole: the new file goes beside the one it replaces and is
// renamed over it only when complete; ISAM entries are buffered.
#pragma once

#include "zqs/keyed/keyformat.h"
#include "zqs/keyed/mappedfile.h"
#include "zqs/shared/errnums.h"

#include <cerrno>
#include <cstdint>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace zq::keyed {

// The new file, written beside the old one as "name.zqnew" and renamed over
// it. The work file is locked while it is written, so a second run on the
// same file is refused (4148) rather than sharing it, and one that a killed
// run left behind is taken over (emptied) or removed by the next run.
//
// A target on the terminal's machine ("@:" name) is built in a private
// scratch file here (fd() is that file), sent to its work file there at
// commit() and renamed there; the work file is locked on the terminal from
// create() on. A kill or a lost connection before the rename leaves the old
// file as it was.
class NewKeyFile {
public:
    NewKeyFile() = default;
    NewKeyFile(const NewKeyFile&) = delete;
    NewKeyFile& operator=(const NewKeyFile&) = delete;
    ~NewKeyFile() { discard(); }
    // target: an OS path, or an "@:" name. 0 or a language error.
    int create(const std::string& target);
    int fd() const { return fd_; }
    int commit();
    void discard();
    // The work file beside target.
    static std::string workName(const std::string& target) { return target + ".zqnew"; }

private:
    int createRemote();
    int commitRemote();
    std::string target_, temp_;
    int fd_ = -1;
    int handle_ = 0; // the work file on the terminal's machine
};

// Whether a file of this machine (OS path) or the terminal's ("@:" name)
// is there.
bool fileIsThere(const std::string& os);
// Up to length bytes from the start of such a file: the count, or -1.
std::int64_t readFileStart(const std::string& os, std::uint8_t* buffer, std::int64_t length);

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
