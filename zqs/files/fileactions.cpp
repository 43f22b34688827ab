/*
 * Carries out the open, close, drop and free codes on a file block, all entered through
 * fileBlockAction. Opening a regular disk file takes its share lock, then settles its journal and
 * checks its header, or creates it, and stores the handle in the block last. Closing stops the key
 * engine, brings the header up to date and gives the handle back. In the block, osHandle 0 means
 * closed and osPos -1 means the position is not known. Key engine and printer are reached through
 * hook tables, and closing a printer block can also keep a named copy of the print file.
 */
#include "zqs/files/fileactions.h"


#include "zqs/files/channels_share.h"
#include "zqs/files/dirlist.h"
#include "zqs/files/handles.h"
#include "zqs/files/httpchannel.h"
#include "zqs/files/rawcopy.h"
#include "zqs/files/share.h"
#include "zqs/runtime/config.h"
#include "zqs/runtime/drives.h"
#include "zqs/runtime/interp.h"
#include "zqs/runtime/session.h"
#include "zqs/shared/errnums.h"
#include "zqs/shared/file_os.h"
#include "zqs/shared/hookregistry.h"
#include "zqs/shared/log.h"
#include "zqs/shared/syserr.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <strings.h>

namespace zq {

namespace {

// A header lock not had within its wait is 4146; a file system without
// the locks says so instead.
int openLockError(int lockError) { return lockError == ERR_LOCKS_UNSUPPORTED ? lockError : ERR_OPEN_TIMEOUT; }

KeyEngineHooks g_keyHooks;
std::string g_loginOverride;
// Kept apart from the string so that an override with an empty name differs from no override at
// all.
bool g_loginOverridden = false;

// A failed call that left no error number still answers 4320, so a caller that returns this value
// cannot report success by mistake.
int lastError()
{
    int e = getLastZqError();
    return e ? e : 4320;
}

// Drop and free ask this first: for printers, debugger channels, file dialogs, the console and
// standard output they answer 0 and touch nothing.
bool isDiskFileName(const char* name)
{
    if (!name[0] || isPrinterName(name) || isDebugName(name) || isFileDialogName(name))
        return false;
    if (strcasecmp(name, "CON:") == 0 || strcasecmp(name, ":CON:") == 0 || isStdOutName(name))
        return false;
    return true;
}

PrinterChannelHooks g_printerHooks;
ZQ_HOOK_TABLE(KeyEngineHooks, g_keyHooks, ZQ_HOOK(start), ZQ_HOOK(createIndexHeader), ZQ_HOOK(stop),
              ZQ_HOOK(settleJournal), ZQ_HOOK(journalFollows));
ZQ_HOOK_TABLE(PrinterChannelHooks, g_printerHooks, ZQ_HOOK(open), ZQ_HOOK(close));

bool isPrinterBlock(const fcb& b) { return isPrinterFileBlock(b); }

bool isHeaderKind(int kind) { return kind == FILETYPE_INTERNAL || kind == FILETYPE_BTREE; }

// The share is released while the handle is still open. The block then looks closed to closeAction
// and freeAction, which test osHandle for 0.
void closeHandle(fcb& b, int handle)
{
    shareRelease(handle);
    zqCloseFile(handle);
    b.osHandle = 0;
    b.osPos = -1;
}

// The segment table after the header, read with the file's byte order.
int readSegments(fcb& b, int handle, const KeySegment* wanted, int wantedCount, bool checkWanted)
{
    int bytes = b.headerLen - INTERNAL_HEADER_LENGTH;
    std::uint8_t buf[MAX_HEADER_LENGTH];
    if (zqSeekFile(handle, SEEK_METHOD_START, INTERNAL_HEADER_LENGTH) != INTERNAL_HEADER_LENGTH)
        return lastError();
    int n = zqReadFile(handle, buf, bytes);
    b.osPos = -1;
    // Each segment takes four bytes: two for the position, one for the length, one for the flags.
    // Three segments need at least 12 bytes; a shorter read is 4122.
    if (n < 4 * b.segCount)
        return n < 0 ? lastError() : 4122;
    // The new table is filled beside the old one and replaces it only after the check below, so a
    // refused file leaves the block's table as it was.
    auto* table = new KeySegment[MAX_KEY_SEGMENTS + 1];
    for (int i = 0; i < b.segCount; ++i) {
        table[i].position = getInt16(buf + 4 * i, b.byteOrder);
        table[i].length = buf[4 * i + 2];
        table[i].flags = buf[4 * i + 3];
    }
    // The end mark takes a slot of its own, which is why the table has one entry more than
    // MAX_KEY_SEGMENTS.
    table[b.segCount].position = SEGMENT_TABLE_END;
    if (checkWanted) {
        // Count, positions and lengths must agree in order; differing flags do not refuse the
        // file.
        bool same = wantedCount == b.segCount;
        for (int i = 0; same && i < b.segCount; ++i)
            same = wanted[i].position == table[i].position && wanted[i].length == table[i].length;
        if (!same) {
            delete[] table;
            return 4124;
        }
    }
    delete[] b.segmentTable;
    b.segmentTable = table;
    int sum = 0;
    for (int i = 0; i < b.segCount; ++i)
        sum += table[i].length;
    b.keyLengthSum = sum;
    return 0;
}

int readFreeHead(fcb& b, int handle)
{
    std::uint8_t w[4];
    std::int64_t pos = freeHeadPosition(b);
    b.osPos = -1;
    // A header too short to hold the four bytes is no error: the answer is 0 and freeHead keeps
    // its value.
    if (pos + 4 > b.headerLen)
        return 0;
    if (zqSeekFile(handle, SEEK_METHOD_START, pos) != pos || zqReadFile(handle, w, 4) != 4)
        return lastError();
    // This field is read high byte first whatever b.byteOrder says, unlike the segment positions.
    b.freeHead = getInt32(w, BYTE_ORDER_BIG);
    return 0;
}

// A key file's index is read and changed through a memory mapping of it,
// which another host's changes on a network file system do not reach: there
// a key file is used by one process at a time (NOSHR), never shared.
int keyFileSharingError(const fcb& b, int handle, int shareMode)
{
    if (shareMode == SHAREMODE_NOSHR || !onNetworkFileSystem(handle))
        return 0;
    std::string system;
    hostsCannotShare(handle, &system, nullptr);
    logMessage(0, "Shared OPEN of the key file %s refused: on the network file system %s other hosts' changes to its "
                  "index do not reach this one; open it NOSHR, or run every interpreter on one host",
               b.fullName, system.c_str());
    return ERR_HOSTS_UNSUPPORTED;
}

// Can be called again without harm: a started engine answers 0 at once. The flag is set only after
// the hook succeeded, so a failed start can be tried again.
int startKeyEngine(fcb& b, int handle, int shareMode)
{
    if (b.keyEngineStarted)
        return 0;
    if (int r = keyFileSharingError(b, handle, shareMode))
        return r;
    if (!g_keyHooks.start)
        return 4122; // no index engine for this file
    int r = g_keyHooks.start(b, handle);
    if (r == 0)
        b.keyEngineStarted = true;
    return r;
}

// The header's record count is written at create, at an open for output and
// at close only: after a writer died, it and the file disagree. The whole
// records the file holds decide, so an append never lands on a written
// record and a file cut inside a record keeps its whole records; the bytes
// of a cut record are written over by the next append.
void takeWholeRecordCount(fcb& b, std::int64_t size)
{
    const std::int64_t data = size > b.headerLen ? size - b.headerLen : 0;
    // A record takes recLen + 1 bytes in the file. With a header of 512, recLen 99 and a size of
    // 1562, data is 1050: 10 whole records and 50 bytes of a cut one.
    const std::int64_t whole = data / (b.recLen + 1);
    if (whole == b.recordCount && data % (b.recLen + 1) == 0)
        return;
    logMessage(2, "Internal file %s: its header counts %d records, the file holds %lld whole records and %lld "
                  "bytes more; the whole records are used",
               b.fullName, static_cast<int>(b.recordCount), static_cast<long long>(whole),
               static_cast<long long>(data % (b.recLen + 1)));
    b.recordCount = static_cast<std::int32_t>(std::min<std::int64_t>(whole, INT32_MAX));
}

// What a killed writer left in the file's journal is made before anything
// of the file is read: 0 or the error that refuses the file.
int settleOwnJournal(fcb& b, int handle)
{
    if (!g_keyHooks.settleJournal || zqIsRegularFile(handle) != 1)
        return 0;
    // The hook gets only the block, so the handle is lent to it for this call and taken out again;
    // openAction stores it for good once the whole open has succeeded.
    b.osHandle = handle;
    const int r = g_keyHooks.settleJournal(b);
    b.osHandle = 0;
    return r;
}

// After an existing file is open: header and sizes by kind.
int afterOpen(fcb& b, int handle, int disposition, bool keyed, int shareMode)
{
    // A serial port has no size: it is set up before anything asks for one.
    if (b.fileKind == FILETYPE_ASYNC) {
        if (setupCommPort(handle, b.bufSize, b.baud, static_cast<char>(b.parity), b.dataBits, b.stopBits) < 0)
            return 611;
        return 0;
    }
    // A debugger channel is a stream: no size, no header.
    if (isDebugName(b.fullName))
        return 0;
    std::int64_t size = zqGetFileSize(handle);
    if (size < 0)
        return lastError();
    if (b.fileKind == FILETYPE_EXTERNAL) {
        b.endPos = size;
        // Only whole records count: 1050 bytes with recLen 100 make 10. A record length of 0 gives
        // 0 instead of a division by zero.
        b.recordCount = b.recLen > 0 ? static_cast<std::int32_t>(size / b.recLen) : 0;
        return 0;
    }
    if (!isHeaderKind(b.fileKind))
        return 0;
    // What the opening channel asked for, before the header replaces it.
    const int wantedKind = b.fileKind;
    const int wantedRecLen = b.recLen;
    const int wantedSegCount = b.segCount;
    KeySegment wanted[MAX_KEY_SEGMENTS] = {};
    for (int i = 0; i < wantedSegCount && b.segmentTable && i < MAX_KEY_SEGMENTS; ++i)
        wanted[i] = b.segmentTable[i];
    if (zqSeekFile(handle, SEEK_METHOD_START, 0) != 0)
        return lastError();
    // The lock covers only the reading of the header and is given back before the result is looked
    // at, so the error return leaves no lock behind.
    if (int e = shareLockHeader(b, handle, 10034))
        return openLockError(e);
    int r = readInternalHeader(b, handle);
    shareUnlockHeader(b, handle);
    if (r)
        return r;
    // DISP_NONE takes the file's layout as it finds it; every other disposition requires the
    // record length and segment count the channel asked for, else 4124.
    if (disposition != DISP_NONE && (b.recLen != wantedRecLen || b.segCount != wantedSegCount))
        return 4124;
    // The header has replaced fileKind by now, so a B-tree file opened as a plain internal file
    // without a key is noticed here.
    if (wantedKind == FILETYPE_INTERNAL && b.fileKind == FILETYPE_BTREE && !keyed)
        return 4122;
    if (b.fileKind == FILETYPE_INTERNAL)
        takeWholeRecordCount(b, size);
    // The place behind the last whole record: recLen 99, 10 records and a header of 512 give 1512.
    // Bytes of a cut record lie beyond it.
    b.endPos = static_cast<std::int64_t>(b.recLen + 1) * b.recordCount + b.headerLen;
    if (b.segCount > 0) {
        if (int e = shareLockHeader(b, handle, 10035))
            return openLockError(e);
        r = readSegments(b, handle, wanted, wantedSegCount, disposition != DISP_NONE);
        shareUnlockHeader(b, handle);
        if (r)
            return r;
    } else {
        // The file has no segments, so a table brought by the channel must go. A keyed open cannot
        // work without one (602), and a negative versionRequested accepts any file version.
        delete[] b.segmentTable;
        b.segmentTable = nullptr;
        if (keyed)
            return 602;
        if (b.versionRequested >= 0 && b.versionRequested != b.fileVersion)
            return 4125;
    }
    // Comes after takeWholeRecordCount, so what is written back is the corrected count and not the
    // one just read.
    if (b.outputOpen == 2) {
        if (writeInternalHeader(b, handle))
            return lastError();
        if (b.linkedExtra == LINKED_EXTRA) {
            if (int e = shareLockHeader(b, handle, 10036))
                return openLockError(e);
            r = readFreeHead(b, handle);
            shareUnlockHeader(b, handle);
            if (r)
                return r;
        }
    }
    if (b.segCount > 0 || b.fileKind == FILETYPE_BTREE) {
        if (b.segCount == 0)
            return 4122;
        return startKeyEngine(b, handle, shareMode);
    }
    return 0;
}

int createFile(fcb& b, int shareMode, bool keyed, int& handle)
{
    // This mode serves only the second open below, for names that are not regular files. The 137
    // is cleared once used, while 1 stays set: closeChannel frees a key file whose createMode is
    // 1.
    int mode = (b.createMode == 1 || b.createMode == 137) ? OFW_TEMPORARY : OFW_REPLACE;
    if (b.createMode == 137)
        b.createMode = 0;
    // A regular file is emptied only once its share lock is held, so a file
    // that another session has open is refused without losing its data.
    handle = zqOpenFile(b.fullName, nullptr, 2, OFW_USE);
    // Anything but a regular file has nothing to lock or cut, so it is closed and opened again in
    // the proper mode.
    if (handle >= 0 && zqIsRegularFile(handle) != 1) {
        zqCloseFile(handle);
        handle = zqOpenFile(b.fullName, nullptr, 2, mode);
    }
    if (handle < 0)
        return lastError();
    if (zqIsRegularFile(handle) == 1) {
        int r = shareLock(b, handle, shareMode);
        if (r == 0 && zqTruncateFile(handle) != 0)
            r = lastError();
        if (r) {
            zqCloseFile(handle);
            // With -1 the caller knows the handle is already closed; otherwise openAction would
            // close it a second time.
            handle = -1;
            return r;
        }
        // Changes journaled for what the file held before do not belong to it now.
        char os[PATH_BUFFER];
        if (g_keyHooks.journalFollows && isRemotePath(b.fullName))
            g_keyHooks.journalFollows(b.fullName, nullptr);
        else if (g_keyHooks.journalFollows && languageToOsName(b.fullName, os, false))
            g_keyHooks.journalFollows(os, nullptr);
    }
    b.createdNow = 1;
    if (!isHeaderKind(b.fileKind)) {
        b.endPos = 0;
        b.recordCount = 0;
        return 0;
    }
    b.recordCount = 0;
    // The collation comes from the running program, or from the channel settings when no program
    // is running.
    b.collateAlternate = t.curpcb ? t.curpcb->collation : channelSettings().collation;
    b.headerLen = static_cast<std::int16_t>(b.fileKind == FILETYPE_BTREE
                                                ? MAX_HEADER_LENGTH
                                                : newHeaderLength(b.recLen, b.segCount, b.linkedExtra == LINKED_EXTRA));
    b.freeHead = 0;
    if (writeInternalHeaderFull(b, handle))
        return lastError();
    // A new file holds no records, so its end is directly behind the header.
    b.endPos = b.headerLen;
    if (b.fileKind == FILETYPE_BTREE && g_keyHooks.createIndexHeader) {
        int r = g_keyHooks.createIndexHeader(b, handle);
        if (r)
            return r;
    }
    // A new file with segments starts its engine only for a keyed open or a linked file; afterOpen
    // starts it for every file with segments.
    if (b.segCount > 0 && (keyed || b.linkedExtra == LINKED_EXTRA))
        return startKeyEngine(b, handle, shareMode);
    return 0;
}

int openAction(fcb& b, int code, int shareMode)
{
    // The low two bits are the disposition, the rest tells a keyed open: code 26 splits into 2 and
    // 24, code 17 into 1 and 16.
    const int disposition = code & 3;
    const bool keyed = (code & 0xF8) == ACTION_OPEN_KEYED;
    if (b.fileKind == FILETYPE_SQL)
        return 0;
    if (b.httpMode != 0)
        return httpChannelHooks().open ? httpChannelHooks().open(b) : 4122;
    int handle = -1;
    if (isPrinterBlock(b)) {
        if (g_printerHooks.open) {
            // The printer hook needs the channel, but an open gets only the block, so the channel
            // is looked up from it.
            ufcb* owner = findChannelByFile(&b);
            if (!owner)
                return 9000; // a printer block always has its channel
            int r = g_printerHooks.open(*owner, b, handle);
            if (r)
                return r;
        } else {
            handle = zqOpenFile(b.fullName, nullptr, 2, OFW_REPLACE);
            if (handle < 0)
                return lastError();
        }
    } else {
        bool create = disposition == DISP_REPLACE;
        // DISP_NEW refuses an existing file with 4150. A regular file that sharePlaceholder
        // recognises counts as absent and is created over.
        if (disposition == DISP_NEW) {
            int h = zqOpenFile(b.fullName, nullptr, 0, OFW_EXISTING);
            if (h >= 0) {
                bool placeholder = zqIsRegularFile(h) == 1 && sharePlaceholder(h);
                zqCloseFile(h);
                if (!placeholder)
                    return 4150;
            }
            create = true;
        }
        if (!create) {
            handle = zqOpenFile(b.fullName, nullptr, b.outputOpen == 2 ? 2 : 0, OFW_EXISTING);
            if (handle >= 0 && zqIsRegularFile(handle) == 1) {
                // The lock comes before any reading of the contents. When it is refused the handle
                // is closed directly, because closeHandle would also release a share.
                int r = shareLock(b, handle, shareMode);
                if (r) {
                    zqCloseFile(handle);
                    return r;
                }
                // A placeholder is treated as a missing file: its handle goes and 4152 is set, so
                // the test below creates the file for DISP_USE and returns the error for other
                // dispositions.
                if (sharePlaceholder(handle)) {
                    closeHandle(b, handle);
                    handle = -1;
                    setLanguageError(4152);
                }
            }
            if (handle < 0) {
                int e = lastError();
                // Only a missing file leads on to creation, and only for DISP_USE; failures such
                // as a denied access are returned as they are.
                if (e != 4152 || disposition != DISP_USE)
                    return e;
                create = true;
            } else {
                int r = settleOwnJournal(b, handle);
                if (r == 0)
                    r = afterOpen(b, handle, disposition, keyed, shareMode);
                if (r) {
                    closeHandle(b, handle);
                    return r;
                }
            }
        }
        if (create) {
            int r = createFile(b, shareMode, keyed, handle);
            if (r) {
                if (handle >= 0)
                    closeHandle(b, handle);
                return r;
            }
        }
    }
    // Reading or writing the header moved the file position. Going back to the start makes the
    // osPos 0 below true; streams are left alone.
    if (zqIsRegularFile(handle) == 1)
        zqSeekFile(handle, SEEK_METHOD_START, 0);
    b.osHandle = handle;
    b.osPos = 0;
    return 0;
}

int closeAction(fcb& b)
{
    if (b.httpMode != 0)
        return httpChannelHooks().close ? httpChannelHooks().close(b) : 0;
    int handle = b.osHandle;
    if (handle == 0)
        return 0;
    // The engine's state goes first: it writes out what it held back.
    if (b.btreeWork && g_keyHooks.stop)
        g_keyHooks.stop(b);
    // Only a block open for output rewrites its header. The error returns in this part leave
    // osHandle set; closeFileBlock then releases the share and closes the handle itself.
    if (isHeaderKind(b.fileKind) && b.outputOpen == 2) {
        int r = 0;
        // The header is about to be written whole from the block, so the free head is first taken
        // from the file again.
        if (b.linkedExtra == LINKED_EXTRA)
            r = readFreeHead(b, handle);
        std::int64_t size = zqGetFileSize(handle);
        if (r == 0 && size >= 0) {
            // A B-tree key file's count is its engine's business, not a count of records.
            if (size >= b.headerLen && b.recLen >= 0 && b.fileKind != FILETYPE_BTREE)
                b.recordCount = static_cast<std::int32_t>((size - b.headerLen) / (b.recLen + 1));
            if (writeInternalHeaderFull(b, handle))
                return lastError();
        } else if (r == 0) {
            return lastError();
        } else {
            return r;
        }
    }
    int result = 0;
    if (isPrinterBlock(b)) {
        // The copy is made before the printer is closed, and none is made while a file copy is
        // running. A failure to keep it is only logged, so printing goes on.
        if (b.displayName && !configSettings().printDir.directory.empty() && !fileCopyInProgress()) {
            ufcb* owner = findChannelByFile(&b);
            std::string copy;
            int r = keepPrintCopy(b.fullName, owner ? owner->ufnbr : 0, &copy);
            if (r)
                logMessage(10, "Keeping a copy of the print file failed with ZQ error %i", r);
            // RAW: the copy holds the program's text; the printer gets it
            // again through the channel, with the substitutions applied.
            else if (configSettings().printDir.raw && owner && !copy.empty())
                result = copyFileToChannel(copy.c_str(), *owner);
        }
        if (b.printerChannel && g_printerHooks.close) {
            // closeOption is the mark closeChannel sets for DROP and FREE. An error from the
            // copying above is kept over one from this close.
            int r = g_printerHooks.close(findChannelByFile(&b), b, b.closeOption != 0);
            if (r && !result)
                result = r;
        } else if (zqCloseFile(handle) < 0) {
            result = lastError();
        }
    } else {
        shareRelease(handle);
        if (zqCloseFile(handle) < 0)
            result = lastError();
    }
    // Both are cleared for the next open: with keyEngineStarted left set, startKeyEngine would
    // answer 0 without starting anything.
    b.btreeWork = nullptr;
    b.keyEngineStarted = false;
    b.osHandle = 0;
    b.osPos = -1;
    return result;
}

int dropAction(fcb& b)
{
    if (!isDiskFileName(b.fullName))
        return 0;
    int r = 0;
    if (b.osHandle) {
        // The engine's view of the file goes before the file is cut.
        if (b.btreeWork && g_keyHooks.stop)
            g_keyHooks.stop(b);
        // Remembered because the flag must be cleared before startKeyEngine will run again, once
        // the empty header and index are in place.
        const bool engineRan = b.keyEngineStarted;
        b.keyEngineStarted = false;
        if (zqTruncateFile(b.osHandle) < 0)
            return lastError();
        if (isHeaderKind(b.fileKind)) {
            b.recordCount = 0;
            b.freeHead = 0;
            if (b.segCount > 0)
                b.fileVersion = 0;
            if (writeInternalHeaderFull(b, b.osHandle))
                return lastError();
            // An emptied key file is an empty index again.
            if (b.fileKind == FILETYPE_BTREE && g_keyHooks.createIndexHeader &&
                (r = g_keyHooks.createIndexHeader(b, b.osHandle)) != 0)
                return r;
            if (engineRan && (r = startKeyEngine(b, b.osHandle, SHAREMODE_NOSHR)) != 0) // allowed when opened
                return r;
        }
    } else {
        // The way of CLOSE with DROP: closeFileBlock has closed the handle by then. The empty
        // header is written through a handle of its own, and only if the block knows a full header
        // length.
        r = shareDropFile(b.fullName);
        if (r)
            return r;
        if (isHeaderKind(b.fileKind) && b.headerLen >= INTERNAL_HEADER_LENGTH) {
            b.recordCount = 0;
            b.freeHead = 0;
            if (b.segCount > 0)
                b.fileVersion = 0;
            int h = zqOpenFile(b.fullName, nullptr, 2, OFW_EXISTING);
            if (h < 0)
                return lastError();
            r = writeInternalHeaderFull(b, h) ? lastError() : 0;
            zqCloseFile(h);
            if (r)
                return r;
        }
    }
    // An emptied file with a header ends behind it, others at 0. Writing the header moved an open
    // handle, so its position is no longer known.
    b.endPos = isHeaderKind(b.fileKind) ? b.headerLen : 0;
    b.osPos = b.osHandle ? -1 : 0;
    b.recordCount = 0;
    return 0;
}

int freeAction(fcb& b)
{
    if (!isDiskFileName(b.fullName))
        return 0;
    // An open file is refused with 4148; closeFileBlock closes the handle before it asks for the
    // free.
    if (b.osHandle)
        return 4148;
    int r = shareDeleteFile(b.fullName);
    if (r)
        return r;
    b.fileVersion = 0;
    b.recordCount = 0;
    return 0;
}

} // namespace

void setKeyEngineHooks(const KeyEngineHooks& hooks) { g_keyHooks = hooks; }
void setPrinterChannelHooks(const PrinterChannelHooks& hooks) { g_printerHooks = hooks; }

bool isPrinterFileBlock(const fcb& b)
{
    // The display name decides when there is one, so a block stays a printer block although
    // fullName is the path of an ordinary file.
    return b.printerChannel || isPrinterName(b.displayName ? b.displayName : b.fullName);
}
const KeyEngineHooks& keyEngineHooks() { return g_keyHooks; }

int fileBlockAction(fcb& b, int code, int shareMode)
{
    // Only the opens use shareMode. Codes 16 to 19 and 24 to 27 are the two groups of four
    // dispositions; a code not listed here answers 719.
    switch (code) {
    case 16: case 17: case 18: case 19:
    case 24: case 25: case 26: case 27:
        return openAction(b, code, shareMode);
    case FCLOSE:
    case KCLOSE:
        return closeAction(b);
    case ACTION_DROP:
    case ACTION_DROP_KEY:
        return dropAction(b);
    case ACTION_FREE:
    case ACTION_FREE_KEY:
        return freeAction(b);
    default:
        return 719;
    }
}

// ---- print copies ----

std::string cleanLoginName(const char* loginName)
{
    std::string out;
    // The result becomes part of a file name and may become a folder, so separators and blanks
    // turn into underscores: DOM\ann b gives DOM_ann_b. At most 63 characters are kept, which fits
    // printCopyFileName's buffer with the dash.
    for (const char* p = loginName ? loginName : ""; *p && out.size() < 63; ++p) {
        char c = *p;
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                  c == '_' || c == '-';
        out += ok ? c : '_';
    }
    // "." and ".." would name a folder rather than a file part.
    if (out.empty() || out.find_first_not_of('.') == std::string::npos)
        out = "_";
    return out;
}

// With every part switched on, program REPORT.X, channel 7, login ann, year 1, month 2, day 3 and
// time 4:05 give REPORT-ann-00010203-0405.7; with the channel part off the ending is .prt.
std::string printCopyFileName(const char* programName, int channel, const char* cleanLogin, int year, int month,
                              int day, int hour, int minute)
{
    const PrintDirSettings& pd = configSettings().printDir;
    std::string base;
    if (programName && programName[0]) {
        base = fileNamePart(programName);
        std::size_t dot = base.rfind('.');
        if (dot != std::string::npos)
            base.resize(dot);
    }
    // Also reached by a program name with nothing before its only dot.
    if (base.empty())
        base = "no_pgm";
    char login[80] = "", date[16] = "", time[16] = "";
    if (pd.loginName && cleanLogin)
        std::snprintf(login, sizeof login, "-%s", cleanLogin);
    if (pd.date)
        std::snprintf(date, sizeof date, "-%04i%02i%02i", year, month, day);
    if (pd.time)
        std::snprintf(time, sizeof time, "-%02i%02i", hour, minute);
    std::string ext = pd.channel ? std::to_string(channel) : std::string("prt");
    return base + login + date + time + "." + ext;
}

// Null returns to the login name of the command line; an empty name is a real override, which
// cleanLoginName turns into an underscore.
void setPrintCopyLoginName(const char* loginName)
{
    g_loginOverridden = loginName != nullptr;
    g_loginOverride = loginName ? loginName : "";
}

int keepPrintCopy(const char* printFile, int channel, std::string* copyName)
{
    const PrintDirSettings& pd = configSettings().printDir;
    if (pd.directory.empty())
        return 0;
    char folder[PATH_BUFFER];
    // An unusable folder answers 0 and leaves copyName untouched, so the print still closes well;
    // closeAction sees from the empty name that there is no copy.
    if (qualifyFileName(pd.directory.c_str(), folder, PATH_BUFFER) < 0)
        return 0;
    std::string dir = getDirectoryPath(folder);
    if (dir.empty())
        return 0; // tried again next time
    std::string login = cleanLoginName(g_loginOverridden ? g_loginOverride.c_str()
                                                         : commandLineState().loginName.c_str());
    if (pd.loginNameFolder) {
        dir += login;
        int isDir = zqIsDirectory(dir.c_str());
        // A folder that is absent (-1) is made here. If a file has that name (0), making the
        // folder fails and that error is returned.
        if (isDir != 1) {
            if (zqMakeDirectory(dir.c_str()) < 0)
                return lastError();
        }
        dir += "\\";
    }
    std::time_t now = std::time(nullptr);
    std::tm tmv{};
    localtime_r(&now, &tmv);
    std::string name = printCopyFileName(t.curpcb ? t.curpcb->progname : nullptr, channel, login.c_str(),
                                         tmv.tm_year + 1900, tmv.tm_mon + 1, tmv.tm_mday, tmv.tm_hour, tmv.tm_min);
    std::string target = dir + name;
    // Equal length is refused too, since the terminating null needs a place in a path buffer.
    if (target.size() >= PATH_BUFFER)
        return 4129;
    const int r = shareCopyFile(printFile, target.c_str());
    if (r == 0 && copyName)
        *copyName = target;
    return r;
}

bool printerSubstitutionsApply(const ufcb& u)
{
    const fcb* b = u.uffcb;
    const char* shown = b ? (b->displayName ? b->displayName : nullptr) : nullptr;
    // A channel not shown as a printer follows its own substitution table alone.
    if (!shown || !isPrinterName(shown))
        return u.ufprn_table != 0;
    // Under RAW the program's own output goes out unchanged, and the substitutions apply only
    // while a file copy sends the kept text to the printer. closeChannel asks this too before it
    // sends the printer reset.
    return !configSettings().printDir.raw || fileCopyInProgress();
}

} // namespace zq
