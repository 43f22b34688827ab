/*
 * Implements the two commands that feed program text back through a work file: EDIT hands the
 * current program to an outside editor, MERGE brings in lines of another program. EDIT lists the
 * program to a file, starts the editor, then compares a fresh listing with the edited file and
 * writes just the differences to a work file opened as a procedure. MERGE runs in two stages, the
 * first of which only rewrites the command so that it comes back with a work file as its target.
 * One static EditState links starting an edit to applying it later, so editCommand has to set the
 * path before applyEditedProgram can read it.
 */
#include "zqs/server/editcmd.h"

#include "zqs/compiler/lines.h"
#include "zqs/files/oscmd.h"
#include "zqs/link/stubs.h"
#include "zqs/runtime/config.h"
#include "zqs/runtime/drives.h"
#include "zqs/runtime/interp.h"
#include "zqs/runtime/pcb.h"
#include "zqs/runtime/session.h"
#include "zqs/runtime/utils.h"
#include "zqs/server/cmdoutput.h"
#include "zqs/server/listcmd.h"
#include "zqs/server/loadsave.h"
#include "zqs/server/proccmds.h"
#include "zqs/shared/errnums.h"
#include "zqs/shared/file_os.h"
#include "zqs/shared/log.h"
#include "zqs/shared/syserr.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <unistd.h>
#include <vector>

