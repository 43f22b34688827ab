#include "zqs/services/webdocs.h"

#include <cerrno>
#include <cstdio>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <linux/openat2.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace zq {

namespace {

struct ContentType {
    const char* extension;
    const char* type;
};
constexpr ContentType CONTENT_TYPES[] = {
    {"html", "text/html"},       {"htm", "text/html"},         {"txt", "text/plain"},
    {"css", "text/css"},         {"js", "text/javascript"},    {"json", "application/json"},
    {"xml", "application/xml"},  {"png", "image/png"},         {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},      {"gif", "image/gif"},         {"svg", "image/svg+xml"},
    {"ico", "image/x-icon"},     {"pdf", "application/pdf"},   {"csv", "text/csv"},
};

// Opens a path beneath the folder with the flags given: the kernel refuses
// any step (a "..", an absolute link) that would leave it.
int openBeneath(int folderFd, const std::string& relative, int flags)
{
    // openat2 refuses O_PATH beside any flag but a few.
    flags |= O_CLOEXEC | ((flags & O_PATH) ? 0 : O_NOCTTY);
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    const long fd = ::syscall(SYS_openat2, folderFd, relative.c_str(), &how, sizeof how);
    if (fd >= 0 || (errno != ENOSYS && errno != EPERM))
        return static_cast<int>(fd);
    // Without openat2: open, then check where the file really is.
    const int file = ::openat(folderFd, relative.c_str(), flags);
    if (file < 0)
        return -1;
    char folder[PATH_MAX], self[64], real[PATH_MAX];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", folderFd);
    const ssize_t fl = ::readlink(self, folder, sizeof folder - 1);
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", file);
    const ssize_t rl = ::readlink(self, real, sizeof real - 1);
    if (fl <= 0 || rl <= fl || std::string_view(real, static_cast<std::size_t>(rl)).substr(0, static_cast<std::size_t>(fl)) !=
                                      std::string_view(folder, static_cast<std::size_t>(fl)) ||
        real[fl] != '/') {
        ::close(file);
        errno = EXDEV;
        return -1;
    }
    return file;
}

// The kind of what a path names, looked at without opening it for reading
// (an O_PATH handle opens nothing): false when it cannot be reached.
bool statBeneath(int folderFd, const std::string& relative, struct stat& st)
{
    const int path = openBeneath(folderFd, relative, O_PATH);
    if (path < 0)
        return false;
    const bool ok = ::fstat(path, &st) == 0;
    const int e = errno;
    ::close(path);
    errno = e;
    return ok;
}

bool isUpload(const std::string& relative)
{
    const std::size_t n = std::char_traits<char>::length(WEB_UPLOADS_FOLDER);
    return relative.size() > n && relative.compare(0, n, WEB_UPLOADS_FOLDER) == 0 && relative[n] == '/';
}

} // namespace

bool webDocumentPath(std::string_view urlPath, std::string& relative)
{
    relative.clear();
    if (urlPath.empty() || urlPath.front() != '/')
        return false;
    std::size_t pos = 1;
    while (pos <= urlPath.size()) {
        std::size_t end = urlPath.find('/', pos);
        if (end == std::string_view::npos)
            end = urlPath.size();
        const std::string_view segment = urlPath.substr(pos, end - pos);
        if (segment == "." || segment == "..")
            return false;
        for (char c : segment)
            if (c == '\\' || c == '\0')
                return false;
        if (!segment.empty()) {
            if (!relative.empty())
                relative += '/';
            relative.append(segment);
        }
        pos = end + 1;
    }
    if (urlPath.back() == '/') {
        if (!relative.empty())
            relative += '/';
        relative += WEB_DEFAULT_DOCUMENT;
    }
    return !relative.empty();
}

const char* webContentType(std::string_view name)
{
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || name.find('/', dot) != std::string_view::npos)
        return "application/octet-stream";
    const std::string_view extension = name.substr(dot + 1);
    for (const ContentType& c : CONTENT_TYPES)
        if (extension.size() == std::char_traits<char>::length(c.extension) &&
            strncasecmp(extension.data(), c.extension, extension.size()) == 0)
            return c.type;
    return "application/octet-stream";
}

WebDocument openWebDocument(int folderFd, std::string_view urlPath)
{
    WebDocument doc;
    std::string relative;
    if (!webDocumentPath(urlPath, relative)) {
        doc.status = 403;
        return doc;
    }
    struct stat seen;
    if (!statBeneath(folderFd, relative, seen)) {
        doc.status = errno == ENOENT || errno == ENOTDIR ? 404 : 403;
        return doc;
    }
    if (!S_ISREG(seen.st_mode))
        return doc;
    // O_NONBLOCK: should the name have become a FIFO meanwhile, the open
    // still returns, and the check below refuses it.
    const int fd = openBeneath(folderFd, relative, O_RDONLY | O_NONBLOCK);
    if (fd < 0) {
        doc.status = errno == ENOENT || errno == ENOTDIR ? 404 : 403;
        return doc;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_ino != seen.st_ino || st.st_dev != seen.st_dev) {
        ::close(fd);
        return doc;
    }
    doc.status = 200;
    doc.fd = fd;
    doc.size = static_cast<std::uint64_t>(st.st_size);
    doc.attachment = isUpload(relative);
    doc.contentType = doc.attachment ? "application/octet-stream" : webContentType(relative);
    return doc;
}

} // namespace zq
