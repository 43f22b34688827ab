// The CONTROL= file of an HTTP client channel: request settings, one per
// line, each line a keyword (a prefix, any case) and its value.
//
//   keyword        value                                  lines
//   LOG            log file of each transfer              once
//   USER-AGENT     text                                   once
//   REFERER        text                                   once
//   COOKIE-FILE    cookies to send, read by the library   once
//   COOKIE-JAR     where received cookies are kept        once
//   COOKIE         text; lines are joined with ";"        many
//   DATA           file sent before the written records   once
//   HEADER         one request header line                many
//   DUMP-HEADERS   file of the received headers           many (last wins)
//   SSLV2, SSLV3   an old protocol version (refused by    once (either)
//                  the TLS library: the transfer fails)
//   SSL-NO-VERIFY  the server's certificate is not        once
//                  checked (logged at every transfer)
//   RESULT         template of the transfer's figures     once
//
// File names are one file-name word (quotes allowed), qualified to full
// names; the cookie files become OS paths because the library opens them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zq {

constexpr int HTTP_CONTROL_LINE_MAX = 800;
// A control file larger than this is refused as a whole.
constexpr int HTTP_CONTROL_FILE_MAX = 1 << 20;

struct HttpClientControlFile {
    virtual ~HttpClientControlFile();

    int sslVersion = 0;          // 0 none, 2, 3
    bool noVerify = false;       // SSL-NO-VERIFY
    std::string logFile;         // full language name
    std::string userAgent;
    std::string referer;
    std::string cookies;         // every COOKIE line, joined by ";"
    std::string cookieFile;      // OS path
    std::string cookieJar;       // OS path
    std::string dataFile;        // full language name
    std::vector<std::string> headers;
    std::string dumpHeaders;     // full language name
    std::string resultTemplate;
    int dumpHandle = 0;          // the DUMP-HEADERS file while a transfer writes it

    // Keywords seen (bits of the keyword table), for those allowed once.
    unsigned seen = 0;
};

// One line: 0, or 748 for an unknown, repeated or empty keyword line, or
// the error of a file name that cannot be qualified.
int parseControlLine(HttpClientControlFile& control, std::string_view line);

// Reads a whole control file (any language name): 0 and the settings, or
// the error (the file's own, or 748); a bad line is logged with its text.
int loadHttpControlFile(const char* name, HttpClientControlFile*& result);

} // namespace zq
