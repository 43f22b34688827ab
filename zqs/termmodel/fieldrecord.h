// The terminal's field record: one field of field output or INPUT FIELDS,
// compiled from its specification text (fieldspec.h), bound to a program
// value (fieldbind.h) and shown and read back by its format (fieldformat.h).
//
// The record holds no pointer into the request: the value it shows is the
// element elementIndex of the value valueIndex of the request's value list,
// a multi-value control's values start at firstValue, and its window is
// carried as a copy (FieldWindow). The screen control that shows the field
// belongs to the layers above and is kept beside the record there.
#pragma once

#include "zqs/shared/attrtext.h"
#include "zqs/shared/records.h"

#include <cstdint>
#include <string>

// Field flags beyond those an attribute text sets (attrtext.h); one table.
namespace zq::fieldflag {
inline constexpr std::uint32_t READ_BACK = 0x4;           // value already taken from the display
inline constexpr std::uint32_t LINE_EDIT = 0x10;          // the line editor's field
inline constexpr std::uint32_t LOWER_CASE = 0x100;        // L modifier
inline constexpr std::uint32_t UPPER_CASE = 0x200;        // U modifier
inline constexpr std::uint32_t KEEP_HIGHLIGHT = 0x800;    // carries the interpreter's highlight
inline constexpr std::uint32_t CHANGED = 0x4000;          // the editor changed the data
inline constexpr std::uint32_t HOME_END_EXIT = 0x10000;   // Home and End end input
inline constexpr std::uint32_t COLUMN_WISE = 0x20000;     // grid operation letter C
inline constexpr std::uint32_t APPEND = 0x40000;          // grid operation "+"
inline constexpr std::uint32_t INSERT = 0x80000;          // grid operation "-"
inline constexpr std::uint32_t DISPLAYED_ORDER = 0x8000000;
} // namespace zq::fieldflag

// Control flags (FieldRecord::controlFlags) beyond the attribute text's one.
namespace zq::controlflag {
inline constexpr std::uint32_t CENTRED = 0x1;
inline constexpr std::uint32_t RIGHT = 0x2;
inline constexpr std::uint32_t Z_TEXT = 0x4;           // number text without zeros (FORM type 16)
inline constexpr std::uint32_t FULL_PRECISION = 0x8;
inline constexpr std::uint32_t PICTURE = 0x20;
inline constexpr std::uint32_t RADIO = 0x40;
inline constexpr std::uint32_t CHECK = 0x80;
inline constexpr std::uint32_t COMBO = 0x100;
inline constexpr std::uint32_t LIST = 0x200;
inline constexpr std::uint32_t GRID = 0x400;
inline constexpr std::uint32_t PAST_END = 0x800;       // the cursor may stand past the data
inline constexpr std::uint32_t HOT_BUTTON = 0x1000;    // "B" before the hot key
inline constexpr std::uint32_t HOT_TEXT = 0x2000;      // "T" before the hot key
inline constexpr std::uint32_t TOOL_BAR = 0x4000;
inline constexpr std::uint32_t SEARCH = 0x8000;
inline constexpr std::uint32_t COMPONENT = 0x10000;
inline constexpr std::uint32_t FILTER = 0x20000;
inline constexpr std::uint32_t TEXT = 0x40000;
// The controls that take a whole value (or group) as their data.
inline constexpr std::uint32_t MULTI_VALUE = LIST | GRID | TOOL_BAR | COMPONENT;
} // namespace zq::controlflag

