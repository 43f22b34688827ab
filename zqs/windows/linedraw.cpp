/*
 * Keeps one process-wide mode and its picture, and turns them into strips of line-draw cells.
 * prepare compares the strip it holds with the current mode and cell size and rebuilds it from the
 * picture or from drawn lines; recoloured then derives a copy per background, and glyph cuts a
 * single cell out of such a copy. prepare has to run first, since drawsCharacter, recoloured and
 * glyph work on whatever strip it left behind. A rebuild throws the recoloured copies away
 * together with the strip.
 */
#include "zqs/windows/linedraw.h"

#include "zqs/termmodel/colourtable.h"
#include "zqs/termmodel/linedrawglyphs.h"
#include "zqs/windows/colours.h"
#include "zqs/windows/painter.h"
#include "zqs/windows/windowhooks.h"

#include <wx/brush.h>
#include <wx/pen.h>

namespace zq::client {

namespace {

int g_mode = 0;
std::unique_ptr<wxImage> g_picture;

bool sameRgb(const wxColour& a, const wxColour& b)
{
    return a.Red() == b.Red() && a.Green() == b.Green() && a.Blue() == b.Blue();
}

void replaceColour(wxImage& image, const wxColour& from, const wxColour& to)
{
    image.Replace(from.Red(), from.Green(), from.Blue(), to.Red(), to.Green(), to.Blue());
}

} // namespace

// ---- the mode and its picture -----------------------------------------------

void setLineDrawSource(int mode, const char* pictureName)
{
    // An unchanged mode keeps what is there, even the lack of a picture: the hook is asked again
    // only once the mode has changed or freeLineDrawPicture has run.
    if (mode == g_mode)
        return;
    g_picture.reset();
    g_mode = mode;
    // The image the hook returns is owned here from now on. Without a hook, a name or an image
    // g_picture stays empty, and prepare then answers 0 for a mode that needs a picture.
    if (term::lineDrawPictureName(mode) && pictureName && windowHooks().systemPicture)
        g_picture.reset(windowHooks().systemPicture(pictureName));
}

int lineDrawMode() { return g_mode; }
// The pointer is borrowed: a change of mode or freeLineDrawPicture deletes the image.
const wxImage* lineDrawPicture() { return g_picture.get(); }

void freeLineDrawPicture()
{
    g_picture.reset();
    g_mode = term::LINE_DRAW_OFF;
}

// ---- the strip --------------------------------------------------------------

void drawLineDrawGlyphs(wxDC& dc, int w, int h, int mode)
{
    dc.SetBackground(wxBrush(colourFromTable(7)));
    dc.Clear();
    const term::GlyphPens pens = term::glyphPens(mode);
    const wxBrush first(colourFromTable(pens.first));
    const wxBrush second(colourFromTable(pens.second));
    // Lines as filled rectangles: they land on whole pixels in the pens'
    // exact colours, which the recolouring looks for (a drawn line's ends
    // are blended).
    dc.SetPen(*wxTRANSPARENT_PEN);
    for (int i = 0; i < term::LINE_DRAW_GLYPHS; ++i) {
        const int left = i * w;
        for (const term::GlyphLine& line : term::glyphLines(term::LINE_DRAW_FIRST + i, w, h)) {
            // Both ends belong to the line, so one from 2 to 5 is 4 pixels long; an end before the
            // start means no pixels at all.
            if (line.to < line.from)
                continue;
            dc.SetBrush(line.pen == 1 ? first : second);
            const int length = line.to - line.from + 1;
            if (line.vertical)
                dc.DrawRectangle(left + line.at, line.from, 1, length);
            else
                dc.DrawRectangle(left + line.from, line.at, length, 1);
        }
    }
    dc.SetPen(wxNullPen);
    dc.SetBrush(wxNullBrush);
    dc.SetBackground(wxNullBrush);
}

// Recoloured strips kept at once; more backgrounds start over.
constexpr std::size_t RECOLOURED_LIMIT = 16;

// A bitmap has to be out of its DC before it is deleted, so it is deselected while both still
// exist.
LineDrawResources::Recoloured::~Recoloured()
{
    if (dc)
        dc->SelectObject(wxNullBitmap);
}

LineDrawResources::~LineDrawResources()
{
    dropStrips();
}

void LineDrawResources::dropStrips()
{
    m_recoloured.clear();
    if (glyphDC)
        glyphDC->SelectObject(wxNullBitmap);
    glyphDC.reset();
    glyphs.reset();
}

int LineDrawResources::prepare(int w, int h)
{
    const int current = lineDrawMode();
    // This early 0 leaves an older strip in place, so callers must go by the result and not by the
    // presence of glyphs.
    if (current == term::LINE_DRAW_OFF || w <= 0 || h <= 0)
        return 0;
    // Cells 8 pixels wide make a strip of 48 * 8 = 384 pixels, so its size and the mode together
    // tell whether it can stay.
    if (glyphs && glyphs->GetWidth() == term::LINE_DRAW_GLYPHS * w && glyphs->GetHeight() == h && mode == current)
        return 1;
    dropStrips();
    mode = current;
    const bool fromPicture = term::lineDrawPictureName(current) != nullptr;
    const wxImage* picture = lineDrawPicture();
    // A picture too small to hold all the source cells counts as none. The old strip is already
    // gone by then.
    if (fromPicture && (!picture || picture->GetWidth() < term::LINE_DRAW_GLYPHS * term::LINE_DRAW_SOURCE_WIDTH ||
                        picture->GetHeight() < term::LINE_DRAW_SOURCE_HEIGHT))
        return 0;
    glyphs = std::make_unique<wxBitmap>(term::LINE_DRAW_GLYPHS * w, h, 32);
    glyphDC = std::make_unique<wxMemoryDC>(*glyphs);
    if (fromPicture) {
        for (int i = 0; i < term::LINE_DRAW_GLYPHS; ++i) {
            // Each cell is cut out before it is scaled, so that no pixels of a neighbouring glyph
            // get into it when the sizes do not divide evenly.
            const wxImage cell =
                picture
                    ->GetSubImage(wxRect(term::LINE_DRAW_SOURCE_WIDTH * i, 0, term::LINE_DRAW_SOURCE_WIDTH,
                                         term::LINE_DRAW_SOURCE_HEIGHT))
                    .Scale(w, h);
            glyphDC->DrawBitmap(wxBitmap(cell), i * w, 0, false);
        }
    } else {
        drawLineDrawGlyphs(*glyphDC, w, h, current);
    }
    ++builds;
    return 2;
}

bool LineDrawResources::drawsCharacter(int character) const
{
    return glyphs && term::isBoxLineCharacter(character);
}

wxMemoryDC* LineDrawResources::recoloured(const wxColour& background, std::uint32_t attributeWord)
{
    if (!glyphs || !glyphDC)
        return nullptr;
    const std::uint32_t key = rgbOf(background);
    if (auto found = m_recoloured.find(key); found != m_recoloured.end())
        return found->second.dc.get();
    // Clearing deletes the DCs handed out earlier, so a returned pointer is good only until the
    // next call for another background or the next rebuild.
    if (m_recoloured.size() >= RECOLOURED_LIMIT)
        m_recoloured.clear();
    // The strip read back through a copy: a bitmap still selected into its
    // DC may not show what was drawn on it.
    wxBitmap copy(glyphs->GetWidth(), glyphs->GetHeight(), 32);
    {
        wxMemoryDC to(copy);
        to.Blit(0, 0, copy.GetWidth(), copy.GetHeight(), glyphDC.get(), 0, 0, wxCOPY);
    }
    Recoloured& made = m_recoloured[key];
    made.bitmap =
        std::make_unique<wxBitmap>(recolourLineDrawImage(copy.ConvertToImage(), background, attributeWord), 32);
    made.dc = std::make_unique<wxMemoryDC>(*made.bitmap);
    return made.dc.get();
}

CharacterPainter& LineDrawResources::characterPainter(int w, int h)
{
    if (!m_painter)
        m_painter = std::make_unique<CharacterPainter>();
    // setCellSize discards fonts and rendered glyphs, so it is called only for a size that really
    // differs.
    if (m_painter->cellWidth() != w || m_painter->cellHeight() != h)
        m_painter->setCellSize(w, h);
    return *m_painter;
}

wxImage LineDrawResources::glyph(int character, const wxColour& background, std::uint32_t attributeWord)
{
    wxMemoryDC* source = recoloured(background, attributeWord);
    if (!source)
        return {};
    const int w = glyphs->GetWidth() / term::LINE_DRAW_GLYPHS, h = glyphs->GetHeight();
    wxBitmap cell(w, h, 32);
    {
        wxMemoryDC to(cell);
        // Character 196 is cell 20 and starts at x = 160 when cells are 8 wide. The character has
        // to lie between 176 and 223.
        to.Blit(0, 0, w, h, source, (character - term::LINE_DRAW_FIRST) * w, 0, wxCOPY);
    }
    return cell.ConvertToImage();
}

// ---- recolouring ------------------------------------------------------------

wxImage recolourLineDrawImage(const wxImage& picture, const wxColour& background, std::uint32_t attributeWord)
{
    wxImage image = picture.Copy();
    const bool face = sameRgb(background, colourFromTable(COLOUR_DEFAULT_BACKGROUND));
    // The swaps work one after another on the same image, so a later one also catches pixels an
    // earlier one has produced: their order matters. A negative target stands for the background
    // passed in.
    for (const term::ColourSwap& swap : term::recolourSwaps(face, attributeWord))
        replaceColour(image, colourFromTable(swap.from), swap.to < 0 ? background : colourFromTable(swap.to));
    return image;
}

wxImage prepareControlImage(const wxImage& picture, const AttributeEntry& entry)
{
    return recolourLineDrawImage(picture, getBackgroundColour(entry), entry.attribute);
}

} // namespace zq::client
