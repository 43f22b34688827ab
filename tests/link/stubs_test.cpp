/*
 * Compares the frames made by the stub builders, byte for byte, with expected frames put together
 * by small helpers, without sending anything. Golden collects the expected arguments through
 * chained calls, and its frame method adds the header, the count and the line number around them.
 * A table pairs builders with such expectations, and one loop compares the two as hex text. The
 * same loop then parses the built frame and runs the terminal's own packet check on it, so both
 * ends of the link must agree on the layout. Separate tests cover the records, the fields
 * configuration and the screen position limits.
 */
#include "zqs/link/stubs.h"
#include "zqs/link/envstubs.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace zq;
using namespace zq::server;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Writes the high byte first by shifting, so the result doesn't depend on the byte order of the
// machine: 0x186 gives 00 00 01 86.
void put32(Bytes& out, std::uint32_t v)
{
    out.push_back(std::uint8_t(v >> 24));
    out.push_back(std::uint8_t(v >> 16));
    out.push_back(std::uint8_t(v >> 8));
    out.push_back(std::uint8_t(v));
}

std::uint32_t floatBits(float f)
{
    std::uint32_t u;
    // Copying the bytes is the defined way to see a float's bit pattern; reading it through a cast
    // pointer would not be. 1.5f gives 0x3FC00000.
    std::memcpy(&u, &f, 4);
    return u;
}

// The expected payload written out from the wire table: a count, then per
// argument its length (-1 integer, -2 null, n bytes) and its value, then the line.
struct Golden {
    // Holds just the arguments. The count stands before them in the frame but is known only at the
    // end, so it is kept apart until frame joins the two.
    Bytes body;
    std::uint32_t count = 0;

    Golden& i(std::int32_t v)
    {
        put32(body, 0xFFFFFFFFu);
        put32(body, std::uint32_t(v));
        ++count;
        // Returning the object itself lets a table row write its arguments as one chain, in wire
        // order.
        return *this;
    }
    Golden& n()
    {
        put32(body, 0xFFFFFFFEu);
        ++count;
        return *this;
    }
    // An empty vector gives the length 0, which is not the same as the null of n(). Builders with
    // optional data are expected to send null when there is none.
    Golden& b(const Bytes& bytes)
    {
        put32(body, std::uint32_t(bytes.size()));
        body.insert(body.end(), bytes.begin(), bytes.end());
        ++count;
        return *this;
    }
    // The terminating NUL is part of the argument, so "OK" has the length 3.
    Golden& t(const char* text) { return b(Bytes(text, text + std::strlen(text) + 1)); }
    Bytes frame(std::int32_t action, std::int32_t line) const
    {
        Bytes out;
        // The length counts the whole frame, itself included: 8 bytes for length and action, 4 for
        // the count, the arguments, and 4 for the line. Two integers take 16 bytes, so a keyboard
        // request has 8 + 4 + 16 + 4 = 32.
        put32(out, std::uint32_t(8 + 4 + body.size() + 4));
        put32(out, std::uint32_t(action));
        put32(out, count);
        out.insert(out.end(), body.begin(), body.end());
        put32(out, std::uint32_t(line));
        return out;
    }
};

Bytes be32s(std::initializer_list<std::uint32_t> values)
{
    Bytes out;
    for (auto v : values)
        put32(out, v);
    return out;
}

// The count is inside the argument, in addition to the argument's own length: "abc" becomes 7
// bytes, and an empty text still has 4 and is not null.
Bytes counted(const std::string& s)
{
    Bytes out;
    put32(out, std::uint32_t(s.size()));
    out.insert(out.end(), s.begin(), s.end());
    return out;
}

// Row and column travel together as one argument of 8 bytes, as float bit patterns and not as
// integers.
Bytes position(float row, float column)
{
    return be32s({floatBits(row), floatBits(column)});
}

// Three 32-bit words and two 16-bit numbers, 16 bytes in all.
Bytes attributeBytes(std::uint32_t word, std::uint32_t fg, std::uint32_t bg, std::uint16_t face, std::uint16_t flags)
{
    Bytes out = be32s({word, fg, bg});
    out.push_back(std::uint8_t(face >> 8));
    out.push_back(std::uint8_t(face));
    out.push_back(std::uint8_t(flags >> 8));
    out.push_back(std::uint8_t(flags));
    return out;
}

