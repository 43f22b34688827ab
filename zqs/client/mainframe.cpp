/*
 * Builds the terminal's top-level frames, restores and saves where they sit, and decides which of
 * the main frame and the command console is visible. Visibility starts from displayMode(), and the
 * hooks set by installFrameScreenHooks() apply it again when the mode changes. A program taking
 * control can hide the console; a later text output, or the restoring of a saved screen, then
 * settles whether it shows, through the shared awaiting-output flag and the map of saved screens.
 * Placements are read before a frame is built and written back by saveFramePlacements(). The rest
 * handles icons, titles and tool tip text.
 */
#include "zqs/client/mainframe.h"

#include "zqs/client/keyboardfocus.h"
#include "zqs/controls/imagebase.h"
#include "zqs/client/clientutils.h"
#include "zqs/termmodel/hostbinding.h"
#include "zqs/termmodel/colourtable.h"
#include "zqs/termmodel/statusmodel.h"
#include "zqs/windows/colours.h"
#include "zqs/client/console.h"
#include "zqs/client/dispatcher.h"
#include "zqs/client/mainframe_icon.h"
#include "zqs/client/menubar.h"
#include "zqs/client/screenlibrary.h"
#include "zqs/client/sessions.h"
#include "zqs/client/startupmsg.h"
#include "zqs/windows/screenactions.h"
#include "zqs/shared/errnums.h"
#include "zqs/windows/textscreen.h"

#include <wx/dcclient.h>
#include <wx/display.h>
#include <wx/mstream.h>
#include <wx/settings.h>
#include <wx/tooltip.h>
#include <wx/weakref.h>

#include <algorithm>
#include <map>

