#include "zqs/server/breakdisplay.h"
#include "zqs/server/loadsave.h"

#include "zqs/compiler/lincheck.h"
#include "zqs/compiler/procfile.h"
#include "zqs/compiler/lines.h"
#include "zqs/compiler/progfile.h"
#include "zqs/link/runstat.h"
#include "zqs/runtime/interp.h"
#include "zqs/runtime/pcb.h"
#include "zqs/link/statusline.h"
#include "zqs/runtime/drives.h"
#include "zqs/server/cmdoutput.h"
#include "zqs/runtime/config.h"
#include "zqs/server/endrun.h"
#include "zqs/server/listcmd.h"
#include "zqs/server/startup.h"
#include "zqs/shared/errnums.h"
#include "zqs/shared/log.h"
#include "zqs/shared/syserr.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <initializer_list>
#include <memory>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

namespace zq {

namespace {

constexpr int KIND_QVS = 1, KIND_QVO = 2, KIND_QV = 3, KIND_ZQS = 4, KIND_ZQO = 5, KIND_ZQ = 6;
constexpr int OPTION_NO_NAME_FIELD = 16;
constexpr int OPTION_NO_BACKUP = 26;
constexpr int OPTION_QV_NAMES = 29;
constexpr int OPTION_LEGACY_FORMAT = 60;
constexpr int MAIN_LINES = 1500;
constexpr int MAIN_DICTIONARY = 200;

ReplaceFaultHook g_replaceFault = nullptr;

int osErrorNumber(int err)
{
    setOsError(err);
    int e = getLastZqError();
    return e != 0 ? e : ERR_FILE_NOT_FOUND;
}

int lastError()
{
    const int e = getLastZqError();
    return e != 0 ? e : ERR_FILE_NOT_FOUND;
}

std::string upper(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

bool isSeparator(char c) { return c == ' ' || c == ','; }

void field(int n, const char* text) { updateStatusLineField(n, t.defaultAttributes, text); }

struct Word {
    std::string text;
    int start = 0;
    int end = 0;
    bool quoted = false;
};

// One word at p: a quoted word loses its quotes and a drive word ("C:",
// "AB:") is joined with the word after it.
Word takeWord(const std::string& s, int p)
{
    const int n = static_cast<int>(s.size());
    Word w;
    w.start = p;
    if (s[p] == '"' || s[p] == '\'') {
        w.quoted = true;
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
    w.end = p;
    return w;
}

// Words separated by blanks or one comma.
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
        Word w = takeWord(s, p);
        p = w.end;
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
    bool resident = false;
};

int qualify(const std::string& text, std::string& out)
{
    char full[PATH_BUFFER];
    if (qualifyFileName(text.c_str(), full, PATH_BUFFER) != 0)
        return lastError();
    out = stripProgramExtension(full);
    return 0;
}

// Options and at most one program name: 0 or the error (errorPos set).
int parseName(const std::string& args, bool forLoad, ProgramName& out, int& errorPos)
{
    for (const Word& w : splitWords(args)) {
        const std::string u = w.quoted ? std::string() : upper(w.text);
        if (u == "SOURCE" || u == "OBJECT" || u == "RESIDENT") {
            if (u == "SOURCE")
                out.source = true;
            else if (u == "OBJECT")
                out.object = true;
            else if (!forLoad) {
                errorPos = w.start;
                return ERR_RESIDENT_KEYWORD;
            } else {
                out.resident = true;
            }
            continue;
        }
        if (out.named) {
            errorPos = w.start;
            return ERR_FILE_SPEC_MISSING;
        }
        if (int e = qualify(w.text, out.language); e != 0) {
            errorPos = w.start;
            return e;
        }
        out.pos = w.start;
        out.named = true;
    }
    if (out.resident && (out.source || out.object)) {
        errorPos = out.pos;
        return ERR_RESIDENT_KEYWORD;
    }
    if (out.source && out.object)
        out.source = out.object = false;
    errorPos = out.pos;
    if (!out.named && forLoad)
        return ERR_FILE_SPEC_MISSING;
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
        if (!languageToOsName(c.c_str(), os))
            return lastError();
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

// The compiled kinds in the CHAINDFLT order.
int findCompiledProgram(const std::string& name, bool objectOnly, FoundFile& found)
{
    if (objectOnly)
        return findProgramFile(name, {KIND_ZQO, KIND_QVO}, found);
    const char chain = configSettings().chainDefault;
    if (chain == 'O' || chain == 'o')
        return findProgramFile(name, {KIND_ZQO, KIND_ZQ, KIND_QVO, KIND_QV}, found);
    return findProgramFile(name, {KIND_ZQ, KIND_ZQO, KIND_QV, KIND_QVO}, found);
}

void nameProgram(PCB& pc, const std::string& language)
{
    std::snprintf(pc.progname, PROGNAME_SIZE, "%s", language.c_str());
    pc.nameLength = static_cast<std::int32_t>(stripProgramExtension(pc.progname).size());
}

// After a load: the error and line fields start over, field 1 names the
// program.
void showLoaded(const PCB& pc)
{
    field(SL_ERROR, "");
    field(SL_LINE, "00000:00");
    if (!configSettings().options[OPTION_NO_NAME_FIELD])
        showProgramNameField(pc.progname);
}

// Puts a loaded program in the place of `old` in the program list (at the
// head when there is none) and frees the old one.
void takePlaceOf(PCB* loaded, PCB* old)
{
    if (old == nullptr) {
        loaded->next = t.pcbList;
        t.pcbList = loaded;
        return;
    }
    for (PCB** link = &t.pcbList; *link; link = &(*link)->next)
        if (*link == old) {
            *link = loaded;
            break;
        }
    loaded->next = old->next;
    old->next = nullptr;
    old->ownFileChain = nullptr;
    unlinkLibraryReferences(old);
    if (t.curpcb == old)
        t.curpcb = loaded;
    delete old;
}

// A freshly read program becomes the main program.
int installMainProgram(std::unique_ptr<PCB> fresh, const std::string& language)
{
    PCB* old = t.pcbList ? t.pcbList : t.curpcb;
    nameProgram(*fresh, language);
    if (old) {
        fresh->defaultAttributes = old->defaultAttributes;
        fresh->ownFileChain = old->ownFileChain;
    }
    PCB* loaded = fresh.release();
    takePlaceOf(loaded, old);
    makeCurrentProgram(loaded);
    applyRememberedBreakDisplay(*loaded);
    showLoaded(*loaded);
    return 0;
}

bool mainProgramLinked()
{
    PCB* old = t.pcbList ? t.pcbList : t.curpcb;
    return old && old->linkReferences > 0 && old->started();
}

int loadCompiledMain(const FoundFile& found)
{
    if (mainProgramLinked())
        return ERR_PROGRAM_LINKED;
    auto fresh = std::make_unique<PCB>();
    if (int e = readProgramFile(found.os.c_str(), *fresh); e != 0)
        return e;
    return installMainProgram(std::move(fresh), found.language);
}

// LOAD name RESIDENT: a library program beside the main one; a copy that
// is loaded already is loaded again in its place.
int loadResident(const FoundFile& found)
{
    PCB* existing = findLoadedProgram(found.language.c_str());
    if (existing == t.pcbList)
        existing = nullptr;
    if (existing && existing->linkReferences > 0 && existing->started())
        return ERR_PROGRAM_LINKED;
    auto fresh = std::make_unique<PCB>();
    if (existing)
        fresh->flags[2] = existing->flags[2] & PCB2_RELEASE_IDLE;
    if (int e = readProgramFile(found.os.c_str(), *fresh, nullptr, 1); e != 0)
        return e;
    nameProgram(*fresh, found.language);
    fresh->flags[2] |= PCB2_RESIDENT;
    if (t.pcbList)
        fresh->defaultAttributes = t.pcbList->defaultAttributes;
    PCB* loaded = fresh.release();
    if (existing) {
        takePlaceOf(loaded, existing);
    } else if (t.pcbList) {
        loaded->next = t.pcbList->next;
        t.pcbList->next = loaded;
    } else {
        t.pcbList = loaded;
    }
    applyRememberedBreakDisplay(*loaded);
    field(SL_ERROR, "");
    field(SL_LINE, "00000:00");
    if (!configSettings().options[OPTION_NO_NAME_FIELD])
        showProgramNameField(std::string(loaded->progname) + "*");
    return 0;
}

// LOAD name SOURCE: every line of the text file is entered as a program
// line, as if typed. Only numbered lines belong in a source file: anything
// else stops the load, so a source file can never run commands. Once the
// file is open the new program replaces the current one; a line that fails
// stops the load there, the lines before it stay loaded, and the failing
// line is shown on the console with its number in status-line field 3.
int loadSourceText(const FoundFile& found)
{
    if (mainProgramLinked())
        return ERR_PROGRAM_LINKED;
    showRunStatus(RUNSTAT_LOAD);
    int fd;
    do
        fd = ::open(found.os.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return osErrorNumber(errno);
    auto fresh = std::make_unique<PCB>();
    int e = allocatePCBTables(*fresh, MAIN_LINES, MAIN_DICTIONARY);
    if (e != 0) {
        ::close(fd);
        return e;
    }
    std::string line;
    std::string failed;
    while (e == 0) {
        const int r = readSourceLine(fd, line);
        if (r == READ_LINE_END)
            break;
        if (r < 0) {
            e = -r;
            break;
        }
        if (r == READ_LINE_EMPTY)
            continue;
        std::size_t lead = line.find_first_not_of(' ');
        if (!std::isdigit(static_cast<unsigned char>(line[lead]))) {
            e = ERR_SYNTAX;
            failed = line.substr(lead);
            break;
        }
        LineResult result;
        LineOptions options;
        options.dimOnly = configSettings().dimOnly;
        if (int c = compileLine(*fresh, line.c_str() + lead, result, options); c != 0)
            e = c < 0 ? -c : c;
        if (e != 0)
            failed = line.substr(lead);
    }
    ::close(fd);
    if (int i = installMainProgram(std::move(fresh), found.language); i != 0)
        return i;
    if (e != 0 && !failed.empty()) {
        char where[16];
        std::snprintf(where, sizeof where, "%05i:00", std::atoi(failed.c_str()) % 100000);
        writeConsoleLine(failed);
        field(SL_LINE, where);
        logMessage(3, "LOAD SOURCE of %s stopped at the line %s: error %d", found.os.c_str(), where, e);
    }
    return e;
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

// The program as source text: each line as LIST writes it.
int sourceText(const PCB& pc, std::vector<std::uint8_t>& out)
{
    for (int i = firstLineIndex(pc); i >= 0 && i < pc.lineLimit; i = pc.lineptr[i].nextLine) {
        std::string text;
        const int n = formatLineEntry(pc.lineptr[i], text);
        if (n < 0)
            return -n;
        out.insert(out.end(), text.begin(), text.end());
    }
    return 0;
}

int fault(int step) { return g_replaceFault ? g_replaceFault(step) : 0; }

// Writes all bytes to a descriptor and flushes them to the disk.
int writeAndSync(int fd, const std::vector<std::uint8_t>& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return osErrorNumber(errno);
        }
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0)
        return osErrorNumber(errno);
    return 0;
}

int readWhole(const std::string& path, std::vector<std::uint8_t>& out)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return osErrorNumber(errno);
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int err = errno;
            ::close(fd);
            return osErrorNumber(err);
        }
        if (n == 0)
            break;
        out.insert(out.end(), buf, buf + n);
    }
    ::close(fd);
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

void showProgramNameField(const std::string& name)
{
    // Shown as the command text holds it, after a blank: the next command
    // line entered clears a message that begins with one.
    std::string shown = name.empty() || name[0] == ' ' ? name : " " + name;
    if (shown.size() > STATUS_NAME_TAIL) {
        shown = shown.substr(shown.size() - STATUS_NAME_TAIL);
        shown[0] = ' ';
    }
    field(SL_MESSAGE, shown.c_str());
}

ReplaceFaultHook setReplaceFaultHook(ReplaceFaultHook hook)
{
    ReplaceFaultHook old = g_replaceFault;
    g_replaceFault = hook;
    return old;
}

int replaceFileSafely(const std::string& osPath, const std::vector<std::uint8_t>& bytes, bool keepBackup)
{
    std::string work = osPath + ".XXXXXX";
    std::vector<char> name(work.begin(), work.end());
    name.push_back('\0');
    const int fd = ::mkstemp(name.data());
    if (fd < 0)
        return osErrorNumber(errno);
    work = name.data();
    // The new file keeps the permissions of the one it replaces.
    struct stat st {};
    if (::stat(osPath.c_str(), &st) == 0)
        ::fchmod(fd, st.st_mode & 07777);
    int e = writeAndSync(fd, bytes);
    if (::close(fd) != 0 && e == 0)
        e = osErrorNumber(errno);
    if (e == 0)
        e = fault(REPLACE_STEP_WORK_FILE);
    if (e == 0 && keepBackup) {
        // A copy, so that the program file itself never goes missing.
        std::vector<std::uint8_t> old;
        e = readWhole(osPath, old);
        if (e == 0)
            e = fault(REPLACE_STEP_BACKUP);
        if (e == 0)
            e = writeWholeFile(old, backupFileName(osPath).c_str(), true);
    }
    if (e == 0)
        e = fault(REPLACE_STEP_RENAME);
    if (e == 0 && ::rename(work.c_str(), osPath.c_str()) != 0)
        e = osErrorNumber(errno);
    if (e != 0)
        ::unlink(work.c_str());
    return e;
}

int findLoadFile(const ProgramName& name, FoundFile& found)
{
    return name.source ? findProgramFile(name.language, {KIND_ZQS, KIND_QVS}, found)
                       : findCompiledProgram(name.language, name.object, found);
}

int checkLoadArguments(const std::string& args, int& errorPos, bool& resident)
{
    errorPos = 0;
    ProgramName name;
    const int e = parseName(args, true, name, errorPos);
    resident = name.resident;
    if (e != 0 || resident)
        return e;
    // A file that is not there is reported before anything is ended.
    FoundFile found;
    return findLoadFile(name, found);
}

int loadCommand(const std::string& args, int& errorPos)
{
    errorPos = 0;
    ProgramName name;
    if (int e = parseName(args, true, name, errorPos); e != 0)
        return e;
    // The file is looked for first: a LOAD that finds nothing leaves the
    // program in memory (and one waiting at EXECUTE gets the error).
    FoundFile found;
    int e = findLoadFile(name, found);
    if (e != 0)
        return e;
    // A program still waiting after an error or PAUSE ends before the new
    // one comes in (the console defers the command; other callers end it here).
    if (!name.resident)
        if (int w = endRunningProgram(END_CLOSE_OPENED); w != 0)
            return w;
    // Values a CHAIN set aside go only to the program it loads.
    dropChainValues();
    if (name.source)
        return loadSourceText(found);
    if (name.resident)
        return loadResident(found);
    return loadCompiledMain(found);
}

int loadProgramForRun(const std::string& text, int& used)
{
    int p = 0;
    while (p < static_cast<int>(text.size()) && isSeparator(text[p]))
        ++p;
    used = p;
    if (p >= static_cast<int>(text.size()))
        return ERR_FILE_SPEC_MISSING;
    Word w = takeWord(text, p);
    used = w.end;
    std::string language;
    if (int e = qualify(w.text, language); e != 0)
        return e;
    FoundFile found;
    if (int e = findCompiledProgram(language, false, found); e != 0)
        return e;
    return loadCompiledMain(found);
}

int readLibraryProgram(PCB& pc)
{
    FoundFile found;
    if (int e = findCompiledProgram(pc.progname, false, found); e != 0)
        return e;
    if (int e = readProgramFile(found.os.c_str(), pc, nullptr, 2); e != 0)
        return e;
    nameProgram(pc, found.language);
    applyRememberedBreakDisplay(pc);
    return 0;
}

int saveCommand(const std::string& args, bool replace, int& errorPos)
{
    errorPos = 0;
    ProgramName name;
    if (int e = parseName(args, false, name, errorPos); e != 0)
        return e;
    showRunStatus(replace ? RUNSTAT_REPLACE : RUNSTAT_SAVE);
    // Saving never ends a program that still waits after an error or PAUSE:
    // the user ends it first (END), or goes on with GO.
    if (currentRunMode() == 2)
        return ERR_PROGRAM_ACTIVE;
    field(SL_MESSAGE, "");
    PCB* pc = t.curpcb;
    if (pc == nullptr || firstLineIndex(*pc) < 0)
        return ERR_NO_PROGRAM_TO_SAVE;
    const bool noSourceInMemory = (pc->flags[1] & PCB1_NO_SOURCE) != 0;
    if (name.source && noSourceInMemory)
        return ERR_SOURCE_MISSING;
    if (!name.named) {
        if (std::strcmp(pc->progname, versionText().c_str()) == 0 || pc->progname[0] == '\0')
            return ERR_FILE_SPEC_MISSING;
        name.language = stripProgramExtension(pc->progname);
    }
    errorPos = name.pos;
    if (!name.source)
        if (int e = checkBeforeSave(*pc); e != 0)
            return e;
    if (!name.source && !(pc->flags[0] & PCB0_FULLY_CHECKED) && pc->lastError != 0) {
        // Saved with the lines the check could not finish.
        field(SL_MESSAGE, " Save Continued");
        showStatusLineError(t.defaultAttributes, pc->lastError);
    }
    const bool object = name.object || noSourceInMemory;
    if (object && !(pc->flags[0] & PCB0_FULLY_CHECKED))
        return ERR_OBJECT_UNCHECKED;
    const int kind = name.source ? KIND_ZQS : object ? KIND_ZQO : KIND_ZQ;
    const int legacyKind = name.source ? KIND_QVS : object ? KIND_QVO : KIND_QV;
    const ConfigSettings& cfg = configSettings();

    std::vector<std::uint8_t> bytes;
    if (name.source) {
        if (int e = sourceText(*pc, bytes); e != 0)
            return e;
    } else {
        const ProgramLayout layout =
            cfg.options[OPTION_LEGACY_FORMAT] ? ProgramLayout::Legacy : ProgramLayout::Current;
        if (int e = encodeProgramImage(*pc, layout, object, bytes); e != 0)
            return e;
    }

    FoundFile existing;
    int e = findProgramFile(name.language, {kind, legacyKind}, existing);
    FoundFile target;
    if (!replace) {
        if (e == 0) {
            showProgramNameField(existing.language);
            return ERR_FILE_EXISTS;
        }
        if (e != ERR_FILE_NOT_FOUND)
            return e;
        target.language = takenAsItStands(name.language)
                              ? name.language
                              : name.language + "." + programKindExtension(cfg.options[OPTION_QV_NAMES] ? legacyKind : kind);
        char os[PATH_BUFFER];
        if (!languageToOsName(target.language.c_str(), os))
            return lastError();
        target.os = os;
        if (int we = writeWholeFile(bytes, os, false); we != 0)
            return we;
    } else {
        if (e != 0)
            return e;
        target = existing;
        if (int we = replaceFileSafely(existing.os, bytes, !cfg.options[OPTION_NO_BACKUP]); we != 0)
            return we;
    }
    if (!name.source) {
        nameProgram(*pc, target.language);
        if (!cfg.options[OPTION_NO_NAME_FIELD])
            showProgramNameField(target.language);
    }
    return 0;
}

} // namespace zq
