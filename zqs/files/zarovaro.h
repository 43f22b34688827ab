// Workstation IDs and sessions through the shared file zarovaro.dat.
//
// A WSID (1-999) and session (1-9) belong to a process exactly as long as it
// holds their session lock; the file only carries hints (used-marks and user
// names) that the lock probes correct.
//
// zarovaro.dat, 65,024 bytes when complete:
//
//   offset          width  field
//   0               4      locking version, little-endian: 2, 4, 5, 6 for
//                          OPTION 33 30, 31, 32, 64
//   4               20     blanks
//   24 + n          1      mark of WSID n (0-999): "X" assigned, blank free
//   1024 + 64 n     64     user name of WSID n, NUL-terminated, at most 63
//                          bytes (a new file: 63 blanks and a NUL)
//
// Locks (one byte unless noted), never shifted by OPTION 33 64:
//
//   0, 1024 bytes                    header lock
//   0x30000000                       progress byte (one assignment/release)
//   0x30000000 + 9000 r + 9 w + s    session lock (region r, WSID w, session s)
//   0x30000001 + 9000 r + 9 w, 9     WSID probe
//   0x30000001 + 9000 r, 9000        region probe
//   0, 0x300DBBA1                    first-user probe
//   0x300DBBA1                       reset byte: held across the first-user
//                                    probe and the rewrite of the file
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zq {

constexpr int ZAROVARO_HEADER_LENGTH = 1024;
constexpr int ZAROVARO_SLOT_LENGTH = 64;
constexpr int ZAROVARO_WSIDS = 1000;
constexpr int ZAROVARO_FILE_LENGTH = ZAROVARO_HEADER_LENGTH + ZAROVARO_SLOT_LENGTH * ZAROVARO_WSIDS;
constexpr int ZAROVARO_MARKS_OFFSET = 24;
constexpr int QVS_NUMOFREGIONS = 100;
constexpr int QV_MAX_SESSIONS = 9;
constexpr std::int64_t QVS_LOCK_BASE = 0x30000000;
constexpr std::int64_t QVS_REGION_SPAN = 9000;
constexpr std::int64_t QVS_FIRST_USER_LENGTH = 0x300DBBA1;
constexpr std::int64_t QVS_RESET_BYTE = 0x300DBBA1;

// Settings the assignment reads. The server path is a language path (a
// leading ":" for an OS directory), at most 512 characters.
void setZarovaroPath(const char* serverDirectory);
void setWsidLoginName(const char* loginName);
void setWsidUnique(bool on); // WSID=UNIQUE: the same user never reclaims a marked WSID

// Assigns this process a WSID and session. sessionMask bit n (1-9) marks
// session n as taken by the terminal's other sessions. 0, or an error with a
// one- or two-line detail text in message.
int assignWSID(std::string& message, int requestedWsid, int increment, int liveSessions, int sessionMask);
// Gives the WSID up at exit; always closes the file.
void releaseWsid();

int currentWsid();         // 0 before the assignment, -1 after the release
int currentSession();      // 1-9 once assigned
int currentLockRegion();   // 0-99, -1 until chosen
std::int64_t sessionLockPosition();
int serverFileHandle();    // -1 when closed

struct ZarovaroUserInfo {
    std::int32_t wsid;
    char name[ZAROVARO_SLOT_LENGTH];
};
int listNetworkUsers(std::vector<ZarovaroUserInfo>& list);
int readWsidUserName(int wsid, char out[ZAROVARO_SLOT_LENGTH]); // 0 or 10015
int writeWsidUserName(int wsid, const char* text);              // 0 or 10015

// Start-up's assignment: takes the server directory, login name and
// WSID=UNIQUE setting, assigns, and on success installs the sharing
// services of the channel layer. The WSID and session come back.
int assignStartupWsid(const std::string& serverDirectory, const char* loginName, bool unique, int requestedWsid,
                      int increment, int liveSessions, int sessionMask, int& assignedWsid, int& assignedSession,
                      std::string& message);
// The number of stations with an assigned WSID (at least 1 once assigned).
int countNetworkStations();
// Enters the login name in this session's user slot.
void enterWsidLoginName(const char* loginName);
bool serverFileOpen();

// Returns only when the open file is still the one at the configured path.
void checkServerFileIdentity(const char* context);

// Counts the locked ranges among count ranges of stride bytes from start;
// marks (may be null) gets 1 per locked range, 0 for the others.
int countLockMarks(int handle, std::int64_t start, int count, std::int64_t stride, std::int8_t* marks);

// Parses a header image (at least 1024 bytes) for the sweep and the listing:
// the locking version and the marks. False when the image is too short.
struct ZarovaroHeader {
    std::int32_t version = 0;
    char marks[ZAROVARO_WSIDS] = {};
};
bool parseZarovaroHeader(const std::uint8_t* data, int length, ZarovaroHeader& out);
// The header of a new file for a locking version.
void buildZarovaroHeader(std::int32_t version, std::uint8_t out[ZAROVARO_HEADER_LENGTH]);
// The locking version of the current OPTION 33 setting.
std::int32_t currentLockingVersion();

} // namespace zq