namespace zq::client {
namespace {

constexpr int DEFAULT_DISPLAY_MODE = 2;
constexpr int TIP_POP_DOWN_MS = 32767;
constexpr int TIP_RESHOW_MS = 250;

// Does not own the frame; the WinTerm destructor clears it, so callers of mainWinTerm() must
// expect null.
WinTerm* g_winTerm = nullptr;
int g_toolTipLength = DEFAULT_TOOL_TIP_LENGTH;
// The console was hidden as a program took control and the program has
// opened no screen of its own since: its first output belongs on the
// console and brings it back.
bool g_consoleAwaitsOutput = false;
// Saved screens taken while a GUI-mode program kept the console hidden
// (by handle): the console goes back to hidden when they are restored, and
// the keys to the window that had them.
struct HiddenConsole {
    bool awaitsOutput = false;
    // A weak reference, because the window may be destroyed between the save and the restore; it
    // then reads as null.
    wxWeakRef<wxWindow> keys;
};
// An entry leaves the map when its screen is restored or dropped, so each recorded state is used
// at most once.
std::map<int, HiddenConsole> g_hiddenWithSavedScreen;

// The top-level window that has the keys, other than the console.
wxWindow* keysWindow()
{
    // With no focus, or with the focus in the console itself, the main frame is the answer, which
    // can be null before one is set.
    wxWindow* focus = wxWindow::FindFocus();
    wxWindow* top = focus ? wxGetTopLevelParent(focus) : nullptr;
    if (!top || top == commandConsole())
        top = mainWinTerm();
    return top;
}

// Only actions that put characters on the screen count; any other action leaves a hidden console
// hidden.
bool writesText(int action)
{
    switch (action) {
    case SCREEN_PUT_CHAR:
    case SCREEN_FILL_CHAR:
    case SCREEN_COUNTED_TEXT:
    case SCREEN_TEXT:
    case SCREEN_COUNTED_TEXT_ATTRIBUTE:
    case SCREEN_TEXT_ATTRIBUTE:
    case SCREEN_TEXT_CLEAR_REST:
        return true;
    default:
        return false;
    }
}

} // namespace

// ---- WinTerm ----------------------------------------------------------------

WinTerm::WinTerm(const wxPoint& position, const wxSize& size, int options, bool setClientSize,
                 const std::string& placementKey)
    : BaseFrame(wxString(getApplicationTitle().c_str(), wxConvISO8859_1), position, size, options),
      m_placementKey(placementKey), m_embedded((options & FRAME_EMBEDDED) != 0)
{
    m_statusLine = new StatusLine(this, 0);
    setStatusBar(m_statusLine);
    createFrameMenuBar(this);
    applyToolTipWidth();
    if (setClientSize)
        SetClientSize(size);
    showFrameIcon(this);
    Bind(wxEVT_MENU, &WinTerm::onSavePlacements, this, CMD_SAVE_FONT_SIZE_POS);
}

WinTerm::~WinTerm()
{
    // Each registration is cleared only if it still names this frame, so destroying an old frame
    // does not unregister a newer one.
    if (g_winTerm == this)
        g_winTerm = nullptr;
    if (mainTerminalFrame() == this)
        setMainTerminalFrame(nullptr);
}

void WinTerm::resizeClientArea(const wxSize& size)
{
    if (ScreenChain* chain = currentScreenChain())
        chain->layoutTerminalArea(size.GetWidth(), size.GetHeight());
}

void WinTerm::focusTextWindow()
{
    // At a console-mode prompt the keys belong to the console, not here.
    if (returnKeysToConsole())
        return;
    // The field or text window waiting for keys in this frame.
    focusTargetIn(this);
}

// An embedded frame stores nothing, as its place belongs to its host. Without a key the rectangle
// goes under "TerminalWindow", with the font name unless the chain is in console mode; with a key
// only the rectangle is stored, under that key. loadTerminalWindowPlacement() reads the same names
// back.
void WinTerm::savePlacement()
{
    if (m_embedded)
        return;
    if (m_placementKey.empty()) {
        const ScreenChain* chain = currentScreenChain();
        const bool console = chain && chain->consoleMode();
        BaseFrame::savePlacement("TerminalWindow", console ? nullptr : terminalFontName().c_str());
        return;
    }
    WindowPlacement placement = getFramePlacement(this, false);
    exchangeWindowPlacement(false, savedSizesKey(m_placementKey, false), placement, nullptr);
}

void WinTerm::applyToolTipWidth()
{
    // GTK tool tips have no maximum width of their own: the width is kept
    // and tip texts are wrapped to it (wrapToolTipText).
    wxClientDC dc(this);
    dc.SetFont(wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT));
    // The limit is counted in letters but kept in pixels: the width of that many capital N in the
    // default GUI font.
    m_toolTipWidth = dc.GetTextExtent(wxString(std::size_t(std::max(g_toolTipLength, 1)), 'N')).GetWidth();
    // These two settings are static in wxToolTip and so apply to the tips of the whole process,
    // not just this frame's.
    wxToolTip::SetAutoPop(TIP_POP_DOWN_MS);
    wxToolTip::SetReshow(TIP_RESHOW_MS);
}

void WinTerm::onSavePlacements(wxCommandEvent&) { saveFramePlacements(); }

WinTerm* mainWinTerm() { return g_winTerm; }
void setMainWinTerm(WinTerm* frame)
{
    // Both registrations are set together, so that this code and the users of mainTerminalFrame()
    // see the same frame.
    g_winTerm = frame;
    setMainTerminalFrame(frame);
}

// ---- AlternateTerm ----------------------------------------------------------

AlternateTerm::AlternateTerm(int columns, int rows, const wxString& title, const wxPoint& position,
                             const wxSize& size, int options, bool setClientSize)
    : BaseFrame(title, position, size, options)
{
    createFrameMenuBar(this);
    m_topArea = new BaseWindow(mainArea(), wxID_ANY, "AlternateTerm TopArea", wxDefaultPosition, wxDefaultSize,
                               wxCLIP_CHILDREN);
    // Until the colour table is built there is no colour to look up, and the area keeps its
    // default background.
    if (colourTableBuilt())
        m_topArea->SetBackgroundColour(getBackgroundColour(clientFieldsConfig().letterAttributes[6]));
    // A count below 1 is raised to 1, so the cell grid never has a zero dimension: 0 rows by 80
    // columns becomes 1 by 80.
    m_fixedWindow = new SizerWindow(m_topArea, this, float(std::max(rows, 1)), float(std::max(columns, 1)));
    // The frame's own menu, with the default menu until the program gives
    // the window one.
    if (MenuFrame* menu = menuFrameOf(m_fixedWindow))
        menu->showDefaultMenu();
    Bind(wxEVT_MENU, &AlternateTerm::onSavePlacements, this, CMD_SAVE_FONT_SIZE_POS);
    // The chain holds a plain pointer to this frame, which closeFrame() has to take out again.
    if (ScreenChain* chain = currentScreenChain())
        chain->frames.push_back(this);
    if (setClientSize)
        SetClientSize(size);
    showFrameIcon(this);
}

