// Runs a piece of test code in a forked child and collects its exit status
// and what it wrote to standard error (the log, while no log file is open).
// For paths that end the process: fatal errors, exits, crashes.
#pragma once

#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace zqtest {

struct Child {
    int status = 0;
    std::string output;

    // The exit code, or -1000 - signal when a signal ended the child.
    int exitCode() const { return WIFEXITED(status) ? WEXITSTATUS(status) : -1000 - WTERMSIG(status); }
    bool says(const std::string& text) const { return output.find(text) != std::string::npos; }
    int count(const std::string& text) const
    {
        int n = 0;
        for (std::size_t at = output.find(text); at != std::string::npos; at = output.find(text, at + 1))
            ++n;
        return n;
    }
};

// Runs body in a child with stderr captured; a body that returns exits with 0.
template <typename Body>
Child runChild(Body body)
{
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        return {};
    pid_t pid = fork();
    if (pid == 0) {
        close(pipeFds[0]);
        dup2(pipeFds[1], STDERR_FILENO);
        body();
        _exit(0);
    }
    close(pipeFds[1]);
    Child child;
    char buffer[4096];
    ssize_t n;
    while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0)
        child.output.append(buffer, static_cast<std::size_t>(n));
    close(pipeFds[0]);
    waitpid(pid, &child.status, 0);
    return child;
}

} // namespace zqtest
