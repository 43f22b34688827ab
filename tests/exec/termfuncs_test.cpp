// Built-in functions that ask the terminal, run in compiled programs against
// a terminal that answers in the same process.
#include "fake_terminal.h"
#include "program_fixture.h"

#include "zqs/link/runstat.h"
#include "zqs/exec/exec.h"
#include "zqs/exec/numfuncs.h"
#include "zqs/runtime/procstate.h"
#include "zqs/server/cmdreset.h"
#include "zqs/exec/termfuncs.h"
#include "zqs/files/channels.h"
#include "zqs/runtime/config.h"
#include "zqs/runtime/fatal.h"
#include "zqs/link/remote.h"
#include "zqs/link/stubs.h"
#include "zqs/shared/remoteargs.h"
#include "zqs/shared/serialize.h"

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>

namespace zq {
namespace {

using namespace server;
using fake::Bytes;

using fake::Seen;

// The bytes are copied out because the buffer is a local that the caller does not get.
Bytes wireOf(WireValue v)
{
    auto buffer = toSerializeBuffer(v);
    return Bytes(buffer->bytes(), buffer->bytes() + buffer->length());
}

// Packs each number as four bytes, highest first, the form in which the call state travels. The
// cast to unsigned comes before the shift so that negative numbers keep their bit pattern: -1
// gives four bytes of 0xFF and 6 gives 0, 0, 0, 6.
Bytes be32(std::initializer_list<std::int32_t> values)
{
    Bytes out;
    for (std::int32_t v : values)
        for (int shift = 24; shift >= 0; shift -= 8)
            out.push_back(std::uint8_t(std::uint32_t(v) >> shift));
    return out;
}

// Compiles and runs small programs while the fake terminal answers their requests. A test stores
// one handler for each call code in term.answers, runs the program, then looks at its variables
// and at the requests kept in term.seen. The handlers stay from one runProgram to the next within
// a test, so a test clears them when it wants to see a call that gets no answer, which ends in
// error 4620.
class TermFuncsTest : public CompiledProgramTest {
protected:
    // Differs from the -1 that runProgram gives when the program could not be built or reset, and
    // from 0 and the positive error numbers the tests expect.
    static constexpr int STOPPED_BY_ATTENTION = -2;
    fake::Terminal term;

