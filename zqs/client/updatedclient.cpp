/*
 * Receives a library file from the interpreter block by block, stores it, checks its signature and
 * passes the live session on to it. The three transfer requests share one transfer object and must
 * arrive as init, data, finish; a failed block drops the transfer, so a new init is needed.
 * Loading works from the stored file and leaves the loader's record in the host binding, and the
 * hand-over does nothing without that record. The last function runs on the receiving side: it
 * picks up the socket and reconnect id from the binding and restores the link before it answers
 * the interpreter.
 */
#include "zqs/client/updatedclient.h"

#include "zqs/client/clientutils.h"
#include "zqs/client/connectdialogs.h"
#include "zqs/client/listenerlink.h"
#include "zqs/client/mainloop.h"
#include "zqs/client/remote.h"
#include "zqs/client/sessions.h"
#include "zqs/client/transport.h"
#include "zqs/client/updatedialog.h"
#include "zqs/shared/actions.h"
#include "zqs/shared/barename.h"
#include "zqs/shared/errnums.h"
#include "zqs/shared/sslconn.h"
#include "zqs/shared/syserr.h"
#include "zqs/termmodel/hostbinding.h"
#include "zqs/windows/settings.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <memory>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace zq::client {
namespace {

// The one transfer that the three request functions work on. There is no table of transfers, so a
// second init replaces whatever was still open.
ProgramFileTransfer g_transfer;

extern "C" {
// Both types are applied to untyped pointers, so nothing checks them: they must match the
// signatures and C linkage of the updated library's exports.
typedef int (*SetUserNameExport)(const char* name);
typedef int (*StartUpdatedVersionExport)(int socket, const std::uint8_t* reconnectId);
}

// Before the version match the interpreter takes no log lines from us: what
// the update does goes to standard error as well.
void note(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
void note(int level, const char* format, ...)
{
    // Longer text is cut at 699 characters. The finished text goes on through "%s", so a percent
    // sign inside a file name is not taken as a format again.
    char text[700];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    logEvent(level, "%s", text);
    if (!transport().versionMatched)
        std::fprintf(stderr, "Veltrane! update: %s\n", text);
}

// The folder is ours, a real folder, and open to us alone.
int checkFolder(const std::string& folder)
{
    // lstat looks at the entry itself: a symbolic link to a folder shows up as a link and fails
    // the S_ISDIR test below.
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0) {
        setOsError(errno);
        return getLastZqError();
    }
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return ERR_INVALID_FILE_NAME;
    // Only group and other bits matter here: 0755 & 077 is 055, so the mode is tightened to 0700,
    // while a folder already at 0700 is left alone.
    if ((st.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0) {
        setOsError(errno);
        return getLastZqError();
    }
    return 0;
}

// Anything already present under the name counts as success, whatever its kind or mode. That is
// why updateFolder runs checkFolder on the last level.
int makeFolder(const std::string& path)
{
    if (::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST)
        return 0;
    setOsError(errno);
    return getLastZqError();
}

// Writes bytes to a temporary beside path (0600) and renames it into place.
int writeReplacing(const std::string& folder, const std::string& name, const std::vector<std::uint8_t>& bytes)
{
    // The temporary sits in the target folder so that the rename stays on one file system and
    // replaces the old file in one step. Its leading dot keeps it apart from transferred names,
    // which cannot start with one. mkostemp fills in the X characters in place.
    std::string temporary = folder + "/." + name + ".XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        setOsError(errno);
        return getLastZqError();
    }
    int error = 0;
    std::size_t done = 0;
    while (error == 0 && done < bytes.size()) {
        // write may take only part of the data, so done moves on by what was accepted and the loop
        // continues from there.
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A return of 0 sets no errno, so it is reported as a full disk instead of a stale
            // value.
            setOsError(n < 0 ? errno : ENOSPC);
            error = getLastZqError();
        } else {
            done += std::size_t(n);
        }
    }
    // The contents are flushed before the rename, so the final name is not given to data that has
    // yet to reach the disk.
    if (error == 0 && (::fchmod(fd, 0600) != 0 || ::fsync(fd) != 0)) {
        setOsError(errno);
        error = getLastZqError();
    }
    // The descriptor is closed on every path, but a close error counts only when nothing failed
    // earlier: the first error is the one returned.
    if (::close(fd) != 0 && error == 0) {
        setOsError(errno);
        error = getLastZqError();
    }
    if (error == 0 && ::rename(temporary.c_str(), (folder + "/" + name).c_str()) != 0) {
        setOsError(errno);
        error = getLastZqError();
    }
    // The rename comes last, so after any failure an older file under the final name is still
    // intact and only the temporary has to go.
    if (error != 0)
        ::unlink(temporary.c_str());
    return error;
}

