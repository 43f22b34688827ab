#include "zqs/client/wininfo.h"

#include "zqs/shared/envrequests.h"

#include "zqs/client/clientutils.h"
#include "zqs/client/dispatcher.h"
#include "zqs/client/sessions.h"
#include "zqs/client/termsetup.h"
#include "zqs/shared/errnums.h"
#include "zqs/shared/wininfo_codec.h"
#include "zqs/windows/screenactions.h"
#include "zqs/windows/textout.h"
#include "zqs/windows/textscreen.h"

#include <wx/dcclient.h>
#include <wx/display.h>
#include <wx/frame.h>

namespace zq::client {
namespace {

int g_lastTabWindow = 0;

std::vector<std::uint8_t> rectReply(const wxRect& r)
{
    const std::int64_t v[GEOMETRY_RECT_VALUES] = {r.x, r.y, r.width, r.height};
    return encodeGeometryReply(v);
}

// The cell size of window 0's text screen; a face measured at the size the
// stand-in canvas draws when no text-screen window is there.
wxSize textCellSize(wxWindow* text)
{
    if (auto* screen = dynamic_cast<TextScreenWindow*>(text))
        return screen->cellSize();
    if (!text)
        return wxSize(0, 0);
    wxClientDC dc(text);
    dc.SetFont(wxFont(wxFontInfo(12).Family(wxFONTFAMILY_TELETYPE).FaceName(wxString::FromUTF8(screenFaceName()))));
    return dc.GetTextExtent("M");
}

bool consoleMode()
{
    if (const ScreenChain* chain = currentScreenChain())
        return chain->consoleMode();
    return terminalSession().guiMode();
}

// A window drawn in the text screen, in pixels of its cells: the outer
// rectangle with border and shadow, or the inside.
std::vector<std::uint8_t> textWindowReply(ScreenWindowChannel& window, int type, const wxSize& cell)
{
    int top, left, rows, columns;
    if (type == WINDOW_INFO_OUTER) {
        const CellPosition a = getWindowTopLeft(window);
        const CellPosition b = getWindowBottomRight(window);
        top = a.row;
        left = a.column;
        rows = b.row - a.row + 1;
        columns = b.column - a.column + 1;
    } else {
        top = screenCell(window.absRow());
        left = screenCell(window.absColumn());
        rows = screenCell(window.rows());
        columns = screenCell(window.columns());
    }
    const std::int64_t w = cell.GetWidth(), h = cell.GetHeight();
    const std::int64_t v[GEOMETRY_RECT_VALUES] = {left * w, top * h, columns * w, rows * h};
    return encodeGeometryReply(v);
}

bool withinMainTerminal(wxWindow* w)
{
    wxFrame* main = mainTerminalWindow();
    for (; w; w = w->GetParent())
        if (w == main)
            return true;
    return false;
}

} // namespace

std::optional<std::vector<std::uint8_t>> windowInfoReply(int windowNumber, int type)
{
    if (type != WINDOW_INFO_OUTER && type != WINDOW_INFO_CONTENT && type != WINDOW_INFO_CELL) {
        // The type comes from the interpreter: refused, never fatal.
        logEvent(2, "bad window info type %d", type);
        return std::nullopt;
    }
    wxFrame* main = mainTerminalWindow();
    wxWindow* text = canvasWindow();
    if (!main || !text)
        return std::nullopt;
    if (windowNumber != 0) {
        // Every other window is drawn in the text screen here, so it is
        // measured in its cells.
        ScreenWindowChannel* window = findWindowChannel(windowNumber);
        if (!window)
            return std::nullopt;
        if (type != WINDOW_INFO_CELL)
            return textWindowReply(*window, type, textCellSize(text));
    }
    if (type == WINDOW_INFO_CELL) {
        const wxSize cell = textCellSize(text);
        const std::int64_t v[GEOMETRY_CELL_VALUES] = {cell.GetHeight(), cell.GetWidth()};
        return encodeGeometryReply(v);
    }
    if (type == WINDOW_INFO_OUTER)
        return rectReply(main->GetScreenRect());
    return rectReply(wxRect(text->ClientToScreen(wxPoint(0, 0)), text->GetSize()));
}

int monitorCount() { return int(wxDisplay::GetCount()); }

MonitorReply monitorInfoReply(int displayNumber)
{
    MonitorReply out;
    out.code = monitorNumberRefusal(displayNumber, monitorCount());
    if (out.code != 0)
        return out;
    out.block = rectReply(wxDisplay(unsigned(displayNumber - 1)).GetGeometry());
    return out;
}

FocusReply focusWindowReply(bool activate, int windowNumber)
{
    FocusReply out;
    if (!consoleMode())
        return out;
    wxWindow* focus = wxWindow::FindFocus();
    out.windowNumber = focus && withinMainTerminal(focus) ? 0 : -1;
    if (activate) {
        wxWindow* text = canvasWindow();
        if (windowNumber != 0 || !text)
            out.code = ERR_NOT_A_WINDOW;
        else
            text->SetFocus();
    }
    return out;
}

int currentTabWindowNumber(int windowNumber, bool select)
{
    // No tab containers yet: window #0 is open and is no tab page; any other
    // number is not open here.
    (void)select;
    return windowNumber == 0 ? 0 : g_lastTabWindow;
}

void setLastActiveTabWindow(int windowNumber) { g_lastTabWindow = windowNumber; }
int lastActiveTabWindow() { return g_lastTabWindow; }

} // namespace zq::client
