// The field editor without a display: a field and its text-mode control, a
// scripted key source, and what the field holds when the editor ends.
#include "zqs/shared/errnums.h"
#include "zqs/termmodel/fieldeditor.h"
#include "zqs/termmodel/keycodes.h"

#include "control_surface_fixture.h"

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <optional>

namespace zq::term::testing {
namespace {

using namespace client;
namespace fa = fieldaction;

// The keypad's decimal key in a script: the view reads it as '.' with its mark.
constexpr int KEYPAD_DECIMAL = -'.';

// Keys in a readable form: characters as they are, named keys in braces.
std::deque<int> parseKeys(const std::string& text)
{
    // Plain numbers are control characters, counted by the letter's place in the alphabet: Ctrl+A
    // is 1, Ctrl+R 18, Ctrl+Y 25 and Ctrl+Z 26.
    static const std::map<std::string, int> named = {
        {"L", KEY_LEFT},
        {"R", KEY_RIGHT},
        {"U", KEY_UP},
        {"D", KEY_DOWN},
        {"BS", KEY_BACKSPACE},
        {"DEL", KEY_DELETE},
        {"TAB", KEY_TAB},
        {"STAB", KEY_SHIFT_TAB},
        {"HOME", KEY_HOME},
        {"END", KEY_END},
        {"INS", KEY_INSERT},
        {"ENTER", KEY_ENTER},
        {"ESC", KEY_ESCAPE},
        {"F5", functionKeyCode(5)},
        {"PGUP", KEY_PAGE_UP},
        {"PGDN", KEY_PAGE_DOWN},
        {"PM", KEY_PAD_MINUS},
        {"PP", KEY_PAD_PLUS},
        {"CZ", 26},
        {"CR", 18},
        {"CY", 25},
        {"CA", 1},
        {"TO", KEY_TIMEOUT},
        {"ABORT", KEY_ABORTED},
        {"WAKE", KEY_WAKE_UP},
        {"WHEEL", KEY_WHEEL_FORWARD},
        {"CLICK", KEY_LEFT_PRESS},
        {"DCLICK", KEY_LEFT_DOUBLE},
        {"SINS", KEY_SHIFT_INSERT},
        {"CINS", KEY_CTRL_INSERT},
        {"SDEL", KEY_SHIFT_DELETE},
        {"SL", navigationCode(KEY_SHIFT_BASE, NAV_LEFT)},
        {"SR", navigationCode(KEY_SHIFT_BASE, NAV_RIGHT)},
        {"SHOME", navigationCode(KEY_SHIFT_BASE, NAV_HOME)},
        {"SEND", navigationCode(KEY_SHIFT_BASE, NAV_END)},
        {"CRIGHT", navigationCode(KEY_CTRL_BASE, NAV_RIGHT)},
        {"CLEFT", navigationCode(KEY_CTRL_BASE, NAV_LEFT)},
        {"ADOWN", navigationCode(KEY_ALT_BASE, NAV_DOWN)},
        {"CENTER", navigationCode(KEY_CTRL_BASE, NAV_ENTER)},
        {"CHOME", navigationCode(KEY_CTRL_BASE, NAV_HOME)},
        {"KPDEC", KEYPAD_DECIMAL},
    };
    std::deque<int> keys;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '{') {
            // Through unsigned char a byte above 127 stays positive and cannot be taken for the
            // negative KEYPAD_DECIMAL.
            keys.push_back(static_cast<unsigned char>(text[i]));
            continue;
        }
        const std::size_t close = text.find('}', i);
        // at() throws for an unknown name, so a misspelt key stops the test instead of being typed
        // as text. An opening brace itself cannot be scripted.
        keys.push_back(named.at(text.substr(i + 1, close - i - 1)));
        i = close;
    }
    return keys;
}

// Answers the editor from its members and counts what the editor calls. Counts and words pile up
// over several visits, so tests assign a fresh ScriptedView where they compare totals.
struct ScriptedView : FieldEditorView {
    std::deque<int> keys;
    int beeps = 0;
    std::vector<int> keystrokes;
    std::string modeText = "INPUT";
    std::vector<std::string> modeWords;
    std::string clipboard;
    double pickerDay = 0;
    int pickerRuns = 0;
    std::string pickerText;  // what the last picker opened on
    int helpOpened = 0;
    int helpError = 0;
    int grown = 0;
    // -1 means that the editor has not saved its insert modes.
    int savedShort = -1, savedLong = -1;

    bool keypadDecimal = false;

    int readKey(int) override
    {
        // The mark holds for the key just read, so it is cleared first, before an empty script can
        // return early.
        keypadDecimal = false;
        // An empty script reads as an aborted keyboard. A field that wants more keys than scripted
        // thus ends with ERR_SHUTTING_DOWN_CLIENT instead of looping.
        if (keys.empty())
            return KEY_ABORTED;
        const int k = keys.front();
        keys.pop_front();
        // The decimal key is stored as -46. The editor receives '.', which is 46, and can tell it
        // from the main keyboard's by keyFromKeypadDecimal() alone.
        keypadDecimal = k == KEYPAD_DECIMAL;
        return keypadDecimal ? '.' : k;
    }
    bool keyFromKeypadDecimal() override { return keypadDecimal; }
    void beep() override { ++beeps; }
    std::string statusModeText() override { return modeText; }
    void setStatusModeText(const AttributeEntry&, const std::string& text) override
    {
        modeText = text;
        modeWords.push_back(text);
    }
    void sendKeystrokeValue(int key) override { keystrokes.push_back(key); }
    bool readClipboard(std::string& text) override
    {
        text = clipboard;
        // An empty clipboard counts as one that could not be read.
        return !clipboard.empty();
    }
    double runDatePicker(const FieldRecord&, const std::string& text) override
    {
        ++pickerRuns;
        pickerText = text;
        // pickerDay is 0 unless a test sets it, and 0 means that the picker was closed without a
        // choice.
        return pickerDay;
    }
    int openHelp(FieldRecord&, const std::string&) override
    {
        ++helpOpened;
        return helpError;
    }
    bool comboItemStartingWith(const FieldRecord&, const ScreenControl&, const std::string& prefix,
                               std::string& item) override
    {
        item = "apple pie";
        // The one item is "apple pie", and rfind from position 0 tests for a prefix: "ap" matches,
        // "apx" does not. item is filled in both cases, so the result has to be checked.
        return item.rfind(prefix, 0) == 0;
    }
    void lineFieldGrew(FieldRecord&) override { ++grown; }
    void saveInsertModes(int s, int l) override
    {
        savedShort = s;
        savedLong = l;
    }
};

// How a case's field is made.
struct FieldKind {
    std::int32_t format = FORMAT_C;
    std::string picture;
    std::int32_t datalen = 10;
    std::int32_t dataType = DATATYPE_STRING;
    std::uint32_t fieldFlags = 0;
};

