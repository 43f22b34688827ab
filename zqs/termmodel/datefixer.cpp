/*
 * Reads a canonical date picture element by element to judge typed characters, to find where a
 * part of the text ends and to run the picker's model. The shared path is walk, which hands a
 * callback each element with its start in the text. The DateFixer constructor parses the field's
 * text, walks once to learn which parts exist, settles the working date and walks again to make
 * the entries. validateAndCollect goes the other way, from entries and calendar to working values
 * and a day number, and relies on the flags the first walk set.
 */
#include "zqs/termmodel/datefixer.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace zq::term {
namespace {

enum class Element { SEPARATOR, CENTURY, YEAR, MONTH, DAY, HOUR, MINUTE, SECOND, AM_PM, MONTH_NAME, DAY_NAME, MONTH3, DAY3 };

constexpr int NAME_WIDTH = 9;
constexpr int MAX_ENTRY_DECIMALS = 9;

// A picture element and its text can differ in length: MONTH is five characters in the picture and
// nine in the text. The defaults describe a separator, which is what a character pieceAt does not
// recognise stays.
struct Piece {
    Element kind = Element::SEPARATOR;
    int pictureLength = 1;  // characters of the picture
    int width = 1;          // characters of the text
    int decimals = 0;
    char ch = 0;
};

// One element of a canonical picture at pos.
Piece pieceAt(std::string_view pic, std::size_t pos)
{
    Piece p;
    p.ch = pic[pos];
    auto at = [&](std::size_t i) { return pos + i < pic.size() ? pic[pos + i] : '\0'; };
    auto time = [&](Element kind) {
        p.kind = kind;
        p.pictureLength = 2;
        p.width = 2;
        // Decimals count only when a # follows the point. S#.### gives 3 decimals, 6 picture
        // characters and a width of 6, the point included.
        if (at(2) == '.' && at(3) == '#') {
            std::size_t q = pos + 3;
            while (q < pic.size() && pic[q] == '#')
                ++q;
            p.decimals = int(q - pos - 3);
            p.pictureLength = int(q - pos);
            p.width = 3 + p.decimals;
        }
    };
    auto named = [&](Element kind, int pictureLength, int width) {
        p.kind = kind;
        p.pictureLength = pictureLength;
        p.width = width;
    };
    switch (p.ch) {
    case 'M':
        // The longer spellings are tried first; with a plain M taken at once, MONTH would break
        // into a month and four stray separators.
        if (at(1) == 'O' && at(2) == 'N' && at(3) == 'T' && at(4) == 'H')
            named(Element::MONTH_NAME, 5, NAME_WIDTH);
        else if (at(1) == '3')
            named(Element::MONTH3, 2, 3);
        else if (at(1) == '#')
            time(Element::MINUTE);
        else
            named(Element::MONTH, 1, 2);
        break;
    case 'D':
        if (at(1) == 'A' && at(2) == 'Y')
            named(Element::DAY_NAME, 3, NAME_WIDTH);
        else if (at(1) == '3')
            named(Element::DAY3, 2, 3);
        else
            named(Element::DAY, 1, 2);
        break;
    // H, S, A and P are elements only with the right character behind them; otherwise the letter
    // stays a separator one character wide.
    case 'H':
        if (at(1) == '#')
            time(Element::HOUR);
        break;
    case 'S':
        if (at(1) == '#')
            time(Element::SECOND);
        break;
    case 'A':
    case 'P':
        if (at(1) == 'M')
            named(Element::AM_PM, 2, 2);
        break;
    case 'C': named(Element::CENTURY, 1, 2); break;
    case 'Y': named(Element::YEAR, 1, 2); break;
    default: break;
    }
    return p;
}

bool isNamed(Element kind)
{
    return kind == Element::AM_PM || kind == Element::MONTH_NAME || kind == Element::DAY_NAME ||
           kind == Element::MONTH3 || kind == Element::DAY3;
}

// Calls f(piece, start) for every element until it returns true.
template <class F>
void walk(std::string_view pic, F f)
{
    // Two counters run side by side: in MONTH D the D is at 6 in the picture but at 10 in the
    // text. Each piece covers at least one picture character, so the loop ends.
    int start = 0;
    for (std::size_t pos = 0; pos < pic.size();) {
        const Piece p = pieceAt(pic, pos);
        if (f(p, start))
            return;
        pos += std::size_t(p.pictureLength);
        start += p.width;
    }
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isLetter(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }

// Looks at one character and its offset, not at its neighbours: 3 may start a day and 9 may end
// one, so 39 passes here.
bool acceptsInPiece(const Piece& p, int offset, char c)
{
    switch (p.kind) {
    case Element::CENTURY:
    case Element::YEAR: return isDigit(c);
    case Element::DAY: return offset == 0 ? (c >= '0' && c <= '3') : isDigit(c);
    case Element::MONTH: return offset == 0 ? (c >= '0' && c <= '1') : isDigit(c);
    case Element::HOUR:
    case Element::MINUTE:
    case Element::SECOND:
        if (offset == 0)
            return c >= '0' && c <= (p.kind == Element::HOUR ? '2' : '5');
        if (offset == 2)
            return c == '.';
        return isDigit(c);
    case Element::AM_PM: {
        const char u = char(std::toupper(static_cast<unsigned char>(c)));
        return offset == 0 ? (u == 'A' || u == 'P') : u == 'M';
    }
    case Element::MONTH_NAME:
    case Element::DAY_NAME: return isLetter(c) || isDigit(c) || c == ' ' || c == '-';
    case Element::MONTH3:
    case Element::DAY3: return isLetter(c);
    case Element::SEPARATOR: return c == p.ch;
    }
    return false;
}

} // namespace

bool datePictureAccepts(std::string_view picture, int position, char character)
{
    bool accepted = false;
    walk(picture, [&](const Piece& p, int start) {
        // The first element that ends after the position is the one to ask. A negative position
        // stops at the first element, one past the text at none, and both are refused.
        if (position < start + p.width) {
            accepted = position >= start && acceptsInPiece(p, position - start, character);
            return true;
        }
        return false;
    });
    return accepted;
}

int datePicturePartEnd(std::string_view picture, int position)
{
    int end = -1;
    int total = 0;
    walk(picture, [&](const Piece& p, int start) {
        total = start + p.width;
        // Elements that end at or before the position are passed over, yet total keeps growing, so
        // a part with no separator behind it ends with the text. In Y-M-D, position 3 gives 5 and
        // position 6 gives 8.
        if (start + p.width <= position)
            return false;
        if (p.kind == Element::SEPARATOR) {
            end = start;
            return true;
        }
        // The point ends the part only while the position has not passed it: in S#.### position 1
        // gives 2, but position 3 runs on to 6.
        if (p.decimals > 0 && start + 2 >= position) {
            end = start + 2;  // the "." of a time element
            return true;
        }
        if (isNamed(p.kind) && start <= position) {
            end = start + p.width;
            return true;
        }
        return false;
    });
    return end >= 0 ? end : total;
}

// ---- the picker ---------------------------------------------------------------

DateFixer::DateFixer(std::string_view text, std::string_view picture, const DateSettings& settings, double today)
    : m_picture(picture), m_settings(settings), m_today(today)
{
    DateParts parsed;
    parseDateText(picture, text, true, &parsed);
    // Only sets flags. The entries have to wait for a second walk, because an AM or PM may stand
    // behind the hour whose entry depends on it.
    walkPicture(true);

    int tc = 0, ty = 0, tm = 0, td = 0;
    this->today(tc, ty, tm, td);
    m_work = DateParts{};
    if (m_hasYear && parsed.year >= 0 && m_hasCentury && parsed.century >= 17 && parsed.century <= 23) {
        m_work.century = parsed.century;
        m_work.year = parsed.year;
    } else if (m_hasYear && parsed.year >= 0 && !m_hasCentury) {
        const int base = settings.baseYear;
        // A two-digit year falls into the hundred years from baseYear on: with 1970, 70 becomes
        // 1970 and 69 becomes 2069.
        m_work.century = base / 100 + (parsed.year < base % 100 ? 1 : 0);
        m_work.year = parsed.year;
    } else {
        m_work.century = tc;
        m_work.year = ty;
    }
    m_work.month = (m_hasMonth && parsed.month >= 1 && parsed.month <= 12) ? parsed.month : tm;
    const int length = monthLength(m_work.century, m_work.year, m_work.month);
    m_work.day = (m_hasDay && parsed.day >= 1 && parsed.day <= length) ? parsed.day : td;
    m_work.hour = parsed.hour >= 0 && parsed.hour < 24 ? parsed.hour : 0;
    m_work.minute = parsed.minute >= 0 && parsed.minute < 60 ? parsed.minute : 0;
    m_work.second = parsed.second >= 0 && parsed.second < 60 ? parsed.second : 0;
    m_work.fraction = parsed.fraction;

    m_calendar = m_hasDay && (m_hasMonth || !m_hasYear) && (m_hasYear || !m_hasCentury);
    calendarYear = m_work.century * 100 + m_work.year;
    calendarMonth = m_work.month;
    // Today's day may not exist in the month the text gave: on a 31st, with April in the field,
    // the calendar opens on the 30th.
    calendarDay = std::min(m_work.day, monthLength(m_work.century, m_work.year, m_work.month));
    const bool datePart = m_hasDay || m_hasMonth || m_hasYear;
    // A calendar without time parts needs no row, so entries stays empty. The second walk reads
    // m_calendar, which therefore has to be settled before it.
    if ((datePart && !m_calendar) || m_hasTime)
        walkPicture(false);
}

void DateFixer::today(int& century, int& year, int& month, int& day)
{
    // A day number that cannot be turned into a date is replaced by 1 January 2000.
    if (toDate(m_settings, m_today, &century, &year, &month, &day) != 0) {
        century = 20;
        year = 0;
        month = 1;
        day = 1;
    }
}

int DateFixer::monthLength(int century, int year, int month) const
{
    static constexpr int LENGTHS[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12)
        return 31;
    int n = LENGTHS[month - 1];
    // The Gregorian rule on a split year: 2000 is century 20 and year 0, and 20 divides by 4, so
    // it is a leap year; 1900 is not.
    const bool leap = year == 0 ? century % 4 == 0 : year % 4 == 0;
    if (month == 2 && !leap)
        --n;
    return n;
}

namespace {
std::string zeroPadded(int digits, long long value)
{
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%0*lld", digits, value);
    return buffer;
}
} // namespace

void DateFixer::addTimeEntries(DateEntryKind kind, DateEntryKind decimalsKind, const char* label, int value,
                               double fraction, int width)
{
    entries.push_back({kind, label, 2, zeroPadded(2, value), true});
    if (width < 4)
        return;
    const int digits = std::min(width - 3, MAX_ENTRY_DECIMALS);
    // The small addend keeps binary rounding from losing a unit: 0.29 times 100 comes out just
    // below 29 and would be cut to 28.
    const long long scaled = static_cast<long long>(std::floor(std::pow(10.0, digits) * fraction + 1e-9));
    entries.push_back({decimalsKind, ".", digits, zeroPadded(digits, scaled), true});
}

void DateFixer::walkPicture(bool detect)
{
    walk(m_picture, [&](const Piece& p, int) {
        switch (p.kind) {
        case Element::AM_PM:
            m_twelveHour = true;
            if (!detect)
                entries.push_back({DateEntryKind::AM_PM, "AM/PM:", 2, m_work.hour < 12 ? "AM" : "PM", true});
            break;
        // A century makes no entry of its own; the year's entry grows to four digits instead.
        case Element::CENTURY: m_hasCentury = true; break;
        case Element::DAY:
            m_hasDay = true;
            if (!detect && !m_calendar)
                entries.push_back({DateEntryKind::DAY, "Day:", 2, zeroPadded(2, m_work.day), true});
            break;
        case Element::HOUR: {
            m_hasTime = true;
            if (detect)
                break;
            int hour = m_work.hour;
            if (m_twelveHour)
                hour = hour == 0 ? 12 : hour > 12 ? hour - 12 : hour;
            // The hour's decimals hold minutes and seconds as a part of the hour: 14:30:00 under
            // H#.## shows 14 and 50.
            const double f = (m_work.second + m_work.fraction) / 3600.0 + m_work.minute / 60.0;
            addTimeEntries(DateEntryKind::HOUR, DateEntryKind::HOUR_DECIMALS, "Hour:", hour, f, p.width);
            break;
        }
        case Element::MINUTE:
            m_hasTime = true;
            if (!detect)
                addTimeEntries(DateEntryKind::MINUTE, DateEntryKind::MINUTE_DECIMALS, "Minute:", m_work.minute,
                               (m_work.second + m_work.fraction) / 60.0, p.width);
            break;
        case Element::SECOND:
            m_hasTime = true;
            if (!detect)
                addTimeEntries(DateEntryKind::SECOND, DateEntryKind::SECOND_DECIMALS, "Second:", m_work.second,
                               m_work.fraction, p.width);
            break;
        case Element::MONTH:
        case Element::MONTH_NAME:
        case Element::MONTH3:
            m_hasMonth = true;
            if (!detect && !m_calendar)
                entries.push_back({DateEntryKind::MONTH, "Month:", 0, MONTH_NAMES[std::clamp(m_work.month, 1, 12)],
                                   true});
            break;
        case Element::YEAR:
            m_hasYear = true;
            if (!detect && !m_calendar) {
                if (m_hasCentury)
                    entries.push_back({DateEntryKind::YEAR, "Year:", 4,
                                       zeroPadded(4, m_work.century * 100 + m_work.year), true});
                else
                    entries.push_back({DateEntryKind::YEAR, "Year:", 2, zeroPadded(2, m_work.year), true});
            }
            break;
        default: break;
        }
        return false;
    });
}

namespace {

// The entry's text as a whole number: digits only, blanks aside; false
// otherwise.
bool entryNumber(const std::string& text, long long& value)
{
    value = 0;
    bool any = false;
    for (char c : text) {
        if (c == ' ')
            continue;
        // The bound is checked before each multiplication, which keeps the value far inside a long
        // long however many digits were typed. Blanks are skipped wherever they stand, so "1 2"
        // reads as 12.
        if (!isDigit(c) || value > 100000000000LL)
            return false;
        value = value * 10 + (c - '0');
        any = true;
    }
    return any;
}

bool equalsIgnoringCase(const std::string& a, const char* b)
{
    if (a.size() != std::strlen(b))
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

} // namespace

// Takes the entries in the order their checks depend on one another: AM or PM before the hour,
// year and month before the day, coarse decimals before fine ones. A refused entry does not stop
// the run: its text is reset, a substitute counts, and the day number is still worked out, so
// result can be filled although false comes back.
bool DateFixer::validateAndCollect(double& result)
{
    int tc = 0, ty = 0, tm = 0, td = 0;
    today(tc, ty, tm, td);
    DateParts w;  // date parts -1, time parts 0
    if (m_calendar) {
        w.century = calendarYear / 100;
        w.year = calendarYear % 100;
        w.month = calendarMonth;
        w.day = calendarDay;
    }
    bool allValid = true;
    auto find = [&](DateEntryKind kind) -> DateEntry* {
        for (DateEntry& e : entries)
            if (e.kind == kind)
                return &e;
        return nullptr;
    };
    auto invalid = [&](DateEntry& e, std::string reset) {
        e.valid = false;
        e.text = std::move(reset);
        allValid = false;
    };

    bool pm = false;
    if (DateEntry* e = find(DateEntryKind::AM_PM)) {
        e->valid = true;
        if (equalsIgnoringCase(e->text, "AM"))
            pm = false;
        else if (equalsIgnoringCase(e->text, "PM"))
            pm = true;
        else
            invalid(*e, "AM");
    }
    if (DateEntry* e = find(DateEntryKind::YEAR)) {
        e->valid = true;
        long long v = 0;
        if (!entryNumber(e->text, v) || (m_hasCentury && (v / 100 < 17 || v / 100 > 23))) {
            invalid(*e, m_hasCentury ? zeroPadded(4, tc * 100 + ty) : zeroPadded(2, ty));
        } else {
            w.century = m_hasCentury ? int(v / 100) : tc;
            w.year = int(v % 100);
        }
    }
    // Still unset when there is neither a calendar nor a usable year entry. The day's check below
    // needs a year, so today's stands in.
    if (w.century < 0 || w.year < 0) {
        w.century = tc;
        w.year = ty;
    }
    if (DateEntry* e = find(DateEntryKind::MONTH)) {
        e->valid = true;
        for (int m = 1; m <= 12; ++m)
            if (equalsIgnoringCase(e->text, MONTH_NAMES[m]))
                w.month = m;
    }
    if (w.month < 1)
        w.month = tm;
    if (DateEntry* e = find(DateEntryKind::DAY)) {
        e->valid = true;
        long long v = 0;
        // After an earlier refusal the year may be a substitute, so the day is held to 31 only; 29
        // February is then not refused along with a bad year.
        const int length = allValid ? monthLength(w.century, w.year, w.month) : 31;
        if (!entryNumber(e->text, v) || v < 1 || v > length)
            invalid(*e, zeroPadded(2, td));
        else
            w.day = int(v);
    }
    if (w.day < 1)
        w.day = td;
    if (DateEntry* e = find(DateEntryKind::HOUR)) {
        e->valid = true;
        long long v = 0;
        if (!entryNumber(e->text, v) || v >= 24) {
            invalid(*e, m_twelveHour ? "12" : "00");
            v = m_twelveHour ? 12 : 0;
        }
        int hour = int(v);
        // 12 becomes 0 and PM adds 12, so 12 AM is 0, 12 PM is 12 and 3 PM is 15. An hour typed on
        // the 24-hour clock, such as 14, stays as it is with either half.
        if (m_twelveHour) {
            if (hour == 12)
                hour = 0;
            if (pm && hour + 12 < 24)
                hour += 12;
        }
        w.hour = hour;
    }
    auto sixty = [&](DateEntryKind kind, int& out) {
        if (DateEntry* e = find(kind)) {
            e->valid = true;
            long long v = 0;
            if (!entryNumber(e->text, v) || v >= 60)
                invalid(*e, zeroPadded(e->digits, 0));
            else
                out = int(v);
        }
    };
    sixty(DateEntryKind::MINUTE, w.minute);
    sixty(DateEntryKind::SECOND, w.second);
    auto decimals = [&](DateEntryKind kind, double& out) {
        out = 0;
        DateEntry* e = find(kind);
        if (!e)
            return false;
        e->valid = true;
        long long v = 0;
        if (!entryNumber(e->text, v)) {
            invalid(*e, zeroPadded(e->digits, 0));
            return false;
        }
        // The entry's width sets the scale: 50 in a two-digit entry is 0.5.
        out = double(v) / std::pow(10.0, e->digits);
        return true;
    };
    double f = 0;
    // Decimals of an hour replace the minutes and seconds gathered above: 0.75 gives 45 minutes
    // and 0 seconds. The finer decimals follow, so they have the last word on what both set.
    if (decimals(DateEntryKind::HOUR_DECIMALS, f)) {
        const double minutes = f * 60;
        w.minute = int(minutes);
        const double seconds = (minutes - w.minute) * 60;
        w.second = int(seconds);
        w.fraction = seconds - w.second;
    }
    if (decimals(DateEntryKind::MINUTE_DECIMALS, f)) {
        const double seconds = f * 60;
        w.second = int(seconds);
        w.fraction = seconds - w.second;
    }
    if (decimals(DateEntryKind::SECOND_DECIMALS, f))
        w.fraction = f;

    m_work = w;
    result = 0;
    if (toDays(m_settings, w, &result) != 0)
        result = 0;
    return allValid;
}

} // namespace zq::term
