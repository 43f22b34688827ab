// zqlistener: the listener service. Accepts terminals on its port; for each
// one a child process runs the initiation over TLS, the login (the security
// process) on the same connection, and then becomes the terminal's zqserver
// with the connection as its inherited socket.
//
//   zqlistener -f zqlistener.conf       serve (see listenerconfig.h)
//   zqlistener --hash-password          a password file entry from stdin
//
// Every wait has a time limit, every length from the terminal is bounded, a
// terminal that sends anything unexpected is disconnected. Failed logins are
// logged with the peer's address and slowed down; three end the connection.
#include "listenerconfig.h"

#include "zqs/shared/sock.h"
#include "zqs/shared/sslconn.h"

#include <openssl/crypto.h>

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <iostream>
#include <limits.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace zq;
using namespace zqlistener;

namespace {

constexpr int INIT_WAIT_MS = 15000;
constexpr int LOGIN_WAIT_MS = 300000;      // the user is typing
constexpr int FAILED_LOGIN_PAUSE_S = 2;
constexpr int MAX_LOGIN_ATTEMPTS = 3;
constexpr std::uint32_t MAX_TERMINAL_FRAME = 1024;

ListenerConfig g_config;
FILE* g_log = stderr;
std::string g_peer;

void logLine(const char* format, ...) __attribute__((format(printf, 1, 2)));
void logLine(const char* format, ...)
{
    char stamp[32];
    std::time_t t = std::time(nullptr);
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", std::localtime(&t));
    std::fprintf(g_log, "%s [%d] %s: ", stamp, int(::getpid()), g_peer.empty() ? "-" : g_peer.c_str());
    va_list args;
    va_start(args, format);
    std::vfprintf(g_log, format, args);
    va_end(args);
    std::fputc('\n', g_log);
    std::fflush(g_log);
}

std::string exeDirectory()
{
    char path[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return ".";
    path[n] = 0;
    std::string p = path;
    return p.substr(0, p.rfind('/'));
}

[[noreturn]] void endChild(SslConnection* c, const char* why)
{
    if (why)
        logLine("%s", why);
    if (c)
        c->shutdown(2000);
    std::_Exit(1);
}

bool sendFrame(SslConnection& c, std::int32_t type, const void* payload, std::uint32_t length)
{
    SocketPacket p(std::int32_t(length), type);
    if (length)
        std::memcpy(p.payload(), payload, length);
    return c.sendPacket(p) == 0;
}

// One frame within limitMs, bounded in size; null when none came.
std::unique_ptr<SocketPacket> receiveFrame(SslConnection& c, int limitMs)
{
    bool got = false;
    if (c.waitForPacket(limitMs, got) != 0 || !got)
        return nullptr;
    std::unique_ptr<SocketPacket> p(c.takePacket());
    if (p && p->getLength() > MAX_TERMINAL_FRAME)
        return nullptr;
    return p;
}

std::unique_ptr<SslConnection> acceptTls(SSL_CTX* ctx, int socket)
{
    std::string error;
    auto c = SslConnection::create(ctx, socket, error);
    if (!c)
        endChild(nullptr, error.c_str());
    if (c->accept() != 0) {
        logLine("TLS handshake failed: %s", c->errorText().c_str());
        std::_Exit(1);
    }
    return c;
}

const LabelEntry* initiation(SslConnection& c)
{
    auto m = receiveFrame(c, INIT_WAIT_MS);
    InitMessage init;
    if (!m || m->getMessageId() != 1 || !parseInitMessage(m->payload(), m->payloadLength(), init))
        endChild(&c, "no initiation message from the terminal");
    auto it = g_config.labels.find(init.label);
    if (it == g_config.labels.end()) {
        std::string answer = std::string(1, '\1') + "Unknown label " + init.label;
        sendFrame(c, 2, answer.data(), std::uint32_t(answer.size()));
        logLine("refused: unknown label %s", init.label.c_str());
        endChild(&c, nullptr);
    }
    std::uint8_t ok = 0;
    if (!sendFrame(c, 2, &ok, 1))
        endChild(&c, "initiation answer could not be sent");
    logLine("terminal version %d for label %s", init.version, init.label.c_str());
    return &it->second;
}

std::string login(SslConnection& c)
{
    for (int attempt = 1; attempt <= MAX_LOGIN_ATTEMPTS; ++attempt) {
        if (!sendFrame(c, 3, nullptr, 0))
            endChild(&c, "the login request could not be sent");
        auto m = receiveFrame(c, LOGIN_WAIT_MS);
        PlainCredentials credentials;
        if (!m || m->getMessageId() != 4 || !parsePlainAnswer(m->payload(), m->payloadLength(), credentials))
            endChild(&c, "no valid login answer from the terminal");
        OPENSSL_cleanse(m->payload(), m->payloadLength());
        if (!credentials.confirmed)
            endChild(&c, "the user cancelled the login");
        if (!g_config.passwordFile.empty() &&
            checkPassword(g_config.passwordFile, credentials.user, credentials.password)) {
            logLine("user %s logged in", credentials.user.c_str());
            return credentials.user;
        }
        logLine("failed login for user %s", credentials.user.c_str());
        ::sleep(FAILED_LOGIN_PAUSE_S);
        const char text[] = "The user name or password is incorrect.";
        if (!sendFrame(c, 16, text, sizeof text))
            endChild(&c, nullptr);
    }
    endChild(&c, "too many failed logins");
}

[[noreturn]] void startServer(int socket, const LabelEntry& label, const std::string& user)
{
    if (::chdir(label.directory.c_str()) != 0)
        endChild(nullptr, ("the folder of the label cannot be entered: " + label.directory).c_str());
    int flags = ::fcntl(socket, F_GETFD);
    ::fcntl(socket, F_SETFD, flags & ~FD_CLOEXEC);
    ::setenv("ZQ_TLS_CERT", g_config.certFile.c_str(), 1);
    ::setenv("ZQ_TLS_KEY", g_config.keyFile.c_str(), 1);
    std::vector<std::string> args{g_config.server};
    for (const std::string& a : label.arguments)
        args.push_back(a);
    args.push_back("@" + user);
    char tail[64];
    std::snprintf(tail, sizeof tail, "CLIENT_SERVER:%x:%x:NO_DB_PASSWORD", socket, g_config.port);
    args.push_back(tail);
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    logLine("starting %s for %s in %s", g_config.server.c_str(), user.c_str(), label.directory.c_str());
    ::execv(g_config.server.c_str(), argv.data());
    logLine("the interpreter %s cannot be started: %s", g_config.server.c_str(), std::strerror(errno));
    std::_Exit(1);
}

[[noreturn]] void serveTerminal(int socket)
{
    ::signal(SIGCHLD, SIG_DFL);
    setNoBlock(socket);
    SSL_CTX* ctx = nullptr;
    std::string error;
    if (createServerSslContext(g_config.certFile, g_config.keyFile, ctx, error) != 0)
        endChild(nullptr, error.c_str());
    const LabelEntry* label = nullptr;
    {
        auto c = acceptTls(ctx, socket);
        label = initiation(*c);
        if (c->shutdown() != 0)
            endChild(nullptr, c->errorText().c_str());
    }
    std::string user;
    {
        auto c = acceptTls(ctx, socket);
        user = login(*c);
        if (!sendFrame(*c, 6, user.data(), std::uint32_t(user.size())) || !sendFrame(*c, 5, nullptr, 0))
            endChild(c.get(), "the login answer could not be sent");
        if (c->shutdown() != 0)
            endChild(nullptr, c->errorText().c_str());
    }
    freeSslContext(ctx);
    startServer(socket, *label, user);
}

int listenOn(int port, bool localOnly)
{
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(std::uint16_t(port));
    a.sin_addr.s_addr = htonl(localOnly ? INADDR_LOOPBACK : INADDR_ANY);
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(s, 16) != 0) {
        std::fprintf(stderr, "zqlistener: port %d: %s\n", port, std::strerror(errno));
        return -1;
    }
    return s;
}

} // namespace

