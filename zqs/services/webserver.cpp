#include "zqs/services/webserver.h"

#include "zqs/files/httpchannel.h"
#include "zqs/runtime/config.h"
#include "zqs/runtime/session.h"
#include "zqs/services/httpstate.h"
#include "zqs/services/httpwait.h"
#include "zqs/services/webkit.h"
#include "zqs/services/webdocs.h"
#include "zqs/services/weblog.h"
#include "zqs/shared/errnums.h"
#include "zqs/shared/hookregistry.h"
#include "zqs/shared/log.h"
#include "zqs/shared/syserr.h"

#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <strings.h>
#include <unistd.h>

namespace zq {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int DEFAULT_PLAIN_PORT = 80;

// The web server of the process. The queue is shared with the kit's
// connection threads; the rest belongs to the interpreter thread.
struct WebServer {
    WebKit kit;
    std::mutex lock;
    std::condition_variable arrived;
    std::deque<std::shared_ptr<WebRequest>> queue;
    std::atomic<int> queued{0};             // the queue's length, read without the lock
    std::atomic<Clock::rep> lastTaken{0};   // when the interpreter last took one (steady ticks)
    std::atomic<bool> allRequests{false};
    bool started = false;
    bool channelOwned = false;
};

// Never destroyed: the kit's threads are stopped by stopWebServer, and a
// destructor at exit would race with nothing but gain nothing either.
WebServer& server()
{
    static WebServer* s = new WebServer;
    return *s;
}

bool containsNoCase(std::string_view text, std::string_view word)
{
    if (word.size() > text.size())
        return false;
    for (std::size_t i = 0; i + word.size() <= text.size(); ++i) {
        std::size_t k = 0;
        while (k < word.size() && std::toupper(static_cast<unsigned char>(text[i + k])) == word[k])
            ++k;
        if (k == word.size())
            return true;
    }
    return false;
}

// Uploads of a FNUPLOAD post go into the uploads folder under the client's
// file name (made safe); those left behind are dropped with the request.
void keepUploads(WebRequest& r, const std::string& folder)
{
    for (WebUpload& u : r.uploads) {
        const std::string target = folder + "/" + safeUploadName(u.clientName);
        if (::rename(u.tempPath.c_str(), target.c_str()) == 0)
            u.tempPath.clear();
    }
}

// While requests keep coming, the next is usually there within moments:
// watching for it a little while is cheaper than being woken for it.
constexpr auto BUSY_SPELL = std::chrono::milliseconds(5);

bool programServing(const WebServer& s, Clock::time_point now)
{
    return now - Clock::time_point(Clock::duration(s.lastTaken.load(std::memory_order_relaxed))) <= BUSY_SPELL;
}

// While the program serves requests, one near the front of the line is
// answered soon: its connection thread watches for the answer a while
// (longer the further back it stands) instead of sleeping and being woken.
// Those further back sleep.
constexpr std::size_t WATCHED_PLACES = 4;
constexpr auto WATCH_PER_PLACE = std::chrono::microseconds(100);

std::chrono::microseconds answerWatchFor(const WebServer& s, std::size_t place)
{
    if (place > WATCHED_PLACES || !programServing(s, Clock::now()))
        return std::chrono::microseconds(0);
    return WATCH_PER_PLACE * static_cast<int>(place);
}

// zqserver's filter: a program gets the requests over HTTPS whose URL asks
// for a function, or every HTTPS request after AUTH.
bool programRequest(const WebRequest& r, bool allRequests)
{
    if (r.protocol == "http")
        return false;
    return allRequests || containsNoCase(r.target, WEB_PROGRAM_QUERY);
}

WebRequestFilter g_requestFilter = nullptr;
ZQ_HOOK_SLOT(WebRequestFilter, g_requestFilter,
             "unset in zqserver: its own filter, HTTPS requests that name a function (all of them after AUTH)",
             HOOKS_IN_INTERPRETER);

// Whether a program gets the request, on a connection thread.
bool wantedByProgram(const WebRequest& r)
{
    const bool all = server().allRequests.load();
    return g_requestFilter ? g_requestFilter(r, all) : programRequest(r, all);
}

// Queues a request for the program, on a connection thread (the kit keeps
// the number waiting within its bounds).
void queueForProgram(const std::shared_ptr<WebRequest>& r, const std::string& uploads)
{
    WebServer& s = server();
    if (r->method == "POST" && containsNoCase(r->target, WEB_UPLOAD_QUERY))
        keepUploads(*r, uploads);
    {
        std::lock_guard<std::mutex> guard(s.lock);
        // Requests answered meanwhile (nobody took them in time, or their
        // clients went) go, wherever they stand: the kit bounds only the
        // requests still waiting, so the queue holds no more than those.
        const auto gone = std::erase_if(s.queue, [](const auto& q) { return q->answered(); });
        s.queued.fetch_sub(static_cast<int>(gone), std::memory_order_relaxed);
        r->answerWatch = answerWatchFor(s, s.queue.size() + 1);
        s.queue.push_back(r);
        s.queued.fetch_add(1, std::memory_order_release);
    }
    s.arrived.notify_one();
}

void logRefusal(const WebRefusal& r) { writeWebServerRefusal(r.address, r.method, r.path, r.status, r.reason); }

std::string readWhole(const std::string& path, bool& ok)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    ok = in.good() || in.eof();
    ok = ok && !text.str().empty();
    return text.str();
}

