// A gathered block or held records whose write-out fails although their
// room was taken (a disk that refuses the write all the same) are reported:
// to the program by the statement that sent them (a WRITE whose block was
// full, CLOSE, END: each time it fails), and where no program runs (the
// process ending) in the log and on the process's standard error.
//
// The disk is played by a library preloaded into the interpreter
// (failing_writes.cpp): writes to the files named stop at a byte of each.
#include "harness.h"
#include "small_disk.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using zqlang::Console;
using zqlang::ConsoleRun;

constexpr int FIELD_ERROR = 2, FIELD_LINE = 3;

std::string refusingDisk(long long bytes, const std::string& flag = "")
{
    return zqtest::refusingDisk("w.dat,w.txt,a.txt,b.txt", bytes, flag);
}

// The session's zqserver starts on a disk that refuses writes past `bytes`
// of each file named until the program frees full.flag (a handler that
// ends the program does, or its end would fail again).
void refuse(Console& c, long long bytes)
{
    c.file("full.flag", "the disk refuses writes while this file is here");
    c.through(refusingDisk(bytes, (c.dir() / "full.flag").string()));
}

// Records of 17 bytes go out in blocks of 3855 (65535 bytes). The disk
// refuses 20000 bytes into the block after the first 64 full ones, so a
// program that writes BLOCKED_RECORDS holds the block that cannot go out
// in memory when it ends, and one that writes more sends it from a WRITE.
constexpr long long LITTLE_ROOM = 8232LL * 512;
constexpr int BLOCKED_RECORDS = 64 * 3855 + 3000;

std::string shownText(const ConsoleRun& r)
{
    std::string shown;
    for (const std::string& text : r.shownTexts())
        shown += text + "\n";
    return shown;
}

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
        refuse(c, LITTLE_ROOM);
        c.type({"10 OPEN #1: \"NAME=w.dat,RECL=16,REPLACE\", INTERNAL, OUTPUT", "20 ON ERROR GOTO 100",
                "30 FOR I = 1 TO " + std::to_string(s.records), "40 WRITE #1, USING 190: STR$(I)", "50 NEXT I",
                s.closing, "70 PRINT \"NO ERROR\"", "80 END", "100 PRINT \"ERROR\"; ERR; \"AT\"; LINE",
                "105 EXECUTE \"FREE full.flag\"", "110 STOP", "190 FORM C 16", "RUN"});
        ConsoleRun r = c.run();
        EXPECT_FALSE(r.shows("NO ERROR")) << shownText(r);
        EXPECT_TRUE(r.shows("ERROR 4239 AT " + std::to_string(s.lineSent))) << shownText(r);
    }
}

// Every kind of file, held alone or shared, meets the refusal; the statement
// whose write-out failed answers 4239 and none reports success. A file held
// alone gathers its writes, so the closing statement sends the last block
// unless a WRITE sent it; a shared file and a keyed file (whose WRITE goes
// out with its keys) fail at the WRITE whatever follows, so they are given
// less room, reached sooner.
constexpr long long LESS_ROOM = 200 * 512;
constexpr int RECORDS_PAST_LESS_ROOM = 10000;

struct FileKind {
    const char* name;
    const char* open;  // %s: where its share option goes
    const char* share; // the option that shares it for output
    const char* write; // line 40, record I
    bool gathered;     // held alone, its writes are gathered
};

const FileKind FILE_KINDS[] = {
    {"display", "10 OPEN #1: \"NAME=w.txt,REPLACE,RECL=16%s\", DISPLAY, OUTPUT", ",SHRI",
     "40 PRINT #1: RPT$(\"d\", 15)", true},
    {"internal", "10 OPEN #1: \"NAME=w.dat,RECL=16,REPLACE%s\", INTERNAL, OUTPUT", ",SHR",
     "40 WRITE #1, USING 190: STR$(I)", true},
    {"relative", "10 OPEN #1: \"NAME=w.dat,RECL=16,REPLACE%s\", INTERNAL, OUTPUT, RELATIVE", ",SHR",
     "40 WRITE #1, USING 190, REC=I: STR$(I)", true},
    {"keyed", "10 OPEN #1: \"NAME=w.dat,KFNAME=w.key,KPS=1,KLN=8,RECL=16,REPLACE%s\", INTERNAL, OUTPUT, KEYED", ",SHR",
     "40 WRITE #1, USING 190: STR$(10000000 + I)", false},
};

