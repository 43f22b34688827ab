#include "zqs/platform/diskroom.h"

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zq::platform {

namespace {

int allocate(int fd, int mode, std::int64_t offset, std::int64_t length)
{
    return ::fallocate(fd, mode, offset, length);
}

} // namespace

Room takeRoomAhead(int fd, std::int64_t from, std::int64_t length)
{
    if (length <= 0)
        return Room::TAKEN;
    int r;
    while ((r = allocate(fd, FALLOC_FL_KEEP_SIZE, from, length)) != 0 && errno == EINTR) {
    }
    if (r == 0)
        return Room::TAKEN;
    return errno == EOPNOTSUPP || errno == ENOSYS ? Room::NOT_OFFERED : Room::NONE;
}

int giveBackRoomPastEnd(int fd, std::int64_t roomEnd)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return errno;
    if (!S_ISREG(st.st_mode))
        return 0;
    // Past the end only. A hole punched there is freed by some file systems
    // and ignored by others (ext4), which free it when cut to their size.
    if (roomEnd > st.st_size)
        (void)allocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, st.st_size, roomEnd - st.st_size);
    while (::ftruncate(fd, st.st_size) != 0)
        if (errno != EINTR)
            return errno;
    return 0;
}

} // namespace zq::platform
