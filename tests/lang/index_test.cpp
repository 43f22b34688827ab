// INDEX through the real zqserver: typed at the console and run by EXECUTE,
// with the key files it writes read back by keyed READs and byte by byte.
#include "harness.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

namespace {

using zqlang::Console;
using zqlang::ConsoleRun;

// The status-line field that holds the error number as text. A command that succeeded leaves it as
// an empty string, which is why the tests below compare with "" as well as with numbers.
constexpr int FIELD_ERROR = 2;

// Reads two bytes, low byte first, so 08 01 gives 0x0108 = 264. The casts to unsigned char matter:
// where char is signed, a byte from 0x80 up would be sign-extended and its ones would overwrite
// the high byte. Nothing checks the range, so the caller must know that off + 1 lies inside the
// string.
std::uint16_t le16(const std::string& s, std::size_t off)
{
    return static_cast<std::uint16_t>(static_cast<unsigned char>(s[off]) | static_cast<unsigned char>(s[off + 1]) << 8);
}
// Joins two le16 halves, the low half first. The upper half is widened to 32 bits before the
// shift, because as a plain int a half of 0x8000 or more would be shifted into the sign bit. Needs
// four bytes from off.
std::uint32_t le32(const std::string& s, std::size_t off)
{
    return le16(s, off) | static_cast<std::uint32_t>(le16(s, off + 2)) << 16;
}

// The entries of an ISAM key file: flag, key text and record number.
std::string isamEntries(const std::string& file)
{
    // The header fields read next reach up to byte 12. A shorter string, the empty one included,
    // returns a marker that makes the comparison fail with readable text instead of reading out of
    // range.
    if (file.size() < 15)
        return "(no file)";
    // The record length counts the key and its four-byte record number but not the flag byte. A
    // three-byte key thus gives recLen 7, and entries lie 8 bytes apart. The arithmetic below
    // needs recLen to be at least 4.
    const std::size_t headerLen = le16(file, 11), recLen = le16(file, 9);
    std::string out;
    // The bound admits whole entries only, so a cut-off tail is left out. With recLen 7 the flag
    // is at off, the key at off + 1 to off + 3 and the record number at off + 4. In the strings
    // the tests expect, '#' stands before the first entry of a key and '!' before each repeat.
    for (std::size_t off = headerLen; off + recLen + 1 <= file.size(); off += recLen + 1) {
        out += file[off];
        out += file.substr(off + 1, recLen - 4);
        out += "/" + std::to_string(le32(file, off + 1 + recLen - 4)) + " ";
    }
    return out;
}

// Key CCC occurs in records 1 and 3. Without DUPKEYS the command reports an error, yet it must
// still leave a usable index with all three entries.
TEST(IndexCommand, DuplicateKeysGiveTheirErrorAndACompleteIndex)
{
    Console c;
    c.type({"10 OPEN #1: \"NAME=d.dat,RECL=8,NEW\", INTERNAL, OUTPUT", "20 FOR I = 1 TO 3", "30 READ K$",
            "40 WRITE #1, USING 90: K$", "50 NEXT I", "60 CLOSE #1:", "70 DATA CCC,BBB,CCC", "90 FORM C 8", "RUN"});
    c.type("INDEX d.dat d.idx 1 3 ISAM");
    c.type("INDEX d.dat e.idx 1 3 ISAM DUPKEYS");
    c.type("INDEX d.dat e.idx 1 3 ISAM DUPKEYS");
    c.type("INDEX");
    c.type("PRINT 1");
    ConsoleRun r = c.run();
    // Prompt n shows the state after the n-th typed line. The program takes nine lines, RUN
    // included, so prompt 10 belongs to the first INDEX. Adding or removing a typed line shifts
    // all these numbers.
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 10), "7603") << r.dump();
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 11), "") << r.dump();
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 12), "4150") << "an existing index needs REPLACE\n" << r.dump();
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 13), "7604") << r.dump();
    const std::string idx = c.read("d.idx");
    EXPECT_EQ(isamEntries(idx), "#BBB/2 #CCC/1 !CCC/3 ");
    EXPECT_EQ(le32(idx, 0), 3u) << "entry count";
    EXPECT_EQ(le32(idx, 4), 3u) << "every entry sorted";
    // The second DUPKEYS command was refused, so this is still the file that the first one wrote.
    EXPECT_EQ(isamEntries(c.read("e.idx")), "#BBB/2 #CCC/1 !CCC/3 ");
    EXPECT_TRUE(r.shows("Create Index File successful.")) << r.dump();
}

