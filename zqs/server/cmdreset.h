// Putting a program back into its declared state before a run (RUN, CHAIN,
// a library's first use, a load that starts it).
#pragma once

#include "zqs/exec/basic.h"
#include "zqs/exec/pcb.h"

#include <cstdint>

namespace zq {

inline constexpr int ERR_VARIABLE_TOO_BIG = 2082;
inline constexpr int ERR_TOO_MANY_ELEMENTS = 2083;
inline constexpr int ERR_OUT_OF_MEMORY = 9000;
inline constexpr std::int64_t MAX_ARRAY_BYTES = 268435456;

// Resets p: for the main program the interpreter's stacks; p's start line,
// error position and ON conditions; every variable to its declared shape
// with zero or empty values (or a value passed by CHAIN). 0, or -2082,
// -2083, -9000 (later entries then keep their old values).
int clearProgramState(PCB& p);

// Makes the current shape of an entry the declared one, freeing the value
// when anything changes.
void restoreDeclaredShape(DictEntry& e);
// Allocates the entry's heap block (element size times element count, at
// least 2 bytes), zero-filled. False when out of memory.
bool allocateArrayStorage(DictEntry& e);

std::int32_t valueElementLength(const DictEntry& e);
std::int32_t valueElementStride(const DictEntry& e);
void* detachHeapValue(DictEntry& e);
std::int32_t entryStorageSize(const DictEntry& e);

} // namespace zq
