// The terminal's answers as the interpreter reads them: the interpreter runs
// its real requests (the version handshake, screen reads, line input,
// menus, font lists, attributes, windows, keys, files on the terminal's
// machine, terminal functions, field input) against an in-process terminal that answers
// with the input's packets, and takes the terminal's own requests (picture
// and PDF data, print screen, help, days, log events) through its real
// handlers. A reply of any shape must end as a result, an error or a lost
// link, never as an assertion, a read past the reply or a write past the
// caller's room.
//
// Input: records of a kind byte, a 16-bit little-endian length and that
// many bytes:
//   0 .. OPERATIONS-1  run that request; the bytes are its parameters
//   0xF0               the terminal's reply to the request it is asked next
//   0xF1               a reply with the code in its first byte (9908 + n)
//   0xF2               a request of the terminal's own (first byte picks it)
// The terminal answers each request from the interpreter with the queued
// packets up to and including the next reply; with none queued it does not
// answer. The process-ending paths of the handshake come back as an
// exception from the exit hook.
#include "scratch_folder.h"
#include "zqs/compiler/clause.h"
#include "zqs/compiler/funcodes.h"
#include "zqs/exec/exec.h"
#include "zqs/exec/exec_internal.h"
#include "zqs/exec/iostmt.h"
#include "zqs/exec/iostmt_fields.h"
#include "zqs/exec/numfuncs.h"
#include "zqs/files/channels.h"
#include "zqs/files/filerequests.h"
#include "zqs/files/termfiles.h"
#include "zqs/link/handshake.h"
#include "zqs/link/remote.h"
#include "zqs/link/stubs.h"
#include "zqs/runtime/drives.h"
#include "zqs/runtime/fatal.h"
#include "zqs/runtime/interp.h"
#include "zqs/runtime/processexit.h"
#include "zqs/shared/actions.h"
#include "zqs/shared/log.h"
#include "zqs/shared/sock.h"
#include "zqs/shared/zqassert.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace zq;
using namespace zq::server;

constexpr std::uint8_t KIND_REPLY = 0xF0;
constexpr std::uint8_t KIND_ANY_REPLY = 0xF1;
constexpr std::uint8_t KIND_TERMINAL_REQUEST = 0xF2;
constexpr int MAX_RECORDS = 64;
constexpr std::int32_t LAST_REPLY = 9999;

struct ProcessEnded {};

struct Queued {
    std::uint8_t kind;
    std::int32_t code;  // fixed for KIND_ANY_REPLY and KIND_TERMINAL_REQUEST
    std::vector<std::uint8_t> payload;
};

std::deque<Queued> g_queue;
std::int32_t g_lastRequest = 0;
bool g_requestPending = false;
std::vector<std::int32_t> g_terminalRequests;
std::string g_folder;

void fail(const char* what, const char* text)
{
    std::fprintf(stderr, "%s: %s\n", what, text ? text : "");
    std::abort();
}

void onAssertion(const char* text) { fail("assertion", text); }
void onExit() { throw ProcessEnded{}; }
int noFatalReport(const char*, bool) { return 0; }

std::unique_ptr<SocketPacket> packetOf(std::int32_t code, const std::vector<std::uint8_t>& payload)
{
    std::unique_ptr<SocketPacket> p(
        SocketPacket::allocateFrame(std::uint32_t(SOCKET_PACKET_HEADER_LENGTH + payload.size())));
    if (!p)
        return p;
    writeBigEndian32(p->frame() + 4, std::uint32_t(code));
    if (!payload.empty())
        std::memcpy(p->frame() + SOCKET_PACKET_HEADER_LENGTH, payload.data(), payload.size());
    return p;
}

// ---- the in-process terminal -------------------------------------------------------

SocketPacket* terminalTransfer(SocketPacket* packet)
{
    const std::int32_t code = packet->getMessageId();
    if (isRequestAction(code)) {
        g_lastRequest = code;
        g_requestPending = true;
    }
    return packet;
}

