// zqdebug: attaches to an interpreter that waits with DEBUG LISTEN.
//   zqdebug [HOST] [PORT]        (default 127.0.0.1 8556)
// Each line read from standard input is typed as a command when the
// interpreter waits for one (lines typed while a program runs wait their
// turn). Two lines are the debugger's own: ".break" interrupts the running
// program, ".quit" ends the link (so does the end of the input). What the
// interpreter sends is printed one line each.
#include "zqs/exec/exec.h"
#include "zqs/link/runstat.h"
#include "zqs/server/debugframes.h"
#include "zqs/shared/errnums.h"
#include "zqs/shared/errtext.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

namespace {

// A frame: length (header included) and type, 32-bit big-endian, then the
// payload of numbers and text.
constexpr std::uint32_t HEADER = 8;
// Counts the header too, since nextFrame compares it with the length field: 1,048,576 bytes in
// all. It also bounds how much can pile up in the receive buffer while one frame is incomplete.
constexpr std::uint32_t LONGEST_FRAME = 1u << 20;

// The payload points into the vector given to nextFrame and owns nothing, so a frame is usable
// only until that vector grows or is erased from.
struct Frame {
    int type = 0;
    const std::uint8_t* payload = nullptr;
    std::uint32_t length = 0;
};

std::uint32_t readBig32(const std::uint8_t* p)
{
    // The casts come before the shifts because a byte promotes to signed int, where a top byte of
    // 0x80 or more shifted by 24 would not fit. Bytes 00 00 01 02 give 258.
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

void putBig32(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    // The counter must be signed: the loop ends when it steps from 0 to -8.
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(v >> shift));
}

std::vector<std::uint8_t> frameOf(int type, const std::string& text = {})
{
    std::vector<std::uint8_t> out;
    // The length field includes the 8 header bytes, so a three-letter command is sent with length
    // 11. No terminator follows the text.
    putBig32(out, static_cast<std::uint32_t>(HEADER + text.size()));
    putBig32(out, static_cast<std::uint32_t>(type));
    out.insert(out.end(), text.begin(), text.end());
    return out;
}

// The next whole frame at offset: 1 taken, 0 more bytes needed, -1 a length
// no interpreter sends.
int nextFrame(const std::vector<std::uint8_t>& data, std::size_t& offset, Frame& frame)
{
    // The offset only moves past frames that are wholly present, so it never exceeds the size and
    // this unsigned subtraction cannot wrap.
    if (data.size() - offset < HEADER)
        return 0;
    const std::uint32_t total = readBig32(data.data() + offset);
    // Checked before waiting for the rest. A length below 8 would wrap the payload length computed
    // further down, and a length of 0 would never advance the offset; a huge one would keep the
    // caller waiting for bytes that don't come.
    if (total < HEADER || total > LONGEST_FRAME)
        return -1;
    // The offset is left at the header, so the same frame is tried again from its start once more
    // bytes have arrived.
    if (data.size() - offset < total)
        return 0;
    frame.type = static_cast<int>(readBig32(data.data() + offset + 4));
    frame.payload = data.data() + offset + HEADER;
    frame.length = total - HEADER;
    offset += total;
    return 1;
}

int connectTo(const std::string& host, const std::string& port)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (const int e = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found); e != 0) {
        std::fprintf(stderr, "zqdebug: %s: %s\n", host.c_str(), ::gai_strerror(e));
        return -1;
    }
    int s = -1;
    int lastError = 0;
    // Addresses are tried in the order the resolver gives them, and the first that connects ends
    // the loop because s is then no longer negative.
    for (addrinfo* a = found; a && s < 0; a = a->ai_next) {
        s = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (s >= 0 && ::connect(s, a->ai_addr, a->ai_addrlen) != 0) {
            // Saved before close, which may overwrite errno.
            lastError = errno;
            ::close(s);
            s = -1;
        }
    }
    ::freeaddrinfo(found);
    if (s < 0)
        std::fprintf(stderr, "zqdebug: cannot connect to %s port %s: %s (is DEBUG LISTEN waiting there?)\n",
                     host.c_str(), port.c_str(), std::strerror(lastError));
    return s;
}

