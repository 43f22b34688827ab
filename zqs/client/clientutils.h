// Small services of the terminal library: the build identity texts, the
// platform reply, loading outside libraries with error reports, the local
// application-data folder, worker threads and their semaphore, the client log
// line, file-time conversions and a few text helpers.
#pragma once

#include "zqs/shared/numfmt.h"

#include <cstddef>
#include <cstdint>
#include <semaphore.h>
#include <string>

namespace zq::client {

inline constexpr const char* BUILD_CONFIGURATION = "Release";
// The platform word of this build; it also names the library files
// ("zqclientdll432r-Linux-Release-gui.so").
inline constexpr const char* BUILD_PLATFORM = "Linux";
inline constexpr const char* USER_INTERFACE_KIND = "gui";
inline constexpr const char* CLIENT_WORD_SIZE = "32";
inline constexpr const char* CLIENT_BUILD_DATE = "2017-04-19";
inline constexpr const char* LISTENER_VERSION_TEXT = "2.3";
inline constexpr const char* CLIENT_IDENTIFICATION = "Veltrane terminal library (wxGTK)";
inline constexpr int CLIENT_LOG_BUFFER_SIZE = 5000;

const char* getBuildConfiguration();
const char* getBuildPlatform();
// "Release 4.32g" (release.cpp).
const char* getVersionText();
// The listener version text's digits as one number: 23.
int getListenerVersionNumber();

// Sends GET_CLIENT_PLATFORM_RET with the eight identity texts.
int sendClientPlatformReply();

// Operating system description of the platform reply.
struct ClientOsDescription {
    char productName[1000] = {};
    char version[100] = {};
    char wordSize[100] = {};
};
ClientOsDescription describeOperatingSystem();

// dlopen with an error box on failure when report is set; null on failure.
void* loadLibraryReporting(const char* fileName, bool report);
// dlsym with an error box on a missing symbol when report is set.
void* getProcAddressReporting(void* module, const char* symbol, bool report);
// An error box without owner, titled "Veltrane!".
void showFatalMessageBox(const char* text);

// Appends '/' to a path of a 512-byte buffer unless it already ends with one
// or would then exceed 511 characters.
void appendPathSeparator(char* path);

// The per-user local data folder of the terminal, "<XDG_DATA_HOME or
// HOME/.local/share>/RQT/", into destination. Returns 0, 904 without HOME,
// 4129 when it does not fit.
int getLocalAppDataFolder(char* destination, int capacity);
int appendToLocalAppDataFolder(const char* name, char* destination, int capacity);

// Starts a detached thread; 0, or -1 with language error 9000 in the
// last-error slot.
int startThread(void (*routine)(void*), void* parameter);

// A semaphore of count 0 and maximum 1 that wakes a worker thread.
class zqSemaphore {
public:
    zqSemaphore();
    ~zqSemaphore();
    zqSemaphore(const zqSemaphore&) = delete;
    zqSemaphore& operator=(const zqSemaphore&) = delete;
    // Raises the count to 1 (never above).
    void release();
    // Waits without time-out until the count is 1, and takes it.
    void wait();

private:
    sem_t m_semaphore;
    bool m_ok = false;
};

// The client log line: sent to the interpreter as LOG_EVENT_ASYNC (when the
// connection, the version match and the client log level allow it); cut to
// 4999 characters; never changes the caller's current error; re-entry is
// ignored.
void logEvent(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

// System file time (100 ns since 1601) <-> seconds since 1970.
double fileTimeToSeconds(std::uint64_t fileTime);
std::uint64_t secondsToFileTime(double seconds);

// Removes trailing characters of value 32 or less in place.
void trimTrailingBlanks(char* text);
// Case conversion in place, byte by byte; returns the length.
int lowerCaseText(char* text);
int upperCaseText(char* text);

// Formatted print into a buffer of size bytes (always terminated); returns
// the length the whole text has, as the C library's formatted print does.
int formatText(char* buffer, std::size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));

// The number as trimmed N text stored as a counted string (a 32-bit length
// followed by the bytes) into destination, which holds capacity text bytes
// after its length word. 0; 2 when the number does not fit its text; 58 when
// the text is longer than the capacity.
int formatNumberToBuffer(double number, std::uint8_t* destination, int capacity, const NumberSettings& settings);

// The name the interpreter gave the application: it titles the terminal's
// own dialogs and message boxes and the shell prompt. 0, or 4129 (name
// unchanged) above 100 characters.
int setApplicationName(const char* text);
// That name, or "Veltrane!" when none was given.
std::string getApplicationTitle();
// Back to no name (tests).
void resetApplicationName();

} // namespace zq::client
