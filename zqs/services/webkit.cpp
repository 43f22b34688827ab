#include "zqs/services/webkit.h"

#include "zqs/platform/securerandom.h"
#include "zqs/services/webdocs.h"

#include <microhttpd.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <climits>
#include <compare>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <linux/sockios.h>
#include <netinet/tcp.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zq {

struct WebKit::Listener {
    WebKit* kit = nullptr;
    bool secure = false;
    int fd = -1;                // the listening socket, the kit's own
    MHD_Daemon* daemon = nullptr;
};

// One open connection, from its accept to its close.
struct WebKit::Connection {
    enum class Stage { HEAD, BODY, ANSWER };
    int fd = -1;
    std::string address;
    Stage stage = Stage::HEAD;                         // what it waits for
    bool headBegun = false;                            // its request line came
    std::chrono::steady_clock::time_point headSince{}; // the start, or the previous request's end
    std::chrono::steady_clock::time_point bodySince{}; // the end of the head
    std::int64_t bodyBytes = 0;                        // of the body so far
    // When the request last came further (started, request line, head, a
    // piece of body), and the body's recent pace: the bytes since
    // paceSince, a window that moves on every PACE_WINDOW.
    std::chrono::steady_clock::time_point lastProgress{};
    std::chrono::steady_clock::time_point paceSince{}, windowSince{};
    std::int64_t paceBytes = 0, windowBytes = 0;
    // Closed by the kit, by the library or both ways on its socket: it no
    // longer counts, though the library has yet to let it go.
    bool closed = false;
    // When its client's end was first seen closed (see atBound); the
    // epoch while never.
    std::chrono::steady_clock::time_point endSeen{};
    bool answerQueued = false; // its answer is queued (it may be still, see lookAtAnswer)
    // Before this no answer on its socket can have been still for long
    // (see lookAtAnswer).
    std::chrono::steady_clock::time_point quietUntil{};
    bool shortAnswer = false; // its answer is queued, of SHORT_ANSWER bytes at most
    // Admitted and handed to the library, which starts it on its own
    // thread a moment later (only then is its socket surely still its own),
    // or closes it when it cannot. Till then it counts, but is not closed
    // to make room (the acceptor keeps few such).
    bool started = false;
    std::uint64_t admission = 0; // its place in the order of admissions
};

