/*
 * Tests the interpreter's program control blocks: their creation and destruction, and the line
 * entries, source nodes, library links and tables they own. The tests work on the shared
 * interpreter state t, so the fixture sets up the stacks before each test and removes programs and
 * stacks after it. Blocks are chained from t.pcbList with the main program at the head, and name
 * lookup, linking and unlinking are checked against that chain. The line tests allocate an entry,
 * give it code and then free or sweep it.
 */
#include "zqs/runtime/flowstack.h"
#include "zqs/runtime/interp.h"
#include "zqs/runtime/pcb.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace zq {
namespace {

// Tear-down runs in the reverse order of set-up: the programs go while the stacks still exist. A
// test may leave its blocks behind, since destroyProgramList takes what is still chained.
class Programs : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(initInterpreterStacks(100, 5000, 10, 5), 0); }
    void TearDown() override
    {
        destroyProgramList();
        releaseInterpreterStacks();
    }
    // pc starts as null and the check does not stop the test, so a failed creation is reported
    // while the caller carries on with whatever pointer the call left.
    PCB* make(const char* name, int lines = 20, int dict = 20)
    {
        PCB* pc = nullptr;
        EXPECT_EQ(createProgramControlBlock(lines, dict, name, &pc), 0);
        return pc;
    }
    // Gives line i of pc a heap block with a little code.
    void giveCode(PCB& pc, int i, std::int16_t next)
    {
        unsigned char* block = allocateLineBlock(4);
        block[0] = 1;
        block[1] = 0x40;
        // The code starts one byte into the block, so codePointer is not the address that was
        // allocated. Freeing the line has to step back to the start of the block.
        pc.line(i).codePointer = block + 1;
        pc.line(i).nextLine = next;
    }
};

TEST_F(Programs, MainStaysFirstAndNewestLibrarySecond)
{
    // Created as MAIN, LIB1, LIB2, the chain must read MAIN, LIB2, LIB1: the first block keeps the
    // head and a later one is inserted right behind it.
    PCB* main = make("MAIN");
    PCB* lib1 = make("LIB1");
    PCB* lib2 = make("LIB2");
    ASSERT_EQ(t.pcbList, main);
    EXPECT_EQ(main->next, lib2);
    EXPECT_EQ(lib2->next, lib1);
    EXPECT_EQ(lib1->next, nullptr);
    EXPECT_EQ(t.curpcb, main);

    // LIB2 stands between the other two, so its removal must join MAIN directly to LIB1.
    destroyProgramControlBlock(lib2);
    EXPECT_EQ(main->next, lib1);
}

TEST_F(Programs, LimitsAreErrorsNotAssertions)
{
    PCB* pc = nullptr;
    // 512 characters is one too many and leaves pc null; pop_back then gives 511, which is
    // accepted.
    std::string longName(512, 'A');
    EXPECT_EQ(createProgramControlBlock(10, 10, longName.c_str(), &pc), 4129);
    EXPECT_EQ(pc, nullptr);
    longName.pop_back();
    EXPECT_EQ(createProgramControlBlock(10, 10, longName.c_str(), &pc), 0);
    EXPECT_EQ(createProgramControlBlock(10, MAX_DICTIONARY_ENTRIES + 1, "X", &pc), 9309);
    EXPECT_EQ(createProgramControlBlock(10, MAX_DICTIONARY_ENTRIES, "Y", &pc), 0);
    EXPECT_EQ(pc->dictLimit, 32510);
    // A negative line count gives the same error number as a dictionary that is too large.
    EXPECT_EQ(createProgramControlBlock(-1, 10, "Z", &pc), 9309);
}

