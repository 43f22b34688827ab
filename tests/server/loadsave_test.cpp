#include "zqs/server/loadsave.h"

#include <gtest/gtest.h>

namespace {

TEST(LoadSaveNames, ProgramExtensionsAreStrippedOthersStay)
{
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"C:\\APP\\PROG.ZQ", "C:\\APP\\PROG"},   {"C:\\APP\\prog.zqo", "C:\\APP\\prog"},
        {"PROG.Zqs", "PROG"},                     {"PROG.qv", "PROG"},
        {"PROG.QVO", "PROG"},                     {"PROG.qvs", "PROG"},
        {"PROG.TXT", "PROG.TXT"},                 {"PROG", "PROG"},
        {"C:\\V1.ZQ\\PROG", "C:\\V1.ZQ\\PROG"},   {"PROG.ZQX", "PROG.ZQX"},
    };
    for (const auto& k : cases)
        EXPECT_EQ(zq::stripProgramExtension(k.in), k.out) << k.in;
}

TEST(LoadSaveNames, BackupReplacesTheLastExtension)
{
    EXPECT_EQ(zq::backupFileName("/data/app/prog.zq"), "/data/app/prog.bak");
    EXPECT_EQ(zq::backupFileName("/data/v1.2/prog"), "/data/v1.2/prog.bak");
    EXPECT_EQ(zq::backupFileName("/data/a.b.zq"), "/data/a.b.bak");
}

} // namespace
