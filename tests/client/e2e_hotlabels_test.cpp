// Hot labels, hot line drawings and label tool tips of a GUI-mode program
// (GUI ON) as a user meets them with the real pointer: the real zqserver
// with the real terminal library on a virtual display under a window
// manager, the pointer moved and clicked with xdotool at the places the
// labels show on the screen. On window 0 (whose fields are painted on the
// main frame's area, under window 0's screen window) as in an opened
// window, a click on a hot label or a hot line drawing hands the program
// its key, the pointer takes the hand shape over it (read back from the X
// server), and a label with a help text shows its tool tip window.
#include "e2e_support.h"
#include "one_session_test.h"
#include "screen_pixels.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace zq::testing {
namespace {

using namespace e2e;

// The pointer's shape as the X server shows it now: its name when the
// toolkit named it, and its pixels.
struct PointerShape {
    std::string name;
    std::vector<unsigned long> pixels;
    int width = 0, height = 0;
    bool operator==(const PointerShape& o) const
    {
        return width == o.width && height == o.height && pixels == o.pixels;
    }
};

PointerShape pointerShape()
{
    PointerShape shape;
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return shape;
    int event = 0, error = 0;
    if (XFixesQueryExtension(display, &event, &error)) {
        if (XFixesCursorImage* image = XFixesGetCursorImage(display)) {
            shape.width = image->width;
            shape.height = image->height;
            shape.pixels.assign(image->pixels, image->pixels + std::size_t(image->width) * image->height);
            shape.name = image->name ? image->name : "";
            XFree(image);
        }
    }
    XCloseDisplay(display);
    return shape;
}

// Whether a cursor name is one of the hand's.
bool isHandName(const std::string& name)
{
    return name == "hand2" || name == "hand1" || name == "pointer" || name == "pointing_hand" || name == "hand";
}

// The tool-tip windows on the screen, as their makers tell the window
// manager their kind (override-redirect windows, which the manager does
// not frame: read from the root window's children). Read here through
// Xlib, in a few milliseconds: a tip shows half a second after the pointer
// last moved, so a reading that started programs for each window would
// take as long as the wait it looks for.
std::vector<Geometry> visibleToolTips()
{
    std::vector<Geometry> found;
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return found;
    // A window may go between the listing and the questions about it.
    const XErrorHandler before = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    const Atom kind = XInternAtom(display, "_NET_WM_WINDOW_TYPE", False);
    const Atom tip = XInternAtom(display, "_NET_WM_WINDOW_TYPE_TOOLTIP", False);
    Window root = DefaultRootWindow(display), parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display, root, &root, &parent, &children, &count)) {
        for (unsigned int i = 0; i < count; ++i) {
            Atom type = 0;
            int format = 0;
            unsigned long items = 0, after = 0;
            unsigned char* data = nullptr;
            bool isTip = false;
            if (XGetWindowProperty(display, children[i], kind, 0, 16, False, XA_ATOM, &type, &format, &items, &after,
                                   &data) == Success &&
                data) {
                const Atom* atoms = reinterpret_cast<const Atom*>(data);
                isTip = format == 32 && std::find(atoms, atoms + items, tip) != atoms + items;
                XFree(data);
            }
            XWindowAttributes a{};
            if (isTip && XGetWindowAttributes(display, children[i], &a) && a.map_state == IsViewable)
                found.push_back({a.x, a.y, a.width, a.height});
        }
        XFree(children);
    }
    XSync(display, False);
    XSetErrorHandler(before);
    XCloseDisplay(display);
    return found;
}

// The colour of the current label of a selection (the theme's).
const Rgb HIGHLIGHT{53, 132, 228};

// The first bar of rows filled with the highlight colour within the
// region (a focus frame has it only at its edges); width 0 when none.
Geometry highlightedBar(const Grab& shot, const Geometry& region)
{
    Geometry bar;
    for (int y = region.y; y < std::min(region.y + region.height, shot.where.height); ++y) {
        const Geometry row = shot.box(HIGHLIGHT, 30, {region.x, y, region.width, 1});
        int filled = 0;
        for (int x = row.x; row.width > 0 && x < row.x + row.width; ++x)
            filled += shot.at(x, y).near(HIGHLIGHT, 30) ? 1 : 0;
        if (filled >= 40) {
            if (bar.width == 0)
                bar = {row.x, y, row.width, 1};
            else
                bar.height = y - bar.y + 1;
        } else if (bar.width > 0 && bar.height >= 8) {
            return bar;
        } else {
            bar = {};
        }
    }
    return bar.height >= 8 ? bar : Geometry{};
}

