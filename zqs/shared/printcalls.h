// The three printer calls between the interpreter and the terminal, with
// their replies: one table of argument positions that both sides build and
// read through, so the order cannot differ between them.
//
//   PRINTER_OPEN_CALL    0 printer name     text or null
//                        1 print kind       integer (2 raw, 3 printer, 4 preview, 5 PDF)
//                        2 copies           integer
//                        3 document name    text or null
//   PRINTER_OPEN_RET     0 result           integer (0 or a language error)
//                        1 job handle       integer (0 on failure)
//                        2 chosen printer   text, at most 511 bytes, or "CANCELED"
//                        3 paper bin        integer
//                        4 media type       integer
//   PRINTER_SPOOL_CALL   0 folder           text: a terminal path ("@:...")
//   PRINTER_SPOOL_RET    0 result           integer
//                        1 spool file       text: a terminal path, or null
//   PRINTER_CLOSE_CALL   0 spool file       text or null (the terminal's spool file)
//                        1 output file      text or null (PRINTFILE=, or a PDF's name)
//                        2 job handle       integer
//                        3 cancel           integer: 1 abandons the job
//   PRINTER_CLOSE_RET    0 result           integer
//
// Texts travel with their terminating zero. Readers refuse a reply or
// request whose arguments have the wrong shape.
#pragma once

#include "zqs/shared/remoteargs.h"

#include <array>
#include <cstdint>
#include <string>

namespace zq {

// Print kinds: 1 spooling on the interpreter's machine, 2-5 the terminal's jobs.
constexpr int PRINT_KIND_SPOOL = 1;
constexpr int PRINT_KIND_RAW = 2;
constexpr int PRINT_KIND_PRINTER = 3;
constexpr int PRINT_KIND_PREVIEW = 4;
constexpr int PRINT_KIND_PDF = 5;

constexpr int MAX_PRINTER_TEXT = 512; // chosen printer and spool names, with the zero
constexpr const char* PRINTER_CANCELED = "CANCELED";

namespace printcall {
constexpr int OPEN_NAME = 0, OPEN_KIND = 1, OPEN_COPIES = 2, OPEN_TITLE = 3, OPEN_COUNT = 4;
constexpr int OPENED_RESULT = 0, OPENED_JOB = 1, OPENED_PRINTER = 2, OPENED_PAPER_BIN = 3, OPENED_MEDIA = 4,
              OPENED_COUNT = 5;
constexpr int SPOOL_FOLDER = 0, SPOOL_COUNT = 1;
constexpr int SPOOLED_RESULT = 0, SPOOLED_FILE = 1, SPOOLED_COUNT = 2;
constexpr int CLOSE_SPOOL_FILE = 0, CLOSE_OUTPUT_FILE = 1, CLOSE_JOB = 2, CLOSE_CANCEL = 3, CLOSE_COUNT = 4;
constexpr int CLOSED_RESULT = 0, CLOSED_COUNT = 1;
} // namespace printcall

// A text argument that may be absent (null on the wire).
struct OptionalText {
    bool present = false;
    std::string text;
    OptionalText() = default;
    OptionalText(const char* t) : present(t != nullptr), text(t ? t : "") {}
    const char* c_str() const { return present ? text.c_str() : nullptr; }
};

struct PrinterOpenRequest {
    OptionalText printerName;
    std::int32_t kind = PRINT_KIND_RAW;
    std::int32_t copies = 1;
    OptionalText documentName;
};
struct PrinterOpenReply {
    std::int32_t result = 0;
    std::int32_t job = 0;
    std::string printer;
    std::int32_t paperBin = 0;
    std::int32_t mediaType = 0;
};
struct PrinterSpoolRequest {
    std::string folder;
};
struct PrinterSpoolReply {
    std::int32_t result = 0;
    OptionalText spoolFile;
};
struct PrinterCloseRequest {
    OptionalText spoolFile;
    OptionalText outputFile;
    std::int32_t job = 0;
    std::int32_t cancel = 0;
};

// The arguments of each message; the texts point into the record, which
// must outlive the arrays.
std::array<RemoteArg, printcall::OPEN_COUNT> printerOpenArgs(const PrinterOpenRequest& r);
std::array<RemoteArg, printcall::OPENED_COUNT> printerOpenReplyArgs(const PrinterOpenReply& r);
std::array<RemoteArg, printcall::SPOOL_COUNT> printerSpoolArgs(const PrinterSpoolRequest& r);
std::array<RemoteArg, printcall::SPOOLED_COUNT> printerSpoolReplyArgs(const PrinterSpoolReply& r);
std::array<RemoteArg, printcall::CLOSE_COUNT> printerCloseArgs(const PrinterCloseRequest& r);

// Readers of received arguments: false when a position has the wrong shape
// (a missing integer, bytes that are not a terminated text, a chosen printer
// longer than MAX_PRINTER_TEXT).
bool readPrinterOpenArgs(const RemoteArgs& a, PrinterOpenRequest& out);
bool readPrinterOpenReply(const RemoteArgs& a, PrinterOpenReply& out);
bool readPrinterSpoolArgs(const RemoteArgs& a, PrinterSpoolRequest& out);
bool readPrinterSpoolReply(const RemoteArgs& a, PrinterSpoolReply& out);
bool readPrinterCloseArgs(const RemoteArgs& a, PrinterCloseRequest& out);

} // namespace zq
