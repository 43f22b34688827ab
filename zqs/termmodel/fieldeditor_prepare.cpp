// The field editor's preparation of a field: its date text, start cursor,
// data highlight and insert mode, and the status line's mode word.
#include "zqs/shared/attrtext.h"
#include "zqs/termmodel/fielddates.h"
#include "zqs/termmodel/fieldeditor_internal.h"

#include <algorithm>

namespace zq::term {

using namespace client;
namespace fa = fieldaction;

namespace {

// Length to which the status mode text is cut when it is saved before an edit. Putting the text
// back writes this cut copy.
constexpr std::size_t KEPT_MODE_TEXT = 8;

// The mode that needs no announcement under this configuration. showInsertWord compares the actual
// mode with it to choose between the kept text and a mode word, and to choose the word's
// attribute.
bool expectedInsert(const FieldsConfig& config)
{
    return config.insertState != INSERT_SETTING_OFF && config.dataHighlightMode != 0;
}

} // namespace

// ---- preparation --------------------------------------------------------------

void FieldEditor::normaliseDate()
{
    if (m_field.format != FORMAT_DATE)
        return;
    const std::string text = m_control.data.text();
    const bool picker = (m_field.fieldFlags & fieldflag::DATE_PICKER) != 0 || m_config.dateChecking == 1;
    // A day number given with the request bypasses the text in the cells altogether, even if that
    // text is a readable date.
    if (picker && m_request.dayNumber) {
        pickFromValue(*m_request.dayNumber);
        return;
    }
    double days = 0;
    const DateSettings settings = fieldDateSettings(m_config);
    const bool reads = textDateToDays(settings, m_field.picture, text, &days) == 0;
    if (picker) {
        const double chosen = m_view.runDatePicker(m_field, text);
        if (chosen != 0)  // closing the picker keeps what the field held
            days = chosen;
    }
    // Text that cannot be read, with no date picked instead, stays as typed. Text that reads as
    // day 0 still goes on and is shown in its formatted form.
    if (!reads && days == 0)
        return;
    showDate(formatDatePadded(m_config, days, m_field.picture), picker);
}

// The picker opens at the program's value, not at the cells: an INPUT
// FIELDS field may stand over a date an earlier input left there.
void FieldEditor::pickFromValue(double value)
{
    const std::string opened = formatDatePadded(m_config, value, m_field.picture);
    const double chosen = m_view.runDatePicker(m_field, opened);
    const double days = chosen != 0 ? chosen : value;  // closing it keeps the value
    if (days != 0) {
        showDate(formatDatePadded(m_config, days, m_field.picture), true);
        return;
    }
    // No date: the field waits empty, its separators standing.
    if (isBlankDate(m_control.data.text(), m_field.picture))
        return;
    // The text starts out empty and the request is for input, so only the picture's separators are
    // put in. An error falls back to an empty text.
    std::string blank;
    if (formatFieldForDisplay(m_field, {}, REQUEST_INPUT, m_request.format, blank) != 0)
        blank.clear();
    showDate(blank, true);
}

void FieldEditor::showDate(std::string shown, bool picked)
{
    // The cut comes before the comparison, so an over-long date that matches the cells once
    // shortened counts as unchanged.
    if (shown.size() > std::size_t(limit()))
        shown.resize(std::size_t(limit()));
    // Leaving here also skips markChanged: picking the date the field already shows does not count
    // as a change.
    if (shown == m_control.data.text())
        return;
    m_control.setData(shown.data(), int(shown.size()));
    m_control.displayData();
    // What the picker left is what the field is read back as.
    if (picked)
        markChanged();
}

// Sets the starting mode and copies it to the shared insert state. Fixed literals force
// overwriting, since inserting would push characters across positions that have to stand still.
void FieldEditor::decideMode()
{
    if (m_picture.hasFixedLiterals()) {
        m_overwrite = true;
    } else if (fieldsMode()) {
        m_overwrite = !decideInsertMode(m_field, m_config, &m_view);
    } else {
        m_overwrite = true;
    }
    insertModeState().insert = !m_overwrite;
    showInsertWord();
}

void FieldEditor::showInsertWord()
{
    if (!fieldsMode())
        return;
    InsertModeState& s = insertModeState();
    const bool insert = !m_overwrite;
    // In line editing the expected mode shows no word. The kept text is written back only if a
    // word had replaced it, so an untouched status line is left alone.
    if (lineEdit() && insert == expectedInsert(m_config)) {
        if (s.wordShown) {
            m_view.setStatusModeText(m_config.letterAttributes[ATTRIBUTE_SCREEN_S], m_keptModeText);
            s.wordShown = false;
        }
        return;
    }
    const int letter = insert == expectedInsert(m_config) ? ATTRIBUTE_SCREEN_S : ATTRIBUTE_SCREEN_R;
    m_view.setStatusModeText(m_config.letterAttributes[letter], insert ? "INSERT" : "OVER");
    s.wordShown = true;
}

// Flips the mode and remembers it for fields of the same length class. With
// INSERT_SETTING_MIN_LENGTH and a minimum length of 5, a field of 4 stores into shortMode and a
// field of 5 into longMode; dates count as short whatever their length.
void FieldEditor::toggleInsert()
{
    if (m_picture.hasFixedLiterals() || selectMode())
        return;
    m_overwrite = !m_overwrite;
    InsertModeState& s = insertModeState();
    s.insert = !m_overwrite;
    const int mode = m_overwrite ? INSERT_MODE_OVERWRITE : INSERT_MODE_INSERT;
    if (m_config.insertState == INSERT_SETTING_MIN_LENGTH &&
        (m_field.format == FORMAT_DATE || m_field.datalen < m_config.insertMinimumLength))
        s.shortMode = mode;
    else
        s.longMode = mode;
    if (m_config.insertPersistent == INSERT_PERSISTENT)
        m_view.saveInsertModes(s.shortMode, s.longMode);
    showInsertWord();
}

int FieldEditor::prepareAndRun(int& action)
{
    const bool wasEditing = m_control.editing;
    m_control.editing = true;
    normaliseDate();
    // This must be read before decideMode, which may replace the status text with a mode word.
    m_keptModeText = m_view.statusModeText().substr(0, KEPT_MODE_TEXT);

    int start = m_request.startPosition;
    const bool startGiven = start >= 0;
    if (!startGiven)
        start = m_field.startPosition;
    // When the same control is entered again after a keystroke or data change event, editing
    // resumes where the cursor was, overriding the start position from the request or the field.
    if ((m_field.fieldFlags & (fieldflag::DATACHG | fieldflag::KEYSTROKE)) && lastKeystrokeControl() == &m_control &&
        m_control.cursorPosition >= 0)
        start = m_control.cursorPosition;

    m_view.setCurrentField(m_field, m_control);
    if (m_request.caretFlag)
        m_view.showCaret(true);
    m_view.markWindowInput(m_field.window.number, true);

    // The inner max keeps the upper bound from falling below 0, which std::clamp requires.
    int cursor = selectMode() ? 0 : std::clamp(start, 0, std::max(limit(), 0));
    // A cursor beyond the data needs cells to stand on. With 3 characters and a cursor of 6, the
    // length becomes 6 and positions 3 to 5 are filled with blanks.
    if (cursor > dataLength()) {
        const int from = dataLength();
        m_control.data.setLength(cursor);
        std::fill(m_control.data.bytes() + from, m_control.data.bytes() + cursor, ' ');
    }
    m_field.cursor = cursor;
    if (!m_request.guiControls)
        m_control.displayData();
    // Highlighting applies only when neither the request nor the field names a start position;
    // otherwise the caret goes to the computed cursor.
    if (m_config.dataHighlightMode != 0 && fieldsMode() && !startGiven && m_field.startPosition < 0) {
        int end = m_control.trimmedDataLength();
        int caret = end;
        // An empty date is marked over its whole width, its separators
        // included, with the caret where the first digit goes.
        if (m_field.format == FORMAT_DATE && isBlankDate(m_control.data.text(), m_field.picture)) {
            end = std::min(dataLength(), limit());
            caret = 0;
        }
        if (m_request.markingFlag && end > 0)
            m_control.setSelection(0, end, caret);
        placeCursor(caret);
    } else {
        placeCursor(cursor);
    }
    decideMode();

    const int error = run(action);
    // The earlier value is restored instead of false, so a control that was already being edited
    // on entry remains so.
    m_control.editing = wasEditing;

    m_view.markWindowInput(m_field.window.number, false);
    m_view.showCaret(false);
    InsertModeState& s = insertModeState();
    // A word still showing after the run is replaced by the kept text, and the flag is cleared so
    // that the next field starts from a plain status line.
    if (s.wordShown) {
        m_view.setStatusModeText(m_config.letterAttributes[ATTRIBUTE_SCREEN_S], m_keptModeText);
        s.wordShown = false;
    }
    return error;
}


} // namespace zq::term
