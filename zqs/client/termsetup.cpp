/*
 * Carries out a set-up request in one pass: it bounds the numbers, makes sure a screen chain
 * exists, builds the frames if they are missing, lays out the windows, settles the fonts and
 * clears the requested window. Sizes, flags and font names gather in one shared session record
 * that the later steps read, so it must be filled before the frames are built. Fonts are checked
 * in a pass that builds the frames, after the layout has made the text window they are tried on.
 * The canvas functions look that window up at each call and do nothing, or return empty, without
 * it.
 */
#include "zqs/client/termsetup.h"

#include "zqs/termmodel/hostbinding.h"
#include "zqs/client/clientutils.h"
#include "zqs/client/console.h"
#include "zqs/client/mainframe.h"
#include "zqs/client/screenlibrary.h"
#include "zqs/client/menubar.h"
#include "zqs/client/pluginwindow.h"
#include "zqs/client/sessions.h"
#include "zqs/client/dispatcher.h"
#include "zqs/client/fontregistry.h"
#include "zqs/termmodel/keyqueue.h"
#include "zqs/termmodel/textcells.h"
#include "zqs/client/startupmsg.h"
#include "zqs/client/termcore.h"
#include "zqs/shared/zqassert.h"
#include "zqs/windows/basewindow.h"
#include "zqs/windows/initwx.h"
#include "zqs/windows/screenactions.h"
#include "zqs/windows/settings.h"
#include "zqs/windows/textscreen.h"