// The listeners the configuration asks for: without an HTTPS port plain
// HTTP on the HTTP port (80 when none); with one, plain HTTP only when an
// HTTP port is given too.
int kitSettings(WebKitSettings& k)
{
    const ConfigSettings& c = configSettings();
    k.address = c.httpAddress;
    k.securePort = c.httpsPort;
    k.plainPort = c.httpsPort < 0 && c.httpPort < 0 ? DEFAULT_PLAIN_PORT : c.httpPort;
    k.maxBody = c.httpBufferSize;
    k.maxConnections = c.httpMaxConnections;
    k.maxConnectionsPerAddress = c.httpMaxConnectionsPerAddress;
    k.maxWaiting = c.httpMaxWaiting;
    k.maxWaitingPerAddress = c.httpMaxWaitingPerAddress;
    char cwd[4096];
    const std::string here = ::getcwd(cwd, sizeof cwd) ? std::string(cwd) : std::string(".");
    k.documentsFolder = here + "/" + WEB_DOCUMENTS_FOLDER;
    k.uploadsFolder = k.documentsFolder + "/" + WEB_UPLOADS_FOLDER;
    if (k.securePort >= 0) {
        bool ok = false;
        k.certificatePem = readWhole(processPaths().exeDirectory + WEB_SERVER_CERTIFICATE, ok);
        if (!ok) {
            // Say how to make one: a first try needs no authority.
            const std::string path = processPaths().exeDirectory + WEB_SERVER_CERTIFICATE;
            logMessage(1,
                       "The web server's certificate %s could not be read. Make one (certificate and key in one "
                       "file) with: openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
                       "-keyout %s -out %s -days 365 -subj /CN=localhost && chmod 600 %s",
                       path.c_str(), path.c_str(), path.c_str(), path.c_str());
            return ERR_FILE_NOT_FOUND;
        }
    }
    return 0;
}

// Bounds the open-file limit took down: which, and why.
void logLoweredBounds(const WebKitSettings& asked, const WebKitSettings& held)
{
    if (held.maxConnections == asked.maxConnections &&
        held.maxConnectionsPerAddress == asked.maxConnectionsPerAddress)
        return;
    long fileLimit = 0;
    connectionsWithinFileLimit(fileLimit);
    logMessage(1,
               "The process may open %ld files (ulimit -n): the web server holds at most %d connections "
               "(HTTP_MAX_CONNECTIONS %d) and %d of one address (HTTP_MAX_CONNECTIONS_PER_ADDRESS %d). Raise "
               "the limit to hold more.",
               fileLimit, held.maxConnections, asked.maxConnections, held.maxConnectionsPerAddress,
               asked.maxConnectionsPerAddress);
}

// Sends what the channel built for its request and completes it.
void finishWebRequest(HttpChannelState& s)
{
    if (s.request) {
        s.request->complete(std::move(s.out));
        s.request.reset();
    }
    s.out.clear();
    s.hasOut = false;
    s.in.clear();
    s.hasIn = false;
    s.inPos = 0;
}

void watchForNextRequest(WebServer& s)
{
    constexpr auto WATCH = std::chrono::microseconds(200);
    const auto now = Clock::now();
    if (!programServing(s, now))
        return;
    while (s.queued.load(std::memory_order_acquire) == 0 && Clock::now() - now < WATCH)
        std::this_thread::yield();
}

// Takes the next queued request, waiting at most until the deadline: 0, or
// 4145 / the interrupt that ended the wait.
int takeWebRequest(std::shared_ptr<WebRequest>& out, Clock::time_point deadline)
{
    WebServer& s = server();
    watchForNextRequest(s);
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(s.lock);
            if (!s.queue.empty()) {
                out = std::move(s.queue.front());
                s.queue.pop_front();
                s.queued.fetch_sub(1, std::memory_order_relaxed);
                if (out->answered())
                    continue; // its client went meanwhile
                s.lastTaken.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
                return 0;
            }
            const auto now = Clock::now();
            if (now >= deadline)
                return ERR_INPUT_TIMEOUT;
            if (!waitInterruptCheckDue()) {
                const auto slice = std::min(deadline - now, Clock::duration(std::chrono::milliseconds(HTTP_WAIT_SLICE_MS)));
                s.arrived.wait_for(lock, slice); // waits: polls (checkWaitInterrupt, every slice)
                continue;
            }
        }
        if (int e = checkWaitInterrupt())
            return e;
    }
}

HttpChannelState* serverState(const ufcb& u)
{
    return u.uffcb && u.uffcb->httpMode == HTTP_MODE_SERVER ? u.uffcb->httpState : nullptr;
}

} // namespace

