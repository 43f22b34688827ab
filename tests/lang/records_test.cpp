// Records written and read back through an internal file, end to end
// through the real zqserver.
#include "harness.h"

#include <gtest/gtest.h>

#include <algorithm>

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

} // namespace
