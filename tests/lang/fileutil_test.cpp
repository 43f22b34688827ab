// The file commands of the console: COPY, RENAME, FREE, DROP, DIR, TYPE,
// CHDIR, VERIFY, DATE and TIME, typed and run through EXECUTE.
#include "harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>
#include <sys/stat.h>
#include <utime.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using zqlang::Console;
using zqlang::ConsoleRun;

// Positions in the status line: what the console is doing, the message text, and the error number,
// which is empty after a command that worked.
constexpr int FIELD_STATUS = 0, FIELD_MESSAGE = 1, FIELD_ERROR = 2;

// Sets a file's last write time to a local date and time.
void setLocalTime(const fs::path& path, int year, int month, int day, int hour, int minute)
{
    std::tm tmv{};
    // The tm fields count years from 1900 and months from 0, so March 2024 is stored as 124 and 2.
    tmv.tm_year = year - 1900;
    tmv.tm_mon = month - 1;
    tmv.tm_mday = day;
    tmv.tm_hour = hour;
    tmv.tm_min = minute;
    // -1 lets mktime find out whether summer time applies on that date, so the hour given is the
    // hour a local listing shows. A fixed 0 could shift summer dates by an hour.
    tmv.tm_isdst = -1;
    utimbuf times{};
    times.actime = times.modtime = std::mktime(&tmv);
    ::utime(path.c_str(), &times);
}

// The screen texts from the first that starts with `from` up to and with
// the first after it that starts with `to`.
std::vector<std::string> screenSpan(const ConsoleRun& r, const std::string& from, const std::string& to)
{
    // Both end lines are part of the result. Without a line starting with `from` it is empty;
    // without one starting with `to` it runs to the last screen text, which the callers notice by
    // its size or its last line.
    std::vector<std::string> out;
    bool in = false;
    for (const auto& text : r.screenTexts()) {
        if (!in && text.rfind(from, 0) == 0)
            in = true;
        if (!in)
            continue;
        out.push_back(text);
        // The size check keeps the opening line from closing the span as well, should it start
        // with both texts.
        if (out.size() > 1 && text.rfind(to, 0) == 0)
            break;
    }
    return out;
}

std::string joined(const std::vector<std::string>& lines)
{
    std::string s;
    for (const auto& l : lines)
        s += l + "\n";
    return s;
}

// Screen texts arrive with their backslashes dropped by the record's
// decoding; compare names in that form.
std::string screenForm(std::string text)
{
    // For example C:\fix\*.* becomes C:fix*.*, the form in which the screen texts can be compared
    // with it.
    text.erase(std::remove(text.begin(), text.end(), '\\'), text.end());
    return text;
}

// True when a name directly in the folder starts with ~zqcopy, the mark of a copy's working file.
// Subfolders are not searched, so a test that copies between folders asks once for each.
bool leftoverCopies(const fs::path& dir)
{
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().rfind("~zqcopy", 0) == 0)
            return true;
    return false;
}

// The forms of COPY in one session: a single file, a wildcard that changes the extension, a folder
// as target, and lower case with a comma between the names.
TEST(CopyCommand, CopiesOneFileWildcardsAndIntoAFolder)
{
    Console con;
    con.file("report.dat", "report data").file("sales.dat", "sales data").file("old.bak", "old");
    // The folder has to exist before the session starts: "save" as a target means "into it" only
    // because it is a folder.
    fs::create_directory(con.dir() / "save");
    con.type("COPY report.dat first.txt")
        .type("COPY *.dat *.bak")
        .type("COPY *.dat save")
        .type("copy report.dat,second.txt");
    ConsoleRun r = con.run();
    // Prompt 0 comes before the first typed line, so prompt n carries the outcome of the nth
    // command.
    for (int prompt = 1; prompt <= 4; ++prompt)
        EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, prompt), "") << prompt << r.dump();
    EXPECT_EQ(con.read("first.txt"), "report data");
    EXPECT_EQ(con.read("second.txt"), "report data");
    // A replaced target gets the new contents.
    EXPECT_EQ(con.read("report.bak"), "report data");
    EXPECT_EQ(con.read("sales.bak"), "sales data");
    // The pattern *.bak builds target names from the sources, report.bak and sales.bak; a file
    // that merely matches it is left alone.
    EXPECT_EQ(con.read("old.bak"), "old");
    EXPECT_EQ(con.read("save/report.dat"), "report data");
    EXPECT_EQ(con.read("save/sales.dat"), "sales data");
    EXPECT_TRUE(r.shows("report.dat copied to   ")) << r.dump();
    EXPECT_FALSE(leftoverCopies(con.dir()));
}

