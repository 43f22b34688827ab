/*
 * Draws rows of text cells, with the sunken frames and drop buttons of fields, by rendering a
 * glyph once and copying it afterwards. drawCells splits a row into runs of one attribute, drawRun
 * places glyphs, buttons and frames, and drawGlyph copies one cell out of a strip of 256 glyphs
 * kept per colour pair, font choice and effects. renderGlyph fills a missing cell from the
 * line-draw strip, a drawn shape or the font. Strips are dropped when the cell size, a face name
 * or the line-draw strip changes, or when too many are held, so a reference to one must not
 * outlive such a call.
 */
#include "zqs/windows/painter.h"

#include "zqs/termmodel/colourtable.h"
#include "zqs/termmodel/textcells.h"
#include "zqs/windows/colours.h"
#include "zqs/windows/linedraw.h"

#include <wx/brush.h>
#include <wx/pen.h>

#include <algorithm>

namespace zq::client {

namespace {

// Indexed by the character byte itself, so the order and the full 256 entries must stay: 0x41
// gives 0x0041 and 0xC4 gives 0x2500. Codes below 0x20 map to printable symbols, not to control
// characters.
constexpr wchar_t CP437[256] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027,
    0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057,
    0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302,
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// Arms of the box-drawing codes 0xB3-0xDA: up, down, left, right; 1 single
// line, 2 double line.
struct Arms {
    std::uint8_t up, down, left, right;
};
// Entry code - 0xB3, 40 in all. For example 0xBC is entry 9, {2, 0, 2, 0}: a double arm up and a
// double arm to the left.
constexpr Arms BOX_ARMS[0xDA - 0xB3 + 1] = {
    {1, 1, 0, 0}, {1, 1, 1, 0}, {1, 1, 2, 0}, {2, 2, 1, 0}, {0, 2, 1, 0}, {0, 1, 2, 0}, {2, 2, 2, 0}, // B3-B9
    {2, 2, 0, 0}, {0, 2, 2, 0}, {2, 0, 2, 0}, {2, 0, 1, 0}, {1, 0, 2, 0}, {0, 1, 1, 0},               // BA-BF
    {1, 0, 0, 1}, {1, 0, 1, 1}, {0, 1, 1, 1}, {1, 1, 0, 1}, {0, 0, 1, 1}, {1, 1, 1, 1}, {1, 1, 0, 2}, // C0-C6
    {2, 2, 0, 1}, {2, 0, 0, 2}, {0, 2, 0, 2}, {2, 0, 2, 2}, {0, 2, 2, 2}, {2, 2, 0, 2}, {0, 0, 2, 2}, // C7-CD
    {2, 2, 2, 2}, {1, 0, 2, 2}, {2, 0, 1, 1}, {0, 1, 2, 2}, {0, 2, 1, 1}, {2, 0, 0, 1}, {1, 0, 0, 2}, // CE-D4
    {0, 1, 0, 2}, {0, 2, 0, 1}, {2, 2, 1, 1}, {1, 1, 2, 2}, {1, 0, 1, 0}, {0, 1, 0, 1},               // D5-DA
};

// Packs as 0xRRGGBB and leaves alpha out, so colours that differ only in alpha share a strip.
std::uint32_t packColour(const wxColour& c)
{
    return (std::uint32_t(c.Red()) << 16) | (std::uint32_t(c.Green()) << 8) | c.Blue();
}

// Strips kept at once; more colour pairs start over.
constexpr std::size_t STRIP_LIMIT = 64;

// Both corners are included and are clipped to the image. A range that ends before it starts
// paints nothing, which the callers rely on for tiny cells: the left half block of a cell 1 pixel
// wide ends at column -1.
void fillCoverage(wxImage& image, int x0, int y0, int x1, int y1)
{
    x0 = std::max(0, x0);
    y0 = std::max(0, y0);
    x1 = std::min(image.GetWidth() - 1, x1);
    y1 = std::min(image.GetHeight() - 1, y1);
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x)
            image.SetRGB(x, y, 255, 255, 255);
}

// Box, shade and block characters drawn to fill their cell, so that lines
// meet the neighbouring cells' lines.
wxImage drawnCoverage(std::uint8_t code, int w, int h)
{
    // Starts black, which means no coverage; white pixels later take the full foreground colour.
    wxImage image(w, h, true);
    if (code >= 0xB0 && code <= 0xB2) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // The three shades light one pixel in four, two in four and three in four. The
                // pattern starts anew in each cell, so it joins up across cells only where their
                // sizes are even.
                bool on = code == 0xB0 ? (x % 2 == 0 && y % 2 == 0)
                          : code == 0xB1 ? ((x + y) % 2 == 0)
                                         : !(x % 2 == 1 && y % 2 == 1);
                if (on)
                    image.SetRGB(x, y, 255, 255, 255);
            }
        return image;
    }
    switch (code) {
    case 0xDB: fillCoverage(image, 0, 0, w - 1, h - 1); return image;
    // Lower and upper halves share the same h / 2, so they neither overlap nor leave a gap: at
    // height 17 the upper one covers rows 0 to 7 and the lower one rows 8 to 16.
    case 0xDC: fillCoverage(image, 0, h / 2, w - 1, h - 1); return image;
    case 0xDD: fillCoverage(image, 0, 0, w / 2 - 1, h - 1); return image;
    case 0xDE: fillCoverage(image, w / 2, 0, w - 1, h - 1); return image;
    case 0xDF: fillCoverage(image, 0, 0, w - 1, h / 2 - 1); return image;
    default: break;
    }
    if (code < 0xB3 || code > 0xDA)
        return image;
    const Arms a = BOX_ARMS[code - 0xB3];
    // A cell of 8 x 16 gets strokes 1 pixel thick (t), the centre at column 3 and row 7, and
    // double strokes 2 pixels to either side (d), that is at columns 1 and 5 and rows 5 and 9. d
    // is kept above t so that a gap remains between the two strokes.
    const int t = std::max(1, std::min(w, h) / 10);
    const int cx = (w - t) / 2, cy = (h - t) / 2;
    const int d = std::max(t + 1, w / 4);
    auto vertical = [&](int x, int y0, int y1) { fillCoverage(image, x, y0, x + t - 1, y1); };
    auto horizontal = [&](int y, int x0, int x1) { fillCoverage(image, x0, y, x1, y + t - 1); };
    const bool bothDoubleH = a.left == 2 && a.right == 2, oneDoubleH = a.left == 2 || a.right == 2;
    const bool bothDoubleV = a.up == 2 && a.down == 2, oneDoubleV = a.up == 2 || a.down == 2;

    // Where a double stroke on one side meets the centre: at the line of
    // its own side's arm, through to the opposite arm, or around the corner
    // of the other side's arm.
    auto doubleEnd = [&](int side, bool through, int other, int centre, int towardSide) {
        // towardSide is -1 for the up and left arms, which end near the centre, and 1 for the down
        // and right arms, which start there. In an 8 x 16 cell, 0xBC ends its left upper stroke at
        // row 5 and its right one at row 9, where they meet the two strokes of the left arm as the
        // inner and the outer corner.
        if (side)
            return side == 2 ? centre + towardSide * d : centre;
        if (through)
            return centre;
        if (other)
            return other == 2 ? centre - towardSide * d : centre;
        return centre;
    };

    // A single stroke ends at the centre when the opposite arm carries on from there. Against a
    // double line that crosses the cell it stops at the nearer stroke; at a corner with one double
    // arm it runs on to the farther one. In an 8 x 16 cell the upper arm of 0xCF ends at row 5 and
    // that of 0xBE at row 9.
    if (a.up == 1)
        vertical(cx, 0, (a.down ? cy : bothDoubleH ? cy - d : oneDoubleH ? cy + d : cy) + t - 1);
    if (a.down == 1)
        vertical(cx, a.up ? cy : bothDoubleH ? cy + d : oneDoubleH ? cy - d : cy, h - 1);
    if (a.left == 1)
        horizontal(cy, 0, (a.right ? cx : bothDoubleV ? cx - d : oneDoubleV ? cx + d : cx) + t - 1);
    if (a.right == 1)
        horizontal(cy, a.left ? cx : bothDoubleV ? cx + d : oneDoubleV ? cx - d : cx, w - 1);
    if (a.up == 2) {
        vertical(cx - d, 0, doubleEnd(a.left, a.down == 2, a.right, cy, -1) + t - 1);
        vertical(cx + d, 0, doubleEnd(a.right, a.down == 2, a.left, cy, -1) + t - 1);
    }
    if (a.down == 2) {
        vertical(cx - d, doubleEnd(a.left, a.up == 2, a.right, cy, 1), h - 1);
        vertical(cx + d, doubleEnd(a.right, a.up == 2, a.left, cy, 1), h - 1);
    }
    if (a.left == 2) {
        horizontal(cy - d, 0, doubleEnd(a.up, a.right == 2, a.down, cx, -1) + t - 1);
        horizontal(cy + d, 0, doubleEnd(a.down, a.right == 2, a.up, cx, -1) + t - 1);
    }
    if (a.right == 2) {
        horizontal(cy - d, doubleEnd(a.up, a.left == 2, a.down, cx, 1), w - 1);
        horizontal(cy + d, doubleEnd(a.down, a.left == 2, a.up, cx, 1), w - 1);
    }
    return image;
}

} // namespace

