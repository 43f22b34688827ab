/*
 * Carries out rename, delete, empty and copy on whole files while other sessions may have them
 * open. Rename, delete and empty first take an ExclusiveCheck, which opens the file and holds it
 * under NOSHR until the change is done; copy opens its two files through the share layer instead.
 * The reservation table decides between variants: a reserved name is covered by a use record
 * instead of a lock, and its deletion leaves a placeholder. Journals are settled before a file is
 * touched and told when its name goes or changes. Errors travel in the last-error slot, so they
 * are saved before cleanup calls, and the wrappers at the end turn them into return values for the
 * channel layer.
 */
#include "zqs/files/shareops.h"

#include "zqs/link/cslink.h"

#include "zqs/files/channels.h"
#include "zqs/files/channels_share.h"
#include "zqs/files/fileactions.h"
#include "zqs/files/handles.h"
#include "zqs/files/reclock.h"
#include "zqs/files/share.h"
#include "zqs/files/termfiles.h"
#include "zqs/link/stubs.h"
#include "zqs/runtime/drives.h"
#include "zqs/runtime/fatal.h"
#include "zqs/shared/errnums.h"
#include "zqs/shared/syserr.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace zq {

namespace {

// Lets a caller set the error and leave in one statement, as in return fail(r).
int fail(int error)
{
    setLanguageError(error);
    return -1;
}

// Accepts handles 1 to 499, the range below SHARE_TABLE_SIZE; remote handles are tested separately
// by remoteRegular.
bool localRegular(int h) { return h > 0 && h < SHARE_TABLE_SIZE && zqIsRegularFile(h) == 1; }
bool remoteRegular(int h) { return isRemoteHandle(h) && zqIsRegularFile(h) == 1; }

// A command takes a file only once what a killed writer left in its
// journal is made: 0 or the error that refuses the file.
int settleJournalOf(int handle, const char* name)
{
    // Without the hook, or for a handle that is no regular file, there is nothing to settle and
    // the result is 0.
    if (!keyEngineHooks().settleJournal || !(localRegular(handle) || remoteRegular(handle)))
        return 0;
    // The hook wants a file block, so a scratch one carries just the name and the borrowed handle.
    // The handle stays open for the caller; the field is cleared once the hook returns.
    fcb scratch;
    std::snprintf(scratch.fullName, sizeof scratch.fullName, "%s", name);
    scratch.osHandle = handle;
    const int r = keyEngineHooks().settleJournal(scratch);
    scratch.osHandle = 0;
    return r;
}

// The file named went (to null) or was renamed: its journal follows.
void journalFollows(const char* from, const char* to)
{
    if (!keyEngineHooks().journalFollows)
        return;
    // Remote names go to the hook as they are. A remote file whose new name is not remote is
    // reported as gone, with null.
    if (isRemotePath(from)) {
        keyEngineHooks().journalFollows(from, to && isRemotePath(to) ? to : nullptr);
        return;
    }
    if (to && isRemotePath(to))
        return;
    // Local names are handed over in their system form. If either name cannot be translated, the
    // hook is not called.
    char fromOs[PATH_BUFFER], toOs[PATH_BUFFER];
    if (!languageToOsName(from, fromOs, false) || (to && !languageToOsName(to, toOs, false)))
        return;
    keyEngineHooks().journalFollows(fromOs, to ? toOs : nullptr);
}

// Holds a file exclusively for this session while it is changed: a NOSHR
// share lock (or, on a file this session reserved, a NOSHR use). The handle
// stays open until the change is done, so nobody can slip in between the
// check and a rename or delete.
class ExclusiveCheck {
public:
    ExclusiveCheck() = default;
    ~ExclusiveCheck() { release(); }
    ExclusiveCheck(const ExclusiveCheck&) = delete;
    ExclusiveCheck& operator=(const ExclusiveCheck&) = delete;

