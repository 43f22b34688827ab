// The combo box's model without a display: which keys stay with the native
// combo, what keys do at its open list, the fills "=", "+" and "-" through the item field, the search by
// beginning, the value shown, edited and read back through the value field,
// text the combo took on its own, and the two refused uses.
#include "zqs/shared/errnums.h"
#include "zqs/termmodel/combomodel.h"
#include "zqs/termmodel/keycodes.h"
#include "zqs/termmodel/screencontrol.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zq::term {
namespace {

// The route as text: "T" terminal or "C" combo, the flag after (-, 0, 1),
// "E" when Esc is queued, "O" when the list opens.
std::string routeText(const ComboKeyRoute& r)
{
    std::string s = r.toTerminal ? "T" : "C";
    s += r.userAction < 0 ? "-" : std::to_string(r.userAction);
    if (r.queueEscape)
        s += "E";
    if (r.openList)
        s += "O";
    return s;
}

TEST(ComboKeyFilter, TheTable)
{
    struct Case {
        bool highlighted, open;
        ComboKey key;
        bool alt;
        const char* route;
    } cases[] = {
        // Not highlighted: everything goes to the terminal, flag untouched.
        {false, true, ComboKey::ENTER, false, "T-"},
        {false, false, ComboKey::DOWN, true, "T-"},
        // Enter and Esc: the open list closes on the combo; a closed one
        // lets them through.
        {true, true, ComboKey::ENTER, false, "C1"},
        {true, false, ComboKey::ENTER, false, "T0"},
        {true, true, ComboKey::ESCAPE, false, "C1E"},
        {true, false, ComboKey::ESCAPE, false, "T0"},
        // Up and Down browse the open list; closed, Alt opens it, plain moves fields.
        {true, true, ComboKey::UP, false, "C0"},
        {true, true, ComboKey::DOWN, true, "C0"},
        {true, false, ComboKey::DOWN, true, "C0O"},
        {true, false, ComboKey::UP, true, "C0O"},
        {true, false, ComboKey::DOWN, false, "T-"},
        {true, false, ComboKey::UP, false, "T-"},
        {true, true, ComboKey::OTHER, false, "T-"},
        {true, false, ComboKey::OTHER, true, "T-"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(routeText(filterComboKey(c.highlighted, c.open, c.key, c.alt)), c.route)
            << c.highlighted << c.open << int(c.key) << c.alt;
}

// Keys that reach the open list through the field's queue (typed before
// it took the keyboard) act as the list would: at its ends the row stays,
// from no current row Up and Down start at the first, a page moves by the
// rows shown, Enter and Space choose the current row (none: the list only
// closes), other keys go on to the field.
TEST(ComboListSteps, TheTable)
{
    using namespace client;
    struct Case {
        int key, current, count;
        ComboListAction action;
        int row;
    } cases[] = {
        {KEY_DOWN, 0, 4, ComboListAction::MOVE, 1},
        {KEY_DOWN, 3, 4, ComboListAction::MOVE, 3},
        {KEY_DOWN, -1, 4, ComboListAction::MOVE, 0},
        {KEY_UP, 2, 4, ComboListAction::MOVE, 1},
        {KEY_UP, 0, 4, ComboListAction::MOVE, 0},
        {KEY_UP, -1, 4, ComboListAction::MOVE, 0},
        {KEY_HOME, 2, 4, ComboListAction::MOVE, 0},
        {KEY_END, 0, 4, ComboListAction::MOVE, 3},
        {KEY_PAGE_DOWN, 1, 10, ComboListAction::MOVE, 4},
        {KEY_PAGE_DOWN, 8, 10, ComboListAction::MOVE, 9},
        {KEY_PAGE_UP, 5, 10, ComboListAction::MOVE, 2},
        {KEY_PAGE_UP, 1, 10, ComboListAction::MOVE, 0},
        // A current row past the end (the list shrank) counts as the last.
        {KEY_DOWN, 7, 4, ComboListAction::MOVE, 3},
        {KEY_DOWN, -1, 0, ComboListAction::MOVE, -1},
        {KEY_END, -1, 0, ComboListAction::MOVE, -1},
        {KEY_ENTER, 2, 4, ComboListAction::CHOOSE, 2},
        {' ', 1, 4, ComboListAction::CHOOSE, 1},
        {KEY_ENTER, -1, 4, ComboListAction::CHOOSE, -1},
        {KEY_ESCAPE, 2, 4, ComboListAction::ESCAPE, -1},
        {navigationCode(KEY_ALT_BASE, NAV_UP), 2, 4, ComboListAction::CLOSE, -1},
        {navigationCode(KEY_ALT_BASE, NAV_DOWN), 2, 4, ComboListAction::MOVE, -1},
        // Any other key typed closes the list and goes on to the field;
        // clicks and the control's own keys leave it open.
        {'a', 2, 4, ComboListAction::PASS, -1},
        {KEY_TAB, 2, 4, ComboListAction::PASS, -1},
        {functionKeyCode(5), 2, 4, ComboListAction::PASS, -1},
        {KEY_ATTENTION, 2, 4, ComboListAction::PASS, -1},
        {KEY_LEFT_PRESS, 2, 4, ComboListAction::NONE, -1},
        {KEY_RIGHT_PRESS, 2, 4, ComboListAction::NONE, -1},
        {KEY_WHEEL_FORWARD, 2, 4, ComboListAction::NONE, -1},
        {KEY_COMBO_ESCAPE, 2, 4, ComboListAction::NONE, -1},
        {0xD000, 2, 4, ComboListAction::NONE, -1},
        {0xD100, 2, 4, ComboListAction::NONE, -1},
    };
    for (const Case& c : cases) {
        const ComboListStep step = comboListStep(c.key, c.current, c.count, 3);
        EXPECT_EQ(int(step.action), int(c.action)) << c.key << " at " << c.current << " of " << c.count;
        EXPECT_EQ(step.row, c.row) << c.key << " at " << c.current << " of " << c.count;
    }
}

FieldValue strings(std::vector<std::string> v, std::uint32_t maxLength = 30)
{
    FieldValue f;
    f.value.type = WireValue::STRING | 1;
    f.value.maxStringLength = maxLength;
    f.value.dimensions = {std::uint32_t(v.size())};
    f.value.strings = std::move(v);
    return f;
}

FieldValue number(double x)
{
    FieldValue f;
    f.value.type = 0;
    f.value.numbers = {x};
    return f;
}

// What the native combo would see: the edit text and the changed items.
class View : public NativeView {
public:
    void destroyControl() override {}
    int controlType() const override { return CONTROL_COMBO; }
    int displayText(const char* text, int length) override
    {
        shown.assign(text, std::size_t(length));
        return 0;
    }
    std::string shown;
};

class Combo : public ComboModel {
public:
    explicit Combo(ScreenControl& own) : m_own(own) {}
    View view;
    std::vector<std::size_t> changes;
    std::vector<std::string> logged;

protected:
    ScreenControl* comboFieldControl() const override { return &m_own; }
    NativeView* comboView() override { return &view; }
    void itemsChanged(std::size_t first) override { changes.push_back(first); }
    void logComboEvent(const char* text) override { logged.push_back(text); }

private:
    ScreenControl& m_own;
};

class ComboModelTest : public ::testing::Test {
protected:
    ComboModelTest() : own(spec()), combo(own)
    {
        config.separator1 = ',';
        config.separator2 = '.';
        config.roundingDigits = 6;
        config.executorSetting = 1;
        context.values = &values;
        context.config = &config;
        context.state = &state;
        context.requestKind = REQUEST_OUTPUT_INPUT;
        field.datalen = 8;
        field.width = 8;
        field.controlType = CONTROL_COMBO;
        field.dataType = DATATYPE_STRING;
        field.format = FORMAT_C;
    }
    static ControlSpec spec()
    {
        ControlSpec s;
        s.width = 10;
        s.height = 1;
        s.displayLength = 8;
        s.datalen = 8;
        s.controlType = CONTROL_COMBO;
        return s;
    }
    // A fill of the arrays (values from first on) with the operation's flag.
    int fill(std::uint32_t flag, int first, int count)
    {
        FieldRecord f = field;
        f.gridOperation = GRIDOP_REPLACE;
        f.fieldFlags |= flag;
        f.firstValue = first;
        f.valueCount = count;
        return combo.displayData(f, context);
    }
    // The field bound to a single value at index.
    FieldRecord single(int index)
    {
        FieldRecord f = field;
        f.valueIndex = index;
        f.elementIndex = 0;
        f.capacity = 8;
        return f;
    }

    FieldsConfig config;
    FieldsState state;
    std::vector<FieldValue> values;
    MultiDataContext context;
    FieldRecord field;
    ScreenControl own;
    Combo combo;
};

TEST_F(ComboModelTest, FillsReplaceAppendAndInsertBefore)
{
    values = {strings({"Apple", "Banana", "Cherry"}), strings({"Date"}), strings({"X", "Y"}),
              strings({"A1", "A2", "A3"}), strings({"B1", "B2", "B3"})};
    ASSERT_EQ(fill(0, 0, 1), 0);
    EXPECT_EQ(combo.items(), (std::vector<std::string>{"Apple", "Banana", "Cherry"}));
    ASSERT_EQ(fill(fieldflag::APPEND, 1, 1), 0);
    EXPECT_EQ(combo.items(), (std::vector<std::string>{"Apple", "Banana", "Cherry", "Date"}));
    ASSERT_EQ(fill(fieldflag::INSERT, 2, 1), 0);
    EXPECT_EQ(combo.items(), (std::vector<std::string>{"X", "Y", "Apple", "Banana", "Cherry", "Date"}));
    // The view hears where the list changed: all of it, from the fourth on, all.
    EXPECT_EQ(combo.changes, (std::vector<std::size_t>{0, 3, 0}));
    // Two arrays give their elements row by row.
    ASSERT_EQ(fill(0, 3, 2), 0);
    EXPECT_EQ(combo.items(), (std::vector<std::string>{"A1", "B1", "A2", "B2", "A3", "B3"}));
}

TEST_F(ComboModelTest, AnItemLongerThanTheFieldEndsTheFill)
{
    values = {strings({"Short", "Much too long", "Never"})};
    EXPECT_EQ(fill(0, 0, 1), ERR_STRING_OVERFLOW_58);
    EXPECT_EQ(combo.items(), (std::vector<std::string>{"Short"})) << "the items before it stay, and show";
    EXPECT_EQ(combo.changes, (std::vector<std::size_t>{0}));
}

TEST_F(ComboModelTest, NumbersAreFormattedAsItems)
{
    FieldValue n;
    n.value.type = 1;
    n.value.dimensions = {2};
    n.value.numbers = {1.5, 20};
    values = {n};
    ASSERT_EQ(fill(0, 0, 1), 0);
    ASSERT_EQ(combo.items().size(), 2u);
    EXPECT_EQ(combo.items()[1], "20");
}

TEST_F(ComboModelTest, FindItemByItsBeginning)
{
    std::string out = "untouched";
    EXPECT_EQ(combo.findItem("A", out), ERR_COMBO_ITEM_NOT_FOUND) << "an empty list";
    values = {strings({"Apple", "Banana", "Band", "banana"})};
    ASSERT_EQ(fill(0, 0, 1), 0);
    EXPECT_EQ(combo.findItem("Ba", out), 0);
    EXPECT_EQ(out, "Banana") << "the first that begins so";
    EXPECT_EQ(combo.findItem("ban", out), 0);
    EXPECT_EQ(out, "banana") << "case counts";
    EXPECT_EQ(combo.findItem("Apple", out), 0);
    EXPECT_EQ(out, "Apple");
    EXPECT_EQ(combo.findItem("Apples", out), ERR_COMBO_ITEM_NOT_FOUND) << "longer than every item";
    EXPECT_EQ(combo.findItem("", out), 0) << "the empty text begins every item";
}

TEST_F(ComboModelTest, OtherOperationsAndArraysAfterInputAreRefused)
{
    values = {strings({"A"})};
    FieldRecord f = field;
    f.gridOperation = GRIDOP_HEADERS;
    f.firstValue = 0;
    f.valueCount = 1;
    EXPECT_EQ(combo.displayData(f, context), ERR_INVALID_LEADING_ATTRIBUTE);
    EXPECT_EQ(combo.logged, (std::vector<std::string>{"Unknown leading attribute"}));
    EXPECT_TRUE(combo.items().empty());
    EXPECT_EQ(combo.collectData(f, context), 0);
    EXPECT_EQ(combo.logged.back(), "No multidata uses for combo input exist.");
    EXPECT_EQ(values[0].value.strings, (std::vector<std::string>{"A"})) << "no array given back";
}

// The value: shown through the value field without a change mark, edited in
// its place, read back at the end.
TEST_F(ComboModelTest, ValueShownEditedAndReadBack)
{
    values = {strings({"Pear"}, 8)};
    FieldRecord f = single(0);
    ASSERT_EQ(combo.displayValue(f, 0, context), 0);
    EXPECT_EQ(combo.view.shown, "Pear");
    ASSERT_NE(combo.valueSpec(), nullptr);
    EXPECT_EQ(combo.valueSpec()->datalen, 8);
    EXPECT_EQ(combo.valueSpec()->format, FORMAT_G);
    EXPECT_EQ(combo.valueSpec()->fieldFlags & fieldflag::CHANGED, 0u) << "the program's text is no change";

    ASSERT_EQ(combo.prepareInput(f, context), 0);
    CellEdit cell;
    ASSERT_EQ(combo.resolveCell(f, cell), 0);
    ASSERT_EQ(cell.control, combo.valueControl());
    EXPECT_EQ(cell.record, combo.valueSpec());
    // The editor types; the record is marked changed.
    cell.control->setData("Plum", 4);
    cell.record->fieldFlags |= fieldflag::CHANGED;
    combo.releaseCell(f, cell);
    EXPECT_NE(f.fieldFlags & fieldflag::CHANGED, 0u);
    EXPECT_EQ(own.data.text(), "Plum") << "the field's own control holds the edited text";
    ASSERT_EQ(combo.collectValue(f, context), 0);
    EXPECT_EQ(values[0].value.strings[0], "Plum");
}

TEST_F(ComboModelTest, TextTheComboTookIsCutToTheFieldAndMarked)
{
    EXPECT_FALSE(combo.storeComboText("Early")) << "no value field yet";
    values = {strings({""}, 8)};
    FieldRecord f = single(0);
    ASSERT_EQ(combo.prepareInput(f, context), 0);
    CellEdit cell;
    ASSERT_EQ(combo.resolveCell(f, cell), 0);
    EXPECT_TRUE(combo.storeComboText("Strawberries"));
    EXPECT_EQ(combo.valueControl()->data.text(), "Strawber");
    EXPECT_EQ(std::string(combo.valueControl()->data.bytes()), "Strawber") << "no bytes past the length";
    EXPECT_NE(combo.valueSpec()->fieldFlags & fieldflag::CHANGED, 0u);
    // The same text again changes nothing.
    combo.releaseCell(f, cell);
    ASSERT_EQ(combo.resolveCell(f, cell), 0);
    EXPECT_FALSE(combo.storeComboText("Strawberries"));
    EXPECT_EQ(combo.valueSpec()->fieldFlags & fieldflag::CHANGED, 0u);
    combo.releaseCell(f, cell);
    ASSERT_EQ(combo.collectValue(f, context), 0);
    EXPECT_EQ(values[0].value.strings[0], "Strawber");
}

TEST_F(ComboModelTest, ANumericValueGoesThroughTheGField)
{
    values = {number(12)};
    FieldRecord f = single(0);
    f.dataType = DATATYPE_NUMERIC;
    f.format = FORMAT_N;
    ASSERT_EQ(combo.displayValue(f, 0, context), 0);
    EXPECT_EQ(combo.view.shown, "12") << "G without decimals";
    combo.valueControl()->setData("7", 1);
    ASSERT_EQ(combo.collectValue(f, context), 0);
    EXPECT_EQ(values[0].value.numbers[0], 7);
    combo.valueControl()->setData("seven", 5);
    EXPECT_EQ(combo.collectValue(f, context), ERR_CONVERSION);
}

} // namespace
} // namespace zq::term
