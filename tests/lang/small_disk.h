// A small file system of its own, nearly full, for tests of what a full
// disk does to files; and readers of the files written there that say what
// is wrong with their shape.
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

namespace zqtest {

namespace fs = std::filesystem;

// Room left beside fill.dat: the second gathered block (64 KB) of a file
// held alone goes out in part, ending inside a record; a shared file's
// records go out one by one until one meets the end of the room.
constexpr std::size_t DISK_SIZE = 512 * 1024;
constexpr std::size_t ROOM = 100 * 1024;
constexpr int RECORD_BYTES = 17; // RECL=16 and the status byte

// Mounts a tmpfs of DISK_SIZE at dir/small and fills it but for ROOM bytes
// with small/fill.dat (root only: missing() says why it is not there).
class SmallDisk {
public:
    explicit SmallDisk(const fs::path& dir) : SmallDisk(dir, DISK_SIZE, 0) {}
    // A disk of `size` bytes whose fill.dat holds `fillBytes` (0: all but ROOM).
    // ext4: the machine's usual file system, on an image in dir, instead
    // of a tmpfs.
    SmallDisk(const fs::path& dir, std::size_t size, std::size_t fillBytes, bool ext4 = false) : path_(dir / "small")
    {
        if (::geteuid() != 0) {
            why_ = "mounting a small file system needs root";
            return;
        }
        fs::create_directory(path_);
        const std::string image = (dir / "small.img").string();
        const std::string mount =
            ext4 ? "truncate -s " + std::to_string(size) + " '" + image + "' && mkfs.ext4 -q -F -m 0 '" + image +
                       "' >/dev/null 2>&1 && mount -o loop '" + image + "' '" + path_.string() + "'"
                 : "mount -t tmpfs -o size=" + std::to_string(size) + " tmpfs '" + path_.string() + "'";
        if (std::system(mount.c_str()) != 0) {
            why_ = ext4 ? "no ext4 on a loop device here" : "no tmpfs here";
            return;
        }
        mounted_ = true;
        struct statvfs st {};
        if (::statvfs(path_.c_str(), &st) != 0) {
            why_ = "the small file system cannot be measured";
            return;
        }
        const std::size_t free = static_cast<std::size_t>(st.f_bavail) * st.f_frsize;
        std::FILE* f = std::fopen((path_ / "fill.dat").c_str(), "wb");
        const std::vector<char> block(4096, 'f');
        if (fillBytes > 0 && f)
            std::fwrite(block.data(), 1, std::min(fillBytes, block.size()), f);
        for (std::size_t n = 0; fillBytes == 0 && f && n + ROOM < free; n += block.size())
            std::fwrite(block.data(), 1, block.size(), f);
        if (!f || std::fclose(f) != 0)
            why_ = "fill.dat could not be written";
    }
    ~SmallDisk()
    {
        if (mounted_)
            (void)!std::system(("umount '" + path_.string() + "'").c_str());
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    // Why the disk is not there ("" when it is).
    const std::string& missing() const { return why_; }

private:
    fs::path path_;
    bool mounted_ = false;
    std::string why_;
};

#ifdef ZQ_FAILING_WRITES
// The command that starts zqserver on a disk that refuses writes although
// their room was taken (failing_writes.cpp): writes to the files named
// (comma-separated) stop at byte `bytes` of each, while the file `flag`
// exists (always, when empty).
inline std::string refusingDisk(const std::string& names, long long bytes, const std::string& flag = "")
{
    return std::string("env LD_PRELOAD=") + ZQ_FAILING_WRITES + " ZQ_FAIL_WRITES=" + names +
           " ZQ_FAIL_WRITES_PAST=" + std::to_string(bytes) + (flag.empty() ? "" : " ZQ_FAIL_WRITES_WHILE=" + flag);
}
#endif

// The records of an internal file as their texts (trailing blanks gone), or
// a note of what is wrong with the file's shape.
struct InternalRecords {
    std::vector<std::string> texts;
    std::string fault;
};

inline InternalRecords readInternal(const std::string& bytes)
{
    InternalRecords out;
    if (bytes.size() < 15) {
        out.fault = "no header";
        return out;
    }
    const auto at = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    int headerLength = (at(11) << 8) | at(12);
    bool big = true;
    if (headerLength < 15 || headerLength > 256) {
        headerLength = (at(12) << 8) | at(11);
        big = false;
    }
    const long count = big ? (long(at(0)) << 24) | (at(1) << 16) | (at(2) << 8) | at(3)
                           : (long(at(3)) << 24) | (at(2) << 16) | (at(1) << 8) | at(0);
    const std::size_t data = bytes.size() - static_cast<std::size_t>(headerLength);
    if (data % RECORD_BYTES != 0)
        out.fault = "a torn record: " + std::to_string(data % RECORD_BYTES) + " bytes past the last whole one";
    for (std::size_t p = headerLength; p + RECORD_BYTES <= bytes.size(); p += RECORD_BYTES) {
        std::string text = bytes.substr(p + 1, RECORD_BYTES - 1);
        if (bytes[p] != ' ' || text.find('\0') != std::string::npos)
            out.fault = "a blank or broken record at byte " + std::to_string(p);
        text.erase(text.find_last_not_of(' ') + 1);
        out.texts.push_back(text);
    }
    if (out.fault.empty() && count != static_cast<long>(out.texts.size()))
        out.fault = "the header counts " + std::to_string(count) + " records";
    return out;
}

// The lines of a display file, or a note when it holds zero bytes.
inline InternalRecords readDisplay(const std::string& bytes)
{
    InternalRecords out;
    if (bytes.find('\0') != std::string::npos)
        out.fault = "zero bytes at " + std::to_string(bytes.find('\0'));
    std::size_t start = 0;
    while (start < bytes.size()) {
        std::size_t end = bytes.find('\n', start);
        if (end == std::string::npos) {
            out.fault = "a line without its end: " + bytes.substr(start, 40);
            break;
        }
        std::string line = bytes.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        out.texts.push_back(line);
        start = end + 1;
    }
    return out;
}

// "" when the texts are records 1, 2, ... in order and then "LAST" (kept
// is then how many came before it), else what is wrong.
inline std::string sequenceFault(const std::vector<std::string>& texts, int& kept)
{
    kept = static_cast<int>(texts.size()) - 1;
    if (kept < 1)
        return "only " + std::to_string(texts.size()) + " records";
    for (int i = 0; i <= kept; ++i) {
        const std::string want = i < kept ? std::to_string(i + 1) : "LAST";
        if (texts[i] != want)
            return "record " + std::to_string(i + 1) + " of " + std::to_string(kept + 1) + " reads \"" +
                   texts[i].substr(0, 40) + "\", not " + want;
    }
    return "";
}

} // namespace zqtest
