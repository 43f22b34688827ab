// Pictures, check boxes, radio buttons, line drawings and combo boxes end to
// end on a virtual display: the real zqserver with the real terminal library runs
// programs that show them, xdotool clicks, the screen is grabbed and checked
// by its pixels, and what the programs read back comes from the files they
// write. How often the terminal asked for a picture is read from the
// interpreter's log.
#include "e2e_fields_fixture.h"
#include "screen_pixels.h"

#include <gtest/gtest.h>

#include <wx/image.h>

#include <algorithm>
#include <map>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace zq::testing {
namespace {

using namespace fieldsession;

constexpr Rgb RED{255, 0, 0}, GREEN{0, 255, 0}, BLUE{0, 0, 255}, YELLOW{255, 255, 0}, MAGENTA{255, 0, 255},
    CYAN{0, 255, 255}, REFERENCE{90, 60, 30};

// Marker files are written under lower-case names.
std::string lowerCase(std::string text)
{
    for (char& c : text)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// How many times the log says the picture was sent to the terminal.
int picturesSent(const std::string& log, const std::string& name)
{
    const std::string needle = "Picture " + name + " sent to the terminal";
    int n = 0;
    for (std::size_t at = log.find(needle); at != std::string::npos; at = log.find(needle, at + 1))
        ++n;
    return n;
}

// The ink of a grab: the pixels that stand out from their own pixel row's
// most common colour (the background, plain or highlighted), as a mask.
struct Ink {
    int width = 0, height = 0;
    std::vector<std::uint8_t> on;
    bool at(int x, int y) const { return on[std::size_t(y) * std::size_t(width) + std::size_t(x)] != 0; }
    int count() const { return int(std::count(on.begin(), on.end(), 1)); }
};

Ink inkOf(const Grab& g, int margin = 0)
{
    Ink ink;
    ink.width = std::max(g.where.width - 2 * margin, 0);
    ink.height = std::max(g.where.height - 2 * margin, 0);
    ink.on.assign(std::size_t(ink.width) * std::size_t(ink.height), 0);
    for (int y = 0; y < ink.height; ++y) {
        std::map<int, int> seen;
        for (int x = 0; x < ink.width; ++x) {
            const Rgb p = g.at(x + margin, y + margin);
            ++seen[(p.r << 16) | (p.g << 8) | p.b];
        }
        const int background = std::max_element(seen.begin(), seen.end(), [](const auto& a, const auto& b) {
                                   return a.second < b.second;
                               })->first;
        const Rgb bg{background >> 16, (background >> 8) & 255, background & 255};
        for (int x = 0; x < ink.width; ++x)
            ink.on[std::size_t(y) * std::size_t(ink.width) + std::size_t(x)] =
                g.at(x + margin, y + margin).near(bg, 90) ? 0 : 1;
    }
    return ink;
}

// The part of the mask from column x0 to x1, cut to its inked box.
Ink cropped(const Ink& ink, int x0 = 0, int x1 = -1, int y0 = 0, int y1 = -1)
{
    if (x1 < 0)
        x1 = ink.width;
    if (y1 < 0)
        y1 = ink.height;
    int left = x1, right = -1, top = y1, bottom = -1;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            if (ink.at(x, y)) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    Ink out;
    if (right < 0)
        return out;
    out.width = right - left + 1;
    out.height = bottom - top + 1;
    for (int y = top; y <= bottom; ++y)
        for (int x = left; x <= right; ++x)
            out.on.push_back(ink.at(x, y) ? 1 : 0);
    return out;
}

// How alike two masks are: the share of inked pixels both have, laid over
// each other at their top left (0 when either is empty).
double alike(const Ink& a, const Ink& b)
{
    if (a.on.empty() || b.on.empty())
        return 0;
    int both = 0, either = 0;
    for (int y = 0; y < std::max(a.height, b.height); ++y)
        for (int x = 0; x < std::max(a.width, b.width); ++x) {
            const bool inA = x < a.width && y < a.height && a.at(x, y);
            const bool inB = x < b.width && y < b.height && b.at(x, y);
            both += inA && inB;
            either += inA || inB;
        }
    return either ? double(both) / double(either) : 0;
}

// The lines of text in a mask, top to bottom, each cut to its ink.
std::vector<Ink> textLines(const Ink& ink)
{
    std::vector<Ink> lines;
    int start = -1;
    for (int y = 0; y <= ink.height; ++y) {
        bool inked = false;
        for (int x = 0; y < ink.height && x < ink.width && !inked; ++x)
            inked = ink.at(x, y);
        if (inked && start < 0)
            start = y;
        if (!inked && start >= 0) {
            lines.push_back(cropped(ink, 0, -1, start, y));
            start = -1;
        }
    }
    return lines;
}

class ControlsEndToEnd : public SessionTest<int> {
protected:
    std::string tag() const override
    {
        return std::string("e2e-controls-") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    }
    // The program in a 24 x 80 window, the interpreter logging picture
    // requests.
    void start(const std::string& program)
    {
        startProgram("GUI ON\nLOGGING 10, session.log\n",
                     "1 OPEN #0: \"ROWS=24,COLS=80\", DISPLAY, OUTIN\n" + program);
        if (HasFatalFailure())
            return;
        const Geometry& f = m_session->frame();
        m_cellWidth = f.width / 80.0;
        m_cellHeight = f.height / 26.0;
    }
    // The pixels of the cells from (row, column), 1-based as in a field's
    // row and column.
    Geometry cells(int row, int column, int rows, int columns) const
    {
        const Geometry& f = m_session->frame();
        return {f.x + int((column - 1) * m_cellWidth), f.y + int((row - 1) * m_cellHeight),
                int(columns * m_cellWidth), int(rows * m_cellHeight)};
    }
    // The keyboard to the frame: the pointer over it (no window manager),
    // and the frame activated where a window manager runs.
    void focusFrame() const
    {
        m_session->pointAtFrame();
        run("timeout 5 xdotool search --all --pid " + std::to_string(m_session->server()) + " --onlyvisible --name '" +
            std::string(e2e::TERMINAL_TITLE_PATTERN) + "' windowactivate --sync >/dev/null 2>&1");
        e2e::settled();
    }
    void writePicture(const wxImage& image, const std::string& name, wxBitmapType type) const
    {
        ASSERT_TRUE(image.SaveFile((m_session->dir() / name).string(), type)) << name;
    }
    static wxImage filled(int w, int h, const Rgb& c)
    {
        wxImage image(w, h);
        image.SetRGB(wxRect(0, 0, w, h), c.r, c.g, c.b);
        return image;
    }

    double m_cellWidth = 10, m_cellHeight = 20;
};

// A stretched picture fills its area and shows where the cells are. A
// 200 x 100 picture, red then green, ISOTROPIC in a wider area keeps its
// proportions across the area's width, centred in its height; a 40 x 30 JPEG
// tiles its area from the top left; a 40 x 30 PNG with NORESIZE keeps its
// size, centred. One name shown twice is asked for once; NOCACHE asks each
// time; caching turned off empties the cache. Bytes that are no picture
// answer 760, two names 762; an empty text removes the picture. The frame
// icon is asked of the interpreter too.
TEST_F(ControlsEndToEnd, PicturesAndTheirCache)
{
    wxInitAllImageHandlers();
    if (!m_session)
        return;
    wxImage wide = filled(200, 100, RED);
    wide.SetRGB(wxRect(100, 0, 100, 100), GREEN.r, GREEN.g, GREEN.b);
    wxImage tile = filled(40, 30, BLUE);
    tile.SetRGB(wxRect(20, 0, 20, 30), YELLOW.r, YELLOW.g, YELLOW.b);
    writePicture(filled(16, 16, REFERENCE), "ref.png", wxBITMAP_TYPE_PNG);
    writePicture(wide, "wide.png", wxBITMAP_TYPE_PNG);
    writePicture(tile, "tile.jpg", wxBITMAP_TYPE_JPEG);
    writePicture(filled(40, 30, MAGENTA), "small.png", wxBITMAP_TYPE_PNG);
    writePicture(filled(10, 10, CYAN), "dot.png", wxBITMAP_TYPE_PNG);
    writePicture(filled(32, 32, CYAN), "icon.png", wxBITMAP_TYPE_PNG);
    m_session->write("junk.png", "these bytes are no picture");

    start("10 OPEN #8: \"NAME=results.txt,REPLACE\", DISPLAY, OUTPUT\n"
          "20 PRINT FIELDS \"2,2,P 8/30\": \"ref.png\"\n"
          "30 PRINT FIELDS \"2,40,P 8/30\": \"wide.png:ISOTROPIC\"\n"
          "40 PRINT FIELDS \"11,2,P 8/30\": \"tile.jpg:TILE\"\n"
          "50 PRINT FIELDS \"11,40,P 8/30\": \"small.png:NORESIZE\"\n"
          "60 PRINT FIELDS \"20,2,P 2/10\": \"wide.png\"\n"
          "70 PRINT FIELDS \"20,14,P 2/10\": \"dot.png:NOCACHE\"\n"
          "75 PRINT FIELDS \"20,26,P 2/10\": \"dot.png:NOCACHE\"\n"
          "80 PRINT FIELDS \"22,2,P 2/10\": \"junk.png\" ERROR 82\n"
          "81 GOTO 90\n"
          "82 PRINT #8: \"junk \" & STR$(ERR)\n"
          "90 PRINT FIELDS \"22,20,P 2/10\": \"wide.png:big.png\" ERROR 92\n"
          "91 GOTO 100\n"
          "92 PRINT #8: \"two names \" & STR$(ERR)\n"
          "100 LET X = SETENV(\"ICON\", \"icon.png\")\n"
          "105 PRINT #8: \"icon \" & STR$(X)\n"
          "106 CLOSE #8\n" +
          marker(110, "shown") +
          "120 INPUT FIELDS \"24,2,C 1\": A$\n"
          "130 PRINT FIELDS \"11,2,P 8/30\": \"\"\n"
          "140 EXECUTE \"CONFIG PICTURE CACHE_OFF\"\n"
          "150 EXECUTE \"CONFIG PICTURE CACHE_ON\"\n"
          "160 PRINT FIELDS \"20,40,P 2/10\": \"wide.png\"\n" +
          marker(170, "again") +
          "190 INPUT FIELDS \"24,2,C 1\": A$\n"
          "200 SYSTEM\n");
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(m_session->reached("shown")) << m_session->log();
    EXPECT_EQ(e2e::lines(m_session->read("results.txt")),
              (std::vector<std::string>{"junk 760", "two names 762", "icon 0"}));

    const Grab screen = grab(m_session->frame());
    savePicture(screen.where, screen.rgb, "e2e_controls_pictures.ppm");
    ASSERT_TRUE(screen.ok());
    const Geometry ref = screen.box(REFERENCE, 0);
    ASSERT_GT(ref.width, 0) << "the stretched picture";
    const double cw = ref.width / 30.0, ch = ref.height / 8.0;
    // The area of 8 x 30 cells at (row, column), in the grab.
    auto area = [&](int row, int column) {
        return Geometry{ref.x + int((column - 2) * cw + 0.5), ref.y + int((row - 2) * ch + 0.5), ref.width,
                        ref.height};
    };
    auto inside = [&](const Geometry& box, const Geometry& a) {
        return box.width > 0 && box.x >= a.x - 2 && box.y >= a.y - 2 && box.x + box.width <= a.x + a.width + 2 &&
               box.y + box.height <= a.y + a.height + 2;
    };

    // ISOTROPIC: red and green halves side by side across the width, 2:1,
    // centred in the height.
    const Geometry isoArea = area(2, 40);
    const Geometry red = screen.box(RED, 0, isoArea), green = screen.box(GREEN, 0, isoArea);
    ASSERT_TRUE(inside(red, isoArea) && inside(green, isoArea));
    EXPECT_NEAR(red.x, isoArea.x, 2);
    EXPECT_NEAR(green.x + green.width, isoArea.x + isoArea.width, 2);
    EXPECT_NEAR(red.y, green.y, 1);
    EXPECT_NEAR(red.width + green.width, 2 * red.height, 3) << "the proportions of the picture";
    EXPECT_NEAR(red.y - isoArea.y, isoArea.y + isoArea.height - (red.y + red.height), 3) << "centred in the height";

    // TILE: the tile repeats every 40 pixels across from the area's left
    // edge, at its own size, to the area's bottom.
    const Geometry tileArea = area(11, 2);
    const Geometry blue = screen.box(BLUE, 60, tileArea);
    ASSERT_TRUE(inside(blue, tileArea));
    EXPECT_NEAR(blue.x, tileArea.x, 2);
    EXPECT_NEAR(blue.y, tileArea.y, 2);
    EXPECT_NEAR(blue.y + blue.height, tileArea.y + tileArea.height, 2);
    for (int x = 10; x + 10 < tileArea.width; x += 40) {
        EXPECT_TRUE(screen.at(tileArea.x + x, tileArea.y + tileArea.height / 2).near(BLUE, 60)) << x;
        if (x + 30 < tileArea.width) {
            EXPECT_TRUE(screen.at(tileArea.x + x + 20, tileArea.y + tileArea.height / 2).near(YELLOW, 60)) << x;
        }
    }

    // NORESIZE: 40 x 30, centred.
    const Geometry ownArea = area(11, 40);
    const Geometry magenta = screen.box(MAGENTA, 0, ownArea);
    ASSERT_TRUE(inside(magenta, ownArea));
    EXPECT_EQ(magenta.width, 40);
    EXPECT_EQ(magenta.height, 30);
    EXPECT_NEAR(magenta.x - ownArea.x, (ownArea.width - 40) / 2, 2);
    EXPECT_NEAR(magenta.y - ownArea.y, (ownArea.height - 30) / 2, 2);

    const std::string log = m_session->read("session.log");
    EXPECT_EQ(picturesSent(log, "wide.png"), 1) << "cached: asked for once for two fields";
    EXPECT_EQ(picturesSent(log, "dot.png"), 2) << "NOCACHE: asked for by each field";
    EXPECT_EQ(picturesSent(log, "icon.png"), 1) << "the frame icon comes from the interpreter";

    // The empty text removes the tiled picture; caching off emptied the
    // cache, so the picture shown afterwards is asked for again.
    m_session->pointAtFrame();
    m_session->keys("Return");
    ASSERT_TRUE(m_session->reached("again")) << m_session->log();
    e2e::settled();
    const Grab after = grab(m_session->frame());
    savePicture(after.where, after.rgb, "e2e_controls_removed.ppm");
    EXPECT_EQ(after.box(BLUE, 60, tileArea).width, 0) << "the picture went with its text";
    EXPECT_EQ(picturesSent(m_session->read("session.log"), "wide.png"), 2);
    m_session->keys("Return");
}

// A check box showing "^Yes" is checked: its box looks unlike the one of
// "No"; the values of check boxes and of two radio groups read back as
// shown.
TEST_F(ControlsEndToEnd, CheckBoxesAndRadioGroups)
{
    wxInitAllImageHandlers();
    if (!m_session)
        return;
    writePicture(filled(16, 16, REFERENCE), "ref.png", wxBITMAP_TYPE_PNG);
    start("5 PRINT FIELDS \"14,5,P 2/10\": \"ref.png\"\n""10 DIM F$(6)*30, V$(6)*10\n"
          "20 LET F$(1)=\"3,5,CHECK 10\" : LET F$(2)=\"5,5,CHECK 10\"\n"
          "30 LET F$(3)=\"8,5,RADIO 10,1\" : LET F$(4)=\"10,5,RADIO 10,1\"\n"
          "40 LET F$(5)=\"8,30,RADIO 10,2\" : LET F$(6)=\"10,30,RADIO 10,2\"\n"
          "50 LET V$(1)=\"^Yes\" : LET V$(2)=\"No\" : LET V$(3)=\"^A\" : LET V$(4)=\"B\" : LET V$(5)=\"^C\" : "
          "LET V$(6)=\"D\"\n"
          "55 PRINT FIELDS MAT F$: MAT V$\n" +
          marker(60, "shown") +
          "80 INPUT FIELDS MAT F$: MAT V$\n"
          "90 LET K1=FKEY\n" +
          marker(100, "clicked") +
          "120 INPUT FIELDS MAT F$: MAT V$\n"
          "130 OPEN #8: \"NAME=results.txt,REPLACE\", DISPLAY, OUTPUT\n"
          "140 PRINT #8: STR$(K1) & \" \" & STR$(FKEY)\n"
          "150 FOR I=1 TO 6 : PRINT #8: \"[\" & RTRM$(V$(I)) & \"]\" : NEXT I\n"
          "160 CLOSE #8\n"
          "170 SYSTEM\n");
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(m_session->reached("shown")) << m_session->log();
    e2e::settled();
    const Grab whole = grab(m_session->frame());
    savePicture(whole.where, whole.rgb, "e2e_controls_checks.ppm");
    // The stretched picture at row 14, column 5, 2 x 10 cells, gives the
    // cells.
    const Geometry ref = whole.box(REFERENCE, 0);
    ASSERT_GT(ref.width, 0);
    m_cellWidth = ref.width / 10.0;
    m_cellHeight = ref.height / 2.0;
    auto cells = [&](int row, int column, int rows, int columns) {
        return Geometry{whole.where.x + ref.x + int((column - 5) * m_cellWidth),
                        whole.where.y + ref.y + int((row - 14) * m_cellHeight), int(columns * m_cellWidth),
                        int(rows * m_cellHeight)};
    };
    // The indicators stand at the left of each box.
    const int indicator = int(2.5 * m_cellWidth);
    const Grab yes = grab(cells(3, 5, 1, 10)), no = grab(cells(5, 5, 1, 10));
    savePicture(yes.where, yes.rgb, "e2e_controls_checked.ppm");
    auto leftPart = [&](const Grab& g) {
        std::vector<std::uint8_t> out;
        for (int y = 0; y < g.where.height; ++y)
            for (int x = 0; x < indicator; ++x) {
                const Rgb p = g.at(x, y);
                out.insert(out.end(), {std::uint8_t(p.r), std::uint8_t(p.g), std::uint8_t(p.b)});
            }
        return out;
    };
    ASSERT_TRUE(yes.ok() && no.ok());
    EXPECT_NE(leftPart(yes), leftPart(no)) << "checked and unchecked boxes look alike";

    // Enter ends the input: the values read back as they were shown.
    m_session->pointAtFrame();
    m_session->keys("Return");
    ASSERT_TRUE(m_session->reached("clicked")) << m_session->log();
    m_session->keys("Return");
    ASSERT_TRUE(m_session->reached("results.txt")) << m_session->log();
    EXPECT_EQ(e2e::lines(m_session->read("results.txt")),
              (std::vector<std::string>{"0 0", "[^Yes]", "[No]", "[^A]", "[B]", "[^C]", "[D]"}));
}

// A click clears the checked box and selecting a radio button clears only
// its own group's other button; neither ends the input (without a hot key
// the click only moves to its field). Enter ends it: the check box reads
// back "Yes" within its length, the radio buttons with and without "^".
TEST_F(ControlsEndToEnd, ClicksChangeWhatReadsBack)
{
    wxInitAllImageHandlers();
    if (!m_session)
        return;
    writePicture(filled(16, 16, REFERENCE), "ref.png", wxBITMAP_TYPE_PNG);
    start("5 PRINT FIELDS \"14,5,P 2/10\": \"ref.png\"\n"
          "10 DIM F$(5)*30, V$(5)*10\n"
          "20 LET F$(1)=\"3,5,CHECK 10\" : LET F$(2)=\"8,5,RADIO 10,1\" : LET F$(3)=\"10,5,RADIO 10,1\"\n"
          "30 LET F$(4)=\"8,30,RADIO 10,2\" : LET F$(5)=\"10,30,RADIO 10,2\"\n"
          "40 LET V$(1)=\"^Yes\" : LET V$(2)=\"^A\" : LET V$(3)=\"B\" : LET V$(4)=\"^C\" : LET V$(5)=\"D\"\n"
          "50 PRINT FIELDS MAT F$: MAT V$\n" +
          marker(60, "shown") +
          "80 INPUT FIELDS MAT F$: MAT V$\n"
          "130 OPEN #8: \"NAME=results.txt,REPLACE\", DISPLAY, OUTPUT\n"
          "140 PRINT #8: STR$(FKEY) & \" \" & STR$(LEN(V$(1)))\n"
          "150 FOR I=1 TO 5 : PRINT #8: \"[\" & RTRM$(V$(I)) & \"]\" : NEXT I\n"
          "160 CLOSE #8\n"
          "170 SYSTEM\n");
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(m_session->reached("shown")) << m_session->log();
    e2e::settled();
    const Grab whole = grab(m_session->frame());
    const Geometry ref = whole.box(REFERENCE, 0);
    ASSERT_GT(ref.width, 0);
    const double cw = ref.width / 10.0, ch = ref.height / 2.0;
    // The middle of a control's indicator at the left of its cells.
    auto indicator = [&](int row, int column) {
        return std::pair<int, int>{whole.where.x + ref.x + int((column - 5) * cw + cw),
                                   whole.where.y + ref.y + int((row - 14) * ch + ch / 2)};
    };
    const auto [cx, cy] = indicator(3, 5);
    e2e::click(cx, cy);
    e2e::settled();
    const auto [bx, by] = indicator(10, 5);
    e2e::click(bx, by);
    e2e::settled();
    const Grab clicked = grab(m_session->frame());
    savePicture(clicked.where, clicked.rgb, "e2e_controls_clicked.ppm");
    EXPECT_FALSE(m_session->exists("results.txt")) << "a click without a hot key ends no input";
    m_session->keys("Return");
    ASSERT_TRUE(m_session->reached("results.txt")) << m_session->log();
    const std::vector<std::string> got = e2e::lines(m_session->read("results.txt"));
    ASSERT_EQ(got.size(), 6u) << m_session->read("results.txt");
    EXPECT_EQ(got[0].substr(0, 2), "0 ");
    EXPECT_EQ(std::vector<std::string>(got.begin() + 1, got.end()),
              (std::vector<std::string>{"[Yes]", "[A]", "[^B]", "[^C]", "[D]"}));
}

// Check boxes and radio buttons given only to INPUT FIELDS: each shows its
// value's text as its label, drawn as the same box given by PRINT FIELDS
// draws it, and reads back with the text; a click changes only the marker.
TEST_F(ControlsEndToEnd, ChecksAndRadiosGivenOnlyToInputShowAndKeepTheirText)
{
    wxInitAllImageHandlers();
    if (!m_session)
        return;
    writePicture(filled(16, 16, REFERENCE), "ref.png", wxBITMAP_TYPE_PNG);
    start("5 PRINT FIELDS \"20,40,P 2/10\": \"ref.png\"\n"
          "10 DIM F$(4)*20, P$(5)*20, V$(4)*15, W$(5)*15\n"
          "20 LET F$(1)=\"3,5,CHECK 15\" : F$(2)=\"5,5,CHECK 15\" : F$(3)=\"7,5,RADIO 15,1\" : "
          "F$(4)=\"9,5,RADIO 15,1\"\n"
          "30 LET P$(1)=\"3,40,CHECK 15\" : P$(2)=\"5,40,CHECK 15\" : P$(3)=\"7,40,RADIO 15,2\" : "
          "P$(4)=\"9,40,RADIO 15,2\" : P$(5)=\"11,40,CHECK 15\"\n"
          "40 LET V$(1)=\"^Gift wrap\" : V$(2)=\"Express\" : V$(3)=\"^Red\" : V$(4)=\"Blue\"\n"
          "50 FOR I=1 TO 4 : LET W$(I)=V$(I) : NEXT I : LET W$(5)=\"^\"\n"
          "60 PRINT FIELDS MAT P$: MAT W$\n"
          "70 OPEN #8: \"NAME=results.txt,REPLACE\", DISPLAY, OUTPUT\n" +
          marker(80, "shown") +
          "100 INPUT FIELDS MAT F$: MAT V$\n"
          "110 GOSUB 300\n" +
          marker(120, "entered") +
          "140 INPUT FIELDS \"24,2,C 1\": Z$\n" +
          marker(144, "again") +
          "150 INPUT FIELDS MAT F$: MAT V$\n"
          "160 GOSUB 300\n"
          "170 CLOSE #8\n" +
          marker(180, "done") +
          "200 SYSTEM\n"
          "300 PRINT #8: STR$(FKEY) & \" [\" & RTRM$(V$(1)) & \"][\" & RTRM$(V$(2)) & \"][\" & RTRM$(V$(3)) & "
          "\"][\" & RTRM$(V$(4)) & \"]\"\n"
          "310 RETURN\n");
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(m_session->reached("shown")) << m_session->log();
    focusFrame();
    m_session->keys("Return");
    ASSERT_TRUE(m_session->reached("entered")) << m_session->log();

    // Input has ended: every box is drawn as one outside input.
    const Grab whole = grab(m_session->frame());
    savePicture(whole.where, whole.rgb, "e2e_controls_input_only_checks.ppm");
    const Geometry ref = whole.box(REFERENCE, 0);
    ASSERT_GT(ref.width, 0);
    const double cw = ref.width / 10.0, ch = ref.height / 2.0;
    auto cells = [&](int row, int column, int columns) {
        return Geometry{whole.where.x + ref.x + int((column - 40) * cw), whole.where.y + ref.y + int((row - 20) * ch),
                        int(columns * cw), int(ch)};
    };
    // The label stands right of the indicator (2.5 cells).
    auto label = [&](int row, int column) {
        const Ink ink = inkOf(grab(cells(row, column, 15)));
        return cropped(ink, int(2.5 * cw));
    };
    const Ink bare = label(11, 40);
    for (int row : {3, 5, 7, 9}) {
        const Ink input = label(row, 5), printed = label(row, 40);
        EXPECT_GT(input.count(), bare.count() + 20) << "row " << row << ": a box without its label";
        EXPECT_GT(alike(input, printed), 0.9) << "row " << row << ": not the label PRINT FIELDS draws";
    }
    EXPECT_LT(alike(label(3, 5), label(5, 5)), 0.8) << "two texts drawn alike";
    // A radio button that is off looks unlike one that is on.
    auto indicator = [&](int row, int column) {
        const Geometry g = cells(row, column, 1);
        return grab({g.x, g.y, int(2.5 * cw), g.height}).rgb;
    };
    EXPECT_NE(indicator(7, 5), indicator(9, 5)) << "the radio buttons Red (on) and Blue (off) look alike";
    EXPECT_NE(indicator(7, 40), indicator(9, 40)) << "printed: Red (on) and Blue (off) look alike";
    // A checked box shows its mark: pixels of no colour inside the box's
    // coloured fill (the toolkit draws the mark from an SVG picture, which
    // needs the picture loader installed); a box not checked has no fill.
    auto markPixels = [&](int row, int column) {
        const Geometry g = cells(row, column, 1);
        const Grab box = grab({g.x, g.y, int(2.5 * cw), g.height});
        int left = box.where.width, top = box.where.height, right = -1, bottom = -1;
        for (int y = 0; y < box.where.height; ++y)
            for (int x = 0; x < box.where.width; ++x)
                if (const Rgb p = box.at(x, y); p.b > p.r + 60) {
                    left = std::min(left, x);
                    right = std::max(right, x);
                    top = std::min(top, y);
                    bottom = std::max(bottom, y);
                }
        int mark = 0;
        for (int y = top + 2; y <= bottom - 2; ++y)
            for (int x = left + 2; x <= right - 2; ++x) {
                const Rgb p = box.at(x, y);
                mark += p.b < p.r + 30;
            }
        return mark;
    };
    for (int column : {5, 40}) {
        EXPECT_GT(markPixels(3, column), 4) << "column " << column << ": the checked box shows no mark";
        EXPECT_EQ(markPixels(5, column), 0) << "column " << column << ": the box not checked shows a mark";
    }

    // A click on the unchecked box and on the second radio button.
    const auto clickIndicator = [&](int row) {
        const Geometry g = cells(row, 5, 1);
        e2e::click(g.x + int(cw), g.y + g.height / 2);
        e2e::settled();
    };
    m_session->keys("Return");
    ASSERT_TRUE(m_session->reached("again")) << m_session->log();
    clickIndicator(5);
    clickIndicator(9);
    focusFrame();
    m_session->keys("Return");
    ASSERT_TRUE(m_session->reached("done")) << m_session->log();
    EXPECT_EQ(e2e::lines(m_session->read("results.txt")),
              (std::vector<std::string>{"0 [^Gift wrap][Express][^Red][Blue]", "0 [^Gift wrap][^Express][Red][^Blue]"}));
    // The theme's pictures load (their SVG loader is scripts/deps.sh's
    // librsvg2-common).
    EXPECT_EQ(m_session->read("server.out").find("Could not load a pixbuf"), std::string::npos)
        << m_session->read("server.out");
    // The toolkit was never handed a box or button smaller than it can be.
    for (const std::string& line : e2e::lines(m_session->read("server.out")))
        if (line.find("Gtk-") != std::string::npos) {
            for (const char* word : {"for_size", "adio", "oggle", "heck"})
                EXPECT_EQ(line.find(word), std::string::npos) << line;
        }
}

// Combo lists show their items' text for every fill. "=" with A and B, then
// "=" with B and A: each list's two lines are the other's in reverse order
// and differ from each other; "-" with C and D puts two new lines before
// them. The popup list is read by its ink, line by line.
TEST_F(ControlsEndToEnd, ComboListsShowTheirItemsText)
{
    wxInitAllImageHandlers();
    if (!m_session)
        return;
    writePicture(filled(16, 16, REFERENCE), "ref.png", wxBITMAP_TYPE_PNG);
    start("5 PRINT FIELDS \"20,40,P 2/10\": \"ref.png\"\n"
          "10 DIM A$(2), B$(2), X$(2), Z$*10\n"
          "20 LET A$(1)=\"A\" : A$(2)=\"B\" : B$(1)=\"B\" : B$(2)=\"A\" : X$(1)=\"C\" : X$(2)=\"D\"\n"
          "30 PRINT FIELDS \"5,5,COMBO 10,=\": MAT A$\n" +
          marker(40, "ab") +
          "50 INPUT FIELDS \"5,5,COMBO 10,,5\": Z$\n"
          "60 PRINT FIELDS \"5,5,COMBO 10,=\": MAT B$\n" +
          marker(70, "ba") +
          "80 INPUT FIELDS \"5,5,COMBO 10,,5\": Z$\n"
          "90 PRINT FIELDS \"5,5,COMBO 10,-\": MAT X$\n" +
          marker(100, "cdba") +
          "110 INPUT FIELDS \"5,5,COMBO 10,,5\": Z$\n"
          "120 SYSTEM\n");
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(m_session->reached("ab")) << m_session->log();
    const Grab whole = grab(m_session->frame());
    const Geometry ref = whole.box(REFERENCE, 0);
    ASSERT_GT(ref.width, 0);
    const double cw = ref.width / 10.0, ch = ref.height / 2.0;
    // The combo at row 5, column 5, and room for its list below.
    const Geometry area{whole.where.x + ref.x + int((4 - 40) * cw), whole.where.y + ref.y + int((4 - 20) * ch),
                        int(18 * cw), int(12 * ch)};
    const int comboBottom = int(2 * ch);  // in the area: rows 4 and 5
    // The open list's lines of text, each as its ink.
    auto openList = [&](const std::string& name) {
        const Grab closed = grab(area);
        focusFrame();
        m_session->keys("alt+Down");
        Grab last = grab(area);
        int still = 0;
        for (auto end = std::chrono::steady_clock::now() + 15s; std::chrono::steady_clock::now() < end && still < 4;) {
            std::this_thread::sleep_for(100ms);
            Grab now = grab(area);
            still = now.rgb != closed.rgb && now.rgb == last.rgb ? still + 1 : 0;
            last = std::move(now);
        }
        savePicture(last.where, last.rgb, "e2e_controls_combo_items_" + name + ".ppm");
        const Geometry list = changedBox(area, closed.rgb, last.rgb);
        std::vector<Ink> lines;
        if (list.width <= 8 || list.y + list.height <= area.y + comboBottom)
            return lines;
        // Below the combo, inside the list's frame.
        const int top = std::max(list.y, area.y + comboBottom) + 2;
        const Grab inside = grab({list.x + 3, top, list.width - 6, list.y + list.height - top - 2});
        lines = textLines(inkOf(inside));
        m_session->keys("Escape");
        e2e::settled();
        m_session->keys("Return");
        return lines;
    };
    const std::vector<Ink> ab = openList("ab");
    ASSERT_TRUE(m_session->reached("ba")) << m_session->log();
    const std::vector<Ink> ba = openList("ba");
    ASSERT_TRUE(m_session->reached("cdba")) << m_session->log();
    const std::vector<Ink> cdba = openList("cdba");
    ASSERT_EQ(ab.size(), 2u);
    ASSERT_EQ(ba.size(), 2u);
    ASSERT_EQ(cdba.size(), 4u);
    EXPECT_LT(alike(ab[0], ab[1]), 0.8) << "A and B drawn alike";
    EXPECT_GT(alike(ab[0], ba[1]), 0.8) << "A";
    EXPECT_GT(alike(ab[1], ba[0]), 0.8) << "B";
    EXPECT_GT(alike(cdba[2], ba[0]), 0.8) << "B after the inserted items";
    EXPECT_GT(alike(cdba[3], ba[1]), 0.8) << "A after the inserted items";
    EXPECT_LT(alike(cdba[0], cdba[1]), 0.8) << "C and D drawn alike";
    EXPECT_LT(alike(cdba[0], ab[0]), 0.8) << "C drawn as A";
}

// The line-draw modes: the thin modes draw two lines whose light and dark
// exchange places; the picture modes draw from the strips beside zqserver,
// three shades deep.
TEST_F(ControlsEndToEnd, LineDrawModes)
{
    if (!m_session)
        return;
    const std::string line = "CHR$(196)&CHR$(196)&CHR$(196)&CHR$(196)&CHR$(196)&CHR$(196)";
    const char* modes[] = {"THINSUNK", "THINRAISED", "RAISED", "SUNKEN"};
    std::string program;
    for (int i = 0; i < 4; ++i) {
        const std::string n = std::to_string(100 * (i + 1));
        program += n + "0 EXECUTE \"CONFIG GRAPHIC_LINEDRAW " + modes[i] + "\"\n" + n +
                   "1 PRINT FIELDS \"3,5,C 6\": " + line + "\n" + marker(100 * (i + 1) * 10 + 2, lowerCase(modes[i])) + n +
                   "5 INPUT FIELDS \"24,2,C 1\": A$\n";
    }
    start(program + "9000 SYSTEM\n");
    if (HasFatalFailure())
        return;
    // Down the middle of the run: the colours that differ from the
    // background, top to bottom, once each.
    auto shades = [&](const std::string& name) {
        const Grab g = grab(m_session->frame());
        savePicture(g.where, g.rgb, "e2e_controls_linedraw_" + name + ".ppm");
        // The run is the only thing drawn between the caption and the line
        // of input at the bottom.
        const Rgb background = g.at(g.where.width - 5, g.where.height / 3);
        const Geometry run = g.drawn(background, {0, 30, g.where.width, g.where.height / 2});
        if (run.width <= 0)
            return std::vector<Rgb>{};
        return g.shades(run.x + (run.width - 1) / 2, run.y, run.y + run.height, background);
    };
    std::vector<std::vector<Rgb>> seen;
    for (const char* mode : modes) {
        ASSERT_TRUE(m_session->reached(lowerCase(mode))) << m_session->log();
        e2e::settled();
        seen.push_back(shades(mode));
        m_session->pointAtFrame();
        m_session->keys("Return");
    }
    const std::vector<Rgb>& thinSunk = seen[0];
    const std::vector<Rgb>& thinRaised = seen[1];
    ASSERT_EQ(thinSunk.size(), 2u);
    ASSERT_EQ(thinRaised.size(), 2u);
    EXPECT_LT(thinSunk[0].light(), thinSunk[1].light()) << "thin sunken: dark over light";
    EXPECT_GT(thinRaised[0].light(), thinRaised[1].light()) << "thin raised: light over dark";
    EXPECT_TRUE(thinSunk[0] == thinRaised[1] && thinSunk[1] == thinRaised[0]) << "the same two colours exchanged";
    const std::vector<Rgb>& raised = seen[2];
    const std::vector<Rgb>& sunken = seen[3];
    ASSERT_GE(raised.size(), 2u);
    ASSERT_GE(sunken.size(), 2u);
    EXPECT_GT(raised.front().light(), raised.back().light()) << "raised strip: light on top";
    EXPECT_LT(sunken.front().light(), sunken.back().light()) << "sunken strip: dark on top";
    EXPECT_EQ(raised.size(), 3u) << "the raised strip's lines are three deep";
}


// Combo boxes filled from arrays. The list opened with Alt+Down shows the
// three items; Down, Down and Enter choose the third, which ends the input
// with the field's key and becomes the value. "Ba" typed completes to
// Banana (the completion marked). "-" inserts before the items and "+"
// appends: the list shows six, and opens at the value shown, Banana, which
// Enter takes. A new "=" fill of
// the same items leaves the screen as it was. An item longer than the field
// answers 58, another operation 872 (logged), arrays asked for after input
// stay as they were (logged); typing stops at the field's length.
TEST_F(ControlsEndToEnd, ComboBoxes)
{
    wxInitAllImageHandlers();
    if (!m_session)
        return;
    writePicture(filled(16, 16, REFERENCE), "ref.png", wxBITMAP_TYPE_PNG);
    start("5 PRINT FIELDS \"20,40,P 2/10\": \"ref.png\"\n"
          "10 DIM A$(3)*20, B$(2)*20, C$(1)*20, L$(1)*20, X$*20\n"
          "20 LET A$(1)=\"Apple\" : A$(2)=\"Banana\" : A$(3)=\"Cherry\"\n"
          "30 OPEN #8: \"NAME=results.txt,REPLACE\", DISPLAY, OUTPUT\n"
          "40 PRINT FIELDS \"3,5,COMBO 8,=\": MAT A$\n" +
          marker(50, "shown") +
          "60 INPUT FIELDS \"3,5,COMBO 8,,5\": X$\n"
          "70 PRINT #8: STR$(FKEY) & \" [\" & X$ & \"]\"\n" +
          marker(80, "chosen") +
          "90 INPUT FIELDS \"3,5,COMBO 8,,5\": X$\n"
          "100 PRINT #8: STR$(FKEY) & \" [\" & X$ & \"]\"\n"
          "110 LET B$(1)=\"Date\" : B$(2)=\"Elder\" : C$(1)=\"Avocado\"\n"
          "120 PRINT FIELDS \"3,5,COMBO 8,+\": MAT B$\n"
          "130 PRINT FIELDS \"3,5,COMBO 8,-\": MAT C$\n" +
          marker(140, "filled") +
          "150 INPUT FIELDS \"3,5,COMBO 8,,5\": X$\n"
          "160 PRINT #8: STR$(FKEY) & \" [\" & X$ & \"]\"\n" +
          marker(170, "again") +
          "180 INPUT FIELDS \"24,2,C 1\": Z$\n"
          "190 PRINT FIELDS \"3,5,COMBO 8,=\": MAT A$\n" +
          marker(200, "refilled") +
          "210 INPUT FIELDS \"24,2,C 1\": Z$\n"
          "220 LET L$(1)=\"Much too long\"\n"
          "230 PRINT FIELDS \"3,5,COMBO 8,=\": MAT L$ ERROR 250\n"
          "240 GOTO 260\n"
          "250 PRINT #8: \"long \" & STR$(ERR)\n"
          "260 PRINT FIELDS \"3,5,COMBO 8,HEADERS\": MAT A$ ERROR 280\n"
          "270 GOTO 290\n"
          "280 PRINT #8: \"headers \" & STR$(ERR)\n" +
          marker(285, "refused") +
          "290 INPUT FIELDS \"3,5,COMBO 8,=\": MAT A$\n"
          "300 PRINT #8: A$(1) & \" \" & A$(2) & \" \" & A$(3)\n" +
          marker(310, "arrays") +
          "320 INPUT FIELDS \"3,5,COMBO 8,,5\": X$\n"
          "330 PRINT #8: STR$(FKEY) & \" [\" & X$ & \"]\"\n"
          "340 CLOSE #8\n" +
          marker(350, "done") +
          "370 SYSTEM\n");
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(m_session->reached("shown")) << m_session->log();
    // The picture at row 20, column 40, 2 x 10 cells, gives the cells.
    const Grab whole = grab(m_session->frame());
    const Geometry ref = whole.box(REFERENCE, 0);
    ASSERT_GT(ref.width, 0);
    const double cw = ref.width / 10.0, ch = ref.height / 2.0;
    auto cellBox = [&](int row, int column, int rows, int columns) {
        return Geometry{whole.where.x + ref.x + int((column - 40) * cw), whole.where.y + ref.y + int((row - 20) * ch),
                        int(columns * cw), int(rows * ch)};
    };
    // The combo and the list below it: rows 2 to 14, columns 3 to 20.
    const Geometry area = cellBox(2, 3, 13, 18);
    const Grab closed = grab(area);
    // The list opens and grows over a few frames: wait until the area
    // differs from the closed combo and has held still for a while.
    auto settled = [&](const Grab& from) {
        Grab last = grab(area);
        int still = 0;
        for (auto end = std::chrono::steady_clock::now() + 15s; std::chrono::steady_clock::now() < end && still < 4;) {
            std::this_thread::sleep_for(100ms);
            Grab now = grab(area);
            still = now.rgb != from.rgb && now.rgb == last.rgb ? still + 1 : 0;
            last = std::move(now);
        }
        return last;
    };
    m_session->pointAtFrame();
    m_session->keys("alt+Down");
    const Grab open = settled(closed);
    savePicture(open.where, open.rgb, "e2e_controls_combo_open.ppm");
    m_session->keys("Down Down");
    e2e::settled();
    m_session->keys("Return");
    ASSERT_TRUE(m_session->reached("chosen")) << m_session->log();

    m_session->type("Ba");
    e2e::settled();
    const Grab typed = grab(area);
    savePicture(typed.where, typed.rgb, "e2e_controls_combo_typed.ppm");
    // The completed part is marked: the selection's colour shows in the box.
    const Geometry box = cellBox(3, 5, 1, 8);
    int marked = 0;
    for (int y = box.y - area.y; y < box.y - area.y + box.height; ++y)
        for (int x = box.x - area.x; x < box.x - area.x + box.width; ++x) {
            const Rgb p = typed.at(x, y);
            marked += p.b > p.r + 60 && p.b > 150 ? 1 : 0;
        }
    EXPECT_GT(marked, 50) << "the completion is not marked";
    m_session->keys("Return");

    ASSERT_TRUE(m_session->reached("filled")) << m_session->log();
    const Grab closed6 = grab(area);
    m_session->keys("alt+Down");
    const Grab open6 = settled(closed6);
    savePicture(open6.where, open6.rgb, "e2e_controls_combo_open6.ppm");
    m_session->keys("Return");
    // The open list is what differs from the closed combo: six items are
    // twice as high as three.
    const Geometry list3 = changedBox(area, closed.rgb, open.rgb);
    const Geometry list6 = changedBox(area, closed.rgb, open6.rgb);
    ASSERT_GT(list3.height, 0);
    EXPECT_NEAR(double(list6.height - box.height) / double(list3.height - box.height), 2.0, 0.35)
        << list3.height << " " << list6.height;

    ASSERT_TRUE(m_session->reached("again")) << m_session->log();
    const Grab before = grab(area);
    m_session->keys("Return");
    ASSERT_TRUE(m_session->reached("refilled")) << m_session->log();
    const Grab after = grab(area);
    savePicture(after.where, after.rgb, "e2e_controls_combo_refilled.ppm");
    EXPECT_EQ(before.rgb, after.rgb) << "a fill of the same items changed the screen";
    m_session->keys("Return");

    ASSERT_TRUE(m_session->reached("refused")) << m_session->log();
    m_session->keys("Return");
    ASSERT_TRUE(m_session->reached("arrays")) << m_session->log();
    m_session->type("ABCDEFGHIJKL");
    m_session->keys("Return");
    ASSERT_TRUE(m_session->reached("done", 500ms)) << m_session->log();
    EXPECT_EQ(e2e::lines(m_session->read("results.txt")),
              (std::vector<std::string>{"5 [Cherry]", "0 [Banana]", "5 [Banana]", "long 58", "headers 872",
                                        "Apple Banana Cherry", "0 [ABCDEFGH]"}));
    const std::string log = m_session->read("session.log");
    EXPECT_NE(log.find("Unknown leading attribute"), std::string::npos);
    EXPECT_NE(log.find("No multidata uses for combo input exist."), std::string::npos);
}

// A choice from a combo's open list queues the field's function key, which
// ends the input with its number, or 0xD000 (FKEY 208, the field under the
// mouse), which ends it only where the field's exit rule says: an EXIT
// field, a CHGEXIT or DATACHG field whose value the choice changed, a
// KEYSTROKE field. Elsewhere the input goes on at the combo and Enter then
// ends it with FKEY 0. Every round (RINPUT FIELDS, the value shown) chooses
// by Enter (Home, Down to the item) or by a click on the item; some choose
// the item the combo already shows, as the program showed it or as the
// toolkit itself chose it last (a choice that changes nothing in it). A combo keeps the function key it was last given for fields
// without one, so those with one have a combo of their own, at row 12.
struct ComboChoice {
    int row;                 // of the combo: 3, or 12 for function keys
    const char* attributes;  // the field's attribute text and hot key
    bool click;              // else Enter
    int item;                // 0 Apple, 1 Banana, 2 Cherry
    bool ends;               // the choice itself ends the input
    const char* result;      // FKEY and the value
};

constexpr ComboChoice COMBO_CHOICES[] = {
    {3, "X,", false, 1, true, "208 [Banana]"},           // EXIT, the item the program shows
    {3, ",", false, 2, false, "0 [Cherry]"},             // plain: Enter ends afterwards
    {3, "X,", true, 2, true, "208 [Cherry]"},            // EXIT, the item chosen last
    {3, ",", true, 0, false, "0 [Apple]"},               // plain, clicked
    {3, "E,", false, 0, false, "0 [Apple]"},             // CHGEXIT, nothing changed
    {3, "E,", true, 1, true, "208 [Banana]"},            // CHGEXIT, changed
    {3, "^DATACHG,", false, 2, true, "208 [Cherry]"},    // DATACHG, changed
    {3, "^DATACHG,", true, 2, false, "0 [Cherry]"},      // DATACHG, nothing changed
    {3, "^KEYSTROKE,", false, 2, true, "208 [Cherry]"},  // KEYSTROKE, the item chosen last
    {12, ",5", true, 2, true, "5 [Cherry]"},             // function key, the item the program shows
    {12, ",5", false, 2, true, "5 [Cherry]"},            // function key, the item chosen last
    {12, "^KEYSTROKE,5", true, 0, true, "5 [Apple]"},    // KEYSTROKE with a function key
    {12, "E,5", false, 0, true, "5 [Apple]"},            // CHGEXIT unchanged, a function key
};

TEST_F(ControlsEndToEnd, AComboChoiceEndsTheInputByTheFieldsRule)
{
    wxInitAllImageHandlers();
    if (!m_session)
        return;
    writePicture(filled(16, 16, REFERENCE), "ref.png", wxBITMAP_TYPE_PNG);
    std::string program = "5 PRINT FIELDS \"20,40,P 2/10\": \"ref.png\"\n"
                          "10 DIM A$(3)*20, B$(3)*20, X$*8, Y$*8, T$*10\n"
                          "20 LET A$(1)=\"Apple\" : A$(2)=\"Banana\" : A$(3)=\"Cherry\" : X$=\"Banana\"\n"
                          "30 LET B$(1)=\"Red\" : B$(2)=\"Green\" : B$(3)=\"Blue\"\n"
                          "40 OPEN #8: \"NAME=results.txt,REPLACE\", DISPLAY, OUTPUT\n"
                          "50 PRINT FIELDS \"3,5,COMBO 8,=\": MAT A$\n"
                          "55 PRINT FIELDS \"12,5,COMBO 8,=\": MAT A$\n"
                          "60 PRINT FIELDS \"3,30,COMBO 8,=\": MAT B$\n" +
                          marker(70, "round0");
    int line = 100;
    for (std::size_t i = 0; i < std::size(COMBO_CHOICES); ++i, line += 10) {
        program += std::to_string(line) + " RINPUT FIELDS \"" + std::to_string(COMBO_CHOICES[i].row) + ",5,COMBO 8," +
                   COMBO_CHOICES[i].attributes + "\": X$\n" +
                   std::to_string(line + 3) + " PRINT #8: STR$(FKEY) & \" [\" & RTRM$(X$) & \"]\"\n" +
                   marker(line + 5, "round" + std::to_string(i + 1));
    }
    program += std::to_string(line) + " INPUT FIELDS \"3,5,COMBO 8;3,30,COMBO 8;6,5,C 10\": X$, Y$, T$\n" +
               std::to_string(line + 2) +
               " PRINT #8: STR$(FKEY) & \" \" & STR$(CURFLD) & \" [\" & RTRM$(X$) & \"][\" & RTRM$(Y$) & \"][\" & "
               "RTRM$(T$) & \"]\"\n" +
               std::to_string(line + 4) + " CLOSE #8\n" + marker(line + 6, "done") +
               std::to_string(line + 8) + " SYSTEM\n";
    start(program);
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(m_session->reached("round0")) << m_session->log();
    // The picture at row 20, column 40, 2 x 10 cells, gives the cells.
    const Grab whole = grab(m_session->frame());
    const Geometry ref = whole.box(REFERENCE, 0);
    ASSERT_GT(ref.width, 0);
    const double cw = ref.width / 10.0, ch = ref.height / 2.0;
    auto cellBox = [&](int row, int column, int rows, int columns) {
        return Geometry{whole.where.x + ref.x + int((column - 40) * cw), whole.where.y + ref.y + int((row - 20) * ch),
                        int(columns * cw), int(rows * ch)};
    };
    // The list opens and grows over a few frames: the area below the combo
    // is read until it differs from the closed combo and holds still.
    auto openList = [&](int row) {
        const Geometry area = cellBox(row - 1, 3, 12, 18);
        const Grab closed = grab(area);
        focusFrame();
        m_session->keys("alt+Down");
        Grab last = grab(area);
        int still = 0;
        for (auto end = std::chrono::steady_clock::now() + 15s; std::chrono::steady_clock::now() < end && still < 4;) {
            std::this_thread::sleep_for(100ms);
            Grab now = grab(area);
            still = now.rgb != closed.rgb && now.rgb == last.rgb ? still + 1 : 0;
            last = std::move(now);
        }
        return changedBox(area, closed.rgb, last.rgb);
    };

    for (std::size_t i = 0; i < std::size(COMBO_CHOICES); ++i) {
        const ComboChoice& c = COMBO_CHOICES[i];
        SCOPED_TRACE("round " + std::to_string(i + 1) + ": " + c.attributes + (c.click ? " click " : " Enter ") +
                     std::to_string(c.item));
        const std::string next = "round" + std::to_string(i + 1);
        const Geometry combo = cellBox(c.row, 5, 1, 8);
        const Geometry list = openList(c.row);
        ASSERT_GT(list.height, 2 * combo.height) << "the list did not open";
        if (c.click) {
            // The three items below the combo.
            const int top = std::max(list.y, combo.y + combo.height);
            e2e::click(list.x + list.width / 3, top + (list.y + list.height - top) * (2 * c.item + 1) / 6);
        } else {
            std::string keys = "Home";
            for (int k = 0; k < c.item; ++k)
                keys += " Down";
            m_session->keys(keys);
            e2e::settled();
            m_session->keys("Return");
        }
        if (c.ends) {
            ASSERT_TRUE(m_session->reached(next)) << "the choice did not end the input\n" << m_session->log();
            continue;
        }
        ASSERT_FALSE(waitFor([&] { return m_session->exists(next); }, 3s)) << "the choice ended the input";
        focusFrame();
        m_session->keys("Return");
        ASSERT_TRUE(m_session->reached(next)) << "Enter after the choice did not end the input\n" << m_session->log();
    }

    // Among several fields: from the first combo to the text field, typed
    // into, back to the second combo, whose third item is chosen; the input
    // goes on there until Enter, and the typed text is read back.
    focusFrame();
    m_session->keys("Tab Tab");
    m_session->type("Note");
    m_session->keys("shift+Tab");
    e2e::settled();
    m_session->keys("alt+Down");
    e2e::settled();
    m_session->keys("End");
    e2e::settled();
    m_session->keys("Return");
    ASSERT_FALSE(waitFor([&] { return m_session->exists("done"); }, 3s))
        << "the choice in the second combo ended the input";
    focusFrame();
    m_session->keys("Return");
    ASSERT_TRUE(m_session->reached("done", 500ms)) << m_session->log();
    std::vector<std::string> expected;
    for (const ComboChoice& c : COMBO_CHOICES)
        expected.push_back(c.result);
    expected.push_back("0 2 [Cherry][Blue][Note]");
    EXPECT_EQ(e2e::lines(m_session->read("results.txt")), expected);
}

// Keys typed at once at a combo and beside a list. An Alt+Down or Alt+Up
// typed with no delay after the key that leads from a text box to a combo
// (Tab, Shift+Tab, Down) reaches the combo's field before the combo takes
// its own keys: it opens the list all the same, as typed slowly, where
// Enter chooses an item and the input goes on at the combo until Enter. Esc
// at the open list closes it and takes back what was typed in the combo,
// and the input goes on there; typed at once with the keys before it too.
// Enter in a text box beside a list
// ends the input there: reached by Tab from the list with the keys typed at
// once, by a click, and after an input that ended in the list; in a TEXT
// box, multi-line, it breaks the line instead.
TEST_F(ControlsEndToEnd, KeysTypedAtOnceAtAComboAndBesideAList)
{
    wxInitAllImageHandlers();
    if (!m_session)
        return;
    writePicture(filled(16, 16, REFERENCE), "ref.png", wxBITMAP_TYPE_PNG);
    // Each round starts in the text box; its steps are typed one after the
    // other, each at once, and leave the list open unless a step closed it;
    // at the open list an item is chosen with Enter, or Esc closes it. Enter
    // at the combo ends the input.
    struct Round {
        std::vector<const char*> steps;
        const char* toItem;  // null: the list is closed after the steps
        const char* close;
        const char* result;
    };
    const Round rounds[] = {
        {{"Tab alt+Down"}, "End", "Return", "0 2 [Cherry]"},
        {{"shift+Tab alt+Down"}, "Home", "Return", "0 2 [Apple]"},
        {{"Down alt+Down"}, "Home Down", "Return", "0 2 [Banana]"},
        {{"Tab alt+Up"}, "End", "Return", "0 2 [Cherry]"},
        {{"Tab", "alt+Up"}, "Home", "Return", "0 2 [Apple]"},
        {{"Tab", "k i", "alt+Up"}, "Down", "Escape", "0 2 [Apple]"},
        {{"Tab k i alt+Up Escape"}, nullptr, nullptr, "0 2 [Apple]"},
    };
    const std::string where = "PRINT #8: STR$(FKEY) & \" \" & STR$(CURFLD) & \" [\" & RTRM$(X$) & \"]\"\n";
    start("5 PRINT FIELDS \"20,40,P 2/10\": \"ref.png\"\n"
          "10 DIM A$(3)*20, X$*8, T$*10, H$(1)*10, W(1), S$(1)*10, N$(3)*10, R(1)\n"
          "20 LET A$(1)=\"Apple\" : A$(2)=\"Banana\" : A$(3)=\"Cherry\"\n"
          "30 READ MAT H$, MAT W, MAT S$\n"
          "40 DATA \"Name\",12,\"C 10\"\n"
          "50 LET N$(1)=\"One\" : N$(2)=\"Two\" : N$(3)=\"Three\"\n"
          "60 OPEN #8: \"NAME=results.txt,REPLACE\", DISPLAY, OUTPUT\n"
          "70 PRINT FIELDS \"3,5,COMBO 8,=\": MAT A$\n"
          "80 PRINT FIELDS \"10,5,LIST 5/20,HEADERS\": (MAT H$, MAT W, MAT S$)\n"
          "90 PRINT FIELDS \"10,5,LIST 5/20,=\": MAT N$\n"
          "100 FOR I = 1 TO " + std::to_string(std::size(rounds)) + "\n" +
          marker(110, "combo") +
          "120 INPUT FIELDS \"6,30,C 10;3,5,COMBO 8\": T$, X$\n"
          "130 " + where + "150 NEXT I\n" +
          marker(160, "list") +
          "170 INPUT FIELDS \"10,5,LIST 5/20,ROWSUB,SELONE;11,30,C 10\": MAT R, T$\n"
          "180 PRINT #8: STR$(FKEY) & \" \" & STR$(CURFLD) & \" [\" & RTRM$(T$) & \"]\"\n" +
          marker(190, "click") +
          "200 INPUT FIELDS \"10,5,LIST 5/20,ROWSUB,SELONE;11,30,C 10\": MAT R, T$\n"
          "210 PRINT #8: STR$(FKEY) & \" \" & STR$(CURFLD)\n" +
          marker(220, "after") +
          "230 INPUT FIELDS \"10,5,LIST 5/20,ROWSUB,SELONE\": MAT R\n"
          "240 INPUT FIELDS \"11,30,C 10\": T$\n"
          "250 PRINT #8: STR$(FKEY) & \" \" & STR$(CURFLD) & \" [\" & RTRM$(T$) & \"]\"\n" +
          marker(252, "text") +
          "254 INPUT FIELDS \"10,5,LIST 5/20,ROWSUB,SELONE;11,30,TEXT 3/20\": MAT R, T$\n"
          "256 PRINT #8: STR$(FKEY) & \" \" & STR$(CURFLD) & \" \" & STR$(LEN(RTRM$(T$)))\n"
          "260 CLOSE #8\n" +
          marker(270, "done") + "280 SYSTEM\n");
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(m_session->reached("combo")) << m_session->log();
    // The picture at row 20, column 40, 2 x 10 cells, gives the cells.
    const Grab whole = grab(m_session->frame());
    const Geometry ref = whole.box(REFERENCE, 0);
    ASSERT_GT(ref.width, 0);
    const double cw = ref.width / 10.0, ch = ref.height / 2.0;
    auto cellBox = [&](int row, int column, int rows, int columns) {
        return Geometry{whole.where.x + ref.x + int((column - 40) * cw), whole.where.y + ref.y + int((row - 20) * ch),
                        int(columns * cw), int(rows * ch)};
    };
    const Geometry combo = cellBox(3, 5, 1, 8);
    // The combo and below it, above the list; below the combo alone.
    const Geometry area = cellBox(2, 3, 7, 18);
    const Geometry below = cellBox(4, 3, 5, 18);
    auto typeAtOnce = [&](const std::string& keys) { run("xdotool key --delay 0 " + keys); };

    for (const Round& r : rounds) {
        const char* next = &r == std::end(rounds) - 1 ? "list" : "combo";
        std::string steps;
        for (const char* step : r.steps)
            steps += std::string(step) + "; ";
        SCOPED_TRACE(steps);
        // The program writes the marker again before each round's input.
        ASSERT_TRUE(m_session->reached("combo", 300ms)) << m_session->log();
        std::filesystem::remove(m_session->dir() / "combo");
        focusFrame();
        const Grab closed = grab(area);
        const Grab closedBelow = grab(below);
        for (std::size_t i = 0; i < r.steps.size(); ++i) {
            if (i > 0)
                e2e::settled();
            typeAtOnce(r.steps[i]);
        }
        if (r.toItem) {
            Grab last = grab(area);
            int still = 0;
            for (auto end = std::chrono::steady_clock::now() + 10s;
                 std::chrono::steady_clock::now() < end && still < 4;) {
                std::this_thread::sleep_for(100ms);
                Grab now = grab(area);
                still = now.rgb != closed.rgb && now.rgb == last.rgb ? still + 1 : 0;
                last = std::move(now);
            }
            const Geometry list = changedBox(area, closed.rgb, last.rgb);
            ASSERT_GT(list.height, 2 * combo.height) << "the list did not open";
            m_session->keys(r.toItem);
            e2e::settled();
            m_session->keys(r.close);
        } else {
            // Nothing more happens once the keys typed at once are handled.
            e2e::settled();
        }
        EXPECT_TRUE(waitFor([&] { return grab(below).rgb == closedBelow.rgb; }, 5s)) << "the list stayed open";
        ASSERT_FALSE(m_session->exists(next)) << "the input ended before Enter at the combo";
        e2e::settled();
        m_session->keys("Return");
    }

    ASSERT_TRUE(m_session->reached("list")) << m_session->log();
    focusFrame();
    run("xdotool key --delay 0 Tab x y Return");
    ASSERT_TRUE(m_session->reached("click")) << "Enter in the text box did not end the input\n" << m_session->log();
    const Geometry box = cellBox(11, 30, 1, 10);
    e2e::click(box.x + box.width / 2, box.y + box.height / 2);
    e2e::settled();
    m_session->keys("Return");
    ASSERT_TRUE(m_session->reached("after")) << "Enter in the clicked text box did not end the input\n"
                                             << m_session->log();
    focusFrame();
    m_session->keys("Return");
    e2e::settled();
    m_session->type("z");
    m_session->keys("Return");
    // A TEXT box is multi-line: Enter breaks its line, Ctrl+Enter ends.
    ASSERT_TRUE(m_session->reached("text")) << m_session->log();
    focusFrame();
    m_session->keys("Tab");
    m_session->type("p");
    m_session->keys("Return");
    m_session->type("q");
    EXPECT_FALSE(waitFor([&] { return m_session->exists("done"); }, 2s)) << "Enter in a TEXT box ended the input";
    m_session->keys("ctrl+Return");
    ASSERT_TRUE(m_session->reached("done", 500ms)) << m_session->log();
    std::vector<std::string> expected;
    for (const Round& r : rounds)
        expected.push_back(r.result);
    expected.insert(expected.end(), {"0 2 [xy]", "0 2", "0 1 [z]", "0 2 3"});
    EXPECT_EQ(e2e::lines(m_session->read("results.txt")), expected);
}

// Keys at a combo's list, typed at once (xdotool --delay 0) and at a human
// pace. The list opens at the value the combo shows, also the first time in
// a new window and after the program set a value once a choice was made;
// Enter chooses the row the list shows as current, which is the one it
// shows only by its focus ring when the value shown is no item; keys typed
// while the list opens, even from the text box before it (Tab first), go to
// the list; and the choice is queued once: the text box input that follows
// waits for its own keys. Every round's choice ends the combo's input (a
// function key, EXIT, KEYSTROKE, or CHGEXIT with a change); the text box
// after it is EXIT, so a second key of the choice would end it at once.
struct ComboKeysRound {
    bool window;          // in window #1, else window #0
    bool newWindow;       // window #1 opened afresh for the round
    bool fromText;        // the input starts in the text box before the combo
    const char* combo;    // the combo's attributes and function key
    const char* value;    // what the program shows in the combo
    const char* keys;     // typed once the input waits
    const char* result;   // FKEY, CURFLD and the combo's value
};

constexpr ComboKeysRound COMBO_KEYS_ROUNDS[] = {
    {false, false, false, ",5", "30 DAYS", "alt+Down Down Return", "5 1 [60 DAYS]"},
    {false, false, false, "X,", "60 DAYS", "alt+Down Down Return", "208 1 [90 DAYS]"},
    // The value set after a choice: the list opens at it.
    {false, false, false, "X,", "120 DAYS", "alt+Down Return", "208 1 [120 DAYS]"},
    // A value that is no item: Enter takes the row of the focus ring, the
    // one chosen last.
    {false, false, false, "^KEYSTROKE,", "SOON", "alt+Down Return", "208 1 [120 DAYS]"},
    {false, false, false, ",5", "90 DAYS", "alt+Down Up Up Return", "5 1 [30 DAYS]"},
    {false, false, true, "X,", "30 DAYS", "Tab alt+Down Down Return", "208 2 [60 DAYS]"},
    {false, false, true, ",5", "60 DAYS", "Tab alt+Down End Return", "5 2 [120 DAYS]"},
    {true, true, false, "X,", "60 DAYS", "alt+Down Down Return", "208 1 [90 DAYS]"},
    {true, false, false, ",5", "SOON", "alt+Down Return", "5 1 [90 DAYS]"},
    {true, true, true, "E,", "30 DAYS", "Tab alt+Down Down Down Return", "208 2 [90 DAYS]"},
    // A key not the list's closes it unchosen, after the list's keys.
    {false, false, true, "X,", "30 DAYS", "Tab alt+Down Down F2", "2 2 [30 DAYS]"},
};

TEST_F(ControlsEndToEnd, KeysAtAComboListTypedAtOnceAndPaced)
{
    wxInitAllImageHandlers();
    if (!m_session)
        return;
    writePicture(filled(16, 16, REFERENCE), "ref.png", wxBITMAP_TYPE_PNG);
    const char* const paces[] = {"0", "150"};  // ms between keys
    std::string program = "5 PRINT FIELDS \"20,40,P 2/10\": \"ref.png\"\n"
                          "10 DIM A$(4)*20, S$*12, T$*10\n"
                          "20 LET A$(1)=\"30 DAYS\" : A$(2)=\"60 DAYS\" : A$(3)=\"90 DAYS\" : A$(4)=\"120 DAYS\"\n"
                          "30 OPEN #8: \"NAME=results.txt,REPLACE\", DISPLAY, OUTPUT\n"
                          "40 PRINT FIELDS \"10,5,COMBO 12,=\": MAT A$\n"
                          "50 PRINT FIELDS \"16,5,COMBO 12,=\": MAT A$\n";
    const std::string report = "PRINT #8: STR$(FKEY) & \" \" & STR$(CURFLD) & \" [\" & RTRM$(S$) & \"]\"\n";
    const std::string reportText = "PRINT #8: STR$(FKEY) & \" [\" & RTRM$(T$) & \"]\"\n";
    int line = 100;
    bool windowOpen = false;
    auto next = [&line] { return std::to_string(line += 2) + " "; };
    for (std::size_t p = 0; p < std::size(paces); ++p)
        for (std::size_t i = 0; i < std::size(COMBO_KEYS_ROUNDS); ++i) {
            const ComboKeysRound& r = COMBO_KEYS_ROUNDS[i];
            const std::string name = std::to_string(p) + "_" + std::to_string(i);
            if (windowOpen && (r.newWindow || !r.window)) {
                program += next() + "CLOSE #1:\n";
                windowOpen = false;
            }
            if (r.newWindow) {
                program += next() + "OPEN #1: \"SROW=14,SCOL=50,EROW=23,ECOL=75\", DISPLAY, OUTIN\n";
                program += next() + "PRINT #1, FIELDS \"5,3,COMBO 12,=\": MAT A$\n";
                windowOpen = true;
            }
            const std::string channel = r.window ? "#1, " : "";
            const std::string text = r.window ? "2,3,C 10" : "4,5,C 10";
            // A combo keeps the function key it was given last: those with
            // one have a combo of their own in window #0.
            const bool functionKey = std::string(r.combo).back() != ',';
            const std::string combo = std::string(r.window ? "5,3" : functionKey ? "16,5" : "10,5") + ",COMBO 12," + r.combo;
            program += next() + "LET S$=\"" + r.value + "\" : T$=\"\"\n";
            program += marker(line += 2, "r" + name);
            line += 2;
            if (r.fromText)
                program += next() + "RINPUT " + channel + "FIELDS \"" + text + ";" + combo + "\": T$, S$\n";
            else
                program += next() + "RINPUT " + channel + "FIELDS \"" + combo + "\": S$\n";
            program += next() + report;
            program += marker(line += 2, "t" + name);
            line += 2;
            program += next() + "INPUT " + channel + "FIELDS \"" + text + ",X\": T$\n";
            program += next() + reportText;
        }
    program += next() + "CLOSE #8\n";
    program += marker(line += 2, "done");
    line += 2;
    program += next() + "SYSTEM\n";
    start(program);
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(m_session->reached("r0_0")) << m_session->log();
    // The picture at row 20, column 40, 2 x 10 cells, gives the cells.
    const Grab whole = grab(m_session->frame());
    const Geometry ref = whole.box(REFERENCE, 0);
    ASSERT_GT(ref.width, 0);
    const double cw = ref.width / 10.0, ch = ref.height / 2.0;
    auto cellBox = [&](int row, int column, int rows, int columns) {
        return Geometry{whole.where.x + ref.x + int((column - 40) * cw), whole.where.y + ref.y + int((row - 20) * ch),
                        int(columns * cw), int(rows * ch)};
    };

    std::vector<std::string> expected;
    for (std::size_t p = 0; p < std::size(paces); ++p)
        for (std::size_t i = 0; i < std::size(COMBO_KEYS_ROUNDS); ++i) {
            const ComboKeysRound& r = COMBO_KEYS_ROUNDS[i];
            const std::string name = std::to_string(p) + "_" + std::to_string(i);
            const std::string following = i + 1 < std::size(COMBO_KEYS_ROUNDS) ? "r" + std::to_string(p) + "_" +
                                                                                      std::to_string(i + 1)
                                          : p + 1 < std::size(paces) ? "r" + std::to_string(p + 1) + "_0"
                                                                     : std::string("done");
            SCOPED_TRACE(std::string("delay ") + paces[p] + " ms, round " + std::to_string(i + 1) + ": " + r.keys);
            ASSERT_TRUE(m_session->reached("r" + name, 500ms)) << m_session->log();
            // Below the combo, where its list opens.
            const bool functionKey = std::string(r.combo).back() != ',';
            const Geometry below = r.window ? cellBox(19, 50, 5, 18) : cellBox(functionKey ? 17 : 11, 3, 5, 18);
            focusFrame();
            const Grab closed = grab(below);
            run(std::string("xdotool key --delay ") + paces[p] + " " + r.keys);
            ASSERT_TRUE(m_session->reached("t" + name, 500ms)) << "the choice did not end the input\n"
                                                              << m_session->log();
            EXPECT_TRUE(waitFor([&] { return grab(below).rgb == closed.rgb; }, 5s)) << "the list stayed open";
            ASSERT_FALSE(waitFor([&] { return m_session->exists(following); }, 1s))
                << "the text box ended without a key of its own";
            run(std::string("xdotool key --delay ") + paces[p] + " o k Return");
            expected.push_back(r.result);
            expected.push_back("0 [ok]");
        }
    ASSERT_TRUE(m_session->reached("done", 500ms)) << m_session->log();
    EXPECT_EQ(e2e::lines(m_session->read("results.txt")), expected);
}

} // namespace
} // namespace zq::testing
