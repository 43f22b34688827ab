// Keyed files that nobody can turn against their data, through the real
// zqserver: journals that are refused unless they belong to their data
// file, writers refused without their journal, completed WRITEs that a kill
// and every later command keep, a killed SORT that leaves its old output
// whole, and stale or damaged key files that answer an error.
#include "harness.h"

#include "zqs/keyed/journal.h"
#include "zqs/keyed/mappedfile.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using zqlang::Console;
using zqlang::ConsoleRun;
namespace fs = std::filesystem;
using namespace zq::keyed;

struct Engine {
    const char* name;
    const char* config; // typed first, "" for none
};

const Engine ENGINES[] = {{"Version1", ""}, {"Version2", "CONFIG OPTION 22"}, {"Isam", "CONFIG OPTION 5"}};

// The key of record I of the programs below: eight digits, all different,
// in no order.
constexpr const char* KEY_EXPRESSION = "STR$(10000000 + MOD(I * 7919, 9999991))";

// The header length of an internal file (0 while it has no header yet).
std::size_t headerLength(const std::string& file)
{
    return file.size() < 15 ? 0 : static_cast<unsigned char>(file[11]) | static_cast<unsigned char>(file[12]) << 8;
}

// Whole records of an internal file.
std::size_t recordCount(const std::string& file, int recl)
{
    const std::size_t headerLen = headerLength(file);
    if (headerLen == 0 || file.size() < headerLen)
        return 0;
    return (file.size() - headerLen) / static_cast<std::size_t>(recl + 1);
}

// A program that checks every key noted in p.dat against the keyed file
// data/key: "CHECKED n m" with m the keys missing, or the error of a read.
std::vector<std::string> checkProgram(const std::string& data, const std::string& key)
{
    return {"5 DIM T$*32",
            "10 OPEN #3: \"NAME=p.dat\", INTERNAL, INPUT, SEQUENTIAL",
            "20 OPEN #1: \"NAME=" + data + ",KFNAME=" + key + "\", INTERNAL, INPUT, KEYED",
            "30 READ #3, USING 191: I EOF 100",
            std::string("40 K$ = ") + KEY_EXPRESSION,
            "50 READ #1, USING 190, KEY=K$: X$, T$ NOKEY 80",
            "55 IF X$ <> K$ THEN PRINT \"WRONG \"; K$; \" \"; X$",
            "60 N = N + 1",
            "70 GOTO 30",
            "80 PRINT \"MISSING \"; K$",
            "85 M = M + 1",
            "90 GOTO 30",
            "100 PRINT \"CHECKED\"; N; M",
            "110 STOP",
            "190 FORM C 8, C 32",
            "191 FORM N 8"};
}

// Starts a writer of d.dat (keyed by d.key) that notes every WRITE that
// returned in p.dat, waits until it noted at least count, and kills it.
// Returns how many it had noted.
std::size_t runAndKill(Console& c, const Engine& e, const std::vector<std::string>& program, std::size_t count);

std::size_t writeAndKill(Console& c, const Engine& e, std::size_t count)
{
    return runAndKill(c, e,
                      {"10 OPEN #1: \"NAME=d.dat,KFNAME=d.key,KPS=1,KLN=8,RECL=40,NEW\", INTERNAL, OUTIN, KEYED",
                       "20 OPEN #2: \"NAME=p.dat,RECL=8,NEW\", INTERNAL, OUTPUT",
                       "30 FOR I = 1 TO 9000000",
                       std::string("40 WRITE #1, USING 190: ") + KEY_EXPRESSION + ", \"payload\"",
                       "50 WRITE #2, USING 191: I",
                       "60 NEXT I",
                       "190 FORM C 8, C 32",
                       "191 FORM N 8"},
                      count);
}

// Runs program (a writer that notes in p.dat what returned, as above) and
// kills it once it noted at least count: how many it had noted.
std::size_t runAndKill(Console& c, const Engine& e, const std::vector<std::string>& program, std::size_t count)
{
    c.clear();
    if (*e.config)
        c.type(e.config);
    c.type(program);
    c.type("RUN");
    const pid_t pid = c.start();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::size_t noted = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        noted = recordCount(c.read("p.dat"), 8);
        if (noted >= count)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ::kill(pid, SIGKILL);
    c.finish(pid);
    // The kill may land while the notes are being written out: the system
    // stops a write at a page boundary, and the last note can be cut. That
    // note is not counted; it goes, so that the notes read back to their end.
    const std::string notes = c.read("p.dat");
    const std::size_t whole = recordCount(notes, 8);
    if (headerLength(notes) > 0)
        fs::resize_file(c.dir() / "p.dat", headerLength(notes) + whole * 9);
    return whole;
}

