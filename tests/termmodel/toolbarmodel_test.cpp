// The tool bar's model without a display: tool size by cell height, the
// kind and key of a tool from its status letters, ids never used twice, and
// tools made four elements at a time (a count that is not a multiple of 4
// changes nothing).
#include "zqs/shared/errnums.h"
#include "zqs/termmodel/keycodes.h"
#include "zqs/termmodel/toolbarmodel.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace zq::client {
namespace {

// A cell of 16 gives 16 * 1.5 - 5 = 19. A cell of 7 gives 5.5 and is expected as 5, so the
// fraction is dropped. A cell of 6 would give 4 and is raised to the floor of 5, as are zero and
// negative heights.
TEST(ToolBarSize, OneAndAHalfCellsLessFiveAtLeastFive)
{
    // The formula's values; a cell of 10 gives 10, not 5.
    const std::pair<int, int> cases[] = {{16, 19}, {20, 25}, {10, 10}, {8, 7}, {7, 5}, {6, 5}, {0, 5}, {-4, 5}};
    for (const auto& [height, side] : cases)
        EXPECT_EQ(toolBitmapSide(height), side) << height;
}

ToolInfo toolWith(const std::string& label, const std::string& status)
{
    ToolInfo t;
    t.label = label;
    t.parseStatus(status);
    return t;
}

// The kind comes from label and status together: the label "-" makes a separator even when the
// status holds C, while the X and the K part of that same status still count. X also marks a tool
// checked that is neither a check nor a radio tool. Without a key in the status, clickKey() is 0.
TEST(ToolBarTools, KindsStatesAndKeys)
{
    struct Case {
        const char* label;
        const char* status;
        ToolKind kind;
        bool checked, disabled;
        int key;
    } cases[] = {
        {"Open", "", ToolKind::NORMAL, false, false, 0},
        {"Bold", "C", ToolKind::CHECK, false, false, 0},
        {"Bold", "CX", ToolKind::CHECK, true, false, 0},
        {"Left", "G", ToolKind::RADIO, false, false, 0},
        {"Plain", "X", ToolKind::NORMAL, true, false, 0},
        {"Save", "PE", ToolKind::NORMAL, false, true, KEY_MENU_CHOSEN},
        {"Print", "KF5", ToolKind::NORMAL, false, false, functionKeyCode(5)},
        {"-", "CXKF5", ToolKind::SEPARATOR, true, false, functionKeyCode(5)},
    };
    for (const Case& c : cases) {
        const ToolInfo t = toolWith(c.label, c.status);
        EXPECT_EQ(t.kind(), c.kind) << c.label << " " << c.status;
        EXPECT_EQ(t.checked, c.checked) << c.status;
        EXPECT_EQ(t.disabled, c.disabled) << c.status;
        EXPECT_EQ(t.clickKey(), c.key) << c.status;
    }
}

// The first id depends on how many tools the process has made before, so the test checks only the
// upper bound of -201 and the step of one between neighbours.
TEST(ToolBarTools, IdsCountDownAndNeverRepeat)
{
    std::set<int> seen;
    int last = 0;
    for (int i = 0; i < 50; ++i) {
        const ToolInfo t;
        EXPECT_LE(t.toolId, -201);
        if (i > 0) {
            EXPECT_EQ(t.toolId, last - 1);
        }
        last = t.toolId;
        // insert() reports false in second when the id was in the set already.
        EXPECT_TRUE(seen.insert(t.toolId).second);
    }
}

// Writes the model's callbacks as text into one list, so that a single comparison checks which
// calls came, with what arguments and in what order.
class Recorder : public ToolBarModel {
public:
    std::vector<std::string> events;

protected:
    void toolsReplaced(std::size_t count) override { events.push_back("replaced " + std::to_string(count)); }
    void toolPicture(std::size_t tool, const std::string& text) override
    {
        events.push_back("picture " + std::to_string(tool) + " " + text);
    }
    void toolsComplete() override { events.push_back("complete"); }
};

term::FieldValue strings(std::vector<std::string> v)
{
    term::FieldValue f;
    f.value.type = WireValue::STRING | 1;
    f.value.maxStringLength = 30;
    // The size has to be read before the move below, which leaves v without its strings.
    f.value.dimensions = {std::uint32_t(v.size())};
    f.value.strings = std::move(v);
    return f;
}

TEST(ToolBarTools, FourElementsATool)
{
    FieldsConfig config;
    term::FieldsState state;
    // Each group of four is picture, label, tooltip and status, so these twelve strings make three
    // tools: "Open", a separator without picture or tooltip, and "Bold", a checked check tool.
    std::vector<term::FieldValue> values = {
        strings({"open.png", "Open", "Open a file", "E", "", "-", "", "", "", "Bold", "Bold text", "CX"})};
    term::MultiDataContext context;
    // The context keeps plain pointers to these locals, so they have to outlive both displayData()
    // calls.
    context.values = &values;
    context.config = &config;
    context.state = &state;
    term::FieldRecord field;
    field.firstValue = 0;
    field.valueCount = 1;
    Recorder bar;
    ASSERT_EQ(bar.displayData(field, context), 0);
    ASSERT_EQ(bar.tools().size(), 3u);
    EXPECT_EQ(bar.tools()[0].label, "Open");
    EXPECT_EQ(bar.tools()[0].tooltip, "Open a file");
    EXPECT_EQ(bar.tools()[1].kind(), ToolKind::SEPARATOR);
    EXPECT_EQ(bar.tools()[2].kind(), ToolKind::CHECK);
    EXPECT_TRUE(bar.tools()[2].checked);
    // The lookup returns the address of the element inside tools(), not of a copy. Ids start at
    // -201 and go down, so 0 matches no tool.
    EXPECT_EQ(bar.toolById(bar.tools()[2].toolId), &bar.tools()[2]);
    EXPECT_EQ(bar.toolById(0), nullptr);
    // A tool without a picture is reported too, with an empty text.
    EXPECT_EQ(bar.events, (std::vector<std::string>{"replaced 3", "picture 0 open.png", "picture 1 ",
                                                    "picture 2 ", "complete"}));

    // Thirteen elements: 871, the three tools stay as they were.
    const int id = bar.tools()[0].toolId;
    // The context points at this same vector, so the second call sees the change. The dimension
    // has to be raised along with the strings.
    values[0].value.strings.push_back("extra");
    values[0].value.dimensions = {13};
    bar.events.clear();
    EXPECT_EQ(bar.displayData(field, context), ERR_INVALID_PARAMETER_COUNT);
    ASSERT_EQ(bar.tools().size(), 3u);
    // A new ToolInfo takes a new id, so an unchanged id shows that the tool was kept and not
    // rebuilt from the same texts.
    EXPECT_EQ(bar.tools()[0].toolId, id);
    // No callback at all means that the count is refused before toolsReplaced() is called.
    EXPECT_TRUE(bar.events.empty());
}

} // namespace
} // namespace zq::client