// Character fields hold strings; date fields are numeric. The length of an FMT field is that of
// its picture, "999-99" giving 6. A date picture is shorter than its text, so dateField is told
// the length: 8 for M/D/Y, where each letter stands for two digits.
FieldKind charField(int datalen, std::uint32_t flags = 0) { return {FORMAT_C, "", datalen, DATATYPE_STRING, flags}; }
FieldKind fmtField(const std::string& f) { return {FORMAT_FMT, f, int(f.size()), DATATYPE_STRING, 0}; }
FieldKind dateField(const std::string& p, int datalen) { return {FORMAT_DATE, p, datalen, DATATYPE_NUMERIC, 0}; }

class FieldEditorTest : public ControlSurfaceTest {
protected:
    void SetUp() override
    {
        ControlSurfaceTest::SetUp();
        // Insert modes live in a global that outlasts the test. Without this reset the Insert key
        // of one test would decide how the next one types.
        insertModeState() = InsertModeState{};
        // Off, so characters overwrite in the tests unless they say otherwise.
        config.insertState = INSERT_SETTING_OFF;
        // Help texts begin with a digit that is measured against this level.
        config.userLevel = '3';
    }

    // Runs one visit; returns the action code.
    int edit(const FieldKind& kind, const std::string& data, int start, const std::string& keys)
    {
        // Field and control are new for each visit, but state, config, helpShown and the counts in
        // view are kept. Tests use that to follow a setting from one visit to the next, and others
        // have to reset these themselves.
        field = FieldRecord{};
        field.format = kind.format;
        field.picture = kind.picture;
        field.datalen = kind.datalen;
        field.width = float(kind.datalen);
        field.capacity = kind.datalen;
        field.dataType = kind.dataType;
        field.fieldFlags = kind.fieldFlags;
        field.window.columns = 80;
        field.window.rows = 24;
        // Controls of earlier visits stay on the list until TearDown, while control and data()
        // mean the latest one.
        control = make(0, 0, float(kind.datalen), kind.datalen, data);
        view.keys = parseKeys(keys);
        FieldEditRequest request;
        request.field = &field;
        request.control = control;
        request.state = &state;
        request.config = &config;
        request.view = &view;
        request.startPosition = start;
        request.helpText = helpText;
        request.helpShown = &helpShown;
        request.hotKeyAsFkey = hotKeyAsFkey;
        field.hotKey = hotKey;
        request.format.config = &config;
        request.format.state = &state;
        request.dayNumber = dayNumber;
        // An impossible action, so a visit that sets none shows up in the comparison.
        int action = -1;
        // The error goes to a member and the action is returned. Tests that expect failure have to
        // look at both.
        error = prepareFieldForInput(request, action);
        return action;
    }
    // Reads what the control holds, which is the text as shown and not a converted value.
    std::string data() const { return control->data.text(); }

    FieldsConfig config;
    FieldsState state;
    FieldRecord field;
    ScriptedView view;
    LinkedScreenControl* control = nullptr;
    std::string helpText;
    bool helpShown = false;
    bool hotKeyAsFkey = false;
    int hotKey = 0;
    int error = 0;
    std::optional<double> dayNumber;
};

struct KeyCase {
    const char* name;
    FieldKind kind;
    // The record ends with the beep count, which defaults to 0, so a row that leaves it out also
    // demands that the editor stayed silent.
    std::string data;
    int start;
    std::string keys;
    std::string wantData;
    int wantCursor;
    int wantAction;
    int wantBeeps = 0;
};

TEST_F(FieldEditorTest, KeysOnPlainFieldsInOverwriteMode)
{
    // Typing moves the cursor along: XY over "abcdef" from 1 gives "aXYdef" with the cursor at 3.
    // The undo row goes through "axy", cursor 3, a Delete at the end that changes nothing and Home
    // to 0; Ctrl+Z then brings back both the text "abc" and the entry position 1. Home and End
    // first move and leave the field only when the cursor is already there.
    const KeyCase cases[] = {
        {"typing then Enter", charField(10), "", 0, "abc{ENTER}", "abc", 3, fa::ENTER},
        {"overwrites at the cursor", charField(10), "abcdef", 1, "XY{ENTER}", "aXYdef", 3, fa::ENTER},
        {"Right stops at the data end", charField(5), "abc", 3, "{R}x{ENTER}", "abcx", 4, fa::ENTER},
        {"Left at 0 leaves the field", charField(5), "abc", 0, "{L}", "abc", 0, fa::LEFT_OUT},
        {"Backspace deletes to the left", charField(10), "abcd", 2, "{BS}{ENTER}", "acd", 1, fa::ENTER},
        {"Backspace at 0 beeps", charField(10), "ab", 0, "{BS}{ENTER}", "ab", 0, fa::ENTER, 1},
        {"Delete closes the gap", charField(10), "abcd", 1, "{DEL}{DEL}{ENTER}", "ad", 1, fa::ENTER},
        {"full field refuses more", charField(3), "", 0, "abcd{ENTER}", "abc", 3, fa::ENTER, 1},
        {"Home then type", charField(10), "abc", 2, "{HOME}x{ENTER}", "xbc", 1, fa::ENTER},
        {"Home at 0", charField(10), "abc", 0, "{HOME}", "abc", 0, fa::HOME},
        {"End moves, End again leaves", charField(10), "abc", 0, "{END}{END}", "abc", 3, fa::END},
        {"undo restores the entry", charField(10), "abc", 1, "xy{DEL}{HOME}{CZ}{ENTER}", "abc", 1, fa::ENTER},
        {"keypad minus cuts the rest", charField(10), "abcd", 1, "{PM}", "a", 1, fa::FIELD_MINUS},
        {"keypad plus", charField(10), "abcd", 4, "{PP}", "abcd", 4, fa::FIELD_PLUS},
        {"Tab", charField(10), "", 0, "{TAB}", "", 0, fa::TAB},
        {"Shift+Tab", charField(10), "", 0, "{STAB}", "", 0, fa::BACK_TAB},
        {"Up", charField(10), "", 0, "{U}", "", 0, fa::PREVIOUS},
        {"Down", charField(10), "", 0, "{D}", "", 0, fa::NEXT},
        {"Ctrl+R", charField(10), "", 0, "{CR}", "", 0, fa::UP},
        {"Ctrl+Right", charField(10), "", 0, "{CRIGHT}", "", 0, fa::CTRL_RIGHT},
        {"Ctrl+Left", charField(10), "", 0, "{CLEFT}", "", 0, fa::LEFT_OUT},
        {"Ctrl+Enter ends like Enter", charField(10), "", 0, "a{CENTER}", "a", 1, fa::ENTER},
        {"function key", charField(10), "", 0, "ab{F5}", "ab", 2, 5},
        {"Esc", charField(10), "", 0, "{ESC}", "", 0, fa::ESCAPE},
        {"PgUp", charField(10), "", 0, "{PGUP}", "", 0, fa::PAGE_UP},
        {"PgDn", charField(10), "", 0, "{PGDN}", "", 0, fa::PAGE_DOWN},
        {"time-out", charField(10), "", 0, "{TO}", "", 0, fa::TIMEOUT},
        {"wheel", charField(10), "", 0, "{WHEEL}", "", 0, fa::WHEEL_UP},
        {"mouse click", charField(10), "", 0, "{CLICK}", "", 0, fa::CLICK},
        {"Home with the exit flag", charField(10, fieldflag::HOME_END_EXIT), "ab", 1, "{HOME}", "ab", 1,
         fa::FLAG_HOME},
        {"ADVANCE when full", charField(3, fieldflag::ADVANCE), "", 0, "abc", "abc", 3, fa::ADVANCE},
        {"ADVANCE with CHGEXIT", charField(3, fieldflag::ADVANCE | fieldflag::CHGEXIT), "", 0, "abc", "abc", 3,
         fa::ENTER},
        {"upper-case flag", charField(5, fieldflag::UPPER_CASE), "", 0, "ab{ENTER}", "AB", 2, fa::ENTER},
        {"control characters are not typed", charField(5), "", 0, std::string("a\x13" "b{ENTER}"), "ab", 2,
         fa::ENTER},
    };
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(c.name);
        const int action = edit(c.kind, c.data, c.start, c.keys);
        EXPECT_EQ(action, c.wantAction);
        EXPECT_EQ(error, 0);
        EXPECT_EQ(data(), c.wantData);
        EXPECT_EQ(field.cursor, c.wantCursor);
        EXPECT_EQ(view.beeps, c.wantBeeps);
        // Keys left over mean that the editor ended earlier than the script intended, which the
        // action code alone might not show.
        EXPECT_TRUE(view.keys.empty()) << "keys left over";
        // Beeps would otherwise add up from case to case.
        view = ScriptedView{};
    }
}