// The pointer glides to the point in a few steps, as a hand moves it.
void movePointer(int x, int y)
{
    for (const int step : {12, 6, 0})
        run("xdotool mousemove " + std::to_string(x - step) + " " + std::to_string(y));
}

// Whether done() comes true within the limit while the pointer rests near
// the point, moved a pixel to and fro at most every `every` as a resting
// hand does (the toolkit asks for motion events one at a time, so a lone
// move may pass unseen).
template <class Done>
bool whileResting(const std::pair<int, int>& at, std::chrono::milliseconds every, std::chrono::milliseconds limit,
                  Done done)
{
    int wiggle = 0;
    auto moved = std::chrono::steady_clock::now() - every;
    return waitFor(
        [&] {
            if (std::chrono::steady_clock::now() - moved >= every) {
                run("xdotool mousemove " + std::to_string(at.first + (wiggle++ % 2)) + " " +
                    std::to_string(at.second));
                moved = std::chrono::steady_clock::now();
            }
            return done();
        },
        limit);
}

// Whether the pointer shows the shape while it rests near the point.
template <class Wanted>
bool restsShowing(const std::pair<int, int>& at, Wanted wanted)
{
    return whileResting(at, 0ms, 10s, [&] { return wanted(pointerShape()); });
}

// The program: a hot label (F7) and a hot line drawing (F9) on window 0, a
// hot label (F8) in window 5; each key that ends the input is written as a
// file keyN. Esc goes on to a selection of two labels on window 0, the
// first with a help text; Enter to the same in window 5.
std::string hotProgram()
{
    return "10 OPEN #5: \"SROW=12,SCOL=10,EROW=18,ECOL=50,BORDER=S\", DISPLAY, OUTIN\n"
           "20 PRINT FIELDS \"2,5,C 20,,7\": \"Hot label F7\"\n"
           "30 PRINT FIELDS \"5,5,C 20,,9\": RPT$(CHR$(196),20)\n"
           "40 PRINT #5, FIELDS \"3,2,C 20,,8\": \"Hot label F8\"\n" +
           marker(50, "shown") +
           "60 INPUT FIELDS \"22,5,C 10\": X$\n"
           "70 OPEN #9: \"NAME=key\"&STR$(FKEY)&\",REPLACE\", DISPLAY, OUTPUT\n"
           "80 CLOSE #9\n"
           "90 IF FKEY <> 99 THEN GOTO 60\n"
           "120 DIM L$(2)*20, H$(2)*40, V$(2)*20\n"
           "130 LET L$(1) = \"8,5,C 20\"\n"
           "140 LET L$(2) = \"10,5,C 20\"\n"
           "150 LET H$(1) = \"4R/Tip of the label/\"\n"
           "160 LET H$(2) = \"X\"\n"
           "170 LET V$(1) = \"Label with a tip\"\n"
           "180 LET V$(2) = \"Plain label\"\n" +
           marker(190, "selecting0") +
           "210 RINPUT SELECT MAT L$, HELP MAT H$: MAT V$\n"
           "220 LET L$(1) = \"5,2,C 20\"\n"
           "230 LET L$(2) = \"7,2,C 20\"\n" +
           marker(240, "selecting5") +
           "260 RINPUT #5, SELECT MAT L$, HELP MAT H$: MAT V$\n"
           "270 END\n";
}

class HotLabelsEndToEnd : public OneSessionTest {
protected:
    HotLabelsEndToEnd() : OneSessionTest("hotlabels") {}

    // The bands of pixel rows with something drawn between the columns
    // given (as shares of the frame's width), from y on, top to bottom.
    std::vector<Geometry> inkBands(const Grab& shot, double fromShare, double toShare, int fromY) const
    {
        const Geometry frame = session.frame();
        const Rgb background = shot.at(frame.width - 3, frame.height / 2);
        const int x0 = int(frame.width * fromShare), x1 = int(frame.width * toShare);
        return shot.bands(background, x0, x1, fromY, frame.height * 95 / 100);
    }

    // The screen point in the middle of a band of the frame's picture.
    std::pair<int, int> middleOf(const Geometry& band) const
    {
        return {session.frame().x + band.x + band.width / 2, session.frame().y + band.y + band.height / 2};
    }

    bool clickedKey(const std::pair<int, int>& at, int key)
    {
        const std::string name = "key" + std::to_string(key);
        click(at.first, at.second);
        return waitFor([&] { return session.exists(name); }, 20s);
    }
};

