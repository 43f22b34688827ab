// The interpreter's side of the remote-call layer.
//
// CallFunctionRemote packs an action code and its arguments into one packet
// and sends it; ReceiveFunctionRemote waits for one reply, handles every
// other packet that arrives meanwhile and copies the reply's values into the
// caller's outputs. Every output carries its own capacity, so a reply never
// writes more than the caller made room for; a malformed reply is a link
// failure.
//
// Stand-alone mode: the terminal library runs in this process. A packet goes
// to it through its transferMessage/receiveMessage exports; its answers come
// back through deliverClientPacket into a one-slot inbox, and its own
// requests are dispatched at once, nested inside the delivery.
//
// Client/server mode plugs in through setClientServerLink (batching,
// acknowledgement, SSL and reconnect live there).
//
// Everything runs on the interpreter thread; nothing here takes locks.
#pragma once

#include "zqs/link/wait.h"
#include "zqs/shared/actions.h"
#include "zqs/shared/records.h"
#include "zqs/shared/remoteargs.h"
#include "zqs/shared/sock.h"

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace zq::server {

// Connection states.
constexpr int CONNECTION_UP = 0;
constexpr int CONNECTION_RECONNECTING = 1;
constexpr int CONNECTION_FAILED = 2;

// ---- outputs of a reply -------------------------------------------------------

// What a reply argument of bytes may be copied into, and how much room it has.
struct RemoteOut {
    enum class Kind : std::uint8_t {
        NONE,
        INT32,        // std::int32_t*
        INT64,        // std::int64_t*
        BYTES,        // buffer of capacity bytes; used (optional) gets the count
        TEXT,         // char buffer of capacity bytes, always terminated
        STRING,       // std::string*
        RECORD,       // a fixed record (records.h), decoded by decode
        INT64_TABLE,  // std::int64_t table of capacity entries
        FILE_ENTRIES, // std::vector<FileEntry>*
        VALUE,        // WireValue*
        VIEW,         // called with the reply's arguments before the packet goes
    };
    Kind kind = Kind::NONE;
    void* target = nullptr;
    std::int32_t capacity = 0;
    std::int32_t* used = nullptr;
    bool (*decode)(const std::uint8_t* block, std::uint32_t length, void* record) = nullptr;
    ReplyView view = nullptr;
};

inline RemoteOut outNone() { return {}; }
inline RemoteOut outInt(std::int32_t* p) { return {RemoteOut::Kind::INT32, p}; }
inline RemoteOut outInt64(std::int64_t* p) { return {RemoteOut::Kind::INT64, p}; }
inline RemoteOut outBytes(void* buffer, std::int32_t capacity, std::int32_t* used = nullptr)
{
    return {RemoteOut::Kind::BYTES, buffer, capacity, used};
}
inline RemoteOut outText(char* buffer, std::int32_t capacity) { return {RemoteOut::Kind::TEXT, buffer, capacity}; }
inline RemoteOut outString(std::string* s) { return {RemoteOut::Kind::STRING, s}; }
template <class R>
RemoteOut outRecord(R* record)
{
    RemoteOut o{RemoteOut::Kind::RECORD, record, std::int32_t(R::WIRE_SIZE)};
    o.decode = [](const std::uint8_t* b, std::uint32_t n, void* r) { return decodeRecord(b, n, *static_cast<R*>(r)); };
    return o;
}
inline RemoteOut outTable(std::int64_t* table, std::int32_t entries)
{
    return {RemoteOut::Kind::INT64_TABLE, table, entries};
}
inline RemoteOut outFileEntries(std::vector<FileEntry>* entries) { return {RemoteOut::Kind::FILE_ENTRIES, entries}; }
inline RemoteOut outValue(WireValue* value) { return {RemoteOut::Kind::VALUE, value}; }
inline RemoteOut outView(ReplyView view, void* context)
{
    RemoteOut o{RemoteOut::Kind::VIEW, context};
    o.view = view;
    return o;
}

// ---- calls ------------------------------------------------------------------------

// Builds the packet of one call and sends it. A request raises the count of
// pending calls. Returns 0, or -1 when nothing was sent (arguments that
// cannot be sent are an internal error of the caller).
int CallFunctionRemote(std::int32_t action, std::initializer_list<RemoteArg> args = {});

// Waits for the reply `awaited` (0: one receive-and-dispatch pass), handling
// every other packet meanwhile, and unpacks the reply into outs. Positions in
// outs follow the reply's unpacking (see remote.cpp); outputs given as
// outView are called with the raw arguments as well. Returns the connection
// state: 0 when the reply (or the pass) arrived, nonzero when it did not.
int ReceiveFunctionRemote(std::int32_t awaited, std::initializer_list<RemoteOut> outs = {});

// The only way a packet leaves the interpreter on the terminal link; takes
// ownership. Before the version match only the handshake codes may go.
int sendRemotePacket(SocketPacket* packet);

// ---- state -----------------------------------------------------------------------------

int connectionState();
void setConnectionState(int state);
// Seconds since 1970 when the link failed (0 while it has not).
double connectionFailureTime();
// Packets the terminal resent after a reconnect and that wait for dispatch:
// counted as received now, so that their dispatch does not count them again.
void countResyncBacklog(std::uint32_t packets);
// The packet counts of the resynchronisation start again at 0 (the
// terminal's updated library counts from 0).
void restartPacketSequence();
int pendingCallCount();

// Packets and bytes per action code and overall, sent and received.
struct RemoteStatistics {
    static constexpr int CODES = LAST_ACTION_CODE - FIRST_ACTION_CODE + 1;
    std::uint32_t sentCount[CODES] = {}, receivedCount[CODES] = {};
    std::uint64_t sentBytes[CODES] = {}, receivedBytes[CODES] = {};
    std::uint32_t sentTotal = 0, receivedTotal = 0;
    std::uint64_t sentBytesTotal = 0, receivedBytesTotal = 0;
    std::uint32_t sentSequence = 0, receivedSequence = 0;
    // Replies that arrived while another one was awaited (tolerated while
    // fatal errors are suppressed): counted, acknowledged, never unpacked.
    std::uint32_t strayReplies = 0;
};
const RemoteStatistics& remoteStatistics();

// What the terminal told us about itself (GET_CLIENT_PLATFORM_RET).
struct ClientPlatform {
    std::string platform;
    std::string info[6];
    bool hasExtra = false;
    std::string extra;
};
const ClientPlatform& clientPlatform();

// Set by KEYBOARD_MOUSE_ASYNC; the keyboard waits and the executor poll it.
extern bool g_keyAvailable;
inline bool keyAvailable() { return g_keyAvailable; }
void setKeyAvailable(bool available);
// Whether a keyboard poll now would surely find nothing: no key announced,
// the terminal's events and the links (the debugger's too) served a moment
// ago. An attached debugger is served by the pump (requestKeyboard polls its
// socket); a break it sends marks a key as available. Inline: the poll
// between lines asks it every few lines.
inline bool keyboardPollQuiet() { return !keyAvailable() && !pumpDue(); }
// The last KEYSTROKE_VALUE_ASYNC.
std::int32_t lastKeystrokeValue();

// What the requests and notifications of the terminal need from units that
// are not part of this layer. Unset hooks give the plain default noted.
struct RemoteRequestHooks {
    int (*currentLine)() = nullptr;                         // line in new packets (0)
    const char* (*loginName)() = nullptr;                   // for LOG_EVENT_ASYNC ("")
    void (*programPosition)(const char** name, int* line, int* clause) = nullptr;
    bool (*programRunning)() = nullptr;                     // ZQCLIENTCLOSE_CALL (false)
    void (*closeWhileRunning)() = nullptr;                  // screen operation 80 (nothing)
    void (*runShellCommand)(const char* command, int runFlags) = nullptr; // KEYBOARDSHELL (nothing)
    void (*sendFileData)(const char* name, std::int32_t replyCode) = nullptr; // picture/PDF data
    void (*printScreen)(std::int32_t a, std::int32_t b, const RemoteArgs& args) = nullptr;
    double (*currentDays)() = nullptr;                      // GETCURRENTDAYS (today, plain settings)
    int (*helpKey)() = nullptr;                             // CTRLYHELP answer (0)
    void (*errorVariable)(std::int32_t position, std::int32_t element) = nullptr;
    void (*pollDebugger)() = nullptr;                       // the terminal's pump hook (nothing)
};
void setRemoteRequestHooks(const RemoteRequestHooks& hooks);
const RemoteRequestHooks& remoteRequestHooks();

} // namespace zq::server

