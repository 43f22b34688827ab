// Field statements in compiled programs against a terminal that answers in
// the same process: the request they send and how the values the terminal
// sends back reach the variables (all or nothing).
#include "channel_program_fixture.h"
#include "fake_terminal.h"

#include "zqs/exec/numfuncs.h"
#include "zqs/exec/termfuncs.h"
#include "zqs/link/remote.h"
#include "zqs/link/stubs.h"
#include "zqs/runtime/fatal.h"
#include "zqs/shared/actions.h"
#include "zqs/shared/errnums.h"
#include "zqs/shared/records.h"
#include "zqs/shared/serialize.h"

#include <optional>

namespace zq {
namespace {

using namespace server;
using fake::Bytes;
using Request = fake::Seen;

// Builds a text value as the terminal would send it. The length limit of 40 is wider than the test
// programs' variables, so a text such as TOOLONG gets through the wire format and has to be judged
// against the variable. A nonzero dims yields one dimension holding the number of texts.
WireValue strings(std::vector<std::string> texts, int dims = 0)
{
    WireValue v;
    v.type = WireValue::STRING | std::uint8_t(dims);
    v.maxStringLength = 40;
    if (dims)
        v.dimensions = {std::uint32_t(texts.size())};
    // Moved last, because the size for the dimension is taken from the same vector above.
    v.strings = std::move(texts);
    return v;
}

// Counterpart for numbers. An array also carries the HEAP_DATA flag, which a scalar and the text
// arrays here do without.
WireValue numbers(std::vector<double> list, int dims = 0)
{
    WireValue v;
    v.type = std::uint8_t(dims);
    if (dims) {
        v.type |= WireValue::HEAP_DATA;
        v.dimensions = {std::uint32_t(list.size())};
    }
    v.numbers = std::move(list);
    return v;
}

// Packs the values into the form in which a reply carries them, one element for each list item.
// The bytes are copied out because the buffer ends with this function.
Bytes valueArray(std::vector<WireValue> values)
{
    SerializeArray a(std::uint32_t(values.size()));
    for (std::size_t i = 0; i < values.size(); ++i)
        a.setElement(std::uint32_t(i), toSerializeBuffer(values[i]));
    auto b = a.toBuffer();
    return Bytes(b->data(), b->data() + b->length());
}

// Reverses valueArray() for the values a program has sent. It uses EXPECT because GoogleTest's
// ASSERT macros work only in functions that return void.
std::vector<WireValue> valuesOf(const Bytes& b)
{
    SerializeArray a;
    EXPECT_TRUE(a.readFrom(b.data(), std::uint32_t(b.size())));
    std::vector<WireValue> out(a.count());
    for (std::uint32_t i = 0; i < a.count(); ++i)
        EXPECT_TRUE(readWireValue(a.element(i).data(), a.element(i).length(), out[i]));
    return out;
}

// Connects compiled programs to the fake terminal. A test sets the three reply members, runs a
// program and then inspects the recorded request. The answer is put together when the request
// arrives, so changed members take effect with the next run.
class FieldStatementTest : public ChannelProgramTest {
protected:
    fake::Terminal term;
    InputState replyState;
    std::optional<Bytes> replyValues;  // none: null
    // Statement error reported by the terminal; 0 means success.
    std::int32_t replyResult = 0;

