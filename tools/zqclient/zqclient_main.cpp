// zqclient: the launcher of a client/server terminal. Loads the terminal
// library that lies beside it and connects it through the listener:
//
//   zqclient                 HOST and LABEL from zq_parms.txt in the current folder
//   zqclient host label      the two given here
//
// The current folder is the library's host folder: zq_parms.txt, and the
// installation's certificate zqserver.crt when the server's is not signed
// by an authority this machine trusts, are looked for there.
//
// Updates: when the interpreter brings the library up to date, the library
// has checked the file and asks this launcher to load it. Two copies of the
// GUI library cannot share one process, so the launcher only notes the
// path; the old library then ends its TLS session, hands over the socket,
// the reconnect id and the user name, and its main loop returns 1. The
// launcher executes itself again with the socket kept open and those in its
// environment; the new image takes them out of its environment at once,
// loads the updated library by its absolute path and lets it take over the
// connection. The process id and the exit code stay those of the terminal.
#include "tools/zqclient/terminallibrary.h"
#include "zqs/client/mainloop.h"
#include "zqs/client/updatedclient.h"
#include "zqs/termmodel/hostbinding.h"

#include <fcntl.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#define ZQCLIENT_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr const char* PROGRAM = "zqclient";

extern "C" {
typedef int (*SetUserName)(const char* name);
typedef int (*StartUpdatedVersion)(int socket, const std::uint8_t* reconnectId);

void exitHook(void*, int code)
{
    std::fflush(nullptr);
    std::_Exit(code);
}
}

using zq::client::EXIT_FLAG_HANDED_OVER;
using zq::client::UPDATED_CLIENT_MODULE_WORD;
using zq::client::UPDATED_CLIENT_START_WORD;
using zq::client::RECONNECT_ID_SIZE;
using zq::client::USER_NAME_SIZE;
// The record the library expects back from the loader: the module in word
// 0, the library's exports in the interpreter's binding order after it
// (startUpdatedVersion in word 8), its path in word 14. Here the module is
// this program, which stands in for the updated library until it executes
// itself again.
constexpr int RECORD_WORDS = 15;
constexpr int RECORD_PATH_WORD = 14;

constexpr const char* ENV_LIBRARY = "ZQ_UPDATED_LIBRARY";
constexpr const char* ENV_SOCKET = "ZQ_UPDATED_SOCKET";
constexpr const char* ENV_RECONNECT_ID = "ZQ_UPDATED_RECONNECT_ID";
constexpr const char* ENV_USER = "ZQ_UPDATED_USER";

struct HandOver {
    bool requested = false;   // startUpdatedVersion was called
    std::string library;      // absolute path of the updated library
    int socket = -1;          // -1: none (the new library goes through the listener)
    std::uint8_t reconnectId[RECONNECT_ID_SIZE] = {};
    std::string user;
};
HandOver g_handOver;
void* g_record[RECORD_WORDS] = {};

extern "C" int noteHandOver(int socket, const std::uint8_t* reconnectId)
{
    g_handOver.requested = true;
    g_handOver.socket = socket;
    if (reconnectId)
        std::memcpy(g_handOver.reconnectId, reconnectId, RECONNECT_ID_SIZE);
    return 0;
}

extern "C" void* loadUpdatedLibrary(const char* path, int)
{
    if (!path || path[0] != '/' || ::access(path, R_OK) != 0)
        return nullptr;
    g_handOver.library = path;
    g_record[UPDATED_CLIENT_MODULE_WORD] = ::dlopen(nullptr, RTLD_NOW);
    g_record[UPDATED_CLIENT_START_WORD] = reinterpret_cast<void*>(&noteHandOver);
    g_record[RECORD_PATH_WORD] = const_cast<char*>(g_handOver.library.c_str());
    return g_record;
}

std::string hex(const std::uint8_t* bytes, int count)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < count; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

bool unhex(const char* text, std::uint8_t* bytes, int count)
{
    auto value = [](char c) {
        return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    };
    if (std::strlen(text) != std::size_t(2 * count))
        return false;
    for (int i = 0; i < count; ++i) {
        const int high = value(text[2 * i]), low = value(text[2 * i + 1]);
        if (high < 0 || low < 0)
            return false;
        bytes[i] = std::uint8_t(high << 4 | low);
    }
    return true;
}

