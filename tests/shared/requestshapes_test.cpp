// The shapes of the packets the terminal receives: what passes, what is
// refused with which error, and the replies refused requests get.
#include "zqs/shared/requestshapes.h"

#include "zqs/shared/actions.h"
#include "zqs/shared/errnums.h"
#include "zqs/shared/records.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace zq;

// Uses EXPECT because the fatal ASSERT macros need a function returning void. If filling fails,
// the test is marked failed but still goes on with whatever the arguments hold.
RemoteArgs argsOf(std::initializer_list<RemoteArg> list)
{
    RemoteArgs args;
    EXPECT_EQ(fillRemoteArgs(args, list), REMOTE_PAYLOAD_OK);
    return args;
}

// Table-driven: each row is one packet and the error it must produce, with 0 for a packet that
// passes. A wrong number of arguments, a wrong kind or value, and a code the terminal does not
// take are told apart by three different errors.
TEST(RequestShapes, PacketsAreCheckedForCountKindAndValue)
{
    // Sixteen bytes are the right size for a status field's attribute. The same array also serves
    // as a whole status line of the wrong size and, through its first 8 bytes, as a well-formed
    // 64-bit block.
    const std::uint8_t attribute[16] = {};
    // One array gives two short blocks: all 7 bytes where an attribute needs 16, and the first 4
    // where a 64-bit block needs 8.
    const std::uint8_t seven[7] = {};
    // A counted block starts with a big-endian 4-byte count. Here it says 2 and two bytes follow;
    // in the next array it says 9 with the same two bytes, which must be refused before anything
    // reads past the block.
    const std::uint8_t counted[6] = {0, 0, 0, 2, 'o', 'k'};
    const std::uint8_t overCounted[6] = {0, 0, 0, 9, 'o', 'k'};
    // Sent with its length of 2, so no zero byte lies inside the argument and it cannot pass as a
    // text.
    const char unterminated[2] = {'a', 'b'};
    const std::uint8_t window[WindowBlock::WIRE_SIZE] = {};
    // Builds the twelve arguments of a main window request with only the button rows left open, so
    // a different verdict can only come from that value.
    auto mainWindow = [&](std::int32_t buttonRows) {
        return argsOf({remoteInt(0), remoteInt(0), remoteInt(24), remoteInt(80), remoteText("Main"),
                       remoteInt(buttonRows), remoteInt(0), remoteInt(0), remoteInt(0),
                       remoteBytes(window, sizeof window), remoteInt(0), remoteNull()});
    };
    struct Case {
        const char* what;
        std::int32_t code;
        RemoteArgs args;
        int error;
    };
    // The second keyboard argument depends on the kind in the first. Kinds 9, 10 and 3 refuse a
    // wait value, with -1 as the way to say none, while kind 11 expects a key there: 0x500 passes
    // and -1 does not. For button rows, KEEP_BUTTON_ROWS passes although -1 is refused, so the
    // keep value is not simply any negative number. The value 536870912 is 2 to the 29th, so a row
    // height of 4 or more would push the product past a signed 32-bit integer.
    const Case cases[] = {
        {"keyboard read without waiting", KEYBOARD_CALL, argsOf({remoteInt(1), remoteInt(-1)}), 0},
        {"keyboard wait of 5 seconds", KEYBOARD_CALL, argsOf({remoteInt(2), remoteInt(5)}), 0},
        {"keyboard break poll without waiting", KEYBOARD_CALL, argsOf({remoteInt(9), remoteInt(-1)}), 0},
        {"break poll with a wait value", KEYBOARD_CALL, argsOf({remoteInt(9), remoteInt(0)}),
         ERR_ILLEGAL_PARAMETER},
        {"attention poll with a wait value", KEYBOARD_CALL, argsOf({remoteInt(10), remoteInt(3)}),
         ERR_ILLEGAL_PARAMETER},
        {"flush with a wait value", KEYBOARD_CALL, argsOf({remoteInt(3), remoteInt(0)}), ERR_ILLEGAL_PARAMETER},
        {"discard up to no key", KEYBOARD_CALL, argsOf({remoteInt(11), remoteInt(-1)}), ERR_ILLEGAL_PARAMETER},
        {"discard up to F5", KEYBOARD_CALL, argsOf({remoteInt(11), remoteInt(0x500)}), 0},
        {"unknown keyboard kind", KEYBOARD_CALL, argsOf({remoteInt(5), remoteInt(-1)}), ERR_ILLEGAL_PARAMETER},
        {"keyboard with one argument", KEYBOARD_CALL, argsOf({remoteInt(1)}), ERR_INVALID_PARAMETER_COUNT},
        {"keyboard with a text kind", KEYBOARD_CALL, argsOf({remoteText("1"), remoteInt(-1)}),
         ERR_ILLEGAL_PARAMETER},
        {"version text", CHECK_VERSION_CALL, argsOf({remoteText("Release 4.32g")}), 0},
        {"version as bytes without a terminator", CHECK_VERSION_CALL, argsOf({remoteBytes(unterminated, 2)}),
         ERR_ILLEGAL_PARAMETER},
        {"status field 3", SLUPDATE_PART_ASYNC, argsOf({remoteInt(3), remoteBytes(attribute, 16), remoteText("x")}),
         0},
        {"status field 10", SLUPDATE_PART_ASYNC,
         argsOf({remoteInt(10), remoteBytes(attribute, 16), remoteText("x")}), ERR_ILLEGAL_PARAMETER},
        {"status field without its attribute", SLUPDATE_PART_ASYNC,
         argsOf({remoteInt(3), remoteNull(), remoteText("x")}), ERR_ILLEGAL_PARAMETER},
        {"status field with a short attribute", SLUPDATE_PART_ASYNC,
         argsOf({remoteInt(3), remoteBytes(seven, 7), remoteText("x")}), ERR_ILLEGAL_PARAMETER},
        {"whole status line of the wrong size", SLUPDATE_ALL_ASYNC, argsOf({remoteBytes(attribute, 16)}),
         ERR_ILLEGAL_PARAMETER},
        {"scroll mode 4", FIELDSPRINTLN_ASYNC, argsOf({remoteInt(0), remoteText("x"), remoteInt(4)}), 0},
        {"scroll mode 7", FIELDSPRINTLN_ASYNC, argsOf({remoteInt(0), remoteText("x"), remoteInt(7)}),
         ERR_ILLEGAL_PARAMETER},
        {"main window with 2 button rows", MAINWINDOW_CALL, mainWindow(2), 0},
        {"main window keeping its button rows", MAINWINDOW_CALL, mainWindow(KEEP_BUTTON_ROWS), 0},
        {"main window with the most button rows", MAINWINDOW_CALL, mainWindow(MAX_BUTTON_ROWS), 0},
        {"main window with button rows whose height overflows", MAINWINDOW_CALL, mainWindow(536870912),
         ERR_ILLEGAL_PARAMETER},
        {"main window with negative button rows", MAINWINDOW_CALL, mainWindow(-1), ERR_ILLEGAL_PARAMETER},
        {"a notification with an argument too many", MENUNONRETAINED_ASYNC, argsOf({remoteInt(0)}),
         ERR_INVALID_PARAMETER_COUNT},
        {"a short 64-bit block", LOCK_FILE_CALL,
         argsOf({remoteInt(501), remoteBytes(seven, 4), remoteBytes(attribute, 8)}), ERR_ILLEGAL_PARAMETER},
        {"a counted block", OPENDLLSCREEN_CALL, argsOf({remoteNull(), remoteInt(0), remoteBytes(counted, 6)}), 0},
        {"a count beyond its block", OPENDLLSCREEN_CALL,
         argsOf({remoteNull(), remoteInt(0), remoteBytes(overCounted, 6)}), ERR_ILLEGAL_PARAMETER},
        {"a reply to the terminal's own request", GETCURRENTDAYS_RET, argsOf({remoteInt(45000)}), 0},
        {"a reply of the one-integer shape", MSGBOX_RET, argsOf({remoteInt(4)}), 0},
        {"a reply of another shape", SCREEN_RET, argsOf({remoteInt(0), remoteNull()}), ERR_INVALID_ACTION_CODE},
        {"a notification the terminal sends itself", KEYBOARD_MOUSE_ASYNC, argsOf({}), ERR_INVALID_ACTION_CODE},
        {"a request the terminal sends itself", KEYBOARDSHELL_CALL, argsOf({remoteText("sh"), remoteInt(1)}),
         ERR_INVALID_ACTION_CODE},
        {"a code without a name", 10015, argsOf({}), ERR_INVALID_ACTION_CODE},
        {"a code outside every range", 77, argsOf({}), ERR_INVALID_ACTION_CODE},
    };
    for (const Case& c : cases) {
        // The third parameter is left at its default, which behaves as if the versions had already
        // matched; otherwise the keyboard rows expecting 0 would be refused.
        const PacketVerdict verdict = checkTerminalPacket(c.code, c.args);
        EXPECT_EQ(verdict.error, c.error) << c.what << ": " << verdict.reason;
        // A reason must be present exactly when there is an error, so neither a silent refusal nor
        // a stray text on an accepted packet gets through.
        EXPECT_EQ(verdict.reason.empty(), c.error == 0) << c.what;
    }
}