namespace {

constexpr int LISTEN_BACKLOG = 128;
// How long accepting rests, at most, when the process has no descriptor
// free.
constexpr int ACCEPT_PAUSE_MS = 250;
// Connections admitted and not yet started by the library, at most, and
// how long accepting rests, at most, while there are so many.
constexpr int MAX_UNSTARTED = 8;
constexpr int STARTING_PAUSE_MS = 20;
constexpr int STREAM_WAIT_MS = 200;
constexpr std::size_t POST_BUFFER = 16384;
constexpr std::size_t UPLOAD_NAME_MAX = 200;
constexpr const char* TLS_PRIORITIES = "NORMAL:-VERS-ALL:+VERS-TLS1.3:+VERS-TLS1.2";
// Files kept free under the open-file limit for the program and the
// process, beside those open when the server starts.
constexpr long FILE_RESERVE = 64;
// An admitted connection the library has not started within this was
// refused by it.
constexpr auto NEVER_STARTED = std::chrono::seconds(5);
// How often the head watch looks at the connections at least.
constexpr auto HEAD_WATCH_STEP = std::chrono::milliseconds(250);
// How often a connection waiting for a program's answer looks for its
// client having gone.
constexpr int PEER_CHECK_MS = 200;
// Making room: a request that came no further for IDLE_AFTER is idle, a
// head still coming after it slow; a body is judged by the bytes of its
// last one to two PACE_WINDOWs (while younger than IDLE_AFTER, by what it
// delivered so far beside PACE_PRIOR at the good pace), and comes at a
// good pace at GOOD_PACE times the least rate (a body kept just above the
// least rate stays slow).
constexpr auto IDLE_AFTER = std::chrono::milliseconds(2000);
constexpr auto PACE_WINDOW = std::chrono::milliseconds(1000);
constexpr std::chrono::milliseconds PACE_PRIOR{500};
constexpr std::int64_t GOOD_PACE = 4;
// An address holding this many connections of the lowest rank is busy:
// its own go first.
constexpr int BUSY_ADDRESS = 3;
// A connection whose client closed its end stops counting for this long
// (see atBound): the library closes it well within it.
constexpr auto CLOSING_GRACE = std::chrono::milliseconds(500);
// An answer this short goes out in one write (see atBound).
constexpr std::int64_t SHORT_ANSWER = 16384;
// The first byte of a TLS alert record (a close_notify among them).
constexpr unsigned char TLS_ALERT_RECORD = 21;
// An answer whose socket holds bytes its client has not taken, none of
// them sent for STALL_AFTER, is still: its client does not read, and a
// newcomer may close it. One still for STALL_MIN may be closed too by a
// newcomer whose address holds FAIR_GAP fewer places than its own, so a
// crowd of few addresses cannot keep every place fresh by coming back.
// A client that reads, however slowly, lets bytes go out well within.
constexpr auto STALL_AFTER = std::chrono::milliseconds(3000);
constexpr auto STALL_MIN = std::chrono::milliseconds(1000);
constexpr int FAIR_GAP = 2;
// Answers none of which could be still are looked at again after this at
// most (one's client may stop reading meanwhile; one waiting for its
// program may be queued): a newcomer past a bound is refused in between.
constexpr auto LOOK_AGAIN = std::chrono::milliseconds(250);

// What the kit keeps for one request on its connection.
struct RequestContext {
    std::shared_ptr<WebRequest> request = std::make_shared<WebRequest>();
    WebKit* kit = nullptr;
    bool started = false;   // the headers were read
    bool taken = false;     // the URL handler took it: the kit tracks it
    int refuse = 0;         // an HTTP status to answer with at once
    const char* refuseReason = "";
    int uploadFd = -1;      // the file part being written
    WebKit::Connection* connection = nullptr;
};

// A streamed answer: what the connection still has to send.
struct StreamContext {
    std::shared_ptr<WebRequest> request;
    const WebKit* kit = nullptr;
    int fd = -1; // the connection's socket, to see the client go
    std::string buffer;
    std::size_t offset = 0;
    bool done = false;
};

MHD_Result queueStatus(MHD_Connection* connection, int status, bool lastOnConnection = false)
{
    static constexpr char TEXT[] = "";
    MHD_Response* r = MHD_create_response_from_buffer(0, const_cast<char*>(TEXT), MHD_RESPMEM_PERSISTENT);
    if (!r)
        return MHD_NO;
    if (lastOnConnection)
        MHD_add_response_header(r, MHD_HTTP_HEADER_CONNECTION, "close");
    const MHD_Result q = MHD_queue_response(connection, static_cast<unsigned>(status), r);
    MHD_destroy_response(r);
    return q;
}

// Whether the client closed its side (or the connection broke): a request
// it sent is then answered to nobody.
bool peerGone(int fd)
{
    if (fd < 0)
        return false;
    pollfd p{fd, POLLRDHUP, 0};
    // waits: no (a look)
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

// MHD sets these itself.
bool kitOwnsHeader(const std::string& name)
{
    return strcasecmp(name.c_str(), "Content-Length") == 0 || strcasecmp(name.c_str(), "Transfer-Encoding") == 0 ||
           strcasecmp(name.c_str(), "Connection") == 0;
}

// Status and headers of a program's answer: its own head when it wrote one,
// else 200 and text/html. The body starts at the returned offset.
std::size_t applyHead(MHD_Response* r, std::string_view bytes, int& status)
{
    ResponseHead head;
    if (!parseResponseHead(bytes, head)) {
        MHD_add_response_header(r, "Content-Type", "text/html");
        status = 200;
        return 0;
    }
    for (const auto& [name, value] : head.headers)
        if (!kitOwnsHeader(name))
            MHD_add_response_header(r, name.c_str(), value.c_str());
    status = head.status;
    return head.bodyStart;
}

MHD_Result queueComplete(MHD_Connection* connection, const std::string& bytes)
{
    ResponseHead head;
    const bool own = parseResponseHead(bytes, head);
    const std::size_t start = own ? head.bodyStart : 0;
    MHD_Response* r = MHD_create_response_from_buffer(bytes.size() - start, const_cast<char*>(bytes.data() + start),
                                                      MHD_RESPMEM_MUST_COPY);
    if (!r)
        return MHD_NO;
    int status = 200;
    applyHead(r, bytes, status);
    const MHD_Result q = MHD_queue_response(connection, static_cast<unsigned>(status), r);
    MHD_destroy_response(r);
    return q;
}

ssize_t readStream(void* cls, std::uint64_t, char* out, std::size_t max)
{
    auto* s = static_cast<StreamContext*>(cls);
    while (s->offset >= s->buffer.size()) {
        if (s->done)
            return s->request->abandoned() ? MHD_CONTENT_READER_END_WITH_ERROR : MHD_CONTENT_READER_END_OF_STREAM;
        if (s->kit->stopping())
            return MHD_CONTENT_READER_END_WITH_ERROR;
        if (peerGone(s->fd)) {
            s->request->abandon(); // the program's next flush learns it
            return MHD_CONTENT_READER_END_WITH_ERROR;
        }
        s->offset = 0;
        s->buffer.clear();
        s->done = s->request->takeStream(s->buffer, STREAM_WAIT_MS);
    }
    const std::size_t n = std::min(max, s->buffer.size() - s->offset);
    std::memcpy(out, s->buffer.data() + s->offset, n);
    s->offset += n;
    return static_cast<ssize_t>(n);
}

void freeStream(void* cls) { delete static_cast<StreamContext*>(cls); }

MHD_Result queueStreaming(MHD_Connection* connection, const std::shared_ptr<WebRequest>& request, const WebKit* kit,
                          int fd)
{
    auto* s = new StreamContext;
    s->request = request;
    s->kit = kit;
    s->fd = fd;
    std::string first;
    s->done = request->takeStream(first, 0);
    MHD_Response* r = MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, 4096, readStream, s, freeStream);
    if (!r) {
        delete s;
        return MHD_NO;
    }
    int status = 200;
    const std::size_t start = applyHead(r, first, status);
    s->buffer = first.substr(start);
    const MHD_Result q = MHD_queue_response(connection, static_cast<unsigned>(status), r);
    MHD_destroy_response(r);
    return q;
}

MHD_Result queueRedirect(MHD_Connection* connection, const std::string& url)
{
    std::string safe;
    for (char c : url)
        if (c != '\r' && c != '\n' && c != '\0')
            safe += c;
    MHD_Response* r = MHD_create_response_from_buffer(0, const_cast<char*>(""), MHD_RESPMEM_PERSISTENT);
    if (!r)
        return MHD_NO;
    MHD_add_response_header(r, "Location", safe.c_str());
    const MHD_Result q = MHD_queue_response(connection, MHD_HTTP_FOUND, r);
    MHD_destroy_response(r);
    return q;
}

void logRefusal(const WebKit& kit, const WebRequest& request, int status, const char* reason)
{
    kit.refused({request.clientAddress, request.method, request.target, status, reason});
}

// Answers with an empty body of that status and logs the refusal; close
// ends the connection after it, so nothing the client sent after the head
// is read as another request.
MHD_Result refuse(MHD_Connection* connection, const WebKit& kit, const WebRequest& request, int status,
                  const char* reason, bool close)
{
    logRefusal(kit, request, status, reason);
    return queueStatus(connection, status, close);
}

const char* documentRefusal(int status)
{
    return status == MHD_HTTP_NOT_FOUND ? "no such document" : "outside the documents";
}

// The length of the document's body goes to length.
MHD_Result queueDocument(MHD_Connection* connection, const WebKit& kit, const WebRequest& request,
                         std::int64_t& length)
{
    if (request.method != "GET" && request.method != "HEAD")
        return refuse(connection, kit, request, MHD_HTTP_METHOD_NOT_ALLOWED, "method not allowed for documents", false);
    if (kit.documentsFolder() < 0)
        return refuse(connection, kit, request, MHD_HTTP_NOT_FOUND, "no documents folder", false);
    WebDocument doc = openWebDocument(kit.documentsFolder(), request.path);
    if (doc.status != 200)
        return refuse(connection, kit, request, doc.status, documentRefusal(doc.status), false);
    MHD_Response* r = MHD_create_response_from_fd64(doc.size, doc.fd);
    if (!r) {
        ::close(doc.fd);
        return MHD_NO;
    }
    length = static_cast<std::int64_t>(doc.size);
    MHD_add_response_header(r, "Content-Type", doc.contentType);
    MHD_add_response_header(r, "X-Content-Type-Options", "nosniff");
    if (doc.attachment)
        MHD_add_response_header(r, "Content-Disposition", "attachment");
    const MHD_Result q = MHD_queue_response(connection, MHD_HTTP_OK, r);
    MHD_destroy_response(r);
    return q;
}

MHD_Result collectPair(void* cls, MHD_ValueKind, const char* key, const char* value)
{
    static_cast<WebPairs*>(cls)->emplace_back(key ? key : "", value ? value : "");
    return MHD_YES;
}

MHD_Result countHeader(void* cls, MHD_ValueKind, const char*, const char*)
{
    ++*static_cast<int*>(cls);
    return MHD_YES;
}

std::string clientAddressOf(MHD_Connection* connection)
{
    const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    if (!info || !info->client_addr)
        return {};
    char text[INET6_ADDRSTRLEN] = {};
    const sockaddr* a = info->client_addr;
    if (a->sa_family == AF_INET)
        ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(a)->sin_addr, text, sizeof text);
    else if (a->sa_family == AF_INET6)
        ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(a)->sin6_addr, text, sizeof text);
    return text;
}

// Form fields (and, with an uploads folder, file parts) of a body.
struct PostContext {
    WebRequest* request;
    const std::string* uploadsFolder;
    int* uploadFd;
    std::string lastKey;
};

MHD_Result postField(void* cls, MHD_ValueKind, const char* key, const char* filename, const char*, const char*,
                     const char* data, std::uint64_t offset, std::size_t size)
{
    auto* p = static_cast<PostContext*>(cls);
    WebRequest& r = *p->request;
    if (!filename) {
        if (offset == 0 || r.variables.empty() || p->lastKey != (key ? key : ""))
            r.variables.emplace_back(key ? key : "", "");
        r.variables.back().second.append(data, size);
        p->lastKey = key ? key : "";
        return MHD_YES;
    }
    if (p->uploadsFolder->empty())
        return MHD_YES;
    if (offset == 0) {
        if (*p->uploadFd >= 0)
            ::close(*p->uploadFd);
        std::string temp = *p->uploadsFolder + "/.upload-XXXXXX";
        *p->uploadFd = ::mkostemp(temp.data(), O_CLOEXEC);
        if (*p->uploadFd < 0)
            return MHD_YES;
        r.uploads.push_back({temp, filename});
    }
    if (*p->uploadFd >= 0 && size > 0 && ::write(*p->uploadFd, data, size) != static_cast<ssize_t>(size)) {
        ::close(*p->uploadFd);
        *p->uploadFd = -1;
    }
    return MHD_YES;
}

