// The scripted terminal applies the real terminal's rules: a request the
// real dispatcher would refuse is recorded as refused (which fails the
// language test that made it) and gets the same refusal reply; the script
// never answers it.
#include "zqs/shared/actions.h"
#include "zqs/shared/errnums.h"
#include "zqs/shared/remoteargs.h"
#include "zqs/shared/sock.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace zq;

struct Delivered {
    std::int32_t code = 0;
    std::vector<std::int32_t> ints;  // integer arguments; nulls count as 0
};
std::vector<Delivered> g_delivered;

void deliver(SocketPacket* packet)
{
    RemoteArgs args;
    ASSERT_EQ(parseRemotePacket(*packet, args), REMOTE_PAYLOAD_OK);
    Delivered d;
    d.code = packet->getMessageId();
    for (int i = 0; i < args.count; ++i)
        d.ints.push_back(args.intAt(i));
    g_delivered.push_back(d);
}

// The library keeps its script and record for the life of the process, so
// it is loaded once for the suite.
class ScriptedTerminal : public ::testing::Test {
protected:
    using Delivery = void (*)(SocketPacket*);
    static void SetUpTestSuite()
    {
        s_dir = fs::temp_directory_path() / ("zq-script-" + std::to_string(::getpid()));
        fs::create_directories(s_dir);
        std::ofstream(s_dir / "script.txt") << "on CHECK_VERSION_CALL reply int 1\n"
                                               "on KEYBOARD_CALL reply int 65\n"
                                               "on SCREENTITLE_ASYNC send KEYBOARD_MOUSE_ASYNC\n";
        ::setenv("ZQ_SCRIPT_FILE", (s_dir / "script.txt").c_str(), 1);
        ::setenv("ZQ_SCRIPT_LOG", (s_dir / "frames.log").c_str(), 1);
        s_library = ::dlopen(ZQ_SCRIPTED_TERMINAL, RTLD_NOW | RTLD_LOCAL);
        if (!s_library)
            return;
        auto init = reinterpret_cast<Delivery (*)(Delivery)>(::dlsym(s_library, "initTransferFunctions"));
        s_transfer = reinterpret_cast<SocketPacket* (*)(SocketPacket*)>(::dlsym(s_library, "transferMessage"));
        s_receive = reinterpret_cast<int (*)()>(::dlsym(s_library, "receiveMessage"));
        if (init)
            init(deliver);
    }
    static void TearDownTestSuite()
    {
        if (s_library)
            ::dlclose(s_library);
        std::error_code ignored;
        fs::remove_all(s_dir, ignored);
    }
    void SetUp() override
    {
        ASSERT_NE(s_library, nullptr) << ::dlerror();
        ASSERT_TRUE(s_transfer && s_receive);
        g_delivered.clear();
    }
    // What the interpreter does with a packet in stand-alone mode.
    void send(std::int32_t code, std::initializer_list<RemoteArg> list)
    {
        RemoteArgs args;
        ASSERT_EQ(fillRemoteArgs(args, list), REMOTE_PAYLOAD_OK);
        std::unique_ptr<SocketPacket> packet(buildRemotePacket(code, args, 10));
        s_transfer(packet.get());
        s_receive();
    }
    // The handshake the interpreter starts with; once per process.
    void matchVersion()
    {
        if (s_matched)
            return;
        send(CHECK_VERSION_CALL, {remoteText("Release 4.32g")});
        s_matched = true;
        g_delivered.clear();
    }
    std::vector<std::string> refusals() const
    {
        std::vector<std::string> lines;
        std::istringstream in([&] {
            std::ostringstream text;
            text << std::ifstream(s_dir / "frames.log").rdbuf();
            return text.str();
        }());
        for (std::string line; std::getline(in, line);)
            if (line.rfind("REFUSED ", 0) == 0)
                lines.push_back(line);
        return lines;
    }

    static inline fs::path s_dir;
    static inline void* s_library = nullptr;
    static inline SocketPacket* (*s_transfer)(SocketPacket*) = nullptr;
    static inline int (*s_receive)() = nullptr;
    static inline bool s_matched = false;
};

TEST_F(ScriptedTerminal, MalformedRequestsAreRefusedAsTheRealTerminalRefusesThem)
{
    if (!s_matched) {
        // Before the version match only the handshake's requests are taken,
        // and nothing can be answered.
        send(KEYBOARD_CALL, {remoteInt(1), remoteInt(-1)});
        ASSERT_EQ(refusals().size(), 1u);
        EXPECT_NE(refusals()[0].find("before the version match"), std::string::npos) << refusals()[0];
        EXPECT_TRUE(g_delivered.empty());
    }
    matchVersion();
    struct Case {
        const char* what;
        std::int32_t code;
        std::vector<RemoteArg> args;
        std::int32_t answer;    // the reply's first integer (0 for none)
        const char* reason;     // part of the recorded refusal
    };
    const std::uint8_t attribute[16] = {};
    const std::vector<Case> cases = {
        {"the break poll with a wait value", KEYBOARD_CALL, {remoteInt(9), remoteInt(0)}, -1,
         "keyboard kind 9 takes the value -1 (no wait), not 0"},
        {"a keyboard request without its value", KEYBOARD_CALL, {remoteInt(1)}, -1, "1 arguments, 2 expected"},
        {"a message box text as an integer", MSGBOX_CALL,
         {remoteInt(1), remoteText("b"), remoteText("OK"), remoteText("INF")}, -ERR_ILLEGAL_PARAMETER,
         "argument 1 is the integer 1"},
        {"a status-line field that does not exist", SLUPDATE_PART_ASYNC,
         {remoteInt(12), remoteBytes(attribute, 16), remoteText("RUN")}, 0, "status-line field 12"},
        {"a notification only the terminal sends", KEYBOARD_MOUSE_ASYNC, {}, 0, "not a message this terminal"},
    };
    for (const Case& c : cases) {
        g_delivered.clear();
        const std::size_t before = refusals().size();
        RemoteArgs args;
        ASSERT_EQ(fillRemoteArgs(args, c.args.data(), int(c.args.size())), REMOTE_PAYLOAD_OK);
        std::unique_ptr<SocketPacket> packet(buildRemotePacket(c.code, args, 10));
        s_transfer(packet.get());
        s_receive();
        const auto lines = refusals();
        ASSERT_EQ(lines.size(), before + 1) << c.what;
        EXPECT_NE(lines.back().find(c.reason), std::string::npos) << c.what << ": " << lines.back();
        if (isRequestAction(c.code)) {
            ASSERT_EQ(g_delivered.size(), 1u) << c.what;
            EXPECT_EQ(g_delivered[0].code, replyActionFor(c.code)) << c.what;
            EXPECT_EQ(g_delivered[0].ints.at(0), c.answer) << c.what;
        } else {
            EXPECT_TRUE(g_delivered.empty()) << c.what;
        }
    }
}

TEST_F(ScriptedTerminal, WellFormedRequestsReachTheScript)
{
    matchVersion();
    const std::size_t before = refusals().size();
    send(KEYBOARD_CALL, {remoteInt(9), remoteInt(-1)});
    send(SCREENTITLE_ASYNC, {remoteText("Veltrane!")});
    EXPECT_EQ(refusals().size(), before);
    ASSERT_EQ(g_delivered.size(), 2u);
    EXPECT_EQ(g_delivered[0].code, KEYBOARD_RET);
    EXPECT_EQ(g_delivered[0].ints.at(0), 65);
    EXPECT_EQ(g_delivered[1].code, KEYBOARD_MOUSE_ASYNC);
}

} // namespace
