// Property and event texts of component fields come from program data: the
// first byte gives the element length a property is read back into, the
// rest is the text, copied to its own buffer so reads past the end show up
// under the sanitizer.
#include "zqs/shared/errnums.h"
#include "zqs/termmodel/componenttext.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::int32_t elementLength = data[0];
    const std::vector<char> input(data + 1, data + size);
    const std::string_view text(input.data(), input.size());

    const zq::term::PropertyText p = zq::term::splitPropertyText(text);
    if (p.name.size() + p.value.size() + (p.hasValue ? 1 : 0) != text.size())
        std::abort();

    std::string_view name;
    std::int32_t key = -1;
    const int r = zq::term::parseEventText(text, name, key);
    if (r != 0 && r != zq::ERR_PLX_NO_VALUE && r != zq::ERR_BAD_FKEY)
        std::abort();
    // A key is a character code (two or four hex digits), a function key
    // times 256, or 0 for none.
    if (r == 0 && (key < 0 || key > 10000 * 256 || name.size() >= text.size()))
        std::abort();

    std::string element = "unchanged";
    const int fit = zq::term::composePropertyElement(p.name, p.value, elementLength, element);
    if (fit == 0 && std::int64_t(element.size()) > std::int64_t(elementLength) - 4)
        std::abort();
    if (fit != 0 && (fit != zq::ERR_STRING_OVERFLOW_58 || element != "unchanged"))
        std::abort();
    return 0;
}
