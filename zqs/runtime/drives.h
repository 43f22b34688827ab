// The drive table and language path names.
//
// Programs name files with language paths: a drive letter, a colon and a
// backslash path (C:\DATA\REPORT.DAT), or shorter forms completed from the
// default drive and the current directory of each drive. Each drive A-Z maps
// to a root directory of this machine (DRIVE statements) and, optionally, a
// directory on the terminal's machine. Special forms:
//   ":name"    an OS path of this machine, used as it stands
//   "@:name"   a file on the terminal's machine ("@::name" its OS path)
//   "PRN:/10", "WIN:..", "PDF:.." printer names; "OPEN:", "SAVE:", "REPLACE:" file dialogs
//   "DEBUG:n"  debugger data; "STD_OUT:" standard output
//   "NAME/DIR/n" and "NAME//10" the older slash notation
// Language paths keep their backslashes; "\" becomes "/" only when a path is
// translated to an OS path, and the translation never leaves the drive's root.
//
// Configuration interface (the DRIVE directive and its OPTIONs):
//   applyDriveStatement(letter, root, terminalPath, directory) for each DRIVE
//   statement, then applyDefaultDriveMapping() once after the file was read
//   (it maps "C:,.,.,\" when no statement succeeded and OPTION 61 is off);
//   setNoAutomaticDrives (OPTION 61), setFileNameCase (LOWER_CASE ...),
//   setNumberedDrives (S/23-DRIVES), setNameSubstitution (SUBSTITUTE table),
//   setSyncPathRequester (asks the terminal for a drive's directory there).
//   freeDriveTable() at exit.
#pragma once

#include <string>

namespace zq {

constexpr int DRIVE_COUNT = 26;
constexpr int PATH_BUFFER = 512; // language and OS paths are at most 511 characters

enum class FileNameCase { Lower, Mixed, Upper };

// ---- settings ----
void setFileNameCase(FileNameCase c);
FileNameCase fileNameCase();
void setNoAutomaticDrives(bool on); // OPTION 61
bool noAutomaticDrives();
// Nine letters for the digits 1-9 of the slash notation; 0 or -1 (4215).
int setNumberedDrives(const char* nineLetters);
// Applies the substitution table to a name in place (limit includes the NUL);
// returns nonzero when the result does not fit.
using NameSubstitution = int (*)(char* text, int limit);
void setNameSubstitution(NameSubstitution fn);
// Asks the terminal for the full directory of a drive's terminal path; returns
// a new heap text (free with delete[]) or null. Without a requester drives
// have no terminal sync path.
using SyncPathRequester = char* (*)(const char* terminalPath);
void setSyncPathRequester(SyncPathRequester fn);

// ---- the table ----
// Maps a drive (0-25): 0, or -1 with 4184 (already mapped), 4129, 9000.
int assignDrive(int drive, const char* osRoot, const char* terminalPath);
// Frees a drive's root and sync path (the drive becomes unset).
void clearDriveMapping(int drive);
// Marks an unset drive as explicitly unmapped (4215 on use).
void markDriveUnmapped(int drive);
// Replaces a mapping: clear, then assign.
int replaceDrive(int drive, const char* osRoot, const char* terminalPath);
// 0 when mapped; -1 with 4215 when the drive may not be used. Linux has no OS
// drive letters, so an unmapped drive is never available.
int checkDriveAvailable(int drive, bool probe);
// The OS root (ends with "/"), or null when unset or unmapped.
const char* driveOsRoot(int drive);
bool driveIsMarkedUnmapped(int drive);
// The terminal's directory for the drive (ends with "\"), or null.
const char* driveSyncPath(int drive);
void freeDriveTable();

void setDefaultDrive(int drive);
int getDefaultDrive();
bool defaultDriveAssigned();

// Current directory of a drive: "\" or "\DIR\SUB\" (no letter).
int setDriveDirectory(int drive, const char* directory);
int getDriveDirectory(int drive, char out[PATH_BUFFER]);
// "X:\DIR\" of the default drive.
int getCurrentDirectoryPath(char out[PATH_BUFFER]);

// One DRIVE statement's four fields ("X:", root, terminal path, directory).
// On failure the drive is left unusable; returns 0 or -1 with the error.
int applyDriveStatement(const char* letter, const char* osRoot, const char* terminalPath, const char* directory);
// After the configuration: maps "C:,.,.,\" when no statement succeeded and
// OPTION 61 is off. Returns 0 or -1.
int applyDefaultDriveMapping();
// Forgets everything (tests and a re-read configuration).
void resetDriveTable();

// ---- names ----
// Full language path of a name (substitutions, trimming, default drive and
// its current directory). out holds `limit` bytes.
int qualifyFileName(const char* name, char* out, int limit);
int qualifyFileNameLiteral(const char* name, char* out);
// The form-driven qualification with an explicit drive and current directory.
int qualifyPath(char* out, const char* name, int limit, int drive, const char* currentDirectory);
// Full language path -> OS path (never outside the drive's root).
int zqPathToOsPath(const char* languagePath, char* out, int outSize);
// Full language path -> the same file on the terminal's machine, where the
// drive maps there: "@:" + its terminal directory when the terminal gave
// one, else "@::" + the DRIVE statement's terminal path (none: ".", the
// folder the terminal runs in). Never outside that folder; 4129 when the
// result does not fit.
int zqPathToTerminalPath(const char* languagePath, char* out, int outSize);
// Refuses wildcards in a language name (600); drops one final "." of the OS name.
int validateFileName(const char* languageName, char* osName);
// zqPathToOsPath, then validateFileName unless `validate` is false; true when both pass.
bool languageToOsName(const char* languageName, char os[PATH_BUFFER], bool validate = true);
// OS path -> language path ("X:\..." under a drive root, else ":" + path).
int osPathToZqPath(const char* osPath, char out[PATH_BUFFER]);
// Copies name without trailing blanks and control characters (4129 when too long).
int copyTrimRight(char* out, const char* name, int limit);
// A directory with a final separator; ":"-paths keep their colon.
int qvuserDirSeparate(const char* directory, char out[PATH_BUFFER]);
// The file-name part of a name (points into it).
const char* fileNamePart(const char* name);
bool isPrinterName(const char* name);
bool isFileDialogName(const char* name);
bool isRemotePath(const char* name);
int isDebugName(const char* name); // 6 for "DEBUG:..." else 0
// One file-name word of a command text: quotes join, blanks and commas end it.
int parseFileNameWord(const char* text, int* used, char word[PATH_BUFFER]);
// Qualifies each name of a list in place; names that fail become empty.
void qualifyNameList(std::string* names, int count);

} // namespace zq
