// The colour table in the toolkit's terms: entries and resolved attribute
// colours as wxColour, and the theme's system colours as the table's source.
#pragma once

#include "zqs/shared/records.h"

#include <cstdint>

#include <wx/colour.h>

namespace zq::client {

// 0xRRGGBB of a colour (0 for an invalid one).
std::uint32_t rgbOf(const wxColour& colour);

wxColour colourFromTable(int index);
wxColour getForegroundColour(const AttributeEntry& entry);
wxColour getBackgroundColour(const AttributeEntry& entry);

// The program defined the named attribute "INACTIVE".
void setInactiveColours(const wxColour& background, const wxColour& foreground);

// Makes the theme's system colours the colour table's source (the toolkit's
// start-up runs it).
void installSystemColours();

} // namespace zq::client
