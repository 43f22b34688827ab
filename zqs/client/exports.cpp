// Exported functions of the terminal library: the only symbols the shared
// library shows (exports.map keeps everything else local). Hosts bind them by name with the C calling convention.
// Every body but getUpdatedClient and setUserName runs under the crash
// filter: a fault or an escaping exception is reported through the client's
// fatal path and the export returns to the host.
#include "zqs/client/exports.h"
#include "zqs/client/dispatcher.h"
#include "zqs/shared/hookregistry.h"
#include "zqs/termmodel/fieldsconfig.h"
#include "zqs/termmodel/hostbinding.h"
#include "zqs/client/clientutils.h"
#include "zqs/client/coreactions.h"
#include "zqs/client/listenerlink.h"
#include "zqs/client/mainloop.h"
#include "zqs/client/pluginwindow.h"
#include "zqs/client/remote.h"
#include "zqs/client/transfer.h"
#include "zqs/platform/crash.h"
#include "zqs/shared/sidestate.h"
#include "zqs/shared/zqassert.h"
#include "zqs/windows/initwx.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#define ZQ_EXPORT extern "C" __attribute__((visibility("default")))

namespace zq::client {
namespace {

// Guards against a second initialisation of the library in one process and
// tells a plug-in host when the library goes away. Trivial members only: it
// must still work while other statics are being destroyed.
bool s_verifyLoad = false;
std::uint8_t* s_unloadFlag = nullptr;

struct VerifyUnload {
    VerifyUnload()
    {
        ZQ_ASSERT(!s_verifyLoad);
        s_verifyLoad = true;
    }
    ~VerifyUnload()
    {
        if (s_unloadFlag)
            *s_unloadFlag = 1;
    }
};

VerifyUnload s_verifyUnload;

platform::CrashInfo g_lastCrash;

// Runs inside the signal handler: plain system calls only, no allocation.
bool debuggerAttached()
{
    const int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char buffer[4096];
    const ssize_t n = ::read(fd, buffer, sizeof buffer - 1);
    ::close(fd);
    if (n <= 0)
        return false;
    buffer[n] = '\0';
    const char* p = std::strstr(buffer, "TracerPid:");
    if (!p)
        return false;
    p += 10;
    while (*p == ' ' || *p == '\t')
        ++p;
    return *p >= '1' && *p <= '9';
}

// Decides in the signal handler; the report itself runs after the unwind,
// back on the export's own stack.
int clientCrashFilter(const platform::CrashInfo& info)
{
    if (debuggerAttached())
        return 0;
    g_lastCrash = info;
    return 1;
}

// The host may have its own crash handler (the interpreter in stand-alone
// mode): faults in the process are then its to report, and ours stays out.
void installCrashFilterUnlessHostHasOne()
{
    struct sigaction current{};
    if (sigaction(SIGSEGV, nullptr, &current) == 0 && current.sa_handler == SIG_DFL &&
        !(current.sa_flags & SA_SIGINFO))
        platform::installCrashHandler(clientCrashFilter);
}

void reportUnhandled(unsigned code)
{
    logEvent(0, "An unhandled exception has occurred");
    char text[300];
    std::snprintf(text, sizeof text, "An unhandled exception %x was encountered.  %s will now terminate.", code,
                  "Veltrane!");
    reportClientFatal(text);
}

constexpr unsigned CXX_EXCEPTION_CODE = 0xE06D7363;

template <typename Body>
void guarded(Body&& body)
{
    struct Context {
        Body* body;
        bool threw;
    } context{&body, false};
    const bool crashed = platform::runGuarded(
        [](void* p) {
            auto* c = static_cast<Context*>(p);
            try {
                (*c->body)();
            } catch (...) {
                c->threw = true;
            }
        },
        &context);
    if (crashed)
        reportUnhandled(static_cast<unsigned>(g_lastCrash.signal));
    else if (context.threw)
        reportUnhandled(CXX_EXCEPTION_CODE);
}

int defaultConnect()
{
    reportClientFatal("Connecting to a server is not available in this terminal library.");
    return -1;
}

ConnectHandler g_connect = defaultConnect;
ZQ_HOOK_SLOT(ConnectHandler, g_connect);

} // namespace

ConnectHandler setConnectHandler(ConnectHandler handler)
{
    ConnectHandler old = g_connect;
    g_connect = handler ? handler : defaultConnect;
    return old;
}

void setUnloadFlag(std::uint8_t* flag)
{
    s_unloadFlag = flag;
    host().unloadFlag = flag;
}

} // namespace zq::client

