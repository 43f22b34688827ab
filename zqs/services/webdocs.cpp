#include "zqs/services/webdocs.h"

#include <cerrno>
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

// Opens a path beneath the folder: the kernel refuses any step (a "..", an
// absolute link) that would leave it.
int openBeneath(int folderFd, const std::string& relative)
{
    open_how how{};
    how.flags = O_RDONLY | O_CLOEXEC | O_NOCTTY;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    const long fd = ::syscall(SYS_openat2, folderFd, relative.c_str(), &how, sizeof how);
    if (fd >= 0 || (errno != ENOSYS && errno != EPERM))
        return static_cast<int>(fd);
    // Without openat2: open, then check where the file really is.
    const int file = ::openat(folderFd, relative.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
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
    const int fd = openBeneath(folderFd, relative);
    if (fd < 0) {
        doc.status = errno == ENOENT || errno == ENOTDIR ? 404 : 403;
        return doc;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        doc.status = 404;
        return doc;
    }
    doc.status = 200;
    doc.fd = fd;
    doc.size = static_cast<std::uint64_t>(st.st_size);
    doc.contentType = webContentType(relative);
    return doc;
}

} // namespace zq