TEST(CopyCommand, FailuresNameTheFileAndShowTheirText)
{
    struct Case {
        const char* command;
        const char* error;
        const char* message;
    };
    // The codes tell the kinds of refusal apart: 1006 for missing names, an unknown option, two
    // record lengths or a length of 0; 1003 for a quote left open; 610 for a second output, be it
    // PRINT or a listing file.
    const Case cases[] = {
        {"COPY nothing*.dat x.dat", "4152", "File Not Found"},
        {"COPY a.dat a.dat", "4299", "Cannot Copy To Itself"},
        {"COPY a.dat b.dat -N", "", ""},               // works, and quietly
        {"COPY missing.dat x.dat -N", "4152", ""},     // -N: no message
        {"COPY a.dat x.dat -Q", "1006", ""},
        {"COPY a.dat x.dat -3 -4", "1006", ""},
        {"COPY a.dat x.dat -0", "1006", ""},
        {"COPY \"a.dat x.dat", "1003", ""},
        {"COPY", "1006", ""},
        {"COPY a.dat x.dat PRINT PRINT", "610", ""},
        {"COPY a.dat x.dat >l.txt >m.txt", "610", ""},
    };
    for (const Case& c : cases) {
        // A new console for each case keeps the command at prompt 1 and the folder free of files
        // that an earlier case made, such as b.dat.
        Console con;
        con.file("a.dat", "A");
        con.type(c.command);
        ConsoleRun r = con.run();
        EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 1), c.error) << c.command << r.dump();
        const std::string message = r.statusAtPrompt(FIELD_MESSAGE, 1);
        if (*c.message != '\0')
            EXPECT_EQ(message, c.message) << c.command << r.dump();
        else
            EXPECT_EQ(message.find(" File"), std::string::npos) << c.command << r.dump();
    }
}

// Answers the -V prompts with keys: N skips, A copies this file and every
// later one without asking again.
TEST(CopyCommand, AsksBeforeEachFileWithV)
{
    Console con;
    con.file("a1.dat", "1").file("a2.dat", "2").file("a3.dat", "3");
    fs::create_directory(con.dir() / "save");
    // The two rules are used up in this order: the first question gets n, the second A. A third
    // question would find no rule left.
    con.rule("on KEYBOARD_CALL once when i:2 reply int 110"); // n
    con.rule("on KEYBOARD_CALL once when i:2 reply int 65");  // A
    con.type("COPY a?.dat save -V -O");
    ConsoleRun r = con.run();
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 1), "") << r.dump();
    // Counts the key waits the terminal was sent. The blank after i:2 keeps a longer number such
    // as i:20 from matching.
    const auto waits = std::count_if(r.frames.begin(), r.frames.end(), [](const std::string& f) {
        return f.rfind("IN ", 0) == 0 && f.find("KEYBOARD_CALL i:2 ") != std::string::npos;
    });
    // Three files but two questions: one is skipped, one is copied on the answer A, and the last
    // is copied without asking.
    EXPECT_EQ(waits, 2) << r.dump();
    EXPECT_TRUE(r.shows(" Copy? (y/n/all) ")) << r.dump();
    // Only the number of copies is checked, so the test does not depend on which file was asked
    // about first.
    const int copied = int(con.exists("save/a1.dat")) + int(con.exists("save/a2.dat")) + int(con.exists("save/a3.dat"));
    EXPECT_EQ(copied, 2) << r.dump();
}

