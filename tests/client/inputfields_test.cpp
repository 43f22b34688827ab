// Field input in the terminal library on a virtual display, with keys put
// in the key queue: the FKEY reported for endings without Enter (a NOWAIT
// field, a ^USER_ENTRY field reached after a key), with and without
// OPTION 48, which reports the ending field's hot key for FKEY 0; protected
// fields passed in the direction of travel; SELECT mode's first-letter
// selection at EXIT and CHGEXIT fields; help texts naming a window; input on
// a hidden tab page; active states of earlier controls; a frozen screen; the
// cursor's cell of a field in nested screen-window mode; literal pictures
// read back as they are left.
#include "terminal_fixture.h"

#include "zqs/client/dispatcher.h"
#include "zqs/client/fieldhelp.h"
#include "zqs/client/inputfields.h"
#include "zqs/client/mainframe.h"
#include "zqs/client/screenwindows.h"
#include "zqs/client/sessions.h"
#include "zqs/client/termcore.h"
#include "zqs/client/termsetup.h"
#include "zqs/controls/screenwindow.h"
#include "zqs/controls/tabcontainer.h"
#include "zqs/shared/actions.h"
#include "zqs/shared/errnums.h"
#include "zqs/termmodel/fieldsconfig.h"
#include "zqs/termmodel/keycodes.h"
#include "zqs/termmodel/keyqueue.h"
#include "zqs/termmodel/statusmodel.h"
#include "zqs/termmodel/screencontrol.h"
#include "zqs/windows/initwx.h"

#include <cstdio>
#include <string>

namespace zq::testing {
namespace {

using namespace zq::client;

class InputFieldsTest : public TerminalLibraryTest {
protected:
    void SetUp() override
    {
        TerminalLibraryTest::SetUp();
        openMainWindow(0);
    }

    // The main window in text mode (0) or with GUI controls.
    static void openMainWindow(int sessionFlags)
    {
        WindowBlock window;
        window.geometry[1].row = 24;
        window.geometry[1].column = 80;
        auto block = encodeRecord(window);
        hostSends(MAINWINDOW_CALL, {remoteInt(0), remoteInt(0), remoteInt(24), remoteInt(80), remoteText(""),
                                    remoteInt(0), remoteInt(16), remoteInt(8), remoteInt(0),
                                    remoteBytes(block->data(), 63), remoteInt(sessionFlags), remoteNull()});
        if (sessionFlags)
            mainWinTerm()->Show();
        pumpFor(200);
    }

    // SCREEN_OPEN_CALL of a window without border or caption text.
    static void openWindow(int number, int parent, float row, float column, float rows, float columns,
                           const char* caption = "", int options = 0)
    {
        WindowBlock window;
        window.ufnbr = number;
        window.geometry[0] = {row, column};
        window.geometry[1] = {rows, columns};
        window.geometry[2] = {row, column};
        auto block = encodeRecord(window);
        AttributeEntry attribute;
        auto attributeBlock = encodeRecord(attribute);
        static constexpr std::uint8_t NO_CELL_SIZE[8] = {};
        hostSends(SCREEN_OPEN_CALL,
                  {remoteBytes(block->data(), 63), remoteInt(parent), remoteInt(0),
                   remoteBytes(attributeBlock->data(), 16), remoteNull(),
                   *caption ? remoteText(caption) : remoteNull(), remoteNull(), remoteNull(), remoteNull(),
                   remoteNull(), remoteNull(), remoteInt(options), remoteNull(), remoteBytes(NO_CELL_SIZE, 8),
                   remoteInt(0), remoteNull()});
        pumpFor(100);
    }
    void TearDown() override
    {
        clientFieldsConfig().option48 = 0;
        clientFieldsConfig().option43 = 0;
        clientFieldsConfig().option24 = 0;
        terminalSession().sessionFlags = 0;
        nestedScreenWindowMode() = false;
        clientFieldsConfig().rowColumnDisplay = 0;
        TerminalLibraryTest::TearDown();
    }

    // RINPUT FIELDS (or SELECT) over string fields of 10 characters, one
    // value a field, blank unless given.
    static term::FieldsRequest input(std::vector<std::string> specs, std::vector<std::string> texts = {},
                                     int mode = term::FIELDS_MODE_FIELDS)
    {
        term::FieldsRequest r;
        r.kind = term::REQUEST_OUTPUT | term::REQUEST_INPUT;
        r.waitSeconds = 5;  // a key the test forgot ends with 4145, not a hang
        r.state.mode = mode;
        r.state.hotKeyReported = 1;
        term::FieldValue v;
        v.value.type = WireValue::STRING | 1;
        v.value.maxStringLength = 10;
        v.value.dimensions = {std::uint32_t(specs.size())};
        texts.resize(specs.size());
        v.value.strings = std::move(texts);
        r.values.push_back(std::move(v));
        r.specs = std::move(specs);
        return r;
    }

