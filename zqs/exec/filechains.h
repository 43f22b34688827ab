// File chains of library programs that run with their own channels
// (LIBRARY NOFILES): each chain has its own console window, and the terminal
// keeps one set of screens per chain, known by the chain's identifier.
#pragma once

namespace zq {

struct FileChain;
struct PCB;

// A new chain for pc, linked after the main chain, with its own console
// window announced to the terminal (SCREEN_CHAIN_ASYNC) and opened with the
// configured defaults; it becomes current and pc's own chain. Null when
// memory runs out (pc keeps running on the current chain then).
FileChain* newFileChain(PCB& pc);

// Closes every channel of pc's own chain, tells the terminal to drop its
// screens (SCREEN_CLEAR_ASYNC) and frees the chain; the main chain becomes
// current when pc's chain was. 0 when pc has no chain, else the first
// close error (the chain goes all the same).
int closeOwnFileChain(PCB& pc);

// Unlinks a chain from the list and frees it; the main chain is never
// removed.
void removeFileChain(FileChain* chain);

// Tells the terminal which chain is current (SCREEN_SWITCH_ASYNC); null is
// the main chain.
void switchScreenChain(FileChain* chain);

// Installs the interpreter's hooks for entering NOFILES programs and for
// chain switches (once, at start-up).
void installFileChains();

} // namespace zq