// A program that runs one command and prints "label OK" or "label n" with
// the command's error.
std::vector<std::string> execute(const std::string& label, const std::string& command)
{
    return {"CLEAR", "5 ON ERROR GOTO 40", "10 EXECUTE \"" + command + "\"", "20 PRINT \"" + label + " OK\"",
            "30 STOP", "40 PRINT \"" + label + "\"; ERR", "RUN"};
}

std::string lineStarting(const ConsoleRun& r, const std::string& prefix)
{
    for (const std::string& t : r.screenTexts())
        if (t.rfind(prefix, 0) == 0)
            return t;
    return "";
}

// ---- completed WRITEs and the commands after a kill ----

struct AfterKill {
    const char* name;
    std::vector<std::string> commands; // typed after the kill
    const char* data;                  // the file checked, with
    const char* key;                   // this key file
};

class KilledWriter : public ::testing::TestWithParam<Engine> {};

// A writer is killed while its appends are held back; then each command
// runs on the files, and every WRITE that had returned is found by key.
TEST_P(KilledWriter, EveryCompletedWriteSurvivesTheCommandsAfter)
{
    const AfterKill cases[] = {
        {"OPEN", {}, "d.dat", "d.key"},
        {"INDEX REPLACE", {"INDEX d.dat d.key 1 8 REPLACE DUPKEYS -N"}, "d.dat", "d.key"},
        {"RENAME", {"RENAME d.dat e.dat"}, "e.dat", "d.key"},
        {"COPY", {"COPY d.dat e.dat", "INDEX e.dat e.key 1 8 -N"}, "e.dat", "e.key"},
        {"SORT", {"SORT ctl.txt -N", "INDEX s.dat s.key 1 8 -N"}, "s.dat", "s.key"},
    };
    for (const AfterKill& k : cases) {
        Console c;
        c.file("ctl.txt", "FILE d.dat,,,s.dat,,,,,R,N,REPLACE\nMASK 1,8,C,A\n");
        const std::size_t noted = writeAndKill(c, GetParam(), 300);
        ASSERT_GE(noted, 300u) << k.name;
        c.clear();
        for (const std::string& command : k.commands)
            c.type(command);
        c.type(checkProgram(k.data, k.key));
        c.type("RUN");
        ConsoleRun r = c.run();
        const std::string result = lineStarting(r, "CHECKED");
        EXPECT_EQ(result, "CHECKED " + std::to_string(noted) + "  0")
            << GetParam().name << ", " << k.name << ": " << r.dump();
        EXPECT_FALSE(r.shows("WRONG")) << k.name;
    }
}

