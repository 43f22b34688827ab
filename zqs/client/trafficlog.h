// The terminal's traffic log: while its mode (LOG_MESSAGES_ASYNC) is not 0,
// every packet sent to and received from the interpreter is written to
// "cs-send.dat" or "cs-receive.dat" and to "cs-combined.dat" in the current
// directory, created (replacing old ones) with the first packet logged.
//
//   mode 1  each frame with its length and code and its arguments zeroed (no
//           field input or password reaches the file); the combined file gets a direction byte (1 sent,
//           0 received) before it
//   mode 2  one line "<tag>\t<action>[<code>]\t<n> bytes\n"; the tag is
//           "DROPPABLE" for 10093-10095, else "# <count>" (sent packets, or
//           received ones less those skipped); the combined file gets
//           "sent\n" or "received\n" before the line
//   mode 3  as 2, without the droppable packets
//
// The files are for their owner only (mode 0600).
// A file that cannot be created or written ends the logging (mode 0) with
// the reason in the client log: the terminal goes on.
#pragma once

namespace zq {
class SocketPacket;
}

namespace zq::client {

void setTrafficLogMode(int mode);
int trafficLogMode();
// One packet, as sent (sent) or received; the counts are the transport's.
void logTraffic(const SocketPacket& packet, bool sent);
// Closes the files (terminal shutdown; tests).
void closeTrafficLog();

} // namespace zq::client
