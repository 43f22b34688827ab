// The start-up window on a real (virtual) display: its text, its picture (the
// one the build puts beside zqserver), and how the timer, Wait and OK end
// it.
#include "zqs/windows/initwx.h"
#include "zqs/windows/settings.h"
#include "zqs/windows/startupframe.h"
#include "zqs/windows/windowhooks.h"

#include <gtest/gtest.h>

#include <wx/button.h>
#include <wx/image.h>
#include <wx/statbmp.h>
#include <wx/statbox.h>
#include <wx/timer.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <unistd.h>

namespace zq::client {
namespace {

TEST(StartupFrameText, MessageLinesAreIndentedAndEndedByCrLf)
{
    // Frames can't be made before wxWidgets is running. ASSERT leaves the test at once on failure,
    // where EXPECT would go on to build a window.
    ASSERT_TRUE(initGuiLibrary());
    struct Case {
        int indent;
        const char* expected;
    };
    // The expected strings show the indent bounded at both ends: 4 gives four spaces, 12 gives
    // only nine, and -3 gives none, just like 0.
    for (const Case k : {Case{4, "    x\r\n"}, Case{12, "         x\r\n"}, Case{-3, "x\r\n"}, Case{0, "x\r\n"}}) {
        auto* frame = new StartupFrame();
        EXPECT_EQ(frame->addMessageLine("x", k.indent), 0);
        EXPECT_EQ(frame->content(), k.expected) << k.indent;
        frame->Destroy();
    }
    auto* frame = new StartupFrame();
    frame->addMessageLine("Configuration Messages:", 4);
    frame->addMessageLine("one", 4);
    // Appended text gets no indent and no closing line end, and the expected content has an empty
    // line between the last message line and it.
    frame->appendText("Workstation ID: 1");
    EXPECT_EQ(frame->content(), "    Configuration Messages:\r\n    one\r\n\r\nWorkstation ID: 1");
    EXPECT_EQ(frame->GetId(), STARTUP_DIALOG_ID);
    EXPECT_EQ(frame->okButton()->GetLabel(), "OK");
    EXPECT_EQ(frame->waitButton()->GetLabel(), "Wait");
    frame->Destroy();
    // Destroy only queues a top-level window for deletion. Idle processing deletes what is queued,
    // here also the four frames from the loop.
    wxTheApp->ProcessIdle();
}

// The interpreter hands the terminal "startup.bmp" from its own folder: the
// window shows it at 250 x 225, not the empty box kept for a missing one.
TEST(StartupFramePicture, ShowsThePictureBesideTheInterpreter)
{
    ASSERT_TRUE(initGuiLibrary());
    // wxBITMAP_TYPE_ANY tries the registered image handlers, so they must be registered before the
    // hook below loads a file.
    wxInitAllImageHandlers();
    const WindowHooks saved = windowHooks();
    WindowHooks hooks = saved;
    // A loaded picture leaves the hook as a heap object; one that failed to load is deleted here
    // and reported as null.
    hooks.systemPicture = [](const char* name) -> wxImage* {
        auto* image = new wxImage(std::string(ZQ_BIN_DIR) + "/" + name, wxBITMAP_TYPE_ANY);
        if (image->IsOk())
            return image;
        delete image;
        return nullptr;
    };
    setWindowHooks(hooks);
    auto* frame = new StartupFrame();
    // The hooks are replaced for the constructor alone, so the frame has to ask for its picture
    // there. Putting them back now also means that a failing ASSERT below can't leave the test's
    // hook installed.
    setWindowHooks(saved);
    wxStaticBitmap* picture = nullptr;
    bool emptyBox = false;
    for (wxWindow* child : frame->GetChildren()) {
        picture = picture ? picture : dynamic_cast<wxStaticBitmap*>(child);
        emptyBox = emptyBox || dynamic_cast<wxStaticBox*>(child);
    }
    ASSERT_NE(picture, nullptr) << "no picture in " << ZQ_BIN_DIR;
    EXPECT_FALSE(emptyBox);
    const wxImage shown = picture->GetBitmap().ConvertToImage();
    EXPECT_EQ(shown.GetWidth(), 250);
    EXPECT_EQ(shown.GetHeight(), 225);
    // The mark: white at its top left stroke, the blue ground beside it.
    EXPECT_GT(shown.GetRed(70, 50) + shown.GetGreen(70, 50) + shown.GetBlue(70, 50), 600);
    // Blue has to lead red by more than 60, which checks the ground without fixing its exact
    // shade.
    EXPECT_GT(shown.GetBlue(10, 10), shown.GetRed(10, 10) + 60);
    frame->Destroy();
    wxTheApp->ProcessIdle();
}

// Points the configuration at a directory of its own, so that a stored window position read back
// by a test can only come from that test.
class StartupFrameRun : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(initGuiLibrary());
        releaseClientConfig();
        // The process id keeps test programs running at the same time apart. The directory is only
        // named and emptied here, not created.
        m_dir = std::filesystem::temp_directory_path() / ("zq-startup-" + std::to_string(::getpid()));
        std::filesystem::remove_all(m_dir);
        ::setenv("XDG_CONFIG_HOME", m_dir.c_str(), 1);
    }
    void TearDown() override
    {
        releaseClientConfig();
        std::filesystem::remove_all(m_dir);
    }
    // Runs the window modally for seconds; the user acts once it is up.
    static int runWith(StartupFrame& frame, int seconds, const std::function<void(StartupFrame&)>& user)
    {
        // CallAfter queues the action, and the event loop inside runModal runs it, so it must be
        // queued before that call blocks. The reference to frame stays valid because runModal
        // returns only after the loop ends.
        frame.CallAfter([&frame, user] { user(frame); });
        return frame.runModal(seconds, "Veltrane!", nullptr);
    }
    static void press(wxButton* button)
    {
        wxCommandEvent e(wxEVT_BUTTON, button->GetId());
        e.SetEventObject(button);
        // ProcessEvent runs the handlers before it returns, so a caller can check their effect on
        // the next line.
        button->GetEventHandler()->ProcessEvent(e);
    }
    std::filesystem::path m_dir;
};

