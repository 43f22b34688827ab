/*
 * Carries out the actions that arrive as packets from the peer and sends back their results.
 * dispatchRemoteAction offers a packet to dispatchCoreAction first and then switches on its code:
 * requests are mostly answered with the matching _RET action, notifications (_ASYNC) change state
 * without a reply, and replies to this side's own requests fill the output slots of the waiting
 * caller. File requests go on to fileRequest, where names pass through translateClientName and
 * handles are shifted by a fixed offset. Settings from notifications collect in g_state, the
 * current directory in g_clientDirectory. installTerminalDispatcher has to run before any packet
 * can get here.
 */
#include "zqs/client/dispatcher.h"
#include "zqs/client/screenwindows.h"

#include "zqs/client/envvalues.h"

#include "zqs/termmodel/hostbinding.h"
#include "zqs/client/clientutils.h"
#include "zqs/client/connectdialogs.h"
#include "zqs/termmodel/colourtable.h"
#include "zqs/windows/colours.h"
#include "zqs/client/clientprocess.h"
#include "zqs/client/coreactions.h"
#include "zqs/client/dllcall.h"
#include "zqs/termmodel/fieldeditor.h"
#include "zqs/termmodel/fontflags.h"
#include "zqs/client/fontregistry.h"
#include "zqs/client/inputfields.h"
#include "zqs/client/keyboard.h"
#include "zqs/termmodel/keycodes.h"
#include "zqs/termmodel/keyqueue.h"
#include "zqs/termmodel/namedattrs.h"
#include "zqs/termmodel/multicell.h"
#include "zqs/termmodel/statusmodel.h"
#include "zqs/client/lineinput.h"
#include "zqs/client/mainframe.h"
#include "zqs/client/menubar.h"
#include "zqs/client/msgbox.h"
#include "zqs/client/printrequests.h"
#include "zqs/client/printsetup.h"
#include "zqs/client/screenlibrary.h"
#include "zqs/client/sessions.h"
#include "zqs/client/remote.h"
#include "zqs/client/startupmsg.h"
#include "zqs/client/termcore.h"
#include "zqs/client/termsetup.h"
#include "zqs/client/trafficlog.h"
#include "zqs/client/updatedclient.h"
#include "zqs/client/wininfo.h"
#include "zqs/controls/componentcontrol.h"
#include "zqs/controls/imagebase.h"
#include "zqs/shared/actions.h"
#include "zqs/shared/errnums.h"
#include "zqs/shared/file_os.h"
#include "zqs/shared/log.h"
#include "zqs/shared/syserr.h"
#include "zqs/shared/zqassert.h"
#include "zqs/windows/basewindow.h"
#include "zqs/windows/screenactions.h"
#include "zqs/print/printjob.h"
#include "zqs/print/printpdf.h"

