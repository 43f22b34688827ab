// A full disk loses no record the program was told was written: a block of
// gathered writes that cannot go out stays with its channel, every read,
// write or close of the channel (and END, STOP, CHAIN) answers 4239 until
// there is room, and then the block goes out whole before anything new. A
// process that ends before room comes says in its log and its exit status
// how many records it lost. Counted here: records answered OK against
// records on disk (and records reported lost).
//
// The disk is a small file system of its own (small_disk.h, root only).
#include "harness.h"
#include "small_disk.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using zqlang::Console;
using zqlang::ConsoleRun;
using zqtest::InternalRecords;
using zqtest::readDisplay;
using zqtest::readInternal;
using zqtest::sequenceFault;
using zqtest::SmallDisk;

struct FileKind {
    const char* name;
    const char* open;  // line 10
    const char* write; // line 40, record I
    const char* last;  // "LAST" after the records
    bool display;
};

const FileKind GATHERED[] = {
    {"display NOSHR", "10 OPEN #1: \"NAME=small\\w.txt,RECL=16,REPLACE\", DISPLAY, OUTPUT", "40 PRINT #1: STR$(I)",
     "PRINT #1: \"LAST\"", true},
    {"internal NOSHR", "10 OPEN #1: \"NAME=small\\w.dat,RECL=16,REPLACE\", INTERNAL, OUTPUT",
     "40 WRITE #1, USING 990: STR$(I)", "WRITE #1, USING 990: \"LAST\"", false},
    {"relative NOSHR", "10 OPEN #1: \"NAME=small\\w.dat,RECL=16,REPLACE\", INTERNAL, OUTPUT, RELATIVE",
     "40 WRITE #1, USING 990, REC=I: STR$(I)", "WRITE #1, USING 990, REC=I: \"LAST\"", false},
};

const FileKind AT_ONCE[] = {
    {"display SHRI", "10 OPEN #1: \"NAME=small\\w.txt,RECL=16,REPLACE,SHRI\", DISPLAY, OUTPUT",
     "40 PRINT #1: STR$(I)", "PRINT #1: \"LAST\"", true},
    {"internal SHR", "10 OPEN #1: \"NAME=small\\w.dat,RECL=16,REPLACE,SHR\", INTERNAL, OUTPUT",
     "40 WRITE #1, USING 990: STR$(I)", "WRITE #1, USING 990: \"LAST\"", false},
    {"relative SHR", "10 OPEN #1: \"NAME=small\\w.dat,RECL=16,REPLACE,SHR\", INTERNAL, OUTPUT, RELATIVE",
     "40 WRITE #1, USING 990, REC=I: STR$(I)", "WRITE #1, USING 990, REC=I: \"LAST\"", false},
};

std::vector<FileKind> everyKind()
{
    std::vector<FileKind> all(std::begin(GATHERED), std::end(GATHERED));
    all.insert(all.end(), std::begin(AT_ONCE), std::end(AT_ONCE));
    return all;
}

std::string shownText(const ConsoleRun& r)
{
    std::string shown;
    for (const std::string& text : r.shownTexts())
        shown += text + "\n";
    return shown;
}

InternalRecords writtenRecords(Console& c, const FileKind& kind)
{
    return kind.display ? readDisplay(c.read("small/w.txt")) : readInternal(c.read("small/w.dat"));
}

// Enough records to pass the room left beside fill.dat, and to fit once it is freed.
constexpr int RECORDS = 20000;

