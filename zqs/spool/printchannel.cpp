#include "zqs/spool/printchannel.h"

#include "zqs/files/channels_share.h"
#include "zqs/files/closech.h"
#include "zqs/files/dirlist.h"
#include "zqs/files/fileactions.h"
#include "zqs/files/handles.h"
#include "zqs/files/open.h"
#include "zqs/files/oscmd.h"
#include "zqs/files/printsubst.h"
#include "zqs/files/recio.h"
#include "zqs/link/remote.h"
#include "zqs/link/stubs.h"
#include "zqs/runtime/common.h"
#include "zqs/runtime/config.h"
#include "zqs/runtime/drives.h"
#include "zqs/runtime/interp.h"
#include "zqs/runtime/session.h"
#include "zqs/runtime/subst.h"
#include "zqs/runtime/utils.h"
#include "zqs/shared/errnums.h"
#include "zqs/shared/file_os.h"
#include "zqs/shared/log.h"
#include "zqs/shared/printcalls.h"
#include "zqs/shared/syserr.h"
#include "zqs/spool/spoolcmd.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <span>
#include <string_view>
#include <sys/stat.h>
#include <strings.h>
#include <unistd.h>
#include <vector>

namespace zq {
namespace {

constexpr int MAX_DOCUMENT_NAME = 511;
constexpr int PRINT_SCREEN_CHANNEL = 254;
constexpr int PENDING_CANCELED_CHOICE = 30;

int g_redirection = -1;
PrinterOpenSettings g_openSettings;

int lastError()
{
    int e = getLastZqError();
    return e ? e : ERR_UNKNOWN_SYSTEM;
}

bool option(int n) { return configSettings().options[n] != 0; }

// ---- the terminal's print jobs ----

// A reply that did not come: 4620, or 0 when the link was already known to
// be lost (the print then goes nowhere, as everything else on that link).
int missingReply(bool lostBefore) { return lostBefore ? 0 : ERR_CONNECTION_FAILURE; }
bool linkLost() { return server::connectionState() == server::CONNECTION_FAILED; }

// The reply's values come through the link's unpacking of PRINTER_OPEN_RET,
// which reads them with the shared table (printcalls.h).
int openTerminalJob(const PrinterOpenRequest& request, PrinterOpenReply& reply)
{
    const bool lost = linkLost();
    auto a = printerOpenArgs(request);
    server::CallFunctionRemote(PRINTER_OPEN_CALL, {a[0], a[1], a[2], a[3]});
    char printer[MAX_PRINTER_TEXT] = {};
    std::int32_t used = 0;
    reply = PrinterOpenReply();
    if (server::ReceiveFunctionRemote(PRINTER_OPEN_RET,
                                      {server::outInt(&reply.result), server::outInt(&reply.job),
                                       server::outBytes(printer, MAX_PRINTER_TEXT - 1, &used),
                                       server::outInt(&reply.paperBin), server::outInt(&reply.mediaType)}) != 0) {
        reply = PrinterOpenReply();
        reply.result = missingReply(lost);
        return reply.result;
    }
    reply.printer.assign(printer, std::strlen(printer));
    return reply.result;
}

int closeTerminalJob(const PrinterCloseRequest& request)
{
    const bool lost = linkLost();
    auto a = printerCloseArgs(request);
    server::CallFunctionRemote(PRINTER_CLOSE_CALL, {a[0], a[1], a[2], a[3]});
    std::int32_t result = 0;
    if (server::ReceiveFunctionRemote(PRINTER_CLOSE_RET, {server::outInt(&result)}) != 0)
        return missingReply(lost);
    return result;
}

void abandonTerminalJob(const ufcb& u)
{
    if (u.ufprintkind <= PRINT_KIND_SPOOL)
        return;
    PrinterCloseRequest request;
    request.job = u.ufprintjob;
    request.cancel = 1;
    closeTerminalJob(request);
}

// A new spool file name in the terminal's spool folder.
int terminalSpoolName(std::string& name)
{
    char folder[PATH_BUFFER] = "[REMOTESPOOLPATH]";
    if (applySubstitutions(folder, PATH_BUFFER) != 0)
        return ERR_FILE_NAME_TOO_LONG;
    const bool lost = linkLost();
    PrinterSpoolRequest request{folder};
    auto a = printerSpoolArgs(request);
    server::CallFunctionRemote(PRINTER_SPOOL_CALL, {a[0]});
    std::int32_t result = 0;
    char file[MAX_PRINTER_TEXT] = {};
    if (server::ReceiveFunctionRemote(PRINTER_SPOOL_RET,
                                      {server::outInt(&result), server::outBytes(file, MAX_PRINTER_TEXT - 1)}) != 0)
        return missingReply(lost);
    PrinterSpoolReply reply{result, OptionalText(file[0] ? file : nullptr)};
    if (reply.result)
        return reply.result;
    if (!reply.spoolFile.present || !isRemotePath(reply.spoolFile.text.c_str()))
        return ERR_SPOOLING;
    name = reply.spoolFile.text;
    return 0;
}

// ---- names ----

std::string documentName()
{
    const char* value = std::getenv("PRINT_DOCUMENT_NAME");
    std::string name = value ? value : "";
    if (name.size() > static_cast<std::size_t>(MAX_DOCUMENT_NAME))
        name.resize(MAX_DOCUMENT_NAME);
    return name;
}

// The qualified language path of the spool folder with its separator.
int spoolFolder(std::string& folder)
{
    char path[PATH_BUFFER] = "[SPOOLPATH]";
    if (applySubstitutions(path, PATH_BUFFER) != 0)
        return ERR_FILE_NAME_TOO_LONG;
    char full[PATH_BUFFER];
    if (qualifyFileName(path, full, PATH_BUFFER) < 0)
        return lastError();
    folder = full;
    const char separator = folder[0] == ':' ? '/' : '\\';
    if (!folder.empty() && folder.back() != '\\' && folder.back() != '/')
        folder += separator;
    return 0;
}

// When every number of a base is taken, the oldest file (by its last
// change) is emptied and used again: spool files stay for their commands,
// and a workstation still prints its 101st job. Only this session's names
// share the base, so no other session's file is touched.
int reuseOldestNumberedName(const char* os, bool pdf, char* out, int outSize)
{
    char candidate[PATH_BUFFER];
    struct timespec oldest {};
    bool found = false;
    for (int n = 0; n < 100; ++n) {
        const int len = pdf ? std::snprintf(candidate, sizeof candidate, "%s.%02d.pdf", os, n)
                            : std::snprintf(candidate, sizeof candidate, "%s.%d", os, n);
        if (len < 0 || len >= outSize)
            return ERR_FILE_NAME_TOO_LONG;
        struct stat st {};
        if (::lstat(candidate, &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        if (!found || st.st_mtim.tv_sec < oldest.tv_sec ||
            (st.st_mtim.tv_sec == oldest.tv_sec && st.st_mtim.tv_nsec < oldest.tv_nsec)) {
            oldest = st.st_mtim;
            std::memcpy(out, candidate, static_cast<std::size_t>(len) + 1);
            found = true;
        }
    }
    if (!found)
        return ERR_PRINTER_QUEUE_FULL;
    const int fd = ::open(out, O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        setOsError(errno);
        return lastError();
    }
    ::close(fd);
    return 0;
}

// Claims the first free name folder + base + suffix (".n" or ".nn.pdf"),
// else the oldest one: the language name, the file created empty.
int claimSpoolName(const std::string& base, bool pdf, std::string& languageName)
{
    std::string folder;
    if (int e = spoolFolder(folder))
        return e;
    const std::string language = folder + base;
    char os[PATH_BUFFER];
    if (!languageToOsName(language.c_str(), os))
        return lastError();
    char claimed[PATH_BUFFER];
    int e = findFreeNumberedName(os, pdf, claimed, PATH_BUFFER);
    if (e == ERR_PRINTER_QUEUE_FULL)
        e = reuseOldestNumberedName(os, pdf, claimed, PATH_BUFFER);
    if (e)
        return e;
    languageName = language + (claimed + std::strlen(os));
    if (languageName.size() >= PATH_BUFFER) {
        ::unlink(claimed);
        return ERR_FILE_NAME_TOO_LONG;
    }
    return 0;
}

bool emptyRegularFile(const std::string& os)
{
    struct stat st {};
    return !os.empty() && ::lstat(os.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0;
}

std::string osPathOf(const char* languageName)
{
    char os[PATH_BUFFER];
    return languageToOsName(languageName, os) ? std::string(os) : std::string();
}

// Notes the pictures (ESC picture='w,h,spec') and imported PDF files (ESC
// pdf='n,name') that spool data names: the terminal asks for them by name
// while it prints the data.
void noteSpoolDataNames(std::span<const std::uint8_t> data)
{
    // The escape, and the commas before the name in its argument.
    static constexpr struct {
        std::string_view escape;
        int commas;
    } NAMED[] = {{"\x1Bpicture='", 2}, {"\x1Bpdf='", 1}};
    const std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
    for (const auto& named : NAMED) {
        for (std::size_t at = text.find(named.escape); at != std::string_view::npos;
             at = text.find(named.escape, at + 1)) {
            const std::size_t start = at + named.escape.size();
            const std::size_t end = text.find('\'', start);
            if (end == std::string_view::npos)
                break;
            std::string_view name = text.substr(start, end - start);
            for (int i = 0; i < named.commas && !name.empty(); ++i) {
                const std::size_t comma = name.find(',');
                name = comma == std::string_view::npos ? std::string_view() : name.substr(comma + 1);
            }
            if (!name.empty() && name.size() < PATH_BUFFER && name.find('\0') == std::string_view::npos)
                server::noteFileNamedToTerminal(std::string(name).c_str());
        }
    }
}

// The pictures and PDF files the spool file names, which the terminal will
// ask for while it prints: read in pieces, each with the end of the one
// before, so that an escape across two pieces is seen whole.
void noteSpoolFileNames(const char* spoolFile)
{
    constexpr std::size_t PIECE = 1 << 20;
    std::ifstream in(osPathOf(spoolFile), std::ios::binary);
    std::vector<std::uint8_t> buffer;
    std::size_t kept = 0;
    while (in) {
        buffer.resize(kept + PIECE);
        in.read(reinterpret_cast<char*>(buffer.data() + kept), std::streamsize(PIECE));
        const std::size_t length = kept + std::size_t(in.gcount());
        if (length == kept)
            break;
        buffer.resize(length);
        noteSpoolDataNames(buffer);
        // An escape still open at the end begins at its ESC; a name is
        // shorter than a path buffer.
        const std::size_t tail = std::min<std::size_t>(length, 2 * PATH_BUFFER);
        const auto esc = std::find(buffer.rbegin(), buffer.rbegin() + std::ptrdiff_t(tail), std::uint8_t(27));
        kept = esc == buffer.rbegin() + std::ptrdiff_t(tail) ? 0 : std::size_t(esc - buffer.rbegin()) + 1;
        std::copy(buffer.end() - std::ptrdiff_t(kept), buffer.end(), buffer.begin());
    }
}

std::string programFileName()
{
    if (!t.curpcb || !t.curpcb->progname[0])
        return std::string();
    std::string name = t.curpcb->progname;
    std::size_t cut = name.find_last_of("\\/");
    return cut == std::string::npos ? name : name.substr(cut + 1);
}

std::string fileNamePartOf(const std::string& path)
{
    std::size_t cut = path.find_last_of("\\/");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

bool isDefaultDestination(const std::string& printerPart)
{
    return printerPart.empty() || printerPart == "10" || strcasecmp(printerPart.c_str(), "default") == 0;
}

// ---- the spool file ----

int createSpoolFile(ufcb& u, fcb& b, int& handle)
{
    (void)u;
    if (g_redirection >= 0) {
        handle = g_redirection;
        return 0;
    }
    if (int e = makeSpoolDirectory())
        return e;
    std::string name;
    const std::string base = "qvspl" + server::formatSessionFileTag(sessionWsid(), sessionNumber(),
                                                            server::fieldsConfig().loginName,
                                                            configSettings().loginNamesInFileNames);
    if (int e = claimSpoolName(base, false, name))
        return e;
    std::strncpy(b.fullName, name.c_str(), sizeof b.fullName - 1);
    handle = zqOpenFile(b.fullName, nullptr, 2, OFW_REPLACE);
    if (handle < 0) {
        int e = lastError();
        zqDeleteFile(b.fullName);
        return e;
    }
    return 0;
}

// Runs the spool command for the channel's spool file: 0 when it took the
// file, or an error with the file kept. A command that ends with a nonzero exit code is a failed print
// (6270); what it said goes to the log.
int runSpoolCommand(ufcb* u, fcb& b, const std::string& terminalSpool)
{
    const std::string command = spoolCommandInForce();
    if (command.empty())
        return 0;
    const bool remote = u && u->ufprintremote;
    SpoolTokens tokens;
    tokens.recordedName = b.displayName ? b.displayName : "";
    tokens.copies = u ? u->ufcopies : 1;
    tokens.program = programFileName();
    tokens.wsid = sessionWsid();
    const std::string os = osPathOf(b.fullName);
    if (option(49)) {
        tokens.spoolFile = fileNamePartOf(remote ? terminalSpool : os);
    } else if (remote && isRemotePath(terminalSpool.c_str())) {
        char full[PATH_BUFFER];
        if (zqFindFullPath(terminalSpool.c_str(), full) != 0)
            return lastError();
        tokens.spoolFile = full;
    } else {
        tokens.spoolFile = remote ? terminalSpool : os;
    }
    std::string text = command;
    if (!configSettings().spoolCommandGiven && isDefaultDestination(spoolPrinterOf(tokens.recordedName)))
        text = DEFAULT_SPOOL_COMMAND_ANY;
    SpoolRun run;
    if (int e = buildSpoolRun(text, tokens, remote, run))
        return e;
    const bool waited = !(run.flags & SHELL_NO_WAIT);
    std::string said;
    const int e = runShellCommand(run.command.c_str(), run.flags | (waited ? SHELL_EXIT_CODE_ERROR : 0), -1,
                                  waited ? &said : nullptr);
    if (!said.empty())
        logMessage(2, "The spool command for %s said: %s", b.fullName, said.c_str());
    if (e == ERR_SHELL_RETURN_VALUE) {
        logMessage(2, "The spool command for %s failed with exit code %d; the print is kept in %s", b.fullName,
                   lastSystemError(), os.c_str());
        return ERR_SPOOLING;
    }
    if (e)
        logMessage(2, "The spool command for %s failed with ZQ error %i; the print is kept in %s", b.fullName, e,
                   os.c_str());
    return e;
}

// The print file's name (a full language name, kept at the open) as the
// terminal is sent it: the same name, one place relative to the folders of
// the machine that writes it. Stand-alone that is this machine: an OS path
// through the drive table. In client/server mode a drive's name is placed
// where the drive maps on the terminal's machine and an OS path (":") is
// one of the terminal's. "@:" names are the terminal's in either mode.
// 0, or -1 with the error.
int printFileForTerminal(std::string& name)
{
    if (isRemotePath(name.c_str()))
        return 0;
    if (server::inProcessTerminalActive()) {
        name = osPathOf(name.c_str());
        return name.empty() ? -1 : 0;
    }
    if (name[0] == ':') {
        if (name.size() + 2 >= PATH_BUFFER) {
            setLanguageError(ERR_FILE_NAME_TOO_LONG);
            return -1;
        }
        name = "@:" + name;
        return 0;
    }
    char terminal[PATH_BUFFER];
    if (zqPathToTerminalPath(name.c_str(), terminal, PATH_BUFFER) != 0)
        return -1;
    name = terminal;
    return 0;
}

// A print the terminal could not take stays in the spool folder, as one a
// failed spool command could not take does: the error goes back to the
// program, and nothing it printed is lost.
int keepFailedPrint(const fcb& b, int error)
{
    logMessage(2, "The print of %s failed with error %i; the print is kept in %s", b.displayName ? b.displayName : "",
               error, osPathOf(b.fullName).c_str());
    return error;
}

} // namespace

std::string spoolCommandInForce()
{
    const ConfigSettings& c = configSettings();
    return c.spoolCommandGiven ? c.spoolCommand : std::string(DEFAULT_SPOOL_COMMAND);
}

int makeSpoolDirectory()
{
    if (!configSettings().spoolPathIsDefault)
        return 0;
    std::string folder;
    if (int e = spoolFolder(folder))
        return e;
    folder.pop_back();
    if (zqIsDirectory(folder.c_str()) == 1)
        return 0;
    if (zqMakeDirectory(folder.c_str()) < 0) {
        int e = lastError();
        logMessage(2, "Creating spool directory failed %i", e);
        return e;
    }
    return 0;
}

int openPrinterChannel(ufcb& u, fcb& b, int& handle)
{
    handle = -1;
    std::string name = b.fullName;
    const std::size_t colon = name.find(':');
    if (colon != std::string::npos && colon + 1 == name.size())
        name += "/10";
    const std::string document = documentName();
    const PrintPlace place =
        choosePrintPlace(name, spoolCommandInForce(), option(30), option(31));
    if (place.error) {
        logMessage(2, "Print preview is not avaialable when the suppress windows printing option is being used.");
        return place.error;
    }
    u.ufprintkind = place.kind;
    u.ufprintremote = place.terminal ? 1 : 0;
    u.ufprintjob = 0;

    std::string recorded = name;
    std::string chosen;
    if (place.kind > PRINT_KIND_SPOOL) {
        PrinterOpenRequest request;
        request.printerName = OptionalText(name.c_str());
        request.kind = place.kind;
        request.copies = u.ufcopies;
        request.documentName = OptionalText(document.c_str());
        PrinterOpenReply reply;
        if (int e = openTerminalJob(request, reply))
            return e;
        u.ufprintjob = reply.job;
        g_openSettings = PrinterOpenSettings{reply.paperBin, reply.mediaType};
        chosen = reply.printer;
        if (chosen == PRINTER_CANCELED) {
            recorded = PRINTER_CANCELED;
            u.pendingControl = PENDING_CANCELED_CHOICE;
        } else {
            const std::size_t slash = name.find('/');
            recorded = (slash == std::string::npos ? name + "/" : name.substr(0, slash + 1)) + chosen;
        }
    }
    std::free(b.displayName);
    b.displayName = strdup(recorded.c_str());
    if (!b.displayName) {
        abandonTerminalJob(u);
        return ERR_OUT_OF_MEMORY;
    }
    int r = chooseChannelPrinterType(u, name.c_str());
    if (r == 0 && u.ufprn_table == 0 && !chosen.empty())
        r = chooseChannelPrinterType(u, chosen.c_str());
    if (r == 0)
        r = createSpoolFile(u, b, handle);
    if (r) {
        abandonTerminalJob(u);
        return r;
    }
    b.printerChannel = true;
    return 0;
}

int closePrinterChannel(ufcb* u, fcb& b, bool cancel)
{
    const int handle = b.osHandle;
    const int kind = u ? u->ufprintkind : PRINT_KIND_SPOOL;
    const bool remote = u && u->ufprintremote;
    if (!u)
        cancel = true; // nothing left to say how to print it
    if (g_redirection >= 0 && handle == g_redirection) {
        if (u)
            abandonTerminalJob(*u);
        return 0;
    }
    logMessage(10, "processing printer close for spoolfile %s", b.fullName);
    if (handle >= 1000 && handle <= 10999)
        return ERR_NOT_ALLOWED_HERE;
    const std::int64_t size = zqGetFileSize(handle);
    if (size < 0 || zqSeekFile(handle, SEEK_METHOD_START, 0) != 0) {
        int e = lastError();
        shareRelease(handle);
        zqCloseFile(handle);
        if (u)
            abandonTerminalJob(*u);
        return e;
    }
    if (cancel) {
        logMessage(10, "print has been cancelled");
    } else if (size == 0) {
        logMessage(10, "spoolfile is empty, cancelling print");
        cancel = true;
    }
    shareRelease(handle);
    zqCloseFile(handle);

    if (remote && kind > PRINT_KIND_SPOOL && !cancel)
        noteSpoolFileNames(b.fullName);
    std::string terminalSpool;
    bool claimedPdf = false;
    if (remote) {
        std::string output = u && u->ufprintfile ? u->ufprintfile : "";
        if (!output.empty() && !cancel && printFileForTerminal(output) != 0) {
            const int e = lastError();
            abandonTerminalJob(*u);
            return keepFailedPrint(b, e);
        }
        if (server::inProcessTerminalActive()) {
            terminalSpool = osPathOf(b.fullName);
            if (output.empty() && kind == PRINT_KIND_PDF && !cancel) {
                std::string pdf;
                int e = makeSpoolDirectory();
                if (e == 0)
                    e = claimSpoolName("zqpdf" + server::formatWsidSession(sessionWsid(), sessionNumber()), true, pdf);
                if (e) {
                    abandonTerminalJob(*u);
                    return keepFailedPrint(b, e);
                }
                output = osPathOf(pdf.c_str());
                claimedPdf = true;
            }
            logMessage(8, "The spool file was successfully copied from the server to the client spool file %s.",
                       terminalSpool.c_str());
        } else if (!cancel) {
            if (int e = terminalSpoolName(terminalSpool)) {
                logMessage(2, "Failed to find a file name to use for a spool file on the client computer.  Error %i",
                           e);
                if (u)
                    abandonTerminalJob(*u);
                return keepFailedPrint(b, e);
            }
            if (int e = shareCopyFile(b.fullName, terminalSpool.c_str())) {
                logMessage(2, "Failed to copy the spool file %s from the to the client spool file %s.", b.fullName,
                           terminalSpool.c_str());
                if (u)
                    abandonTerminalJob(*u);
                return keepFailedPrint(b, e);
            }
        }
        if (kind > PRINT_KIND_SPOOL) {
            PrinterCloseRequest request;
            request.spoolFile = OptionalText(terminalSpool.empty() ? nullptr : terminalSpool.c_str());
            request.outputFile = OptionalText(output.empty() ? nullptr : output.c_str());
            request.job = u->ufprintjob;
            request.cancel = cancel ? 1 : 0;
            const int e = closeTerminalJob(request);
            // A PDF name claimed here that the job left empty (nothing to
            // print, or a failed job) is not a document: it goes.
            if (claimedPdf && emptyRegularFile(output))
                ::unlink(output.c_str());
            if (e && cancel) {
                zqDeleteFile(b.fullName);
                return e;
            }
            if (e)
                return keepFailedPrint(b, e);
        }
    }
    if (kind == PRINT_KIND_SPOOL && !cancel) {
        logMessage(10, "spooling doc");
        if (int e = runSpoolCommand(u, b, terminalSpool))
            return e; // the spool file stays, so nothing is lost
        // The file stays for the command, which may read it later or run
        // on in the background; its number is used again once every
        // number is taken.
        logMessage(10, "processing printer close successful");
        return 0;
    }
    logMessage(10, "deleting spoolfile");
    if (zqDeleteFile(b.fullName) != 0) {
        int e = lastError();
        logMessage(2, "deleting spoolfile %s failed with error %i.", b.fullName, e);
        return e;
    }
    logMessage(10, "processing printer close successful");
    return 0;
}

void setPrintRedirection(int handle) { g_redirection = handle; }

void closePrintRedirection()
{
    if (g_redirection < 0)
        return;
    shareRelease(g_redirection);
    zqCloseFile(g_redirection);
    g_redirection = -1;
}

bool printRedirectionActive() { return g_redirection >= 0; }

const PrinterOpenSettings& printerOpenSettings() { return g_openSettings; }

void freePrinterTables()
{
    ConfigSettings& c = configSettings();
    c.printerTypes.clear();
    c.printerTypes.shrink_to_fit();
    c.printerSelections.clear();
    c.printerSelections.shrink_to_fit();
}

int writePrintScreen(const char* target, bool replace, const std::string& bytes)
{
    std::string text = target ? target : "";
    if (strcasestr(text.c_str(), "RECL=") == nullptr)
        text += ",RECL=255";
    if (replace)
        text += ",replace";
    int r = openChannelByString(text.c_str(), PRINT_SCREEN_CHANNEL);
    if (r)
        return r;
    ufcb* u = findChannel(PRINT_SCREEN_CHANNEL);
    if (!u)
        return ERR_FILE_NOT_FOUND;
    const int width = std::max<int>(1, u->ufreclen);
    for (std::size_t at = 0; at < bytes.size() && r == 0; at += static_cast<std::size_t>(width)) {
        const std::size_t n = std::min(bytes.size() - at, static_cast<std::size_t>(width));
        std::memcpy(recordData(*u), bytes.data() + at, n);
        setBufferLength(*u, static_cast<std::int32_t>(n));
        r = performFileAction(*u, ACTION_WRITE_STREAM, 0);
    }
    int closed = closeChannel(u, CloseOptions{}, currentFileChain());
    return r ? r : closed;
}

void installSpoolServices()
{
    PrinterChannelHooks hooks;
    hooks.open = openPrinterChannel;
    hooks.close = closePrinterChannel;
    setPrinterChannelHooks(hooks);
    server::StubHooks stubs = server::stubHooks();
    stubs.writePrintChannel = writePrintScreen;
    server::setStubHooks(stubs);
}

} // namespace zq
