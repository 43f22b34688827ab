// Screen controls without a display: editing the data buffer, the text-mode
// display with alignment and scroll indicators, marks and their attributes,
// the searches and upkeep of the session list.
#include "control_surface_fixture.h"

#include "zqs/termmodel/controlwatch.h"
#include "zqs/termmodel/fieldrecord.h"

#include <gtest/gtest.h>

#include <limits>

namespace zq::term::testing {
namespace {

using ScreenControlTest = ControlSurfaceTest;

TEST_F(ScreenControlTest, InsertOverwriteDeleteAndTruncateTheDataBuffer)
{
    struct Case {
        const char* name;
        int op;  // 0 insert, 1 overwrite, 2 delete, 3 truncate
        int a, b;
        bool result;
        const char* data;
        int length;
    };
    // The text is 8 bytes in a buffer of 12, so each insert or overwrite of 3 still fits. Ranges
    // leave out their end: deleting 2 to 4 removes C and D, and an end of 99 is cut to the length.
    // The result tells whether anything changed, so an empty range or a truncation to the present
    // length gives false.
    const Case cases[] = {
        {"insert xyz at 2", 0, 2, 0, true, "ABxyzCDEFGH", 11},
        {"overwrite xyz at 2", 1, 2, 0, true, "ABxyzFGH", 8},
        {"overwrite past the end grows", 1, 7, 0, true, "ABCDEFGxyz", 10},
        {"delete an empty range", 2, 2, 2, false, "ABCDEFGH", 8},
        {"delete to beyond the end", 2, 2, 99, true, "AB", 2},
        {"delete a middle range", 2, 2, 4, true, "ABEFGH", 6},
        {"truncate to the length", 3, 8, 0, false, "ABCDEFGH", 8},
        {"truncate shorter", 3, 3, 0, true, "ABC", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LinkedScreenControl* field = make(0, 0, 12, 12, "ABCDEFGH");
        field->showControl();
        bool r = false;
        switch (c.op) {
        case 0: r = field->insertData("xyz", 3, c.a, false, true); break;
        case 1: r = field->insertData("xyz", 3, c.a, true, true); break;
        case 2: r = field->deleteRange(c.a, c.b); break;
        case 3: r = field->truncateData(c.a); break;
        }
        EXPECT_EQ(r, c.result);
        EXPECT_EQ(field->data.text(), c.data);
        EXPECT_EQ(field->data.length(), c.length);
        // Bytes past the length are blanks, the buffer ends in a 0 byte.
        EXPECT_EQ(std::string(field->data.bytes() + c.length), std::string(std::size_t(12 - c.length), ' '));
        field->removeFromSession();
    }
}

TEST_F(ScreenControlTest, ALockedSelectFieldRefusesEveryEditAndTakesNoCopy)
{
    LinkedScreenControl* field = make(0, 0, 10, 10, "ABCD");
    // Without EDITABLE a select field may only take its items, so typed edits are refused.
    field->flags = ScreenControl::SELECT_FIELD;
    EXPECT_FALSE(field->insertData("x", 1, 0, false, false));
    EXPECT_FALSE(field->truncateData(1));
    EXPECT_FALSE(field->deleteRange(0, 2));
    EXPECT_EQ(field->data.text(), "ABCD");
    // The refusal comes before the copy for undoing an edit is taken, so nothing is left to free.
    EXPECT_EQ(field->preEditCopy, nullptr);
}

TEST_F(ScreenControlTest, AnEditableSelectComboGoesBackToItsTextWhenNoItemMatches)
{
    natives() = true;
    console() = true;
    LinkedScreenControl* field = make(0, 0, 10, 10, "OK", ALIGN_LEFT, 0, CONTROL_COMBO);
    field->flags = ScreenControl::SELECT_FIELD | ScreenControl::EDITABLE;
    field->showControl();
    ASSERT_NE(field->nativeControl, nullptr);
    // The new text "OKAY" is checked against the items after the insert, and it is kept because it
    // begins with an item.
    EXPECT_TRUE(field->insertData("AY", 2, 2, false, false));  // "OKAY" begins with OK
    EXPECT_FALSE(field->insertData("X", 1, 0, false, false));  // "XOKAY" matches no item
    EXPECT_EQ(field->data.text(), "OKAY");
    // Only the edit that was undone beeps, so one beep after two edits shows that the first went
    // through silently.
    EXPECT_EQ(beeps(), 1);
    // The copy taken before an edit is gone again whether the edit was kept or undone.
    EXPECT_EQ(field->preEditCopy, nullptr);
}

TEST_F(ScreenControlTest, AlignmentPadsTheTextModeDisplayUnlessEditing)
{
    struct Case {
        int alignment;
        bool editing;
        int offset;
        const char* shown;
    };
    // A negative scroll offset stands for blanks before the text. Ten cells less four characters
    // leave 6: all of them go in front for right alignment, half of them for centred. While
    // editing the offset is 0, so data positions and cells agree.
    const Case cases[] = {
        {ALIGN_RIGHT, false, -6, "      ABCD"},
        {ALIGN_CENTRE, false, -3, "   ABCD   "},
        {ALIGN_LEFT, false, 0, "ABCD      "},
        {ALIGN_RIGHT, true, 0, "ABCD      "},
    };
    for (const Case& c : cases) {
        LinkedScreenControl* field = make(2, 5, 10, 10, "ABCD", c.alignment);
        // The editing state is set before the display because the offset is worked out from it
        // there.
        field->editing = c.editing;
        field->showControl();
        field->displayData();
        EXPECT_EQ(field->scrollOffset, c.offset);
        EXPECT_EQ(windowText(0, 2, 5, 10), c.shown);
        field->removeFromSession();
    }
}

TEST_F(ScreenControlTest, LayoutMarkersShowAndStayAsBlanks)
{
    // The literal is split because B and C are hexadecimal digits and would otherwise be read as
    // part of the escapes.
    LinkedScreenControl* field = make(0, 0, 6, 6, std::string("A\x05" "B\x06" "C", 5));
    field->showControl();
    field->displayData();
    EXPECT_EQ(windowText(0, 0, 0, 6), "A B C ");
    EXPECT_EQ(field->data.text(), "A B C");
}

TEST_F(ScreenControlTest, ScrollIndicatorsBesideAFieldShowMoreDataOnEitherSide)
{
    // 30 cells showing a buffer of 40, in a window of 40 columns.
    LinkedScreenControl* field = make(1, 5, 30, 40, std::string(40, 'x'), ALIGN_LEFT, 1);
    field->showControl();
    // From offset 5 the 30 cells show bytes 5 to 34 of 40, so data is hidden on both sides. The
    // indicators sit outside the field, at column 4 and at column 5 + 30 = 35.
    field->setScrollOffset(5);
    EXPECT_EQ(static_cast<std::uint8_t>(windowText(1, 1, 4, 1)[0]), CELL_SCROLL_LEFT);
    EXPECT_EQ(static_cast<std::uint8_t>(windowText(1, 1, 35, 1)[0]), CELL_SCROLL_RIGHT);

    // Thirty bytes fill the cells exactly and nothing is hidden at offset 0, so the old indicators
    // have to be replaced by blanks.
    field->setData(std::string(30, 'y').data(), 30);
    field->setScrollOffset(0);
    EXPECT_EQ(windowText(1, 1, 4, 1), " ");
    EXPECT_EQ(windowText(1, 1, 35, 1), " ");

    // A field as large as its buffer never shows them.
    field->removeFromSession();
    // The '#' lies where the left indicator would go, in screen cells and not window cells. It
    // survives only if the full-size field writes neither an indicator nor a clearing blank there.
    cells()->putCharAt(5 + 1, 10 + 4, '#');
    LinkedScreenControl* full = make(1, 5, 10, 10, "abc", ALIGN_LEFT, 1);
    full->showControl();
    full->setScrollOffset(2);
    EXPECT_EQ(windowText(1, 1, 4, 1), "#");
}

TEST_F(ScreenControlTest, TheMarkedAttributeFollowsTheMarkDisplayMode)
{
    FieldsConfig& config = client::clientFieldsConfig();
    config.fieldHelp[2].attribute = 0x0052;
    config.fieldHelp[2].foreground = 0x123456;
    struct Case {
        int mode;
        std::uint32_t word;
        std::uint32_t marked;
    };
    // Modes 0 and 3 swap the two low hexadecimal digits, 0x17 to 0x71, and keep the bit 0x800000.
    // Mode 1 takes the configured entry, and mode 2 gives 0x3400 whatever the two low digits were.
    const Case cases[] = {
        {0, 0x0017, 0x0071},    {3, 0x0017, 0x0071},   {2, 0x0017, 0x3400},
        {1, 0x0017, 0x0052},    {0, 0x800017, 0x800071}, {2, 0x3017, 0x3400},
        {0, 0x10017, 0x10017},  // invisible: an exact copy
    };
    for (const Case& c : cases) {
        // The mode has to be set first, because the marked attribute is worked out from it in
        // setAttribute.
        config.dataHighlightMode = std::uint8_t(c.mode);
        ScreenControl* field = make(0, 0, 5, 5, "");
        AttributeEntry e;
        e.attribute = c.word;
        e.foreground = 0x0000FF;
        field->setAttribute(e);
        EXPECT_EQ(field->markedAttribute.attribute, c.marked) << "mode " << c.mode << " word " << std::hex << c.word;
        if (c.mode == 1) {
            EXPECT_EQ(field->markedAttribute.foreground, 0x123456);
        }
        if (c.mode == 0 && !(c.word & ATTRIBUTE_INVISIBLE)) {
            // The foreground of the normal entry, 0x0000FF, is not carried over to the swapped
            // one.
            EXPECT_EQ(field->markedAttribute.foreground, 0);
        }
        field->destroy();
    }
}

TEST_F(ScreenControlTest, ChangingASelectionRepaintsOnlyTheCellsWhoseStateChanges)
{
    LinkedScreenControl* field = make(0, 0, 10, 10, "ABCDEFGHIJ");
    AttributeEntry normal;
    normal.attribute = 0x17;
    field->showControl();
    field->setAttribute(normal);
    // The end is not part of the selection: 2 to 5 marks columns 2, 3 and 4.
    field->setSelection(2, 5, 5);
    ASSERT_EQ(painted().size(), 1u);
    EXPECT_EQ(painted()[0].column, 2);
    EXPECT_EQ(painted()[0].count, 3);
    EXPECT_EQ(painted()[0].word, 0x71u);
    painted().clear();
    field->setSelection(2, 7, 7);  // grows: only 5..7 become marked
    ASSERT_EQ(painted().size(), 1u);
    EXPECT_EQ(painted()[0].column, 5);
    EXPECT_EQ(painted()[0].count, 2);
    painted().clear();
    field->setSelection(4, 7, 7);  // shrinks at the front: 2..4 back to normal
    ASSERT_EQ(painted().size(), 1u);
    EXPECT_EQ(painted()[0].column, 2);
    EXPECT_EQ(painted()[0].word, 0x17u);
    // An empty range is no selection, wherever it lies.
    field->setSelection(3, 3, 3);
    EXPECT_FALSE(field->isMarked());
}

TEST_F(ScreenControlTest, CursorCellsWrapAtTheWindowWidth)
{
    LinkedScreenControl* field = make(2, 30, 20, 20, "", ALIGN_LEFT, 1);
    // Column 30 plus position 5 is 35, still inside the 40 columns of the window. Position 12
    // gives 42, which is column 2 of the next row.
    EXPECT_EQ(field->cellOfDataPosition(5).column, 35);
    const CellPoint wrapped = field->cellOfDataPosition(12);
    EXPECT_EQ(wrapped.row, 3);
    EXPECT_EQ(wrapped.column, 2);
    // The cell after the last one stays at the row end.
    field->displayLength = 10;
    // Position 10 would come to column 0 of the next row by the same sum, but it is the place
    // after the last shown cell, so the cursor stays behind the text at column 40.
    const CellPoint end = field->cellOfDataPosition(10);
    EXPECT_EQ(end.row, 2);
    EXPECT_EQ(end.column, 40);
    EXPECT_EQ(field->dataIndexOfCell(2, 33), 3);
}

TEST_F(ScreenControlTest, SearchesMatchOverlapsCommandModeAndSkipZeroSizedCandidates)
{
    LinkedScreenControl* a = make(2, 10, 5, 5, "");
    // This one covers columns 14.5 to 17.5 and the first covers 10 to 15, so a one-cell probe at
    // column 14 touches both and one at 15.5 only this one.
    LinkedScreenControl* b = make(2.5f, 14.5f, 3, 3, "");
    LinkedScreenControl* flat = make(4, 0, 0, 0, "");
    EXPECT_EQ(list.findAt(0, 2, 14, 1, 1, true), b);  // newest first
    // The last argument continues a search behind a control already found, which is how a caller
    // walks through all the overlaps.
    EXPECT_EQ(list.findAt(0, 2, 14, 1, 1, true, b), a);
    EXPECT_EQ(list.findAt(0, 2, 15.5f, 1, 1, true), b);
    // The same probe finds nothing when it asks for controls outside command mode.
    EXPECT_EQ(list.findAt(0, 2, 15.5f, 1, 1, false), nullptr);
    EXPECT_EQ(list.findAt(1, 2, 14, 1, 1, true), nullptr);
    // A size below one cell counts as one cell...
    EXPECT_EQ(list.findAt(0, 4, 0, 1, 1, true), flat);
    // ...but a zero probe does not match a zero control.
    EXPECT_EQ(list.findAt(0, 4, 0, 0, 1, true), nullptr);
    EXPECT_EQ(list.findOverlapping(*a, true), b);
}

// The searches go through an index of rows: controls that moved, tall
// ones, fractional rows and other windows are found as a walk of the list
// would find them, newest first.
TEST_F(ScreenControlTest, SearchesFindMovedTallAndFractionalControlsInListOrder)
{
    LinkedScreenControl* moved = make(5, 0, 10, 10, "");
    LinkedScreenControl* tall = make(1, 30, 5, 5, "");
    tall->height = 8;
    // A size written straight into the field is unknown to the row index until this call, and the
    // search at row 7 would miss the control.
    tall->cellsMoved();
    LinkedScreenControl* half = make(6.5f, 2, 3, 3, "");
    LinkedScreenControl* other = make(6, 0, 10, 10, "", ALIGN_LEFT, 3);
    // Controls made from here on are not in command mode, so the scroll below leaves them where
    // they are.
    console() = true;
    LinkedScreenControl* native = make(6, 0, 10, 10, "");
    list.scrollUp(0);  // the window's text controls go up one row
    EXPECT_EQ(moved->row, 4);
    EXPECT_EQ(list.findAt(0, 4, 5, 1, 1, true), moved);
    EXPECT_EQ(list.findAt(0, 5, 5, 1, 1, true), nullptr);
    // After the scroll this control covers rows 0 to 7, so row 7 is found far from the row where
    // it starts.
    EXPECT_EQ(list.findAt(0, 7, 32, 1, 1, true), tall);
    // The fractional control moved from 6.5 to 5.5 and reaches to 6.5, so a probe from 5.8 meets
    // it. A whole-row comparison could miss it.
    EXPECT_EQ(list.overlapping(0, true, 5.8f, 0, 20, 1), (std::vector<LinkedScreenControl*>{half}));
    EXPECT_EQ(list.overlapping(0, false, 6, 0, 10, 1), (std::vector<LinkedScreenControl*>{native}));
    EXPECT_EQ(list.overlapping(3, true, 6, 0, 10, 1), (std::vector<LinkedScreenControl*>{other}));
    // A rectangle over every row: each control of the window, newest first.
    EXPECT_EQ(list.overlapping(0, true, 0, 0, 80, 100), (std::vector<LinkedScreenControl*>{half, tall, moved}));
    // Leaving the session also has to take the control out of the row index, or a later search
    // would return a dead pointer.
    half->removeFromSession();
    EXPECT_TRUE(list.overlapping(0, true, 5.8f, 0, 20, 1).empty());
    EXPECT_TRUE(list.contains(moved));
    EXPECT_FALSE(list.contains(half));
}

TEST_F(ScreenControlTest, ScrollingAWindowMovesItsTextControlsAndDropsTheTopRow)
{
    LinkedScreenControl* top = make(0, 0, 5, 5, "");
    LinkedScreenControl* lower = make(3, 0, 5, 5, "");
    console() = true;
    LinkedScreenControl* native = make(3, 10, 5, 5, "");  // not commandMode: stays
    list.scrollUp(0);
    // The control at row 0 has no row above to go to and is dropped. The pointer is only compared
    // from here on, not followed.
    EXPECT_FALSE(list.contains(top));
    EXPECT_EQ(lower->row, 2);
    EXPECT_EQ(native->row, 3);
    // The control now at row 2 is the one pushed out at the bottom, given 2 as the second
    // argument.
    list.scrollDown(0, 2);
    EXPECT_FALSE(list.contains(lower));
    EXPECT_EQ(list.count(), 1);
    // Removing a window takes all its controls, also the one that scrolling left alone.
    list.removeWindow(0);
    EXPECT_EQ(list.count(), 0);
}

// Drawing a control goes through its window's screen actions, which may
// scroll the window and take the control with it (a line feed in its data
// at the window's last row): the control then touches nothing more of
// itself, and a watch on it says it is gone, also once a new control is
// made where it was.
TEST_F(ScreenControlTest, AControlTakenAwayByItsOwnDrawingStopsDrawing)
{
    // The callbacks capture nothing, so they reach these counters only because they are static.
    // Static values also last from one run of the test to the next, hence the reset below.
    static int writesAfterGone;
    static int readsAfterGone;
    static bool gone;
    writesAfterGone = readsAfterGone = 0;
    gone = false;
    // Starting from the installed surface keeps its other callbacks and replaces only the two
    // watched here.
    ControlSurface s = controlSurface();
    s.writeText = [](int window, float, float, const char* bytes, int count, int) {
        // The flag is added before it can be set, so the write that carries the line feed isn't
        // counted, only the writes after it.
        writesAfterGone += gone;
        if (std::string(bytes, std::size_t(count)).find('\n') != std::string::npos) {
            // The field is at row 0, so this scroll drops it while its own displayData is still
            // running.
            currentControlList()->scrollUp(window);
            gone = true;
        }
    };
    s.readCells = [](int, float, float, int count) {
        readsAfterGone += gone;
        return std::string(std::size_t(count), ' ');
    };
    setControlSurface(s);
    // Five cells of a ten-byte buffer at the window's top row, beside a
    // column where its scroll indicator would go.
    LinkedScreenControl* field = make(0, 5, 5, 10, "ab\ncdefgh");
    // The watch has to be made while the control still exists; it can then be asked after the
    // control is gone.
    const ControlWatch watch(field);
    EXPECT_TRUE(watch.alive());
    field->showControl();
    field->displayData();
    EXPECT_TRUE(gone);
    EXPECT_FALSE(watch.alive());
    EXPECT_EQ(list.count(), 0);
    // No write and no read may follow the drop, and that includes the scroll indicator, which
    // would need the field's own position.
    EXPECT_EQ(writesAfterGone, 0);
    EXPECT_EQ(readsAfterGone, 0);
    LinkedScreenControl* next = make(0, 5, 5, 10, "abc");
    // The new control may get the address of the old one, so the watch can't go by the address
    // alone.
    EXPECT_FALSE(watch.alive());
    EXPECT_TRUE(ControlWatch(next).alive());
    EXPECT_FALSE(ControlWatch(nullptr).alive());
}

TEST_F(ScreenControlTest, AlignmentWordsByControlType)
{
    struct Case {
        std::uint32_t flags;
        int type;
        int expected;
    };
    // For type 3 the bit 0x2 wins when both are set: 0x3 gives 512, like 0x2 alone. Type 5 differs
    // from its neighbours, as it has a word of its own, 64, for no flags and gives 0 for 0x1.
    // Types 8, 11 and 14 give 0 in their cases.
    const Case cases[] = {
        {0x2, 4, 512}, {0x1, 6, 256}, {0, 6, 0},    {0x2, 5, 256}, {0x1, 5, 0},     {0, 5, 64},
        {0x2, 11, 0},  {0x1, 14, 0},  {0x2, 3, 512}, {0x1, 3, 2304}, {0x3, 3, 512}, {0, 8, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(alignmentFor(c.flags, c.type), c.expected) << c.flags << " " << c.type;
}

TEST_F(ScreenControlTest, DestroyingAPieceCutsItsLinksWithoutJoiningItsNeighbours)
{
    LinkedScreenControl* a = make(0, 0, 1, 1, "");
    LinkedScreenControl* b = make(0, 1, 1, 1, "");
    LinkedScreenControl* c = make(0, 2, 1, 1, "");
    a->appendLinked(b);
    // Appending to the first piece puts the new one at the end of the chain, behind b and not
    // directly behind a.
    a->appendLinked(c);
    EXPECT_EQ(a->linkedNext(), b);
    EXPECT_EQ(b->linkedNext(), c);
    b->removeFromSession();
    // The chain falls apart into two single pieces. Code that walks it from the front doesn't
    // reach c any more, though c is still in the session.
    EXPECT_EQ(a->linkedNext(), nullptr);
    EXPECT_EQ(c->linkedPrevious(), nullptr);
    EXPECT_EQ(list.count(), 2);
}

TEST_F(ScreenControlTest, RequestSizesAreBoundedBeforeAControlIsMade)
{
    // NaN fails every ordered comparison, so a plain range check can let it through, and a float
    // like 1e30 has no defined conversion to int. The limits must hold before the data buffer is
    // allocated, as its size comes from datalen.
    ControlSpec spec;
    spec.row = -5;
    spec.column = std::numeric_limits<float>::quiet_NaN();
    spec.width = 1e30f;
    spec.displayLength = std::numeric_limits<float>::infinity();
    spec.datalen = 1 << 30;
    spec.hotKey = -1;
    spec.commandMode = true;
    ScreenControl control(spec);
    EXPECT_EQ(control.row, 0);
    EXPECT_EQ(control.column, 0);
    EXPECT_EQ(control.width, MAX_CONTROL_CELLS);
    EXPECT_EQ(control.datalen, MAX_CONTROL_DATA);
    EXPECT_EQ(control.data.capacity(), MAX_CONTROL_DATA);
    EXPECT_EQ(control.hotKey, 0);
}

TEST_F(ScreenControlTest, ShowingAProtectedFieldMakesItsControlInactiveUnlessAlwaysActive)
{
    natives() = true;
    console() = true;
    LinkedScreenControl* field = make(0, 0, 5, 5, "abc", ALIGN_LEFT, 0, CONTROL_TEXT);
    // The protection is set before showControl because the native control gets its active state
    // there.
    field->protectedField = true;
    field->showControl();
    auto* view = static_cast<FakeView*>(field->nativeControl);
    ASSERT_NE(view, nullptr);
    EXPECT_FALSE(view->highlighted);
    EXPECT_FALSE(view->activeWanted);
    EXPECT_FALSE(view->activeShown);
    field->displayData();
    // Being inactive doesn't stop the control from receiving its text.
    EXPECT_EQ(view->shown, "abc");
    // The count runs on over all views, so the test compares the difference. After the hide, view
    // points to a destroyed object and only the field may be used.
    const int before = FakeView::destroyed();
    field->hideNativeControl();
    EXPECT_EQ(FakeView::destroyed(), before + 1);
    EXPECT_EQ(field->nativeControl, nullptr);
    EXPECT_FALSE(field->visible);
}

} // namespace
} // namespace zq::term::testing
