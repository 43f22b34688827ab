/*
 * Runs the requests of HTTP client channels through libcurl. Written records pile up in the
 * channel's HttpChannelState; a read that finds no response there calls transferHttpChannel, which
 * builds the body, sets up a fresh easy handle, drives it on the shared multi handle and leaves
 * the response in the same state for deliverBody. The libcurl callbacks reach that state through a
 * Transfer, which must live as long as the transfer runs. The flags hasOut and hasIn tell whether
 * a request body or a response is held. shutdownHttpClient takes the shared handle away; a later
 * transfer would make it again.
 */
#include "zqs/services/httpclient.h"

#include "zqs/files/handles.h"
#include "zqs/files/httpchannel.h"
#include "zqs/runtime/common.h"
#include "zqs/runtime/drives.h"
#include "zqs/runtime/session.h"
#include "zqs/runtime/subst.h"
#include "zqs/runtime/utils.h"
#include "zqs/services/httpcontrol.h"
#include "zqs/services/httpstate.h"
#include "zqs/services/httpwait.h"
#include "zqs/shared/errnums.h"
#include "zqs/shared/file_os.h"
#include "zqs/shared/log.h"
#include "zqs/shared/syserr.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <strings.h>
#include <sys/stat.h>

namespace zq {

namespace {

using Clock = std::chrono::steady_clock;

// One multi handle for the process, made by the first transfer.
struct HttpLibrary {
    // Set only once curl_global_init has succeeded, so shutdownHttpClient balances exactly that
    // call.
    bool globalReady = false;
    CURLM* multi = nullptr;
};
HttpLibrary g_library;

// Global setup comes first because libcurl must be initialised before handles are made. The two
// steps are remembered apart: if the multi handle cannot be made, the next call retries that alone
// and does not initialise libcurl a second time.
int ensureHttpLibrary()
{
    if (!g_library.globalReady) {
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
            return ERR_OUT_OF_MEMORY;
        g_library.globalReady = true;
    }
    if (!g_library.multi)
        g_library.multi = curl_multi_init();
    return g_library.multi ? 0 : ERR_OUT_OF_MEMORY;
}

// curl_easy_cleanup is also the moment libcurl writes the cookie jar, so a COOKIE-JAR file is
// brought up to date when the handle in transferHttpChannel goes out of scope.
struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;

struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, SlistDeleter>;

// What the callbacks of one transfer reach.
struct Transfer {
    HttpChannelState* state = nullptr;
    // Null when the channel has no control file.
    HttpClientControlFile* control = nullptr;
    // Set by receiveBody when the response passes the limit, so transferHttpChannel can report
    // that instead of a plain write error.
    bool tooLarge = false;
};

// libcurl's error report: the number becomes the last system error (source
// 2, for SYSERR and SYSERR$) and its meaning goes to the log.
int reportCurlError(HttpChannelState& s, int code)
{
    setUnmappedError(code, UNMAPPED_KIND_HTTP);
    setLastSystemError(code);
    char line[80];
    std::snprintf(line, sizeof line, "CURL error %i means ", code);
    s.log += line;
    s.log += curl_easy_strerror(static_cast<CURLcode>(code));
    s.log += '\n';
    return ERR_HTTP_LIBRARY;
}

// Returns the number of bytes taken; a count other than n makes libcurl give up the transfer with
// a write error.
std::size_t receiveBody(char* data, std::size_t size, std::size_t count, void* context)
{
    auto* t = static_cast<Transfer*>(context);
    const std::size_t n = size * count;
    // Tested before appending, so a body of exactly HTTP_RESPONSE_LIMIT bytes still passes and one
    // byte more does not. This also catches responses that announce no length, which
    // CURLOPT_MAXFILESIZE_LARGE cannot refuse in advance.
    if (static_cast<std::int64_t>(t->state->in.size() + n) > HTTP_RESPONSE_LIMIT) {
        t->tooLarge = true;
        return 0;
    }
    t->state->in.append(data, n);
    return n;
}

// Header lines: the text FILE$ "HTTPINFO" gives (a new status line starts
// it again, so after redirects it holds the final response's), and the
// DUMP-HEADERS file.
std::size_t receiveHeader(char* data, std::size_t size, std::size_t count, void* context)
{
    auto* t = static_cast<Transfer*>(context);
    const std::size_t n = size * count;
    if (n >= 5 && std::strncmp(data, "HTTP/", 5) == 0)
        t->state->headers.clear();
    // A line that would pass the limit is left out whole, and the transfer goes on.
    if (t->state->headers.size() + n <= static_cast<std::size_t>(HTTP_RESPONSE_LIMIT))
        t->state->headers.append(data, n);
    // A short write is only logged: n is returned regardless, so trouble with the dump file does
    // not cost the program its response.
    if (t->control && t->control->dumpHandle > 0) {
        const int written = zqWriteFile(t->control->dumpHandle, data, static_cast<int>(n));
        if (written != static_cast<int>(n))
            logMessage(2, "Error %i writing data to dump-headers file", getLastZqError());
    }
    return n;
}

// The colon is part of each name. It keeps longer header names from matching and guarantees
// appendHiddenCredentials a colon to cut at.
bool isCredentialHeader(std::string_view line)
{
    static constexpr const char* HIDDEN[] = {"authorization:", "proxy-authorization:", "cookie:"};
    for (const char* name : HIDDEN) {
        const std::size_t len = std::strlen(name);
        // The size test comes first to keep strncasecmp inside the view, which need not end in a
        // zero byte.
        if (line.size() >= len && strncasecmp(line.data(), name, len) == 0)
            return true;
    }
    return false;
}

// Request header lines with the values of credential headers replaced.
void appendHiddenCredentials(std::string& log, std::string_view block)
{
    // A block can hold several lines. Each pass takes one together with its line feed; a last line
    // without one runs to the end of the block.
    std::size_t pos = 0;
    while (pos < block.size()) {
        std::size_t end = block.find('\n', pos);
        end = end == std::string_view::npos ? block.size() : end + 1;
        std::string_view line = block.substr(pos, end - pos);
        if (isCredentialHeader(line)) {
            // The name stays, to show that the header was sent: "Cookie: a=1" is logged as
            // "Cookie: [hidden]".
            log.append(line.substr(0, line.find(':') + 1));
            log += " [hidden]\r\n";
        } else {
            log.append(line);
        }
        pos = end;
    }
}

int traceBlock(CURL*, curl_infotype kind, char* data, std::size_t size, void* context)
{
    appendTraceBlock(static_cast<Transfer*>(context)->state->log, kind, data, size);
    return 0;
}

// A URL for the process log: without user name and password.
std::string urlWithoutCredentials(const char* url)
{
    std::string u = url ? url : "";
    const std::size_t scheme = u.find("://");
    if (scheme == std::string::npos)
        return u;
    const std::size_t hostStart = scheme + 3;
    const std::size_t hostEnd = u.find_first_of("/?#", hostStart);
    const std::size_t at = u.rfind('@', hostEnd == std::string::npos ? u.size() : hostEnd);
    if (at != std::string::npos && at >= hostStart)
        u.erase(hostStart, at + 1 - hostStart);
    return u;
}

bool startsWithNoCase(const char* text, const char* prefix)
{
    return strncasecmp(text, prefix, std::strlen(prefix)) == 0;
}

// Whether the installation has its own certificate authority file: looked
// at once, as the path is computed once.
bool haveCaBundle(const std::string& path)
{
    static const bool present = [&] {
        struct stat st;
        return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    }();
    return present;
}

// The request body: the DATA file, then the records written. 0 or an error.
int buildRequestBody(HttpClientControlFile* c, HttpChannelState& s, std::string& body, bool& post)
{
    body.clear();
    // The flag decides, not the length of the text: a channel whose written records add up to
    // nothing still sends a POST, with an empty body.
    post = s.hasOut;
    if (c && !c->dataFile.empty()) {
        ZqFileGuard file(zqOpenFile(c->dataFile.c_str(), nullptr, 0, OFW_EXISTING));
        if (file.get() <= 0)
            return getLastZqError();
        const std::int64_t size = zqGetFileSize(file.get());
        if (size < 0)
            return getLastZqError();
        // File and records are measured together and before the load, so an oversized file is not
        // read into memory first.
        if (size + static_cast<std::int64_t>(s.out.size()) > HTTP_REQUEST_LIMIT)
            return ERR_OUT_OF_MEMORY;
        server::ByteBuffer bytes;
        if (int e = bytes.loadFile(file.get()))
            return e;
        body.assign(reinterpret_cast<const char*>(bytes.data()), static_cast<std::size_t>(bytes.length()));
        // A DATA file makes the request a POST even when no record was written.
        post = true;
    }
    body += s.out;
    return 0;
}

// Every option of the request; a refusal of libcurl's ends it (4340).
int setupHttpTransfer(CURL* easy, fcb& b, HttpChannelState& s, Transfer& t, const std::string& body, bool post,
                      HeaderList& headers)
{
    HttpClientControlFile* c = b.httpControl;
    std::string caPath;
    if (int e = getCaBundlePath(caPath))
        return e;
    // Case is ignored, so a URL starting "HTTPS:" also keeps its redirects on https.
    const bool secure = startsWithNoCase(b.fullName, "https:");
    CURLcode r = CURLE_OK;
    // After the first refusal the remaining calls do nothing, so r keeps the code of the option
    // that failed and one test at the end is enough. libcurl takes the value as a variable
    // argument, without conversion, which is why numbers are passed as exactly long or curl_off_t.
    auto set = [&](CURLoption option, auto value) {
        if (r == CURLE_OK)
            r = curl_easy_setopt(easy, option, value);
    };
    set(CURLOPT_URL, b.fullName);
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
    set(CURLOPT_FOLLOWLOCATION, 1L);
    set(CURLOPT_MAXREDIRS, static_cast<long>(HTTP_MAX_REDIRECTS));
    set(CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(HTTP_RESPONSE_LIMIT));
    set(CURLOPT_WRITEFUNCTION, receiveBody);
    set(CURLOPT_WRITEDATA, &t);
    set(CURLOPT_HEADERFUNCTION, receiveHeader);
    set(CURLOPT_HEADERDATA, &t);
    // libcurl copies this string, so the local caPath may go when the function returns.
    if (haveCaBundle(caPath))
        set(CURLOPT_CAINFO, caPath.c_str());
    // CURLOPT_POSTFIELDS keeps only the pointer: body must stay alive and unchanged until the
    // transfer has ended, which is why the caller owns it. The explicit size lets the body contain
    // zero bytes.
    if (post) {
        set(CURLOPT_POST, 1L);
        set(CURLOPT_POSTFIELDS, body.data());
        set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    } else {
        set(CURLOPT_HTTPGET, 1L);
    }
    // The trace is only ever read from the LOG file.
    if (c && !c->logFile.empty()) {
        set(CURLOPT_VERBOSE, 1L);
        set(CURLOPT_DEBUGFUNCTION, traceBlock);
        set(CURLOPT_DEBUGDATA, &t);
    }
    if (c) {
        if (!c->userAgent.empty())
            set(CURLOPT_USERAGENT, c->userAgent.c_str());
        if (!c->referer.empty())
            set(CURLOPT_REFERER, c->referer.c_str());
        if (!c->cookies.empty())
            set(CURLOPT_COOKIE, c->cookies.c_str());
        if (!c->cookieFile.empty())
            set(CURLOPT_COOKIEFILE, c->cookieFile.c_str());
        if (!c->cookieJar.empty())
            set(CURLOPT_COOKIEJAR, c->cookieJar.c_str());
        for (const std::string& h : c->headers) {
            // A failed append leaves the old list intact with its owner. On success the head comes
            // back, from the second line on the same pointer as before, so the owner must let go
            // first: reset alone would free the very list it is given.
            curl_slist* grown = curl_slist_append(headers.get(), h.c_str());
            if (!grown)
                return ERR_OUT_OF_MEMORY;
            headers.release();
            headers.reset(grown);
        }
        // libcurl does not copy the list either, so it belongs to the caller and outlives the
        // transfer.
        if (headers)
            set(CURLOPT_HTTPHEADER, headers.get());
        if (!c->dumpHeaders.empty()) {
            if (c->dumpHandle > 0)
                zqCloseFile(c->dumpHandle);
            c->dumpHandle = zqOpenFile(c->dumpHeaders.c_str(), nullptr, 2, OFW_REPLACE);
            // Zero stands for "no file open" wherever the handle is tested, so a failed open is
            // not kept as a negative number.
            if (c->dumpHandle < 0) {
                c->dumpHandle = 0;
                return getLastZqError();
            }
        }
        if (c->sslVersion == 2)
            set(CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_SSLv2));
        else if (c->sslVersion == 3)
            set(CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_SSLv3));
        // One option covers the certificate chain, the other the host name in the certificate. The
        // message goes to the process log, hence the stripped URL; the second note goes to the
        // channel's own log, which transferHttpChannel has emptied before this call.
        if (c->noVerify) {
            set(CURLOPT_SSL_VERIFYPEER, 0L);
            set(CURLOPT_SSL_VERIFYHOST, 0L);
            const std::string shown = urlWithoutCredentials(b.fullName);
            logMessage(2, "HTTP client certificate checks are off (SSL-NO-VERIFY) for %s", shown.c_str());
            s.log += "Certificate checks are off (SSL-NO-VERIFY)\n";
        }
    }
    return r == CURLE_OK ? 0 : reportCurlError(s, r);
}