namespace zq {

namespace {

constexpr int MAX_LINE_NUMBER = 99999;
constexpr int EDIT_LINE_MAX = 2000;
constexpr int EDITOR_COMMAND_MAX = 1535;
constexpr int EDIT_FILE_OPTION = 73;
constexpr const char* NEW_PROGRAM_EDIT_NAME = "MySpace";

// One instance serves the whole process, so a second EDIT overwrites the path and flags of the one
// before it.
struct EditState {
    bool pending = false;
    bool hadLines = false;
    bool createdFile = false; // EDIT wrote the edit file itself
    std::string osPath;       // the edit file
};

EditState& editState()
{
    static EditState s;
    return s;
}

std::string upperCopy(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Keeps a failure from being reported as 0, which the callers here take as success, when no error
// was recorded.
int lastErrorOr(int fallback)
{
    const int e = getLastZqError();
    return e != 0 ? e : fallback;
}

// Lines of a text file: trailing blanks and control characters removed,
// empty lines skipped, at most EDIT_LINE_MAX characters each.
bool readTextLines(const std::string& osPath, std::vector<std::string>& out)
{
    std::ifstream in(osPath, std::ios::binary);
    if (!in)
        return false;
    std::string line;
    while (std::getline(in, line)) {
        // The comparison covers carriage returns and tabs too, so a file saved with CR LF line
        // ends compares equal to a listing with plain LF.
        while (!line.empty() && static_cast<unsigned char>(line.back()) <= ' ')
            line.pop_back();
        if (line.size() > EDIT_LINE_MAX)
            line.resize(EDIT_LINE_MAX);
        if (!line.empty())
            out.push_back(line);
    }
    return true;
}

// The line number a text line begins with: 0 and the number, 1154 for none,
// 434 above 99999.
int leadingNumber(const std::string& line, int& number)
{
    std::size_t p = 0;
    while (p < line.size() && line[p] == ' ')
        ++p;
    long value = 0;
    std::size_t q = p;
    while (q < line.size() && std::isdigit(static_cast<unsigned char>(line[q]))) {
        // Digits stop being added once the value passes 99999, so it can't exceed 999999 and a
        // long run of digits can't overflow; the loop still steps over the remaining digits.
        // Leading zeros are harmless: "0010" gives 10.
        if (value <= MAX_LINE_NUMBER)
            value = value * 10 + (line[q] - '0');
        ++q;
    }
    if (q == p)
        return ERR_EDIT_LINE_UNNUMBERED;
    if (value > MAX_LINE_NUMBER)
        return ERR_EDIT_LINE_NUMBER;
    number = static_cast<int>(value);
    return 0;
}

bool writeText(int fd, const std::string& text)
{
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        // A write that returns 0 counts as failure, since repeating it could loop for ever; short
        // writes just continue from done.
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Lists the whole current program into a file given by its OS path.
int listProgramInto(const std::string& osPath)
{
    // The position refers to the argument built here, not to anything the user typed, so it is
    // dropped.
    int errorPos = 0;
    return listCommand(">:" + osPath, errorPos);
}

// The edit file's OS path for the current program: 0, or the error.
int editFilePath(std::string& osPath)
{
    const PCB* pc = t.curpcb;
    // A program name equal to the version text is treated like no program at all, and the edit
    // file then gets the fixed name.
    std::string name = pc && std::strcmp(pc->progname, versionText().c_str()) != 0 ? pc->progname
                                                                                     : NEW_PROGRAM_EDIT_NAME;
    name = stripProgramExtension(name);
    char file[PATH_BUFFER + 32];
    if (configSettings().options[EDIT_FILE_OPTION])
        std::snprintf(file, sizeof file, "%s-%i.zqs", name.c_str(), sessionWsid());
    else
        std::snprintf(file, sizeof file, "%s.zqs", name.c_str());
    // The buffer is 32 bytes larger than PATH_BUFFER so that an overlong name is still seen here
    // as too long instead of being cut to a length that passes. With the option on, program Prog
    // in session 5 gives "Prog-5.zqs".
    if (std::strlen(file) >= PATH_BUFFER)
        return ERR_FILE_NAME_TOO_LONG;
    char full[PATH_BUFFER];
    if (qualifyFileName(file, full, PATH_BUFFER) != 0)
        return lastErrorOr(ERR_FILE_NAME_TOO_LONG);
    char os[PATH_BUFFER];
    if (!languageToOsName(full, os))
        return lastErrorOr(ERR_FILE_NOT_FOUND);
    // The editor gets the full path, whatever its own directory.
    char absolute[PATH_BUFFER];
    if (getOsFullPath(os, absolute, sizeof absolute) != 0 || std::strlen(absolute) + 2 >= PATH_BUFFER)
        return ERR_FILE_NAME_TOO_LONG;
    osPath = absolute;
    return 0;
}

// Starts the editor on the file: its program and the path as two words of
// an argument vector, no shell in between.
int startEditor(const std::string& osPath, bool wait)
{
    std::string editor = configSettings().editor;
    if (!editor.empty() && editor[0] == ':')
        editor.erase(0, 1);
    // Quotes would end the path's word early; such a path is refused.
    if (osPath.find_first_of("\"'") != std::string::npos || editor.find_first_of("\"'") != std::string::npos)
        return ERR_ILLEGAL_PARAMETER;
    const std::string command = "\"" + editor + "\" \"" + osPath + "\"";
    if (static_cast<int>(command.size()) > EDITOR_COMMAND_MAX)
        return ERR_FILE_NAME_TOO_LONG;
    logMessage(6, "Starting the editor: %s", command.c_str());
    return runShellCommand(command.c_str(), SHELL_DIRECT | SHELL_OWN_LIMIT | (wait ? 0 : SHELL_NO_WAIT), -1);
}

} // namespace

// Tries the numbers 1 to 999 until a file can be created. On success the file exists, empty and
// closed, which reserves the name; the caller must then use or remove it.
int makeSessionWorkFile(const char* suffix, std::string& osPath)
{
    const std::string tag = server::formatSessionFileTag(sessionWsid(), sessionNumber(), server::fieldsConfig().loginName,
                                                 configSettings().loginNamesInFileNames);
    for (int n = 1; n < 1000; ++n) {
        const std::string name = server::makeWorkFileName("", tag, n, suffix);
        const int fd = createWorkFile(name.c_str(), osPath);
        if (fd >= 0) {
            ::close(fd);
            return 0;
        }
        // Only a name already taken is worth another number; any other failure would just repeat,
        // so it ends the search.
        if (lastOsErrno() != EEXIST)
            return lastErrorOr(ERR_FILE_NOT_FOUND);
    }
    return ERR_FILE_EXISTS;
}

namespace {

// The lines of the named program go through the work file into line entry.
int mergeSecondStage(const std::string& args, const std::string& workFile, int& errorPos)
{
    const std::size_t lt = args.find('<');
    const std::string list = lt == std::string::npos ? args : args.substr(lt);
    if (int e = listCommand(list, errorPos); e != 0) {
        // listCommand counts from the '<' it was given, so the offset of that '<' is added to
        // point into the full argument text.
        errorPos += static_cast<int>(lt == std::string::npos ? 0 : lt);
        return e;
    }
    return openWorkProcedure(workFile.c_str(), true);
}

} // namespace

// Without a '>' this is the first stage: it returns, in replacement, a new command line ending in
// " >:" and a fresh work file, and sets newLine. That line has a '>' in it, so when it is run as a
// MERGE it takes the branch to mergeSecondStage. For example, "Prog ADD 500" becomes "MERGE <Prog
// #500 >:" plus the work file's path.
int mergeCommand(const std::string& args, std::string& replacement, bool& newLine, int& errorPos)
{
    errorPos = 0;
    newLine = false;
    if (const std::size_t gt = args.find('>'); gt != std::string::npos) {
        // Only a work file of this session is listed into, run and removed.
        std::string path = args.substr(args.rfind('>') + 1);
        while (!path.empty() && path.front() == ' ')
            path.erase(0, 1);
        const std::string& folder = sessionWorkFolder();
        // The length folder.size() + 2 covers the leading ':' and the closing '/', so a sibling
        // folder whose name merely starts the same does not match. Refusing "/.." keeps the path
        // from climbing out after the prefix has matched.
        if (folder.empty() || path.compare(0, folder.size() + 2, ":" + folder + "/") != 0 ||
            path.find("/..") != std::string::npos) {
            errorPos = static_cast<int>(gt);
            return ERR_SYNTAX;
        }
        return mergeSecondStage(args, path.substr(1), errorPos);
    }
    std::size_t p = args.find_first_not_of(' ');
    if (p == std::string::npos)
        return ERR_FILE_SPEC_MISSING;
    std::size_t nameEnd = p;
    // The closing quote must be the same character as the opening one, and both quotes stay in the
    // name that is passed on.
    if (args[p] == '"' || args[p] == '\'') {
        nameEnd = args.find(args[p], p + 1);
        if (nameEnd == std::string::npos) {
            errorPos = static_cast<int>(p);
            return ERR_SYNTAX;
        }
        ++nameEnd;
    } else {
        while (nameEnd < args.size() && args[nameEnd] != ' ' && args[nameEnd] != ',')
            ++nameEnd;
    }
    std::string line = "MERGE <" + args.substr(p, nameEnd - p);
    std::string rest;
    for (std::size_t q = nameEnd; q < args.size();) {
        while (q < args.size() && (args[q] == ' ' || args[q] == ','))
            ++q;
        std::size_t end = q;
        while (end < args.size() && args[end] != ' ' && args[end] != ',')
            ++end;
        // Only reached with nothing left but separators, so trailing blanks or commas are
        // accepted.
        if (end == q)
            break;
        std::string word = args.substr(q, end - q);
        if (word[0] == '-')
            word.erase(0, 1);
        if (upperCopy(word) == "ADD")
            word.clear();
        rest += word;
        q = end;
    }
    if (!rest.empty() && rest.find_first_not_of("0123456789") != std::string::npos) {
        errorPos = static_cast<int>(nameEnd);
        return ERR_SYNTAX;
    }
    // ADD was emptied out of rest above, so it is looked for again in the original text. ADD
    // without a number still yields a bare " #", as in "MERGE <Prog #".
    const std::string up = upperCopy(args.substr(nameEnd));
    if (!rest.empty() || up.find("ADD") != std::string::npos)
        line += " #" + rest;
    std::string work;
    if (int e = makeSessionWorkFile(".$$$", work); e != 0)
        return e;
    replacement = line + " >:" + work;
    newLine = true;
    return 0;
}

int editCommand(const std::string& args, int& errorPos)
{
    errorPos = 0;
    EditState& s = editState();
    const ConfigSettings& config = configSettings();
    if (config.editor.empty())
        return ERR_BAD_ON_CONDITION; // no editor configured
    std::size_t p = args.find_first_not_of(' ');
    bool keepFile = false, applyOnly = false;
    if (p != std::string::npos && args[p] == '-') {
        keepFile = true;
        p = args.find_first_not_of(' ', p + 1);
    }
    if (p != std::string::npos && args[p] == '~') {
        applyOnly = true;
        p = args.find_first_not_of(' ', p + 1);
    }
    // Loading comes before editFilePath because the edit file is named after the program that is
    // current by then.
    if (p != std::string::npos) {
        int loadPos = 0;
        if (int e = loadCommand(args.substr(p), loadPos); e != 0) {
            errorPos = static_cast<int>(p) + loadPos;
            return e;
        }
    }
    std::string path;
    if (int e = editFilePath(path); e != 0)
        return e;
    closeAllProcedureLevels();
    s.pending = false;
    s.osPath = path;
    s.hadLines = t.curpcb && firstLineIndex(*t.curpcb) >= 0;
    if (!keepFile && !applyOnly) {
        if (s.hadLines) {
            if (int e = listProgramInto(path); e != 0)
                return e;
        } else {
            // With no lines to list, the editor still gets an empty file, and O_TRUNC clears text
            // left from an earlier edit. O_NOFOLLOW makes the open fail if the name is a symbolic
            // link.
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
            if (fd < 0) {
                setOsError(errno);
                return lastErrorOr(ERR_FILE_NOT_FOUND);
            }
            ::close(fd);
        }
        s.createdFile = true;
    } else if (!applyOnly) {
        // With '-' the existing file is edited as it stands, so it must not be removed afterwards.
        // With '~' neither branch runs, and createdFile keeps the value set by the earlier EDIT.
        s.createdFile = false;
    }
    if (applyOnly)
        return applyEditedProgram();
    const bool wait = config.editorNoWait;
    if (int e = startEditor(path, wait); e != 0)
        return e;
    if (wait)
        return applyEditedProgram();
    writeConsoleLine("Press Enter when editing is complete...");
    // Set only after the editor has started without being waited for; the edit is then finished by
    // a later call to applyEditedProgram.
    s.pending = true;
    return 0;
}

// Walks both texts in number order and collects the entry lines that turn listed into edited;
// listed must be ascending, while edited may be in any order because the map sorts it. Listed 10
// A, 20 B, 30 C against edited 10 A, 25 D, 30 X gives "del 20", "25 D", "30 X". An empty edited
// text deletes every numbered listed line.
int editedLineChanges(const std::vector<std::string>& listed, const std::vector<std::string>& edited,
                      std::string& changes)
{
    changes.clear();
    // Holds pointers into edited, which must stay unchanged while the map is in use. All edited
    // lines are checked before any change is written, so an error leaves changes empty.
    std::map<int, const std::string*> byNumber;
    for (const std::string& line : edited) {
        int number = 0;
        if (int e = leadingNumber(line, number); e != 0)
            return e;
        if (!byNumber.emplace(number, &line).second)
            return ERR_EDIT_DUPLICATE_LINE;
    }
    auto next = byNumber.begin();
    for (const std::string& line : listed) {
        int n = 0;
        if (leadingNumber(line, n) != 0)
            continue;
        // Edited numbers below the current listed one have no counterpart in the program, so they
        // are new lines.
        for (; next != byNumber.end() && next->first < n; ++next)
            changes += *next->second + "\n";
        if (next == byNumber.end() || next->first != n) {
            changes += "del " + std::to_string(n) + "\n";
            continue;
        }
        if (*next->second != line)
            changes += *next->second + "\n";
        ++next;
    }
    for (; next != byNumber.end(); ++next)
        changes += *next->second + "\n";
    return 0;
}

bool editPending() { return editState().pending; }
// Drops only the waiting state; the path and createdFile remain.
void clearEditPending() { editState().pending = false; }

// Can run straight after the editor or much later, and clears pending first, so a failed attempt
// is not left waiting. It fails if no EDIT has set a path yet.
int applyEditedProgram()
{
    EditState& s = editState();
    s.pending = false;
    if (s.osPath.empty())
        return ERR_FILE_NOT_FOUND;
    std::vector<std::string> edited;
    if (!readTextLines(s.osPath, edited)) {
        setOsError(errno);
        return lastErrorOr(ERR_FILE_NOT_FOUND);
    }
    // Looked up again instead of taken from hadLines, since the program may have changed while the
    // editor was open.
    const bool hadLines = t.curpcb && firstLineIndex(*t.curpcb) >= 0;
    std::vector<std::string> old;
    if (hadLines) {
        std::string listing;
        if (int e = makeSessionWorkFile(".wrk", listing); e != 0)
            return e;
        // The current program is listed and read back through readTextLines, so both sides are
        // trimmed and cut alike and unchanged lines compare equal.
        int e = listProgramInto(listing);
        if (e == 0 && !readTextLines(listing, old))
            e = lastErrorOr(ERR_FILE_NOT_FOUND);
        ::unlink(listing.c_str());
        if (e != 0)
            return e;
    }
    std::string changes;
    if (int e = editedLineChanges(old, edited, changes); e != 0)
        return e;
    std::string work;
    if (int e = makeSessionWorkFile(".$$$", work); e != 0)
        return e;
    // There is no O_CREAT because makeSessionWorkFile has already created the file.
    const int fd = ::open(work.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 || !writeText(fd, changes)) {
        setOsError(errno);
        if (fd >= 0)
            ::close(fd);
        ::unlink(work.c_str());
        return lastErrorOr(ERR_FILE_NOT_FOUND);
    }
    ::close(fd);
    if (int e = openWorkProcedure(work.c_str(), false); e != 0)
        return e;
    // The differences are already in the work file, so the edit file is no longer needed. It is
    // removed only if the configuration asks for it and EDIT wrote it; after an error above it
    // stays, and the user's changes are kept.
    if (configSettings().editorRemove && s.createdFile)
        ::unlink(s.osPath.c_str());
    return 0;
}

} // namespace zq
