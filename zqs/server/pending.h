// Steps of start-up, the state loop and the exit clean-up whose units are not
// built yet. Each body in pending.cpp does only what is honest today (usually
// nothing, with a log line) and goes away when its unit lands.
#pragma once

#include <string>

namespace zq {

// Command mode, the executor and the utilities (each sets mainState).
void runCommandMode();
void executeProgram();
void runSortUtility();
void runIndexUtility();

// Run status and the program that a command selected to run next.
void activatePendingProgram();
int runStatus();
void setRunStatus(int status);

// Start-up steps.
void startTerminalLibrary();
void runVersionHandshake();
int startClientServerLink(int socketHandle, int listenerPort, std::string& errorText);
void sendTerminalInit();
void createConsoleChannel();
void setLockingOffsetMode(int mode);
void initializeConsoleScreen();
void exchangeFieldsConfig(const char* loginName);
void readConfigFile(const char* fileName);
void sendFieldsConfig();
int determineStartupPath(std::string& path);
int qualifyWorkPath(const std::string& configured, std::string& qualified);
int requestSessionInfo(int& sessions, int& sessionWsid, int& flag);
int assignWsidInZarovaro(int requestedWsid, int increment, int flag, int& assignedWsid, std::string& message);
int runSplash(int wsid);
void refreshFieldsConfig();
int setUpSessionRecords();
void requestClientPlatform();

// Exit clean-up steps.
void closeLoadInProgressFile();
void closeAllProcedureLevels();
bool zarovaroOpenForSession();
void endRunningProgram();
void releaseSessionWsid();
void releaseSharedFiles();
void closeProgramWindows();
void freeDriveTable();
void sendMainExiting();
void freeSessionTables();
void stopBackgroundServices();
void cleanupTls();
void releaseClientLibrary();
void cancelNetworkDriveConnections();
int deleteLanguageFile(const std::string& name, bool& existed);
std::string sessionFileTag();

} // namespace zq
