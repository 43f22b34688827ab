// OPEN: the open string ("NAME=..., RECL=..., NEW, SHR ...") with the kind,
// access, organisation and disposition of the statement becomes a channel
// block in the current program's channel list, with its file blocks and
// opened files. The same parser serves the system's own opens.
#pragma once

#include "zqs/files/channels.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace zq {

// The file name the last OPEN statement or file command recorded (FILE$
// without arguments reads it).
void setRecordedFileName(std::string_view name);
const std::string& recordedFileName();

// Filled by the statement layer (zeroed before use).
struct OpenDescriptor {
    std::int64_t rec = 0;
    std::int32_t channel = 0;
    std::int32_t kind = 0;         // 1 EXTERNAL, 4 INTERNAL, 20 DISPLAY, 21 SQL
    std::int32_t access = 0;       // 1 INPUT, 2 OUTPUT, 3 OUTIN
    std::int32_t organisation = 0; // 0 SEQUENTIAL, 1 RELATIVE, 2 KEYED
    std::int32_t quiet = 0;        // 1: no failing name on the status line
    std::int32_t disposition = 0;  // 0, 1 NEW, 2 REPLACE, 3 USE (prepared: 4)
    const char* sqlText = nullptr; // kind 21: the statement's SQL text
    std::int32_t sqlLength = 0;
};

// Replaces the open string for the system's own opens (ODBC layer, INDEX).
struct PreparedOpen {
    char dataName[512] = {};
    char keyName[512] = {};
    std::int32_t recordLength = 0;
    const std::int32_t* positions = nullptr; // key segments, ended by a 0 position
    const std::int32_t* lengths = nullptr;
    const std::int32_t* flags = nullptr;
    std::int32_t pageOverflow = 0;
    std::int32_t kind = 0;
    std::int32_t organisation = 0;
    std::int32_t share = 0;
    std::int32_t access = 0;
    std::int32_t disposition = 0;
    bool temporaryIndex = false;
};

constexpr int OPEN_PARAMETER_COUNT = 85;

// Parameter numbers of the open string.
enum OpenParameter : int {
    OP_NAME = 0, OP_RECL, OP_SIZE, OP_FORMAT, OP_RECOVER, OP_PAGEOFLOW, OP_KFNAME, OP_KPS, OP_KLN, OP_KW,
    OP_NOSHR, OP_SHRI, OP_SHRU, OP_SHR, OP_RESERVE, OP_NEW, OP_REPLACE, OP_USE, OP_TRANSLATE, OP_BAUD,
    OP_PARITY, OP_DATABITS, OP_STOPBITS, OP_WAIT, OP_RETRY, OP_EOL, OP_BUFSIZE, OP_SROW, OP_SCOL, OP_EROW,
    OP_ECOL, OP_ROWS, OP_COLS, OP_BORDER, OP_N, OP_CAPTION, OP_PRINTER, OP_NOCLOSE, OP_CONV, OP_VERSION,
    OP_ISAM, OP_BTREE, OP_LINKED, OP_BUTTONROWS, OP_FONTSIZE, OP_COPIES, OP_MAXIMIZE, OP_NOMAXIMIZE,
    OP_OBJECT, OP_LINKAGE, OP_HOST, OP_FONT_NAME, OP_FONT_SIZE, OP_FONT_LABELS_NAME, OP_FONT_LABELS_SIZE,
    OP_FONT_TEXT_NAME, OP_FONT_TEXT_SIZE, OP_FONT_BUTTONS_NAME, OP_FONT_BUTTONS_SIZE, OP_CHAR_HEIGHT,
    OP_CHAR_WIDTH, OP_ROW_HEIGHT, OP_PROJECT, OP_FORM, OP_PICTURE, OP_PARENT, OP_TMPIDX, OP_FONT,
    OP_FONT_LABELS, OP_FONT_TEXT, OP_FONT_BUTTONS, OP_TAB, OP_HTTP, OP_CONTROL, OP_PRINTER_TYPE, OP_TABATTR,
    OP_PRINTFILE, OP_FKEY, OP_ABSOLUTE, OP_RELATIVE, OP_NO_TASK_BAR, OP_MODAL, OP_OVERRIDE, OP_DATABASE,
    OP_AUTH,
};