namespace zq::term {

// Data types of a field.
inline constexpr std::int32_t DATATYPE_UNSPECIFIED = 0;  // taken from the bound value
inline constexpr std::int32_t DATATYPE_NUMERIC = 1;
inline constexpr std::int32_t DATATYPE_STRING = 2;

// Format letters (FieldRecord::format).
inline constexpr std::int32_t FORMAT_C = 'C';
inline constexpr std::int32_t FORMAT_V = 'V';
inline constexpr std::int32_t FORMAT_G = 'G';
inline constexpr std::int32_t FORMAT_N = 'N';
inline constexpr std::int32_t FORMAT_L = 'L';
inline constexpr std::int32_t FORMAT_DATE = 'D';
inline constexpr std::int32_t FORMAT_FMT = 'F';
inline constexpr std::int32_t FORMAT_PIC = 'P';
inline constexpr std::int32_t FORMAT_CONTROL = 'X';  // a control without a data format


// Grid, list, combo and component operations (FieldRecord::gridOperation).
enum GridOperation : std::int32_t {
    GRIDOP_NONE = 0,
    GRIDOP_REPLACE = 1,  // "=", "+", "-"
    GRIDOP_RANGE = 2,
    GRIDOP_CELL_RANGE = 3,
    GRIDOP_HEADERS = 4,
    GRIDOP_HEADERS_INPUT = 5,  // HEADERS of a field prepared for input
    GRIDOP_COLCNT = 6,
    GRIDOP_CELL = 7,
    GRIDOP_SUB = 8,
    GRIDOP_CNT = 9,
    GRIDOP_ROW = 10,
    GRIDOP_ROWSUB = 11,
    GRIDOP_ROWCNT = 12,
    GRIDOP_CELL_ATTR = 13,
    GRIDOP_ROW_ATTR = 14,
    GRIDOP_ATTR = 15,
    GRIDOP_SORT_ORDER = 16,
    GRIDOP_SORT = 17,
    GRIDOP_GRIDLINES = 18,
    GRIDOP_MASK = 19,
    GRIDOP_MASK_INPUT = 20,  // MASK collected
    GRIDOP_LEADING = 21,
    GRIDOP_WORD = 22,
    GRIDOP_ALL = 23,
    GRIDOP_PROPERTY_NAMES = 24,
    GRIDOP_METHOD_NAMES = 25,
    GRIDOP_EVENT_NAMES = 26,
    GRIDOP_INDEPENDENT = 27,
};

// Selection kinds (FieldRecord::selectionKind).
enum SelectionKind : std::int32_t {
    SELECTION_NONE = 0,
    SELECTION_ALL = 1,  // ALLR, ALL
    SELECTION_ALLC = 2,
    SELECTION_SEL = 3,
    SELECTION_SELONE = 4,
    SELECTION_CHG = 5,
    SELECTION_CUR = 6,
    SELECTION_NEXT = 7,
    SELECTION_SELECT = 8,
    SELECTION_RANGE = 9,
    SELECTION_FILTER_CASE = 10,
    SELECTION_FILTER = 11,
};

// Control types (FieldRecord::controlType).
enum ControlType : std::int32_t {
    CONTROL_CELLS = 0,  // plain screen cells
    CONTROL_HIDDEN = 1,
    CONTROL_LABEL = 3,
    CONTROL_TEXT_OUTPUT = 4,
    CONTROL_BUTTON = 5,
    CONTROL_TEXT = 6,
    CONTROL_PICTURE = 7,
    CONTROL_LINE_DRAW = 8,
    CONTROL_RADIO = 9,
    CONTROL_CHECK = 10,
    CONTROL_GRID = 11,
    CONTROL_LIST = 13,
    CONTROL_COMBO = 14,
    CONTROL_COMBO_BUTTON = 15,
    CONTROL_TOOL_BAR = 17,
    CONTROL_COMPONENT = 20,
};

// The window a field lies in, as the compiler needs it.
struct FieldWindow {
    std::int32_t number = 0;
    std::int32_t rows = 0;
    std::int32_t columns = 0;
    AttributeEntry defaultAttribute{};
};

struct FieldRecord {
    float column = 0;              // leftmost cell, 0-based
    float row = 0;                 // 0-based
    float width = 0;               // display width in cells
    std::int32_t datalen = 0;      // characters of data
    std::int32_t cursor = 0;       // edit position, 0-based
    std::int32_t startPosition = -1;
    std::int32_t dataType = DATATYPE_UNSPECIFIED;
    std::int32_t capacity = 0;     // maximum length of the bound string variable
    std::uint32_t fieldFlags = 0;
    std::uint32_t controlFlags = 0;
    std::int32_t format = 0;       // FORMAT_...
    std::int32_t decimals = 0;     // N/G/L decimals; PIC digits after "."; FMT letter positions
    std::int32_t hotKey = 0;       // key code; 0 none
    AttributeEntry attribute{};
    float controlWidth = 0;        // GRID 10/40: 40
    float controlHeight = 0;       // GRID 10/40: 10
    std::int32_t gridOperation = GRIDOP_NONE;
    std::int32_t selectionKind = SELECTION_NONE;
    std::int32_t linkedWindow = 0;  // window of the served list or grid; -1 the field's own
    float linkedRow = 0, linkedColumn = 0;
    std::int32_t filterColumn = 0;  // -1 FULLROW
    std::int32_t valueCount = 0;    // values a multi-value control takes
    std::int32_t firstValue = -1;   // index of the first of them in the value list
    std::int32_t rangeValue = -1;   // index of the first of the two range values
    std::int32_t controlType = CONTROL_CELLS;
    std::string picture;            // PIC, FMT or normalised DATE picture
    double numericCopy = 0;         // a numeric field's value when its variable is a string
    bool stringTarget = false;      // the number is written back into that string
    std::int32_t valueIndex = 0;    // position of the value in the value list
    std::int32_t elementIndex = 0;  // element of that value
    FieldWindow window{};

    bool isProtected() const { return (fieldFlags & fieldflag::PROTECTED) != 0; }
    bool isMultiValue() const
    {
        return (controlFlags & controlflag::MULTI_VALUE) != 0 ||
               ((controlFlags & controlflag::COMBO) != 0 && gridOperation != GRIDOP_NONE);
    }
};

} // namespace zq::term
