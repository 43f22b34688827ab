// What the web server reads from clients and programs: credentials, query
// variables, document paths, upload names and the heads programs write.
#include "zqs/services/webdocs.h"
#include "zqs/services/webkit.h"
#include "zqs/services/webrequest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using zq::WebPairs;

// A true result does not mean credentials were found: an empty header and a Bearer one succeed
// with user and password blank. In the failing rows the type is still reported while both
// credentials stay empty.
TEST(WebRequestText, BasicCredentialsAreDecodedAndSplitAtTheFirstColon)
{
    struct Case {
        const char* header;
        bool ok;
        const char *type, *user, *password;
    };
    // The second row yields user "a" and password "b:c", so a password may hold colons but a user
    // name cannot. The type keeps the client's spelling, "Basic" or "basic". The last three rows
    // fail on a character foreign to base64, on absent padding and on data that goes on after
    // padding.
    const std::vector<Case> cases = {
        {"Basic Ym9iOnMzY3JldA==", true, "Basic", "bob", "s3cret"},
        {"basic YTpiOmM=", true, "basic", "a", "b:c"},
        {"Basic bm9jb2xvbg==", true, "Basic", "", ""},
        {"Bearer abc.def", true, "Bearer", "", ""},
        {"", true, "", "", ""},
        {"Basic Ym9i*OnM=", false, "Basic", "", ""},
        {"Basic Ym9iOnM", false, "Basic", "", ""},
        {"Basic YQ==YQ==", false, "Basic", "", ""},
    };
    for (const auto& k : cases) {
        std::string type, user, password;
        EXPECT_EQ(zq::parseAuthorization(k.header, type, user, password), k.ok) << k.header;
        EXPECT_EQ(type, k.type) << k.header;
        EXPECT_EQ(user, k.user) << k.header;
        EXPECT_EQ(password, k.password) << k.header;
    }
}

TEST(WebRequestText, QueryVariablesDecodeBlanksAndEscapes)
{
    WebPairs v;
    // The empty piece between the two "&" adds no pair, and a name without "=" gets an empty
    // value. Malformed escapes such as "%zz" and a cut-off "%4" stay as written, and the fragment
    // from "#" on is dropped.
    zq::parseQueryVariables("/app?ZQ_FUNC=x&name=Ann+Lee%21&&flag&bad=%zz%4#frag", v);
    const WebPairs expected = {{"ZQ_FUNC", "x"}, {"name", "Ann Lee!"}, {"flag", ""}, {"bad", "%zz%4"}};
    EXPECT_EQ(v, expected);
    WebPairs none;
    zq::parseQueryVariables("/plain/path", none);
    EXPECT_TRUE(none.empty());
}

TEST(WebRequestText, DocumentPathsStayInsideTheFolder)
{
    struct Case {
        const char* url;
        bool ok;
        const char* relative;
    };
    // A path ending in "/" gets index.html, and doubled slashes collapse, so "/a//b/" becomes
    // "a/b/index.html". Dot segments are refused rather than resolved: "/a/./b" fails although it
    // would not leave the folder.
    const std::vector<Case> cases = {
        {"/", true, "index.html"},          {"/doc.txt", true, "doc.txt"},
        {"/a//b/", true, "a/b/index.html"}, {"/../secret", false, ""},
        {"/a/./b", false, ""},              {"/a/..", false, ""},
        {"/a\\..\\b", false, ""},           {"relative", false, ""},
        {"", false, ""},
    };
    for (const auto& k : cases) {
        std::string relative;
        EXPECT_EQ(zq::webDocumentPath(k.url, relative), k.ok) << k.url;
        if (k.ok) {
            EXPECT_EQ(relative, k.relative) << k.url;
        }
    }
    std::string relative;
    // The explicit length of 5 carries the NUL into the call; built from the bare literal, the
    // view would end after "/a".
    EXPECT_FALSE(zq::webDocumentPath(std::string_view("/a\0/b", 5), relative));
    EXPECT_STREQ(zq::webContentType("x/page.HTML"), "text/html");
    // A dot in a folder name is no extension, so this falls back to the generic type.
    EXPECT_STREQ(zq::webContentType("x.tar/noext"), "application/octet-stream");
}

