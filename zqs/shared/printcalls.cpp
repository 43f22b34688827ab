/*
 * Turns printer request and reply records into arrays of remote-call arguments, and received
 * arguments back into records. Builders and readers index the arrays through the same position
 * constants. Built arrays borrow their texts from the record, while readers copy texts into
 * theirs. Readers stop at the first argument of the wrong shape and fill fields as they go, so a
 * record may be used only after a reader returned true.
 */
#include "zqs/shared/printcalls.h"

#include <cstring>

namespace zq {
namespace {

using namespace printcall;

// An absent text has a null c_str() and travels as null, while a present but empty one travels as
// a single zero byte, so the receiver can tell them apart.
RemoteArg textArg(const OptionalText& t) { return remoteText(t.c_str()); }

// A text argument: null, or bytes holding a terminating zero.
bool readText(const RemoteArgs& a, int i, OptionalText& out, std::size_t limit = 0)
{
    if (!a.has(i) || a.isInteger(i))
        return false;
    // Null counts as success here; a caller that needs a text must test present itself.
    if (a.isNull(i)) {
        out = OptionalText();
        return true;
    }
    const char* t = a.textAt(i);
    // limit includes the terminating zero: with 512, a text of 511 bytes passes and one of 512 is
    // refused. 0 means no limit.
    if (!t || (limit && std::strlen(t) >= limit))
        return false;
    out = OptionalText(t);
    return true;
}

bool readInt(const RemoteArgs& a, int i, std::int32_t& out)
{
    if (!a.isInteger(i))
        return false;
    out = a.intAt(i);
    return true;
}

} // namespace

std::array<RemoteArg, OPEN_COUNT> printerOpenArgs(const PrinterOpenRequest& r)
{
    std::array<RemoteArg, OPEN_COUNT> a{};
    a[OPEN_NAME] = textArg(r.printerName);
    a[OPEN_KIND] = remoteInt(r.kind);
    a[OPEN_COPIES] = remoteInt(r.copies);
    a[OPEN_TITLE] = textArg(r.documentName);
    return a;
}

std::array<RemoteArg, OPENED_COUNT> printerOpenReplyArgs(const PrinterOpenReply& r)
{
    std::array<RemoteArg, OPENED_COUNT> a{};
    a[OPENED_RESULT] = remoteInt(r.result);
    a[OPENED_JOB] = remoteInt(r.job);
    a[OPENED_PRINTER] = remoteText(r.printer.c_str());
    a[OPENED_PAPER_BIN] = remoteInt(r.paperBin);
    a[OPENED_MEDIA] = remoteInt(r.mediaType);
    return a;
}

std::array<RemoteArg, SPOOL_COUNT> printerSpoolArgs(const PrinterSpoolRequest& r)
{
    return {remoteText(r.folder.c_str())};
}

std::array<RemoteArg, SPOOLED_COUNT> printerSpoolReplyArgs(const PrinterSpoolReply& r)
{
    std::array<RemoteArg, SPOOLED_COUNT> a{};
    a[SPOOLED_RESULT] = remoteInt(r.result);
    a[SPOOLED_FILE] = textArg(r.spoolFile);
    return a;
}

std::array<RemoteArg, CLOSE_COUNT> printerCloseArgs(const PrinterCloseRequest& r)
{
    std::array<RemoteArg, CLOSE_COUNT> a{};
    a[CLOSE_SPOOL_FILE] = textArg(r.spoolFile);
    a[CLOSE_OUTPUT_FILE] = textArg(r.outputFile);
    a[CLOSE_JOB] = remoteInt(r.job);
    a[CLOSE_CANCEL] = remoteInt(r.cancel);
    return a;
}

bool readPrinterOpenArgs(const RemoteArgs& a, PrinterOpenRequest& out)
{
    // The count is tested before any position is read. Arguments beyond the expected ones are
    // ignored, not refused.
    return a.count >= OPEN_COUNT && readText(a, OPEN_NAME, out.printerName) && readInt(a, OPEN_KIND, out.kind) &&
           readInt(a, OPEN_COPIES, out.copies) && readText(a, OPEN_TITLE, out.documentName);
}

bool readPrinterOpenReply(const RemoteArgs& a, PrinterOpenReply& out)
{
    if (a.count < OPENED_COUNT || !readInt(a, OPENED_RESULT, out.result) || !readInt(a, OPENED_JOB, out.job))
        return false;
    OptionalText printer;
    if (!readText(a, OPENED_PRINTER, printer, MAX_PRINTER_TEXT))
        return false;
    // A null printer passes readText and becomes an empty string here, because the record cannot
    // mark it as absent.
    out.printer = printer.text;
    return readInt(a, OPENED_PAPER_BIN, out.paperBin) && readInt(a, OPENED_MEDIA, out.mediaType);
}

bool readPrinterSpoolArgs(const RemoteArgs& a, PrinterSpoolRequest& out)
{
    OptionalText folder;
    // readText accepts null, so the test of present is what makes the folder mandatory.
    if (a.count < SPOOL_COUNT || !readText(a, SPOOL_FOLDER, folder) || !folder.present)
        return false;
    out.folder = folder.text;
    return true;
}

bool readPrinterSpoolReply(const RemoteArgs& a, PrinterSpoolReply& out)
{
    return a.count >= SPOOLED_COUNT && readInt(a, SPOOLED_RESULT, out.result) &&
           readText(a, SPOOLED_FILE, out.spoolFile, MAX_PRINTER_TEXT);
}

bool readPrinterCloseArgs(const RemoteArgs& a, PrinterCloseRequest& out)
{
    return a.count >= CLOSE_COUNT && readText(a, CLOSE_SPOOL_FILE, out.spoolFile) &&
           readText(a, CLOSE_OUTPUT_FILE, out.outputFile) && readInt(a, CLOSE_JOB, out.job) &&
           readInt(a, CLOSE_CANCEL, out.cancel);
}

} // namespace zq
