// Day numbers, calendar arithmetic and date pictures.
//
// A day number is a double: the whole part counts days with day 1 being
// 1 January 1900 (day 0 is 31 December 1899, earlier days are negative), the
// fraction is the time of day as a part of 24 hours. Valid days run from
// -73047 (1 January 1700) to 182621 (31 December 2399).
//
// Canonical date pictures (what normalizeDateFormat produces):
//   C      century, 2 digits            Y      year in century, 2 digits
//   M      month, 2 digits              D      day of month, 2 digits
//   MONTH  full month name              M3     three-letter month name
//   DAY    full day name                D3     three-letter day name
//   H# M# S#  hour, minute, second, 2 digits; ".###" adds decimals of the unit
//   AM     "AM"/"PM" (hours then print 1-12)
//   anything else is copied as it stands.
//
// Every routine here is a pure function of its arguments: the interpreter
// passes BASEYEAR, the options and the clock offset in a DateSettings.
// Results are language error numbers, 0 for success.
#pragma once

#include <cstdint>
#include <string_view>

namespace zq {

using DayNumber = double;

constexpr int FIRST_VALID_DAY = -73047;   // 1 January 1700
constexpr int LAST_VALID_DAY = 182621;    // 31 December 2399
constexpr int DATE_PICTURE_SIZE = 200;    // canonical picture buffer, NUL included
constexpr int DEFAULT_DATE_PICTURE_MAX = 6;
constexpr const char* INITIAL_DATE_PICTURE = "Y/M/D";

// The settings the date routines read; the interpreter owns the values.
struct DateSettings {
    int baseYear = 1900;              // BASEYEAR: first year of the two-digit window
    bool zeroDayValid = false;        // OPTION 21: day 0 is 31 December 1899
    bool keepPictureDigits = false;   // OPTION 19: drop surplus digits of a packed date
    std::int64_t clockOffset = 0;     // seconds added to the system clock
    const DayNumber* fixedNow = nullptr;  // when set, used instead of the clock
};

// Calendar parts of a date and time. In toDays each of century, year, month
// and day may be -1 (not given).
struct DateParts {
    int century = -1;   // 17..23
    int year = -1;      // 0..99
    int month = -1;     // 1..12
    int day = -1;       // 1..31
    int hour = 0;
    int minute = 0;
    int second = 0;
    double fraction = 0.0;   // of a second
};

// Where formatDateString writes: text between cursor and end (a NUL is always
// written, so the text gets at most end - cursor - 1 bytes), or no text at all
// when cursor is null; packed collects the two-digit items as decimal digits.
struct DateFormatTarget {
    char* cursor = nullptr;
    char* end = nullptr;
    std::uint64_t packed = 0;
    int digits = 0;
    bool padNames = false;   // full month and day names padded to 9 characters
};

// Name tables; index 0 is the placeholder written for an invalid date.
extern const char* const MONTH_NAMES[13];
extern const char* const MONTH_NAMES3[13];
extern const char* const DAY_NAMES[8];
extern const char* const DAY_NAMES3[8];

bool isLeapYear(int century, int year);

// Index 1 (Sunday) .. 7 (Saturday) into the day-name tables.
int weekdayIndex(DayNumber days);

// Calendar parts to a day number. Missing year or month are taken from
// today; a missing century comes from BASEYEAR. 724 when a part is out of range.
int toDays(const DateSettings& settings, const DateParts& parts, DayNumber* result);

// The whole part of a day number to century, year, month and day; 724 when invalid.
int toDate(const DateSettings& settings, DayNumber days, int* century, int* year, int* month,
           int* day);

// Formats a day number by a canonical picture. On an invalid date the text is
// still written with zeros and placeholders and the error (724) is returned;
// 9001 when the output does not fit.
int formatDateString(const DateSettings& settings, DateFormatTarget& target, DayNumber days,
                     std::string_view picture);

// The picture walker behind formatDateString; weekday is 0..7 (0 = placeholder).
int formatDateParts(DateFormatTarget& target, int century, int year, int month, int day,
                    int weekday, std::string_view picture, double timeFraction);

// A picture as a program writes it to its canonical form, NUL-terminated in
// out (outSize bytes, at most DATE_PICTURE_SIZE used). 411 for a bad picture.
int normalizeDateFormat(const char* text, int length, char* out, int outSize = DATE_PICTURE_SIZE);

// Reads a date text by a canonical picture into parts (which the caller
// initialises). In lenient mode parsing goes on after the first mismatch and
// that first error is returned at the end.
int parseDateText(std::string_view picture, std::string_view text, bool lenient, DateParts* parts);

// Reads a date text by a canonical picture to a day number; 724 on a mismatch.
int textDateToDays(const DateSettings& settings, std::string_view picture, std::string_view text,
                   DayNumber* result);

// Unpacks a date stored as decimal digits in a number; 724 or 945.
int numberDateToDays(const DateSettings& settings, std::string_view picture, double value,
                     DayNumber* result);

// Packs a date into the picture's decimal digits; 945 when that needs more
// than 14 digits, 724 for an invalid day (the result then holds zeros).
int daysToNumberDate(const DateSettings& settings, std::string_view picture, DayNumber days,
                     double* result);

// Number of packed digits a canonical picture gives.
int datePictureDigits(std::string_view picture);

// Whether the character at position of the text a canonical picture produces
// is a separator (a literal of the picture, or the "." of a time element's
// decimals), and which (into literal when not null). Names count at their
// longest: MONTH and DAY 9 characters, M3 and D3 3.
bool datePictureLiteralAt(std::string_view picture, int position, char* literal);

// Now, as a day number with the time of day (local time plus the clock offset).
DayNumber currentDays(const DateSettings& settings);

// Resolves the picture argument of a date function into out (a canonical
// picture). No picture (text null) gives the default picture. A picture that
// begins with "*" replaces the default (at most 6 characters, else 411) and
// sets *defaultChanged, so the caller can tell the terminal. defaultPicture
// holds DEFAULT_DATE_PICTURE_MAX + 1 bytes; out holds DATE_PICTURE_SIZE.
int prepareDatePicture(const char* text, int length, char* defaultPicture, char* out,
                       bool* defaultChanged);

// DATE$: the day (today when day is null) formatted by the picture, names not
// padded; an invalid day gives zeros and placeholders. Only 9001 is an error.
int dateFunctionText(const DateSettings& settings, const DayNumber* day, std::string_view picture,
                     char* out, char* end, int* length);

// DATE: the picture's packed digits of the day (today when null); 945 is an
// error, any other failure gives 0.
int dateFunctionNumber(const DateSettings& settings, const DayNumber* day,
                       std::string_view picture, double* result);

// DAYS of a number (a packed date) or of a text; the day number or 0 when the
// date is invalid; 945 is an error.
int daysFunctionNumber(const DateSettings& settings, double value, std::string_view picture,
                       double* result);
int daysFunctionText(const DateSettings& settings, std::string_view text, std::string_view picture,
                     double* result);

} // namespace zq
