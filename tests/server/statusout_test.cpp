// The STATUS writer and keyword tree over a small tree of our own, and the
// pieces of the reports that do arithmetic or render bytes.
#include "zqs/server/statusout.h"
#include "zqs/server/statusreports.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace zq;

// The sink gets nothing but the line, so the lines are collected in a global, which the test
// clears before it starts.
std::vector<std::string> g_console;
void captureConsole(const std::string& line) { g_console.push_back(line); }

// STATUS
//   COLORS
//     [RED] = "#FF0000"   line "COLOR [RED] #FF0000"
//     [BLUE] = "#0000FF"  line "COLOR [BLUE] #0000FF"
//   CONFIG
//     BASEYEAR = "1950"   line "BASEYEAR 1950"
//     EDITOR (no value)   lines "EDITOR vi" and "EDITOR NOWAIT"
//       NOWAIT = "ON"
//     LONG = 49 or 50 characters
//   STACKS (no value)     line "Resource Max"
void walk()
{
    // A StatusLevel opens its node when it is made and closes it at the end of its scope, so the
    // C++ blocks here mirror the tree. Text belongs to all nodes open at that moment, which is why
    // BASEYEAR's line also answers for CONFIG. A level that tests false is skipped with everything
    // below it.
    StatusLevel root("STATUS");
    if (!root)
        return;
    if (StatusLevel colors("COLORS"); colors) {
        for (auto [name, value] : {std::pair{"[RED]", "#FF0000"}, std::pair{"[BLUE]", "#0000FF"}}) {
            StatusLevel level(name, value);
            writeStatusText(std::string("COLOR ") + name + " " + value + "\n");
        }
    }
    if (StatusLevel config("CONFIG"); config) {
        if (StatusLevel year("BASEYEAR", "1950"); year)
            writeStatusText("BASEYEAR 1950\n");
        if (StatusLevel editor("EDITOR"); editor) {
            writeStatusText("EDITOR vi\nEDITOR NOWAIT\n");
            statusKeywordLeaf("NOWAIT", "ON");
        }
        // The two lengths sit on either side of the listing's limit: 49 characters are shown, 50
        // become VALUE TOO LONG.
        statusKeywordLeaf("LONG49", std::string(49, 'x'));
        statusKeywordLeaf("LONG50", std::string(50, 'y'));
    }
    if (StatusLevel stacks("STACKS"); stacks)
        writeStatusText("Resource Max\n");
}

struct Query {
    int code;
    std::string value;
};

// length goes in as the capacity and comes back as the length of the value, so the text is cut out
// by length and not by a closing zero. After an error the buffer is not looked at and value stays
// empty.
Query query(const std::string& path, int capacity = 100)
{
    std::vector<char> buffer(static_cast<std::size_t>(capacity) + 1);
    std::int32_t length = capacity;
    const int code = queryStatusTree(path, buffer.data(), length, nullptr, nullptr, walk);
    return {code, code == 0 ? std::string(buffer.data(), static_cast<std::size_t>(length)) : std::string()};
}

TEST(StatusTree, QueriesFindTheValueOfTheNodeAPathNames)
{
    // Code 10005 means that no node has this path: an incomplete name, an unknown one, or a step
    // below a leaf. LIST is not in the tree, yet after a node it asks for the names of the
    // children.
    struct Case {
        const char* path;
        int code;
        const char* value;
    } cases[] = {
        {"STATUS.CONFIG.BASEYEAR", 0, "1950"},
        {"status.config.baseyear", 0, "1950"},          // names compare without case
        {"STATUS.COLORS.[BLUE]", 0, "#0000FF"},
        {"STATUS.CONFIG.EDITOR", 0, "EDITOR vi"},        // no value: its first line
        {"STATUS.CONFIG.EDITOR.NOWAIT", 0, "ON"},
        {"STATUS.CONFIG", 0, "BASEYEAR 1950"},           // the first line at any depth below
        {"STATUS.STACKS", 0, "Resource Max"},
        {"STATUS.COLORS.LIST", 0, "[RED]"},              // the first child's name
        {"STATUS.CONFIG.BASEYEA", 10005, ""},            // segments match whole
        {"STATUS.NOTHING", 10005, ""},
        {"STATUS.CONFIG.BASEYEAR.MORE", 10005, ""},
    };
    for (const Case& c : cases) {
        const Query q = query(c.path);
        EXPECT_EQ(q.code, c.code) << c.path;
        EXPECT_EQ(q.value, c.value) << c.path;
    }
    // Each level opened by the walks must have been closed again, also after queries that found
    // nothing.
    EXPECT_EQ(statusKeywordDepth(), 0);
}

TEST(StatusTree, AValueLongerThanTheBufferIsRefused)
{
    // The value 1950 has 4 characters and just fits a capacity of 4. #FF0000 has 7 and does not
    // fit 5.
    EXPECT_EQ(query("STATUS.CONFIG.BASEYEAR", 4).code, 0);
    EXPECT_EQ(query("STATUS.CONFIG.BASEYEAR", 3).code, 10006);
    EXPECT_EQ(query("STATUS.COLORS.[RED]", 5).code, 10006);
}

