// Multi-data controls: the controls that exchange whole program arrays with a
// field request instead of one value (grids, lists, combo boxes with an
// operation, tool bars, hosted components), and the transfer engine that
// walks those arrays element by element.
//
// The arrays are the decoded values of the request's value list
// (fieldscall.h): a field names valueCount consecutive entries from
// firstValue. A transfer visits them row by row, element r of every array
// before element r + 1 of the first:
//
//   arrays A B C of two elements:   A1=0  B1=1  C1=2  A2=3  B2=4  C2=5
//
// A control may give back more or fewer elements than the program sent: it
// redimensions one-dimensional arrays (resizeArrays), and the interpreter
// redimensions its variables from the reply. Nothing here trusts the peer:
// counts, lengths and numbers are checked before use and bad data becomes a
// language error. GUI thread only.
#pragma once

#include "zqs/termmodel/fieldformat.h"
#include "zqs/termmodel/fieldrecord.h"
#include "zqs/termmodel/fieldscall.h"
#include "zqs/termmodel/fieldspec.h"
#include "zqs/termmodel/fieldsstate.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zq::term {

class ScreenControl;

// What a transfer reads besides the field: the request's values and the
// settings numbers, texts and column formats are read with.
struct MultiDataContext {
    std::vector<FieldValue>* values = nullptr;  // required: the request's value list
    const FieldsConfig* config = nullptr;       // required
    const FieldsState* state = nullptr;         // required: overflow, currency sign
    const NamedAttributes* names = nullptr;     // column and cell attribute names
    FieldWindow window{};                       // the field's window (column formats)
    std::int32_t requestKind = REQUEST_OUTPUT_INPUT;

    // 0 or 1: positions handed to and taken from the program count from it.
    int arrayBase() const;
    NumberSettings numbers() const;
    FieldFormatContext format() const;
    FieldCompileContext compile() const;
};

// One array of the field's data while it is transferred: the element under
// the element pointer and the helpers that read and write it.
class StackedDataInfo {
public:
    StackedDataInfo(WireValue& value, const MultiDataContext& context);
    virtual ~StackedDataInfo() = default;

    std::int32_t dataType() const { return m_value->isString() ? DATATYPE_STRING : DATATYPE_NUMERIC; }
    bool isString() const { return m_value->isString(); }
    // Bytes per element in the program's array: 8, or the maximum length + 4.
    std::int32_t elementLength() const;
    std::int32_t elementCount() const;
    // The longest text a string element holds.
    std::int32_t maxLength() const;
    bool oneDimensional() const { return (m_value->type & WireValue::DIMENSION_MASK) == 1; }

    // The element pointer: the element transferred next.
    std::int32_t position() const { return m_position; }
    bool atElement() const { return m_position >= 0 && m_position < elementCount(); }
    void advance() { ++m_position; }
    void rewind() { m_position = 0; }

    // The element as text: strings as they are (cut to the text capacity),
    // numbers as short decimal text, "ERR<n>" when one cannot be written.
    const std::string& valueText();
    // 0, 2 (not a number for a numeric array), 58 (longer than the element,
    // unless the fields state allows overflow: then cut).
    int storeText(std::string_view text);
    // A numeric element's value (0 for a string array: callers ask only numbers).
    double numberValue() const;
    // 0, or 2 into a string array.
    int storeNumber(double value);
    // Numbers: 0 false, above 0 true, below 0 941. Strings: "T" or "F" in
    // either case; empty 941; anything else 940.
    int booleanValue(bool& out) const;
    // 1, 0 and -1 (no value): numbers as they are, strings "T", "F", "".
    // 940 for another value; 58 as storeText.
    int storeBoolean(int value);

    // Redimensions a one-dimensional array to count elements (new ones 0 or
    // empty) and points at its first element. False for other arrays.
    bool resize(std::uint32_t count);
    WireValue& value() { return *m_value; }

private:
    WireValue* m_value;
    const MultiDataContext* m_context;
    std::int32_t m_position = 0;
    std::string m_text;
};

