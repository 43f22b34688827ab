#include "zqs/client/termsetup.h"

#include "zqs/client/clientstate.h"
#include "zqs/client/clientutils.h"
#include "zqs/client/dispatcher.h"
#include "zqs/client/keycodes.h"
#include "zqs/client/keyqueue.h"
#include "zqs/client/startupmsg.h"
#include "zqs/client/termcore.h"
#include "zqs/shared/zqassert.h"
#include "zqs/windows/basewindow.h"
#include "zqs/windows/initwx.h"
#include "zqs/windows/settings.h"

#include <wx/dcclient.h>
#include <wx/display.h>
#include <wx/fontenum.h>
#include <wx/msgdlg.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace zq::client {
namespace {

constexpr const char* DEFAULT_FONT = "SystemPC";
constexpr const char* FALLBACK_FONT_1 = "Terminal";
constexpr const char* FALLBACK_FONT_2 = "Lucida Console";
constexpr const char* APPLICATION_TITLE = "Veltrane!";
constexpr int DEFAULT_CELL_WIDTH = 8;
constexpr int DEFAULT_CELL_HEIGHT = 16;

TerminalSession g_session;
bool g_framesCreated = false;
StartupMessageBox g_messageBox = nullptr;
std::string g_screenFace;

class TerminalCanvas : public BaseWindow {
public:
    TerminalCanvas(wxWindow* parent, int rows, int columns)
        : BaseWindow(parent, wxID_ANY, "TextWin", wxDefaultPosition, parent->GetClientSize())
    {
        resizeCells(rows, columns);
        SetBackgroundStyle(wxBG_STYLE_PAINT);
        Bind(wxEVT_PAINT, &TerminalCanvas::onPaint, this);
        parent->Bind(wxEVT_SIZE, [this, parent](wxSizeEvent& e) {
            SetSize(parent->GetClientSize());
            e.Skip();
        });
    }

    void resizeCells(int rows, int columns)
    {
        m_rows = rows;
        m_columns = columns;
        m_cells.assign(std::size_t(rows) * std::size_t(columns), ' ');
        m_cursorRow = m_cursorColumn = 0;
        Refresh();
    }
    void write(int row, int column, const std::string& bytes)
    {
        if (row < 0 || row >= m_rows || column < 0)
            return;
        std::size_t at = std::size_t(row) * std::size_t(m_columns) + std::size_t(column);
        for (char c : bytes) {
            if (at >= m_cells.size())
                break;
            m_cells[at++] = static_cast<std::uint8_t>(c);
        }
        Refresh();
    }
    void setCursor(int row, int column)
    {
        m_cursorRow = row;
        m_cursorColumn = column;
        Refresh();
    }
    void clear()
    {
        std::fill(m_cells.begin(), m_cells.end(), std::uint8_t(' '));
        Refresh();
    }
    std::string row(int r) const
    {
        if (r < 0 || r >= m_rows)
            return {};
        const auto first = m_cells.begin() + std::ptrdiff_t(r) * m_columns;
        return std::string(first, first + m_columns);
    }
    bool image(TextScreenImage& out) const
    {
        out.rows = m_rows;
        out.columns = m_columns;
        out.characters = m_cells;
        out.attributes.assign(m_cells.size(), 0x07);
        return true;
    }

private:
    void onPaint(wxPaintEvent&)
    {
        wxPaintDC dc(this);
        dc.SetBackground(*wxBLACK_BRUSH);
        dc.Clear();
        wxFont font(wxFontInfo(12).Family(wxFONTFAMILY_TELETYPE).FaceName(wxString::FromUTF8(g_screenFace)));
        dc.SetFont(font);
        dc.SetTextForeground(wxColour(192, 192, 192));
        const wxSize cell = dc.GetTextExtent("M");
        for (int r = 0; r < m_rows; ++r) {
            wxString line;
            for (int c = 0; c < m_columns; ++c)
                line += wxUniChar(codePageToUnicode(m_cells[std::size_t(r) * std::size_t(m_columns) + std::size_t(c)]));
            dc.DrawText(line, 0, r * cell.GetHeight());
        }
        dc.SetPen(wxPen(wxColour(192, 192, 192)));
        dc.DrawLine(m_cursorColumn * cell.GetWidth(), (m_cursorRow + 1) * cell.GetHeight() - 2,
                    (m_cursorColumn + 1) * cell.GetWidth(), (m_cursorRow + 1) * cell.GetHeight() - 2);
    }

