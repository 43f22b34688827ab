/*
 * Gives each field record of a request a screen control, shows the value through it and brings the
 * cursor and selection back during input. createFieldControl works out the cells the field needs,
 * walks the controls already standing there and either rebinds one or builds a new one from the
 * text it gathered; prepareFieldControl then displays the result. Both keep the control in
 * set.controls at the field's index, and usedBefore looks only at lower indexes, so fields have to
 * be handled in ascending order. The later functions work on controls that are already bound.
 */
#include "zqs/controls/fieldcontrol.h"

#include "zqs/controls/combocontrol.h"
#include "zqs/controls/controlhooks.h"
#include "zqs/controls/nativecontrol.h"
#include "zqs/controls/textcontrol.h"
#include "zqs/shared/errnums.h"
#include "zqs/termmodel/fieldpieces.h"
#include "zqs/termmodel/multicell.h"

#include <algorithm>
#include <cmath>

namespace zq::client {

using term::CellPoint;
using term::ControlList;
using term::ControlSpec;
using term::FieldData;
using term::FieldRecord;
using term::LinkedScreenControl;
using term::ScreenControl;

namespace {

// The rectangle of these types comes from the field's controlWidth and controlHeight instead of
// its text width.
bool takesOwnSize(int type)
{
    return type == term::CONTROL_PICTURE || type == term::CONTROL_GRID || type == term::CONTROL_LIST ||
           type == term::CONTROL_TOOL_BAR || type == term::CONTROL_COMPONENT;
}

// Reuse of these types does not ask for equal display and data lengths, because reuseControl gives
// them a new buffer. Tool bars and components also take their own size, but still have to match in
// both lengths.
bool alwaysReusable(int type)
{
    return type == term::CONTROL_PICTURE || type == term::CONTROL_GRID || type == term::CONTROL_LIST;
}

// nestField fills the window and the start cell only; width and height stay 0 until placeField
// sets them.
struct FieldPlace {
    int screenNum = 0;
    float row = 0, column = 0, width = 0, height = 0;
};

// The window the field's control goes in and the field's cell there: its
// own window, or in nested mode the screen window over that cell.
FieldPlace nestField(const FieldRecord& field, bool commandMode, int& windowColumns)
{
    FieldPlace p;
    p.screenNum = field.window.number;
    p.row = field.row;
    p.column = field.column;
    NestedCell nested;
    const auto at = controlHooks().nestedWindowAt;
    // windowColumns changes only when a nested window is found, so wrapping is later measured
    // against the window that really holds the control. Command mode never asks the hook and stays
    // in the field's own window.
    if (!commandMode && at && at(field.window.number, field.row, field.column, nested)) {
        p.screenNum = nested.window;
        p.row = nested.row;
        p.column = nested.column;
        windowColumns = std::max(nested.columns, 1);
    }
    return p;
}

// The control's rectangle by control type, from the field's cell.
FieldPlace placeField(FieldRecord& field, FieldPlace p, int windowColumns)
{
    const float across = float(std::max(windowColumns, 1));
    if (takesOwnSize(field.controlType) || (field.controlFlags & controlflag::TEXT)) {
        p.width = field.controlWidth;
        p.height = field.controlHeight;
    } else if (field.controlType == term::CONTROL_COMBO) {
        // A combo box takes two cells more than its text and moves left when it would pass the
        // right edge. In 80 columns a field of width 10 at column 75 gets width 12; the last start
        // that fits is 68, so both columns go back by 7.
        p.width = std::min(field.width + 2, across);
        p.height = 1;
        const float moved = p.column - std::max(0.0f, std::min(p.column, across - p.width));
        p.column -= moved;
        field.column -= moved;  // in the field's own window, nested or not
    } else if (p.column + field.width > across) {
        // A field running over the right edge starts at column 0 and covers as many rows as its
        // width needs: 100 cells in 80 columns give 99 / 80 + 1 = 2 rows. The test for a width
        // below 1 is needed because the formula alone would give 1 row for an empty field.
        const float w = std::min(field.width, across);
        p.column = 0;
        p.width = w;
        p.height = int(field.width) < 1 ? 0 : float((int(field.width) - 1) / std::max(int(w), 1) + 1);
    } else {
        p.width = field.width;
        p.height = 1;
    }
    return p;
}

// The text of an overlapping control carried into the new buffer at its
// place relative to the field's cell (positions counted row x width + column).
void carryText(const ScreenControl& from, const FieldRecord& field, const FieldPlace& cell, int windowColumns,
               FieldData& buffer)
{
    // The sign tells which of the two starts first. With 80 columns, a control at row 2, column 5
    // counts 165 and a field at column 10 counts 170, so v is -5: the first five characters lie
    // before the field and are skipped. A control at column 13 gives 3, and its text goes in from
    // position 3.
    const int v = int(from.row * float(windowColumns) + from.column) - int(cell.row * float(windowColumns) + cell.column);
    const int destination = std::max(v, 0);
    const int source = std::max(-v, 0);
    const int shown = std::min(int(from.displayLength), from.data.length());
    // Limited both by the room left in the field and by the text left in the control, of which
    // only the first displayLength characters count. Either may come out negative, which ends as
    // 0.
    const int count = std::max(0, std::min(field.datalen - destination, shown - source));
    if (count <= 0 || destination >= buffer.capacity() || source >= from.data.capacity())
        return;
    // The lengths above say nothing about the memory behind them, so the copy is also held to both
    // capacities.
    const int n = std::min({count, buffer.capacity() - destination, from.data.capacity() - source});
    std::copy_n(from.data.bytes() + source, n, buffer.bytes() + destination);
    // Several controls can be carried into one buffer in turn, so the length may grow here but
    // never shrink.
    const int length = term::trimmedLength(buffer.bytes(), destination + n);
    buffer.setLength(std::max(buffer.length(), length));
}

// Equal edges count as covered, so a control of exactly the same rectangle is covered too. Windows
// are not compared; the caller has to pass controls of the right one.
bool coveredBy(const ScreenControl& c, const FieldPlace& place)
{
    return c.row >= place.row && c.column >= place.column && c.row + c.height <= place.row + place.height &&
           c.column + c.width <= place.column + place.width;
}

// Used for new controls only. reuseControl does not call it, which is why it has to check a reused
// control for SELECT_FIELD itself.
std::uint32_t newControlFlags(const FieldRecord& field, const FieldControlOptions& options)
{
    std::uint32_t flags = 0;
    if (field.selectionKind == term::SELECTION_SELECT) {
        flags |= ScreenControl::SELECT_FIELD;
        if (!options.editLockSelect)
            flags |= ScreenControl::EDITABLE;
    } else if (!options.editLockOther) {
        flags |= ScreenControl::EDITABLE;
    }
    return flags;
}

bool invisible(const AttributeEntry& entry) { return (entry.attribute & term::ATTRIBUTE_INVISIBLE) != 0; }

int reuseControl(FieldControlSet& set, int index, LinkedScreenControl* found, const AttributeEntry& candidate,
                 bool commandMode)
{
    FieldRecord& field = set.fields[std::size_t(index)];
    set.controls[std::size_t(index)] = found;
    // The old key is saved before setHotKey can overwrite it; prepareFieldControl may hand it back
    // to a field without a key. A field key of 0 is passed on only for labels and text types,
    // while the other types keep the key they had.
    found->previousKey = found->hotKey;
    if (field.hotKey != 0 || field.controlType == term::CONTROL_LABEL ||
        field.controlType == term::CONTROL_TEXT_OUTPUT || field.controlType == term::CONTROL_TEXT)
        found->setHotKey(field.hotKey);
    // Invisibility, alignment and text type describe the control as it was. They have to be read
    // before the assignments below, since the choice between hiding and updating compares old with
    // new.
    const bool wasInvisible = invisible(found->normalAttribute);
    const int oldAlignment = found->alignment;
    const bool textType = found->controlType == term::CONTROL_TEXT_OUTPUT || found->controlType == term::CONTROL_TEXT;
    found->controlType = field.controlType;
    found->textPiece = false;
    found->detachFromChain();
    if (alwaysReusable(field.controlType)) {
        // These types are reused whatever their lengths, so the text moves into a buffer of the
        // field's datalen and is cut there if it was longer.
        FieldData moved(field.datalen);
        moved.assign(found->data.bytes(), std::min(found->trimmedDataLength(), field.datalen));
        found->takeData(std::move(moved));
        found->datalen = field.datalen;
        found->displayLength = field.width;
    }
    found->takeFieldAttribute(field, candidate, commandMode);
    found->alignment = term::alignmentFor(field.controlFlags, field.controlType);
    found->protectedField = field.isProtected();
    // Only a control that was a text type before the rebinding is hidden, and only when its
    // invisibility or alignment has changed. The comparison has to follow takeFieldAttribute and
    // the new alignment.
    if (textType && (wasInvisible != invisible(field.attribute) || oldAlignment != found->alignment))
        found->hideNativeControl();
    else
        found->updateActiveState();
    if (field.selectionKind == term::SELECTION_SELECT && !(found->flags & ScreenControl::SELECT_FIELD))
        return ERR_SELECT_CONTROL_REUSED;
    return 0;
}

} // namespace

// Tells a control left by an earlier request, which may be reused or removed, from one that
// already serves this request. The bound is cut to the number of controls, so an index past the
// end searches them all.
bool FieldControlSet::usedBefore(int index, const ScreenControl* control) const
{
    const int n = std::min(index, int(controls.size()));
    for (int i = 0; i < n; ++i)
        if (controls[std::size_t(i)] == control)
            return true;
    return false;
}

void readFieldFromScreen(const FieldRecord& field, FieldData& buffer)
{
    const term::ControlSurface& surface = term::controlSurface();
    // Bounded by the buffer's capacity as well as by the field. If nothing can be read, the buffer
    // is left as the caller passed it.
    const int length = std::min({int(field.width), field.datalen, buffer.capacity()});
    if (length <= 0 || !surface.readCells)
        return;
    const std::string cells = surface.readCells(field.window.number, field.row, field.column, length);
    // The surface may return fewer characters than were asked for, so the size of the returned
    // string counts as well.
    buffer.assign(cells.data(), std::min(int(cells.size()), length));
    buffer.setLength(term::trimmedLength(buffer.bytes(), buffer.length()));
}

// The loop over the overlapping controls ends in one of three ways: a control is reused, an
// earlier field's control gives an error, or the text gathered in buffer goes to a new control.
// Controls put in replaced are removed only after the loop, so a return from inside it leaves them
// standing.
int createFieldControl(FieldControlSet& set, int index, bool commandMode)
{
    FieldRecord& field = set.fields[std::size_t(index)];
    ControlList* list = term::currentControlList();
    if (!list || field.datalen < 0)
        return ERR_OUT_OF_MEMORY;
    FieldData buffer(field.datalen);
    if (commandMode)
        readFieldFromScreen(field, buffer);

    term::WindowFacts facts;
    const term::ControlSurface& surface = term::controlSurface();
    if (surface.window)
        surface.window(field.window.number, facts);
    // Without a column count from the surface the field record's own is used, and at least 1,
    // because later steps divide by it.
    int windowColumns = facts.columns > 0 ? facts.columns : std::max(field.window.columns, 1);
    // nestField has to run first, since it may change windowColumns. Its result is kept beside
    // place because carryText measures from the field's own cell, while placeField may move the
    // control to the left.
    const FieldPlace cell = nestField(field, commandMode, windowColumns);
    const FieldPlace place = placeField(field, cell, windowColumns);

    // Starts as the window's attribute and is replaced by that of a control starting at or before
    // the new one in both row and column. If several do, the last one in the list's order wins.
    AttributeEntry candidate = facts.attribute;
    int rememberedKey = 0;
    const std::vector<LinkedScreenControl*> found =
        list->overlapping(place.screenNum, commandMode, place.row, place.column, place.width, place.height);
    std::vector<LinkedScreenControl*> replaced;
    for (LinkedScreenControl* c : found) {
        // found is a snapshot and controls are removed inside this loop, so a pointer is looked up
        // in the list before it is used.
        if (!list->contains(c))
            continue;
        // A line edit field takes no text, attribute or key from the controls under it and is
        // never given one of them; it always reaches the step that makes a new control.
        if (field.fieldFlags & fieldflag::LINE_EDIT) {
            // A field whose request waits for this line (the help viewer
            // over it) keeps its control; the line is drawn over it.
            if (!set.usedBefore(index, c) && !c->editing)
                c->removeFromSession();
            continue;
        }
        // With datalen equal to width the cells already hold the whole value. A longer value goes
        // on to the steps below, where the data kept in a control can add what the cells do not
        // show.
        if (commandMode && field.datalen == int(field.width)) {
            // The new cell control reads its text from the screen; one it
            // covers entirely is stale and goes.
            if (coveredBy(*c, place) && !set.usedBefore(index, c))
                replaced.push_back(c);
            continue;
        }
        if (c->row <= place.row && c->column <= place.column)
            candidate = c->normalAttribute;
        if (c->row == place.row && c->column == place.column)
            rememberedKey = c->hotKey;
        // The floats are compared exactly, against the rectangle after placeField. A combo box
        // moved from column 75 to 68 is therefore looked for at 68, with its two extra cells.
        const bool sameCells = c->row == place.row && c->column == place.column && c->width == place.width &&
                               c->height == place.height;
        // The test reads the type of the standing control, not of the field; whether the two types
        // go together is decided separately below.
        const bool passes = alwaysReusable(c->controlType) ||
                            (c->displayLength == field.width && c->datalen == field.datalen);
        if (passes && sameCells && !set.usedBefore(index, c)) {
            if (term::controlTypesCompatible(c->controlType, field.controlType))
                return reuseControl(set, index, c, candidate, commandMode);
            // The same cells with an unsuitable type: this control's text replaces whatever was
            // gathered so far, and the rest of the list is not looked at.
            buffer.assign(c->data.bytes(), std::min(c->trimmedDataLength(), field.datalen));
            replaced.push_back(c);
            break;
        }
        // Also reached when an earlier field of the set holds exactly these cells, because the
        // reuse test above turns such a control down.
        if (set.usedBefore(index, c))
            return ERR_OVERLAPPING_FIELDS;
        carryText(*c, field, cell, windowColumns, buffer);
        // A control the new one covers entirely is replaced by it; left
        // standing, every repeated request at these cells would add one.
        if (coveredBy(*c, place))
            replaced.push_back(c);
    }
    // Looked up again, because removing one control may have taken another of them off the list.
    for (LinkedScreenControl* c : replaced)
        if (list->contains(c))
            c->removeFromSession();

    ControlSpec spec;
    // The channel stays the field's own window even when screenNum is the nested one. In the same
    // way displayLength stays the field's width although a combo box is wider: 10 characters shown
    // in 12 cells.
    spec.channel = field.window.number;
    spec.screenNum = place.screenNum;
    spec.row = place.row;
    spec.column = place.column;
    spec.width = place.width;
    spec.height = place.height;
    spec.displayLength = field.width;
    spec.datalen = field.datalen;
    spec.hotKey = field.hotKey;
    spec.controlType = field.controlType;
    spec.alignment = term::alignmentFor(field.controlFlags, field.controlType);
    spec.group = field.startPosition;
    spec.commandMode = commandMode;
    spec.noWrap = (field.fieldFlags & fieldflag::NOWRAP) != 0;
    auto* control = new LinkedScreenControl(*list, spec);
    control->takeData(std::move(buffer));
    control->flags = newControlFlags(field, set.options);

    // A field without an attribute of its own inherits one, in command mode preferably from the
    // screen cell itself. The result is stored in the record and the flag set, so a later call for
    // the same record keeps it.
    if (!(field.fieldFlags & fieldflag::OWN_ATTRIBUTE)) {
        if (commandMode && surface.readAttribute)
            surface.readAttribute(field.window.number, field.row, field.column, candidate);
        field.attribute = candidate;
        field.fieldFlags |= fieldflag::OWN_ATTRIBUTE;
    }
    control->setAttribute(field.attribute);
    // Key of the control that stood at the same start cell, or 0; prepareFieldControl uses it for
    // a field without a key.
    control->previousKey = rememberedKey;
    control->protectedField = field.isProtected();
    set.controls[std::size_t(index)] = control;
    return 0;
}

int createInitScreenControl(FieldControlSet& set, int index, bool commandMode)
{
    // Any non-zero result skips the showing, even the one that leaves a reused control bound.
    const int r = createFieldControl(set, index, commandMode);
    if (r == 0)
        set.controls[std::size_t(index)]->showControl();
    return r;
}

int resolveFieldOverlaps(FieldControlSet& set, int index)
{
    FieldRecord& field = set.fields[std::size_t(index)];
    ControlList* list = term::currentControlList();
    if (!list)
        return ERR_OUT_OF_MEMORY;
    // collect returns a list of its own, so controls can be removed below without disturbing a
    // walk through the session list. The field counts as one row high here, without wrapping or
    // nesting.
    const auto found = list->collect([&](const LinkedScreenControl& c) {
        return c.screenNum == term::WINDOW_FIELD_OVERLAY && c.commandMode &&
               term::cellsOverlap(c.row, c.column, c.width, c.height, field.row, field.column, field.width, 1);
    });
    for (LinkedScreenControl* c : found) {
        if (set.usedBefore(index, c)) {
            if (set.options.reducedErrorChecking)
                continue;
            // Controls met before this one in the list have already been removed when the error is
            // returned.
            return ERR_OVERLAPPING_FIELDS;
        }
        c->removeFromSession();
    }
    // Unlike createFieldControl, this takes over no text and no earlier key, and the field's
    // attribute is used as it stands.
    ControlSpec spec;
    spec.channel = field.window.number;
    spec.screenNum = term::WINDOW_FIELD_OVERLAY;
    spec.row = field.row;
    spec.column = field.column;
    spec.width = field.width;
    spec.height = 1;
    spec.displayLength = field.width;
    spec.datalen = field.datalen;
    spec.hotKey = field.hotKey;
    spec.controlType = field.controlType;
    spec.group = field.startPosition;
    spec.commandMode = true;
    spec.alignment = term::alignmentFor(field.controlFlags, field.controlType);
    auto* control = new LinkedScreenControl(*list, spec);
    control->flags = newControlFlags(field, set.options);
    control->setAttribute(field.attribute);
    control->protectedField = field.isProtected();
    set.controls[std::size_t(index)] = control;
    return 0;
}

int prepareFieldControl(FieldControlSet& set, int index, bool commandMode, int requestMode,
                        const std::function<int()>& readBack)
{
    FieldRecord& field = set.fields[std::size_t(index)];
    ScreenControl* control = set.controls[std::size_t(index)];
    if (!control)
        return ERR_OUT_OF_MEMORY;
    // In GUI mode a field without a key takes over the one the control had before, provided there
    // is text or input is asked for. A stored -1 counts as no key, and the result goes into the
    // record as well as the control.
    if (set.options.guiMode && field.hotKey == 0 &&
        (control->trimmedDataLength() > 0 || requestMode == term::REQUEST_INPUT)) {
        field.hotKey = control->previousKey == -1 ? 0 : control->previousKey;
        control->setHotKey(field.hotKey);
    }
    // The order of the tests matters: readBack runs only for a label outside an output request
    // whose value was not read back yet. An empty readBack counts as success.
    const bool cut = field.controlType == term::CONTROL_LABEL &&
                     (requestMode == term::REQUEST_OUTPUT || (field.fieldFlags & fieldflag::READ_BACK) ||
                      !readBack || readBack() == 0);
    if (cut) {
        // The head of the chain may differ from the control passed in, so the set's entry is
        // updated before the pieces are looked at.
        ScreenControl* first = term::splitFieldOutput(control);
        set.controls[std::size_t(index)] = first;
        const auto earlier = [&](const ScreenControl& c) { return set.usedBefore(index, &c); };
        // Pieces may land on controls already standing there.
        for (ScreenControl* piece = first; piece;) {
            // The next piece is fetched first because this one may be destroyed below. The kept
            // control has to enter the chain and the set's entry before that, or both would point
            // at a destroyed piece.
            ScreenControl* after = piece->linkedNext();
            ScreenControl* kept = term::replaceCoveredControls(piece, commandMode, earlier);
            if (kept != piece) {
                piece->replaceInChain(kept);
                if (set.controls[std::size_t(index)] == piece)
                    set.controls[std::size_t(index)] = kept;
                piece->destroy();
            }
            piece = after;
        }
        // Read again, since the first piece itself may have been replaced.
        control = set.controls[std::size_t(index)];
    }
    // An extra pass, so that all text pieces are shown before the loop below displays the first
    // piece.
    for (ScreenControl* piece = control; piece; piece = piece->linkedNext())
        if (piece->textPiece)
            piece->showControl();
    for (ScreenControl* piece = control; piece; piece = piece->linkedNext()) {
        piece->showControl();
        if (piece->visible) {
            piece->setAttribute(field.attribute);
            if (piece->nativeControl)
                piece->nativeControl->applyAttributes(field.attribute, piece->windowFacts().attribute);
            else  // cells: the text is then written in the attribute of its first cell
                piece->paintAttribute(piece->scrollOffset, piece->scrollOffset + int(piece->displayLength),
                                      field.attribute);
        }
        const int type = piece->controlType;
        if (type == term::CONTROL_GRID || type == term::CONTROL_LIST || type == term::CONTROL_COMBO ||
            type == term::CONTROL_TOOL_BAR || type == term::CONTROL_COMPONENT)
            continue;
        // The first error ends the loop, leaving the pieces after it without attribute and data.
        if (const int r = piece->displayData())
            return r;
    }
    return 0;
}

CellPoint getFieldCursorCell(const FieldRecord& field, const ScreenControl& control, bool zeroBased)
{
    // The offset may equal displayLength, which is the cell just behind the last one shown. Cursor
    // 25 with scrollOffset 20 gives 5; a cursor scrolled out to the left gives 0.
    const int offset = std::clamp(field.cursor - control.scrollOffset, 0, std::max(int(control.displayLength), 0));
    CellPoint cell{control.row, control.column + float(offset)};
    float across = float(control.windowFacts().columns);
    // A control nested in the screen window over the field's cell wraps at
    // that window's width; its cell is reported in the field's own window.
    CellPoint origin{0, 0};
    NestedCell nested;
    const auto at = controlHooks().nestedWindowAt;
    if (control.screenNum != field.window.number && at && at(field.window.number, field.row, field.column, nested) &&
        nested.window == control.screenNum) {
        across = float(nested.columns);
        // The distance between the two windows' cells: a field at row 10, column 5 over nested
        // cell 2, 1 gives 8, 4, which is added back after wrapping.
        origin = {field.row - nested.row, field.column - nested.column};
    }
    // From column 70 in 80 columns, offset 10 reaches column 80. With displayLength 20 that wraps
    // to column 0 of the next row; with displayLength 10 it is the end position and stays at 80. A
    // width of 0 would never leave the loop, hence the test.
    if (across > 0)
        while (cell.column > across || (cell.column == across && offset != int(control.displayLength))) {
            cell.column -= across;
            cell.row += 1;
        }
    // Comes after the wrapping, because the native control may replace the cell altogether, as the
    // grid does with its row and column.
    if (control.nativeControl)
        control.nativeControl->cursorCellOffset(const_cast<ScreenControl&>(control), cell);
    cell.row += origin.row;
    cell.column += origin.column;
    if (!zeroBased) {
        cell.row += 1;
        cell.column += 1;
    }
    return cell;
}

void placeFieldCaret(FieldControlSet& set, int index, int other, term::FieldsState& state)
{
    const int count = int(set.fields.size());
    if (index < 0 || index >= count)
        return;
    const FieldRecord& field = set.fields[std::size_t(index)];
    const ScreenControl* control = set.controls[std::size_t(index)];
    CellPoint cell{field.row, field.column};
    // Asked for 0-based, because 1 is added for every value at the end.
    if (control && set.options.cursorCellReport)
        cell = getFieldCursorCell(field, *control, true);
    // Without a valid other field the next cell is the same as the cursor cell.
    CellPoint next = cell;
    if (other >= 0 && other < count) {
        const FieldRecord& o = set.fields[std::size_t(other)];
        next = {o.row, o.column};
        if (ScreenControl* oc = set.controls[std::size_t(other)]; oc && oc->nativeControl)
            oc->nativeControl->markCellOffset(*oc, next);
    }
    state.cursorRow = cell.row + 1;
    state.cursorColumn = cell.column + 1;
    state.nextRow = next.row + 1;
    state.nextColumn = next.column + 1;
    state.cursorPosition = field.cursor + 1;
}

// With view 100 and client 50, the area 20 to 40 gives 20 and the area 160 to 180 gives 130. An
// area larger than the view shows its start when it lies ahead, so 160 to 260 gives 160; one that
// already fills the view, such as 80 to 200, leaves it at 100.
int scrollStartToShow(int view, int client, int start, int end)
{
    if (view > start)
        return std::min(view, std::max(start, end - client));
    if (view + client < end)
        return std::max(view, std::min(start, end - client));
    return view;
}

namespace {

// Scrolls the sizer window holding the area so that its rectangle shows.
void scrollIntoView(zqNativeControl& native)
{
    SizerWindow* sizer = native.owner();
    if (!sizer)
        return;
    int unitX = 0, unitY = 0;
    sizer->GetScrollPixelsPerUnit(&unitX, &unitY);
    // No scroll unit on either axis means that the sizer window does not scroll.
    if (unitX <= 0 && unitY <= 0)
        return;
    const PixelRect& r = native.rect();  // unscrolled canvas pixels
    const wxSize client = sizer->GetClientSize();
    const wxPoint units = sizer->GetViewStart();
    // Rounded outward so the whole rectangle is inside the view.
    const auto toUnits = [](int pixels, int from, int unit) {
        if (unit <= 0)
            return from;
        // With a unit of 20 and the view at 5 units (100 pixels), a target of 90 rounds down to 4
        // and one of 110 rounds up to 6. An axis without a unit keeps its position.
        const int before = from * unit;
        return pixels < before ? pixels / unit : (pixels + unit - 1) / unit;
    };
    const int x = toUnits(scrollStartToShow(units.x * unitX, client.GetWidth(), r.x, r.x + r.width), units.x, unitX);
    const int y = toUnits(scrollStartToShow(units.y * unitY, client.GetHeight(), r.y, r.y + r.height), units.y, unitY);
    if (x != units.x || y != units.y)
        sizer->Scroll(x, y);
}

} // namespace

void setCurrentField(ScreenControl& control)
{
    // Done first, so the field becomes current even when there is no native window to scroll to or
    // focus.
    term::setCurrentFieldControl(&control);
    auto* native = dynamic_cast<zqNativeControl*>(control.nativeControl);
    if (!native || !native->window())
        return;
    scrollIntoView(*native);
    setFocusSilently(native->window());
}

int syncCursorFromNativeControl(FieldRecord& field, ScreenControl& control, bool mousePositioning)
{
    if (control.controlType != term::CONTROL_TEXT && control.controlType != term::CONTROL_COMBO)
        return 0;
    long from = 0, to = 0;
    int anchor = -1;
    bool native = false;
    if (auto* text = dynamic_cast<zqNativeTextControl*>(control.nativeControl)) {
        text->GetSelection(&from, &to);
        // Positions in the text box are turned into data indexes before they are compared with
        // datalen or the anchor.
        from = text->dataIndexOf(from);
        to = text->dataIndexOf(to);
        anchor = text->dragAnchor();
        native = true;
    } else if (auto* combo = dynamic_cast<zqNativeComboBoxControl*>(control.nativeControl)) {
        combo->GetSelection(&from, &to);
        native = true;
    }
    if (native) {
        const int a = std::clamp(int(from), 0, field.datalen);
        const int b = std::clamp(int(to), 0, field.datalen);
        // The cursor is the end of the selection that is not the drag anchor. For 3 to 8 with
        // anchor 3 it is 8 and the mark starts at 3; with anchor 8 it is 3. A combo box leaves the
        // anchor at -1, which no clamped value equals, so its cursor is the start.
        field.cursor = a != anchor ? a : b;
        const int other = field.cursor == a ? b : a;
        if (a != b) {
            control.markAnchor = other;
            control.markOther = field.cursor;
        } else {
            control.markAnchor = control.markOther = -1;
        }
        control.cursorPosition = field.cursor;
    }
    // Without mouse positioning the control is not made current; if another one was current, there
    // is none afterwards.
    if (mousePositioning)
        term::setCurrentFieldControl(&control);
    else if (term::currentFieldControl() != &control)
        term::setCurrentFieldControl(nullptr);
    return field.cursor;
}

int transferGridSelection(const FieldRecord& field, const std::string& text, bool guiMode, bool apply)
{
    if (!(field.controlFlags & (controlflag::SEARCH | controlflag::FILTER)) || !guiMode)
        return 0;
    ControlList* list = term::currentControlList();
    // A linked window of -1 stands for the field's own window.
    const int window = field.linkedWindow == -1 ? field.window.number : field.linkedWindow;
    LinkedScreenControl* found = nullptr;
    // The first grid or list in session order that covers the linked cell is taken.
    if (list)
        for (LinkedScreenControl* c = list->head(); c && !found; c = c->sessionNext())
            if (c->screenNum == window &&
                (c->controlType == term::CONTROL_GRID || c->controlType == term::CONTROL_LIST) &&
                term::cellsOverlap(c->row, c->column, c->width, c->height, field.linkedRow, field.linkedColumn, 1, 1))
                found = c;
    if (!found)
        return ERR_SEARCH_WITHOUT_GRID;
    // A control found without multi-cell data behind it is not an error; there is just nothing to
    // search or filter.
    auto* grid = dynamic_cast<term::MultiCellControl*>(term::multiDataOf(found));
    if (!grid || !apply)
        return 0;
    if (field.controlFlags & controlflag::SEARCH)
        grid->searchRows(text);
    else
        grid->applyFilter(text, field.filterColumn, field.gridOperation, field.selectionKind);
    return 0;
}

} // namespace zq::client
