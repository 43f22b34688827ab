// Field output cut into pieces, covered controls trimmed or reused, text
// lines and the one-line output that scrolls a window: without a display.
#include "control_surface_fixture.h"

#include "zqs/termmodel/fieldpieces.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zq::term::testing {
namespace {

// A run as "type:fill:alignment:row/column:text" for compact tables.
std::string describe(const std::string& data, const PieceRun& r)
{
    return std::to_string(r.controlType) + ":" + std::to_string(r.fill) + ":" + std::to_string(r.alignment) + ":" +
           std::to_string(r.rowIndex) + "/" + std::to_string(r.columnIndex) + ":" + data.substr(r.start, r.length);
}

std::vector<std::string> cut(const std::string& data, const PieceSettings& s, float width = 80, float height = 1)
{
    std::vector<std::string> out;
    for (const PieceRun& r : cutFieldOutput(data.data(), int(data.size()), width, height, ALIGN_LEFT, 3, s))
        out.push_back(describe(data, r));
    return out;
}

TEST(FieldPieces, CuttingTable)
{
    PieceSettings none;
    PieceSettings gaps3;
    gaps3.gapCount = 3;
    PieceSettings gaps1;
    gaps1.gapCount = 1;
    PieceSettings underline;
    underline.underlineGaps = true;
    PieceSettings colon = gaps3;
    colon.colonKeepsAlignment = true;
    const std::string line = "\xC4\xC4\xC4";
    struct Case {
        const char* name;
        std::string data;
        PieceSettings settings;
        std::vector<std::string> runs;
    };
    const std::vector<Case> cases = {
        {"letters and blanks without a gap count stay whole", "Name and more", none, {}},
        {"fewer blanks than the gap count stay inside the text", "AB  CD", gaps3, {}},
        {"a gap of the gap count splits", "AB   CD", gaps3, {"3:0:0:0/0:AB", "3:2:0:0/2:   ", "3:0:0:0/5:CD"}},
        {"a gap count of 1 makes every blank a gap", "A B", gaps1, {"3:0:0:0/0:A", "3:2:0:0/1: ", "3:0:0:0/2:B"}},
        {"a colon before a gap right-aligns", "Name:   x", gaps3, {"3:0:512:0/0:Name:", "3:2:0:0/5:   ", "3:0:0:0/8:x"}},
        {"the colon switch keeps the alignment", "Name:   x", colon, {"3:0:0:0/0:Name:", "3:2:0:0/5:   ", "3:0:0:0/8:x"}},
        {"byte 6 right-aligns the run before it", "Total\x06" "9", none,
         {"3:0:512:0/0:Total", "3:2:0:0/5:\x06", "3:0:0:0/6:9"}},
        {"byte 5 only makes a gap", "Total\x05" "9", none, {"3:0:0:0/0:Total", "3:2:0:0/5:\x05", "3:0:0:0/6:9"}},
        {"box drawing becomes one line drawing", line, none, {"8:0:0:0/0:" + line}},
        {"text then box drawing", "AB" + line, none, {"3:0:0:0/0:AB", "8:0:0:0/2:" + line}},
        {"underscores make an underlined gap", "A___B", underline, {"3:0:0:0/0:A", "3:1:0:0/1:___", "3:0:0:0/4:B"}},
        {"underscores are text without the switch", "A___B", none, {}},
        {"gap marks and blanks join one gap", "A \x05 B", gaps1,
         {"3:0:0:0/0:A", "3:2:0:0/1: \x05 ", "3:0:0:0/4:B"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(cut(c.data, c.settings), c.runs) << c.name;
}

TEST(FieldPieces, RunsEndAtRowEndsExceptOnTheLastRow)
{
    PieceSettings none;
    // Two rows of five cells: the first row's run stops at its end; the
    // last row's run goes on to the end of the data.
    EXPECT_EQ(cut("ABCDEFGHIJKL", none, 5, 2),
              (std::vector<std::string>{"3:0:0:0/0:ABCDE", "3:0:0:1/0:FGHIJKL"}));
    // Past the end of the last row a byte of another class joins too, and
    // the run becomes a text label.
    EXPECT_EQ(cut("ABCDEFGH\xC4\xC4XY", none, 5, 2),
              (std::vector<std::string>{"3:0:0:0/0:ABCDE", "3:0:0:1/0:FGH", "3:0:0:1/3:\xC4\xC4XY"}));
}

TEST(FieldPieces, CharacterClassLooksAheadForAGapOfTheGapCount)
{
    PieceSettings s;
    s.gapCount = 3;
    const std::string data = "A  B   C ";
    EXPECT_EQ(characterClass(data.data(), int(data.size()), 1, false, s), PIECE_TEXT);
    EXPECT_EQ(characterClass(data.data(), int(data.size()), 1, true, s), PIECE_GAP);
    EXPECT_EQ(characterClass(data.data(), int(data.size()), 4, false, s), PIECE_GAP);
    // At the end of the data the look-ahead stops: the last blank is a gap.
    EXPECT_EQ(characterClass(data.data(), int(data.size()), 8, false, s), PIECE_GAP);
}

class FieldPiecesOnList : public ControlSurfaceTest {
protected:
    void SetUp() override
    {
        ControlSurfaceTest::SetUp();
        console() = true;
        natives() = true;
    }
    LinkedScreenControl* label(float row, float column, float width, const std::string& text)
    {
        return make(row, column, width, int(text.size()), text, ALIGN_LEFT, 0, CONTROL_LABEL);
    }
};

TEST_F(FieldPiecesOnList, SplittingReplacesTheFieldWithItsChainOfPieces)
{
    client::clientFieldsConfig().fieldBreakMinimumSpaces = 3;
    LinkedScreenControl* field = label(2, 4, 20, "AB   \xC4\xC4 CD");
    field->hotKey = 0x300;
    ScreenControl* first = splitFieldOutput(field);
    ASSERT_NE(first, field);
    EXPECT_FALSE(list.contains(field));
    std::vector<std::string> pieces;
    for (ScreenControl* p = first; p; p = p->linkedNext())
        pieces.push_back(std::to_string(p->controlType) + "@" + std::to_string(int(p->column)) + "/" +
                         std::to_string(int(p->width)) + ":" + std::to_string(p->datalen) + ":" + p->data.text() +
                         (p->textPiece ? "*" : ""));
    // The gap piece holds four blanks per cell.
    // Gap pieces hold four blanks per cell; a run that starts with a blank
    // is a gap whatever follows.
    EXPECT_EQ(pieces, (std::vector<std::string>{"3@4/2:2:AB*", "3@6/3:12:            ", "8@9/2:2:\xC4\xC4",
                                                 "3@11/1:4:    ", "3@12/2:2:CD*"}));
    EXPECT_EQ(first->hotKey, 0x300);
    EXPECT_EQ(list.count(), 5);

    // A label that needs no split becomes a text piece itself.
    LinkedScreenControl* whole = label(5, 0, 10, "Plain");
    EXPECT_EQ(splitFieldOutput(whole), whole);
    EXPECT_TRUE(whole->textPiece);
}

TEST_F(FieldPiecesOnList, APieceTrimsTheLabelsItCoversAndReusesAnIdenticalOne)
{
    LinkedScreenControl* old = label(1, 0, 11, "HELLO WORLD");
    old->showControl();
    old->displayData();
    ASSERT_NE(old->nativeControl, nullptr);

    LinkedScreenControl* piece = label(1, 3, 3, "abc");
    ScreenControl* kept = replaceCoveredControls(piece, false, nullptr);
    EXPECT_EQ(kept, piece);
    EXPECT_FALSE(list.contains(old));
    std::vector<std::string> rest;
    for (LinkedScreenControl* c = list.head(); c; c = c->sessionNext())
        if (c != piece)
            rest.push_back(std::to_string(int(c->column)) + "/" + std::to_string(int(c->width)) + ":" +
                           c->data.text() + "|" + static_cast<FakeView*>(c->nativeControl)->shown);
    // The parts left and right of the piece stay, shown.
    EXPECT_EQ(rest, (std::vector<std::string>{"6/5:WORLD|WORLD", "0/3:HEL|HEL"}));

    // A control of exactly the piece's cells and capacity takes its data.
    LinkedScreenControl* second = label(1, 3, 3, "xyz");
    second->controlType = CONTROL_LABEL;
    ScreenControl* reused = replaceCoveredControls(second, false, nullptr);
    EXPECT_EQ(reused, piece);
    EXPECT_EQ(piece->data.text(), "xyz");
    EXPECT_EQ(second->data.capacity(), 0);

    // A control that an earlier field of the request owns is left alone.
    LinkedScreenControl* third = label(1, 6, 2, "zz");
    EXPECT_EQ(replaceCoveredControls(third, false, [&](const ScreenControl& c) { return &c != third; }), third);
    EXPECT_EQ(list.count(), 5);
}

TEST_F(FieldPiecesOnList, TextLinesBecomeTextPieceLabelsInGuiModeAndOneWriteInTextMode)
{
    const std::string text = "first\n\nthird";
    displayTextLines(1, text.data(), int(text.size()), 30);
    std::vector<std::string> lines;
    for (LinkedScreenControl* c = list.head(); c; c = c->sessionNext())
        lines.push_back(std::to_string(int(c->row)) + ":" + c->data.text() + (c->textPiece ? "*" : ""));
    EXPECT_EQ(lines, (std::vector<std::string>{"2:third*", "0:first*"}));
    list.destroyAll();

    console() = false;
    std::string written;
    ControlSurface s = controlSurface();
    static std::string* sink = nullptr;
    sink = &written;
    s.writeLines = [](int, const char* bytes, int count, const AttributeEntry&) { sink->assign(bytes, count); };
    setControlSurface(s);
    displayTextLines(1, text.data(), int(text.size()), 30);
    EXPECT_EQ(written, text);
    EXPECT_EQ(list.count(), 0);
}

TEST_F(FieldPiecesOnList, OneLineOutputScrollsTheWindowByItsMode)
{
    console() = false;
    natives() = false;
    // One and a half lines of the whole 80-column screen.
    const std::string text(120, 'x');
    ASSERT_EQ(scrollWindowArea(0, text.data(), int(text.size()), 4), 0);
    EXPECT_EQ(scrolls(), 2);
    ASSERT_EQ(list.count(), 1);
    EXPECT_EQ(list.head()->row, 22);
    EXPECT_EQ(list.head()->displayLength, 160);
    EXPECT_TRUE(list.head()->commandMode);
    EXPECT_EQ(windowText(0, 22, 0, 80), std::string(80, 'x'));
    EXPECT_EQ(windowText(0, 23, 0, 80), std::string(40, 'x') + std::string(40, ' '));

    scrolls() = 0;
    ASSERT_EQ(scrollWindowArea(0, text.data(), int(text.size()), 3), 0);
    EXPECT_EQ(scrolls(), 2);  // one before the write, one after
    // The new output replaces the text control it overlaps.
    EXPECT_EQ(list.count(), 1);

    scrolls() = 0;
    EXPECT_EQ(scrollWindowArea(0, "", 0, 3), 0);
    EXPECT_EQ(scrolls(), 1);
    EXPECT_EQ(scrollWindowArea(0, "abc", 3, 7), -1);  // a mode from the peer that does not exist
    EXPECT_EQ(scrolls(), 1);
}

} // namespace
} // namespace zq::term::testing
