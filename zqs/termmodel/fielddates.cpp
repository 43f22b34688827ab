/*
 * Turns day numbers into text and checks typed text against a picture, leaving the date rules to
 * the shared formatter and parser. Both formatting functions write into a stack buffer and take
 * the text's length from where the formatter leaves its cursor.
 */
#include "zqs/termmodel/fielddates.h"

namespace zq::term {

namespace {

constexpr std::size_t DATE_TEXT_BUFFER = 1000;

} // namespace

int datePictureWidth(std::string_view picture)
{
    char buffer[DATE_TEXT_BUFFER];
    DateFormatTarget target;
    target.cursor = buffer;
    target.end = buffer + sizeof buffer;
    // Default settings keep the measured width independent of the configuration.
    const DateSettings settings;
    if (formatDateString(settings, target, DATE_WIDTH_SAMPLE_DAY, picture) != 0)
        return -1;
    return static_cast<int>(target.cursor - buffer);
}

int formatDateText(const DateSettings& settings, DayNumber days, std::string_view picture, std::string& out)
{
    char buffer[DATE_TEXT_BUFFER];
    DateFormatTarget target;
    target.cursor = buffer;
    target.end = buffer + sizeof buffer;
    const int error = formatDateString(settings, target, days, picture);
    out.assign(buffer, target.cursor);
    return error;
}

bool isZeroDate(std::string_view text, std::string_view picture)
{
    DateParts parts;  // date parts start at -1, time parts at 0
    if (parseDateText(picture, text, false, &parts) != 0)
        return false;
    return parts.year + parts.month + parts.day + parts.hour + parts.minute + parts.second == 0;
}

bool isBlankDate(std::string_view text, std::string_view picture)
{
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == ' ' || text[i] == '\0')
            continue;
        char literal = 0;
        // Text and picture are matched by position: in "  /  /    " the slashes at 2 and 5 must be
        // the picture's literals there. Empty text counts as blank.
        if (!datePictureLiteralAt(picture, static_cast<int>(i), &literal) || literal != text[i])
            return false;
    }
    return true;
}

} // namespace zq::term
