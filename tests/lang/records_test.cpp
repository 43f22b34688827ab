// Records written and read back through an internal file, end to end
// through the real zqserver.
#include "harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>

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

// Record statements with more of the line after them, run round a loop:
// the clauses after a WRITE and after a READ go on, and the READ's EOF
// leaves them undone.
TEST(Records, StatementsFollowedByClausesInALoop)
{
    Console c;
    c.type({"10 OPEN #1: \"NAME=r.dat,NEW,RECL=8\", INTERNAL, OUTIN, RELATIVE", "20 FOR I = 1 TO 50",
            "30 WRITE #1, USING 100: I * 2 : S = S + I", "40 NEXT I", "50 RESTORE #1:",
            "60 READ #1, USING 100: N EOF 90 : T = T + N : C = C + 1", "70 GOTO 60",
            "90 PRINT \"SUMS\"; S; T; C; N", "95 CLOSE #1:", "100 FORM N 6", "110 END"})
        .type("RUN");
    ConsoleRun r = c.run();
    EXPECT_TRUE(r.shows("SUMS 1275  2550  50  100")) << r.dump();
}

// A FORM line changed while the program waits at PAUSE: the statement
// that used it before moves by the new line after GO.
TEST(Records, AFormLineEditedDuringAPauseIsUsedAfterGo)
{
    Console c;
    c.type({"10 OPEN #1: \"NAME=r.dat,NEW,RECL=8\", INTERNAL, OUTIN, RELATIVE", "20 FOR I = 1 TO 2",
            "30 WRITE #1, USING 100: 12", "40 IF I = 1 THEN PAUSE", "50 NEXT I",
            "60 READ #1, USING \"FORM C 8\", REC=1: A$", "70 READ #1, USING \"FORM C 8\", REC=2: B$",
            "80 PRINT \"FIELDS [\"; A$; \"][\"; B$; \"]\"", "90 CLOSE #1:", "100 FORM N 5", "110 END"})
        .type("RUN")
        .type("100 FORM N 6.1")
        .type("GO");
    ConsoleRun r = c.run();
    EXPECT_TRUE(r.shows("FIELDS [   12   ][  12.0  ]")) << r.dump();
}