// CODE after INDEX: the error negated, then 0 once an index is made.
TEST(IndexCommand, CodeTellsHowItEnded)
{
    Console c;
    c.type({"10 OPEN #1: \"NAME=d.dat,RECL=8,NEW\", INTERNAL, OUTPUT", "20 WRITE #1, USING 90: \"AAA\"",
            "30 CLOSE #1:", "90 FORM C 8", "RUN"});
    // The first INDEX lacks the key length and fails with 7604, which CODE gives as -7604. The
    // second is complete, so CODE must return to 0 and not keep the old value.
    c.type({"INDEX d.dat d.idx 1", "PRINT \"CODE\";CODE", "INDEX d.dat d.idx 1 3 ISAM", "PRINT \"CODE\";CODE"});
    ConsoleRun r = c.run();
    EXPECT_TRUE(r.shows("CODE -7604")) << r.dump();
    EXPECT_TRUE(r.shows("CODE 0")) << r.dump();
}

TEST(IndexCommand, ParameterErrors)
{
    // Records are 8 bytes long, so a key of 3 from position 7 would end at byte 9 and gives 7600,
    // like position 0. In "1/5 3" two key positions meet a single length, which gives 7604.
    struct Case {
        const char* command;
        const char* error;
    } cases[] = {
        {"INDEX d.dat", "7611"},
        {"INDEX d.dat d.idx 1", "7604"},
        {"INDEX d.dat d.idx 1/5 3", "7604"},
        {"INDEX d.dat d.idx 1 3 BOGUS", "7605"},
        {"INDEX d.dat d.idx 1 3 VERIFY REPLACE", "7605"},
        {"INDEX d.dat d.idx 1 3 >a.lst >b.lst", "7605"},
        {"INDEX d.dat d.idx 0 3", "7600"},
        {"INDEX d.dat d.idx 7 3", "7600"},
        {"INDEX d.dat d.idx 1 0", "7601"},
        {"INDEX nosuch.dat d.idx 1 3", "4152"},
        {"INDEX t.txt d.idx 1 3", "7609"},
    };
    Console c;
    c.file("t.txt", "plain text, not an internal file\n");
    c.type({"10 OPEN #1: \"NAME=d.dat,RECL=8,NEW\", INTERNAL, OUTPUT", "20 WRITE #1, USING 90: \"AAA\"",
            "30 CLOSE #1:", "90 FORM C 8", "RUN"});
    for (const Case& k : cases)
        c.type(k.command);
    c.type("PRINT 1");
    ConsoleRun r = c.run();
    // Five lines were typed before the first case, so its result stands at prompt 6. The cases
    // must be checked in the order they were typed.
    int prompt = 6;
    for (const Case& k : cases)
        EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, prompt++), k.error) << k.command << "\n" << r.dump();
    // A refused command must not leave an index behind.
    EXPECT_FALSE(c.exists("d.idx"));
}

// Each engine: the built index answers keyed reads in key order, and a
// B-tree passes the engine's own check.
TEST(IndexCommand, EveryEngineReadsBackInOrder)
{
    for (const char* config : {"", "CONFIG OPTION 22", "CONFIG OPTION 5"}) {
        // A fresh Console for each setting gives each pass its own directory, so the NEW open of
        // d.dat finds no file from the pass before.
        Console c;
        if (*config)
            c.type(config);
        // Keys run against record order: record 1 holds 999 and record 500 holds 500. Reading by
        // key therefore ends at 999 with N = 1, and key 750 finds N = 250. The KEY= text carries a
        // trailing blank to fill the four-byte key. "OUT" and " OF ORDER" are joined only at run
        // time, so the typed program line cannot itself match the phrase searched for below.
        c.type({"10 OPEN #1: \"NAME=d.dat,RECL=10,NEW\", INTERNAL, OUTPUT", "20 FOR I = 1 TO 500",
                "30 WRITE #1, USING 90: STR$(1000 - I), I", "40 NEXT I", "50 CLOSE #1:",
                "60 EXECUTE \"INDEX d.dat d.idx 1 4 -N\"",
                "70 OPEN #1: \"NAME=d.dat,KFNAME=d.idx\", INTERNAL, INPUT, KEYED",
                "80 READ #1, USING 90: K$, N EOF 200", "82 IF K$ < P$ THEN PRINT \"OUT\"&\" OF ORDER\"", "84 P$ = K$",
                "86 C = C + 1", "88 GOTO 80", "90 FORM C 4, N 6", "200 PRINT \"COUNT\"; C; K$; N",
                "210 READ #1, USING 90, KEY=\"750 \": K$, N", "220 PRINT \"KEY\"; K$; N", "RUN"});
        ConsoleRun r = c.run();
        EXPECT_TRUE(r.shows("COUNT 500 999  1")) << config << "\n" << r.dump();
        EXPECT_TRUE(r.shows("KEY750  250")) << config << "\n" << r.dump();
        EXPECT_FALSE(r.shows("OUT OF ORDER")) << config << "\n" << r.dump();
    }
}