    void SetUp() override
    {
        ChannelProgramTest::SetUp();
        registerBuiltinFunctions();
        resetRemoteLayer();
        // Other requests are swallowed unrecorded, so term.seen[0] is the field request whatever
        // else the run sends.
        term.records = [](std::int32_t code) { return code == FIELDS_CALL; };
        term.answers[FIELDS_CALL] = [this](const Request&) {
            auto state = encodeRecord(replyState);
            // The encoded state ends with this lambda, but the packet is built after it returns.
            // keptBytes() therefore stores a copy in the terminal.
            std::vector<RemoteArg> reply{remoteInt(replyResult),
                                         fake::keptBytes(Bytes(state->data(), state->data() + state->length()))};
            reply.push_back(replyValues ? fake::keptBytes(*replyValues) : remoteNull());
            return reply;
        };
        fake::install(&term);
        // Until the version counts as matched, nothing may be asked of the terminal.
        setVersionMatched(true);
        terminalSession() = TerminalSession();
        setStubHooks(StubHooks());
    }
    void TearDown() override
    {
        resetRemoteLayer();
        // The installed terminal is held as a bare pointer to a member of this fixture, so it must
        // be withdrawn before the fixture is destroyed.
        fake::install(nullptr);
        setVersionMatched(false);
        terminalSession() = TerminalSession();
        ChannelProgramTest::TearDown();
    }
    // Runs one program and reduces the outcome to a number: 0 for a normal end, -1 when run()
    // returns a negative status, otherwise the program's last error.
    int runFields(std::vector<const char*> lines)
    {
        // The requests of the previous run go first, so index 0 belongs to this program and an
        // empty list proves that nothing was sent.
        term.seen.clear();
        // A lost link in an earlier run may have left a depth here; the default value keeps it out
        // of this run.
        exec.connectionFailureDepth = ExecState{}.connectionFailureDepth;
        const int status = run(std::move(lines));
        if (status < 0)
            return -1;
        return status == RUNSTAT_READY ? 0 : pc->lastError;
    }
};

const std::vector<const char*> INPUT_PROGRAM = {
    "10 DIM A$*4, B(2)", "20 A$ = \"OLD\" : B(1) = 1 : B(2) = 2 : X = 5",
    "30 INPUT FIELDS \"1,1,C 4;2,1,N 3;3,1,N 3;4,1,N 3\", WAIT=7: A$, MAT B, X",
    "40 C = CNT : K = FKEY : F = CURFLD : N = NXTFLD"};

TEST_F(FieldStatementTest, InputSendsTheListAndTakesTheAnswerBack)
{
    replyState.values[inputword::FKEY] = 5;
    replyState.values[inputword::CURRENT_FIELD] = 3;
    replyState.values[inputword::NEXT_FIELD] = 4;
    replyState.values[inputword::FIELD_COUNT] = 4;
    replyValues = valueArray({strings({"NEW"}), numbers({7, 8}, 1), numbers({9})});
    ASSERT_EQ(runFields(INPUT_PROGRAM), 0);
    ASSERT_EQ(term.seen.size(), 1u);
    // ints and bytes are both indexed by argument position, so ints[1] is the second argument and
    // bytes[4] the fifth of the same request.
    const Request& r = term.seen[0];
    EXPECT_EQ(r.ints[0], currentFileChain().head->ufnbr);
    EXPECT_EQ(r.ints[1], 2);  // input
    EXPECT_EQ(r.ints[2], 7);  // WAIT=
    WireValue specs;
    ASSERT_TRUE(readWireValue(r.bytes[4].data(), std::uint32_t(r.bytes[4].size()), specs));
    EXPECT_EQ(specs.strings, (std::vector<std::string>{"1,1,C 4;2,1,N 3;3,1,N 3;4,1,N 3"}));
    EXPECT_TRUE(r.bytes[5].empty());  // no ATTR
    const std::vector<WireValue> sent = valuesOf(r.bytes[7]);
    // The array travels as one value, so there are three values for four fields.
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].strings, (std::vector<std::string>{"OLD"}));
    // The declared length of A$ goes along with its old text.
    EXPECT_EQ(sent[0].maxStringLength, 4u);
    EXPECT_EQ(sent[1].numbers, (std::vector<double>{1, 2}));
    EXPECT_EQ(sent[2].numbers, (std::vector<double>{5}));

    EXPECT_EQ(str("A$"), "NEW");
    EXPECT_EQ(num("X"), 9);
    EXPECT_EQ(num("C"), 4);
    EXPECT_EQ(num("K"), 5);
    EXPECT_EQ(num("F"), 3);
    EXPECT_EQ(num("N"), 4);
}

