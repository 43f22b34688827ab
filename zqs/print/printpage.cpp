/*
 * Builds a context on the stack for the one call, lets the layout draw through it and returns the
 * layout's result.
 */
#include "zqs/print/printpage.h"

#include "zqs/print/printcontext_wx.h"

namespace zq::client {

int printSpoolPage(SpoolLayout& layout, wxDC& dc, float scaleX, float scaleY, float pictureScaleX,
                   float pictureScaleY, float offsetX, float offsetY, int page)
{
    PrinterContextWX context(dc, scaleX, scaleY, pictureScaleX, pictureScaleY, offsetX, offsetY);
    return layout.drawPage(page, context);
}

} // namespace zq::client