TEST(WebRequestText, UploadNamesArePlainFileNames)
{
    EXPECT_EQ(zq::safeUploadName("../../evil.txt"), "evil.txt");
    // Backslashes separate folders just as slashes do, whatever the server's platform, and the
    // blank in the last part survives.
    EXPECT_EQ(zq::safeUploadName("C:\\\\Users\\\\me\\\\report 1.pdf"), "report 1.pdf");
    EXPECT_EQ(zq::safeUploadName("..hidden"), "hidden");
    EXPECT_EQ(zq::safeUploadName("a;b|c$.txt"), "a_b_c_.txt");
    // Nothing is left after the last separator, so a fixed name stands in for the empty one.
    EXPECT_EQ(zq::safeUploadName("/"), "upload");
    EXPECT_EQ(zq::safeUploadName(std::string(300, 'x')).size(), 200u);
}

TEST(WebRequestText, AProgramsOwnHeadIsTakenOnlyWhenWhole)
{
    zq::ResponseHead h;
    // The blank after a header's colon is optional, and a line holding just a space still ends the
    // head.
    ASSERT_TRUE(zq::parseResponseHead("HTTP/1.1 201 Created\r\nX-App: ledger\r\nContent-Type:text/plain\r\n \r\nbody", h));
    EXPECT_EQ(h.status, 201);
    EXPECT_EQ(h.headers, (WebPairs{{"X-App", "ledger"}, {"Content-Type", "text/plain"}}));
    // The lines take 22, 15, 25 and 3 bytes with their line ends, which puts the body at offset
    // 65.
    EXPECT_EQ(h.bodyStart, 65u);
    // Anything else is all body.
    for (const char* text : {"<html>", "HTTP/1.1 999 Odd\r\n\r\n", "HTTP/1.1 200 OK\r\nno end of head",
                             "HTTP/1.1 200 OK\r\nbad header line\r\n\r\n", "HTTP/1.1 20x\r\n\r\n"})
        EXPECT_FALSE(zq::parseResponseHead(text, h)) << text;
}

// What the head check lets through and what it refuses; the raw-socket
// tests of the kit show the refusals closing the connection.
TEST(WebRequestText, HeadsWithAmbiguousFramingAreRefused)
{
    struct Case {
        WebPairs headers;
        const char* target;
        int status;
    };
    // Status 0 lets the head pass. Repeated lengths pass when they agree after trimming, while
    // differing ones give 400. A transfer coding other than a lone "chunked" gives 501, but
    // repeating the header, or pairing it with a length, gives 400.
    const std::vector<Case> cases = {
        {{{"Host", "x"}, {"Content-Length", "5"}}, "/a", 0},
        {{{"Content-Length", "5"}, {"Content-Length", " 5 "}}, "/a", 0}, // the same length twice
        {{{"Transfer-Encoding", " Chunked "}}, "/a", 0},
        {{}, "/a?name=%00", 0}, // the query is the program's
        {{}, "/a%2500", 0},     // a "%" followed by "00", not a NUL
        {{{"Content-Length", "5"}, {"Content-Length", "6"}}, "/a", 400},
        {{{"Content-Length", "-5"}}, "/a", 400},
        {{{"Content-Length", ""}}, "/a", 400},
        {{{"Content-Length", "5"}, {"Transfer-Encoding", "chunked"}}, "/a", 400},
        {{{"Transfer-Encoding", "chunked"}, {"Transfer-Encoding", "chunked"}}, "/a", 400},
        {{{"Transfer-Encoding ", "chunked"}}, "/a", 400},
        {{{"X\tName", "1"}}, "/a", 400},
        {{{"", "1"}}, "/a", 400},
        {{}, "/doc.txt%00.html", 400},
        {{{"Transfer-Encoding", "xchunked"}}, "/a", 501},
        {{{"Transfer-Encoding", "gzip, chunked"}}, "/a", 501},
    };
    // The failure message shows just the last header, and the empty check is needed because back()
    // on an empty vector is undefined.
    for (const Case& k : cases)
        EXPECT_EQ(zq::refusedHeadStatus(k.headers, k.target), k.status)
            << k.target << " " << (k.headers.empty() ? "" : k.headers.back().first + ": " + k.headers.back().second);
}

} // namespace