// A copy into an existing target keeps the old target whole when the source
// cannot be read; COPY and RENAME are refused while another session holds
// the file.
TEST(CopyCommand, RefusedWhileAnotherSessionHoldsTheFile)
{
    Console holder;
    const fs::path folder = holder.dir() / "shared";
    fs::create_directory(folder);
    // Both sessions get this same line, and both name the held file by its full path behind a
    // colon, so they meet on one file although each runs from its own console.
    const std::string config = "ZQSERVER :" + folder.string() + "\n";
    const std::string held = ":" + (folder / "held.dat").string();
    holder.file("zqconfig.sys", config);
    holder.file("shared/held.dat", "held contents");
    // The order of the lines matters: ready.txt is made only after channel 1 holds the file, so
    // its presence proves the hold. The long loop then keeps the program, and with it the channel,
    // alive.
    holder.type({"10 OPEN #1: \"NAME=" + held + ",NOSHR\", DISPLAY, INPUT",
                 "20 OPEN #2: \"NAME=ready.txt,REPLACE,RECL=10\", DISPLAY, OUTPUT", "30 CLOSE #2:",
                 "40 FOR I=1 TO 1000000000", "50 NEXT I", "RUN"});
    const pid_t pid = holder.start();
    ASSERT_GT(pid, 0);
    // Waits up to 1000 times 10 ms, about ten seconds. Running out of time is not reported here
    // but by the check for ready.txt further down.
    for (int i = 0; i < 1000 && !holder.exists("ready.txt"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));

    Console con;
    con.file("zqconfig.sys", config);
    con.file("target.dat", "old target");
    con.type("COPY " + held + " target.dat")
        .type("RENAME " + held + " " + held + "2")
        .type("FREE " + held)
        .type("COPY target.dat " + held);
    // The whole second session has to run while the holder is still alive; the kill after it is
    // what ends the hold.
    ConsoleRun r = con.run();
    ::kill(pid, SIGKILL);
    holder.finish(pid);
    // Checked only now because a failed ASSERT leaves the test at once: any earlier, it would
    // leave the holder looping in the background.
    ASSERT_TRUE(holder.exists("ready.txt"));
    // The held file is the source of COPY, of RENAME and of FREE, and then the target of COPY; all
    // four give the same error and text.
    for (int prompt = 1; prompt <= 4; ++prompt) {
        EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, prompt), "4148") << prompt << r.dump();
        EXPECT_EQ(r.statusAtPrompt(FIELD_MESSAGE, prompt), "File Sharing Violation") << prompt << r.dump();
    }
    // The refusals must also leave no trace: both files keep their contents, no renamed file
    // appears, and neither folder keeps a working file.
    EXPECT_EQ(con.read("target.dat"), "old target");
    EXPECT_EQ(holder.read("shared/held.dat"), "held contents");
    EXPECT_FALSE(fs::exists(folder / "held.dat2"));
    EXPECT_FALSE(leftoverCopies(con.dir()));
    EXPECT_FALSE(leftoverCopies(folder));
}

// PROTECT READ of a file another session holds NOSHR is refused with 4148,
// leaves the file writable, and FILE$ names the file.
TEST(ProtectCommand, ReadRefusedWhileAnotherSessionHoldsTheFile)
{
    Console holder;
    const fs::path folder = holder.dir() / "shared";
    fs::create_directory(folder);
    const std::string config = "ZQSERVER :" + folder.string() + "\n";
    const std::string held = ":" + (folder / "held.dat").string();
    holder.file("zqconfig.sys", config);
    holder.file("shared/held.dat", "held contents");
    // As in the COPY test above, ready.txt appears only once channel 1 has the file, and the loop
    // keeps it open until the process is killed.
    holder.type({"10 OPEN #1: \"NAME=" + held + ",NOSHR\", DISPLAY, INPUT",
                 "20 OPEN #2: \"NAME=ready.txt,REPLACE,RECL=10\", DISPLAY, OUTPUT", "30 CLOSE #2:",
                 "40 FOR I=1 TO 1000000000", "50 NEXT I", "RUN"});
    const pid_t pid = holder.start();
    ASSERT_GT(pid, 0);
    for (int i = 0; i < 1000 && !holder.exists("ready.txt"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));

    Console con;
    con.file("zqconfig.sys", config);
    // The brackets make the printed name recognizable: the command line has a comma after
    // held.dat, so "held.dat]" can only come from FILE$.
    con.type("PROTECT " + held + ",READ").type("PRINT \"[\"&FILE$&\"]\"");
    ConsoleRun r = con.run();
    ::kill(pid, SIGKILL);
    holder.finish(pid);
    ASSERT_TRUE(holder.exists("ready.txt"));
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 1), "4148") << r.dump();
    EXPECT_TRUE(r.shows("held.dat]")) << r.dump();
    struct stat st {};
    ASSERT_EQ(::stat((folder / "held.dat").c_str(), &st), 0);
    // The owner's write bit is still set, so the refused PROTECT changed nothing on the disk.
    EXPECT_NE(st.st_mode & S_IWUSR, 0u);
}

