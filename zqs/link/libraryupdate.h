// Bringing a client/server terminal up to date (the interpreter's side of a
// terminal library update). When the version handshake finds another
// release on the terminal, the interpreter asks it to load the library of
// this release by name; if it has no good copy, the library beside zqserver
// is sent (preceded by its signature "<library>.sig" when the installation
// made one), loaded, and handed the connection: the old library ends its
// TLS session, the new one makes a fresh one on the same socket (or both
// meet again through the listener), and the handshake is asked again.
//
// A terminal that still reports another release after the file was sent is
// not sent it again: start-up ends with "Failed loading updated client dll
// %s.". A copy the terminal kept from an earlier update is tried once only.
#pragma once

#include <cstdint>
#include <string>

namespace zq::server {

constexpr std::int32_t PROGRAM_FILE_BLOCK_BYTES = 51200;
constexpr const char* LIBRARY_SIGNATURE_SUFFIX = ".sig";

// The version handshake's step in client/server mode: the library for the
// terminal's platform, configuration and kind, as above. Failures are fatal
// (exit code -1).
void updateClientLibrary(const std::string& platform, const std::string& configuration, const std::string& kind);

// Sends the file at serverPath to the terminal, stored there as clientName:
// INIT with the size, TRANSFER blocks of 51,200 bytes, FINISH. 0, or the
// error (told to the terminal where it is ours). A failed wait ends the
// process with -1.
int transferProgramFileToClient(const std::string& serverPath, const std::string& clientName);

// START_ALTERNATE_VERSION_CALL and the hand-over of the link to the
// terminal's updated library; 0 once the new library answered (a failed
// wait ends the process with -1).
int startAlternateClientVersion();

} // namespace zq::server
