// Reaching the interpreter through the listener: HOST and LABEL (from the
// launcher's arguments or zq_parms.txt), the listener's initiation, the
// login with its security process, and the TLS handshake with the
// interpreter process the listener started for this terminal.
//
// Frames on the connection are SocketPacket frames whose type is the
// message type. The user's password travels only inside the verified TLS
// connection (message 4); no key is built into the library.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace zq::client {

constexpr int DEFAULT_LISTENER_PORT = 8555;
// The listener version text "2.3" as one number.
constexpr std::int32_t LISTENER_VERSION_NUMBER = 23;

// Listener messages.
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
constexpr int CREDENTIAL_FIELD_SIZE = 100;
constexpr int PLAIN_ANSWER_SIZE = 1 + 2 * CREDENTIAL_FIELD_SIZE;

struct ListenerTarget {
    std::string host;
    std::string label;
    bool hasHost = false;
    bool hasLabel = false;
};
ListenerTarget& listenerTarget();

// setCommandLineArguments: with 3 texts HOST and LABEL are the 2nd and 3rd;
// otherwise zq_parms.txt in folder is read.
void setListenerArguments(int count, char** arguments, const char* folder);
// Reads HOST and LABEL lines of a zq_parms.txt (later lines win); false
// when the file cannot be read.
bool readParmsFile(const std::string& path, ListenerTarget& target);

// connectToServer: the whole sequence; 0 once the interpreter's TLS link is
// up and adopted by the transport. Failures end the client.
int connectThroughListener();

// Installs connectThroughListener as what connectToServer runs.
void installListenerConnection();

} // namespace zq::client
