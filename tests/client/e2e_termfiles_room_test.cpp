// Files on the terminal's machine ("@:" names), and the interpreter's own,
// on a disk that fills up and then has room again, with the real terminal
// library (zqcombined when ZQ_E2E_PROGRAM names it): the WRITE or PRINT
// that meets the full disk answers 4239 and leaves no part of its record
// (a display line goes with its line end or not at all), every one answered
// OK is on disk, and the next one, once there is room, goes on where the
// file ends.
#include "e2e_support.h"
#include "small_disk.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <thread>

namespace {

using namespace zq::e2e;
using zqtest::readDisplay;
using zqtest::readInternal;
using zqtest::sequenceFault;
using zqtest::SmallDisk;

struct TerminalKind {
    const char* name;
    const char* open;      // channel 1
    const char* write;     // record I
    const char* writeLast; // after the room was freed
    bool display;
    bool gathered; // a file of this machine held alone: its writes are gathered
};

const TerminalKind TERMINAL_KINDS[] = {
    {"internal SHR", "OPEN #1: \"NAME=@:small\\w.dat,RECL=16,REPLACE,SHR\", INTERNAL, OUTPUT",
     "WRITE #1, USING 990: STR$(I)", "WRITE #1, USING 990: \"LAST\"", false, false},
    {"relative SHR", "OPEN #1: \"NAME=@:small\\w.dat,RECL=16,REPLACE,SHR\", INTERNAL, OUTPUT, RELATIVE",
     "WRITE #1, USING 990, REC=I: STR$(I)", "WRITE #1, USING 990, REC=I: \"LAST\"", false, false},
    {"display NOSHR", "OPEN #1: \"NAME=@:small\\w.txt,RECL=16,REPLACE\", DISPLAY, OUTPUT", "PRINT #1: STR$(I)",
     "PRINT #1: \"LAST\"", true, false},
    // The same program's files on the interpreter's machine, held alone.
    {"internal NOSHR here", "OPEN #1: \"NAME=small\\w.dat,RECL=16,REPLACE\", INTERNAL, OUTPUT",
     "WRITE #1, USING 990: STR$(I)", "WRITE #1, USING 990: \"LAST\"", false, true},
    {"display NOSHR here", "OPEN #1: \"NAME=small\\w.txt,RECL=16,REPLACE\", DISPLAY, OUTPUT", "PRINT #1: STR$(I)",
     "PRINT #1: \"LAST\"", true, true},
};

// Notes (out.txt, on the interpreter's side) of what each step answered.
std::string roomProgram(const TerminalKind& k)
{
    return std::string("10 OPEN #9: \"NAME=out.txt,REPLACE,SHRI\", DISPLAY, OUTPUT\n") + "20 " + k.open +
           "\n"
           "30 ON ERROR GOTO 900\n"
           "40 FOR I = 1 TO 40000\n"
           "50 " +
           k.write +
           "\n"
           "60 IF E <> 0 THEN GOTO 80\n"
           "70 NEXT I\n"
           "75 PRINT #9: \"NEVER FULL\"\n"
           "76 GOTO 200\n"
           "80 PRINT #9: \"FULL AT\"; I; \"ERROR\"; E\n"
           "90 EXECUTE \"FREE small\\fill.dat\"\n"
           "100 E = 0\n"
           "110 " +
           k.writeLast +
           "\n"
           "120 PRINT #9: \"LAST ANSWERED\"; E\n"
           "130 CLOSE #1:\n"
           "140 PRINT #9: \"CLOSE ANSWERED\"; E\n"
           "200 PRINT #9: \"DONE\"\n"
           "210 CLOSE #9:\n"
           "220 SYSTEM\n"
           "900 E = ERR\n"
           "910 CONTINUE\n"
           "990 FORM C 16\n";
}

// The number after `prefix` in the notes, or -1.
int notedNumber(const std::string& notes, const std::string& prefix)
{
    const std::size_t at = notes.find(prefix);
    return at == std::string::npos ? -1 : std::atoi(notes.c_str() + at + prefix.size());
}

TEST(TerminalFilesRoomFreed, StandAloneTheNextWriteGoesOnAfterTheLastWholeRecord)
{
    if (!haveXdotool())
        GTEST_SKIP() << "xdotool is needed";
    for (const TerminalKind& k : TERMINAL_KINDS) {
        SCOPED_TRACE(k.name);
        SessionOptions options;
        options.logging = 3;
        Session s(std::string("termroom") + (k.display ? "d" : "i"), options);
        SmallDisk disk(s.dir());
        if (!disk.missing().empty())
            GTEST_SKIP() << disk.missing();
        ASSERT_EQ(s.start(ZQ_BIN_DIR, "", roomProgram(k)), "") << s.log();
        ASSERT_TRUE(waitFor([&] { return s.read("out.txt").find("DONE") != std::string::npos; }, 120s))
            << s.read("out.txt") << s.log();
        s.stop();
        const std::string notes = s.read("out.txt");
        const int failedAt = notedNumber(notes, "FULL AT ");
        ASSERT_NE(notes.find("ERROR 4239"), std::string::npos) << notes;
        EXPECT_EQ(notedNumber(notes, "LAST ANSWERED "), 0) << notes;
        EXPECT_EQ(notedNumber(notes, "CLOSE ANSWERED "), 0) << notes;
        const zqtest::InternalRecords file =
            k.display ? readDisplay(s.read("small/w.txt")) : readInternal(s.read("small/w.dat"));
        EXPECT_EQ(file.fault, "");
        int kept = 0;
        EXPECT_EQ(sequenceFault(file.texts, kept), "");
        // Each WRITE that returned is on the disk, a gathered block's too.
        EXPECT_EQ(kept, failedAt - 1) << notes;
    }
}

// Lines of 15 characters (17 bytes with their end) on a disk whose room
// ends inside a line's end (18 pages): the line is refused whole, and the
// line written once there is room starts a line of its own; without room,
// the file a CLOSE leaves ends with a whole line.
TEST(TerminalFilesRoomFreed, StandAloneADisplayLineGoesWholeOrNotAtAll)
{
    if (!haveXdotool())
        GTEST_SKIP() << "xdotool is needed";
    for (const char* where : {"@:", ""})
        for (const bool freed : {true, false}) {
            SCOPED_TRACE(std::string(*where ? "the terminal's file" : "this machine's file") +
                         (freed ? ", room freed" : ", no room"));
            SessionOptions options;
            options.logging = 3;
            Session s("termroomline", options);
            SmallDisk disk(s.dir(), 76 * 1024, 4000);
            if (!disk.missing().empty())
                GTEST_SKIP() << disk.missing();
            const std::string program =
                std::string("10 OPEN #9: \"NAME=out.txt,REPLACE,SHRI\", DISPLAY, OUTPUT\n") +
                "20 OPEN #1: \"NAME=" + where + "small\\w.txt,RECL=16,REPLACE,SHRI\", DISPLAY, OUTPUT\n"
                "30 ON ERROR GOTO 900\n"
                "40 FOR I = 1 TO 10000\n"
                "50 PRINT #1: STR$(1000000 + I) & \"dddddddd\"\n"
                "60 IF E <> 0 THEN GOTO 80\n"
                "70 NEXT I\n"
                "80 PRINT #9: \"FULL AT\"; I; \"ERROR\"; E\n" +
                (freed ? "90 EXECUTE \"FREE small\\fill.dat\"\n"
                         "100 E = 0\n"
                         "110 PRINT #1: STR$(2000000 + I) & \"dddddddd\"\n"
                         "120 PRINT #9: \"LAST ANSWERED\"; E\n"
                       : "") +
                "130 CLOSE #1:\n"
                "200 PRINT #9: \"DONE\"\n"
                "210 CLOSE #9:\n"
                "220 SYSTEM\n"
                "900 E = ERR\n"
                "910 CONTINUE\n";
            ASSERT_EQ(s.start(ZQ_BIN_DIR, "", program), "") << s.log();
            ASSERT_TRUE(waitFor([&] { return s.read("out.txt").find("DONE") != std::string::npos; }, 120s))
                << s.read("out.txt") << s.log();
            s.stop();
            const std::string notes = s.read("out.txt");
            const int failedAt = notedNumber(notes, "FULL AT ");
            ASSERT_NE(notes.find("ERROR 4239"), std::string::npos) << notes;
            const zqtest::InternalRecords file = readDisplay(s.read("small/w.txt"));
            EXPECT_EQ(file.fault, "");
            for (std::size_t i = 0; i < file.texts.size(); ++i)
                ASSERT_EQ(file.texts[i].size(), 15u) << "line " << i + 1 << ": " << file.texts[i];
            EXPECT_EQ(file.texts.size(), static_cast<std::size_t>(failedAt - 1 + (freed ? 1 : 0))) << notes;
            if (freed) {
                EXPECT_EQ(notedNumber(notes, "LAST ANSWERED "), 0) << notes;
                if (!file.texts.empty()) {
                    EXPECT_EQ(file.texts.back(), std::to_string(2000000 + failedAt) + "dddddddd");
                }
            }
        }
}


// Room first, with the real terminal (zqcombined too): this machine's files
// held alone gather a record only into room already the file's, so after
// the full disk's refusal every record answered OK is on disk however the
// session ends: END and then a stop from outside, a stop from outside
// while the program waits with the channel open.
TEST(TerminalFilesRoomFreed, StandAloneEveryEndingKeepsEveryRecordAnsweredOk)
{
    if (!haveXdotool())
        GTEST_SKIP() << "xdotool is needed";
    struct Ending {
        const char* name;
        const char* line220;
    } endings[] = {{"END, SIGTERM", "220 END\n"}, {"SIGTERM", "220 X = SLEEP(600)\n"}};
    for (const TerminalKind& k : TERMINAL_KINDS) {
        if (!k.gathered)
            continue;
        for (const Ending& e : endings) {
            SCOPED_TRACE(std::string(k.name) + ", " + e.name);
            SessionOptions options;
            options.logging = 3;
            Session s(std::string("termroomend") + (k.display ? "d" : "i"), options);
            SmallDisk disk(s.dir());
            if (!disk.missing().empty())
                GTEST_SKIP() << disk.missing();
            const std::string program = std::string("10 OPEN #9: \"NAME=out.txt,REPLACE,SHRI\", DISPLAY, OUTPUT\n") +
                                        "20 " + k.open + "\n30 ON ERROR GOTO 900\n40 FOR I = 1 TO 40000\n50 " +
                                        k.write +
                                        "\n60 IF E <> 0 THEN GOTO 80\n70 NEXT I\n"
                                        "80 PRINT #9: \"FULL AT\"; I; \"ERROR\"; E\n"
                                        "200 PRINT #9: \"DONE\"\n210 CLOSE #9:\n" +
                                        e.line220 + "900 E = ERR\n910 CONTINUE\n990 FORM C 16\n";
            ASSERT_EQ(s.start(ZQ_BIN_DIR, "", program), "") << s.log();
            ASSERT_TRUE(waitFor([&] { return s.read("out.txt").find("DONE") != std::string::npos; }, 120s))
                << s.read("out.txt") << s.log();
            const pid_t server = s.server();
            int status = 0;
            if (std::string(e.name) != "SIGTERM") // END: READY comes after the run's close
                std::this_thread::sleep_for(1s); // stands for "the run has ended"
            ::kill(server, SIGTERM);
            EXPECT_TRUE(waitFor([&] { return ::waitpid(server, &status, WNOHANG) == server; }, 60s));
            const std::string notes = s.read("out.txt");
            const int failedAt = notedNumber(notes, "FULL AT ");
            ASSERT_NE(notes.find("ERROR 4239"), std::string::npos) << notes;
            zqtest::InternalRecords file =
                k.display ? readDisplay(s.read("small/w.txt")) : readInternal(s.read("small/w.dat"));
            // Ended from outside, the process writes out but closes no channel:
            // an internal file's header keeps its count from the open.
            if (file.fault.rfind("the header counts", 0) == 0 && std::string(e.name) != "END, SIGTERM")
                file.fault.clear();
            EXPECT_EQ(file.fault, "");
            file.texts.push_back("LAST");
            int kept = 0;
            EXPECT_EQ(sequenceFault(file.texts, kept), "");
            EXPECT_EQ(kept, failedAt - 1) << notes;
            std::printf("[ count    ] %-20s %-14s answered OK %5d, on disk %5d\n", k.name, e.name, failedAt - 1, kept);
            std::fflush(stdout); // before the next session's fork copies it
        }
    }
}

} // namespace
