/*
 * Asks CUPS for its destinations and turns them into a list, which the two lookups search and the
 * name listing copies out. Nothing is cached: each lookup fetches the list afresh. The list
 * functions report errors as negative numbers, and the lookups turn them back into positive ones.
 */
#include "zqs/print/printers.h"

#include "zqs/shared/errnums.h"

#include <cups/cups.h>

#include <cstdint>
#include <strings.h>

namespace zq::client {
namespace {

constexpr std::size_t MAX_DESCRIPTION = 511;

std::string option(const cups_dest_t& dest, const char* name)
{
    const char* v = cupsGetOption(name, dest.num_options, dest.options);
    return v ? v : "";
}

PrinterInfo infoOf(const cups_dest_t& dest)
{
    PrinterInfo p;
    p.name = dest.name ? dest.name : "";
    p.port = option(dest, "device-uri");
    if (p.port.empty())
        p.port = option(dest, "printer-uri-supported");
    p.driver = option(dest, "printer-make-and-model");
    p.description = p.name + " @" + p.port;
    if (p.description.size() > MAX_DESCRIPTION)
        p.description.resize(MAX_DESCRIPTION);
    return p;
}

bool containsIgnoringCase(const std::string& text, const std::string& part)
{
    // An empty part matches any text, so an empty option would pick the first printer of the list.
    if (part.empty())
        return true;
    // The sum on the left avoids an unsigned subtraction that would wrap when the part is longer
    // than the text; the loop then does not run.
    for (std::size_t i = 0; i + part.size() <= text.size(); ++i)
        if (strncasecmp(text.c_str() + i, part.c_str(), part.size()) == 0)
            return true;
    return false;
}

} // namespace

// Two passes build the order, first the default and then the rest: queues A, B (default) and C
// come out as B, A, C.
int findDefaultPrinter(std::vector<PrinterInfo>& list)
{
    list.clear();
    cups_dest_t* dests = nullptr;
    const int count = cupsGetDests2(CUPS_HTTP_DEFAULT, &dests);
    if (count < 0)
        return -ERR_DEVICE_NOT_READY;
    // Instances (name/instance) are settings of one queue, not printers.
    for (int pass = 0; pass < 2; ++pass)
        for (int i = 0; i < count; ++i)
            if (!dests[i].instance && (dests[i].is_default != 0) == (pass == 0))
                list.push_back(infoOf(dests[i]));
    // The list holds its own copies of the strings, so the CUPS array can be freed here.
    cupsFreeDests(count, dests);
    return static_cast<int>(list.size());
}

int findPrinterByOption(const std::string& wanted, PrinterInfo& out)
{
    std::vector<PrinterInfo> list;
    if (int n = findDefaultPrinter(list); n < 0)
        return -n;
    for (const PrinterInfo& p : list)
        if (containsIgnoringCase(p.description, wanted)) {
            out = p;
            return 0;
        }
    return ERR_FILE_NOT_FOUND;
}

int findPrinterByName(const std::string& name, PrinterInfo& out)
{
    std::vector<PrinterInfo> list;
    if (int n = findDefaultPrinter(list); n < 0)
        return -n;
    for (const PrinterInfo& p : list)
        if (p.name == name) {
            out = p;
            return 0;
        }
    return ERR_FILE_NOT_FOUND;
}

int listPrinterNames(std::uint32_t elements, std::uint32_t capacity, std::vector<std::string>& names)
{
    std::vector<PrinterInfo> list;
    const int n = findDefaultPrinter(list);
    if (n <= 0)
        return n;
    // A name of exactly capacity bytes still fits. This test comes before the one on the count, so
    // a long name decides the answer when both would fail.
    for (const PrinterInfo& p : list)
        if (p.name.size() > capacity)
            return -256;
    if (static_cast<std::uint32_t>(n) > elements)
        return -n;
    names.clear();
    for (const PrinterInfo& p : list)
        names.push_back(p.name);
    return n;
}

} // namespace zq::client
