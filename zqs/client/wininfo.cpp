#include "zqs/client/wininfo.h"

#include "zqs/client/clientutils.h"
#include "zqs/client/dispatcher.h"
#include "zqs/client/termsetup.h"
#include "zqs/shared/wininfo_codec.h"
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
    // Only window #0 has a window of its own on this terminal so far.
    if (windowNumber != 0 || !main)
        return std::nullopt;
    if (type == WINDOW_INFO_CELL) {
        const wxSize cell = textCellSize(text);
        const std::int64_t v[GEOMETRY_CELL_VALUES] = {cell.GetHeight(), cell.GetWidth()};
        return encodeGeometryReply(v);
    }
    if (type == WINDOW_INFO_OUTER)
        return rectReply(main->GetScreenRect());
    wxWindow* content = text ? text : static_cast<wxWindow*>(main);
    return rectReply(wxRect(content->ClientToScreen(wxPoint(0, 0)), content->GetSize()));
}

int monitorCount() { return int(wxDisplay::GetCount()); }

MonitorReply monitorInfoReply(int displayNumber)
{
    MonitorReply out;
    if (displayNumber < 1 || displayNumber > monitorCount()) {
        out.code = ERR_NOT_AVAILABLE;
        return out;
    }
    out.block = rectReply(wxDisplay(unsigned(displayNumber - 1)).GetGeometry());
    return out;
}

FocusReply focusWindowReply(bool activate, int windowNumber)
{
    FocusReply out;
    if (!terminalSession().guiMode())
        return out;
    wxWindow* focus = wxWindow::FindFocus();
    out.windowNumber = focus && withinMainTerminal(focus) ? 0 : -1;
    if (activate) {
        wxWindow* text = canvasWindow();
        if (windowNumber != 0 || !text)
            out.code = ERR_NO_SUCH_WINDOW;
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
