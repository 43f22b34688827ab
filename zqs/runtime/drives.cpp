/*
 * Keeps one table, g, that maps drive letters to OS folders, and converts names between the
 * language form "X:\DIR\NAME", OS paths and terminal paths. A name is first completed by
 * qualifyFileName, which trims it, runs the substitution hook and fills in the default drive and
 * its directory; zqPathToOsPath or zqPathToTerminalPath then swaps the drive for its folder.
 * Conversion works only for a mapped drive, so assignDrive, applyDriveStatement or
 * applyDefaultDriveMapping has to come first. The int functions that can fail return -1, with the
 * cause left in the error slot.
 */
#include "zqs/runtime/drives.h"

#include "zqs/shared/errnums.h"
#include "zqs/shared/file_os.h"
#include "zqs/shared/hookregistry.h"
#include "zqs/shared/log.h"
#include "zqs/shared/syserr.h"
#include "zqs/shared/zqassert.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <strings.h>
#include <sys/stat.h>
#include <vector>

namespace zq {
namespace {

// Unset is a letter that is untouched or cleared; Unmapped records that a statement named it
// without mapping it. Both give a null driveOsRoot, and only driveIsMarkedUnmapped tells them
// apart.
enum class RootState { Unset, Unmapped, Mapped };

struct Drive {
    RootState state = RootState::Unset;
    std::string root;     // OS form, ends with "/"
    std::string syncPath; // terminal form, ends with "\"; empty: none
    bool hasSync = false;
    std::string terminalPath; // as the DRIVE statement gave it; empty: none
    // While this is false, getDriveDirectory reports "\" whatever directory holds.
    bool dirSet = false;
    std::string directory; // "\" or "\DIR\"
};

struct DriveTable {
    Drive drives[DRIVE_COUNT];
    int defaultDrive = 0;
    // Tells "A is the default" from "no default yet", since defaultDrive is 0 in both cases.
    bool defaultAssigned = false;
    // Once true, further DRIVE statements leave the default drive alone and the automatic C:
    // mapping is skipped.
    bool statementSucceeded = false;
    FileNameCase nameCase = FileNameCase::Lower;
    bool noAutomatic = false;
    // Indexed by digit minus 1 for the "NAME/DIR/n" notation: with the initial letters, 2 selects
    // B and 3 to 9 all select C.
    char numbered[10] = "ABCCCCCCC";
    NameSubstitution substitute = nullptr;
    SyncPathRequester syncRequester = nullptr;
};

DriveTable g;
ZQ_HOOK_SLOT(NameSubstitution, g.substitute);
ZQ_HOOK_SLOT(SyncPathRequester, g.syncRequester);

// Returns -1 so that a caller can set the error and leave in one statement.
int fail(int e)
{
    setLanguageError(e);
    return -1;
}

bool validDrive(int d) { return d >= 0 && d < DRIVE_COUNT; }

// A setting other than Lower or Upper leaves the name as it is. The casts to unsigned char are
// needed because tolower and toupper are undefined for negative char values.
void applyCase(std::string& s)
{
    if (g.nameCase == FileNameCase::Lower)
        for (auto& c : s)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    else if (g.nameCase == FileNameCase::Upper)
        for (auto& c : s)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
}

// Only the device prefix changes case: "pdf:Report" becomes "PDF:Report".
void upperBeforeColon(std::string& s)
{
    for (auto& c : s) {
        if (c == ':')
            break;
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
}

bool startsWithNoCase(const char* s, const char* prefix) { return strncasecmp(s, prefix, std::strlen(prefix)) == 0; }

// The limit includes the terminating null, so a string of limit - 1 characters still fits. On
// failure the output buffer is not touched.
int putOut(const std::string& s, char* out, int limit, int error = ERR_FILE_NAME_TOO_LONG)
{
    if (static_cast<int>(s.size()) >= limit)
        return fail(error);
    std::memcpy(out, s.c_str(), s.size() + 1);
    return 0;
}

// Segments of a backslash path after "X:", with "." dropped and ".." taking
// the segment before it; a ".." at the root only removes itself.
std::string normalizeLanguagePath(const std::string& path)
{
    // Rebuilding from the kept segments also removes doubled and trailing backslashes:
    // "C:\A\.\B\..\F\" becomes "C:\A\F".
    std::vector<std::string> parts;
    std::size_t i = 2;
    while (i <= path.size()) {
        std::size_t j = path.find('\\', i);
        if (j == std::string::npos)
            j = path.size();
        std::string seg = path.substr(i, j - i);
        if (seg == "..") {
            if (!parts.empty())
                parts.pop_back();
        } else if (!seg.empty() && seg != ".") {
            parts.push_back(seg);
        }
        i = j + 1;
    }
    std::string out = path.substr(0, 2);
    for (const auto& p : parts)
        out += "\\" + p;
    // With no segments left the result is just "C:", so the root's backslash is put back; one
    // segment already makes at least four characters.
    if (out.size() < 4)
        out += "\\";
    return out;
}

} // namespace

// ---- settings ----

void setFileNameCase(FileNameCase c) { g.nameCase = c; }
FileNameCase fileNameCase() { return g.nameCase; }
void setNoAutomaticDrives(bool on) { g.noAutomatic = on; }
bool noAutomaticDrives() { return g.noAutomatic; }
void setNameSubstitution(NameSubstitution fn) { g.substitute = fn; }
void setSyncPathRequester(SyncPathRequester fn) { g.syncRequester = fn; }

// The letters are checked in a temporary copy and stored only when all nine are valid, so a bad
// argument leaves the earlier assignment in force.
int setNumberedDrives(const char* nineLetters)
{
    if (std::strlen(nineLetters) != 9)
        return fail(ERR_INVALID_DRIVE);
    char tmp[10];
    for (int i = 0; i < 9; ++i) {
        int c = std::toupper(static_cast<unsigned char>(nineLetters[i]));
        if (c < 'A' || c > 'Z')
            return fail(ERR_INVALID_DRIVE);
        tmp[i] = static_cast<char>(c);
    }
    tmp[9] = '\0';
    std::memcpy(g.numbered, tmp, sizeof tmp);
    return 0;
}

// ---- the table ----

int assignDrive(int drive, const char* osRoot, const char* terminalPath)
{
    if (!validDrive(drive))
        return fail(ERR_INVALID_DRIVE);
    Drive& d = g.drives[drive];
    // An existing mapping is not overwritten; replaceDrive clears it first for callers that want
    // that.
    if (d.state == RootState::Mapped)
        return fail(ERR_DRIVE_ALREADY_MAPPED);
    std::string root = osRoot ? osRoot : "";
    for (auto& c : root)
        if (c == '\\')
            c = '/';
    // An empty root stands for the current folder and is stored as "./". The final slash matters
    // because zqPathToOsPath appends the first segment directly to the root.
    if (root.empty())
        root = ".";
    if (root.back() != '/')
        root += '/';
    if (root.size() > 511)
        return fail(ERR_FILE_NAME_TOO_LONG);
    // The entry is changed only after the checks above have passed, so a refused call leaves it as
    // it was. The drive's current directory is not set here.
    d.root = root;
    d.state = RootState::Mapped;
    d.hasSync = false;
    d.syncPath.clear();
    d.terminalPath = terminalPath ? terminalPath : "";
    // The requester returns an array made with new[] that is owned and freed here. A null answer
    // leaves hasSync false, and terminal paths are then built from terminalPath.
    if (g.syncRequester) {
        if (char* sync = g.syncRequester(terminalPath)) {
            d.syncPath = sync;
            d.hasSync = true;
            delete[] sync;
            // Names are put after it: a terminal that answers without the
            // final separator would join the folder's last name to theirs.
            if (d.syncPath.empty() || (d.syncPath.back() != '\\' && d.syncPath.back() != '/'))
                d.syncPath += '\\';
        }
    }
    return 0;
}

// The current directory survives this call, so a drive remapped through replaceDrive keeps it;
// freeDriveTable clears it as well.
void clearDriveMapping(int drive)
{
    if (!validDrive(drive))
        return;
    Drive& d = g.drives[drive];
    d.state = RootState::Unset;
    d.root.clear();
    d.syncPath.clear();
    d.terminalPath.clear();
    d.hasSync = false;
}

// Does nothing to a mapped drive, so a caller that wants the mark on one must clear its mapping
// first.
void markDriveUnmapped(int drive)
{
    if (validDrive(drive) && g.drives[drive].state != RootState::Mapped)
        g.drives[drive].state = RootState::Unmapped;
}

int replaceDrive(int drive, const char* osRoot, const char* terminalPath)
{
    clearDriveMapping(drive);
    return assignDrive(drive, osRoot, terminalPath);
}

int checkDriveAvailable(int drive, bool probe)
{
    if (!validDrive(drive))
        return fail(ERR_INVALID_DRIVE);
    if (g.drives[drive].state == RootState::Mapped)
        return 0;
    (void)probe;
    return fail(ERR_INVALID_DRIVE);
}

// The pointer refers to the table's own string and must not be kept across a call that clears or
// reassigns the drive.
const char* driveOsRoot(int drive)
{
    return validDrive(drive) && g.drives[drive].state == RootState::Mapped ? g.drives[drive].root.c_str() : nullptr;
}

bool driveIsMarkedUnmapped(int drive) { return validDrive(drive) && g.drives[drive].state == RootState::Unmapped; }

const char* driveSyncPath(int drive)
{
    return validDrive(drive) && g.drives[drive].hasSync ? g.drives[drive].syncPath.c_str() : nullptr;
}

// Empties the drives only: the default drive, the case setting, the numbered letters and the hooks
// stay. resetDriveTable goes further.
void freeDriveTable()
{
    for (int i = 0; i < DRIVE_COUNT; ++i) {
        clearDriveMapping(i);
        g.drives[i].dirSet = false;
        g.drives[i].directory.clear();
    }
}

// Everything returns to its initial value except the two hooks, which are carried over because
// they are installed separately from the drive settings.
void resetDriveTable()
{
    NameSubstitution sub = g.substitute;
    SyncPathRequester req = g.syncRequester;
    g = DriveTable{};
    g.substitute = sub;
    g.syncRequester = req;
}

void setDefaultDrive(int drive)
{
    if (validDrive(drive)) {
        g.defaultDrive = drive;
        g.defaultAssigned = true;
    }
}

// Asserts when no default has been chosen, so callers test defaultAssigned first and report
// ERR_INVALID_DRIVE themselves.
int getDefaultDrive()
{
    ZQ_ASSERT(g.defaultAssigned);
    return g.defaultDrive;
}

bool defaultDriveAssigned() { return g.defaultAssigned; }

// Stores the directory only after finding it on disk through the drive's root, so the drive must
// be mapped already. The argument needs its leading backslash, because driveOfFullPath accepts
// only "X:\" forms.
int setDriveDirectory(int drive, const char* directory)
{
    if (!validDrive(drive))
        return fail(ERR_INVALID_DRIVE);
    if (std::strlen(directory) >= 510)
        return fail(ERR_FILE_NAME_TOO_LONG);
    std::string lang = std::string(1, static_cast<char>('A' + drive)) + ":" + directory;
    char os[PATH_BUFFER];
    if (zqPathToOsPath(lang.c_str(), os, sizeof os) != 0)
        return -1;
    struct stat st;
    if (stat(os, &st) != 0) {
        // errno is handed over before the log call, which could change it.
        setOsError(errno);
        logOsError(10, "Getting file attributes for %s failed", os);
        return -1;
    }
    if (!S_ISDIR(st.st_mode))
        return fail(ERR_PATH_NOT_DIRECTORY);
    std::string dir = directory;
    if (dir.empty() || dir[0] != '\\')
        dir = "\\" + dir;
    // Stored with a final backslash so that a relative name can be appended directly.
    if (dir.back() != '\\')
        dir += '\\';
    if (dir.size() >= PATH_BUFFER)
        return fail(ERR_FILE_NAME_TOO_LONG);
    g.drives[drive].directory = dir;
    g.drives[drive].dirSet = true;
    return 0;
}

// Case is applied on each read and not when storing, so a later change of the case setting also
// affects directories set before it. A valid but unmapped drive yields its stored directory or
// "\".
int getDriveDirectory(int drive, char out[PATH_BUFFER])
{
    if (!validDrive(drive))
        return fail(ERR_INVALID_DRIVE);
    std::string dir = g.drives[drive].dirSet ? g.drives[drive].directory : "\\";
    applyCase(dir);
    return putOut(dir, out, PATH_BUFFER);
}

int getCurrentDirectoryPath(char out[PATH_BUFFER])
{
    // The configuration may leave no drive at all (OPTION 61 without DRIVE
    // statements): that is the user's error, not an internal one.
    if (!g.defaultAssigned)
        return fail(ERR_INVALID_DRIVE);
    int drive = getDefaultDrive();
    char dir[PATH_BUFFER];
    if (getDriveDirectory(drive, dir) != 0)
        return -1;
    std::string letter(1, static_cast<char>('A' + drive));
    if (g.nameCase == FileNameCase::Lower)
        letter[0] = static_cast<char>(std::tolower(letter[0]));
    return putOut(letter + ":" + dir, out, PATH_BUFFER);
}

// Maps the drive and sets its directory as one unit: if either fails, the letter ends up cleared
// and marked unmapped.
int applyDriveStatement(const char* letter, const char* osRoot, const char* terminalPath, const char* directory)
{
    if (!letter || std::strlen(letter) != 2 || letter[1] != ':' || !std::isalpha(static_cast<unsigned char>(letter[0])))
        return fail(ERR_INVALID_DRIVE);
    int drive = std::toupper(static_cast<unsigned char>(letter[0])) - 'A';
    markDriveUnmapped(drive);
    // Until a statement has succeeded, each one moves the default to its own drive, even if it
    // then fails. After D: succeeds, a statement for E: leaves D: as the default.
    if (!g.statementSucceeded)
        setDefaultDrive(drive);
    if (assignDrive(drive, osRoot, terminalPath) == 0) {
        // The root must be in place first, because qualifying the name below reads this drive's
        // directory to complete a relative one.
        g.drives[drive].directory = "\\";
        g.drives[drive].dirSet = true;
        std::string name = std::string(letter) + (directory ? directory : "");
        char full[PATH_BUFFER];
        // This drive stands in as the default only while its directory is qualified; both fields
        // are put back whatever the outcome.
        int saveDefault = g.defaultDrive;
        bool saveAssigned = g.defaultAssigned;
        setDefaultDrive(drive);
        int r = qualifyFileName(name.c_str(), full, PATH_BUFFER);
        g.defaultDrive = saveDefault;
        g.defaultAssigned = saveAssigned;
        // For "D:" and "data", full is "D:\data" and full + 2 passes "\data".
        if (r == 0 && setDriveDirectory(drive, full + 2) == 0) {
            g.statementSucceeded = true;
            return 0;
        }
    }
    // The error is saved across the clean-up so that the caller sees the cause of the failure.
    // Clearing comes before marking, since markDriveUnmapped ignores a mapped drive.
    std::uint32_t keep = lastErrorSlot();
    clearDriveMapping(drive);
    markDriveUnmapped(drive);
    setLastErrorSlot(keep);
    return -1;
}

// Must run after the DRIVE statements: it maps C: to the current folder only if none of them
// succeeded and automatic drives are allowed.
int applyDefaultDriveMapping()
{
    if (g.statementSucceeded || g.noAutomatic)
        return 0;
    return applyDriveStatement("C:", ".", ".", "\\");
}

// ---- names ----

bool isPrinterName(const char* name)
{
    return startsWithNoCase(name, "PRN:") || startsWithNoCase(name, "WIN:") || startsWithNoCase(name, "PREVIEW:") ||
           startsWithNoCase(name, "DIRECT:") || startsWithNoCase(name, "PDF:");
}

bool isFileDialogName(const char* name)
{
    return startsWithNoCase(name, "OPEN:") || startsWithNoCase(name, "SAVE:") || startsWithNoCase(name, "REPLACE:");
}

bool isRemotePath(const char* name) { return name[0] == '@' && name[1] == ':'; }

// Returns the length of the prefix, so the result serves both as a test and as the offset of the
// text after "DEBUG:".
int isDebugName(const char* name) { return startsWithNoCase(name, "DEBUG:") ? 6 : 0; }

// Trims blanks and control characters, that is, bytes up to 32. The copy uses memmove because
// qualifyFileName trims its work buffer onto itself.
int copyTrimRight(char* out, const char* name, int limit)
{
    std::size_t n = std::strlen(name);
    while (n > 0 && static_cast<unsigned char>(name[n - 1]) <= 32)
        --n;
    if (static_cast<int>(n) >= limit)
        return fail(ERR_FILE_NAME_TOO_LONG);
    std::memmove(out, name, n);
    out[n] = '\0';
    return 0;
}

// Completes a name from the given drive and directory. The forms are tried in a fixed order, and
// the first match decides. The result is an "X:\..." path, an OS path marked by a leading ":", a
// terminal name, or a device name with its prefix in upper case.
int qualifyPath(char* out, const char* nameIn, int limit, int drive, const char* currentDirectory)
{
    std::string name = nameIn;
    // 1. OS paths and terminal names stand as they are.
    if (name[0] == ':' || isRemotePath(name.c_str()))
        return putOut(name, out, limit);
    // 2. A colon at position 2 or later: a device name or an OS path.
    std::size_t colon = name.find(':');
    // A colon at index 1 is left for the drive letter case below.
    if (colon != std::string::npos && colon >= 2) {
        if (isPrinterName(name.c_str())) {
            // A bare "PDF:" is completed to "PDF:/", while any other printer name without a slash
            // is an error.
            if (strcasecmp(name.c_str(), "PDF:") == 0) {
                if (limit > 10)
                    name += "/";
            } else if (name.find('/') == std::string::npos) {
                return fail(ERR_PRINTER_NAME);
            }
            upperBeforeColon(name);
            return putOut(name, out, limit);
        }
        if (isFileDialogName(name.c_str()) || isDebugName(name.c_str()) || isStdOutName(name.c_str())) {
            upperBeforeColon(name);
            return putOut(name, out, limit);
        }
        // What remains is taken as an OS path: under the Lower setting "AB:C" becomes ":ab:c".
        applyCase(name);
        return putOut(":" + name, out, limit);
    }
    // 3. Case; UNC names are OS paths.
    applyCase(name);
    if (name.size() >= 2 && name[0] == '\\' && name[1] == '\\')
        return putOut(":" + name, out, limit);

    std::string curDir = currentDirectory && *currentDirectory ? currentDirectory : "\\";
    std::string rest;
    std::size_t slash = name.find('/');
    if (slash != std::string::npos) {
        // 4. The slash notation.
        std::string base = name.substr(0, slash);
        std::string tail = name.substr(slash);
        // These endings are tested before the drive digit, where the two characters of "10" would
        // be refused. "LP//10" gives "PRN:" and at most eight characters of the base.
        if (tail == "//10")
            return putOut("PRN:" + base.substr(0, 8), out, limit);
        if (tail == "//11")
            return putOut(":AUX:", out, limit);
        std::string dir = name.substr(slash + 1);
        std::size_t second = dir.find('/');
        if (second != std::string::npos) {
            std::string digit = dir.substr(second + 1);
            dir = dir.substr(0, second);
            if (digit.size() != 1 || digit[0] < '1' || digit[0] > '9')
                return fail(ERR_INVALID_DRIVE);
            // For "prog/data/3" the digit picks numbered[2], initially C, and the result is
            // "C:\data\prog". With "prog//3" the folder is empty, so C's current directory is
            // used.
            drive = g.numbered[digit[0] - '1'] - 'A';
            char cd[PATH_BUFFER];
            if (getDriveDirectory(drive, cd) != 0)
                return -1;
            curDir = cd;
        }
        // Leading backslashes go because the folder is put in front of the base. Only a folder
        // that itself starts with a backslash makes the path absolute.
        while (!base.empty() && base[0] == '\\')
            base.erase(0, 1);
        if (dir.empty())
            rest = base;
        else
            rest = dir + (dir.back() == '\\' ? "" : "\\") + base;
    } else if (name.size() >= 2 && name[1] == ':') {
        // 5. An explicit drive.
        int c = std::toupper(static_cast<unsigned char>(name[0]));
        if (c < 'A' || c > 'Z')
            return fail(ERR_INVALID_DRIVE);
        drive = c - 'A';
        // The directory passed in belongs to the default drive, so a named drive needs its own:
        // "D:F" with D at "\WORK\" gives "D:\WORK\F", subject to the case setting.
        char cd[PATH_BUFFER];
        if (getDriveDirectory(drive, cd) != 0)
            return -1;
        curDir = cd;
        rest = name.substr(2);
    } else {
        rest = name;
    }
    // 6. Absolute or relative to the current directory.
    std::string dir;
    if (!rest.empty() && rest[0] == '\\') {
        dir = "\\";
        rest.erase(0, 1);
    } else {
        dir = curDir;
        if (dir.empty() || dir[0] != '\\')
            dir = "\\" + dir;
        if (dir.back() != '\\')
            dir += '\\';
    }
    // 7. Put together and normalise.
    std::string result = std::string(1, static_cast<char>('A' + drive)) + ":" + dir + rest;
    // Length is checked before normalising, so an overlong path is refused even if removing ".."
    // would have made it fit.
    if (static_cast<int>(result.size()) >= limit)
        return fail(ERR_FILE_NAME_TOO_LONG);
    return putOut(normalizeLanguagePath(result), out, limit);
}

int qualifyFileName(const char* name, char* out, int limit)
{
    // The cap matches the size of work, because the substitution hook edits that buffer and is
    // told this limit.
    if (limit > PATH_BUFFER * 2)
        limit = PATH_BUFFER * 2;
    char work[PATH_BUFFER * 2];
    if (copyTrimRight(work, name, limit) != 0)
        return -1;
    // Names starting with ":" or "@::" bypass substitution, so their characters are taken
    // literally.
    bool literal = work[0] == ':' || strncasecmp(work, "@::", 3) == 0;
    if (!literal && g.substitute) {
        if (g.substitute(work, limit) != 0)
            return fail(ERR_SUBSTITUTION_FAILED);
        // Forces an end within the limit whatever the hook wrote; the second trim removes blanks
        // that substitution may have left at the end.
        work[limit - 1] = '\0';
        if (copyTrimRight(work, work, limit) != 0)
            return -1;
    }
    // Required for every name, even an OS path that does not use the drive.
    if (!g.defaultAssigned)
        return fail(ERR_INVALID_DRIVE);
    int drive = getDefaultDrive();
    char cd[PATH_BUFFER];
    if (getDriveDirectory(drive, cd) != 0)
        return -1;
    return qualifyPath(out, work, limit, drive, cd);
}

// Works like qualifyFileName without the substitution step. The output must have room for
// PATH_BUFFER characters.
int qualifyFileNameLiteral(const char* name, char* out)
{
    char work[PATH_BUFFER];
    if (copyTrimRight(work, name, PATH_BUFFER) != 0)
        return -1;
    if (!g.defaultAssigned)
        return fail(ERR_INVALID_DRIVE);
    int drive = getDefaultDrive();
    char cd[PATH_BUFFER];
    if (getDriveDirectory(drive, cd) != 0)
        return -1;
    return qualifyPath(out, work, PATH_BUFFER, drive, cd);
}

namespace {

// The segments of a path below its drive's root, resolved one by one so
// that ".." (or a "/" that becomes a separator) can never climb above it.
std::vector<std::string> segmentsBelowRoot(const char* p)
{
    // "A\..\..\B" yields just "B", since a ".." with nothing before it is dropped.
    std::vector<std::string> parts;
    while (*p) {
        const char* q = p;
        while (*q && *q != '\\' && *q != '/')
            ++q;
        std::string seg(p, q - p);
        if (seg == "..") {
            if (!parts.empty())
                parts.pop_back();
        } else if (!seg.empty() && seg != ".") {
            parts.push_back(seg);
        }
        p = *q ? q + 1 : q;
    }
    return parts;
}

// The drive of a full language path ("X:\..."), or -1 with the error.
int driveOfFullPath(const char* lang)
{
    int c = std::toupper(static_cast<unsigned char>(lang[0]));
    if (c < 'A' || c > 'Z' || lang[1] != ':' || lang[2] != '\\')
        return fail(ERR_INVALID_DRIVE); // not a qualified name
    const int drive = c - 'A';
    if (!driveOsRoot(drive)) {
        checkDriveAvailable(drive, false);
        return fail(ERR_INVALID_DRIVE);
    }
    return drive;
}

} // namespace

// Names that need no drive are settled first: an empty name stays empty, ":/tmp/a" becomes
// "/tmp/a", and standard output names pass unchanged. Printer, terminal, debug and dialog names
// have no OS path and fail with their own errors.
int zqPathToOsPath(const char* lang, char* out, int outSize)
{
    if (outSize < 1)
        return fail(ERR_FILE_NAME_TOO_LONG);
    if (!lang[0]) {
        out[0] = '\0';
        return 0;
    }
    if (lang[0] == ':')
        return putOut(lang + 1, out, outSize);
    if (isStdOutName(lang))
        return putOut(lang, out, outSize);
    if (isPrinterName(lang))
        return fail(ERR_FILE_NOT_FOUND);
    if (isRemotePath(lang) || isDebugName(lang) || isFileDialogName(lang))
        return fail(ERR_NOT_ALLOWED_HERE);
    const int drive = driveOfFullPath(lang);
    if (drive < 0)
        return -1;
    const char* root = driveOsRoot(drive);
    // driveOfFullPath has confirmed the "X:\" prefix, so skipping three characters stays within
    // the string.
    const std::vector<std::string> parts = segmentsBelowRoot(lang + 3);
    std::string os = root;
    if (parts.empty()) {
        if (os.size() > 1)
            os.pop_back(); // "/srv/data/" -> "/srv/data"; "/" stays
    } else {
        // The root already ends in a slash, so separators start at the second segment: root
        // "/srv/data/" and "C:\a\b" give "/srv/data/a/b".
        for (std::size_t i = 0; i < parts.size(); ++i)
            os += (i ? "/" : "") + parts[i];
    }
    return putOut(os, out, outSize);
}

int zqPathToTerminalPath(const char* lang, char* out, int outSize)
{
    const int drive = driveOfFullPath(lang);
    if (drive < 0)
        return -1;
    const std::vector<std::string> parts = segmentsBelowRoot(lang + 3);
    const Drive& d = g.drives[drive];
    std::string name;
    // With a sync path of "D:\work\", "C:\a\b" becomes "@:D:\work\a\b". Without one, a
    // terminalPath of "data" gives "@::data/a/b", with forward slashes.
    if (d.hasSync) {
        // The terminal's own full form of the folder: it translates it.
        name = "@:" + d.syncPath;
        for (std::size_t i = 0; i < parts.size(); ++i)
            name += (i ? "\\" : "") + parts[i];
    } else {
        // A folder of the terminal's machine as written, a relative one
        // under the folder the terminal runs in (as "." is the
        // interpreter's for an OS root).
        std::string folder = d.terminalPath.empty() ? std::string(".") : d.terminalPath;
        std::replace(folder.begin(), folder.end(), '\\', '/');
        if (folder.back() != '/')
            folder += '/';
        name = "@::" + folder;
        for (std::size_t i = 0; i < parts.size(); ++i)
            name += (i ? "/" : "") + parts[i];
    }
    return putOut(name, out, outSize);
}

// Wildcards are refused in the language name, while the OS name is edited in place. Names starting
// with ":" skip both steps.
int validateFileName(const char* languageName, char* osName)
{
    if (languageName[0] == ':')
        return 0;
    if (std::strpbrk(languageName, "?*"))
        return fail(ERR_SUBSTITUTION_FAILED);
    std::size_t n = std::strlen(osName);
    // Cuts one final dot, so "/srv/abc." becomes "/srv/abc". The tests on the character before it
    // keep "." and ".." segments whole.
    if (n >= 2 && osName[n - 1] == '.' && osName[n - 2] != '.' && osName[n - 2] != '/')
        osName[n - 1] = '\0';
    return 0;
}

bool languageToOsName(const char* languageName, char os[PATH_BUFFER], bool validate)
{
    if (zqPathToOsPath(languageName, os, PATH_BUFFER) != 0)
        return false;
    return !validate || validateFileName(languageName, os) == 0;
}

int osPathToZqPath(const char* osPath, char out[PATH_BUFFER])
{
    char full[PATH_BUFFER];
    if (getOsFullPath(osPath, full, sizeof full) != 0)
        return -1;
    std::string f = full;
    // Drives are tried from A upwards and the first root containing the path wins, even if a later
    // drive has a deeper matching root.
    for (int d = 0; d < DRIVE_COUNT; ++d) {
        const char* root = driveOsRoot(d);
        if (!root)
            continue;
        char rootFull[PATH_BUFFER];
        // Roots may be relative, such as "./", so they are expanded the same way as the path
        // before comparing.
        if (getOsFullPath(root, rootFull, sizeof rootFull) != 0)
            return -1;
        std::string r = rootFull;
        std::string rest;
        if (f == r) {
            rest = "";
        } else if (r == "/" && f.size() > 1) {
            // Root "/" needs its own case: the test below looks for a slash right after the root,
            // and in "/srv" that position holds "s".
            rest = f.substr(1);
        } else if (f.size() > r.size() && f.compare(0, r.size(), r) == 0 && f[r.size()] == '/') {
            // Requiring a slash after the root keeps "/srv2/a" from matching root "/srv".
            rest = f.substr(r.size() + 1);
        } else {
            continue;
        }
        for (auto& c : rest)
            if (c == '/')
                c = '\\';
        return putOut(std::string(1, static_cast<char>('A' + d)) + ":\\" + rest, out, PATH_BUFFER, ERR_INVALID_DRIVE);
    }
    // A path under no mapped drive is returned as given, not in its expanded form, with ":"
    // marking it as an OS path.
    return putOut(std::string(":") + osPath, out, PATH_BUFFER, ERR_INVALID_DRIVE);
}

int qvuserDirSeparate(const char* directory, char out[PATH_BUFFER])
{
    if (directory[0] == ':') {
        char tmp[PATH_BUFFER];
        // The limit is one less to leave room for the colon that is put back in front.
        if (appendDirSeparator(directory + 1, tmp, PATH_BUFFER - 1) != 0)
            return -1;
        return putOut(std::string(":") + tmp, out, PATH_BUFFER);
    }
    std::string d = directory;
    if (d.empty() || d.back() != '\\')
        d += '\\';
    return putOut(d, out, PATH_BUFFER);
}

// Returns a pointer into the argument, at an empty string when the name ends in a separator. A
// forward slash separates only in ":" and "@:" names; a drive prefix without a backslash is kept,
// so "C:F" comes back whole.
const char* fileNamePart(const char* name)
{
    const char* start = name;
    bool slashes = false;
    if (name[0] == ':') {
        start = name + 1;
        slashes = true;
    } else if (isRemotePath(name)) {
        start = name + 2;
        slashes = true;
    }
    const char* last = start;
    for (const char* p = start; *p; ++p)
        if (*p == '\\' || (slashes && *p == '/'))
            last = p + 1;
    return last;
}

// Reads up to a blank, control character or comma outside quotes and drops the quotes, which may
// enclose just part of the word: "MY DIR"\A,B gives MY DIR\A and used stops at the comma. The
// other kind of quote is ordinary text inside a quoted part. On failure neither output is written.
int parseFileNameWord(const char* text, int* used, char word[PATH_BUFFER])
{
    std::string w;
    const char* p = text;
    char quote = 0;
    while (*p) {
        if (quote) {
            if (*p == quote) {
                quote = 0;
                ++p;
                continue;
            }
        } else {
            if (static_cast<unsigned char>(*p) < '!' || *p == ',')
                break;
            if (*p == '"' || *p == '\'') {
                quote = *p++;
                continue;
            }
        }
        w += *p++;
        if (w.size() > 511)
            return fail(ERR_FILE_NAME_TOO_LONG);
    }
    if (quote)
        return fail(ERR_MISSING_QUOTE);
    *used = static_cast<int>(p - text);
    std::memcpy(word, w.c_str(), w.size() + 1);
    return 0;
}

// A name that cannot be qualified becomes empty instead of stopping the loop, so the positions of
// the others are kept and callers must expect empty entries.
void qualifyNameList(std::string* names, int count)
{
    for (int i = 0; i < count; ++i) {
        if (names[i].empty())
            continue;
        char full[PATH_BUFFER];
        names[i] = qualifyFileName(names[i].c_str(), full, PATH_BUFFER) == 0 ? full : "";
    }
}

} // namespace zq
