// STATUS through the real zqserver: the reports against a known session
// (its configuration, open files, a file another session holds), the
// command's items and errors, and ENV$ of STATUS paths.
#include "harness.h"
#include "../services/odbc_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using zqlang::Console;
using zqlang::ConsoleRun;

// Each test queues files and typed commands on its own Console, runs the session, then checks what
// STATUS left behind. A report goes to a listing file through a ">name" item and is read back with
// read(), while error codes come from the run's status fields and PRINT output from its screen.
// The helpers split a listing into lines and look for whole lines, prefixes, sections or
// positions. Everything a session needs has to be queued before run(), and a check by prompt
// number depends on how many lines were typed before it. Error codes are compared as text, and an
// empty string means the command succeeded.
constexpr int FIELD_ERROR = 2;

// The lines of a listing file (each ends with "\r\n").
std::vector<std::string> linesOf(const std::string& text, bool* allCrLf = nullptr)
{
    // Empty text gives no lines and reports allCrLf as true, so a caller that needs content has to
    // check for it separately.
    std::vector<std::string> lines;
    bool crlf = true;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        // A last line without '\n' is still returned, and it does not clear the CRLF flag because
        // it has no line end to judge.
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        else if (end < text.size())
            crlf = false;
        lines.push_back(line);
        // Stepping past the '\n' means a closing line end adds no empty entry: "a\r\nb\r\n" gives
        // "a" and "b". After an unterminated last line, start is beyond size() and the loop stops.
        start = end + 1;
    }
    if (allCrLf)
        *allCrLf = crlf;
    return lines;
}

// Compares the whole line, so trailing spaces or extra text in the listing make the match fail.
bool hasLine(const std::vector<std::string>& lines, const std::string& line)
{
    for (const std::string& l : lines)
        if (l == line)
            return true;
    return false;
}

bool anyLineStartsWith(const std::vector<std::string>& lines, const std::string& prefix)
{
    // rfind with position 0 can only match at the start of the line, so a prefix found further
    // along does not count.
    for (const std::string& l : lines)
        if (l.rfind(prefix, 0) == 0)
            return true;
    return false;
}

// The lines from the first one equal to `from` up to the first one equal
// to `to` after it (not included); the rest when `to` does not follow.
std::vector<std::string> section(const std::vector<std::string>& lines, const std::string& from,
                                 const std::string& to)
{
    auto start = std::find(lines.begin(), lines.end(), from);
    if (start == lines.end())
        return {};
    // The search starts after the heading, so the result always holds at least the heading itself.
    // With "Duplicates", "A", "", "Unreferenced" and an empty `to`, it returns "Duplicates" and
    // "A".
    auto end = std::find(start + 1, lines.end(), to);
    return {start, end};
}

// The position of the first line holding text, or npos.
std::size_t lineHolding(const std::vector<std::string>& lines, const std::string& text)
{
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (lines[i].find(text) != std::string::npos)
            return i;
    // npos is larger than any real index, so an EXPECT_LT with a missing line on its right side
    // still passes. Assert that the line was found, or also use it on the left side of a
    // comparison.
    return std::string::npos;
}

// A saved program's bytes, whatever case the file name took.
std::string savedProgram(const Console& c, const std::string& stem)
{
    // Compares lower-cased names, then reads the file under the name it really has, since the file
    // system may tell cases apart. No match gives an empty string, which the caller must rule out
    // before comparing two programs.
    for (const auto& entry : fs::directory_iterator(c.dir())) {
        std::string name = entry.path().filename().string();
        std::string lower = name;
        // The cast to unsigned char is needed because tolower is undefined for negative values,
        // which a plain char can hold.
        for (char& ch : lower)
            ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        std::string wanted = stem + ".zq";
        for (char& ch : wanted)
            ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        if (lower == wanted)
            return c.read(name);
    }
    return "";
}

// Shared by the CONFIG test and both ENV$ tests. Their expectations depend on what is absent as
// well as what is present: options 2 and 14 are reported OFF because they are not set here, and
// [ORANGE] is the one colour defined.
const char* const KNOWN_CONFIG = "BASEYEAR 1950\n"
                                 "OPTION 26\n"
                                 "OPTION 5\n"
                                 "OPTION 22\n"
                                 "OPTION 99\n"
                                 "MAX_SORT_MEMORY 16 MB\n"
                                 "EDITOR vi, NOWAIT\n"
                                 "HELPDFLT mytopic,myhelp\n"
                                 "LOGIN_NAME alice\n"
                                 "COLOR [ORANGE] #FF8000\n"
                                 "KEYBOARD 0041 0042 0043 0044\n"
                                 "SUBSTITUTE ALPHA BETA\n"
                                 "PAGEOFLOW 55\n";

