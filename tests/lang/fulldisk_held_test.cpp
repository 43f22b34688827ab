// Room first: a gathered record (a display line, an internal or relative
// record of a file held alone) is answered OK only once its room on disk is
// the file's, so a full disk refuses the record that does not fit (4239,
// the only record not written) and nothing answered before it is ever at
// risk, however the program or the user goes on or ends. Counted here:
// records answered OK against records on disk.
//
// The disk is a small file system of its own (small_disk.h, root only).
#include "harness.h"
#include "small_disk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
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

const FileKind KEYED = {
    "keyed NOSHR",
    "10 OPEN #1: \"NAME=small\\w.dat,KFNAME=small\\w.key,KPS=1,KLN=8,RECL=16,REPLACE\", INTERNAL, OUTPUT, KEYED",
    "40 WRITE #1, USING 990: STR$(I)", "WRITE #1, USING 990: \"LAST\"", false};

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

// A way of going on or ending after the WRITE or PRINT the full disk refused.
struct Way {
    const char* name;
    // Trapped: ON ERROR notes the refusal (E) and the program goes on at
    // line 70; else it stops at the refused statement.
    bool trapped;
    std::vector<std::string> lines; // the program's own, from line 70 (trapped)
    std::vector<std::string> typed; // at READY after the run
    bool option69 = false;
    // The process ends with the program still stopped at the refusal: its
    // channels are written out, not closed, so an internal file's header
    // keeps the count of its open (the next open counts from the size).
    bool endsStopped = false;
};

const Way WAYS[] = {
    {"CLOSE", true, {"75 E = 0", "80 CLOSE #1:", "85 PRINT \"CLOSE ANSWERED\"; E", "90 END"}, {}},
    {"END", true, {"80 END"}, {}},
    {"STOP", true, {"80 STOP"}, {}},
    {"CHAIN", true, {"80 CHAIN \"TAIL\""}, {}},
    {"an OS command, END", true, {"80 EXECUTE \"SYSTEM true\"", "85 END"}, {}},
    {"END under OPTION 69", true, {"80 END"}, {}, true},
    {"END typed twice", false, {}, {"END", "END"}},
    {"CLEAR, LOAD", false, {}, {"CLEAR", "LOAD TAIL"}},
    {"LOAD, RUN twice", false, {}, {"LOAD TAIL", "RUN", "RUN"}},
    {"SYSTEM typed", false, {}, {"SYSTEM"}, false, true},
    {"the session closed", false, {}, {}, false, true},
};

// Every kind whose writes are gathered (and a keyed file's held appends),
// each way: the records on disk are exactly those answered OK (all before
// the refused one), whole and in order, and the run ends in order.
TEST(RoomFirst, EveryWayOfEndingAfterAFullDiskKeepsEveryRecordAnsweredOk)
{
    std::vector<FileKind> kinds(std::begin(GATHERED), std::end(GATHERED));
    kinds.push_back(KEYED);
    for (const FileKind& kind : kinds)
        for (const Way& way : WAYS) {
            SCOPED_TRACE(std::string(kind.name) + ", " + way.name);
            Console c;
            SmallDisk disk(c.dir());
            if (!disk.missing().empty())
                GTEST_SKIP() << disk.missing();
            c.type({"10 PRINT \"TAIL RAN\"", "20 END"}).type("SAVE TAIL").type("CLEAR");
            if (way.option69)
                c.type("CONFIG OPTION 69");
            std::vector<std::string> lines = {kind.open, "30 FOR I = 1 TO 40000", kind.write, "60 NEXT I",
                                              "990 FORM C 16"};
            if (way.trapped) {
                lines.insert(lines.end(), {"20 ON ERROR GOTO 900", "50 IF E <> 0 THEN GOTO 70",
                                           "70 PRINT \"FULL AT\"; I", "900 E = ERR", "910 CONTINUE"});
                lines.insert(lines.end(), way.lines.begin(), way.lines.end());
            }
            lines.push_back("RUN");
            c.type(lines);
            if (!way.trapped)
                c.type("PRINT \"FULL AT\"; I");
            c.type(way.typed);
            ConsoleRun r = c.run();
            const int refused = r.shownNumber("FULL AT ");
            if (refused <= 1) {
                ADD_FAILURE() << "no refusal seen\n" << shownText(r);
                continue;
            }
            EXPECT_FALSE(r.shows("ERROR")) << shownText(r);
            if (!way.trapped) {
                const std::vector<std::string> errors = r.statusHistory(2);
                EXPECT_NE(std::find(errors.begin(), errors.end(), "4239"), errors.end()) << r.dump();
            }
            if (std::string(way.name) == "CLOSE") {
                EXPECT_TRUE(r.shows("CLOSE ANSWERED 0")) << shownText(r);
            }
            EXPECT_EQ(r.shows("TAIL RAN"), std::string(way.name).find("CHAIN") != std::string::npos ||
                                                std::string(way.name).find("RUN") != std::string::npos)
                << shownText(r);
            InternalRecords file = writtenRecords(c, kind);
            if (way.endsStopped && file.fault.rfind("the header counts", 0) == 0)
                file.fault.clear();
            EXPECT_EQ(file.fault, "");
            file.texts.push_back("LAST");
            int kept = 0;
            EXPECT_EQ(sequenceFault(file.texts, kept), "");
            EXPECT_EQ(kept, refused - 1) << "answered OK " << refused - 1 << ", on disk " << kept;
            EXPECT_EQ(r.exitCode, 0) << r.err;
            std::printf("[ count    ] %-16s %-22s answered OK %5d, on disk %5d\n", kind.name, way.name, refused - 1,
                        kept);
        }
}