TEST_F(Programs, NewBlockStateAndOnConditions)
{
    // The defaults are changed before the block is made and put back right after it. The block
    // must still show 9 and 1, which proves that it took its own copy at creation.
    t.defaultCollation = 1;
    t.defaultAttributes.foreground = 9;
    PCB* pc = make("MAIN");
    t.defaultCollation = 0;
    t.defaultAttributes = AttributeEntry{};
    EXPECT_EQ(pc->defaultAttributes.foreground, 9);
    EXPECT_EQ(pc->compileLevel, 38);
    EXPECT_EQ(pc->arrayBase, 1);
    EXPECT_EQ(pc->optionByte, 24);
    EXPECT_EQ(pc->collation, 1);
    EXPECT_EQ(pc->startLine, START_NOT_STARTED);
    EXPECT_EQ(pc->errorLine, -1);
    // Slot 5 is the exception: its unset value is -3 where the other slots use -2.
    for (int i = 0; i < ON_CONDITION_COUNT; ++i)
        EXPECT_EQ(pc->onConditions[i].lineIndex, i == 5 ? -3 : -2) << i;

    // Slots 8 and 5 are both set so that the reset has to restore two different values, -2 and -3,
    // and not one value for the whole array.
    pc->onConditions[8] = {7, 1, 0};
    pc->onConditions[5].lineIndex = 3;
    pc->fkeyHandlers[4] = 9;
    pc->resetOnConditions();
    EXPECT_EQ(pc->onConditions[8].lineIndex, -2);
    EXPECT_EQ(pc->onConditions[8].gosub, 0);
    EXPECT_EQ(pc->onConditions[5].lineIndex, -3);
    EXPECT_TRUE(pc->fkeyHandlers.empty());
}

TEST(ProgramNames, LengthWithoutProgramExtension)
{
    // Only the last extension counts, and only if it is a program extension, in either case:
    // "a.b.zq" gives 3 for "a.b", while "prog.txt" keeps all 8 characters. A dot in a directory
    // name, as in APPS.V2, starts no extension.
    struct Case {
        const char* name;
        int length;
        bool programExt, otherExt;
    } cases[] = {
        {"prog.ZQ", 4, true, false},          {"prog.qvo", 4, true, false},
        {"prog.zqo", 4, true, false},         {"prog.Qv", 4, true, false},
        {"C:\\APPS.V2\\PROG", 15, false, false}, {"prog", 4, false, false},
        {"prog.txt", 8, false, true},         {"a.b.zq", 3, true, false},
        {"", 0, false, false},
    };
    for (const Case& c : cases) {
        ProgramNameInfo info = programNameLength(c.name);
        EXPECT_EQ(info.length, c.length) << c.name;
        EXPECT_EQ(info.programExtension, c.programExt) << c.name;
        EXPECT_EQ(info.otherExtension, c.otherExt) << c.name;
    }
}

TEST_F(Programs, FindLoadedProgramSkipsMainAndMatchesExactly)
{
    make("MAINPROG");
    // Both this name and "lib\\prog.qvo" shorten to "lib\\prog", so they match. An extension such
    // as ".dat" stays part of the name, which is why "util.dax" does not find "util.dat".
    PCB* lib = make("lib\\prog.zq");
    PCB* other = make("util.dat");
    EXPECT_EQ(findLoadedProgram("lib\\prog.qvo"), lib);
    EXPECT_EQ(findLoadedProgram("lib\\prog"), lib);
    EXPECT_EQ(findLoadedProgram("lib\\PROG.zq"), nullptr);   // case matters
    EXPECT_EQ(findLoadedProgram("MAINPROG"), nullptr);       // the main program is not a library
    EXPECT_EQ(findLoadedProgram("util.dat"), other);
    EXPECT_EQ(findLoadedProgram("util.dax"), nullptr);
}

