// Reaching the interpreter through the listener: HOST and LABEL (from the
// launcher's arguments or zq_parms.txt), the listener's initiation, the
// login with its security process, and the TLS handshake with the
// interpreter process the listener started for this terminal.
//
// Frames on the connection are SocketPacket frames whose type is the
// message type (zqs/shared/listenerkey.h). The user's password travels only
// inside the verified TLS connection: plain (message 4), or also encrypted
// under the installation's key (message 18) when the listener asks so; no
// key is built into the library.
#pragma once

#include "zqs/shared/listenerkey.h"
#include "zqs/shared/sslconn.h"
#include "zqs/termmodel/hostbinding.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>

namespace zq::client {

constexpr int DEFAULT_LISTENER_PORT = 8555;
// The listener version text "2.3" as one number.
constexpr std::int32_t LISTENER_VERSION_NUMBER = 23;

constexpr int CREDENTIAL_FIELD_SIZE = int(CREDENTIAL_FIELD_LENGTH);
constexpr int PLAIN_ANSWER_SIZE = 1 + 2 * CREDENTIAL_FIELD_SIZE;

struct ListenerTarget {
    std::string host;
    std::string label;
    bool hasHost = false;
    bool hasLabel = false;
};
ListenerTarget& listenerTarget();

// What the plug-in record asks for (the record is in hostbinding.h).
constexpr int PLUGIN_DEFAULT_WIDTH = 750;
constexpr int PLUGIN_DEFAULT_HEIGHT = 450;
constexpr int PLUGIN_MAX_SIZE = 16384;
struct PluginSettings {
    void* parentWindow = nullptr;  // the host's X window id
    int width = PLUGIN_DEFAULT_WIDTH;
    int height = PLUGIN_DEFAULT_HEIGHT;
    bool hidden = false;
};
PluginSettings& pluginSettings();
// Takes HOST and LABEL into the listener target, the rest into
// pluginSettings(). A size that is not a number from 1 to PLUGIN_MAX_SIZE
// keeps its default.
void applyPluginArguments(const PluginArgumentRecord* record);

// setCommandLineArguments: with 3 texts HOST and LABEL are the 2nd and 3rd;
// otherwise zq_parms.txt in folder is read.
void setListenerArguments(int count, char** arguments, const char* folder);
// Reads HOST and LABEL lines of a zq_parms.txt (later lines win); false
// when the file cannot be read.
bool readParmsFile(const std::string& path, ListenerTarget& target);

// The first steps of a connection: HOST and LABEL checked, the connection
// dialog opened (in its reconnect form when asked), the listener's address
// resolved and the TLS context made that verifies the interpreter. A
// failure ends the client with code 0.
void prepareListenerConnection(bool reconnectForm);
// TLS with the interpreter on socket, verified as on a first connection:
// against the installation's certificate, or an authority's that names the
// host. Null with the reason in error.
std::unique_ptr<SslConnection> connectInterpreterTls(int socket, int limitMs, std::string& error);

// connectToServer: the whole sequence; 0 once the interpreter's TLS link is
// up and adopted by the transport. Failures end the client.
int connectThroughListener();

// After the link to the interpreter failed: a new connection to the listener,
// the reconnect request with the interpreter's reconnect id, and TLS with the
// interpreter on the connection the listener hands over. 0 with the new
// connection; 635 when this attempt failed (try again); 4618 when no attempt
// can succeed (the reason in failure), the deadline having passed among
// them. Every wait serves the windows and looks at the deadline (seconds of
// the monotonic clock, as reconnectClockNow) in steps of 100 ms.
int reconnectThroughListener(double deadline, std::unique_ptr<SslConnection>& out, std::string& failure);
double reconnectClockNow();
// The top of a waiting step of the reconnect: the windows served (the
// reconnect dialog shows and answers Cancel); false once deadline passed.
bool reconnectAttemptGoesOn(double deadline);
// The pause between two passes of the reconnect (10 ms, windows served).
void pauseBetweenReconnectPasses(double deadline);

// At shutdown after CLIENT_LOGOFF_ASYNC: the stored session id is cleared
// and the listener told (message 22) that the session has ended.
void forwardLogoffToListener();
constexpr int LOGOFF_CONNECT_SECONDS = 10;

// Frees the client TLS context (terminal shutdown); nothing when there is
// none. The library's process-wide state is left to its own exit handler:
// the host (zqcombined's interpreter, a plug-in host) may use TLS after the
// terminal has ended.
void cleanupSsl();

// Installs connectThroughListener as what connectToServer runs, and the
// connection dialog as where the client's fatal path reports while it is
// open.
void installListenerConnection();

} // namespace zq::client