// The fields that are set have different values, none of them 0, so two swapped fields or a
// missing one show up in the comparison.
WindowBlock sampleWindow()
{
    WindowBlock w;
    w.geometry[0].row = 1;
    w.geometry[0].column = 2;
    w.options[0] = 0x80;
    w.ufreclen = 80;
    w.values[2] = 7;
    w.ufnbr = 3;
    w.attribute.attribute = 0x17;
    return w;
}

// The window block written out field by field.
Bytes sampleWindowBytes()
{
    // Three positions of 8 bytes, 5 option bytes, 2 bytes for ufreclen, four integers and a
    // 16-byte attribute: 24 + 5 + 2 + 16 + 16 = 63.
    Bytes out = position(1, 2);
    Bytes zeros = position(0, 0);
    out.insert(out.end(), zeros.begin(), zeros.end());
    out.insert(out.end(), zeros.begin(), zeros.end());
    out.insert(out.end(), {0x80, 0, 0, 0, 0});
    out.insert(out.end(), {0, 80});
    // The 7 is values[2] and the 3 is ufnbr, which follows directly after the values.
    Bytes rest = be32s({0, 0, 7, 3});
    out.insert(out.end(), rest.begin(), rest.end());
    Bytes attr = attributeBytes(0x17, 0, 0, 0, 0);
    out.insert(out.end(), attr.begin(), attr.end());
    return out;
}

InputState sampleState()
{
    InputState s;
    s.values[0] = 1;
    s.attribute.attribute = 0x70;
    return s;
}

Bytes sampleStateBytes()
{
    // These bytes come from encodeRecord and are not written out by hand. For the input state the
    // tests therefore fix its length and its place in a frame, but not the order of its fields.
    InputState s = sampleState();
    auto buffer = encodeRecord(s);
    return Bytes(buffer->data(), buffer->data() + buffer->length());
}

std::string hex(const Bytes& bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // A blank after every fourth byte lines the text up with the 32-bit words of the frame,
        // which makes a failed comparison readable. It goes before a group, so there is none at
        // the end.
        if (i != 0 && i % 4 == 0)
            out += ' ';
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

} // namespace

TEST(Stubs, LiteralFrameOfKeyboardRequest)
{
    EXPECT_EQ(hex(frameOf(buildRequestKeyboard(2, 5), 10)),
              "00000020 00002722 00000002 FFFFFFFF 00000002 FFFFFFFF 00000005 0000000A");
}

TEST(Stubs, RecordsAsTheTableLaysThemOut)
{
    const WindowBlock w = sampleWindow();
    StubCall c;
    c.addRecord(&w);
    ASSERT_EQ(c.args[0].length, 63);
    const auto* p = static_cast<const std::uint8_t*>(c.args[0].data);
    EXPECT_EQ(Bytes(p, p + 63), sampleWindowBytes());
    const InputState s = sampleState();
    c.addRecord(&s);
    EXPECT_EQ(c.args[1].length, 87);
    EXPECT_EQ(sampleStateBytes().size(), 87u);
}

