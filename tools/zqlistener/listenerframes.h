// Frames the listener reads beyond the initiation and the plain login: a
// terminal's reconnect, logoff, encrypted login and session id; an
// interpreter's reconnect request on the local socket; and the reports its
// own connection processes send to the main process.
//
// Every reader takes a whole frame as it came from the peer and says
// whether it is well formed; nothing it is given can make it read past the
// frame.
#pragma once

#include "listenerconfig.h"

#include "zqs/shared/listenerkey.h"
#include "zqs/shared/sock.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace zqlistener {

// The largest frame a terminal may send before it is logged in: the
// initiation with the longest label (the encrypted answer, the plain answer,
// a reconnect, a session id and a logoff are all shorter). A longer header is
// refused before anything is read or allocated for its body.
constexpr std::uint32_t MAX_LOGIN_FRAME = zq::SOCKET_PACKET_HEADER_LENGTH + 20 + MAX_LABEL_LENGTH;

// Message 7 or 22: the 16-byte id.
bool readReconnectRequest(const zq::SocketPacket& m, std::string& id);
bool readLogoff(const zq::SocketPacket& m, std::string& sessionId);
// Message 20: a new session id, never all zeros (that means "none").
bool readSessionIdAnswer(const zq::SocketPacket& m, std::string& sessionId);
// Message 18 with the password decrypted under key: the same checks as the
// plain answer (a user name without control characters or ':', a password
// of at most MAX_PASSWORD_LENGTH bytes without a zero byte).
bool readEncryptedAnswer(const unsigned char* payload, std::size_t length, std::string_view key,
                         PlainCredentials& out);
// An interpreter's message 9 (it waits for its terminal) or 23 (its id, told
// at its start) on the local socket: the reconnect id and the process id it
// claims (little-endian).
bool readInterpreterRequest(const zq::SocketPacket& m, std::string& id, pid_t& claimed);

// Whether an id is all zeros (a terminal without a stored session).
bool isNullId(const std::string& id);

// ---- a connection process and the main process -------------------------------------
//
// Each connection process has a local socket pair to the main process. It
// reports, as frames of these types:
//
//   type                 payload                       answer
//   CONTROL_LOGIN_ASK    user name                     CONTROL_VERDICT
//   CONTROL_LOGIN_FAILED user name                     -
//   CONTROL_LOGIN_OK     user name                     -
//   CONTROL_SESSION_ASK  session id (16)               CONTROL_SESSION_USER
//   CONTROL_SESSION_NEW  session id (16), user name    -
//   CONTROL_SESSION_END  session id (16)               -
//   CONTROL_HANDED_OVER  -                             - (the interpreter starts)
//   CONTROL_DEADLINE     -                             - (the process ends)
//   CONTROL_ANSWER_DEADLINE -                          - (the process ends)
//   CONTROL_PROGRESS     progress byte (PROGRESS_*)    -
//   CONTROL_RECONNECT_ASK reconnect id (16)            CONTROL_VERDICT (GO: an interpreter
//                                                      of ours holds the id; else LOCKED)
//
// CONTROL_VERDICT: verdict byte (VERDICT_*), seconds (32-bit big-endian).
// CONTROL_SESSION_USER: the user name of a known session, empty when unknown.
enum ControlMessage : std::int32_t {
    CONTROL_LOGIN_ASK = 101,
    CONTROL_LOGIN_FAILED,
    CONTROL_LOGIN_OK,
    CONTROL_SESSION_ASK,
    CONTROL_SESSION_NEW,
    CONTROL_SESSION_END,
    CONTROL_HANDED_OVER,
    CONTROL_DEADLINE,
    CONTROL_VERDICT,
    CONTROL_SESSION_USER,
    CONTROL_ANSWER_DEADLINE,  // a login answer did not come whole in time
    CONTROL_PROGRESS,
    CONTROL_RECONNECT_ASK,
};
// How far a handshake has come. DONE: it ended its business without a
// login (a reconnect handed on, a logoff).
enum Progress : std::uint8_t {
    PROGRESS_CONNECTED = 0,
    PROGRESS_SECURED,
    PROGRESS_INITIATED,
    PROGRESS_ANSWERED,
    PROGRESS_DONE,
};
enum Verdict : std::uint8_t { VERDICT_GO = 0, VERDICT_WAIT = 1, VERDICT_LOCKED = 2 };

struct ControlReport {
    std::int32_t type = 0;
    std::string user;
    std::string sessionId;
    Progress progress = PROGRESS_CONNECTED;
};
// A report from a connection process; false for anything malformed.
bool readControlReport(const zq::SocketPacket& m, ControlReport& out);
std::unique_ptr<zq::SocketPacket> makeControlReport(std::int32_t type, const std::string& sessionId,
                                                    const std::string& user);

} // namespace zqlistener
