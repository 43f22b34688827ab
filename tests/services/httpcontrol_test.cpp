// Control file lines of HTTP client channels and the trace a transfer leaves.
#include "zqs/services/httpclient.h"
#include "zqs/services/httpcontrol.h"
#include "zqs/shared/errnums.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using zq::HttpClientControlFile;
using zq::parseControlLine;

// Lines parsed in order into one control file; the result of the last.
int parseAll(HttpClientControlFile& c, const std::vector<std::string>& lines)
{
    // A failure on an earlier line is overwritten by the next line's result, so the line expected
    // to fail has to stand last in its case.
    int e = 0;
    for (const auto& line : lines)
        e = parseControlLine(c, line);
    return e;
}

TEST(HttpControlFile, KeywordsTakeTheirValuesAndRepeatOnlyWhereAllowed)
{
    struct Case {
        std::vector<std::string> lines;
        int result;
    };
    // SSLV3 followed by SSLV2 fails although the two words differ, since both choose the one SSL
    // version. COOKIE and HEADER may repeat, but a bare HEADER and an empty line are errors.
    const std::vector<Case> cases = {
        {{"user-agent  \tLedger/4"}, 0},
        {{"USER-AGENT a", "USER-AGENT b"}, zq::ERR_HTTP_CONTROL_KEYWORD},
        {{"REFERER x", "REFERER y"}, zq::ERR_HTTP_CONTROL_KEYWORD},
        {{"COOKIE a=1", "COOKIE b=2", "COOKIE c=3"}, 0},
        {{"HEADER X-A: 1", "HEADER X-B: 2"}, 0},
        {{"HEADER"}, zq::ERR_HTTP_CONTROL_KEYWORD},
        {{"SSLV3", "SSLV2"}, zq::ERR_HTTP_CONTROL_KEYWORD},
        {{"SSL-NO-VERIFY", "SSL-NO-VERIFY"}, zq::ERR_HTTP_CONTROL_KEYWORD},
        {{"RESULT <B>http_code</B>"}, 0},
        {{""}, zq::ERR_HTTP_CONTROL_KEYWORD},
        {{"PROXY x"}, zq::ERR_HTTP_CONTROL_KEYWORD},
    };
    for (const auto& k : cases) {
        // A fresh control file for each case: whether a keyword counts as repeated depends on the
        // lines parsed into it before.
        HttpClientControlFile c;
        EXPECT_EQ(parseAll(c, k.lines), k.result) << k.lines.front();
    }

    HttpClientControlFile c;
    // ASSERT rather than EXPECT, because the fields checked below mean little once a line was
    // refused.
    ASSERT_EQ(parseAll(c, {"user-agent  \tLedger/4", "COOKIE a=1", "COOKIE b=2", "HEADER X-A: 1", "SSLV3",
                           "RESULT got <B>http_code</B>", "SSL-NO-VERIFY"}),
              0);
    EXPECT_EQ(c.userAgent, "Ledger/4");
    // Repeated cookies are joined in line order by a semicolon without a space.
    EXPECT_EQ(c.cookies, "a=1;b=2");
    EXPECT_EQ(c.headers, std::vector<std::string>{"X-A: 1"});
    EXPECT_EQ(c.sslVersion, 3);
    EXPECT_TRUE(c.noVerify);
    EXPECT_EQ(c.resultTemplate, "got <B>http_code</B>");
}

TEST(HttpTrace, CredentialsAndBodiesStayOutOfTheLog)
{
    std::string log;
    // The lower-case proxy-authorization checks that header names are matched without regard to
    // case, and X-Other that unlisted headers pass unchanged.
    const std::string out = "POST /x HTTP/1.1\r\nHost: h\r\nAuthorization: Basic c2VjcmV0\r\n"
                            "proxy-authorization: Digest abc\r\nCookie: session=42\r\nX-Other: kept\r\n\r\n";
    zq::appendTraceBlock(log, CURLINFO_HEADER_OUT, out.data(), out.size());
    zq::appendTraceBlock(log, CURLINFO_DATA_OUT, "password=x", 10);
    zq::appendTraceBlock(log, CURLINFO_SSL_DATA_IN, "\x17\x03", 2);
    zq::appendTraceBlock(log, CURLINFO_TEXT, "Connected\n", 10);
    // 99 is no curl_infotype value, so this block takes the fallback label and leaves just its
    // length.
    zq::appendTraceBlock(log, 99, "?\n", 2);
    EXPECT_EQ(log, "Header Out: POST /x HTTP/1.1\r\nHost: h\r\nAuthorization: [hidden]\r\n"
                   "proxy-authorization: [hidden]\r\nCookie: [hidden]\r\nX-Other: kept\r\n\r\n"
                   "Data Out: 10 bytes\nSSL Data In: 2 bytes\nCurl Info: Connected\nUnrecognized: 2 bytes\n");
}

} // namespace