// A writer that rewrites 200 records by key over and over is killed: every
// REWRITE that had returned is in the file, and every key finds its record.
TEST_P(KilledWriter, EveryCompletedRewriteSurvives)
{
    Console c;
    const std::size_t noted =
        runAndKill(c, GetParam(),
                   {"5 DIM K$*8",
                    "10 OPEN #1: \"NAME=d.dat,KFNAME=d.key,KPS=1,KLN=8,RECL=40,NEW\", INTERNAL, OUTIN, KEYED",
                    "20 OPEN #2: \"NAME=p.dat,RECL=8,NEW\", INTERNAL, OUTPUT",
                    "30 FOR I = 1 TO 200",
                    std::string("40 WRITE #1, USING 190: ") + KEY_EXPRESSION + ", 0",
                    "50 NEXT I",
                    "60 FOR L = 1 TO 9000000",
                    "70 I = MOD(L - 1, 200) + 1",
                    std::string("80 READ #1, USING 190, KEY=") + KEY_EXPRESSION + ": K$, V",
                    "90 REWRITE #1, USING 190: K$, L",
                    "100 WRITE #2, USING 191: L",
                    "110 NEXT L",
                    "190 FORM C 8, N 10",
                    "191 FORM N 8"},
                   2000);
    ASSERT_GE(noted, 2000u);
    // Record I holds the last rewrite noted for it (L = I, I + 200, ...) or
    // a later one whose note the kill lost.
    c.clear();
    c.type({"1 N = " + std::to_string(noted),
            "5 DIM K$*8, X$*8",
            "10 OPEN #1: \"NAME=d.dat,KFNAME=d.key\", INTERNAL, INPUT, KEYED",
            "20 FOR I = 1 TO 200",
            std::string("30 K$ = ") + KEY_EXPRESSION,
            "40 READ #1, USING 190, KEY=K$: X$, V NOKEY 90",
            "50 W = I + 200 * INT((N - I) / 200)",
            "60 IF V >= W AND MOD(V - 1, 200) + 1 = I THEN 80",
            "70 PRINT \"STALE\"; I; V; W",
            "75 B = B + 1",
            "80 NEXT I",
            "85 GOTO 100",
            "90 PRINT \"MISSING \"; K$",
            "95 B = B + 1",
            "97 GOTO 80",
            "100 PRINT \"CHECKED\"; B",
            "190 FORM C 8, N 10",
            "RUN"});
    ConsoleRun r = c.run();
    EXPECT_EQ(lineStarting(r, "CHECKED"), "CHECKED 0") << GetParam().name << ": " << r.dump();
}

// ---- journals that are not the data file's own ----

// The key file d.key of a data file d.dat with three records.
void makeKeyedFile(Console& c, const Engine& e)
{
    c.clear();
    if (*e.config)
        c.type(e.config);
    c.type({"10 OPEN #1: \"NAME=d.dat,KFNAME=d.key,KPS=1,KLN=8,RECL=40,NEW\", INTERNAL, OUTIN, KEYED",
            "20 FOR I = 1 TO 3", std::string("30 WRITE #1, USING 190: ") + KEY_EXPRESSION + ", \"payload\"",
            "40 NEXT I", "50 CLOSE #1:", "190 FORM C 8, C 32", "RUN"});
    c.run();
}

// The OPEN of d.dat keyed: "OPENED", or "ERROR n".
std::vector<std::string> openProgram()
{
    return {"10 OPEN #1: \"NAME=d.dat,KFNAME=d.key\", INTERNAL, INPUT, KEYED IOERR 40",
            "20 PRINT \"OPENED\"",
            "30 STOP",
            "40 PRINT \"ERROR\"; ERR",
            "RUN"};
}

// A journal sealed with one change: bytes at offset 0 of the file at
// victim, which the set names as the role it is given.
void plantJournal(const std::string& journalPath, const std::string& dataPath, const std::string& victim,
                  bool victimAsDataFile)
{
    Journal j;
    ASSERT_EQ(j.open(journalPath), 0);
    WriteSet set;
    const int victimFd = ::open(victim.c_str(), O_RDWR);
    const int dataFd = ::open(dataPath.c_str(), O_RDWR);
    ASSERT_GE(victimFd, 0);
    ASSERT_GE(dataFd, 0);
    MappedFile map;
    struct stat st;
    ::fstat(victimFd, &st);
    if (victimAsDataFile) {
        const int slot = set.addPlain(victimFd, st.st_size, identifyFile(victimFd));
        std::memcpy(set.change(slot, 0, 6, nullptr), "PWNED!", 6);
    } else {
        ::fstat(dataFd, &st);
        const int data = set.addPlain(dataFd, st.st_size, identifyFile(dataFd));
        std::uint8_t status = ' ';
        set.change(data, st.st_size, 1, &status);
        ASSERT_EQ(map.attach(victimFd, true), 0);
        const int slot = set.addMapped(map);
        std::memcpy(set.change(slot, 0, 6, nullptr), "PWNED!", 6);
    }
    ASSERT_EQ(j.seal(set), 0);
    map.detach();
    ::close(victimFd);
    ::close(dataFd);
}

