// Requests of the interpreter to its terminal: every draw, key, dialog and
// print need is one stub that packs its arguments in wire order, sends one
// request or notification through CallFunctionRemote and, for requests,
// waits for the reply with ReceiveFunctionRemote.
//
// Each stub is split in two: build...() returns the call (action code and
// arguments, with the storage they point into) so that its frame can be
// checked byte for byte; the stub itself sends that call and turns the reply
// into its result.
//
// Argument conventions:
//   window         its 63-byte window block, or a null marker; or its window
//                  number (-1 for none) where the request names only the number
//   text           with its terminating zero; a null marker for no text
//   position       row, column as IEEE singles (8 bytes)
//   values         serialised values (SerializeBuffer contents) or a null marker
//   a failed wait  mostly 4620 ("client server connection failure"); "once"
//                  stubs give 4620 only until the run has handled one loss
#pragma once

#include "zqs/shared/actions.h"
#include "zqs/shared/records.h"
#include "zqs/shared/remoteargs.h"

#include <cstdint>
#include <deque>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zq::server {

using ByteView = std::span<const std::uint8_t>;

inline constexpr int ERR_INVALID_RPN_ENTRIES = 9301;
inline constexpr float MAX_SCREEN_POSITION = 250.0f;

// One outgoing call: the action and its arguments in wire order. The
// arguments point into `blocks` or into texts the caller keeps alive until
// the call has been sent.
struct StubCall {
    std::int32_t action = 0;
    std::vector<RemoteArg> args;
    std::deque<std::vector<std::uint8_t>> blocks;

    void addInt(std::int32_t value) { args.push_back(remoteInt(value)); }
    void addNull() { args.push_back(remoteNull()); }
    // A text with its terminator, copied; null gives a null marker.
    void addText(const char* text);
    // Bytes copied as they are; none gives a null marker (a length of 0 is
    // never sent).
    void addBytes(ByteView bytes);
    // A counted block: 32-bit big-endian length, then the bytes.
    void addCounted(ByteView bytes);
    // A fixed record in its wire form; null gives a null marker.
    template <class R>
    void addRecord(const R* record)
    {
        if (record == nullptr) {
            addNull();
            return;
        }
        R copy = *record;
        auto buffer = encodeRecord(copy);
        addBytes(buffer ? ByteView(buffer->data(), buffer->length()) : ByteView());
    }
    void addPosition(float row, float column);
};

// True when the position may be sent: both at most 250, or row -1 with a
// nonzero column (no position).
bool screenPositionValid(float row, float column);

// --- builders, in the order of the request table ----------------------------

StubCall buildOpenDllScreen(const WindowBlock* window, std::int32_t value, ByteView data);

struct MainWindowArgs {
    std::int32_t firstRow = 0, firstColumn = 0, rows = 0, columns = 0;
    const char* caption = nullptr;
    std::int32_t buttonRows = 0, fontWidth = 0, fontHeight = 0, windowFlags = 0;
    const WindowBlock* window = nullptr;
    std::int32_t sessionScreenFlags = 0;
    const char* name = nullptr;
};
StubCall buildOpenMainWindow(const MainWindowArgs& a);

struct ScreenArgs {
    const WindowBlock* window = nullptr;
    std::int32_t operation = 0;
    float row = -1, column = 0;
    std::int32_t length = 0;
    std::int32_t flags = 0;
    const AttributeEntry* attribute = nullptr;
    ByteView data;  // the operation's data buffer; empty: none
    std::int32_t option = 0;
};
StubCall buildScreenRequest(const ScreenArgs& a);

StubCall buildReadScreen(std::int32_t windowNumber, float row, float column, std::int32_t count,
                         std::int32_t capacity);

struct ScreenOpenArgs {
    const WindowBlock* window = nullptr;
    std::int32_t parentNumber = -1;
    std::int32_t borderFlag = 0;
    const AttributeEntry* borderAttribute = nullptr;
    const char* caption = nullptr;    // sent as a zero-terminated data buffer
    const char* texts[6] = {};        // picture name, four font texts, one spare
    std::int32_t windowFlags = 0;
    const AttributeEntry* tabAttribute = nullptr;
    std::int32_t fontHeight = 0, fontWidth = 0;  // one 8-byte argument
    std::int32_t fkey = 0;
    const char* name = nullptr;
};
StubCall buildOpenScreenWindow(const ScreenOpenArgs& a);

struct LineInputArgs {
    const WindowBlock* window = nullptr;
    const InputState* state = nullptr;
    std::int32_t value = 0;
    std::int32_t maxLength = 0;
    std::int32_t third = 0;
    ByteView buffer;  // the buffer's current text, sent as a counted block
    std::int32_t option = 0;
};
StubCall buildLineInput(const LineInputArgs& a);

StubCall buildRequestKeyboard(std::int32_t type, std::int32_t value);

struct FieldsArgs {
    std::int32_t windowNumber = -1;
    std::int32_t mode = 0;
    std::int32_t option = 0;
    const InputState* state = nullptr;
    ByteView specs;       // serialised value of the field specifications
    ByteView attributes;  // serialised ATTR value, or empty
    ByteView help;        // serialised help texts, or empty
    ByteView values;      // SerializeArray of the argument-stack entries
};
StubCall buildInputFields(const FieldsArgs& a);

StubCall buildMessageBox(const char* text1, const char* text2, const char* text3, const char* text4);
StubCall buildMenuInputInfo(std::int32_t windowNumber);
StubCall buildDisplayMenu(std::int32_t windowNumber, ByteView value1, ByteView value2, ByteView value3);
StubCall buildChangeMenu(std::int32_t windowNumber, ByteView value, std::int32_t option);
StubCall buildMenuGetData(std::int32_t entry);
StubCall buildStatusFonts();
StubCall buildSetIcon(const char* path);
StubCall buildConfigAttribute(const char* name, const AttributeEntry& textEntry, const AttributeEntry& guiEntry,
                              const char* fontText);
StubCall buildCurrentTab(std::int32_t windowNumber, std::int32_t value);
StubCall buildSetDirectory(const char* directory, const char* driveMapping);
StubCall buildMonitorCount();
StubCall buildClientShell(std::int32_t consoleWindowNumber, const char* command, std::int32_t value1,
                          std::int32_t value2);
StubCall buildFontName(std::int32_t faceId);

// Notifications.
StubCall buildScreenTitle(const char* text);
StubCall buildFieldsPrintLine(std::int32_t windowNumber, ByteView text, std::int32_t value);
StubCall buildConfigMessage(const char* text);
StubCall buildConfigPrint(std::int32_t value1, std::int32_t value2, const char* text);
StubCall buildProgramControl(std::int32_t flag);
StubCall buildSetFieldsConfig(const FieldsConfig& config);
StubCall buildPictureCacheConfig();
StubCall buildAttributeClear();
StubCall buildCopySortIndexActive(std::int32_t active);
StubCall buildGuiPrintScreen(const char* device);

// The reply to a file request of the terminal: the contents (null when empty
// or on error) and the error number.
StubCall buildFileDataReply(std::int32_t replyCode, ByteView contents, std::int32_t error);

// The frame of a call as it goes on the wire (tests and traces).
std::vector<std::uint8_t> frameOf(const StubCall& call, std::int32_t line);

} // namespace zq::server
