// Date pictures at the keyboard: which character a position of a date
// field's text accepts, which positions are separators, where the date part
// under the cursor ends; and the model of the date picker dialog, which
// shows one entry per part of the field's picture (or a month calendar for
// day, month and year) and turns what the user chose into a day number.
//
// Pictures are canonical (normalizeDateFormat, dates.h). The dialog itself
// is drawn by the layers above from DateFixer's layout; this model decides
// what it shows, what each entry starts with, and what the entries mean.
#pragma once

#include "zqs/shared/dates.h"

#include <string>
#include <string_view>
#include <vector>

namespace zq::term {

// Whether the character may be typed at position of the picture's text.
bool datePictureAccepts(std::string_view picture, int position, char character);

// The first separator position at or after position, the end of a named
// element (AM, MONTH, DAY, M3, D3) that reaches it, or the picture's length.
int datePicturePartEnd(std::string_view picture, int position);

// The separator at position (into literal when not null); the shared rule.
inline bool datePictureSeparatorAt(std::string_view picture, int position, char* literal)
{
    return datePictureLiteralAt(picture, position, literal);
}

// One entry of the picker's row, in picture order.
enum class DateEntryKind {
    AM_PM,
    DAY,
    HOUR,
    HOUR_DECIMALS,
    MINUTE,
    MINUTE_DECIMALS,
    SECOND,
    SECOND_DECIMALS,
    MONTH,   // a read-only choice of the twelve month names
    YEAR,
};

struct DateEntry {
    DateEntryKind kind = DateEntryKind::DAY;
    std::string label;   // "Day:", "." ...
    int digits = 0;      // characters the entry holds (0 for the month choice)
    std::string text;    // what it shows; the month choice: the month's name
    bool valid = true;   // false after a check: shown red, text reset
};

// The picker for one field. Today's date comes from the server's current
// day (requestCurrentDays), which the caller passes.
class DateFixer {
public:
    // text: the field's current text; picture: canonical; today: the
    // server's current day number.
    DateFixer(std::string_view text, std::string_view picture, const DateSettings& settings, double today);

    // The calendar: shown for day with month (unless the year is missing
    // too) and year (unless the century is missing too).
    bool hasCalendar() const { return m_calendar; }
    bool calendarYearFixed() const { return !m_hasYear; }
    bool calendarMonthFixed() const { return !m_hasMonth; }
    // The calendar's date (initially the working date); set by the dialog.
    int calendarYear = 0;   // four digits
    int calendarMonth = 0;  // 1-12
    int calendarDay = 0;

    // The entries of the row (empty: no row). The dialog shows them and
    // writes what the user typed back into text.
    std::vector<DateEntry> entries;

    // Checks and collects every entry (invalid ones are marked and reset),
    // stores the day number in result and returns whether all were valid.
    bool validateAndCollect(double& result);

    // The working values (after construction or the last check).
    const DateParts& working() const { return m_work; }

private:
    void walkPicture(bool detect);
    void addTimeEntries(DateEntryKind kind, DateEntryKind decimalsKind, const char* label, int value,
                        double fraction, int width);
    void today(int& century, int& year, int& month, int& day);
    int monthLength(int century, int year, int month) const;

    std::string m_picture;
    DateSettings m_settings;
    double m_today = 0;
    DateParts m_work;
    bool m_hasDay = false, m_hasMonth = false, m_hasYear = false, m_hasCentury = false;
    bool m_hasTime = false, m_twelveHour = false;
    bool m_calendar = false;
};

} // namespace zq::term