    // 0 when held or missing (handle() < 0), -1 with the error otherwise.
    int take(const char* name)
    {
        // Gives up an earlier hold first, so the same object can take again, as renameSharedFile
        // does after dropping a reservation.
        release();
        int h = zqOpenFile(name, nullptr, 2, OFW_EXISTING);
        // A missing file is a success without a hold. Callers that need the file must test
        // handle() as well as the result.
        if (h < 0)
            return getLastZqError() == ERR_FILE_NOT_FOUND ? 0 : -1;
        // Stored before any lock is tried, so that failAndRelease can close the handle on each
        // error path below.
        handle_ = h;
        if (remoteRegular(h))
            return takeRemote(name);
        // Anything but a regular file, such as a device, stays open without a lock.
        if (!localRegular(h))
            return 0;
        // A file this session reserved is checked against the reservation table: the NOSHR use is
        // refused if it conflicts there. lockPosition_ then stays 0, which tells release() that
        // there is no lock byte to free.
        bool reserved = getShareState(name) != 0;
        if (reserved) {
            if (addShareUse(name, h, SHAREMODE_NOSHR, OFW_USE) != 0)
                return failAndRelease();
        } else {
            std::int64_t position = 0;
            int r = lockShareRegion(h, SHAREMODE_NOSHR, position);
            if (r) {
                setLanguageError(r);
                return failAndRelease();
            }
            lockPosition_ = position;
            // The NOSHR lock was granted, so no other session is using the marker file. It is
            // deleted before release() gives up the lock, and handle() is then -1, as for a file
            // that never existed.
            if (hasReserveMarker(h) == 1) {
                // A placeholder nobody holds any more: the file is missing.
                zqDeleteFile(name);
                release();
                return 0;
            }
        }
        // Comes only after the hold is established, so the journal is settled while other sessions
        // are kept out. On an error the hold is given up again.
        if (int r = settleJournalOf(h, name)) {
            setLanguageError(r);
            return failAndRelease();
        }
        return 0;
    }

    // Swaps a use on a reserved file for a real NOSHR lock once the
    // reservation has been dropped.
    int lockNow()
    {
        if (handle_ < 0 || lockPosition_ != 0 || !localRegular(handle_))
            return 0;
        releaseShareUse(handle_);
        std::int64_t position = 0;
        int r = lockShareRegion(handle_, SHAREMODE_NOSHR, position);
        if (r) {
            setLanguageError(r);
            return -1;
        }
        lockPosition_ = position;
        return 0;
    }

    int handle() const { return handle_; }

    void release()
    {
        // Makes a second call harmless: rename releases explicitly and the destructor releases
        // once more.
        if (handle_ < 0)
            return;
        // The unlock needs the open handle, so it precedes the close. Both members are reset
        // afterwards, ready for another take().
        if (lockPosition_ != 0)
            unlockFileRegion(handle_, lockPosition_, 1);
        releaseShareUse(handle_);
        zqCloseFile(handle_);
        handle_ = -1;
        lockPosition_ = 0;
    }

private:
    // A file on the terminal's machine: no reservations there, only the
    // share lock, taken as for a local file.
    int takeRemote(const char* name)
    {
        std::int64_t position = 0;
        if (int r = lockShareRegion(handle_, SHAREMODE_NOSHR, position)) {
            setLanguageError(r);
            return failAndRelease();
        }
        lockPosition_ = position;
        if (int r = settleJournalOf(handle_, name)) {
            setLanguageError(r);
            return failAndRelease();
        }
        return 0;
    }

    int failAndRelease()
    {
        // The unlock and close in release() may overwrite the last-error slot, so the error is
        // kept aside and put back.
        int e = getLastZqError();
        release();
        setLanguageError(e);
        return -1;
    }

