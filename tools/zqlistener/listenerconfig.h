// The listener's configuration file and its password file.
//
// Configuration (one KEY=VALUE a line, "#" starts a comment):
//   PORT=8555                     the port to listen on (loopback with LOCAL=1)
//   LOCAL=1                       listen on 127.0.0.1 only
//   SERVER=/path/zqserver         the interpreter (default: beside zqlistener)
//   CERT=/path/zqserver.crt       the installation's certificate and key
//   KEY=/path/zqserver.key        (default: beside the interpreter)
//   PASSWORD_FILE=/path/passwd    users and their password hashes
//   PAM_SERVICE=zqlistener        log users in through PAM with that service
//                                 (the machine's users; used when no
//                                 password file is named)
//   LOG=/path/zqlistener.log      (default: standard error)
//   PASSWORD_KEY=/path/zqlistener.key   ask for the password encrypted
//                                 under this key (message 17); the
//                                 terminals hold the same file
//   SESSION_IDS=1                 give each terminal a session id (message
//                                 19) and offer a returning one its user
//                                 name (message 6)
//   LOGIN_TITLE=text              the credentials dialog's title (message 15)
//   LOGIN_MESSAGE=text            shown above its fields (message 16)
//   FIRST_FRAME_SECONDS=10        TLS and the first message within this
//   HANDSHAKE_SECONDS=180         the whole login within this
//   ANSWER_SECONDS=60             each answer to the login question,
//                                 to its last byte, within this (inside
//                                 the whole login)
//   FAILURE_RECORDS=10000         records of failed logins kept of each
//                                 kind (addresses, names, pairs)
//   HANDSHAKES=256                connections in their handshake at once
//                                 (32 to 4096; each a process of about
//                                 1 MB until it logs in or ends)
//   LABEL=name:/directory[:arguments]   what a terminal's LABEL starts: the
//                                 interpreter in that folder with those
//                                 arguments (blank-separated)
//
// Password file: "user:pbkdf2-sha256:<iterations>:<salt hex>:<hash hex>" a
// line; `zqlistener --hash-password` makes the part after "user:" from a
// password read on standard input.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace zqlistener {

struct LabelEntry {
    std::string directory;
    std::vector<std::string> arguments;
};

constexpr int DEFAULT_FAILURE_RECORDS = 10000;
// Places for handshakes under way (the waiting line holds more, without a
// process): enough that a crowd of a few hundred connections leaves room.
constexpr int DEFAULT_HANDSHAKES = 256;
constexpr int MIN_HANDSHAKES = 32;
constexpr int MAX_HANDSHAKES = 4096;

struct ListenerConfig {
    int port = 8555;
    bool localOnly = false;
    std::string server;
    std::string certFile;
    std::string keyFile;
    std::string passwordFile;
    std::string pamService;
    std::string logFile;
    std::string passwordKeyFile;
    bool sessionIds = false;
    std::string loginTitle;
    std::string loginMessage;
    int firstFrameSeconds = 10;
    int handshakeSeconds = 180;
    int answerSeconds = 60;
    int failureRecords = DEFAULT_FAILURE_RECORDS;
    int handshakes = DEFAULT_HANDSHAKES;
    std::map<std::string, LabelEntry> labels;
};

// false with the reason (file and line) in error.
bool readListenerConfig(const std::string& path, ListenerConfig& config, std::string& error);

// "pbkdf2-sha256:<iterations>:<salt>:<hash>" for password with a fresh salt.
std::string hashPassword(const std::string& password);
// Whether user's entry in the password file accepts password (constant-time
// comparison; an unknown user costs the same work as a known one).
bool checkPassword(const std::string& passwordFile, const std::string& user, const std::string& password);
// Whether the password file has an entry for user (no password is checked).
bool hasPasswordEntry(const std::string& passwordFile, const std::string& user);

// ---- messages from the terminal ----------------------------------------------------

constexpr std::size_t MAX_LABEL_LENGTH = 256;
constexpr std::size_t CREDENTIAL_FIELD = 100;

// Message 1: version, session id, label. false when the payload is not one.
struct InitMessage {
    int version = 0;
    std::string sessionId; // 16 bytes
    std::string label;
};
bool parseInitMessage(const unsigned char* payload, std::size_t length, InitMessage& out);

// Message 4: confirmed flag, user name and password in 100-byte fields.
struct PlainCredentials {
    bool confirmed = false;
    std::string user;
    std::string password;
    ~PlainCredentials();
};
bool parsePlainAnswer(const unsigned char* payload, std::size_t length, PlainCredentials& out);

} // namespace zqlistener
