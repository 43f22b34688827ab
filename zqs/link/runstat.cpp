/*
 * Derives from the stored status and the flow stack's interrupt entry whether a program is
 * suspended, and tells the terminal when that answer flips. storeRunStatus and setInterruptEntry
 * read the mode before they change anything and hand it to notifyCanClose, which compares it with
 * the mode afterwards. The flow stack's hook has no earlier mode to offer, so it compares with the
 * state last recorded in s_reportedSuspended. What field 0 shows is remembered apart from the
 * status, because the two can differ.
 */
#include "zqs/link/runstat.h"

#include "zqs/link/remote.h"
#include "zqs/link/statusline.h"
#include "zqs/runtime/fatal.h"
#include "zqs/runtime/flowstack.h"
#include "zqs/runtime/interp.h"
#include "zqs/shared/actions.h"
#include "zqs/shared/hookregistry.h"
#include "zqs/shared/zqassert.h"

namespace zq {

namespace {

// Indexed directly by status, so the order must follow the RUNSTAT_ values; 0 and 14 both give
// "READY".
constexpr const char* STATUS_TEXTS[] = {
    "READY", "RUN",  "ATTN", "ERROR",   "PAUSE", "CHAIN", "LIST", "STEP",
    "SYSERR", "LOAD", "SAVE", "REPLACE", "PROC",  "EXEC",  "READY",
};

std::uint32_t s_status = RUNSTAT_READY;
// Starts at a value that is no real status, so the first showRunStatus draws even READY.
int s_shown = RUNSTAT_OTHER_TEXT;
CanCloseSender s_sender = nullptr;
ZQ_HOOK_SLOT(CanCloseSender, s_sender,
             "unset: the remote-call layer sends SETCANCLOSE_ASYNC, the real path (tests install a recorder)");

int sendCanClose(int mayClose) {
  if (s_sender) return s_sender(mayClose);
  return server::CallFunctionRemote(SETCANCLOSE_ASYNC, {remoteInt(mayClose)});
}

void showField0(const char* text) {
  updateStatusLineField(SL_RUN_STATUS, statusLineRecord().attributes[SL_RUN_STATUS], text);
}

bool s_reportedSuspended = false; // what the terminal was told last

// Going from RUN to PAUSE turns mode 0 into 2 and sends 0; going on to STEP stays in mode 2 and
// sends nothing.
void sendIfChanged(bool suspendedBefore) {
  bool suspendedNow = currentRunMode() == 2;
  if (suspendedNow != suspendedBefore) sendCanClose(suspendedNow ? 0 : 1);
  s_reportedSuspended = suspendedNow;
}

// The flow stack changed lastFlowInterrupt without knowing the mode before:
// compare with what the terminal was told last.
void interruptChanged() { sendIfChanged(s_reportedSuspended); }

} // namespace

const char* runStatusText(int status) {
  if (status < 0 || status > RUNSTAT_READY) return "";
  return STATUS_TEXTS[status];
}

std::uint32_t runStatus() { return s_status; }
int shownRunStatus() { return s_shown; }

int currentRunMode() {
  // An interrupt entry outweighs the status: while one is set, even READY counts as suspended.
  if (t.flow.lastFlowInterrupt) return 2;
  switch (s_status) {
  case RUNSTAT_ATTN: case RUNSTAT_ERROR: case RUNSTAT_PAUSE: case RUNSTAT_STEP:
  case RUNSTAT_EXEC:
    return 2;
  case RUNSTAT_READY:
    return 1;
  default:
    return 0;
  }
}

int notifyCanClose(int oldMode) {
  sendIfChanged(oldMode == 2);
  return s_reportedSuspended ? 0 : 1;
}

void storeRunStatus(int status) {
  if (status < RUNSTAT_INVALID || status > RUNSTAT_READY) {
    assertionFailed("BETWEEN(RUNSTAT_INVALID, RUNSTAT_READY, status)", __FILE__, __LINE__);
    return;
  }
  if (static_cast<std::uint32_t>(status) == s_status) return;
  // Must be read before s_status is overwritten, since currentRunMode works from it.
  int oldMode = currentRunMode();
  s_status = static_cast<std::uint32_t>(status);
  notifyCanClose(oldMode);
}

void showRunStatus(int status) {
  storeRunStatus(status);
  // Tested against the shown text, not the stored status: after showStatusText an unchanged status
  // is still redrawn.
  if (s_shown == status) return;
  showField0(runStatusText(status));
  s_shown = status;
}

void showStatusText(const char* text) {
  showField0(text ? text : "");
  s_shown = RUNSTAT_OTHER_TEXT;
}

void setInterruptEntry(FlowStackEntry* entry) {
  int oldMode = currentRunMode();
  t.flow.lastFlowInterrupt = entry;
  notifyCanClose(oldMode);
}

CanCloseSender setCanCloseSender(CanCloseSender sender) {
  CanCloseSender old = s_sender;
  s_sender = sender;
  return old;
}

void checkFlowStackEmpty() {
  if (t.flow.flowStackNext != t.flow.flowStackBase)
    assertionFailed("flowStackNext == flowStackBase", __FILE__, __LINE__);
  if (t.flow.lastFlowInterrupt != nullptr)
    assertionFailed("lastFlowInterrupt == 0", __FILE__, __LINE__);
}

void resetRunStatus() {
  s_status = RUNSTAT_READY;
  s_shown = RUNSTAT_OTHER_TEXT;
  s_reportedSuspended = false;
}

void runStatusChanged(int status) {
  // Status 3 while a program executes leaves field 0 as RUN showed it;
  // command mode shows "ERROR" itself when a program stopped in error.
  if (status == RUNSTAT_RUNNING)
    storeRunStatus(status);
  else
    showRunStatus(status);
}

void installRunStatusHooks() { t.hooks.interruptChanged = interruptChanged; }

} // namespace zq
