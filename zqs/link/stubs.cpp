/*
 * Turns typed arguments into StubCall values, the unsent form of a request to the terminal. A
 * builder hands its action code and arguments to stubCall, where the type of an argument picks the
 * add function; that function appends one entry to args and, for bytes, first copies them into the
 * call's own blocks. The order of the arguments is the wire order, so an absent value still takes
 * its place as a null marker. Nothing is sent from here: a finished call goes to sendStubCall, or
 * to frameOf for its frame bytes.
 */
#include "zqs/link/stubs.h"

#include "zqs/shared/serialize.h"
#include "zqs/shared/sock.h"

#include <cstring>
#include <memory>

namespace zq::server {

// An empty text is not the same as no text: "" becomes a 1-byte block holding the terminator, "AB"
// a 3-byte block, and null a marker without bytes.
void StubCall::addText(const char* text)
{
    if (text == nullptr) {
        addNull();
        return;
    }
    const std::size_t n = std::strlen(text) + 1;
    // Appending to a deque leaves the earlier blocks in place, so the pointers already stored in
    // args stay good while further arguments are added.
    blocks.emplace_back(text, text + n);
    args.push_back(remoteBytes(blocks.back().data(), static_cast<std::int32_t>(n)));
}

void StubCall::addBytes(ByteView bytes)
{
    if (bytes.empty()) {
        addNull();
        return;
    }
    blocks.emplace_back(bytes.begin(), bytes.end());
    args.push_back(remoteBytes(blocks.back().data(), static_cast<std::int32_t>(bytes.size())));
}

// Unlike addBytes, empty input still sends a block: four zero bytes for the length. Three bytes of
// data give a 7-byte block that starts 00 00 00 03.
void StubCall::addCounted(ByteView bytes)
{
    std::vector<std::uint8_t> block(4 + bytes.size());
    writeBigEndian32(block.data(), static_cast<std::uint32_t>(bytes.size()));
    // An empty span may hold a null pointer, which memcpy must not be given even for a length of
    // 0.
    if (!bytes.empty())
        std::memcpy(block.data() + 4, bytes.data(), bytes.size());
    blocks.push_back(std::move(block));
    // The pointer is taken from the stored block, since the local vector was emptied by the move.
    args.push_back(remoteBytes(blocks.back().data(), static_cast<std::int32_t>(blocks.back().size())));
}

void StubCall::addPosition(float row, float column)
{
    PositionPair pair;
    pair.row = row;
    pair.column = column;
    addRecord(&pair);
}

// The first test lets a column above 250 through when the row is -1: (-1, 300) passes, (2, 300)
// does not. The defaults of ScreenArgs, (-1, 0), pass by the second test.
bool screenPositionValid(float row, float column)
{
    if (row == -1.0f && column != 0.0f)
        return true;
    return row <= MAX_SCREEN_POSITION && column <= MAX_SCREEN_POSITION;
}

// Each builder below is one request: its code and its arguments in wire
// order, packed by their types (stubCall in stubs.h). They stay functions
// rather than rows of a data table so that callers keep typed arguments
// (records, texts, numbers) checked by the compiler; the shapes the terminal
// accepts are the table in shared/requestshapes.h, which the frame tests
// hold these builders to.

StubCall buildOpenDllScreen(const WindowBlock* window, std::int32_t value, ByteView data)
{
    // Counted makes empty data travel as a length of 0 instead of a null marker.
    return stubCall(OPENDLLSCREEN_CALL, window, value, Counted{data});
}

StubCall buildOpenMainWindow(const MainWindowArgs& a)
{
    // The terminal reads the cell height before the cell width.
    return stubCall(MAINWINDOW_CALL, a.firstRow, a.firstColumn, a.rows, a.columns, a.caption, a.buttonRows,
                    a.fontHeight, a.fontWidth, a.windowFlags, a.window, a.sessionScreenFlags, a.name);
}

StubCall buildScreenRequest(const ScreenArgs& a)
{
    // Row and column form one argument, and the attribute goes last although ScreenArgs declares
    // it before the data.
    return stubCall(SCREEN_CALL, a.window, a.operation, Position{a.row, a.column}, a.length, a.flags, a.data,
                    a.option, a.attribute);
}

StubCall buildReadScreen(std::int32_t windowNumber, float row, float column, std::int32_t count,
                         std::int32_t capacity)
{
    return stubCall(READ_SCREEN_CALL, windowNumber, Position{row, column}, count, capacity);
}

// The call is finished by hand because the six texts come from an array. It ends with 16
// arguments, which must stay within MAX_STUB_ARGS in stubs_calls.cpp.
StubCall buildOpenScreenWindow(const ScreenOpenArgs& a)
{
    StubCall c = stubCall(SCREEN_OPEN_CALL, a.window, a.parentNumber, a.borderFlag, a.borderAttribute, a.screenData);
    // Null texts are added too; skipping one would shift every argument after it.
    for (const char* text : a.texts)
        c.addText(text);
    // Height comes first: 16 and 8 give 00 00 00 10 00 00 00 08. The local array may end with this
    // function because addBytes copies it.
    std::uint8_t pair[8];
    writeBigEndian32(pair, static_cast<std::uint32_t>(a.fontHeight));
    writeBigEndian32(pair + 4, static_cast<std::uint32_t>(a.fontWidth));
    addStubArg(c, a.windowFlags);
    addStubArg(c, a.tabAttribute);
    // The explicit ByteView is needed: a bare array would decay to a pointer and select the record
    // template.
    addStubArg(c, ByteView(pair));
    addStubArg(c, a.fkey);
    addStubArg(c, a.name);
    return c;
}

StubCall buildLineInput(const LineInputArgs& a)
{
    // The buffer is counted, so an empty input line arrives as a block of length 0 and not as a
    // null marker.
    return stubCall(LINPUT_CALL, a.window, a.state, a.value, a.maxLength, a.third, Counted{a.buffer}, a.option);
}

StubCall buildRequestKeyboard(std::int32_t type, std::int32_t value) { return stubCall(KEYBOARD_CALL, type, value); }

StubCall buildInputFields(const FieldsArgs& a)
{
    // The four serialised values go through addBytes, so those left empty become null markers in
    // their places.
    return stubCall(FIELDS_CALL, a.windowNumber, a.mode, a.option, a.state, a.specs, a.attributes, a.help, a.values);
}

StubCall buildMessageBox(const char* text1, const char* text2, const char* text3, const char* text4)
{
    return stubCall(MSGBOX_CALL, text1, text2, text3, text4);
}

StubCall buildMenuInputInfo(std::int32_t windowNumber, int kind)
{
    return stubCall(MENUINPUTINFO_CALL, windowNumber, std::int32_t(kind));
}

StubCall buildDisplayMenu(std::int32_t windowNumber, ByteView value1, ByteView value2, ByteView value3)
{
    return stubCall(MENUDISPLAY_CALL, windowNumber, value1, value2, value3);
}

StubCall buildChangeMenu(std::int32_t windowNumber, ByteView value, std::int32_t option)
{
    return stubCall(MENUCHANGE_CALL, windowNumber, value, option);
}

StubCall buildMenuGetData(std::int32_t entry) { return stubCall(MENUGETDATA_CALL, entry); }
StubCall buildStatusFonts() { return stubCall(STATUSFONTS_CALL); }
StubCall buildSetIcon(const char* path) { return stubCall(SET_ICON_CALL, path); }

StubCall buildConfigAttribute(const char* name, const AttributeEntry& textEntry, const AttributeEntry& guiEntry,
                              const char* fontText)
{
    // The entries are passed by address to select the record overload; addRecord encodes a copy,
    // so the caller's entries do not change.
    return stubCall(CONFIG_ATTRIBUTE_CALL, name, &textEntry, &guiEntry, fontText);
}

StubCall buildCurrentTab(std::int32_t windowNumber, std::int32_t value)
{
    return stubCall(CURTAB_CALL, windowNumber, value);
}

StubCall buildSetDirectory(const char* directory, const char* driveMapping)
{
    return stubCall(SET_DIRECTORY_CALL, directory, driveMapping);
}

StubCall buildMonitorCount() { return stubCall(MONITOR_COUNT_CALL); }

StubCall buildClientShell(std::int32_t consoleWindowNumber, const char* command, std::int32_t value1,
                          std::int32_t value2)
{
    return stubCall(CLIENTSHELL_CALL, consoleWindowNumber, command, value1, value2);
}

StubCall buildFontName(std::int32_t faceId) { return stubCall(GET_FONT_NAME_CALL, faceId); }
StubCall buildScreenTitle(const char* text) { return stubCall(SCREENTITLE_ASYNC, text); }

StubCall buildFieldsPrintLine(std::int32_t windowNumber, ByteView text, std::int32_t value)
{
    return stubCall(FIELDSPRINTLN_ASYNC, windowNumber, text, value);
}

StubCall buildConfigMessage(const char* text) { return stubCall(CONFIG_MSG_ASYNC, text); }

StubCall buildConfigPrint(std::int32_t value1, std::int32_t value2, const char* text)
{
    return stubCall(CONFIG_PRINT_ASYNC, value1, value2, text);
}

StubCall buildProgramControl(std::int32_t flag) { return stubCall(PROGRAM_CONTROL_ASYNC, flag); }
StubCall buildSetFieldsConfig(const FieldsConfig& config) { return stubCall(SETFIELDSCONFIG_ASYNC, &config); }
StubCall buildPictureCacheConfig() { return stubCall(CONFIGPICTCACHE_ASYNC); }
StubCall buildAttributeClear() { return stubCall(ATTRIBUTE_CLEAR_ASYNC); }

StubCall buildCopySortIndexActive(std::int32_t active)
{
    return stubCall(SET_COPY_SORT_INDEX_ACTIVE_ASYNC, active);
}

StubCall buildGuiPrintScreen(const char* device) { return stubCall(GUIPRINTSCREEN_ASYNC, device); }

// The action is the caller's reply code here, where the other builders use a fixed one.
StubCall buildFileDataReply(std::int32_t replyCode, ByteView contents, std::int32_t error)
{
    return stubCall(replyCode, contents, error);
}

// Returns an empty vector when the arguments cannot be packed or no packet is built, so a caller
// can tell failure by the size.
std::vector<std::uint8_t> frameOf(const StubCall& call, std::int32_t line)
{
    RemoteArgs args;
    if (fillRemoteArgs(args, call.args.data(), static_cast<int>(call.args.size())) != REMOTE_PAYLOAD_OK)
        return {};
    std::unique_ptr<SocketPacket> packet(buildRemotePacket(call.action, args, line));
    if (!packet)
        return {};
    // The bytes are copied out because the packet is freed when this function returns.
    return std::vector<std::uint8_t>(packet->frame(), packet->frame() + packet->getLength());
}

} // namespace zq::server