#include <wx/dcclient.h>
#include <wx/display.h>
#include <wx/fontenum.h>
#include <wx/msgdlg.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace zq::client {
namespace {

constexpr const char* DEFAULT_FONT = DEFAULT_TERMINAL_FONT;
constexpr const char* FALLBACK_FONT_1 = "Terminal";
constexpr const char* FALLBACK_FONT_2 = "Lucida Console";
// Stands in when a request gives no positive cell size. The smallest screen, 80 columns by 24
// rows, then starts at 640 by 384 pixels.
constexpr int DEFAULT_CELL_WIDTH = 8;
constexpr int DEFAULT_CELL_HEIGHT = 16;
// A cell larger than this is no font a screen shows.
constexpr int MAX_CELL_PIXELS = 256;

TerminalSession g_session;
// Set once both frames are built; cleared by the teardown, or by a set-up that finds neither
// frame.
bool g_framesCreated = false;
StartupMessageBox g_messageBox = nullptr;
// Written only at the end of a font check that succeeds.
std::string g_screenFace;

void showStartupMessage(const std::string& text)
{
    // guiMode() reads the session flags, so a set-up has to store them before its first message. A
    // text dropped here is not logged either.
    if (host().unattended || g_session.guiMode())
        return;
    // The replacement box comes after the unattended test, so it receives just the texts a user
    // would have seen.
    if (g_messageBox) {
        g_messageBox(text);
        return;
    }
    wxMessageBox(wxString::FromUTF8(text), "Startup Message", wxOK, mainWinTerm());
}

// A face is usable when the text window finds it among the installed
// fixed-width faces; the last face tried stays in use.
TextScreenWindow* g_checked = nullptr;
// An empty name or a missing window counts as unusable, and the font in use is then left alone.
bool fontUsable(const std::string& name) { return !name.empty() && g_checked && g_checked->setFont(name); }
bool font3dUsable(const std::string& name) { return !name.empty() && g_checked && g_checked->set3dFont(name); }

std::string firstFixedWidthFace()
{
    // The second argument limits the list to fixed-width faces. Sorting makes the pick independent
    // of the order in which the system lists them.
    wxArrayString faces = wxFontEnumerator::GetFacenames(wxFONTENCODING_SYSTEM, true);
    faces.Sort();
    return faces.IsEmpty() ? std::string() : faces[0].ToStdString();
}

std::string format(const char* pattern, const std::string& a, const std::string& b = {}, const std::string& c = {})
{
    char text[512];
    // A text over 511 bytes is cut short. Patterns with fewer than three fields ignore the surplus
    // arguments.
    std::snprintf(text, sizeof text, pattern, a.c_str(), b.c_str(), c.c_str());
    return text;
}

// Returns false when no usable face remains and the client asked to close.
bool checkFonts(TextScreenWindow* text)
{
    // The two test functions take their window from here, so this comes before the first test.
    g_checked = text;
    // A reference: each fallback below changes the session's own font name.
    std::string& main = g_session.mainFontName;
    // A copy of the name before any fallback, needed for the 3-D face at the end.
    const std::string chosenMain = main;
    // A missing default face skips this message and goes straight to the next stage, which tests
    // it again and logs the result.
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
    // Each stage tests whatever name main holds by now. A face that has already passed is just
    // tested again, so the chain needs no early exit.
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
    // Also catches an enumerated face that the text window refuses.
    if (!fontUsable(main)) {
        showStartupMessage(format("Setup Error: Fonts '%s' '%s' %s not found.  Press a key to exit.", DEFAULT_FONT,
                                  FALLBACK_FONT_1, FALLBACK_FONT_2));
        requestClientClose(99);
        return false;
    }
    std::string& font3d = g_session.font3dName;
    if (!font3dUsable(font3d)) {
        // A 3-D face that only copied the main face follows its fallback.
        const std::string text = format("Setup: 3D Font '%s' not found, defaulting to %s.", font3d, main);
        // Say both names are "X" and main fell back to "Terminal": font3d still equals chosenMain,
        // so this is logged and the user does not get a second message for one missing font.
        if (font3d == chosenMain)
            logEvent(3, "%s", text.c_str());
        else
            showStartupMessage(text);
        font3d = main;
        // Called to select the face. The result is not looked at here; the assertion in
        // setupTerminal covers both fonts.
        font3dUsable(font3d);
    }
    g_screenFace = main;
    return true;
}

// The text window's image for print screen: characters and the low byte
// of each cell's attribute word.
bool readTextScreen(TextScreenImage& image)
{
    // Without a chain or a text window the image is left untouched.
    const ScreenChain* chain = currentScreenChain();
    if (!chain || !chain->textWin)
        return false;
    const TextCells& cells = chain->textWin->cells();
    image.rows = cells.rows();
    image.columns = cells.columns();
    // Both arrays get their full size first because the loop writes by index, using the same cell
    // number as the text window.
    image.characters.resize(std::size_t(cells.cellCount()));
    image.attributes.resize(std::size_t(cells.cellCount()));
    for (int i = 0; i < cells.cellCount(); ++i) {
        image.characters[std::size_t(i)] = cells.characterAt(i);
        // An attribute word of 0x1F07 is stored as 0x07.
        image.attributes[std::size_t(i)] = std::uint8_t(cells.attributeAt(i).attribute & 0xFF);
    }
    return true;
}

TextScreenWindow* textWindow()
{
    const ScreenChain* chain = currentScreenChain();
    return chain ? chain->textWin : nullptr;
}

// The main frame inside the plug-in window: its size, no placement of its
// own. Null without a plug-in window.
WinTerm* createEmbeddedFrame(const MainWindowRequest& request)
{
    wxWindow* base = pluginBaseWindow();
    if (!base)
        return nullptr;
    auto* winTerm = new WinTerm(wxPoint(0, 0), base->GetClientSize(), FRAME_EMBEDDED, false, request.frameName);
    embedFrameInPluginWindow(winTerm);
    return winTerm;
}

// The interpreter's numbers are multiplied into pixels: they are kept to
// what a screen can hold first, so no product overflows.
void keepRequestOnScreen(MainWindowRequest& request)
{
    // Positions may be negative, so they are bounded on both sides. The other numbers need only an
    // upper bound: effectiveRows and effectiveColumns raise small sizes later, and cell sizes of
    // zero or less are replaced by the defaults.
    request.row = std::clamp(request.row, -MAX_SCREEN_CELLS, MAX_SCREEN_CELLS);
    request.column = std::clamp(request.column, -MAX_SCREEN_CELLS, MAX_SCREEN_CELLS);
    request.rows = std::min(request.rows, MAX_SCREEN_CELLS);
    request.columns = std::min(request.columns, MAX_SCREEN_CELLS);
    request.cellWidth = std::min(request.cellWidth, MAX_CELL_PIXELS);
    request.cellHeight = std::min(request.cellHeight, MAX_CELL_PIXELS);
}

WinTerm* createOwnFrame(const MainWindowRequest& request, int cellWidth, int cellHeight)
{
    // Columns give x and rows give y: column 10, row 2 with 8 by 16 cells starts at (80, 32).
    wxPoint position(request.column * cellWidth, request.row * cellHeight);
    // Uses the session's size, not the request's, because the session's is already raised to the
    // minimum screen.
    wxSize size(g_session.columns * cellWidth, g_session.rows * cellHeight);
    bool setClientSize = false;
    // The embedded flag is masked out because this path is taken only when there is no plug-in
    // window.
    const int options = loadTerminalWindowPlacement(request.styleFlags & ~FRAME_EMBEDDED, position, size,
                                                    setClientSize, request.frameName);
    // Comes after the placement is loaded, so the final position and size are the ones fitted.
    fitRectToDisplay(position, size);
    return new WinTerm(position, size, options, setClientSize, request.frameName);
}

void createFrames(const MainWindowRequest& request, int cellWidth, int cellHeight)
{
    WinTerm* winTerm = createEmbeddedFrame(request);
    if (!winTerm)
        winTerm = createOwnFrame(request, cellWidth, cellHeight);
    if (!request.frameName.empty())
        winTerm->SetName(wxString::FromUTF8(request.frameName));
    // Must happen before the font check, whose messages use mainWinTerm() as their parent.
    setMainWinTerm(winTerm);
    // The main frame's font is the terminal's default font.
    setTerminalFont(winTerm->GetFont());
    // An empty 3-D name would fail the font check and be reported as not found, so it takes the
    // main name first.
    if (g_session.font3dName.empty())
        g_session.font3dName = g_session.mainFontName;
    wxPoint consolePosition;
    wxSize consoleSize;
    const int consoleOptions = loadCommandConsolePlacement(consolePosition, consoleSize);
    fitRectToDisplay(consolePosition, consoleSize);
    auto* console = new CommandConsole(consolePosition, consoleSize, consoleOptions);
    // The frame starts hidden; set-up later shows the console's main area, not this frame.
    console->Hide();
    setCommandConsole(console);
    g_framesCreated = true;
}

} // namespace

