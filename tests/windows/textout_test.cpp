// Printed text with control bytes, escape sequences and attribute bytes, and
// the frame of text windows, on the cell model (no display).
#include "zqs/client/dispatcher.h"
#include "zqs/shared/errnums.h"
#include "zqs/windows/screenactions.h"
#include "zqs/windows/textout.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace zq::client {
namespace {

AttributeEntry word(std::uint32_t w)
{
    AttributeEntry e;
    e.attribute = w;
    return e;
}

// Registers a 24 x 80 cell model as the global screen and fills it with dots. Some tests call
// SetUp again midway for a fresh screen; that resets the cells, windows, hooks and configuration,
// but not the beep count.
class TextOutTest : public ::testing::Test {
protected:
    TextCells cells{24, 80};
    int beeps = 0;

    void SetUp() override
    {
        clearScreenWindows();
        setScreenCells(&cells);
        FieldsConfig config;
        // Letters H B U I S R N C: words 1 to 8, N the usual default.
        for (int i = 0; i < FieldsConfig::LETTERS; ++i)
            config.letterAttributes[i] = word(std::uint32_t(i + 1));
        // Index 6 is the letter N, so its word 7 is replaced. The others keep their index plus
        // one: U is 3 and R is 6.
        config.letterAttributes[6] = word(0x3007);
        clientFieldsConfig() = config;
        static int* counter = nullptr;
        // The hook's lambda captures nothing and reaches the count through a static pointer. The
        // pointer is set on every SetUp, apart from its initialiser, because each test has its own
        // fixture object and a static is initialised only once.
        counter = &beeps;
        screenHooks() = ScreenHooks();
        screenHooks().beep = [] { ++*counter; };
        // Dots show which cells were written.
        for (int r = 0; r < cells.rows(); ++r)
            cells.writeText(r, 0, std::string(80, '.'), word(0x07), 0);
    }
    void TearDown() override
    {
        // The cells are a member of the fixture, so the global pointer to them must be cleared
        // before the fixture goes away.
        setScreenCells(nullptr);
        clearScreenWindows();
        screenHooks() = ScreenHooks();
        clientFieldsConfig() = FieldsConfig();
    }

    // The first geometry pair is the top left corner and the second the size, in rows and columns.
    // Text printed without an entry, and cleared cells, are expected in this window's 0x1F.
    ScreenWindowChannel& window(int number, float top, float left, float rows, float columns)
    {
        WindowBlock b;
        b.ufnbr = number;
        b.geometry[0] = {top, left};
        b.geometry[1] = {rows, columns};
        b.attribute = word(0x1F);
        return receiveScreenWindow(b);
    }

    int print(ScreenWindowChannel& w, int action, float row, float column, int value, const std::string& text,
              const AttributeEntry* entry = nullptr)
    {
        std::vector<std::uint8_t> data(text.begin(), text.end());
        // The closing zero byte is counted in dataLength but is separate from value, the number of
        // positions to print: "AB" is sent as three bytes, and a value of 5 prints it with three
        // blanks.
        data.push_back(0);
        ScreenActionArgs a;
        a.action = action;
        a.row = row;
        a.column = column;
        a.value = value;
        a.data = data.data();
        a.dataLength = std::uint32_t(data.size());
        a.attribute = entry;
        return performScreenAction(&w, a);
    }

