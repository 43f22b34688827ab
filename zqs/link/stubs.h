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
#include "zqs/shared/requestshapes.h"

#include <cstdint>
#include <deque>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zq::server {

using ByteView = std::span<const std::uint8_t>;

inline constexpr float MAX_SCREEN_POSITION = 250.0f;

// One outgoing call: the action and its arguments in wire order. Byte
// arguments point into copies kept in `blocks`, so a call may be moved but
// not copied.
struct StubCall {
    std::int32_t action = 0;
    std::vector<RemoteArg> args;
    std::deque<std::vector<std::uint8_t>> blocks;

    StubCall() = default;
    StubCall(StubCall&&) = default;
    StubCall& operator=(StubCall&&) = default;
    StubCall(const StubCall&) = delete;
    StubCall& operator=(const StubCall&) = delete;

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

// Argument shapes a request is written in (the others are std::int32_t for
// a number, const char* for a text, ByteView for bytes and a record pointer
// for a fixed record; see StubCall's add functions).
struct Counted {
    ByteView bytes;
};
struct Position {
    float row, column;
};

inline void addStubArg(StubCall& c, std::int32_t value) { c.addInt(value); }
inline void addStubArg(StubCall& c, const char* text) { c.addText(text); }
inline void addStubArg(StubCall& c, ByteView bytes) { c.addBytes(bytes); }
inline void addStubArg(StubCall& c, Counted block) { c.addCounted(block.bytes); }
inline void addStubArg(StubCall& c, Position p) { c.addPosition(p.row, p.column); }
template <class R>
void addStubArg(StubCall& c, const R* record)
{
    c.addRecord(record);
}

// A call of action with the arguments in wire order, each packed by its
// type: one line names a request's code and argument shapes.
template <class... Args>
StubCall stubCall(std::int32_t action, const Args&... args)
{
    StubCall c;
    c.action = action;
    (addStubArg(c, args), ...);
    return c;
}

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
    // The window-open screen action's data: the eight border characters and
    // the caption, or nothing for a window without a border.
    ByteView screenData;
    const char* texts[6] = {};        // caption, picture name, four font texts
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
// kind: the menu part asked for (the MENU group codes TEXT, DATA, STATUS).
StubCall buildMenuInputInfo(std::int32_t windowNumber, int kind);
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

// Sends a built call through CallFunctionRemote; its result.
int sendStubCall(const StubCall& call);

// ---- state and hooks -------------------------------------------------------------

// The interpreter's side of the link's per-run state and of the settings
// these stubs consult.
struct TerminalSession {
    InputState inputState;              // sent with line and field input, updated by the replies
    bool terminalLossReported = false;  // the run has handled one lost link (4620)
    bool longOperationActive = false;
    std::int32_t debuggerKey = -1;      // a key the debugger supplied while the link is down