// 100,000 records with a 2 MB sort memory: several runs in a work file,
// merged; the records come out in order and the work file is gone.
TEST(IndexCommand, LargeInputThroughTheWorkFile)
{
    Console c;
    c.type("CONFIG LOGGING 6, session.log");
    c.type("CONFIG MAX_SORT_MEMORY 2 MB");
    c.type({"10 OPEN #1: \"NAME=big.dat,RECL=24,NEW\", INTERNAL, OUTPUT", "20 FOR I = 1 TO 100000",
            "30 WRITE #1, USING 90: STR$(MOD(I * 7919, 100003)), I", "40 NEXT I", "50 CLOSE #1:", "90 FORM C 18, N 6",
            "RUN"});
    c.type("INDEX big.dat big.idx 1 18 -. BTREE");
    c.type({"CLEAR", "10 OPEN #1: \"NAME=big.dat,KFNAME=big.idx\", INTERNAL, INPUT, KEYED",
            "20 READ #1, USING 90: K$, N EOF 100", "30 IF K$ < P$ THEN PRINT \"OUT\"&\" OF ORDER\"", "40 P$ = K$",
            "50 C = C + 1", "60 GOTO 20", "90 FORM C 18, N 6", "100 PRINT \"READ\"; C", "RUN"});
    ConsoleRun r = c.run();
    EXPECT_TRUE(r.shows("READ 100000")) << r.dump();
    const std::string log = c.read("session.log");
    // This text pins the number of runs and merge passes. Changing the record count, the key
    // length or MAX_SORT_MEMORY can change both figures.
    EXPECT_NE(log.find("INDEX sorted 100000 keys: 3 runs in the work file, 1 merge passes"), std::string::npos)
        << log;
    EXPECT_FALSE(r.shows("OUT OF ORDER")) << r.dump();
    // An extension other than .WRK is compared with itself and passes. A .WRK file is compared
    // with ".none", so it fails and the message names it.
    for (const auto& e : std::filesystem::directory_iterator(c.dir()))
        EXPECT_EQ(e.path().extension(), e.path().extension() == ".WRK" ? ".none" : e.path().extension())
            << "work file left: " << e.path();
    // The progress line was shown while reading.
    bool progress = false;
    // Searches all the messages the field has held, since the progress text need not be the last
    // one.
    for (const std::string& s : r.statusHistory(1))
        progress = progress || s.find("indexing") != std::string::npos;
    EXPECT_TRUE(progress) << r.dump();
}

// The attention key stops INDEX with 7636; the index built before stays as
// it was, and no work file is left.
TEST(IndexCommand, AttentionKeepsTheOldIndex)
{
    Console c;
    // The key is announced when the progress message appears.
    c.rule("on SCREEN_CALL once when t:Create send KEYBOARD_MOUSE_ASYNC");
    c.rule("on KEYBOARD_CALL when i:6 reply int 0");
    c.rule("on KEYBOARD_CALL once when i:9 reply int 1");
    c.type({"10 OPEN #1: \"NAME=d.dat,RECL=8,NEW\", INTERNAL, OUTPUT", "20 FOR I = 1 TO 3000",
            "30 WRITE #1, USING 90: STR$(5000 - I)", "40 NEXT I", "50 CLOSE #1:", "90 FORM C 8", "RUN"});
    // The key announcement fires once, at the first screen call with "Create" in it. This first
    // INDEX must therefore finish without showing that word, or the key would be spent before the
    // rebuild starts.
    c.type("INDEX d.dat d.idx 1 4 ISAM -N");
    c.type("INDEX d.dat d.idx 1 8 -. ISAM REPLACE");
    c.type("PRINT 1");
    ConsoleRun r = c.run();
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 9), "7636") << r.dump();
    const std::string idx = c.read("d.idx");
    // 8 is the four-byte key plus the four-byte record number. The interrupted rebuild used a key
    // of 8 and would have left 12 here.
    EXPECT_EQ(le16(idx, 9), 8) << "the key length of the first index";
    EXPECT_EQ(le32(idx, 0), 3000u);
    for (const auto& e : std::filesystem::directory_iterator(c.dir()))
        EXPECT_EQ(e.path().filename().string().find("zqnew"), std::string::npos) << e.path();
}