int startWebServer(bool allRequests)
{
    WebServer& s = server();
    if (allRequests)
        s.allRequests = true;
    if (!s.started) {
        openWebServerLog();
        WebKitSettings settings;
        if (int e = kitSettings(settings)) {
            logMessage(0, "Failed to start the HTTP server thread %i", e);
            return e;
        }
        std::string failed;
        const std::string uploads = settings.uploadsFolder;
        WebHandler handler;
        handler.wants = wantedByProgram;
        handler.take = [uploads](const std::shared_ptr<WebRequest>& r) { queueForProgram(r, uploads); };
        const int e = s.kit.start(settings, std::move(handler), failed, logRefusal);
        if (e) {
            logMessage(0, "Failed to start the HTTP server thread %i", e);
            logMessage(1, "The web server could not listen on %s: %s", failed.c_str(), std::strerror(e));
            setOsError(e);
            return getLastZqError();
        }
        s.started = true;
        logLoweredBounds(settings, s.kit.settings());
        logMessage(10, "HTTP server thread started successfully.");
    }
    if (s.channelOwned)
        return ERR_HTTP_SERVER_RUNNING;
    s.channelOwned = true;
    return 0;
}

int waitForWebRequest(ufcb& u)
{
    HttpChannelState* s = httpStateOf(*u.uffcb);
    if (!s)
        return ERR_OUT_OF_MEMORY;
    if (!s->hasIn) {
        finishWebRequest(*s);
        std::shared_ptr<WebRequest> next;
        const int e = takeWebRequest(next, Clock::now() + std::chrono::seconds(u.ufwait));
        if (e) {
            writeWebServerLog(10, "timeout waiting for HTTP request");
            return e;
        }
        writeWebServerLog(10, "processing HTTP request");
        s->request = std::move(next);
        if (!s->request->body.empty()) {
            s->in = s->request->body;
            s->hasIn = true;
        }
        u.inputRec = -1; // LINPUT starts afresh on the new body
    }
    return deliverBody(u, *s);
}

int writeWebResponse(ufcb& u)
{
    HttpChannelState* s = serverState(u);
    if (!s || !s->request)
        return ERR_HTTP_SEQUENCE;
    s->in.clear();
    s->hasIn = false;
    s->inPos = 0;
    s->out.append(recordBytes(u));
    s->hasOut = true;
    return 0;
}

int closeWebServerChannel(fcb& block)
{
    if (block.httpState)
        finishWebRequest(*block.httpState);
    freeHttpState(block);
    server().channelOwned = false;
    return 0;
}

int webRequestInfo(const ufcb& u, WebInfo kind, std::string_view kindText, std::string& out)
{
    out.clear();
    if (!u.uffcb || u.uffcb->httpMode != HTTP_MODE_SERVER)
        return ERR_NOT_HTTP_SERVER;
    HttpChannelState* s = u.uffcb->httpState;
    if (!s || !s->request)
        return kind == WebInfo::PAGE_FLUSH ? ERR_HTTP_SEQUENCE : ERR_NO_ACTIVE_REQUEST;
    const WebRequest& r = *s->request;
    switch (kind) {
    case WebInfo::PAGE_URL:
        out = r.target;
        break;
    case WebInfo::PAGE_AUTH:
        if (strcasecmp(r.authType.c_str(), "basic") == 0)
            out = r.user.substr(0, WEB_AUTH_USER_MAX) + ":" + r.password.substr(0, WEB_AUTH_PASSWORD_MAX);
        break;
    case WebInfo::PAGE_COOKIE:
        out = r.header("Cookie");
        break;
    case WebInfo::REFERRER:
        out = r.header("Referer");
        break;
    case WebInfo::CLIENT_IP:
        out = r.clientAddress;
        break;
    case WebInfo::METHOD:
        out = r.method;
        break;
    case WebInfo::PROTOCOL:
        out = r.protocol;
        break;
    case WebInfo::CONTENT_TYPE:
        out = r.header("Content-Type");
        break;
    case WebInfo::POST_VAR:
        out = r.variable(kindText.substr(std::char_traits<char>::length("POST-VAR-")));
        break;
    case WebInfo::REDIRECT_TO:
        // The redirect answers the request: the next READ takes a new one.
        s->request->redirect(std::string(kindText.substr(std::char_traits<char>::length("REDIRECT-TO-"))));
        finishWebRequest(*s);
        break;
    case WebInfo::HOST:
        out = r.header("Host");
        break;
    case WebInfo::PAGE_FLUSH:
        s->request->flush(std::move(s->out));
        s->out.clear();
        s->hasOut = false;
        break;
    }
    return 0;
}

void setWebRequestFilter(WebRequestFilter filter) { g_requestFilter = filter; }

int webServerPlainPort() { return server().kit.plainPort(); }
int webServerSecurePort() { return server().kit.securePort(); }

void stopWebServer()
{
    WebServer& s = server();
    if (!s.started)
        return;
    {
        std::lock_guard<std::mutex> guard(s.lock);
        for (auto& r : s.queue)
            r->abandon();
        s.queue.clear();
        s.queued = 0;
    }
    s.kit.stop();
    s.started = false;
    closeWebServerLog();
}

} // namespace zq
