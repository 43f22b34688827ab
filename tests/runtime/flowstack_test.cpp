/*
 * Tests the stacks that carry function calls, return points, interrupts and FOR loops in the
 * interpreter. A call starts with its arguments on the RPN stack; bindFunctionCall checks them
 * against a hand-built DEF line, puts parameter entries into the dictionary slots and prepares a
 * flow entry, which pushFilledEntry then makes current. popFlowEntry undoes this and reports where
 * to resume. The tests check that slots, stack depths and call counts return to their earlier
 * values, also after a failure, and that hooks which push during a pop do not spoil its result.
 */
#include "zqs/runtime/common.h"
#include "zqs/runtime/flowstack.h"
#include "zqs/runtime/interp.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

namespace zq {
namespace {

// Uses the entry's current maximum as the limit, so the entry must have been added with a length.
void copyToCounted(DictEntry* d, const char* text)
{
    copyToCountedString(text, d->stringValue(), d->curMaxLen);
}

// A program with a user function FNA whose DEF line is built by hand:
//   00 AC FF FF 6F            jump over the body
//   02 <dist> <FNA>           two operands: distance to the DEF byte, result
//   00                        terminator
//   26                        DEF
//   groups                    parameters (by value 57, by reference 56,
//                             optional marker 55), then the final byte
class FunctionCalls : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The last two arguments give room for ten flow entries and five FOR entries, the limits
        // that the full-stack tests run into.
        ASSERT_EQ(initInterpreterStacks(100, 20000, 10, 5), 0);
        ASSERT_EQ(createProgramControlBlock(20, 40, "MAIN", &pc), 0);
        fn = add("FNA", TYPE_FUNCTION);
        x = add("X", 0);
        s = add("S$", TYPE_STRING, 10);
        r = add("R", 0);
        callerNum = add("V", 0);
        callerStr = add("W$", TYPE_STRING, 20);
        // The literal has no name and serves as the argument that may not be passed by reference.
        litNum = add(nullptr, TYPE_LITERAL);
        e(litNum)->number = 5;
    }
    void TearDown() override
    {
        destroyProgramList();
        releaseInterpreterStacks();
        // The hooks outlive the fixture object, so they are cleared to keep one test's lambdas
        // from running in the next.
        t.hooks = InterpHooks{};
    }

    // Adds an entry to the given program, or to the fixture's own when none is given, and returns
    // its dictionary number. The size is worked out first because a string's text lives inside its
    // entry. A null name counts as length 0.
    int add(const char* name, std::uint8_t type, int maxLen = 0, PCB* in = nullptr)
    {
        PCB* p = in ? in : pc;
        int n = 0;
        const int size = dictEntrySize(type, 0, maxLen);
        EXPECT_EQ(p->addDictionaryEntry(name, name ? int(std::strlen(name)) : 0, size, n), 0);
        DictEntry* d = p->dictEntryPointer[n];
        d->type = type;
        d->declMaxLen = d->curMaxLen = maxLen;
        return n;
    }
    // Looks in the slot at the moment of the call. While a call is bound, the slot of a parameter
    // holds the bound entry, so tests that compare with the original save its pointer beforehand.
    DictEntry* e(int n) { return pc->dictEntryPointer[n]; }

    // Low byte first: 10 becomes 0A 00 and 300 becomes 2C 01.
    static void put16(std::vector<unsigned char>& v, int x)
    {
        v.push_back(static_cast<unsigned char>(x & 0xFF));
        v.push_back(static_cast<unsigned char>((x >> 8) & 0xFF));
    }

