// Native windows of controls that go during a field request, on a real
// (virtual) display: kept until the last open batch closes, safe when their
// parent goes first, reused for new controls of their kind with nothing of
// the old control left on them; labels have no window to keep, are painted
// by their holder and measure their text as they paint it; the current
// field is scrolled into view.
#include "zqs/controls/controlfactory.h"
#include "zqs/controls/fieldcontrol.h"
#include "zqs/controls/labelcontrol.h"
#include "zqs/controls/nativecontrol.h"
#include "zqs/controls/paintedcontrol.h"
#include "zqs/controls/textcontrol.h"
#include "zqs/termmodel/fieldrecord.h"
#include "zqs/termmodel/screencontrol.h"
#include "zqs/windows/initwx.h"
#include "zqs/windows/sizer.h"

#include <gtest/gtest.h>

#include <wx/frame.h>
#include <wx/weakref.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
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

    // A control of that type at row, column, 10 cells wide, showing text;
    // invisible fields get a password box. Null when none was made.
    zqNativeControl* make(int type, float row, float column, const char* text, bool invisible = false)
    {
        term::ControlSpec spec;
        spec.row = row;
        spec.column = column;
        spec.width = 10;
        spec.height = 1;
        spec.displayLength = 10;
        spec.datalen = 10;
        spec.controlType = type;
        controls.push_back(std::make_unique<term::ScreenControl>(spec));
        term::ScreenControl& c = *controls.back();
        if (invisible)
            c.normalAttribute.attribute |= term::ATTRIBUTE_INVISIBLE;
        zqNativeControl* native = createNativeControl(nullptr, sizer, c);
        if (native)
            native->displayText(text, int(std::strlen(text)));
        return native;
    }
    // A text box at row, column; its window returned.
    wxWindow* box(float row, float column, const char* text)
    {
        zqNativeControl* native = make(term::CONTROL_TEXT, row, column, text);
        return native ? native->window() : nullptr;
    }
    // Serves the events until done() holds (the toolkit draws a frame at
    // most every few milliseconds; a busy machine may take far longer).
    template <class Done>
    bool servedUntil(Done done)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            processPendingEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }
    int timesListed(const wxWindow* w) const
    {
        int n = 0;
        for (zqSizedArea* area : sizer->areas())
            if (zqNativeControl* c = asNativeControl(area); c && c->window() == w)
                ++n;
        return n;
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
    wxWeakRef<wxWindow> first = box(1, 0, "ONE");
    wxWeakRef<wxWindow> second = box(2, 0, "TWO");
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
    // Not taken again: kept through the next batch, then gone; hidden just
    // before the toolkit next draws the frame.
    ASSERT_TRUE(first);
    EXPECT_TRUE(servedUntil([&] { return !first || !first->IsShown(); }));
    ASSERT_TRUE(first);
    EXPECT_FALSE(first->IsShown());
    { NativeDestroyBatch next; }
    EXPECT_FALSE(first);
    EXPECT_TRUE(second);
    // Outside a batch a window goes with its control.
    controls[1].reset();
    EXPECT_FALSE(second);
}

// A screen that turns its text boxes into labels and back at once (PRINT
// FIELDS, then INPUT FIELDS) keeps its boxes shown throughout: hiding and
// showing each costs the toolkit a restyle and a new layout of the box.
TEST_F(NativeBatchTest, ABoxTakenAgainBeforeTheEventsAreServedIsNeverHidden)
{
    wxWeakRef<wxWindow> first = box(1, 0, "ONE");
    ASSERT_TRUE(first);
    {
        NativeDestroyBatch batch;
        controls[0].reset();
    }
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->IsShown()) << "hidden only before the toolkit next draws the frame";
    {
        NativeDestroyBatch batch;
        EXPECT_EQ(box(1, 0, "ONE"), first.get());
    }
    processPendingEvents();
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->IsShown()) << "taken again: no hiding is owed any more";
}

