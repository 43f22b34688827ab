// The session's process-wide state: what start-up finds out (paths, the link
// mode, the WSID and session) and the command line it was given. Start-up
// fills it; every layer reads it.
#pragma once

#include "zqs/platform/process.h"

#include <string>

namespace zq {

// The three process paths recorded at entry (OS form, directories end in '/').
struct ProcessPaths {
    std::string workingDirectory;
    std::string exePath;
    std::string exeDirectory;
};

constexpr int DEFAULT_LISTENER_PORT = 8555;

struct CommandLineState {
    int requestedWsid = -1;    // -1: none
    int increment = -1;        // -1: none given
    std::string loginName;
    std::string configFile;    // empty: none named
    std::string firstCommand;  // leading blanks dropped
    int firstCommandLength = 0;  // length + 1 (0 while empty)
    std::string startupCommandSource;  // "command line" when a first command was given
    bool firstCommandTaken = false;    // command mode has taken it as its first line
};

struct SessionState {
    ProcessPaths paths;
    bool clientServer = false;
    int socket = 0;
    int port = DEFAULT_LISTENER_PORT;
    std::string dbPassword;
    std::string startupPath;
    std::string helpStartupPath;
    std::string workPath;
    bool workPathConfigured = false;
    std::string zarovaroPath;
    int platformId = platform::PLATFORM_ID;
    int wsid = 0;
    int session = 0;
    int sessionsFromTerminal = 0;
    // The paper tray and media the terminal reported with its last printing
    // reply (ENV$ "LAST_TRAY_SELECTED" and "LAST_MEDIA_SELECTED").
    int lastTraySelected = 0;
    int lastMediaSelected = 0;
};

// The state itself, for start-up, which fills it.
SessionState& sessionState();

// The process's command-line state (filled by processCommandLine at start-up).
CommandLineState& commandLineState();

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

// The WSID assigned to the session (0 until assigned) and its session number.
int sessionWsid();
int sessionNumber();

} // namespace zq
