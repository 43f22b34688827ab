/*
 * Answers the interpreter's keyboard requests and acts on the keys the terminal handles itself.
 * keyboardRoutine picks the kind of request: reads go through readTerminalKey, which empties the
 * type-ahead buffer before turning to the key queue, while the polls of actions 9 and 10 move keys
 * from the queue into that buffer for later reads. Print screen, line-draw toggle and command
 * shell keys are carried out in readTerminalKey and not returned. Printing turns the text screen
 * into a flat block of characters and sends it to the interpreter. The buffer, clock, screen
 * reader and shell path are shared static state.
 */
#include "zqs/client/termcore.h"
#include "zqs/client/printrequests.h"

#include "zqs/client/clientprocess.h"
#include "zqs/client/clientutils.h"
#include "zqs/client/dispatcher.h"
#include "zqs/client/keyboardfocus.h"
#include "zqs/client/remote.h"
#include "zqs/client/screenwindows.h"
#include "zqs/client/sessions.h"
#include "zqs/client/termsetup.h"
#include "zqs/shared/actions.h"
#include "zqs/shared/launcher.h"
#include "zqs/termmodel/hostbinding.h"
#include "zqs/termmodel/keycodes.h"
#include "zqs/termmodel/keyqueue.h"
#include "zqs/termmodel/statusmodel.h"
#include "zqs/windows/selectchoice.h"

#include <wx/arrstr.h>

#include <ctime>