TEST_F(HotLabelsEndToEnd, ClicksHandAndToolTipOnWindowZeroAsInAnOpenedWindow)
{
    if (!windowManagerRuns())
        GTEST_SKIP() << "no window manager on the display";
    const std::string failed = session.start(ZQ_BIN_DIR, "GUI ON\n", hotProgram());
    ASSERT_TRUE(failed.empty()) << failed << "\n" << session.log();
    ASSERT_TRUE(session.reached("shown")) << session.log();
    session.activate(TERMINAL_TITLE_PATTERN);
    const Geometry frame = session.frame();
    const Grab shot = grab(frame);
    ASSERT_TRUE(shot.ok());
    savePicture(shot.where, shot.rgb, "e2e_hotlabels.ppm");

    // Below the menu bar: the label of row 2 and the line of row 5, both
    // in the left third; window 5 from row 12, its label in its row 3
    // between its borders (columns 13 to 40 hold no side of its box).
    const int menuBar = frame.height / 12;
    const std::vector<Geometry> left = inkBands(shot, 4.0 / 80, 25.0 / 80, menuBar);
    ASSERT_GE(left.size(), 2u) << "see e2e_hotlabels.ppm";
    const Geometry label0 = left[0], line0 = left[1];
    EXPECT_LT(line0.height, label0.height) << "the second band is the line";
    const std::vector<Geometry> inWindow = inkBands(shot, 13.0 / 80, 40.0 / 80, line0.y + line0.height + 4);
    ASSERT_GE(inWindow.size(), 3u) << "border, label, border; see e2e_hotlabels.ppm";
    const Geometry label5 = inWindow[1];

    // The hand over the opened window's label, the plain arrow beside it.
    const auto onLabel5 = middleOf(label5);
    const auto onLabel0 = middleOf(label0);
    const auto onLine0 = middleOf(line0);
    const std::pair<int, int> plain{frame.x + frame.width * 70 / 80, onLabel0.second};
    movePointer(plain.first, plain.second);
    ASSERT_TRUE(waitFor([&] { return pointerShape().width > 0; }, 5s)) << "the X server shows no pointer shape";
    settled();
    const PointerShape arrow = pointerShape();
    movePointer(onLabel5.first, onLabel5.second);
    ASSERT_TRUE(restsShowing(onLabel5, [&](const PointerShape& p) { return !(p == arrow); }))
        << "no hand over window 5's label";
    const PointerShape hand = pointerShape();
    if (!hand.name.empty()) {
        EXPECT_TRUE(isHandName(hand.name)) << hand.name;
    }

    // Window 0's label and line drawing show the same hand.
    for (const auto& [what, at] : {std::pair{"label", onLabel0}, std::pair{"line drawing", onLine0}}) {
        SCOPED_TRACE(what);
        movePointer(plain.first, plain.second);
        ASSERT_TRUE(restsShowing(plain, [&](const PointerShape& p) { return p == arrow; }));
        movePointer(at.first, at.second);
        EXPECT_TRUE(restsShowing(at, [&](const PointerShape& p) { return p == hand; }))
            << "not the hand over window 0's " << what << " (" << pointerShape().name << ")";
    }

    // Clicks hand the program the keys.
    EXPECT_TRUE(clickedKey(onLabel5, 8)) << "window 5's label\n" << session.log();
    EXPECT_TRUE(clickedKey(onLabel0, 7)) << "window 0's label\n" << session.log();
    EXPECT_TRUE(clickedKey(onLine0, 9)) << "window 0's line drawing\n" << session.log();

    // Esc goes on to the selection on window 0, Enter then to the one in
    // window 5: the label with a help text (the first, shown highlighted)
    // shows it as its tool tip while the pointer rests on it.
    session.activate(TERMINAL_TITLE_PATTERN);
    session.keys("Escape");
    const int belowLine = line0.y + line0.height + 4;
    for (const int window : {0, 5}) {
        SCOPED_TRACE("window " + std::to_string(window));
        const std::string name = "selecting" + std::to_string(window);
        ASSERT_TRUE(session.reached(name)) << session.log();
        const Geometry below{0, belowLine, frame.width, frame.height - belowLine};
        const Geometry inWindow5{label5.x - 8, label5.y + label5.height, frame.width / 2, frame.height / 3};
        Geometry highlighted;
        Grab selecting;
        ASSERT_TRUE(waitFor(
            [&] {
                selecting = grab(frame);
                highlighted = highlightedBar(selecting, window == 0 ? below : inWindow5);
                return highlighted.width > 0;
            },
            10s))
            << "no highlighted label";
        savePicture(selecting.where, selecting.rgb, "e2e_hotlabels_" + name + ".ppm");
        movePointer(plain.first, plain.second);
        ASSERT_TRUE(waitFor([&] { return visibleToolTips().empty(); }, 10s));
        const auto onTip = middleOf(highlighted);
        movePointer(onTip.first, onTip.second);
        // A tip shows once the pointer has rested half a second: moved no
        // more often than every 2 s.
        std::vector<Geometry> tips;
        ASSERT_TRUE(whileResting(onTip, 2s, 15s, [&] { return !(tips = visibleToolTips()).empty(); }))
            << "no tool tip over the label; see e2e_hotlabels_" << name << ".ppm";
        const Geometry tip = tips.front();
        EXPECT_LT(std::abs(tip.y - onTip.second), frame.height / 4) << "the tip stands by the label";
        const Grab tipShot = grab(tip);
        ASSERT_TRUE(tipShot.ok());
        savePicture(tipShot.where, tipShot.rgb, "e2e_hotlabels_tip" + std::to_string(window) + ".ppm");
        EXPECT_GT(tipShot.drawn(tipShot.at(1, 1), {2, 2, tip.width - 4, tip.height - 4}).width, tip.width / 3)
            << "the tip shows no text";
        session.activate(TERMINAL_TITLE_PATTERN);
        session.keys("Return");
    }
}

