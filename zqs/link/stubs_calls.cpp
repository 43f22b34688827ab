// Sending the stubs' calls and turning the replies into results.
#include "zqs/link/attrlist.h"
#include "zqs/link/remote.h"
#include "zqs/link/stubs.h"
#include "zqs/runtime/fatal.h"
#include "zqs/runtime/utils.h"

#include "zqs/link/wait.h"
#include "zqs/runtime/drives.h"
#include "zqs/runtime/interp.h"
#include "zqs/shared/errnums.h"
#include "zqs/shared/hookregistry.h"
#include "zqs/shared/log.h"
#include "zqs/shared/zqassert.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <cctype>
#include <utility>

namespace zq::server {

namespace {

// One table for the whole process. As a static object it starts with null pointers, so code that
// calls a hook has to test it first, directly or through hook().
StubHooks g_hooks;
ZQ_HOOK_TABLE(StubHooks, g_hooks,
              ZQ_HOOK(pollTerminal, "unset: the wait services' own poll (link, debugger, the terminal's events), the "
                                    "real one"),
              ZQ_HOOK(debuggerAttached),
              ZQ_HOOK(debuggerStepping),
              ZQ_HOOK(programLoaded), ZQ_HOOK(messagesToLogFile), ZQ_HOOK(pendingKey), ZQ_HOOK(ignoresAttention),
              ZQ_HOOK(consoleWindow), ZQ_HOOK(writePrintChannel));

// CallFunctionRemote takes its arguments as a list; the calls here build
// theirs at run time, so each count gets its own expansion.
constexpr std::size_t MAX_STUB_ARGS = 20;

// Spreads the array into a braced list: for a count of 3 the call receives {a[0], a[1], a[2]}.
// With a count of 0 the list is empty and the pointer is not read, so a call without arguments may
// pass a null one.
template <std::size_t... I>
int callExpanded(std::int32_t action, const RemoteArg* a, std::index_sequence<I...>)
{
    return CallFunctionRemote(action, {a[I]...});
}

// Makes one function per count, each with its count fixed at compile time, so that a count known
// at run time can select the right expansion by index.
template <std::size_t... N>
constexpr auto makeCallTable(std::index_sequence<N...>)
{
    using Fn = int (*)(std::int32_t, const RemoteArg*);
    return std::array<Fn, sizeof...(N)>{
        [](std::int32_t action, const RemoteArg* a) { return callExpanded(action, a, std::make_index_sequence<N>()); }...};
}

// The + 1 gives 21 entries, for counts 0 to 20; without it a call with the full 20 arguments would
// index past the end.
constexpr auto CALL_TABLE = makeCallTable(std::make_index_sequence<MAX_STUB_ARGS + 1>());

} // namespace

int sendStubCall(const StubCall& call)
{
    ZQ_ASSERT(call.args.size() <= MAX_STUB_ARGS);
    // Tested again after the assertion, so that a call with too many arguments returns -1 and does
    // not read past the table even if execution goes on.
    if (call.args.size() > MAX_STUB_ARGS)
        return -1;
    return CALL_TABLE[call.args.size()](call.action, call.args.data());
}

namespace {

// The stubs below ignore this result. Those that expect a reply learn of a lost link from
// ReceiveFunctionRemote instead; for notifications a failed send goes unnoticed.
int send(const StubCall& call)
{
    return sendStubCall(call);
}

// "4620 once": the run reports one lost link, later failures pass quietly.
int lossOnce()
{
    // The flag is read here but not set. Until other code sets it, every failure that comes
    // through here gives the connection error.
    return terminalSession().terminalLossReported ? 0 : ERR_CONNECTION_FAILURE;
}

bool hook(bool (*fn)())
{
    return fn != nullptr && fn();
}

} // namespace

// Built on first use, so it can be called during start-up in any order. Callers get a reference to
// the one shared object, and changes made through it are seen by later stubs.
TerminalSession& terminalSession()
{
    static TerminalSession session;
    return session;
}

FieldsConfig& fieldsConfig()
{
    static FieldsConfig config;
    return config;
}

// Replaces the whole table: a hook left null in the new one is unset even if it was set before. To
// change one hook, start from a copy of stubHooks().
void setStubHooks(const StubHooks& hooks)
{
    g_hooks = hooks;
}

const StubHooks& stubHooks()
{
    return g_hooks;
}

// The return value mixes two sources, the link error and the terminal's own result, and the caller
// sees one number.
int openDllScreen(const WindowBlock* window, std::int32_t value, ByteView data)
{
    send(buildOpenDllScreen(window, value, data));
    std::int32_t result = 0;
    if (ReceiveFunctionRemote(OPENDLLSCREEN_RET, {outInt(&result)}) != 0)
        return ERR_CONNECTION_FAILURE;
    return result;
}

int openMainWindow(const MainWindowArgs& args, WindowBlock& window)
{
    // The arguments are copied so that the block being opened can replace whatever window pointer
    // the caller left in them. The same block is sent and then filled from the reply.
    MainWindowArgs a = args;
    a.window = &window;
    send(buildOpenMainWindow(a));
    // The guard lasts to the end of the function, so it covers the wait but not the send above it.
    FatalSuppressGuard suppress(1);
    return ReceiveFunctionRemote(MAINWINDOW_RET, {outRecord(&window)});
}

// A result of 0 does not prove that the terminal acted: a refused position and a lost link return
// 0 as well.
int screenRequest(ScreenArgs args, WindowBlock* window)
{
    if (!screenPositionValid(args.row, args.column)) {
        assertionFailed("Bad posn for screen.", "zqs/zqmain", __LINE__);
        return 0;
    }
    args.window = window;
    send(buildScreenRequest(args));
    std::int32_t result = 0;
    // The reply is decoded into a copy, so the caller's block changes only after a successful
    // wait. Without a window the copy just gives the reply's record somewhere to go.
    WindowBlock updated = window ? *window : WindowBlock();
    if (ReceiveFunctionRemote(SCREEN_RET, {outInt(&result), outRecord(&updated)}) != 0)
        return 0;
    if (window)
        *window = updated;
    return result;
}

int readScreen(std::int32_t windowNumber, float row, float column, std::int32_t count, std::int32_t capacity,
               std::string& out, std::int32_t blanks)
{
    send(buildReadScreen(windowNumber, row, column, count, capacity));
    std::string text;
    if (ReceiveFunctionRemote(READ_SCREEN_RET, {outString(&text)}) != 0) {
        // The number of blanks is kept between 0 and the capacity: 80 blanks with capacity 20 give
        // 20, and a negative capacity gives an empty text.
        out.assign(static_cast<std::size_t>(std::max(0, std::min(blanks, capacity))), ' ');
        return 0;
    }
    // A negative capacity means no cut; otherwise text beyond it is dropped.
    if (capacity >= 0 && text.size() > static_cast<std::size_t>(capacity))
        text.resize(static_cast<std::size_t>(capacity));
    out = std::move(text);
    return 0;
}

int openScreenWindow(const ScreenOpenArgs& args, WindowBlock& window)
{
    ScreenOpenArgs a = args;
    a.window = &window;
    // Must come before the send: the terminal may ask for the picture while it serves this
    // request, and files not noted are refused.
    noteFileNamedToTerminal(a.texts[1]);  // the window's picture
    send(buildOpenScreenWindow(a));
    FatalSuppressGuard suppress(1);
    return ReceiveFunctionRemote(SCREEN_OPEN_RET, {outRecord(&window)});
}

// The window and state pointers in the caller's arguments are overwritten, since the state has to
// be the session's own.
int lineInput(LineInputArgs args, WindowBlock* window, std::string& out, std::int32_t& extra)
{
    TerminalSession& session = terminalSession();
    args.window = window;
    args.state = &session.inputState;
    send(buildLineInput(args));
    std::int32_t result = 0;
    WindowBlock updated = window ? *window : WindowBlock();
    // All five reply values go to locals first. If the wait fails, the session state, the window,
    // out and extra keep their old values, so input can be repeated from the same state.
    InputState state = session.inputState;
    std::string text;
    std::int32_t fifth = extra;
    if (ReceiveFunctionRemote(LINPUT_RET, {outInt(&result), outRecord(&updated), outString(&text), outInt(&fifth),
                                           outRecord(&state)}) != 0)
        return ERR_CONNECTION_FAILURE;
    if (window)
        *window = updated;
    session.inputState = state;
    out = std::move(text);
    extra = fifth;
    return result;
}

// Works in three steps: poll, decide whether the terminal needs to be asked, then ask and wait.
// The result -1 covers a terminal not asked, a failed wait and a debugger with no key, so callers
// cannot tell these apart.
std::int32_t requestKeyboard(std::int32_t type, std::int32_t value)
{
    TerminalSession& session = terminalSession();
    noteServing();
    if (g_hooks.pollTerminal) {
        g_hooks.pollTerminal();
    } else {
        // Without the hook, a remote terminal has its connection polled, and a local one its
        // pending events. The debug socket is polled in both cases.
        const WaitServices& w = waitServices();
        const bool remote = w.clientServer != nullptr && w.clientServer();
        if (remote && w.pollClientConnection)
            w.pollClientConnection(0);
        if (w.pollDebugSocket)
            w.pollDebugSocket();
        if (!remote && w.pendingEvents)
            w.pendingEvents();
    }
    notePumped();
    // With the link down, an attached debugger stands in for the terminal. Its key is handed out
    // once: the field goes back to -1, so the next call returns -1 unless a new key was supplied.
    if (connectionState() != CONNECTION_UP && hook(g_hooks.debuggerAttached)) {
        const std::int32_t key = session.debuggerKey;
        session.debuggerKey = -1;
        return key;
    }
    // Read after the poll, so a key announced during it counts, and cleared before the request, so
    // one announcement does not cause a second one.
    const bool announced = keyAvailable();
    setKeyAvailable(false);
    // Types 3, 6, 7 and 11 ask every time, and types 2 and 4 when the value is not negative. Other
    // requests need an announced key: type 2 with value -1 and no announcement returns -1 without
    // sending anything.
    const bool ask = type == 3 || type == 6 || type == 7 || type == 11 || ((type == 2 || type == 4) && value >= 0) ||
                     announced;
    if (!ask)
        return -1;
    send(buildRequestKeyboard(type, value));
    std::int32_t result = -1;
    if (ReceiveFunctionRemote(KEYBOARD_RET, {outInt(&result)}) != 0)
        return -1;
    // Setting the flag makes the next call ask again whatever its type, until a reply of 0 or less
    // leaves it cleared.
    if (result > 0)
        setKeyAvailable(true);  // more keys may follow
    return result;
}

std::int32_t waitKeyboardSkipRefresh(std::int32_t type, std::int32_t value)
{
    // Without a pendingKey hook the first answer is returned. The hook is consulted after each
    // answer of 1, so the loop ends as soon as the pending key is no longer -3.
    for (;;) {
        const std::int32_t result = requestKeyboard(type, value);
        if (result != 1 || g_hooks.pendingKey == nullptr || g_hooks.pendingKey() != -3)
            return result;
    }
}

int inputFields(const FieldsRequest& request)
{
    TerminalSession& session = terminalSession();
    // Bytes 16-18 of the state: overflow cut instead of failing, hot key
    // reported, and the currency sign of pictures (starts as "$").
    session.inputState.options[0] = t.soflowIgnored ? 1 : 0;
    session.inputState.options[1] = 1;
    // Filled in only while zero. The reply replaces the whole state, so a sign that came back from
    // an earlier call is kept, while the two options before it are set anew on every call.
    if (session.inputState.options[2] == 0)
        session.inputState.options[2] = '$';
    FieldsArgs a;
    a.windowNumber = request.windowNumber;
    a.mode = request.mode;
    a.option = request.option;
    a.state = &session.inputState;
    a.specs = request.specs;
    a.attributes = request.attributes;
    a.help = request.help;
    a.values = request.values;
    // Done before the send for the same reason as in openScreenWindow: requests for these files
    // may arrive during the wait.
    noteFileNamesInValues(request.values);
    send(buildInputFields(a));
    std::int32_t result = 0;
    InputState state = session.inputState;
    // Without a callback the value array is not asked for, and just the result and the state are
    // read.
    const int link = request.assignValues
                         ? ReceiveFunctionRemote(FIELDS_RET, {outInt(&result), outRecord(&state),
                                                              outView(request.assignValues, request.context)})
                         : ReceiveFunctionRemote(FIELDS_RET, {outInt(&result), outRecord(&state)});
    // Only mode 1 passes quietly, and only once a loss was reported; the other modes get the error
    // on every failed wait.
    if (link != 0)
        return request.mode == 1 && session.terminalLossReported ? 0 : ERR_CONNECTION_FAILURE;
    session.inputState = state;
    return result;
}

// The box is bracketed by two notifications, and the session flag is set for the same span. The
// earlier flag is saved, so a box shown inside a longer operation does not end that operation's
// state.
int showMessageBox(const char* text1, const char* text2, const char* text3, const char* text4,
                   std::int32_t& result)
{
    TerminalSession& session = terminalSession();
    const bool saved = session.longOperationActive;
    session.longOperationActive = true;
    send(buildCopySortIndexActive(1));
    send(buildMessageBox(text1, text2, text3, text4));
    std::int32_t reply = 0;
    const int link = ReceiveFunctionRemote(MSGBOX_RET, {outInt(&reply)});
    // Restored before the link is checked, so the flag and the terminal's notification are put
    // back on the failure path too.
    session.longOperationActive = saved;
    send(buildCopySortIndexActive(saved ? 1 : 0));
    if (link != 0)
        return ERR_CONNECTION_FAILURE;
    // A negative reply carries an error number: -5 is returned as 5 and result stays untouched.
    // Zero and positive replies are the answer itself.
    if (reply < 0)
        return -reply;
    result = reply;
    return 0;
}

bool readTextArray(const std::uint8_t* block, std::uint32_t length, std::vector<std::string>& texts)
{
    texts.clear();
    // No bytes at all count as a valid empty array, not as a malformed one.
    if (length == 0)
        return true;
    SerializeArray array;
    if (!array.readFrom(block, length))
        return false;
    for (std::uint32_t i = 0; i < array.count(); ++i) {
        const SerializeObject& e = array.element(i);
        const auto* p = reinterpret_cast<const char*>(e.data());
        std::size_t n = e.length();
        // A text may carry its terminator; what follows it is not text.
        if (p != nullptr) {
            // The search is bounded by the element's length, so a text without a terminator is
            // taken whole. The six bytes "AB", zero, "xyz" give "AB".
            const void* nul = std::memchr(p, 0, n);
            if (nul != nullptr)
                n = static_cast<std::size_t>(static_cast<const char*>(nul) - p);
        }
        // An element without data still adds an empty text, which keeps the positions in the list
        // equal to those in the array.
        texts.emplace_back(p ? p : "", p ? n : 0);
    }
    return true;
}

void readFontEntries(const std::uint8_t* block, std::uint32_t length, std::vector<std::string>& fonts)
{
    constexpr std::uint32_t ENTRY = 32;
    fonts.clear();
    // An incomplete last entry is skipped: 70 bytes give the entries at 0 and 32, and the last 6
    // bytes are ignored.
    for (std::uint32_t at = 0; block != nullptr && at + ENTRY <= length; at += ENTRY) {
        const auto* p = reinterpret_cast<const char*>(block + at);
        const void* nul = std::memchr(p, 0, ENTRY);
        // A name that fills all 32 bytes has no terminator and is taken at full length.
        fonts.emplace_back(p, nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - p) : ENTRY);
    }
}

