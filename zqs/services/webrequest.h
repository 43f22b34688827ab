// One web request from its arrival to its answer, shared by the web kit's
// connection thread (which fills it, queues it and sends the answer) and
// the interpreter thread (which reads it and builds the answer).
//
// What the request carries is fixed before it is queued and only read
// afterwards; the answer (the bytes flushed, the completion, a redirect)
// changes under the request's lock, and the connection thread waits on it.
#pragma once

#include <chrono>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace zq {

using WebPairs = std::vector<std::pair<std::string, std::string>>;

// A file part of a form post, kept in a temporary file of the uploads
// folder until the request ends (or moved by the URL handler).
struct WebUpload {
    std::string tempPath;
    std::string clientName;
};

// Cut lengths of the credentials a program sees (FILE$ "PAGE-AUTH").
constexpr std::size_t WEB_AUTH_USER_MAX = 50;
constexpr std::size_t WEB_AUTH_PASSWORD_MAX = 100;

class WebRequest;

// Wakes the connection threads of answered requests on a thread of its
// own, so that the interpreter thread, which answers one request after the
// other, does not pay for waking each of them. It stays awake a moment
// after its last wake, so that under load it never needs waking itself;
// while it sleeps, the answering thread wakes the connection itself.
class WebAnswerWaker {
public:
    WebAnswerWaker() = default;
    ~WebAnswerWaker() { stop(); }
    WebAnswerWaker(const WebAnswerWaker&) = delete;
    WebAnswerWaker& operator=(const WebAnswerWaker&) = delete;
    void start();
    void stop();
    // Wakes the request's connection thread: soon through the waker while
    // it is awake, at once otherwise.
    void post(std::shared_ptr<WebRequest> request);

    // How long the waker stays awake after its last wake.
    static constexpr std::chrono::microseconds STAY_AWAKE{1000};

private:
    void run();
    std::mutex m_lock;
    std::condition_variable m_work;
    std::vector<std::shared_ptr<WebRequest>> m_pending;
    std::atomic<bool> m_posted{false};
    bool m_sleeping = false;
    bool m_called = false;                                // woken with nothing to wake yet
    std::chrono::steady_clock::time_point m_lastDirect{}; // the caller's last wake of its own
    bool m_stop = false;
    bool m_running = false;
    std::thread m_thread;
};

class WebRequest : public std::enable_shared_from_this<WebRequest> {
public:
    // ---- the request (set before it is queued) ----
    std::string method;
    std::string target;        // the URL as sent: path and query, not decoded
    std::string path;          // the decoded path
    std::string protocol;      // "http" or "https"
    std::string clientAddress;
    WebPairs headers;          // as received, in order
    WebPairs variables;        // query variables, then form fields of the body
    std::string body;
    std::string authType;      // the scheme of the Authorization header, "" without one
    std::string user, password; // of a basic Authorization header
    std::vector<WebUpload> uploads;

    // The first header of that name (any case), or "" without one.
    std::string header(std::string_view name) const;
    // The first variable of that name, or "" without one.
    std::string variable(std::string_view name) const;

    // ---- the answer (interpreter thread) ----
    // Sends bytes now; later bytes follow them. False when the request can
    // no longer be answered (the server stopped or gave up waiting).
    bool flush(std::string bytes);
    // Ends the answer with what is left: its last bytes.
    void complete(std::string bytes);
    // Answers with a redirect to the URL (302) instead.
    void redirect(std::string url);
    bool answered() const;

    // ---- the connection thread ----
    enum class State { WAITING, STREAMING, COMPLETE, REDIRECTED, ABANDONED };
    // Waits until the interpreter flushed, completed or redirected, the
    // server is stopping (stopping() true) or the time limit passed; a
    // request still unanswered then is abandoned and ABANDONED returned.
    template <class StopTest>
    State waitForAnswer(StopTest stopping, std::int64_t limitMs);
    // The bytes flushed since the last call (moved out), and whether the
    // answer is over (complete or abandoned); waits at most waitMs for
    // either.
    bool takeStream(std::string& out, int waitMs);
    // Whether the request was given up unanswered: a stream of it ends cut.
    bool abandoned() const { return m_state.load() == State::ABANDONED; }
    std::string takeAll();
    std::string redirectUrl() const;
    // Marks the request as unanswerable (the server is stopping).
    void abandon();
    // Wakes the connection thread (after a stop request).
    void wake() { m_changed.notify_all(); }
    // Who wakes the connection thread when the answer is there (none: the
    // answering thread itself). Set before the request is queued.
    WebAnswerWaker* waker = nullptr;
    // How long the connection thread watches for the answer before it
    // sleeps (0: not at all). A quick answer then needs no thread woken.
    // Set by whoever queues the request, before it is queued.
    std::chrono::microseconds answerWatch{0};

private:
    void watchForAnswer() const;
    // Wakes the connection thread when it sleeps (called without the lock).
    void answerChanged(bool asleep);
    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    std::atomic<State> m_state{State::WAITING}; // written under the lock, watched without it
    bool m_asleep = false;                      // the connection thread waits on m_changed
    bool m_complete = false;
    std::string m_pending;
    std::string m_redirect;
};

template <class StopTest>
WebRequest::State WebRequest::waitForAnswer(StopTest stopping, std::int64_t limitMs)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    watchForAnswer();
    std::unique_lock<std::mutex> lock(m_lock);
    while (m_state == State::WAITING) {
        if (stopping() || std::chrono::steady_clock::now() >= until) {
            m_state = State::ABANDONED;
            break;
        }
        m_asleep = true;
        m_changed.wait_for(lock, std::chrono::milliseconds(200)); // waits: a connection thread's
        m_asleep = false;
    }
    return m_state;
}

// The credentials of a basic Authorization header value ("Basic <base64>"):
// the scheme goes to type; for basic the decoded text is split at its first
// ":" (without one both are empty). False when the Base64 is malformed.
bool parseAuthorization(std::string_view value, std::string& type, std::string& user, std::string& password);

// The variables of a URL's query ("a=1&b=x+y"): "+" is a blank, "%hh" a
// byte (a malformed escape stays as it is), appended in order.
void parseQueryVariables(std::string_view target, WebPairs& out);

// The status a request head is refused with, 0 when it is sound. Framing
// that a proxy in front could read otherwise is refused with 400 (the
// connection is closed after the answer): Content-Length values that differ
// or are not numbers, Content-Length beside Transfer-Encoding, more than one
// Transfer-Encoding, a field name holding white space (as in
// "Transfer-Encoding :"). A transfer coding other than chunked gets 501. A
// path whose decoded form holds a NUL byte gets 400 too.
int refusedHeadStatus(const WebPairs& headers, std::string_view target);

// Base64 (the standard alphabet, "=" padding, no line breaks): false for
// anything else.
bool decodeBase64(std::string_view text, std::string& out);

// A response the program wrote may begin with its own head: a status line
// "HTTP/1.x nnn reason", header lines and an empty line. Then status,
// headers and the body after it are given and true returned; otherwise the
// bytes are all body (status 200).
struct ResponseHead {
    int status = 200;
    WebPairs headers;
    std::size_t bodyStart = 0;
};
bool parseResponseHead(std::string_view bytes, ResponseHead& head);

} // namespace zq
