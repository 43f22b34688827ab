// The text screen's cell model, without a display.
#include "zqs/termmodel/textcells.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zq::client {
namespace {

// The other members keep their defaults, so two entries made from the same word compare as the
// same colour.
AttributeEntry colour(std::uint32_t word)
{
    AttributeEntry e;
    e.attribute = word;
    return e;
}

struct Change {
    int row, column, count;
    bool left, right;
};

// Spans are kept with their details, while the other notices are only counted. A single write can
// thus be checked for both its place and its edge flags.
class Recorder : public CellsObserver {
public:
    std::vector<Change> changes;
    int scrolls = 0, all = 0, carets = 0;
    void cellsChanged(int row, int column, int count, bool left, bool right) override
    {
        changes.push_back({row, column, count, left, right});
    }
    void rectangleScrolled(int, int, int, int, bool) override { ++scrolls; }
    void allChanged() override { ++all; }
    void caretChanged() override { ++carets; }
};

TEST(TextCellsTest, SpansWrapAndAreCutAtTheEndOfTheScreen)
{
    TextCells cells(3, 10);
    // Two characters fit in row 0 from column 8 and the other four go on at the start of row 1.
    // The click code goes with the written cells only, so column 3 has 42 and column 4 has 0.
    cells.writeText(0, 8, std::string("ABCDEF"), colour(0x17), 42);
    EXPECT_EQ(cells.rowText(0), "        AB");
    EXPECT_EQ(cells.rowText(1), "CDEF      ");
    EXPECT_EQ(cells.clickCode(1, 3), 42);
    EXPECT_EQ(cells.cellAttribute(1, 0).attribute, 0x17u);
    EXPECT_EQ(cells.clickCode(1, 4), 0);

    // The last row has three cells left, and the other seven characters are dropped instead of
    // going on at the top.
    cells.writeText(2, 7, std::string("0123456789"), colour(0x17), 0);
    EXPECT_EQ(cells.rowText(2), "       012");
    // A start beyond the screen writes nothing; so does a bad column.
    cells.writeText(3, 0, std::string("X"), colour(0), 0);
    cells.writeText(0, 10, std::string("X"), colour(0), 0);
    cells.writeText(-1, 0, std::string("X"), colour(0), 0);
    EXPECT_EQ(cells.rowText(0), "        AB");
    EXPECT_TRUE(cells.rowText(3).empty());
}

TEST(TextCellsTest, AHalfDropButtonIsNeverLeft)
{
    TextCells cells(2, 10);
    // One button fills two cells, 4 and 5, with the same character.
    cells.placeDropButton(0, 4, colour(0x70), 0x1234);
    EXPECT_EQ(cells.character(0, 4), DROP_BUTTON_CHAR);
    EXPECT_EQ(cells.character(0, 5), DROP_BUTTON_CHAR);
    // A span ending on the button's first half blanks its second.
    const std::uint8_t text[] = {'x', DROP_BUTTON_CHAR};
    cells.writeText(0, 3, 2, text, colour(0x07), 0);
    // The span wrote a button character at column 4 but ended there, so the old second half at
    // column 5 would stand alone if it weren't blanked.
    EXPECT_EQ(cells.character(0, 5), CELL_BLANK);
    // In the last column the button is one cell.
    cells.placeDropButton(1, 9, colour(0x70), 7);
    EXPECT_EQ(cells.character(1, 9), DROP_BUTTON_CHAR);
    EXPECT_EQ(cells.clickCode(1, 9), 7);
    // Disabling takes away the click code, so a click on the cell finds nothing.
    cells.disableDropButtons();
    EXPECT_EQ(cells.clickCode(1, 9), 0);
}

// Writing what the cells already hold changes nothing and draws nothing; a
// new attribute or click code over the same characters is a change.
TEST(TextCellsTest, AWriteOfWhatIsThereDrawsNothing)
{
    TextCells cells(24, 80, colour(0x3007));
    Recorder r;
    cells.setObserver(&r);
    cells.writeText(3, 4, "Plain", colour(0x3007));
    ASSERT_EQ(r.changes.size(), 1u);
    cells.writeText(3, 4, "Plain", colour(0x3007));
    // The comparison covers the characters, the attribute and the click code, so the same rule
    // holds for a call that changes attributes only.
    cells.setSpanAttribute(3, 4, 5, colour(0x3007), 0);
    EXPECT_EQ(r.changes.size(), 1u);
    cells.setSpanAttribute(3, 4, 5, colour(0x3001), 0);
    EXPECT_EQ(r.changes.size(), 2u);
    cells.setSpanAttribute(3, 4, 5, colour(0x3001), 0x500);
    EXPECT_EQ(r.changes.size(), 3u);
    // One changed letter is enough for a notice, though the attribute and the click code are the
    // same.
    cells.writeText(3, 4, "Plaid", colour(0x3001), 0x500);
    EXPECT_EQ(r.changes.size(), 4u);
    EXPECT_EQ(cells.readText(3, 4, 5), "Plaid");
}

TEST(TextCellsTest, SequentialWriterContinuesAtTheTop)
{
    TextCells cells(2, 3);
    // This call places the cursor on the cell without moving it on, so the next putChar overwrites
    // the 'z'. That was the last cell of the screen, and the position returns to row 0, column 0.
    cells.putCharWithAttribute(1, 2, 'z', colour(0x07), 0);
    CellPosition next = cells.putChar('a', colour(0x07), 0);
    EXPECT_EQ(next.row, 0);
    EXPECT_EQ(next.column, 0);
    EXPECT_EQ(cells.rowText(1), "  a");
    cells.putChar('b', colour(0x07), 0);
    EXPECT_EQ(cells.rowText(0), "b  ");
}

TEST(TextCellsTest, ScrollingBlanksTheVacatedRowInItsCornerCellsEntry)
{
    TextCells cells(4, 6);
    for (int r = 0; r < 4; ++r)
        cells.writeText(r, 0, std::string(6, char('a' + r)), colour(0x07), 0);
    // This is the bottom-right cell of the rectangle scrolled next, and its attribute and click
    // code fill the row that becomes free.
    cells.setSpanAttribute(3, 4, 1, colour(0x10), 5); // blue background at the bottom-right
    // The rectangle is rows 1 to 3 and columns 1 to 4, so columns 0 and 5 keep their letters: row
    // 1 becomes "bccccb".
    cells.scrollUp(1, 1, 1, 3, 4);
    EXPECT_EQ(cells.rowText(0), "aaaaaa");
    EXPECT_EQ(cells.rowText(1), "bccccb");
    EXPECT_EQ(cells.rowText(2), "cddddc");
    EXPECT_EQ(cells.rowText(3), "d    d");
    EXPECT_EQ(cells.cellAttribute(3, 1).attribute, 0x10u);
    EXPECT_EQ(cells.clickCode(3, 2), 5);

    TextCells down(3, 3);
    down.writeText(0, 0, std::string("abcdefghi"), colour(0x07), 0);
    // Scrolling down frees the top row, so here the top-left cell gives the entry, and column 2 of
    // that row ends up with 0x40.
    down.setSpanAttribute(0, 0, 1, colour(0x40), 0);
    down.scrollDown(1, 0, 0, 2, 2);
    EXPECT_EQ(down.rowText(0), "   ");
    EXPECT_EQ(down.rowText(1), "abc");
    EXPECT_EQ(down.rowText(2), "def");
    EXPECT_EQ(down.cellAttribute(0, 2).attribute, 0x40u);
    // More steps than rows only blank the rectangle.
    down.scrollUp(1000000, 0, 0, 2, 2);
    EXPECT_EQ(down.rowText(1), "   ");
}

TEST(TextCellsTest, WrappedFieldsShiftAcrossRows)
{
    TextCells cells(3, 8);
    cells.writeText(0, 0, std::string("xxABCDxx"), colour(0x07), 0);
    cells.writeText(1, 0, std::string("xxEFGHxx"), colour(0x17), 0);
    // Field of 8 cells from (0, 2), wrapping between columns 2 and 5.
    cells.deleteFieldChar(0, 3, 2, 5, 7);
    // Taking out the B pulls the rest forward across the row break: E comes up to column 5 of row
    // 0, and the field's last cell becomes blank. The seven cells are three in row 0 and four in
    // row 1.
    EXPECT_EQ(cells.rowText(0), "xxACDExx");
    EXPECT_EQ(cells.rowText(1), "xxFGH xx");
    // Each row segment keeps its own first cell's entry.
    EXPECT_EQ(cells.cellAttribute(0, 5).attribute, 0x07u);
    EXPECT_EQ(cells.cellAttribute(1, 2).attribute, 0x17u);

    // The insert pushes E back down to row 1, and the blank in the last cell falls out, so no
    // letter is lost.
    cells.insertFieldChar(0, 2, 2, 5, 8);
    EXPECT_EQ(cells.rowText(0), "xx ACDxx");
    EXPECT_EQ(cells.rowText(1), "xxEFGHxx");
}

TEST(TextCellsTest, SavedRectanglesRestoreEverythingWhereTheyWereTaken)
{
    TextCells cells(5, 5);
    cells.writeText(0, 0, std::string("abcdefghijklmnopqrstuvwxy"), colour(0x07), 0);
    cells.setSpanAttribute(1, 1, 1, colour(0x4E), 99);
    // Of the nine cells asked for, the four in rows 0 and 1 and columns 0 and 1 exist. The saved
    // block keeps the cut corner, so it goes back to the right place.
    auto saved = cells.saveRectangle(-1, -1, 1, 1); // cut to the screen
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->firstRow, 0);
    EXPECT_EQ(saved->width(), 2);
    cells.clearScreen();
    EXPECT_FALSE(cells.hasText());
    // Only the saved rectangle comes back; the cells outside it stay cleared.
    cells.restoreRectangle(*saved);
    EXPECT_EQ(cells.rowText(0), "ab   ");
    EXPECT_EQ(cells.rowText(1), "fg   ");
    EXPECT_EQ(cells.clickCode(1, 1), 99);
    EXPECT_EQ(cells.cellAttribute(1, 1).attribute, 0x4Eu);
    // A rectangle wholly outside the screen gives no block at all, so callers have to test the
    // result before they restore it.
    EXPECT_FALSE(cells.saveRectangle(7, 7, 9, 9));
    // A malformed block changes nothing.
    SavedCells bad = *saved;
    // Three characters no longer match the block's two by two cells. Restoring it would read past
    // the end of the vector, so the whole block is refused.
    bad.characters.pop_back();
    cells.clearScreen();
    cells.restoreRectangle(bad);
    EXPECT_FALSE(cells.hasText());
}

