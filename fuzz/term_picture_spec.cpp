// Picture texts come from program data and picture headers from
// files the interpreter sends: the first byte chooses which is parsed, the
// rest is the input, copied to its own buffer so reads past the end show up
// under the sanitizer.
#include "zqs/shared/errnums.h"
#include "zqs/shared/imagespectext.h"
#include "zqs/termmodel/imagegeometry.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::vector<std::uint8_t> input(data + 1, data + size);
    if (data[0] & 1) {
        const zq::term::PixelSize stated = zq::term::statedPictureSize(input);
        if (stated.width < 0 || stated.height < 0 || stated.width > zq::term::MAX_PICTURE_SIDE + 1 ||
            stated.height > zq::term::MAX_PICTURE_SIDE + 1)
            std::abort();
        return 0;
    }
    zq::ImageSpecText out;
    const std::string_view text(reinterpret_cast<const char*>(input.data()), input.size());
    const int r = zq::parseImageSpecText(text, (data[0] & 2) != 0, out);
    if (r != 0 && r != zq::ERR_IMAGE_SPEC_SYNTAX)
        std::abort();
    // The name is made of the text's own bytes, and one colon at most more.
    if (r == 0 && out.name.size() > input.size() + 1)
        std::abort();
    return 0;
}
