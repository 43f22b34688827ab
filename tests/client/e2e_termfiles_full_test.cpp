// Files on the terminal's machine ("@:" names) that meet a full disk: the
// WRITE or PRINT whose record could not go out answers 4239, whatever the
// kind of file and its share mode, stand-alone (the terminal library in
// zqserver's process) and through the listener (the real zqclient). The
// disk is played by a file-size limit on the process that holds the files.
#include "tests/client/clientserver_site.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace {

using namespace zq::e2e;

// Records of 17 bytes: the limit is met within the first 6000.
constexpr rlim_t LITTLE_ROOM = 100000;

struct TerminalFile {
    const char* name;
    const char* open;  // %d: the channel
    const char* write; // record I
};

const TerminalFile TERMINAL_FILES[] = {
    {"display", "OPEN #%d: \"NAME=@:w1.txt,REPLACE,RECL=16\", DISPLAY, OUTPUT", "PRINT #%d: RPT$(\"d\", 15)"},
    {"display SHRI", "OPEN #%d: \"NAME=@:w2.txt,REPLACE,RECL=16,SHRI\", DISPLAY, OUTPUT", "PRINT #%d: RPT$(\"d\", 15)"},
    {"internal", "OPEN #%d: \"NAME=@:w3.dat,RECL=16,REPLACE\", INTERNAL, OUTPUT", "WRITE #%d, USING 990: STR$(I)"},
    {"internal SHR", "OPEN #%d: \"NAME=@:w4.dat,RECL=16,REPLACE,SHR\", INTERNAL, OUTPUT",
     "WRITE #%d, USING 990: STR$(I)"},
    {"relative", "OPEN #%d: \"NAME=@:w5.dat,RECL=16,REPLACE\", INTERNAL, OUTPUT, RELATIVE",
     "WRITE #%d, USING 990, REC=I: STR$(I)"},
    {"keyed", "OPEN #%d: \"NAME=@:w6.dat,KFNAME=@:w6.key,KPS=1,KLN=8,RECL=16,REPLACE\", INTERNAL, OUTPUT, KEYED",
     "WRITE #%d, USING 990: STR$(10000000 + I)"},
    {"keyed SHR",
     "OPEN #%d: \"NAME=@:w7.dat,KFNAME=@:w7.key,KPS=1,KLN=8,RECL=16,REPLACE,SHR\", INTERNAL, OUTPUT, KEYED",
     "WRITE #%d, USING 990: STR$(10000000 + I)"},
};
constexpr int KINDS = sizeof TERMINAL_FILES / sizeof TERMINAL_FILES[0];

// The line of kind k (from 1) that writes its records.
int writeLine(int k) { return 100 * (k + 1) + 30; }

std::string withChannel(const char* pattern, int channel)
{
    char text[200];
    std::snprintf(text, sizeof text, pattern, channel);
    return text;
}

// Kind k on channel k, lines from 100 * (k + 1): records until one fails.
// The handler notes the error in out.txt (on the interpreter's side), closes
// the channel and goes on with the next kind; "DONE" ends the notes.
std::string everyKindProgram()
{
    std::string p = "10 OPEN #9: \"NAME=out.txt,REPLACE,SHRI\", DISPLAY, OUTPUT\n"
                    "20 ON ERROR GOTO 950\n";
    std::string next;
    for (int k = 1; k <= KINDS; ++k) {
        const int b = 100 * (k + 1);
        const TerminalFile& f = TERMINAL_FILES[k - 1];
        p += std::to_string(b) + " K = " + std::to_string(k) + "\n" + std::to_string(b + 10) + " " +
             withChannel(f.open, k) + "\n" + std::to_string(b + 20) + " FOR I = 1 TO 20000\n" +
             std::to_string(writeLine(k)) + " " + withChannel(f.write, k) + "\n" + std::to_string(b + 40) +
             " NEXT I\n" + std::to_string(b + 50) + " CLOSE #" + std::to_string(k) + ":\n" +
             std::to_string(b + 60) + " PRINT #9: \"K\"; K; \"NO ERROR\"\n";
        next += (k == 1 ? "" : ", ") + std::to_string(100 * (k + 2));
    }
    const int done = 100 * (KINDS + 2);
    return p + std::to_string(done) + " PRINT #9: \"DONE\"\n" + std::to_string(done + 10) + " CLOSE #9:\n" +
           std::to_string(done + 20) + " SYSTEM\n" +
           "950 PRINT #9: \"K\"; K; \"ERROR\"; ERR; \"AT\"; LINE\n"
           "955 E = E + 1 : IF E > 20 THEN STOP\n"
           "960 CLOSE #K:\n"
           "970 ON K GOTO " +
           next + "\n" + "990 FORM C 16\n";
}

void expectEveryKindAnswered(const std::string& notes)
{
    ASSERT_NE(notes.find("DONE"), std::string::npos) << notes;
    EXPECT_EQ(notes.find("NO ERROR"), std::string::npos) << notes;
    for (int k = 1; k <= KINDS; ++k)
        EXPECT_NE(notes.find("K " + std::to_string(k) + " ERROR 4239 AT " + std::to_string(writeLine(k))),
                  std::string::npos)
            << TERMINAL_FILES[k - 1].name << "\n"
            << notes;
}

TEST(TerminalFilesFullDisk, StandAloneEveryKindAnswersAtTheWrite)
{
    if (!haveXdotool())
        GTEST_SKIP() << "xdotool is needed";
    SessionOptions options;
    options.logging = 3;
    options.server.fileSizeLimit = LITTLE_ROOM;
    Session s("termfull", options);
    ASSERT_EQ(s.start(ZQ_BIN_DIR, "", everyKindProgram()), "") << s.log();
    ASSERT_TRUE(waitFor([&] { return s.read("out.txt").find("DONE") != std::string::npos; }, 120s))
        << s.read("out.txt") << s.log();
    expectEveryKindAnswered(s.read("out.txt"));
}

class TerminalFilesFullDiskOverTheLink : public ::testing::Test, protected ListenerSite {
protected:
    void SetUp() override
    {
        if (!haveXdotool())
            GTEST_SKIP() << "xdotool is needed";
        ASSERT_EQ(open("termfulllink", everyKindProgram()), "");
    }
    void TearDown() override
    {
        if (HasFailure())
            std::fprintf(stderr, "%s\n", diagnostics().c_str());
        close(HasFailure());
    }
};

TEST_F(TerminalFilesFullDiskOverTheLink, EveryKindAnswersAtTheWrite)
{
    startClient(site.cert, LITTLE_ROOM);
    ASSERT_TRUE(enterPassword(SITE_PASSWORD)) << diagnostics();
    ASSERT_TRUE(waitFor([&] { return readFile(appDir() / "out.txt").find("DONE") != std::string::npos; }, 300s))
        << readFile(appDir() / "out.txt") << diagnostics();
    expectEveryKindAnswered(readFile(appDir() / "out.txt"));
}

} // namespace