// The keyword of a parameter number ("NAME=" ...); null past the table.
const char* openParameterKeyword(int number);

// What an open string says.
struct OpenParameters {
    bool given[OPEN_PARAMETER_COUNT] = {};
    std::string name, kfname, translate, printer, printerType, printFile, picture, control, database;
    std::string caption, tab, border, borderAttributes, attributes, tabAttributes, fkey;
    std::string font[4]; // FONT=, FONT.LABELS=, FONT.TEXT=, FONT.BUTTONS=
    std::int32_t recl = 0, pageoflow = 0, wait = 15, retry = 5, eol = 2, bufsize = 2000, baud = 1200;
    std::int32_t dataBits = 8, stopBits = 1, version = 0, copies = 1, buttonRows = 0;
    std::int32_t fontWidth = 0, fontHeight = 0;
    char parity = 'N';
    bool async = false;
    std::int32_t share = -1;       // -1: none given
    std::int32_t disposition = 0;
    bool sizeGiven = false;
    std::int32_t conv = 0;
    std::int32_t segPositions[MAX_KEY_SEGMENTS] = {}, segLengths[MAX_KEY_SEGMENTS] = {};
    std::uint8_t segFlags[MAX_KEY_SEGMENTS] = {};
    std::int32_t positionCount = 0, lengthCount = 0;
    std::int32_t geometry[6] = {}; // SROW SCOL EROW ECOL ROWS COLS
    std::int32_t tMarks = -1;      // -1 none yet, 0 without T, 1 with T
    std::uint32_t windowFlags = 0;
    std::int32_t http = 0;         // 1 SERVER, 2 CLIENT
    std::int32_t parent = -1;      // -1 default (channel 0), CHANNEL_NO_PARENT for NONE
    bool windowParameters = false;
    bool fontParameters = false;
    bool gui = false;              // PROJECT= or FORM=
    // The parsed attributes of the border and the tab (the window's own
    // when none were given).
    AttributeEntry borderEntry{}, tabEntry{};
};

// Parses an open string: 0, 605 or 600.
int parseOpenString(const char* text, int length, OpenParameters& out);

// s without its trailing blanks and tabs.
std::string trimRight(std::string s);

// Executes OPEN: 0 or a language error.
int openChannel(const char* text, int length, const PreparedOpen* prepared, OpenDescriptor& d);
// The system's own opens by string; 254 and 255 are display output channels.
int openChannelByString(const char* text, int channel);

// Opens window #0 on an empty open string, so the OPENDFLT text supplies its
// parameters (or the plain defaults apply). An OPENDFLT text that does not
// open is reported to the user ("Invalid OPENDFLT"), dropped, and the plain
// defaults are applied.
void applyOpenDefaults();

// Window requests to the terminal; unset, windows are kept on this side only.
struct WindowOpenHooks {
    int (*openWindow)(ufcb& u, const OpenParameters& p) = nullptr;
    int (*openMainWindow)(ufcb& console, const OpenParameters& p) = nullptr;
    int (*openDllScreen)(ufcb& u, const char* openString) = nullptr;
};
void setWindowOpenHooks(const WindowOpenHooks& hooks);

// The INDEX command that builds a temporary index for a prepared open.
struct PreparedIndexRequest {
    std::string dataName;
    std::string keyName;
    std::int32_t position = 0;
    std::int32_t length = 0;
    bool shareInput = true;    // SHRI
    bool noPrompt = true;      // -N
    bool noMessages = true;    // -M
    bool duplicateKeys = true; // dupkeys
};
using IndexBuilder = int (*)(const PreparedIndexRequest& request);
void setIndexBuilder(IndexBuilder builder);
// The name of a new temporary index file ("zqodbc" prefix, mode 0600) in
// the OS temporary folder, as an OS-path language name (":/tmp/zqodbcXXXXXX").
int makeTemporaryIndexName(std::string& out);

// The last failing open, for FILE$ and the status line.
const char* lastFailingFileName();
int lastFailingChannel();
// Records a file that a command or utility failed on (61 or 4148 on a file
// it had open, or could not lock) as the last failing file, as a failed OPEN
// does (channel -1: none); FILE$ names it.
void recordFailingFile(const char* name, int channel);
using StatusLineHook = void (*)(const char* text);
void setOpenStatusLineHook(StatusLineHook hook);

} // namespace zq
