// Directives and OPTIONs of zqconfig.sys reach the units that act on them,
// end to end through the real zqserver: each case sets one up in the file
// (or at the CONFIG command) and looks at what a program or command then
// does.
#include "harness.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using zqlang::Console;
using zqlang::ConsoleRun;

constexpr int FIELD_MESSAGE = 1, FIELD_ERROR = 2;

struct DirectiveCase {
    const char* name;
    const char* config;               // zqconfig.sys ("" for none)
    std::vector<std::string> typed;   // at READY
    const char* shown;                // a screen text that holds this
    const char* notShown = nullptr;   // and none that holds this
};

void PrintTo(const DirectiveCase& c, std::ostream* os) { *os << c.name; }

class Directive : public ::testing::TestWithParam<DirectiveCase> {};

TEST_P(Directive, ReachesItsConsumer)
{
    const DirectiveCase& k = GetParam();
    Console c;
    if (*k.config)
        c.file("zqconfig.sys", k.config);
    for (const auto& line : k.typed)
        c.type(line);
    ConsoleRun r = c.run();
    EXPECT_TRUE(r.shows(k.shown)) << r.dump();
    if (k.notShown) {
        EXPECT_FALSE(r.shows(k.notShown)) << r.dump();
    }
}

// A program that reports the error its line 20 raises as "E <number>".
std::vector<std::string> trapped(const std::string& line20, std::vector<std::string> more = {})
{
    std::vector<std::string> lines = {"10 ON ERROR GOTO 90", "20 " + line20, "30 PRINT \"NO ERROR\"", "40 STOP",
                                      "90 PRINT \"E\";ERR"};
    lines.insert(lines.end(), more.begin(), more.end());
    lines.push_back("RUN");
    return lines;
}