// LISTDUPKEYS to a file lists every duplicate pair; VERIFY reports and
// never writes; REORG of an ISAM file with appended keys sorts them all.
TEST(IndexCommand, ListingVerifyAndReorganise)
{
    Console c;
    c.type({"10 OPEN #1: \"NAME=d.dat,RECL=8,NEW\", INTERNAL, OUTPUT", "20 FOR I = 1 TO 4", "30 READ K$",
            "40 WRITE #1, USING 90: K$", "50 NEXT I", "60 CLOSE #1:", "70 DATA CCC,BBB,CCC,CCC", "90 FORM C 8", "RUN"});
    c.type("INDEX d.dat d.idx 1 3 ISAM DUPKEYS LISTDUPKEYS >dup.lst");
    c.type("INDEX d.dat d.idx 1 3 VERIFY");
    c.type("INDEX d.dat d.idx 1 2 VERIFY");
    c.type("INDEX d.dat none.idx 1 3 VERIFY");
    // The keyed WRITE adds AAA as record 5 to both the data file and the ISAM index. CLEAR comes
    // first so that lines of the loading program do not mix with this one.
    c.type({"CLEAR", "10 OPEN #1: \"NAME=d.dat,KFNAME=d.idx\", INTERNAL, OUTIN, KEYED", "20 WRITE #1, USING 90: \"AAA\"",
            "30 CLOSE #1:", "90 FORM C 8", "RUN"});
    c.type("INDEX d.dat d.idx 1 3 REORG DUPKEYS");
    c.type("PRINT 1");
    ConsoleRun r = c.run();
    // The first holder of the key, record 1, is listed along with its repeats, while the unique
    // BBB is absent. Record numbers fill five columns, and the list ends with a 0x1A byte.
    EXPECT_EQ(c.read("dup.lst"), "CCC    1\r\nCCC    3\r\nCCC    4\r\n\x1A");
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 10), "") << r.dump();
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 11), "") << r.dump();
    EXPECT_TRUE(r.shows("Index File verify successful.")) << r.dump();
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 12), "4123") << "other segments: reported\n" << r.dump();
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 13), "4152") << r.dump();
    EXPECT_FALSE(c.exists("none.idx")) << "VERIFY writes nothing";
    // Nine lines of the first program, four INDEX commands and six lines from CLEAR to RUN come
    // before REORG, which makes it the twentieth line.
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 20), "") << r.dump();
    const std::string idx = c.read("d.idx");
    EXPECT_EQ(le32(idx, 0), 5u);
    EXPECT_EQ(le32(idx, 4), 5u) << "all entries sorted after REORG";
    EXPECT_EQ(isamEntries(idx), "#AAA/5 #BBB/2 #CCC/1 !CCC/3 !CCC/4 ");
}

