// X errors on a connection of our own (a window that went away between two
// requests, a focus change refused) are noted, never fatal: the toolkit's
// handler would end the process for any error it did not ask for. Errors of
// other connections go on to the handler that was there before.
#pragma once

#include <X11/Xlib.h>

namespace zq::client {

class XErrorTrap {
public:
    // Traps do not nest.
    explicit XErrorTrap(Display* display);
    // Waits for the server to have handled every request made under the trap.
    ~XErrorTrap();
    XErrorTrap(const XErrorTrap&) = delete;
    XErrorTrap& operator=(const XErrorTrap&) = delete;

    // Whether a request so far failed (waits for the server first).
    bool failed();

private:
    Display* m_display;
    XErrorHandler m_previous;
};

} // namespace zq::client
