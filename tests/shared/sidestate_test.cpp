// The two halves of zqcombined share one copy of these units: what one half
// installs or leaves behind must not reach the other, and calls that cross
// from one half into the other and back must unwind to the right half.
#include "zqs/shared/sidestate.h"

#include <gtest/gtest.h>

#include <string>

namespace zq {
namespace {

std::string g_seen;
void interpreterHandler(const char* text) { g_seen = std::string("interpreter: ") + text; }
void terminalHandler(const char* text) { g_seen = std::string("terminal: ") + text; }
int g_interpreterWaits = 0;
void interpreterWait(std::int64_t) { ++g_interpreterWaits; }

TEST(SideState, NestedCallsUnwindToTheHalfThatMadeThem)
{
    ASSERT_TRUE(interpreterSideActive());
    {
        SideScope request(Side::TERMINAL); // the interpreter hands the terminal a request
        EXPECT_FALSE(interpreterSideActive());
        EXPECT_EQ(&currentSideState(), &sideState(Side::TERMINAL));
        {
            SideScope answer(Side::INTERPRETER); // the terminal's packet back, nested
            EXPECT_TRUE(interpreterSideActive());
            {
                SideScope pump(Side::TERMINAL); // a wait inside the answer pumps the GUI
                EXPECT_FALSE(interpreterSideActive());
            }
            EXPECT_TRUE(interpreterSideActive());
        }
        EXPECT_FALSE(interpreterSideActive()) << "the outer request still runs on the terminal";
    }
    EXPECT_TRUE(interpreterSideActive());
    EXPECT_EQ(&currentSideState(), &sideState(Side::INTERPRETER));
}

TEST(SideState, EachHalfKeepsItsOwnHandlersAndErrors)
{
    const AssertionHandler interpreterBefore = setAssertionHandler(interpreterHandler);
    setLastSystemError(5);
    setFileWaitHook(interpreterWait);
    AssertionHandler terminalBefore = nullptr;
    {
        SideScope terminal(Side::TERMINAL);
        terminalBefore = setAssertionHandler(terminalHandler);
        setTextError(3, "driver said no");
        assertionFailed("x > 0", "zqs/client/unit.cpp", 7);
        EXPECT_EQ(g_seen, "terminal: zqassertion (x > 0) failed in zqs/client/unit line 7.");
        // The terminal's retries sleep; they never run the interpreter's wait.
        fileWait(1);
        EXPECT_EQ(g_interpreterWaits, 0);
        EXPECT_EQ(lastSystemError(), 3);
    }
    assertionFailed("y", "zqs/exec/unit.cpp", 9);
    EXPECT_EQ(g_seen, "interpreter: zqassertion (y) failed in zqs/exec/unit line 9.");
    EXPECT_EQ(lastSystemError(), 5) << "the terminal's error must not replace the interpreter's";
    EXPECT_NE(unmappedError().kind, UNMAPPED_KIND_TEXT);
    fileWait(1);
    EXPECT_EQ(g_interpreterWaits, 1);

    setFileWaitHook(nullptr);
    setLastSystemError(0);
    setAssertionHandler(interpreterBefore);
    SideScope terminal(Side::TERMINAL);
    setAssertionHandler(terminalBefore);
    setTextError(0, "");
    setUnmappedError(0, 0);
}

} // namespace
} // namespace zq