TEST(Stubs, GoldenFramesOfEveryStub)
{
    const WindowBlock window = sampleWindow();
    const Bytes windowBytes = sampleWindowBytes();
    const InputState state = sampleState();
    AttributeEntry attr;
    attr.attribute = 0x100004;
    attr.foreground = 0xFF0000;
    attr.fontFace = 2;
    attr.fontFlags = 0x400;
    const Bytes attrBytes = attributeBytes(0x100004, 0xFF0000, 0, 2, 0x400);
    const Bytes data = {'a', 'b', 'c'};
    const Bytes value1 = {0x40, 0, 0, 0, 5, 0, 0, 0, 1, 'x'};

    // build is called in the loop and not while the table is set up. The lambdas capture by
    // reference, so the argument structures below must stay alive and unchanged until the loop is
    // done.
    struct Row {
        const char* name;
        std::function<StubCall()> build;
        std::int32_t action;
        Golden expected;
    };
    MainWindowArgs mainArgs;
    mainArgs.firstRow = 1;
    mainArgs.firstColumn = 2;
    mainArgs.rows = 24;
    mainArgs.columns = 80;
    mainArgs.caption = "Main";
    mainArgs.buttonRows = 1;
    // Width and height differ on purpose: the expected frame has the height 16 before the width 8,
    // the reverse of the order here.
    mainArgs.fontWidth = 8;
    mainArgs.fontHeight = 16;
    mainArgs.windowFlags = 0x10;
    mainArgs.window = &window;
    mainArgs.sessionScreenFlags = 4;

    ScreenArgs screen;
    screen.window = &window;
    screen.operation = 241;
    // The fraction shows that the row is sent as a float. Rounded to an integer it would give
    // other bytes.
    screen.row = 1.5f;
    screen.column = 3;
    screen.length = 3;
    screen.flags = 1;
    screen.data = data;
    screen.option = 9;
    screen.attribute = &attr;
    // Sets nothing but the operation, so the expected frame shows the defaults: row -1, column 0,
    // zeros for the numbers and null for window, data and attribute.
    ScreenArgs bareScreen;
    bareScreen.operation = 161;

    ScreenOpenArgs open;
    open.window = &window;
    open.parentNumber = 0;
    open.borderFlag = 0x80;
    open.borderAttribute = &attr;
    open.caption = "Cap";
    open.texts[0] = "pic.bmp";
    // texts[1] is left out on purpose. An unset text is sent as null and not skipped, so the later
    // arguments keep their places.
    open.texts[2] = "Arial";
    open.windowFlags = 6;
    open.fontHeight = 16;
    open.fontWidth = 8;
    open.fkey = 5 << 8;
    open.name = "W1";

    LineInputArgs line;
    line.window = &window;
    line.state = &state;
    line.value = 1;
    line.maxLength = 30;
    // Goes out with a count in front, 7 bytes for "abc", while the screen request sends the same
    // data bare.
    line.buffer = data;
    line.option = -1;

    FieldsArgs fields;
    fields.windowNumber = 3;
    fields.mode = 2;
    fields.option = 0;
    fields.state = &state;
    fields.specs = value1;
    fields.values = data;

    // An absent window, text or font has to appear as a null argument, which the "without" rows
    // check. Requests that take no arguments expect an empty Golden, a frame of 16 bytes with the
    // count 0. The name is there to label failures.
    const Row rows[] = {
        {"openDllScreen", [&] { return buildOpenDllScreen(&window, 7, data); }, OPENDLLSCREEN_CALL,
         Golden().b(windowBytes).i(7).b(counted("abc"))},
        {"openDllScreen without window", [&] { return buildOpenDllScreen(nullptr, 0, {}); }, OPENDLLSCREEN_CALL,
         Golden().n().i(0).b(counted(""))},
        {"openMainWindow", [&] { return buildOpenMainWindow(mainArgs); }, MAINWINDOW_CALL,
         Golden().i(1).i(2).i(24).i(80).t("Main").i(1).i(16).i(8).i(0x10).b(windowBytes).i(4).n()},
        {"screenRequest", [&] { return buildScreenRequest(screen); }, SCREEN_CALL,
         Golden().b(windowBytes).i(241).b(position(1.5f, 3)).i(3).i(1).b(data).i(9).b(attrBytes)},
        {"screenRequest bare", [&] { return buildScreenRequest(bareScreen); }, SCREEN_CALL,
         Golden().n().i(161).b(position(-1, 0)).i(0).i(0).n().i(0).n()},
        {"readScreen", [&] { return buildReadScreen(3, 2, 4, 10, 100); }, READ_SCREEN_CALL,
         Golden().i(3).b(position(2, 4)).i(10).i(100)},
        {"openScreenWindow", [&] { return buildOpenScreenWindow(open); }, SCREEN_OPEN_CALL,
         Golden().b(windowBytes).i(0).i(0x80).b(attrBytes).t("Cap").t("pic.bmp").n().t("Arial").n().n().n().i(6).n()
             .b(be32s({16, 8})).i(5 << 8).t("W1")},
        {"lineInput", [&] { return buildLineInput(line); }, LINPUT_CALL,
         Golden().b(windowBytes).b(sampleStateBytes()).i(1).i(30).i(0).b(counted("abc")).i(-1)},
        {"requestKeyboard", [&] { return buildRequestKeyboard(9, -1); }, KEYBOARD_CALL, Golden().i(9).i(-1)},
        {"inputFields", [&] { return buildInputFields(fields); }, FIELDS_CALL,
         Golden().i(3).i(2).i(0).b(sampleStateBytes()).b(value1).n().n().b(data)},
        {"showMessageBox", [&] { return buildMessageBox("OPENDFLT ignored", "Invalid OPENDFLT", "OK", "ERR"); },
         MSGBOX_CALL, Golden().t("OPENDFLT ignored").t("Invalid OPENDFLT").t("OK").t("ERR")},
        {"getMenuInputInfo", [&] { return buildMenuInputInfo(0, 36); }, MENUINPUTINFO_CALL, Golden().i(0).i(36)},
        {"displayMenu", [&] { return buildDisplayMenu(0, value1, {}, data); }, MENUDISPLAY_CALL,
         Golden().i(0).b(value1).n().b(data)},
        {"changeMenu", [&] { return buildChangeMenu(2, value1, 3); }, MENUCHANGE_CALL, Golden().i(2).b(value1).i(3)},
        {"getMenuData", [&] { return buildMenuGetData(4); }, MENUGETDATA_CALL, Golden().i(4)},
        {"getStatusFonts", [&] { return buildStatusFonts(); }, STATUSFONTS_CALL, Golden()},
        {"setTerminalIcon", [&] { return buildSetIcon("C:\\app.ico"); }, SET_ICON_CALL, Golden().t("C:\\app.ico")},
        {"defineAttribute", [&] { return buildConfigAttribute("hot", attr, attr, "Arial:BOLD"); },
         CONFIG_ATTRIBUTE_CALL, Golden().t("hot").b(attrBytes).b(attrBytes).t("Arial:BOLD")},
        {"defineAttribute without font", [&] { return buildConfigAttribute("hot", attr, attr, nullptr); },
         CONFIG_ATTRIBUTE_CALL, Golden().t("hot").b(attrBytes).b(attrBytes).n()},
        {"getCurrentTab", [&] { return buildCurrentTab(5, 1); }, CURTAB_CALL, Golden().i(5).i(1)},
        {"setClientDirectory", [&] { return buildSetDirectory("C:\\DATA\\", "\\\\srv\\data"); }, SET_DIRECTORY_CALL,
         Golden().t("C:\\DATA\\").t("\\\\srv\\data")},
        {"getMonitorCount", [&] { return buildMonitorCount(); }, MONITOR_COUNT_CALL, Golden()},
        {"requestEnvValue", [&] { return buildEnvValue(3, 500000); }, GET_ENV_VALUE_CALL, Golden().i(3).i(500000)},
        {"requestWindowFont", [&] { return buildWindowFont(5, 2, 80); }, GET_ENV_OPEN_CALL, Golden().i(5).i(2).i(80)},
        {"requestMonitorGeometry", [&] { return buildMonitorInfo(2); }, MONITOR_INFO_CALL, Golden().i(2)},
        {"requestSavePlacements", [&] { return buildSavePlacements(); }, FONT_SIZE_POSN_CALL, Golden()},
        {"sendClipboardText", [&] { return buildClipboardText("copy me"); }, SET_ENV_VALUE_ASYNC,
         Golden().i(3).t("copy me")},
        {"sendClipboardText without text", [&] { return buildClipboardText(nullptr); }, SET_ENV_VALUE_ASYNC,
         Golden().i(3).n()},
        {"runClientShell", [&] { return buildClientShell(0, "notepad", 1, 2); }, CLIENTSHELL_CALL,
         Golden().i(0).t("notepad").i(1).i(2)},
        {"font name", [&] { return buildFontName(3); }, GET_FONT_NAME_CALL, Golden().i(3)},
        {"setScreenTitle", [&] { return buildScreenTitle("Orders"); }, SCREENTITLE_ASYNC, Golden().t("Orders")},
        {"printFieldsLine", [&] { return buildFieldsPrintLine(1, data, 2); }, FIELDSPRINTLN_ASYNC,
         Golden().i(1).b(data).i(2)},
        {"printFieldsLine empty", [&] { return buildFieldsPrintLine(1, {}, 2); }, FIELDSPRINTLN_ASYNC,
         Golden().i(1).n().i(2)},
        {"sendConfigMessage", [&] { return buildConfigMessage("bad line"); }, CONFIG_MSG_ASYNC, Golden().t("bad line")},
        {"sendConfigPrint", [&] { return buildConfigPrint(1, 2, "x"); }, CONFIG_PRINT_ASYNC, Golden().i(1).i(2).t("x")},
        {"setProgramControl", [&] { return buildProgramControl(1); }, PROGRAM_CONTROL_ASYNC, Golden().i(1)},
        {"sendPictureCacheConfig", [&] { return buildPictureCacheConfig(); }, CONFIGPICTCACHE_ASYNC, Golden()},
        {"clearAttributes", [&] { return buildAttributeClear(); }, ATTRIBUTE_CLEAR_ASYNC, Golden()},
        {"long operation", [&] { return buildCopySortIndexActive(1); }, SET_COPY_SORT_INDEX_ACTIVE_ASYNC,
         Golden().i(1)},
        {"gui print screen", [&] { return buildGuiPrintScreen("preview:"); }, GUIPRINTSCREEN_ASYNC,
         Golden().t("preview:")},
        {"file data", [&] { return buildFileDataReply(GETPICTUREDATA_RET, data, 0); }, GETPICTUREDATA_RET,
         Golden().b(data).i(0)},
        {"file data error", [&] { return buildFileDataReply(GET_PDF_DATA_RET, {}, 4152); }, GET_PDF_DATA_RET,
         Golden().n().i(4152)},
    };
    for (const Row& row : rows) {
        const StubCall call = row.build();
        EXPECT_EQ(call.action, row.action) << row.name;
        // 1234 is an arbitrary line number that must come out unchanged in the last word of the
        // frame.
        EXPECT_EQ(hex(frameOf(call, 1234)), hex(row.expected.frame(row.action, 1234))) << row.name;
        // And the terminal takes every frame as it comes.
        const Bytes frame = frameOf(call, 1234);
        std::unique_ptr<SocketPacket> packet(SocketPacket::copyFrame(frame.data()));
        RemoteArgs args;
        // Stops the test on failure, because the arguments would not be usable for the check that
        // follows.
        ASSERT_EQ(parseRemotePacket(*packet, args), REMOTE_PAYLOAD_OK) << row.name;
        const PacketVerdict verdict = checkTerminalPacket(row.action, args);
        EXPECT_TRUE(verdict) << row.name << ": " << verdict.reason;
    }
}