using namespace zq::client;

ZQ_EXPORT int initClient(unsigned char mode, const char* identification, const char* executablePath,
                         const char* workingDirectory, const char* hostDirectory, UpdateLoader updateLoader,
                         ExitHook exitHook, HostHook pendingEventsPump, HostHook idleHook)
{
    int result = -1;
    guarded([&] {
        HostBinding& h = host();
        h.remoteMode = mode;
        h.hasIdentification = identification != nullptr;
        h.identification = identification ? identification : "";
        h.executablePath = executablePath ? executablePath : "";
        h.workingDirectory = workingDirectory ? workingDirectory : "";
        h.hostDirectory = hostDirectory;
        h.updateLoader = updateLoader;
        h.exitHook = exitHook;
        h.pendingEventsPump = pendingEventsPump;
        h.idleHook = idleHook;
        // This copy of the shared units serves the terminal from here on
        // (zqcombined calls in with the terminal's side already chosen).
        zq::enterSide(zq::Side::TERMINAL);
        zq::setHookProgram(zq::HOOKS_IN_TERMINAL);
        installClientAssertionHandler();
        installCrashFilterUnlessHostHasOne();
        installTerminalDispatcher();
        installListenerConnection();
        h.initialised = true;
        result = zq::initGuiLibrary() ? 0 : -1;
        // Without a window system every later request would touch a toolkit
        // that never started: end the client here with a clear reason.
        if (result != 0) {
            const std::string text = "The terminal could not start its window system (no display). " +
                                     zq::guiStartFailure();
            zq::client::reportClientFatal(text.c_str());
        }
    });
    return result;
}

ZQ_EXPORT TransferFunction initTransferFunctions(TransferFunction function)
{
    TransferFunction result = nullptr;
    guarded([&] { result = zq::client::initTransferFunctions(function); });
    return result;
}

ZQ_EXPORT zq::SocketPacket* transferMessage(zq::SocketPacket* packet)
{
    zq::SocketPacket* copy = nullptr;
    guarded([&] { copy = zq::client::transferMessage(packet); });
    return copy;
}

ZQ_EXPORT int receiveMessage(void)
{
    int state = 0;
    guarded([&] { state = zq::client::receiveMessage(); });
    return state;
}

ZQ_EXPORT int connectToServer(void)
{
    int result = -1;
    guarded([&] { result = g_connect(); });
    return result;
}

ZQ_EXPORT int enterClientMainLoop(void)
{
    int flags = 0;
    guarded([&] { flags = zq::client::enterClientMainLoop(); });
    return flags;
}

ZQ_EXPORT int exitClientMainLoop(void)
{
    guarded([] { zq::client::exitClientMainLoop(); });
    return 0;
}

ZQ_EXPORT int processPendingEventsExport(void)
{
    guarded([] { zq::processPendingEvents(); });
    return 0;
}

ZQ_EXPORT int processIdleEventsExport(void)
{
    guarded([] { zq::processIdleEvents(); });
    return 0;
}

ZQ_EXPORT int setCommandLineArguments(int count, char** arguments)
{
    guarded([&] {
        host().commandLineCount = count;
        host().commandLine = arguments;
        setListenerArguments(count, arguments, host().hostDirectory);
    });
    return 0;
}

ZQ_EXPORT std::uint8_t* setPluginArguments(const void* arguments, void* exitHookContext, std::uint8_t* unloadFlag)
{
    guarded([&] {
        host().pluginArguments = arguments;
        applyPluginArguments(static_cast<const PluginArgumentRecord*>(arguments));
        createPluginWindow(pluginSettings());
        host().exitHookContext = exitHookContext;
        setUnloadFlag(unloadFlag);
    });
    return unloadFlag;
}

ZQ_EXPORT int setUserName(const char* name)
{
    char* buffer = host().userName;
    std::memset(buffer, 0, USER_NAME_SIZE);
    if (name)
        std::strncpy(buffer, name, USER_NAME_SIZE - 1);
    // A successor library reports the session's login name like its predecessor.
    setFieldsConfigLoginName(buffer);
    return 0;
}

ZQ_EXPORT void* getUpdatedClient(void)
{
    return host().updatedClient;
}

ZQ_EXPORT int startUpdatedVersion(int socket, const std::uint8_t* reconnectId)
{
    guarded([&] {
        HostBinding& h = host();
        h.successor = true;
        h.inheritedSocket = socket;
        if (reconnectId)
            std::memcpy(h.reconnectId.data(), reconnectId, RECONNECT_ID_SIZE);
    });
    return 0;
}
