// The web kit: the embedded web server behind the web-server channels, a
// small layer of ours over libmicrohttpd. It listens (plain HTTP and/or
// HTTPS), reads each request whole, asks the handler whether a program is
// to answer it and, when not, serves a document from the documents folder.
// A request for a program is answered later, from another thread, through
// the WebRequest (webrequest.h): its connection waits for that answer, and
// gives up when the client goes.
//
// Bounds (each a setting, these are the defaults): a request body larger
// than maxBody is refused (413), more than WEB_MAX_HEADERS header lines too
// (431); the request line and headers must fit the connection's memory
// (WEB_CONNECTION_MEMORY) and arrive whole within WEB_HEAD_LIMIT_MS of the
// connection's start (or of the previous answer on it), and the body after
// it within WEB_BODY_GRACE_MS plus a millisecond for each
// WEB_MIN_BODY_RATE / 1000 bytes that came, else the connection is closed;
// a connection idle for WEB_CONNECTION_TIMEOUT_S seconds is closed; at most
// maxConnections connections at once and maxConnectionsPerAddress from one
// client address, each counted from its accept until it closes, whoever
// closes it (more are closed at once, except that with every place
// taken a connection whose request is still coming, or whose answer its
// client stopped reading, is closed to make room: the idle, the slow, the
// still answers, then by what it delivers, see makeRoom; the
// bounds are taken down to what the open-file limit allows, and no
// connection is accepted while no descriptor is free); at most maxWaiting
// requests wait for programs (or are being answered), maxWaitingPerAddress
// of one address (more get 503, unless a still answer gives its place
// up); a request for a program unanswered for the
// answer limit (WEB_ANSWER_LIMIT_MS) gets 503.
// Heads whose framing a proxy could read otherwise are refused
// (refusedHeadStatus, webrequest.h) and the connection closed. HTTPS offers
// TLS 1.2 and 1.3 only. Every refusal is reported to the refusal log.
#pragma once

#include "zqs/runtime/weblimits.h"
#include "zqs/services/webrequest.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct MHD_Daemon;

namespace zq {

constexpr int WEB_MAX_HEADERS = 100;
constexpr int WEB_CONNECTION_MEMORY = 64 * 1024;
constexpr int WEB_CONNECTION_TIMEOUT_S = 30;
constexpr std::int64_t WEB_HEAD_LIMIT_MS = 10000;
// A body has this long after its head, and as much longer as it keeps
// coming at the rate (bytes a second): one that drips is cut however long
// it says it is.
constexpr std::int64_t WEB_BODY_GRACE_MS = 10000;
constexpr std::int64_t WEB_MIN_BODY_RATE = 500;
constexpr std::int64_t WEB_ANSWER_LIMIT_MS = 300000;
// How long a stop waits for the requests still being answered to get their
// answers (or 503) out before it closes their connections.
constexpr int WEB_STOP_GRACE_MS = 1000;

struct WebKitSettings {
    std::string address = "127.0.0.1"; // IPv4, or "*" for every address
    int plainPort = -1;                 // -1: none
    int securePort = -1;                // -1: none
    std::string certificatePem;         // certificate and private key of the HTTPS listener
    std::string documentsFolder;        // served by the kit itself
    std::int64_t maxBody = 102400;
    std::string uploadsFolder;          // file parts of form posts are kept here ("" none)
    std::int64_t answerLimitMs = WEB_ANSWER_LIMIT_MS; // a taken request unanswered this long gets 503
    std::int64_t headLimitMs = WEB_HEAD_LIMIT_MS;
    std::int64_t bodyGraceMs = WEB_BODY_GRACE_MS;
    std::int64_t minBodyRate = WEB_MIN_BODY_RATE;
    int maxConnections = WEB_MAX_CONNECTIONS;
    int maxConnectionsPerAddress = WEB_MAX_CONNECTIONS_PER_ADDRESS;
    int maxWaiting = WEB_MAX_WAITING;
    int maxWaitingPerAddress = WEB_MAX_WAITING_PER_ADDRESS;
};

// A refused request or connection (method and path empty when no request
// was read): for the web log. Called on the kit's threads.
struct WebRefusal {
    std::string address, method, path;
    int status = 0;       // the answer's status; for a connection closed without one, what it stands for
    const char* reason = "";
};
using WebRefusalLog = std::function<void(const WebRefusal&)>;

// Called on a connection thread with a complete request.
struct WebHandler {
    // Whether a program is to answer it (false: the kit serves a document).
    std::function<bool(const WebRequest&)> wants;
    // Hands it to the program side; called only within the bounds of
    // waiting requests (beyond them the kit answers 503 itself).
    std::function<void(const std::shared_ptr<WebRequest>&)> take;
};

class WebKit {
public:
    WebKit();
    ~WebKit();
    WebKit(const WebKit&) = delete;
    WebKit& operator=(const WebKit&) = delete;

