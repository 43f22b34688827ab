// Frames from the interpreter as the terminal receives them: each one goes
// through the library's transfer export into the real dispatcher, which
// decodes it and runs its handler (windows, screen actions, line input,
// keyboard, menus, files of this machine, fonts, settings, notifications).
// Whatever the frame holds, the terminal must answer or drop it without
// reaching an assertion or its fatal path.
//
// Input: records of a selector byte (an action the interpreter sends, or
// 0xFF: typed keys, 16-bit big-endian codes), a 16-bit little-endian length
// and that many payload bytes. Waits for a key end with Escape or Enter once
// the typed keys are used up; dialogs never show (unattended terminal). Files
// of this machine are those of a temporary folder: a file request naming
// anything outside it is not sent.
#include "scratch_folder.h"
#include "zqs/client/dispatcher.h"
#include "zqs/client/mainloop.h"
#include "zqs/client/remote.h"
#include "zqs/client/sessions.h"
#include "zqs/client/termcore.h"
#include "zqs/client/transfer.h"
#include "zqs/shared/actions.h"
#include "zqs/shared/file_os.h"
#include "zqs/shared/log.h"
#include "zqs/shared/sock.h"
#include "zqs/shared/zqassert.h"
#include "zqs/termmodel/hostbinding.h"
#include "zqs/termmodel/keycodes.h"
#include "zqs/termmodel/keyqueue.h"
#include "zqs/windows/initwx.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

// The toolkit, fontconfig and the X libraries keep process-wide caches that
// live until exit.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\nleak:libgtk-3.so\nleak:libgdk-3.so\nleak:libglib-2.0.so\nleak:libgobject-2.0.so\n"
           "leak:libpango\nleak:libcairo.so\nleak:libX11.so\nleak:libharfbuzz.so\nleak:libgio-2.0.so\n"
           "leak:libatk\nleak:libdbus\nleak:libwx_gtk3u_core\nleak:libwx_baseu\nleak:libEGL\nleak:libGLX\n";
}

