// Program windows of a GUI console session on a virtual display: the
// window-open request as the interpreter sends it builds the screen window
// (border and caption, nesting, tab pages), field output put into a window
// is cut into labels and line drawings that the screen shows, closing the
// window takes its controls with it, and in nested mode windows copy the
// text under them and leave their own behind.
#include "screen_grab.h"
#include "terminal_fixture.h"

#include "zqs/client/dispatcher.h"
#include "zqs/client/mainframe.h"
#include "zqs/client/menubar.h"
#include "zqs/client/screenwindows.h"
#include "zqs/client/sessions.h"
#include "zqs/client/termcore.h"
#include "zqs/client/termsetup.h"
#include "zqs/controls/controlfactory.h"
#include "zqs/controls/fieldcontrol.h"
#include "zqs/controls/labelcontrol.h"
#include "zqs/controls/linedrawcontrol.h"
#include "zqs/controls/screenwindow.h"
#include "zqs/controls/tabcontainer.h"
#include "zqs/shared/actions.h"
#include "zqs/shared/serialize.h"
#include "zqs/termmodel/fieldpieces.h"
#include "zqs/termmodel/fieldsconfig.h"
#include "zqs/termmodel/keycodes.h"
#include "zqs/termmodel/keyqueue.h"
#include "zqs/termmodel/linedrawglyphs.h"
#include "zqs/windows/initwx.h"
#include "zqs/windows/screenactions.h"

#include <wx/filename.h>
#include <wx/image.h>
#include <wx/menu.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

namespace zq::testing {
namespace {

using namespace zq::client;

void pumpFor(int milliseconds)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (std::chrono::steady_clock::now() < end) {
        pumpClientEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

std::string artifactPath(const std::string& name)
{
    const std::string dir = std::string(ZQ_BIN_DIR) + "/../test-artifacts/client";
    wxFileName::Mkdir(dir, wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL);
    return dir + "/" + name;
}

wxImage grab(const wxRect& r)
{
    std::vector<std::uint8_t> rgb = grabScreenRgb(r.x, r.y, r.width, r.height);
    if (r.width <= 0 || r.height <= 0 || rgb.size() != std::size_t(r.width) * std::size_t(r.height) * 3)
        return wxImage();
    wxImage image(r.width, r.height);
    std::copy(rgb.begin(), rgb.end(), image.GetData());
    return image;
}

// Pixels of a row of the image that differ from its top-left pixel.
int inkInRow(const wxImage& image, int y)
{
    const unsigned char* d = image.GetData();
    int ink = 0;
    for (int x = 0; x < image.GetWidth(); ++x)
        if (std::memcmp(d + 3 * (y * image.GetWidth() + x), d, 3) != 0)
            ++ink;
    return ink;
}

int inkPixels(const wxImage& image)
{
    int ink = 0;
    for (int y = 0; y < image.GetHeight(); ++y)
        ink += inkInRow(image, y);
    return ink;
}

// Rows of the image with ink across nine tenths of their width or more.
int fullInkRows(const wxImage& image)
{
    int rows = 0;
    for (int y = 0; y < image.GetHeight(); ++y)
        rows += inkInRow(image, y) >= image.GetWidth() * 9 / 10;
    return rows;
}

// Bright white on blue (colour indexes 15 and 1).
AttributeEntry whiteOnBlue()
{
    AttributeEntry entry;
    entry.attribute = 0x1F;
    return entry;
}

// The cell size pair of a frame of its own: none given.
constexpr std::uint8_t NO_CELL_SIZE[8] = {};

struct OpenRequest {
    int number = 1;
    int parent = -1;
    float row = 0, column = 0, rows = 1, columns = 1;
    char border = 0;
    std::string caption;
    int options = 0;
};

class ScreenWindowsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        resetTerminal();
        resetDispatcherState();
        resetKeyLayer();
        resetTerminalCore();
        installTerminalDispatcher();
        keyQueueHooks().beep = [] {};
        setStartupMessageBox([](const std::string&) {});
        initTerminalDefaults(clientFieldsConfig());
        openMainWindow();
        openWindow({0, -1, 0, 0, 25, 80, 0, ""});
    }
    void TearDown() override
    {
        nestedScreenWindowMode() = false;
        clientFieldsConfig().fieldBreakMinimumSpaces = 0;
        destroyTerminalFrames();
        pumpFor(50);
        setStartupMessageBox(nullptr);
        terminalSession().sessionFlags = 0;
    }

