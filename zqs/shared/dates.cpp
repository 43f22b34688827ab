/*
 * Converts between calendar dates, day numbers, formatted text and packed decimal numbers, all
 * steered by a picture such as "D/M/CY". Day number 1 is 1 January 1900, and the time of day is
 * the fraction. normalizeDateFormat brings a picture into canonical form, and the other picture
 * readers walk that form item by item through pictureItem. Output runs through toDate and
 * formatDateParts; input is gathered in a DateParts by parseDateText or numberDateToDays and then
 * checked by toDays. The date and days functions at the end return success for an invalid date and
 * let the result show it.
 */
#include "zqs/shared/dates.h"

#include "zqs/shared/errnums.h"
#include "zqs/shared/zqassert.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace zq {

namespace {

// The most digits a packed date number may have; "CYMDH#M#S#" uses all 14. Such numbers are exact
// in a double, which holds whole numbers up to 2^53, about 9.0e15.
constexpr int MAX_PACKED_DIGITS = 14;
constexpr int MAX_EXTRA_DATE_PAIRS = 6;
// The length of the longest names, "September" and "Wednesday".
constexpr int PADDED_NAME_WIDTH = 9;

// Day number of the day before 1 January of year 0 of centuries 17..23, and
// the end of century 23 last.
constexpr int CENTURY_BASE[8] = {-73048, -36524, 0, 36524, 73049, 109573, 146097, 182621};

// Days before each month on the leap-year table; [12] is the year's length.
constexpr int DAYS_BEFORE_MONTH[13] = {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335, 366};
// February has its leap-year length here; monthLength corrects it for other years.
constexpr int MONTH_LENGTH[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// Indexed by a number of decimals, which callers must keep within 0..14.
constexpr std::uint64_t POW10[15] = {1ull,
                                     10ull,
                                     100ull,
                                     1000ull,
                                     10000ull,
                                     100000ull,
                                     1000000ull,
                                     10000000ull,
                                     100000000ull,
                                     1000000000ull,
                                     10000000000ull,
                                     100000000000ull,
                                     1000000000000ull,
                                     10000000000000ull,
                                     100000000000000ull};

// The kinds of picture item. numberDateToDays indexes its seen[16] array by these values, so the
// list must stay within 16 kinds.
enum class Item {
    Literal,
    Century,
    Year,
    MonthNumber,
    DayNumber,
    MonthName,
    MonthName3,
    DayName,
    DayName3,
    Hour,
    Minute,
    Second,
    AmPm,
    Silent,   // a lone H or S: writes nothing
};

struct PictureItem {
    Item kind = Item::Literal;
    int length = 1;     // characters of the picture it covers
    int decimals = 0;   // time items: decimals of the unit
    char ch = 0;        // literals
};

// One item of a canonical picture at pos.
PictureItem pictureItem(std::string_view pic, std::size_t pos)
{
    // The defaults describe a one-character literal. An unknown letter thus stands for itself, and
    // a walk over a picture moves on by at least one character per item.
    PictureItem item;
    item.ch = pic[pos];
    auto at = [&](std::size_t i) { return pos + i < pic.size() ? pic[pos + i] : '\0'; };
    auto timeItem = [&](Item kind) {
        item.kind = kind;
        item.length = 2;
        std::size_t p = pos + 2;
        // A "." belongs to the item only if "#" follows. For "S#.###", p is on the "." and q ends
        // three marks later, giving decimals 3 and length 6. In "S#." the point is a literal of
        // its own.
        if (p + 1 < pic.size() && pic[p] == '.' && pic[p + 1] == '#') {
            std::size_t q = p + 1;
            while (q < pic.size() && pic[q] == '#')
                ++q;
            item.decimals = static_cast<int>(q - p - 1);
            item.length = static_cast<int>(q - pos);
        }
    };
    switch (item.ch) {
    case 'M':
        // The longer forms are tested first because they share the letter M. A bare M is the month
        // number, so minutes must be written "M#".
        if (at(1) == 'O' && at(2) == 'N' && at(3) == 'T' && at(4) == 'H') {
            item.kind = Item::MonthName;
            item.length = 5;
        } else if (at(1) == '3') {
            item.kind = Item::MonthName3;
            item.length = 2;
        } else if (at(1) == '#') {
            timeItem(Item::Minute);
        } else {
            item.kind = Item::MonthNumber;
        }
        break;
    case 'D':
        if (at(1) == 'A' && at(2) == 'Y') {
            item.kind = Item::DayName;
            item.length = 3;
        } else if (at(1) == '3') {
            item.kind = Item::DayName3;
            item.length = 2;
        } else {
            item.kind = Item::DayNumber;
        }
        break;
    case 'H':
    case 'S':
        if (at(1) == '#')
            timeItem(item.ch == 'H' ? Item::Hour : Item::Second);
        else
            item.kind = Item::Silent;
        break;
    case 'A':
        if (at(1) == 'M') {
            item.kind = Item::AmPm;
            item.length = 2;
        }
        break;
    case 'C': item.kind = Item::Century; break;
    case 'Y': item.kind = Item::Year; break;
    default: break;
    }
    return item;
}

bool isTimeItem(Item kind) { return kind == Item::Hour || kind == Item::Minute || kind == Item::Second; }

bool isDateDigitsItem(Item kind)
{
    return kind == Item::Century || kind == Item::Year || kind == Item::MonthNumber ||
           kind == Item::DayNumber;
}

// Walks whole items instead of searching for letters, so the M of "MONTH" or "AM" is not taken for
// a month number.
bool pictureHas(std::string_view pic, Item kind)
{
    for (std::size_t pos = 0; pos < pic.size();) {
        PictureItem item = pictureItem(pic, pos);
        if (item.kind == kind)
            return true;
        pos += static_cast<std::size_t>(item.length);
    }
    return false;
}

int monthLength(int century, int year, int month)
{
    if (month == 2 && !isLeapYear(century, year))
        return 28;
    return MONTH_LENGTH[month - 1];
}

// Spreads a fraction of the given item's unit over the smaller units.
void spreadFraction(Item kind, double fraction, DateParts* parts)
{
    // 0.51 of an hour is 30.6 minutes: minute 30 and 0.6 left, which gives second 36 and a
    // fraction near 0. The 1e-9 keeps a product such as 35.9999999999 from losing a unit. It can
    // also leave a tiny negative rest, which is set to 0 because toDays refuses a negative
    // fraction. Minutes and seconds set earlier are overwritten.
    double rest = fraction;
    if (kind == Item::Hour) {
        double minutes = rest * 60.0;
        parts->minute = static_cast<int>(minutes + 1e-9);
        rest = minutes - parts->minute;
        if (rest < 0)
            rest = 0;
    }
    if (kind == Item::Hour || kind == Item::Minute) {
        double seconds = rest * 60.0;
        parts->second = static_cast<int>(seconds + 1e-9);
        rest = seconds - parts->second;
        if (rest < 0)
            rest = 0;
    }
    parts->fraction = rest;
}

bool equalsNoCase(std::string_view text, std::size_t pos, const char* word)
{
    // pos must not be beyond the end of the text, or the unsigned subtraction wraps round and the
    // length test passes.
    std::size_t n = std::strlen(word);
    if (text.size() - pos < n)
        return false;
    for (std::size_t i = 0; i < n; ++i) {
        if (std::toupper(static_cast<unsigned char>(text[pos + i])) !=
            std::toupper(static_cast<unsigned char>(word[i])))
            return false;
    }
    return true;
}

// Index 1.. of the first name of the table that the text starts with, or 0.
int matchName(std::string_view text, std::size_t pos, const char* const* names, int count,
              std::size_t* used)
{
    // Entry 0 of each name table is a row of dashes for output and must not match as input.
    for (int i = 1; i < count; ++i) {
        if (equalsNoCase(text, pos, names[i])) {
            *used = std::strlen(names[i]);
            return i;
        }
    }
    return 0;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isAlnum(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }

// One or two digits at pos; -1 when there is none.
int readDigits12(std::string_view text, std::size_t* pos)
{
    if (*pos >= text.size() || !isDigit(text[*pos]))
        return -1;
    // Two digits are the most it takes: "1503" gives 15 and leaves the position on the 0, so
    // pictures without separators can be read. On -1 the position has not moved.
    int value = text[(*pos)++] - '0';
    if (*pos < text.size() && isDigit(text[*pos]))
        value = value * 10 + (text[(*pos)++] - '0');
    return value;
}

} // namespace

// Entry 0 of the name tables is what an invalid date shows. The long tables' dashes are as wide as
// the longest name, and the indexes match month 1..12 and weekdayIndex 1..7.
const char* const MONTH_NAMES[13] = {"---------", "January", "February", "March",    "April",
                                     "May",       "June",    "July",     "August",   "September",
                                     "October",   "November", "December"};
const char* const MONTH_NAMES3[13] = {"---", "Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const DAY_NAMES[8] = {"---------", "Sunday",   "Monday", "Tuesday",
                                  "Wednesday", "Thursday", "Friday", "Saturday"};
const char* const DAY_NAMES3[8] = {"---", "Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

// year is the two-digit year within the century. Year 0 follows the 400-year rule: 2000 (century
// 20) is a leap year, 1900 (century 19) is not.
bool isLeapYear(int century, int year)
{
    if (year == 0)
        return century % 4 == 0;
    return year % 4 == 0;
}

int weekdayIndex(DayNumber days)
{
    if (!std::isfinite(days) || days < FIRST_VALID_DAY - 1 || days > LAST_VALID_DAY + 1)
        return 0;
    long long d = static_cast<long long>(std::floor(days));
    // 1 is Sunday and 7 is Saturday. Day 1 gives 2, Monday. The second modulus handles days before
    // 1900, where % is negative: -1 gives (-1 + 7) % 7 + 1 = 7.
    return static_cast<int>(((d % 7) + 7) % 7 + 1);
}

int toDays(const DateSettings& settings, const DateParts& in, DayNumber* result)
{
    // Works on a copy in which -1 marks a missing century, year, month or day. Gaps are filled
    // first and the range check follows, so filled-in values are checked too.
    DateParts p = in;
    bool haveToday = false;
    int todayCentury = 0, todayYear = 0, todayMonth = 0, todayDay = 0;
    if (p.year == -1 || p.month == -1) {
        // currentDays itself calls toDays, but with year, month and day all set, so that inner
        // call does not come back here.
        DayNumber now = currentDays(settings);
        int err = toDate(settings, now, &todayCentury, &todayYear, &todayMonth, &todayDay);
        ZQ_ASSERT(err == 0);
        if (err != 0)
            return ERR_INVALID_DATE;
        haveToday = true;
    }
    if (p.year == -1) {
        p.century = todayCentury;
        p.year = todayYear;
    } else if (p.year < 0) {
        return ERR_INVALID_DATE;
    } else if (p.century != -1) {
        // Hundreds in the year carry over into the century: century 19 with year 124 becomes
        // century 20, year 24.
        p.century += p.year / 100;
        p.year %= 100;
    } else {
        p.year %= 100;
        // Without a century, the year falls in the hundred years that start at baseYear. With a
        // baseYear of 1950, year 50 is 1950 and year 49 is 2049.
        p.century = settings.baseYear / 100 + (p.year < settings.baseYear % 100 ? 1 : 0);
    }
    if (p.month == -1)
        p.month = todayMonth;
    // Today's day is used if the date was looked up and the month is the current one; otherwise
    // the first of the month.
    if (p.day == -1)
        p.day = (haveToday && p.month == todayMonth) ? todayDay : 1;

    // The order matters: century and month must be in range before monthLength uses them and
    // before they index the tables below. The fraction test is negated so that a NaN fails it.
    if (p.century < 17 || p.century > 23 || p.year < 0 || p.year > 99 || p.month < 1 ||
        p.month > 12 || p.day < 1 || p.day > monthLength(p.century, p.year, p.month) ||
        p.hour < 0 || p.hour > 23 || p.minute < 0 || p.minute > 59 || p.second < 0 ||
        p.second > 59 || !(p.fraction >= 0.0 && p.fraction < 1.0))
        return ERR_INVALID_DATE;

    // 15 March 2024 starts as 36524 + 60 + 15 = 36599. The 24 earlier years of the century add 24
    // * 365, five leap days for years 4 to 20, and one more for the leap year 2000, which is 8766.
    // The result is 45365.
    int whole = CENTURY_BASE[p.century - 17] + DAYS_BEFORE_MONTH[p.month - 1] + p.day;
    if (p.year != 0)
        whole += p.year * 365 + (p.year - 1) / 4 + (isLeapYear(p.century, 0) ? 1 : 0);
    // The month table counts 29 days for February. From March on, other years take one off: 1
    // March 1900 is 60 + 1 - 1 = 60.
    if (p.month > 2 && !isLeapYear(p.century, p.year))
        whole -= 1;

    double h = 0.0;
    // Midnight skips the nudge, so a plain date stays a whole number. For 00:00:01, 1/86400 less
    // 1e-9 truncates to second 0, so h goes up by 1e-9, about 86 microseconds, and formatDateParts
    // later truncates to second 1.
    if (p.hour != 0 || p.minute != 0 || p.second != 0 || p.fraction != 0.0) {
        h = p.hour / 24.0 + p.minute / 1440.0 + (p.second + p.fraction) / 86400.0;
        // Nudge so that truncating the fraction times 86400 gives the whole seconds back.
        long long s = p.hour * 3600LL + p.minute * 60LL + p.second;
        if (static_cast<long long>((h - 1e-9) * 86400.0) < s)
            h += 1e-9;
        if (s < static_cast<long long>((h + 1e-9) * 86400.0))
            h -= 1e-9;
    }
    *result = whole + h;
    return 0;
}

int toDate(const DateSettings& settings, DayNumber days, int* century, int* year, int* month,
           int* day)
{
    if (!std::isfinite(days))
        return ERR_INVALID_DATE;
    // Floor, not truncation: a time on a day before 1900 still belongs to that day.
    double wholeValue = std::floor(days);
    if (wholeValue < FIRST_VALID_DAY || wholeValue > LAST_VALID_DAY)
        return ERR_INVALID_DATE;
    int d = static_cast<int>(wholeValue);
    // Day 0 is 31 December 1899. A caller may want 0 to mean "no date", and zeroDayValid decides.
    if (d == 0 && !settings.zeroDayValid)
        return ERR_INVALID_DATE;

    // Each base is the last day of the century before, hence the strict comparison: 36524 is still
    // 31 December 1999, and 36525 is 1 January 2000. Afterwards d is the day within the century,
    // from 1.
    int c = 17;
    while (c < 23 && CENTURY_BASE[c - 17 + 1] < d)
        ++c;
    d -= CENTURY_BASE[c - 17];

    int leap0 = isLeapYear(c, 0) ? 1 : 0;
    // Four years have 1461 days. Day 45365 is day 8841 of century 20, so y = 8840 * 4 / 1461 = 24.
    // The days before that year, 8765 + 1, are taken off and leave day 75 of 2024. leap0 is the
    // extra day of a leap year 0.
    int y = ((d - leap0) * 4) / 1461;
    if (y != 0)
        d -= ((y * 1461 - 1) / 4) + leap0;
    // Outside leap years, days after 28 February move up by one, past the table's slot for 29
    // February. Day 60 becomes 61, which is 1 March.
    if (!isLeapYear(c, y) && d > 59)
        ++d;
    int m = 1;
    // Strict again, because each entry is the last day of the month before: day 75 is beyond 60
    // but not 91, so it is March, and 75 - 60 gives the 15th.
    while (m < 12 && DAYS_BEFORE_MONTH[m] < d)
        ++m;
    *century = c;
    *year = y;
    *month = m;
    *day = d - DAYS_BEFORE_MONTH[m - 1];
    return 0;
}

// Writes text and builds the packed number in one pass. A target without a cursor gets no text and
// cannot run full, but its packed number and digit count are still filled in.
int formatDateParts(DateFormatTarget& t, int century, int year, int month, int day, int weekday,
                    std::string_view pic, double timeFraction)
{
    int err = 0;
    auto put = [&](const char* text, std::size_t n) {
        if (t.cursor == nullptr)
            return;
        for (std::size_t i = 0; i < n; ++i) {
            // One byte is held back for the terminator. The error sticks, so nothing is written
            // after the first character that did not fit.
            if (err != 0 || t.cursor >= t.end - 1) {
                err = ERR_WORK_STACK_FULL;
                return;
            }
            *t.cursor++ = text[i];
        }
    };
    auto putTwo = [&](int value) {
        // Parts are 0..99 here (the century is 17..23, the year taken mod 100).
        int v = value < 0 ? 0 : value % 100;
        char buf[2] = {static_cast<char>('0' + v / 10), static_cast<char>('0' + v % 10)};
        put(buf, 2);
        // Each pair shifts the number two places: 20, 24, 03 and 15 build 20240315. Nothing limits
        // the length here, so a caller that wants the number must check datePictureDigits first.
        t.packed = t.packed * 100 + static_cast<std::uint64_t>(v);
        t.digits += 2;
    };
    auto putName = [&](const char* name, bool pad) {
        std::size_t n = std::strlen(name);
        put(name, n);
        for (; pad && n < PADDED_NAME_WIDTH; ++n)
            put(" ", 1);
    };

    // "AM" may stand before or after the hour, so hours are written in 24-hour form and their
    // places kept for rewriting at the end. Places beyond the eighth are not kept.
    bool hasAm = pictureHas(pic, Item::AmPm);
    constexpr int MAX_HOURS = 8;
    char* hourText[MAX_HOURS];
    int hourValue[MAX_HOURS];
    int hours = 0;
    // month and weekday index the name tables, so values out of range fall back to the dashes at
    // 0.
    if (month < 0 || month > 12)
        month = 0;
    if (weekday < 0 || weekday > 7)
        weekday = 0;

    for (std::size_t pos = 0; pos < pic.size() && err == 0;) {
        PictureItem item = pictureItem(pic, pos);
        pos += static_cast<std::size_t>(item.length);
        switch (item.kind) {
        case Item::Century: putTwo(century); break;
        case Item::Year: putTwo(year % 100); break;
        case Item::MonthNumber: putTwo(month); break;
        case Item::DayNumber: putTwo(day); break;
        case Item::MonthName: putName(MONTH_NAMES[month], t.padNames); break;
        case Item::MonthName3: putName(MONTH_NAMES3[month], false); break;
        case Item::DayName: putName(DAY_NAMES[weekday], t.padNames); break;
        case Item::DayName3: putName(DAY_NAMES3[weekday], false); break;
        case Item::Hour:
        case Item::Minute:
        case Item::Second: {
            double units = item.kind == Item::Hour ? 24.0 : item.kind == Item::Minute ? 1440.0 : 86400.0;
            int modulus = item.kind == Item::Hour ? 24 : 60;
            // u is the whole time since midnight in this item's unit. At 18:30 the hour item has u
            // = 18.5 and shows 18; the minute item has u = 1110, and 1110 mod 60 gives 30.
            double u = timeFraction * units;
            double whole = std::trunc(u);
            int value = static_cast<int>(std::fmod(whole, modulus));
            if (item.kind == Item::Hour && hours < MAX_HOURS) {
                hourText[hours] = t.cursor;
                hourValue[hours++] = value;
            }
            putTwo(value);
            if (item.decimals > 0) {
                int n = item.decimals;
                double fp = u - whole;
                char buf[40];
                std::snprintf(buf, sizeof buf, "%.10f", fp);
                int shown = n < 10 ? n : 10;
                // The decimals come from a text such as "0.5000000000", of which buf + 1 starts at
                // the point. A fraction very close to 1 rounds up to "1.0000000000" and is shown
                // as nines, since the whole part has already been written.
                if (buf[0] == '1') {
                    put(".", 1);
                    for (int i = 0; i < shown; ++i)
                        put("9", 1);
                } else {
                    put(buf + 1, static_cast<std::size_t>(shown + 1));
                }
                if (n <= MAX_PACKED_DIGITS) {
                    // Cut off, not rounded, to match the shown text: "H#.##" at 18:30 adds 50
                    // after 18, giving 1850. The cap keeps the decimals from spilling into the
                    // digits before them.
                    double scaled = std::trunc(fp * static_cast<double>(POW10[n]));
                    if (scaled >= static_cast<double>(POW10[n]))
                        scaled = static_cast<double>(POW10[n] - 1);
                    t.packed = t.packed * POW10[n] + static_cast<std::uint64_t>(scaled);
                }
                t.digits += n;
            }
            break;
        }
        case Item::AmPm:
            put(std::trunc(timeFraction * 24.0) < 12 ? "AM" : "PM", 2);
            break;
        case Item::Silent: break;
        case Item::Literal: put(&item.ch, 1); break;
        }
    }
    // Rewrites the kept hours on the 12-hour clock: 0 becomes 12 and 15 becomes 03. The packed
    // number keeps the 24-hour value. The position test leaves out an hour that did not fit whole.
    if (hasAm && t.cursor != nullptr) {
        for (int i = 0; i < hours; ++i) {
            int h = hourValue[i];
            int shown = h == 0 ? 12 : h > 12 ? h - 12 : h;
            char* at = hourText[i];
            if (at != nullptr && at + 2 <= t.cursor) {
                at[0] = static_cast<char>('0' + shown / 10);
                at[1] = static_cast<char>('0' + shown % 10);
            }
        }
    }
    // The cursor stays on the terminator, so callers get the text length from it and can append
    // there.
    if (t.cursor != nullptr && t.cursor < t.end)
        *t.cursor = '\0';
    return err;
}

int formatDateString(const DateSettings& settings, DateFormatTarget& target, DayNumber days,
                     std::string_view picture)
{
    int century = 0, year = 0, month = 0, day = 0;
    int err = toDate(settings, days, &century, &year, &month, &day);
    int weekday = 0;
    double fraction = 0.0;
    if (err != 0) {
        // An invalid date is still formatted, with 00 for the numbers and dashes for the names.
        // The caller gets the error along with the text and may ignore it.
        century = year = month = day = 0;
    } else {
        weekday = weekdayIndex(days);
        // Taken from the floor so that it is never negative: -0.25 is 18:00 on day -1.
        fraction = days - std::floor(days);
    }
    int formatErr = formatDateParts(target, century, year, month, day, weekday, picture, fraction);
    // A full buffer takes precedence over an invalid date, because then the text itself is
    // incomplete.
    if (formatErr != 0)
        return formatErr;
    return err;
}

int normalizeDateFormat(const char* text, int length, char* out, int outSize)
{
    // Words are tried before single letters; otherwise "MONTH" and "DAY" would be read as M and D
    // with literals after them. "PM" is stored as "AM", because the marker shown depends on the
    // time.
    static constexpr struct {
        const char* word;
        const char* canonical;
        Item kind;
    } WORDS[] = {
        {"AM", "AM", Item::AmPm},         {"MONTH", "MONTH", Item::MonthName},
        {"M3", "M3", Item::MonthName3},   {"DAY", "DAY", Item::DayName},
        {"D3", "D3", Item::DayName3},     {"PM", "AM", Item::AmPm},
    };
    // Room for the terminator is kept within both limits, so out[n] below is inside the buffer. On
    // an error, out must not be used: one return leaves it unterminated.
    int limit = outSize < DATE_PICTURE_SIZE ? outSize : DATE_PICTURE_SIZE;
    if (out == nullptr || limit <= 0)
        return ERR_BAD_DATE_FORMAT;
    if (text == nullptr || length < 0)
        length = 0;
    std::string_view in(text == nullptr ? "" : text, static_cast<std::size_t>(length));
    int n = 0;
    bool full = false;
    auto emit = [&](char c) {
        if (n >= limit - 1) {
            full = true;
            return;
        }
        out[n++] = c;
    };
    Item last = Item::Literal;
    std::size_t i = 0;
    while (i < in.size() && !full) {
        bool matched = false;
        for (const auto& w : WORDS) {
            if (equalsNoCase(in, i, w.word)) {
                for (const char* c = w.canonical; *c; ++c)
                    emit(*c);
                i += std::strlen(w.word);
                last = w.kind;
                matched = true;
                break;
            }
        }
        if (matched)
            continue;
        char ch = static_cast<char>(std::toupper(static_cast<unsigned char>(in[i])));
        // M is a minute if "#" follows or the item before it was an hour. Literals do not change
        // last, so the MM in "HH:MM" is a minute, while the one in "DD/MM" is a month.
        bool minute = ch == 'M' && ((i + 1 < in.size() && in[i + 1] == '#') || last == Item::Hour);
        auto sameLetter = [&](std::size_t j) {
            return j < in.size() && std::toupper(static_cast<unsigned char>(in[j])) == ch;
        };
        if (ch == 'C' || ch == 'D' || ch == 'Y' || (ch == 'M' && !minute)) {
            // A run of any length becomes one letter: "DD/MM/CCYY" becomes "D/M/CY". Each letter
            // then stands for two digits, so "YYYY" is a two-digit year and the century has to be
            // asked for with C.
            while (sameLetter(i))
                ++i;
            emit(ch);
            last = ch == 'C' ? Item::Century : ch == 'D' ? Item::DayNumber
                 : ch == 'Y' ? Item::Year : Item::MonthNumber;
        } else if (ch == 'H' || ch == 'S' || ch == 'M') {
            std::size_t j = i + 1;
            // One more letter or "#" may follow, so "H", "HH" and "H#" all become "H#". A third
            // one is an error.
            if (j < in.size() && (sameLetter(j) || in[j] == '#'))
                ++j;
            if (j < in.size() && (sameLetter(j) || in[j] == '#'))
                return ERR_BAD_DATE_FORMAT;
            int decimals = 0;
            // "SS.##" becomes "S#.##". A point without "#" is left for the next round, which takes
            // it as a literal.
            if (j + 1 < in.size() && in[j] == '.' && in[j + 1] == '#') {
                ++j;
                while (j < in.size() && in[j] == '#') {
                    ++decimals;
                    ++j;
                }
            }
            emit(ch);
            emit('#');
            if (decimals > 0) {
                emit('.');
                for (int k = 0; k < decimals; ++k)
                    emit('#');
            }
            i = j;
            last = ch == 'H' ? Item::Hour : ch == 'M' ? Item::Minute : Item::Second;
        } else {
            // Other characters are kept as literals, with letters in upper case.
            emit(ch);
            ++i;
        }
    }
    out[n] = '\0';
    if (full)
        return ERR_BAD_DATE_FORMAT;
    return 0;
}

int parseDateText(std::string_view pic, std::string_view text, bool lenient, DateParts* parts)
{
    int firstErr = 0;
    bool sawMarker = false;
    bool pm = false;
    std::size_t ti = 0;
    // Keeps the first error and tells the loop whether to stop. A lenient read goes on, and the
    // items it could not read keep the values the caller put in parts.
    auto fail = [&]() {
        if (firstErr == 0)
            firstErr = ERR_INVALID_DATE;
        return !lenient;
    };
    for (std::size_t pos = 0; pos < pic.size();) {
        PictureItem item = pictureItem(pic, pos);
        pos += static_cast<std::size_t>(item.length);
        if (item.kind == Item::Literal && item.ch == ' ')
            continue;
        // Separators are skipped before each item whatever they are, so "15-03.2024" fits
        // "D/M/CY". Ranges are not checked here; toDays does that.
        while (ti < text.size() && !isAlnum(text[ti]))
            ++ti;
        bool bad = false;
        switch (item.kind) {
        case Item::Century:
        case Item::Year: {
            if (ti + 2 <= text.size() && isDigit(text[ti]) && isDigit(text[ti + 1])) {
                int v = (text[ti] - '0') * 10 + (text[ti + 1] - '0');
                ti += 2;
                (item.kind == Item::Century ? parts->century : parts->year) = v;
            } else {
                bad = true;
            }
            break;
        }
        case Item::DayNumber: {
            int v = readDigits12(text, &ti);
            if (v < 0)
                bad = true;
            else
                parts->day = v;
            break;
        }
        case Item::DayName:
        case Item::DayName3: {
            std::size_t used = 0;
            const char* const* names = item.kind == Item::DayName ? DAY_NAMES : DAY_NAMES3;
            // The weekday name has to be a real one but is not stored, nor compared with the date.
            if (matchName(text, ti, names, 8, &used) != 0)
                ti += used;
            else
                bad = true;
            break;
        }
        case Item::MonthNumber:
        case Item::MonthName:
        case Item::MonthName3: {
            std::size_t used = 0;
            int v = -1;
            // The month may be digits or a name whatever the picture asks for; the item kind
            // decides which is tried first. Full names go before short ones, so that "March" is
            // used up whole and leaves no "ch" for the next item.
            if (item.kind == Item::MonthNumber)
                v = readDigits12(text, &ti);
            if (v < 0) {
                v = matchName(text, ti, MONTH_NAMES, 13, &used);
                if (v == 0)
                    v = matchName(text, ti, MONTH_NAMES3, 13, &used);
                if (v != 0)
                    ti += used;
                else
                    v = -1;
            }
            if (v < 0 && item.kind != Item::MonthNumber)
                v = readDigits12(text, &ti);
            if (v < 0)
                bad = true;
            else
                parts->month = v;
            break;
        }
        case Item::Hour:
        case Item::Minute:
        case Item::Second: {
            // The full width must be there, so a one-digit hour needs a blank after it: "9 " is
            // read, "9:" is not.
            std::size_t need = 2 + (item.decimals > 0 ? static_cast<std::size_t>(item.decimals) + 1 : 0);
            if (text.size() - ti < need) {
                bad = true;
                break;
            }
            // Two characters, blanks allowed around the digits.
            char a = text[ti], b = text[ti + 1];
            int v = -1;
            if (isDigit(a) && isDigit(b))
                v = (a - '0') * 10 + (b - '0');
            else if (a == ' ' && isDigit(b))
                v = b - '0';
            else if (isDigit(a) && b == ' ')
                v = a - '0';
            if (v < 0) {
                bad = true;
                break;
            }
            double fraction = 0.0;
            if (item.decimals > 0) {
                if (text[ti + 2] != '.') {
                    bad = true;
                    break;
                }
                double scale = 0.1;
                for (int k = 0; k < item.decimals; ++k) {
                    char c = text[ti + 3 + static_cast<std::size_t>(k)];
                    if (!isDigit(c)) {
                        bad = true;
                        break;
                    }
                    // For "M#.##", ".25" adds 2 * 0.1 and 5 * 0.01; spreadFraction then turns 0.25
                    // of a minute into 15 seconds.
                    fraction += (c - '0') * scale;
                    scale /= 10.0;
                }
                if (bad)
                    break;
            }
            ti += need;
            if (item.kind == Item::Hour)
                parts->hour = v;
            else if (item.kind == Item::Minute)
                parts->minute = v;
            else
                parts->second = v;
            if (item.decimals > 0)
                spreadFraction(item.kind, fraction, parts);
            break;
        }
        case Item::AmPm:
            if (equalsNoCase(text, ti, "AM") || equalsNoCase(text, ti, "PM")) {
                sawMarker = true;
                pm = std::toupper(static_cast<unsigned char>(text[ti])) == 'P';
                ti += 2;
            } else {
                bad = true;
            }
            break;
        case Item::Silent:
        case Item::Literal:
            // A separator in the picture needs a separator in the text.
            if (ti > 0 && isAlnum(text[ti - 1]))
                bad = true;
            break;
        }
        if (bad && fail())
            return firstErr;
    }
    // Applied at the end because the marker may come before the hour. 12 AM becomes 0, 12 PM stays
    // 12 and 3 PM becomes 15. 15 PM becomes 27, which toDays refuses.
    if (sawMarker) {
        if (parts->hour == 12)
            parts->hour = pm ? 12 : 0;
        else if (pm)
            parts->hour += 12;
    }
    return firstErr;
}

int textDateToDays(const DateSettings& settings, std::string_view picture, std::string_view text,
                   DayNumber* result)
{
    DateParts parts;
    int err = parseDateText(picture, text, false, &parts);
    if (err != 0)
        return err;
    return toDays(settings, parts, result);
}

int datePictureDigits(std::string_view pic)
{
    // Must count as formatDateParts packs: two per number, plus the decimals. Names, markers and
    // literals add nothing, so "D/M/CY" gives 8.
    int digits = 0;
    for (std::size_t pos = 0; pos < pic.size();) {
        PictureItem item = pictureItem(pic, pos);
        pos += static_cast<std::size_t>(item.length);
        if (isDateDigitsItem(item.kind))
            digits += 2;
        else if (isTimeItem(item.kind))
            digits += 2 + item.decimals;
    }
    return digits;
}

bool datePictureLiteralAt(std::string_view pic, int position, char* literal)
{
    constexpr int MAX_SHOWN_DECIMALS = 10;  // as formatDateParts shows them
    // Follows the columns of the formatted text from 0, with long names padded to full width. In
    // "D/M/CY" the day takes 0 and 1, so the slashes are at 2 and 5. The widths must match what
    // formatDateParts writes.
    int at = 0;
    for (std::size_t pos = 0; pos < pic.size() && at <= position;) {
        PictureItem item = pictureItem(pic, pos);
        pos += static_cast<std::size_t>(item.length);
        int width = 0;
        switch (item.kind) {
        case Item::Literal:
            if (at == position) {
                if (literal != nullptr)
                    *literal = item.ch;
                return true;
            }
            width = 1;
            break;
        case Item::MonthName:
        case Item::DayName: width = PADDED_NAME_WIDTH; break;
        case Item::MonthName3:
        case Item::DayName3: width = 3; break;
        case Item::Hour:
        case Item::Minute:
        case Item::Second:
            if (item.decimals > 0 && at + 2 == position) {
                if (literal != nullptr)
                    *literal = '.';
                return true;
            }
            width = 2 + (item.decimals > 0 ? 1 + std::min(item.decimals, MAX_SHOWN_DECIMALS) : 0);
            break;
        case Item::Silent: width = 0; break;
        default: width = 2; break;
        }
        at += width;
    }
    return false;
}

int numberDateToDays(const DateSettings& settings, std::string_view pic, double value,
                     DayNumber* result)
{
    // Written with a negation so that a NaN is refused too. The upper limit keeps the conversion
    // to an integer in range.
    if (!(value >= 0.0) || value >= 1e15)
        return ERR_INVALID_DATE;

    constexpr int MAX_ITEMS = 64;
    struct Slot {
        Item kind;
        int decimals;
        bool skipped;
    };
    // The spare place is for the century that may be inserted further down.
    Slot slots[MAX_ITEMS + 1];
    int count = 0;
    int digits = 0;
    int extraPairs = 0;
    bool seen[16] = {};
    bool hasCentury = false;
    int firstYear = -1;
    for (std::size_t pos = 0; pos < pic.size();) {
        PictureItem item = pictureItem(pic, pos);
        pos += static_cast<std::size_t>(item.length);
        if (!isDateDigitsItem(item.kind) && !isTimeItem(item.kind))
            continue;
        int k = static_cast<int>(item.kind);
        bool skipped = false;
        // A repeated date item still takes up its two digits, but the leftmost one sets the value.
        // A repeated time item is an error.
        if (seen[k]) {
            if (isTimeItem(item.kind) || ++extraPairs > MAX_EXTRA_DATE_PAIRS)
                return ERR_DATE_FORMAT_TOO_LONG;
            skipped = true;
        }
        seen[k] = true;
        digits += 2 + (isTimeItem(item.kind) ? item.decimals : 0);
        if (digits > MAX_PACKED_DIGITS || count >= MAX_ITEMS)
            return ERR_DATE_FORMAT_TOO_LONG;
        if (item.kind == Item::Century)
            hasCentury = true;
        if (item.kind == Item::Year && firstYear < 0)
            firstYear = count;
        slots[count++] = {item.kind, item.decimals, skipped};
    }

    std::uint64_t packed = static_cast<std::uint64_t>(std::floor(value + 0.5));
    for (;;) {
        DateParts parts;
        std::uint64_t v = packed;
        // The last item holds the lowest digits, so the slots are read from the right. With
        // "D/M/CY", 15032024 gives 24, 20, 03 and 15.
        for (int i = count - 1; i >= 0; --i) {
            const Slot& s = slots[i];
            double fraction = 0.0;
            if (isTimeItem(s.kind) && s.decimals > 0) {
                std::uint64_t p = POW10[s.decimals];
                fraction = static_cast<double>(v % p) / static_cast<double>(p);
                v /= p;
            }
            int two = static_cast<int>(v % 100);
            v /= 100;
            if (s.skipped)
                continue;
            switch (s.kind) {
            case Item::Century: parts.century = two; break;
            case Item::Year: parts.year = two; break;
            case Item::MonthNumber: parts.month = two; break;
            case Item::DayNumber: parts.day = two; break;
            case Item::Hour: parts.hour = two; break;
            case Item::Minute: parts.minute = two; break;
            case Item::Second: parts.second = two; break;
            default: break;
            }
            if (isTimeItem(s.kind) && s.decimals > 0)
                spreadFraction(s.kind, fraction, &parts);
        }
        // With keepPictureDigits, digits left over at the front are ignored.
        if (v == 0 || settings.keepPictureDigits)
            return toDays(settings, parts, result);
        // Surplus digits: read them as the century in front of the year.
        if (firstYear < 0 || hasCentury || digits + 2 > MAX_PACKED_DIGITS)
            return ERR_INVALID_DATE;
        for (int i = count; i > firstYear; --i)
            slots[i] = slots[i - 1];
        slots[firstYear] = {Item::Century, 0, false};
        ++count;
        digits += 2;
        hasCentury = true;
    }
}

int daysToNumberDate(const DateSettings& settings, std::string_view picture, DayNumber days,
                     double* result)
{
    *result = 0.0;
    // Checked before formatting so that the packed number can neither overflow nor lose digits in
    // the double.
    if (datePictureDigits(picture) > MAX_PACKED_DIGITS)
        return ERR_DATE_FORMAT_TOO_LONG;
    DateFormatTarget target;
    // No text is wanted, so the target gets no buffer; the number is in target.packed.
    int err = formatDateString(settings, target, days, picture);
    *result = static_cast<double>(target.packed);
    return err;
}

DayNumber currentDays(const DateSettings& settings)
{
    if (settings.fixedNow != nullptr)
        return *settings.fixedNow;
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    // The offset is added before the local time is worked out, so it can move the date as well.
    // The fraction of the second is kept apart, because localtime_r takes whole seconds.
    double seconds = static_cast<double>(ts.tv_sec) + static_cast<double>(settings.clockOffset) +
                     ts.tv_nsec / 1e9;
    double whole = std::floor(seconds);
    time_t when = static_cast<time_t>(whole);
    tm local{};
    if (localtime_r(&when, &local) == nullptr)
        return 0.0;
    DateParts parts;
    parts.century = 19;
    parts.year = local.tm_year;   // years since 1900; the hundreds fold into the century
    parts.month = local.tm_mon + 1;
    parts.day = local.tm_mday;
    parts.hour = local.tm_hour;
    parts.minute = local.tm_min;
    // A tm_sec of 60, for a leap second, would fail the range check in toDays.
    parts.second = local.tm_sec > 59 ? 59 : local.tm_sec;
    parts.fraction = seconds - whole;
    // A year of -1 would mean "missing" to toDays, which would then call back here.
    if (parts.year < 0)
        return 0.0;
    DayNumber result = 0.0;
    if (toDays(settings, parts, &result) != 0)
        return 0.0;
    return result;
}

int prepareDatePicture(const char* text, int length, char* defaultPicture, char* out,
                       bool* defaultChanged)
{
    if (defaultChanged != nullptr)
        *defaultChanged = false;
    // No text means the current default picture, which is already canonical.
    if (text == nullptr) {
        std::snprintf(out, DATE_PICTURE_SIZE, "%s", defaultPicture);
        return 0;
    }
    // A leading "*" also makes the picture the new default. It is normalized and measured before
    // it is stored, so a bad or overlong one leaves the old default in place.
    if (length > 0 && text[0] == '*') {
        int err = normalizeDateFormat(text + 1, length - 1, out);
        if (err != 0)
            return err;
        if (std::strlen(out) > static_cast<std::size_t>(DEFAULT_DATE_PICTURE_MAX))
            return ERR_BAD_DATE_FORMAT;
        std::snprintf(defaultPicture, DEFAULT_DATE_PICTURE_MAX + 1, "%s", out);
        if (defaultChanged != nullptr)
            *defaultChanged = true;
        return 0;
    }
    return normalizeDateFormat(text, length, out);
}

int dateFunctionText(const DateSettings& settings, const DayNumber* day, std::string_view picture,
                     char* out, char* end, int* length)
{
    DayNumber d = day != nullptr ? *day : currentDays(settings);
    DateFormatTarget target;
    target.cursor = out;
    target.end = end;
    int err = formatDateString(settings, target, d, picture);
    *length = static_cast<int>(target.cursor - out);
    // An invalid date is no error here: the text already shows it as zeros and dashes. length
    // leaves out the terminator.
    return err == ERR_WORK_STACK_FULL ? err : 0;
}

int dateFunctionNumber(const DateSettings& settings, const DayNumber* day,
                       std::string_view picture, double* result)
{
    DayNumber d = day != nullptr ? *day : currentDays(settings);
    int err = daysToNumberDate(settings, picture, d, result);
    // A picture with too many digits is reported, while a date that cannot be shown gives 0 with
    // success.
    if (err == ERR_DATE_FORMAT_TOO_LONG)
        return err;
    if (err != 0)
        *result = 0.0;
    return 0;
}

int daysFunctionNumber(const DateSettings& settings, double value, std::string_view picture,
                       double* result)
{
    *result = 0.0;
    // Numbers of more than 14 digits, and a NaN, give 0 without being parsed. Negative ones pass
    // here and are refused by numberDateToDays, with the same result.
    if (!(value <= 99999999999999.0))
        return 0;
    DayNumber d = 0.0;
    int err = numberDateToDays(settings, picture, value, &d);
    if (err == ERR_DATE_FORMAT_TOO_LONG)
        return err;
    if (err == 0)
        *result = d;
    return 0;
}

int daysFunctionText(const DateSettings& settings, std::string_view text, std::string_view picture,
                     double* result)
{
    *result = 0.0;
    DayNumber d = 0.0;
    // Any failure leaves the result at 0, which is also the day number of 31 December 1899, so
    // callers cannot tell the two apart.
    if (textDateToDays(settings, picture, text, &d) == 0)
        *result = d;
    return 0;
}

} // namespace zq
