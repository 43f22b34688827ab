/*
 * Writes each logged packet to the file for its direction and to a combined file, opening all
 * three when the first packet arrives. The mode and the handles sit in one shared record. A failed
 * open or write closes the files and sets the mode to off, so later packets return at once.
 * Closing alone keeps the mode, so a packet logged afterwards opens and replaces the files again.
 */
#include "zqs/client/trafficlog.h"

#include "zqs/client/clientutils.h"
#include "zqs/client/remote.h"
#include "zqs/shared/actions.h"
#include "zqs/shared/file_os.h"
#include "zqs/shared/sock.h"

#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <string>

namespace zq::client {
namespace {

constexpr int MODE_OFF = 0;
constexpr int MODE_RAW = 1;
constexpr int MODE_TEXT_QUIET = 3;
constexpr int ACCESS_WRITE = 1;

struct TrafficFiles {
    int mode = MODE_OFF;
    int send = -1;
    int receive = -1;
    int combined = -1;
    // One handle answers for all three, because a partly failed open ends in stopLogging, which
    // closes the rest.
    bool open() const { return send > 0; }
};

TrafficFiles g_log;

void closeHandle(int& handle)
{
    if (handle > 0)
        closeFile(handle);
    // Marks the handle as closed, so a second close has nothing to do.
    handle = -1;
}

// Ends the logging; the terminal itself goes on.
void stopLogging(const char* why)
{
    logEvent(0, "Traffic log stopped: %s", why);
    closeTrafficLog();
    g_log.mode = MODE_OFF;
}

bool openFiles()
{
    g_log.send = openFile("cs-send.dat", ACCESS_WRITE, OFW_REPLACE);
    g_log.receive = openFile("cs-receive.dat", ACCESS_WRITE, OFW_REPLACE);
    g_log.combined = openFile("cs-combined.dat", ACCESS_WRITE, OFW_REPLACE);
    // Owner only, while the files are still empty.
    for (const char* name : {"cs-send.dat", "cs-receive.dat", "cs-combined.dat"})
        ::chmod(name, 0600);
    // Files that did open stay open on failure; the caller closes them through stopLogging.
    return g_log.send > 0 && g_log.receive > 0 && g_log.combined > 0;
}

// A short write counts as a failure.
bool writeAll(int handle, const void* data, int length) { return writeFile(handle, data, length) == length; }

std::string textLine(std::int32_t code, std::uint32_t length, bool sent)
{
    char tag[32];
    if (isDroppableAction(code)) {
        std::snprintf(tag, sizeof tag, "DROPPABLE");
    } else {
        const TransportState& t = transport();
        // With 12 packets received and 2 skipped, the tag is "# 10".
        std::snprintf(tag, sizeof tag, "# %i", sent ? t.sentCount : t.receivedCount - t.skipCount);
    }
    const char* name = actionName(code);
    char line[160];
    // An action without a name leaves that field empty, and its code still identifies it.
    std::snprintf(line, sizeof line, "%s\t%s[%i]\t%u bytes\n", tag, name ? name : "", code, length);
    return line;
}

} // namespace

void setTrafficLogMode(int mode) { g_log.mode = mode; }

int trafficLogMode() { return g_log.mode; }

void logTraffic(const SocketPacket& packet, bool sent)
{
    if (g_log.mode == MODE_OFF)
        return;
    const std::int32_t code = packet.getMessageId();
    // Tested before the files are opened, so droppable packets alone create none in this mode.
    if (g_log.mode == MODE_TEXT_QUIET && isDroppableAction(code))
        return;
    if (!g_log.open() && !openFiles()) {
        stopLogging("cs-send.dat, cs-receive.dat or cs-combined.dat cannot be created");
        return;
    }
    const int own = sent ? g_log.send : g_log.receive;
    bool written;
    if (g_log.mode == MODE_RAW) {
        // The frame's length and code; its arguments (field input, texts)
        // stay out of the file as zeros of the same length.
        std::string frame(packet.getLength(), '\0');
        // Only the header is copied over the zeros, so the packet must be at least that long.
        std::memcpy(frame.data(), packet.frame(), SOCKET_PACKET_HEADER_LENGTH);
        const auto length = static_cast<int>(frame.size());
        const char direction = sent ? 1 : 0;
        // The chain stops at the first failed write, and the files after it get nothing for this
        // packet.
        written = writeAll(own, frame.data(), length) && writeAll(g_log.combined, &direction, 1) &&
                  writeAll(g_log.combined, frame.data(), length);
    } else {
        const std::string line = textLine(code, packet.getLength(), sent);
        const std::string flag = sent ? "sent\n" : "received\n";
        const auto length = static_cast<int>(line.size());
        written = writeAll(own, line.data(), length) &&
                  writeAll(g_log.combined, flag.data(), static_cast<int>(flag.size())) &&
                  writeAll(g_log.combined, line.data(), length);
    }
    if (!written)
        stopLogging("a write failed");
}

void closeTrafficLog()
{
    closeHandle(g_log.send);
    closeHandle(g_log.receive);
    closeHandle(g_log.combined);
}

} // namespace zq::client