// Drives the transfer to its end: 0 and libcurl's result, or the code that
// ended the wait (4145 past the deadline, an interrupt).
int driveTransfer(CURL* easy, Clock::time_point deadline, CURLcode& result)
{
    result = CURLE_OK;
    CURLM* multi = g_library.multi;
    // The failure travels in result with a return of 0, so the caller reports it like other
    // libcurl errors.
    if (curl_multi_add_handle(multi, easy) != CURLM_OK) {
        result = CURLE_OUT_OF_MEMORY;
        return 0;
    }
    int stop = 0;
    for (;;) {
        int running = 0;
        // Work is done before the clock is looked at. A transfer therefore gets one pass even with
        // a wait of zero seconds, and one that finishes during a pass counts as finished although
        // the deadline went by meanwhile.
        const CURLMcode mc = curl_multi_perform(multi, &running);
        if (mc != CURLM_OK) {
            result = mc == CURLM_OUT_OF_MEMORY ? CURLE_OUT_OF_MEMORY : CURLE_FAILED_INIT;
            break;
        }
        if (running == 0)
            break;
        const auto now = Clock::now();
        if (now >= deadline) {
            stop = ERR_INPUT_TIMEOUT;
            break;
        }
        if (waitInterruptCheckDue() && (stop = checkWaitInterrupt()) != 0)
            break;
        // duration_cast cuts off fractions, hence the added 1: with 0.4 ms left the wait is 1 ms,
        // not a zero wait that would spin. A long remainder is cut to HTTP_WAIT_SLICE_MS, so the
        // interrupt check above comes round regularly.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
        // waits: polls (checkWaitInterrupt above, every slice)
        curl_multi_poll(multi, nullptr, 0, static_cast<int>(std::min<long long>(left, HTTP_WAIT_SLICE_MS)), nullptr);
    }
    // The transfer's own result arrives only through this message queue. An error already noted
    // from the multi handle is not overwritten.
    int pending = 0;
    while (CURLMsg* m = curl_multi_info_read(multi, &pending))
        if (m->msg == CURLMSG_DONE && m->easy_handle == easy && result == CURLE_OK)
            result = m->data.result;
    // Done after a time-out or interrupt as well: the multi handle outlives this transfer and must
    // not keep an easy handle that its owner is about to free.
    curl_multi_remove_handle(multi, easy);
    return stop;
}

