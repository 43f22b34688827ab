// READ, WRITE, REREAD, REWRITE, DELETE and RESTORE through a file channel: positioning, then
// the I/O list moved between the variables and the record buffer by the
// items of a compiled FORM, or in the free format without one.
#pragma once

#include <cstdint>

namespace zq {

struct ufcb;
struct DictEntry;

// How the statement picks its record.
enum class RecordPosition { NONE, REC, FIRST, LAST, NEXT, PRIOR, SAME };

struct RecordRequest {
    DictEntry* const* values = nullptr; // the I/O list
    int valueCount = 0;
    const std::uint8_t* form = nullptr; // compiled FORM; null: free format
    int formLength = 0;
    RecordPosition position = RecordPosition::NONE;
    std::int64_t record = 0;            // REC= value
};

// code: the statement (READ, WRITE, REREAD, REWRITE, DELETE, RESTORE). 0 or a language error:
// 721 wrong channel kind or access, 703 REC= on a sequential channel, 715 no
// current record, 714/720 beyond the record, 726 data mapping, 58 a string
// too long, 4270 end of file and the file layer's own errors.
int executeRecordStatement(ufcb& u, int code, const RecordRequest& request, int& itemsMoved);

} // namespace zq
