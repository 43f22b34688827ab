// An edited program file against a listed program: the input is split at
// its first NUL byte into the listing and the edited text, each cut into
// lines at line feeds.
#include "zqs/server/editcmd.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace {

std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start <= text.size() && lines.size() < 4096) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::size_t split = input.find('\0');
    const std::string listed = split == std::string::npos ? std::string() : input.substr(0, split);
    const std::string edited = split == std::string::npos ? input : input.substr(split + 1);
    std::string changes;
    zq::editedLineChanges(linesOf(listed), linesOf(edited), changes);
    return 0;
}
