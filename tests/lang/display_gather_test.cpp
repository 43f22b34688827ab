// A report written to a DISPLAY file reaches the disk in blocks, yet anyone
// who looks at a point where the program lets others look sees all of it.
#include "harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

using zqlang::Console;
using zqlang::ConsoleRun;

int lineCount(const std::string& text) { return static_cast<int>(std::count(text.begin(), text.end(), '\n')); }

// An OS command the program runs, the program's STOP (channels still open)
// and an OS command typed afterwards all see every line written before them;
// a shared channel, which other sessions may read, as well.
TEST(DisplayGather, OsCommandsAndTheProgramsStopSeeTheWholeReport)
{
    for (const std::string share : {"", ",SHRI"}) {
        SCOPED_TRACE("share: " + share);
        Console c;
        c.type({"10 OPEN #1: \"NAME=rep.txt,REPLACE,RECL=80" + share + "\", DISPLAY, OUTPUT",
                "20 FOR I = 1 TO 3000", "30 PRINT #1, USING 100: I, \"report line\"", "40 NEXT I",
                "50 EXECUTE \"SYSTEM cp rep.txt mid.txt\"", "60 PRINT #1: \"after\"", "70 STOP",
                "100 FORM N 6,X 2,C 12", "RUN", "SYSTEM cp rep.txt end.txt"});
        ConsoleRun r = c.run();
        const std::string mid = c.read("mid.txt"), end = c.read("end.txt");
        EXPECT_EQ(lineCount(mid), 3000) << r.dump();
        EXPECT_NE(mid.find("  3000  report line"), std::string::npos) << r.dump();
        EXPECT_EQ(lineCount(end), 3001) << r.dump();
        EXPECT_EQ(end.substr(0, mid.size()), mid);
        EXPECT_EQ(c.read("rep.txt"), end);
    }
}

} // namespace