// The terminal's turn after a request or notification: its own requests
// first, then the reply.
int terminalReceive()
{
    if (!g_requestPending)
        return 0;
    g_requestPending = false;
    const std::int32_t answering = g_lastRequest;
    while (!g_queue.empty()) {
        Queued q = std::move(g_queue.front());
        g_queue.pop_front();
        const bool reply = q.kind != KIND_TERMINAL_REQUEST;
        auto packet = packetOf(q.kind == KIND_REPLY ? replyActionFor(answering) : q.code, q.payload);
        if (packet)
            deliverClientPacket(packet.get());
        if (reply)
            break;
    }
    return 0;
}

// ---- the interpreter's requests ----------------------------------------------------

// Parameters of an operation, read from its bytes (0 past their end).
struct Params {
    const std::vector<std::uint8_t>& b;
    std::size_t at = 0;
    std::int32_t i32()
    {
        std::int32_t v = 0;
        for (int k = 0; k < 4; ++k)
            v = std::int32_t(std::uint32_t(v) << 8 | (at < b.size() ? b[at++] : 0));
        return v;
    }
    int small(int limit) { return at < b.size() ? b[at++] % limit : 0; }
    // A length a program's string can have (up to 32767), or a negative one.
    std::int32_t length() { return i32() % 40000; }
    std::string text()
    {
        std::string s;
        while (at < b.size() && b[at] != 0)
            s.push_back(char(b[at++]));
        ++at;
        return s;
    }
};

WindowBlock windowFrom(Params& p)
{
    WindowBlock w;
    w.ufnbr = p.small(8);
    w.geometry[0] = {float(p.small(30)), float(p.small(90))};
    w.geometry[1] = {float(1 + p.small(30)), float(1 + p.small(90))};
    return w;
}

void remoteFileOperation(Params& p)
{
    const int which = p.small(20);
    const int handle = REMOTE_HANDLE_BASE + p.small(4);
    const std::string name = "@:" + p.text();
    char out[64] = {};
    std::vector<std::uint8_t> buffer(std::size_t(p.small(64)));
    std::vector<DirListEntry> entries;
    FileTime time = 0;
    double space = 0;
    switch (which) {
    case 0: remoteOpenFile(name.c_str(), p.small(3), p.small(4)); break;
    case 1: remoteReadFile(handle, buffer.data(), int(buffer.size())); break;
    case 2: remoteWriteFile(handle, buffer.data(), int(buffer.size())); break;
    case 3: remoteCloseFile(handle); break;
    case 4: remoteSeekFile(handle, p.small(3), p.i32()); break;
    case 5: remoteGetFileSize(handle); break;
    case 6: remoteTruncateFile(handle); break;
    case 7: remoteLockFile(handle, p.i32(), 1 + p.small(100)); break;
    case 8: remoteIsRegularFd(handle); break;
    case 9: remoteGetFileTime(handle, &time); break;
    case 10: remoteDeleteFile(name.c_str()); break;
    case 11: remoteRenameFile(name.c_str(), "@:other", p.small(2)); break;
    case 12: remoteIsDirectory(name.c_str()); break;
    case 13: remoteGetFreeSpace(name.c_str(), &space); break;
    case 14: remoteListDirectory(name.c_str(), p.small(4), entries); break;
    case 15: remoteSetFileTime(name.c_str(), FileTime(p.i32())); break;
    case 16: remoteFindFullPath(name.c_str(), out, 1 + p.small(int(sizeof out))); break;
    case 17: remoteFileDialog("OPEN:", name.c_str(), out, 1 + p.small(int(sizeof out))); break;
    case 18: delete[] requestTerminalSyncPath(name.c_str()); break;
    default: remoteClientShell(0, "dir", p.small(256), p.small(10)); break;
    }
}

bool pushNumber(double v) { return t.rpn.push(execdetail::newNumberTemp(v)) == 0; }
bool pushText(const std::string& s)
{
    DictEntry* e = execdetail::newStringTemp(std::int32_t(s.size()));
    if (!e)
        return false;
    std::memcpy(e->stringValue()->bytes(), s.data(), s.size());
    return t.rpn.push(e) == 0;
}

