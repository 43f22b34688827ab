#include "zqs/keyed/journalfiles.h"

#include "zqs/files/channels.h"
#include "zqs/files/channels_share.h"
#include "zqs/files/handles.h"
#include "zqs/files/termfiles.h"
#include "zqs/keyed/journal.h"
#include "zqs/keyed/mappedfile.h"
#include "zqs/runtime/drives.h"
#include "zqs/runtime/processexit.h"
#include "zqs/runtime/session.h"
#include "zqs/shared/errnums.h"
#include "zqs/shared/file_os.h"
#include "zqs/shared/log.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zq {

namespace {

constexpr int CALLER_SETTLE = 10053;
constexpr int SETTLE_TRIES_PER_SECOND = 50;

} // namespace

// Opens the journal of a data file on this machine or the terminal's: 0
// with the journal open, or not open when there is none.
int openJournalOf(const fcb& block, keyed::Journal& journal)
{
    if (isRemoteHandle(block.osHandle)) {
        keyed::JournalOptions options;
        options.create = false;
        return journal.open(keyed::remoteJournalPathFor(block.fullName), options);
    }
    if (block.osHandle < 1 || block.osHandle > MAX_LOCAL_HANDLE)
        return 0;
    const int fd = systemDescriptor(block.osHandle);
    const std::string path = fd >= 0 ? keyed::descriptorPath(fd) : std::string();
    if (path.empty())
        return 0;
    const std::string jpath = keyed::journalPathFor(path);
    struct stat st;
    if (::lstat(jpath.c_str(), &st) != 0)
        return 0; // the usual case: no journal
    keyed::JournalOptions options = keyed::journalOptionsFor(fd, false);
    // One who may not write the journal may still open a file whose journal
    // holds nothing.
    options.readOnly = ::faccessat(AT_FDCWD, jpath.c_str(), R_OK | W_OK, AT_EACCESS) != 0;
    return journal.open(jpath, options);
}

namespace {

bool localHandle(int h) { return h >= 1 && h <= MAX_LOCAL_HANDLE; }

// The files keyed access keeps copies and journals of.
bool keptFile(const fcb& b) { return b.fileKind == FILETYPE_INTERNAL || b.fileKind == FILETYPE_BTREE; }

// Device and inode of the file a block has open on handle, on this
// machine: false when they cannot be had.
bool identityOf(const fcb& b, int handle, struct stat& st)
{
    if (localHandle(handle)) {
        const int fd = systemDescriptor(handle);
        return fd >= 0 && ::fstat(fd, &st) == 0;
    }
    char full[PATH_BUFFER];
    return isRemoteHandle(handle) && remoteFindFullPath(b.fullName, full, sizeof full) == 0 &&
           ::stat(full, &st) == 0;
}

} // namespace

int openedBothWays(const fcb& block, int handle)
{
    const bool remote = isRemoteHandle(handle);
    if ((!remote && !localHandle(handle)) || !keptFile(block) || clientServerMode())
        return 0;
    struct stat self {};
    bool known = false;
    for (const fcb* o = fileBlockList(); o; o = o->next) {
        if (o == &block || !keptFile(*o) || !(remote ? localHandle(o->osHandle) : isRemoteHandle(o->osHandle)))
            continue;
        if (!known && !(known = identityOf(block, handle, self)))
            return 0;
        struct stat other {};
        if (identityOf(*o, o->osHandle, other) && other.st_dev == self.st_dev && other.st_ino == self.st_ino) {
            logMessage(2, "%s is refused: the same file is open as %s", block.fullName, o->fullName);
            return ERR_SHARING_VIOLATION;
        }
    }
    return 0;
}

int settleJournal(fcb& block)
{
    if (int r = openedBothWays(block, block.osHandle))
        return r;
    keyed::Journal journal;
    if (int r = openJournalOf(block, journal))
        return r;
    if (!journal.isOpen())
        return 0;
    // A writer of a shared file may be half way through a change: what is
    // sealed while its lock can be had is a dead writer's. Under steady
    // writing the lock is seldom free, but a journal seen clear holds
    // nothing to make (a live writer clears its own set, and makes a dead
    // one's first), so both are watched while waiting.
    // A terminal-side lock may take a second of the terminal's tries, so
    // the wait is counted in time, not tries.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(INDEX_UPDATE_WAIT);
    for (;;) {
        if (journal.reread() != 0 || !journal.sealed())
            return 0;
        const int locked = shareLockIndexUpdate(block, 0, CALLER_SETTLE);
        if (locked == 0)
            break;
        if (locked == ERR_LOCKS_UNSUPPORTED)
            return locked;
        // A signal asking the process to end gives the wait up: the open
        // fails with nothing made, and the journal waits for the next one.
        if (std::chrono::steady_clock::now() >= deadline || endAsked())
            return ERR_OPEN_TIMEOUT;
        fileWait(1000000 / SETTLE_TRIES_PER_SECOND);
    }
    const int r = journal.recover();
    shareUnlockIndexUpdate(block);
    if (r)
        logMessage(2, "%s is refused: the changes its journal holds could not be made (ZQ error %i)", block.fullName,
                   r);
    else
        logMessage(3, "%s: the changes a writer left in its journal were made", block.fullName);
    return r;
}

void journalFollows(const char* fromOs, const char* toOs)
{
    if (isRemotePath(fromOs)) {
        // A terminal-side file is renamed, emptied or deleted only once its
        // sealed changes are made: its journal has nothing to carry, and the
        // one of a file it replaces belongs to no file any more.
        zqDeleteFile(keyed::remoteJournalPathFor(fromOs).c_str());
        if (toOs && *toOs)
            zqDeleteFile(keyed::remoteJournalPathFor(toOs).c_str());
        return;
    }
    const std::string from = keyed::journalPathFor(fromOs);
    const std::string to = toOs && *toOs ? keyed::journalPathFor(toOs) : std::string();
    struct stat st;
    const bool fromExists = ::lstat(from.c_str(), &st) == 0;
    if (to.empty()) {
        if (fromExists)
            ::unlink(from.c_str());
        return;
    }
    if (!fromExists || ::rename(from.c_str(), to.c_str()) != 0) {
        // The file that was there before is gone, and its journal with it.
        if (fromExists)
            ::unlink(from.c_str());
        ::unlink(to.c_str());
    }
}

} // namespace zq
