// SQL dates and timestamps as programs hold them: inside a string value,
// exactly 14 bytes.
//
//   offset  width  field
//   0       6      tag 53 51 4C 01 54 53 ("SQL", the byte 1, "TS")
//   6       8      the day number (IEEE double), most significant byte first
//
// SQL_DATE$ makes such values, ZQ_DATE$ reads them, a date or timestamp
// column fills them and a WRITE to an SQL channel binds them as timestamps.
#pragma once

#include "zqs/shared/dates.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace zq {

constexpr int SQL_TIMESTAMP_LENGTH = 14;

std::string encodeSqlTimestamp(DayNumber days);
// 0, or 3014 for a value of another form (or a day number that is no number).
int decodeSqlTimestamp(std::string_view value, DayNumber& days);
// Whether the value has the length and tag of a timestamp.
bool isSqlTimestamp(std::string_view value);

// The calendar and clock of a timestamp, as databases take them.
struct SqlDateTime {
    int year = 0;      // with the century
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
    std::uint32_t nanoseconds = 0;
};

// A day number split into its date and time of day: 0 or 724. The time is
// rounded (to the whole second within 0.1 ms of it, else to the
// microsecond), so 10:30:15 does not come back as 10:30:14.999999.
int splitDayNumber(const DateSettings& settings, DayNumber days, SqlDateTime& out);
// The day number of a date and time: 0 or 724.
int joinDayNumber(const DateSettings& settings, const SqlDateTime& value, DayNumber& days);

// A date or timestamp as a database gives it in text: "CCYY-MM-DD", then
// optionally a blank (or "T") and "HH:MM[:SS[.fraction]]" with optionally
// a zone ("Z", "+HH", "+HH:MM", "-HHMM"), which is left out: the wall time
// stands as the database wrote it. False for any other text; the fields
// are not checked against the calendar here (joinDayNumber does).
bool parseSqlDateText(std::string_view text, SqlDateTime& out);

} // namespace zq