    // DEF FNA(X, S$*10; &R) with the groups given.
    int defineFunction(const std::vector<unsigned char>& groups, unsigned char stmt = 0x26)
    {
        return defineFunctionIn(*pc, fn, groups, stmt);
    }
    // The DEF line of function entry fnDict in program p.
    static int defineFunctionIn(PCB& p, int fnDict, const std::vector<unsigned char>& groups,
                                unsigned char stmt = 0x26)
    {
        std::vector<unsigned char> code = {0x00, 0xAC, 0xFF, 0xFF, 0x6F, 0x02};
        // The distance counts from its own first byte: that is offset 6, and 6 + 5 = 11 is where
        // the statement byte lands.
        put16(code, 5);
        put16(code, fnDict);
        code.push_back(0x00);
        code.push_back(stmt);
        code.insert(code.end(), groups.begin(), groups.end());
        // The code length is kept odd so that the block with its length byte is even. The standard
        // groups give 12 + 15 = 27 bytes and need no filler; a four-byte group gives 16 and is
        // filled to 17.
        if (code.size() % 2 == 0)
            code.push_back(0x40);
        unsigned char* block = allocateLineBlock(static_cast<std::int64_t>(code.size()) + 1);
        // The length has a single byte, so a line built here may hold at most 255 bytes of code.
        // The code pointer skips this byte.
        block[0] = static_cast<unsigned char>(code.size());
        std::memcpy(block + 1, code.data(), code.size());
        int index = -1;
        p.allocateLineEntry(index);
        p.line(index).codePointer = block + 1;
        p.line(index).nextLine = NEXT_END;
        p.dictEntryPointer[fnDict]->link = static_cast<std::int16_t>(index);
        return index;
    }
    // By value, one numeric parameter per entry given.
    static std::vector<unsigned char> numberGroups(std::vector<int> params)
    {
        // Each parameter takes two operands, its dictionary number and a maximum length, so two
        // parameters give the count 4. The length is 0 for numbers.
        std::vector<unsigned char> g = {0xF9, static_cast<unsigned char>(2 * params.size())};
        for (int n : params) {
            put16(g, n);
            put16(g, 0);
        }
        g.push_back(0x6F);
        return g;
    }
    std::vector<unsigned char> standardGroups()
    {
        // 0xF9 is 57 with the two top bits set and is followed by an operand count. 0xB8 below is
        // 56 with only the top bit set and has one operand without a count. X and S$ are required,
        // R may be left out.
        std::vector<unsigned char> g = {0xF9, 4};   // by value, four operands: X 0, S$ 10
        put16(g, x);
        put16(g, 0);
        put16(g, s);
        put16(g, 10);
        g.push_back(0x37);                           // optional from here
        g.push_back(0xB8);                           // by reference, one operand
        put16(g, r);
        g.push_back(0x6F);
        return g;
    }
    // Pushes the arguments in order and binds them, without pushing the flow entry. Returns the
    // DEF line's index or a negative error; after an error the arguments are still on the RPN
    // stack and the test has to clear them.
    int call(std::vector<DictEntry*> args)
    {
        for (DictEntry* a : args)
            t.rpn.push(a);
        int count = static_cast<int>(args.size());
        return bindFunctionCall(count, fn);
    }

    PCB* pc = nullptr;
    int fn = 0, x = 0, s = 0, r = 0, callerNum = 0, callerStr = 0, litNum = 0;
};

TEST_F(FunctionCalls, BindingErrors)
{
    const int line = defineFunction(standardGroups());
    struct Case {
        const char* what;
        std::vector<int> args;
        int expected;
    } cases[] = {
        {"fewer than required", {0}, -301},
        {"too many", {0, 1, 2, 0}, -301},
        {"literal by reference", {0, 1, 3}, -303},
        {"string for numeric", {1, 1}, -304},
        {"numeric for string", {0, 0}, -304},
        {"all given", {0, 1, 2}, line},
        {"optional omitted", {0, 1}, line},
    };
    for (const Case& c : cases) {
        std::vector<DictEntry*> args;
        for (int a : c.args) {
            // Translates the case numbers: 0 and 2 are the variable V, 1 is the string W$, 3 is
            // the literal. So {0, 1, 3} offers the literal to R, the by-reference parameter.
            const int which[] = {callerNum, callerStr, callerNum, litNum};
            args.push_back(e(which[a]));
        }
        const std::int64_t depthBefore = t.rpn.depth();
        const int got = call(args);
        EXPECT_EQ(got, c.expected) << c.what;
        if (got < 0) {
            // Nothing changed: arguments back on the stack, slots restored.
            EXPECT_EQ(t.rpn.depth(), depthBefore + static_cast<std::int64_t>(args.size())) << c.what;
            EXPECT_EQ(pc->dictEntryPointer[x], e(x)) << c.what;
            t.rpn.rpnNext = t.rpn.rpnBase;
            EXPECT_EQ(t.curpcb, pc);
        } else {
            // A bound call has to be pushed and popped again, since only the pop gives the
            // parameter slots back before the next case.
            FlowResume out;
            ASSERT_EQ(pushFilledEntry(), 0);
            ASSERT_EQ(popFlowEntry(POP_DISCARD, out), 0) << c.what;
            t.rpn.rpnNext = t.rpn.rpnBase;
        }
    }
}