int getMenuInputInfo(std::int32_t windowNumber, int kind, int entries, std::vector<std::string>& texts)
{
    texts.clear();
    if (entries < 1)
        return ERR_INVALID_RPN_ENTRIES;
    send(buildMenuInputInfo(windowNumber, kind));
    // The callback cannot capture, so the target list and the outcome of the parse reach it
    // through the context pointer. The struct may live on the stack because the wait ends before
    // it does.
    struct Context {
        std::vector<std::string>* texts;
        bool ok = true;
    } context{&texts};
    const ReplyView view = [](const RemoteArgs& args, void* c) {
        auto* ctx = static_cast<Context*>(c);
        ctx->ok = readTextArray(args.bytesAt(0), args.bytesLength(0), *ctx->texts);
    };
    std::int32_t result = 0;
    if (ReceiveFunctionRemote(MENUINPUTINFO_RET, {outInt(&result), outView(view, &context)}) != 0)
        return ERR_CONNECTION_FAILURE;
    // A list that cannot be read is reported like a lost link, and the texts parsed so far are
    // dropped so the caller does not store half of them.
    if (!context.ok) {
        logMessage(2, "The terminal's menu input texts were malformed.");
        texts.clear();
        return ERR_CONNECTION_FAILURE;
    }
    return result;
}