// A record length after "-" copies an internal file record by record into
// records of that length; the copy reads back through OPEN.
TEST(CopyCommand, RecordCopyChangesTheRecordLength)
{
    Console con;
    // The second program uses the same line numbers 10, 20, 30, 40 and 90, so nothing of the first
    // is left in it. Its form N 8, C 12 covers the 20 bytes of a widened record, and its GOTO 20
    // reads on until the file ends.
    con.type({"10 OPEN #1: \"NAME=rec.dat,REPLACE,RECL=8\", INTERNAL, OUTPUT", "20 WRITE #1, USING 90: 5",
              "30 WRITE #1, USING 90: 6", "40 CLOSE #1:", "90 FORM N 8", "RUN"})
        .type("COPY rec.dat wide.dat -20")
        .type({"10 OPEN #1: \"NAME=wide.dat\", INTERNAL, INPUT", "20 READ #1, USING 90: X, Y$",
               "30 PRINT \"R=\";STR$(X)", "40 GOTO 20", "90 FORM N 8, C 12",
               "RUN"});
    ConsoleRun r = con.run();
    // Six typed lines, RUN included, come before COPY, which makes its outcome prompt 7.
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 7), "") << r.dump();
    const std::string copy = con.read("wide.dat");
    const std::string original = con.read("rec.dat");
    // Two records of 8 bytes with one status byte each take 2 * 9 = 18 bytes; anything above that
    // is the header. At 20 bytes a record they take 2 * 21 = 42, so the copy is 24 bytes longer.
    ASSERT_GT(original.size(), 18u);
    // The same header length, two records of 20 bytes and their status bytes.
    EXPECT_EQ(copy.size(), original.size() - 2 * 9 + 2 * 21) << r.dump();
    EXPECT_TRUE(r.shows("R=5")) << r.dump();
    EXPECT_TRUE(r.shows("R=6")) << r.dump();
}

// A file this session reserved can be copied over and stays reserved.
TEST(CopyCommand, OntoAFileThisSessionReserved)
{
    Console con;
    con.file("new.dat", "new").file("res.dat", "old");
    // The last command is part of the check: the RELEASE after the copy has to find the
    // reservation still there to end without an error.
    con.type("PROTECT res.dat, RESERVE").type("COPY new.dat res.dat").type("PROTECT res.dat, RELEASE");
    ConsoleRun r = con.run();
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 1), "") << r.dump();
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 2), "") << r.dump();
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 3), "") << r.dump();
    EXPECT_EQ(con.read("res.dat"), "new");
    EXPECT_FALSE(leftoverCopies(con.dir()));
}

// The commands build on each other: the refused RENAME leaves b.dat in place for the one with -F,
// and the last one starts from the z.dat that the first one made.
TEST(RenameCommand, RenamesAndRefusesToReplaceWithoutF)
{
    Console con;
    con.file("a.dat", "A").file("b.dat", "B").file("c.dat", "C").file("x1.txt", "1").file("x2.txt", "2");
    con.type("RENAME a.dat z.dat")
        .type("RENAME b.dat c.dat")
        .type("RENAME b.dat c.dat -F")
        .type("RENAME x*.txt *.log")
        .type("RENAME gone.dat y.dat")
        .type("RENAME z.dat @:z.dat");
    ConsoleRun r = con.run();
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 1), "") << r.dump();
    // Any error will do here; what counts is that c.dat was not replaced without -F.
    EXPECT_NE(r.statusAtPrompt(FIELD_ERROR, 2), "") << r.dump();
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 3), "") << r.dump();
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 4), "") << r.dump();
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 5), "4152") << r.dump();
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 6), "4138") << r.dump();
    EXPECT_FALSE(con.exists("a.dat"));
    EXPECT_EQ(con.read("z.dat"), "A");
    EXPECT_FALSE(con.exists("b.dat"));
    EXPECT_EQ(con.read("c.dat"), "B");
    EXPECT_EQ(con.read("x1.log"), "1");
    EXPECT_EQ(con.read("x2.log"), "2");
    EXPECT_TRUE(r.shows("renamed to  ")) << r.dump();
}

// FREE removes the files themselves, while DROP empties an internal file and leaves it in place.
// Both answer 4152 when nothing matches.
TEST(FreeAndDrop, DeleteFilesAndEmptyInternalFiles)
{
    Console con;
    con.file("t1.tmp", "1").file("t2.tmp", "2").file("keep.dat", "k");
    con.type({"10 OPEN #1: \"NAME=rec.dat,REPLACE,RECL=8\", INTERNAL, OUTPUT", "20 WRITE #1, USING 90: 5",
              "30 WRITE #1, USING 90: 6", "40 CLOSE #1:", "90 FORM N 8", "RUN"})
        .type("FREE *.tmp")
        .type("DROP rec.dat")
        .type("FREE none.tmp")
        .type("DROP none.dat");
    ConsoleRun r = con.run();
    // The five program lines and RUN are prompts 1 to 6, so the four file commands report at
    // prompts 7 to 10.
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 7), "") << r.dump();
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 8), "") << r.dump();
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 9), "4152") << r.dump();
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 10), "4152") << r.dump();
    EXPECT_FALSE(con.exists("t1.tmp"));
    EXPECT_FALSE(con.exists("t2.tmp"));
    EXPECT_TRUE(con.exists("keep.dat"));
    // The dropped file keeps its header, without records.
    ASSERT_TRUE(con.exists("rec.dat"));
    // The two records took 2 * 9 = 18 bytes behind the header. What is left has to be more than
    // nothing and less than 20 bytes.
    EXPECT_GT(con.read("rec.dat").size(), 0u);
    EXPECT_LT(con.read("rec.dat").size(), 20u) << con.read("rec.dat").size();
}

