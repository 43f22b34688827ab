// The text form of stored program lines.
#include "zqs/server/listcmd.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "zqs/compiler/lines.h"
#include "zqs/link/statusline.h"
#include "zqs/runtime/pcb.h"
#include "zqs/shared/errnums.h"

namespace zq {
namespace {

// Accepts every status line message and reports success, so that lines can be compiled with no
// terminal connected.
int quietStatusLine(std::int32_t, std::initializer_list<RemoteArg>) { return 0; }

// Compiles typed lines into tables of its own and formats the stored entries back to text. Each
// test gets fresh tables, so no line carries over from one test to the next.
class ListLineTest : public ::testing::Test {
protected:
    PCB pc;
    void SetUp() override
    {
        setStatusLineSender(quietStatusLine);
        ASSERT_EQ(allocatePCBTables(pc, 50, 50), 0);
    }
    void TearDown() override
    {
        pc.freeTables();
        setStatusLineSender(nullptr);
    }
    // The listed text of a typed line, or "error N".
    std::string listed(const char* text)
    {
        LineResult r;
        // Both calls report failure as a negative error number; turning it into text lets a test
        // compare one string for either outcome.
        const int e = compileLine(pc, text, r);
        if (e < 0)
            return "error " + std::to_string(-e);
        std::string out;
        const int n = formatLineEntry(pc.line(r.lineIndex), out);
        if (n < 0)
            return "error " + std::to_string(-n);
        return out;
    }
};

// Cases without an expected text are checked for their shape only, and the parts that matter in
// them are looked for after the loop.
TEST_F(ListLineTest, LinesComeBackNormalised)
{
    struct Case {
        const char* typed;
        const char* listed;
    } cases[] = {
        {"10 LET X = 1", "00010 LET X = 1\r\n"},
        {"20 print   X", "00020 PRINT X\r\n"},
        {"30 X = 2", "00030 X = 2\r\n"},
        {"40 IF X = 1 THEN PRINT X ELSE PRINT 2", nullptr},
        {"50 GOTO 10", "00050 GOTO 10\r\n"},
        {"60 START: PRINT \"A  B\" ! a remark", nullptr},
        {"70    PRINT X", nullptr},
    };
    for (const Case& c : cases) {
        const std::string text = listed(c.typed);
        SCOPED_TRACE(c.typed);
        ASSERT_EQ(text.rfind("error", 0), std::string::npos) << text;
        if (c.listed) {
            EXPECT_EQ(text, c.listed);
        }
        // Five digits, a blank and the two line end characters make 8, the least a listed line can
        // have; the substr calls below rely on it.
        ASSERT_GE(text.size(), 8u);
        EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
        // Every typed line here starts with a two-digit number, so "40" must come back as "00040
        // ".
        EXPECT_EQ(text.substr(0, 6), "000" + std::string(c.typed, 2) + " ");
    }
    std::string ifLine = listed("40 IF X = 1 THEN PRINT X ELSE PRINT 2");
    EXPECT_NE(ifLine.find("IF X = 1 THEN PRINT X"), std::string::npos) << ifLine;
    EXPECT_NE(ifLine.find("ELSE PRINT 2"), std::string::npos) << ifLine;
    std::string labelLine = listed("60 START: PRINT \"A  B\" ! a remark");
    EXPECT_EQ(labelLine.rfind("00060 START: PRINT \"A  B\"", 0), 0u) << labelLine;
    EXPECT_NE(labelLine.find("! a remark"), std::string::npos) << labelLine;
    // The stored layout keeps the typed indentation.
    std::string indented = listed("70    PRINT X");
    EXPECT_NE(indented.find("   PRINT X"), std::string::npos) << indented;
}

TEST_F(ListLineTest, TextThatDoesNotFitFails)
{
    LineResult r;
    ASSERT_EQ(compileLine(pc, "10 PRINT \"ABCDEFGHIJ\"", r), 0);
    const LineEntry& le = pc.line(r.lineIndex);
    std::uint16_t recordLength = 0;
    // The record's length sits in the two bytes before the source text and includes them, hence
    // the - 2 in the calls below. memcpy reads it whatever its alignment.
    std::memcpy(&recordLength, le.lineSourcePointer - 2, 2);
    char small[12];
    // The listed line takes 26 characters with its line end, far more than the 12 offered.
    EXPECT_EQ(formatProgramLine(le.lineSourcePointer, recordLength - 2, 0, small, sizeof small), -ERR_LINE_TOO_LONG);
    char room[64];
    // A number given as the third argument is the one printed: the line typed as 10 comes out as
    // 00500.
    EXPECT_GT(formatProgramLine(le.lineSourcePointer, recordLength - 2, 500, room, sizeof room), 0);
    EXPECT_EQ(std::string(room), "00500 PRINT \"ABCDEFGHIJ\"\r\n");
}

} // namespace
} // namespace zq