// Going on after room was freed, in the handler: CONTINUE skips the refused
// record and the loop goes on until the disk fills again; the refused
// records are the only ones missing.
TEST(RoomFirst, ADiskThatFreesAndFillsAgainMissesOnlyTheRefusedRecords)
{
    std::vector<FileKind> kinds(std::begin(GATHERED), std::end(GATHERED));
    kinds.push_back(KEYED);
    for (const FileKind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        Console c;
        SmallDisk disk(c.dir());
        if (!disk.missing().empty())
            GTEST_SKIP() << disk.missing();
        c.type({kind.open, "20 ON ERROR GOTO 900", "30 FOR I = 1 TO 200000", kind.write, "50 IF G > 0 THEN GOTO 70",
                "60 NEXT I", "70 PRINT \"FIRST\"; F; \"SECOND\"; G", "80 END", "900 IF F = 0 THEN F = I",
                "905 IF F = I THEN EXECUTE \"FREE small\\fill.dat\"", "907 IF F <> I THEN G = I", "910 CONTINUE",
                "990 FORM C 16", "RUN"});
        ConsoleRun r = c.run();
        const int first = r.shownNumber("FIRST ");
        const std::string shown = shownText(r);
        const std::size_t at = shown.find("SECOND ");
        const int second = at == std::string::npos ? -1 : std::atoi(shown.c_str() + at + 7);
        if (first <= 1 || second <= first) {
            ADD_FAILURE() << "the disk did not fill twice\n" << shown;
            continue;
        }
        const InternalRecords file = writtenRecords(c, kind);
        EXPECT_EQ(file.fault, "");
        std::vector<std::string> answeredOk;
        for (int i = 1; i < second; ++i)
            if (i != first)
                answeredOk.push_back(std::to_string(i));
        EXPECT_EQ(file.texts.size(), answeredOk.size());
        EXPECT_TRUE(file.texts == answeredOk) << "the records on disk are not those answered OK";
        EXPECT_EQ(r.exitCode, 0) << r.err;
        std::printf("[ count    ] %-16s %-22s answered OK %5zu, on disk %5zu\n", kind.name, "CONTINUE, fills again",
                    answeredOk.size(), file.texts.size());
    }
}

