#include "zqs/services/webkit.h"

#include "zqs/services/webdocs.h"

#include <microhttpd.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zq {

struct WebKit::Listener {
    WebKit* kit = nullptr;
    bool secure = false;
};

namespace {

constexpr int LISTEN_BACKLOG = 128;
constexpr int STREAM_WAIT_MS = 200;
constexpr std::size_t POST_BUFFER = 16384;
constexpr std::size_t UPLOAD_NAME_MAX = 200;
constexpr const char* TLS_PRIORITIES = "NORMAL:-VERS-ALL:+VERS-TLS1.3:+VERS-TLS1.2";

// What the kit keeps for one request on its connection.
struct RequestContext {
    std::shared_ptr<WebRequest> request = std::make_shared<WebRequest>();
    WebKit* kit = nullptr;
    bool started = false;   // the headers were read
    bool taken = false;     // the URL handler took it: the kit tracks it
    int refuse = 0;         // an HTTP status to answer with at once
    int uploadFd = -1;      // the file part being written
};

// A streamed answer: what the connection still has to send.
struct StreamContext {
    std::shared_ptr<WebRequest> request;
    const WebKit* kit = nullptr;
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

MHD_Result queueStreaming(MHD_Connection* connection, const std::shared_ptr<WebRequest>& request, const WebKit* kit)
{
    auto* s = new StreamContext;
    s->request = request;
    s->kit = kit;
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

MHD_Result queueDocument(MHD_Connection* connection, int folder, const WebRequest& request)
{
    if (request.method != "GET" && request.method != "HEAD")
        return queueStatus(connection, MHD_HTTP_METHOD_NOT_ALLOWED);
    if (folder < 0)
        return queueStatus(connection, MHD_HTTP_NOT_FOUND);
    WebDocument doc = openWebDocument(folder, request.path);
    if (doc.status != 200)
        return queueStatus(connection, doc.status);
    MHD_Response* r = MHD_create_response_from_fd64(doc.size, doc.fd);
    if (!r) {
        ::close(doc.fd);
        return MHD_NO;
    }
    MHD_add_response_header(r, "Content-Type", doc.contentType);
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

// The first call of a request: what its head says.
int readHead(MHD_Connection* connection, RequestContext& ctx, const char* url, const char* method, bool secure,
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
    if (count > WEB_MAX_HEADERS)
        return MHD_HTTP_REQUEST_HEADER_FIELDS_TOO_LARGE;
    MHD_get_connection_values(connection, MHD_HEADER_KIND, collectPair, &r.headers);
    const std::string length = r.header("Content-Length");
    if (!length.empty() && std::strtoll(length.c_str(), nullptr, 10) > maxBody)
        return MHD_HTTP_CONTENT_TOO_LARGE;
    if (!parseAuthorization(r.header("Authorization"), r.authType, r.user, r.password))
        return MHD_HTTP_BAD_REQUEST;
    return 0;
}

void* rememberTarget(void* cls, const char* uri, MHD_Connection*)
{
    auto* ctx = new RequestContext;
    ctx->kit = static_cast<WebKit*>(cls);
    ctx->request->target = uri ? uri : "";
    ctx->request->waker = &ctx->kit->waker();
    return ctx;
}

void requestEnded(void*, MHD_Connection*, void** state, MHD_RequestTerminationCode)
{
    auto* ctx = static_cast<RequestContext*>(*state);
    if (!ctx)
        return;
    if (ctx->taken)
        ctx->kit->untrack(ctx->request.get());
    if (ctx->uploadFd >= 0)
        ::close(ctx->uploadFd);
    // Uploads nobody moved into place are dropped.
    for (const WebUpload& u : ctx->request->uploads)
        if (!u.tempPath.empty())
            ::unlink(u.tempPath.c_str());
    ctx->request->abandon();
    delete ctx;
    *state = nullptr;
}

} // namespace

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
        *state = ctx;
    }
    if (!ctx->started) {
        ctx->started = true;
        ctx->refuse = readHead(connection, *ctx, url, method, listener->secure, kit.settings().maxBody);
        return ctx->refuse ? queueStatus(connection, ctx->refuse) : MHD_YES;
    }
    if (*uploadSize > 0) {
        if (static_cast<std::int64_t>(ctx->request->body.size() + *uploadSize) > kit.settings().maxBody)
            ctx->refuse = MHD_HTTP_CONTENT_TOO_LARGE;
        else if (!ctx->refuse)
            ctx->request->body.append(upload, *uploadSize);
        *uploadSize = 0;
        return MHD_YES;
    }
    if (ctx->refuse)
        return queueStatus(connection, ctx->refuse);
    if (kit.stopping())
        return queueStatus(connection, MHD_HTTP_SERVICE_UNAVAILABLE, true);
    collectVariables(connection, *ctx, kit.settings().uploadsFolder);
    const std::shared_ptr<WebRequest> request = ctx->request;
    // Tracked before it is offered: once queued, a stop must find it.
    ctx->taken = true;
    kit.track(request);
    if (!kit.offer(request)) {
        ctx->taken = false;
        kit.untrack(request.get());
        return queueDocument(connection, kit.documentsFolder(), *request);
    }
    switch (request->waitForAnswer([&kit] { return kit.stopping(); }, kit.settings().answerLimitMs)) {
    case WebRequest::State::COMPLETE:
        return queueComplete(connection, request->takeAll());
    case WebRequest::State::STREAMING:
        return queueStreaming(connection, request, &kit);
    case WebRequest::State::REDIRECTED:
        return queueRedirect(connection, request->redirectUrl());
    default:
        return queueStatus(connection, MHD_HTTP_SERVICE_UNAVAILABLE, kit.stopping());
    }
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
    unsigned flags = MHD_USE_THREAD_PER_CONNECTION | MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_POLL;
    MHD_Daemon* d;
    if (secure) {
        d = MHD_start_daemon(flags | MHD_USE_TLS, 0, nullptr, nullptr, accessHandler, listener.get(),
                             MHD_OPTION_LISTEN_SOCKET, fd, MHD_OPTION_HTTPS_MEM_CERT, m_settings.certificatePem.c_str(),
                             MHD_OPTION_HTTPS_MEM_KEY, m_settings.certificatePem.c_str(), MHD_OPTION_HTTPS_PRIORITIES,
                             TLS_PRIORITIES, MHD_OPTION_CONNECTION_LIMIT, WEB_MAX_CONNECTIONS,
                             MHD_OPTION_CONNECTION_TIMEOUT, WEB_CONNECTION_TIMEOUT_S,
                             MHD_OPTION_CONNECTION_MEMORY_LIMIT, static_cast<std::size_t>(WEB_CONNECTION_MEMORY),
                             MHD_OPTION_URI_LOG_CALLBACK, rememberTarget, this, MHD_OPTION_NOTIFY_COMPLETED,
                             requestEnded, nullptr, MHD_OPTION_END);
    } else {
        d = MHD_start_daemon(flags, 0, nullptr, nullptr, accessHandler, listener.get(), MHD_OPTION_LISTEN_SOCKET, fd,
                             MHD_OPTION_CONNECTION_LIMIT, WEB_MAX_CONNECTIONS, MHD_OPTION_CONNECTION_TIMEOUT,
                             WEB_CONNECTION_TIMEOUT_S, MHD_OPTION_CONNECTION_MEMORY_LIMIT,
                             static_cast<std::size_t>(WEB_CONNECTION_MEMORY), MHD_OPTION_URI_LOG_CALLBACK,
                             rememberTarget, this, MHD_OPTION_NOTIFY_COMPLETED, requestEnded, nullptr,
                             MHD_OPTION_END);
    }
    if (!d) {
        ::close(fd);
        return secure ? EPROTO : EIO;
    }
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

int WebKit::start(const WebKitSettings& settings, WebUrlHandler handler, std::string& failed)
{
    stop();
    m_settings = settings;
    m_handler = std::move(handler);
    m_stopping = false;
    m_documents = ::open(settings.documentsFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    m_waker.start();
    int e = 0;
    if (settings.plainPort >= 0)
        e = startListener(false, settings.plainPort, failed);
    if (e == 0 && settings.securePort >= 0)
        e = startListener(true, settings.securePort, failed);
    if (e)
        stop();
    return e;
}

void WebKit::track(const std::shared_ptr<WebRequest>& request)
{
    std::lock_guard<std::mutex> guard(m_takenLock);
    m_taken.push_back(request);
}

void WebKit::untrack(const WebRequest* request)
{
    bool none;
    {
        std::lock_guard<std::mutex> guard(m_takenLock);
        const auto it =
            std::find_if(m_taken.begin(), m_taken.end(), [request](const auto& r) { return r.get() == request; });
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
    for (const auto& r : m_taken)
        r->abandon();
    m_takenGone.wait_for(lock, std::chrono::milliseconds(WEB_STOP_GRACE_MS), [this] { return m_taken.empty(); });
}

void WebKit::stop()
{
    m_stopping = true;
    answerTakenRequests();
    if (m_plain)
        MHD_stop_daemon(m_plain);
    if (m_secure)
        MHD_stop_daemon(m_secure);
    m_plain = m_secure = nullptr;
    m_waker.stop();
    m_plainListener.reset();
    m_secureListener.reset();
    m_plainPort = m_securePort = -1;
    if (m_documents >= 0)
        ::close(m_documents);
    m_documents = -1;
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
