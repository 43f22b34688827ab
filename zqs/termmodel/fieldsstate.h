// The fields state: the terminal's side of the input state record that
// travels with FIELDS_CALL and FIELDS_RET (and LINPUT), 87 bytes, big-endian,
// no padding. Byte for byte the same record as InputState (records.h), with
// the names the field handling gives its members:
//
//   offset width  member
//    0     4      cursorRow        } 1-based cell of the current field's
//    4     4      cursorColumn     } cursor when input ended (IEEE single)
//    8     4      nextRow          } 1-based cell where nextField starts
//   12     4      nextColumn       } (IEEE single)
//   16     1      allowOverflow    a value longer than its field is cut, not 58
//   17     1      hotKeyReported   cleared when OPTION 48 put the hot key in FKEY
//   18     1      currencySign     what the "$" positions of a PIC show
//   19     4      mode             0 FIELDS, 1 SELECT, 32 button-row fields
//   23     4      fieldCount       fields compiled / processed, or the failing field
//   27     4      fkey             the key that ended input
//   31     4      pendingKey       processed before the first keystroke (flag 4)
//   35     4      requestFlags     1 start at currentField, 2 highlight it, 4 pendingKey
//   39     4      currentField     0-based starting field; the failing one on error
//   43     4      exitStyle        40: Left/Backspace at a start end with 13, Right 14
//   47     4      errorFlag        1 when input ended on an error at a field
//   51     4      nextField        1-based field the ending key moves to
//   55     4      currentField1    1-based current field when input ended
//   59     4      startCursor      cursor for the starting field; -1 none
//   63     4      extraFlags       field flags OR-ed into the starting field
//   67     4      cursorPosition   1-based cursor in the field when input ended
//   71    16      highlight        AttributeEntry of the starting field
#pragma once

#include "zqs/shared/records.h"
#include "zqs/shared/serialize.h"

#include <cstdint>

namespace zq::term {

// Request kinds (bits: 1 output, 2 input).
inline constexpr std::int32_t REQUEST_OUTPUT = 1;
inline constexpr std::int32_t REQUEST_INPUT = 2;
inline constexpr std::int32_t REQUEST_OUTPUT_INPUT = 3;

// Modes (FieldsState::mode).
inline constexpr std::int32_t FIELDS_MODE_FIELDS = 0;
inline constexpr std::int32_t FIELDS_MODE_SELECT = 1;
inline constexpr std::int32_t FIELDS_MODE_BUTTON_ROW = 32;

// Request flags (FieldsState::requestFlags).
inline constexpr std::int32_t REQUEST_START_AT_CURRENT = 1;
inline constexpr std::int32_t REQUEST_HIGHLIGHT_START = 2;
inline constexpr std::int32_t REQUEST_PENDING_KEY = 4;

struct FieldsState {
    static constexpr std::uint32_t WIRE_SIZE = 87;

    float cursorRow = 0, cursorColumn = 0;
    float nextRow = 0, nextColumn = 0;
    std::uint8_t allowOverflow = 0;
    std::uint8_t hotKeyReported = 0;
    std::uint8_t currencySign = 0;
    std::int32_t mode = FIELDS_MODE_FIELDS;
    std::int32_t fieldCount = 0;
    std::int32_t fkey = 0;
    std::int32_t pendingKey = 0;
    std::int32_t requestFlags = 0;
    std::int32_t currentField = 0;
    std::int32_t exitStyle = 0;
    std::int32_t errorFlag = 0;
    std::int32_t nextField = 0;
    std::int32_t currentField1 = 0;
    std::int32_t startCursor = 0;
    std::uint32_t extraFlags = 0;
    std::int32_t cursorPosition = 0;
    AttributeEntry highlight{};

    void serialize(SerializeCursor& c);
};

} // namespace zq::term
