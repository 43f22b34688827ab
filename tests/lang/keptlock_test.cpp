// A channel keeps a record lock it already holds: a read of that record,
// and a REWRITE or DELETE that names it with REC=, neither let go of the
// lock nor take it again, so no other process can change the record in
// between. Through the real zqserver, its lock calls seen by strace.
#include "harness.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

namespace {

using zqlang::Console;
using zqlang::ConsoleRun;

// Lock and unlock calls on the byte of record n under the default OPTION
// 33 (31), in an strace log of fcntl calls.
void countLockCalls(const std::string& trace, int record, int& locks, int& unlocks)
{
    const std::regex call("l_type=(F_WRLCK|F_UNLCK)[^\\n]*l_start=" + std::to_string(0x7E000000 - 4 - record) + ",");
    locks = unlocks = 0;
    for (auto it = std::sregex_iterator(trace.begin(), trace.end(), call); it != std::sregex_iterator(); ++it)
        ++((*it)[1] == "F_WRLCK" ? locks : unlocks);
}

// Each statement pair on a record the channel holds: one lock and one
// unlock of that record, whatever names it.
TEST(KeptRecordLock, AReadAndAnUpdateOfTheHeldRecordLockItOnce)
{
    struct Case {
        const char* name;
        const char* update; // line 40, after READ #1, USING 100, REC=2: X
    };
    const Case cases[] = {
        {"REWRITE REC=", "40 REWRITE #1, USING 100, REC=2: X+1"},
        {"REWRITE", "40 REWRITE #1, USING 100: X+1"},
        {"DELETE REC=", "40 DELETE #1, REC=2:"},
        {"READ again, then REWRITE REC=", "40 READ #1, USING 100, REC=2: X : REWRITE #1, USING 100, REC=2: X+1"},
    };
    for (const Case& c : cases) {
        Console con;
        con.through("strace -f -qq -o trace.txt -e trace=fcntl");
        con.type({"10 OPEN #1: \"NAME=c.dat,RECL=8,REPLACE,SHR\", INTERNAL, OUTIN, RELATIVE",
                  "20 WRITE #1, USING 100: 1 : WRITE #1, USING 100: 2", "30 READ #1, USING 100, REC=2: X", c.update,
                  "50 CLOSE #1:", "60 PRINT \"DONE\"", "100 FORM N 8", "RUN"});
        ConsoleRun r = con.run();
        ASSERT_TRUE(r.shows("DONE")) << c.name << r.dump();
        const std::string trace = con.read("trace.txt");
        int locks = 0, unlocks = 0;
        countLockCalls(trace, 2, locks, unlocks);
        EXPECT_EQ(locks, 1) << c.name << "\n" << trace;
        EXPECT_EQ(unlocks, 1) << c.name;
    }
}

// Two programs increment one counter with READ and REWRITE by record
// number while every lock call is slowed: not one increment is lost.
TEST(KeptRecordLock, NoIncrementIsLostWithSlowedLockCalls)
{
    constexpr int EACH = 150;
    Console first;
    first.type({"10 OPEN #1: \"NAME=n.dat,RECL=8,REPLACE\", INTERNAL, OUTIN, RELATIVE", "20 WRITE #1, USING 100: 0",
                "30 CLOSE #1:", "100 FORM N 8", "RUN"});
    first.run();
    const std::string name = (first.dir() / "n.dat").string();
    // One zarovaro.dat for all, as for programs that share data.
    const std::string config = "ZQSERVER :" + first.dir().string() + "\n";
    std::vector<std::unique_ptr<Console>> writers;
    std::vector<pid_t> pids;
    for (int k = 0; k < 2; ++k) {
        writers.push_back(std::make_unique<Console>());
        Console& c = *writers.back();
        c.file("zqconfig.sys", config);
        c.through("strace -f -qq -o /dev/null -e trace=fcntl -e inject=fcntl:delay_enter=3000");
        c.type({"10 OPEN #1: \"NAME=:" + name + ",SHR,WAIT=60\", INTERNAL, OUTIN, RELATIVE",
                "20 FOR I=1 TO " + std::to_string(EACH), "30 READ #1, USING 100, REC=1: X IOERR 80",
                "40 REWRITE #1, USING 100, REC=1: X+1 IOERR 80", "50 OK=OK+1", "60 NEXT I", "70 GOTO 90",
                "80 E=ERR", "90 PRINT \"OK=\";STR$(OK);\" E=\";STR$(E)", "95 CLOSE #1:", "100 FORM N 8", "RUN"});
        pids.push_back(c.start());
    }
    int answered = 0;
    for (int k = 0; k < 2; ++k) {
        ConsoleRun r = writers[k]->finish(pids[k]);
        EXPECT_EQ(r.shownNumber("E="), 0) << r.dump();
        answered += r.shownNumber("OK=");
    }
    Console reader;
    reader.file("zqconfig.sys", config);
    reader.type({"10 OPEN #1: \"NAME=:" + name + "\", INTERNAL, INPUT, RELATIVE", "20 READ #1, USING 100, REC=1: X",
                 "30 PRINT \"COUNTER=\";STR$(X)", "100 FORM N 8", "RUN"});
    ConsoleRun counted = reader.run();
    EXPECT_EQ(answered, 2 * EACH);
    EXPECT_EQ(counted.shownNumber("COUNTER="), answered) << counted.dump();
}

} // namespace
