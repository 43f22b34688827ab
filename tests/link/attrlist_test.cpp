/*
 * Checks the parser that turns a field's attribute text into an attribute word, option bits, a
 * start position and explicit colours, along with the named attribute and colour lists it looks
 * things up in. Parsing takes the text, a default entry and a settings object; the named lists are
 * state of the process, so the fixture fills them before a test and empties them afterwards. The
 * expected words are sums of bits from the default entry, the configured letter entries and the
 * colours in the text. Later tests cover merging two entries, name rules and building settings
 * from a configuration.
 */
#include "zqs/link/attrlist.h"
#include "zqs/link/stubs.h"
#include "zqs/shared/errnums.h"

#include <gtest/gtest.h>

#include <string>

using namespace zq;
using namespace zq::server;

namespace {

// Builds an entry from the three values the tests care about; the font members keep their
// defaults, and the merge test relies on fontFace starting at 0.
AttributeEntry entry(std::uint32_t attribute, std::int32_t fg = 0, std::int32_t bg = 0)
{
    AttributeEntry e;
    e.attribute = attribute;
    e.foreground = fg;
    e.background = bg;
    return e;
}

// Each letter entry has bits of its own, so a result shows which letters took part: H and U
// together would give 0x08 | 0x4000 = 0x4008. The invisible entry is 0, which in GUI mode counts
// as not configured.
AttributeSettings guiSettings()
{
    AttributeSettings s;
    s.high = entry(0x08);
    s.blink = entry(0x8000);
    s.underline = entry(0x4000);
    s.invisible = entry(0);
    s.reverse = entry(0x70);
    return s;
}

AttributeSettings textSettings()
{
    AttributeSettings s = guiSettings();
    s.textMode = true;
    s.invisible = entry(0x07);
    return s;
}

// Both lists outlive a test, so they are emptied on the way in as well as out; entries left by
// another test would change what a name resolves to.
class AttrList : public ::testing::Test {
protected:
    void SetUp() override
    {
        clearAttributeList();
        clearColorList();
        // Finding a name that is not in the list adds it and returns a reference, so assigning
        // through that reference fills the list itself.
        findColorList("sky").rgb = 0x87CEEB;
        AttributeList& hot = findAttributeList("Hot");
        // The two entries differ on purpose: 0x07 or 0x10000C in a result tells whether the text
        // or the GUI half of the name was used.
        hot.textEntry = entry(0x07);
        hot.guiEntry = entry(0x100000 | 0x0C, 0x123456);
    }
    void TearDown() override
    {
        clearAttributeList();
        clearColorList();
    }
};

// One row of the table: the input and mode, then what is expected. With an expected error the last
// three members are placeholders that are not compared.
struct Case {
    const char* text;
    bool textMode;
    int error;
    std::uint32_t attribute;
    std::uint32_t options;
    int start;
};

} // namespace

