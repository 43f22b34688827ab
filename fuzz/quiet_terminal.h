// What the fuzz targets that run the interpreter's console and programs
// share: an in-process terminal that shows nothing and answers every
// request as a terminal without a screen or user would (no key, an empty
// line, the window block sent back, "not available" for the rest) until its
// user runs out of patience, and the session's own folder, which every file
// name the input can give ends up in.
#pragma once

#include "scratch_folder.h"

#include "zqs/files/channels.h"
#include "zqs/files/oscmd.h"
#include "zqs/link/remote.h"
#include "zqs/runtime/drives.h"
#include "zqs/shared/actions.h"
#include "zqs/shared/errnums.h"
#include "zqs/shared/remoteargs.h"
#include "zqs/shared/sock.h"

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace fuzzterm {

using namespace zq;

inline std::unique_ptr<SocketPacket>& pendingRequest()
{
    static std::unique_ptr<SocketPacket> packet;
    return packet;
}

// Past this many packets in one input the user presses the attention key
// (and keeps pressing it), so that nothing runs forever, procedures that
// start themselves again included.
constexpr int PATIENCE = 20000;
inline int& packetCount()
{
    static int count = 0;
    return count;
}
inline bool userLostPatience() { return packetCount() > PATIENCE; }

inline SocketPacket* transfer(SocketPacket* packet)
{
    ++packetCount();
    pendingRequest().reset();
    if (isRequestAction(packet->getMessageId()))
        pendingRequest().reset(SocketPacket::copyFrame(packet->frame()));
    return packet;
}

inline void answer(std::int32_t code, std::initializer_list<RemoteArg> list)
{
    RemoteArgs args;
    if (fillRemoteArgs(args, list) != REMOTE_PAYLOAD_OK)
        return;
    std::unique_ptr<SocketPacket> reply(buildRemotePacket(code, args, 0));
    if (reply)
        server::deliverClientPacket(reply.get());
}

// The answer of a terminal that shows nothing and has no user.
inline int receive()
{
    if (userLostPatience())
        answer(KEYBOARD_MOUSE_ASYNC, {});
    std::unique_ptr<SocketPacket> request = std::move(pendingRequest());
    if (!request)
        return 0;
    RemoteArgs in;
    if (parseRemotePacket(*request, in) != REMOTE_PAYLOAD_OK)
        return 0;
    const std::int32_t code = request->getMessageId();
    const std::int32_t reply = replyActionFor(code);
    const RemoteArg none = remoteNull();
    const RemoteArg notAvailable = remoteInt(ERR_TERMINAL_NOT_AVAILABLE);
    auto echo = [&](int i) { return in.bytesLength(i) ? remoteBytes(in.bytesAt(i), std::int32_t(in.bytesLength(i))) : none; };
    static const std::uint8_t EMPTY_COUNTED[4] = {0, 0, 0, 0};
    static const std::uint8_t NO_FONT[4] = {0, 0, 0, 0};
    switch (code) {
    case CHECK_VERSION_CALL: answer(reply, {remoteInt(1)}); break;
    case KEYBOARD_CALL: answer(reply, {remoteInt(userLostPatience() ? 1 : -1)}); break;
    case SCREEN_CALL: answer(reply, {remoteInt(0), echo(0)}); break;
    case MAINWINDOW_CALL:
    case SCREEN_OPEN_CALL: answer(reply, {echo(0)}); break;
    case LINPUT_CALL:
        answer(reply, {remoteInt(0), echo(0), echo(1), remoteBytes(EMPTY_COUNTED, 4), remoteInt(0)});
        break;
    case READ_SCREEN_CALL: answer(reply, {remoteBytes(EMPTY_COUNTED, 4)}); break;
    case FIELDS_CALL: answer(reply, {notAvailable, echo(3), none}); break;
    case CONFIG_ATTRIBUTE_CALL: answer(reply, {remoteBytes(NO_FONT, 4)}); break;
    case GET_FONT_NAME_CALL: answer(reply, {remoteText("SystemPC")}); break;
    case CURWINDOW_CALL: answer(reply, {remoteInt(0), remoteInt(0)}); break;
    case SESSIONID_CALL: answer(reply, {remoteInt(0), remoteInt(0), remoteInt(0)}); break;
    case GET_WINDOW_INFO_CALL:
    case MENUGETDATA_CALL:
    case MAKE_SYNC_PATH_CALL: answer(reply, {none}); break;
    case STATUSFONTS_CALL:
    case MENUINPUTINFO_CALL: answer(reply, {remoteInt(0), none}); break;
    case GET_PLATFORM_CONFIG_CALL:
    case GET_CLIENT_PLATFORM_CALL: answer(reply, {remoteText("Linux"), remoteText("Release"), remoteText(""), remoteText("gui")}); break;
    case OPEN_FILE_CALL: case WRITE_FILE_CALL: case CLOSE_FILE_CALL: case RENAME_FILE_CALL: case MKDIR_CALL:
    case RMDIR_CALL: case IS_REGULAR_FD_CALL: case IS_REGULAR_NAME_CALL: case SET_FILE_TIME_CALL:
    case TRUNCATE_FILE_CALL: case LOCK_FILE_CALL: case UNLOCK_FILE_CALL: case READ_FILE_CALL:
    case GET_FILE_TIME_CALL: case PRINTER_OPEN_CALL:
        answer(reply, {notAvailable, remoteInt(-1)});
        break;
    default:
        switch (replyShape(reply)) {
        case ReplyShape::EMPTY: answer(reply, {}); break;
        case ReplyShape::ONE_INTEGER: answer(reply, {notAvailable}); break;
        default: answer(reply, {notAvailable, none}); break;
        }
    }
    return 0;
}

// Makes it the interpreter's terminal, with a fresh link, and channel 0 its
// console window as start-up leaves it.
inline void install()
{
    server::resetRemoteLayer();
    pendingRequest().reset();
    packetCount() = 0;
    server::setInProcessTerminal({transfer, receive});
    ufcb& console = *mainFileChain().head;
    console.uftype = FILETYPE_WINDOW_DISPLAY;
    console.ufaccess = ACCESS_OUTIN;
    console.ufreclen = 80;
    console.ufrows = 24;
    console.ufcols = 80;
}

// ---- the session's folder -----------------------------------------------------------

// Created once, the default drive C: and the process's working folder (a
// name with a colon past its second character is an OS path relative to
// it); removed at exit.
inline const std::string& folder()
{
    static const std::string& dir = [] () -> const std::string& {
        const std::string& made = fuzzscratch::folder("zqfuzzsession");
        if (::chdir(made.c_str()) != 0)
            std::abort();
        return made;
    }();
    return dir;
}

// Empties the folder and maps drive C: to it again.
inline void freshFolder()
{
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(folder(), ignored))
        std::filesystem::remove_all(entry.path(), ignored);
    // RMDIR of the drive's root may have taken the folder itself.
    if (std::filesystem::create_directory(folder(), ignored) && ::chdir(folder().c_str()) != 0)
        std::abort();
    resetDriveTable();
    applyDriveStatement("C:", folder().c_str(), nullptr, "\\");
}