// The argument count is 0 throughout, too few for this function. That none of these calls yields
// -301 shows that the function is resolved before its arguments are counted.
TEST_F(FunctionCalls, ResolutionErrors)
{
    defineFunction(standardGroups());
    int count = 0;
    e(fn)->type = 0;
    EXPECT_EQ(bindFunctionCall(count, fn), -9303);
    e(fn)->type = TYPE_FUNCTION;
    e(fn)->link = LINK_UNRESOLVED;
    EXPECT_EQ(bindFunctionCall(count, fn), -2282);
    // A link of LINK_LIBRARY plus n means slot n of the program's library links. Slot 0 does not
    // exist yet, which gives -9994; once added without a program it gives -9996.
    e(fn)->link = LINK_LIBRARY;
    EXPECT_EQ(bindFunctionCall(count, fn), -9994);
    addLibraryLink(*pc, nullptr, fn, -1);
    EXPECT_EQ(bindFunctionCall(count, fn), -9996);
    // The fixture added seven entries, so 9999 is no dictionary number at all.
    EXPECT_EQ(bindFunctionCall(count, 9999), -9309);
}

TEST_F(FunctionCalls, MalformedDefLines)
{
    defineFunction(standardGroups(), 0x2C);          // a GOTO where DEF belongs
    int count = 0;
    EXPECT_EQ(bindFunctionCall(count, fn), -9305);
    // 0xA5 is 37 with the top bit set, a group with one operand that is none of 55, 56 and 57.
    std::vector<unsigned char> bad = {0xA5};
    put16(bad, x);
    bad.push_back(0x6F);
    defineFunction(bad);
    EXPECT_EQ(bindFunctionCall(count, fn), -9306);
    // No two-operand clause after the jump.
    unsigned char* block = allocateLineBlock(8);
    // The first byte is the length of the seven that follow. A 01 stands where the two-operand
    // clause would begin with 02.
    const unsigned char code[] = {7, 0x00, 0xAC, 0xFF, 0xFF, 0x6F, 0x01, 0x40};
    std::memcpy(block, code, sizeof code);
    int index = -1;
    pc->allocateLineEntry(index);
    pc->line(index).codePointer = block + 1;
    pc->line(index).nextLine = NEXT_END;
    e(fn)->link = static_cast<std::int16_t>(index);
    EXPECT_EQ(bindFunctionCall(count, fn), -9304);
}

TEST_F(FunctionCalls, ByReferenceChangesTheCallersVariableAndSlotsComeBack)
{
    defineFunction(standardGroups());
    e(callerNum)->number = 7;
    copyToCounted(e(callerStr), "hello");
    // Saved before the call, because afterwards the slots point at the bound entries.
    DictEntry* ownR = e(r);
    DictEntry* ownX = e(x);
    ForEntry* callerTop = t.forStack.top;
    // An open loop of the caller, to show that the call neither sees nor loses it.
    ASSERT_EQ(pushForEntry(e(callerNum), 1, 10), 0);   // the caller's FOR loop
    callerTop = t.forStack.top;

    ASSERT_GE(call({e(callerNum), e(callerStr), e(callerNum)}), 0);
    ASSERT_EQ(pushFilledEntry(), 0);
    // Inside the function: X is a copy, S$ holds the text, R is the caller's V.
    EXPECT_NE(pc->dictEntryPointer[x], ownX);
    EXPECT_EQ(pc->dictEntryPointer[x]->numberValue(), 7);
    EXPECT_EQ(pc->dictEntryPointer[s]->stringValue()->view(), "hello");
    EXPECT_EQ(pc->dictEntryPointer[r], e(callerNum));
    pc->dictEntryPointer[x]->setNumberValue(100);      // by value: caller unchanged
    pc->dictEntryPointer[r]->setNumberValue(42);       // by reference: caller changed
    EXPECT_EQ(t.forStack.base, callerTop);             // a fresh FOR region
    // Left open on purpose: the return has to discard the function's FOR entries itself.
    ASSERT_EQ(pushForEntry(ownX, 1, 3), 0);
    // The function's slot holds a temporary entry during the call, so the value goes there and not
    // into the function's own entry. The pop then hands this temporary to the RPN stack, which is
    // why the popped value has m_stackDict 1.
    e(fn)->setNumberValue(3.5);                        // the function's value

    FlowResume out;
    ASSERT_EQ(popFlowEntry(POP_PUSH_VALUE, out), 0);
    EXPECT_EQ(out.kind, FLOW_CALL);
    EXPECT_EQ(pc->dictEntryPointer[r], ownR);
    EXPECT_EQ(pc->dictEntryPointer[x], ownX);
    EXPECT_EQ(e(callerNum)->number, 42);
    EXPECT_EQ(t.forStack.top, callerTop);              // the caller's FOR entries stand
    // The top points one past the last entry, so the caller's loop is at -1.
    EXPECT_EQ(t.forStack.top[-1].control, e(callerNum));
    DictEntry* value = popRpn();
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value->numberValue(), 3.5);
    EXPECT_EQ(value->m_stackDict, 1);
    EXPECT_EQ(e(fn)->m_stackDict, 0);
    EXPECT_EQ(pc->activeCalls, 0);
}