// With the decimal comma a '.' typed into a number field is a thousands
// separator, so the keypad's decimal key types the program's decimal
// separator there; the main keyboard's '.' and every other field keep it.
TEST_F(FieldEditorTest, KeypadDecimalTypesTheDecimalSeparatorOfNumberFields)
{
    struct Case {
        const char* name;
        FieldKind kind;
        bool decimalComma;
        std::string keys;
        std::string wantData;
    };
    const FieldKind number{FORMAT_N, "", 10, DATATYPE_NUMERIC, 0};
    const Case cases[] = {
        {"N field with the decimal comma", number, true, "-12{KPDEC}5{ENTER}", "-12,5"},
        {"the main keyboard's '.' stays", number, true, "1.234{ENTER}", "1.234"},
        {"N field with the decimal point", number, false, "-12{KPDEC}5{ENTER}", "-12.5"},
        {"character field", charField(10), true, "-12{KPDEC}5{ENTER}", "-12.5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // separator1 is the thousands separator and separator2 the decimal one. Zeros leave the
        // default, under which the keypad key types a point.
        config.separator1 = c.decimalComma ? '.' : 0;
        config.separator2 = c.decimalComma ? ',' : 0;
        EXPECT_EQ(edit(c.kind, "", 0, c.keys), fa::ENTER);
        EXPECT_EQ(error, 0);
        EXPECT_EQ(data(), c.wantData);
        // The comma has to be accepted as a typed character, not refused with a beep.
        EXPECT_EQ(view.beeps, 0);
        view = ScriptedView{};
    }
}

TEST_F(FieldEditorTest, PicturesKeepTheirLiterals)
{
    // Literals are jumped in both directions. In "123-45" the dash is at 3, so Backspace from 4
    // passes it to 2 and deletes nothing, and a second one blanks position 1, leaving "1 3-45".
    // Blanking instead of closing the gap keeps the dash in place. In M/D/Y the 4 is refused as a
    // month's first digit, and a typed slash beeps because the cursor has already passed it.
    const KeyCase cases[] = {
        {"FMT jumps the dash", fmtField("999-99"), "   -  ", 0, "12345{ENTER}", "123-45", 6, fa::ENTER},
        {"FMT refuses a letter", fmtField("999-99"), "   -  ", 0, "1a2{ENTER}", "12 -  ", 2, fa::ENTER, 1},
        {"Backspace over the dash deletes nothing", fmtField("999-99"), "123-45", 4, "{BS}{ENTER}", "123-45", 2,
         fa::ENTER},
        {"Backspace after it blanks", fmtField("999-99"), "123-45", 4, "{BS}{BS}{ENTER}", "1 3-45", 1,
         fa::ENTER},
        {"Delete blanks in place", fmtField("999-99"), "123-45", 1, "{DEL}{ENTER}", "1 3-45", 1, fa::ENTER},
        {"Left skips the literal", fmtField("999-99"), "123-45", 4, "{L}x{ENTER}", "123-45", 2, fa::ENTER, 1},
        {"FMT letters upper-case", fmtField("AA-99"), "  -  ", 0, "ab12{ENTER}", "AB-12", 5, fa::ENTER},
        {"FMT Y takes yes and no only", fmtField("Y"), " ", 0, "qy{ENTER}", "Y", 1, fa::ENTER, 1},
        {"date month digit", dateField("M/D/Y", 8), "", 0, "4123199{ENTER}", "12/31/99", 8, fa::ENTER, 1},
        {"typed separators beep", dateField("M/D/Y", 8), "", 0, "12/{ENTER}", "12/", 3, fa::ENTER, 1},
        {"date separator is skipped", dateField("M/D/Y", 8), "  /  /  ", 0, "0102{ENTER}", "01/02/  ", 6,
         fa::ENTER},
    };
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(c.name);
        const int action = edit(c.kind, c.data, c.start, c.keys);
        EXPECT_EQ(action, c.wantAction);
        EXPECT_EQ(data(), c.wantData);
        EXPECT_EQ(field.cursor, c.wantCursor);
        // Refused characters beep once each and leave text and cursor alone: in "1a2" the 2 still
        // lands at position 1.
        EXPECT_EQ(view.beeps, c.wantBeeps);
        view = ScriptedView{};
    }
}

