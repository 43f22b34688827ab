/*
 * Keeps one debugger connection over a TCP socket, with its state in g_link. connectDebugger and
 * listenForDebugger both end in setUpLink; from then on the hooks set by installDebugLink look at
 * the socket through pollDebugSocket, and a frame read there goes to dispatch. A command is
 * accepted between notifyEnterInputMode and takeDebuggerCommand, one at a time, and waits in
 * g_link until it is taken. Frames other than the closing TERMINATE go out through sendRaw, which
 * ends the link when a send fails.
 */
#include "zqs/server/debuglink.h"

#include "zqs/exec/exec.h"
#include "zqs/files/handles.h"
#include "zqs/link/remote.h"
#include "zqs/link/runstat.h"
#include "zqs/link/stubs.h"
#include "zqs/link/wait.h"
#include "zqs/platform/peercred.h"
#include "zqs/runtime/config.h"
#include "zqs/runtime/drives.h"
#include "zqs/server/configreader.h"
#include "zqs/server/debugframes.h"
#include "zqs/shared/actions.h"
#include "zqs/shared/errnums.h"
#include "zqs/shared/log.h"
#include "zqs/shared/parkedwait.h"
#include "zqs/shared/remoteargs.h"
#include "zqs/shared/sock.h"
#include "zqs/shared/syserr.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace zq {
namespace {

constexpr int KEY_ENTER = 13;
constexpr int KEY_DEBUGGER_BREAK = 4097;
constexpr int KEY_ATTENTION = 1;
constexpr int KEY_SHUTDOWN = -2;
constexpr int KEY_WAIT_INTERRUPT = 9;
constexpr int CONNECT_ATTEMPTS = 15;
// The socket is looked at no more often than this from the run loop.
constexpr std::int64_t POLL_INTERVAL_NS = 2000000;

struct LinkState {
    // 0 stands for no socket.
    int socket = 0;
    bool attached = false;
    // Set while the TERMINATE frame goes out: log lines are then no longer forwarded, and a nested
    // close does not send a second one.
    bool closing = false;
    bool consoleOff = false;
    // Kept up to date without a debugger too, so one that attaches while command mode waits can
    // type at once.
    bool inputMode = false;
    // command holds a line not yet taken; a further one is refused until takeDebuggerCommand
    // clears this.
    bool commandPending = false;
    std::string command;
    int logFd = -1;
    int logMode = 0; // 1 everything, 2 commands only
    // Channel output not yet sent. It belongs to fileHandle alone, so a change of handle has to
    // flush it first.
    std::vector<std::uint8_t> fileData;
    int fileHandle = 0;
    std::int64_t lastPoll = 0;
};

LinkState g_link;

// The coarse clock gives up resolution for a cheaper call, which suits a check made from the run
// loop.
std::int64_t coarseNow()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Writes may be partial, so it goes on with what is left. An error other than EINTR drops the
// remainder without a report.
void appendToLog(const char* text, std::size_t length)
{
    while (length > 0 && g_link.logFd >= 0) {
        const ssize_t n = ::write(g_link.logFd, text, length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        text += n;
        length -= static_cast<std::size_t>(n);
    }
}

// The terminal is told whether a debugger is attached: its keyboard then
// takes keys the debugger supplies.
void tellTerminal()
{
    // The record is changed even while the terminal is not connected; it is sent just when the
    // connection is up.
    server::fieldsConfig().debuggerAttached = g_link.attached ? 1 : 0;
    if (server::connectionState() == server::CONNECTION_UP)
        server::sendFieldsConfig();
}

void logSocketFault(const char* what)
{
    logMessage(3, "%s", what);
    logMessage(3, "socket error %i", socketError());
}

// True when the frame went out. False means no debugger or a failed send, and the failed send has
// already closed the link, so callers must not count on it afterwards.
bool sendRaw(const std::vector<std::uint8_t>& frame)
{
    if (!g_link.attached)
        return false;
    if (sendAllOnSocket(g_link.socket, frame.data(), static_cast<std::uint32_t>(frame.size())) != 0) {
        logSocketFault("Error sending to the debug socket");
        closeDebugConnection(true);
        return false;
    }
    return true;
}

void flushFileData()
{
    if (g_link.fileData.empty())
        return;
    // The debugger sees channel numbers, which are handles counted from DEBUG_HANDLE_BASE.
    const int channel = g_link.fileHandle - DEBUG_HANDLE_BASE;
    std::vector<std::uint8_t> frame = buildDebugFrame(
        DBG_FILE_DATA, {channel},
        std::string_view(reinterpret_cast<const char*>(g_link.fileData.data()), g_link.fileData.size()));
    // Emptied before the send, because a failed send logs and closes the link, and that can lead
    // back here.
    g_link.fileData.clear();
    if (sendRaw(frame))
        writeDebugLog("ZQ - DEBUGGER_FILE_DATA channel=%i", channel);
}

void sendFrame(int type, std::initializer_list<std::int32_t> numbers, std::string_view text = {})
{
    // Buffered channel output goes first, so the debugger gets it ahead of whatever was reported
    // after it.
    flushFileData();
    sendRaw(buildDebugFrame(type, numbers, text));
}

void setUpLink(int socket)
{
    if (setCloseOnExec(socket) != 0 || setNoDelay(socket) != 0 || setNoBlock(socket) != 0)
        setSocketError(errno);
    g_link.socket = socket;
    g_link.attached = true;
    g_link.closing = false;
    // With 0 the next pollDebugSocket does not wait out the interval.
    g_link.lastPoll = 0;
    // Comes last, since it reads attached.
    tellTerminal();
}

std::string peerText(int socket)
{
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    if (::getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &length) != 0)
        return "?";
    char address[INET_ADDRSTRLEN] = "?";
    ::inet_ntop(AF_INET, &peer.sin_addr, address, sizeof address);
    return std::string(address) + ":" + std::to_string(ntohs(peer.sin_port));
}

// On this machine only this user's own programs may be the debugger, at
// either end of the link: a debugger can type any command, SYSTEM included,
// and whoever owns a port here may listen on it. A peer on another host is
// not checked (the link has no authentication of its own; README).
bool peerAllowed(int socket)
{
    if (platform::peerIsRemote(socket))
        return true;
    // A negative uid means no owner was found, and that counts as a refusal.
    const long uid = platform::loopbackPeerUid(socket);
    const bool allowed = uid >= 0 && static_cast<uid_t>(uid) == ::geteuid();
    if (!allowed)
        logMessage(1, "Debugger connection with %s refused: not a program of this user on this machine",
                   peerText(socket).c_str());
    return allowed;
}

void forceBreak()
{
    writeDebugLog("DEBUGGER - FORCE_BREAK");
    // Without a terminal the key is left in the session record. With one it goes to the terminal,
    // and the program meets it when it next asks for keys.
    if (server::connectionState() != server::CONNECTION_UP) {
        server::terminalSession().debuggerKey = KEY_DEBUGGER_BREAK;
    } else {
        server::CallFunctionRemote(DEBUGGERKEY_ASYNC, {remoteInt(KEY_DEBUGGER_BREAK)});
        server::setKeyAvailable(true); // the next poll asks the terminal
    }
    sendFrame(DBG_FORCE_BREAK_RESPONSE, {});
    writeDebugLog("ZQ - FORCE_BREAK_RESPONSE");
}

void issueCommand(const std::uint8_t* payload, std::uint32_t length)
{
    writeDebugLog("DEBUGGER - ISSUE_COMMAND length=%i", static_cast<int>(length));
    // Written directly because writeDebugLog is silent in mode 2, while the command text belongs
    // in the log in both modes.
    if (g_link.logFd >= 0) {
        appendToLog(reinterpret_cast<const char*>(payload), length);
        appendToLog("\n", 1);
    }
    // A prompt takes one line: while a command waits to be taken, the next
    // is refused (the debugger types it again at the next prompt), never
    // put in place of the one already answered as taken.
    const bool promptFree = g_link.inputMode && !g_link.commandPending;
    // Decoded a second time with the stricter promptFree. A command that arrives while another is
    // pending got past dispatch on inputMode alone, but here it is answered ERR_NOT_INPUT_MODE.
    DebugRequest r = decodeDebugRequest(DBG_ISSUE_COMMAND, payload, length, promptFree);
    if (r.action == DebugAction::QUEUE_COMMAND) {
        g_link.command = std::move(r.command);
        g_link.commandPending = true;
        // The terminal is waiting for keys at the prompt, and ENTER ends that wait. With the
        // console off, waitForDebuggerCommand watches commandPending instead.
        if (!g_link.consoleOff && server::connectionState() == server::CONNECTION_UP)
            server::CallFunctionRemote(DEBUGGERKEY_ASYNC, {remoteInt(KEY_ENTER)});
    }
    sendFrame(DBG_ISSUE_COMMAND_RESPONSE, {r.result});
    writeDebugLog("ZQ - ISSUE_COMMAND_RESPONSE result=%i", r.result);
}

void dispatch(int type, const std::uint8_t* payload, std::uint32_t length)
{
    // Used here just to choose the route. Queued and merely answered commands both go to
    // issueCommand, which decides again and sends the one reply.
    switch (decodeDebugRequest(type, payload, length, g_link.inputMode).action) {
    case DebugAction::FORCE_BREAK: forceBreak(); break;
    case DebugAction::QUEUE_COMMAND:
    case DebugAction::ANSWER_COMMAND: issueCommand(payload, length); break;
    case DebugAction::CLOSE_QUIETLY: closeDebugConnection(false); break;
    case DebugAction::CLOSE_UNKNOWN:
        logMessage(3, "DEBUGGER - Unknown debug message %i.  Terminating connection.", type);
        writeDebugLog("DEBUGGER - Unknown debug message %i.  Terminating connection.", type);
        closeDebugConnection(true);
        break;
    }
}

// One frame from the socket and its handling.
void readOneFrame()
{
    std::uint8_t header[SOCKET_PACKET_HEADER_LENGTH];
    // The length is read alone, so that it can be judged before memory is set aside for the rest.
    if (receiveAllOnSocket(g_link.socket, header, 4, SOCKET_IO_TIMEOUT_MS) != 0) {
        logSocketFault("Error receiving data from the debug socket");
        closeDebugConnection(true);
        return;
    }
    const std::uint32_t total = readBig32(header);
    if (!debugFrameLengthAcceptable(total)) {
        logMessage(3, "Debugger sent a frame of %u bytes.  Terminating connection.", total);
        closeDebugConnection(true);
        return;
    }
    // At most 4008 bytes after the check above. The four length bytes are copied in so that the
    // offsets are those of a whole frame.
    std::vector<std::uint8_t> frame(total);
    std::memcpy(frame.data(), header, 4);
    // total is at least 8, so at least the type is still to come. A failure partway closes the
    // link, as the next read would no longer start at a frame.
    if (receiveAllOnSocket(g_link.socket, frame.data() + 4, total - 4, SOCKET_IO_TIMEOUT_MS) != 0) {
        logSocketFault("Error receiving data from the debug socket");
        closeDebugConnection(true);
        return;
    }
    dispatch(static_cast<std::int32_t>(readBig32(frame.data() + 4)), frame.data() + SOCKET_PACKET_HEADER_LENGTH,
             total - SOCKET_PACKET_HEADER_LENGTH);
}

// Looks at the socket without regard to the interval and handles at most one frame. Returns
// whether a debugger is still attached.
bool pollNow()
{
    if (!g_link.attached)
        return false;
    noteServing();
    g_link.lastPoll = coarseNow();
    struct pollfd p{g_link.socket, POLLIN, 0};
    const int n = ::poll(&p, 1, 0); // waits: no (a look)
    if (n < 0) {
        // An interrupted look counts as nothing to read, not as a broken link.
        if (errno == EINTR || errno == EAGAIN)
            return true;
        setSocketError(errno);
        logSocketFault("Error checking the debug socket");
        closeDebugConnection(true);
        return false;
    }
    // A hang-up or error goes to the reader too: its failed receive reports the fault and closes
    // the link.
    if (n > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR)))
        readOneFrame();
    // Asked again because handling the frame may have closed the link.
    return g_link.attached;
}