// Takes one variable out of the environment, wiping the text first so that
// it no longer shows in the process's environment either.
bool takeVariable(const char* name, std::string& value)
{
    char* text = std::getenv(name);
    if (!text)
        return false;
    value = text;
    std::memset(text, 0, std::strlen(text));
    ::unsetenv(name);
    return true;
}

// The hand-over the previous image of this process left in the environment.
bool takeHandOver(HandOver& h)
{
    std::string library, socket, id, user;
    const bool any = takeVariable(ENV_LIBRARY, library) | takeVariable(ENV_SOCKET, socket) |
                     takeVariable(ENV_RECONNECT_ID, id) | takeVariable(ENV_USER, user);
    if (!any)
        return false;
    char* end = nullptr;
    const long fd = std::strtol(socket.c_str(), &end, 10);
    if (library.empty() || library[0] != '/' || socket.empty() || *end != '\0' || fd < -1 || fd > INT_MAX ||
        !unhex(id.c_str(), h.reconnectId, RECONNECT_ID_SIZE)) {
        std::fprintf(stderr, "zqclient: the hand-over to the updated library is incomplete\n");
        std::exit(1);
    }
    h.library = library;
    h.socket = int(fd);
    h.user = user;
    if (h.socket >= 0)
        ::fcntl(h.socket, F_SETFD, FD_CLOEXEC);
    return true;
}

// Executes this program again for the updated library; returns only when
// that fails.
void executeAgain(char** argv)
{
    const HandOver& h = g_handOver;
    if (h.socket >= 0)
        ::fcntl(h.socket, F_SETFD, 0);
    ::setenv(ENV_LIBRARY, h.library.c_str(), 1);
    ::setenv(ENV_SOCKET, std::to_string(h.socket).c_str(), 1);
    ::setenv(ENV_RECONNECT_ID, hex(h.reconnectId, RECONNECT_ID_SIZE).c_str(), 1);
    ::setenv(ENV_USER, h.user.c_str(), 1);
    std::fflush(nullptr);
    ::execv("/proc/self/exe", argv);
    std::perror("zqclient: executing the updated terminal failed");
}

} // namespace

// The old library gives the user name for the updated one here (this
// program stands in for its module).
ZQCLIENT_EXPORT int setUserName(const char* name)
{
    g_handOver.user = name ? std::string(name).substr(0, USER_NAME_SIZE - 1) : std::string();
    return 0;
}

int main(int argc, char** argv)
{
    using namespace zqtools;
    HandOver inherited;
    const bool successor = takeHandOver(inherited);

    const std::string exe = ownPath();
    if (exe.empty()) {
        std::fprintf(stderr, "zqclient: cannot find its own path\n");
        return 1;
    }
    void* library = nullptr;
    if (successor) {
        library = ::dlopen(inherited.library.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!library)
            std::fprintf(stderr, "zqclient: %s\n", ::dlerror());
    } else {
        library = openTerminalLibrary(PROGRAM, exe, "zqclientdll" ZQ_LIBRARY_VERSION "-Linux-Release-gui.so");
    }
    if (!library)
        return 1;
    const std::string hostDirectory = currentFolder();
    if (hostDirectory.empty())
        return 1;

    auto initClient = bind<InitClient>(PROGRAM, library, "initClient");
    auto setCommandLineArguments = bind<SetArguments>(PROGRAM, library, "setCommandLineArguments");
    auto connectToServer = bind<NoArguments>(PROGRAM, library, "connectToServer");
    auto enterClientMainLoop = bind<NoArguments>(PROGRAM, library, "enterClientMainLoop");

    if (initClient(1, PROGRAM, exe.c_str(), hostDirectory.c_str(), hostDirectory.c_str(), loadUpdatedLibrary,
                   exitHook, nullptr, nullptr) != 0)
        return 1;
    setCommandLineArguments(argc, argv);
    if (successor) {
        bind<SetUserName>(PROGRAM, library, "setUserName")(inherited.user.c_str());
        bind<StartUpdatedVersion>(PROGRAM, library, "startUpdatedVersion")(inherited.socket, inherited.reconnectId);
    } else if (connectToServer() != 0) {
        return 1;
    }
    if (enterClientMainLoop() == EXIT_FLAG_HANDED_OVER && g_handOver.requested) {
        executeAgain(argv);
        return 1;
    }
    return 0;
}
