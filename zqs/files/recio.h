// The single entry of every file action: positioning, READ, WRITE, REWRITE,
// DELETE and lock control on a channel, and the open/close/drop/free
// actions on a file block (fileactions.h). Internal records travel with
// their status byte in the byte before the data; linked files keep next and
// prior links (big-endian) in their first 8 data bytes and a free chain of
// deleted records whose head is a big-endian word in the header.
#pragma once

#include "zqs/files/channelrecords.h"
#include "zqs/files/channels.h"

namespace zq {

// Channel action codes.
constexpr int ACTION_POSITION_FIRST = 80;
constexpr int ACTION_POSITION_PRIOR = 81;
constexpr int ACTION_POSITION_REC = 83;
constexpr int ACTION_POSITION_REC_OR_NEXT = 84;
constexpr int ACTION_POSITION_LAST = 85;
constexpr int ACTION_DISPLAY_END = 86;
constexpr int ACTION_KEY_FIRST = 88;
constexpr int ACTION_POSITION_KEY_PRIOR = 89;
constexpr int ACTION_READ_PRIOR = 97;
constexpr int ACTION_READ_REC = 99;
constexpr int ACTION_READ_REC_OR_NEXT = 100;
constexpr int ACTION_READ_LAST = 101;
constexpr int ACTION_READ_NEXT = 102;
constexpr int ACTION_READ_STREAM = 103;
constexpr int ACTION_DELETE = 118;
constexpr int ACTION_DELETE_KEYED = 126;
constexpr int ACTION_WRITE_INTERNAL = 134;
constexpr int ACTION_WRITE_STREAM = 135;
constexpr int ACTION_WRITE_AS_IS = 136;
constexpr int ACTION_WRITE_KEYED = 142;
constexpr int ACTION_REWRITE = 150;
constexpr int ACTION_REWRITE_KEYED = 158;
constexpr int ACTION_RELEASE_LOCKS = 160;
constexpr int ACTION_REFRESH_SIZE = 161;
constexpr int ACTION_TEST_NAME = 162;
constexpr int ACTION_RESTORE_LOCKING = 164;

// On a channel: 0 or a language error. argument is the LINK= flag for reads
// of linked files, else ignored. File-block codes (16-72) act on the
// channel's data block.
int performFileAction(ufcb& u, int code, int argument);
// On a file block: the open (argument: share mode), close, drop and free codes.
int performFileAction(fcb& block, int code, int argument);
// Code 162 on a name: 1 a directory, 2 an openable file, 0 otherwise.
int testFileName(const char* name);

// Keyed files reach their index engines through these; unset, keyed codes
// and keyed maintenance give 4122 (no engine for the file). Setting them
// also gives the engines this unit's read by record number
// (channelrecords.h).
struct KeyedAccessHooks {
    int (*keyedAction)(ufcb& u, int code) = nullptr; // 88, 89, 91-93, 104-110
    int (*writeWithKeys)(ufcb& u) = nullptr;           // 142
    // REWRITE and DELETE of a record of a file with keys, once the record
    // checks have passed: the keys and the record change as one.
    int (*rewriteWithKeys)(ufcb& u, int code) = nullptr;
    int (*deleteWithKeys)(ufcb& u, int code) = nullptr;
    // Writes out appends held back (fcb.pendingAppends): 0 or an error.
    int (*writePendingAppends)(fcb& data) = nullptr;
    // A channel that writes a keyed file has been opened: its data file's
    // journal is made ready, and a writer that cannot have it is refused.
    int (*openWriter)(ufcb& u) = nullptr;
};
void setKeyedAccessHooks(const KeyedAccessHooks& hooks);
const KeyedAccessHooks& keyedAccessHooks();
namespace detail {
extern KeyedAccessHooks g_keyedAccess; // what setKeyedAccessHooks set
}

// performFileAction(u, code, 0) for a keyed read (107 and 108 by the key
// buffer, 110 the next record in key order) on a channel known to be a
// keyed internal file with its record buffer (the caller checked the
// channel when it first found it).
inline int readByKeys(ufcb& u, int code)
{
    const KeyedAccessHooks& k = detail::g_keyedAccess;
    if (u.uffcb->pendingAppends && k.writePendingAppends) [[unlikely]] {
        if (int r = k.writePendingAppends(*u.uffcb))
            return r;
    }
    return k.keyedAction ? k.keyedAction(u, code) : 4122;
}
inline int readNextByKeys(ufcb& u) { return readByKeys(u, 110); }
// performFileAction(u, 158, 0) on a channel known to be a keyed internal
// file open OUTIN with its record buffer, not HTTP.
int rewriteByKeys(ufcb& u);
// The channel's file lost records it counted (a gathered block given up):
// its counts are taken from the file, which ends after the last record
// that reached it, so the header written at close counts what is there.
// Counts only shrink here.
void takeFileEndAgain(ufcb& u);

} // namespace zq
