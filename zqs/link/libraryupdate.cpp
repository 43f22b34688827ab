/*
 * Moves a terminal to the client library that matches this release, over the remote call layer:
 * nearly every step is a CallFunctionRemote followed by a wait for the matching reply code.
 * updateClientLibrary first offers the terminal a copy it may already hold; if that is refused or
 * was tried before, it streams the library in blocks and asks for the load again. Both ways end in
 * startAlternateClientVersion, which gives up the current session before it waits for the new
 * library. g_updates remembers what was tried, so a repeated call moves on to the next step or
 * ends in a fatal error.
 */
#include "zqs/link/libraryupdate.h"

#include "zqs/link/clientlib.h"
#include "zqs/link/cslink.h"
#include "zqs/link/remote.h"
#include "zqs/runtime/fatal.h"
#include "zqs/runtime/session.h"
#include "zqs/shared/barename.h"
#include "zqs/shared/errnums.h"
#include "zqs/shared/file_os.h"
#include "zqs/shared/log.h"
#include "zqs/shared/syserr.h"
#include "zqs/shared/version.h"

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <sys/stat.h>
#include <vector>

namespace zq::server {
namespace {

// Neither flag is cleared once set, so each counts for the life of the process and not for one
// call of updateClientLibrary.
struct UpdateState {
    bool keptCopyTried = false;  // LOAD_ALTERNATE_VERSION_CALL with flag 0 was asked once
    bool fileSent = false;       // our library went to the terminal
};
UpdateState g_updates;

// A fatal error of the update (no retry); never returns.
[[noreturn]] void updateFailed(const std::string& text)
{
    // fatalExit follows so that the noreturn promise holds even if fatalError comes back.
    fatalError(text.c_str(), -1, false);
    fatalExit(-1);
}

// The format must hold exactly one %s, for the name; the compiler does not check it here. Texts
// over 699 characters are cut.
[[noreturn]] void updateFailed(const char* format, const std::string& name)
{
    char text[700];
    std::snprintf(text, sizeof text, format, name.c_str());
    updateFailed(std::string(text));
}

// A message of the transfer, shown on the terminal (its box waits for the user).
void tellTerminal(const char* format, ...) __attribute__((format(printf, 1, 2)));
void tellTerminal(const char* format, ...)
{
    char text[700];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    logMessage(2, "%s", text);
    sendFatalErrorToClient(text, false);
}

// One reply of the update; a failed wait ends the process.
std::int32_t awaitAnswer(std::int32_t reply)
{
    std::int32_t answer = 0;
    // Only the wait is judged here. A nonzero answer is the terminal's own error and goes back to
    // the caller, who decides whether it is fatal.
    if (ReceiveFunctionRemote(reply, {outInt(&answer)}) != 0)
        fatalExit(-1);
    return answer;
}

// Flag 0 asks for a copy the terminal already has, flag 1 for the one just sent. The result is 0
// when the library was loaded.
std::int32_t loadAlternateVersion(const std::string& name, std::int32_t flag)
{
    CallFunctionRemote(LOAD_ALTERNATE_VERSION_CALL, {remoteText(name.c_str()), remoteInt(flag)});
    return awaitAnswer(LOAD_ALTERNATE_VERSION_RET);
}

// Only a regular file counts, directly or through a symbolic link; a directory of that name is
// treated as absent.
bool fileExists(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Closes the handle on every way out of transferProgramFileToClient. A handle of 0 or less means
// the open failed and is not closed. Copying is deleted because two owners would close the same
// handle twice.
class OpenFile {
public:
    explicit OpenFile(const std::string& path) : m_handle(openFile(path.c_str(), 0, OFW_EXISTING)) {}
    ~OpenFile()
    {
        if (m_handle > 0)
            closeFile(m_handle);
    }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    int handle() const { return m_handle; }

private:
    int m_handle;
};

// Each block is answered before the next one is read, so one block at most is under way. A size of
// 120000 goes out as 51200, 51200 and 17600 bytes; a size of 0 sends no block.
int sendBlocks(int handle, std::int64_t size, const std::string& clientName)
{
    std::vector<std::uint8_t> block(PROGRAM_FILE_BLOCK_BYTES);
    for (std::int64_t sent = 0; sent < size;) {
        const int want = int(std::min<std::int64_t>(PROGRAM_FILE_BLOCK_BYTES, size - sent));
        // The size was announced before the first block, so a short read is an error, even at a
        // plain end of file where no error number is set.
        if (readFile(handle, block.data(), want) != want) {
            const int error = getLastZqError() ? getLastZqError() : ERR_END_OF_FILE;
            tellTerminal("Failed reading block for program file transfer of %s error %i.", clientName.c_str(), error);
            return error;
        }
        CallFunctionRemote(TRANSFER_PROGRAM_FILE_DATA_CALL, {remoteBytes(block.data(), want)});
        if (const std::int32_t answer = awaitAnswer(TRANSFER_PROGRAM_FILE_DATA_RET)) {
            tellTerminal("Failed data transfer for program file %s error %i.", clientName.c_str(), int(answer));
            return answer;
        }
        sent += want;
    }
    return 0;
}

} // namespace

int transferProgramFileToClient(const std::string& serverPath, const std::string& clientName)
{
    OpenFile file(serverPath);
    if (file.handle() <= 0) {
        // Fetched before tellTerminal, whose logging and sending could replace the last error.
        const int error = getLastZqError();
        tellTerminal("Could not find the program file %s on server.", serverPath.c_str());
        return error ? error : ERR_FILE_NOT_FOUND;
    }
    const std::int64_t size = getFileSize(file.handle());
    // The size travels as a 32-bit integer.
    if (size < 0 || size > INT32_MAX) {
        const int error = size < 0 ? getLastZqError() : ERR_RESULT_TOO_LARGE;
        tellTerminal("Failed processing file size for program file transfer of %s.", clientName.c_str());
        return error ? error : ERR_RESULT_TOO_LARGE;
    }
    logMessage(6, "Sending %s (%lld bytes) to the terminal as %s.", serverPath.c_str(), static_cast<long long>(size),
               clientName.c_str());
    // The range check above makes the cast to 32 bits lossless. sendBlocks must then deliver
    // exactly the number of bytes announced here.
    CallFunctionRemote(INIT_PROGRAM_FILE_TRANSFER_CALL, {remoteText(clientName.c_str()), remoteInt(std::int32_t(size))});
    if (const std::int32_t answer = awaitAnswer(INIT_PROGRAM_FILE_TRANSFER_RET)) {
        tellTerminal("Failed initiating program file transfer on client for %s error %i.", clientName.c_str(),
                     int(answer));
        return answer;
    }
    if (const int error = sendBlocks(file.handle(), size, clientName))
        return error;
    CallFunctionRemote(FINISH_PROGRAM_FILE_TRANSFER_CALL);
    if (const std::int32_t answer = awaitAnswer(FINISH_PROGRAM_FILE_TRANSFER_RET)) {
        tellTerminal("Failed to finish program file transfer %s error %i.", clientName.c_str(), int(answer));
        return answer;
    }
    return 0;
}

int startAlternateClientVersion()
{
    CallFunctionRemote(START_ALTERNATE_VERSION_CALL);
    // The request has to leave on the old session, and the reply is awaited after the hand-over
    // because the new library is the one that answers.
    handOverTerminalSession();
    if (ReceiveFunctionRemote(START_ALTERNATE_VERSION_RET) != 0)
        fatalExit(-1);
    logMessage(6, "The terminal's updated library has taken over the connection.");
    return 0;
}

// Successive calls go further each time. The first may return with the terminal's own copy
// running; if the handshake still finds another release, the second skips that step and sends the
// file; a third ends in the fatal error.
void updateClientLibrary(const std::string& platform, const std::string& configuration, const std::string& kind)
{
    char name[CLIENT_LIBRARY_PATH_SIZE];
    if (makeClientLibraryName(name, "", LIBRARY_VERSION, platform.c_str(), configuration.c_str(), kind.c_str()) != 0)
        updateFailed(std::string("Failed getting server path for client update dll."));
    const std::string library = name;
    // The terminal's texts make the name: only a bare one is sent or loaded.
    if (!isBareFileName(library.c_str(), CLIENT_LIBRARY_PATH_SIZE))
        updateFailed("Failed updating client dll %s.", library);
    // A terminal still of another release after our file was loaded will
    // not be helped by a second copy: asking again would loop for ever.
    if (g_updates.fileSent)
        updateFailed("Failed loading updated client dll %s.", library);
    // A copy the terminal kept from an earlier update is tried once.
    if (!g_updates.keptCopyTried) {
        g_updates.keptCopyTried = true;
        if (loadAlternateVersion(library, 0) == 0) {
            logMessage(6, "The terminal loaded its own copy of %s.", library.c_str());
            startAlternateClientVersion();
            return;
        }
    }
    const std::string& folder = processPaths().exeDirectory;
    if (folder.empty())
        updateFailed(std::string("Failed getting server path for client update dll."));
    // A folder with or without a closing slash gives the same path: "/a" and "/a/" both become
    // "/a/" plus the library name.
    const std::string path = folder + (folder.back() == '/' ? "" : "/") + library;
    const std::string signature = path + LIBRARY_SIGNATURE_SUFFIX;
    // Each failure below ends the process, so only a later call of this function can find the flag
    // set.
    g_updates.fileSent = true;
    // A missing signature is no error, and the library is then sent alone. A signature that exists
    // but cannot be sent is fatal.
    if (fileExists(signature) && transferProgramFileToClient(signature, library + LIBRARY_SIGNATURE_SUFFIX) != 0)
        updateFailed("Failed updating client dll %s.", library);
    if (transferProgramFileToClient(path, library) != 0)
        updateFailed("Failed updating client dll %s.", library);
    if (loadAlternateVersion(library, 1) != 0)
        updateFailed("Failed loading updated client dll %s.", library);
    startAlternateClientVersion();
}

} // namespace zq::server
