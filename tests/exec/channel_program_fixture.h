// Fixture of the I/O statement tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "zqs/compiler/clause.h"
#include "zqs/compiler/lincheck.h"
#include "zqs/compiler/lines.h"
#include "zqs/compiler/runstat.h"
#include "zqs/exec/common.h"
#include "zqs/exec/exec.h"
#include "zqs/exec/flowstack.h"
#include "zqs/exec/interp.h"
#include "zqs/exec/iostmt.h"
#include "zqs/exec/numfuncs.h"
#include "zqs/exec/statusline.h"
#include "zqs/files/closech.h"
#include "zqs/files/drives.h"
#include "zqs/files/printout.h"

namespace zq {
namespace {

int quietStatus(std::int32_t, std::initializer_list<RemoteArg>) { return 0; }
int quietCanClose(int) { return 0; }

std::vector<std::string> g_screen; // "row:text" and "scroll"

void recordText(ufcb&, float row, const char* bytes, int length)
{
    g_screen.push_back(std::to_string(static_cast<int>(row)) + ":" + std::string(bytes, length));
}
void recordScroll(ufcb&) { g_screen.push_back("scroll"); }

// A program compiled line by line and run by the executor, with a drive C:
// in a temporary folder and the console window recorded through the screen
// hooks.
class ChannelProgramTest : public ::testing::Test {
protected:
    PCB* pc = nullptr;
    std::string root;
    ChannelSettings settings;

    void SetUp() override
    {
        char tmpl[] = "/tmp/zqchprogXXXXXX";
        root = mkdtemp(tmpl);
        ASSERT_EQ(mkdir((root + "/data").c_str(), 0755), 0);
        resetDriveTable();
        ASSERT_EQ(applyDriveStatement("C:", root.c_str(), nullptr, "\\DATA"), 0);
        overrideChannelSettings(&settings);
        ASSERT_EQ(initInterpreterStacks(1000, 500000, 100, 100), 0);
        ASSERT_EQ(createProgramControlBlock(500, 2000, "TEST", &pc), 0);
        pc->resetOnConditions();
        setStatusLineSender(&quietStatus);
        setCanCloseSender(&quietCanClose);
        exec = ExecState{};
        setRoundDigits(6);
        makeCurrentProgram(pc);
        installIoStatements();
        setPrintScreenHooks({recordText, recordScroll});
        g_screen.clear();
        ufcb* console = currentFileChain().head;
        console->uftype = FILETYPE_WINDOW_DISPLAY;
        console->ufaccess = ACCESS_OUTIN;
        console->ufreclen = 80;
        console->ufrows = 24;
        resetOutputLine(*console);
    }
    void TearDown() override
    {
        closeProgramChannels(2, nullptr);
        resetOutputLine(*currentFileChain().head);
        setPrintScreenHooks({});
        overrideChannelSettings(nullptr);
        t.curpcb = nullptr;
        destroyProgramList();
        pc = nullptr;
        releaseInterpreterStacks();
        std::string cmd = "rm -rf " + root;
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    int run(std::vector<const char*> lines)
    {
        for (const char* text : lines) {
            LineResult r;
            int e = compileLine(*pc, text, r);
            EXPECT_EQ(e, 0) << text;
            if (e)
                return -1;
        }
        CheckOptions o;
        o.run = true;
        CheckReport report;
        int c = checkProgramLines(*pc, o, &report);
        EXPECT_EQ(c, 1) << report.error << " at " << report.lineNumber;
        if (c != 1)
            return -1;
        pc->startLine = static_cast<std::int16_t>(firstLineIndex(*pc));
        makeCurrentProgram(pc);
        executeProgram();
        return exec.runStatus;
    }
    double num(const char* name)
    {
        int n = findDictName(*pc, name, int(std::strlen(name)));
        EXPECT_NE(n, 0) << name;
        return n ? pc->dictEntryPointer[n]->numberValue() : -1;
    }
    std::string str(const char* name)
    {
        int n = findDictName(*pc, name, int(std::strlen(name)));
        EXPECT_NE(n, 0) << name;
        return n ? std::string(pc->dictEntryPointer[n]->stringValue()->view()) : "?";
    }
    std::string file(const std::string& name)
    {
        std::ifstream in(root + "/data/" + name, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
};

} // namespace
} // namespace zq
