/*
 * Tests the date library in both directions: calendar parts to day numbers and back, day numbers
 * to text through a picture and back, and dates packed into plain numbers. Day 1 is 1 January
 * 1900, earlier days are negative, and the fraction of a day number is the time of day. The
 * helpers canonical, format and dayOf wrap the usual chain, in which a picture is normalised
 * before it is used to format or parse. The later tests cover the date functions built on top,
 * which report some bad input as a zero result instead of an error.
 */
#include "zqs/shared/dates.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

namespace {

using namespace zq;

// These codes are written out as numbers rather than taken from the library, so a changed code
// there makes the tests fail.
constexpr int INVALID_DATE = 724;
constexpr int BAD_FORMAT = 411;
constexpr int FORMAT_TOO_LONG = 945;
constexpr int OUTPUT_FULL = 9001;

// The failure check is an EXPECT because an ASSERT returns without a value and cannot be used in a
// function that returns a string.
std::string canonical(const char* picture)
{
    char out[DATE_PICTURE_SIZE];
    int err = normalizeDateFormat(picture, static_cast<int>(std::strlen(picture)), out);
    EXPECT_EQ(err, 0) << picture;
    return out;
}

// Without err the helper itself expects success. With err the code goes to the caller and the text
// is returned as well, since a failed format can still produce output. The length comes from how
// far the cursor moved.
std::string format(const DateSettings& s, DayNumber days, const char* picture, int* err = nullptr,
                   bool pad = false)
{
    char buf[256];
    DateFormatTarget t;
    t.cursor = buf;
    t.end = buf + sizeof buf;
    t.padNames = pad;
    int e = formatDateString(s, t, days, canonical(picture));
    if (err != nullptr)
        *err = e;
    else
        EXPECT_EQ(e, 0) << picture;
    return std::string(buf, static_cast<std::size_t>(t.cursor - buf));
}

DayNumber dayOf(int century, int year, int month, int day, int* err = nullptr)
{
    DateSettings s;
    DateParts p;
    p.century = century;
    p.year = year;
    p.month = month;
    p.day = day;
    // This start value lies outside the valid day range, so a result that was not written cannot
    // pass for a real day.
    DayNumber d = -99999;
    int e = toDays(s, p, &d);
    if (err != nullptr)
        *err = e;
    return d;
}

// The rows sit on the leap year edges. 1900 has no 29 February, so 1 March is 31 + 28 + 1 = 60.
// 2000 has one, so 1 March is 36525 + 31 + 29 = 36585. Since 31 December 1899 is day 0, the 30th
// is -1.
TEST(DayNumbers, KnownDaysRoundTrip)
{
    struct Case {
        int century, year, month, day;
        int days;
        const char* weekday;
    } cases[] = {
        {19, 0, 1, 1, 1, "Monday"},       {19, 0, 3, 1, 60, "Thursday"},
        {19, 0, 12, 31, 365, "Monday"},   {19, 1, 1, 1, 366, "Tuesday"},
        {20, 0, 1, 1, 36525, "Saturday"}, {20, 0, 2, 29, 36584, "Tuesday"},
        {20, 0, 3, 1, 36585, "Wednesday"}, {19, 99, 12, 31, 36524, "Friday"},
        {23, 99, 12, 31, 182621, "Friday"}, {17, 0, 1, 1, -73047, "Friday"},
        {18, 99, 12, 30, -1, "Saturday"}, {20, 4, 12, 31, 38351, "Friday"},
        {21, 0, 3, 1, 73109, "Monday"},   {20, 5, 9, 28, 38622, "Wednesday"},
    };
    DateSettings s;
    for (const Case& c : cases) {
        int err = 0;
        EXPECT_EQ(dayOf(c.century, c.year, c.month, c.day, &err), c.days)
            << c.century << c.year << "-" << c.month << "-" << c.day;
        EXPECT_EQ(err, 0);
        int century = 0, year = 0, month = 0, day = 0;
        ASSERT_EQ(toDate(s, c.days, &century, &year, &month, &day), 0) << c.days;
        EXPECT_EQ(century, c.century);
        EXPECT_EQ(year, c.year);
        EXPECT_EQ(month, c.month);
        EXPECT_EQ(day, c.day);
        EXPECT_STREQ(DAY_NAMES[weekdayIndex(c.days)], c.weekday) << c.days;
    }
}

TEST(DayNumbers, EveryDayRoundTrips)
{
    DateSettings s;
    // The loop passes through day 0, which toDate rejects by default, so the test would stop there
    // without this setting.
    s.zeroDayValid = true;
    for (int d = FIRST_VALID_DAY; d <= LAST_VALID_DAY; ++d) {
        DateParts p;
        ASSERT_EQ(toDate(s, d, &p.century, &p.year, &p.month, &p.day), 0) << d;
        DayNumber back = 0;
        ASSERT_EQ(toDays(s, p, &back), 0) << d;
        ASSERT_EQ(back, d);
    }
}

TEST(DayNumbers, InvalidDates)
{
    int err = 0;
    // A century year is a leap year just when 400 divides it, so 1900 and 2100 fail and 2000
    // passes.
    dayOf(19, 0, 2, 29, &err);
    EXPECT_EQ(err, INVALID_DATE) << "29 February 1900";
    dayOf(21, 0, 2, 29, &err);
    EXPECT_EQ(err, INVALID_DATE) << "29 February 2100";
    dayOf(20, 0, 2, 29, &err);
    EXPECT_EQ(err, 0) << "29 February 2000";
    // The next two dates lie one day outside the range: after 31 December 2399 and before 1
    // January 1700.
    dayOf(24, 0, 1, 1, &err);
    EXPECT_EQ(err, INVALID_DATE);
    dayOf(16, 99, 12, 31, &err);
    EXPECT_EQ(err, INVALID_DATE);
    dayOf(19, 50, 13, 1, &err);
    EXPECT_EQ(err, INVALID_DATE);
    dayOf(19, 50, 4, 31, &err);
    EXPECT_EQ(err, INVALID_DATE);

    DateSettings s;
    int c, y, m, d;
    EXPECT_EQ(toDate(s, 0, &c, &y, &m, &d), INVALID_DATE);
    // One day before the first valid day, -73047. The next line is one past the last, 182621.
    EXPECT_EQ(toDate(s, -73048, &c, &y, &m, &d), INVALID_DATE);
    EXPECT_EQ(toDate(s, 182622, &c, &y, &m, &d), INVALID_DATE);
    // A NaN compares false with both limits, so a check written as "too small or too large" would
    // let it through.
    EXPECT_EQ(toDate(s, NAN, &c, &y, &m, &d), INVALID_DATE);
    s.zeroDayValid = true;
    ASSERT_EQ(toDate(s, 0, &c, &y, &m, &d), 0);
    // Century and year are joined into one number, 18 * 100 + 99 = 1899, and month and day
    // likewise into 1231.
    EXPECT_EQ(c * 100 + y, 1899);
    EXPECT_EQ(m * 100 + d, 1231);
    EXPECT_STREQ(DAY_NAMES[weekdayIndex(0)], "Sunday");
}

TEST(DayNumbers, TimeFractionGivesWholeSecondsBack)
{
    DateSettings s;
    // A step of 7 shares no factor with 60, so the samples run through varied seconds and minutes
    // instead of repeating the same few.
    for (int sec = 0; sec < 86400; sec += 7) {
        DateParts p;
        p.century = 20;
        p.year = 10;
        p.month = 5;
        p.day = 6;
        p.hour = sec / 3600;
        p.minute = sec / 60 % 60;
        p.second = sec % 60;
        DayNumber d = 0;
        ASSERT_EQ(toDays(s, p, &d), 0);
        double f = d - std::floor(d);
        // The cast truncates, so a fraction even slightly below sec / 86400 could come back as the
        // second before. toDays has to leave enough margin for that.
        ASSERT_EQ(static_cast<int>(f * 86400.0), sec);
    }
}

TEST(DayNumbers, BaseYearWindowsTwoDigitYears)
{
    // A two-digit year falls in the hundred years that start at baseYear. With 1950, year 50 is
    // 1950 itself, while 49 is already past the end of the century and becomes 2049.
    struct Case {
        int baseYear, year, expectCentury;
    } cases[] = {
        {1900, 0, 19}, {1900, 99, 19}, {1950, 49, 20}, {1950, 50, 19},
        {1950, 99, 19}, {2000, 5, 20}, {1980, 79, 20}, {1980, 80, 19},
    };
    for (const Case& c : cases) {
        DateSettings s;
        s.baseYear = c.baseYear;
        DateParts p;
        // The century is left unset on purpose, because a given century would leave nothing for
        // the window to decide.
        p.year = c.year;
        p.month = 6;
        p.day = 1;
        DayNumber d = 0;
        ASSERT_EQ(toDays(s, p, &d), 0);
        int century, year, month, day;
        ASSERT_EQ(toDate(s, d, &century, &year, &month, &day), 0);
        EXPECT_EQ(century, c.expectCentury) << c.baseYear << " " << c.year;
        EXPECT_EQ(year, c.year);
    }
}

TEST(DayNumbers, MissingPartsComeFromToday)
{
    DateSettings s;
    DayNumber now = 38622.5;   // 28 September 2005, noon
    // The settings hold a pointer, so now has to live as long as s is used.
    s.fixedNow = &now;
    DateParts p;
    p.day = 3;
    DayNumber d = 0;
    ASSERT_EQ(toDays(s, p, &d), 0);
    // The result is a whole day: the noon in now does not carry over into a date without a time.
    EXPECT_EQ(d, 38622 - 25);   // 3 September 2005

    DateParts q;
    q.month = 9;
    ASSERT_EQ(toDays(s, q, &d), 0);   // today's day in today's month
    int c, y, m, day;
    ASSERT_EQ(toDate(s, d, &c, &y, &m, &day), 0);
    EXPECT_EQ(c * 100 + y, 2005);
    EXPECT_EQ(day, 28);

    DateParts w;
    w.year = 7;
    w.month = 9;
    ASSERT_EQ(toDays(s, w, &d), 0);   // year given: today is not looked at, day 1
    ASSERT_EQ(toDate(s, d, &c, &y, &m, &day), 0);
    EXPECT_EQ(c * 100 + y, 1907);   // BASEYEAR 1900 window
    EXPECT_EQ(day, 1);

    DateParts r;
    r.month = 10;
    ASSERT_EQ(toDays(s, r, &d), 0);   // another month: the first
    ASSERT_EQ(toDate(s, d, &c, &y, &m, &day), 0);
    EXPECT_EQ(day, 1);
}

// M is a month or a minute depending on what stands before it. After an hour it becomes M#, so
// "y/m/d h:m" has both kinds, and after the seconds in "hh:mm:ss m/d" it is a month again. Doubled
// letters shrink to one item, and pm is stored as AM since both mark the same item.
TEST(DatePictures, Normalize)
{
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"mm/dd/ccyy", "M/D/CY"},
        {"CY-M-D", "CY-M-D"},
        {"ccyy-mm-dd", "CY-M-D"},
        {"YYYY", "Y"},
        {"hh:mm:ss", "H#:M#:S#"},
        {"HH:MM.## pm", "H#:M#.## AM"},
        {"Month d, cy", "MONTH D, CY"},
        {"day m3 d3", "DAY M3 D3"},
        {"h#.###", "H#.###"},
        {"M#", "M#"},
        {"y/m/d h:m", "Y/M/D H#:M#"},
        {"hh:mm:ss m/d", "H#:M#:S# M/D"},
        {"x.y", "X.Y"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(canonical(c.in), c.out) << c.in;

    char out[DATE_PICTURE_SIZE];
    EXPECT_EQ(normalizeDateFormat("hhh", 3, out), BAD_FORMAT);
    EXPECT_EQ(normalizeDateFormat("SS#", 3, out), BAD_FORMAT);
    std::string longText(199, '/');
    // 199 characters is the longest picture accepted, and one more fails even though slashes do
    // not grow.
    EXPECT_EQ(normalizeDateFormat(longText.c_str(), 199, out), 0);
    std::string tooLong(200, '/');
    EXPECT_EQ(normalizeDateFormat(tooLong.c_str(), 200, out), BAD_FORMAT);
    // Pictures that grow past the limit while normalising.
    std::string grows;
    // The input is 60 * 3 = 180 characters and so within the limit, but each h becomes H#, which
    // makes 240.
    for (int i = 0; i < 60; ++i)
        grows += "h.#";
    EXPECT_EQ(normalizeDateFormat(grows.c_str(), static_cast<int>(grows.size()), out), BAD_FORMAT);
}

// Decimals of an hour are cut, not rounded, so a hair under one hour is 00.999 and not 01.000.
// Midnight and noon both show 12 with an AM item, and a P in the picture does not force PM. For
// -0.75 the day is the floor, -1, and the remaining 0.25 is 06 hours.
TEST(DatePictures, Format)
{
    DateSettings s;
    struct Case {
        double days;
        const char* picture;
        const char* text;
    } cases[] = {
        {36524, "Y/M/D", "99/12/31"},
        {36524, "mm/dd/ccyy", "12/31/1999"},
        {36524, "ccyy-mm-dd", "1999-12-31"},
        {36524, "CY-M-D", "1999-12-31"},
        {36524, "YYYY", "99"},
        {36524, "Month d, cy", "December 31, 1999"},
        {36524, "day d3 m3", "Friday Fri Dec"},
        {1, "DAY", "Monday"},
        {-1, "DAY", "Saturday"},
        {-73047, "D3 CY", "Fri 1700"},
        {38622 + 13.5 / 24, "H#:M# AM", "01:30 PM"},
        {38622, "H#:M# AM", "12:00 AM"},
        {38622.5, "H#:M# PM", "12:00 PM"},
        {38622 + 0.99999999999 / 24, "H#.###", "00.999"},
        {38622 + 0.25, "H#.##", "06.00"},
        {38622 + 0.75, "h:m", "18:00"},
        {-0.75, "Y/M/D H#", "99/12/30 06"},   // a time on a day before 1900 stays on it
    };
    for (const Case& c : cases)
        EXPECT_EQ(format(s, c.days, c.picture), c.text) << c.picture;
}

TEST(DatePictures, TimeOfToDaysFormatsItsSeconds)
{
    DateSettings s;
    DateParts p;
    p.century = 20;
    p.year = 5;
    p.month = 9;
    p.day = 28;
    p.hour = 6;
    p.minute = 15;
    p.second = 30;
    DayNumber d = 0;
    ASSERT_EQ(toDays(s, p, &d), 0);
    // The seconds are not exact in binary. If the stored fraction came out slightly low, cutting
    // it would show 06:15:29.99 here.
    EXPECT_EQ(format(s, d, "H#:M#:S#.##"), "06:15:30.00");
    EXPECT_EQ(format(s, d, "hh:mm:ss"), "06:15:30");
}

TEST(DatePictures, InvalidDayFormatsZerosAndPlaceholders)
{
    DateSettings s;
    int err = 0;
    // An invalid day still fills the picture: digits become zeros, and names become nine or three
    // dashes according to the item.
    EXPECT_EQ(format(s, 0, "Y/M/D", &err), "00/00/00");
    EXPECT_EQ(err, INVALID_DATE);
    EXPECT_EQ(format(s, 999999, "MONTH DAY M3 D3", &err), "--------- --------- --- ---");
    EXPECT_EQ(err, INVALID_DATE);
    // With padding on, the seven letters of January are filled to nine, which puts two blanks
    // before the exclamation mark.
    EXPECT_EQ(format(s, 1, "MONTH!", &err, true), "January  !");
    EXPECT_EQ(err, 0);
}

TEST(DatePictures, OutputFullIs9001)
{
    DateSettings s;
    char buf[6];
    DateFormatTarget t;
    t.cursor = buf;
    t.end = buf + sizeof buf;
    EXPECT_EQ(formatDateString(s, t, 36524, "M/D/CY"), OUTPUT_FULL);
    // The full text needs ten characters. Five fit in the six bytes, because the last one is kept
    // for the terminator.
    EXPECT_EQ(std::strlen(buf), 5u);
    // Formatting moves the cursor, so it has to be set back before the buffer is used again.
    // "12/31" and its terminator then fill the six bytes exactly.
    t.cursor = buf;
    EXPECT_EQ(formatDateString(s, t, 36524, "M/D"), 0);
    EXPECT_STREQ(buf, "12/31");
}

// Text after the last item is ignored, but missing separators, a short century year and an unknown
// weekday name are errors. A month may be given as a name or a number whichever item the picture
// uses. 12:00 PM is half a day, 12:00 am adds nothing, and 06.50 under H#.## means six and a half
// hours.
TEST(DatePictures, ParseText)
{
    DateSettings s;
    struct Case {
        int baseYear;
        const char* picture;
        const char* text;
        double days;   // -1: invalid
    } cases[] = {
        {1950, "M/D/Y", "12/31/49", 54787},
        {1950, "M/D/Y", "12/31/50", 18627},
        {1900, "D-M3-CY", "31-Dec-1999", 36524},
        {1900, "D-M3-CY", "31-Dec-1999 and more", 36524},
        {1900, "D-M3-CY", "31Dec1999", -1},
        {1900, "M/D/CY", "1/2/2000", 36526},
        {1900, "M/D/CY", "january 2 2000", 36526},
        {1900, "MONTH D, CY", "Feb 29, 2000", 36585 - 1},
        {1900, "MONTH D, CY", "2 29, 2000", 36584},
        {1900, "DAY M/D/CY", "Sunday 1/2/2000", 36526},
        {1900, "DAY M/D/CY", "Someday 1/2/2000", -1},
        {1900, "M/D/CY", "2/30/2000", -1},
        {1900, "CY", "199", -1},
        {1900, "M/D/Y", "12/31", -1},
        {1900, "M/D/CY H#:M# AM", "1/1/2000 12:00 PM", 36525.5},
        {1900, "M/D/CY H#:M# AM", "1/1/2000 12:00 am", 36525},
        {1900, "M/D/CY H#:M# AM", "1/1/2000 01:30 pm", 36525 + 13.5 / 24},
        {1900, "M/D/CY H#:M# AM", "1/1/2000 01:30 xx", -1},
        {1900, "M/D/CY H#:M#", "1/1/2000  6: 5", -1},
        {1900, "M/D/CY H#.##", "1/1/2000 06.50", 36525 + 6.5 / 24},
    };
    for (const Case& c : cases) {
        // One settings object serves the whole table, so the base year is set afresh for each row.
        s.baseYear = c.baseYear;
        DayNumber d = 0;
        int err = textDateToDays(s, canonical(c.picture), c.text, &d);
        if (c.days < 0) {
            EXPECT_EQ(err, INVALID_DATE) << c.picture << " " << c.text;
        } else {
            EXPECT_EQ(err, 0) << c.picture << " " << c.text;
            // The tolerance of 1e-6 days is about 0.09 seconds, enough for rounding but far below
            // one minute.
            EXPECT_NEAR(d, c.days, 1e-6) << c.picture << " " << c.text;
        }
    }
}

TEST(DatePictures, NoonRoundTripsThroughAmPm)
{
    DateSettings s;
    std::string pic = canonical("M/D/CY H#:M# AM");
    // Steps of 15 minutes cover the whole day, including the hours 0 and 12 that both print as 12
    // and are told apart by AM and PM alone.
    for (int minutes = 0; minutes < 1440; minutes += 15) {
        DayNumber d = 0;
        DateParts p;
        p.century = 20;
        p.year = 1;
        p.month = 2;
        p.day = 3;
        p.hour = minutes / 60;
        p.minute = minutes % 60;
        ASSERT_EQ(toDays(s, p, &d), 0);
        char buf[64];
        DateFormatTarget t;
        t.cursor = buf;
        t.end = buf + sizeof buf;
        ASSERT_EQ(formatDateString(s, t, d, pic), 0);
        DayNumber back = 0;
        // The buffer is read as a C string, which relies on formatDateString having written a
        // terminator.
        ASSERT_EQ(textDateToDays(s, pic, buf, &back), 0) << buf;
        EXPECT_NEAR(back, d, 1e-6) << buf;
    }
}

TEST(DatePictures, LenientParseGoesOn)
{
    DateParts p;
    // The third argument lets parsing go on after a bad item, yet the call still reports the
    // error. Here the unread day stays at -1.
    EXPECT_EQ(parseDateText(canonical("M/D/CY"), "xx/15/2001", true, &p), INVALID_DATE);
    EXPECT_EQ(p.day, -1);   // the letters stay under the month item, as the picture says
    DateParts q;
    EXPECT_EQ(parseDateText(canonical("CY-M-D"), "20x-3-4", true, &q), INVALID_DATE);
    // The century was read before the x spoiled the year, and it is kept in the parts despite the
    // error.
    EXPECT_EQ(q.century, 20);
}

// Digits are dealt out by the items of the picture, and separators take none, so 991231 fits
// "Y/M/D". Decimals of an hour are packed without their point: 200001010650 under CYMDH#.## ends
// in 06 and 50, which is 6.5 hours.
TEST(PackedDates, NumberToDaysAndBack)
{
    DateSettings s;
    struct Case {
        const char* picture;
        double value;
        bool option19;
        double days;   // 0 = invalid (724)
    } cases[] = {
        {"MDY", 123199, false, 36524},
        {"MDY", 12311999, false, 36524},   // surplus digits read as a century
        {"MDY", 12311999, true, 0},        // OPTION 19 drops them: month 31
        {"CYMD", 19991231, false, 36524},
        {"Y/M/D", 991231, false, 36524},
        {"Y/M/D", 0, false, 0},
        {"Y/M/D", 991331, false, 0},
        {"CYMD", 119991231, false, 0},   // surplus digits with a century given
        {"Y/M/D", -991231, false, 0},
        {"CYMDH#M#", 200001011830, false, 36525 + 18.5 / 24},
        {"CYMDH#.##", 2000010106.5 * 100, false, 36525 + 6.5 / 24},
    };
    for (const Case& c : cases) {
        s.keepPictureDigits = c.option19;
        DayNumber d = 0;
        int err = numberDateToDays(s, canonical(c.picture), c.value, &d);
        // Zero can mark an invalid row because day 0 is itself rejected under these settings.
        if (c.days == 0) {
            EXPECT_EQ(err, INVALID_DATE) << c.picture << " " << c.value;
        } else {
            EXPECT_EQ(err, 0) << c.picture << " " << c.value;
            EXPECT_NEAR(d, c.days, 1e-6) << c.picture << " " << c.value;
        }
    }
}

TEST(PackedDates, DaysToNumber)
{
    DateSettings s;
    double v = 0;
    EXPECT_EQ(daysToNumberDate(s, "CYMD", 36524, &v), 0);
    EXPECT_EQ(v, 19991231);
    EXPECT_EQ(daysToNumberDate(s, "Y/M/D", 36524, &v), 0);
    EXPECT_EQ(v, 991231);
    // CYMDH#M#S# uses 4 + 2 + 2 + 2 + 2 + 2 = 14 digits and is accepted. The extra decimal in the
    // later picture makes 15 and is refused before the date matters.
    EXPECT_EQ(daysToNumberDate(s, "CYMDH#M#S#", 36525.75, &v), 0);
    EXPECT_EQ(v, 20000101180000.0);
    EXPECT_EQ(daysToNumberDate(s, "CYMDH#M#S#.#", 1, &v), FORMAT_TOO_LONG);
    EXPECT_EQ(daysToNumberDate(s, "CYMD", 0, &v), INVALID_DATE);
    // A rejected day leaves 0 in the result, not the number from an earlier call.
    EXPECT_EQ(v, 0);
}

TEST(PackedDates, PictureDigitLimits)
{
    DateSettings s;
    DayNumber d = 0;
    // Duplicate date items are skipped, up to six of them.
    EXPECT_EQ(numberDateToDays(s, "YMDD", 99123131, &d), 0);
    EXPECT_EQ(d, 36524);
    // Eight Y items are one date item and seven duplicates, one more than is tolerated. A repeated
    // time item is refused at once, as H#H# shows.
    EXPECT_EQ(numberDateToDays(s, "YYYYYYYY", 99, &d), FORMAT_TOO_LONG);
    EXPECT_EQ(numberDateToDays(s, "H#H#", 1, &d), FORMAT_TOO_LONG);
    EXPECT_EQ(numberDateToDays(s, "CYMDH#M#S#.#", 1, &d), FORMAT_TOO_LONG);
}

TEST(DateFunctions, DefaultPictureAndErrors)
{
    DateSettings s;
    DayNumber now = 36524.25;
    s.fixedNow = &now;
    char defaultPicture[DEFAULT_DATE_PICTURE_MAX + 1] = "Y/M/D";
    char pic[DATE_PICTURE_SIZE];
    // It starts as true so that the first call has to clear it; a call that left it alone would
    // fail the check.
    bool changed = true;

    // A null picture selects the current default, here Y/M/D.
    ASSERT_EQ(prepareDatePicture(nullptr, 0, defaultPicture, pic, &changed), 0);
    EXPECT_STREQ(pic, "Y/M/D");
    EXPECT_FALSE(changed);

    char out[64];
    int len = 0;
    // A null day means the current day, which fixedNow pins to 36524.25, so the text is 99/12/31.
    ASSERT_EQ(dateFunctionText(s, nullptr, pic, out, out + sizeof out, &len), 0);
    EXPECT_EQ(std::string(out, static_cast<std::size_t>(len)), "99/12/31");
    DayNumber zero = 0;
    // Day 0 succeeds here with zeros, whereas formatDateString returns 724 for the same day.
    ASSERT_EQ(dateFunctionText(s, &zero, pic, out, out + sizeof out, &len), 0);
    EXPECT_EQ(std::string(out, static_cast<std::size_t>(len)), "00/00/00");
    EXPECT_EQ(dateFunctionText(s, &zero, pic, out, out + 4, &len), OUTPUT_FULL);

    // A leading star makes the picture the new default as well as the one to use now, and the
    // normalised form without the star is what gets stored.
    ASSERT_EQ(prepareDatePicture("*m/d/y", 6, defaultPicture, pic, &changed), 0);
    EXPECT_TRUE(changed);
    EXPECT_STREQ(defaultPicture, "M/D/Y");
    EXPECT_STREQ(pic, "M/D/Y");
    EXPECT_EQ(prepareDatePicture("*MONTH D, CY", 12, defaultPicture, pic, &changed), BAD_FORMAT);
    // The refused picture must not disturb the default set just before.
    EXPECT_STREQ(defaultPicture, "M/D/Y");
    EXPECT_EQ(prepareDatePicture("hhh", 3, defaultPicture, pic, &changed), BAD_FORMAT);

    double v = 0;
    DayNumber day = 36524;
    ASSERT_EQ(dateFunctionNumber(s, &day, "CYMD", &v), 0);
    EXPECT_EQ(v, 19991231);
    EXPECT_EQ(dateFunctionNumber(s, &day, "CYMDCYMD", &v), FORMAT_TOO_LONG);
    // The function gives 0 with success for day 0, where daysToNumberDate reports an invalid date.
    ASSERT_EQ(dateFunctionNumber(s, &zero, "CYMD", &v), 0);
    EXPECT_EQ(v, 0);

    ASSERT_EQ(daysFunctionNumber(s, 123199, "MDY", &v), 0);
    EXPECT_EQ(v, 36524);
    ASSERT_EQ(daysFunctionNumber(s, 999999999999999.0, "H#H#", &v), 0);
    EXPECT_EQ(v, 0);   // too large: 0 before the picture is looked at
    EXPECT_EQ(daysFunctionNumber(s, 1, "H#H#", &v), FORMAT_TOO_LONG);
    // Month 13 is not an error for the caller but the value 0, while a bad picture, as in the H#H#
    // call above, still comes back as an error code.
    ASSERT_EQ(daysFunctionNumber(s, 991331, "YMD", &v), 0);
    EXPECT_EQ(v, 0);
    ASSERT_EQ(daysFunctionText(s, "12/31/99", "M/D/Y", &v), 0);
    EXPECT_EQ(v, 36524);
    ASSERT_EQ(daysFunctionText(s, "13/31/99", "M/D/Y", &v), 0);
    EXPECT_EQ(v, 0);
}

TEST(DateFunctions, CurrentDaysFollowsClockOffset)
{
    DateSettings s;
    DayNumber a = currentDays(s);
    // The offset counts seconds, so 86400 moves the clock by one day.
    s.clockOffset = 86400;
    DayNumber b = currentDays(s);
    EXPECT_GT(a, 40000);   // after 2009
    // The clock runs on between the two calls. The tolerance of 0.01 days allows for about 14
    // minutes.
    EXPECT_NEAR(b - a, 1.0, 0.01);
}

} // namespace
