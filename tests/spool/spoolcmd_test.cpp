// Where a printer name prints, and the spool command built for it.
#include "zqs/spool/spoolcmd.h"

#include "zqs/shared/errnums.h"
#include "zqs/shared/printcalls.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

using namespace zq;

// Each row passes a name, a command and the two options to choosePrintPlace and compares the place
// that comes back. Rows that share a name differ in one input, so a failure points at the rule
// that input drives: "PRN:/10" is raw without a command and spooled with one.
TEST(SpoolPlace, KindAndMachineByNameCommandAndOptions)
{
    struct Case {
        const char* name;
        const char* command;
        bool option30, option31;
        int kind;
        bool terminal;
        int error;
    } cases[] = {
        {"PRN:/10", "", false, false, PRINT_KIND_RAW, true, 0},          // no command: the terminal's raw job
        {"PRN:/10", "lp [SPOOLFILE]", false, false, PRINT_KIND_SPOOL, false, 0},
        {"PRN:/10", "@lp [SPOOLFILE]", false, false, PRINT_KIND_SPOOL, true, 0}, // run on the terminal's machine
        {"PRN:@/10", "lp [SPOOLFILE]", false, false, PRINT_KIND_SPOOL, true, 0},
        {"WIN:/Laser", "lp [SPOOLFILE]", false, false, PRINT_KIND_PRINTER, true, 0},
        {"WIN:/Laser", "", false, true, PRINT_KIND_RAW, true, 0},        // OPTION 31: WIN: prints raw
        {"PREVIEW:/10", "", false, false, PRINT_KIND_PREVIEW, true, 0},
        {"PREVIEW:/10", "", false, true, 0, true, ERR_SPOOLING},
        {"PDF:/READER", "", false, false, PRINT_KIND_PDF, true, 0},
        {"DIRECT:/raw", "", false, false, PRINT_KIND_RAW, true, 0},
        {"WIN:/Laser", "", true, false, PRINT_KIND_SPOOL, false, 0},     // OPTION 30: the server spools
        {"PDF:@/READER", "", true, false, PRINT_KIND_PDF, true, 0},      // "@" still asks for the terminal
    };
    for (const Case& c : cases) {
        PrintPlace p = choosePrintPlace(c.name, c.command, c.option30, c.option31);
        EXPECT_EQ(p.error, c.error) << c.name << " / " << c.command;
        // A row that expects an error has no place to compare, so its kind 0 and terminal true are
        // only fillers.
        if (c.error)
            continue;
        EXPECT_EQ(p.kind, c.kind) << c.name << " / " << c.command;
        EXPECT_EQ(p.terminal, c.terminal) << c.name << " / " << c.command;
    }
}

// Base values for the token tests, which change single fields of the copy they get. The recorded
// name carries two tokens at once: "PRN:lp1/Laser" yields lp1 for [QUEUE] and Laser for [PRINTER].
SpoolTokens sample()
{
    SpoolTokens t;
    t.recordedName = "PRN:lp1/Laser";
    t.copies = 2;
    t.spoolFile = "/var/spool/zq/qvspl01.0";
    t.program = "REPORT";
    t.wsid = 7;
    return t;
}

// Numbers are quoted like text, so 2 copies become '2'. A leading "~" is removed and turns the
// replacement off for the whole command.
TEST(SpoolTokens, EveryTokenIsOneQuotedWord)
{
    struct Case {
        const char* command;
        const char* expected;
    } cases[] = {
        {"lp -d [PRINTER] -n [COPIES] [SPOOLFILE]", "lp -d 'Laser' -n '2' '/var/spool/zq/qvspl01.0'"},
        {"x [NAME=] [QUEUE] [PROGRAM] [WSID]", "x 'PRN:lp1/Laser' 'lp1' 'REPORT' '7'"},
        {"lp -n [COPIES] -n [COPIES]", "lp -n '2' -n '2'"},           // every occurrence
        {"lp [printer]", "lp [printer]"},                              // tokens are exact in case
        {"~lp -d [PRINTER] [SPOOLFILE]", "lp -d [PRINTER] [SPOOLFILE]"}, // "~": as written
    };
    for (const Case& c : cases) {
        // applySpoolTokens rewrites the string it is given, so each row needs its own copy of the
        // literal.
        std::string command = c.command;
        ASSERT_EQ(applySpoolTokens(command, sample()), 0) << c.command;
        EXPECT_EQ(command, c.expected);
    }
    SpoolTokens t = sample();
    // Nothing stands between the colon and the slash here, so the queue part is empty.
    t.recordedName = "PRN:/10";
    std::string command = "q=[QUEUE]";
    ASSERT_EQ(applySpoolTokens(command, t), 0);
    EXPECT_EQ(command, "q=' '") << "an empty queue is a blank";
}