TEST_F(NativeBatchTest, AReusedTextBoxKeepsNothingOfItsOldField)
{
    zqNativeControl* old = make(term::CONTROL_TEXT, 1, 0, "SECRET");
    ASSERT_NE(old, nullptr);
    auto* box = dynamic_cast<zqNativeTextControl*>(old);
    ASSERT_NE(box, nullptr);
    old->setColours(*wxRED, *wxYELLOW);
    old->setToolTip("help text");
    old->setHandCursor(true);
    old->highlighted = old->activeShown = old->activeWanted = false;
    old->commitText();
    box->SetSelection(1, 3);
    setFocusSilently(box);
    ASSERT_TRUE(box->UseBgCol());
    {
        NativeDestroyBatch batch;
        controls[0].reset();
        zqNativeControl* now = make(term::CONTROL_TEXT_OUTPUT, 5, 20, "SECRET");
        ASSERT_EQ(now, old) << "the window of the same kind is taken again";
        EXPECT_EQ(now->screenControl(), controls.back().get());
        EXPECT_EQ(timesListed(box), 1);
        // At the new field's cells (a box may be wider, to show its value whole).
        EXPECT_EQ(box->GetPosition(), now->wxRectangle().GetPosition());
        EXPECT_EQ(box->GetSize().GetHeight(), now->wxRectangle().GetHeight());
        EXPECT_GE(box->GetSize().GetWidth(), now->wxRectangle().GetWidth());
        EXPECT_TRUE(box->IsShown());
        EXPECT_EQ(box->GetToolTip(), nullptr);
        EXPECT_FALSE(now->handCursor());
        EXPECT_TRUE(now->highlighted && now->activeShown && now->activeWanted);
        EXPECT_FALSE(box->endMarked());
        EXPECT_EQ(box->GetValue(), "SECRET") << "no end marker left";
        long from = 0, to = 0;
        box->GetSelection(&from, &to);
        EXPECT_EQ(from, to) << "nothing selected";
        EXPECT_EQ(box->GetInsertionPoint(), box->GetLastPosition());
        EXPECT_NE(wxWindow::FindFocus(), box);
        now->displayText("PLAIN", 5);
        EXPECT_EQ(box->GetValue(), "PLAIN");
    }
    // No colours were given to the new field: the toolkit's, as a new box.
    EXPECT_FALSE(box->UseBgCol());
    EXPECT_FALSE(box->UseForegroundColour());
}

TEST_F(NativeBatchTest, ALabelHasNoWindowToKeepAndShowsItsOwnFieldsColoursAndCursor)
{
    zqNativeControl* old = make(term::CONTROL_LABEL, 2, 0, "HOT");
    ASSERT_NE(old, nullptr);
    EXPECT_EQ(old->window(), nullptr);
    EXPECT_TRUE(holdsPaintedControls(*sizer->canvas()));
    old->setColours(*wxRED, *wxYELLOW);
    old->setHandCursor(true);
    {
        NativeDestroyBatch batch;
        controls[0].reset();
        EXPECT_EQ(keptWindowCount(), 0);
        EXPECT_FALSE(holdsPaintedControls(*sizer->canvas())) << "gone at once";
        zqNativeControl* now = make(term::CONTROL_LABEL, 7, 3, "COLD TEXT");
        ASSERT_NE(now, nullptr);
        now->setColours(*wxBLUE, *wxWHITE);
        auto* shown = dynamic_cast<zqNativeLabel*>(now);
        ASSERT_NE(shown, nullptr);
        EXPECT_EQ(shown->text(), "COLD TEXT");
        EXPECT_FALSE(now->handCursor());
        EXPECT_EQ(shown->area().GetPosition(), now->wxRectangle().GetPosition());
        EXPECT_EQ(shown->shownBackground(), *wxBLUE);
        EXPECT_EQ(shown->shownForeground(), *wxWHITE);
    }
    EXPECT_EQ(keptWindowCount(), 0);
}

