// zqlistener: the listener service. Accepts terminals on its port; for each
// one a child process runs the initiation over TLS, the login (the security
// process) on the same connection, and then becomes the terminal's zqserver
// with the connection as its inherited socket.
//
// Reconnects: the line between a connection process and the main process
// stays open through the exec and becomes the interpreter's (see Broker):
// on it the interpreter tells its reconnect id at its start (message 23) and
// asks for its terminal once its link is down (message 9). The terminal,
// coming back on the port, asks with the same id; the main process pairs
// the two and passes the terminal's socket to the interpreter beside
// message 11. Whichever asks first waits, for RECONNECT_HOLD_S at most. A
// terminal naming an id no live interpreter holds takes no place: it is
// answered with message 12.
//
//   zqlistener -f zqlistener.conf       serve (see listenerconfig.h)
//   zqlistener --hash-password          a password file entry from stdin
//
// A connection that has sent nothing yet waits without a process until its
// first bytes (at most FIRST_FRAME_SECONDS). Against strangers: at most
// HANDSHAKES connections (and
// MAX_UNAUTHENTICATED_PER_ADDRESS from one address) may be in their
// handshake at once, some places kept for addresses that logged in before;
// when a newcomer finds no place, an idle handshake standing worse and past
// its first seconds is ended for it, else it waits in a line for a place
// given back, or for the lottery among the line's turns, which ends a
// handshake past its first seconds for the turn it draws a few times a
// second (see Admission); a full line of turns standing as well closes it
// at once (a connection's place is given
// back once its process has been reaped, or once it has become the terminal's interpreter, so no more processes than
// that exist at once, not even for a moment while one ends); a connection
// process must have TLS and the first message within FIRST_FRAME_SECONDS,
// each whole login answer within ANSWER_SECONDS and the whole login within
// HANDSHAKE_SECONDS (an alarm ends it wherever it waits); a frame header
// longer than the largest login message is refused before its body is
// read. Failed logins are counted in the main process per address, per
// user name and per pair of them (each connection process asks
// before it checks a password and reports the outcome), delayed, then
// locked out; each is logged with the peer's address. Three failures end a
// connection.
#include "listenerconfig.h"
#include "listenerframes.h"
#include "loginguard.h"
#include "pamauth.h"

#include "zqs/shared/fdpass.h"
#include "zqs/shared/listenerkey.h"
#include "zqs/shared/reconnect.h"
#include "zqs/shared/serialize.h"
#include "zqs/shared/sock.h"
#include "zqs/shared/sslconn.h"

#include <openssl/crypto.h>

#include <algorithm>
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
#include <pwd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace zq;
using namespace zqlistener;

