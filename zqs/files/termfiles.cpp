/*
 * Requests about files on the terminal's machine go out as one remote call, and the answer is
 * gathered into a Reply, checked, and only then turned into a return value. Calls that need just
 * an integer go through resultOf; those with a block go through exchange and test the block
 * themselves. Two tables indexed by handle hold what is known of a file between calls: its
 * position and its full path. Opening and closing a handle clear both. A request that may move the
 * position forgets it first and records it again only after a checked reply.
 */
#include "zqs/files/termfiles.h"

#include "zqs/link/remote.h"
#include "zqs/shared/actions.h"
#include "zqs/shared/errnums.h"
#include "zqs/shared/serialize.h"
#include "zqs/shared/syserr.h"

#include <cstring>

namespace zq {
namespace {

using server::CallFunctionRemote;
using server::outView;
using server::ReceiveFunctionRemote;

// The parts of a file reply: the error first, then an integer or blocks.
struct Reply {
    // Set by the view function, so a receive call that succeeds without running the view is still
    // seen as no reply.
    bool arrived = false;
    bool wellFormed = true;
    std::int32_t error = 0;
    bool hasInt1 = false;
    std::int32_t int1 = 0;
    std::vector<std::uint8_t> block[3]; // bytes of arguments 0-2 when they carry bytes
    // An absent block and an empty one both leave the vector empty, so presence is recorded
    // separately.
    bool hasBlock[3] = {false, false, false};
};

// Copies the arguments into the Reply passed as context, so that they can be checked after the
// receive call has returned. A first argument that is no integer marks the whole reply unreadable,
// since without it success cannot be told from failure.
void viewReply(const RemoteArgs& args, void* context)
{
    auto* r = static_cast<Reply*>(context);
    r->arrived = true;
    if (args.isInteger(0))
        r->error = args.intAt(0);
    else
        r->wellFormed = false;
    r->hasInt1 = args.isInteger(1);
    // Read even when argument 1 is not an integer; int1 means something only while hasInt1 is
    // true.
    r->int1 = args.intAt(1);
    for (int i = 0; i < 3; ++i) {
        if (const std::uint8_t* b = args.bytesAt(i)) {
            r->block[i].assign(b, b + args.bytesLength(i));
            r->hasBlock[i] = true;
        }
    }
}

// Sets the error and yields -1 in one expression, so a failing check can be a single return
// statement.
int fail(int e)
{
    setLanguageError(e);
    return -1;
}

// Sends the request and waits for its reply; -1 with 4620 when none came or
// it could not be read. The terminal's error is left in the slot.
int exchange(std::int32_t action, std::initializer_list<RemoteArg> args, Reply& r)
{
    // A result of 0 from here says only that a readable reply came. The terminal may still have
    // refused the request, so callers look at r.error or at the count as well.
    if (CallFunctionRemote(action, args) != 0)
        return fail(ERR_CONNECTION_FAILURE);
    // The typed outputs stay empty: the reply is read whole through the view,
    // which comes after every position a file reply fills.
    if (ReceiveFunctionRemote(replyActionFor(action), {server::outNone(), server::outNone(), server::outNone(),
                                                       server::outNone(), outView(viewReply, &r)}) != 0 ||
        !r.arrived ||
        !r.wellFormed)
        return fail(ERR_CONNECTION_FAILURE);
    // Stored even when it is 0, so a successful request clears an error left by an earlier one.
    setLanguageError(r.error);
    return 0;
}

// The common "error, result" reply.
int resultOf(std::int32_t action, std::initializer_list<RemoteArg> args)
{
    // Three failures end in -1: no reply, an error reported by the terminal (kept in the slot as
    // sent), and a success without its integer, which becomes 4620.
    Reply r;
    if (exchange(action, args, r) != 0)
        return -1;
    if (r.error != 0)
        return -1;
    if (!r.hasInt1)
        return fail(ERR_CONNECTION_FAILURE);
    return r.int1;
}

// A reply whose argument i is an 8-byte block.
bool block64(const Reply& r, int i, std::uint64_t& v)
{
    // The size is tested before decoding because getBigEndian64 reads eight bytes whatever the
    // block holds.
    if (!r.hasBlock[i] || r.block[i].size() != 8)
        return false;
    v = getBigEndian64(r.block[i].data());
    return true;
}

bool checkHandle(int handle)
{
    // Must pass before a handle is used as an index: the position and path tables do no range
    // check of their own.
    if (!isRemoteHandle(handle)) {
        setLanguageError(ERR_INVALID_DESCRIPTOR);
        return false;
    }
    return true;
}

// Where each terminal-side handle's file position stands, as far as our own
// requests moved it (-1: not known). Only this session's requests move a
// handle's position, so a seek to where it stands needs no request.
class Positions {
public:
    Positions() { forgetAll(); }
    std::int64_t at(int handle) const { return known_[slot(handle)]; }
    // Negative values collapse to -1, so at() has one single mark for an unknown position.
    void set(int handle, std::int64_t position) { known_[slot(handle)] = position < 0 ? -1 : position; }
    void forget(int handle) { set(handle, -1); }
    void forgetAll()
    {
        for (std::int64_t& p : known_)
            p = -1;
    }

private:
    // Handle 500 maps to entry 0 and handle 999 to entry 499.
    static std::size_t slot(int handle) { return static_cast<std::size_t>(handle - REMOTE_HANDLE_BASE); }
    std::int64_t known_[REMOTE_HANDLE_LAST - REMOTE_HANDLE_BASE + 1];
};

Positions& positions()
{
    static Positions p;
    return p;
}

// The longest full path of a terminal-side file kept (as the terminal's buffer).
constexpr int FULL_PATH_LIMIT = 1024;

// The terminal's full path of the file open on each handle, where asked for.
std::string& fullPathSlot(int handle)
{
    static std::string paths[REMOTE_HANDLE_LAST - REMOTE_HANDLE_BASE + 1];
    return paths[static_cast<std::size_t>(handle - REMOTE_HANDLE_BASE)];
}

// A text argument: the bytes up to a terminating zero inside the block.
bool textOf(const Reply& r, int i, std::string& out)
{
    // A block without a terminating zero is refused rather than taken to its end; bytes after the
    // first zero are ignored.
    if (!r.hasBlock[i])
        return false;
    const auto& b = r.block[i];
    const void* z = std::memchr(b.data(), 0, b.size());
    if (!z)
        return false;
    out.assign(reinterpret_cast<const char*>(b.data()), static_cast<const std::uint8_t*>(z) - b.data());
    return true;
}

} // namespace

// Fills from the last byte backwards, lowest bits first, so the result does not depend on the
// machine's byte order. The value 0x0102 gives out[7] = 2, out[6] = 1 and zeros before them.
void putBigEndian64(std::uint64_t v, std::uint8_t out[8])
{
    for (int i = 7; i >= 0; --i) {
        out[i] = static_cast<std::uint8_t>(v);
        v >>= 8;
    }
}

std::uint64_t getBigEndian64(const std::uint8_t in[8])
{
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i)
        v = (v << 8) | in[i];
    return v;
}

