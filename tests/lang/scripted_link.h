// The scripted terminal over the client/server link: the way through the
// listener (initiation, login, TLS with the interpreter process the
// listener starts) and the packets on the link afterwards. Keep-alives go
// out after 2 idle seconds and those that arrive are dropped here; the rest
// is the script's business (scripted_terminal.cpp).
#pragma once

#include "zqs/shared/sock.h"

#include <memory>
#include <string>

namespace scripted {

struct LinkLogin {
    std::string host;         // "host" or "host:port"
    std::string label;
    std::string user;
    std::string password;
    std::string trustFolder;  // where the installation's certificate is looked for
};

// false with the reason when the interpreter's link could not be reached.
bool connectLink(const LinkLogin& login, std::string& failure);
bool linkUp();
// false when the link is down.
bool linkWrite(const zq::SocketPacket& packet);
// The next packet within timeoutMs; null on time-out, or with closed set
// once the link ended (the interpreter closed it or it failed).
std::unique_ptr<zq::SocketPacket> linkNext(int timeoutMs, bool& closed);
void closeLink();

} // namespace scripted