// Replaces every "<B>name</B>" of the RESULT template with the transfer's figure.
std::string resultInformation(CURL* easy, const std::string& templateText)
{
    StringMap map;
    auto put = [&](const char* name, const std::string& value) {
        std::string key = std::string("<B>") + name + "</B>";
        map.setText(key.c_str(), value.c_str());
    };
    auto invalid = [](const char* name) { return std::string("invalid value for(") + name + ")"; };
    auto text = [&](const char* name, CURLINFO info) {
        const char* v = nullptr;
        // libcurl may succeed and still give a null pointer. Without a Content-Type header, for
        // example, the figure reads "invalid value for(content_type)".
        put(name, curl_easy_getinfo(easy, info, &v) == CURLE_OK && v ? std::string(v) : invalid(name));
    };
    auto integer = [&](const char* name, CURLINFO info) {
        long v = 0;
        char buf[32];
        if (curl_easy_getinfo(easy, info, &v) == CURLE_OK) {
            std::snprintf(buf, sizeof buf, "%i", static_cast<int>(v));
            put(name, buf);
        } else {
            put(name, invalid(name));
        }
    };
    // Times arrive as whole microseconds, sizes and speeds as whole bytes: 1500000 with scale 1e-6
    // gives "1.500000", and 2048 with scale 1.0 gives "2048.000000".
    auto real = [&](const char* name, CURLINFO info, double scale) {
        curl_off_t v = 0;
        char buf[64];
        if (curl_easy_getinfo(easy, info, &v) == CURLE_OK) {
            std::snprintf(buf, sizeof buf, "%f", static_cast<double>(v) * scale);
            put(name, buf);
        } else {
            put(name, invalid(name));
        }
    };
    constexpr double MICRO = 1e-6;
    text("url_effective", CURLINFO_EFFECTIVE_URL);
    integer("http_code", CURLINFO_RESPONSE_CODE);
    real("time_total", CURLINFO_TOTAL_TIME_T, MICRO);
    real("time_namelookup", CURLINFO_NAMELOOKUP_TIME_T, MICRO);
    real("time_connect", CURLINFO_CONNECT_TIME_T, MICRO);
    real("time_pretransfer", CURLINFO_PRETRANSFER_TIME_T, MICRO);
    real("time_starttransfer", CURLINFO_STARTTRANSFER_TIME_T, MICRO);
    real("size_download", CURLINFO_SIZE_DOWNLOAD_T, 1.0);
    real("size_upload", CURLINFO_SIZE_UPLOAD_T, 1.0);
    integer("size_header", CURLINFO_HEADER_SIZE);
    integer("size_request", CURLINFO_REQUEST_SIZE);
    real("speed_download", CURLINFO_SPEED_DOWNLOAD_T, 1.0);
    real("speed_upload", CURLINFO_SPEED_UPLOAD_T, 1.0);
    text("content_type", CURLINFO_CONTENT_TYPE);
    // This function owns both counted strings and releases them with std::free. If either cannot
    // be had, the template is returned with its marks unreplaced.
    CountedString* source = newCountedString(templateText.c_str());
    if (!source)
        return templateText;
    CountedString* applied = map.apply(source);
    std::free(source);
    if (!applied)
        return templateText;
    std::string out(applied->view());
    std::free(applied);
    return out;
}