const DirectiveCase DIRECTIVE_CASES[] = {
    // Stacks.
    {"ForStack", "FORSTACK 5\n",
     trapped("FOR A=1 TO 2 : FOR B=1 TO 2 : FOR C=1 TO 2 : FOR D=1 TO 2 : FOR E=1 TO 2 : FOR F=1 TO 2",
             {"25 NEXT F : NEXT E : NEXT D : NEXT C : NEXT B : NEXT A"}),
     "E 9004"},
    {"FlowStack", "FLOWSTACK 10\n", trapped("GOSUB 20"), "E 9003"},
    {"WorkStack", "WORKSTACK 500\n", trapped("A$=RPT$(\"x\",600)&\"y\""), "E 9001"},
    // Start-up values.
    {"Wsid", "WSID 7\n", {"PRINT \"W\";WSID$"}, "W07"},
    {"LoginName", "LOGIN_NAME Alice\n", {"PRINT \"L\";LOGIN_NAME$"}, "Lalice"},
    // The environment of OS commands.
    {"SetEnv", "SETENV ZQTESTVAR some value\n",
     {"SYSTEM -E sh -c 'test \"$ZQTESTVAR\" = \"some value\"'", "PRINT \"C\";CODE"}, "C 0"},
    // Files and collation.
    {"FileNamesUpperCase", "FILENAMES UPPER_CASE\n",
     {"10 OPEN #1: \"NAME=mixed.txt,REPLACE,RECL=10\", DISPLAY, OUTPUT", "20 PRINT FILE$(1)", "RUN"},
     "MIXED.TXT"},
    {"CollateAlternate", "COLLATE ALTERNATE\n", {"10 PRINT \"C\";\"1\"<\"A\"", "RUN"}, "C 0"},
    {"CollateNative", "COLLATE NATIVE\n", {"10 PRINT \"C\";\"1\"<\"A\"", "RUN"}, "C 1"},
    {"Substitute", "SUBSTITUTE [TAG] hello\n",
     {"10 OPEN #1: \"NAME=[TAG].txt,REPLACE,RECL=10\", DISPLAY, OUTPUT", "20 PRINT FILE$(1)", "RUN"}, "hello.txt"},
    {"WsidInFileNames", "WSID 7\n",
     {"10 OPEN #1: \"NAME=w[WSID].txt,REPLACE,RECL=10\", DISPLAY, OUTPUT", "20 PRINT FILE$(1)", "RUN"}, "w07.txt"},
    // Compiler and command mode.
    {"DimOnly", "DIMONLY ON\n", {"10 DIM A$*4", "20 A$=\"ok\"", "30 B=1", "LIST"}, "00020 A$=\"ok\"", "00030"},
    {"DimOnlyAtConfigCommand", "", {"CONFIG DIMONLY ON", "10 B=1", "CONFIG DIMONLY OFF", "20 C=1", "LIST"},
     "00020 C=1", "00010"},
    {"Option11KeepsUnreferencedVariables", "OPTION 11\n", {"10 X=5", "20 PRINT \"X\";X", "RUN", "10 Y=1", "RUN"},
     "X 5"},
    {"Style", "STYLE KEYWORDS LOWER COMMENTS MIXED\n", {"10 PRINT \"Ab\" ! one TWO", "LIST"},
     "00010 print \"Ab\" ! One Two"},
    // Display output.
    {"Option1FormDefaultCount", "OPTION 1\n",
     {"10 K=0", "20 PRINT USING 100: \"a\",\"b\"", "100 FORM K*C 3,C 2", "RUN"}, "a  b"},
    {"FormCountOfZeroWithoutOption1", "",
     {"10 K=0", "20 PRINT USING 100: \"a\",\"b\"", "100 FORM K*C 3,C 2", "RUN"}, "a b"},
    {"PageOverflow", "PAGEOFLOW 3\n",
     {"10 OPEN #1: \"NAME=p.txt,REPLACE,RECL=20\", DISPLAY, OUTPUT", "15 ON PAGEOFLOW GOTO 50",
      "20 FOR I=1 TO 5 : PRINT #1: I : NEXT I", "30 PRINT \"NOPAGE\" : STOP", "50 PRINT \"PAGE\";I", "RUN"},
     "PAGE 3"},
    // Numbers and dates.
    {"SearchCharOff", "SEARCH_CHAR OFF\n",
     {"10 DIM A$(2)*5", "20 A$(1)=\"^b\" : A$(2)=\"B\"", "30 PRINT \"S\";SRCH(A$,\"^b\")", "RUN"}, "S 1"},
    {"SearchCharDefault", "",
     {"10 DIM A$(2)*5", "20 A$(1)=\"^b\" : A$(2)=\"B\"", "30 PRINT \"S\";SRCH(A$,\"^b\")", "RUN"}, "S 2"},
    {"BaseYear", "BASEYEAR 1950\n", {"PRINT \"D\";DATE$(DAYS(10149,\"MDY\"),\"CCYY\")"}, "D2049"},
    {"S36Mode", "S/36-MODE ON\n", {"10 PRINT USING 100: -5", "20 PRINT CNVRT$(\"PIC(#ZZ)\",-7)", "100 FORM PIC(#ZZ)",
     "RUN"}, "- 7"},
    {"Option21", "OPTION 21\n", {"PRINT \"D\";DATE$(0,\"M/D/CCYY\")"}, "D12/31/1899"},
    {"Option56", "OPTION 56\n",
     {"10 DIM A$(2)*5", "20 A$(1)=\"x\" : A$(2)=\"y\"", "30 PRINT \"S\";SRCH(A$,\"q\")", "RUN"}, "S -1"},
};

INSTANTIATE_TEST_SUITE_P(Config, Directive, ::testing::ValuesIn(DIRECTIVE_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// Directives whose settings live in the terminal are sent to it.
TEST(Config, TerminalSettingsAreSent)
{
    Console c;
    c.file("zqconfig.sys", "CLIENT_CURRENT_DIR /tmp\nCLIENT_SERVER RECONNECT_AFTER=5 RECONNECT_TIME=30\n"
                           "PDF_READER evince\nCOLOR [X]#112233\nOPTION 64 9\n");
    c.type("PRINT 1");
    ConsoleRun r = c.run();
    for (const char* frame : {"IN 10046 SET_DIRECTORY_CALL t:/tmp", "IN 10138 SET_RECONNECT_TIMEOUTS_ASYNC i:5 i:30",
                              "IN 10123 DEFAULT_PDF_ASYNC t:evince", "IN 10110 CONFIG_COLOR_ASYNC t:X i:1122867",
                              "IN 10129 SET_SCREENTIME_ASYNC i:9"})
        EXPECT_TRUE(r.has(frame)) << frame << r.dump();
}

// SHELL LIMIT stops an OS command that runs longer; SYSTEM -E keeps a
// nonzero exit code for SYSERR.
TEST(Config, ShellLimitAndExitCode)
{
    Console c;
    // A limit of a few seconds: a loaded machine may take more than one to
    // start the quick command.
    c.file("zqconfig.sys", "SHELL LIMIT 3\n");
    c.type({"SYSTEM sleep 20", "SYSTEM -E sh -c 'exit 3'", "PRINT \"S\";SYSERR;CODE"});
    const auto start = std::chrono::steady_clock::now();
    ConsoleRun r = c.run();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15)) << r.dump();
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 1), "4591") << r.dump();
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 2), "4300") << r.dump();
    EXPECT_TRUE(r.shows("S 3  3")) << r.dump();
}