int displayMenu(std::int32_t windowNumber, int entries, ByteView value1, ByteView value2, ByteView value3)
{
    // The count is checked before anything is sent, so a wrong one leaves the terminal untouched.
    // Exactly three entries are required here; changeMenu accepts one or more.
    if (entries != 3)
        return ERR_INVALID_RPN_ENTRIES;
    send(buildDisplayMenu(windowNumber, value1, value2, value3));
    std::int32_t result = 0;
    FatalSuppressGuard suppress(1);
    if (ReceiveFunctionRemote(MENUDISPLAY_RET, {outInt(&result)}) != 0)
        return lossOnce();
    return result;
}

int changeMenu(std::int32_t windowNumber, int entries, ByteView value, std::int32_t option)
{
    if (entries < 1)
        return ERR_INVALID_RPN_ENTRIES;
    send(buildChangeMenu(windowNumber, value, option));
    std::int32_t result = 0;
    if (ReceiveFunctionRemote(MENUCHANGE_RET, {outInt(&result)}) != 0)
        return lossOnce();
    return result;
}

std::string getMenuData(std::int32_t entry, std::int32_t capacity)
{
    send(buildMenuGetData(entry));
    // The extra byte keeps the buffer nonempty, and so its pointer usable, when the capacity is 0
    // or negative.
    std::vector<char> buffer(static_cast<std::size_t>(std::max(capacity, 0)) + 1);
    std::int32_t length = 0;
    if (ReceiveFunctionRemote(MENUGETDATA_RET, {outInt(&length), outBytes(buffer.data(), std::max(capacity, 0))}) != 0)
        return {};
    // The length comes from the reply and is limited before use: with capacity 256, a length of
    // 300 gives 256 characters and -1 gives none.
    length = std::clamp(length, 0, std::max(capacity, 0));
    return std::string(buffer.data(), static_cast<std::size_t>(length));
}

