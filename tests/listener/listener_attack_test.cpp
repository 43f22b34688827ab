// The real zqlistener on loopback against strangers: silent connections,
// an oversized frame header, a peer that sends a byte now and then,
// password guessing over parallel connections, and the options on its
// command line. Each test starts a listener of its own whose interpreter
// is a script that notes its arguments, so a login that gets through shows.
#include "tests/client/e2e_support.h"
#include "tests/shared/loopback_connect.h"
#include "tests/shared/tls_pair.h"
#include "tools/zqlistener/listenerframes.h"
#include "tools/zqlistener/loginguard.h"
#include "zqs/shared/actions.h"
#include "zqs/shared/reconnect.h"
#include "zqs/shared/remoteargs.h"
#include "zqs/shared/serialize.h"
#include "zqs/shared/sslconn.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <poll.h>
#include <random>
#include <thread>

namespace {

using namespace zq::e2e;
using zq::SocketPacket;
using zq::SslConnection;

constexpr const char* PASSWORD = "right-password";

// A login beside an attack: whether it got in, and how long it took.
struct RealUser {
    bool accepted = false;
    double seconds = 0;
};

// Users of each kind beside a crowd, all at once: quick ones from new
// addresses, slow ones (8 s to answer), ones who try again at once for a
// minute when refused or closed, and ones who logged in before from their
// addresses. Counts who got in, and when.
struct UsersBeside {
    int quick = 0, slow = 0, retrying = 0, known = 0;
    double retryingLast = 0;  // seconds until the last retrying user got in
};
// A user who takes 8 s to type.
constexpr auto SLOW_ANSWER = 8s;
// Known users log in as one name, whose addresses hold at most a few of
// the places kept for known ones at once.
constexpr int QUICK_USERS = 5, SLOW_USERS = 3, RETRYING_USERS = 2, KNOWN_USERS = zqlistener::KNOWN_PLACES_PER_NAME;

class ListenerAttack : public ::testing::Test {
protected:
    // A write to a connection the listener closed fails instead of ending the test.
    void SetUp() override { ::signal(SIGPIPE, SIG_IGN); }
    void TearDown() override
    {
        stopCrowd();
        if (HasFailure())
            std::fprintf(stderr, "listener log:\n%s\n%s\n", log().c_str(), readFile(dir / "listener.out").c_str());
        stop();
        zq::freeSslContext(context);
        if (!HasFailure())
            fs::remove_all(dir);
    }

