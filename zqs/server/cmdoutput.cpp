/*
 * Turns file references typed in commands into open descriptors, sends listings to a file or the
 * console, and keeps a private folder for work files. A reference is parsed, qualified, translated
 * to an OS path and opened; create and append also take a share lock that g_locked remembers, so
 * those descriptors must go back through closeFileRef. ListingOutput builds on this and cuts its
 * text into lines. Screen requests for the console meet in consoleScreenRequest. The reference
 * functions return positive error numbers, while ListingOutput and protectCommand return them
 * negated.
 */
#include "zqs/server/cmdoutput.h"

#include "zqs/compiler/keywords.h"
#include "zqs/files/channels_share.h"
#include "zqs/files/channels_window.h"
#include "zqs/files/open.h"
#include "zqs/files/share.h"
#include "zqs/link/stubs.h"
#include "zqs/runtime/drives.h"
#include "zqs/runtime/fatal.h"
#include "zqs/server/cmdtable.h"
#include "zqs/shared/errnums.h"
#include "zqs/shared/file_os.h"
#include "zqs/shared/log.h"
#include "zqs/shared/syserr.h"
#include "zqs/shared/zqassert.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace zq {

namespace {

// While this is null, console lines of a listing go to the log instead.
ConsoleTextWriter g_consoleWriter = nullptr;
// Empty until sessionWorkFolder succeeds, and empty again after removeSessionWorkFolder.
std::string g_workFolder;

// Records the OS error, then reads it back as a language error number. The fallback keeps a
// failure from being returned as 0, which callers take for success.
int osError(int err)
{
    setOsError(err);
    int e = getLastZqError();
    return e != 0 ? e : ERR_FILE_NOT_FOUND;
}

// A descriptor handed out for a file held under its share lock, and the
// file handle that holds the lock.
struct LockedReference {
    // A duplicate of the handle's own descriptor. The user may close it without closing the
    // handle, so the two are tracked together.
    int fd;
    int handle;
};
std::vector<LockedReference> g_locked;

int lastError(int fallback)
{
    const int e = getLastZqError();
    return e != 0 ? e : fallback;
}

// Opens (creating a missing file, never emptying it first) and takes the
// share lock; only then is the file emptied for a create. A reservation
// placeholder counts as a missing file. The descriptor, or -1 with error.
// Drops the locks of descriptors their user closed with a plain close
// (the number gone, or reused for another file).
void sweepClosedReferences()
{
    for (auto it = g_locked.begin(); it != g_locked.end();) {
        struct stat mine {}, held {};
        // Both descriptors must still refer to the same device and inode. If descriptor 7 was
        // closed and the number now belongs to another file, the inodes differ and the old lock is
        // dropped.
        const int heldFd = systemDescriptor(it->handle);
        const bool open = ::fstat(it->fd, &mine) == 0 && heldFd >= 0 && ::fstat(heldFd, &held) == 0 &&
                          mine.st_dev == held.st_dev && mine.st_ino == held.st_ino;
        if (open) {
            ++it;
            continue;
        }
        releaseShareLock(it->handle);
        closeFile(it->handle);
        // erase returns the next entry, so the iterator must not be advanced here as it is in the
        // branch above.
        it = g_locked.erase(it);
    }
}

// Returns a duplicate descriptor and records it in g_locked together with the handle that keeps
// the lock. On failure it returns -1 with error set, and the handle is closed again on each path.
int openUnderShareLock(const char* osPath, const char* languageName, bool empty, int& error)
{
    // Stale entries go first, so that a lock left behind by a plain close does not stand in the
    // way of this open.
    sweepClosedReferences();
    const int h = openFile(osPath, 2, OFW_USE);
    if (h < 0) {
        error = lastError(ERR_FILE_NOT_FOUND);
        return -1;
    }
    if (isRegularHandle(h) == 1) {
        if (int r = takeShareLock(languageName, h, SHAREMODE_NOSHR, OFW_USE); r != 0) {
            closeFile(h);
            error = r;
            return -1;
        }
        // A placeholder is emptied even for an append, so its marker never stays in front of the
        // new text.
        if (hasReserveMarker(h) == 1)
            empty = true;
    }
    const int fd = systemDescriptor(h);
    // The caller gets its own descriptor, so closing it leaves the handle, and the lock held
    // through it, in place until closeFileRef or the sweep.
    int copy = fd >= 0 ? ::fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1;
    // The truncation waits until the lock is held, so a file in use by someone else keeps its
    // contents. EINVAL is accepted because targets such as devices cannot be truncated.
    if (copy >= 0 && empty && ::ftruncate(copy, 0) != 0 && errno != EINVAL) {
        setOsError(errno);
        ::close(copy);
        copy = -1;
    }
    if (copy < 0) {
        if (fd >= 0 && errno != 0)
            setOsError(errno);
        error = lastError(ERR_FILE_NOT_FOUND);
        releaseShareLock(h);
        closeFile(h);
        return -1;
    }
    g_locked.push_back(LockedReference{copy, h});
    return copy;
}

// Language name -> full language name and OS path: 0 or the error.
int qualifiedPaths(const char* name, char full[PATH_BUFFER], char os[PATH_BUFFER])
{
    if (qualifyFileName(name, full, PATH_BUFFER) != 0 || !languageToOsName(full, os)) {
        int e = getLastZqError();
        return e != 0 ? e : ERR_FILE_NOT_FOUND;
    }
    return 0;
}

// write may take only part of the data: if 4 of 10 bytes go out, the loop continues with the other
// 6. An interrupted call is repeated, and for other errors errno is left for the caller.
bool writeAll(int fd, const char* data, std::size_t length)
{
    while (length > 0) {
        ssize_t n = ::write(fd, data, length);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

const char* programKindExtension(int kind)
{
    static constexpr const char* EXTENSIONS[] = {"", "qvs", "qvo", "qv", "zqs", "zqo", "zq"};
    if (kind < 0 || kind > 6)
        ::zq::assertionFailed("bad suffix type given", __FILE__, __LINE__);
    // Repeats the test so that the table is not read out of range should the assertion return.
    if (kind < 0 || kind > 6)
        return "";
    return EXTENSIONS[kind];
}

// The first character is the mode mark and is skipped whatever it is; one that is neither ">" nor
// "~" means read. For ">>LOG" p becomes 2, so consumed is 2 plus the length the name parser used,
// and the caller can go on reading after the reference.
int parseFileRef(const char* text, int& consumed, int& mode, std::string& name)
{
    consumed = 0;
    mode = FILEREF_READ;
    if (text == nullptr || *text == '\0')
        return ERR_FILE_NOT_FOUND;
    int p = 1;
    switch (text[0]) {
    case '>':
        mode = FILEREF_CREATE;
        if (text[1] == '>') {
            mode = FILEREF_APPEND;
            ++p;
        }
        break;
    case '~':
        mode = FILEREF_DELETE;
        break;
    default:
        break;
    }
    char word[PATH_BUFFER];
    int used = 0;
    if (parseFileNameWord(text + p, &used, word) != 0) {
        int e = getLastZqError();
        return e != 0 ? e : ERR_FILE_NOT_FOUND;
    }
    if (word[0] == '\0')
        return ERR_FILE_NOT_FOUND;
    name = word;
    consumed = p + used;
    return 0;
}

int openFileRef(const char* osPath, int mode, int& handle) { return openFileRef(osPath, mode, handle, nullptr); }

int openFileRef(const char* osPath, int mode, int& handle, const char* languageName)
{
    handle = -1;
    switch (mode) {
    case FILEREF_READ: {
        // A plain read takes no share lock and leaves no entry in g_locked.
        int fd = ::open(osPath, O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return osError(errno);
        handle = fd;
        return 0;
    }
    case FILEREF_CREATE: {
        int error = 0;
        int fd = openUnderShareLock(osPath, languageName, true, error);
        if (fd < 0)
            return error;
        handle = fd;
        return 0;
    }
    case FILEREF_APPEND: {
        int error = 0;
        int fd = openUnderShareLock(osPath, languageName, false, error);
        if (fd < 0)
            return error;
        off_t end = ::lseek(fd, 0, SEEK_END);
        if (end > 0) {
            char last = 0;
            // A trailing Ctrl-Z would stand between the old and the new text. A file of 100 bytes
            // ending in one is cut to 99, and the position is then moved back from 100 to 99, as
            // truncating does not move it and the next write would leave a gap.
            if (::pread(fd, &last, 1, end - 1) == 1 && last == CTRL_Z) {
                if (::ftruncate(fd, end - 1) != 0) {
                    int err = errno;
                    closeFileRef(fd);
                    return osError(err);
                }
                ::lseek(fd, 0, SEEK_END);
            }
        }
        handle = fd;
        return 0;
    }
    case FILEREF_DELETE:
        if (::unlink(osPath) != 0)
            return osError(errno);
        return 0;
    default:
        ::zq::assertionFailed("bad FILEREF mode", __FILE__, __LINE__);
        return ERR_ILLEGAL_PARAMETER;
    }
}

// handle stays -1 on failure and also after a successful delete. The mode is stored before the
// open, so it is set even if the open then fails.
int openFileRefByName(const char* text, int& consumed, int& handle, int* modeOut)
{
    handle = -1;
    int mode = 0;
    std::string name;
    if (int e = parseFileRef(text, consumed, mode, name); e != 0)
        return e;
    char full[PATH_BUFFER];
    char os[PATH_BUFFER];
    if (int e = qualifiedPaths(name.c_str(), full, os); e != 0)
        return e;
    if (modeOut)
        *modeOut = mode;
    return openFileRef(os, mode, handle, full);
}

// Closes the duplicate before releasing the lock, so the file is no longer writable through it
// when others can lock it. The lock is released even if close reports an error. Read descriptors
// have no entry and are just closed, and a negative handle is ignored.
int closeFileRef(int handle)
{
    if (handle < 0)
        return 0;
    int e = ::close(handle) == 0 ? 0 : osError(errno);
    for (auto it = g_locked.begin(); it != g_locked.end(); ++it) {
        if (it->fd != handle)
            continue;
        releaseShareLock(it->handle);
        closeFile(it->handle);
        g_locked.erase(it);
        break;
    }
    return e;
}

ConsoleTextWriter setConsoleTextWriter(ConsoleTextWriter writer)
{
    ConsoleTextWriter old = g_consoleWriter;
    g_consoleWriter = writer;
    return old;
}

// An error from this last flush is lost; callers who need it must call close themselves.
ListingOutput::~ListingOutput() { close(); }

// A null or blank target selects the console. Otherwise the descriptor belongs to this object
// until close, and an earlier target is finished first.
int ListingOutput::open(const char* target, bool replace, int recordLength)
{
    close();
    m_recordLength = recordLength > 0 ? recordLength : DEFAULT_LISTING_RECORD_LENGTH;
    m_line.clear();
    if (target == nullptr)
        return 0;
    while (*target == ' ')
        ++target;
    if (*target == '\0')
        return 0;
    std::string text = target;
    // A bare name gets its mark here: "LIST.TXT" becomes ">LIST.TXT" with replace and ">>LIST.TXT"
    // without. A leading "~" is prefixed too, so a listing target cannot delete a file.
    if (text[0] != '>' && text[0] != '<')
        text = (replace ? ">" : ">>") + text;
    int consumed = 0;
    int handle = -1;
    int mode = 0;
    int e = openFileRefByName(text.c_str(), consumed, handle, &mode);
    if (e != 0)
        return -e;
    // A "<" target gets this far as a read reference and is turned down, after its descriptor is
    // closed.
    if (mode != FILEREF_CREATE && mode != FILEREF_APPEND) {
        closeFileRef(handle);
        return -ERR_ILLEGAL_PARAMETER;
    }
    m_fd = handle;
    return 0;
}

int ListingOutput::flushLine()
{
    int e = 0;
    if (m_fd >= 0) {
        // A listing file ends its lines as display files do.
        m_line += "\r\n";
        if (!writeAll(m_fd, m_line.data(), m_line.size()))
            e = -osError(errno);
    } else if (g_consoleWriter) {
        g_consoleWriter(m_line);
    } else {
        logMessage(8, "Console output: %s", m_line.c_str());
    }
    // The line is dropped even when writing failed, so a later close does not send it again.
    m_line.clear();
    return e;
}

// Text is collected across calls until a line end or the record length. With a length of 80, 200
// characters without a line end give two lines of 80 and leave 40 waiting, which go out now only
// if finalLineEnd is set. Carriage returns are dropped because flushLine adds its own to files.
int ListingOutput::write(const char* text, int length, bool finalLineEnd)
{
    for (int i = 0; i < length; ++i) {
        const char c = text[i];
        if (c == '\r')
            continue;
        if (c == '\n') {
            if (int e = flushLine(); e != 0)
                return e;
            continue;
        }
        m_line.push_back(c);
        if (static_cast<int>(m_line.size()) >= m_recordLength)
            if (int e = flushLine(); e != 0)
                return e;
    }
    if (finalLineEnd && !m_line.empty())
        return flushLine();
    return 0;
}

int ListingOutput::writeBytes(const char* data, int length)
{
    if (m_fd < 0)
        return write(data, length, false);
    // The pending line goes out first to keep the output in order. The bytes after it are written
    // as they are, without wrapping or added line ends.
    if (!m_line.empty())
        if (int e = flushLine(); e != 0)
            return e;
    if (length > 0 && !writeAll(m_fd, data, static_cast<std::size_t>(length)))
        return -osError(errno);
    return 0;
}

int ListingOutput::close()
{
    int e = 0;
    if (!m_line.empty())
        e = flushLine();
    if (m_fd >= 0) {
        // The first error is kept: a failed close is reported only if the flush succeeded.
        // Clearing m_fd afterwards makes a second close harmless.
        if (int c = closeFileRef(m_fd); c != 0 && e == 0)
            e = -c;
        m_fd = -1;
    }
    return e;
}

int consoleScreenRequest(int operation, float row, float column, const char* text)
{
    // Nothing reaches the terminal before the version handshake.
    if (!versionMatched())
        return 0;
    server::ScreenArgs args;
    args.operation = operation;
    args.row = row;
    args.column = column;
    if (text) {
        args.length = static_cast<std::int32_t>(std::strlen(text));
        // The view includes the terminating zero while length does not: "OK" has length 2 and a
        // view of 3 bytes.
        args.data = server::ByteView(reinterpret_cast<const std::uint8_t*>(text), std::strlen(text) + 1);
    }
    ufcb* console = currentFileChain().head;
    if (console == nullptr)
        return server::screenRequest(args, nullptr);
    args.attribute = &console->ufattr;
    WindowBlock block = windowBlockOf(*console);
    const int result = server::screenRequest(args, &block);
    // The request works on a separate block, so its state must be copied back to the console's
    // channel or the next request would start from old values.
    applyWindowBlock(*console, block);
    return result;
}

// value travels as the row and number as the column, whatever the operation takes them to mean.
void sendConsoleScreenOperation(int operation, int value, float number)
{
    consoleScreenRequest(operation, static_cast<float>(value), number);
}

void consoleLineFeed() { consoleScreenRequest(SCREEN_OP_SCROLL_UP, -1, 0); }

int consoleRows()
{
    constexpr int DEFAULT_ROWS = 24;
    const ufcb* console = currentFileChain().head;
    // Falls back to 24 rows when there is no console or it has no usable row count yet.
    return console && console->ufrows >= 1 ? static_cast<int>(console->ufrows) : DEFAULT_ROWS;
}

void showConsoleText(int row, const std::string& text)
{
    consoleScreenRequest(SCREEN_OP_TEXT, static_cast<float>(row < 0 ? 0 : row), 0, text.c_str());
}

void consoleAlert(const std::string& line, bool echoOff)
{
    consoleScreenRequest(SCREEN_OP_ALERT, -1, 0);
    if (!echoOff)
        return;
    // Rows count from 0, so on 24 rows the line is written at row 23, and the line feed then
    // scrolls it up.
    showConsoleText(consoleRows() - 1, line);
    consoleLineFeed();
}

// Takes the name and option separated by blanks, a comma or both, so "A.DAT READ" and "A.DAT ,
// READ" parse alike. The option word is uppercased before the lookup.
int protectCommand(const char* arguments)
{
    const char* p = arguments ? arguments : "";
    while (*p == ' ')
        ++p;
    std::string name;
    while (*p && *p != ' ' && *p != ',')
        name.push_back(*p++);
    while (*p == ' ')
        ++p;
    if (*p == ',')
        ++p;
    while (*p == ' ')
        ++p;
    if (name.find('*') != std::string::npos)
        return 0;
    char full[PATH_BUFFER];
    if (qualifyFileName(name.c_str(), full, PATH_BUFFER) != 0) {
        int e = getLastZqError();
        return -(e != 0 ? e : ERR_FILE_NOT_FOUND);
    }
    std::string word;
    while (*p && *p != ' ' && *p != ',')
        word.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(*p++))));
    const int option = word.empty() ? 0 : lookupKeyword(word, commandOptionTable);
    const int code = commandOptionCode(option);
    int e = 0;
    char os[PATH_BUFFER];
    switch (code) {
    case OPT_RESERVE:
        e = shareReserve(full);
        break;
    case OPT_RELEASE:
        if (shareReleaseReservation(full) != 0) {
            e = getLastZqError();
            if (e == 0)
                e = ERR_FILE_NOT_FOUND;
        }
        break;
    case OPT_READ:
    case OPT_WRITE: {
        if (!languageToOsName(full, os)) {
            e = getLastZqError();
            break;
        }
        struct stat st {};
        // This must come before the READ check, whose open would create a missing file.
        if (::stat(os, &st) != 0) {
            e = osError(errno);
            break;
        }
        // READ: nobody may hold the file in a way that conflicts with
        // reading it under the shared-file protocol.
        if (code == OPT_READ) {
            int handle = -1;
            // Append is used because a read open takes no share lock, while a create would empty
            // the file.
            if ((e = openFileRef(os, FILEREF_APPEND, handle, full)) != 0)
                break;
            closeFileRef(handle);
        }
        // READ clears all three write bits and WRITE sets only the owner's: 0664 becomes 0444, and
        // 0444 becomes 0644. The mask below strips the file type bits that stat includes.
        mode_t m = code == OPT_READ ? (st.st_mode & ~static_cast<mode_t>(0222)) : (st.st_mode | S_IWUSR);
        if (::chmod(os, m & 07777) != 0)
            e = osError(errno);
        break;
    }
    default:
        return 0;
    }
    // Brings the error to a positive number, so the comparisons below match and the return can
    // negate it.
    if (e < 0)
        e = -e;
    if (e == ERR_LOCK_TIMEOUT || e == ERR_SHARING_VIOLATION) {
        logMessage(6, "PROTECT: %s is in use", full);
        recordFailingFile(full, -1);
        setLastShareConflictName(full);
    }
    return e == 0 ? 0 : -e;
}

// The folder is made once and then reused, so parent matters only until a call succeeds. Without
// it TMPDIR is used, then /tmp. On failure the result is empty and the next call tries again.
const std::string& sessionWorkFolder(const char* parent)
{
    if (!g_workFolder.empty())
        return g_workFolder;
    std::string base = parent && *parent ? parent : "";
    if (base.empty()) {
        const char* tmp = std::getenv("TMPDIR");
        base = tmp && *tmp ? tmp : "/tmp";
    }
    std::string pattern = base + "/zqsession-XXXXXX";
    std::string buffer = pattern;
    // mkdtemp creates the folder with mode 0700.
    if (::mkdtemp(buffer.data()) != nullptr)
        g_workFolder = buffer;
    else
        logMessage(1, "Session work folder under %s not created: %s", base.c_str(), std::strerror(errno));
    return g_workFolder;
}

// Returns a descriptor the caller must close, or -1 with the error set and pathOut empty. The name
// must be a single path component, which keeps the file inside the session folder.
int createWorkFile(const char* name, std::string& pathOut)
{
    pathOut.clear();
    const std::string& folder = sessionWorkFolder();
    if (folder.empty() || name == nullptr || *name == '\0' || std::strchr(name, '/') != nullptr ||
        std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) {
        setLanguageError(ERR_ILLEGAL_PARAMETER);
        return -1;
    }
    std::string path = folder + "/" + name;
    // O_EXCL makes an existing name fail instead of being reused, and mode 0600 limits access to
    // the owner.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        setOsError(errno);
        return -1;
    }
    pathOut = path;
    return fd;
}

// Removes the direct entries only; a subfolder would make rmdir fail and stay on disk. The name is
// forgotten either way, so a later sessionWorkFolder makes a new folder.
void removeSessionWorkFolder()
{
    if (g_workFolder.empty())
        return;
    if (DIR* d = ::opendir(g_workFolder.c_str())) {
        while (dirent* e = ::readdir(d)) {
            if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0)
                continue;
            std::string path = g_workFolder + "/" + e->d_name;
            ::unlink(path.c_str());
        }
        ::closedir(d);
    }
    ::rmdir(g_workFolder.c_str());
    g_workFolder.clear();
}

} // namespace zq
