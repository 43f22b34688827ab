// A disk that fills up and then has room again: every record a WRITE or
// PRINT was answered OK for is on disk, in order, and the next write goes on
// after the last of them. No gap of zero bytes that reads back as blank
// records or one long line, no torn record that makes the next WRITE of a
// shared file fail, no record of a gathered block dropped.
//
// The disk is a small file system of its own (root mounts a tmpfs in the
// session's folder), nearly filled by fill.dat; the program frees that file
// when a WRITE answers 4239.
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

constexpr int FIRST_BLOCK_RECORDS = 3855;

struct FileKind {
    const char* name;
    const char* open;     // line 10
    const char* write;    // line 40, record I
    const char* writeLast; // line 100, after the room was freed
    bool display;
    bool atOnce; // each WRITE goes out at once (otherwise writes are gathered)
};

const FileKind KINDS[] = {
    {"internal NOSHR", "10 OPEN #1: \"NAME=small\\w.dat,RECL=16,REPLACE\", INTERNAL, OUTPUT",
     "40 WRITE #1, USING 990: STR$(I)", "100 WRITE #1, USING 990: \"LAST\"", false, false},
    {"relative NOSHR", "10 OPEN #1: \"NAME=small\\w.dat,RECL=16,REPLACE\", INTERNAL, OUTPUT, RELATIVE",
     "40 WRITE #1, USING 990, REC=I: STR$(I)", "100 WRITE #1, USING 990, REC=I: \"LAST\"", false, false},
    {"display NOSHR", "10 OPEN #1: \"NAME=small\\w.txt,RECL=16,REPLACE\", DISPLAY, OUTPUT", "40 PRINT #1: STR$(I)",
     "100 PRINT #1: \"LAST\"", true, false},
    {"internal SHR", "10 OPEN #1: \"NAME=small\\w.dat,RECL=16,REPLACE,SHR\", INTERNAL, OUTPUT",
     "40 WRITE #1, USING 990: STR$(I)", "100 WRITE #1, USING 990: \"LAST\"", false, true},
    // The record whose WRITE failed is written again where the file ends.
    {"relative SHR", "10 OPEN #1: \"NAME=small\\w.dat,RECL=16,REPLACE,SHR\", INTERNAL, OUTPUT, RELATIVE",
     "40 WRITE #1, USING 990, REC=I: STR$(I)", "100 WRITE #1, USING 990, REC=I: \"LAST\"", false, true},
    {"display SHRI", "10 OPEN #1: \"NAME=small\\w.txt,RECL=16,REPLACE,SHRI\", DISPLAY, OUTPUT",
     "40 PRINT #1: STR$(I)", "100 PRINT #1: \"LAST\"", true, true},
    // A keyed WRITE sets its room aside first: it fails whole.
    {"keyed NOSHR",
     "10 OPEN #1: \"NAME=small\\w.dat,KFNAME=small\\w.key,KPS=1,KLN=8,RECL=16,REPLACE\", INTERNAL, OUTPUT, KEYED",
     "40 WRITE #1, USING 990: STR$(I)", "100 WRITE #1, USING 990: \"LAST\"", false, true},
    {"keyed SHR",
     "10 OPEN #1: \"NAME=small\\w.dat,KFNAME=small\\w.key,KPS=1,KLN=8,RECL=16,REPLACE,SHR\", INTERNAL, OUTPUT, "
     "KEYED",
     "40 WRITE #1, USING 990: STR$(I)", "100 WRITE #1, USING 990: \"LAST\"", false, true},
};

// Writes records 1, 2, ... until one answers an error (E), frees the room,
// writes "LAST", closes and says what each step answered.
std::vector<std::string> fillingProgram(const FileKind& kind)
{
    return {kind.open,
            "20 ON ERROR GOTO 900",
            "30 FOR I = 1 TO 40000",
            kind.write,
            "50 IF E <> 0 THEN GOTO 70",
            "60 NEXT I",
            "65 PRINT \"NEVER FULL\"",
            "66 STOP",
            "70 PRINT \"FULL AT\"; I; \"ERROR\"; E",
            "80 EXECUTE \"FREE small\\fill.dat\"",
            "90 E = 0",
            kind.writeLast,
            "105 PRINT \"LAST ANSWERED\"; E",
            "110 CLOSE #1:",
            "120 PRINT \"CLOSE ANSWERED\"; E",
            "130 STOP",
            "900 E = ERR",
            "910 CONTINUE",
            "990 FORM C 16",
            "RUN"};
}

