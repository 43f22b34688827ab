// The colour table: console palette, theme colours and the copies that make
// the inactive pair; attribute words resolved to colours; the colour kinds
// of the environment query as the interpreter receives them.
#include "terminal_fixture.h"

#include "zqs/client/dispatcher.h"
#include "zqs/shared/actions.h"
#include "zqs/termmodel/colourtable.h"
#include "zqs/windows/colours.h"

#include <wx/settings.h>

#include <cstdio>

namespace zq::testing {
namespace {

using namespace zq::client;

// Packs the colour as 0xRRGGBB, the layout colourTableRgb answers in: wxColour(1, 2, 3) becomes
// 0x010203. Alpha is left out.
std::uint32_t rgb(const wxColour& c) { return (std::uint32_t(c.Red()) << 16) | (std::uint32_t(c.Green()) << 8) | c.Blue(); }
std::uint32_t system(wxSystemColour which) { return rgb(wxSystemSettings::GetColour(which)); }

class ColourTableTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The table is built anew for each test, so an inactive pair set by one test does not
        // reach the next.
        resetTerminal();
        buildColourTable();
    }
    void TearDown() override { freeColourTable(); }
};

TEST_F(ColourTableTest, ConsolePaletteThenThemeColoursAndTheirCopies)
{
    // The index is a bit pattern: 1 adds blue, 2 green, 4 red and 8 the bright half. Entry 1 is
    // therefore 0x000080 and entry 12 (8 + 4) is 0xFF0000.
    const std::uint32_t console[16] = {0x000000, 0x000080, 0x008000, 0x008080, 0x800000, 0x800080,
                                       0x808000, 0xC0C0C0, 0x808080, 0x0000FF, 0x00FF00, 0x00FFFF,
                                       0xFF0000, 0xFF00FF, 0xFFFF00, 0xFFFFFF};
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(colourTableRgb(i), console[i]) << i;

    // Entries 16, 17 and 22 are left out of this list because they repeat other entries; they are
    // compared with those below.
    const struct {
        int index;
        wxSystemColour source;
    } theme[] = {
        {18, wxSYS_COLOUR_HIGHLIGHT},  {19, wxSYS_COLOUR_HIGHLIGHTTEXT}, {20, wxSYS_COLOUR_BTNFACE},
        {21, wxSYS_COLOUR_BTNTEXT},    {23, wxSYS_COLOUR_GRAYTEXT},      {24, wxSYS_COLOUR_WINDOW},
        {25, wxSYS_COLOUR_WINDOWTEXT}, {26, wxSYS_COLOUR_BTNHIGHLIGHT},  {27, wxSYS_COLOUR_BTNSHADOW},
        {28, wxSYS_COLOUR_3DDKSHADOW},
    };
    for (const auto& t : theme)
        EXPECT_EQ(colourTableRgb(t.index), system(t.source)) << t.index;
    EXPECT_EQ(colourTableRgb(22), colourTableRgb(20));
    // 17 equals 22, which equals 20, and 16 equals 23: until something sets it, the inactive pair
    // is grey text on button face.
    EXPECT_EQ(colourTableRgb(17), colourTableRgb(22));
    EXPECT_EQ(colourTableRgb(16), colourTableRgb(23));
    // An index outside the table answers 0. That is also the value of black, so the result alone
    // does not tell a bad index from entry 0.
    EXPECT_EQ(colourTableRgb(29), 0u);
    EXPECT_EQ(colourTableRgb(-1), 0u);
}

TEST_F(ColourTableTest, AttributeWordsResolveToEntriesOrTheirOwnRgb)
{
    // The low digit is the console foreground and the next one the background, so 0x0017 gives 7
    // on 1. 0x1000 and 0x2000 switch foreground and background to theme entries one by one, 0x0400
    // picks the highlight pair and 0x0100 the window pair.
    const struct {
        std::uint32_t attribute;
        int foreground, background;  // -1: the entry's own RGB
    } cases[] = {
        {0x0017, 7, 1},
        {0x3007, 21, 20},
        {0x3470, 19, 18},
        {0x3100, 25, 24},
        {0x3500, 19, 18},                  // highlight wins over window colours
        {0x1070, 21, 7},                   // system foreground, console background
        {0x2004, 4, 20},
        {0x40000 | 0x300000 | 0x3470, 16, 17},  // inactive wins over everything
        {0x100000 | 0x0050, -1, 5},
        {0x200000 | 0x0003, 3, -1},
    };
    for (const auto& c : cases) {
        AttributeEntry e;
        // Both RGB values are filled in for every case, so the cases with a real index also show
        // that an entry's own colours are ignored unless its word asks for them.
        e.attribute = c.attribute;
        e.foreground = 0x102030;
        e.background = 0x7F405060;  // bits above the colour are dropped
        const ResolvedColour fg = resolveForeground(e);
        const ResolvedColour bg = resolveBackground(e);
        EXPECT_EQ(fg.index, c.foreground) << std::hex << c.attribute;
        EXPECT_EQ(bg.index, c.background) << std::hex << c.attribute;
        if (c.foreground < 0) {
            EXPECT_EQ(rgb(getForegroundColour(e)), 0x102030u);
        }
        if (c.background < 0) {
            EXPECT_EQ(rgb(getBackgroundColour(e)), 0x405060u);
        }
    }
    // The same word taken all the way to a colour: 0x0017 gives entry 7, 0xC0C0C0, on entry 1,
    // 0x000080.
    AttributeEntry grey;
    grey.attribute = 0x0017;
    EXPECT_EQ(rgb(getForegroundColour(grey)), 0xC0C0C0u);
    EXPECT_EQ(rgb(getBackgroundColour(grey)), 0x000080u);
}

