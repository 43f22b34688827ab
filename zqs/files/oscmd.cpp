#include "zqs/files/oscmd.h"

#include "zqs/files/termfiles.h"
#include "zqs/link/wait.h"
#include "zqs/runtime/drives.h"
#include "zqs/runtime/procstate.h"
#include "zqs/shared/errnums.h"
#include "zqs/shared/file_os.h"
#include "zqs/shared/hookregistry.h"
#include "zqs/shared/log.h"
#include "zqs/shared/syserr.h"
#include "zqs/shared/zqassert.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace zq {
namespace {

ShellHooks g_hooks;
ZQ_HOOK_TABLE(ShellHooks, g_hooks, ZQ_HOOK(wait, "unset: the interpreter's wait slice, the real one (tests install a clock)"),
              ZQ_HOOK(pollInterrupt), ZQ_HOOK(clientServer), ZQ_HOOK(consoleWindow),
              ZQ_HOOK(runLocal, "unset: the real shell; tests and fuzzing put a stand-in here"));
int g_limit = DEFAULT_SHELL_LIMIT;
std::vector<pid_t> g_background;

constexpr int KEY_ATTN = 1;
constexpr int KEY_DEBUGGER_BREAK = 4097;
constexpr int KEY_SHUTDOWN = -2;
constexpr std::int64_t POLL_STEP_US = 100000;

double monotonicSeconds()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9;
}

void waitStep(std::int64_t us)
{
    if (g_hooks.wait)
        g_hooks.wait(us);
    else
        waitMicroseconds(us); // keeps serving the terminal and the debugger
}

int languageResult(int e)
{
    setLanguageError(e);
    return e;
}

// PATH without empty or relative entries: those would find programs in the
// data directory the command runs in.
std::string absolutePathList()
{
    const char* path = std::getenv("PATH");
    std::string in = path ? path : "/usr/local/bin:/usr/bin:/bin";
    std::string out;
    std::size_t i = 0;
    while (i <= in.size()) {
        std::size_t j = in.find(':', i);
        if (j == std::string::npos)
            j = in.size();
        if (j > i && in[i] == '/') {
            if (!out.empty())
                out += ':';
            out.append(in, i, j - i);
        }
        i = j + 1;
    }
    return out;
}

// The program of a direct command: a name with a slash as given, else the
// first executable of that name on the absolute PATH entries.
std::string findProgram(const char* name, const std::string& pathList)
{
    if (std::strchr(name, '/'))
        return name;
    std::size_t i = 0;
    while (i < pathList.size()) {
        std::size_t j = pathList.find(':', i);
        if (j == std::string::npos)
            j = pathList.size();
        std::string candidate = pathList.substr(i, j - i) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
        i = j + 1;
    }
    return {};
}

// The environment of a command: ours, with the cleaned PATH.
std::vector<std::string> commandEnvironment(const std::string& pathList)
{
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e)
        if (std::strncmp(*e, "PATH=", 5) != 0)
            env.emplace_back(*e);
    env.push_back("PATH=" + pathList);
    return env;
}

// Ends the command's whole process group and reaps the command.
void endCommand(pid_t pid)
{
    kill(-pid, SIGKILL);
    int status;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

} // namespace

void setShellHooks(const ShellHooks& hooks) { g_hooks = hooks; }
void setShellLimit(int seconds) { g_limit = seconds; }
int shellLimit() { return g_limit; }

int interruptToErrorCode(int key)
{
    switch (key) {
    case KEY_SHUTDOWN: return ERR_SHUTTING_DOWN_CLIENT;
    case KEY_ATTN: return ERR_ATTENTION;
    case KEY_DEBUGGER_BREAK: return ERR_DEBUGGER_BREAK;
    default: return 0;
    }
}

void cancelNetConnections() {}

const char* netConnectionsStatusText() { return "Network drive connections: not used on this system"; }

int reapBackgroundCommands()
{
    std::size_t kept = 0;
    for (pid_t pid : g_background) {
        int status;
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == 0 || (r < 0 && errno == EINTR))
            g_background[kept++] = pid;
    }
    g_background.resize(kept);
    return static_cast<int>(kept);
}

bool splitCommandWords(const char* line, char* storage, int storageSize, char** words, int maxWords, int* count)
{
    int n = 0;
    int used = 0;
    const char* p = line;
    *count = 0;
    while (*p) {
        while (*p == ' ' || *p == '\t')
            ++p;
        if (!*p)
            break;
        if (n >= maxWords - 1)
            return false;
        words[n++] = storage + used;
        char quote = 0;
        while (*p && (quote || (*p != ' ' && *p != '\t'))) {
            if (quote && *p == quote) {
                quote = 0;
                ++p;
                continue;
            }
            if (!quote && (*p == '"' || *p == '\'')) {
                quote = *p++;
                continue;
            }
            if (used >= storageSize - 1)
                return false;
            storage[used++] = *p++;
        }
        if (quote)
            return false;
        if (used >= storageSize)
            return false;
        storage[used++] = '\0';
    }
    words[n] = nullptr;
    *count = n;
    return true;
}

