// Terminal set-up: MAINWINDOW_CALL builds the main terminal frame and the
// command console on its first request, checks the text screen's fonts, and
// on every request lays the session's screen out and clears window #0.
#pragma once

#include "zqs/shared/records.h"

#include <string>

class wxFrame;
class wxWindow;

namespace zq::client {

inline constexpr int CONFIG_GUI_CONSOLE = 1;
inline constexpr int MIN_SCREEN_ROWS = 24;
inline constexpr int MIN_SCREEN_COLUMNS = 80;

struct MainWindowRequest {
    int row = 0;
    int column = 0;
    int rows = 0;
    int columns = 0;
    std::string caption;
    int buttonRows = 0;
    int cellHeight = 0;
    int cellWidth = 0;
    int styleFlags = 0;
    WindowBlock window;
    int sessionFlags = 0;
    std::string frameName;
};

// The session as the terminal core sees it.
struct TerminalSession {
    int rows = MIN_SCREEN_ROWS;
    int columns = MIN_SCREEN_COLUMNS;
    int sessionFlags = 0;
    int buttonRows = 0;
    std::string mainFontName = "SystemPC";
    std::string font3dName;
    bool guiMode() const { return (sessionFlags & CONFIG_GUI_CONSOLE) != 0; }
};
TerminalSession& terminalSession();

// Rows and columns raised to the minimum screen.
int effectiveRows(int rows);
int effectiveColumns(int columns);

// The MAINWINDOW_CALL handler; 0, or a language error.
int setupTerminal(MainWindowRequest& request);
bool terminalFramesCreated();

wxFrame* mainTerminalWindow();
wxFrame* commandConsoleWindow();

// Message boxes of the set-up ("Startup Message"); tests capture them.
typedef void (*StartupMessageBox)(const std::string& text);
void setStartupMessageBox(StartupMessageBox box);

// The fixed-width face the text screen uses after the fallbacks.
const std::string& screenFaceName();

// Destroys the frames (shutdown; tests).
void destroyTerminalFrames();

} // namespace zq::client

namespace zq::client {

// The text canvas of the main terminal frame: rows x columns code page 437
// cells drawn in the screen face, with a caret. It stands for the text
// window until that exists; line input draws its field here.
void canvasWrite(int row, int column, const std::string& bytes);
void canvasSetCursor(int row, int column);
void canvasClear();
// One row's bytes; empty when there is no canvas or the row is outside.
std::string canvasRow(int row);
// The window that takes the keyboard focus (null before the first set-up).
wxWindow* canvasWindow();

} // namespace zq::client