// Carries the bit pattern, not a converted number: 1.0 travels as 3F F0 followed by six zero
// bytes.
void putBigEndianDouble(double v, std::uint8_t out[8])
{
    std::uint64_t bits;
    std::memcpy(&bits, &v, 8);
    putBigEndian64(bits, out);
}

double getBigEndianDouble(const std::uint8_t in[8])
{
    std::uint64_t bits = getBigEndian64(in);
    double v;
    std::memcpy(&v, &bits, 8);
    return v;
}

int remoteOpenFile(const char* name, int access, int mode)
{
    Reply r;
    if (exchange(OPEN_FILE_CALL, {remoteText(name), remoteInt(access), remoteInt(mode)}, r) != 0)
        return -1;
    if (r.error != 0)
        return -1;
    // The returned number becomes a table index in later calls, so one outside the handle range is
    // refused here.
    if (!r.hasInt1 || !isRemoteHandle(r.int1))
        return fail(ERR_CONNECTION_FAILURE);
    // The terminal may hand out a number used before; what was known of the earlier file must not
    // be applied to this one.
    positions().forget(r.int1);
    fullPathSlot(r.int1).clear();
    return r.int1;
}

int remoteReadFile(int handle, void* buffer, int size)
{
    if (!checkHandle(handle))
        return -1;
    if (size < 0)
        return fail(ERR_INVALID_DESCRIPTOR);
    Reply r;
    // The position is taken out of the table before the request. If any later check fails, it
    // stays unknown and the next seek is really sent.
    const std::int64_t from = positions().at(handle);
    positions().forget(handle);
    if (exchange(READ_FILE_CALL, {remoteInt(handle), remoteInt(size)}, r) != 0)
        return -1;
    if (!r.hasInt1)
        return fail(ERR_CONNECTION_FAILURE);
    int count = r.int1;
    // The terminal's own failure; exchange has already put its error into the slot.
    if (count == -1)
        return -1;
    // The block must be exactly what the count says, and no more than asked.
    std::size_t got = r.hasBlock[2] ? r.block[2].size() : 0;
    if (count < 0 || count > size || got != static_cast<std::size_t>(count))
        return fail(ERR_CONNECTION_FAILURE);
    // Reached only when the block holds exactly count bytes and count is at most size, so the copy
    // stays inside both buffers.
    if (count > 0)
        std::memcpy(buffer, r.block[2].data(), count);
    // With a known position of 200 and 40 bytes read, the new one is 240. An unknown position
    // stays unknown.
    if (from >= 0)
        positions().set(handle, from + count);
    // A short read without an error counts as end of file, yet the bytes that did arrive are still
    // returned. Asking for 0 bytes does not set it.
    if (r.error == 0 && count < size)
        setLanguageError(ERR_END_OF_FILE);
    return count;
}

