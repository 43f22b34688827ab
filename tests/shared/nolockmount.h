// A folder mounted through tools/nolockfs: every byte-range lock on it is
// answered ENOLCK (or, with direct I/O, no file on it can be mapped). The
// mount lives as long as the object; the file system's process is started
// here and stopped here. Without FUSE in the kernel nothing is mounted
// (fuseMissing() says so, for the test to skip).
#pragma once

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace zqfs {

class NoLockMount {
public:
    enum Mode { REFUSE_LOCKS, DIRECT_IO };
    explicit NoLockMount(Mode mode = REFUSE_LOCKS)
    {
        if (fuseMissing())
            return;
        char pattern[] = "/tmp/zqnolock-XXXXXX";
        if (!::mkdtemp(pattern))
            return;
        root_ = pattern;
        std::filesystem::create_directories(root_ / "source");
        std::filesystem::create_directories(root_ / "mount");
        const char* program = ZQ_NOLOCKFS_PROGRAM;
        pid_ = ::fork();
        if (pid_ == 0) {
            const std::string source = (root_ / "source").string(), mount = (root_ / "mount").string();
            ::execl(program, program, source.c_str(), mount.c_str(),
                    mode == DIRECT_IO ? "--direct-io" : nullptr, static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // Mounted once the folder lies on a device of its own.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!mounted() && std::chrono::steady_clock::now() < end && alive())
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ~NoLockMount()
    {
        if (pid_ > 0) {
            std::system(("fusermount3 -u '" + path().string() + "' 2>/dev/null").c_str());
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
        std::error_code ignored;
        if (!root_.empty())
            std::filesystem::remove_all(root_, ignored);
    }
    NoLockMount(const NoLockMount&) = delete;
    NoLockMount& operator=(const NoLockMount&) = delete;

    bool mounted() const
    {
        struct stat a {}, b {};
        return ::stat(path().c_str(), &a) == 0 && ::stat(root_.c_str(), &b) == 0 && a.st_dev != b.st_dev;
    }
    std::filesystem::path path() const { return root_ / "mount"; }
    static bool fuseMissing() { return !std::filesystem::exists("/dev/fuse"); }

private:
    bool alive() const { return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }
    std::filesystem::path root_;
    pid_t pid_ = -1;
};

} // namespace zqfs
