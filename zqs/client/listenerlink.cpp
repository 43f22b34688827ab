/*
 * Brings the client from a host name and label to a TLS connection with the interpreter, and makes
 * that connection again after it is lost. The target comes from arguments, a parameter file or a
 * plugin record; preparation turns it into an address, a port and a TLS context kept in shared
 * variables that reconnect and logoff use later. A first connect runs three TLS sessions in turn
 * over one TCP socket: the listener, the security process that asks for the login, then the
 * interpreter. Each session is shut down before the next handshake starts. Waits are cut into
 * short steps so that windows are served and deadlines are looked at in between.
 */
#include "zqs/client/listenerlink.h"

#include "zqs/client/clientutils.h"
#include "zqs/client/connectdialogs.h"
#include "zqs/client/transport.h"
#include "zqs/platform/process.h"
#include "zqs/platform/securerandom.h"
#include "zqs/shared/hookregistry.h"
#include "zqs/shared/reconnect.h"
#include "zqs/shared/serialize.h"
#include "zqs/shared/sock.h"
#include "zqs/shared/sslconn.h"
#include "zqs/termmodel/fieldsconfig.h"
#include "zqs/termmodel/hostbinding.h"
#include "zqs/windows/initwx.h"
#include "zqs/windows/settings.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <wx/msgdlg.h>

#include <arpa/inet.h>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstdarg>
#include <cstring>
#include <ctime>
#include <fstream>
#include <limits>
#include <netinet/in.h>
#include <unistd.h>

namespace zq::client {
namespace {

constexpr const char* TITLE = "Veltrane!";
constexpr int LISTENER_ANSWER_WAIT_MS = SSL_SOCKET_WAIT_MS;
// The interpreter process starts after the login: its handshake may take a while.
constexpr int SERVER_HANDSHAKE_LIMIT_MS = 60000;
// Checked against the length of each frame in the login dialogue; a longer one ends the client as
// an unknown request.
constexpr std::uint32_t MAX_LISTENER_FRAME = 64 * 1024;
// A TCP connect that has not completed by then is started again.
constexpr int TCP_CONNECT_LIMIT_MS = 5000;
// Between two tries of a connect or reconnect: a refusing or failing peer is
// not hammered, and the windows are served.
constexpr int ATTEMPT_PAUSE_MS = 10;
// The longest single wait of a connect or reconnect: the windows are served
// and the deadline looked at in between.
constexpr int ATTEMPT_STEP_MS = 100;

// The flags hasHost and hasLabel are set together with their values by the writers below. A set
// flag may still go with an empty value, so prepareListenerConnection tests both.
ListenerTarget g_target;
// Made by prepareListenerConnection and used for the handshakes of first connects, reconnects and
// the logoff. Reconnect and logoff give up when it is null.
SSL_CTX* g_context = nullptr;
// Where the listener was reached, for reconnects and the logoff.
std::uint32_t g_address = INADDR_NONE;
int g_port = DEFAULT_LISTENER_PORT;
// The id the logoff names to the listener: first the one sent in the init message, then the fresh
// one if the security process asks for it.
std::array<std::uint8_t, 16> g_sessionId{};
// The latest number from a SECURITY_VALUE message, kept until the next question shows it.
std::int32_t g_securityValue = 0;

std::string trim(const std::string& s)
{
    // The kept text is the half-open range from b to e: for "  ab " b stops at 2 and e at 4, which
    // gives "ab". A blank string ends with b equal to e and gives an empty result. The casts are
    // needed because isspace is undefined for negative char values.
    std::size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b])))
        ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1])))
        --e;
    return s.substr(b, e - b);
}

bool equalsNoCase(const std::string& a, const char* b)
{
    return strcasecmp(a.c_str(), b) == 0;
}

// Seconds on the monotonic clock, which does not jump when the system time is set. Its zero point
// is arbitrary, so values are only good for comparing with each other; the deadlines here must be
// built from it and not from wall-clock time.
double now()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + ts.tv_nsec / 1e9;
}

// The attribute makes the compiler check callers' arguments against the format: parameter 1 is the
// format, its values start at parameter 2.
void detail(const char* format, ...) __attribute__((format(printf, 1, 2)));
void detail(const char* format, ...)
{
    // Longer text is cut to 599 characters and the closing zero. The finished text is logged
    // through "%s" so that percent signs inside it, from an error text for example, are not read
    // as formats again.
    char text[600];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    logEvent(8, "%s", text);
    setConnectionDialogDetails(text);
}