struct Closing {
    const char* name;
    const char* line60;
    int extraRecords;   // beyond BLOCKED_RECORDS: a WRITE sends the failing block
    bool gatheredOnly;  // not for a file written at once
};

const Closing CLOSINGS[] = {
    {"CLOSE", "60 CLOSE #1:", 0, true},
    {"END", "60 END", 0, false},
    {"STOP", "60 STOP", 0, true},
    {"CHAIN", "60 CHAIN \"TAIL\"", 0, true},
    {"a WRITE whose block was full", "60 END", 10000, true},
};

std::string withShare(const char* open, const char* share)
{
    std::string line = open;
    line.replace(line.find("%s"), 2, share);
    return line;
}

TEST(WriteOutFailure, EveryFileKindAnswersAtTheStatementWhoseWriteOutFailed)
{
    for (const FileKind& kind : FILE_KINDS)
        for (const bool shared : {false, true})
            for (const Closing& closing : CLOSINGS) {
                const bool gathered = kind.gathered && !shared;
                if (closing.gatheredOnly && !gathered)
                    continue;
                // A keyed file held alone keeps the appends it holds back in
                // its journal, which this disk does not refuse (keyed tests).
                if (!kind.gathered && !shared)
                    continue;
                SCOPED_TRACE(std::string(kind.name) + (shared ? " SHR" : " NOSHR") + ", " + closing.name);
                Console c;
                refuse(c, gathered ? LITTLE_ROOM : LESS_ROOM);
                const int records = gathered ? BLOCKED_RECORDS + closing.extraRecords : RECORDS_PAST_LESS_ROOM;
                // The program CHAIN runs says whether it was reached.
                c.type({"10 PRINT \"NO ERROR\"", "20 END"}).type("SAVE TAIL").type("CLEAR");
                c.type({withShare(kind.open, shared ? kind.share : ""), "20 ON ERROR GOTO 100",
                        "30 FOR I = 1 TO " + std::to_string(records), kind.write,
                        "50 NEXT I", closing.line60, "70 PRINT \"NO ERROR\"", "80 END",
                        "100 PRINT \"ERROR\"; ERR; \"AT\"; LINE", "105 EXECUTE \"FREE full.flag\"", "110 STOP", "190 FORM C 16", "RUN"});
                ConsoleRun r = c.run();
                const int line = gathered && closing.extraRecords == 0 ? 60 : 40;
                EXPECT_FALSE(r.shows("NO ERROR")) << shownText(r);
                EXPECT_TRUE(r.shows("ERROR 4239 AT " + std::to_string(line))) << shownText(r);
            }
}

// The other ways of writing a display file meet the limit as PRINT does,
// and a write-out that fits says nothing.
struct DisplayWriting {
    const char* name;
    const char* before; // the file's text before the program, or null
    std::vector<std::string> lines; // 10 opens #1, 40 writes record I
    int records;
    const char* closing;
    int failingLine; // 0: it fits
};

const DisplayWriting DISPLAY_WRITINGS[] = {
    {"PRINT # USING",
     nullptr,
     {"10 OPEN #1: \"NAME=w.txt,REPLACE,RECL=16\", DISPLAY, OUTPUT", "40 PRINT #1, USING 195: RPT$(\"d\", 15)",
      "195 FORM C 15"},
     BLOCKED_RECORDS,
     "60 END",
     60},
    {"PRINT # MAT",
     nullptr,
     {"10 OPEN #1: \"NAME=w.txt,REPLACE,RECL=80\", DISPLAY, OUTPUT", "25 DIM A$(1)*15", "27 A$(1) = RPT$(\"d\", 15)",
      "40 PRINT #1: MAT A$"},
     BLOCKED_RECORDS,
     "60 STOP",
     60},
    // OUTPUT goes on after the text already there.
    {"appended",
     "abc\r\n",
     {"10 OPEN #1: \"NAME=w.txt,RECL=16\", DISPLAY, OUTPUT", "40 PRINT #1: RPT$(\"d\", 15)"},
     BLOCKED_RECORDS,
     "60 CLOSE #1:",
     60},
    {"a write-out that fits",
     nullptr,
     {"10 OPEN #1: \"NAME=w.txt,REPLACE,RECL=16\", DISPLAY, OUTPUT", "40 PRINT #1: RPT$(\"d\", 15)"},
     1000,
     "60 CLOSE #1:",
     0},
};

