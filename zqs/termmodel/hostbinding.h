// What the host hands the terminal library, and how the library ends.
//
// One HostBinding per process (host()). The interpreter in stand-alone mode
// fills it through initTransferFunctions and initClient; a launcher or
// plug-in host through initClient and setPluginArguments. Everything here is
// used on the host's GUI thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace zq {
class SocketPacket;
}

namespace zq::client {

// Host callbacks (C calling convention; the host may be built separately).
extern "C" {
typedef void* (*UpdateLoader)(const char* libraryPath, int flag);
typedef void (*ExitHook)(void* context, int exitCode);
typedef void (*HostHook)(void);
typedef void (*TransferFunction)(SocketPacket* packet);
}

// What a plug-in host hands setPluginArguments: its window (an X window id
// as a pointer) and name/value pairs (HOST, LABEL, WIDTH, HEIGHT, HIDDEN;
// names in any case).
struct PluginArgumentRecord {
    void* parentWindow;
    std::int32_t count;
    const char* const* names;
    const char* const* values;
};

constexpr int USER_NAME_SIZE = 64;
constexpr int RECONNECT_ID_SIZE = 16;

struct HostBinding {
    std::uint8_t remoteMode = 0;          // 0 in-process, else client/server
    bool hasIdentification = false;
    std::string identification;           // the host's text (the interpreter's version)
    std::string executablePath;           // kept, not used
    std::string workingDirectory;         // kept, not used
    const char* hostDirectory = nullptr;  // where zq_parms.txt is looked for (not copied)
    UpdateLoader updateLoader = nullptr;
    ExitHook exitHook = nullptr;
    HostHook pendingEventsPump = nullptr;
    HostHook idleHook = nullptr;
    void* exitHookContext = nullptr;
    std::uint8_t* unloadFlag = nullptr;   // set to 1 when the library is unloaded
    const void* pluginArguments = nullptr;
    int commandLineCount = 0;
    char** commandLine = nullptr;
    char userName[USER_NAME_SIZE] = {};
    TransferFunction transfer = nullptr;
    void* updatedClient = nullptr;        // record of a loaded updated library
    bool successor = false;               // started by startUpdatedVersion
    int inheritedSocket = -1;
    std::array<std::uint8_t, RECONNECT_ID_SIZE> reconnectId{};
    bool initialised = false;             // initClient ran
    bool unattended = false;              // no user: never show boxes or frames
    int sessionNumber = 1;                // 1-9, shown in settings groups
    int workstationId = 0;
};

HostBinding& host();

// Ends the client: the exit hook with its context and the code, or the
// process when the host gave no hook. Returns only when the hook returns.
void exitClient(int code);

// The client's fatal path: shows text in the open connection dialog, else
// in the error box (or logs it when unattended), and ends the client with
// -1. A second fatal error while the
// first is shown ends the client at once.
void reportClientFatal(const char* text);
bool clientFatalInProgress();

// The open connection dialog as the fatal path's report: 0 when it took the
// text (and showed it as its error report), -1 when no dialog is open. The
// terminal's connection unit installs it; without it the box is shown.
typedef int (*ConnectionErrorReport)(const char* text);
ConnectionErrorReport setConnectionErrorReport(ConnectionErrorReport report);

// The error box the fatal path uses; the windows layer installs the real one.
typedef void (*ErrorBoxHandler)(const char* text);
ErrorBoxHandler setFatalErrorBoxHandler(ErrorBoxHandler handler);
// Replaces the built-in (standard error) box only; a handler someone else
// installed stays.
void offerFatalErrorBoxHandler(ErrorBoxHandler handler);

// Routes failed assertions of this process to the client's fatal path.
void installClientAssertionHandler();

// What connectToServer runs (the listener handshake, installed by the
// connection unit). Without one the client ends with an error.
typedef int (*ConnectHandler)(void);
ConnectHandler setConnectHandler(ConnectHandler handler);
// Remembers the host's unload flag byte (set to 1 when the library unloads).
void setUnloadFlag(std::uint8_t* flag);


// Clears the binding and the fatal-path state (tests only).
void resetHostBindingForTest();

} // namespace zq::client
