// How the file layer judges a mount for several hosts: one host's disk
// keeps the plain path, a network file system makes bytes current under
// locks, and one whose locks stay on a host or whose client caches past
// them is refused with what would mend it.
#include "zqs/shared/filesystems.h"

#include <gtest/gtest.h>

namespace zq {
namespace {

constexpr long EXT4 = 0xEF53, FUSE = 0x65735546, NFS = 0x6969, CIFS = 0xFF534D42, AFS = 0x5346414F;

TEST(FileSystemJudgement, EachMountKind)
{
    struct Case {
        const char* what;
        long magic;
        const char* type;
        const char* options;
        const char* translators;
        HostSharing sharing;
        bool holdsWrites;
        const char* reasonHas;
    };
    const Case cases[] = {
        {"local disk", EXT4, "ext4", "rw,discard", "", HostSharing::LOCAL, false, ""},
        {"NFS", NFS, "nfs4", "rw,vers=4.2,local_lock=none", "", HostSharing::NETWORK, true, ""},
        {"NFS without its lock service", NFS, "nfs", "rw,vers=3,nolock,local_lock=all", "", HostSharing::REFUSED, true,
         "local_lock=none"},
        {"NFS with local POSIX locks", NFS, "nfs4", "rw,local_lock=posix", "", HostSharing::REFUSED, true, "local_lock"},
        {"SMB", CIFS, "cifs", "rw,cache=strict", "", HostSharing::NETWORK, true, ""},
        {"SMB with local locks", CIFS, "cifs", "rw,nobrl", "", HostSharing::REFUSED, true, "nobrl"},
        {"AFS", AFS, "afs", "rw", "", HostSharing::REFUSED, true, "stay on this host"},
        {"sshfs", FUSE, "fuse.sshfs", "rw", "", HostSharing::REFUSED, true, "stay on this host"},
        {"a block device in user space", FUSE, "fuseblk", "rw", "", HostSharing::LOCAL, false, ""},
        {"GlusterFS with default caches", FUSE, "fuse.glusterfs", "rw",
         "top vol-md-cache vol-quick-read vol-write-behind vol-client-0 ", HostSharing::REFUSED, true,
         "performance.stat-prefetch, performance.quick-read off"},
        {"GlusterFS, caches off", FUSE, "fuse.glusterfs", "rw", "top vol-open-behind vol-write-behind vol-client-0 ",
         HostSharing::NETWORK, true, ""},
        {"GlusterFS, writes through", FUSE, "fuse.glusterfs", "rw", "top vol-open-behind vol-client-0 ",
         HostSharing::NETWORK, false, ""},
        {"another FUSE file system", FUSE, "fuse.other", "rw", "", HostSharing::NETWORK, true, ""},
    };
    for (const Case& c : cases) {
        const FileSystemFacts f = judgeMount(c.magic, c.type, c.options, c.translators);
        EXPECT_EQ(f.sharing, c.sharing) << c.what;
        EXPECT_EQ(f.name, c.type) << c.what;
        if (c.sharing != HostSharing::LOCAL)
            EXPECT_EQ(f.holdsWrites, c.holdsWrites) << c.what;
        EXPECT_NE(f.reason.find(c.reasonHas), std::string::npos) << c.what << ": " << f.reason;
    }
}

} // namespace
} // namespace zq
