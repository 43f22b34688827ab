// Loading and binding the terminal library in stand-alone mode.
//
// The interpreter loads zqclientdll from its own directory, binds the
// library's thirteen exports by name, hands it the delivery function for the
// packets it sends, and initialises it. From then on the two share the
// interpreter thread: requests go through transferMessage/receiveMessage
// (remote.h), and the wait loops pump the library's GUI events through
// pumpClientPendingEvents/pumpClientIdleEvents.
//
// Library names: "zqclientdll%s-%s-%s-%s.%s" with the library version, the
// platform, the configuration, the kind and the extension; the fallback has
// an empty version.
#pragma once

#include <cstdint>
#include <string>

namespace zq {
class SocketPacket;
}

namespace zq::server {

constexpr int CLIENT_LIBRARY_PATH_SIZE = 512;
constexpr const char* CLIENT_LIBRARY_PLATFORM = "Linux";
constexpr const char* CLIENT_LIBRARY_CONFIGURATION = "Release";
constexpr const char* CLIENT_LIBRARY_KIND = "gui";

// The thirteen exports in binding order; all must exist.
constexpr int CLIENT_LIBRARY_EXPORT_COUNT = 13;
extern const char* const CLIENT_LIBRARY_EXPORTS[CLIENT_LIBRARY_EXPORT_COUNT];

// How the interpreter sees the exports it calls (C calling convention).
extern "C" {
typedef void (*ClientDeliveryFunction)(SocketPacket* packet);
typedef void (*ClientHostHook)(void);
typedef int (*ClientEventExport)(void);
typedef int (*ClientReceiveMessageExport)(void);
typedef SocketPacket* (*ClientTransferMessageExport)(SocketPacket* packet);
typedef ClientDeliveryFunction (*ClientInitTransferFunctionsExport)(ClientDeliveryFunction delivery);
typedef int (*ClientInitClientExport)(unsigned char mode, const char* identification, const char* executablePath,
                                      const char* workingDirectory, const char* hostDirectory, void* updateLoader,
                                      void* exitHook, ClientHostHook pendingEventsPump, ClientHostHook idleHook);
}

// What the interpreter keeps of the loaded library, from the load until exit.
struct ClientLibraryBinding {
    void* module = nullptr;
    // In the order of CLIENT_LIBRARY_EXPORTS.
    void* exports[CLIENT_LIBRARY_EXPORT_COUNT] = {};
    std::string path;

    ClientEventExport processPendingEvents() const { return reinterpret_cast<ClientEventExport>(exports[0]); }
    ClientEventExport processIdleEvents() const { return reinterpret_cast<ClientEventExport>(exports[1]); }
    ClientReceiveMessageExport receiveMessage() const
    {
        return reinterpret_cast<ClientReceiveMessageExport>(exports[2]);
    }
    ClientInitClientExport initClient() const { return reinterpret_cast<ClientInitClientExport>(exports[3]); }
    ClientTransferMessageExport transferMessage() const
    {
        return reinterpret_cast<ClientTransferMessageExport>(exports[4]);
    }
    ClientInitTransferFunctionsExport initTransferFunctions() const
    {
        return reinterpret_cast<ClientInitTransferFunctionsExport>(exports[5]);
    }
};

// Writes directory + the library name into buffer (CLIENT_LIBRARY_PATH_SIZE
// bytes). The extension is "dll" when the platform begins with "x64" or
// "Win32" (any case), else "so". 0, or 4129 when it would not fit.
int makeClientLibraryName(char* buffer, const char* directory, const char* version, const char* platform,
                          const char* configuration, const char* kind);

// Loads the file; on failure shows "LoadLibrary %s failed with syserr code %i"
// and returns null.
void* loadClientLibraryFile(const char* path);

// Binds the thirteen exports of module; each missing one shows
// "Dll symbol error %s" and any missing one gives null. The caller keeps the
// module either way.
ClientLibraryBinding* bindClientLibrary(void* module);

// Load, bind and keep the path; null on failure (the library is released again).
ClientLibraryBinding* openClientLibrary(const char* path);

// The versioned name in directory first, then the fallback; null when neither
// opens or a name does not fit.
ClientLibraryBinding* loadClientLibrary(const char* directory);

// A program that has the terminal linked in (zqcombined) gives its binding
// here before start-up: the stand-alone start then takes it in place of the
// library file. Such a binding has no module and its exports are direct calls.
using LinkedClientLibrary = ClientLibraryBinding* (*)();
void setLinkedClientLibrary(LinkedClientLibrary provider);

// The stand-alone start: loads the library beside the executable (or ends
// the process with -1 after "Failed to load zq client dll."), keeps its event
// exports as the wait loops' hooks, calls initTransferFunctions with the
// delivery function, makes it the send path and calls initClient.
void startInProcessClient();

// The calls of the start, for a binding already made.
void initTransferFunctions(const ClientLibraryBinding& binding);
void initClient(const ClientLibraryBinding& binding);

// The bound library, or null (client/server mode, or not started).
const ClientLibraryBinding* clientLibrary();

// Runs the terminal's pending GUI events / idle processing; nothing without
// a library. The interpreter's wait loops call these.
void pumpClientPendingEvents();
void pumpClientIdleEvents();

// Frees the library, its path and the binding (exit clean-up). The send path
// is detached first so nothing calls into the unloaded library.
void releaseClientLibrary();

} // namespace zq::server