    static void queueKeys(const std::vector<int>& keys)
    {
        resetKeyLayer();
        for (int key : keys)
            enqueueKeyCode(key);
    }
};

TEST_F(InputFieldsTest, EndingsWithoutEnterReportTheHotKeyUnderOption48)
{
    struct Case {
        const char* name;
        std::vector<std::string> specs;
        std::vector<int> keys;
        int currentField1;
        int plainFkey, option48Fkey;
    };
    const Case cases[] = {
        {"NOWAIT field with hot key F5", {"5,10,C 10,,F5,NOWAIT"}, {}, 1, 0, 5},
        {"NOWAIT field without a hot key", {"5,10,C 10,,NOWAIT"}, {}, 1, 0, 0},
        {"^USER_ENTRY field reached after a key",
         {"5,10,C 10", "6,10,C 10,^USER_ENTRY,F6"},
         {'a', KEY_TAB},
         2,
         0,
         6},
        {"a hot key that is no function key", {"5,10,C 10,,X1234,NOWAIT"}, {}, 1, 0, 0},
        {"Enter in a field with hot key F7", {"5,10,C 10,,F7"}, {KEY_ENTER}, 1, 0, 7},
    };
    for (const bool option48 : {false, true}) {
        clientFieldsConfig().option48 = option48 ? 1 : 0;
        for (const Case& c : cases) {
            const std::string name = std::string(c.name) + (option48 ? " (OPTION 48)" : "");
            queueKeys(c.keys);
            term::FieldsRequest r = input(c.specs);
            ASSERT_EQ(handleInputFields(r), 0) << name;
            const int expected = option48 ? c.option48Fkey : c.plainFkey;
            EXPECT_EQ(r.state.fkey, expected) << name;
            EXPECT_EQ(r.state.currentField1, c.currentField1) << name;
            EXPECT_EQ(r.state.hotKeyReported, expected != 0 ? 0 : 1) << name;
        }
    }
}


// A protected field is passed over in the direction the user went: Up and
// Left out of a field go on backward, Down and Tab forward.
TEST_F(InputFieldsTest, ProtectedFieldsArePassedInTheDirectionOfTravel)
{
    struct Case {
        const char* name;
        int start;
        int key;
        int currentField1;
    };
    const Case cases[] = {
        {"Up", 2, KEY_UP, 1},
        {"Left at the field start", 2, KEY_LEFT, 1},
        {"Down", 0, KEY_DOWN, 3},
        {"Tab", 0, KEY_TAB, 3},
    };
    for (const Case& c : cases) {
        queueKeys({c.key, KEY_ENTER});
        term::FieldsRequest r = input({"5,10,C 10", "6,10,C 10,P", "7,10,C 10"});
        r.state.requestFlags = term::REQUEST_START_AT_CURRENT;
        r.state.currentField = c.start;
        ASSERT_EQ(handleInputFields(r), 0) << c.name;
        EXPECT_EQ(r.state.currentField1, c.currentField1) << c.name;
    }
}

// SELECT mode's first letters: a letter selects the next field whose text
// has it as its first capital; from an EXIT field (unless OPTION 24) or a
// CHGEXIT field the selection ends input, and OPTION 43 makes the selected
// field the current one it reports.
TEST_F(InputFieldsTest, FirstLetterSelectionEndsInputAtExitFields)
{
    struct Case {
        const char* name;
        const char* firstAttribute;
        bool option24, option43;
        std::vector<int> keys;
        int currentField1, nextField;
    };
    const Case cases[] = {
        {"plain field: the letter moves, Enter ends", "", false, false, {'c', KEY_ENTER}, 3, 3},
        {"EXIT field: the letter ends input", "^EXIT", false, false, {'c'}, 1, 3},
        {"EXIT field with OPTION 43", "^EXIT", false, true, {'c'}, 3, 3},
        {"EXIT field under OPTION 24", "^EXIT", true, false, {'c', KEY_ENTER}, 3, 3},
        {"CHGEXIT field", "^CHGEXIT", true, false, {'b'}, 1, 2},
    };
    for (const Case& c : cases) {
        clientFieldsConfig().option24 = c.option24 ? 1 : 0;
        clientFieldsConfig().option43 = c.option43 ? 1 : 0;
        queueKeys(c.keys);
        term::FieldsRequest r = input({std::string("5,10,C 10,") + c.firstAttribute, "6,10,C 10", "7,10,C 10"},
                                      {"Apple", "Banana", "Cherry"}, term::FIELDS_MODE_SELECT);
        ASSERT_EQ(handleInputFields(r), 0) << c.name;
        EXPECT_EQ(r.state.currentField1, c.currentField1) << c.name;
        EXPECT_EQ(r.state.nextField, c.nextField) << c.name;
    }
}

// A field whose picture holds literals is read back as it is left even when
// no key changed it; a plain field is read back only at the end of input. A
// wait that runs out ends input without the final read back, so only what
// was read on leaving reaches the values.
TEST_F(InputFieldsTest, LiteralPicturesAreReadBackWhenLeftUnchanged)
{
    struct Case {
        const char* name;
        const char* spec;
        double value, afterTimeout;
    };
    const Case cases[] = {
        {"date picture with separators", "5,10,DATE(M/D/CCYY)", 38622.5, 38622},
        {"plain number", "5,10,N 8", 38622.5, 38622.5},
    };
    for (const Case& c : cases) {
        queueKeys({KEY_TAB});
        term::FieldsRequest r;
        r.kind = term::REQUEST_OUTPUT | term::REQUEST_INPUT;
        r.waitSeconds = 1;
        r.state.mode = term::FIELDS_MODE_FIELDS;
        term::FieldValue v;
        v.value.dimensions = {2};
        v.value.numbers = {c.value, 1};
        r.values.push_back(std::move(v));
        r.specs = {c.spec, "6,10,N 8"};
        EXPECT_EQ(handleInputFields(r), ERR_INPUT_TIMEOUT) << c.name;
        EXPECT_EQ(r.state.currentField1, 2) << c.name;
        EXPECT_EQ(r.values[0].value.numbers[0], c.afterTimeout) << c.name;
    }
}

// A help text naming a window is written into that window while it is open; a
// window that is not open does not swallow it: it shows beside the field.
TEST_F(InputFieldsTest, HelpForAWindowThatIsNotOpenShowsBesideTheField)
{
    openWindow(5, 0, 15, 10, 4, 40);
    HelpText into;
    ASSERT_EQ(parseHelpText("35/into window 5/", into), 0);
    bool shown = false;
    EXPECT_EQ(showFieldHelp(into, 0, 5, 10, 10, shown), 0);
    EXPECT_FALSE(shown) << "written into window 5, no help window of its own";
    const auto& surface = term::controlSurface();
    ASSERT_TRUE(surface.readCells);
    EXPECT_EQ(surface.readCells(5, 0, 0, 13), "into window 5");

    HelpText closed;
    ASSERT_EQ(parseHelpText("39/window 9 is not open/", closed), 0);
    EXPECT_EQ(showFieldHelp(closed, 0, 5, 10, 10, shown), 0);
    EXPECT_TRUE(shown);
    closeFieldHelp(shown);
    EXPECT_FALSE(shown);
}

// Input in a window on a tab page brings that page forward: the user sees
// the field being edited.
TEST_F(InputFieldsTest, InputInAWindowOnAHiddenTabPageSelectsThatPage)
{
    openMainWindow(CONFIG_GUI_CONSOLE);
    openWindow(0, -1, 0, 0, 24, 80);
    openWindow(1, 0, 3, 3, 10, 50);
    openWindow(2, 1, 2, 2, 6, 30, "First", WINDOW_TAB_PAGE);
    openWindow(3, 1, 2, 2, 6, 30, "Second", WINDOW_TAB_PAGE);
    ScreenWindow* first = findGuiScreenWindow(2);
    ScreenWindow* second = findGuiScreenWindow(3);
    ASSERT_TRUE(first && second && first->tabContainer());
    second->selectOwnTabPage();
    pumpFor(50);
    ASSERT_EQ(first->currentPageWindowNumber(), 3);

    term::FieldsRequest output = input({"2,2,C 10"}, {"shown only"});
    output.windowNumber = 2;
    output.kind = term::REQUEST_OUTPUT;
    ASSERT_EQ(handleInputFields(output), 0);
    EXPECT_EQ(first->currentPageWindowNumber(), 3) << "output alone leaves the pages as they are";

    term::FieldsRequest r = input({"2,2,C 10,,NOWAIT"});
    r.windowNumber = 2;
    ASSERT_EQ(handleInputFields(r), 0);
    pumpFor(50);
    EXPECT_EQ(first->currentPageWindowNumber(), 2);
}

// Over field input the controls of fields of no request are drawn inactive,
// unless they have a hot key or are always active (labels): the state is
// settled when a request ends and shown when the next one edits a field.
TEST_F(InputFieldsTest, ControlsOfEarlierRequestsShowInactiveDuringInput)
{
    openMainWindow(CONFIG_GUI_CONSOLE);
    openWindow(0, -1, 0, 0, 24, 80);
    term::FieldsRequest label = input({"2,10,C 10"}, {"Label"});
    label.kind = term::REQUEST_OUTPUT;
    ASSERT_EQ(handleInputFields(label), 0);
    term::FieldsRequest earlier = input({"3,10,C 10,,NOWAIT", "4,10,C 10,,F5"});
    ASSERT_EQ(handleInputFields(earlier), 0);

    auto nativeAt = [](float row) -> term::NativeView* {
        for (term::LinkedScreenControl* c :
             currentScreenChain()->controls.collect([&](const term::LinkedScreenControl& c) { return c.row == row; }))
            if (c->nativeControl)
                return c->nativeControl;
        return nullptr;
    };
    term::NativeView* labelView = nativeAt(1);
    term::NativeView* plain = nativeAt(2);
    term::NativeView* hotKey = nativeAt(3);
    ASSERT_TRUE(labelView && plain && hotKey);
    EXPECT_TRUE(plain->activeShown) << "nothing changes before the next edit";

    queueKeys({KEY_ENTER});
    term::FieldsRequest next = input({"10,10,C 10"});
    ASSERT_EQ(handleInputFields(next), 0);
    EXPECT_FALSE(plain->activeShown) << "a text box of no field of this request";
    EXPECT_TRUE(hotKey->activeShown) << "a hot key keeps it active";
    EXPECT_TRUE(labelView->activeShown) << "labels are always active";
}

// A screen frozen by the program shows again when a field is edited.
TEST_F(InputFieldsTest, AFrozenScreenShowsForInput)
{
    auto* frame = dynamic_cast<BaseFrame*>(mainTerminalWindow());
    ASSERT_TRUE(frame && frame->mainArea());
    hostSends(FREEZE_ASYNC, {});
    pumpFor(50);
    ASSERT_FALSE(frame->mainArea()->IsShown());

    term::FieldsRequest output = input({"5,10,C 10"}, {"frozen"});
    output.kind = term::REQUEST_OUTPUT;
    ASSERT_EQ(handleInputFields(output), 0);
    EXPECT_FALSE(frame->mainArea()->IsShown()) << "output alone keeps it frozen";

    queueKeys({KEY_ENTER});
    term::FieldsRequest r = input({"5,10,C 10"});
    ASSERT_EQ(handleInputFields(r), 0);
    EXPECT_TRUE(frame->mainArea()->IsShown());
}

// Nested screen-window mode: a field of window 0 under screen window 1 is
// edited in window 1's control, yet the cursor's cell reported back (CURROW,
// CURCOL) and shown on the status line (STATUSLINE ROWCOL) is the cell of
// window 0 the program gave, wrapped at window 1's width.
TEST_F(InputFieldsTest, NestedFieldsReportTheirCursorInTheirOwnWindow)
{
    openMainWindow(CONFIG_GUI_CONSOLE);
    openWindow(0, -1, 0, 0, 24, 80);
    openWindow(1, 0, 10, 20, 5, 30);
    nestedScreenWindowMode() = true;
    clientFieldsConfig().rowColumnDisplay = 1;
    struct Case {
        const char* name;
        const char* spec;
        std::vector<int> keys;
        int row, column;  // 1-based, in window 0
    };
    const Case cases[] = {
        {"one row", "12,25,C 10", {'a', 'b'}, 12, 27},
        // The control takes window 1's rows 2 and 3 from its column 0: the
        // 33rd cell is the third of row 3.
        {"wrapped in the nested window", "13,40,C 45", std::vector<int>(32, 'a'), 14, 23},
    };
    for (const Case& c : cases) {
        std::vector<int> keys = c.keys;
        keys.push_back(KEY_ENTER);
        queueKeys(keys);
        term::FieldsRequest r = input({c.spec});
        r.values[0].value.maxStringLength = 45;
        ASSERT_EQ(handleInputFields(r), 0) << c.name;
        EXPECT_EQ(r.state.cursorRow, c.row) << c.name;
        EXPECT_EQ(r.state.cursorColumn, c.column) << c.name;
        char expected[16];
        std::snprintf(expected, sizeof expected, "%2d:%02d", c.row, c.column);
        EXPECT_EQ(std::string(statusLineModel().record.texts[7]), expected) << c.name;
    }
}

} // namespace
} // namespace zq::testing
