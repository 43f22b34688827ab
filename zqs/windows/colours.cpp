/*
 * Converts between packed 0xRRGGBB numbers and wxColour, and supplies the theme's colours to the
 * colour table through a callback. An attribute entry is resolved to a packed number first and
 * becomes a wxColour only as the last step.
 */
#include "zqs/windows/colours.h"

#include "zqs/termmodel/colourtable.h"

#include <wx/settings.h>

namespace zq::client {

namespace {

// Bits above the low 24 are dropped: 0x336699 gives red 0x33, green 0x66 and blue 0x99.
wxColour colourOf(std::uint32_t rgb) { return wxColour((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF); }

// The theme colour behind each system entry of the table.
std::uint32_t themeRgb(int index)
{
    wxSystemColour which;
    switch (index) {
    case COLOUR_HIGHLIGHT_BACKGROUND: which = wxSYS_COLOUR_HIGHLIGHT; break;
    case COLOUR_HIGHLIGHT_FOREGROUND: which = wxSYS_COLOUR_HIGHLIGHTTEXT; break;
    case COLOUR_DEFAULT_BACKGROUND: which = wxSYS_COLOUR_BTNFACE; break;
    case COLOUR_DEFAULT_FOREGROUND: which = wxSYS_COLOUR_BTNTEXT; break;
    case COLOUR_WINDOW_BACKGROUND: which = wxSYS_COLOUR_WINDOW; break;
    case COLOUR_WINDOW_FOREGROUND: which = wxSYS_COLOUR_WINDOWTEXT; break;
    case COLOUR_3D_HIGHLIGHT: which = wxSYS_COLOUR_BTNHIGHLIGHT; break;
    case COLOUR_3D_SHADOW: which = wxSYS_COLOUR_BTNSHADOW; break;
    case COLOUR_3D_DARK_SHADOW: which = wxSYS_COLOUR_3DDKSHADOW; break;
    case COLOUR_GREY_TEXT: which = wxSYS_COLOUR_GRAYTEXT; break;
    // Any other index gives 0 (black) and leaves before the unset variable could be read.
    default: return 0;
    }
    return rgbOf(wxSystemSettings::GetColour(which));
}

} // namespace

std::uint32_t rgbOf(const wxColour& c)
{
    return c.IsOk() ? (std::uint32_t(c.Red()) << 16) | (std::uint32_t(c.Green()) << 8) | c.Blue() : 0;
}

wxColour colourFromTable(int index) { return colourOf(colourTableRgb(index)); }

wxColour getForegroundColour(const AttributeEntry& entry) { return colourOf(resolvedRgb(resolveForeground(entry))); }
wxColour getBackgroundColour(const AttributeEntry& entry) { return colourOf(resolvedRgb(resolveBackground(entry))); }

void setInactiveColours(const wxColour& background, const wxColour& foreground)
{
    // Packed arguments select the overload that takes numbers, not this one again.
    setInactiveColours(rgbOf(background), rgbOf(foreground));
}

// Passes the function rather than values; themeRgb keeps nothing and asks wxSystemSettings at each
// call.
void installSystemColours() { setSystemColourSource(themeRgb); }

} // namespace zq::client
