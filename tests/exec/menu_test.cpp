// DISPLAY MENU and INPUT MENU run in compiled programs against a terminal
// that answers in the same process.
#include "channel_program_fixture.h"
#include "fake_terminal.h"

#include "zqs/compiler/clause.h"
#include "zqs/exec/iostmt.h"
#include "zqs/exec/menustmt.h"
#include "zqs/exec/numfuncs.h"
#include "zqs/link/remote.h"
#include "zqs/link/stubs.h"
#include "zqs/runtime/fatal.h"
#include "zqs/shared/actions.h"
#include "zqs/shared/remoteargs.h"
#include "zqs/shared/serialize.h"

#include <deque>
#include <functional>
#include <map>
#include <memory>

namespace zq {
namespace {

using namespace server;
using fake::Bytes;

using Request = fake::Seen;

// Builds the reply a terminal gives when asked for one part of its menu: the texts serialized as a
// single array argument, the form that stringsOf() decodes on the way in.
RemoteArg textArray(const std::vector<std::string>& texts)
{
    SerializeArray a(static_cast<std::uint32_t>(texts.size()));
    for (std::size_t i = 0; i < texts.size(); ++i)
        a.setElementView(static_cast<std::uint32_t>(i), reinterpret_cast<const std::uint8_t*>(texts[i].data()),
                         static_cast<std::uint32_t>(texts[i].size()));
    auto buffer = a.toBuffer();
    return fake::keptBytes(fake::Bytes(buffer->bytes(), buffer->bytes() + buffer->length()));
}

// A decoding failure is recorded without ending the test, since a fatal assertion cannot be used
// in a function that returns a value.
std::vector<std::string> stringsOf(const Bytes& b)
{
    WireValue v;
    EXPECT_TRUE(readWireValue(b.data(), static_cast<std::uint32_t>(b.size()), v));
    return v.strings;
}

// Joins the program fixture to a fake terminal. A test puts reply functions into term.answers by
// call code, runs a program, then inspects the requests collected in term.seen. The link state is
// global, so it is reset on both sides of each test.
class MenuStatementTest : public ChannelProgramTest {
protected:
    fake::Terminal term;

