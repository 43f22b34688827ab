#include "zqs/server/loadsave.h"

#include "zqs/compiler/lincheck.h"
#include "zqs/compiler/lines.h"
#include "zqs/compiler/progfile.h"
#include "zqs/compiler/runstat.h"
#include "zqs/exec/interp.h"
#include "zqs/exec/pcb.h"
#include "zqs/files/drives.h"
#include "zqs/server/cmdoutput.h"
#include "zqs/server/config.h"
#include "zqs/server/endrun.h"
#include "zqs/server/startup.h"
#include "zqs/shared/errnums.h"
#include "zqs/shared/syserr.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

namespace zq {

namespace {

constexpr int ERR_SYNTAX_NAME = 2220;       // missing or duplicate file specification
constexpr int ERR_ACTIVE = 2108;            // program is active
constexpr int ERR_UNAVAILABLE = 1000;
constexpr int ERR_RESIDENT = 2290;          // RESIDENT other than with LOAD
constexpr int ERR_OBJECT_UNCHECKED = 2111;  // missing lines for a program in object code
constexpr int KIND_ZQ = 6, KIND_ZQO = 5, KIND_QV = 3, KIND_QVO = 2;
constexpr int OPTION_NO_BACKUP = 26;
constexpr int OPTION_QV_NAMES = 29;
constexpr int OPTION_LEGACY_FORMAT = 60;

int osErrorNumber(int err)
{
    setOsError(err);
    int e = getLastZqError();
    return e != 0 ? e : ERR_FILE_NOT_FOUND;
}

std::string upper(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

bool isSeparator(char c) { return c == ' ' || c == ','; }

struct Word {
    std::string text;
    int start = 0;
};

// Words separated by blanks or one comma; a quoted word loses its quotes
// and a drive word ("C:", "AB:") is joined with the word after it.
std::vector<Word> splitWords(const std::string& s)
{
    std::vector<Word> words;
    const int n = static_cast<int>(s.size());
    int p = 0;
    while (p < n) {
        while (p < n && isSeparator(s[p]))
            ++p;
        if (p >= n)
            break;
        Word w;
        w.start = p;
        if (s[p] == '"' || s[p] == '\'') {
            const char q = s[p++];
            while (p < n && s[p] != q)
                w.text += s[p++];
            if (p < n)
                ++p;
        } else {
            while (p < n && !isSeparator(s[p]))
                w.text += s[p++];
            if (w.text.size() <= 3 && w.text.size() >= 2 && w.text.back() == ':') {
                int q = p;
                while (q < n && s[q] == ' ')
                    ++q;
                if (q < n && s[q] != ',') {
                    p = q;
                    while (p < n && !isSeparator(s[p]))
                        w.text += s[p++];
                }
            }
        }
        words.push_back(w);
    }
    return words;
}

struct ProgramName {
    std::string language; // qualified, without a program extension
    int pos = 0;
    bool named = false;
    bool source = false;
    bool object = false;
};

// Options and at most one program name: 0 or the error (errorPos set).
// Loading or writing source text is not available; RESIDENT only loads.
int parseName(const std::string& args, bool forLoad, ProgramName& out, int& errorPos)
{
    for (const Word& w : splitWords(args)) {
        const std::string u = upper(w.text);
        if (u == "SOURCE" || u == "OBJECT" || u == "RESIDENT") {
            if (u == "SOURCE")
                out.source = true;
            else if (u == "OBJECT")
                out.object = true;
            else {
                errorPos = w.start;
                return forLoad ? ERR_UNAVAILABLE : ERR_RESIDENT;
            }
            continue;
        }
        if (out.named) {
            errorPos = w.start;
            return ERR_SYNTAX_NAME;
        }
        char full[PATH_BUFFER];
        if (qualifyFileName(w.text.c_str(), full, PATH_BUFFER) != 0) {
            errorPos = w.start;
            int e = getLastZqError();
            return e != 0 ? e : ERR_FILE_NOT_FOUND;
        }
        out.language = stripProgramExtension(full);
        out.pos = w.start;
        out.named = true;
    }
    if (out.source && out.object)
        out.source = out.object = false;
    if (out.source) {
        errorPos = 0;
        return ERR_UNAVAILABLE;
    }
    errorPos = out.pos;
    if (!out.named && forLoad)
        return ERR_SYNTAX_NAME;
    return 0;
}

// Whether the name is used as it stands (a leading ":" or an extension in
// its last element) instead of trying the program kinds.
bool takenAsItStands(const std::string& name)
{
    if (!name.empty() && name[0] == ':')
        return true;
    std::size_t slash = name.find_last_of("\\/");
    std::size_t dot = name.rfind('.');
    return dot != std::string::npos && (slash == std::string::npos || dot > slash);
}

struct FoundFile {
    std::string language;
    std::string os;
};

// The first existing file of the kinds; 0, 4152 when none, or the error.
int findProgramFile(const std::string& name, std::initializer_list<int> kinds, FoundFile& found)
{
    std::vector<std::string> candidates;
    if (takenAsItStands(name))
        candidates.push_back(name);
    else
        for (int k : kinds)
            candidates.push_back(name + "." + programKindExtension(k));
    for (const std::string& c : candidates) {
        char os[PATH_BUFFER];
        if (!languageToOsName(c.c_str(), os)) {
            int e = getLastZqError();
            return e != 0 ? e : ERR_FILE_NOT_FOUND;
        }
        struct stat st {};
        if (::stat(os, &st) == 0) {
            found.language = c;
            found.os = os;
            return 0;
        }
        if (errno != ENOENT)
            return osErrorNumber(errno);
    }
    return ERR_FILE_NOT_FOUND;
}

void nameProgram(PCB& pc, const std::string& language)
{
    std::snprintf(pc.progname, PROGNAME_SIZE, "%s", language.c_str());
    pc.nameLength = static_cast<std::int32_t>(stripProgramExtension(pc.progname).size());
}

// The line check the dispatcher runs before writing a program: errors of
// the syntax range let the save go on, others stop it.
int checkBeforeSave(PCB& pc)
{
    if ((pc.flags[0] & PCB0_FULLY_CHECKED) && !(pc.flags[0] & PCB0_LINES_CHANGED))
        return 0;
    CheckReport report;
    const int r = checkProgramLines(pc, CheckOptions{}, &report);
    if (r == CHECK_INTERRUPTED)
        return 0;
    int e = r < 0 ? -r : report.error;
    if (e == 0)
        return 0;
    pc.lastError = static_cast<std::int16_t>(e);
    if (e < 400 || e == 911 || e == 9004 || (e >= 1101 && e <= 1149))
        return 0;
    return e;
}

// A file name beside target that does not exist yet.
int temporaryBeside(const std::string& target, std::string& tmp)
{
    tmp = target + ".XXXXXX";
    std::vector<char> buf(tmp.begin(), tmp.end());
    buf.push_back('\0');
    int fd = ::mkstemp(buf.data());
    if (fd < 0)
        return osErrorNumber(errno);
    // The new file keeps the permissions of the one it replaces.
    struct stat st {};
    if (::stat(target.c_str(), &st) == 0)
        ::fchmod(fd, st.st_mode & 07777);
    ::close(fd);
    tmp = buf.data();
    return 0;
}

} // namespace

std::string stripProgramExtension(const std::string& name)
{
    std::size_t dot = name.rfind('.');
    if (dot == std::string::npos)
        return name;
    if (name.find_first_of("\\/", dot) != std::string::npos)
        return name;
    const std::string ext = upper(name.substr(dot + 1));
    for (const char* e : {"ZQ", "ZQO", "ZQS", "QV", "QVO", "QVS"})
        if (ext == e)
            return name.substr(0, dot);
    return name;
}

std::string backupFileName(const std::string& osPath)
{
    std::size_t slash = osPath.rfind('/');
    std::size_t dot = osPath.rfind('.');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
        return osPath.substr(0, dot) + ".bak";
    return osPath + ".bak";
}

int loadCommand(const std::string& args, int& errorPos)
{
    errorPos = 0;
    ProgramName name;
    if (int e = parseName(args, true, name, errorPos); e != 0)
        return e;
    // A program still waiting after an error or PAUSE ends first.
    if (int e = endRunningProgram(END_CLOSE_OPENED); e != 0)
        return e;
    const char chain = configSettings().chainDefault;
    FoundFile found;
    int e = name.object                  ? findProgramFile(name.language, {KIND_ZQO, KIND_QVO}, found)
            : chain == 'O' || chain == 'o' ? findProgramFile(name.language, {KIND_ZQO, KIND_ZQ, KIND_QVO, KIND_QV}, found)
                                           : findProgramFile(name.language, {KIND_ZQ, KIND_ZQO, KIND_QV, KIND_QVO}, found);
    if (e != 0)
        return e;
    PCB* old = t.curpcb;
    if (old && old->linkReferences > 0 && old->started())
        return ERR_PROGRAM_LINKED;
    auto fresh = std::make_unique<PCB>();
    bool checked = false;
    if (int e = readProgramFile(found.os.c_str(), *fresh, &checked); e != 0)
        return e;
    nameProgram(*fresh, found.language);
    if (old) {
        fresh->defaultAttributes = old->defaultAttributes;
        fresh->ownFileChain = old->ownFileChain;
    }
    // The loaded program takes the old one's place in the program list.
    PCB* loaded = fresh.release();
    if (old == nullptr) {
        loaded->next = t.pcbList;
        t.pcbList = loaded;
    } else {
        for (PCB** link = &t.pcbList; *link; link = &(*link)->next)
            if (*link == old) {
                *link = loaded;
                break;
            }
        loaded->next = old->next;
        old->next = nullptr;
        old->ownFileChain = nullptr;
        unlinkLibraryReferences(old);
        delete old;
    }
    makeCurrentProgram(loaded);
    return 0;
}

int saveCommand(const std::string& args, bool replace, int& errorPos)
{
    errorPos = 0;
    ProgramName name;
    if (int e = parseName(args, false, name, errorPos); e != 0)
        return e;
    // Saving never ends a program that still waits after an error or PAUSE:
    // the user ends it first (END), or goes on with GO.
    if (currentRunMode() == 2)
        return ERR_ACTIVE;
    PCB* pc = t.curpcb;
    if (pc == nullptr || firstLineIndex(*pc) < 0)
        return ERR_NO_PROGRAM_TO_SAVE;
    if (!name.named) {
        if (std::strcmp(pc->progname, versionText().c_str()) == 0 || pc->progname[0] == '\0')
            return ERR_SYNTAX_NAME;
        name.language = stripProgramExtension(pc->progname);
    }
    errorPos = name.pos;
    if (int e = checkBeforeSave(*pc); e != 0)
        return e;
    if (name.object && !(pc->flags[0] & PCB0_FULLY_CHECKED))
        return ERR_OBJECT_UNCHECKED;
    const int kind = name.object ? KIND_ZQO : KIND_ZQ;
    const int legacyKind = name.object ? KIND_QVO : KIND_QV;
    const ConfigSettings& cfg = configSettings();
    const ProgramLayout layout =
        cfg.options[OPTION_LEGACY_FORMAT] ? ProgramLayout::Legacy : ProgramLayout::Current;

    FoundFile existing;
    int e = findProgramFile(name.language, {kind, legacyKind}, existing);
    if (!replace) {
        if (e == 0)
            return ERR_FILE_EXISTS;
        if (e != ERR_FILE_NOT_FOUND)
            return e;
        FoundFile target;
        target.language = takenAsItStands(name.language)
                              ? name.language
                              : name.language + "." + programKindExtension(cfg.options[OPTION_QV_NAMES] ? legacyKind : kind);
        char os[PATH_BUFFER];
        if (!languageToOsName(target.language.c_str(), os)) {
            int le = getLastZqError();
            return le != 0 ? le : ERR_FILE_NOT_FOUND;
        }
        if (int we = writeProgramFile(*pc, os, layout, name.object, false); we != 0)
            return we;
        nameProgram(*pc, target.language);
        return 0;
    }
    if (e != 0)
        return e;
    // The new image goes to a file beside the old one first, so that a
    // failed write leaves the old program as it was.
    std::string tmp;
    if (int te = temporaryBeside(existing.os, tmp); te != 0)
        return te;
    if (int we = writeProgramFile(*pc, tmp.c_str(), layout, name.object, true); we != 0) {
        ::unlink(tmp.c_str());
        return we;
    }
    if (!cfg.options[OPTION_NO_BACKUP]) {
        const std::string bak = backupFileName(existing.os);
        if (::rename(existing.os.c_str(), bak.c_str()) != 0) {
            int err = errno;
            ::unlink(tmp.c_str());
            return osErrorNumber(err);
        }
        if (::rename(tmp.c_str(), existing.os.c_str()) != 0) {
            int err = errno;
            ::rename(bak.c_str(), existing.os.c_str());
            ::unlink(tmp.c_str());
            return osErrorNumber(err);
        }
    } else if (::rename(tmp.c_str(), existing.os.c_str()) != 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        return osErrorNumber(err);
    }
    nameProgram(*pc, existing.language);
    return 0;
}

} // namespace zq