TEST(KeyedJournal, JournalsThatAreNotTheDataFilesOwnAreRefusedAtOpen)
{
    struct Plant {
        const char* name;
        bool victimAsDataFile;
        const char* how; // "", "symlink", "hardlink", "owner"
    };
    const Plant plants[] = {
        {"a data file in another folder", true, ""},
        {"a key file that is no key file", false, ""},
        {"a journal that is a symbolic link", true, "symlink"},
        {"a journal with two names", true, "hardlink"},
        {"a journal owned by another user", true, "owner"},
    };
    for (const Plant& p : plants) {
        if (std::string(p.how) == "owner" && ::geteuid() != 0)
            continue; // only root can make a file of another owner
        Console c;
        makeKeyedFile(c, ENGINES[0]);
        const fs::path other = c.dir() / "other";
        fs::create_directory(other);
        const std::string victim = (other / "victim.txt").string();
        std::string original = "VICTIM-CONTENT";
        { std::FILE* f = std::fopen(victim.c_str(), "wb"); std::fputs(original.c_str(), f); std::fclose(f); }
        const std::string journal = (c.dir() / ".d.dat.zqj").string();
        const std::string how = p.how;
        const std::string planted = how == "symlink" || how == "hardlink" ? (other / "planted.zqj").string() : journal;
        plantJournal(planted, (c.dir() / "d.dat").string(), victim, p.victimAsDataFile);
        if (how == "symlink" || how == "hardlink")
            fs::remove(journal);
        if (how == "symlink")
            fs::create_symlink(planted, journal);
        if (how == "hardlink")
            fs::create_hard_link(planted, journal);
        if (how == "owner") {
            ASSERT_EQ(::chown(journal.c_str(), 65534, 65534), 0);
        }
        c.clear();
        c.type("CONFIG LOGGING 2, session.log");
        c.type(openProgram());
        ConsoleRun r = c.run();
        EXPECT_TRUE(r.shows("ERROR 4205")) << p.name << "\n" << r.dump();
        EXPECT_EQ(c.read("other/victim.txt"), original) << p.name << ": the planted bytes were written";
        EXPECT_NE(c.read("session.log").find("refused"), std::string::npos) << p.name << ": the log gives the reason";
    }
}

// A writer that may write the data and key files but not their journal
// is refused at OPEN; a reader is not, while the journal holds nothing.
TEST(KeyedJournal, AWriterWithoutItsJournalIsRefusedAtOpen)
{
    Console c;
    makeKeyedFile(c, ENGINES[0]);
    const fs::path journal = c.dir() / ".d.dat.zqj";
    ASSERT_TRUE(fs::exists(journal)) << "a keyed writer's OPEN makes the journal";
    struct stat data, made;
    ASSERT_EQ(::stat((c.dir() / "d.dat").c_str(), &data), 0);
    ASSERT_EQ(::stat(journal.c_str(), &made), 0);
    EXPECT_EQ(made.st_mode & 0777, data.st_mode & 0777) << "the journal is as open as its data file";
    if (::geteuid() == 0) {
        // The data and key files are everyone's to write; the journal only
        // its maker's.
        fs::permissions(journal, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                     fs::perms::others_read);
        // Every other file of the session is everyone's too.
        for (const auto& f : fs::directory_iterator(c.dir()))
            if (f.is_regular_file() && f.path() != journal)
                fs::permissions(f.path(), fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write |
                                              fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read,
                                fs::perm_options::add);
        c.runAs(65534, 65534);
    } else {
        fs::permissions(journal, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    }
    c.clear();
    c.type({"10 OPEN #1: \"NAME=d.dat,KFNAME=d.key\", INTERNAL, OUTIN, KEYED IOERR 40", "20 PRINT \"OUTIN OPENED\"",
            "30 GOTO 50", "40 PRINT \"OUTIN ERROR\"; ERR",
            "50 OPEN #2: \"NAME=d.dat,KFNAME=d.key\", INTERNAL, INPUT, KEYED IOERR 80", "60 PRINT \"INPUT OPENED\"",
            "70 STOP", "80 PRINT \"INPUT ERROR\"; ERR", "RUN"});
    ConsoleRun r = c.run();
    EXPECT_TRUE(r.shows("OUTIN ERROR 4205")) << r.dump();
    EXPECT_TRUE(r.shows("INPUT OPENED")) << r.dump();
}

// ---- SORT ----

// A SORT with REPLACE that is killed half way leaves the old output whole,
// and the next run takes over what it left.
TEST(KeyedUtilities, AKilledSortLeavesTheOldOutputWhole)
{
    Console c;
    c.file("ctl.txt", "FILE big.dat,,,s.dat,,,,,R,N,REPLACE\nMASK 1,8,C,D\n");
    c.type({"10 OPEN #1: \"NAME=big.dat,RECL=60,NEW\", INTERNAL, OUTPUT", "20 FOR I = 1 TO 400000",
            std::string("30 WRITE #1, USING 90: ") + KEY_EXPRESSION + ", \"x\"", "40 NEXT I", "50 CLOSE #1:",
            "90 FORM C 8, C 52", "RUN"});
    // The old output: a small sort of the first lines.
    c.file("old.txt", "FILE big.dat,,,s.dat,,,,,R,N,REPLACE\nRECORD I,1,8,C,\"10000000\",\"10100000\"\n"
                      "MASK 1,8,C,A\n");
    c.type("SORT old.txt -N");
    c.run();
    const std::string old = c.read("s.dat");
    ASSERT_GT(recordCount(old, 60), 0u);
    for (int attempt = 0; attempt < 3; ++attempt) {
        c.clear();
        c.type("CONFIG MAX_SORT_MEMORY 2MB");
        c.type("SORT ctl.txt -N");
        const pid_t pid = c.start();
        // Killed once the new output is being written beside the old one.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline && fs::file_size(c.dir() / "s.dat") == old.size() &&
               !(fs::exists(c.dir() / "s.dat.zqnew") && fs::file_size(c.dir() / "s.dat.zqnew") > 100000))
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ::kill(pid, SIGKILL);
        c.finish(pid);
        EXPECT_EQ(c.read("s.dat"), old) << "attempt " << attempt << ": the old output changed";
    }
    EXPECT_TRUE(c.exists("s.dat.zqnew")) << "the killed run's work file is left to the next run";
    c.clear();
    c.type("SORT ctl.txt -N");
    ConsoleRun r = c.run();
    EXPECT_EQ(recordCount(c.read("s.dat"), 60), 400000u) << r.dump();
    EXPECT_FALSE(c.exists("s.dat.zqnew")) << "the next run took its work file over";
}

