// The start-up window as a user sees it on the day's first start (it then
// waits its time instead of closing at once): the real zqserver with the
// real terminal library on a virtual display, read from a screenshot.
#include "e2e_support.h"
#include "one_session_test.h"
#include "screen_pixels.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zq::testing {
namespace {

using namespace e2e;

// The window lays out the picture (250 x 225) at its top left and the text
// below it, 10 pixels in.
constexpr int PICTURE_WIDTH = 250;
constexpr int PICTURE_HEIGHT = 225;
constexpr int TEXT_MARGIN = 10;

bool dark(const Rgb& p) { return p.light() < 300; }

// Pixel rows of the area holding text, top to bottom: rows with several
// dark pixels (the caret, one pixel wide, stands on the first line whatever
// that line holds, so it does not count).
std::vector<int> inkRows(const Grab& shot, const Geometry& area)
{
    std::vector<int> rows;
    for (int y = area.y; y < area.y + area.height && y < shot.where.height; ++y) {
        int count = 0;
        for (int x = area.x; x < area.x + area.width && x < shot.where.width; ++x)
            count += dark(shot.at(x, y));
        if (count >= 3)
            rows.push_back(y);
    }
    return rows;
}

class StartupWindow : public OneSessionTest {
protected:
    StartupWindow() : OneSessionTest("startupwindow") {}
};

TEST_F(StartupWindow, ShowsItsPictureAndTextFromTheFirstLine)
{
    session.startFirstOfDay();
    session.configure("");
    ASSERT_TRUE(session.launch(ZQ_BIN_DIR).empty());
    Geometry window;
    ASSERT_TRUE(waitFor(
        [&] {
            const std::vector<Geometry> found = visibleWindowsOf(session.server(), TERMINAL_TITLE_PATTERN);
            if (found.empty() || isMainFrame(found.front()))
                return false;
            window = found.front();
            return true;
        },
        30s))
        << "no start-up window\n"
        << session.log();
    // Painted once its text has ink.
    const Geometry textArea{TEXT_MARGIN, PICTURE_HEIGHT + TEXT_MARGIN, window.width - 2 * TEXT_MARGIN,
                            window.height - PICTURE_HEIGHT - 2 * TEXT_MARGIN - 40};
    // The picture: its blue ground and the white mark on it, not an empty box.
    int blue = 0, white = 0;
    const auto countPicture = [&](const Grab& g) {
        blue = white = 0;
        for (int y = 0; y < PICTURE_HEIGHT; ++y)
            for (int x = 0; x < PICTURE_WIDTH; ++x) {
                const Rgb p = g.at(x, y);
                blue += p.b > p.r + 60;
                white += p.light() > 700;
            }
    };
    // Text and picture may reach the screen in separate paints: a shot is
    // taken as soon as the text has ink and the picture its ground.
    Grab shot;
    const bool painted = waitFor(
        [&] {
            shot = grab(window);
            if (!shot.ok() || inkRows(shot, textArea).empty())
                return false;
            countPicture(shot);
            return blue > PICTURE_WIDTH * PICTURE_HEIGHT / 4;
        },
        10s);
    ASSERT_TRUE(shot.ok() && !inkRows(shot, textArea).empty()) << "the start-up window shows no text";
    savePicture(shot.where, shot.rgb, "e2e_startupwindow.ppm");
    EXPECT_TRUE(painted) << "see e2e_startupwindow.ppm";
    EXPECT_GT(blue, PICTURE_WIDTH * PICTURE_HEIGHT / 4) << "see e2e_startupwindow.ppm";
    EXPECT_GT(white, 500) << "see e2e_startupwindow.ppm";

    // The text box's inside starts where its white begins below the picture;
    // its first line of ink stands less than a line's height below that (an
    // empty first line would push it down by a whole line).
    int inside = -1;
    for (int y = PICTURE_HEIGHT; y < shot.where.height && inside < 0; ++y)
        if (shot.at(window.width / 2, y) == Rgb{255, 255, 255})
            inside = y;
    ASSERT_GE(inside, 0) << "no text box below the picture; see e2e_startupwindow.ppm";
    const std::vector<int> rows = inkRows(shot, textArea);
    int lineEnd = rows.front();
    for (std::size_t i = 1; i < rows.size() && rows[i] <= lineEnd + 2; ++i)
        lineEnd = rows[i];
    const int lineHeight = lineEnd - rows.front() + 1;
    EXPECT_LT(rows.front() - inside, lineHeight)
        << "the text starts " << rows.front() - inside << " pixels into its box, its first line is " << lineHeight
        << " high; see e2e_startupwindow.ppm";

    // OK lets the session go on.
    click(window.x + window.width / 2 - 50, window.y + window.height - 27);
    Geometry frame;
    EXPECT_TRUE(openMainFrame([&] { return visibleWindowsOf(session.server(), TERMINAL_TITLE_PATTERN); }, {-50, 27},
                              frame)
                    .empty());
    session.kill();
}

} // namespace
} // namespace zq::testing
