/*
 * Runs the sub-commands of one program statement that reads, arranges and types into desktop
 * windows. dispatchMsgStatement finds the handler by the name in argument 0 and passes it the
 * argument count, which includes that name. Handlers work through desktop() and write text back
 * into the caller's own string arguments with setMsgResultText. Failure is told by the return
 * value and by state.error, which the dispatcher fills in unless the handler has set it. Typed
 * keys share one delay, which "sleeptime" changes for later calls too.
 */
#include "zqs/client/msgstatement.h"

#include "zqs/client/desktop.h"
#include "zqs/client/mainloop.h"
#include "zqs/client/termsetup.h"
#include "zqs/shared/errnums.h"
#include "zqs/termmodel/keycodes.h"
#include "zqs/termmodel/keystrokes.h"
#include "zqs/windows/initwx.h"

#include <wx/frame.h>

#include <array>
#include <cctype>
#include <cmath>
#include <cstring>
#include <limits>
#include <strings.h>

namespace zq::client {
namespace {

// Arguments by their place in the call, the sub-command's name being the
// first (index 0 among the records).
constexpr int NAME = 0;
constexpr int SECOND = 1;
constexpr int THIRD = 2;
constexpr int FOURTH = 3;

constexpr const char* EXACT = "-exact";
constexpr const char* NO_SUCH_WINDOW = "No such window exists.";
constexpr const char* NO_SUCH_WINDOW_BOTTOM = "ERROR: No such window exists.!";
constexpr const char* EMPTY_TITLE = "Error: WindowText is empty.!";
// Below this slot size "bottom -exact" reports 417 rather than its message.
constexpr std::int32_t BOTTOM_MESSAGE_SLOT = 31;

// In microseconds. Zero or less means no waiting between keystroke pieces.
std::int64_t g_keystrokeDelay = DEFAULT_KEYSTROKE_DELAY_US;

using Handler = int (*)(DllCallState& state, int count, CallArguments& args);

std::string lowerCase(std::string s)
{
    // std::tolower is undefined for negative values other than EOF, hence the cast for bytes from
    // 0x80 up.
    for (char& c : s)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool sameTextIgnoringCase(const std::string& a, const std::string& b)
{
    // Sizes are compared first, so a title that merely begins with the other text does not match.
    return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// For callers that already have an error to report: whether the text fitted does not change their
// result.
int storeIgnoringResult(CallArguments& args, int argument, const char* text)
{
    setMsgResultText(args, argument, text, 0);
    return 0;
}

// The first visible top-level window with this title (case ignored).
DesktopWindow matchWindowTitle(const std::string& wanted)
{
    const std::string lowered = lowerCase(wanted);
    Desktop& d = desktop();
    // The whole title must match, not a part of it. Untitled windows are skipped, so an empty
    // wanted title finds nothing, and callers read 0 as no window.
    for (DesktopWindow w : d.topLevelWindows()) {
        const std::string title = d.title(w);
        if (!title.empty() && lowerCase(title) == lowered)
            return w;
    }
    return 0;
}

// Whether argument is "-exact", compared exactly.
bool isExact(CallArguments& args, int argument) { return args.text(argument, 0) == EXACT; }

// ---- keystrokes -----------------------------------------------------------------

class DesktopKeys : public KeystrokeSink {
public:
    int type(const KeystrokePiece& piece) override
    {
        // The delay comes before each piece, the first included, and events are still served while
        // waiting.
        if (g_keystrokeDelay > 0)
            waitServingEvents(g_keystrokeDelay);
        Desktop& d = desktop();
        // A piece holds either a key or plain text; the key decides which call is made.
        return piece.key ? d.typeKey(*piece.key) : d.typeText(std::string(piece.text));
    }
};

// "send" and "kb": each argument's first element, in order.
int typeArguments(int count, CallArguments& args)
{
    if (count < 2)
        return ERR_MSG_ARGUMENTS;
    // Arguments are checked one by one while typing. With a string followed by a number, the
    // string has already been typed when the error is returned.
    for (int i = SECOND; i < count; ++i) {
        if (!args.isString(i))
            return ERR_MSG_ARGUMENTS;
        if (int e = sendKeystrokes(args.text(i, 0)))
            return e;
    }
    return 0;
}

// ---- sub-commands ---------------------------------------------------------------

int msgGetText(DllCallState&, int count, CallArguments& args)
{
    // The text goes to the last argument: index 1 when the call has two.
    const int target = count - 1;
    Desktop& d = desktop();
    const std::string title = d.title(d.activeWindow());
    if (title.empty()) {
        // If even the message cannot be stored, that error is returned in place of
        // ERR_MSG_WITH_TEXT, which tells the caller that a text is there to read.
        const int e = setMsgResultText(args, target, EMPTY_TITLE, 0);
        return e ? e : ERR_MSG_WITH_TEXT;
    }
    return setMsgResultText(args, target, title, 0);
}

int msgSend(DllCallState&, int count, CallArguments& args) { return typeArguments(count, args); }

// Keys go only to this terminal: its main frame or console must be in front.
int msgKeyboard(DllCallState&, int count, CallArguments& args)
{
    if (count < 2)
        return ERR_MSG_ARGUMENTS;
    // The wait and the pending events come before the title is read, so the check below judges the
    // window that is in front after them.
    if (g_keystrokeDelay > 0)
        waitServingEvents(g_keystrokeDelay);
    processPendingEvents();
    Desktop& d = desktop();
    std::string front = d.title(d.activeWindow());
    if (front.size() > MAX_COMPARED_TITLE)
        front.resize(MAX_COMPARED_TITLE);
    std::string own;
    if (wxFrame* frame = mainTerminalWindow())
        own = wideToCodePage(frame->GetTitle().ToStdWstring());
    // Without the test for an empty own title, a terminal with no title would match any untitled
    // window in front.
    const bool ours = (!own.empty() && sameTextIgnoringCase(front, own)) ||
                      sameTextIgnoringCase(front, "Terminal Window") ||
                      sameTextIgnoringCase(front, "Command Console");
    if (!ours)
        return ERR_MSG_NOT_ON_TOP;
    return typeArguments(count, args);
}

int msgLoop(DllCallState&, int count, CallArguments& args)
{
    // Copies the elements of the second argument into the same places of the third. More than
    // three arguments are accepted and nothing is done.
    if (count < 3)
        return ERR_MSG_ARGUMENTS;
    if (count > 3)
        return 0;
    if (!args.isString(SECOND))
        return 1;
    const std::int32_t elements = args.record(SECOND).elementCount;
    // Stops at the first element that cannot be stored; those before it stay copied.
    for (std::int32_t i = 0; i < elements; ++i)
        if (setMsgResultText(args, THIRD, args.text(SECOND, i), i) != 0)
            return 1;
    return 0;
}

int msgGetClipboard(DllCallState&, int count, CallArguments& args)
{
    if (count != 2 && count != 3)
        return ERR_MSG_ARGUMENTS;
    std::string text;
    // An empty clipboard counts as a failure, just like one that cannot be read, and the argument
    // is left unchanged.
    if (!desktop().readClipboard(text) || text.empty())
        return ERR_MSG_WITH_TEXT;
    return setMsgResultText(args, SECOND, text, 0);
}

int msgPutClipboard(DllCallState&, int count, CallArguments& args)
{
    // Messages go to the last argument. With two arguments that is the text argument itself, which
    // is then overwritten; a third one keeps the text intact.
    const int last = count - 1;
    if ((count != 2 && count != 3) || !args.isString(SECOND)) {
        storeIgnoringResult(args, last, "string?");
        return ERR_MSG_WITH_TEXT;
    }
    // writeClipboard returns null when it worked, else the message to hand back.
    if (const char* failed = desktop().writeClipboard(args.countedText(SECOND, 0))) {
        storeIgnoringResult(args, last, failed);
        return ERR_MSG_WITH_TEXT;
    }
    return 0;
}

int msgWindowList(DllCallState& state, int count, CallArguments& args)
{
    // Three arguments ask whether one window exists and four-letter titles or longer ones alike
    // must match in full; two arguments list all titles into an array.
    if (count == 3) {
        if (!isExact(args, SECOND))
            return ERR_MSG_ARGUMENTS;
        if (matchWindowTitle(args.text(THIRD, 0)))
            return 0;
        storeIgnoringResult(args, THIRD, NO_SUCH_WINDOW);
        return ERR_MSG_WITH_TEXT;
    }
    if (count != 2)
        return ERR_MSG_ARGUMENTS;
    // Every window is looked at; what did not fit is told in the state.
    const std::int32_t room = args.isString(SECOND) ? args.record(SECOND).elementCount : 0;
    // Counts stored titles and moves on only after a success. With room for two and the titles A,
    // one too long, and B, A goes to element 0, B to element 1, and state.error still reports the
    // long one.
    std::int32_t next = 0;
    Desktop& d = desktop();
    for (DesktopWindow w : d.topLevelWindows()) {
        const std::string title = d.title(w);
        if (title.empty())
            continue;
        if (!args.isString(SECOND)) {
            state.error = ERR_MSG_STRING_TOO_LONG;
            continue;
        }
        if (next >= room) {
            state.error = ERR_MSG_ARRAY_TOO_SMALL;
            continue;
        }
        if (setMsgResultText(args, SECOND, title, next) != 0) {
            state.error = ERR_MSG_STRING_TOO_LONG;
            continue;
        }
        ++next;
    }
    // Problems met while listing show only in state.error, where a later one replaces an earlier
    // one; the return value stays 0.
    return 0;
}

int msgSleepTime(DllCallState&, int count, CallArguments& args)
{
    if (count != 2)
        return ERR_MSG_ARGUMENTS;
    if (!args.isNumber(SECOND))
        return ERR_MSG_STRING_TOO_LONG;
    // The argument is in milliseconds: 2.5 becomes 2500 microseconds. The test below is written as
    // !(us > 0) so that a NaN also ends up as no delay, and the upper limit is compared as a
    // double before the conversion, which would be undefined for huge values.
    const double us = std::trunc(args.number(SECOND) * 1000.0);
    // Negative or absurd delays are no delay and the longest one.
    if (!(us > 0))
        g_keystrokeDelay = 0;
    else
        g_keystrokeDelay = us > double(std::numeric_limits<std::int32_t>::max())
                               ? std::numeric_limits<std::int32_t>::max()
                               : std::int64_t(us);
    return 0;
}

// This command and the next two act on the window that is active at the moment. They read no
// arguments and return 0 whatever the desktop did.
int msgRestore(DllCallState&, int, CallArguments&)
{
    Desktop& d = desktop();
    d.restore(d.activeWindow());
    return 0;
}

int msgMinimize(DllCallState&, int, CallArguments&)
{
    Desktop& d = desktop();
    d.minimize(d.activeWindow());
    return 0;
}

int msgMaximize(DllCallState&, int, CallArguments&)
{
    Desktop& d = desktop();
    d.maximize(d.activeWindow());
    return 0;
}

int msgState(DllCallState&, int count, CallArguments& args)
{
    // Three arguments are title and target; with "-exact" in front both move up by one. The title
    // is matched the same way in either form.
    int title = SECOND;
    int target = THIRD;
    if (count == 4) {
        if (!isExact(args, SECOND))
            return ERR_MSG_UNKNOWN;
        title = THIRD;
        target = FOURTH;
    } else if (count != 3) {
        return ERR_MSG_ARGUMENTS;
    }
    const DesktopWindow w = matchWindowTitle(args.text(title, 0));
    if (!w) {
        storeIgnoringResult(args, target, NO_SUCH_WINDOW);
        return ERR_MSG_WITH_TEXT;
    }
    const char* text = "Normal";
    switch (desktop().state(w)) {
    case DesktopWindowState::MINIMIZED: text = "Minimized"; break;
    case DesktopWindowState::MAXIMIZED: text = "Maximized"; break;
    case DesktopWindowState::NORMAL: break;
    }
    return setMsgResultText(args, target, text, 0);
}

// The title argument of "top" and "bottom": SECOND, or THIRD after "-exact";
// -1 for a form that is not theirs.
int stackingTitle(int count, CallArguments& args)
{
    if (count == 2)
        return SECOND;
    if (count == 3 && isExact(args, SECOND))
        return THIRD;
    return -1;
}

int msgBottom(DllCallState&, int count, CallArguments& args)
{
    const int title = stackingTitle(count, args);
    if (title < 0)
        return ERR_MSG_ARGUMENTS;
    if (const DesktopWindow w = matchWindowTitle(args.text(title, 0))) {
        desktop().lower(w);
        return 0;
    }
    // The short form has no message to give, so the title argument stays as it was. With "-exact"
    // the message below replaces the title.
    if (title == SECOND)
        return ERR_MSG_UNKNOWN;
    if (!args.isString(title) || args.record(title).elementSize < BOTTOM_MESSAGE_SLOT)
        return ERR_MSG_STRING_TOO_LONG;
    storeIgnoringResult(args, title, NO_SUCH_WINDOW_BOTTOM);
    return ERR_MSG_WITH_TEXT;
}

int msgTop(DllCallState&, int count, CallArguments& args)
{
    const int title = stackingTitle(count, args);
    if (title < 0)
        return ERR_MSG_ARGUMENTS;
    if (const DesktopWindow w = matchWindowTitle(args.text(title, 0))) {
        desktop().raise(w);
        return 0;
    }
    // Only the "-exact" form gets the message, written over the title; the short form returns the
    // same code with its argument unchanged.
    if (title == THIRD)
        storeIgnoringResult(args, title, NO_SUCH_WINDOW);
    return ERR_MSG_WITH_TEXT;
}

struct SubCommand {
    const char* name;
    Handler handler;
};

// The array size must equal the number of rows. Too small does not compile; too large leaves
// entries with a null name, which the dispatcher would compare against.
constexpr std::array<SubCommand, 14> SUB_COMMANDS = {{
    {"gettext", msgGetText},
    {"send", msgSend},
    {"kb", msgKeyboard},
    {"loop", msgLoop},
    {"getcb", msgGetClipboard},
    {"putcb", msgPutClipboard},
    {"wlist", msgWindowList},
    {"sleeptime", msgSleepTime},
    {"restore", msgRestore},
    {"minimize", msgMinimize},
    {"maximize", msgMaximize},
    {"state", msgState},
    {"bottom", msgBottom},
    {"top", msgTop},
}};

} // namespace

// All checks come before the first write, so a refused text leaves the slot unchanged. The result
// is a length, the bytes and a closing zero.
int setMsgResultText(CallArguments& args, int argument, const std::string& text, std::int32_t element)
{
    if (!args.isString(argument))
        return ERR_MSG_STRING_TOO_LONG;
    std::uint8_t* slot = args.stringSlot(argument, element);
    if (!slot)
        return ERR_MSG_ARRAY_TOO_SMALL;
    const std::int32_t size = args.record(argument).elementSize;
    // Four bytes of the slot are not available for text: a slot of 10 takes at most 6 characters.
    // The signed 64-bit arithmetic matters for tiny slots, where a size of 3 gives -1 and refuses
    // even an empty text instead of wrapping round.
    if (std::int64_t(text.size()) > std::int64_t(size) - 4)
        return ERR_MSG_STRING_TOO_LONG;
    // The stored length includes the closing zero, so 6 characters are stored as 7. It is copied
    // bytewise because the slot need not be aligned.
    const auto length = std::uint16_t(text.size() + 1);
    std::memcpy(slot, &length, sizeof length);
    std::memcpy(slot + CALL_STRING_PREFIX, text.data(), text.size());
    slot[CALL_STRING_PREFIX + text.size()] = 0;
    return 0;
}

int sendKeystrokes(const std::string& text)
{
    // cutKeystrokes splits the text into pieces and hands them to this sink, which waits and
    // types; its result is passed on.
    DesktopKeys keys;
    return cutKeystrokes(text, keys);
}

std::int64_t keystrokeDelay() { return g_keystrokeDelay; }
// Stores the value as given, without the limits "sleeptime" applies.
void setKeystrokeDelay(std::int64_t microseconds) { g_keystrokeDelay = microseconds; }

int dispatchMsgStatement(CallArguments& args, DllCallState& state)
{
    // Cleared first, so an error left from an earlier call cannot hide this one's result.
    state.error = 0;
    const std::string name = args.text(NAME, 0);
    for (const SubCommand& c : SUB_COMMANDS) {
        if (!sameTextIgnoringCase(name, c.name))
            continue;
        const int result = c.handler(state, args.count(), args);
        // An error the handler set itself is more precise and is kept; otherwise the return value
        // is copied. "wlist" can thus return 0 with state.error set.
        if (result != 0 && state.error == 0)
            state.error = result;
        return result;
    }
    return ERR_MSG_INVALID_ACTION;
}

} // namespace zq::client