    // A listener with extra configuration lines; an empty answer is success.
    std::string start(const std::string& tag, const std::string& extra = "")
    {
        bin = ZQ_BIN_DIR;
        if (const char* other = std::getenv("ZQ_BIN_DIR"); other && *other)
            bin = other;
        dir = fs::temp_directory_path() / ("zq-lsn-" + tag + "-" + std::to_string(::getpid()));
        fs::remove_all(dir);
        site = zq::testing::makeCertificate(dir / "site", "zqserver");
        if (site.cert.empty())
            return "the openssl tool is needed";
        const std::string entry = run("echo " + std::string(PASSWORD) + " | '" + bin + "/zqlistener' --hash-password");
        if (entry.rfind("pbkdf2-sha256:", 0) != 0)
            return "no password entry: " + entry;
        std::ofstream(dir / "passwd") << "clerk:" << entry << "\nmole:" << entry;
        fs::create_directories(dir / "app");
        std::ofstream(dir / "server.sh")
            << "#!/bin/sh\n"
            << (realInterpreterForMole
                    ? "case \"$*\" in *@mole*) " + moleWrapper + "'" + bin + "/zqserver' \"$@\";; esac\n"
                    : "")
            << "echo \"$@\" >> '" << (dir / "started.txt").string() << "'\n";
        // Its log, and a lost link given up after a minute.
        std::ofstream(dir / "app" / "zqconfig.sys")
            << "LOGGING 10, session.log\nCLIENT_SERVER RECONNECT_AFTER=20 RECONNECT_TIME=60\n";
        fs::permissions(dir / "server.sh", fs::perms::owner_all);
        port = zq::testing::freePort();
        std::ofstream(dir / "zqlistener.conf")
            << "PORT=" << port << "\nLOCAL=1\nSERVER=" << (dir / "server.sh").string() << "\nCERT=" << site.cert
            << "\nKEY=" << site.key << "\nPASSWORD_FILE=" << (dir / "passwd").string()
            << "\nLOG=" << (dir / "listener.log").string() << "\nLABEL=app:" << (dir / "app").string() << "\n"
            << (extra.find("HANDSHAKES=") == std::string::npos && !std::getenv("ZQ_LISTENER_UNSET_PLACES") ? places : "")
            << extra;
        listener = ::fork();
        if (listener == 0) {
            std::freopen((dir / "listener.out").c_str(), "w", stdout);
            std::freopen((dir / "listener.out").c_str(), "a", stderr);
            const std::string program = bin + "/zqlistener", config = (dir / "zqlistener.conf").string();
            ::execl(program.c_str(), program.c_str(), "-f", config.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        if (!waitFor([&] { return zq::testing::accepts(port); }, 20s))
            return "the listener did not start: " + readFile(dir / "listener.out");
        // The connection that found it listening has a process of its own
        // (it logs its failed handshake), for longer on a busy machine: gone
        // before any test counts processes.
        if (!waitFor([&] { return log().find(" 127.0.0.1:") != std::string::npos && children() == 0; }, 20s))
            return "the first connection's process did not end: " + log();
        std::string error;
        zq::initSslLibrary();
        if (zq::createClientSslContext(site.cert, context, error) != 0)
            return error;
        return {};
    }
    void stop()
    {
        if (listener > 0) {
            ::kill(listener, SIGTERM);
            ::waitpid(listener, nullptr, 0);
        }
        listener = -1;
    }
    std::string log() const { return readFile(dir / "listener.log"); }
    int count(const std::string& text) const
    {
        const std::string l = log();
        int n = 0;
        for (std::size_t at = l.find(text); at != std::string::npos; at = l.find(text, at + 1))
            ++n;
        return n;
    }
    // Whether one line of the log holds both texts.
    bool lineWith(const std::string& a, const std::string& b) const
    {
        std::istringstream in(log());
        for (std::string line; std::getline(in, line);)
            if (line.find(a) != std::string::npos && line.find(b) != std::string::npos)
                return true;
        return false;
    }
    // The listener's connection processes (its children) now, those that
    // have ended but are not reaped yet among them: each holds its place
    // until it is reaped.
    int children() const
    {
        const std::string list =
            readFile("/proc/" + std::to_string(listener) + "/task/" + std::to_string(listener) + "/children");
        std::istringstream in(list);
        int n = 0;
        for (std::string pid; in >> pid;)
            ++n;
        return n;
    }

    // A TCP connection to the listener from a loopback source address.
    int connectFrom(const char* source = "127.0.0.1") const { return zq::testing::connectFrom(source, port); }
    std::unique_ptr<SslConnection> tls(int s) const
    {
        std::string error;
        zq::setNoBlock(s);
        auto c = SslConnection::create(context, s, error);
        if (!c || c->connect(20000) != 0)
            return nullptr;
        return c;
    }
    static bool send(SslConnection& c, std::int32_t type, const std::string& payload)
    {
        SocketPacket p(std::int32_t(payload.size()), type);
        std::memcpy(p.payload(), payload.data(), payload.size());
        return c.sendPacket(p) == 0;
    }
    static std::unique_ptr<SocketPacket> receive(SslConnection& c, int ms = 20000)
    {
        bool got = false;
        if (c.waitForPacket(ms, got) != 0 || !got)
            return nullptr;
        return std::unique_ptr<SocketPacket>(c.takePacket());
    }
    static std::string initMessage(const std::string& sessionId = std::string(16, '\0'))
    {
        std::string init(4, '\0');
        zq::writeBigEndian32(reinterpret_cast<std::uint8_t*>(init.data()), 23);
        return init + sessionId + "app";
    }
    // The initiation on a fresh connection; the socket, now waiting for the
    // security process's TLS, or -1.
    // tlsAfter: a slow link or a busy terminal, its TLS begun that much
    // after the connection.
    int initiated(const char* source = "127.0.0.1", std::chrono::milliseconds tlsAfter = 0ms) const
    {
        const int s = connectFrom(source);
        if (s >= 0)
            std::this_thread::sleep_for(tlsAfter);
        auto c = s >= 0 ? tls(s) : nullptr;
        if (!c || !send(*c, zq::LISTENER_INIT, initMessage())) {
            if (s >= 0)
                ::close(s);
            return -1;
        }
        auto answer = receive(*c);
        if (!answer || answer->getMessageId() != zq::LISTENER_INIT_ANSWER || answer->payload()[0] != 0 ||
            c->shutdown(10000) != 0) {
            ::close(s);
            return -1;
        }
        return s;
    }
    static std::string plainAnswer(const std::string& user, const std::string& password)
    {
        std::string a(1 + 2 * zq::CREDENTIAL_FIELD_LENGTH, '\0');
        a[0] = 1;
        a.replace(1, user.size(), user);
        a.replace(1 + zq::CREDENTIAL_FIELD_LENGTH, password.size(), password);
        return a;
    }
    // Whether the peer has closed the connection (a read sees its end).
    static bool closedByPeer(int s)
    {
        char b[64];
        const ssize_t n = ::recv(s, b, sizeof b, MSG_DONTWAIT);
        return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
    }

    // One login of user from source, answering the questions with
    // passwords in turn (defined after logIn).
    RealUser loginFrom(const char* source, const std::vector<std::string>& passwords,
                       const std::string& user = "clerk", std::chrono::milliseconds answerAfter = 0ms,
                       std::chrono::milliseconds tlsAfter = 0ms) const;
    // A connection from source that has read the login question; null when
    // none came.
    std::unique_ptr<SslConnection> questioned(const char* source, int& s) const
    {
        s = initiated(source);
        auto c = s >= 0 ? tls(s) : nullptr;
        for (int n = 0; c && n < 4; ++n) {
            auto m = receive(*c);
            if (!m)
                break;
            if (m->getMessageId() == zq::SECURITY_ASK_PLAIN)
                return c;
        }
        return nullptr;
    }

    // How a crowd's member behaves on each of its connections.
    enum class Manner {
        SILENT_TCP,          // connects and sends nothing, not even TLS
        SILENT_AT_QUESTION,  // TLS and the initiation, then silent at the login question
        WRONG_SLOWLY,        // answers each question with a wrong password after 2 s
        LOGOFF_AFTER_TLS,    // TLS, then after 0.7 s a logoff naming a random session id
        RECONNECT_LIVE_ID,   // TLS, then a reconnect request naming crowdId, closed at its answer
    };
    // A crowd: one member for each address, each holding one connection
    // and opening the next when the listener closes it, together about 20
    // new connections a second, until stopCrowd(). With threads, that many
    // members instead, each going round its share of the addresses and
    // opening its next connection at once.
    void startCrowd(const std::vector<std::string>& addresses, Manner manner, std::size_t threads = 0)
    {
        m_crowdStop = false;
        const std::size_t members = threads ? threads : addresses.size();
        for (std::size_t i = 0; i < members; ++i) {
            std::vector<std::string> share;
            for (std::size_t a = i % addresses.size(); a < addresses.size(); a += members)
                share.push_back(addresses[a]);
            m_crowd.emplace_back([this, share, manner, i, paced = threads == 0] {
                crowdMember(share, manner, int(i), paced);
            });
        }
    }
    // A crowd whose connection number i (counted over all its members)
    // comes from addressOf(i): threads connections at once, each through
    // TLS to the login question and sitting there until the listener ends
    // it (or for crowdHold), the next opened at once.
    void startNumberedCrowd(std::function<std::string(std::uint64_t)> addressOf, std::size_t threads)
    {
        m_crowdStop = false;
        for (std::size_t i = 0; i < threads; ++i)
            m_crowd.emplace_back([this, addressOf] { numberedMember(addressOf); });
    }
    void stopCrowd()
    {
        m_crowdStop = true;
        for (std::thread& t : m_crowd)
            t.join();
        m_crowd.clear();
    }
    // Connections of the crowd that the listener closed (or refused) so far.
    int crowdClosed() const { return m_crowdClosed; }
    // Crowd connections opened so far.
    std::uint64_t crowdOpened() const { return m_crowdNext; }
    int crowdMade() const { return m_crowdMade; }
    // The listener's processor time so far, in seconds: its own, and that
    // of its connection processes reaped so far (their TLS).
    std::pair<double, double> listenerCpu() const
    {
        const std::string stat = readFile("/proc/" + std::to_string(listener) + "/stat");
        std::istringstream in(stat.substr(stat.rfind(')') + 2));
        std::string field;
        double ticks[4] = {};
        for (int f = 3; f <= 17 && in >> field; ++f)
            if (f >= 14)
                ticks[f - 14] = std::atof(field.c_str());
        const double hz = double(::sysconf(_SC_CLK_TCK));
        return {(ticks[0] + ticks[1]) / hz, (ticks[2] + ticks[3]) / hz};
    }
    // A crowd of a shape beside users; settings for the listener.
    // warmup: the users come that long after the crowd is at full strength;
    // pause: each member waits that long after the listener ended or
    // refused its connection.
    void crowdShapeLeavesUsersIn(const std::string& shape, int connections, int handshakes,
                                 std::chrono::seconds warmup, std::chrono::milliseconds pause);
    // A crowd of 64 addresses in 127.0.<net> running while users from
    // 127.0.<net + 10> log in.
    void crowdLeavesUsersIn(Manner manner, int net);
    // A crowd of equals at the login question from addresses of pool, beside users.
    void equalsLeaveUsersIn(int pool);
    // Several users from their addresses at once, each answering after a
    // while; how many got in.
    int usersAtOnce(const std::vector<std::string>& sources, std::chrono::milliseconds answerAfter,
                    const std::string& user = "clerk") const
    {
        std::atomic<int> in{0};
        std::vector<std::thread> users;
        for (const std::string& source : sources)
            users.emplace_back([&, source] {
                const RealUser u = loginFrom(source.c_str(), {PASSWORD}, user, answerAfter);
                std::fprintf(stderr, "%s from %s answering after %.1f s: %s after %.2f s\n", user.c_str(),
                             source.c_str(), answerAfter.count() / 1000.0, u.accepted ? "logged in" : "left out",
                             u.seconds);
                in += u.accepted;
            });
        for (std::thread& t : users)
            t.join();
        return in;
    }

    // Users of each kind at once: new ones from net (its .1 onwards), known
    // ones from their addresses.
    UsersBeside usersBeside(const std::string& net, const std::vector<std::string>& known) const;

    // A session of mole's whose terminal is this test: logged in, its
    // interpreter's reconnect id read and kept alive with a keep-alive a
    // second until cut(), when its link breaks without a word.
    struct LiveSession {
        int s = -1;
        std::unique_ptr<SslConnection> c;
        std::string id;
        pid_t interpreter = -1;
        std::atomic<bool> cutNow{false};
        std::thread keeper;
        // No more keep-alives: the link is silent, half-open, until the
        // interpreter gives it up after RECONNECT_AFTER.
        void silence()
        {
            cutNow = true;
            if (keeper.joinable())
                keeper.join();
        }
        void cut()
        {
            silence();
            c.reset();
            if (s >= 0)
                ::close(s);
            s = -1;
        }
        ~LiveSession()
        {
            cut();
            if (interpreter > 0)
                ::kill(interpreter, SIGKILL);
        }
    };
    // mole's session from source (with realInterpreterForMole); null when
    // it did not start.
    std::unique_ptr<LiveSession> liveSession(const char* source) const;
    // The terminal of session id coming back from source as the real one
    // does (a refused connection tried again 10 ms later, message 12 the
    // end): the seconds until the interpreter spoke over the new TLS
    // session, or -1 when it was refused or limit passed.
    double comeBack(const std::string& id, const char* source, std::chrono::seconds limit) const;

    std::string bin;
    fs::path dir;
    zq::testing::CertificatePair site;
    int port = 0;
    pid_t listener = -1;
    SSL_CTX* context = nullptr;
    // Logins of mole start the real interpreter (set before start()), by
    // this shell command before its path and arguments.
    bool realInterpreterForMole = false;
    std::string moleWrapper = "exec ";
    // The places a test's listener has unless its extra lines say: 64 (48
    // for strangers), so that a crowd of 64 addresses fills them; empty:
    // the default. ZQ_LISTENER_UNSET_PLACES leaves them unsaid, for a
    // listener of a build without the setting.
    std::string places = "HANDSHAKES=64\n";
    // The id the RECONNECT_LIVE_ID crowd names.
    std::string crowdId;
    // How long a numbered crowd's member waits after a connection the
    // listener ended or refused.
    std::chrono::milliseconds crowdPause{0};
    // How long a SILENT_TCP or SILENT_AT_QUESTION member keeps each
    // connection before closing it itself; 0: until the listener closes it.
    std::chrono::milliseconds crowdHold{0};

private:
    // The crowd's next connection waits its turn: 50 ms apart.
    void pace()
    {
        std::unique_lock<std::mutex> lock(m_pace);
        const auto now = std::chrono::steady_clock::now();
        m_nextConnect = std::max(now, m_nextConnect + 50ms);
        const auto at = m_nextConnect;
        lock.unlock();
        std::this_thread::sleep_until(at);
    }
    // Whether the listener closed the connection, waiting up to ms for it.
    static bool endedWithin(int s, int ms)
    {
        pollfd p{s, POLLIN | POLLRDHUP, 0};
        return ::poll(&p, 1, ms) > 0 && closedByPeer(s);
    }
    // A connection that does TLS, waits and logs off a random session id;
    // whether the listener ended it (or refused it).
    bool loggedOffAfterTls(const std::string& address, std::mt19937& random)
    {
        const auto began = std::chrono::steady_clock::now();
        const int s = connectFrom(address.c_str());
        auto c = s >= 0 ? tls(s) : nullptr;
        bool ended = !c;
        if (c) {
            // 0.7 s from the connect, whatever TLS took on a busy machine.
            while (!m_crowdStop && std::chrono::steady_clock::now() < began + 700ms)
                std::this_thread::sleep_for(20ms);
            std::string id(16, '\0');
            for (char& b : id)
                b = char(random());
            ended = !send(*c, zq::LISTENER_LOGOFF, id) || endedWithin(s, 10000);
        }
        if (s >= 0)
            ::close(s);
        return ended;
    }
    void crowdMember(const std::vector<std::string>& share, Manner manner, int index, bool paced)
    {
        std::mt19937 random(unsigned(index) * 7919u + unsigned(::getpid()));
        for (std::size_t turn = 0; !m_crowdStop; ++turn) {
            const std::string& address = share[turn % share.size()];
            if (paced)
                pace();
            if (manner == Manner::LOGOFF_AFTER_TLS) {
                m_crowdClosed += loggedOffAfterTls(address, random);
                continue;
            }
            if (manner == Manner::RECONNECT_LIVE_ID) {
                const int s = connectFrom(address.c_str());
                auto c = s >= 0 ? tls(s) : nullptr;
                if (c && send(*c, zq::RECONNECT_TERMINAL_REQUEST, crowdId))
                    receive(*c, 10000);
                c.reset();
                if (s >= 0)
                    ::close(s);
                ++m_crowdClosed;
                continue;
            }
            int s = -1;
            std::unique_ptr<SslConnection> c;
            ++m_crowdMade;
            if (manner == Manner::SILENT_TCP)
                s = connectFrom(address.c_str());
            else
                c = questioned(address.c_str(), s);
            bool ended = s < 0 || (manner != Manner::SILENT_TCP && !c);
            for (int waited = 0; !ended && !m_crowdStop; waited += 100) {
                if (crowdHold.count() != 0 && waited >= crowdHold.count())
                    break;
                // Nothing comes while the listener waits for an answer: a
                // read sees only its end.
                if (manner != Manner::WRONG_SLOWLY || waited % 2000 != 1900) {
                    ended = endedWithin(s, 100);
                    continue;
                }
                // A wrong password for a name of its own, and the next question.
                ended = !send(*c, zq::SECURITY_ANSWER_PLAIN, plainAnswer("x" + std::to_string(index), "guess"));
                for (bool asked = false; !ended && !asked && !m_crowdStop;) {
                    bool got = false;
                    ended = c->waitForPacket(200, got) != 0;
                    if (got) {
                        std::unique_ptr<SocketPacket> m(c->takePacket());
                        asked = m->getMessageId() == zq::SECURITY_ASK_PLAIN;
                    }
                }
            }
            if (s >= 0)
                ::close(s);
            if (ended)
                ++m_crowdClosed;
        }
    }
    void numberedMember(const std::function<std::string(std::uint64_t)>& addressOf)
    {
        while (!m_crowdStop) {
            const std::string address = addressOf(m_crowdNext++);
            int s = -1;
            auto c = questioned(address.c_str(), s);
            bool ended = s < 0 || !c;
            for (int waited = 0; !ended && !m_crowdStop; waited += 100) {
                if (crowdHold.count() != 0 && waited >= crowdHold.count())
                    break;
                ended = endedWithin(s, 100);
            }
            c.reset();
            if (s >= 0)
                ::close(s);
            if (ended)
                ++m_crowdClosed;
            // A crowd that paces itself after each refusal or end.
            if (ended && crowdPause.count() != 0)
                std::this_thread::sleep_for(crowdPause);
        }
    }
    std::vector<std::thread> m_crowd;
    std::atomic<std::uint64_t> m_crowdNext{0};
    std::atomic<bool> m_crowdStop{false};
    std::atomic<int> m_crowdClosed{0};
    std::atomic<int> m_crowdMade{0};
    std::mutex m_pace;
    std::chrono::steady_clock::time_point m_nextConnect{};
};

UsersBeside ListenerAttack::usersBeside(const std::string& net, const std::vector<std::string>& known) const
{
    UsersBeside out;
    std::mutex m;
    std::vector<std::thread> users;
    int next = 1;
    const auto one = [&](const char* kind, const std::string& source, std::chrono::milliseconds answerAfter,
                         int& counted) {
        users.emplace_back([&, kind, source, answerAfter] {
            const RealUser u = loginFrom(source.c_str(), {PASSWORD}, "clerk", answerAfter);
            std::lock_guard<std::mutex> lock(m);
            std::fprintf(stderr, "%s user from %s: %s after %.2f s\n", kind, source.c_str(),
                         u.accepted ? "logged in" : "left out", u.seconds);
            counted += u.accepted;
        });
    };
    for (int i = 0; i < QUICK_USERS; ++i)
        one("quick", net + std::to_string(next++), 0ms, out.quick);
    for (int i = 0; i < SLOW_USERS; ++i)
        one("slow", net + std::to_string(next++), SLOW_ANSWER, out.slow);
    for (const std::string& a : known)
        one("known", a, 0ms, out.known);
    for (int i = 0; i < RETRYING_USERS; ++i)
        users.emplace_back([&, source = net + std::to_string(next++)] {
            const auto began = std::chrono::steady_clock::now();
            int tries = 0;
            bool in = false;
            double seconds = 0;
            while (!in && seconds < 60) {
                ++tries;
                in = loginFrom(source.c_str(), {PASSWORD}).accepted;
                seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
                if (!in)
                    std::this_thread::sleep_for(100ms);
            }
            std::lock_guard<std::mutex> lock(m);
            std::fprintf(stderr, "retrying user from %s: %s after %.2f s, %d tries\n", source.c_str(),
                         in ? "logged in" : "left out", seconds, tries);
            out.retrying += in;
            if (in)
                out.retryingLast = std::max(out.retryingLast, seconds);
        });
    for (std::thread& t : users)
        t.join();
    return out;
}

// How a login went, as the security process answered.
struct LoginOutcome {
    bool accepted = false;
    std::vector<std::string> messages;   // message 16 texts
    int questions = 0;
    std::string userBefore;              // a message 6 before the first question
    bool askedForSessionId = false;
};

// Answers every question with the password (the last one of passwords for
// later questions) until the listener accepts or ends the connection.
LoginOutcome logIn(SslConnection& c, const std::vector<std::string>& passwords,
                   const std::string& newSessionId = "", const std::string& user = "clerk",
                   std::chrono::milliseconds answerAfter = 0ms)
{
    LoginOutcome out;
    for (int steps = 0; steps < 40; ++steps) {
        bool got = false;
        if (c.waitForPacket(60000, got) != 0 || !got)
            return out;
        std::unique_ptr<SocketPacket> m(c.takePacket());
        switch (m->getMessageId()) {
        case zq::SECURITY_ASK_PLAIN: {
            const std::string& p = passwords[std::min<std::size_t>(std::size_t(out.questions), passwords.size() - 1)];
            ++out.questions;
            // A user who takes a while to type.
            std::this_thread::sleep_for(answerAfter);
            std::string a(1 + 2 * zq::CREDENTIAL_FIELD_LENGTH, '\0');
            a[0] = 1;
            a.replace(1, user.size(), user);
            a.replace(1 + zq::CREDENTIAL_FIELD_LENGTH, p.size(), p);
            SocketPacket answer(std::int32_t(a.size()), zq::SECURITY_ANSWER_PLAIN);
            std::memcpy(answer.payload(), a.data(), a.size());
            if (c.sendPacket(answer) != 0)
                return out;
            break;
        }
        case zq::SECURITY_MESSAGE:
            out.messages.emplace_back(reinterpret_cast<const char*>(m->payload()),
                                      strnlen(reinterpret_cast<const char*>(m->payload()), m->payloadLength()));
            break;
        case zq::SECURITY_USER_NAME:
            if (out.questions == 0)
                out.userBefore.assign(reinterpret_cast<const char*>(m->payload()), m->payloadLength());
            break;
        case zq::SECURITY_ASK_SESSION_ID: {
            out.askedForSessionId = true;
            // None given: one of its own, as a terminal makes.
            std::string id = newSessionId;
            thread_local std::mt19937 random{std::random_device{}()};
            while (id.size() < 16)
                id += char(1 + random() % 255);
            SocketPacket answer(16, zq::SECURITY_SESSION_ID);
            std::memcpy(answer.payload(), id.data(), 16);
            if (c.sendPacket(answer) != 0)
                return out;
            break;
        }
        case zq::SECURITY_ACCEPTED:
            // The listener hands the connection on once TLS is closed cleanly.
            out.accepted = c.shutdown(10000) == 0;
            return out;
        default:
            break;
        }
    }
    return out;
}

RealUser ListenerAttack::loginFrom(const char* source, const std::vector<std::string>& passwords,
                                   const std::string& user, std::chrono::milliseconds answerAfter,
                                   std::chrono::milliseconds tlsAfter) const
{
    const auto began = std::chrono::steady_clock::now();
    RealUser out;
    const int s = initiated(source, tlsAfter);
    auto c = s >= 0 ? tls(s) : nullptr;
    if (c)
        out.accepted = logIn(*c, passwords, "", user, answerAfter).accepted;
    if (s >= 0)
        ::close(s);
    out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    return out;
}

std::unique_ptr<ListenerAttack::LiveSession> ListenerAttack::liveSession(const char* source) const
{
    auto live = std::make_unique<LiveSession>();
    live->s = initiated(source);
    auto login = live->s >= 0 ? tls(live->s) : nullptr;
    if (!login || !logIn(*login, {PASSWORD}, "", "mole").accepted)
        return nullptr;
    login.reset();
    live->c = tls(live->s);
    for (int n = 0; live->c && live->id.empty() && n < 20; ++n) {
        auto m = receive(*live->c);
        zq::RemoteArgs args;
        if (!m)
            break;
        if (m->getMessageId() == zq::SET_RECONNECT_ID_CALL && zq::parseRemotePacket(*m, args) == zq::REMOTE_PAYLOAD_OK &&
            args.bytesLength(0) == zq::RECONNECT_ID_LENGTH)
            live->id.assign(reinterpret_cast<const char*>(args.bytesAt(0)), zq::RECONNECT_ID_LENGTH);
    }
    zq::RemoteArgs none;
    std::unique_ptr<SocketPacket> reply(zq::buildRemotePacket(zq::SET_RECONNECT_ID_RET, none, 0));
    if (live->id.empty() || !reply || live->c->sendPacket(*reply) != 0)
        return nullptr;
    // The last interpreter started is this session's.
    const std::string l = log();
    const std::size_t at = l.rfind("starting ");
    live->interpreter = std::atoi(l.c_str() + l.rfind('[', at) + 1);
    if (readFile("/proc/" + std::to_string(live->interpreter) + "/cmdline").find("zqserver") == std::string::npos)
        live->interpreter = -1;  // not ours to end
    LiveSession* session = live.get();
    live->keeper = std::thread([session] {
        zq::RemoteArgs nothing;
        std::unique_ptr<SocketPacket> alive(zq::buildRemotePacket(zq::KEEP_ALIVE_ASYNC, nothing, 0));
        for (int tick = 0; !session->cutNow; ++tick) {
            if (tick % 5 == 0)
                session->c->sendPacket(*alive);
            bool got = false;
            if (session->c->waitForPacket(200, got) == 0 && got)
                delete session->c->takePacket();
        }
    });
    return live;
}

double ListenerAttack::comeBack(const std::string& id, const char* source, std::chrono::seconds limit) const
{
    const auto began = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() < began + limit) {
        const int s = connectFrom(source);
        auto c = s >= 0 ? tls(s) : nullptr;
        auto answer = c && send(*c, zq::RECONNECT_TERMINAL_REQUEST, id) ? receive(*c) : nullptr;
        if (answer && answer->getMessageId() == zq::RECONNECT_CANCELLED) {
            ::close(s);
            return -1;
        }
        auto handed = answer && answer->getMessageId() == zq::RECONNECT_TERMINAL_ACK ? receive(*c) : nullptr;
        if (handed && handed->getMessageId() == zq::RECONNECT_HANDED_OVER && c->shutdown(10000) == 0) {
            c = tls(s);
            // After RECONNECT_AFTER (20 s) when the interpreter had not seen its link break.
            auto first = c ? receive(*c, 60000) : nullptr;
            ::close(s);
            if (first && first->getMessageId() == zq::RESYNC_CALL)
                return std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
            return -1;
        }
        if (s >= 0)
            ::close(s);
        std::this_thread::sleep_for(10ms);
    }
    return -1;
}

// 100 connections that never speak TLS make no connection process at all:
// each waits without one until its first bytes, 8 from one address at
// most; a polite terminal logs in beside them, and they are closed at the
// first message's deadline.
TEST_F(ListenerAttack, SilentConnectionsDoNotMakeAProcessEach)
{
    ASSERT_EQ(start("silent", "FIRST_FRAME_SECONDS=8\n"), "");
    const struct {
        const char* what;
        int addresses;
        int held;
    } cases[] = {
        {"one address", 1, zqlistener::MAX_UNAUTHENTICATED_PER_ADDRESS},
        {"100 addresses", 100, 100},
    };
    for (const auto& t : cases) {
        std::vector<int> silent;
        for (int i = 0; i < 100; ++i) {
            const std::string source = "127.0.1." + std::to_string(1 + i % t.addresses);
            const int s = connectFrom(source.c_str());
            ASSERT_GE(s, 0) << t.what;
            silent.push_back(s);
        }
        int most = 0;
        for (int i = 0; i < 10; ++i) {
            most = std::max(most, children());
            std::this_thread::sleep_for(100ms);
        }
        EXPECT_EQ(most, 0) << t.what;
        // Those beyond an address's 8 are closed at once, the others at the deadline.
        const auto closedNow = [&] {
            int closed = 0;
            for (int s : silent) {
                pollfd p{s, POLLIN | POLLRDHUP, 0};
                closed += ::poll(&p, 1, 0) > 0 && closedByPeer(s);
            }
            return closed;
        };
        const int refused = int(silent.size()) - t.held;
        waitFor([&] { return closedNow() >= refused; }, 4s);
        EXPECT_EQ(closedNow(), refused) << t.what;
        const RealUser user = loginFrom("127.0.2.1", {PASSWORD});
        EXPECT_TRUE(user.accepted) << t.what << " after " << user.seconds << " s";
        EXPECT_TRUE(waitFor([&] { return closedNow() == int(silent.size()); }, 30s)) << t.what;
        for (int s : silent)
            ::close(s);
        EXPECT_TRUE(lineWith("connection from 127.0.1.", "passed its deadline")) << t.what;
    }
    EXPECT_TRUE(waitFor([&] { return readFile(dir / "started.txt").find("@clerk") != std::string::npos; }, 20s));
}

// Connections from one address that send a byte and stall keep coming, each dropped soon after
// (its process ends) or cut at the first message's deadline: a new one
// takes the place of one that ended only once that process is gone, so
// there are never more processes than the bound, not even for the moment
// one ends while the next starts.
TEST_F(ListenerAttack, ConnectionsTakingEndingOnesPlacesNeverPassTheBound)
{
    ASSERT_EQ(start("turnover", "FIRST_FRAME_SECONDS=1\n"), "");
    constexpr int BOUND = zqlistener::MAX_UNAUTHENTICATED_PER_ADDRESS;
    std::atomic<bool> done{false};
    std::atomic<int> made{0};
    std::thread connector([&] {
        std::vector<int> open; // the newest 16, so that older ones end
        for (int i = 0; i < 20000 && !done; ++i) {
            const int s = connectFrom("127.0.1.9");
            if (s < 0)
                continue;
            // A first byte, so that a process takes the connection on.
            [[maybe_unused]] const ssize_t sent = ::send(s, "\x16", 1, MSG_NOSIGNAL);
            ++made;
            open.push_back(s);
            if (open.size() > 16) {
                ::close(open.front());
                open.erase(open.begin());
            }
        }
        for (int s : open)
            ::close(s);
    });
    int most = 0;
    const auto until = std::chrono::steady_clock::now() + 3s;
    while (std::chrono::steady_clock::now() < until)
        most = std::max(most, children());
    done = true;
    connector.join();
    EXPECT_LE(most, BOUND) << made << " connections";
    EXPECT_GT(count("TLS handshake failed") + count("passed its deadline"), BOUND)
        << "processes ended and others took their places";
    EXPECT_TRUE(waitFor([&] { return children() == 0; }, 30s)) << children() << " left";
}

// A header announcing a frame longer than any login message ends the
// connection at once: no body is waited for, nothing is allocated for it.
TEST_F(ListenerAttack, AnOversizedFrameHeaderIsRefusedBeforeItsBody)
{
    ASSERT_EQ(start("big"), "");
    const struct {
        const char* what;
        std::uint32_t length;
        bool refused;
    } cases[] = {
        {"64 MiB", 64u << 20, true},
        {"one byte over", zqlistener::MAX_LOGIN_FRAME + 1, true},
        {"the largest login frame", zqlistener::MAX_LOGIN_FRAME, false},
    };
    for (const auto& t : cases) {
        const int s = connectFrom();
        auto c = tls(s);
        ASSERT_TRUE(c) << t.what;
        std::uint8_t header[8];
        zq::writeBigEndian32(header, t.length);
        zq::writeBigEndian32(header + 4, zq::LISTENER_INIT);
        ASSERT_EQ(c->writeAll(header, sizeof header), 0);
        const std::string text = "announced a frame of " + std::to_string(t.length) + " bytes";
        if (t.refused) {
            EXPECT_TRUE(waitFor([&] { return count(text) == 1; }, 10s)) << t.what;
            EXPECT_TRUE(waitFor([&] { return closedByPeer(s); }, 10s)) << t.what << ": the connection stays open";
        } else {
            // Its body is waited for (and the frame then read as an initiation).
            std::this_thread::sleep_for(1s);
            EXPECT_EQ(count(text), 0) << t.what;
            EXPECT_FALSE(closedByPeer(s)) << t.what;
        }
        ::close(s);
    }
}

// A peer that sends a byte now and then is cut when its time is up: the
// first message within FIRST_FRAME_SECONDS, the login within
// HANDSHAKE_SECONDS.
TEST_F(ListenerAttack, ASlowPeerIsCutAtTheDeadline)
{
    ASSERT_EQ(start("slow", "FIRST_FRAME_SECONDS=2\nHANDSHAKE_SECONDS=5\n"), "");
    for (const bool inLogin : {false, true}) {
        const char* what = inLogin ? "during the login" : "in the first message";
        const int before = count("passed its deadline");
        const int s = inLogin ? initiated() : connectFrom();
        ASSERT_GE(s, 0) << what;
        auto c = tls(s);
        ASSERT_TRUE(c) << what;
        std::string frame(8, '\0');
        const std::string payload = inLogin ? plainAnswer("clerk", "guess") : initMessage();
        zq::writeBigEndian32(reinterpret_cast<std::uint8_t*>(frame.data()), std::uint32_t(8 + payload.size()));
        zq::writeBigEndian32(reinterpret_cast<std::uint8_t*>(frame.data()) + 4,
                             inLogin ? zq::SECURITY_ANSWER_PLAIN : zq::LISTENER_INIT);
        frame += payload;
        const auto began = std::chrono::steady_clock::now();
        bool cut = false;
        // A byte every half second, for 30 s at most.
        for (std::size_t i = 0; i < 60 && i < frame.size() && !cut; ++i) {
            cut = c->writeAll(frame.data() + i, 1) != 0 || count("passed its deadline") > before;
            std::this_thread::sleep_for(500ms);
        }
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        EXPECT_TRUE(waitFor([&] { return count("passed its deadline") > before; }, 10s)) << what;
        EXPECT_TRUE(waitFor([&] { return closedByPeer(s); }, 10s)) << what;
        EXPECT_LT(took, 25.0) << what;
        ::close(s);
    }
    EXPECT_TRUE(waitFor([&] { return children() == 0; }, 20s));
}

// Three wrong passwords end the connection: each is refused in words, the
// last saying that no attempts are left, which the terminal shows as the
// reason its connection ended.
TEST_F(ListenerAttack, TheLastWrongPasswordSaysNoAttemptsAreLeft)
{
    ASSERT_EQ(start("last"), "");
    const int s = initiated();
    ASSERT_GE(s, 0);
    auto c = tls(s);
    ASSERT_TRUE(c);
    const LoginOutcome o = logIn(*c, {"one", "two", "three"});
    ::close(s);
    EXPECT_FALSE(o.accepted);
    EXPECT_EQ(o.questions, 3);
    const std::vector<std::string> said{"The user name or password is incorrect.",
                                        "The user name or password is incorrect.",
                                        "The user name or password is incorrect. No attempts are left: the connection "
                                        "is closed."};
    EXPECT_EQ(o.messages, said);
}

// Thirty attackers guessing in parallel connections share one count: the
// name is locked out after a few guesses, and the right password right
// after is refused during the window, with the address in the log.
TEST_F(ListenerAttack, ParallelGuessingIsLockedOut)
{
    ASSERT_EQ(start("guess", "HANDSHAKE_SECONDS=40\n"), "");
    std::atomic<bool> lockedOut{false};
    std::vector<std::thread> attackers;
    const auto end = std::chrono::steady_clock::now() + 90s;
    for (int i = 0; i < 30; ++i)
        attackers.emplace_back([&, i] {
            while (!lockedOut && std::chrono::steady_clock::now() < end) {
                const int s = initiated();
                auto c = s >= 0 ? tls(s) : nullptr;
                if (c) {
                    const LoginOutcome o = logIn(*c, {"guess" + std::to_string(i)});
                    for (const std::string& m : o.messages)
                        if (m.find("Too many failed logins") != std::string::npos)
                            lockedOut = true;
                }
                if (s >= 0)
                    ::close(s);
                else
                    std::this_thread::sleep_for(200ms);
            }
        });
    for (std::thread& t : attackers)
        t.join();
    ASSERT_TRUE(lockedOut) << "no lock-out within 90 s";
    EXPECT_LE(count("failed login of clerk from 127.0.0.1:"), zqlistener::PAIR_LOCK_AFTER)
        << "guesses checked before the lock-out";
    EXPECT_EQ(count("logins of clerk from 127.0.0.1 locked out"), 1);

    const int s = initiated();
    ASSERT_GE(s, 0);
    auto c = tls(s);
    ASSERT_TRUE(c);
    const LoginOutcome right = logIn(*c, {PASSWORD});
    ::close(s);
    EXPECT_FALSE(right.accepted) << "the right password during the lock-out";
    // Told why, and for how long, as the connection ends.
    ASSERT_FALSE(right.messages.empty());
    EXPECT_EQ(right.messages.back(), "Too many failed logins: try again in 15 minutes.");
    EXPECT_TRUE(waitFor([&] { return lineWith("login of clerk from 127.0.0.1:", "refused during its lock-out"); }, 10s));
    EXPECT_EQ(readFile(dir / "started.txt"), "") << "no interpreter started";
}

// A terminal that logs in politely: a wrong password, then the right one;
// with session ids, a returning terminal gets its user name offered.
TEST_F(ListenerAttack, APoliteLoginWorksAndASessionIsRemembered)
{
    ASSERT_EQ(start("polite", "SESSION_IDS=1\n"), "");
    const std::string sessionId = "0123456789abcdef";
    for (const bool returning : {false, true}) {
        const int s = connectFrom();
        auto init = tls(s);
        ASSERT_TRUE(init);
        ASSERT_TRUE(send(*init, zq::LISTENER_INIT, initMessage(returning ? sessionId : std::string(16, '\0'))));
        auto answer = receive(*init);
        ASSERT_TRUE(answer && answer->getMessageId() == zq::LISTENER_INIT_ANSWER);
        ASSERT_EQ(init->shutdown(10000), 0);
        auto c = tls(s);
        ASSERT_TRUE(c);
        const LoginOutcome o = logIn(*c, returning ? std::vector<std::string>{PASSWORD}
                                                   : std::vector<std::string>{"wrong", PASSWORD},
                                     sessionId);
        ::close(s);
        EXPECT_TRUE(o.accepted) << returning;
        EXPECT_EQ(o.askedForSessionId, !returning);
        EXPECT_EQ(o.userBefore, returning ? "clerk" : "") << "the user name offered to a returning terminal";
    }
    EXPECT_TRUE(waitFor([&] { return readFile(dir / "started.txt").find("@clerk") != std::string::npos; }, 20s));
    EXPECT_EQ(count("new session 30313233343536373839616263646566 for user clerk"), 1);
    EXPECT_EQ(count("a terminal of session 30313233343536373839616263646566 returns"), 1);
}

// Many addresses do TLS and the initiation, read the login question and
// stay silent. On their own they could hold every handshake place for the
// whole login's bound; a newcomer now takes the place of the oldest silent
// handshake of the address holding the most, so a real user from another
// address logs in at once.
TEST_F(ListenerAttack, SilentLoginsDoNotShutOutARealUser)
{
    ASSERT_EQ(start("hush"), "");
    const struct {
        const char* what;
        int addresses;
        int each;
        const char* user;
    } cases[] = {
        {"8 addresses x 8", 8, 8, "127.0.0.2"},
        {"249 addresses x 1", 249, 1, "127.0.0.3"},
    };
    for (const auto& t : cases) {
        std::vector<int> sockets(std::size_t(t.addresses * t.each), -1);
        std::vector<std::unique_ptr<SslConnection>> held(sockets.size());
        std::atomic<int> asked{0};
        std::vector<std::thread> openers;
        for (int k = 0; k < 8; ++k)
            openers.emplace_back([&, k] {
                for (std::size_t i = std::size_t(k); i < sockets.size(); i += 8) {
                    const std::string source = "127.0.1." + std::to_string(1 + int(i) / t.each);
                    held[i] = questioned(source.c_str(), sockets[i]);
                    asked += held[i] != nullptr;
                }
            });
        for (std::thread& o : openers)
            o.join();
        const int processes = children();
        const RealUser user = loginFrom(t.user, {PASSWORD});
        std::fprintf(stderr, "%s: %d read the question, %d connection processes; the real user %s after %.2f s\n",
                     t.what, asked.load(), processes, user.accepted ? "logged in" : "was refused", user.seconds);
        EXPECT_TRUE(user.accepted) << t.what;
        EXPECT_LE(processes, 64) << t.what;
        for (int fd : sockets)
            if (fd >= 0)
                ::close(fd);
        EXPECT_TRUE(waitFor([&] { return children() == 0; }, 60s)) << t.what << ": " << children() << " left";
    }
    EXPECT_TRUE(waitFor([&] { return readFile(dir / "started.txt").find("@clerk") != std::string::npos; }, 20s));
    EXPECT_GT(count("dropped to make room"), 0);
}

// The login question must be answered within ANSWER_SECONDS, well inside
// the whole login's bound: a terminal that stays silent gives its place
// back.
TEST_F(ListenerAttack, AnUnansweredLoginQuestionGivesThePlaceBack)
{
    ASSERT_EQ(start("answer", "ANSWER_SECONDS=2\nHANDSHAKE_SECONDS=180\n"), "");
    int s = -1;
    auto c = questioned("127.0.0.1", s);
    ASSERT_TRUE(c);
    EXPECT_TRUE(waitFor([&] { return count("no login answer within 2 s") == 1; }, 60s));
    EXPECT_TRUE(waitFor([&] { return closedByPeer(s); }, 10s));
    EXPECT_TRUE(waitFor([&] { return children() == 0; }, 20s));
    ::close(s);
}

// Many addresses each trying fresh user names fill the table of failed
// logins. Unknown names take no records, and a full table forgets its
// oldest records (saying so in the log) rather than making every newcomer
// wait: the real user logs in at once. A connection told to wait ends as
// soon as its terminal hangs up.
TEST_F(ListenerAttack, AFullFailureTableDoesNotShutTheDoor)
{
    ASSERT_EQ(start("table", "FAILURE_RECORDS=20\nHANDSHAKE_SECONDS=60\n"), "");
    constexpr int ADDRESSES = 30;
    std::vector<std::thread> attackers;
    for (int k = 0; k < 10; ++k)
        attackers.emplace_back([&, k] {
            for (int a = k; a < ADDRESSES; a += 10) {
                const std::string source = "127.0.2." + std::to_string(1 + a);
                const int s = initiated(source.c_str());
                auto c = s >= 0 ? tls(s) : nullptr;
                // A fresh name for each of the three questions, until the
                // listener ends the connection.
                for (int q = 0, steps = 0; c && steps < 20; ++steps) {
                    auto m = receive(*c, 30000);
                    if (!m || (m->getMessageId() == zq::SECURITY_ASK_PLAIN &&
                               !send(*c, zq::SECURITY_ANSWER_PLAIN, plainAnswer("x" + std::to_string(a * 3 + q++), "guess"))))
                        break;
                }
                if (s >= 0)
                    ::close(s);
            }
        });
    for (std::thread& t : attackers)
        t.join();
    const RealUser user = loginFrom("127.0.0.1", {PASSWORD});
    std::fprintf(stderr, "after %d failed logins from %d addresses: the real user %s after %.2f s\n",
                 count("failed login of x"), ADDRESSES, user.accepted ? "logged in" : "was not let in", user.seconds);
    EXPECT_TRUE(user.accepted);
    EXPECT_EQ(count("failed login of x"), 3 * ADDRESSES) << "every guess was checked";
    EXPECT_GE(count("the table of failed logins is full (20 records of each kind)"), 1);

    // Failures of clerk make the name's next check wait; a terminal that
    // hangs up during the wait ends its connection. Each try that finds no
    // wait (a busy machine) adds a failure, so the wait doubles.
    ASSERT_FALSE(loginFrom("127.0.2.200", {"a", "b", "c"}).accepted);
    for (int i = 0; i < 6 && count("the terminal left while its login waited") == 0; ++i) {
        int s = -1;
        auto c = questioned(("127.0.2." + std::to_string(201 + i)).c_str(), s);
        ASSERT_TRUE(c);
        ASSERT_TRUE(send(*c, zq::SECURITY_ANSWER_PLAIN, plainAnswer("clerk", "wrong")));
        ::close(s);
        EXPECT_TRUE(waitFor([&] { return children() == 0; }, 60s));
    }
    EXPECT_EQ(count("the terminal left while its login waited"), 1);
}

// Five wrong passwords for clerk from one address lock that address out
// for clerk, not clerk everywhere: the address clerk logged in from before
// gets in at once, a new address after the name's delay.
TEST_F(ListenerAttack, GuessingANameDoesNotLockItsUserOut)
{
    ASSERT_EQ(start("weapon", "HANDSHAKE_SECONDS=90\n"), "");
    ASSERT_TRUE(loginFrom("127.0.3.1", {PASSWORD}).accepted) << "the user's usual address";
    ASSERT_FALSE(loginFrom("127.0.3.66", {"guess1", "guess2", "guess3"}).accepted);
    ASSERT_FALSE(loginFrom("127.0.3.66", {"guess4", "guess5"}).accepted);
    ASSERT_EQ(count("failed login of clerk from 127.0.3.66:"), zqlistener::PAIR_LOCK_AFTER);
    const struct {
        const char* what;
        const char* source;
        bool accepted;
    } cases[] = {
        {"the address clerk logged in from", "127.0.3.1", true},
        {"a new address", "127.0.3.2", true},
        {"the guessing address", "127.0.3.66", false},
    };
    for (const auto& t : cases) {
        const RealUser user = loginFrom(t.source, {PASSWORD});
        std::fprintf(stderr, "after %d wrong passwords: from %s clerk %s after %.2f s\n", zqlistener::PAIR_LOCK_AFTER,
                     t.what, user.accepted ? "logged in" : "was refused", user.seconds);
        EXPECT_EQ(user.accepted, t.accepted) << t.what;
    }
    EXPECT_EQ(count("logins of clerk from 127.0.3.66 locked out"), 1);
}

// The addresses 127.0.<net>.1 to 127.0.<net>.<n>.
std::vector<std::string> addressesIn(int net, int n)
{
    std::vector<std::string> out;
    for (int i = 1; i <= n; ++i)
        out.push_back("127.0." + std::to_string(net) + "." + std::to_string(i));
    return out;
}

// Three users who take 8 s to type (SLOW_ANSWER) at once.
constexpr int USERS = 3;

// 64 addresses each hold one plain TCP connection (no TLS) and open the next
// when the listener closes it at the first message's deadline: none takes
// a place, so users from new addresses get in, those who take 8 s to answer
// too, and one whose name's check is delayed by failures elsewhere; the
// crowd's addresses, ending without a login each time, rank last.
TEST_F(ListenerAttack, ARotatingCrowdDoesNotPushOutARealUser)
{
    ASSERT_EQ(start("rotate"), "");
    startCrowd(addressesIn(6, 64), Manner::SILENT_TCP);
    // A handshake is left its first seconds: the crowd comes round more
    // slowly than it connects.
    ASSERT_TRUE(waitFor([&] { return crowdClosed() >= 4 * 64; }, 150s)) << crowdClosed() << " crowd connections closed";
    EXPECT_EQ(usersAtOnce({"127.0.9.1", "127.0.9.2", "127.0.9.3"}, SLOW_ANSWER), USERS);
    for (const char* quick : {"127.0.9.4", "127.0.9.5", "127.0.9.6"})
        EXPECT_EQ(usersAtOnce({quick}, 0ms), 1) << quick;
    // Three wrong passwords for clerk elsewhere: the next check of the name
    // from a new address waits seconds, its answer given.
    ASSERT_FALSE(loginFrom("127.0.9.100", {"wrong1", "wrong2", "wrong3"}).accepted);
    EXPECT_EQ(usersAtOnce({"127.0.9.7"}, 0ms), 1) << "a user whose name is delayed";
    const int closed = crowdClosed();
    stopCrowd();
    std::fprintf(stderr, "%d crowd connections closed by the listener\n", closed);
    EXPECT_GT(count("now rank last"), 0) << "the crowd's addresses rank last";
    EXPECT_TRUE(waitFor([&] { return children() == 0; }, 60s)) << children() << " left";
}

// The ranking turned against users: a crowd that comes as far as a user
// does keeps ending its handshakes without a login, ranks last, and still
// pushes out no user from a new address, answering after 8 s or at once.
void ListenerAttack::crowdLeavesUsersIn(Manner manner, int net)
{
    startCrowd(addressesIn(net, 64), manner);
    // Handshakes of equal standing are ended a few a second at most: the
    // crowd comes round more slowly than it opens connections.
    ASSERT_TRUE(waitFor([&] { return crowdClosed() >= 4 * 64; }, 150s)) << crowdClosed() << " crowd connections closed";
    const std::string users = "127.0." + std::to_string(net + 10) + ".";
    EXPECT_EQ(usersAtOnce({users + "1", users + "2", users + "3"}, SLOW_ANSWER), USERS);
    EXPECT_EQ(usersAtOnce({users + "4"}, 0ms), 1);
    stopCrowd();
    EXPECT_TRUE(waitFor([&] { return children() == 0; }, 60s)) << children() << " left";
}

// TLS and the initiation, then silent at the login question.
TEST_F(ListenerAttack, ACrowdSilentAtTheQuestionDoesNotPushOutUsers)
{
    ASSERT_EQ(start("further"), "");
    crowdLeavesUsersIn(Manner::SILENT_AT_QUESTION, 10);
}

// Each question answered after 2 s with a wrong password for a name of its own.
TEST_F(ListenerAttack, ACrowdAnsweringWrongSlowlyDoesNotPushOutUsers)
{
    ASSERT_EQ(start("wrongly"), "");
    crowdLeavesUsersIn(Manner::WRONG_SLOWLY, 11);
}

// One account logged in from 80 addresses makes only its latest few known;
// a crowd from those addresses then pushes out no user who logged in
// before, answering at once or after 8 s.
TEST_F(ListenerAttack, AnAccountFromManyAddressesCannotPushOutKnownUsers)
{
    ASSERT_EQ(start("insider"), "");
    const std::string passwd = readFile(dir / "passwd");
    std::ofstream(dir / "passwd", std::ios::app) << "\nmole:" << passwd.substr(passwd.find(':') + 1);
    const std::vector<std::string> insider = addressesIn(12, 80);
    ASSERT_TRUE(loginFrom("127.0.13.1", {PASSWORD}).accepted) << "the user's usual address";
    std::atomic<int> in{0};
    std::vector<std::thread> logins;
    for (std::size_t k = 0; k < 8; ++k)
        logins.emplace_back([&, k] {
            for (std::size_t i = k; i < insider.size(); i += 8)
                in += loginFrom(insider[i].c_str(), {PASSWORD}, "mole").accepted;
        });
    for (std::thread& t : logins)
        t.join();
    ASSERT_EQ(in, 80) << "the insider's logins";
    startCrowd(insider, Manner::SILENT_TCP);
    ASSERT_TRUE(waitFor([&] { return crowdClosed() >= 2 * 80; }, 60s)) << crowdClosed() << " crowd connections closed";
    EXPECT_EQ(usersAtOnce({"127.0.13.1", "127.0.13.1", "127.0.13.1"}, SLOW_ANSWER), USERS);
    EXPECT_EQ(usersAtOnce({"127.0.13.1"}, 0ms), 1);
    EXPECT_EQ(usersAtOnce({"127.0.13.2"}, 0ms), 1) << "a new address";
    stopCrowd();
    EXPECT_TRUE(waitFor([&] { return children() == 0; }, 60s)) << children() << " left";
}

// 64 threads going round 80 addresses, each connection doing TLS and after
// 0.7 s logging off a session id of its own making, at once again when
// refused: a logoff naming no session given out here ends a handshake
// without a login like any other, so the crowd ranks last and users from
// new addresses get in, answering after 8 s or at once.
TEST_F(ListenerAttack, ACrowdLoggingOffAfterTlsDoesNotPushOutUsers)
{
    ASSERT_EQ(start("logoff"), "");
    startCrowd(addressesIn(14, 80), Manner::LOGOFF_AFTER_TLS, 64);
    // Refused connections come back at once: the logoffs tell how far it has come.
    ASSERT_TRUE(waitFor([&] { return count("logoff of session ") >= 3 * 80; }, 90s)) << count("logoff of session ");
    EXPECT_EQ(usersAtOnce({"127.0.24.1", "127.0.24.2", "127.0.24.3"}, SLOW_ANSWER), USERS);
    EXPECT_EQ(usersAtOnce({"127.0.24.4", "127.0.24.5", "127.0.24.6", "127.0.24.7", "127.0.24.8"}, 0ms), 5);
    stopCrowd();
    EXPECT_GT(count("logoff of a session not known here"), 0);
    EXPECT_GT(count("now rank last"), 0) << "the crowd's addresses rank last";
    EXPECT_TRUE(waitFor([&] { return children() == 0; }, 60s)) << children() << " left";
}

// One account logs in from 4 addresses (as many as one name makes known),
// then 28 threads from them run the logoff crowd beside the 64 of
// strangers: the addresses of one name hold only a few of the places kept
// for known addresses, so a user who logged in before gets in (answering
// after 8 s or at once), and so does one from a new address.
TEST_F(ListenerAttack, AnInsiderLoggingOffFromItsAddressesDoesNotPushOutUsers)
{
    ASSERT_EQ(start("insideout"), "");
    const std::string passwd = readFile(dir / "passwd");
    std::ofstream(dir / "passwd", std::ios::app) << "\nmole:" << passwd.substr(passwd.find(':') + 1);
    ASSERT_TRUE(loginFrom("127.0.17.1", {PASSWORD}).accepted) << "the user's usual address";
    const std::vector<std::string> insider = addressesIn(15, zqlistener::KNOWN_ADDRESSES_PER_NAME);
    for (const std::string& a : insider)
        ASSERT_TRUE(loginFrom(a.c_str(), {PASSWORD}, "mole").accepted) << a;
    startCrowd(insider, Manner::LOGOFF_AFTER_TLS, 28);
    startCrowd(addressesIn(16, 80), Manner::LOGOFF_AFTER_TLS, 64);
    ASSERT_TRUE(waitFor([&] { return count("logoff of session ") >= 3 * 84; }, 90s)) << count("logoff of session ");
    EXPECT_EQ(usersAtOnce({"127.0.17.1", "127.0.17.1", "127.0.17.1"}, SLOW_ANSWER), USERS) << "known";
    EXPECT_EQ(usersAtOnce(std::vector<std::string>(5, "127.0.17.1"), 0ms), 5) << "known";
    EXPECT_EQ(usersAtOnce({"127.0.17.2", "127.0.17.3", "127.0.17.4", "127.0.17.5", "127.0.17.6"}, 0ms), 5)
        << "new addresses";
    stopCrowd();
    EXPECT_TRUE(waitFor([&] { return children() == 0; }, 60s)) << children() << " left";
}

// A terminal's reconnect request the listener let through.
constexpr const char* LET_BACK = "reconnect request from a terminal";

// The attacker's own account logs in (its interpreter lives), then 64
// threads from 250 addresses end every connection after TLS with a
// reconnect request naming that live id, with the session's link up, and
// again with its link cut (its interpreter waiting, so each terminal named
// is handed to it). A terminal comes back cleanly only while its
// interpreter waits, no other holds its place and the session has not come
// back a few times lately: the crowd counts against its addresses, which
// rank last, and users from new addresses get in, answering after 8 s or
// at once.
TEST_F(ListenerAttack, ACrowdNamingALiveSessionDoesNotPushOutUsers)
{
    realInterpreterForMole = true;
    ASSERT_EQ(start("liveid"), "");
    for (const bool linkUp : {true, false}) {
        const char* what = linkUp ? "its link up" : "its interpreter waiting";
        const int net = linkUp ? 41 : 43;
        auto live = liveSession(linkUp ? "127.0.40.1" : "127.0.40.2");
        ASSERT_TRUE(live) << what;
        if (!linkUp)
            live->cut();
        crowdId = live->id;
        // One address naming it six times ranks last: with the link up
        // every time, with the interpreter waiting the times past the third.
        const std::string one = linkUp ? "127.0.40.9" : "127.0.40.10";
        for (int i = 0; i < 6; ++i) {
            const int s = connectFrom(one.c_str());
            auto c = s >= 0 ? tls(s) : nullptr;
            ASSERT_TRUE(c && send(*c, zq::RECONNECT_TERMINAL_REQUEST, live->id)) << what;
            auto answer = receive(*c);
            EXPECT_TRUE(answer && answer->getMessageId() == zq::RECONNECT_TERMINAL_ACK) << what << ": held";
            c.reset();
            ::close(s);
        }
        EXPECT_TRUE(waitFor([&] { return lineWith("now rank last", one + " "); }, 20s)) << what;
        // Refused connections come back at once: the requests let through
        // tell how far it has come (about one for each address).
        const int before = count(LET_BACK);
        startCrowd(addressesIn(net, 250), Manner::RECONNECT_LIVE_ID, 64);
        ASSERT_TRUE(waitFor([&] { return count(LET_BACK) >= before + 250; }, 180s)) << what << ": " << count(LET_BACK);
        const std::string users = "127.0." + std::to_string(net + 1) + ".";
        EXPECT_EQ(usersAtOnce({users + "1", users + "2", users + "3"}, SLOW_ANSWER), USERS) << what;
        EXPECT_EQ(usersAtOnce({users + "4", users + "5", users + "6", users + "7", users + "8"}, 0ms), 5) << what;
        stopCrowd();
        EXPECT_TRUE(lineWith("now rank last", "127.0." + std::to_string(net) + ".")) << what;
    }
}

// Beside that crowd, a session's link breaks and its terminal comes back
// from an address the listener has never seen (a laptop on another
// network): it gets in ahead of the crowd and finds its interpreter, well
// within the interpreter's reconnect time.
TEST_F(ListenerAttack, ARoamingTerminalFindsItsSessionBesideACrowdNamingALiveId)
{
    realInterpreterForMole = true;
    ASSERT_EQ(start("roam"), "");
    auto attacker = liveSession("127.0.45.1");
    auto user = liveSession("127.0.45.2");
    ASSERT_TRUE(attacker && user);
    crowdId = attacker->id;
    startCrowd(addressesIn(46, 250), Manner::RECONNECT_LIVE_ID, 64);
    ASSERT_TRUE(waitFor([&] { return count(LET_BACK) >= 250; }, 180s)) << count(LET_BACK);
    for (const char* from : {"127.0.47.1", "127.0.47.2"}) {
        user->cut();
        const double took = comeBack(user->id, from, 50s);
        std::fprintf(stderr, "the terminal back from %s: %s after %.1f s\n", from, took < 0 ? "lost" : "in", took);
        EXPECT_GE(took, 0) << from;
        // Back in, it hangs up: the link breaks again, and the terminal
        // comes back from the next network.
        if (took < 0)
            break;
    }
    stopCrowd();
}

// With session ids, an account logs in and resets its connection a few
// times a second (each login a new session) beside the logoff crowd. The
// main process answers its connection processes within their wait however
// many handshakes the crowd makes it drop: no user who answered is ended
// for want of an answer, and users who logged in before get in, as do
// users from new addresses.
TEST_F(ListenerAttack, AnAccountResettingBesideACrowdLeavesUsersTheirAnswers)
{
    ASSERT_EQ(start("reset", "SESSION_IDS=1\n"), "");
    ASSERT_TRUE(loginFrom("127.0.26.1", {PASSWORD}).accepted) << "the user's usual address";
    std::atomic<bool> stop{false};
    std::atomic<int> resets{0};
    std::thread resetting([&] {
        std::mt19937 random(unsigned(::getpid()));
        for (int i = 0; !stop; ++i) {
            const int s = initiated(("127.0.27." + std::to_string(1 + i % 4)).c_str());
            auto c = s >= 0 ? tls(s) : nullptr;
            std::string id(16, '\0');
            for (char& b : id)
                b = char(1 + random() % 255);
            if (c && logIn(*c, {PASSWORD}, id, "mole").accepted) {
                // Gone at once, with a reset.
                const linger now{1, 0};
                ::setsockopt(s, SOL_SOCKET, SO_LINGER, &now, sizeof now);
                ++resets;
            }
            c.reset();
            if (s >= 0)
                ::close(s);
            std::this_thread::sleep_for(300ms);
        }
    });
    startCrowd(addressesIn(25, 80), Manner::LOGOFF_AFTER_TLS, 64);
    const bool going = waitFor([&] { return count("logoff of session ") >= 3 * 80; }, 90s);
    int known = 0, fresh = 0;
    if (going) {
        known = usersAtOnce({"127.0.26.1", "127.0.26.1", "127.0.26.1"}, 0ms);
        fresh = usersAtOnce({"127.0.28.1", "127.0.28.2", "127.0.28.3"}, 0ms);
    }
    stop = true;
    resetting.join();
    stopCrowd();
    ASSERT_TRUE(going) << count("logoff of session ");
    std::fprintf(stderr, "%d logins reset meanwhile\n", resets.load());
    EXPECT_GT(resets, 0);
    EXPECT_EQ(known, USERS) << "known";
    EXPECT_EQ(fresh, USERS) << "new addresses";
    EXPECT_EQ(count("no answer from the main process"), 0);
    EXPECT_TRUE(waitFor([&] { return children() == 0; }, 60s)) << children() << " left";
}

// Three users behind one NAT address: their links go silent and their
// terminals come back before the interpreters have noticed anything (a
// half-open link). Each is held until its interpreter gives the old link
// up and takes it; real returns do not count against the shared address.
TEST_F(ListenerAttack, TerminalsBackOverHalfOpenLinksDoNotCountAgainstTheirAddress)
{
    realInterpreterForMole = true;
    ASSERT_EQ(start("halfopen"), "");
    std::vector<std::unique_ptr<LiveSession>> sessions;
    for (int i = 0; i < 3; ++i) {
        sessions.push_back(liveSession("127.0.48.1"));
        ASSERT_TRUE(sessions.back()) << i;
    }
    std::vector<std::thread> back;
    std::atomic<int> in{0};
    for (auto& session : sessions) {
        session->silence();
        back.emplace_back([&, id = session->id] { in += comeBack(id, "127.0.48.1", 60s) >= 0; });
    }
    for (std::thread& t : back)
        t.join();
    EXPECT_EQ(in, 3) << "sessions back";
    EXPECT_EQ(count("terminal handed back to its interpreter"), 3);
    EXPECT_FALSE(lineWith("now rank last", "127.0.48.1 "));
}

// n addresses 127.<first>.0.1 onwards, each one its own: a crowd going
// round them uses each once.
std::vector<std::string> freshAddresses(int first, int n)
{
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i)
        out.push_back("127." + std::to_string(first + i / 62500) + "." + std::to_string(i / 250 % 250) + "." +
                      std::to_string(1 + i % 250));
    return out;
}

// 64 threads beside 64 places (48 for strangers), each connection from an
// address never used before, through TLS to the login question, closed by
// the crowd after 6 s and the next opened at once (also when the listener
// ends one): nothing tells the crowd from users. A handshake is left its first seconds however slow its TLS on
// a busy machine, so users answering at once get in; a user from a new
// address who takes 8 s to answer may have his handshake ended to make
// room, which is not held against his address: he is never refused and
// gets in within a few tries.
TEST_F(ListenerAttack, AUserEndedToMakeRoomIsNotKeptOutByIt)
{
    ASSERT_EQ(start("fresh", "HANDSHAKES=64\n"), "");
    crowdHold = 6s;
    startCrowd(freshAddresses(100, 64 * 400), Manner::SILENT_AT_QUESTION, 64);
    ASSERT_TRUE(waitFor([&] { return count("terminal version") >= 3 * 64; }, 90s)) << count("terminal version");
    int tries = 0;
    bool in = false;
    while (!in && tries < 6) {
        ++tries;
        in = usersAtOnce({"127.0.60.1"}, SLOW_ANSWER) == 1;
    }
    EXPECT_TRUE(in) << "in " << tries << " tries";
    EXPECT_EQ(usersAtOnce({"127.0.60.2", "127.0.60.3", "127.0.60.4", "127.0.60.5", "127.0.60.6"}, 0ms), 5);
    // Users answering at once whose TLS begins 2.5 s after they connect, as
    // on a machine at a load of 20 to 100: their handshakes are not ended
    // for having come least far by then.
    std::atomic<int> slowLinks{0};
    std::vector<std::thread> links;
    for (const char* source : {"127.0.60.7", "127.0.60.8", "127.0.60.9", "127.0.60.10", "127.0.60.11"})
        links.emplace_back([&, source] {
            const RealUser u = loginFrom(source, {PASSWORD}, "clerk", 0ms, 2500ms);
            std::fprintf(stderr, "clerk from %s, TLS after 2.5 s: %s after %.2f s\n", source,
                         u.accepted ? "logged in" : "left out", u.seconds);
            slowLinks += u.accepted;
        });
    for (std::thread& t : links)
        t.join();
    EXPECT_EQ(slowLinks, 5) << "users whose TLS took a while";
    stopCrowd();
    EXPECT_FALSE(lineWith("connection from 127.0.60.1:", "refused")) << "his address was kept out";
    EXPECT_FALSE(lineWith("connection from 127.0.60.", "refused")) << "a newcomer was refused";
    EXPECT_TRUE(waitFor([&] { return children() == 0; }, 60s)) << children() << " left";
}

// The crowd of the test below: connections at once, each through TLS and
// the initiation to the login question, sitting there until the listener
// ends it; ZQ_CROWD_CONNECTIONS and ZQ_CROWD_ADDRESSES (its pool) set other
// sizes to measure.
int crowdSetting(const char* name, int otherwise)
{
    const char* n = std::getenv(name);
    return n && std::atoi(n) > 0 ? std::atoi(n) : otherwise;
}


// 200 connections at once (ZQ_CROWD_CONNECTIONS), each through TLS and the
// initiation to the login question and sitting there until the listener
// ends it (so never a strike): the places and the whole waiting line are
// held by equals, whose refused connections come straight back. Users
// from new addresses of another network get in at once, slow or quick,
// one who retries within a minute, and known users as before.
void ListenerAttack::equalsLeaveUsersIn(int pool)
{
    const std::vector<std::string> known = addressesIn(70, KNOWN_USERS);
    for (const std::string& a : known)
        ASSERT_TRUE(loginFrom(a.c_str(), {PASSWORD}).accepted) << a;
    const int connections = crowdSetting("ZQ_CROWD_CONNECTIONS", 200);
    const auto began = std::chrono::steady_clock::now();
    // ZQ_CROWD_SPREAD=1: each address of the pool in a network of its own
    // (at most 65,024 of them, none in 127.0), to measure a crowd spread
    // over as many networks as loopback has.
    std::vector<std::string> addresses = freshAddresses(120, pool);
    if (crowdSetting("ZQ_CROWD_SPREAD", 0) != 0) {
        addresses.clear();
        for (int i = 0; i < std::min(pool, 254 * 256); ++i)
            addresses.push_back("127." + std::to_string(1 + i / 256) + "." + std::to_string(i % 256) + ".1");
    }
    startCrowd(addresses, Manner::SILENT_AT_QUESTION, std::size_t(connections));
    // The crowd under way: its connections at the question, as many as the
    // places take; then a minute of it.
    const int held = std::min(connections, zqlistener::DEFAULT_HANDSHAKES - zqlistener::KEPT_FOR_KNOWN);
    ASSERT_TRUE(waitFor([&] { return count("terminal version") >= held; }, 150s))
        << count("terminal version") << " crowd connections at the question";
    std::fprintf(stderr, "%d connections from %d addresses: the line full after %.0f s\n", connections, pool,
                 std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
    std::this_thread::sleep_for(60s);
    const UsersBeside users = usersBeside("127.0.71.", known);
    const int closed = crowdClosed();
    stopCrowd();
    std::fprintf(stderr, "users let in: quick %d/%d, slow %d/%d, retrying %d/%d (last after %.1f s), known %d/%d; "
                 "%d crowd connections closed\n", users.quick, QUICK_USERS, users.slow, SLOW_USERS, users.retrying,
                 RETRYING_USERS, users.retryingLast, users.known, KNOWN_USERS, closed);
    EXPECT_EQ(users.quick, QUICK_USERS);
    EXPECT_EQ(users.slow, SLOW_USERS);
    EXPECT_EQ(users.retrying, RETRYING_USERS);
    EXPECT_LT(users.retryingLast, 60);
    EXPECT_EQ(users.known, KNOWN_USERS);
    // More than the places and the line hold: newcomers standing no better were refused.
    if (connections > zqlistener::DEFAULT_HANDSHAKES - zqlistener::KEPT_FOR_KNOWN + int(zqlistener::MAX_WAITING_NEWCOMERS)) {
        EXPECT_GT(count(" " + std::to_string(zqlistener::MAX_WAITING_NEWCOMERS) + " waiting"), 0) << "the line was full";
    }
    EXPECT_TRUE(waitFor([&] { return children() == 0; }, 60s)) << children() << " left";
}

// From a pool of 500 addresses (ZQ_CROWD_ADDRESSES), each ended only now and
// then: each address's share of what it held ranks it behind a new address.
TEST_F(ListenerAttack, ACrowdHoldingThePlacesAndTheLineFromReusedAddressesLetsUsersIn)
{
    places.clear();
    ASSERT_EQ(start("equals"), "");
    equalsLeaveUsersIn(crowdSetting("ZQ_CROWD_ADDRESSES", 500));
}

// A fresh address for every connection (a pool of 200,000): no address
// holds anything twice, but their networks' shares rank them behind users
// from another network.
TEST_F(ListenerAttack, ACrowdWithAFreshAddressForEveryConnectionLetsUsersIn)
{
    places.clear();
    ASSERT_EQ(start("freshcrowd"), "");
    equalsLeaveUsersIn(200000);
}

// The address of a crowd's connection number n, by shape (to measure
// others, ZQ_CROWD_SHAPE names one, ZQ_CROWD_CONNECTIONS their number,
// ZQ_CROWD_HANDSHAKES the listener's places, ZQ_CROWD_HOLD_MS how long
// each connection is held, ZQ_CROWD_PAUSE_MS how long a member waits after
// the listener ended or refused one):
//   reused          a pool of 500 addresses
//   fresh           a fresh address each (200,000)
//   networks:N      connection n from network n mod N, a fresh address each
//   cycling         8 connections from each network, then the next
//   office          fresh addresses of the users' own network (127.0.71)
std::function<std::string(std::uint64_t)> crowdShape(const std::string& shape)
{
    // Networks outside 127.0, where the users are.
    const auto network = [](std::uint64_t k) {
        return "127." + std::to_string(1 + k / 256) + "." + std::to_string(k % 256) + ".";
    };
    if (shape == "reused")
        return [](std::uint64_t n) {
            return "127.120." + std::to_string(n % 500 / 250) + "." + std::to_string(1 + n % 250);
        };
    if (shape == "fresh")
        return [](std::uint64_t n) {
            n %= 200000;
            return "127." + std::to_string(120 + n / 62500) + "." + std::to_string(n / 250 % 250) + "." +
                   std::to_string(1 + n % 250);
        };
    if (shape == "cycling")
        return [network](std::uint64_t n) { return network(n / 8 % 60000) + std::to_string(1 + n % 8); };
    if (shape == "office")
        return [](std::uint64_t n) { return "127.0.71." + std::to_string(20 + n % 230); };
    if (shape.rfind("networks:", 0) == 0 && std::atoi(shape.c_str() + 9) > 0) {
        const std::uint64_t networks = std::uint64_t(std::min(std::atoi(shape.c_str() + 9), 60000));
        return [network, networks](std::uint64_t n) {
            return network(n % networks) + std::to_string(1 + n / networks % 254);
        };
    }
    return {};
}

// Users of every kind from the network 127.0.71 beside a crowd of a shape,
// each of its connections at the login question until the listener ends
// it. Says what each kind got, and the listener's processor time meanwhile.
void ListenerAttack::crowdShapeLeavesUsersIn(const std::string& shapeAsked, int connectionsAsked, int handshakesAsked,
                                             std::chrono::seconds warmupAsked, std::chrono::milliseconds pause)
{
    const char* shapeSet = std::getenv("ZQ_CROWD_SHAPE");
    const std::string shape = shapeSet && *shapeSet ? shapeSet : shapeAsked;
    const int connections = crowdSetting("ZQ_CROWD_CONNECTIONS", connectionsAsked);
    const int handshakes = crowdSetting("ZQ_CROWD_HANDSHAKES", handshakesAsked);
    crowdHold = std::chrono::milliseconds(crowdSetting("ZQ_CROWD_HOLD_MS", 0));
    crowdPause = std::chrono::milliseconds(crowdSetting("ZQ_CROWD_PAUSE_MS", int(pause.count())));
    // The default unsaid, so that a listener without the setting can be measured too.
    places = handshakes == zqlistener::DEFAULT_HANDSHAKES ? "" : "HANDSHAKES=" + std::to_string(handshakes) + "\n";
    ASSERT_EQ(start("shape"), "");
    const auto addressOf = crowdShape(shape);
    ASSERT_TRUE(addressOf) << "no crowd shape " << shape;
    const std::vector<std::string> known = addressesIn(70, KNOWN_USERS);
    for (const std::string& a : known)
        ASSERT_TRUE(loginFrom(a.c_str(), {PASSWORD}).accepted) << a;
    const auto began = std::chrono::steady_clock::now();
    startNumberedCrowd(addressOf, std::size_t(connections));
    // The crowd at full strength: with more connections than places, once
    // the first of its handshakes were ended for its waiting turns; else
    // once each of its connections reached the question.
    const int strangers = handshakes - zqlistener::KEPT_FOR_KNOWN;
    ASSERT_TRUE(waitFor([&] {
        return connections > strangers ? count("dropped to make room") > 0 : count("terminal version") >= connections;
    }, 150s)) << count("terminal version") << " crowd connections at the question";
    const double full = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    // The users' time in the crowd's life (ZQ_CROWD_WARMUP_S to measure another).
    std::this_thread::sleep_for(std::chrono::seconds(crowdSetting("ZQ_CROWD_WARMUP_S", int(warmupAsked.count()))));
    const auto cpuBefore = listenerCpu();
    const auto usersBegan = std::chrono::steady_clock::now();
    const UsersBeside users = usersBeside("127.0.71.", known);
    const double spent = std::chrono::duration<double>(std::chrono::steady_clock::now() - usersBegan).count();
    const auto cpuAfter = listenerCpu();
    const std::uint64_t opened = crowdOpened();
    stopCrowd();
    std::fprintf(stderr,
                 "crowd %s, %d at once, HANDSHAKES=%d (full after %.0f s; %llu connections in all): users let in: "
                 "quick %d/%d, slow %d/%d, retrying %d/%d (last after %.1f s), known %d/%d; listener CPU over %.0f s: "
                 "main %.2f of a core, connection processes %.2f\n",
                 shape.c_str(), connections, handshakes, full, (unsigned long long)opened, users.quick, QUICK_USERS,
                 users.slow, SLOW_USERS, users.retrying, RETRYING_USERS, users.retryingLast, users.known, KNOWN_USERS,
                 spent, (cpuAfter.first - cpuBefore.first) / spent, (cpuAfter.second - cpuBefore.second) / spent);
    EXPECT_EQ(users.retrying, RETRYING_USERS) << "a user retrying for a minute";
    EXPECT_LT(users.retryingLast, 60);
    EXPECT_EQ(users.known, KNOWN_USERS);
    if (connections <= strangers) {
        // Room for the whole crowd: everyone in at once.
        EXPECT_EQ(users.quick, QUICK_USERS);
        EXPECT_EQ(users.slow, SLOW_USERS);
    } else {
        // A chance each try: with places P and a crowd of C waiting with
        // them, at least P / (P + C); here about 0.9 a try.
        EXPECT_GE(users.quick, 2);
        EXPECT_GE(users.slow, 1);
    }
    EXPECT_TRUE(waitFor([&] { return children() == 0; }, 60s)) << children() << " left";
}

// 200 connections at once, connection i from network i mod 512 with a
// fresh address, each at the login question until it is ended and back a
// second after (so that its refused connections do not rank it behind),
// users a minute into it: at the default settings the places hold them all
// and every user gets in at once, quick or slow, new or known.
TEST_F(ListenerAttack, ACrowdSpreadOverManyNetworksLetsUsersIn)
{
    crowdShapeLeavesUsersIn("networks:512", 200, zqlistener::DEFAULT_HANDSHAKES, 60s, 1000ms);
}

// The same crowd beside fewer places than it has connections (144 for
// strangers): the lottery gives each waiting turn the same chance, young
// handshakes' places included, so every kind of user gets in, a retrying
// one within the minute.
TEST_F(ListenerAttack, ACrowdLargerThanThePlacesLeavesEachTryItsChance)
{
    crowdShapeLeavesUsersIn("networks:512", 200, 160, 0s, 1000ms);
}

// A user's handshake, TLS done but no further, then every other place open
// to new addresses held at the login question, each from a network of its
// own (so that they stand as well as the user's): past its first seconds the
// user's has held on longest and come least far, and is ended to make room
// for a newcomer. Ended by the listener, it did nothing wrong: the user's
// next try from the same address is let in like anyone's, not refused.
TEST_F(ListenerAttack, AHandshakeEndedToMakeRoomDoesNotCountAgainstItsAddress)
{
    // The user's handshake is not cut for its missing first message meanwhile.
    ASSERT_EQ(start("ended", "FIRST_FRAME_SECONDS=60\nHANDSHAKES=64\n"), "");
    const auto began = std::chrono::steady_clock::now();
    const int s = connectFrom("127.0.64.1");
    auto user = tls(s);
    ASSERT_TRUE(user);
    std::vector<int> sockets(64 - zqlistener::KEPT_FOR_KNOWN - 1, -1);
    std::vector<std::unique_ptr<SslConnection>> held(sockets.size());
    for (std::size_t i = 0; i < sockets.size(); ++i) {
        held[i] = questioned(("127.63." + std::to_string(1 + i) + ".1").c_str(), sockets[i]);
        ASSERT_TRUE(held[i]) << i;
    }
    // Past its first seconds: the lottery may take its place.
    std::this_thread::sleep_until(began + std::chrono::seconds(zqlistener::YOUNG_PLACE_S + 1));
    const int newcomer = connectFrom("127.0.64.2");
    // Its first byte of TLS: a connection that has sent nothing waits for no place.
    [[maybe_unused]] const ssize_t sent = ::send(newcomer, "\x16", 1, MSG_NOSIGNAL);
    EXPECT_TRUE(waitFor([&] { return closedByPeer(s); }, 20s)) << "the user's handshake was not ended";
    EXPECT_TRUE(lineWith("handshake with 127.0.64.1:", "dropped to make room"));
    user.reset();
    ::close(s);
    const RealUser again = loginFrom("127.0.64.1", {PASSWORD});
    EXPECT_TRUE(again.accepted) << "the next try after " << again.seconds << " s";
    EXPECT_FALSE(lineWith("connection from 127.0.64.1:", "refused"));
    ::close(newcomer);
    for (int fd : sockets)
        ::close(fd);
    EXPECT_TRUE(waitFor([&] { return children() == 0; }, 60s)) << children() << " left";
}

// 64 threads beside 64 places (48 for strangers), each connection from an
// address never used before, a plain TCP connection closed by the crowd
// after 0.7 s and the next opened at once, about 90 a second: none of them
// takes a place or a process, however busy the machine. Users from new addresses are not refused: they wait for a place
// given back and get in, answering after 8 s or at once.
TEST_F(ListenerAttack, ACrowdOfYoungHandshakesDoesNotShutOutNewcomers)
{
    ASSERT_EQ(start("young", "HANDSHAKES=64\n"), "");
    crowdHold = 700ms;
    startCrowd(freshAddresses(110, 64 * 400), Manner::SILENT_TCP, 64);
    ASSERT_TRUE(waitFor([&] { return crowdMade() >= 3 * 64; }, 90s)) << crowdMade();
    int most = 0;
    for (int i = 0; i < 10; ++i) {
        most = std::max(most, children());
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_EQ(most, 0) << "connection processes for a crowd that sends nothing";
    EXPECT_EQ(usersAtOnce({"127.0.61.1", "127.0.61.2", "127.0.61.3"}, SLOW_ANSWER), USERS);
    EXPECT_EQ(usersAtOnce({"127.0.61.4", "127.0.61.5", "127.0.61.6", "127.0.61.7", "127.0.61.8"}, 0ms), 5);
    stopCrowd();
    EXPECT_FALSE(lineWith("connection from 127.0.61.", "refused")) << "a newcomer was refused";
    EXPECT_TRUE(waitFor([&] { return children() == 0; }, 60s)) << children() << " left";
}

// A wrapper script that closes the listener's line, or drops its name from
// the environment, before it starts the interpreter: the interpreter says
// at its start, whatever its log level, that a reconnect will fail.
TEST_F(ListenerAttack, AnInterpreterWithoutItsLineSaysSoAtItsStart)
{
    realInterpreterForMole = true;
    const struct {
        const char* what;
        const char* wrapper;
        const char* said;
    } cases[] = {
        {"the line closed",
         "exec python3 -c 'import os, sys; os.close(int(os.environ[\"ZQ_LISTENER_LINE\"])); "
         "os.execv(sys.argv[1], sys.argv[1:])' ",
         "is not usable: a reconnect will fail."},
        {"its name dropped", "unset ZQ_LISTENER_LINE; exec ",
         "No listener's line was inherited: a reconnect will fail."},
    };
    int round = 0;
    for (const auto& t : cases) {
        moleWrapper = t.wrapper;
        ASSERT_EQ(start("noline" + std::to_string(++round)), "") << t.what;
        auto live = liveSession("127.0.62.1");
        ASSERT_TRUE(live) << t.what;
        EXPECT_TRUE(waitFor([&] { return readFile(dir / "listener.out").find(t.said) != std::string::npos; }, 20s))
            << t.what << ": " << readFile(dir / "listener.out");
        live.reset();
        stop();
        zq::freeSslContext(context);
        context = nullptr;
        if (!HasFailure())
            fs::remove_all(dir);
    }
}

// An answer trickled a byte at a time is cut at ANSWER_SECONDS for the
// whole answer, not once its bytes stop coming: at the same pace as a byte
// every 2 s against 60 s.
TEST_F(ListenerAttack, ATrickledAnswerIsCutAtTheAnswerDeadline)
{
    ASSERT_EQ(start("trickle", "ANSWER_SECONDS=3\nHANDSHAKE_SECONDS=120\n"), "");
    int s = -1;
    auto c = questioned("127.0.0.1", s);
    ASSERT_TRUE(c);
    std::string frame(8, '\0');
    const std::string payload = plainAnswer("clerk", "guess");
    zq::writeBigEndian32(reinterpret_cast<std::uint8_t*>(frame.data()), std::uint32_t(8 + payload.size()));
    zq::writeBigEndian32(reinterpret_cast<std::uint8_t*>(frame.data()) + 4, zq::SECURITY_ANSWER_PLAIN);
    frame += payload;
    const auto began = std::chrono::steady_clock::now();
    bool cut = false;
    for (std::size_t i = 0; i < frame.size() && !cut; ++i) {
        cut = c->writeAll(frame.data() + i, 1) != 0 || closedByPeer(s);
        std::this_thread::sleep_for(100ms);
    }
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    std::fprintf(stderr, "the trickled answer was %s after %.1f s\n", cut ? "cut" : "read whole", took);
    EXPECT_TRUE(cut) << "the whole answer came";
    EXPECT_TRUE(waitFor([&] { return count("no whole login answer from 127.0.0.1:") == 1; }, 20s));
    EXPECT_LT(took, 15.0);
    EXPECT_EQ(count("failed login"), 0) << "no password was checked";
    ::close(s);
    EXPECT_TRUE(waitFor([&] { return children() == 0; }, 20s));
}

// --help prints the usage and ends, even beside a configuration file; an
// unknown option prints it and fails.
TEST_F(ListenerAttack, HelpAndUnknownOptionsPrintTheUsage)
{
    ASSERT_EQ(start("help"), "");
    stop();
    const int freePort = zq::testing::freePort();
    std::string conf = readFile(dir / "zqlistener.conf");
    conf.replace(conf.find("PORT=" + std::to_string(port)), 5 + std::to_string(port).size(),
                 "PORT=" + std::to_string(freePort));
    std::ofstream(dir / "zqlistener.conf") << conf;
    const std::string inDir = "cd '" + dir.string() + "' && timeout 20 '" + bin + "/zqlistener' ";
    const std::string help = run(inDir + "--help; echo \"exit $?\"");
    EXPECT_NE(help.find("usage: zqlistener"), std::string::npos) << help;
    EXPECT_NE(help.find("exit 0"), std::string::npos) << help;
    EXPECT_FALSE(zq::testing::accepts(freePort)) << "the service did not start";
    for (const char* bad : {"--bogus", "-f"}) {
        const std::string out = run(inDir + bad + " 2>&1; echo \"exit $?\"");
        EXPECT_NE(out.find("usage: zqlistener"), std::string::npos) << bad << ": " << out;
        EXPECT_NE(out.find("exit 2"), std::string::npos) << bad << ": " << out;
    }
}

} // namespace