// OPTION 4: a display file without line ends keeps whole records.
TEST(Config, Option4WritesWholeRecords)
{
    for (bool on : {false, true}) {
        Console c;
        if (on)
            c.file("zqconfig.sys", "OPTION 4\n");
        c.type({"10 OPEN #1: \"NAME=f.txt,REPLACE,RECL=6,EOL=NONE\", DISPLAY, OUTPUT", "20 PRINT #1: \"xy\"",
                "30 PRINT #1: \"z\"", "40 CLOSE #1:", "RUN"});
        ConsoleRun r = c.run();
        EXPECT_EQ(c.read("f.txt"), on ? "xy    z     " : "xyz") << r.dump();
    }
}

// A server folder is a folder, written with or without its final "/".
TEST(Config, ServerFolderWithOrWithoutItsSlash)
{
    for (const char* directive : {"ZQSERVER", "ZAROVARO"}) {
        for (const char* tail : {"", "/"}) {
            Console c;
            const fs::path folder = c.dir() / "srv";
            fs::create_directory(folder);
            c.file("zqconfig.sys", std::string(directive) + " :" + folder.string() + tail + "\n");
            c.type("PRINT 1");
            ConsoleRun r = c.run();
            EXPECT_TRUE(fs::exists(folder / "zarovaro.dat")) << directive << tail << r.dump();
            for (const auto& entry : fs::directory_iterator(c.dir()))
                EXPECT_EQ(entry.path().filename().string().find("zarovaro"), std::string::npos)
                    << entry.path() << r.dump();
        }
    }
}

// An older line of the history for each recall key; MAXRECALL keeps that
// many lines.
TEST(Config, MaxRecallCapsTheHistory)
{
    auto counted = [](const std::string& text) {
        static const char* digits = "0123456789ABCDEF";
        std::string bytes = {char(0), char(0), char(0), char(text.size())};
        bytes += text;
        std::string hex;
        for (unsigned char ch : bytes) {
            hex += digits[ch >> 4];
            hex += digits[ch & 15];
        }
        return hex;
    };
    for (const char* config : {"", "MAXRECALL 2\n"}) {
        Console c;
        if (*config)
            c.file("zqconfig.sys", config);
        for (const char* line : {"PRINT 1", "PRINT 2", "PRINT 3"})
            c.rule("on LINPUT_CALL once reply int 0 null null hex " + counted(line) + " int 0");
        for (int i = 0; i < 3; ++i)
            c.rule("on LINPUT_CALL once reply int 0 null null hex " + counted("") + " int 2");
        ConsoleRun r = c.run();
        auto prompts = r.lines("IN 10017 LINPUT_CALL");
        ASSERT_GE(prompts.size(), 7u) << r.dump();
        auto offers = [&](std::size_t k, const std::string& line) {
            return prompts[k].find(counted(line).substr(8)) != std::string::npos;
        };
        EXPECT_TRUE(offers(4, "PRINT 3")) << prompts[4];
        EXPECT_TRUE(offers(5, "PRINT 2")) << prompts[5];
        // After the oldest line kept, the newest again.
        EXPECT_TRUE(offers(6, *config ? "PRINT 3" : "PRINT 1")) << config << prompts[6];
    }
}

