// Picture texts: a picture name followed by display options, the
// parts separated by colons ("logo.png:ISOTROPIC", "C:\pics\tile.bmp:TILE").
// Both sides read them: the terminal to load the picture, the interpreter to
// know which file name the terminal will ask it for.
#pragma once

#include <string>
#include <string_view>

namespace zq {

// The picture errors (texts in the error table).
inline constexpr int ERR_IMAGE_NOT_LOADED = 760;   // no picture came, or its bytes are none
inline constexpr int ERR_IMAGE_SPEC_SYNTAX = 762;  // ten or more parts, or two names

struct ImageSpecText {
    std::string name;        // the picture name as written (blanks kept)
    bool noResize = false;   // draw at the picture's own size
    bool tile = false;       // repeat over the area
    bool isotropic = false;  // scale keeping the aspect ratio
    bool caching = true;     // keep the decoded picture for later requests
};

// Splits the text at ":" (empty parts skipped); CACHE, NOCACHE, TILE,
// NORESIZE and ISOTROPIC (any case, blanks around ignored) act in the order
// written, the first remaining part is the name, joined with the next one
// when it is at most three characters (a drive letter). Returns 0, or
// ERR_IMAGE_SPEC_SYNTAX for ten or more parts or a second name part.
// `caching` starts as cachingDefault.
int parseImageSpecText(std::string_view text, bool cachingDefault, ImageSpecText& out);

} // namespace zq