    // -1 means nothing is held.
    int handle_ = -1;
    // 0 while a handle is open means no lock byte of its own: either a use on a reserved file or a
    // file that needs no lock.
    std::int64_t lockPosition_ = 0;
};

// Local files only: true when both names are the same file.
bool sameFile(int sourceHandle, const char* to)
{
    // Compares file identities rather than names, so two spellings of one path still match. A
    // target that cannot be opened, for instance because it does not exist yet, counts as
    // different.
    if (!localRegular(sourceHandle) || isRemotePath(to))
        return false;
    char os[PATH_BUFFER];
    if (!languageToOsName(to, os, true))
        return false;
    int h = openFile(os, 0, OFW_EXISTING);
    if (h < 0)
        return false;
    std::uint32_t v1, h1, l1, v2, h2, l2;
    bool same = getFileIdentity(sourceHandle, &v1, &h1, &l1) == 0 && getFileIdentity(h, &v2, &h2, &l2) == 0 &&
                v1 == v2 && h1 == h2 && l1 == l2;
    closeFile(h);
    return same;
}

void setCopyActive(bool on)
{
    // copyFile switches this on before its transfer and off after it, on failure too.
    server::terminalSession().longOperationActive = on;
    if (versionMatched()) // no terminal to tell before the handshake
        server::sendStubCall(server::buildCopySortIndexActive(on ? 1 : 0));
}

// A long copy keeps the terminal link alive.
constexpr int UPKEEP_BLOCKS = 1000;

// Copies records one by one into blocks; the header gets the new counts.
int copyRecords(int in, int out, fcb& header, bool dropDeleted, int newRecordLength)
{
    // A stored record is one byte longer than recLen, for the flag byte in front. With recLen 80
    // the input step is 81 bytes; a newRecordLength of 100 makes the output step 101, and 0 keeps
    // 81.
    const int inSize = header.recLen + 1;
    const int outSize = newRecordLength > 0 ? newRecordLength + 1 : inSize;
    // A record must fit into one block, or flushing the block could never make room for it.
    if (outSize > COPY_BLOCK_SIZE || inSize > COPY_BLOCK_SIZE)
        return ERR_OUT_OF_MEMORY;
    std::int64_t size = zqGetFileSize(in);
    if (size < 0)
        return getLastZqError();
    // The count comes from the file size, not from the header. With a 512-byte header, 81-byte
    // records and 1000 bytes in all, 488 / 81 gives 6 records, and the 2 bytes left over are not
    // copied.
    std::int64_t count = size > header.headerLen ? (size - header.headerLen) / inSize : 0;

    // The header is copied at its full length, so what lies behind the internal header reaches the
    // target too. The internal part is written again at the end.
    std::vector<std::uint8_t> head(header.headerLen);
    if (zqSeekFile(in, SEEK_METHOD_START, 0) != 0 || zqReadFile(in, head.data(), header.headerLen) != header.headerLen)
        return getLastZqError() ? getLastZqError() : ERR_INCOMPLETE_RECORD;
    if (zqWriteFile(out, head.data(), header.headerLen) != header.headerLen)
        return getLastZqError();

    std::vector<std::uint8_t> record(inSize);
    std::vector<std::uint8_t> block;
    block.reserve(COPY_BLOCK_SIZE);
    std::int32_t written = 0;
    for (std::int64_t n = 0; n < count; ++n) {
        // Counts records here, not blocks: the keep-alive is considered at records 1000, 2000 and
        // so on.
        if ((n + 1) % UPKEEP_BLOCKS == 0)
            server::sendKeepAliveIfIdle();
        if (zqReadFile(in, record.data(), inSize) != inSize)
            return ERR_INCOMPLETE_RECORD;
        // Either bit in the flag byte is enough to leave the record out.
        if (dropDeleted && (record[0] & 0x44))
            continue;
        // Blocks are written with whole records only; the block goes out as soon as the next
        // record would not fit.
        if (block.size() + outSize > COPY_BLOCK_SIZE) {
            if (zqWriteFile(out, block.data(), static_cast<int>(block.size())) != static_cast<int>(block.size()))
                return getLastZqError();
            block.clear();
        }
        std::size_t at = block.size();
        // The new space is filled with blanks before the copy. Going from 81 to 101 bytes leaves
        // 20 blanks at the end; going from 81 to 51 keeps the first 51 bytes.
        block.resize(at + outSize, ' ');
        std::memcpy(block.data() + at, record.data(), std::min(inSize, outSize));
        ++written;
    }
    if (!block.empty() &&
        zqWriteFile(out, block.data(), static_cast<int>(block.size())) != static_cast<int>(block.size()))
        return getLastZqError();
    // Only now is the number of records kept known, so the header is corrected last, over the copy
    // made at the start.
    header.recordCount = written;
    header.recLen = static_cast<std::int16_t>(outSize - 1);
    if (dropDeleted && header.segCount > 0)
        header.fileVersion = 0;
    std::uint8_t buf[INTERNAL_HEADER_LENGTH];
    serializeInternalHeader(buf, header, SERIALIZE_WRITE, header.byteOrder);
    if (zqSeekFile(out, SEEK_METHOD_START, 0) != 0 || zqWriteFile(out, buf, INTERNAL_HEADER_LENGTH) != INTERNAL_HEADER_LENGTH)
        return getLastZqError();
    return 0;
}

int copyBytes(int in, int out)
{
    std::vector<std::uint8_t> block(COPY_BLOCK_SIZE);
    if (zqSeekFile(in, SEEK_METHOD_START, 0) < 0)
        return getLastZqError();
    for (int blocks = 1;; ++blocks) {
        if (blocks % UPKEEP_BLOCKS == 0)
            server::sendKeepAliveIfIdle();
        int n = zqReadFile(in, block.data(), COPY_BLOCK_SIZE);
        if (n < 0)
            return getLastZqError();
        // A read of 0 bytes is the end of the file and the normal way out of the loop.
        if (n == 0)
            return 0;
        if (zqWriteFile(out, block.data(), n) != n)
            return getLastZqError();
    }
}

} // namespace

