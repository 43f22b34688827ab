/*
 * Checks a B-tree key file's size and key segments, derives the header such a file carries, and
 * writes buffers out in full.
 */
#include "zqs/keyed/treenodes.h"

#include "zqs/shared/errnums.h"

#include <cerrno>
#include <unistd.h>

namespace zq::keyed {

int checkTreeFile(const MappedFile& file, const KeyFileHeader& header)
{
    if (file.size() < FIRST_NODE_OFFSET)
        return ERR_BAD_FILE_HEADER;
    for (int i = 0; i < header.layout.count; ++i)
        if (header.layout.segments[i].length < 1 || header.layout.segments[i].position < 1)
            return ERR_BAD_FILE_HEADER;
    return 0;
}

KeyFileHeader treeFileHeader(const KeyFileHeader& header)
{
    KeyFileHeader h = header;
    h.kind = KIND_BTREE;
    h.headerLen = MAX_HEADER;
    return h;
}

int writeFully(int fd, const std::uint8_t* bytes, std::size_t length, std::int64_t off)
{
    std::size_t done = 0;
    while (done < length) {
        // A short write resumes where it stopped: after 3000 of 8192 bytes, the next call writes
        // 5192 at off + 3000.
        const ssize_t w = ::pwrite(fd, bytes + done, length - done, off + static_cast<std::int64_t>(done));
        // A return of 0 leaves errno unset, so ENOSPC is supplied.
        if (w <= 0)
            return languageErrorFromErrno(w < 0 ? errno : ENOSPC);
        done += static_cast<std::size_t>(w);
    }
    return 0;
}

} // namespace zq::keyed
