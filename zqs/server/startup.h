// The interpreter's start-up sequence and the process-wide state it sets up.
#pragma once

#include <string>

namespace zq {

// The three process paths recorded at entry (OS form, directories end in '/').
struct ProcessPaths {
    std::string workingDirectory;
    std::string exePath;
    std::string exeDirectory;
};
ProcessPaths& processPaths();

bool clientServerMode();
int screenSocket();
int listenerPort();
// The bytes of the encrypted database password handed over by the listener
// (empty when none); the database layer decrypts them.
const std::string& listenerDatabasePassword();

// "Release 4.32g".
const std::string& versionText();

const std::string& startupPath();
const std::string& workPath();
void setConfiguredWorkPath(const std::string& path);
const std::string& zarovaroPath();
void setConfiguredZarovaroPath(const std::string& path);
int platformId();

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

// The WSID assigned to the session (0 until assigned) and its session number.
int sessionWsid();
int sessionNumber();

// Frees what start-up kept (clean-up step).
void freeStartupState();

} // namespace zq
