// Keyboard translation: the toolkit's key-down, character, key-up, mouse and
// wheel events become at most one terminal key code each, queued with the
// control they came from. The decisions are made on KeyEventInfo so that
// they can be checked without a display; the wx handlers only fill it in and
// pass the event on (skip) or swallow it as decided.
#pragma once

class wxKeyEvent;
class wxMouseEvent;
class wxKeyEvent;
class wxWindow;

namespace zq::client {

// One key event in toolkit terms: keyCode is wx's key code (WXK_* or a
// character), character the event's Unicode character (0 when none).
struct KeyEventInfo {
    int keyCode = 0;
    int character = 0;
    bool shift = false;
    bool ctrl = false;
    bool alt = false;
    void* source = nullptr;       // native control, null for windows
    wxWindow* window = nullptr;   // the receiving window (Alt accelerator search)
};

// Whether the event goes on to the toolkit.
enum class KeyVerdict { SWALLOW, SKIP };

// Asks whether a menu reachable from the event's source or window has the
// upper-case character as an accelerator; then the toolkit opens the menu.
typedef bool (*AltAcceleratorCheck)(const KeyEventInfo& info, int upperCharacter);
void setAltAcceleratorCheck(AltAcceleratorCheck check);

// The event in these terms; control is the native control it came from, or null.
KeyEventInfo keyEventInfo(wxKeyEvent& event, void* control);

KeyVerdict translateKeyDownEvent(const KeyEventInfo& info);
KeyVerdict translateCharEvent(const KeyEventInfo& info);
KeyVerdict translateKeyUpEvent(const KeyEventInfo& info);
// Wheel: rotation 0 is passed on; otherwise its code is queued and swallowed.
KeyVerdict translateMouseWheel(int rotation);

// The mouse events of a native control (button, double click, wheel).
struct ControlMouseInfo {
    enum Kind { LEFT_DOWN, LEFT_UP, LEFT_DOUBLE, RIGHT_DOWN, RIGHT_DOUBLE, OTHER } kind = OTHER;
    int wheelRotation = 0;
    int controlType = 0;         // of the control's field
    int fieldKeyCode = 0;        // 0 when the field has none
    bool noClick = false;
    bool handCursor = false;     // clickable
    bool highlight = true;
    bool hasCapture = false;     // the control's window holds the mouse capture
    void* source = nullptr;
};
KeyVerdict queueMouseEventKey(const ControlMouseInfo& info);
// Set by every left press on a native control; read by the field editor.
extern int fieldMouseClickFlag;

// Toolkit entry points: windows (no control) and native controls.
void onControlKeyDown(wxKeyEvent& event, void* control);
void onControlKeyUp(wxKeyEvent& event, void* control);
void onControlCharEvent(wxKeyEvent& event, void* control);
void handleMouseWheel(wxMouseEvent& event);
// The same with the control as the key's source.
void forwardKeyDownEvent(wxKeyEvent& event, void* control);
void forwardKeyUpEvent(wxKeyEvent& event, void* control);
void forwardCharEvent(wxKeyEvent& event, void* control);

// Routes the windows layer's input events here and makes the key queue the
// target of frame and loop keys.
void installKeyboardLayer();

// The key queue's hooks as the library runs them: the link to the
// interpreter, the bell, the client's wait step and pending events.
void installDefaultKeyQueueHooks();

} // namespace zq::client