// ---- stale and damaged key files ----

class StaleIndex : public ::testing::TestWithParam<Engine> {};

// A REWRITE by record number changes a record's key while its key file is
// not open: a read by the old key is an error, never the changed record;
// INDEX VERIFY reports the file, and INDEX REORG mends it.
TEST_P(StaleIndex, AnswersAnErrorAndVerifySaysSo)
{
    Console c;
    if (*GetParam().config)
        c.type(GetParam().config);
    c.type({"10 OPEN #1: \"NAME=d.dat,KFNAME=d.key,KPS=1,KLN=8,RECL=40,NEW\", INTERNAL, OUTIN, KEYED",
            "20 FOR I = 1 TO 9", "30 WRITE #1, USING 90: STR$(10000000 + I), \"payload\"", "40 NEXT I",
            "50 CLOSE #1:", "60 OPEN #2: \"NAME=d.dat\", INTERNAL, OUTIN, RELATIVE",
            "70 REWRITE #2, USING 90, REC=5: \"10999999\", \"changed\"", "80 CLOSE #2:", "90 FORM C 8, C 32",
            "RUN"});
    c.type(execute("STALE", "INDEX d.dat d.key 1 8 VERIFY -N"));
    c.type({"CLEAR", "5 DIM T$*32", "10 OPEN #1: \"NAME=d.dat,KFNAME=d.key\", INTERNAL, INPUT, KEYED",
            "20 READ #1, USING 90, KEY=\"10000005\": K$, T$ IOERR 50", "30 PRINT \"READ \"; K$", "40 GOTO 60",
            "50 PRINT \"READ ERROR\"; ERR", "60 READ #1, USING 90, KEY=\"10000004\": K$, T$",
            "70 PRINT \"NEXT TO IT \"; K$", "80 STOP", "90 FORM C 8, C 32", "RUN"});
    c.type(execute("REORG", "INDEX d.dat d.key 1 8 REORG -N"));
    c.type(execute("MENDED", "INDEX d.dat d.key 1 8 VERIFY -N"));
    ConsoleRun r = c.run();
    EXPECT_TRUE(r.shows("READ ERROR 4123")) << r.dump();
    EXPECT_FALSE(r.shows("READ 10999999")) << "the changed record came back for the old key";
    EXPECT_TRUE(r.shows("NEXT TO IT 10000004")) << r.dump();
    EXPECT_TRUE(r.shows("STALE 4123")) << "VERIFY of the stale file\n" << r.dump();
    EXPECT_TRUE(r.shows("REORG OK"));
    EXPECT_TRUE(r.shows("MENDED OK")) << "VERIFY after REORG\n" << r.dump();
}

