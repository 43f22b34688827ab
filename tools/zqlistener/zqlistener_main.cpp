// zqlistener: the listener service. Accepts terminals on its port; for each
// one a child process runs the initiation over TLS, the login (the security
// process) on the same connection, and then becomes the terminal's zqserver
// with the connection as its inherited socket.
//
// Reconnects: an interpreter that lost its terminal asks on the listener's
// local socket (a folder only this account can open; the peer's account and
// process are checked) with its reconnect id; the terminal, coming back on
// the port, asks with the same id. The main process pairs the two and passes
// the terminal's socket to the interpreter beside message 11. Whichever asks
// first waits, for RECONNECT_HOLD_S at most.
//
//   zqlistener -f zqlistener.conf       serve (see listenerconfig.h)
//   zqlistener --hash-password          a password file entry from stdin
//
// Every wait has a time limit, every length from the terminal is bounded, a
// terminal that sends anything unexpected is disconnected. Failed logins are
// logged with the peer's address and slowed down; three end the connection.
#include "listenerconfig.h"
#include "pamauth.h"

#include "zqs/shared/fdpass.h"
#include "zqs/shared/reconnect.h"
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
#include <map>
#include <netinet/in.h>
#include <poll.h>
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
constexpr int RECONNECT_HOLD_S = 150;      // beyond the interpreter's default RECONNECT_TIME
constexpr int IDENTIFY_WAIT_S = 10;
constexpr std::size_t MAX_WAITING = 256;   // returning terminals or interpreters held at once

ListenerConfig g_config;
std::string g_runFolder;                   // holds the local socket
std::string g_localSocket;
int g_brokerChildEnd = -1;                 // children hand reconnecting terminals back here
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

const LabelEntry* initiation(SslConnection& c, const SocketPacket& m)
{
    InitMessage init;
    if (!parseInitMessage(m.payload(), m.payloadLength(), init))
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
        std::string why = "unknown user or wrong password";
        bool accepted = false;
        if (!g_config.passwordFile.empty())
            accepted = checkPassword(g_config.passwordFile, credentials.user, credentials.password);
        else if (!g_config.pamService.empty())
            accepted = pamAuthenticate(g_config.pamService, credentials.user, credentials.password, why);
        if (accepted) {
            logLine("user %s logged in", credentials.user.c_str());
            return credentials.user;
        }
        logLine("failed login for user %s (%s)", credentials.user.c_str(), why.c_str());
        ::sleep(FAILED_LOGIN_PAUSE_S);
        const char text[] = "The user name or password is incorrect.";
        if (!sendFrame(c, 16, text, sizeof text))
            endChild(&c, nullptr);
    }
    endChild(&c, "too many failed logins");
}

constexpr std::int32_t LOGOFF_MESSAGE = 22;

std::string hexOf(const std::uint8_t* p, std::size_t n)
{
    std::string out;
    char two[3];
    for (std::size_t i = 0; i < n; ++i) {
        std::snprintf(two, sizeof two, "%02x", p[i]);
        out += two;
    }
    return out;
}

// A terminal coming back with its reconnect id: acknowledged, told that its
// connection now belongs to its interpreter, and handed to the main process,
// which passes it on once that interpreter asks.
[[noreturn]] void terminalReconnect(std::unique_ptr<SslConnection> c, const SocketPacket& request)
{
    if (request.getLength() != RECONNECT_TERMINAL_FRAME)
        endChild(c.get(), "a malformed reconnect request");
    logLine("reconnect request from a terminal");
    if (!sendFrame(*c, RECONNECT_TERMINAL_ACK, nullptr, 0) || !sendFrame(*c, RECONNECT_HANDED_OVER, nullptr, 0))
        endChild(c.get(), "the reconnect answer could not be sent");
    if (c->shutdown() != 0)
        endChild(nullptr, c->errorText().c_str());
    const int socket = c->socket();
    c.reset();
    SocketPacket hand(RECONNECT_ID_LENGTH, RECONNECT_TERMINAL_REQUEST);
    std::memcpy(hand.payload(), request.payload(), RECONNECT_ID_LENGTH);
    if (!sendLocalFrame(g_brokerChildEnd, hand, socket))
        endChild(nullptr, "the terminal could not be handed to the main process");
    std::_Exit(0);
}

// Our listener keeps no sessions across logins: a logoff is only noted.
[[noreturn]] void terminalLogoff(SslConnection& c, const SocketPacket& m)
{
    if (m.payloadLength() != 16)
        endChild(&c, "a malformed logoff message");
    logLine("logoff of session %s", hexOf(m.payload(), 16).c_str());
    c.shutdown(2000);
    std::_Exit(0);
}

