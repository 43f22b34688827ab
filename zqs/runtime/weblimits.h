// The web server's bounds on connections and on requests waiting for
// programs, as the configuration starts them (HTTP_MAX_CONNECTIONS ...):
// read by the configuration and by the web kit.
#pragma once

namespace zq {

constexpr int WEB_MAX_CONNECTIONS = 256;
// One address may hold an eighth of the connections and a quarter of the
// places of requests waiting for programs: a few addresses cannot fill the
// table between them. A site behind a reverse proxy (every request from
// the proxy's address) raises these to the totals.
constexpr int WEB_MAX_CONNECTIONS_PER_ADDRESS = 32;
constexpr int WEB_MAX_WAITING = 64;
constexpr int WEB_MAX_WAITING_PER_ADDRESS = 16;
// The largest value the configuration takes for any of them.
constexpr int WEB_LIMIT_CEILING = 4096;

} // namespace zq