wchar_t cp437ToUnicode(std::uint8_t code)
{
    return CP437[code];
}

// The same 48 codes, 176 to 223, that a line-draw strip has cells for. They are drawn as shapes or
// taken from that strip, not rendered from the font.
bool isLineDrawCode(std::uint8_t code)
{
    return code >= 0xB0 && code <= 0xDF;
}

wxColour foregroundColour(const AttributeEntry& entry)
{
    return getForegroundColour(entry);
}

wxColour backgroundColour(const AttributeEntry& entry)
{
    return getBackgroundColour(entry);
}

wxColour colourTableEntry(int n)
{
    return colourFromTable(n);
}

BevelColours bevelColours(const AttributeEntry& entry)
{
    // Console white, dark grey and black unless the entry uses the system colours.
    const bool system = (entry.attribute & ATTR_SYSTEM_BACKGROUND) != 0;
    BevelColours c;
    c.highlight = colourTableEntry(system ? COLOUR_3D_HIGHLIGHT : 15);
    c.shadow = colourTableEntry(system ? COLOUR_3D_SHADOW : 8);
    c.darkShadow = colourTableEntry(system ? COLOUR_3D_DARK_SHADOW : 0);
    // The face is the entry's own background in both cases, so a bevel blends into the field it
    // belongs to.
    c.face = backgroundColour(entry);
    return c;
}

