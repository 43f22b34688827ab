// READ, WRITE, REREAD, REWRITE, DELETE and RESTORE through a file channel: positioning, then
// the I/O list moved between the variables and the record buffer by the
// items of a compiled FORM, or in the free format without one.
#pragma once

#include <cstdint>
#include <string_view>

namespace zq {

struct ufcb;
struct fcb;
struct DictEntry;

// How the statement picks its record.
enum class RecordPosition { NONE, REC, POS, FIRST, LAST, NEXT, PRIOR, SAME, KEY, KEY_GE, SEARCH, SEARCH_GE, LINK };

struct RecordRequest {
    DictEntry* const* values = nullptr; // the I/O list
    int valueCount = 0;
    const std::uint8_t* form = nullptr; // compiled FORM; null: free format
    int formLength = 0;
    std::uint32_t formEpoch = 0;        // nonzero: a FORM line's form, unchanged while the code epoch is this
    RecordPosition position = RecordPosition::NONE;
    std::int64_t record = 0;            // REC= record, POS= byte
    std::string_view key;               // KEY=, SEARCH=, LINK= value
    int lockOption = 0;                 // 0, LOCKOPT_RELEASE or LOCKOPT_RESERVE
    bool keyOnly = false;               // READ ... KEYONLY: the key, not the record
};

// code: the statement (READ, WRITE, REREAD, REWRITE, DELETE, RESTORE). 0 or a language error:
// 721 wrong channel kind or access, 703 REC=/POS= on a sequential channel
// (POS= also on an internal file), 702 KEY=/SEARCH=/LINK= on a channel
// without keys, 718 a key of the wrong length, 715 no current record,
// 714/720 beyond the record, 726 data mapping, 58 a string too long, 4270
// end of file and the file layer's own errors (4122 for keyed actions while
// no index engine is installed).
int executeRecordStatement(ufcb& u, int code, const RecordRequest& request, int& itemsMoved);

// READ of the next record (no position value or keyword but NEXT, no
// KEYONLY) on a channel the caller found to be a keyed internal file open
// for input: executeRecordStatement's READ without the checks the channel
// answered when it was found.
int readNextKeyed(ufcb& u, const RecordRequest& q, int& itemsMoved);
// The length of a key file's keys: its segments' lengths together (0 for
// none).
int keyLengthOf(const fcb* block);
// READ by KEY=, KEY>=, SEARCH= or SEARCH>= (no other position, no KEYONLY)
// on such a channel, whose key file's keys are keyLength bytes long.
int readKeyed(ufcb& u, const RecordRequest& q, int keyLength, int& itemsMoved);
// REWRITE of the record read last (no position, no WAIT=) on a keyed
// internal file open OUTIN with its record buffer, as the caller found the
// channel (not HTTP): executeRecordStatement's REWRITE straight to the keys.
int rewriteKeyed(ufcb& u, const RecordRequest& q, int& itemsMoved);

} // namespace zq