// Shows the reason (in the connection dialog when it is open) and ends the client.
[[noreturn]] void endClient(const std::string& text, int code)
{
    logEvent(0, "%s", text.c_str());
    // An unattended host short-circuits the test, so the dialog is not asked to show anything. The
    // branch is then entered for either reason, which is why the message box needs its own check.
    if (host().unattended || showConnectionError(text.c_str()) != 0) {
        if (!host().unattended)
            wxMessageBox(wxString::FromUTF8(text), TITLE, wxOK | wxICON_ERROR);
    }
    closeConnectionDialog();
    exitClient(code);
    // A host whose exit hook returns gets no working connection.
    std::_Exit(code);
}

// A frame of type with payload bytes.
std::unique_ptr<SocketPacket> frameOf(std::int32_t type, const void* payload, std::uint32_t length)
{
    // The payload is copied, so the caller may wipe or release its own buffer at once. With length
    // 0 nothing is copied and payload may be null.
    auto p = std::make_unique<SocketPacket>(std::int32_t(length), type);
    if (length)
        std::memcpy(p->payload(), payload, length);
    return p;
}

// One connect or reconnect as its waits see it: the deadline of the whole
// attempt, and whether the waits serve the GUI meanwhile (the log-off at
// shutdown does not: the windows are going).
struct Attempt {
    // In seconds of now(). The default of infinity means that the attempt itself sets no limit and
    // the waiting function's own limit decides.
    double deadline = std::numeric_limits<double>::infinity();
    bool serveGui = false;

    // The top of every waiting step: the GUI is served, so that the
    // connection dialog shows, paints and answers its buttons while we
    // wait; false once the deadline has passed.
    bool goesOn() const
    {
        // The events come before the look at the clock, so time spent in window handlers counts
        // against the deadline.
        if (serveGui)
            pumpClientEvents();
        return now() <= deadline;
    }
    // A wait of at most one step (ms), never past the deadline.
    int stepMs(int limitMs = ATTEMPT_STEP_MS) const
    {
        // With the default limit, 0.04 s left gives 40, 3 s left gives 100, and a passed deadline
        // gives 0. An infinite deadline is brought down to the limit by the clamp before the
        // conversion to int, which could not hold it.
        const double left = (deadline - now()) * 1000;
        return int(std::clamp(left, 0.0, double(std::min(limitMs, ATTEMPT_STEP_MS))));
    }
};

// The waits of the first connection after the listener answered: the
// windows are served, each step has its own limit.
constexpr Attempt SERVING{std::numeric_limits<double>::infinity(), true};

// The pause between two tries of an attempt.
void pauseBetweenAttempts(const Attempt& attempt)
{
    ::usleep(useconds_t(std::min(ATTEMPT_PAUSE_MS, attempt.stepMs()) * 1000));
}

// Waits for one frame from the listener side; limitMs < 0 waits without
// end. 1 when the limit or the attempt's deadline passed first.
int receiveFrame(SslConnection& c, int limitMs, std::unique_ptr<SocketPacket>& out, const Attempt& attempt = {})
{
    // A negative limit becomes infinity, so the check at the loop's end does not fire and only the
    // attempt's deadline or an error stops the wait.
    const double end = limitMs < 0 ? std::numeric_limits<double>::infinity() : now() + limitMs / 1000.0;
    for (;;) {
        if (!attempt.goesOn())
            return 1;
        bool got = false;
        if (int e = c.waitForPacket(attempt.stepMs(), got))
            return e;
        if (got) {
            // The packet taken from the connection belongs to the caller's pointer from here on.
            out.reset(c.takePacket());
            return 0;
        }
        // Looked at after the wait, so a frame that arrives during the last step is still
        // delivered rather than reported as late.
        if (now() > end)
            return 1;
    }
}

// A TCP connection to the listener; each connect that cannot start or fails
// is tried again after a 10 ms pause, one that has not completed within 5 s
// is abandoned. -1 once the attempt's deadline has passed.
int openTcp(std::uint32_t address, int port, const Attempt& attempt)
{
    for (;;) {
        if (!attempt.goesOn())
            return -1;
        // A negative result means that no socket exists, so that branch skips the close and goes
        // straight to the pause.
        const int s = connectSocket(address, port);
        if (s < 0) {
            detail("connect to host failed %i", socketError());
        } else {
            const double giveUp = now() + TCP_CONNECT_LIMIT_MS / 1000.0;
            for (;;) {
                int writable = 0;
                int soError = 0;
                socklen_t len = sizeof soError;
                if (waitSocketWritable(s, attempt.stepMs(), writable) != 0) {
                    detail("connect to host failed %i", socketError());
                    // Leaves the inner loop only: the socket is closed, the pause follows, and the
                    // outer loop tries again with a new one.
                    break;
                }
                if (writable) {
                    // Writable says only that the connect has ended; SO_ERROR says how. Zero is
                    // success, another value is the reason, such as a refused connection.
                    if (::getsockopt(s, SOL_SOCKET, SO_ERROR, &soError, &len) == 0 && soError == 0) {
                        noteListenerReached();
                        detail("Connected to the zqlistener.");
                        // The open socket passes to the caller, who must close it or hand it to a
                        // connection that does.
                        return s;
                    }
                    detail("connect to host failed %i", soError ? soError : socketError());
                    break;
                }
                // Besides testing the deadline, goesOn serves the windows on each step. When the
                // deadline has passed, the break leads to the close below and the outer loop's own
                // check then returns -1.
                if (now() > giveUp || !attempt.goesOn())
                    break;
            }
            // The failing and overdue connects meet here, so one try's socket is closed before the
            // next is opened.
            closeSocket(s);
        }
        pauseBetweenAttempts(attempt);
    }
}