int debugLogLimit()
{
    const int level = configSettings().debugLogLevel;
    // A configured -1 follows the general log level; any other value is a limit of the debugger's
    // own.
    return level == -1 ? logLevel() : level;
}

// The key that ends a wait for the debugger: 0 to go on, else the error.
int interruptOfWait()
{
    if (!server::keyAvailable())
        return 0;
    // An attention key that is to be ignored is skipped and the next key looked at; a key not
    // named here lets the wait go on.
    for (;;) {
        const std::int32_t key = server::requestKeyboard(KEY_WAIT_INTERRUPT, KEYBOARD_NO_WAIT);
        if (key == KEY_ATTENTION) {
            const auto ignores = server::stubHooks().ignoresAttention;
            if (ignores && ignores())
                continue;
            return ERR_ATTENTION;
        }
        if (key == KEY_DEBUGGER_BREAK)
            return ERR_DEBUGGER_BREAK;
        if (key == KEY_SHUTDOWN)
            return ERR_SHUTTING_DOWN_CLIENT;
        return 0;
    }
}

} // namespace

bool debuggerLinkUp() { return g_link.attached; }

// Any one of the three is enough: a break is pending, step flags are set, or the run status is
// STEP already.
bool debuggerStepping()
{
    return g_link.attached && ((exec.traceWord & TRACE_BREAK_PENDING) != 0 || exec.stepFlags != 0 ||
                               runStatus() == RUNSTAT_STEP);
}

