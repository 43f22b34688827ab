#include "zqs/link/stubs.h"

#include "zqs/shared/serialize.h"
#include "zqs/shared/sock.h"

#include <cstring>
#include <memory>

namespace zq::server {

void StubCall::addText(const char* text)
{
    if (text == nullptr) {
        addNull();
        return;
    }
    const std::size_t n = std::strlen(text) + 1;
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

void StubCall::addCounted(ByteView bytes)
{
    std::vector<std::uint8_t> block(4 + bytes.size());
    writeBigEndian32(block.data(), static_cast<std::uint32_t>(bytes.size()));
    if (!bytes.empty())
        std::memcpy(block.data() + 4, bytes.data(), bytes.size());
    blocks.push_back(std::move(block));
    args.push_back(remoteBytes(blocks.back().data(), static_cast<std::int32_t>(blocks.back().size())));
}

void StubCall::addPosition(float row, float column)
{
    PositionPair pair;
    pair.row = row;
    pair.column = column;
    addRecord(&pair);
}

bool screenPositionValid(float row, float column)
{
    if (row == -1.0f && column != 0.0f)
        return true;
    return row <= MAX_SCREEN_POSITION && column <= MAX_SCREEN_POSITION;
}

namespace {

StubCall call(std::int32_t action)
{
    StubCall c;
    c.action = action;
    return c;
}

} // namespace

StubCall buildOpenDllScreen(const WindowBlock* window, std::int32_t value, ByteView data)
{
    StubCall c = call(OPENDLLSCREEN_CALL);
    c.addRecord(window);
    c.addInt(value);
    c.addCounted(data);
    return c;
}

StubCall buildOpenMainWindow(const MainWindowArgs& a)
{
    StubCall c = call(MAINWINDOW_CALL);
    c.addInt(a.firstRow);
    c.addInt(a.firstColumn);
    c.addInt(a.rows);
    c.addInt(a.columns);
    c.addText(a.caption);
    c.addInt(a.buttonRows);
    // The terminal reads the cell height before the cell width.
    c.addInt(a.fontHeight);
    c.addInt(a.fontWidth);
    c.addInt(a.windowFlags);
    c.addRecord(a.window);
    c.addInt(a.sessionScreenFlags);
    c.addText(a.name);
    return c;
}

StubCall buildScreenRequest(const ScreenArgs& a)
{
    StubCall c = call(SCREEN_CALL);
    c.addRecord(a.window);
    c.addInt(a.operation);
    c.addPosition(a.row, a.column);
    c.addInt(a.length);
    c.addInt(a.flags);
    c.addBytes(a.data);
    c.addInt(a.option);
    c.addRecord(a.attribute);
    return c;
}

StubCall buildReadScreen(std::int32_t windowNumber, float row, float column, std::int32_t count,
                         std::int32_t capacity)
{
    StubCall c = call(READ_SCREEN_CALL);
    c.addInt(windowNumber);
    c.addPosition(row, column);
    c.addInt(count);
    c.addInt(capacity);
    return c;
}

StubCall buildOpenScreenWindow(const ScreenOpenArgs& a)
{
    StubCall c = call(SCREEN_OPEN_CALL);
    c.addRecord(a.window);
    c.addInt(a.parentNumber);
    c.addInt(a.borderFlag);
    c.addRecord(a.borderAttribute);
    c.addText(a.caption);
    for (const char* text : a.texts)
        c.addText(text);
    c.addInt(a.windowFlags);
    c.addRecord(a.tabAttribute);
    std::uint8_t pair[8];
    writeBigEndian32(pair, static_cast<std::uint32_t>(a.fontHeight));
    writeBigEndian32(pair + 4, static_cast<std::uint32_t>(a.fontWidth));
    c.addBytes(pair);
    c.addInt(a.fkey);
    c.addText(a.name);
    return c;
}

StubCall buildLineInput(const LineInputArgs& a)
{
    StubCall c = call(LINPUT_CALL);
    c.addRecord(a.window);
    c.addRecord(a.state);
    c.addInt(a.value);
    c.addInt(a.maxLength);
    c.addInt(a.third);
    c.addCounted(a.buffer);
    c.addInt(a.option);
    return c;
}

StubCall buildRequestKeyboard(std::int32_t type, std::int32_t value)
{
    StubCall c = call(KEYBOARD_CALL);
    c.addInt(type);
    c.addInt(value);
    return c;
}

StubCall buildInputFields(const FieldsArgs& a)
{
    StubCall c = call(FIELDS_CALL);
    c.addInt(a.windowNumber);
    c.addInt(a.mode);
    c.addInt(a.option);
    c.addRecord(a.state);
    c.addBytes(a.specs);
    c.addBytes(a.attributes);
    c.addBytes(a.help);
    c.addBytes(a.values);
    return c;
}

StubCall buildMessageBox(const char* text1, const char* text2, const char* text3, const char* text4)
{
    StubCall c = call(MSGBOX_CALL);
    c.addText(text1);
    c.addText(text2);
    c.addText(text3);
    c.addText(text4);
    return c;
}

StubCall buildMenuInputInfo(std::int32_t windowNumber, int kind)
{
    StubCall c = call(MENUINPUTINFO_CALL);
    c.addInt(windowNumber);
    c.addInt(kind);
    return c;
}

StubCall buildDisplayMenu(std::int32_t windowNumber, ByteView value1, ByteView value2, ByteView value3)
{
    StubCall c = call(MENUDISPLAY_CALL);
    c.addInt(windowNumber);
    c.addBytes(value1);
    c.addBytes(value2);
    c.addBytes(value3);
    return c;
}

StubCall buildChangeMenu(std::int32_t windowNumber, ByteView value, std::int32_t option)
{
    StubCall c = call(MENUCHANGE_CALL);
    c.addInt(windowNumber);
    c.addBytes(value);
    c.addInt(option);
    return c;
}

StubCall buildMenuGetData(std::int32_t entry)
{
    StubCall c = call(MENUGETDATA_CALL);
    c.addInt(entry);
    return c;
}

StubCall buildStatusFonts()
{
    return call(STATUSFONTS_CALL);
}

StubCall buildSetIcon(const char* path)
{
    StubCall c = call(SET_ICON_CALL);
    c.addText(path);
    return c;
}

StubCall buildConfigAttribute(const char* name, const AttributeEntry& textEntry, const AttributeEntry& guiEntry,
                              const char* fontText)
{
    StubCall c = call(CONFIG_ATTRIBUTE_CALL);
    c.addText(name);
    c.addRecord(&textEntry);
    c.addRecord(&guiEntry);
    c.addText(fontText);
    return c;
}

StubCall buildCurrentTab(std::int32_t windowNumber, std::int32_t value)
{
    StubCall c = call(CURTAB_CALL);
    c.addInt(windowNumber);
    c.addInt(value);
    return c;
}

StubCall buildSetDirectory(const char* directory, const char* driveMapping)
{
    StubCall c = call(SET_DIRECTORY_CALL);
    c.addText(directory);
    c.addText(driveMapping);
    return c;
}

StubCall buildMonitorCount()
{
    return call(MONITOR_COUNT_CALL);
}

StubCall buildClientShell(std::int32_t consoleWindowNumber, const char* command, std::int32_t value1,
                          std::int32_t value2)
{
    StubCall c = call(CLIENTSHELL_CALL);
    c.addInt(consoleWindowNumber);
    c.addText(command);
    c.addInt(value1);
    c.addInt(value2);
    return c;
}

StubCall buildFontName(std::int32_t faceId)
{
    StubCall c = call(GET_FONT_NAME_CALL);
    c.addInt(faceId);
    return c;
}

StubCall buildScreenTitle(const char* text)
{
    StubCall c = call(SCREENTITLE_ASYNC);
    c.addText(text);
    return c;
}

StubCall buildFieldsPrintLine(std::int32_t windowNumber, ByteView text, std::int32_t value)
{
    StubCall c = call(FIELDSPRINTLN_ASYNC);
    c.addInt(windowNumber);
    c.addBytes(text);
    c.addInt(value);
    return c;
}

StubCall buildConfigMessage(const char* text)
{
    StubCall c = call(CONFIG_MSG_ASYNC);
    c.addText(text);
    return c;
}

StubCall buildConfigPrint(std::int32_t value1, std::int32_t value2, const char* text)
{
    StubCall c = call(CONFIG_PRINT_ASYNC);
    c.addInt(value1);
    c.addInt(value2);
    c.addText(text);
    return c;
}

StubCall buildProgramControl(std::int32_t flag)
{
    StubCall c = call(PROGRAM_CONTROL_ASYNC);
    c.addInt(flag);
    return c;
}

StubCall buildSetFieldsConfig(const FieldsConfig& config)
{
    StubCall c = call(SETFIELDSCONFIG_ASYNC);
    c.addRecord(&config);
    return c;
}

StubCall buildPictureCacheConfig()
{
    return call(CONFIGPICTCACHE_ASYNC);
}

StubCall buildAttributeClear()
{
    return call(ATTRIBUTE_CLEAR_ASYNC);
}

StubCall buildCopySortIndexActive(std::int32_t active)
{
    StubCall c = call(SET_COPY_SORT_INDEX_ACTIVE_ASYNC);
    c.addInt(active);
    return c;
}

StubCall buildGuiPrintScreen(const char* device)
{
    StubCall c = call(GUIPRINTSCREEN_ASYNC);
    c.addText(device);
    return c;
}

StubCall buildFileDataReply(std::int32_t replyCode, ByteView contents, std::int32_t error)
{
    StubCall c = call(replyCode);
    c.addBytes(contents);
    c.addInt(error);
    return c;
}

std::vector<std::uint8_t> frameOf(const StubCall& call, std::int32_t line)
{
    RemoteArgs args;
    if (fillRemoteArgs(args, call.args.data(), static_cast<int>(call.args.size())) != REMOTE_PAYLOAD_OK)
        return {};
    std::unique_ptr<SocketPacket> packet(buildRemotePacket(call.action, args, line));
    if (!packet)
        return {};
    return std::vector<std::uint8_t>(packet->frame(), packet->frame() + packet->getLength());
}

} // namespace zq::server
