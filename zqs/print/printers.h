// The machine's printers, as CUPS knows them: the default destination
// first, then the others in CUPS's order.
#pragma once

#include <string>
#include <vector>

namespace zq::client {

struct PrinterInfo {
    std::string description; // "name @port", at most 511 bytes
    std::string name;
    std::string port;        // the device URI, or the remote queue's URI
    std::string driver;      // make and model
};

// The printers, the default first: their count, or a negative error
// (-9000 when memory runs out).
int findDefaultPrinter(std::vector<PrinterInfo>& list);
// The first printer whose description holds the option (any case): 0 or 4152.
int findPrinterByOption(const std::string& option, PrinterInfo& out);
// The printer of exactly that name: 0 or 4152.
int findPrinterByName(const std::string& name, PrinterInfo& out);

// The terminal's answer to GET_PRINTER_LIST_CALL for a string array of
// `elements` entries of at most `capacity` bytes: the printer count with the
// names, -256 when a name does not fit, -count when the array is too small,
// or the list's own negative error. Names are filled only when the count is
// positive.
int listPrinterNames(std::uint32_t elements, std::uint32_t capacity, std::vector<std::string>& names);

} // namespace zq::client
