// Which file system a data file lies on, and what that means for processes
// on other hosts that use the same file.
//
// A local disk has one page cache: what one process wrote, every other
// reads, and the file layer keeps its plain path there. A network file
// system lets each host cache the file's bytes and size; locks still cross
// the hosts, so the file layer makes the bytes current whenever a lock is
// taken (the size asked of the server, the cached pages dropped) and sends
// what was written to the server before a lock is given back. A file
// system whose locks stay on one host, or whose client keeps caches that no
// call reaches past, cannot keep a shared file whole: a shared OPEN there
// is refused with the reason.
#pragma once

#include <string>
#include <sys/types.h>

namespace zq {

enum class HostSharing {
    LOCAL,   // one host's disk: today's path
    NETWORK, // bytes made current under locks
    REFUSED, // cannot keep a file shared between hosts whole
};

struct FileSystemFacts {
    HostSharing sharing = HostSharing::LOCAL;
    std::string name;   // "ext4", "nfs4", "fuse.glusterfs", ...
    std::string reason; // for REFUSED: why, and what would mend it
    // The client may hold writes back from the server (a write-back
    // cache): what was written is sent before a lock is given back.
    bool holdsWrites = true;
};

// The facts of the file system of the open descriptor fd of a regular file
// on device (its st_dev). Looked up once per device and kept.
const FileSystemFacts& fileSystemFactsOf(int fd, dev_t device);

// The kind a statfs magic number stands for, and the name of the type
// when the mount table does not give one (exposed for tests).
HostSharing sharingOfMagic(long magic);
// What a mount's type and options say (exposed for tests): fsType as the
// mount table gives it ("nfs4", "fuse.sshfs"), superOptions its
// per-file-system options, translators (GlusterFS only) the names of the
// client's active translators.
FileSystemFacts judgeMount(long magic, const std::string& fsType, const std::string& superOptions,
                           const std::string& translators);

} // namespace zq