    void SetUp() override
    {
        ChannelProgramTest::SetUp();
        registerBuiltinFunctions();
        resetRemoteLayer();
        // Only the menu range of call codes is recorded, so codes() can be compared with an exact
        // list.
        term.records = [](std::int32_t code) { return code >= MENUINPUTINFO_CALL && code <= MENUGETDATA_CALL; };
        fake::install(&term);
        // Without this the menu statements stop with 4620 before sending a request.
        setVersionMatched(true);
        terminalSession() = TerminalSession();
        setStubHooks(StubHooks());
    }
    void TearDown() override
    {
        resetRemoteLayer();
        // The terminal is a member of the test object, so the global pointer to it must be
        // withdrawn before the object is destroyed.
        fake::install(nullptr);
        setVersionMatched(false);
        terminalSession() = TerminalSession();
        ChannelProgramTest::TearDown();
    }
    // 0, or the error the program stopped with.
    int runMenuProgram(std::vector<const char*> lines)
    {
        // Requests from an earlier run are dropped, so term.seen describes the latest program
        // only.
        term.seen.clear();
        // Each run starts without a link failure being handled.
        exec.connectionFailureDepth = ExecState{}.connectionFailureDepth;
        const int status = run(std::move(lines));
        // A negative status is kept apart from lastError, so it cannot pass for an expected error
        // number.
        if (status < 0)
            return -1;
        return status == RUNSTAT_READY ? 0 : pc->lastError;
    }
    std::vector<std::int32_t> codes() const
    {
        std::vector<std::int32_t> out;
        for (const Request& r : term.seen)
            out.push_back(r.code);
        return out;
    }
};

TEST_F(MenuStatementTest, DisplayMenuSendsTheThreeArrays)
{
    term.answers[MENUDISPLAY_CALL] = [](const Request&) { return std::vector<RemoteArg>{remoteInt(0)}; };
    const std::vector<const char*> program = {
        "10 DIM T$(2)*10, D$(2)*10, S$(2)*2",
        "20 T$(1) = \"FILE\" : T$(2) = \" OPEN\" : D$(2) = \"OPEN1\" : S$(2) = \"E\"",
        "30 DISPLAY MENU: MAT T$, MAT D$, MAT S$"};
    ASSERT_EQ(runMenuProgram(program), 0);
    ASSERT_EQ(codes(), (std::vector<std::int32_t>{MENUDISPLAY_CALL}));
    // Integers and byte strings are both indexed by argument position: the window number is
    // argument 0 and the three arrays are arguments 1 to 3.
    const Request& r = term.seen[0];
    ASSERT_EQ(r.bytes.size(), 4u);
    EXPECT_EQ(r.ints[0], currentFileChain().head->ufnbr);
    EXPECT_EQ(stringsOf(r.bytes[1]), (std::vector<std::string>{"FILE", " OPEN"}));
    EXPECT_EQ(stringsOf(r.bytes[2]), (std::vector<std::string>{"", "OPEN1"}));
    EXPECT_EQ(stringsOf(r.bytes[3]), (std::vector<std::string>{"", "E"}));

    // The terminal's answer is the statement's error; without one the link failed.
    term.answers[MENUDISPLAY_CALL] = [](const Request&) { return std::vector<RemoteArg>{remoteInt(10005)}; };
    EXPECT_EQ(runMenuProgram(program), 10005);
    term.answers.clear();
    EXPECT_EQ(runMenuProgram(program), 4620);
    // No answer is registered at this point, so getting 726 instead of 4620 shows that the numeric
    // array is refused before the link matters.
    EXPECT_EQ(runMenuProgram({"10 DIM T(2), D$(2), S$(2)", "20 DISPLAY MENU: MAT T, MAT D$, MAT S$"}), 726);
}

TEST_F(MenuStatementTest, DisplayMenuPartChangesOneValueOfEveryEntry)
{
    struct Case {
        const char* line;
        std::int32_t kind;
    } cases[] = {{"20 DISPLAY MENU TEXT: MAT A$", GROUP_MENU_TEXT},
                 {"20 DISPLAY MENU DATA: MAT A$", GROUP_MENU_DATA},
                 {"20 DISPLAY MENU STATUS: MAT A$", GROUP_MENU_STATUS}};
    term.answers[MENUCHANGE_CALL] = [](const Request&) { return std::vector<RemoteArg>{remoteInt(0)}; };
    for (const Case& c : cases) {
        ASSERT_EQ(runMenuProgram({"10 DIM A$(2)*4", "15 A$(1) = \"X\"", c.line}), 0) << c.line;
        ASSERT_EQ(codes(), (std::vector<std::int32_t>{MENUCHANGE_CALL})) << c.line;
        // The same call serves all three parts; argument 2 tells the terminal which one to
        // replace.
        EXPECT_EQ(term.seen[0].ints[2], c.kind) << c.line;
        EXPECT_EQ(stringsOf(term.seen[0].bytes[1]), (std::vector<std::string>{"X", ""})) << c.line;
    }
    // No menu on the terminal.
    term.answers[MENUCHANGE_CALL] = [](const Request&) { return std::vector<RemoteArg>{remoteInt(841)}; };
    EXPECT_EQ(runMenuProgram({"10 DIM A$(2)", "20 DISPLAY MENU STATUS: MAT A$"}), 841);
}

TEST_F(MenuStatementTest, InputMenuFetchesStatusDataAndText)
{
    // The reply depends on the part named in argument 1. Each array has three entries while the
    // program dimensions one, so the receiving arrays have to grow.
    term.answers[MENUINPUTINFO_CALL] = [](const Request& r) {
        switch (r.ints[1]) {
        case GROUP_MENU_TEXT: return std::vector<RemoteArg>{textArray({"FILE", " OPEN", " QUIT"})};
        case GROUP_MENU_DATA: return std::vector<RemoteArg>{textArray({"", "O", "Q"})};
        default: return std::vector<RemoteArg>{textArray({"", "", "X"})};
        }
    };
    ASSERT_EQ(runMenuProgram({"10 DIM T$(1)*10, D$(1)*10, S$(1)*2",
                              "20 INPUT MENU: MAT T$, MAT D$, MAT S$", "30 T = UDIM(T$) : Q$ = T$(3) & D$(3) & S$(3)"}),
              0);
    // One request is made per array, in the order status, data, text, the reverse of how the
    // statement lists them.
    ASSERT_EQ(codes(), (std::vector<std::int32_t>{MENUINPUTINFO_CALL, MENUINPUTINFO_CALL, MENUINPUTINFO_CALL}));
    EXPECT_EQ(term.seen[0].ints[1], GROUP_MENU_STATUS);
    EXPECT_EQ(term.seen[1].ints[1], GROUP_MENU_DATA);
    EXPECT_EQ(term.seen[2].ints[1], GROUP_MENU_TEXT);
    EXPECT_EQ(num("T"), 3);
    // The third entries joined are " QUIT", "Q" and "X"; the leading space of the text must
    // survive.
    EXPECT_EQ(str("Q$"), " QUITQX");

    // One part into a scalar takes the first value; a longer array keeps its size.
    ASSERT_EQ(runMenuProgram({"10 INPUT MENU TEXT: A$", "20 DIM B$(5)", "30 INPUT MENU DATA: MAT B$ : B = UDIM(B$)"}), 0);
    EXPECT_EQ(str("A$"), "FILE");
    EXPECT_EQ(num("B"), 5);

    EXPECT_EQ(runMenuProgram({"10 INPUT MENU TEXT: A"}), 726);
    // The first text, "FILE", has four characters and does not fit a variable of length two.
    EXPECT_EQ(runMenuProgram({"10 DIM A$*2", "20 INPUT MENU TEXT: A$"}), 4);
    term.answers.clear();
    EXPECT_EQ(runMenuProgram({"10 INPUT MENU TEXT: A$"}), 4620);
}

TEST_F(MenuStatementTest, NothingIsSentBeforeTheTerminalIsKnown)
{
    setVersionMatched(false);
    EXPECT_EQ(runMenuProgram({"10 DIM A$(1)", "20 DISPLAY MENU TEXT: MAT A$"}), 4620);
    EXPECT_EQ(runMenuProgram({"10 INPUT MENU TEXT: A$"}), 4620);
    // A silent terminal also leads to 4620, so the error alone could not show that nothing was
    // sent.
    EXPECT_TRUE(term.seen.empty());
}

// The menu parts carry no value of their own; HELP, which shares DATA's
// code, does.
TEST_F(MenuStatementTest, SpecificationValuesOfMenuAndFieldForms)
{
    // These lines are compiled and parsed but not run. specValues counts the values a
    // specification carries: the last row has the channel, the FIELDS text, the ATTR text and the
    // WAIT time, which makes 4. The HELP row must give part 0 although its code is shared with
    // DATA.
    struct Case {
        const char* line;
        int specValues;
        int part;
    } cases[] = {{"10 DISPLAY MENU: MAT A$, MAT B$, MAT C$", 0, 0},
                 {"10 INPUT MENU DATA: A$", 0, GROUP_MENU_DATA},
                 {"10 DISPLAY MENU STATUS: MAT A$", 0, GROUP_MENU_STATUS},
                 {"10 INPUT FIELDS \"1,1,C 10\", HELP \"1A;x;\": A$", 2, 0},
                 {"10 INPUT #0, FIELDS \"1,1,C 10\", ATTR \"R\", WAIT=5: A$", 4, 0}};
    for (const Case& c : cases) {
        // Every case uses line number 10, so each starts from a fresh program.
        restart();
        LineResult r;
        ASSERT_EQ(compileLine(*pc, c.line, r), 0) << c.line;
        const LineEntry& le = pc->line(r.lineIndex);
        LineLayout layout;
        // Validation also fills the layout, so it has to succeed before the first clause's offset
        // is used below.
        ASSERT_EQ(validateLineCode(le.codePointer, le.codePointer[-1], &layout, true), 0) << c.line;
        IoSpecification spec;
        ASSERT_EQ(parseIoSpecification(le.codePointer + layout.clauses[0].statementOffset, spec), 0) << c.line;
        EXPECT_EQ(spec.specValues, c.specValues) << c.line;
        EXPECT_EQ(menuPart(spec.optionGroups), c.part) << c.line;
    }
}

} // namespace
} // namespace zq
