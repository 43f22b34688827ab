// The terminal's answers to the environment requests of ENV$ and SETENV,
// through its dispatcher: the clipboard, the terminal's font names, a
// window's fonts, and what it refuses.
#include "terminal_fixture.h"

#include "zqs/client/dispatcher.h"
#include "zqs/client/envvalues.h"
#include "zqs/client/fontregistry.h"
#include "zqs/shared/actions.h"
#include "zqs/windows/clipboard.h"

#include <wx/clipbrd.h>

#include <string>

namespace zq::testing {
namespace {

using namespace zq::client;

// Runs environment requests through the installed dispatcher as if they came from the host.
// hostSends delivers the request, and whatever the terminal answers is collected in
// recordingHost().sent, so the tests check the packets themselves and not the functions behind
// them.
class EnvRequestTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        resetTerminal();
        resetDispatcherState();
        installTerminalDispatcher();
    }
    // The lookup is global state and outlives a test, so it is taken out here. Otherwise a group
    // installed by one test would still answer for window 5 in the next.
    void TearDown() override { setWindowFontGroupLookup(nullptr); }

    // The reply's code and value (no value: "<none>").
    static std::pair<int, std::string> ask(std::int32_t code, std::initializer_list<RemoteArg> args)
    {
        // Earlier packets are dropped first, so that the count of one below belongs to this
        // request alone.
        recordingHost().sent.clear();
        hostSends(code, args);
        EXPECT_EQ(recordingHost().sent.size(), 1u) << actionName(code);
        // The EXPECT above does not stop the helper, and back() on an empty vector is undefined.
        // The -1 returned here matches none of the codes the tests expect, so the caller's
        // comparison fails too.
        if (recordingHost().sent.empty())
            return {-1, ""};
        const SentPacket& p = recordingHost().sent.back();
        EXPECT_EQ(p.code, replyActionFor(code));
        const std::string value = p.args.isNull(1) ? "<none>"
                                                   : std::string(reinterpret_cast<const char*>(p.args.bytesAt(1)),
                                                                 p.args.bytesLength(1));
        return {p.args.intAt(0), value};
    }
};

TEST_F(EnvRequestTest, ClipboardTextGoesBackWithoutTerminator)
{
    ASSERT_TRUE(writeClipboardText("copied", 6));
    EXPECT_EQ(ask(GET_ENV_VALUE_CALL, {remoteInt(3), remoteInt(80)}), std::make_pair(0, std::string("copied")));
    // The clipboard is read with room for a terminator.
    EXPECT_EQ(ask(GET_ENV_VALUE_CALL, {remoteInt(3), remoteInt(7)}), std::make_pair(0, std::string("copied")));
    // "copied" is 6 characters and needs 7 with the terminator, so a room of 6 is refused with
    // 10006 and no value, not answered with a shortened text.
    EXPECT_EQ(ask(GET_ENV_VALUE_CALL, {remoteInt(3), remoteInt(6)}), std::make_pair(10006, std::string("<none>")));
    // The room is the interpreter's number: nothing of that size is made.
    EXPECT_EQ(ask(GET_ENV_VALUE_CALL, {remoteInt(3), remoteInt(0x7FFFFFFF)}),
              std::make_pair(0, std::string("copied")));
    // A negative room is refused like one that is too small, with the same code.
    EXPECT_EQ(ask(GET_ENV_VALUE_CALL, {remoteInt(3), remoteInt(-5)}), std::make_pair(10006, std::string("<none>")));

    // wxWidgets needs the clipboard opened before it is cleared, and closed again so that the
    // request can open it. An empty clipboard answers 10005, distinct from the 10006 of a value
    // that does not fit.
    ASSERT_TRUE(wxTheClipboard->Open());
    wxTheClipboard->Clear();
    wxTheClipboard->Close();
    EXPECT_EQ(ask(GET_ENV_VALUE_CALL, {remoteInt(3), remoteInt(80)}), std::make_pair(10005, std::string("<none>")));
}

