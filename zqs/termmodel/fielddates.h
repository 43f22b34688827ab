// Date pictures as the field code uses them: the width of a DATE field, the
// text of a day number, and the test for an all-zero date text. Pictures are
// canonical (normalizeDateFormat, dates.h).
#pragma once

#include "zqs/shared/dates.h"

#include <string>
#include <string_view>

namespace zq::term {

// The day formatted to measure a picture: 28 September 2005, a Wednesday,
// whose month and day names are the longest.
inline constexpr DayNumber DATE_WIDTH_SAMPLE_DAY = 38622;

// Length of the text the picture produces; -1 when it cannot be formatted
// (a DATE field with such a picture does not compile).
int datePictureWidth(std::string_view picture);

// The day number by the picture, names not padded. An invalid day still
// gives its text of zeros and placeholders (and 724).
int formatDateText(const DateSettings& settings, DayNumber days, std::string_view picture, std::string& out);

// True when the text reads by the picture (strictly) and its year, month,
// day, hour, minute and second are all zero.
bool isZeroDate(std::string_view text, std::string_view picture);

// True when the text holds nothing but blanks and the picture's own
// separators at their places: no date was given at all.
bool isBlankDate(std::string_view text, std::string_view picture);

} // namespace zq::term
