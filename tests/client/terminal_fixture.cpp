#include "terminal_fixture.h"

#include "zqs/client/coreactions.h"
#include "zqs/client/mainloop.h"
#include "zqs/client/transfer.h"
#include "zqs/windows/initwx.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <unistd.h>

namespace zq::testing {
namespace {

void recordTransfer(SocketPacket* packet)
{
    SentPacket& p = recordingHost().sent.emplace_back();
    p.code = packet->getMessageId();
    p.frame.assign(packet->frame(), packet->frame() + packet->getLength());
    // Arguments point into the kept frame copy (its buffer moves with it).
    parseRemotePayload(p.frame.data() + SOCKET_PACKET_HEADER_LENGTH, packet->payloadLength(), p.args);
    if (recordingHost().onSend)
        recordingHost().onSend(recordingHost().sent.back());
}

void recordExit(void*, int code)
{
    recordingHost().exitCodes.push_back(code);
}

void recordErrorBox(const char* text)
{
    recordingHost().errorBoxes.push_back(text);
}

} // namespace

RecordingHost& recordingHost()
{
    static RecordingHost host;
    return host;
}

void resetTerminal(bool versionMatched)
{
    // Settings of the tests never touch the user's own.
    static const std::string settingsDir = [] {
        std::string dir = "/tmp/zq-client-test-" + std::to_string(::getpid());
        ::setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
        ::setenv("XDG_DATA_HOME", dir.c_str(), 1);
        std::atexit([] { std::filesystem::remove_all("/tmp/zq-client-test-" + std::to_string(::getpid())); });
        return dir;
    }();
    (void)settingsDir;
    client::resetHostBindingForTest();
    client::resetTransport();
    delete client::takeInboxPacket();
    recordingHost() = RecordingHost{};
    client::HostBinding& h = client::host();
    h.remoteMode = 0;
    h.exitHook = recordExit;
    h.hasIdentification = true;
    h.identification = "Release 4.32g";
    client::initTransferFunctions(recordTransfer);
    client::setFatalErrorBoxHandler(recordErrorBox);
    client::installClientAssertionHandler();
    client::setRemoteDispatcher(nullptr);
    client::installDefaultDispatcher();
    client::setExitFlags(0);
    client::setEnqueueKeyFunction(nullptr);
    client::transport().versionMatched = versionMatched;
    static const bool started = initGuiLibrary();
    ASSERT_TRUE(started);
}

std::unique_ptr<SocketPacket> makePacket(std::int32_t code, std::initializer_list<RemoteArg> list, int line)
{
    RemoteArgs args;
    EXPECT_EQ(fillRemoteArgs(args, list), REMOTE_PAYLOAD_OK);
    return std::unique_ptr<SocketPacket>(buildRemotePacket(code, args, line));
}

void hostSends(std::int32_t code, std::initializer_list<RemoteArg> list)
{
    auto packet = makePacket(code, list);
    client::transferMessage(packet.get());
    client::receiveMessage();
}

} // namespace zq::testing
