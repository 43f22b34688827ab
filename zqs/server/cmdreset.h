// Putting a program back into its declared state before a run (RUN, CHAIN,
// a library's first use, a load that starts it).
#pragma once

#include "zqs/runtime/pcb.h"
#include "zqs/runtime/values.h"

#include <cstdint>
#include <string>

namespace zq {

inline constexpr std::int64_t MAX_ARRAY_BYTES = 268435456;

// Resets p: for the main program the interpreter's stacks; p's start line,
// error position and ON conditions; every variable to its declared shape
// with zero or empty values (or a value passed by CHAIN). 0, or -2082,
// -2083, -9000 (out of memory; later entries then keep their old values).
int clearProgramState(PCB& p);

// Storage for every variable of p that has none yet; values that exist are
// kept (an immediate statement at the prompt). 0, 2082, 2083 or 9000.
int prepareProgramData(PCB& p);

// Variables a CHAIN passes to the next program, by name. The copies are
// owned here until clearProgramState of the new program takes them over
// (or freeChainArguments drops them).
// 0, or 9000 when memory runs out (nothing is added then).
int addChainArgument(const std::string& name, const DictEntry& value);
bool chainHandoverActive();
int chainArgumentCount();
void freeChainArguments();

// Makes the current shape of an entry the declared one, freeing the value
// when anything changes.
void restoreDeclaredShape(DictEntry& e);
// Allocates the entry's heap block (element size times element count, at
// least 2 bytes), zero-filled. False when out of memory.
bool allocateArrayStorage(DictEntry& e);

std::int32_t valueElementLength(const DictEntry& e);
std::int32_t valueElementStride(const DictEntry& e);
void* detachHeapValue(DictEntry& e);

} // namespace zq