TEST_F(NativeBatchTest, KeptWindowsServeOnlyTheirOwnKindAndPreferTheirOldCells)
{
    wxWeakRef<wxWindow> secret = make(term::CONTROL_TEXT, 1, 0, "PW", true)->window();
    wxWindow* atRow3 = box(3, 0, "THREE");
    wxWindow* atRow4 = box(4, 0, "FOUR");
    {
        NativeDestroyBatch batch;
        controls.clear();
        EXPECT_EQ(box(4, 0, "FOUR"), atRow4);
        EXPECT_EQ(box(9, 0, "NINE"), atRow3);
        // A password box's style is fixed when it is made: it serves no
        // plain box, even at its own cells.
        wxWindow* plain = box(1, 0, "");
        ASSERT_NE(plain, nullptr);
        EXPECT_NE(plain, secret.get());
        // None left for a plain box: a new one is made.
        wxWindow* fresh = box(3, 0, "THREE");
        EXPECT_NE(fresh, atRow3);
        EXPECT_NE(fresh, atRow4);
    }
    EXPECT_TRUE(secret);
    { NativeDestroyBatch next; }
    EXPECT_FALSE(secret) << "kept through one batch unused, then destroyed";
}

TEST_F(NativeBatchTest, AQueuedWindowWhoseParentWentIsSkipped)
{
    wxWeakRef<wxWindow> queued = box(3, 5, "GONE");
    ASSERT_TRUE(queued);
    {
        NativeDestroyBatch batch;
        controls.clear();
        EXPECT_TRUE(queued);
        sizer->Destroy();  // takes the queued box with it
        sizer = nullptr;
        EXPECT_FALSE(queued);
    }
    SUCCEED();
}

TEST_F(NativeBatchTest, LabelsMeasureTheirTextAsTheyPaintIt)
{
    auto* shown = dynamic_cast<zqNativeLabel*>(make(term::CONTROL_LABEL, 4, 0, "WIDTH 123"));
    ASSERT_NE(shown, nullptr);
    const auto extent = [&](const wxFont& font) {
        int width = 0, height = 0;
        sizer->canvas()->GetTextExtent("WIDTH 123", &width, &height, nullptr, nullptr, &font);
        return width;
    };
    EXPECT_GT(extent(shown->shownFont()), 0);
    EXPECT_EQ(shown->textWidth(), extent(shown->shownFont()));
    // Sizes are kept by font: another font, and the first again on a new
    // label, each measure as they draw.
    const wxFont first = shown->shownFont();
    const wxFont larger = first.Scaled(2.0f);
    shown->setFont(larger);
    EXPECT_EQ(shown->textWidth(), extent(larger));
    EXPECT_NE(shown->textWidth(), extent(first));
    auto* again = dynamic_cast<zqNativeLabel*>(make(term::CONTROL_LABEL, 6, 0, "WIDTH 123"));
    ASSERT_NE(again, nullptr);
    again->setFont(first);
    EXPECT_EQ(again->textWidth(), extent(first));
}

// A screen larger than its window scrolls: making a field current brings
// its control into the view, and one at the top brings the view back.
TEST_F(NativeBatchTest, TheCurrentFieldIsScrolledIntoView)
{
    const wxSize kept = SizerWindow::minimumCellSize();
    SizerWindow::setMinimumCellSize(8, 16);
    frame->SetClientSize(240, 160);
    sizer->layoutCells(240, 160);
    pumpClientEvents();
    ASSERT_EQ(sizer->GetViewStart(), wxPoint(0, 0));
    zqNativeControl* far = make(term::CONTROL_TEXT, 20, 60, "far");
    zqNativeControl* near = make(term::CONTROL_TEXT, 0, 0, "near");
    ASSERT_TRUE(far && near);
    const auto inView = [&](const zqNativeControl& n) {
        int ux = 0, uy = 0;
        sizer->GetScrollPixelsPerUnit(&ux, &uy);
        const wxPoint v = sizer->GetViewStart();
        const wxRect view(v.x * ux, v.y * uy, sizer->GetClientSize().GetWidth(), sizer->GetClientSize().GetHeight());
        return view.Contains(n.wxRectangle());
    };
    ASSERT_FALSE(inView(*far)) << "the screen must be larger than the window for this test";
    setCurrentField(*controls[0]);
    pumpClientEvents();
    EXPECT_TRUE(inView(*far));
    EXPECT_NE(sizer->GetViewStart(), wxPoint(0, 0));
    setCurrentField(*controls[1]);
    pumpClientEvents();
    EXPECT_TRUE(inView(*near));
    EXPECT_EQ(sizer->GetViewStart(), wxPoint(0, 0));
    SizerWindow::setMinimumCellSize(kept.GetWidth(), kept.GetHeight());
}

} // namespace
} // namespace zq::client