// The value of a token is never read by the shell: a printer name full of
// shell syntax reaches the program as one argument, and nothing else runs.
TEST(SpoolTokens, ShellMetacharactersStayInTheirWord)
{
    namespace fs = std::filesystem;
    // The process id in the folder name keeps test processes that run at the same time out of each
    // other's files.
    const fs::path dir = fs::temp_directory_path() / ("zqspoolq-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    // This file appears only if some part of a value is run as a command, so its absence is
    // checked after every run.
    const std::string marker = (dir / "ran").string();
    const char* hostile[] = {"x; touch " "RAN", "$(touch RAN)", "`touch RAN`", "a'b\"c | touch RAN", "-n 5 && touch RAN"};
    for (const char* raw : hostile) {
        std::string name = raw;
        // Puts the marker's full path in place of RAN. The loop ends because the inserted path is
        // expected to hold no upper-case RAN; the file itself is named in lower case.
        for (std::size_t at; (at = name.find("RAN")) != std::string::npos;)
            name.replace(at, 3, marker);
        SpoolTokens t = sample();
        t.recordedName = "PRN:/" + name;
        // printf repeats its format for every argument, so a value split into two words would come
        // back as two lines and fail the comparison below.
        std::string command = "printf '%s\\n' [PRINTER] > " + (dir / "args").string();
        ASSERT_EQ(applySpoolTokens(command, t), 0);
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        std::ifstream in(dir / "args");
        std::stringstream got;
        got << in.rdbuf();
        EXPECT_EQ(got.str(), name + "\n") << command;
        EXPECT_FALSE(fs::exists(marker)) << command;
    }
    fs::remove_all(dir);
}

// Whatever quotes a command puts around a token, the value is the same text
// in that place, and nothing it holds runs.
TEST(SpoolTokens, EveryQuotingKeepsTheValueAsText)
{
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("zqspoolc-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string marker = (dir / "ran").string();
    const std::string out = (dir / "out").string();
    // The places are: bare, in double quotes, in single quotes, in a command substitution inside
    // double quotes, and between two literal single quotes. Every value is tried in every place.
    const char* templates[] = {
        "printf '%s\\n' x[PRINTER]y > OUT",
        "printf '%s\\n' \"x[PRINTER]y\" > OUT",
        "printf '%s\\n' 'x[PRINTER]y' > OUT",
        "printf '%s\\n' \"x$(printf '%s' [PRINTER])y\" > OUT",
        "printf '%s\\n' x\"'\"[PRINTER]\"'\"y > OUT",
    };
    // Several values are shaped to end a particular quoting early: the one starting with a
    // backslash and a double quote aims at double quotes, and "x)$(touch RAN" at the parenthesis
    // of the substitution.
    const char* hostile[] = {"$(touch RAN)", "`touch RAN`", "a'b\"c;touch RAN", "\\\" ; touch RAN ; \"",
                             "'\"'\"'$(touch RAN)", "${IFS}touch${IFS}RAN", "x)$(touch RAN"};
    for (const char* templ : templates) {
        for (const char* raw : hostile) {
            std::string value = raw;
            for (std::size_t at; (at = value.find("RAN")) != std::string::npos;)
                value.replace(at, 3, marker);
            SpoolTokens t = sample();
            t.recordedName = "PRN:/" + value;
            std::string command = templ;
            // The output path goes in before the tokens are applied, so it is part of the command
            // as written and gets no quoting. Each template holds OUT once.
            command.replace(command.find("OUT"), 3, out);
            ASSERT_EQ(applySpoolTokens(command, t), 0) << templ;
            EXPECT_EQ(std::system(command.c_str()), 0) << command;
            std::ifstream in(out);
            std::stringstream got;
            got << in.rdbuf();
            // Only the last template prints single quotes around the value, so its expected line
            // is x'value'y where the others give xvaluey.
            const bool quoted = std::string(templ).find("x\"'\"") != std::string::npos;
            EXPECT_EQ(got.str(), (quoted ? "x'" + value + "'y" : "x" + value + "y") + "\n") << command;
            EXPECT_FALSE(fs::exists(marker)) << command;
        }
    }
    fs::remove_all(dir);
}

// Where no value can be put safely, or a value holds a line end, nothing runs.
TEST(SpoolTokens, UnquotablePlacesRefuseTheCommand)
{
    const char* templates[] = {"echo $[PRINTER]", "echo \"$[PRINTER]\"", "echo `echo [PRINTER]`",
                               "echo ${X:-[PRINTER]}", "echo $(( [COPIES] + 1 ))", "echo \\\\[PRINTER]"};
    for (const char* templ : templates) {
        std::string command = templ;
        // The sample's values are plain (Laser and 2), so the refusal comes from the place of the
        // token alone.
        EXPECT_EQ(applySpoolTokens(command, sample()), ERR_SPOOLING) << templ;
    }
    SpoolTokens t = sample();
    // Here the place is an ordinary one and the line end in the value causes the refusal.
    t.recordedName = "PRN:/Laser\ntouch /tmp/x";
    std::string command = "lp -d [PRINTER]";
    EXPECT_EQ(applySpoolTokens(command, t), ERR_SPOOLING);
    // A value is never read again: one that looks like a token stays itself.
    t.recordedName = "PRN:/[SPOOLFILE]";
    // The printer's value is the text "[SPOOLFILE]", which must survive, while the real token
    // after it still becomes the file name.
    command = "echo [PRINTER] [SPOOLFILE]";
    ASSERT_EQ(applySpoolTokens(command, t), 0);
    EXPECT_EQ(command, "echo '[SPOOLFILE]' '/var/spool/zq/qvspl01.0'");
    // Inside a direct command's double quotes a quote is closed and given.
    command = "-W printf %s \"[PRINTER]\"";
    // The result is three pieces that touch and so form one word: "a", then a double quote inside
    // single quotes, then "b".
    t.recordedName = "PRN:/a\"b";
    ASSERT_EQ(applySpoolTokens(command, t), 0);
    EXPECT_EQ(command, "-W printf %s \"a\"'\"'\"b\"");
}

// The length is measured after replacement, quotes included. buildSpoolRun passes the error on and
// leaves the command empty, so a caller has nothing to run.
TEST(SpoolTokens, LongCommandsRunNothing)
{
    SpoolTokens t = sample();
    t.spoolFile = std::string(146, 'f'); // "lp " and two quotes make 151
    std::string command = "lp [SPOOLFILE]";
    EXPECT_EQ(applySpoolTokens(command, t), ERR_TOO_MANY_NESTED);
    SpoolRun run;
    EXPECT_EQ(buildSpoolRun("lp [SPOOLFILE]", t, false, run), ERR_TOO_MANY_NESTED);
    EXPECT_TRUE(run.command.empty());
    // A command too long as written (no tokens to shorten it).
    EXPECT_EQ(buildSpoolRun("~" + std::string(201, 'c'), sample(), false, run), ERR_TOO_MANY_NESTED);
    // The limit for a command as written lies exactly here: 200 characters after the "~" pass and
    // 201 do not, though 151 was already too long for a command with its tokens replaced.
    EXPECT_EQ(buildSpoolRun("~" + std::string(200, 'c'), sample(), false, run), 0);
}

// The flags add up from 0x6: the "@" row on the terminal adds 0x40, -W adds 0x10 and -C adds 0x8,
// so both options give 0x1E. Options are taken in either case, and the prefixes and the blanks
// after them are gone from the command that runs.
TEST(SpoolRun, PrefixesSelectHowTheCommandRuns)
{
    struct Case {
        const char* command;
        bool terminal;
        const char* run;
        int flags;
    } cases[] = {
        {"lp [COPIES]", false, "lp '2'", 0x6},
        {"@  lp [COPIES]", true, "lp '2'", 0x46},
        {"-W lp [COPIES]", false, "lp '2'", 0x16},
        {"-w  -C lp", false, "lp", 0x1E},
        {"-C lp", false, "lp", 0xE},
        {"-Wlp", false, "-Wlp", 0x6},   // the option needs its blank
    };
    for (const Case& c : cases) {
        SpoolRun run;
        ASSERT_EQ(buildSpoolRun(c.command, sample(), c.terminal, run), 0) << c.command;
        EXPECT_EQ(run.command, c.run) << c.command;
        EXPECT_EQ(run.flags, c.flags) << c.command;
    }
}

// The first slash divides the name, so later ones stay in the printer part, as in "x/y". An "@"
// before the queue is not part of it, and a name without a slash is all queue.
TEST(SpoolTokens, QueueAndPrinterParts)
{
    EXPECT_EQ(spoolQueueOf("PRN:lp1/Laser"), "lp1");
    EXPECT_EQ(spoolPrinterOf("PRN:lp1/Laser"), "Laser");
    EXPECT_EQ(spoolQueueOf("PRN:@lp1/x/y"), "lp1");
    EXPECT_EQ(spoolPrinterOf("PRN:@lp1/x/y"), "x/y");
    EXPECT_EQ(spoolQueueOf("PRN:queue"), "queue");
    EXPECT_EQ(spoolPrinterOf("PRN:queue"), "");
}

} // namespace
