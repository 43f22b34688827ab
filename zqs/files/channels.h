// Channels and the file blocks behind them.
//
// Every file, device or window a program reaches is a numbered channel: one
// `ufcb` in the program's channel list (whose first block is always channel
// 0, the console). The open file behind a channel is one `fcb` in a global
// list, shared by every channel on the same file.
//
// Internal files (and key files) on disk:
//
//   offset  width  field
//   0       4      record count (deleted records included)
//   4       4      VERSION=
//   8       1      kind: 4 internal / ISAM key, 7 B-tree key
//   9       2      record length in data bytes
//   11      2      header length, 15..256 (where records start)
//   13      1      key segments, 0..6
//   14      1      flags: low nibble 0 or 4 (alternate collating), 0x10 key
//                  flags, 0x20 free-chain word present
//   15+4i   4      key segment i: position (2), length (1), flags (1)
//   15+4n   4      head of the free chain, always big-endian (linked files)
//   ...            zero bytes up to the header length
//
// The 16- and 32-bit header fields are in the file's byte order: big-endian
// when the header length reads as 15..256 that way, else little-endian; new
// files are little-endian and existing files keep their order. A new
// header's length is the record slot (length + 1) when that holds it, the
// smallest multiple of the slot that does, or 256 for slots over 256 bytes.
//
// Record n starts at header length + (n - 1) * (length + 1): a status byte
// (blank live, "D" deleted; bit 0x04 or 0x40 also means deleted), then the
// data. In a linked file the first 8 data bytes are the next and prior
// record numbers (big-endian, 0 none); a deleted linked record keeps the
// next free record in its first 4 data bytes.
#pragma once

#include "zqs/runtime/config.h"
#include "zqs/shared/numfmt.h"
#include "zqs/shared/records.h"
#include "zqs/shared/serialize.h"

#include <cstdint>
#include <string>
#include <vector>

