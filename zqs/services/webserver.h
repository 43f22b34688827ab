// Web-server channels: OPEN with HTTP= "SERVER". The first such OPEN starts
// the web kit (webkit.h) on its own threads; it serves documents from the
// "www" folder by itself and queues the requests meant for programs: in
// zqserver those over HTTPS whose URL holds "?ZQ_FUNC=" (any case), or every
// HTTPS request once a channel was opened with AUTH, while plain HTTP
// requests are never handed to programs; zqcombined installs a filter of its
// own (setWebRequestFilter). Refusals go to the web log. A program takes one request with READ (which returns its
// body in records, 4270 at its end), builds the answer with WRITE or PRINT,
// and the next READ (or CLOSE) sends it; FILE$ tells the request's details.
//
// Listeners: the HTTP and HTTPS ports of the configuration (HTTP alone, or
// port 80 when neither is set); the address is 127.0.0.1 unless the
// directives name one; HTTPS uses "httpserver.pem" (certificate and key)
// beside the program. BUFFSIZE= is the largest request body accepted; the
// bounds on connections and on requests waiting for programs are the
// configuration's HTTP_MAX_CONNECTIONS ... HTTP_MAX_WAITING_PER_ADDRESS.
#pragma once

#include "zqs/files/channels.h"

#include <string>
#include <string_view>

namespace zq {

class WebRequest;

constexpr const char* WEB_SERVER_CERTIFICATE = "httpserver.pem";
constexpr const char* WEB_PROGRAM_QUERY = "?ZQ_FUNC=";
constexpr const char* WEB_UPLOAD_QUERY = "?ZQ_FUNC=FNUPLOAD";

// The open action of a web-server block: starts the server the first time
// (0, or the error that kept a listener from starting); 740 while another
// channel owns it.
int startWebServer(bool allRequests);
// READ: finishes the current request when its body is not being read,
// waits up to WAIT= seconds for the next (4145; 9999/10010/10022 when
// interrupted), then delivers its body record by record (4270 at the end).
int waitForWebRequest(ufcb& u);
// WRITE: the record joins the answer (716 without a current request).
int writeWebResponse(ufcb& u);
// The close action: the current request is finished and the server free
// for the next OPEN.
int closeWebServerChannel(fcb& block);

// The request kinds of FILE$ (PAGE-URL ... PAGE-FLUSH; the caller matched
// the kind's word): 0 and the text, 742 on a channel that is not a web-
// server channel, 746 (PAGE-FLUSH: 716) without a current request.
enum class WebInfo {
    PAGE_URL, PAGE_AUTH, PAGE_COOKIE, REFERRER, CLIENT_IP, METHOD, PROTOCOL, CONTENT_TYPE, POST_VAR, REDIRECT_TO,
    HOST, PAGE_FLUSH,
};
// kindText is the whole kind ("POST-VAR-" and "REDIRECT-TO-" carry their
// name or URL after the prefix).
int webRequestInfo(const ufcb& u, WebInfo kind, std::string_view kindText, std::string& out);

// Which requests programs get (called on the kit's threads with the
// all-requests flag of AUTH): installed before the server starts; unset,
// zqserver's own filter decides.
using WebRequestFilter = bool (*)(const WebRequest& request, bool allRequests);
void setWebRequestFilter(WebRequestFilter filter);

// The bound ports while the server runs (-1 otherwise), for tests.
int webServerPlainPort();
int webServerSecurePort();

// At exit: unanswered requests get 503, the threads end, the queue goes.
void stopWebServer();

} // namespace zq