TEST(Stubs, FieldsConfigGoesWhole)
{
    FieldsConfig config;
    config.wsid = 7;
    config.displayMode = 'Y';
    const Bytes frame = frameOf(buildSetFieldsConfig(config), 0);
    // One argument holds the whole record: 8 bytes for length and action, 4 for the count, 4 for
    // the argument's length, 390 of data and 4 for the line, which makes 410.
    ASSERT_EQ(frame.size(), 8u + 4 + 4 + 390 + 4);
    // The argument's length starts at offset 12, after the frame length, the action and the count.
    // 0x186 is 390.
    EXPECT_EQ(hex(Bytes(frame.begin() + 12, frame.begin() + 16)), "00000186");
}

TEST(Stubs, ScreenPositions)
{
    // The limit belongs to the valid range: 250 passes and 251 does not.
    EXPECT_TRUE(screenPositionValid(250, 250));
    EXPECT_TRUE(screenPositionValid(-1, 5));     // no position: not checked
    EXPECT_TRUE(screenPositionValid(-1, 500));
    EXPECT_FALSE(screenPositionValid(251, 0));
    // The comparison has to be made with floats. Cut down to an integer, 250.5 would be 250 and
    // pass.
    EXPECT_FALSE(screenPositionValid(0, 250.5f));
}
