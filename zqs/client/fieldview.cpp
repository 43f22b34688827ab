/*
 * Gives the field editor its access to the terminal: keyboard, bell, caret, status line, help,
 * date picker, clipboard and insert modes. The methods are thin and pass their work to free
 * functions of the client, while windowAction serves those that act on a window by number. The
 * view's own state used here is the window number, the note that a key was read, and the flag that
 * a help pop-up is open.
 */
#include "zqs/client/fieldview.h"

#include "zqs/client/datepicker.h"
#include "zqs/client/fieldhelp.h"
#include "zqs/client/mainframe.h"
#include "zqs/client/remote.h"
#include "zqs/client/screenwindows.h"
#include "zqs/client/sessions.h"
#include "zqs/client/termcore.h"
#include "zqs/controls/combocontrol.h"
#include "zqs/controls/fieldcontrol.h"
#include "zqs/shared/actions.h"
#include "zqs/termmodel/fieldsconfig.h"
#include "zqs/termmodel/statusmodel.h"
#include "zqs/windows/clipboard.h"
#include "zqs/windows/screenactions.h"
#include "zqs/windows/settings.h"

namespace zq::client {

namespace {

// These two are indexes into the status record's texts; the third is a length in characters.
constexpr int STATUS_MODE_FIELD = 0;
constexpr int STATUS_CURSOR_FIELD = 7;
constexpr int STATUS_MODE_WIDTH = 8;

} // namespace

void windowAction(int number, int action, int value)
{
    // An unknown window number is ignored without a report.
    ScreenWindowChannel* w = findWindowChannel(number);
    if (!w)
        return;
    ScreenActionArgs a;
    a.action = action;
    // The value goes into both members, so an action finds it in whichever of the two it reads.
    a.column = float(value);
    a.value = value;
    performScreenAction(w, a);
}

int TerminalFieldView::readKey(int waitSeconds)
{
    // Set before the wait, so it holds even if no key arrives in time.
    m_keyRead = true;
    return keyboardRoutine(4, waitSeconds);
}

bool TerminalFieldView::keyFromKeypadDecimal() { return terminalKeyFromKeypadDecimal(); }

void TerminalFieldView::beep() { ringScreenBell(); }

void TerminalFieldView::markWindowInput(int window, bool busy)
{
    // The flag is inverted: busy sends 0 and ready sends 1.
    windowAction(window, SCREEN_STATUS_FLAG, busy ? 0 : 1);
}

void TerminalFieldView::showCaret(bool on) { windowAction(m_window, on ? SCREEN_SHOW_CARET : SCREEN_HIDE_CARET, 0); }

std::string TerminalFieldView::statusModeText()
{
    // Takes exactly 8 characters by length, so the result does not depend on a terminating zero
    // and keeps trailing blanks.
    return std::string(statusLineModel().record.texts[STATUS_MODE_FIELD], STATUS_MODE_WIDTH);
}

void TerminalFieldView::setStatusModeText(const AttributeEntry& attribute, const std::string& text)
{
    setStatusLineText(STATUS_MODE_FIELD, attribute, text.c_str());
    refreshStatusLines();
}

void TerminalFieldView::setStatusCursorText(const AttributeEntry& attribute, const std::string& text)
{
    setStatusLineText(STATUS_CURSOR_FIELD, attribute, text.c_str());
    refreshStatusLines();
}

term::CellPoint TerminalFieldView::cursorCell(const term::FieldRecord& field, const term::ScreenControl& control)
{
    return getFieldCursorCell(field, control, true);
}

void TerminalFieldView::setCurrentField(term::FieldRecord&, term::ScreenControl& control)
{
    // The qualifier is needed, because the member of the same name hides the free function.
    client::setCurrentField(control);
}

int TerminalFieldView::openHelp(term::FieldRecord& field, const std::string& helpText)
{
    HelpText text;
    // A faulty text returns its error before anything is opened, and m_helpShown stays as it was.
    if (const int r = parseHelpText(helpText, text))
        return r;
    return showFieldHelp(text, field.window.number, field.row, field.column, field.width, m_helpShown);
}

double TerminalFieldView::runDatePicker(const term::FieldRecord& field, const std::string& text)
{
    // Without the qualifier this would call itself without end.
    return client::runDatePicker(field, text);
}

void TerminalFieldView::sendKeystrokeValue(int key) { CallFunctionRemote(KEYSTROKE_VALUE_ASYNC, {remoteInt(key)}); }

// An empty clipboard counts as a failed read.
bool TerminalFieldView::readClipboard(std::string& text) { return readClipboardString(text) == 0 && !text.empty(); }

bool TerminalFieldView::readClipboardDate(const std::string& referenceText, int cellIndex, double& days)
{
    return client::readClipboardDate(referenceText.c_str(), cellIndex, days);
}

// The first argument gives the direction: true loads into the two references, false saves them.
void TerminalFieldView::loadInsertModes(int& shortMode, int& longMode) { exchangeInsertModes(true, shortMode, longMode); }

void TerminalFieldView::saveInsertModes(int shortMode, int longMode)
{
    // The modes are this method's own copies, so a value written back here does not reach the
    // caller.
    exchangeInsertModes(false, shortMode, longMode);
}

bool TerminalFieldView::comboItemStartingWith(const term::FieldRecord&, const term::ScreenControl& control,
                                              const std::string& prefix, std::string& item)
{
    // The cast also yields null when there is no native control, so both cases end as not found.
    const auto* combo = dynamic_cast<const zqNativeComboBoxControl*>(control.nativeControl);
    if (!combo)
        return false;
    const FieldsConfig& config = clientFieldsConfig();
    const bool selectOnly = (control.flags & term::ScreenControl::SELECT_FIELD) != 0;
    // option72 governs select-only fields and option71 the others; a nonzero value turns the
    // search off.
    if (selectOnly ? config.option72 != 0 : config.option71 != 0)
        return false;
    return combo->findItem(prefix, item) == 0;
}

} // namespace zq::client
