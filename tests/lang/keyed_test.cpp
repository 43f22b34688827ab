// Keyed files end to end through the real zqserver: every keyed READ form,
// WRITE, REWRITE, DELETE and RESTORE keeping the key file current, the key
// functions, for each index engine (version 1 by default, version 2 with
// OPTION 22, ISAM with OPTION 5).
#include "harness.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using zqlang::Console;
using zqlang::ConsoleRun;

struct Engine {
    const char* name;
    const char* config; // typed before RUN, "" for none
};

class KeyedLanguage : public ::testing::TestWithParam<Engine> {};

TEST_P(KeyedLanguage, EveryKeyedReadForm)
{
    Console c;
    if (*GetParam().config)
        c.type(GetParam().config);
    c.type({"10 OPEN #1: \"NAME=k.dat,KFNAME=k.key,KPS=1,KLN=4,RECL=20,NEW\", INTERNAL, OUTIN, KEYED",
            "20 FOR I = 1 TO 6",
            "30 READ K$",
            "40 WRITE #1, USING 900: K$, I",
            "50 NEXT I",
            "60 DATA M001,C003,X010,C001,A000,M000",
            "100 READ #1, USING 900, KEY=\"C003\": K$, N",
            "110 PRINT \"A:\";K$;N",
            "120 READ #1, USING 900, KEY>=\"C002\": K$, N",
            "130 PRINT \"B:\";K$;N",
            "140 READ #1, USING 900, SEARCH=\"C\": K$, N",
            "150 PRINT \"C:\";K$;N",
            "160 READ #1, USING 900, SEARCH>=\"N\": K$, N",
            "170 PRINT \"D:\";K$;N",
            "180 READ #1, USING 900: K$, N EOF 200",
            "190 PRINT \"E:NOT AT THE END\"",
            "200 PRINT \"E:\";ERR",
            "210 READ #1, USING 900, FIRST: K$, N",
            "220 PRINT \"F:\";K$;N",
            "230 READ #1, USING 900, NEXT: K$, N",
            "240 PRINT \"G:\";K$;N",
            "250 READ #1, USING 900, LAST: K$, N",
            "260 PRINT \"H:\";K$;N",
            "270 READ #1, USING 900, PRIOR: K$, N",
            "280 PRINT \"I:\";K$;N",
            "290 READ #1, USING 900, SAME: K$, N",
            "300 PRINT \"J:\";K$;N",
            "310 REREAD #1, USING 900: K$, N",
            "320 PRINT \"K:\";K$;N",
            "330 READ #1, USING 900, KEY=\"ZZZZ\": K$, N NOKEY 350",
            "340 PRINT \"L:FOUND\"",
            "350 PRINT \"L:\";ERR",
            "360 READ #1, USING 910, KEY=\"M000\", KEYONLY: K$, R",
            "370 PRINT \"M:\";K$;R",
            "380 PRINT \"N:\";KREC(1);KPS(1);KLN(1)",
            "390 READ #1, USING 900, KEY=\"C001\": K$, N",
            "400 DELETE #1:",
            "410 READ #1, USING 900, SEARCH=\"C\": K$, N",
            "420 PRINT \"O:\";K$;N",
            "430 READ #1, USING 900, KEY=\"X010\": K$, N",
            "440 REWRITE #1, USING 900: \"B555\", 77",
            "450 READ #1, USING 900, FIRST: K$, N",
            "460 READ #1, USING 900: K$, N",
            "470 PRINT \"P:\";K$;N",
            "480 RESTORE #1, KEY=\"M000\":",
            "490 READ #1, USING 900: K$, N",
            "500 PRINT \"Q:\";K$;N",
            "510 READ #1, USING 900, REC=2: K$, N",
            "520 PRINT \"R:\";K$;N",
            "530 READ #1, USING 900, KEY=\"C\": K$, N IOERR 550",
            "540 PRINT \"S:READ\"",
            "550 PRINT \"S:\";ERR",
            "560 CLOSE #1:",
            "570 OPEN #1: \"NAME=k.dat,KFNAME=k.key\", INTERNAL, INPUT, KEYED",
            "580 REREAD #1, USING 900: K$, N IOERR 600",
            "590 PRINT \"T:READ\"",
            "600 PRINT \"T:\";ERR",
            "610 READ #1, USING 900, SAME: K$, N IOERR 630",
            "620 PRINT \"U:\";K$",
            "630 PRINT \"U:\";ERR",
            "640 STOP",
            "900 FORM C 4, N 4",
            "910 FORM C 4, B 4"})
        .type("RUN");
    ConsoleRun r = c.run();
    const bool isam = std::string(GetParam().name) == "Isam";
    for (const char* want : {"A:C003 2", "B:C003 2", "C:C001 4", "D:X010 3", "E: 4270", "F:A000 5", "G:C001 4",
                             "H:X010 3", "I:M001 1", "J:M001 1", "K:M001 1", "L: 4272", "M:M000 6", "O:C003 2",
                             "P:B555 77", "Q:M000 6", "R:C003 2", "S: 718", "T: 715", "U: 715"})
        EXPECT_TRUE(r.shows(want)) << GetParam().name << ": " << want << "\n" << r.dump();
    EXPECT_TRUE(r.shows(isam ? "N: 6  1  4" : "N: 0  1  4")) << r.dump();
}

