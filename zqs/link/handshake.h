// The version handshake with the terminal at start-up.
#pragma once

namespace zq::server {

// Asks the terminal whether it runs this release (CHECK_VERSION_CALL with
// the version text). Returns 0 once it does and marks the version as
// matched. A failed wait ends the process with -1. On a mismatch the
// terminal's platform and build are asked for; in stand-alone mode that is
// the fatal error "Client-Server dll version mismatch." (exit code -1), in
// client/server mode updateClientLibrary brings the terminal up to date and
// the handshake is repeated.
int checkClientVersion();

} // namespace zq::server
