// FILE$ in all its forms, and the SQL timestamp values of ZQ_DATE$ and
// SQL_DATE$.
#pragma once

#include "zqs/files/open.h"

#include "zqs/exec/numfuncs.h"
#include "zqs/shared/dates.h"

#include <string>
#include <string_view>

namespace zq {

// FILE$ without arguments reads recordedFileName (zqs/files/open.h).

// FILE$ (none; channel; channel, kind): the text into out; 0 or an error.
int fileText(const builtin::Args& a, std::string& out);

// A 14-byte SQL timestamp value: "SQL", 0x01, "TS", then the day number's
// eight bytes (IEEE double) most significant first.
constexpr int SQL_TIMESTAMP_LENGTH = 14;
std::string encodeSqlTimestamp(DayNumber days);
// 0, or 3014 for a value of another form.
int decodeSqlTimestamp(std::string_view value, DayNumber& days);

// ZQ_DATE$ (timestamp [, picture]) and SQL_DATE$ (date text [, picture]).
int sqlDateText(int code, const builtin::Args& a, std::string& out);

} // namespace zq