TEST(StatusCommand, ConfigReproducesTheConfigurationItWasGiven)
{
    Console c;
    c.file("zqconfig.sys", KNOWN_CONFIG);
    // Four reports in one command share one target, so all the expected lines are looked up in a
    // single listing.
    c.type("STATUS CONFIG COLORS KEYBOARD SUBSTITUTE >cfg.txt");
    ConsoleRun r = c.run();
    bool crlf = false;
    const std::vector<std::string> lines = linesOf(c.read("cfg.txt"), &crlf);
    EXPECT_TRUE(crlf);
    // Several lines come back in the report's own form, not as they were typed: HELPDFLT gains
    // "is", the KEYBOARD values after the first are joined into 004200430044, and OPTION 99 shows
    // up in the line for the pair 98 and 99.
    for (const char* expected :
         {"BASEYEAR 1950", "MAX_SORT_MEMORY 16 MB", "EDITOR vi, NOWAIT", "HELPDFLT is mytopic,myhelp", "LOGIN_NAME alice",
          "PAGEOFLOW 55", "OPTION 26 is ON - suppress creation of .BAK files",
          "OPTION 5 is ON - default to ISAM indexes", "OPTION 22 is ON - use BTREE2 as the default BTREE type",
          "OPTION 14 is OFF - allow duplicate locks on the same record",
          "OPTIONS 98 and 99 check for NULL records is ON", "COLOR [ORANGE] #FF8000",
          "KEYBOARD 0041,004200430044", "Substitute ALPHA BETA"})
        EXPECT_TRUE(hasLine(lines, expected)) << expected << "\n" << c.read("cfg.txt") << r.dump();
    // Every numbered option has its line: 65 of them, and the NULL record pair.
    int options = 0;
    // The space in "OPTION " keeps it from matching "OPTIONS 98 and 99", so the pair needs its own
    // test. Each line adds 0 or 1 to the count.
    for (const std::string& l : lines)
        options += l.rfind("OPTION ", 0) == 0 || l.rfind("OPTIONS ", 0) == 0;
    EXPECT_EQ(options, 66);
    EXPECT_EQ(r.statusField(FIELD_ERROR), "");
}

TEST(StatusCommand, HeaderAloneWithoutItems)
{
    Console c;
    // The two program lines are entered but neither saved nor run, so the header has to describe a
    // program that exists only in memory.
    c.type({"10 PRINT 1", "20 END"}).type("STATUS >head.txt");
    ConsoleRun r = c.run();
    const std::vector<std::string> lines = linesOf(c.read("head.txt"));
    EXPECT_TRUE(anyLineStartsWith(lines, "WSID=  ")) << c.read("head.txt");
    EXPECT_TRUE(anyLineStartsWith(lines, "Program ID ")) << c.read("head.txt");
    bool mainLine = false;
    // Both words must be on the same line; finding them on different header lines would not count.
    for (const std::string& l : lines)
        mainLine |= l.find(" MAIN ") != std::string::npos && l.find("RUN") != std::string::npos;
    EXPECT_TRUE(mainLine) << c.read("head.txt");
    // A program never saved has no name to show.
    EXPECT_EQ(c.read("head.txt").find("Release"), std::string::npos) << c.read("head.txt");
    EXPECT_FALSE(anyLineStartsWith(lines, "Resource")) << c.read("head.txt");
    EXPECT_FALSE(anyLineStartsWith(lines, "BASEYEAR")) << c.read("head.txt");
}

TEST(StatusCommand, ItemsThatAreRefused)
{
    // One row per command, in the order typed. The row's position decides which prompt is checked,
    // so each row must stay a single typed line.
    struct Case {
        const char* command;
        const char* error;
    } cases[] = {
        {"STATUS >a.txt >b.txt", "1006"},   // a second target
        {"STATUS FILES one two", "1000"},   // a second word
        {"STATUS COLORS word", "1000"},     // a word after a report that takes none
        {"STATUS STACKS,RESET", "1000"},    // the comma ends the item: RESET is a word
        {"STATUS NOSUCH", "1000"},
        {"STATUS STACKS RESET >ok.txt", "1000"}, // RESET only when nothing follows
        {"STATUS >ok.txt STACKS RESET", ""},
        {"STATUS STACKS >ok2.txt -P", ""},
    };
    Console c;
    for (const Case& k : cases)
        c.type(k.command);
    ConsoleRun r = c.run();
    // Prompts count from 1 and rows from 0, so row 0, the double target, is checked at prompt 1.
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, static_cast<int>(i) + 1), cases[i].error) << cases[i].command << r.dump();
    EXPECT_NE(c.read("ok.txt").find("Work Stack"), std::string::npos);
}

