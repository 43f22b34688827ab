// zqclient: the launcher of a client/server terminal. Loads the terminal
// library that lies beside it and connects it through the listener:
//
//   zqclient                 HOST and LABEL from zq_parms.txt in the current folder
//   zqclient host label      the two given here
//
// The current folder is the library's host folder: zq_parms.txt, and the
// installation's certificate zqserver.crt when the server's is not signed
// by an authority this machine trusts, are looked for there.
#include <dlfcn.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

extern "C" {
typedef void (*ExitHook)(void* context, int code);
typedef void (*HostHook)(void);
typedef void* (*UpdateLoader)(const char* path, int flag);
typedef int (*InitClient)(unsigned char mode, const char* identification, const char* executablePath,
                          const char* workingDirectory, const char* hostDirectory, UpdateLoader loader,
                          ExitHook exitHook, HostHook pump, HostHook idle);
typedef int (*SetArguments)(int count, char** arguments);
typedef int (*NoArguments)(void);

void exitHook(void*, int code)
{
    std::fflush(nullptr);
    std::_Exit(code);
}
}

std::string directoryOf(const std::string& path)
{
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

template <class F>
F bind(void* library, const char* name)
{
    F f = reinterpret_cast<F>(::dlsym(library, name));
    if (!f) {
        std::fprintf(stderr, "zqclient: the terminal library has no %s\n", name);
        std::exit(1);
    }
    return f;
}

} // namespace

int main(int argc, char** argv)
{
    char exe[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) {
        std::fprintf(stderr, "zqclient: cannot find its own path\n");
        return 1;
    }
    exe[n] = 0;
    const std::string libraryPath = directoryOf(exe) + "/zqclientdll" ZQ_LIBRARY_VERSION "-Linux-Release-gui.so";
    void* library = ::dlopen(libraryPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        std::fprintf(stderr, "zqclient: %s\n", ::dlerror());
        return 1;
    }
    char cwd[PATH_MAX];
    if (!::getcwd(cwd, sizeof cwd - 1))
        return 1;
    std::string hostDirectory = std::string(cwd) + "/";

    auto initClient = bind<InitClient>(library, "initClient");
    auto setCommandLineArguments = bind<SetArguments>(library, "setCommandLineArguments");
    auto connectToServer = bind<NoArguments>(library, "connectToServer");
    auto enterClientMainLoop = bind<NoArguments>(library, "enterClientMainLoop");

    if (initClient(1, "zqclient", exe, hostDirectory.c_str(), hostDirectory.c_str(), nullptr, exitHook, nullptr,
                   nullptr) != 0)
        return 1;
    setCommandLineArguments(argc, argv);
    if (connectToServer() != 0)
        return 1;
    enterClientMainLoop();
    return 0;
}
