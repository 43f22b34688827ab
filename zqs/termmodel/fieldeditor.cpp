/*
 * Decides whether a field starts in insert mode, filters typed characters by the field's format,
 * maps keys to action codes and starts the field editor for a request. Insert mode rests on one
 * state shared by the whole session: a remembered mode wins, and the configured default fills in
 * where none is remembered. One entry point prepares the field before the key loop, the other
 * expects that to be done already.
 */
#include "zqs/termmodel/fieldeditor.h"

#include "zqs/shared/attrtext.h"
#include "zqs/shared/dates.h"
#include "zqs/shared/errnums.h"
#include "zqs/termmodel/datefixer.h"
#include "zqs/termmodel/fieldeditor_internal.h"
#include "zqs/termmodel/keycodes.h"
#include "zqs/termmodel/screencontrol.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

namespace zq::term {

using namespace client;
namespace fa = fieldaction;

namespace {

constexpr int REFUSED_CHARACTER = 255;

bool dataHighlightOn(const FieldsConfig& config) { return config.dataHighlightMode != 0; }

// The configured default: true for insert.
bool defaultInsert(const FieldRecord& field, const FieldsConfig& config)
{
    // With a minimum length of 10, a field of length 10 starts in insert mode and one of 9 in
    // overwrite; a date field overwrites at any length. An unset setting follows data
    // highlighting.
    switch (config.insertState) {
    case INSERT_SETTING_OFF: return false;
    case INSERT_SETTING_ON: return true;
    case INSERT_SETTING_MIN_LENGTH:
        return field.format != FORMAT_DATE && field.datalen >= config.insertMinimumLength;
    default: return dataHighlightOn(config);
    }
}

// The exact opposite of the minimum-length default above. Under the other settings no field is
// short, so the remembered long mode serves them all.
bool isShortField(const FieldRecord& field, const FieldsConfig& config)
{
    return config.insertState == INSERT_SETTING_MIN_LENGTH &&
           (field.format == FORMAT_DATE || field.datalen < config.insertMinimumLength);
}

} // namespace

InsertModeState& insertModeState()
{
    static InsertModeState state;
    return state;
}

bool isInsertMode() { return insertModeState().insert; }

bool decideInsertMode(const FieldRecord& field, const FieldsConfig& config, FieldEditorView* view)
{
    if (config.insertPersistent == INSERT_NON_PERSISTENT)
        return defaultInsert(field, config);
    InsertModeState& s = insertModeState();
    int remembered = isShortField(field, config) ? s.shortMode : s.longMode;
    if (remembered == INSERT_MODE_UNKNOWN) {
        if (config.insertPersistent != INSERT_PERSISTENT || !view)
            return defaultInsert(field, config);
        // Loading fills both session modes at once, so later calls need the view again only while
        // the mode they want is still unknown.
        view->loadInsertModes(s.shortMode, s.longMode);
        remembered = isShortField(field, config) ? s.shortMode : s.longMode;
        if (remembered == INSERT_MODE_UNKNOWN)
            return defaultInsert(field, config);
    }
    switch (remembered) {
    case INSERT_MODE_DEFAULT: return defaultInsert(field, config);
    case INSERT_MODE_INSERT: return true;
    default: return false;
    }
}

// The short mode and the current insert flag stay as they are. A minimum-length or unset setting
// stores the default mode, so decideInsertMode works the answer out anew for each field.
void resetLongFieldInsertMode(const FieldsConfig& config)
{
    InsertModeState& s = insertModeState();
    switch (config.insertState) {
    case INSERT_SETTING_OFF: s.longMode = INSERT_MODE_OVERWRITE; break;
    case INSERT_SETTING_ON: s.longMode = INSERT_MODE_INSERT; break;
    default: s.longMode = INSERT_MODE_DEFAULT; break;
    }
}

std::string formatDatePadded(const FieldsConfig& config, double days, const std::string& picture)
{
    if (days == 0)
        return {};
    char buffer[DATE_PICTURE_SIZE * 2] = {};
    DateFormatTarget target;
    target.cursor = buffer;
    target.end = buffer + sizeof buffer;
    target.padNames = true;
    formatDateString(fieldDateSettings(config), target, days, picture);
    return std::string(buffer, std::size_t(target.cursor - buffer));
}

int validateFieldChar(const FormatField& view, const FieldRecord& field, int position, int character)
{
    // Upper case is applied last, so it wins when both flags are set.
    auto cased = [&](int c) {
        if (field.fieldFlags & fieldflag::LOWER_CASE)
            c = std::tolower(c);
        if (field.fieldFlags & fieldflag::UPPER_CASE)
            c = std::toupper(c);
        return c;
    };
    // 255 is the refusal code and so cannot pass as a character; the lower bound also keeps zero
    // away from strchr below, which would match it as the terminator.
    if (character <= 0 || character > 254)
        return REFUSED_CHARACTER;
    if (field.format == FORMAT_DATE)
        return datePictureAccepts(field.picture, position, char(character)) ? cased(character) : REFUSED_CHARACTER;
    if (field.format != FORMAT_FMT)
        return cased(character);
    if (position < 0 || position >= field.datalen)
        return REFUSED_CHARACTER;
    const std::string& format = field.picture;
    std::size_t at = std::size_t(position);
    // These picture letters carry no rule of their own, so the next other letter decides: in "##X"
    // position 0 is judged by X. Running off the end falls back to the digit rule.
    while (at < format.size() && (format[at] == '#' || format[at] == 'R'))
        ++at;
    const char letter = at < format.size() ? format[at] : '9';
    const int up = std::toupper(character);
    const bool upperLetter = up >= 'A' && up <= 'Z';
    const bool digit = character >= '0' && character <= '9';
    int result = character;
    switch (letter) {
    case '9': result = (digit || character == ' ') ? character : REFUSED_CHARACTER; break;
    case 'A': result = (upperLetter || character == ' ') ? up : REFUSED_CHARACTER; break;
    case 'G': result = digit ? character : (upperLetter || character == ' ') ? up : REFUSED_CHARACTER; break;
    case 'X': result = up; break;
    case 'Y': result = std::strchr("YyNn", character) ? up : REFUSED_CHARACTER; break;
    // Both cases are accepted and kept: a lower-case letter is taken by the first branch, so in
    // the second one up equals the typed character.
    case 'a':
        result = (character >= 'a' && character <= 'z') ? character
                 : (upperLetter || character == ' ') ? up
                                                     : REFUSED_CHARACTER;
        break;
    case 'g':
        result = (digit || (character >= 'a' && character <= 'z')) ? character
                 : (upperLetter || character == ' ') ? up
                                                     : REFUSED_CHARACTER;
        break;
    case 'y': result = std::strchr("YyNn", character) ? character : REFUSED_CHARACTER; break;
    default: break;
    }
    // The field's case flags have the last word over the picture: under A a typed q becomes Q, and
    // LOWER_CASE turns it back to q.
    return result == REFUSED_CHARACTER ? result : cased(result);
}

int mapKeyToFieldAction(int key, int& action)
{
    NavKey nav;
    // Navigation codes are tried first; an index without a case here goes on to the plain key
    // codes. action is left untouched whenever 0 or 1 is returned.
    if (decodeNavigationKey(key, nav)) {
        switch (nav.index) {
        case NAV_ENTER:
        case NAV_PAGE_UP:
        case NAV_PAGE_DOWN: return 0;
        case NAV_END: action = fa::END; return 2;
        case NAV_LEFT: action = fa::LEFT_OUT; return 2;
        case NAV_RIGHT: action = fa::CTRL_RIGHT; return 2;
        case NAV_UP: action = fa::PREVIOUS; return 2;
        case NAV_DOWN: action = fa::NEXT; return 2;
        case NAV_HOME: action = fa::HOME; return 2;
        default: break;
        }
    }
    switch (key) {
    case KEY_PAGE_UP:
    case KEY_PAGE_DOWN:
    case KEY_ENTER:
    case KEY_ATTENTION:  // Ctrl+Y
    case KEY_ESCAPE:
    case KEY_TIMEOUT:
    case KEY_MOUSE_ESCAPE:
    case KEY_RIGHT_PRESS:
    case KEY_LEFT_RELEASE: return 0;
    case KEY_END: action = fa::END; return 2;
    case KEY_SHIFT_TAB:
    case KEY_CTRL_SHIFT_TAB: action = fa::BACK_TAB; return 2;
    case KEY_BACKSPACE:
    case KEY_LEFT: action = fa::LEFT_OUT; return 2;
    case KEY_TAB:
    case KEY_CTRL_TAB: action = fa::TAB; return 2;
    case KEY_DOWN:
    case KEY_PAD_MINUS:
    case KEY_PAD_PLUS: action = fa::NEXT; return 2;
    case KEY_UP: action = fa::PREVIOUS; return 2;
    case KEY_RIGHT: action = fa::CTRL_RIGHT; return 2;
    case KEY_CTRL_R: action = fa::UP; return 2;
    case KEY_CTRL_T: action = fa::DOWN; return 2;
    case KEY_HOME: action = fa::HOME; return 2;
    case KEY_WHEEL_FORWARD: action = fa::WHEEL_UP; return 2;
    case KEY_WHEEL_BACKWARD: action = fa::WHEEL_DOWN; return 2;
    case KEY_LEFT_PRESS: action = fa::CLICK; return 2;
    case KEY_LEFT_DOUBLE: action = fa::SECOND_CLICK; return 2;
    default: break;
    }
    int number = 0;
    // A function key's number is itself the action code, with no table between.
    if (isFunctionKeyCode(key, &number)) {
        action = number;
        return 2;
    }
    return 1;
}

int prepareFieldForInput(FieldEditRequest& request, int& action)
{
    FieldEditor editor(request);
    return editor.prepareAndRun(action);
}

int runFieldEditor(FieldEditRequest& request, int& action)
{
    FieldEditor editor(request);
    return editor.run(action);
}

} // namespace zq::term
