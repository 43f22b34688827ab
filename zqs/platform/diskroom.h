// Room on disk taken ahead of a file's end, and given back: the system's
// allocate call that keeps the file's size. A write into room so taken
// cannot meet a full disk or a quota.
#pragma once

#include <cstdint>

namespace zq::platform {

enum class Room {
    TAKEN,
    NONE,        // no room, a quota or a size limit: nothing was kept
    NOT_OFFERED, // the file system cannot take room ahead
};

// Takes the room for the bytes [from, from + length) of the open file fd;
// the file's size stays. A call that failed half way may keep what it took
// (ext4 does): the caller gives it back (giveBackRoomPastEnd) once what it
// holds in room taken before is written, or it takes the room a write at
// once needs.
Room takeRoomAhead(int fd, std::int64_t from, std::int64_t length);

// The room past the file's end (taken up to roomEnd) is given back: the
// file takes on disk what it holds. Only for a file this process has alone
// (its end is read first). 0, or the errno.
int giveBackRoomPastEnd(int fd, std::int64_t roomEnd);

} // namespace zq::platform