// Succeeds only when the end of the file was reached within limit. The size is tested between
// blocks, so out can exceed limit by up to one 4096-byte buffer before the result is false. A
// symbolic link as the last path component fails to open.
bool readWhole(const std::string& path, std::string& out, std::size_t limit)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    out.clear();
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0 && out.size() <= limit)
        out.append(buffer, std::size_t(n));
    ::close(fd);
    return n == 0 && out.size() <= limit;
}

// Does not follow links, so a linked library counts as missing and a linked signature as absent.
bool regularFile(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The key of the certificate the interpreter proved in this session; null
// without a verified session.
EVP_PKEY* interpreterKey()
{
    // The verify result is also X509_V_OK when the peer sent no certificate, hence the separate
    // null test below. The returned key is borrowed from the certificate in the session: callers
    // must not free it or keep it beyond the connection.
    SslConnection* c = serverConnection();
    if (!c || !c->ssl() || SSL_get_verify_result(c->ssl()) != X509_V_OK)
        return nullptr;
    X509* certificate = SSL_get0_peer_certificate(c->ssl());
    return certificate ? X509_get0_pubkey(certificate) : nullptr;
}

// The phrases are written to follow "is" in the refusal message of loadUpdatedClient and to stand
// in brackets in its loading message.
const char* verdictText(UpdateVerdict verdict)
{
    switch (verdict) {
    case UpdateVerdict::SIGNED: return "signed by the interpreter's key";
    case UpdateVerdict::UNSIGNED_ALLOWED: return "not signed, taken because the settings allow unsigned updates";
    case UpdateVerdict::MISSING: return "not there";
    case UpdateVerdict::NOT_SIGNED: return "not signed";
    case UpdateVerdict::BAD_SIGNATURE: return "not signed by the interpreter's key";
    }
    return "";
}

} // namespace

bool isBareUpdateName(const char* name) { return isBareFileName(name, MAX_UPDATE_NAME_LENGTH); }

int updateFolder(std::string& folder)
{
    char base[512];
    if (int e = getLocalAppDataFolder(base, sizeof base))
        return e;
    std::string path = base;
    // Each missing level is made private; an existing parent is left as it is.
    for (std::size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1))
        if (int e = makeFolder(path.substr(0, at)))
            return e;
    // The name is appended without a separator, so the base has to end in a slash. With "/a/b/"
    // the loop above makes "/a" and "/a/b", and this gives "/a/b/updates".
    path += UPDATE_FOLDER_NAME;
    if (int e = makeFolder(path))
        return e;
    if (int e = checkFolder(path))
        return e;
    // The caller's string is set only after every check has passed; on an error it keeps its old
    // value.
    folder = path;
    return 0;
}

// ---- ProgramFileTransfer ---------------------------------------------------------------

int ProgramFileTransfer::begin(const char* name, std::int64_t size)
{
    // Runs before the checks, so even a refused announcement ends the transfer that was open.
    abandon();
    if (!isBareUpdateName(name))
        return ERR_INVALID_FILE_NAME;
    // Size 0 is accepted: such a transfer can finish without any block and stores an empty file.
    if (size < 0 || size > MAX_PROGRAM_FILE_BYTES)
        return ERR_OUT_OF_MEMORY;
    try {
        // The whole announced size is reserved now, so a lack of memory shows up here and later
        // appends within that size need no reallocation.
        m_data.reserve(std::size_t(size));
    } catch (const std::bad_alloc&) {
        return ERR_OUT_OF_MEMORY;
    }
    m_name = name;
    m_size = size;
    m_active = true;
    return 0;
}

int ProgramFileTransfer::append(const std::uint8_t* bytes, std::int64_t length)
{
    // The block is compared with what is left, not added to a total, so a huge length cannot
    // overflow. With 10000 announced and 8192 received, 1808 bytes still fit and 1809 drop the
    // transfer.
    if (!m_active || length < 0 || (length > 0 && !bytes) || length > m_size - received()) {
        abandon();
        return ERR_RESULT_TOO_LARGE;
    }
    m_data.insert(m_data.end(), bytes, bytes + length);
    return 0;
}

int ProgramFileTransfer::finish(const std::string& folder)
{
    if (!m_active || received() != m_size) {
        abandon();
        return ERR_RESULT_TOO_LARGE;
    }
    // The write must come before abandon, which clears the name and the bytes. The name was
    // checked in begin, so the result stays directly inside folder.
    const int error = writeReplacing(folder, m_name, m_data);
    abandon();
    return error;
}

void ProgramFileTransfer::abandon()
{
    m_active = false;
    m_name.clear();
    m_size = 0;
    // Swapping with an empty vector gives the memory back; clear() would keep the capacity, which
    // can be as much as 256 MiB.
    std::vector<std::uint8_t>().swap(m_data);
}

