// The console and printer handles of the file layer (11000 "CON:" and
// 11001, a printer name): text written to them goes to the console window
// and to a printer channel, line by line, as a command's listing does.
#pragma once

namespace zq {

// Fills the file layer's handle routes (start-up).
void installDeviceRoutes();

} // namespace zq
