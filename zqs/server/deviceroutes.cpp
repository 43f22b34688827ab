#include "zqs/server/deviceroutes.h"

#include "zqs/files/channels.h"
#include "zqs/files/handles.h"
#include "zqs/files/printout.h"
#include "zqs/server/listingchannel.h"
#include "zqs/shared/errnums.h"

#include <string>

namespace zq {
namespace {

// Calls line(text) for each finished line of data and keeps the unfinished
// rest in pending; carriage returns are dropped. Stops at the first error.
template <class LineWriter>
int splitLines(const void* data, int size, std::string& pending, LineWriter line)
{
    const char* bytes = static_cast<const char*>(data);
    for (int i = 0; i < size; ++i) {
        const char c = bytes[i];
        if (c == '\r')
            continue;
        if (c != '\n') {
            pending.push_back(c);
            continue;
        }
        const std::string text = std::move(pending);
        pending.clear();
        if (int e = line(text); e != 0)
            return e;
    }
    return 0;
}

// ---- the console: channel 0 of the main file chain ----

std::string g_consoleLine;

int showConsoleLine(const std::string& text)
{
    ufcb* console = mainFileChain().head;
    if (console == nullptr)
        return ERR_INVALID_DESCRIPTOR;
    int error = 0;
    appendOutputText(*console, text.data(), static_cast<int>(text.size()), error);
    if (error == 0)
        flushOutputLine(*console, FLUSH_NORMAL, error);
    return error;
}

int consoleWrite(const void* data, int size) { return splitLines(data, size, g_consoleLine, showConsoleLine); }

void consoleClose()
{
    if (!g_consoleLine.empty())
        showConsoleLine(g_consoleLine);
    g_consoleLine.clear();
}

// ---- the printer: a listing channel on the printer's name ----

ListingChannel g_printer;
std::string g_printerLine;

int printLine(const std::string& text) { return g_printer.writeLine(text, 1); }

int printerOpen(const char* name)
{
    g_printerLine.clear();
    // A command's own listing may hold the listing channel: then the
    // printer takes the other display channel.
    const int channel = findChannel(CHANNEL_LISTING) ? CHANNEL_PRINTER : CHANNEL_LISTING;
    const int e = g_printer.open(name, std::string(), true, channel);
    return e != 0 ? -e : 0;
}

int printerWrite(const void* data, int size) { return splitLines(data, size, g_printerLine, printLine); }

int printerClose()
{
    int e = 0;
    if (!g_printerLine.empty())
        e = printLine(g_printerLine);
    g_printerLine.clear();
    const int closed = g_printer.close();
    return e != 0 ? e : closed;
}

} // namespace

void installDeviceRoutes()
{
    HandleRouteHooks hooks;
    hooks.consoleWrite = consoleWrite;
    hooks.consoleClose = consoleClose;
    hooks.printerOpen = printerOpen;
    hooks.printerWrite = printerWrite;
    hooks.printerClose = printerClose;
    setHandleRouteHooks(hooks);
}

} // namespace zq
