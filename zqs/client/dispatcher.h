// The terminal's dispatcher: every packet from the interpreter ends here. A
// reply fills the waiting caller's outputs, a request runs its terminal
// operation and is answered before the next packet is read, a notification
// runs without an answer. Operations that this library does not carry (yet)
// answer with the error the interpreter reports for them, never with success.
#pragma once

#include "zqs/shared/errnums.h"
#include "zqs/shared/records.h"
#include "zqs/termmodel/fieldsconfig.h"
#include "zqs/shared/remoteargs.h"

#include <span>
#include <string>

namespace zq::client {

// 43: the protocol level of this terminal (INIT_CONFIG_GUI_CALL).
inline constexpr int CLIENT_PROTOCOL_LEVEL = 43;

void dispatchRemoteAction(const SocketPacket& packet, const RemoteArgs& args, std::span<void* const> outputs);
// Makes dispatchRemoteAction the library's dispatcher and starts the
// keyboard layer.
void installTerminalDispatcher();

// Applies the configuration's settings to the keyboard layer and transport.
void applyFieldsConfig();

// The client's current directory for relative client names (empty: none).
const std::string& clientCurrentDirectory();
// SET_DIRECTORY_CALL: 0 or a language error.
int setClientDirectory(const char* directory, const char* drivePath);

// Stored notification values.
struct DispatcherState {
    std::int32_t maxVersion[2] = {};
    std::string maxVersionText;
    std::string filterDelimiters;
    bool logoff = false;
    bool copyActive = false;
    std::int32_t screenTimeSeconds = 0;
    std::int32_t silenceSeconds = 0;
    std::int32_t connectSeconds = 0;
    std::string pdfViewer;
    std::uint8_t canCloseOption = 0;
    std::int32_t tipLength = 0;
};
DispatcherState& dispatcherState();

// Client files: the "@:" name of the interpreter as a path of this machine;
// false when it cannot be translated.
bool translateClientName(const char* name, std::string& out);

void resetDispatcherState();

} // namespace zq::client