// A TLS connection (verifying the peer) on socket: the handshake step by
// step, the attempt's check before each step, so that a peer that never
// answers neither freezes the windows nor outlasts the attempt.
std::unique_ptr<SslConnection> tlsConnect(int socket, int limitMs, std::string& error, const Attempt& attempt = {})
{
    // The connection is not told to close the socket. That lets several TLS sessions follow each
    // other on it, and leaves a caller that goes on after a failure to close it.
    auto c = SslConnection::create(g_context, socket, error);
    if (!c)
        return nullptr;
    // A certificate from an authority must name the host; the installation's
    // own certificate is trusted as it stands.
    if (tlsTrustFile(host().hostDirectory ? host().hostDirectory : "").empty()) {
        // The port is cut off because a certificate names only the host: "myhost:5001" becomes
        // "myhost". Without a colon find returns npos and substr keeps the whole text.
        std::string name = g_target.host.substr(0, g_target.host.find(':'));
        c->expectHostName(name.c_str());
    }
    // This limit covers the one handshake; the attempt's deadline may be earlier, and whichever
    // passes first ends the loop with the same error text.
    const double end = now() + limitMs / 1000.0;
    for (;;) {
        if (!attempt.goesOn() || now() > end) {
            error = "the TLS handshake with the peer did not finish in time";
            return nullptr;
        }
        bool done = false;
        // A step without error that leaves done false means the handshake still waits for the
        // socket, so the loop goes on to waitReady.
        if (c->connectStep(done) != 0) {
            error = c->errorText();
            return nullptr;
        }
        if (done)
            return c;
        // A wait that finds the socket not ready yet is no error.
        if (c->waitReady(attempt.stepMs(int((end - now()) * 1000) + 1)) != 0 &&
            socketError() != SOCKET_ERROR_TIMEOUT) {
            error = c->errorText();
            return nullptr;
        }
    }
}

std::array<std::uint8_t, 16> loadSessionId()
{
    // A failed lookup is overwritten with zeros so that nothing half filled goes into the init
    // message, which has a fixed place of 16 bytes for the id.
    std::array<std::uint8_t, 16> id{};
    if (!exchangeSessionId(true, id))
        id.fill(0);
    return id;
}

// Ends the TLS session but leaves the TCP socket open for the next handshake. Going on after a
// failed shutdown could mix remains of the old session into the new handshake, so failure ends the
// client.
void shutdownOrEnd(SslConnection& c)
{
    if (c.shutdown() != 0)
        endClient(c.errorText(), -1);
}

// The failure text is a printf format and must hold exactly one %s, which receives the
// connection's error text.
void sendOrEnd(SslConnection& c, const SocketPacket& p, const char* failure)
{
    if (c.sendPacket(p) != 0) {
        char text[700];
        std::snprintf(text, sizeof text, failure, c.errorText().c_str());
        endClient(text, -1);
    }
}

std::string payloadText(const SocketPacket& p)
{
    const char* b = reinterpret_cast<const char*>(p.payload());
    std::uint32_t n = p.payloadLength();
    // The sender may or may not close the text with a zero. The search stays within the payload
    // length: the bytes a, b, 0, c give "ab", and without a zero all n bytes are taken.
    const void* zero = std::memchr(b, 0, n);
    return std::string(b, zero ? std::size_t(static_cast<const char*>(zero) - b) : n);
}