bool pollDebugSocket()
{
    if (!g_link.attached)
        return false;
    // Within 2 ms of the last look it answers true without a system call, which keeps frequent
    // calls cheap.
    if (coarseNow() - g_link.lastPoll < POLL_INTERVAL_NS)
        return true;
    return pollNow();
}

void closeDebugConnection(bool sendTerminate)
{
    // A second call finds nothing to do, so error paths may close without asking first.
    if (g_link.socket == 0 && !g_link.attached)
        return;
    logMessage(8, "Closing debugger connection.");
    if (sendTerminate && !g_link.closing) {
        g_link.closing = true;
        // Dropped, not flushed: the frame below goes straight to the socket, and its result is
        // ignored because the link ends either way.
        g_link.fileData.clear();
        const std::vector<std::uint8_t> frame = buildDebugFrame(DBG_TERMINATE_CONNECTION, {});
        sendAllOnSocket(g_link.socket, frame.data(), static_cast<std::uint32_t>(frame.size()));
        writeDebugLog("ZQ - TERMINATE_CONNECTION");
    }
    closeSocket(g_link.socket);
    g_link.socket = 0;
    // Cleared before tellTerminal, which passes this value on. consoleOff stays as it is;
    // waitForDebuggerCommand resets it once it finds no debugger.
    g_link.attached = false;
    g_link.closing = false;
    g_link.fileData.clear();
    g_link.commandPending = false;
    g_link.command.clear();
    tellTerminal();
    // Last, so that the TERMINATE line above still reaches the log.
    closeDebuggerLog();
}

