// SORT through the real zqserver: control files with every output type,
// selection, the closing screen, errors, and SORT run by EXECUTE.
#include "harness.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using zqlang::Console;
using zqlang::ConsoleRun;

// Field of the status line where an error number appears; it reads as empty text when the command
// at the previous prompt went through.
constexpr int FIELD_ERROR = 2;

// Reads n bytes low byte first by starting at the highest one and shifting: bytes 2C 01 give 0x01,
// then 0x012C = 300. There is no bounds check, so off + n must lie within s, and n may be at most
// 4 to fit the result.
std::uint32_t le(const std::string& s, std::size_t off, int n)
{
    std::uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i)
        v = v << 8 | static_cast<unsigned char>(s[off + static_cast<std::size_t>(i)]);
    return v;
}

// The live records of an internal file (status byte dropped).
std::vector<std::string> records(const std::string& file)
{
    std::vector<std::string> out;
    // Also keeps le() below from reading past the end at offsets 9 to 12.
    if (file.size() < 15)
        return out;
    const std::size_t headerLen = le(file, 11, 2), recLen = le(file, 9, 2);
    // One status byte precedes each record, so RECL=8 means steps of 9 bytes. A partial record at
    // the end is left out.
    for (std::size_t off = headerLen; off + recLen + 1 <= file.size(); off += recLen + 1)
        out.push_back(file.substr(off + 1, recLen));
    return out;
}

// Five records: BBB 2, AAA 5, CCC 1, AAA 3, ABX 9 (key C 3, then N 5).
void writeData(Console& c)
{
    // This only queues input, nine entries counting RUN; the tests' prompt numbers depend on that
    // count. The program stays in the workspace afterwards.
    c.type({"10 OPEN #1: \"NAME=d.dat,RECL=8,NEW\", INTERNAL, OUTPUT", "20 FOR I = 1 TO 5", "30 READ K$, N",
            "40 WRITE #1, USING 90: K$, N", "50 NEXT I", "60 CLOSE #1:", "70 DATA BBB,2,AAA,5,CCC,1,AAA,3,ABX,9",
            "90 FORM C 3, N 5", "RUN"});
}

TEST(SortUtility, EveryOutputTypeFromOneControlFile)
{
    Console c;
    // Each FILE line begins a sort of its own, with the output type in its ninth field. The RECORD
    // selection holds for t.out alone: i.out, which comes later, still gets all five records.
    c.file("ctl.txt", "! every output type\n"
                      "FILE d.dat,,,r.out,,,,,R,N,REPLACE\n"
                      "MASK 1,3,C,A\n"
                      "FILE d.dat,,,a.out,,,,,A\n"
                      "MASK 1,3,C,A\n"
                      "FILE d.dat,,,b.out,,,,,B\n"
                      "MASK 1,3,C,A\n"
                      "  FILE d.dat,,,t.out,,,,,3\n"
                      "RECORD I,1,2,C,\"AA\",\"AZ\"\n"
                      "MASK 1,3,C,D\n"
                      "\n"
                      "FILE d.dat,,,i.out,,,,,I\n"
                      "MASK 4,5,N,D\n");
    writeData(c);
    c.type("SORT ctl.txt -N");
    c.type("PRINT 1");
    ConsoleRun r = c.run();
    // Prompt n follows the nth entry: nine from writeData, then SORT as the tenth. Another entry
    // before it shifts this number.
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 10), "") << r.dump();
    // R: whole records by key, equal keys in input order.
    EXPECT_EQ(records(c.read("r.out")),
              (std::vector<std::string>{"AAA    5", "AAA    3", "ABX    9", "BBB    2", "CCC    1"}));
    EXPECT_EQ(le(c.read("r.out"), 0, 4), 5u) << "record count in the header";
    // B: the record numbers, 4 bytes low first.
    std::string numbers;
    for (const std::string& rec : records(c.read("b.out")))
        numbers += std::to_string(le(rec, 0, 4)) + " ";
    EXPECT_EQ(numbers, "2 4 5 1 3 ");
    // 3: record number - 1 in 3 bytes; only keys AA..AZ, descending.
    numbers.clear();
    for (const std::string& rec : records(c.read("t.out")))
        numbers += std::to_string(le(rec, 0, 3)) + " ";
    // AA..AZ leaves records 2, 4 and 5. Descending puts ABX (5) first, while the equal AAA keys
    // keep input order, so 5, 2, 4 less one each.
    EXPECT_EQ(numbers, "4 1 3 ");
    // A: 3-byte packed decimal record numbers.
    const auto a = records(c.read("a.out"));
    ASSERT_EQ(a.size(), 5u);
    // The last packed byte holds the final digit in its high half and the sign in its low half.
    EXPECT_EQ(static_cast<unsigned char>(a[0][2]) >> 4, 2) << "record 2 first";
    EXPECT_EQ(static_cast<unsigned char>(a[4][2]) >> 4, 3);
    // I: an ISAM key file of the sort records, largest number first.
    const std::string idx = c.read("i.out");
    ASSERT_GT(idx.size(), 15u);
    EXPECT_EQ(idx[8], 4) << "kind";
    EXPECT_EQ(le(idx, 0, 4), 5u);
    EXPECT_EQ(le(idx, 9, 2), 9u) << "entry: five key bytes and the record number";
    const std::size_t first = le(idx, 11, 2);
    // Skips the status byte and the five key bytes to reach the 4-byte record number; ABX 9 is
    // record 5.
    EXPECT_EQ(le(idx, first + 1 + 5, 4), 5u) << "9 is the largest";
    for (const auto& e : std::filesystem::directory_iterator(c.dir()))
        EXPECT_NE(e.path().extension(), ".WRK") << e.path();
}

