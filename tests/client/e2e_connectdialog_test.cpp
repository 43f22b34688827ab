// The connection dialog on a desktop (openbox on the virtual display): the
// real zqclient with the real terminal library reaching for a listener
// that never answers or is not there, and the library's fatal path in this
// process while the dialog is open. What the dialog says is read from its
// details box the way a user copies it.
// Before Xlib, whose macros (None, Bool) clash with its names.
#include <gtest/gtest.h>

#include <wx/image.h>

#include "tests/client/clientserver_site.h"
#include "tests/client/connection_dialog_view.h"
#include "tests/client/terminal_fixture.h"

#include "zqs/client/connectdialogs.h"
#include "zqs/client/dispatcher.h"
#include "zqs/client/listenerlink.h"
#include "zqs/shared/actions.h"

#include <atomic>
#include <functional>
#include <thread>

namespace {

using namespace zq::e2e;
namespace fs = std::filesystem;

// The centres of the buttons in the dialog's foot (below the details box),
// left to right, in screen coordinates.
std::vector<std::pair<int, int>> buttonCentres(const Geometry& dialog, const Geometry& details)
{
    const zq::testing::Grab shot = zq::testing::grab(dialog);
    std::vector<std::pair<int, int>> out;
    if (details.width <= 0 || !shot.ok())
        return out;
    const int top = details.y - dialog.y + details.height + 4;
    if (top >= dialog.height)
        return out;
    // Under a window manager the reported place may be off by its frame:
    // the foot ends where the dialog's background does.
    const zq::testing::Rgb background = shot.at(2, top);
    int bottom = top;

    while (bottom < dialog.height && shot.at(2, bottom).near(background, 4))
        ++bottom;
    int start = -1;
    for (int x = 0; x <= dialog.width; ++x) {
        bool drawn = false;
        for (int y = top; x < dialog.width && y < bottom && !drawn; ++y)
            drawn = !shot.at(x, y).near(background, 12);
        if (drawn && start < 0)
            start = x;
        if (!drawn && start >= 0) {
            // A run this narrow is a mark, not a button.
            if (x - start > 30) {
                const Geometry run = shot.drawn(background, {start, top, x - start, bottom - top});
                out.push_back({dialog.x + start + (x - start) / 2, dialog.y + run.y + run.height / 2});
            }
            start = -1;
        }
    }
    return out;
}

class ConnectionDialogEndToEnd : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        const std::string openbox = firstLine(run("command -v openbox"));
        if (!haveXdotool() || openbox.empty())
            return;
        // A window manager of the suite's own on the test's display.
        s_windowManager = spawnIn(fs::temp_directory_path(), {openbox, "--sm-disable"}, "/dev/null");
        XView x;
        waitFor([&] { return x && x.windowManagerRuns(); }, 20s);
    }
    static void TearDownTestSuite() { stopProcess(s_windowManager); }

    void SetUp() override
    {
        XView x;
        if (!haveXdotool() || !x || !x.windowManagerRuns())
            GTEST_SKIP() << "xdotool or openbox is missing";
        dir = fs::temp_directory_path() / ("zq-cdlg-" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir / "config");
        markStartedToday(dir / "config");
    }
    void TearDown() override
    {
        if (HasFailure())
            std::fprintf(stderr, "client:\n%s\n", readFile(dir / "client.out").c_str());
        stopProcess(client);
        if (silent >= 0)
            ::close(silent);
        if (!HasFailure())
            fs::remove_all(dir);
    }

    // A port whose connections the kernel completes but nobody ever
    // answers: the terminal waits in its TLS handshake.
    int silentListener()
    {
        silent = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(silent, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(silent, 8) != 0 ||
            ::getsockname(silent, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return 0;
        return ntohs(a.sin_port);
    }
    void startClient(int port)
    {
        std::ofstream(dir / "zq_parms.txt") << "HOST=127.0.0.1:" << port << "\nLABEL=app\n";
        client = spawnIn(dir, {std::string(ZQ_BIN_DIR) + "/zqclient"}, dir / "client.out", (dir / "config").string());
    }
    // The dialog once laid out; its picture as soon as it is mapped, when
    // asked for.
    Geometry waitForDialog(wxImage* mapped = nullptr)
    {
        // The pointer away from where buttons may come, so that no tooltip
        // covers the dialog.
        run("xdotool mousemove 0 0");
        std::vector<Geometry> shown;
        if (!waitFor([&] { return !(shown = visibleWindows(CONNECTING_TITLE)).empty(); }, 30s, 20ms))
            return {};
        if (mapped)
            *mapped = paintedPicture(CONNECTING_TITLE);
        // Laid out and painted: where it stays, with its picture drawn.
        Geometry last;
        waitFor(
            [&] {
                const std::vector<Geometry> now = visibleWindows(CONNECTING_TITLE);
                if (now.empty())
                    return false;
                const Geometry g = now.front();
                const bool same = g.x == last.x && g.y == last.y && g.width == last.width && g.height == last.height;
                last = g;
                return same && blackShare(grabScreen(g)) < 0.25;
            },
            10s, 150ms);
        return visibleWindows(CONNECTING_TITLE).front();
    }

    fs::path dir;
    pid_t client = -1;
    int silent = -1;
    static pid_t s_windowManager;
};

pid_t ConnectionDialogEndToEnd::s_windowManager = -1;

// The steps so far, the listener's port answering first among them; Cancel
// ends the terminal with -1 at once.
TEST_F(ConnectionDialogEndToEnd, ShowsTheStepsOfTheFirstConnectionAndCancelEndsTheClient)
{
    const int port = silentListener();
    ASSERT_GT(port, 0);
    startClient(port);
    wxImage mapped;
    const Geometry dialog = waitForDialog(&mapped);
    ASSERT_GT(dialog.width, 0) << "the dialog shows while the handshake waits";
    // Painted with its text at once, without being moved.
    savePng(mapped, "e2e_connecting_mapped.png");
    EXPECT_LT(blackShare(mapped), 0.25) << "the dialog is black; see e2e_connecting_mapped.png";
    EXPECT_GT(inkShare(mapped), 0.002) << "the dialog shows no text; see e2e_connecting_mapped.png";
    const Geometry box = detailsBox(dialog);
    const auto buttons = buttonCentres(dialog, box);

    const std::string details = detailsText(box);
    const std::size_t resolved = details.find("Resolved host ip 127.0.0.1 port " + std::to_string(port) + ".");
    const std::size_t connected = details.find("Connected to the zqlistener.");
    ASSERT_NE(resolved, std::string::npos) << details;
    ASSERT_NE(connected, std::string::npos) << details;
    EXPECT_LT(resolved, connected) << details;

    ASSERT_EQ(buttons.size(), 2u) << "Freeze and Cancel";
    click(buttons[1].first, buttons[1].second);
    EXPECT_EQ(endedWith(client, 20s), 255) << "Cancel ends the terminal with -1";
}

// Nothing listens: every connect is refused and each refusal is a detail.
// Freeze holds the details where they are; Continue shows what came
// meanwhile and goes on showing new ones.
TEST_F(ConnectionDialogEndToEnd, FreezeHoldsTheDetailsAndContinueShowsWhatCameMeanwhile)
{
    const int port = zq::testing::freePort();
    ASSERT_GT(port, 0);
    startClient(port);
    const Geometry dialog = waitForDialog();
    ASSERT_GT(dialog.width, 0) << "the dialog shows while the connects are refused";
    const std::string refused = "connect to host failed";
    const Geometry box = detailsBox(dialog);
    auto buttons = buttonCentres(dialog, box);
    ASSERT_EQ(buttons.size(), 2u) << "Freeze and Cancel";
    click(buttons[0].first, buttons[0].second);
    // No rest to wait for: the details change every 10 ms until the click
    // freezes them.
    std::this_thread::sleep_for(500ms);
    const int frozen = occurrences(detailsText(box), refused);
    // Nothing more happens while frozen.
    std::this_thread::sleep_for(1500ms);
    const int stillFrozen = occurrences(detailsText(box), refused);
    EXPECT_GT(frozen, 0);
    EXPECT_EQ(stillFrozen, frozen) << "nothing new shows while frozen";

    buttons = buttonCentres(dialog, box);
    ASSERT_EQ(buttons.size(), 2u) << "Continue and Cancel";
    click(buttons[0].first, buttons[0].second);
    // Not a wait: a second of new details.
    std::this_thread::sleep_for(1000ms);
    // Frozen again, to read them still.
    click(buttons[0].first, buttons[0].second);
    // No rest to wait for: the click freezes details that change every 10 ms.
    std::this_thread::sleep_for(500ms);
    const std::string after = detailsText(box);
    // Refusals come every 10 ms or so: the 2 s held back and the second
    // after are well above 20.
    EXPECT_GT(occurrences(after, refused), frozen + 20) << "what came while frozen shows, and new ones again";

    click(buttons[1].first, buttons[1].second);
    EXPECT_EQ(endedWith(client, 20s), 255) << "Cancel ends the terminal with -1";
}

// ---- the library's fatal path in this process -------------------------------------------

class ConnectionDialogReport : public ConnectionDialogEndToEnd {
protected:
    void SetUp() override
    {
        ConnectionDialogEndToEnd::SetUp();
        if (IsSkipped())
            return;
        zq::testing::resetTerminal();
        zq::client::installListenerConnection();
    }
    void TearDown() override
    {
        zq::client::closeConnectionDialog();
        ConnectionDialogEndToEnd::TearDown();
    }

    // Runs report while another thread reads the error report's details and
    // answers it with OK; the details it read.
    std::string answerReport(const std::function<void()>& report)
    {
        std::string details;
        std::atomic<bool> seen{false};
        std::thread user([&] {
            std::vector<Geometry> shown;
            if (!waitFor([&] { return !(shown = visibleWindows(CONNECT_ERROR_TITLE)).empty(); }, 20s))
                return;
            seen = true;
            // On a busy machine the report may not be painted, or its
            // selection not made, at the first read.
            waitFor(
                [&] {
                    std::this_thread::sleep_for(700ms);
                    details = detailsText(detailsBox(shown.front()));
                    return !details.empty();
                },
                15s);
            pointAt(shown.front());
            settled();
            run("xdotool key Return");
        });
        report();
        user.join();
        EXPECT_TRUE(seen) << "the error report showed";
        return details;
    }
};

TEST_F(ConnectionDialogReport, ShowsOnlyWhenTheAttemptLastsASecond)
{
    zq::client::openConnectionDialog(false);
    zq::testing::pumpFor(300);
    zq::client::closeConnectionDialog();
    zq::testing::pumpFor(1500);
    EXPECT_TRUE(visibleWindows(CONNECTING_TITLE).empty()) << "an attempt done within a second shows nothing";

    zq::client::openConnectionDialog(false);
    zq::testing::pumpFor(300);
    EXPECT_TRUE(visibleWindows(CONNECTING_TITLE).empty());
    zq::client::openConnectionDialog(true);
    EXPECT_TRUE(waitFor(
        [] {
            zq::testing::pumpFor(100);
            return !visibleWindows(CONNECTING_TITLE).empty();
        },
        10s))
        << "a longer one shows it, in the form it was opened with";
    EXPECT_TRUE(visibleWindows(RECONNECTING_TITLE).empty());
}

// The fatal path and the interpreter's zq::FATALERROR_CALL report into an open
// connection dialog; without one each shows its box.
TEST_F(ConnectionDialogReport, FatalErrorsAreReportedInAnOpenDialogElseInTheirBox)
{
    struct Case {
        const char* what;
        std::function<void(const char*)> report;
        std::vector<int> exits;
    };
    const std::vector<Case> cases = {
        {"the fatal path", [](const char* text) { zq::client::reportClientFatal(text); }, {-1}},
        {"zq::FATALERROR_CALL",
         [](const char* text) { zq::testing::hostSends(zq::FATALERROR_CALL, {zq::remoteText(text), zq::remoteInt(0)}); },
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        zq::testing::resetTerminal();
        zq::client::installTerminalDispatcher();
        zq::client::openConnectionDialog(false);
        ASSERT_TRUE(waitFor(
            [] {
                zq::testing::pumpFor(100);
                return !visibleWindows(CONNECTING_TITLE).empty();
            },
            10s));
        zq::client::setConnectionDialogDetails("Resolved host ip 127.0.0.1 port 1.");
        const std::string details = answerReport([&] { c.report("The disk is full."); });
        const std::size_t step = details.find("Resolved host ip 127.0.0.1 port 1.");
        const std::size_t error = details.find("Exiting due to error: The disk is full.");
        EXPECT_NE(step, std::string::npos) << details;
        EXPECT_NE(error, std::string::npos) << details;
        EXPECT_LT(step, error) << "the error follows the steps";
        EXPECT_TRUE(zq::testing::recordingHost().errorBoxes.empty()) << "no box besides the dialog";
        EXPECT_EQ(zq::testing::recordingHost().exitCodes, c.exits);
        EXPECT_FALSE(zq::client::connectionDialogOpen()) << "the report goes once answered";

        c.report("No dialog is open.");
        EXPECT_EQ(zq::testing::recordingHost().errorBoxes, std::vector<std::string>{"No dialog is open."});
    }
}

} // namespace