TEST_F(FunctionCalls, StringParameterLongerThanItsMaximum)
{
    defineFunction(standardGroups());
    copyToCounted(e(callerStr), "more than ten characters");
    // The text has 24 characters and S$ takes 10. Without soflowIgnored the call fails; with it
    // the text is cut to its first ten characters, the last of them a space.
    EXPECT_EQ(call({e(callerNum), e(callerStr)}), -4);
    t.rpn.rpnNext = t.rpn.rpnBase;
    t.soflowIgnored = true;
    ASSERT_GE(call({e(callerNum), e(callerStr)}), 0);
    EXPECT_EQ(pc->dictEntryPointer[s]->stringValue()->view(), "more than ");
    // The teardown does not reset this flag, so it must not be left set for later tests.
    t.soflowIgnored = false;
}

TEST_F(FunctionCalls, NestedCallsUnwindToTheirDepth)
{
    defineFunction(standardGroups());
    // An entry below the calls, which the first unwind has to leave alone. Unwinding to depth 1
    // removes three calls and stops; unwinding to 0 takes the return point and reports its resume
    // offset 3.
    ASSERT_EQ(pushReturnPoint(1, 0, 3, false), 0);
    for (int depth = 0; depth < 3; ++depth) {
        ASSERT_GE(call({e(callerNum), e(callerStr)}), 0);
        ASSERT_EQ(pushFilledEntry(), 0);
    }
    EXPECT_EQ(pc->activeCalls, 3);
    FlowResume out;
    ASSERT_EQ(unwindFlowStack(POP_DISCARD, 1, out), 0);
    EXPECT_EQ(t.flow.depth(), 1);
    EXPECT_EQ(pc->activeCalls, 0);
    EXPECT_EQ(pc->dictEntryPointer[x]->m_stackDict, 0);
    EXPECT_EQ(e(fn)->m_stackDict, 0);
    ASSERT_EQ(unwindFlowStack(POP_DISCARD, 0, out), 0);
    EXPECT_EQ(out.kind, FLOW_RETURN);
    EXPECT_EQ(out.resumeOffset, 3);
    // Popping an empty stack is an error code, not a crash or a silent success.
    EXPECT_EQ(popFlowEntry(POP_DISCARD, out), 9997);
}

// The executor's one-call form: bound, positioned and pushed, or nothing
// changed; with and without a sampler that takes the lock.
TEST_F(FunctionCalls, EnterFunctionPushesTheCallWithItsPosition)
{
    const int line = defineFunction(standardGroups());
    for (bool profiling : {false, true}) {
        SCOPED_TRACE(profiling);
        setFlowProfilerActive(profiling);
        t.rpn.push(e(callerNum));
        t.rpn.push(e(callerStr));
        int count = 2;
        ASSERT_EQ(enterFunction(count, fn, 3, 4, 7), line);
        // The count is both input and output: two arguments go in, and the omitted R raises it to
        // 3.
        EXPECT_EQ(count, 3);                           // R, optional, bound as well
        ASSERT_EQ(t.flow.depth(), 1);
        const FlowStackEntry& top = *t.flow.flowStackBase;
        EXPECT_EQ(top.kind, FLOW_CALL);
        EXPECT_EQ(top.callee, pc);
        EXPECT_EQ(top.function, fn);
        FlowResume out;
        ASSERT_EQ(popFlowEntry(POP_DISCARD, out), 0);
        EXPECT_EQ(out.kind, FLOW_CALL);
        EXPECT_EQ(out.lineIndex, 3);
        EXPECT_EQ(out.clauseOffset, 4);
        EXPECT_EQ(out.resumeOffset, 7);
        EXPECT_EQ(t.rpn.depth(), 0);
        EXPECT_EQ(pc->activeCalls, 0);

        t.rpn.push(e(callerNum));
        t.rpn.push(e(callerStr));
        t.rpn.push(e(litNum));
        count = 3;
        // The literal reaches the by-reference R and fails as the third binding, so two finished
        // bindings have to be undone and all three arguments must remain.
        EXPECT_EQ(enterFunction(count, fn, 3, 4, 7), -303);
        EXPECT_EQ(t.flow.depth(), 0);
        EXPECT_EQ(t.rpn.depth(), 3);
        t.rpn.rpnNext = t.rpn.rpnBase;
    }
    setFlowProfilerActive(false);

    // A full flow stack is found before anything is bound.
    for (int i = 0; i < 10; ++i)
        ASSERT_EQ(pushReturnPoint(i, 0, 0, false), 0);
    t.rpn.push(e(callerNum));
    t.rpn.push(e(callerStr));
    int count = 2;
    // Negative here although pushReturnPoint gives a positive 9003 for the same condition, because
    // enterFunction uses results from 0 up as line indexes.
    EXPECT_EQ(enterFunction(count, fn, 3, 4, 7), -9003);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(t.rpn.depth(), 2);
    EXPECT_EQ(pc->activeCalls, 0);
}

