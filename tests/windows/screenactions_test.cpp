// Screen actions, driven the way the interpreter drives them: packets handed
// to the terminal library, replies caught by the host's transfer function,
// results checked in the cell model.
#include "zqs/client/dispatcher.h"
#include "zqs/client/remote.h"
#include "zqs/client/transfer.h"
#include "zqs/shared/actions.h"
#include "zqs/shared/errnums.h"
#include "zqs/shared/remoteargs.h"
#include "zqs/shared/serialize.h"
#include "zqs/termmodel/hostbinding.h"
#include "zqs/windows/initwx.h"
#include "zqs/windows/screenactions.h"
#include "zqs/windows/textscreen.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace zq::client {
namespace {

struct Reply {
    std::int32_t code = 0;
    std::vector<std::uint8_t> frame;
    RemoteArgs args;
};
std::vector<Reply> g_replies;
std::vector<std::string> g_errors;

void recordReply(SocketPacket* packet)
{
    Reply& r = g_replies.emplace_back();
    r.code = packet->getMessageId();
    r.frame.assign(packet->frame(), packet->frame() + packet->getLength());
    // The payload is parsed from the copied frame and not from the packet, so the frame has to be
    // filled first, and a reply can still be checked once its packet is gone.
    parseRemotePayload(r.frame.data() + SOCKET_PACKET_HEADER_LENGTH, packet->payloadLength(), r.args);
}

AttributeEntry word(std::uint32_t w)
{
    AttributeEntry e;
    e.attribute = w;
    return e;
}

// Each test gets cells of 24 rows and 80 columns and reaches them in two ways: ask() and
// screenCall() send a whole request through the dispatcher and expect one reply, while action()
// calls performScreenAction directly and sees its return value. Cells are counted from zero, so
// the last row is 23.
class ScreenActionsTest : public ::testing::Test {
protected:
    TextCells cells{24, 80, word(0x3007)};

    void SetUp() override
    {
        ASSERT_TRUE(initGuiLibrary());
        resetHostBindingForTest();
        resetTransport();
        transport().versionMatched = true;
        // An exit or a fatal error must not end the test program, so each is noted as text, such
        // as "exit 3", and TearDown fails the test if there is one.
        host().exitHook = [](void*, int code) { g_errors.push_back("exit " + std::to_string(code)); };
        initTransferFunctions(recordReply);
        setFatalErrorBoxHandler([](const char* text) { g_errors.push_back(text); });
        installClientAssertionHandler();
        setRemoteDispatcher(nullptr);
        installTerminalDispatcher();
        g_replies.clear();
        g_errors.clear();
        // Configuration and hooks are shared by the tests of the program:
        // SunkenCellsFollowTheFieldsConfiguration leaves fields3D at 1, which would carry over
        // into the next test without this reset.
        clientFieldsConfig() = FieldsConfig();
        screenHooks() = ScreenHooks();
        screenHooks().beep = [] {};
        clearScreenWindows();
        setScreenCells(&cells);
    }
    void TearDown() override
    {
        // cells is a member of the fixture and dies with it, so the global pointer has to be
        // withdrawn before that.
        setScreenCells(nullptr);
        clearScreenWindows();
        screenHooks() = ScreenHooks();
        // The message is evaluated only when the check fails, so front() is not called on an empty
        // list.
        EXPECT_TRUE(g_errors.empty()) << g_errors.front();
    }

    // The interpreter's request; the terminal's answer.
    const Reply& ask(std::int32_t code, std::initializer_list<RemoteArg> list)
    {
        RemoteArgs args;
        EXPECT_EQ(fillRemoteArgs(args, list), REMOTE_PAYLOAD_OK);
        std::unique_ptr<SocketPacket> packet(buildRemotePacket(code, args, 10));
        // Old replies go first so that the count below covers this request alone. The reference
        // returned by an earlier ask() or screenCall() is therefore dead from here on; take what
        // is needed out of it before the next request.
        g_replies.clear();
        transferMessage(packet.get());
        receiveMessage();
        EXPECT_EQ(g_replies.size(), 1u);
        static Reply none;
        return g_replies.empty() ? none : g_replies.back();
    }

