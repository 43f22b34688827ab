// zqclient: the launcher of a client/server terminal. Loads the terminal
// library that lies beside it and connects it through the listener:
//
//   zqclient                 HOST and LABEL from zq_parms.txt in the current folder
//   zqclient host label      the two given here
//
// The current folder is the library's host folder: zq_parms.txt, and the
// installation's certificate zqserver.crt when the server's is not signed
// by an authority this machine trusts, are looked for there.
#include "tools/zqclient/terminallibrary.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr const char* PROGRAM = "zqclient";

extern "C" void exitHook(void*, int code)
{
    std::fflush(nullptr);
    std::_Exit(code);
}

} // namespace

int main(int argc, char** argv)
{
    using namespace zqtools;
    const std::string exe = ownPath();
    if (exe.empty()) {
        std::fprintf(stderr, "zqclient: cannot find its own path\n");
        return 1;
    }
    void* library = openTerminalLibrary(PROGRAM, exe, "zqclientdll" ZQ_LIBRARY_VERSION "-Linux-Release-gui.so");
    if (!library)
        return 1;
    const std::string hostDirectory = currentFolder();
    if (hostDirectory.empty())
        return 1;

    auto initClient = bind<InitClient>(PROGRAM, library, "initClient");
    auto setCommandLineArguments = bind<SetArguments>(PROGRAM, library, "setCommandLineArguments");
    auto connectToServer = bind<NoArguments>(PROGRAM, library, "connectToServer");
    auto enterClientMainLoop = bind<NoArguments>(PROGRAM, library, "enterClientMainLoop");

    if (initClient(1, PROGRAM, exe.c_str(), hostDirectory.c_str(), hostDirectory.c_str(), nullptr, exitHook, nullptr,
                   nullptr) != 0)
        return 1;
    setCommandLineArguments(argc, argv);
    if (connectToServer() != 0)
        return 1;
    enterClientMainLoop();
    return 0;
}