namespace zq::client {
namespace {

// A ring with three positions: writeIndex for the next key stored, readIndex for the next key
// taken, scanIndex for the next key to test for attention. One slot stays free to tell full from
// empty, so 129 slots hold 128 keys.
TypeAheadBuffer g_typeAhead;
bool g_keypadDecimal = false;  // of the key readTerminalKey returned last
TextScreenReader g_screenReader = nullptr;
std::string g_shellPath = "/bin/sh";

std::int64_t systemSeconds() { return std::int64_t(std::time(nullptr)); }
SecondsClock g_clock = systemSeconds;

int advance(int index) { return index + 1 >= TYPE_AHEAD_SLOTS ? 0 : index + 1; }

void beep()
{
    if (keyQueueHooks().beep)
        keyQueueHooks().beep();
}

void waitStep()
{
    if (keyQueueHooks().waitAndPump)
        keyQueueHooks().waitAndPump();
}

// The first attention key (25 or a function-key code) after the scan index.
int findAttentionKey()
{
    TypeAheadBuffer& t = g_typeAhead;
    while (t.scanIndex != t.writeIndex) {
        const int key = t.keys[t.scanIndex];
        // Moves past the key before testing it, so an attention key is reported by one poll and
        // not again by the next. The key itself stays in the buffer for a later read.
        t.scanIndex = advance(t.scanIndex);
        if (key == KEY_ATTENTION || isFunctionKeyCode(key, nullptr))
            return key;
    }
    return KEY_NONE;
}

// The caller must have checked that the buffer is not empty. Restores the key's extra data and
// keypad flag, so they can be queried as if the key had just come from the queue.
int takeTypeAhead()
{
    TypeAheadBuffer& t = g_typeAhead;
    const int key = t.keys[t.readIndex];
    g_keypadDecimal = t.keypadDecimal[t.readIndex];
    setLastKeyExtra(t.extra[t.readIndex]);
    // The scan position must not fall behind the read position, or findAttentionKey would test
    // keys already taken. With read and scan both at 5 and write at 6, taking the key moves both
    // to 6.
    const bool scanHere = t.scanIndex == t.readIndex;
    t.readIndex = advance(t.readIndex);
    if (scanHere)
        t.scanIndex = t.readIndex;
    return key;
}

// Over the network the shell starts on this machine; in one process the
// interpreter starts it (it shares this machine).
void runCommandShell()
{
    if (host().remoteMode != 0) {
        // A failed start is only logged; the key counts as handled either way.
        if (int e = runClientProcess(0, g_shellPath.c_str(), COMMAND_SHELL_FLAGS, NO_TIME_LIMIT))
            logEvent(2, "The command shell %s did not start (error %d)", g_shellPath.c_str(), e);
        return;
    }
    CallFunctionRemote(KEYBOARDSHELL_CALL, {remoteText(g_shellPath.c_str()), remoteInt(1)});
    ReceiveFunctionRemote(KEYBOARDSHELL_RET);
}

// The polling kinds take no wait; another value from the interpreter is
// logged and the request answered as a poll.
void checkNoWait(int value)
{
    if (value != KEYBOARD_NO_WAIT)
        logEvent(2, "Keyboard request with the wait %d where none is taken", value);
}

} // namespace

TypeAheadBuffer& typeAheadBuffer() { return g_typeAhead; }
void setTextScreenReader(TextScreenReader reader) { g_screenReader = reader; }
void setShellCommandPath(const std::string& path) { g_shellPath = path; }
const std::string& shellCommandPath() { return g_shellPath; }
void setSecondsClock(SecondsClock clock) { g_clock = clock ? clock : systemSeconds; }

int takeTypeAheadKey() { return g_typeAhead.empty() ? KEY_NONE : takeTypeAhead(); }

int readTerminalKey(bool noWait)
{
    if (!noWait)
        claimKeyboardFocus();
    for (;;) {
        int key;
        if (!g_typeAhead.empty()) {
            // A buffered key is returned without touching the queue, so pending input gets its
            // turn here.
            if (keyQueueHooks().pollPending)
                keyQueueHooks().pollPending();
            key = takeTypeAhead();
        } else {
            key = readKeyboardInput(noWait);
            g_keypadDecimal = keyReadFromKeypadDecimal();
        }
        switch (key) {
        case KEY_PRINT_SCREEN: {
            // A key from a control or window in a GUI session asks for the
            // text of all open windows; otherwise the text screen is printed.
            KeyExtraData extra;
            // Describes the key just obtained, whichever branch above supplied it.
            getLastKeyExtra(extra);
            if (extra.source && terminalSession().guiMode())
                dumpWindowsText();
            else
                printTextScreen();
            // Goes round the outer loop for another key. When polling, the caller therefore gets
            // the next key or KEY_NONE, not the key handled here.
            continue;
        }
        case KEY_LINE_DRAW_TOGGLE:
            keyLayerState().lineDrawDigitMode = !keyLayerState().lineDrawDigitMode;
            continue;
        case KEY_COMMAND_SHELL:
            runCommandShell();
            continue;
        case KEY_SWALLOWED:
            continue;
        default:
            return key;
        }
    }
}

int keyboardRoutine(int action, int value)
{
    // Actions 2 and 4 take value as a wait: negative times out at once, zero waits without limit,
    // and a positive value is a number of seconds. Action 11 takes it as a key code.
    switch (action) {
    case 1:
        checkNoWait(value);
        return readTerminalKey(true);
    case 2:
    case 4: {
        if (value < 0)
            return KEY_TIMEOUT;
        if (value == 0)
            return keyLayerState().inputAborted ? KEY_ABORTED : readTerminalKey(false);
        const std::int64_t deadline = g_clock() + value;
        // Claimed here because the polling reads below do not claim the focus themselves.
        claimKeyboardFocus();
        int key = readTerminalKey(true);
        while (key == KEY_NONE) {
            // The clock counts whole seconds, so the comparison is strict to avoid cutting the
            // wait short: a wait of 5 begun at 100 has the deadline 105 and times out at 106.
            if (g_clock() > deadline)
                return KEY_TIMEOUT;
            waitStep();
            key = readTerminalKey(true);
        }
        return key;
    }
    case 3:
        checkNoWait(value);
        // Discards buffered and queued keys alike. Reading the queue directly means that a print
        // screen or shell key is dropped without being carried out.
        g_typeAhead.clear();
        while (readKeyboardInput(true) != KEY_NONE) {
        }
        return 0;
    case 6:
    case 7:
        if (keyLayerState().unattendedMode)
            return 0;
        checkNoWait(value);
        return 0;
    case 9:
    case 10: {
        checkNoWait(value);
        if (action == 10) {
            // Looks first at keys stored by earlier polls; action 9 does not move the scan
            // position, so its keys are still untested here.
            const int found = findAttentionKey();
            if (found != KEY_NONE)
                return found;
        }
        for (;;) {
            const int key = readKeyboardInput(true);
            if (key == KEY_NONE)
                return KEY_NONE;
            // These two keys bypass the buffer: everything typed ahead is dropped and the key is
            // returned at once.
            if (key == KEY_ATTENTION_BREAK || key == KEY_WAKE_UP) {
                g_typeAhead.clear();
                return key;
            }
            // With no free slot the new key is lost and the beep tells the user; the keys already
            // stored are kept.
            if (g_typeAhead.full()) {
                beep();
            } else {
                // Key, keypad flag and extra data must go into the same slot before writeIndex
                // moves on, and before another read replaces the queue's data on the last key.
                g_typeAhead.keys[g_typeAhead.writeIndex] = key;
                g_typeAhead.keypadDecimal[g_typeAhead.writeIndex] = keyReadFromKeypadDecimal();
                getLastKeyExtra(g_typeAhead.extra[g_typeAhead.writeIndex]);
                g_typeAhead.writeIndex = advance(g_typeAhead.writeIndex);
            }
            if (action == 10) {
                const int found = findAttentionKey();
                if (found != KEY_NONE)
                    return found;
            }
        }
    }
    case 11:
        // Drops keys up to and including the first that equals value: from 65, 66, 67 with value
        // 66, only 67 remains. Without a match the buffer ends up empty.
        while (!g_typeAhead.empty())
            if (takeTypeAhead() == value)
                break;
        return 0;
    default:
        logEvent(2, "Keyboard request with the unknown action %d; answered without a key", action);
        return 0;
    }
}

int keyboardRequest(int action, int value) { return keyboardRoutine(action, value); }

bool terminalKeyFromKeypadDecimal() { return g_keypadDecimal; }

std::string buildPrintScreenText(const TextScreenImage& image, const std::string& statusLine)
{
    const int rows = image.rows > 0 ? image.rows : 0;
    const int columns = image.columns > 0 ? image.columns : 0;
    // One flat block without line breaks, blank to start with. A 24 by 80 screen gives 2000
    // characters: 1920 cells, then the status line from offset 1920.
    std::string text(std::size_t(rows + 1) * std::size_t(columns), ' ');
    const std::size_t cells = std::size_t(rows) * std::size_t(columns);
    for (std::size_t i = 0; i < cells && i < image.characters.size(); ++i) {
        const std::uint8_t attribute = i < image.attributes.size() ? image.attributes[i] : 0x07;
        // Equal foreground and background, such as 0x11, make a cell invisible, so it stays blank.
        // Cells without an attribute count as 0x07 and are kept.
        if ((attribute & 0x0F) == (attribute >> 4))
            continue;
        const std::uint8_t c = image.characters[i];
        if ((c >= 32 && c <= 126) || isPrintableBoxCharacter(c))
            text[i] = char(c);
    }
    for (int col = 0; col < columns && std::size_t(col) < statusLine.size(); ++col)
        text[cells + std::size_t(col)] = statusLine[std::size_t(col)];
    return text;
}

void requestPrintScreen(int rows, int columns, const std::string& text)
{
    CallFunctionRemote(PRINTSCREEN_CALL, {remoteInt(rows), remoteInt(columns),
                                          remoteBytes(text.data(), std::int32_t(text.size()))});
    ReceiveFunctionRemote(PRINTSCREEN_RET);
}

void printTextScreen()
{
    TextScreenImage image;
    if (!g_screenReader || !g_screenReader(image) || image.rows <= 0 || image.columns <= 0) {
        logEvent(2, "Print screen: no text screen to print");
        return;
    }
    // The row count includes the status line and so matches the rows + 1 lines in the text.
    requestPrintScreen(image.rows + 1, image.columns, buildPrintScreenText(image, formatStatusLineText()));
}

void printWindowPicture(const char* printerName) { printWindowPictureOn(printerName); }

int selectChoice(int windowNumber, const char* caption, const std::vector<std::string>& choices, int initialIndex)
{
    (void)windowNumber;
    // Without a user to answer, the initial choice is taken and no dialog opens.
    if (host().unattended)
        return initialIndex;
    wxArrayString items;
    for (const std::string& c : choices)
        items.Add(wxString(codePageToWide(c.c_str())));
    return runSelectChoice(wxString(codePageToWide(caption ? caption : "")), items, initialIndex);
}

void resetTerminalCore()
{
    // Resets the keys and the clock; the screen reader and the shell path keep their values.
    g_typeAhead.clear();
    g_keypadDecimal = false;
    g_clock = systemSeconds;
}

} // namespace zq::client
