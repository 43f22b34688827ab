// Terminal sessions: one ScreenChain per interpreter session shown on this
// terminal, one of them current. A chain owns the windows of its screen
// inside the main terminal frame and the command console (full areas, top
// areas, fixed-position windows and the text window), the extra frames it
// opened, and the window channel map of its windows.
//
// The map of the current session is the screen actions' window store
// (screenactions.h); a hidden session keeps its blocks in the chain until it
// is shown again. GUI thread only.
#pragma once

#include "zqs/shared/records.h"
#include "zqs/termmodel/screencontrol.h"
#include "zqs/windows/screenactions.h"

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

class wxWindow;
class wxSize;

namespace zq {
class BaseFrame;
class BaseWindow;
class ClearBaseWindow;
class SizerWindow;
} // namespace zq

namespace zq::client {

class TextScreenWindow;
class TextScreenArea;
class ScreenWindow;
class ButtonRowWindow;

// Window numbers the map can hold.
inline constexpr int MAX_WINDOW_NUMBER = 1023;
inline constexpr int GUI_CONSOLE_WINDOW = term::WINDOW_GUI_CONSOLE;
inline constexpr int BLANK_LINE_LENGTH = 250;

struct ScreenChain {
    ScreenChain();
    ~ScreenChain();

    int id = 0;
    int configGuiMode = 0;  // bit 0: console mode
    int rows = 24;
    int columns = 80;
    int buttonRows = 0;
    ButtonRowWindow* buttonRow = nullptr;        // along the bottom of the main area
    ClearBaseWindow* mainFullArea = nullptr;     // "Winterm FullArea"
    ClearBaseWindow* consoleFullArea = nullptr;  // "CommandConsole FullArea"
    BaseWindow* terminalTopArea = nullptr;       // "WinTermTopArea"
    BaseWindow* consoleTopArea = nullptr;        // "CommandConsoleTopArea"
    SizerWindow* fixedWindow = nullptr;          // holds the text window
    SizerWindow* secondFixedWindow = nullptr;    // console mode: the program's screen
    TextScreenWindow* textWin = nullptr;
    std::unique_ptr<TextScreenArea> textArea;
    std::vector<BaseFrame*> frames;              // frames the session opened
    // The window channel map while the session is hidden.
    std::map<int, ScreenWindowChannel> hiddenWindows;
    // GUI console mode: the screen windows of the session's window channels,
    // and the controls of its fields and text (the session list).
    std::map<int, ScreenWindow*> screenWindows;
    term::ControlList controls;
    ScreenChain* next = nullptr;

    bool consoleMode() const { return (configGuiMode & 1) != 0; }

    // Builds the session's windows in the full areas (they exist already).
    void createTerminalLayout(int lineDrawStyle, const AttributeEntry& attribute, int buttonRowCount, int columns,
                              int rows);
    // Places the session's windows for a new client size of the main frame.
    void layoutTerminalArea(int width, int height);
};

// ---- sessions
ScreenChain* currentScreenChain();
ScreenChain* screenChainList();
ScreenChain* createScreenChain(int id);
// id 0: the current session. Unknown ids are ignored (the current session
// is re-shown).
void switchScreenChain(int id);
// An unknown id is ignored; deleting the current session makes the next
// one in the list current (or none).
void deleteScreenChain(int id);
ScreenChain* findScreenChain(int id);
void hideScreenChainWindows();
void showCurrentScreenChain();
void destroySessionWindows(ScreenChain& chain);
void closeScreenChainWindows(ScreenChain& chain);
// Drops every session (tests; shutdown deletes only the current one).
void resetScreenChains();

// ---- window channel map (of the current session)
ScreenWindowChannel* findWindowChannel(int number);
ScreenWindowChannel& storeWindowChannel(const WindowBlock& block);
// Null when the argument is empty or malformed; else the stored block.
ScreenWindowChannel* receiveWindowChannel(const std::uint8_t* data, std::uint32_t length);
void removeWindowChannel(int number);
void resetWindowChannel(ScreenWindowChannel& window);

// ---- terminal defaults and shutdown
void initTerminalDefaults(FieldsConfig& config);
// The shared line of 250 blanks (NUL-terminated), (re)allocated.
const char* makeBlankLine();
const char* blankLine();
// The orderly end of the terminal; the GUI library ends last unless a
// test keeps it.
void shutdownTerminal(bool endGuiLibrary = true);

} // namespace zq::client