// A fixture folder: two files of known sizes and times, and a folder.
void makeFixture(Console& con)
{
    const fs::path fix = con.dir() / "fix";
    fs::create_directory(fix);
    // One size on each side of the change of unit: 999 is listed in bytes, 1500000 as 1464 KB,
    // since 1500000 / 1024 is 1464.8 and the fraction is dropped. Together they are 1500999 bytes,
    // listed as 1465 Kilobytes.
    con.file("fix/small.txt", std::string(999, 'x'));
    con.file("fix/large.dat", std::string(1500000, 'y'));
    fs::create_directory(fix / "sub");
    // The times are set after the contents, because writing a file would renew its time. The hours
    // try the 12-hour clock: 13:05 is listed as 1:05p, 0:10 as 12:10a and 12:00 as 12:00p.
    setLocalTime(fix / "small.txt", 2024, 3, 7, 13, 5);
    setLocalTime(fix / "large.dat", 2019, 11, 30, 0, 10);
    setLocalTime(fix / "sub", 2001, 1, 2, 12, 0);
    // Owner read and write plus group read is what -L shows as rw-r-----. Changing the permissions
    // leaves the last write time alone.
    fs::permissions(fix / "small.txt", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

// Compares the listing column by column, so a change of width, rounding or date form fails here
// first.
TEST(DirCommand, ListsAFixtureFolder)
{
    Console con;
    makeFixture(con);
    con.type("DIR fix -O").type("DIR fix -O -L -U");
    ConsoleRun r = con.run();
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 1), "") << r.dump();
    // Field 0 names the command while it runs, and is back at the prompt.
    const auto status = r.statusHistory(FIELD_STATUS);
    EXPECT_NE(std::find(status.begin(), status.end(), "DIR"), status.end()) << r.dump();
    EXPECT_EQ(r.statusAtPrompt(FIELD_STATUS, 1), r.statusAtPrompt(FIELD_STATUS, 0)) << r.dump();
    std::vector<std::string> listing = screenSpan(r, "Directory of", " 3 Files");
    // The heading, three entries and the totals. The folder counts among the 3 Files but adds
    // nothing to the kilobytes.
    ASSERT_EQ(listing.size(), 5u) << joined(listing) << r.dump();
    EXPECT_EQ(listing[0], screenForm("Directory of C:\\fix\\*.*"));
    EXPECT_EQ(listing[1], "large     dat     1464 KB 11/30/19  12:10a   large.dat");
    EXPECT_EQ(listing[2], "small     txt      999    03/07/24   1:05p   small.txt");
    EXPECT_EQ(listing[3], "sub            <DIR>      01/02/01  12:00p   sub");
    // Only the start of the totals is compared, as the free space depends on the disk the test
    // runs on.
    EXPECT_EQ(listing[4].rfind(" 3 Files, 1465 Kilobytes Used, ", 0), 0u) << listing[4];
    EXPECT_NE(listing[4].find(" Kilobytes Free"), std::string::npos) << listing[4];

    // -L shows the permission bits; -U leaves the long name out.
    const auto texts = r.screenTexts();
    std::vector<std::string> second;
    for (const auto& t : texts)
        if (t.rfind("rw-r-----", 0) == 0)
            second.push_back(t);
    // The permission text takes the place of the name at the start of the line, and with -U the
    // line ends after the time.
    ASSERT_EQ(second.size(), 1u) << r.dump();
    EXPECT_EQ(second[0], "rw-r-----          999    03/07/24   1:05p");
}

