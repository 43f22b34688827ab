/*
 * Tests the attribute text parser, first against the shared table and then in small cases of its
 * own. For a table row, settingsFor turns the switches into AttributeSettings, the switch z picks
 * the default entry, and parse runs the text with TableNames as the source of names. Tests that
 * care where the cursor stops, or that pass no names, call parseAttributeText directly. The last
 * two tests cover building settings from a FieldsConfig and merging two entries.
 */
#include "zqs/shared/attrtext.h"

#include "tests/shared/attrtext_cases.h"
#include "zqs/shared/errnums.h"

#include <gtest/gtest.h>

#include <cctype>

#include <string>

using namespace zq;

namespace {

AttributeEntry entry(std::uint32_t attribute, std::int32_t fg = 0, std::int32_t bg = 0)
{
    AttributeEntry e;
    e.attribute = attribute;
    e.foreground = fg;
    e.background = bg;
    return e;
}

// The table's named attribute and colour.
class TableNames : public AttributeNames {
public:
    bool findAttribute(std::string_view name, bool textMode, AttributeEntry& out) const override
    {
        // The match ignores case, so "HOT" finds "Hot". On a miss out is left untouched.
        if (!sameName(name, attrcases::NAMED_ATTRIBUTE))
            return false;
        // The text mode entry has no colour of its own, while the other one also carries a
        // foreground.
        out = textMode ? entry(attrcases::NAMED_TEXT) : entry(attrcases::NAMED_GUI, attrcases::NAMED_GUI_FOREGROUND);
        return true;
    }
    bool findColor(std::string_view name, std::uint32_t& rgb) const override
    {
        if (!sameName(name, attrcases::NAMED_COLOR))
            return false;
        rgb = attrcases::NAMED_COLOR_RGB;
        return true;
    }

private:
    static bool sameName(std::string_view a, std::string_view b)
    {
        // Equal lengths must be settled first, because the loop indexes b with the length of a.
        if (a.size() != b.size())
            return false;
        // The cast matters because toupper is undefined for negative values other than EOF, which
        // a plain char can hold.
        for (std::size_t i = 0; i < a.size(); ++i)
            if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
                return false;
        return true;
    }
};

AttributeSettings settingsFor(const attrcases::Case& c)
{
    AttributeSettings s;
    s.high = entry(attrcases::HIGH);
    s.blink = entry(attrcases::BLINK);
    s.underline = entry(attrcases::UNDERLINE);
    s.reverse = entry(attrcases::REVERSE);
    s.textMode = c.has('t');
    // The switch v wins over t: with both set the value is 0x20, with t alone 0x07, and with
    // neither 0.
    s.invisible = entry(c.has('v') ? attrcases::INVISIBLE_V : s.textMode ? attrcases::INVISIBLE_TEXT_MODE : 0);
    s.underlineOverride = c.has('u');
    s.clearIntensity = c.has('i');
    s.tolerateColorLetters = c.has('o');
    s.invisibleFromConfig = c.has('s');
    s.unknownNameMergesDefault = true;
    return s;
}

int parse(std::string_view text, const AttributeEntry& dflt, const AttributeSettings& s, ParsedAttributes& out)
{
    // The lookup object holds no state, so one instance serves each call. The cursor is local, so
    // a caller of this helper cannot see where parsing stopped.
    static const TableNames names;
    const char* cursor = text.data();
    return parseAttributeText(cursor, text.data() + text.size(), dflt, s, &names, out);
}

} // namespace

TEST(AttributeText, CaseTableSharedWithTheInterpreter)
{
    const auto cases = attrcases::load(std::string(ZQ_TEST_DATA_DIR) + "/attrtext_cases.txt");
    // load gives an empty list for an unreadable file, and the loop below would then pass without
    // testing a single row.
    ASSERT_GT(cases.size(), 50u);
    for (const attrcases::Case& c : cases) {
        SCOPED_TRACE("line " + std::to_string(c.line) + ": \"" + c.text + "\"");
        const AttributeEntry dflt = entry(c.has('z') ? attrcases::DEFAULT_ENTRY_Z : attrcases::DEFAULT_ENTRY);
        ParsedAttributes out;
        // A wrong result code ends the whole test at this row, and the trace above names its line
        // and text.
        ASSERT_EQ(parse(c.text, dflt, settingsFor(c), out), c.error);
        // For a row that expects an error, the remaining columns are not compared, but they must
        // still be present or load drops the row.
        if (c.error != 0)
            continue;
        EXPECT_EQ(out.entry.attribute, c.attribute);
        EXPECT_EQ(out.fieldFlags, c.fieldFlags);
        EXPECT_EQ(out.startPosition, c.start);
        EXPECT_EQ(out.controlFlags, c.controlFlags);
        EXPECT_EQ(out.cursor, c.cursor);
        EXPECT_EQ(out.tabStops, c.tabStops);
        // A colour is compared just where the row names one, since 0 is also a valid expected
        // value.
        if (c.hasForeground) {
            EXPECT_EQ(out.entry.foreground, c.foreground);
        }
        if (c.hasBackground) {
            EXPECT_EQ(out.entry.background, c.background);
        }
    }
}