TEST_F(ColourTableTest, InactiveAttributeDefinesTheInactivePair)
{
    // The background comes first here, the reverse of the usual foreground and background order.
    setInactiveColours(wxColour(1, 2, 3), wxColour(4, 5, 6));
    AttributeEntry e;
    e.attribute = ATTR_INACTIVE;
    EXPECT_EQ(rgb(getBackgroundColour(e)), 0x010203u);
    EXPECT_EQ(rgb(getForegroundColour(e)), 0x040506u);
    // Building the table again drops the pair just set and puts the copies back.
    buildColourTable();
    EXPECT_EQ(colourTableRgb(COLOUR_INACTIVE_BACKGROUND), colourTableRgb(COLOUR_BUTTON_FACE));

    // A program's attribute named INACTIVE... sets them from its GUI-on entry.
    resetDispatcherState();
    installTerminalDispatcher();
    // The two entries share no colour pair, so the result tells which was used: off would give 4
    // on 7, on gives 7 on 1.
    AttributeEntry off, on;
    off.attribute = 0x0074;
    on.attribute = 0x0017;
    auto offBlock = encodeRecord(off);
    auto onBlock = encodeRecord(on);
    const auto define = [&](const char* name) {
        hostSends(CONFIG_ATTRIBUTE_CALL, {remoteText(name), remoteBytes(offBlock->data(), 16),
                                          remoteBytes(onBlock->data(), 16), remoteNull()});
    };
    // The name does not begin with INACTIVE, so the pair keeps the grey text from the rebuild
    // above.
    define("OTHER");
    EXPECT_EQ(colourTableRgb(COLOUR_INACTIVE_FOREGROUND), colourTableRgb(COLOUR_GREY_TEXT));
    // Letter case is ignored and only the beginning of the name counts.
    define("Inactive2");
    EXPECT_EQ(colourTableRgb(COLOUR_INACTIVE_FOREGROUND), 0xC0C0C0u);
    EXPECT_EQ(colourTableRgb(COLOUR_INACTIVE_BACKGROUND), 0x000080u);
}

// The SCREEN letters' default words carry their looks on the text screen;
// console colours and explicit RGB keep only their colours.
TEST_F(ColourTableTest, CellEffectsOfTheAttributeWords)
{
    // Bits 1 and 8 mean underline and bold only beside the system foreground bit 0x1000. In 0x0001
    // the same bit is plain blue, and in 0x103001 the explicit RGB foreground takes its place.
    struct Case {
        std::uint32_t word;
        unsigned effects;
    } const cases[] = {
        {0x3007, 0},                              // N: plain
        {0x3001, EFFECT_UNDERLINE},               // U
        {0x3008, EFFECT_BOLD},                    // H
        {0x3009, EFFECT_UNDERLINE | EFFECT_BOLD}, // H and U
        {0x3080, EFFECT_BLINK},                   // B
        {0x3470, 0},                              // R: the highlight pair is its look
        {0x3070, EFFECT_REVERSE},                 // reverse without the highlight pair
        {0x0001, 0},                              // console blue on black
        {0x0081, 0},                              // console colours with the high background bit
        {0x1018, EFFECT_BOLD},                    // H with /W:B
        {0x103001, 0},                            // explicit RGB foreground
        {0x43001, 0},                             // inactive
    };
    for (const Case& c : cases) {
        AttributeEntry e;
        e.attribute = c.word;
        EXPECT_EQ(cellEffects(e), c.effects) << std::hex << c.word;
    }
}

TEST_F(ColourTableTest, EnvironmentColourKindsAnswerHexWithoutTerminator)
{
    resetDispatcherState();
    installTerminalDispatcher();
    // Indexed by kind - 4: kind 4 reads entry 20 and kind 12 reads entry 28.
    const int entries[] = {20, 21, 18, 19, 24, 25, 26, 27, 28};
    for (int kind = 4; kind <= 12; ++kind) {
        recordingHost().sent.clear();
        // A room of 7 is exactly the length of "#RRGGBB"; a terminator would not fit.
        hostSends(GET_ENV_VALUE_CALL, {remoteInt(kind), remoteInt(7)});
        ASSERT_EQ(recordingHost().sent.size(), 1u);
        const SentPacket& p = recordingHost().sent.back();
        EXPECT_EQ(p.code, GET_ENV_VALUE_RET);
        EXPECT_EQ(p.args.intAt(0), 0) << kind;
        // One byte more than the reply, for the terminator snprintf adds.
        char expected[8];
        std::snprintf(expected, sizeof expected, "#%06X", unsigned(colourTableRgb(entries[kind - 4])));
        // The length has to hold before the next line reads 7 bytes, as the text has no end mark.
        ASSERT_EQ(p.args.bytesLength(1), 7u) << kind;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(p.args.bytesAt(1)), 7), expected);
    }
    recordingHost().sent.clear();
    // One byte too few gives error 10006 and no text, not a shortened colour.
    hostSends(GET_ENV_VALUE_CALL, {remoteInt(4), remoteInt(6)});
    ASSERT_EQ(recordingHost().sent.size(), 1u);
    EXPECT_EQ(recordingHost().sent.back().args.intAt(0), 10006);
    EXPECT_EQ(recordingHost().sent.back().args.bytesLength(1), 0u);
    // 3 and 13 are the neighbours of the range 4 to 12 and yield no value even with ample room.
    EXPECT_FALSE(colourEnvValue(3, 80).has_value());
    EXPECT_FALSE(colourEnvValue(13, 80).has_value());
}

} // namespace
} // namespace zq::testing