// A key file with a block of zeroed bytes: INDEX VERIFY reports it, REORG
// builds it anew, and every record is found by key again.
TEST_P(StaleIndex, VerifyFindsZeroedBytes)
{
    Console c;
    if (*GetParam().config)
        c.type(GetParam().config);
    c.type({"10 OPEN #1: \"NAME=d.dat,KFNAME=d.key,KPS=1,KLN=8,RECL=40,NEW\", INTERNAL, OUTIN, KEYED",
            "20 FOR I = 1 TO 2000", std::string("30 WRITE #1, USING 90: ") + KEY_EXPRESSION + ", \"payload\"",
            "40 NEXT I", "50 CLOSE #1:", "90 FORM C 8, C 32", "RUN"});
    c.run();
    // 512 zeroed bytes in the middle of the key file.
    const fs::path key = c.dir() / "d.key";
    const auto size = fs::file_size(key);
    {
        const int fd = ::open(key.c_str(), O_RDWR);
        const std::vector<char> zeros(512, 0);
        ASSERT_EQ(::pwrite(fd, zeros.data(), zeros.size(), static_cast<off_t>(size / 2)), 512);
        ::close(fd);
    }
    c.clear();
    if (*GetParam().config)
        c.type(GetParam().config);
    c.type(execute("DAMAGED", "INDEX d.dat d.key 1 8 VERIFY -N"));
    c.type(execute("REORG", "INDEX d.dat d.key 1 8 REORG -N"));
    c.type({"CLEAR", "5 DIM T$*32", "10 OPEN #1: \"NAME=d.dat,KFNAME=d.key\", INTERNAL, INPUT, KEYED",
            "20 FOR I = 1 TO 2000",
            std::string("30 READ #1, USING 90, KEY=") + KEY_EXPRESSION + ": K$, T$ NOKEY 50", "40 GOTO 60",
            "50 M = M + 1", "60 NEXT I", "70 PRINT \"MISSING\"; M", "90 FORM C 8, C 32", "RUN"});
    ConsoleRun r = c.run();
    EXPECT_TRUE(r.shows("DAMAGED 4123")) << "VERIFY of the damaged file\n" << r.dump();
    EXPECT_TRUE(r.shows("REORG OK")) << r.dump();
    EXPECT_TRUE(r.shows("MISSING 0")) << r.dump();
}

// The entry of key K10148 (record 149) made to point past the data file's
// end, as a damaged key file can: its record cannot be read, and KEY= must
// then answer that the key is not there, never the record of the entry
// after it. Every copy of the record number in the key file (the entry's,
// and in a B-tree the full key's and any separator's) is changed alike.
// Reads that may pass on to the next entry still do.
TEST_P(StaleIndex, AKeyReadNeverAnswersTheRecordOfAnotherKey)
{
    Console c;
    if (*GetParam().config)
        c.type(GetParam().config);
    c.type({"10 OPEN #1: \"NAME=k.dat,KFNAME=k.key,KPS=1,KLN=6,RECL=13,NEW\", INTERNAL, OUTIN, KEYED",
            "20 FOR I = 0 TO 1999", "30 WRITE #1, USING 90: \"K\" & STR$(10000 + I), I", "40 NEXT I",
            "50 CLOSE #1:", "90 FORM C 6, N 7", "RUN"});
    c.run();
    std::string key = c.read("k.key");
    const std::string recno149("\x95\x00\x00\x00", 4), pastTheEnd("\x95\xcc\x00\x00", 4);
    int copies = 0;
    for (std::size_t at = key.find(recno149); at != std::string::npos; at = key.find(recno149, at + 4), ++copies)
        key.replace(at, 4, pastTheEnd);
    ASSERT_GE(copies, 1) << "the record number is in the key file";
    {
        const int fd = ::open((c.dir() / "k.key").c_str(), O_WRONLY | O_TRUNC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, key.data(), key.size()), static_cast<ssize_t>(key.size()));
        ::close(fd);
    }
    c.clear();
    if (*GetParam().config)
        c.type(GetParam().config);
    c.type({"CLEAR", "10 OPEN #1: \"NAME=k.dat,KFNAME=k.key\", INTERNAL, INPUT, KEYED",
            "20 READ #1, USING 90, KEY=\"K10148\": K$, N IOERR 50, NOKEY 50", "30 PRINT \"EXACT \"; K$",
            "40 GOTO 60", "50 PRINT \"EXACT ERROR\"; ERR",
            "60 READ #1, USING 90, KEY=\"K10147\": K$, N", "70 PRINT \"BEFORE \"; K$",
            "80 READ #1, USING 90, SEARCH>=\"K10148\": K$, N", "85 PRINT \"AT OR AFTER \"; K$", "88 STOP",
            "90 FORM C 6, N 7", "RUN"});
    ConsoleRun r = c.run();
    EXPECT_TRUE(r.shows("EXACT ERROR 4272")) << GetParam().name << ": " << r.dump();
    EXPECT_FALSE(r.shows("EXACT K10149")) << "the record of the next key came back for K10148";
    EXPECT_TRUE(r.shows("BEFORE K10147")) << r.dump();
    EXPECT_TRUE(r.shows("AT OR AFTER K10149")) << r.dump();
}