// Both end points are painted, in whichever order they come: x from 3 to 7 fills 5 pixels, and
// equal points give a single pixel. The DC's pen is reset at the end, so a caller that goes on
// drawing has to set its own.
void drawPixelLine(wxDC& dc, int x1, int y1, int x2, int y2, const wxColour& colour)
{
    // Filled rectangles land on whole pixels whatever the DC's back end.
    if (x1 == x2 || y1 == y2) {
        dc.SetPen(*wxTRANSPARENT_PEN);
        dc.SetBrush(wxBrush(colour));
        dc.DrawRectangle(std::min(x1, x2), std::min(y1, y2), std::abs(x2 - x1) + 1, std::abs(y2 - y1) + 1);
        dc.SetBrush(wxNullBrush);
    } else {
        dc.SetPen(wxPen(colour, 1));
        dc.DrawLine(x1, y1, x2, y2);
        // DrawLine leaves out its last point.
        dc.DrawPoint(x2, y2);
    }
    dc.SetPen(wxNullPen);
}

CharacterPainter::CharacterPainter() : m_lineDraw(std::make_unique<LineDrawResources>()) {}
CharacterPainter::~CharacterPainter() = default;

// Needed whenever something changes that the strip keys do not record, such as the cell size or a
// font face; otherwise old glyphs would go on being copied.
void CharacterPainter::dropGlyphs()
{
    m_strips.clear();
    m_rendered = 0;
}