// Query variables, then the fields of a form body.
void collectVariables(MHD_Connection* connection, RequestContext& ctx, const std::string& uploadsFolder)
{
    WebRequest& r = *ctx.request;
    parseQueryVariables(r.target, r.variables);
    if (r.body.empty())
        return;
    PostContext p{&r, &uploadsFolder, &ctx.uploadFd, {}};
    MHD_PostProcessor* pp = MHD_create_post_processor(connection, POST_BUFFER, postField, &p);
    if (!pp)
        return; // not a form
    MHD_post_process(pp, r.body.data(), r.body.size());
    MHD_destroy_post_processor(pp);
    if (ctx.uploadFd >= 0) {
        ::close(ctx.uploadFd);
        ctx.uploadFd = -1;
    }
}

WebKit::Connection* connectionOf(MHD_Connection* connection)
{
    const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    return info ? static_cast<WebKit::Connection*>(info->socket_context) : nullptr;
}

// The first call of a request: what its head says, and whether it is
// refused (ctx.refuse, with its reason).
void readHead(MHD_Connection* connection, RequestContext& ctx, const char* url, const char* method, bool secure,
              std::int64_t maxBody)
{
    WebRequest& r = *ctx.request;
    r.method = method ? method : "";
    r.path = url ? url : "";
    if (r.target.empty())
        r.target = r.path;
    r.protocol = secure ? "https" : "http";
    r.clientAddress = clientAddressOf(connection);
    int count = 0;
    MHD_get_connection_values(connection, MHD_HEADER_KIND, countHeader, &count);
    if (count > WEB_MAX_HEADERS) {
        ctx.refuse = MHD_HTTP_REQUEST_HEADER_FIELDS_TOO_LARGE;
        ctx.refuseReason = "too many header lines";
        return;
    }
    MHD_get_connection_values(connection, MHD_HEADER_KIND, collectPair, &r.headers);
    if (const int status = refusedHeadStatus(r.headers, r.target)) {
        ctx.refuse = status;
        ctx.refuseReason = status == MHD_HTTP_NOT_IMPLEMENTED ? "transfer coding not supported" : "malformed head";
        return;
    }
    const std::string length = r.header("Content-Length");
    if (!length.empty() && std::strtoll(length.c_str(), nullptr, 10) > maxBody) {
        ctx.refuse = MHD_HTTP_CONTENT_TOO_LARGE;
        ctx.refuseReason = "body too large";
        return;
    }
    if (!parseAuthorization(r.header("Authorization"), r.authType, r.user, r.password)) {
        ctx.refuse = MHD_HTTP_BAD_REQUEST;
        ctx.refuseReason = "malformed Authorization";
    }
}

void* rememberTarget(void* cls, const char* uri, MHD_Connection* connection)
{
    auto* ctx = new RequestContext;
    ctx->kit = static_cast<WebKit*>(cls);
    ctx->request->target = uri ? uri : "";
    ctx->request->waker = &ctx->kit->waker();
    ctx->connection = connectionOf(connection);
    if (ctx->connection)
        ctx->kit->headBegun(ctx->connection);
    return ctx;
}

// A request MHD ended before its head reached the access handler: a head
// MHD refused itself (its status) or one that stopped coming.
void reportUnreadHead(MHD_Connection* connection, const RequestContext& ctx, MHD_RequestTerminationCode code)
{
    if (code == MHD_REQUEST_TERMINATED_WITH_ERROR) {
        const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_HTTP_STATUS);
        const int status = info && info->http_status ? static_cast<int>(info->http_status) : MHD_HTTP_BAD_REQUEST;
        ctx.kit->refused({clientAddressOf(connection), "", ctx.request->target, status, "head refused"});
    } else if (code == MHD_REQUEST_TERMINATED_TIMEOUT_REACHED) {
        ctx.kit->refused({clientAddressOf(connection), "", ctx.request->target, MHD_HTTP_REQUEST_TIMEOUT,
                          "idle before the head was complete"});
    }
}

void requestEnded(void*, MHD_Connection* connection, void** state, MHD_RequestTerminationCode code)
{
    auto* ctx = static_cast<RequestContext*>(*state);
    if (!ctx)
        return;
    if (!ctx->started)
        reportUnreadHead(connection, *ctx, code);
    if (ctx->taken)
        ctx->kit->untrack(ctx->request.get());
    if (ctx->uploadFd >= 0)
        ::close(ctx->uploadFd);
    // Uploads nobody moved into place are dropped.
    for (const WebUpload& u : ctx->request->uploads)
        if (!u.tempPath.empty())
            ::unlink(u.tempPath.c_str());
    ctx->request->abandon();
    // A kept-alive connection waits for its next head from now on; a
    // request ended otherwise closes its connection. Asked afresh: when
    // the connection is closing, it may be gone already.
    if (WebKit::Connection* c = connectionOf(connection))
        ctx->kit->requestFinished(c, code != MHD_REQUEST_TERMINATED_COMPLETED_OK);
    delete ctx;
    *state = nullptr;
}

void connectionNotice(void* cls, MHD_Connection* connection, void** socketContext, MHD_ConnectionNotificationCode code)
{
    auto* kit = static_cast<WebKit*>(cls);
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
        const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
        *socketContext = kit->connectionStarted(info ? info->connect_fd : -1, clientAddressOf(connection));
    } else if (*socketContext) {
        kit->connectionClosed(static_cast<WebKit::Connection*>(*socketContext));
        *socketContext = nullptr;
    }
}

std::string addressText(const sockaddr* a)
{
    char text[INET6_ADDRSTRLEN] = {};
    if (a && a->sa_family == AF_INET)
        ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(a)->sin_addr, text, sizeof text);
    else if (a && a->sa_family == AF_INET6)
        ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(a)->sin6_addr, text, sizeof text);
    return text;
}

// Waits for the program's answer and queues it; the length of its body
// goes to length (-1 for a stream).
MHD_Result answerFromProgram(MHD_Connection* connection, WebKit& kit, const std::shared_ptr<WebRequest>& request,
                             int fd, std::int64_t& length)
{
    bool gone = false;
    const auto stopOrGone = [&kit, &gone, fd] {
        gone = gone || peerGone(fd);
        return kit.stopping() || gone;
    };
    switch (request->waitForAnswer(stopOrGone, kit.settings().answerLimitMs)) {
    case WebRequest::State::COMPLETE: {
        const std::string bytes = request->takeAll();
        length = static_cast<std::int64_t>(bytes.size());
        return queueComplete(connection, bytes);
    }
    case WebRequest::State::STREAMING:
        length = -1;
        return queueStreaming(connection, request, &kit, fd);
    case WebRequest::State::REDIRECTED:
        return queueRedirect(connection, request->redirectUrl());
    default:
        if (gone && !kit.stopping())
            return MHD_NO; // nobody is left to answer
        return refuse(connection, kit, *request, MHD_HTTP_SERVICE_UNAVAILABLE,
                      kit.stopping() ? "server stopping" : "no answer in time", kit.stopping());
    }
}

} // namespace

