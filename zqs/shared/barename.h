// Names a peer gives for files this side stores or loads: a bare name only,
// so that no name can reach outside the folder it is meant for.
#pragma once

#include <cstddef>

namespace zq {

// 1 to maxLength characters of [A-Za-z0-9._-], not starting with a dot (so
// never "." or "..", and no folder).
inline bool isBareFileName(const char* name, std::size_t maxLength)
{
    if (!name || !*name || *name == '.')
        return false;
    std::size_t n = 0;
    for (const char* p = name; *p; ++p, ++n) {
        const char c = *p;
        const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                             c == '_' || c == '-';
        if (!allowed || n >= maxLength)
            return false;
    }
    return true;
}

} // namespace zq