// The terminal functions whose value comes from a reply.
void terminalFunction(Params& p)
{
    static const int NUMERIC[] = {fn::NUM_CURROW, fn::NUM_CURCOL, fn::NUM_CURFLD, fn::NUM_NXTFLD, fn::NUM_NXTROW,
                                  fn::NUM_NXTCOL, fn::NUM_CURPOS, fn::NUM_MENU,   fn::NUM_CURWINDOW, fn::NUM_CURTAB};
    t.work.resetClause();
    t.rpn.rpnNext = t.rpn.rpnBase;
    const int which = p.small(int(std::size(NUMERIC)) + 1);
    const int args = p.small(3);
    bool ok = true;
    for (int i = 0; i < args && ok; ++i)
        ok = pushNumber(std::int8_t(p.small(256)));
    if (ok && which < int(std::size(NUMERIC)))
        callNumericFunction(NUMERIC[which], args);
    else if (ok && pushText(p.text()))
        callStringFunction(fn::STR_KSTAT, 1);
    t.work.resetClause();
    t.rpn.rpnNext = t.rpn.rpnBase;
}

// INPUT FIELDS on a window into a string and a number: the answer's
// values of any shape go back or are refused, never written past a variable.
void fieldStatement(Params& p)
{
    t.work.resetClause();
    t.rpn.rpnNext = t.rpn.rpnBase;
    const std::string specText = p.text();
    DictEntry* specs = execdetail::newStringTemp(std::int32_t(specText.size()));
    DictEntry* text = execdetail::newStringTemp(std::int32_t(1 + p.small(8)));
    if (specs && text) {
        std::memcpy(specs->stringValue()->bytes(), specText.data(), specText.size());
        DictEntry* values[] = {text, execdetail::newNumberTemp(1)};
        ufcb window;
        window.uftype = FILETYPE_WINDOW_DISPLAY;
        IoSpecification spec;
        spec.hasFields = true;
        spec.valueGroups = {19};
        executeFieldsStatement(window, p.small(2) ? ST_INPUT : ST_RINPUT, spec, values, 2, &specs);
    }
    t.work.resetClause();
    t.rpn.rpnNext = t.rpn.rpnBase;
}

using Operation = void (*)(Params&);
const Operation OPERATIONS[] = {
    [](Params&) { checkClientVersion(); },
    [](Params& p) {
        std::string out;
        readScreen(p.small(8), float(p.small(30)), float(p.small(90)), p.length(), p.length(), out, p.small(100));
    },
    [](Params& p) {
        WindowBlock w = windowFrom(p);
        const std::string text = p.text();
        LineInputArgs a;
        a.buffer = ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
        a.maxLength = p.length();
        std::string out;
        std::int32_t extra = 0;
        lineInput(a, p.small(2) ? &w : nullptr, out, extra);
    },
    [](Params& p) {
        std::vector<std::string> texts;
        getMenuInputInfo(p.small(8), p.small(4), 1, texts);
    },
    [](Params&) {
        std::vector<std::string> fonts;
        getStatusFonts(fonts);
    },
    [](Params& p) { getMenuData(p.i32(), p.length()); },
    [](Params& p) {
        std::int32_t result = 0;
        showMessageBox("text", "caption", p.small(2) ? "YN" : nullptr, nullptr, result);
    },
    [](Params& p) {
        AttributeEntry text, gui;
        defineAttribute(p.small(2) ? "FUZZ" : "[FUZZ]", text, gui, p.text().c_str());
    },
    [](Params& p) { formatFontFlags(std::uint16_t(p.i32()), std::uint16_t(p.i32())); },
    [](Params& p) {
        WindowBlock w = windowFrom(p);
        ScreenArgs a;
        a.operation = p.i32();
        a.row = float(p.small(30));
        a.column = float(p.small(90));
        screenRequest(a, p.small(2) ? &w : nullptr);
    },
    [](Params& p) {
        WindowBlock w = windowFrom(p);
        if (p.small(2)) {
            ScreenOpenArgs a;
            const std::string caption = p.text();
            a.texts[0] = caption.c_str();
            openScreenWindow(a, w);
        } else {
            MainWindowArgs a;
            openMainWindow(a, w);
        }
    },
    [](Params& p) {
        setKeyAvailable(true);
        requestKeyboard(1 + p.small(11), p.i32() % 100);
    },
    [](Params& p) {
        std::int32_t tab = 0;
        switch (p.small(4)) {
        case 0: getMonitorCount(); break;
        case 1: getCurrentTab(p.small(8), p.small(3), tab); break;
        case 2: changeMenu(p.small(8), 1, {}, p.i32()); break;
        default: setTerminalIcon(p.text().c_str()); break;
        }
    },
    remoteFileOperation,
    terminalFunction,
    fieldStatement,
};
constexpr int OPERATION_COUNT = int(std::size(OPERATIONS));