// A request read whole: refused, a document, or handed to the program and
// its answer waited for. The length of the answer's body goes to length
// (-1 when not known).
static MHD_Result answer(MHD_Connection* connection, RequestContext& ctx, std::int64_t& length)
{
    WebKit& kit = *ctx.kit;
    if (ctx.refuse)
        return refuse(connection, kit, *ctx.request, ctx.refuse, ctx.refuseReason, true);
    if (kit.stopping())
        return refuse(connection, kit, *ctx.request, MHD_HTTP_SERVICE_UNAVAILABLE, "server stopping", true);
    collectVariables(connection, ctx, kit.settings().uploadsFolder);
    const std::shared_ptr<WebRequest> request = ctx.request;
    if (!kit.handler().wants || !kit.handler().wants(*request))
        return queueDocument(connection, kit, *request, length);
    // Tracked before it is handed over: once queued, a stop must find it.
    // Past the bounds the connection stays open: its request was read
    // whole, and a client (a proxy's above all) asking again on it costs
    // far less than one coming back with a new TLS handshake.
    if (!kit.track(request, ctx.connection))
        return refuse(connection, kit, *request, MHD_HTTP_SERVICE_UNAVAILABLE, "too many requests waiting", false);
    ctx.taken = true;
    kit.handler().take(request);
    return answerFromProgram(connection, kit, request, ctx.connection ? ctx.connection->fd : -1, length);
}

// The access handler: called with the head, with each piece of the body,
// and once more when the body is complete.
static MHD_Result accessHandler(void* cls, MHD_Connection* connection, const char* url, const char* method,
                                const char*, const char* upload, std::size_t* uploadSize, void** state)
{
    auto* listener = static_cast<WebKit::Listener*>(cls);
    WebKit& kit = *listener->kit;
    auto* ctx = static_cast<RequestContext*>(*state);
    if (!ctx) {
        ctx = new RequestContext;
        ctx->kit = &kit;
        *state = ctx;
    }
    if (!ctx->started) {
        ctx->started = true;
        if (ctx->connection)
            kit.headRead(ctx->connection);
        readHead(connection, *ctx, url, method, listener->secure, kit.settings().maxBody);
        return ctx->refuse ? refuse(connection, kit, *ctx->request, ctx->refuse, ctx->refuseReason, true) : MHD_YES;
    }
    if (*uploadSize > 0) {
        if (ctx->connection)
            kit.bodyArrived(ctx->connection, *uploadSize);
        if (static_cast<std::int64_t>(ctx->request->body.size() + *uploadSize) > kit.settings().maxBody) {
            ctx->refuse = MHD_HTTP_CONTENT_TOO_LARGE;
            ctx->refuseReason = "body too large";
        } else if (!ctx->refuse) {
            ctx->request->body.append(upload, *uploadSize);
        }
        *uploadSize = 0;
        return MHD_YES;
    }
    if (ctx->connection)
        kit.requestRead(ctx->connection);
    std::int64_t length = 0; // of the answer's body (-1: not known)
    const MHD_Result queued = answer(connection, *ctx, length);
    if (ctx->connection)
        kit.answerQueued(ctx->connection, length);
    return queued;
}

static long openFiles()
{
    long count = 0;
    if (DIR* d = ::opendir("/proc/self/fd")) {
        while (const dirent* e = ::readdir(d))
            count += e->d_name[0] != '.';
        ::closedir(d);
    }
    return count;
}

int connectionsWithinFileLimit(long& fileLimit)
{
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur == RLIM_INFINITY) {
        fileLimit = -1;
        return -1;
    }
    fileLimit = static_cast<long>(std::min<rlim_t>(files.rlim_cur, LONG_MAX));
    // Two files for each connection (its socket, a file it sends or
    // writes), and a socket for a quarter as many closed ones whose threads
    // are ending: 2n + n/4.
    const long free = fileLimit - openFiles() - FILE_RESERVE;
    return static_cast<int>(std::clamp(free * 4 / 9, 1L, static_cast<long>(INT_MAX)));
}

WebKit::WebKit() = default;
WebKit::~WebKit() { stop(); }

int WebKit::startListener(bool secure, int port, std::string& failed)
{
    failed = std::string(secure ? "HTTPS" : "HTTP") + " port " + std::to_string(port);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    if (m_settings.address == "*")
        address.sin_addr.s_addr = htonl(INADDR_ANY);
    else if (::inet_pton(AF_INET, m_settings.address.c_str(), &address.sin_addr) != 1)
        return EINVAL;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return errno;
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, LISTEN_BACKLOG) != 0) {
        const int e = errno;
        ::close(fd);
        return e;
    }
    sockaddr_in bound{};
    socklen_t boundLength = sizeof bound;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &boundLength);
    auto listener = std::make_unique<Listener>();
    listener->kit = this;
    listener->secure = secure;
    // The kit accepts connections itself (acceptConnections) and hands
    // them to the library: it admits them first, and stops accepting while
    // the process has no file descriptor free instead of trying again and
    // again. The library is given no limit of its own: it counts a closed
    // connection until it has joined its thread, which may be long after,
    // and would close a newcomer the kit admitted unseen.
    const unsigned flags = MHD_USE_THREAD_PER_CONNECTION | MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_POLL |
                           MHD_USE_NO_LISTEN_SOCKET | MHD_USE_ITC;
    constexpr unsigned NO_LIMIT = 1u << 20;
    // Strict: an HTTP/1.1 request without Host, or with blanks in its URL,
    // gets 400.
    MHD_OptionItem options[] = {
        {MHD_OPTION_CONNECTION_LIMIT, NO_LIMIT, nullptr},
        {MHD_OPTION_CONNECTION_TIMEOUT, WEB_CONNECTION_TIMEOUT_S, nullptr},
        {MHD_OPTION_CONNECTION_MEMORY_LIMIT, WEB_CONNECTION_MEMORY, nullptr},
        {MHD_OPTION_STRICT_FOR_CLIENT, 1, nullptr},
        {MHD_OPTION_URI_LOG_CALLBACK, reinterpret_cast<intptr_t>(rememberTarget), this},
        {MHD_OPTION_NOTIFY_COMPLETED, reinterpret_cast<intptr_t>(requestEnded), nullptr},
        {MHD_OPTION_NOTIFY_CONNECTION, reinterpret_cast<intptr_t>(connectionNotice), this},
        {MHD_OPTION_END, 0, nullptr},
    };
    MHD_Daemon* d;
    if (secure) {
        d = MHD_start_daemon(flags | MHD_USE_TLS, 0, nullptr, nullptr, accessHandler, listener.get(),
                             MHD_OPTION_HTTPS_MEM_CERT, m_settings.certificatePem.c_str(), MHD_OPTION_HTTPS_MEM_KEY,
                             m_settings.certificatePem.c_str(), MHD_OPTION_HTTPS_PRIORITIES, TLS_PRIORITIES,
                             MHD_OPTION_ARRAY, options, MHD_OPTION_END);
    } else {
        d = MHD_start_daemon(flags, 0, nullptr, nullptr, accessHandler, listener.get(), MHD_OPTION_ARRAY, options,
                             MHD_OPTION_END);
    }
    if (!d) {
        ::close(fd);
        return secure ? EPROTO : EIO;
    }
    listener->fd = fd;
    listener->daemon = d;
    const int boundPort = ntohs(bound.sin_port);
    if (secure) {
        m_secure = d;
        m_secureListener = std::move(listener);
        m_securePort = boundPort;
    } else {
        m_plain = d;
        m_plainListener = std::move(listener);
        m_plainPort = boundPort;
    }
    return 0;
}

