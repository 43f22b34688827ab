// The editing operations of the field editor: cursor moves, inserting,
// deleting and blanking text, typing one character, pasting.
#include "zqs/shared/attrtext.h"
#include "zqs/termmodel/datefixer.h"
#include "zqs/termmodel/fieldeditor_internal.h"

#include <algorithm>
#include <cstring>

namespace zq::term {

using namespace client;
namespace fa = fieldaction;

namespace {
constexpr int MAX_PASTE = 1020;
constexpr int MAX_MULTI_LINE_PASTE = 4 * 1024 * 1024;
constexpr int MAX_PASTED_LINE = 2000;
constexpr int TAB_WIDTH = 8;
constexpr int TAB_BLANKS_MAX = 7;
} // namespace

bool decodeNavigationKey(int key, NavKey& out)
{
    for (int base : {KEY_SHIFT_BASE, KEY_CTRL_BASE, KEY_ALT_BASE}) {
        const int index = (key - base) >> 8;
        if (key >= base && (key & 0xFF) == 0 && index <= NAV_PAGE_DOWN) {
            out.base = base;
            out.index = index;
            return true;
        }
    }
    return false;
}

FieldEditor::FieldEditor(FieldEditRequest& request)
    : m_request(request),
      m_field(*request.field),
      m_control(*request.control),
      m_state(*request.state),
      m_config(*request.config),
      m_view(*request.view),
      m_picture(*request.field)
{
}

int FieldEditor::limit() const { return std::min(m_field.datalen, m_control.data.capacity()); }

bool FieldEditor::mayPassEnd() const { return (m_field.controlFlags & controlflag::PAST_END) != 0; }

bool FieldEditor::multiLine() const
{
    return m_request.guiControls && m_control.nativeControl != nullptr && m_control.controlType == CONTROL_TEXT &&
           (m_field.fieldFlags & (fieldflag::ENTER_LF | fieldflag::ENTER_CRLF)) != 0;
}

bool FieldEditor::literalAt(int position, char& out) const
{
    return m_picture.hasFixedLiterals() && m_picture.isLiteralAt(m_field, position, m_control.data.text(), out);
}

void FieldEditor::markChanged()
{
    m_changed = true;
    m_field.fieldFlags |= fieldflag::CHANGED;
}

void FieldEditor::placeCursor(int position)
{
    m_field.cursor = position;
    m_control.setCursorPosition(position);
}

bool FieldEditor::moveCursor(int position)
{
    const int top = (mayPassEnd() || lineEdit()) ? limit() : dataLength();
    if (lineEdit())
        m_field.controlFlags &= ~controlflag::PAST_END;
    if (position < 0 || position > top || position == m_field.cursor)
        return false;
    if (position > dataLength()) {
        // Positions the cursor passes take blanks, or a picture's literals.
        const int from = dataLength();
        m_control.data.setLength(position);
        char* bytes = m_control.data.bytes();
        for (int i = from; i < position; ++i) {
            char literal = ' ';
            bytes[i] = literalAt(i, literal) ? literal : ' ';
        }
        m_control.displayData();
    }
    placeCursor(position);
    return true;
}

void FieldEditor::moveCursorMarking(int position)
{
    position = std::clamp(position, 0, dataLength());
    const int anchor = m_control.isMarked() ? m_control.markAnchor : m_field.cursor;
    m_control.setSelection(anchor, position, position);
    placeCursor(position);
}

bool FieldEditor::growLineField()
{
    const int columns = m_field.window.columns;
    if (!lineEdit() || columns <= 0 || m_field.width >= float(m_field.capacity))
        return false;
    // A field that ends inside its last row may grow within it: it moves up
    // (and the window scrolls) only for a row it did not have.
    auto rowsOf = [columns](float width) { return (int(width) + columns - 1) / columns; };
    const int before = rowsOf(m_field.width);
    m_field.width = std::min(m_field.width + float(columns), float(m_field.capacity));
    m_field.datalen = int(m_field.width);
    const bool newRow = rowsOf(m_field.width) > before;
    FieldData grown(m_field.datalen);
    grown.assign(m_control.data.bytes(), m_control.data.length());
    m_control.takeData(std::move(grown));
    m_control.displayLength = m_field.width;
    if (!newRow)
        return true;
    m_field.row -= 1;
    m_control.row -= 1;
    m_control.height += 1;
    m_control.cellsMoved();
    m_view.lineFieldGrew(m_field);
    return true;
}

bool FieldEditor::insertText(const char* text, int length, bool overwrite)
{
    int needed = overwrite ? std::max(dataLength(), m_field.cursor + length)
                           : std::max(dataLength(), m_field.cursor) + length;
    if ((m_field.fieldFlags & fieldflag::ENTER_CRLF) && multiLine())
        needed += int(std::count(text, text + length, '\n'));
    while (needed > limit() && growLineField()) {
    }
    if (m_field.cursor > dataLength()) {
        const int from = dataLength();
        m_control.data.setLength(std::min(m_field.cursor, limit()));
        std::fill(m_control.data.bytes() + from, m_control.data.bytes() + m_control.data.length(), ' ');
    }
    const int room = overwrite ? limit() - m_field.cursor : limit() - dataLength();
    length = std::min(length, std::max(room, 0));
    if (length <= 0)
        return false;
    if (!m_control.insertData(text, length, m_field.cursor, overwrite, true))
        return false;
    markChanged();
    if (m_field.controlFlags & (controlflag::SEARCH | controlflag::FILTER))
        m_view.searchTextChanged(m_field, m_control);
    const int top = mayPassEnd() ? limit() : dataLength();
    placeCursor(std::min(m_field.cursor + length, top));
    return true;
}

void FieldEditor::deleteRange(int start, int end)
{
    end = std::min(end, dataLength());
    if (start < 0 || start >= end)
        return;
    if (m_control.deleteRange(start, end)) {
        markChanged();
        // A shorter search or filter text widens the list's rows again.
        if (m_field.controlFlags & (controlflag::SEARCH | controlflag::FILTER))
            m_view.searchTextChanged(m_field, m_control);
    }
}

int FieldEditor::blankRange(int start, int end)
{
    int first = -1;
    char* bytes = m_control.data.bytes();
    const std::string shown = m_control.data.text();
    end = std::min(end, dataLength());
    for (int i = std::max(start, 0); i < end; ++i) {
        char literal = ' ';
        if (m_picture.isLiteralAt(m_field, i, shown, literal)) {
            bytes[i] = literal;
            continue;
        }
        bytes[i] = ' ';
        if (first < 0)
            first = i;
    }
    if (first >= 0) {
        markChanged();
        m_control.displayData();
    }
    return first;
}

bool FieldEditor::readsAsValue(const std::string& text)
{
    if (!m_request.format.config || !m_request.format.state)
        return true;
    FieldRecord probe = m_field;
    std::string display = text;
    std::string scratch;
    double number = 0;
    FieldDatum datum;
    const bool numeric = m_field.dataType == DATATYPE_NUMERIC || m_field.format == FORMAT_PIC;
    if (numeric) {
        datum.number = &number;
    } else {
        datum.isString = true;
        datum.text = &scratch;
        datum.capacity = std::uint32_t(std::max(m_field.capacity, m_field.datalen));
    }
    return readFieldFromDisplay(probe, datum, display, false, false, m_request.format) == 0;
}

// The keypad's decimal key types the decimal separator into a field that
// reads a number: with the decimal comma its '.' would be skipped as a
// thousands separator and -12.5 read as -1.25. Every other field, and the
// main keyboard's '.', keep the character.
int FieldEditor::keypadDecimalAsSeparator(int key)
{
    if (key != '.' || !m_request.format.config || !m_request.format.state)
        return key;
    const bool number = m_field.dataType == DATATYPE_NUMERIC || m_field.format == FORMAT_N ||
                        m_field.format == FORMAT_PIC;
    if (!number || m_field.format == FORMAT_DATE || !m_view.keyFromKeypadDecimal())
        return key;
    return static_cast<unsigned char>(
        fieldNumberSettings(*m_request.format.config, *m_request.format.state).decimalSeparator);
}

void FieldEditor::typeChar(int character, bool fromKeyboard)
{
    const int accepted = validateFieldChar(m_picture, m_field, m_field.cursor, character);
    if (accepted == 255) {
        m_view.beep();
        return;
    }
    const char c = char(accepted);
    const bool insert = !m_overwrite || m_insertOnce;
    m_insertOnce = false;
    if (m_field.format == FORMAT_DATE && insert) {
        const int end = std::min(datePicturePartEnd(m_field.picture, m_field.cursor), limit());
        const char* bytes = m_control.data.bytes();
        if (end <= m_field.cursor || !(dataLength() < end || bytes[end - 1] == ' ' || bytes[end - 1] == '-')) {
            m_view.beep();
            return;
        }
        std::string part(bytes + m_field.cursor, std::size_t(std::max(0, std::min(end, dataLength()) - m_field.cursor)));
        part.insert(part.begin(), c);
        part.resize(std::size_t(end - m_field.cursor), ' ');
        const int at = m_field.cursor;
        if (insertText(part.data(), int(part.size()), true))
            placeCursor(at + 1);
        return;
    }
    const int trimmed = m_control.trimmedDataLength();
    if (fromKeyboard && m_picture.editsByPicture() && trimmed < m_field.datalen &&
        (m_field.format == FORMAT_FMT || m_field.format == FORMAT_PIC || m_field.dataType == DATATYPE_NUMERIC)) {
        std::string copy = m_control.data.text();
        const std::size_t at = std::size_t(m_field.cursor);
        if (copy.size() < at)
            copy.resize(at, ' ');
        if (insert || at >= copy.size())
            copy.insert(at, 1, c);
        else
            copy[at] = c;
        if (copy.size() > std::size_t(m_field.datalen))
            copy.resize(std::size_t(m_field.datalen));
        if (!readsAsValue(copy)) {
            m_view.beep();
            return;
        }
    }
    const bool appending = m_field.cursor >= dataLength();
    if (!insertText(&c, 1, !insert)) {
        m_view.beep();
        return;
    }
    if (appending && (m_field.fieldFlags & (fieldflag::DATACHG | fieldflag::KEYSTROKE))) {
        m_view.sendKeystrokeValue(character);
        endWith(fa::KEYSTROKE_APPEND);
        return;
    }
    if (m_field.cursor >= m_field.datalen) {
        if (lineEdit()) {
            growLineField();
        } else if (m_field.fieldFlags & fieldflag::ADVANCE) {
            m_state.fkey = fa::ADVANCE;
            endWith((m_field.fieldFlags & fieldflag::CHGEXIT) ? fa::ENTER : fa::ADVANCE);
        }
        return;
    }
    completeCombo();
}

void FieldEditor::completeCombo()
{
    if (!m_control.nativeControl || m_control.controlType != CONTROL_COMBO || dataLength() == 0)
        return;
    const std::string typed = m_control.data.text().substr(0, std::size_t(m_field.cursor));
    std::string item;
    if (typed.empty() || !m_view.comboItemStartingWith(m_field, m_control, typed, item) ||
        item.size() <= typed.size())
        return;
    if (item.size() > std::size_t(limit()))
        item.resize(std::size_t(limit()));
    m_control.setData(item.data(), int(item.size()));
    m_control.displayData();
    m_control.setSelection(int(item.size()), int(typed.size()), int(typed.size()));
}

void FieldEditor::paste()
{
    std::string text;
    if (!m_view.readClipboard(text) || text.empty())
        return;
    const bool multi = multiLine();
    if (!multi && text.size() > std::size_t(MAX_PASTE))
        text.resize(MAX_PASTE);
    const std::size_t lineEnd = text.find_first_of("\r\n");
    const bool severalLines = classifyClipboardText(text) == 2;
    if (severalLines && multi) {
        if (text.size() > std::size_t(MAX_MULTI_LINE_PASTE))
            text.resize(MAX_MULTI_LINE_PASTE);
        text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
        insertText(text.data(), int(text.size()), m_overwrite && !m_insertOnce);
        m_insertOnce = false;
        return;
    }
    if (severalLines && !lineEdit()) {
        endWith(fa::MULTI_LINE_PASTE);
        return;
    }
    if (lineEnd != std::string::npos)
        text.resize(lineEnd);
    pasteLine(text, m_overwrite && !m_insertOnce);
    completeCombo();
}

// One line at the cursor: each character as if typed (refused ones
// dropped); in a field edited by its picture the literals take their own
// positions, consuming a matching character of the line, and the line
// overwrites.
void FieldEditor::pasteLine(const std::string& line, bool overwrite)
{
    std::string accepted;
    int position = m_field.cursor;
    std::size_t next = 0;
    const bool byPicture = m_picture.editsByPicture();
    while (next < line.size() && position < limit()) {
        char literal = 0;
        if (byPicture && literalAt(position, literal)) {
            accepted.push_back(literal);
            ++position;
            if (line[next] == literal)
                ++next;
            continue;
        }
        const int c = validateFieldChar(m_picture, m_field, position, static_cast<unsigned char>(line[next++]));
        if (c == 255)
            continue;
        accepted.push_back(char(c));
        ++position;
    }
    if (!accepted.empty())
        insertText(accepted.data(), int(accepted.size()), byPicture || overwrite);
    m_insertOnce = false;
}

// A field edited by its picture keeps its literals; its line overwrites it
// from the start.
void FieldEditor::clearForPaste()
{
    if (!m_picture.editsByPicture() && m_control.truncateData(0))
        markChanged();
    placeCursor(0);
}

void FieldEditor::pasteDate(double days)
{
    std::string shown = formatDatePadded(m_config, days, m_field.picture);
    if (shown.size() > std::size_t(limit()))
        shown.resize(std::size_t(limit()));
    m_control.setData(shown.data(), int(shown.size()));
    m_control.displayData();
    markChanged();
    placeCursor(std::min(m_field.cursor, dataLength()));
}

int classifyClipboardText(const std::string& text)
{
    if (text.empty())
        return 0;
    const std::size_t end = text.find_first_of("\r\n");
    if (end == std::string::npos)
        return 1;
    return text.find_first_not_of("\r\n", end) == std::string::npos ? 1 : 2;
}

bool readClipboardLine(const std::string& text, std::size_t& position, std::string& line)
{
    line.clear();
    if (position >= text.size())
        return false;
    while (position < text.size() && text[position] != '\n' && text[position] != '\r') {
        const char c = text[position++];
        if (line.size() >= std::size_t(MAX_PASTED_LINE))
            continue;
        if (c == '\t')
            line.append(std::size_t(std::min(TAB_BLANKS_MAX, TAB_WIDTH - int(line.size()) % TAB_WIDTH)), ' ');
        else
            line.push_back(c);
    }
    if (line.size() > std::size_t(MAX_PASTED_LINE))
        line.resize(std::size_t(MAX_PASTED_LINE));
    if (position < text.size() && text[position] == '\r')
        ++position;
    if (position < text.size() && text[position] == '\n')
        ++position;
    return true;
}

int pasteIntoFields(const std::vector<PasteTarget>& targets, int first, const std::string& whole,
                    FieldEditRequest& shared, std::vector<int>* filled)
{
    // The same share of the clipboard as a paste into one field.
    const std::string text = whole.substr(0, std::size_t(MAX_PASTE));
    std::size_t position = 0;
    std::string line;
    int pasted = 0;
    int index = std::max(first, 0);
    const bool clearFirst = targets.size() > 1;
    while (index < int(targets.size()) && readClipboardLine(text, position, line)) {
        while (index < int(targets.size()) &&
               (targets[std::size_t(index)].takesNoText || targets[std::size_t(index)].field->isProtected()))
            ++index;
        if (index >= int(targets.size()))
            break;
        FieldEditRequest request = shared;
        request.field = targets[std::size_t(index)].field;
        request.control = targets[std::size_t(index)].control;
        FieldEditor editor(request);
        if (clearFirst)
            editor.clearForPaste();
        double days = 0;
        if (request.field->format == FORMAT_DATE && line.size() > 5 &&
            request.view->readClipboardDate(line, pasted, days))
            editor.pasteDate(days);
        else
            editor.pasteLine(line, false);
        if (filled)
            filled->push_back(index);
        ++pasted;
        ++index;
    }
    return pasted;
}

} // namespace zq::term
