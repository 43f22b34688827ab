// What the web server takes from its clients and programs, as arbitrary
// bytes: Authorization values, URL paths of documents, the names of
// uploaded files and the heads programs write. Nothing may crash or read
// outside the input; a document path never climbs out of the folder; an
// upload name is one plain file name; query variables are no longer than the URL; a parsed head has a status and its
// body starts inside the bytes.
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

    zq::ResponseHead head;
    if (zq::parseResponseHead(text, head)) {
        check(head.status >= 100 && head.status <= 599);
        check(head.bodyStart <= text.size());
        for (const auto& [n, v] : head.headers)
            check(n.find_first_of("\r\n") == std::string::npos && v.find_first_of("\r\n") == std::string::npos);
    }
    return 0;
}
