// A data folder on a file system that refuses byte-range locks
// (tools/nolockfs), through the real zqserver: an OPEN there, the
// workstation file there and a key file that cannot be mapped each answer
// what is wrong, at once, instead of a time-out or a shortage of memory.
#include "harness.h"

#include "tests/shared/nolockmount.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace {

using zqlang::Console;
using zqlang::ConsoleRun;
using zqfs::NoLockMount;

// The number after "E=" on the screen, or -1.
int shownError(const ConsoleRun& r) { return r.shownNumber("E="); }

TEST(FileSystemWithoutLocks, AnOpenThereSaysTheLocksAreUnsupported)
{
    NoLockMount mount;
    if (zqfs::NoLockMount::fuseMissing())
        GTEST_SKIP() << "the kernel has no FUSE (/dev/fuse)";
    ASSERT_TRUE(mount.mounted());
    const std::string name = ":" + (mount.path() / "d.dat").string();
    for (const char* share : {"", ",SHR", ",SHRI"}) {
        Console c;
        c.type({std::string("10 OPEN #1: \"NAME=") + name + ",RECL=8,USE" + share +
                    "\", INTERNAL, OUTIN, RELATIVE IOERR 90",
                "20 WRITE #1, USING 100: 1", "30 CLOSE #1:", "40 PRINT \"E=0\" : STOP", "90 PRINT \"E=\";ERR",
                "100 FORM N 8", "RUN"});
        const auto start = std::chrono::steady_clock::now();
        ConsoleRun r = c.run();
        EXPECT_EQ(shownError(r), 4225) << share << r.dump();
        EXPECT_NE(r.err.find("the file system does not support the locks (No locks available)"), std::string::npos)
            << r.err;
        // Not a wait that ran out: the OPEN time-out took 1.7 seconds.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15)) << share;
    }
}

TEST(FileSystemWithoutLocks, AWorkstationFileThereStopsStartUpSayingWhy)
{
    NoLockMount mount;
    if (zqfs::NoLockMount::fuseMissing())
        GTEST_SKIP() << "the kernel has no FUSE (/dev/fuse)";
    ASSERT_TRUE(mount.mounted());
    Console c;
    c.file("zqconfig.sys", "ZQSERVER :" + mount.path().string() + "\n");
    c.type("PRINT \"STARTED\"");
    ConsoleRun r = c.run();
    EXPECT_FALSE(r.shows("STARTED")) << r.dump();
    const std::string all = r.dump();
    EXPECT_NE(all.find("does not support file locks"), std::string::npos) << all;
    EXPECT_EQ(all.find("generally temporary"), std::string::npos) << all;
}

TEST(FileSystemWithoutLocks, AKeyFileThatCannotBeMappedSaysSo)
{
    NoLockMount mount(NoLockMount::DIRECT_IO);
    if (zqfs::NoLockMount::fuseMissing())
        GTEST_SKIP() << "the kernel has no FUSE (/dev/fuse)";
    ASSERT_TRUE(mount.mounted());
    const std::string data = ":" + (mount.path() / "k.dat").string(), key = ":" + (mount.path() / "k.key").string();
    Console c;
    c.type({"10 OPEN #1: \"NAME=" + data + ",KFNAME=" + key + ",KPS=1,KLN=4,RECL=8,NEW\", INTERNAL, OUTIN, KEYED IOERR 90",
            "20 PRINT \"E=0\" : STOP", "90 PRINT \"E=\";ERR", "RUN"});
    ConsoleRun r = c.run();
    EXPECT_EQ(shownError(r), 4227) << r.dump();
    EXPECT_NE(r.err.find("cannot be mapped into memory"), std::string::npos) << r.err;
}

} // namespace
