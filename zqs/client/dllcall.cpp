#include "zqs/client/dllcall.h"

#include "zqs/client/callworker.h"
#include "zqs/client/clientutils.h"
#include "zqs/client/msgstatement.h"
#include "zqs/client/remote.h"
#include "zqs/shared/errnums.h"

#include <array>
#include <dlfcn.h>
#include <strings.h>

namespace zq::client {
namespace {

typedef std::int32_t (*CalledFunction)(std::int32_t count, DllCallArgument* arguments, DllCallState* state);
typedef void (*StartEndExport)();

struct LoadedLibrary {
    std::string name;  // empty: a free slot
    std::string base;
    void* handle = nullptr;
};

// Touched on the worker thread only.
std::array<LoadedLibrary, LOADED_LIBRARY_SLOTS> g_libraries;
std::int32_t g_interpreterVersion = 0;
// GUI thread: set while the screen-description library draws the windows.
std::string g_reservedLibrary;

bool startEndExportsWanted() { return g_interpreterVersion > START_END_EXPORTS_AFTER_VERSION; }

void callExport(void* handle, const std::string& prefix, const std::string& base)
{
    if (!startEndExportsWanted())
        return;
    if (auto fn = reinterpret_cast<StartEndExport>(::dlsym(handle, (prefix + base).c_str())))
        fn();
}

// One call, run on the worker. The names are the program's own: they go to
// the system's loader as given (running them is the call's job).
class DLLCall : public CallWorkerJob {
public:
    DLLCall(std::string library, std::string function, int count, DllCallArgument* arguments, DllCallState* state,
            bool stop)
        : m_library(std::move(library)), m_function(std::move(function)), m_count(count),
          m_arguments(arguments), m_state(state), m_stop(stop)
    {
    }

    int run() override { return m_stop ? unloadAll() : call(); }
    bool called() const { return m_called; }

private:
    int unloadAll()
    {
        for (LoadedLibrary& lib : g_libraries) {
            if (lib.name.empty())
                continue;
            callExport(lib.handle, "end_", lib.base);
            ::dlclose(lib.handle);
            lib = LoadedLibrary{};
        }
        return 0;
    }

    void* findOrLoad()
    {
        for (const LoadedLibrary& lib : g_libraries)
            if (!lib.name.empty() && lib.name == m_library)
                return lib.handle;
        void* handle = ::dlopen(m_library.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle)
            return nullptr;
        const std::string base = libraryBaseName(m_library);
        for (LoadedLibrary& lib : g_libraries)
            if (lib.name.empty()) {
                lib = LoadedLibrary{m_library, base, handle};
                break;
            }
        // A library without a slot is used without being recorded: it is
        // loaded again for its next call (the loader counts the loads).
        callExport(handle, "start_", base);
        return handle;
    }

    int call()
    {
        void* handle = findOrLoad();
        if (!handle)
            return ERR_DLL_NOT_FOUND;
        auto fn = reinterpret_cast<CalledFunction>(::dlsym(handle, m_function.c_str()));
        if (!fn)
            return ERR_DLL_ENTRY_POINT;
        const int result = fn(m_count, m_arguments, m_state);
        m_called = true;
        if (m_state->fkey == DllCallState::FKEY_BREAK)
            m_state->error = ERR_ATTENTION;
        return result;
    }

    std::string m_library;
    std::string m_function;
    int m_count;
    DllCallArgument* m_arguments;
    DllCallState* m_state;
    bool m_stop;
    bool m_called = false;
};

std::string cutName(const std::string& name)
{
    return name.size() > MAX_CALL_NAME_LENGTH ? name.substr(0, MAX_CALL_NAME_LENGTH) : name;
}

} // namespace

std::string libraryBaseName(const std::string& library)
{
    const std::size_t slash = library.rfind('/');
    std::string file = slash == std::string::npos ? library : library.substr(slash + 1);
    const std::size_t dot = file.find('.');
    return dot == std::string::npos ? file : file.substr(0, dot);
}

int runDllCall(const std::string& library, const std::string& function, int count, DllCallArgument* arguments,
               DllCallState& state, bool* called)
{
    logEvent(13, "Calling %s of the library %s", function.c_str(), library.c_str());
    DLLCall call(library, function, count, arguments, &state, false);
    const int result = runOnCallWorker(call);
    if (called)
        *called = call.called();
    if (!call.called() && (result == ERR_DLL_NOT_FOUND || result == ERR_DLL_ENTRY_POINT))
        logEvent(2, "%s of the library %s cannot be called (error %d)", function.c_str(), library.c_str(), result);
    return result;
}

int callClientProcedure(std::int32_t operation, CallArguments& arguments, DllCallState& state)
{
    if (arguments.count() <= 0)
        return ERR_PROCEDURE_CALL;
    switch (operation) {
    case CALL_OPERATION_DLL: {
        // The library and function names lead; the callee gets the rest.
        if (arguments.count() < 2 || !arguments.isString(0) || !arguments.isString(1))
            return ERR_PROCEDURE_CALL;
        const std::string library = cutName(arguments.text(0, 0));
        const std::string function = cutName(arguments.text(1, 0));
        if (!g_reservedLibrary.empty() && ::strcasecmp(library.c_str(), g_reservedLibrary.c_str()) == 0)
            return 0;
        return runDllCall(library, function, arguments.count() - 2, arguments.records() + 2, state);
    }
    case CALL_OPERATION_MSG:
        return dispatchMsgStatement(arguments, state);
    default:
        return ERR_PROCEDURE_CALL;
    }
}

void stopDllWorker()
{
    if (!callWorkerStarted())
        return;
    // Nothing may reach the interpreter while the end exports run on the
    // worker. The link comes back afterwards: a terminal in the same process
    // may be asked again (a main window after the interpreter's exit).
    const bool matched = transport().versionMatched;
    transport().versionMatched = false;
    DLLCall stop({}, {}, 0, nullptr, nullptr, true);
    finishOnCallWorker(stop);
    transport().versionMatched = matched;
}

int loadedLibraryCount()
{
    int n = 0;
    for (const LoadedLibrary& lib : g_libraries)
        n += lib.name.empty() ? 0 : 1;
    return n;
}

void reserveLibraryName(const std::string& library) { g_reservedLibrary = library; }

void setInterpreterVersion(std::int32_t version) { g_interpreterVersion = version; }
std::int32_t interpreterVersion() { return g_interpreterVersion; }

} // namespace zq::client
