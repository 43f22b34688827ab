// The key queue between the GUI event handlers and the keyboard routine, and
// the translations applied when a key leaves it: Esc, line-draw digit mode
// and the REMAPKEY table. GUI thread only; no locks.
#pragma once

#include <cstdint>
#include <vector>

namespace zq::client {

inline constexpr int KEY_QUEUE_SIZE = 200;
inline constexpr int MAX_REMAP_CODES = 200;

// The keystroke a queued key was translated from, kept so that a control
// whose own keys are not the terminal's (a hosted component) can take it
// as typed when the key reaches its field. keyCode 0: not from a keystroke.
struct TypedKey {
    enum : std::uint8_t { SHIFT = 1, CTRL = 2, ALT = 4 };
    std::int32_t code = 0;       // the terminal's code queued for it
    std::int32_t keyCode = 0;    // the toolkit's key code
    std::int32_t character = 0;  // its character, 0 for none
    std::uint8_t modifiers = 0;
};

// Kept beside each queued key.
struct KeyExtraData {
    void* source = nullptr;   // the control or window whose event made the key
    float row = 0;            // text cell of a mouse key
    float column = 0;
    std::uint8_t hasExtra = 0;
    std::uint8_t keypadDecimal = 0;  // the numeric keypad's decimal key made it
    TypedKey typed;
};

struct KeyQueue {
    std::int32_t ungotFlag = 0;
    std::int32_t ungotKey = 0;
    std::int32_t altDigitValue = 0;
    std::uint8_t keyboardNotified = 0;
    std::uint8_t keyDownConsumed = 0;
    KeyExtraData extra[KEY_QUEUE_SIZE];
    std::int32_t codes[KEY_QUEUE_SIZE] = {};
    int writeIndex = 0;
    int readIndex = 0;
    int count = 0;
    KeyExtraData lastKeyExtra;
    bool keypadDecimalRead = false;  // the key readKeyboardInput returned last
};

// The REMAPKEY table: entries (key, start) with a closing entry, and the
// 16-bit codes of all expansions.
struct KeyTable {
    struct Entry {
        std::int32_t key = 0;
        std::int32_t start = 0;
    };
    std::vector<Entry> entries;        // count + 1 when not empty
    std::vector<std::uint16_t> data;
    int cursor = 0;                    // expansion being delivered: cursor < end
    int end = 0;
    int count() const { return entries.empty() ? 0 : int(entries.size()) - 1; }
};

KeyQueue& keyQueue();
KeyTable& keyRemapTable();

// What the queue needs from the rest of the library: the keyboard layer
// installs them (installDefaultKeyQueueHooks); tests replace them.
struct KeyQueueHooks {
    bool (*connectionUp)() = nullptr;      // transport reports the link as up
    void (*notifyServer)() = nullptr;      // KEYBOARD_MOUSE_ASYNC
    void (*beep)() = nullptr;
    void (*waitAndPump)() = nullptr;       // one 100 ms wait step
    void (*pollPending)() = nullptr;       // server poll and pending GUI events
    void (*unattendedInput)(const char* text) = nullptr;
};
KeyQueueHooks& keyQueueHooks();

// Frames and the main loop hand terminal key codes to the queue through this
// function, which the keyboard layer installs. Returns -1 when the key was
// not queued (or nothing is installed).
typedef int (*EnqueueKeyFunction)(int keyCode, void* source);
void setEnqueueKeyFunction(EnqueueKeyFunction function);
int postTerminalKey(int keyCode, void* source);

// Settings taken from the fields configuration, and other layer state.
struct KeyLayerState {
    std::int32_t lineDrawDigitMode = 0;
    std::uint8_t inputAborted = 0;
    std::int32_t debuggerKey = -1;
    bool wheelAsArrows = false;
    bool debuggerAttached = false;
    bool unattendedMode = false;
    bool unattendedCloseAsked = false;  // the unattended input asked to close once
};
KeyLayerState& keyLayerState();

int enqueueKeyCode(int code);
int enqueueKey(int code, void* source);
// A key typed on the keyboard, with the keystroke it came from.
int enqueueTypedKey(void* source, const TypedKey& typed);
// A key read before every key queued (a key a control hands back while it
// takes one typed ahead, ahead of those typed after it). -1 when full.
int enqueueKeyFirst(int code, void* source);
// Whether keys wait to be read: queued, given back, or left of a REMAPKEY
// expansion. A key typed now comes after them.
bool keysWaiting();
int enqueueKeyWithPosition(int code, float row, float column);
// The keypad's decimal key: queued as '.', marked so that a number field of a
// program with the decimal comma can type its own decimal separator.
int enqueueKeypadDecimal(void* source);
int readKeyFromQueue(bool noWait);
void getLastKeyExtra(KeyExtraData& out);
// A key read again from a buffer it was moved to: its extra data as read.
void setLastKeyExtra(const KeyExtraData& extra);
void ungetKey(int code);
void setDebuggerKey(int code);
int mainKeyboardEntry(bool noWait);
int readKeyboardInput(bool noWait);
// Whether the key readKeyboardInput returned last is the keypad's decimal
// key, unchanged by the REMAPKEY table.
bool keyReadFromKeypadDecimal();
int remapKey(int code);
int mouseWheelKeyCode(int rotation);

// Characters used by one key token at text (2 or 4), 0 for a bad token.
int parseRemapKeyToken(const char* text, int* code);
// Rebuilds the table from a REMAPKEY text; 0, or -1 with the table unchanged.
int defineKeyRemap(const char* text);
void clearKeyRemapTable();

// Empties the queue and every flag (shutdown; tests).
void resetKeyLayer();

} // namespace zq::client