TEST(DirCommand, ColumnsAndBriefForms)
{
    Console con;
    fs::create_directory(con.dir() / "grid");
    // Nine files do not fill the rows evenly: four names to a line give 4, 4 and 1, which shows
    // how the last line is handled.
    for (char c = 'a'; c <= 'i'; ++c)
        con.file(std::string("grid/") + c + ".txt", "z");
    con.type("DIR grid -W").type("DIR grid -C").type("DIR grid\\*.txt -B -O");
    ConsoleRun r = con.run();
    std::vector<std::string> wide = screenSpan(r, "Directory of", " 9 Files");
    ASSERT_GE(wide.size(), 6u) << r.dump();
    EXPECT_EQ(wide[1], "a.txt               b.txt               c.txt               d.txt");
    EXPECT_EQ(wide[2], "e.txt               f.txt               g.txt               h.txt");
    EXPECT_EQ(wide[3], "i.txt");
    // The line before the totals is not compared. Nine files of one byte are less than a kilobyte
    // and count as 0.
    EXPECT_EQ(wide[5].rfind(" 9 Files, 0 Kilobytes Used", 0), 0u) << joined(wide);

    const auto texts = r.screenTexts();
    // -C fills downwards: nine names in up to four columns need three rows, so the first row reads
    // a, d, g where -W reads a, b, c, d.
    auto column = std::find(texts.begin(), texts.end(), "a.txt               d.txt               g.txt");
    ASSERT_NE(column, texts.end()) << r.dump();
    // Makes sure that two more texts follow before column[1] and column[2] are read.
    ASSERT_LT(column + 2, texts.end());
    EXPECT_EQ(column[1], "b.txt               e.txt               h.txt");
    EXPECT_EQ(column[2], "c.txt               f.txt               i.txt");
    EXPECT_TRUE(std::find(texts.begin(), texts.end(), screenForm("Directory of C:\\grid\\*.txt")) != texts.end())
        << r.dump();
    // The whole text must equal e.txt, so the -W row that merely begins with it does not count;
    // only -B puts the name on a line of its own.
    EXPECT_TRUE(std::find(texts.begin(), texts.end(), "e.txt") != texts.end()) << r.dump();
}

// A single > starts the file anew and >> adds to it, so list.txt holds all three listings in
// order. The option -B may stand after the file name too.
TEST(DirCommand, ListingToAFileReplacedOrAppended)
{
    Console con;
    makeFixture(con);
    con.type("DIR fix -O -B >list.txt").type("DIR fix\\small.txt >>list.txt").type("DIR fix\\sub >>list.txt -B");
    ConsoleRun r = con.run();
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 1), "") << r.dump();
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 2), "") << r.dump();
    // The folder sub is empty, which is an error although its heading was already written.
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 3), "4152") << r.dump();
    const std::string list = con.read("list.txt");
    // Position 0 ties the text to the start of the file. With -B the entries are bare names, and
    // the lines end in CR LF.
    EXPECT_EQ(list.rfind("Directory of C:\\fix\\*.*\r\nlarge.dat\r\nsmall.txt\r\nsub\r\n 3 Files, 1465 Kilobytes Used", 0),
              0u)
        << list;
    EXPECT_NE(list.find("Directory of C:\\fix\\small.txt\r\nsmall     txt      999    03/07/24   1:05p   small.txt\r\n"),
              std::string::npos)
        << list;
    // An empty folder: the heading, then 4152.
    EXPECT_NE(list.find("Directory of C:\\fix\\sub\\*.*\r\n"), std::string::npos) << list;
    // Nothing of it reached the console.
    EXPECT_FALSE(r.shows("Directory of")) << r.dump();
}

TEST(DirCommand, Errors)
{
    struct Case {
        const char* command;
        const char* error;
    };
    const Case cases[] = {
        {"DIR PRINT PRINT", "610"}, {"DIR -Q", "1006"}, {"DIR -A", "4152"}, {"DIR nosuch*.x", "4152"},
        // The type goes with the printer's open, which refuses a type for a printer device.
        {"DIR PRINT PRINTER_TYPE=LASER", "636"},
    };
    for (const Case& c : cases) {
        Console con;
        con.type(c.command);
        ConsoleRun r = con.run();
        EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 1), c.error) << c.command << r.dump();
    }
    // Heading first, then the error.
    Console con;
    // Repeats a failing case from the table to look at the screen this time: the heading is shown
    // even though the command ends with 4152.
    con.type("DIR -A");
    EXPECT_TRUE(con.run().shows(screenForm("Directory of C:\\*.*")));

    // A pattern never climbs out of the drive's root: it stops there.
    Console up;
    // Four steps up are more than there are folders above the start, so the pattern ends as z* in
    // the root.
    up.type("DIR ..\\..\\..\\..\\z*");
    ConsoleRun r = up.run();
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 1), "") << r.dump();
    const auto texts = r.screenTexts();
    EXPECT_TRUE(std::find(texts.begin(), texts.end(), screenForm("Directory of C:\\z*")) != texts.end()) << r.dump();
    // The pattern finds an entry with zqserver in its name there, which is why the command ends
    // without 4152.
    EXPECT_TRUE(r.shows("zqserver")) << r.dump();
}

