// The tool bar on the controls layer with the real toolkit on a (virtual)
// display: no field keyword makes a tool bar, so its field record is made
// here and its arrays handed over as a field request would. Twelve elements
// make three tools, thirteen answer 871 and leave them; "-" is a separator;
// C, G and CX give check, radio and pressed tools, P a disabled one; the
// pictures are drawn at 19 x 19 pixels at a cell height of 16 (NORESIZE
// centred and cut), a tool without a picture shows its name; a click
// queues the tool's key; a new cell height rebuilds the tools at their new
// size.
#include "zqs/controls/controlfactory.h"
#include "zqs/controls/controlhooks.h"
#include "zqs/controls/imagebase.h"
#include "zqs/controls/toolbarcontrol.h"
#include "zqs/shared/errnums.h"
#include "zqs/termmodel/fieldsconfig.h"
#include "zqs/termmodel/keycodes.h"
#include "zqs/termmodel/keyqueue.h"
#include "zqs/termmodel/screencontrol.h"
#include "zqs/windows/initwx.h"
#include "zqs/windows/sizer.h"

#include "../client/screen_grab.h"

#include <gtest/gtest.h>

#include <wx/frame.h>
#include <wx/image.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace zq::client {
namespace {

struct Rgb {
    int r, g, b;
};
constexpr Rgb RED{255, 0, 0}, BLUE{0, 0, 255}, GREEN{0, 160, 0};

// Pictures by name, as the interpreter would send them.
std::unique_ptr<wxImage> testPicture(const std::string& name)
{
    auto filled = [](int w, int h, Rgb c) {
        auto image = std::make_unique<wxImage>(w, h);
        image->SetRGB(wxRect(0, 0, w, h), c.r, c.g, c.b);
        return image;
    };
    if (name == "red.png")
        return filled(40, 40, RED);
    if (name == "big.png") {  // blue, with a one-pixel green frame the cut loses
        auto image = filled(30, 30, GREEN);
        image->SetRGB(wxRect(1, 1, 28, 28), BLUE.r, BLUE.g, BLUE.b);
        return image;
    }
    if (name == "dot.png")
        return filled(9, 9, GREEN);
    return nullptr;
}

// The box of the pixels of one colour in an RGB grab; width 0 when none.
wxRect colourBox(const std::vector<std::uint8_t>& rgb, int width, int height, Rgb c, wxRect within = {})
{
    if (within.IsEmpty())
        within = wxRect(0, 0, width, height);
    int left = width, top = height, right = -1, bottom = -1;
    for (int y = within.y; y < within.GetBottom() + 1 && y < height; ++y)
        for (int x = within.x; x < within.GetRight() + 1 && x < width; ++x) {
            const std::size_t i = 3 * (std::size_t(y) * std::size_t(width) + std::size_t(x));
            if (rgb[i] == c.r && rgb[i + 1] == c.g && rgb[i + 2] == c.b) {
                left = std::min(left, x), right = std::max(right, x);
                top = std::min(top, y), bottom = std::max(bottom, y);
            }
        }
    return right < 0 ? wxRect() : wxRect(left, top, right - left + 1, bottom - top + 1);
}

class ToolBarTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        static const bool started = initGuiLibrary();
        ASSERT_TRUE(started);
        wxInitAllImageHandlers();
        ControlHooks hooks = controlHooks();
        hooks.picture = testPicture;
        setControlHooks(hooks);
        clientFieldsConfig().pictureCache = 1;
        frame = new wxFrame(nullptr, wxID_ANY, "tools", wxPoint(0, 0), wxSize(700, 600));
        sizer = new SizerWindow(frame, frame, 24, 80);
        frame->Show();
        sizer->layoutCells(640, 407);  // cells of 16 pixels
        context.values = &values;
        context.config = &clientFieldsConfig();
        context.state = &state;
        context.requestKind = term::REQUEST_OUTPUT;
    }
    void TearDown() override
    {
        control.reset();
        sizer->Destroy();
        frame->Destroy();
        pumpClientEvents();
        setControlHooks(ControlHooks{});
    }

    // The tool bar of a field at row 1, 60 cells across, 4 rows high.
    zqNativeToolBar* make()
    {
        term::ControlSpec spec;
        spec.row = 1;
        spec.column = 1;
        spec.width = 60;
        spec.height = 4;
        spec.displayLength = 60;
        spec.controlType = term::CONTROL_TOOL_BAR;
        control = std::make_unique<term::ScreenControl>(spec);
        control->visible = true;
        return dynamic_cast<zqNativeToolBar*>(createNativeControl(nullptr, sizer, *control));
    }
    // The elements as one string array, shown as a field request shows them.
    int show(zqNativeToolBar& bar, const std::vector<std::string>& elements)
    {
        term::FieldValue v;
        v.value.type = WireValue::STRING | 1;
        v.value.maxStringLength = 40;
        v.value.dimensions = {std::uint32_t(elements.size())};
        v.value.strings = elements;
        values = {v};
        term::FieldRecord field;
        field.controlType = term::CONTROL_TOOL_BAR;
        field.firstValue = 0;
        field.valueCount = 1;
        const int r = bar.displayData(field, context);
        settle();
        return r;
    }
    static void settle()
    {
        for (int i = 0; i < 20; ++i) {
            pumpClientEvents();
            wxMilliSleep(10);
        }
    }
    // The tool bar's pixels once two grabs in a row agree.
    std::vector<std::uint8_t> grab(zqNativeToolBar& bar, wxRect& where)
    {
        std::vector<std::uint8_t> last;
        for (int i = 0; i < 40; ++i) {
            bar.Update();
            settle();
            where = bar.GetScreenRect();
            std::vector<std::uint8_t> now = zq::testing::grabScreenRgb(where.x, where.y, where.width, where.height);
            if (i >= 1 && now == last)
                break;
            last = std::move(now);
        }
        return last;
    }

    wxFrame* frame = nullptr;
    SizerWindow* sizer = nullptr;
    std::unique_ptr<term::ScreenControl> control;
    std::vector<term::FieldValue> values;
    term::FieldsState state;
    term::MultiDataContext context;
};