namespace zq {

// Channel kinds (uftype, fileKind).
constexpr int FILETYPE_EXTERNAL = 1;
constexpr int FILETYPE_INTERNAL = 4;
constexpr int FILETYPE_DISPLAY = 5;
constexpr int FILETYPE_BTREE = 7;
constexpr int FILETYPE_DISPLAY_REQUEST = 20;
constexpr int FILETYPE_SQL = 21;
constexpr int FILETYPE_ASYNC = 65;
constexpr int FILETYPE_WINDOW_DISPLAY = 128;

// Access modes, organisations, dispositions.
constexpr int ACCESS_INPUT = 1;
constexpr int ACCESS_OUTPUT = 2;
constexpr int ACCESS_OUTIN = 3;
constexpr int ORG_SEQUENTIAL = 0;
constexpr int ORG_RELATIVE = 1;
constexpr int ORG_KEYED = 2;
constexpr int DISP_NONE = 0;
constexpr int DISP_NEW = 1;
constexpr int DISP_REPLACE = 2;
constexpr int DISP_USE = 3;
constexpr int DISP_RECREATE_KEY = 4; // prepared opens: key file replaced, data kept

// Share modes.
constexpr int SHARE_NOSHR = 0;
constexpr int SHARE_INSHRI = 1;
constexpr int SHARE_OUTSHRI = 2;
constexpr int SHARE_INSHR = 3;
constexpr int SHARE_OUTSHR = 4;

// Channel numbers with a fixed meaning.
constexpr int CHANNEL_CONSOLE = 0;
constexpr int CHANNEL_INDEX_BUILD = 202;
constexpr int CHANNEL_NO_PARENT = 228;
constexpr int CHANNEL_GUI_CONSOLE = 225;
constexpr int CHANNEL_DEBUG_OUTPUT = 250;
constexpr int CHANNEL_LISTING = 254;
constexpr int CHANNEL_PRINTER = 255;
bool isReservedChannelNumber(int number); // 200-252, 256-299

// Internal-file layout.
constexpr int INTERNAL_HEADER_LENGTH = 15;
constexpr int MAX_HEADER_LENGTH = 256;
constexpr int MAX_KEY_SEGMENTS = 6;
constexpr int SEGMENT_TABLE_END = 3500;
// Byte orders of a file: BYTE_ORDER_BIG and BYTE_ORDER_NATIVE of numfmt.h.
constexpr std::uint8_t RECORD_LIVE = ' ';
constexpr std::uint8_t RECORD_DELETED = 'D';
constexpr int LINK_WORDS_LENGTH = 8;  // next and prior links of a linked record
constexpr int LINKED_EXTRA = 4;
constexpr std::uint8_t HEADER_FLAG_ALTERNATE = 0x04;
constexpr std::uint8_t HEADER_FLAG_KEYFLAGS = 0x10;
constexpr std::uint8_t HEADER_FLAG_LINKED = 0x20;
constexpr int READ_AHEAD_SEQUENTIAL = 102400;
constexpr int READ_AHEAD_OTHER = 33792;

// Key segment flags.
constexpr std::uint8_t SEGMENT_UPPER = 1;  // U
constexpr std::uint8_t SEGMENT_DATE = 2;   // Y
constexpr std::uint8_t SEGMENT_BINARY = 4; // B
constexpr std::uint8_t SEGMENT_PACKED = 8; // P

// A status byte marks a deleted record.
inline bool isDeletedStatus(std::uint8_t status) { return (status & 0x44) != 0; }

struct KeySegment {
    std::int16_t position = 0; // 1-based within the record
    std::uint8_t length = 0;
    std::uint8_t flags = 0;
};

struct ufcb;
// What the data services keep for an HTTP channel (httpchannel.h).
struct HttpClientControlFile;
struct HttpChannelState;
struct SqlStatement; // the database layer's statement on an SQL channel

struct fcb {
    std::int32_t recordCount = 0;
    std::int32_t fileVersion = 0;
    std::int32_t fileKind = 0;
    std::int16_t recLen = 0;
    std::int16_t headerLen = 0;
    std::uint8_t segCount = 0;
    std::uint8_t headerFlags = 0;
    std::int64_t osPos = -1;
    std::int32_t reclenGiven = 0;
    std::int32_t pageLineCount = 0;
    std::int32_t osHandle = 0;
    char fullName[512] = {};
    char* displayName = nullptr;
    std::int32_t httpMode = 0;         // 1 web server, 2 HTTP client (httpchannel.h)
    std::uint8_t httpAllRequests = 0;
    HttpClientControlFile* httpControl = nullptr; // CONTROL= settings of a client
    HttpChannelState* httpState = nullptr;        // buffers and the request being served
    void* btreeWork = nullptr;
    KeySegment* segmentTable = nullptr; // up to 6 entries, then position 3500
    std::int32_t createdNow = 0;
    std::int32_t useCount = 0;
    std::int32_t outputOpen = 0;
    ufcb* writerChannels = nullptr;
    std::int32_t closeOption = 0;
    std::int32_t createMode = 0;
    std::int32_t linkedExtra = 0;
    std::int32_t blockWait = 15;
    std::int32_t bufSize = 2000, baud = 1200, parity = 'N', dataBits = 8, stopBits = 1;
    std::int32_t keyFlags = 0;
    std::int32_t collateAlternate = 0;
    std::int32_t keyLengthSum = 0;
    std::int64_t endPos = 0;
    std::int32_t freeHead = 0;
    std::int32_t btreeVersion = 0;
    std::int32_t byteOrder = BYTE_ORDER_NATIVE;
    char* sqlText = nullptr;
    SqlStatement* sqlStatement = nullptr; // SQL channels: owned, freed through the SQL hooks
    fcb* next = nullptr; // global list
    bool reservedHere = false;         // RESERVE taken by the open of this block
    std::int32_t versionRequested = -1; // VERSION= of the opening channel
    bool keyEngineStarted = false;
    std::uint32_t writeSerial = 0; // counts writes, so read-ahead blocks notice them
    // A printer channel's spool file: fullName is the spool file, displayName
    // the printer (which may read "CANCELED" after a cancelled choice).
    bool printerChannel = false;
    // Keyed appends held back by the keyed layer (written out before any
    // other action on the file).
    bool pendingAppends = false;
};

struct ufcb {
    std::uint32_t ufbuflen = 0;
    std::int32_t ufcloseatend = 1;
    std::int32_t ufpagelen = 0;
    std::int32_t ufcopies = 1;
    std::int32_t ufconv = 0;
    std::int32_t ufverify = 0;
    fcb* uffcb = nullptr;
    fcb* ufkbfcb = nullptr;
    ufcb* ufnext = nullptr;
    std::uint8_t* ufbuffer = nullptr; // length word + ufreclen bytes (+1 spare, + LINE_END_ROOM)
    std::uint8_t* uftranslate = nullptr;
    std::int32_t uftranslateLength = 0; // 256 or 512
    std::int32_t ufnbr = 0;
    std::uint8_t* ufrdbuf = nullptr;
    std::int32_t ufrdbufSize = 0;
    std::int32_t ufrdcount = 0, ufrdlast = -1, ufrdfirst = 0;
    std::uint32_t ufrdserial = 0;
    std::int16_t ufreclen = 0;
    std::int32_t ufpageoflow = 0;
    std::int32_t uftype = 0;
    std::uint32_t ufshare = 0;
    bool shareGiven = false;
    std::uint8_t uforg = 0;
    std::int32_t ufaccess = 0;
    std::int64_t ufrec = 0;
    std::int32_t uffirst = 0;
    std::int32_t ufcurlink = 0;
    std::vector<std::int64_t> uflocked; // record numbers held (-1 = free slot)
    std::int32_t ufnextlink = 0, ufpriorlink = 0;
    std::uint32_t ufformat = 0;
    std::uint32_t ufwait = 15;
    std::int32_t uflocking = 0;
    std::int32_t uflockingdefault = 0;
    std::int32_t uflockopt = 0;
    std::int32_t ufbytepos = 0;
    std::int32_t ufeol = 2;
    std::int32_t ufretry = 5;
    std::int32_t uflinked = 0;
    std::uint8_t* ufkeybuf = nullptr; // length word + bytes
    void* uflastkey = nullptr;
    void* ufkw = nullptr;
    ufcb* ufsamefile = nullptr;
    std::int32_t ufescdepth = 0;
    AttributeEntry ufattr;
    ufcb* ufparent = nullptr;
    float ufabsrow = 0, ufabscol = 0, ufrows = 0, ufcols = 0, ufrow = 0, ufcol = 0;
    std::uint8_t ufborder = 0, ufborderchar = 0, ufgui = 0;
    std::uint32_t windowFlags = 0;
    char* ufprintfile = nullptr;
    std::uint8_t ufprnhasinit = 0, ufprnhasreset = 0;
    std::int32_t ufprn_table = 0;
    // Printer channels: the print kind (1 spooled here, 2-5 the terminal's
    // jobs), printing on the terminal's machine, the terminal's job handle.
    std::int32_t ufprintkind = 0;
    std::uint8_t ufprintremote = 0;
    std::int32_t ufprintjob = 0;
    // Statement-layer state kept here.
    std::uint8_t lastCondition = 0;
    std::int32_t incompleteBytes = 0; // bytes of the last incomplete record (4271)
    std::int32_t pendingControl = 0;
    // After a failed I/O statement: 10 end of file, 20 other errors, plus 1
    // for WRITE, REWRITE, PRINT and DELETE; 0 after a statement that worked.
    std::int32_t ufstatus = 0;
    std::int32_t ufwinlines = 0; // window lines scrolled since the page began
    bool inputUsed = false;      // INPUT has read from this channel
    // Where the last INPUT stopped inside the block of record inputRec
    // (1-based; 0 none), so the next INPUT goes on from there.
    std::int32_t inputPos = 0;
    std::int64_t inputRec = -1;
};

constexpr int LENGTH_WORD = 4;
// Room past a record's bytes in every record buffer: a display line that
// fills its record goes out with its line end in one write.
constexpr int LINE_END_ROOM = 2;
inline std::int32_t bufferLength(const ufcb& u)
{
    std::int32_t n;
    __builtin_memcpy(&n, u.ufbuffer, 4);
    return n;
}
inline void setBufferLength(ufcb& u, std::int32_t n) { __builtin_memcpy(u.ufbuffer, &n, 4); }
inline std::uint8_t* recordData(ufcb& u) { return u.ufbuffer + LENGTH_WORD; }

// A program's channel list. The first block is channel 0 (the console);
// every live list is known so that file blocks can count their users.
struct FileChain {
    FileChain();
    ~FileChain();
    FileChain(const FileChain&) = delete;
    FileChain& operator=(const FileChain&) = delete;
    ufcb* head = nullptr;           // channel 0, the console window
    ufcb* secondWindow = nullptr;   // the chain's second window channel
    FileChain* next = nullptr;      // the next chain (libraries)
    std::int32_t identifier = 0;    // the value sent to the terminal
    std::int32_t screenFlags = 0;   // 1 GUI mode, 0x10 screen-library mode
};
constexpr std::int32_t SCREEN_FLAG_GUI = 0x01;
constexpr std::int32_t SCREEN_FLAG_LIBRARY = 0x10;

// The current program's list (t.currentChain, else the session's own list).
FileChain& currentFileChain();
// The session's main list (the main program's).
FileChain& mainFileChain();
const std::vector<FileChain*>& allFileChains();

ufcb* findChannel(int number);
// Counts the changes of the channel lists (a channel added or taken out, a
// block freed, a list made or gone): a channel found in a list stays there,
// at its number, while the count stays.
namespace detail {
extern std::uint32_t g_channelListChanges;
}
inline std::uint32_t channelListChanges() { return detail::g_channelListChanges; }
ufcb* findChannelIn(FileChain& chain, int number);
ufcb* findChannelByFile(const fcb* block);
void appendChannel(FileChain& chain, ufcb* u);
void unlinkChannel(ufcb* u, FileChain& chain);

// A new zero-filled channel block (with its buffers); null when memory fails.
ufcb* newUfcb();
// What keyed access keeps for a channel (ufkw, uflastkey) goes with the block.
void setChannelKeyRelease(void (*release)(ufcb& u));
// Record buffer of n data bytes, blank-filled, length word 1.
int allocateRecordBuffer(ufcb& u, int dataBytes);
void freeUfcb(ufcb* u);

// The database layer's part of SQL channels (installed at start-up); while
// unset, OPEN of an SQL channel gives 4122.
struct SqlChannelHooks {
    // The connection named (upper case) exists and has no channel yet: 0,
    // 3022 or 3024.
    int (*checkConnection)(const char* database) = nullptr;
    // Gives the block (its sqlText set) a statement on the connection: 0 or
    // an error.
    int (*attachStatement)(fcb& block, const char* database) = nullptr;
    // Frees block.sqlStatement when the block goes.
    void (*releaseStatement)(fcb& block) = nullptr;
};
void setSqlChannelHooks(const SqlChannelHooks& hooks);
const SqlChannelHooks& sqlChannelHooks();

// File blocks.
fcb* newFileBlock(const char* fullName);
void freeFileBlock(fcb* block);
fcb* fileBlockList();
int countFileBlocks();

// Header length of a new file with this record length, segments and link word.
int newHeaderLength(int recLen, int segCount, bool linked);

// The 15-byte header. mode with SERIALIZE_WRITE writes the block's fields into buf, with SERIALIZE_READ reads them
// back, others measure; returns the length (always 15).
int serializeInternalHeader(std::uint8_t* buf, fcb& block, int mode, int byteOrder);
// Reads the header at the handle's position: 0, 4122 or 632.
int readInternalHeader(fcb& block, int handle);
// 0, or 1 when fewer bytes were written than asked.
int writeInternalHeader(fcb& block, int handle);
int writeInternalHeaderFull(fcb& block, int handle);
// 16- and 32-bit fields in a byte order.
void putInt16(std::uint8_t* p, std::int16_t v, int byteOrder);
void putInt32(std::uint8_t* p, std::int32_t v, int byteOrder);
std::int16_t getInt16(const std::uint8_t* p, int byteOrder);
std::int32_t getInt32(const std::uint8_t* p, int byteOrder);
// The free-chain word of a linked file's header (always big-endian).
inline std::int64_t freeHeadPosition(const fcb& b) { return INTERNAL_HEADER_LENGTH + 4 * b.segCount; }

// Record position of record n (1-based) on a channel.
inline std::int64_t recordPosition(const ufcb& u, std::int64_t n)
{
    if (u.ufbytepos)
        return n - 1;
    const std::int64_t header = u.uftype == FILETYPE_INTERNAL && u.uffcb ? u.uffcb->headerLen : 0;
    return header + (n - 1) * static_cast<std::int64_t>(u.ufbuflen);
}

// The configured settings channels read (tests set them directly).
struct ChannelSettings {
    bool nullRecordCheck = false; // OPTION 99 on, 98 off
    bool linkAllInternal = false; // OPTION 51
    bool closeGoesOn = false;     // OPTION 69
    bool allowPrinter = false;    // OPTION 47
    bool isamDefault = false;     // OPTION 5
    int pageOverflow = 60;
    std::uint8_t collation = 0;   // when no program runs
    const char* openDefaults = ""; // OPENDFLT
    int baseYear = 1900;          // BASEYEAR: the window of year keys
    bool acceptInvalidYearKeys = false; // OPTION 27
    int defaultBtreeVersion = 1;  // OPTION 22 makes it 2
    const std::vector<std::string>* btreeVerify = nullptr; // BTREE_VERIFY names
};
// Read from the configuration each time (cheap) unless overridden for tests.
ChannelSettings channelSettings();
// channelSettings().nullRecordCheck without building the rest (every
// keyed read asks).
namespace detail {
extern const ChannelSettings* g_settingsOverride;
}
inline bool nullRecordCheckOn()
{
    return detail::g_settingsOverride ? detail::g_settingsOverride->nullRecordCheck : configSettings().nullRecordCheck;
}
// channelSettings().btreeVerify the same way (every keyed change asks).
inline const std::vector<std::string>* btreeVerifyNames()
{
    return detail::g_settingsOverride ? detail::g_settingsOverride->btreeVerify : &configSettings().btreeVerify;
}
void overrideChannelSettings(const ChannelSettings* settings); // null: back to the configuration

} // namespace zq