int remoteWriteFile(int handle, const void* data, int size)
{
    if (!checkHandle(handle))
        return -1;
    if (size < 0)
        return fail(ERR_INVALID_DESCRIPTOR);
    Reply r;
    const std::int64_t from = positions().at(handle);
    positions().forget(handle);
    // An empty write still goes to the terminal, with a null argument in place of the bytes.
    if (exchange(WRITE_FILE_CALL, {remoteInt(handle), size > 0 ? remoteBytes(data, size) : remoteNull()}, r) != 0)
        return -1;
    // The count may lie between -1 and size; a larger one would push the recorded position past
    // what was sent.
    if (!r.hasInt1 || r.int1 > size || r.int1 < -1)
        return fail(ERR_CONNECTION_FAILURE);
    // Moves by the bytes reported as written, not by those asked for. After -1 the position
    // remains unknown.
    if (from >= 0 && r.int1 >= 0)
        positions().set(handle, from + r.int1);
    return r.int1;
}

int remoteCloseFile(int handle)
{
    if (!checkHandle(handle))
        return -1;
    // Cleared before the request, so even a close that fails leaves nothing behind for the next
    // file under this number.
    positions().forget(handle);
    fullPathSlot(handle).clear();
    return resultOf(CLOSE_FILE_CALL, {remoteInt(handle)});
}

std::int64_t remoteSeekFile(int handle, int method, std::int64_t offset)
{
    if (!checkHandle(handle))
        return -1;
    // Seeking to where the handle already stands is answered from the table. Only offsets from the
    // start qualify, and the error is cleared just as a successful request would do.
    if (method == SEEK_METHOD_START && offset >= 0 && positions().at(handle) == offset) {
        setLanguageError(0);
        return offset;
    }
    positions().forget(handle);
    std::uint8_t off[8];
    // The cast keeps the bit pattern, so a negative offset survives the trip: -1 is sent as eight
    // FF bytes.
    putBigEndian64(static_cast<std::uint64_t>(offset), off);
    Reply r;
    if (exchange(SEEKFILE_CALL, {remoteInt(handle), remoteBytes(off, 8), remoteInt(method)}, r) != 0)
        return -1;
    if (r.error != 0)
        return -1;
    std::uint64_t v;
    if (!block64(r, 1, v))
        return fail(ERR_CONNECTION_FAILURE);
    // The position recorded is the one the terminal reports, which makes this right for every seek
    // method.
    positions().set(handle, static_cast<std::int64_t>(v));
    return static_cast<std::int64_t>(v);
}

// Sends no seek and leaves the recorded position as it is, so a following seek can still be
// answered from the table.
std::int64_t remoteGetFileSize(int handle)
{
    if (!checkHandle(handle))
        return -1;
    Reply r;
    if (exchange(GET_FILE_SIZE_CALL, {remoteInt(handle)}, r) != 0)
        return -1;
    if (r.error != 0)
        return -1;
    std::uint64_t v;
    if (!block64(r, 1, v))
        return fail(ERR_CONNECTION_FAILURE);
    return static_cast<std::int64_t>(v);
}

int remoteTruncateFile(int handle)
{
    if (!checkHandle(handle))
        return -1;
    // The recorded position is dropped, so the next seek from the start goes to the terminal
    // instead of being answered here.
    positions().forget(handle);
    return resultOf(TRUNCATE_FILE_CALL, {remoteInt(handle)});
}