TEST_F(Programs, LineEntriesAreReusedBeforeAppending)
{
    PCB* pc = make("MAIN", 3);
    int a = -1, b = -1, c = -1, d = -1;
    ASSERT_NE(pc->allocateLineEntry(a), nullptr);
    giveCode(*pc, a, NEXT_END);
    ASSERT_NE(pc->allocateLineEntry(b), nullptr);
    giveCode(*pc, b, NEXT_END);
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 1);
    // Entries 0 and 1 are in use here. Freeing 0 makes the next allocation return 0 again, and the
    // one after it has to append entry 2, which fills the table of 3.
    pc->freeLineCode(a);
    ASSERT_NE(pc->allocateLineEntry(c), nullptr);
    EXPECT_EQ(c, 0);
    giveCode(*pc, c, NEXT_END);
    ASSERT_NE(pc->allocateLineEntry(d), nullptr);
    EXPECT_EQ(d, 2);
    giveCode(*pc, d, NEXT_END);
    int e = -1;
    EXPECT_EQ(pc->allocateLineEntry(e), nullptr);   // the table is full
    EXPECT_EQ(pc->m_lineCount, 3);
}

TEST_F(Programs, TransientLinesAreSweptOnSchedule)
{
    PCB* pc = make("MAIN", 10);
    auto addTransient = [&]() {
        int i = -1;
        EXPECT_NE(pc->allocateLineEntry(i), nullptr);
        giveCode(*pc, i, NEXT_TRANSIENT);
        return i;
    };
    int kept = addTransient();
    int dropped = addTransient();
    // A flow entry returning into `kept` protects it.
    FlowStackEntry* f = nextFlowEntry();
    // The entry is cleared before its two relevant fields are set, so nothing left in the slot can
    // influence the sweep. It counts as part of the stack once pushFilledEntry has run.
    std::memset(f, 0, sizeof *f);
    f->flow_pcb = pc;
    f->lineIndex = static_cast<std::int16_t>(kept);
    ASSERT_EQ(pushFilledEntry(), 0);

    // The first sweep comes on call 11 and the next one 10 calls later, so the two loops stop at
    // 10 and 9 to prove that nothing is freed early.
    for (int call = 1; call <= 10; ++call)
        pc->releaseUnusedLineCode();
    EXPECT_NE(pc->line(dropped).codePointer, nullptr);
    pc->releaseUnusedLineCode();   // the 11th call sweeps
    EXPECT_EQ(pc->line(dropped).codePointer, nullptr);
    EXPECT_TRUE(pc->line(dropped).isFree());
    EXPECT_NE(pc->line(kept).codePointer, nullptr);

    int again = addTransient();
    for (int call = 1; call <= 9; ++call)
        pc->releaseUnusedLineCode();
    EXPECT_NE(pc->line(again).codePointer, nullptr);
    pc->releaseUnusedLineCode();   // the 10th following call
    EXPECT_EQ(pc->line(again).codePointer, nullptr);
    // The flow entry is still on the stack, so the kept line survives the second sweep as well.
    EXPECT_NE(pc->line(kept).codePointer, nullptr);
}

TEST_F(Programs, SourceNodesArePrunedPastTheLimit)
{
    PCB* pc = make("MAIN", 30);
    for (int i = 0; i < 11; ++i) {
        // The node and its block pass to pc, and the test frees neither. With a final count of 1
        // even the node added last is gone, so a caller must not use an unmarked node after adding
        // it.
        auto* node = new SourceLineNode;
        node->block = allocateLineBlock(4);
        pc->addSourceLineNode(node, i, i == 0);
    }
    // Only the node marked keep survives; none is in use by its line.
    EXPECT_EQ(pc->sourceNodeCount, 1);
    EXPECT_EQ(pc->sourceNodeLimit, 11);
    EXPECT_TRUE(pc->sourceNodes->keep);
}