TEST_F(FieldEditorTest, MarkedTextIsReplacedByTheNextCharacter)
{
    // Two characters marked in overwrite mode: typing deletes them and
    // inserts at the mark's start.
    EXPECT_EQ(edit(charField(10), "abcdef", 1, "{SR}{SR}X{ENTER}"), fa::ENTER);
    // The marks cover "b" and "c". Both are deleted and X goes in at 1, so the result is one
    // character shorter, although insert mode is off.
    EXPECT_EQ(data(), "aXdef");
    EXPECT_EQ(field.cursor, 2);

    // Data highlight marks the whole value at entry; typing replaces it.
    config.dataHighlightMode = 3;
    // The start of -1 asks for no position of its own, and with mode 3 the whole "hello" is marked
    // on entry.
    EXPECT_EQ(edit(charField(10), "hello", -1, "x{ENTER}"), fa::ENTER);
    EXPECT_EQ(data(), "x");

    // A cursor key only drops the mark; End then moves instead of leaving.
    EXPECT_EQ(edit(charField(10), "hello", -1, "{END}{END}"), fa::END);
    EXPECT_EQ(data(), "hello");

    // Shift+Delete copies and deletes the mark; Ctrl+Insert copies only.
    config.dataHighlightMode = 0;
    std::string copied;
    // A copy of the installed surface with one hook added, so that the screen hooks of the fixture
    // stay in force.
    ControlSurface s = controlSurface();
    // The hook captures nothing, so it finds the local string through a static pointer. That
    // pointer is good only while this test's body runs.
    static std::string* sink = nullptr;
    sink = &copied;
    s.writeClipboard = [](const std::string& text) {
        *sink = text;
        return 0;
    };
    setControlSurface(s);
    // Shift+End marks all six characters, and two Shift+Left take the mark back to four, "abcd".
    EXPECT_EQ(edit(charField(10), "abcdef", 0, "{SEND}{SL}{SL}{CINS}{ENTER}"), fa::ENTER);
    EXPECT_EQ(copied, "abcd");
    EXPECT_EQ(data(), "abcdef");
    // Marking backwards from 4 covers the same four characters, and after the delete the cursor
    // stands at the mark's start.
    EXPECT_EQ(edit(charField(10), "abcdef", 4, "{SHOME}{SDEL}{ENTER}"), fa::ENTER);
    EXPECT_EQ(copied, "abcd");
    EXPECT_EQ(data(), "ef");
    EXPECT_EQ(field.cursor, 0);

    // A marked FMT range is blanked, its literal kept.
    EXPECT_EQ(edit(fmtField("999-99"), "123-45", 1, "{SR}{SR}{SR}{SR}7{ENTER}"), fa::ENTER);
    // Four steps from 1 cover "2", "3", the dash and "4". The digits become blanks, the dash
    // stays, and 7 goes in at 1; the 5 lies outside the mark.
    EXPECT_EQ(data(), "17 - 5");
}

TEST_F(FieldEditorTest, InsertModeFollowsTheSettingsAndIsRemembered)
{
    // Fields shorter than insertMinimumLength start in overwrite mode and longer ones in insert
    // mode. Short and long fields then have a mode each.
    config.insertState = INSERT_SETTING_MIN_LENGTH;
    config.insertMinimumLength = 10;
    config.insertPersistent = 2;  // for the session only

    edit(charField(5), "abc", 0, "x{ENTER}");
    EXPECT_EQ(data(), "xbc") << "a short field overwrites";
    edit(charField(20), "abc", 0, "x{ENTER}");
    EXPECT_EQ(data(), "xabc") << "a long field inserts";

    // Insert in a short field switches every short field of the session.
    edit(charField(5), "abc", 0, "{INS}x{ENTER}");
    EXPECT_EQ(data(), "xabc");
    EXPECT_EQ(view.modeWords.back(), "INPUT") << "the mode word returns after the field";
    // No Insert key in this script: the mode switched in the field of 5 is remembered globally and
    // also rules the field of 6.
    edit(charField(6), "abc", 0, "x{ENTER}");
    EXPECT_EQ(data(), "xabc");
    edit(charField(20), "abc", 0, "x{ENTER}");
    EXPECT_EQ(data(), "xabc") << "long fields keep their own mode";

    // Persistent modes are saved for the next session.
    config.insertPersistent = INSERT_PERSISTENT;
    view = ScriptedView{};
    edit(charField(5), "abc", 0, "{INS}{ENTER}");
    // Short fields were in insert mode from the visits above, so this Insert switches them back,
    // and overwrite is what gets saved. The result depends on the order of the visits.
    EXPECT_EQ(view.savedShort, INSERT_MODE_OVERWRITE);

    // Pictures with literals always overwrite; Insert does nothing there.
    config.insertState = INSERT_SETTING_ON;
    // Forgets the modes of the visits above, so that the new setting takes effect.
    insertModeState() = InsertModeState{};
    view = ScriptedView{};
    edit(fmtField("999-99"), "123-45", 0, "{INS}7{ENTER}");
    EXPECT_EQ(data(), "723-45");
    // The status line gets the word once for the visit, so the Insert key did not write it a
    // second time.
    EXPECT_EQ(std::count(view.modeWords.begin(), view.modeWords.end(), "OVER"), 1);

    // A field with room inserts inside a date part only while the part has
    // room at its end.
    config.insertPersistent = INSERT_NON_PERSISTENT;
    view = ScriptedView{};
    edit(dateField("MONTH D, CY", 18), "May       01, 2020", 0, "J{ENTER}");
    // The month name owns nine positions. J pushes "May" into the blanks behind it, so the day
    // stays at position 10. "September" fills all nine, so below the same key beeps and changes
    // nothing.
    EXPECT_EQ(data(), "JMay      01, 2020");
    EXPECT_EQ(view.beeps, 0);
    edit(dateField("MONTH D, CY", 18), "September 01, 2020", 0, "J{ENTER}");
    EXPECT_EQ(data(), "September 01, 2020");
    EXPECT_EQ(view.beeps, 1);
}

TEST_F(FieldEditorTest, KeystrokeFieldsReportEveryKey)
{
    // One key is enough to end the visit. The action tells that the data changed, and the key
    // itself goes out through sendKeystrokeValue.
    EXPECT_EQ(edit(charField(5, fieldflag::KEYSTROKE), "ab", 0, "x"), fa::DATA_CHANGED);
    EXPECT_EQ(data(), "xb");
    EXPECT_EQ(view.keystrokes, std::vector<int>{'x'});

    view = ScriptedView{};
    // A cursor key changes no data, yet the visit ends with an action code of its own, and the key
    // is reported.
    EXPECT_EQ(edit(charField(5, fieldflag::KEYSTROKE), "ab", 1, "{L}"), fa::KEYSTROKE_OTHER);
    EXPECT_EQ(view.keystrokes, std::vector<int>{KEY_LEFT});

    view = ScriptedView{};
    // Typing at the end of the data is told apart from typing over it: c at position 2 of "ab"
    // gives the append code, while x at 0 above gave DATA_CHANGED.
    EXPECT_EQ(edit(charField(5, fieldflag::DATACHG), "ab", 2, "c"), fa::KEYSTROKE_APPEND);
    EXPECT_EQ(data(), "abc");
    EXPECT_EQ(view.keystrokes, std::vector<int>{'c'});

    // A DATACHG field that is not changed goes on editing.
    view = ScriptedView{};
    // Right is neither reported nor ends the visit. F5 does, with its number as the action.
    EXPECT_EQ(edit(charField(5, fieldflag::DATACHG), "ab", 0, "{R}{F5}"), 5);
    EXPECT_TRUE(view.keystrokes.empty());
}

