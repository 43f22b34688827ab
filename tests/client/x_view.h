// The X server as a client of its own sees it: the window manager's lists
// of windows and the selections, asked of their owners like any paste. For
// the end-to-end tests that look at a session from outside its process.
// Xlib's macros (None, Bool) clash with GoogleTest's names: include this
// after gtest.
#pragma once

#include "e2e_support.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <string>
#include <vector>

namespace zq::e2e {

class XView {
public:
    XView() : m_display(XOpenDisplay(nullptr)) {}
    ~XView()
    {
        if (m_display)
            XCloseDisplay(m_display);
    }
    XView(const XView&) = delete;
    XView& operator=(const XView&) = delete;
    explicit operator bool() const { return m_display != nullptr; }

    std::vector<unsigned long> windows(const char* property)
    {
        std::vector<unsigned long> out;
        Atom type;
        int format;
        unsigned long count, after;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(m_display, DefaultRootWindow(m_display), XInternAtom(m_display, property, False), 0,
                               4096, False, XA_WINDOW, &type, &format, &count, &after, &data) == Success &&
            data) {
            const auto* ids = reinterpret_cast<const unsigned long*>(data);
            out.assign(ids, ids + count);
            XFree(data);
        }
        return out;
    }

    bool windowManagerRuns() { return !windows("_NET_SUPPORTING_WM_CHECK").empty(); }

    // Position in the stacking order, bottom first; -1 when not managed.
    int stackingPosition(unsigned long window)
    {
        const std::vector<unsigned long> order = windows("_NET_CLIENT_LIST_STACKING");
        const auto at = std::find(order.begin(), order.end(), window);
        return at == order.end() ? -1 : int(at - order.begin());
    }

    // The CLIPBOARD selection as text.
    std::string clipboard() { return selection("CLIPBOARD"); }

    // A selection ("PRIMARY": the text selected last anywhere) as UTF-8
    // text; empty when nobody owns it or the owner does not answer.
    std::string selection(const char* name)
    {
        Window w = XCreateSimpleWindow(m_display, DefaultRootWindow(m_display), 0, 0, 1, 1, 0, 0, 0);
        const Atom property = XInternAtom(m_display, "ZQ_PASTE", False);
        XConvertSelection(m_display, XInternAtom(m_display, name, False), XInternAtom(m_display, "UTF8_STRING", False),
                          property, w, CurrentTime);
        XFlush(m_display);
        std::string text;
        const bool answered = waitFor(
            [&] {
                while (XPending(m_display)) {
                    XEvent e;
                    XNextEvent(m_display, &e);
                    if (e.type == SelectionNotify)
                        return true;
                }
                return false;
            },
            std::chrono::seconds(10), std::chrono::milliseconds(20));
        if (answered) {
            Atom type;
            int format;
            unsigned long count, after;
            unsigned char* data = nullptr;
            if (XGetWindowProperty(m_display, w, property, 0, 1 << 20, True, AnyPropertyType, &type, &format, &count,
                                   &after, &data) == Success &&
                data) {
                text.assign(reinterpret_cast<const char*>(data), count);
                XFree(data);
            }
        }
        XDestroyWindow(m_display, w);
        return text;
    }

private:
    Display* m_display;
};

} // namespace zq::e2e
