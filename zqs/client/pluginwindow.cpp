#include "zqs/client/pluginwindow.h"

#include "zqs/client/clientutils.h"
#include "zqs/client/listenerlink.h"
#include "zqs/client/xerrortrap.h"
#include "zqs/windows/basewindow.h"
#include "zqs/windows/initwx.h"

#include <wx/frame.h>
#include <wx/nativewin.h>
#include <wx/utils.h>
#include <wx/weakref.h>

#include <X11/Xlib.h>
#include <dlfcn.h>

#include <cstdint>

namespace zq::client {
namespace {

// The toolkit calls that turn its windows into X windows, from the copy of
// the toolkit already loaded (its development files are not needed).
struct ToolkitCalls {
    void (*realize)(void* widget) = nullptr;          // gtk_widget_realize
    void* (*windowOf)(void* widget) = nullptr;        // gtk_widget_get_window
    int (*ensureNative)(void* window) = nullptr;      // gdk_window_ensure_native
    unsigned long (*xidOf)(void* window) = nullptr;   // gdk_x11_window_get_xid

    bool complete() const { return realize && windowOf && ensureNative && xidOf; }
};

template <class F>
void lookUp(void* library, const char* name, F& out)
{
    out = library ? reinterpret_cast<F>(::dlsym(library, name)) : nullptr;
}

ToolkitCalls loadToolkitCalls()
{
    ToolkitCalls calls;
    // Already loaded with the toolkit: opening them again only counts a reference.
    void* gtk = ::dlopen("libgtk-3.so.0", RTLD_NOW | RTLD_NOLOAD);
    void* gdk = ::dlopen("libgdk-3.so.0", RTLD_NOW | RTLD_NOLOAD);
    lookUp(gtk, "gtk_widget_realize", calls.realize);
    lookUp(gtk, "gtk_widget_get_window", calls.windowOf);
    lookUp(gdk, "gdk_window_ensure_native", calls.ensureNative);
    lookUp(gdk, "gdk_x11_window_get_xid", calls.xidOf);
    return calls;
}

struct PluginWindow {
    ToolkitCalls calls;
    Display* display = nullptr;  // our own connection: its errors are trapped
    Window host = None;
    Window base = None;
    Window frame = None;
    wxWeakRef<wxNativeContainerWindow> wrapper;
    wxWeakRef<wxWindow> baseWindow;
    wxWeakRef<wxFrame> embedded;
};

PluginWindow g_plugin;

// The X window of a toolkit window, made a window of its own when the
// toolkit only draws it into its parent's.
Window xWindowOf(const ToolkitCalls& calls, wxWindow* window)
{
    void* widget = window->GetHandle();
    if (!widget)
        return None;
    calls.realize(widget);
    void* gdkWindow = calls.windowOf(widget);
    if (!gdkWindow || !calls.ensureNative(gdkWindow))
        return None;
    return Window(calls.xidOf(gdkWindow));
}

bool knownWindow(Display* display, Window window)
{
    XWindowAttributes attributes{};
    XErrorTrap trap(display);
    const Status got = XGetWindowAttributes(display, window, &attributes);
    return got != 0 && !trap.failed();
}

// Whether window lies inside ancestor (not ancestor itself).
bool inside(Display* display, Window window, Window ancestor)
{
    XErrorTrap trap(display);
    for (int depth = 0; depth < 64 && window != None; ++depth) {
        Window root = None, parent = None;
        Window* children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(display, window, &root, &parent, &children, &count))
            return false;
        if (children)
            XFree(children);
        if (parent == ancestor)
            return true;
        if (parent == root)
            return false;
        window = parent;
    }
    return false;
}

void closeDisplay()
{
    if (g_plugin.display)
        XCloseDisplay(g_plugin.display);
    g_plugin.display = nullptr;
}

// A window that could not be made: the reason logged, nothing left behind.
bool giveUp(const char* reason, unsigned long hostWindow)
{
    logEvent(2, "The terminal cannot open inside the host's window 0x%lx: %s. It opens a frame of its own.",
             hostWindow, reason);
    if (wxNativeContainerWindow* wrapper = g_plugin.wrapper.get())
        delete wrapper;
    closeDisplay();
    g_plugin = PluginWindow{};
    return false;
}

void followBaseSize(wxSizeEvent& event)
{
    if (wxFrame* frame = g_plugin.embedded.get())
        frame->SetSize(0, 0, event.GetSize().GetWidth(), event.GetSize().GetHeight());
    event.Skip();
}

// The keyboard goes to the host's window when it was inside the plug-in
// window (or nowhere): the X server would otherwise leave it nowhere once
// our windows go, and the host could not be typed into again.
void giveKeyboardToHost()
{
    Display* d = g_plugin.display;
    Window focus = None;
    int revert = 0;
    XGetInputFocus(d, &focus, &revert);
    if (focus == PointerRoot || focus == g_plugin.host)
        return;
    if (focus != None && !inside(d, focus, g_plugin.host))
        return;
    XErrorTrap trap(d);
    XSetInputFocus(d, g_plugin.host, RevertToParent, CurrentTime);
    if (trap.failed())
        XSetInputFocus(d, PointerRoot, RevertToPointerRoot, CurrentTime);
}

} // namespace

