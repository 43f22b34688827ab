// STATUS through the real zqserver: the reports against a known session
// (its configuration, open files, a file another session holds), the
// command's items and errors, and ENV$ of STATUS paths.
#include "harness.h"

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

constexpr int FIELD_ERROR = 2;

// The lines of a listing file (each ends with "\r\n").
std::vector<std::string> linesOf(const std::string& text, bool* allCrLf = nullptr)
{
    std::vector<std::string> lines;
    bool crlf = true;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        else if (end < text.size())
            crlf = false;
        lines.push_back(line);
        start = end + 1;
    }
    if (allCrLf)
        *allCrLf = crlf;
    return lines;
}

bool hasLine(const std::vector<std::string>& lines, const std::string& line)
{
    for (const std::string& l : lines)
        if (l == line)
            return true;
    return false;
}

bool anyLineStartsWith(const std::vector<std::string>& lines, const std::string& prefix)
{
    for (const std::string& l : lines)
        if (l.rfind(prefix, 0) == 0)
            return true;
    return false;
}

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
    c.type("STATUS CONFIG COLORS KEYBOARD SUBSTITUTE >cfg.txt");
    ConsoleRun r = c.run();
    bool crlf = false;
    const std::vector<std::string> lines = linesOf(c.read("cfg.txt"), &crlf);
    EXPECT_TRUE(crlf);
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
    for (const std::string& l : lines)
        options += l.rfind("OPTION ", 0) == 0 || l.rfind("OPTIONS ", 0) == 0;
    EXPECT_EQ(options, 66);
    EXPECT_EQ(r.statusField(FIELD_ERROR), "");
}

TEST(StatusCommand, HeaderAloneWithoutItems)
{
    Console c;
    c.type({"10 PRINT 1", "20 END"}).type("STATUS >head.txt");
    ConsoleRun r = c.run();
    const std::vector<std::string> lines = linesOf(c.read("head.txt"));
    EXPECT_TRUE(anyLineStartsWith(lines, "WSID=  ")) << c.read("head.txt");
    EXPECT_TRUE(anyLineStartsWith(lines, "Program ID ")) << c.read("head.txt");
    bool mainLine = false;
    for (const std::string& l : lines)
        mainLine |= l.find(" MAIN ") != std::string::npos && l.find("RUN") != std::string::npos;
    EXPECT_TRUE(mainLine) << c.read("head.txt");
    EXPECT_FALSE(anyLineStartsWith(lines, "Resource")) << c.read("head.txt");
    EXPECT_FALSE(anyLineStartsWith(lines, "BASEYEAR")) << c.read("head.txt");
}

TEST(StatusCommand, ItemsThatAreRefused)
{
    struct Case {
        const char* command;
        const char* error;
    } cases[] = {
        {"STATUS >a.txt >b.txt", "1006"},   // a second target
        {"STATUS FILES one two", "1000"},   // a second word
        {"STATUS COLORS word", "1000"},     // a word after a report that takes none
        {"STATUS STACKS,RESET", "1000"},    // the comma ends the item: RESET is a word
        {"STATUS NOSUCH", "1000"},
        {"STATUS DIMS", "1000"},            // not built: refused, not an empty list
        {"STATUS STACKS RESET >ok.txt", "1000"}, // RESET only when nothing follows
        {"STATUS >ok.txt STACKS RESET", ""},
        {"STATUS STACKS >ok2.txt -P", ""},
    };
    Console c;
    for (const Case& k : cases)
        c.type(k.command);
    ConsoleRun r = c.run();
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
    ASSERT_GT(pid, 0);
    for (int i = 0; i < 1000 && !holder.exists("ready.txt"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));

    Console con;
    con.file("zqconfig.sys", config + "LOGIN_NAME asker\nWSID 3\n");
    con.type("STATUS LOCKS " + held + " >locks.txt")
        .type("OPEN #1: \"NAME=" + held + ",NOSHR\", DISPLAY, INPUT")
        .type("STATUS LOCKS >last.txt");
    ConsoleRun r = con.run();
    ::kill(pid, SIGKILL);
    holder.finish(pid);
    ASSERT_TRUE(holder.exists("ready.txt"));
    const std::string locks = con.read("locks.txt");
    EXPECT_NE(locks.find("Current Users of"), std::string::npos) << locks << r.dump();
    EXPECT_NE(locks.find("Share/Res WSID Open Ses."), std::string::npos) << locks;
    bool holderLine = false;
    for (const std::string& l : linesOf(locks))
        holderLine |= l.rfind("INSHR", 0) == 0 && l.find("  17 1........ holder") != std::string::npos;
    EXPECT_TRUE(holderLine) << locks;
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 2), "4148") << r.dump();
    // The refused OPEN names the file for LOCKS without a name.
    EXPECT_NE(con.read("last.txt").find("holder"), std::string::npos) << con.read("last.txt");
}

TEST(StatusCommand, EnvQueriesAnswerFromTheTree)
{
    Console c;
    c.file("zqconfig.sys", KNOWN_CONFIG);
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
    EXPECT_TRUE(r.shows("ORANGE [#FF8000]")) << r.dump();
    EXPECT_TRUE(r.shows("PLATFORM [Linux]")) << r.dump();
    EXPECT_TRUE(r.shows("LIST 1")) << r.dump();
    EXPECT_TRUE(r.shows("FIRST [[ORANGE]]")) << r.dump();
    EXPECT_TRUE(r.shows("FILTERED 1")) << r.dump();
    EXPECT_TRUE(r.shows("LINE [OPTION 2 is OFF - process keyboard values in control character range]")) << r.dump();
    EXPECT_TRUE(r.shows("NONE []")) << r.dump();
    EXPECT_TRUE(r.shows("MAXSORT [16]")) << r.dump();
}

TEST(StatusCommand, EnvReportListsTreeNodesThroughItsFilter)
{
    Console c;
    c.file("zqconfig.sys", KNOWN_CONFIG);
    c.type("STATUS ENV BASEYEAR >env.txt")
        .type("STATUS ENV ~COLOR >nocolor.txt")
        .type("STATUS ENV \"a,b,c, d\" >four.txt");
    ConsoleRun r = c.run();
    // The header, then only the lines that pass the filter.
    const std::vector<std::string> env = linesOf(c.read("env.txt"));
    ASSERT_FALSE(env.empty()) << r.dump();
    EXPECT_TRUE(anyLineStartsWith(env, "WSID=")) << c.read("env.txt");
    EXPECT_EQ(env.back(), "ENV$(\"STATUS.CONFIG.BASEYEAR\") is \"1950\"") << c.read("env.txt") << r.dump();
    EXPECT_EQ(std::count_if(env.begin(), env.end(), [](const std::string& l) { return l.rfind("ENV$", 0) == 0; }), 1);
    const std::string all = c.read("nocolor.txt");
    EXPECT_NE(all.find("ENV$(\"STATUS.CONFIG.PAGEOFLOW\") is \"55\""), std::string::npos) << all;
    EXPECT_NE(all.find("ENV$(\"SERVER_PLATFORM.ZQ_BUILD_TYPE\") is \"Release\""), std::string::npos) << all;
    EXPECT_EQ(all.find("COLOR"), std::string::npos) << all;
    // A fourth filter word ends the report before it writes; the command
    // itself still succeeds.
    EXPECT_EQ(c.read("four.txt").find("ENV$"), std::string::npos) << c.read("four.txt");
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 3), "") << r.dump();
}

} // namespace
