// Records written and read back through an internal file, end to end
// through the real zqserver.
#include "harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

using zqlang::Console;
using zqlang::ConsoleRun;

TEST(Records, WriteRewriteAndReadBack)
{
    Console c;
    c.type({"10 OPEN #1: \"NAME=rec.dat,NEW,RECL=20\", INTERNAL, OUTIN, RELATIVE",
            "20 WRITE #1, USING 100: \"ALPHA\", 12", "30 WRITE #1, USING 100: \"BETA\", 34",
            "40 READ #1, USING 100, REC=1: A$, N", "50 REWRITE #1, USING 100: \"GAMMA\", N + 1",
            "60 READ #1, USING 100, REC=1: B$, M", "70 PRINT B$; M", "80 READ #1, USING 100, REC=2: C$, K",
            "85 READ #1, USING 100: C$, K EOF 95",
            "90 STOP", "95 PRINT \"PAST THE END\"", "96 CLOSE #1:", "100 FORM V 10, N 4", "110 END"})
        .type("RUN");
    ConsoleRun r = c.run();
    EXPECT_TRUE(r.shows("GAMMA 13")) << r.dump();
    EXPECT_TRUE(r.shows("PAST THE END")) << r.dump();
}

// Without RECL= a display file takes lines of 132 characters: a longer
// line goes on in the next one.
TEST(Records, DisplayFileWithoutRecordLength)
{
    Console c;
    c.type({"10 OPEN #1: \"NAME=rep.txt,NEW\", DISPLAY, OUTPUT", "20 PRINT #1: \"top\"",
            "30 PRINT #1: RPT$(\"y\", 133)", "40 CLOSE #1:", "50 OPEN #1: \"NAME=rep.txt\", DISPLAY, INPUT",
            "60 LINPUT #1: A$", "70 PRINT \"read \"; A$", "80 CLOSE #1:", "RUN"});
    ConsoleRun r = c.run();
    EXPECT_EQ(c.read("rep.txt"), "top\r\n" + std::string(132, 'y') + "\r\ny\r\n") << r.dump();
    EXPECT_TRUE(r.shows("read top")) << r.dump();
}

} // namespace