    // Starts the listeners: 0, or the errno of the first that could not
    // start (nothing is left running then); which one goes to `failed`.
    // Bounds on connections beyond what the open-file limit allows are
    // taken down to it (settings() tells the ones in force).
    int start(const WebKitSettings& settings, WebHandler handler, std::string& failed, WebRefusalLog refusals = {});
    // Stops: requests still waiting for an answer get 503 and unfinished
    // streams end cut; it waits at most WEB_STOP_GRACE_MS for those to go
    // out, then closes every connection and waits for their threads.
    void stop();
    bool running() const { return m_plain || m_secure; }
    bool stopping() const { return m_stopping.load(); }

    // The bound port of a listener (its configured one, or the one chosen
    // for port 0); -1 when it does not run.
    int plainPort() const { return m_plainPort; }
    int securePort() const { return m_securePort; }

    // For the connection callbacks.
    struct Listener;
    struct Connection;
    const WebKitSettings& settings() const { return m_settings; }
    const WebHandler& handler() const { return m_handler; }
    int documentsFolder() const { return m_documents; }
    // A taken request from its offer until its connection is done with it:
    // the ones a stop must see answered. False (and not tracked) when the
    // bounds of waiting requests are reached.
    // Past them, a request whose answer its client stopped reading gives
    // its place up (its connection closed), see freeWaitingPlace.
    bool track(const std::shared_ptr<WebRequest>& request, Connection* connection);
    void untrack(const WebRequest* request);
    void refused(const WebRefusal& refusal) const;
    // Connections: admitted by address and count (null: refused, and the
    // refusal reported), counted from then until they close, known until
    // the library lets them go (connectionClosed).
    Connection* admit(int fd, const std::string& address);
    Connection* connectionStarted(int fd, const std::string& address);
    void connectionClosed(Connection* connection);
    // Where the connection's request stands: ended (the connection awaits
    // its next head from now on, or closes), its request line came, its
    // head came, so many bytes of its body came, all of it came (it is
    // being answered).
    void requestFinished(Connection* connection, bool closing);
    void headBegun(Connection* connection);
    void headRead(Connection* connection);
    void bodyArrived(Connection* connection, std::size_t bytes);
    void requestRead(Connection* connection);
    // Its answer is queued, with a body of that length (-1: not known).
    void answerQueued(Connection* connection, std::int64_t length);

private:
    int startListener(bool secure, int port, std::string& failed);
    void acceptConnections();
    int unstarted();
    bool acceptOne(const Listener& listener);
    void wakeAcceptor();
    void answerTakenRequests();
    void watchHeads();
    // Called with m_connectionLock held.
    Connection* addConnection(int fd, const std::string& address);
    bool atBound(const std::string* address, int bound);
    bool makeRoom(const std::string& newcomer, std::vector<WebRefusal>& refusals);
    void cutConnection(Connection* c, int status, const char* reason, std::vector<WebRefusal>& refusals);
    void cutUnread(Connection* c, const char* reason, std::vector<WebRefusal>& refusals);
    // Called with m_takenLock held.
    bool freeWaitingPlace(const std::string& newcomer, int newcomerHeld, bool ownFull,
                          std::vector<WebRefusal>& refusals);

    WebKitSettings m_settings;
    WebHandler m_handler;
    WebRefusalLog m_refusals;
    std::atomic<bool> m_stopping{false};
    MHD_Daemon* m_plain = nullptr;
    MHD_Daemon* m_secure = nullptr;
    std::unique_ptr<Listener> m_plainListener, m_secureListener;
    int m_plainPort = -1, m_securePort = -1;
    int m_documents = -1; // the documents folder, open (-1: none)
    WebAnswerWaker m_waker;
    std::mutex m_takenLock;
    std::condition_variable m_takenGone;
    // The taken requests and their connections (null once it closed).
    struct Taken {
        std::shared_ptr<WebRequest> request;
        Connection* connection;
    };
    std::vector<Taken> m_taken;
    // Before this no taken request's answer can have stood still long
    // enough to give its place up: a newcomer past the bounds of waiting
    // requests until then looks at no socket.
    std::chrono::steady_clock::time_point m_takenQuietUntil{};
    // The open connections, and the thread that closes those whose request
    // is late.
    std::mutex m_connectionLock;
    std::condition_variable m_connectionChange;
    std::vector<Connection*> m_connections;
    // The same for every connection being answered, at the bound of
    // connections.
    std::chrono::steady_clock::time_point m_answersQuietUntil{};
    std::uint64_t m_admissions = 0;
    bool m_watching = false;
    std::thread m_headWatch;
    // The thread that accepts connections, woken through m_acceptWake to
    // stop, or to try again once a connection closed.
    std::thread m_acceptor;
    int m_acceptWake = -1;
    std::atomic<bool> m_acceptPaused{false};

public:
    WebAnswerWaker& waker() { return m_waker; }
};

// Connections the process's open-file limit leaves room for, beside the
// files it has open now and a reserve for the program's own (each
// connection counts its socket and a file it may be sending or writing);
// -1 when no limit is set. The limit goes to fileLimit.
int connectionsWithinFileLimit(long& fileLimit);

// A client's file name made safe to keep in the uploads folder: its last
// path part, with characters outside [A-Za-z0-9._ -] made "_", no leading
// dot, at most 200 characters ("upload" when nothing is left).
std::string safeUploadName(std::string_view clientName);

} // namespace zq