void AlternateTerm::onSavePlacements(wxCommandEvent&) { saveFramePlacements(); }

void AlternateTerm::resizeClientArea(const wxSize& size)
{
    if (!m_topArea)
        return;
    m_topArea->SetSize(0, 0, size.GetWidth(), size.GetHeight());
    m_fixedWindow->layoutCells(size.GetWidth(), size.GetHeight());
}

void AlternateTerm::closeFrame()
{
    // Every chain is searched, since the current chain may have changed after the frame was added
    // to one. This comes before the base class closes the frame, so that no chain is left pointing
    // at it.
    for (ScreenChain* chain = screenChainList(); chain; chain = chain->next) {
        auto& f = chain->frames;
        f.erase(std::remove(f.begin(), f.end(), static_cast<BaseFrame*>(this)), f.end());
    }
    BaseFrame::closeFrame();
}

// ---- placements -------------------------------------------------------------

void fitRectToDisplays(const std::vector<wxRect>& displays, wxPoint& position, wxSize& size)
{
    // Moves and shrinks a rectangle to suit one display. On a single 1920 by 1080 display at 0,0,
    // a 400 by 300 frame at 1800,100 has its probe at 1880,160, which is inside; x is then pulled
    // back to 1520 and y stays 100. An empty list changes nothing.
    if (displays.empty())
        return;
    int x = position.x, y = position.y, w = size.GetWidth(), h = size.GetHeight();
    // A point one fifth in from the top left corner decides which display the frame belongs to;
    // the first display containing it wins.
    const wxPoint probe(x + w / 5, y + h / 5);
    const wxRect* chosen = nullptr;
    for (const wxRect& d : displays) {
        if (d.Contains(probe)) {
            chosen = &d;
            break;
        }
    }
    // A place on none of the displays, such as one saved for a monitor since unplugged, moves to
    // 10,10 from the first display's corner.
    if (!chosen) {
        chosen = &displays.front();
        x = chosen->x + 10;
        y = chosen->y + 10;
    }
    // The size is cut first because the position limits use it: a width of 2500 on a 1920 display
    // becomes 1920, which leaves the display's left edge as the largest x.
    w = std::min(w, chosen->width);
    h = std::min(h, chosen->height);
    x = std::min(x, chosen->x + chosen->width - w);
    y = std::min(y, chosen->y + chosen->height - h);
    position = wxPoint(x, y);
    size = wxSize(w, h);
}

void fitRectToDisplay(wxPoint& position, wxSize& size)
{
    // The displays are listed afresh on each call, so a changed monitor arrangement is taken into
    // account.
    std::vector<wxRect> displays;
    for (unsigned i = 0; i < wxDisplay::GetCount(); ++i)
        displays.push_back(wxDisplay(i).GetGeometry());
    fitRectToDisplays(displays, position, size);
}

// Hands out the one shared string by reference: loading a placement writes through it, and saving
// reads it.
std::string& terminalFontName()
{
    static std::string name = DEFAULT_TERMINAL_FONT;
    return name;
}

