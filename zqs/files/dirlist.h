// Directories by language name: listing, free space, making, removing and
// testing them. "@:" names are answered by the terminal; other names are
// translated through the drive table and handled by the OS file layer.
// Every function returns -1 on failure with the reason in the last-error slot.
#pragma once

#include "zqs/shared/file_os.h"

#include <string>
#include <vector>

namespace zq {

// The entries matching a language pattern (C:\DATA\*.DAT); kind LIST_FILES,
// LIST_DIRECTORIES or both. 0, or -1 (4152 when nothing matched).
int zqListDirectory(const char* pattern, int kind, std::vector<DirListEntry>& entries);
int zqGetFreeSpace(const char* name, double* freeBytes);
int zqMakeDirectory(const char* name);
int zqRemoveDirectory(const char* name);
// 1 for a directory, 0 for anything else, -1 when it cannot be examined.
int zqIsDirectory(const char* name);
// A new full language path with a final backslash when the name is an
// existing directory; empty otherwise.
std::string getDirectoryPath(const char* name);

} // namespace zq
