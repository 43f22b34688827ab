// Steps of start-up, the state loop and the exit clean-up whose units are not
// built yet, in a namespace of their own so the real units' names never
// clash. Each body in pending.cpp does only what is honest today (usually
// nothing, or a log line saying so) and goes away when its unit lands.
#pragma once

#include <string>

namespace zq::pending {

// The program that a command selected to run next.
void activatePendingProgram();

// Start-up steps.
void applyOpenDefaults();
void sendConsoleScreenOperation(int operation, int value, float number);

// Exit clean-up steps.
void closeLoadInProgressFile();
void closeAllProcedureLevels();
void closeProgramWindows();
void freeSessionTables();
void stopBackgroundServices();
void cleanupTls();
void cancelNetworkDriveConnections();

} // namespace zq::pending