TEST(TextCellsTest, PositionsAreClampedNeverRejected)
{
    TextCells cells(4, 10);
    cells.setSpanAttribute(3, 9, 1, colour(0x2F), 0);
    // A row past the end leads to the last cell of the screen and not to column 3 of the last row,
    // because only cell (3, 9) has this attribute.
    EXPECT_EQ(cells.cellAttribute(40, 3).attribute, 0x2Fu);
    EXPECT_EQ(cells.cellAttribute(3, 400).attribute, 0x2Fu);
    // The cursor is bounded by each coordinate on its own: row 99 becomes 3 and column -3 becomes
    // 0.
    CellPosition at = cells.moveCursor(99, -3);
    EXPECT_EQ(at.row, 3);
    EXPECT_EQ(at.column, 0);
    // Two cells remain from column 8 of the last row, so the text is shorter than the 50 asked
    // for. A character outside the screen reads as 0.
    EXPECT_EQ(cells.readText(3, 8, 50).size(), 2u);
    EXPECT_EQ(cells.character(-1, 0), 0);
}

TEST(TextCellsTest, ResizeKeepsTheTopLeftContent)
{
    TextCells cells(2, 4);
    cells.writeText(0, 0, std::string("abcdefgh"), colour(0x07), 3);
    cells.moveCursor(1, 3);
    cells.resize(3, 2);
    // Rows are cut at the new width and not wrapped again: "cd" and "gh" are lost, and "ef" stays
    // at the start of row 1.
    EXPECT_EQ(cells.rowText(0), "ab");
    EXPECT_EQ(cells.rowText(1), "ef");
    EXPECT_EQ(cells.rowText(2), "  ");
    EXPECT_EQ(cells.clickCode(1, 1), 3);
    // The cursor was in column 3, which is gone, so it moves to the last column left.
    EXPECT_EQ(cells.cursor().column, 1);
    // Sizes from the wire are bounded.
    cells.resize(100000, -5);
    EXPECT_EQ(cells.rows(), MAX_SCREEN_CELLS);
    // A negative size becomes 1, so there is always at least one column.
    EXPECT_EQ(cells.columns(), 1);
    TextCells huge(1 << 20, 1 << 20);
    // The constructor applies the same limit to each side, which also keeps the product from
    // overflowing.
    EXPECT_EQ(huge.cellCount(), MAX_SCREEN_CELLS * MAX_SCREEN_CELLS);
}

