/*
 * Finds, opens and binds the terminal library for stand-alone mode, and keeps the one binding that
 * the pumps and the exit clean-up use. loadClientLibrary tries two file names in turn; each is
 * opened with dlopen, and a binding results only when dlsym finds every name in the export table.
 * startInProcessClient takes the binding from g_linked when a provider is set, otherwise from the
 * file, and stores it in s_binding before it makes the first call into the library.
 */
#include "zqs/link/clientlib.h"

#include "zqs/link/remote.h"
#include "zqs/runtime/fatal.h"
#include "zqs/runtime/session.h"
#include "zqs/shared/hookregistry.h"
#include "zqs/shared/log.h"
#include "zqs/shared/parkedwait.h"
#include "zqs/shared/msgbox.h"
#include "zqs/shared/syserr.h"
#include "zqs/shared/version.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <strings.h>

namespace zq::server {

// The position of a name is the index used by the accessors of ClientLibraryBinding: initClient()
// reads exports[3], for example. A name moved here without its accessor would make a call through
// the wrong function type.
const char* const CLIENT_LIBRARY_EXPORTS[CLIENT_LIBRARY_EXPORT_COUNT] = {
    "processPendingEventsExport",
    "processIdleEventsExport",
    "receiveMessage",
    "initClient",
    "transferMessage",
    "initTransferFunctions",
    "connectToServer",
    "startUpdatedVersion",
    "getUpdatedClient",
    "enterClientMainLoop",
    "exitClientMainLoop",
    "setCommandLineArguments",
    "setPluginArguments",
};

namespace {

ClientLibraryBinding* s_binding = nullptr;
LinkedClientLibrary g_linked = nullptr;
ZQ_HOOK_SLOT(LinkedClientLibrary, g_linked,
             "zqserver loads the terminal library from its file; only zqcombined has the terminal linked in",
             HOOKS_IN_INTERPRETER);

void showError(const char* text) { platform::showErrorBox(platform::MESSAGE_BOX_TITLE, text); }

// The OS code of the last failure, in the numbering the error tables use.
int systemErrorCode(int errnoValue) { return int(osCodeFromErrno(errnoValue)); }

// A null module, as in a linked-in binding, counts as success. dlclose need not set errno, so zero
// is replaced by EINVAL.
int freeModule(void* module)
{
    if (module && ::dlclose(module) != 0) {
        char text[200];
        std::snprintf(text, sizeof text, "failed to release dll syserr= %i", systemErrorCode(errno ? errno : EINVAL));
        logMessage(2, "%s (%s)", text, ::dlerror());
        showError(text);
        return -1;
    }
    return 0;
}

// The terminal's pump: polls the debugger link once.
void pollDebuggerHook()
{
    BackFromWait back;
    if (auto poll = remoteRequestHooks().pollDebugger)
        poll();
}

void emptyCallback() {}

} // namespace

int makeClientLibraryName(char* buffer, const char* directory, const char* version, const char* platform,
                          const char* configuration, const char* kind)
{
    const char* extension =
        (strncasecmp(platform, "x64", 3) == 0 || strncasecmp(platform, "Win32", 5) == 0) ? "dll" : "so";
    // The directory is put in front without a separator, so it must end in a slash: "/opt/zq/"
    // with an empty version gives "/opt/zq/zqclientdll-Linux-Release-gui.so".
    int n = std::snprintf(buffer, CLIENT_LIBRARY_PATH_SIZE, "%szqclientdll%s-%s-%s-%s.%s", directory ? directory : "",
                          version, platform, configuration, kind, extension);
    // snprintf returns the length it wanted, so 511 characters still fit and 512 do not. The
    // buffer is emptied so that no cut-off path can be opened.
    if (n < 0 || n >= CLIENT_LIBRARY_PATH_SIZE) {
        buffer[0] = 0;
        return 4129;
    }
    return 0;
}

void* loadClientLibraryFile(const char* path)
{
    // Cleared first because dlopen need not set errno; an older value would otherwise be reported
    // as the cause.
    errno = 0;
    // RTLD_NOW makes an unresolved function fail here and not at its first call. RTLD_LOCAL keeps
    // the library's symbols from serving libraries loaded later.
    void* module = ::dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        int error = errno ? errno : ENOENT;
        const char* reason = ::dlerror();
        logMessage(2, "dlopen %s: %s", path, reason ? reason : "");
        char text[CLIENT_LIBRARY_PATH_SIZE + 100];
        std::snprintf(text, sizeof text, "LoadLibrary %s failed with syserr code %i", path, systemErrorCode(error));
        showError(text);
    }
    return module;
}