namespace {
// LOCK_FILE and UNLOCK_FILE: the handle and the range as two 8-byte blocks.
int rangeRequest(std::int32_t action, int handle, std::int64_t position, std::int64_t length)
{
    if (!checkHandle(handle))
        return -1;
    std::uint8_t p[8], l[8];
    putBigEndian64(static_cast<std::uint64_t>(position), p);
    putBigEndian64(static_cast<std::uint64_t>(length), l);
    return resultOf(action, {remoteInt(handle), remoteBytes(p, 8), remoteBytes(l, 8)});
}
} // namespace

int remoteLockFile(int handle, std::int64_t position, std::int64_t length)
{
    return rangeRequest(LOCK_FILE_CALL, handle, position, length);
}

int remoteUnlockFile(int handle, std::int64_t position, std::int64_t length)
{
    return rangeRequest(UNLOCK_FILE_CALL, handle, position, length);
}

int remoteIsRegularFd(int handle)
{
    if (!checkHandle(handle))
        return -1;
    return resultOf(IS_REGULAR_FD_CALL, {remoteInt(handle)});
}

int remoteGetFileTime(int handle, FileTime* lastWrite)
{
    if (!checkHandle(handle))
        return -1;
    Reply r;
    if (exchange(GET_FILE_TIME_CALL, {remoteInt(handle)}, r) != 0)
        return -1;
    if (r.error != 0)
        return -1;
    // This reply uses all three parts: error, the integer that is returned, and the time as an
    // 8-byte double of seconds in the third argument. Seconds that do not convert to a FileTime
    // are refused too.
    if (!r.hasInt1 || !r.hasBlock[2] || r.block[2].size() != 8 ||
        !fileTimeFromSeconds(getBigEndianDouble(r.block[2].data()), *lastWrite))
        return fail(ERR_CONNECTION_FAILURE);
    return r.int1;
}

int remoteDeleteFile(const char* name) { return resultOf(DELETE_FILE_CALL, {remoteText(name)}); }

int remoteRenameFile(const char* from, const char* to, int deleteTarget)
{
    return resultOf(RENAME_FILE_CALL, {remoteText(from), remoteText(to), remoteInt(deleteTarget)});
}

int remoteMakeDirectory(const char* name) { return resultOf(MKDIR_CALL, {remoteText(name)}); }
int remoteRemoveDirectory(const char* name) { return resultOf(RMDIR_CALL, {remoteText(name)}); }
int remoteIsDirectory(const char* name) { return resultOf(FILE_ISDIRECTORY_CALL, {remoteText(name)}); }
int remoteIsRegularName(const char* name) { return resultOf(IS_REGULAR_NAME_CALL, {remoteText(name)}); }

int remoteGetFreeSpace(const char* name, double* freeBytes)
{
    Reply r;
    if (exchange(FILE_SPACE_CALL, {remoteText(name)}, r) != 0)
        return -1;
    if (r.error != 0)
        return -1;
    if (!r.hasBlock[1] || r.block[1].size() != 8)
        return fail(ERR_CONNECTION_FAILURE);
    *freeBytes = getBigEndianDouble(r.block[1].data());
    return 0;
}

int remoteListDirectory(const char* pattern, int kind, std::vector<DirListEntry>& entries)
{
    // Emptied first, so after any failure the caller holds no entries of an earlier listing.
    entries.clear();
    Reply r;
    if (exchange(FIND_FILES_CALL, {remoteText(pattern), remoteInt(kind)}, r) != 0)
        return -1;
    if (r.error != 0)
        return -1;
    SerializeArray array;
    // A reply without a block is not an error here; only a block that cannot be read as an array
    // is.
    if (r.hasBlock[1] && !array.readFrom(r.block[1].data(), static_cast<std::uint32_t>(r.block[1].size())))
        return fail(ERR_CONNECTION_FAILURE);
    for (std::uint32_t i = 0; i < array.count(); ++i) {
        const SerializeObject& e = array.element(i);
        if (e.length() == 0)
            continue;
        DirListEntry d;
        // The decoder must use up exactly the element's length. One entry with bytes missing or
        // left over discards the whole listing, including entries already decoded.
        if (decodeDirListEntry(e.data(), static_cast<int>(e.length()), d) != static_cast<int>(e.length())) {
            entries.clear();
            return fail(ERR_CONNECTION_FAILURE);
        }
        entries.push_back(d);
    }
    return 0;
}

int remoteSetFileTime(const char* name, FileTime lastWrite)
{
    std::uint8_t t[8];
    putBigEndianDouble(fileTimeToSeconds(lastWrite), t);
    return resultOf(SET_FILE_TIME_CALL, {remoteText(name), remoteBytes(t, 8)});
}