TEST_F(FieldEditorTest, ModesAndOptionsChangeWhatKeysReport)
{
    struct ModeCase {
        const char* name;
        std::int32_t mode;
        std::int32_t exitStyle;
        std::uint8_t option46;
        std::uint8_t option37;
        std::string keys;
        int wantAction;
        std::string wantData;
    };
    // In SELECT mode the keys leave at once and the data stays as it is; a letter comes back as
    // SELECT_CHARACTER plus its code. With exit style 40 Left leaves at 0 and Right at the data's
    // end: "{R}x{R}{R}" goes to 1, types to 2, moves to 3 and leaves. Under OPTION 46 the keypad
    // minus is typed over the "a" instead of cutting the rest.
    const ModeCase cases[] = {
        {"SELECT: letter", FIELDS_MODE_SELECT, 0, 0, 0, "s", fa::SELECT_CHARACTER + 's', "abc"},
        {"SELECT: Down", FIELDS_MODE_SELECT, 0, 0, 0, "{D}", fa::DOWN, "abc"},
        {"SELECT: Up", FIELDS_MODE_SELECT, 0, 0, 0, "{U}", fa::UP, "abc"},
        {"SELECT: Left", FIELDS_MODE_SELECT, 0, 0, 0, "{L}", fa::SELECT_LEFT, "abc"},
        {"SELECT: Right", FIELDS_MODE_SELECT, 0, 0, 0, "{R}", fa::SELECT_RIGHT, "abc"},
        {"SELECT: End", FIELDS_MODE_SELECT, 0, 0, 0, "{END}", fa::END, "abc"},
        {"SELECT: Delete does nothing", FIELDS_MODE_SELECT, 0, 0, 0, "{DEL}{ENTER}", fa::ENTER, "abc"},
        {"exit style: Left", FIELDS_MODE_FIELDS, 40, 0, 0, "{L}", fa::EXIT_LEFT, "abc"},
        {"exit style: Right at the end", FIELDS_MODE_FIELDS, 40, 0, 0, "{R}x{R}{R}", fa::EXIT_RIGHT, "axc"},
        {"exit style: Left inside moves", FIELDS_MODE_FIELDS, 40, 0, 0, "{R}{L}{L}", fa::EXIT_LEFT, "abc"},
        {"OPTION 46 types the minus", FIELDS_MODE_FIELDS, 0, 1, 0, "{PM}{ENTER}", fa::ENTER, "-bc"},
        {"OPTION 37: Ctrl+Right is next", FIELDS_MODE_FIELDS, 0, 0, 1, "{CRIGHT}", fa::NEXT, "abc"},
    };
    for (const ModeCase& c : cases) {
        SCOPED_TRACE(c.name);
        // edit() keeps state, so mode and exit style of the case before have to be cleared here.
        state = FieldsState{};
        state.mode = c.mode;
        state.exitStyle = c.exitStyle;
        config.option46 = c.option46;
        config.option37 = c.option37;
        EXPECT_EQ(edit(charField(5), "abc", 0, c.keys), c.wantAction);
        EXPECT_EQ(data(), c.wantData);
    }
}

TEST_F(FieldEditorTest, KeyboardEndsAndHelp)
{
    struct EndCase {
        std::string keys;
        int wantError;
    };
    for (const EndCase& c : {EndCase{"{ABORT}", ERR_SHUTTING_DOWN_CLIENT}, EndCase{"{CA}", ERR_ATTENTION},
                             EndCase{"{WAKE}", ERR_DEBUGGER_BREAK}}) {
        // These ends look like Enter in the action. Only the error tells them apart.
        EXPECT_EQ(edit(charField(5), "", 0, c.keys), fa::ENTER);
        EXPECT_EQ(error, c.wantError);
    }

    // A help text above the user level waits for Ctrl+Y; a second Ctrl+Y
    // asks the program.
    helpText = "5Type a name";
    // Digit 5 is above user level 3, so nothing opens at entry. The first Ctrl+Y opens the text,
    // and after the "a" the second ends the field with HELP, leaving the count at 1.
    EXPECT_EQ(edit(charField(5), "", 0, "{CY}a{CY}"), fa::HELP);
    EXPECT_EQ(view.helpOpened, 1);
    EXPECT_EQ(data(), "a");
    // Within the user level it opens at entry.
    helpText = "1Type a name";
    // helpShown is passed by pointer and keeps its value between visits. Left as it was, the text
    // would count as already shown.
    helpShown = false;
    view = ScriptedView{};
    EXPECT_EQ(edit(charField(5), "", 0, "{ENTER}"), fa::ENTER);
    // No Ctrl+Y in the script, so this one opening was made at entry.
    EXPECT_EQ(view.helpOpened, 1);
}

TEST_F(FieldEditorTest, DateFieldsAreShownByTheirPictureAndPicked)
{
    // Names are padded to their full width at entry.
    edit(dateField("MONTH D, CY", 18), "MAY 1, 2020", 0, "{ENTER}");
    // The name is recased and filled up to nine positions, and the day gets its leading zero,
    // which makes the text exactly 18 long.
    EXPECT_EQ(data(), "May       01, 2020");

    // Alt+Down runs the picker; its day replaces the value.
    view.pickerDay = 44196;  // 1 January 2021
    edit(dateField("M/D/CY", 10), "05/01/2020", 0, "{ADOWN}{ENTER}");
    EXPECT_EQ(view.pickerRuns, 1);
    EXPECT_EQ(data(), "01/01/2021");

    // ^DATE_PICKER opens it at entry; closing it without a choice keeps the
    // value.
    view = ScriptedView{};
    FieldKind picked = dateField("M/D/CY", 10);
    picked.fieldFlags = fieldflag::DATE_PICKER;
    // The fresh view has pickerDay 0, so the picker opens and closes without a choice.
    edit(picked, "05/01/2020", 0, "{ENTER}");
    EXPECT_EQ(view.pickerRuns, 1);
    EXPECT_EQ(data(), "05/01/2020");
}