ClientLibraryBinding* bindClientLibrary(void* module)
{
    auto* binding = new ClientLibraryBinding();
    bool missing = false;
    for (int i = 0; i < CLIENT_LIBRARY_EXPORT_COUNT; ++i) {
        ::dlerror();
        binding->exports[i] = ::dlsym(module, CLIENT_LIBRARY_EXPORTS[i]);
        if (!binding->exports[i]) {
            char text[200];
            std::snprintf(text, sizeof text, "Dll symbol error %s\n", CLIENT_LIBRARY_EXPORTS[i]);
            showError(text);
            // The loop goes on, so one run shows all the missing names.
            missing = true;
        }
    }
    if (missing) {
        delete binding;
        return nullptr;
    }
    binding->module = module;
    return binding;
}

ClientLibraryBinding* openClientLibrary(const char* path)
{
    void* module = loadClientLibraryFile(path);
    if (!module)
        return nullptr;
    ClientLibraryBinding* binding = bindClientLibrary(module);
    if (!binding) {
        freeModule(module);
        return nullptr;
    }
    binding->path = path;
    return binding;
}

ClientLibraryBinding* loadClientLibrary(const char* directory)
{
    char path[CLIENT_LIBRARY_PATH_SIZE];
    const char* versions[] = {LIBRARY_VERSION, ""};
    for (const char* version : versions) {
        if (makeClientLibraryName(path, directory, version, CLIENT_LIBRARY_PLATFORM, CLIENT_LIBRARY_CONFIGURATION,
                                  CLIENT_LIBRARY_KIND) != 0)
            return nullptr;
        if (ClientLibraryBinding* binding = openClientLibrary(path))
            return binding;
    }
    return nullptr;
}

void initTransferFunctions(const ClientLibraryBinding& binding)
{
    binding.initTransferFunctions()(deliverClientPacketExport);
}

void initClient(const ClientLibraryBinding& binding)
{
    const ProcessPaths& paths = processPaths();
    binding.initClient()(0, VERSION_TEXT, paths.exePath.c_str(), paths.workingDirectory.c_str(),
                         paths.exeDirectory.c_str(), nullptr, nullptr, pollDebuggerHook, emptyCallback);
}

void setLinkedClientLibrary(LinkedClientLibrary provider) { g_linked = provider; }

void startInProcessClient()
{
    ClientLibraryBinding* binding =
        g_linked ? g_linked() : loadClientLibrary(processPaths().exeDirectory.c_str());
    if (!binding) {
        logMessage(0, "Failed to load zq client dll.");
        showError("Failed to load zq client dll.");
        fatalExit(-1);
    }
    // The binding and the send path are both set before initClient, so a call back during
    // initialisation finds them in place.
    s_binding = binding;
    initTransferFunctions(*binding);
    setInProcessTerminal({binding->transferMessage(), binding->receiveMessage()});
    initClient(*binding);
}

const ClientLibraryBinding* clientLibrary() { return s_binding; }

void pumpClientPendingEvents()
{
    if (s_binding)
        s_binding->processPendingEvents()();
}

void pumpClientIdleEvents()
{
    if (s_binding)
        s_binding->processIdleEvents()();
}

// Does nothing when called again. The binding is deleted here, so a linked-in provider must hand
// over an object made with new.
void releaseClientLibrary()
{
    ClientLibraryBinding* binding = s_binding;
    if (!binding)
        return;
    s_binding = nullptr;
    setInProcessTerminal({});
    freeModule(binding->module);
    delete binding;
}

} // namespace zq::server
