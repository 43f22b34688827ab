// Field controls on a control list without a display: where a field's
// control stands and how big it is, which standing control is reused or
// replaced, the text carried over from controls under a field, the errors
// of two fields on one control, the caret cells reported back, and when a
// label is cut into pieces.
#include "../termmodel/control_surface_fixture.h"

#include "zqs/controls/controlhooks.h"
#include "zqs/controls/fieldcontrol.h"
#include "zqs/shared/errnums.h"

namespace zq::term::testing {
namespace {

using client::FieldControlSet;

// Adds to the shared control surface a builder for field records. A test makes its fields, wraps
// them in a FieldControlSet and calls the functions by field index; made controls appear under the
// same index in set.controls and in the fixture's list.
class FieldControlTest : public ControlSurfaceTest {
protected:
    void SetUp() override
    {
        // The base set-up runs first, so that it cannot overwrite the two switches set after it.
        ControlSurfaceTest::SetUp();
        console() = true;  // controls made for native views
        natives() = true;
    }

    // A field in window 0 of 24 x 80 cells, with row and column counted from 0. A negative datalen
    // means as long as the field is wide; a 0 is kept as 0.
    static FieldRecord field(float row, float column, float width, int type, int datalen = -1)
    {
        FieldRecord f;
        f.row = row;
        f.column = column;
        f.width = width;
        f.datalen = datalen < 0 ? int(width) : datalen;
        f.controlType = type;
        f.window.number = 0;
        f.window.rows = 24;
        f.window.columns = 80;
        return f;
    }
};

TEST_F(FieldControlTest, PlacesTheControlByItsType)
{
    // The four middle numbers describe the control; specColumn is the column of the field's own
    // record afterwards, which placing may or may not change.
    struct Case {
        const char* name;
        FieldRecord f;
        float row, column, width, height, specColumn;
    };
    // The combo box becomes 12 cells wide, and 80 - 12 = 68 is the last column where it fits. The
    // field's record moves along with it.
    FieldRecord combo = field(3, 75, 10, CONTROL_COMBO);
    // 100 cells over 80 columns take 2 rows. The control starts at column 0, while the record
    // keeps column 10, where the text begins.
    FieldRecord wide = field(4, 10, 100, CONTROL_TEXT);
    FieldRecord plain = field(5, 10, 20, CONTROL_TEXT);
    FieldRecord sized = field(6, 2, 30, CONTROL_TEXT);
    // With this flag the size comes from controlWidth and controlHeight, hence a height of 4 for a
    // text of 30 cells.
    sized.controlFlags |= controlflag::TEXT;
    sized.controlWidth = 30;
    sized.controlHeight = 4;
    const Case cases[] = {
        {"combo box at the right edge moves left", combo, 3, 68, 12, 1, 68},
        {"text wider than the row wraps from column 0", wide, 4, 0, 80, 2, 10},
        {"plain text field", plain, 5, 10, 20, 1, 10},
        {"TEXT field takes its own size", sized, 6, 2, 30, 4, 2},
    };
    for (const Case& c : cases) {
        // A copy, because placing can change the field's column and the table is constant.
        std::vector<FieldRecord> fields{c.f};
        FieldControlSet set(fields);
        ASSERT_EQ(client::createFieldControl(set, 0, false), 0) << c.name;
        const ScreenControl* made = set.controls[0];
        ASSERT_NE(made, nullptr) << c.name;
        EXPECT_EQ(made->row, c.row) << c.name;
        EXPECT_EQ(made->column, c.column) << c.name;
        EXPECT_EQ(made->width, c.width) << c.name;
        EXPECT_EQ(made->height, c.height) << c.name;
        EXPECT_EQ(fields[0].column, c.specColumn) << c.name;
        // The controls are removed between cases so that none can be reused or reported as
        // overlapping in the next.
        list.destroyAll();
    }
}

TEST_F(FieldControlTest, TwoFieldsOfOneRequestOnTheSameCellsFail)
{
    // The first covers columns 5 to 14 and the second 8 to 17, so they share 8 to 14.
    std::vector<FieldRecord> fields{field(2, 5, 10, CONTROL_TEXT), field(2, 8, 10, CONTROL_TEXT)};
    FieldControlSet set(fields);
    ASSERT_EQ(client::createFieldControl(set, 0, false), 0);
    EXPECT_EQ(client::createFieldControl(set, 1, false), ERR_OVERLAPPING_FIELDS);
    // The failed field stays unbound, and the count below shows that the first field's control
    // survives and no second one is left in the list.
    EXPECT_EQ(set.controls[1], nullptr);
    EXPECT_EQ(list.count(), 1);
}

TEST_F(FieldControlTest, ReusesACompatibleControlAndReplacesAnIncompatibleOne)
{
    // A control standing before any request. The first block reuses it and changes its type, so
    // the second block starts from a CONTROL_TEXT.
    LinkedScreenControl* old = make(2, 5, 10, 10, "OLD TEXT", ALIGN_LEFT, 0, CONTROL_TEXT_OUTPUT);
    old->showControl();
    {
        std::vector<FieldRecord> fields{field(2, 5, 10, CONTROL_TEXT)};
        FieldControlSet set(fields);
        ASSERT_EQ(client::createFieldControl(set, 0, false), 0);
        // Compared by address: the same object has to serve the new field, with its text kept.
        EXPECT_EQ(set.controls[0], old) << "a text box of the same cells and size is reused";
        EXPECT_EQ(old->controlType, CONTROL_TEXT);
        EXPECT_EQ(old->data.text(), "OLD TEXT");
    }
    {
        std::vector<FieldRecord> fields{field(2, 5, 10, CONTROL_LABEL)};
        FieldControlSet set(fields);
        // The counter runs on over the life of the views, so the test compares the difference and
        // not the total.
        const int destroyedBefore = FakeView::destroyed();
        ASSERT_EQ(client::createFieldControl(set, 0, false), 0);
        EXPECT_EQ(FakeView::destroyed(), destroyedBefore + 1) << "a label does not reuse a text box";
        EXPECT_EQ(set.controls[0]->controlType, CONTROL_LABEL);
        EXPECT_EQ(set.controls[0]->data.text(), "OLD TEXT") << "but takes its text";
        EXPECT_EQ(list.count(), 1) << "the replaced control is gone, not left under the new one";
    }
}

TEST_F(FieldControlTest, RepeatedRequestsAtTheSameCellsDoNotPileUpControls)
{
    // GUI rounds alternate between label and text box, so standing controls of the other type are
    // met again and again; text rounds use type 0 and the command mode argument.
    for (bool gui : {true, false}) {
        console() = natives() = gui;
        const std::vector<int> types = gui ? std::vector<int>{CONTROL_LABEL, CONTROL_TEXT} : std::vector<int>{0};
        for (int round = 0; round < 5; ++round)
            for (int type : types) {
                std::vector<FieldRecord> fields{field(1, 0, 8, type), field(2, 0, 8, type)};
                FieldControlSet set(fields);
                ASSERT_EQ(client::createFieldControl(set, 0, !gui), 0);
                ASSERT_EQ(client::createFieldControl(set, 1, !gui), 0);
            }
        // Ten requests in GUI mode and five in text mode, each for the same two places, still
        // leave two controls.
        EXPECT_EQ(list.count(), 2) << (gui ? "GUI" : "text");
        list.destroyAll();
    }
}

TEST_F(FieldControlTest, TextUnderAFieldIsCarriedIntoItsPlace)
{
    // The label covers columns 0 to 9 and the field starts at 4, so the text from its fifth letter
    // on is carried over.
    make(3, 0, 10, 10, "ABCDEFGHIJ", ALIGN_LEFT, 0, CONTROL_LABEL);
    std::vector<FieldRecord> fields{field(3, 4, 10, CONTROL_TEXT)};
    FieldControlSet set(fields);
    ASSERT_EQ(client::createFieldControl(set, 0, false), 0);
    EXPECT_EQ(set.controls[0]->data.text(), "EFGHIJ");
}

TEST_F(FieldControlTest, ASelectFieldReusingAnOrdinaryControlFails)
{
    // Same cells, size and type as the field, so the select kind is what makes the reuse an error.
    LinkedScreenControl* old = make(2, 5, 10, 10, "", ALIGN_LEFT, 0, CONTROL_LABEL);
    std::vector<FieldRecord> fields{field(2, 5, 10, CONTROL_LABEL)};
    fields[0].selectionKind = SELECTION_SELECT;
    FieldControlSet set(fields);
    EXPECT_EQ(client::createFieldControl(set, 0, false), ERR_SELECT_CONTROL_REUSED);
    // The binding is made in spite of the error, so a caller cannot take a nonzero answer to mean
    // an empty entry.
    EXPECT_EQ(set.controls[0], old) << "the control stays bound";
}

TEST_F(FieldControlTest, AReusedTextBoxGetsANewNativeControlWhenItTurnsInvisible)
{
    LinkedScreenControl* old = make(2, 5, 10, 10, "SECRET", ALIGN_LEFT, 0, CONTROL_TEXT);
    old->showControl();
    ASSERT_NE(old->nativeControl, nullptr);
    std::vector<FieldRecord> fields{field(2, 5, 10, CONTROL_TEXT)};
    fields[0].attribute.attribute = ATTRIBUTE_INVISIBLE;
    // Set together with the attribute, to mark it as the field's own.
    fields[0].fieldFlags |= fieldflag::OWN_ATTRIBUTE;
    FieldControlSet set(fields);
    const int destroyedBefore = FakeView::destroyed();
    ASSERT_EQ(client::createFieldControl(set, 0, false), 0);
    // One view is destroyed though the type and cells fit, while the control object itself is kept
    // and can still be looked at below.
    EXPECT_EQ(FakeView::destroyed(), destroyedBefore + 1);
    EXPECT_FALSE(old->visible);
}

TEST_F(FieldControlTest, OverlayFieldsKeepOrFailOnAnEarlierFieldsControl)
{
    console() = false;
    natives() = false;
    // The fields cover columns 0 to 9 and 5 to 14. Normally the second fails and one control
    // remains; with reduced checking it is accepted and both stand.
    for (bool reduced : {false, true}) {
        std::vector<FieldRecord> fields{field(0, 0, 10, CONTROL_CELLS), field(0, 5, 10, CONTROL_CELLS)};
        FieldControlSet set(fields);
        set.options.reducedErrorChecking = reduced;
        ASSERT_EQ(client::resolveFieldOverlaps(set, 0), 0);
        EXPECT_EQ(client::resolveFieldOverlaps(set, 1), reduced ? 0 : ERR_OVERLAPPING_FIELDS);
        EXPECT_EQ(list.count(), reduced ? 2 : 1);
        list.destroyAll();
    }
}

// Cells are stored from 0 and reported from 1. Field 0 starts at row 2, column 5 with cursor 3, so
// the caret is at 3 and 5 + 3 + 1 = 9, position 4. Field 1 at 7, 1 is reported as the next field
// at 8, 2.
TEST_F(FieldControlTest, CaretCellsAreReportedFromOne)
{
    std::vector<FieldRecord> fields{field(2, 5, 10, CONTROL_TEXT), field(7, 1, 4, CONTROL_TEXT)};
    FieldControlSet set(fields);
    ASSERT_EQ(client::createFieldControl(set, 0, false), 0);
    ASSERT_EQ(client::createFieldControl(set, 1, false), 0);
    fields[0].cursor = 3;
    FieldsState state;
    client::placeFieldCaret(set, 0, 1, state);
    EXPECT_EQ(state.cursorRow, 3);
    EXPECT_EQ(state.cursorColumn, 9);
    EXPECT_EQ(state.cursorPosition, 4);
    EXPECT_EQ(state.nextRow, 8);
    EXPECT_EQ(state.nextColumn, 2);
}

TEST_F(FieldControlTest, OutputLabelsBecomePiecesAndShowTheirText)
{
    std::vector<FieldRecord> fields{field(4, 0, 12, CONTROL_LABEL)};
    FieldControlSet set(fields);
    ASSERT_EQ(client::createFieldControl(set, 0, false), 0);
    // 4 letters, 4 line characters and 4 more for " Bob" fill the 12 cells. The space also ends
    // the last hex escape; a B directly after it would be read as another hex digit.
    const std::string text = "Name\xC4\xC4\xC4\xC4 Bob";
    set.controls[0]->setData(text.data(), int(text.size()));
    // The function given last would report 2, a text that does not read back, but an output
    // request is cut all the same.
    ASSERT_EQ(client::prepareFieldControl(set, 0, false, REQUEST_OUTPUT, [] { return 2; }), 0);
    int pieces = 0;
    bool line = false;
    // The pieces hang on the first control through linkedNext, so the walk from set.controls[0]
    // reaches the name, the line and the rest.
    for (ScreenControl* p = set.controls[0]; p; p = p->linkedNext()) {
        ++pieces;
        line = line || p->controlType == CONTROL_LINE_DRAW;
        EXPECT_TRUE(p->visible);
    }
    EXPECT_GE(pieces, 3);
    EXPECT_TRUE(line) << "box-drawing characters become a line drawing";
}

TEST_F(FieldControlTest, AnInputLabelIsCutOnlyWhenItsTextReadsBack)
{
    // readResult is what the read-back function answers, 0 for success. readCalled tells whether
    // it should be asked at all: not for pure output, nor when the value was already taken.
    struct Case {
        const char* name;
        int requestMode;
        bool alreadyRead;
        int readResult;
        bool cut, readCalled;
    };
    const Case cases[] = {
        {"output request, read back not needed", REQUEST_OUTPUT, false, 2, true, false},
        {"value already taken from the display", REQUEST_OUTPUT_INPUT, true, 2, true, false},
        {"text reads back", REQUEST_OUTPUT_INPUT, false, 0, true, true},
        {"text does not read back", REQUEST_OUTPUT_INPUT, false, 2, false, true},
        {"input request, text does not read back", REQUEST_INPUT, false, 58, false, true},
    };
    const std::string text = "Name\xC4\xC4\xC4\xC4 Bob";
    for (const Case& c : cases) {
        std::vector<FieldRecord> fields{field(4, 0, 12, CONTROL_LABEL)};
        if (c.alreadyRead)
            fields[0].fieldFlags |= fieldflag::READ_BACK;
        FieldControlSet set(fields);
        ASSERT_EQ(client::createFieldControl(set, 0, false), 0) << c.name;
        set.controls[0]->setData(text.data(), int(text.size()));
        bool called = false;
        ASSERT_EQ(client::prepareFieldControl(set, 0, false, c.requestMode,
                                              [&] {
                                                  // Noted in the callback itself, so the test can tell
                                                  // a function that was not called from one whose
                                                  // answer was ignored.
                                                  called = true;
                                                  return c.readResult;
                                              }),
                  0)
            << c.name;
        const ScreenControl* first = set.controls[0];
        EXPECT_EQ(called, c.readCalled) << c.name;
        // A linked piece after the first control is the sign that the label was cut.
        EXPECT_EQ(first->linkedNext() != nullptr, c.cut) << c.name;
        if (!c.cut) {
            EXPECT_EQ(first->data.text(), text) << c.name << ": the whole text stays in one control";
            EXPECT_TRUE(first->visible) << c.name;
        }
        list.destroyAll();
    }
}

// The current field's rectangle is scrolled into view as little as needed,
// along each axis on its own.
TEST(FieldScrollTest, TheViewMovesJustEnoughToShowTheField)
{
    // view is the present start of the visible part and client its length, so view 0 with client
    // 100 shows 0 to 100. start and end bound the field on the same axis.
    struct Case {
        const char* name;
        int view, client, start, end, expected;
    };
    // A field ending at 180 needs 180 - 100 = 80, and one starting at 50 needs 50. For a field
    // wider than the view, the side it is approached from decides: from 300 down to 250 - 100 =
    // 150, from 0 up to 50.
    const Case cases[] = {
        {"already in view", 0, 100, 10, 50, 0},
        {"below the view: its end comes to the view's end", 0, 100, 150, 180, 80},
        {"above the view: its start comes to the view's start", 200, 100, 50, 80, 50},
        {"partly above the view", 60, 100, 50, 70, 50},
        {"wider than the view, view after it: its end shows", 300, 100, 100, 250, 150},
        {"wider than the view, view before it: its start shows", 0, 100, 50, 300, 50},
    };
    for (const Case& c : cases)
        EXPECT_EQ(client::scrollStartToShow(c.view, c.client, c.start, c.end), c.expected) << c.name;
}

// The flags are looked at first, then the mode: a plain field is accepted even in GUI mode. The
// error needs both a search box and GUI mode, with no grid or list to search.
TEST_F(FieldControlTest, SearchBoxesNeedAGridOrList)
{
    FieldRecord f = field(1, 1, 10, CONTROL_TEXT);
    EXPECT_EQ(client::transferGridSelection(f, "ap", true), 0) << "not a search box";
    f.controlFlags |= controlflag::SEARCH | controlflag::FILTER;
    EXPECT_EQ(client::transferGridSelection(f, "ap", false), 0) << "outside GUI mode";
    EXPECT_EQ(client::transferGridSelection(f, "ap", true), ERR_SEARCH_WITHOUT_GRID);
}


namespace nested {

// A screen window 7 over the inside of window 0 from row 10, column 20, 30
// columns wide and 5 rows high.
bool window7(int window, float row, float column, client::NestedCell& out)
{
    // The upper bounds are excluded: rows 10 to 14 and columns 20 to 49 belong to it. Outside
    // them, or for another window, out is left untouched. Cell 11, 25 becomes row 1, column 5.
    if (window != 0 || row < 10 || row >= 15 || column < 20 || column >= 50)
        return false;
    out.window = 7;
    out.row = row - 10;
    out.column = column - 20;
    out.columns = 30;
    return true;
}

// Nested mode with screen window 7 for one test, switched off again even
// when an assertion ends the test early.
struct Mode {
    // Initialized before the constructor's body runs, so it holds the hooks as they were before
    // the change.
    client::ControlHooks saved = client::controlHooks();
    Mode()
    {
        client::ControlHooks hooks = saved;
        hooks.nestedWindowAt = window7;
        client::setControlHooks(hooks);
    }
    ~Mode() { client::setControlHooks(saved); }
    // A copy would restore the hooks when it ends, perhaps while the original still needs nested
    // mode.
    Mode(const Mode&) = delete;
    Mode& operator=(const Mode&) = delete;
};

} // namespace nested

TEST_F(FieldControlTest, NestedModePutsAFieldInTheScreenWindowOverItsCell)
{
    const nested::Mode on;

    // row and column are relative to the window given by screenNum, so a nested field at 11, 25 is
    // expected at 1, 5 in window 7.
    struct Case {
        const char* name;
        FieldRecord f;
        bool commandMode;
        int screenNum;
        float row, column, width, height;
    };
    // The wrapping field has 45 cells, which take 2 rows in a window of 30 columns and start at
    // its column 0. The last case has the same cells as the first, but command mode keeps it in
    // window 0.
    const Case cases[] = {
        {"field over the nested window", field(11, 25, 10, CONTROL_TEXT), false, 7, 1, 5, 10, 1},
        {"wraps at the nested window's width", field(12, 40, 45, CONTROL_TEXT), false, 7, 2, 0, 30, 2},
        {"field outside it stays in its window", field(3, 25, 10, CONTROL_TEXT), false, 0, 3, 25, 10, 1},
        {"cell fields are not nested", field(11, 25, 10, CONTROL_TEXT), true, 0, 11, 25, 10, 1},
    };
    for (const Case& c : cases) {
        std::vector<FieldRecord> fields{c.f};
        FieldControlSet set(fields);
        ASSERT_EQ(client::createFieldControl(set, 0, c.commandMode), 0) << c.name;
        const ScreenControl* made = set.controls[0];
        ASSERT_NE(made, nullptr) << c.name;
        EXPECT_EQ(made->screenNum, c.screenNum) << c.name;
        EXPECT_EQ(made->row, c.row) << c.name;
        EXPECT_EQ(made->column, c.column) << c.name;
        EXPECT_EQ(made->width, c.width) << c.name;
        EXPECT_EQ(made->height, c.height) << c.name;
        list.destroyAll();
    }

    // A control standing in the nested window is found there: reused, or its
    // text carried over relative to the field's cell in that window.
    make(1, 5, 10, 10, "KEPT TEXT", ALIGN_LEFT, 7, CONTROL_TEXT);
    make(2, 0, 10, 10, "ABCDEFGHIJ", ALIGN_LEFT, 7, CONTROL_LABEL);
    // In window 7 the fields stand at 1, 5 and 2, 3. The first meets the text box there; the
    // second starts at the label's fourth letter, so its text begins with D.
    std::vector<FieldRecord> fields{field(11, 25, 10, CONTROL_TEXT), field(12, 23, 10, CONTROL_TEXT)};
    FieldControlSet set(fields);
    ASSERT_EQ(client::createFieldControl(set, 0, false), 0);
    ASSERT_EQ(client::createFieldControl(set, 1, false), 0);
    EXPECT_EQ(set.controls[0]->data.text(), "KEPT TEXT");
    EXPECT_EQ(set.controls[1]->data.text(), "DEFGHIJ");
}

// In nested mode the caret's cell wraps at the nested window's width and is
// reported in the field's own window, where the program placed the field; a
// combo box moved left at the nested window's edge keeps its column there.
TEST_F(FieldControlTest, NestedModeCaretCellsAreInTheFieldsOwnWindow)
{
    const nested::Mode on;

    // The wrapped field's control starts at column 0 of window 7, so with 30 columns cell 35 falls
    // on its second row, column 5. Back in window 0 that is row 12 + 1 = 13 and column 20 + 5 =
    // 25.
    struct Case {
        const char* name;
        FieldRecord f;
        int cursor;
        float row, column;
    };
    const Case cases[] = {
        {"inside one row", field(11, 25, 10, CONTROL_TEXT), 3, 11, 28},
        {"wrapped at the nested width", field(12, 40, 45, CONTROL_TEXT), 35, 13, 25},
        {"field outside the nested window", field(3, 25, 10, CONTROL_TEXT), 4, 3, 29},
    };
    for (const Case& c : cases) {
        // The second field serves as the next field for placeFieldCaret. Row 20 keeps it clear of
        // the nested window, whose last row is 14.
        std::vector<FieldRecord> fields{c.f, field(20, 1, 5, CONTROL_TEXT)};
        FieldControlSet set(fields);
        ASSERT_EQ(client::createFieldControl(set, 0, false), 0) << c.name;
        ASSERT_EQ(client::createFieldControl(set, 1, false), 0) << c.name;
        fields[0].cursor = c.cursor;
        const CellPoint cell = client::getFieldCursorCell(fields[0], *set.controls[0], true);
        EXPECT_EQ(cell.row, c.row) << c.name;
        EXPECT_EQ(cell.column, c.column) << c.name;
        FieldsState state;
        client::placeFieldCaret(set, 0, 1, state);
        // The same cell as above, now counted from 1 as the program sees it.
        EXPECT_EQ(state.cursorRow, int(c.row) + 1) << c.name;
        EXPECT_EQ(state.cursorColumn, int(c.column) + 1) << c.name;
        list.destroyAll();
    }

    // Column 45 is column 25 in window 7, where 12 cells would run past 30. The box moves 7 to the
    // left, to 18, and the field's column from 45 to 38.
    std::vector<FieldRecord> fields{field(11, 45, 10, CONTROL_COMBO)};
    FieldControlSet set(fields);
    ASSERT_EQ(client::createFieldControl(set, 0, false), 0);
    EXPECT_EQ(set.controls[0]->column, 18) << "12 cells wide at the right edge of a 30-column window";
    EXPECT_EQ(fields[0].column, 38) << "the field's column moved as far, in its own window";
}

} // namespace
} // namespace zq::term::testing