bool sendAll(int s, const std::vector<std::uint8_t>& bytes)
{
    std::size_t at = 0;
    while (at < bytes.size()) {
        // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a link closed
        // by the other side into an error return; without it SIGPIPE would end the program.
        const ssize_t n = ::send(s, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        at += static_cast<std::size_t>(n);
    }
    return true;
}

// The index counts 32-bit numbers from the start of the payload: index 1 reads bytes 4 to 7 and
// needs a payload of at least 8. A number the frame is too short for reads as 0, which the callers
// take as "no error".
std::int32_t numberAt(const Frame& f, int index)
{
    const std::uint32_t at = 4 * static_cast<std::uint32_t>(index);
    return at + 4 <= f.length ? static_cast<std::int32_t>(readBig32(f.payload + at)) : 0;
}

std::string textAfter(const Frame& f, int numbers)
{
    const std::uint32_t at = 4 * static_cast<std::uint32_t>(numbers);
    if (at >= f.length)
        return {};
    std::string text(reinterpret_cast<const char*>(f.payload + at), f.length - at);
    // Terminators and line ends at the tail are dropped, because show adds its own newline to each
    // message.
    while (!text.empty() && (text.back() == '\0' || text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

std::string errorPart(int error)
{
    // The leading space lets callers append the result directly to their text, and error 0 adds
    // nothing.
    return error == 0 ? std::string() : " error " + std::to_string(error) + " " + zq::errorText(error);
}

// One line for a frame of the interpreter.
void show(const Frame& f)
{
    switch (f.type) {
    case zq::DBG_FORCE_BREAK_RESPONSE:
        std::printf("interrupted\n");
        break;
    case zq::DBG_ENTER_INPUT_MODE: {
        const int status = numberAt(f, 0);
        const char* text = status == zq::RUNSTAT_READY ? "READY" : status == zq::RUNSTAT_STEP ? "STEP" : "";
        if (*text)
            std::printf("%s%s\n", text, errorPart(numberAt(f, 1)).c_str());
        else
            std::printf("waiting (run status %d)%s\n", status, errorPart(numberAt(f, 1)).c_str());
        break;
    }
    case zq::DBG_ISSUE_COMMAND_RESPONSE:
        // An accepted command prints nothing; only a refusal is shown.
        if (const int error = numberAt(f, 0); error != 0)
            std::printf("refused:%s\n", errorPart(error).c_str());
        break;
    case zq::DBG_FILE_DATA:
        std::printf("channel DEBUG:%d: %s\n", numberAt(f, 0), textAfter(f, 1).c_str());
        break;
    case zq::DEBUG_VARIABLE_BREAK:
        std::printf("stopped: variable %s changed\n", textAfter(f, 0).c_str());
        break;
    case zq::DEBUG_FUNCTION_BREAK:
        std::printf("stopped: function %s called\n", textAfter(f, 0).c_str());
        break;
    case zq::DEBUG_LINE_BREAK:
        std::printf("stopped: line %05d:%02d\n", numberAt(f, 0), numberAt(f, 1));
        break;
    case zq::DEBUG_BEGIN_BREAK:
        std::printf("stopped: at the start of the program\n");
        break;
    case zq::DBG_SYNTAX_ERROR_INDENT:
        std::printf("syntax error at column %d\n", numberAt(f, 0));
        break;
    case zq::DBG_MESSAGE_LOG:
        // The text starts after two numbers, at byte 8; the second number is not printed.
        std::printf("log %d: %s\n", numberAt(f, 0), textAfter(f, 2).c_str());
        break;
    default:
        std::printf("message %d (%u bytes)\n", f.type, f.length);
        break;
    }
    // Output to a pipe or file is block-buffered, so without the flush a reader there would see
    // messages late.
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 3 || (argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0))) {
        std::printf("usage: zqdebug [HOST] [PORT]   (default 127.0.0.1 %d)\n"
                    "Attaches to an interpreter waiting with DEBUG LISTEN [PORT]. Lines read are typed\n"
                    "as commands at its prompt; \".break\" interrupts a running program, \".quit\" (or\n"
                    "the end of the input) ends the link.\n",
                    zq::DEBUG_PORT_DEFAULT);
        return argc > 3 ? 2 : 0;
    }
    const std::string host = argc > 1 ? argv[1] : "127.0.0.1";
    const std::string port = argc > 2 ? argv[2] : std::to_string(zq::DEBUG_PORT_DEFAULT);
    const int s = connectTo(host, port);
    if (s < 0)
        return 1;
    std::printf("attached to %s port %s\n", host.c_str(), port.c_str());
    std::fflush(stdout);

    std::deque<std::string> typed;   // lines waiting for the prompt
    std::string sent;                // the line typed last
    bool prompt = false;             // the interpreter waits for a command
    bool answerDue = false;          // the line typed last is not answered yet
    bool inputOpen = true;
    std::vector<std::uint8_t> received;
    // Input after the last newline, kept until a later read completes the line.
    std::string partial;
    for (;;) {
        // A line is typed only at a prompt; one at a time.
        while (prompt && !typed.empty()) {
            const std::string line = typed.front();
            typed.pop_front();
            // Handled only when it reaches the front of the queue at a prompt, so lines typed
            // before it are sent first and a running program delays it.
            if (line == ".quit") {
                sendAll(s, frameOf(zq::DBG_TERMINATE_CONNECTION));
                ::close(s);
                return 0;
            }
            if (line == ".break")
                continue;   // nothing runs at a prompt
            if (!sendAll(s, frameOf(zq::DBG_ISSUE_COMMAND, line)))
                break;
            // Kept because the interpreter may answer that it was not waiting for input, and the
            // line then goes back to the queue.
            sent = line;
            prompt = false;
            answerDue = true;
        }
        // After the end of the input the link stays up until the queue is empty and a prompt has
        // returned. With two commands piped in, the second one can therefore run to its next
        // prompt before the link ends.
        if (!inputOpen && typed.empty() && prompt) {
            sendAll(s, frameOf(zq::DBG_TERMINATE_CONNECTION));
            ::close(s);
            return 0;
        }
        // poll ignores a negative descriptor. Once the input has ended this keeps standard input
        // from being reported ready again and again, which would make the loop spin.
        pollfd fds[2] = {{s, POLLIN, 0}, {inputOpen ? 0 : -1, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        // A pipe whose writer has gone may report POLLHUP alone; the read is still needed to
        // notice the end.
        if (fds[1].revents & (POLLIN | POLLHUP)) {
            char buffer[4096];
            const ssize_t n = ::read(0, buffer, sizeof buffer);
            if (n <= 0) {
                inputOpen = false;
                // A last line without a newline still counts as a command.
                if (!partial.empty())
                    typed.push_back(partial);
            } else {
                partial.append(buffer, static_cast<std::size_t>(n));
                for (std::size_t end; (end = partial.find('\n')) != std::string::npos;) {
                    std::string line = partial.substr(0, end);
                    partial.erase(0, end + 1);
                    if (!line.empty() && line.back() == '\r')
                        line.pop_back();
                    if (line == ".break") {
                        // Sent at once, ahead of all queued lines: those wait for a prompt, which
                        // a running program does not give.
                        sendAll(s, frameOf(zq::DBG_FORCE_BREAK));
                        continue;
                    }
                    typed.push_back(line);
                }
            }
        }
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            std::uint8_t buffer[4096];
            const ssize_t n = ::recv(s, buffer, sizeof buffer, 0);
            if (n <= 0) {
                std::printf("the interpreter closed the link\n");
                return 0;
            }
            // The stream keeps no frame boundaries: one read may bring several frames or a piece
            // of one, so bytes are collected and then taken apart.
            received.insert(received.end(), buffer, buffer + n);
            std::size_t offset = 0;
            Frame frame;
            for (;;) {
                const int got = nextFrame(received, offset, frame);
                if (got < 0) {
                    std::fprintf(stderr, "zqdebug: a malformed message; the link ends\n");
                    ::close(s);
                    return 1;
                }
                if (got == 0)
                    break;
                if (frame.type == zq::DBG_TERMINATE_CONNECTION) {
                    std::printf("the interpreter ended the link\n");
                    ::close(s);
                    return 0;
                }
                const int error = frame.type == zq::DBG_ISSUE_COMMAND_RESPONSE ? numberAt(frame, 0) : 0;
                if (frame.type == zq::DBG_ISSUE_COMMAND_RESPONSE)
                    answerDue = false;
                // The line returns to the front so that the order of typing is kept. Skipping the
                // rest leaves prompt unset, so it is not sent again until the next input-mode
                // message.
                if (error == zq::ERR_NOT_INPUT_MODE) {
                    // The prompt was gone before the line came: it is typed
                    // again at the next one.
                    typed.push_front(sent);
                    continue;
                }
                show(frame);
                // A prompt that comes before the answer to the line typed
                // last was sent before that line was read: the line takes it.
                if (frame.type == zq::DBG_ENTER_INPUT_MODE)
                    prompt = !answerDue;
                else if (error != 0)
                    prompt = true;   // refused: the prompt still waits
            }
            // Drops the frames already handled in one step, leaving an incomplete tail at the
            // front. It must come after the loop, as the payload pointers refer to this buffer.
            received.erase(received.begin(), received.begin() + static_cast<long>(offset));
        }
    }
    ::close(s);
    // Reached only when poll fails for a reason other than an interrupting signal.
    return 1;
}
