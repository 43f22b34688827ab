// The field editor's key loop: keys read, filtered and applied.
#include "zqs/shared/attrtext.h"
#include "zqs/shared/errnums.h"
#include "zqs/termmodel/datefixer.h"
#include "zqs/termmodel/fieldeditor_internal.h"

#include <algorithm>

namespace zq::term {

using namespace client;
namespace fa = fieldaction;

namespace {
constexpr int EXIT_STYLE_EDGE = 40;
constexpr int LINE_EDIT_TAB = 7;
} // namespace

const ScreenControl*& lastKeystrokeControl()
{
    static const ScreenControl* control = nullptr;
    return control;
}

CellPoint FieldEditorView::cursorCell(const FieldRecord& field, const ScreenControl& control)
{
    return control.cellOfDataPosition(field.cursor);
}

// ---- key loop -------------------------------------------------------------------

int FieldEditor::run(int& action)
{
    m_action = fa::NONE;
    m_error = 0;
    m_state.fkey = -1;
    m_entryData = m_control.data.text();
    m_entryCursor = m_field.cursor;
    m_entryAnchor = m_control.markAnchor;
    m_entryOther = m_control.markOther;

    bool helpShown = m_request.helpShown ? *m_request.helpShown : false;
    if (!m_request.helpText.empty() && !helpShown && !m_request.pictureControl &&
        m_config.userLevel >= static_cast<unsigned char>(m_request.helpText[0])) {
        const int error = m_view.openHelp(m_field, m_request.helpText);
        if (error != 0) {
            action = fa::ENTER;
            return error;
        }
        helpShown = true;
        if (m_request.helpShown)
            *m_request.helpShown = true;
    }

    while (m_action == fa::NONE) {
        const bool keystrokeField = (m_field.fieldFlags & fieldflag::KEYSTROKE) != 0;
        if (m_keyRead && m_changed && (m_field.fieldFlags & (fieldflag::DATACHG | fieldflag::KEYSTROKE))) {
            m_view.sendKeystrokeValue(m_lastKey);
            lastKeystrokeControl() = &m_control;
            endWith(fa::DATA_CHANGED);
            break;
        }
        if (m_keyRead && keystrokeField && m_state.fkey == -1) {
            m_view.sendKeystrokeValue(m_lastKey);
            lastKeystrokeControl() = &m_control;
            endWith(fa::KEYSTROKE_OTHER);
            break;
        }
        m_changed = false;
        if (m_config.rowColumnDisplay != 0) {
            const CellPoint cell = m_view.cursorCell(m_field, m_control);
            char text[32];
            std::snprintf(text, sizeof text, "%2d:%02d", int(cell.row) + 1, int(cell.column) + 1);
            m_view.setStatusCursorText(m_config.letterAttributes[ATTRIBUTE_SCREEN_S], text);
        }
        // Literals are stepped over; a picture of literals only can bounce
        // between its ends, so the steps per key are bounded.
        if (m_skips <= 2 * std::max(limit(), 0) + 2 && skipLiteral()) {
            ++m_skips;
            continue;
        }
        m_skips = 0;
        int key = m_view.readKey(m_request.wait);
        m_keyRead = true;
        m_state.fkey = -1;  // what the last key reports, if anything
        if (m_config.option46 != 0 && key == KEY_PAD_MINUS)
            key = '-';
        else if (m_config.option46 != 0 && key == KEY_PAD_PLUS)
            key = '+';
        if (key == KEY_ABORTED) {
            fail(ERR_SHUTTING_DOWN_CLIENT);
            break;
        }
        if (key == KEY_ATTENTION_BREAK) {
            fail(ERR_ATTENTION);
            break;
        }
        if (key == KEY_WAKE_UP) {
            fail(ERR_DEBUGGER_BREAK);
            break;
        }
        m_lastKey = key;
        if (NativeView* native = m_control.nativeControl) {
            int mapped = fa::NONE;
            const int filtered = native->filterKey(m_field, key, &mapped);
            if (filtered == 2) {
                if (mapped != fa::NONE)
                    endWith(mapped);
                continue;
            }
            if (filtered == 1)
                continue;  // the control used the key up
        }
        if (m_field.fieldFlags & fieldflag::LABEL) {
            int mapped = fa::NONE;
            const int kind = mapKeyToFieldAction(key, mapped);
            if (kind == 0)
                applyKey(key);
            else if (kind == 2)
                endWith(mapped);
            continue;
        }
        if (fieldsMode() && handleMarkingKey(key))
            continue;
        if (m_control.isMarked() && handleMarkedEdit(key))
            continue;
        applyKey(key);
    }
    if (m_state.fkey == -1)
        m_state.fkey = m_action;
    action = m_action;
    return m_error;
}

bool FieldEditor::skipLiteral()
{
    char literal = 0;
    if (m_control.isMarked() || !literalAt(m_field.cursor, literal))
        return false;
    NavKey nav;
    const bool navKey = decodeNavigationKey(m_lastKey, nav);
    const bool leftward = m_lastKey == KEY_SHIFT_TAB || m_lastKey == KEY_UP || m_lastKey == KEY_LEFT ||
                          m_lastKey == KEY_CTRL_R || m_lastKey == KEY_BACKSPACE ||
                          (navKey && nav.index == NAV_UP);
    const int target = m_field.cursor + (leftward ? -1 : 1);
    if (target < 0 || target > limit()) {
        // A literal at an edge: step the other way, or stay when there is
        // nowhere to go.
        const int back = m_field.cursor + (leftward ? 1 : -1);
        if (back < 0 || back > limit())
            return false;
        m_lastKey = leftward ? KEY_RIGHT : KEY_LEFT;
        return moveCursor(back);
    }
    if (target > dataLength() && !leftward) {
        const int from = dataLength();
        m_control.data.setLength(target);
        for (int i = from; i < target; ++i) {
            char c = ' ';
            m_control.data.bytes()[i] = literalAt(i, c) ? c : ' ';
        }
    }
    placeCursor(target);
    return true;
}

bool FieldEditor::handleMarkingKey(int key)
{
    if (m_request.guiControls && key >= KEY_LEFT_PRESS && key <= KEY_CTRL_TAB)
        return false;
    if (key == KEY_CTRL_INSERT) {
        m_control.copyMarkedText();
        return true;
    }
    if (key == KEY_SHIFT_DELETE) {
        m_control.copyMarkedText();
        if (m_control.isMarked())
            handleMarkedEdit(KEY_DELETE);
        else
            applyKey(KEY_DELETE);
        return true;
    }
    NavKey nav;
    if (!decodeNavigationKey(key, nav) || nav.base != KEY_SHIFT_BASE)
        return false;
    const int cursor = m_field.cursor;
    const int across = std::max(1, m_field.window.columns);
    const bool multi = multiLine();
    switch (nav.index) {
    case NAV_LEFT: moveCursorMarking(cursor - 1); return true;
    case NAV_RIGHT: moveCursorMarking(cursor + 1); return true;
    case NAV_UP: moveCursorMarking(multi ? moveByLines(cursor, -1) : cursor - across); return true;
    case NAV_DOWN: moveCursorMarking(multi ? moveByLines(cursor, 1) : cursor + across); return true;
    case NAV_HOME: moveCursorMarking(multi ? lineStart(cursor) : 0); return true;
    case NAV_END: moveCursorMarking(multi ? lineEnd(cursor) : dataLength()); return true;
    case NAV_PAGE_UP:
    case NAV_PAGE_DOWN:
        if (!multi)
            return false;
        moveCursorMarking(moveByLines(cursor, (nav.index == NAV_PAGE_UP ? -1 : 1) *
                                                  std::max(1, int(m_control.height) - 1)));
        return true;
    default: return false;
    }
}

bool FieldEditor::typedCharacter(int key) const
{
    if (key >= 32 && key <= 254)
        return true;
    return key >= 1 && key <= 31 && m_config.option2 != 0;
}

bool FieldEditor::handleMarkedEdit(int key)
{
    const bool editing = key == KEY_DELETE || key == KEY_BACKSPACE || key == KEY_PAD_MINUS || key == KEY_PAD_PLUS ||
                         key == KEY_SHIFT_INSERT || (typedCharacter(key) && !selectMode());
    if (!editing) {
        // Any other key drops the mark and then acts as usual.
        m_control.setSelection(0, 0, m_field.cursor);
        m_markJustRemoved = true;
        return false;
    }
    const int start = m_control.markStart();
    const int end = m_control.markEnd();
    m_control.setSelection(0, 0, start);
    if (m_picture.hasFixedLiterals()) {
        const int first = blankRange(start, end);
        placeCursor(first >= 0 ? first : start);
    } else {
        deleteRange(start, end);
        placeCursor(std::min(start, dataLength()));
        m_insertOnce = true;
    }
    return key == KEY_DELETE || key == KEY_BACKSPACE;
}

int FieldEditor::hotKeyNumber() const
{
    int number = 0;
    return isFunctionKeyCode(m_field.hotKey, &number) ? number : 0;
}

int FieldEditor::lineStart(int position) const
{
    const std::string& text = m_control.data.text();
    const std::size_t at = text.rfind('\n', position > 0 ? std::size_t(position - 1) : std::string::npos);
    return position <= 0 || at == std::string::npos ? 0 : int(at) + 1;
}

int FieldEditor::lineEnd(int position) const
{
    const std::string text = m_control.data.text();
    const std::size_t at = text.find('\n', std::size_t(std::max(position, 0)));
    return at == std::string::npos ? int(text.size()) : int(at);
}

// The position lines below (negative: above) at the same column, clipped to
// that line's end; the position itself when there is no such line.
int FieldEditor::moveByLines(int position, int lines) const
{
    const int column = position - lineStart(position);
    int start = lineStart(position);
    const int length = dataLength();
    for (; lines > 0; --lines) {
        const int end = lineEnd(start);
        if (end >= length)
            break;
        start = end + 1;
    }
    for (; lines < 0; ++lines) {
        if (start == 0)
            break;
        start = lineStart(start - 1);
    }
    return std::min(start + column, lineEnd(start));
}

void FieldEditor::undo()
{
    m_control.setData(m_entryData.data(), int(m_entryData.size()));
    m_control.displayData();
    m_control.setSelection(m_entryAnchor, m_entryOther, m_entryCursor);
    placeCursor(m_entryCursor);
    markChanged();
}

void FieldEditor::help()
{
    bool shown = m_request.helpShown ? *m_request.helpShown : false;
    if (!m_request.helpText.empty() && !shown && !m_view.helpWindowOpen()) {
        const int error = m_view.openHelp(m_field, m_request.helpText);
        if (error != 0) {
            fail(error);
            return;
        }
        if (m_request.helpShown)
            *m_request.helpShown = true;
        return;
    }
    endWith(fa::HELP);
}

void FieldEditor::openPicker()
{
    const double days = m_view.runDatePicker(m_field, m_control.data.text());
    if (days == 0)
        return;
    std::string shown = formatDatePadded(m_config, days, m_field.picture);
    if (shown.size() > std::size_t(limit()))
        shown.resize(std::size_t(limit()));
    m_control.setData(shown.data(), int(shown.size()));
    m_control.displayData();
    markChanged();
    placeCursor(std::min(m_field.cursor, dataLength()));
}

void FieldEditor::applyNavigation(const NavKey& nav, int key)
{
    const bool alt = nav.base == KEY_ALT_BASE;
    switch (nav.index) {
    case NAV_PAGE_UP: endWith(fa::PAGE_UP); return;
    case NAV_PAGE_DOWN: endWith(fa::PAGE_DOWN); return;
    case NAV_DOWN:
        if (alt && m_field.format == FORMAT_DATE) {
            openPicker();
            return;
        }
        if (alt) {
            applyKey(KEY_DOWN);
            return;
        }
        endWith(selectMode() ? fa::DOWN : fa::NEXT);
        return;
    case NAV_UP: endWith(selectMode() ? fa::UP : fa::PREVIOUS); return;
    case NAV_RIGHT:
        endWith(selectMode() ? fa::SELECT_RIGHT : m_config.option37 ? fa::NEXT : fa::CTRL_RIGHT);
        return;
    case NAV_LEFT: endWith(selectMode() ? fa::SELECT_LEFT : fa::LEFT_OUT); return;
    case NAV_ENTER:
        m_state.fkey = m_request.hotKeyAsFkey ? hotKeyNumber() : 0;
        endWith(fa::ENTER);
        return;
    default: return;
    }
}

// Home and End; the line of a multi-line field counts for the plain keys only.
void FieldEditor::homeKey(bool plain)
{
    const int cursor = m_field.cursor;
    if (m_field.fieldFlags & fieldflag::HOME_END_EXIT)
        endWith(fa::FLAG_HOME);
    else if (plain && multiLine() && cursor != lineStart(cursor))
        moveCursor(lineStart(cursor));
    else if (cursor == 0)
        endWith(fa::HOME);
    else
        moveCursor(0);
}

void FieldEditor::endKey(bool plain, bool markRemoved)
{
    const int cursor = m_field.cursor;
    if (m_field.fieldFlags & fieldflag::HOME_END_EXIT)
        endWith(fa::FLAG_END);
    else if (selectMode())
        endWith(fa::END);
    else if (plain && multiLine() && cursor != lineEnd(cursor))
        moveCursor(lineEnd(cursor));
    else if (cursor >= dataLength() && !markRemoved)
        endWith(fa::END);
    else
        moveCursor(dataLength());
}

void FieldEditor::applyKey(int key)
{
    const bool markRemoved = m_markJustRemoved;
    m_markJustRemoved = false;
    const bool multi = multiLine();
    const int cursor = m_field.cursor;
    NavKey nav;
    if (decodeNavigationKey(key, nav)) {
        if (nav.index == NAV_HOME)
            homeKey(false);
        else if (nav.index == NAV_END)
            endKey(false, markRemoved);
        else
            applyNavigation(nav, key);
        return;
    }
    switch (key) {
    case KEY_CTRL_A: fail(ERR_ATTENTION); return;
    case KEY_PAGE_UP:
    case KEY_PAGE_DOWN:
        if (multi) {
            const int page = std::max(1, int(m_control.height) - 1);
            moveCursor(moveByLines(cursor, key == KEY_PAGE_UP ? -page : page));
            return;
        }
        endWith(key == KEY_PAGE_UP ? fa::PAGE_UP : fa::PAGE_DOWN);
        return;
    case KEY_BACKSPACE:
    case KEY_LEFT:
        if (m_state.exitStyle == EXIT_STYLE_EDGE && cursor == 0) {
            endWith(fa::EXIT_LEFT);
            return;
        }
        if (selectMode()) {
            endWith(fa::SELECT_LEFT);
            return;
        }
        if (cursor == 0) {
            if (key == KEY_LEFT)
                endWith(fa::LEFT_OUT);
            else
                m_view.beep();
            return;
        }
        moveCursor(cursor - 1);
        if (key == KEY_BACKSPACE) {
            char literal = 0;
            if (m_picture.hasFixedLiterals()) {
                if (!literalAt(m_field.cursor, literal))
                    blankRange(m_field.cursor, m_field.cursor + 1);
            } else {
                deleteRange(m_field.cursor, m_field.cursor + 1);
            }
        }
        return;
    case KEY_DELETE:
        if (selectMode())
            return;
        if (m_picture.hasFixedLiterals()) {
            char literal = 0;
            if (!literalAt(cursor, literal))
                blankRange(cursor, cursor + 1);
        } else {
            deleteRange(cursor, cursor + 1);
        }
        return;
    case KEY_TAB:
    case KEY_CTRL_TAB:
        if (lineEdit()) {
            moveCursor(std::min(cursor + LINE_EDIT_TAB, dataLength()));
        } else if (key == KEY_TAB && multi) {
            const char tab = '\t';
            insertText(&tab, 1, m_overwrite);
        } else {
            endWith(fa::TAB);
        }
        return;
    case KEY_SHIFT_TAB:
    case KEY_CTRL_SHIFT_TAB:
        if (lineEdit())
            moveCursor(cursor < 8 ? 0 : cursor - LINE_EDIT_TAB);
        else if (!(key == KEY_SHIFT_TAB && multi))
            endWith(fa::BACK_TAB);
        return;
    case KEY_DOWN:
        if (multi && lineEnd(cursor) < dataLength()) {
            moveCursor(moveByLines(cursor, 1));
            return;
        }
        endWith(selectMode() ? fa::DOWN : fa::NEXT);
        return;
    case KEY_UP:
        if (multi && lineStart(cursor) > 0) {
            moveCursor(moveByLines(cursor, -1));
            return;
        }
        endWith(selectMode() ? fa::UP : fa::PREVIOUS);
        return;
    case KEY_RIGHT:
        if (selectMode() && m_state.exitStyle != EXIT_STYLE_EDGE) {
            endWith(fa::SELECT_RIGHT);
            return;
        }
        if (moveCursor(cursor + 1))
            return;
        if (m_state.exitStyle == EXIT_STYLE_EDGE)
            endWith(fa::EXIT_RIGHT);
        else if (selectMode())
            endWith(fa::SELECT_RIGHT);
        else if (!lineEdit())
            m_state.fkey = m_config.option37 ? fa::NEXT : fa::CTRL_RIGHT;
        return;
    case KEY_ENTER:
        if (multi) {
            const char lf = '\n';
            insertText(&lf, 1, false);
            return;
        }
        applyNavigation(NavKey{KEY_CTRL_BASE, NAV_ENTER}, key);
        return;
    case KEY_PAD_MINUS:
    case KEY_PAD_PLUS:
        if (lineEdit()) {
            endWith(fa::ENTER);
            return;
        }
        if (fieldsMode() && cursor < dataLength() && m_control.truncateData(cursor))
            markChanged();
        endWith(key == KEY_PAD_MINUS ? fa::FIELD_MINUS : fa::FIELD_PLUS);
        return;
    case KEY_INSERT: toggleInsert(); return;
    case KEY_CTRL_R: endWith(fa::UP); return;
    case KEY_CTRL_T: endWith(fa::DOWN); return;
    case KEY_SHIFT_INSERT:
        if (fieldsMode())
            paste();
        return;
    case KEY_HOME: homeKey(true); return;
    case KEY_END: endKey(true, markRemoved); return;
    case KEY_ATTENTION:  // Ctrl+Y
    case KEY_RIGHT_PRESS: help(); return;
    case KEY_COMBO_ESCAPE: undo(); return;  // Ctrl+Z
    case KEY_ESCAPE:
    case KEY_MOUSE_ESCAPE: endWith(fa::ESCAPE); return;
    case KEY_TIMEOUT: endWith(fa::TIMEOUT); return;
    case KEY_WHEEL_FORWARD:
    case KEY_WHEEL_BACKWARD:
        if (multi) {
            moveCursor(moveByLines(cursor, key == KEY_WHEEL_FORWARD ? -1 : 1));
            return;
        }
        endWith(key == KEY_WHEEL_FORWARD ? fa::WHEEL_UP : fa::WHEEL_DOWN);
        return;
    case KEY_LEFT_PRESS: endWith(fa::CLICK); return;
    case KEY_LEFT_DOUBLE:
        m_state.fkey = hotKeyNumber();
        endWith(fa::SECOND_CLICK);
        return;
    case KEY_LEFT_RELEASE: {
        const int position = m_view.nativeCursor(m_control);
        if (position >= 0)
            moveCursor(std::min(position, limit()));
        return;
    }
    case KEY_MOUSE_NOTHING:
    case KEY_RIGHT_DOUBLE:
    case KEY_ESC_TYPED: return;
    default: break;
    }
    int number = 0;
    if (isFunctionKeyCode(key, &number)) {
        endWith(number);
        return;
    }
    applyCharacter(key);
}

void FieldEditor::applyCharacter(int key)
{
    if (selectMode() && m_field.format != FORMAT_PIC) {
        if (key > 32 && key <= 255)
            endWith(fa::SELECT_CHARACTER + key);
        return;
    }
    if (!typedCharacter(key))
        return;
    typeChar(keypadDecimalAsSeparator(key), true);
}

} // namespace zq::term
