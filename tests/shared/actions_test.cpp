/*
 * Pins the numbering that the action functions rely on, from names and constants through request
 * and reply pairing to the range predicates and trace text. A request and its reply add up to
 * 20000, as 10003 and 9997 do, and the tests follow that link with replyActionFor. Names and
 * ranges are checked separately because they disagree at the edges: a code may lie in a range and
 * have no name. The tests share no state and can run in any order.
 */
#include "zqs/shared/actions.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

TEST(Actions, CodesOfTheTable)
{
    struct Case {
        std::int32_t code;
        const char* name;
    };
    // The first rows come as request and reply pairs; the "_ASYNC" rows stand alone, as
    // notifications have no reply code.
    Case cases[] = {
        {10003, "CHECK_VERSION_CALL"}, {9997, "CHECK_VERSION_RET"}, {10012, "FATALERROR_CALL"},
        {9988, "FATALERROR_RET"},      {10019, "FIELDS_CALL"},      {9981, "FIELDS_RET"},
        {10091, "UNATTENDED_INPUT_CALL"}, {9909, "UNATTENDED_INPUT_RET"}, {10094, "KEEP_ALIVE_ASYNC"},
        {10099, "KEYBOARD_MOUSE_ASYNC"}, {10100, "CONFIG_EXIT_ASYNC"}, {10109, "TERM_INIT_ASYNC"},
        {10143, "SET_COPY_SORT_INDEX_ACTIVE_ASYNC"},
    };
    for (auto& c : cases) {
        ASSERT_NE(zq::actionName(c.code), nullptr) << c.code;
        EXPECT_STREQ(zq::actionName(c.code), c.name);
    }
    // The constants are compared with literal numbers, so renumbering one fails here even if the
    // name table moves along with it.
    EXPECT_EQ(zq::CHECK_VERSION_CALL, 10003);
    EXPECT_EQ(zq::KEYBOARD_RET, 9982);
    EXPECT_EQ(zq::SET_UKNOWN_ERR_ASYNC, 10128);
}

TEST(Actions, EveryRequestHasItsReplyUnderTheSameName)
{
    int requests = 0;
    // The loop starts and ends beyond the named codes, so a name added at 10001, 10002 or 10092
    // would upset the count below.
    for (std::int32_t c = 10001; c <= 10092; ++c) {
        const char* name = zq::actionName(c);
        if (!name)
            continue;
        ++requests;
        std::string call = name;
        ASSERT_EQ(call.substr(call.size() - 5), "_CALL");
        const char* reply = zq::actionName(zq::replyActionFor(c));
        // This must stop the test on null, since the next line builds a std::string from the
        // pointer.
        ASSERT_NE(reply, nullptr) << call;
        EXPECT_EQ(std::string(reply), call.substr(0, call.size() - 5) + "_RET");
        EXPECT_EQ(zq::actionKind(c), zq::ActionKind::REQUEST);
        EXPECT_EQ(zq::actionKind(zq::replyActionFor(c)), zq::ActionKind::REPLY);
        auto d = zq::actionDirection(c);
        auto r = zq::actionDirection(zq::replyActionFor(c));
        // A request that travels both ways needs a reply that does too; otherwise the reply has to
        // run against its request.
        if (d == zq::ActionDirection::BOTH)
            EXPECT_EQ(r, zq::ActionDirection::BOTH);
        else
            EXPECT_NE(d, r) << call;
    }
    // From 10003 to 10091 there are 89 codes, and the one gap leaves 88.
    EXPECT_EQ(requests, 88); // 10003..10091 without 10015
    EXPECT_EQ(zq::actionName(10015), nullptr);
}

TEST(Actions, NotificationsAndGaps)
{
    // Gaps are listed by hand, so naming one of these codes, or losing the name of another, fails
    // the loop.
    std::set<std::int32_t> unnamed = {10095, 10096, 10107, 10108, 10125};
    for (std::int32_t c = 10094; c <= 10143; ++c) {
        if (unnamed.count(c)) {
            EXPECT_EQ(zq::actionName(c), nullptr) << c;
            continue;
        }
        ASSERT_NE(zq::actionName(c), nullptr) << c;
        std::string n = zq::actionName(c);
        EXPECT_EQ(n.substr(n.size() - 6), "_ASYNC");
        EXPECT_EQ(zq::actionKind(c), zq::ActionKind::NOTIFICATION);
    }
    EXPECT_EQ(zq::actionDirection(zq::KEYBOARD_MOUSE_ASYNC), zq::ActionDirection::TO_INTERPRETER);
    EXPECT_EQ(zq::actionDirection(zq::CONFIG_EXIT_ASYNC), zq::ActionDirection::TO_TERMINAL);
}

TEST(Actions, RangeTests)
{
    struct Case {
        std::int32_t code;
        bool reply, request, droppable, batchable, early;
    };
    // Rows sit on both sides of the range limits. 10015 counts as a request although it has no
    // name, because the predicates go by number. The early codes mirror each other: requests 10002
    // and 10015 pair with replies 9998 and 9985, while their neighbours 10001, 10016 and 9999 are
    // refused.
    Case cases[] = {
        {9907, false, false, false, false, false}, {9908, true, false, false, false, false},
        {9985, true, false, false, false, true},   {9998, true, false, false, false, true},
        {9999, true, false, false, false, false},  {10001, false, true, false, false, false},
        {10002, false, true, false, false, true},  {10015, false, true, false, false, true},
        {10016, false, true, false, false, false}, {10092, false, true, false, false, false},
        {10093, false, false, true, false, false}, {10094, false, false, true, false, false},
        {10096, false, false, false, false, false}, {10108, false, false, false, true, false},
        {10144, false, false, false, true, false}, {10145, false, false, false, false, false},
    };
    for (auto& c : cases) {
        EXPECT_EQ(zq::isReplyAction(c.code), c.reply) << c.code;
        EXPECT_EQ(zq::isRequestAction(c.code), c.request) << c.code;
        EXPECT_EQ(zq::isDroppableAction(c.code), c.droppable) << c.code;
        EXPECT_EQ(zq::isBatchableAction(c.code), c.batchable) << c.code;
        EXPECT_EQ(zq::isAllowedBeforeVersionMatch(c.code), c.early) << c.code;
    }
}

TEST(Actions, TracesPrintCodesOutsideTheTableAsNumbers)
{
    char text[64];
    EXPECT_STREQ(zq::formatAction(10019, text, sizeof text), "FIELDS_CALL[10019]");
    EXPECT_STREQ(zq::formatAction(10015, text, sizeof text), "[10015]");
    EXPECT_STREQ(zq::formatAction(-7, text, sizeof text), "[-7]");
    EXPECT_STREQ(zq::formatAction(123456789, text, sizeof text), "[123456789]");
    // The largest 32-bit code must give null too, so a lookup may not index by code without a
    // bounds check.
    EXPECT_EQ(zq::actionName(0x7FFFFFFF), nullptr);
    // A size of 6 leaves room for five characters and the terminator, so long text is cut but
    // still ends properly.
    EXPECT_STREQ(zq::formatAction(10019, text, 6), "FIELD");
}

} // namespace