// Arrays in parentheses travel as one group: its marker, then the arrays;
// the arrays take the sizes the terminal sends back.
TEST_F(FieldStatementTest, GroupedArraysGoAsOneGroup)
{
    InputState state;
    // One element for the group's marker and one for each of the three arrays. The reply must
    // repeat the layout of the request.
    SerializeArray back(4);
    auto groupMarker = std::make_unique<SerializeBuffer>(1);
    groupMarker->bytes()[0] = 3;
    back.setElement(0, std::move(groupMarker));
    WireValue a = strings({"x", "y", "z"}, 1), b = numbers({1, 2, 3}, 1), c = strings({"p", "q", "r"}, 1);
    back.setElement(1, toSerializeBuffer(a));
    back.setElement(2, toSerializeBuffer(b));
    back.setElement(3, toSerializeBuffer(c));
    auto bytes = back.toBuffer();
    replyValues = Bytes(bytes->data(), bytes->data() + bytes->length());
    ASSERT_EQ(runFields({"10 DIM A$(1)*5, B(1), C$(1)*5",
                         "20 INPUT FIELDS \"1,1,GRID 5/20,ROW,SEL\": (MAT A$, MAT B, MAT C$)",
                         "30 U = UDIM(A$) : V = B(2) : W$ = C$(3)"}),
              0);
    ASSERT_EQ(term.seen.size(), 1u);
    SerializeArray sent;
    ASSERT_TRUE(sent.readFrom(term.seen[0].bytes[7].data(), std::uint32_t(term.seen[0].bytes[7].size())));
    ASSERT_EQ(sent.count(), 4u);
    ASSERT_EQ(sent.element(0).length(), 1u);
    EXPECT_EQ(sent.element(0).data()[0], 3) << "the group's marker comes first";
    EXPECT_EQ(num("U"), 3);
    EXPECT_EQ(num("V"), 2);
    EXPECT_EQ(str("W$"), "r");
}

// In several cases the first values are good and a later one is not. A$ must still be OLD
// afterwards, which shows that the whole answer is checked before the first variable is stored.
TEST_F(FieldStatementTest, AnAnswerThatDoesNotFitChangesNothing)
{
    struct Case {
        const char* what;
        std::vector<WireValue> values;
        int error;
    } cases[] = {
        {"text longer than its variable", {strings({"TOOLONG"}), numbers({7, 8}, 1), numbers({9})}, 58},
        {"a number for a text", {numbers({1}), numbers({7, 8}, 1), numbers({9})}, 726},
        {"an array for a scalar", {strings({"NEW"}), numbers({7, 8}, 1), numbers({9, 9}, 1)}, 726},
        {"fewer values than sent", {strings({"NEW"}), numbers({7, 8}, 1)}, 726},
        {"a text for the last number", {strings({"NEW"}), numbers({7, 8}, 1), strings({"9"})}, 726},
    };
    for (const Case& c : cases) {
        replyValues = valueArray(c.values);
        // The program assigns the old values anew in each run, so no case depends on the one
        // before.
        EXPECT_EQ(runFields(INPUT_PROGRAM), c.error) << c.what;
        EXPECT_EQ(str("A$"), "OLD") << c.what;
        EXPECT_EQ(num("X"), 5) << c.what;
    }
    // Bytes that were not packed as a list of values end in the same error as a wrong type.
    replyValues = Bytes{0, 0, 0, 9, 1};
    EXPECT_EQ(runFields(INPUT_PROGRAM), 726);
}

TEST_F(FieldStatementTest, OverflowIsCutUnderSoflowAndArraysTakeTheSizeSentBack)
{
    // The text has 7 characters for a variable of 4, and the array 3 elements where B was declared
    // with 2. Only the text needs the SOFLOW rule; the array simply grows.
    replyValues = valueArray({strings({"TOOLONG"}), numbers({7, 8, 9}, 1), numbers({1})});
    std::vector<const char*> program = INPUT_PROGRAM;
    program.insert(program.begin(), "5 ON SOFLOW IGNORE");
    program.push_back("50 U = UDIM(B)");
    ASSERT_EQ(runFields(program), 0);
    EXPECT_EQ(str("A$"), "TOOL");
    EXPECT_EQ(num("U"), 3);
}