    // The PRINTSCREEN directive and the printer settings it consults.
    std::string printScreenTarget;      // "name=..." or empty for the default
    bool printScreenGui = false;
    bool printScreenNewPage = false;
    bool printScreenReplace = false;
    bool printerSettingOn = false;
    std::string defaultPrinterText;
};
TerminalSession& terminalSession();

// The terminal's field and display settings with the session's WSID,
// session number and login name: filled by the terminal at start-up,
// adjusted by start-up and the configuration, and sent back whole
// (sendFieldsConfig) after every change.
FieldsConfig& fieldsConfig();

// What the stubs need of units outside this one; unset hooks give the
// plain default noted.
struct StubHooks {
    // Step 1 of a key request: poll the link, the debugger and, in stand-alone
    // mode, the terminal's pending events (the wait services of the run).
    void (*pollTerminal)() = nullptr;
    bool (*debuggerAttached)() = nullptr;      // (false)
    bool (*debuggerStepping)() = nullptr;      // PROGRAM_CONTROL is forced to 1 (false)
    bool (*programLoaded)() = nullptr;         // configuration messages stay local (false)
    bool (*messagesToLogFile)() = nullptr;     // configuration messages are logged (false)
    std::int32_t (*pendingKey)() = nullptr;    // the current program's pending key (0)
    bool (*ignoresAttention)() = nullptr;      // the program ignores ATTN (false)
    WindowBlock* (*consoleWindow)() = nullptr; // the console's window block (none)
    // Writes print-screen output to a display channel opened on the target
    // (channel 254); 0 or the open's error (none: 4152 is reported).
    int (*writePrintChannel)(const char* target, bool replace, const std::string& bytes) = nullptr;
};
void setStubHooks(const StubHooks& hooks);
const StubHooks& stubHooks();

// ---- the stubs ----------------------------------------------------------------------

// Requests. Window blocks given by pointer are updated from the reply.
int openDllScreen(const WindowBlock* window, std::int32_t value, ByteView data);
int openMainWindow(const MainWindowArgs& args, WindowBlock& window);
int screenRequest(ScreenArgs args, WindowBlock* window);
// The text read goes to out, cut to capacity; after a lost link out holds
// `blanks` blanks. Always 0.
int readScreen(std::int32_t windowNumber, float row, float column, std::int32_t count, std::int32_t capacity,
               std::string& out, std::int32_t blanks);
int openScreenWindow(const ScreenOpenArgs& args, WindowBlock& window);
// out receives the text; extra the reply's fifth integer.
int lineInput(LineInputArgs args, WindowBlock* window, std::string& out, std::int32_t& extra);
// A key code, a result, or -1 when the terminal was not asked or did not answer.
std::int32_t requestKeyboard(std::int32_t type, std::int32_t value);
// Asks again while the answer is 1 and the program's pending key is -3 (a refresh).
std::int32_t waitKeyboardSkipRefresh(std::int32_t type, std::int32_t value);

// INPUT FIELDS. The values come back through assignValues, called with the
// reply's arguments (argument 2 is the value array, or null).
struct FieldsRequest {
    std::int32_t windowNumber = -1;
    std::int32_t mode = 0;
    std::int32_t option = 0;
    ByteView specs, attributes, help, values;
    ReplyView assignValues = nullptr;
    void* context = nullptr;
};
int inputFields(const FieldsRequest& request);

int showMessageBox(const char* text1, const char* text2, const char* text3, const char* text4,
                   std::int32_t& result);
// entries: the argument-stack entries the statement left (checked first).
// The terminal's menu values of one kind, in order; the executor stores them
// into the statement's string target.
int getMenuInputInfo(std::int32_t windowNumber, int kind, int entries, std::vector<std::string>& texts);
int displayMenu(std::int32_t windowNumber, int entries, ByteView value1, ByteView value2, ByteView value3);
int changeMenu(std::int32_t windowNumber, int entries, ByteView value, std::int32_t option);
// The entry's data text, cut to capacity; empty when it does not fit or the
// link is gone.
std::string getMenuData(std::int32_t entry, std::int32_t capacity);
// The terminal's font list for STATUS FONTS, one name per entry.
int getStatusFonts(std::vector<std::string>& fonts);

// Reply readers, bounded by the bytes received: the texts of a SerializeArray
// (false when it is malformed), and the 32-byte entries of a font list.
bool readTextArray(const std::uint8_t* block, std::uint32_t length, std::vector<std::string>& texts);
void readFontEntries(const std::uint8_t* block, std::uint32_t length, std::vector<std::string>& fonts);
int setTerminalIcon(const char* path);
// Sends both entries, takes the font the terminal resolved into both and
// stores them under the name.
int defineAttribute(const char* name, AttributeEntry& textEntry, AttributeEntry& guiEntry, const char* fontText);
int getCurrentTab(std::int32_t windowNumber, std::int32_t value, std::int32_t& out);
int setClientDirectory(const char* directory, const char* driveMapping);
// Sends the current directory when it has the form "X:\..." with the drive's
// terminal path.
int syncClientDirectory();
std::int32_t getMonitorCount();
int runClientShell(std::int32_t consoleWindowNumber, const char* command, std::int32_t value1,
                   std::int32_t value2);
// The face name of a font id ("" when the link is gone).
std::string getFontName(std::int32_t faceId);
// A font reference as text, the face name asked of the terminal.
std::string formatFontFlags(std::uint16_t faceId, std::uint16_t flags);

// Notifications.
void setScreenTitle(const char* text);
void printFieldsLine(std::int32_t windowNumber, ByteView text, std::int32_t value);
int sendConfigMessage(const char* text, int result, int level);
void sendConfigPrint(std::int32_t value1, std::int32_t value2, const char* text);
void setProgramControl(std::int32_t flag);
// SETFIELDSCONFIG_ASYNC with the whole fields configuration.
void sendFieldsConfig();
// Stores the setting in the fields configuration, sends the record, then
// tells the terminal to apply it.
void sendPictureCacheConfig(std::uint8_t setting);
void clearAttributes();

// Helpers.
bool hasDefaultPrinterText();
// 0 for mode 0; for mode 1, 0 once the run has handled a lost link, 4620
// before; 4620 for any other mode.
int checkClientAvailable(int mode);
// The "more" prompt of paged output: returns the key.
std::int32_t pauseForKey(float row, float column);
std::int32_t pauseForKeyDefault();

// ---- replies to the terminal's requests ------------------------------------------------

// Files the interpreter itself named to the terminal in this session; only
// they are served by sendFileData (the terminal must not read any other
// file of this machine).
void noteFileNamedToTerminal(const char* name);
// Notes every string of the serialised values of an argument array (the
// values INPUT FIELDS shows may name pictures the terminal then asks for).
void noteFileNamesInValues(ByteView valueArray);
void forgetFilesNamedToTerminal();
bool fileNamedToTerminal(const char* name);

// The print target of PRINTSCREEN as configured.
std::string printScreenTargetText();
// The bytes written for a screen of rows x width: each row, CR LF, and a
// form feed with NEWPAGE.
std::string printScreenBytes(std::int32_t rows, std::int32_t width, ByteView text, bool newPage);
// Serves PRINTSCREEN_CALL (rows, width, the screen text): 0 or an error.
int printScreen(std::int32_t rows, std::int32_t width, const RemoteArgs& args);

// Fills the print-screen handler of the remote layer's hooks (start-up
// installs the hooks once; the file-data handler is the file layer's).
struct RemoteRequestHooks;
void addStubRequestHooks(RemoteRequestHooks& hooks);

} // namespace zq::server