TEST_F(EnvRequestTest, SetenvOfTheClipboardReachesTheSystemClipboard)
{
    recordingHost().sent.clear();
    hostSends(SET_ENV_VALUE_ASYNC, {remoteInt(3), remoteText("from the program")});
    // Both this kind and the null value below come after the good request on purpose: had either
    // been taken as clipboard text, it would have replaced "from the program", which is read back
    // at the end. None of the three requests may produce a reply.
    hostSends(SET_ENV_VALUE_ASYNC, {remoteInt(4), remoteText("not the clipboard")});
    hostSends(SET_ENV_VALUE_ASYNC, {remoteInt(3), remoteNull()});
    EXPECT_TRUE(recordingHost().sent.empty());
    char buffer[40];
    // The length goes in as the buffer's size and comes back as the number of bytes read, which is
    // why the text is built from it and not from a terminator.
    std::int32_t length = sizeof buffer;
    ASSERT_EQ(readClipboardText(buffer, length, false), 0);
    EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(length)), "from the program");
}

TEST_F(EnvRequestTest, TerminalFontNamesAndRefusedKinds)
{
    // "SystemPC" has 8 characters and fits a room of 8. Unlike the clipboard, the font names need
    // no extra byte for a terminator; 7 is the first room refused.
    EXPECT_EQ(ask(GET_ENV_VALUE_CALL, {remoteInt(15), remoteInt(8)}), std::make_pair(0, std::string("SystemPC")));
    EXPECT_EQ(ask(GET_ENV_VALUE_CALL, {remoteInt(15), remoteInt(7)}), std::make_pair(10006, std::string("<none>")));
    for (int kind : {0, 1, 2, 17, -1})
        EXPECT_EQ(ask(GET_ENV_VALUE_CALL, {remoteInt(kind), remoteInt(80)}).first, 10005) << kind;
}

TEST_F(EnvRequestTest, WindowFontsComeFromTheWindowsFontGroup)
{
    // No native window: nothing to answer.
    EXPECT_EQ(ask(GET_ENV_OPEN_CALL, {remoteInt(5), remoteInt(2), remoteInt(80)}).first, 10005);

    // Static storage lets the lookup lambda below use the group without capturing it.
    static FontGroup group;
    FontFlags text, label, button;
    parseFontSpec(text, "Courier New:bold");
    parseFontSpec(label, "Arial");
    parseFontSpec(button, "Arial:italic");
    // The group's entries are numbered differently from the kinds a request names: kind 2 is
    // answered from entry 6, kind 1 from entry 3 and kind 3 from entry 5. Three different fonts
    // make a mixed-up mapping visible.
    group.setFont(6, text);
    group.setFont(3, label);
    group.setFont(5, button);
    setWindowFontGroupLookup([](int window) -> const FontGroup* { return window == 5 ? &group : nullptr; });

    // The expected text comes from the same formatter applied to the stored entry, so the test
    // depends on which entry is chosen and not on how a font is spelled.
    const std::string textFont = formatFontText(group.entry(6));
    EXPECT_EQ(ask(GET_ENV_OPEN_CALL, {remoteInt(5), remoteInt(2), remoteInt(80)}), std::make_pair(0, textFont));
    EXPECT_EQ(ask(GET_ENV_OPEN_CALL, {remoteInt(5), remoteInt(1), remoteInt(80)}).second,
              formatFontText(group.entry(3)));
    EXPECT_EQ(ask(GET_ENV_OPEN_CALL, {remoteInt(5), remoteInt(3), remoteInt(80)}).second,
              formatFontText(group.entry(5)));
    // Two ways to get 10005 although a lookup is installed: a kind without a font entry for window
    // 5, and window 6, for which the lookup returns null.
    EXPECT_EQ(ask(GET_ENV_OPEN_CALL, {remoteInt(5), remoteInt(4), remoteInt(80)}).first, 10005);
    EXPECT_EQ(ask(GET_ENV_OPEN_CALL, {remoteInt(6), remoteInt(2), remoteInt(80)}).first, 10005);
    // One byte less than the text needs, so the font is known but does not fit: 10006 instead of
    // 10005.
    const auto tooSmall = std::int32_t(textFont.size()) - 1;
    EXPECT_EQ(ask(GET_ENV_OPEN_CALL, {remoteInt(5), remoteInt(2), remoteInt(tooSmall)}).first, 10006);
}

} // namespace
} // namespace zq::testing