TEST(StatusTree, ArrayAndFilterCollectTheLinesUnderTheNode)
{
    std::vector<std::string> lines;
    std::int32_t length = 100;
    char buffer[101];
    ASSERT_EQ(queryStatusTree("STATUS.CONFIG", buffer, length, &lines, nullptr, walk), 0);
    EXPECT_EQ(lines, (std::vector<std::string>{"BASEYEAR 1950", "EDITOR vi", "EDITOR NOWAIT"}));

    lines.clear();
    // The query before has overwritten length with its own result, so the capacity must be set
    // again each time.
    length = 100;
    ASSERT_EQ(queryStatusTree("STATUS.COLORS.LIST", buffer, length, &lines, nullptr, walk), 0);
    EXPECT_EQ(lines, (std::vector<std::string>{"[RED]", "[BLUE]"}));

    StatusQueryFilter filter;
    // A line must contain editor and must not contain VI, both without regard to case. BASEYEAR
    // 1950 fails the first word and EDITOR vi the second, so EDITOR NOWAIT is left, and the
    // returned value follows the filtered lines too.
    ASSERT_EQ(parseStatusFilter("editor, ~VI", filter), 0);
    lines.clear();
    length = 100;
    ASSERT_EQ(queryStatusTree("STATUS.CONFIG", buffer, length, &lines, &filter, walk), 0);
    EXPECT_EQ(lines, (std::vector<std::string>{"EDITOR NOWAIT"}));
    EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(length)), "EDITOR NOWAIT");
}

TEST(StatusTree, FilterWords)
{
    // A filter holds at most three words. One piece more gives 1006, and count stays at the three
    // already taken.
    struct Case {
        const char* text;
        int code;
        int count;
    } cases[] = {
        {"a,b,c", 0, 3},
        {"a,b,c,", 0, 3},        // a comma at the end makes no piece
        {"a,b,c, ", 1006, 3},    // a fourth piece, even blank
        {"a,b,c,d", 1006, 3},
        {" ~ x , ,y", 0, 2},     // blanks trimmed, empty pieces skipped
    };
    for (const Case& c : cases) {
        StatusQueryFilter f;
        EXPECT_EQ(parseStatusFilter(c.text, f), c.code) << c.text;
        EXPECT_EQ(f.count, c.count) << c.text;
    }
    StatusQueryFilter f;
    parseStatusFilter(" ~ x ", f);
    EXPECT_EQ(f.words[0].text, "x");
    EXPECT_TRUE(f.words[0].negate);
}

TEST(StatusTree, EnvListingNamesEveryNodeWithItsValue)
{
    // The old sink is kept and put back after the listing, so later output does not end up in
    // g_console.
    StatusConsoleSink old = setStatusConsoleSink(captureConsole);
    g_console.clear();
    beginStatusOutput(-1, false);
    listStatusEnvTree(walk);
    endStatusOutput();
    setStatusConsoleSink(old);
    // The console breaks lines at its width (80 columns without a window).
    for (std::size_t i = 0; i + 1 < g_console.size(); ++i)
        if (g_console[i].size() == 80) {
            // A piece of exactly 80 characters is taken as a broken line and joined with the one
            // after it. The LONG49 line has 83 characters and so arrives as 80 and 3.
            g_console[i] += g_console[i + 1];
            g_console.erase(g_console.begin() + static_cast<std::ptrdiff_t>(i) + 1);
        }
    const std::vector<std::string> expected = {
        "ENV$(\"STATUS\") is \"COLOR [RED] #FF0000\"",
        "ENV$(\"STATUS.COLORS\") is \"COLOR [RED] #FF0000\"",
        "ENV$(\"STATUS.COLORS.[RED]\") is \"#FF0000\"",
        "ENV$(\"STATUS.COLORS.[BLUE]\") is \"#0000FF\"",
        "ENV$(\"STATUS.CONFIG\") is \"BASEYEAR 1950\"",
        "ENV$(\"STATUS.CONFIG.BASEYEAR\") is \"1950\"",
        "ENV$(\"STATUS.CONFIG.EDITOR\") is \"EDITOR vi\"",
        "ENV$(\"STATUS.CONFIG.EDITOR.NOWAIT\") is \"ON\"",
        "ENV$(\"STATUS.CONFIG.LONG49\") is \"" + std::string(49, 'x') + "\"",
        "ENV$(\"STATUS.CONFIG.LONG50\") is \"VALUE TOO LONG\"",
        "ENV$(\"STATUS.STACKS\") is \"Resource Max\"",
    };
    EXPECT_EQ(g_console, expected);
}