int connectDebugger(const std::string& hostText)
{
    if (g_link.attached)
        return ERR_DEBUGGER_ATTACHED;
    // Holds if the host text names no port; the value is checked after the lookup.
    int port = DEBUG_PORT_DEFAULT;
    std::uint32_t address;
    {
        // The name server may take its time.
        ParkedWait waiting;
        address = resolveHostAddress(hostText.empty() ? nullptr : hostText.c_str(), port);
    }
    if (address == INADDR_NONE)
        return ERR_UNKNOWN_HOST;
    if (port <= 0 || port > 65535)
        return ERR_BAD_PORT;
    const int s = connectSocket(address, port);
    if (s < 0)
        return ERR_CONNECT_FAILED;
    for (int attempt = 0; attempt < CONNECT_ATTEMPTS; ++attempt) {
        int writable = 0;
        int waited;
        {
            ParkedWait waiting;
            waited = waitSocketWritable(s, 1000, writable);
        }
        if (waited != 0)
            break;
        // A socket also becomes writable when its connect has failed, so SO_ERROR has to tell the
        // two apart.
        if (writable) {
            int error = 0;
            socklen_t length = sizeof error;
            if (::getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0)
                break;
            // Checked before setUpLink, so no frame is exchanged with a refused peer.
            if (!peerAllowed(s))
                break;
            logMessage(5, "Debugger connected at %s", peerText(s).c_str());
            setUpLink(s);
            return 0;
        }
        waitTenthSecond();
        // The reason is not passed on: an interrupted connect returns ERR_CONNECT_FAILED, whereas
        // listenForDebugger returns the interrupt's own error.
        if (interruptOfWait() != 0)
            break;
    }
    closeSocket(s);
    return ERR_CONNECT_FAILED;
}

