// The client's side of screen windows and field controls in a GUI console
// session: SCREEN_OPEN_CALL with its screen window (in a parent, on a tab
// page, in a frame of its own or as the session's main window), closing and
// captions through the screen actions, the text-mode surface and the native
// control factory of the control records, the controls of overlapping
// windows in nested mode, the GUI print screen, the file dialog, field
// output lines and tool tips. GUI thread only.
#pragma once

#include "zqs/shared/records.h"
#include "zqs/shared/remoteargs.h"
#include "zqs/windows/screenactions.h"

#include <cstdint>
#include <string>

namespace zq::term {
class ScreenControl;
}

namespace zq::client {

class ScreenWindow;
struct ScreenChain;

// Connects the control records, the screen actions and the controls to the
// rest of the terminal (done when the dispatcher is installed).
void installScreenWindowHooks();

// SCREEN_OPEN_CALL: the text part (screen action 1536) and, in a GUI
// console session, the window's screen window; the stored block goes back.
void screenOpenCall(const RemoteArgs& args, WindowBlock& reply);

// The session's screen window of a window number (never the inner part).
ScreenWindow* findGuiScreenWindow(int number);
// Closes a window's screen window and its controls; false outside a GUI
// console session.
bool closeGuiScreenWindow(int number, bool positionZero);
// Everything of a session's controls and screen windows goes (before its
// sizer windows do).
void releaseSessionScreenWindows(ScreenChain& chain);

// Nested-screen-window mode: windows copy the controls under them when they
// open and leave their own behind when they close. Off unless set.
bool& nestedScreenWindowMode();
void restackControlsInWindow(ScreenWindow* window);
void removeControlsCoveredByWindow(ScreenWindow* window);

// The GUI print screen: the text of every window with a caption or controls
// to the interpreter (PRINTSCREEN_CALL); 1 when something was sent.
int dumpWindowsText();

// FILEDIALOG_CALL: 0 and the chosen path, 622 when cancelled, or an error.
int showFileDialog(const char* kind, const char* path, std::string& chosen);

// FIELDSPRINTLN_ASYNC.
void fieldsPrintLine(int windowNumber, const std::uint8_t* text, std::uint32_t length, int mode);

// Tool tips on every piece of a field; nothing without a native control.
void setFieldToolTip(term::ScreenControl* field, const char* text);

} // namespace zq::client