TEST(StatusCommand, StacksShowsSizesAndTheBacktraceOfAStoppedProgram)
{
    Console c;
    c.file("zqconfig.sys", "WORKSTACK 600000\n");
    c.type({"10 GOSUB 100", "20 END", "100 LET X = 1", "110 PAUSE", "120 RETURN", "RUN", "STATUS STACKS >st.txt"});
    ConsoleRun r = c.run();
    const std::string text = c.read("st.txt");
    const std::vector<std::string> lines = linesOf(text);
    EXPECT_TRUE(anyLineStartsWith(lines, "Work Stack")) << text;
    EXPECT_NE(text.find(" in a GOSUB routine"), std::string::npos) << text << r.dump();
    EXPECT_NE(text.find("called by line 00010:01"), std::string::npos) << text;
    EXPECT_NE(text.find("Current Line=00110"), std::string::npos) << text;
}

TEST(StatusCommand, FilesListsOpenChannelsAndTheNameFormListsOnlyMatches)
{
    Console c;
    // The PAUSE keeps both channels open while STATUS runs. The second report asks for CUST in
    // capitals and has to find cust.dat.
    c.type({"10 OPEN #5: \"NAME=cust.dat,RECL=64,REPLACE\", INTERNAL, OUTIN, RELATIVE",
            "20 OPEN #6: \"NAME=other.dat,RECL=10,REPLACE\", DISPLAY, OUTPUT", "30 PAUSE", "RUN",
            "STATUS FILES >files.txt", "STATUS FILES CUST >cust.txt"});
    ConsoleRun r = c.run();
    const std::string files = c.read("files.txt");
    EXPECT_NE(files.find("Open File #  5"), std::string::npos) << files << r.dump();
    EXPECT_NE(files.find("Open File #  6"), std::string::npos) << files;
    EXPECT_NE(files.find("Internal, Outin, Relative,"), std::string::npos) << files;
    EXPECT_NE(files.find("Recl=  64"), std::string::npos) << files;
    EXPECT_NE(files.find("ZQCONFIG Drive Assignments:"), std::string::npos) << files;
    EXPECT_NE(files.find("Number of I/O retries: 0"), std::string::npos) << files;
    const std::string cust = c.read("cust.txt");
    EXPECT_NE(cust.find("cust.dat"), std::string::npos) << cust;
    EXPECT_EQ(cust.find("other.dat"), std::string::npos) << cust;
    EXPECT_EQ(cust.find("WSID="), std::string::npos) << cust;   // no header
}