TEST(RequestShapes, BeforeTheVersionMatchOnlyTheHandshakeIsAnswered)
{
    const PacketVerdict version = checkTerminalPacket(CHECK_VERSION_CALL, argsOf({remoteText("Release 4.32g")}), false);
    EXPECT_TRUE(version) << version.reason;
    // These arguments are accepted in the table above, so the refusal here comes from the version
    // flag alone.
    const PacketVerdict keyboard = checkTerminalPacket(KEYBOARD_CALL, argsOf({remoteInt(1), remoteInt(-1)}), false);
    EXPECT_EQ(keyboard.error, ERR_INVALID_ACTION_CODE);
    // The verdict also tells the caller not to send a refusal reply, unlike an ordinary bad
    // request.
    EXPECT_FALSE(keyboard.answerable);
    // Notifications need no answer and are taken.
    EXPECT_TRUE(checkTerminalPacket(SCREENTITLE_ASYNC, argsOf({remoteText("x")}), false));
    EXPECT_TRUE(checkTerminalPacket(KEYBOARD_CALL, argsOf({remoteInt(1), remoteInt(-1)}), true));
}

TEST(RequestShapes, TheReasonNamesTheRequestAndWhatIsWrong)
{
    const PacketVerdict verdict = checkTerminalPacket(KEYBOARD_CALL, argsOf({remoteInt(9), remoteInt(0)}));
    // The text is compared in full: action name, code in brackets, then the broken rule with the
    // value that was received. Rewording a message means changing it here too.
    EXPECT_EQ(verdict.reason, "KEYBOARD_CALL[10018] refused: keyboard kind 9 takes the value -1 (no wait), not 0");
    const PacketVerdict count = checkTerminalPacket(SCREENTITLE_ASYNC, argsOf({}));
    EXPECT_EQ(count.reason, "SCREENTITLE_ASYNC[10121] refused: 0 arguments, 1 expected");
    const PacketVerdict kind = checkTerminalPacket(SCREENTITLE_ASYNC, argsOf({remoteInt(4)}));
    // Arguments are numbered from 1 in the text, although intAt and isNull count from 0.
    EXPECT_EQ(kind.reason, "SCREENTITLE_ASYNC[10121] refused: argument 1 is the integer 4, a text or null expected");
}