void CharacterPainter::setCellSize(int width, int height)
{
    // Negative sizes become 0, and a size of 0 makes drawGlyph and drawCells return at once.
    m_cellWidth = std::max(0, width);
    m_cellHeight = std::max(0, height);
    m_font = wxFont();
    m_font3d = wxFont();
    dropGlyphs();
}

void CharacterPainter::setFaceName(const std::string& face)
{
    m_face = face;
    m_font = wxFont();
    dropGlyphs();
}

void CharacterPainter::set3dFaceName(const std::string& face)
{
    m_face3d = face;
    m_font3d = wxFont();
    dropGlyphs();
}

// Brings the line-draw strip up to date and drops the rendered glyphs if it changed, since those
// may hold cells copied from the old one. It has to run before a strip is looked up, because
// dropping glyphs destroys the strips.
bool CharacterPainter::followLineDraw()
{
    const bool drawn = m_lineDraw->prepare(m_cellWidth, m_cellHeight) != 0;
    // 0 stands for no strip; real builds count from 1. Going from build 3 to mode off and back
    // therefore shows as 3, 0, 3, and the glyphs are dropped both times even if build 3 itself was
    // kept.
    const unsigned build = drawn ? m_lineDraw->builds : 0;
    if (build != m_lineDrawDrawn) {
        dropGlyphs();
        m_lineDrawDrawn = build;
    }
    return drawn;
}

unsigned CharacterPainter::lineDrawBuilds() const
{
    return m_lineDraw->builds;
}

// Searches once and keeps the result until a setter forgets the font. Without a 3-D face name the
// normal face is used, and without any name the teletype family alone decides.
wxFont& CharacterPainter::fontFor(bool face3d)
{
    wxFont& font = face3d ? m_font3d : m_font;
    if (font.IsOk())
        return font;
    const std::string& face = face3d && !m_face3d.empty() ? m_face3d : m_face;
    // The largest face that fits the cell in both directions.
    wxBitmap probe(std::max(1, m_cellWidth), std::max(1, m_cellHeight), 24);
    wxMemoryDC dc(probe);
    for (int size = std::max(1, m_cellHeight); size >= 1; --size) {
        wxFontInfo info(wxSize(0, size));
        info.Family(wxFONTFAMILY_TELETYPE);
        if (!face.empty())
            info.FaceName(face);
        wxFont candidate(info);
        dc.SetFont(candidate);
        wxCoord w = 0, h = 0;
        dc.GetTextExtent("M", &w, &h);
        // Sizes are tried from the cell height downwards, measured by the letter M. Size 1 is
        // accepted even if it does not fit, so the search always ends with a font.
        if ((w <= m_cellWidth && h <= m_cellHeight) || size == 1) {
            font = candidate;
            break;
        }
    }
    return font;
}

// Returns the glyph in white on black, where brightness says how much of the foreground a pixel
// takes. Colours come in later, in renderGlyph.
wxImage CharacterPainter::coverage(std::uint8_t code, bool face3d)
{
    if (isLineDrawCode(code))
        return drawnCoverage(code, m_cellWidth, m_cellHeight);
    wxBitmap cell(m_cellWidth, m_cellHeight, 24);
    {
        wxMemoryDC dc(cell);
        dc.SetBackground(*wxBLACK_BRUSH);
        dc.Clear();
        wxFont& font = fontFor(face3d);
        dc.SetFont(font);
        dc.SetTextForeground(*wxWHITE);
        dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
        wxString text(wxUniChar(cp437ToUnicode(code)));
        wxCoord w = 0, h = 0;
        // The letter M is measured, not the character itself, so that all glyphs of a font start
        // at the same point: with an M 8 wide in a cell 10 wide, each one starts at x = 1.
        dc.GetTextExtent("M", &w, &h);
        dc.DrawText(text, std::max(0, m_cellWidth - int(w)) / 2, std::max(0, m_cellHeight - int(h)) / 2);
    }
    // The DC has gone out of scope by now, which releases the bitmap so that its pixels can be
    // read.
    return cell.ConvertToImage();
}