// Message 18: result, user name and the password under the installation's
// key (zqlistener.key in the terminal's folder); a cancel carries neither.
// A key that cannot be used ends the client: the password is never sent any
// other way than asked.
std::unique_ptr<SocketPacket> encryptedAnswer(int confirmed, const char* user, const char* password)
{
    // Stays empty on a cancel, so the payload is then just 9 bytes: the result and two zero
    // lengths.
    std::string sealed;
    if (confirmed) {
        const std::string path = listenerKeyFileIn(host().hostDirectory ? host().hostDirectory : "");
        std::string key, error;
        if (!readListenerKeyFile(path, key, error))
            endClient(error, -1);
        const bool ok = encryptLoginPassword(password, key, sealed);
        // The key is wiped before the result is looked at, because endClient does not return and
        // would leave it in memory.
        OPENSSL_cleanse(key.data(), key.size());
        if (!ok)
            endClient("The password could not be encrypted.", -1);
    }
    const std::uint32_t n = confirmed ? std::uint32_t(std::strlen(user)) : 0;
    // One result byte, a 4-byte length, the name, another 4-byte length and the sealed password.
    // With a name of 4 bytes and 40 sealed bytes that makes 53: the name at 5, the second length
    // at 9, the sealed bytes at 13. The lengths are big-endian and the texts carry no closing
    // zero.
    std::string payload(9 + n + sealed.size(), '\0');
    auto* at = reinterpret_cast<std::uint8_t*>(payload.data());
    at[0] = std::uint8_t(confirmed);
    writeBigEndian32(at + 1, n);
    std::memcpy(at + 5, user, n);
    writeBigEndian32(at + 5 + n, std::uint32_t(sealed.size()));
    std::memcpy(at + 9 + n, sealed.data(), sealed.size());
    auto frame = frameOf(SECURITY_ANSWER_ENCRYPTED, payload.data(), std::uint32_t(payload.size()));
    // Must follow frameOf, which has copied the payload. The copy inside the frame is wiped by
    // answerCredentials after sending.
    OPENSSL_cleanse(payload.data(), payload.size());
    OPENSSL_cleanse(sealed.data(), sealed.size());
    return frame;
}

// Copies CREDENTIAL_FIELD_SIZE bytes from each argument whatever the text's length, so both must
// point to buffers of at least that size, as the arrays in answerCredentials do. A shorter string
// literal would be read past its end.
std::unique_ptr<SocketPacket> plainAnswer(int confirmed, const char* user, const char* password)
{
    std::uint8_t answer[PLAIN_ANSWER_SIZE] = {};
    answer[0] = std::uint8_t(confirmed);
    std::memcpy(answer + 1, user, CREDENTIAL_FIELD_SIZE);
    std::memcpy(answer + 1 + CREDENTIAL_FIELD_SIZE, password, CREDENTIAL_FIELD_SIZE);
    auto frame = frameOf(SECURITY_ANSWER_PLAIN, answer, sizeof answer);
    OPENSSL_cleanse(answer, sizeof answer);
    return frame;
}

// Answers one question of the security process: asks the user, builds the frame in the wanted form
// and sends it. Returns only when the user confirmed and the frame went out; a cancel or a send
// error ends the client.
void answerCredentials(SslConnection& c, bool& userSet, bool encrypted)
{
    // The connection dialog gives way while the user types the login; its timer is started again
    // at the end of this function.
    releaseConnectionDialog();
    char user[CREDENTIAL_FIELD_SIZE] = {};
    char password[CREDENTIAL_FIELD_SIZE] = {};
    std::snprintf(user, sizeof user, "%s", host().userName);
    // Without a user present the answer is a cancel, which takes the exit below after it has been
    // sent.
    const int confirmed = host().unattended ? 0 : askUserCredentials(user, sizeof user, password, sizeof password);
    auto frame = encrypted ? encryptedAnswer(confirmed, user, password) : plainAnswer(confirmed, user, password);
    OPENSSL_cleanse(password, sizeof password);
    // The result is kept so that the credentials in the frame are wiped before the error path,
    // which does not return.
    int sent = c.sendPacket(*frame);
    OPENSSL_cleanse(frame->payload(), frame->payloadLength());
    if (sent != 0)
        endClient("Network error " + c.errorText() + " processing authentication on send.", -1);
    if (!confirmed) {
        // The peer has been sent the cancel; the shutdown gets up to 5 s and its result is ignored
        // because the client ends either way, with code 0.
        c.shutdown(5000);
        closeSocket(c.socket());
        closeConnectionDialog();
        exitClient(0);
        std::_Exit(0);
    }
    // The confirmed name becomes the session's, and the offered default if another question
    // follows.
    std::snprintf(host().userName, USER_NAME_SIZE, "%s", user);
    userSet = true;
    startConnectionDialogTimer();
}