// ---- signatures ------------------------------------------------------------------------

bool fileSignatureVerifies(const std::string& path, const std::string& signaturePath, EVP_PKEY* key)
{
    // A DER signature of any key this installation may use is far below this.
    constexpr std::size_t MAX_SIGNATURE_BYTES = 16384;
    std::string signature;
    // Without a key, or with an unreadable, oversized or empty signature, the answer is false
    // before the library itself is opened.
    if (!key || !readWhole(signaturePath, signature, MAX_SIGNATURE_BYTES) || signature.empty())
        return false;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    bool ok = context && EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr, key) == 1;
    // The library is hashed in 64 KiB pieces, so it never has to fit in memory as a whole.
    std::vector<std::uint8_t> buffer(65536);
    ssize_t n = 0;
    while (ok && (n = ::read(fd, buffer.data(), buffer.size())) > 0)
        ok = EVP_DigestVerifyUpdate(context.get(), buffer.data(), std::size_t(n)) == 1;
    ::close(fd);
    // n is 0 only at the end of the file, so a read error cannot pass off a partial hash as
    // complete. The final call returns 1 for a match and 0 or a negative value otherwise, hence
    // the exact comparison.
    ok = ok && n == 0 &&
         EVP_DigestVerifyFinal(context.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                               signature.size()) == 1;
    // A failed verification leaves entries in this thread's OpenSSL error queue. SSL_get_error
    // consults the same queue, so leftovers could make a later TLS operation look failed.
    ERR_clear_error();
    return ok;
}

UpdateVerdict checkUpdatedLibrary(const std::string& path, EVP_PKEY* key, bool acceptUnsigned)
{
    if (!regularFile(path))
        return UpdateVerdict::MISSING;
    const std::string signature = path + SIGNATURE_SUFFIX;
    UpdateVerdict verdict = UpdateVerdict::NOT_SIGNED;
    if (regularFile(signature))
        verdict = fileSignatureVerifies(path, signature, key) ? UpdateVerdict::SIGNED : UpdateVerdict::BAD_SIGNATURE;
    // The setting overrides a signature that does not verify as well as an absent one, but not a
    // missing library, which has already returned. A good signature keeps its own verdict.
    if (verdict != UpdateVerdict::SIGNED && acceptUnsigned)
        return UpdateVerdict::UNSIGNED_ALLOWED;
    return verdict;
}

bool updateMayLoad(UpdateVerdict verdict)
{
    // Lists what is accepted, so a verdict added to the enum later is refused until it is named
    // here.
    return verdict == UpdateVerdict::SIGNED || verdict == UpdateVerdict::UNSIGNED_ALLOWED;
}

bool acceptUnsignedUpdates()
{
    std::string value;
    // Only the exact text "1" switches this on; a failed lookup or a value such as "true" leaves
    // it off.
    return exchangeConfigValue(true, "Update", "AcceptUnsigned", value) && value == "1";
}

// ---- the requests ----------------------------------------------------------------------

int initProgramFileTransfer(const char* name, std::int32_t size)
{
    if (host().remoteMode == 0) {
        note(2, "A library update is only taken in client/server mode.");
        return ERR_TERMINAL_NOT_AVAILABLE;
    }
    const int error = g_transfer.begin(name, size);
    if (error != 0) {
        // A refused name may be null or of any length, so it is replaced or cut here. The success
        // message needs neither, because begin has checked the name.
        note(2, "The file transfer of %.200s (%i bytes) was refused: error %i.", name ? name : "", int(size), error);
        return error;
    }
    note(6, "Receiving %s (%i bytes).", name, int(size));
    showUpdateDialog(name, size);
    return 0;
}

int transferProgramFileData(const std::uint8_t* bytes, std::int32_t length)
{
    const int error = g_transfer.append(bytes, length);
    if (error != 0) {
        note(2, "A block of %i bytes goes beyond the announced size: the transfer is dropped.", int(length));
        // append has already dropped the transfer, so the dialog would otherwise stay open for a
        // transfer that no longer exists.
        closeUpdateDialog();
        return error;
    }
    setUpdateProgress(g_transfer.received());
    return 0;
}

int finishProgramFileTransfer()
{
    closeUpdateDialog();
    // These are copies because finish and abandon reset the transfer, and the messages below still
    // need the old values.
    const std::string name = g_transfer.name();
    const std::int64_t received = g_transfer.received(), size = g_transfer.size();
    std::string folder;
    // Without a usable folder finish is not called, so the transfer has to be abandoned here to
    // release its bytes.
    int error = updateFolder(folder);
    if (error != 0)
        g_transfer.abandon();
    else
        error = g_transfer.finish(folder);
    if (error == ERR_RESULT_TOO_LARGE)
        note(2, "The transfer of %s ended after %lld of %lld bytes: nothing was written.", name.c_str(),
             static_cast<long long>(received), static_cast<long long>(size));
    else if (error != 0)
        note(2, "%s could not be written to the update folder: error %i.", name.c_str(), error);
    else
        note(6, "Stored %s in %s.", name.c_str(), folder.c_str());
    return error;
}

