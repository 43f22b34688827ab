// Web peers of the language tests: throwaway certificates, and processes
// (a small Python web server, curl) that a test starts and that end with it.
//
//   zqlang::TestCertificate cert = zqlang::makeTestCertificate(c.dir(), "peer");
//   zqlang::PeerProcess peer({"python3", zqlang::testDataFile("http_peer.py"), "--plain"}, {"PLAIN"});
//   int port = peer.port("PLAIN");
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

namespace zqlang {

// A self-signed certificate for 127.0.0.1 and localhost, made with the
// openssl tool: dir/name.crt and dir/name.key. Fails the test when it cannot.
struct TestCertificate {
    std::string certificatePath;
    std::string keyPath;
    std::string certificate; // PEM text
    std::string key;         // PEM text
};
TestCertificate makeTestCertificate(const std::filesystem::path& dir, const std::string& name);

// The path of a file of tests/lang/data.
std::string testDataFile(const std::string& name);

// A process whose first lines on standard output name its listeners
// ("<name> <port>", one per expected name). The constructor waits for them
// (a failed start fails the test and leaves every port 0); the destructor
// kills the process.
class PeerProcess {
public:
    PeerProcess(const std::vector<std::string>& argv, const std::vector<std::string>& listeners);
    ~PeerProcess();
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;
    int port(const std::string& name) const;

private:
    pid_t m_pid = -1;
    std::map<std::string, int> m_ports;
};

// A TCP port of 127.0.0.1 that nothing listens on just now.
int freeTcpPort();
// Waits until something accepts connections on 127.0.0.1:port: false
// when nothing did within the seconds given.
bool waitForPort(int port, int seconds);

// Runs a command (through sh) and returns its standard output; the exit
// status goes to status when given.
std::string runCommand(const std::string& command, int* status = nullptr);

// The CPU time a process has used so far (user and system); -1 when it
// cannot be read.
std::chrono::microseconds cpuTimeOf(pid_t pid);

} // namespace zqlang
