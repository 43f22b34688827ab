// The web kit: the embedded web server behind the web-server channels, a
// small layer of ours over libmicrohttpd. It listens (plain HTTP and/or
// HTTPS), reads each request whole, offers it to one URL handler and, when
// the handler does not take it, serves a document from the documents
// folder. A request the handler takes is answered later, from another
// thread, through the WebRequest (webrequest.h): its connection waits for
// that answer.
//
// Bounds: a request body larger than maxBody is refused (413), more than
// WEB_MAX_HEADERS header lines too (431), the request line and headers
// must fit the connection's memory (WEB_CONNECTION_MEMORY); a connection
// idle or slow for WEB_CONNECTION_TIMEOUT_S seconds is closed; at most
// WEB_MAX_CONNECTIONS connections at once; a taken request unanswered for
// the answer limit (WEB_ANSWER_LIMIT_MS unless set) gets 503. HTTPS offers
// TLS 1.2 and 1.3 only.
#pragma once

#include "zqs/services/webrequest.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct MHD_Daemon;

namespace zq {

constexpr int WEB_MAX_HEADERS = 100;
constexpr int WEB_CONNECTION_MEMORY = 64 * 1024;
constexpr int WEB_CONNECTION_TIMEOUT_S = 30;
constexpr int WEB_MAX_CONNECTIONS = 256;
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
};

// Called on a connection thread with a complete request: true when it is
// taken (someone will answer it), false to let the kit serve a document.
using WebUrlHandler = std::function<bool(const std::shared_ptr<WebRequest>&)>;

class WebKit {
public:
    WebKit();
    ~WebKit();
    WebKit(const WebKit&) = delete;
    WebKit& operator=(const WebKit&) = delete;

    // Starts the listeners: 0, or the errno of the first that could not
    // start (nothing is left running then); which one goes to `failed`.
    int start(const WebKitSettings& settings, WebUrlHandler handler, std::string& failed);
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
    const WebKitSettings& settings() const { return m_settings; }
    // Offers a complete request to the URL handler: true when taken.
    bool offer(const std::shared_ptr<WebRequest>& request) const { return m_handler && m_handler(request); }
    int documentsFolder() const { return m_documents; }
    // A taken request from its offer until its connection is done with it:
    // the ones a stop must see answered.
    void track(const std::shared_ptr<WebRequest>& request);
    void untrack(const WebRequest* request);

private:
    int startListener(bool secure, int port, std::string& failed);
    void answerTakenRequests();

    WebKitSettings m_settings;
    WebUrlHandler m_handler;
    std::atomic<bool> m_stopping{false};
    MHD_Daemon* m_plain = nullptr;
    MHD_Daemon* m_secure = nullptr;
    std::unique_ptr<Listener> m_plainListener, m_secureListener;
    int m_plainPort = -1, m_securePort = -1;
    int m_documents = -1; // the documents folder, open (-1: none)
    WebAnswerWaker m_waker;
    std::mutex m_takenLock;
    std::condition_variable m_takenGone;
    std::vector<std::shared_ptr<WebRequest>> m_taken;

public:
    WebAnswerWaker& waker() { return m_waker; }
};

// A client's file name made safe to keep in the uploads folder: its last
// path part, with characters outside [A-Za-z0-9._ -] made "_", no leading
// dot, at most 200 characters ("upload" when nothing is left).
std::string safeUploadName(std::string_view clientName);

} // namespace zq
