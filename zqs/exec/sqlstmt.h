// READ and WRITE on an SQL channel: the I/O list's values, every array
// element counting as one, handed to the channel's statement (WRITE: its
// parameters; READ: the columns of the next row, in order).
#pragma once

namespace zq {

struct ufcb;
struct DictEntry;

// code is ST_READ or ST_WRITE (any other statement gives 721). 0 or a
// language error; itemsMoved counts the elements written or filled, and a
// target that fails is noted for the error report.
int executeSqlRecordStatement(ufcb& u, int code, DictEntry* const* values, int count, int& itemsMoved);

} // namespace zq