// A picker field with a program value opens at that value whatever its
// cells show (an INPUT FIELDS field over a date left there before), and
// the field shows what the picker gave, or the value when it was closed;
// a value of 0 opens at no date (the picker's today) and leaves the field
// empty. Without a value (a line input) it opens at the text.
TEST_F(FieldEditorTest, APickerOpensAtTheProgramsValue)
{
    // Taken from the library's own conversion, so the table needs no day numbers written out by
    // hand.
    DayNumber march15 = 0, january1 = 0;
    ASSERT_EQ(textDateToDays(DateSettings(), "M/D/CY", "03/15/2025", &march15), 0);
    ASSERT_EQ(textDateToDays(DateSettings(), "M/D/CY", "01/01/2021", &january1), 0);
    struct Case {
        const char* name;
        // An empty optional is not the same as 0: without a value the picker reads the cells,
        // while 0 is a value and means no date.
        std::optional<double> value;
        const char* cells;
        double picked;
        const char* opened;
        const char* shown;
        bool changed;
    };
    // changed compares what is shown at the end with what the cells held at first. A closed picker
    // still counts as a change when the program's value replaces another date, and a picked date
    // counts as none if the cells had shown it already.
    const Case cases[] = {
        {"value over another date, closed", march15, "02/10/2027", 0, "03/15/2025", "03/15/2025", true},
        {"value over another date, picked", march15, "02/10/2027", january1, "03/15/2025", "01/01/2021", true},
        {"value 0 over a date, closed", 0.0, "03/15/2025", 0, "", "  /  /    ", true},
        {"value 0 over no date, closed", 0.0, "  /  /    ", 0, "", "  /  /    ", false},
        {"value 0, picked", 0.0, "  /  /    ", january1, "", "01/01/2021", true},
        {"the value the cells show", march15, "03/15/2025", 0, "03/15/2025", "03/15/2025", false},
        {"no value: the cells", std::nullopt, "02/10/2027", 0, "02/10/2027", "02/10/2027", false},
    };
    FieldKind picker = dateField("M/D/CY", 10);
    picker.fieldFlags = fieldflag::DATE_PICKER;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        view = ScriptedView{};
        view.pickerDay = c.picked;
        // edit() hands this member to the request. It stays set after the loop until it is
        // assigned again.
        dayNumber = c.value;
        edit(picker, c.cells, 0, "{ENTER}");
        EXPECT_EQ(view.pickerRuns, 1);
        EXPECT_EQ(view.pickerText, c.opened);
        EXPECT_EQ(data(), c.shown);
        // The flag is read from the record after the visit, which edit() began with no flag but
        // DATE_PICKER.
        EXPECT_EQ((field.fieldFlags & fieldflag::CHANGED) != 0, c.changed);
    }
    // A plain date field keeps its cells: Alt+Down opens at them.
    dayNumber = march15;
    view = ScriptedView{};
    edit(dateField("M/D/CY", 10), "02/10/2027", 0, "{ENTER}");
    EXPECT_EQ(view.pickerRuns, 0);
    EXPECT_EQ(data(), "02/10/2027");
}

TEST_F(FieldEditorTest, PastingOneLineAndSeveral)
{
    view.clipboard = "12345";
    edit(fmtField("999-99"), "   -  ", 0, "{SINS}{ENTER}");
    // The pasted digits jump the dash as typed ones do.
    EXPECT_EQ(data(), "123-45");

    view = ScriptedView{};
    view.clipboard = "ab\r\ncd";
    // A clipboard of several lines is not for one field: the visit ends so that the caller can
    // spread the lines, which is what pasteIntoFields does.
    EXPECT_EQ(edit(charField(10), "", 0, "{SINS}"), fa::MULTI_LINE_PASTE);

    view = ScriptedView{};
    view.clipboard = "hello";
    edit(charField(10), "abc", 3, "{SINS}{ENTER}");
    // The cursor stands at the data's end, so the text is appended.
    EXPECT_EQ(data(), "abchello");
}

TEST_F(FieldEditorTest, PastingLinesOverSeveralFields)
{
    FieldRecord records[3];
    LinkedScreenControl* controls[3];
    const char* texts[3] = {"old", "keep", "   -  "};
    for (int i = 0; i < 3; ++i) {
        // Two character fields and a picture field of equal length, so differences in the result
        // come from format and flags.
        records[i].format = i == 2 ? FORMAT_FMT : FORMAT_C;
        records[i].picture = i == 2 ? "999-99" : "";
        records[i].datalen = 6;
        records[i].width = 6;
        records[i].window.columns = 80;
        controls[i] = make(float(i), 0, 6, 6, texts[i]);
    }
    records[1].fieldFlags = fieldflag::PROTECTED;
    std::vector<PasteTarget> targets;
    // The targets hold pointers, so later changes to records and controls take effect without
    // building the list again.
    for (int i = 0; i < 3; ++i)
        targets.push_back({&records[i], controls[i]});
    FieldEditRequest shared;
    shared.state = &state;
    shared.config = &config;
    shared.view = &view;
    std::vector<int> filled;
    // Three lines meet two fields that take text: the first goes to field 0, the second passes the
    // protected field and goes to field 2, and the third finds none. The result counts the fields
    // filled, and filled lists their indexes.
    EXPECT_EQ(pasteIntoFields(targets, 0, "a\tb\r\n12345\r\nleft over", shared, &filled), 2);
    EXPECT_EQ(controls[0]->data.text(), "a     ") << "cleared first; the tab as blanks, cut to the field";
    EXPECT_EQ(controls[1]->data.text(), "keep") << "protected fields are skipped";
    EXPECT_EQ(controls[2]->data.text(), "123-45");
    EXPECT_EQ(filled, (std::vector<int>{0, 2}));
    EXPECT_TRUE(records[0].fieldFlags & fieldflag::CHANGED);

    // From the second field on, a field that takes no text (a grid or a
    // hidden field) is passed over like a protected one.
    records[1].fieldFlags = 0;
    targets[1].takesNoText = true;
    // Given a new text, so that the next check can show that a field before the starting index is
    // neither cleared nor filled.
    controls[0]->setData("old", 3);
    filled.clear();
    EXPECT_EQ(pasteIntoFields(targets, 1, "99999\nmore", shared, &filled), 1);
    EXPECT_EQ(controls[0]->data.text(), "old") << "fields before the current one keep their text";
    EXPECT_EQ(controls[1]->data.text(), "keep");
    // The digits go round the dash of the picture. The second line has no field left and is
    // dropped.
    EXPECT_EQ(controls[2]->data.text(), "999-99");
    EXPECT_EQ(filled, (std::vector<int>{2}));

    // Only the clipboard's first 1020 bytes are pasted: a line that starts
    // beyond them is not.
    filled.clear();
    // 1019 characters and the line end make exactly 1020 bytes, so the second line begins just
    // past the limit and fills nothing.
    EXPECT_EQ(pasteIntoFields(targets, 0, std::string(1019, 'z') + "\n12345", shared, &filled), 1);
    EXPECT_EQ(filled, (std::vector<int>{0}));

    // A request of one field keeps its text: the line goes in at the cursor,
    // pushing the rest right instead of overwriting it.
    controls[0]->setData("abcd", 4);
    records[0].cursor = 1;
    // At cursor 1 the two characters go between "a" and "bcd", and the six that result just fill
    // the field. The second line is dropped, as there is no other field.
    EXPECT_EQ(pasteIntoFields({targets[0]}, 0, "XY\nZ", shared), 1);
    EXPECT_EQ(controls[0]->data.text(), "aXYbcd");

    EXPECT_EQ(classifyClipboardText(""), 0);
    // The codes are 0 for nothing, 1 for one line and 2 for several. A line end that closes the
    // text does not begin a second line.
    EXPECT_EQ(classifyClipboardText("one\r\n"), 1);
    EXPECT_EQ(classifyClipboardText("one\ntwo"), 2);
}