TEST_F(Programs, LibraryLinksCountReferences)
{
    PCB* main = make("MAIN");
    PCB* lib = make("LIB");
    int fn = 0;
    ASSERT_EQ(main->addDictionaryEntry("FNX", 3, DICT_ENTRY_SIZE, fn), 0);
    main->dictEntryPointer[fn]->type = TYPE_FUNCTION;
    int slot = addLibraryLink(*main, lib, fn, -1);
    EXPECT_EQ(slot, 0);
    // The dictionary entry records a library link as LINK_LIBRARY plus the slot number, so the
    // slot returned by addLibraryLink has to be kept until this line.
    main->dictEntryPointer[fn]->link = static_cast<std::int16_t>(LINK_LIBRARY + slot);
    // A second link to the same library takes its own slot and adds its own reference; links are
    // not merged.
    EXPECT_EQ(addLibraryLink(*main, lib, fn, -1), 1);
    EXPECT_EQ(lib->linkReferences, 2);
    EXPECT_EQ(main->links.capacity(), 30u);

    // This works from the library's side: it clears the links that main holds and marks the
    // function unresolved, so no entry still names an emptied slot.
    unlinkLibraryReferences(lib);
    EXPECT_EQ(lib->linkReferences, 0);
    EXPECT_EQ(main->dictEntryPointer[fn]->link, LINK_UNRESOLVED);
    EXPECT_EQ(addLibraryLink(*main, lib, fn, 4), 0);   // the emptied slot is reused
    // The same count is now brought down from the linking program's side, from 1 to 0.
    main->releaseLibraryLinks();
    EXPECT_EQ(lib->linkReferences, 0);
    EXPECT_TRUE(main->links.empty());
}

TEST_F(Programs, ReleaseWhenIdleOnlyWhenNothingUsesIt)
{
    static int unloads = 0;
    static int clears = 0;
    // The counters are static so that lambdas without captures can reach them. They therefore
    // outlive the test and are cleared in case it runs again in one process.
    unloads = clears = 0;
    t.hooks.unloadLibrary = [](PCB&) { ++unloads; return 0; };
    t.hooks.clearLibrary = [](PCB&) { ++clears; return 0; };
    PCB* lib = make("LIB");
    lib->releaseWhenIdle();
    EXPECT_EQ(unloads, 0);          // never started
    lib->startLine = 0;
    lib->activeCalls = 1;
    lib->releaseWhenIdle();
    EXPECT_EQ(unloads, 0);          // a call is active
    lib->activeCalls = 0;
    lib->reserved = 1;
    lib->releaseWhenIdle();
    EXPECT_EQ(unloads, 0);          // reserved and not release-when-idle
    // This flag outweighs reserved, which is still 1. The hook merely counts, so the library keeps
    // its state and can be released again below.
    lib->flags[2] |= PCB2_RELEASE_IDLE;
    lib->releaseWhenIdle();
    EXPECT_EQ(unloads, 1);
    lib->flags[2] |= PCB2_CLEAR_ONLY;
    lib->releaseWhenIdle();
    EXPECT_EQ(clears, 1);
    // t is shared, so the counting hooks are removed before tear-down and later tests.
    t.hooks = InterpHooks{};
}

TEST_F(Programs, FreeTablesReleasesEverything)
{
    PCB* pc = make("MAIN", 5, 5);
    int n = 0;
    ASSERT_EQ(pc->addDictionaryEntry("A", 1, DICT_ENTRY_SIZE, n), 0);
    DictEntry* a = pc->dictEntryPointer[n];
    // TYPE_HEAP marks the data as a separate allocation, here 4 elements of 8 bytes, which
    // freeTables has to release along with the tables.
    a->type = 1 | TYPE_HEAP;
    a->curDims[0] = 4;
    a->data = std::calloc(4, 8);
    int i = -1;
    pc->allocateLineEntry(i);
    giveCode(*pc, i, NEXT_END);
    pc->breakLines.push_back({10, 1, false});
    pc->freeTables();
    EXPECT_EQ(pc->dictcnt, 0);
    EXPECT_EQ(pc->m_lineCount, 0);
    EXPECT_FALSE(pc->dictEntryPointer.allocated());
    EXPECT_TRUE(pc->breakLines.empty());
    // The block itself survives freeTables and must accept new tables.
    EXPECT_EQ(allocatePCBTables(*pc, 5, 5), 0);
}

} // namespace
} // namespace zq
