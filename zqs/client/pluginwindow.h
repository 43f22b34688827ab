// The terminal inside a plug-in host's window.
//
// A host that gives setPluginArguments its X window (and no HIDDEN) gets
// the terminal there: the host's window is wrapped in the toolkit's
// native-window container, which holds the child "Plugin BaseWindow" at
// (0, 0), WIDTH by HEIGHT. The main terminal frame, made without border,
// caption or saved placement, has its X window moved into "Plugin
// BaseWindow" before it is first shown, and follows that window's size.
//
// Moving the frame's window (rather than an embedding protocol the host
// would have to speak) leaves the toolkit treating the frame as a top-level
// window: keys, menus, the status line and modal frames work as in a frame
// of its own. The few toolkit calls that name X windows are looked up in
// the toolkit already loaded.
#pragma once

class wxFrame;
class wxWindow;

namespace zq::client {

struct PluginSettings;

inline constexpr const char* PLUGIN_BASE_WINDOW_NAME = "Plugin BaseWindow";

// Makes the plug-in window the settings ask for (a previous one goes first).
// false when they ask for none (no host window, or HIDDEN) or none can be
// made: on a display that is not X11, or with a window the display does not
// know, the reason is logged and the terminal opens a frame of its own.
bool createPluginWindow(const PluginSettings& settings);
// "Plugin BaseWindow"; null without a plug-in window.
wxWindow* pluginBaseWindow();
// Moves the frame (not yet shown) into "Plugin BaseWindow" at (0, 0) with
// its size; false (logged) when it cannot.
bool embedFrameInPluginWindow(wxFrame* frame);
// Once the embedded frame is on screen: the keyboard goes to it.
void focusEmbeddedFrame();
// Terminal shutdown: the keyboard back to the host's window, the frame (if
// it still exists) back to the desktop, then "Plugin BaseWindow" and the
// wrapper destroyed. The host's window stays as it was.
void destroyPluginWindow();

} // namespace zq::client