[[noreturn]] void startServer(int socket, const LabelEntry& label, const std::string& user)
{
    if (::chdir(label.directory.c_str()) != 0)
        endChild(nullptr, ("the folder of the label cannot be entered: " + label.directory).c_str());
    int flags = ::fcntl(socket, F_GETFD);
    ::fcntl(socket, F_SETFD, flags & ~FD_CLOEXEC);
    ::setenv("ZQ_TLS_CERT", g_config.certFile.c_str(), 1);
    ::setenv("ZQ_TLS_KEY", g_config.keyFile.c_str(), 1);
    ::setenv(LISTENER_SOCKET_VARIABLE, g_localSocket.c_str(), 1);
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
        auto first = receiveFrame(*c, INIT_WAIT_MS);
        if (!first)
            endChild(c.get(), "no initiation message from the terminal");
        if (first->getMessageId() == RECONNECT_TERMINAL_REQUEST)
            terminalReconnect(std::move(c), *first);
        if (first->getMessageId() == LOGOFF_MESSAGE)
            terminalLogoff(*c, *first);
        if (first->getMessageId() != 1)
            endChild(c.get(), "no initiation message from the terminal");
        label = initiation(*c, *first);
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

// ---- pairing reconnecting terminals with their interpreters (main process) ----------

struct Waiting {
    int fd = -1;
    std::time_t until = 0;
};

struct Broker {
    std::map<std::string, Waiting> terminals;   // by reconnect id: the terminal's socket
    std::map<std::string, Waiting> servers;     // by reconnect id: the interpreter's local connection
    std::map<int, std::time_t> unidentified;    // interpreters that have not asked yet
};
Broker g_broker;

void pair(const std::string& id)
{
    auto t = g_broker.terminals.find(id);
    auto s = g_broker.servers.find(id);
    if (t == g_broker.terminals.end() || s == g_broker.servers.end())
        return;
    SocketPacket hand(0, RECONNECT_SOCKET);
    if (sendLocalFrame(s->second.fd, hand, t->second.fd))
        logLine("terminal handed back to its interpreter");
    else
        logLine("the terminal could not be handed to its interpreter: %s", std::strerror(errno));
    ::close(t->second.fd);
    ::close(s->second.fd);
    g_broker.terminals.erase(t);
    g_broker.servers.erase(s);
}

void keep(std::map<std::string, Waiting>& where, const std::string& id, int fd)
{
    auto old = where.find(id);
    if (old != where.end()) {
        ::close(old->second.fd);
        where.erase(old);
    }
    if (where.size() >= MAX_WAITING) {
        logLine("too many reconnects waiting; one more refused");
        ::close(fd);
        return;
    }
    where[id] = Waiting{fd, std::time(nullptr) + RECONNECT_HOLD_S};
    pair(id);
}

void terminalFromChild(int brokerMainEnd)
{
    std::unique_ptr<SocketPacket> m;
    int fd = -1;
    if (receiveLocalFrame(brokerMainEnd, 0, m, fd) != 1)
        return;
    if (fd < 0 || m->getMessageId() != RECONNECT_TERMINAL_REQUEST || m->payloadLength() != RECONNECT_ID_LENGTH) {
        if (fd >= 0)
            ::close(fd);
        return;
    }
    keep(g_broker.terminals, std::string(reinterpret_cast<const char*>(m->payload()), RECONNECT_ID_LENGTH), fd);
}

// An interpreter that gave up (or ended) while waiting.
void dropClosedServers(const std::vector<pollfd>& polled)
{
    for (const pollfd& p : polled) {
        if (!(p.revents & (POLLHUP | POLLERR | POLLIN)))
            continue;
        for (auto it = g_broker.servers.begin(); it != g_broker.servers.end(); ++it)
            if (it->second.fd == p.fd) {
                ::close(p.fd);
                g_broker.servers.erase(it);
                break;
            }
    }
}

void removeRunFolder(int)
{
    ::unlink(g_localSocket.c_str());
    ::rmdir(g_runFolder.c_str());
    std::_Exit(0);
}

// The private folder and the local socket interpreters reconnect through.
int openLocalSocket()
{
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/zqlistener.XXXXXX";
    if (!::mkdtemp(pattern.data())) {
        std::fprintf(stderr, "zqlistener: no private folder for the reconnect socket: %s\n", std::strerror(errno));
        return -1;
    }
    g_runFolder = pattern;
    g_localSocket = g_runFolder + "/reconnect.sock";
    int s = listenLocalSocket(g_localSocket);
    if (s < 0)
        std::fprintf(stderr, "zqlistener: %s: %s\n", g_localSocket.c_str(), std::strerror(errno));
    return s;
}

void acceptInterpreter(int local)
{
    int s = ::accept4(local, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (s < 0)
        return;
    pid_t pid = 0;
    uid_t uid = 0;
    if (!localPeerCredentials(s, pid, uid) || uid != ::geteuid()) {
        logLine("a reconnect request from another account (uid %d) refused", int(uid));
        ::close(s);
        return;
    }
    if (g_broker.unidentified.size() >= MAX_WAITING) {
        ::close(s);
        return;
    }
    g_broker.unidentified[s] = std::time(nullptr) + IDENTIFY_WAIT_S;
}

void interpreterAsks(int s)
{
    g_broker.unidentified.erase(s);
    std::unique_ptr<SocketPacket> m;
    int fd = -1;
    pid_t pid = 0;
    uid_t uid = 0;
    if (receiveLocalFrame(s, 0, m, fd) != 1 || fd >= 0 || m->getMessageId() != RECONNECT_SERVER_REQUEST ||
        m->getLength() != RECONNECT_SERVER_FRAME || !localPeerCredentials(s, pid, uid)) {
        if (fd >= 0)
            ::close(fd);
        logLine("a malformed reconnect request from an interpreter");
        ::close(s);
        return;
    }
    std::uint32_t claimed = 0;
    for (int i = 0; i < 4; ++i)
        claimed |= std::uint32_t(m->payload()[RECONNECT_ID_LENGTH + i]) << (8 * i);
    if (pid_t(claimed) != pid) {
        logLine("a reconnect request naming process %u from process %d refused", claimed, int(pid));
        ::close(s);
        return;
    }
    SocketPacket ack(0, RECONNECT_SERVER_ACK);
    sendLocalFrame(s, ack);
    logLine("interpreter %d waits for its terminal", int(pid));
    keep(g_broker.servers, std::string(reinterpret_cast<const char*>(m->payload()), RECONNECT_ID_LENGTH), s);
}

void expire(std::time_t t)
{
    for (auto it = g_broker.terminals.begin(); it != g_broker.terminals.end();)
        if (it->second.until < t) {
            logLine("a returning terminal found no interpreter");
            ::close(it->second.fd);
            it = g_broker.terminals.erase(it);
        } else {
            ++it;
        }
    for (auto it = g_broker.servers.begin(); it != g_broker.servers.end();)
        if (it->second.until < t) {
            SocketPacket cancel(0, RECONNECT_CANCELLED);
            sendLocalFrame(it->second.fd, cancel);
            ::close(it->second.fd);
            it = g_broker.servers.erase(it);
        } else {
            ++it;
        }
    for (auto it = g_broker.unidentified.begin(); it != g_broker.unidentified.end();)
        if (it->second < t) {
            ::close(it->first);
            it = g_broker.unidentified.erase(it);
        } else {
            ++it;
        }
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
    const int local = openLocalSocket();
    if (local < 0)
        return 2;
    int pairEnds[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pairEnds) != 0)
        return 2;
    const int brokerMainEnd = pairEnds[0];
    g_brokerChildEnd = pairEnds[1];
    ::signal(SIGCHLD, SIG_IGN); // children are reaped by the system
    ::signal(SIGPIPE, SIG_IGN);
    ::signal(SIGTERM, removeRunFolder);
    ::signal(SIGINT, removeRunFolder);
    logLine("listening on port %d", g_config.port);
    for (;;) {
        std::vector<pollfd> polled{{listener, POLLIN, 0}, {local, POLLIN, 0}, {brokerMainEnd, POLLIN, 0}};
        for (auto& u : g_broker.unidentified)
            polled.push_back({u.first, POLLIN, 0});
        std::vector<pollfd> waiting;
        for (auto& w : g_broker.servers)
            waiting.push_back({w.second.fd, POLLIN, 0});
        std::vector<pollfd> all = polled;
        all.insert(all.end(), waiting.begin(), waiting.end());
        if (::poll(all.data(), all.size(), 1000) < 0 && errno != EINTR)
            logLine("poll failed: %s", std::strerror(errno));
        std::copy(all.begin() + long(polled.size()), all.end(), waiting.begin());
        dropClosedServers(waiting);
        for (std::size_t i = 3; i < polled.size(); ++i)
            if (all[i].revents)
                interpreterAsks(all[i].fd);
        if (all[1].revents & POLLIN)
            acceptInterpreter(local);
        if (all[2].revents & POLLIN)
            terminalFromChild(brokerMainEnd);
        expire(std::time(nullptr));
        if (!(all[0].revents & POLLIN))
            continue;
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
            ::signal(SIGTERM, SIG_DFL);
            ::signal(SIGINT, SIG_DFL);
            ::close(listener);
            ::close(local);
            ::close(brokerMainEnd);
            for (auto& w : g_broker.servers)
                ::close(w.second.fd);
            for (auto& w : g_broker.terminals)
                ::close(w.second.fd);
            for (auto& u : g_broker.unidentified)
                ::close(u.first);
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