TerminalSession& terminalSession() { return g_session; }
// 10 rows become 24, while 50 stay 50.
int effectiveRows(int rows) { return std::max(MIN_SCREEN_ROWS, rows); }
int effectiveColumns(int columns) { return std::max(MIN_SCREEN_COLUMNS, columns); }
bool terminalFramesCreated() { return g_framesCreated; }
wxFrame* mainTerminalWindow() { return mainWinTerm(); }
wxFrame* commandConsoleWindow() { return commandConsole(); }
void setStartupMessageBox(StartupMessageBox box) { g_messageBox = box; }
const std::string& screenFaceName() { return g_screenFace; }
wxWindow* canvasWindow() { return textWindow(); }

void canvasWrite(int row, int column, const std::string& bytes)
{
    if (TextScreenWindow* w = textWindow())
        w->writeText(row, column, bytes);
}
void canvasSetCursor(int row, int column)
{
    if (TextScreenWindow* w = textWindow())
        w->setCaret(row, column);
}
void canvasClear()
{
    if (TextScreenWindow* w = textWindow())
        w->clearScreen();
}
std::string canvasRow(int row)
{
    TextScreenWindow* w = textWindow();
    // On a 24-row screen rows 0 to 23 pass; others never reach rowText.
    if (!w || row < 0 || row >= w->cells().rows())
        return {};
    return w->rowText(row);
}

