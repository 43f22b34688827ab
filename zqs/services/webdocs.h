// Documents the web server serves by itself from its documents folder
// ("www" in the interpreter's starting directory). A URL path is taken
// segment by segment: "..", ".", backslashes and NUL bytes are refused
// (403), and the file is opened beneath the folder, so a symbolic link
// leading out of it is refused as well (403). Only regular files are
// served: anything else (a FIFO, a device, a folder) is refused (404)
// before it is opened for reading, so it can neither block nor act.
// Files of the uploads folder came from clients: they go out as
// attachments of no particular type, never as pages of the site.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zq {

constexpr const char* WEB_DOCUMENTS_FOLDER = "www";
constexpr const char* WEB_DEFAULT_DOCUMENT = "index.html";
// Beneath the documents folder: where form posts' files are kept.
constexpr const char* WEB_UPLOADS_FOLDER = "uploads";

// The path below the folder for a decoded URL path ("/" and paths ending
// in "/" get the default document): false for a path that would leave it.
bool webDocumentPath(std::string_view urlPath, std::string& relative);

struct WebDocument {
    int status = 404;          // 200 (fd open), 403 or 404
    int fd = -1;               // owned by the caller when status is 200
    std::uint64_t size = 0;
    const char* contentType = "application/octet-stream";
    bool attachment = false;   // an uploaded file: served as an attachment
};
// Opens the document of a URL path beneath the folder open as folderFd.
WebDocument openWebDocument(int folderFd, std::string_view urlPath);

// The content type of a file name by its extension.
const char* webContentType(std::string_view name);

} // namespace zq
