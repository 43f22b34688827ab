/*
 * Workstation IDs (WSIDs) and sessions are shared out among processes through byte-range locks on
 * one common file, zarovaro.dat. The locks say who is alive; the marks in the header and the names
 * in the slots are a readable record that is corrected against them. assignWSID locates and opens
 * the file, rewrites it for a first user, then picks a lock region, sweeps dead marks and claims a
 * session while holding the progress byte. The session lock then stays held until releaseWsid. One
 * ZarovaroState per process carries the handle, region, WSID and lock position between these
 * calls.
 */
#include "zqs/files/zarovaro.h"

#include "zqs/files/share.h"
#include "zqs/files/shareops.h"
#include "zqs/runtime/common.h"
#include "zqs/runtime/drives.h"
#include "zqs/runtime/fatal.h"
#include "zqs/shared/errnums.h"
#include "zqs/shared/file_os.h"
#include "zqs/shared/log.h"
#include "zqs/shared/syserr.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>

namespace zq {

namespace {

constexpr int ZQ_MAX_PATH = 512;
constexpr int CALLER_ZAROVARO = 10100;

// What this process holds in the server file. A value of -1 in fd, region or sessionLock means not
// open, not chosen or not held; wsid is 0 before the first assignment and -1 after a release, and
// assignWSID accepts both as unassigned.
struct ZarovaroState {
    char serverPath[ZQ_MAX_PATH + 1] = {};
    std::string loginName;
    bool unique = false;
    // Empty until locateServerFile succeeds, and emptied again by setZarovaroPath.
    std::string languagePath; // built once
    int fd = -1;
    int region = -1;
    int wsid = 0;
    int session = 0;
    std::int64_t sessionLock = -1;
};

ZarovaroState& zs()
{
    static ZarovaroState s;
    return s;
}

int lastError() { return getLastZqError(); }

// Each WSID owns nine neighbouring bytes, one per session from 1 to 9. In region 0, WSID 3 with
// session 2 locks QVS_LOCK_BASE + 29, inside its range of +28 to +36. A session of 10 would land
// on the first byte of WSID 4. QVS_LOCK_BASE itself is the progress byte.
std::int64_t sessionLockAt(int region, int wsid, int session)
{
    return QVS_LOCK_BASE + QVS_REGION_SPAN * region + 9 * static_cast<std::int64_t>(wsid) + session;
}

// The first of the WSID's nine bytes, the same place as its session 1. Locking nine bytes from
// here succeeds only if no other process holds any session of that WSID.
std::int64_t wsidProbeAt(int region, int wsid)
{
    return QVS_LOCK_BASE + 1 + QVS_REGION_SPAN * region + 9 * static_cast<std::int64_t>(wsid);
}

bool tryLock(int fd, std::int64_t position, std::int64_t length, int seconds = 0)
{
    // Lives for this one call. unlock does the same, so both name the same bytes for the same
    // position.
    LockShiftOff off;
    return lockFileRegion(fd, position, length, seconds, CALLER_ZAROVARO) == 0;
}

// Position and length must be those given to tryLock; a different range would leave part of the
// lock in place.
void unlock(int fd, std::int64_t position, std::int64_t length)
{
    LockShiftOff off;
    unlockFileRegion(fd, position, length);
}

// The progress byte was not had: another process is in the middle of an
// assignment, or the file system has no locks at all, which no retry mends.
int progressLockFailed(std::string& message)
{
    // Read before anything else can change the last error. This case gets its own code and text
    // because the other message advises trying again.
    if (getLastZqError() == ERR_LOCKS_UNSUPPORTED) {
        message = "The file system of zarovaro.dat does not support file locks, which keep the workstation IDs of "
                  "its users apart.  Put it on a file system that does.\n";
        return ERR_LOCKS_UNSUPPORTED;
    }
    message = "Locking error on zarovaro.dat 'progress' byte.  This problem is generally temporary.  Please try "
              "again.\n";
    showSharingErrorOnStatusLine(ERR_ZAROVARO_LOCK);
    return ERR_ZAROVARO_LOCK;
}

// Returns the count as read, which may be short; callers compare it with the full length and treat
// a difference as failure.
int readAt(int fd, std::int64_t position, void* buffer, int count)
{
    if (seekFile(fd, SEEK_METHOD_START, position) < 0)
        return -1;
    return readFile(fd, buffer, count);
}

int writeAt(int fd, std::int64_t position, const void* data, int count)
{
    if (seekFile(fd, SEEK_METHOD_START, position) < 0)
        return -1;
    return writeFile(fd, data, count);
}

// The OS name of the server file, or false with the detail text.
bool osServerName(char os[PATH_BUFFER]) { return languageToOsName(zs().languagePath.c_str(), os, true); }

int locateServerFile(std::string& message)
{
    ZarovaroState& s = zs();
    if (!s.languagePath.empty())
        return 0;
    std::string name = s.serverPath;
    // The configured folder may lack its final separator; an OS-form path
    // (":/dir", as the default, the executable's directory) takes the OS one.
    if (name.empty() || (name.back() != '\\' && name.back() != '/'))
        name += name.starts_with(':') ? '/' : '\\';
    // The separator is in place by now: C:\data gives C:\data\zarovaro.dat and :/srv gives
    // :/srv/zarovaro.dat. An empty folder leads to \zarovaro.dat.
    name += "zarovaro.dat";
    char qualified[PATH_BUFFER];
    char text[2 * PATH_BUFFER + 200];
    if (name.size() >= PATH_BUFFER || qualifyFileName(name.c_str(), qualified, PATH_BUFFER) != 0) {
        std::snprintf(text, sizeof text, "Problem converting %s to a ZQ path.\nThe qvserver path is %s.",
                      name.c_str(), s.serverPath);
        message = text;
        return ERR_ZAROVARO_PATH;
    }
    char os[PATH_BUFFER];
    // Converted here to find a bad drive mapping early and to log the name. The result is not
    // kept; osServerName converts the stored path again at each use.
    if (!languageToOsName(qualified, os, true)) {
        std::snprintf(text, sizeof text,
                      "Problem converting the ZQ path %s to an OS path.  This could be a drive statement problem.",
                      qualified);
        message = text;
        return ERR_ZAROVARO_PATH;
    }
    logMessage(6, "The server file is %s", os);
    // Stored only after both conversions worked, so a failed attempt is made afresh next time.
    s.languagePath = qualified;
    return 0;
}

// Opens (or creates, empty) the server file; nothing when it is open.
int openServerFile()
{
    ZarovaroState& s = zs();
    if (s.fd >= 0)
        return 0;
    char os[PATH_BUFFER];
    if (!osServerName(os))
        return ERR_ZAROVARO_PATH;
    int fd = openFile(os, 2, OFW_USE);
    if (fd < 0)
        return ERR_ZAROVARO_PATH;
    // Stays open until releaseWsid, because the locks are taken through this handle.
    s.fd = fd;
    return 0;
}

// Rewrites the whole file in place: the file is never deleted, so every
// process keeps working on the one inode.
int resetServerFile()
{
    ZarovaroState& s = zs();
    char os[PATH_BUFFER];
    if (osServerName(os))
        logMessage(8, "Resetting server file %s for first user %s.", os, s.loginName.c_str());
    if (truncateFile(s.fd) < 0)
        return ERR_ZAROVARO_TRUNCATE;
    static std::uint8_t image[ZAROVARO_FILE_LENGTH];
    // The header comes back with blanks in all marks, so every WSID starts out free.
    buildZarovaroHeader(currentLockingVersion(), image);
    for (int n = 0; n < ZAROVARO_WSIDS; ++n) {
        std::uint8_t* slot = image + ZAROVARO_HEADER_LENGTH + ZAROVARO_SLOT_LENGTH * n;
        // An unused slot is blanks with a zero in its last byte, so it reads as a proper text of
        // spaces.
        std::memset(slot, ' ', ZAROVARO_SLOT_LENGTH - 1);
        slot[ZAROVARO_SLOT_LENGTH - 1] = 0;
    }
    if (writeAt(s.fd, 0, image, ZAROVARO_FILE_LENGTH) != ZAROVARO_FILE_LENGTH)
        return ERR_ZAROVARO_OTHER;
    return 0;
}

// Reads the header under the caller's header lock: 0, 10015 or 10016.
int readServerHeader(std::uint8_t image[ZAROVARO_HEADER_LENGTH], ZarovaroHeader& header)
{
    // A short read counts as corrupt, as in a file that was created but not yet filled. The
    // version is compared afterwards, since it means nothing in a header that could not be parsed.
    if (readAt(zs().fd, 0, image, ZAROVARO_HEADER_LENGTH) != ZAROVARO_HEADER_LENGTH ||
        !parseZarovaroHeader(image, ZAROVARO_HEADER_LENGTH, header))
        return ERR_ZAROVARO_CORRUPT;
    if (header.version != currentLockingVersion())
        return ERR_ZAROVARO_VERSION;
    return 0;
}

bool marked(char c) { return c == 'X' || c == 'x'; }

// Clears the marks of WSIDs without a live session (skip: this process's own).
void sweepMarks(std::uint8_t* image, int skip)
{
    // Works on the image in memory only; the caller decides whether to write it back. assignWSID
    // does so after a successful claim, while listNetworkUsers just reads the result.
    ZarovaroState& s = zs();
    for (int n = 0; n < ZAROVARO_WSIDS; ++n) {
        char& mark = reinterpret_cast<char&>(image[ZAROVARO_MARKS_OFFSET + n]);
        // The own WSID has to be skipped. Where locks of one process do not conflict with each
        // other, the probe would succeed and its unlock would give up the session lock.
        if (!marked(mark) || n == skip)
            continue;
        std::int64_t probe = wsidProbeAt(s.region, n);
        // Getting all nine bytes proves that no session is alive, so the mark is a leftover, for
        // example of a process that ended without releaseWsid.
        if (tryLock(s.fd, probe, 9)) {
            mark = ' ';
            unlock(s.fd, probe, 9);
        }
    }
}

int chooseRegion(std::string& message)
{
    // Needs the progress byte held. Otherwise two processes could each find no region in use and
    // pick different ones, and their session locks would never meet.
    ZarovaroState& s = zs();
    std::int8_t marks[QVS_NUMOFREGIONS];
    int used;
    {
        LockShiftOff off;
        // Counting starts one byte after QVS_LOCK_BASE, which keeps the progress byte, held by
        // this very process, out of the ranges tested. A region is marked if any byte in its span
        // is locked.
        used = countLockMarks(s.fd, QVS_LOCK_BASE + 1, QVS_NUMOFREGIONS, QVS_REGION_SPAN, marks);
    }
    if (used == 0) {
        auto seed = static_cast<std::uint32_t>(std::chrono::system_clock::now().time_since_epoch().count());
        std::minstd_rand rng(seed);
        // With no one to agree with, any region will do; the remainder keeps it between 0 and
        // QVS_NUMOFREGIONS - 1.
        s.region = static_cast<int>(rng() % QVS_NUMOFREGIONS);
        return 0;
    }
    // Somebody is already there, so this process must join the same region for its locks to be
    // seen.
    if (used == 1) {
        for (int r = 0; r < QVS_NUMOFREGIONS; ++r)
            if (marks[r])
                s.region = r;
        return 0;
    }
    // Locks in two or more regions leave no single one to join, so the assignment is refused.
    message = "Couldn't get lock offset.\n";
    return ERR_ZAROVARO_OTHER;
}

bool trySession(int wsid, int session)
{
    ZarovaroState& s = zs();
    std::int64_t position = sessionLockAt(s.region, wsid, session);
    // Session and position are recorded only once the lock is held. On success the lock is kept;
    // releaseWsid gives it back.
    if (!tryLock(s.fd, position, 1))
        return false;
    s.session = session;
    s.sessionLock = position;
    return true;
}

int claimWsidSession(std::uint8_t* image, int requested, bool taken, int increment, int liveSessions,
                     int sessionMask, int& claimed, std::string& message)
{
    // Tries the requested WSID first, then steps through others if an increment is given, and
    // reports who holds the requested one if neither worked. Works on the header image under the
    // caller's locks, and on failure no session lock is left held.
    char text[300];
    auto mark = [&](int w) -> char& { return reinterpret_cast<char&>(image[ZAROVARO_MARKS_OFFSET + w]); };
    claimed = -1;
    if (!taken && requested >= 0 && requested < ZAROVARO_WSIDS) {
        for (int session = 1; session <= QV_MAX_SESSIONS; ++session) {
            // Bit n of the mask rules out session n: a mask of 6 (binary 110) skips sessions 1 and
            // 2.
            if (sessionMask & (1 << session))
                continue;
            if (trySession(requested, session)) {
                claimed = requested;
                break;
            }
            // Without live sessions only the first session not masked out is tried. Otherwise the
            // loop goes on to the next number.
            if (liveSessions <= 0)
                break;
        }
    }
    if (claimed < 0 && increment != 0) {
        int w = requested;
        for (;;) {
            // The requested WSID itself is not tried again. From 5 an increment of 1 goes 6, 7 and
            // so on, and -1 goes 4, 3 down to 0; leaving the range ends the search with an error.
            w += increment;
            if (w < 0 || w >= ZAROVARO_WSIDS) {
                std::snprintf(text, sizeof text,
                              "All wsid's tried by %d %d are in use.  Last attempted ID was %d.\n", requested,
                              increment, w);
                message = text;
                return ERR_WSID_ASSIGNED;
            }
            // Dead marks have been swept already, so a mark found here belongs to a live session.
            if (mark(w) == 'X')
                continue;
            if (!trySession(w, 1)) {
                // A live session under a free mark: the file does not tell the
                // truth any more. Refuse rather than guess.
                logMessage(0, "Assertion failed: pqvSrvHdr->wsidUsed[nRequestedID] == 'X' (WSID %d)", w);
                std::snprintf(text, sizeof text,
                              "Found a Workstation ID assigned where none was expected.\nError Code is %d\n",
                              ERR_ZAROVARO_OTHER);
                message = text;
                return ERR_ZAROVARO_OTHER;
            }
            claimed = w;
            break;
        }
    }
    if (claimed < 0) {
        // The name is only for the message; if the slot cannot be read, the dashes stand in for
        // it.
        char slot[ZAROVARO_SLOT_LENGTH];
        const char* user = "----------";
        if (requested >= 0 && requested < ZAROVARO_WSIDS && readWsidUserName(requested, slot) == 0)
            user = slot;
        std::snprintf(text, sizeof text, "The requested Workstation ID (%d) is already in use by %s.\n", requested,
                      user);
        message = text;
        return ERR_WSID_ASSIGNED;
    }
    // Set in the image only. Other processes see it once assignWSID has written the header.
    mark(claimed) = 'X';
    return 0;
}

int probeMarks(int handle, std::int64_t start, int count, std::int64_t stride, std::int8_t* marks)
{
    // Finds locked strides by halving. The whole range is tried first: if it can be locked it is
    // free, otherwise each half is tested in turn. With 8 strides and only number 5 locked, the
    // tests are 0-7, 0-3, 4-7, 4-5, 4, 5 and 6-7. Any failure to lock counts as locked.
    if (count <= 0)
        return 0;
    if (lockFileRegion(handle, start, stride * count, 0, CALLER_ZAROVARO) == 0) {
        unlockFileRegion(handle, start, stride * count);
        // A free range leaves marks untouched, which is why countLockMarks zeroes them beforehand.
        return 0;
    }
    if (count == 1) {
        marks[0] = 1;
        return 1;
    }
    // An odd count gives the smaller half first: 5 splits into 2 and 3. The second call shifts
    // start and marks by the same number of strides, so each mark stays with its range.
    int first = count / 2;
    return probeMarks(handle, start, first, stride, marks) +
           probeMarks(handle, start + stride * first, count - first, stride, marks + first);
}

} // namespace

// Takes effect at the next locateServerFile. A server file that is already open stays in use. Null
// counts as an empty path, and a longer path is cut to ZQ_MAX_PATH characters.
void setZarovaroPath(const char* serverDirectory)
{
    ZarovaroState& s = zs();
    std::snprintf(s.serverPath, sizeof s.serverPath, "%s", serverDirectory ? serverDirectory : "");
    s.languagePath.clear();
}

void setWsidLoginName(const char* loginName) { zs().loginName = loginName ? loginName : ""; }
void setWsidUnique(bool on) { zs().unique = on; }

std::int32_t currentLockingVersion()
{
    // An offset mode of 0 is treated as mode 2, and a mode without a code gives version 4.
    int code = largeFileOptionCode(lockOffsetMode() == 0 ? 2 : lockOffsetMode());
    return code < 0 ? 4 : code;
}

void buildZarovaroHeader(std::int32_t version, std::uint8_t out[ZAROVARO_HEADER_LENGTH])
{
    // Blanks everywhere first, which also frees all marks; then the version goes into the first
    // four bytes, lowest byte first. Version 4 becomes 04 00 00 00 on any machine.
    std::memset(out, ' ', ZAROVARO_HEADER_LENGTH);
    auto v = static_cast<std::uint32_t>(version);
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Reverses buildZarovaroHeader for the version and copies the marks. It does not judge the
// version; readServerHeader does that.
bool parseZarovaroHeader(const std::uint8_t* data, int length, ZarovaroHeader& out)
{
    if (!data || length < ZAROVARO_HEADER_LENGTH)
        return false;
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v |= static_cast<std::uint32_t>(data[i]) << (8 * i);
    out.version = static_cast<std::int32_t>(v);
    std::memcpy(out.marks, data + ZAROVARO_MARKS_OFFSET, ZAROVARO_WSIDS);
    return true;
}

int countLockMarks(int handle, std::int64_t start, int count, std::int64_t stride, std::int8_t* marks)
{
    std::vector<std::int8_t> temporary;
    // A caller that wants only the number may pass null, and the marks then go into a temporary
    // array.
    if (!marks) {
        temporary.resize(count > 0 ? count : 1);
        marks = temporary.data();
    }
    if (count > 0)
        std::memset(marks, 0, count);
    return probeMarks(handle, start, count, stride, marks);
}

int assignWSID(std::string& message, int requestedWsid, int increment, int liveSessions, int sessionMask)
{
    ZarovaroState& s = zs();
    message.clear();
    // A negative request means no preference and starts at WSID 1.
    if (requestedWsid < 0)
        requestedWsid = 1;
    char text[2 * PATH_BUFFER + 200];
    int r = locateServerFile(message);
    if (r == 0)
        r = openServerFile();
    if (r) {
        char os[PATH_BUFFER];
        if (r == ERR_ZAROVARO_PATH) {
            // locateServerFile has already written its own text for a path it could not convert;
            // this one is for an open that failed.
            if (message.empty()) {
                if (!osServerName(os))
                    std::snprintf(os, sizeof os, "Path processing failed");
                std::snprintf(text, sizeof text,
                              "Couldn't open qvserver at ZQ Path=%s. \nOS Path=%s \nPlease check if it exists and "
                              "current user has write permission.",
                              s.languagePath.c_str(), os);
                message = text;
            }
        } else {
            std::snprintf(text, sizeof text, "Couldn't open qvserver.\nError Code is %d\n", r);
            message = text;
        }
        return r;
    }

    // First user: nobody holds any lock in the file, so its contents are
    // stale and it is rewritten. The reset byte keeps two first users from
    // rewriting it at the same time.
    if (s.wsid <= 0) {
        // Waits up to 20 seconds, as another first user may be rewriting the file just now.
        if (!tryLock(s.fd, QVS_RESET_BYTE, 1, 20))
            return progressLockFailed(message);
        int reset = 0;
        // The whole first-user range can be locked only while no other process holds a lock in it.
        // The lock is dropped before the rewrite; the reset byte is still held and keeps other
        // first users out.
        if (tryLock(s.fd, 0, QVS_FIRST_USER_LENGTH)) {
            unlock(s.fd, 0, QVS_FIRST_USER_LENGTH);
            reset = resetServerFile();
        }
        unlock(s.fd, QVS_RESET_BYTE, 1);
        if (reset) {
            if (reset == ERR_ZAROVARO_TRUNCATE)
                message = "Error: First user couldn't remove or truncate existing qvserver file.";
            else {
                std::snprintf(text, sizeof text, "Couldn't open qvserver.\nError Code is %d\n", reset);
                message = text;
            }
            return reset;
        }
    }

    // One process holds one WSID at a time. After releaseWsid the value is -1 and a new assignment
    // can be made.
    if (s.wsid > 0) {
        message = "WSID previously assigned.\n";
        return ERR_WSID_ASSIGNED;
    }

    // Held from the choice of region until the header is written, so no other process chooses a
    // region or claims a WSID in between.
    if (!tryLock(s.fd, QVS_LOCK_BASE, 1, 3))
        return progressLockFailed(message);
    int result = chooseRegion(message);
    if (result == 0 && !tryLock(s.fd, 0, ZAROVARO_HEADER_LENGTH, 20)) {
        message = "Couldn't lock server header.\n";
        result = ERR_ZAROVARO_OTHER;
    } else if (result == 0) {
        std::uint8_t image[ZAROVARO_HEADER_LENGTH];
        ZarovaroHeader header;
        result = readServerHeader(image, header);
        if (result == ERR_ZAROVARO_CORRUPT)
            message = "Couldn't read server header.\n";
        else if (result == ERR_ZAROVARO_VERSION)
            message = "OPTION 33 mismatch using zarovaro.dat\n";
        if (result == 0) {
            // Nothing is skipped, since this process holds no session yet.
            sweepMarks(image, -1);
            bool taken = false;
            if (requestedWsid < ZAROVARO_WSIDS && image[ZAROVARO_MARKS_OFFSET + requestedWsid] == 'X') {
                taken = true;
                char slot[ZAROVARO_SLOT_LENGTH];
                // A WSID in use under the same login name may be shared through another session,
                // unless unique WSIDs are asked for.
                if (!s.unique && readWsidUserName(requestedWsid, slot) == 0 && s.loginName == slot)
                    taken = false; // the same user coming back
            }
            int claimed = -1;
            result = claimWsidSession(image, requestedWsid, taken, increment, liveSessions, sessionMask, claimed,
                                      message);
            if (result == 0) {
                s.wsid = claimed;
                // Writes the new mark together with the marks cleared by the sweep. If the claim
                // failed, the image is dropped and the file keeps its old marks.
                writeAt(s.fd, 0, image, ZAROVARO_HEADER_LENGTH);
            }
        }
        unlock(s.fd, 0, ZAROVARO_HEADER_LENGTH);
    }
    // Only the progress byte is given back here. The session lock stays, and it is what shows
    // other processes that this WSID is alive.
    unlock(s.fd, QVS_LOCK_BASE, 1);
    if (result == 0)
        logMessage(6, "WSID %i session %i successfully assigned to %s.", s.wsid, s.session, s.loginName.c_str());
    return result;
}

void releaseWsid()
{
    ZarovaroState& s = zs();
    if (s.fd >= 0) {
        // Dropped first, so that the probe below can tell whether other sessions still use the
        // WSID.
        if (s.sessionLock >= 0)
            unlock(s.fd, s.sessionLock, 1);
        if (s.wsid >= 0 && s.region >= 0 && tryLock(s.fd, QVS_LOCK_BASE, 1, 20)) {
            std::int64_t probe = wsidProbeAt(s.region, s.wsid);
            // If another process has a session on this WSID, the probe fails and the mark stays
            // for it.
            if (tryLock(s.fd, probe, 9)) {
                if (tryLock(s.fd, 0, ZAROVARO_HEADER_LENGTH, 20)) {
                    std::uint8_t image[ZAROVARO_HEADER_LENGTH];
                    ZarovaroHeader header;
                    // The header is read again rather than remembered, because other processes
                    // have changed marks since. Only this WSID's mark is altered.
                    if (readServerHeader(image, header) == 0 && s.wsid < ZAROVARO_WSIDS) {
                        image[ZAROVARO_MARKS_OFFSET + s.wsid] = ' ';
                        writeAt(s.fd, 0, image, ZAROVARO_HEADER_LENGTH);
                    }
                    unlock(s.fd, 0, ZAROVARO_HEADER_LENGTH);
                }
                unlock(s.fd, probe, 9);
            }
            unlock(s.fd, QVS_LOCK_BASE, 1);
        }
        // Happens even when one of the locks above was not had. The mark then stays in the file
        // until a later sweep finds it without a live session.
        closeFile(s.fd);
    }
    s.fd = -1;
    s.region = -1;
    s.wsid = -1;
    s.sessionLock = -1;
}

int currentWsid() { return zs().wsid; }
int currentSession() { return zs().session; }
int currentLockRegion() { return zs().region; }
std::int64_t sessionLockPosition() { return zs().sessionLock; }
int serverFileHandle() { return zs().fd; }

int listNetworkUsers(std::vector<ZarovaroUserInfo>& list)
{
    ZarovaroState& s = zs();
    // Needs an assigned region as well as an open file, because the sweep looks for session locks
    // in that region.
    if (s.fd < 0 || s.region < 0)
        return ERR_ZAROVARO_CORRUPT;
    checkServerFileIdentity("a listing of network users");
    std::uint8_t image[ZAROVARO_HEADER_LENGTH];
    ZarovaroHeader header;
    int r = readServerHeader(image, header);
    if (r)
        return r;
    std::vector<std::uint8_t> slots(ZAROVARO_SLOT_LENGTH * ZAROVARO_WSIDS);
    if (readAt(s.fd, ZAROVARO_HEADER_LENGTH, slots.data(), static_cast<int>(slots.size())) !=
        static_cast<int>(slots.size()))
        return lastError() ? lastError() : ERR_ZAROVARO_CORRUPT;
    // Leaves out users who are gone, in this copy only; the file is not changed.
    sweepMarks(image, s.wsid);
    for (int n = 0; n < ZAROVARO_WSIDS; ++n) {
        if (!marked(static_cast<char>(image[ZAROVARO_MARKS_OFFSET + n])))
            continue;
        ZarovaroUserInfo info{};
        info.wsid = n;
        std::memcpy(info.name, slots.data() + ZAROVARO_SLOT_LENGTH * n, ZAROVARO_SLOT_LENGTH);
        info.name[ZAROVARO_SLOT_LENGTH - 1] = 0;
        // Entries are appended to whatever list already holds, so callers pass an empty one.
        list.push_back(info);
    }
    return 0;
}

int readWsidUserName(int wsid, char out[ZAROVARO_SLOT_LENGTH])
{
    ZarovaroState& s = zs();
    if (s.fd < 0 || wsid < 0 || wsid >= ZAROVARO_WSIDS)
        return ERR_ZAROVARO_CORRUPT;
    // Slots follow the header without gaps, so WSID 2 begins two slot lengths after it.
    if (readAt(s.fd, ZAROVARO_HEADER_LENGTH + static_cast<std::int64_t>(ZAROVARO_SLOT_LENGTH) * wsid, out,
               ZAROVARO_SLOT_LENGTH) != ZAROVARO_SLOT_LENGTH)
        return ERR_ZAROVARO_CORRUPT;
    out[ZAROVARO_SLOT_LENGTH - 1] = 0; // a slot of another writer may lack its NUL
    return 0;
}

int writeWsidUserName(int wsid, const char* text)
{
    ZarovaroState& s = zs();
    if (s.fd < 0 || wsid < 0 || wsid >= ZAROVARO_WSIDS)
        return ERR_ZAROVARO_CORRUPT;
    char slot[ZAROVARO_SLOT_LENGTH] = {};
    // A longer name is cut to leave room for the final zero, and the rest of the slot is zeros.
    // With null the whole slot becomes zeros.
    if (text)
        std::memcpy(slot, text, strnlen(text, ZAROVARO_SLOT_LENGTH - 1));
    if (writeAt(s.fd, ZAROVARO_HEADER_LENGTH + static_cast<std::int64_t>(ZAROVARO_SLOT_LENGTH) * wsid, slot,
                ZAROVARO_SLOT_LENGTH) != ZAROVARO_SLOT_LENGTH)
        return ERR_ZAROVARO_CORRUPT;
    return 0;
}

void checkServerFileIdentity(const char* context)
{
    // Compares the identity numbers of the open file with those of the file now found under its
    // name. If the file was deleted and made anew, newcomers would lock the new one and this
    // process the old one, and two could get the same WSID. Any difference, or a failure to
    // compare, goes to fatalError.
    ZarovaroState& s = zs();
    const char* problem = nullptr;
    std::uint32_t v1 = 0, h1 = 0, l1 = 0, v2 = 0, h2 = 0, l2 = 0;
    char os[PATH_BUFFER];
    if (getFileIdentity(s.fd, &v1, &h1, &l1) != 0)
        problem = "Failed getting device and inode information about zarovaro.dat file in use.";
    else if (!osServerName(os))
        problem = "Failed getting os file name for zarovaro.dat during consistency check.";
    else {
        int fd = openFile(os, 0, OFW_EXISTING);
        if (fd < 0 || getFileIdentity(fd, &v2, &h2, &l2) != 0)
            problem = "Failed getting device and inode information about zarovaro.dat file on server.";
        else if (v1 != v2 || h1 != h2 || l1 != l2)
            problem = "The device or system file number for the zarovaro.dat file has changed since startup.  This "
                      "indicates that it may have been deleted.";
        if (fd >= 0)
            closeFile(fd);
    }
    if (!problem)
        return;
    char text[600];
    std::snprintf(text, sizeof text, "%s This was detected during %s.", problem, context ? context : "");
    fatalError(text, 99, false);
}

int assignStartupWsid(const std::string& serverDirectory, const char* loginName, bool unique, int requestedWsid,
                      int increment, int liveSessions, int sessionMask, int& assignedWsid, int& assignedSession,
                      std::string& message)
{
    // These three settings come first because assignWSID reads them from the shared state. The
    // sharing services are installed only once a WSID is held, and on failure the two output
    // numbers are left unchanged.
    setZarovaroPath(serverDirectory.c_str());
    setWsidLoginName(loginName);
    setWsidUnique(unique);
    int r = assignWSID(message, requestedWsid, increment, liveSessions, sessionMask);
    if (r)
        return r;
    assignedWsid = currentWsid();
    assignedSession = currentSession();
    installSharingServices();
    return 0;
}

int countNetworkStations()
{
    std::vector<ZarovaroUserInfo> list;
    // A listing that fails or comes back empty still counts as one station, this process itself.
    if (listNetworkUsers(list) != 0)
        return 1;
    return list.empty() ? 1 : static_cast<int>(list.size());
}

void enterWsidLoginName(const char* loginName)
{
    // Does nothing before a WSID above 0 is assigned. assignWSID in another process compares this
    // slot with its own login name to recognise the same user.
    if (currentWsid() > 0)
        writeWsidUserName(currentWsid(), loginName);
}

bool serverFileOpen() { return zs().fd >= 0; }

} // namespace zq