TEST_F(ToolBarTest, ToolsFromFourElementsEach)
{
    ASSERT_EQ(sizer->cellHeight(), 16);
    zqNativeToolBar* bar = make();
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->toolSide(), 19);
    ASSERT_EQ(show(*bar, {"red.png", "Red", "The red one", "CX", "", "-", "", "",  //
                          "big.png:NORESIZE", "Big", "", "G", "dot.png:NORESIZE", "Dot", "", "GP",
                          "", "Named", "No picture", "KF5"}),
              0);
    ASSERT_EQ(bar->tools().size(), 5u);
    wxToolBar* tb = bar->toolBar();
    ASSERT_NE(tb, nullptr);
    EXPECT_EQ(tb->GetToolsCount(), 5u);
    EXPECT_EQ(tb->GetToolBitmapSize(), wxSize(19, 19));
    EXPECT_TRUE(tb->GetToolByPos(1)->IsSeparator());
    const auto& t = bar->tools();
    EXPECT_EQ(tb->FindById(t[0].toolId)->GetKind(), wxITEM_CHECK);
    EXPECT_TRUE(tb->GetToolState(t[0].toolId)) << "CX: pressed";
    EXPECT_EQ(tb->FindById(t[2].toolId)->GetKind(), wxITEM_RADIO);
    EXPECT_EQ(tb->FindById(t[4].toolId)->GetKind(), wxITEM_NORMAL);
    EXPECT_FALSE(tb->GetToolEnabled(t[3].toolId)) << "P: disabled";
    EXPECT_TRUE(tb->GetToolEnabled(t[2].toolId));
    EXPECT_EQ(tb->GetToolShortHelp(t[0].toolId), "The red one");

    // Thirteen elements: 871, nothing changes.
    const int firstId = t[0].toolId;
    EXPECT_EQ(show(*bar, {"red.png", "A", "", "", "", "B", "", "", "", "C", "", "", "x"}),
              ERR_INVALID_PARAMETER_COUNT);
    EXPECT_EQ(bar->toolBar(), tb);
    EXPECT_EQ(bar->tools().size(), 5u);
    EXPECT_EQ(bar->tools()[0].toolId, firstId);

    // The pictures as drawn: scaled to 19 x 19; a larger one with NORESIZE
    // cut around its middle (no green frame), a smaller one at its size.
    wxRect where;
    const std::vector<std::uint8_t> shot = grab(*bar, where);
    const wxRect red = colourBox(shot, where.width, where.height, RED);
    EXPECT_EQ(red.GetSize(), wxSize(19, 19));
    const wxRect blue = colourBox(shot, where.width, where.height, BLUE);
    EXPECT_EQ(blue.GetSize(), wxSize(19, 19));
    EXPECT_TRUE(colourBox(shot, where.width, where.height, GREEN, blue).IsEmpty()) << "the frame is cut off";
    EXPECT_GT(blue.x, red.x);
}