// Runs the dialogue with the security process on the socket the listener session has just left.
// The peer leads: each message is a question, a text to show or the verdict. Returns only on
// SECURITY_ACCEPTED, with the TLS session shut down and the socket still open for the
// interpreter's handshake.
void authenticateUser(int socket)
{
    std::string error;
    auto c = tlsConnect(socket, SSL_HANDSHAKE_LIMIT_MS, error, SERVING);
    if (!c)
        endClient(error, -1);
    detail("Connected to the security process.");
    bool userSet = false;
    // A question after the first follows a refused answer: it shows the
    // attempts left that came with it.
    int questions = 0;
    g_securityValue = 0;
    // A message after an answer is the security process's word on it; when
    // the connection ends next (a lock-out, the last attempt), it is the
    // reason the user is shown instead of the bare end of TLS.
    std::string reason;
    bool answered = false;
    for (;;) {
        std::unique_ptr<SocketPacket> m;
        // No time limit, since the peer may take as long as it needs between messages. SERVING has
        // no deadline either, so a result other than 0 is a broken connection and not a timeout.
        if (receiveFrame(*c, -1, m, SERVING) != 0) {
            if (!reason.empty())
                endClient(reason, -1);
            endClient("Network error " + c->errorText() + " processing authentication on receive.", -1);
        }
        if (m->getLength() > MAX_LISTENER_FRAME)
            endClient("Unknown authentication request.", -1);
        switch (m->getMessageId()) {
        case SECURITY_ASK_PLAIN:
        case SECURITY_ASK_ENCRYPTED:
            // Another question means the last message was not the final word, so it must not be
            // shown as the reason for a later disconnect.
            reason.clear();
            // The first question passes 0 and raises the counter to 1. If a value of 2 arrives
            // before the second question, that one passes 2.
            setCredentialsAttemptsLeft(questions++ > 0 ? g_securityValue : 0);
            answerCredentials(*c, userSet, m->getMessageId() == SECURITY_ASK_ENCRYPTED);
            answered = true;
            break;
        case SECURITY_ACCEPTED:
            detail("Authentication has been accepted.");
            // Reached without a question or a name from the peer when the login needs no user.
            if (!userSet)
                std::snprintf(host().userName, USER_NAME_SIZE, "anonymous");
            // The session's login name, as the interpreter reads it from us.
            setFieldsConfigLoginName(host().userName);
            shutdownOrEnd(*c);
            detail("Switching to zqserver process.");
            return;
        case SECURITY_USER_NAME: {
            std::string name = payloadText(*m);
            // A name sent by the peer replaces the one held so far and, through userSet, keeps
            // "anonymous" from overwriting it.
            std::snprintf(host().userName, USER_NAME_SIZE, "%s", name.c_str());
            userSet = true;
            break;
        }
        case SECURITY_VALUE:
            // Our listener sends the attempts left before each question.
            if (m->payloadLength() >= 4)
                g_securityValue = std::int32_t(readBigEndian32(m->payload()));
            break;
        case SECURITY_TITLE:
            setCredentialsDialogTitle(payloadText(*m));
            break;
        case SECURITY_MESSAGE:
            setCredentialsDialogMessage(payloadText(*m));
            // Before the first answer a message is only text for the dialog; afterwards it may
            // explain why the connection ends.
            if (answered)
                reason = payloadText(*m);
            break;
        case SECURITY_ASK_SESSION_ID: {
            std::array<std::uint8_t, 16> id{};
            if (!platform::fillSecureRandom(id.data(), id.size()))
                endClient("RAND_bytes(data, length)", -1);
            auto reply = frameOf(SECURITY_SESSION_ID, id.data(), id.size());
            // Sent before it is stored: if sending fails the client ends, and the saved id is not
            // replaced by one the peer did not get.
            sendOrEnd(*c, *reply, "Network error %s sending multisession id.");
            exchangeSessionId(false, id);
            g_sessionId = id;
            break;
        }
        default:
            endClient("Unknown authentication request.", -1);
        }
    }
}

int connectToServerThroughListener()
{
    return connectThroughListener();
}

} // namespace

ListenerTarget& listenerTarget() { return g_target; }

// False only when the file cannot be opened; a file without usable lines gives true and leaves the
// target as it was. When a name appears twice, the later line wins.
bool readParmsFile(const std::string& path, ListenerTarget& target)
{
    std::ifstream in(path);
    if (!in)
        return false;
    std::string line;
    while (std::getline(in, line)) {
        if (line.size() > 199)
            line.resize(199);
        // Splits at the first equals sign, so a value may contain more of them: "LABEL = a=b"
        // gives the label "a=b". Lines without one are skipped.
        const std::size_t eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        const std::string name = trim(line.substr(0, eq));
        const std::string value = trim(line.substr(eq + 1));
        if (equalsNoCase(name, "HOST")) {
            target.host = value;
            target.hasHost = true;
        } else if (equalsNoCase(name, "LABEL")) {
            target.label = value;
            target.hasLabel = true;
        }
    }
    return true;
}

namespace {

// A decimal size from 1 to PLUGIN_MAX_SIZE, else the default.
int pluginSize(const char* text, int fallback)
{
    char* end = nullptr;
    // strtol reports overflow only through errno and does not clear it on success, so an old value
    // would spoil a good number.
    errno = 0;
    const long n = std::strtol(text, &end, 10);
    // No digits, overflow and sizes out of range give the fallback: "wide", "0" and "-5" do so.
    // Text after the digits is ignored, so "300px" reads as 300.
    if (end == text || errno != 0 || n < 1 || n > PLUGIN_MAX_SIZE)
        return fallback;
    return int(n);
}

} // namespace