int getStatusFonts(std::vector<std::string>& fonts)
{
    fonts.clear();
    // A terminal in this process answers inside the send: the guard covers
    // both.
    FatalSuppressGuard suppress(1);
    send(buildStatusFonts());
    const ReplyView view = [](const RemoteArgs& args, void* c) {
        readFontEntries(args.bytesAt(1), args.bytesLength(1), *static_cast<std::vector<std::string>*>(c));
    };
    // The reply's integer has to be received but does not affect the result.
    std::int32_t ignored = 0;
    if (ReceiveFunctionRemote(STATUSFONTS_RET, {outInt(&ignored), outView(view, &fonts)}) != 0)
        return ERR_CONNECTION_FAILURE;
    return 0;
}

int setTerminalIcon(const char* path)
{
    noteFileNamedToTerminal(path);  // the terminal asks for the icon's picture
    send(buildSetIcon(path));
    std::int32_t result = 0;
    if (ReceiveFunctionRemote(SET_ICON_RET, {outInt(&result)}) != 0)
        return lossOnce();
    return result;
}

int defineAttribute(const char* name, AttributeEntry& textEntry, AttributeEntry& guiEntry, const char* fontText)
{
    // A null or invalid name is refused before the send, so neither the terminal nor the local
    // list sees it.
    if (name == nullptr || validateAttributeName(name) != 0)
        return ERR_BAD_ATTRIBUTE_NAME;
    send(buildConfigAttribute(name, textEntry, guiEntry, fontText));
    int link = 0;
    {
        FatalSuppressGuard suppress(1);
        link = ReceiveFunctionRemote(CONFIG_ATTRIBUTE_RET, {outRecord(&textEntry), outRecord(&guiEntry)});
    }
    // The entries are stored even when the wait failed, so the attribute is defined locally
    // although the caller gets the error.
    AttributeList& entry = findAttributeList(name);
    entry.textEntry = textEntry;
    entry.guiEntry = guiEntry;
    return link != 0 ? ERR_CONNECTION_FAILURE : 0;
}