TEST(RequestShapes, EveryMessageForTheTerminalHasAShape)
{
    // Walks the whole code range so that a newly added action without a shape fails here; numbers
    // that have no name are gaps and are skipped.
    for (std::int32_t code = FIRST_ACTION_CODE; code <= LAST_ACTION_CODE; ++code) {
        if (!actionName(code))
            continue;
        // A code is expected in one of three ways: it travels towards the terminal and is not part
        // of resynchronisation, it is a reply with a common shape, or it is CURWINDOW_RET, which
        // needs its own entry because its shape is OTHER or its direction does not admit it.
        const ActionDirection direction = actionDirection(code);
        // Resynchronisation after a reconnect belongs to the link below the
        // dispatcher.
        // Replies of the common shapes are accepted whoever sent them.
        const bool expected = ((direction == ActionDirection::TO_TERMINAL || direction == ActionDirection::BOTH) &&
                               code != RESYNC_CALL && code != RESYNC_RET) ||
                              replyShape(code) != ReplyShape::OTHER || code == CURWINDOW_RET;
        EXPECT_EQ(terminalReceives(code), expected) << actionName(code);
        if (expected && actionKind(code) == ActionKind::REQUEST) {
            // Whatever request the terminal receives, it must also be able to refuse with a reply.
            RemoteArgs reply;
            EXPECT_TRUE(refusalReply(code, ERR_ILLEGAL_PARAMETER, reply)) << actionName(code);
        }
    }
    EXPECT_TRUE(terminalReceives(SETMAXVERSION_ASYNC));
}

// The refusal takes the form of the request's normal reply, so the error sits in a different place
// for each action. The reply object is reused, and each successful call replaces its contents.
TEST(RequestShapes, RefusedRequestsAreAnsweredNotificationsAreNot)
{
    RemoteArgs reply;
    ASSERT_TRUE(refusalReply(KEYBOARD_CALL, ERR_ILLEGAL_PARAMETER, reply));
    ASSERT_EQ(reply.count, 1);
    EXPECT_EQ(reply.intAt(0), -1);  // no key

    ASSERT_TRUE(refusalReply(SCREEN_CALL, ERR_ILLEGAL_PARAMETER, reply));
    ASSERT_EQ(reply.count, 2);
    // Here the error goes first and unchanged, with a null in place of the data.
    EXPECT_EQ(reply.intAt(0), ERR_ILLEGAL_PARAMETER);
    EXPECT_TRUE(reply.isNull(1));

    ASSERT_TRUE(refusalReply(MSGBOX_CALL, ERR_INVALID_PARAMETER_COUNT, reply));
    // For a message box the error is sent negated in the single integer of the reply.
    EXPECT_EQ(reply.intAt(0), -ERR_INVALID_PARAMETER_COUNT);

    ASSERT_TRUE(refusalReply(CONFIG_ATTRIBUTE_CALL, ERR_ILLEGAL_PARAMETER, reply));
    EXPECT_EQ(reply.bytesLength(0), 4u);

    // Three cases without an answer: a notification, a reply, and a request that the terminal
    // itself sends and so never has to refuse.
    EXPECT_FALSE(refusalReply(SLUPDATE_PART_ASYNC, ERR_ILLEGAL_PARAMETER, reply));
    EXPECT_FALSE(refusalReply(GETCURRENTDAYS_RET, ERR_ILLEGAL_PARAMETER, reply));
    EXPECT_FALSE(refusalReply(KEYBOARDSHELL_CALL, ERR_ILLEGAL_PARAMETER, reply));
}

} // namespace