// Whether the colon at i ends a clause of a statement outside a string
// literal: after a channel or record number ("#1:", "REC=5:"), a line
// number after USING ("USING 90:"), a string variable, a closing
// parenthesis or a literal.
inline bool endsClause(std::string_view text, std::size_t i)
{
    if (i == 0)
        return false;
    const char before = text[i - 1];
    if (before == '$' || before == ')' || before == '"')
        return true;
    std::size_t j = i;
    while (j > 0 && std::isdigit(static_cast<unsigned char>(text[j - 1])))
        --j;
    if (j == i)
        return false;
    while (j > 0 && text[j - 1] == ' ')
        --j;
    if (j > 0 && (text[j - 1] == '#' || text[j - 1] == '='))
        return true;
    if (j < 5)
        return false;
    std::string word(text.substr(j - 5, 5));
    for (char& c : word)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return word == "USING";
}

// Text that could name something outside the folder: an absolute OS path
// (":name"), a relative one that climbs ("../"), a file of the terminal
// ("@:"), or a drive or configuration statement. Names of the language form
// stay inside the drive's root. A colon may follow a drive letter or a
// word (an OS path relative to the folder), open a line as a procedure's
// label, or, outside string literals, end a clause.
inline bool leavesFolder(std::string_view text)
{
    bool lineStart = true;
    bool literal = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '@')
            return true;
        if (c == ':' && !(i > 0 && std::isalpha(static_cast<unsigned char>(text[i - 1]))) &&
            !(lineStart && i + 1 < text.size() && std::isalpha(static_cast<unsigned char>(text[i + 1]))) &&
            !(!literal && endsClause(text, i)))
            return true;
        if (c == '"')
            literal = !literal;
        if (c == '\n' || c == '\r') {
            lineStart = true;
            literal = false;
        } else if (c != ' ' && c != '\t') {
            lineStart = false;
        }
    }
    std::string upper(text);
    for (char& c : upper)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return upper.find("DRIVE") != std::string::npos || upper.find("CONF") != std::string::npos ||
           upper.find("../") != std::string::npos || upper.find("/..") != std::string::npos;
}

// Commands of this machine never run: they succeed without doing anything.
inline int noShell(const char*, const char*, int, int) { return 0; }
inline void installNoShell()
{
    ShellHooks hooks;
    hooks.runLocal = noShell;
    setShellHooks(hooks);
}

} // namespace fuzzterm
