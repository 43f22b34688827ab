// The interpreter's start-up sequence; the state it sets up is the
// session's (runtime/session.h).
#pragma once

#include "zqs/runtime/session.h"

#include <string>

namespace zq {

// The alternate collating table (SORT, and programs with alternate
// collation): digits swapped with 0xB0-0xB9. Kept in the interpreter state.
const unsigned char* sortCollatingTable();
void buildSortCollatingTable();

// Requested WSID, increment and the name of the source that gave them.
const char* requestedWsidSource(int sessions, int sessionWsid, int configuredWsid, int& wsid, int& increment);

// Runs the start-up steps in their fixed order; failures go to fatalError.
void runStartup(int argc, char** argv);

void setUpWorkPaths();
int assignSessionWsid(std::string& message);
void setUpSession();

// Frees what start-up kept (clean-up step).
void freeStartupState();

} // namespace zq
