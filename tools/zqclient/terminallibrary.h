// How our launchers load the terminal library that lies beside them and
// bind its exports (they link none of the product's units).
#pragma once

#include <dlfcn.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace zqtools {

extern "C" {
typedef void (*ExitHook)(void* context, int code);
typedef void (*HostHook)(void);
typedef void* (*UpdateLoader)(const char* path, int flag);
typedef int (*InitClient)(unsigned char mode, const char* identification, const char* executablePath,
                          const char* workingDirectory, const char* hostDirectory, UpdateLoader loader,
                          ExitHook exitHook, HostHook pump, HostHook idle);
typedef int (*SetArguments)(int count, char** arguments);
typedef unsigned char* (*SetPluginArguments)(const void* record, void* context, unsigned char* unloadFlag);
typedef int (*NoArguments)(void);
}

inline std::string directoryOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// The program's own path; empty when it cannot be read.
inline std::string ownPath()
{
    char exe[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0)
        return {};
    exe[n] = 0;
    return exe;
}

// The terminal library beside the program (the name the interpreter uses
// too); null with the reason on standard error.
inline void* openTerminalLibrary(const char* program, const std::string& exe, const char* fileName)
{
    const std::string path = directoryOf(exe) + "/" + fileName;
    void* library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library)
        std::fprintf(stderr, "%s: %s\n", program, ::dlerror());
    return library;
}

// An export of the library; a missing one ends the program.
template <class F>
F bind(const char* program, void* library, const char* name)
{
    F f = reinterpret_cast<F>(::dlsym(library, name));
    if (!f) {
        std::fprintf(stderr, "%s: the terminal library has no %s\n", program, name);
        std::exit(1);
    }
    return f;
}

// The current folder with a '/' at its end: the host folder zq_parms.txt
// and the installation's certificate are looked for in.
inline std::string currentFolder()
{
    char cwd[PATH_MAX];
    if (!::getcwd(cwd, sizeof cwd - 1))
        return {};
    return std::string(cwd) + "/";
}

} // namespace zqtools