// A return point written where a call entry was must not show that call's
// program or counts to the readers that look at every entry.
TEST_F(FunctionCalls, ReturnPointOverAFormerCallEntryCarriesNoCallFields)
{
    defineFunction(standardGroups());
    ASSERT_GE(call({e(callerNum), e(callerStr)}), 0);
    ASSERT_EQ(pushFilledEntry(), 0);
    FlowResume out;
    ASSERT_EQ(popFlowEntry(POP_DISCARD, out), 0);
    ASSERT_EQ(pushReturnPoint(2, 1, 5, false), 0);
    const FlowStackEntry& top = *t.flow.flowStackBase;
    EXPECT_EQ(top.kind, FLOW_RETURN);
    EXPECT_EQ(top.callee, nullptr);
    EXPECT_EQ(top.paramCount, 0);
    EXPECT_EQ(top.linkSlot, -1);
    EXPECT_EQ(top.errorReturn, 0);

    // The pointer refers to the entry just popped, so its fields have to be read before another
    // push reuses the place.
    const FlowStackEntry* r = popReturnPoint();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->lineIndex, 2);
    EXPECT_EQ(r->clauseOffset, 1);
    EXPECT_EQ(r->resumeOffset, 5);
    EXPECT_EQ(t.flow.depth(), 0);
    EXPECT_EQ(t.curpcb, pc);
    EXPECT_EQ(popReturnPoint(), nullptr);             // empty

    // RETURN does not take a call entry.
    ASSERT_GE(call({e(callerNum), e(callerStr)}), 0);
    ASSERT_EQ(pushFilledEntry(), 0);
    // Refusing the call entry also leaves it on the stack, at depth 1, so that the proper pop can
    // still restore its parameters.
    EXPECT_EQ(popReturnPoint(), nullptr);
    EXPECT_EQ(t.flow.depth(), 1);
    ASSERT_EQ(popFlowEntry(POP_DISCARD, out), 0);
}

// The saved slots come back last first, so a name bound twice ends with the
// entry it had before the call, and a failure at the second binding undoes
// the first.
TEST_F(FunctionCalls, ParameterNamedTwiceGetsItsOwnEntryBack)
{
    defineFunction(numberGroups({x, x}));
    DictEntry* ownX = e(x);
    e(callerNum)->number = 3;
    ASSERT_GE(call({e(callerNum), e(callerNum)}), 0);
    ASSERT_EQ(pushFilledEntry(), 0);
    EXPECT_NE(pc->dictEntryPointer[x], ownX);
    EXPECT_EQ(pc->dictEntryPointer[x]->numberValue(), 3);
    FlowResume out;
    ASSERT_EQ(popFlowEntry(POP_DISCARD, out), 0);
    EXPECT_EQ(pc->dictEntryPointer[x], ownX);

    // The first X binds V; the second X is given the string and fails. By then the slot holds the
    // first temporary, so undoing one step alone would not bring back the original entry.
    EXPECT_EQ(call({e(callerNum), e(callerStr)}), -304);
    EXPECT_EQ(pc->dictEntryPointer[x], ownX);
    EXPECT_EQ(t.rpn.depth(), 2);
}

