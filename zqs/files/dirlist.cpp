/*
 * Makes, removes, tests, lists and measures directories named in the language's own notation. Each
 * call first offers the name to isRemotePath and hands a remote one to its remote counterpart; any
 * other name becomes an OS path before the system is asked. A name that cannot be translated ends
 * the call with -1.
 */
#include "zqs/files/dirlist.h"

#include "zqs/files/termfiles.h"
#include "zqs/runtime/drives.h"
#include "zqs/shared/log.h"
#include "zqs/shared/syserr.h"

#include <cerrno>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace zq {

int zqMakeDirectory(const char* name)
{
    if (isRemotePath(name))
        return remoteMakeDirectory(name);
    char os[PATH_BUFFER];
    if (!languageToOsName(name, os))
        return -1;
    if (mkdir(os, 0777) != 0) {
        setOsError(errno);
        logOsError(10, "Making directory %s failed", os);
        return -1;
    }
    return 0;
}

int zqRemoveDirectory(const char* name)
{
    if (isRemotePath(name))
        return remoteRemoveDirectory(name);
    char os[PATH_BUFFER];
    if (!languageToOsName(name, os))
        return -1;
    // The system removes only an empty directory; one with entries fails here and its errno
    // becomes the last error.
    if (rmdir(os) != 0) {
        setOsError(errno);
        logOsError(10, "Removing directtory %s failed", os);
        return -1;
    }
    return 0;
}

int zqIsDirectory(const char* name)
{
    if (isRemotePath(name))
        return remoteIsDirectory(name);
    char os[PATH_BUFFER];
    if (!languageToOsName(name, os))
        return -1;
    struct stat st;
    // stat follows symbolic links, so a link to a directory answers 1.
    if (stat(os, &st) != 0) {
        setOsError(errno);
        logOsError(10, "Getting file attributes for %s failed", os);
        return -1;
    }
    return S_ISDIR(st.st_mode) ? 1 : 0;
}

int zqGetFreeSpace(const char* name, double* freeBytes)
{
    if (isRemotePath(name))
        return remoteGetFreeSpace(name, freeBytes);
    char os[PATH_BUFFER];
    if (!languageToOsName(name, os, false))
        return -1;
    return getDiskFreeSpace(os, freeBytes);
}

int zqListDirectory(const char* pattern, int kind, std::vector<DirListEntry>& entries)
{
    entries.clear();
    if (isRemotePath(pattern))
        return remoteListDirectory(pattern, kind, entries);
    char os[PATH_BUFFER];
    if (!languageToOsName(pattern, os, false))
        return -1;
    return listDirectory(os, kind, entries);
}

std::string getDirectoryPath(const char* name)
{
    char full[PATH_BUFFER];
    // Both 0 (not a directory) and -1 (cannot be examined) give the empty string.
    if (qualifyFileName(name, full, PATH_BUFFER) != 0 || zqIsDirectory(full) != 1)
        return {};
    std::string s = full;
    if (s.back() != '\\')
        s += '\\';
    return s;
}

} // namespace zq
