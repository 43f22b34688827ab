// The menu tree without the toolkit: building from indented texts, the
// status letters, which items a refresh keeps, the arrays read back and
// changed, and the wire form of the arrays.
#include "zqs/termmodel/menumodel.h"

#include "zqs/shared/errnums.h"
#include "zqs/shared/serialize.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zq::client {
namespace {

using Texts = std::vector<std::string>;

Texts blanks(std::size_t n) { return Texts(n, std::string()); }

// Data and status arrays must be as long as the texts, so blanks of the same number are supplied.
int buildTexts(MenuTree& tree, const Texts& texts)
{
    return tree.build(texts, blanks(texts.size()), blanks(texts.size()));
}

TEST(MenuTree, BuildsLevelsParentsAndCommandIds)
{
    MenuTree tree;
    ASSERT_EQ(buildTexts(tree, {"&File", "  Open", "  -", "  Quit", "Help", "  About"}), 0);
    ASSERT_EQ(tree.slotCount(), 6);
    struct Expect {
        const char* text;
        // Command ids run on from 6041 by position, so item 5 has 6046. A separator takes an id
        // and a slot as well, which keeps index and id in step.
        int level, parent, commandId;
        bool separator, submenu;
    } expect[] = {
        {"&File", 0, -1, 6041, false, true}, {"Open", 1, 0, 6042, false, false}, {"-", 1, 0, 6043, true, false},
        {"Quit", 1, 0, 6044, false, false},  {"Help", 0, -1, 6045, false, true}, {"About", 1, 4, 6046, false, false},
    };
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        const MenuMaintainer* it = tree.item(i);
        ASSERT_NE(it, nullptr);
        EXPECT_EQ(it->text, expect[i].text);
        EXPECT_EQ(it->level, expect[i].level);
        EXPECT_EQ(it->parentIndex, expect[i].parent);
        EXPECT_EQ(it->commandId, expect[i].commandId);
        EXPECT_EQ(it->separator, expect[i].separator);
        EXPECT_EQ(it->hasSubmenu, expect[i].submenu);
    }
    // The letter after '&' is stored in upper case and found in either case. "Help" has no '&' and
    // therefore no hot key.
    EXPECT_EQ(tree.item(0)->hotKey, 'F');
    EXPECT_TRUE(tree.hasHotKey('f'));
    EXPECT_FALSE(tree.hasHotKey('h'));
    EXPECT_EQ(tree.indexOfCommand(6046), 5);
    EXPECT_EQ(tree.indexOfCommand(6047), -1);
}

