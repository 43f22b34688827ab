/*
 * Carries the conversation between the interpreter and its terminal: arguments become packets, and
 * incoming packets become filled outputs or handler calls. A caller sends with CallFunctionRemote
 * and waits with ReceiveFunctionRemote, which serves the terminal's own requests until the awaited
 * reply comes. Packets go either to a terminal library in this process, which answers through
 * deliverClientPacket and a one-packet inbox, or through the hooks of a client/server link. Both
 * ways share one RemoteState holding the link state, counters and hooks. A malformed packet marks
 * the link failed, after which nextPacket hands out nothing more.
 */
#include "zqs/link/remote.h"

#include "zqs/platform/crash.h"
#include "zqs/runtime/fatal.h"
#include "zqs/runtime/processexit.h"
#include "zqs/shared/dates.h"
#include "zqs/shared/errnums.h"
#include "zqs/shared/hookregistry.h"
#include "zqs/shared/log.h"
#include "zqs/shared/parkedwait.h"
#include "zqs/shared/printcalls.h"
#include "zqs/shared/syserr.h"
#include "zqs/shared/zqassert.h"

#include <cmath>
#include <cstring>
#include <ctime>
#include <memory>

namespace zq::server {
namespace {

struct RemoteState {
    int connection = CONNECTION_UP;
    // Seconds since 1970 at which the link went from another state to failed; 0 until that first
    // happens.
    double failureTime = 0;
    // Raised for each request sent and lowered for each reply dispatched, awaited or not.
    int pendingCalls = 0;
    RemoteStatistics statistics;
    ClientPlatform platform;
    std::int32_t keystroke = 0;
    RemoteRequestHooks hooks;
    InProcessTerminal terminal;
    ClientServerLink link;
    std::unique_ptr<SocketPacket> inbox; // stand-alone mode only
    std::uint32_t resyncSkip = 0;        // backlog packets already counted as received
};

RemoteState& state()
{
    // Built on first use, so hooks can be installed even while other static objects are still
    // being constructed.
    static RemoteState s;
    return s;
}

ZQ_HOOK_TABLE(RemoteRequestHooks, state().hooks, ZQ_HOOK(currentLine), ZQ_HOOK(loginName), ZQ_HOOK(programPosition),
              ZQ_HOOK(programRunning), ZQ_HOOK(closeWhileRunning), ZQ_HOOK(runShellCommand), ZQ_HOOK(sendFileData),
              ZQ_HOOK(printScreen), ZQ_HOOK(currentDays),
              ZQ_HOOK(helpKey),
              ZQ_HOOK(errorVariable),
              ZQ_HOOK(pollDebugger));
ZQ_HOOK_TABLE(InProcessTerminal, state().terminal, ZQ_HOOK(transferMessage), ZQ_HOOK(receiveMessage));
constexpr const char* NO_CLIENT_SERVER =
    "filled when a CLIENT_SERVER: start has accepted TLS from the terminal; a stand-alone start hands packets to "
    "the terminal library in this process instead";
ZQ_HOOK_TABLE(ClientServerLink, state().link, ZQ_HOOK(send, NO_CLIENT_SERVER), ZQ_HOOK(waitForData, NO_CLIENT_SERVER),
              ZQ_HOOK(takePacket, NO_CLIENT_SERVER), ZQ_HOOK(acknowledge, NO_CLIENT_SERVER));

// Both callbacks are needed; with one alone the terminal does not count as in-process.
bool inProcess() { return state().terminal.transferMessage && state().terminal.receiveMessage; }

// An in-process terminal wins when both are installed. waitForData and acknowledge are not
// required here, so their callers test them separately.
bool clientServer() { return !inProcess() && state().link.send && state().link.takePacket; }

// Gives an empty text for an unknown code, so that the result can go straight to a %s.
const char* nameOf(std::int32_t code)
{
    const char* name = actionName(code);
    return name ? name : "";
}

void markLinkFailed()
{
    RemoteState& s = state();
    // Repeated failures keep the time of the first one.
    if (s.connection != CONNECTION_FAILED) {
        s.connection = CONNECTION_FAILED;
        s.failureTime = double(std::time(nullptr));
    }
}

// A packet the other side should never have sent us in that form.
int linkFailure(const char* what, std::int32_t code)
{
    logMessage(0, "Client link failure: %s in %s[%i].", what, nameOf(code), int(code));
    markLinkFailed();
    return CONNECTION_FAILED;
}

void countPacket(bool sent, std::int32_t code, std::uint32_t length)
{
    RemoteStatistics& st = state().statistics;
    // The per-action tables are indexed from FIRST_ACTION_CODE. A code outside the range would
    // index past them, so it enters only the totals.
    if (code >= FIRST_ACTION_CODE && code <= LAST_ACTION_CODE) {
        int i = code - FIRST_ACTION_CODE;
        (sent ? st.sentCount : st.receivedCount)[i]++;
        (sent ? st.sentBytes : st.receivedBytes)[i] += length;
    }
    (sent ? st.sentTotal : st.receivedTotal)++;
    (sent ? st.sentBytesTotal : st.receivedBytesTotal) += length;
    // Droppable actions stay out of both sequence numbers, and a received one does not use up
    // resyncSkip either.
    if (isDroppableAction(code))
        return;
    // countResyncBacklog has already added these packets to receivedSequence, so each of them
    // lowers the skip instead of being counted twice.
    if (!sent && state().resyncSkip > 0)
        state().resyncSkip--;
    else
        (sent ? st.sentSequence : st.receivedSequence)++;
}

// ---- reply unpacking ----------------------------------------------------------------------

// Unpacks one reply into the caller's outputs. Every argument that is used is
// checked for its kind and size first; false means the reply is malformed.
class ReplyUnpacker {
public:
    // Neither member owns its data: m_args is a reference and the initializer list points at the
    // caller's array. The unpacker must therefore not outlive the call that made it.
    ReplyUnpacker(const RemoteArgs& args, std::initializer_list<RemoteOut> outs) : m_args(args), m_outs(outs) {}

