// The interpreter's attribute parser over the table of texts that the
// terminal's parser reads too: both sides accept the same texts alike.
#include "zqs/link/attrlist.h"

#include "tests/shared/attrtext_cases.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

using namespace zq;

namespace {

// The background and font members keep their defaults, since the shared constants give only a word
// and at most a foreground.
AttributeEntry entry(std::uint32_t attribute, std::int32_t fg = 0)
{
    AttributeEntry e;
    e.attribute = attribute;
    e.foreground = fg;
    return e;
}

// Turns the flag letters of a table row into settings. A letter that is absent leaves its switch
// off, so a row without flags runs in GUI mode with no invisible entry.
server::AttributeSettings settingsFor(const attrcases::Case& c)
{
    server::AttributeSettings s;
    s.high = entry(attrcases::HIGH);
    s.blink = entry(attrcases::BLINK);
    s.underline = entry(attrcases::UNDERLINE);
    s.reverse = entry(attrcases::REVERSE);
    s.textMode = c.has('t');
    // The order of choice matters: 'v' wins over text mode, and 0 means no entry. textMode is read
    // here, so it must be set first.
    s.invisible = entry(c.has('v') ? attrcases::INVISIBLE_V : s.textMode ? attrcases::INVISIBLE_TEXT_MODE : 0);
    s.underlineOverride = c.has('u');
    s.intensitySwitch = c.has('i');
    s.tolerateColorLetters = c.has('o');
    s.invisibleReference = c.has('s') ? 1 : 0;
    return s;
}

// The names the table refers to must exist before a row is parsed. Both lists belong to the
// process, hence the clearing on either side of a test.
class AttributeAgreement : public ::testing::Test {
protected:
    void SetUp() override
    {
        server::clearAttributeList();
        server::clearColorList();
        server::findColorList(attrcases::NAMED_COLOR).rgb = attrcases::NAMED_COLOR_RGB;
        server::AttributeList& named = server::findAttributeList(attrcases::NAMED_ATTRIBUTE);
        named.textEntry = entry(attrcases::NAMED_TEXT);
        named.guiEntry = entry(attrcases::NAMED_GUI, attrcases::NAMED_GUI_FOREGROUND);
    }
    void TearDown() override
    {
        server::clearAttributeList();
        server::clearColorList();
    }
};

} // namespace

TEST_F(AttributeAgreement, CaseTableSharedWithTheTerminal)
{
    // The table lives with the shared parser's tests.
    const auto tests = std::filesystem::path(ZQ_TEST_DATA_DIR).parent_path().parent_path();
    // The path climbs two levels from ZQ_TEST_DATA_DIR; moving that folder deeper or higher breaks
    // the load.
    const auto cases = attrcases::load(tests / "shared" / "data" / "attrtext_cases.txt");
    // An empty table would let the loop below pass without checking anything.
    ASSERT_GT(cases.size(), 50u);
    for (const attrcases::Case& c : cases) {
        SCOPED_TRACE("line " + std::to_string(c.line) + ": \"" + c.text + "\"");
        // The default entry is not part of the settings, so its flag 'z' is handled here.
        const AttributeEntry dflt = entry(c.has('z') ? attrcases::DEFAULT_ENTRY_Z : attrcases::DEFAULT_ENTRY);
        server::ParsedAttributes out;
        // A wrong error code ends the whole test at this row, while the comparisons below only
        // record a failure and go on.
        ASSERT_EQ(server::parseAttributeString(c.text, dflt, settingsFor(c), out), c.error);
        if (c.error != 0)
            continue;
        EXPECT_EQ(out.entry.attribute, c.attribute);
        EXPECT_EQ(out.options, c.fieldFlags);
        EXPECT_EQ(out.startPosition, c.start);
        EXPECT_EQ(out.options2, c.controlFlags);
        EXPECT_EQ(out.cursor, c.cursor);
        EXPECT_EQ(out.tabStops, c.tabStops);
        // Explicit colours are compared only for rows that state one.
        if (c.hasForeground) {
            EXPECT_EQ(out.entry.foreground, c.foreground);
        }
        if (c.hasBackground) {
            EXPECT_EQ(out.entry.background, c.background);
        }
    }
}
