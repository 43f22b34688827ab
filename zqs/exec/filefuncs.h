// FILE$ in all its forms, and the SQL timestamp values of ZQ_DATE$ and
// SQL_DATE$.
#pragma once

#include "zqs/files/open.h"

#include "zqs/exec/numfuncs.h"
#include "zqs/services/sqltimestamp.h"
#include "zqs/shared/dates.h"

#include <string>
#include <string_view>

namespace zq {

// FILE$ without arguments reads recordedFileName (zqs/files/open.h).

// FILE$ (none; channel; channel, kind): the text into out; 0 or an error.
int fileText(const builtin::Args& a, std::string& out);

// ZQ_DATE$ (timestamp [, picture]) and SQL_DATE$ (date text [, picture]).
int sqlDateText(int code, const builtin::Args& a, std::string& out);

} // namespace zq
