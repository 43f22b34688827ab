// Field bytes as read from a data file into every FORM data type, with the
// first bytes choosing the type, the decimals, the byte order and a picture.
#include "zqs/shared/dates.h"
#include "zqs/shared/numfmt.h"

#include <cstdint>
#include <string_view>

// Splits the input into four control bytes, a picture and a field, converts the field to a number
// and, if that yields a length, writes the number back. The picture and field are then tried again
// as a date format and a date text, with the number from the first half serving as the day value.
// Inputs that fail an early check return before either half finishes.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 4 || size > 4096)
        return 0;
    int type = data[0] % 34;
    int decimals = data[1] % 20;
    int order = (data[2] & 1) ? zq::BYTE_ORDER_NATIVE : zq::BYTE_ORDER_BIG;
    int pictureLength = data[3] % 64;
    const char* rest = reinterpret_cast<const char*>(data + 4);
    int restLength = static_cast<int>(size - 4);
    // With 10 input bytes and a length byte of 70, 70 % 64 = 6 takes all 6 remaining bytes and
    // leaves an empty field.
    if (pictureLength > restLength)
        pictureLength = restLength;
    std::string_view picture(rest, static_cast<std::size_t>(pictureLength));
    const char* field = rest + pictureLength;
    int fieldLength = restLength - pictureLength;

    zq::NumberSettings settings;
    // The flags share one byte with the order: 0x0A means big-endian, s36Mode on, decimalRequired
    // off and separators swapped.
    settings.s36Mode = (data[2] & 2) != 0;
    settings.decimalRequired = (data[2] & 4) != 0;
    if (data[2] & 8) {
        settings.decimalSeparator = ',';
        settings.thousandsSeparator = '.';
    }
    // Declared out here because picture may point into it until the function ends.
    char canonical[zq::DATE_PICTURE_SIZE];
    if (type == zq::FORM_DATE) {
        if (zq::normalizeDateFormat(picture.data(), pictureLength, canonical) != 0)
            return 0;
        picture = canonical;
    }
    int width = fieldLength;
    if (type == zq::FORM_PIC)
        width = pictureLength;
    // A PIC field is as wide as its picture, so a 10-byte picture over 6 field bytes stops here.
    if (width > fieldLength)
        return 0;
    double value = 0;
    int n = zq::fieldToNumber(type, field, &value, decimals, width, picture, settings, order);
    if (n > 0) {
        char out[512];
        settings.overflowFill = '*';
        // Widths above 496 are not written back, which keeps 16 bytes of out spare.
        if (width <= static_cast<int>(sizeof out) - 16)
            zq::numberToField(type, out, value, decimals, width, picture, settings, order);
    }
    // The same bytes as a date text and a date picture.
    zq::DateSettings dates;
    zq::DayNumber day = 0;
    char pic[zq::DATE_PICTURE_SIZE];
    if (zq::normalizeDateFormat(picture.data(), pictureLength, pic) == 0) {
        zq::textDateToDays(dates, pic, std::string_view(field, static_cast<std::size_t>(fieldLength)),
                           &day);
        zq::DateParts parts;
        zq::parseDateText(pic, std::string_view(field, static_cast<std::size_t>(fieldLength)), true,
                          &parts);
        char text[4096];
        zq::DateFormatTarget target;
        target.cursor = text;
        target.end = text + sizeof text;
        zq::formatDateString(dates, target, value, pic);
        double packed = 0;
        zq::daysToNumberDate(dates, pic, value, &packed);
        zq::numberDateToDays(dates, pic, value, &day);
    }
    return 0;
}
