/*
 * Connects channel opens and closes to the terminal's window requests. Each request copies the
 * channel's window fields into a WindowBlock, passes that to the server call and, where the result
 * matters to the channel, copies the block back. The functions are reached through the open and
 * close hooks, so installChannelTerminalRequests must run before a channel open or close can use
 * them.
 */
#include "zqs/files/channels_window.h"

#include "zqs/files/closech.h"
#include "zqs/files/open.h"
#include "zqs/link/stubs.h"
#include "zqs/runtime/utils.h"

#include <cstring>

namespace zq {

namespace {

constexpr std::int32_t SCREEN_CLOSE_WINDOW = 1552;
constexpr std::int32_t SCREEN_RESET_MAIN = 2048;

int openWindowRequest(ufcb& u, const OpenParameters& p)
{
    WindowBlock w = windowBlockOf(u);
    server::ScreenOpenArgs a;
    a.parentNumber = u.ufparent ? u.ufparent->ufnbr : CHANNEL_NO_PARENT;
    a.borderFlag = u.ufborder;
    // TAB= takes the place of the caption whenever it was given, even if a caption was given too.
    a.caption = p.given[OP_TAB] ? p.tab.c_str() : p.caption.c_str();
    a.texts[0] = p.picture.c_str();
    for (int i = 0; i < 4; ++i)
        a.texts[1 + i] = p.font[i].c_str();
    a.windowFlags = static_cast<std::int32_t>(u.windowFlags);
    a.fontHeight = p.fontHeight;
    a.fontWidth = p.fontWidth;
    // The key is parsed before anything is sent, so a bad value returns 605 with no window opened
    // and u unchanged.
    if (!p.fkey.empty()) {
        int code = 0, used = 0;
        if (server::parseFkeyValue(p.fkey.c_str(), static_cast<int>(p.fkey.size()), code, used) != 0)
            return 605;
        a.fkey = code;
    }
    a.name = p.name.c_str();
    int r = server::openScreenWindow(a, w);
    // After a failed open the channel keeps the fields it had before the request.
    if (r == 0)
        applyWindowBlock(u, w);
    return r;
}

int openMainWindowRequest(ufcb& console, const OpenParameters& p)
{
    WindowBlock w = windowBlockOf(console);
    server::MainWindowArgs a;
    a.firstRow = p.geometry[0];
    a.firstColumn = p.geometry[1];
    // Rows and columns come from the console block, not from p, and lose any fraction: 24.5
    // becomes 24. The starting row and column do come from p.
    a.rows = static_cast<std::int32_t>(console.ufrows);
    a.columns = static_cast<std::int32_t>(console.ufcols);
    a.caption = p.caption.c_str();
    a.buttonRows = p.buttonRows;
    a.fontWidth = p.fontWidth;
    a.fontHeight = p.fontHeight;
    a.windowFlags = static_cast<std::int32_t>(console.windowFlags);
    a.sessionScreenFlags = currentFileChain().screenFlags;
    a.name = p.name.c_str();
    int r = server::openMainWindow(a, w);
    if (r == 0)
        applyWindowBlock(console, w);
    return r;
}

// The open string goes over as bytes with a length, without its ending zero. The block is not
// copied back, so changes the server makes in it do not reach u.
int openDllScreenRequest(ufcb& u, const char* openString)
{
    WindowBlock w = windowBlockOf(u);
    std::size_t n = std::strlen(openString);
    return server::openDllScreen(&w, u.ufnbr, server::ByteView(reinterpret_cast<const std::uint8_t*>(openString), n));
}

// u keeps its window fields after the close, since the block is not copied back.
void closeWindowRequest(ufcb& u, bool restoreArea)
{
    WindowBlock w = windowBlockOf(u);
    server::ScreenArgs a;
    a.operation = SCREEN_CLOSE_WINDOW;
    a.row = 0;
    a.flags = restoreArea ? 1 : 0;
    server::screenRequest(a, &w);
}

void resetMainScreenRequest(ufcb& console)
{
    WindowBlock w = windowBlockOf(console);
    server::ScreenArgs a;
    a.operation = SCREEN_RESET_MAIN;
    a.row = 0;
    server::screenRequest(a, &w);
    // The reset can change the main window's geometry and attributes, so the console takes them
    // over here without a test of the outcome.
    applyWindowBlock(console, w);
}

} // namespace

// The index of each geometry pair and option must match applyWindowBlock, or a round trip would
// swap fields.
WindowBlock windowBlockOf(const ufcb& u)
{
    WindowBlock w;
    w.geometry[0].row = u.ufabsrow;
    w.geometry[0].column = u.ufabscol;
    w.geometry[1].row = u.ufrows;
    w.geometry[1].column = u.ufcols;
    w.geometry[2].row = u.ufrow;
    w.geometry[2].column = u.ufcol;
    w.options[WINDOW_OPTION_BORDER] = u.ufborder;
    w.options[WINDOW_OPTION_BORDER_CHAR] = u.ufborderchar;
    w.options[WINDOW_OPTION_GUI] = u.ufgui;
    w.ufreclen = static_cast<std::uint16_t>(u.ufreclen);
    w.values[0] = u.ufpageoflow;
    w.values[1] = u.ufpagelen;
    w.values[2] = static_cast<std::int32_t>(u.windowFlags);
    w.ufnbr = u.ufnbr;
    w.attribute = u.ufattr;
    return w;
}

// Takes back only geometry, options and attribute. The record length, page values, window flags
// and channel number travel one way, so a server change to them is dropped.
void applyWindowBlock(ufcb& u, const WindowBlock& w)
{
    u.ufabsrow = w.geometry[0].row;
    u.ufabscol = w.geometry[0].column;
    u.ufrows = w.geometry[1].row;
    u.ufcols = w.geometry[1].column;
    u.ufrow = w.geometry[2].row;
    u.ufcol = w.geometry[2].column;
    u.ufborder = w.options[WINDOW_OPTION_BORDER];
    u.ufborderchar = w.options[WINDOW_OPTION_BORDER_CHAR];
    u.ufgui = w.options[WINDOW_OPTION_GUI];
    u.ufattr = w.attribute;
}

void installChannelTerminalRequests()
{
    WindowOpenHooks open;
    open.openWindow = openWindowRequest;
    open.openMainWindow = openMainWindowRequest;
    open.openDllScreen = openDllScreenRequest;
    setWindowOpenHooks(open);
    // Starts from the hooks already installed so that the other close hooks survive; the open
    // hooks above are built afresh and replace the earlier set.
    ChannelCloseHooks close = channelCloseHooks();
    close.closeWindow = closeWindowRequest;
    close.resetMainScreen = resetMainScreenRequest;
    setChannelCloseHooks(close);
}

} // namespace zq
