/*
 * Records X errors of one display while a trap lives and passes the others on, keeping its state
 * in globals because Xlib hands an error handler no data of the caller's.
 */
#include "zqs/client/xerrortrap.h"

namespace zq::client {
namespace {

Display* g_trapped = nullptr;
XErrorHandler g_previousHandler = nullptr;
bool g_errorSeen = false;

int trapError(Display* display, XErrorEvent* event)
{
    if (display == g_trapped) {
        g_errorSeen = true;
        return 0;
    }
    return g_previousHandler ? g_previousHandler(display, event) : 0;
}

} // namespace

XErrorTrap::XErrorTrap(Display* display) : m_display(display)
{
    g_trapped = display;
    g_errorSeen = false;
    m_previous = XSetErrorHandler(trapError);
    g_previousHandler = m_previous;
}

XErrorTrap::~XErrorTrap()
{
    // Errors arrive asynchronously, so the wait must come while trapError is still installed; a
    // late one would otherwise reach the previous handler.
    XSync(m_display, False);
    XSetErrorHandler(m_previous);
    g_trapped = nullptr;
}

bool XErrorTrap::failed()
{
    XSync(m_display, False);
    return g_errorSeen;
}

} // namespace zq::client
