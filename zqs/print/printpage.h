// One page of a laid-out job on a printer or preview device.
#pragma once

#include "zqs/print/spoollayout.h"

class wxDC;

namespace zq::client {

// Draws page `page` (from 1) of the job on dc through a context of its own
// (scales in device pixels per inch, picture scales the printer's, offsets
// in device pixels). 0, or the error of an escape on the way.
int printSpoolPage(SpoolLayout& layout, wxDC& dc, float scaleX, float scaleY, float pictureScaleX,
                   float pictureScaleY, float offsetX, float offsetY, int page);

} // namespace zq::client