int runLocalCommand(const char* osDirectory, const char* command, int flags, int limitSeconds)
{
    reapBackgroundCommands();
    std::vector<char> storage(std::strlen(command) + 16);
    std::vector<char*> argv;
    char shell[] = "/bin/sh";
    char dashC[] = "-c";
    std::vector<char> line(command, command + std::strlen(command) + 1);
    if (flags & SHELL_DIRECT) {
        argv.resize(storage.size() / 2 + 2);
        int count = 0;
        if (!splitCommandWords(command, storage.data(), static_cast<int>(storage.size()), argv.data(),
                               static_cast<int>(argv.size()), &count) ||
            count == 0)
            return languageResult(ERR_SYNTAX);
        argv.resize(count + 1);
    } else {
        argv = {shell, dashC, line.data(), nullptr};
    }

    posix_spawnattr_t attr;
    posix_spawn_file_actions_t actions;
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_init(&actions);
    // A group of its own, default signal handling, nothing inherited but the
    // standard output and error.
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int s : {SIGINT, SIGQUIT, SIGPIPE, SIGTERM, SIGHUP, SIGCHLD, SIGALRM, SIGUSR1, SIGUSR2})
        sigaddset(&defaults, s);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    if (osDirectory && *osDirectory)
        posix_spawn_file_actions_addchdir_np(&actions, osDirectory);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    std::string pathList = absolutePathList();
    std::vector<std::string> envText = commandEnvironment(pathList);
    std::vector<char*> envp;
    for (auto& e : envText)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string program = (flags & SHELL_DIRECT) ? findProgram(argv[0], pathList) : std::string(shell);

    pid_t pid = 0;
    int rc = program.empty() ? ENOENT : posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        setOsError(rc);
        logOsError(10, "Running command %s in %s failed", argv[0], osDirectory ? osDirectory : ".");
        return languageResult(getLastZqError());
    }
    if (flags & SHELL_NO_WAIT) {
        g_background.push_back(pid);
        setCompletionCode(0); // started; its end is not waited for
        return 0;
    }

    double start = monotonicSeconds();
    int result = 0;
    bool ended = false;
    int status = 0;
    int polls = 0;
    for (;;) {
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) {
            ended = true;
            break;
        }
        if (r < 0 && errno != EINTR) {
            setOsError(errno);
            result = getLastZqError();
            break;
        }
        if (limitSeconds != -1 && monotonicSeconds() - start > limitSeconds) {
            result = ERR_SHELL_TIMEOUT;
            break;
        }
        // Short commands finish in a few milliseconds: poll quickly at first.
        waitStep(std::min<std::int64_t>(POLL_STEP_US, 10000 * ++polls));
        if (g_hooks.pollInterrupt) {
            int e = interruptToErrorCode(g_hooks.pollInterrupt());
            if (e) {
                result = e;
                break;
            }
        }
    }
    if (!ended)
        endCommand(pid);
    if (result != 0)
        return languageResult(result);
    // The command's completion code, as the shell reports it (CODE).
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : 0;
    setCompletionCode(code);
    if (flags & SHELL_EXIT_CODE_ERROR) {
        if (code != 0) {
            setUnmappedError(code, UNMAPPED_KIND_SYSTEM);
            setLastSystemError(code);
            return languageResult(ERR_SHELL_RETURN_VALUE);
        }
    }
    return 0;
}

int runShellCommand(const char* command, int flags, int ownLimitSeconds)
{
    ZQ_ASSERT(command);
    if (!command)
        return languageResult(ERR_SYNTAX);
    int limit = (flags & SHELL_OWN_LIMIT) ? ownLimitSeconds : g_limit;
    if ((flags & SHELL_ON_TERMINAL) && g_hooks.clientServer && g_hooks.clientServer()) {
        int window = g_hooks.consoleWindow ? g_hooks.consoleWindow() : 0;
        return remoteClientShell(window, command, flags, limit);
    }
    char langDir[PATH_BUFFER];
    char osDir[PATH_BUFFER];
    if (getCurrentDirectoryPath(langDir) != 0 || zqPathToOsPath(langDir, osDir, sizeof osDir) != 0 ||
        validateFileName(langDir, osDir) != 0)
        return languageResult(getLastZqError());
    int r = g_hooks.runLocal ? languageResult(g_hooks.runLocal(osDir, command, flags, limit))
                             : runLocalCommand(osDir, command, flags, limit);
    cancelNetConnections();
    return r;
}

} // namespace zq