// Uses two live sessions: a background one that keeps a file open, and a second one that asks who
// holds it. Both configurations name the same ZQSERVER folder, which is what lets one session see
// the other.
TEST(StatusCommand, LocksNamesTheWorkstationsThatHoldAFile)
{
    Console holder;
    const fs::path folder = holder.dir() / "shared";
    fs::create_directory(folder);
    const std::string config = "ZQSERVER :" + folder.string() + "\n";
    const std::string held = ":" + (folder / "held.dat").string();
    holder.file("zqconfig.sys", config + "LOGIN_NAME holder\nWSID 17\n");
    holder.file("shared/held.dat", "held contents");
    holder.type({"10 OPEN #1: \"NAME=" + held + ",SHR\", DISPLAY, INPUT",
                 "20 OPEN #2: \"NAME=ready.txt,REPLACE,RECL=10\", DISPLAY, OUTPUT", "30 CLOSE #2:",
                 "40 FOR I=1 TO 1000000000", "50 NEXT I", "RUN"});
    const pid_t pid = holder.start();
    // Must hold before the kill below: kill with 0 signals the test's own process group, and with
    // -1 every process it may signal.
    ASSERT_GT(pid, 0);
    // Waits at most 1000 times 10 ms, about ten seconds. Running out of time is not checked here
    // but after the holder has been stopped, so that a failed assertion cannot leave it running.
    for (int i = 0; i < 1000 && !holder.exists("ready.txt"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));

    Console con;
    con.file("zqconfig.sys", config + "LOGIN_NAME asker\nWSID 3\n");
    // The order matters. The OPEN at prompt 2 asks for NOSHR on a file that is already open
    // elsewhere and is refused, and the STATUS LOCKS after it, given no name, reports on that same
    // file.
    con.type("STATUS LOCKS " + held + " >locks.txt")
        .type("OPEN #1: \"NAME=" + held + ",NOSHR\", DISPLAY, INPUT")
        .type("STATUS LOCKS >last.txt")
        .type("STATUS USERS >users.txt");
    ConsoleRun r = con.run();
    ::kill(pid, SIGKILL);
    // Collects the killed process before the checks start, because an ASSERT that fails would
    // leave the test at once.
    holder.finish(pid);
    ASSERT_TRUE(holder.exists("ready.txt"));
    const std::string locks = con.read("locks.txt");
    EXPECT_NE(locks.find("Current Users of"), std::string::npos) << locks << r.dump();
    EXPECT_NE(locks.find("Share/Res WSID Open Ses."), std::string::npos) << locks;
    bool holderLine = false;
    // The share mode, workstation 17 and login name must all be on one line; the name alone could
    // come from elsewhere in the listing.
    for (const std::string& l : linesOf(locks))
        holderLine |= l.rfind("INSHR", 0) == 0 && l.find("  17 1........ holder") != std::string::npos;
    EXPECT_TRUE(holderLine) << locks;
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 2), "4148") << r.dump();
    // The refused OPEN names the file for LOCKS without a name.
    EXPECT_NE(con.read("last.txt").find("holder"), std::string::npos) << con.read("last.txt");
    // Both sessions on the shared server file, in workstation order.
    const std::vector<std::string> users = linesOf(con.read("users.txt"));
    // The section runs up to the first empty line and is compared as a whole, so a third user or
    // the order 17, 03 would fail.
    const std::vector<std::string> listed = section(users, "current users on network:", "");
    EXPECT_EQ(listed, (std::vector<std::string>{"current users on network:", "03 asker", "17 holder"}))
        << con.read("users.txt");
}

TEST(StatusCommand, EnvQueriesAnswerFromTheTree)
{
    Console c;
    c.file("zqconfig.sys", KNOWN_CONFIG);
    // The queries run inside a program because the MAT forms of ENV$ fill arrays that must be
    // dimensioned first. The filter "OPTION 2 " ends in a space, which keeps OPTION 22 and OPTION
    // 26 out and leaves one line.
    c.type({"10 DIM A$(1)*20, L$(1)*200",
            "20 PRINT \"YEAR [\" & ENV$(\"STATUS.CONFIG.BASEYEAR\") & \"]\"",
            "30 PRINT \"ORANGE [\" & ENV$(\"status.colors.[orange]\") & \"]\"",
            "40 PRINT \"PLATFORM [\" & ENV$(\"SERVER_PLATFORM\") & \"]\"",
            "50 PRINT \"GOT \" & ENV$(\"STATUS.COLORS.LIST\", MAT A$)",
            "60 PRINT \"LIST\"; UDIM(A$)", "65 PRINT \"FIRST [\" & A$(1) & \"]\"",
            "70 PRINT \"GOT \" & ENV$(\"STATUS.CONFIG\", MAT L$, \"OPTION 2 \")",
            "80 PRINT \"FILTERED\"; UDIM(L$)", "85 PRINT \"LINE [\" & L$(1) & \"]\"",
            "90 PRINT \"NONE [\" & ENV$(\"STATUS.NO.SUCH\") & \"]\"",
            "100 PRINT \"MAXSORT [\" & ENV$(\"STATUS.CONFIG.MAX_SORT_MEMORY\") & \"]\"",
            "RUN"});
    ConsoleRun r = c.run();
    EXPECT_TRUE(r.shows("YEAR [1950]")) << r.dump();
    // The query was written in lower case, so this also shows that path names are matched without
    // regard to case.
    EXPECT_TRUE(r.shows("ORANGE [#FF8000]")) << r.dump();
    EXPECT_TRUE(r.shows("PLATFORM [Linux]")) << r.dump();
    EXPECT_TRUE(r.shows("LIST 1")) << r.dump();
    // The outer brackets are printed by the program; the inner pair belongs to the colour's name.
    EXPECT_TRUE(r.shows("FIRST [[ORANGE]]")) << r.dump();
    EXPECT_TRUE(r.shows("FILTERED 1")) << r.dump();
    EXPECT_TRUE(r.shows("LINE [OPTION 2 is OFF - process keyboard values in control character range]")) << r.dump();
    EXPECT_TRUE(r.shows("NONE []")) << r.dump();
    // The tree returns the bare number, while the CONFIG listing shows the same setting as "16
    // MB".
    EXPECT_TRUE(r.shows("MAXSORT [16]")) << r.dump();
}