int listenForDebugger(int port)
{
    if (g_link.attached)
        return ERR_DEBUGGER_ATTACHED;
    if (port <= 0 || port > 65535)
        return ERR_BAD_PORT;
    // Bound to the loopback address, so just programs on this machine can reach the port.
    const int s = bindSocketTo(htonl(INADDR_LOOPBACK), port);
    if (s < 0)
        return ERR_BAD_PORT;
    if (::listen(s, 5) != 0) {
        logMessage(1, "Listening on socket failed %i", errno);
        closeSocket(s);
        return ERR_ACCEPT_FAILED;
    }
    int result = 0;
    for (;;) {
        // Waiting in short rounds lets the user end the wait with a key; a blocking accept would
        // not notice one.
        waitTenthSecond();
        if ((result = interruptOfWait()) != 0)
            break;
        struct pollfd p{s, POLLIN, 0};
        const int n = ::poll(&p, 1, 10); // waits: polls (waitTenthSecond above)
        if (n < 0 && errno != EINTR && errno != EAGAIN) {
            logMessage(1, "Checking on socket failed %i", errno);
            result = ERR_ACCEPT_FAILED;
            break;
        }
        if (n <= 0)
            continue;
        const int c = ::accept(s, nullptr, nullptr); // waits: no (the poll found one)
        if (c < 0) {
            result = ERR_ACCEPT_FAILED;
            break;
        }
        // A refused program does not end the command: its connection is dropped and the wait goes
        // on.
        if (!peerAllowed(c)) {
            ::close(c);
            continue;
        }
        logMessage(5, "Debugger connected from %s", peerText(c).c_str());
        setUpLink(c);
        break;
    }
    // The listening socket goes on success too, as one debugger is enough; the accepted one lives
    // on in g_link.
    closeSocket(s);
    return result;
}

void sendDebugPacket(int type, const void* data, int length)
{
    // A negative length is sent as an empty payload instead of turning into a huge size.
    sendFrame(type, {}, std::string_view(static_cast<const char*>(data), length > 0 ? std::size_t(length) : 0));
}

void notifyEnterInputMode(int runStatus, int errorCode)
{
    // Set before the check for a debugger, so that the prompt is known to one that attaches later.
    g_link.inputMode = true;
    if (!g_link.attached)
        return;
    sendFrame(DBG_ENTER_INPUT_MODE, {runStatus, errorCode});
    writeDebugLog("ZQ - ENTER_INPUT_MODE status=%i, error code=%i", runStatus, errorCode);
}