// The tab goes to out so that it cannot be mistaken for an error number; a failed wait sets out to
// 0, even when the loss passes quietly.
int getCurrentTab(std::int32_t windowNumber, std::int32_t value, std::int32_t& out)
{
    send(buildCurrentTab(windowNumber, value));
    std::int32_t result = 0;
    if (ReceiveFunctionRemote(CURTAB_RET, {outInt(&result)}) != 0) {
        out = 0;
        return lossOnce();
    }
    out = result;
    return 0;
}

int setClientDirectory(const char* directory, const char* driveMapping)
{
    send(buildSetDirectory(directory, driveMapping));
    std::int32_t result = 0;
    if (ReceiveFunctionRemote(SET_DIRECTORY_RET, {outInt(&result)}) != 0)
        return lossOnce();
    return result;
}

int syncClientDirectory()
{
    // A directory that cannot be read is not treated as an error; the terminal simply keeps the
    // one it has.
    char current[PATH_BUFFER] = {};
    if (getCurrentDirectoryPath(current) != 0)
        return 0;
    const std::string_view path(current);
    // The size test makes path[2] valid. A path such as "\\server\share" has no drive letter and
    // is skipped with 0. The casts are needed because isalpha and toupper are undefined for
    // negative char values.
    if (path.size() <= 2 || !std::isalpha(static_cast<unsigned char>(path[0])) || path[1] != ':' || path[2] != '\\')
        return 0;
    // Drive numbers start at 0: "c:\work" gives 2.
    const int drive = std::toupper(static_cast<unsigned char>(path[0])) - 'A';
    return setClientDirectory(current, driveSyncPath(drive));
}