int checkNotInUse(const char* name)
{
    // The hold ends when this function returns, so the answer describes the moment of the call
    // only. 0 also covers a missing file, and an abandoned placeholder is removed on the way.
    ExclusiveCheck check;
    return check.take(name);
}

int renameSharedFile(const char* from, const char* to, int renameOption)
{
    ExclusiveCheck checkFrom, checkTo;
    if (checkFrom.take(from) != 0 || checkTo.take(to) != 0)
        return -1;
    bool reservedFrom = getShareState(from) != 0;
    bool reservedTo = getShareState(to) != 0;
    // On a reserved file the first take made only a use. The use is released, the reservation
    // dropped, and the second take gets a real NOSHR lock; it fails if another session got in
    // between.
    if (reservedFrom) {
        checkFrom.release();
        removeSharedFile(from);
        if (checkFrom.take(from) != 0)
            return -1;
    }
    if (reservedTo) {
        checkTo.release();
        removeSharedFile(to);
        if (checkTo.take(to) != 0)
            return -1;
    }
    int result = zqRenameFile(from, to, renameOption);
    // Saved at once, because the releases and new reservations below may change the last-error
    // slot.
    int error = getLastZqError();
    // The journal is moved while both names are still held.
    if (result >= 0)
        journalFollows(from, to);
    checkFrom.release();
    checkTo.release();
    // Names that were reserved before are reserved again, whether or not the rename worked.
    bool reserveFailed = (reservedFrom && reserveFile(from) != 0) || (reservedTo && reserveFile(to) != 0);
    // The rename's own error comes first. ERR_RERESERVE_FAILED therefore means that the rename was
    // done but a reservation could not be restored.
    if (result < 0) {
        setLanguageError(error);
        return result;
    }
    if (reserveFailed)
        return fail(ERR_RERESERVE_FAILED);
    return result;
}

int deleteSharedFile(const char* name)
{
    ExclusiveCheck check;
    if (check.take(name) != 0)
        return -1;
    // Tested after take(), which may have removed an abandoned placeholder; that name then has no
    // handle and is reported as not found.
    if (getShareState(name) == 0) {
        if (check.handle() < 0)
            return fail(ERR_FILE_NOT_FOUND);
        int r = zqDeleteFile(name); // while the check still holds it
        int e = getLastZqError();
        if (r >= 0)
            journalFollows(name, nullptr);
        check.release();
        if (r < 0)
            setLanguageError(e);
        return r < 0 ? -1 : 0;
    }
    // Reserved here: the reservation survives as a placeholder.
    int h = reservationHandle(name);
    // Works through the reservation's own handle, so the reservation stays in force while the
    // content is replaced by the marker.
    if (zqTruncateFile(h) < 0)
        return -1;
    setShareState(name, 2);
    int r = writeReserveMarker(h);
    return r ? fail(r) : 0;
}

