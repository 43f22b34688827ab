// Whole-file operations that respect other sessions' shares and this
// session's reservations: COPY, RENAME, FREE, DROP and directory listings.
// Functions returning -1 leave the language error in the last-error slot.
#pragma once

#include "zqs/shared/file_os.h"

#include <vector>

namespace zq {

constexpr int COPY_NO_SOURCE_CHECK = 6;
constexpr int COPY_BLOCK_SIZE = 51200;

// -1 (with the error) when the file cannot be taken exclusively: held by
// another user, or any other failure of the check. 0 when free or missing.
int checkNotInUse(const char* name);
int renameSharedFile(const char* from, const char* to, int renameOption);
int deleteSharedFile(const char* name);
int dropSharedFile(const char* name);
// Empties an open file, keeping an internal file's header (record count 0).
int clearFileRecords(int handle);
// sourceShare: 6 no check, nonzero INSHRI, 0 INSHR. A copy onto its own
// source is refused (4148).
int copyFile(const char* from, const char* to, int sourceShare, bool dropDeleted, int newRecordLength);
// Removes reservation placeholders from a listing of pattern; -1 with 4152
// when nothing is left.
int dropPlaceholderEntries(const char* pattern, std::vector<DirListEntry>& entries);

} // namespace zq
