/*
 * Checks how the server's start arguments are turned into settings and how they are shown in logs.
 * parseWsidRequest edits one argument in place, processCommandLine sorts a whole argv into a
 * CommandLineState and a configuration name, and the client-server functions recognise, split and
 * mask a colon-separated argument. Most expectations sit in tables, so a new form of argument
 * usually needs just one more row.
 */
#include "zqs/server/cmdline.h"

#include "zqs/server/startup.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct WsidCase {
    const char* text;
    int result;
    const char* after;
};

TEST(ParseWsidRequest, Cases)
{
    // A number after the plus counts from 1 to 999, and anything else falls back to 1. CLEAR gives
    // -1 and has its C blanked, but only when nothing follows it. Without leading digits the text
    // stays untouched and the result is 0.
    const WsidCase cases[] = {
        {"5+3", 3, "5"},
        {"12+999", 999, "12"},
        {"12+1000", 1, "12"},
        {"5+x", 1, "5"},
        {"5+", 1, "5"},
        {" \t7+2", 2, " \t7"},
        {"5CLEAR", -1, "5 LEAR"},
        {"5CLEARX", 0, "5CLEARX"},
        {"5", 0, "5"},
        {"config", 0, "config"},
        {"", 0, ""},
        {"+3", 0, "+3"},
    };
    for (const auto& c : cases) {
        std::string text = c.text;
        int result = zq::parseWsidRequest(text.data());
        EXPECT_EQ(result, c.result) << c.text;
        // The cut is a null written over the plus, which leaves the std::string's size unchanged,
        // so the comparison has to go through c_str().
        EXPECT_STREQ(text.c_str(), c.after) << c.text;
    }
}

struct LineCase {
    std::vector<const char*> args;
    int wsid;
    int increment;
    const char* login;
    const char* config;
    const char* first;
};

TEST(ProcessCommandLine, Table)
{
    const LineCase cases[] = {
        {{"-5+3", "LOAD", "MENU"}, 5, 3, "", "", "LOAD MENU "},
        {{"-1000"}, -1, 0, "", "1000", ""},
        {{"-0"}, -1, 0, "", "0", ""},
        {{"-M7", "-sh"}, -1, 0, "", "", ""},
        {{"-m12"}, -1, 0, "", "", ""},
        {{"-Mx"}, -1, 0, "", "Mx", ""},
        {{"-@joe"}, -1, 0, "joe", "", ""},
        {{"@ann", "RUN"}, -1, -1, "ann", "", "RUN "},
        {{"+4", "-7"}, 7, 4, "", "", ""},
        {{"+x"}, -1, -1, "", "", ""},
        {{"-7", "+4"}, 7, 4, "", "", ""},
        {{"-a.sys", "-b.sys"}, -1, 0, "", "b.sys", ""},
        {{"-999"}, 999, 0, "", "", ""},
        {{"-12,"}, 12, 0, "", "", ""},
        {{"-5CLEAR"}, 5, -1, "", "", ""},
        {{"  ", "LIST"}, -1, -1, "", "", "LIST "},
        {{}, -1, -1, "", "", ""},
    };
    // A leading dash moves the increment from -1 to 0 unless a plus already set it, as "+4", "-7"
    // shows. A dash argument that is no number from 1 to 999 names the configuration, so "-1000"
    // gives "1000", and the last such name wins.
    for (const auto& c : cases) {
        std::vector<std::string> owned{"zqserver"};
        for (const char* a : c.args)
            owned.emplace_back(a);
        // Pointers are taken only after owned is complete, because its growth could move the
        // strings and leave them dangling.
        std::vector<char*> argv;
        for (auto& a : owned)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        zq::CommandLineState state;
        // Starts non-empty to prove that the name is cleared even when no argument supplies one.
        std::string config = "stale";
        zq::processCommandLine(static_cast<int>(owned.size()), argv.data(), state, config);
        std::string label = c.args.empty() ? "(none)" : c.args[0];
        EXPECT_EQ(state.requestedWsid, c.wsid) << label;
        EXPECT_EQ(state.increment, c.increment) << label;
        EXPECT_EQ(state.loginName, c.login) << label;
        EXPECT_EQ(config, c.config) << label;
        EXPECT_EQ(state.firstCommand, c.first) << label;
        // The length includes one extra position: "LOAD MENU " has 10 characters and gives 11, but
        // no command gives 0.
        int length = state.firstCommand.empty() ? 0 : static_cast<int>(state.firstCommand.size()) + 1;
        EXPECT_EQ(state.firstCommandLength, length) << label;
        EXPECT_EQ(state.startupCommandSource, state.firstCommand.empty() ? "" : "command line") << label;
    }
}

