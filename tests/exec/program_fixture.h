// Programs compiled line by line, checked and run by the executor, with the
// terminal messages of the status line and run status swallowed.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "zqs/compiler/lincheck.h"
#include "zqs/compiler/lines.h"
#include "zqs/exec/exec.h"
#include "zqs/link/runstat.h"
#include "zqs/link/statusline.h"
#include "zqs/runtime/common.h"
#include "zqs/runtime/flowstack.h"
#include "zqs/runtime/interp.h"
#include "zqs/server/cmdreset.h"

namespace zq {

class CompiledProgramTest : public ::testing::Test {
protected:
    PCB* pc = nullptr;
    int flowEntries = 100;

    void SetUp() override { start(); }
    void TearDown() override
    {
        t.curpcb = nullptr;
        destroyProgramList();
        pc = nullptr;
        releaseInterpreterStacks();
    }
    // A fresh interpreter with an empty program.
    void start()
    {
        ASSERT_EQ(initInterpreterStacks(1000, 500000, flowEntries, 100), 0);
        ASSERT_EQ(createProgramControlBlock(500, 2000, "TEST", &pc), 0);
        pc->resetOnConditions();
        setStatusLineSender(&quietStatus);
        setCanCloseSender(&quietCanClose);
        exec = ExecState{};
        setRoundDigits(6);
        makeCurrentProgram(pc);
    }
    void restart()
    {
        CompiledProgramTest::TearDown();
        start();
    }
    // Compiles and checks the lines; false when either fails.
    bool build(std::vector<const char*> lines)
    {
        for (const char* text : lines) {
            LineResult r;
            int e = compileLine(*pc, text, r);
            EXPECT_EQ(e, 0) << text;
            if (e)
                return false;
        }
        CheckOptions o;
        o.run = true;
        CheckReport report;
        int c = checkProgramLines(*pc, o, &report);
        EXPECT_EQ(c, 1) << report.error << " at " << report.lineNumber;
        return c == 1;
    }
    // Compiles, checks and runs the lines; the run status, or -1.
    int run(std::vector<const char*> lines)
    {
        if (!build(std::move(lines)))
            return -1;
        // The run check releases values; RUN sets them up again.
        EXPECT_EQ(clearProgramState(*pc), 0);
        pc->startLine = static_cast<std::int16_t>(firstLineIndex(*pc));
        makeCurrentProgram(pc);
        executeProgram();
        return exec.runStatus;
    }
    DictEntry* entry(const char* name)
    {
        int n = findDictName(*pc, name, int(std::strlen(name)));
        EXPECT_NE(n, 0) << name;
        return n ? pc->dictEntryPointer[n] : nullptr;
    }
    double num(const char* name)
    {
        DictEntry* e = entry(name);
        return e ? e->numberValue() : -1;
    }
    std::string str(const char* name)
    {
        DictEntry* e = entry(name);
        return e ? std::string(e->stringValue()->view()) : "?";
    }

private:
    static int quietStatus(std::int32_t, std::initializer_list<RemoteArg>) { return 0; }
    static int quietCanClose(int) { return 0; }
};

} // namespace zq