// The program writes RECORDS records, and at the 4239 frees the room and
// goes on as `how` says: every record it was answered OK for is on disk,
// in order, before "LAST".
TEST(HeldBlockAfterFullDisk, EveryRecordAnsweredOkIsOnDiskHoweverTheProgramGoesOn)
{
    for (const FileKind& kind : everyKind())
        for (const char* how : {"RETRY", "GO"}) {
            SCOPED_TRACE(std::string(kind.name) + ", " + how);
            Console c;
            SmallDisk disk(c.dir());
            if (!disk.missing().empty())
                GTEST_SKIP() << disk.missing();
            const bool retry = std::string(how) == "RETRY";
            std::vector<std::string> lines = {kind.open, "30 FOR I = 1 TO " + std::to_string(RECORDS), kind.write,
                                              "60 NEXT I", std::string("100 ") + kind.last, "110 CLOSE #1:",
                                              "120 PRINT \"CLOSED\"", "130 STOP", "990 FORM C 16"};
            if (retry)
                lines.insert(lines.end(), {"20 ON ERROR GOTO 900", "900 PRINT \"ERROR\"; ERR; \"AT\"; LINE",
                                           "910 EXECUTE \"FREE small\\fill.dat\"", "920 RETRY"});
            lines.push_back("RUN");
            c.type(lines);
            if (!retry)
                c.type({"FREE small\\fill.dat", "GO"});
            ConsoleRun r = c.run();
            if (retry) {
                EXPECT_TRUE(r.shows("ERROR 4239 AT ")) << shownText(r); // a WRITE, or the CLOSE that sent the block
            }
            ASSERT_TRUE(r.shows("CLOSED")) << r.dump();
            const InternalRecords file = writtenRecords(c, kind);
            EXPECT_EQ(file.fault, "");
            // The refused record is written again (RETRY, and GO, which
            // runs the statement that stopped again): all of them.
            int kept = 0;
            EXPECT_EQ(sequenceFault(file.texts, kept), "");
            EXPECT_EQ(kept, RECORDS);
        }
}

// END, STOP and CHAIN close the channel: its block cannot go out, the
// statement answers 4239 and the channel stays open; the handler frees the
// room and ends again, and every record answered OK is there.
TEST(HeldBlockAfterFullDisk, EndStopAndChainAnswerUntilThereIsRoom)
{
    for (const FileKind& kind : GATHERED)
        for (const char* ending : {"END", "STOP", "CHAIN \"TAIL\""}) {
            SCOPED_TRACE(std::string(kind.name) + ", " + ending);
            Console c;
            SmallDisk disk(c.dir());
            if (!disk.missing().empty())
                GTEST_SKIP() << disk.missing();
            c.type({"10 PRINT \"TAIL RAN\"", "20 END"}).type("SAVE TAIL").type("CLEAR");
            c.type({kind.open, "20 ON ERROR GOTO 900", "30 FOR I = 1 TO 40000", kind.write,
                    "50 IF E <> 0 THEN GOTO 70", "60 NEXT I", "70 PRINT \"FULL AT\"; I",
                    "80 ON ERROR GOTO 800", std::string("90 ") + ending,
                    "800 PRINT \"ERROR\"; ERR; \"AT\"; LINE", "810 EXECUTE \"FREE small\\fill.dat\"",
                    std::string("820 ") + ending, "900 E = ERR", "910 CONTINUE", "990 FORM C 16", "RUN"});
            ConsoleRun r = c.run();
            EXPECT_TRUE(r.shows("ERROR 4239 AT 90")) << shownText(r);
            EXPECT_EQ(r.shows("TAIL RAN"), std::string(ending).find("CHAIN") == 0) << shownText(r);
            const int answeredOk = r.shownNumber("FULL AT ") - 1;
            ASSERT_GT(answeredOk, 0) << shownText(r);
            InternalRecords file = writtenRecords(c, kind);
            EXPECT_EQ(file.fault, "");
            file.texts.push_back("LAST");
            int kept = 0;
            EXPECT_EQ(sequenceFault(file.texts, kept), "");
            EXPECT_EQ(kept, answeredOk);
            EXPECT_EQ(r.exitCode, 0);
        }
}