PluginSettings& pluginSettings()
{
    static PluginSettings settings;
    return settings;
}

void applyPluginArguments(const PluginArgumentRecord* record)
{
    if (!record)
        return;
    PluginSettings& p = pluginSettings();
    p.parentWindow = record->parentWindow;
    // The name and value arrays run in parallel. A missing array ends the loop before it is read,
    // a null name is skipped, and a null value counts as empty text.
    for (std::int32_t i = 0; i < record->count && record->names && record->values; ++i) {
        const char* name = record->names[i];
        const char* value = record->values[i] ? record->values[i] : "";
        if (!name)
            continue;
        const std::string n = name;
        if (equalsNoCase(n, "HOST")) {
            g_target.host = value;
            g_target.hasHost = true;
        } else if (equalsNoCase(n, "LABEL")) {
            g_target.label = value;
            g_target.hasLabel = true;
        } else if (equalsNoCase(n, "WIDTH")) {
            p.width = pluginSize(value, PLUGIN_DEFAULT_WIDTH);
        } else if (equalsNoCase(n, "HEIGHT")) {
            p.height = pluginSize(value, PLUGIN_DEFAULT_HEIGHT);
        } else if (equalsNoCase(n, "HIDDEN")) {
            // The presence of the name is enough; its value is not read.
            p.hidden = true;
        }
    }
}

void setListenerArguments(int count, char** arguments, const char* folder)
{
    // Three arguments are the program, the host and the label. Any other count falls back to the
    // parameter file.
    if (count == 3 && arguments && arguments[1] && arguments[2]) {
        g_target.host = arguments[1];
        g_target.label = arguments[2];
        g_target.hasHost = g_target.hasLabel = true;
        return;
    }
    std::string path = folder ? folder : "";
    if (!path.empty() && path.back() != '/')
        path += '/';
    // The result is not needed here: without the file the flags stay unset, and
    // prepareListenerConnection shows the usage text.
    readParmsFile(path + "zq_parms.txt", g_target);
}

// Must run before a TCP or TLS connect, as it sets the address, the port and the context they use.
// A missing target, an unknown host or a failed context is reported, to the log alone when
// unattended, and ends the client with code 0.
void prepareListenerConnection(bool reconnectForm)
{
    if (!g_target.hasHost || !g_target.hasLabel || g_target.host.empty() || g_target.label.empty()) {
        const char* usage = "Host and Label must be defined.  This can be done in zq_parms.txt or with "
                            "commandline arguments zqclient Host Label";
        logEvent(0, "%s", usage);
        if (!host().unattended)
            wxMessageBox(usage, "Usage", wxOK);
        exitClient(0);
        std::_Exit(0);
    }
    openConnectionDialog(reconnectForm);
    platform::startSockets();
    int port = DEFAULT_LISTENER_PORT;
    const std::uint32_t address = resolveHostAddress(g_target.host.c_str(), port);
    if (address == INADDR_NONE) {
        logEvent(0, "Unknown host %s", g_target.host.c_str());
        if (!host().unattended)
            wxMessageBox(wxString::Format("Unknown host %s", g_target.host), TITLE, wxOK | wxICON_ERROR);
        closeConnectionDialog();
        exitClient(0);
        std::_Exit(0);
    }
    char ip[INET_ADDRSTRLEN] = {};
    in_addr a{};
    a.s_addr = address;
    ::inet_ntop(AF_INET, &a, ip, sizeof ip);
    detail("Resolved host ip %s port %i.", ip, port);
    // Stored only once the host has been resolved, so INADDR_NONE keeps meaning that there is
    // nothing to reconnect to.
    g_address = address;
    g_port = port;
    initSslLibrary();
    // Releases the context of an earlier preparation before the variable is filled again.
    freeSslContext(g_context);
    std::string error;
    const std::string trust = tlsTrustFile(host().hostDirectory ? host().hostDirectory : "");
    if (createClientSslContext(trust, g_context, error) != 0) {
        logEvent(0, "%s", error.c_str());
        if (!host().unattended)
            wxMessageBox(wxString::FromUTF8(error), TITLE, wxOK | wxICON_ERROR);
        closeConnectionDialog();
        exitClient(0);
        std::_Exit(0);
    }
}

std::unique_ptr<SslConnection> connectInterpreterTls(int socket, int limitMs, std::string& error)
{
    // Uses the default attempt: windows are not served during this handshake and limitMs is its
    // only limit. The socket stays the caller's.
    return tlsConnect(socket, limitMs, error);
}

