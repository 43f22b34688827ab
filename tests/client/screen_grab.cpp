/*
 * Copies a rectangle of the root window over a connection opened for that one call and unpacks it
 * to three bytes a pixel. A display that does not open, or a null image, gives an empty vector.
 */
#include "screen_grab.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace zq::testing {

std::vector<std::uint8_t> grabScreenRgb(int x, int y, int width, int height)
{
    std::vector<std::uint8_t> rgb;
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return rgb;
    XImage* image = XGetImage(display, DefaultRootWindow(display), x, y, unsigned(width), unsigned(height),
                              AllPlanes, ZPixmap);
    if (image) {
        rgb.reserve(std::size_t(width) * std::size_t(height) * 3);
        for (int row = 0; row < height; ++row)
            for (int column = 0; column < width; ++column) {
                const unsigned long pixel = XGetPixel(image, column, row);
                // The shifts fit masks of 0xFF0000, 0xFF00 and 0xFF: pixel 0x336699 becomes 0x33,
                // 0x66, 0x99.
                rgb.push_back(std::uint8_t((pixel & image->red_mask) >> 16));
                rgb.push_back(std::uint8_t((pixel & image->green_mask) >> 8));
                rgb.push_back(std::uint8_t(pixel & image->blue_mask));
            }
        XDestroyImage(image);
    }
    XCloseDisplay(display);
    return rgb;
}

} // namespace zq::testing
