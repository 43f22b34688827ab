// The interpreter's printer requests on the terminal: client paths of the
// interpreter become this machine's paths here, the print layer does the
// rest.
#pragma once

#include "zqs/shared/printcalls.h"
#include "zqs/shared/remoteargs.h"

#include <cstdint>
#include <memory>
#include <string>

namespace zq::client {

// PRINTER_OPEN_CALL: a new job; the reply's values.
PrinterOpenReply printerOpenRequest(const RemoteArgs& args);
// PRINTER_CLOSE_CALL: the job prints (or is abandoned); the result.
std::int32_t printerCloseRequest(const RemoteArgs& args);
// PRINTER_SPOOL_CALL: a new unique spool file name in the folder.
PrinterSpoolReply printerSpoolRequest(const RemoteArgs& args);
// The spool file name for a terminal folder ("@:" path): 0 and the name
// as a terminal path, or 4129/4261/the translation's error.
int makeSpoolFileName(const std::string& folder, std::string& name);

// GET_PRINTER_LIST_CALL: the caller's string array filled with the
// printers' names, with the count (or a negative answer).
std::int32_t printerListRequest(const RemoteArgs& args, std::unique_ptr<std::uint8_t[]>& reply,
                                std::uint32_t& replyLength);

// Print screen of the window picture on a printer name.
void printWindowPictureOn(const char* printerName);

// At shutdown: previews closed, jobs abandoned, the viewer forgotten.
void shutdownPrinting();

} // namespace zq::client