// Records read by key come back in the order BASEYEAR gives two-digit years.
TEST_P(KeyedLanguage, YearKeysFollowBaseYear)
{
    Console c;
    if (*GetParam().config)
        c.type(GetParam().config);
    c.type("CONFIG BASEYEAR 1950");
    c.type({"10 OPEN #1: \"NAME=y.dat,KFNAME=y.key,KPS=1Y,KLN=6,RECL=10,NEW\", INTERNAL, OUTIN, KEYED",
            "20 FOR I = 1 TO 4", "30 READ D$", "40 WRITE #1, USING 90: D$", "50 NEXT I",
            "60 DATA 491231,500101,991231,000101", "70 READ #1, USING 90: D$ EOF 85", "80 PRINT \"Y:\";D$",
            "82 GOTO 70", "85 STOP", "90 FORM C 6"})
        .type("RUN");
    ConsoleRun r = c.run();
    const auto lines = r.screenTexts();
    std::string order;
    for (const auto& l : lines)
        if (l.rfind("Y:", 0) == 0)
            order += l.substr(2, 6) + " ";
    EXPECT_EQ(order, "500101 991231 000101 491231 ") << r.dump();
}

// A file the program has alone: each REWRITE and DELETE finds the record
// as the writes before it left it, also right after a rewrite of the same
// record and after appends past what the reads had mapped, so the keys
// taken out are the ones last put in.
TEST_P(KeyedLanguage, ChangesSeeTheRecordAsTheLastWriteLeftIt)
{
    Console c;
    if (*GetParam().config)
        c.type(GetParam().config);
    c.type({"10 OPEN #1: \"NAME=r.dat,KFNAME=r.key,KPS=1,KLN=5,RECL=12,NEW\", INTERNAL, OUTIN, KEYED",
            "20 FOR I = 1 TO 50", "30 WRITE #1, USING 900: \"K\" & STR$(1000 + I), I", "40 NEXT I",
            "50 READ #1, USING 900, KEY=\"K1020\": K$, N", "60 REWRITE #1, USING 900: \"A1020\", N + 1000",
            "65 READ #1, USING 900, KEY=\"A1020\": K$, N",
            "70 REWRITE #1, USING 900: \"B1020\", N + 1000", "80 FOR I = 51 TO 2000",
            "90 WRITE #1, USING 900: \"K\" & STR$(1000 + I), I", "100 NEXT I",
            "110 READ #1, USING 900, KEY=\"K2999\": K$, N", "120 REWRITE #1, USING 900: \"C9999\", N",
            "130 READ #1, USING 900, KEY=\"K1030\": K$, N", "140 DELETE #1:",
            "150 READ #1, USING 900, KEY=\"C9999\": K$, N", "160 REWRITE #1, USING 900: \"D9999\", N",
            "170 FOR I = 1 TO 4", "180 READ K$",
            "190 READ #1, USING 900, KEY=K$: K$, N NOKEY 210", "200 PRINT \"FOUND \";K$;N", "210 NEXT I",
            "220 DATA A1020,K1030,K2999,C9999", "230 RESTORE #1:", "240 C = 0",
            "250 READ #1, USING 900: K$, N EOF 290", "260 IF K$ < P$ THEN PRINT \"OUT OF ORDER \";K$",
            "270 P$ = K$", "275 C = C + 1", "280 GOTO 250", "290 PRINT \"COUNT\";C",
            "300 READ #1, USING 900, KEY=\"B1020\": K$, N", "310 PRINT \"B:\";K$;N",
            "320 READ #1, USING 900, KEY=\"D9999\": K$, N", "330 PRINT \"D:\";K$;N", "340 CLOSE #1:", "350 STOP",
            "900 FORM C 5, N 6"})
        .type("RUN");
    ConsoleRun r = c.run();
    EXPECT_FALSE(r.shows("FOUND")) << GetParam().name << "\n" << r.dump();
    EXPECT_FALSE(r.shows("OUT OF ORDER")) << r.dump();
    EXPECT_TRUE(r.shows("COUNT 1999")) << r.dump();
    EXPECT_TRUE(r.shows("B:B1020 2020")) << r.dump();
    EXPECT_TRUE(r.shows("D:D9999 1999")) << r.dump();
}

