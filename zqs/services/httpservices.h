// The HTTP services behind the file layer's HTTP channels: the client
// channels and the web-server channels, installed at start-up and shut
// down with the interpreter.
#pragma once

namespace zq {

// Installs the file layer's HTTP channel hooks.
void installHttpServices();

// At exit: the client's library state goes, the web server's thread is
// stopped and waited for, its requests and log go.
void shutdownHttpServices();

} // namespace zq