void notifySyntaxErrorIndent(int indent)
{
    if (!g_link.attached)
        return;
    sendFrame(DBG_SYNTAX_ERROR_INDENT, {indent});
    writeDebugLog("ZQ - SYNTAX_ERROR_INDENT indent=%i", indent);
}

void notifyDebugLineBreak(int line, int clause)
{
    if (!g_link.attached)
        return;
    sendFrame(DEBUG_LINE_BREAK, {line, clause});
    writeDebugLog("ZQ - DEBUG_LINE_BREAK line=%i, clause=%i", line, clause);
}

// True sends command mode on to the keyboard; false means a command is already pending. It waits
// while the console is off, or while a debugger is attached and there is no terminal to type at.
bool waitForDebuggerCommand()
{
    while (g_link.consoleOff || (g_link.attached && server::connectionState() != server::CONNECTION_UP)) {
        // The debugger went away with the console off. Switching it on again gives the keyboard
        // back; otherwise this loop would not end.
        if (!g_link.attached) {
            g_link.consoleOff = false;
            return true;
        }
        if (g_link.commandPending)
            return false;
        waitTenthSecond(); // serves the socket too
        if (!g_link.commandPending)
            pollNow();
    }
    return true;
}

bool debuggerCommandPending() { return g_link.commandPending; }

bool takeDebuggerCommand(std::string& line)
{
    g_link.inputMode = false; // a line is taken, from the keyboard or here
    if (!g_link.commandPending)
        return false;
    // Cleared as well, because a moved-from string may still hold text.
    line = std::move(g_link.command);
    g_link.command.clear();
    g_link.commandPending = false;
    return true;
}

// Returns length as if it were written, even when no debugger is attached or the send fails, so
// the program's output goes on regardless.
int queueDebuggerFileData(int handle, const void* data, int length)
{
    if (length <= 0 || !g_link.attached)
        return length < 0 ? 0 : length; // nothing goes anywhere without a debugger
    // The buffered bytes still belong to the old handle, which flushFileData reads from g_link.
    if (handle != g_link.fileHandle)
        flushFileData();
    // With 1500 bytes waiting and 600 more, 2100 exceeds 2000: the 1500 are sent and the 600 start
    // a new buffer.
    if (g_link.fileData.size() + static_cast<std::size_t>(length) > std::size_t(DEBUG_FILE_DATA_MAX))
        flushFileData();
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    if (length <= DEBUG_FILE_DATA_MAX) {
        g_link.fileHandle = handle;
        g_link.fileData.insert(g_link.fileData.end(), bytes, bytes + length);
        return length;
    }
    // Data longer than the buffer goes out in a frame of its own. The check above has emptied the
    // buffer by now, so the order holds.
    const int channel = handle - DEBUG_HANDLE_BASE;
    if (sendRaw(buildDebugFrame(DBG_FILE_DATA, {channel},
                                std::string_view(reinterpret_cast<const char*>(bytes), std::size_t(length)))))
        writeDebugLog("ZQ - DEBUGGER_FILE_DATA channel=%i", channel);
    return length;
}

void forwardLogToDebugger(bool fromProgram, int level, const char* text)
{
    // While the link is closing nothing is forwarded, or the log line of a failing send would
    // start another send.
    if (!g_link.attached || g_link.closing || level > debugLogLimit())
        return;
    // Masked once and used for both the frame and the log file, so neither shows a password.
    const std::string masked = maskSecrets(text ? text : "");
    const int sender = fromProgram ? 2 : 1;
    sendFrame(DBG_MESSAGE_LOG, {sender, level}, masked);
    writeDebugLog("ZQ - DEBUG_MESSAGE_LOG sender=%i, level=%i, message=%s", sender, level, masked.c_str());
}