// One READ of the next record run again and again while what it reads
// changes under it: its FORM line edited at a PAUSE, its channel value
// naming another file, its channel closed and opened again for output only
// and then without its keys. Each run reads as a READ met the first time
// would, with its item count; the end of the file and the errors leave the
// status and the place they always leave.
TEST_P(KeyedLanguage, ANextRecordReadFollowsWhatItReads)
{
    Console c;
    if (*GetParam().config)
        c.type(GetParam().config);
    c.type({"10 OPEN #1: \"NAME=n.dat,KFNAME=n.key,KPS=1,KLN=4,RECL=10,NEW\", INTERNAL, OUTIN, KEYED",
            "20 FOR I = 1 TO 3", "30 READ K$", "40 WRITE #1, USING 900: K$, I", "50 NEXT I",
            "60 DATA B002,A001,C003", "70 OPEN #2: \"NAME=s.dat,RECL=10,NEW\", INTERNAL, OUTIN",
            "80 WRITE #2, USING 900: \"S001\", 7", "90 RESTORE #2:", "95 RESTORE #1:", "100 F = 1",
            "110 FOR P = 1 TO 11", "120 READ #F, USING 900: K$, N EOF 200 IOERR 210",
            "130 PRINT \"R\";STR$(P);\":\";K$;N;FILE(F);CNT", "140 GOTO 220",
            "200 PRINT \"E\";STR$(P);\":\";FILE(F);REC(F)", "205 GOTO 220",
            "210 PRINT \"X\";STR$(P);\":\";ERR;FILE(F)", "220 IF P = 1 THEN PAUSE",
            "230 IF P = 5 THEN F = 2", "240 IF P <> 7 THEN 270", "250 F = 1", "255 CLOSE #1:",
            "260 OPEN #1: \"NAME=n.dat,KFNAME=n.key\", INTERNAL, OUTPUT, KEYED", "270 IF P <> 8 THEN 300",
            "280 CLOSE #1:", "290 OPEN #1: \"NAME=n.dat\", INTERNAL, INPUT", "300 NEXT P", "310 STOP",
            "900 FORM C 4, N 2"})
        .type("RUN")
        .type("900 FORM C 2, N 2")
        .type("GO");
    ConsoleRun r = c.run();
    // Key order, then the edited form; the end twice over; the other file;
    // a channel for output only; the records in the order they were written.
    for (const char* want : {"R1:A001 2  0  2", "R2:B0 2  0  2", "R3:C0 3  0  2", "E4: 10  3", "E5: 10  3",
                             "R6:S0 1  0  2", "E7: 10  1", "X8: 721  20", "R9:B0 2  0  2", "R10:A0 1  0  2",
                             "R11:C0 3  0  2"})
        EXPECT_TRUE(r.shows(want)) << GetParam().name << ": " << want << "\n" << r.dump();
}