int loadUpdatedClient(const char* name, std::int32_t flag)
{
    HostBinding& h = host();
    // Cleared first, so after a refused or failed load the hand-over finds no record, not one from
    // an earlier load.
    h.updatedClient = nullptr;
    if (h.remoteMode == 0 || !h.updateLoader) {
        note(2, "The host of this terminal cannot load an updated library.");
        return -1;
    }
    if (!isBareUpdateName(name)) {
        note(2, "The library name %.200s is refused: only bare names are loaded.", name ? name : "");
        return -1;
    }
    std::string folder;
    if (int e = updateFolder(folder))
        return e;
    const std::string path = folder + "/" + name;
    // The key comes from the current link, so this must run while the session is up. Without a
    // verified session the key is null: a library with a signature file is then judged
    // BAD_SIGNATURE, and only the unsigned setting lets it load.
    const UpdateVerdict verdict = checkUpdatedLibrary(path, interpreterKey(), acceptUnsignedUpdates());
    if (!updateMayLoad(verdict)) {
        // A missing library is reported by the return value alone, without a log line.
        if (verdict != UpdateVerdict::MISSING)
            note(1, "The updated library %s is %s: it is not loaded.", path.c_str(), verdictText(verdict));
        return -1;
    }
    note(6, "Loading the updated library %s (%s).", path.c_str(), verdictText(verdict));
    h.updatedClient = h.updateLoader(path.c_str(), flag != 0 ? 1 : 0);
    if (!h.updatedClient)
        note(2, "The host did not load %s.", path.c_str());
    return h.updatedClient ? 0 : -1;
}

void handOverToUpdatedClient()
{
    HostBinding& h = host();
    if (!h.updatedClient) {
        note(2, "No updated library is loaded: the hand-over is ignored.");
        return;
    }
    // The record is read as an array of pointers. The module word may be null and setUserName may
    // not be exported; either way the user name is skipped and the hand-over goes on.
    void* const* record = static_cast<void* const*>(h.updatedClient);
    if (void* module = record[UPDATED_CLIENT_MODULE_WORD])
        if (auto setName = reinterpret_cast<SetUserNameExport>(::dlsym(module, "setUserName")))
            setName(h.userName);
    // From here this library has no link, so whatever needs the interpreter must come earlier. A
    // result of -1 is passed on as it is and sends the new library to the listener.
    const int socket = releaseServerSocket(HANDOVER_TLS_LIMIT_MS);
    note(6, socket >= 0 ? "The TLS session with the interpreter ended cleanly; handing over the connection."
                        : "The TLS session with the interpreter did not end cleanly; the updated library "
                          "reconnects through the listener.");
    setExitFlags(EXIT_FLAG_HANDED_OVER);
    if (auto start = reinterpret_cast<StartUpdatedVersionExport>(record[UPDATED_CLIENT_START_WORD]))
        start(socket, h.reconnectId.data());
    shutdownTerminal(false);
}

void reconnectUpdatedClient()
{
    HostBinding& h = host();
    // The socket is taken out of the binding at once, so this function alone is responsible for it
    // and a later call would find -1.
    const int socket = h.inheritedSocket;
    h.inheritedSocket = -1;
    h.successor = false;
    prepareListenerConnection(true);
    std::unique_ptr<SslConnection> connection;
    if (socket >= 0) {
        setConnectionDialogDetails("Re-establishing SSL link with updated client.");
        std::string error;
        // If the socket cannot be made non-blocking, the handshake is not tried and the empty
        // connection takes the same failure path below, where the socket is closed.
        if (setNoBlock(socket) == 0)
            connection = connectInterpreterTls(socket, HANDOVER_TLS_LIMIT_MS, error);
        if (!connection) {
            note(2, "Error negotiating SSL handshake %s", error.c_str());
            closeSocket(socket);
        }
    }
    if (connection) {
        // The connection takes over closing the socket from here on. The protocol name is logged
        // before the move, which leaves the local pointer empty.
        connection->setCloseSocket(true);
        note(6, "The updated library has the connection (%s).", connection->protocolName());
        adoptServerConnection(std::move(connection));
        closeConnectionDialog();
    } else {
        // The interpreter meets us through the listener with the same id.
        note(2, "The updated library meets the interpreter again through the listener.");
        reconnectWithoutConnection();
    }
    // Sent last on both paths, because the reply needs a working link to travel over.
    CallFunctionRemote(START_ALTERNATE_VERSION_RET, {});
}

} // namespace zq::client
