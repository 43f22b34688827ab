// File handles by range: the entry points (zq...) through which the rest of
// the interpreter reaches every kind of file.
//
//   1-499         a file on this machine (the OS file layer)
//   500-999       a file on the terminal's machine (remote file actions)
//   1000-10999    data for the debugger: "DEBUG:n" opens 1000 + n
//   11000         the console ("CON:")
//   11001         the one printer device channel
//
// Names decide the range when a file is opened: "@:" names go to the
// terminal; other language names are translated through the drive table.
// Everything returns -1 on failure with the reason in the last-error slot
// unless its comment says otherwise.
//
// The debugger, the console and the printer channel belong to other units;
// they plug in through setHandleRouteHooks (unset hooks behave as noted).
#pragma once

#include "zqs/files/dirlist.h"
#include "zqs/shared/file_os.h"

#include <cstdint>
#include <vector>

namespace zq {

constexpr int DEBUG_HANDLE_BASE = 1000;
constexpr int DEBUG_HANDLE_LAST = 10999;
constexpr int CONSOLE_HANDLE = 11000;
constexpr int PRINTER_HANDLE = 11001;

struct HandleRouteHooks {
    // Data written to a debugger handle; returns the count taken (unset:
    // the write fails with 626).
    int (*debuggerWrite)(int handle, const void* data, int size) = nullptr;
    // Text for the console window; 0 or an error (unset: the write fails
    // with 4206).
    int (*consoleWrite)(const void* data, int size) = nullptr;
    // The console handle closes: a last unfinished line is shown.
    void (*consoleClose)() = nullptr;
    // Opens the listing channel for a printer name: 0, or an error whose
    // absolute value is the language error (unset: 9308).
    int (*printerOpen)(const char* name) = nullptr;
    // Text for the open printer channel: 0 or an error.
    int (*printerWrite)(const void* data, int size) = nullptr;
    // Closes the printer channel: 0 or an error.
    int (*printerClose)() = nullptr;
    // True when the terminal runs in this process (stand-alone mode).
    bool (*standAlone)() = nullptr;
};
void setHandleRouteHooks(const HandleRouteHooks& hooks);

// Names and handles of devices: the printer and console names, and
// "DEBUG:n". No file stands behind them: nothing to truncate, rename into
// place, seek or lock.
bool isDeviceName(const char* name);
bool isDeviceHandle(int handle);

// Connects the file layers to the interpreter: retry and lock waits go
// through the interpreter's wait routine, and DRIVE statements ask the
// terminal for their terminal directories. Start-up calls it once the
// terminal link is up and before the configuration is read.
void installInterpreterFileServices();
bool printerChannelOpen();

// ---- open handles ----
// outName (PATH_BUFFER bytes, may be null) receives the name that was opened.
int zqOpenFile(const char* name, char* outName, int access, int mode);
int zqReadFile(int handle, void* buffer, int size);
int zqWriteFile(int handle, const void* data, int size);
int zqCloseFile(int handle);
std::int64_t zqSeekFile(int handle, int method, std::int64_t offset);
int zqRewindFile(int handle);
std::int64_t zqGetFileSize(int handle);
int zqTruncateFile(int handle);
int zqLockFile(int handle, int seconds, std::int64_t position, std::int64_t length, int caller);
int zqUnlockFile(int handle, std::int64_t position, std::int64_t length);
int zqIsRegularFile(int handle);
int zqGetFileTime(int handle, FileTime* lastWrite);
// Gathers writes of a file on this machine (file_os.h); other handles
// write at once. 0 or -1.
int zqSetWriteGathering(int handle, bool on);
// Writes what the handle gathered (file_os.h): 0, or -1 with the error
// while it cannot go out. Other handles gather nothing: 0.
int zqWriteGathered(int handle);
// Forgets what the handle gathered: its file is about to be emptied or
// deleted.
void zqDropGathered(int handle);

// An open handle of any range, closed when it goes (0: none).
class ZqFileGuard {
public:
    explicit ZqFileGuard(int handle = 0) : m_handle(handle > 0 ? handle : 0) {}
    ~ZqFileGuard() { close(); }
    ZqFileGuard(const ZqFileGuard&) = delete;
    ZqFileGuard& operator=(const ZqFileGuard&) = delete;
    int get() const { return m_handle; }
    // Closes now: 0, or -1 with the error set.
    int close()
    {
        const int h = m_handle;
        m_handle = 0;
        return h > 0 ? zqCloseFile(h) : 0;
    }

private:
    int m_handle;
};

// ---- names ----
int zqDeleteFile(const char* name);
// Both names on the same machine (4138 otherwise); never overwrites unless deleteTarget is 1.
int zqRenameFile(const char* from, const char* to, int deleteTarget);
int zqIsRegularName(const char* name);
int zqSetFileTime(const char* name, FileTime lastWrite);
// attribute "!" makes the file read-only, " " writable again.
int zqSetFileAttributes(const char* name, char attribute);
// The full path of an "@:" name on the terminal's machine.
int zqFindFullPath(const char* name, char out[512]);
// Runs the file dialog of a dialog name ("SAVE:initial"); 0 or the error.
int zqFileDialog(const char* name, char out[512]);

} // namespace zq
