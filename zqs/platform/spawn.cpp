#include "zqs/platform/spawn.h"

#include <cerrno>
#include <csignal>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace zq::platform {

int runProgram(const std::vector<std::string>& argv, bool wait)
{
    if (argv.empty()) {
        errno = EINVAL;
        return -1;
    }
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    if (!wait) {
        // A double start: the child we wait for at once starts the program
        // and ends, so nothing is left for anyone to reap.
        pid_t middle = ::fork();
        if (middle < 0)
            return -1;
        if (middle == 0) {
            ::setsid();
            pid_t grandchild = 0;
            int r = ::posix_spawnp(&grandchild, args[0], nullptr, nullptr, args.data(), environ);
            ::_exit(r == 0 ? 0 : 127);
        }
        int status = 0;
        // waits: no (the middle child ends at once)
        while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
        }
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            errno = ENOENT;
            return -1;
        }
        return 0;
    }
    int r = ::posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ);
    if (r != 0) {
        errno = r;
        return -1;
    }
    int status = 0;
    // waits: the terminal's (its print jobs); the interpreter runs commands
    // through the launcher, which polls
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
}

} // namespace zq::platform
