// Blocks typed at the READY prompt (FOR ... NEXT, IF ... THEN ... END IF,
// DO ... LOOP over several lines) and the check of a program whose LIBRARY
// line changed, through the real zqserver.
#include "harness.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using zqlang::Console;
using zqlang::ConsoleRun;

constexpr int FIELD_ERROR = 2, FIELD_LINE = 3;

int lastPrompt(const ConsoleRun& r) { return r.prompts() - 1; }

// Each block runs once its last line is typed, with the program's own
// lines left alone.
TEST(CommandBlock, ABlockTypedAtReadyRunsWhenItIsClosed)
{
    struct Case {
        std::vector<std::string> lines;
        std::vector<std::string> shown;
        std::vector<std::string> notShown;
    } cases[] = {
        {{"FOR I = 1 TO 3", "PRINT \"N\"; I", "NEXT I"}, {"N 1", "N 2", "N 3"}, {"N 4"}},
        {{"X = 5", "IF X > 3 THEN", "PRINT \"BI\"&\"G\"", "ELSE", "PRINT \"SMA\"&\"LL\"", "END IF"},
         {"BIG"},
         {"SMALL"}},
        {{"K = 0", "DO WHILE K < 2", "K = K + 1", "PRINT \"K\"; K", "LOOP"}, {"K 1", "K 2"}, {"K 3"}},
        {{"FOR I = 1 TO 2", "FOR J = 1 TO 2", "IF I = J THEN", "PRINT \"EQ\"; I", "END IF", "NEXT J", "NEXT I"},
         {"EQ 1", "EQ 2"},
         {}},
        // One line holds the whole structure: it runs at once, as before.
        {{"FOR I = 1 TO 2 : PRINT \"L\"; I : NEXT I"}, {"L 1", "L 2"}, {}},
        {{"IF 1 = 1 THEN PRINT \"O\"&\"NE\" ELSE PRINT \"TW\"&\"O\"", "PRINT \"NEX\"&\"T\""}, {"ONE", "NEXT"}, {"TWO"}},
        {{"K = 0 : DO : K = K + 1 : LOOP UNTIL K = 3", "PRINT \"D\"; K"}, {"D 3"}, {}},
    };
    for (const Case& k : cases) {
        Console c;
        c.type("10 PRINT \"PRO\"&\"GRAM\"").type(k.lines);
        ConsoleRun r = c.run();
        for (const std::string& s : k.shown)
            EXPECT_TRUE(r.shows(s)) << k.lines[0] << ": " << s << "\n" << r.dump();
        for (const std::string& s : k.notShown)
            EXPECT_FALSE(r.shows(s)) << k.lines[0] << ": " << s << "\n" << r.dump();
        EXPECT_FALSE(r.shows("PROGRAM")) << r.dump();
        EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, lastPrompt(r)), "") << k.lines[0] << "\n" << r.dump();
    }
}

// A line that breaks the block's structure fails with the check's error and
// drops the block; a command or a numbered line typed before the block is
// closed drops it too, and the next block starts afresh.
TEST(CommandBlock, BrokenAndAbandonedBlocks)
{
    struct Case {
        std::vector<std::string> lines;
        std::string error; // shown after the last of the lines
    } cases[] = {
        {{"FOR I = 1 TO 2", "NEXT J"}, "221"},
        {{"FOR I = 1 TO 2", "LOOP"}, "222"},
        {{"IF 1 = 1 THEN", "NEXT I"}, "1124"},
        {{"FOR I = 1 TO 2", "FOR I = 1 TO 3"}, "223"},
        {{"FOR I = 1 TO 2", "PRINT \"IN\"; I", "CLEAR"}, ""},
        {{"FOR I = 1 TO 2", "PRINT \"IN\"; I", "20 PRINT \"TWENTY\""}, ""},
    };
    for (const Case& k : cases) {
        Console c;
        c.type(k.lines).type({"FOR J = 1 TO 1", "PRINT \"AFTER\"; J", "NEXT J"}).type("LIST 20");
        ConsoleRun r = c.run();
        const int failedAt = static_cast<int>(k.lines.size());
        EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, failedAt), k.error) << k.lines.back() << "\n" << r.dump();
        EXPECT_FALSE(r.shows("IN 1")) << k.lines.back() << "\n" << r.dump();
        EXPECT_TRUE(r.shows("AFTER 1")) << k.lines.back() << "\n" << r.dump();
    }
    // The numbered line typed inside a block was stored.
    Console c;
    c.type({"FOR I = 1 TO 2", "20 PRINT \"TWEN\"&\"TY\"", "NEXT I", "RUN"});
    ConsoleRun r = c.run();
    EXPECT_TRUE(r.shows("TWENTY")) << r.dump();
}

// A program whose LIBRARY line changed takes the functions of the library it
// names now at the next RUN (the statement links them when it runs); a
// LIBRARY line that fails stops the run there and is shown.
TEST(CommandBlock, AChangedLibraryLineTakesTheNewLibrary)
{
    Console c;
    c.type({"10 DEF LIBRARY FNV(X) = X + 1"}).type("SAVE LIBA").type("CLEAR");
    c.type({"10 DEF LIBRARY FNV(X) = X + 2"}).type("SAVE LIBB").type("CLEAR");
    c.type({"10 LIBRARY \"LIBA\": FNV", "20 PRINT \"V=\"; FNV(10)", "RUN"});
    c.type({"10 LIBRARY \"LIBB\": FNV", "RUN"});
    c.type({"10 LIBRARY RPT$(\"L\", 600): FNV", "RUN"});
    ConsoleRun r = c.run();
    EXPECT_TRUE(r.shows("V= 11")) << r.dump();
    EXPECT_TRUE(r.shows("V= 12")) << r.dump();
    EXPECT_EQ(r.screenTextsStartingWith("V=").size(), 2u) << r.dump();
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, lastPrompt(r)), "4129") << r.dump();
    EXPECT_EQ(r.statusAtPrompt(FIELD_LINE, lastPrompt(r)), "00010:01") << r.dump();
}

} // namespace