TEST(StatusCommand, EnvReportListsTreeNodesThroughItsFilter)
{
    Console c;
    c.file("zqconfig.sys", KNOWN_CONFIG);
    // The three commands try a plain word, a word excluded with "~", and a quoted list with one
    // word too many.
    c.type("STATUS ENV BASEYEAR >env.txt")
        .type("STATUS ENV ~COLOR >nocolor.txt")
        .type("STATUS ENV \"a,b,c, d\" >four.txt");
    ConsoleRun r = c.run();
    // The header, then only the lines that pass the filter.
    const std::vector<std::string> env = linesOf(c.read("env.txt"));
    // Has to be an ASSERT: back() on an empty vector is undefined.
    ASSERT_FALSE(env.empty()) << r.dump();
    EXPECT_TRUE(anyLineStartsWith(env, "WSID=")) << c.read("env.txt");
    EXPECT_EQ(env.back(), "ENV$(\"STATUS.CONFIG.BASEYEAR\") is \"1950\"") << c.read("env.txt") << r.dump();
    // Together with the check on the last line, this shows that the matching node is the only one
    // listed.
    EXPECT_EQ(std::count_if(env.begin(), env.end(), [](const std::string& l) { return l.rfind("ENV$", 0) == 0; }), 1);
    const std::string all = c.read("nocolor.txt");
    EXPECT_NE(all.find("ENV$(\"STATUS.CONFIG.PAGEOFLOW\") is \"55\""), std::string::npos) << all;
    EXPECT_NE(all.find("ENV$(\"SERVER_PLATFORM.ZQ_BUILD_TYPE\") is \"Release\""), std::string::npos) << all;
    // Searches the whole listing, so the word may not appear in any path or value, nor in the
    // header.
    EXPECT_EQ(all.find("COLOR"), std::string::npos) << all;
    // A fourth filter word ends the report before it writes; the command
    // itself still succeeds.
    EXPECT_EQ(c.read("four.txt").find("ENV$"), std::string::npos) << c.read("four.txt");
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 3), "") << r.dump();
}

TEST(StatusCommand, DimsListsDuplicateUnreferencedAndUndimmedVariables)
{
    Console c;
    // Every typed line takes a prompt, program lines included. That puts the first STATUS DIMS at
    // prompt 9 and the one during the PAUSE at prompt 14; adding a line here shifts both numbers.
    // The two SAVE commands stand on either side of the check so that the saved bytes can be
    // compared.
    c.type({"10 DIM A(5), B$*20, UNUSED(3)", "20 DIM A(5)", "30 DEF FNSUM(P, Q) = P + Q",
            "40 LET TOTAL = FNSUM(A(1), 2) + N", "50 LET B$ = \"KEPT\" : LET A(2) = TOTAL", "60 END", "RUN",
            "SAVE BEFORE", "STATUS DIMS >dims.txt", "SAVE AFTER", "PRINT B$ & \"-\" & STR$(A(2))",
            // While the program waits at a PAUSE the check may not run.
            "60 PAUSE", "RUN", "STATUS DIMS >paused.txt", "GO"});
    ConsoleRun r = c.run();
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 9), "") << r.dump();
    const std::vector<std::string> lines = linesOf(c.read("dims.txt"));
    EXPECT_TRUE(anyLineStartsWith(lines, "WSID=")) << c.read("dims.txt");
    // A twice; UNUSED never named again; P and Q (parameters), TOTAL and N
    // used without a DIM. B$ is dimensioned once and used: in no list.
    EXPECT_EQ(section(lines, "Duplicates", ""), (std::vector<std::string>{"Duplicates", "A"})) << c.read("dims.txt");
    EXPECT_EQ(section(lines, "Unreferenced", ""), (std::vector<std::string>{"Unreferenced", "UNUSED"}))
        << c.read("dims.txt");
    EXPECT_EQ(section(lines, "Undimmed variables", ""),
              (std::vector<std::string>{"Undimmed variables", "P", "Q", "TOTAL", "N"}))
        << c.read("dims.txt");
    // The check leaves the finished run's values and the saved program alone.
    EXPECT_TRUE(r.shows("KEPT-2")) << r.dump();
    const std::string before = savedProgram(c, "BEFORE");
    // Without this, two missing files would compare as equal empty strings.
    ASSERT_FALSE(before.empty()) << r.dump();
    EXPECT_EQ(savedProgram(c, "AFTER"), before);
    // Refused while suspended: the error, and nothing written.
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 14), "1152") << r.dump();
    EXPECT_EQ(c.read("paused.txt"), "");
}

