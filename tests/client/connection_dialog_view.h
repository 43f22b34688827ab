// The terminal's connection dialog as a user sees it, from outside its
// process: its titles, its buttons and the text of its details box.
#pragma once

#include "e2e_support.h"
#include "screen_pixels.h"
#include "x_view.h"

#include <string>

namespace zq::e2e {

inline const std::string CONNECTING_TITLE = "^connecting to server$";
inline const std::string RECONNECTING_TITLE = "^Reconnecting to server$";
inline const std::string CONNECT_ERROR_TITLE = "^Error connecting to server$";
inline const std::string RECONNECT_ERROR_TITLE = "^Error Reconnecting to server$";

// The details box: the dialog's one white area, in screen coordinates;
// width 0 when the dialog shows none.
inline Geometry detailsBox(const Geometry& dialog)
{
    const testing::Grab shot = testing::grab(dialog);
    if (!shot.ok())
        return {};
    Geometry box = shot.box({255, 255, 255}, 0);
    if (box.width > 0) {
        box.x += dialog.x;
        box.y += dialog.y;
    }
    return box;
}

// The text of the details box (found before anything in it is selected):
// clicked, all of it selected, and the selection read as any other program
// would paste it. A detail added meanwhile ends the selection: read it
// while the details are frozen or no longer change.
inline std::string detailsText(const Geometry& box)
{
    if (box.width <= 0)
        return {};
    click(box.x + box.width / 2, box.y + box.height / 2);
    // The selection once the box has taken the keys: Ctrl+A again until it
    // holds something.
    std::string text;
    waitFor(
        [&] {
            run("xdotool key ctrl+a");
            text = XView().selection("PRIMARY");
            return !text.empty();
        },
        5s, 100ms);
    return text;
}

// How many times text occurs in a longer one.
inline int occurrences(const std::string& in, const std::string& text)
{
    int n = 0;
    for (std::size_t at = in.find(text); at != std::string::npos; at = in.find(text, at + text.size()))
        ++n;
    return n;
}

} // namespace zq::e2e