// The whole first connect, from preparation to the adopted interpreter connection. Returns 0 or
// does not return, since failures go through endClient or end the process in the preparation.
int connectThroughListener()
{
    prepareListenerConnection(false);
    const std::uint32_t address = g_address;
    const int port = g_port;
    std::string error;
    // This deadline covers only the TCP connect. The later steps run under SERVING with limits of
    // their own, so the time a user needs for the login is not counted.
    const Attempt attempt{now() + DEFAULT_CONNECT_SECONDS, true};
    const int socket = openTcp(address, port, attempt);
    if (socket < 0)
        endClient("Timeout occurred while attempting to connect.", -1);
    std::unique_ptr<SslConnection> c = tlsConnect(socket, SSL_HANDSHAKE_LIMIT_MS, error, SERVING);
    if (!c) {
        closeSocket(socket);
        // A peer we do not trust is no reason to try again.
        endClient("Error negotiating SSL handshake " + error, -1);
    }
    detail("Negotiated SSL handshake (%s).", c->protocolName());

    const std::array<std::uint8_t, 16> sessionId = loadSessionId();
    g_sessionId = sessionId;
    // Four bytes of version, big-endian, then 16 bytes of session id, then the label without a
    // closing zero: a label of 5 characters makes 25 bytes.
    std::string init(20 + g_target.label.size(), '\0');
    writeBigEndian32(reinterpret_cast<std::uint8_t*>(init.data()), std::uint32_t(LISTENER_VERSION_NUMBER));
    std::memcpy(init.data() + 4, sessionId.data(), 16);
    std::memcpy(init.data() + 20, g_target.label.data(), g_target.label.size());
    if (c->sendPacket(*frameOf(LISTENER_INIT, init.data(), std::uint32_t(init.size()))) != 0)
        endClient("failed to send init message to zqlistener", -1);
    detail("Sent initiation message to zqlistener.");
    std::unique_ptr<SocketPacket> answer;
    int r = receiveFrame(*c, LISTENER_ANSWER_WAIT_MS, answer, SERVING);
    // Result 1 is the passed limit, which leaves no error text in the connection; other values are
    // connection errors and have one.
    if (r == 1)
        endClient("server never responded to start request", -1);
    if (r != 0)
        endClient(c->errorText(), -1);
    // The length is tested along with the type because the first payload byte is read next.
    if (answer->getMessageId() != LISTENER_INIT_ANSWER || answer->payloadLength() < 1)
        endClient("incorrect response from init call", -1);
    // A first byte of 0 is acceptance. Otherwise the rest of the payload, up to 999 bytes, is the
    // listener's reason.
    if (answer->payload()[0] != 0) {
        std::string why(reinterpret_cast<const char*>(answer->payload()) + 1,
                        std::min<std::uint32_t>(answer->payloadLength() - 1, 999));
        endClient("Initializing connection with zqlistener failed with message - " + why, -1);
    }
    detail("Received initiation response from zqlistener.");
    shutdownOrEnd(*c);
    c.reset();

    detail("Switching to security process for authentication.");
    authenticateUser(socket);
    resetCredentialsDialogTexts();

    c = tlsConnect(socket, SERVER_HANDSHAKE_LIMIT_MS, error, SERVING);
    if (!c)
        endClient("Failed to connect to the zqserver process after successful authentication.  Error: " + error +
                      ".  This is most likely due to a problem starting the zqserver.  Check the zqlistener log "
                      "file for more details.",
                  -1);
    // The last of the three sessions takes over the socket. The earlier ones were left without
    // this setting because the socket had to outlive them.
    c->setCloseSocket(true);
    logEvent(8, "Connected to the interpreter over %s.", c->protocolName());
    adoptServerConnection(std::move(c));
    closeConnectionDialog();
    return 0;
}

