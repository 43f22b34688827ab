// What channel opens and record actions ask of sharing between sessions:
// share locks, reservations and record locks. The defaults below are those
// of a single-user system (nothing else can hold a file); the shared-files
// layer installs its own services with setChannelShareServices.
#pragma once

#include <cstdint>

namespace zq {

struct fcb;
struct ufcb;

struct ChannelShareServices {
    // Share lock of an open regular file for a share type: 0 or an error (4148).
    int (*lockShare)(fcb& block, int handle, int shareType) = nullptr;
    // Before the handle is closed.
    void (*releaseShare)(int handle) = nullptr;
    // True when the open file is a reservation placeholder.
    bool (*isPlaceholder)(int handle) = nullptr;
    // RESERVE and RELEASE of a name: 0 or an error.
    int (*reserveFile)(const char* fullName) = nullptr;
    int (*releaseReservation)(const char* fullName) = nullptr;
    // Record n of the block; 0 or 61.
    int (*lockRecord)(fcb& block, std::int64_t record, int seconds, int caller) = nullptr;
    void (*unlockRecord)(fcb& block, std::int64_t record) = nullptr;
    // The index-update lock of the block; 0 or 61.
    int (*lockIndexUpdate)(fcb& block, int seconds, int caller) = nullptr;
    void (*unlockIndexUpdate)(fcb& block) = nullptr;
    // The header region of an internal or key file while its header is
    // read at open: 0 or an error (the open then fails with 4146).
    int (*lockHeader)(fcb& block, int handle, int caller) = nullptr;
    void (*unlockHeader)(fcb& block, int handle) = nullptr;
    // Empties or deletes a file by name with the share checks: 0 or an error.
    int (*dropFile)(const char* fullName) = nullptr;
    int (*deleteFile)(const char* fullName) = nullptr;
    // Copies a file (print copies): 0 or an error.
    int (*copyFile)(const char* from, const char* to) = nullptr;
};

// Installs the services (unset members keep the single-user behaviour).
void setChannelShareServices(const ChannelShareServices& services);
const ChannelShareServices& channelShareServices();

// Conflict of a requested share type with one held (both 0-4).
bool shareTypesConflict(int requested, int held);

// Calls through the installed services or the single-user defaults.
int shareLock(fcb& block, int handle, int shareType);
void shareRelease(int handle);
bool sharePlaceholder(int handle);
int shareReserve(const char* fullName);
int shareReleaseReservation(const char* fullName);
int shareLockRecord(fcb& block, std::int64_t record, int seconds, int caller);
void shareUnlockRecord(fcb& block, std::int64_t record);
int shareLockIndexUpdate(fcb& block, int seconds, int caller);
void shareUnlockIndexUpdate(fcb& block);
int shareLockHeader(fcb& block, int handle, int caller);
void shareUnlockHeader(fcb& block, int handle);
int shareDropFile(const char* fullName);
int shareDeleteFile(const char* fullName);
int shareCopyFile(const char* from, const char* to);

} // namespace zq