// Works in layers: a fixed placement keeps the caller's rectangle, otherwise the one saved for
// "TerminalWindow" applies, and a placement saved under the key replaces that. Returns the options
// with FRAME_MAXIMIZED set or cleared to match the result.
int loadTerminalWindowPlacement(int options, wxPoint& position, wxSize& size, bool& setClientSize,
                                const std::string& placementKey)
{
    bool maximised = false;
    if (options & PLACEMENT_FIXED) {
        // The given size is meant for the client area only if both dimensions are set; a saved
        // size is that of the whole frame.
        setClientSize = size.GetWidth() != 0 && size.GetHeight() != 0;
    } else {
        WindowPlacement p{position.x, position.y, size.GetWidth(), size.GetHeight(), false};
        const ScreenChain* chain = currentScreenChain();
        const bool console = chain && chain->consoleMode();
        std::string font = terminalFontName();
        exchangeSavedSize(true, "TerminalWindow", p, console ? nullptr : &font);
        // An empty saved name keeps the current font, and in console mode the font is neither
        // asked for nor changed.
        if (!console && !font.empty())
            terminalFontName() = font;
        position = wxPoint(p.x, p.y);
        size = wxSize(p.width, p.height);
        maximised = p.maximised;
        setClientSize = false;
    }
    if (options & FRAME_MAXIMIZED)
        maximised = true;
    if (!placementKey.empty() && !(options & PLACEMENT_FIXED)) {
        WindowPlacement p;
        bool relative = true;
        // Only a placement that was read successfully and is absolute is taken; otherwise the
        // values found above stand.
        if (exchangeWindowPlacement(true, savedSizesKey(placementKey, false), p, &relative) == 0 && !relative) {
            position = wxPoint(p.x, p.y);
            size = wxSize(p.width, p.height);
            maximised = p.maximised;
            setClientSize = false;
        }
    }
    // The caller's maximised state is handed back untouched here, though position and size may
    // have been replaced above.
    if (options & PLACEMENT_KEEP_STATE)
        return options;
    return maximised ? (options | FRAME_MAXIMIZED) : (options & ~FRAME_MAXIMIZED);
}

// Reached from the save command of both frame classes and from the savePlacements hook, so one
// request stores the console and the main frame together, whichever window it came from.
void saveFramePlacements()
{
    // The field editor's insert modes are stored with the placements once
    // the field editor exists; this terminal has none to store.
    if (CommandConsole* console = commandConsole())
        console->BaseFrame::savePlacement("CommandConsole", terminalFontName().c_str());
    if (WinTerm* frame = mainWinTerm())
        frame->savePlacement();
}

// ---- display modes ----------------------------------------------------------

int displayMode()
{
    const int mode = clientFieldsConfig().consoleMode;
    // A configured value outside 1 to 5, such as 0 or 6, counts as mode 2.
    return mode >= 1 && mode <= 5 ? mode : DEFAULT_DISPLAY_MODE;
}

bool screenDllWindowOpen() { return isDllScreenWindowOpen(); }

void showFrameForDisplayMode(BaseFrame* frame)
{
    if (displayMode() == 5)
        startDllTimer();
    else if (frame)
        frame->showAndRaise();
}

// Only modes 4 and 5 act here; in modes 1 to 3 the frame stays as it is.
void hideFrameForDisplayMode(BaseFrame* frame)
{
    if (displayMode() == 5)
        stopDllTimer();
    else if (frame && displayMode() == 4)
        frame->Hide();
}

void applyScreenDllVisibility(BaseFrame* frame)
{
    // An open screen DLL window brings the frame up in modes 1 to 3 but hides it in mode 4. Mode 5
    // hides the frame in either case and starts the timer only while no such window is open.
    switch (displayMode()) {
    case 1:
    case 2:
    case 3:
        if (frame && screenDllWindowOpen())
            frame->showAndRaise();
        stopDllTimer();
        break;
    case 4:
        if (frame) {
            if (screenDllWindowOpen())
                frame->Hide();
            else
                frame->showAndRaise();
        }
        stopDllTimer();
        break;
    case 5:
        if (frame)
            frame->Hide();
        if (!screenDllWindowOpen())
            startDllTimer();
        break;
    default:
        break;
    }
}

void hideCommandConsole()
{
    if (CommandConsole* console = commandConsole()) {
        console->Hide();
        // The console also leaves the modal frames, so that a hidden window does not remain among
        // them.
        popModalFrame(console);
    }
}

void popCommandConsole()
{
    if (CommandConsole* console = commandConsole())
        popModalFrame(console);
}