// A read of the channel answers 4239 while its block cannot go out, and
// reads what was written once there is room.
TEST(HeldBlockAfterFullDisk, AReadAnswersUntilThereIsRoom)
{
    Console c;
    SmallDisk disk(c.dir());
    if (!disk.missing().empty())
        GTEST_SKIP() << disk.missing();
    c.type({"10 OPEN #1: \"NAME=small\\w.dat,RECL=16,REPLACE\", INTERNAL, OUTIN, RELATIVE", "20 ON ERROR GOTO 900",
            "30 FOR I = 1 TO 40000", "40 WRITE #1, USING 990, REC=I: STR$(I)", "50 IF E <> 0 THEN GOTO 70",
            "60 NEXT I", "70 PRINT \"FULL AT\"; I", "75 E = 0", "80 READ #1, USING 990, REC=I - 1: A$",
            "85 PRINT \"READ ANSWERED\"; E", "90 EXECUTE \"FREE small\\fill.dat\"", "95 E = 0",
            "100 READ #1, USING 990, REC=I - 1: A$", "105 PRINT \"READ AGAIN\"; E; \"GOT \"; A$",
            "110 WRITE #1, USING 990, REC=I: \"LAST\"", "115 PRINT \"LAST ANSWERED\"; E", "120 CLOSE #1:",
            "130 STOP", "900 E = ERR", "910 CONTINUE", "990 FORM C 16", "RUN"});
    ConsoleRun r = c.run();
    const int failedAt = r.shownNumber("FULL AT ");
    EXPECT_EQ(r.shownNumber("READ ANSWERED "), 4239) << shownText(r);
    EXPECT_TRUE(r.shows("READ AGAIN 0 GOT " + std::to_string(failedAt - 1))) << shownText(r);
    EXPECT_EQ(r.shownNumber("LAST ANSWERED "), 0) << shownText(r);
    const InternalRecords file = readInternal(c.read("small/w.dat"));
    EXPECT_EQ(file.fault, "");
    int kept = 0;
    EXPECT_EQ(sequenceFault(file.texts, kept), "");
    EXPECT_EQ(kept, failedAt - 1);
}

// The numbers that begin the log lines holding `text`, summed.
long long loggedSum(const std::string& log, const std::string& text)
{
    long long sum = 0;
    for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) {
        const std::size_t start = log.rfind('\n', at);
        sum += std::atoll(log.c_str() + (start == std::string::npos ? 0 : start + 1));
    }
    return sum;
}

// No room ever comes: END answers 4239 once, and the END after it (under
// OPTION 69 the first) closes the channel and gives the block up: the log
// names the file and the records lost, the file's header counts what
// reached it, and the process ends with a failing status.
// Records on disk and records reported lost add up to those answered OK.
TEST(HeldBlockAfterFullDisk, WithoutRoomTheExitSaysHowManyRecordsItLost)
{
    for (const FileKind& kind : GATHERED)
        for (const bool option69 : {false, true}) {
            SCOPED_TRACE(std::string(kind.name) + (option69 ? " under OPTION 69" : ""));
            Console c;
            SmallDisk disk(c.dir());
            if (!disk.missing().empty())
                GTEST_SKIP() << disk.missing();
            c.file("zqconfig.sys", "LOGGING 3, session.log\n");
            if (option69)
                c.type("CONFIG OPTION 69");
            c.type({kind.open, "20 ON ERROR GOTO 900", "30 FOR I = 1 TO 40000", kind.write,
                    "50 IF E <> 0 THEN GOTO 70", "60 NEXT I", "70 PRINT \"FULL AT\"; I", "80 ON ERROR GOTO 800",
                    "90 END", "800 PRINT \"ERROR\"; ERR; \"AT\"; LINE", "810 END", "900 E = ERR", "910 CONTINUE",
                    "990 FORM C 16", "RUN"});
            ConsoleRun r = c.run();
            const int answeredOk = r.shownNumber("FULL AT ") - 1;
            ASSERT_GT(answeredOk, 0) << shownText(r);
            EXPECT_EQ(r.shows("ERROR 4239 AT 90"), !option69) << shownText(r);
            EXPECT_FALSE(r.shows("AT 810")) << shownText(r);
            EXPECT_EQ(r.exitCode, 74) << r.err;
            const std::string log = c.read("session.log");
            const std::string name = (c.dir() / (kind.display ? "small/w.txt" : "small/w.dat")).string();
            const long long lost = loggedSum(log, " records for " + name + " were lost");
            EXPECT_GT(lost, 0) << log;
            EXPECT_NE(r.err.find(std::to_string(lost) + " records a program was told were written"),
                      std::string::npos)
                << r.err;
            InternalRecords file = writtenRecords(c, kind);
            EXPECT_EQ(file.fault, "");
            file.texts.push_back("LAST");
            int kept = 0;
            EXPECT_EQ(sequenceFault(file.texts, kept), "");
            EXPECT_EQ(kept + lost, answeredOk) << log;
        }
}

