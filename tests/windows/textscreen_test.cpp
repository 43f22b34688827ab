// The text-screen window and its painter on a (virtual) display: what the
// back buffer shows, the glyph caches and mouse presses over cells.
#include "zqs/client/dispatcher.h"
#include "zqs/client/remote.h"
#include "zqs/client/transfer.h"
#include "zqs/shared/actions.h"
#include "zqs/shared/remoteargs.h"
#include "zqs/termmodel/hostbinding.h"
#include "zqs/termmodel/keyqueue.h"
#include "zqs/windows/initwx.h"
#include "zqs/windows/linedraw.h"
#include "zqs/windows/painter.h"
#include "zqs/windows/textscreen.h"

#include <gtest/gtest.h>

#include <wx/dcmemory.h>
#include <wx/frame.h>
#include <wx/mstream.h>

#include <string>
#include <vector>

namespace zq::client {
namespace {

AttributeEntry word(std::uint32_t w)
{
    AttributeEntry e;
    e.attribute = w;
    return e;
}

wxColour pixel(const wxImage& image, int x, int y)
{
    return wxColour(image.GetRed(x, y), image.GetGreen(x, y), image.GetBlue(x, y));
}

// Pixels of a cell that differ from the colour.
int pixelsOtherThan(const wxImage& image, int cellX, int cellY, int w, int h, const wxColour& colour)
{
    int n = 0;
    for (int y = cellY; y < cellY + h; ++y)
        for (int x = cellX; x < cellX + w; ++x)
            n += pixel(image, x, y) != colour;
    return n;
}

struct QueuedKey {
    int code;
    float row, column;
};

std::vector<QueuedKey> drainKeys()
{
    std::vector<QueuedKey> keys;
    KeyQueue& q = keyQueue();
    while (q.count > 0) {
        keys.push_back({q.codes[q.readIndex], q.extra[q.readIndex].row, q.extra[q.readIndex].column});
        q.readIndex = (q.readIndex + 1) % KEY_QUEUE_SIZE;
        --q.count;
    }
    return keys;
}

class TextScreenTest : public ::testing::Test {
protected:
    wxFrame* frame = nullptr;
    TextScreenWindow* screen = nullptr;

    void SetUp() override
    {
        ASSERT_TRUE(initGuiLibrary());
        frame = new wxFrame(nullptr, wxID_ANY, "Text screen");
        screen = new TextScreenWindow(frame, 24, 80);
        screen->setCellSize(8, 16);
        screen->cells().setDefaultAttribute(word(0x07));
        screen->clearScreen();
        resetKeyLayer();
    }
    void TearDown() override
    {
        frame->Destroy();
        wxTheApp->ProcessIdle();
        EXPECT_NE(currentTextScreen(), screen);
    }