// The LOG file of the control file: the trace, then the RESULT figures.
void writeTransferLog(CURL* easy, HttpClientControlFile& c, const HttpChannelState& s)
{
    // Trouble with this file is only logged, so it cannot change the result of the transfer.
    ZqFileGuard file(zqOpenFile(c.logFile.c_str(), nullptr, 2, OFW_REPLACE));
    if (file.get() <= 0) {
        logMessage(2, "Unable to open HTTP log file %s error %i", c.logFile.c_str(), getLastZqError());
        return;
    }
    auto write = [&](const std::string& text) {
        if (zqWriteFile(file.get(), text.data(), static_cast<int>(text.size())) != static_cast<int>(text.size()))
            logMessage(2, "Problem writing to log file %i", getLastZqError());
    };
    write(s.log);
    if (!c.resultTemplate.empty())
        write(resultInformation(easy, c.resultTemplate));
}

// One transfer of the channel: 0 with the response in `in`, or an error
// (the response then is dropped, so the next READ tries again).
int transferHttpChannel(ufcb& u, fcb& b, HttpChannelState& s)
{
    if (int e = ensureHttpLibrary())
        return e;
    // Fixed before the DATA file is loaded, so that time counts against the wait too.
    const auto deadline = Clock::now() + std::chrono::seconds(u.ufwait);
    s.in.clear();
    s.inPos = 0;
    // Set ahead of the work; the failure paths below take it back, so it stays true only when a
    // response is really held.
    s.hasIn = true;
    // Log and headers start empty, so that they describe this transfer and not an earlier one.
    s.log.clear();
    s.headers.clear();
    EasyHandle easy(curl_easy_init());
    if (!easy) {
        s.hasIn = false;
        return ERR_OUT_OF_MEMORY;
    }
    Transfer t;
    t.state = &s;
    t.control = b.httpControl;
    std::string body;
    bool post = false;
    HeaderList headers;
    int result = buildRequestBody(b.httpControl, s, body, post);
    if (result == 0)
        result = setupHttpTransfer(easy.get(), b, s, t, body, post, headers);
    if (result == 0) {
        CURLcode done = CURLE_OK;
        result = driveTransfer(easy.get(), deadline, done);
        // Other interrupt codes are returned without a line in the log. tooLarge is tested before
        // done because a refusal by receiveBody reaches done as a write error, which would hide
        // the real reason.
        if (result == ERR_INPUT_TIMEOUT)
            s.log += "HTTP session terminated due to ZQ timeout\n";
        else if (result == ERR_ATTENTION)
            s.log += "HTTP session terminated due to user break\n";
        else if (result == 0 && t.tooLarge)
            result = reportCurlError(s, CURLE_FILESIZE_EXCEEDED);
        else if (result == 0 && done != CURLE_OK)
            result = reportCurlError(s, done);
    }
    // The written records are used up by this attempt whether it worked or not; the next write
    // begins a new body.
    s.out.clear();
    s.hasOut = false;
    // Also reached when setup fails after opening the file. The zero keeps the control file's
    // destructor from closing the handle again.
    if (b.httpControl && b.httpControl->dumpHandle > 0) {
        zqCloseFile(b.httpControl->dumpHandle);
        b.httpControl->dumpHandle = 0;
    }
    // Written for failed transfers too, and while the easy handle still exists, because the RESULT
    // figures are read from it.
    if (b.httpControl && !b.httpControl->logFile.empty())
        writeTransferLog(easy.get(), *b.httpControl, s);
    // Only the body is dropped. Headers received before the failure remain available to
    // httpResponseHeaders.
    if (result) {
        s.in.clear();
        s.hasIn = false;
    }
    return result;
}

} // namespace