// One READ by KEY= run again while its key and its channel change: a key
// found, one of the wrong length, one not there, the channel opened again
// for output only and then without its keys.
TEST_P(KeyedLanguage, AReadByKeyFollowsItsChannel)
{
    Console c;
    if (*GetParam().config)
        c.type(GetParam().config);
    c.type({"10 OPEN #1: \"NAME=k.dat,KFNAME=k.key,KPS=1,KLN=4,RECL=10,NEW\", INTERNAL, OUTIN, KEYED",
            "20 WRITE #1, USING 900: \"A001\", 1", "30 WRITE #1, USING 900: \"B002\", 2", "40 FOR P = 1 TO 5",
            "50 READ K$", "60 READ #1, USING 900, KEY=K$: A$, N NOKEY 90 IOERR 90",
            "70 PRINT \"K\";STR$(P);\":\";A$;N;FILE(1)", "80 GOTO 100",
            "90 PRINT \"Y\";STR$(P);\":\";ERR;FILE(1)", "100 IF P <> 3 THEN 130", "110 CLOSE #1:",
            "120 OPEN #1: \"NAME=k.dat,KFNAME=k.key\", INTERNAL, OUTPUT, KEYED", "130 IF P <> 4 THEN 160",
            "140 CLOSE #1:", "150 OPEN #1: \"NAME=k.dat\", INTERNAL, INPUT", "160 NEXT P",
            "170 DATA B002,B0,Z999,A001,A001", "180 STOP", "900 FORM C 4, N 2"})
        .type("RUN");
    ConsoleRun r = c.run();
    for (const char* want : {"K1:B002 2  0", "Y2: 718  20", "Y3: 4272  20", "Y4: 721  20", "Y5: 702  20"})
        EXPECT_TRUE(r.shows(want)) << GetParam().name << ": " << want << "\n" << r.dump();
}