// The help texts of a label and two text boxes of window 0 (the console's
// channel, GUI ON) as tool tips under the pointer, first on the bare screen,
// then again with window 5 opened over the place of the second box: the
// box drawn over window 5's border shows its own tip (window 5 lies over
// window 0's screen and takes the pointer there), and the label and the
// other box keep theirs. Each tip's picture is compared with the one the
// same field showed on the bare screen, so a tip of another field or none
// fails.
std::string helpProgram()
{
    const std::string fields = "RINPUT FIELDS \"10,5,C 20,^LABEL;12,40,C 10;10,40,C 10\", HELP \"4R/Tip of the "
                               "label/4R/Tip of the box/4R/Tip of box two/\": L$, Z$, Y$\n";
    return "5 DIM L$*20, Z$*10, Y$*10\n10 LET L$ = \"Label\"\n" + marker(20, "bare") + "40 " + fields +
           "50 OPEN #5: \"SROW=12,SCOL=10,EROW=18,ECOL=50,BORDER=S,CAPTION=Box\", DISPLAY, OUTIN\n" +
           marker(60, "overlaid") + "80 " + fields + "90 END\n";
}

// Two pictures of tips alike: the same size, and all but a few pixels the
// same.
bool sameTip(const Grab& a, const Grab& b)
{
    if (a.where.width <= 0 || !a.ok() || !b.ok() || a.where.width != b.where.width || a.where.height != b.where.height)
        return false;
    int differ = 0;
    for (int y = 0; y < a.where.height; ++y)
        for (int x = 0; x < a.where.width; ++x)
            differ += a.at(x, y).near(b.at(x, y), 24) ? 0 : 1;
    return differ * 50 < a.where.width * a.where.height;
}

