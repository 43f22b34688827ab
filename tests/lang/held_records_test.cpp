// Records a program writes are on disk before an outside command runs,
// whatever kind of file holds them: the command sees the same bytes the
// file has once it is closed.
#include "harness.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using zqlang::Console;
using zqlang::ConsoleRun;

// A keyed file and a plain one, each held alone or opened without a share
// option: an OS command the program runs (EXECUTE "SYSTEM") and one typed
// at READY while the stopped program keeps the channel open copy the file
// whole.
TEST(HeldRecords, OutsideCommandsSeeEveryRecordWritten)
{
    const struct {
        const char* name;
        std::string open;
    } files[] = {
        {"keyed", "NAME=d.dat,KFNAME=d.key,KPS=1,KLN=6,RECL=40,NEW"},
        {"plain", "NAME=d.dat,RECL=40,NEW"},
    };
    for (const auto& file : files)
        for (const std::string share : {",NOSHR", ""}) {
            SCOPED_TRACE(std::string(file.name) + share);
            const bool keyed = std::string(file.name) == "keyed";
            Console c;
            c.type({"10 OPEN #1: \"" + file.open + share + "\", INTERNAL, OUTIN" + (keyed ? ", KEYED" : ""),
                    "20 FOR I = 1 TO 300", "30 WRITE #1, USING 90: STR$(100000 + I), \"record\", I",
                    "40 NEXT I", "50 EXECUTE \"SYSTEM cp d.dat mid.dat\"", "60 STOP", "90 FORM C 6, C 20, N 8",
                    "RUN", "SYSTEM cp d.dat stopped.dat", "END", "SYSTEM cp d.dat end.dat"});
            ConsoleRun r = c.run();
            const std::string end = c.read("end.dat"), mid = c.read("mid.dat");
            ASSERT_GT(end.size(), 300u * 40u) << r.dump();
            EXPECT_EQ(mid.size(), end.size()) << r.dump();
            EXPECT_EQ(c.read("stopped.dat").size(), end.size()) << r.dump();
            // The records themselves (the header's count is brought up to date at the close).
            const std::size_t records = 300u * 41u;
            EXPECT_TRUE(mid.size() == end.size() && mid.substr(end.size() - records) == end.substr(end.size() - records));
        }
}

} // namespace
