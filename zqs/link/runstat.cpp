#include "zqs/link/runstat.h"

#include "zqs/compiler/clause.h"
#include "zqs/files/channels.h"
#include "zqs/link/remote.h"
#include "zqs/link/statusline.h"
#include "zqs/runtime/fatal.h"
#include "zqs/runtime/flowstack.h"
#include "zqs/runtime/interp.h"
#include "zqs/shared/actions.h"
#include "zqs/shared/zqassert.h"

namespace zq {

namespace {

constexpr const char* STATUS_TEXTS[] = {
    "READY", "RUN",  "ATTN", "ERROR",   "PAUSE", "CHAIN", "LIST", "STEP",
    "SYSERR", "LOAD", "SAVE", "REPLACE", "PROC",  "EXEC",  "READY",
};

std::uint32_t s_status = RUNSTAT_READY;
int s_shown = RUNSTAT_OTHER_TEXT;
CanCloseSender s_sender = nullptr;

int sendCanClose(int mayClose) {
  if (s_sender) return s_sender(mayClose);
  return server::CallFunctionRemote(SETCANCLOSE_ASYNC, {remoteInt(mayClose)});
}

void showField0(const char* text) {
  updateStatusLineField(SL_RUN_STATUS, statusLineRecord().attributes[SL_RUN_STATUS], text);
}

bool s_reportedSuspended = false; // what the terminal was told last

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
  int oldMode = currentRunMode();
  s_status = static_cast<std::uint32_t>(status);
  notifyCanClose(oldMode);
}

void showRunStatus(int status) {
  storeRunStatus(status);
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

namespace {

ScreenSaver s_saver = nullptr;

std::int32_t requestScreenSave(std::int32_t windowNumber) {
  if (s_saver) return s_saver(windowNumber);
  if (!versionMatched()) return 0;
  // The terminal may take its time; a failure here must not end the session.
  FatalSuppressGuard suppress(1);
  std::int32_t handle = 0;
  if (server::CallFunctionRemote(SAVE_SCREEN_CALL, {remoteInt(windowNumber)}) != 0) return 0;
  if (server::ReceiveFunctionRemote(SAVE_SCREEN_RET, {server::outInt(&handle)}) != 0) return 0;
  return handle;
}

} // namespace

void saveInterruptedScreen() {
  FlowStackEntry* entry = t.flow.lastFlowInterrupt;
  if (entry == nullptr || entry->savedScreen != 0) return;
  FileChain* chain = entry->fileChain ? entry->fileChain : &mainFileChain();
  const ufcb* console = chain->head;
  entry->savedScreen = requestScreenSave(console ? console->ufnbr : -1);
}

ScreenSaver setScreenSaver(ScreenSaver saver) {
  ScreenSaver old = s_saver;
  s_saver = saver;
  return old;
}

void checkFlowStackEmpty() {
  if (t.flow.flowStackNext != t.flow.flowStackBase)
    assertionFailed("flowStackNext == flowStackBase", __FILE__, __LINE__);
  if (t.flow.lastFlowInterrupt != nullptr)
    assertionFailed("lastFlowInterrupt == 0", __FILE__, __LINE__);
}

namespace {

const LineEntry* entryLine(const FlowStackEntry& e) {
  if (!e.flow_pcb || !e.flow_pcb->lineptr || e.lineIndex < 0 || e.lineIndex >= e.flow_pcb->m_lineCount)
    return nullptr;
  return &e.flow_pcb->lineptr[e.lineIndex];
}

} // namespace

int flowEntryLineNumber(const FlowStackEntry& entry) {
  const LineEntry* le = entryLine(entry);
  return le ? le->lineNumber() : 0;
}

int flowEntryClauseNumber(const FlowStackEntry& entry) {
  const LineEntry* le = entryLine(entry);
  if (!le || !le->codePointer) return 0;
  return clauseNumberAt(le->codePointer, le->codePointer[-1], entry.clauseOffset);
}

void flowEntryPosition(const FlowStackEntry& entry, int& lineNumber, int& clauseNumber) {
  lineNumber = flowEntryLineNumber(entry);
  clauseNumber = flowEntryClauseNumber(entry);
}

void resetRunStatus() {
  s_status = RUNSTAT_READY;
  s_shown = RUNSTAT_OTHER_TEXT;
  s_reportedSuspended = false;
}

void runStatusChanged(int status) { showRunStatus(status); }

void installRunStatusHooks() { t.hooks.interruptChanged = interruptChanged; }

} // namespace zq
