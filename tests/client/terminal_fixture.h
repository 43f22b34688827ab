// Shared set-up of the terminal tests: a recording host (transfer function,
// exit hook, error box), packets built with the shared payload units, and
// the GUI toolkit started once for the whole program.
#pragma once

#include "zqs/client/remote.h"
#include "zqs/shared/remoteargs.h"
#include "zqs/shared/sock.h"
#include "zqs/termmodel/hostbinding.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zq::testing {

// One packet the library sent, copied before the library deletes it.
struct SentPacket {
    std::int32_t code = 0;
    RemoteArgs args;
    std::vector<std::uint8_t> frame;
    std::string text(int i) const { return args.textAt(i) ? args.textAt(i) : std::string("<null>"); }
};

struct RecordingHost {
    std::vector<SentPacket> sent;
    std::vector<int> exitCodes;
    std::vector<std::string> errorBoxes;
    // Called for each packet the library sends (after recording it).
    std::function<void(const SentPacket&)> onSend;
};

RecordingHost& recordingHost();

// Resets the binding and transport, installs the recording host in
// stand-alone mode and starts the GUI toolkit (once per program).
void resetTerminal(bool versionMatched = true);

// A packet as the interpreter builds it (with a program line).
std::unique_ptr<SocketPacket> makePacket(std::int32_t code, std::initializer_list<RemoteArg> args, int line = 10);

// transferMessage + receiveMessage, as the interpreter sends a request.
void hostSends(std::int32_t code, std::initializer_list<RemoteArg> args);

} // namespace zq::testing
