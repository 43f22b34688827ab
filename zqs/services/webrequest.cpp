/*
 * Carries a program's answer from the thread that produces it to the connection thread that sends
 * it, and parses the text of requests and answers. The producer adds bytes with flush and ends
 * with complete or redirect; the connection thread watches briefly, then sleeps in takeStream and
 * collects what is pending. State, pending bytes and the asleep flag change under the request's
 * lock, so a wake is sent just when someone sleeps. WebAnswerWaker can take over those wakes in
 * batches. The parsing functions share no state and report bad input through their return value.
 */
#include "zqs/services/webrequest.h"

#include "zqs/shared/hexdigits.h"
#include <algorithm>
#include <cctype>
#include <strings.h>

namespace zq {

namespace {

// The status line, the headers and the empty line that ends them must all lie within this many
// bytes.
constexpr std::size_t RESPONSE_HEAD_MAX = 16384;

bool sameNoCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

int base64Value(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

// A carriage return is dropped at the end only, which lets lines ending in CR LF be split at the
// line feed alone.
std::string_view trimmed(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// A header value that could split the response: carriage returns, line
// feeds and NUL bytes.
bool unsafeHeaderText(std::string_view s)
{
    for (char c : s)
        if (c == '\r' || c == '\n' || c == '\0')
            return true;
    return false;
}

} // namespace

// The first header of that name wins, whatever its case; a missing header and an empty one both
// give an empty string.
std::string WebRequest::header(std::string_view name) const
{
    for (const auto& [n, v] : headers)
        if (sameNoCase(n, name))
            return v;
    return {};
}

// Unlike header names, variable names must match in case; of duplicates the first counts.
std::string WebRequest::variable(std::string_view name) const
{
    for (const auto& [n, v] : variables)
        if (n == name)
            return v;
    return {};
}

// The connection thread is woken after the lock is released, so that it
// does not wake only to wait for the lock. Only that thread waits; while it
// still watches (m_asleep false) it sees the change by itself.

bool WebRequest::flush(std::string bytes)
{
    bool asleep;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // False tells the producer that these bytes go nowhere: the client has gone, or the answer
        // has already ended.
        if (m_state == State::ABANDONED || m_complete || m_state == State::REDIRECTED)
            return false;
        m_pending += bytes;
        m_state = State::STREAMING;
        asleep = m_asleep;
    }
    answerChanged(asleep);
    return true;
}

void WebRequest::complete(std::string bytes)
{
    bool asleep;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_state == State::ABANDONED || m_complete || m_state == State::REDIRECTED)
            return;
        // With nothing pending the bytes are swapped in rather than copied, which spares a copy of
        // a whole answer given at once.
        if (m_pending.empty())
            m_pending.swap(bytes);
        else
            m_pending += bytes;
        m_complete = true;
        // An answer that was flushed before stays STREAMING; its end shows in m_complete alone.
        // COMPLETE therefore means that all of it came in one piece.
        if (m_state == State::WAITING)
            m_state = State::COMPLETE;
        asleep = m_asleep;
    }
    answerChanged(asleep);
}

void WebRequest::redirect(std::string url)
{
    bool asleep;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // A redirect is possible only while nothing was answered: after a first flush or a
        // complete it is ignored.
        if (m_state != State::WAITING)
            return;
        m_redirect = std::move(url);
        m_complete = true;
        m_state = State::REDIRECTED;
        asleep = m_asleep;
    }
    answerChanged(asleep);
}

void WebRequest::answerChanged(bool asleep)
{
    if (!asleep)
        return;
    // The shared pointer handed to the waker keeps the request alive until its wake has been sent.
    if (waker)
        waker->post(shared_from_this());
    else
        m_changed.notify_one();
}

// Checking the clock costs more than checking the state: only now and then.
void WebRequest::watchForAnswer() const
{
    // A watch of zero or less skips the spinning. Returning does not say whether an answer came,
    // so the caller still has to look.
    if (answerWatch.count() <= 0)
        return;
    constexpr unsigned CLOCK_EVERY = 16;
    const auto until = std::chrono::steady_clock::now() + answerWatch;
    for (unsigned i = 1; m_state.load(std::memory_order_acquire) == State::WAITING; ++i) {
        std::this_thread::yield();
        // The clock is read on rounds 16, 32 and so on, so the watch can run over its time by up
        // to 15 yields.
        if (i % CLOCK_EVERY == 0 && std::chrono::steady_clock::now() >= until)
            return;
    }
}

