// The temporary folder of a fuzz target: /tmp/<prefix>-<pid>-XXXXXX, removed
// when the process exits. A run that crashed or was killed cannot remove its
// own, so each new one first removes the folders of its prefix whose process
// is gone.
#pragma once

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace fuzzscratch {

inline void removeLeftovers(const std::string& prefix)
{
    namespace fs = std::filesystem;
    const std::string head = prefix + "-";
    std::error_code e;
    for (const auto& entry : fs::directory_iterator("/tmp", e)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(head, 0) != 0)
            continue;
        char* end = nullptr;
        const long pid = std::strtol(name.c_str() + head.size(), &end, 10);
        if (pid <= 0 || *end != '-')
            continue;
        if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
            fs::remove_all(entry.path(), e);
    }
}

// Made once per prefix and process; never destroyed, since the exit handler
// that removes it runs after statics go.
inline const std::string& folder(const char* prefix)
{
    removeLeftovers(prefix);
    std::string pattern = std::string("/tmp/") + prefix + "-" + std::to_string(::getpid()) + "-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr)
        std::abort();
    static std::string* made[8];
    static int count = 0;
    if (count == 8)
        std::abort();
    made[count++] = new std::string(pattern);
    if (count == 1)
        std::atexit([] {
            std::error_code e;
            for (int i = 0; i < count; ++i)
                std::filesystem::remove_all(*made[i], e);
        });
    return *made[count - 1];
}

} // namespace fuzzscratch