TEST_F(AttrList, ParseTable)
{
    const AttributeEntry dflt = entry(0x17);
    // A leading number becomes a zero-based start position: "5U" gives 4, "12" gives 11, and no
    // number gives -1. The default joins when the text brings no colour: "5U" is 0x17 | 0x4000 =
    // 0x4017, while "H/R" is just 0x08 | 0x04 = 0x0C. A well-formed but unknown attribute name
    // still answers 0, whereas an unknown colour name is an error. Name rules are checked before
    // the colour lookup, so an overlong colour name answers ERR_BAD_ATTRIBUTE_NAME.
    const Case cases[] = {
        // text, text mode, error, attribute word, options, start position
        {"", false, 0, 0x17, 0, -1},
        {"5U", false, 0, 0x4017, 0x2, 4},
        {"12", false, 0, 0x17, 0, 11},
        {"HR/W:B", false, 0, 0x1018, 0x2, -1},  // intensity from H survives the colour part
        {"H/R", false, 0, 0x0C, 0x2, -1},
        {"/R:HB", false, 0, 0x94, 0x2, -1},
        {"/W:T", false, 0, 0x21000, 0x2, -1},
        {"/T", false, ERR_UNRECOGNIZED_FIELD_DATA, 0, 0, 0},
        {"/Z", false, ERR_UNRECOGNIZED_FIELD_DATA, 0, 0, 0},
        {"/", false, 0, 0x17, 0, -1},  // an empty colour part changes nothing
        {"/RGB", true, 0, 0x17, 0, -1},  // text mode: colours ignored, default applies
        {"/RGB,5", true, 0, 0x17, 0, -1},  // ... and skipped up to ";"
        {"A E G L X @ T", false, 0, 0x17, 0x40 | 0x20 | 0x1 | 0x8000 | 0x1000 | 0x2000 | 0x400, -1},
        {"N", false, 0, 0x17, 0x2, -1},
        {"P", false, 0, 0x40002, 0x8, -1},
        {"^protect", false, 0, 0x40017, 0xA, -1},
        {"^NOTHEME", false, 0, 0x400017, 0x2, -1},
        {"^SUNKEN", false, 0, 0x117, 0, -1},
        {"^LABEL^DATE_PICKER", false, 0, 0x17, 0x80100000, -1},
        {"^ENTER_CRLF^ENTER_LF^NOWRAP", false, 0, 0x17, 0x46000000, -1},
        {"^select", false, 0, 0x17, 0x200000, -1},
        {"^DESELECT^USER_ENTRY^NOSORT", false, 0, 0x17, 0x1C00000, -1},
        {"^DATACHG^KEYSTROKE^EXIT^LEAVE", false, 0, 0x17, 0x30009000, -1},
        {"^CHGEXIT^ADVANCE^NOWAIT^TAB", false, 0, 0x17, 0x461, -1},
        {"^BOGUS", false, ERR_BAD_ATTRIBUTE_KEYWORD, 0, 0, 0},
        {"^", false, ERR_BAD_ATTRIBUTE_KEYWORD, 0, 0, 0},
        {"SELECT", false, ERR_SELECT_NEEDS_CARET, 0, 0, 0},
        {"HSelect", false, ERR_SELECT_NEEDS_CARET, 0, 0, 0},
        {"S", false, 0, 0x117, 0x82, -1},
        {"[hot]", false, 0, 0x10000C, 0x2, -1},
        {"[HOT]", true, 0, 0x07, 0x2, -1},
        {"[missing]", false, 0, 0x17, 0x2, -1},
        {"[toolongname12]", false, ERR_BAD_ATTRIBUTE_NAME, 0, 0, 0},
        {"[bad name]", false, ERR_BAD_ATTRIBUTE_NAME, 0, 0, 0},
        {"[]", false, ERR_BAD_ATTRIBUTE_NAME, 0, 0, 0},
        {"[open", false, ERR_BAD_ATTRIBUTE_NAME, 0, 0, 0},
        {"/#FF0000:[sky]", false, 0, 0x300000, 0x2, -1},
        {"/#FF00", false, ERR_BAD_COLOR, 0, 0, 0},
        {"/#FF00GG", false, ERR_BAD_COLOR, 0, 0, 0},
        {"/[nope]", false, ERR_BAD_COLOR, 0, 0, 0},
        {"/[sky-blue-long-x]", false, ERR_BAD_ATTRIBUTE_NAME, 0, 0, 0},
        {"I", false, 0, 0x10017, 0x2, -1},  // no configured I entry in GUI mode
        {"I", true, 0, 0x10007, 0x2, -1},   // text mode always takes it
        {"R", true, 0, 0x70, 0x2, -1},
        {"h r", false, 0, 0x78, 0x2, -1},  // letters in either case
        {"Hz!", false, 0, 0x1F, 0x2, -1},  // other characters skipped; no colour, so the default joins
    };
    for (const Case& c : cases) {
        const AttributeSettings settings = c.textMode ? textSettings() : guiSettings();
        ParsedAttributes out;
        const int error = parseAttributeString(c.text, dflt, settings, out);
        EXPECT_EQ(error, c.error) << '"' << c.text << '"';
        // The output is compared only when success was both expected and returned; otherwise the
        // error check above has said all there is, and more failures would only be noise.
        if (error != 0 || c.error != 0)
            continue;
        EXPECT_EQ(out.entry.attribute, c.attribute) << '"' << c.text << '"';
        EXPECT_EQ(out.options, c.options) << '"' << c.text << '"';
        EXPECT_EQ(out.startPosition, c.start) << '"' << c.text << '"';
    }
}