TEST(WriteOutFailure, EveryWayOfWritingADisplayFileHearsOfIt)
{
    for (const DisplayWriting& w : DISPLAY_WRITINGS) {
        SCOPED_TRACE(w.name);
        Console c;
        refuse(c, LITTLE_ROOM);
        if (w.before)
            c.file("w.txt", w.before);
        std::vector<std::string> lines = w.lines;
        lines.insert(lines.end(), {"20 ON ERROR GOTO 100", "30 FOR I = 1 TO " + std::to_string(w.records),
                                   "50 NEXT I", w.closing, "70 PRINT \"NO ERROR\"", "80 END",
                                   "100 PRINT \"ERROR\"; ERR; \"AT\"; LINE", "105 EXECUTE \"FREE full.flag\"", "110 STOP", "RUN"});
        c.type(lines);
        ConsoleRun r = c.run();
        if (w.failingLine != 0) {
            EXPECT_TRUE(r.shows("ERROR 4239 AT " + std::to_string(w.failingLine))) << shownText(r);
            EXPECT_FALSE(r.shows("NO ERROR")) << shownText(r);
        } else {
            EXPECT_TRUE(r.shows("NO ERROR")) << shownText(r);
            EXPECT_FALSE(r.shows("ERROR ")) << shownText(r);
            EXPECT_EQ(c.read("w.txt").size(), 17u * static_cast<std::size_t>(w.records));
        }
    }
}

// Without ON ERROR the program stops at the statement, with the error on
// the status line as any other.
TEST(WriteOutFailure, UntrappedTheProgramStopsWithTheErrorShown)
{
    for (const char* closing : {"60 CLOSE #1:", "60 END"}) {
        SCOPED_TRACE(closing);
        Console c;
        refuse(c, LITTLE_ROOM);
        c.type({"10 OPEN #1: \"NAME=w.txt,REPLACE,RECL=16\", DISPLAY, OUTPUT",
                "30 FOR I = 1 TO " + std::to_string(BLOCKED_RECORDS), "40 PRINT #1: RPT$(\"d\", 15)", "50 NEXT I",
                closing, "70 PRINT \"NO ERROR\"", "RUN"});
        ConsoleRun r = c.run();
        EXPECT_FALSE(r.shows("NO ERROR")) << r.dump();
        EXPECT_EQ(r.statusField(FIELD_ERROR), "4239") << r.dump();
        EXPECT_EQ(r.statusField(FIELD_LINE), "00060:01") << r.dump();
    }
}

// CHAIN with FILES keeps the channel open; its block goes out between the
// programs, on nobody's behalf: the next program's first use of the
// channel answers it.
TEST(WriteOutFailure, ABlockSentBetweenChainedProgramsIsReportedByTheNextUse)
{
    Console c;
    refuse(c, LITTLE_ROOM);
    c.type({"10 ON ERROR GOTO 100", "20 CLOSE #1:", "30 PRINT \"NO ERROR\"", "40 END",
            "100 PRINT \"ERROR\"; ERR; \"AT\"; LINE", "105 EXECUTE \"FREE full.flag\"", "110 STOP"})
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
    refuse(c, LITTLE_ROOM);
    c.file("zqconfig.sys", "LOGGING 3, session.log\n");
    c.rule("on MSGBOX_CALL reply int 1");
    c.type({"10 OPEN #1: \"NAME=w.dat,RECL=16,REPLACE\", INTERNAL, OUTPUT", "30 FOR I = 1 TO " + std::to_string(BLOCKED_RECORDS),
            "40 WRITE #1, USING 190: STR$(I)", "50 NEXT I", "60 PAUSE", "190 FORM C 16", "RUN"});
    ConsoleRun r = c.run();
    EXPECT_NE(r.err.find("could not be written out at exit (error 4239)"), std::string::npos) << r.err;
    // The user who ended the session is told at the terminal as well.
    bool shownThere = false;
    for (const std::string& frame : r.frames)
        shownThere = shownThere || frame.find("records\\sa\\sprogram\\swas\\stold") != std::string::npos;
    EXPECT_TRUE(shownThere) << r.dump();
    // The records were never written: the process says so by its status.
    EXPECT_EQ(r.exitCode, 74);
    const std::string log = c.read("session.log");
    EXPECT_NE(log.find("gathered bytes for " + (c.dir() / "w.dat").string() + " could not be written (ZQ error 4239)"),
              std::string::npos)
        << log;
}