TEST_F(FunctionCalls, StacksTooFullFailTheCallAndChangeNothing)
{
    defineFunction(numberGroups({x, r}));
    DictEntry* ownX = e(x);
    DictEntry* ownR = e(r);
    char* const workEnd = t.work.end;
    RpnSlot* const rpnEnd = t.rpn.end;
    struct Case {
        const char* what;
        // The bounds follow from the sizes: two temporaries take 2 x 88 = 176 bytes, so 180 leaves
        // too little for the result slot and 184 leaves exactly its 8 bytes. On the RPN side two
        // arguments need 16 slots, and 15 is one short.
        int workRoom;   // bytes from the aligned work next
        int rpnRoom;    // slots from the first argument
        int expected;
    } cases[] = {
        {"second parameter", 100, 100, -9001},       // one 88-byte temporary fits
        {"result slot", 180, 100, -9001},            // two fit, the result does not
        {"saved words", 1000, 15, -9002},            // two arguments need 2 x 2 + 12
        {"just enough", 184, 16, 0},
    };
    for (const Case& c : cases) {
        char* const workNext = t.work.next;
        // Rounds up to a multiple of 8, where the first temporary begins: an address ending in 13
        // becomes 13 + 7 = 20, cut to 16. Measuring from the unrounded address would make the
        // tight cases depend on what was allocated earlier.
        char* aligned = reinterpret_cast<char*>((reinterpret_cast<std::uintptr_t>(workNext) + 7) & ~std::uintptr_t(7));
        t.work.end = aligned + c.workRoom;
        t.rpn.end = t.rpn.rpnNext + c.rpnRoom;
        t.rpn.push(e(callerNum));
        t.rpn.push(e(callerNum));
        int count = 2;
        const int got = bindFunctionCall(count, fn);
        // The real limits come back before anything else is pushed, so that only the binding runs
        // in the narrow space.
        t.work.end = workEnd;
        t.rpn.end = rpnEnd;
        if (c.expected == 0) {
            EXPECT_GE(got, 0) << c.what;
            FlowResume out;
            ASSERT_EQ(pushFilledEntry(), 0);
            ASSERT_EQ(popFlowEntry(POP_DISCARD, out), 0);
        } else {
            EXPECT_EQ(got, c.expected) << c.what;
            EXPECT_EQ(t.work.next, workNext) << c.what;
            ASSERT_EQ(t.rpn.depth(), 2) << c.what;
            // The last argument must still be on top, not overwritten by saved words.
            EXPECT_EQ(t.rpn.rpnNext[-1], reinterpret_cast<RpnSlot>(e(callerNum))) << c.what;
        }
        EXPECT_EQ(pc->dictEntryPointer[x], ownX) << c.what;
        EXPECT_EQ(pc->dictEntryPointer[r], ownR) << c.what;
        EXPECT_EQ(t.flow.depth(), 0) << c.what;
        EXPECT_EQ(t.curpcb, pc) << c.what;
        t.rpn.rpnNext = t.rpn.rpnBase;
        // Each case starts from the same work position, whether or not its call was bound.
        t.work.next = workNext;
    }
}

