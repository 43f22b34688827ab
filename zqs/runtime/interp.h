// The interpreter's process-wide state, `t`: the current program, the
// program list, the evaluation and flow stacks and the settings the value
// model shares. Interpreter thread only, except where flowstack.h says.
#pragma once

#include "zqs/runtime/flowstack.h"
#include "zqs/runtime/pcb.h"
#include "zqs/runtime/values.h"

#include <cstdint>

namespace zq {

// Services that later layers (libraries, file chains, the terminal) supply.
// Each may stay null; the value model then does the plain thing.
struct InterpHooks {
    // The file chain became current: tell the terminal (SCREEN_SWITCH_ASYNC).
    void (*fileChainSwitched)(FileChain* chain) = nullptr;
    // A program with its own file chain is entered; returns its chain.
    FileChain* (*chainForProgram)(PCB& pc) = nullptr;
    // A library that has never been started must be loaded (negative error).
    int (*loadLibrary)(PCB& pc) = nullptr;
    // Line index of the DEF of function `name` in pc, or -2272.
    int (*findFunctionDef)(PCB& pc, const unsigned char* countedName) = nullptr;
    // Clear (flag PCB2_CLEAR_ONLY) or unload an idle library.
    int (*clearLibrary)(PCB& pc) = nullptr;
    int (*unloadLibrary)(PCB& pc) = nullptr;
    // A saved console screen is no longer needed (DELETE_SCREEN_ASYNC).
    void (*deleteSavedScreen)(std::int32_t handle) = nullptr;
    // The interrupt entry changed (terminal's can-close state).
    void (*interruptChanged)() = nullptr;
};

struct InterpState {
    PCB* curpcb = nullptr;          // program whose code runs
    PCB* pcbList = nullptr;         // head: the main program
    RpnStack rpn;
    WorkStack work;
    FlowStack flow;
    ForStack forStack;
    FileChain* currentChain = nullptr;
    int arrayBase = 1;              // the current program's OPTION BASE
    int roundDigits = 6;            // RD
    double tolerance = 5e-7;
    bool soflowIgnored = false;     // string overflow cut instead of error
    std::uint8_t defaultCollation = 0;
    AttributeEntry defaultAttributes;  // configured default screen attributes
    std::uint8_t collatingTable[256] = {};
    InterpHooks hooks;
};

extern InterpState t;

// Allocates the four stacks once (sizes below their minimums are raised to
// them) and fills them with 0xCC; 0 or 9000.
int initInterpreterStacks(int rpnSlots, int workBytes, int flowEntries, int forEntries);
// Frees the stacks (exit and tests).
void releaseInterpreterStacks();
// Makes pc current, with its array base (inline: every call and return).
inline void makeCurrentProgram(PCB* pc)
{
    t.curpcb = pc;
    if (pc)
        t.arrayBase = pc->arrayBase;
}

} // namespace zq
