// A terminal in this process that answers the file requests with the OS
// file layer, the way the terminal library does, for tests and fuzz
// targets of whatever reaches files on the terminal's machine ("@:" names
// resolve in `dir`). `fault` makes it send replies that do not fit, or
// none; it counts the requests it serves by action code; `confined` makes
// a name that leads out of `dir` abort the process.
#pragma once

#include "zqs/files/termfiles.h"
#include "zqs/link/remote.h"
#include "zqs/runtime/fatal.h"
#include "zqs/shared/actions.h"
#include "zqs/shared/file_os.h"
#include "zqs/shared/remoteargs.h"
#include "zqs/shared/serialize.h"
#include "zqs/shared/sock.h"
#include "zqs/shared/syserr.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace zq::testing {

struct FakeTerminal {
    std::string dir; // where "@:" names resolve
    // When set, dir is the terminal's root: names from the root resolve in
    // dir, others in dir/cwd, and a full path is given from that root.
    std::string cwd;
    std::vector<std::uint8_t> request;
    std::int32_t lastCode = 0;
    std::vector<std::vector<std::uint8_t>> lastArgs; // bytes of each argument
    std::vector<std::int32_t> lastInts;
    std::string dialogChoice, dialogInitial;
    enum class Fault { NONE, LONG_READ, COUNT_MISMATCH, BAD_HANDLE, SHORT_SEEK, NO_REPLY, BAD_TIME } fault = Fault::NONE;
    double badSeconds = 0; // the time a BAD_TIME reply carries
    std::map<std::int32_t, int> served; // requests by action code
    // Requests still answered before the connection is lost (-1: no limit).
    int answersLeft = -1;
    std::vector<int> handles; // its own handles of the files open there
    bool confined = false;

    // The terminal goes away: its files close, and their locks with them.
    void hangUp()
    {
        for (int h : handles)
            closeFile(h);
        handles.clear();
        answersLeft = 0;
    }

    int count(std::int32_t code) const
    {
        auto it = served.find(code);
        return it == served.end() ? 0 : it->second;
    }
    int total() const
    {
        int n = 0;
        for (const auto& [code, times] : served)
            n += times;
        return n;
    }
};

inline FakeTerminal*& fakeTerminal()
{
    static FakeTerminal* term = nullptr;
    return term;
}

inline SocketPacket* fakeTransfer(SocketPacket* p)
{
    fakeTerminal()->request.assign(p->frame(), p->frame() + p->getLength());
    return nullptr;
}

inline std::string terminalPath(const char* name)
{
    std::string n = name + 2; // after "@:"
    if (fakeTerminal()->confined) {
        // Out of the folder: an absolute name or a ".." on the way.
        std::string walk = "/" + n + "/";
        std::replace(walk.begin(), walk.end(), '\\', '/');
        if (n.empty() || n[0] == '/' || walk.find("/../") != std::string::npos) {
            // A key file's companion journal may lie elsewhere: it is looked
            // for, and is never there (a name the folder does not hold); a
            // request that made it would leave a file the caller sees.
            const std::size_t slash = n.find_last_of("/\\");
            const std::string last = n.substr(slash == std::string::npos ? 0 : slash + 1);
            if (last.size() > 5 && last[0] == '.' && last.compare(last.size() - 4, 4, ".zqk") == 0)
                return fakeTerminal()->dir + "/.companion-outside";
            std::abort();
        }
    }
    if (!fakeTerminal()->cwd.empty() && !n.empty() && n[0] != '/')
        return fakeTerminal()->dir + "/" + fakeTerminal()->cwd + "/" + n;
    return fakeTerminal()->dir + "/" + n;
}

// The full path the terminal gives for a name.
inline std::string terminalFullPath(const char* name)
{
    const std::string n = name + 2;
    if (fakeTerminal()->cwd.empty())
        return terminalPath(name);
    return n[0] == '/' ? n : "/" + fakeTerminal()->cwd + "/" + n;
}

inline void reply(std::int32_t code, std::initializer_list<RemoteArg> list)
{
    RemoteArgs args;
    if (fillRemoteArgs(args, list) != REMOTE_PAYLOAD_OK)
        std::abort();
    std::unique_ptr<SocketPacket> p(buildRemotePacket(code, args, 0));
    if (!p)
        std::abort();
    server::deliverClientPacket(p.get());
}