TEST_F(ToolBarTest, ATwelveElementBarAndItsSeparator)
{
    zqNativeToolBar* bar = make();
    ASSERT_NE(bar, nullptr);
    ASSERT_EQ(show(*bar, {"red.png", "A", "", "", "", "-", "tip", "CXKF5", "dot.png", "C", "", ""}), 0);
    ASSERT_EQ(bar->tools().size(), 3u);
    EXPECT_TRUE(bar->toolBar()->GetToolByPos(1)->IsSeparator()) << "a separator whatever else it says";
    EXPECT_EQ(bar->toolBar()->GetToolsCount(), 3u);
}

// A tool without a picture shows its name: the tool bar with a named tool
// has text pixels the same bar with a blank name lacks.
TEST_F(ToolBarTest, AToolWithoutPictureShowsItsName)
{
    zqNativeToolBar* bar = make();
    ASSERT_NE(bar, nullptr);
    auto darkPixels = [&](const std::string& name) {
        EXPECT_EQ(show(*bar, {"", name, "", ""}), 0);
        wxRect where;
        const std::vector<std::uint8_t> shot = grab(*bar, where);
        int dark = 0;
        for (std::size_t i = 0; i + 2 < shot.size(); i += 3)
            dark += shot[i] + shot[i + 1] + shot[i + 2] < 200 ? 1 : 0;
        return dark;
    };
    const int blank = darkPixels(" ");
    const int named = darkPixels("WWWW");
    EXPECT_GT(named, blank + 30);
}

// A click on a tool queues its key, as a menu item does; a new cell height
// rebuilds the tools at the new size.
TEST_F(ToolBarTest, ClickQueuesTheKeyAndCellSizeRebuilds)
{
    if (std::system("command -v xdotool >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "xdotool is not installed";
    zqNativeToolBar* bar = make();
    ASSERT_NE(bar, nullptr);
    ASSERT_EQ(show(*bar, {"red.png", "Print", "", "KF5", "big.png", "Other", "", ""}), 0);
    wxRect where;
    std::vector<std::uint8_t> shot = grab(*bar, where);
    const wxRect red = colourBox(shot, where.width, where.height, RED);
    ASSERT_FALSE(red.IsEmpty());
    KeyQueue& queue = keyQueue();
    queue.count = queue.readIndex = queue.writeIndex = 0;
    const std::string click = "xdotool mousemove " + std::to_string(where.x + red.x + red.width / 2) + " " +
                              std::to_string(where.y + red.y + red.height / 2) + " click 1";
    ASSERT_EQ(std::system(click.c_str()), 0);
    for (int i = 0; i < 200 && queue.count == 0; ++i)
        settle();
    ASSERT_EQ(queue.count, 1);
    EXPECT_EQ(queue.codes[queue.readIndex], functionKeyCode(5));
    EXPECT_EQ(queue.extra[queue.readIndex].source, keySourceOf(bar));
    queue.count = queue.readIndex = queue.writeIndex = 0;

    sizer->layoutCells(640, 503);  // 20 pixels
    settle();
    ASSERT_EQ(sizer->cellHeight(), 20);
    EXPECT_EQ(bar->toolSide(), 25);
    EXPECT_EQ(bar->toolBar()->GetToolBitmapSize(), wxSize(25, 25));
    EXPECT_EQ(bar->toolBar()->GetToolsCount(), 2u);
    shot = grab(*bar, where);
    EXPECT_EQ(colourBox(shot, where.width, where.height, RED).GetSize(), wxSize(25, 25));
}

} // namespace
} // namespace zq::client