    void SetUp() override
    {
        CompiledProgramTest::SetUp();
        registerBuiltinFunctions();
        resetRemoteLayer();
        // Housekeeping of the run (menus at its end, the console's alert) is
        // not what these tests look at.
        term.records = [](std::int32_t code) {
            // True keeps the request in term.seen. The two codes let through by name are ones that
            // MenuOption and Keystrokes expect to find there; without them those checks would see
            // no such request.
            return (code < MENUNONRETAINED_ASYNC && code != SCREEN_CALL) || code == MENUSETOPTION_ASYNC ||
                   code == THAW_ASYNC;
        };
        fake::install(&term);
        // Without a matched version the terminal counts as absent, and even a plain KSTAT$ gives
        // 4620, as KeystrokesWithoutATerminal shows.
        setVersionMatched(true);
        terminalSession() = TerminalSession();
        setStubHooks(StubHooks());
    }
    // Takes back what lives outside the fixture. The terminal is a member of this object, so the
    // installed pointer has to be dropped before the object goes away. Option 30 is set by
    // PrinterListErrors and the poll hook by Keystrokes; both are cleared here so that those tests
    // need no cleanup of their own, even when an ASSERT ends them early.
    void TearDown() override
    {
        resetRemoteLayer();
        fake::install(nullptr);
        setVersionMatched(false);
        terminalSession() = TerminalSession();
        configSettings().options[30] = 0;
        exec.hooks.pollKey = nullptr;
        // Empties the numeric and string function families 0 to 15, so that the next test starts
        // from its own registration.
        for (int f = 0; f < 16; ++f) {
            setNumericFunctionFamily(f, nullptr);
            setStringFunctionFamily(f, nullptr);
        }
        CompiledProgramTest::TearDown();
    }
    // Compiles, checks, resets the program's values as RUN does, and runs:
    // the run status, or -1.
    int runReset(std::vector<const char*> lines)
    {
        if (!build(std::move(lines)))
            return -1;
        if (clearProgramState(*pc) != 0)
            return -1;
        // executeProgram takes no argument: which program runs and where it begins is settled by
        // these two lines, so they have to come before it.
        pc->startLine = static_cast<std::int16_t>(firstLineIndex(*pc));
        makeCurrentProgram(pc);
        executeProgram();
        return exec.runStatus;
    }
    // Runs a fresh program: 0, or the error it stopped with.
    int runProgram(std::vector<const char*> lines)
    {
        // The built-ins are registered after the restart and before the lines are compiled, since
        // the programs name them.
        restart();
        registerBuiltinFunctions();
        const int status = runReset(std::move(lines));
        if (status < 0)
            return -1;
        // Attention is a run status and not an error number, so it is told apart before lastError
        // is read. For example, a KSTAT$ ended by key 1 gives -2, while one ended by key -2 gives
        // 10022 from lastError.
        if (status == RUNSTAT_ATTN)
            return STOPPED_BY_ATTENTION;
        return status == RUNSTAT_READY ? 0 : pc->lastError;
    }
    // The codes of the kept requests in the order they were seen, for checks on the sequence
    // alone.
    std::vector<std::int32_t> codes() const
    {
        std::vector<std::int32_t> out;
        for (const Seen& s : term.seen)
            out.push_back(s.code);
        return out;
    }
};

TEST_F(TermFuncsTest, FieldPositionsOfTheLastInput)
{
    // The words where the terminal's fields state puts them (cells as singles).
    InputState& s = terminalSession().inputState;
    s.values[inputword::CURRENT_FIELD] = 4;
    s.values[inputword::NEXT_FIELD] = 5;
    s.values[inputword::START_FIELD] = 3;
    setInputCell(InputCell::CURRENT_ROW, 10);
    setInputCell(InputCell::CURRENT_COLUMN, 22.5f);
    setInputCell(InputCell::NEXT_ROW, 11);
    setInputCell(InputCell::NEXT_COLUMN, 3);
    s.extra[inputextra::CURSOR] = 7;
    // Pins the layout of the record as well as the values. Row 10 is a single: 1.25 times 8, which
    // is 0x41200000. The offsets 51, 55 and 67 are not multiples of four, so the fields are packed
    // without padding and moving one field shifts those behind it.
    auto state = encodeRecord(s);
    ASSERT_TRUE(state);
    EXPECT_EQ(readBigEndian32(state->data() + 0), 0x41200000u);   // cursorRow 10.0f
    EXPECT_EQ(readBigEndian32(state->data() + 51), 5u);           // nextField
    EXPECT_EQ(readBigEndian32(state->data() + 55), 4u);           // currentField1
    EXPECT_EQ(readBigEndian32(state->data() + 67), 7u);           // cursorPosition
    // Column 22.5 shows that a fraction survives the way from the cell to the program.
    struct Case {
        const char* line;
        double value;
    } cases[] = {{"10 X = CURFLD", 4}, {"10 X = NXTFLD", 5}, {"10 X = CURROW", 10}, {"10 X = CURCOL", 22.5},
                 {"10 X = NXTROW", 11}, {"10 X = NXTCOL", 3}, {"10 X = CURPOS", 7}};
    for (const Case& c : cases) {
        ASSERT_EQ(runProgram({c.line}), 0) << c.line;
        EXPECT_EQ(num("X"), c.value) << c.line;
    }
    // All seven functions answer from the stored input state, without asking the terminal.
    EXPECT_TRUE(term.seen.empty());
}

TEST_F(TermFuncsTest, CurfldRecordsTheNextInput)
{
    InputState& s = terminalSession().inputState;
    s = InputState();
    s.values[inputword::CURRENT_FIELD] = 2;
    // One call does two things: X gets the field of the last input, 2, and the arguments are
    // stored for the next one. Field 3 is stored as 2, "R" adds the highlight flag and 7 is the
    // cursor position.
    ASSERT_EQ(runProgram({"10 X = CURFLD(3, \"R\", 7)"}), 0);
    EXPECT_EQ(num("X"), 2);
    EXPECT_EQ(s.values[inputword::START_FIELD], 2);  // counted from 0 on the wire
    EXPECT_EQ(s.values[inputword::REQUEST_FLAGS], requestflag::START_AT_FIELD | requestflag::HIGHLIGHT_START);
    EXPECT_EQ(s.extra[inputextra::START_CURSOR], 7);

    // Cleared by hand so that the highlight flag of the call before cannot hide whether a field
    // alone sets just START_AT_FIELD.
    s.values[inputword::REQUEST_FLAGS] = 0;
    ASSERT_EQ(runProgram({"10 X = CURFLD(5)"}), 0);
    EXPECT_EQ(s.values[inputword::START_FIELD], 4);
    EXPECT_EQ(s.values[inputword::REQUEST_FLAGS], requestflag::START_AT_FIELD);
    // A single text is the attributes; the field stays.
    ASSERT_EQ(runProgram({"10 X = CURFLD(\"U\")"}), 0);
    EXPECT_EQ(s.values[inputword::START_FIELD], 4);
    // No cursor position was given, so the 7 from the first call is replaced by -1 and does not
    // linger.
    EXPECT_EQ(s.extra[inputextra::START_CURSOR], -1);

    // The DIM makes room for 1000 characters, so the full text reaches CURFLD, which refuses
    // attributes of that length with 410.
    EXPECT_EQ(runProgram({"10 DIM A$*1000", "20 A$ = RPT$(\"R\", 1000)", "30 X = CURFLD(1, A$, 0)"}), 410);
}

TEST_F(TermFuncsTest, MenuOption)
{
    // Programs count menu options from 1 and the terminal from 0: MENU(3) sends 2, and the answer
    // 4 below comes back as 5.
    ASSERT_EQ(runProgram({"10 X = MENU(3)"}), 0);
    EXPECT_EQ(num("X"), 3);
    ASSERT_EQ(codes(), (std::vector<std::int32_t>{MENUSETOPTION_ASYNC}));
    EXPECT_EQ(term.seen[0].ints[0], 2);

    term.answers[MENUGETOPTION_CALL] = [](const Seen&) { return std::vector<RemoteArg>{remoteInt(4)}; };
    ASSERT_EQ(runProgram({"10 X = MENU"}), 0);
    EXPECT_EQ(num("X"), 5);

    term.answers.clear();
    EXPECT_EQ(runProgram({"10 X = MENU"}), 4620);
}

TEST_F(TermFuncsTest, CurrentWindow)
{
    // The answer is an error and then the window. The request carries a flag that tells whether an
    // argument was given, and its value: {0, 0} for the plain form and {1, 9} for CURWINDOW(9).
    // The fake refuses window 9 to show that its error becomes the error of the program.
    term.answers[CURWINDOW_CALL] = [](const Seen& s) {
        return std::vector<RemoteArg>{remoteInt(s.ints[1] == 9 ? 4310 : 0), remoteInt(7)};
    };
    ASSERT_EQ(runProgram({"10 X = CURWINDOW"}), 0);
    EXPECT_EQ(num("X"), 7);
    EXPECT_EQ(term.seen.back().ints, (std::vector<std::int32_t>{0, 0}));
    EXPECT_EQ(runProgram({"10 X = CURWINDOW(9)"}), 4310);
    EXPECT_EQ(term.seen.back().ints, (std::vector<std::int32_t>{1, 9}));

    term.answers.clear();
    EXPECT_EQ(runProgram({"10 X = CURWINDOW"}), 4620);
}

TEST_F(TermFuncsTest, CurrentTab)
{
    term.answers[CURTAB_CALL] = [](const Seen&) { return std::vector<RemoteArg>{remoteInt(3)}; };
    ASSERT_EQ(runProgram({"10 X = CURTAB"}), 0);
    EXPECT_EQ(num("X"), 3);
    // Without a channel the request carries -1, which cannot be mistaken for a channel number.
    EXPECT_EQ(term.seen.back().ints, (std::vector<std::int32_t>{-1, 0}));

    // A channel that is not open is not asked about.
    term.seen.clear();
    ASSERT_EQ(runProgram({"10 X = CURTAB(17)"}), 0);
    EXPECT_EQ(num("X"), 0);
    EXPECT_TRUE(term.seen.empty());
}

TEST_F(TermFuncsTest, PrinterListGrowsTheArrayWhenAsked)
{
    // Counts the requests: one that reports the array as too small and one that fills it. A third
    // would mean the function does not stop after its second try.
    int calls = 0;
    term.answers[GET_PRINTER_LIST_CALL] = [&](const Seen& s) {
        WireValue sent;
        EXPECT_TRUE(readWireValue(s.bytes[0].data(), std::uint32_t(s.bytes[0].size()), sent));
        if (++calls == 1) {
            EXPECT_EQ(sent.dimensions, (std::vector<std::uint32_t>{1}));
            // A negative count asks for room: -3 says that three elements are needed where the
            // program has one. The array must then be enlarged and sent again, which the check for
            // dimension 3 on the second request proves.
            return std::vector<RemoteArg>{remoteInt(-3), remoteNull()};
        }
        EXPECT_EQ(sent.dimensions, (std::vector<std::uint32_t>{3}));
        sent.strings = {"LASER", "INK", "PDF"};
        return std::vector<RemoteArg>{remoteInt(3), fake::keptBytes(wireOf(sent))};
    };
    ASSERT_EQ(runProgram({"10 DIM P$(1)*20", "20 X = PRINTER_LIST(P$)", "30 Y = UDIM(P$)", "40 Z$ = P$(3)"}), 0);
    EXPECT_EQ(num("X"), 3);
    // The new size stays with the program's own array, so UDIM sees 3 and P$(3) can be read.
    EXPECT_EQ(num("Y"), 3);
    EXPECT_EQ(str("Z$"), "PDF");
    EXPECT_EQ(calls, 2);
}

TEST_F(TermFuncsTest, PrinterListErrors)
{
    // Not every negative answer is a size. Where -3 above leads to a second request, -256 ends the
    // program with error 4 and -1000 with error 1000.
    struct Case {
        std::int32_t answer;
        int error;
    } cases[] = {{-256, 4}, {-1000, 1000}};
    for (const Case& c : cases) {
        term.answers[GET_PRINTER_LIST_CALL] = [&](const Seen&) {
            return std::vector<RemoteArg>{remoteInt(c.answer), remoteNull()};
        };
        EXPECT_EQ(runProgram({"10 DIM P$(1)", "20 X = PRINTER_LIST(P$)"}), c.error) << c.answer;
    }
    // Printing on the server: the terminal is not asked.
    term.seen.clear();
    // TearDown sets this option back to 0.
    configSettings().options[30] = 1;
    ASSERT_EQ(runProgram({"10 DIM P$(1)", "20 X = PRINTER_LIST(P$)"}), 0);
    EXPECT_EQ(num("X"), 0);
    EXPECT_TRUE(term.seen.empty());
}

TEST_F(TermFuncsTest, TerminalProcedureCalls)
{
    // The call state: the callee's error, its argument position, a field
    // and a function key.
    struct Case {
        // The rows show which numbers stop the program. A status of 321 or 10005 does, and so does
        // 150 as the callee's own error, but status 7 together with callee error 99 passes as 0.
        std::int32_t status;
        std::vector<std::int32_t> state;
        int error;
    } cases[] = {
        {0, {0, 0, 0, -1}, 0},
        {321, {0, 0, 0, -1}, 321},
        {0, {150, 4, 0, -1}, 150},
        {7, {99, 0, 0, -1}, 0},
        {10005, {0, 0, 0, -1}, 10005},
    };
    for (const Case& c : cases) {
        term.answers[DLLCALL_CALL] = [&](const Seen& s) {
            SerializeArray values;
            EXPECT_TRUE(values.readFrom(s.bytes[0].data(), std::uint32_t(s.bytes[0].size())));
            // The library name, the function name and the number 5 travel together in one array.
            EXPECT_EQ(values.count(), 3u);
            // The key word goes out as -1.
            EXPECT_EQ(s.bytes[1], be32({0, 0, 0, -1}));
            // The third number is 128 for DLL and 129 for MSG in the second half of this test.
            EXPECT_EQ(s.ints[2], 128);
            return std::vector<RemoteArg>{remoteInt(c.status),
                                          fake::keptBytes(be32({c.state[0], c.state[1], c.state[2], c.state[3]}))};
        };
        // The state goes out with the call and is changed by the answer, so each case starts from
        // a new one. Otherwise the field or error of one case would break the check for {0, 0, 0,
        // -1} in the next.
        terminalSession().inputState = InputState();
        EXPECT_EQ(runProgram({"10 X = DLL(\"LIB\", \"FN\", 5)"}), c.error) << c.status;
        // The callee's error sets CNT to its argument position + 3 (a new
        // RUN sets it back to 0).
        if (c.state[0] == 150) {
            // The state gives position 4, and 4 + 3 is 7.
            EXPECT_EQ(itemCount(), 7);
        }
    }

    // The values come back into the variables; literals keep theirs.
    term.answers[DLLCALL_CALL] = [&](const Seen& s) {
        EXPECT_EQ(s.ints[2], 129);
        SerializeArray in;
        EXPECT_TRUE(in.readFrom(s.bytes[0].data(), std::uint32_t(s.bytes[0].size())));
        WireValue name, title;
        EXPECT_TRUE(readWireValue(in.element(0).data(), in.element(0).length(), name));
        EXPECT_TRUE(readWireValue(in.element(1).data(), in.element(1).length(), title));
        // The terminal is told the DIM length of T$, 30, along with its value.
        EXPECT_EQ(title.maxStringLength, 30u);
        // The first argument is the literal "gettext". The fake changes it as well, so the run
        // also covers a changed value that has no variable to go to.
        name.strings[0] = "changed";
        // The explicit count keeps the zero byte as the sixth character; T$ must get all six.
        title.strings[0] = std::string("Front\0", 6);
        SerializeArray out(2);
        out.setElement(0, toSerializeBuffer(name));
        out.setElement(1, toSerializeBuffer(title));
        auto block = out.toBuffer();
        static Bytes kept;
        kept.assign(block->data(), block->data() + block->length());
        // The third and fourth words of the state are the field and the function key, which the
        // program then reads as CURFLD = 6 and FKEY = 2.
        return std::vector<RemoteArg>{remoteInt(0), fake::keptBytes(be32({0, 0, 6, 2})), fake::keptBytes(kept)};
    };
    terminalSession().inputState = InputState();
    ASSERT_EQ(runProgram({"10 DIM T$*30", "20 X = MSG(\"gettext\", T$)", "30 Y = CURFLD", "40 Z = FKEY"}), 0);
    EXPECT_EQ(str("T$"), std::string("Front\0", 6));
    EXPECT_EQ(num("Y"), 6);
    EXPECT_EQ(num("Z"), 2);
}

TEST_F(TermFuncsTest, ComponentProperties)
{
    term.answers[PLX_PROPERTY_CALL] = [](const Seen& s) {
        static const char value[] = "RED";
        // GET$ and SET$ share one call code and differ in the third number. The fake accepts only
        // 1, the one GET$ sends, so the SET$ below ends with error 12.
        EXPECT_EQ(s.text(0), "GRID1");
        return std::vector<RemoteArg>{remoteInt(s.ints[2] == 1 ? 0 : 12), remoteText(value)};
    };
    ASSERT_EQ(runProgram({"10 X$ = GET$(\"GRID1\", \"COLOR\")"}), 0);
    EXPECT_EQ(str("X$"), "RED");
    EXPECT_EQ(runProgram({"10 X$ = SET$(\"GRID1\", \"COLOR=RED\")"}), 12);

    // The argument travels as a value and comes back into its variable;
    // a literal keeps its text.
    std::string sent;
    term.answers[PLX_INVOKE_CALL] = [&](const Seen& s) {
        EXPECT_EQ(s.text(1), "SORT");
        SerializeArray in;
        EXPECT_TRUE(in.readFrom(s.bytes[2].data(), std::uint32_t(s.bytes[2].size())));
        WireValue arg;
        EXPECT_TRUE(in.count() == 1 && readWireValue(in.element(0).data(), in.element(0).length(), arg));
        sent = arg.strings.empty() ? "" : arg.strings[0];
        // The reply differs from what was sent, so A$ can hold "2,1" only if the value was copied
        // back after the call.
        arg.strings = {"2,1"};
        SerializeArray out(1);
        out.setElement(0, toSerializeBuffer(arg));
        auto block = out.toBuffer();
        static Bytes kept;
        kept.assign(block->data(), block->data() + block->length());
        return std::vector<RemoteArg>{remoteInt(0), remoteText("DONE"), fake::keptBytes(kept)};
    };
    ASSERT_EQ(runProgram({"10 A$ = \"1,2\"", "20 X$ = INVOKE$(\"GRID1\", \"SORT\", A$)"}), 0);
    EXPECT_EQ(sent, "1,2");
    EXPECT_EQ(str("X$"), "DONE");
    EXPECT_EQ(str("A$"), "2,1");
    ASSERT_EQ(runProgram({"10 X$ = INVOKE$(\"GRID1\", \"SORT\", \"1,2\")"}), 0);
    EXPECT_EQ(str("X$"), "DONE");
    // A refused call changes nothing.
    term.answers[PLX_INVOKE_CALL] = [](const Seen&) {
        return std::vector<RemoteArg>{remoteInt(528), remoteNull(), remoteNull()};
    };
    // With error 528 both values are missing from the answer, and A$ has to keep the text it had
    // before the call.
    EXPECT_EQ(runProgram({"10 A$ = \"1,2\"", "20 X$ = INVOKE$(\"GRID1\", \"SORT\", A$)"}), 528);
    EXPECT_EQ(str("A$"), "1,2");

    term.answers.clear();
    EXPECT_EQ(runProgram({"10 X$ = GET$(\"A\", \"B\")"}), 4620);
}

TEST_F(TermFuncsTest, Keystrokes)
{
    // The handler holds this queue by reference, so each refill below is seen without installing a
    // new one. An empty queue answers -1, which stands for no key.
    std::deque<std::int32_t> keys;
    // Like the terminal: the poll between lines (wait kind 10) only looks at
    // the next key; every other kind takes it.
    constexpr std::int32_t PEEK = 10;
    term.answers[KEYBOARD_CALL] = [&](const Seen& s) {
        std::int32_t k = -1;
        if (!keys.empty()) {
            k = keys.front();
            if (s.ints.empty() || s.ints[0] != PEEK)
                keys.pop_front();
        }
        return std::vector<RemoteArg>{remoteInt(k)};
    };
    // The session polls between lines.
    exec.hooks.pollKey = pollTerminalForKey;
    // Polling asks only after the terminal announced a key.
    setKeyAvailable(false);
    ASSERT_EQ(runProgram({"10 X$ = KSTAT$"}), 0);
    EXPECT_EQ(str("X$"), "");
    EXPECT_TRUE(term.seen.empty());
    keys = {65};
    setKeyAvailable(true);
    ASSERT_EQ(runProgram({"10 X$ = KSTAT$"}), 0);
    EXPECT_EQ(str("X$"), "A");

    // A function key is its number and a zero byte; the count stops at -1.
    keys = {'h', 5 * 256, -1};
    term.seen.clear();
    ASSERT_EQ(runProgram({"10 X$ = KSTAT$(4, 1)", "20 K = FKEY"}), 0);
    EXPECT_EQ(str("X$"), std::string("h\x05\0", 3));
    EXPECT_EQ(num("K"), 5);
    EXPECT_EQ(codes().front(), THAW_ASYNC);
    // Entry 0 is the thaw, so entry 1 is the first request for a key. Its wait kind is 2 and not
    // the 10 of the poll, so the key is taken from the queue.
    EXPECT_EQ(term.seen[1].ints, (std::vector<std::int32_t>{2, 1}));

    keys = {300 * 256};
    ASSERT_EQ(runProgram({"10 X$ = KSTAT$(1)"}), 0);
    // Key 300 does not fit into one byte. It is 0x012C and comes as the bytes 0x01 and 0x2C, high
    // byte first, where key 5 came as 5 and 0.
    EXPECT_EQ(str("X$"), std::string("\x01\x2C", 2));

    // Both 1 and 4097, which is 4096 + 1, count as attention; -2 is an error of its own, 10022.
    struct Case {
        std::int32_t key;
        int error;
    } ends[] = {{1, STOPPED_BY_ATTENTION}, {4097, STOPPED_BY_ATTENTION}, {-2, 10022}};
    for (const Case& c : ends) {
        keys = {c.key};
        EXPECT_EQ(runProgram({"10 X$ = KSTAT$(1)"}), c.error) << c.key;
    }
}

TEST_F(TermFuncsTest, KeystrokesWithoutATerminal)
{
    setVersionMatched(false);
    EXPECT_EQ(runProgram({"10 X$ = KSTAT$"}), 4620);
    // After the run has reported a lost link, a count gives no error.
    terminalSession().terminalLossReported = true;
    ASSERT_EQ(runProgram({"10 X$ = KSTAT$(1)"}), 0);
    EXPECT_EQ(str("X$"), "");
}

TEST_F(TermFuncsTest, SleepEndsOnAttention)
{
    term.answers[KEYBOARD_CALL] = [](const Seen&) { return std::vector<RemoteArg>{remoteInt(1)}; };
    // The poll asks only after a key was announced. Without this line the attention key would go
    // unseen and the sleep would last its five seconds.
    setKeyAvailable(true);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(runProgram({"10 X = SLEEP(5)"}), STOPPED_BY_ATTENTION);
    // The bound of two seconds is far from five, so a slow machine does not fail the test but a
    // sleep that runs to its end does.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));

    // Other keys are noted and the wait goes on.
    term.answers[KEYBOARD_CALL] = [](const Seen&) { return std::vector<RemoteArg>{remoteInt(7 * 256)}; };
    setKeyAvailable(true);
    const auto again = std::chrono::steady_clock::now();
    ASSERT_EQ(runProgram({"10 X = SLEEP(0.3)", "20 K = FKEY"}), 0);
    // The ten milliseconds below 0.3 seconds leave room for rounding in the timers. X holds the
    // length that was asked for, not the time measured.
    EXPECT_GE(std::chrono::steady_clock::now() - again, std::chrono::milliseconds(290));
    EXPECT_EQ(num("X"), 0.3);
    EXPECT_EQ(num("K"), 7);
}

} // namespace
} // namespace zq