// The number that begins the first screen text holding `text`, or -1.
long long shownCount(const ConsoleRun& r, const std::string& text)
{
    for (const std::string& shown : r.shownTexts())
        if (const std::size_t at = shown.find(text); at != std::string::npos) {
            const std::size_t start = shown.find_first_of("0123456789");
            return start < at ? std::atoll(shown.c_str() + start) : -1;
        }
    return -1;
}

// Two display files whose last blocks cannot go out when the run ends.
// Without OPTION 69 every end-of-run close answers the failure, as often as
// it is tried (the handler's END too), and the END after the disk took
// writes again closes both with every line. OPTION 69 (ignore closing
// errors at END and CHAIN) closes every channel and ends the run as if none
// failed, giving the blocks up: the console says so at that moment, the log
// once, and the exit, which gives nothing up itself, counts none of it but
// ends with a failing status. Lines on disk and lines said lost add up to
// the lines answered OK.
TEST(WriteOutFailure, Option69GivesUpAndSaysSoOtherwiseEveryEndAnswers)
{
    struct Case {
        const char* line60;
        bool option69;
    } cases[] = {{"60 END", true}, {"60 CHAIN \"TAIL\"", true}, {"60 END", false}, {"60 CHAIN \"TAIL\"", false}};
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.line60) + (k.option69 ? " under OPTION 69" : ""));
        Console c;
        refuse(c, LITTLE_ROOM);
        c.file("zqconfig.sys", "LOGGING 3, session.log\n");
        c.type({"10 PRINT \"TAIL RAN\"", "20 END"}).type("SAVE TAIL").type("CLEAR");
        if (k.option69)
            c.type("CONFIG OPTION 69");
        c.type({"10 OPEN #1: \"NAME=a.txt,REPLACE,RECL=16\", DISPLAY, OUTPUT",
                "15 OPEN #2: \"NAME=b.txt,REPLACE,RECL=16\", DISPLAY, OUTPUT", "20 ON ERROR GOTO 100",
                "30 FOR I = 1 TO " + std::to_string(BLOCKED_RECORDS), "40 PRINT #1: RPT$(\"d\", 15)",
                "45 PRINT #2: RPT$(\"d\", 15)", "50 NEXT I", k.line60, "70 PRINT \"NO ERROR\"", "80 STOP",
                "100 PRINT \"ERROR\"; ERR; \"AT\"; LINE", "105 N = N + 1", "110 IF N < 3 THEN END",
                "120 EXECUTE \"FREE full.flag\"", "130 END", "RUN"});
        ConsoleRun r = c.run();
        const std::string log = c.read("session.log");
        EXPECT_FALSE(r.shows("NO ERROR")) << shownText(r);
        EXPECT_FALSE(r.shows("AT 130")) << shownText(r);
        for (const char* name : {"a.txt", "b.txt"}) {
            SCOPED_TRACE(name);
            const std::string path = (c.dir() / name).string();
            EXPECT_NE(log.find("gathered bytes for " + path + " could not be written"), std::string::npos) << log;
            const zqtest::InternalRecords file = zqtest::readDisplay(c.read(name));
            EXPECT_EQ(file.fault, "");
            const long long lines = static_cast<long long>(file.texts.size());
            if (k.option69) {
                const long long lost = shownCount(r, std::string("\\") + name + " were lost");
                EXPECT_GT(lost, 0) << shownText(r);
                EXPECT_EQ(lines + lost, BLOCKED_RECORDS);
                const std::string said = " records for " + path + " were lost";
                EXPECT_EQ(log.find(said), log.rfind(said)) << log; // once
            } else {
                EXPECT_EQ(lines, BLOCKED_RECORDS);
            }
        }
        if (k.option69) {
            EXPECT_FALSE(r.shows("ERROR ")) << shownText(r);
            EXPECT_EQ(r.err.find("could not be written out at exit"), std::string::npos) << r.err;
            EXPECT_EQ(r.exitCode, 74);
        } else {
            EXPECT_TRUE(r.shows("ERROR 4239 AT 60")) << shownText(r);
            EXPECT_TRUE(r.shows("ERROR 4239 AT 110")) << shownText(r);
            EXPECT_EQ(r.exitCode, 0);
        }
        // CHAIN goes on to the next program when nothing stopped it.
        EXPECT_EQ(r.shows("TAIL RAN"), k.option69 && std::string(k.line60).find("CHAIN") != std::string::npos)
            << shownText(r);
    }
}

} // namespace