    std::string row(int r, int from, int n) const { return cells.rowText(r).substr(std::size_t(from), std::size_t(n)); }
};

struct PrintCase {
    const char* name;
    float top, left, rows, columns; // the window
    float row, column;              // where the text goes
    int value;
    std::string text;
    // Each string is compared over its own length, so a dot at its end proves that the cell after
    // the output was left alone.
    std::vector<std::pair<int, std::string>> rows_; // screen row, its first columns from the window's left
    int printRow, printColumn;                      // expected print position (screen cell)
};

TEST_F(TextOutTest, ControlBytesWrappingAndPadding)
{
    // The count covers control bytes too. "abcde\tX" with 7 uses five letters, the tab and X; the
    // tab moves from column 5 to the stop at 8, so X lands there and the position ends at 9. The
    // bell uses one of its count of 2 but no cell, leaving the position at 1.
    const std::vector<PrintCase> cases = {
        {"pads to the cell count", 0, 0, 24, 80, 0, 0, 5, "AB", {{0, "AB   ."}}, 0, 5},
        {"tab to the next stop", 0, 0, 24, 80, 0, 0, 7, "abcde\tX", {{0, "abcde   X."}}, 0, 9},
        {"tab past the row end does nothing", 0, 0, 24, 80, 0, 78, 2, "\tZ", {{0, std::string(78, '.') + "Z."}}, 0, 79},
        {"carriage return", 0, 0, 24, 80, 0, 0, 5, "abc\rX", {{0, "Xbc.."}}, 0, 1},
        {"backspace", 0, 0, 24, 80, 0, 0, 4, "ab\bX", {{0, "aX.."}}, 0, 2},
        {"line feed on the last row scrolls", 0, 0, 3, 80, 2, 0, 5, "last\n",
         {{1, "last."}, {2, "     "}, {3, "....."}}, 2, 0},
        {"wraps inside a narrow window", 2, 10, 3, 4, 0, 0, 8, "abcdefgh", {{2, "abcd."}, {3, "efgh."}}, 3, 14},
        {"scrolls a narrow window at its end", 2, 10, 2, 4, 0, 0, 10, "abcdefghij", {{2, "efgh."}, {3, "ij  ."}}, 3, 12},
        {"other control bytes are characters", 0, 0, 24, 80, 0, 0, 3, std::string("\x01\x1c\x1d"), {{0, "\x01\x1c\x1d."}}, 0, 3},
        {"a lone escape at the end is shown", 0, 0, 24, 80, 0, 0, 3, "ab\x1b", {{0, "ab\x1b."}}, 0, 3},
        {"bell takes no cell", 0, 0, 24, 80, 0, 0, 2, "\ax", {{0, "x.."}}, 0, 1},
    };
    for (const PrintCase& c : cases) {
        // Every case needs untouched dots and no windows left from the case before.
        SetUp();
        ScreenWindowChannel& w = window(3, c.top, c.left, c.rows, c.columns);
        print(w, SCREEN_TEXT, c.row, c.column, c.value, c.text);
        for (const auto& [r, expected] : c.rows_)
            EXPECT_EQ(row(r, int(c.left), int(expected.size())), expected) << c.name << " row " << r;
        // The print position is one flat cell number, row * 80 + column. The wrapping case ends at
        // 3 * 80 + 14 = 254, one past the window's last column 13: a full row doesn't move on
        // until more text comes.
        EXPECT_EQ(w.printPos, c.printRow * 80 + c.printColumn) << c.name;
    }
    // One bell in the whole table; the count runs on through the repeated SetUp calls.
    EXPECT_EQ(beeps, 1);
}

TEST_F(TextOutTest, PrintPositionGoesOnWhereTheLastOutputEnded)
{
    ScreenWindowChannel& w = window(2, 2, 10, 3, 4);
    print(w, SCREEN_TEXT, 0, 0, 4, "abcd");
    // The row is full: the next output starts on the next window row.
    print(w, SCREEN_TEXT, -1, -2, 2, "ij");
    // Row -1 with column -2 continues at the stored position. After "abcd" that is column 14,
    // outside the window's columns 10 to 13, so "ij" starts at column 10 of the next row.
    EXPECT_EQ(row(2, 10, 5), "abcd.");
    EXPECT_EQ(row(3, 10, 5), "ij...");
    // At the window's very end the window scrolls first.
    print(w, SCREEN_TEXT, 2, 0, 4, "wxyz");
    print(w, SCREEN_TEXT, -1, -2, 1, "!");
    // "wxyz" filled screen row 4, the window's last, so the "!" first moves it up to row 3 and
    // then starts a blank row 4.
    EXPECT_EQ(row(3, 10, 4), "wxyz");
    EXPECT_EQ(row(4, 10, 4), "!   ");
}

TEST_F(TextOutTest, EscapeSequencesAndAttributeBytesChangeTheEntry)
{
    ScreenWindowChannel& w = window(0, 0, 0, 24, 80);
    print(w, SCREEN_TEXT, 1, 0, 4, std::string("\x1b\x1e") + "hi");
    // The escape byte and the attribute byte after it use two of the four counted positions but
    // leave a single blank cell, which already has the new attribute 0x1E.
    EXPECT_EQ(row(1, 0, 4), " hi.");
    EXPECT_EQ(cells.cellAttribute(1, 0).attribute, 0x1Eu);
    EXPECT_EQ(cells.cellAttribute(1, 2).attribute, 0x1Eu);

    // 224: the default entry; 232: the reverse entry without the default;
    // 225: underline without the default.
    print(w, SCREEN_TEXT, 2, 0, 2, std::string("\xe0") + "a");
    EXPECT_EQ(cells.cellAttribute(2, 1).attribute, 0x3007u);
    // The letter is added as a separate string because a hex escape takes in every hex digit that
    // follows: "\xe8b" would be read as one escape.
    print(w, SCREEN_TEXT, 3, 0, 2, std::string("\xe8") + "b");
    EXPECT_EQ(cells.cellAttribute(3, 1).attribute, 6u);
    EXPECT_EQ(attributesForSelector(1).attribute, 3u);
    EXPECT_EQ(attributesForSelector(4).attribute, 0x3007u | 1u);
}

TEST_F(TextOutTest, FormFeedAndClearToEndOfWindow)
{
    ScreenWindowChannel& w = window(4, 5, 5, 3, 10);
    print(w, SCREEN_TEXT, 0, 0, 5, "x\fyz");
    EXPECT_EQ(row(5, 5, 10), std::string(10, ' '));
    // The form feed wipes the x together with the rest of the window, and printing goes on at the
    // start of the window's last row, screen row 7, not at its top.
    EXPECT_EQ(row(7, 5, 3), "yz ");
    EXPECT_EQ(w.lastControl, 12);
    EXPECT_EQ(cells.cellAttribute(5, 5).attribute, 0x1Fu);

    SetUp();
    ScreenWindowChannel& v = window(4, 5, 5, 3, 10);
    AttributeEntry entry = word(0x4F);
    print(v, SCREEN_TEXT_CLEAR_REST, 0, 0, 1, "Q\n", &entry);
    // The count of 1 covers only the Q. The rest of the window, columns 5 to 14 down to row 7,
    // turns blank, while columns 4 and 15 and row 8 keep their dots.
    EXPECT_EQ(row(5, 4, 12), ".Q" + std::string(9, ' ') + ".");
    EXPECT_EQ(row(6, 4, 12), ".          .");
    EXPECT_EQ(row(7, 5, 10), std::string(10, ' '));
    EXPECT_EQ(row(8, 5, 10), std::string(10, '.'));
}

TEST_F(TextOutTest, AttributeRecordIsRequiredAndCountsNeverReachPastTheData)
{
    ScreenWindowChannel& w = window(0, 0, 0, 24, 80);
    print(w, SCREEN_TEXT_ATTRIBUTE, 0, 0, 3, "abc");
    // This action takes its colours from the attribute record; with a null one nothing is written
    // at all.
    EXPECT_EQ(row(0, 0, 3), "...");

    // A counted text whose length claims more than was sent.
    std::vector<std::uint8_t> data(4);
    std::int32_t claimed = 1000000;
    // Counted text starts with its length as four bytes in the machine's byte order, followed by
    // the characters.
    std::memcpy(data.data(), &claimed, 4);
    data.push_back('h');
    data.push_back('i');
    AttributeEntry entry = word(0x70);
    // Filled in by hand because print() would add a zero byte; here the data ends right after the
    // "i", six bytes in all.
    ScreenActionArgs a;
    a.action = SCREEN_COUNTED_TEXT_ATTRIBUTE;
    a.value = 2;
    a.data = data.data();
    a.dataLength = std::uint32_t(data.size());
    a.attribute = &entry;
    performScreenAction(&w, a);
    EXPECT_EQ(row(0, 0, 3), "hi.");
    EXPECT_EQ(cells.cellAttribute(0, 0).attribute, 0x70u);

    // A huge cell count is bounded by the window.
    print(w, SCREEN_TEXT, 23, 0, 0x7fffffff, "end");
    // The count is the largest int, so adding a column to it would overflow. "end" still standing
    // in row 23 shows that the padding stops at the window's end and doesn't scroll the text away.
    EXPECT_EQ(row(23, 0, 4), "end ");
}

TEST_F(TextOutTest, BorderedWindowWithShadowAndCaption)
{
    ScreenWindowChannel& w = window(7, 5, 5, 10, 40);
    // Eight frame characters, clockwise from the top left corner: corner, top, corner, right,
    // corner, bottom, corner, left. What follows them is the caption.
    const std::string spec = std::string("\xc9\xcd\xbb\xba\xbc\xcd\xc8\xba") + "Title";
    AttributeEntry frame = word(0x1E);
    EXPECT_EQ(print(w, SCREEN_OPEN_WINDOW, 0, 0, 1, spec, &frame), 0);
    EXPECT_EQ(w.border(), 15);
    ASSERT_TRUE(w.saved);
    // The text area covers rows 5 to 14 and columns 5 to 44. The border lies one cell outside it,
    // 4 to 15 and 4 to 45, and the shadow adds row 16 and column 46, so the saved area has to
    // reach that far.
    EXPECT_EQ(w.saved->firstRow, 4);
    EXPECT_EQ(w.saved->firstColumn, 4);
    EXPECT_EQ(w.saved->lastRow, 16);
    EXPECT_EQ(w.saved->lastColumn, 46);

    EXPECT_EQ(cells.character(4, 4), 0xC9);
    EXPECT_EQ(cells.character(4, 5), 0xCD);
    EXPECT_EQ(cells.character(4, 45), 0xBB);
    // Centred between the corners: 40 cells less 5 letters leaves 35, half of that is 17, and 5 +
    // 17 = 22.
    EXPECT_EQ(row(4, 22, 5), "Title");
    EXPECT_EQ(cells.character(4, 21), 0xCD);
    EXPECT_EQ(cells.character(9, 4), 0xBA);
    EXPECT_EQ(cells.character(9, 45), 0xBA);
    EXPECT_EQ(cells.character(15, 4), 0xC8);
    EXPECT_EQ(cells.character(15, 45), 0xBC);
    EXPECT_EQ(cells.cellAttribute(4, 22).attribute, 0x1Eu);
    // The shadow keeps the characters and darkens them.
    EXPECT_EQ(cells.cellAttribute(10, 46).attribute, 8u);
    EXPECT_EQ(cells.character(10, 46), '.');
    EXPECT_EQ(cells.cellAttribute(16, 5).attribute, 8u);
    EXPECT_EQ(cells.cellAttribute(16, 46).attribute, 8u);
    // The shadow is shifted one cell right and down, so the cell below the left border keeps its
    // colours.
    EXPECT_EQ(cells.cellAttribute(16, 4).attribute, 0x07u);
    EXPECT_EQ(cells.cellAttribute(3, 46).attribute, 0x07u);

    // Closing away from (0, 0) puts the area back.
    print(w, SCREEN_CLOSE_WINDOW, 1, 1, 7, "");
    EXPECT_FALSE(w.saved);
    EXPECT_EQ(row(4, 0, 80), std::string(80, '.'));
    EXPECT_EQ(cells.cellAttribute(16, 46).attribute, 0x07u);
}

TEST_F(TextOutTest, CaptionAlignmentAndShadowChecks)
{
    const std::string corners = "+-+|+-+|";
    AttributeEntry frame = word(0x70);
    struct Case {
        std::string caption;
        int column;
        std::string shown;
    } cases[] = {{"<Left", 11, "Left"}, {">Right", 15, "Right"}, {"Mid", 13, "Mid"}, {"Much too long", 10, "Much too l"}};
    // The top border has ten cells between its corners, columns 10 to 19. "<" starts the caption
    // at 11, ">" ends it at 19, and without a mark "Mid" is centred at 10 + (10 - 3) / 2 = 13. The
    // marks aren't shown, and a longer caption is cut to ten letters so that the corners survive.
    for (const Case& c : cases) {
        SetUp();
        ScreenWindowChannel& w = window(1, 3, 10, 4, 10);
        print(w, SCREEN_OPEN_WINDOW, 0, 0, 0, corners + c.caption, &frame);
        EXPECT_EQ(row(2, c.column, int(c.shown.size())), c.shown) << c.caption;
        EXPECT_EQ(cells.character(2, 9), '+') << c.caption;
        EXPECT_EQ(cells.character(2, 20), '+') << c.caption;
    }
    // Opened without a shadow: asking for one again is refused.
    ScreenWindowChannel& w = window(1, 3, 10, 4, 10);
    // There is no SetUp before this, so it goes on with the window that the last case opened with
    // a value of 0, which means no shadow.
    EXPECT_EQ(w.border() & BORDER_SHADOW, 0);
    EXPECT_EQ(print(w, SCREEN_REDRAW_BORDER, 0, 0, 1, corners, &frame), ERR_BAD_BORDER);
    EXPECT_EQ(print(w, SCREEN_REDRAW_BORDER, 0, 0, 0, corners, &frame), 0);
    // Closing at (0, 0) only frees the saved area.
    print(w, SCREEN_CLOSE_WINDOW, 0, 0, 1, "");
    EXPECT_FALSE(w.saved);
    EXPECT_EQ(cells.character(2, 9), '+');
}

TEST_F(TextOutTest, ShadowLetterNGivesColourSeven)
{
    clientFieldsConfig().displayMode = 'N';
    ScreenWindowChannel& w = window(1, 3, 10, 4, 10);
    AttributeEntry frame = word(0x70);
    print(w, SCREEN_OPEN_WINDOW, 0, 0, 1, "+-+|+-+|", &frame);
    // The right border is at column 20, so column 21 is shadow. It has 7 here, where the bordered
    // window above got 8.
    EXPECT_EQ(cells.cellAttribute(4, 21).attribute, 7u);
}

} // namespace
} // namespace zq::client