TEST(StatusCommand, DimsIgnoresLineTargetsOfALongProgram)
{
    // 300 lines: line n has index n - 1, so the indexes NEXT, GOSUB, ON
    // GOTO and IF ... ELSE name (256-262) are the dictionary numbers of the
    // arrays, which no line uses.
    Console c;
    std::vector<std::string> program = {"1 DIM V1(2), V2(2), V3(2), V4(2), V5(2), V6(2)"};
    for (int n = 2; n <= 300; ++n) {
        const std::string number = std::to_string(n);
        program.push_back(n == 255 ? "255 FOR I = 1 TO 2" : n == 257 ? "257 NEXT I" : number + " LET X = " + number);
    }
    // GOSUB 258 names index 257, the ON list gives 258 to 260, and the IF gives 261 and 262. The
    // program is never run, so the subroutine needs no RETURN.
    program.push_back("301 GOSUB 258");
    program.push_back("302 ON X GOTO 259, 260, 261");
    program.push_back("303 IF X = 1 THEN 262 ELSE 263");
    c.type(program).type("STATUS DIMS >dims.txt");
    ConsoleRun r = c.run();
    const std::vector<std::string> lines = linesOf(c.read("dims.txt"));
    // If a line target were taken for a variable, the array with that number would count as used
    // and be missing from this list.
    EXPECT_EQ(section(lines, "Unreferenced", ""),
              (std::vector<std::string>{"Unreferenced", "V1", "V2", "V3", "V4", "V5", "V6"}))
        << c.read("dims.txt") << r.dump();
    EXPECT_EQ(section(lines, "Undimmed variables", ""), (std::vector<std::string>{"Undimmed variables", "X", "I"}))
        << c.read("dims.txt");
}

TEST(StatusCommand, HeaderNamesProceduresStopPositionsAndTheErrorClause)
{
    Console c;
    c.file("inner.prc", "STATUS >procs.txt\nPRINT \"INNER\"\n");
    c.file("outer.prc", "PRINT \"OUTER\"\nSUBPROC inner.prc\nPRINT \"AFTER\"\n");
    c.type("PROC outer.prc")
        .type({"10 LET X = 1", "20 LET Y = 2 : PAUSE", "RUN", "STATUS >paused.txt", "GO",
               "20 LET Y = 2 : LET Z = Y / 0", "RUN", "STATUS >error.txt"});
    ConsoleRun r = c.run();
    const std::vector<std::string> procs = linesOf(c.read("procs.txt"));
    const std::size_t innerLine = lineHolding(procs, "inner.prc");
    const std::size_t outerLine = lineHolding(procs, "outer.prc");
    ASSERT_NE(innerLine, std::string::npos) << c.read("procs.txt") << r.dump();
    ASSERT_NE(outerLine, std::string::npos) << c.read("procs.txt");
    // Innermost first, numbered down from the depth.
    EXPECT_EQ(procs[innerLine].rfind("Procedure 2  Line   1  ", 0), 0u) << c.read("procs.txt");
    EXPECT_EQ(procs[outerLine].rfind("Procedure 1  Line   2  ", 0), 0u) << c.read("procs.txt");
    EXPECT_LT(innerLine, outerLine);

    // The clause numbers of the stop and of the error, not byte offsets.
    const std::vector<std::string> error = linesOf(c.read("error.txt"));
    // Compares the full line including its spacing, so the stop position, the error number and the
    // error position are all checked together.
    EXPECT_TRUE(hasLine(error, "Current Line=00020:02     Last Error=0006     Error Line=00020:02"))
        << c.read("error.txt") << r.dump();
    EXPECT_TRUE(anyLineStartsWith(error, "Last OS Error ")) << c.read("error.txt");
    const std::vector<std::string> paused = linesOf(c.read("paused.txt"));
    EXPECT_TRUE(anyLineStartsWith(paused, "Current Line=00020:02")) << c.read("paused.txt");
}

