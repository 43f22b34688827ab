// Language names and OS path helpers on arbitrary text: qualification,
// translation to OS paths (which must stay inside the drive's root), the
// file-name word parser, wildcard matching and the directory-entry decoder.
#include "zqs/runtime/drives.h"
#include "zqs/shared/file_os.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr const char* ROOT = "/fuzzroot/";

void setUp()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    zq::assignDrive(2, "/fuzzroot", nullptr);
    zq::assignDrive(3, "/", nullptr);
    zq::setDefaultDrive(2);
}

// An OS path from drive C must be the root itself or lie below it, with no
// segment that climbs.
void checkInsideRoot(const char* os)
{
    std::string s = os;
    if (s == "/fuzzroot")
        return;
    if (s.compare(0, std::strlen(ROOT), ROOT) != 0)
        std::abort();
    std::string rest = s.substr(std::strlen(ROOT));
    std::size_t i = 0;
    while (i <= rest.size()) {
        std::size_t j = rest.find('/', i);
        if (j == std::string::npos)
            j = rest.size();
        std::string seg = rest.substr(i, j - i);
        if (seg == ".." || seg == "." || seg.empty())
            std::abort();
        i = j + 1;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    setUp();
    if (size == 0 || size > 4096)
        return 0;
    int op = data[0] % 5;
    std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    text = text.c_str(); // up to the first NUL

    char out[zq::PATH_BUFFER];
    char os[zq::PATH_BUFFER];
    switch (op) {
    case 0: {
        if (zq::qualifyFileName(text.c_str(), out, zq::PATH_BUFFER) != 0)
            break;
        if (std::strlen(out) >= zq::PATH_BUFFER)
            std::abort();
        if (zq::zqPathToOsPath(out, os, sizeof os) == 0 && out[0] == 'C' && out[1] == ':' && out[2] == '\\') {
            checkInsideRoot(os);
            zq::validateFileName(out, os);
        }
        break;
    }
    case 1:
        // Unqualified text straight into the translation.
        if (zq::zqPathToOsPath(text.c_str(), os, sizeof os) == 0 && (text[0] == 'C' || text[0] == 'c') &&
            text.size() > 2 && text[1] == ':' && text[2] == '\\')
            checkInsideRoot(os);
        break;
    case 2: {
        int used = 0;
        if (zq::parseFileNameWord(text.c_str(), &used, out) == 0 &&
            (used < 0 || used > static_cast<int>(text.size()) || std::strlen(out) > 511))
            std::abort();
        zq::fileNamePart(text.c_str());
        char share[zq::PATH_BUFFER], rest[zq::PATH_BUFFER];
        zq::splitUncPath(text.c_str(), share, rest, zq::PATH_BUFFER);
        break;
    }
    case 3: {
        std::size_t bar = text.find('|');
        std::string pattern = text.substr(0, bar);
        std::string name = bar == std::string::npos ? "" : text.substr(bar + 1);
        if (pattern.size() < 200 && name.size() < 600)
            zq::matchWildcard(pattern.c_str(), name.c_str());
        char shortName[16];
        zq::makeShortName(name.substr(0, 511).c_str(), shortName);
        break;
    }
    default: {
        zq::DirListEntry e;
        int n = zq::decodeDirListEntry(data + 1, static_cast<int>(size - 1), e);
        if (n > static_cast<int>(size - 1))
            std::abort();
        break;
    }
    }
    return 0;
}
