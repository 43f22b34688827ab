// The desktop of the terminal's machine as the MSG statement acts on it:
// the active window, top-level windows with their titles, stacking and
// minimize/maximize, typed keys and the clipboard as text.
//
// On X11 the window manager's standard properties (EWMH) name the active
// window and list the managed windows in their stacking order, and
// requests to it restack, minimize and maximize them; without a window
// manager the server's own window tree and focus stand in. Keys are typed
// through libxdo (the XTEST extension) into whatever window has the focus.
// Texts here are in the terminal's code page, one byte a character.
#pragma once

#include "zqs/termmodel/keystrokes.h"

#include <cstdint>
#include <string>
#include <vector>

namespace zq::client {

using DesktopWindow = unsigned long;  // 0: none

enum class DesktopWindowState { NORMAL, MINIMIZED, MAXIMIZED };

class Desktop {
public:
    virtual ~Desktop() = default;

    // The window with the input focus as the desktop shows it; 0 for none.
    virtual DesktopWindow activeWindow() = 0;
    // Its title; empty for none or an untitled window.
    virtual std::string title(DesktopWindow window) = 0;
    // The visible top-level windows, topmost first.
    virtual std::vector<DesktopWindow> topLevelWindows() = 0;

    // To the top or the bottom of the stacking order, unmoved and unsized.
    virtual void raise(DesktopWindow window) = 0;
    virtual void lower(DesktopWindow window) = 0;
    virtual void restore(DesktopWindow window) = 0;
    virtual void minimize(DesktopWindow window) = 0;
    virtual void maximize(DesktopWindow window) = 0;
    virtual DesktopWindowState state(DesktopWindow window) = 0;

    // Types characters into the focused window (modifiers pressed as each
    // one needs them); 0, or -1 when nothing can be typed.
    virtual int typeText(const std::string& text) = 0;
    // Presses and/or releases one key by its X key symbol's name.
    virtual int typeKey(const SpecialKey& key) = 0;

    // The clipboard's text; false when it holds none or cannot be read.
    virtual bool readClipboard(std::string& text) = 0;
    // Replaces the clipboard's contents: null, or what failed ("Cannot
    // open clipboard.", "Cannot set clipboard data.").
    virtual const char* writeClipboard(const std::string& text) = 0;
};

// The desktop of this machine's display (X11), or the one a test set.
Desktop& desktop();
// Tests put a stand-in in place; null goes back to the display's.
void setDesktop(Desktop* replacement);

} // namespace zq::client