    bool run(std::int32_t code);

private:
    // Null means that the caller did not ask for output n: the list is too short, the entry is
    // NONE or it has no target. The setters then skip it silently, so callers may leave outputs
    // out.
    const RemoteOut* out(int n) const
    {
        // n counts from 1, as the outputs are named.
        if (n < 1 || std::size_t(n) > m_outs.size())
            return nullptr;
        const RemoteOut* o = m_outs.begin() + (n - 1);
        return o->kind == RemoteOut::Kind::NONE || !o->target ? nullptr : o;
    }
    const RemoteOut* outOf(int n, RemoteOut::Kind kind) const
    {
        const RemoteOut* o = out(n);
        if (!o)
            return nullptr;
        // A wrong kind is a fault of the calling unit, not of the peer.
        ZQ_ASSERT(o->kind == kind);
        // Tested again after the assertion, so a target of another type is not written even when
        // execution goes on past it.
        return o->kind == kind ? o : nullptr;
    }

    // The kind is tested before the array is read. On false, v keeps its old value.
    bool needInt(int i, std::int32_t& v)
    {
        if (!m_args.isInteger(i))
            return false;
        v = m_args.ints[i];
        return true;
    }
    void setInt(int n, std::int32_t v)
    {
        if (const RemoteOut* o = outOf(n, RemoteOut::Kind::INT32))
            *static_cast<std::int32_t*>(o->target) = v;
    }
    void setInt64(int n, std::int64_t v)
    {
        if (const RemoteOut* o = outOf(n, RemoteOut::Kind::INT64))
            *static_cast<std::int64_t*>(o->target) = v;
    }
    // Copies argument i as bytes; false when it does not fit the output.
    bool copyBytes(int n, int i)
    {
        std::uint32_t len = m_args.bytesLength(i);
        const RemoteOut* o = outOf(n, RemoteOut::Kind::BYTES);
        // An output nobody asked for is not an error of the reply.
        if (!o)
            return true;
        // A negative capacity must be caught before the cast, which would turn it into a huge
        // unsigned number and let any length through.
        if (o->capacity < 0 || len > std::uint32_t(o->capacity))
            return false;
        if (len)
            std::memcpy(o->target, m_args.bytesAt(i), len);
        if (o->used)
            *o->used = std::int32_t(len);
        return true;
    }
    // Argument i as a text: up to its first zero or its end; empty when absent.
    std::string textOf(int i) const
    {
        std::uint32_t len = m_args.bytesLength(i);
        if (!len)
            return {};
        const char* p = reinterpret_cast<const char*>(m_args.bytesAt(i));
        // The bytes 'a', 'b', 0, 'c' give "ab"; without a zero the whole argument is taken.
        const void* zero = std::memchr(p, 0, len);
        return std::string(p, zero ? std::size_t(static_cast<const char*>(zero) - p) : len);
    }
    // Uses out instead of outOf because two kinds are accepted. A STRING output takes the whole
    // text; a TEXT output is cut to fit and still ends in a zero: with capacity 8, "printer-one"
    // becomes "printer".
    void setText(int n, const std::string& text)
    {
        const RemoteOut* o = out(n);
        if (!o)
            return;
        if (o->kind == RemoteOut::Kind::STRING) {
            *static_cast<std::string*>(o->target) = text;
        } else if (o->kind == RemoteOut::Kind::TEXT && o->capacity > 0) {
            std::size_t n2 = std::min<std::size_t>(text.size(), std::size_t(o->capacity - 1));
            std::memcpy(o->target, text.data(), n2);
            static_cast<char*>(o->target)[n2] = 0;
        } else {
            ZQ_ASSERT(o->kind == RemoteOut::Kind::STRING || o->kind == RemoteOut::Kind::TEXT);
        }
    }
    // An unwanted record passes without its bytes being looked at, while a wanted one without a
    // decoder counts as malformed.
    bool decodeRecordInto(int n, int i)
    {
        const RemoteOut* o = outOf(n, RemoteOut::Kind::RECORD);
        if (!o)
            return true;
        return o->decode && o->decode(m_args.bytesAt(i), m_args.bytesLength(i), o->target);
    }
    // An 8-byte big-endian argument; absent is 0 when the status reports failure.
    bool big64(int i, std::int32_t status, std::int64_t& v)
    {
        if (m_args.bytesLength(i) == 8) {
            v = std::int64_t(readBigEndian64(m_args.bytesAt(i)));
            return true;
        }
        v = 0;
        // With status 0 an absent value is malformed, and a length such as 4 is malformed whatever
        // the status.
        return m_args.bytesLength(i) == 0 && status != 0;
    }

    bool fileEntries(int n, int i, std::uint32_t& count);
    bool clientPlatformReply();