// The records the program's file holds on disk.
InternalRecords writtenRecords(Console& c, const FileKind& kind)
{
    return kind.display ? readDisplay(c.read("small/w.txt")) : readInternal(c.read("small/w.dat"));
}

TEST(RoomFreedAfterFullDisk, EveryRecordAnsweredOkIsOnDiskAndTheNextWriteGoesOn)
{
    for (const FileKind& kind : KINDS) {
        SCOPED_TRACE(kind.name);
        Console c;
        SmallDisk disk(c.dir());
        if (!disk.missing().empty())
            GTEST_SKIP() << disk.missing();
        c.type(fillingProgram(kind));
        ConsoleRun r = c.run();
        ASSERT_TRUE(r.shows("ERROR 4239")) << r.dump();
        const int failedAt = r.shownNumber("FULL AT ");
        EXPECT_EQ(r.shownNumber("LAST ANSWERED "), 0) << r.dump();
        EXPECT_EQ(r.shownNumber("CLOSE ANSWERED "), 0) << r.dump();

        const InternalRecords file = writtenRecords(c, kind);
        EXPECT_EQ(file.fault, "");
        // "LAST" after records 1, 2, ... in order: those that reached the disk.
        int kept = 0;
        EXPECT_EQ(sequenceFault(file.texts, kept), "");
        // Each WRITE that returned is on the disk: a gathered block that
        // could not go out was kept and written once there was room.
        EXPECT_EQ(kept, failedAt - 1);
        if (!kind.atOnce) {
            EXPECT_GT(kept, FIRST_BLOCK_RECORDS);
        }
    }
}

} // namespace

namespace {

// The block goes out (and fails) before the FREE that makes room, sent by
// the command, not by a WRITE: it stays held, and the next WRITE, once
// there is room, writes it whole and then its own record. Room first, a
// full disk sends no block that fails: the disk here refuses writes where
// their room was taken (failing_writes.cpp) while small/fill.dat is there.
TEST(RoomFreedAfterFullDisk, ABlockSentByACommandIsWrittenByTheNextWrite)
{
    // Records that pass the room only with the second block, still gathered.
    struct Case {
        const FileKind& kind;
        int records;
    } cases[] = {{KINDS[0], 6100}, {KINDS[2], 20000}};
    for (const Case& k : cases) {
        const FileKind& kind = k.kind;
        SCOPED_TRACE(kind.name);
        Console c;
        std::filesystem::create_directory(c.dir() / "small");
        c.file("small/fill.dat", "the disk refuses writes while this file is here");
        c.through(zqtest::refusingDisk("w.dat,w.txt", zqtest::ROOM, (c.dir() / "small/fill.dat").string()));
        std::string again = std::string("95 ") + (kind.writeLast + 4); // "100 " off
        again.replace(again.find("LAST"), 4, "AGAIN");
        c.type({kind.open, "20 ON ERROR GOTO 900", "30 FOR I = 1 TO " + std::to_string(k.records), kind.write,
                "50 IF E <> 0 THEN STOP", "60 NEXT I", "80 EXECUTE \"FREE small\\fill.dat\"",
                "90 PRINT \"FREED\"; E", again, "97 PRINT \"AGAIN ANSWERED\"; E", "98 E = 0", kind.writeLast,
                "105 PRINT \"LAST ANSWERED\"; E", "110 CLOSE #1:", "120 PRINT \"CLOSE ANSWERED\"; E", "130 STOP",
                "900 E = ERR", "910 CONTINUE", "990 FORM C 16", "RUN"});
        ConsoleRun r = c.run();
        EXPECT_EQ(r.shownNumber("FREED "), 0) << r.dump();
        EXPECT_EQ(r.shownNumber("AGAIN ANSWERED "), 0) << r.dump();
        EXPECT_EQ(r.shownNumber("LAST ANSWERED "), 0) << r.dump();
        EXPECT_EQ(r.shownNumber("CLOSE ANSWERED "), 0) << r.dump();
        InternalRecords file = writtenRecords(c, kind);
        EXPECT_EQ(file.fault, "");
        // Every record, then AGAIN and LAST.
        ASSERT_GE(file.texts.size(), 2u);
        EXPECT_EQ(file.texts[file.texts.size() - 2], "AGAIN");
        file.texts.erase(file.texts.end() - 2);
        int kept = 0;
        EXPECT_EQ(sequenceFault(file.texts, kept), "");
        EXPECT_EQ(kept, k.records);
    }
}

} // namespace
