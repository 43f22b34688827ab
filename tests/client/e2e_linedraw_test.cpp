// Line drawing end to end on a virtual display: the real zqserver with the
// real terminal library. What the field controls' line drawing shows in each
// mode is proven with the other controls (e2e_controls_test.cpp); here:
//
// - the console's text window (a session with GUI off) draws box lines in
//   the mode CONFIG GRAPHIC_LINEDRAW sets, from the same strips as the field
//   controls: the thin modes two lines with light and dark exchanged, the
//   picture modes the strips' three shades;
// - in a GUI session a box on the system face colour (20) shows the system
//   3D colours the program reads with ENV$, and when the frame grows the
//   cells grow and the strip is drawn again at the new cell size;
// - a window's background picture with transparent pixels shows the
//   window's own background colour through them.
#include "e2e_fields_fixture.h"
#include "screen_pixels.h"

#include <gtest/gtest.h>

#include <wx/image.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <sstream>

namespace zq::testing {
namespace {

using namespace fieldsession;

// "#RRGGBB" as ENV$ gives a colour.
Rgb fromHex(const std::string& text)
{
    const unsigned long v = text.size() == 7 && text[0] == '#' ? std::strtoul(text.c_str() + 1, nullptr, 16) : 0;
    return {int((v >> 16) & 0xFF), int((v >> 8) & 0xFF), int(v & 0xFF)};
}

// Marker files are written under lower-case names.
std::string lowerCase(std::string text)
{
    for (char& c : text)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

const std::string LINE = "RPT$(CHR$(196), 6)";

class LineDrawEndToEnd : public SessionTest<int> {
protected:
    std::string tag() const override
    {
        return std::string("e2e-linedraw-") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    }
};

// The system colours as ENV$ gives them, written by the program: the face
// (20), 3D highlight (26), 3D shadow (27) and 3D dark shadow (28).
std::string writeSystemColours(int line)
{
    const std::string n = std::to_string(line);
    return n + "0 OPEN #8: \"NAME=colours.txt,REPLACE\", DISPLAY, OUTPUT\n" + n +
           "1 PRINT #8: ENV$(\"COLOR.NORMAL\")\n" + n + "2 PRINT #8: ENV$(\"COLOR.3DLIGHT\")\n" + n +
           "3 PRINT #8: ENV$(\"COLOR.3DDARK\")\n" + n + "4 PRINT #8: ENV$(\"COLOR.3DREALLYDARK\")\n" + n +
           "5 CLOSE #8\n";
}

struct SystemColours {
    Rgb face, light, dark, darkest;
};

SystemColours readSystemColours(const Session& session)
{
    const std::vector<std::string> lines = e2e::lines(session.read("colours.txt"));
    if (lines.size() != 4)
        return {};
    return {fromHex(lines[0]), fromHex(lines[1]), fromHex(lines[2]), fromHex(lines[3])};
}

// A session with GUI off: the console's text window, on the system face
// colour, draws the run of box characters. Down its middle, the thin modes
// show two lines in the 3D shadow and highlight colours, exchanged between
// the modes, each line one colour from end to end; the picture modes show
// the strips' lines, light on top when raised, dark on top when sunken.
TEST_F(LineDrawEndToEnd, TextWindowDrawsInTheModeFromTheSharedStrips)
{
    if (!m_session)
        return;
    const char* modes[] = {"THINSUNK", "THINRAISED", "RAISED", "SUNKEN"};
    std::string program = "1 OPEN #0: \"ROWS=24,COLS=80\", DISPLAY, OUTIN\n" + writeSystemColours(2);
    for (int i = 0; i < 4; ++i) {
        const std::string n = std::to_string(100 * (i + 1));
        program += n + "0 EXECUTE \"CONFIG GRAPHIC_LINEDRAW " + modes[i] + "\"\n" + n + "1 PRINT FIELDS \"3,5,C 6\": " +
                   LINE + "\n" + marker(100 * (i + 1) * 10 + 2, lowerCase(modes[i])) + n +
                   "5 INPUT FIELDS \"24,2,C 1\": A$\n";
    }
    startProgram("", program + "9000 SYSTEM\n");
    if (HasFatalFailure())
        return;
    std::vector<std::vector<Rgb>> seen;
    for (const char* mode : modes) {
        SCOPED_TRACE(mode);
        ASSERT_TRUE(m_session->reached(lowerCase(mode))) << m_session->log();
        const Grab g = grab(m_session->frame());
        ASSERT_TRUE(g.ok());
        savePicture(g.where, g.rgb, "e2e_linedraw_text_" + lowerCase(mode) + ".ppm");
        // The run is all that is drawn in the upper part of the screen,
        // below the menu bar.
        const Rgb background = g.at(g.where.width / 2, g.where.height / 3);
        const Geometry run = g.drawn(background, {0, 30, g.where.width, g.where.height / 3});
        ASSERT_GT(run.width, 0) << "nothing drawn";
        // Each row of the run is one colour from its first pixel to its last.
        for (int y = run.y; y < run.y + run.height; ++y)
            for (int x = run.x; x < run.x + run.width; ++x)
                ASSERT_EQ(g.at(x, y), g.at(run.x, y)) << "row " << y - run.y << " at " << x - run.x;
        seen.push_back(g.shades(run.x + run.width / 2, run.y, run.y + run.height, background));
        m_session->pointAtFrame();
        m_session->keys("Return");
    }
    const SystemColours system = readSystemColours(*m_session);
    EXPECT_EQ(seen[0], (std::vector<Rgb>{system.dark, system.light})) << "thin sunken: dark over light";
    EXPECT_EQ(seen[1], (std::vector<Rgb>{system.light, system.dark})) << "thin raised: light over dark";
    EXPECT_EQ(seen[2], (std::vector<Rgb>{system.light, system.dark, system.darkest})) << "the raised strip";
    EXPECT_EQ(seen[3], (std::vector<Rgb>{system.darkest, system.light})) << "the sunken strip";
}

// A GUI session in the raised mode: a box on the system face colour (20)
// shows the strip in the system 3D colours ENV$ reports. The frame made
// larger gives larger cells (the terminal's font size follows the cells):
// the strip is drawn again at the new cell size, so the run is six of the
// new cells wide and its lines, scaled with the cell height, stay in the
// middle of its cells. A window whose background picture is transparent
// on its right half shows there the window's own background colour, the
// one a window without a picture shows.
TEST_F(LineDrawEndToEnd, SystemColoursLargerCellsAndATransparentBackground)
{
    wxInitAllImageHandlers();
    if (!m_session)
        return;
    const Rgb reference{90, 60, 30}, red{255, 0, 0};
    {
        wxImage ref(16, 16);
        ref.SetRGB(wxRect(0, 0, 16, 16), reference.r, reference.g, reference.b);
        ASSERT_TRUE(ref.SaveFile((m_session->dir() / "ref.png").string(), wxBITMAP_TYPE_PNG));
        // Red on the left, a green the window must not show on the right,
        // where every pixel is transparent.
        wxImage half(100, 50);
        half.SetRGB(wxRect(0, 0, 50, 50), red.r, red.g, red.b);
        half.SetRGB(wxRect(50, 0, 50, 50), 0, 255, 0);
        half.SetAlpha();
        for (int y = 0; y < 50; ++y)
            for (int x = 0; x < 100; ++x)
                half.SetAlpha(x, y, x < 50 ? 255 : 0);
        ASSERT_TRUE(half.SaveFile((m_session->dir() / "half.png").string(), wxBITMAP_TYPE_PNG));
    }
    startProgram("GUI ON\n", "1 OPEN #0: \"ROWS=24,COLS=80\", DISPLAY, OUTIN\n"
                             "5 EXECUTE \"CONFIG GRAPHIC_LINEDRAW RAISED\"\n" +
                                 writeSystemColours(1) +
                                 "20 PRINT FIELDS \"2,2,P 2/10\": \"ref.png\"\n"
                                 "30 PRINT FIELDS \"6,5,C 6,/W:W\": " + LINE + "\n"
                                 "40 OPEN #1: \"SROW=12,SCOL=5,EROW=18,ECOL=30,N=/W:B,PICTURE=half.png\", "
                                 "DISPLAY, OUTIN\n"
                                 "50 OPEN #2: \"SROW=12,SCOL=40,EROW=18,ECOL=65,N=/W:B\", DISPLAY, OUTIN\n" +
                                 marker(60, "shown") +
                                 "70 INPUT FIELDS \"24,2,C 1\": A$\n"
                                 "80 SYSTEM\n");
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(m_session->reached("shown")) << m_session->log();
    const SystemColours system = readSystemColours(*m_session);

    // The cells from the reference picture (2 x 10 cells at row 2, column
    // 2), then the run at row 6, column 5 and the windows.
    struct Cells {
        int x = 0, y = 0, w = 0, h = 0;
        Geometry at(int row, int column, int rows, int columns) const
        {
            return {x + (column - 1) * w, y + (row - 1) * h, columns * w, rows * h};
        }
    };
    auto cellsOf = [&](const Grab& g) {
        const Geometry ref = g.box(reference, 0);
        return Cells{ref.x - ref.width / 10, ref.y - ref.height / 2, ref.width / 10, ref.height / 2};
    };
    // The run's lines: their rows' colours down its middle, the first and
    // last of those rows (from the run's top), and the run's width.
    struct Run {
        std::vector<Rgb> shades;
        int top = -1, bottom = -1, width = 0;
    };
    auto runOf = [&](const Grab& g, const Cells& c) {
        const Geometry cells = c.at(6, 5, 1, 6);
        Run run;
        run.shades = g.shades(cells.x + cells.width / 2, cells.y, cells.y + cells.height, system.face);
        for (int y = 0; y < cells.height; ++y)
            if (!(g.at(cells.x + cells.width / 2, cells.y + y) == system.face)) {
                if (run.top < 0)
                    run.top = y;
                run.bottom = y;
            }
        for (int x = cells.x - 2; x < cells.x + cells.width + 2; ++x)
            run.width += !(g.at(x, cells.y + run.top) == system.face);
        return run;
    };

    // The frame's picture once the pictures of the field and the window
    // are drawn and nothing changes any more (two grabs alike).
    auto settled = [&](const Geometry& where) {
        Grab last = grab(where), now;
        e2e::waitFor(
            [&] {
                now = grab(where);
                const bool drawn = now.ok() && cellsOf(now).w > 0 && now.box(red, 0).width > 0;
                const bool same = drawn && now.rgb == last.rgb;
                last = now;
                return same;
            },
            20s, 250ms);
        return now;
    };

    const Grab before = settled(m_session->frame());
    savePicture(before.where, before.rgb, "e2e_linedraw_gui.ppm");
    ASSERT_TRUE(before.ok());
    const Cells small = cellsOf(before);
    ASSERT_GT(small.w, 0);
    const Run first = runOf(before, small);
    EXPECT_EQ(first.shades, (std::vector<Rgb>{system.light, system.dark, system.darkest}))
        << "the raised strip on the system face in the system 3D colours";

    // The transparent half shows the window's background: the colour of the
    // window without a picture.
    const Geometry pictured = small.at(12, 5, 7, 26), plain = small.at(12, 40, 7, 26);
    const Rgb windowColour = before.at(plain.x + plain.width / 2, plain.y + plain.height / 2);
    EXPECT_FALSE(windowColour == system.face) << "the window has a colour of its own";
    for (int y = pictured.y + 3; y < pictured.y + pictured.height - 3; y += 7) {
        EXPECT_EQ(before.at(pictured.x + pictured.width / 4, y), red);
        EXPECT_EQ(before.at(pictured.x + 3 * pictured.width / 4, y), windowColour) << "through the transparent half";
        EXPECT_EQ(before.at(pictured.x + pictured.width - 3, y), windowColour) << "through the transparent half";
    }

    // A larger frame: larger cells, the strip drawn again at their size.
    std::string frameId;
    {
        std::istringstream ids(e2e::findWindows("^Veltrane!$"));
        for (std::string id; std::getline(ids, id);)
            if (e2e::isMainFrame(e2e::windowGeometry(id)))
                frameId = id;
    }
    ASSERT_FALSE(frameId.empty());
    e2e::run("xdotool windowsize " + frameId + " 960 700");
    Geometry grown;
    ASSERT_TRUE(waitFor(
        [&] {
            grown = e2e::windowGeometry(frameId);
            const Grab g = grab(grown);
            return g.ok() && cellsOf(g).w > small.w && cellsOf(g).h > small.h;
        },
        20s))
        << "the cells did not grow";
    const Grab after = settled(grown);
    savePicture(after.where, after.rgb, "e2e_linedraw_gui_larger.ppm");
    const Cells large = cellsOf(after);
    const Run second = runOf(after, large);
    EXPECT_EQ(second.shades, first.shades);
    for (const auto& [run, cells] : {std::pair{first, small}, std::pair{second, large}}) {
        SCOPED_TRACE("cells of " + std::to_string(cells.w) + " x " + std::to_string(cells.h));
        EXPECT_NEAR(run.width, 6 * cells.w, 1) << "six cells wide";
        // The strip's three rows of 12, scaled to the cell, in its middle.
        EXPECT_NEAR(run.bottom - run.top + 1, cells.h * 3 / 12.0, 1.0);
        EXPECT_NEAR((run.top + run.bottom + 1) / 2.0, cells.h * 6.5 / 12, 1.0);
    }
    m_session->pointAtFrame();
    m_session->keys("Return");
}

} // namespace
} // namespace zq::testing