    static void openMainWindow(int sessionFlags = CONFIG_GUI_CONSOLE)
    {
        WindowBlock window;
        window.geometry[1] = {25, 80};
        auto block = encodeRecord(window);
        hostSends(MAINWINDOW_CALL, {remoteInt(0), remoteInt(0), remoteInt(25), remoteInt(80), remoteText(""),
                                    remoteInt(0), remoteInt(16), remoteInt(8), remoteInt(0),
                                    remoteBytes(block->data(), 63), remoteInt(sessionFlags), remoteNull()});
        mainWinTerm()->Show();
        pumpFor(200);
    }

    // SCREEN_OPEN_CALL as the interpreter sends it; the window block back.
    static WindowBlock openWindow(const OpenRequest& r)
    {
        WindowBlock window;
        window.ufnbr = r.number;
        window.geometry[0] = {r.row, r.column};
        window.geometry[1] = {r.rows, r.columns};
        window.geometry[2] = {r.row, r.column};
        window.options[WINDOW_OPTION_BORDER_CHAR] = std::uint8_t(r.border);
        window.attribute = whiteOnBlue();
        auto block = encodeRecord(window);
        AttributeEntry caption = whiteOnBlue();
        auto attribute = encodeRecord(caption);
        // The text part's border characters and caption.
        const std::string screenData = r.border ? "\xC9\xCD\xBB\xBA\xBA\xC8\xCD\xBC" + r.caption : std::string();
        recordingHost().sent.clear();
        hostSends(SCREEN_OPEN_CALL,
                  {remoteBytes(block->data(), 63), remoteInt(r.parent), remoteInt(0), remoteBytes(attribute->data(), 16),
                   r.border ? remoteText(screenData.c_str()) : remoteNull(),
                   r.caption.empty() ? remoteNull() : remoteText(r.caption.c_str()), remoteNull(), remoteNull(),
                   remoteNull(), remoteNull(), remoteNull(), remoteInt(r.options), remoteNull(),
                   remoteBytes(NO_CELL_SIZE, 8), remoteInt(0), remoteNull()});
        WindowBlock back;
        for (const SentPacket& p : recordingHost().sent)
            if (p.code == SCREEN_OPEN_RET)
                decodeRecord(p.args.bytesAt(0), p.args.bytesLength(0), back);
        pumpFor(100);
        return back;
    }

    // The window-close screen action on a window's stored block.
    static void closeWindow(int number)
    {
        ScreenWindowChannel* channel = findWindowChannel(number);
        ASSERT_NE(channel, nullptr);
        auto block = encodeRecord(channel->block);
        PositionPair at;
        auto position = encodeRecord(at);
        hostSends(SCREEN_CALL, {remoteBytes(block->data(), 63), remoteInt(SCREEN_CLOSE_WINDOW),
                                remoteBytes(position->data(), 8), remoteInt(0), remoteInt(0), remoteNull(),
                                remoteInt(0), remoteNull()});
        pumpFor(50);
    }

    static ScreenChain& chain() { return *currentScreenChain(); }

    // A label of field output in a window, shown with its text.
    static term::LinkedScreenControl* showLabel(int window, float row, float column, const std::string& text)
    {
        term::ControlSpec spec;
        spec.channel = window;
        spec.screenNum = window;
        spec.row = row;
        spec.column = column;
        spec.width = float(text.size());
        spec.height = 1;
        spec.displayLength = float(text.size());
        spec.datalen = int(text.size());
        spec.controlType = term::CONTROL_LABEL;
        auto* label = new term::LinkedScreenControl(chain().controls, spec);
        label->setData(text.data(), int(text.size()));
        label->showControl();
        label->applyAttributes(whiteOnBlue());
        label->displayData();
        return label;
    }

    // "row,column:text" of a window's controls, by column.
    static std::vector<std::string> textsOf(int window)
    {
        std::vector<term::LinkedScreenControl*> found =
            chain().controls.collect([&](const term::LinkedScreenControl& c) { return c.screenNum == window; });
        std::sort(found.begin(), found.end(), [](auto* a, auto* b) { return a->column < b->column; });
        std::vector<std::string> out;
        for (term::LinkedScreenControl* c : found)
            out.push_back(std::to_string(int(c->row)) + "," + std::to_string(int(c->column)) + ":" + c->data.text() +
                          (c->nativeControl ? "" : " (no control)"));
        return out;
    }