int setupTerminal(MainWindowRequest& request)
{
    keepRequestOnScreen(request);
    programScreenOpened();
    installFrameScreenHooks();
    installScreenLibrary();
    setTextScreenReader(readTextScreen);
    ScreenChain* chain = currentScreenChain();
    if (!chain)
        chain = createScreenChain(0);
    // The request itself is changed, so the layout call below gets a real count instead of the
    // marker.
    if (request.buttonRows == KEEP_BUTTON_ROWS)
        request.buttonRows = chain->buttonRows;
    chain->configGuiMode = request.sessionFlags;
    g_session.buttonRows = request.buttonRows;
    g_session.sessionFlags = request.sessionFlags;
    // The frame size and the layout are both computed from these raised values, so they are stored
    // first.
    g_session.rows = chain->rows = effectiveRows(request.rows);
    g_session.columns = chain->columns = effectiveColumns(request.columns);
    // A name kept from an earlier set-up fills in only where the session still has the default; a
    // name chosen in the session wins. The 3-D name below follows the same rule, with empty as its
    // default.
    if (screenMainFontName() != DEFAULT_FONT && g_session.mainFontName == DEFAULT_FONT)
        g_session.mainFontName = screenMainFontName();
    if (!screen3dFontName().empty() && g_session.font3dName.empty())
        g_session.font3dName = screen3dFontName();
    // A shutdown (the interpreter said it exits) closes the frames behind
    // this unit's back; a set-up that follows builds them again.
    if (!mainWinTerm() && !commandConsole())
        g_framesCreated = false;
    const bool first = !g_framesCreated;
    const int cellWidth = request.cellWidth > 0 ? request.cellWidth : DEFAULT_CELL_WIDTH;
    const int cellHeight = request.cellHeight > 0 ? request.cellHeight : DEFAULT_CELL_HEIGHT;
    if (first)
        createFrames(request, cellWidth, cellHeight);
    WinTerm* winTerm = mainWinTerm();
    CommandConsole* console = commandConsole();

    // Read before hiding, so that a repeated set-up shows the area again only if it was visible.
    const bool wasShown = winTerm->mainArea()->IsShown();
    winTerm->hideMainArea();
    // Made once for a chain and reused by later requests. The frames' main areas are the parents,
    // so they delete these windows.
    if (!chain->mainFullArea) {
        chain->mainFullArea = new ClearBaseWindow(winTerm->mainArea(), wxID_ANY, "Winterm FullArea",
                                                  wxPoint(0, 0), winTerm->mainArea()->GetClientSize(), 0);
        chain->consoleFullArea = new ClearBaseWindow(console->mainArea(), wxID_ANY, "CommandConsole FullArea",
                                                     wxPoint(0, 0), console->mainArea()->GetClientSize(), 0);
        showCurrentScreenChain();
    }
    // The previous layout's windows have to go before createTerminalLayout makes new ones.
    if (!first) {
        console->hideMainArea();
        destroySessionWindows(*chain);
    }
    chain->createTerminalLayout(clientFieldsConfig().lineDrawKind, request.window.attribute, request.buttonRows,
                                g_session.columns, g_session.rows);
    resetSessionMenu();
    if (wasShown || first)
        winTerm->showMainArea();
    console->showMainArea();
    if (!request.caption.empty())
        setMainWindowTitle(request.caption.c_str());

    // Fetched after the layout, since an earlier pointer could belong to a window destroyed above.
    TextScreenWindow* text = chain->textWin;
    if (first) {
        // On failure a close has already been requested, so the frame is not raised and the window
        // is not cleared.
        if (!checkFonts(text))
            return 0;
        if (!host().unattended) {
            winTerm->showAndRaise();
            if (winTerm->embedded())
                focusEmbeddedFrame();
        }
    } else {
        // A repeat gives the new text window the session's names without running the fallbacks
        // again.
        text->setFont(g_session.mainFontName);
        text->set3dFont(g_session.font3dName);
    }
    // Stores the names as they stand after the fallbacks, which is what the next set-up reads at
    // its start.
    screenMainFontName() = g_session.mainFontName;
    screen3dFontName() = g_session.font3dName;
    terminalFontName() = g_session.mainFontName;
    ZQ_ASSERT(text->isCurrentFontGood() && text->isCurrent3dFontGood());

    text->cells().setCursorShape(std::uint32_t(clientFieldsConfig().cursorShape));
    saveSessionWindow(host().sessionNumber, host().workstationId);
    // The actions below work on this stored channel, not on the request's block.
    ScreenWindowChannel& window = storeWindowChannel(request.window);
    resetWindowChannel(window);
    ScreenActionArgs reset;
    reset.action = SCREEN_RESET_WINDOW;
    // The reset goes first, so the clear applies to the window as reset.
    performScreenAction(&window, reset);
    ScreenActionArgs clear;
    clear.action = SCREEN_CLEAR;
    clear.value = -1;
    performScreenAction(&window, clear);
    // Copied back last, so the caller sees the block as the reset and the clear left it.
    request.window = window.block;
    text->setCaret(0, 0);
    if (!host().unattended && (!chain->consoleMode()))
        text->SetFocus();
    pumpClientEvents();
    return 0;
}

void destroyTerminalFrames()
{
    // The reader looks into the current chain, so it is removed before the chains are reset.
    setTextScreenReader(nullptr);
    resetScreenChains();
    if (WinTerm* frame = mainWinTerm()) {
        // The pointer is cleared before Destroy, so a lookup during the destruction does not find
        // a dying frame. The console below is handled the same way.
        setMainWinTerm(nullptr);
        frame->Destroy();
    }
    if (CommandConsole* console = commandConsole()) {
        setCommandConsole(nullptr);
        console->Destroy();
    }
    g_framesCreated = false;
    g_session = TerminalSession{};
    // Otherwise the next set-up would take the old name over into the fresh session.
    screenMainFontName() = DEFAULT_FONT;
    screen3dFontName().clear();
}

} // namespace zq::client