    const RemoteArgs& m_args;
    std::initializer_list<RemoteOut> m_outs;
};

bool ReplyUnpacker::fileEntries(int n, int i, std::uint32_t& count)
{
    SerializeArray array;
    if (m_args.bytesLength(i) && !array.readFrom(m_args.bytesAt(i), m_args.bytesLength(i)))
        return false;
    // Decoded into a local list and moved out at the end, so a bad element leaves the caller's
    // list as it was. An element of length 0 keeps a default entry, which keeps the list and the
    // count in step.
    std::vector<FileEntry> entries(array.count());
    for (std::uint32_t k = 0; k < array.count(); ++k) {
        const SerializeObject& e = array.element(k);
        if (e.length() && !readFileEntry(e.data(), e.length(), entries[k]))
            return false;
    }
    count = array.count();
    if (const RemoteOut* o = outOf(n, RemoteOut::Kind::FILE_ENTRIES))
        *static_cast<std::vector<FileEntry>*>(o->target) = std::move(entries);
    return true;
}

// The answer goes into the shared state, where clientPlatform() reads it, and not into the
// caller's outputs. Argument 0 is the platform, 1 to 6 are the info texts and 7 is optional;
// hasExtra tells an empty extra text from an absent or null one.
bool ReplyUnpacker::clientPlatformReply()
{
    ClientPlatform p;
    p.platform = textOf(0);
    for (int k = 0; k < 6; ++k)
        p.info[k] = textOf(1 + k);
    p.hasExtra = m_args.has(7) && !m_args.isNull(7);
    if (p.hasExtra)
        p.extra = textOf(7);
    state().platform = std::move(p);
    return true;
}

// Replies that are empty or hold one integer are settled by their shape; the others need their own
// case below. False makes dispatchRemoteMessage fail the link. Some cases write outputs before a
// later check fails, so a caller must not use them after an error.
bool ReplyUnpacker::run(std::int32_t code)
{
    std::int32_t st = 0, v1 = 0;
    switch (replyShape(code)) {
    case ReplyShape::EMPTY:
        return true;
    case ReplyShape::ONE_INTEGER: // out1 <- the answer
        if (!needInt(0, st))
            return false;
        setInt(1, st);
        return true;
    case ReplyShape::OTHER:
        break;
    }
    switch (code) {
    // out1 <- the result, out2 <- the status.
    case LOCK_FILE_RET:
    case UNLOCK_FILE_RET:
    case TRUNCATE_FILE_RET:
    case IS_REGULAR_FD_RET:
    case MKDIR_RET:
    case RMDIR_RET:
    case RENAME_FILE_RET:
    case IS_REGULAR_NAME_RET:
    case SET_FILE_TIME_RET:
    case CLOSE_FILE_RET:
    case WRITE_FILE_RET:
    case OPEN_FILE_RET:
        // The wire order is the reverse of the output order: the status comes first. Arguments 0
        // and 12 set out1 to 12 and out2 to 0.
        if (!needInt(0, st) || !needInt(1, v1))
            return false;
        setInt(1, v1);
        setInt(2, st);
        return true;

    // out1 (64-bit) <- a1, out2 <- the status.
    case GET_FILE_SIZE_RET:
    case SEEKFILE_RET: {
        std::int64_t v = 0;
        if (!needInt(0, st) || !big64(1, st, v))
            return false;
        setInt64(1, v);
        setInt(2, st);
        return true;
    }

    // out1 <- result, out2 (64-bit file time) <- seconds since 1970 in a2, out3 <- status.
    case GET_FILE_TIME_RET: {
        if (!needInt(0, st) || !needInt(1, v1))
            return false;
        std::int64_t fileTime = 0;
        if (m_args.bytesLength(2) == 8) {
            std::uint64_t bits = readBigEndian64(m_args.bytesAt(2));
            double seconds;
            std::memcpy(&seconds, &bits, 8);
            // The limit keeps the conversion within 64 bits: 9.0e11 seconds times 10000000 is
            // 9.0e18, and adding the offset gives about 9.12e18, still below the maximum of about
            // 9.22e18. Second 0 becomes 116444736000000000 and second 1.5 becomes
            // 116444736015000000.
            if (!std::isfinite(seconds) || std::fabs(seconds) > 9.0e11)
                return false;
            fileTime = std::int64_t(seconds * 10000000.0) + 116444736000000000LL;
        } else if (m_args.bytesLength(2) != 0 || st == 0) {
            // An absent time is accepted only with a failure status, and the caller then gets a
            // file time of 0.
            return false;
        }
        setInt(1, v1);
        setInt64(2, fileTime);
        setInt(3, st);
        return true;
    }

    case FILE_ISDIRECTORY_RET:
    case DELETE_FILE_RET:
        if (!needInt(0, st))
            return false;
        // The result is required only on success; a failed call may leave it out, and out1 is then
        // forced to -1.
        if (st == 0 && !needInt(1, v1))
            return false;
        setInt(2, st);
        setInt(1, st != 0 ? -1 : v1);
        return true;

    case FILE_SPACE_RET: {
        std::int64_t v = 0;
        if (!needInt(0, st) || !big64(1, st, v))
            return false;
        // The 64-bit number goes to out2 here, unlike the file size above, because out1 only says
        // whether the call worked.
        setInt64(2, v);
        setInt(3, st);
        setInt(1, st != 0 ? -1 : 0);
        return true;
    }

    // out1 <- 0/-1, out2 <- the entries, out3 <- their count, out4 <- status.
    case FIND_FILES_RET: {
        if (!needInt(0, st))
            return false;
        setInt(4, st);
        if (st != 0) {
            // The caller's list is emptied on failure, so entries of an earlier search cannot be
            // taken for results of this one.
            if (const RemoteOut* o = outOf(2, RemoteOut::Kind::FILE_ENTRIES))
                static_cast<std::vector<FileEntry>*>(o->target)->clear();
            setInt(3, 0);
            setInt(1, -1);
            return true;
        }
        std::uint32_t count = 0;
        if (!fileEntries(2, 1, count))
            return false;
        setInt(3, std::int32_t(count));
        setInt(1, 0);
        return true;
    }

    // out1 <- bytes read, out2 <- the bytes (capacity), out3 <- status.
    case READ_FILE_RET:
        if (!needInt(0, st) || !needInt(1, v1))
            return false;
        setInt(1, v1);
        setInt(3, st);
        // A result of -1 is a failed read: the buffer stays untouched and the reply is still well
        // formed. Otherwise bytes beyond the buffer's capacity make it malformed.
        return v1 == -1 || copyBytes(2, 2);

    // out1 <- status (-1 on failure), out2 <- the path (capacity), out4 <- error.
    case FIND_FULL_PATH_RET: {
        if (!needInt(0, st))
            return false;
        setInt(1, st);
        setInt(4, st);
        if (st != 0) {
            setInt(1, -1);
            return true;
        }
        const RemoteOut* o = outOf(2, RemoteOut::Kind::BYTES);
        // Checked ahead of copyBytes, which would treat a long path as a malformed reply and fail
        // the link. A path of 120 bytes for a buffer of 100 instead gives out1 -1 and
        // ERR_FILE_NAME_TOO_LONG in out4.
        if (o && std::uint32_t(o->capacity < 0 ? 0 : o->capacity) < m_args.bytesLength(1)) {
            setInt(4, ERR_FILE_NAME_TOO_LONG);
            setInt(1, -1);
            return true;
        }
        return copyBytes(2, 1);
    }

    // out1 <- the value of a1, out2 <- status.
    case GET_PRINTER_LIST_RET:
        if (!needInt(0, st))
            return false;
        setInt(2, st);
        // Only a negative status means there is no value; a positive one still carries it.
        if (st >= 0) {
            if (const RemoteOut* o = outOf(1, RemoteOut::Kind::VALUE))
                return readWireValue(m_args.bytesAt(1), m_args.bytesLength(1), *static_cast<WireValue*>(o->target));
        }
        return true;

    // The printer replies are read through the table both sides share.
    case PRINTER_SPOOL_RET: {
        PrinterSpoolReply reply;
        if (!readPrinterSpoolReply(m_args, reply))
            return false;
        setInt(1, reply.result);
        return copyBytes(2, printcall::SPOOLED_FILE);
    }

    // out1 <- status, out2 <- the job; on success out3 <- the chosen
    // printer, out4/out5 <- the two printer properties.
    case PRINTER_OPEN_RET: {
        PrinterOpenReply reply;
        if (!readPrinterOpenReply(m_args, reply))
            return false;
        setInt(1, reply.result);
        setInt(2, reply.job);
        // On failure out3, out4 and out5 keep what the caller had in them.
        if (reply.result == 0) {
            if (!copyBytes(3, printcall::OPENED_PRINTER))
                return false;
            setInt(4, reply.paperBin);
            setInt(5, reply.mediaType);
        }
        return true;
    }

    // out1 <- status, out2 <- len1; the bytes themselves go through a view.
    case PLX_PROPERTY_RET:
    case PLX_INVOKE_RET:
        if (!needInt(0, st))
            return false;
        setInt(1, st);
        setInt(2, std::int32_t(m_args.bytesLength(1)));
        return true;

    case SESSIONID_RET: {
        std::int32_t v2 = 0;
        if (!needInt(0, st) || !needInt(1, v1) || !needInt(2, v2))
            return false;
        setInt(1, st);
        setInt(2, v1);
        setInt(3, v2);
        return true;
    }

    case GET_FONT_NAME_RET:
        setText(1, textOf(0));
        return true;

    // out1 <- status, out2 <- the bytes (capacity), out3 <- their length.
    case GET_ENV_VALUE_RET:
    case GET_ENV_OPEN_RET:
        if (!needInt(0, st))
            return false;
        setInt(1, st);
        // Set to 0 first, so a failure or an empty value reads as length 0 while the caller's
        // buffer stays untouched.
        setInt(3, 0);
        if (st == 0 && m_args.bytesLength(1) > 0) {
            if (!copyBytes(2, 1))
                return false;
            setInt(3, std::int32_t(m_args.bytesLength(1)));
        }
        return true;

    // out1 <- text length (0 when it does not fit), out2 <- the bytes (capacity).
    case MENUGETDATA_RET: {
        std::uint32_t len = m_args.bytesLength(0);
        const RemoteOut* o = outOf(2, RemoteOut::Kind::BYTES);
        // A buffer that is too small gives length 0 and not a malformed reply. When the bytes fit,
        // out1 counts up to the first zero: 'A', 'B', 0, 0 copies four bytes and reports 2.
        if (len > 0 && o && o->capacity >= 0 && std::uint32_t(o->capacity) >= len) {
            copyBytes(2, 0);
            setInt(1, std::int32_t(textOf(0).size()));
        } else {
            setInt(1, 0);
        }
        return true;
    }

    case MENUINPUTINFO_RET:
    case STATUSFONTS_RET:
        // The elements go to the operand stack or the STATUS output: a view does it.
        setInt(1, 0);
        return true;

    case CURWINDOW_RET:
        if (!needInt(0, st) || !needInt(1, v1))
            return false;
        setInt(1, st);
        setInt(2, v1);
        return true;

    // out1 <- status, out2 <- table of four: x, y, width, height.
    case MONITOR_INFO_RET:
        if (!needInt(0, st))
            return false;
        setInt(1, st);
        if (st == 0 && m_args.bytesLength(1) > 0) {
            const RemoteOut* o = outOf(2, RemoteOut::Kind::INT64_TABLE);
            std::int64_t table[4];
            if (!readWindowInfoReply(m_args.bytesAt(1), m_args.bytesLength(1), table, 4))
                return false;
            // The table is decoded locally first, so the reply is checked even when nobody wants
            // it, and an output with fewer than four entries is left alone instead of overrun.
            if (o && o->capacity >= 4)
                std::memcpy(o->target, table, sizeof table);
        }
        return true;

    case FILEDIALOG_RET:
        if (!needInt(0, st))
            return false;
        setInt(1, st);
        setText(2, textOf(1));
        return true;

    case MAINWINDOW_RET:
    case SCREEN_OPEN_RET:
        // An empty record is accepted and leaves the output as the caller prepared it.
        return m_args.bytesLength(0) == 0 || decodeRecordInto(1, 0);

    // The font reference (face id 2, flags 2) goes into both attribute entries.
    case CONFIG_ATTRIBUTE_RET: {
        // Two big-endian 16-bit numbers: the bytes 0, 5, 0, 1 mean face 5 and flags 1.
        if (m_args.bytesLength(0) != 4)
            return false;
        std::uint16_t face = readBigEndian16(m_args.bytesAt(0));
        std::uint16_t flags = readBigEndian16(m_args.bytesAt(0) + 2);
        for (int n = 1; n <= 2; ++n)
            if (const RemoteOut* o = outOf(n, RemoteOut::Kind::RECORD)) {
                // Only the two font fields are written, so the rest of the entry survives. No
                // decoder is involved, so the caller must pass an AttributeEntry as the target.
                auto* a = static_cast<AttributeEntry*>(o->target);
                a->fontFace = face;
                a->fontFlags = flags;
            }
        return true;
    }

    case GETFIELDSCONFIG_RET:
        // Here an empty record is malformed, because the length must match exactly.
        return m_args.bytesLength(0) == FieldsConfig::WIRE_SIZE && decodeRecordInto(1, 0);

    // out1 <- the table (its capacity is the number of entries asked for).
    case GET_WINDOW_INFO_RET: {
        const RemoteOut* o = outOf(1, RemoteOut::Kind::INT64_TABLE);
        if (m_args.bytesLength(0) == 0) {
            // The capacity counts 64-bit entries, hence the factor 8. An empty reply clears the
            // whole table so that no old values remain.
            if (o && o->capacity > 0)
                std::memset(o->target, 0, std::size_t(o->capacity) * 8);
            return true;
        }
        // With no table to fill, the reply is still checked for being made of whole 64-bit
        // numbers.
        if (!o)
            return m_args.bytesLength(0) % 8 == 0;
        return readWindowInfoReply(m_args.bytesAt(0), m_args.bytesLength(0), static_cast<std::int64_t*>(o->target),
                                   std::uint32_t(o->capacity < 0 ? 0 : o->capacity));
    }

    case READ_SCREEN_RET: {
        std::string text;
        // The text is a counted string inside a serialized object, so it may contain zeros that
        // textOf would stop at. An absent argument gives an empty text.
        if (m_args.bytesLength(0) && !SerializeObject(m_args.bytesAt(0), m_args.bytesLength(0)).toCountedString(text))
            return false;
        setText(1, text);
        return true;
    }

    // out1 <- status, out2 <- the rectangle when present; the values through a view.
    case DLLCALL_RET:
        if (!needInt(0, st))
            return false;
        setInt(1, st);
        return m_args.bytesLength(1) == 0 || decodeRecordInto(2, 1);

    // out1 <- status, out2 <- input state; the values through a view.
    case FIELDS_RET:
        if (!needInt(0, st))
            return false;
        setInt(1, st);
        return m_args.bytesLength(1) == 0 || decodeRecordInto(2, 1);

    // out1 <- status, out2 <- window block, out3 <- the text, out4 <- int4,
    // out5 <- input state.
    case LINPUT_RET: {
        std::int32_t v4 = 0;
        // Argument and output numbers do not run in step: arguments 0 and 4 go to out1 and out4, 1
        // to out2, 2 to out5 and 3 to out3. Both integers are required; the other three may be
        // absent.
        if (!needInt(0, st) || !needInt(4, v4))
            return false;
        setInt(1, st);
        setInt(4, v4);
        if (m_args.bytesLength(1) && !decodeRecordInto(2, 1))
            return false;
        if (m_args.bytesLength(2) && !decodeRecordInto(5, 2))
            return false;
        std::string text;
        if (m_args.bytesLength(3) && !SerializeObject(m_args.bytesAt(3), m_args.bytesLength(3)).toCountedString(text))
            return false;
        setText(3, text);
        return true;
    }

    case SCREEN_RET:
        if (!needInt(0, st))
            return false;
        setInt(1, st);
        return m_args.bytesLength(1) == 0 || decodeRecordInto(2, 1);

    case MAKE_SYNC_PATH_RET:
        setText(1, textOf(0));
        return true;

    case GET_CLIENT_PLATFORM_RET:
        return clientPlatformReply();

    case GET_PLATFORM_CONFIG_RET:
        for (int k = 0; k < 4; ++k)
            setText(k + 1, textOf(k));
        return true;

    default:
        // A code without a case counts as a malformed reply and fails the link.
        return false;
    }
}

// ---- requests and notifications of the terminal -----------------------------------------

int handleTerminalPacket(std::int32_t code, const RemoteArgs& a)
{
    // Requests are answered even when their hook is not installed, while the ASYNC codes get no
    // answer. The replies go out through CallFunctionRemote, so this runs nested inside whatever
    // wait received the packet.
    RemoteState& s = state();
    const RemoteRequestHooks& h = s.hooks;
    switch (code) {
    case VERIFY_MESSAGES_CALL:
        CallFunctionRemote(VERIFY_MESSAGES_RET);
        return 0;
    case ZQCLIENTCLOSE_CALL: {
        std::int32_t exitCode = a.intAt(0);
        // Answered first, because exitNormally may end the process before anything more is sent.
        CallFunctionRemote(ZQCLIENTCLOSE_RET);
        bool running = h.programRunning && h.programRunning();
        // Only exit code 0 during a running program is left to the hook. Code 3 while running, or
        // any code with no program running, goes to exitNormally.
        if (running && exitCode == 0) {
            if (h.closeWhileRunning)
                h.closeWhileRunning();
        } else {
            exitNormally(exitCode);
        }
        return 0;
    }
    case KEYBOARDSHELL_CALL: {
        const char* command = a.textAt(0);
        // Without a command nothing is run, but the terminal still gets its reply.
        if (command && h.runShellCommand)
            h.runShellCommand(command, a.intAt(1) ? 11 : 3);
        CallFunctionRemote(KEYBOARDSHELL_RET);
        return 0;
    }
    case GETPICTUREDATA_CALL:
    case GET_SYSTEM_PICTURE_CALL:
    case GET_PDF_DATA_CALL: {
        std::int32_t reply = replyActionFor(code);
        const char* name = a.textAt(0);
        // The hook is given the reply code and has to send the answer itself. Without a hook or a
        // name the answer is sent here as null data with an error number: 4152 if there was a
        // name, 4620 if not.
        if (h.sendFileData && name)
            h.sendFileData(name, reply);
        else
            CallFunctionRemote(reply, {remoteNull(), remoteInt(name ? 4152 : 4620)});
        return 0;
    }
    case PRINTSCREEN_CALL:
        if (h.printScreen)
            h.printScreen(a.intAt(0), a.intAt(1), a);
        CallFunctionRemote(PRINTSCREEN_RET);
        return 0;
    case GETCURRENTDAYS_CALL: {
        double days = h.currentDays ? h.currentDays() : currentDays(DateSettings());
        // The fraction of the day is dropped downwards: 20000.75 is sent as 20000.
        CallFunctionRemote(GETCURRENTDAYS_RET, {remoteInt(std::int32_t(std::floor(days)))});
        return 0;
    }
    case CTRLYHELP_CALL:
        if (!h.helpKey)
            logMessage(2, "The help key is not handled: this build has no help key handling");
        CallFunctionRemote(CTRLYHELP_RET, {remoteInt(h.helpKey ? h.helpKey() : 0)});
        return 0;
    case UNATTENDED_INPUT_CALL: {
        const char* program = "";
        // These starting values keep the log line printable when no hook supplies a position.
        int line = 0, clause = 0;
        if (h.programPosition)
            h.programPosition(&program, &line, &clause);
        const char* text = a.textAt(0);
        logMessage(0, "Input attempted in unattended mode while processing %s.  Program %s, line %i:%i",
                   text ? text : "", program ? program : "", line, clause);
        CallFunctionRemote(UNATTENDED_INPUT_RET);
        return 0;
    }
    case KEEP_ALIVE_ASYNC:
        return 0;
    case KEYBOARD_MOUSE_ASYNC:
        g_keyAvailable = true;
        return 0;
    case CLIENT_TERMINATING_ASYNC:
        // The packet itself was handled, so 0 is returned; a caller still waiting for a reply is
        // stopped by the failed state at its next call of nextPacket.
        markLinkFailed();
        return 0;
    case SET_UKNOWN_ERR_ASYNC:
        setUnmappedError(a.intAt(0), UNMAPPED_KIND_CLIENT);
        setLastSystemError(a.intAt(0));
        return 0;
    case ERROR_VARIABLE_ASYNC:
        if (h.errorVariable)
            h.errorVariable(a.intAt(0), a.intAt(1));
        return 0;
    case LOG_EVENT_ASYNC: {
        const char* text = a.textAt(1);
        logMessage(a.intAt(0), "client user %s message %s", h.loginName ? h.loginName() : "", text ? text : "");
        return 0;
    }
    case KEYSTROKE_VALUE_ASYNC:
        s.keystroke = a.intAt(0);
        return 0;
    default:
        return linkFailure("a code without a handler", code);
    }
}

// Acts on one received packet; outs are the awaited reply's outputs (a reply
// nobody awaits is only counted). Returns 0, or the failed state for a malformed packet.
int dispatchRemoteMessage(const SocketPacket& packet, bool awaited, std::initializer_list<RemoteOut> outs)
{
    std::int32_t code = packet.getMessageId();
    RemoteArgs args;
    if (parseRemotePacket(packet, args) != REMOTE_PAYLOAD_OK)
        return linkFailure("a malformed payload", code);
    if (isReplyAction(code)) {
        // The test keeps the count from going below 0 when a reply arrives that no counted request
        // asked for.
        if (state().pendingCalls > 0)
            state().pendingCalls--;
        // An unknown reply fails the link even when nobody awaits it.
        if (!actionName(code))
            return linkFailure("an unknown reply", code);
        if (!awaited)
            return 0; // nobody awaits it: counted and acknowledged only
        ReplyUnpacker unpacker(args, outs);
        if (!unpacker.run(code))
            return linkFailure("a malformed reply", code);
        // Views run only after the unpacker has accepted the reply. args is local to this call, so
        // a view has to take what it needs before it returns.
        for (const RemoteOut& o : outs)
            if (o.kind == RemoteOut::Kind::VIEW && o.view)
                o.view(args, o.target);
        return 0;
    }
    return handleTerminalPacket(code, args);
}

int dispatchReceivedPacket(const SocketPacket& packet, bool awaited, std::initializer_list<RemoteOut> outs)
{
    std::int32_t code = packet.getMessageId();
    // Acknowledged and counted before it is handled, since a handler can send packets of its own
    // or end the process. A malformed packet is therefore counted as well.
    if (state().link.acknowledge)
        state().link.acknowledge(code);
    countPacket(false, code, packet.getLength());
    return dispatchRemoteMessage(packet, awaited, outs);
}

// The next packet to handle; null with the state to report when none comes.
SocketPacket* nextPacket(bool wait, int& result)
{
    RemoteState& s = state();
    result = CONNECTION_UP;
    // A link that is not up yields nothing, even if a packet is still waiting in the inbox.
    if (s.connection != CONNECTION_UP) {
        result = s.connection;
        return nullptr;
    }
    if (inProcess()) {
        // The terminal answers synchronously; an empty inbox means no answer came.
        if (!s.inbox)
            result = CONNECTION_FAILED;
        // Ownership passes to the caller and the inbox is empty again. There is no waiting in this
        // mode.
        return s.inbox.release();
    }
    if (clientServer()) {
        // With wait false the link is only asked for a packet it already has.
        if (wait && s.link.waitForData) {
            int r = s.link.waitForData();
            if (r != 0) {
                result = r;
                return nullptr;
            }
        }
        SocketPacket* p = s.link.takePacket();
        // The caller returns this result as its own, so a missing packet must not be reported as a
        // link that is up.
        if (!p)
            result = s.connection != CONNECTION_UP ? s.connection : CONNECTION_FAILED;
        return p;
    }
    result = CONNECTION_FAILED;
    return nullptr;
}

} // namespace

// ---- public ------------------------------------------------------------------------

int CallFunctionRemote(std::int32_t action, std::initializer_list<RemoteArg> list)
{
    RemoteArgs args;
    int filled = fillRemoteArgs(args, list);
    if (filled == REMOTE_PAYLOAD_TOO_MANY_ARGS) {
        assertionFailed("parms <= MAX_REMOTE_ARGS", "zqs/remoteargs", __LINE__);
        return -1;
    }
    if (filled != REMOTE_PAYLOAD_OK) {
        assertionFailed("lengths[i]", "zqs/remoteargs", __LINE__);
        return -1;
    }
    RemoteState& s = state();
    int line = s.hooks.currentLine ? s.hooks.currentLine() : 0;
    SocketPacket* packet = buildRemotePacket(action, args, line);
    if (!packet)
        return -1;
    // Counted before sending, so the number already includes this call while an in-process
    // terminal runs inside sendRemotePacket.
    if (isRequestAction(action))
        s.pendingCalls++;
    return sendRemotePacket(packet);
}

int sendRemotePacket(SocketPacket* packet)
{
    // The packet is taken over on every path, refusals included, so callers must not use or free
    // it afterwards.
    std::unique_ptr<SocketPacket> owned(packet);
    if (!packet)
        return -1;
    std::int32_t code = packet->getMessageId();
    // Until the handshake has matched the versions, only the actions it permits may be sent; the
    // packet is then dropped and the link state stays as it was.
    if (!versionMatched() && !isAllowedBeforeVersionMatch(code)) {
        char text[200];
        std::snprintf(text, sizeof text, "Bad action %i %s before version match established.", int(code),
                      nameOf(code));
        logMessage(0, "%s", text);
        assertionFailed(text, "zqs/remote", __LINE__);
        return -1;
    }
    RemoteState& s = state();
    // A client/server link still gets packets while it is marked failed; what becomes of them is
    // up to its send hook.
    if (s.connection == CONNECTION_FAILED && !clientServer()) {
        logMessage(8, "Link failed: %s[%i] not sent.", nameOf(code), int(code));
        return -1;
    }
    countPacket(true, code, packet->getLength());
    if (inProcess()) {
        // The packet remains owned here and is freed on return, so the terminal library must not
        // keep the pointer. The link below is handed ownership instead.
        transferToClient(packet);
        return 0;
    }
    if (clientServer()) {
        s.link.send(owned.release());
        return 0;
    }
    logMessage(8, "No terminal link: %s[%i] not sent.", nameOf(code), int(code));
    return -1;
}

// Waiting for one reply, it may first handle a keep-alive and a request for the current days, then
// fill outs from the reply and return. With awaited 0 it handles a single packet without waiting
// for data.
int ReceiveFunctionRemote(std::int32_t awaited, std::initializer_list<RemoteOut> outs)
{
    for (;;) {
        int result = CONNECTION_UP;
        std::unique_ptr<SocketPacket> packet(nextPacket(awaited != 0, result));
        if (!packet)
            return result;
        std::int32_t c = packet->getMessageId();
        if (awaited != 0 && isReplyAction(c) && c != awaited) {
            if (fatalSuppressLevel() == 0) {
                // A terminal answering the wrong request cannot be trusted
                // with the rest of the conversation.
                logMessage(0, "Reply actions do not match received %i, expected %i", int(c), int(awaited));
                markLinkFailed();
                return CONNECTION_FAILED;
            }
            // While fatal errors are suppressed, a reply to another request is counted as stray
            // and the wait goes on.
            state().statistics.strayReplies++;
        }
        int r = 0;
        if (c == awaited)
            r = dispatchReceivedPacket(*packet, true, outs);
        else if (fatalSuppressLevel() >= 2 || c == KEYBOARD_RET)
            r = 0; // discarded
        else
            r = dispatchReceivedPacket(*packet, false, {});
        if (r != 0)
            return r;
        // The link state is returned and not 0, because a handler may have marked the link failed
        // while dealing with the packet.
        if (awaited == 0 || c == awaited)
            return state().connection;
    }
}

int connectionState() { return state().connection; }

void setConnectionState(int s)
{
    // Goes through markLinkFailed so that the time is recorded. Leaving the failed state does not
    // clear that time; the next failure replaces it.
    if (s == CONNECTION_FAILED)
        markLinkFailed();
    else
        state().connection = s;
}

double connectionFailureTime() { return state().failureTime; }

// Counts packets ahead of their arrival. With receivedSequence at 10, a backlog of 3 gives 13; the
// next three received packets that are not droppable only bring the skip down to 0, and the fourth
// makes it 14.
void countResyncBacklog(std::uint32_t packets)
{
    state().statistics.receivedSequence += packets;
    state().resyncSkip += packets;
}
void restartPacketSequence()
{
    state().statistics.sentSequence = 0;
    state().statistics.receivedSequence = 0;
    // Must be cleared together with the numbers, or the first packets of the new sequence would be
    // taken for backlog and left uncounted. The totals and per-action counts go on.
    state().resyncSkip = 0;
}
int pendingCallCount() { return state().pendingCalls; }
// A reference to the live counters, not a snapshot: the next packet changes them.
const RemoteStatistics& remoteStatistics() { return state().statistics; }
// Filled when an awaited GET_CLIENT_PLATFORM_RET has been unpacked, and default values before
// that.
const ClientPlatform& clientPlatform() { return state().platform; }
// Raised by KEYBOARD_MOUSE_ASYNC; it stays raised until setKeyAvailable or resetRemoteLayer lowers
// it.
bool g_keyAvailable = false;
void setKeyAvailable(bool available) { g_keyAvailable = available; }
std::int32_t lastKeystrokeValue() { return state().keystroke; }

// Replaces the whole table. To change one hook and keep the others, start from a copy of
// remoteRequestHooks().
void setRemoteRequestHooks(const RemoteRequestHooks& hooks) { state().hooks = hooks; }
const RemoteRequestHooks& remoteRequestHooks() { return state().hooks; }

// Setting both callbacks switches sending and receiving to the in-process way, even if a link is
// installed.
void setInProcessTerminal(const InProcessTerminal& terminal) { state().terminal = terminal; }
bool inProcessTerminalActive() { return inProcess(); }

void setClientServerLink(const ClientServerLink& link) { state().link = link; }

int transferToClient(SocketPacket* packet)
{
    RemoteState& s = state();
    std::int32_t code = packet->getMessageId();
    // The terminal library runs on this thread until it answers (a key, a
    // field, a command line): a wait for the user.
    ParkedWait waiting;
    // waiting lives to the end of the function and so covers both calls into the terminal.
    s.terminal.transferMessage(packet);
    // A reply closes a request of the terminal, so nothing is expected back and receiveMessage is
    // not run.
    if (isReplyAction(code))
        return code - 9908;
    // For other packets, a caller that goes on to wait for a reply needs it in the inbox by now,
    // because nextPacket takes an empty one for a failed link.
    return s.terminal.receiveMessage();
}

int deliverClientPacket(SocketPacket* packet)
{
    BackFromWait back;
    RemoteState& s = state();
    if (!packet)
        return linkFailure("a missing packet", 0);
    // The frame belongs to the terminal library: copy it under the crash
    // guard, so a bad packet object ends in the fatal-error path.
    struct Copy {
        // Carries the input and the result through the single void pointer that the guarded
        // function receives.
        SocketPacket* from;
        SocketPacket* to = nullptr;
    } copying{packet};
    bool crashed = platform::runGuarded(
        [](void* arg) {
            auto* c = static_cast<Copy*>(arg);
            c->to = SocketPacket::copyFrame(c->from->frame());
        },
        &copying);
    if (crashed)
        return linkFailure("an unreadable packet", 0);
    SocketPacket* copy = copying.to;
    std::int32_t code = copy ? copy->getMessageId() : 0;
    // Without a copy there is no message id to report, so the log gets the 32-bit word at offset 4
    // of the original frame.
    if (!copy)
        return linkFailure("an unacceptable frame length", std::int32_t(readBigEndian32(packet->frame() + 4)));
    // The inbox has room for one packet. One that is dropped here was not yet counted or
    // acknowledged.
    if (s.inbox)
        logMessage(2, "An unclaimed %s[%i] from the terminal was dropped.", nameOf(s.inbox->getMessageId()),
                   int(s.inbox->getMessageId()));
    s.inbox.reset(copy);
    // A reply stays in the inbox for the ReceiveFunctionRemote call that awaits it; any other
    // packet is handled right below.
    if (isReplyAction(code))
        return code - 9908;
    FatalSuppressGuard guard(1);
    // Awaiting 0 takes just this packet from the inbox and returns the resulting link state.
    return ReceiveFunctionRemote(0);
}

// C linkage gives a plain symbol name despite the namespace. The result is dropped, but a failure
// remains visible through connectionState().
extern "C" void deliverClientPacketExport(SocketPacket* packet) { deliverClientPacket(packet); }

// Also removes the hooks, the terminal and the link, so they must be installed again before the
// next call; until then sendRemotePacket has nowhere to send and returns -1. An unclaimed inbox
// packet is freed.
void resetRemoteLayer()
{
    RemoteState& s = state();
    s.inbox.reset();
    s.connection = CONNECTION_UP;
    s.failureTime = 0;
    s.pendingCalls = 0;
    s.resyncSkip = 0;
    s.statistics = RemoteStatistics();
    s.platform = ClientPlatform();
    g_keyAvailable = false;
    s.keystroke = 0;
    s.hooks = RemoteRequestHooks();
    s.terminal = InProcessTerminal();
    s.link = ClientServerLink();
}

} // namespace zq::server
