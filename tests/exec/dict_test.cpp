/*
 * Checks the dictionary of a program: how entries are numbered, found by name and counted in
 * bytes, where the size limits lie, and what an array gets without a DIM. The Dictionary tests
 * create control blocks and leave them to TearDown, which destroys the whole program list, so a
 * test must not free its own. The DefaultVector test needs no program and works on a bare entry.
 */
#include "zqs/runtime/common.h"
#include "zqs/runtime/interp.h"
#include "zqs/runtime/pcb.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace zq {
namespace {

class Dictionary : public ::testing::Test {
protected:
    void TearDown() override { destroyProgramList(); }
};

TEST_F(Dictionary, EntriesAreNumberedFromTheOffsetAndTablesGrow)
{
    PCB* pc = nullptr;
    ASSERT_EQ(createProgramControlBlock(5, 1, "MAIN", &pc), 0);
    const char* names[] = {"A", "B$", "COUNT", "FNX"};
    for (int i = 0; i < 4; ++i) {
        int n = 0;
        ASSERT_EQ(pc->addDictionaryEntry(names[i], int(std::strlen(names[i])), DICT_ENTRY_SIZE, n), 0);
        EXPECT_EQ(n, DICTIONARY_OFFSET + i);
        EXPECT_EQ(pc->dictEntryPointer[n]->link, LINK_UNRESOLVED);
    }
    EXPECT_GE(pc->dictLimit, 4);
    // The search ignores case but wants the whole name, so COUN does not find COUNT. Numbers start
    // at 256, which leaves 0 free for "not found".
    EXPECT_EQ(findDictName(*pc, "count", 5), 258);
    EXPECT_EQ(findDictName(*pc, "COUN", 4), 0);
    char buffer[256];
    copyDictName(*pc, 257, buffer);
    EXPECT_STREQ(buffer, "B$");

    int lit = 0;
    ASSERT_EQ(pc->addDictionaryEntry(nullptr, 0, 100, lit), 0);
    EXPECT_EQ(getDictName(*pc, lit), nullptr);   // literals have no name
    // Four entries of 88 bytes plus the literal's 100 make 452; name lengths are not counted.
    EXPECT_EQ(pc->entryBytes, 4 * 88 + 100);
}

TEST_F(Dictionary, TheLimitIsAnErrorNumber)
{
    PCB* pc = nullptr;
    ASSERT_EQ(createProgramControlBlock(5, MAX_DICTIONARY_ENTRIES, "BIG", &pc), 0);
    int n = 0;
    for (int i = 0; i < MAX_DICTIONARY_ENTRIES; ++i)
        ASSERT_EQ(pc->addDictionaryEntry(nullptr, 0, DICT_ENTRY_SIZE, n), 0) << i;
    // The highest number is 256 + 32509 = 32765, which still fits a signed 16-bit value.
    EXPECT_EQ(n, DICTIONARY_OFFSET + 32509);
    EXPECT_EQ(pc->addDictionaryEntry(nullptr, 0, DICT_ENTRY_SIZE, n), 9309);
    EXPECT_EQ(pc->growDictionary(MAX_DICTIONARY_ENTRIES + 1), 9309);
    std::string longName(256, 'N');
    PCB* other = nullptr;
    ASSERT_EQ(createProgramControlBlock(5, 5, "OTHER", &other), 0);
    // A name of 256 characters is refused with its own error, although this dictionary is empty.
    EXPECT_EQ(other->addDictionaryEntry(longName.c_str(), 256, DICT_ENTRY_SIZE, n), 4129);
}

TEST(DefaultVector, NameUsedAsArrayWithoutDim)
{
    DictEntry e{};
    e.declFlags = DECLFLAG_DIMMED;
    e.declType = 0x30;
    setDefaultVector(e);
    EXPECT_EQ(e.declType & DECL_DIMS, 1);
    EXPECT_TRUE(e.declType & DECL_HEAP);
    EXPECT_EQ(e.declType & 0x30, 0x30);
    EXPECT_EQ(e.declDims[0], 10);
    // The DIMMED mark is replaced by the default one, while the 0x30 type bits stay as they were.
    EXPECT_EQ(e.declFlags & (DECLFLAG_DEFAULT_DIM | DECLFLAG_DIMMED), DECLFLAG_DEFAULT_DIM);
}

} // namespace
} // namespace zq