TEST(SortUtility, ErrorsOfTheControlFileAndItsFiles)
{
    // One control file and the error its SORT must end with. MASK 7,3 fails because it reaches
    // column 9 of an 8-byte record; full.out and short.out exist beforehand, one holding a record,
    // the other with RECL=4.
    struct Case {
        const char* control;
        const char* error;
    } cases[] = {
        {"FILE d.dat,,,x.out\nRECORD I,1,2,C,,\n", "7823"},
        {"RECORD I,1,2,C,,\n", "7828"},
        {"FILE t.txt,,,x.out\nMASK 1,1,C,A\n", "7810"},
        {"FILE d.dat,,,x.out,,,,,Q\nMASK 1,1,C,A\n", "7804"},
        {"FILE d.dat,,,x.out\nMASK 7,3,C,A\n", "7829"},
        {"FILE d.dat,,,x.out\nPLEASE SORT\n", "7801"},
        {"FILE d.dat,,,full.out\nMASK 1,3,C,A\n", "7832"},
        {"FILE d.dat,,,short.out\nMASK 1,3,C,A\n", "7831"},
    };
    Console c;
    c.file("t.txt", "not an internal file\n");
    writeData(c);
    c.type({"CLEAR", "10 OPEN #1: \"NAME=full.out,RECL=8,NEW\", INTERNAL, OUTPUT", "20 WRITE #1, USING 90: \"X\"",
            "30 OPEN #2: \"NAME=short.out,RECL=4,NEW\", INTERNAL, OUTPUT", "40 CLOSE #1:", "50 CLOSE #2:",
            "90 FORM C 1", "RUN"});
    int n = 0;
    for (const Case& k : cases) {
        // The session runs only at c.run(), after the loop, so every case needs a control file
        // name of its own.
        const std::string name = "c" + std::to_string(n++) + ".txt";
        c.file(name, k.control);
        c.type("SORT " + name + " -N");
    }
    c.type("SORT nosuch.txt");
    c.type("PRINT 1");
    ConsoleRun r = c.run();
    // Nine entries from writeData, eight for the second program, then the first SORT: its result
    // shows at prompt 18, and each case takes one more.
    int prompt = 18;
    for (const Case& k : cases)
        EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, prompt++), k.error) << k.control << r.dump();
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, prompt), "7853") << r.dump();
    EXPECT_FALSE(c.exists("x.out"));
}

// CODE after SORT: 0 when it went through, the error negated when it did not.
TEST(SortUtility, CodeTellsHowItEnded)
{
    Console c;
    writeData(c);
    c.file("ok.txt", "FILE d.dat,,,r.out,,,,,R\nMASK 1,3,C,A\n");
    // The failure comes first, so the 0 printed afterwards shows that a successful SORT resets
    // CODE.
    c.type({"SORT nosuch.txt", "PRINT \"CODE\";CODE", "SORT ok.txt -N", "PRINT \"CODE\";CODE"});
    ConsoleRun r = c.run();
    EXPECT_TRUE(r.shows("CODE -7853")) << r.dump();
    EXPECT_TRUE(r.shows("CODE 0")) << r.dump();
}

TEST(SortUtility, ClosingScreenAndExecute)
{
    Console c;
    // RECORD O omits what it matches: only BBB starts with B, so four of the five records are
    // selected.
    c.file("ctl.txt", "FILE d.dat,,,r.out,,,,,R\n"
                      "RECORD O,1,1,C,\"B\",\"B\"\n"
                      "SUM \"All sorted\"\n"
                      "MASK 1,3,C,A\n");
    writeData(c);
    c.type({"CLEAR", "10 EXECUTE \"SORT ctl.txt\"", "20 PRINT \"AFTER\"&\" SORT\"", "RUN"});
    ConsoleRun r = c.run();
    EXPECT_TRUE(r.shows("All sorted")) << r.dump();
    EXPECT_TRUE(r.shows("Records read         5")) << r.dump();
    EXPECT_TRUE(r.shows("Records selected         4")) << r.dump();
    EXPECT_TRUE(r.shows("Records output         4")) << r.dump();
    EXPECT_TRUE(r.shows("AFTER SORT")) << r.dump();
    EXPECT_EQ(records(c.read("r.out")).size(), 4u);
}

} // namespace
