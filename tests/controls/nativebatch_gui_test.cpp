// Native windows of controls that go during a field request, on a real
// (virtual) display: kept until the last open batch closes, safe when their
// parent goes first; labels measure their text as they paint it.
#include "zqs/controls/controlfactory.h"
#include "zqs/controls/labelcontrol.h"
#include "zqs/controls/nativecontrol.h"
#include "zqs/termmodel/fieldrecord.h"
#include "zqs/termmodel/screencontrol.h"
#include "zqs/windows/initwx.h"
#include "zqs/windows/sizer.h"

#include <gtest/gtest.h>

#include <wx/frame.h>
#include <wx/weakref.h>

#include <cstring>
#include <memory>
#include <vector>

namespace zq::client {
namespace {

class NativeBatchTest : public testing::Test {
protected:
    void SetUp() override
    {
        static const bool started = initGuiLibrary();
        ASSERT_TRUE(started);
        frame = new wxFrame(nullptr, wxID_ANY, "batch", wxPoint(10, 10), wxSize(700, 500));
        sizer = new SizerWindow(frame, frame, 24, 80);
        frame->Show();
        sizer->layoutCells(640, 384);
    }
    void TearDown() override
    {
        controls.clear();
        if (sizer)
            sizer->Destroy();
        frame->Destroy();
        pumpClientEvents();
    }

    // A label at row, column with its native window; the window returned.
    wxWindow* label(float row, float column, const char* text)
    {
        term::ControlSpec spec;
        spec.row = row;
        spec.column = column;
        spec.width = 10;
        spec.height = 1;
        spec.displayLength = 10;
        spec.datalen = 10;
        spec.controlType = term::CONTROL_LABEL;
        controls.push_back(std::make_unique<term::ScreenControl>(spec));
        term::ScreenControl& c = *controls.back();
        zqNativeControl* native = createNativeControl(nullptr, sizer, c);
        if (!native)
            return nullptr;
        native->displayText(text, int(std::strlen(text)));
        return native->window();
    }
    bool listed(const wxWindow* w) const
    {
        for (zqSizedArea* area : sizer->areas())
            if (zqNativeControl* n = asNativeControl(area); n && n->window() == w)
                return true;
        return false;
    }

    wxFrame* frame = nullptr;
    SizerWindow* sizer = nullptr;
    std::vector<std::unique_ptr<term::ScreenControl>> controls;
};

TEST_F(NativeBatchTest, WindowsOfGoneControlsStayUntilTheOutermostBatchCloses)
{
    wxWeakRef<wxWindow> first = label(1, 0, "ONE");
    wxWeakRef<wxWindow> second = label(2, 0, "TWO");
    ASSERT_TRUE(first && second);
    {
        NativeDestroyBatch outer;
        {
            NativeDestroyBatch inner;
            controls[0].reset();
            // The control is gone from the sizer at once; its window waits.
            EXPECT_FALSE(listed(first));
            EXPECT_TRUE(first);
        }
        EXPECT_TRUE(first) << "an inner batch does not destroy";
        EXPECT_TRUE(second);
    }
    EXPECT_FALSE(first);
    EXPECT_TRUE(second);
    // Outside a batch a window goes with its control.
    controls[1].reset();
    EXPECT_FALSE(second);
}

TEST_F(NativeBatchTest, AQueuedWindowWhoseParentWentIsSkipped)
{
    wxWeakRef<wxWindow> queued = label(3, 5, "GONE");
    ASSERT_TRUE(queued);
    {
        NativeDestroyBatch batch;
        controls.clear();
        EXPECT_TRUE(queued);
        sizer->Destroy();  // takes the queued label with it
        sizer = nullptr;
        EXPECT_FALSE(queued);
    }
    SUCCEED();
}

TEST_F(NativeBatchTest, LabelsMeasureTheirTextAsTheyPaintIt)
{
    wxWindow* w = label(4, 0, "WIDTH 123");
    auto* shown = dynamic_cast<zqNativeLabel*>(w);
    ASSERT_NE(shown, nullptr);
    int width = 0, height = 0;
    const wxFont font = shown->GetFont();
    shown->GetTextExtent("WIDTH 123", &width, &height, nullptr, nullptr, &font);
    EXPECT_GT(width, 0);
    EXPECT_EQ(shown->textWidth(), width);
}

} // namespace
} // namespace zq::client