TEST_F(FieldStatementTest, OutputRequestsAndTheirErrors)
{
    // The terminal's error is the statement's; a lost link is 4620.
    replyResult = 861;
    EXPECT_EQ(runFields({"10 PRINT FIELDS \"1,1,Q 4\": \"A\""}), 861);
    ASSERT_EQ(term.seen.size(), 1u);
    EXPECT_EQ(term.seen[0].ints[1], 1);
    EXPECT_EQ(term.seen[0].ints[2], 0);
    // The reply still carries null in place of values, which an output statement accepts.
    replyResult = 0;
    ASSERT_EQ(runFields({"10 DISPLAY FIELDS \"1,1,C 4\", ATTR \"R\": \"A\""}), 0);
    EXPECT_FALSE(term.seen[0].bytes[5].empty());
    // A literal in the list keeps its value whatever comes back.
    replyValues = valueArray({strings({"ZZ"})});
    ASSERT_EQ(runFields({"10 RINPUT FIELDS \"1,1,C 4\": \"A\"", "20 B$ = \"A\""}), 0);
    EXPECT_EQ(term.seen[0].ints[1], 3);
    EXPECT_EQ(str("B$"), "A");
    replyValues.reset();
    EXPECT_EQ(runFields({"10 INPUT FIELDS 5: A$"}), ERR_DATA_MAPPING);
    // A number in place of the field specification is refused before a request goes out.
    EXPECT_TRUE(term.seen.empty());
    // With no entry in the table the fake terminal delivers no reply, which the statement sees as
    // a lost link.
    term.answers.clear();
    EXPECT_EQ(runFields({"10 INPUT FIELDS \"1,1,C 4\": A$"}), ERR_CONNECTION_FAILURE);
}

TEST_F(FieldStatementTest, CurfldStartsTheNextInputAndTravelsInTheState)
{
    replyValues = valueArray({strings({"A"}), strings({"B"})});
    ASSERT_EQ(runFields({"10 X = CURFLD(2, \"R\")", "20 INPUT FIELDS \"1,1,C 4;2,1,C 4\": A$, B$"}), 0);
    ASSERT_EQ(term.seen.size(), 1u);
    InputState sent;
    ASSERT_TRUE(decodeRecord(term.seen[0].bytes[3].data(), std::uint32_t(term.seen[0].bytes[3].size()), sent));
    // CURFLD counts fields from 1 and the state from 0, so field 2 travels as 1. The "R" adds the
    // highlight flag.
    EXPECT_EQ(sent.values[inputword::START_FIELD], 1);
    EXPECT_EQ(sent.values[inputword::REQUEST_FLAGS], requestflag::START_AT_FIELD | requestflag::HIGHLIGHT_START);
    EXPECT_EQ(sent.values[inputword::MODE], 0);
    replyValues.reset();  // SELECT answers without the values
    ASSERT_EQ(runFields({"10 INPUT SELECT \"1,1,C 4\": A$"}), 0);
    ASSERT_TRUE(decodeRecord(term.seen[0].bytes[3].data(), std::uint32_t(term.seen[0].bytes[3].size()), sent));
    // The mode in the state tells the variants apart: 0 for INPUT FIELDS above, 1 for SELECT and
    // 32 for BUTTONS.
    EXPECT_EQ(sent.values[inputword::MODE], 1);
    ASSERT_EQ(runFields({"10 DISPLAY BUTTONS \"1,1,C 4\": \"OK\""}), 0);
    ASSERT_TRUE(decodeRecord(term.seen[0].bytes[3].data(), std::uint32_t(term.seen[0].bytes[3].size()), sent));
    EXPECT_EQ(sent.values[inputword::MODE], 32);
    // DISPLAY BUTTONS shares operation number 1 with PRINT FIELDS, so only the mode sets it apart.
    EXPECT_EQ(term.seen[0].ints[1], 1);
}

} // namespace
} // namespace zq