// The table sees just the flag bits of explicit colours; here the RGB values themselves are
// checked, including a colour name found in another letter case.
TEST_F(AttrList, ExplicitColoursAndNamedAttributeFont)
{
    ParsedAttributes out;
    ASSERT_EQ(parseAttributeString("/#FF0000:[SKY]", entry(0x17), guiSettings(), out), 0);
    EXPECT_EQ(out.entry.foreground, 0xFF0000);
    EXPECT_EQ(out.entry.background, 0x87CEEB);

    ASSERT_EQ(parseAttributeString("[hot]", entry(0x17), guiSettings(), out), 0);
    // The same output object held 0xFF0000 from the parse before, so this also shows that the GUI
    // entry's colour replaces the old one.
    EXPECT_EQ(out.entry.foreground, 0x123456);
}

// The parser moves the caller's pointer and leaves it on the separator, not past it, so the caller
// can see which one ended the item.
TEST_F(AttrList, StopsAtItemEndAndReportsFlags)
{
    const std::string text = "C^combo Q ^CURSOR T,10,20;next";
    const char* cursor = text.data();
    ParsedAttributes out;
    ASSERT_EQ(parseFieldAttributes(cursor, text.data() + text.size(), entry(0), guiSettings(), out), 0);
    // The pointer rests on the first comma after T. The numbers 10,20 are left for the caller, and
    // tabStops is the sign that they follow.
    EXPECT_EQ(*cursor, ',');
    EXPECT_TRUE(out.cursor);
    EXPECT_TRUE(out.tabStops);
    EXPECT_EQ(out.options2, OPT2_COMBO);

    const std::string semi = "H;U";
    cursor = semi.data();
    ASSERT_EQ(parseFieldAttributes(cursor, semi.data() + semi.size(), entry(0), guiSettings(), out), 0);
    EXPECT_EQ(*cursor, ';');
    // Had the parser run past the semicolon, U would have made this 0x4008.
    EXPECT_EQ(out.entry.attribute, 0x08u);
}

TEST_F(AttrList, UnderlineOverride)
{
    AttributeSettings s = guiSettings();
    s.underlineOverride = true;
    ParsedAttributes out;
    // U goes back to the entry that R saved, then adds underline.
    ASSERT_EQ(parseAttributeString("RHU", entry(0), s, out), 0);
    // R gives 0x70, H raises it to 0x78, and U drops back to 0x70 before adding 0x4000.
    EXPECT_EQ(out.entry.attribute, 0x4070u);
    // After U, H and B no longer change the entry.
    ASSERT_EQ(parseAttributeString("UHB", entry(0), s, out), 0);
    // An exact 0x4000 also shows that nothing of the previous result, 0x4070, stays in the reused
    // output object.
    EXPECT_EQ(out.entry.attribute, 0x4000u);
    EXPECT_EQ(out.options, 0x2u);
    s.underlineOverride = false;
    ASSERT_EQ(parseAttributeString("UHB", entry(0), s, out), 0);
    // Without the override the three letters simply add up: 0x4000 | 0x08 | 0x8000 = 0xC008.
    EXPECT_EQ(out.entry.attribute, 0xC008u);
}

