// A gathered block or held records that cannot go out (no room left for the
// file) are reported: to the program by the statement that sent them (a
// WRITE whose block was full, CLOSE, END), and where no program runs (the
// process ending) in the log and on the process's standard error.
//
// The room is taken away with the file-size limit (no privilege needed):
// the interpreter starts under a limit its files cannot grow past.
#include "harness.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using zqlang::Console;
using zqlang::ConsoleRun;

// Records of 17 bytes go out in blocks of 3855 (65535 bytes). The limit
// lies 20000 bytes into the block after the first 64 full ones, so a
// program that writes BLOCKED_RECORDS holds the block that cannot go out
// in memory when it ends, and one that writes more sends it from a WRITE.
// The limit's signal is ignored, so a write past it fails instead.
constexpr const char* LITTLE_ROOM = "sh -c 'trap \"\" XFSZ; ulimit -f 8232; exec \"$@\"' little-room";
constexpr int BLOCKED_RECORDS = 64 * 3855 + 3000;

struct Sending {
    const char* name;
    int records;          // of 17 bytes each, to a file opened NOSHR
    const char* closing;  // the line after the writes
    int lineSent;         // the line whose statement must report it
};

const Sending SENDINGS[] = {
    {"END", BLOCKED_RECORDS, "60 END", 60},
    {"STOP", BLOCKED_RECORDS, "60 STOP", 60},
    {"CLOSE", BLOCKED_RECORDS, "60 CLOSE #1:", 60},
    {"a WRITE whose block was full", BLOCKED_RECORDS + 10000, "60 END", 40},
};

TEST(WriteOutFailure, TheStatementThatSentTheBlockReportsIt)
{
    for (const Sending& s : SENDINGS) {
        SCOPED_TRACE(s.name);
        Console c;
        c.through(LITTLE_ROOM);
        c.type({"10 OPEN #1: \"NAME=w.dat,RECL=16,REPLACE\", INTERNAL, OUTPUT", "20 ON ERROR GOTO 100",
                "30 FOR I = 1 TO " + std::to_string(s.records), "40 WRITE #1, USING 190: STR$(I)", "50 NEXT I",
                s.closing, "70 PRINT \"NO ERROR\"", "80 END", "100 PRINT \"ERROR\"; ERR; \"AT\"; LINE",
                "110 STOP", "190 FORM C 16", "RUN"});
        ConsoleRun r = c.run();
        std::string shown;
        for (const std::string& text : r.shownTexts())
            shown += text + "\n";
        EXPECT_FALSE(r.shows("NO ERROR")) << shown;
        EXPECT_TRUE(r.shows("ERROR 4239 AT " + std::to_string(s.lineSent))) << shown;
    }
}

// CHAIN with FILES keeps the channel open; its block goes out between the
// programs, on nobody's behalf: the next program's first use of the
// channel answers it.
TEST(WriteOutFailure, ABlockSentBetweenChainedProgramsIsReportedByTheNextUse)
{
    Console c;
    c.through(LITTLE_ROOM);
    c.type({"10 ON ERROR GOTO 100", "20 CLOSE #1:", "30 PRINT \"NO ERROR\"", "40 END",
            "100 PRINT \"ERROR\"; ERR; \"AT\"; LINE", "110 STOP"})
        .type("SAVE TAIL")
        .type("CLEAR")
        .type({"10 OPEN #1: \"NAME=w.dat,RECL=16,REPLACE\", INTERNAL, OUTPUT",
               "30 FOR I = 1 TO " + std::to_string(BLOCKED_RECORDS), "40 WRITE #1, USING 190: STR$(I)", "50 NEXT I",
               "60 CHAIN \"TAIL\", FILES", "190 FORM C 16", "RUN"});
    ConsoleRun r = c.run();
    EXPECT_FALSE(r.shows("NO ERROR")) << r.dump();
    EXPECT_TRUE(r.shows("ERROR 4239 AT 20")) << r.dump();
}

// The program waits at PAUSE when the user ends the session: the write-out
// at the process's exit fails with no program to answer it.
TEST(WriteOutFailure, AtTheExitItIsLoggedAndToldOnStandardErrorAndTheTerminal)
{
    Console c;
    c.through(LITTLE_ROOM);
    c.file("zqconfig.sys", "LOGGING 3, session.log\n");
    c.rule("on MSGBOX_CALL reply int 1");
    c.type({"10 OPEN #1: \"NAME=w.dat,RECL=16,REPLACE\", INTERNAL, OUTPUT", "30 FOR I = 1 TO " + std::to_string(BLOCKED_RECORDS),
            "40 WRITE #1, USING 190: STR$(I)", "50 NEXT I", "60 PAUSE", "190 FORM C 16", "RUN"});
    ConsoleRun r = c.run();
    EXPECT_NE(r.err.find("could not be written out at exit (error 4239)"), std::string::npos) << r.err;
    // The user who ended the session is told at the terminal as well.
    bool shownThere = false;
    for (const std::string& frame : r.frames)
        shownThere = shownThere || frame.find("MSGBOX_CALL t:Records\\sa\\sprogram\\swas\\stold") != std::string::npos;
    EXPECT_TRUE(shownThere) << r.dump();
    const std::string log = c.read("session.log");
    EXPECT_NE(log.find("gathered bytes for " + (c.dir() / "w.dat").string() + " could not be written (ZQ error 4239)"),
              std::string::npos)
        << log;
}

} // namespace
