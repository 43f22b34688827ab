// HTTP client control files of arbitrary bytes, line by line, and request
// header blocks through the trace that hides credentials: no crash, no read
// outside the input, and no credential header keeps its value in the trace.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <strings.h>

#include <curl/curl.h>

#include "zqs/services/httpclient.h"
#include "zqs/services/httpcontrol.h"

namespace {

void check(bool ok)
{
    if (!ok)
        std::abort();
}

// Every credential header line of the trace reads "<name>: [hidden]".
void checkHidden(const std::string& trace)
{
    static constexpr const char* NAMES[] = {"authorization:", "proxy-authorization:", "cookie:"};
    std::size_t pos = 0;
    while (pos < trace.size()) {
        std::size_t end = trace.find('\n', pos);
        end = end == std::string::npos ? trace.size() : end + 1;
        std::string line = trace.substr(pos, end - pos);
        if (pos == 0) // the label goes before the block's first line only
            line.erase(0, std::char_traits<char>::length("Header Out: "));
        for (const char* name : NAMES) {
            const std::size_t len = std::char_traits<char>::length(name);
            if (line.size() >= len && strncasecmp(line.c_str(), name, len) == 0)
                check(line.substr(len) == " [hidden]\r\n");
        }
        pos = end;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    zq::HttpClientControlFile control;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        zq::parseControlLine(control, std::string_view(text).substr(start, end - start));
        start = end + 1;
    }
    check(control.sslVersion == 0 || control.sslVersion == 2 || control.sslVersion == 3);
    std::string trace;
    zq::appendTraceBlock(trace, CURLINFO_HEADER_OUT, text.data(), text.size());
    checkHidden(trace);
    return 0;
}
