// The main terminal frame (WinTerm), the frames programs open as windows of
// their own (AlternateTerm), where frames first appear, and how frames follow
// the display mode. GUI thread only.
#pragma once

#include "zqs/client/fontregistry.h"
#include "zqs/windows/basewindow.h"
#include "zqs/shared/records.h"
#include "zqs/windows/sizer.h"

#include <wx/statusbr.h>
#include <wx/timer.h>

#include <string>
#include <vector>

namespace zq::client {

// Frame options of the placement helpers.
inline constexpr int PLACEMENT_FIXED = 0x80;       // use the given rectangle, load nothing
inline constexpr int PLACEMENT_KEEP_STATE = 0x40;  // keep the caller's maximised bit
inline constexpr int DEFAULT_TOOL_TIP_LENGTH = 60;
inline constexpr const char* APPLICATION_TITLE = "Veltrane!";
inline constexpr const char* DEFAULT_TERMINAL_FONT = EMBEDDED_MONO_FACE;

// The status line of a frame: the eight fields of the interpreter's status
// line (kind 0, the main frame, shows the whole-line message instead while
// there is one; kind 1, the command console, always the fields). It redraws
// when the interpreter changes a field, at most every STATUS_REFRESH_MS:
// a change within that time is drawn when the time is up.
inline constexpr int STATUS_REFRESH_MS = 50;

// What one field of a bar shows.
struct StatusFieldLook {
    wxString text;
    wxColour foreground;
    wxColour background;
};

class StatusLine : public wxStatusBar {
public:
    StatusLine(wxWindow* parent, int kind);
    ~StatusLine() override;
    // Draws what changed now, or when the throttle allows.
    void scheduleRefresh();
    // Draws what changed at once.
    void refresh();
    int kind() const { return m_kind; }
    // The texts on show (tests).
    std::vector<std::string> shownTexts() const { return m_shown; }

private:
    bool showsMessage() const;
    void layoutFields();
    void resetLooks();
    void onPaint(wxPaintEvent& event);
    void applyBarColours(const AttributeEntry& attribute);
    void onSize(wxSizeEvent& event);
    void onTimer(wxTimerEvent& event);
    int m_kind;
    bool m_message = false;
    std::uint32_t m_generation = 0;
    std::int64_t m_lastRefresh = 0;  // steady milliseconds
    wxTimer m_timer;
    std::vector<std::string> m_shown;
    std::vector<StatusFieldLook> m_looks;
    AttributeEntry m_barAttribute;
    bool m_barColoured = false;
};

// Every status line redraws the interpreter's latest fields.
void refreshStatusLines();
// The field editor's own fields: the input mode word ("INPUT", "OVER" ...)
// in field 0 and the cursor position ("%2d:%02d") in field 7.
void setStatusModeText(const AttributeEntry& attribute, const char* text);
void setStatusCursorText(const AttributeEntry& attribute, const char* text);

class WinTerm : public BaseFrame {
public:
    WinTerm(const wxPoint& position, const wxSize& size, int options, bool setClientSize,
            const std::string& placementKey);
    ~WinTerm() override;

    void resizeClientArea(const wxSize& size) override;
    void focusTextWindow() override;
    void savePlacement();
    void applyToolTipWidth();
    StatusLine* statusLine() const { return m_statusLine; }
    const std::string& placementKey() const { return m_placementKey; }
    // Inside a plug-in host's window: no placement of its own is kept.
    bool embedded() const { return m_embedded; }
    // The pixel width tool tips are wrapped to (0 before the first apply).
    int toolTipWidth() const { return m_toolTipWidth; }

private:
    void onSavePlacements(wxCommandEvent& event);
    StatusLine* m_statusLine = nullptr;
    std::string m_placementKey;
    int m_toolTipWidth = 0;
    bool m_embedded = false;
};

class AlternateTerm : public BaseFrame {
public:
    AlternateTerm(int columns, int rows, const wxString& title, const wxPoint& position, const wxSize& size,
                  int options, bool setClientSize);
    void resizeClientArea(const wxSize& size) override;
    void closeFrame() override;
    wxWindow* contentWindow = nullptr;
    BaseWindow* topArea() const { return m_topArea; }
    SizerWindow* fixedWindow() const { return m_fixedWindow; }

private:
    void onSavePlacements(wxCommandEvent& event);
    BaseWindow* m_topArea = nullptr;
    SizerWindow* m_fixedWindow = nullptr;
};

// ---- the frames
WinTerm* mainWinTerm();
void setMainWinTerm(WinTerm* frame);

// ---- placements
// Moves and shrinks the rectangle onto the display that holds the point a
// fifth into it, else 10 pixels inside display 0. Only the right and bottom
// edges are enforced.
void fitRectToDisplay(wxPoint& position, wxSize& size);
void fitRectToDisplays(const std::vector<wxRect>& displays, wxPoint& position, wxSize& size);
int loadTerminalWindowPlacement(int options, wxPoint& position, wxSize& size, bool& setClientSize,
                                const std::string& placementKey);
void saveFramePlacements();
// The face name saved with the frames' placements.
std::string& terminalFontName();

// ---- display modes
int displayMode();
void showFrameForDisplayMode(BaseFrame* frame);
void hideFrameForDisplayMode(BaseFrame* frame);
void applyScreenDllVisibility(BaseFrame* frame);
void syncCommandConsoleVisibility();
void hideCommandConsole();
void popCommandConsole();
void programControl(int flag);
// A program that took control opened its own screen: its output goes there,
// and the console it hid stays hidden.
void programScreenOpened();
// A screen saved and handed to the interpreter (SAVE_SCREEN_CALL) while a
// GUI-mode program kept the console hidden: restoring it
// (RESTORE_SCREEN_ASYNC) hides the console again, to come back with the
// program's first output as before; a dropped one is forgotten.
void consoleScreenSaved(int handle);
void consoleScreenRestored(int handle);
void consoleScreenDropped(int handle);
// After a screen action: a program that hid the console as it took control
// and has no screen of its own shows the console with its first output
// that leaves text on it.
void showCommandConsoleForOutput(int action);
void showActiveTerminalFrame(bool push);
// Whether a window of the screen-description library is open.
bool screenDllWindowOpen();

// Connects the screen actions that act on frames (display mode 1792,
// placements, the application name).
void installFrameScreenHooks();

// ---- small requests
int setApplicationIcon(const char* pictureFile);
void setToolTipLength(int n);
int toolTipLength();
// Wraps tip text to the width of toolTipLength() letters "N".
std::string wrapToolTipText(const std::string& text, int maxWidth, int (*measure)(const std::string&));

// The built-in application icon (a PNG in the library), and the icon a new
// frame shows: the program's when one was set, else the built-in one.
wxIcon builtInIcon();
void showFrameIcon(BaseFrame* frame);

} // namespace zq::client