TEST(MenuTree, RefusesBadShapesAndKeepsNothing)
{
    const std::string deep = "                  ";  // 18 blanks
    struct Case {
        const char* name;
        Texts texts;
        int error;
        int count;
    } cases[] = {
        {"indent not a multiple of the first", {"File", "  Open", "   Odd"}, ERR_MENU_INDENTATION, 0},
        {"level jumps by two", {"File", "  Open", "Edit", "    Deep"}, ERR_MENU_INDENTATION, 0},
        {"the first indentation may be deep", {"File", "    Open"}, 0, 2},
        {"first item indented", {"  Open"}, ERR_MENU_INDENTATION, 0},
        {"level beyond 9",
         {"a", "  b", "    c", "      d", "        e", "          f", "            g", "              h",
          "                i", deep + "j", deep + "  k"},
         ERR_MENU_INDENTATION, 0},
        {"level 9 is allowed",
         {"a", "  b", "    c", "      d", "        e", "          f", "            g", "              h",
          "                i", deep + "j"},
         0, 10},
        {"an empty text ends the menu", {"File", "  Open", "  Quit", "", "Help", "  About"}, 0, 3},
        {"an empty first text is an empty menu", {"", "File"}, 0, 0},
        {"the unit is the first indentation", {"File", "   Open", "      Sub", "Edit", "   Cut"}, 0, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MenuTree tree;
        EXPECT_EQ(buildTexts(tree, c.texts), c.error);
        EXPECT_EQ(tree.slotCount(), c.count);
        // An empty menu counts as loaded with no items; only a refused one is not loaded.
        EXPECT_EQ(tree.loaded(), c.error == 0);
    }
    MenuTree tree;
    EXPECT_EQ(tree.build({"File", "  Open"}, {"a", "b"}, {"c"}), ERR_MENU_INDENTATION) << "lengths differ";
    EXPECT_FALSE(tree.loaded());
}

TEST(MenuTree, CountIsBoundedByTheCommandIds)
{
    Texts texts(std::size_t(MENU_MAX_ITEMS), "  x");
    // The first item has to stand at level 0, or the build would fail for its indentation and not
    // for the count.
    texts[0] = "Top";
    MenuTree tree;
    EXPECT_EQ(buildTexts(tree, texts), 0);
    EXPECT_EQ(tree.item(MENU_MAX_ITEMS - 1)->commandId, MENU_LAST_COMMAND);
    texts.push_back("  one too many");
    EXPECT_EQ(buildTexts(tree, texts), ERR_MENU_INDENTATION);
    // A refused build also discards the menu loaded before it.
    EXPECT_EQ(tree.slotCount(), 0);
}

TEST(MenuTree, ElementsAreCutTo299Characters)
{
    MenuTree tree;
    const std::string longText(400, 'a');
    // The cut comes before the status is parsed: the R is character 401, so the letters that
    // remain are all blanks.
    ASSERT_EQ(tree.build({longText}, {longText}, {std::string(400, ' ') + "R"}), 0);
    EXPECT_EQ(tree.item(0)->text.size(), 299u);
    EXPECT_EQ(tree.item(0)->data.size(), 299u);
    EXPECT_FALSE(tree.item(0)->retained) << "the R lies beyond the cut";
}

TEST(MenuStatus, LettersParseAndFormat)
{
    struct Case {
        const char* in;
        int checkable, radio;
        bool disabled, retained, sendsKey, checked;
        int keyCode;
        const char* outChecked;
        const char* outUnchecked;
    } cases[] = {
        {"XCPKF2", 1, 0, true, false, true, true, 0x200, "XCPEKF2", "CPEKF2"},
        {"G", 1, 1, false, false, false, false, 0, "XG", "G"},
        {"RE", 0, 0, false, true, true, false, 0, "ER", "ER"},
        {"X", 0, 0, false, false, false, true, 0, "", ""},
        {"cpr", 0, 0, false, false, false, false, 0, "", ""},
        {"EKX41", 0, 0, false, false, true, false, 0x41, "EKX41", "EKX41"},
        {"CKnonsense", 1, 0, false, false, false, false, 0, "XC", "C"},
        {"K12", 0, 0, false, false, true, false, 12 << 8, "EKF12", "EKF12"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        MenuStatusBase s;
        s.parseStatus(c.in);
        EXPECT_EQ(s.checkable, c.checkable);
        EXPECT_EQ(s.radio, c.radio);
        EXPECT_EQ(s.disabled, c.disabled);
        EXPECT_EQ(s.retained, c.retained);
        EXPECT_EQ(s.sendsKey, c.sendsKey);
        EXPECT_EQ(s.checked, c.checked);
        EXPECT_EQ(s.keyCode, c.keyCode);
        // The X comes from the argument and not from the parsed letter, so a caller can pass the
        // state the toolkit shows now.
        EXPECT_EQ(s.formatStatus(true), c.outChecked);
        EXPECT_EQ(s.formatStatus(false), c.outUnchecked);
    }
}

TEST(MenuTree, RefreshKeepsRetainedItemsWithTheirAncestors)
{
    MenuTree tree;
    // Only "One" at index 3 is retained. Its parents "Recent" and "File" have to stay so that it
    // can still be reached; 1, 4 and 5 become invalid.
    ASSERT_EQ(tree.build({"File", "  Open", "  Recent", "    One", "Help", "  About"}, blanks(6),
                         {"", "", "", "R", "", ""}),
              0);
    EXPECT_TRUE(tree.markNonRetained());
    // Taken off the toolkit's menus: Help (level 0) and Open (its parent
    // stays); About goes with Help's submenu.
    EXPECT_EQ(tree.invalidItemsToTakeOff(), (std::vector<int>{4, 1}));
    // Dropped items leave empty slots, so the indexes of those that remain, and the length of the
    // arrays, do not change.
    tree.dropInvalid();
    EXPECT_EQ(tree.array(MENU_KIND_TEXT), (Texts{"File", "", "Recent", "One", "", ""}));
    // A dropped item answers nullopt, unlike a remaining item whose data is the empty string.
    EXPECT_EQ(tree.dataOf(1), std::nullopt);
    EXPECT_EQ(tree.dataOf(3), std::optional<std::string>(""));

    // Nothing retained: nothing remains.
    ASSERT_EQ(buildTexts(tree, {"File", "  Open"}), 0);
    // False tells the caller that no item is left to keep.
    EXPECT_FALSE(tree.markNonRetained());
}

TEST(MenuTree, ArraysReadBackAndChange)
{
    MenuTree tree;
    std::vector<int> changed;
    EXPECT_EQ(tree.change(MENU_KIND_TEXT, {"x"}, changed), ERR_MENU_MISSING) << "no menu shown";

    ASSERT_EQ(tree.build({"File", "  Open", "  Bold"}, {"f", "open", "bold"}, {"", "E", "XC"}), 0);
    EXPECT_EQ(tree.array(MENU_KIND_DATA), (Texts{"f", "open", "bold"}));
    EXPECT_EQ(tree.array(MENU_KIND_STATUS), (Texts{"", "E", "XC"}));
    // An unknown kind gives one empty text per item, not an error.
    EXPECT_EQ(tree.array('?'), (Texts{"", "", ""}));

    // Shorter arrays change only the items they reach.
    ASSERT_EQ(tree.change(MENU_KIND_TEXT, {"&Datei", "-"}, changed), 0);
    EXPECT_EQ(changed, (std::vector<int>{0, 1}));
    // A new text is parsed like one at build time: the hot key follows the '&' and "-" makes a
    // separator.
    EXPECT_EQ(tree.item(0)->hotKey, 'D');
    EXPECT_TRUE(tree.item(1)->separator);
    EXPECT_EQ(tree.item(2)->text, "Bold");

    // A status replaces the old one as a whole, so "C" without X takes the check mark off item 2.
    // The fourth text has no item and is ignored.
    ASSERT_EQ(tree.change(MENU_KIND_STATUS, {"R", "P", "C", "extra"}, changed), 0);
    // Three and not five: each change starts the list anew and adds nothing to the indexes of the
    // call before.
    EXPECT_EQ(changed.size(), 3u);
    EXPECT_TRUE(tree.item(0)->retained);
    EXPECT_TRUE(tree.item(1)->disabled);
    EXPECT_FALSE(tree.item(2)->checked);
    ASSERT_EQ(tree.change(MENU_KIND_DATA, {"", "", "new"}, changed), 0);
    EXPECT_EQ(tree.dataOf(2), std::optional<std::string>("new"));
    // An index outside the items answers nullopt on either side.
    EXPECT_EQ(tree.dataOf(3), std::nullopt);
    EXPECT_EQ(tree.dataOf(-1), std::nullopt);
}

std::vector<std::uint8_t> wire(WireValue v)
{
    auto b = toSerializeBuffer(v);
    return std::vector<std::uint8_t>(b->data(), b->data() + b->length());
}

TEST(MenuWire, StringArraysDecodeAndEverythingElseIsRefused)
{
    WireValue array;
    array.type = WireValue::STRING | WireValue::HEAP_DATA | 1;
    // The value allows 400 characters, so the text of 350 is valid on the wire and is cut only
    // when decoded.
    array.maxStringLength = 400;
    array.dimensions = {3};
    array.strings = {"File", "  Open", std::string(350, 'x')};
    std::vector<std::string> out;
    std::vector<std::uint8_t> bytes = wire(array);
    ASSERT_TRUE(decodeMenuStrings(bytes.data(), std::uint32_t(bytes.size()), out));
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[1], "  Open");
    EXPECT_EQ(out[2].size(), MENU_TEXT_LIMIT);

    // A single string without dimensions decodes to an array of one.
    WireValue scalar;
    scalar.type = WireValue::STRING;
    scalar.maxStringLength = 10;
    scalar.strings = {"Only"};
    bytes = wire(scalar);
    ASSERT_TRUE(decodeMenuStrings(bytes.data(), std::uint32_t(bytes.size()), out));
    EXPECT_EQ(out, (Texts{"Only"}));

    WireValue number;
    number.numbers = {1.0};
    bytes = wire(number);
    EXPECT_FALSE(decodeMenuStrings(bytes.data(), std::uint32_t(bytes.size()), out)) << "a number";
    bytes = wire(array);
    // The length has to match exactly: one byte less and one byte more are both refused.
    EXPECT_FALSE(decodeMenuStrings(bytes.data(), std::uint32_t(bytes.size() - 1), out)) << "cut short";
    bytes.push_back(0);
    EXPECT_FALSE(decodeMenuStrings(bytes.data(), std::uint32_t(bytes.size()), out)) << "trailing byte";
    EXPECT_FALSE(decodeMenuStrings(nullptr, 0, out)) << "absent";

    // The reply form: a SerializeArray of the texts.
    const std::vector<std::uint8_t> reply = encodeMenuStrings({"a", "", "bc"});
    SerializeArray read;
    ASSERT_TRUE(read.readFrom(reply.data(), std::uint32_t(reply.size())));
    ASSERT_EQ(read.count(), 3u);
    // An empty text keeps its element, with length 0, so positions in the reply match those of the
    // items.
    EXPECT_EQ(read.element(1).length(), 0u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(read.element(2).data()), read.element(2).length()), "bc");
}

} // namespace
} // namespace zq::client