// A READ by KEY= and a REWRITE of what it read, one after the other and
// run again and again (the way a join over a keyed file runs them; the
// cases are read before the loop and what they answer is shown after it, so
// that no other statement comes between them), through every case they meet: found, not
// there, a key of the wrong length, a REWRITE with no record read,
// negative, fractional, too large and zero values, a text too long, a
// changed key, a number field holding text, records appended past what was
// read before, the channel opened again for input only and then shared.
// Each run answers as the first run of either statement would, with its
// item count and status, and the file ends as the changes left it.
TEST_P(KeyedLanguage, AReadAndRewriteLoopAnswersEveryCase)
{
    Console c;
    if (*GetParam().config)
        c.type(GetParam().config);
    c.type({"10 OPEN #1: \"NAME=j.dat,KFNAME=j.key,KPS=1,KLN=4,RECL=14,NEW\", INTERNAL, OUTIN, KEYED",
            "20 FOR I = 1 TO 5", "30 READ K$", "40 WRITE #1, USING 900: K$, I * 10, \"T\" & STR$(I)", "50 NEXT I",
            "60 DATA A001,B002,C003,D004,E005", "70 DIM L$(40)*40, KS$(40), K2S$(40), VS(40), TS$(40)*8, HS(40)",
            "80 FOR P = 1 TO 17 : READ KS$(P), K2S$(P), VS(P), TS$(P), HS(P) : NEXT P", "100 FOR P = 1 TO 17",
            "110 K$ = KS$(P) : K2$ = K2S$(P) : V = VS(P) : T$ = TS$(P) : H = HS(P)", "120 IF H = 1 THEN WRITE #1, USING 910: \"F006\", \"  x \", \"BAD\"",
            "130 IF H = 2 THEN FOR I = 7 TO 40 : WRITE #1, USING 900: \"G\" & STR$(I + 100), I, \"\" : NEXT I",
            "140 IF H = 3 THEN CLOSE #1: : OPEN #1: \"NAME=j.dat,KFNAME=j.key\", INTERNAL, INPUT, KEYED",
            "150 IF H = 4 THEN CLOSE #1: : OPEN #1: \"NAME=j.dat,KFNAME=j.key,SHR\", INTERNAL, OUTIN, KEYED",
            "200 READ #1, USING 900, KEY=K$: A$, N, T0$ NOKEY 220 IOERR 220",
            "210 R$ = \"R:\" & A$ & STR$(N) & T0$ : GOTO 230", "220 R$ = \"X:\" & STR$(ERR)",
            "230 R$ = R$ & \",\" & STR$(CNT) & \",\" & STR$(FILE(1)) : IF K2$ <> \"\" THEN A$ = K2$",
            "240 REWRITE #1, USING 900: A$, V, T$ IOERR 260",
            "250 L$(P) = R$ & \" W:\" & STR$(CNT) & \",\" & STR$(FILE(1)) : GOTO 300",
            "260 L$(P) = R$ & \" Y:\" & STR$(ERR) & \",\" & STR$(CNT) & \",\" & STR$(FILE(1))", "300 NEXT P",
            "310 DATA A001,\"\",11,ONE,0, B002,\"\",22,TWO,0, ZZZZ,\"\",33,X,0, B0,\"\",44,X,0",
            "320 DATA C003,\"\",-7,MINUS,0, C003,\"\",2.5,HALF,0, D004,\"\",123456,BIG,0, D004,\"\",9,SEVENCH,0",
            "330 DATA E005,Q005,55,NEWKEY,0, E005,\"\",0,\"\",0, Q005,\"\",66,\"\",0, F006,\"\",1,\"\",1",
            "340 DATA G117,\"\",77,SEVEN,2, A001,\"\",0,\"\",0, A001,\"\",1.5E20,\"\",0, B002,\"\",3,\"\",3, "
            "B002,\"\",4,\"\",4",
            "350 FOR P = 1 TO 17 : PRINT \"~\";STR$(P);\" \";L$(P) : NEXT P", "400 RESTORE #1:",
            "410 READ #1, USING 910: A$, B$, C$ EOF 435",
            "415 IF A$ >= \"G\" AND A$ < \"H\" THEN G = G + 1 : GOTO 410",
            "420 PRINT \"~S:\";A$;\"|\";B$;\"|\";C$", "430 GOTO 410", "435 PRINT \"~G:\";G", "440 CLOSE #1:",
            "460 STOP", "900 FORM C 4, N 4, C 6", "910 FORM C 4, C 4, C 6"})
        .type("RUN");
    ConsoleRun r = c.run();
    // Each round: what the READ gave (the record or the error), its item
    // count and FILE(1), then the REWRITE's; then the records in key order,
    // the appended ones counted.
    const std::vector<std::string> want = {"~1 R:A00110T1    ,3,0 W:3,0",
                                           "~2 R:B00220T2    ,3,0 W:3,0",
                                           "~3 X:4272,0,20 Y:715,0,21",
                                           "~4 X:718,0,20 Y:715,0,21",
                                           "~5 R:C00330T3    ,3,0 W:3,0",
                                           "~6 R:C003-7MINUS ,3,0 W:3,0",
                                           "~7 R:D00440T4    ,3,0 Y:726,1,21",
                                           "~8 R:D00440T4    ,3,0 Y:58,2,21",
                                           "~9 R:E00550T5    ,3,0 W:3,0",
                                           "~10 X:4272,0,20 Y:715,0,21",
                                           "~11 R:Q00555NEWKEY,3,0 W:3,0",
                                           "~12 X:726,1,20 W:3,0",
                                           "~13 R:G11717      ,3,0 W:3,0",
                                           "~14 R:A00111ONE   ,3,0 W:3,0",
                                           "~15 R:A0010      ,3,0 Y:726,1,21",
                                           "~16 R:B00222TWO   ,3,0 Y:721,0,21",
                                           "~17 R:B00222TWO   ,3,0 W:3,0",
                                           "~S:A001|   0|",
                                           "~S:B002|   4|",
                                           "~S:C003|   3|HALF",
                                           "~S:D004|  40|T4",
                                           "~S:F006|   1|",
                                           "~S:Q005|  66|",
                                           "~G: 34"};
    const std::vector<std::string> got = r.screenTextsStartingWith("~");
    ASSERT_EQ(got.size(), want.size()) << GetParam().name << "\n" << r.dump();
    for (std::size_t i = 0; i < want.size(); ++i)
        EXPECT_EQ(got[i].substr(0, want[i].size()), want[i]) << GetParam().name << " #" << i;
}

INSTANTIATE_TEST_SUITE_P(Engines, KeyedLanguage,
                         ::testing::Values(Engine{"Version1", ""}, Engine{"Version2", "CONFIG OPTION 22"},
                                           Engine{"Isam", "CONFIG OPTION 5"}),
                         [](const ::testing::TestParamInfo<Engine>& i) { return std::string(i.param.name); });

} // namespace
