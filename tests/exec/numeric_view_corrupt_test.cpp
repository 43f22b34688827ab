// Clause code that gives a numeric operator a string target, as only a
// damaged program file holds: an error, and the string keeps its bytes.
#include "program_fixture.h"

#include <algorithm>

namespace zq {
namespace {

using NumericViewCorruptTest = CompiledProgramTest;

// The code of the line numbered number.
unsigned char* lineCode(PCB& pc, int number, int& length)
{
    for (int i = firstLineIndex(pc); i >= 0; i = pc.line(i).nextLine) {
        if (pc.line(i).lineNumber() == number) {
            length = pc.line(i).codePointer[-1];
            return pc.line(i).codePointer;
        }
    }
    return nullptr;
}

TEST_F(NumericViewCorruptTest, CompoundAssignmentOnAStringElement)
{
    for (const char* op : {"+=", "-=", "*=", "/="}) {
        SCOPED_TRACE(op);
        restart();
        const std::string changed = std::string("30 N(2) ") + op + " 3";
        ASSERT_TRUE(build({"10 DIM A$(3), N(3)", "20 A$(2) = \"xy\"", changed.c_str(), "40 END"}));
        // N becomes A$ in line 30's code.
        const int from = findDictName(*pc, "N", 1), to = findDictName(*pc, "A$", 2);
        int length = 0;
        unsigned char* code = lineCode(*pc, 30, length);
        ASSERT_NE(code, nullptr);
        const unsigned char pattern[] = {std::uint8_t(from & 0xFF), std::uint8_t(from >> 8)};
        auto at = std::search(code + 1, code + length, pattern, pattern + 2); // after the operand count
        ASSERT_NE(at, code + length);
        at[0] = std::uint8_t(to & 0xFF);
        at[1] = std::uint8_t(to >> 8);

        EXPECT_EQ(clearProgramState(*pc), 0);
        pc->startLine = static_cast<std::int16_t>(firstLineIndex(*pc));
        executeProgram();
        EXPECT_EQ(exec.runStatus, RUNSTAT_SYSERR);
        EXPECT_EQ(pc->lastError, 9309);
        DictEntry* a = entry("A$");
        ASSERT_NE(a, nullptr);
        const Storage st = a->getStorage();
        const auto* second = reinterpret_cast<const CountedString*>(st.data + st.elementSize);
        EXPECT_EQ(second->view(), "xy");
    }
}

} // namespace
} // namespace zq