// The reference stays good until the strips are next cleared, which a later call for a new key can
// do.
CharacterPainter::Strip& CharacterPainter::stripFor(const wxColour& fg, const wxColour& bg, bool face3d,
                                                    unsigned effects)
{
    StripKey key{packColour(fg), packColour(bg), face3d, effects};
    auto found = m_strips.find(key);
    if (found != m_strips.end())
        return found->second;
    if (m_strips.size() >= STRIP_LIMIT)
        m_strips.clear();
    Strip& strip = m_strips[key];
    // Room for all 256 codes, 2048 pixels at a cell width of 8, though cells are filled only when
    // first asked for. The bitmap stays selected into the strip's DC; if it could not be made,
    // drawGlyph sees that and draws nothing.
    strip.bitmap = wxBitmap(256 * m_cellWidth, m_cellHeight, 24);
    strip.dc = std::make_unique<wxMemoryDC>();
    if (strip.bitmap.IsOk())
        strip.dc->SelectObject(strip.bitmap);
    return strip;
}

void CharacterPainter::applyEffects(wxImage& cell, unsigned effects) const
{
    const int w = cell.GetWidth(), h = cell.GetHeight();
    // Goes from right to left so that each pixel is compared with a neighbour not yet changed. A
    // row of 255, 0, 0 becomes 255, 255, 0; from left to right the first pixel would spread
    // through the whole row.
    if (effects & EFFECT_BOLD) {
        // Struck twice, one pixel apart.
        for (int y = 0; y < h; ++y)
            for (int x = w - 1; x >= 1; --x)
                if (cell.GetRed(x - 1, y) > cell.GetRed(x, y))
                    cell.SetRGB(x, y, cell.GetRed(x - 1, y), cell.GetGreen(x - 1, y), cell.GetBlue(x - 1, y));
    }
    if (effects & EFFECT_UNDERLINE) {
        // Across the whole cell, so that an empty field shows as a line.
        const int thickness = std::max(1, h / 16);
        // The bottom row stays free: a cell 16 high is underlined in row 14, one 32 high in rows
        // 29 and 30.
        fillCoverage(cell, 0, h - 1 - thickness, w - 1, h - 2);
    }
}

void CharacterPainter::renderGlyph(Strip& strip, std::uint8_t code, const wxColour& fg, const wxColour& bg,
                                   bool face3d, unsigned effects, std::uint32_t attributeWord)
{
    wxImage cell;
    // Both tests are needed, since an older strip may still exist while the mode is off;
    // m_lineDrawDrawn is 0 then. A cell from the strip already has its final colours and takes
    // neither effects nor blending.
    if (m_lineDrawDrawn != 0 && m_lineDraw->drawsCharacter(code)) {
        cell = m_lineDraw->glyph(code, bg, attributeWord);
    } else {
        cell = coverage(code, face3d);
        applyEffects(cell, effects);
        unsigned char* p = cell.GetData();
        const int n = m_cellWidth * m_cellHeight;
        const int fr = fg.Red(), fgG = fg.Green(), fb = fg.Blue();
        const int br = bg.Red(), bgG = bg.Green(), bb = bg.Blue();
        for (int i = 0; i < n; ++i, p += 3) {
            // The brightest channel counts for all three, so that coloured font smoothing leaves
            // no tinted edges.
            int c = std::max({p[0], p[1], p[2]});
            // Moves from background (0) to foreground (255) in signed arithmetic, as the
            // difference may be negative: background 200, foreground 0 and coverage 51 give 200 -
            // 40 = 160.
            p[0] = static_cast<unsigned char>(br + (fr - br) * c / 255);
            p[1] = static_cast<unsigned char>(bgG + (fgG - bgG) * c / 255);
            p[2] = static_cast<unsigned char>(bb + (fb - bb) * c / 255);
        }
    }
    // Code 65 lands at x = 520 when cells are 8 wide, the same place drawGlyph copies from.
    strip.dc->DrawBitmap(wxBitmap(cell, 24), code * m_cellWidth, 0);
    strip.done[code] = true;
    ++m_rendered;
}