TEST_F(AttrList, SwitchesOfTheConfiguration)
{
    AttributeSettings s = guiSettings();
    ParsedAttributes out;
    // With this switch the colour part drops the intensity that H set: "H/R" gives 0x04 instead of
    // the 0x0C in the table.
    s.intensitySwitch = true;
    ASSERT_EQ(parseAttributeString("H/R", entry(0), s, out), 0);
    EXPECT_EQ(out.entry.attribute, 0x04u);

    // An unknown colour letter is now skipped rather than refused, so Z is passed over and R still
    // gives 0x04. In the table "/Z" is an error.
    s.tolerateColorLetters = true;
    ASSERT_EQ(parseAttributeString("/ZR", entry(0), s, out), 0);
    EXPECT_EQ(out.entry.attribute, 0x04u);

    // A configured I entry applies in GUI mode once it or the reference is set.
    s.invisible = entry(0x20);
    ASSERT_EQ(parseAttributeString("I", entry(0x17), s, out), 0);
    // The configured entry takes the place of the default: 0x10000 | 0x20, with nothing of 0x17
    // left.
    EXPECT_EQ(out.entry.attribute, 0x10020u);
    // Back to 0 so that the next result can come from the reference alone; the default 0x17 must
    // disappear even though the entry itself has no bits.
    s.invisible = entry(0);
    s.invisibleReference = 1;
    ASSERT_EQ(parseAttributeString("I", entry(0x17), s, out), 0);
    EXPECT_EQ(out.entry.attribute, 0x10000u);

    // Text mode turns blue on white into black on white.
    ASSERT_EQ(parseAttributeString("", entry(0x71), textSettings(), out), 0);
    EXPECT_EQ(out.entry.attribute, 0x70u);
}

// The display variant handles two things differently from the field parser: what a colour part
// adds, and whether S leaves its select bit behind.
TEST_F(AttrList, DisplayAttributeString)
{
    ParsedAttributes out;
    ASSERT_EQ(parseDisplayAttributeString("/R", entry(0), guiSettings(), out), 0);
    // On top of 0x04 for red, the colour part brings 0x400000, the bit that ^NOTHEME sets in the
    // table. The ^SUNKEN text below has no colour and does not get it.
    EXPECT_EQ(out.entry.attribute, 0x400004u);
    ASSERT_EQ(parseDisplayAttributeString("S", entry(0), guiSettings(), out), 0);
    // S loses ATTR_SELECT here, though ^SUNKEN, which sets the same bit, keeps it.
    EXPECT_EQ(out.entry.attribute & ATTR_SELECT, 0u);
    ASSERT_EQ(parseDisplayAttributeString("^SUNKEN", entry(0), guiSettings(), out), 0);
    EXPECT_EQ(out.entry.attribute, ATTR_SELECT);
    EXPECT_EQ(parseDisplayAttributeString("^NONE", entry(0), guiSettings(), out), ERR_BAD_ATTRIBUTE_KEYWORD);
}

// Attribute words are joined with OR, but colours and font values are copied only if the source
// word carries the flag for them.
TEST_F(AttrList, MergeTakesOnlyExplicitParts)
{
    AttributeEntry d = entry(0x01, 1, 2);
    AttributeEntry s = entry(0x10, 7, 8);
    s.fontFace = 3;
    s.fontFlags = 4;
    mergeAttributeEntry(d, s);
    // 0x01 | 0x10 = 0x11. The source has colours 7 and 8 and a font, but no flags for them, so the
    // target's values stay.
    EXPECT_EQ(d.attribute, 0x11u);
    EXPECT_EQ(d.foreground, 1);
    EXPECT_EQ(d.background, 2);
    EXPECT_EQ(d.fontFace, 0);
    s.attribute = ATTR_RGB_FOREGROUND | ATTR_RGB_BACKGROUND | ATTR_HAS_FONT;
    mergeAttributeEntry(d, s);
    EXPECT_EQ(d.foreground, 7);
    EXPECT_EQ(d.background, 8);
    EXPECT_EQ(d.fontFace, 3);
    EXPECT_EQ(d.fontFlags, 4);
}

