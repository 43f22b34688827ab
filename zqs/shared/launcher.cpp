/*
 * Runs an operating system command as a child process in its own process group. launchCommand
 * builds the words, a cleaned PATH and the environment, spawns the child, and then either notes
 * its process id for later reaping or polls until it ends, exceeds its time limit or is
 * interrupted. A command that has not ended by then is killed with its group before its output is
 * read. Background process ids are shared state, cleared of ended commands at the start of each
 * launch.
 */
#include "zqs/shared/launcher.h"

#include "zqs/shared/errnums.h"
#include "zqs/shared/file_os.h"
#include "zqs/shared/syserr.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace zq {
namespace {

// Commands started with SHELL_NO_WAIT. They stay zombies after ending until reapBackgroundCommands
// collects them.
std::vector<pid_t> g_background;

constexpr int KEY_ATTN = 1;
constexpr int KEY_DEBUGGER_BREAK = 4097;
constexpr int KEY_SHUTDOWN = -2;
constexpr std::int64_t POLL_STEP_US = 100000;
// The wait grows by this much per poll: 10 ms, 20 ms and so on, reaching the 100 ms cap at the
// tenth.
constexpr std::int64_t FIRST_POLL_STEP_US = 10000;

// Programs that give a command a terminal window, the desktop's choice first.
constexpr const char* TERMINAL_PROGRAMS[] = {"x-terminal-emulator", "xterm"};

// Unlike the wall clock, this one does not jump when the system time is set, so time limits hold.
double monotonicSeconds()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9;
}

void sleepMicroseconds(std::int64_t us)
{
    // nanosleep writes the time left back into ts, so a signal does not restart the full wait.
    timespec ts{time_t(us / 1000000), long(us % 1000000) * 1000};
    // waits: the terminal's; the interpreter passes a wait of its own, which polls
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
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
        // "/usr/bin::bin:/bin" becomes "/usr/bin:/bin".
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
    // Empty means not found; launchCommand turns it into ENOENT.
    return {};
}

// The environment of a command: ours, with the cleaned PATH.
std::vector<std::string> commandEnvironment(const std::string& pathList)
{
    std::vector<std::string> env;
    // Every inherited PATH entry is dropped, so the command sees exactly one.
    for (char** e = environ; e && *e; ++e)
        if (std::strncmp(*e, "PATH=", 5) != 0)
            env.emplace_back(*e);
    env.push_back("PATH=" + pathList);
    return env;
}

// Ends the command's whole process group and reaps the command.
void endCommand(pid_t pid)
{
    // The negative id addresses the group, which works because the command was spawned as leader
    // of its own group. SIGKILL cannot be caught, so the blocking wait below does not hang on a
    // command that ignores signals.
    kill(-pid, SIGKILL);
    int status;
    // waits: no (killed)
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

LaunchOutcome failed(int error)
{
    LaunchOutcome out;
    out.error = error;
    setLanguageError(error);
    return out;
}

// The words the command runs as: its own (direct), or the shell with the
// line; in a terminal window when one is wanted and the desktop has one.
bool commandWords(const char* command, int flags, const std::string& pathList, std::vector<std::string>& words)
{
    words.clear();
    if (flags & SHELL_DIRECT) {
        // Sized so that the split cannot run out of room: each word needs at least one character
        // and a separator. "a b c" gets 21 bytes and 12 pointers.
        std::vector<char> storage(std::strlen(command) + 16);
        std::vector<char*> argv(storage.size() / 2 + 2);
        int count = 0;
        if (!splitCommandWords(command, storage.data(), static_cast<int>(storage.size()), argv.data(),
                               static_cast<int>(argv.size()), &count) ||
            count == 0)
            return false;
        // Copies the words, since argv points into storage, which ends with this block.
        words.assign(argv.begin(), argv.begin() + count);
    } else {
        words = {"/bin/sh", "-c", command};
    }
    // The terminal program goes in front, as in "xterm -e /bin/sh -c line". With none found the
    // command runs without a window, and no error is raised.
    if (flags & SHELL_TERMINAL) {
        for (const char* program : TERMINAL_PROGRAMS) {
            const std::string found = findProgram(program, pathList);
            if (found.empty())
                continue;
            words.insert(words.begin(), {found, "-e"});
            break;
        }
    }
    return true;
}

} // namespace

int interruptToErrorCode(int key)
{
    switch (key) {
    case KEY_SHUTDOWN: return ERR_SHUTTING_DOWN_CLIENT;
    case KEY_ATTN: return ERR_ATTENTION;
    case KEY_DEBUGGER_BREAK: return ERR_DEBUGGER_BREAK;
    default: return 0;
    }
}

int reapBackgroundCommands()
{
    // Compacts the list in place: running commands, and those whose check a signal interrupted,
    // move to the front; reaped or unknown ids fall off the end.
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

// Quotes group characters and are removed, even inside a word: a"b c"d is the one word "ab cd",
// and "" is an empty word. Backslashes are ordinary characters. The words point into storage,
// which must outlive them; on failure count stays 0.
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
        // One entry is kept back for the closing null pointer.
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
        // Matters for an empty word after an earlier terminator took the last byte; the check in
        // the loop covers words with characters.
        if (used >= storageSize)
            return false;
        storage[used++] = '\0';
    }
    words[n] = nullptr;
    *count = n;
    return true;
}