TEST(StatusCommand, LibraryListsLinksAndMemoryCountsArrays)
{
    Console c;
    // The library is saved and then cleared from memory, so FNTWICE can only be reached through
    // the LIBRARY statement of the second program. The PAUSE keeps the link and the array alive
    // for the report.
    c.type({"10 DEF LIBRARY FNTWICE(X) = X * 2", "SAVE MATHLIB", "CLEAR"})
        .type({"10 LIBRARY \"MATHLIB\": FNTWICE", "20 DIM BIG(20000)", "30 LET BIG(1) = FNTWICE(1)", "40 PAUSE",
               "RUN", "STATUS LIBRARY MEMORY >lib.txt"});
    ConsoleRun r = c.run();
    const std::string text = c.read("lib.txt");
    const std::vector<std::string> lines = linesOf(text);
    bool linkLine = false;
    bool programLine = false;
    // Takes each line by copy because it is upper-cased in place; the listing may show the
    // library's file name in another case.
    for (std::string l : lines) {
        for (char& ch : l)
            ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        linkLine |= l.rfind("     FNTWICE", 0) == 0 && l.find("MATHLIB") != std::string::npos;
        programLine |= l.find("MATHLIB") != std::string::npos && l.find(" LIBRARY ") != std::string::npos &&
                       l.find("   1 LINK") != std::string::npos;
    }
    EXPECT_TRUE(linkLine) << text << r.dump();
    EXPECT_TRUE(programLine) << text;
    // The array's 20,000 numbers count as data.
    const std::size_t at = text.find("Used For Data ");
    ASSERT_NE(at, std::string::npos) << text;
    // The label is 14 characters long, so the number is read from just behind it; atoll skips
    // leading spaces. The lower bound is 20,000 * 8 = 160,000 bytes, and other data may add to it.
    EXPECT_GE(std::atoll(text.c_str() + at + 14), 20000LL * 8) << text;
    EXPECT_NE(text.find("Available Memory "), std::string::npos) << text;
    EXPECT_NE(text.find("Used For Code "), std::string::npos) << text;
}

TEST(StatusCommand, FilesListsReservedNames)
{
    Console c;
    c.file("kept.dat", "kept\n");
    // Reserves one name through OPEN and the other through PROTECT. The expected list has them in
    // that order.
    c.type({"10 OPEN #3: \"NAME=resv.dat,RECL=20,REPLACE,RESERVE\", INTERNAL, OUTPUT", "20 PAUSE", "RUN",
            "PROTECT kept.dat, RESERVE", "STATUS FILES >files.txt", "STATUS FILES RESV >resv.txt"});
    ConsoleRun r = c.run();
    const std::vector<std::string> files = linesOf(c.read("files.txt"));
    std::vector<std::string> reserved;
    for (const std::string& l : files)
        if (l.rfind("Filename Reserved  ", 0) == 0)
            reserved.push_back(l);
    // The exact count also protects the two index accesses that follow.
    ASSERT_EQ(reserved.size(), 2u) << c.read("files.txt") << r.dump();
    EXPECT_NE(reserved[0].find("resv.dat"), std::string::npos) << c.read("files.txt");
    EXPECT_NE(reserved[1].find("kept.dat"), std::string::npos) << c.read("files.txt");
    // After the channels and the drive table.
    EXPECT_GT(lineHolding(files, "Filename Reserved"), lineHolding(files, "Open File #  3"));
    // With a name, only the equal one.
    const std::string resv = c.read("resv.txt");
    // The name filters channels and reservations alike, so resv.dat appears in both parts of the
    // short report.
    EXPECT_NE(resv.find("Open File #  3"), std::string::npos) << resv;
    EXPECT_NE(resv.find("Filename Reserved  "), std::string::npos) << resv;
    EXPECT_EQ(resv.find("kept.dat"), std::string::npos) << resv;
}