int clearFileRecords(int handle)
{
    fcb header;
    // Returns 0 or an error number, not -1, so callers pass the result through fail(). A file with
    // an internal header keeps that header; any other is cut to nothing.
    if (zqRewindFile(handle) < 0)
        return getLastZqError();
    bool internal = readInternalHeader(header, handle) == 0;
    std::vector<std::uint8_t> head;
    // The whole header is kept in memory because the truncation below removes it from the file. If
    // it cannot be read in full, the file is handled as one without a header.
    if (internal) {
        head.resize(header.headerLen);
        if (zqSeekFile(handle, SEEK_METHOD_START, 0) != 0 ||
            zqReadFile(handle, head.data(), header.headerLen) != header.headerLen)
            internal = false;
        // An emptied B-tree key file keeps its format version (offset 508).
        std::uint8_t version = 0;
        // Only 1 and 2 are accepted; with any other byte btreeVersion stays as readInternalHeader
        // left it.
        if (internal && header.fileKind == FILETYPE_BTREE && zqSeekFile(handle, SEEK_METHOD_START, 508) == 508 &&
            zqReadFile(handle, &version, 1) == 1 && (version == 1 || version == 2))
            header.btreeVersion = version;
    }
    // The rewind puts the position at 0, so the truncation removes everything, header included.
    if (zqRewindFile(handle) < 0 || zqTruncateFile(handle) < 0)
        return getLastZqError();
    if (!internal)
        return 0;
    header.recordCount = 0;
    if (header.headerFlags & 0x20) {
        // With no records left the free head must not refer to one, so its 4 bytes are zeroed. The
        // test keeps the write inside the buffer: in a 512-byte header position 508 just fits and
        // 509 does not.
        std::int64_t at = freeHeadPosition(header);
        if (at + 4 <= header.headerLen)
            std::memset(head.data() + at, 0, 4);
    } else if (header.segCount > 0) {
        header.fileVersion = 0;
    }
    // Serialised over the saved bytes, so header content outside the internal part is written back
    // with it.
    serializeInternalHeader(head.data(), header, SERIALIZE_WRITE, header.byteOrder);
    if (zqSeekFile(handle, SEEK_METHOD_START, 0) != 0 ||
        zqWriteFile(handle, head.data(), header.headerLen) != header.headerLen)
        return getLastZqError();
    if (header.fileKind == FILETYPE_BTREE && keyEngineHooks().createIndexHeader) {
        header.osHandle = handle;
        int r = keyEngineHooks().createIndexHeader(header, handle);
        if (r)
            return r;
        // The hook was given the header and may have changed it, so it is serialised again. Only
        // the internal part is written this time, which leaves anything the hook wrote behind it
        // alone.
        serializeInternalHeader(head.data(), header, SERIALIZE_WRITE, header.byteOrder);
        if (zqSeekFile(handle, SEEK_METHOD_START, 0) != 0 ||
            zqWriteFile(handle, head.data(), INTERNAL_HEADER_LENGTH) != INTERNAL_HEADER_LENGTH)
            return getLastZqError();
    }
    return 0;
}

int dropSharedFile(const char* name)
{
    ExclusiveCheck check;
    if (check.take(name) != 0)
        return -1;
    // take() accepts a missing file, but there is nothing to empty then.
    if (check.handle() < 0)
        return fail(ERR_FILE_NOT_FOUND);
    int r = clearFileRecords(check.handle());
    if (r == 0 && isRemotePath(name))
        journalFollows(name, nullptr); // settled by the check: nothing in it belongs to the emptied file
    return r ? fail(r) : 0;
}

int copyFile(const char* from, const char* to, int sourceShare, bool dropDeleted, int newRecordLength)
{
    int in;
    // Without the source check the file is opened with no share lock. Otherwise a nonzero
    // sourceShare asks for INSHRI and zero for INSHR.
    if (sourceShare == COPY_NO_SOURCE_CHECK) {
        in = zqOpenFile(from, nullptr, 0, OFW_EXISTING);
    } else {
        in = openSharedFile(from, nullptr, 0, sourceShare ? SHAREMODE_INSHRI : SHAREMODE_INSHR, OFW_EXISTING);
    }
    if (in < 0)
        return -1;
    // Done before the first read, so the copy does not miss what a killed writer left in the
    // journal.
    if (int e = settleJournalOf(in, from)) {
        closeSharedFile(in);
        return fail(e);
    }
    FileTime sourceTime = 0;
    bool regularSource = localRegular(in);
    if (regularSource)
        zqGetFileTime(in, &sourceTime);
    // Must precede the opening of the target: REPLACE on the same file would destroy the source
    // before it was read.
    if (sameFile(in, to)) {
        closeSharedFile(in);
        return fail(ERR_SHARING_VIOLATION);
    }
    int out = openSharedFile(to, nullptr, 2, SHAREMODE_NOSHR, OFW_REPLACE);
    if (out < 0) {
        int e = getLastZqError();
        closeSharedFile(in);
        return fail(e);
    }
    bool regularTarget = localRegular(out);
    if (regularTarget || remoteRegular(out))
        journalFollows(to, nullptr); // what was journaled for the old target is not for the copy

    fcb header;
    // Copying by record needs two local names, a request to drop or resize records, and an
    // internal file. In all other cases the bytes are copied unchanged, even if dropping or
    // resizing was asked for.
    bool records = !isRemotePath(from) && !isRemotePath(to) && (dropDeleted || newRecordLength > 0) &&
                   zqSeekFile(in, SEEK_METHOD_START, 0) == 0 && readInternalHeader(header, in) == 0 &&
                   header.fileKind == FILETYPE_INTERNAL;

    setCopyActive(true);
    int r = records ? copyRecords(in, out, header, dropDeleted, newRecordLength) : copyBytes(in, out);
    closeSharedFile(in);
    // A failed close of the target also fails the copy, but it does not hide an earlier error.
    if (closeSharedFile(out) < 0 && r == 0)
        r = getLastZqError();
    setCopyActive(false);

    // Set by name after the target is closed, so the copy's own writes cannot change the time
    // again. Being denied access here does not fail the copy.
    if (r == 0 && regularSource && regularTarget && zqSetFileTime(to, sourceTime) < 0 &&
        getLastZqError() != ERR_ACCESS_DENIED)
        r = getLastZqError();
    // An incomplete target is removed, unless it is a device. fail(r) comes last, so an error from
    // the deletion does not replace the copy's error.
    if (r) {
        if (!isDeviceName(to))
            deleteSharedFile(to);
        return fail(r);
    }
    return 0;
}