TEST(StatusOutput, FileTargetEndsLinesWithCarriageReturnAndFilterDropsLines)
{
    char path[] = "/tmp/statusoutXXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    beginStatusOutput(fd, false);
    writeStatusText("one\ntwo\n");
    StatusQueryFilter filter;
    parseStatusFilter("~COLOR", filter);
    // The output is given a pointer to the local filter, so it is taken away again before the
    // filter goes out of scope. Lines written before this call are not filtered.
    setStatusOutputFilter(&filter);
    writeStatusText("COLOR x\nkept\n");
    setStatusOutputFilter(nullptr);
    endStatusOutput();
    char bytes[64] = {};
    // pread reads from offset 0 whatever position the writer left the file at.
    const ssize_t n = pread(fd, bytes, sizeof bytes, 0);
    close(fd);
    unlink(path);
    EXPECT_EQ(std::string(bytes, static_cast<std::size_t>(n)), "one\r\ntwo\r\nkept\r\n");
}

TEST(StatusOutput, PagingPausesAtTheLastRowAndFollowsTheKey)
{
    // A 24-row window: the last row is 23.
    StatusPageCounter pager;
    // A counter of 1 turns paging on. The untouched one at the end of the test does not pause even
    // after 100 lines.
    pager.counter = 1;
    int lines = 0;
    // add returns true for the line that fills the page. The loop counts the lines before it,
    // hence the + 1 in the checks.
    while (!pager.add(1, 23))
        ++lines;
    EXPECT_EQ(lines + 1, 22);     // the first pause after 22 lines
    EXPECT_TRUE(pager.afterKey('x', 23));
    lines = 0;
    while (!pager.add(1, 23))
        ++lines;
    EXPECT_EQ(lines + 1, 20);     // each later one after 20
    // A digit key lets that many lines through before the next pause, here 5.
    EXPECT_TRUE(pager.afterKey('5', 23));
    lines = 0;
    while (!pager.add(1, 23))
        ++lines;
    EXPECT_EQ(lines + 1, 5);
    EXPECT_FALSE(pager.afterKey(1, 23));   // attention ends the listing
    StatusPageCounter off;
    EXPECT_FALSE(off.add(100, 23));
}

TEST(StatusReports, ByteRendering)
{
    // Printable runs stand in quotes with ESC as \E, and other bytes as two hex digits outside the
    // quotes. The first literal is split before the B because B is a hex digit and would otherwise
    // become part of \x03.
    struct Case {
        std::string bytes;
        const char* shown;
    } cases[] = {
        {std::string("\x1b(s\x03" "B", 5), "\"\\E(s\"03\"B\""},
        {"plain", "\"plain\""},
        {std::string("\x01\x02", 2), "0102"},
        {"a\"b\\", "\"a\\\"b\\\\\""},
        {"", ""},
    };
    for (const Case& c : cases) {
        std::string out;
        EXPECT_EQ(escapeStatusBytes(c.bytes, out), 0);
        EXPECT_EQ(out, c.shown);
    }
    std::string out;
    // 2000 bytes at two digits each would need 4000 characters, so the call reports -1 and the
    // output stays within 1000.
    EXPECT_EQ(escapeStatusBytes(std::string(2000, '\x01'), out), -1);
    EXPECT_LE(out.size(), 1000u);
}

TEST(StatusReports, ColumnsAndColours)
{
    EXPECT_EQ(shortenForColumn("short", 40), "short");
    // The middle gives way to three dots: 3 characters, the dots and the last 8 make 14, one less
    // than the column.
    EXPECT_EQ(shortenForColumn("/very/long/directory/name", 15), "/ve...ory/name");
    EXPECT_EQ(shortenForColumn("/very/long/directory/name", 15).size(), 14u);

    // The longest entry of 40 widens the second column to 41. The last column pays for it: 8 + 41
    // + 13 leaves 16 of the 78.
    int widths[4] = {8, 16, 13, 40};
    fitDriveColumns(widths, 40);
    EXPECT_EQ(widths[1], 41);
    EXPECT_EQ(widths[3], 16);   // shrinks so the line stays within 78 columns
    EXPECT_LE(widths[0] + widths[1] + widths[2] + widths[3], 78);

    // The letters come from single bits: 8 is H, 4 is R and 2 is G. The attribute 0x0E has the
    // same bits in its lower half and none in its upper half, so its background is BLACK.
    EXPECT_EQ(consoleColourLetters(8 | 4 | 2), "HRG");
    EXPECT_EQ(consoleColourLetters(0), "BLACK");
    AttributeEntry e;
    e.attribute = 0x0E;
    EXPECT_EQ(foregroundColourText(e), "HRG");
    EXPECT_EQ(backgroundColourText(e), "BLACK");
    // With this bit set, the colour comes from the foreground field as six hex digits and not from
    // the low bits.
    e.attribute = 0x100000;
    e.foreground = 0xFF8000;
    EXPECT_EQ(foregroundColourText(e), "#FF8000");
}

} // namespace