namespace {

constexpr int MAX_LOGIN_ATTEMPTS = 3;
constexpr int CONTROL_ANSWER_WAIT_MS = 10000;
constexpr int RECONNECT_HOLD_S = 150;      // beyond the interpreter's default RECONNECT_TIME
constexpr std::size_t MAX_WAITING = 256;   // returning terminals held at once

ListenerConfig g_config;
FILE* g_log = stderr;
std::string g_peer;
std::string g_peerAddress;                 // without the port
int g_control = -1;                        // a connection process's line to the main process
std::time_t g_handshakeEnd = 0;
std::string g_passwordKey;                 // PASSWORD_KEY's bytes (connection processes)
volatile std::sig_atomic_t g_alarmForAnswer = 0; // the alarm set is a login answer's deadline
rlimit g_openFilesAtStart{};               // open files the interpreters may have (the listener raises its own)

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

std::string hexOf(const std::string& bytes)
{
    std::string out;
    char two[3];
    for (unsigned char b : bytes) {
        std::snprintf(two, sizeof two, "%02x", b);
        out += two;
    }
    return out;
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

// One frame within limitMs, no longer than the largest login message (its
// header alone is read before that is checked); null when none came, with
// the reason logged.
std::unique_ptr<SocketPacket> receiveFrame(SslConnection& c, int limitMs)
{
    bool got = false;
    if (c.waitForPacket(limitMs, got) != 0) {
        logLine("%s", c.errorText().c_str());
        return nullptr;
    }
    if (!got)
        return nullptr;
    return std::unique_ptr<SocketPacket>(c.takePacket());
}

// Milliseconds left of the whole handshake.
int handshakeLeftMs()
{
    return int(std::max<std::time_t>(1, g_handshakeEnd - std::time(nullptr)) * 1000);
}

std::unique_ptr<SslConnection> acceptTls(SSL_CTX* ctx, int socket)
{
    std::string error;
    auto c = SslConnection::create(ctx, socket, error);
    if (!c)
        endChild(nullptr, error.c_str());
    if (c->accept(std::min(handshakeLeftMs(), SSL_HANDSHAKE_LIMIT_MS)) != 0) {
        logLine("TLS handshake failed: %s", c->errorText().c_str());
        std::_Exit(1);
    }
    c->setFrameLimit(MAX_LOGIN_FRAME);
    return c;
}

const LabelEntry* initiation(SslConnection& c, const SocketPacket& m, std::string& sessionId)
{
    InitMessage init;
    if (!parseInitMessage(m.payload(), m.payloadLength(), init))
        endChild(&c, "no initiation message from the terminal");
    sessionId = init.sessionId;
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

// ---- the connection process's questions to the main process ----------------------

void report(std::int32_t type, const std::string& sessionId = "", const std::string& user = "")
{
    if (!sendLocalFrame(g_control, *makeControlReport(type, sessionId, user)))
        endChild(nullptr, "the main process cannot be reached");
}

std::unique_ptr<SocketPacket> answerFromMain(std::int32_t type)
{
    std::unique_ptr<SocketPacket> m;
    int fd = -1;
    if (receiveLocalFrame(g_control, CONTROL_ANSWER_WAIT_MS, m, fd) != 1 || fd >= 0 || m->getMessageId() != type)
        endChild(nullptr, "no answer from the main process");
    return m;
}

// Whether the terminal hangs up (or speaks out of turn) within seconds.
bool peerLeavesWithin(SslConnection& c, int seconds)
{
    pollfd p{c.socket(), POLLIN | POLLRDHUP, 0};
    const int n = ::poll(&p, 1, seconds * 1000);
    return n > 0 && p.revents != 0;
}

// Waits while the main process says so (a terminal that hangs up meanwhile
// ends its connection); false when the name or the address is locked out,
// with the seconds of the lock-out left.
bool mayCheckPassword(SslConnection& c, const std::string& user, int& lockedFor)
{
    for (;;) {
        report(CONTROL_LOGIN_ASK, "", user);
        auto m = answerFromMain(CONTROL_VERDICT);
        if (m->payloadLength() != 5)
            endChild(nullptr, "a malformed answer from the main process");
        const int seconds = int(readBigEndian32(m->payload() + 1));
        if (m->payload()[0] == VERDICT_GO)
            return true;
        if (m->payload()[0] == VERDICT_LOCKED) {
            logLine("login for user %s refused: locked out for %d s more", user.c_str(), seconds);
            lockedFor = seconds;
            return false;
        }
        if (peerLeavesWithin(c, std::clamp(seconds, 1, MAX_FAILURE_DELAY_S)))
            endChild(nullptr, "the terminal left while its login waited");
    }
}

bool checkCredentials(const PlainCredentials& credentials, std::string& why)
{
    if (!g_config.passwordFile.empty())
        return checkPassword(g_config.passwordFile, credentials.user, credentials.password);
    if (!g_config.pamService.empty())
        return pamAuthenticate(g_config.pamService, credentials.user, credentials.password, why);
    return false;
}

// What a terminal shows when its login is refused.
constexpr const char* WRONG_PASSWORD_TEXT = "The user name or password is incorrect.";
constexpr const char* NO_ATTEMPTS_LEFT_TEXT = "No attempts are left: the connection is closed.";

// A lock-out's reason, with its time left in whole minutes (rounded up).
std::string lockedOutText(int seconds)
{
    const int minutes = std::max(1, (seconds + 59) / 60);
    return "Too many failed logins: try again in " + std::to_string(minutes) +
           (minutes == 1 ? " minute." : " minutes.");
}

void sendText(SslConnection& c, std::int32_t type, const std::string& text)
{
    if (!sendFrame(c, type, text.c_str(), std::uint32_t(text.size() + 1)))
        endChild(&c, nullptr);
}

// The alarm at the whole handshake's end, or at until when that comes
// first (a login answer's deadline).
void armAlarm(std::time_t until = 0)
{
    const std::time_t now = std::time(nullptr);
    g_alarmForAnswer = until != 0 && until < g_handshakeEnd;
    ::alarm(unsigned(std::max<std::time_t>(1, (g_alarmForAnswer ? until : g_handshakeEnd) - now)));
}

// One answer to the question asked (plain or encrypted).
void readAnswer(SslConnection& c, bool encrypted, PlainCredentials& credentials)
{
    // A terminal whose user walks away gives its place back before the whole
    // login's bound. Once a frame has begun, its reader waits for the rest
    // byte by byte: the alarm (a second after the wait's own limit) bounds
    // the whole answer however slowly it trickles.
    const std::time_t asked = std::time(nullptr);
    armAlarm(asked + g_config.answerSeconds + 1);
    auto m = receiveFrame(c, std::min(handshakeLeftMs(), g_config.answerSeconds * 1000));
    armAlarm();
    if (!m && std::time(nullptr) - asked >= g_config.answerSeconds) {
        logLine("no login answer within %d s", g_config.answerSeconds);
        endChild(&c, nullptr);
    }
    const std::int32_t expected = encrypted ? SECURITY_ANSWER_ENCRYPTED : SECURITY_ANSWER_PLAIN;
    if (!m || m->getMessageId() != expected)
        endChild(&c, "no valid login answer from the terminal");
    const bool valid = encrypted ? readEncryptedAnswer(m->payload(), m->payloadLength(), g_passwordKey, credentials)
                                 : parsePlainAnswer(m->payload(), m->payloadLength(), credentials);
    OPENSSL_cleanse(m->payload(), m->payloadLength());
    if (!valid)
        endChild(&c, "no valid login answer from the terminal");
}

std::string login(SslConnection& c, const std::string& knownUser)
{
    const bool encrypted = !g_passwordKey.empty();
    if (!g_config.loginTitle.empty())
        sendText(c, SECURITY_TITLE, g_config.loginTitle);
    if (!g_config.loginMessage.empty())
        sendText(c, SECURITY_MESSAGE, g_config.loginMessage);
    if (!knownUser.empty() && !sendFrame(c, SECURITY_USER_NAME, knownUser.data(), std::uint32_t(knownUser.size())))
        endChild(&c, nullptr);
    for (int attempt = 1; attempt <= MAX_LOGIN_ATTEMPTS; ++attempt) {
        std::uint8_t left[4];
        writeBigEndian32(left, std::uint32_t(MAX_LOGIN_ATTEMPTS - attempt + 1));
        if (!sendFrame(c, SECURITY_VALUE, left, 4) ||
            !sendFrame(c, encrypted ? SECURITY_ASK_ENCRYPTED : SECURITY_ASK_PLAIN, nullptr, 0))
            endChild(&c, "the login request could not be sent");
        PlainCredentials credentials;
        readAnswer(c, encrypted, credentials);
        if (!credentials.confirmed)
            endChild(&c, "the user cancelled the login");
        int lockedFor = 0;
        if (!mayCheckPassword(c, credentials.user, lockedFor)) {
            sendText(c, SECURITY_MESSAGE, lockedOutText(lockedFor));
            endChild(&c, nullptr);
        }
        std::string why = "unknown user or wrong password";
        if (checkCredentials(credentials, why)) {
            report(CONTROL_LOGIN_OK, "", credentials.user);
            logLine("user %s logged in%s", credentials.user.c_str(), encrypted ? " (encrypted password)" : "");
            return credentials.user;
        }
        report(CONTROL_LOGIN_FAILED, "", credentials.user);
        logLine("failed login for user %s (%s)", credentials.user.c_str(), why.c_str());
        // The last refusal is the terminal's reason for the end of the connection.
        sendText(c, SECURITY_MESSAGE,
                 attempt < MAX_LOGIN_ATTEMPTS ? WRONG_PASSWORD_TEXT
                                              : std::string(WRONG_PASSWORD_TEXT) + " " + NO_ATTEMPTS_LEFT_TEXT);
    }
    endChild(&c, "too many failed logins");
}

// A terminal without a session id we know gets a new one.
void giveSessionId(SslConnection& c, const std::string& user)
{
    if (!sendFrame(c, SECURITY_ASK_SESSION_ID, nullptr, 0))
        endChild(&c, "the session id could not be asked for");
    auto m = receiveFrame(c, handshakeLeftMs());
    std::string id;
    if (!m || m->getMessageId() != SECURITY_SESSION_ID || !readSessionIdAnswer(*m, id))
        endChild(&c, "no valid session id from the terminal");
    report(CONTROL_SESSION_NEW, id, user);
    logLine("new session %s for user %s", hexOf(id).c_str(), user.c_str());
}

// A terminal coming back with its reconnect id: when an interpreter of ours
// holds that id, acknowledged, told that its connection now belongs to its
// interpreter, and handed to the main process on our line, which passes it
// on once that interpreter asks. Any other id is answered as a failed reconnect and
// takes no place in the main process (its handshake counts against its
// address as one that ended without a login).
[[noreturn]] void terminalReconnect(std::unique_ptr<SslConnection> c, const SocketPacket& request)
{
    std::string id;
    if (!readReconnectRequest(request, id))
        endChild(c.get(), "a malformed reconnect request");
    report(CONTROL_RECONNECT_ASK, id);
    auto held = answerFromMain(CONTROL_VERDICT);
    if (held->payloadLength() != 5)
        endChild(nullptr, "a malformed answer from the main process");
    if (held->payload()[0] != VERDICT_GO) {
        sendFrame(*c, RECONNECT_CANCELLED, nullptr, 0);
        endChild(c.get(), "a reconnect request naming an id no interpreter here holds refused");
    }
    logLine("reconnect request from a terminal");
    report(CONTROL_PROGRESS, std::string(1, char(PROGRESS_DONE)));
    if (!sendFrame(*c, RECONNECT_TERMINAL_ACK, nullptr, 0) || !sendFrame(*c, RECONNECT_HANDED_OVER, nullptr, 0))
        endChild(c.get(), "the reconnect answer could not be sent");
    if (c->shutdown() != 0)
        endChild(nullptr, c->errorText().c_str());
    const int socket = c->socket();
    c.reset();
    SocketPacket hand(RECONNECT_ID_LENGTH, RECONNECT_TERMINAL_REQUEST);
    std::memcpy(hand.payload(), id.data(), RECONNECT_ID_LENGTH);
    if (!sendLocalFrame(g_control, hand, socket))
        endChild(nullptr, "the terminal could not be handed to the main process");
    std::_Exit(0);
}

// A logoff ends the session id the terminal was given. The main process
// counts one naming no session it gave out against the address, as a
// handshake that ended without a login.
[[noreturn]] void terminalLogoff(SslConnection& c, const SocketPacket& m)
{
    std::string id;
    if (!readLogoff(m, id))
        endChild(&c, "a malformed logoff message");
    logLine("logoff of session %s", hexOf(id).c_str());
    report(CONTROL_SESSION_END, id);
    c.shutdown(2000);
    std::_Exit(0);
}

[[noreturn]] void startServer(int socket, const LabelEntry& label, const std::string& user)
{
    if (::chdir(label.directory.c_str()) != 0)
        endChild(nullptr, ("the folder of the label cannot be entered: " + label.directory).c_str());
    // The terminal's socket and our line are inherited (the line through a
    // wrapper script too); the line's number is in the environment.
    for (const int kept : {socket, g_control})
        ::fcntl(kept, F_SETFD, ::fcntl(kept, F_GETFD) & ~FD_CLOEXEC);
    ::setenv("ZQ_TLS_CERT", g_config.certFile.c_str(), 1);
    ::setenv("ZQ_TLS_KEY", g_config.keyFile.c_str(), 1);
    ::setenv(LISTENER_LINE_VARIABLE, std::to_string(g_control).c_str(), 1);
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
    // The interpreter runs with the limits the listener was given.
    if (g_openFilesAtStart.rlim_max != 0)
        ::setrlimit(RLIMIT_NOFILE, &g_openFilesAtStart);
    report(CONTROL_HANDED_OVER);
    ::alarm(0);
    // A session of its own: a Ctrl+C or hang-up meant for the listener's
    // terminal does not end every user's interpreter with it.
    ::setsid();
    ::execv(g_config.server.c_str(), argv.data());
    logLine("the interpreter %s cannot be started: %s", g_config.server.c_str(), std::strerror(errno));
    std::_Exit(1);
}

// The deadline of the handshake passed: the main process logs it.
void handshakeDeadline(int)
{
    std::uint8_t frame[SOCKET_PACKET_HEADER_LENGTH];
    writeBigEndian32(frame, SOCKET_PACKET_HEADER_LENGTH);
    writeBigEndian32(frame + 4, std::uint32_t(g_alarmForAnswer ? CONTROL_ANSWER_DEADLINE : CONTROL_DEADLINE));
    [[maybe_unused]] ssize_t sent = ::send(g_control, frame, sizeof frame, MSG_NOSIGNAL);
    std::_Exit(1);
}

[[noreturn]] void serveTerminal(int socket)
{
    ::signal(SIGCHLD, SIG_DFL);
    ::signal(SIGALRM, handshakeDeadline);
    const std::time_t start = std::time(nullptr);
    g_handshakeEnd = start + std::min(g_config.firstFrameSeconds, g_config.handshakeSeconds);
    ::alarm(unsigned(g_handshakeEnd - start));
    setNoBlock(socket);
    SSL_CTX* ctx = nullptr;
    std::string error;
    if (createServerSslContext(g_config.certFile, g_config.keyFile, ctx, error) != 0)
        endChild(nullptr, error.c_str());
    const LabelEntry* label = nullptr;
    std::string sessionId;
    {
        auto c = acceptTls(ctx, socket);
        report(CONTROL_PROGRESS, std::string(1, char(PROGRESS_SECURED)));
        auto first = receiveFrame(*c, handshakeLeftMs());
        if (!first)
            endChild(c.get(), "no initiation message from the terminal");
        g_handshakeEnd = start + g_config.handshakeSeconds;
        ::alarm(unsigned(std::max<std::time_t>(1, g_handshakeEnd - std::time(nullptr))));
        if (first->getMessageId() == RECONNECT_TERMINAL_REQUEST)
            terminalReconnect(std::move(c), *first);
        if (first->getMessageId() == LISTENER_LOGOFF)
            terminalLogoff(*c, *first);
        if (first->getMessageId() != LISTENER_INIT)
            endChild(c.get(), "no initiation message from the terminal");
        label = initiation(*c, *first, sessionId);
        report(CONTROL_PROGRESS, std::string(1, char(PROGRESS_INITIATED)));
        if (c->shutdown(handshakeLeftMs()) != 0)
            endChild(nullptr, c->errorText().c_str());
    }
    std::string user;
    {
        std::string knownUser;
        if (g_config.sessionIds && !isNullId(sessionId)) {
            report(CONTROL_SESSION_ASK, sessionId);
            auto known = answerFromMain(CONTROL_SESSION_USER);
            knownUser.assign(reinterpret_cast<const char*>(known->payload()), known->payloadLength());
            if (!knownUser.empty())
                logLine("a terminal of session %s returns", hexOf(sessionId).c_str());
        }
        auto c = acceptTls(ctx, socket);
        user = login(*c, knownUser);
        if (g_config.sessionIds && knownUser.empty())
            giveSessionId(*c, user);
        if (!sendFrame(*c, SECURITY_USER_NAME, user.data(), std::uint32_t(user.size())) ||
            !sendFrame(*c, SECURITY_ACCEPTED, nullptr, 0))
            endChild(c.get(), "the login answer could not be sent");
        if (c->shutdown(handshakeLeftMs()) != 0)
            endChild(nullptr, c->errorText().c_str());
    }
    freeSslContext(ctx);
    startServer(socket, *label, user);
}

// ---- interpreters and their returning terminals (main process) ----------------------
//
// A connection process's line to us stays open through its exec: the
// interpreter keeps it for its life, behind any wrapper script that runs it
// without exec, and a process not started here has none. On it the
// interpreter tells its reconnect id at its start (message 23: answered 10,
// or 12 when another line holds that id or this line told one already)
// and, once its link is down, asks for its terminal (message 9: 10, then 11 with the terminal's socket, or 12
// after RECONNECT_HOLD_S). The line's end forgets its id.

struct Interpreter {
    pid_t pid = -1;                 // the process started for it (a wrapper's, maybe)
    std::string id;                 // its reconnect id; empty until told
    std::time_t waitingUntil = 0;   // it asked for its terminal (its link is down); 0: not waiting
    int letBack = 0;                // terminals let back without a strike since letBackSince
    std::time_t letBackSince = 0;
};

struct Returning {
    int fd = -1;                    // the terminal's socket
    std::time_t until = 0;
    std::string owes;               // the address it counts against unless its interpreter takes it
};

struct Broker {
    std::map<int, Interpreter> lines;             // by our end of the line
    std::map<std::string, int> lineOf;            // reconnect id: its line
    std::map<std::string, Returning> terminals;   // returning terminals by reconnect id
};
Broker g_broker;

Interpreter* interpreterOf(const std::string& id)
{
    auto line = g_broker.lineOf.find(id);
    return line == g_broker.lineOf.end() ? nullptr : &g_broker.lines.at(line->second);
}

// Whether the peer of a held terminal's socket is still there (it may have
// sent its next TLS hello already; only its end counts).
bool peerStays(int fd)
{
    pollfd p{fd, POLLRDHUP, 0};
    return ::poll(&p, 1, 0) == 0;
}

// How a returning terminal counts against its address. It comes back
// cleanly only while its interpreter waits for it; one that comes while its
// interpreter has not yet seen its link break (a half-open link) counts
// unless its interpreter takes it; one that comes while another that is
// still there holds its place, or past LET_BACK_AT_MOST in
// LET_BACK_WINDOW_S, counts at once: a crowd that knows a live id of its
// own gains nothing by naming it.
enum class Return { CLEAN, OWED, COUNTED };
constexpr int LET_BACK_AT_MOST = 3;
constexpr int LET_BACK_WINDOW_S = 60;
Return howItComesBack(Interpreter& in, std::time_t now)
{
    auto held = g_broker.terminals.find(in.id);
    if (held != g_broker.terminals.end() && peerStays(held->second.fd))
        return Return::COUNTED;
    if (now - in.letBackSince > LET_BACK_WINDOW_S) {
        in.letBack = 0;
        in.letBackSince = now;
    }
    if (++in.letBack > LET_BACK_AT_MOST)
        return Return::COUNTED;
    return in.waitingUntil != 0 ? Return::CLEAN : Return::OWED;
}

void strike(const std::string& address);

void answerLine(int line, std::int32_t type)
{
    SocketPacket answer(0, type);
    sendLocalFrame(line, answer);
}

void pair(const std::string& id)
{
    auto t = g_broker.terminals.find(id);
    Interpreter* in = interpreterOf(id);
    if (t == g_broker.terminals.end() || !in || in->waitingUntil == 0)
        return;
    SocketPacket hand(0, RECONNECT_SOCKET);
    if (sendLocalFrame(g_broker.lineOf.at(id), hand, t->second.fd))
        logLine("terminal handed back to its interpreter");
    else
        logLine("the terminal could not be handed to its interpreter: %s", std::strerror(errno));
    ::close(t->second.fd);
    g_broker.terminals.erase(t);
    in->waitingUntil = 0;
}

// A terminal handed on by a connection process: held for its interpreter
// (in place of one held before for the same id, which then counts against
// its address if it owed that).
void holdTerminal(const std::string& id, int fd, const std::string& owes)
{
    // Its interpreter may have ended meanwhile.
    if (!interpreterOf(id)) {
        ::close(fd);
        return;
    }
    if (auto old = g_broker.terminals.find(id); old != g_broker.terminals.end()) {
        if (!old->second.owes.empty())
            strike(old->second.owes);
        ::close(old->second.fd);
        g_broker.terminals.erase(old);
    }
    if (g_broker.terminals.size() >= MAX_WAITING) {
        logLine("too many reconnects waiting; one more refused");
        ::close(fd);
        return;
    }
    g_broker.terminals[id] = Returning{fd, std::time(nullptr) + RECONNECT_HOLD_S, owes};
    pair(id);
}

// An interpreter's line ended (the interpreter is gone): its id is
// forgotten and a terminal held for it let go.
void endLine(int line)
{
    auto it = g_broker.lines.find(line);
    if (it == g_broker.lines.end())
        return;
    const std::string id = it->second.id;
    if (!id.empty()) {
        g_broker.lineOf.erase(id);
        if (auto t = g_broker.terminals.find(id); t != g_broker.terminals.end()) {
            ::close(t->second.fd);
            g_broker.terminals.erase(t);
        }
    }
    g_broker.lines.erase(it);
    ::close(line);
}

// One message from an interpreter on its line.
void interpreterAsks(int line)
{
    Interpreter& in = g_broker.lines.at(line);
    std::unique_ptr<SocketPacket> m;
    int fd = -1;
    const int got = receiveLocalFrame(line, 0, m, fd);
    if (got == 0)
        return;
    std::string id;
    pid_t claimed = 0;
    if (got < 0 || fd >= 0 || !readInterpreterRequest(*m, id, claimed)) {
        if (fd >= 0)
            ::close(fd);
        if (got > 0)
            logLine("a malformed message from interpreter %d: its line closed", int(in.pid));
        endLine(line);
        return;
    }
    if (m->getMessageId() == RECONNECT_SERVER_REGISTER) {
        // The line's id is told once, at the interpreter's start: a process
        // that copied the line (a wrapper's other children) cannot swap it.
        if (!in.id.empty()) {
            logLine("a second reconnect id told over the line of interpreter %d refused", int(in.pid));
            answerLine(line, RECONNECT_CANCELLED);
            return;
        }
        auto other = g_broker.lineOf.find(id);
        if (other != g_broker.lineOf.end() && other->second != line) {
            logLine("a reconnect id another interpreter holds, told by interpreter %d, refused", int(in.pid));
            answerLine(line, RECONNECT_CANCELLED);
            return;
        }
        in.id = id;
        g_broker.lineOf[id] = line;
        answerLine(line, RECONNECT_SERVER_ACK);
        return;
    }
    if (id != in.id) {
        logLine("interpreter %d asked for a terminal not its own: refused", int(in.pid));
        answerLine(line, RECONNECT_CANCELLED);
        return;
    }
    answerLine(line, RECONNECT_SERVER_ACK);
    logLine("interpreter %d waits for its terminal", int(claimed));
    in.waitingUntil = std::time(nullptr) + RECONNECT_HOLD_S;
    pair(id);
}

// Ctrl+C or SIGTERM ends the listener alone: the interpreters run on (each
// in a session of its own), but their lines end with it.
void quit(int) { std::_Exit(0); }

// ---- connection processes (main process) ------------------------------------------

struct Child {
    pid_t pid = -1;
    long place = Admission::NONE;
    std::string address;
    std::string peer;          // address:port, for the log
    std::string checking;      // a user whose password check is under way
    bool checkingKnown = false;
    bool reaped = false;       // it ended and was reaped before its line was seen closed
    Progress progress = PROGRESS_CONNECTED;
    bool loggedIn = false;
    std::string returning;     // the reconnect id its terminal was let back with
    bool owesStrike = false;   // that terminal counts against the address unless held
    bool dropped = false;      // ended by us to make room: not held against its address
};
std::map<int, Child> g_children;   // by the main process's end of the child's line
// Connection processes whose line is closed but that have not been reaped
// yet: each keeps its place until it is gone.
std::map<pid_t, long> g_ending;
// A newcomer whose place a dropped handshake gave up starts once that
// handshake's process has been reaped: never more connection processes
// than places, and the main process never waits for one to die.
struct Newcomer {
    int socket = -1;
    long place = Admission::NONE;
    std::string address;
    std::string peer;
};
std::map<pid_t, Newcomer> g_newcomers;   // by the process each waits for
std::map<long, Newcomer> g_waiting;      // newcomers in the line for a place, by turn
// Connections that have sent nothing yet: held without a process, place or
// turn until their first bytes come (a terminal's TLS hello follows its
// connect at once), closed at the first message's deadline. A crowd of
// silent connections costs a descriptor each, no process.
struct Silent {
    std::string address;
    std::string peer;
    std::time_t since = 0;
};
std::map<int, Silent> g_silent;          // by socket
std::map<std::string, int> g_silentOf;   // address: its silent connections
constexpr std::size_t MAX_SILENT = MAX_WAITING_NEWCOMERS;
int g_listenSocket = -1;
void startConnection(const Newcomer& n);
void placeNewcomer(const Newcomer& n, long victim);
enum class Spoke { NOT_YET, YES, HUNG_UP };
Spoke firstBytes(int s);
void holdSilent(int s, const std::string& address, const std::string& peer);
void silentEnded(int s, const std::string& address, const std::string& peer, const char* how);
void admitConnection(int s, const std::string& address, const std::string& peerText);
void closeWaiting(long turn, const char* why);
Admission g_admission;
LoginGuard g_guard;
SessionStore g_sessions;

// Log lines that an attack could repeat many times a second: at most one
// a second of each kind, saying how many were left out.
class LogThrottle {
public:
    explicit LogThrottle(int seconds = 1) : m_seconds(seconds) {}
    // Whether to log now; unlogged() then tells how many were skipped.
    bool due()
    {
        const std::time_t now = std::time(nullptr);
        if (now - m_last < m_seconds) {
            ++m_skipped;
            return false;
        }
        m_last = now;
        m_reported = m_skipped;
        m_skipped = 0;
        return true;
    }
    int unlogged() const { return m_reported; }

private:
    int m_seconds;
    std::time_t m_last = 0;
    int m_skipped = 0;
    int m_reported = 0;
};

// Whether the password file (or the machine, with PAM) has this user.
bool isKnownName(const std::string& user)
{
    if (!g_config.passwordFile.empty())
        return hasPasswordEntry(g_config.passwordFile, user);
    if (g_config.pamService.empty())
        return false;
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> buffer(16384);
    return ::getpwnam_r(user.c_str(), &entry, buffer.data(), buffer.size(), &found) == 0 && found;
}

// A full table of failed logins forgets its oldest records: said in the
// log, once a minute at most.
void noteForgottenRecords()
{
    static std::size_t seen = 0;
    static LogThrottle throttle(60);
    if (g_guard.forgotten() == seen)
        return;
    seen = g_guard.forgotten();
    if (throttle.due())
        logLine("the table of failed logins is full (%d records of each kind): the least recently used are "
                "forgotten (%zu so far)",
                g_config.failureRecords, seen);
}

// A handshake of address ended without a login: counted against it (said
// in the log when the count reaches its top).
void strike(const std::string& address)
{
    static LogThrottle throttle;
    if (g_admission.strike(address, std::time(nullptr)) && throttle.due())
        logLine("handshakes from %s now rank last: %d ended without a login lately (%d more unlogged)", address.c_str(),
                PENALTY_STRIKES, throttle.unlogged());
}

void endChildRecord(int fd)
{
    auto it = g_children.find(fd);
    if (it == g_children.end())
        return;
    const Child& child = it->second;
    if (!child.checking.empty())
        g_guard.abandoned(child.checking, child.address, child.checkingKnown);
    if ((!child.loggedIn && child.progress != PROGRESS_DONE && !child.dropped) || child.owesStrike)
        strike(child.address);
    // A process that tells its end (or whose line we drop) still exists for
    // a moment: its place is given back when it has been reaped.
    if (child.reaped)
        g_admission.release(child.place);
    else
        g_ending[child.pid] = child.place;
    g_children.erase(it);
    ::close(fd);
}

// A connection process about to become the terminal's interpreter: its
// place is given back and its line becomes the interpreter's.
void becomeInterpreter(int fd)
{
    const Child& child = g_children.at(fd);
    g_admission.release(child.place);
    g_broker.lines[fd].pid = child.pid;
    g_children.erase(fd);
}

// A child ended since the last reaping (set by SIGCHLD).
volatile std::sig_atomic_t g_childrenEnded = 1;

// Every child that has ended is reaped (the interpreters that connection
// processes became, too); a connection process gives back its place. Only
// after a SIGCHLD: on a busy machine each wait costs milliseconds of kernel
// time, and a wait on every turn of the loop kept the main process from
// answering its connection processes in time.
void reapChildren()
{
    if (!g_childrenEnded)
        return;
    g_childrenEnded = 0;
    for (;;) {
        int status = 0;
        const pid_t pid = ::waitpid(-1, &status, WNOHANG);
        if (pid <= 0)
            return;
        if (auto w = g_newcomers.find(pid); w != g_newcomers.end()) {
            const Newcomer n = w->second;
            g_newcomers.erase(w);
            startConnection(n);
        }
        if (auto e = g_ending.find(pid); e != g_ending.end()) {
            g_admission.release(e->second);
            g_ending.erase(e);
            continue;
        }
        for (auto& c : g_children)
            if (c.second.pid == pid)
                c.second.reaped = true;
    }
}

// SIGCHLD wakes the main loop's poll, which then reaps.
void childEnded(int) { g_childrenEnded = 1; }

void answerVerdict(int fd, const GuardVerdict& v)
{
    SocketPacket answer(5, CONTROL_VERDICT);
    answer.payload()[0] = v.kind;
    writeBigEndian32(answer.payload() + 1, std::uint32_t(v.seconds));
    sendLocalFrame(fd, answer);
}

// One report from a connection process.
void childReports(int fd)
{
    auto it = g_children.find(fd);
    if (it == g_children.end())
        return;
    Child& child = it->second;
    std::unique_ptr<SocketPacket> m;
    int passed = -1;
    const int got = receiveLocalFrame(fd, 0, m, passed);
    if (got == 0)
        return;
    if (got < 0) {
        endChildRecord(fd);
        return;
    }
    // The terminal it let back, for the interpreter that holds its id.
    if (passed >= 0 && !child.returning.empty() && m->getMessageId() == RECONNECT_TERMINAL_REQUEST &&
        m->payloadLength() == RECONNECT_ID_LENGTH &&
        std::memcmp(m->payload(), child.returning.data(), RECONNECT_ID_LENGTH) == 0) {
        holdTerminal(child.returning, passed, child.owesStrike ? child.address : std::string());
        child.owesStrike = false;
        child.returning.clear();
        return;
    }
    ControlReport r;
    if (passed >= 0 || !readControlReport(*m, r)) {
        if (passed >= 0)
            ::close(passed);
        endChildRecord(fd);
        return;
    }
    const std::time_t now = std::time(nullptr);
    const char* peer = child.peer.c_str();
    switch (r.type) {
    case CONTROL_LOGIN_ASK: {
        if (!child.checking.empty()) {
            endChildRecord(fd);
            return;
        }
        const bool known = isKnownName(r.user);
        const GuardVerdict v = g_guard.ask(r.user, child.address, known, now);
        // Answered: worth more than a handshake that has sent nothing, also
        // while its check is delayed.
        g_admission.setProgress(child.place, PROGRESS_ANSWERED);
        noteForgottenRecords();
        if (v.kind == VERDICT_GO) {
            child.checking = r.user;
            child.checkingKnown = known;
            g_admission.setBusy(child.place, true);
        }
        if (v.kind == VERDICT_LOCKED)
            logLine("login of %s from %s refused during its lock-out (%d s left)", r.user.c_str(), peer, v.seconds);
        answerVerdict(fd, v);
        break;
    }
    case CONTROL_LOGIN_FAILED:
    case CONTROL_LOGIN_OK:
        if (child.checking != r.user) {
            endChildRecord(fd);
            return;
        }
        child.checking.clear();
        if (r.type == CONTROL_LOGIN_OK) {
            // Logged in: its place is no longer given to a newcomer.
            g_guard.succeeded(r.user, child.address, child.checkingKnown, now);
            g_admission.remember(r.user, child.address);
            child.loggedIn = true;
        } else {
            g_admission.setBusy(child.place, false);
            g_admission.setProgress(child.place, PROGRESS_INITIATED);
            const int locked = g_guard.failed(r.user, child.address, child.checkingKnown, now);
            logLine("failed login of %s from %s", r.user.c_str(), peer);
            if (locked & LoginGuard::LOCKED_PAIR)
                logLine("logins of %s from %s locked out for %d s", r.user.c_str(), child.address.c_str(),
                        LOCK_SECONDS);
            if (locked & LoginGuard::LOCKED_NAME)
                logLine("logins of %s locked out for %d s but from addresses it logged in from before",
                        r.user.c_str(), LOCK_SECONDS);
            if (locked & LoginGuard::LOCKED_ADDRESS)
                logLine("logins from %s locked out for %d s", child.address.c_str(), LOCK_SECONDS);
        }
        noteForgottenRecords();
        break;
    case CONTROL_SESSION_ASK: {
        std::string user;
        g_sessions.find(r.sessionId, user);
        sendLocalFrame(fd, *makeControlReport(CONTROL_SESSION_USER, "", user));
        break;
    }
    case CONTROL_SESSION_NEW:
        g_sessions.add(r.sessionId, r.user);
        break;
    case CONTROL_SESSION_END: {
        static LogThrottle throttle;
        // The logoff of a session given out here ends its handshake's
        // business; any other counts against its address when it ends.
        if (g_sessions.remove(r.sessionId))
            child.progress = PROGRESS_DONE;
        else if (throttle.due())
            logLine("logoff of a session not known here, from %s (%d more unlogged)", peer, throttle.unlogged());
        break;
    }
    case CONTROL_RECONNECT_ASK: {
        // A terminal naming a live interpreter's id is let back; unless it
        // comes back cleanly, it still counts against its address.
        Interpreter* in = interpreterOf(r.sessionId);
        if (in) {
            const Return how = howItComesBack(*in, now);
            if (how == Return::COUNTED)
                strike(child.address);
            child.owesStrike = how == Return::OWED;
            child.returning = r.sessionId;
        }
        answerVerdict(fd, GuardVerdict{in ? VERDICT_GO : VERDICT_LOCKED, 0});
        break;
    }
    case CONTROL_HANDED_OVER:
        becomeInterpreter(fd);
        break;
    case CONTROL_DEADLINE:
        logLine("the handshake with %s passed its deadline: connection closed", peer);
        endChildRecord(fd);
        break;
    case CONTROL_ANSWER_DEADLINE:
        logLine("no whole login answer from %s within %d s: connection closed", peer, g_config.answerSeconds);
        endChildRecord(fd);
        break;
    case CONTROL_PROGRESS:
        // Progress only goes forward here; the main process itself marks
        // an answer and takes it back after a failure.
        if (r.progress > child.progress) {
            child.progress = r.progress;
            if (r.progress != PROGRESS_DONE)
                g_admission.setProgress(child.place, r.progress);
        }
        break;
    }
}

// Too many handshakes under way and waiting: the connection is closed at once.
void refuse(int s, const std::string& peer)
{
    static LogThrottle throttle;
    ::close(s);
    if (throttle.due())
        logLine("connection from %s refused: %d handshakes under way, %d waiting (%d more refused unlogged)",
                peer.c_str(), g_admission.total(), g_admission.waiting(), throttle.unlogged());
}

// The handshake in place is ended to make room for a newcomer, which takes
// its place at once; the process the newcomer waits for (0: none).
pid_t dropHandshake(long place, const std::string& newcomer)
{
    static LogThrottle throttle;
    pid_t dying = 0;
    for (auto& [fd, child] : g_children)
        if (child.place == place) {
            if (throttle.due())
                logLine("handshake with %s dropped to make room for %s (%d more dropped unlogged)",
                        child.peer.c_str(), newcomer.c_str(), throttle.unlogged());
            if (!child.reaped) {
                ::kill(child.pid, SIGKILL);
                dying = child.pid;
            }
            // Its place is given back now; the newcomer's process waits.
            child.reaped = true;
            child.dropped = true;
            endChildRecord(fd);
            return dying;
        }
    for (auto e = g_ending.begin(); e != g_ending.end(); ++e)
        if (e->second == place) {
            ::kill(e->first, SIGKILL);
            dying = e->first;
            g_ending.erase(e);
            break;
        }
    // A newcomer still waiting hands its wait on.
    for (auto w = g_newcomers.begin(); w != g_newcomers.end(); ++w)
        if (w->second.place == place) {
            ::close(w->second.socket);
            dying = w->first;
            g_newcomers.erase(w);
            break;
        }
    g_admission.release(place);
    return dying;
}

void expire(std::time_t t)
{
    for (auto it = g_broker.terminals.begin(); it != g_broker.terminals.end();)
        if (it->second.until < t) {
            logLine("a returning terminal found no interpreter");
            if (!it->second.owes.empty())
                strike(it->second.owes);
            ::close(it->second.fd);
            it = g_broker.terminals.erase(it);
        } else {
            ++it;
        }
    for (auto& [line, in] : g_broker.lines)
        if (in.waitingUntil != 0 && in.waitingUntil < t) {
            answerLine(line, RECONNECT_CANCELLED);
            in.waitingUntil = 0;
        }
}

// Each place, turn in the line and returning terminal holds a descriptor
// here: the soft limit is raised as far as the hard one allows, and the
// line shortened to what fits.
constexpr int SPARE_DESCRIPTORS = 64;
int g_spare = -1;  // given up for a moment to refuse a connection when none is left
void allowOpenFiles()
{
    ::getrlimit(RLIMIT_NOFILE, &g_openFilesAtStart);
    const rlim_t wanted = rlim_t(g_admission.places()) * 2 + MAX_WAITING_NEWCOMERS + MAX_WAITING + SPARE_DESCRIPTORS;
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < wanted) {
        files.rlim_cur = files.rlim_max == RLIM_INFINITY ? wanted : std::min(wanted, files.rlim_max);
        ::setrlimit(RLIMIT_NOFILE, &files);
        ::getrlimit(RLIMIT_NOFILE, &files);
    }
    const rlim_t others = rlim_t(g_admission.places()) * 2 + MAX_WAITING + SPARE_DESCRIPTORS;
    if (files.rlim_cur < wanted) {
        g_admission.limitLine(files.rlim_cur > others ? std::size_t(files.rlim_cur - others) : 1);
        logLine("only %llu files may be open: the line of newcomers holds %zu", (unsigned long long)files.rlim_cur,
                g_admission.lineLimit());
    }
    g_spare = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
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
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(s, 128) != 0) {
        std::fprintf(stderr, "zqlistener: port %d: %s\n", port, std::strerror(errno));
        return -1;
    }
    return s;
}

const char USAGE[] =
    "usage: zqlistener [-f zqlistener.conf]   serve terminals (the file in the current folder by default)\n"
    "       zqlistener --hash-password        read a password on standard input and print its\n"
    "                                         password file entry\n"
    "       zqlistener --help                 this text\n";

// One waiting connection taken; false when none was there.
bool acceptTerminal()
{
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    int s = ::accept4(g_listenSocket, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
    if (s < 0) {
        if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
            static LogThrottle throttle;
            if (throttle.due())
                logLine("accept failed: %s (%d more unlogged)", std::strerror(errno), throttle.unlogged());
        }
        // No descriptor left: the connection is taken and closed with the
        // spare one, else it would stay waiting and wake every poll.
        if ((errno == EMFILE || errno == ENFILE) && g_spare >= 0) {
            ::close(g_spare);
            const int refused = ::accept4(g_listenSocket, nullptr, nullptr, SOCK_CLOEXEC);
            if (refused >= 0)
                ::close(refused);
            g_spare = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        }
        return false;
    }
    char ip[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &peer.sin_addr, ip, sizeof ip);
    const std::string address = ip;
    const std::string peerText = address + ":" + std::to_string(ntohs(peer.sin_port));
    switch (firstBytes(s)) {
    case Spoke::NOT_YET:
        holdSilent(s, address, peerText);
        return true;
    case Spoke::HUNG_UP:
        silentEnded(s, address, peerText, "closed before it spoke");
        return true;
    case Spoke::YES:
        break;
    }
    admitConnection(s, address, peerText);
    return true;
}

// Whether a connection has sent its first bytes.
Spoke firstBytes(int s)
{
    char byte;
    const ssize_t n = ::recv(s, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n > 0)
        return Spoke::YES;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return Spoke::NOT_YET;
    return Spoke::HUNG_UP;
}

// A connection that ended (or was ended) before it spoke: it ended without
// a login, as a handshake would have.
void silentEnded(int s, const std::string& address, const std::string& peer, const char* how)
{
    static LogThrottle throttle;
    if (throttle.due())
        logLine("connection from %s %s (%d more unlogged)", peer.c_str(), how, throttle.unlogged());
    ::close(s);
    strike(address);
}

void forgetSilent(std::map<int, Silent>::iterator it)
{
    if (auto n = g_silentOf.find(it->second.address); n != g_silentOf.end() && --n->second <= 0)
        g_silentOf.erase(n);
    g_silent.erase(it);
}

void holdSilent(int s, const std::string& address, const std::string& peer)
{
    if (g_silentOf[address] >= MAX_UNAUTHENTICATED_PER_ADDRESS) {
        silentEnded(s, address, peer, "refused: too many silent connections from its address");
        return;
    }
    if (g_silent.size() >= MAX_SILENT) {
        // The one silent longest makes room: a terminal speaks at once.
        auto oldest = std::min_element(g_silent.begin(), g_silent.end(), [](const auto& a, const auto& b) {
            return a.second.since < b.second.since;
        });
        const Silent gone = oldest->second;
        const int fd = oldest->first;
        forgetSilent(oldest);
        silentEnded(fd, gone.address, gone.peer, "closed for a newcomer: it had sent nothing");
    }
    g_silent[s] = Silent{address, peer, std::time(nullptr)};
    ++g_silentOf[address];
}

// Silent connections that spoke go on to their admission; those that hung
// up or passed the first message's deadline are closed.
void serveSilent(const std::vector<pollfd>& polled, std::size_t first)
{
    for (std::size_t i = first; i < polled.size(); ++i) {
        if (polled[i].revents == 0)
            continue;
        auto it = g_silent.find(polled[i].fd);
        if (it == g_silent.end())
            continue;
        const Spoke spoke = firstBytes(it->first);
        if (spoke == Spoke::NOT_YET)
            continue;
        const int s = it->first;
        const Silent q = it->second;
        forgetSilent(it);
        if (spoke == Spoke::YES)
            admitConnection(s, q.address, q.peer);
        else
            silentEnded(s, q.address, q.peer, "closed before it spoke");
    }
    const std::time_t now = std::time(nullptr);
    const int limit = std::min(g_config.firstFrameSeconds, g_config.handshakeSeconds);
    for (auto it = g_silent.begin(); it != g_silent.end();) {
        if (now - it->second.since < limit) {
            ++it;
            continue;
        }
        const int s = it->first;
        const Silent q = it->second;
        auto next = std::next(it);
        forgetSilent(it);
        it = next;
        silentEnded(s, q.address, q.peer, "sent nothing: it passed its deadline and was closed");
    }
}

// A connection that has spoken: a place, a turn in the line, or refused.
void admitConnection(int s, const std::string& address, const std::string& peerText)
{
    const Admission::Decision admitted = g_admission.admit(address, std::time(nullptr));
    if (admitted.bumped != Admission::NONE)
        closeWaiting(admitted.bumped, "put out of the full line of newcomers for a better one");
    if (admitted.id == Admission::NONE) {
        refuse(s, peerText);
        return;
    }
    const Newcomer n{s, admitted.id, address, peerText};
    if (admitted.waits)
        g_waiting[admitted.id] = n;
    else
        placeNewcomer(n, admitted.victim);
}

// The newcomer takes its place, once the handshake it displaces has gone.
void placeNewcomer(const Newcomer& n, long victim)
{
    const pid_t dying = victim != Admission::NONE ? dropHandshake(victim, n.peer) : 0;
    if (dying > 0)
        g_newcomers[dying] = n;
    else
        startConnection(n);
}

// A waiting newcomer's connection closed without a handshake.
void closeWaiting(long turn, const char* why)
{
    static LogThrottle throttle;
    auto w = g_waiting.find(turn);
    if (w == g_waiting.end())
        return;
    if (throttle.due())
        logLine("connection from %s %s (%d more unlogged)", w->second.peer.c_str(), why, throttle.unlogged());
    ::close(w->second.socket);
    g_waiting.erase(w);
}

// Newcomers that hung up while they waited leave the line (no process is
// started for them, no place taken).
void forgetLeftWaiting()
{
    std::vector<pollfd> polled;
    for (const auto& w : g_waiting)
        polled.push_back({w.second.socket, POLLRDHUP, 0});
    if (polled.empty() || ::poll(polled.data(), polled.size(), 0) <= 0)
        return;
    auto w = g_waiting.begin();
    for (const pollfd& p : polled) {
        auto next = std::next(w);
        if (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) {
            g_admission.leaveLine(w->first);
            ::close(w->second.socket);
            g_waiting.erase(w);
        }
        w = next;
    }
}

// Newcomers in the line whose turn has come start; those that waited too
// long are closed.
void serveWaiting()
{
    forgetLeftWaiting();
    const std::time_t now = std::time(nullptr);
    for (const Admission::Decision& d : g_admission.serveWaiting(now)) {
        auto w = g_waiting.find(d.id);
        if (w == g_waiting.end()) {
            g_admission.release(d.id);
            continue;
        }
        const Newcomer n = w->second;
        g_waiting.erase(w);
        placeNewcomer(n, d.victim);
    }
    for (long turn : g_admission.expireWaiting(now))
        closeWaiting(turn, "found no place in time: closed");
}

// The newcomer's connection process, with its line to us.
void startConnection(const Newcomer& n)
{
    int line[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, line) != 0) {
        logLine("no line to a connection process: %s", std::strerror(errno));
        g_admission.release(n.place);
        ::close(n.socket);
        return;
    }
    pid_t pid = ::fork();
    if (pid == 0) {
        ::signal(SIGTERM, SIG_DFL);
        ::signal(SIGINT, SIG_DFL);
        ::close(g_listenSocket);
        ::close(line[0]);
        for (auto& w : g_broker.terminals)
            ::close(w.second.fd);
        for (auto& l : g_broker.lines)
            ::close(l.first);
        for (auto& c : g_children)
            ::close(c.first);
        for (auto& w : g_newcomers)
            ::close(w.second.socket);
        for (auto& w : g_waiting)
            ::close(w.second.socket);
        for (auto& q : g_silent)
            ::close(q.first);
        g_control = line[1];
        g_peer = n.peer;
        g_peerAddress = n.address;
        serveTerminal(n.socket);
    }
    ::close(line[1]);
    ::close(n.socket);
    if (pid < 0) {
        logLine("fork failed: %s", std::strerror(errno));
        g_admission.release(n.place);
        ::close(line[0]);
        return;
    }
    setNoBlock(line[0]);
    Child& child = g_children[line[0]];
    child.pid = pid;
    child.place = n.place;
    child.address = n.address;
    child.peer = n.peer;
}

} // namespace