int dropPlaceholderEntries(const char* pattern, std::vector<DirListEntry>& entries)
{
    // Remote listings are left as they are; 0 is returned even for an empty one.
    if (pattern && isRemotePath(pattern))
        return 0;
    std::string folder = pattern ? pattern : "";
    // Keeps the pattern up to its last backslash or colon, since the entries hold bare names:
    // A:*.TXT gives A:, and *.TXT gives an empty folder.
    std::size_t cut = folder.find_last_of("\\:");
    folder = cut == std::string::npos ? std::string() : folder.substr(0, cut + 1);
    entries.erase(std::remove_if(entries.begin(), entries.end(),
                                 [&](const DirListEntry& e) {
                                     // The size is compared first, so only 15-byte files have
                                     // their content checked. An ordinary file of that size stays
                                     // in the list.
                                     if (e.size != RESERVE_MARKER_LENGTH || (e.flags & DIRENT_DIRECTORY))
                                         return false;
                                     return !isNotPlaceholder((folder + e.name).c_str());
                                 }),
                  entries.end());
    // A listing of nothing but placeholders ends like one without a match.
    if (entries.empty())
        return fail(ERR_FILE_NOT_FOUND);
    return 0;
}

// ---- services for the channel layer ----

namespace {

int serviceLockShare(fcb& block, int handle, int shareType)
{
    return takeShareLock(block.fullName, handle, shareType, OFW_USE);
}

// The channel layer's services return the error number itself, so these wrappers turn a -1 into
// the value of the last-error slot.
int serviceReleaseReservation(const char* name) { return removeSharedFile(name) == 0 ? 0 : getLastZqError(); }
int serviceDrop(const char* name) { return dropSharedFile(name) == 0 ? 0 : getLastZqError(); }
int serviceDelete(const char* name) { return deleteSharedFile(name) == 0 ? 0 : getLastZqError(); }
int serviceCopy(const char* from, const char* to)
{
    // No source check, no dropping and no new length, so this copies plain bytes.
    return copyFile(from, to, COPY_NO_SOURCE_CHECK, false, 0) == 0 ? 0 : getLastZqError();
}

} // namespace

void installSharingServices()
{
    // Functions that already return what the table expects go in directly; the others go in
    // through the wrappers above or a lambda.
    ChannelShareServices s;
    s.lockShare = serviceLockShare;
    s.releaseShare = releaseShareLock;
    s.isPlaceholder = [](int handle) { return hasReserveMarker(handle) == 1; };
    s.reserveFile = reserveFile;
    s.releaseReservation = serviceReleaseReservation;
    s.lockRecord = lockFileRecord;
    s.unlockRecord = unlockFileRecord;
    s.lockIndexUpdate = lockIndexUpdate;
    s.unlockIndexUpdate = unlockIndexUpdate;
    s.lockHeader = lockHeaderForOpen;
    s.unlockHeader = unlockHeaderForOpen;
    s.dropFile = serviceDrop;
    s.deleteFile = serviceDelete;
    s.copyFile = serviceCopy;
    setChannelShareServices(s);
}

} // namespace zq
