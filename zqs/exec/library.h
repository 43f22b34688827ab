// Library programs at run time: the LIBRARY statement links functions of the
// calling program to DEF LIBRARY functions of other programs, loading and
// releasing those programs through the command layer.
#pragma once

#include <cstdint>

namespace zq {

struct PCB;

// What the command layer does for libraries (installed at start-up). Each
// returns 0 or an error number.
struct LibraryHooks {
    // Reads the program file named by pc's name into pc (whose tables are
    // empty), checks it and resets it for its first run.
    int (*load)(PCB& pc) = nullptr;
    // Empties pc for a later load; its name, its settings and the links
    // other programs hold to it stay (their lines become unresolved).
    int (*release)(PCB& pc) = nullptr;
    // Puts pc's run state and variables back to their declared state.
    int (*clear)(PCB& pc) = nullptr;
};
void setLibraryHooks(const LibraryHooks& hooks);

// The command layer's library command for pc: 'l' loads it (a NOFILES
// setting survives), 'r' releases it (its own file chain is closed first).
// 0 or an error number; 9990 for another letter.
int runLibraryCommand(PCB& pc, char letter);

// The LIBRARY statement at run time (cursor at its statement byte): the
// optional library name and the function numbers are on the operand stack,
// which is emptied. 0 or an error number (2272, 2274, 2278, 2292 ...).
int executeLibraryStatement(const std::uint8_t* statement);

// Line index of the DEF LIBRARY line of the function named countedName
// (length byte and text, compared without regard to case) in pc, walking
// the lines in execution order; -2272 when pc defines no such function,
// -9304 for a DEF line without the DEF layout.
int findFunctionDef(PCB& pc, const unsigned char* countedName);

// Installs the LIBRARY statement and the interpreter's library hooks.
void installLibraries();

} // namespace zq