// A display line is its text and its line end: when the room ends inside
// a line's end (18 pages for lines of 17 bytes), the line is refused whole,
// and the next line after the room is freed starts a line of its own. Also
// without room, after a CLOSE: the file ends with a whole line. (A file
// held alone is told OK for more lines than this disk holds even once the
// page of fill.dat is freed, so it is seen without room only.)
TEST(DisplayLinesAfterFullDisk, ALineGoesWholeOrNotAtAll)
{
    struct Case {
        const char* share;
        bool freed;
    } cases[] = {{",SHRI", true}, {",SHRI", false}, {"", false}};
    for (const Case& k : cases) {
        const char* share = k.share;
        const bool freed = k.freed;
            SCOPED_TRACE(std::string(*share ? "SHRI" : "NOSHR") + (freed ? ", room freed" : ", no room"));
            Console c;
            SmallDisk disk(c.dir(), 76 * 1024, 4000);
            if (!disk.missing().empty())
                GTEST_SKIP() << disk.missing();
            c.type({std::string("10 OPEN #1: \"NAME=small\\w.txt,RECL=16,REPLACE") + share + "\", DISPLAY, OUTPUT",
                    "20 ON ERROR GOTO 900", "30 FOR I = 1 TO 10000", "40 PRINT #1: STR$(1000000 + I) & \"dddddddd\"",
                    "50 IF E <> 0 THEN GOTO 70", "60 NEXT I", "70 PRINT \"FULL AT\"; I",
                    freed ? "80 EXECUTE \"FREE small\\fill.dat\"" : "80 REM", "90 E = 0",
                    freed ? "100 PRINT #1: STR$(2000000 + I) & \"dddddddd\"" : "100 REM", "110 CLOSE #1:",
                    "120 PRINT \"CLOSE ANSWERED\"; E", "125 E = 0", "130 OPEN #1: \"NAME=small\\w.txt\", DISPLAY, INPUT",
                    "140 LINPUT #1: A$", "150 PRINT \"FIRST\"; LEN(A$)", "155 ON ERROR GOTO 950", "160 STOP",
                    "900 E = ERR", "910 CONTINUE", "950 STOP", "RUN"});
            ConsoleRun r = c.run();
            const int failedAt = r.shownNumber("FULL AT ");
            ASSERT_GT(failedAt, 1) << shownText(r);
            if (freed || *share) {
                EXPECT_TRUE(r.shows("FIRST 15")) << shownText(r);
            }
            const InternalRecords file = readDisplay(c.read("small/w.txt"));
            EXPECT_EQ(file.fault, "");
            for (std::size_t i = 0; i < file.texts.size(); ++i)
                ASSERT_EQ(file.texts[i].size(), 15u) << "line " << i + 1 << ": " << file.texts[i];
            const std::size_t answeredOk = static_cast<std::size_t>(failedAt - 1) + (freed ? 1 : 0);
            if (freed || *share) {
                EXPECT_EQ(file.texts.size(), answeredOk);
                if (freed && !file.texts.empty()) {
                    EXPECT_EQ(file.texts.back(), std::to_string(2000000 + failedAt) + "dddddddd");
                }
            } else {
                // The block still held goes at the exit, said there.
                EXPECT_LT(file.texts.size(), answeredOk);
                EXPECT_EQ(r.exitCode, 74);
            }
        }
}

} // namespace