    const Reply& screenCall(const WindowBlock* window, int action, float row, float column, int value, int value2,
                            const std::string& data, const AttributeEntry* entry, int click = 0)
    {
        std::unique_ptr<SerializeBuffer> block = window ? encodeRecord(*const_cast<WindowBlock*>(window)) : nullptr;
        PositionPair position{row, column};
        auto pair = encodeRecord(position);
        std::unique_ptr<SerializeBuffer> attr = entry ? encodeRecord(*const_cast<AttributeEntry*>(entry)) : nullptr;
        std::string bytes = data;
        // The closing zero is sent and counted: "Total: 42" has 9 characters and goes out as 10
        // bytes. Empty text gets no zero and is sent as null.
        if (!bytes.empty())
            bytes.push_back('\0');
        return ask(SCREEN_CALL, {block ? remoteBytes(block->data(), 63) : remoteNull(), remoteInt(action),
                                 remoteBytes(pair->data(), 8), remoteInt(value), remoteInt(value2),
                                 bytes.empty() ? remoteNull() : remoteBytes(bytes.data(), std::int32_t(bytes.size())),
                                 remoteInt(click), attr ? remoteBytes(attr->data(), 16) : remoteNull()});
    }

    int action(ScreenWindowChannel* w, int number, float row = 0, float column = 0, int value = 0, int value2 = 0,
               const AttributeEntry* entry = nullptr, const std::string& text = "")
    {
        ScreenActionArgs a;
        a.action = number;
        a.row = row;
        a.column = column;
        a.value = value;
        a.value2 = value2;
        a.attribute = entry;
        // Only the pointer is handed over, so text must live through the call. Unlike in
        // screenCall, empty text arrives as a single zero byte with length 1 and not as null.
        a.data = reinterpret_cast<const std::uint8_t*>(text.c_str());
        a.dataLength = std::uint32_t(text.size() + 1);
        return performScreenAction(w, a);
    }