void appendTraceBlock(std::string& log, int kind, const char* data, std::size_t size)
{
    // The order follows the values 0 to 6 of curl_infotype, so kind serves as the index. Another
    // kind, say 7 with 12 bytes, is logged as "Unrecognized: 12 bytes".
    static constexpr const char* LABELS[] = {"Curl Info: ", "Header In: ", "Header Out: ", "Data In: ",
                                             "Data Out: ", "SSL Data In: ", "SSL Data Out: "};
    const bool known = kind >= 0 && kind < static_cast<int>(std::size(LABELS));
    log += known ? LABELS[kind] : "Unrecognized: ";
    std::string_view block(data, size);
    switch (kind) {
    case CURLINFO_TEXT:
    case CURLINFO_HEADER_IN:
        log.append(block);
        break;
    case CURLINFO_HEADER_OUT:
        appendHiddenCredentials(log, block);
        break;
    default: {
        // Bodies and TLS records may hold passwords: their size only.
        char count[40];
        std::snprintf(count, sizeof count, "%zu bytes\n", size);
        log += count;
        break;
    }
    }
}

int getCaBundlePath(std::string& path)
{
    const std::string& folder = processPaths().exeDirectory;
    // The bundle name has 13 characters and the terminating zero needs one more, so the folder may
    // have at most PATH_BUFFER - 14. The parts are joined without a separator, so the folder must
    // end with its own.
    if (folder.size() + std::strlen(CA_BUNDLE_NAME) >= PATH_BUFFER)
        return ERR_FILE_NAME_TOO_LONG;
    path = folder + CA_BUNDLE_NAME;
    return 0;
}

