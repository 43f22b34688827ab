/*
 * Answers the interpreter's printer calls on the terminal: each request handler unpacks its
 * RemoteArgs, answers ERR_ILLEGAL_PARAMETER (negated for the printer list) when they cannot be
 * read, and hands the work to the print layer. Names starting with "@:" are translated to local
 * paths on the way in, while a new spool file name goes back in its "@:" form. A job handle from
 * the open request is what the close request later names. Window pictures and the shutdown of
 * printing are handled here too.
 */
#include "zqs/client/printrequests.h"

#include "zqs/client/dispatcher.h"
#include "zqs/print/pdfbinding.h"
#include "zqs/print/printjob.h"
#include "zqs/print/printpreview.h"
#include "zqs/shared/errnums.h"
#include "zqs/shared/serialize.h"
#include "zqs/shared/syserr.h"
#include "zqs/termmodel/fieldsconfig.h"
#include "zqs/termmodel/hostbinding.h"
#include "zqs/windows/basewindow.h"
#include "zqs/windows/windowhooks.h"

#include <wx/dcclient.h>
#include <wx/dcmemory.h>
#include <wx/frame.h>

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace zq::client {
namespace {

// Tested against the folder with its separator, before the spool file's own name is added.
constexpr int MAX_CLIENT_PATH = 512;

bool clientServer() { return host().remoteMode != 0; }

// Callers use 0 for success, so a failure that recorded no error becomes ERR_FILE_NOT_FOUND and
// cannot pass for one.
int lastError()
{
    int e = getLastZqError();
    return e ? e : ERR_FILE_NOT_FOUND;
}

// A name from the interpreter as a path of this machine: "@:" names are
// the terminal's in either mode; stand-alone, any other is the
// interpreter's own path of this machine.
int localPath(const OptionalText& name, std::string& out)
{
    if (name.text.rfind("@:", 0) == 0)
        return translateClientName(name.c_str(), out) ? 0 : lastError();
    // With a remote interpreter a plain name is a path on the other machine, so it is refused here
    // and not looked up locally.
    if (clientServer())
        return ERR_FILE_NOT_FOUND;
    out = name.text;
    return 0;
}

// The session file tag: workstation ID (two digits, three from 100 on) and session.
std::string sessionFileTag()
{
    // Workstation 7 with session 1 gives "071", workstation 100 with session 1 gives "1001".
    const FieldsConfig& c = clientFieldsConfig();
    char tag[32];
    std::snprintf(tag, sizeof tag, "%02d%d", int(c.wsid), int(c.sessionNumber));
    return tag;
}

} // namespace

PrinterOpenReply printerOpenRequest(const RemoteArgs& args)
{
    PrinterOpenReply reply;
    PrinterOpenRequest request;
    if (!readPrinterOpenArgs(args, request) || !request.printerName.present) {
        reply.result = ERR_ILLEGAL_PARAMETER;
        return reply;
    }
    const std::string title = request.documentName.text;
    const OpenedPrinter opened = openPrinter(request.printerName.text, request.kind, request.copies,
                                             title.empty() ? nullptr : title.c_str());
    reply.result = opened.result;
    // A failed open always answers job 0, whatever handle the print layer returned.
    reply.job = opened.result ? 0 : opened.handle;
    reply.printer = opened.description.substr(0, MAX_PRINTER_TEXT - 1);
    reply.paperBin = opened.paperBin;
    reply.mediaType = opened.mediaType;
    return reply;
}

std::int32_t printerCloseRequest(const RemoteArgs& args)
{
    PrinterCloseRequest request;
    if (!readPrinterCloseArgs(args, request))
        return ERR_ILLEGAL_PARAMETER;
    std::string spool, output;
    // Cancelling skips the translation, so a name that cannot be translated does not keep the job
    // from being abandoned. The print layer then gets null for both paths.
    if (!request.cancel) {
        if (request.spoolFile.present)
            if (int e = localPath(request.spoolFile, spool))
                return e;
        if (request.outputFile.present)
            if (int e = localPath(request.outputFile, output))
                return e;
    }
    return closePrinter(request.job, request.spoolFile.present && !request.cancel ? &spool : nullptr,
                        request.outputFile.present && !request.cancel ? &output : nullptr, request.cancel != 0,
                        clientServer());
}

// Builds the name in terminal form and translates it only to create the file. For workstation 7,
// session 1, the folder "@::/tmp" gives "@::/tmp/zqspool071.0", or ".1" when that file exists. The
// empty file is left in place, which reserves the name. name is set only on success.
int makeSpoolFileName(const std::string& folder, std::string& name)
{
    if (folder.rfind("@:", 0) != 0)
        return ERR_FILE_NOT_FOUND;
    std::string client = folder;
    // An "@::" folder is this machine's path as it stands (the default
    // "@::." too): a backslash there would be part of a file name.
    if (client.back() != '\\' && client.back() != '/')
        client += client.rfind("@::", 0) == 0 ? '/' : '\\';
    if (client.size() >= MAX_CLIENT_PATH)
        return ERR_FILE_NAME_TOO_LONG;
    std::string localFolder;
    if (!translateClientName(client.c_str(), localFolder))
        return lastError();
    setRemotePrintSpoolDirectory(localFolder, sessionFileTag());
    client += "zqspool" + sessionFileTag();
    std::string local;
    if (!translateClientName(client.c_str(), local))
        return lastError();
    for (int n = 0; n < 100; ++n) {
        const std::string suffix = "." + std::to_string(n);
        // O_EXCL makes the test for an existing file and its creation one step, so two terminals
        // sharing the folder cannot both get the same name.
        const int fd = ::open((local + suffix).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
            name = client + suffix;
            return 0;
        }
        // Only an existing file is worth another suffix; other errors, such as a missing folder,
        // end the search at once. After ".99" the queue counts as full.
        if (errno != EEXIST) {
            setOsError(errno);
            return lastError();
        }
    }
    return ERR_PRINTER_QUEUE_FULL;
}

PrinterSpoolReply printerSpoolRequest(const RemoteArgs& args)
{
    PrinterSpoolReply reply;
    PrinterSpoolRequest request;
    if (!readPrinterSpoolArgs(args, request)) {
        reply.result = ERR_ILLEGAL_PARAMETER;
        return reply;
    }
    std::string name;
    reply.result = makeSpoolFileName(request.folder, name);
    if (reply.result == 0)
        reply.spoolFile = OptionalText(name.c_str());
    return reply;
}

std::int32_t printerListRequest(const RemoteArgs& args, std::unique_ptr<std::uint8_t[]>& reply,
                                std::uint32_t& replyLength)
{
    WireValue value;
    if (!readWireValue(args.bytesAt(0), args.bytesLength(0), value) || !value.isString())
        return -ERR_ILLEGAL_PARAMETER;
    std::vector<std::string> names;
    // The caller's array sets the limits: its element count and its maximum string length.
    // Elements beyond the names found are blanked; with a count of 0 or less the array goes back
    // as it came.
    const int count = listPrinterNames(std::uint32_t(value.strings.size()), value.maxStringLength, names);
    if (count > 0)
        for (std::size_t i = 0; i < value.strings.size(); ++i)
            value.strings[i] = i < names.size() ? names[i] : std::string();
    // Serialized twice: the first pass only measures, so the buffer has the exact size for the
    // second. The value must not change in between.
    SerializeCursor measure = SerializeCursor::measure();
    value.serialize(measure);
    replyLength = measure.position();
    reply = std::make_unique<std::uint8_t[]>(replyLength);
    SerializeCursor writer = SerializeCursor::writer(reply.get(), replyLength);
    value.serialize(writer);
    return count;
}

void printWindowPictureOn(const char* printerName)
{
    wxFrame* frame = mainTerminalFrame();
    if (!frame || !printerName) {
        logWindowEvent(2, "Print of the window picture: no window to print");
        return;
    }
    const wxSize size = frame->GetClientSize();
    // A bitmap needs at least one pixel each way, even when the client area is empty.
    wxBitmap bitmap(std::max(1, size.x), std::max(1, size.y), 24);
    {
        // The inner block ends the memory DC, which releases the bitmap before it is converted to
        // an image.
        wxClientDC screen(frame);
        wxMemoryDC memory(bitmap);
        memory.Blit(0, 0, size.x, size.y, &screen, 0, 0);
    }
    if (int e = printScreenPicture(printerName, bitmap.ConvertToImage()))
        logWindowEvent(2, "Print of the window picture on %s failed with error %i", printerName, e);
}

// The PDF library is unloaded last, after the previews and jobs that may still need it are gone.
void shutdownPrinting()
{
    closePreviewFrames();
    abandonPrintJobs();
    clearDefaultPdfViewer();
    unloadPdfLibrary();
}

} // namespace zq::client
