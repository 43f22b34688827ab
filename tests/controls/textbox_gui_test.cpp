// A field's text box on a real (virtual) display shows a value that fills
// the field whole: for every field width from 1 to 80 and for the font
// heights a cell can give, two values that differ only in their first
// character are drawn, and the pixels where the two boxes differ must
// cover that character (a box that scrolls its text to the caret hides it).
#include "zqs/controls/controlfactory.h"
#include "zqs/controls/nativecontrol.h"
#include "zqs/controls/textcontrol.h"
#include "zqs/termmodel/fieldrecord.h"
#include "zqs/termmodel/screencontrol.h"
#include "zqs/windows/initwx.h"
#include "zqs/windows/sizer.h"

#include "../client/screen_grab.h"

#include <gtest/gtest.h>

#include <wx/display.h>
#include <wx/button.h>
#include <wx/frame.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace zq::client {
namespace {

class TextBoxWidth : public ::testing::Test {
protected:
    void SetUp() override
    {
        static const bool started = initGuiLibrary();
        ASSERT_TRUE(started);
        frame = new wxFrame(nullptr, wxID_ANY, "boxes", wxPoint(0, 0), wxSize(1270, 200));
        sizer = new SizerWindow(frame, frame, 4, 160);
        // Something else holds the focus: no blinking caret in the pictures.
        elsewhere = new wxButton(frame, wxID_ANY, "elsewhere", wxPoint(0, 150));
        frame->Show();
        sizer->layoutCells(1260, 140);
    }
    void TearDown() override
    {
        control.reset();
        sizer->Destroy();
        frame->Destroy();
        pumpClientEvents();
    }

    // A one-row text box of width cells at row 1, column 0.
    zqNativeTextControl* box(int width)
    {
        term::ControlSpec spec;
        spec.row = 1;
        spec.column = 0;
        spec.width = float(width);
        spec.height = 1;
        spec.displayLength = float(width);
        spec.datalen = width;
        spec.controlType = term::CONTROL_TEXT;
        control = std::make_unique<term::ScreenControl>(spec);
        return dynamic_cast<zqNativeTextControl*>(createNativeControl(nullptr, sizer, *control));
    }

    void settle()
    {
        for (int i = 0; i < 10; ++i) {
            pumpClientEvents();
            wxMilliSleep(10);
        }
    }

    // The box's pixels with the text shown, once the toolkit has finished
    // drawing (two pictures in a row alike).
    std::vector<std::uint8_t> shown(zqNativeTextControl& box, const std::string& text, wxRect& where)
    {
        box.displayText(text.data(), int(text.size()));
        box.SetInsertionPointEnd();  // as after typing: the text scrolled to its end if it must
        elsewhere->SetFocus();
        std::vector<std::uint8_t> last;
        for (int i = 0; i < 40; ++i) {
            box.Update();
            pumpClientEvents();
            wxMilliSleep(10);
            where = box.GetScreenRect();
            std::vector<std::uint8_t> now = zq::testing::grabScreenRgb(where.x, where.y, where.width, where.height);
            if (i >= 2 && now == last)
                break;
            last = std::move(now);
        }
        return last;
    }

    wxFrame* frame = nullptr;
    wxButton* elsewhere = nullptr;
    SizerWindow* sizer = nullptr;
    std::unique_ptr<term::ScreenControl> control;
};

// Which columns of the box (its border left out: the toolkit fades a focus
// ring in and out) differ between two pictures of it.
std::vector<bool> differingColumns(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b, int width,
                                   int height)
{
    constexpr int BORDER = 2;
    std::vector<bool> columns(std::size_t(std::max(width, 0)), false);
    for (int y = BORDER; y < height - BORDER; ++y)
        for (int x = BORDER; x < width - BORDER; ++x) {
            const std::size_t i = 3 * (std::size_t(y) * std::size_t(width) + std::size_t(x));
            if (a[i] != b[i] || a[i + 1] != b[i + 1] || a[i + 2] != b[i + 2])
                columns[std::size_t(x)] = true;
        }
    return columns;
}

TEST_F(TextBoxWidth, AFieldFilledToTheEndShowsItsFirstCharacter)
{
    const int screenWidth = wxDisplay(0u).GetGeometry().GetWidth();
    int checked = 0;
    for (int pixels : {10, 16, 24}) {
        const wxFont font(wxFontInfo(wxSize(0, pixels)).FaceName("DejaVu Sans"));
        for (int width = 1; width <= 80; ++width) {
            SCOPED_TRACE("font " + std::to_string(pixels) + " px, width " + std::to_string(width));
            zqNativeTextControl* b = box(width);
            ASSERT_NE(b, nullptr);
            b->setFont(font);
            settle();  // the toolkit restyles the box in its own time
            const int digit = b->GetTextExtent("0").GetWidth();
            // A box wider than the display cannot be looked at whole.
            if (width * digit + 20 >= screenWidth)
                break;
            wxRect where;
            const auto zeros = shown(*b, std::string(std::size_t(width), '0'), where);
            wxRect again;
            const auto five = shown(*b, "5" + std::string(std::size_t(width - 1), '0'), again);
            ASSERT_EQ(where, again);
            ASSERT_EQ(zeros.size(), std::size_t(where.width) * std::size_t(where.height) * 3);
            // The first character differs: its columns lie at the box's left,
            // most of them differing (a character scrolled out of view, or
            // cut by the box's edge, differs in none or only a few).
            const std::vector<bool> differ = differingColumns(zeros, five, where.width, where.height);
            const auto first = std::find(differ.begin(), differ.end(), true);
            ASSERT_NE(first, differ.end()) << "the first character is not in the box";
            const int start = int(first - differ.begin());
            EXPECT_LE(start, 4 + digit / 2) << "the first character does not stand at the box's left";
            const int inCell = int(std::count(first, first + std::min<std::ptrdiff_t>(digit, differ.end() - first), true));
            EXPECT_GE(inCell, digit / 2) << "only part of the first character shows";
            ++checked;
        }
    }
    EXPECT_GT(checked, 200);
}

} // namespace
} // namespace zq::client