// A linked record begins with two 4-byte link words: a file whose records
// are shorter cannot be opened LINKED (4122), whether it is made so or was
// written before; the same file opens as it is without LINKED.
TEST(Records, LinkedNeedsRoomForItsLinkWords)
{
    Console c;
    c.type({"10 OPEN #1: \"NAME=s.dat,RECL=2,NEW\", INTERNAL, OUTPUT", "20 WRITE #1, USING 90: \"AB\"",
            "30 WRITE #1, USING 90: \"CD\"", "40 CLOSE #1:",
            "50 OPEN #1: \"NAME=s.dat,LINKED\", INTERNAL, OUTIN, RELATIVE IOERR 200",
            "60 READ #1, USING 90, REC=1: A$", "70 PRINT \"READ \"; A$",
            "80 OPEN #2: \"NAME=t.dat,RECL=7,LINKED,NEW\", INTERNAL, OUTIN, RELATIVE IOERR 210",
            "85 PRINT \"MADE\"", "90 FORM C 2",
            "100 OPEN #3: \"NAME=s.dat\", INTERNAL, INPUT, RELATIVE", "110 READ #3, USING 90, REC=2: A$",
            "120 PRINT \"PLAIN \"; A$", "130 STOP",
            "200 PRINT \"LINKED ERROR\"; ERR", "205 GOTO 80", "210 PRINT \"NEW LINKED ERROR\"; ERR", "220 GOTO 100",
            "RUN"});
    ConsoleRun r = c.run();
    EXPECT_TRUE(r.shows("LINKED ERROR 4122")) << r.dump();
    EXPECT_FALSE(r.shows("READ AB"));
    EXPECT_TRUE(r.shows("NEW LINKED ERROR 4122")) << r.dump();
    EXPECT_FALSE(c.exists("t.dat")) << "nothing is made for an OPEN that is refused";
    EXPECT_TRUE(r.shows("PLAIN CD")) << r.dump();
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

namespace {

namespace fs = std::filesystem;

// The program that reads the file back: how many records, the first and
// the last value, how many stand out of their place (value n in record n)
// and the error that ended the reading (0 at the end of the file).
std::vector<std::string> readBack(const std::string& open)
{
    return {"210 OPEN #1: \"" + open + "\", INTERNAL, INPUT", "220 N=0",
            "230 READ #1, USING 300: X EOF 280, IOERR 275", "240 N=N+1 : IF N=1 THEN F=X",
            "250 IF X<>N AND X>0 THEN B=B+1", "260 L=X : GOTO 230", "275 E=ERR",
            "280 PRINT \"N=\";STR$(N);\" F=\";STR$(F);\" L=\";STR$(L);\" B=\";STR$(B);\" E=\";STR$(E)",
            "290 CLOSE #1:",
            "300 FORM N 8"};
}

// A writer killed while it appends leaves the header's count behind the
// records it wrote. The next program that appends must not write over them,
// and a file cut inside a record keeps its whole records readable.
TEST(Records, AppendAfterAKilledWriterKeepsEveryRecord)
{
    constexpr std::int64_t HEADER = 18, RECORD = 9; // RECL=8 and its status byte
    for (const std::string share : {"", ",NOSHR", ",SHR"}) {
        Console writer;
        const fs::path folder = writer.dir() / "shared";
        fs::create_directory(folder);
        const std::string config = "ZQSERVER :" + folder.string() + "\n";
        const std::string name = ":" + (folder / "rec.dat").string();
        writer.file("zqconfig.sys", config);
        writer.type({"10 OPEN #1: \"NAME=" + name + ",NEW,RECL=8" + share + "\", INTERNAL, OUTPUT",
                     "20 FOR I=1 TO 100000000", "30 WRITE #1, USING 100: I", "40 NEXT I", "100 FORM N 8", "RUN"});
        const pid_t pid = writer.start();
        ASSERT_GT(pid, 0);
        const fs::path data = folder / "rec.dat";
        std::error_code ec;
        for (int i = 0; i < 1000 && !(fs::exists(data) && fs::file_size(data, ec) > HEADER + 200 * RECORD); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ::kill(pid, SIGKILL);
        writer.finish(pid);
        const std::int64_t size = static_cast<std::int64_t>(fs::file_size(data));
        ASSERT_GT(size, HEADER + 200 * RECORD) << share;
        const std::int64_t written = (size - HEADER) / RECORD;

        // Appended after the crash: one more record, none lost.
        Console next;
        next.file("zqconfig.sys", config);
        std::vector<std::string> program = {"10 OPEN #1: \"NAME=" + name + share + "\", INTERNAL, OUTIN",
                                            "20 WRITE #1, USING 300: -1", "30 CLOSE #1:"};
        for (const auto& line : readBack("NAME=" + name + share))
            program.push_back(line);
        program.push_back("RUN");
        for (const auto& line : program)
            next.type(line);
        ConsoleRun r = next.run();
        const std::string whole = "N=" + std::to_string(written + 1) + " F=1 L=-1 B=0 E=0";
        EXPECT_TRUE(r.shows(whole)) << share << " " << whole << r.dump();

        // Cut inside the last record: the whole ones before it are read, and
        // the cut one is reported as incomplete.
        fs::resize_file(data, static_cast<std::uintmax_t>(HEADER + (written + 1) * RECORD - 4));
        Console cut;
        cut.file("zqconfig.sys", config);
        program = readBack("NAME=" + name + share);
        program.push_back("RUN");
        for (const auto& line : program)
            cut.type(line);
        r = cut.run();
        const std::string kept =
            "N=" + std::to_string(written) + " F=1 L=" + std::to_string(written) + " B=0 E=4271";
        EXPECT_TRUE(r.shows(kept)) << share << " " << kept << r.dump();
    }
}

} // namespace