TEST_F(StartupFrameRun, TimerEndsTheWaitWithZero)
{
    auto* frame = new StartupFrame();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(runWith(*frame, 1, [](StartupFrame&) {}), 0);
    // The wait is one second; 900 ms leaves room for a timer that fires slightly early.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
    EXPECT_EQ(frame->GetTitle(), "Veltrane!");
    frame->Destroy();
    wxTheApp->ProcessIdle();
}

// Wait stops the timer: the window outlives the wait and only OK ends it,
// storing where it stood.
TEST_F(StartupFrameRun, WaitKeepsItOpenUntilOkWhichStoresThePosition)
{
    auto* frame = new StartupFrame();
    frame->Move(40, 50);
    bool openAfterTheWait = false;
    wxTimer later;
    later.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        // This runs 1.6 s after Wait was pressed, well past the one-second limit, so a window that
        // is still modal shows that the timer was stopped. Pressing OK is then what lets runModal
        // return.
        openAfterTheWait = frame->IsModal();
        press(frame->okButton());
    });
    const int result = runWith(*frame, 1, [&](StartupFrame& f) {
        press(f.waitButton());
        EXPECT_FALSE(f.timerRunning());
        later.StartOnce(1600);
    });
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(openAfterTheWait);
    // Read before Destroy, and compared instead of (40, 50), because a window manager may place
    // the window elsewhere.
    const wxPoint at = frame->GetPosition();
    frame->Destroy();
    wxTheApp->ProcessIdle();
    int x = -1, y = -1;
    ASSERT_TRUE(exchangeSplashScreenSetting(true, x, y));
    EXPECT_EQ(x, at.x);
    EXPECT_EQ(y, at.y);
}

TEST_F(StartupFrameRun, CloseBoxAnswersNonZeroAndStoresNothing)
{
    auto* frame = new StartupFrame();
    // Without a timer only the Close call can end the loop, so the non-zero result must come from
    // it.
    EXPECT_NE(runWith(*frame, STARTUP_NO_TIMER, [](StartupFrame& f) { f.Close(); }), 0);
    frame->Destroy();
    wxTheApp->ProcessIdle();
    int x = 0, y = 0;
    EXPECT_FALSE(exchangeSplashScreenSetting(true, x, y));
}

} // namespace
} // namespace zq::client