    std::string row(int r, int from, int n) const { return cells.rowText(r).substr(std::size_t(from), std::size_t(n)); }
};

TEST_F(ScreenActionsTest, HostOpensABorderedWindowAndWritesInIt)
{
    WindowBlock window;
    window.ufnbr = 5;
    // The inside of the window starts at cell (5, 10) and has 6 rows and 30 columns, so it covers
    // rows 5 to 10 and columns 10 to 39. The border stands around it, on rows 4 and 11 and columns
    // 9 and 40, and the shadow one cell further, on row 12 and column 41.
    window.geometry[0] = {5, 10};
    window.geometry[1] = {6, 30};
    window.attribute = word(0x1F);
    AttributeEntry frame = word(0x1E);
    // The eight border characters run clockwise from the top left corner, then comes the caption.
    // With no mark before it, "Report" is centred: 10 + (30 - 6) / 2 = column 22.
    const std::string spec = std::string("\xc9\xcd\xbb\xba\xbc\xcd\xc8\xba") + "Report";

    const Reply& opened = screenCall(&window, SCREEN_OPEN_WINDOW, 0, 0, 1, 0, spec, &frame);
    ASSERT_EQ(opened.code, SCREEN_RET);
    EXPECT_EQ(opened.args.intAt(0), 0);
    WindowBlock back;
    // The reply carries the block back with the border options filled in. It is decoded before the
    // next request, which clears the reply, and the later requests send this updated block.
    ASSERT_TRUE(decodeRecord(opened.args.bytesAt(1), opened.args.bytesLength(1), back));
    EXPECT_EQ(back.options[0], BORDER_PRESENT | BORDER_SHADOW | BORDER_SHADOW_RIGHT_FITS | BORDER_SHADOW_BOTTOM_FITS);
    window = back;

    EXPECT_EQ(screenCall(&window, SCREEN_CLEAR, 0, 0, -1, 0, "", nullptr).args.intAt(0), 0);
    AttributeEntry text = word(0x1A);
    // Positions count from the window's inside: row 1, column 2 is cell (5 + 1, 10 + 2) = (6, 12).
    screenCall(&window, SCREEN_TEXT_ATTRIBUTE, 1, 2, 9, 0, "Total: 42", &text, 0x3B00);

    // Border, caption and colours, in the cells.
    EXPECT_EQ(cells.character(4, 9), 0xC9);
    EXPECT_EQ(cells.character(4, 40), 0xBB);
    EXPECT_EQ(cells.character(11, 9), 0xC8);
    EXPECT_EQ(cells.character(11, 40), 0xBC);
    EXPECT_EQ(cells.character(7, 9), 0xBA);
    EXPECT_EQ(cells.character(7, 40), 0xBA);
    EXPECT_EQ(row(4, 22, 6), "Report");
    EXPECT_EQ(cells.cellAttribute(4, 22).attribute, 0x1Eu);
    EXPECT_EQ(cells.cellAttribute(7, 9).attribute, 0x1Eu);
    EXPECT_EQ(row(6, 12, 9), "Total: 42");
    EXPECT_EQ(cells.cellAttribute(6, 12).attribute, 0x1Au);
    EXPECT_EQ(cells.clickCode(6, 12), 0x3B00);
    EXPECT_EQ(cells.cellAttribute(5, 10).attribute, 0x1Fu);
    EXPECT_EQ(cells.cellAttribute(8, 41).attribute, 8u);
    EXPECT_EQ(cells.cellAttribute(12, 20).attribute, 8u);

    // Reading back through the requests of the interpreter.
    PositionPair at{1, 2};
    auto pair = encodeRecord(at);
    const Reply& read = ask(READ_SCREEN_CALL, {remoteInt(5), remoteBytes(pair->data(), 8), remoteInt(9), remoteInt(80)});
    std::string got;
    ASSERT_TRUE(SerializeObject(read.args.bytesAt(0), read.args.bytesLength(0)).toCountedString(got));
    EXPECT_EQ(got, "Total: 42");
    EXPECT_EQ(ask(IS_MARKED_LINE_CALL, {remoteInt(5), remoteInt(0)}).args.intAt(0), 0);
    // Column 39 is the last one inside the window (10 + 30 - 1); a zero character there is what
    // makes row 0 a marked line.
    cells.putCharAt(5, 39, 0);
    EXPECT_EQ(ask(IS_MARKED_LINE_CALL, {remoteInt(5), remoteInt(0)}).args.intAt(0), 1);

    // Closing away from (0, 0) puts back what the window covered.
    screenCall(&window, SCREEN_CLOSE_WINDOW, 1, 1, 5, 0, "", nullptr);
    EXPECT_EQ(findScreenWindow(5), nullptr);
    EXPECT_EQ(row(4, 0, 80), std::string(80, ' '));
    // Cell (12, 20) belonged to the shadow, so the area put back is larger than the window's
    // inside: it takes in border and shadow too.
    EXPECT_EQ(cells.cellAttribute(12, 20).attribute, 0x3007u);
}

TEST_F(ScreenActionsTest, OpeningAWindowKeepsItsBlockAndArea)
{
    WindowBlock block;
    block.ufnbr = 9;
    block.geometry[0] = {2, 2};
    block.geometry[1] = {3, 6};
    AttributeEntry frame = word(0x70);
    // The "<" before the caption moves it left: it begins one border character after the corner,
    // at column 3, where a centred "Hi" would begin at 2 + (6 - 2) / 2 = column 4.
    const std::string spec = "+-+|+-+|<Hi";
    EXPECT_EQ(screenOpenRequest(block, 0, &frame, reinterpret_cast<const std::uint8_t*>(spec.c_str()),
                                std::uint32_t(spec.size() + 1)),
              0);
    EXPECT_EQ(block.options[0] & BORDER_PRESENT, BORDER_PRESENT);
    ScreenWindowChannel* w = findScreenWindow(9);
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(w->saved);
    EXPECT_EQ(row(1, 1, 8), "+-Hi---+");
    // The block comes again with every later request; the saved area stays.
    receiveScreenWindow(block);
    EXPECT_TRUE(findScreenWindow(9)->saved);
    EXPECT_EQ(action(findScreenWindow(9), SCREEN_CLOSE_WINDOW, 0, 1), 0);
    EXPECT_EQ(row(1, 1, 8), "        ");
}

TEST_F(ScreenActionsTest, ActionsWithoutAWindowUseTheWholeScreen)
{
    const Reply& r = screenCall(nullptr, SCREEN_TEXT, 3, 4, 5, 0, "hello", nullptr);
    EXPECT_EQ(r.args.intAt(0), 0);
    EXPECT_TRUE(r.args.isNull(1));
    EXPECT_EQ(row(3, 4, 5), "hello");
    // The temporary window's cursor stands on row 23.
    EXPECT_EQ(action(nullptr, SCREEN_MOVE_CURSOR, -1, -1), 0x1700);
    EXPECT_EQ(action(nullptr, SCREEN_CURSOR_REPORT), 0x1700);
}

TEST_F(ScreenActionsTest, CursorAndCharacterActions)
{
    WindowBlock b;
    b.ufnbr = 2;
    b.geometry[0] = {2, 3};
    b.geometry[1] = {4, 5};
    ScreenWindowChannel& w = receiveScreenWindow(b);
    // Results pack row * 256 + column. Moving answers with the position inside the window, the
    // report with the position on the screen: (2 + 1, 3 + 2) = (3, 5).
    EXPECT_EQ(action(&w, SCREEN_MOVE_CURSOR, 1, 2), 0x0102);
    EXPECT_EQ(action(&w, SCREEN_CURSOR_REPORT), 3 * 256 + 5);
    // A character in the window's last column puts the cursor on the next row.
    EXPECT_EQ(action(&w, SCREEN_PUT_CHAR, 1, 4, 'Q'), 0x0200);
    EXPECT_EQ(cells.character(3, 7), 'Q');
    action(&w, SCREEN_STATUS_FLAG, 0, 1);
    EXPECT_EQ(w.status & STATUS_FLAG_BIT, STATUS_FLAG_BIT);
    action(&w, SCREEN_STATUS_FLAG, 0, 0);
    EXPECT_EQ(w.status & STATUS_FLAG_BIT, 0);

    // Fills and attributes run on over the window's rows and stop at its end.
    action(&w, SCREEN_FILL_CHAR, 0, 3, 100, '*');
    // From column 3 the first row takes 2 characters and the other three rows 5 each, 17 in all;
    // the remaining 83 of the 100 are dropped.
    EXPECT_EQ(row(2, 3, 6), "   ** ");
    EXPECT_EQ(row(5, 2, 7), " ***** ");
    AttributeEntry red = word(0x4F);
    action(&w, SCREEN_SET_ATTRIBUTE, 3, 4, 2, 0, &red);
    EXPECT_EQ(cells.cellAttribute(5, 7).attribute, 0x4Fu);
    // The window has four rows: the second cell is cut.
    EXPECT_EQ(cells.cellAttribute(5, 8).attribute, 0x3007u);
    EXPECT_EQ(cells.cellAttribute(6, 3).attribute, 0x3007u);

    // Field editing wraps between the window's first and last columns.
    action(&w, SCREEN_CLEAR, 0, 0, -1);
    cells.writeText(2, 3, std::string("abcde"), word(0x07), 0);
    cells.writeText(3, 3, std::string("fghij"), word(0x07), 0);
    action(&w, SCREEN_DELETE_CHAR, 0, 1, 6);
    // The six cells from b to g form the field: c to g move one to the left across the row end and
    // the sixth cell becomes blank. h, i and j lie outside and stay.
    EXPECT_EQ(row(2, 3, 5), "acdef");
    EXPECT_EQ(row(3, 3, 5), "g hij");
    action(&w, SCREEN_INSERT_CHAR, 0, 0, 5);
    // Here the five characters a, c, d, e and f move one to the right, so f lands on the next row
    // in place of g, and the first cell becomes blank.
    EXPECT_EQ(row(2, 3, 5), " acde");
    EXPECT_EQ(row(3, 3, 5), "f hij");
}

TEST_F(ScreenActionsTest, SunkenCellsFollowTheFieldsConfiguration)
{
    action(nullptr, SCREEN_TEXT, 0, 0, 1, 0, nullptr, "x");
    EXPECT_FALSE(cells.sunkenFields());
    clientFieldsConfig().fields3D = 1;
    action(nullptr, SCREEN_TEXT, 0, 0, 1, 0, nullptr, "x");
    EXPECT_TRUE(cells.sunkenFields());
}

TEST_F(ScreenActionsTest, ReadingCellsKeepsEscapeAttributes)
{
    WindowBlock b;
    b.ufnbr = 1;
    b.geometry[1] = {24, 80};
    ScreenWindowChannel& w = receiveScreenWindow(b);
    cells.writeText(0, 0, std::string("ab"), word(0x07), 0);
    const std::uint8_t esc = 27;
    cells.writeText(0, 2, 1, &esc, word(0x4E), 0);
    std::string out;
    ScreenActionArgs a;
    a.action = SCREEN_READ_CELLS;
    a.value = 4;
    a.value2 = 10;
    a.cellsRead = &out;
    // Four cells give five bytes: the cell holding 27 is followed by its attribute byte 0x4E, the
    // others give one byte each.
    EXPECT_EQ(performScreenAction(&w, a), 5);
    EXPECT_EQ(out, std::string("ab\x1b\x4e ", 5));
    // The capacity runs out first: the count comes back negative.
    a.value2 = 2;
    EXPECT_EQ(performScreenAction(&w, a), -2);
    EXPECT_EQ(out, "ab");
}

TEST_F(ScreenActionsTest, SavedScreensComeBackThroughTheirHandles)
{
    cells.writeText(0, 0, std::string("first"), word(0x07), 0);
    cells.writeText(23, 0, std::string("bottom"), word(0x07), 0);
    const int handle = ask(SAVE_SCREEN_CALL, {remoteInt(0)}).args.intAt(0);
    EXPECT_GT(handle, 0);
    // Saving blanks the window's last row.
    EXPECT_EQ(row(23, 0, 6), "      ");
    cells.clearScreen();
    restoreScreenRequest(0, handle);
    // Both rows come back, as row 23 was saved before it was blanked.
    EXPECT_EQ(row(0, 0, 5), "first");
    EXPECT_EQ(row(23, 0, 6), "bottom");
    // A handle is used once.
    cells.clearScreen();
    restoreScreenRequest(0, handle);
    EXPECT_EQ(row(0, 0, 5), "     ");

    WindowBlock b;
    b.ufnbr = 3;
    b.geometry[1] = {24, 80};
    ScreenWindowChannel& w = receiveScreenWindow(b);
    cells.writeText(1, 0, std::string("kept"), word(0x07), 0);
    action(&w, SCREEN_SAVE);
    cells.clearScreen();
    action(&w, SCREEN_RESTORE);
    EXPECT_EQ(row(1, 0, 4), "kept");
    EXPECT_FALSE(w.saved);
    action(&w, SCREEN_SAVE);
    action(&w, SCREEN_FREE_SAVED);
    EXPECT_FALSE(w.saved);
}

TEST_F(ScreenActionsTest, FontSelection)
{
    // Refused are an aspect with a zero divisor, one without the slash, and a name of 32
    // characters. Empty text is accepted and answers 0.
    EXPECT_EQ(action(nullptr, SCREEN_FONT, 0, 0, 0, 0, nullptr, "ASPECT=4/0,SystemPC"), -1);
    EXPECT_EQ(action(nullptr, SCREEN_FONT, 0, 0, 0, 0, nullptr, "ASPECT=4x3"), -1);
    EXPECT_EQ(action(nullptr, SCREEN_FONT, 0, 0, 0, 0, nullptr, std::string(32, 'F')), -1);
    EXPECT_EQ(action(nullptr, SCREEN_FONT, 0, 0, 0, 0, nullptr, ""), 0);
    EXPECT_EQ(action(nullptr, SCREEN_FONT, 0, 0, 0, 0, nullptr, "STATUSLINE=Whatever"), 0);
    if (!currentTextScreen()) {
        // Without a text window the name is only remembered.
        EXPECT_EQ(action(nullptr, SCREEN_FONT, 0, 0, 0, 0, nullptr, "ASPECT=4/3,3DFONT=Some Face"), 0);
        EXPECT_EQ(screen3dFontName(), "Some Face");
        screen3dFontName().clear();
    }
}

TEST_F(ScreenActionsTest, BadRequestsNeverEndTheTerminal)
{
    // TearDown completes this test: none of the requests below may have asked for an exit or an
    // error box.
    cells.writeText(0, 0, std::string("same"), word(0x07), 0);
    EXPECT_EQ(screenCall(nullptr, 999, 0, 0, 0, 0, "", nullptr).args.intAt(0), 0);
    EXPECT_EQ(screenCall(nullptr, SCREEN_DROP_BUTTON, 0, 0, 0, 0, "", nullptr).args.intAt(0), 0);
    // Both coordinates are far beyond the range of int, where a plain conversion from float is
    // undefined, so they cannot simply be cast to cell numbers.
    EXPECT_EQ(screenCall(nullptr, SCREEN_TEXT, -1e30f, 1e30f, 5, 0, "x", nullptr).args.intAt(0), 0);
    EXPECT_EQ(row(0, 0, 4), "same");
    // Without a text screen the cell actions are not available.
    setScreenCells(nullptr);
    if (!currentTextScreen()) {
        EXPECT_EQ(screenCall(nullptr, SCREEN_CLEAR, 0, 0, -1, 0, "", nullptr).args.intAt(0), ERR_TERMINAL_NOT_AVAILABLE);
        EXPECT_EQ(screenCall(nullptr, SCREEN_BEEP, 0, 0, 0, 0, "", nullptr).args.intAt(0), 0);
    }
}

// A new page of a window takes the controls placed on it: a clear of its
// whole inside and a form feed in its text (PRINT NEWPAGE); other text and
// a partial clear leave them.
std::vector<int> g_controlsDestroyed;

TEST_F(ScreenActionsTest, NewPageTakesTheWindowsControls)
{
    struct Case {
        const char* what;
        int action;
        int value;
        std::string text;
        bool newPage;
    };
    const AttributeEntry plain = word(0x07);
    const Case cases[] = {
        {"form feed", SCREEN_TEXT, 6, "\fAfter", true},
        {"form feed in attributes", SCREEN_TEXT_ATTRIBUTE, 1, "\f", true},
        {"form feed clearing the rest", SCREEN_TEXT_CLEAR_REST, 3, "ab\f", true},
        {"plain text", SCREEN_TEXT, 7, "Plain\r\n", false},
        {"whole clear", SCREEN_CLEAR, -1, "", true},
        {"partial clear", SCREEN_CLEAR, 0x0101, "", false},
    };
    WindowBlock b;
    b.ufnbr = 3;
    b.geometry[0] = {3, 5};
    b.geometry[1] = {4, 20};
    ScreenWindowChannel& w = receiveScreenWindow(b);
    screenHooks().destroyLinkedControls = [](int number) { g_controlsDestroyed.push_back(number); };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_controlsDestroyed.clear();
        // Cell (4, 6) is row 1, column 1 of the window. The old text is written again for each
        // case, so that the check for a cleared page has something to find gone.
        cells.writeText(4, 6, std::string("old"), plain, 0);
        action(&w, c.action, 0, 0, c.value, c.action == SCREEN_CLEAR ? 0x0202 : 0, &plain, c.text);
        EXPECT_EQ(g_controlsDestroyed, c.newPage ? std::vector<int>{3} : std::vector<int>{});
        if (c.action != SCREEN_CLEAR && c.newPage)
            EXPECT_EQ(row(4, 6, 3), "   ") << "the page was not cleared";
        if (c.text == "\fAfter")
            EXPECT_EQ(row(6, 5, 5), "After") << "text after the form feed goes on at the window's last row";
    }
}

} // namespace
} // namespace zq::client