TEST(StatusCommand, PrinterBtreeVerifyEncryptionAndDatabaseReports)
{
    zqodbc::OdbcEnvironment& odbc = zqodbc::OdbcEnvironment::instance();
    // Without a usable ODBC setup the test is skipped, not failed, and the reason is shown.
    if (!odbc.unavailable().empty())
        GTEST_SKIP() << odbc.unavailable();
    const std::string alpha = odbc.sqliteDataSource("statusalpha");
    const std::string zetaFile = (odbc.folder() / "statuszeta.db").string();
    // Removes a database left by an earlier run; a missing file is not an error for fs::remove.
    fs::remove(zetaFile);
    Console c;
    // The data sources in reverse name order; the printer table built in.
    c.file("zqconfig.sys", std::string("DATABASE ZETA CONNECTSTRING=DRIVER=") +
                               zqodbc::OdbcEnvironment::SQLITE_DRIVER + ";Database=" + zetaFile +
                               ";PWD=topsecret\n"
                               "DATABASE ALPHA DSN=" + alpha + "\n"
                               "PRINTER EPSON\n"
                               "PRINTER LASER [BOLD], 1B \"(s3B\"\n"
                               "PRINTER TYPE LASER SELECT WIN:/Laser\n"
                               "BTREE_VERIFY first.dat\n"
                               "BTREE_VERIFY second.dat\n");
    // The program creates the table in ALPHA before STATUS runs at prompt 5, so the DATABASE
    // report has a table to list there.
    c.type({"10 OPEN #1: \"DATABASE=ALPHA\", SQL \"CREATE TABLE people (id INTEGER, name VARCHAR(10))\", OUTPUT",
            "20 WRITE #1:", "30 CLOSE #1:", "RUN", "STATUS PRINTER BTREE_VERIFY ENCRYPTION DATABASE >svc.txt"});
    ConsoleRun r = c.run();
    const std::string text = c.read("svc.txt");
    const std::vector<std::string> lines = linesOf(text);
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 5), "") << r.dump();

    const std::size_t alphaLine = lineHolding(lines, "DATABASE ALPHA DSN=" + alpha);
    const std::size_t zetaLine = lineHolding(lines, "DATABASE ZETA CONNECTSTRING=");
    ASSERT_NE(alphaLine, std::string::npos) << text << r.dump();
    ASSERT_NE(zetaLine, std::string::npos) << text;
    EXPECT_LT(alphaLine, zetaLine) << text;
    // The key stays visible and only its value is masked; the next check makes sure the password
    // does not appear elsewhere in the listing.
    EXPECT_NE(lines[zetaLine].find("PWD=****"), std::string::npos) << lines[zetaLine];
    EXPECT_EQ(text.find("topsecret"), std::string::npos) << text;
    // ALPHA's table, listed under it.
    const std::size_t table = lineHolding(lines, "Table info for ");
    ASSERT_NE(table, std::string::npos) << text;
    EXPECT_NE(lines[table].find("people"), std::string::npos) << lines[table];
    EXPECT_LT(alphaLine, table);
    // The table must stand between the two data sources, which ties it to ALPHA.
    EXPECT_LT(table, zetaLine);

    const std::size_t ciphers = lineHolding(lines, "Symmetric key ciphers:");
    const std::size_t digests = lineHolding(lines, "Message digest algorithms:");
    ASSERT_NE(ciphers, std::string::npos) << text;
    ASSERT_NE(digests, std::string::npos) << text;
    // The reports come in an order of their own, not the one typed: DATABASE, ENCRYPTION, PRINTER,
    // then BTREE_VERIFY. The position checks from here on depend on it.
    EXPECT_LT(zetaLine, ciphers);
    EXPECT_LT(ciphers, lineHolding(lines, "AES:256:CBC:128"));
    // Here the cipher's line is on the left side, so a missing line gives npos and fails, which
    // the check before this one would not notice.
    EXPECT_LT(lineHolding(lines, "AES:256:CBC:128"), digests);
    EXPECT_TRUE(hasLine(lines, "MD5")) << text;

    // The built-in table, the type selection and the type's substitution.
    const std::size_t epson = lineHolding(lines, "PRINTER EPSON");
    EXPECT_NE(epson, std::string::npos) << text;
    EXPECT_LT(digests, epson);
    EXPECT_TRUE(hasLine(lines, "PRINTER TYPE LASER SELECT WIN:/Laser")) << text;
    // The configured hex byte 1B is the escape character, and the report writes it as \E inside
    // one quoted string with the text that followed it.
    EXPECT_TRUE(hasLine(lines, "PRINTER LASER [BOLD],\"\\E(s3B\"")) << text;

    std::vector<std::string> verified;
    for (const std::string& l : lines)
        if (l.rfind("BTREE_VERIFY ", 0) == 0)
            verified.push_back(l);
    // Both files must be listed, in configuration order, and the count has to hold before the
    // entries are indexed.
    ASSERT_EQ(verified.size(), 2u) << text;
    EXPECT_NE(verified[0].find("first.dat"), std::string::npos) << text;
    EXPECT_NE(verified[1].find("second.dat"), std::string::npos) << text;
    EXPECT_LT(epson, lineHolding(lines, "BTREE_VERIFY "));
}

} // namespace
