/*
 * Answers one file request with one reply: sendFileData has readRequestedFile load the bytes and
 * sends them, or the error number, in a single stub call. The reply code picks the path. System
 * pictures are read beside the executable through the plain OS calls, while other names must first
 * have been named to the terminal and then go through the zq handle routes. readWholeFile serves
 * both paths through a small table of function pointers, and nothing is kept between requests.
 */
#include "zqs/files/filerequests.h"

#include "zqs/files/handles.h"
#include "zqs/link/remote.h"
#include "zqs/link/stubs.h"
#include "zqs/runtime/drives.h"
#include "zqs/runtime/session.h"
#include "zqs/shared/actions.h"
#include "zqs/shared/errnums.h"
#include "zqs/shared/file_os.h"
#include "zqs/shared/log.h"
#include "zqs/shared/syserr.h"

#include <string>
#include <string_view>

namespace zq {

namespace {

// Keeps an accepted size within int, which the read functions take as their count; the limit is
// 2147483583 bytes.
constexpr int MAX_FILE_DATA = 0x7fffffff - 64;

// A system picture is named by its bare file name only.
bool isBareFileName(std::string_view name)
{
    if (name.empty() || name == "." || name == "..")
        return false;
    // The name is appended to a folder as it stands, so a separator or colon could lead elsewhere:
    // "logo.png" passes, "../logo.png" does not.
    return name.find_first_of("/\\:") == std::string_view::npos;
}

// Reads a whole file through one of the two file layers; 0 or the language
// error of the step that failed.
struct FileLayer {
    int (*open)(const char* name);
    std::int64_t (*size)(int handle);
    int (*read)(int handle, void* buffer, int count);
    int (*close)(int handle);
};

const FileLayer OS_FILES{[](const char* name) { return openFile(name, 0, OFW_EXISTING); }, getFileSize, readFile,
                         closeFile};
const FileLayer LANGUAGE_FILES{[](const char* name) { return zqOpenFile(name, nullptr, 0, 0); }, zqGetFileSize,
                               zqReadFile, zqCloseFile};

// Once the open succeeds, the handle is closed on every path. The error is fetched before that
// close, which could set another one.
int readWholeFile(const FileLayer& layer, const char* name, std::vector<std::uint8_t>& contents)
{
    const int handle = layer.open(name);
    if (handle < 0)
        return getLastZqError();
    int error = 0;
    const std::int64_t size = layer.size(handle);
    if (size < 0) {
        error = getLastZqError();
    } else if (size > MAX_FILE_DATA) {
        error = ERR_OUT_OF_MEMORY;
    } else {
        contents.resize(static_cast<std::size_t>(size));
        // An empty file skips the read and succeeds with no bytes. For 100 bytes, a read of 60
        // gives ERR_INCOMPLETE_RECORD and a negative result gives the layer's own error.
        const int got = size > 0 ? layer.read(handle, contents.data(), static_cast<int>(size)) : 0;
        if (got != size)
            error = got < 0 ? getLastZqError() : ERR_INCOMPLETE_RECORD;
    }
    layer.close(handle);
    if (error != 0)
        contents.clear();
    return error;
}

} // namespace

int readRequestedFile(const char* name, std::int32_t replyCode, std::vector<std::uint8_t>& contents)
{
    contents.clear();
    if (name == nullptr)
        return ERR_FILE_NOT_FOUND;
    if (replyCode == GET_SYSTEM_PICTURE_RET) {
        if (!isBareFileName(name))
            return ERR_FILE_NOT_FOUND;
        const std::string path = processPaths().exeDirectory + name;
        // A path of exactly PATH_BUFFER characters is refused too, as its terminator would not
        // fit.
        if (path.size() >= PATH_BUFFER)
            return ERR_FILE_NAME_TOO_LONG;
        return readWholeFile(OS_FILES, path.c_str(), contents);
    }
    // The name is tested as the terminal sent it, before it is qualified.
    if (!server::fileNamedToTerminal(name)) {
        logMessage(2, "The terminal asked for %s, which this session did not name to it; refused.", name);
        return ERR_FILE_NOT_FOUND;
    }
    char qualified[PATH_BUFFER] = {};
    if (qualifyFileName(name, qualified, PATH_BUFFER) != 0)
        return getLastZqError();
    return readWholeFile(LANGUAGE_FILES, qualified, contents);
}

void sendFileData(const char* name, std::int32_t replyCode)
{
    std::vector<std::uint8_t> contents;
    const int error = readRequestedFile(name, replyCode, contents);
    if (replyCode == GETPICTUREDATA_RET)
        logMessage(8, "Picture %s sent to the terminal: %zu bytes, error %i", name ? name : "", contents.size(), error);
    // A failed read is answered as well, with empty contents and the error number.
    server::sendStubCall(server::buildFileDataReply(replyCode, contents, error));
}

void addFileDataRequestHooks(server::RemoteRequestHooks& hooks) { hooks.sendFileData = sendFileData; }

} // namespace zq