// A version-1 key file does not reuse the nodes its changes free: REWRITEs
// that move keys around make it grow, and INDEX REORG gives the space back
// with every key still found.
TEST(KeyedUtilities, ReorgGivesBackWhatRewritesLeftUnused)
{
    Console c;
    c.type({"5 DIM T$*32", "10 OPEN #1: \"NAME=d.dat,KFNAME=d.key,KPS=1,KLN=8,RECL=40,NEW\", INTERNAL, OUTIN, KEYED",
            "20 FOR I = 1 TO 200", "30 WRITE #1, USING 90: STR$(10000000 + I), \"payload\"", "40 NEXT I",
            "50 FOR J = 1 TO 40", "60 FOR I = 1 TO 200",
            "70 READ #1, USING 90, REC=I: K$, T$",
            "80 REWRITE #1, USING 90: STR$(10000000 + MOD(I * 37 + J * 1009, 99991) * 100 + I), T$",
            "85 NEXT I", "86 NEXT J", "87 CLOSE #1:", "90 FORM C 8, C 32", "RUN"});
    c.run();
    const auto grown = fs::file_size(c.dir() / "d.key");
    c.clear();
    c.type(execute("REORG", "INDEX d.dat d.key 1 8 REORG -N"));
    c.type(execute("VERIFY", "INDEX d.dat d.key 1 8 VERIFY -N"));
    ConsoleRun r = c.run();
    EXPECT_TRUE(r.shows("REORG OK")) << r.dump();
    EXPECT_TRUE(r.shows("VERIFY OK")) << r.dump();
    const auto reorganised = fs::file_size(c.dir() / "d.key");
    EXPECT_LT(reorganised * 4, grown) << "from " << grown << " to " << reorganised << " bytes";
}

// A writer that has the file alone holds its appends back in the journal,
// which grows meanwhile: when the channel closes, the journal gives the
// space back.
TEST(KeyedJournal, TheJournalGivesBackItsGrowthAtClose)
{
    Console c;
    c.type({"10 OPEN #1: \"NAME=d.dat,KFNAME=d.key,KPS=1,KLN=8,RECL=40,NEW\", INTERNAL, OUTIN, KEYED",
            "20 FOR I = 1 TO 5000", std::string("30 WRITE #1, USING 90: ") + KEY_EXPRESSION + ", \"payload\"",
            "40 NEXT I", "50 CLOSE #1:", "60 PRINT \"WRITTEN\"", "90 FORM C 8, C 32", "RUN"});
    ConsoleRun r = c.run();
    ASSERT_TRUE(r.shows("WRITTEN")) << r.dump();
    EXPECT_LE(fs::file_size(c.dir() / ".d.dat.zqj"), 65536u);
    EXPECT_EQ(recordCount(c.read("d.dat"), 40), 5000u);
}

