// Command mode in process: lines fed through the console reader hook, the
// main loop's run steps done by the test.
#include "zqs/server/cmdmode.h"

#include "zqs/compiler/lines.h"
#include "zqs/compiler/runstat.h"
#include "zqs/exec/exec.h"
#include "zqs/exec/interp.h"
#include "zqs/exec/statusline.h"
#include "zqs/server/cmdtable.h"
#include "zqs/server/mainloop.h"
#include "zqs/server/startup.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

namespace {

std::deque<std::string> g_input;
std::vector<std::string> g_errorsAtPrompt; // field 2 when each line was asked for
std::vector<std::string> g_statusAtPrompt;

std::string trimmed(const char* s)
{
    std::string t = s;
    while (!t.empty() && t.back() == ' ')
        t.pop_back();
    std::size_t lead = t.find_first_not_of(' ');
    return lead == std::string::npos ? std::string() : t.substr(lead);
}

int feed(std::string& line, int& terminator)
{
    g_errorsAtPrompt.push_back(trimmed(zq::statusLineRecord().texts[zq::SL_ERROR]));
    g_statusAtPrompt.push_back(trimmed(zq::statusLineRecord().texts[zq::SL_RUN_STATUS]));
    terminator = 0;
    if (g_input.empty())
        return zq::ERR_CLIENT_CONNECTION;
    line = g_input.front();
    g_input.pop_front();
    return 0;
}

int quietSender(std::int32_t, std::initializer_list<zq::RemoteArg>) { return 0; }
int quietCanClose(int) { return 0; }

class CommandModeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        zq::setStatusLineSender(quietSender);
        m_canClose = zq::setCanCloseSender(quietCanClose);
        zq::initStatusLine();
        ASSERT_EQ(zq::initInterpreterStacks(1000, 500000, 100, 100), 0);
        zq::PCB* pc = nullptr;
        ASSERT_EQ(zq::createProgramControlBlock(1500, 200, zq::versionText().c_str(), &pc), 0);
        zq::t.pcbList = pc;
        zq::makeCurrentProgram(pc);
        zq::resetCommandMode();
        zq::setConsoleLineReader(feed);
        g_input.clear();
        g_errorsAtPrompt.clear();
        g_statusAtPrompt.clear();
    }
    void TearDown() override
    {
        zq::setConsoleLineReader(nullptr);
        zq::resetCommandMode();
        zq::t.curpcb = nullptr;
        zq::destroyProgramList();
        zq::t.pcbList = nullptr;
        zq::releaseInterpreterStacks();
        zq::setStatusLineSender(nullptr);
        zq::setCanCloseSender(m_canClose);
        zq::exec.runStatus = zq::RUNSTAT_READY;
        zq::resetRunStatus();
    }

    zq::CanCloseSender m_canClose = nullptr;

    // Types the lines and runs the main loop's states until input ends.
    void session(std::initializer_list<const char*> lines)
    {
        for (const char* l : lines)
            g_input.emplace_back(l);
        zq::mainState = zq::MAIN_STATE_COMMAND;
        for (int guard = 0; guard < 100; ++guard) {
            if (zq::mainState == zq::MAIN_STATE_COMMAND) {
                zq::runCommandMode();
            } else if (zq::mainState == zq::MAIN_STATE_END) {
                break;
            } else {
                zq::setRunStatus(zq::RUNSTAT_RUNNING);
                zq::executeProgram();
                zq::mainState = zq::MAIN_STATE_COMMAND;
            }
        }
        zq::setSessionExitCode(0);
    }
};

TEST_F(CommandModeTest, ProgramErrorStops)
{
    session({"10 LET X = 0", "20 LET Y = 5 / X", "RUN"});
    ASSERT_EQ(g_errorsAtPrompt.size(), 4u);
    EXPECT_EQ(g_errorsAtPrompt[3], "6");
    EXPECT_EQ(g_statusAtPrompt[3], "ERROR");
    EXPECT_EQ(trimmed(zq::statusLineRecord().texts[zq::SL_LINE]), "00020:01");
}

} // namespace