// In mode 3 the console is visible exactly while its cells hold text. Other modes, and chains
// outside console mode, are left alone.
void syncCommandConsoleVisibility()
{
    ScreenChain* chain = currentScreenChain();
    if (displayMode() != 3 || !chain || !chain->consoleMode() || !chain->textWin)
        return;
    if (!chain->textWin->cells().hasText()) {
        hideCommandConsole();
        return;
    }
    CommandConsole* console = commandConsole();
    // A console already on show is not raised again, so repeated calls do not disturb the window
    // order.
    if (console && !console->IsShown()) {
        console->showAndRaise();
        terminalFrameRaised();
    }
}

// In mode 3 the console's text decides and flag is ignored. In other modes a nonzero flag leaves
// the console visible but no longer modal, while zero hides it and lets the program's first text
// bring it back.
void programControl(int flag)
{
    g_consoleAwaitsOutput = false;
    if (displayMode() == 3) {
        syncCommandConsoleVisibility();
        popCommandConsole();
    } else if (flag) {
        popCommandConsole();
    } else {
        hideCommandConsole();
        g_consoleAwaitsOutput = true;
    }
}

void programScreenOpened() { g_consoleAwaitsOutput = false; }

// Records a state only when the console is hidden in console mode; a restore that finds no entry
// leaves visibility alone. Handle 0 is not recorded.
void consoleScreenSaved(int handle)
{
    const ScreenChain* chain = currentScreenChain();
    const CommandConsole* console = commandConsole();
    if (handle != 0 && chain && chain->consoleMode() && console && !console->IsShown())
        g_hiddenWithSavedScreen[handle] = {g_consoleAwaitsOutput, keysWindow()};
}

void consoleScreenRestored(int handle)
{
    const auto saved = g_hiddenWithSavedScreen.find(handle);
    if (saved == g_hiddenWithSavedScreen.end())
        return;
    // The values are copied out first because erasing the entry invalidates the iterator.
    const bool awaitsOutput = saved->second.awaitsOutput;
    wxWindow* keys = saved->second.keys.get();
    g_hiddenWithSavedScreen.erase(saved);
    const ScreenChain* chain = currentScreenChain();
    if (!chain || !chain->consoleMode())
        return;
    if (displayMode() == 3) {
        syncCommandConsoleVisibility();
        return;
    }
    // What showed it in between (the help viewer) has gone with its cells;
    // keys typed at once after the one that ended it reached the console.
    if (CommandConsole* console = commandConsole()) {
        console->hideHandingKeysTo(keys);
        popModalFrame(console);
    }
    // Example: programControl(0) hides the console and sets the flag, and a save as handle 7
    // stores true. Output then shows the console and clears the flag; restoring 7 hides it again
    // and sets the flag back to true, so later text can show it once more.
    g_consoleAwaitsOutput = awaitsOutput;
}

void consoleScreenDropped(int handle) { g_hiddenWithSavedScreen.erase(handle); }

// The test for blankness looks at the cells as they are now, so the call belongs after the output
// has been written to them.
void showCommandConsoleForOutput(int action)
{
    if (!g_consoleAwaitsOutput || !writesText(action))
        return;
    const ScreenChain* chain = currentScreenChain();
    if (!chain || !chain->consoleMode())
        return;
    // Output that leaves the console blank (a new page, blanks) shows
    // nothing: the console would only hide the fields of the main frame.
    if (chain->textWin && !chain->textWin->cells().hasText())
        return;
    // Cleared only past the checks above, so blank output keeps the console waiting for real text.
    // An unattended client stops waiting too, but shows no window.
    g_consoleAwaitsOutput = false;
    CommandConsole* console = commandConsole();
    if (console && !console->IsShown() && !host().unattended) {
        console->showAndRaise();
        terminalFrameRaised();
    }
}

void showActiveTerminalFrame(bool push)
{
    ScreenChain* chain = currentScreenChain();
    BaseFrame* frame = nullptr;
    if (chain && chain->consoleMode()) {
        CommandConsole* console = commandConsole();
        if (!console)
            return;
        // The console joins the modal frames only if there are some already.
        if (push && hasModalFrames())
            pushModalFrame(console);
        frame = console;
    } else {
        frame = mainWinTerm();
    }
    if (frame && !frame->IsShown() && !host().unattended)
        frame->showAndRaise();
}