int main(int argc, char** argv)
{
    std::string configPath = "zqlistener.conf";
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--hash-password") {
            std::string password;
            std::getline(std::cin, password);
            std::string entry = hashPassword(password);
            OPENSSL_cleanse(password.data(), password.size());
            if (entry.empty())
                return 1;
            std::cout << entry << "\n";
            return 0;
        }
        if (a == "-f" && i + 1 < argc)
            configPath = argv[++i];
    }
    std::string error;
    if (!readListenerConfig(configPath, g_config, error)) {
        std::fprintf(stderr, "zqlistener: %s\n", error.c_str());
        return 2;
    }
    const std::string here = exeDirectory();
    if (g_config.server.empty())
        g_config.server = here + "/zqserver";
    const std::string serverDir = g_config.server.substr(0, g_config.server.rfind('/'));
    if (g_config.certFile.empty())
        g_config.certFile = tlsServerCertFile(serverDir);
    if (g_config.keyFile.empty())
        g_config.keyFile = tlsServerKeyFile(serverDir);
    if (!g_config.logFile.empty()) {
        int fd = ::open(g_config.logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd >= 0)
            g_log = ::fdopen(fd, "a");
    }
    // The context is made once here so that a bad certificate or key stops
    // the service at start rather than at the first terminal.
    SSL_CTX* probe = nullptr;
    if (createServerSslContext(g_config.certFile, g_config.keyFile, probe, error) != 0) {
        std::fprintf(stderr, "zqlistener: %s\n", error.c_str());
        return 2;
    }
    freeSslContext(probe);
    int listener = listenOn(g_config.port, g_config.localOnly);
    if (listener < 0)
        return 2;
    ::signal(SIGCHLD, SIG_IGN); // children are reaped by the system
    ::signal(SIGPIPE, SIG_IGN);
    logLine("listening on port %d", g_config.port);
    for (;;) {
        sockaddr_in peer{};
        socklen_t len = sizeof peer;
        int s = ::accept4(listener, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
        if (s < 0) {
            if (errno != EINTR)
                logLine("accept failed: %s", std::strerror(errno));
            continue;
        }
        pid_t pid = ::fork();
        if (pid == 0) {
            ::close(listener);
            char ip[INET_ADDRSTRLEN] = {};
            ::inet_ntop(AF_INET, &peer.sin_addr, ip, sizeof ip);
            g_peer = std::string(ip) + ":" + std::to_string(ntohs(peer.sin_port));
            serveTerminal(s);
        }
        if (pid < 0)
            logLine("fork failed: %s", std::strerror(errno));
        ::close(s);
    }
}
