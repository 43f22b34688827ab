// A text box and a combo box keep their caret when the focus comes back to
// them on a real (virtual) display: the toolkit selects an entry's whole
// text when it is given the focus, which showed a field the user had typed
// into all marked after its window was hidden and shown. The pictures of
// the box with the focus back, with its text all selected and with only
// the caret must say the same as its selection.
#include "zqs/controls/combocontrol.h"
#include "zqs/controls/controlfactory.h"
#include "zqs/controls/nativecontrol.h"
#include "zqs/controls/textcontrol.h"
#include "zqs/termmodel/screencontrol.h"
#include "zqs/windows/initwx.h"
#include "zqs/windows/sizer.h"

#include "../client/screen_grab.h"

#include <gtest/gtest.h>

#include <wx/button.h>
#include <wx/frame.h>

#include <memory>
#include <vector>

namespace zq::client {
namespace {

class CaretTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        static const bool started = initGuiLibrary();
        ASSERT_TRUE(started);
        frame = new wxFrame(nullptr, wxID_ANY, "carets", wxPoint(0, 0), wxSize(700, 300));
        sizer = new SizerWindow(frame, frame, 8, 80);
        elsewhere = new wxButton(frame, wxID_ANY, "elsewhere", wxPoint(0, 250));
        frame->Show();
        sizer->layoutCells(640, 200);
    }
    void TearDown() override
    {
        control.reset();
        sizer->Destroy();
        frame->Destroy();
        pumpClientEvents();
    }

    zqNativeControl* make(int type)
    {
        term::ControlSpec spec;
        spec.row = 2;
        spec.column = 2;
        spec.width = 20;
        spec.height = 1;
        spec.displayLength = 20;
        spec.datalen = 20;
        spec.controlType = type;
        control = std::make_unique<term::ScreenControl>(spec);
        control->flags = term::ScreenControl::EDITABLE;
        zqNativeControl* native = createNativeControl(nullptr, sizer, *control);
        if (native)
            native->displayText("MMMMMM", 6);
        return native;
    }
    static void settle()
    {
        for (int i = 0; i < 15; ++i) {
            pumpClientEvents();
            wxMilliSleep(10);
        }
    }
    static std::vector<std::uint8_t> shot(wxWindow* w)
    {
        w->Update();
        settle();
        const wxRect r = w->GetScreenRect();
        return zq::testing::grabScreenRgb(r.x, r.y, r.width, r.height);
    }
    // Pixels that differ inside the border (the toolkit fades a focus ring
    // in and out on it).
    static int differing(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b, wxSize size)
    {
        constexpr int BORDER = 3;
        if (a.size() != b.size() || a.size() != std::size_t(size.x) * std::size_t(size.y) * 3)
            return -1;
        int n = 0;
        for (int y = BORDER; y < size.y - BORDER; ++y)
            for (int x = BORDER; x < size.x - BORDER; ++x) {
                const std::size_t i = 3 * (std::size_t(y) * std::size_t(size.x) + std::size_t(x));
                n += a[i] != b[i] || a[i + 1] != b[i + 1] || a[i + 2] != b[i + 2] ? 1 : 0;
            }
        return n;
    }

    // Leaves the box, hides and shows it as a layout change does, and gives
    // it the focus back as the field editor does; then checks the selection
    // and the picture.
    void focusComesBack(wxWindow* box, wxTextEntry& entry)
    {
        setFocusSilently(box);
        entry.SetInsertionPoint(3);
        settle();
        elsewhere->SetFocus();
        box->Hide();
        settle();
        box->Show();
        setFocusSilently(box);
        settle();
        long from = -1, to = -1;
        entry.GetSelection(&from, &to);
        EXPECT_EQ(from, 3);
        EXPECT_EQ(to, 3) << "the whole text was selected";
        const std::vector<std::uint8_t> back = shot(box);
        entry.SelectAll();
        const std::vector<std::uint8_t> all = shot(box);
        entry.SetInsertionPoint(3);
        const std::vector<std::uint8_t> caret = shot(box);
        const int height = box->GetSize().GetHeight();
        ASSERT_GT(differing(all, caret, box->GetSize()), 6 * height / 2) << "a selection shows";
        // Only a (blinking) caret may tell the two apart.
        EXPECT_LT(differing(back, caret, box->GetSize()), 3 * height);
    }

    wxFrame* frame = nullptr;
    wxButton* elsewhere = nullptr;
    SizerWindow* sizer = nullptr;
    std::unique_ptr<term::ScreenControl> control;
};

TEST_F(CaretTest, TextBoxKeepsItsCaret)
{
    auto* box = dynamic_cast<zqNativeTextControl*>(make(term::CONTROL_TEXT));
    ASSERT_NE(box, nullptr);
    focusComesBack(box, *box);
}

TEST_F(CaretTest, ComboBoxKeepsItsCaret)
{
    auto* box = dynamic_cast<zqNativeComboBoxControl*>(make(term::CONTROL_COMBO));
    ASSERT_NE(box, nullptr);
    focusComesBack(box, *box);
}

} // namespace
} // namespace zq::client
