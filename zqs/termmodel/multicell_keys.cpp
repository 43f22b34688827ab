// Keys in grids and lists: the key maps that turn terminal key codes into
// editing actions, and what the control does with the action that ended
// the edit of a cell (moves, edges, in-place editing). Moves only set the
// next position; the next cell resolved applies it.
#include "zqs/termmodel/multicell.h"

#include "zqs/termmodel/keycodes.h"
#include "zqs/termmodel/keyqueue.h"

#include <algorithm>

namespace zq::term {

namespace {

using namespace client;

// Action codes of the field editor and the input loop.
constexpr int ACT_ENTER = 0;
constexpr int ACT_PAGE_UP = 90;
constexpr int ACT_PAGE_DOWN = 91;
constexpr int ACT_ESCAPE = 99;
constexpr int ACT_PREVIOUS = 102;
// In a grid this may cross from the first column to the row before, or leave the control;
// ACT_SELECT_LEFT, used by lists, stops at the first column. ACT_CTRL_RIGHT and ACT_SELECT_RIGHT
// differ in the same way at the last column.
constexpr int ACT_LEFT_OUT = 103;
constexpr int ACT_NEXT = 104;
constexpr int ACT_UP = 105;
constexpr int ACT_DOWN = 106;
constexpr int ACT_ADVANCE = 107;
constexpr int ACT_SELECT_LEFT = 108;
constexpr int ACT_SELECT_RIGHT = 109;
constexpr int ACT_TAB = 110;
constexpr int ACT_BACK_TAB = 111;
constexpr int ACT_HOME = 112;
constexpr int ACT_END = 113;
constexpr int ACT_FIELD_PLUS = 114;
constexpr int ACT_FIELD_MINUS = 115;
constexpr int ACT_CTRL_RIGHT = 116;
constexpr int ACT_WHEEL_UP = 124;
constexpr int ACT_WHEEL_DOWN = 125;
constexpr int ACT_CLICK = 200;
constexpr int ACT_SECOND_CLICK = 201;
constexpr int ACT_MOVED_BY_CLICK = 206;
constexpr int ACT_EDIT_CELL = 207;

constexpr int KEY_CTRL_R = 18;
constexpr int KEY_CTRL_T = 20;
constexpr int KEY_MOUSE_ESCAPE = 0xB300;
constexpr int KEY_CTRL_TAB_ALT = 0xB800;  // Ctrl+Tab as some keyboards report it
constexpr int KEY_CLICK_MOVED = 0xCE00;    // a click that moved the cursor of the field being edited

// Enter settings of the fields configuration (GRIDCURSORMOVE).
constexpr int ENTER_DOWN_WHILE_EDITING = 0;
constexpr int ENTER_DOWN = 1;
constexpr int ENTER_RIGHT = 2;

// Modifier that came with a direction or page key. filterKey turns it into m_shiftSelecting or
// m_ctrlMoving, which handleKey reads afterwards.
enum Flag { NONE, SHIFT, CTRL };

// One entry of the key map. The result becomes filterKey's return value: with 2 the action is
// handed to the caller, with -1 the caller's action is left as it was.
struct KeyAction {
    int action;
    int result;
    Flag flag;
};

// The keys both maps give the same meaning; false for the others.
bool commonKey(int key, bool list, KeyAction& out)
{
    // Lists and grids share the key tables below and differ only in these four direction actions.
    const int left = list ? ACT_SELECT_LEFT : ACT_LEFT_OUT;
    const int right = list ? ACT_SELECT_RIGHT : ACT_CTRL_RIGHT;
    const int up = list ? ACT_UP : ACT_PREVIOUS;
    const int down = list ? ACT_DOWN : ACT_NEXT;
    // Indexed directly by navigation code in the loop at the end, so the order left, right, up,
    // down has to match the codes from NAV_LEFT to NAV_DOWN, starting at 0.
    const int directions[4] = {left, right, up, down};
    switch (key) {
    case KEY_PAGE_UP:
    case KEY_PAGE_DOWN:
    case KEY_ATTENTION:
    case KEY_ESCAPE:
    case KEY_TIMEOUT:
    case KEY_RIGHT_PRESS:
    case KEY_MOUSE_ESCAPE:
    case KEY_LEFT_RELEASE:
    case navigationCode(KEY_ALT_BASE, NAV_PAGE_UP):
    case navigationCode(KEY_ALT_BASE, NAV_PAGE_DOWN): out = {-1, 0, NONE}; return true;
    case KEY_END:
    case navigationCode(KEY_CTRL_BASE, NAV_END):
    case navigationCode(KEY_ALT_BASE, NAV_END): out = {ACT_END, 2, NONE}; return true;
    case KEY_HOME:
    case navigationCode(KEY_CTRL_BASE, NAV_HOME):
    case navigationCode(KEY_ALT_BASE, NAV_HOME): out = {ACT_HOME, 2, NONE}; return true;
    case KEY_SHIFT_TAB:
    case KEY_CTRL_SHIFT_TAB: out = {ACT_BACK_TAB, 2, NONE}; return true;
    case KEY_TAB:
    case KEY_CTRL_TAB:
    case KEY_CTRL_TAB_ALT: out = {ACT_TAB, 2, NONE}; return true;
    case KEY_BACKSPACE:
    case KEY_LEFT: out = {left, 2, NONE}; return true;
    case KEY_RIGHT: out = {right, 2, NONE}; return true;
    case KEY_ENTER:
    case navigationCode(KEY_SHIFT_BASE, NAV_ENTER):
    case navigationCode(KEY_CTRL_BASE, NAV_ENTER):
    case navigationCode(KEY_ALT_BASE, NAV_ENTER): out = {ACT_ENTER, 2, NONE}; return true;
    case KEY_PAD_MINUS: out = {ACT_FIELD_MINUS, 2, NONE}; return true;
    case KEY_PAD_PLUS: out = {ACT_FIELD_PLUS, 2, NONE}; return true;
    case KEY_WHEEL_FORWARD: out = {ACT_WHEEL_UP, 2, NONE}; return true;
    case KEY_WHEEL_BACKWARD: out = {ACT_WHEEL_DOWN, 2, NONE}; return true;
    case KEY_LEFT_PRESS: out = {ACT_CLICK, 2, NONE}; return true;
    case KEY_LEFT_DOUBLE: out = {ACT_SECOND_CLICK, 2, NONE}; return true;
    // Page keys with Shift or Ctrl get an action and a flag here, while plain and Alt page keys
    // are passed on with -1 above.
    case navigationCode(KEY_SHIFT_BASE, NAV_PAGE_UP): out = {ACT_PAGE_UP, 2, SHIFT}; return true;
    case navigationCode(KEY_SHIFT_BASE, NAV_PAGE_DOWN): out = {ACT_PAGE_DOWN, 2, SHIFT}; return true;
    case navigationCode(KEY_CTRL_BASE, NAV_PAGE_UP): out = {ACT_PAGE_UP, 2, CTRL}; return true;
    case navigationCode(KEY_CTRL_BASE, NAV_PAGE_DOWN): out = {ACT_PAGE_DOWN, 2, CTRL}; return true;
    default: break;
    }
    // Arrows with a modifier map to the same action as the plain arrow. Shift and Ctrl are kept as
    // a flag; Alt is dropped, so Alt+Left acts as Left.
    for (int i = NAV_LEFT; i <= NAV_DOWN; ++i) {
        if (key == navigationCode(KEY_SHIFT_BASE, i)) {
            out = {directions[i], 2, SHIFT};
            return true;
        }
        if (key == navigationCode(KEY_CTRL_BASE, i)) {
            out = {directions[i], 2, CTRL};
            return true;
        }
        if (key == navigationCode(KEY_ALT_BASE, i)) {
            out = {directions[i], 2, NONE};
            return true;
        }
    }
    return false;
}

} // namespace

int MultiCellControl::filterKey(FieldRecord& field, int key, int& action)
{
    // Cleared before any branch because several of them return early; otherwise a Shift or Ctrl
    // from the previous key would still affect the next action.
    m_shiftSelecting = false;
    m_ctrlMoving = false;
    const bool list = isList();
    KeyAction a{};
    // The arrow and its control key differ only in a grid: Down gives ACT_NEXT and Ctrl+T gives
    // ACT_DOWN. moveVertical later treats both as one row down.
    if (key == KEY_DOWN || key == KEY_CTRL_T)
        a = {list ? ACT_DOWN : (key == KEY_DOWN ? ACT_NEXT : ACT_DOWN), 2, NONE};
    else if (key == KEY_UP || key == KEY_CTRL_R)
        a = {list ? ACT_UP : (key == KEY_UP ? ACT_PREVIOUS : ACT_UP), 2, NONE};
    else if (list && key == ' ') {
        // Space toggles the row under the cursor, except that with single selection a selected row
        // stays selected. An empty list has no row to look up, and the key is used up either way.
        if (displayRowCount > 0 && displayColCount > 0) {
            const std::int32_t row = displayRowOf(cursorIndex);
            const bool selected = displayRowSelected(row);
            if (!selected)
                selectDisplayRow(row, true);
            else if (!m_singleSelection)
                selectDisplayRow(row, false);
        }
        return 1;
    } else if (key == KEY_CLICK_MOVED && list) {
        // With single selection, a click on a row not yet selected applies the pending position at
        // once, so that restrictSelection runs with the cursor already on the clicked row.
        if (m_singleSelection && validDisplayPosition(displayNextApiCellIndex) &&
            !displayRowSelected(displayRowOf(displayNextApiCellIndex))) {
            applyNextPosition();
            restrictSelection();
        }
        action = ACT_MOVED_BY_CLICK;
        return 2;
    } else if (!commonKey(key, list, a)) {
        // Function keys end the edit with their own number as the action.
        int number = 0;
        if (isFunctionKeyCode(key, &number)) {
            action = number;
            return 2;
        }
        // A list takes no typed text, so other keys are dropped there without a beep.
        if (list)
            return 1;
        if (field.isProtected()) {
            beep();
            return 1;
        }
        action = ACT_EDIT_CELL;
        // The key only starts the editing here. It goes back into the queue so that it is read
        // again once ACT_EDIT_CELL has been handled, and the first typed character is not lost.
        ungetKey(key);
        return 2;
    }
    m_shiftSelecting = a.flag == SHIFT;
    m_ctrlMoving = a.flag == CTRL;
    // For -1 the action is not written, so the caller must look at the return value before using
    // it.
    if (a.result == 2)
        action = a.action;
    return a.result;
}

// ---- actions --------------------------------------------------------------------

int MultiCellControl::moveVertical(int action, bool select)
{
    // The column is kept and the row wraps at both ends: with 10 rows, down from row 9 gives 10
    // and becomes 0, up from row 0 gives -1 and becomes 9. handleKey has already dealt with
    // leaving at the edges, so wrapping is what remains. Any action not listed as up counts as
    // down.
    const std::int32_t row = displayRowOf(cursorIndex), col = displayColOf(cursorIndex);
    const bool up = action == ACT_PREVIOUS || action == ACT_UP || action == ACT_WHEEL_UP;
    std::int32_t target = up ? row - 1 : row + 1;
    if (target < 0)
        target = displayRowCount - 1;
    else if (target >= displayRowCount)
        target = 0;
    moveToCell(target, col, select);
    return 1;
}

// Returns 0 when the control is to be left, 1 when it stays. handleKey passes the same variable
// for both action parameters; the first is taken by value, so writing outAction does not disturb
// the tests.
int MultiCellControl::moveLeft(int action, bool select, int& outAction)
{
    const std::int32_t row = displayRowOf(cursorIndex), col = displayColOf(cursorIndex);
    if (!isList() && action == ACT_LEFT_OUT && col == 0) {
        if (row == 0) {
            if (m_leaveAtEdges) {
                outAction = ACT_ENTER;
                setCellEditing(false);
                return 0;
            }
            // From the very first cell the move wraps to the very last one.
            moveToCell(displayRowCount - 1, displayColCount - 1, select);
        } else {
            moveToCell(row - 1, displayColCount - 1, select);
        }
        return 1;
    }
    // All other cases stay within the row, and at column 0 the cursor does not move.
    moveToCell(row, std::max(col - 1, 0), select);
    return 1;
}

// Mirror of moveLeft. In a grid of 4 rows and 3 columns, row 1 column 2 goes to row 2 column 0,
// while row 3 column 2 leaves the control or wraps to row 0 column 0.
int MultiCellControl::moveRight(int action, bool select, int& outAction)
{
    const std::int32_t row = displayRowOf(cursorIndex), col = displayColOf(cursorIndex);
    if (!isList() && action == ACT_CTRL_RIGHT && col == displayColCount - 1) {
        if (row + 1 < displayRowCount) {
            moveToCell(row + 1, 0, select);
        } else if (m_leaveAtEdges) {
            outAction = ACT_ENTER;
            setCellEditing(false);
            return 0;
        } else {
            moveToCell(0, 0, select);
        }
        return 1;
    }
    moveToCell(row, std::min(col + 1, displayColCount - 1), select);
    return 1;
}

int MultiCellControl::enterKey(int& action, bool select)
{
    // Read before anything below switches editing off, since both the move and the return value
    // depend on it.
    const bool editing = isEditingCell();
    // Without a configuration Enter moves down only if a cell was being edited.
    const int setting = m_config ? m_config->gridCursorMovement : ENTER_DOWN_WHILE_EDITING;
    if (setting == ENTER_RIGHT) {
        // Passing ACT_CTRL_RIGHT makes a grid go on to the next row after the last column; a list
        // stops there. At the last cell of a grid moveRight may return 0 and set the action to
        // leave.
        const int result = moveRight(ACT_CTRL_RIGHT, select, action);
        setCellEditing(false);
        return result;
    }
    if ((setting == ENTER_DOWN_WHILE_EDITING && editing) || setting == ENTER_DOWN)
        moveBy(1, 0, select);
    setCellEditing(false);
    // Only Enter on a cell not being edited leaves the control. Field Plus and Field Minus, and
    // Enter that ends an edit, stay in it.
    return !editing && action == ACT_ENTER ? 0 : 1;
}

// Carries out the action set by filterKey, and relies on the Shift and Ctrl state that call left
// behind. Returns 0 when the control is to be left and 1 when it goes on with the next position;
// action may be rewritten on the way.
int MultiCellControl::handleKey(FieldRecord& field, CellEdit& cell, int& action)
{
    // With no cells there is no position to compute, so the control is left with the action
    // unchanged.
    if (displayRowCount <= 0 || displayColCount <= 0)
        return 0;
    const std::int32_t row = displayRowOf(cursorIndex);
    const bool firstRow = row == 0, lastRow = row == displayRowCount - 1;
    const FieldRecord& edited = cell.record ? *cell.record : field;
    // Either the control, the record of the cell or the field itself can ask for leaving at the
    // edges.
    const bool leave = m_leaveAtEdges || (edited.fieldFlags & fieldflag::LEAVE) || (field.fieldFlags & fieldflag::LEAVE);
    if (leave) {
        // Tested before selecting and moving, because moveVertical would wrap instead. Only the
        // first and last row count here; the left and right edges are handled in moveLeft and
        // moveRight. Home and End leave only from lists, since in a grid they can start editing.
        const bool backOut = firstRow && (action == ACT_PAGE_UP || action == ACT_PREVIOUS || action == ACT_UP ||
                                          action == ACT_WHEEL_UP || (isList() && action == ACT_HOME));
        const bool forwardOut = lastRow && (action == ACT_PAGE_DOWN || action == ACT_NEXT || action == ACT_DOWN ||
                                            action == ACT_ADVANCE || action == ACT_WHEEL_DOWN ||
                                            (isList() && action == ACT_END));
        if (backOut || forwardOut) {
            action = ACT_ENTER;
            setCellEditing(false);
            return 0;
        }
    }
    if (m_shiftSelecting && !m_singleSelection) {
        // A page is one row less than the height, so one row stays in view: height 10 moves 9
        // rows. The minimum of 1 keeps a control of height 1 moving.
        const std::int32_t page = std::max(std::int32_t(field.controlHeight) - 1, 1);
        std::int32_t rows = 0, columns = 0;
        switch (action) {
        case ACT_PAGE_UP: rows = -page; break;
        case ACT_PAGE_DOWN: rows = page; break;
        case ACT_PREVIOUS:
        case ACT_UP: rows = -1; break;
        case ACT_NEXT:
        case ACT_DOWN: rows = 1; break;
        case ACT_LEFT_OUT:
        case ACT_SELECT_LEFT: columns = -1; break;
        case ACT_SELECT_RIGHT:
        case ACT_CTRL_RIGHT: columns = 1; break;
        default: break;
        }
        // Actions without a direction fall through to the normal handling, as do all of them with
        // single selection.
        if (rows || columns) {
            extendSelection(rows, columns);
            setCellEditing(false);
            return 1;
        }
    }
    // Ctrl moves the cursor without asking for the target to be selected.
    const bool select = !m_ctrlMoving;
    int result = 1;
    switch (action) {
    case ACT_ENTER:
    case ACT_FIELD_PLUS:
    case ACT_FIELD_MINUS: return enterKey(action, select);
    case ACT_PAGE_UP:
    case ACT_PAGE_DOWN: {
        const std::int32_t page = std::max(std::int32_t(field.controlHeight) - 1, 1);
        moveBy(action == ACT_PAGE_UP ? -page : page, 0, select);
        break;
    }
    // The action stays ACT_ESCAPE, so the caller can tell this exit from the edge exits, which
    // report ACT_ENTER.
    case ACT_ESCAPE: result = 0; break;
    case ACT_PREVIOUS:
    case ACT_UP:
    case ACT_WHEEL_UP:
    case ACT_NEXT:
    case ACT_DOWN:
    case ACT_ADVANCE:
    case ACT_WHEEL_DOWN: result = moveVertical(action, select); break;
    case ACT_LEFT_OUT:
    case ACT_SELECT_LEFT: result = moveLeft(action, select, action); break;
    case ACT_SELECT_RIGHT:
    case ACT_CTRL_RIGHT: result = moveRight(action, select, action); break;
    case ACT_TAB:
    case ACT_BACK_TAB:
        if (!isEditingCell())
            return 0;  // the field is left; editing stays as it is
        // While a cell is being edited Tab goes to the neighbouring column instead of leaving, and
        // the editing ends below.
        moveBy(0, action == ACT_TAB ? 1 : -1, select);
        break;
    case ACT_HOME:
    case ACT_END:
        if (isList() || isEditingCell()) {
            if (action == ACT_HOME)
                moveTo(0, select);
            else
                moveToCell(displayRowCount - 1, displayColCount - 1, select);
            break;
        }
        // Home and End on a cell not being edited start editing it, the
        // editor's cursor at the start or the end of its text.
        m_editorPosition = action == ACT_HOME ? 0 : EDITOR_AT_END;
        // Rewritten so that the caller sees the start of an edit, not a Home or End. A protected
        // cell gets the same action but editing is switched off.
        action = ACT_EDIT_CELL;
        setCellEditing(!edited.isProtected());
        return 1;
    case ACT_EDIT_CELL:
        // Replaces any position left by an earlier Home or End, which would otherwise carry over
        // into this edit.
        m_editorPosition = -1;
        setCellEditing(!edited.isProtected());
        return 1;
    // The click has already set the position, so only the editing is ended.
    case ACT_MOVED_BY_CLICK: break;
    default: return 0;  // editing is not touched
    }
    // Moves and Escape end the editing of the current cell here. Cases that must keep it or start
    // it return before this point.
    setCellEditing(false);
    return result;
}

} // namespace zq::term
