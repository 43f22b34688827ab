// INPUT, LINPUT and RINPUT on the console window: typed lines through a
// recorded line reader, lines of a procedure file, the status line.
#include "channel_program_fixture.h"

#include "zqs/exec/inputstmt.h"
#include "zqs/link/statusline.h"
#include "zqs/shared/errnums.h"

#include <deque>

namespace zq {
namespace {

struct Typed {
    std::string text;
    int result = 0;
};
std::deque<Typed> g_typed;
std::vector<std::string> g_prefills;
std::vector<std::string> g_status;
std::string g_procedure;
std::size_t g_procedureAt = 0;
bool g_procedureOn = false;

int typedLine(ufcb&, int maxLength, const std::string& prefill, int, std::string& text, int& endKey)
{
    g_prefills.push_back(prefill + "/" + std::to_string(maxLength));
    endKey = 0;
    if (g_typed.empty())
        return ERR_INPUT_TIMEOUT;
    Typed next = g_typed.front();
    g_typed.pop_front();
    text = next.text;
    return next.result;
}

int recordStatus(std::int32_t, std::initializer_list<RemoteArg>)
{
    g_status.push_back(std::string(statusLineRecord().texts[0]));
    return 0;
}

class WindowInputTest : public ChannelProgramTest {
protected:
    void SetUp() override
    {
        ChannelProgramTest::SetUp();
        g_typed.clear();
        g_prefills.clear();
        g_status.clear();
        g_procedure.clear();
        g_procedureAt = 0;
        g_procedureOn = false;
        setWindowLineReader(typedLine);
        setStatusLineSender(recordStatus);
        ProcedureInput p;
        p.active = [] { return g_procedureOn; };
        p.readByte = [] { return g_procedureAt < g_procedure.size() ? static_cast<unsigned char>(g_procedure[g_procedureAt++]) : -1; };
        p.finish = [] { g_procedureOn = false; };
        setProcedureInput(p);
    }
    void TearDown() override
    {
        setWindowLineReader(nullptr);
        setStatusLineSender(nullptr);
        setProcedureInput({});
        ChannelProgramTest::TearDown();
    }
};

TEST_F(WindowInputTest, TypedLinesAreSplitIntoTheTargets)
{
    struct Case {
        const char* typed;
        const char* statement;
        int error;
        const char* a;   // A$ after the statement
        double n;        // N after it
    } cases[] = {
        {"x, 2", "20 INPUT A$, N", 0, "x", 2},
        {"x", "20 INPUT A$, N", 501, "x", -1},                    // too few fields
        {"\"a\"\"b\",3", "20 INPUT A$, N", 0, "a\"b", 3},         // a doubled quote stays one quote
        {"X/", "20 INPUT A$, N", 0, "X", -1},                      // "/" ends the input
        {"  hello, \"world\"   ", "20 LINPUT A$", 0, "  hello, \"world\"", -1},
        {"abc", "20 INPUT N", 726, "keep", -1},
    };
    for (const auto& c : cases) {
        TearDown();
        SetUp();
        g_typed.push_back({c.typed, 0});
        run({"10 LET A$ = \"keep\"", "15 LET N = -1", c.statement, "30 END"});
        EXPECT_EQ(lastErrorNumber(), c.error) << c.typed;
        EXPECT_EQ(str("A$"), c.a) << c.typed;
        EXPECT_EQ(num("N"), c.n) << c.typed;
    }
    // The status line shows INPUT while the line is read, then RUN.
    auto input = std::find(g_status.begin(), g_status.end(), "INPUT");
    ASSERT_NE(input, g_status.end());
    ASSERT_NE(input + 1, g_status.end());
    EXPECT_EQ(input[1], "RUN");
}

TEST_F(WindowInputTest, HelpKeyTimeOutAndRinput)
{
    g_typed.push_back({"", ERR_HELP_KEY});
    run({"10 INPUT A$", "20 END"});
    EXPECT_EQ(lastErrorNumber(), 5);
    TearDown();
    SetUp();
    run({"10 LINPUT A$", "20 END"}); // nothing typed: the reader times out
    EXPECT_EQ(lastErrorNumber(), 4145);
    TearDown();
    SetUp();
    // RINPUT shows the value on the bottom row and edits it.
    g_typed.push_back({"abcdef  ", 0});
    run({"10 LET V$ = \"abc\"", "20 RINPUT V$", "30 END"});
    EXPECT_EQ(lastErrorNumber(), 0);
    EXPECT_EQ(str("V$"), "abcdef");
    ASSERT_FALSE(g_prefills.empty());
    EXPECT_EQ(g_prefills.back(), "abc/18"); // the string's length limits the field
    EXPECT_NE(std::find(g_screen.begin(), g_screen.end(), "23:abc"), g_screen.end());
}

TEST_F(WindowInputTest, ProcedureLinesFeedInputUntilTheProcedureEnds)
{
    g_procedureOn = true;
    g_procedure = "1,2\r\n3\n\x01tail\n";
    g_typed.push_back({"typed", 0});
    run({"10 INPUT A, B, C", "20 LINPUT L$", "30 LINPUT M$", "40 END"});
    EXPECT_EQ(lastErrorNumber(), 0);
    EXPECT_EQ(num("A"), 1);
    EXPECT_EQ(num("B"), 2);
    EXPECT_EQ(num("C"), 3);
    EXPECT_EQ(str("L$"), "tail");   // control characters are dropped
    EXPECT_EQ(str("M$"), "");       // the procedure ended: its input ends with an empty line
    EXPECT_FALSE(g_procedureOn);
    EXPECT_TRUE(g_prefills.empty()); // nothing was asked of the terminal
    TearDown();
    SetUp();
    g_procedureOn = true;
    run({"10 LINPUT L$ EOF 30", "20 END", "30 LET E = 1", "40 END"});
    EXPECT_EQ(num("E"), 1); // with an EOF clause the end of the procedure is 54
}

TEST_F(WindowInputTest, PrintAfterProcedureInputStartsANewLine)
{
    g_procedureOn = true;
    g_procedure = "7\n";
    run({"10 PRINT \"Count? \";", "20 INPUT N", "30 PRINT \"B\"", "40 END"});
    EXPECT_EQ(lastErrorNumber(), 0);
    EXPECT_EQ(num("N"), 7);
    ASSERT_FALSE(g_screen.empty());
    EXPECT_EQ(g_screen.front(), "23:Count? ");                // the prompt, shown at once
    EXPECT_EQ(g_screen[g_screen.size() - 2], "23:B" + std::string(79, ' ')); // not "Count? B"
}

TEST_F(WindowInputTest, SplittingWithoutAChannel)
{
    char a[4 + 8] = {}, b[4 + 8] = {};
    double n = 0;
    InputTarget targets[] = {{true, a, 8}, {false, &n, 0}, {true, b, 8}};
    int processed = 0;
    EXPECT_EQ(splitTypedLine("'it''s',7,\"q\"\"\"", INPUT_KIND_INPUT, targets, 3, processed), 0);
    EXPECT_EQ(processed, 3);
    EXPECT_EQ(reinterpret_cast<CountedString*>(a)->view(), "it's");
    EXPECT_EQ(n, 7);
    EXPECT_EQ(reinterpret_cast<CountedString*>(b)->view(), "q\"");
    EXPECT_EQ(splitTypedLine("123456789", INPUT_KIND_INPUT, targets, 1, processed), 58);
}

} // namespace
} // namespace zq