    static int tabContainers()
    {
        int n = 0;
        for (zqSizedArea* area : chain().secondFixedWindow->areas())
            n += dynamic_cast<TabContainerWindow*>(area) != nullptr;
        return n;
    }
};

struct Cells {
    float row, column, width, height;
    bool operator==(const Cells&) const = default;
};

Cells absoluteOf(ScreenWindow* w)
{
    Cells c{};
    w->absoluteCellRect(c.row, c.column, c.width, c.height);
    return c;
}

TEST_F(ScreenWindowsTest, BorderedWindowDrawsItsCaptionInsideItsParent)
{
    openWindow({1, 0, 3, 5, 8, 40, 'S', "Orders & Co"});
    ScreenWindow* window = findGuiScreenWindow(1);
    ASSERT_NE(window, nullptr);
    ASSERT_NE(window->inner(), nullptr);
    EXPECT_EQ(window->kind(), ScreenWindow::OUTER);
    // The outer part takes the border's cells; the contents are the window's
    // own cells, under the inner part's window number.
    const term::ScreenControl* outer = window->screenControl();
    EXPECT_EQ((Cells{outer->row, outer->column, outer->width, outer->height}), (Cells{2, 4, 42, 10}));
    EXPECT_EQ(window->inner()->screenControl()->screenNum, term::WINDOW_INNER_PART);
    EXPECT_EQ(absoluteOf(window), (Cells{3, 5, 40, 8}));
    // The ampersand stays one ampersand on the screen.
    ASSERT_NE(window->captionBox(), nullptr);
    EXPECT_EQ(window->captionBox()->GetLabelText(), "Orders & Co");
    EXPECT_EQ(window->captionText(), "Orders & Co");
    EXPECT_TRUE(window->captionBox()->HasFlag(wxBORDER_DOUBLE));

    // The contents lie inside the border on the screen, and the border shows.
    pumpFor(300);
    const wxRect outerRect = window->GetScreenRect();
    const wxRect innerRect = window->inner()->GetScreenRect();
    EXPECT_TRUE(outerRect.Contains(innerRect.GetTopLeft())) << innerRect.x << "," << innerRect.y;
    EXPECT_GT(innerRect.y, outerRect.y);
    const wxImage shot = grab(outerRect);
    ASSERT_TRUE(shot.IsOk());
    shot.SaveFile(artifactPath("screenwindow_bordered.png"), wxBITMAP_TYPE_PNG);
    const int cellHeight = chain().secondFixedWindow->cellHeight();
    int captionInk = 0;
    for (int y = 0; y < std::min(cellHeight, shot.GetHeight()); ++y)
        captionInk += inkInRow(shot, y);
    EXPECT_GT(captionInk, 20) << "no caption or border on the top row";
}

TEST_F(ScreenWindowsTest, CaptionSignsChooseTheAlignment)
{
    struct Case {
        const char* sent;
        const char* shown;
        long alignment;
    };
    for (const Case& c : {Case{"<Left", "Left", wxALIGN_LEFT}, Case{">Right", "Right", wxALIGN_RIGHT},
                          Case{"Mid<", "Mid<", wxALIGN_CENTRE_HORIZONTAL}}) {
        openWindow({1, 0, 2, 2, 4, 20, 'D', c.sent});
        ScreenWindow* window = findGuiScreenWindow(1);
        ASSERT_NE(window, nullptr) << c.sent;
        ASSERT_NE(window->captionBox(), nullptr);
        EXPECT_EQ(window->captionBox()->GetLabelText(), c.shown);
        EXPECT_FALSE(window->captionBox()->HasFlag(wxBORDER_DOUBLE)) << c.sent;
        const long style = window->captionBox()->GetWindowStyleFlag();
        EXPECT_EQ(style & (wxALIGN_RIGHT | wxALIGN_CENTRE_HORIZONTAL), c.alignment) << c.sent;
        closeWindow(1);
        EXPECT_EQ(findGuiScreenWindow(1), nullptr);
    }
}

TEST_F(ScreenWindowsTest, NestedWindowsAddTheirParentsCells)
{
    openWindow({1, 0, 3, 5, 10, 40, 'S', "Outer"});
    openWindow({2, 1, 2, 4, 3, 10, 0, ""});
    openWindow({3, 2, 1, 1, 1, 5, 0, ""});
    ScreenWindow* outer = findGuiScreenWindow(1);
    ScreenWindow* middle = findGuiScreenWindow(2);
    ScreenWindow* inner = findGuiScreenWindow(3);
    ASSERT_TRUE(outer && middle && inner);
    EXPECT_EQ(absoluteOf(middle), (Cells{5, 9, 10, 3}));
    EXPECT_EQ(absoluteOf(inner), (Cells{6, 10, 5, 1}));
    // On the screen each lies inside the one it opened in.
    pumpFor(200);
    EXPECT_TRUE(outer->inner()->GetScreenRect().Contains(middle->GetScreenRect()));
    EXPECT_TRUE(middle->GetScreenRect().Contains(inner->GetScreenRect()));
    const wxSize cell(chain().secondFixedWindow->cellWidth(), chain().secondFixedWindow->cellHeight());
    EXPECT_EQ(inner->GetScreenRect().x - middle->GetScreenRect().x, cell.GetWidth());
    EXPECT_EQ(inner->GetScreenRect().y - middle->GetScreenRect().y, cell.GetHeight());

    // Closing a window leaves the others.
    closeWindow(3);
    EXPECT_EQ(findGuiScreenWindow(3), nullptr);
    EXPECT_EQ(findGuiScreenWindow(2), middle);
}

TEST_F(ScreenWindowsTest, FieldOutputInAWindowShowsAsLabelsAndLineDrawings)
{
    openWindow({1, 0, 3, 5, 8, 40, 'S', "Totals"});
    ScreenWindow* window = findGuiScreenWindow(1);
    ASSERT_NE(window, nullptr);
    clientFieldsConfig().fieldBreakMinimumSpaces = 3;

    term::ControlSpec spec;
    spec.channel = 1;
    spec.screenNum = 1;
    spec.row = 2;
    spec.column = 1;
    spec.width = 30;
    spec.height = 1;
    spec.displayLength = 30;
    spec.controlType = term::CONTROL_LABEL;
    const std::string text = "Total:   \xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4   Sum";
    spec.datalen = int(text.size());
    auto* field = new term::LinkedScreenControl(chain().controls, spec);
    field->setData(text.data(), int(text.size()));
    field->showControl();
    term::ScreenControl* first = term::splitFieldOutput(field);
    ASSERT_NE(first, nullptr);
    // As field output is shown: the pieces, text pieces first.
    for (term::ScreenControl* p = first; p; p = p->linkedNext())
        if (p->textPiece)
            p->showControl();
    for (term::ScreenControl* p = first; p; p = p->linkedNext())
        p->showControl();
    first->applyAttributes(whiteOnBlue());
    for (term::ScreenControl* p = first; p; p = p->linkedNext())
        p->displayData();
    pumpFor(300);

    std::vector<int> types;
    term::ScreenControl* line = nullptr;
    for (term::ScreenControl* p = first; p; p = p->linkedNext()) {
        types.push_back(p->controlType);
        ASSERT_NE(p->nativeControl, nullptr) << "piece at column " << p->column;
        if (p->controlType == term::CONTROL_LINE_DRAW)
            line = p;
    }
    EXPECT_EQ(types, (std::vector<int>{3, 3, 8, 3, 3}));
    auto* total = dynamic_cast<zqNativeLabel*>(first->nativeControl);
    ASSERT_NE(total, nullptr);
    EXPECT_EQ(total->text(), "Total:");
    EXPECT_EQ(first->alignment, term::ALIGN_RIGHT);
    ASSERT_NE(line, nullptr);
    auto* drawing = dynamic_cast<zqNativeLineDrawControl*>(line->nativeControl);
    ASSERT_NE(drawing, nullptr);
    // Both sit in the window's contents.
    EXPECT_EQ(total->holder(), window->contents());
    EXPECT_EQ(drawing->holder(), window->contents());

    // On the screen: ink where the label's text is, and the line drawing is
    // one horizontal stroke across its cells.
    const wxImage whole = grab(window->GetScreenRect());
    whole.SaveFile(artifactPath("screenwindow_field_output.png"), wxBITMAP_TYPE_PNG);
    const wxImage label = grab(total->screenRect());
    EXPECT_GT(inkPixels(label), 20);
    const wxImage stroke = grab(drawing->screenRect());
    ASSERT_TRUE(stroke.IsOk());
    const int fullRows = fullInkRows(stroke);
    EXPECT_GE(fullRows, 1) << "no horizontal line across the line drawing";
    EXPECT_LT(fullRows, stroke.GetHeight() / 2) << "the line drawing is filled, not a line";

    // Closing the window takes its controls.
    closeWindow(1);
    EXPECT_EQ(chain().controls.count(), 0);
}

// Line drawings and labels have no window of their own: the window they lie
// in (a screen window, or the session's area for window 0) paints them,
// paints them again when their text changes, and passes on the clicks that
// land on them.
TEST_F(ScreenWindowsTest, LineDrawingsAndLabelsArePaintedAndClickedThroughTheWindowTheyLieIn)
{
    openWindow({1, 0, 3, 5, 8, 40, 'S', "Lines"});
    ScreenWindow* window = findGuiScreenWindow(1);
    ASSERT_NE(window, nullptr);
    // The session's area holds the fields of a window without a screen
    // window of its own; window 0 has one here and covers the area, so
    // the drawing made there is not looked at.
    struct Case {
        int type;
        const char* text;
        int window;
        float row, column;
        wxWindow* holder;
        bool seen;
    };
    const char* const line = "\xC4\xC4\xC4\xC4\xC4\xC4";
    const Case cases[] = {
        {term::CONTROL_LINE_DRAW, line, 1, 2, 4, window->contents(), true},
        {term::CONTROL_LINE_DRAW, line, 0, 14, 50, chain().secondFixedWindow->canvas(), false},
        {term::CONTROL_LABEL, "Ledger", 1, 2, 4, window->contents(), true},
        {term::CONTROL_LABEL, "Ledger", 0, 14, 50, chain().secondFixedWindow->canvas(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("type " + std::to_string(c.type) + " in window " + std::to_string(c.window));
        term::ControlSpec spec;
        spec.channel = c.window;
        spec.screenNum = c.window;
        spec.row = c.row;
        spec.column = c.column;
        spec.width = spec.displayLength = 6;
        spec.height = 1;
        spec.datalen = 6;
        spec.hotKey = 0x0500;
        spec.controlType = c.type;
        auto* field = new term::LinkedScreenControl(chain().controls, spec);
        const auto show = [&](const char* text) {
            field->setData(text, 6);
            field->displayData();
            pumpFor(300);
        };
        if (c.seen)
            field->showControl();
        else
            createNativeControl(nullptr, chain().secondFixedWindow, *field);
        field->applyAttributes(whiteOnBlue());
        show(c.text);
        auto* drawing = dynamic_cast<zqPaintedControl*>(field->nativeControl);
        ASSERT_NE(drawing, nullptr);
        EXPECT_EQ(drawing->window(), nullptr);
        EXPECT_EQ(drawing->holder(), c.holder);

        if (c.seen) {
            const wxImage stroke = grab(drawing->screenRect());
            ASSERT_TRUE(stroke.IsOk());
            if (c.type == term::CONTROL_LINE_DRAW)
                EXPECT_GE(fullInkRows(stroke), 1) << "no line across the drawing";
            else
                EXPECT_GT(inkPixels(stroke), 20) << "no text on the label";
            show("      ");
            EXPECT_EQ(inkPixels(grab(drawing->screenRect())), 0) << "the ink stays after its text went";
        }

        // A press on the drawing queues its hot key; one beside it does not.
        const wxRect r = drawing->area();
        const auto pressAt = [&](const wxPoint& at) {
            resetKeyLayer();
            wxMouseEvent press(wxEVT_LEFT_DOWN);
            press.SetPosition(at);
            press.SetEventObject(c.holder);
            c.holder->GetEventHandler()->ProcessEvent(press);
            std::vector<int> keys;
            for (int k; (k = readKeyFromQueue(true)) != KEY_NONE;)
                keys.push_back(k);
            return std::count(keys.begin(), keys.end(), 0x0500);
        };
        EXPECT_EQ(pressAt({r.x + 2, r.y + r.height / 2}), 1);
        EXPECT_EQ(pressAt({r.GetRight() + 2 * r.height, r.y + r.height / 2}), 0);

        // The window shows the drawing's tool tip while the pointer is
        // over it, and its own again after.
        field->setToolTip("Box lines");
        const auto moveTo = [&](const wxPoint& at) {
            wxMouseEvent move(wxEVT_MOTION);
            move.SetPosition(at);
            move.SetEventObject(c.holder);
            c.holder->GetEventHandler()->ProcessEvent(move);
            return c.holder->GetToolTipText();
        };
        const wxString own = c.holder->GetToolTipText();
        EXPECT_EQ(moveTo({r.x + 2, r.y + r.height / 2}), "Box lines");
        EXPECT_EQ(moveTo({r.GetRight() + 2 * r.height, r.y + r.height / 2}), own);
        field->removeFromSession();
        EXPECT_FALSE(holdsPaintedControls(*c.holder));
    }

    // Closing the window takes the drawings in it along.
    term::ControlSpec spec;
    spec.channel = spec.screenNum = 1;
    spec.row = 1;
    spec.width = spec.displayLength = 3;
    spec.height = 1;
    spec.datalen = 3;
    spec.controlType = term::CONTROL_LINE_DRAW;
    auto* field = new term::LinkedScreenControl(chain().controls, spec);
    field->setData("\xCD\xCD\xCD", 3);
    field->showControl();
    field->displayData();
    ASSERT_NE(dynamic_cast<zqNativeLineDrawControl*>(field->nativeControl), nullptr);
    closeWindow(1);
    EXPECT_EQ(chain().controls.count(), 0);
}

// Shades and blocks in a run of box characters show in the field's
// foreground whatever the line-draw mode: the strip draws only the lines
// (as on the text screen), and a block cell must not come out blank.
TEST_F(ScreenWindowsTest, ShadesAndBlocksOfALineDrawingShowInEveryMode)
{
    openWindow({1, 0, 3, 5, 8, 40, 'S', "Blocks"});
    ASSERT_NE(findGuiScreenWindow(1), nullptr);
    const int kept = clientFieldsConfig().lineDrawKind;
    for (const int mode : {int(term::LINE_DRAW_OFF), int(term::LINE_DRAW_THINRAISED), int(term::LINE_DRAW_THINSUNK)}) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        clientFieldsConfig().lineDrawKind = mode;
        term::ControlSpec spec;
        spec.channel = spec.screenNum = 1;
        spec.row = 2;
        spec.column = 4;
        spec.width = spec.displayLength = 4;
        spec.height = 1;
        spec.datalen = 4;
        spec.controlType = term::CONTROL_LINE_DRAW;
        auto* field = new term::LinkedScreenControl(chain().controls, spec);
        field->showControl();
        field->applyAttributes(whiteOnBlue());
        // A line, a light shade and two full blocks.
        field->setData("\xC4\xB0\xDB\xDB", 4);
        field->displayData();
        pumpFor(300);
        auto* drawing = dynamic_cast<zqNativeLineDrawControl*>(field->nativeControl);
        ASSERT_NE(drawing, nullptr);
        const wxImage shown = grab(drawing->screenRect());
        ASSERT_TRUE(shown.IsOk());
        // The two block cells, the right half of the drawing, are white.
        int white = 0;
        for (int y = 0; y < shown.GetHeight(); ++y)
            for (int x = shown.GetWidth() / 2; x < shown.GetWidth(); ++x)
                white += shown.GetRed(x, y) == 255 && shown.GetGreen(x, y) == 255 && shown.GetBlue(x, y) == 255;
        EXPECT_GE(white, shown.GetWidth() / 2 * shown.GetHeight() * 9 / 10) << "the blocks are not drawn";
        field->removeFromSession();
    }
    clientFieldsConfig().lineDrawKind = kept;
    closeWindow(1);
}

// In a text-mode session a window is the text screen's only: no screen
// window, no controls.
TEST_F(ScreenWindowsTest, TextModeSessionsOpenNoScreenWindow)
{
    destroyTerminalFrames();
    pumpFor(50);
    terminalSession().sessionFlags = 0;
    openMainWindow(0);
    ASSERT_FALSE(chain().consoleMode());
    openWindow({1, 0, 3, 5, 8, 40, 'S', "Orders"});
    EXPECT_NE(findWindowChannel(1), nullptr);
    EXPECT_EQ(findGuiScreenWindow(1), nullptr);
    EXPECT_TRUE(chain().screenWindows.empty());
}

// A window without a parent other than window 0 is a frame of its own,
// titled by its caption; without a position it opens at the main frame's
// corner, and without a cell size its cells are 12 x 24 pixels.
TEST_F(ScreenWindowsTest, WindowWithoutAParentOpensInAFrameOfItsOwn)
{
    openWindow({5, -1, 9999, 9999, 4, 20, 0, "Own frame"});
    ScreenWindow* window = findGuiScreenWindow(5);
    ASSERT_NE(window, nullptr);
    auto* frame = dynamic_cast<AlternateTerm*>(window->frame());
    ASSERT_NE(frame, nullptr);
    EXPECT_NE(frame, static_cast<wxFrame*>(mainWinTerm()));
    EXPECT_EQ(frame->GetTitle(), "Own frame");
    EXPECT_EQ(frame->contentWindow, window);
    EXPECT_EQ(frame->GetClientSize(), wxSize(20 * 12, 4 * 24));
    const wxPoint corner = mainWinTerm()->GetScreenPosition();
    EXPECT_LE(std::abs(frame->GetScreenPosition().x - corner.x), 40);
    EXPECT_LE(std::abs(frame->GetScreenPosition().y - corner.y), 80);

    // Closing the window closes its frame.
    closeWindow(5);
    pumpFor(100);
    EXPECT_EQ(findGuiScreenWindow(5), nullptr);
    EXPECT_EQ(std::find(wxTopLevelWindows.begin(), wxTopLevelWindows.end(), frame), wxTopLevelWindows.end());
}

// A frame of its own has a bar and a menu of its own: Preferences at
// first (without touching the last choice), the program's menu when a
// request names the window or a window inside it, its commands reaching
// that menu; window 0's menu stays as it was.
TEST_F(ScreenWindowsTest, FrameOfItsOwnHasItsOwnMenu)
{
    const auto titles = [](wxFrame* frame) {
        std::vector<std::string> out;
        wxMenuBar* bar = frame->GetMenuBar();
        for (size_t i = 0; bar && i < bar->GetMenuCount(); ++i)
            out.push_back(bar->GetMenuLabel(i).ToStdString());
        return out;
    };
    const auto choose = [](wxFrame* frame, int commandId) {
        wxCommandEvent event(wxEVT_MENU, commandId);
        event.SetEventObject(frame);
        frame->ProcessWindowEvent(event);
    };
    resetSessionMenu();
    setLastMenuSelection(4);

    openWindow({5, -1, 9999, 9999, 4, 20, 0, "Own frame"});
    openWindow({6, 5, 1, 1, 2, 10, 0, ""});
    auto* frame = dynamic_cast<AlternateTerm*>(findGuiScreenWindow(5)->frame());
    ASSERT_NE(frame, nullptr);
    MenuFrame* own = menuFrameOf(frame->fixedWindow());
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(own->state(), MenuFrame::DEFAULT_MENU);
    EXPECT_EQ(titles(frame), (std::vector<std::string>{"&Preferences"}));
    EXPECT_EQ(getLastMenuSelection(), 4) << "a new frame keeps the last choice";
    EXPECT_EQ(menuForWindow(5), own);
    EXPECT_EQ(menuForWindow(6), own) << "a window inside the frame";
    EXPECT_EQ(menuForWindow(0), sessionMainMenu());
    EXPECT_NE(sessionMainMenu(), own);

    const auto t = serializedStrings({"&Orders", "  &New order"});
    const auto d = serializedStrings({"", "NEWORDER"}), st = serializedStrings({"", "E"});
    hostSends(MENUDISPLAY_CALL, {remoteInt(6), remoteBytes(t.data(), std::int32_t(t.size())),
                                 remoteBytes(d.data(), std::int32_t(d.size())),
                                 remoteBytes(st.data(), std::int32_t(st.size()))});
    EXPECT_EQ(own->state(), MenuFrame::PROGRAM_MENU);
    EXPECT_EQ(titles(frame), (std::vector<std::string>{"&Orders"}));
    EXPECT_EQ(titles(mainWinTerm()), (std::vector<std::string>{"&Preferences"}));
    EXPECT_EQ(sessionMainMenu()->state(), MenuFrame::DEFAULT_MENU);

    // The frame's command goes to its menu; the same id on the main frame
    // finds no item there.
    while (readKeyFromQueue(true) != KEY_NONE) {
    }
    choose(mainWinTerm(), 6042);
    EXPECT_EQ(readKeyFromQueue(true), KEY_NONE);
    choose(frame, 6042);
    EXPECT_EQ(readKeyFromQueue(true), KEY_MENU_CHOSEN);
    EXPECT_EQ(getLastMenuSelection(), 1);
    EXPECT_EQ(getMenuItemData(MENU_LAST_CHOSEN), std::optional<std::string>("NEWORDER"));
    closeWindow(6);
    closeWindow(5);
}

// With nested screen windows a window shows what lay beneath it until it
// writes over it, and leaves its own text behind when it closes.
TEST_F(ScreenWindowsTest, NestedModeCopiesTextUnderAnOpeningWindowAndLeavesItsOwnWhenItCloses)
{
    nestedScreenWindowMode() = true;
    openWindow({1, 0, 2, 2, 10, 40, 0, ""});
    showLabel(1, 3, 5, "ABCDEFGHIJKLMNOPQRST");  // cells 7-26 of screen row 5
    openWindow({2, 0, 4, 15, 4, 10, 0, ""});     // rows 4-7, columns 15-24
    EXPECT_EQ(textsOf(2), (std::vector<std::string>{"1,0:IJKLMNOPQR"}));
    EXPECT_EQ(textsOf(1), (std::vector<std::string>{"3,5:ABCDEFGHIJKLMNOPQRST"}));

    // Window 2 writes over the copy; closing it cuts the label around it and
    // leaves window 2's text in window 1.
    std::vector<term::LinkedScreenControl*> own =
        chain().controls.collect([](const term::LinkedScreenControl& c) { return c.screenNum == 2; });
    ASSERT_EQ(own.size(), 1u);
    own[0]->setData("0123456789", 10);
    own[0]->displayData();
    closeWindow(2);
    EXPECT_EQ(textsOf(1), (std::vector<std::string>{"3,5:ABCDEFGH", "3,13:0123456789", "3,23:ST"}));
    EXPECT_TRUE(textsOf(2).empty());
}

TEST_F(ScreenWindowsTest, NestedModePutsAFieldsControlInTheWindowOverItsCell)
{
    openWindow({1, 0, 2, 2, 10, 40, 0, ""});
    openWindow({2, 0, 4, 15, 4, 10, 0, ""});  // rows 4-7, columns 15-24
    auto fieldAt = [](float row, float column) {
        term::FieldRecord f;
        f.row = row;
        f.column = column;
        f.width = 5;
        f.datalen = 5;
        f.controlType = term::CONTROL_TEXT;
        f.window.number = 1;
        f.window.rows = 10;
        f.window.columns = 40;
        return f;
    };
    for (const bool nested : {false, true}) {
        nestedScreenWindowMode() = nested;
        // Window 1's row 3, column 14 is screen cell 5,16: window 2's 1,1.
        std::vector<term::FieldRecord> fields{fieldAt(3, 14)};
        FieldControlSet set(fields);
        ASSERT_EQ(createInitScreenControl(set, 0, false), 0);
        term::ScreenControl* made = set.controls[0];
        auto* native = dynamic_cast<zqNativeControl*>(made->nativeControl);
        ASSERT_NE(native, nullptr);
        ScreenWindow* holder = findGuiScreenWindow(nested ? 2 : 1);
        ASSERT_NE(holder, nullptr);
        EXPECT_EQ(made->screenNum, nested ? 2 : 1);
        EXPECT_EQ(made->row, nested ? 1 : 3);
        EXPECT_EQ(made->column, nested ? 1 : 14);
        EXPECT_EQ(native->window()->GetParent(), holder->contents());
        made->destroy();
    }
}

TEST_F(ScreenWindowsTest, TabPagesOfOneRectangleShareAContainerThatGoesWithTheLastPage)
{
    openWindow({1, 0, 3, 3, 10, 50, 0, ""});
    openWindow({2, 1, 2, 2, 6, 30, 0, "First", WINDOW_TAB_PAGE});
    openWindow({3, 1, 2, 2, 6, 30, 0, "Second", WINDOW_TAB_PAGE});
    ScreenWindow* first = findGuiScreenWindow(2);
    ScreenWindow* second = findGuiScreenWindow(3);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(tabContainers(), 1);
    ASSERT_NE(first->tabContainer(), nullptr);
    EXPECT_EQ(first->tabContainer(), second->tabContainer());
    EXPECT_EQ(first->tabContainer()->pageCount(), 2);
    // A page chosen by the program queues no key.
    resetKeyLayer();
    second->selectOwnTabPage();
    pumpFor(50);
    EXPECT_EQ(first->currentPageWindowNumber(), 3);
    EXPECT_EQ(keyQueue().count, 0);

    closeWindow(2);
    EXPECT_EQ(tabContainers(), 1);
    closeWindow(3);
    EXPECT_EQ(tabContainers(), 0);
}

} // namespace
} // namespace zq::testing
