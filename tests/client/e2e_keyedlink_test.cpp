// Keyed writes to files on the terminal's machine over a client/server
// link that is lost: the real zqlistener, the real zqclient with the real
// terminal library on the virtual display, and the zqserver the listener
// starts. Round after round the terminal (zqclient) alone is killed while
// its interpreter writes keyed records to "@:d.dat"; every WRITE that had
// returned (noted in a file on the interpreter's side) is found by key
// afterwards, and INDEX VERIFY finds the key file whole.
#include "tests/client/clientserver_site.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using namespace zq::e2e;
namespace fs = std::filesystem;

// The key of record I: eight digits, all different, in no order.
constexpr const char* KEY_EXPRESSION = "STR$(10000000 + MOD(I * 7919, 9999991))";

// Rounds in a run of the suite; ZQ_KEYEDLINK_ROUNDS asks for another count
// (a longer run by hand).
int rounds()
{
    const char* asked = std::getenv("ZQ_KEYEDLINK_ROUNDS");
    const int n = asked ? std::atoi(asked) : 0;
    return n > 0 ? n : 12;
}

// Whole records of an internal file.
std::size_t recordCount(const std::string& file, int recl)
{
    if (file.size() < 15)
        return 0;
    const std::size_t headerLen = static_cast<unsigned char>(file[11]) | static_cast<unsigned char>(file[12]) << 8;
    return file.size() < headerLen ? 0 : (file.size() - headerLen) / static_cast<std::size_t>(recl + 1);
}

// Round n's writer: records from n * 90,000 + 1 on (the keys of all rounds
// up to the 110th differ), each WRITE that returned noted in p<n>.dat here;
// the first round makes the file.
std::string writer(int n)
{
    const std::string open = n == 1 ? "NEW" : "USE";
    return "10 OPEN #1: \"NAME=@:d.dat,KFNAME=@:d.key,KPS=1,KLN=8,RECL=40," + open + "\", INTERNAL, OUTIN, KEYED\n"
           "20 OPEN #2: \"NAME=p" + std::to_string(n) + ".dat,RECL=8,REPLACE\", INTERNAL, OUTPUT\n"
           "30 FOR I = " + std::to_string(n * 90000 + 1) + " TO " + std::to_string(n * 90000 + 89999) + "\n"
           "40 WRITE #1, USING 190: " + KEY_EXPRESSION + ", STR$(I), \"payload\"\n"
           "50 WRITE #2, USING 191: I\n"
           "60 NEXT I\n"
           "190 FORM C 8, C 8, C 24\n"
           "191 FORM N 8\n";
}

// Checks every noted WRITE of rounds 1 .. n by key, then the key file.
std::string checker(int n)
{
    return std::string("5 DIM T$*24\n"
                       "8 OPEN #9: \"NAME=out.txt,REPLACE,RECL=80\", DISPLAY, OUTPUT\n"
                       "9 F = 1\n"
                       "10 OPEN #3: \"NAME=p\" & STR$(F) & \".dat\", INTERNAL, INPUT, SEQUENTIAL IOERR 95\n"
                       "20 OPEN #1: \"NAME=@:d.dat,KFNAME=@:d.key\", INTERNAL, INPUT, KEYED\n"
                       "30 READ #3, USING 191: I EOF 92\n"
                       "40 K$ = ") +
           KEY_EXPRESSION +
           "\n"
           "50 READ #1, USING 190, KEY=K$: X$, Y$, T$ NOKEY 80\n"
           "55 IF X$ <> K$ OR VAL(Y$) <> I THEN PRINT #9: \"WRONG \"; K$\n"
           "60 N = N + 1\n"
           "70 GOTO 30\n"
           "80 PRINT #9: \"MISSING \"; K$\n"
           "85 M = M + 1\n"
           "90 GOTO 30\n"
           "92 CLOSE #3:\n"
           "93 CLOSE #1:\n"
           "95 F = F + 1\n"
           "96 IF F <= " + std::to_string(n) + " THEN GOTO 10\n"
           "100 PRINT #9: \"CHECKED\"; N; M\n"
           "103 ON ERROR GOTO 140\n"
           "105 EXECUTE \"INDEX @:d.dat @:d.key 1 8 VERIFY -N\"\n"
           "106 PRINT #9: \"VERIFY 0\"\n"
           "110 PRINT #9: \"END\"\n"
           "120 CLOSE #9:\n"
           "130 STOP\n"
           "140 PRINT #9: \"VERIFY\"; ERR\n"
           "150 GOTO 110\n"
           "190 FORM C 8, C 8, C 24\n"
           "191 FORM N 8\n";
}

