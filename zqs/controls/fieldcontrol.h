// Field controls: the screen control that shows a field of a field request.
// A request's fields get their controls here: one standing at exactly the
// field's cells is reused, others under the field hand over their text and
// are left to the new control; output labels are cut into pieces. While
// input runs the field's cursor cell and caret go back to the interpreter
// and the native text box's cursor and selection are read back.
//
// The controls are the records of the session list (screencontrol.h); the
// set keeps one per field beside the field records (a record holds no
// pointer). GUI thread only.
#pragma once

#include "zqs/termmodel/fieldrecord.h"
#include "zqs/termmodel/fieldsstate.h"
#include "zqs/termmodel/screencontrol.h"

#include <functional>
#include <string>
#include <vector>

namespace zq::client {

// The fields configuration's switches the controls follow.
struct FieldControlOptions {
    bool guiMode = false;             // native controls (a GUI console session)
    bool editLockSelect = false;      // SELECT fields are not editable
    bool editLockOther = false;       // other fields are not editable
    bool cursorCellReport = true;     // the caret cell is the cursor's, not the field's start
    bool mousePositioning = false;    // a click makes the field current
    bool reducedErrorChecking = false;
};

// The fields of one request and their controls (null until made).
struct FieldControlSet {
    std::vector<term::FieldRecord>& fields;
    std::vector<term::ScreenControl*> controls;
    FieldControlOptions options;

    explicit FieldControlSet(std::vector<term::FieldRecord>& f) : fields(f), controls(f.size(), nullptr) {}
    // Whether control is the control of a field before index.
    bool usedBefore(int index, const term::ScreenControl* control) const;
};

// Makes or reuses the field's control (the set's entry). 0, 737 (a control
// not made for SELECT reused by a SELECT field; it stays bound), 869 (a
// control under the field belongs to an earlier field of the set) or 9000.
int createFieldControl(FieldControlSet& set, int index, bool commandMode);
// createFieldControl, then shows the new control.
int createInitScreenControl(FieldControlSet& set, int index, bool commandMode);
// Button-row requests: overlapping controls of the overlay window are
// replaced (869 when an earlier field owns one, unless reduced checking keeps
// it), then a new overlay control is made for the field.
int resolveFieldOverlaps(FieldControlSet& set, int index);

// Shows the field's value. A label is cut into text and line-draw pieces in
// an output request, when its value was already taken from the display, or
// when readBack (the display read back into the value) gives 0; a label whose
// text does not read back stays whole. 0 or the first error of a piece's
// display.
int prepareFieldControl(FieldControlSet& set, int index, bool commandMode, int requestMode,
                        const std::function<int()>& readBack);

// The cell of the field's cursor: 0-based, or 1-based unless zeroBased.
term::CellPoint getFieldCursorCell(const term::FieldRecord& field, const term::ScreenControl& control,
                                   bool zeroBased);
// The cursor cell of field index and the start of field other into the
// fields state (1-based), with the cursor position.
void placeFieldCaret(FieldControlSet& set, int index, int other, term::FieldsState& state);

// Makes the control the current field and gives its native control the
// focus (scrolled into view).
void setCurrentField(term::ScreenControl& control);
// Along one axis: the start of a view of size client, now starting at view,
// moved as little as needed to bring [start, end) into it.
int scrollStartToShow(int view, int client, int start, int end);
// The cursor of a text box as the user left it (selection kept as the
// mark); other controls keep the field's cursor.
int syncCursorFromNativeControl(term::FieldRecord& field, term::ScreenControl& control, bool mousePositioning);
// SEARCH and FILTER boxes: the box's text searches the grid or list at the
// linked cell (SEARCH wins when both are set) or filters its rows. 0 when
// the field is neither or outside GUI mode, else 888 when no grid or list
// stands at the linked cell. Without apply the grid or list is only looked for.
int transferGridSelection(const term::FieldRecord& field, const std::string& text, bool guiMode, bool apply = true);

// The field's cells as text (at most min(width, datalen) cells), blanks
// trimmed off the length.
void readFieldFromScreen(const term::FieldRecord& field, term::FieldData& buffer);

} // namespace zq::client