TEST(TextCellsTest, ObserverSeesSunkenEdgesChange)
{
    TextCells cells(2, 10);
    Recorder rec;
    cells.setObserver(&rec);
    cells.setSunkenFields(true);
    // The setting changes how cells look all over the screen, so the observer gets one notice for
    // everything instead of spans.
    EXPECT_EQ(rec.all, 1);
    // Bit 0x100 makes these three cells sunken, so the edges at both ends change and the flags
    // tell the observer to draw them too.
    cells.setSpanAttribute(0, 3, 3, colour(0x100 | 0x70), 0);
    ASSERT_EQ(rec.changes.size(), 1u);
    EXPECT_TRUE(rec.changes[0].left);
    EXPECT_TRUE(rec.changes[0].right);
    EXPECT_TRUE(cells.isSunkenAt(4));
    rec.changes.clear();
    cells.writeText(1, 0, std::string("plain"), colour(0x07), 0);
    ASSERT_EQ(rec.changes.size(), 1u);
    EXPECT_FALSE(rec.changes[0].left);
    EXPECT_FALSE(rec.changes[0].right);
    cells.scrollUp(1, 0, 0, 1, 9);
    // A scroll is reported as a moved rectangle, which lets the observer shift what it has drawn.
    EXPECT_EQ(rec.scrolls, 1);
    cells.setSunkenFields(false);
    EXPECT_FALSE(cells.isSunkenAt(4));
}

} // namespace
} // namespace zq::client
