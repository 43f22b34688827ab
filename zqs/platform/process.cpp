/*
 * Ends the process, finds the folder of a loaded file, has SIGPIPE ignored and looks for a tracer,
 * with the answers taken from the loader and /proc. The functions work independently; startSockets
 * alone keeps state between calls.
 */
#include "zqs/platform/process.h"

#include <csignal>
#include <dlfcn.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace zq::platform {

void processExit(int code)
{
    // _Exit does not promise to flush C streams, so buffered output could be lost without this.
    std::fflush(nullptr);
    std::_Exit(code);
}

std::string moduleDirectory(const void* address)
{
    Dl_info info{};
    if (::dladdr(address, &info) == 0 || !info.dli_fname)
        return ".";
    std::string path = info.dli_fname;
    // The program itself may be named as it was started, relative to a
    // folder it has since left.
    if (path.empty() || path[0] != '/') {
        char self[4096];
        // readlink adds no terminator, so the copy below is bounded by n.
        const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
        if (n > 0)
            path.assign(self, std::size_t(n));
    }
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    // "/a.so" gives "/", "/opt/x/a.so" gives "/opt/x".
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool startSockets()
{
    static int started = 0;
    if (started++ > 0)
        return true;
    struct sigaction ignore{};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    return sigaction(SIGPIPE, &ignore, nullptr) == 0;
}

bool debuggerAttached()
{
    // Read with plain syscalls: this also runs inside the crash handler.
    int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char buffer[4096];
    ssize_t n = ::read(fd, buffer, sizeof buffer - 1);
    ::close(fd);
    if (n <= 0)
        return false;
    buffer[n] = '\0';
    const char* p = std::strstr(buffer, "TracerPid:");
    if (p == nullptr)
        return false;
    // Skips the 10 characters of the label. The value is 0 without a tracer, so a first digit from
    // 1 to 9 means there is one.
    p += 10;
    while (*p == ' ' || *p == '\t')
        ++p;
    return *p != '0' && *p >= '1' && *p <= '9';
}

} // namespace zq::platform
