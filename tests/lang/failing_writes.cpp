// Preloaded into zqserver by tests: a disk that refuses writes even where
// room was taken ahead (a thin-provisioned volume, a network file system
// that fails at write-back). Writes to the files named in ZQ_FAIL_WRITES
// (file names, comma-separated) stop at byte ZQ_FAIL_WRITES_PAST of the
// file and answer ENOSPC past it, as long as the file ZQ_FAIL_WRITES_WHILE
// (a path) exists: removing it gives the disk its room back.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

using Pwrite = ssize_t (*)(int, const void*, size_t, off_t);

Pwrite realPwrite()
{
    static Pwrite real = reinterpret_cast<Pwrite>(dlsym(RTLD_NEXT, "pwrite64"));
    return real;
}

// Bytes of the write at `at` that still fit, or -1 when the file is not
// one of those refused.
long long room(int fd, off_t at, size_t count)
{
    const char* names = std::getenv("ZQ_FAIL_WRITES");
    const char* past = std::getenv("ZQ_FAIL_WRITES_PAST");
    const char* whilePath = std::getenv("ZQ_FAIL_WRITES_WHILE");
    if (!names || !past || (whilePath && access(whilePath, F_OK) != 0))
        return -1;
    char link[40], path[512];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, path, sizeof path - 1);
    if (n <= 0)
        return -1;
    path[n] = 0;
    const char* base = std::strrchr(path, '/');
    base = base ? base + 1 : path;
    const std::size_t length = std::strlen(base);
    bool named = false;
    for (const char* p = names; *p && !named;) {
        const char* end = std::strchr(p, ',');
        const std::size_t l = end ? static_cast<std::size_t>(end - p) : std::strlen(p);
        named = l == length && std::strncmp(p, base, l) == 0;
        p = end ? end + 1 : p + l;
    }
    if (!named)
        return -1;
    const long long limit = std::atoll(past);
    if (at + static_cast<long long>(count) <= limit)
        return -1;
    return at >= limit ? 0 : limit - at;
}

ssize_t refusing(int fd, const void* data, size_t count, off_t at)
{
    const long long fits = room(fd, at, count);
    if (fits < 0)
        return realPwrite()(fd, data, count, at);
    if (fits == 0) {
        errno = ENOSPC;
        return -1;
    }
    return realPwrite()(fd, data, static_cast<size_t>(fits), at);
}

} // namespace

extern "C" {
[[gnu::visibility("default")]] ssize_t pwrite(int fd, const void* data, size_t count, off_t at)
{
    return refusing(fd, data, count, at);
}
[[gnu::visibility("default")]] ssize_t pwrite64(int fd, const void* data, size_t count, off_t at)
{
    return refusing(fd, data, count, at);
}
}