#include <wx/clipbrd.h>
#include <wx/display.h>
#include <wx/fontenum.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/mstream.h>
#include <wx/msgdlg.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <memory>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace zq::client {
namespace {

// Added to a file handle when it is sent and taken off when it returns: local handle 7 travels as
// 507.
constexpr int CLIENT_HANDLE_OFFSET = 500;
constexpr int LOCK_SECONDS = 1;
constexpr int LOCK_TRIES_PER_SECOND = 5;
// Bytes for one face name in the STATUSFONTS reply, terminating zero included, so at most 31 bytes
// of a name are sent.
constexpr int STATUS_FONT_SLOT = 32;
// 16777216 bytes. A larger read request is refused as a whole, not shortened.
constexpr int MAX_READ_SIZE = 16 * 1024 * 1024;

// Settings stored by notifications and shared with the rest of the client through
// dispatcherState(). resetDispatcherState puts the defaults back.
DispatcherState g_state;
// Empty while no directory is set; relative names then stay relative when they are translated.
// setClientDirectory fills it with a full path.
std::string g_clientDirectory;

void storeInt(std::span<void* const> outputs, std::size_t i, std::int32_t value)
{
    // The waiting caller may have passed fewer slots, or null for one it does not want; the value
    // is dropped then.
    if (i < outputs.size() && outputs[i])
        *static_cast<std::int32_t*>(outputs[i]) = value;
}

// A code the shape table lets through but no case handles: the two lists
// disagree. Logged, never asserted: the packet came from the peer.
void undefinedAction(std::int32_t code)
{
    char name[64];
    logEvent(0, "Undefined function in remoteargs.cpp: %s has no handler", formatAction(code, name, sizeof name));
}

void reply(std::int32_t code, std::initializer_list<RemoteArg> args) { CallFunctionRemote(code, args); }

// A record argument, decoded; false when absent or malformed.
template <class R>
bool recordAt(const RemoteArgs& args, int i, R& out)
{
    // Callers that ignore the result carry on with the record they constructed; those for which an
    // absent record matters keep the result, as SCREEN_CALL does for its window and attribute.
    return decodeRecord(args.bytesAt(i), args.bytesLength(i), out);
}

template <class R>
std::unique_ptr<SerializeBuffer> encoded(R& record)
{
    return encodeRecord(record);
}

RemoteArg bufferArg(const std::unique_ptr<SerializeBuffer>& b)
{
    // The argument is made from the buffer's raw pointer, so callers keep the buffer in a local
    // variable until reply() has returned. A null buffer becomes a null argument, which tells the
    // peer that nothing comes back.
    return b ? remoteBytes(b->data(), std::int32_t(b->length())) : remoteNull();
}

std::int64_t bigEndian64At(const RemoteArgs& args, int i, bool& ok)
{
    // Any length other than 8 bytes is refused through ok. The 0 returned with it is also a valid
    // offset, so callers must test ok and not the value.
    ok = args.bytesLength(i) == 8;
    return ok ? std::int64_t(readBigEndian64(args.bytesAt(i))) : 0;
}

// Eight bytes held by value, so that a reply argument can point at them while the reply is sent.
struct Block8 {
    std::uint8_t bytes[8];
};
Block8 block64(std::int64_t v)
{
    Block8 b;
    writeBigEndian64(b.bytes, std::uint64_t(v));
    return b;
}
Block8 blockDouble(double d)
{
    // The double travels as its bit pattern, most significant byte first: 1.0 becomes the bytes 3F
    // F0 00 00 00 00 00 00. memcpy is the defined way to get at the bits; a pointer cast would
    // break the aliasing rules.
    std::uint64_t bits;
    std::memcpy(&bits, &d, 8);
    return block64(std::int64_t(bits));
}

int lastError()
{
    // Error numbers can be kept negative here but go over the wire as positive ones: both -5 and 5
    // are sent as 5.
    const int e = getLastZqError();
    return e < 0 ? -e : e;
}

// Undoes the offset: 507 becomes 7. Any number below 500 turns negative and so names no local
// handle.
int localHandle(int wireHandle) { return wireHandle - CLIENT_HANDLE_OFFSET; }

// The system takes exclusive locks only through a descriptor open for
// writing: a file opened for reading is locked through the same file opened
// again read-write (its twin, closed with it). A file this user may only
// read has none, and its locks are not taken: nothing of this user's can
// change it. 0 when there is nothing to lock through.
std::map<int, int> g_lockTwins;

int lockingHandle(int handle)
{
    // The first answer for a read-only handle is remembered, 0 included. A lock and its later
    // unlock therefore go through the same descriptor, and a file that could not be reopened is
    // not tried again.
    if (auto it = g_lockTwins.find(handle); it != g_lockTwins.end())
        return it->second;
    const int fd = systemDescriptor(handle);
    const int flags = fd < 0 ? -1 : ::fcntl(fd, F_GETFL);
    // A handle that can already write is its own answer and gets no entry in the map. So does one
    // whose flags cannot be read: the caller then fails on the handle itself and reports that
    // error.
    if (flags < 0 || (flags & O_ACCMODE) != O_RDONLY)
        return handle;
    char path[64];
    // The /proc entry leads to the file that is open now, so the twin is of that same file even if
    // its name has since been given to another one.
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    const int twin = openFile(path, 2, OFW_EXISTING);
    g_lockTwins[handle] = twin > 0 ? twin : 0;
    return twin > 0 ? twin : 0;
}

void closeLockTwin(int handle)
{
    // The entry must go together with its handle. Handle numbers are reused, and an entry left
    // behind would send the locks of the next file with this number to the old one.
    if (auto it = g_lockTwins.find(handle); it != g_lockTwins.end()) {
        if (it->second > 0)
            closeFile(it->second);
        g_lockTwins.erase(it);
    }
}

// ---- procedure calls --------------------------------------------------------

// DLLCALL_CALL (values, call state, operation): the values go back with what
// the call left in them; a refused call sends none back (nothing changed).
void clientProcedureRequest(const RemoteArgs& args)
{
    DllCallState state;
    CallArguments values;
    // Preset for the case that the state record does not decode; unpack gets the address of this
    // text and can put its own reason there.
    const char* why = "the call state is not 16 bytes";
    int result = recordAt(args, 1, state) ? values.unpack(args.bytesAt(0), args.bytesLength(0), &why)
                                          : ERR_PROCEDURE_CALL;
    std::unique_ptr<SerializeBuffer> returned;
    if (result == 0) {
        result = callClientProcedure(args.intAt(2), values, state);
        // Once the call has been made, the values are packed again whatever its result, because it
        // may have changed them before it failed.
        returned = values.repack();
    } else {
        logEvent(2, "Procedure call refused (error %d): %s", result, why);
    }
    // The state goes back in both cases, also after a refusal.
    auto stateBlock = encoded(state);
    reply(DLLCALL_RET, {remoteInt(result), bufferArg(stateBlock), bufferArg(returned)});
}

// ---- hosted components --------------------------------------------------------

std::string_view textArg(const RemoteArgs& args, int i)
{
    const char* text = args.textAt(i);
    // An absent text is treated as an empty one, so the component functions get a valid view in
    // either case.
    return text ? std::string_view(text) : std::string_view();
}

RemoteArg bytesArg(std::string_view bytes) { return remoteBytes(bytes.data(), std::int32_t(bytes.size())); }

// PLX_PROPERTY_CALL (field reference, property text, get flag): the value
// read goes back (none after a set).
void componentPropertyRequest(const RemoteArgs& args)
{
    term::ComponentBuffer value;
    const int result = getOrSetComponentProperty(textArg(args, 0), textArg(args, 1), args.intAt(2) != 0, value);
    reply(PLX_PROPERTY_RET, {remoteInt(result), bytesArg(value.bytes())});
}

// PLX_INVOKE_CALL (field reference, method name, argument array): the
// method's result and the arguments with the component's changes go back;
// a refused call sends no arguments (nothing changed).
void componentInvokeRequest(const RemoteArgs& args)
{
    term::ComponentArguments arguments;
    term::ComponentBuffer value;
    int result = arguments.unpack(args.bytesAt(2), args.bytesLength(2));
    std::unique_ptr<SerializeBuffer> returned;
    if (result == 0)
        result = invokeFieldComponentMethod(textArg(args, 0), textArg(args, 1), arguments, value);
    // Tested again because the invocation has set result in the meantime: arguments go back only
    // if both the unpacking and the method succeeded.
    if (result == 0)
        returned = arguments.repack();
    reply(PLX_INVOKE_RET, {remoteInt(result), bytesArg(value.bytes()), bufferArg(returned)});
}

// ---- file requests ---------------------------------------------------------

void fileRequest(std::int32_t code, const RemoteArgs& args)
{
    // The reply code follows from the request code, so a case need not name its own. Most answers
    // start with the error number, 0 for success, followed by the result, which is -1 for most
    // failures.
    const std::int32_t answer = replyActionFor(code);
    std::string path;
    // Puts the translated name in path, which the next use overwrites; a request with two names
    // needs a second string. When it returns false, translateClientName has already set the error
    // that lastError() then picks up.
    auto nameOk = [&](int i) { return translateClientName(args.textAt(i), path); };
    // Both error slots are cleared first, so a failure of an earlier request is not reported as
    // the outcome of this one.
    setLanguageError(0);
    setLastErrorSlot(0);
    switch (code) {
    case OPEN_FILE_CALL: {
        const char* name = args.textAt(0);
        if (!name || !*name) {
            reply(answer, {remoteInt(ERR_FILE_NOT_FOUND), remoteInt(-1)});
            return;
        }
        // A local handle 5 is answered as error 0 and handle 505, a failure as the error number
        // and -1. The offset is not added to -1, which would turn it into 499.
        int h = nameOk(0) ? openFile(path.c_str(), args.intAt(1), args.intAt(2)) : -1;
        const int e = h < 0 ? lastError() : 0;
        reply(answer, {remoteInt(e), remoteInt(h < 0 ? -1 : h + CLIENT_HANDLE_OFFSET)});
        return;
    }
    case WRITE_FILE_CALL: {
        const int n = writeFile(localHandle(args.intAt(0)), args.bytesAt(1), int(args.bytesLength(1)));
        // A short write is looked up as an error as well, and the count still goes back, so the
        // peer can tell how much was written.
        const int e = n < 0 || std::uint32_t(n) != args.bytesLength(1) ? lastError() : 0;
        reply(answer, {remoteInt(e), remoteInt(n)});
        return;
    }
    case CLOSE_FILE_CALL: {
        // Before closeFile, while the number still belongs to this file.
        closeLockTwin(localHandle(args.intAt(0)));
        const int r = closeFile(localHandle(args.intAt(0)));
        reply(answer, {remoteInt(r < 0 ? lastError() : 0), remoteInt(r)});
        return;
    }
    case FIND_FULL_PATH_CALL: {
        char full[1024] = {};
        const int r = nameOk(0) ? getOsFullPath(path.c_str(), full, sizeof full) : -1;
        reply(answer, {remoteInt(r < 0 ? lastError() : 0), r < 0 ? remoteNull() : remoteText(full)});
        return;
    }
    case DELETE_FILE_CALL: {
        // The comma expression stores errno before it yields -1, so that lastError() below finds
        // the reason. A refused name also gives -1 and keeps the error of its translation.
        const int r = nameOk(0) ? (::unlink(path.c_str()) == 0 ? 0 : (setOsError(errno), -1)) : -1;
        reply(answer, {remoteInt(r < 0 ? lastError() : 0), remoteInt(r)});
        return;
    }
    case READ_FILE_CALL: {
        const int size = args.intAt(1);
        // The size comes from the other side: never let it size an
        // allocation beyond what one packet can carry back.
        if (size < 0 || size > MAX_READ_SIZE) {
            // A negative size and one over the limit are told apart by their error numbers.
            // Neither touches the file.
            reply(answer, {remoteInt(size < 0 ? ERR_BAD_POSITION : ERR_OUT_OF_MEMORY), remoteInt(-1), remoteNull()});
            return;
        }
        // The extra byte keeps the buffer non-empty for a size of 0, so data() is a real address.
        std::vector<std::uint8_t> buffer(std::size_t(size) + 1);
        const int n = readFile(localHandle(args.intAt(0)), buffer.data(), size);
        // Getting fewer bytes than asked for also looks up the error, which the clearing at the
        // top keeps from being an old one. The bytes that were read go back in any case.
        const int e = n < 0 || n != size ? lastError() : 0;
        reply(answer, {remoteInt(e), remoteInt(n), n > 0 ? remoteBytes(buffer.data(), n) : remoteNull()});
        return;
    }
    case FIND_FILES_CALL: {
        std::vector<DirListEntry> entries;
        const int r = nameOk(0) ? listDirectory(path.c_str(), args.intAt(1), entries) : -1;
        if (r < 0) {
            reply(answer, {remoteInt(lastError()), remoteNull()});
            return;
        }
        // One element for each entry, in the order listDirectory gave them, each encoded into its
        // own buffer. A listing without entries is sent as an array of count 0, while a null
        // argument goes with an error.
        SerializeArray array(std::uint32_t(entries.size()));
        for (std::size_t i = 0; i < entries.size(); ++i) {
            std::vector<std::uint8_t> wire;
            encodeDirListEntry(entries[i], wire);
            auto element = std::make_unique<SerializeBuffer>(std::uint32_t(wire.size()));
            std::memcpy(element->bytes(), wire.data(), wire.size());
            array.setElement(std::uint32_t(i), std::move(element));
        }
        auto buffer = array.toBuffer();
        reply(answer, {remoteInt(0), bufferArg(buffer)});
        return;
    }
    case FILE_SPACE_CALL: {
        double space = 0;
        const int r = nameOk(0) ? getDiskFreeSpace(path.c_str(), &space) : -1;
        const Block8 b = blockDouble(space);
        reply(answer, {remoteInt(r < 0 ? lastError() : 0), remoteBytes(b.bytes, 8)});
        return;
    }
    case FILE_ISDIRECTORY_CALL: {
        int r = -1;
        if (nameOk(0)) {
            struct stat st;
            // stat follows symbolic links, so a link to a directory answers 1.
            if (::stat(path.c_str(), &st) == 0)
                r = S_ISDIR(st.st_mode) ? 1 : 0;
            else
                setOsError(errno);
        }
        reply(answer, {remoteInt(r < 0 ? lastError() : 0), remoteInt(r)});
        return;
    }
    case SET_FILE_TIME_CALL: {
        bool ok = false;
        // The eight bytes are a double's bit pattern, the reverse of blockDouble, and are read as
        // an integer first.
        const std::int64_t bits = bigEndian64At(args, 1, ok);
        double seconds = 0;
        std::memcpy(&seconds, &bits, 8);
        int r = -1;
        FileTime time = 0;
        // The value is checked before the name, so a malformed time is the error reported even if
        // the name is bad too. r stays -1 unless setFileTime is reached.
        if (!ok)
            setLanguageError(ERR_BAD_POSITION);
        else if (!fileTimeFromSeconds(seconds, time))
            setLanguageError(ERR_ILLEGAL_PARAMETER);
        else if (nameOk(0))
            r = setFileTime(path.c_str(), time);
        reply(answer, {remoteInt(r < 0 ? lastError() : 0), remoteInt(r)});
        return;
    }
    case IS_REGULAR_NAME_CALL: {
        const char* name = args.textAt(0);
        // The name is tested as it came, without translation, and nothing is looked up through it:
        // the answer is about the form of the name, with error 0 in both cases.
        const int r = name && !isStdOutName(name) && isNotDeviceName(name) ? 1 : 0;
        reply(answer, {remoteInt(0), remoteInt(r)});
        return;
    }
    case RENAME_FILE_CALL: {
        std::string to;
        // Stays -1 if either name is refused or the sync fails, and then the rename is not tried.
        // Only mode 1 asks for the sync. The second name has its own string because path still
        // holds the first.
        int r = -1;
        // A file that replaces another reaches its disk first: a crash must
        // not leave the old name on a file whose contents never got there.
        if (nameOk(0) && translateClientName(args.textAt(1), to) &&
            (args.intAt(2) != 1 || syncRegularFile(path.c_str()) == 0))
            r = renameFile(path.c_str(), to.c_str(), args.intAt(2));
        reply(answer, {remoteInt(r < 0 ? lastError() : 0), remoteInt(r)});
        return;
    }
    case RMDIR_CALL:
    case MKDIR_CALL: {
        int r = -1;
        if (nameOk(0)) {
            // The mode 0777 is reduced by the process's umask, so a usual umask of 022 gives 0755.
            r = code == RMDIR_CALL ? ::rmdir(path.c_str()) : ::mkdir(path.c_str(), 0777);
            if (r != 0)
                setOsError(errno);
        }
        reply(answer, {remoteInt(r < 0 ? lastError() : 0), remoteInt(r)});
        return;
    }
    case IS_REGULAR_FD_CALL: {
        const int r = isRegularHandle(localHandle(args.intAt(0)));
        reply(answer, {remoteInt(r < 0 ? lastError() : 0), remoteInt(r)});
        return;
    }
    case SEEKFILE_CALL: {
        bool ok = false;
        const std::int64_t offset = bigEndian64At(args, 1, ok);
        std::int64_t r = -1;
        if (!ok)
            setLanguageError(ERR_BAD_POSITION);
        else
            r = setFilePosition(localHandle(args.intAt(0)), args.intAt(2), offset);
        // The new position goes back in 8 bytes, so positions beyond 2 GiB survive. A failure is
        // sent as -1, eight FF bytes, next to its error number.
        const Block8 b = block64(r);
        reply(answer, {remoteInt(r < 0 ? lastError() : 0), remoteBytes(b.bytes, 8)});
        return;
    }
    case GET_FILE_TIME_CALL: {
        FileTime t = 0;
        const int r = getOpenFileTime(localHandle(args.intAt(0)), &t);
        // A failed query sends the time 0.0, so the peer has to look at the error or at r and not
        // at the time.
        const Block8 b = blockDouble(r < 0 ? 0.0 : zq::fileTimeToSeconds(t));
        reply(answer, {remoteInt(r < 0 ? lastError() : 0), remoteInt(r), remoteBytes(b.bytes, 8)});
        return;
    }
    case GET_FILE_SIZE_CALL: {
        const std::int64_t r = getFileSize(localHandle(args.intAt(0)));
        const Block8 b = block64(r);
        reply(answer, {remoteInt(r < 0 ? lastError() : 0), remoteBytes(b.bytes, 8)});
        return;
    }
    case TRUNCATE_FILE_CALL: {
        const int r = truncateFile(localHandle(args.intAt(0)));
        reply(answer, {remoteInt(r < 0 ? lastError() : 0), remoteInt(r)});
        return;
    }
    case LOCK_FILE_CALL:
    case UNLOCK_FILE_CALL: {
        bool okPosition = false, okLength = false;
        const std::int64_t position = bigEndian64At(args, 1, okPosition);
        const std::int64_t length = bigEndian64At(args, 2, okLength);
        int r = -1;
        const int handle = localHandle(args.intAt(0));
        // A twin is opened only for a well-formed request on a handle with a system descriptor. In
        // other cases the handle stands for itself, so the checks below, or the lock call, report
        // the error and no map entry is made.
        const int through = okPosition && okLength && length > 0 && systemDescriptor(handle) >= 0 ? lockingHandle(handle)
                                                                                                  : handle;
        if (!okPosition || !okLength || length <= 0)
            setLanguageError(ERR_BAD_POSITION);
        else if (through == 0)
            r = 0; // read-only for this user: see lockingHandle
        else if (code == LOCK_FILE_CALL)
            r = lockFile(through, LOCK_SECONDS, position, length, LOCK_TRIES_PER_SECOND, 0);
        else
            r = unlockFile(through, position, length);
        reply(answer, {remoteInt(r < 0 ? lastError() : 0), remoteInt(r)});
        return;
    }
    case MAKE_SYNC_PATH_CALL: {
        const char* name = args.textAt(0);
        std::string text = name ? name : "";
        for (char& c : text)
            if (c == '/')
                c = '\\';
        // Two forms count as full: a drive letter with its colon, and a name starting with two
        // backslashes. Anything else gets a null reply, since there is no full path to make from
        // it. The work is on the text alone; the disk is not consulted.
        const bool drive = text.size() >= 2 && std::isalpha(static_cast<unsigned char>(text[0])) && text[1] == ':';
        const bool unc = text.rfind("\\\\", 0) == 0;
        if (!name || (!drive && !unc)) {
            reply(answer, {remoteNull()});
            return;
        }
        // Collapse "." and ".." components so the path is a full one.
        std::vector<std::string> parts;
        const std::size_t start = drive ? 2 : 2;
        std::size_t pos = start;
        // The walk ends when pos passes the text's length, which the last component causes by
        // setting next to that length. For "C:/a/./b/../c" the parts come out as "a" and "c", and
        // the result is "C:\a\c".
        while (pos <= text.size()) {
            std::size_t next = text.find('\\', pos);
            if (next == std::string::npos)
                next = text.size();
            const std::string part = text.substr(pos, next - pos);
            if (part == "..") {
                // A ".." above the top has nothing to remove and is dropped.
                if (!parts.empty())
                    parts.pop_back();
            } else if (!part.empty() && part != ".") {
                parts.push_back(part);
            }
            pos = next + 1;
        }
        std::string full = text.substr(0, 2);
        for (const std::string& p : parts)
            full += "\\" + p;
        // With all components gone, "C:" alone would not name the root directory, so "C:\.."
        // becomes "C:\".
        if (drive && parts.empty())
            full += "\\";
        reply(answer, {remoteText(full.c_str())});
        return;
    }
    default:
        undefinedAction(code);
        return;
    }
}

// ---- other request handlers -------------------------------------------------

int showErrorBoxWithRetry(const char* text, bool retry)
{
    // Nobody is there to press a button, and a modal box would stop the session for good. The
    // message goes to the log, and 0 means no retry.
    if (host().unattended) {
        logEvent(1, "%s", text ? text : "");
        return 0;
    }
    if (retry) {
        const wxString message(codePageToWide(text));
        wxMessageDialog box(nullptr, message + "\nPress yes to retry.", "Error", wxYES_NO | wxICON_ERROR);
        return box.ShowModal() == wxID_YES ? 1 : 0;
    }
    // An open connection dialog reports it; otherwise the plain box, the
    // client's error box, the one its fatal path shows.
    if (reportIntoConnectionDialog(text ? text : "") == 0)
        return 0;
    // The setter returns the handler it replaces, so the current one is learned by taking it out
    // and putting it straight back. Leaving null behind would lose the box for a later fatal
    // error.
    const ErrorBoxHandler box = setFatalErrorBoxHandler(nullptr);
    setFatalErrorBoxHandler(box);
    if (box)
        box(text ? text : "");
    return 0;
}

// An environment value goes back without its terminator; none when refused
// or empty.
void replyEnvValue(std::int32_t code, const EnvValue& value)
{
    reply(code, {remoteInt(value.code), value.code != 0 || value.text.empty()
                                            ? remoteNull()
                                            : remoteBytes(value.text.data(), std::int32_t(value.text.size()))});
}

void statusFonts()
{
    // Fixed-width faces only, sorted so that the list does not depend on the order in which the
    // system names them.
    wxArrayString faces = wxFontEnumerator::GetFacenames(wxFONTENCODING_SYSTEM, true);
    faces.Sort();
    // Filled with zeros, and at most 31 bytes are copied into each slot, so every name ends in a
    // zero even when it is cut. Three faces make 96 bytes, with the third name at offset 64.
    std::vector<char> slots(faces.size() * STATUS_FONT_SLOT, '\0');
    for (std::size_t i = 0; i < faces.size(); ++i) {
        const std::string name = faces[i].ToStdString();
        std::strncpy(slots.data() + i * STATUS_FONT_SLOT, name.c_str(), STATUS_FONT_SLOT - 1);
    }
    reply(STATUSFONTS_RET, {remoteInt(int(faces.size())),
                            slots.empty() ? remoteNull() : remoteBytes(slots.data(), std::int32_t(slots.size()))});
}

void configAttribute(const RemoteArgs& args)
{
    AttributeEntry first, second;
    recordAt(args, 1, first);
    recordAt(args, 2, second);
    FontFlags font;
    // Without a font text, the default FontFlags are used for both entries and for the reply.
    if (const char* spec = args.textAt(3))
        parseFontSpec(font, spec);
    // The interpreter keeps the face id it gets back.
    pinFontFace(font.faceId());
    // The inactive colours come from the GUI-on entry.
    if (const char* name = args.textAt(0); name && strncasecmp(name, "INACTIVE", 8) == 0)
        setInactiveColours(getBackgroundColour(second), getForegroundColour(second));
    // One font reference serves both entries of the name.
    for (AttributeEntry* e : {&first, &second}) {
        // The entry has room for 16 bits of the face id. This happens before defineAttribute, so
        // the table gets both entries complete with their font.
        e->fontFace = std::uint16_t(font.faceId());
        e->fontFlags = font.flags();
    }
    if (const char* name = args.textAt(0))
        term::terminalNamedAttributes().defineAttribute(name, first, second);
    std::uint8_t out[SERIALIZE_FONT_FLAGS_LENGTH];
    writeFontFlagsReply(&font, out);
    reply(CONFIG_ATTRIBUTE_RET, {remoteBytes(out, SERIALIZE_FONT_FLAGS_LENGTH)});
}

void selectChoiceRequest(const RemoteArgs& args)
{
    SerializeArray array;
    std::vector<std::string> choices;
    // An absent or malformed array leaves the list empty, and the request is still passed on and
    // answered.
    if (args.bytesLength(2) && array.readFrom(args.bytesAt(2), args.bytesLength(2))) {
        for (std::uint32_t i = 0; i < array.count(); ++i) {
            const SerializeObject& e = array.element(i);
            std::string s(reinterpret_cast<const char*>(e.data()), e.length());
            // An element may be a fixed-length field: it ends at its first zero, and then trailing
            // blanks and control characters are removed. "Red", two blanks, a zero and leftover
            // bytes become "Red".
            const std::size_t nul = s.find('\0');
            if (nul != std::string::npos)
                s.resize(nul);
            while (!s.empty() && static_cast<unsigned char>(s.back()) <= 32)
                s.pop_back();
            // An entry that is blank is kept as an empty string, so the positions still match the
            // list the peer sent.
            choices.push_back(s);
        }
    }
    const int r = selectChoice(args.intAt(0), args.textAt(1), choices, args.intAt(3));
    reply(SELECT_CHOICE_RET, {remoteInt(r)});
}

void mainWindowRequest(const RemoteArgs& args)
{
    MainWindowRequest request;
    request.row = args.intAt(0);
    request.column = args.intAt(1);
    request.rows = args.intAt(2);
    request.columns = args.intAt(3);
    request.caption = args.textAt(4) ? args.textAt(4) : "";
    request.buttonRows = args.intAt(5);
    request.cellHeight = args.intAt(6);
    request.cellWidth = args.intAt(7);
    request.styleFlags = args.intAt(8);
    recordAt(args, 9, request.window);
    request.sessionFlags = args.intAt(10);
    request.frameName = args.textAt(11) ? args.textAt(11) : "";
    // The channels of window 0 and of the console window go before setupTerminal runs, so that it
    // does not meet entries left from an earlier main window.
    removeWindowChannel(0);
    removeWindowChannel(GUI_CONSOLE_WINDOW);
    setupTerminal(request);
    auto block = encoded(request.window);
    reply(MAINWINDOW_RET, {bufferArg(block)});
}

void lineInputRequest(const RemoteArgs& args)
{
    // Without a window block the input works without a window, and no
    // block goes back to overwrite the interpreter's channel.
    ScreenWindowChannel* stored = receiveWindowChannel(args.bytesAt(0), args.bytesLength(0));
    // The input works on a copy; the stored block is brought up to date once the input has ended.
    WindowBlock window = stored ? stored->block : WindowBlock();
    InputState state;
    // A missing state record is not an error here; the input starts from the default state.
    recordAt(args, 1, state);
    int capacity = 0;
    std::string text;
    if (const std::uint8_t* b = args.bytesAt(5); b && args.bytesLength(5) >= 4) {
        // The text argument is a 4-byte big-endian count followed by the bytes. A count that is
        // negative or larger than what follows is cut to what is there: a count of 100 with 20
        // bytes behind it becomes 20, so assign stays inside the argument.
        capacity = int(readBigEndian32(b));
        const std::uint32_t available = args.bytesLength(5) - 4;
        if (capacity < 0 || std::uint32_t(capacity) > available)
            capacity = int(available);
        text.assign(reinterpret_cast<const char*>(b + 4), std::size_t(capacity));
    }
    // The interpreter counts the default text it sends, not the room behind
    // it: the field then has at least one row of the window (the reply
    // carries the text, so the interpreter takes any length).
    const int rowWidth = screenCell(window.geometry[1].column) >= 1 ? screenCell(window.geometry[1].column)
                                                                      : terminalSession().columns;
    // A default text of 3 characters in a window 80 columns wide gives a field of 80; a longer
    // text keeps its own length.
    capacity = std::max(capacity, rowWidth);
    int length = 0;
    int endKey = 0;
    const int result = handleLineInput(window, state, args.intAt(2), args.intAt(3), args.intAt(4), capacity, text,
                                       args.intAt(6), length, endKey);
    // The blanks that only fill the rest of the field are not part of what
    // was entered (a command line "RUN" must not arrive as "RUN" and 77
    // blanks); the length still tells the field's size.
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    // The same counted form as on the way in: "RUN" goes back as 00 00 00 03 52 55 4E, and an
    // empty entry as four zero bytes.
    std::vector<std::uint8_t> counted(4 + text.size());
    writeBigEndian32(counted.data(), std::uint32_t(text.size()));
    if (!text.empty())
        std::memcpy(counted.data() + 4, text.data(), text.size());
    if (stored)
        stored->block = window;
    auto windowBlock = encoded(window);
    auto stateBlock = encoded(state);
    // The interpreter reads the last integer as the key that ended the
    // input (0 Enter, 99 Esc, 100 help), not as the field's length.
    (void)length;
    reply(LINPUT_RET, {remoteInt(result), stored ? bufferArg(windowBlock) : remoteNull(), bufferArg(stateBlock),
                       remoteBytes(counted.data(), std::int32_t(counted.size())),
                       remoteInt(endKey)});
}

void showPicture(std::span<void* const> outputs, const RemoteArgs& args)
{
    if (outputs.empty() || !outputs[0])
        return;
    // Stays null when no bytes came or they are not a readable picture, and that null is stored
    // for the waiting caller. Otherwise the caller receives a heap object that it must delete.
    wxImage* image = nullptr;
    if (args.bytesLength(0) > 0) {
        wxImage decoded = decodePicture(args.bytesAt(0), std::size_t(args.bytesLength(0)));
        if (decoded.IsOk())
            image = new wxImage(decoded);
    }
    *static_cast<wxImage**>(outputs[0]) = image;
}

void setFieldsConfig(const RemoteArgs& args)
{
    // A record of the wrong size is refused and the current settings kept:
    // wire data never reaches the assertion path.
    FieldsConfig incoming;
    if (!deserializeFieldsConfig(&incoming, args.bytesAt(0), args.bytesLength(0))) {
        logMessage(1, "Fields configuration of %u bytes refused", static_cast<unsigned>(args.bytesLength(0)));
        return;
    }
    // The order matters: the fonts held and the settings applied are both taken from the stored
    // record, so it has to be replaced first.
    clientFieldsConfig() = incoming;
    holdFieldsConfigFonts(clientFieldsConfig());
    applyFieldsConfig();
}

void statusLinePart(const RemoteArgs& args)
{
    AttributeEntry attribute;
    recordAt(args, 1, attribute);
    // Nothing is redrawn when setStatusLineText returns 0.
    if (setStatusLineText(args.intAt(0), attribute, args.textAt(2)))
        refreshStatusLines();
}

void statusLineAll(const RemoteArgs& args)
{
    StatusLineRecord record;
    // A malformed record leaves the status lines as they are; the notification has no reply in
    // which to say so.
    if (!recordAt(args, 0, record))
        return;
    applyStatusLineRecord(record);
    refreshStatusLines();
}

void notAvailable(std::int32_t code)
{
    char name[64];
    logEvent(5, "%s is not available on this terminal", formatAction(code, name, sizeof name));
}

} // namespace