// The record a cell, item or element is edited with, the control whose data
// the field editor changes, and where its value is read back to.
struct CellEdit {
    FieldRecord* record = nullptr;      // the field itself, or ownRecord
    FieldRecord ownRecord;
    ScreenControl* control = nullptr;   // null: the field's own control
    FieldDatum datum;                   // the cell's value; none for the field's own
    bool ownValue = false;              // datum names the cell's storage
    int editorPosition = -1;            // cursor at the start of the edit; -1 the field's own
};

// The common base of the multi-data controls. The ten operations return a
// language error number, 0 for success.
class MultiDataControl {
public:
    virtual ~MultiDataControl() = default;

    // Before the elements of a transfer: may check the count, reset or
    // resize the model and redimension the arrays.
    virtual int beginTransfer(FieldRecord& field, std::int32_t total, std::int32_t operation,
                              std::int32_t selection) = 0;
    // Moves one element between the control and info, in the transfer's
    // direction; index counts the elements of the transfer from 0.
    virtual int transferElement(FieldRecord& field, std::int32_t index, StackedDataInfo& info,
                                std::int32_t operation, std::int32_t selection) = 0;
    // After the last element, when no error occurred.
    virtual int endTransfer(FieldRecord& field, std::int32_t total, std::int32_t operation,
                            std::int32_t selection) = 0;
    // The field's arrays into the control (field output).
    virtual int displayData(FieldRecord& field, const MultiDataContext& context) = 0;
    // Before the input loop starts.
    virtual int prepareInput(FieldRecord& field, const MultiDataContext& context) = 0;
    // After input: the control's data into the field's arrays.
    virtual int collectData(FieldRecord& field, const MultiDataContext& context) = 0;
    // A single value (a combo box without arrays); a control that is always
    // multi-data never gets these.
    virtual int displayValue(FieldRecord& field, int flags, const MultiDataContext& context);
    virtual int collectValue(FieldRecord& field, const MultiDataContext& context);
    // The record the current cell is edited with: the field itself by default.
    virtual int resolveCell(FieldRecord& field, CellEdit& cell);
    // After each edit of a resolved cell, whatever its outcome.
    virtual void releaseCell(FieldRecord& field, CellEdit& cell) {}
    // The control's part of a key that ended the edit of a cell: 1 when it
    // used the action and input stays in the field, 0 when the field is left
    // with the (possibly changed) action.
    virtual int handleKey(FieldRecord& field, CellEdit& cell, int& action) { return 0; }

    // The transfer engine: every element of the field's arrays, row by row,
    // between beginTransfer and endTransfer. 0 or the first error.
    int allocateStackedData(FieldRecord& field, const MultiDataContext& context, std::int32_t operation,
                            std::int32_t selection);
    // During a transfer: the arrays hold count elements together. Nothing
    // unless the first array has one dimension. 0.
    int resizeArrays(std::int32_t count);
    std::int32_t totalElementCount() const { return m_totalElements; }
    // The context of the transfer running (null outside one).
    const MultiDataContext* transferContext() const { return m_context; }

private:
    std::int32_t m_totalElements = 0;
    std::vector<std::unique_ptr<StackedDataInfo>> m_stacked;
    const MultiDataContext* m_context = nullptr;
};

// The multi-data control of a field's screen control, or null.
MultiDataControl* multiDataOf(ScreenControl* control);

// Entry points of the field handling: the operation of the control that
// shows the field; 0 when the control has no multi-data control.
int fieldControlDisplayData(FieldRecord& field, ScreenControl* control, const MultiDataContext& context);
int fieldControlPrepareInput(FieldRecord& field, ScreenControl* control, const MultiDataContext& context);
int fieldControlCollectData(FieldRecord& field, ScreenControl* control, const MultiDataContext& context);
int fieldControlDisplayValue(FieldRecord& field, ScreenControl* control, int flags, const MultiDataContext& context);
int fieldControlCollectValue(FieldRecord& field, ScreenControl* control, const MultiDataContext& context);
int fieldControlResolveCell(FieldRecord& field, ScreenControl* control, CellEdit& cell);
void fieldControlReleaseCell(FieldRecord& field, ScreenControl* control, CellEdit& cell);
int fieldControlHandleKey(FieldRecord& field, ScreenControl* control, CellEdit& cell, int& action);

// Whether a field of the control type exchanges whole arrays.
bool isMultiDataControlType(std::int32_t controlType);

} // namespace zq::term