// A function in another program: the library is loaded and its DEF line
// found once per link; a library marked release-when-idle is released by
// the return, and code run by that release may reuse the popped entry.
TEST_F(FunctionCalls, LibraryFunctionIsFoundOnceAndReleasedWhenIdle)
{
    PCB* lib = nullptr;
    ASSERT_EQ(createProgramControlBlock(20, 40, "LIB", &lib), 0);
    const int libFn = add("FNA", TYPE_FUNCTION, 0, lib);
    const int libX = add("X", 0, 0, lib);
    DictEntry* libOwnX = lib->dictEntryPointer[libX];
    // Static, because lambdas without captures can reach only such variables. They are set again
    // below since they keep their values when the test is repeated.
    static int defLine = -1;
    static int loads = 0, finds = 0, unloads = 0;
    defLine = defineFunctionIn(*lib, libFn, numberGroups({libX}));
    loads = finds = unloads = 0;
    t.hooks.loadLibrary = [](PCB& p) {
        ++loads;
        p.startLine = 0;
        return 0;
    };
    t.hooks.findFunctionDef = [](PCB&, const unsigned char* name) {
        ++finds;
        // The name arrives as a counted string: a length byte of 3, then the letters.
        return name[0] == 3 && std::memcmp(name + 1, "FNA", 3) == 0 ? defLine : -2272;
    };
    t.hooks.unloadLibrary = [](PCB&) {
        ++unloads;
        // Overwrites the entry that the return is still working with. The resume data therefore
        // has to be copied out before the library is released.
        return pushReturnPoint(9, 9, 9, false);     // takes the entry just popped
    };
    const int slot = addLibraryLink(*pc, lib, fn, -1);
    ASSERT_GE(slot, 0);
    e(fn)->link = static_cast<std::int16_t>(LINK_LIBRARY + slot);
    e(callerNum)->number = 7;

    // The second round must reuse the program and the DEF line found in the first, which the
    // counts of 1 after the loop confirm.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        t.rpn.push(e(callerNum));
        int count = 1;
        ASSERT_EQ(enterFunction(count, fn, 1, 2, 3), defLine);
        EXPECT_EQ(t.curpcb, lib);
        EXPECT_EQ(lib->activeCalls, 1);
        EXPECT_EQ(lib->dictEntryPointer[libX]->numberValue(), 7);
        EXPECT_EQ(t.flow.flowStackBase->linkSlot, slot);
        // The value is set in the library's own slot for FNA, not in the caller's entry that links
        // to it.
        lib->dictEntryPointer[libFn]->setNumberValue(8);
        FlowResume out;
        ASSERT_EQ(popFlowEntry(POP_PUSH_VALUE, out), 0);
        EXPECT_EQ(t.curpcb, pc);
        EXPECT_EQ(out.pcb, pc);
        EXPECT_EQ(out.lineIndex, 1);
        EXPECT_EQ(out.resumeOffset, 3);
        EXPECT_EQ(lib->dictEntryPointer[libX], libOwnX);
        EXPECT_EQ(lib->activeCalls, 0);
        DictEntry* value = popRpn();
        ASSERT_NE(value, nullptr);
        EXPECT_EQ(value->numberValue(), 8);
    }
    EXPECT_EQ(loads, 1);
    EXPECT_EQ(finds, 1);
    EXPECT_EQ(pc->links[slot].defLine, defLine);
    EXPECT_EQ(unloads, 0);

    lib->flags[2] |= PCB2_RELEASE_IDLE;
    t.rpn.push(e(callerNum));
    int count = 1;
    ASSERT_EQ(enterFunction(count, fn, 1, 2, 3), defLine);
    FlowResume out;
    ASSERT_EQ(popFlowEntry(POP_DISCARD, out), 0);
    EXPECT_EQ(unloads, 1);
    // The remembered line index belonged to the released program, so it must not be used for the
    // next call.
    EXPECT_EQ(pc->links[slot].defLine, -1);           // found again next time
    EXPECT_EQ(out.kind, FLOW_CALL);
    EXPECT_EQ(out.pcb, pc);
    EXPECT_EQ(out.lineIndex, 1);
    EXPECT_EQ(t.curpcb, pc);
    ASSERT_EQ(t.flow.depth(), 1);                     // what the release pushed
    EXPECT_EQ(t.flow.flowStackBase->lineIndex, 9);
}

TEST(FlowStack, EleventhPushWithTenEntriesIsFull)
{
    ASSERT_EQ(initInterpreterStacks(100, 5000, 10, 5), 0);
    for (int i = 0; i < 10; ++i)
        ASSERT_EQ(pushReturnPoint(i, 0, 0, false), 0) << i;
    EXPECT_EQ(pushReturnPoint(10, 0, 0, false), 9003);
    FlowStackEntry* f = nextFlowEntry();
    EXPECT_EQ(f, nullptr);
    EXPECT_EQ(pushInterruptEntry(), 9003);
    FlowResume out;
    ASSERT_EQ(popFlowEntry(POP_DISCARD, out), 0);
    EXPECT_EQ(out.lineIndex, 9);
    releaseInterpreterStacks();
}

TEST(FlowStack, InterruptEntriesChainThroughLastFlowInterrupt)
{
    ASSERT_EQ(initInterpreterStacks(100, 5000, 10, 5), 0);
    static int screensDropped;
    screensDropped = 0; // again on every run of the test (--gtest_repeat)
    t.hooks.deleteSavedScreen = [](std::int32_t) { ++screensDropped; };
    // The entry is filled in place before it is pushed. It is zeroed first because its memory may
    // hold anything, including an earlier entry's fields.
    FlowStackEntry* first = nextFlowEntry();
    std::memset(first, 0, sizeof *first);
    ASSERT_EQ(pushInterruptEntry(), 0);
    ASSERT_EQ(pushReturnPoint(2, 0, 0, true), 0);
    FlowStackEntry* second = nextFlowEntry();
    std::memset(second, 0, sizeof *second);
    second->savedScreen = 17;
    ASSERT_EQ(pushInterruptEntry(), 0);
    // The newest interrupt is at the head of the chain. The return point between the two does not
    // take part in it, so popping the second leads straight back to the first.
    EXPECT_EQ(t.flow.lastFlowInterrupt, second);
    FlowResume out;
    ASSERT_EQ(popFlowEntry(POP_DISCARD, out), 0);
    EXPECT_EQ(t.flow.lastFlowInterrupt, first);
    EXPECT_EQ(screensDropped, 1);
    ASSERT_EQ(popFlowEntry(POP_DISCARD, out), 0);
    // Comes from the true passed when the return point was pushed.
    EXPECT_TRUE(out.errorReturn);
    ASSERT_EQ(popFlowEntry(POP_DISCARD, out), 0);
    EXPECT_EQ(t.flow.lastFlowInterrupt, nullptr);
    t.hooks = InterpHooks{};
    releaseInterpreterStacks();
}