// A signal while the program waits after the refusal: the process writes
// out and ends by the signal, with every record answered OK on disk.
TEST(RoomFirst, ASignalAfterAFullDiskKeepsEveryRecordAnsweredOk)
{
    std::vector<FileKind> kinds(std::begin(GATHERED), std::end(GATHERED));
    kinds.push_back(KEYED);
    for (const FileKind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        Console c;
        SmallDisk disk(c.dir());
        if (!disk.missing().empty())
            GTEST_SKIP() << disk.missing();
        c.type({kind.open, "20 ON ERROR GOTO 900", "30 FOR I = 1 TO 40000", kind.write, "50 IF E <> 0 THEN GOTO 70",
                "60 NEXT I", "70 OPEN #2: \"NAME=mark.txt,REPLACE,SHRI\", DISPLAY, OUTPUT", "75 PRINT #2: I",
                "77 CLOSE #2:", "80 X = SLEEP(600)", "900 E = ERR", "910 CONTINUE", "990 FORM C 16", "RUN"});
        const pid_t session = c.start();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (c.read("mark.txt").find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const int refused = std::atoi(c.read("mark.txt").c_str());
        ::kill(session, SIGTERM);
        ConsoleRun r = c.finish(session);
        if (refused <= 1) {
            ADD_FAILURE() << "no refusal seen\n" << r.dump();
            continue;
        }
        InternalRecords file = writtenRecords(c, kind);
        // Killed, the process writes out but closes no channel: an internal
        // file's header keeps its count from the open (the next open counts
        // from the size).
        if (file.fault.rfind("the header counts", 0) == 0)
            file.fault.clear();
        EXPECT_EQ(file.fault, "");
        file.texts.push_back("LAST");
        int kept = 0;
        EXPECT_EQ(sequenceFault(file.texts, kept), "");
        EXPECT_EQ(kept, refused - 1);
        std::printf("[ count    ] %-16s %-22s answered OK %5d, on disk %5d\n", kind.name, "SIGTERM", refused - 1,
                    kept);
    }
}

// Two programs, each in a process of its own, fill one disk at once: the
// room one takes ahead the other cannot take, and each ends with every
// record it was answered OK for on disk.
TEST(RoomFirst, TwoProgramsFillingOneDiskEachKeepEveryRecordAnsweredOk)
{
    for (const FileKind& kind : GATHERED) {
        SCOPED_TRACE(kind.name);
        Console first, second;
        SmallDisk disk(first.dir());
        if (!disk.missing().empty())
            GTEST_SKIP() << disk.missing();
        std::filesystem::create_directory_symlink(first.dir() / "small", second.dir() / "small");
        Console* consoles[] = {&first, &second};
        pid_t sessions[2];
        for (int n = 0; n < 2; ++n) {
            std::string open = kind.open, write = kind.write;
            const std::string name = n == 0 ? "w" : "v";
            open.replace(open.find("small\\w") + 6, 1, name);
            // The handler also hears an OPEN the full disk refused.
            consoles[n]->type({"5 ON ERROR GOTO 900", open, "30 FOR I = 1 TO 40000", kind.write,
                               "50 IF E <> 0 THEN GOTO 70", "60 NEXT I", "70 PRINT \"FULL AT\"; I", "80 END",
                               "900 E = ERR", "910 CONTINUE", "990 FORM C 16", "RUN"});
            sessions[n] = consoles[n]->start();
        }
        for (int n = 0; n < 2; ++n) {
            ConsoleRun r = consoles[n]->finish(sessions[n]);
            const int refused = r.shownNumber("FULL AT ");
            if (refused < 1) { // the other may have taken all the room: 0 answered OK
                ADD_FAILURE() << "no refusal seen\n" << shownText(r);
                continue;
            }
            const std::string file = std::string("small/") + (n == 0 ? "w" : "v") + (kind.display ? ".txt" : ".dat");
            const std::string bytes = first.read(file);
            InternalRecords records = kind.display ? readDisplay(bytes) : readInternal(bytes);
            if (refused == 1 && (bytes.empty() || records.fault == "no header"))
                records.fault.clear(); // refused at its OPEN
            EXPECT_EQ(records.fault, "");
            int kept = 0;
            if (refused > 1) {
                records.texts.push_back("LAST");
                EXPECT_EQ(sequenceFault(records.texts, kept), "");
            }
            EXPECT_EQ(kept, refused - 1);
            EXPECT_EQ(records.texts.size(), static_cast<std::size_t>(refused > 1 ? refused : 0));
            EXPECT_EQ(r.exitCode, 0) << r.err;
            std::printf("[ count    ] %-16s %-22s answered OK %5d, on disk %5d\n", kind.name,
                        n == 0 ? "two programs, first" : "two programs, second", refused - 1, kept);
        }
    }
}

// The machine's usual file system (ext4, on a small image of its own)
// takes room ahead as the tmpfs does: ending after the refusal, or going
// on once room was freed, every record answered OK is on disk.
TEST(RoomFirst, OnExt4EveryRecordAnsweredOkIsOnDisk)
{
    std::vector<FileKind> kinds(std::begin(GATHERED), std::end(GATHERED));
    kinds.push_back(KEYED);
    for (const FileKind& kind : kinds)
        for (const bool freed : {false, true}) {
            SCOPED_TRACE(std::string(kind.name) + (freed ? ", room freed" : ", END"));
            Console c;
            SmallDisk disk(c.dir(), 4 << 20, 0, true);
            if (!disk.missing().empty())
                GTEST_SKIP() << disk.missing();
            c.type({kind.open, "20 ON ERROR GOTO 900", "30 FOR I = 1 TO 100000", kind.write,
                    "50 IF E <> 0 THEN GOTO 70", "60 NEXT I", "70 PRINT \"FULL AT\"; I",
                    freed ? "75 EXECUTE \"FREE small\\fill.dat\"" : "75 REM", "80 E = 0",
                    freed ? std::string("85 ") + kind.last : "85 REM", "88 PRINT \"LAST ANSWERED\"; E", "90 END",
                    "900 E = ERR", "910 CONTINUE", "990 FORM C 16", "RUN"});
            ConsoleRun r = c.run();
            const int refused = r.shownNumber("FULL AT ");
            if (refused <= 1) {
                ADD_FAILURE() << "no refusal seen\n" << shownText(r);
                continue;
            }
            InternalRecords file = writtenRecords(c, kind);
            EXPECT_EQ(file.fault, "");
            if (!freed)
                file.texts.push_back("LAST");
            EXPECT_EQ(r.shownNumber("LAST ANSWERED "), 0) << shownText(r);
            int kept = 0;
            EXPECT_EQ(sequenceFault(file.texts, kept), "");
            EXPECT_EQ(kept, refused - 1);
            EXPECT_EQ(r.exitCode, 0) << r.err;
            std::printf("[ count    ] ext4 %-16s %-17s answered OK %5d, on disk %5d\n", kind.name,
                        freed ? "room freed, LAST" : "END", refused - 1 + (freed ? 1 : 0), kept + (freed ? 1 : 0));
        }
}

// A file closed takes on disk what it holds: the room taken ahead and not
// used goes back (a keyed file of 200 records kept 1 MiB before).
TEST(RoomFirst, AClosedFileTakesOnDiskWhatItHolds)
{
    std::vector<FileKind> kinds(std::begin(GATHERED), std::end(GATHERED));
    kinds.push_back(KEYED);
    for (const FileKind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        Console c;
        std::string open = kind.open;
        for (std::size_t at; (at = open.find("small\\")) != std::string::npos;)
            open.erase(at, 6);
        c.type({open, "30 FOR I = 1 TO 200", kind.write, "60 NEXT I", "70 CLOSE #1:",
                "80 EXECUTE \"SYSTEM stat -c %s:%b:%B " + std::string(kind.display ? "w.txt" : "w.dat") +
                    " > blocks.txt\"",
                "90 END", "990 FORM C 16", "RUN"});
        ConsoleRun r = c.run();
        long long size = 0, blocks = 0, unit = 0;
        ASSERT_EQ(std::sscanf(c.read("blocks.txt").c_str(), "%lld:%lld:%lld", &size, &blocks, &unit), 3)
            << c.read("blocks.txt") << shownText(r);
        EXPECT_GT(size, 0);
        EXPECT_LE(blocks * unit, (size + 4095) / 4096 * 4096 + 4096) << "size " << size;
    }
}

// A display line is its text and its line end: when the room ends inside
// a line's end (18 pages for lines of 17 bytes), the line is refused whole,
// and the next line after the room is freed starts a line of its own. Also
// without room, after a CLOSE: the file ends with a whole line, every line
// answered OK on it (a file held alone as well: its lines had their room).
TEST(DisplayLinesAfterFullDisk, ALineGoesWholeOrNotAtAll)
{
    struct Case {
        const char* share;
        bool freed;
    } cases[] = {{",SHRI", true}, {",SHRI", false}, {"", false}, {"", true}};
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
            EXPECT_TRUE(r.shows("FIRST 15")) << shownText(r);
            const InternalRecords file = readDisplay(c.read("small/w.txt"));
            EXPECT_EQ(file.fault, "");
            for (std::size_t i = 0; i < file.texts.size(); ++i)
                ASSERT_EQ(file.texts[i].size(), 15u) << "line " << i + 1 << ": " << file.texts[i];
            const std::size_t answeredOk = static_cast<std::size_t>(failedAt - 1) + (freed ? 1 : 0);
            EXPECT_EQ(file.texts.size(), answeredOk);
            if (freed && !file.texts.empty()) {
                EXPECT_EQ(file.texts.back(), std::to_string(2000000 + failedAt) + "dddddddd");
            }
            EXPECT_EQ(r.exitCode, 0);
        }
}

} // namespace