namespace zq {

// A fatal error told to the terminal (fatal_client.cpp): FATALERROR_CALL
// with the message and the retry flag, returning the terminal's answer (0
// when the wait fails), and CONFIG_EXIT_ASYNC without arguments.
int sendFatalErrorToClient(const char* message, bool retryAllowed);
void sendConfigExitAsync();
// Makes them the fatal path's way to the terminal (before start-up).
void installFatalTerminalHooks();

} // namespace zq

namespace zq::server {

// ---- the in-process terminal -----------------------------------------------------

// The two exports a packet passes through (bound by clientlib).
struct InProcessTerminal {
    SocketPacket* (*transferMessage)(SocketPacket* packet) = nullptr;
    int (*receiveMessage)() = nullptr;
};
// Makes the in-process terminal the send path (null functions: no terminal).
void setInProcessTerminal(const InProcessTerminal& terminal);
bool inProcessTerminalActive();

// The delivery function handed to the terminal with initTransferFunctions:
// copies the frame into the inbox; a reply waits there for
// ReceiveFunctionRemote, anything else is dispatched at once with fatal
// errors suppressed. Returns the reply code less 9908, or the pass's result.
int deliverClientPacket(SocketPacket* packet);
// The same with the terminal's calling convention (no result).
extern "C" void deliverClientPacketExport(SocketPacket* packet);

// The send path of stand-alone mode: hands the frame to the terminal and, for
// requests and notifications, lets it handle the packet at once.
int transferToClient(SocketPacket* packet);

// ---- the client/server link (built elsewhere) ----------------------------------------

struct ClientServerLink {
    // Takes ownership of the packet: batching, acknowledgement, writing.
    void (*send)(SocketPacket* packet) = nullptr;
    // Waits until a packet is ready: 0, or the failed connection state.
    int (*waitForData)() = nullptr;
    // The next ready packet (caller owns it); null when none is ready.
    SocketPacket* (*takePacket)() = nullptr;
    // Acknowledgement on receipt of a code.
    void (*acknowledge)(std::int32_t code) = nullptr;
};
void setClientServerLink(const ClientServerLink& link);

// Forgets every packet, counter and link (tests; the end of the process).
void resetRemoteLayer();

} // namespace zq::server