// Popping an interrupt entry tells the terminal, and whatever that runs may
// push onto the entry just freed: the pop still reports the entry it took.
TEST(FlowStack, InterruptPopReportsItsEntryWhenTheHookPushes)
{
    ASSERT_EQ(initInterpreterStacks(100, 5000, 10, 5), 0);
    static std::int32_t dropped = 0;
    static bool pushing = false;
    dropped = 0;
    t.hooks.deleteSavedScreen = [](std::int32_t s) { dropped = s; };
    t.hooks.interruptChanged = [] {
        if (pushing)
            pushReturnPoint(8, 8, 8, true);
    };
    FlowStackEntry* f = nextFlowEntry();
    std::memset(f, 0, sizeof *f);
    f->lineIndex = 5;
    f->resumeOffset = 6;
    f->savedScreen = 17;
    ASSERT_EQ(pushInterruptEntry(), 0);
    // Switched on only now, so that the hook cannot push while the interrupt entry itself is being
    // pushed.
    pushing = true;
    FlowResume out;
    ASSERT_EQ(popFlowEntry(POP_DISCARD, out), 0);
    pushing = false;
    EXPECT_EQ(out.kind, FLOW_INTERRUPT);
    EXPECT_EQ(out.lineIndex, 5);
    EXPECT_EQ(out.resumeOffset, 6);
    // The hook's return point was pushed with true and with 8 in each position, so 5, 6 and false
    // can come only from the interrupt entry.
    EXPECT_FALSE(out.errorReturn);
    EXPECT_EQ(dropped, 17);
    EXPECT_EQ(t.flow.lastFlowInterrupt, nullptr);
    ASSERT_EQ(t.flow.depth(), 1);
    t.hooks = InterpHooks{};
    releaseInterpreterStacks();
}

// While a sampler may be reading, a push waits for the sampler's critical
// section; without one it never touches the lock.
TEST(FlowStack, MovesTakeTheSamplersLockOnlyWhileProfiling)
{
    ASSERT_EQ(initInterpreterStacks(100, 5000, 10, 5), 0);
    for (bool profiling : {true, false}) {
        SCOPED_TRACE(profiling);
        // Set before the thread starts, so that the push sees the state meant for this round.
        setFlowProfilerActive(profiling);
        std::atomic<bool> pushed{false};
        std::unique_lock<std::mutex> sample(flowStackMutex());
        std::thread interpreter([&] {
            EXPECT_EQ(pushReturnPoint(4, 1, 2, false), 0);
            pushed = true;
        });
        if (profiling) {
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            EXPECT_FALSE(pushed.load());
            EXPECT_EQ(t.flow.depth(), 0);
            // The lock has to be released before the join, or the thread would wait for the lock
            // and this one for the thread.
            sample.unlock();
        }
        // Without profiling the lock is still held here. A push that tried to take it would never
        // finish, so the join returning is itself the proof.
        interpreter.join();
        EXPECT_TRUE(pushed.load());
        ASSERT_EQ(t.flow.depth(), 1);
        EXPECT_EQ(t.flow.flowStackBase->lineIndex, 4);
        if (sample.owns_lock())
            sample.unlock();
        FlowResume out;
        ASSERT_EQ(popFlowEntry(POP_DISCARD, out), 0);
        EXPECT_EQ(out.resumeOffset, 2);
    }
    setFlowProfilerActive(false);
    releaseInterpreterStacks();
}

TEST(ForStack, FullAfterItsEntries)
{
    ASSERT_EQ(initInterpreterStacks(100, 5000, 10, 5), 0);
    // The FOR entries keep a pointer to the control variable, so it has to live as long as they
    // are in use.
    DictEntry v{};
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(pushForEntry(&v, i % 2 ? -1 : 1, 10), 0);
    EXPECT_EQ(pushForEntry(&v, 1, 10), 9004);
    // Steps alternate, beginning with 1, so entry 1 has step -1 and its direction is stored as 0.
    EXPECT_EQ(t.forStack.area[1].direction, 0);
    releaseInterpreterStacks();
}

} // namespace
} // namespace zq