std::int32_t getMonitorCount()
{
    send(buildMonitorCount());
    // One monitor is assumed when the link is gone, so callers need no error case.
    std::int32_t result = 1;
    if (ReceiveFunctionRemote(MONITOR_COUNT_RET, {outInt(&result)}) != 0)
        return 1;
    return result;
}

int runClientShell(std::int32_t consoleWindowNumber, const char* command, std::int32_t value1,
                   std::int32_t value2)
{
    send(buildClientShell(consoleWindowNumber, command, value1, value2));
    std::int32_t result = 0;
    if (ReceiveFunctionRemote(CLIENTSHELL_RET, {outInt(&result)}) != 0)
        return ERR_CONNECTION_FAILURE;
    return result;
}

std::string getFontName(std::int32_t faceId)
{
    send(buildFontName(faceId));
    std::string name;
    if (ReceiveFunctionRemote(GET_FONT_NAME_RET, {outString(&name)}) != 0)
        return {};
    return name;
}

std::string formatFontFlags(std::uint16_t faceId, std::uint16_t flags)
{
    // This calls the overload that takes a name lookup, not itself. The lookup may send a request
    // and wait for the terminal, so formatting can block, and a lost link supplies an empty name.
    return formatFontFlags(faceId, flags, [](int id) { return getFontName(id); });
}