TEST(AttributeText, UnknownNameReplacesOrMergesByTheSide)
{
    AttributeSettings s;
    s.high = entry(0x08);
    ParsedAttributes out;
    // Merging keeps the default's bits and adds H: 0x17 | 0x08 is 0x1F. With the setting off, the
    // result is the plain default 0x17 and the H bit is gone.
    s.unknownNameMergesDefault = true;  // the interpreter's reading
    ASSERT_EQ(parse("H[nosuch]", entry(0x17), s, out), 0);
    EXPECT_EQ(out.entry.attribute, 0x1Fu);
    s.unknownNameMergesDefault = false;  // the terminal's: the default instead
    ASSERT_EQ(parse("H[nosuch]", entry(0x17), s, out), 0);
    EXPECT_EQ(out.entry.attribute, 0x17u);
    // Without any names at all a colour name is unknown, not a crash.
    const std::string text = "/[sky]";
    const char* cursor = text.data();
    EXPECT_EQ(parseAttributeText(cursor, text.data() + text.size(), entry(0), s, nullptr, out),
              ERR_BAD_COLOR);
}

TEST(AttributeText, StopsAtTheItemEnd)
{
    const std::string text = "H,R;U";
    const char* cursor = text.data();
    ParsedAttributes out;
    AttributeSettings s;
    // A comma ends the item successfully, so R and U are not read and the cursor stays on the
    // comma for the caller.
    ASSERT_EQ(parseAttributeText(cursor, text.data() + text.size(), entry(0), s, nullptr, out), 0);
    EXPECT_EQ(*cursor, ',');
    // An error leaves the cursor on the offending text.
    const std::string bad = "H^NOPE,R";
    cursor = bad.data();
    EXPECT_EQ(parseAttributeText(cursor, bad.data() + bad.size(), entry(0), s, nullptr, out), ERR_BAD_ATTRIBUTE_KEYWORD);
    // Offset 2 is the N: H is at 0 and the caret at 1, so the cursor has passed the caret but not
    // the unknown keyword.
    EXPECT_EQ(cursor, bad.data() + 2);
}

TEST(AttributeText, SettingsFromTheFieldsConfiguration)
{
    FieldsConfig config;
    // Each slot holds its index plus one, so an expected value tells which slot it came from: 6
    // means letterAttributes[5].
    for (int i = 0; i < FieldsConfig::LETTERS; ++i)
        config.letterAttributes[i] = entry(std::uint32_t(i + 1));
    config.displayMode = 'N';
    config.underlinedFields = 1;
    config.colorIntensity = 1;
    config.option38 = 1;
    config.intensityReference = 1;
    const AttributeSettings s = attributeSettingsFrom(config);
    EXPECT_EQ(s.high.attribute, 1u);
    EXPECT_EQ(s.blink.attribute, 2u);
    EXPECT_EQ(s.underline.attribute, 3u);
    EXPECT_EQ(s.invisible.attribute, 4u);
    EXPECT_EQ(s.reverse.attribute, 6u);  // the fifth entry is SCREEN S, not a letter of the grammar
    EXPECT_TRUE(s.textMode && s.underlineOverride && s.clearIntensity && s.tolerateColorLetters);
    EXPECT_TRUE(s.invisibleFromConfig && s.unknownNameMergesDefault);
    config.displayMode = 'Y';
    EXPECT_FALSE(attributeSettingsFrom(config).textMode);
}

TEST(AttributeText, MergeTakesOnlyExplicitParts)
{
    AttributeEntry d = entry(0x01, 1, 2);
    AttributeEntry s = entry(0x10, 7, 8);
    s.fontFace = 3;
    s.fontFlags = 4;
    mergeAttributeEntry(d, s);
    // The attribute bits are combined, 0x01 | 0x10 = 0x11, but 0x10 marks neither a colour nor a
    // font as explicit, so those fields of d keep their values.
    EXPECT_EQ(d.attribute, 0x11u);
    EXPECT_EQ(d.foreground, 1);
    EXPECT_EQ(d.fontFace, 0);
    // The values in s stay 7, 8, 3 and 4. The flags alone now make the merge copy them.
    s.attribute = attr::RGB_FOREGROUND | attr::RGB_BACKGROUND | attr::HAS_FONT;
    mergeAttributeEntry(d, s);
    EXPECT_EQ(d.foreground, 7);
    EXPECT_EQ(d.background, 8);
    EXPECT_EQ(d.fontFace, 3);
    EXPECT_EQ(d.fontFlags, 4);
}