    int m_rows = 0;
    int m_columns = 0;
    int m_cursorRow = 0;
    int m_cursorColumn = 0;
    std::vector<std::uint8_t> m_cells;
};

BaseFrame* g_winTerm = nullptr;
BaseFrame* g_console = nullptr;
TerminalCanvas* g_canvas = nullptr;

void showStartupMessage(const std::string& text)
{
    if (host().unattended || g_session.guiMode())
        return;
    if (g_messageBox) {
        g_messageBox(text);
        return;
    }
    wxMessageBox(wxString::FromUTF8(text), "Startup Message", wxOK, g_winTerm);
}

bool fontUsable(const std::string& name)
{
    return !name.empty() && wxFontEnumerator::IsValidFacename(wxString::FromUTF8(name));
}

std::string firstFixedWidthFace()
{
    wxArrayString faces = wxFontEnumerator::GetFacenames(wxFONTENCODING_SYSTEM, true);
    faces.Sort();
    return faces.IsEmpty() ? std::string() : faces[0].ToStdString();
}

std::string format(const char* pattern, const std::string& a, const std::string& b = {}, const std::string& c = {})
{
    char text[512];
    std::snprintf(text, sizeof text, pattern, a.c_str(), b.c_str(), c.c_str());
    return text;
}

// Returns false when no usable face remains and the client asked to close.
bool checkFonts()
{
    std::string& main = g_session.mainFontName;
    const std::string chosenMain = main;
    if (!fontUsable(main) && main != DEFAULT_FONT) {
        showStartupMessage(format("Setup: Font '%s' not found, default used.", main));
        main = DEFAULT_FONT;
    }
    // The built-in default faces are those of another platform and are
    // usually missing here: falling back among them is logged, not shown.
    if (!fontUsable(main)) {
        logEvent(3, "%s", format("Setup Error: Default Font '%s' not found.  Font '%s' will be used.", main,
                                 FALLBACK_FONT_1).c_str());
        main = FALLBACK_FONT_1;
    }
    if (!fontUsable(main)) {
        logEvent(3, "%s", format("Setup Error: Font '%s' not found.  Font '%s' will be used.", main, FALLBACK_FONT_2)
                              .c_str());
        main = FALLBACK_FONT_2;
    }
    if (!fontUsable(main)) {
        const std::string face = firstFixedWidthFace();
        if (face.empty()) {
            if (keyQueueHooks().unattendedInput)
                keyQueueHooks().unattendedInput("font setup");
            showStartupMessage("Setup Error: Font enumeration returned 0 fonts.");
            requestClientClose(99);
            return false;
        }
        logEvent(3, "%s", format("Setup Error: Backup font '%s' not found.  Font '%s' will be used.", main, face)
                              .c_str());
        main = face;
    }
    if (!fontUsable(main)) {
        showStartupMessage(format("Setup Error: Fonts '%s' '%s' %s not found.  Press a key to exit.", DEFAULT_FONT,
                                  FALLBACK_FONT_1, FALLBACK_FONT_2));
        requestClientClose(99);
        return false;
    }
    std::string& font3d = g_session.font3dName;
    if (!fontUsable(font3d)) {
        // A 3-D face that only copied the main face follows its fallback.
        const std::string text = format("Setup: 3D Font '%s' not found, defaulting to %s.", font3d, main);
        if (font3d == chosenMain)
            logEvent(3, "%s", text.c_str());
        else
            showStartupMessage(text);
        font3d = main;
    }
    g_screenFace = main;
    return true;
}

wxRect fitRectToDisplay(wxRect rect)
{
    const int display = wxDisplay::GetFromPoint(rect.GetTopLeft());
    if (display != wxNOT_FOUND)
        return rect;
    const wxRect area = wxDisplay(0u).GetClientArea();
    rect.SetPosition(area.GetTopLeft() + wxPoint(10, 10));
    return rect;
}

BaseFrame* createFrame(const char* settingsName, const char* title, wxRect rect, int styleFlags)
{
    WindowPlacement placement{rect.x, rect.y, rect.width, rect.height, false};
    if (exchangeSavedSize(true, settingsName, placement, nullptr) == 0) {
        rect = wxRect(placement.x, placement.y, placement.width, placement.height);
        if (placement.maximised)
            styleFlags |= FRAME_MAXIMIZED;
    }
    rect = fitRectToDisplay(rect);
    return new BaseFrame(wxString::FromUTF8(title), rect.GetTopLeft(), rect.GetSize(), styleFlags);
}

} // namespace