TEST_F(FieldEditorTest, LineEditingAndMultiLineFields)
{
    // The line editor's Tab moves 7 positions inside the data.
    EXPECT_EQ(edit(charField(40, fieldflag::LINE_EDIT), std::string(20, 'x'), 0, "{TAB}{TAB}{STAB}y{ENTER}"),
              fa::ENTER);
    // From 0 the two Tabs go to 7 and 14, and Shift+Tab goes back to 7. The y overwrites there and
    // moves the cursor to 8.
    EXPECT_EQ(field.cursor, 8);
    EXPECT_EQ(data(), std::string(7, 'x') + "y" + std::string(12, 'x'));

    // A multi-line text box: Enter breaks the line, Up and Down move between
    // lines at the same column, Home goes to the line's start.
    field = FieldRecord{};
    // Builds the request itself because edit() makes a text-mode control without a native view.
    // Here the control is of type CONTROL_TEXT with a FakeView, guiControls is on and ENTER_LF is
    // set. The field record is reused, so its main settings are written again on each run.
    auto run = [&](const std::string& text, int start, const std::string& keys) {
        field.format = FORMAT_C;
        field.datalen = 40;
        field.width = 40;
        field.fieldFlags = fieldflag::ENTER_LF;
        field.window.columns = 80;
        control = make(0, 0, 40, 40, text, ALIGN_LEFT, 0, CONTROL_TEXT);
        control->nativeControl = new FakeView(*control);
        view = ScriptedView{};
        view.keys = parseKeys(keys);
        FieldEditRequest request;
        request.field = &field;
        request.control = control;
        request.state = &state;
        request.config = &config;
        request.view = &view;
        request.startPosition = start;
        request.guiControls = true;
        int action = -1;
        prepareFieldForInput(request, action);
        return action;
    };
    EXPECT_EQ(run("abcdef", 3, "{ENTER}{ESC}"), fa::ESCAPE);
    // Enter pushes the rest behind the line feed although insert mode is off. The Tab below is an
    // ordinary character and overwrites the "d".
    EXPECT_EQ(data(), "abc\ndef");
    EXPECT_EQ(run("abcdef", 3, "{TAB}{ESC}"), fa::ESCAPE);
    EXPECT_EQ(data(), "abc\tef") << "Tab is typed";
    EXPECT_EQ(run("abc\ndefgh", 5, "{U}X{D}Y{HOME}Z{F5}"), 5);
    // Start 5 is column 1 of the second line. Up goes to column 1 above, where X replaces "b" and
    // leaves the cursor at column 2; Down keeps that column, where Y replaces "f". Home goes to
    // the start of the second line, not of the field, so Z replaces its "d".
    EXPECT_EQ(data(), "aXc\nZeYgh");
    EXPECT_EQ(run("abc\ndefgh", 5, "{D}"), fa::NEXT) << "Down on the last line leaves";
    EXPECT_EQ(run("ab\ncd", 4, "{CHOME}X{ESC}"), fa::ESCAPE);
    // Plain Home would have stopped at the start of the second line.
    EXPECT_EQ(data(), "Xb\ncd") << "Ctrl+Home goes to the field's start";
    EXPECT_EQ(run("abc", 1, "{CENTER}"), fa::ENTER) << "only plain Enter breaks the line";
    EXPECT_EQ(data(), "abc");
}

TEST_F(FieldEditorTest, RightAtTheEndReportsOnlyUntilTheNextKey)
{
    // A KEYSTROKE field goes on after Right at the end (the key reported
    // something) and ends on the next key that reports nothing.
    EXPECT_EQ(edit(charField(5, fieldflag::KEYSTROKE), "abc", 3, "{R}{L}"), fa::KEYSTROKE_OTHER);
    // Right at the end was not passed on: the list holds the Left that ended the visit and nothing
    // before it.
    EXPECT_EQ(view.keystrokes, std::vector<int>{KEY_LEFT});
    EXPECT_EQ(edit(charField(5), "abc", 3, "{R}{TAB}"), fa::TAB);
    // In a plain field Right at the end does nothing either, and it leaves no trace in the key
    // reported for Tab.
    EXPECT_EQ(state.fkey, fa::TAB);
}

TEST_F(FieldEditorTest, WhatFkeyReports)
{
    struct FkeyCase {
        const char* name;
        FieldKind kind;
        bool hotKeyAsFkey;
        std::string keys;
        int wantAction;
        int wantFkey;
    };
    // The action and the FKEY value are separate results. Enter reports 0, or the hot key's number
    // when hotKeyAsFkey is set, and a double click reports the hot key without that setting.
    // ADVANCE with CHGEXIT ends as Enter but leaves ADVANCE in FKEY. Tab keeps its own code even
    // with the setting on.
    const FkeyCase cases[] = {
        {"Enter", charField(5), false, "{ENTER}", fa::ENTER, 0},
        {"Enter with the hot key as FKEY", charField(5), true, "{ENTER}", fa::ENTER, 5},
        {"double click", charField(5), false, "{DCLICK}", fa::SECOND_CLICK, 5},
        {"ADVANCE with CHGEXIT", charField(2, fieldflag::ADVANCE | fieldflag::CHGEXIT), false, "ab", fa::ENTER,
         fa::ADVANCE},
        {"Tab", charField(5), true, "{TAB}", fa::TAB, fa::TAB},
    };
    for (const FkeyCase& c : cases) {
        SCOPED_TRACE(c.name);
        hotKeyAsFkey = c.hotKeyAsFkey;
        // The same hot key in every case, so the first row proves that having one is not enough to
        // change what Enter reports.
        hotKey = functionKeyCode(5);
        EXPECT_EQ(edit(c.kind, "", 0, c.keys), c.wantAction);
        EXPECT_EQ(state.fkey, c.wantFkey);
    }
}