    void click(wxEventType type, int x, int y)
    {
        wxMouseEvent event(type);
        event.SetEventObject(screen);
        event.m_x = x;
        event.m_y = y;
        screen->GetEventHandler()->ProcessEvent(event);
    }
};

TEST_F(TextScreenTest, TextReachesTheCellsAndTheBackBuffer)
{
    EXPECT_EQ(currentTextScreen(), screen);
    screen->writeText(0, 0, "HELLO");
    EXPECT_EQ(screen->rowText(0).substr(0, 6), "HELLO ");
    wxImage shot = screen->screenshot();
    ASSERT_TRUE(shot.IsOk());
    EXPECT_EQ(shot.GetWidth(), 640);
    EXPECT_EQ(shot.GetHeight(), 384);
    const wxColour grey(192, 192, 192), black(0, 0, 0);
    EXPECT_GT(pixelsOtherThan(shot, 0, 0, 8, 16, black), 4);  // the H
    EXPECT_EQ(pixelsOtherThan(shot, 48, 0, 8, 16, black), 0); // a blank
    EXPECT_EQ(pixel(shot, 0, 0), black);

    screen->resizeCells(25, 81);
    EXPECT_EQ(screen->screenPixelSize(), wxSize(648, 400));
    EXPECT_EQ(screen->rowText(0).substr(0, 5), "HELLO");
    EXPECT_EQ(screen->screenshot().GetHeight(), 400);
}

TEST_F(TextScreenTest, ScrollingMovesThePixelsWithTheCells)
{
    TextCells& cells = screen->cells();
    const std::uint8_t block = 0xDB;
    cells.writeText(5, 10, 1, &block, word(0x0E), 0); // a yellow block
    const wxColour yellow(255, 255, 0), black(0, 0, 0);
    cells.scrollUp(1, 2, 8, 6, 20);
    wxImage shot = screen->screenshot();
    EXPECT_EQ(pixel(shot, 10 * 8 + 4, 4 * 16 + 8), yellow);
    EXPECT_EQ(pixel(shot, 10 * 8 + 4, 5 * 16 + 8), black);
    cells.scrollDown(2, 2, 8, 6, 20);
    shot = screen->screenshot();
    EXPECT_EQ(pixel(shot, 10 * 8 + 4, 6 * 16 + 8), yellow);
    EXPECT_EQ(pixel(shot, 10 * 8 + 4, 4 * 16 + 8), black);
    // Outside the rectangle nothing moved.
    cells.writeText(1, 10, 1, &block, word(0x0E), 0);
    cells.scrollUp(1, 2, 8, 6, 20);
    EXPECT_EQ(pixel(screen->screenshot(), 10 * 8 + 4, 1 * 16 + 8), yellow);
}

TEST_F(TextScreenTest, BoxCharactersAreLinesThatMeetTheirNeighbours)
{
    AttributeEntry white = word(0x0F);
    const std::uint8_t vertical = 0xB3, horizontal = 0xC4, corner = 0xC9;
    screen->cells().writeText(1, 0, 1, &vertical, white, 0);
    screen->cells().writeText(1, 1, 1, &horizontal, white, 0);
    screen->cells().writeText(1, 2, 1, &corner, white, 0);
    wxImage shot = screen->screenshot();
    const wxColour on(255, 255, 255);
    // The vertical line touches the top and bottom pixel rows of its cell.
    bool top = false, bottom = false;
    for (int x = 0; x < 8; ++x) {
        top |= pixel(shot, x, 16) == on;
        bottom |= pixel(shot, x, 31) == on;
    }
    EXPECT_TRUE(top);
    EXPECT_TRUE(bottom);
    // The horizontal one the left and right pixel columns.
    bool left = false, right = false;
    for (int y = 16; y < 32; ++y) {
        left |= pixel(shot, 8, y) == on;
        right |= pixel(shot, 15, y) == on;
    }
    EXPECT_TRUE(left);
    EXPECT_TRUE(right);
    // A double corner reaches the right and bottom edges only.
    int topEdge = 0, bottomEdge = 0;
    for (int x = 16; x < 24; ++x) {
        topEdge += pixel(shot, x, 16) == on;
        bottomEdge += pixel(shot, x, 31) == on;
    }
    EXPECT_EQ(topEdge, 0);
    EXPECT_EQ(bottomEdge, 2);
}

TEST_F(TextScreenTest, SunkenFieldsAndDropButtons)
{
    TextCells& cells = screen->cells();
    cells.setSunkenFields(true);
    cells.writeText(2, 4, std::string("abc"), word(0x100 | 0x70), 0);
    wxImage shot = screen->screenshot();
    // Frame rows of the field (terminal default entry: console greys).
    EXPECT_EQ(pixel(shot, 40, 32), wxColour(128, 128, 128));
    EXPECT_EQ(pixel(shot, 40, 33), wxColour(0, 0, 0));
    EXPECT_EQ(pixel(shot, 40, 47), wxColour(255, 255, 255));
    // Its left edge reaches two pixels into the cell before it.
    EXPECT_EQ(pixel(shot, 30, 36), wxColour(128, 128, 128));
    // A plain write next to it leaves that edge in place.
    cells.writeText(2, 3, std::string("x"), word(0x07), 0);
    shot = screen->screenshot();
    EXPECT_EQ(pixel(shot, 30, 36), wxColour(128, 128, 128));

    // Without the setting the same cells are plain.
    cells.setSunkenFields(false);
    shot = screen->screenshot();
    EXPECT_EQ(pixel(shot, 33, 32), wxColour(192, 192, 192));

    cells.placeDropButton(5, 10, word(0x70), 0x4100);
    shot = screen->screenshot();
    // One button over both cells: its arrow in the middle, its bevel's
    // highlight on the left (terminal default entry).
    EXPECT_EQ(pixel(shot, 87, 87), wxColour(192, 192, 192));
    EXPECT_EQ(pixel(shot, 81, 86), wxColour(255, 255, 255));
}

TEST_F(TextScreenTest, MousePressesBecomeKeys)
{
    TextCells& cells = screen->cells();
    cells.writeText(3, 5, std::string("ok"), word(0x07), 0x3B00);
    cells.placeDropButton(4, 20, word(0x70), 0x4100);
    const std::uint8_t button = DROP_BUTTON_CHAR;
    cells.writeText(6, 30, 1, &button, word(0x70), 0);

    click(wxEVT_LEFT_DOWN, 5 * 8 + 2, 3 * 16 + 3);
    click(wxEVT_LEFT_DOWN, 0, 0);
    click(wxEVT_RIGHT_DOWN, 9, 17);
    click(wxEVT_LEFT_DCLICK, 9, 17);
    click(wxEVT_LEFT_UP, 9, 17);
    click(wxEVT_MOTION, 9, 17);
    // The second cell of the drop button: reported at the field's last cell.
    click(wxEVT_LEFT_DOWN, 21 * 8 + 1, 4 * 16 + 1);
    // A drop-button cell without a click code is a plain press.
    click(wxEVT_LEFT_DOWN, 30 * 8, 6 * 16);
    std::vector<QueuedKey> keys = drainKeys();
    ASSERT_EQ(keys.size(), 7u);
    EXPECT_EQ(keys[0].code, 0x3B00);
    EXPECT_EQ(keys[0].row, 3);
    EXPECT_EQ(keys[0].column, 5);
    EXPECT_EQ(keys[1].code, KEY_LEFT_PRESS);
    EXPECT_EQ(keys[2].code, KEY_RIGHT_PRESS);
    EXPECT_EQ(keys[2].column, 1);
    EXPECT_EQ(keys[3].code, KEY_LEFT_DOUBLE);
    EXPECT_EQ(keys[4].code, KEY_DROP_BUTTON);
    EXPECT_EQ(keys[4].column, 19);
    EXPECT_EQ(keys[5].code, 0x4100);
    EXPECT_EQ(keys[5].column, 19);
    EXPECT_EQ(keys[6].code, KEY_LEFT_PRESS);
    EXPECT_EQ(keys[6].column, 30);
    EXPECT_TRUE(screenMouseClicked());
}

TEST_F(TextScreenTest, CaretFollowsTheCursorShape)
{
    screen->setCellSize(10, 26);
    screen->cells().setCursorShape(0x0B0C);
    screen->setCaret(1, 2);
    wxImage shot = screen->screenshot();
    const wxColour grey(192, 192, 192), black(0, 0, 0);
    EXPECT_EQ(pixel(shot, 25, 26 + 21), black);
    EXPECT_EQ(pixel(shot, 25, 26 + 22), grey);
    EXPECT_EQ(pixel(shot, 25, 26 + 24), grey);
    EXPECT_EQ(pixel(shot, 25, 26 + 25), black);
    screen->cells().showCaret(false);
    EXPECT_EQ(pixel(screen->screenshot(), 25, 26 + 22), black);
}

int g_pictureRequests = 0;

// The interpreter's side of the picture request: a strip whose tile for
// 0xC4 is a dark bar on the light grey that becomes the cell background.
void answerPictures(SocketPacket* packet)
{
    if (packet->getMessageId() != GET_SYSTEM_PICTURE_CALL)
        return;
    ++g_pictureRequests;
    wxImage strip(288, 12);
    strip.SetRGB(wxRect(0, 0, 288, 12), 192, 192, 192);
    strip.SetRGB(wxRect(6 * (0xC4 - 0xB0), 4, 6, 4), 0, 0, 0);
    wxMemoryOutputStream out;
    strip.SaveFile(out, wxBITMAP_TYPE_PNG);
    std::vector<std::uint8_t> bytes(out.GetSize());
    out.CopyTo(bytes.data(), bytes.size());
    RemoteArgs args;
    fillRemoteArgs(args, {remoteBytes(bytes.data(), std::int32_t(bytes.size())), remoteInt(0)});
    std::unique_ptr<SocketPacket> reply(buildRemotePacket(GET_SYSTEM_PICTURE_RET, args, 0));
    transferMessage(reply.get());
}

// The screen draws box lines in the terminal's line-draw mode from the strip
// the field controls use: the picture of a picture mode (asked of the
// interpreter once per mode) recoloured for the cell background, grooves in
// the thin modes with white and dark grey exchanged, the system 3D colours on
// the system face colour. Shades and blocks stay blocks in the cell's
// colours. Shutting the terminal down forgets the picture and the mode, so
// the next session asks again.
TEST_F(TextScreenTest, LineDrawModesShareTheFieldControlsStripAndRecolouring)
{
    resetHostBindingForTest();
    resetTransport();
    transport().versionMatched = true;
    initTransferFunctions(answerPictures);
    setRemoteDispatcher(nullptr);
    installTerminalDispatcher();
    g_pictureRequests = 0;

    const std::uint8_t line = 0xC4, block = 0xDB;
    screen->cells().writeText(0, 0, 1, &line, word(0x1F), 0);
    screen->cells().writeText(0, 2, 1, &block, word(0x1E), 0);
    screen->cells().writeText(1, 0, 1, &line, word(0x2000), 0);
    const wxColour blue(0, 0, 128), black(0, 0, 0), white(255, 255, 255), darkGrey(128, 128, 128),
        yellow(255, 255, 0);
    struct Case {
        int mode;
        wxColour above, below;  // the two lines of the 8 x 16 cell (rows 7 and 8) on blue
        int requests;           // pictures asked for so far
    } cases[] = {
        {1, black, black, 1},           // the picture's bar, rows 4-7 of 12
        {3, darkGrey, white, 1},        // thin sunken: dark over light
        {4, white, darkGrey, 1},        // thin raised: light over dark
        {2, black, black, 2},           // a new picture mode asks again
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        screen->setLineDrawStyle(c.mode);
        EXPECT_EQ(screen->loadLineDrawBitmaps(), 0);
        EXPECT_EQ(screen->loadLineDrawBitmaps(), 0);
        EXPECT_EQ(g_pictureRequests, c.requests);
        const wxImage shot = screen->screenshot();
        EXPECT_EQ(pixel(shot, 3, 0), blue) << "light grey became the background";
        EXPECT_EQ(pixel(shot, 3, 7), c.above);
        EXPECT_EQ(pixel(shot, 3, 8), c.below);
        EXPECT_EQ(pixel(shot, 0, 7), c.above) << "the line's ends in the pen's own colour";
        EXPECT_EQ(pixel(shot, 7, 8), c.below) << "the line's ends in the pen's own colour";
        EXPECT_EQ(pixel(shot, 2 * 8 + 4, 8), yellow) << "a block stays a block";
    }
    // On the system face the thin raised grooves take the system 3D colours.
    screen->setLineDrawStyle(4);
    screen->loadLineDrawBitmaps();
    const wxImage face = screen->screenshot();
    EXPECT_EQ(pixel(face, 3, 16 + 0), colourTableEntry(20));
    EXPECT_EQ(pixel(face, 3, 16 + 7), colourTableEntry(26));
    EXPECT_EQ(pixel(face, 3, 16 + 8), colourTableEntry(27));

    // Mode off: lines in the cell's foreground colour, no grooves.
    screen->setLineDrawStyle(0);
    screen->loadLineDrawBitmaps();
    const wxImage off = screen->screenshot();
    EXPECT_EQ(pixel(off, 3, 0), blue);
    EXPECT_EQ(pixel(off, 3, 7), white);
    EXPECT_EQ(pixel(off, 3, 8), blue);

    // Shutdown: the picture and the mode are gone; the next session asks.
    screen->setLineDrawStyle(1);
    screen->loadLineDrawBitmaps();
    EXPECT_NE(lineDrawPicture(), nullptr);
    freeLineDrawPicture();
    EXPECT_EQ(lineDrawPicture(), nullptr);
    EXPECT_EQ(lineDrawMode(), 0);
    const int before = g_pictureRequests;
    auto* next = new TextScreenWindow(frame, 2, 10);
    next->setLineDrawStyle(1);
    EXPECT_EQ(next->loadLineDrawBitmaps(), 0);
    EXPECT_EQ(g_pictureRequests, before + 1);
    freeLineDrawPicture();
    initTransferFunctions(nullptr);
    resetTransport();
}

TEST(CharacterPainterTest, GlyphsAreRenderedOncePerSizeAndColours)
{
    ASSERT_TRUE(initGuiLibrary());
    TextCells cells(2, 10, word(0x07));
    cells.writeText(0, 0, std::string("aaaa"), word(0x07), 0);
    CharacterPainter painter;
    painter.setCellSize(8, 16);
    wxBitmap target(80, 32, 24);
    wxMemoryDC dc(target);
    painter.drawCells(dc, cells, 0, 0, 10, false, false);
    const int first = painter.renderedGlyphs();
    EXPECT_EQ(first, 2); // 'a' and the blank
    painter.drawCells(dc, cells, 0, 0, 10, false, false);
    EXPECT_EQ(painter.renderedGlyphs(), first);
    painter.setCellSize(9, 18);
    EXPECT_EQ(painter.renderedGlyphs(), 0);
    painter.drawCells(dc, cells, 0, 0, 4, false, false);
    EXPECT_EQ(painter.renderedGlyphs(), 1);


    // Line-draw glyphs come from a strip of the cell size: a new cell size
    // rebuilds it and the grooves follow the new middle of the cell; a new
    // mode rebuilds it too, and mode off goes back to drawn lines.
    setLineDrawSource(3, nullptr);
    auto grooves = [&](int w, int h) {
        painter.setCellSize(w, h);
        wxBitmap cell(w, h, 24);
        wxMemoryDC cdc(cell);
        painter.drawGlyph(cdc, 0, 0, 0xC4, word(0x10), false);
        cdc.SelectObject(wxNullBitmap);
        const wxImage shot = cell.ConvertToImage();
        std::vector<wxColour> column;
        for (int y = 0; y < h; ++y)
            column.push_back(pixel(shot, w / 2, y));
        return column;
    };
    const wxColour blue(0, 0, 128), darkGrey(128, 128, 128), white(255, 255, 255);
    const unsigned builds = painter.lineDrawBuilds();
    std::vector<wxColour> small = grooves(6, 12);
    EXPECT_EQ(painter.lineDrawBuilds(), builds + 1);
    EXPECT_EQ(small[5], darkGrey);
    EXPECT_EQ(small[6], white);
    EXPECT_EQ(small[0], blue);
    grooves(6, 12);
    EXPECT_EQ(painter.lineDrawBuilds(), builds + 1) << "same size, same strip";
    std::vector<wxColour> large = grooves(10, 24);
    EXPECT_EQ(painter.lineDrawBuilds(), builds + 2);
    EXPECT_EQ(large[11], darkGrey);
    EXPECT_EQ(large[12], white);
    EXPECT_EQ(large[5], blue);
    setLineDrawSource(4, nullptr);
    large = grooves(10, 24);
    EXPECT_EQ(painter.lineDrawBuilds(), builds + 3);
    EXPECT_EQ(large[11], white);
    EXPECT_EQ(large[12], darkGrey);
    setLineDrawSource(0, nullptr);
    large = grooves(10, 24);
    EXPECT_EQ(large[12], blue) << "no second line with the mode off";
    freeLineDrawPicture();
}

TEST(CharacterPainterTest, CodePageAndColours)
{
    ASSERT_TRUE(initGuiLibrary());
    EXPECT_EQ(cp437ToUnicode('A'), L'A');
    EXPECT_EQ(cp437ToUnicode(0xC9), L'\u2554');
    EXPECT_EQ(cp437ToUnicode(0x81), L'\u00FC');
    EXPECT_EQ(cp437ToUnicode(0x01), L'\u263A');
    EXPECT_EQ(foregroundColour(word(0x17)), wxColour(192, 192, 192));
    EXPECT_EQ(backgroundColour(word(0x17)), wxColour(0, 0, 128));
    AttributeEntry own = word(0x300000);
    own.foreground = 0x102030;
    own.background = 0xA0B0C0;
    EXPECT_EQ(foregroundColour(own), wxColour(0x10, 0x20, 0x30));
    EXPECT_EQ(backgroundColour(own), wxColour(0xA0, 0xB0, 0xC0));
    EXPECT_EQ(backgroundColour(word(0x3007)), colourTableEntry(20));
    EXPECT_EQ(foregroundColour(word(0x3470)), colourTableEntry(19));
}

} // namespace
} // namespace zq::client
