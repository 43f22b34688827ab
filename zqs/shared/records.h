// Fixed records that travel in remote-call arguments, byte-exact on the wire.
// Each record has one serialize(SerializeCursor&) that measures, writes and
// reads it; the wire size is fixed and checked (WIRE_SIZE).
//
//   record             wire bytes
//   AttributeEntry     16   attribute word 4, foreground 4, background 4,
//                           font face id 2, font flags 2
//   WireRect           16   four 32-bit integers in memory order
//   DllCallState       16   four 32-bit integers in memory order
//   PositionPair        8   row, column: IEEE single, big-endian
//   WindowBlock        63   3 position pairs 24, 5 option bytes, record
//                           length 2, three values 12, window number 4,
//                           attribute 16
//   InputState         87   two 32-bit pairs 16, 3 option bytes, ten
//                           integers 40, three integers 12, attribute 16
//   StatusLineRecord  325   10 attributes 160, display mode 4, ten texts at
//                           widths 8 30 5 9 9 3 10 6 0 81 (not terminated)
//   FieldsConfig      390   11 attributes 176, 21 integers 84, texts 16 + 10
//                           + 64, 40 option bytes
#pragma once

#include "zqs/shared/serialize.h"

#include <cstdint>
#include <memory>

namespace zq {

struct AttributeEntry {
    static constexpr std::uint32_t WIRE_SIZE = 16;
    std::uint32_t attribute = 0;
    std::int32_t foreground = 0;
    std::int32_t background = 0;
    std::uint16_t fontFace = 0;
    std::uint16_t fontFlags = 0;
    void serialize(SerializeCursor& c);
};

struct WireRect {
    static constexpr std::uint32_t WIRE_SIZE = 16;
    std::int32_t left = 0, top = 0, right = 0, bottom = 0;
    void serialize(SerializeCursor& c);
};

// The state of a terminal procedure call (DLL, MSG). A called function gets
// its address, so in memory it is exactly the four words: the callee's
// error (100-9999 become the statement's error), the argument it failed on
// (from 0), a field to make current (1-based, taken above 0) and a function
// key it reports (taken at 0 and above; -2 is the user's break). The
// interpreter sends the key word as -1.
struct DllCallState {
    static constexpr std::uint32_t WIRE_SIZE = 16;
    static constexpr std::int32_t FKEY_NONE = -1;
    static constexpr std::int32_t FKEY_BREAK = -2;
    std::int32_t error = 0;
    std::int32_t argumentPosition = 0;
    std::int32_t field = 0;
    std::int32_t fkey = FKEY_NONE;
    void serialize(SerializeCursor& c);
};
static_assert(sizeof(DllCallState) == 16, "the called functions see four 32-bit words");

// Screen positions may be fractional.
struct PositionPair {
    static constexpr std::uint32_t WIRE_SIZE = 8;
    float row = 0, column = 0;
    void serialize(SerializeCursor& c);
};

// Slots of the window block's five option bytes, the same on both sides.
inline constexpr int WINDOW_OPTION_BORDER = 0;      // ufborder: border and shadow bits
inline constexpr int WINDOW_OPTION_BORDER_CHAR = 1; // ufborderchar
inline constexpr int WINDOW_OPTION_GUI = 2;         // ufgui: drawn by the screen-description library
inline constexpr int WINDOW_OPTION_STATUS = 3;      // ufstatus: low 7 bits the end code of a line input

// Button rows of the main window (MAINWINDOW_CALL, BUTTONROWS= of OPEN #0):
// at most as many as a screen has rows; KEEP_BUTTON_ROWS keeps the
// session's count.
inline constexpr std::int32_t MAX_BUTTON_ROWS = 250;
inline constexpr std::int32_t KEEP_BUTTON_ROWS = 9999;

// The window part of a window channel block.
struct WindowBlock {
    static constexpr std::uint32_t WIRE_SIZE = 63;
    PositionPair geometry[3];
    std::uint8_t options[5] = {};
    std::uint16_t ufreclen = 0; // the channel's record length
    std::int32_t values[3] = {};
    std::int32_t ufnbr = 0; // the window number
    AttributeEntry attribute;
    void serialize(SerializeCursor& c);
};

// The terminal's input state, sent with line and field input and returned in
// their replies.
struct InputState {
    static constexpr std::uint32_t WIRE_SIZE = 87;
    // extra[]: the 1-based cursor position in the field when input ended.
    static constexpr int EXTRA_CURSOR_POSITION = 2;
    std::int32_t pair1[2] = {};
    std::int32_t pair2[2] = {};
    std::uint8_t options[3] = {};
    std::int32_t values[10] = {};
    std::int32_t extra[3] = {};
    AttributeEntry attribute;
    void serialize(SerializeCursor& c);
};

struct StatusLineRecord {
    static constexpr std::uint32_t WIRE_SIZE = 325;
    static constexpr int FIELDS = 10;
    static constexpr int SLOT_SIZE = 81;
    static constexpr std::uint8_t FIELD_WIDTHS[FIELDS] = {8, 30, 5, 9, 9, 3, 10, 6, 0, 81};
    AttributeEntry attributes[FIELDS];
    std::int32_t displayMode = 0;
    char texts[FIELDS][SLOT_SIZE] = {};
    void serialize(SerializeCursor& c);
};

// The 32-bit members of FieldsConfig in wire order. intensityReference (byte
// 224) is S/36-MODE; the attribute parser takes it as the reference of I.
#define ZQ_FIELDSCONFIG_INTS(X)                                                                           \
    X(underlinedFields) X(fields3D) X(displayMode) X(typeAheadOff) X(option2) X(colorIntensity)        \
    X(option13) X(userLevel) X(rowColumnDisplay) X(fieldBreakSecond) X(decimalPoint) X(roundingDigits)  \
    X(intensityReference) X(wsid) X(sessionNumber) X(option24) X(insertMinimumLength) X(lineDrawKind)   \
    X(consoleMode) X(cursorShape) X(baseYear)

// The option bytes of FieldsConfig in wire order.
#define ZQ_FIELDSCONFIG_BYTES(X)                                                                          \
    X(option36) X(separator1) X(separator2) X(option31) X(option32) X(option37) X(insertState)           \
    X(insertPersistent) X(option38) X(option39) X(option40) X(option41) X(visible) X(option43)           \
    X(option44) X(fieldBreakMinimumSpaces) X(fieldBreakUnderscore) X(option45) X(pictureCache)           \
    X(dataHighlightMode) X(executorSetting) X(option46) X(option48) X(option50) X(option52) X(option53)  \
    X(option57) X(option59) X(windowsThemes) X(gridCursorMovement) X(option63) X(unattended)             \
    X(debuggerAttached) X(consoleLogging) X(loginNameFlag) X(option67) X(option68) X(dateChecking)       \
    X(option71) X(option72)

// The terminal's field and display settings with the session's WSID, session
// number and login name. Members after the wire part stay on the
// interpreter's side.
struct FieldsConfig {
    static constexpr std::uint32_t WIRE_SIZE = 390;
    static constexpr int LETTERS = 8; // attribute letters H B U I S R N C
    static constexpr int LETTER_STATUS = 4;  // S: the status line
    static constexpr int LETTER_NORMAL = 6;  // N: the session's default
    AttributeEntry letterAttributes[LETTERS];
    AttributeEntry fieldHelp[3];
#define ZQ_FIELDSCONFIG_INT_MEMBER(name) std::int32_t name = 0;
    ZQ_FIELDSCONFIG_INTS(ZQ_FIELDSCONFIG_INT_MEMBER)
#undef ZQ_FIELDSCONFIG_INT_MEMBER
    char substitutionText[16] = {};
    char fieldHelpBorder[10] = {};
    char loginName[64] = {};
#define ZQ_FIELDSCONFIG_BYTE_MEMBER(name) std::uint8_t name = 0;
    ZQ_FIELDSCONFIG_BYTES(ZQ_FIELDSCONFIG_BYTE_MEMBER)
#undef ZQ_FIELDSCONFIG_BYTE_MEMBER
    // Not on the wire.
    std::uint8_t option55 = 0;