int createHttpLogBuffer(fcb& block)
{
    HttpChannelState* s = httpStateOf(block);
    if (!s)
        return ERR_OUT_OF_MEMORY;
    s->log.clear();
    return 0;
}

int writeHttpChannel(ufcb& u)
{
    HttpChannelState* s = httpStateOf(*u.uffcb);
    if (!s)
        return ERR_OUT_OF_MEMORY;
    std::string_view bytes = recordBytes(u);
    // Checked before anything changes: a refused record leaves the collected body and a held
    // response as they were. buildRequestBody applies the limit again once the DATA file is added.
    if (static_cast<std::int64_t>(s->out.size() + bytes.size()) > HTTP_REQUEST_LIMIT)
        return ERR_OUT_OF_MEMORY;
    s->in.clear();
    s->inPos = 0;
    s->hasIn = false;
    s->out.append(bytes);
    s->hasOut = true;
    u.inputRec = -1; // LINPUT starts afresh on the response
    return 0;
}

int readHttpChannel(ufcb& u)
{
    HttpChannelState* s = httpStateOf(*u.uffcb);
    if (!s)
        return ERR_OUT_OF_MEMORY;
    // hasIn decides, not the size of the body, so an empty response is not mistaken for a missing
    // one and requested again.
    if (!s->hasIn)
        if (int e = transferHttpChannel(u, *u.uffcb, *s))
            return e;
    return deliverBody(u, *s);
}

int closeHttpClientChannel(fcb& block)
{
    freeHttpState(block);
    return 0;
}

int httpResponseHeaders(const ufcb& u, std::string& out)
{
    if (!u.uffcb || u.uffcb->httpMode != HTTP_MODE_CLIENT)
        return ERR_NOT_HTTP_CLIENT;
    // A client channel that has no state yet gives an empty text, not an error.
    out = u.uffcb->httpState ? u.uffcb->httpState->headers : std::string();
    return 0;
}

std::string httpLibraryErrorText(int code) { return curl_easy_strerror(static_cast<CURLcode>(code)); }

// The multi handle goes first, since it must not outlive libcurl's global state. Both fields are
// reset, which makes a second call do nothing.
void shutdownHttpClient()
{
    if (g_library.multi) {
        curl_multi_cleanup(g_library.multi);
        g_library.multi = nullptr;
    }
    if (g_library.globalReady) {
        curl_global_cleanup();
        g_library.globalReady = false;
    }
}

} // namespace zq
