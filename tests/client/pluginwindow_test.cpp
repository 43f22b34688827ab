// The plug-in window on a virtual display: a window of this test stands for
// the host's; the terminal's main frame goes inside "Plugin BaseWindow" in
// it, and shutdown leaves the host's window as it was.
#include "terminal_fixture.h"

#include "zqs/client/listenerlink.h"
#include "zqs/client/mainframe.h"
#include "zqs/client/pluginwindow.h"
#include "zqs/client/termsetup.h"

#include <X11/Xlib.h>

#include <cstdint>

namespace zq::testing {
namespace {

using namespace zq::client;

// The host's window, made on a connection of the test's own.
class HostWindow {
public:
    // A display that does not open leaves the id at None, so ok() turns false and the tests stop
    // at their first assertion.
    HostWindow()
    {
        m_display = XOpenDisplay(nullptr);
        if (!m_display)
            return;
        m_window = XCreateSimpleWindow(m_display, DefaultRootWindow(m_display), 30, 40, 500, 400, 0, 0, 0x336699);
        XMapWindow(m_display, m_window);
        // The round trip makes the server create and map the window before its id is handed to
        // code that talks to the server on another connection; without it that code could ask for
        // an id not yet known.
        XSync(m_display, False);
    }
    ~HostWindow()
    {
        if (!m_display)
            return;
        XDestroyWindow(m_display, m_window);
        XCloseDisplay(m_display);
    }
    HostWindow(const HostWindow&) = delete;
    HostWindow& operator=(const HostWindow&) = delete;

    bool ok() const { return m_window != None; }
    Window id() const { return m_window; }
    // The pointer is the X id itself, widened to pointer size; it is not an address and must not
    // be dereferenced.
    void* handle() const { return reinterpret_cast<void*>(std::uintptr_t(m_window)); }

    // Direct children only, copied out before Xlib's list is freed. A failed query gives an empty
    // vector too, just as a window without children does.
    std::vector<Window> children(Window of) const
    {
        Window root = None, parent = None;
        Window* list = nullptr;
        unsigned count = 0;
        std::vector<Window> out;
        XSync(m_display, False);
        if (XQueryTree(m_display, of, &root, &parent, &list, &count)) {
            out.assign(list, list + count);
            if (list)
                XFree(list);
        }
        return out;
    }
    Window parentOf(Window of) const
    {
        Window root = None, parent = None;
        Window* list = nullptr;
        unsigned count = 0;
        XSync(m_display, False);
        if (!XQueryTree(m_display, of, &root, &parent, &list, &count))
            return None;
        if (list)
            XFree(list);
        return parent;
    }
private:
    Display* m_display = nullptr;
    Window m_window = None;
};

// The size is smaller than the host's 500 x 400, so a frame of 320 x 200 shows that these settings
// were followed and not the host's size.
PluginSettings settingsFor(void* window, bool hidden = false)
{
    PluginSettings s;
    s.parentWindow = window;
    s.width = 320;
    s.height = 200;
    s.hidden = hidden;
    return s;
}

class PluginWindow : public TerminalLibraryTest {
protected:
    // The plug-in window and its settings are reached through free functions and outlive a test,
    // so both are put back here for the next one, even when an assertion ended the test early.
    void TearDown() override
    {
        TerminalLibraryTest::TearDown();
        destroyPluginWindow();
        pluginSettings() = PluginSettings();
    }
};

TEST_F(PluginWindow, HiddenOrNoHostWindowMakesNone)
{
    HostWindow host;
    ASSERT_TRUE(host.ok());
    // Each call breaks one condition alone: first a good handle that is hidden, then a null handle
    // that is not.
    EXPECT_FALSE(createPluginWindow(settingsFor(host.handle(), true)));
    EXPECT_EQ(pluginBaseWindow(), nullptr);
    EXPECT_FALSE(createPluginWindow(settingsFor(nullptr)));
    EXPECT_EQ(pluginBaseWindow(), nullptr);
    EXPECT_TRUE(host.children(host.id()).empty());

    sendMainWindow({});
    ASSERT_NE(mainWinTerm(), nullptr);
    EXPECT_FALSE(mainWinTerm()->embedded()) << "the terminal opens its own frame";
}

TEST_F(PluginWindow, AWindowTheDisplayDoesNotKnowMakesNone)
{
    HostWindow host;
    ASSERT_TRUE(host.ok());
    // Ids of another client's range that no window has.
    void* unknown = reinterpret_cast<void*>(std::uintptr_t(host.id() + 0x00100000));
    // The handle is neither null nor hidden, so the refusal has to come from the window itself.
    EXPECT_FALSE(createPluginWindow(settingsFor(unknown)));
    EXPECT_EQ(pluginBaseWindow(), nullptr);
    sendMainWindow({});
    ASSERT_NE(mainWinTerm(), nullptr);
    EXPECT_FALSE(mainWinTerm()->embedded());
    EXPECT_TRUE(mainWinTerm()->IsShown());
}

TEST_F(PluginWindow, TheMainFrameLivesInPluginBaseWindowUntilShutdown)
{
    HostWindow host;
    ASSERT_TRUE(host.ok());
    ASSERT_TRUE(createPluginWindow(settingsFor(host.handle())));
    wxWindow* base = pluginBaseWindow();
    ASSERT_NE(base, nullptr);
    EXPECT_EQ(base->GetName(), "Plugin BaseWindow");
    EXPECT_EQ(base->GetPosition(), wxPoint(0, 0));
    EXPECT_EQ(base->GetSize(), wxSize(320, 200));
    // The child is the wrapper and not the base window, which lies one level further down.
    ASSERT_EQ(host.children(host.id()).size(), 1u) << "the wrapper is the host window's one child";

    sendMainWindow({});
    WinTerm* frame = mainWinTerm();
    ASSERT_NE(frame, nullptr);
    EXPECT_TRUE(frame->embedded());
    EXPECT_FALSE(frame->HasFlag(wxCAPTION));
    // Events have to run before the frame's size is compared.
    pumpFor(200);
    EXPECT_EQ(frame->GetSize(), wxSize(320, 200));
    // The frame's X window hangs inside the host's window.
    const std::vector<Window> wrapper = host.children(host.id());
    ASSERT_EQ(wrapper.size(), 1u);
    bool inside = false;
    // The walk goes two levels below the wrapper, to w and then f, and asks for one more level
    // under f. A chain that ends at f leaves the flag false.
    for (Window w : host.children(wrapper.front()))
        for (Window f : host.children(w))
            inside = inside || !host.children(f).empty();
    EXPECT_TRUE(inside) << "wrapper > Plugin BaseWindow > frame";

    // A larger base window takes the frame with it.
    base->SetSize(400, 300);
    pumpFor(200);
    EXPECT_EQ(frame->GetSize(), wxSize(400, 300));

    // The frame lies inside the base window, so it goes first; the window around it follows.
    destroyTerminalFrames();
    destroyPluginWindow();
    pumpFor(100);
    EXPECT_EQ(pluginBaseWindow(), nullptr);
    EXPECT_EQ(pluginSettings().parentWindow, nullptr);
    // The host object is still alive here, so an empty list means that the wrapper is gone and not
    // that its parent went.
    EXPECT_TRUE(host.children(host.id()).empty()) << "the host's window is left as it was";
}

} // namespace
} // namespace zq::testing