// OPTION 17: a sharing error that another process causes also shows on the
// status line.
TEST(Config, Option17ShowsSharingErrorsOnTheStatusLine)
{
    Console holder, other;
    const fs::path shared = holder.dir() / "shared";
    fs::create_directory(shared);
    const std::string server = "ZQSERVER :" + shared.string() + "\n";
    const std::string name = (shared / "data.txt").string();
    holder.file("zqconfig.sys", server);
    // The holder keeps the file until the test has made its two opens
    // (a minute at most), however slowly a loaded machine runs them.
    const std::string release = (holder.dir() / "release").string();
    holder.type({"10 OPEN #1: \"NAME=:" + name + ",REPLACE,RECL=10,NOSHR\", DISPLAY, OUTPUT",
                 "20 FOR I = 1 TO 600", "30 IF EXISTS(\":" + release + "\") THEN GOTO 60", "40 X=SLEEP(0.1)",
                 "50 NEXT I", "60 CLOSE #1:", "RUN"});
    ConsoleRun held;
    std::thread first([&] { held = holder.run(); });
    for (int i = 0; i < 1500 && !fs::exists(name); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    for (bool on : {false, true}) {
        Console c;
        c.file("zqconfig.sys", server + (on ? "OPTION 17\n" : ""));
        c.type({"10 OPEN #1: \"NAME=:" + name + ",RECL=10\", DISPLAY, INPUT", "RUN"});
        ConsoleRun r = c.run();
        EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 2), "4148") << r.dump();
        EXPECT_EQ(r.statusAtPrompt(FIELD_MESSAGE, 2) == "System Error  4148", on) << r.dump();
    }
    std::ofstream(release).put('\n');
    first.join();
}

// A file included again inside its own chain is refused where it is named,
// once for each such line, and the rest of the configuration is read; files
// included side by side are read each time, up to a bound on the pass; in
// process and over the client/server link alike.
TEST(Config, IncludesEndWhereAFileWouldIncludeItself)
{
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> files;
        int refusals;              // configuration messages that refuse an INCLUDE
        const char* refusalText;   // each of them holds this
        const char* screenTime;    // the OPTION 64 frame the configuration sent last
    };
    const std::string self = "INCLUDE zqconfig.sys\n";
    std::string fanOut;
    for (int i = 0; i < 300; ++i)
        fanOut += "INCLUDE one.sys\n";
    const Case cases[] = {
        {"itself five times", {{"zqconfig.sys", self + self + self + self + self + "OPTION 64 7\n"}}, 5,
         "zqconfig.sys is being read already", "i:7"},
        {"through another file",
         {{"zqconfig.sys", "INCLUDE b.sys\nOPTION 64 7\n"}, {"b.sys", "INCLUDE zqconfig.sys\nOPTION 64 6\n"}}, 1,
         "zqconfig.sys is being read already", "i:7"},
        {"one file twice side by side",
         {{"zqconfig.sys", "INCLUDE b.sys\nOPTION 64 7\nINCLUDE b.sys\n"}, {"b.sys", "OPTION 64 6\n"}}, 0, "",
         "i:6"},
        {"one file 300 times", {{"zqconfig.sys", fanOut + "OPTION 64 7\n"}, {"one.sys", "OPTION 64 6\n"}}, 1,
         "at most 256 files", "i:7"},
    };
    for (const Case& k : cases)
        for (zqlang::Link link : {zqlang::Link::IN_PROCESS, zqlang::Link::TLS}) {
            SCOPED_TRACE(std::string(k.name) + " " + zqlang::linkName(link));
            Console c(link);
            for (const auto& [name, text] : k.files)
                c.file(name, text);
            c.type("PRINT 1");
            const auto start = std::chrono::steady_clock::now();
            ConsoleRun r = c.run();
            EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60)) << r.dump();
            int refusals = 0;
            for (const std::string& frame : r.lines("IN ")) {
                const std::size_t text = frame.find(" t:");
                if (frame.find("CONFIG_MSG") == std::string::npos || text == std::string::npos)
                    continue;
                const std::string message = zqlang::decodeArgument(frame.substr(text + 1));
                if (message.rfind("INCLUDE refused", 0) != 0)
                    continue;
                ++refusals;
                EXPECT_NE(message.find(k.refusalText), std::string::npos) << message;
            }
            EXPECT_EQ(refusals, k.refusals) << r.dump();
            const std::vector<std::string> sent = r.lines("IN 10129 SET_SCREENTIME_ASYNC");
            ASSERT_FALSE(sent.empty()) << r.dump();
            EXPECT_NE(sent.back().find(k.screenTime), std::string::npos) << r.dump();
            EXPECT_TRUE(r.shows("1")) << r.dump();
        }
}

} // namespace
