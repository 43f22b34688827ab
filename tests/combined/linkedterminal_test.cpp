// The terminal linked into zqcombined, driven through the binding the
// interpreter's start-up takes: a request runs in the terminal's dispatcher
// on the terminal's side, its answer comes back nested on the
// interpreter's, and the side the interpreter called from is back after.
#include "zqs/combined/linkedterminal.h"

#include "zqs/client/coreactions.h"
#include "zqs/client/remote.h"
#include "zqs/client/transfer.h"
#include "zqs/shared/actions.h"
#include "zqs/shared/remoteargs.h"
#include "zqs/shared/sidestate.h"
#include "zqs/shared/sock.h"
#include "zqs/shared/version.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace zq {
namespace {

struct Delivered {
    std::int32_t code;
    bool onInterpreterSide;
};
std::vector<Delivered> g_delivered;

void recordDelivery(SocketPacket* packet)
{
    g_delivered.push_back({packet->getMessageId(), interpreterSideActive()});
}

std::unique_ptr<SocketPacket> request(std::int32_t code, std::initializer_list<RemoteArg> list)
{
    RemoteArgs args;
    EXPECT_EQ(fillRemoteArgs(args, list), REMOTE_PAYLOAD_OK);
    return std::unique_ptr<SocketPacket>(buildRemotePacket(code, args, 10));
}

TEST(LinkedTerminal, EveryEntryPointIsBoundAndHasNoModule)
{
    std::unique_ptr<server::ClientLibraryBinding> binding(combined::linkedTerminalBinding());
    EXPECT_EQ(binding->module, nullptr);
    for (int i = 0; i < server::CLIENT_LIBRARY_EXPORT_COUNT; ++i)
        EXPECT_NE(binding->exports[i], nullptr) << server::CLIENT_LIBRARY_EXPORTS[i];
}

TEST(LinkedTerminal, RequestRunsOnTheTerminalSideAndItsAnswerOnTheInterpreters)
{
    std::unique_ptr<server::ClientLibraryBinding> binding(combined::linkedTerminalBinding());
    client::resetTransport();
    client::installDefaultDispatcher();
    g_delivered.clear();
    binding->initTransferFunctions()(recordDelivery);

    ASSERT_TRUE(interpreterSideActive());
    auto packet = request(CHECK_VERSION_CALL, {remoteText(VERSION_TEXT)});
    ASSERT_NE(binding->transferMessage()(packet.get()), nullptr);
    binding->receiveMessage()();

    ASSERT_EQ(g_delivered.size(), 1u);
    EXPECT_EQ(g_delivered[0].code, CHECK_VERSION_RET);
    EXPECT_TRUE(g_delivered[0].onInterpreterSide) << "the answer must reach the interpreter on its own side";
    EXPECT_TRUE(client::transport().versionMatched);
    EXPECT_TRUE(interpreterSideActive()) << "the interpreter's side must be back after the request";

    // A request made while the terminal runs (its own wait) comes back there too.
    {
        SideScope terminal(Side::TERMINAL);
        auto again = request(CHECK_VERSION_CALL, {remoteText(VERSION_TEXT)});
        binding->transferMessage()(again.get());
        binding->receiveMessage()();
        EXPECT_FALSE(interpreterSideActive());
    }
    ASSERT_EQ(g_delivered.size(), 2u);
    EXPECT_TRUE(g_delivered[1].onInterpreterSide);
    client::resetTransport();
}

} // namespace
} // namespace zq