void installFrameScreenHooks()
{
    ScreenHooks& hooks = screenHooks();
    // The argument is ignored and the mode read from the configuration, which must therefore hold
    // the new mode before the hook runs. The console is settled first, then the main frame.
    hooks.displayMode = [](int) {
        switch (displayMode()) {
        case 1: showActiveTerminalFrame(false); break;
        case 3: syncCommandConsoleVisibility(); break;
        default: hideCommandConsole(); break;
        }
        applyScreenDllVisibility(mainWinTerm());
    };
    hooks.savePlacements = saveFramePlacements;
    hooks.statusLineText = [](const char* text, int) {
        showStatusLineMessage(text);
        refreshStatusLines();
    };
    hooks.statusLineMode = [](int) {
        showStatusLineFields();
        refreshStatusLines();
    };
    hooks.applicationName = [](const char* name) {
        setApplicationName(name);
        // The title is fetched after the name has been set, so that it can reflect the new name.
        const std::string title = getApplicationTitle();
        setMainWindowTitle(title.c_str());
        setShellPrompt();
    };
}

// ---- small requests ---------------------------------------------------------

int setApplicationIcon(const char* pictureFile)
{
    // The picture comes from the interpreter, as every picture does.
    std::unique_ptr<ImageSpec> spec;
    // A nonzero parse result goes back to the caller; a picture that yields no icon returns 0 and
    // leaves the present icon in place.
    if (const int r = parseImageSpec(pictureFile ? pictureFile : "", true, nullptr, spec))
        return r;
    if (!spec || !spec->image || !spec->image->icon)
        return 0;
    // Stored before the frames are told, since they are given no icon themselves; frames built
    // later pick it up in showFrameIcon().
    storeApplicationIcon(*spec->image->icon);
    if (CommandConsole* console = commandConsole())
        console->applyApplicationIcon();
    if (WinTerm* frame = mainWinTerm())
        frame->applyApplicationIcon();
    return 0;
}

void setToolTipLength(int n)
{
    // With no main frame yet the length is just kept, and the WinTerm constructor measures it.
    g_toolTipLength = std::clamp(n, 1, 1000);
    if (WinTerm* frame = mainWinTerm())
        frame->applyToolTipWidth();
}

int toolTipLength() { return g_toolTipLength; }

// Greedy wrapping by whole words. If measure counted characters and maxWidth were 10, "open the
// file now" would give "open the" and "file now", because "open the file" measures 13. Line breaks
// in the text are kept, while runs of spaces shrink to one.
std::string wrapToolTipText(const std::string& text, int maxWidth, int (*measure)(const std::string&))
{
    if (maxWidth <= 0 || !measure)
        return text;
    std::string out, line, word;
    auto flushWord = [&] {
        if (word.empty())
            return;
        const std::string joined = line.empty() ? word : line + " " + word;
        // An empty line accepts any word, so a word wider than the limit stands on its own line
        // unbroken.
        if (!line.empty() && measure(joined) > maxWidth) {
            out += line + "\n";
            line = word;
        } else {
            line = joined;
        }
        word.clear();
    };
    for (char c : text) {
        if (c == '\n') {
            flushWord();
            out += line + "\n";
            line.clear();
        } else if (c == ' ') {
            flushWord();
        } else {
            word += c;
        }
    }
    // The last word has no space or line break after it to flush it.
    flushWord();
    return out + line;
}

void showFrameIcon(BaseFrame* frame)
{
    if (getApplicationIcon())
        frame->applyApplicationIcon();
    else
        frame->SetIcon(builtInIcon());
}

wxIcon builtInIcon()
{
    // Decoded on first use and then shared. wxWidgets needs its PNG handler registered by then; if
    // decoding fails the icon stays invalid and the next call tries again.
    static wxIcon icon;
    if (!icon.IsOk()) {
        wxMemoryInputStream in(APPLICATION_ICON_PNG, sizeof APPLICATION_ICON_PNG);
        wxImage image;
        if (image.LoadFile(in, wxBITMAP_TYPE_PNG))
            icon.CopyFromBitmap(wxBitmap(image));
    }
    return icon;
}

} // namespace zq::client