void CharacterPainter::drawGlyph(wxDC& dc, int x, int y, std::uint8_t code, const AttributeEntry& entry, bool face3d)
{
    if (m_cellWidth <= 0 || m_cellHeight <= 0)
        return;
    wxColour fg = foregroundColour(entry), bg = backgroundColour(entry);
    unsigned effects = cellEffects(entry);
    // A reversed cell's background is no colour of the word: line-draw
    // glyphs are recoloured to it whatever the word says.
    std::uint32_t word = entry.attribute;
    if (effects & EFFECT_REVERSE) {
        std::swap(fg, bg);
        word |= ATTR_RGB_BACKGROUND;
    }
    // m_drewBlink records that something on screen blinks. In the hidden phase the blank cell
    // still gets its background and underline, so only the character disappears.
    if (effects & EFFECT_BLINK) {
        m_drewBlink = true;
        if (m_blinkHidden)
            code = CELL_BLANK;
    }
    // Reverse is already in the swapped colours and blink in the code, so neither goes into the
    // strip key; a blinking cell shares its strip with a steady one.
    effects &= EFFECT_UNDERLINE | EFFECT_BOLD;
    // Must come before stripFor: it can clear all strips, which would leave the reference below
    // dangling.
    if (isLineDrawCode(code))
        followLineDraw();
    Strip& strip = stripFor(fg, bg, face3d, effects);
    if (!strip.bitmap.IsOk())
        return;
    if (!strip.done[code])
        renderGlyph(strip, code, fg, bg, face3d, effects, word);
    dc.Blit(x, y, m_cellWidth, m_cellHeight, strip.dc.get(), code * m_cellWidth, 0);
}

// Draws cells that share the attribute of the first one, then restores the frame pixels around
// them. The repaint flags ask for a flat neighbour to be drawn again, which removes what a former
// frame left in it.
void CharacterPainter::drawRun(wxDC& dc, const TextCells& cells, int row, int column, int length, bool repaintLeft,
                               bool repaintRight, const AttributeEntry& terminalDefault)
{
    if (length <= 0)
        return;
    const int columns = cells.columns();
    const int p = row * columns + column;
    const AttributeEntry& entry = cells.attributeAt(p);
    const bool setting3d = cells.sunkenFields();
    const bool run3d = setting3d && (entry.attribute & ATTR_SUNKEN) != 0;
    const int y = row * m_cellHeight;
    for (int i = 0; i < length; ++i) {
        std::uint8_t code = cells.characterAt(p + i);
        int x = (column + i) * m_cellWidth;
        if (code == DROP_BUTTON_CHAR) {
            // Two button characters side by side make one button two cells wide, and the second is
            // skipped. Of three in a row, the third becomes a button of its own.
            int width = (i + 1 < length && cells.characterAt(p + i + 1) == DROP_BUTTON_CHAR) ? 2 : 1;
            drawDropButton(dc, x, y, width * m_cellWidth, m_cellHeight, terminalDefault, false);
            i += width - 1;
            continue;
        }
        drawGlyph(dc, x, y, code == 0 ? CELL_BLANK : code, entry, run3d);
    }
    if (run3d) {
        // A side is drawn only towards a cell that is not sunken, so adjoining sunken runs look
        // like one field. A run that ends in a pair of button characters gets no right side.
        bool left = column > 0 && !cells.isSunkenAt(p - 1);
        bool right = column + length < columns && !cells.isSunkenAt(p + length) &&
                     !(length >= 2 && cells.characterAt(p + length - 2) == DROP_BUTTON_CHAR);
        drawSunkenEdges(dc, row, column, length, left, right, true, terminalDefault);
        return;
    }
    if (!setting3d)
        return;
    // A 3-D frame reaches two pixels into the cells beside it.
    if (column > 0) {
        // The run has just painted over the part of the neighbour's frame that lies in its own
        // first cell, so that side alone is drawn again.
        if (cells.isSunkenAt(p - 1))
            drawSunkenEdges(dc, row, column - 1, 1, false, true, false, terminalDefault);
        else if (repaintLeft)
            drawRun(dc, cells, row, column - 1, 1, false, false, terminalDefault);
    }
    if (column + length < columns) {
        if (cells.isSunkenAt(p + length))
            drawSunkenEdges(dc, row, column + length, 1, true, false, false, terminalDefault);
        else if (repaintRight)
            drawRun(dc, cells, row, column + length, 1, false, false, terminalDefault);
    }
}

