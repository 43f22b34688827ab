/*
 * Edits a leading marker byte in place, so the label shifts by one position each time the marker
 * comes or goes. Data already in the wanted state is left untouched.
 */
#include "zqs/termmodel/checkmarker.h"

#include <cstring>

namespace zq::term {

bool hasCheckMarker(const char* text, int length) { return text && length > 0 && text[0] == CHECK_MARKER; }

std::string checkLabel(const char* text, int length)
{
    if (!text || length <= 0)
        return {};
    const int skip = hasCheckMarker(text, length) ? 1 : 0;
    return std::string(text + skip, std::size_t(length - skip));
}

void setCheckMarker(FieldData& data, bool on)
{
    char* bytes = data.bytes();
    const int length = data.length();
    const int capacity = data.capacity();
    const bool marked = hasCheckMarker(bytes, length);
    if (marked && !on) {
        std::memmove(bytes, bytes + 1, std::size_t(length - 1));
        bytes[length - 1] = ' ';
        data.setLength(length - 1);
    } else if (!marked && on && capacity > 0) {
        // One byte has to go to the marker: full data of 5 bytes keeps 4 and stays at length 5,
        // while 3 bytes in a capacity of 5 are kept whole and become 4.
        const int kept = length < capacity ? length : capacity - 1;
        std::memmove(bytes + 1, bytes, std::size_t(kept));
        bytes[0] = CHECK_MARKER;
        data.setLength(kept + 1);
    }
}

void setCheckMarker(ScreenControl& control, bool on) { setCheckMarker(control.data, on); }

} // namespace zq::term