TEST_F(AttrList, NamesAndLists)
{
    EXPECT_EQ(validateAttributeName("A-b_9"), 0);
    // Twelve characters is the longest name allowed; the next one has thirteen.
    EXPECT_EQ(validateAttributeName("twelve_chars"), 0);
    EXPECT_EQ(validateAttributeName("thirteenchars"), ERR_BAD_ATTRIBUTE_NAME);
    EXPECT_EQ(validateAttributeName(""), ERR_BAD_ATTRIBUTE_NAME);
    EXPECT_EQ(validateAttributeName("a.b"), ERR_BAD_ATTRIBUTE_NAME);

    // Finding is case-insensitive; new names go to the head.
    AttributeList& again = findAttributeList("HOT");
    // The spelling used when the name was first added is kept; finding it as "HOT" neither renames
    // it nor adds a second entry.
    EXPECT_EQ(again.name(), "Hot");
    findAttributeList("cold");
    ASSERT_NE(firstAttributeList(), nullptr);
    EXPECT_EQ(firstAttributeList()->name(), "cold");
    EXPECT_EQ(firstAttributeList()->next()->name(), "Hot");

    AttributeEntry e;
    EXPECT_EQ(lookupNamedAttribute("hot", false, e), 0);
    EXPECT_EQ(e.attribute, 0x10000Cu);
    EXPECT_EQ(lookupNamedAttribute("hot", true, e), 0);
    EXPECT_EQ(e.attribute, 0x07u);
    // A direct lookup reports an unknown name, unlike the parser, which accepts "[missing]" and
    // carries on with the default.
    EXPECT_EQ(lookupNamedAttribute("warm", true, e), ERR_ATTRIBUTE_NOT_DEFINED);
    // The overload without a mode argument reads the shared configuration: 'N' picks the text
    // entry, 'Y' the GUI entry.
    fieldsConfig().displayMode = 'N';
    EXPECT_EQ(lookupNamedAttribute("hot", e), 0);
    EXPECT_EQ(e.attribute, 0x07u);
    fieldsConfig().displayMode = 'Y';
    EXPECT_EQ(lookupNamedAttribute("hot", e), 0);
    EXPECT_EQ(e.attribute, 0x10000Cu);
    // This configuration is shared by the process and the fixture does not restore it, so the test
    // must put it back.
    fieldsConfig().displayMode = 0;

    clearAttributeList();
    EXPECT_EQ(firstAttributeList(), nullptr);
    // Colours stay when attributes are cleared.
    std::uint32_t rgb = 0;
    EXPECT_TRUE(lookupNamedColor("SKY", rgb));
    EXPECT_EQ(rgb, 0x87CEEBu);
    // Finding an existing colour returns the same entry, so the new value is seen under any letter
    // case. A lookup, by contrast, adds nothing: "grey" stays unknown.
    findColorList("Sky").rgb = 0x010203;
    EXPECT_TRUE(lookupNamedColor("sky", rgb));
    EXPECT_EQ(rgb, 0x010203u);
    EXPECT_FALSE(lookupNamedColor("grey", rgb));
}

// A local configuration is used, so the shared one is untouched. The values differ from slot to
// slot, which would expose two letters swapped in the mapping.
TEST_F(AttrList, SettingsFromFieldsConfig)
{
    FieldsConfig config;
    config.letterAttributes[0] = entry(1);
    config.letterAttributes[1] = entry(2);
    config.letterAttributes[2] = entry(3);
    config.letterAttributes[3] = entry(4);
    // Reverse is in slot 5, not 4; the letters do not fill the array without a gap.
    config.letterAttributes[5] = entry(6);
    config.displayMode = 'N';
    config.underlinedFields = 1;
    config.option38 = 1;
    config.intensityReference = 9;
    const AttributeSettings s = attributeSettingsFrom(config);
    EXPECT_EQ(s.high.attribute, 1u);
    EXPECT_EQ(s.blink.attribute, 2u);
    EXPECT_EQ(s.underline.attribute, 3u);
    EXPECT_EQ(s.invisible.attribute, 4u);
    EXPECT_EQ(s.reverse.attribute, 6u);
    EXPECT_TRUE(s.textMode);
    EXPECT_TRUE(s.underlineOverride);
    // intensityReference ends up in invisibleReference and does not turn on intensitySwitch, in
    // spite of the similar names.
    EXPECT_FALSE(s.intensitySwitch);
    EXPECT_TRUE(s.tolerateColorLetters);
    EXPECT_EQ(s.invisibleReference, 9);
}