TerminalSession& terminalSession() { return g_session; }
int effectiveRows(int rows) { return std::max(MIN_SCREEN_ROWS, rows); }
int effectiveColumns(int columns) { return std::max(MIN_SCREEN_COLUMNS, columns); }
bool terminalFramesCreated() { return g_framesCreated; }
wxFrame* mainTerminalWindow() { return g_winTerm; }
wxFrame* commandConsoleWindow() { return g_console; }
void setStartupMessageBox(StartupMessageBox box) { g_messageBox = box; }
const std::string& screenFaceName() { return g_screenFace; }
wxWindow* canvasWindow() { return g_canvas; }

void canvasWrite(int row, int column, const std::string& bytes)
{
    if (g_canvas)
        g_canvas->write(row, column, bytes);
}
void canvasSetCursor(int row, int column)
{
    if (g_canvas)
        g_canvas->setCursor(row, column);
}
void canvasClear()
{
    if (g_canvas)
        g_canvas->clear();
}
std::string canvasRow(int row) { return g_canvas ? g_canvas->row(row) : std::string(); }

int setupTerminal(MainWindowRequest& request)
{
    if (request.buttonRows == KEEP_BUTTON_ROWS)
        request.buttonRows = g_session.buttonRows;
    g_session.buttonRows = request.buttonRows;
    g_session.sessionFlags = request.sessionFlags;
    g_session.rows = effectiveRows(request.rows);
    g_session.columns = effectiveColumns(request.columns);
    const bool first = !g_framesCreated;
    const int cellWidth = request.cellWidth > 0 ? request.cellWidth : DEFAULT_CELL_WIDTH;
    const int cellHeight = request.cellHeight > 0 ? request.cellHeight : DEFAULT_CELL_HEIGHT;

    if (first) {
        const wxRect rect(request.column * cellWidth, request.row * cellHeight, g_session.columns * cellWidth,
                          g_session.rows * cellHeight);
        g_winTerm = createFrame("TerminalWindow", APPLICATION_TITLE, rect, request.styleFlags);
        if (!request.frameName.empty())
            g_winTerm->SetName(wxString::FromUTF8(request.frameName));
        setMainTerminalFrame(g_winTerm);
        if (g_session.font3dName.empty())
            g_session.font3dName = g_session.mainFontName;
        g_console = createFrame("CommandConsole", "Command Console", wxRect(20, 20, 700, 500), FRAME_NO_TASKBAR);
        g_console->Hide();
        g_framesCreated = true;
    }
    const bool wasShown = g_winTerm->mainArea()->IsShown();
    g_winTerm->hideMainArea();
    if (!g_canvas) {
        g_winTerm->layoutMainArea();
        g_canvas = new TerminalCanvas(g_winTerm->mainArea(), g_session.rows, g_session.columns);
        setTextScreenReader([](TextScreenImage& image) { return g_canvas && g_canvas->image(image); });
    } else {
        if (g_console->mainArea())
            g_console->hideMainArea();
        g_canvas->resizeCells(g_session.rows, g_session.columns);
    }
    if (wasShown || first)
        g_winTerm->showMainArea();
    if (!request.caption.empty())
        setMainWindowTitle(request.caption.c_str());

    if (first) {
        if (!checkFonts())
            return 0;
        showAndRaise(g_winTerm);
    }
    ZQ_ASSERT(fontUsable(g_session.mainFontName) && fontUsable(g_session.font3dName));
    saveSessionWindow(host().sessionNumber, host().workstationId);
    canvasClear();
    canvasSetCursor(0, 0);
    if (g_canvas && !host().unattended)
        g_canvas->SetFocus();
    pumpClientEvents();
    return 0;
}

void destroyTerminalFrames()
{
    setTextScreenReader(nullptr);
    if (g_winTerm)
        g_winTerm->Destroy();
    if (g_console)
        g_console->Destroy();
    g_winTerm = g_console = nullptr;
    g_canvas = nullptr;
    g_framesCreated = false;
    g_session = TerminalSession{};
    setMainTerminalFrame(nullptr);
}

} // namespace zq::client
