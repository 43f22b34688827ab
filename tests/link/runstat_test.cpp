/*
 * Checks how a change of run status reaches the terminal: whether it may close, which run mode
 * applies, and what field 0 of the status line shows. Fake senders take the place of the link and
 * record or count what would have gone out. storeRunStatus leaves the field alone, showRunStatus
 * draws it, and an interrupt entry counts as suspension too. The status, the status line and t are
 * shared between tests, so SetUp resets them before it clears the recorders.
 */
#include "zqs/link/runstat.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "zqs/link/statusline.h"
#include "zqs/runtime/flowstack.h"
#include "zqs/runtime/interp.h"

namespace zq {
namespace {

std::vector<int> g_sent;
int recordCanClose(int mayClose) {
  g_sent.push_back(mayClose);
  return 0;
}
int g_fieldUpdates = 0;
int countStatusLine(std::int32_t, std::initializer_list<RemoteArg>) {
  ++g_fieldUpdates;
  return 0;
}

class RunStatusTest : public ::testing::Test {
protected:
  void SetUp() override {
    setCanCloseSender(recordCanClose);
    setStatusLineSender(countStatusLine);
    initStatusLine();
    t.flow.lastFlowInterrupt = nullptr;
    resetRunStatus();
    // Cleared last, since the resets above may themselves send.
    g_sent.clear();
    g_fieldUpdates = 0;
  }
  void TearDown() override {
    setCanCloseSender(nullptr);
    setStatusLineSender(nullptr);
    t.flow.lastFlowInterrupt = nullptr;
  }
  const char* field0() { return statusLineRecord().texts[SL_RUN_STATUS]; }
};

TEST_F(RunStatusTest, TransitionsSendCanCloseOnlyWhenSuspensionChanges) {
  // Steps build on one another: sent lists what the change from the step before must send, with {}
  // where the suspension stays as it was.
  struct Step {
    int status;
    std::vector<int> sent;
  } steps[] = {
      {RUNSTAT_ERROR, {0}}, // a statement starts running
      {RUNSTAT_READY, {1}}, // it ended
      {RUNSTAT_PAUSE, {0}},
      {RUNSTAT_ERROR, {}},  // GO from PAUSE
      {RUNSTAT_STEP, {}},
      {RUNSTAT_LOAD, {1}},
      {RUNSTAT_SAVE, {}},
      {RUNSTAT_SAVE, {}},   // the same status again
  };
  for (const auto& s : steps) {
    g_sent.clear();
    storeRunStatus(s.status);
    EXPECT_EQ(g_sent, s.sent) << "status " << s.status;
    EXPECT_EQ(runStatus(), static_cast<std::uint32_t>(s.status));
  }
}

TEST_F(RunStatusTest, RunModeFollowsStatusAndInterruptEntry) {
  struct Case {
    int status;
    int mode;
  } cases[] = {{RUNSTAT_READY, 1}, {RUNSTAT_ATTN, 2}, {RUNSTAT_ERROR, 2}, {RUNSTAT_PAUSE, 2},
               {RUNSTAT_STEP, 2},  {RUNSTAT_EXEC, 2}, {RUNSTAT_RUN, 0},   {RUNSTAT_INVALID, 0},
               {RUNSTAT_LIST, 0},  {RUNSTAT_SYSERR, 0}};
  for (auto c : cases) {
    storeRunStatus(c.status);
    EXPECT_EQ(currentRunMode(), c.mode) << c.status;
  }
  storeRunStatus(RUNSTAT_READY);
  // The status stays READY here; the entry alone turns the mode from 1 to 2 and sends 0, and
  // removing it sends 1.
  FlowStackEntry entry{};
  g_sent.clear();
  setInterruptEntry(&entry);
  EXPECT_EQ(currentRunMode(), 2);
  EXPECT_EQ(g_sent, std::vector<int>{0});
  setInterruptEntry(nullptr);
  EXPECT_EQ(g_sent, (std::vector<int>{0, 1}));
}

TEST_F(RunStatusTest, FieldZeroIsRedrawnOnlyWhenItShowsSomethingElse) {
  showRunStatus(RUNSTAT_RUN);
  EXPECT_STREQ(field0(), "RUN");
  int updates = g_fieldUpdates;
  showRunStatus(RUNSTAT_RUN);
  EXPECT_EQ(g_fieldUpdates, updates);
  showStatusText("PR-EDIT");
  EXPECT_STREQ(field0(), "PR-EDIT");
  EXPECT_EQ(shownRunStatus(), RUNSTAT_OTHER_TEXT);
  // The other text has replaced RUN, so the same status as before must be drawn again.
  showRunStatus(RUNSTAT_RUN);
  EXPECT_STREQ(field0(), "RUN");
  showRunStatus(RUNSTAT_INVALID);
  EXPECT_STREQ(field0(), "READY");
  storeRunStatus(RUNSTAT_LIST); // silent
  EXPECT_STREQ(field0(), "READY");
}

TEST_F(RunStatusTest, FlowStackInterruptHookReportsSuspension) {
  installRunStatusHooks();
  FlowStackEntry entry{};
  setLastFlowInterrupt(&entry);
  setLastFlowInterrupt(nullptr);
  EXPECT_EQ(g_sent, (std::vector<int>{0, 1}));
  // Removed so that the global hook does not stay installed for later tests.
  t.hooks.interruptChanged = nullptr;
}

} // namespace
} // namespace zq
