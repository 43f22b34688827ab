/*
 * Turns toolkit key and mouse events into key codes and puts them in the key queue. A key event is
 * first copied into a KeyEventInfo, a translate function then queues at most one code and returns
 * a verdict, and apply passes the event on to the toolkit only for SKIP. Key-down and char
 * handling share keyDownConsumed in the queue, so that one keystroke is not queued by both, while
 * key-down and key-up share altDigitValue for a code typed on the keypad with Alt held.
 * installKeyboardLayer must run before the input routing and the queue's hooks reach these
 * functions.
 */
#include "zqs/client/keyboard.h"

#include "zqs/client/mainloop.h"
#include "zqs/client/remote.h"
#include "zqs/shared/actions.h"
#include "zqs/shared/zqassert.h"
#include "zqs/termmodel/hostbinding.h"
#include "zqs/termmodel/keycodes.h"
#include "zqs/termmodel/keyqueue.h"
#include "zqs/windows/basewindow.h"
#include "zqs/windows/initwx.h"

#include <wx/defs.h>
#include <wx/event.h>
#include <wx/frame.h>
#include <wx/menu.h>
#include <wx/utils.h>

namespace zq::client {

int fieldMouseClickFlag = 0;

namespace {

// Asked whether an Alt key opens a menu. Null until one is set; installKeyboardLayer fills it only
// when it is still null, so a check set earlier stays.
AltAcceleratorCheck g_altCheck = nullptr;

// A key of a keystroke, which goes with it.
void queue(int code, const KeyEventInfo& info)
{
    TypedKey typed;
    typed.code = code;
    typed.keyCode = info.keyCode;
    typed.character = info.character;
    typed.modifiers = std::uint8_t((info.shift ? TypedKey::SHIFT : 0) | (info.ctrl ? TypedKey::CTRL : 0) |
                                   (info.alt ? TypedKey::ALT : 0));
    enqueueTypedKey(info.source, typed);
}

// The keypad's decimal key keeps its mark beside the '.' it queues.
void queueKeyDownCode(int code, const KeyEventInfo& info)
{
    // keyDownCode gives '.' for this key, but here the code is ignored and the queue's own
    // function for the keypad decimal is used. Passing the key to queue would lose the difference
    // from a typed period.
    if (info.keyCode == WXK_NUMPAD_DECIMAL)
        enqueueKeypadDecimal(info.source);
    else
        queue(code, info);
}

bool isKeypadDigit(int key) { return key >= WXK_NUMPAD0 && key <= WXK_NUMPAD9; }

// With Alt held the digits build a decimal number instead of being queued: Alt with 6 then 5 gives
// 0*10+6 = 6, then 6*10+5 = 65. translateKeyUpEvent queues the number when Alt is released. Either
// way the digit counts as handled.
bool handleKeypadDigit(const KeyEventInfo& info)
{
    if (!isKeypadDigit(info.keyCode))
        return false;
    const int digit = info.keyCode - WXK_NUMPAD0;
    KeyQueue& q = keyQueue();
    if (info.alt)
        q.altDigitValue = q.altDigitValue * 10 + digit;
    else
        queue('0' + digit, info);
    return true;
}

// Returns true when handled; sets skip when the toolkit shall open a menu.
bool handleAltAccelerator(const KeyEventInfo& info, bool& skip)
{
    // Codes 32 to 126 are the printable keys. Backspace, Tab, Enter (below 32) and Delete (127)
    // fall outside, so with Alt they still reach the key-down table.
    if (!info.alt || info.keyCode < 32 || info.keyCode > 126)
        return false;
    // Letters are folded to upper case for the menu check only, so 'f' and 'F' both match an
    // accelerator F; altKeyCode below gets the key code unchanged.
    int upper = info.keyCode;
    if (upper >= 'a' && upper <= 'z')
        upper -= 'a' - 'A';
    // The menu is asked before a code is looked up, so a menu accelerator wins over the key's Alt
    // code. Clearing keyDownConsumed lets a char event that follows be examined again instead of
    // being swallowed, and it reaches this same check and is skipped too.
    if (g_altCheck && g_altCheck(info, upper)) {
        skip = true;
        keyQueue().keyDownConsumed = 0;
        return true;
    }
    if (const int code = altKeyCode(info.keyCode))
        queue(code, info);
    // An Alt key without a code is still reported as handled, so it is swallowed and does not turn
    // up as a plain character.
    return true;
}

// 1 to 12 for F1 to F12, such as WXK_F3 - WXK_F1 + 1 = 3. 0 means no function key, which callers
// use as false.
int functionKeyNumber(int key)
{
    if (key >= WXK_F1 && key <= WXK_F12)
        return key - WXK_F1 + 1;
    return 0;
}

// Shift wins over Ctrl when both are down. Alt does not change the code, but queue still records
// it in the modifiers.
void queueFunctionKey(int n, const KeyEventInfo& info)
{
    if (info.shift)
        queue(shiftFunctionKeyCode(n), info);
    else if (info.ctrl)
        queue(ctrlFunctionKeyCode(n), info);
    else
        queue(functionKeyCode(n), info);
}

// The part common to key-down and char events. The order matters: keypad digits come first because
// Alt gives them another meaning, and the Shift cases come before keyDownCode is tried, so
// Shift+Ctrl+Left gives the Shift code although navigation would prefer Ctrl.
bool translateModifiedKey(const KeyEventInfo& info, bool& skip)
{
    if (handleKeypadDigit(info))
        return true;
    if (handleAltAccelerator(info, skip))
        return true;
    if (const int n = functionKeyNumber(info.keyCode)) {
        queueFunctionKey(n, info);
        return true;
    }
    if (info.shift) {
        int index = -1;
        switch (info.keyCode) {
        case WXK_END: case WXK_NUMPAD_END: index = NAV_END; break;
        case WXK_HOME: case WXK_NUMPAD_HOME: index = NAV_HOME; break;
        case WXK_LEFT: case WXK_NUMPAD_LEFT: index = NAV_LEFT; break;
        case WXK_UP: case WXK_NUMPAD_UP: index = NAV_UP; break;
        case WXK_RIGHT: case WXK_NUMPAD_RIGHT: index = NAV_RIGHT; break;
        case WXK_DOWN: case WXK_NUMPAD_DOWN: index = NAV_DOWN; break;
        default: break;
        }
        if (index >= 0) {
            queue(navigationCode(KEY_SHIFT_BASE, index), info);
            return true;
        }
    }
    return false;
}

// Ctrl, else Alt, else Shift (when shiftIndex applies), else plain.
int navigation(const KeyEventInfo& info, int index, bool withShift, int plain)
{
    if (info.ctrl)
        return navigationCode(KEY_CTRL_BASE, index);
    if (info.alt)
        return navigationCode(KEY_ALT_BASE, index);
    if (withShift && info.shift)
        return navigationCode(KEY_SHIFT_BASE, index);
    return plain;
}

// The code of a key of the key-down table, 0 when the key is not in it.
int keyDownCode(const KeyEventInfo& info)
{
    switch (info.keyCode) {
    case WXK_BACK:
        return KEY_BACKSPACE;
    // Alt is not looked at for Tab, and for Insert below Shift is tested before Ctrl, so
    // Shift+Ctrl+Insert gives the Shift code.
    case WXK_TAB:
        if (info.ctrl)
            return info.shift ? KEY_CTRL_SHIFT_TAB : KEY_CTRL_TAB;
        return info.shift ? KEY_SHIFT_TAB : KEY_TAB;
    case WXK_RETURN:
    case WXK_NUMPAD_ENTER:
        return navigation(info, NAV_ENTER, true, KEY_ENTER);
    case WXK_DELETE:
    case WXK_NUMPAD_DELETE:
        return info.shift ? KEY_SHIFT_DELETE : KEY_DELETE;
    case WXK_INSERT:
    case WXK_NUMPAD_INSERT:
        return info.shift ? KEY_SHIFT_INSERT : info.ctrl ? KEY_CTRL_INSERT : KEY_INSERT;
    case WXK_PAGEUP:
    case WXK_NUMPAD_PAGEUP:
        return navigation(info, NAV_PAGE_UP, true, KEY_PAGE_UP);
    case WXK_PAGEDOWN:
    case WXK_NUMPAD_PAGEDOWN:
        return navigation(info, NAV_PAGE_DOWN, true, KEY_PAGE_DOWN);
    case WXK_END:
    case WXK_NUMPAD_END:
        return navigation(info, NAV_END, false, KEY_END);
    case WXK_HOME:
    case WXK_NUMPAD_HOME:
        return navigation(info, NAV_HOME, false, KEY_HOME);
    case WXK_LEFT:
    case WXK_NUMPAD_LEFT:
        return navigation(info, NAV_LEFT, false, KEY_LEFT);
    case WXK_UP:
    case WXK_NUMPAD_UP:
        return navigation(info, NAV_UP, false, KEY_UP);
    case WXK_RIGHT:
    case WXK_NUMPAD_RIGHT:
        return navigation(info, NAV_RIGHT, false, KEY_RIGHT);
    case WXK_DOWN:
    case WXK_NUMPAD_DOWN:
        return navigation(info, NAV_DOWN, false, KEY_DOWN);
    case WXK_NUMPAD_ADD:
        return KEY_PAD_PLUS;
    case WXK_NUMPAD_SUBTRACT:
        return KEY_PAD_MINUS;
    case WXK_NUMPAD_DECIMAL:
        return '.';
    default:
        return 0;
    }
}

// Keys that produce no code but must not travel on. Since keyDownConsumed stays 1 for them, a char
// event of the same keystroke is swallowed as well.
bool isSwallowedWithoutCode(int key)
{
    switch (key) {
    case WXK_CLEAR:
    case WXK_NUMPAD_BEGIN:
    case WXK_ALT:
    case WXK_MENU:
    case WXK_NUMPAD_SPACE:
    case WXK_NUMPAD_TAB:
    case WXK_NUMPAD_F1:
    case WXK_NUMPAD_F2:
    case WXK_NUMPAD_F3:
    case WXK_NUMPAD_F4:
    case WXK_NUMPAD_SEPARATOR:
        return true;
    default:
        return false;
    }
}


// A wxWidgets handler that does not call Skip ends the event's processing, so SWALLOW needs no
// action.
void apply(wxKeyEvent& event, KeyVerdict verdict)
{
    if (verdict == KeyVerdict::SKIP)
        event.Skip();
}

// Without the session menus: the nearest frame's menu bar, whose top-level
// titles mark their accelerators with '&'.
bool menuBarHasHotkey(const KeyEventInfo& info, int upper)
{
    wxWindow* w = info.window;
    if (!w && info.source)
        return false;
    // The event's window is usually a control inside the frame, so the parents are climbed up to
    // the top-level window. A top-level window that is no wxFrame, such as a dialog, has no menu
    // bar to ask and gives false.
    while (w && !w->IsTopLevel())
        w = w->GetParent();
    auto* frame = dynamic_cast<wxFrame*>(w);
    wxMenuBar* bar = frame ? frame->GetMenuBar() : nullptr;
    if (!bar)
        return false;
    for (size_t i = 0; i < bar->GetMenuCount(); ++i) {
        const wxString label = bar->GetMenuLabel(i);
        const int at = label.Find('&');
        // The character after the first '&' is compared in upper case, so "E&xit" matches upper
        // 'X'. A label ending in '&' fails the length test before it is indexed.
        if (at != wxNOT_FOUND && size_t(at + 1) < label.length() &&
            wxToupper(label[size_t(at + 1)]) == wxUniChar(upper))
            return true;
    }
    return false;
}

int postToQueue(int keyCode, void* source) { return enqueueKey(keyCode, source); }

// Before the version handshake the interpreter may not be told anything: a
// key typed that early beeps like one typed while the link is down.
bool defaultConnectionUp() { return getConnectionState() == 0 && transport().versionMatched; }
void defaultNotifyServer() { CallFunctionRemote(KEYBOARD_MOUSE_ASYNC, {}); }
void defaultBeep() { wxBell(); }
void defaultWaitAndPump() { waitForClientEvents(MAX_WAIT_MICROSECONDS); }
// A poll that must not block: with remoteMode set the wait gets a timeout of 0, otherwise the
// pending events are pumped directly.
void defaultPollPending()
{
    if (host().remoteMode != 0)
        waitForClientEvents(0);
    else
        zq::pumpPendingEvents();
}

void defaultUnattendedInput(const char* text)
{
    KeyLayerState& state = keyLayerState();
    if (!state.unattendedMode)
        return;
    // The text is sent and the answer awaited before closing is asked for, so the exchange is
    // finished by then.
    CallFunctionRemote(UNATTENDED_INPUT_CALL, {remoteText(text)});
    ReceiveFunctionRemote(UNATTENDED_INPUT_RET);
    if (!state.unattendedCloseAsked) {
        // Set before the request, so that further input calls, even ones made during it, do not
        // ask for closing again.
        state.unattendedCloseAsked = true;
        zq::requestClientClose(99);
    }
}

} // namespace

KeyEventInfo keyEventInfo(wxKeyEvent& event, void* control)
{
    KeyEventInfo info;
    info.keyCode = event.GetKeyCode();
    // 0 when the event has no character, in which case translateCharEvent falls back to the key
    // code.
    info.character = int(event.GetUnicodeKey());
    info.shift = event.ShiftDown();
    // The physical Ctrl key. On macOS ControlDown would report the Command key instead.
    info.ctrl = event.RawControlDown();
    info.alt = event.AltDown();
    info.source = control;
    info.window = dynamic_cast<wxWindow*>(event.GetEventObject());
    return info;
}

void setAltAcceleratorCheck(AltAcceleratorCheck check) { g_altCheck = check; }

KeyVerdict translateKeyDownEvent(const KeyEventInfo& info)
{
    KeyQueue& q = keyQueue();
    // A modifier pressed alone queues nothing and leaves keyDownConsumed as it was. Pressing Alt
    // starts a new keypad number, dropping digits left from before.
    if (info.keyCode == WXK_SHIFT || info.keyCode == WXK_CONTROL || info.keyCode == WXK_RAW_CONTROL ||
        info.keyCode == WXK_ALT) {
        if (info.keyCode == WXK_ALT)
            q.altDigitValue = 0;
        return KeyVerdict::SWALLOW;
    }
    // Assumed consumed until shown otherwise: the menu accelerator and the fall-through at the end
    // put it back to 0.
    q.keyDownConsumed = 1;
    bool skip = false;
    if (translateModifiedKey(info, skip))
        return skip ? KeyVerdict::SKIP : KeyVerdict::SWALLOW;
    if (const int code = keyDownCode(info)) {
        queueKeyDownCode(code, info);
        return KeyVerdict::SWALLOW;
    }
    if (isSwallowedWithoutCode(info.keyCode)) {
        if (info.keyCode == WXK_MENU)
            q.altDigitValue = 0;
        return KeyVerdict::SWALLOW;
    }
    // Ctrl with a letter gives the ASCII control code, A to Z becoming 1 to 26: Ctrl+C is 'C' -
    // 'A' + 1 = 3. Ctrl+Alt+letter does not get here, as the Alt handling took it.
    if (info.ctrl && info.keyCode >= 'A' && info.keyCode <= 'Z') {
        queue(info.keyCode - 'A' + 1, info);
        return KeyVerdict::SWALLOW;
    }
    // Ordinary characters end here. Their text is known only in the char event, so the key-down
    // must be skipped for the toolkit to produce one.
    q.keyDownConsumed = 0;
    return KeyVerdict::SKIP;
}

KeyVerdict translateCharEvent(const KeyEventInfo& info)
{
    // The key-down of this keystroke has already dealt with it; without this test Enter, for
    // example, would be queued twice.
    if (keyQueue().keyDownConsumed)
        return KeyVerdict::SWALLOW;
    if (const int n = functionKeyNumber(info.keyCode)) {
        queueFunctionKey(n, info);
        return KeyVerdict::SWALLOW;
    }
    bool skip = false;
    if (translateModifiedKey(info, skip))
        return skip ? KeyVerdict::SKIP : KeyVerdict::SWALLOW;
    // ASCII goes as it is; a character beyond it is converted at this edge to
    // the terminal's code page (437) and dropped when the code page lacks it,
    // as are the toolkit's special key codes.
    const int c = info.character > 0 ? info.character : info.keyCode;
    if (c >= 0 && c <= 126) {
        queue(c, info);
    } else if (info.character > 126) {
        // For example é, Unicode 233, is byte 130 in code page 437. Results below 128 are not
        // queued.
        const int byte = unicodeToCodePage(char32_t(info.character));
        if (byte >= 128)
            queue(byte, info);
    }
    return KeyVerdict::SWALLOW;
}

KeyVerdict translateKeyUpEvent(const KeyEventInfo& info)
{
    if (info.keyCode == WXK_ALT || info.keyCode == WXK_MENU) {
        KeyQueue& q = keyQueue();
        // Made of several keystrokes: no one of them.
        if (q.altDigitValue != 0)
            enqueueKey(q.altDigitValue % 1000, info.source);
        q.altDigitValue = 0;
    }
    return KeyVerdict::SKIP;
}

KeyVerdict translateMouseWheel(int rotation)
{
    if (rotation == 0)
        return KeyVerdict::SKIP;
    // The wheel key goes in without a source control, unlike the wheel case of queueMouseEventKey,
    // which passes its own.
    enqueueKey(mouseWheelKeyCode(rotation), nullptr);
    return KeyVerdict::SWALLOW;
}

// Right presses and the wheel queue their key and are swallowed at once. The left button cases
// break out of the switch, and the test at the end decides whether the control sees the event too.
KeyVerdict queueMouseEventKey(const ControlMouseInfo& m)
{
    switch (m.kind) {
    case ControlMouseInfo::RIGHT_DOWN:
        enqueueKey(KEY_RIGHT_PRESS, m.source);
        return KeyVerdict::SWALLOW;
    case ControlMouseInfo::RIGHT_DOUBLE:
        enqueueKey(KEY_RIGHT_DOUBLE, m.source);
        return KeyVerdict::SWALLOW;
    case ControlMouseInfo::LEFT_UP:
        if (m.controlType == 6 || m.controlType == 14)
            enqueueKey(KEY_LEFT_RELEASE, m.source);
        break;
    case ControlMouseInfo::LEFT_DOUBLE:
        enqueueKey(KEY_LEFT_DOUBLE, m.source);
        break;
    case ControlMouseInfo::LEFT_DOWN:
        fieldMouseClickFlag = 1;
        // A highlighted control without the hand cursor gives the plain left press, or nothing
        // with noClick. Otherwise the field's own key code goes first; lacking one, a highlighted
        // control queues 0 and any other the plain press.
        if (!m.handCursor && m.highlight) {
            if (!m.noClick)
                enqueueKey(KEY_LEFT_PRESS, m.source);
        } else if (m.fieldKeyCode) {
            enqueueKey(m.fieldKeyCode, m.source);
        } else {
            enqueueKey(m.highlight ? 0 : KEY_LEFT_PRESS, m.source);
        }
        break;
    case ControlMouseInfo::OTHER:
        if (m.wheelRotation != 0) {
            enqueueKey(mouseWheelKeyCode(m.wheelRotation), m.source);
            return KeyVerdict::SWALLOW;
        }
        return KeyVerdict::SKIP;
    }
    // A left button event is passed on if the control is highlighted or holds the mouse capture,
    // so that a control which captured the mouse still receives the release.
    if (!m.highlight && !m.hasCapture)
        return KeyVerdict::SWALLOW;
    return KeyVerdict::SKIP;
}

// The routed handlers have no control to name, so their keys carry a null source. The forward
// functions below do the same work for a caller that has a control, and assert that it is not
// null.
void onControlKeyDown(wxKeyEvent& event, void*) { apply(event, translateKeyDownEvent(keyEventInfo(event, nullptr))); }
void onControlKeyUp(wxKeyEvent& event, void*) { apply(event, translateKeyUpEvent(keyEventInfo(event, nullptr))); }
void onControlCharEvent(wxKeyEvent& event, void*) { apply(event, translateCharEvent(keyEventInfo(event, nullptr))); }

void forwardKeyDownEvent(wxKeyEvent& event, void* control)
{
    ZQ_ASSERT(control != nullptr);
    apply(event, translateKeyDownEvent(keyEventInfo(event, control)));
}

void forwardKeyUpEvent(wxKeyEvent& event, void* control)
{
    ZQ_ASSERT(control != nullptr);
    apply(event, translateKeyUpEvent(keyEventInfo(event, control)));
}

void forwardCharEvent(wxKeyEvent& event, void* control)
{
    ZQ_ASSERT(control != nullptr);
    apply(event, translateCharEvent(keyEventInfo(event, control)));
}

void handleMouseWheel(wxMouseEvent& event)
{
    if (translateMouseWheel(event.GetWheelRotation()) == KeyVerdict::SKIP)
        event.Skip();
}

// Replaces six of the queue's hooks with this client's versions, so hooks of a caller's own have
// to be set after this.
void installDefaultKeyQueueHooks()
{
    KeyQueueHooks& hooks = keyQueueHooks();
    hooks.connectionUp = defaultConnectionUp;
    hooks.notifyServer = defaultNotifyServer;
    hooks.beep = defaultBeep;
    hooks.waitAndPump = defaultWaitAndPump;
    hooks.pollPending = defaultPollPending;
    hooks.unattendedInput = defaultUnattendedInput;
}

void installKeyboardLayer()
{
    installDefaultKeyQueueHooks();
    if (!g_altCheck)
        g_altCheck = menuBarHasHotkey;
    InputRouting routing;
    routing.keyDown = onControlKeyDown;
    routing.keyUp = onControlKeyUp;
    routing.charEvent = onControlCharEvent;
    routing.mouseWheel = handleMouseWheel;
    setInputRouting(routing);
    // Lets keys posted through the window layer enter the same queue as the translated ones.
    setEnqueueKeyFunction(postToQueue);
}

} // namespace zq::client