void CharacterPainter::drawCells(wxDC& dc, const TextCells& cells, int row, int column, int length,
                                 bool repaintLeft, bool repaintRight)
{
    if (m_cellWidth <= 0 || m_cellHeight <= 0 || row < 0 || row >= cells.rows() || column < 0)
        return;
    followLineDraw();
    // Cuts the span off at the end of the row. Nothing is drawn if no cell is left.
    length = std::min(length, cells.columns() - column);
    const int base = row * cells.columns();
    int start = column;
    // Runs one step past the last cell so that the final run is drawn too. With attributes A, A, B
    // the run of two is drawn at c = 2 and the run of one at c = 3.
    for (int c = column + 1; c <= column + length; ++c) {
        if (c < column + length && sameAttribute(cells.attributeAt(base + c), cells.attributeAt(base + start)))
            continue;
        // Only the outermost runs pass the repaint flags on; cells between them belong to the span
        // and are drawn anyway.
        drawRun(dc, cells, row, start, c - start, repaintLeft && start == column,
                repaintRight && c == column + length, cells.defaultAttribute());
        start = c;
    }
}

// The left and right sides lie outside the given cells, in the two pixel columns beside them,
// while top and bottom take the first and last two rows inside. Neighbouring cells must therefore
// be drawn before the frame.
void CharacterPainter::drawSunkenEdges(wxDC& dc, int row, int column, int length, bool left, bool right,
                                       bool topAndBottom, const AttributeEntry& entry)
{
    const BevelColours c = bevelColours(entry);
    const int x0 = column * m_cellWidth, x1 = x0 + length * m_cellWidth - 1;
    const int y0 = row * m_cellHeight, y1 = y0 + m_cellHeight - 1;
    if (left) {
        drawPixelLine(dc, x0 - 2, y0, x0 - 2, y1 - 1, c.shadow);
        drawPixelLine(dc, x0 - 2, y1, x0 - 2, y1, c.highlight);
        drawPixelLine(dc, x0 - 1, y0, x0 - 1, y0, c.shadow);
        // drawPixelLine swaps reversed ends instead of drawing nothing, so in a cell 3 high this
        // line would wrongly cover rows 0 and 1 without the test.
        if (y1 - 2 >= y0 + 1)
            drawPixelLine(dc, x0 - 1, y0 + 1, x0 - 1, y1 - 2, c.darkShadow);
        drawPixelLine(dc, x0 - 1, y1 - 1, x0 - 1, y1 - 1, c.face);
        drawPixelLine(dc, x0 - 1, y1, x0 - 1, y1, c.highlight);
    }
    if (right) {
        drawPixelLine(dc, x1 + 1, y0, x1 + 1, y0, c.shadow);
        if (y1 - 1 >= y0 + 1)
            drawPixelLine(dc, x1 + 1, y0 + 1, x1 + 1, y1 - 1, c.face);
        drawPixelLine(dc, x1 + 1, y1, x1 + 1, y1, c.highlight);
        drawPixelLine(dc, x1 + 2, y0, x1 + 2, y1, c.highlight);
    }
    if (topAndBottom) {
        drawPixelLine(dc, x0, y0, x1, y0, c.shadow);
        drawPixelLine(dc, x0, y0 + 1, x1, y0 + 1, c.darkShadow);
        drawPixelLine(dc, x0, y1 - 1, x1, y1 - 1, c.face);
        drawPixelLine(dc, x0, y1, x1, y1, c.highlight);
    }
}

