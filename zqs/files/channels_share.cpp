/*
 * Routes each sharing request of the channel code through one table of function pointers, so the
 * callers need not know whether a shared-files layer is installed. With a member unset, lock and
 * reservation calls succeed without doing anything, while emptying, deleting and copying work
 * directly on the file. An installed service has the last word: its error is returned and the
 * direct way is not tried.
 */
#include "zqs/files/channels_share.h"

#include "zqs/files/channels.h"
#include "zqs/files/handles.h"
#include "zqs/shared/file_os.h"
#include "zqs/shared/hookregistry.h"
#include "zqs/shared/syserr.h"

namespace zq {

namespace {

ChannelShareServices g_services;
ZQ_HOOK_TABLE(ChannelShareServices, g_services, ZQ_HOOK(lockShare), ZQ_HOOK(releaseShare), ZQ_HOOK(isPlaceholder),
              ZQ_HOOK(reserveFile), ZQ_HOOK(releaseReservation), ZQ_HOOK(lockRecord), ZQ_HOOK(unlockRecord),
              ZQ_HOOK(lockIndexUpdate), ZQ_HOOK(unlockIndexUpdate), ZQ_HOOK(lockHeader), ZQ_HOOK(unlockHeader),
              ZQ_HOOK(dropFile), ZQ_HOOK(deleteFile), ZQ_HOOK(copyFile));

// The row is the requested type and the column the held one; the table is symmetric, so the order
// of two opens does not matter. INSHR (3) conflicts only with NOSHR, while OUTSHR (4) goes with
// another 4 but not with INSHRI (1).
constexpr bool CONFLICT[5][5] = {
    {true, true, true, true, true},
    {true, false, true, false, true},
    {true, true, true, false, true},
    {true, false, false, false, false},
    {true, true, true, false, false},
};

} // namespace

// Replaces the whole table, so members left unset in services fall back to the defaults even if
// they were installed before. To change one member, start from a copy of channelShareServices().
void setChannelShareServices(const ChannelShareServices& services) { g_services = services; }
const ChannelShareServices& channelShareServices() { return g_services; }

bool shareTypesConflict(int requested, int held)
{
    // The range test also guards the table index. A request of 0 against a held 7 conflicts; a
    // request of 3 against 7 does not.
    if (requested < 0 || requested > 4 || held < 0 || held > 4)
        return requested == SHARE_NOSHR; // ODBC uses conflict only with a NOSHR request
    return CONFLICT[requested][held];
}

int shareLock(fcb& block, int handle, int shareType)
{
    return g_services.lockShare ? g_services.lockShare(block, handle, shareType) : 0;
}

void shareRelease(int handle)
{
    if (g_services.releaseShare)
        g_services.releaseShare(handle);
}

bool sharePlaceholder(int handle) { return g_services.isPlaceholder && g_services.isPlaceholder(handle); }

int shareReserve(const char* fullName)
{
    return g_services.reserveFile ? g_services.reserveFile(fullName) : 0;
}

int shareReleaseReservation(const char* fullName)
{
    return g_services.releaseReservation ? g_services.releaseReservation(fullName) : 0;
}

int shareLockRecord(fcb& block, std::int64_t record, int seconds, int caller)
{
    return g_services.lockRecord ? g_services.lockRecord(block, record, seconds, caller) : 0;
}

void shareUnlockRecord(fcb& block, std::int64_t record)
{
    if (g_services.unlockRecord)
        g_services.unlockRecord(block, record);
}

int shareLockIndexUpdate(fcb& block, int seconds, int caller)
{
    return g_services.lockIndexUpdate ? g_services.lockIndexUpdate(block, seconds, caller) : 0;
}

void shareUnlockIndexUpdate(fcb& block)
{
    if (g_services.unlockIndexUpdate)
        g_services.unlockIndexUpdate(block);
}

int shareLockHeader(fcb& block, int handle, int caller)
{
    return g_services.lockHeader ? g_services.lockHeader(block, handle, caller) : 0;
}

void shareUnlockHeader(fcb& block, int handle)
{
    if (g_services.unlockHeader)
        g_services.unlockHeader(block, handle);
}

int shareDropFile(const char* fullName)
{
    if (g_services.dropFile)
        return g_services.dropFile(fullName);
    int h = zqOpenFile(fullName, nullptr, 2, OFW_EXISTING);
    if (h < 0)
        return getLastZqError();
    // The error is fetched before the close, which can set an error of its own. The file's name
    // stays, unlike after shareDeleteFile.
    int r = zqTruncateFile(h) < 0 ? getLastZqError() : 0;
    zqCloseFile(h);
    return r;
}

int shareDeleteFile(const char* fullName)
{
    if (g_services.deleteFile)
        return g_services.deleteFile(fullName);
    return zqDeleteFile(fullName) < 0 ? getLastZqError() : 0;
}

int shareCopyFile(const char* from, const char* to)
{
    if (g_services.copyFile)
        return g_services.copyFile(from, to);
    int in = zqOpenFile(from, nullptr, 0, OFW_EXISTING);
    if (in < 0)
        return getLastZqError();
    // The target is opened only after the source, so a source that cannot be opened leaves an
    // existing target as it was.
    int out = zqOpenFile(to, nullptr, 2, OFW_REPLACE);
    if (out < 0) {
        int e = getLastZqError();
        zqCloseFile(in);
        return e;
    }
    char buf[65536];
    int r = 0;
    // With full reads, 150000 bytes go over as 65536, 65536 and 18928, and the next read gives 0
    // and ends the loop. A failure midway leaves the partly written target in place.
    for (;;) {
        int n = zqReadFile(in, buf, sizeof buf);
        if (n < 0) {
            r = getLastZqError();
            break;
        }
        if (n == 0)
            break;
        if (zqWriteFile(out, buf, n) != n) {
            r = getLastZqError();
            break;
        }
    }
    zqCloseFile(in);
    // A failed close of the target counts as a failed copy, but an earlier read or write error is
    // kept because it came first.
    if (zqCloseFile(out) < 0 && r == 0)
        r = getLastZqError();
    return r;
}

} // namespace zq
