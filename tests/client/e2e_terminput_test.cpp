// INPUT and LINPUT from a display file on the terminal's machine ("@:"
// names), through the real zqserver with the real terminal library, in
// process and through zqlistener and zqclient: a refused value leaves the
// read after the last byte taken, so the next read goes on inside the same
// line, as it does on the interpreter's own files. The program notes what
// it read in a file on the interpreter's side.
#include "tests/client/clientserver_site.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>

namespace {

using namespace zq::e2e;
namespace fs = std::filesystem;

// Under INVP: "1,5" is one number, a comma before a letter ends an item.
const char* const LINES = "abc,5\n1,x,3\n1,5,x,2,5\nxyz,rest of line\n";

// Each refused read goes to the handler, whose CONTINUE goes on with the
// line after it, which reads what follows.
const char* const PROGRAM = "5 OPTION INVP\n"
                            "10 DIM B$*20, M(2)\n"
                            "15 ON ERROR GOTO 900\n"
                            "20 OPEN #9: \"NAME=out.txt,REPLACE\", DISPLAY, OUTPUT\n"
                            "30 OPEN #1: \"NAME=@:q.txt\", DISPLAY, INPUT\n"
                            "40 INPUT #1: A\n"
                            "45 INPUT #1: B : PRINT #9: \"B\"; B\n"
                            "50 INPUT #1: MAT M\n"
                            "55 INPUT #1: B : PRINT #9: \"B\"; B\n"
                            "60 INPUT #1: MAT M\n"
                            "65 INPUT #1: B : PRINT #9: \"B\"; B; M(1)\n"
                            "70 INPUT #1: A\n"
                            "75 LINPUT #1: B$ : PRINT #9: \"L \" & B$\n"
                            "80 CLOSE #1:\n"
                            "85 PRINT #9: \"END\"\n"
                            "90 CLOSE #9:\n"
                            "95 STOP\n"
                            "900 PRINT #9: \"E\"; ERR; LINE\n"
                            "910 CONTINUE\n";

// Display lines end in CR LF, without the blank after a number.
const char* const EXPECTED = "E 726  40\r\n"
                             "B 5\r\n"
                             "E 726  50\r\n"
                             "B 3\r\n"
                             "E 726  60\r\n"
                             "B 2,5  1,5\r\n"
                             "E 726  70\r\n"
                             "L rest of line\r\n"
                             "END\r\n";

bool done(const std::string& notes) { return notes.find("END") != std::string::npos; }

SessionOptions runOptions()
{
    SessionOptions o;
    o.server.argument = "PROC run.prc";
    return o;
}

TEST(TerminalDisplayInput, StandAloneTheReadAfterARefusedValueGoesOnInsideTheLine)
{
    Session s("terminput", runOptions());
    s.configure("");
    s.write("q.txt", LINES);
    s.write("prog.txt", PROGRAM);
    s.write("run.prc", "LOAD prog.txt SOURCE\nRUN\n");
    ASSERT_EQ(s.launch(ZQ_BIN_DIR), "");
    const bool finished = waitFor([&] { return done(s.read("out.txt")); }, 120s);
    if (s.server() > 0)
        ::kill(s.server(), SIGKILL);
    s.kill();
    ASSERT_TRUE(finished) << s.read("out.txt") << s.log();
    EXPECT_EQ(s.read("out.txt"), EXPECTED) << s.log();
}

class TerminalDisplayInputOverTheLink : public ::testing::Test, protected ListenerSite {
protected:
    void SetUp() override
    {
        if (!haveXdotool())
            GTEST_SKIP() << "xdotool is needed";
        ASSERT_EQ(open("terminputlink", PROGRAM), "");
        std::ofstream(dir / "client" / "q.txt") << LINES;
    }
    void TearDown() override
    {
        if (HasFailure())
            std::fprintf(stderr, "%s\n", diagnostics().c_str());
        close(HasFailure());
    }
};

TEST_F(TerminalDisplayInputOverTheLink, TheReadAfterARefusedValueGoesOnInsideTheLine)
{
    startClient(site.cert);
    ASSERT_TRUE(enterPassword(SITE_PASSWORD)) << diagnostics();
    ASSERT_TRUE(waitFor([&] { return done(readFile(appDir() / "out.txt")); }, 120s))
        << readFile(appDir() / "out.txt") << diagnostics();
    EXPECT_EQ(readFile(appDir() / "out.txt"), EXPECTED);
}

} // namespace
