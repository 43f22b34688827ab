// A forked process for tests between real processes: it reports integers
// and texts through a pipe and waits for the parent's word before it ends.
#pragma once

#include <csignal>
#include <cstdlib>
#include <functional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace zq::testing {

class Peer {
public:
    explicit Peer(std::function<void(Peer&)> body)
    {
        signal(SIGPIPE, SIG_IGN); // a peer may end before it is released
        int up[2], down[2];
        if (pipe(up) != 0 || pipe(down) != 0)
            std::abort();
        pid_ = fork();
        if (pid_ == 0) {
            close(up[0]);
            close(down[1]);
            out_ = up[1];
            in_ = down[0];
            body(*this);
            _exit(0);
        }
        close(up[1]);
        close(down[0]);
        in_ = up[0];
        out_ = down[1];
    }
    ~Peer()
    {
        if (pid_ > 0) {
            release();
            waitpid(pid_, nullptr, 0);
        }
        close(in_);
        close(out_);
    }
    void send(int v) { (void)!write(out_, &v, sizeof v); }
    int receive()
    {
        int v = -999;
        (void)!read(in_, &v, sizeof v);
        return v;
    }
    void sendText(const std::string& s)
    {
        send(static_cast<int>(s.size()));
        (void)!write(out_, s.data(), s.size());
    }
    std::string receiveText()
    {
        int n = receive();
        std::string s(n > 0 ? n : 0, '\0');
        if (n > 0)
            (void)!read(in_, s.data(), n);
        return s;
    }
    // Child: waits for the parent's release word.
    void awaitRelease() { receive(); }
    void release()
    {
        if (!released_)
            send(1);
        released_ = true;
    }
    void join()
    {
        release();
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    int in_ = -1, out_ = -1;
    bool released_ = false;
};

} // namespace zq::testing
