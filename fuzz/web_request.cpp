// What the web server takes from its clients and programs, as arbitrary
// bytes: Authorization values, URL paths of documents, the names of
// uploaded files and the heads programs write. Nothing may crash or read
// outside the input; a document path never climbs out of the folder; an
// upload name is one plain file name; query variables are no longer than the URL; a parsed head has a status and its
// body starts inside the bytes; the head check of the lines as header
// fields gives no status but 0, 400 and 501.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "zqs/services/webdocs.h"
#include "zqs/services/webkit.h"
#include "zqs/services/webrequest.h"

namespace {

void check(bool ok)
{
    if (!ok)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);

    std::string type, user, password;
    if (zq::parseAuthorization(text, type, user, password))
        check(user.size() + password.size() <= text.size());

    std::string relative;
    if (zq::webDocumentPath(text, relative)) {
        check(!relative.empty() && relative.front() != '/');
        check(("/" + relative + "/").find("/../") == std::string::npos);
        check(relative.find('\0') == std::string::npos && relative.find('\\') == std::string::npos);
    }

    const std::string name = zq::safeUploadName(text);
    check(!name.empty() && name.size() <= 200 && name.front() != '.');
    check(name.find('/') == std::string::npos && name.find('\\') == std::string::npos);

    zq::WebPairs variables;
    zq::parseQueryVariables(text, variables);
    for (const auto& [n, v] : variables)
        check(n.size() + v.size() <= text.size());

    zq::WebPairs fields;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(start, end - start);
        const std::size_t colon = line.find(':');
        fields.emplace_back(line.substr(0, colon), colon == std::string::npos ? "" : line.substr(colon + 1));
        start = end + 1;
    }
    const int refused = zq::refusedHeadStatus(fields, text);
    check(refused == 0 || refused == 400 || refused == 501);

    zq::ResponseHead head;
    if (zq::parseResponseHead(text, head)) {
        check(head.status >= 100 && head.status <= 599);
        check(head.bodyStart <= text.size());
        for (const auto& [n, v] : head.headers)
            check(n.find_first_of("\r\n") == std::string::npos && v.find_first_of("\r\n") == std::string::npos);
    }
    return 0;
}
