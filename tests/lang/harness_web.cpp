/*
 * These helpers give tests a peer to talk to, built on POSIX sockets, pipes and processes. A
 * peer's constructor forks the program and blocks until its listener lines have arrived through a
 * pipe; the test then looks the ports up by name. Failures are recorded in gtest without ending
 * the test, so callers carry on with empty texts or port 0.
 */
#include "harness_web.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <poll.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace zqlang {

namespace fs = std::filesystem;

namespace {

std::string readFile(const fs::path& path)
{
    // A path that cannot be opened gives an empty string.
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// One line from the pipe, waiting at most the seconds given; false at the
// end or on time-out.
bool readLine(int fd, std::string& line, int seconds)
{
    line.clear();
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        // The time-out applies to each byte, and starts again after an interrupted poll.
        const int ready = ::poll(&p, 1, seconds * 1000);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return false;
        char c;
        // Reading single bytes leaves whatever follows the newline in the pipe for the next call.
        const ssize_t n = ::read(fd, &c, 1);
        if (n <= 0)
            return false;
        if (c == '\n')
            return true;
        line += c;
    }
}

} // namespace

int freeTcpPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    int port = 0;
    // The zeroed sin_port lets the kernel choose a port, which getsockname reads back. Closing the
    // socket ends the reservation, so another process can take the port before the caller does.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) == 0)
        port = ntohs(a.sin_port);
    ::close(fd);
    return port;
}

bool waitForPort(int port, int seconds)
{
    // Twenty tries a second, 50 ms apart: 3 seconds make 60 tries. Zero seconds gives false
    // without trying.
    for (int tries = 0; tries < seconds * 20; ++tries) {
        // Each try needs a new socket, as one whose connect failed cannot be portably reused.
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        const bool up = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        ::close(fd);
        if (up)
            return true;
        ::usleep(50000);
    }
    return false;
}

std::string testDataFile(const std::string& name) { return std::string(ZQ_TEST_DATA_DIR) + "/" + name; }

std::string runCommand(const std::string& command, int* status)
{
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) {
        if (status)
            *status = -1;
        return out;
    }
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    // The output is read to its end first, so the command cannot block on a full pipe while pclose
    // waits for it.
    const int s = ::pclose(p);
    if (status)
        *status = WIFEXITED(s) ? WEXITSTATUS(s) : -1;
    return out;
}

TestCertificate makeTestCertificate(const fs::path& dir, const std::string& name)
{
    TestCertificate c;
    c.certificatePath = (dir / (name + ".crt")).string();
    c.keyPath = (dir / (name + ".key")).string();
    // -nodes leaves the key without a passphrase, and 2>&1 puts openssl's messages into the
    // failure text.
    const std::string command = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2"
                                " -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1,DNS:localhost -keyout '" +
                                c.keyPath + "' -out '" + c.certificatePath + "' 2>&1";
    int status = 0;
    const std::string output = runCommand(command, &status);
    EXPECT_EQ(status, 0) << output;
    c.certificate = readFile(c.certificatePath);
    c.key = readFile(c.keyPath);
    return c;
}

PeerProcess::PeerProcess(const std::vector<std::string>& argv, const std::vector<std::string>& listeners)
{
    int out[2];
    if (::pipe(out) != 0) {
        ADD_FAILURE() << "no pipe for the peer";
        return;
    }
    // The child leads its own process group so that the destructor can kill its descendants too.
    // If exec fails, _exit closes the pipe and the wait below ends early.
    m_pid = ::fork();
    if (m_pid == 0) {
        ::dup2(out[1], 1);
        ::close(out[0]);
        ::close(out[1]);
        ::setpgid(0, 0);
        std::vector<char*> args;
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    ::close(out[1]);
    // Only the number of listeners matters here; names come from the lines, so "PLAIN 8080" stores
    // 8080 under PLAIN in whatever order they arrive.
    for (std::size_t i = 0; i < listeners.size(); ++i) {
        std::string line;
        if (!readLine(out[0], line, 30)) {
            ADD_FAILURE() << "the peer " << argv[0] << " did not name its listeners";
            break;
        }
        std::istringstream words(line);
        std::string name;
        int port = 0;
        words >> name >> port;
        m_ports[name] = port;
    }
    ::close(out[0]);
}

PeerProcess::~PeerProcess()
{
    // This guard matters: after a failed fork, kill with -1 would signal every process the user
    // may signal.
    if (m_pid <= 0)
        return;
    ::kill(-m_pid, SIGKILL);
    ::kill(m_pid, SIGKILL);
    // Waiting reaps the child, so no zombie stays behind.
    int status;
    while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
    }
}

int PeerProcess::port(const std::string& name) const
{
    auto it = m_ports.find(name);
    return it == m_ports.end() ? 0 : it->second;
}

std::chrono::microseconds cpuTimeOf(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The command name stands in parentheses and may itself hold spaces or ')', so fields are
    // counted from the last one.
    const std::size_t end = stat.rfind(')');
    if (end == std::string::npos)
        return std::chrono::microseconds(-1);
    // Skipping ") " makes the third field index 0, hence index 11 is the 14th.
    std::istringstream fields(stat.substr(end + 2));
    std::string field;
    long long ticks = 0;
    for (int i = 0; i < 13 && fields >> field; ++i)
        if (i >= 11) // utime and stime, the 14th and 15th fields
            ticks += std::stoll(field);
    // At 100 ticks a second, 250 ticks give 2500000 microseconds.
    return std::chrono::microseconds(ticks * 1000000 / ::sysconf(_SC_CLK_TCK));
}

} // namespace zqlang