TEST_F(FieldEditorTest, StatusLineShowsTheCursorCell)
{
    // Adds the cursor text to the scripted view. edit() works with the fixture's own view, so the
    // request is put together by hand.
    struct CursorView : ScriptedView {
        std::vector<std::string> cells;
        void setStatusCursorText(const AttributeEntry&, const std::string& text) override { cells.push_back(text); }
    };
    CursorView cursorView;
    cursorView.keys = parseKeys("{R}{R}{ENTER}");
    config.rowColumnDisplay = 1;
    field = FieldRecord{};
    field.format = FORMAT_C;
    field.datalen = 10;
    field.width = 10;
    field.window.columns = 80;
    control = make(3, 7, 10, 10, "abcdef");
    FieldEditRequest request;
    request.field = &field;
    request.control = control;
    request.state = &state;
    request.config = &config;
    request.view = &cursorView;
    request.startPosition = 0;
    int action = -1;
    prepareFieldForInput(request, action);
    // Positions are shown from 1: row 3, column 7 becomes " 4:08", the row filled with a blank and
    // the column with a zero. One text comes from the entry and one from each Right; Enter adds
    // none.
    EXPECT_EQ(cursorView.cells, (std::vector<std::string>{" 4:08", " 4:09", " 4:10"}));
}

TEST_F(FieldEditorTest, LabelsCombosGrowingLinesAndHelpErrors)
{
    // A label takes no characters; action keys end it.
    EXPECT_EQ(edit(charField(5, fieldflag::LABEL), "OK", 0, "ab{TAB}"), fa::TAB);
    // The letters in the script are passed over, and Tab still ends the visit.
    EXPECT_EQ(data(), "OK");

    // A help window that cannot open ends the field with its error.
    helpText = "1help";
    view.helpError = 877;
    // The text is within the user level, so help opens at entry and fails there, before the "a" is
    // typed. The view's error number comes back unchanged.
    EXPECT_EQ(edit(charField(5), "", 0, "a"), fa::ENTER);
    EXPECT_EQ(error, 877);
    // edit() passes the text on each visit, so it must not stay set.
    helpText.clear();

    // The line editor grows by a window row when its data reaches the end.
    view = ScriptedView{};
    field = FieldRecord{};
    field.format = FORMAT_C;
    field.datalen = 5;
    field.width = 5;
    field.capacity = 12;
    field.row = 3;
    field.fieldFlags = fieldflag::LINE_EDIT;
    field.window.columns = 4;
    control = make(3, 0, 5, 5, "");
    view.keys = parseKeys("abcdefg{ENTER}");
    FieldEditRequest request;
    request.field = &field;
    request.control = control;
    request.state = &state;
    request.config = &config;
    request.view = &view;
    request.startPosition = 0;
    int action = -1;
    EXPECT_EQ(prepareFieldForInput(request, action), 0);
    EXPECT_EQ(data(), "abcdefg");
    // The field grows by the window's 4 columns, from 5 to 9, which is within the capacity of 12.
    // From column 0, 5 cells take two rows of four and 9 take three, so the field starts one row
    // higher, at 2, and lineFieldGrew is called once.
    EXPECT_EQ(field.datalen, 9);
    EXPECT_EQ(field.row, 2);
    EXPECT_EQ(view.grown, 1);

    // A line ending inside its last row grows within that row: it keeps its
    // place and the window does not scroll.
    view = ScriptedView{};
    field = FieldRecord{};
    field.format = FORMAT_C;
    field.datalen = 6;
    field.width = 6;
    field.capacity = 8;
    field.row = 3;
    field.fieldFlags = fieldflag::LINE_EDIT;
    field.window.columns = 4;
    control = make(3, 0, 6, 6, "");
    view.keys = parseKeys("abcdefg{ENTER}");
    request.field = &field;
    request.control = control;
    request.view = &view;
    action = -1;
    EXPECT_EQ(prepareFieldForInput(request, action), 0);
    EXPECT_EQ(data(), "abcdefg");
    // 6 + 4 would be 10, but the capacity stops the field at 8. 6 and 8 cells both take two rows
    // of four, so the row stays 3 and lineFieldGrew is not called.
    EXPECT_EQ(field.datalen, 8);
    EXPECT_EQ(field.row, 3);
    EXPECT_EQ(view.grown, 0);

    // An editable combo box completes what was typed and marks the rest,
    // which the next character replaces.
    view = ScriptedView{};
    view.keys = parseKeys("ap{ESC}");
    field = FieldRecord{};
    field.format = FORMAT_C;
    field.datalen = 20;
    field.width = 20;
    field.window.columns = 80;
    control = make(0, 0, 20, 20, "", ALIGN_LEFT, 0, CONTROL_COMBO);
    control->nativeControl = new FakeView(*control);
    // The request from above is reused: state, config, view and start position still hold, and
    // only field, control and guiControls are replaced.
    request.field = &field;
    request.control = control;
    request.guiControls = true;
    EXPECT_EQ(prepareFieldForInput(request, action), 0);
    // Two typed letters bring in the whole item; "ple pie" is the part that was added and marked.
    EXPECT_EQ(data(), "apple pie");
    view.keys = parseKeys("apx{ESC}");
    control = make(0, 0, 20, 20, "", ALIGN_LEFT, 0, CONTROL_COMBO);
    control->nativeControl = new FakeView(*control);
    // A new control has to be put into the request, because the request would otherwise still edit
    // the one already filled.
    request.control = control;
    EXPECT_EQ(prepareFieldForInput(request, action), 0);
    // After "ap" the item is filled in as before, and x replaces the marked rest. No item starts
    // with "apx", so nothing more is added.
    EXPECT_EQ(data(), "apx");
}

TEST(FieldKeyMapping, LabelsAndPicturesMapKeysToActions)
{
    struct MapCase {
        int key;
        int wantKind;
        int wantAction;
    };
    // The kind is 0 for Enter and Esc, which leave the action alone, 1 for a character, which does
    // too, and 2 for a key with an action. Keys that edit in an ordinary field mean something else
    // here: keypad plus gives NEXT instead of FIELD_PLUS, and plain Right gives CTRL_RIGHT. A
    // function key gives its number.
    const MapCase cases[] = {
        {KEY_ENTER, 0, -1},
        {KEY_ESCAPE, 0, -1},
        {KEY_END, 2, fa::END},
        {KEY_LEFT, 2, fa::LEFT_OUT},
        {KEY_TAB, 2, fa::TAB},
        {KEY_PAD_PLUS, 2, fa::NEXT},
        {KEY_RIGHT, 2, fa::CTRL_RIGHT},
        {navigationCode(KEY_SHIFT_BASE, NAV_UP), 2, fa::PREVIOUS},
        {KEY_WHEEL_BACKWARD, 2, fa::WHEEL_DOWN},
        {KEY_LEFT_DOUBLE, 2, fa::SECOND_CLICK},
        {functionKeyCode(7), 2, 7},
        {'a', 1, -1},
    };
    for (const MapCase& c : cases) {
        // Set to -1 for each key, so the comparison shows whether the mapping wrote an action.
        int action = -1;
        EXPECT_EQ(mapKeyToFieldAction(c.key, action), c.wantKind) << c.key;
        EXPECT_EQ(action, c.wantAction) << c.key;
    }
}

} // namespace
} // namespace zq::term::testing