TEST(ClientServerArgument, Fields)
{
    EXPECT_TRUE(zq::isClientServerArgument("client_server:1a4"));
    EXPECT_TRUE(zq::isClientServerArgument("CLIENT_SERVER:"));
    EXPECT_FALSE(zq::isClientServerArgument("CLIENT_SERVER"));
    EXPECT_FALSE(zq::isClientServerArgument(nullptr));

    zq::ClientServerArgument arg;
    zq::parseClientServerArgument("client_server:1a4", arg);
    EXPECT_EQ(arg.socketHandle, 0x1a4);
    EXPECT_EQ(arg.listenerPort, 8555);
    EXPECT_FALSE(arg.hasPassword);

    zq::parseClientServerArgument("CLIENT_SERVER:1a4:2200:NO_DB_PASSWORD", arg);
    EXPECT_EQ(arg.socketHandle, 0x1a4);
    EXPECT_EQ(arg.listenerPort, 0x2200);
    EXPECT_FALSE(arg.hasPassword);

    zq::parseClientServerArgument("CLIENT_SERVER:10:2200:0aFf7", arg);
    EXPECT_TRUE(arg.hasPassword);
    // Two hex digits make a byte, and the odd 7 at the end is dropped.
    EXPECT_EQ(arg.password, (std::vector<std::uint8_t>{0x0a, 0xff}));

    zq::parseClientServerArgument("CLIENT_SERVER:0", arg);
    EXPECT_EQ(arg.socketHandle, 0);
    zq::parseClientServerArgument("CLIENT_SERVER:zz", arg);
    EXPECT_EQ(arg.socketHandle, 0);
    zq::parseClientServerArgument("CLIENT_SERVER:1a4:0", arg);
    EXPECT_EQ(arg.listenerPort, 8555);
    // Too large for the handle, so the result is 0 and not the low bits of the value.
    zq::parseClientServerArgument("CLIENT_SERVER:ffffffffffff", arg);
    EXPECT_EQ(arg.socketHandle, 0);
}

TEST(ClientServerArgument, PasswordIsMaskedInLogs)
{
    // The mask has eight stars for a four-digit password, so it does not follow the real length.
    EXPECT_EQ(zq::maskedArgument("CLIENT_SERVER:1a4:2200:0aff"), "CLIENT_SERVER:1a4:2200:********");
    EXPECT_EQ(zq::maskedArgument("CLIENT_SERVER:1a4:2200:NO_DB_PASSWORD"), "CLIENT_SERVER:1a4:2200:NO_DB_PASSWORD");
    EXPECT_EQ(zq::maskedArgument("client_server:1a4"), "client_server:1a4");
    EXPECT_EQ(zq::maskedArgument("-5+3"), "-5+3");
}

TEST(ClientServerArgument, FirstCommandWordsAreMaskedInLogs)
{
    const char* args[] = {"zqserver", "CONFIG", "DATABASE", "D", "PASSWORD=ab;TAIL", "OPTION", "66", "k1", "k2",
                          "CLIENT_SERVER:1a4:2200:0aff"};
    char* argv[std::size(args)];
    for (std::size_t i = 0; i < std::size(args); ++i)
        argv[i] = const_cast<char*>(args[i]);
    // Masking depends on neighbouring words: after OPTION 66 each remaining command word becomes
    // its own "****", so the number of arguments is kept.
    const std::vector<std::string> shown = zq::maskedArguments(static_cast<int>(std::size(args)), argv);
    const std::vector<std::string> expected = {"zqserver", "CONFIG", "DATABASE", "D", "PASSWORD=****", "OPTION", "66",
                                               "****", "****", "CLIENT_SERVER:1a4:2200:********"};
    EXPECT_EQ(shown, expected);
}

} // namespace
