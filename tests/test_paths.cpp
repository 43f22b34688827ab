#include "tests/test_paths.h"

#include <mutex>
#include <set>
#include <string>

namespace zqtest {

// Set by the file the build writes (test_roots.cpp in the build folder).
extern const char* const kBuildRoot;
extern const char* const kSourceRoot;

namespace {

const char* joined(const char* root, const char* relative)
{
    static std::mutex lock;
    // Set nodes never move, so a text handed out stays where it is.
    static std::set<std::string> paths;
    const std::lock_guard<std::mutex> hold(lock);
    std::string path(root);
    if (*relative)
        path.append("/").append(relative);
    return paths.insert(std::move(path)).first->c_str();
}

} // namespace

const char* buildPath(const char* relative)
{
    return joined(kBuildRoot, relative);
}

const char* sourcePath(const char* relative)
{
    return joined(kSourceRoot, relative);
}

} // namespace zqtest