void CharacterPainter::drawBevel(wxDC& dc, int x, int y, int w, int h, const AttributeEntry& entry, bool pressed)
{
    if (w < 3 || h < 3)
        return;
    const BevelColours c = bevelColours(entry);
    // x2 and y2 lie one past the button, hence the - 1 in its last column and row.
    const int x2 = x + w, y2 = y + h;
    // A pressed button is a plain outline in the shadow colour, without the two-pixel edge of a
    // raised one. The inside is left to the caller in both states.
    if (pressed) {
        drawPixelLine(dc, x + 1, y, x2 - 2, y, c.shadow);
        drawPixelLine(dc, x, y, x, y2 - 1, c.shadow);
        drawPixelLine(dc, x2 - 1, y, x2 - 1, y2 - 1, c.shadow);
        drawPixelLine(dc, x + 1, y2 - 1, x2 - 2, y2 - 1, c.shadow);
        return;
    }
    drawPixelLine(dc, x + 1, y, x2 - 2, y, c.face);
    drawPixelLine(dc, x + 2, y + 1, x2 - 3, y + 1, c.highlight);
    drawPixelLine(dc, x, y, x, y2 - 2, c.face);
    drawPixelLine(dc, x + 1, y + 1, x + 1, y2 - 3, c.highlight);
    drawPixelLine(dc, x2 - 1, y, x2 - 1, y2 - 1, c.darkShadow);
    drawPixelLine(dc, x2 - 2, y + 1, x2 - 2, y2 - 2, c.shadow);
    drawPixelLine(dc, x, y2 - 1, x2 - 2, y2 - 1, c.darkShadow);
    drawPixelLine(dc, x + 1, y2 - 2, x2 - 3, y2 - 2, c.shadow);
}

void CharacterPainter::drawDownArrow(wxDC& dc, int x, int y, int w, int h, const wxColour& colour)
{
    // The top row is about half the width and made odd, so that taking one pixel off each side
    // ends in a single point: a width of 12 gives rows of 7, 5, 3 and 1.
    int n = w / 2;
    if (n % 2 == 0)
        ++n;
    y += (h - n / 2) / 2;
    x += (w - n) / 2;
    while (n > 0) {
        drawPixelLine(dc, x, y, x + n - 1, y, colour);
        ++y;
        ++x;
        n -= 2;
    }
}

void CharacterPainter::drawDropButton(wxDC& dc, int x, int y, int w, int h, const AttributeEntry& entry, bool pressed)
{
    // Smaller sizes would leave no room for the face, whose height is h - 5.
    if (w <= 4 || h <= 5)
        return;
    const BevelColours c = bevelColours(entry);
    dc.SetPen(*wxTRANSPARENT_PEN);
    dc.SetBrush(wxBrush(c.face));
    // The button keeps two rows free above and below, where a sunken field has its frame: in a
    // cell 16 high it covers rows 2 to 13. The face goes first, as arrow and bevel are drawn on
    // top of it.
    dc.DrawRectangle(x, y + 3, w, h - 5);
    dc.SetBrush(wxNullBrush);
    dc.SetPen(wxNullPen);
    drawDownArrow(dc, x + 2, y + 2, w - 4, h - 4, foregroundColour(entry));
    drawBevel(dc, x, y + 2, w, h - 4, entry, pressed);
}

void CharacterPainter::drawButtonBevel(wxDC& dc, int x, int y, int w, int h, const AttributeEntry& entry,
                                       bool pressed)
{
    if (w < 4 || h < 3)
        return;
    const BevelColours c = bevelColours(entry);
    // The last two columns are the frame's right side. With x = 0 and w = 20, xr is 17, the button
    // fills columns 0 to 17, and columns 18 and 19 hold the edge.
    const int xr = x + w - 3;
    drawPixelLine(dc, x, y, xr, y, c.shadow);
    drawPixelLine(dc, x, y + 1, xr, y + 1, c.darkShadow);
    drawPixelLine(dc, x, y + h - 2, xr, y + h - 2, c.face);
    drawPixelLine(dc, x, y + h - 1, xr, y + h - 1, c.highlight);
    drawPixelLine(dc, xr + 1, y, xr + 1, y, c.shadow);
    drawPixelLine(dc, xr + 1, y + 1, xr + 1, y + h - 2, c.face);
    drawPixelLine(dc, xr + 1, y + h - 1, xr + 1, y + h - 1, c.highlight);
    drawPixelLine(dc, x + w - 1, y, x + w - 1, y + h - 1, c.highlight);
    // Fits between the frame's top and bottom rows. Where w - 2 or h is too small for a button,
    // the frame stands alone.
    drawDropButton(dc, x, y, w - 2, h, entry, pressed);
}

} // namespace zq::client
