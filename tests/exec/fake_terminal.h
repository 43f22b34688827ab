// A terminal that answers in the same process: the requests a test looks at
// are recorded and answered from its table; everything else is swallowed.
#pragma once

#include <gtest/gtest.h>

#include "zqs/link/remote.h"
#include "zqs/shared/actions.h"
#include "zqs/shared/remoteargs.h"
#include "zqs/shared/sock.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace zq::fake {

using namespace zq::server;
using Bytes = std::vector<std::uint8_t>;

struct Seen {
    std::int32_t code = 0;
    std::vector<std::int32_t> ints;
    std::vector<Bytes> bytes;
    std::string text(int i) const
    {
        return bytes[i].empty() ? "" : std::string(reinterpret_cast<const char*>(bytes[i].data()));
    }
};

struct Terminal {
    std::vector<Seen> seen;
    std::map<std::int32_t, std::function<std::vector<RemoteArg>(const Seen&)>> answers;
    // Which requests are recorded (and answered when the table has them).
    std::function<bool(std::int32_t code)> records = [](std::int32_t) { return true; };
    std::unique_ptr<SocketPacket> slot;
    bool lastRecorded = false;
    std::deque<Bytes> keep; // bytes of replies, alive while they are sent
};

inline Terminal*& current()
{
    static Terminal* terminal = nullptr;
    return terminal;
}

inline SocketPacket* transfer(SocketPacket* packet)
{
    Terminal& term = *current();
    RemoteArgs args;
    EXPECT_EQ(parseRemotePacket(*packet, args), REMOTE_PAYLOAD_OK);
    Seen s;
    s.code = packet->getMessageId();
    for (int i = 0; i < args.count; ++i) {
        s.ints.push_back(args.intAt(i));
        const std::uint8_t* b = args.bytesAt(i);
        s.bytes.emplace_back(b, b + args.bytesLength(i));
    }
    term.lastRecorded = term.records(s.code);
    if (term.lastRecorded)
        term.seen.push_back(std::move(s));
    term.slot.reset(SocketPacket::copyFrame(packet->frame()));
    return term.slot.get();
}

inline int receive()
{
    Terminal& term = *current();
    std::unique_ptr<SocketPacket> p(std::move(term.slot));
    if (!p || !term.lastRecorded)
        return 0;
    const Seen s = term.seen.back();
    auto answer = term.answers.find(s.code);
    if (answer == term.answers.end())
        return 0;
    const std::vector<RemoteArg> list = answer->second(s);
    RemoteArgs args;
    EXPECT_EQ(fillRemoteArgs(args, list.data(), int(list.size())), REMOTE_PAYLOAD_OK);
    std::unique_ptr<SocketPacket> r(buildRemotePacket(replyActionFor(s.code), args, 0));
    deliverClientPacket(r.get());
    return 0;
}

// Bytes for a reply, kept alive by the current terminal.
inline RemoteArg keptBytes(const Bytes& b)
{
    current()->keep.push_back(b);
    const Bytes& kept = current()->keep.back();
    return remoteBytes(kept.data(), std::int32_t(kept.size()));
}

// Makes term the process's terminal (null: none).
inline void install(Terminal* term)
{
    current() = term;
    setInProcessTerminal(term ? InProcessTerminal{transfer, receive} : InProcessTerminal{});
}

} // namespace zq::fake