int WebKit::start(const WebKitSettings& settings, WebHandler handler, std::string& failed, WebRefusalLog refusals)
{
    stop();
    m_settings = settings;
    long fileLimit = 0;
    const int allowed = connectionsWithinFileLimit(fileLimit);
    if (allowed > 0) {
        m_settings.maxConnections = std::min(m_settings.maxConnections, allowed);
        m_settings.maxConnectionsPerAddress = std::min(m_settings.maxConnectionsPerAddress, allowed);
    }
    m_handler = std::move(handler);
    m_refusals = std::move(refusals);
    m_stopping = false;
    m_documents = ::open(settings.documentsFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    m_waker.start();
    {
        std::lock_guard<std::mutex> guard(m_connectionLock);
        m_watching = true;
    }
    m_headWatch = std::thread([this] { watchHeads(); });
    int e = 0;
    if (settings.plainPort >= 0)
        e = startListener(false, settings.plainPort, failed);
    if (e == 0 && settings.securePort >= 0)
        e = startListener(true, settings.securePort, failed);
    if (e == 0) {
        m_acceptWake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (m_acceptWake < 0)
            e = errno;
        else
            m_acceptor = std::thread([this] { acceptConnections(); });
    }
    if (e)
        stop();
    return e;
}

bool WebKit::track(const std::shared_ptr<WebRequest>& request, Connection* connection)
{
    std::vector<WebRefusal> dropped;
    bool tracked;
    {
        std::lock_guard<std::mutex> guard(m_takenLock);
        const auto ofAddress = [&request](const Taken& t) {
            return t.request->clientAddress == request->clientAddress;
        };
        const int sameAddress = static_cast<int>(std::count_if(m_taken.begin(), m_taken.end(), ofAddress));
        const bool ownFull = sameAddress >= m_settings.maxWaitingPerAddress;
        tracked = (!ownFull && static_cast<int>(m_taken.size()) < m_settings.maxWaiting) ||
                  freeWaitingPlace(request->clientAddress, sameAddress, ownFull, dropped);
        if (tracked)
            m_taken.push_back({request, connection});
    }
    for (const WebRefusal& r : dropped)
        refused(r);
    return tracked;
}

void WebKit::refused(const WebRefusal& refusal) const
{
    if (m_refusals)
        m_refusals(refusal);
}

WebKit::Connection* WebKit::admit(int fd, const std::string& address)
{
    const char* reason = nullptr;
    std::vector<WebRefusal> dropped;
    Connection* admitted = nullptr;
    {
        std::lock_guard<std::mutex> guard(m_connectionLock);
        if (atBound(&address, m_settings.maxConnectionsPerAddress))
            reason = "connection limit of the address";
        else if (atBound(nullptr, m_settings.maxConnections) && !makeRoom(address, dropped))
            reason = "connection limit";
        else
            admitted = addConnection(fd, address);
    }
    for (const WebRefusal& r : dropped)
        refused(r);
    if (reason)
        refused({address, "", "", MHD_HTTP_SERVICE_UNAVAILABLE, reason});
    return admitted;
}

namespace {

// Whether a connection whose client closed its end is over but for the
// library's own steps: nothing of a request began and nothing is left to
// read (or a TLS alert comes first: the session ends there), or its short
// answer is all out.
bool overButForTheLibrary(const WebKit::Connection& c)
{
    if (c.stage == WebKit::Connection::Stage::ANSWER) {
        int unsent = -1;
        return c.shortAnswer && ::ioctl(c.fd, SIOCOUTQ, &unsent) == 0 && unsent == 0;
    }
    if (c.stage != WebKit::Connection::Stage::HEAD || c.headBegun)
        return false;
    unsigned char first = 0;
    // waits: no (MSG_DONTWAIT: a look)
    return ::recv(c.fd, &first, 1, MSG_PEEK | MSG_DONTWAIT) <= 0 || first == TLS_ALERT_RECORD;
}

// How long a connection's answer has not moved, and how soon it could
// have stood still for STALL_MIN.
struct AnswerLook {
    std::chrono::milliseconds still{0};
    std::chrono::milliseconds stillIn{0};
};

// An answer is still while its socket holds bytes the client has not
// taken: for as long as none went out. One waiting for its program, or
// short, is not looked at (most connections being answered cost no system
// call here). Data goes out later, never earlier: a socket that sent a
// moment ago cannot hold an answer still for STALL_MIN before STALL_MIN
// from then (its quietUntil), whatever it is asked to send meanwhile, and
// is not looked at again till then. One quiet that long whose client took
// all may be still as soon as bytes wait again: it is looked at again
// after LOOK_AGAIN.
AnswerLook lookAtAnswer(WebKit::Connection& c, std::chrono::steady_clock::time_point now)
{
    using std::chrono::milliseconds;
    if (c.stage != WebKit::Connection::Stage::ANSWER || !c.answerQueued || c.shortAnswer)
        return {{}, LOOK_AGAIN};
    if (now < c.quietUntil)
        return {{}, std::chrono::ceil<milliseconds>(c.quietUntil - now)};
    tcp_info info{};
    socklen_t length = sizeof info;
    if (::getsockopt(c.fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0)
        return {{}, LOOK_AGAIN};
    const milliseconds quiet(info.tcpi_last_data_sent);
    int unsent = 0;
    if (quiet >= STALL_MIN && ::ioctl(c.fd, SIOCOUTQ, &unsent) == 0 && unsent > 0)
        return {quiet, {}};
    const milliseconds stillIn = quiet < STALL_MIN ? STALL_MIN - quiet : LOOK_AGAIN;
    c.quietUntil = now + stillIn;
    return {{}, stillIn};
}

// An answer that stopped moving, and how many places its address holds.
struct StillAnswer {
    WebKit::Connection* connection;
    std::chrono::milliseconds still;
    int held;
};

// The answers of these still for STALL_MIN or longer. With none, the
// time before which none can be (at most LOOK_AGAIN on) goes to
// quietUntil: newcomers until then look at no socket, so a crowd asking
// again and again past a bound costs what it did before answers were
// looked at.
std::vector<StillAnswer> stillAnswers(const std::vector<WebKit::Connection*>& answering,
                                      std::chrono::steady_clock::time_point now,
                                      std::chrono::steady_clock::time_point& quietUntil)
{
    std::vector<StillAnswer> still;
    auto soonest = LOOK_AGAIN;
    for (WebKit::Connection* c : answering) {
        const AnswerLook look = lookAtAnswer(*c, now);
        if (look.still >= STALL_MIN)
            still.push_back({c, look.still, 0});
        soonest = std::min(soonest, look.stillIn);
    }
    quietUntil = still.empty() ? now + soonest : now;
    return still;
}

// The still answer a newcomer whose address holds newcomerHeld places
// closes: of those it may close (see STALL_AFTER), of the address holding
// the most, the one still longest. Null when there is none.
WebKit::Connection* stillestAnswer(const std::vector<StillAnswer>& answers, int newcomerHeld)
{
    const StillAnswer* pick = nullptr;
    for (const StillAnswer& a : answers) {
        const bool may = a.still >= STALL_AFTER || (a.still >= STALL_MIN && a.held >= newcomerHeld + FAIR_GAP);
        if (may && (!pick || std::tie(a.held, a.still) > std::tie(pick->held, pick->still)))
            pick = &a;
    }
    return pick ? pick->connection : nullptr;
}

} // namespace

// Whether the connections that count (open ones, of that address or of
// all) reach the bound. Before it says so, it looks at their sockets: a
// client's close gives its place up at once, not when the library lets
// the connection go, which can be many reconnects later under load. Shut
// both ways (the library ended it and the client too) or broken, it is
// closed. With only the client's end closed, it stops counting for
// CLOSING_GRACE from when that was first seen, and counts again should it
// live on; and while it could still bring a request or send a long answer
// (not over but for the library's steps), a quarter of the bound of such
// at most stop counting: a crowd closing its ends while it reads long
// answers, or sending requests just before its ends, holds at most a
// quarter more than the bound. The socket of one not started yet is
// looked at too: while it is open it is that connection's own, and one
// the library closed unseen is gone.
bool WebKit::atBound(const std::string* address, int bound)
{
    const auto counts = [address](const Connection* c) { return !c->closed && (!address || c->address == *address); };
    int held = static_cast<int>(std::count_if(m_connections.begin(), m_connections.end(), counts));
    if (held < bound)
        return false;
    std::vector<pollfd> polls;
    std::vector<Connection*> polled;
    for (Connection* c : m_connections)
        if (counts(c)) {
            polls.push_back({c->fd, POLLRDHUP, 0});
            polled.push_back(c);
        }
    // waits: no (a zero timeout: a look)
    if (::poll(polls.data(), polls.size(), 0) <= 0)
        return true;
    const auto now = std::chrono::steady_clock::now();
    int mayGoOn = 0;
    for (std::size_t i = 0; i < polls.size(); ++i) {
        Connection& c = *polled[i];
        if (polls[i].revents & (POLLHUP | POLLERR | POLLNVAL)) {
            c.closed = true;
            --held;
            continue;
        }
        if (!(polls[i].revents & POLLRDHUP))
            continue;
        if (c.endSeen == std::chrono::steady_clock::time_point{})
            c.endSeen = now;
        if (now - c.endSeen >= CLOSING_GRACE)
            continue;
        if (overButForTheLibrary(c))
            --held;
        else
            ++mayGoOn;
    }
    held -= std::min(mayGoOn, std::max(1, bound / 4));
    return held >= bound;
}

namespace {

// How a connection's request is coming, from the first to close for a
// newcomer to the last: nothing came for a while; a body under the good
// pace, or a head still coming after IDLE_AFTER; then, by bands of pace, a
// head younger than that (counted with the slowest band) or a body at the
// good pace or above.
enum class Standing { IDLE, SLOW, COMING };

// Bytes a second: of a body that came IDLE_AFTER ago or more, over its
// last one to two PACE_WINDOWs; of a younger one, counted as if it had
// begun with PACE_PRIOR at the good pace, so that a first piece that came
// at once, or a moment without any, does not decide its standing.
std::int64_t paceOf(const WebKit::Connection& c, std::chrono::steady_clock::time_point now, std::int64_t goodPace)
{
    using std::chrono::milliseconds;
    if (now - c.bodySince >= IDLE_AFTER) {
        const auto span = std::chrono::duration_cast<milliseconds>(now - c.paceSince).count();
        return span > 0 ? c.paceBytes * 1000 / span : 0;
    }
    const std::int64_t prior = PACE_PRIOR.count();
    const auto span = std::chrono::duration_cast<milliseconds>(now - c.bodySince).count() + prior;
    return (c.bodyBytes * 1000 + goodPace * prior) / span;
}

// Paces within a factor of two of each other, counted from the good pace,
// rank alike.
int paceBand(std::int64_t pace, std::int64_t goodPace)
{
    int band = 0;
    for (std::int64_t edge = goodPace * 2; pace >= edge && band < 62; edge *= 2)
        ++band;
    return band;
}

struct Rank {
    Standing standing = Standing::IDLE;
    int band = 0;
    auto operator<=>(const Rank&) const = default;
};

bool youngHead(const WebKit::Connection& c, std::chrono::steady_clock::time_point now)
{
    return c.stage == WebKit::Connection::Stage::HEAD && now - c.lastProgress < IDLE_AFTER &&
           now - c.headSince < IDLE_AFTER;
}

Rank rankOf(const WebKit::Connection& c, std::chrono::steady_clock::time_point now, std::int64_t minRate)
{
    if (now - c.lastProgress >= IDLE_AFTER)
        return {Standing::IDLE};
    if (c.stage == WebKit::Connection::Stage::HEAD)
        return {youngHead(c, now) ? Standing::COMING : Standing::SLOW};
    const std::int64_t good = GOOD_PACE * minRate;
    const std::int64_t pace = paceOf(c, now, good);
    if (pace < good) // judged slow once it had time to show its pace (a request without a body is here a moment)
        return {now - c.bodySince < PACE_PRIOR ? Standing::COMING : Standing::SLOW};
    return {Standing::COMING, paceBand(pace, good)};
}

// One of count, at random (the first when the system's source fails).
std::size_t randomIndex(std::size_t count)
{
    std::uint64_t draw = 0;
    if (count < 2 || !platform::fillSecureRandom(reinterpret_cast<std::uint8_t*>(&draw), sizeof draw))
        return 0;
    return static_cast<std::size_t>(draw % count);
}

// Of the connections that rank lowest, those of the addresses holding
// the most of them, when those hold at least so many (else all).
std::vector<WebKit::Connection*> ofBusiestAddresses(const std::vector<WebKit::Connection*>& lowest, int atLeast = 1)
{
    std::unordered_map<std::string_view, int> held;
    int most = 0;
    for (const WebKit::Connection* c : lowest)
        most = std::max(most, ++held[c->address]);
    if (most < atLeast)
        return lowest;
    std::vector<WebKit::Connection*> busiest;
    for (WebKit::Connection* c : lowest)
        if (held[c->address] == most)
            busiest.push_back(c);
    return busiest;
}

// Of connections ranked alike among the coming, one drawn at random; when
// that is a head, the head waiting longest instead. The odds of a head
// going are those of heads among them, so a crowd of bodies cannot pick a
// new client's head, and a crowd of heads cannot hide one among its own.
WebKit::Connection* amongTheComing(const std::vector<WebKit::Connection*>& alike,
                                   std::chrono::steady_clock::time_point now)
{
    WebKit::Connection* victim = alike[randomIndex(alike.size())];
    if (!youngHead(*victim, now))
        return victim;
    for (WebKit::Connection* c : alike)
        if (youngHead(*c, now) && c->headSince < victim->headSince)
            victim = c;
    return victim;
}

} // namespace

// With every place taken, a connection whose request is still coming, or
// whose answer its client does not read, is closed for the newcomer. Of
// the idle and the slow requests (delivering nothing, or too little), one
// of the address holding the most of them, the one that came no further
// for longest. Then an answer that stopped moving (stillestAnswer).
// Otherwise a request of an address holding BUSY_ADDRESS of them or more,
// if any (else of all), see amongTheComing: bodies are ranked by what they
// deliver, never by the spacing of their pieces or the order they came in,
// which a crowd can arrange; and a crowd of one connection an address does
// not make a client whose address holds two (one it just left) go first.
// A request still coming at a fair pace is not closed for a newcomer whose
// address holds more places than its own: a crowd of few addresses coming
// back cannot cut a new client's TLS handshake or head. Answers that move
// are never closed.
bool WebKit::makeRoom(const std::string& newcomer, std::vector<WebRefusal>& refusals)
{
    const auto now = std::chrono::steady_clock::now();
    std::unordered_map<std::string_view, int> held;
    for (const Connection* c : m_connections)
        if (!c->closed)
            ++held[c->address];
    const auto own = held.find(newcomer);
    const int newcomerHeld = own == held.end() ? 0 : own->second;
    std::vector<Connection*> lowest;
    std::vector<Connection*> answering;
    Rank worst;
    for (Connection* c : m_connections) {
        if (c->closed || !c->started)
            continue;
        if (c->stage == Connection::Stage::ANSWER) {
            answering.push_back(c);
            continue;
        }
        const Rank rank = rankOf(*c, now, m_settings.minBodyRate);
        if (rank.standing == Standing::COMING && held[c->address] < newcomerHeld)
            continue;
        if (lowest.empty() || rank < worst) {
            lowest.clear();
            worst = rank;
        }
        if (rank == worst)
            lowest.push_back(c);
    }
    if (!lowest.empty() && worst.standing != Standing::COMING) {
        const std::vector<Connection*> busiest = ofBusiestAddresses(lowest);
        const auto cameNoFurtherLonger = [](const Connection* a, const Connection* b) {
            return a->lastProgress < b->lastProgress;
        };
        Connection* victim = *std::min_element(busiest.begin(), busiest.end(), cameNoFurtherLonger);
        cutConnection(victim, MHD_HTTP_SERVICE_UNAVAILABLE, "closed for a newer connection", refusals);
        return true;
    }
    if (now >= m_answersQuietUntil) {
        std::vector<StillAnswer> still = stillAnswers(answering, now, m_answersQuietUntil);
        for (StillAnswer& a : still)
            a.held = held[a.connection->address];
        if (Connection* unread = stillestAnswer(still, newcomerHeld)) {
            cutUnread(unread, "answer not read, closed for a newer connection", refusals);
            return true;
        }
    }
    if (lowest.empty())
        return false;
    Connection* victim = amongTheComing(ofBusiestAddresses(lowest, BUSY_ADDRESS), now);
    cutConnection(victim, MHD_HTTP_SERVICE_UNAVAILABLE, "closed for a newer connection", refusals);
    return true;
}

// A still answer's connection goes with a reset: what it has not sent is
// dropped at once, not kept by the system for a client that does not read.
void WebKit::cutUnread(Connection* c, const char* reason, std::vector<WebRefusal>& refusals)
{
    const linger hard{1, 0};
    ::setsockopt(c->fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    cutConnection(c, MHD_HTTP_SERVICE_UNAVAILABLE, reason, refusals);
}

// Called with m_takenLock held: past the bounds of waiting requests, a
// request whose answer stopped moving gives its place up to a newcomer's,
// its connection closed (of the newcomer's own address when that is at its
// bound). Places are counted here by waiting requests. While no answer
// can be still (see stillAnswers), nothing is looked at.
bool WebKit::freeWaitingPlace(const std::string& newcomer, int newcomerHeld, bool ownFull,
                              std::vector<WebRefusal>& refusals)
{
    const auto now = std::chrono::steady_clock::now();
    if (now < m_takenQuietUntil)
        return false;
    std::lock_guard<std::mutex> guard(m_connectionLock);
    std::vector<Connection*> answering;
    bool everyone = true; // every taken request's answer is looked at
    for (const Taken& t : m_taken) {
        Connection* c = t.connection;
        if (!c || c->closed || !c->started)
            continue;
        if (ownFull && c->address != newcomer)
            everyone = false;
        else
            answering.push_back(c);
    }
    auto quietUntil = now;
    std::vector<StillAnswer> still = stillAnswers(answering, now, quietUntil);
    if (everyone)
        m_takenQuietUntil = quietUntil;
    if (still.empty())
        return false;
    std::unordered_map<std::string_view, int> held;
    for (const Taken& t : m_taken)
        ++held[t.request->clientAddress];
    for (StillAnswer& a : still)
        a.held = held[a.connection->address];
    Connection* unread = stillestAnswer(still, newcomerHeld);
    if (!unread)
        return false;
    cutUnread(unread, "answer not read, closed for a newer request", refusals);
    std::erase_if(m_taken, [unread](const Taken& t) { return t.connection == unread; });
    return true;
}

// A shutdown, not a close: the connection's thread sees its socket end and
// closes it itself, and the socket stays open (and its number taken) until
// it is told the connection closed, which waits for m_connectionLock; one
// not started yet is shut down when it starts. One that sent nothing of a
// head is merely idle: it closes without a refusal.
void WebKit::cutConnection(Connection* c, int status, const char* reason, std::vector<WebRefusal>& refusals)
{
    if (c->started)
        ::shutdown(c->fd, SHUT_RDWR);
    c->closed = true;
    if (c->headBegun || c->stage != Connection::Stage::HEAD)
        refusals.push_back({c->address, "", "", status, reason});
}

// Called with m_connectionLock held.
WebKit::Connection* WebKit::addConnection(int fd, const std::string& address)
{
    auto* c = new Connection;
    c->fd = fd;
    c->address = address;
    c->admission = ++m_admissions;
    c->headSince = c->lastProgress = std::chrono::steady_clock::now();
    m_connections.push_back(c);
    return c;
}

// The connection admitted last with that socket: an earlier one with the
// same number is one the library closed without starting, and goes.
WebKit::Connection* WebKit::connectionStarted(int fd, const std::string& address)
{
    std::lock_guard<std::mutex> guard(m_connectionLock);
    Connection* c = nullptr;
    for (Connection* k : m_connections)
        if (!k->started && k->fd == fd && (!c || k->admission > c->admission))
            c = k;
    std::erase_if(m_connections, [c, fd](Connection* k) {
        const bool lost = k != c && !k->started && k->fd == fd;
        if (lost)
            delete k;
        return lost;
    });
    if (!c)
        c = addConnection(fd, address);
    c->started = true;
    c->headSince = c->lastProgress = std::chrono::steady_clock::now(); // its wait for the library is not its own
    if (c->closed) // closed to make room before it started: now its socket is surely its own
        ::shutdown(fd, SHUT_RDWR);
    if (m_acceptPaused.load(std::memory_order_relaxed))
        wakeAcceptor();
    return c;
}

// Also for one the library refused before it started (it closed the
// socket itself).
void WebKit::connectionClosed(Connection* connection)
{
    {
        std::lock_guard<std::mutex> guard(m_takenLock);
        for (Taken& t : m_taken)
            if (t.connection == connection)
                t.connection = nullptr;
    }
    {
        std::lock_guard<std::mutex> guard(m_connectionLock);
        const auto it = std::find(m_connections.begin(), m_connections.end(), connection);
        if (it != m_connections.end()) {
            *it = m_connections.back();
            m_connections.pop_back();
        }
    }
    delete connection;
    if (m_acceptPaused.load(std::memory_order_relaxed))
        wakeAcceptor();
}

void WebKit::requestFinished(Connection* connection, bool closing)
{
    std::lock_guard<std::mutex> guard(m_connectionLock);
    if (closing) {
        connection->closed = true;
        return;
    }
    connection->stage = Connection::Stage::HEAD;
    connection->headBegun = false;
    connection->answerQueued = connection->shortAnswer = false;
    connection->headSince = connection->lastProgress = std::chrono::steady_clock::now();
}

void WebKit::headBegun(Connection* connection)
{
    std::lock_guard<std::mutex> guard(m_connectionLock);
    connection->headBegun = true;
    connection->lastProgress = std::chrono::steady_clock::now();
}

void WebKit::headRead(Connection* connection)
{
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard<std::mutex> guard(m_connectionLock);
    connection->stage = Connection::Stage::BODY;
    connection->bodySince = connection->lastProgress = connection->paceSince = connection->windowSince = now;
    connection->bodyBytes = connection->paceBytes = connection->windowBytes = 0;
}

// The pace counts the bytes since the start of the previous window: at
// least one window, at most two.
void WebKit::bodyArrived(Connection* connection, std::size_t bytes)
{
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard<std::mutex> guard(m_connectionLock);
    Connection& c = *connection;
    c.bodyBytes += static_cast<std::int64_t>(bytes);
    c.lastProgress = now;
    if (now - c.windowSince >= PACE_WINDOW) {
        c.paceSince = c.windowSince;
        c.paceBytes = c.windowBytes;
        c.windowSince = now;
        c.windowBytes = 0;
    }
    c.paceBytes += static_cast<std::int64_t>(bytes);
    c.windowBytes += static_cast<std::int64_t>(bytes);
}

void WebKit::requestRead(Connection* connection)
{
    std::lock_guard<std::mutex> guard(m_connectionLock);
    connection->stage = Connection::Stage::ANSWER;
}

void WebKit::answerQueued(Connection* connection, std::int64_t length)
{
    std::lock_guard<std::mutex> guard(m_connectionLock);
    connection->answerQueued = true;
    connection->shortAnswer = length >= 0 && length <= SHORT_ANSWER;
}

// When the request on a connection has to be whole, or the body to have
// come further; max() for one being answered.
static std::chrono::steady_clock::time_point requestDeadline(const WebKit::Connection& c, const WebKitSettings& s)
{
    using std::chrono::milliseconds;
    switch (c.stage) {
    case WebKit::Connection::Stage::HEAD:
        return c.headSince + milliseconds(s.headLimitMs);
    case WebKit::Connection::Stage::BODY: {
        const std::int64_t earned = s.minBodyRate > 0 ? c.bodyBytes * 1000 / s.minBodyRate : 0;
        return c.bodySince + milliseconds(s.bodyGraceMs) + milliseconds(earned);
    }
    default:
        return std::chrono::steady_clock::time_point::max();
    }
}

// Closes the connections whose request is late: a head not whole in time,
// a body that comes slower than the least rate.
void WebKit::watchHeads()
{
    std::unique_lock<std::mutex> lock(m_connectionLock);
    while (m_watching) {
        const auto now = std::chrono::steady_clock::now();
        auto next = now + HEAD_WATCH_STEP;
        std::vector<WebRefusal> late;
        // One the library never started (it failed to) is forgotten; its
        // socket is closed, and its number may be another's by now.
        std::erase_if(m_connections, [now](Connection* c) {
            const bool lost = !c->started && now - c->headSince >= NEVER_STARTED;
            if (lost)
                delete c;
            return lost;
        });
        for (Connection* c : m_connections) {
            if (c->closed || !c->started)
                continue;
            const auto deadline = requestDeadline(*c, m_settings);
            if (now < deadline) {
                next = std::min(next, deadline);
                continue;
            }
            cutConnection(c, MHD_HTTP_REQUEST_TIMEOUT,
                          c->stage == Connection::Stage::HEAD ? "request head not complete in time"
                                                              : "request body too slow",
                          late);
        }
        if (!late.empty()) {
            lock.unlock();
            for (const WebRefusal& r : late)
                refused(r);
            lock.lock();
            continue;
        }
        m_connectionChange.wait_until(lock, next); // waits: the watch thread's
    }
}

void WebKit::untrack(const WebRequest* request)
{
    bool none;
    {
        std::lock_guard<std::mutex> guard(m_takenLock);
        const auto it = std::find_if(m_taken.begin(), m_taken.end(),
                                     [request](const Taken& t) { return t.request.get() == request; });
        if (it == m_taken.end())
            return;
        *it = std::move(m_taken.back());
        m_taken.pop_back();
        none = m_taken.empty();
    }
    if (none)
        m_takenGone.notify_all();
}

// Closing the daemons cuts every connection at once: a request still
// waiting would get a reset instead of its 503. So each taken request is
// given up first (its connection thread queues 503, or ends its stream
// cut) and the stop waits a moment for those to go out.
void WebKit::answerTakenRequests()
{
    std::unique_lock<std::mutex> lock(m_takenLock);
    for (const Taken& t : m_taken)
        t.request->abandon();
    // waits: no (the process's end, after its write-out)
    m_takenGone.wait_for(lock, std::chrono::milliseconds(WEB_STOP_GRACE_MS), [this] { return m_taken.empty(); });
}

void WebKit::stop()
{
    m_stopping = true;
    if (m_acceptor.joinable()) {
        wakeAcceptor();
        m_acceptor.join();
    }
    if (m_acceptWake >= 0)
        ::close(m_acceptWake);
    m_acceptWake = -1;
    answerTakenRequests();
    if (m_plain)
        MHD_stop_daemon(m_plain);
    if (m_secure)
        MHD_stop_daemon(m_secure);
    m_plain = m_secure = nullptr;
    {
        std::lock_guard<std::mutex> guard(m_connectionLock);
        m_watching = false;
    }
    m_connectionChange.notify_all();
    if (m_headWatch.joinable())
        m_headWatch.join();
    m_waker.stop();
    for (const auto* l : {m_plainListener.get(), m_secureListener.get()})
        if (l && l->fd >= 0)
            ::close(l->fd);
    m_plainListener.reset();
    m_secureListener.reset();
    m_plainPort = m_securePort = -1;
    if (m_documents >= 0)
        ::close(m_documents);
    m_documents = -1;
}

void WebKit::wakeAcceptor()
{
    const std::uint64_t one = 1;
    if (m_acceptWake >= 0)
        (void)!::write(m_acceptWake, &one, sizeof one);
}

// Takes one connection from the listener into its daemon, admitted. False
// when the process has no descriptor (or memory) left for it.
bool WebKit::acceptOne(const Listener& listener)
{
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    // waits: no (the accept thread's poll found one)
    const int fd = ::accept4(listener.fd, reinterpret_cast<sockaddr*>(&address), &length, SOCK_CLOEXEC);
    if (fd < 0)
        return !(errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM);
    Connection* c = admit(fd, addressText(reinterpret_cast<const sockaddr*>(&address)));
    if (!c) {
        ::close(fd);
        return true;
    }
    // The library closes the socket when it fails.
    if (MHD_add_connection(listener.daemon, fd, reinterpret_cast<const sockaddr*>(&address), length) != MHD_YES)
        connectionClosed(c);
    return true;
}

// Connections admitted that the library has not started yet.
int WebKit::unstarted()
{
    std::lock_guard<std::mutex> guard(m_connectionLock);
    return static_cast<int>(
        std::count_if(m_connections.begin(), m_connections.end(), [](const Connection* c) { return !c->started; }));
}

// Accepts on both listeners until the stop. While no descriptor is free
// the listeners are left alone (their clients wait in the backlog) until a
// connection closes or ACCEPT_PAUSE_MS passes; while the library has
// MAX_UNSTARTED connections still to start, until it starts one (or
// STARTING_PAUSE_MS passes): a flood is taken no faster than the library
// takes it, so each newcomer that makes room is one it serves.
void WebKit::acceptConnections()
{
    std::vector<const Listener*> listeners;
    for (const Listener* l : {m_plainListener.get(), m_secureListener.get()})
        if (l)
            listeners.push_back(l);
    std::vector<pollfd> polls;
    int pause = 0;
    while (!m_stopping) {
        if (!pause && unstarted() >= MAX_UNSTARTED)
            pause = STARTING_PAUSE_MS;
        m_acceptPaused = pause > 0;
        polls.assign(1, pollfd{m_acceptWake, POLLIN, 0});
        if (!pause)
            for (const Listener* l : listeners)
                polls.push_back({l->fd, POLLIN, 0});
        // waits: the accept thread's
        const int ready = ::poll(polls.data(), polls.size(), pause ? pause : -1);
        if (ready < 0 && errno != EINTR)
            break;
        std::uint64_t count;
        if (polls[0].revents & POLLIN)
            (void)!::read(m_acceptWake, &count, sizeof count);
        if (std::exchange(pause, 0))
            continue;
        for (std::size_t i = 1; i < polls.size() && !m_stopping; ++i)
            if ((polls[i].revents & POLLIN) && !acceptOne(*listeners[i - 1]))
                pause = ACCEPT_PAUSE_MS;
    }
}

std::string safeUploadName(std::string_view clientName)
{
    const std::size_t slash = clientName.find_last_of("/\\");
    if (slash != std::string_view::npos)
        clientName.remove_prefix(slash + 1);
    std::string name;
    for (char c : clientName) {
        if (name.size() >= UPLOAD_NAME_MAX)
            break;
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                        c == '_' || c == '-' || c == ' ';
        name += ok ? c : '_';
    }
    while (!name.empty() && (name.front() == '.' || name.front() == ' '))
        name.erase(0, 1);
    return name.empty() ? "upload" : name;
}

} // namespace zq
