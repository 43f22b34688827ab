// Printer channels through the real zqserver: spooling with a SPOOLCMD on
// this machine, and the print jobs the terminal is asked for.
#include "harness.h"
#include "../spool/private_cups.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <thread>

namespace {

using zqlang::Console;
using zqlang::ConsoleRun;
namespace fs = std::filesystem;

std::string fileText(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool shownError(const ConsoleRun& r, const std::string& number)
{
    const auto shown = r.statusHistory(2);
    return std::find(shown.begin(), shown.end(), number) != shown.end();
}

// With PRINTER EPSON the spool file holds the model's bytes for the control
// sequence; the SPOOLCMD copies exactly that file.
TEST(Spool, EpsonSequenceReachesTheSpoolCommandUnchanged)
{
    Console c;
    const std::string out = (c.dir() / "out.bin").string();
    c.type({"CONFIG PRINTER EPSON", "CONFIG SPOOLCMD cp [SPOOLFILE] " + out,
            "10 OPEN #1: \"NAME=PRN:/10,RECL=132\", DISPLAY, OUTPUT",
            "20 PRINT #1: \"A\"&CHR$(43)&CHR$(2)&CHR$(5)&CHR$(0)&CHR$(15)&CHR$(0)&CHR$(66)&\"B\"",
            "30 CLOSE #1:", "40 END", "RUN"});
    ConsoleRun r = c.run();
    EXPECT_EQ(fileText(out), std::string("A\x0F\x1B\x43\x42" "B\r\n")) << r.dump();
    // The spool file stays for the command, which may read it later.
    std::vector<std::string> kept;
    for (const auto& e : fs::directory_iterator(c.dir() / "spool"))
        kept.push_back(fileText(e.path()));
    EXPECT_EQ(kept, std::vector<std::string>{fileText(out)}) << r.dump();
}

// Runs the session to its end as long as what it writes to progress keeps
// growing: many jobs, each starting a shell, take long on a loaded machine,
// but one that stops getting on is ended once nothing came for STALL_LIMIT.
ConsoleRun runWhileGrowing(Console& c, const fs::path& progress)
{
    constexpr auto STALL_LIMIT = std::chrono::seconds(120);
    const pid_t pid = c.start();
    std::uintmax_t size = 0;
    auto lastGrowth = std::chrono::steady_clock::now();
    for (;;) {
        siginfo_t ended{};
        if (::waitid(P_PID, static_cast<id_t>(pid), &ended, WEXITED | WNOHANG | WNOWAIT) == 0 && ended.si_pid == pid)
            break; // finish() reaps it
        std::error_code error;
        const std::uintmax_t now = fs::file_size(progress, error);
        if (!error && now > size) {
            size = now;
            lastGrowth = std::chrono::steady_clock::now();
        } else if (std::chrono::steady_clock::now() - lastGrowth > STALL_LIMIT) {
            ADD_FAILURE() << "nothing was printed for " << STALL_LIMIT.count() << " s";
            ::kill(pid, SIGKILL);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return c.finish(pid);
}

// Spool files stay for their commands, and a workstation still prints its
// 101st job and more: once every number is taken the oldest file is used
// again. Nobody else can read a spool file meanwhile.
TEST(Spool, JobsPastAHundredPrint)
{
    Console c;
    const std::string out = (c.dir() / "out.txt").string();
    const std::string modes = (c.dir() / "modes.txt").string();
    c.type({"CONFIG SPOOLCMD sh -c 'stat -c %a \"$0\" >> " + modes + "; cat \"$0\" >> " + out + "' [SPOOLFILE]",
            "10 FOR I = 1 TO 105", "20 OPEN #1: \"NAME=PRN:/10,RECL=80\", DISPLAY, OUTPUT", "30 PRINT #1: \"JOB\"; I",
            "40 CLOSE #1:", "50 NEXT I", "60 PRINT \"PRINTED\"; I - 1", "RUN"});
    ConsoleRun r = runWhileGrowing(c, out);
    EXPECT_TRUE(r.shows("PRINTED 105")) << r.dump();
    const std::string text = fileText(out);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 105);
    EXPECT_NE(text.find("JOB 105"), std::string::npos);
    const std::string seen = fileText(modes);
    EXPECT_EQ(seen.find_first_not_of("600\n"), std::string::npos) << seen;
    // The last hundred jobs are kept, job 101 in the first number's file.
    int files = 0;
    for (const auto& e : fs::directory_iterator(c.dir() / "spool")) {
        ++files;
        const std::string job = fileText(e.path());
        const int number = std::stoi(job.substr(4));
        EXPECT_GT(number, 5) << e.path() << " holds an old job";
        EXPECT_EQ(e.path().extension(), "." + std::to_string((number - 1) % 100)) << job;
    }
    EXPECT_EQ(files, 100) << r.dump();
}

// A spool command that fails is a failed print: the CLOSE gets 6270, the
// command's message goes to the log, and the spool file stays with the
// print in it. The default command lp fails so when CUPS cannot be reached.
TEST(Spool, AFailedSpoolCommandFailsThePrintAndKeepsIt)
{
    struct Case {
        const char* name;
        std::string command; // "" for the default (lp)
        const char* message;
    } cases[] = {
        {"SPOOLCMD", "CONFIG SPOOLCMD sh -c 'echo no such printer >&2; exit 3' [SPOOLFILE]", "no such printer"},
        {"lp", "", "lp"},
    };
    const char* previous = std::getenv("CUPS_SERVER");
    const std::string kept = previous ? previous : "";
    ::setenv("CUPS_SERVER", "/nonexistent/cups.sock", 1);
    for (const Case& k : cases) {
        Console c;
        c.type("CONFIG LOGGING 2, session.log");
        if (!k.command.empty())
            c.type(k.command);
        c.type({"10 OPEN #1: \"NAME=PRN:,RECL=80\", DISPLAY, OUTPUT", "20 PRINT #1: \"keep me\"",
                "30 CLOSE #1: IOERR 60", "40 PRINT \"CLOSED\"", "50 STOP", "60 PRINT \"CLOSE ERROR\"; ERR", "RUN"});
        ConsoleRun r = c.run();
        EXPECT_TRUE(r.shows("CLOSE ERROR 6270")) << k.name << "\n" << r.dump();
        std::string spooled;
        for (const auto& e : fs::directory_iterator(c.dir() / "spool"))
            spooled += fileText(e.path());
        EXPECT_EQ(spooled, "keep me\r\n") << k.name;
        EXPECT_NE(c.read("session.log").find(k.message), std::string::npos) << k.name << "\n" << c.read("session.log");
    }
    if (previous)
        ::setenv("CUPS_SERVER", kept.c_str(), 1);
    else
        ::unsetenv("CUPS_SERVER");
}

TEST(Spool, TokensAreQuotedOrLeftAsWritten)
{
    Console c;
    const std::string args = (c.dir() / "args.txt").string();
    const std::string raw = (c.dir() / "raw.txt").string();
    // A printer name full of shell syntax is one argument; nothing else runs.
    c.type({"CONFIG SPOOLCMD printf '%s|' [PRINTER] [COPIES] [COPIES] > " + args,
            "10 OPEN #1: \"NAME=PRN:/a;touch HACKED $(touch HACKED2),RECL=80,COPIES=2\", DISPLAY, OUTPUT",
            "20 PRINT #1: \"x\"", "30 CLOSE #1:", "40 END", "RUN", "CLEAR",
            "CONFIG SPOOLCMD ~printf '%s' [PRINTER] > " + raw,
            "50 OPEN #2: \"NAME=PRN:/q,RECL=80\", DISPLAY, OUTPUT", "60 PRINT #2: \"y\"", "70 CLOSE #2:",
            "80 END", "RUN"});
    ConsoleRun r = c.run();
    EXPECT_EQ(fileText(args), "a;touch HACKED $(touch HACKED2)|2|2|") << r.dump();
    EXPECT_FALSE(fs::exists(c.dir() / "HACKED"));
    EXPECT_FALSE(fs::exists(c.dir() / "HACKED2"));
    EXPECT_EQ(fileText(raw), "[PRINTER]") << r.dump();
}

TEST(Spool, EmptyPrintRunsNothingAndTooLongCommandFails)
{
    Console c;
    const std::string marker = (c.dir() / "ran.txt").string();
    c.type({"CONFIG SPOOLCMD touch " + marker + " [SPOOLFILE]",
            "10 OPEN #1: \"NAME=PRN:/10,RECL=80\", DISPLAY, OUTPUT", "20 CLOSE #1:", "30 END", "RUN", "CLEAR",
            "CONFIG SPOOLCMD echo [PRINTER] " + marker,
            "40 OPEN #2: \"NAME=PRN:/" + std::string(120, 'p') + ",RECL=80\", DISPLAY, OUTPUT",
            "50 PRINT #2: \"z\"", "60 CLOSE #2:", "70 END", "RUN"});
    ConsoleRun r = c.run();
    EXPECT_FALSE(fs::exists(marker)) << r.dump();
    // 9006 reaches the program from its CLOSE.
    EXPECT_TRUE(shownError(r, "9006")) << r.dump();
}

// Without a SPOOLCMD directive a PREVIEW:, PDF: or WIN: name is the
// terminal's job: the terminal is asked to open it, and at the close gets
// the spool file and the job back, in the argument order both sides share.
TEST(Spool, TerminalJobsGetOpenAndCloseInTheSharedOrder)
{
    Console c;
    c.rule("on PRINTER_OPEN_CALL reply int 0 int 41 text Laser int 0 int 0");
    c.rule("on PRINTER_CLOSE_CALL reply int 0");
    c.type({"10 OPEN #1: \"NAME=PDF:/READER,RECL=80,COPIES=3\", DISPLAY, OUTPUT", "20 PRINT #1: \"page\"",
            "30 CLOSE #1:", "40 END", "RUN"});
    ConsoleRun r = c.run();
    auto opens = r.lines("IN 10047");
    ASSERT_EQ(opens.size(), 1u) << r.dump();
    EXPECT_NE(opens[0].find("t:PDF:/READER i:5 i:3"), std::string::npos) << opens[0];
    auto closes = r.lines("IN 10048");
    ASSERT_EQ(closes.size(), 1u) << r.dump();
    // The spool file, then the PDF the job is to write (stand-alone: a name in
    // the spool folder), the job handle, no cancel.
    EXPECT_NE(closes[0].find("/spool/qvspl"), std::string::npos) << closes[0];
    EXPECT_NE(closes[0].find("/spool/zqpdf"), std::string::npos) << closes[0];
    EXPECT_LT(closes[0].find("qvspl"), closes[0].find("zqpdf")) << closes[0];
    EXPECT_NE(closes[0].find("i:41 i:0"), std::string::npos) << closes[0];
}

// A PRINTFILE= name is a language name like any file's: "name/dir" is the
// file name in the folder dir, ":" an OS path; an absolute path without
// its ":" is the slash notation gone wrong (4215 at the OPEN). Stand-alone
// the terminal gets the OS path.
TEST(Spool, PrintFileNamesAreLanguageNames)
{
    Console c;
    c.rule("on PRINTER_OPEN_CALL reply int 0 int 41 text Laser int 0 int 0");
    c.rule("on PRINTER_CLOSE_CALL reply int 0");
    c.type({"10 OPEN #1: \"NAME=PDF:/,RECL=80,PRINTFILE=monthly.pdf/reports\", DISPLAY, OUTPUT",
            "20 PRINT #1: \"m\"", "30 CLOSE #1:",
            "40 OPEN #2: \"NAME=PDF:/,RECL=80,PRINTFILE=:/srv/out/x.pdf\", DISPLAY, OUTPUT", "50 PRINT #2: \"x\"",
            "60 CLOSE #2:", "70 OPEN #3: \"NAME=PDF:/,RECL=80,PRINTFILE=/srv/out/x.pdf\", DISPLAY, OUTPUT",
            "80 END", "RUN"});
    ConsoleRun r = c.run();
    auto closes = r.lines("IN 10048");
    ASSERT_EQ(closes.size(), 2u) << r.dump();
    EXPECT_NE(closes[0].find("reports/monthly.pdf "), std::string::npos) << closes[0];
    EXPECT_NE(closes[1].find("t:/srv/out/x.pdf "), std::string::npos) << closes[1];
    EXPECT_TRUE(shownError(r, "4215")) << r.dump();
}

TEST(Spool, RefusedOpenOnTheTerminalFailsTheOpen)
{
    Console c;
    c.rule("on PRINTER_OPEN_CALL reply int 4152 int 0 null int 0 int 0");
    c.type({"10 OPEN #1: \"NAME=WIN:/nosuch,RECL=80\", DISPLAY, OUTPUT", "20 END", "RUN"});
    ConsoleRun r = c.run();
    EXPECT_TRUE(shownError(r, "4152")) << r.dump();
    EXPECT_FALSE(r.has("IN 10048")) << r.dump();
}

} // namespace

namespace {

using zq::testing::PrivateCups;

// Without a SPOOLCMD directive a PRN: report goes to CUPS through lp: it
// arrives at the named queue as written, and a queue whose name is shell
// syntax gets it too while nothing else runs.
TEST(SpoolCups, ReportArrivesAtTheQueue)
{
    const std::string odd = "q$(touch${IFS}HACKED);touch${IFS}HACKED2";
    PrivateCups cups({"zqtest", odd});
    ASSERT_TRUE(cups.ok()) << cups.startLog();
    Console c;
    c.type({"10 OPEN #1: \"NAME=PRN:/zqtest,RECL=80\", DISPLAY, OUTPUT", "20 PRINT #1: \"Monthly report\"",
            "30 PRINT #1: \"page 1\"&CHR$(12)&\"page 2\"", "40 CLOSE #1:",
            "50 OPEN #2: \"NAME=PRN:/" + odd + ",RECL=80\", DISPLAY, OUTPUT", "60 PRINT #2: \"odd queue\"",
            "70 CLOSE #2:", "80 OPEN #3: \"NAME=PRN:/10,RECL=80\", DISPLAY, OUTPUT", "90 PRINT #3: \"default\"",
            "100 CLOSE #3:", "110 END", "RUN"});
    ConsoleRun r = c.run();
    auto jobs = cups.jobs("zqtest", 2);
    ASSERT_EQ(jobs.size(), 2u) << r.dump();
    EXPECT_EQ(jobs[0], "Monthly report\r\npage 1\fpage 2\r\n");
    EXPECT_EQ(jobs[1], "default\r\n") << "PRN:/10 is CUPS's default destination";
    auto oddJobs = cups.jobs(odd);
    ASSERT_EQ(oddJobs.size(), 1u) << r.dump();
    EXPECT_EQ(oddJobs[0], "odd queue\r\n");
    EXPECT_FALSE(fs::exists(c.dir() / "HACKED"));
    EXPECT_FALSE(fs::exists(c.dir() / "HACKED2"));
    // lp has taken the bytes; the spool files stay as they were handed over.
    int kept = 0;
    for (const auto& e : fs::directory_iterator(c.dir() / "spool"))
        kept += e.is_regular_file();
    EXPECT_EQ(kept, 3) << r.dump();
}

} // namespace
