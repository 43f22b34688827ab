#include "zqs/services/sqltimestamp.h"

#include "zqs/shared/errnums.h"

#include <cmath>
#include <cstring>

namespace zq {

namespace {

constexpr char SQL_TAG[6] = {'S', 'Q', 'L', 0x01, 'T', 'S'};
constexpr std::int64_t NANOSECONDS_PER_SECOND = 1000000000;
constexpr std::int64_t NANOSECONDS_PER_DAY = 86400 * NANOSECONDS_PER_SECOND;
constexpr double WHOLE_SECOND_SNAP = 1e-4; // seconds

} // namespace

std::string encodeSqlTimestamp(DayNumber days)
{
    std::string value(SQL_TAG, sizeof SQL_TAG);
    std::uint64_t bits;
    std::memcpy(&bits, &days, 8);
    for (int shift = 56; shift >= 0; shift -= 8)
        value.push_back(static_cast<char>((bits >> shift) & 0xFF));
    return value;
}

bool isSqlTimestamp(std::string_view value)
{
    return value.size() == SQL_TIMESTAMP_LENGTH && std::memcmp(value.data(), SQL_TAG, sizeof SQL_TAG) == 0;
}

int decodeSqlTimestamp(std::string_view value, DayNumber& days)
{
    if (!isSqlTimestamp(value))
        return ERR_NOT_SQL_TIMESTAMP;
    std::uint64_t bits = 0;
    for (std::size_t i = sizeof SQL_TAG; i < value.size(); ++i)
        bits = (bits << 8) | static_cast<unsigned char>(value[i]);
    std::memcpy(&days, &bits, 8);
    if (!std::isfinite(days))
        return ERR_NOT_SQL_TIMESTAMP;
    return 0;
}

int splitDayNumber(const DateSettings& settings, DayNumber days, SqlDateTime& out)
{
    if (!std::isfinite(days) || days < FIRST_VALID_DAY - 1 || days > LAST_VALID_DAY + 1)
        return ERR_INVALID_DATE;
    double whole = std::floor(days);
    // Day numbers of whole seconds carry a nudge of up to 1e-9 days (86.4
    // microseconds) so that truncating gives the second back; a time that
    // close to a whole second is that second. Others keep their
    // microseconds, as far as a double of the day number holds them.
    const double dayTime = (days - whole) * 86400.0;
    const double nearest = std::round(dayTime);
    std::int64_t time = std::fabs(dayTime - nearest) < WHOLE_SECOND_SNAP
                            ? static_cast<std::int64_t>(nearest) * NANOSECONDS_PER_SECOND
                            : std::llround(dayTime * 1e6) * 1000;
    if (time >= NANOSECONDS_PER_DAY) { // a fraction that rounds up to midnight
        whole += 1;
        time -= NANOSECONDS_PER_DAY;
    }
    int century = 0, year = 0;
    if (int e = toDate(settings, whole, &century, &year, &out.month, &out.day))
        return e;
    out.year = century * 100 + year;
    const std::int64_t seconds = time / NANOSECONDS_PER_SECOND;
    out.hour = static_cast<int>(seconds / 3600);
    out.minute = static_cast<int>(seconds / 60 % 60);
    out.second = static_cast<int>(seconds % 60);
    out.nanoseconds = static_cast<std::uint32_t>(time % NANOSECONDS_PER_SECOND);
    return 0;
}

int joinDayNumber(const DateSettings& settings, const SqlDateTime& value, DayNumber& days)
{
    if (value.year < 0)
        return ERR_INVALID_DATE;
    DateParts parts;
    parts.century = value.year / 100;
    parts.year = value.year % 100;
    parts.month = value.month;
    parts.day = value.day;
    parts.hour = value.hour;
    parts.minute = value.minute;
    parts.second = value.second;
    parts.fraction = static_cast<double>(value.nanoseconds) / static_cast<double>(NANOSECONDS_PER_SECOND);
    return toDays(settings, parts, &days);
}

namespace {

// Reads exactly count digits at text[at...].
bool digits(std::string_view text, std::size_t& at, std::size_t count, int& value)
{
    if (text.size() - at < count)
        return false;
    value = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const char c = text[at + i];
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
    }
    at += count;
    return true;
}

bool literal(std::string_view text, std::size_t& at, char c)
{
    if (at >= text.size() || text[at] != c)
        return false;
    ++at;
    return true;
}

// ".f" with one to nine digits; more digits than nanoseconds are dropped.
bool fraction(std::string_view text, std::size_t& at, std::uint32_t& nanoseconds)
{
    if (!literal(text, at, '.'))
        return true;
    const std::size_t first = at;
    std::uint32_t value = 0;
    std::uint32_t scale = 100000000;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
        value += static_cast<std::uint32_t>(text[at] - '0') * scale;
        scale /= 10;
    }
    nanoseconds = value;
    return at > first;
}

bool zone(std::string_view text, std::size_t& at)
{
    if (literal(text, at, 'Z'))
        return true;
    if (!literal(text, at, '+') && !literal(text, at, '-'))
        return true;
    int ignored = 0;
    if (!digits(text, at, 2, ignored))
        return false;
    if (at < text.size()) {
        literal(text, at, ':');
        if (!digits(text, at, 2, ignored))
            return false;
    }
    return true;
}

} // namespace

bool parseSqlDateText(std::string_view text, SqlDateTime& out)
{
    SqlDateTime v;
    std::size_t at = 0;
    if (!digits(text, at, 4, v.year) || !literal(text, at, '-') || !digits(text, at, 2, v.month) ||
        !literal(text, at, '-') || !digits(text, at, 2, v.day))
        return false;
    if (at < text.size() && (text[at] == ' ' || text[at] == 'T')) {
        ++at;
        if (!digits(text, at, 2, v.hour) || !literal(text, at, ':') || !digits(text, at, 2, v.minute))
            return false;
        if (literal(text, at, ':') && (!digits(text, at, 2, v.second) || !fraction(text, at, v.nanoseconds)))
            return false;
        if (!zone(text, at))
            return false;
    }
    if (at != text.size())
        return false;
    out = v;
    return true;
}

} // namespace zq