int main(int argc, char** argv)
{
    std::string configPath = "zqlistener.conf";
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            std::fputs(USAGE, stdout);
            return 0;
        }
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
        if (a == "-f" && i + 1 < argc) {
            configPath = argv[++i];
            continue;
        }
        std::fprintf(stderr, "zqlistener: %s: %s\n%s", a.c_str(), a == "-f" ? "a file name must follow" : "unknown option",
                     USAGE);
        return 2;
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
    if (!g_config.passwordKeyFile.empty() && !readListenerKeyFile(g_config.passwordKeyFile, g_passwordKey, error)) {
        std::fprintf(stderr, "zqlistener: %s\n", error.c_str());
        return 2;
    }
    g_guard = LoginGuard(std::size_t(g_config.failureRecords));
    g_admission = Admission(g_config.handshakes);
    if (!g_config.logFile.empty()) {
        int fd = ::open(g_config.logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd >= 0)
            g_log = ::fdopen(fd, "a");
    }
    allowOpenFiles();
    // The context is made once here so that a bad certificate or key stops
    // the service at start rather than at the first terminal.
    SSL_CTX* probe = nullptr;
    if (createServerSslContext(g_config.certFile, g_config.keyFile, probe, error) != 0) {
        std::fprintf(stderr, "zqlistener: %s\n", error.c_str());
        return 2;
    }
    freeSslContext(probe);
    g_listenSocket = listenOn(g_config.port, g_config.localOnly);
    if (g_listenSocket < 0)
        return 2;
    setNoBlock(g_listenSocket);
    // Children are reaped by the main loop, whose poll a child's end wakes
    // (poll is never restarted; every other call is).
    struct sigaction ended {};
    ended.sa_handler = childEnded;
    ended.sa_flags = SA_RESTART | SA_NOCLDSTOP;
    ::sigemptyset(&ended.sa_mask);
    ::sigaction(SIGCHLD, &ended, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
    ::signal(SIGTERM, quit);
    ::signal(SIGINT, quit);
    logLine("listening on port %d", g_config.port);
    for (;;) {
        std::vector<pollfd> polled{{g_listenSocket, POLLIN, 0}};
        for (auto& l : g_broker.lines)
            polled.push_back({l.first, POLLIN, 0});
        const std::size_t firstChild = polled.size();
        for (auto& c : g_children)
            polled.push_back({c.first, POLLIN, 0});
        const std::size_t firstSilent = polled.size();
        for (auto& q : g_silent)
            polled.push_back({q.first, POLLIN | POLLRDHUP, 0});
        if (::poll(polled.data(), polled.size(), 1000) < 0 && errno != EINTR)
            logLine("poll failed: %s", std::strerror(errno));
        for (std::size_t i = 1; i < firstChild; ++i)
            if (polled[i].revents)
                interpreterAsks(polled[i].fd);
        for (std::size_t i = firstChild; i < firstSilent; ++i)
            if (polled[i].revents)
                childReports(polled[i].fd);
        serveSilent(polled, firstSilent);
        reapChildren();
        expire(std::time(nullptr));
        // A burst of connections is taken in one round, a bounded number.
        for (int n = 0; n < 64 && (polled[0].revents & POLLIN) && acceptTerminal(); ++n) {
        }
        serveWaiting();
    }
}