DispatcherState& dispatcherState() { return g_state; }
// A reference to the live string: a caller that needs the directory beyond the next change has to
// copy it.
const std::string& clientCurrentDirectory() { return g_clientDirectory; }

void applyFieldsConfig()
{
    // The key layer, the host and the transport hold their own copies of these options, so this
    // must run again whenever the fields configuration changes.
    KeyLayerState& k = keyLayerState();
    k.wheelAsArrows = clientFieldsConfig().option44 != 0;
    k.debuggerAttached = clientFieldsConfig().debuggerAttached != 0;
    k.unattendedMode = clientFieldsConfig().unattended != 0;
    // Unattended sessions never show boxes or frames anywhere in the library.
    host().unattended = k.unattendedMode;
    transport().clientLogLevel = clientFieldsConfig().consoleLogging;
}

// Turns a language path into one of this machine. With "/work" as the client directory,
// "C:\data\x.txt" becomes "/data/x.txt" and "sub\y" becomes "/work/sub/y", while "@::a\b" gives
// "a\b" untouched. On failure the language error is set and out is left alone.
bool translateClientName(const char* name, std::string& out)
{
    if (!name) {
        setLanguageError(ERR_FILE_NOT_FOUND);
        return false;
    }
    std::string text = name;
    bool asIs = false;
    // The longer prefix is tested first, because "@::" also begins with "@:". The shorter one is
    // just removed, and the rest is translated as usual.
    if (text.rfind("@::", 0) == 0) {
        text.erase(0, 3);
        asIs = true;
    } else if (text.rfind("@:", 0) == 0) {
        text.erase(0, 2);
    }
    // The limit applies to the name after its prefix is gone and before the client directory is
    // put in front: 511 bytes pass, 512 do not.
    if (text.empty() || text.size() > 511) {
        setLanguageError(text.empty() ? ERR_FILE_NOT_FOUND : ERR_FILE_NAME_TOO_LONG);
        return false;
    }
    if (asIs) {
        out = text;
        return true;
    }
    // Language paths use backslashes and drive letters; this machine's paths
    // have neither. A drive letter marks an absolute name.
    for (char& c : text)
        if (c == '\\')
            c = '/';
    bool absolute = text[0] == '/';
    if (text.size() >= 2 && std::isalpha(static_cast<unsigned char>(text[0])) && text[1] == ':') {
        // The letter itself is dropped, so "C:\a" and "D:\a" are the same file here. "C:a" gets a
        // slash and counts as absolute too: "/a".
        text.erase(0, 2);
        if (text.empty() || text[0] != '/')
            text.insert(0, "/");
        absolute = true;
    }
    // The slash between is left out when the directory already ends in one, as the root directory
    // does.
    if (!absolute && !g_clientDirectory.empty())
        text = g_clientDirectory + (g_clientDirectory.back() == '/' ? "" : "/") + text;
    out = text;
    return true;
}