void setUp()
{
    setLogLevel(-1);
    setAssertionHandler(onAssertion);
    setFatalReporter(noFatalReport);
    setProcessExitHooks({nullptr, onExit});
    initInterpreterStacks(100, 20000, 10, 10);
    registerBuiltinFunctions();
    for (std::int32_t code = FIRST_ACTION_CODE; code <= LAST_ACTION_CODE; ++code)
        if (actionName(code) && actionKind(code) != ActionKind::REPLY && code != ZQCLIENTCLOSE_CALL &&
            (actionDirection(code) == ActionDirection::TO_INTERPRETER || actionDirection(code) == ActionDirection::BOTH))
            g_terminalRequests.push_back(code);
    // A picture the session named to the terminal, in the default drive.
    g_folder = fuzzscratch::folder("zqfuzzlink");
    resetDriveTable();
    applyDriveStatement("C:", g_folder.c_str(), nullptr, "\\");
    std::ofstream(g_folder + "/logo.bmp", std::ios::binary) << "BM picture bytes";
}

void resetLink()
{
    resetRemoteLayer();
    setInProcessTerminal({terminalTransfer, terminalReceive});
    RemoteRequestHooks hooks;
    addFileDataRequestHooks(hooks);
    addStubRequestHooks(hooks);
    setRemoteRequestHooks(hooks);
    setVersionMatched(true);
    setFatalSuppressLevel(0);
    terminalSession() = TerminalSession{};
    forgetFilesNamedToTerminal();
    noteFileNamedToTerminal("LOGO.BMP");
    g_queue.clear();
    g_requestPending = false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool ready = (setUp(), true);
    (void)ready;
    if (size > 1 << 20)
        return 0;
    resetLink();
    std::vector<std::pair<int, std::vector<std::uint8_t>>> operations;
    std::size_t p = 0;
    for (int records = 0; records < MAX_RECORDS && p + 3 <= size; ++records) {
        const std::uint8_t kind = data[p];
        const std::size_t length = std::min<std::size_t>(data[p + 1] | (data[p + 2] << 8), size - p - 3);
        std::vector<std::uint8_t> bytes(data + p + 3, data + p + 3 + length);
        p += 3 + length;
        if (kind == KIND_REPLY) {
            g_queue.push_back({kind, 0, std::move(bytes)});
        } else if (kind == KIND_ANY_REPLY || kind == KIND_TERMINAL_REQUEST) {
            if (bytes.empty())
                continue;
            const std::int32_t code = kind == KIND_ANY_REPLY
                                          ? FIRST_ACTION_CODE + bytes[0] % (LAST_REPLY - FIRST_ACTION_CODE + 1)
                                          : g_terminalRequests[bytes[0] % g_terminalRequests.size()];
            g_queue.push_back({kind, code, std::vector<std::uint8_t>(bytes.begin() + 1, bytes.end())});
        } else if (kind < OPERATION_COUNT) {
            operations.emplace_back(kind, std::move(bytes));
        }
    }
    for (auto& [which, bytes] : operations) {
        Params params{bytes};
        try {
            OPERATIONS[which](params);
        } catch (const ProcessEnded&) {
            resetLink();
        }
    }
    // What the terminal still has to say arrives on its own.
    while (!g_queue.empty() && connectionState() == CONNECTION_UP) {
        Queued q = std::move(g_queue.front());
        g_queue.pop_front();
        if (auto packet = packetOf(q.kind == KIND_REPLY ? replyActionFor(g_lastRequest) : q.code, q.payload))
            deliverClientPacket(packet.get());
    }
    resetRemoteLayer();
    return 0;
}