    void serialize(SerializeCursor& c);
};

// One element of a find-files reply as stored: name at 0 (up to 512 bytes
// with its terminator), the second text at 512.
struct FileEntry {
    static constexpr std::uint32_t TEXT_SIZE = 560;
    static constexpr std::uint32_t NAME_SIZE = 512;
    char text[TEXT_SIZE] = {};
    std::uint64_t size = 0;
    std::uint16_t values[5] = {};
    std::uint32_t words[2] = {};
    const char* name() const { return text; }
    const char* secondText() const { return text + NAME_SIZE; }
};

// Reads a file entry from its wire element: size 8, five 16-bit values,
// two 32-bit values, two zero-terminated texts. False when the element is
// short, a text is unterminated or does not fit its slot.
bool readFileEntry(const std::uint8_t* block, std::uint32_t length, FileEntry& out);

// n 64-bit integers; the block must hold exactly 8 x n bytes.
bool readWindowInfoReply(const std::uint8_t* block, std::uint32_t length, std::int64_t* table, std::uint32_t n);

// Writes a fixed record; null when the produced size is not its width.
template <class R>
std::unique_ptr<SerializeBuffer> encodeRecord(R& record)
{
    auto buffer = toSerializeBuffer(record);
    if (buffer && buffer->length() != R::WIRE_SIZE)
        return nullptr;
    return buffer;
}

// Reads a fixed record from a block of exactly its width; the record is left
// untouched when the block does not fit.
template <class R>
bool decodeRecord(const std::uint8_t* block, std::uint32_t length, R& record)
{
    if (!block || length != R::WIRE_SIZE)
        return false;
    R read = record;
    SerializeCursor c = SerializeCursor::reader(block, length);
    read.serialize(c);
    if (c.failed() || c.position() != R::WIRE_SIZE)
        return false;
    record = read;
    return true;
}

// The names the interpreter's units use for the fields configuration.
inline std::unique_ptr<SerializeBuffer> serializeFieldsConfig(FieldsConfig& config) { return encodeRecord(config); }
inline bool deserializeFieldsConfig(FieldsConfig* config, const std::uint8_t* block, std::uint32_t length)
{
    return config && decodeRecord(block, length, *config);
}

} // namespace zq