// TYPE treats its outputs differently: the screen gets lines without the closing Ctrl-Z, a listing
// file gets every byte.
TEST(TypeCommand, ShowsTextAndSkipsInternalHeaders)
{
    Console con;
    // The last line has no line end, only the Ctrl-Z, so it shows whether the rest of a text is
    // still displayed.
    con.file("note.txt", "first line\r\nsecond line\r\nlast\x1a");
    con.type({"10 OPEN #1: \"NAME=rec.dat,REPLACE,RECL=6\", INTERNAL, OUTPUT", "20 WRITE #1, USING 90: \"RECONE\"",
              "30 CLOSE #1:", "90 FORM C 6", "RUN"})
        .type("TYPE note.txt")
        .type("TYPE rec.dat")
        .type("TYPE note.txt >copy.txt")
        .type("TYPE")
        .type("TYPE missing.txt");
    ConsoleRun r = con.run();
    // Four program lines and RUN come first, so the TYPE commands report at prompts 6 to 10.
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 6), "") << r.dump();
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 7), "") << r.dump();
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 8), "") << r.dump();
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 9), "1006") << r.dump();
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 10), "4152") << r.dump();
    EXPECT_EQ(r.statusAtPrompt(FIELD_MESSAGE, 10), "File Not Found") << r.dump();
    const auto texts = r.screenTexts();
    for (const char* line : {"first line", "second line", "last"})
        EXPECT_TRUE(std::find(texts.begin(), texts.end(), line) != texts.end()) << line << r.dump();
    EXPECT_FALSE(r.shows("\x1a")) << r.dump();
    // The record without the header in front of it.
    bool record = false;
    // The record may have other characters around it, so it is searched for inside the texts,
    // unlike the lines of note.txt, which must match whole.
    for (const auto& t : texts)
        record = record || t.find("RECONE") != std::string::npos;
    EXPECT_TRUE(record) << r.dump();
    // A replaced listing file gets the bytes as they are.
    EXPECT_EQ(con.read("copy.txt"), "first line\r\nsecond line\r\nlast\x1a");
}

// PRINT sends the listing through a printer channel: the spool command
// here copies the spool file, so its bytes are what the printer got.
TEST(PrintOption, DirAndTypeGoThroughTheSpooler)
{
    Console con;
    makeFixture(con);
    con.file("note.txt", "first line\r\nsecond line\r\nlast\x1a");
    // A model's "+" 2 5 0 sequence is substituted even with text before it.
    con.file("codes.bin", std::string("A+\x02\x05\x00\x0F\x00\x42" "B", 9));
    const std::string dirOut = (con.dir() / "dir.out").string();
    const std::string typeOut = (con.dir() / "type.out").string();
    const std::string codesOut = (con.dir() / "codes.out").string();
    // SPOOLCMD is set again before each PRINT, so each output lands in a file of its own; with one
    // setting the later copies would overwrite the first.
    con.type({"CONFIG PRINTER EPSON", "CONFIG SPOOLCMD cp [SPOOLFILE] " + dirOut, "DIR fix -O PRINT",
              "CONFIG SPOOLCMD cp [SPOOLFILE] " + typeOut, "TYPE note.txt PRINT",
              "CONFIG SPOOLCMD cp [SPOOLFILE] " + codesOut, "TYPE codes.bin PRINT"});
    ConsoleRun r = con.run();
    // The prompts of the three printing commands; the CONFIG lines are at 1, 2, 4 and 6.
    for (int prompt : {3, 5, 7})
        EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, prompt), "") << prompt << r.dump();
    const std::string dir = con.read("dir.out");
    EXPECT_EQ(dir.rfind("Directory of C:\\fix\\*.*\r\n"
                        "large     dat     1464 KB 11/30/19  12:10a   large.dat\r\n"
                        "small     txt      999    03/07/24   1:05p   small.txt\r\n"
                        "sub            <DIR>      01/02/01  12:00p   sub\r\n"
                        " 3 Files, 1465 Kilobytes Used",
                        0),
              0u)
        << dir;
    // The free space makes the end of the totals unknown, so only their closing line end is
    // checked.
    EXPECT_EQ(dir.substr(dir.size() - 2), "\r\n") << dir;
    // TYPE copies the bytes as they are: no line ends added, Ctrl-Z kept.
    EXPECT_EQ(con.read("type.out"), "first line\r\nsecond line\r\nlast\x1a");
    // The literal is split before B because a \x escape takes in every hex digit that follows, and
    // \x42B would be read as one character.
    EXPECT_EQ(con.read("codes.out"), std::string("A\x0F\x1B\x43\x42" "B")) << r.dump();
    // Nothing of it reached the console.
    EXPECT_FALSE(r.shows("Directory of")) << r.dump();
    EXPECT_FALSE(r.shows("first line")) << r.dump();
}

