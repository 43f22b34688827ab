/*
 * Checks that named attributes and colours are found without regard to case, replaced under an
 * existing name and freed apart from each other. Defining or freeing an attribute also reports
 * through two hooks: one follows font faces as entries come and go, the other receives the colours
 * for inactive names. The hooks are set outside the lists object, so the fixture installs
 * recorders before each test and removes them afterwards. The recorders fill two global vectors,
 * which the tests compare with the expected calls.
 */
#include "zqs/termmodel/namedattrs.h"

#include "zqs/shared/errnums.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

using namespace zq;
using namespace zq::term;

namespace {

std::vector<std::pair<int, int>> g_moves;
std::vector<std::uint32_t> g_inactive;

AttributeEntry entry(std::uint32_t attribute, std::uint16_t face = 0)
{
    AttributeEntry e;
    e.attribute = attribute;
    e.fontFace = face;
    return e;
}

class NamedLists : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The vectors are global and outlive a test, so they are emptied before the hooks can add
        // to them.
        g_moves.clear();
        g_inactive.clear();
        NamedAttributeHooks hooks;
        hooks.moveFontReference = [](std::uint16_t from, std::uint16_t to) { g_moves.emplace_back(from, to); };
        hooks.setInactiveColours = [](const AttributeEntry& e) { g_inactive.push_back(e.attribute); };
        setNamedAttributeHooks(hooks);
    }
    void TearDown() override { setNamedAttributeHooks({}); }
    NamedAttributes lists;
};

} // namespace

TEST_F(NamedLists, DefineFindAndReplace)
{
    lists.defineAttribute("Warn", entry(0x04), entry(0x0C));
    lists.defineAttribute("note", entry(0x02), entry(0x0A));
    ASSERT_EQ(lists.attributes().size(), 2u);
    EXPECT_EQ(lists.attributes().front().name, "note");  // newest first

    AttributeEntry e;
    // The flag chooses between the two entries of a name: true gives the third argument of
    // defineAttribute, false the second.
    ASSERT_EQ(lists.lookupAttribute("WARN", true, e), 0);
    EXPECT_EQ(e.attribute, 0x0Cu);
    ASSERT_EQ(lists.lookupAttribute("warn", false, e), 0);
    EXPECT_EQ(e.attribute, 0x04u);
    EXPECT_EQ(lists.lookupAttribute("other", true, e), ERR_ATTRIBUTE_NOT_DEFINED);

    // Defining an existing name replaces its entries in place.
    lists.defineAttribute("WARN", entry(0x01), entry(0x09));
    EXPECT_EQ(lists.attributes().size(), 2u);
    ASSERT_EQ(lists.lookupAttribute("warn", true, e), 0);
    EXPECT_EQ(e.attribute, 0x09u);

    lists.defineColor("Sky", 0x87CEEB);
    lists.defineColor("SKY", 0x0000FF);
    std::uint32_t rgb = 0;
    ASSERT_EQ(lists.lookupColor("sky", rgb), 0);
    EXPECT_EQ(rgb, 0x0000FFu);
    EXPECT_EQ(lists.lookupColor("grey", rgb), ERR_BAD_COLOR);

    // Freeing the attributes keeps the colours.
    lists.freeAttributes();
    EXPECT_TRUE(lists.attributes().empty());
    EXPECT_EQ(lists.lookupColor("sky", rgb), 0);
}

TEST_F(NamedLists, FontReferencesFollowTheEntries)
{
    lists.defineAttribute("a", entry(0, 3), entry(0, 3));
    // A new name has no earlier face, so each of its two entries moves a reference from 0 to 3,
    // even though both use the same face.
    EXPECT_EQ(g_moves, (std::vector<std::pair<int, int>>{{0, 3}, {0, 3}}));
    g_moves.clear();
    lists.defineAttribute("A", entry(0, 3), entry(0, 5));  // only the changed face moves
    EXPECT_EQ(g_moves, (std::vector<std::pair<int, int>>{{3, 5}}));
    g_moves.clear();
    lists.freeAttributes();
    // Freeing gives back one reference for each entry by moving it to face 0. Without this the
    // counts of faces 3 and 5 would stay too high.
    EXPECT_EQ(g_moves, (std::vector<std::pair<int, int>>{{3, 0}, {5, 0}}));
}

TEST_F(NamedLists, InactiveNamesSetTheInactiveColours)
{
    lists.defineAttribute("inactive_x", entry(0x07), entry(0x78));
    lists.defineAttribute("active", entry(0x07), entry(0x17));
    // The hook gets the second entry, 0x78, and not 0x07. The name "active" doesn't set it off.
    EXPECT_EQ(g_inactive, std::vector<std::uint32_t>{0x78});
}