bool createPluginWindow(const PluginSettings& settings)
{
    destroyPluginWindow();
    if (!settings.parentWindow || settings.hidden)
        return false;
    const auto hostWindow = static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(settings.parentWindow));
    if (!guiLibraryStarted())
        return giveUp("the window system has not started", hostWindow);
    const wxDisplayInfo info = wxGetDisplayInfo();
    if (info.type != wxDisplayX11 || !info.dpy)
        return giveUp("the display is not an X11 display", hostWindow);
    g_plugin.calls = loadToolkitCalls();
    if (!g_plugin.calls.complete())
        return giveUp("the toolkit's X11 calls were not found", hostWindow);
    g_plugin.display = XOpenDisplay(DisplayString(static_cast<Display*>(info.dpy)));
    if (!g_plugin.display)
        return giveUp("the display cannot be opened again", hostWindow);
    g_plugin.host = Window(hostWindow);
    if (!knownWindow(g_plugin.display, g_plugin.host))
        return giveUp("the display does not know that window", hostWindow);

    auto* wrapper = new wxNativeContainerWindow();
    g_plugin.wrapper = wrapper;
    if (!wrapper->Create(wxNativeContainerWindowId(hostWindow)))
        return giveUp("the toolkit cannot wrap that window", hostWindow);
    wrapper->SetSize(0, 0, settings.width, settings.height);
    auto* base = new BaseWindow(wrapper, wxID_ANY, PLUGIN_BASE_WINDOW_NAME, wxPoint(0, 0),
                                wxSize(settings.width, settings.height), 0, PLUGIN_BASE_WINDOW_NAME);
    g_plugin.baseWindow = base;
    base->Bind(wxEVT_SIZE, followBaseSize);
    g_plugin.base = xWindowOf(g_plugin.calls, base);
    if (g_plugin.base == None)
        return giveUp("the toolkit gave no X window for \"Plugin BaseWindow\"", hostWindow);
    processPendingEvents();
    logEvent(8, "The terminal opens inside the host's window 0x%lx (%d x %d).", hostWindow, settings.width,
             settings.height);
    return true;
}

wxWindow* pluginBaseWindow() { return g_plugin.baseWindow.get(); }

bool embedFrameInPluginWindow(wxFrame* frame)
{
    if (!frame || !pluginBaseWindow())
        return false;
    const Window x = xWindowOf(g_plugin.calls, frame);
    if (x == None) {
        logEvent(2, "The terminal's frame has no X window: it stays outside the host's window.");
        return false;
    }
    {
        XErrorTrap trap(g_plugin.display);
        XReparentWindow(g_plugin.display, x, g_plugin.base, 0, 0);
        if (trap.failed()) {
            logEvent(2, "The terminal's frame could not be moved into the host's window.");
            return false;
        }
    }
    g_plugin.frame = x;
    g_plugin.embedded = frame;
    const wxSize size = pluginBaseWindow()->GetClientSize();
    frame->SetSize(0, 0, size.GetWidth(), size.GetHeight());
    return true;
}

void focusEmbeddedFrame()
{
    if (!g_plugin.embedded.get() || !g_plugin.display)
        return;
    // The toolkit's own connection maps the frame: once the server has
    // done that the frame can take the keyboard.
    XSync(static_cast<Display*>(wxGetDisplayInfo().dpy), False);
    XErrorTrap trap(g_plugin.display);
    XSetInputFocus(g_plugin.display, g_plugin.frame, RevertToParent, CurrentTime);
}

void destroyPluginWindow()
{
    if (!g_plugin.display)
        return;
    giveKeyboardToHost();
    if (g_plugin.embedded.get() && g_plugin.frame != None) {
        // The frame may outlive us by an idle pass: it must not go down
        // with our windows behind the toolkit's back.
        XErrorTrap trap(g_plugin.display);
        XUnmapWindow(g_plugin.display, g_plugin.frame);
        XReparentWindow(g_plugin.display, g_plugin.frame, DefaultRootWindow(g_plugin.display), 0, 0);
    }
    if (wxWindow* base = g_plugin.baseWindow.get()) {
        base->Destroy();
        processPendingEvents();
    }
    pluginSettings().parentWindow = nullptr;
    if (wxNativeContainerWindow* wrapper = g_plugin.wrapper.get()) {
        wrapper->Hide();
        delete wrapper;
        processPendingEvents();
    }
    XSync(g_plugin.display, False);
    closeDisplay();
    g_plugin = PluginWindow{};
}

} // namespace zq::client