// INDEX without words takes its settings from the lines of the running
// procedure; CONT runs a second section. SORT without a control file reads
// its statements there too.
TEST(IndexCommand, ProcedureForms)
{
    Console c;
    // The first section keys on all three bytes, the second on bytes 2 and 3, so CAB is indexed
    // there as AB and sorts first. ENDLINK ends the INDEX settings, and SORT then takes FILE and
    // MASK from the lines after it. The final PRINT shows that the procedure went on as commands
    // once both had read their lines.
    c.file("build.prc", "INDEX\n"
                        "CHOICE=1\n"
                        "MASFILE=d.dat ! the data\n"
                        "IDXFILE=p.idx\n"
                        "KEYSTART=1\n"
                        "KEYLGTH=3\n"
                        "DUPKEY=Y\n"
                        "ISAM\n"
                        "CONT\n"
                        "MASFILE=d.dat\n"
                        "IDXFILE=q.idx\n"
                        "KEYSTART=2\n"
                        "KEYLGTH=2\n"
                        "ISAM\n"
                        "ENDLINK\n"
                        "SORT -N\n"
                        "FILE d.dat,,,s.out,,,,,B\n"
                        "MASK 2,2,C,D\n"
                        "PRINT \"DONE\"&\"PROC\"\n");
    c.file("bad.prc", "INDEX\nMASFILE=d.dat\nWHAT IS THIS\n");
    c.type({"10 OPEN #1: \"NAME=d.dat,RECL=8,NEW\", INTERNAL, OUTPUT", "20 FOR I = 1 TO 3", "30 READ K$",
            "40 WRITE #1, USING 90: K$", "50 NEXT I", "60 CLOSE #1:", "70 DATA CAB,BCA,ABC", "90 FORM C 8", "RUN"});
    c.type("PROC build.prc");
    c.type("PROC bad.prc");
    c.type("PRINT 1");
    ConsoleRun r = c.run();
    EXPECT_EQ(isamEntries(c.read("p.idx")), "#ABC/3 #BCA/2 #CAB/1 ");
    EXPECT_EQ(isamEntries(c.read("q.idx")), "#AB/1 #BC/3 #CA/2 ");
    const std::string out = c.read("s.out");
    // Stops the test before le16 reads the header of a missing or cut-off output file.
    ASSERT_GT(out.size(), 15u);
    const std::size_t headerLen = le16(out, 11);
    // The record number follows one flag byte after the header. Bytes 2 and 3 of the records are
    // AB, CA and BC, so the descending order starts with record 2.
    EXPECT_EQ(le32(out, headerLen + 1), 2u) << "CA first, descending";
    EXPECT_TRUE(r.shows("DONEPROC")) << r.dump();
    EXPECT_TRUE(r.shows("WHAT IS THIS")) << r.dump();
    bool syntax = false;
    // The error is looked for in the field's whole history and not at a numbered prompt, so the
    // check does not depend on how many prompts the procedures cause.
    for (const std::string& e : r.statusHistory(FIELD_ERROR))
        syntax = syntax || e == "1006";
    EXPECT_TRUE(syntax) << r.dump();
}

// An INDEX that fails under EXECUTE raises its error in the program.
TEST(IndexCommand, ErrorsReachTheExecutingProgram)
{
    Console c;
    c.type({"5 ON ERROR GOTO 40", "10 EXECUTE \"INDEX nosuch.dat x.idx 1 3\"", "20 PRINT \"NO\"&\"ERROR\"", "30 STOP",
            "40 PRINT \"CAUGHT\"; ERR", "RUN"});
    ConsoleRun r = c.run();
    EXPECT_TRUE(r.shows("CAUGHT 4152")) << r.dump();
    EXPECT_FALSE(r.shows("NOERROR")) << r.dump();
}

// A date key that is not a date is a bad key: 7602 unless bad keys are
// allowed or listed; the record is indexed all the same.
TEST(IndexCommand, BadKeys)
{
    Console c;
    c.type({"10 OPEN #1: \"NAME=d.dat,RECL=6,NEW\", INTERNAL, OUTPUT", "20 FOR I = 1 TO 3", "30 READ K$",
            "40 WRITE #1, USING 90: K$", "50 NEXT I", "60 CLOSE #1:", "70 DATA 991231,AB1231,000101", "90 FORM C 6",
            "RUN"});
    // Each command writes an index of its own name, so none of them fails merely because the file
    // exists. Only record 2, AB1231, is no date.
    c.type("INDEX d.dat a.idx 1Y 6 ISAM");
    c.type("INDEX d.dat b.idx 1Y 6 ISAM BADKEYS");
    c.type("INDEX d.dat c.idx 1Y 6 ISAM LISTBADKEYS >bad.lst");
    c.type("PRINT 1");
    ConsoleRun r = c.run();
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 10), "7602") << r.dump();
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 11), "") << r.dump();
    EXPECT_EQ(r.statusAtPrompt(FIELD_ERROR, 12), "") << r.dump();
    // a.idx comes from the command that ended with 7602, so the error does not mean that the index
    // is missing or short.
    EXPECT_EQ(le32(c.read("a.idx"), 0), 3u) << "every record indexed";
    EXPECT_EQ(c.read("bad.lst"), "AB1231    2\r\n\x1A");
}

} // namespace
