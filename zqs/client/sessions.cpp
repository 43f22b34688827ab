#include "zqs/client/sessions.h"
#include "zqs/client/pluginwindow.h"
#include "zqs/client/screenlibrary.h"
#include "zqs/client/dllcall.h"

#include "zqs/client/buttonrow.h"
#include "zqs/client/printrequests.h"

#include "zqs/client/console.h"
#include "zqs/client/screenwindows.h"
#include "zqs/client/dispatcher.h"
#include "zqs/client/fontregistry.h"
#include "zqs/client/listenerlink.h"
#include "zqs/client/mainframe.h"
#include "zqs/client/termcore.h"
#include "zqs/client/termsetup.h"
#include "zqs/client/transport.h"
#include "zqs/controls/imagebase.h"
#include "zqs/windows/linedraw.h"
#include "zqs/shared/zqassert.h"
#include "zqs/termmodel/colourtable.h"
#include "zqs/windows/colours.h"
#include "zqs/termmodel/hostbinding.h"
#include "zqs/termmodel/keyqueue.h"
#include "zqs/windows/initwx.h"
#include "zqs/windows/sizer.h"
#include "zqs/windows/textscreen.h"

#include <cstring>

namespace zq::client {

// The text window as an area of its fixed-position window: it follows the
// sizer's cell size.
class TextScreenArea : public zqSizedArea {
public:
    TextScreenArea(SizerWindow* owner, TextScreenWindow* window, int rows, int columns)
        : zqSizedArea(owner, 0, 0, float(columns), float(rows), 0), m_window(window)
    {
    }
    ~TextScreenArea() override { removeFromSizer(); }
    void resize() override
    {
        recomputeRect();
        const int w = owner()->cellWidth(), h = owner()->cellHeight();
        if (w > 0 && h > 0)
            m_window->setCellSize(w, h);
        m_window->SetSize(wxRectangle());
    }

private:
    TextScreenWindow* m_window;
};

namespace {

ScreenChain* g_chains = nullptr;
ScreenChain* g_current = nullptr;

void makeCurrent(ScreenChain* chain)
{
    g_current = chain;
    term::setCurrentControlList(chain ? &chain->controls : nullptr);
}
std::unique_ptr<char[]> g_blankLine;

// The current session's blocks live in the screen actions' store; a hidden
// session keeps them in its chain.
void parkWindowChannels(ScreenChain& chain)
{
    for (int n = 0; n <= MAX_WINDOW_NUMBER; ++n) {
        if (ScreenWindowChannel* w = findScreenWindow(n)) {
            chain.hiddenWindows[n] = std::move(*w);
            removeScreenWindow(n);
        }
    }
}

void restoreWindowChannels(ScreenChain& chain)
{
    for (auto& [number, saved] : chain.hiddenWindows) {
        ScreenWindowChannel& w = receiveScreenWindow(saved.block);
        w = std::move(saved);
    }
    chain.hiddenWindows.clear();
}

void dropWindowChannels()
{
    for (int n = 0; n <= MAX_WINDOW_NUMBER; ++n)
        removeScreenWindow(n);
}

template <class W>
void destroyWindow(W*& window)
{
    if (window)
        window->Destroy();
    window = nullptr;
}

void unlink(ScreenChain* chain)
{
    for (ScreenChain** p = &g_chains; *p; p = &(*p)->next) {
        if (*p == chain) {
            *p = chain->next;
            chain->next = nullptr;
            return;
        }
    }
}

// The button row below the top area; its buttons are laid out in its client
// area (taking a border of 4 x 4 when the toolkit reports none).
void layoutButtonRow(ButtonRowWindow& row, int top, int width, int height)
{
    constexpr int FALLBACK_BORDER = 4;
    row.SetSize(0, top, width, height);
    const wxSize outer = row.GetSize(), inner = row.GetClientSize();
    int borderWidth = outer.GetWidth() - inner.GetWidth(), borderHeight = outer.GetHeight() - inner.GetHeight();
    if (borderWidth < 1 || borderHeight < 1)
        borderWidth = borderHeight = FALLBACK_BORDER;
    row.layoutButtons(width - borderWidth);
}

// (The table is built on first use when the terminal set-up has not built it.)
wxColour sessionBackground() { return getBackgroundColour(clientFieldsConfig().letterAttributes[6]); }

} // namespace

ScreenChain::ScreenChain() = default;
ScreenChain::~ScreenChain() = default;

void ScreenChain::createTerminalLayout(int lineDrawStyle, const AttributeEntry& attribute, int buttonRowCount,
                                       int requestedColumns, int requestedRows)
{
    WinTerm* winTerm = mainWinTerm();
    CommandConsole* console = commandConsole();
    ZQ_ASSERT(mainFullArea != nullptr);
    buttonRows = buttonRowCount;
    buttonRow = new ButtonRowWindow(mainFullArea, buttonRowCount, columns);
    terminalTopArea = new BaseWindow(mainFullArea, wxID_ANY, "WinTermTopArea", wxDefaultPosition, wxDefaultSize,
                                     wxCLIP_CHILDREN);
    const wxColour background = sessionBackground();
    if (consoleMode() && consoleFullArea) {
        consoleTopArea = new BaseWindow(consoleFullArea, wxID_ANY, "CommandConsoleTopArea", wxDefaultPosition,
                                        wxDefaultSize, wxCLIP_CHILDREN);
        fixedWindow = new SizerWindow(consoleTopArea, console, float(rows), float(columns));
        secondFixedWindow =
            new SizerWindow(terminalTopArea, winTerm, float(std::max(requestedRows, 1)), float(std::max(requestedColumns, 1)));
    } else {
        fixedWindow = new SizerWindow(terminalTopArea, winTerm, float(rows), float(columns));
        if (console)
            console->Hide();
    }
    textWin = new TextScreenWindow(fixedWindow->canvas(), rows, columns);
    textWin->setLineDrawStyle(lineDrawStyle);
    if (attribute.attribute != 0 || attribute.foreground != 0 || attribute.background != 0)
        textWin->cells().setDefaultAttribute(attribute);
    textArea = std::make_unique<TextScreenArea>(fixedWindow, textWin, rows, columns);
    if (this == g_current)
        setCurrentTextScreen(textWin);

    terminalTopArea->SetBackgroundColour(background);
    buttonRow->SetBackgroundColour(background);
    if (winTerm)
        winTerm->SetBackgroundColour(background);
    if (winTerm && winTerm->mainArea()) {
        const wxSize size = winTerm->mainArea()->GetClientSize();
        layoutTerminalArea(size.GetWidth(), size.GetHeight());
    }
    if (consoleMode() && console)
        console->resizeClientArea(console->GetClientSize());
}

void ScreenChain::layoutTerminalArea(int width, int height)
{
    if (mainFullArea)
        mainFullArea->SetSize(wxDefaultCoord, wxDefaultCoord, width, height, wxSIZE_USE_EXISTING);
    if (!terminalTopArea)
        return;
    const int buttonHeight = buttonRow ? std::min(buttonRow->totalHeight(), height) : 0;
    const int top = std::max(0, height - buttonHeight);
    terminalTopArea->SetSize(0, 0, width, top);
    if (buttonRow)
        layoutButtonRow(*buttonRow, top, width, buttonHeight);
    SizerWindow* sessionWindow = consoleMode() ? secondFixedWindow : fixedWindow;
    if (sessionWindow)
        sessionWindow->layoutCells(width, top);
}

// ---- sessions ---------------------------------------------------------------

ScreenChain* currentScreenChain() { return g_current; }
ScreenChain* screenChainList() { return g_chains; }

ScreenChain* createScreenChain(int id)
{
    auto* chain = new ScreenChain;
    chain->id = id;
    chain->next = g_chains;
    g_chains = chain;
    if (g_current)
        hideScreenChainWindows();
    makeCurrent(chain);
    setCurrentTextScreen(nullptr);
    return chain;
}

ScreenChain* findScreenChain(int id)
{
    if (id == 0)
        return g_current;
    for (ScreenChain* c = g_chains; c; c = c->next)
        if (c->id == id)
            return c;
    return nullptr;
}

void switchScreenChain(int id)
{
    ScreenChain* target = findScreenChain(id);
    if (!target) {
        // An unknown session changes nothing; the current one stays valid.
        if (!g_current)
            makeCurrent(g_chains);
        return;
    }
    if (g_current)
        hideScreenChainWindows();
    makeCurrent(target);
    showCurrentScreenChain();
}

void deleteScreenChain(int id)
{
    ScreenChain* chain = findScreenChain(id);
    if (!chain)
        return;
    const bool wasCurrent = chain == g_current;
    unlink(chain);
    closeScreenChainWindows(*chain);
    // The full areas are children of the frames; a deleted session does not
    // leave them behind.
    destroyWindow(chain->mainFullArea);
    destroyWindow(chain->consoleFullArea);
    for (BaseFrame* frame : std::vector<BaseFrame*>(chain->frames))
        frame->closeFrame();
    if (wasCurrent) {
        dropWindowChannels();
        makeCurrent(g_chains);
        setCurrentTextScreen(nullptr);
        if (g_current)
            showCurrentScreenChain();
    }
    delete chain;
}

void hideScreenChainWindows()
{
    ScreenChain* chain = g_current;
    if (!chain)
        return;
    for (SizerWindow* sizer : {chain->fixedWindow, chain->secondFixedWindow})
        if (sizer && sizer->menuFrame())
            sizer->menuFrame()->detach();
    if (chain->mainFullArea)
        chain->mainFullArea->Hide();
    if (chain->consoleFullArea)
        chain->consoleFullArea->Hide();
    for (BaseFrame* frame : chain->frames)
        frame->Hide();
    parkWindowChannels(*chain);
    setCurrentTextScreen(nullptr);
}

void showCurrentScreenChain()
{
    ScreenChain* chain = g_current;
    if (!chain)
        return;
    restoreWindowChannels(*chain);
    for (SizerWindow* sizer : {chain->fixedWindow, chain->secondFixedWindow})
        if (sizer && sizer->menuFrame())
            sizer->menuFrame()->attach();
    setCurrentTextScreen(chain->textWin);
    // The terminal core reads the shown session's screen and mode.
    TerminalSession& session = terminalSession();
    session.rows = chain->rows;
    session.columns = chain->columns;
    session.sessionFlags = chain->configGuiMode;
    session.buttonRows = chain->buttonRows;
    if (WinTerm* frame = mainWinTerm())
        frame->layoutMainArea();
    if (CommandConsole* console = commandConsole())
        console->layoutMainArea();
    if (chain->mainFullArea)
        chain->mainFullArea->Show();
    if (chain->consoleFullArea)
        chain->consoleFullArea->Show();
    if (!host().unattended)
        for (BaseFrame* frame : chain->frames)
            frame->Show();
    // Keys go to the shown session: the focus may have been in a window of
    // the session just hidden or deleted.
    if (chain->textWin && chain->textWin->IsShownOnScreen())
        chain->textWin->SetFocus();
}

void destroySessionWindows(ScreenChain& chain)
{
    // Controls and screen windows are areas of the sizer windows below.
    releaseSessionScreenWindows(chain);
    chain.textArea.reset();
    if (chain.textWin && currentTextScreen() == chain.textWin)
        setCurrentTextScreen(nullptr);
    destroyWindow(chain.textWin);
    destroyWindow(chain.fixedWindow);
    destroyWindow(chain.secondFixedWindow);
    destroyWindow(chain.consoleTopArea);
    destroyWindow(chain.terminalTopArea);
    destroyWindow(chain.buttonRow);
}

void closeScreenChainWindows(ScreenChain& chain)
{
    // The session's menus, controls and screen windows go with its windows.
    destroySessionWindows(chain);
}

void resetScreenChains()
{
    while (g_chains) {
        ScreenChain* chain = g_chains;
        g_chains = chain->next;
        destroySessionWindows(*chain);
        destroyWindow(chain->mainFullArea);
        destroyWindow(chain->consoleFullArea);
        delete chain;
    }
    makeCurrent(nullptr);
    dropWindowChannels();
    setCurrentTextScreen(nullptr);
}

// ---- window channel map -----------------------------------------------------

ScreenWindowChannel* findWindowChannel(int number) { return findScreenWindow(number); }

ScreenWindowChannel& storeWindowChannel(const WindowBlock& block) { return receiveScreenWindow(block); }

ScreenWindowChannel* receiveWindowChannel(const std::uint8_t* data, std::uint32_t length)
{
    WindowBlock block;
    if (!data || length == 0 || !decodeRecord(data, length, block))
        return nullptr;
    if (block.ufnbr < 0 || block.ufnbr > MAX_WINDOW_NUMBER)
        return nullptr;
    return &storeWindowChannel(block);
}

void removeWindowChannel(int number) { removeScreenWindow(number); }

void resetWindowChannel(ScreenWindowChannel& window)
{
    const ScreenChain* chain = g_current;
    const int rows = chain ? chain->rows : 24;
    const int columns = chain ? chain->columns : 80;
    window.saved.reset();
    window.cursorPos = 0;
    window.block.geometry[0].row = 0;
    window.block.geometry[0].column = 0;
    window.block.options[WINDOW_OPTION_BORDER] = 0;
    window.block.geometry[1].row = float(rows);
    window.block.geometry[1].column = float(columns);
    window.block.ufreclen = std::uint16_t(columns);
}

// ---- defaults and shutdown --------------------------------------------------

void initTerminalDefaults(FieldsConfig& config)
{
    static constexpr std::uint8_t BOX[10] = {0xDA, 0xC4, 0xBF, 0xB3, 0xD9, 0xC4, 0xC0, 0xB3, 0x00, 0x00};
    std::memcpy(config.fieldHelpBorder, BOX, sizeof BOX);
    static constexpr std::uint32_t WORDS[10] = {0x3008, 0x3080, 0x3001, 0,      0x3007,
                                                0x3470, 0x3007, 0x3007, 0x3007, 0x3007};
    // Entries 0-9 in record order: the eight letters, then two help entries.
    for (int i = 0; i < 10; ++i) {
        AttributeEntry& e = i < FieldsConfig::LETTERS ? config.letterAttributes[i]
                                                      : config.fieldHelp[i - FieldsConfig::LETTERS];
        e.attribute = WORDS[i];
        e.foreground = 0;
        e.background = 0;
    }
    // Integer settings 2, 18 (the display mode) and 19.
    config.displayMode = 89;
    config.consoleMode = 2;
    config.cursorShape = 2828;
    // Bytes 368 and 378 of the wire form.
    config.pictureCache = 1;
    config.windowsThemes = 1;
    makeBlankLine();
}

const char* makeBlankLine()
{
    g_blankLine.reset(new (std::nothrow) char[BLANK_LINE_LENGTH + 1]);
    ZQ_ASSERT(g_blankLine != nullptr);
    std::memset(g_blankLine.get(), ' ', BLANK_LINE_LENGTH);
    g_blankLine[BLANK_LINE_LENGTH] = '\0';
    return g_blankLine.get();
}

const char* blankLine() { return g_blankLine ? g_blankLine.get() : makeBlankLine(); }

void shutdownTerminal(bool endGuiLibrary)
{
    static bool running = false;
    if (running)
        return;
    running = true;
    // A LOGOFF ends the stored session at the listener too.
    if (dispatcherState().logoff) {
        dispatcherState().logoff = false;
        forwardLogoffToListener();
    }
    // Print previews close first (they save their placement), and jobs an
    // interpreter left open are abandoned. The listener link is not part of
    // this terminal.
    shutdownPrinting();
    // Libraries programs called hear their end and are unloaded.
    stopDllWorker();
    // The screen-description library went with them.
    resetScreenLibrary();
    // Hidden sessions' windows go too, while their frames still exist.
    for (ScreenChain* chain = g_chains; chain; chain = chain->next)
        destroySessionWindows(*chain);
    if (WinTerm* frame = mainWinTerm()) {
        setMainWinTerm(nullptr);
        frame->closeFrame();
    }
    if (CommandConsole* console = commandConsole()) {
        setCommandConsole(nullptr);
        popModalFrame(console);
        ZQ_ASSERT(console->Destroy());
    }
    // Only the toolkit's own events: the host's pump could start another
    // exit while this one runs.
    processPendingEvents();
    // Every session's windows went with the frames: only the records remain.
    while (g_chains) {
        ScreenChain* chain = g_chains;
        g_chains = chain->next;
        delete chain;
    }
    makeCurrent(nullptr);
    dropWindowChannels();
    setCurrentTextScreen(nullptr);
    clearFontFaceTable();
    clearFontCache();
    releaseApplicationIcon();
    clearPictureCache();
    freeLineDrawPicture();
    g_blankLine.reset();
    clearKeyRemapTable();
    // The host's window is left as the host made it.
    destroyPluginWindow();
    if (endGuiLibrary) {
        freeColourTable();
        shutdownGuiLibrary();
    }
    // The link goes last: our TLS close reaches the interpreter, nothing
    // queued for it stays, and the TLS context is freed.
    closeServerConnection();
    cleanupSsl();
    running = false;
}

} // namespace zq::client
