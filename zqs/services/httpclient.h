// HTTP client channels: OPEN with HTTP= "CLIENT" and a URL as the name.
// Records written collect the request body; the first READ after them
// sends the request (a POST with the body, or a GET when nothing was
// written) and returns the response body record by record, then 4270 until
// a WRITE starts the next request. Transfers go through libcurl's multi
// interface, so the interpreter keeps serving the terminal, the debugger
// and the break key while it waits, under the channel's WAIT= time-out.
//
// Safe defaults: only http and https URLs; the server's certificate is
// checked against the installation's "ca-bundle.crt" (beside the program)
// or, without one, the system's store, unless the CONTROL= file says
// SSL-NO-VERIFY (logged at every transfer); redirects are followed at most
// HTTP_MAX_REDIRECTS times and never from https to http; a response larger
// than HTTP_RESPONSE_LIMIT fails the read (4340) instead of arriving cut;
// the transfer's trace shows no credentials and no body bytes.
#pragma once

#include "zqs/files/channels.h"

#include <cstdint>
#include <string>

namespace zq {

struct HttpChannelState;

constexpr int HTTP_MAX_REDIRECTS = 10;
constexpr std::int64_t HTTP_RESPONSE_LIMIT = std::int64_t{64} << 20;
// Request bodies (the DATA file and the records written) are held to the same bound.
constexpr std::int64_t HTTP_REQUEST_LIMIT = HTTP_RESPONSE_LIMIT;

// The installation's certificate authority file beside the program.
constexpr const char* CA_BUNDLE_NAME = "ca-bundle.crt";

// The open action of a client block: its state with an empty log.
int createHttpLogBuffer(fcb& block);
// WRITE: drops any response and appends the record to the request body: 0,
// or 9000 when the body would pass HTTP_REQUEST_LIMIT.
int writeHttpChannel(ufcb& u);
// READ: transfers when there is no response yet, then the next record;
// 0 or an error (4145 time-out, 9999/10010/10022 interrupted, 4340 a
// libcurl failure with SYSERR$ telling which, 4270 at the end).
int readHttpChannel(ufcb& u);
// Close: the buffers go.
int closeHttpClientChannel(fcb& block);

// The response header text of a client channel's last transfer (FILE$
// "HTTPINFO"): 0, or 744 when the channel is not an HTTP client.
int httpResponseHeaders(const ufcb& u, std::string& out);

// libcurl's text for one of its error numbers (SYSERR$ of source 2).
std::string httpLibraryErrorText(int code);

// The path of CA_BUNDLE_NAME beside the program: 0, or 4129 when too long.
int getCaBundlePath(std::string& path);

// At exit: the multi handle and libcurl's global state go.
void shutdownHttpClient();

// The trace line of one libcurl debug block, as the log buffer gets it:
// request headers with their credentials hidden, body and TLS bytes as
// counts only. kind is curl_infotype.
void appendTraceBlock(std::string& log, int kind, const char* data, std::size_t size);

} // namespace zq