class ClientServerKeyedLink : public ::testing::Test, protected ListenerSite {
protected:
    void SetUp() override
    {
        if (!haveXdotool())
            GTEST_SKIP() << "xdotool is needed";
        // A lost terminal is given up two seconds later.
        ASSERT_EQ(open("kl", "1 REM\n", "CLIENT_SERVER RECONNECT_AFTER=5 RECONNECT_TIME=2\n"), "");
    }
    void TearDown() override
    {
        if (HasFailure())
            std::fprintf(stderr, "%s\n", diagnostics().c_str());
        close(HasFailure());
    }
    // The interpreter started last, from the listener's log; -1 before any.
    int lastServerPid() const
    {
        const std::string log = listenerLog();
        const std::size_t at = log.rfind("starting ");
        const std::size_t open = at == std::string::npos ? at : log.rfind('[', at);
        return open == std::string::npos ? -1 : std::atoi(log.c_str() + open + 1);
    }
    void program(const std::string& text) { std::ofstream(dir / "app" / "prog.txt") << text; }
};

TEST_F(ClientServerKeyedLink, AKilledTerminalLosesNoCompletedKeyedWrite)
{
    std::size_t noted = 0;
    const int n = rounds();
    for (int round = 1; round <= n; ++round) {
        program(writer(round));
        const int before = lastServerPid();
        startClient(site.cert);
        ASSERT_TRUE(enterPassword(SITE_PASSWORD)) << round << diagnostics();
        // Killed at another point each round: before, at and after the
        // terminal's held-back records are written out.
        const std::size_t at = 50 + static_cast<std::size_t>(round * 397 % 2600);
        const std::string notes = "p" + std::to_string(round) + ".dat";
        ASSERT_TRUE(waitFor([&] { return recordCount(readFile(dir / "app" / notes), 8) >= at; }, 120s, 10ms))
            << round << diagnostics();
        ::kill(client, SIGKILL);
        ::waitpid(client, nullptr, 0);
        client = -1;
        const int server = lastServerPid();
        ASSERT_NE(server, before) << round;
        // Its interpreter gives the terminal up and ends.
        ASSERT_TRUE(waitFor([&] { return ::kill(server, 0) != 0; }, 60s)) << round << diagnostics();
        noted += recordCount(readFile(dir / "app" / notes), 8);
    }
    std::printf("%d terminals killed after %zu noted WRITEs\n", n, noted);
    std::fflush(stdout);

    program(checker(n));
    startClient(site.cert);
    ASSERT_TRUE(enterPassword(SITE_PASSWORD)) << diagnostics();
    ASSERT_TRUE(waitFor([&] { return readFile(dir / "app" / "out.txt").find("END") != std::string::npos; }, 300s))
        << readFile(dir / "app" / "out.txt") << diagnostics();
    const std::string out = readFile(dir / "app" / "out.txt");
    EXPECT_NE(out.find("CHECKED " + std::to_string(noted) + "  0"), std::string::npos) << noted << " noted\n" << out;
    EXPECT_EQ(out.find("WRONG"), std::string::npos) << out;
    EXPECT_NE(out.find("VERIFY 0"), std::string::npos) << out;
    EXPECT_EQ(endedWith(client, 60s), 0) << diagnostics();
}

} // namespace