namespace {

// A file the command's output goes to: a descriptor already removed from
// the folder, or -1.
int captureFile()
{
    // A file, unlike a pipe, never fills up and blocks the command while launchCommand only polls
    // for its end. Where O_TMPFILE is not supported, a named file is made and unlinked at once.
    int fd = ::open("/tmp", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) {
        char name[] = "/tmp/zqcmdXXXXXX";
        fd = ::mkostemp(name, O_CLOEXEC);
        if (fd >= 0)
            ::unlink(name);
    }
    return fd;
}

std::string capturedText(int fd)
{
    std::string text(MAX_CAPTURED_OUTPUT, '\0');
    // The command shares this descriptor's file offset, which its writes moved, so the read names
    // offset 0. Output beyond MAX_CAPTURED_OUTPUT is dropped.
    const ssize_t n = ::pread(fd, text.data(), text.size(), 0);
    text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

struct FdCloser {
    int fd;
    ~FdCloser()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

} // namespace

LaunchOutcome launchCommand(const char* osDirectory, const char* command, int flags, int limitSeconds,
                            const LaunchWait& wait, std::string* output)
{
    reapBackgroundCommands();
    // The command may read what the program wrote.
    flushGatheredWrites();
    const std::string pathList = absolutePathList();
    std::vector<std::string> words;
    if (!commandWords(command, flags, pathList, words))
        return failed(ERR_SYNTAX);
    // These pointers lead into words, which must stay unchanged until the spawn.
    std::vector<char*> argv;
    for (std::string& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);

    posix_spawnattr_t attr;
    posix_spawn_file_actions_t actions;
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_init(&actions);
    // A group of its own, default signal handling, nothing inherited but the
    // standard output and error.
    sigset_t none, defaults;
    // Blocked and ignored signals would otherwise pass to the command through exec.
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int s : {SIGINT, SIGQUIT, SIGPIPE, SIGTERM, SIGHUP, SIGCHLD, SIGALRM, SIGUSR1, SIGUSR2})
        sigaddset(&defaults, s);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    // The change of directory happens in the child; this process keeps its own.
    if (osDirectory && *osDirectory)
        posix_spawn_file_actions_addchdir_np(&actions, osDirectory);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // Without a capture file the command writes to the inherited output and *output is left
    // untouched.
    const int capture = output && !(flags & SHELL_NO_WAIT) ? captureFile() : -1;
    const FdCloser captureCloser{capture};
    if (capture >= 0) {
        posix_spawn_file_actions_adddup2(&actions, capture, STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, capture, STDERR_FILENO);
    }
    // Must follow the dup2 actions, as it closes the capture descriptor they copy from.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    std::vector<std::string> envText = commandEnvironment(pathList);
    std::vector<char*> envp;
    for (auto& e : envText)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    const std::string program = findProgram(argv[0], pathList);

    pid_t pid = 0;
    int rc = program.empty() ? ENOENT : posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        setOsError(rc);
        logOsError(10, "Running command %s in %s failed", argv[0], osDirectory ? osDirectory : ".");
        return failed(getLastZqError());
    }
    LaunchOutcome out;
    if (flags & SHELL_NO_WAIT) {
        g_background.push_back(pid);
        return out;
    }

    const double start = monotonicSeconds();
    int status = 0;
    int polls = 0;
    for (;;) {
        // Checked before the time limit, so a command that has just ended counts as ended even
        // when late.
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) {
            out.ended = true;
            break;
        }
        if (r < 0 && errno != EINTR) {
            setOsError(errno);
            out.error = getLastZqError();
            break;
        }
        if (limitSeconds != NO_TIME_LIMIT && monotonicSeconds() - start > limitSeconds) {
            out.error = ERR_SHELL_TIMEOUT;
            break;
        }
        // Short commands finish in a few milliseconds: look quickly at first.
        const std::int64_t step = std::min<std::int64_t>(POLL_STEP_US, FIRST_POLL_STEP_US * ++polls);
        if (wait.wait)
            wait.wait(step); // waits: polls (the interpreter's wait slice)
        else
            sleepMicroseconds(step);
        if (wait.poll) {
            if (int e = wait.poll()) {
                out.error = e;
                break;
            }
        }
    }
    // Comes before the output is read, so a killed command adds nothing more to it.
    if (!out.ended)
        endCommand(pid);
    // Filled after a timeout or interruption too, with what was written until then.
    if (capture >= 0)
        *output = capturedText(capture);
    if (out.error != 0) {
        setLanguageError(out.error);
        return out;
    }
    // Exit 3 gives 3; death by SIGKILL (9) gives 137, as shells report it.
    out.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : 0;
    // The exit code stays in the outcome beside the error.
    if ((flags & SHELL_EXIT_CODE_ERROR) && out.exitCode != 0) {
        out.error = ERR_SHELL_RETURN_VALUE;
        setLanguageError(out.error);
    }
    return out;
}

} // namespace zq