void setDebugConsoleOff(bool off)
{
    g_link.consoleOff = off;
    // The terminal is told of OFF; ON changes just the flag here.
    if (off && server::connectionState() == server::CONNECTION_UP)
        server::CallFunctionRemote(DEBUGCONSOLEOFF_ASYNC);
}

void closeDebuggerLog()
{
    if (g_link.logFd >= 0)
        ::close(g_link.logFd);
    g_link.logFd = -1;
    g_link.logMode = 0;
}

int openDebuggerLog(const std::string& name, int mode)
{
    // Closed first, so a name that fails below leaves no log open.
    closeDebuggerLog();
    char full[PATH_BUFFER];
    char osName[PATH_BUFFER];
    if (qualifyFileName(name.c_str(), full, PATH_BUFFER) != 0 || zqPathToOsPath(full, osName, PATH_BUFFER) != 0) {
        // A failure without a recorded error still has to return something nonzero, since 0 means
        // opened.
        const int e = getLastZqError();
        return e != 0 ? e : ERR_SYNTAX;
    }
    // A link planted at the name is not followed: the log holds commands.
    const int fd = ::open(osName, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        // Records errno so that getLastZqError can give the matching error.
        setOsError(errno);
        return getLastZqError();
    }
    g_link.logFd = fd;
    g_link.logMode = mode;
    return 0;
}

void writeDebugLog(const char* format, ...)
{
    // Message lines belong to mode 1; in mode 2 the file gets just the commands that issueCommand
    // appends.
    if (g_link.logFd < 0 || g_link.logMode != 1)
        return;
    char line[2001];
    va_list args;
    va_start(args, format);
    // One byte is kept from the formatter, so the newline fits even after a line cut at the limit.
    const int n = vformatBounded(line, sizeof line - 1, format, args);
    va_end(args);
    line[n] = '\n';
    appendToLog(line, static_cast<std::size_t>(n) + 1);
}

void installDebugLink()
{
    exec.hooks.debuggerConnected = debuggerLinkUp;
    exec.hooks.debuggerNotify = [](int type, const char* name) {
        switch (type) {
        // The position comes from exec, so name is not used for a line break.
        case DEBUG_LINE_BREAK: notifyDebugLineBreak(exec.lineNumber, exec.clauseNumber); break;
        case DEBUG_VARIABLE_BREAK:
        case DEBUG_FUNCTION_BREAK:
            sendFrame(type, {}, name ? name : "");
            writeDebugLog(type == DEBUG_VARIABLE_BREAK ? "ZQ - DEBUG_VARIABLE_BREAK" : "ZQ - DEBUG_FUNCTION_BREAK");
            break;
        case DEBUG_BEGIN_BREAK:
            sendFrame(type, {});
            writeDebugLog("ZQ - DEBUG_BEGIN_BREAK");
            break;
        default: break;
        }
    };
    // The present hooks are read, one member changed and the whole set put back, so what other
    // units installed survives. The sets below are treated the same way.
    WaitServices w = waitServices();
    w.pollDebugSocket = [] { pollDebugSocket(); };
    setWaitServices(w);
    server::StubHooks stubs = server::stubHooks();
    stubs.debuggerAttached = debuggerLinkUp;
    stubs.debuggerStepping = debuggerStepping;
    server::setStubHooks(stubs);
    // The terminal's pump (stand-alone mode): its own waits, a message box
    // for one, serve the debugger too.
    server::RemoteRequestHooks remote = server::remoteRequestHooks();
    remote.pollDebugger = [] { pollDebugSocket(); };
    server::setRemoteRequestHooks(remote);
    LogDebuggerHook log;
    // The same test as in forwardLogToDebugger; the two should change together.
    log.wants = [](int level) { return g_link.attached && !g_link.closing && level <= debugLogLimit(); };
    log.send = [](int level, const char* text) { forwardLogToDebugger(false, level, text); };
    setLogDebuggerHook(log);
}

} // namespace zq
