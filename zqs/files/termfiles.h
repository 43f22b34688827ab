// Files on the terminal's machine: the interpreter's side of the remote file
// actions. Each call sends one request through the remote-call layer, waits
// for its reply and returns what the handle-range layer returns for a local
// file. The terminal answers every request with the language error first
// (0 for success); that error is put into the last-error slot. No reply gives
// 4620.
//
// Replies are checked before anything is used: a reply whose block is longer
// than what was asked for, a 64-bit value that is not exactly 8 bytes, a
// handle outside 500-999 or an undecodable directory entry is refused (4620)
// and nothing is copied.
//
// Terminal-side handles are the terminal's own handles plus 500; they travel
// in that form both ways.
#pragma once

#include "zqs/shared/file_os.h"

#include <cstdint>
#include <string>
#include <vector>

namespace zq {

constexpr int REMOTE_HANDLE_BASE = 500;
constexpr int REMOTE_HANDLE_LAST = 999;
inline bool isRemoteHandle(int h) { return h >= REMOTE_HANDLE_BASE && h <= REMOTE_HANDLE_LAST; }

// Handles 500-999.
int remoteOpenFile(const char* name, int access, int mode);
int remoteReadFile(int handle, void* buffer, int size);
int remoteWriteFile(int handle, const void* data, int size);
int remoteCloseFile(int handle);
std::int64_t remoteSeekFile(int handle, int method, std::int64_t offset);
std::int64_t remoteGetFileSize(int handle);
int remoteTruncateFile(int handle);
int remoteLockFile(int handle, std::int64_t position, std::int64_t length);
int remoteUnlockFile(int handle, std::int64_t position, std::int64_t length);
int remoteIsRegularFd(int handle);
int remoteGetFileTime(int handle, FileTime* lastWrite);

// Names beginning "@:" (sent whole).
int remoteDeleteFile(const char* name);
int remoteRenameFile(const char* from, const char* to, int deleteTarget);
int remoteMakeDirectory(const char* name);
int remoteRemoveDirectory(const char* name);
int remoteIsDirectory(const char* name);
int remoteIsRegularName(const char* name);
int remoteGetFreeSpace(const char* name, double* freeBytes);
int remoteListDirectory(const char* pattern, int kind, std::vector<DirListEntry>& entries);
int remoteSetFileTime(const char* name, FileTime lastWrite);
// The full path on the terminal's machine into out (outSize bytes; 4129 when it does not fit).
int remoteFindFullPath(const char* name, char* out, int outSize);
// Asks the terminal for the full path of name, the file open on handle,
// and keeps it with the handle until the handle closes: a name from the
// terminal's current folder names another file once that folder changes.
// 0, or the error (nothing kept).
int qualifyRemoteHandle(int handle, const char* name);
// What qualifyRemoteHandle kept for handle ("" when nothing).
const std::string& remoteHandleFullPath(int handle);
// The terminal's file dialog; the chosen name into out. Returns 0 or the error.
int remoteFileDialog(const char* deviceName, const char* initialFile, char* out, int outSize);
// MAKE_SYNC_PATH: the terminal's full directory for a drive's terminal path;
// a new heap text (delete[]) or null. Installed with setSyncPathRequester.
char* requestTerminalSyncPath(const char* terminalPath);
// CLIENTSHELL: runs a command on the terminal's machine; the terminal's result
// or 4620. windowNumber is the console window's channel number.
int remoteClientShell(int windowNumber, const char* command, int flags, int limitSeconds);

// 64-bit numbers and times as they travel.
void putBigEndian64(std::uint64_t v, std::uint8_t out[8]);
std::uint64_t getBigEndian64(const std::uint8_t in[8]);
void putBigEndianDouble(double v, std::uint8_t out[8]);
double getBigEndianDouble(const std::uint8_t in[8]);

} // namespace zq