// Returns 0 with the new interpreter connection in out. ERR_RECONNECT_IMPOSSIBLE comes with its
// reason in failure; ERR_SSL_SOCKET leaves failure untouched and only shows its detail in the log
// and dialog. The deadline is a time of reconnectClockNow.
int reconnectThroughListener(double deadline, std::unique_ptr<SslConnection>& out, std::string& failure)
{
    if (!g_context || g_address == INADDR_NONE) {
        failure = "The listener was never reached.";
        return ERR_RECONNECT_IMPOSSIBLE;
    }
    const Attempt attempt{deadline, true};
    const auto timedOut = [&] {
        failure = "Timeout occurred while attempting to reconnect.";
        return ERR_RECONNECT_IMPOSSIBLE;
    };
    const int socket = openTcp(g_address, g_port, attempt);
    if (socket < 0)
        return timedOut();
    std::string error;
    auto c = tlsConnect(socket, SSL_HANDSHAKE_LIMIT_MS, error, attempt);
    if (!c) {
        detail("Error negotiating SSL handshake %s", error.c_str());
        closeSocket(socket);
        // The handshake also fails when the deadline cuts it short, so the clock decides which of
        // the two errors is reported.
        return now() > deadline ? timedOut() : ERR_SSL_SOCKET;
    }
    detail("Negotiated SSL handshake.");
    auto request = frameOf(RECONNECT_TERMINAL_REQUEST, host().reconnectId.data(), RECONNECT_ID_LENGTH);
    if (c->sendPacket(*request) != 0) {
        detail("Error sending reconnect message to zqlistener %s", c->errorText().c_str());
        closeSocket(socket);
        return ERR_SSL_SOCKET;
    }
    detail("Successfully sent reconnect message to zqlistener.");
    for (;;) {
        std::unique_ptr<SocketPacket> m;
        // No limit of its own: the attempt's deadline bounds the wait, so 1 can only mean that the
        // reconnect ran out of time.
        const int r = receiveFrame(*c, -1, m, attempt);
        if (r == 1) {
            closeSocket(socket);
            return timedOut();
        }
        if (r != 0) {
            detail("Error while waiting for message %s", c->errorText().c_str());
            closeSocket(socket);
            return ERR_SSL_SOCKET;
        }
        switch (m->getMessageId()) {
        case RECONNECT_TERMINAL_ACK:
            detail("Successfully received reconnect request acknowledgement from zqlistener.");
            // The acknowledgement does not end the wait; the loop goes on until the hand-over or a
            // cancel. Unknown messages are passed over in the same way.
            break;
        case RECONNECT_CANCELLED:
            closeSocket(socket);
            failure = "Reconnect cancelled by zqlistener";
            return ERR_RECONNECT_IMPOSSIBLE;
        case RECONNECT_HANDED_OVER: {
            // Read once so that the test, the shutdown's limit and the choice of message agree.
            // With 2 s left the shutdown gets at most 2000 ms, or less if the handshake limit is
            // smaller.
            const int left = int((deadline - now()) * 1000);
            if (left <= 0 || c->shutdown(std::min(left, SSL_HANDSHAKE_LIMIT_MS)) != 0) {
                failure = left <= 0 ? "Timeout occurred while attempting to reconnect." : c->errorText();
                closeSocket(socket);
                return ERR_RECONNECT_IMPOSSIBLE;
            }
            // The listener's session object goes before a new one is made on the same socket.
            c.reset();
            detail("Exchanging connection from zqlistener to zqserver.");
            c = tlsConnect(socket, SSL_HANDSHAKE_LIMIT_MS, error, attempt);
            if (!c) {
                detail("Error negotiating SSL handshake %s", error.c_str());
                closeSocket(socket);
                return now() > deadline ? timedOut() : ERR_SSL_SOCKET;
            }
            c->setCloseSocket(true);
            out = std::move(c);
            return 0;
        }
        default:
            break;
        }
    }
}

double reconnectClockNow() { return now(); }

bool reconnectAttemptGoesOn(double deadline)
{
    // Serves the windows as a side effect, so a caller's loop should call it on each pass and not
    // just once.
    return Attempt{deadline, true}.goesOn();
}

void pauseBetweenReconnectPasses(double deadline)
{
    // At most 10 ms, less when the deadline is nearer, and no pause once it has passed.
    pauseBetweenAttempts(Attempt{deadline, true});
}

void cleanupSsl()
{
    freeSslContext(g_context);
    // OpenSSL keeps its error queue per thread; entries left there could be taken for the cause of
    // a later failure.
    ERR_clear_error();
}

void forwardLogoffToListener()
{
    std::array<std::uint8_t, 16> none{};
    // The saved id is cleared before any network step, so it is cleared even if the listener
    // cannot be reached. The frame below uses the copy in g_sessionId.
    exchangeSessionId(false, none);
    if (host().remoteMode == 0) {
        clearSavedSessions();
        return;
    }
    if (!g_context || g_address == INADDR_NONE)
        return;
    const Attempt attempt{now() + LOGOFF_CONNECT_SECONDS, false};
    const int socket = openTcp(g_address, g_port, attempt);
    std::string error;
    // A failed TCP connect skips the handshake, and the branch below closes the socket only if
    // there is one.
    std::unique_ptr<SslConnection> c =
        socket >= 0 ? tlsConnect(socket, SSL_HANDSHAKE_LIMIT_MS, error, attempt) : nullptr;
    if (!c) {
        if (socket >= 0)
            closeSocket(socket);
        logEvent(2, "Failed to connect to listener to forward Logoff information");
        return;
    }
    c->setCloseSocket(true);
    // Neither this result nor the shutdown's is looked at: the client is leaving, and the logoff
    // is sent once without a repeat.
    c->sendPacket(*frameOf(LISTENER_LOGOFF, g_sessionId.data(), g_sessionId.size()));
    c->shutdown(2000);
}

// Registers the connect function and the error report with the client; nothing is connected until
// the handler is called.
void installListenerConnection()
{
    setConnectHandler(connectToServerThroughListener);
    setConnectionErrorReport(reportIntoConnectionDialog);
}

} // namespace zq::client