int setClientDirectory(const char* directory, const char* drivePath)
{
    // Cleared before the new name is translated: otherwise a relative one would be placed under
    // the old directory. It also means that a failure leaves no directory set. The answer is 0 on
    // every path.
    g_clientDirectory.clear();
    if (!directory)
        return 0;
    std::string chosen = directory;
    // The drive path takes the place of the first three characters, the "C:\" of the directory.
    // "C:\proj\a" with the drive path "/srv/" becomes "/srv/proj\a", and after translation
    // "/srv/proj/a". A directory of three characters or fewer adds nothing.
    if (drivePath) {
        chosen = drivePath;
        chosen += std::strlen(directory) > 3 ? directory + 3 : "";
    }
    std::string translated;
    if (!translateClientName(chosen.c_str(), translated))
        return 0;
    char full[1024] = {};
    // The stored form is a full path, so later relative names do not depend on the process's own
    // working directory.
    if (getOsFullPath(translated.c_str(), full, sizeof full) == 0)
        g_clientDirectory = full;
    return 0;
}

void dispatchRemoteAction(const SocketPacket& packet, const RemoteArgs& args, std::span<void* const> outputs)
{
    // The core actions have the first say; a packet taken there must not be handled or answered a
    // second time below.
    if (dispatchCoreAction(packet, args, outputs))
        return;
    const std::int32_t code = packet.getMessageId();
    switch (code) {
    // ---- replies of the library's own requests
    case GET_PDF_DATA_RET:
        // The bytes go to the waiting caller as a PDF file to print.
        storeInt(outputs, 1, args.intAt(1));
        // The slot points to the waiting caller's own unique_ptr, which takes over the new object.
        // With a code other than 0 it is left untouched, so the caller has to look at the code in
        // slot 1 first.
        if (args.intAt(1) == 0 && !outputs.empty() && outputs[0])
            *static_cast<std::unique_ptr<PrintPdf>*>(outputs[0]) =
                std::make_unique<PrintPdf>(args.bytesAt(0), std::max<std::int32_t>(args.bytesLength(0), 0));
        return;
    case GET_SYSTEM_PICTURE_RET:
    case GETPICTUREDATA_RET:
        showPicture(outputs, args);
        return;

    // ---- requests answered here
    case SET_RECONNECT_ID_CALL:
        // An id of any other length is ignored, which keeps the copy within the array; the reply
        // is sent either way.
        if (args.bytesLength(0) == RECONNECT_ID_SIZE)
            std::memcpy(host().reconnectId.data(), args.bytesAt(0), RECONNECT_ID_SIZE);
        reply(SET_RECONNECT_ID_RET, {});
        return;
    case LOAD_ALTERNATE_VERSION_CALL:
        reply(LOAD_ALTERNATE_VERSION_RET, {remoteInt(loadUpdatedClient(args.textAt(0), args.intAt(1)))});
        return;
    case START_ALTERNATE_VERSION_CALL:
        // The updated library answers, once it has the connection.
        handOverToUpdatedClient();
        return;
    case INIT_PROGRAM_FILE_TRANSFER_CALL:
        reply(INIT_PROGRAM_FILE_TRANSFER_RET, {remoteInt(initProgramFileTransfer(args.textAt(0), args.intAt(1)))});
        return;
    case TRANSFER_PROGRAM_FILE_DATA_CALL:
        reply(TRANSFER_PROGRAM_FILE_DATA_RET,
              {remoteInt(transferProgramFileData(args.bytesAt(0), std::int32_t(args.bytesLength(0))))});
        return;
    case FINISH_PROGRAM_FILE_TRANSFER_CALL:
        reply(FINISH_PROGRAM_FILE_TRANSFER_RET, {remoteInt(finishProgramFileTransfer())});
        return;
    case FATALERROR_CALL:
        reply(FATALERROR_RET, {remoteInt(showErrorBoxWithRetry(args.textAt(0), args.intAt(1) != 0))});
        return;
    case VERIFY_MESSAGES_CALL:
        reply(VERIFY_MESSAGES_RET, {});
        return;
    case SCREEN_CALL: {
        WindowBlock window;
        // Whether a window block came decides two things: the request gets null in place of a
        // default window, and no block goes back in the reply.
        const bool hasWindow = recordAt(args, 0, window);
        PositionPair position;
        recordAt(args, 2, position);
        AttributeEntry attribute;
        const bool hasAttribute = recordAt(args, 7, attribute);
        ScreenActionArgs action;
        action.action = args.intAt(1);
        action.row = position.row;
        action.column = position.column;
        action.value = args.intAt(3);
        action.value2 = args.intAt(4);
        action.data = args.bytesAt(5);
        action.dataLength = args.bytesLength(5);
        action.clickCode = args.intAt(6);
        action.attribute = hasAttribute ? &attribute : nullptr;
        const int result = screenCallRequest(hasWindow ? &window : nullptr, action);
        auto block = hasWindow ? encoded(window) : nullptr;
        reply(SCREEN_RET, {remoteInt(result), bufferArg(block)});
        // The console is brought up to date after the reply, so the peer does not wait for that.
        syncCommandConsoleVisibility();
        showCommandConsoleForOutput(action.action);
        return;
    }
    case LINPUT_CALL:
        lineInputRequest(args);
        return;
    case KEYBOARD_CALL:
        // Reset before the request runs. Done afterwards, it would wipe out a value set while the
        // request was being served.
        keyQueue().keyboardNotified = 0;
        reply(KEYBOARD_RET, {remoteInt(keyboardRequest(args.intAt(0), args.intAt(1)))});
        return;
    case FIELDS_CALL:
        fieldsCallRequest(args);
        return;
    case DLLCALL_CALL:
        clientProcedureRequest(args);
        return;
    case REMAPKEY_CALL:
        reply(REMAPKEY_RET, {remoteInt(defineKeyRemap(args.textAt(0)))});
        return;
    case GET_ENV_OPEN_CALL:
        replyEnvValue(GET_ENV_OPEN_RET, queryWindowFont(args.intAt(0), args.intAt(1), args.intAt(2)));
        return;
    case STATUSFONTS_CALL:
        statusFonts();
        return;
    case MENUINPUTINFO_CALL: {
        const std::vector<std::uint8_t> texts = encodeMenuStrings(getMenuArray(args.intAt(0), args.intAt(1)));
        reply(MENUINPUTINFO_RET, {remoteBytes(texts.data(), std::int32_t(texts.size()))});
        return;
    }
    case MENUDISPLAY_CALL:
        // Answered after the build: a menu that could not be built is the
        // statement's error.
        reply(MENUDISPLAY_RET, {remoteInt(loadMenuRequest(args.intAt(0), args.bytesAt(1), args.bytesLength(1),
                                                          args.bytesAt(2), args.bytesLength(2), args.bytesAt(3),
                                                          args.bytesLength(3)))});
        return;
    case MENUCHANGE_CALL:
        reply(MENUCHANGE_RET,
              {remoteInt(setMenuArrayRequest(args.intAt(0), args.bytesAt(1), args.bytesLength(1), args.intAt(2)))});
        return;
    case MENUGETOPTION_CALL:
        reply(MENUGETOPTION_RET, {remoteInt(getLastMenuSelection())});
        return;
    case MENUGETDATA_CALL: {
        // The text goes with its terminating zero.
        const std::optional<std::string> data = getMenuItemData(args.intAt(0));
        reply(MENUGETDATA_RET, {data ? remoteBytes(reinterpret_cast<const std::uint8_t*>(data->c_str()),
                                                   std::int32_t(data->size() + 1))
                                     : remoteNull()});
        return;
    }
    case GET_ENV_VALUE_CALL:
        replyEnvValue(GET_ENV_VALUE_RET, clientEnvironmentValue(args.intAt(0), args.intAt(1)));
        return;
    case GET_FONT_NAME_CALL:
        reply(GET_FONT_NAME_RET, {remoteText(formatFontFaceSpec(args.intAt(0)).c_str())});
        return;
    case OPENDLLSCREEN_CALL: {
        // The open text is a counted block; its shape says the count fits.
        WindowBlock window;
        const bool hasWindow = recordAt(args, 0, window);
        const std::uint8_t* counted = args.bytesAt(2);
        const std::uint32_t length = counted ? readBigEndian32(counted) : 0;
        reply(OPENDLLSCREEN_RET, {remoteInt(openLibraryWindow(hasWindow ? &window : nullptr, args.intAt(1),
                                                              counted ? counted + 4 : nullptr, length))});
        return;
    }
    case CONFIGWAIT_CALL:
        reply(CONFIGWAIT_RET, {remoteInt(waitConfigMessages(args.intAt(0)))});
        return;
    case CLIENTSHELL_CALL:
        reply(CLIENTSHELL_RET,
              {remoteInt(runClientProcess(args.intAt(0), args.textAt(1), args.intAt(2), args.intAt(3)))});
        return;
    case INIT_CONFIG_GUI_CALL:
        reply(INIT_CONFIG_GUI_RET, {remoteInt(CLIENT_PROTOCOL_LEVEL)});
        return;
    case PLX_PROPERTY_CALL:
        componentPropertyRequest(args);
        return;
    case PLX_INVOKE_CALL:
        componentInvokeRequest(args);
        return;
    case SCREEN_OPEN_CALL: {
        // The reply has no result: the stored block goes back (as it came
        // when it was refused).
        WindowBlock window;
        recordAt(args, 0, window);
        screenOpenCall(args, window);
        auto block = encoded(window);
        reply(SCREEN_OPEN_RET, {bufferArg(block)});
        return;
    }
    case SET_DIRECTORY_CALL:
        reply(SET_DIRECTORY_RET, {remoteInt(setClientDirectory(args.textAt(0), args.textAt(1)))});
        return;
    case PRINTER_OPEN_CALL: {
        const PrinterOpenReply opened = printerOpenRequest(args);
        // The arguments are built from opened, which is a named local so that it is still there
        // when they are sent.
        auto a = printerOpenReplyArgs(opened);
        reply(PRINTER_OPEN_RET, {a[0], a[1], a[2], a[3], a[4]});
        return;
    }
    case PRINTER_CLOSE_CALL:
        reply(PRINTER_CLOSE_RET, {remoteInt(printerCloseRequest(args))});
        return;
    case PRINTER_SPOOL_CALL: {
        const PrinterSpoolReply spooled = printerSpoolRequest(args);
        auto a = printerSpoolReplyArgs(spooled);
        reply(PRINTER_SPOOL_RET, {a[0], a[1]});
        return;
    }
    case GET_PRINTER_LIST_CALL: {
        // Owns the list's bytes until the reply has been sent and frees them at the end of the
        // case.
        std::unique_ptr<std::uint8_t[]> filled;
        std::uint32_t length = 0;
        const std::int32_t count = printerListRequest(args, filled, length);
        reply(GET_PRINTER_LIST_RET, {remoteInt(count), remoteBytes(filled.get(), std::int32_t(length))});
        return;
    }
    case GET_WINDOW_INFO_CALL: {
        const auto info = windowInfoReply(args.intAt(0), args.intAt(1));
        reply(GET_WINDOW_INFO_RET, {info ? remoteBytes(info->data(), std::int32_t(info->size())) : remoteNull()});
        return;
    }
    case MSGBOX_CALL:
        reply(MSGBOX_RET, {remoteInt(showClientMessageBox(args.textAt(0), args.textAt(1), args.textAt(2),
                                                          args.textAt(3)))});
        return;
    case FONT_SIZE_POSN_CALL:
        saveFramePlacements();
        reply(FONT_SIZE_POSN_RET, {remoteInt(0)});
        return;
    case SET_ICON_CALL:
        reply(SET_ICON_RET, {remoteInt(setApplicationIcon(args.textAt(0)))});
        return;
    case GETFIELDSCONFIG_CALL: {
        auto block = serializeFieldsConfig(clientFieldsConfig());
        reply(GETFIELDSCONFIG_RET, {bufferArg(block)});
        return;
    }
    case CONFIG_ATTRIBUTE_CALL:
        configAttribute(args);
        return;
    case SELECT_CHOICE_CALL:
        selectChoiceRequest(args);
        return;
    case MAINWINDOW_CALL:
        mainWindowRequest(args);
        return;
    case FILEDIALOG_CALL: {
        std::string chosen;
        const int result = showFileDialog(args.textAt(0), args.textAt(1), chosen);
        // The name is sent only with result 0; otherwise null goes back, so a cancelled dialog
        // cannot be taken for an empty name.
        reply(FILEDIALOG_RET, {remoteInt(result), result == 0 ? remoteText(chosen.c_str()) : remoteNull()});
        return;
    }
    case CURTAB_CALL:
        reply(CURTAB_RET, {remoteInt(currentTabWindowNumber(args.intAt(0), args.intAt(1) != 0))});
        return;
    case MONITOR_COUNT_CALL:
        reply(MONITOR_COUNT_RET, {remoteInt(monitorCount())});
        return;
    case MONITOR_INFO_CALL: {
        const MonitorReply monitor = monitorInfoReply(args.intAt(0));
        reply(MONITOR_INFO_RET, {remoteInt(monitor.code), monitor.block.empty() ? remoteNull()
                                                          : remoteBytes(monitor.block.data(), std::int32_t(monitor.block.size()))});
        return;
    }
    case CURWINDOW_CALL: {
        const FocusReply focus = focusWindowReply(args.intAt(0) != 0, args.intAt(1));
        reply(CURWINDOW_RET, {remoteInt(focus.code), remoteInt(focus.windowNumber)});
        return;
    }
    case SAVE_SCREEN_CALL: {
        const int handle = saveScreenRequest(args.intAt(0));
        // The console bookkeeping follows saved screens by this handle; restoring and deleting a
        // screen report to it below, and the three must stay in step.
        consoleScreenSaved(handle);
        reply(SAVE_SCREEN_RET, {remoteInt(handle)});
        return;
    }
    case IS_MARKED_LINE_CALL:
        reply(IS_MARKED_LINE_RET, {remoteInt(isMarkedLineRequest(args.intAt(0), args.intAt(1)))});
        return;
    case READ_SCREEN_CALL: {
        PositionPair position;
        recordAt(args, 1, position);
        std::string cells = readScreenRequest(args.intAt(0), position.row, position.column, args.intAt(2));
        // The last argument limits the length, and a negative one means no limit: 80 characters
        // with a limit of 20 are cut to 20, with -1 all 80 go back.
        if (args.intAt(3) >= 0 && cells.size() > std::size_t(args.intAt(3)))
            cells.resize(std::size_t(args.intAt(3)));
        auto counted = newSerializeBufferWithLength(cells.data(), std::uint32_t(cells.size()));
        reply(READ_SCREEN_RET, {bufferArg(counted)});
        return;
    }
    // fileRequest sends the reply itself. A new file action needs a label here as well as its case
    // there; without this one it would end in the default branch and be logged as undefined.
    case OPEN_FILE_CALL:
    case WRITE_FILE_CALL:
    case CLOSE_FILE_CALL:
    case FIND_FULL_PATH_CALL:
    case DELETE_FILE_CALL:
    case READ_FILE_CALL:
    case FIND_FILES_CALL:
    case FILE_SPACE_CALL:
    case FILE_ISDIRECTORY_CALL:
    case SET_FILE_TIME_CALL:
    case IS_REGULAR_NAME_CALL:
    case RENAME_FILE_CALL:
    case RMDIR_CALL:
    case MKDIR_CALL:
    case IS_REGULAR_FD_CALL:
    case SEEKFILE_CALL:
    case GET_FILE_TIME_CALL:
    case GET_FILE_SIZE_CALL:
    case TRUNCATE_FILE_CALL:
    case UNLOCK_FILE_CALL:
    case LOCK_FILE_CALL:
    case MAKE_SYNC_PATH_CALL:
        fileRequest(code, args);
        return;

    // ---- notifications
    case KEEP_ALIVE_ASYNC:
    // Nothing to do and nothing to answer; the labels keep these two from being logged as
    // undefined.
    case FORCE_VIOLATION_CLIENT_ASYNC:
        return;
    // Resynchronisation frames belong to the client/server link, which
    // handles them before anything is dispatched; the shape check refuses
    // one that gets this far, so this is only the last stop.
    case RESYNC_CALL:
    case RESYNC_RET:
        notAvailable(code);
        return;
    case DEBUGGERKEY_ASYNC:
        setDebuggerKey(args.intAt(0));
        return;
    case DEBUGCONSOLEOFF_ASYNC:
        hideCommandConsole();
        return;
    case CONFIG_EXIT_ASYNC:
        showConfigMessages();
        return;
    case PROGRAM_CONTROL_ASYNC:
        programControl(args.intAt(0));
        return;
    case GUIPRINTSCREEN_ASYNC:
        printWindowPicture(args.textAt(0));
        return;
    case LOG_MESSAGES_ASYNC:
        setTrafficLogMode(args.intAt(0));
        return;
    case TERM_INIT_ASYNC:
        initTerminal();
        return;
    case SLUPDATE_ALL_ASYNC:
        statusLineAll(args);
        return;
    case SLUPDATE_PART_ASYNC:
        statusLinePart(args);
        return;
    case SET_ENV_VALUE_ASYNC:
        // In spite of the action's name, what happens here is a copy of the text to the clipboard.
        copyTextToClipboard(args.intAt(0), args.textAt(1));
        return;
    case CONFIG_MSG_ASYNC:
        addConfigMessage(args.textAt(0));
        return;
    case CONFIG_PREFIX_ASYNC:
        appendConfigText(args.textAt(0));
        return;
    case CONFIG_PRINT_ASYNC:
        addConfigLabel(args.intAt(0), args.intAt(1), args.textAt(2));
        return;
    case SET_TIP_LENGTH_ASYNC:
        g_state.tipLength = args.intAt(0);
        // The value is kept twice: in g_state for whoever asks the dispatcher, and in the tooltip
        // code that uses it.
        setToolTipLength(g_state.tipLength);
        return;
    case SCREENTITLE_ASYNC:
        setMainWindowTitle(args.textAt(0));
        // The print side gets an empty string where the window title function gets the null
        // itself.
        setPrintProgramTitle(args.textAt(0) ? args.textAt(0) : "");
        return;
    case DEFAULT_PDF_ASYNC:
        g_state.pdfViewer = args.textAt(0) ? args.textAt(0) : "";
        setDefaultPdfViewer(args.textAt(0));
        return;
    case SETCANCLOSE_ASYNC:
        // Reduced to 0 or 1 before it is stored, so a 5 from the wire is kept as 1 in both places.
        g_state.canCloseOption = std::uint8_t(args.intAt(0) != 0);
        canCloseClient = g_state.canCloseOption;
        return;
    case SETMAXVERSION_ASYNC:
        g_state.maxVersion[0] = args.intAt(0);
        // Of the two numbers, only the first is passed on as the interpreter's version; the second
        // and the text are just stored.
        setInterpreterVersion(args.intAt(0));
        g_state.maxVersion[1] = args.intAt(1);
        g_state.maxVersionText = args.textAt(2) ? args.textAt(2) : "";
        return;
    case CONFIGPICTCACHE_ASYNC:
        clearPictureCacheIfOff();
        return;
    case SET_SCREENTIME_ASYNC:
        g_state.screenTimeSeconds = args.intAt(0);
        return;
    case FREEZE_ASYNC:
    case THAW_ASYNC:
        // The cast gives null when there is no main window or it is of another class, and the
        // notification then has no effect.
        if (auto* frame = dynamic_cast<BaseFrame*>(mainTerminalWindow())) {
            if (code == FREEZE_ASYNC)
                frame->hideMainArea();
            else
                frame->showMainArea();
        }
        return;
    case MENUSETOPTION_ASYNC:
        setLastMenuSelection(args.intAt(0));
        return;
    case SETFIELDSCONFIG_ASYNC:
        setFieldsConfig(args);
        return;
    case SET_RECONNECT_TIMEOUTS_ASYNC:
        g_state.silenceSeconds = args.intAt(0);
        g_state.connectSeconds = args.intAt(1);
        return;
    case CLIENT_LOGOFF_ASYNC:
        // Only marks the wish to log off; the flag stays set until resetDispatcherState clears it.
        g_state.logoff = true;
        return;
    case FILTER_DELIMITERS_ASYNC:
        g_state.filterDelimiters = args.textAt(0) ? args.textAt(0) : "";
        term::setFilterDelimiters(g_state.filterDelimiters);
        return;
    case SET_COPY_SORT_INDEX_ACTIVE_ASYNC:
        g_state.copyActive = args.intAt(0) != 0;
        return;
    case SCREEN_CHAIN_ASYNC:
        createScreenChain(args.intAt(0));
        return;
    case SCREEN_SWITCH_ASYNC:
        switchScreenChain(args.intAt(0));
        return;
    case SCREEN_CLEAR_ASYNC:
        deleteScreenChain(args.intAt(0));
        return;
    case CONFIG_COLOR_ASYNC:
        // A colour without a name cannot be defined, so the notification is ignored.
        if (const char* name = args.textAt(0))
            term::terminalNamedAttributes().defineColor(name, std::uint32_t(args.intAt(1)));
        return;
    case ATTRIBUTE_CLEAR_ASYNC:
        term::terminalNamedAttributes().freeAttributes();
        return;
    case MENUNONRETAINED_ASYNC:
        refreshSessionMenu();
        return;
    case FIELDSPRINTLN_ASYNC:
        fieldsPrintLine(args.intAt(0), args.bytesAt(1), args.bytesLength(1), args.intAt(2));
        return;
    case DELETE_SCREEN_ASYNC:
        // The screen is removed first, and then the console is told that this handle is gone.
        deleteSavedScreenRequest(args.intAt(0));
        consoleScreenDropped(args.intAt(0));
        return;
    case RESTORE_SCREEN_ASYNC:
        restoreScreenRequest(args.intAt(0), args.intAt(1));
        // The console gets the second argument, not the first, which goes only to the restore
        // itself.
        consoleScreenRestored(args.intAt(1));
        return;
    case SET_CURRENT_INSERT_MODE_ASYNC:
        // CONFIG INSERT: the fields configuration with the new setting came
        // just before.
        term::resetLongFieldInsertMode(clientFieldsConfig());
        return;
    default:
        undefinedAction(code);
        return;
    }
}

void installTerminalDispatcher()
{
    // From here on incoming packets reach dispatchRemoteAction. The installers after it connect
    // the keyboard, windows, named attributes, printing, screen windows and menus that the
    // handlers above rely on.
    setRemoteDispatcher(dispatchRemoteAction);
    installKeyboardLayer();
    installWindowHooks();
    installNamedAttributeHooks();
    installPrintHooks();
    installScreenWindowHooks();
    installMenuHandler();
}

void resetDispatcherState()
{
    // The accessor returns a reference, so this assignment resets the record the whole client
    // shares. The status line, the menu selection and the application name keep their state
    // elsewhere and have reset functions of their own.
    clientFieldsConfig() = FieldsConfig{};
    g_state = DispatcherState{};
    g_clientDirectory.clear();
    resetStatusLineModel();
    resetMenuSelection();
    resetApplicationName();
}

} // namespace zq::client