// -P waits for a key after a screenful; ATTN there ends the display.
TEST(TypeCommand, PagesAndStopsOnAttention)
{
    Console con;
    std::string text;
    // Numbered rows show exactly where the display stopped.
    for (int i = 1; i <= 40; ++i)
        text += "row" + std::to_string(i) + "\n";
    con.file("long.txt", text);
    // The rule answers the one wait of the first command with ATTN; the second command has no -P
    // and asks for no key.
    con.rule("on KEYBOARD_CALL once when i:2 reply int 1");
    con.type("TYPE long.txt -P").type("TYPE long.txt");
    ConsoleRun r = con.run();
    // Ending the display with ATTN is not an error.
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 1), "") << r.dump();
    const auto texts = r.screenTexts();
    // Both runs show row23 and only one shows row24, so the page ends right after row 23.
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "row23"), 2) << r.dump();
    // Only the run without paging got past the first screenful.
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "row24"), 1) << r.dump();
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "row40"), 1) << r.dump();
}

// Also covers the refusals: a folder that does not exist gives 4203, a drive that does not exist
// 4215.
TEST(ChdirCommand, ChangesTheDirectoryFilesAreFoundIn)
{
    Console con;
    fs::create_directory(con.dir() / "work");
    con.file("work/inner.txt", "inside");
    con.type("CHDIR work")
        .type("COPY inner.txt again.txt")
        .type("CHDIR nosuch")
        .type("CHDIR Q:")
        .type("CHDIR \\")
        .type("VERIFY");
    ConsoleRun r = con.run();
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 1), "") << r.dump();
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 2), "") << r.dump();
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 3), "4203") << r.dump();
    EXPECT_EQ(r.statusAtPrompt(FIELD_MESSAGE, 3), "Path Name Not Found") << r.dump();
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 4), "4215") << r.dump();
    EXPECT_EQ(r.statusAtPrompt(FIELD_MESSAGE, 4), "Bad Drive Specified") << r.dump();
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 5), "") << r.dump();
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 6), "") << r.dump();
    // Both names of the COPY were taken from the new directory: the source was found there, and
    // the copy was put there.
    EXPECT_EQ(con.read("work/again.txt"), "inside");
    EXPECT_TRUE(r.shows(screenForm("C:\\work\\"))) << r.dump();
    EXPECT_TRUE(r.shows("Verify is always on.")) << r.dump();
}

// Dates are read as month/day/year. February 29 is refused for 2001 and accepted for the leap year
// 2004; hour 25, month 13 and a letter for the day are refused with the same 1038.
TEST(DateAndTime, SetTheInterpreterClock)
{
    Console con;
    con.type("DATE 02/29/2001")
        .type("TIME 25:00:00")
        .type("DATE 02/29/2004")
        .type("TIME 10:11:12")
        .type("PRINT DATE$(\"M/D/CY\");\" \";TIME$")
        .type("DATE 13/01/2010")
        .type("DATE 1/x/2010");
    ConsoleRun r = con.run();
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 1), "1038") << r.dump();
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 2), "1038") << r.dump();
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 3), "") << r.dump();
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 4), "") << r.dump();
    // The last digit of the seconds is left out, so the clock may run on from 10:11:12 to 10:11:19
    // before PRINT without failing the test. The date shows that TIME left it alone.
    EXPECT_TRUE(r.shows("02/29/2004 10:11:1")) << r.dump();
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 6), "1038") << r.dump();
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 7), "1038") << r.dump();
}

// Each EXECUTE finishes before the next line runs: RENAME needs the dst.dat that COPY has just
// made.
TEST(FileCommands, RunFromAProgramThroughExecute)
{
    Console con;
    con.file("src.dat", "S");
    con.type({"10 EXECUTE \"COPY src.dat dst.dat\"", "20 EXECUTE \"RENAME dst.dat moved.dat\"",
              "30 EXECUTE \"COPY none.dat x.dat\"", "40 PRINT \"NOT REACHED\"", "RUN"});
    ConsoleRun r = con.run();
    EXPECT_EQ(con.read("moved.dat"), "S");
    EXPECT_FALSE(con.exists("dst.dat"));
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 5), "4152") << r.dump();
    EXPECT_FALSE(r.shows("NOT REACHED")) << r.dump();
}

} // namespace