// On a disk with little room left, keyed WRITEs take the room their records
// and keys need, not a megabyte allocated ahead. Needs a small file system
// of its own: run as root, the test mounts one.
TEST(KeyedJournal, WritesFitOnANearlyFullDisk)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a small file system needs root";
    Console c;
    const fs::path small = c.dir() / "small";
    fs::create_directory(small);
    if (std::system(("mount -t tmpfs -o size=640k tmpfs '" + small.string() + "'").c_str()) != 0)
        GTEST_SKIP() << "no tmpfs here";
    struct Unmount {
        std::string path;
        ~Unmount() { (void)!std::system(("umount '" + path + "'").c_str()); }
    } unmount{small.string()};
    // All but 160 KB taken.
    {
        std::FILE* f = std::fopen((small / "filler").c_str(), "wb");
        const std::vector<char> block(4096, 'f');
        for (int i = 0; i < 120; ++i)
            std::fwrite(block.data(), 1, block.size(), f);
        std::fclose(f);
    }
    c.type({"10 OPEN #1: \"NAME=small\\d.dat,KFNAME=small\\d.key,KPS=1,KLN=8,RECL=40,NEW\", INTERNAL, OUTIN, KEYED",
            "20 FOR I = 1 TO 300", std::string("30 WRITE #1, USING 90: ") + KEY_EXPRESSION + ", \"payload\" IOERR 80",
            "40 NEXT I", "50 CLOSE #1:", "60 PRINT \"WROTE\"; I - 1", "70 STOP", "80 PRINT \"FAILED AT\"; I; ERR",
            "90 FORM C 8, C 32", "RUN"});
    ConsoleRun r = c.run();
    EXPECT_TRUE(r.shows("WROTE 300")) << r.dump();
    EXPECT_EQ(recordCount(c.read("small/d.dat"), 40), 300u);
}

// A version-2 key file whose header counts a negative number of records: no
// program can open it keyed (4122), so VERIFY reports it and REORG builds it
// anew.
TEST(KeyedUtilities, VerifyOpensTheKeyFileAsAProgramWould)
{
    Console c;
    c.type("CONFIG OPTION 22");
    c.type({"10 OPEN #1: \"NAME=d.dat,KFNAME=d.key,KPS=1,KLN=8,RECL=40,NEW\", INTERNAL, OUTIN, KEYED",
            "20 FOR I = 1 TO 50", std::string("30 WRITE #1, USING 90: ") + KEY_EXPRESSION + ", \"payload\"",
            "40 NEXT I", "50 CLOSE #1:", "90 FORM C 8, C 32", "RUN"});
    c.run();
    {
        const int fd = ::open((c.dir() / "d.key").c_str(), O_RDWR);
        const unsigned char high = 0xFF;
        ASSERT_EQ(::pwrite(fd, &high, 1, 3), 1);
        ::close(fd);
    }
    c.clear();
    c.type("CONFIG OPTION 22");
    c.type(execute("OPEN", "INDEX d.dat d.key 1 8 VERIFY -N"));
    c.type(execute("REORG", "INDEX d.dat d.key 1 8 REORG -N"));
    c.type(execute("AGAIN", "INDEX d.dat d.key 1 8 VERIFY -N"));
    c.type({"CLEAR", "5 DIM T$*32", "10 OPEN #1: \"NAME=d.dat,KFNAME=d.key\", INTERNAL, INPUT, KEYED",
            "20 READ #1, USING 90, SEARCH>=\"0\": K$, T$", "30 PRINT \"FIRST \"; K$", "90 FORM C 8, C 32", "RUN"});
    ConsoleRun r = c.run();
    EXPECT_FALSE(r.shows("OPEN OK")) << r.dump();
    EXPECT_TRUE(r.shows("REORG OK")) << r.dump();
    EXPECT_TRUE(r.shows("AGAIN OK")) << r.dump();
    EXPECT_TRUE(r.shows("FIRST 1")) << r.dump();
}

INSTANTIATE_TEST_SUITE_P(Engines, KilledWriter, ::testing::ValuesIn(ENGINES),
                         [](const ::testing::TestParamInfo<Engine>& i) { return std::string(i.param.name); });
INSTANTIATE_TEST_SUITE_P(Engines, StaleIndex, ::testing::ValuesIn(ENGINES),
                         [](const ::testing::TestParamInfo<Engine>& i) { return std::string(i.param.name); });

} // namespace