void WebAnswerWaker::start()
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_running)
        return;
    m_stop = false;
    m_running = true;
    m_thread = std::thread([this] { run(); });
}

void WebAnswerWaker::stop()
{
    {
        // The lock is released before the join, because run needs it to see m_stop. From here on
        // post wakes its requests directly, so nothing is added to m_pending while the thread
        // ends.
        std::lock_guard<std::mutex> guard(m_lock);
        if (!m_running)
            return;
        m_stop = true;
    }
    m_work.notify_one();
    m_thread.join();
    std::lock_guard<std::mutex> guard(m_lock);
    m_running = false;
    // What the thread left queued when it saw the stop is woken here, else those connection
    // threads would sleep on.
    for (auto& r : m_pending)
        r->wake();
    m_pending.clear();
}

// A sleeping waker would cost the caller a wake all the same, and the
// connection thread a second hop: then the caller wakes that thread itself.
// A second such answer within the waker's waking spell means the answers
// come fast: the waker is called back to take the next ones.
void WebAnswerWaker::post(std::shared_ptr<WebRequest> request)
{
    bool callWaker = false;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // No notify is needed for a waker that is not asleep: it checks m_pending under this lock
        // before it sleeps, so it cannot miss the request.
        if (m_running && !m_stop && !m_sleeping) {
            m_pending.push_back(std::move(request));
            m_posted.store(true, std::memory_order_release);
            return;
        }
        if (m_running && !m_stop) {
            const auto now = std::chrono::steady_clock::now();
            callWaker = now - m_lastDirect < STAY_AWAKE;
            m_lastDirect = now;
            // m_called lets the waker leave its wait although nothing is queued; it stays set
            // until the waker clears it, even if a later post finds callWaker false.
            m_called = m_called || callWaker;
        }
    }
    request->wake();
    if (callWaker)
        m_work.notify_one();
}

void WebAnswerWaker::run()
{
    std::vector<std::shared_ptr<WebRequest>> batch;
    for (;;) {
        // A moment of watching for more before going to sleep.
        const auto until = std::chrono::steady_clock::now() + STAY_AWAKE;
        // m_posted is only a hint read without the lock; m_pending, checked under the lock below,
        // decides whether to sleep.
        while (!m_posted.load(std::memory_order_acquire) && std::chrono::steady_clock::now() < until)
            std::this_thread::yield();
        {
            std::unique_lock<std::mutex> lock(m_lock);
            if (m_pending.empty() && !m_stop) {
                // Set under the lock that post takes, so a request is never queued for a waker
                // already asleep.
                m_sleeping = true;
                // waits: the waker thread's
                m_work.wait(lock, [this] { return !m_pending.empty() || m_stop || m_called; });
                m_sleeping = false;
                m_called = false;
            }
            if (m_stop)
                return;
            // After a call with nothing queued the batch is empty, and the loop goes back to
            // watching for STAY_AWAKE. Swapping keeps the lock short, as the wakes are sent after
            // it is released.
            batch.swap(m_pending);
            m_posted.store(false, std::memory_order_relaxed);
        }
        for (auto& r : batch)
            r->wake();
        // Drops the references now, so that finished requests are not kept alive while the waker
        // sleeps.
        batch.clear();
    }
}

bool WebRequest::answered() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    // A redirect counts as answered too, because it sets m_complete.
    return m_complete || m_state == State::ABANDONED;
}

// Waits once, for at most waitMs, so it can return false with nothing in out: no bytes yet, call
// again. True means that nothing follows the bytes given, because the answer ended or was
// abandoned.
bool WebRequest::takeStream(std::string& out, int waitMs)
{
    std::unique_lock<std::mutex> lock(m_lock);
    if (m_pending.empty() && !m_complete && m_state != State::ABANDONED) {
        m_asleep = true;
        m_changed.wait_for(lock, std::chrono::milliseconds(waitMs)); // waits: a connection thread's
        m_asleep = false;
    }
    // The old contents of out land in m_pending and must be cleared, or they would be sent again;
    // the buffer itself is reused.
    out.swap(m_pending);
    m_pending.clear();
    return m_complete || m_state == State::ABANDONED;
}

