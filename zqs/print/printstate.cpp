/*
 * Holds the font attributes of a print job and turns them into a device font on demand. The
 * setters record a value and mark the font changed, and mostly the width stale as well. resolve()
 * then looks up the typeface, has the printer context create a font and takes the width from it.
 * characterWidth() uses the same path, so measuring may create the font that drawing later uses.
 * resetModes() sets flags, font and box modes back but leaves position and page geometry alone.
 */
#include "zqs/print/printstate.h"

#include <algorithm>
#include <cmath>

namespace zq::client {

namespace {

// Font requests outside these bounds (inches) come only from damaged or
// hostile escapes; the device is asked for the nearest sane size instead.
constexpr float MIN_FONT_INCHES = 0.01f;
constexpr float MAX_FONT_INCHES = 20.0f;

float saneFontLength(float v)
{
    // A NaN would pass through std::clamp, since comparisons with it are false, so it is caught
    // first. An infinite value also becomes 0.01 here, not 20.
    if (!std::isfinite(v))
        return MIN_FONT_INCHES;
    return std::clamp(v, MIN_FONT_INCHES, MAX_FONT_INCHES);
}

} // namespace

std::vector<TypefaceEntry> defaultTypefaces()
{
    return {
        {0, PRINT_FAMILY_MODERN, "LinePrinter"},
        {1, PRINT_FAMILY_ROMAN, ""},
        {2, PRINT_FAMILY_SWISS, ""},
        {3, PRINT_FAMILY_MODERN, "Courier New"},
        {4, PRINT_FAMILY_SCRIPT, ""},
        {5, PRINT_FAMILY_DECORATIVE, ""},
        {4099, PRINT_FAMILY_MODERN, "Courier New"},
        {4101, PRINT_FAMILY_ROMAN, "CG Times"},
        {4102, PRINT_FAMILY_MODERN, "Letter Gothic"},
        {4113, PRINT_FAMILY_SWISS, "CG Omega"},
        {4116, PRINT_FAMILY_SCRIPT, "Coronet"},
        {4140, PRINT_FAMILY_ROMAN, "Clarendon Condensed"},
        {4148, PRINT_FAMILY_SWISS, "Univers"},
        {4168, PRINT_FAMILY_SWISS, "Antique Olive"},
        {4197, PRINT_FAMILY_ROMAN, "Garamond"},
        {4287, PRINT_FAMILY_SCRIPT, "Marigold"},
        {4362, PRINT_FAMILY_SWISS, "Albertus Medium"},
        {16602, PRINT_FAMILY_SWISS, "Arial"},
        {16901, PRINT_FAMILY_ROMAN, "Times New Roman"},
        {16686, PRINT_FAMILY_ROMAN, "Symbol"},
        {31402, PRINT_FAMILY_DECORATIVE, "Wingdings"},
    };
}

FontAttributes::FontAttributes() : m_typefaces(defaultTypefaces()) {}

// Written out because the resolved font sits in a unique_ptr: it is cloned, so two states do not
// share one device font.
FontAttributes::FontAttributes(const FontAttributes& other)
    : m_bold(other.m_bold), m_italic(other.m_italic), m_underline(other.m_underline), m_overline(other.m_overline),
      m_strokeWeight(other.m_strokeWeight), m_pitch(other.m_pitch), m_heightSet(other.m_heightSet),
      m_fontHeight(other.m_fontHeight), m_widthStale(other.m_widthStale), m_effectiveWidth(other.m_effectiveWidth),
      m_lineSpacing(other.m_lineSpacing), m_typeface(other.m_typeface), m_changed(other.m_changed),
      m_typefaces(other.m_typefaces), m_resolved(other.m_resolved ? other.m_resolved->clone() : nullptr)
{
}

FontAttributes& FontAttributes::operator=(const FontAttributes& other)
{
    if (this != &other) {
        // The clone is made in a temporary before this object changes, so an exception there
        // leaves it as it was. After the swap the temporary frees the old font.
        FontAttributes copy(other);
        std::swap(m_resolved, copy.m_resolved);
        m_bold = other.m_bold;
        m_italic = other.m_italic;
        m_underline = other.m_underline;
        m_overline = other.m_overline;
        m_strokeWeight = other.m_strokeWeight;
        m_pitch = other.m_pitch;
        m_heightSet = other.m_heightSet;
        m_fontHeight = other.m_fontHeight;
        m_widthStale = other.m_widthStale;
        m_effectiveWidth = other.m_effectiveWidth;
        m_lineSpacing = other.m_lineSpacing;
        m_typeface = other.m_typeface;
        m_changed = other.m_changed;
        m_typefaces = other.m_typefaces;
    }
    return *this;
}

void FontAttributes::reset()
{
    m_bold = m_italic = m_underline = m_overline = false;
    m_strokeWeight = 0;
    m_pitch = DEFAULT_PITCH;
    m_fontHeight = DEFAULT_LINE_SPACING;
    m_heightSet = false;
    m_lineSpacing = DEFAULT_LINE_SPACING;
    m_typeface = DEFAULT_TYPEFACE;
    m_resolved.reset();
    m_changed = true;
    // m_effectiveWidth keeps its old number, but the stale mark makes characterWidth() take it
    // again.
    m_widthStale = true;
}

void FontAttributes::markChanged(bool widthMayChange)
{
    m_changed = true;
    if (widthMayChange)
        m_widthStale = true;
}

void FontAttributes::setBold(bool on)
{
    if (m_bold != on)
        m_bold = on, markChanged(true);
}

void FontAttributes::setItalic(bool on)
{
    if (m_italic != on)
        m_italic = on, markChanged(true);
}

void FontAttributes::setStrokeWeight(std::int32_t weight)
{
    if (m_strokeWeight != weight)
        m_strokeWeight = weight, markChanged(true);
}

void FontAttributes::setPitch(float pitch)
{
    if (m_pitch != pitch)
        m_pitch = pitch, markChanged(true);
}

void FontAttributes::setFontHeight(float height)
{
    // The flag goes on even when the height is equal, because from then on a new line spacing must
    // not resize the font.
    m_heightSet = true;
    if (m_fontHeight != height)
        m_fontHeight = height, markChanged(true);
}

void FontAttributes::setLineSpacing(float spacing)
{
    if (m_lineSpacing == spacing)
        return;
    m_lineSpacing = spacing;
    // The height of a fixed-pitch font follows the spacing unless set.
    if (!m_heightSet)
        markChanged(true);
}

void FontAttributes::setTypeface(std::int32_t number)
{
    if (m_typeface != number)
        m_typeface = number, markChanged(true);
}

void FontAttributes::setEffectiveWidth(float width)
{
    // Holds until a setter marks the width stale again; resolve() leaves a width that is not stale
    // alone.
    m_effectiveWidth = width;
    m_widthStale = false;
}

void FontAttributes::addTypeface(std::int32_t number, std::int32_t family, const std::string& face)
{
    auto it = std::find_if(m_typefaces.begin(), m_typefaces.end(),
                           [number](const TypefaceEntry& e) { return e.number == number; });
    // Replacing in place keeps the numbers unique, so the lookup in resolve() finds the newest
    // face.
    if (it != m_typefaces.end()) {
        it->family = family;
        it->face = face;
    } else {
        m_typefaces.push_back({number, family, face});
    }
    // Redefining the selected number must force a new font, because setTypeface() with the same
    // number sees no change.
    if (number == m_typeface)
        markChanged(true);
}

void FontAttributes::forgetResolved()
{
    m_resolved.reset();
    markChanged(true);
}

void FontAttributes::resolve(PrinterContext& ctx)
{
    if (!m_changed)
        return;
    // A number missing from the table leaves these defaults, so the device is asked for the
    // default family without a face name.
    std::int32_t family = PRINT_FAMILY_DEFAULT;
    std::string face;
    for (const TypefaceEntry& e : m_typefaces)
        if (e.number == m_typeface) {
            family = e.family;
            face = e.face;
            break;
        }
    m_resolved.reset();
    const float pitch = saneFontLength(m_pitch);
    m_resolved = ctx.createFontContext(pitch, saneFontLength(m_fontHeight), family, face, m_italic, bold());
    // Whether a font is fixed-pitch is known only once it exists, hence a second request. With
    // spacing 1/8, height 1/6 and no explicit height, the font is created again 1/8 inch high.
    if (m_resolved && m_resolved->fixedPitch && !m_heightSet && m_fontHeight != m_lineSpacing)
        m_resolved = ctx.createFontContext(pitch, saneFontLength(m_lineSpacing), family, face, m_italic, bold());
    if (m_widthStale && m_resolved) {
        // A fixed-pitch font advances by the requested pitch, not by its measured width. Without a
        // font the width stays stale.
        m_effectiveWidth = m_resolved->fixedPitch ? m_pitch : m_resolved->charWidth;
        m_widthStale = false;
    }
    // Cleared even when the context gave no font, so it is not asked again before the next change.
    m_changed = false;
}

float FontAttributes::characterWidth(PrinterContext* ctx)
{
    if (!m_widthStale)
        return m_effectiveWidth;
    if (!ctx)
        return m_pitch;
    resolve(*ctx);
    // Still stale means that no font could be had; the pitch stands in.
    return m_widthStale ? m_pitch : m_effectiveWidth;
}

void PrinterState::resetModes()
{
    skipJobHeader = false;
    skipFontHeader = 0;
    skipCharacterData = 0;
    pageLengthControl = true;
    lineTermination = 0;
    font.reset();
    pattern = PrintPattern();
    patternTransparency = 0;
    // Dropping the depth is enough to empty the cursor stack; the saved values are overwritten by
    // later pushes.
    cursorDepth = 0;
    textColour = 0;
    box = BoxFlags();
    justification = JUSTIFY_LEFT;
    moveCursor = true;
    clearPendingCell();
}

} // namespace zq::client
