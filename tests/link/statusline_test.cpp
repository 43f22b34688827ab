/*
 * Checks what the status line sends to the terminal and what its record holds afterwards. The
 * function record takes the place of the real sender, checks the arguments and notes the send in
 * g_sent, so tests compare the number and kind of sends as well as the stored texts. The status
 * line is global state: SetUp initialises it and clears g_sent, then installs the sender, and
 * TearDown puts the old one back.
 */
#include "zqs/link/statusline.h"
#include "zqs/shared/actions.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace zq {
namespace {

// field and text are set for a part update, bytes for an update of the whole line; the members not
// set keep -1, empty or 0.
struct Sent {
    std::int32_t action;
    int field;
    std::string text;
    std::uint32_t bytes;
};
std::vector<Sent> g_sent;

int record(std::int32_t action, std::initializer_list<RemoteArg> args)
{
    RemoteArgs parsed;
    EXPECT_EQ(fillRemoteArgs(parsed, args), REMOTE_PAYLOAD_OK);
    Sent s{action, -1, "", 0};
    if (action == SLUPDATE_PART_ASYNC) {
        EXPECT_EQ(args.size(), 3u);
        const RemoteArg* a = args.begin();
        s.field = a[0].value;
        EXPECT_EQ(a[1].length, 16);
        s.text = static_cast<const char*>(a[2].data);
        // The length counts the terminating zero: "RUN" must go out as 4 bytes.
        EXPECT_EQ(a[2].length, static_cast<std::int32_t>(s.text.size() + 1));
    } else {
        s.bytes = static_cast<std::uint32_t>(args.begin()[0].length);
    }
    g_sent.push_back(s);
    return 0;
}

class StatusLine : public ::testing::Test {
protected:
    void SetUp() override
    {
        initStatusLine();
        g_sent.clear();
        old = setStatusLineSender(record);
        plain.foreground = 7;
        red = plain;
        red.foreground = 4;
    }
    void TearDown() override { setStatusLineSender(old); }
    StatusLineSender old = nullptr;
    AttributeEntry plain, red;
};

// A send happens when the colour or the stored text changes. The comparison uses the cut text:
// RUNNINGXX and RUNNINGYY both become RUNNING, so the second sends nothing.
TEST_F(StatusLine, UnchangedFieldSendsNothing)
{
    EXPECT_EQ(updateStatusLineField(SL_RUN_STATUS, plain, "RUN"), 0);
    EXPECT_EQ(updateStatusLineField(SL_RUN_STATUS, plain, "RUN"), 0);
    ASSERT_EQ(g_sent.size(), 1u);
    EXPECT_EQ(g_sent[0].action, SLUPDATE_PART_ASYNC);
    EXPECT_EQ(g_sent[0].field, 0);
    EXPECT_EQ(g_sent[0].text, "RUN");

    updateStatusLineField(SL_LINE, plain, "00010:01");
    updateStatusLineField(SL_LINE, red, "00010:01");   // another colour is a change
    updateStatusLineField(SL_LINE, red, "00010:01");
    EXPECT_EQ(g_sent.size(), 3u);
    // A text cut to the field is the same text as its cut form.
    updateStatusLineField(SL_RUN_STATUS, plain, "RUNNINGXX");
    updateStatusLineField(SL_RUN_STATUS, plain, "RUNNINGYY");
    EXPECT_EQ(g_sent.size(), 4u);
    EXPECT_EQ(g_sent.back().text, "RUNNING");
}

TEST_F(StatusLine, TextsAreCutToTheirFields)
{
    const std::string forty(40, 'm');
    // Of 40 characters the message field keeps 29; the program field below keeps 8 of 11.
    updateStatusLineField(SL_MESSAGE, plain, forty.c_str());
    EXPECT_EQ(std::string(statusLineRecord().texts[SL_MESSAGE]), forty.substr(0, 29));
    updateStatusLineField(SL_PROGRAM, plain, "ABCDEFGHIJK");
    EXPECT_STREQ(statusLineRecord().texts[SL_PROGRAM], "ABCDEFGH");
    // Fields 8 and 9 do not change through a field update.
    EXPECT_EQ(updateStatusLineField(8, plain, "x"), 0);
    EXPECT_EQ(updateStatusLineField(9, plain, "x"), 0);
    EXPECT_EQ(g_sent.size(), 2u);
}

TEST_F(StatusLine, ErrorNumbersAndProcedureLevels)
{
    // The number is shown without its sign, right-aligned in four places and cut on the right, so
    // 10006 becomes 1000; 0 clears the field.
    struct Case {
        int number;
        const char* shown;
    } cases[] = {{-4152, "4152"}, {61, "  61"}, {10006, "1000"}, {7, "   7"}, {0, ""}};
    for (const Case& c : cases) {
        showStatusLineError(plain, c.number);
        EXPECT_STREQ(statusLineRecord().texts[SL_ERROR], c.shown) << c.number;
    }
    showStatusProcLevel(plain, 3);
    EXPECT_STREQ(statusLineRecord().texts[SL_PROC_LEVEL], "P3");
    showStatusProcLevel(plain, 0);
    EXPECT_STREQ(statusLineRecord().texts[SL_PROC_LEVEL], "");
}

TEST_F(StatusLine, WholeLineOperationsSendTheRecord)
{
    const std::string hundred(100, 'w');
    showStatusLineMessage(hundred.c_str());
    EXPECT_EQ(statusLineRecord().displayMode, 0);
    EXPECT_EQ(std::string(statusLineRecord().texts[SL_WHOLE_LINE]), hundred.substr(0, 80));
    showStatusLineFields();
    EXPECT_EQ(statusLineRecord().displayMode, 1);
    updateStatusLineField(SL_RUN_STATUS, plain, "READY");
    // Recolouring must leave the texts alone, as the READY check below shows.
    setStatusLineAttributes(red);
    for (const AttributeEntry& a : statusLineRecord().attributes)
        EXPECT_EQ(a.foreground, 4);
    EXPECT_STREQ(statusLineRecord().texts[SL_RUN_STATUS], "READY");
    ASSERT_EQ(g_sent.size(), 4u);
    // Index 2 is the single-field update to READY, which goes out as a part; the other three send
    // the whole record.
    for (int i : {0, 1, 3}) {
        EXPECT_EQ(g_sent[static_cast<std::size_t>(i)].action, SLUPDATE_ALL_ASYNC);
        EXPECT_EQ(g_sent[static_cast<std::size_t>(i)].bytes, 325u);
    }
}

} // namespace
} // namespace zq