inline int fakeReceive()
{
    FakeTerminal* term = fakeTerminal();
    std::unique_ptr<SocketPacket> req(SocketPacket::copyFrame(term->request.data()));
    RemoteArgs a;
    if (parseRemotePacket(*req, a) != REMOTE_PAYLOAD_OK)
        return -1;
    std::int32_t code = req->getMessageId();
    term->lastCode = code;
    term->lastArgs.clear();
    term->lastInts.clear();
    for (int i = 0; i < a.count; ++i) {
        const std::uint8_t* b = a.bytesAt(i);
        term->lastArgs.emplace_back(b, b + a.bytesLength(i));
        term->lastInts.push_back(a.intAt(i));
    }
    if (term->answersLeft == 0)
        return -1; // the connection is gone
    if (term->answersLeft > 0)
        --term->answersLeft;
    ++term->served[code];
    if (term->fault == FakeTerminal::Fault::NO_REPLY)
        return 0;
    auto err = [] { return remoteInt(getLastZqError()); };
    auto local = [&](int i) { return a.intAt(i) - 500; };
    auto done = [&](std::int32_t answer, int r) { reply(answer, {r < 0 ? err() : remoteInt(0), remoteInt(r)}); };
    std::uint8_t b8[8];
    switch (code) {
    case OPEN_FILE_CALL: {
        int h = openFile(terminalPath(a.textAt(0)).c_str(), a.intAt(1), a.intAt(2));
        if (h >= 0)
            term->handles.push_back(h);
        int sent = term->fault == FakeTerminal::Fault::BAD_HANDLE ? 1200 : h < 0 ? -1 : h + 500;
        reply(OPEN_FILE_RET, {h < 0 ? err() : remoteInt(0), remoteInt(sent)});
        break;
    }
    case READ_FILE_CALL: {
        int size = a.intAt(1);
        std::vector<char> data(size + 10, 'z');
        setLanguageError(0);
        int n = readFile(local(0), data.data(), size);
        int e = getLastZqError() == 4270 ? 0 : getLastZqError();
        int sentLength = n;
        if (term->fault == FakeTerminal::Fault::LONG_READ)
            n = sentLength = size + 10;
        if (term->fault == FakeTerminal::Fault::COUNT_MISMATCH)
            sentLength = n + 1;
        reply(READ_FILE_RET, {remoteInt(n < 0 ? e : 0), remoteInt(n),
                              sentLength > 0 ? remoteBytes(data.data(), sentLength) : remoteNull()});
        break;
    }
    case WRITE_FILE_CALL: {
        int n = writeFile(local(0), a.bytesAt(1), static_cast<int>(a.bytesLength(1)));
        reply(WRITE_FILE_RET, {n < 0 ? err() : remoteInt(0), remoteInt(n)});
        break;
    }
    case CLOSE_FILE_CALL: {
        std::erase(term->handles, local(0));
        int r = closeFile(local(0));
        reply(CLOSE_FILE_RET, {r < 0 ? err() : remoteInt(0), remoteInt(r)});
        break;
    }
    case SEEKFILE_CALL: {
        std::int64_t off = static_cast<std::int64_t>(getBigEndian64(a.bytesAt(1)));
        std::int64_t r = setFilePosition(local(0), a.intAt(2), off);
        putBigEndian64(static_cast<std::uint64_t>(r), b8);
        int len = term->fault == FakeTerminal::Fault::SHORT_SEEK ? 7 : 8;
        reply(SEEKFILE_RET, {r < 0 ? err() : remoteInt(0), remoteBytes(b8, len)});
        break;
    }
    case GET_FILE_SIZE_CALL: {
        std::int64_t r = getFileSize(local(0));
        putBigEndian64(static_cast<std::uint64_t>(r), b8);
        reply(GET_FILE_SIZE_RET, {r < 0 ? err() : remoteInt(0), remoteBytes(b8, 8)});
        break;
    }
    case LOCK_FILE_CALL: {
        int r = lockFile(local(0), 0, static_cast<std::int64_t>(getBigEndian64(a.bytesAt(1))),
                         static_cast<std::int64_t>(getBigEndian64(a.bytesAt(2))), 1, 0);
        reply(LOCK_FILE_RET, {r < 0 ? err() : remoteInt(0), remoteInt(r)});
        break;
    }
    case UNLOCK_FILE_CALL: {
        int r = unlockFile(local(0), static_cast<std::int64_t>(getBigEndian64(a.bytesAt(1))),
                           static_cast<std::int64_t>(getBigEndian64(a.bytesAt(2))));
        reply(UNLOCK_FILE_RET, {r < 0 ? err() : remoteInt(0), remoteInt(r)});
        break;
    }
    case GET_FILE_TIME_CALL: {
        FileTime t = 0;
        int r = getOpenFileTime(local(0), &t);
        putBigEndianDouble(term->fault == FakeTerminal::Fault::BAD_TIME ? term->badSeconds : fileTimeToSeconds(t), b8);
        reply(GET_FILE_TIME_RET, {r < 0 ? err() : remoteInt(0), remoteInt(r), remoteBytes(b8, 8)});
        break;
    }
    case FIND_FILES_CALL: {
        std::string pattern = terminalPath(a.textAt(0));
        std::vector<DirListEntry> entries;
        int r = listDirectory(pattern.c_str(), a.intAt(1), entries);
        if (r < 0) {
            reply(FIND_FILES_RET, {err(), remoteNull()});
            break;
        }
        SerializeArray array(static_cast<std::uint32_t>(entries.size()));
        std::vector<std::vector<std::uint8_t>> wires(entries.size());
        for (std::size_t i = 0; i < entries.size(); ++i) {
            encodeDirListEntry(entries[i], wires[i]);
            array.setElementView(static_cast<std::uint32_t>(i), wires[i].data(),
                                 static_cast<std::uint32_t>(wires[i].size()));
        }
        auto buffer = array.toBuffer();
        reply(FIND_FILES_RET, {remoteInt(0), remoteBytes(buffer->data(), static_cast<std::int32_t>(buffer->length()))});
        break;
    }
    case FILE_SPACE_CALL: {
        double free = 0;
        int r = getDiskFreeSpace(terminalPath(a.textAt(0)).c_str(), &free);
        putBigEndianDouble(free, b8);
        reply(FILE_SPACE_RET, {r < 0 ? err() : remoteInt(0), r < 0 ? remoteNull() : remoteBytes(b8, 8)});
        break;
    }
    case DELETE_FILE_CALL: {
        int r = unlink(terminalPath(a.textAt(0)).c_str());
        if (r != 0)
            setOsError(errno);
        reply(DELETE_FILE_RET, {r < 0 ? err() : remoteInt(0), remoteInt(r)});
        break;
    }
    case FIND_FULL_PATH_CALL: {
        std::string p = terminalFullPath(a.textAt(0));
        reply(FIND_FULL_PATH_RET, {remoteInt(0), remoteText(p.c_str())});
        break;
    }
    case FILEDIALOG_CALL: {
        term->dialogInitial = a.textAt(1) ? a.textAt(1) : "";
        reply(FILEDIALOG_RET, {remoteInt(0), remoteText(term->dialogChoice.c_str())});
        break;
    }
    case MAKE_SYNC_PATH_CALL: {
        const char* t = a.textAt(0);
        std::string p = t ? std::string(t) + "\\" : "";
        reply(MAKE_SYNC_PATH_RET, {t ? remoteText(p.c_str()) : remoteNull()});
        break;
    }
    case TRUNCATE_FILE_CALL:
        done(TRUNCATE_FILE_RET, truncateFile(local(0)));
        break;
    case IS_REGULAR_FD_CALL:
        done(IS_REGULAR_FD_RET, isRegularHandle(local(0)));
        break;
    case IS_REGULAR_NAME_CALL:
        reply(IS_REGULAR_NAME_RET, {remoteInt(0), remoteInt(1)});
        break;
    case RENAME_FILE_CALL: {
        std::string to = a.textAt(1) ? a.textAt(1) : "";
        int r = -1;
        if (to.rfind("@:", 0) != 0)
            setLanguageError(4138);
        else
            r = renameFile(terminalPath(a.textAt(0)).c_str(), terminalPath(to.c_str()).c_str(), a.intAt(2));
        done(RENAME_FILE_RET, r);
        break;
    }
    default:
        return -1;
    }
    return 0;
}

// Puts the fake terminal in place for a test's lifetime.
class FakeTerminalScope {
public:
    explicit FakeTerminalScope(FakeTerminal& term)
    {
        fakeTerminal() = &term;
        server::resetRemoteLayer();
        setVersionMatched(true);
        server::setInProcessTerminal({fakeTransfer, fakeReceive});
    }
    ~FakeTerminalScope()
    {
        server::setInProcessTerminal({});
        server::resetRemoteLayer();
        fakeTerminal() = nullptr;
    }
    FakeTerminalScope(const FakeTerminalScope&) = delete;
    FakeTerminalScope& operator=(const FakeTerminalScope&) = delete;
    // After a reply that broke the link: the link as it was at the start.
    static void relink()
    {
        server::resetRemoteLayer();
        setVersionMatched(true);
        server::setInProcessTerminal({fakeTransfer, fakeReceive});
    }
};

} // namespace zq::testing