TEST_F(HotLabelsEndToEnd, FieldHelpTipsOfWindowZeroShowOverAnotherWindowsBorder)
{
    if (!windowManagerRuns())
        GTEST_SKIP() << "no window manager on the display";
    const std::string failed = session.start(ZQ_BIN_DIR, "GUI ON\n", helpProgram());
    ASSERT_TRUE(failed.empty()) << failed << "\n" << session.log();
    ASSERT_TRUE(session.reached("bare")) << session.log();
    session.activate(TERMINAL_TITLE_PATTERN);
    const Geometry frame = session.frame();
    const Grab shot = grab(frame);
    ASSERT_TRUE(shot.ok());
    savePicture(shot.where, shot.rgb, "e2e_hotlabels_help.ppm");

    // The two boxes at column 40 (rows 10 and 12) are the white bands in
    // the middle of the frame; the label stands left of the first.
    const Rgb white{255, 255, 255};
    std::vector<Geometry> boxes;
    for (int y = frame.height / 12; y < frame.height * 9 / 10; ++y) {
        const Geometry row = shot.box(white, 0, {frame.width * 38 / 80, y, frame.width * 14 / 80, 1});
        if (row.width < frame.width / 20)
            continue;
        if (boxes.empty() || y > boxes.back().y + boxes.back().height + 1)
            boxes.push_back({row.x, y, row.width, 1});
        else
            boxes.back().height = y - boxes.back().y + 1;
    }
    ASSERT_EQ(boxes.size(), 2u) << "see e2e_hotlabels_help.ppm";
    const std::pair<int, int> onBoxTwo = middleOf(boxes[0]), onBox = middleOf(boxes[1]);
    const std::pair<int, int> onLabel{frame.x + frame.width * 8 / 80, onBoxTwo.second};
    const std::pair<int, int> plain{frame.x + frame.width * 70 / 80, onBoxTwo.second};

    // The tip shown while the pointer rests at the point; not ok when none.
    // A tip shows once the pointer has rested half a second, and every move
    // starts that time again: the pointer rests as a hand does, nudged a
    // pixel only after seconds without a tip (the toolkit asks for motion
    // events one at a time, so a lone move may pass unseen).
    const auto tipAt = [&](const std::pair<int, int>& at) {
        movePointer(plain.first, plain.second);
        EXPECT_TRUE(waitFor([&] { return visibleToolTips().empty(); }, 10s)) << "a tip stays up";
        movePointer(at.first, at.second);
        std::vector<Geometry> tips;
        int wiggle = 0;
        auto moved = std::chrono::steady_clock::now();
        if (!waitFor(
                [&] {
                    if (std::chrono::steady_clock::now() - moved > 3s) {
                        run("xdotool mousemove " + std::to_string(at.first + (++wiggle % 2)) + " " +
                            std::to_string(at.second));
                        moved = std::chrono::steady_clock::now();
                    }
                    tips = visibleToolTips();
                    tips.erase(std::remove_if(tips.begin(), tips.end(),
                                              [](const Geometry& g) { return g.width <= 0 || g.height <= 0; }),
                               tips.end());
                    return !tips.empty();
                },
                15s))
            return Grab{};
        settled();
        return grab(tips.front());
    };
    struct Place {
        const char* what;
        std::pair<int, int> at;
        Grab tip;
    };
    std::vector<Place> places{{"the label", onLabel, {}}, {"the box", onBox, {}}, {"box two", onBoxTwo, {}}};
    for (Place& p : places) {
        p.tip = tipAt(p.at);
        ASSERT_GT(p.tip.where.width, 0) << "no tip over " << p.what << " on the bare screen";
        savePicture(p.tip.where, p.tip.rgb, std::string("e2e_hotlabels_help_") + p.what + ".ppm");
    }
    EXPECT_FALSE(sameTip(places[1].tip, places[2].tip)) << "the two boxes' tips look alike";
    EXPECT_FALSE(sameTip(places[0].tip, places[1].tip)) << "the label's and the box's tips look alike";

    // Enter ends the input; window 5 opens over the box at row 12.
    session.activate(TERMINAL_TITLE_PATTERN);
    session.keys("Return");
    ASSERT_TRUE(session.reached("overlaid")) << session.log();
    session.activate(TERMINAL_TITLE_PATTERN);
    const Grab overlaid = grab(frame);
    savePicture(overlaid.where, overlaid.rgb, "e2e_hotlabels_help_overlaid.ppm");
    for (const Place& p : places) {
        SCOPED_TRACE(p.what);
        const Grab tip = tipAt(p.at);
        ASSERT_GT(tip.where.width, 0) << "no tip over " << p.what << " with window 5 open; see e2e_hotlabels_help_overlaid.ppm";
        savePicture(tip.where, tip.rgb, std::string("e2e_hotlabels_help_overlaid_") + p.what + ".ppm");
        EXPECT_TRUE(sameTip(tip, p.tip)) << "not the tip " << p.what << " showed on the bare screen";
    }
    // Inside window 5 away from the box no tip shows.
    movePointer(plain.first, plain.second);
    ASSERT_TRUE(waitFor([&] { return visibleToolTips().empty(); }, 10s));
    const std::pair<int, int> inWindow5{onBox.first, onBox.second + (boxes[1].y - boxes[0].y) * 2};
    movePointer(inWindow5.first, inWindow5.second);
    // Nothing more happens: a tip would show well within this.
    std::this_thread::sleep_for(2s);
    EXPECT_TRUE(visibleToolTips().empty()) << "a tip inside window 5 away from the box";
    session.activate(TERMINAL_TITLE_PATTERN);
    session.keys("Return");
}

} // namespace
} // namespace zq::testing
