// The flow stack (return points, user-function calls, interrupt entries)
// and the FOR stack. The profiler's sampling thread reads the flow stack, so
// while it runs every move of flowStackNext happens under flowStackMutex(),
// after the entry is completely written.
#pragma once

#include "zqs/runtime/pcb.h"
#include "zqs/runtime/values.h"

#include <atomic>
#include <cstdint>
#include <mutex>

namespace zq {

constexpr int FLOWSTACK_DEFAULT = 100;
constexpr int FLOWSTACK_MINIMUM = 10;
constexpr int FORSTACK_DEFAULT = 100;
constexpr int FORSTACK_MINIMUM = 5;

constexpr std::int32_t FLOW_RETURN = 1;
constexpr std::int32_t FLOW_CALL = 2;
constexpr std::int32_t FLOW_INTERRUPT = 3;

struct ForEntry {
    DictEntry* control;
    double step;
    double limit;          // already widened by the tolerance
    std::int32_t direction; // 1 for a step >= 0
};

// A return point or call writes kind through errorReturn, linkSlot and
// callee (0, -1 or null where its kind has none) and the saved stack
// fields only for kind 2; runStatus and savedScreen belong to kind 3,
// whose pusher fills the whole entry. Read a kind's own fields only from
// entries of that kind.
struct FlowStackEntry {
    std::int32_t kind;
    PCB* flow_pcb;                 // program to return to (kind 2: the caller)
    FileChain* fileChain;
    std::int16_t lineIndex;
    std::int16_t clauseOffset;
    std::int16_t resumeOffset;
    std::int16_t function;         // kind 2: dictionary number of the function
    std::int32_t paramCount;
    std::uint8_t errorReturn;      // kind 1: pushed for an error handler
    ForEntry* savedForBase;
    ForEntry* savedForTop;
    char* savedWorkBase;
    char* savedWorkNext;
    RpnSlot* savedRpnBase;
    RpnSlot* callRpnNext;
    std::int32_t runStatus;        // kind 3
    std::int32_t savedScreen;      // kind 3
    std::uint8_t endPending;       // kind 3: the run ends when taken up
    std::int16_t linkSlot;         // kind 2: library link used, -1 none
    PCB* callee;                   // kind 2: the program of the function
};

struct FlowStack {
    FlowStackEntry* flowStackBase = nullptr;
    FlowStackEntry* flowStackNext = nullptr;
    FlowStackEntry* end = nullptr;
    std::int32_t size = 0;
    FlowStackEntry* lastFlowInterrupt = nullptr;

    std::int64_t depth() const { return flowStackNext - flowStackBase; }
    bool full() const { return flowStackNext >= end; }
};

struct ForStack {
    ForEntry* area = nullptr;
    ForEntry* base = nullptr;      // first entry of the current function's region
    ForEntry* top = nullptr;       // first free entry
    ForEntry* end = nullptr;
    std::int32_t size = 0;
};

// The critical section shared with the profiler's sampling thread.
std::mutex& flowStackMutex();

// Whether a sampling thread may be reading the flow stack. Pushes and pops
// take flowStackMutex() only while it is set, so a call costs no lock when
// nobody samples. Protocol: only the interpreter thread changes the flag,
// and never in the middle of a push or pop; it sets the flag before it
// starts the sampling thread and clears it only after that thread has been
// joined. Thread start and join order the flag against the sampler, so the
// sampler can never see a move that skipped the lock.
void setFlowProfilerActive(bool on);
extern std::atomic<bool> flowProfilerActiveFlag;
inline bool flowProfilerActive() { return flowProfilerActiveFlag.load(std::memory_order_relaxed); }

// Kind 1 entry for GOSUB and handlers entered like GOSUB; 0 or 9003.
int pushReturnPoint(int lineIndex, int clauseOffset, int resumeOffset, bool errorReturn);
// Pushes the entry already filled at flowStackNext (kind set by caller);
// 0 or 9003.
int pushFilledEntry();
// Kind 3: the caller has filled program, line, clause, status and screen
// at flowStackNext; the entry becomes lastFlowInterrupt. 0 or 9003.
int pushInterruptEntry();
void setLastFlowInterrupt(FlowStackEntry* e);
// The entry at flowStackNext that the next push will use, or null when
// the stack is full.
FlowStackEntry* nextFlowEntry();

// RPN slots a call needs free above its arguments, besides two per argument.
constexpr int CALL_SPARE_SLOTS = 12;

// The result and parameters of the DEF line defLine of pc, as a call binds
// them, and the code offset where its DEF clause ends; false when the line
// is no valid DEF or too long for the program's DEF cache (params point
// into the cache, valid until the next call).
bool functionLayout(PCB& pc, int defLine, int& resultDict, const DefParam*& params, int& paramCount,
                    int& clauseEnd);

// Binds the arguments on the RPN stack (argCount of them, the last one on
// top; a slot below 256 stands for an absent argument) to the parameters
// of the user function funcDict of the current program, and switches to
// the function's program. Returns the function's line index or a negative
// error (nothing changed then). On success argCount is the number of
// parameters bound and the entry at flowStackNext is filled as kind 2
// except line index, clause and resume offsets, which the executor sets
// before pushFilledEntry().
int bindFunctionCall(int& argCount, int funcDict);
// bindFunctionCall with the caller's position (its line index, the offset
// of the calling clause and of the call's argument byte) written into the
// entry, and the entry pushed: on success the call is complete and only the
// executor's own state is left to switch. Same results as bindFunctionCall;
// on an error nothing changed.
int enterFunction(int& argCount, int funcDict, int lineIndex, int clauseOffset, int resumeOffset);

// Code of the DEF statement and its parameter groups.
constexpr int STMT_DEF = 38;
constexpr int DEF_GROUP_OPTIONAL = 55;
constexpr int DEF_GROUP_BY_REFERENCE = 56;
constexpr int DEF_GROUP_BY_VALUE = 57;
// First group of a DEF LIBRARY line (keyword 111, low bits 47).
constexpr int DEF_GROUP_LIBRARY = 47;

// What a pop restores for the executor.
struct FlowResume {
    PCB* pcb = nullptr;
    int lineIndex = 0;
    int clauseOffset = 0;
    int resumeOffset = 0;
    int nextLineIndex = 0;
    bool errorReturn = false;
    int kind = 0;
};
constexpr int POP_PUSH_VALUE = 0;
constexpr int POP_DISCARD = 1;
constexpr int POP_RESUME_INTERRUPT = 3;
// Pops one entry; 0, 9001/9002 (value could not be pushed), or 9997 when the
// stack is empty.
int popFlowEntry(int mode, FlowResume& out);
// RETURN's pop: the entry on top when it is a return point (kind 1), with
// its program made current; null (nothing changed) when the stack is empty
// or its top is another kind. The entry stays readable until the next push.
const FlowStackEntry* popReturnPoint();
// Pops until only depth entries remain, emptying the RPN stack before each.
int unwindFlowStack(int mode, int depth, FlowResume& out);

// FOR stack: a new entry, 0 or 9004.
int pushForEntry(DictEntry* control, double step, double limit);

} // namespace zq
