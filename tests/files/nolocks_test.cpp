// A file system that refuses byte-range locks (tools/nolockfs): every lock
// the file layer takes there answers that the file system has no locks,
// at once, never as a lock another holder keeps (61, 4146).
#include "zqs/runtime/common.h"
#include "zqs/files/channels.h"
#include "zqs/files/reclock.h"
#include "zqs/files/share.h"
#include "zqs/shared/errnums.h"
#include "zqs/shared/file_os.h"
#include "zqs/shared/syserr.h"

#include "tests/shared/nolockmount.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

namespace zq {
namespace {

TEST(FileSystemWithoutLocks, EveryLockAnswersThatLocksAreUnsupported)
{
    zqfs::NoLockMount mount;
    if (zqfs::NoLockMount::fuseMissing())
        GTEST_SKIP() << "the kernel has no FUSE (/dev/fuse)";
    ASSERT_TRUE(mount.mounted());
    const std::string name = (mount.path() / "d.dat").string();
    std::ofstream(name) << "some data";
    setLockOffsetMode(2);
    const int handle = openFile(name.c_str(), 2, OFW_EXISTING);
    ASSERT_GT(handle, 0);
    fcb block;
    block.osHandle = handle;
    std::int64_t share = 0;
    const auto start = std::chrono::steady_clock::now();
    struct Case {
        const char* what;
        int result;
    };
    for (const Case& c : {Case{"record lock", lockFileRecord(block, 1, 5, 12004)},
                          Case{"index-update lock", lockIndexUpdate(block, 5, 10051)},
                          Case{"share lock", lockShareRegion(handle, SHAREMODE_OUTSHR, share)}})
        EXPECT_EQ(c.result, ERR_LOCKS_UNSUPPORTED) << c.what;
    // Asked to wait five seconds each, none waited: waiting gives no file
    // system its locks.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(closeFile(handle), 0);
}

} // namespace
} // namespace zq
