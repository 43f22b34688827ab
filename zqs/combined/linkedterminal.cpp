/*
 * Builds the table of terminal entry points from wrappers that open a SideScope and then make a
 * direct call. Calls into the terminal run under Side::TERMINAL. In the other direction the
 * terminal receives wrappers too, which switch to Side::INTERPRETER and call the pointer kept in a
 * global. init and initTransfer store those pointers before the terminal gets the wrappers, and
 * installLinkedTerminal registers the function that builds the table.
 */
#include "zqs/combined/linkedterminal.h"

#include "zqs/client/exports.h"
#include "zqs/runtime/session.h"
#include "zqs/shared/sidestate.h"

#include <cstring>

namespace zq::combined {
namespace {

using server::ClientDeliveryFunction;
using server::ClientHostHook;

// What the interpreter handed the terminal, called back on its own side.
ClientDeliveryFunction g_delivery = nullptr;
ClientHostHook g_hostPending = nullptr;
ClientHostHook g_hostIdle = nullptr;
client::ExitHook g_hostExit = nullptr;

void deliverToInterpreter(SocketPacket* packet)
{
    SideScope side(Side::INTERPRETER);
    if (g_delivery)
        g_delivery(packet);
}

void hostPending()
{
    SideScope side(Side::INTERPRETER);
    if (g_hostPending)
        g_hostPending();
}

void hostIdle()
{
    SideScope side(Side::INTERPRETER);
    if (g_hostIdle)
        g_hostIdle();
}

// Makes no null test, unlike the two hooks above: init hands this wrapper out only when g_hostExit
// is set.
void hostExit(void* context, int code)
{
    SideScope side(Side::INTERPRETER);
    g_hostExit(context, code);
}

// ---- the entry points, each on the terminal's side --------------------------

int pendingEvents()
{
    SideScope side(Side::TERMINAL);
    return ::processPendingEventsExport();
}

int idleEvents()
{
    SideScope side(Side::TERMINAL);
    return ::processIdleEventsExport();
}

int receive()
{
    SideScope side(Side::TERMINAL);
    return ::receiveMessage();
}

int init(unsigned char mode, const char* identification, const char* executablePath, const char* workingDirectory,
         const char* hostDirectory, void* updateLoader, void* exitHook, ClientHostHook pendingEventsPump,
         ClientHostHook idleHook)
{
    // Stored before initClient runs, so that a callback made during it already finds its target.
    g_hostPending = pendingEventsPump;
    g_hostIdle = idleHook;
    g_hostExit = reinterpret_cast<client::ExitHook>(exitHook);
    SideScope side(Side::TERMINAL);
    // A missing hook is passed on as null and not as a wrapper, so the terminal can still tell
    // that there is none.
    return ::initClient(mode, identification, executablePath, workingDirectory, hostDirectory,
                        reinterpret_cast<client::UpdateLoader>(updateLoader), g_hostExit ? hostExit : nullptr,
                        pendingEventsPump ? hostPending : nullptr, idleHook ? hostIdle : nullptr);
}

SocketPacket* transfer(SocketPacket* packet)
{
    SideScope side(Side::TERMINAL);
    return ::transferMessage(packet);
}

ClientDeliveryFunction initTransfer(ClientDeliveryFunction delivery)
{
    g_delivery = delivery;
    SideScope side(Side::TERMINAL);
    ::initTransferFunctions(delivery ? deliverToInterpreter : nullptr);
    // The caller gets back its own function, not the wrapper the terminal was given.
    return delivery;
}

int connect()
{
    SideScope side(Side::TERMINAL);
    return ::connectToServer();
}

int startUpdated(int socket, const std::uint8_t* reconnectId)
{
    SideScope side(Side::TERMINAL);
    return ::startUpdatedVersion(socket, reconnectId);
}

void* updatedClient()
{
    SideScope side(Side::TERMINAL);
    return ::getUpdatedClient();
}

int enterMainLoop()
{
    SideScope side(Side::TERMINAL);
    return ::enterClientMainLoop();
}

int exitMainLoop()
{
    SideScope side(Side::TERMINAL);
    return ::exitClientMainLoop();
}

int commandLine(int count, char** arguments)
{
    SideScope side(Side::TERMINAL);
    return ::setCommandLineArguments(count, arguments);
}

std::uint8_t* pluginArguments(const void* arguments, void* context, std::uint8_t* unloadFlag)
{
    SideScope side(Side::TERMINAL);
    return ::setPluginArguments(arguments, context, unloadFlag);
}

struct NamedEntry {
    const char* name;
    void* entry;
};

// The signature is lost in the void pointer. A wrapper's parameters must therefore match the type
// the entry is cast back to, which the compiler can no longer check.
template <class F>
void* entryOf(F* function)
{
    return reinterpret_cast<void*>(function);
}

// Names are paired with CLIENT_LIBRARY_EXPORTS by strcmp, so the spelling must match exactly while
// the order here is free. An export without a match keeps the value its slot had when the binding
// was created.
const NamedEntry ENTRIES[] = {
    {"processPendingEventsExport", entryOf(pendingEvents)},
    {"processIdleEventsExport", entryOf(idleEvents)},
    {"receiveMessage", entryOf(receive)},
    {"initClient", entryOf(init)},
    {"transferMessage", entryOf(transfer)},
    {"initTransferFunctions", entryOf(initTransfer)},
    {"connectToServer", entryOf(connect)},
    {"startUpdatedVersion", entryOf(startUpdated)},
    {"getUpdatedClient", entryOf(updatedClient)},
    {"enterClientMainLoop", entryOf(enterMainLoop)},
    {"exitClientMainLoop", entryOf(exitMainLoop)},
    {"setCommandLineArguments", entryOf(commandLine)},
    {"setPluginArguments", entryOf(pluginArguments)},
};

} // namespace

server::ClientLibraryBinding* linkedTerminalBinding()
{
    // Each call allocates a new binding, which passes to the caller; nothing here frees it.
    auto* binding = new server::ClientLibraryBinding();
    // In the order the interpreter binds them by name.
    for (int i = 0; i < server::CLIENT_LIBRARY_EXPORT_COUNT; ++i)
        for (const NamedEntry& e : ENTRIES)
            if (std::strcmp(e.name, server::CLIENT_LIBRARY_EXPORTS[i]) == 0)
                binding->exports[i] = e.entry;
    // The terminal lives in the program itself.
    binding->path = processPaths().exePath;
    return binding;
}

// Registers the function and not its result, so the binding is built only when that function is
// called.
void installLinkedTerminal() { server::setLinkedClientLibrary(linkedTerminalBinding); }

} // namespace zq::combined