int remoteFindFullPath(const char* name, char* out, int outSize)
{
    Reply r;
    if (exchange(FIND_FULL_PATH_CALL, {remoteText(name)}, r) != 0)
        return -1;
    if (r.error != 0)
        return -1;
    std::string path;
    if (!textOf(r, 1, path))
        return fail(ERR_CONNECTION_FAILURE);
    // The terminating zero needs a byte as well: with outSize 1024 the longest path accepted has
    // 1023 characters.
    if (static_cast<int>(path.size()) >= outSize)
        return fail(ERR_FILE_NAME_TOO_LONG);
    std::memcpy(out, path.c_str(), path.size() + 1);
    return 0;
}

int qualifyRemoteHandle(int handle, const char* name)
{
    if (!checkHandle(handle))
        return ERR_INVALID_DESCRIPTOR;
    char full[FULL_PATH_LIMIT];
    // Returns the error itself, not -1. Should the slot be 0 after a failure, 4620 stands in, so
    // that the caller cannot take it for success.
    if (remoteFindFullPath(name, full, sizeof full) != 0)
        return getLastZqError() ? getLastZqError() : ERR_CONNECTION_FAILURE;
    fullPathSlot(handle) = full;
    return 0;
}

// The reference points into the table, and its text changes when the handle is closed, opened
// again or qualified again. Copy it to keep it longer.
const std::string& remoteHandleFullPath(int handle)
{
    static const std::string none;
    return isRemoteHandle(handle) ? fullPathSlot(handle) : none;
}

int remoteFileDialog(const char* deviceName, const char* initialFile, char* out, int outSize)
{
    Reply r;
    // Unlike the calls that return -1, this one returns the error code, which exchange has just
    // put into the slot.
    if (exchange(FILEDIALOG_CALL, {remoteText(deviceName), remoteText(initialFile)}, r) != 0)
        return getLastZqError();
    if (r.error != 0)
        return r.error;
    std::string chosen;
    if (!textOf(r, 1, chosen)) {
        setLanguageError(ERR_CONNECTION_FAILURE);
        return ERR_CONNECTION_FAILURE;
    }
    if (static_cast<int>(chosen.size()) >= outSize) {
        setLanguageError(ERR_FILE_NAME_TOO_LONG);
        return ERR_FILE_NAME_TOO_LONG;
    }
    std::memcpy(out, chosen.c_str(), chosen.size() + 1);
    return 0;
}

// This reply has the text as its first argument and no error before it, so neither exchange nor
// viewReply fits and a small view of its own fills the Reply. Failures give null, without setting
// the last-error slot here.
char* requestTerminalSyncPath(const char* terminalPath)
{
    Reply r;
    if (CallFunctionRemote(MAKE_SYNC_PATH_CALL, {remoteText(terminalPath)}) != 0)
        return nullptr;
    if (ReceiveFunctionRemote(MAKE_SYNC_PATH_RET, {server::outNone(), outView(
                                                      [](const RemoteArgs& args, void* c) {
                                                          auto* x = static_cast<Reply*>(c);
                                                          x->arrived = true;
                                                          if (const std::uint8_t* b = args.bytesAt(0)) {
                                                              x->block[0].assign(b, b + args.bytesLength(0));
                                                              x->hasBlock[0] = true;
                                                          }
                                                      },
                                                      &r)}) != 0)
        return nullptr;
    std::string path;
    // At most 511 characters, which with the terminating zero makes 512 bytes.
    if (!textOf(r, 0, path) || path.size() > 511)
        return nullptr;
    char* copy = new char[path.size() + 1];
    std::memcpy(copy, path.c_str(), path.size() + 1);
    return copy;
}

// The reply is a single integer with no error in front. 4620 is returned directly and is not put
// into the last-error slot here.
int remoteClientShell(int windowNumber, const char* command, int flags, int limitSeconds)
{
    std::int32_t result = 0;
    if (CallFunctionRemote(CLIENTSHELL_CALL,
                           {remoteInt(windowNumber), remoteText(command), remoteInt(flags), remoteInt(limitSeconds)}) !=
        0)
        return ERR_CONNECTION_FAILURE;
    if (ReceiveFunctionRemote(CLIENTSHELL_RET, {server::outInt(&result)}) != 0)
        return ERR_CONNECTION_FAILURE;
    return result;
}

} // namespace zq