namespace {

using namespace zq;

constexpr std::uint8_t TYPE_KEYS = 0xFF;
constexpr int MAX_RECORDS = 64;

std::vector<std::int32_t> g_codes;  // what the interpreter may send, by selector
std::vector<int> g_keys;            // typed keys not yet read
std::size_t g_nextKey = 0;
std::int64_t g_clock = 0;
std::string g_folder;

void fail(const char* what, const char* text)
{
    std::fprintf(stderr, "%s: %s\n", what, text ? text : "");
    std::abort();
}

// Nothing a peer sends may reach an assertion or the fatal path.
void onAssertion(const char* text) { fail("assertion", text); }
void onErrorBox(const char* text) { fail("fatal error box", text); }
void onExit(void*, int) {}

// Handles this terminal opened for the interpreter, closed after each input.
std::vector<int> g_handles;
void sent(SocketPacket* packet)
{
    RemoteArgs args;
    if (packet->getMessageId() == OPEN_FILE_RET &&
        parseRemotePayload(packet->frame() + SOCKET_PACKET_HEADER_LENGTH, packet->payloadLength(), args) ==
            REMOTE_PAYLOAD_OK &&
        args.intAt(1) >= 500)
        g_handles.push_back(args.intAt(1) - 500);
}

// A name the folder's files are reached by: relative, without "..".
bool insideFolder(const std::uint8_t* bytes, std::uint32_t length)
{
    std::string name(reinterpret_cast<const char*>(bytes), length);
    name = name.substr(0, name.find('\0'));
    if (name.rfind("@:", 0) == 0)
        name.erase(0, name.rfind("@::", 0) == 0 ? 3 : 2);
    if (name.find("..") != std::string::npos || name.empty())
        return name.empty();
    return name[0] != '/' && name[0] != '\\' && !(name.size() >= 2 && name[1] == ':');
}

bool namesFileOutside(std::int32_t code, const std::uint8_t* payload, std::size_t length)
{
    switch (code) {
    case OPEN_FILE_CALL: case FIND_FULL_PATH_CALL: case DELETE_FILE_CALL: case FIND_FILES_CALL:
    case FILE_SPACE_CALL: case FILE_ISDIRECTORY_CALL: case SET_FILE_TIME_CALL: case RENAME_FILE_CALL:
    case RMDIR_CALL: case MKDIR_CALL: case SET_DIRECTORY_CALL: case SET_ICON_CALL: case GUIPRINTSCREEN_ASYNC:
        break;
    default:
        return false;
    }
    RemoteArgs args;
    if (parseRemotePayload(payload, std::uint32_t(length), args) != REMOTE_PAYLOAD_OK)
        return false;
    for (int i = 0; i < args.count; ++i)
        if (args.bytesLength(i) && !insideFolder(args.bytesAt(i), args.bytesLength(i)))
            return true;
    return false;
}

// A wait for a key gets the next typed key; once they are used up the user
// presses Escape and Enter by turns, and when even those have been remapped
// into something else, closes the terminal (input is aborted). With a
// debugger attached the keys come from the debugger.
constexpr int PATIENCE = 200;
int g_waits = 0;
void typeNextKey()
{
    using namespace zq::client;
    int key = g_waits % 2 ? KEY_ENTER : KEY_ESCAPE;
    if (g_nextKey < g_keys.size())
        key = g_keys[g_nextKey++];
    else if (++g_waits >= PATIENCE)
        keyLayerState().inputAborted = 1;
    if (keyLayerState().debuggerAttached)
        setDebuggerKey(key);
    else
        enqueueKeyCode(key);
}
void noBeep() {}
// Timed waits see the time run out at once.
std::int64_t fastClock() { return g_clock += 1000; }

void setUp()
{
    ::setenv("XDG_CONFIG_HOME", g_folder.c_str(), 1);
    ::setenv("XDG_DATA_HOME", g_folder.c_str(), 1);
    setLogLevel(-1);
    for (std::int32_t code = FIRST_ACTION_CODE; code <= LAST_ACTION_CODE; ++code) {
        const ActionDirection d = actionDirection(code);
        if (actionName(code) && (d == ActionDirection::TO_TERMINAL || d == ActionDirection::BOTH))
            g_codes.push_back(code);
    }
    if (!initGuiLibrary())
        fail("set-up", "the GUI toolkit needs a display");
}

void resetTerminal()
{
    using namespace zq::client;
    resetHostBindingForTest();
    resetTransport();
    delete takeInboxPacket();
    HostBinding& h = host();
    h.remoteMode = 0;
    h.exitHook = onExit;
    h.hasIdentification = true;
    h.identification = "Release 4.32g";
    initTransferFunctions(sent);
    setFatalErrorBoxHandler(onErrorBox);
    setAssertionHandler(onAssertion);
    setRemoteDispatcher(nullptr);
    client::resetDispatcherState();
    resetKeyLayer();
    installTerminalDispatcher();
    setExitFlags(0);
    keyQueueHooks().waitAndPump = typeNextKey;
    keyQueueHooks().beep = noBeep;
    setSecondsClock(fastClock);
    transport().versionMatched = true;
    // The files this terminal serves are those of its own folder.
    setClientDirectory(g_folder.c_str(), nullptr);
}

void deliver(std::int32_t code, const std::uint8_t* payload, std::size_t length)
{
    std::unique_ptr<SocketPacket> packet(SocketPacket::allocateFrame(std::uint32_t(SOCKET_PACKET_HEADER_LENGTH + length)));
    if (!packet)
        return;
    writeBigEndian32(packet->frame() + 4, std::uint32_t(code));
    if (length)
        std::memcpy(packet->frame() + SOCKET_PACKET_HEADER_LENGTH, payload, length);
    // A terminal that shows nothing: no dialog may wait for a user.
    client::host().unattended = true;
    client::transferMessage(packet.get());
    client::receiveMessage();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool ready = [] {
        g_folder = fuzzscratch::folder("zqfuzzterm");
        setUp();
        return true;
    }();
    (void)ready;
    if (size > 1 << 20)
        return 0;
    resetTerminal();
    g_keys.clear();
    g_nextKey = 0;
    g_waits = 0;
    std::size_t p = 0;
    for (int records = 0; records < MAX_RECORDS && p + 3 <= size; ++records) {
        const std::uint8_t selector = data[p];
        const std::size_t length = std::min<std::size_t>(data[p + 1] | (data[p + 2] << 8), size - p - 3);
        const std::uint8_t* payload = data + p + 3;
        p += 3 + length;
        if (selector == TYPE_KEYS) {
            for (std::size_t i = 0; i + 1 < length; i += 2)
                g_keys.push_back(payload[i] << 8 | payload[i + 1]);
            continue;
        }
        const std::int32_t code = g_codes[selector % g_codes.size()];
        if (namesFileOutside(code, payload, length))
            continue;
        deliver(code, payload, length);
        processPendingEvents();
    }
    for (int h : g_handles)
        closeFile(h);
    g_handles.clear();
    client::resetDispatcherState();
    client::resetKeyLayer();
    return 0;
}