std::string WebRequest::takeAll()
{
    std::lock_guard<std::mutex> guard(m_lock);
    std::string out;
    out.swap(m_pending);
    return out;
}

std::string WebRequest::redirectUrl() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_redirect;
}

void WebRequest::abandon()
{
    std::lock_guard<std::mutex> guard(m_lock);
    // A complete answer keeps its state and bytes. Otherwise ABANDONED makes later calls of flush
    // return false, which is how the producer learns of it.
    if (!m_complete)
        m_state = State::ABANDONED;
    m_changed.notify_all();
}

namespace {

std::string formDecoded(std::string_view s)
{
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '+') {
            // A "%" without two hex digits after it stays as it is: "a%2Bb+c" gives "a+b c", while
            // "50%" is unchanged.
            out += ' ';
        } else if (s[i] == '%' && i + 2 < s.size() && hexDigitValue(s[i + 1]) >= 0 &&
                   hexDigitValue(s[i + 2]) >= 0) {
            out += static_cast<char>(hexDigitValue(s[i + 1]) * 16 + hexDigitValue(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

} // namespace

void parseQueryVariables(std::string_view target, WebPairs& out)
{
    const std::size_t mark = target.find('?');
    if (mark == std::string_view::npos)
        return;
    std::string_view query = target.substr(mark + 1);
    const std::size_t fragment = query.find('#');
    if (fragment != std::string_view::npos)
        query = query.substr(0, fragment);
    // Pairs are split before they are decoded, so "%26" and "%3D" stay data. "/p?a=1&&b&c=x=y#z"
    // gives a="1", b="" and c="x=y": empty pairs are skipped, and only the first "=" divides.
    while (!query.empty()) {
        const std::size_t amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        if (pair.empty())
            continue;
        const std::size_t eq = pair.find('=');
        out.emplace_back(formDecoded(pair.substr(0, eq)),
                         eq == std::string_view::npos ? std::string() : formDecoded(pair.substr(eq + 1)));
    }
}

namespace {

bool allDigits(std::string_view s)
{
    // An empty length is refused here, and signs or commas fail below, so "+5" and "5, 5" are not
    // lengths.
    if (s.empty())
        return false;
    for (char c : s)
        if (c < '0' || c > '9')
            return false;
    return true;
}

// "%00" in the path part of a target (the query is the program's data).
bool pathHoldsNul(std::string_view target)
{
    const std::string_view path = target.substr(0, target.find_first_of("?#"));
    for (std::size_t i = 0; i + 2 < path.size(); ++i)
        if (path[i] == '%' && path[i + 1] == '0' && path[i + 2] == '0')
            return true;
    return path.find('\0') != std::string_view::npos;
}

} // namespace

int refusedHeadStatus(const WebPairs& headers, std::string_view target)
{
    constexpr int BAD_REQUEST = 400;
    constexpr int NOT_IMPLEMENTED = 501;
    const std::string* length = nullptr;
    int codings = 0;
    bool unknownCoding = false;
    for (const auto& [name, value] : headers) {
        // A blank inside a name, as in "Content-Length : 5", could be read as a different header
        // elsewhere.
        if (name.empty() || name.find_first_of(" \t\r\n") != std::string::npos)
            return BAD_REQUEST;
        if (sameNoCase(name, "Content-Length")) {
            // A repeated length passes only when its text is the same: "5" twice is accepted, "5"
            // and "05" are not.
            if (!allDigits(trimmed(value)) || (length && trimmed(*length) != trimmed(value)))
                return BAD_REQUEST;
            length = &value;
        } else if (sameNoCase(name, "Transfer-Encoding")) {
            ++codings;
            unknownCoding = unknownCoding || !sameNoCase(trimmed(value), "chunked");
        }
    }
    // Two codings, or a coding beside a length, leave the end of the body open to two readings.
    // This is checked before the unknown coding, so "gzip" with a length gets 400, and "gzip"
    // alone 501.
    if (codings > 1 || (codings && length) || pathHoldsNul(target))
        return BAD_REQUEST;
    return unknownCoding ? NOT_IMPLEMENTED : 0;
}

// Empty text decodes to nothing and succeeds. On failure out may still hold the bytes of earlier
// groups, so use it only after true.
bool decodeBase64(std::string_view text, std::string& out)
{
    out.clear();
    if (text.size() % 4 != 0)
        return false;
    for (std::size_t i = 0; i < text.size(); i += 4) {
        int v[4];
        int pad = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = text[i + static_cast<std::size_t>(k)];
            // Padding is accepted only as the third or fourth character of the last group.
            if (c == '=' && i + 4 == text.size() && k >= 2) {
                v[k] = 0;
                ++pad;
                continue;
            }
            if (pad)
                return false; // data after padding
            v[k] = base64Value(c);
            if (v[k] < 0)
                return false;
        }
        // Four 6-bit values make three bytes. "TWE=" gives 19, 22, 4 and a padding 0, together
        // 0x4D6100; with one pad the last byte is left out and "Ma" remains.
        const unsigned bits = static_cast<unsigned>(v[0] << 18 | v[1] << 12 | v[2] << 6 | v[3]);
        out.push_back(static_cast<char>(bits >> 16));
        if (pad < 2)
            out.push_back(static_cast<char>((bits >> 8) & 0xFF));
        if (pad < 1)
            out.push_back(static_cast<char>(bits & 0xFF));
    }
    return true;
}

// Types other than Basic return true with only the type set, and so do Basic credentials without a
// colon. False means Basic with missing or malformed data. The first colon divides: "a:b:c" is
// user "a" with password "b:c".
bool parseAuthorization(std::string_view value, std::string& type, std::string& user, std::string& password)
{
    type.clear();
    user.clear();
    password.clear();
    value = trimmed(value);
    const std::size_t blank = value.find(' ');
    type = std::string(value.substr(0, blank));
    if (!sameNoCase(type, "basic"))
        return true;
    std::string decoded;
    if (blank == std::string_view::npos || !decodeBase64(trimmed(value.substr(blank + 1)), decoded))
        return false;
    const std::size_t colon = decoded.find(':');
    if (colon == std::string::npos)
        return true;
    user = decoded.substr(0, colon);
    password = decoded.substr(colon + 1);
    return true;
}

bool parseResponseHead(std::string_view bytes, ResponseHead& head)
{
    // The head is reset first and filled only at the end, so after false it holds its defaults and
    // the caller can treat all the bytes as body.
    head = ResponseHead{};
    // "HTTP/1.0 200" or "HTTP/1.1 404 Not Found".
    if (bytes.size() < 12 || bytes.substr(0, 5) != "HTTP/" || bytes[6] != '.' || bytes[8] != ' ' ||
        !std::isdigit(static_cast<unsigned char>(bytes[9])) || !std::isdigit(static_cast<unsigned char>(bytes[10])) ||
        !std::isdigit(static_cast<unsigned char>(bytes[11])))
        return false;
    const std::size_t limit = std::min(bytes.size(), RESPONSE_HEAD_MAX);
    std::size_t pos = bytes.find('\n');
    if (pos == std::string_view::npos || pos >= limit)
        return false;
    const int status = (bytes[9] - '0') * 100 + (bytes[10] - '0') * 10 + (bytes[11] - '0');
    if (status < 100 || status > 599)
        return false;
    ++pos;
    WebPairs headers;
    for (;;) {
        const std::size_t end = bytes.find('\n', pos);
        if (end == std::string_view::npos || end >= limit)
            return false; // no empty line ends the head: all of it is body
        std::string_view line = bytes.substr(pos, end - pos);
        line = trimmed(line);
        pos = end + 1;
        if (line.empty()) // PRINT writes an empty line as a blank
            break;
        const std::size_t colon = line.find(':');
        // One line that is no header, or that holds a stray carriage return or NUL, makes the
        // whole text body rather than dropping just that line.
        if (colon == std::string_view::npos || colon == 0 || unsafeHeaderText(line))
            return false;
        headers.emplace_back(std::string(trimmed(line.substr(0, colon))), std::string(trimmed(line.substr(colon + 1))));
    }
    head.status = status;
    head.headers = std::move(headers);
    // pos is just past the line feed of the empty line, so it equals the size of bytes when there
    // is no body.
    head.bodyStart = pos;
    return true;
}

} // namespace zq
