/*
 * Buffers incoming keys in a ring and hands them to the program one at a time. readKeyboardInput
 * is the reading side's entry: it takes a pushed-back key first, then the rest of a running remap
 * expansion, then the ring through mainKeyboardEntry and remapKey. Each ring slot pairs a code
 * with extra data, and reading a slot copies that data to lastKeyExtra, so callers must fetch it
 * before another key is taken. All state is shared by the whole process, and a waiting read runs a
 * hook between its looks at the ring.
 */
#include "zqs/termmodel/keyqueue.h"

#include "zqs/shared/hexdigits.h"
#include "zqs/shared/hookregistry.h"
#include "zqs/termmodel/keycodes.h"

#include <cstring>

namespace zq::client {
namespace {

KeyQueue g_queue;
KeyTable g_table;
KeyQueueHooks g_hooks;
KeyLayerState g_state;

EnqueueKeyFunction g_enqueueKey = nullptr;
ZQ_HOOK_TABLE(KeyQueueHooks, g_hooks, ZQ_HOOK(connectionUp), ZQ_HOOK(notifyServer), ZQ_HOOK(beep), ZQ_HOOK(waitAndPump),
              ZQ_HOOK(pollPending), ZQ_HOOK(unattendedInput));
ZQ_HOOK_SLOT(EnqueueKeyFunction, g_enqueueKey);

void pump(void (*hook)())
{
    if (hook)
        hook();
}


// Accepts at most one comma, with blanks on either side; a second comma stays and fails as a key
// token.
const char* skipBlanksAndOneComma(const char* p)
{
    while (*p == ' ' || *p == '\t')
        ++p;
    if (*p == ',')
        ++p;
    while (*p == ' ' || *p == '\t')
        ++p;
    return p;
}

} // namespace

KeyQueue& keyQueue() { return g_queue; }
KeyTable& keyRemapTable() { return g_table; }
KeyQueueHooks& keyQueueHooks() { return g_hooks; }
KeyLayerState& keyLayerState() { return g_state; }

void setEnqueueKeyFunction(EnqueueKeyFunction function) { g_enqueueKey = function; }

int postTerminalKey(int keyCode, void* source) { return g_enqueueKey ? g_enqueueKey(keyCode, source) : -1; }

int enqueueKeyCode(int code)
{
    // The notice is sent once, with the first key that finds the connection up. Without a
    // connection the key is still queued after the beep, and the next key tries again.
    if (!g_queue.keyboardNotified) {
        if (g_hooks.connectionUp && g_hooks.connectionUp()) {
            g_queue.keyboardNotified = 1;
            pump(g_hooks.notifyServer);
        } else {
            pump(g_hooks.beep);
        }
    }
    if (g_queue.count >= KEY_QUEUE_SIZE)
        return -1;
    // The index wraps before a write, not after it, so it may rest at KEY_QUEUE_SIZE.
    // lastWrittenSlot relies on this: after filling the last slot, writeIndex - 1 is still that
    // slot, where an early wrap to 0 would give -1.
    if (g_queue.writeIndex >= KEY_QUEUE_SIZE)
        g_queue.writeIndex = 0;
    g_queue.codes[g_queue.writeIndex] = code;
    // Clears what the slot's previous key left, so a plain key does not inherit its source or
    // position.
    g_queue.extra[g_queue.writeIndex] = KeyExtraData{};
    ++g_queue.writeIndex;
    ++g_queue.count;
    return 0;
}

// The slot just written by enqueueKeyCode.
static KeyExtraData& lastWrittenSlot() { return g_queue.extra[g_queue.writeIndex - 1]; }

int enqueueKey(int code, void* source)
{
    if (enqueueKeyCode(code) != 0)
        return -1;
    KeyExtraData& slot = lastWrittenSlot();
    slot.source = source;
    slot.hasExtra = source ? 1 : 0;
    return 0;
}

int enqueueTypedKey(void* source, const TypedKey& typed)
{
    if (enqueueKey(typed.code, source) != 0)
        return -1;
    lastWrittenSlot().typed = typed;
    return 0;
}

// Puts a key in front of those waiting by stepping the read index back one slot; from 0 it goes to
// the last slot. A full queue refuses the key. The server notice and the beep of enqueueKeyCode do
// not happen here.
int enqueueKeyFirst(int code, void* source)
{
    if (g_queue.count >= KEY_QUEUE_SIZE)
        return -1;
    if (g_queue.readIndex <= 0 || g_queue.readIndex > KEY_QUEUE_SIZE)
        g_queue.readIndex = KEY_QUEUE_SIZE;
    --g_queue.readIndex;
    // With an empty queue the write index is set just behind this key, so that the next appended
    // key is read right after it.
    if (g_queue.count == 0)
        g_queue.writeIndex = g_queue.readIndex + 1;
    g_queue.codes[g_queue.readIndex] = code;
    g_queue.extra[g_queue.readIndex] = KeyExtraData{};
    g_queue.extra[g_queue.readIndex].source = source;
    g_queue.extra[g_queue.readIndex].hasExtra = source ? 1 : 0;
    ++g_queue.count;
    return 0;
}

bool keysWaiting()
{
    // Checks the pushed-back key and the unread expansion as well as the ring, since
    // readKeyboardInput can return any of them without waiting.
    return g_queue.count > 0 || g_queue.ungotFlag || g_table.cursor < g_table.end;
}

int enqueueKeyWithPosition(int code, float row, float column)
{
    if (enqueueKeyCode(code) != 0)
        return -1;
    KeyExtraData& slot = lastWrittenSlot();
    slot.row = row;
    slot.column = column;
    slot.hasExtra = 1;
    return 0;
}

int enqueueKeypadDecimal(void* source)
{
    if (enqueueKey('.', source) != 0)
        return -1;
    lastWrittenSlot().keypadDecimal = 1;
    return 0;
}

int readKeyFromQueue(bool noWait)
{
    for (;;) {
        // Queued keys are delivered before an abort is reported, so keys typed ahead of it are not
        // lost.
        if (g_queue.count > 0) {
            if (g_queue.readIndex >= KEY_QUEUE_SIZE)
                g_queue.readIndex = 0;
            // Copied out because the slot may be overwritten by a later key once it has been
            // released.
            g_queue.lastKeyExtra = g_queue.extra[g_queue.readIndex];
            const int code = g_queue.codes[g_queue.readIndex];
            ++g_queue.readIndex;
            --g_queue.count;
            return code;
        }
        if (g_state.inputAborted)
            return KEY_ABORTED;
        if (noWait)
            return KEY_NONE;
        // The loop ends only when a key arrives or inputAborted is set, so one of these has to
        // happen while the hook runs.
        pump(g_hooks.waitAndPump);
    }
}

void getLastKeyExtra(KeyExtraData& out) { out = g_queue.lastKeyExtra; }
void setLastKeyExtra(const KeyExtraData& extra) { g_queue.lastKeyExtra = extra; }

bool keyReadFromKeypadDecimal() { return g_queue.keypadDecimalRead; }

void ungetKey(int code)
{
    // There is one place for a pushed-back key, so a second call before the next read replaces the
    // first. The key comes back without passing through the remap table again.
    g_queue.ungotFlag = 1;
    g_queue.ungotKey = code;
}

void setDebuggerKey(int code) { g_state.debuggerKey = code; }

// A key just taken from the queue, through the REMAPKEY table; it keeps its
// keypad mark only when the table leaves it as it is.
static int remappedFromQueue(int raw)
{
    const int code = remapKey(raw);
    // The cursor test catches an expansion that begins with '.' itself: with '.' mapped to '.' and
    // '0', code equals raw but more codes are pending, so the mark is dropped.
    g_queue.keypadDecimalRead = raw == '.' && code == raw && g_table.cursor >= g_table.end &&
                                g_queue.lastKeyExtra.keypadDecimal != 0;
    return code;
}

int mainKeyboardEntry(bool noWait)
{
    // While a debugger is attached, its key goes first and is returned without remapping. The ring
    // is only polled, never waited on, so each round notices a new debugger key or a detach.
    while (g_state.debuggerAttached) {
        if (g_state.debuggerKey != -1) {
            const int key = g_state.debuggerKey;
            g_state.debuggerKey = -1;
            return key;
        }
        int key = KEY_NONE;
        if (!g_state.unattendedMode)
            key = readKeyFromQueue(true);
        if (noWait || key != KEY_NONE)
            return remappedFromQueue(key);
        pump(g_hooks.waitAndPump);
    }
    // A poll in unattended mode answers at once, before the unattendedInput hook is called.
    if (g_state.unattendedMode && noWait)
        return KEY_NONE;
    if (g_hooks.unattendedInput)
        g_hooks.unattendedInput("main keyboard entry routine");
    return remappedFromQueue(readKeyFromQueue(noWait));
}

int readKeyboardInput(bool noWait)
{
    // Cleared first because pushed-back keys and later expansion codes return below without
    // setting it.
    g_queue.keypadDecimalRead = false;
    pump(g_hooks.pollPending);
    if (g_queue.ungotFlag) {
        g_queue.ungotFlag = 0;
        return g_queue.ungotKey;
    }
    if (g_table.cursor < g_table.end && g_table.end <= int(g_table.data.size()))
        return g_table.data[std::size_t(g_table.cursor++)];
    return mainKeyboardEntry(noWait);
}

// Returns the first code of a key's expansion and leaves the cursor on the rest, which
// readKeyboardInput delivers on the following calls. If key 0x41 owns data 0 to 2, this returns
// data[0] and sets cursor 1 and end 3. Those later codes are not looked up again, so an expansion
// that contains its own key cannot loop.
int remapKey(int code)
{
    // Done before the lookup, so a remapping of Escape has to be defined under 6300, not 1B.
    if (code == KEY_ESC_TYPED)
        code = KEY_ESCAPE;
    if (g_state.lineDrawDigitMode)
        code = lineDrawDigitCode(code);
    const int n = g_table.count();
    for (int i = 0; i < n; ++i) {
        if (g_table.entries[std::size_t(i)].key != code)
            continue;
        const int start = g_table.entries[std::size_t(i)].start;
        const int stop = g_table.entries[std::size_t(i) + 1].start;
        // A key defined with no codes while others are mapped has an empty range and stays as it
        // is.
        if (start >= stop)
            return code;
        g_table.cursor = start + 1;
        g_table.end = stop;
        return g_table.data[std::size_t(start)];
    }
    return code;
}

int mouseWheelKeyCode(int rotation)
{
    if (g_state.wheelAsArrows)
        return rotation > 0 ? KEY_UP : KEY_DOWN;
    return rotation > 0 ? KEY_WHEEL_FORWARD : KEY_WHEEL_BACKWARD;
}

int parseRemapKeyToken(const char* text, int* code)
{
    if (!text)
        return 0;
    int width = 2;
    const std::size_t length = std::strlen(text);
    // A 00 in either half marks a four-digit code: 6300 is read whole as 0x6300, while 4243 gives
    // 0x42 and leaves 43 for the next call.
    if (length >= 4 && ((text[0] == '0' && text[1] == '0') || (text[2] == '0' && text[3] == '0')))
        width = 4;
    int value = 0;
    for (int i = 0; i < width; ++i) {
        const int digit = upperHexDigitValue(text[i]);
        if (digit < 0)
            return 0;
        value = value * 16 + digit;
    }
    if (code)
        *code = value;
    return width;
}

void clearKeyRemapTable()
{
    g_table.entries.clear();
    g_table.data.clear();
    g_table.cursor = g_table.end = 0;
}

// Parses the whole definition before changing anything, so a malformed token or too many codes
// returns -1 with the old table intact. The text "41 4243" maps key 0x41 to the codes 0x42 and
// 0x43. CLEAR alone empties the table; after a key it removes that key.
int defineKeyRemap(const char* text)
{
    if (!text)
        return -1;
    if (std::strncmp(text, "CLEAR", 5) == 0) {
        clearKeyRemapTable();
        return 0;
    }
    int key = 0;
    const int used = parseRemapKeyToken(text, &key);
    if (used == 0)
        return -1;
    const char* p = skipBlanksAndOneComma(text + used);
    const bool removing = std::strncmp(p, "CLEAR", 5) == 0;
    std::vector<std::uint16_t> expansion;
    if (!removing) {
        // A blank, a control character or the end of the text closes the expansion; what follows
        // is ignored.
        while (static_cast<unsigned char>(*p) > 32) {
            if (expansion.size() >= MAX_REMAP_CODES)
                return -1;
            int code = 0;
            const int n = parseRemapKeyToken(p, &code);
            if (n == 0)
                return -1;
            expansion.push_back(std::uint16_t(code));
            p += n;
        }
    }
    // The new total of codes: every other key's codes plus the new expansion.
    std::size_t total = expansion.size();
    const int n = g_table.count();
    for (int i = 0; i < n; ++i)
        if (g_table.entries[std::size_t(i)].key != key)
            total += std::size_t(g_table.entries[std::size_t(i) + 1].start - g_table.entries[std::size_t(i)].start);
    if (total == 0) {
        // Removing the last remapped key empties the table; a key defined with
        // no codes while nothing else is mapped changes nothing.
        if (removing && n > 0)
            clearKeyRemapTable();
        return 0;
    }

    KeyTable rebuilt;
    for (int i = 0; i < n; ++i) {
        const KeyTable::Entry& e = g_table.entries[std::size_t(i)];
        // The key's old codes are left behind, so a redefinition replaces them and moves the key
        // to the end of the table.
        if (e.key == key)
            continue;
        rebuilt.entries.push_back({e.key, std::int32_t(rebuilt.data.size())});
        for (int j = e.start; j < g_table.entries[std::size_t(i) + 1].start; ++j)
            rebuilt.data.push_back(g_table.data[std::size_t(j)]);
    }
    if (!removing) {
        rebuilt.entries.push_back({key, std::int32_t(rebuilt.data.size())});
        rebuilt.data.insert(rebuilt.data.end(), expansion.begin(), expansion.end());
    }
    // The closing entry holds no key; its start marks where the last key's codes stop, since each
    // range ends at the next entry's start.
    rebuilt.entries.push_back({0, std::int32_t(rebuilt.data.size())});
    g_table = std::move(rebuilt);
    return 0;
}

// Drops queued keys, remappings and mode flags, while the installed hooks and the enqueue function
// remain.
void resetKeyLayer()
{
    g_queue = KeyQueue{};
    clearKeyRemapTable();
    const KeyQueueHooks hooks = g_hooks;
    g_state = KeyLayerState{};
    g_hooks = hooks;
}

} // namespace zq::client
