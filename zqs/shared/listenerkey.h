// The listener's messages and its per-installation password key.
//
// Messages between a terminal and the listener (SocketPacket frames, the
// header's type is the message type, integers big-endian):
//
//   type  direction            payload
//   1     terminal > listener  version (4), session id (16), label bytes
//   2     listener > terminal  status byte (0 accepted), error text
//   3     listener > terminal  ask user name and password (plain, inside TLS)
//   4     terminal > listener  result byte, user (100 bytes), password (100)
//   5     listener > terminal  accepted
//   6     listener > terminal  user name (the whole payload)
//   14    listener > terminal  a value (4): the login attempts left
//   15    listener > terminal  dialog title, terminated
//   16    listener > terminal  dialog message, terminated
//   17    listener > terminal  ask user name and encrypted password
//   18    terminal > listener  result byte, n (4), user (n), m (4), password (m)
//   19    listener > terminal  ask for a new session id
//   20    terminal > listener  the new session id (16)
//   22    terminal > listener  logoff: the session id (16)
//
// The encrypted password of message 18 is a 16-byte random vector followed
// by the AES-256-CBC cipher text of the password (standard padding) under
// the installation's key. No key is built into any program: each
// installation keeps its own in LISTENER_KEY_FILE, 64 hexadecimal digits in
// a regular file that only its owner may read.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zq {

enum ListenerMessage : std::int32_t {
    LISTENER_INIT = 1,
    LISTENER_INIT_ANSWER = 2,
    SECURITY_ASK_PLAIN = 3,
    SECURITY_ANSWER_PLAIN = 4,
    SECURITY_ACCEPTED = 5,
    SECURITY_USER_NAME = 6,
    SECURITY_VALUE = 14,
    SECURITY_TITLE = 15,
    SECURITY_MESSAGE = 16,
    SECURITY_ASK_ENCRYPTED = 17,
    SECURITY_ANSWER_ENCRYPTED = 18,
    SECURITY_ASK_SESSION_ID = 19,
    SECURITY_SESSION_ID = 20,
    LISTENER_LOGOFF = 22,
};
constexpr std::uint32_t SESSION_ID_LENGTH = 16;
constexpr std::uint32_t CREDENTIAL_FIELD_LENGTH = 100;
// A password longer than the credentials dialog's field is never sent.
constexpr std::uint32_t MAX_PASSWORD_LENGTH = CREDENTIAL_FIELD_LENGTH - 1;
constexpr std::uint32_t PASSWORD_VECTOR_LENGTH = 16;
// Vector and the padded cipher text of the longest password.
constexpr std::uint32_t MAX_ENCRYPTED_PASSWORD =
    PASSWORD_VECTOR_LENGTH + (MAX_PASSWORD_LENGTH / 16 + 1) * 16;

constexpr const char* LISTENER_KEY_FILE = "zqlistener.key";
constexpr std::size_t LISTENER_KEY_LENGTH = 32;

// LISTENER_KEY_FILE in folder (the terminal's folder, or beside zqserver).
std::string listenerKeyFileIn(const std::string& folder);

// Reads the 32 key bytes from path: true with key, false with the reason
// (missing, not a regular file, readable by others, not 64 hexadecimal
// digits) in error. A link at the name is not followed.
bool readListenerKeyFile(const std::string& path, std::string& key, std::string& error);

// The password under key as message 18 carries it (fresh random vector,
// then cipher text); false when the library fails.
bool encryptLoginPassword(std::string_view password, std::string_view key, std::string& out);
// The password back; false for anything that is not a password encrypted
// under key (a wrong length, bad padding).
bool decryptLoginPassword(std::string_view encrypted, std::string_view key, std::string& out);

} // namespace zq
