// The terminal library's entry points (exports.map shows these and nothing
// else). A host that loads the library binds them by name; zqcombined, which
// has the library linked in, calls them directly.
#pragma once

#include "zqs/termmodel/hostbinding.h"

#include <cstdint>

extern "C" {
int initClient(unsigned char mode, const char* identification, const char* executablePath,
               const char* workingDirectory, const char* hostDirectory, zq::client::UpdateLoader updateLoader,
               zq::client::ExitHook exitHook, zq::client::HostHook pendingEventsPump, zq::client::HostHook idleHook);
zq::client::TransferFunction initTransferFunctions(zq::client::TransferFunction function);
zq::SocketPacket* transferMessage(zq::SocketPacket* packet);
int receiveMessage(void);
int connectToServer(void);
int enterClientMainLoop(void);
int exitClientMainLoop(void);
int processPendingEventsExport(void);
int processIdleEventsExport(void);
int setCommandLineArguments(int count, char** arguments);
std::uint8_t* setPluginArguments(const void* arguments, void* exitHookContext, std::uint8_t* unloadFlag);
int setUserName(const char* name);
void* getUpdatedClient(void);
int startUpdatedVersion(int socket, const std::uint8_t* reconnectId);
}