#include <chrono>
#include <fcntl.h>
#include <unistd.h>

namespace zq {
namespace {

// A pseudo-terminal stands in for the serial port.
class SerialInputTest : public ChannelProgramTest {
protected:
    int master = -1;
    std::string device;
    void SetUp() override
    {
        ChannelProgramTest::SetUp();
        master = posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(master, 0);
        ASSERT_EQ(grantpt(master), 0);
        ASSERT_EQ(unlockpt(master), 0);
        device = ptsname(master);
    }
    void TearDown() override
    {
        ChannelProgramTest::TearDown();
        if (master >= 0)
            close(master);
    }
    std::string openLine()
    {
        return "10 OPEN #1: \"NAME=:" + device + ",FORMAT=ASYNC,RECL=40,WAIT=1\", DISPLAY, INPUT";
    }
};

TEST_F(SerialInputTest, BytesArriveUnderTheChannelsWait)
{
    // Written before the port is set up, so the line discipline still turns
    // a carriage return into a line feed: plain line feeds here.
    const char data[] = "12,ab\n7\n"; // two lines in one read
    ASSERT_EQ(write(master, data, sizeof data - 1), static_cast<ssize_t>(sizeof data - 1));
    const std::string open = openLine();
    const auto start = std::chrono::steady_clock::now();
    run({open.c_str(), "20 INPUT #1: N, A$", "25 INPUT #1: M", "30 LET C$ = \"old\"", "40 INPUT #1: C$", "50 END"});
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(num("N"), 12);
    EXPECT_EQ(str("A$"), "ab");
    EXPECT_EQ(num("M"), 7);
    // Nothing more arrives: after WAIT= the line is incomplete.
    EXPECT_EQ(lastErrorNumber(), 4271);
    EXPECT_EQ(lastErrorLineNumber(), 40);
    EXPECT_EQ(str("C$"), "old");
    EXPECT_GE(waited, std::chrono::milliseconds(900));
}

} // namespace
} // namespace zq

namespace zq {
namespace {

using RedirectTest = ChannelProgramTest;

TEST_F(RedirectTest, OpenOf253RedirectsPlainPrintWhenItFits)
{
    run({"10 OPEN #253: \"NAME=r.txt,NEW,RECL=80\", DISPLAY, OUTPUT", "20 PRINT \"to file\"",
         "40 CLOSE #253:",
         "50 OPEN #253: \"SROW=20,SCOL=1,ROWS=10,COLS=20\", DISPLAY, OUTPUT", "60 PRINT \"too big\"", "70 END"});
    EXPECT_EQ(lastErrorNumber(), 0);
    EXPECT_EQ(file("r.txt"), "to file\r\n");
    auto shown = [&](const std::string& text) {
        return std::any_of(g_screen.begin(), g_screen.end(),
                           [&](const std::string& s) { return s.find(text) != std::string::npos; });
    };
    EXPECT_TRUE(shown("23:too big")); // rows 20-29 do not fit in 24: the console prints it
}

} // namespace
} // namespace zq