void addStubRequestHooks(RemoteRequestHooks& hooks)
{
    hooks.printScreen = [](std::int32_t rows, std::int32_t width, const RemoteArgs& args) {
        // The handler returns nothing, so the error number of printScreen is dropped here.
        printScreen(rows, width, args);
    };
}

void setScreenTitle(const char* text)
{
    send(buildScreenTitle(text));
}

void printFieldsLine(std::int32_t windowNumber, ByteView text, std::int32_t value)
{
    send(buildFieldsPrintLine(windowNumber, text, value));
}

// With logging on, a message of nonzero level ends in the log. One of level 0 is logged and goes
// on, but its result becomes 0: a result of 5 with level 0 returns 0.
int sendConfigMessage(const char* text, int result, int level)
{
    if (hook(g_hooks.messagesToLogFile)) {
        // The text is passed as an argument and not as the format, so a percent sign in it is
        // printed as it stands.
        logMessage(level, "%s", text ? text : "");
        if (level != 0)
            return 0;
        result = 0;
    }
    if (hook(g_hooks.programLoaded))
        return result;
    send(buildConfigMessage(text));
    return result;
}

void sendConfigPrint(std::int32_t value1, std::int32_t value2, const char* text)
{
    send(buildConfigPrint(value1, value2, text));
}

void setProgramControl(std::int32_t flag)
{
    send(buildProgramControl(hook(g_hooks.debuggerStepping) ? 1 : flag));
}

void sendFieldsConfig()
{
    send(buildSetFieldsConfig(fieldsConfig()));
}

void sendPictureCacheConfig(std::uint8_t setting)
{
    // The order matters: the record with the new setting has to reach the terminal before the
    // notification to apply it.
    fieldsConfig().pictureCache = setting;
    sendFieldsConfig();
    send(buildPictureCacheConfig());
}

void clearAttributes()
{
    send(buildAttributeClear());
    clearAttributeList();
}

bool hasDefaultPrinterText()
{
    return !terminalSession().defaultPrinterText.empty();
}

int checkClientAvailable(int mode)
{
    if (mode == 0)
        return 0;
    if (mode == 1)
        return lossOnce();
    return ERR_CONNECTION_FAILURE;
}

// Sends two screen requests before the wait and one after it. The console block is fetched once
// and may be null; screenRequest then updates no block.
std::int32_t pauseForKey(float row, float column)
{
    WindowBlock* console = g_hooks.consoleWindow ? g_hooks.consoleWindow() : nullptr;
    ScreenArgs prompt;
    prompt.operation = 512;
    prompt.row = 0;
    prompt.column = 0;
    screenRequest(prompt, console);
    prompt.operation = 129;
    prompt.row = row;
    prompt.column = column;
    screenRequest(prompt, console);
    std::int32_t key = -1;
    // Type 2 with value 0 makes requestKeyboard ask without an announced key. Only an answer of 1
    // repeats the loop, so -1 from a lost link ends it.
    do {
        key = requestKeyboard(2, 0);
    } while (key == 1 && hook(g_hooks.ignoresAttention));
    // A fresh set of arguments returns the position to its defaults, row -1 and column 0, so the
    // prompt's position is not sent again.
    ScreenArgs remove;
    remove.operation = 528;
    screenRequest(remove, console);
    return key;
}

std::int32_t pauseForKeyDefault()
{
    return pauseForKey(0, 0);
}

} // namespace zq::server
