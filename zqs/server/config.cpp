// The configuration reader: file search, INCLUDE levels, line syntax,
// directive lookup and dispatch, bad-line reports and the end processing.
#include "zqs/server/configreader.h"

#include "zqs/compiler/keywords.h"
#include "zqs/exec/exec.h"
#include "zqs/exec/numfuncs.h"
#include "zqs/files/handles.h"
#include "zqs/files/oscmd.h"
#include "zqs/files/printout.h"
#include "zqs/link/attrlist.h"
#include "zqs/link/stubs.h"
#include "zqs/runtime/drives.h"
#include "zqs/runtime/fatal.h"
#include "zqs/runtime/subst.h"
#include "zqs/server/config_directives.h"
#include "zqs/server/startup.h"
#include "zqs/shared/hexdigits.h"
#include "zqs/shared/log.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace zq {

// ---- the directive table ------------------------------------------------------

namespace {

// Name, handler, start-up only. Grouped by first letter for lookupKeyword;
// "3D_FIELDS" leads and is compared directly. Directives listed without a
// handler (IBMNET ...) are bad lines.
#define ZQ_CONFIG_DIRECTIVES(X)                                        \
    X("3D_FIELDS", config::dir3DFields, false)                         \
    X("APPLICATION_NAME", config::dirApplicationName, false)           \
    X("ATTRIBUTE", config::dirAttribute, false)                        \
    X("BASEYEAR", config::dirBaseYear, false)                          \
    X("BREAK", config::dirBreak, false)                                \
    X("BTREE_VERIFY", config::dirBtreeVerify, false)                   \
    X("CHAINDFLT", config::dirChainDefault, false)                     \
    X("CLIENT_CURRENT_DIR", config::dirClientCurrentDir, false)        \
    X("CLIENT_SERVER", config::dirClientServer, false)                 \
    X("COLLATE", config::dirCollate, false)                            \
    X("COLOR", config::dirColor, false)                                \
    X("CONSOLE", config::dirConsole, false)                            \
    X("CURSOR", config::dirCursor, false)                              \
    X("DATABASE", config::dirDatabase, false)                          \
    X("DATAHILITE", config::dirDataHilite, false)                      \
    X("DATE", config::dirDate, false)                                  \
    X("DEBUG", config::dirIgnored, false)                              \
    X("DECIMAL", config::dirDecimal, false)                            \
    X("DIMONLY", config::dirDimOnly, false)                            \
    X("DRIVE", config::dirDrive, false)                                \
    X("EDITOR", config::dirEditor, false)                              \
    X("EXECUTE", config::dirExecute, true)                             \
    X("FIELDBREAK", config::dirFieldBreak, false)                      \
    X("FIELDHELP", config::dirFieldHelp, false)                        \
    X("FILENAMES", config::dirFileNames, false)                        \
    X("FILTER_DELIMITERS", config::dirFilterDelimiters, false)         \
    X("FLOWSTACK", config::dirFlowStack, true)                         \
    X("FONT", config::dirFont, false)                                  \
    X("FORCE", config::dirForce, false)                                \
    X("FORSTACK", config::dirForStack, true)                           \
    X("GRAPHIC_LINEDRAW", config::dirGraphicLineDraw, false)           \
    X("GRID_CURSOR_MOVE", config::dirGridCursorMove, false)            \
    X("GUI", config::dirGui, false)                                    \
    X("HELPDFLT", config::dirHelpDefault, false)                       \
    X("HTTP", config::dirHttp, false)                                  \
    X("HTTPS", config::dirHttps, false)                                \
    X("HTTP_MAX_CONNECTIONS", config::dirHttpMaxConnections, false)    \
    X("HTTP_MAX_CONNECTIONS_PER_ADDRESS", config::dirHttpMaxConnectionsPerAddress, false) \
    X("HTTP_MAX_WAITING", config::dirHttpMaxWaiting, false)            \
    X("HTTP_MAX_WAITING_PER_ADDRESS", config::dirHttpMaxWaitingPerAddress, false) \
    X("IBMNET", nullptr, false)                                        \
    X("INCLUDE", nullptr, false)                                       \
    X("INSERT", config::dirInsert, false)                              \
    X("KEYBOARD", config::dirKeyboard, false)                          \
    X("LOAD-OVERLAYS", config::dirIgnored, false)                      \
    X("LOGGING", config::dirLogging, false)                            \
    X("LOGIN_NAME", config::dirLoginName, false)                       \
    X("MAX_SORT_MEMORY", config::dirMaxSortMemory, false)              \
    X("MAXRECALL", config::dirMaxRecall, false)                        \
    X("MEMORY", config::dirIgnored, false)                             \
    X("MIN_FONTSIZE", config::dirMinFontSize, false)                   \
    X("NOVELL", nullptr, false)                                        \
    X("NWLITE", nullptr, false)                                        \
    X("OPTION", config::dirOption, false)                              \
    X("PAGEOFLOW", config::dirPageOverflow, false)                     \
    X("PDF_READER", config::dirPdfReader, false)                       \
    X("PICTURE", config::dirPicture, false)                            \
    X("PRINTDIR", config::dirPrintDir, false)                          \
    X("PRINTER", config::dirPrinter, false)                            \
    X("PRINTSCREEN", config::dirPrintScreen, false)                    \
    X("RD", config::dirRd, false)                                      \
    X("REM", config::dirIgnored, false)                                \
    X("RPNSTACK", config::dirRpnStack, true)                           \
    X("S/23-DRIVES", config::dirS23Drives, false)                      \
    X("S/23-MODE", nullptr, false)                                     \
    X("S/36-MODE", config::dirS36Mode, false)                          \
    X("SCREEN", config::dirScreen, false)                              \
    X("SEARCH_CHAR", config::dirSearchChar, false)                     \
    X("SETENV", config::dirSetEnv, false)                              \
    X("SHELL", config::dirShell, false)                                \
    X("SPOOLCMD", config::dirSpoolCmd, false)                          \
    X("SPOOLPATH", config::dirSpoolPath, false)                        \
    X("STATUSLINE", config::dirStatusLine, false)                      \
    X("STYLE", config::dirStyle, false)                                \
    X("SUBSTITUTE", config::dirSubstitute, false)                      \
    X("TYPEAHEAD", config::dirTypeAhead, false)                        \
    X("USERLEVEL", config::dirUserLevel, false)                        \
    X("WINDOWS_THEMES", config::dirWindowsThemes, false)               \
    X("WORKPATH", config::dirWorkPath, true)                           \
    X("WORKSTACK", config::dirWorkStack, true)                         \
    X("WSID", config::dirWsid, true)                                   \
    X("WSID=SESSION", config::dirWsidSession, true)                    \
    X("WSID=UNIQUE", config::dirWsidUnique, true)                      \
    X("ZAROVARO", config::dirZarovaro, true)                           \
    X("ZQSERVER", config::dirZarovaro, true)

struct DirectiveInfo {
    config::Handler handler;
    bool startupOnly;
};

#define ZQ_DIRECTIVE_NAME(name, handler, startup) name,
constexpr const char* DIRECTIVE_WORDS[] = {ZQ_CONFIG_DIRECTIVES(ZQ_DIRECTIVE_NAME)};
#undef ZQ_DIRECTIVE_NAME

#define ZQ_DIRECTIVE_INFO(name, handler, startup) {handler, startup},
const DirectiveInfo DIRECTIVE_INFO[] = {{nullptr, false}, ZQ_CONFIG_DIRECTIVES(ZQ_DIRECTIVE_INFO)};
#undef ZQ_DIRECTIVE_INFO

// Whole words in a file, abbreviations at the CONFIG command: the mode is
// passed per lookup.
constexpr KeywordTable configDirectiveTable(DIRECTIVE_WORDS, KEYWORD_WHOLE);
static_assert(configDirectiveTable.wellFormed());

int directiveNumber(const char* name)
{
    for (int i = 1; i <= configDirectiveTable.size(); ++i)
        if (std::strcmp(configDirectiveTable.keyword(i), name) == 0)
            return i;
    return 0;
}

// ---- reader state -------------------------------------------------------------------

struct Level {
    std::string name;     // as found (":" + OS path, or a language path)
    std::string content;  // the whole file
    std::size_t offset = 0;
    int line = 0;
    bool permissionChecked = false;
    dev_t device = 0;     // the file's identity, whatever the path that named it
    ino_t inode = 0;
};

constexpr std::size_t CONFIG_FILE_MAX_BYTES = 16u << 20;

struct ReaderState {
    bool startup = false;       // the start-up pass runs
    bool wholeWords = false;    // matching mode of the current lookup
    std::vector<Level> levels;
    ConfigWorkRecord* work = nullptr;
    ConfigWorkRecord statementWork;  // a CONFIG command's own pass
    bool driveProcessed = false;
    std::string configPath;
    std::string currentLine;    // the line being processed, as read
    int includes = 0;           // files included by this pass
    std::string refusal;        // why the line's directive was refused, shown after it
};

ReaderState& reader()
{
    static ReaderState s;
    return s;
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

std::string upperCopy(std::string_view s)
{
    std::string u(s);
    for (auto& c : u)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return u;
}

void dropTrailingControls(std::string& s)
{
    while (!s.empty() && static_cast<unsigned char>(s.back()) < '!')
        s.pop_back();
}

// Reads the whole file behind a handle of the file layer and closes it.
bool loadFile(int handle, std::string& content)
{
    content.clear();
    char buffer[8192];
    bool ok = true;
    for (;;) {
        int n = zqReadFile(handle, buffer, sizeof buffer);
        if (n < 0) {
            ok = false;
            break;
        }
        if (n == 0)
            break;
        content.append(buffer, static_cast<std::size_t>(n));
        if (content.size() > CONFIG_FILE_MAX_BYTES) {
            ok = false;
            break;
        }
    }
    zqCloseFile(handle);
    return ok;
}

// The OS form of a level's name for messages and the permission check.
std::string osNameOf(const std::string& name)
{
    if (name.find_first_of("?*") != std::string::npos)
        return name;
    char os[CONFIG_PATH_MAX];
    if (zqPathToOsPath(name.c_str(), os, sizeof os) == 0)
        return os;
    return name;
}

// Configuration files are plain files: a device or a pipe named by mistake
// must not block or flood start-up.
bool isPlainFile(const std::string& name)
{
    struct stat st;
    return ::stat(osNameOf(name).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Next line of a level: 0 a line, 1 end of file, -1 a line longer than the
// buffer (its first part in line, the rest skipped).
int nextLine(Level& level, std::string& line)
{
    if (level.offset >= level.content.size())
        return 1;
    std::size_t end = level.content.find('\n', level.offset);
    if (end == std::string::npos)
        end = level.content.size();
    line.assign(level.content, level.offset, end - level.offset);
    level.offset = end + 1;
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    if (line.size() > static_cast<std::size_t>(CONFIG_LINE_MAX)) {
        line.resize(CONFIG_LINE_MAX);
        return -1;
    }
    return 0;
}

const char* runningRelease()
{
    static std::string release;
    const std::string& version = versionText();
    const char* prefix = "Release ";
    release = version.compare(0, std::strlen(prefix), prefix) == 0 ? version.substr(std::strlen(prefix)) : version;
    return release.c_str();
}

// Compares the running release with the given text without case over the
// shorter length; a longer given text counts as greater.
int compareRelease(std::string_view given)
{
    std::string_view running = runningRelease();
    std::size_t n = std::min(running.size(), given.size());
    for (std::size_t i = 0; i < n; ++i) {
        int a = std::toupper(static_cast<unsigned char>(running[i]));
        int b = std::toupper(static_cast<unsigned char>(given[i]));
        if (a != b)
            return a < b ? -1 : 1;
    }
    return given.size() > running.size() ? -1 : 0;
}

// "@" prefixes. Returns 1 to process the rest (start in restStart), 0 to skip
// the line, -1 for a bad line.
int conditionalPrefix(const std::string& line, std::size_t& restStart)
{
    std::string upper = upperCopy(line);
    std::size_t p = 1;
    auto skip = [&] {
        while (p < line.size() && isBlank(line[p]))
            ++p;
    };
    if (upper.compare(1, 7, "RELEASE") == 0) {
        p = 8;
        skip();
        static const char* const OPS[] = {"<>", "~=", ">=", "<=", "=", ">", "<"};
        const char* op = nullptr;
        for (const char* o : OPS)
            if (upper.compare(p, std::strlen(o), o) == 0) {
                op = o;
                break;
            }
        if (!op)
            return -1;
        p += std::strlen(op);
        skip();
        std::size_t start = p;
        while (p < line.size() && !isBlank(line[p]))
            ++p;
        if (p == start)
            return -1;
        int c = compareRelease(std::string_view(line).substr(start, p - start));
        bool holds = false;
        std::string_view o = op;
        if (o == "=")
            holds = c == 0;
        else if (o == "<>" || o == "~=")
            holds = c != 0;
        else if (o == ">=")
            holds = c >= 0;
        else if (o == "<=")
            holds = c <= 0;
        else if (o == ">")
            holds = c > 0;
        else
            holds = c < 0;
        skip();
        restStart = p;
        return holds ? 1 : 0;
    }
    std::size_t start = p;
    while (p < line.size() && !isBlank(line[p]))
        ++p;
    std::string_view name = std::string_view(line).substr(start, p - start);
    skip();
    restStart = p;
    if (config::equalsNoCase(name, "WINDOWS"))
        return 1;
    return config::equalsNoCase(name, server::fieldsConfig().loginName) && !name.empty() ? 1 : 0;
}

// %NAME% from the environment and [LOGIN_NAME$], left to right.
void substituteLine(std::string& line)
{
    std::size_t i = 0;
    while (i < line.size()) {
        char open = line[i];
        if (open != '%' && open != '[') {
            ++i;
            continue;
        }
        char close = open == '%' ? '%' : ']';
        std::size_t end = line.find(close, i + 1);
        if (end == std::string::npos) {
            ++i;
            continue;
        }
        std::string name = upperCopy(std::string_view(line).substr(i + 1, end - i - 1));
        const char* value = nullptr;
        if (open == '%') {
            if (!name.empty())
                value = std::getenv(name.c_str());
        } else if (name == "LOGIN_NAME$") {
            value = server::fieldsConfig().loginName;
        }
        if (value) {
            std::size_t valueLength = strnlen(value, CONFIG_LINE_MAX + 1);
            if (line.size() - (end + 1 - i) + valueLength > static_cast<std::size_t>(CONFIG_LINE_MAX))
                return;
            line.replace(i, end + 1 - i, value, valueLength);
        }
        ++i;
    }
}

// "!" from the second character on ends the line; "\!" keeps the mark.
void stripComment(std::string& line)
{
    for (std::size_t i = 1; i < line.size(); ++i) {
        if (line[i] != '!')
            continue;
        if (line[i - 1] == '\\') {
            line.erase(i - 1, 1);
            --i;
            continue;
        }
        line.resize(i);
        break;
    }
    dropTrailingControls(line);
}

// The line up to its first control character; a tab counts as a blank and an
// ESC followed by another character is kept.
void cutAtControl(std::string& line)
{
    for (std::size_t i = 0; i < line.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(line[i]);
        if (c >= ' ' || c == '\t')
            continue;
        if (c == 27 && i + 1 < line.size())
            continue;
        line.resize(i);
        break;
    }
}

bool holdsSecret(std::string_view upper)
{
    return upper.find("PASSWORD=") != std::string_view::npos || upper.find("PASSWORDD=") != std::string_view::npos ||
           upper.find("PWD=") != std::string_view::npos;
}

// A file that holds a password or an OPTION 66 key should be readable by
// its owner only.
void checkSecretPermissions(Level& level)
{
    if (level.permissionChecked)
        return;
    level.permissionChecked = true;
    std::string os = osNameOf(level.name);
    struct stat st;
    if (::stat(os.c_str(), &st) == 0 && (st.st_mode & (S_IRGRP | S_IROTH)) != 0)
        logMessage(0, "The configuration file %s holds a password or key and is readable by other users.",
                   os.c_str());
}

std::string formatErrorLocation(const std::string& line)
{
    std::string shown = maskSecrets(line);
    if (shown.size() > 100)
        shown = shown.substr(0, 100) + "...";
    ReaderState& s = reader();
    for (std::size_t k = s.levels.size(); k-- > 0;) {
        const Level& level = s.levels[k];
        char part[CONFIG_PATH_MAX + 64];
        std::snprintf(part, sizeof part, "\n\t%s %s:%i", k + 1 == s.levels.size() ? "at" : "included from",
                      osNameOf(level.name).c_str(), level.line);
        if (shown.size() + std::strlen(part) >= static_cast<std::size_t>(CONFIG_ERROR_TEXT_MAX))
            break;
        shown += part;
    }
    return shown;
}

void pushLevel(const std::string& name, std::string content)
{
    Level level;
    level.name = name;
    level.content = std::move(content);
    struct stat st;
    if (::stat(osNameOf(name).c_str(), &st) == 0) {
        level.device = st.st_dev;
        level.inode = st.st_ino;
    }
    reader().levels.push_back(std::move(level));
}

// The open level that is the file found at name, or null.
const Level* levelReading(const std::string& name)
{
    struct stat st;
    if (::stat(osNameOf(name).c_str(), &st) != 0)
        return nullptr;
    for (const Level& level : reader().levels)
        if (level.inode == st.st_ino && level.device == st.st_dev)
            return &level;
    return nullptr;
}

int runLine(std::string line, bool fromFile);

// Reads the open levels to their end.
void readLevels(std::size_t downTo)
{
    ReaderState& s = reader();
    while (s.levels.size() > downTo) {
        std::string line;
        int r = nextLine(s.levels.back(), line);
        if (r == 1) {
            s.levels.pop_back();
            continue;
        }
        s.levels.back().line++;
        if (r < 0) {
            s.currentLine = line;
            config::sendConfigMessage(1, formatErrorLocation(line));
            continue;
        }
        dropTrailingControls(line);
        if (line.empty() || line[0] == 0x1A)
            continue;
        runLine(line, true);
    }
}

int doInclude(config::Args& a)
{
    ReaderState& s = reader();
    std::string name(a.restRaw());
    while (!name.empty() && isBlank(name.back()))
        name.pop_back();
    if (name.size() >= 2 && (name.front() == '"' || name.front() == '\'') && name.back() == name.front())
        name = name.substr(1, name.size() - 2);
    if (name.empty() || s.levels.size() >= static_cast<std::size_t>(CONFIG_MAX_LEVELS))
        return config::BAD;
    std::string found;
    int handle = -1;
    if (s.startup) {
        const char* includer = s.levels.empty() ? "" : s.levels.back().name.c_str();
        handle = findIncludeFile(name.c_str(), includer, found, false);
        if (handle < 0) {
            if (!s.driveProcessed)
                return config::BAD;
            handle = findIncludeFile(name.c_str(), includer, found, true);
        }
    } else {
        handle = findIncludeFile(name.c_str(), "", found, true);
    }
    if (handle < 0)
        return config::BAD;
    // A file read again inside its own chain would include itself without
    // end; a pass that includes file after file side by side is bounded too.
    if (const Level* open = levelReading(found)) {
        zqCloseFile(handle);
        s.refusal = "INCLUDE refused: " + osNameOf(open->name) +
                    " is being read already; a file cannot include itself, directly or through the files it includes";
        return config::BAD;
    }
    if (++s.includes > CONFIG_MAX_INCLUDES) {
        zqCloseFile(handle);
        if (s.includes == CONFIG_MAX_INCLUDES + 1)
            s.refusal = "INCLUDE refused: one configuration includes at most " +
                        std::to_string(CONFIG_MAX_INCLUDES) + " files; the INCLUDEs from here on are skipped";
        return config::BAD;
    }
    std::string content;
    if (!loadFile(handle, content))
        return config::BAD;
    std::size_t outer = s.levels.size();
    pushLevel(found, std::move(content));
    if (!s.startup) {
        // At the CONFIG command the file is read here, whole words only.
        bool saved = s.wholeWords;
        s.wholeWords = true;
        readLevels(outer);
        s.wholeWords = saved;
    }
    return config::OK;
}

// One line through conditional prefixes, substitution, comments, lookup and
// its handler. A file line that fails is reported here; the result is what
// the CONFIG command returns.
int runLine(std::string line, bool fromFile)
{
    ReaderState& s = reader();
    std::string asRead = line;
    s.currentLine = asRead;
    if (fromFile && !line.empty() && line[0] == '@') {
        std::size_t rest = 0;
        int c = conditionalPrefix(line, rest);
        if (c == 0)
            return 0;
        if (c < 0) {
            config::sendConfigMessage(1, formatErrorLocation(asRead));
            return CONFIG_REJECTED;
        }
        line.erase(0, rest);
    }
    substituteLine(line);
    stripComment(line);
    cutAtControl(line);
    if (line.empty())
        return 0;
    std::string upper = upperCopy(line);

    std::size_t wordEnd = 0;
    while (wordEnd < upper.size() && !isBlank(upper[wordEnd]))
        ++wordEnd;
    int number = 0;
    if (upper.compare(0, 9, "3D_FIELDS") == 0) {
        number = 1;
        wordEnd = 9;
        while (wordEnd < upper.size() && !isBlank(upper[wordEnd]))
            ++wordEnd;
    } else {
        int matched = 0;
        number = lookupKeyword(std::string_view(upper).substr(0, wordEnd), configDirectiveTable,
                               s.wholeWords ? KEYWORD_WHOLE : KEYWORD_ABBREV, &matched);
    }
    static const int INCLUDE = directiveNumber("INCLUDE");
    static const int OPTION = directiveNumber("OPTION");

    int result = config::BAD;
    if (number > 0) {
        if (fromFile && !s.levels.empty() &&
            (holdsSecret(upper) || (number == OPTION && maskSecrets(asRead) != asRead)))
            checkSecretPermissions(s.levels.back());
        std::size_t argStart = wordEnd;
        while (argStart < line.size() && isBlank(line[argStart]))
            ++argStart;
        config::Args args(line.c_str(), upper.c_str(), static_cast<int>(line.size()), static_cast<int>(argStart));
        const DirectiveInfo& info = DIRECTIVE_INFO[number];
        if (info.startupOnly && !s.startup)
            result = config::BAD;
        else if (number == INCLUDE)
            result = doInclude(args);
        else if (info.handler)
            result = info.handler(args);
    }
    if (result == config::OK)
        return 0;
    if (!fromFile) {
        if (number == directiveNumber("DATABASE"))
            return result == config::BAD_RETURN_ZERO ? 0 : result;
        return CONFIG_REJECTED;
    }
    if (number == 0 && (asRead[0] == '!' || asRead[0] == '#')) {
        if (logFileName()[0] != '\0')
            logMessage(8, "%s", maskSecrets(asRead).c_str());
        else if (s.startup)
            config::sendConfigMessage(0, asRead);
        return 0;
    }
    if (s.includes > CONFIG_MAX_INCLUDES + 1 && number == INCLUDE)
        return CONFIG_REJECTED; // said once, where the bound was reached
    config::sendConfigMessage(1, formatErrorLocation(asRead));
    if (!s.refusal.empty()) {
        config::sendConfigMessage(1, s.refusal);
        s.refusal.clear();
    }
    if (number == directiveNumber("DRIVE")) {
        char text[80];
        std::snprintf(text, sizeof text, "Error %d processing DRIVE statement", result);
        config::sendConfigMessage(1, text);
    }
    return CONFIG_REJECTED;
}

// Tries a main-file candidate (":" + OS path).
bool openMainFile(const std::string& name, std::string& content)
{
    if (name.size() >= static_cast<std::size_t>(CONFIG_PATH_MAX) || !isPlainFile(name))
        return false;
    int handle = zqOpenFile(name.c_str(), nullptr, 0, 0);
    if (handle < 0)
        return false;
    return loadFile(handle, content);
}

void endProcessing(bool fileRead)
{
    ReaderState& s = reader();
    if (!s.driveProcessed) {
        if (noAutomaticDrives()) {
            fatalError("There must be at least one valid DRIVE statement in the zqconfig.sys file when "
                       "suppressing default drive mappings.",
                       255, false);
        } else {
            std::string text = "C:,.,.,\\";
            std::string upper = text;
            config::Args a(text.c_str(), upper.c_str(), static_cast<int>(text.size()), 0);
            config::dirDrive(a);
        }
    }
    ConfigSettings& c = configSettings();
    if (c.clientDirectorySync)
        server::syncClientDirectory();
    if (!c.btreeVerify.empty())
        qualifyNameList(c.btreeVerify.data(), static_cast<int>(c.btreeVerify.size()));
    if (fileRead) {
        char os[CONFIG_PATH_MAX];
        if (zqPathToOsPath(s.configPath.c_str(), os, sizeof os) == 0)
            logMessage(6, "The ZQConfig.sys file is %s", os);
        else
            logMessage(2, "Failed processing ZQConfig.sys path %s", s.configPath.c_str());
    }
}

} // namespace

// ---- the small readers ---------------------------------------------------------------

namespace config {

void Args::skipBlanks()
{
    while (!atEnd() && isBlank(m_upper[m_pos]))
        ++m_pos;
}

void Args::skipSeparators()
{
    skipBlanks();
    if (!atEnd() && m_upper[m_pos] == ',') {
        ++m_pos;
        skipBlanks();
    }
}

std::string Args::word()
{
    int start = m_pos;
    while (!atEnd() && !isBlank(m_upper[m_pos]) && m_upper[m_pos] != ',')
        ++m_pos;
    return std::string(m_upper + start, static_cast<std::size_t>(m_pos - start));
}

std::string Args::rawWord()
{
    int start = m_pos;
    while (!atEnd() && !isBlank(m_upper[m_pos]) && m_upper[m_pos] != ',')
        ++m_pos;
    return std::string(m_raw + start, static_cast<std::size_t>(m_pos - start));
}

bool Args::keyword(std::string_view kw)
{
    std::string_view rest = restUpper();
    if (rest.substr(0, kw.size()) != kw)
        return false;
    if (kw.back() != '=' && rest.size() > kw.size()) {
        char next = rest[kw.size()];
        if (!isBlank(next) && next != ',')
            return false;
    }
    advance(static_cast<int>(kw.size()));
    return true;
}

bool Args::prefix(std::string_view text)
{
    if (restUpper().substr(0, text.size()) != text)
        return false;
    advance(static_cast<int>(text.size()));
    return true;
}

bool Args::number(long long& value)
{
    int p = m_pos;
    bool negative = false;
    if (p < m_length && (m_upper[p] == '-' || m_upper[p] == '+')) {
        negative = m_upper[p] == '-';
        ++p;
    }
    if (p >= m_length || !std::isdigit(static_cast<unsigned char>(m_upper[p])))
        return false;
    long long v = 0;
    while (p < m_length && std::isdigit(static_cast<unsigned char>(m_upper[p]))) {
        if (v < 100000000000LL)
            v = v * 10 + (m_upper[p] - '0');
        ++p;
    }
    value = negative ? -v : v;
    m_pos = p;
    return true;
}

bool Args::number(int& value)
{
    long long v = 0;
    int save = m_pos;
    if (!number(v))
        return false;
    if (v > 2147483647LL || v < -2147483647LL) {
        m_pos = save;
        return false;
    }
    value = static_cast<int>(v);
    return true;
}

int readConfigWord(Args& a, std::string& out, int maxLength)
{
    out.clear();
    char q = a.peekRaw();
    if (q == '"' || q == '\'') {
        std::string_view rest = a.restRaw();
        std::size_t end = rest.find(q, 1);
        if (end == std::string_view::npos || end - 1 > static_cast<std::size_t>(maxLength))
            return 1003;
        out.assign(rest.substr(1, end - 1));
        a.advance(static_cast<int>(end + 1));
        return 0;
    }
    out = a.rawWord();
    return out.size() > static_cast<std::size_t>(maxLength) ? 1003 : 0;
}

int readConfigValue(Args& a, std::string& out) { return readConfigWord(a, out, CONFIG_VALUE_MAX); }

int parseOnOff(Args& a)
{
    if (a.keyword("ON"))
        return 1;
    if (a.keyword("OFF"))
        return 0;
    return -1;
}

int parseOnOffWord(Args& a)
{
    if (a.keyword("OFF"))
        return 0;
    a.word();
    return 1;
}

char parseCaseWord(Args& a)
{
    if (a.keyword("CLEAR"))
        return 'C';
    if (a.keyword("LOWER"))
        return 'L';
    if (a.keyword("MIXED"))
        return 'M';
    if (a.keyword("UPPER"))
        return 'U';
    return 0;
}

bool equalsNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

bool Args::bracketName(std::string& name)
{
    if (peek() != '[')
        return false;
    std::string_view rest = restRaw().substr(1);
    const char* cursor = rest.data();
    if (server::readBracketName(cursor, rest.data() + rest.size(), name) != 0)
        return false;
    advance(static_cast<int>(cursor - rest.data()) + 1);
    return true;
}

void trimTrailingBlanks(std::string& s)
{
    while (!s.empty() && isBlank(s.back()))
        s.pop_back();
}

void toUpperInPlace(std::string& s)
{
    for (auto& c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
}

void sendConfigMessage(int level, const std::string& text)
{
    std::string shown = maskSecrets(text);
    bool logOpen = logFileName()[0] != '\0';
    if (logOpen)
        logMessage(level, "%s", shown.c_str());
    if ((level == 0 || !logOpen) && reader().startup)
        server::sendStubCall(server::buildConfigMessage(shown.c_str()));
}

bool startupPass() { return reader().startup; }

void sendFields() { server::sendFieldsConfig(); }

int consoleScreenOperation(int operation, const char* text, int value1, int value2)
{
    server::ScreenArgs args;
    WindowBlock* console = server::stubHooks().consoleWindow ? server::stubHooks().consoleWindow() : nullptr;
    args.operation = operation;
    args.length = value1;
    args.flags = value2;
    if (text)
        args.data = server::ByteView(reinterpret_cast<const std::uint8_t*>(text), std::strlen(text) + 1);
    return server::screenRequest(args, console);
}

ConfigWorkRecord& workRecord()
{
    ReaderState& s = reader();
    return s.work ? *s.work : s.statementWork;
}

void noteDriveProcessed() { reader().driveProcessed = true; }

void reportCurrentLine(int level)
{
    sendConfigMessage(level, formatErrorLocation(reader().currentLine));
}

} // namespace config

// ---- public interface -------------------------------------------------------------------

void resetConfigSettings()
{
    configSettings() = ConfigSettings();
    ReaderState& s = reader();
    s.driveProcessed = false;
    s.configPath.clear();
    s.levels.clear();
    s.statementWork = ConfigWorkRecord();
}

bool configFileMode() { return reader().startup; }

const std::string& configFilePath() { return reader().configPath; }

void resetSubstitutions()
{
    static const char* const KEEP[] = {"[WSID]", "[SESSION]", "[SPOOLPATH]", "[REMOTESPOOLPATH]", "CON:"};
    SubstitutionTable& table = substitutionTable();
    std::string values[5];
    for (int i = 0; i < 5; ++i)
        values[i] = table.find(KEEP[i]);
    table.clear();
    if (values[3].empty())
        values[3] = "@::.";
    const FieldsConfig& fc = server::fieldsConfig();
    values[4] = std::string(fc.substitutionText, strnlen(fc.substitutionText, sizeof fc.substitutionText));
    for (int i = 0; i < 5; ++i)
        if (!values[i].empty())
            table.set(KEEP[i], values[i].c_str());
}

int checkIncludeFile(const char* path, const char* name, std::string& found)
{
    int handle = std::strlen(path) < static_cast<std::size_t>(CONFIG_PATH_MAX) && isPlainFile(path)
                     ? zqOpenFile(path, nullptr, 0, 0)
                     : -1;
    if (handle >= 0) {
        logMessage(8, "zqconfig.sys INCLUDE %s file found at %s", name, path);
        found = path;
    } else {
        logMessage(8, "Failed to find zqconfig.sys INCLUDE %s file at %s", name, path);
    }
    return handle;
}

int findIncludeFile(const char* name, const char* includer, std::string& path, bool throughDrives)
{
    if (throughDrives) {
        char full[CONFIG_PATH_MAX];
        if (qualifyFileName(name, full, sizeof full) != 0)
            return -1;
        char os[CONFIG_PATH_MAX];
        if (zqPathToOsPath(full, os, sizeof os) != 0)
            return -1;
        return checkIncludeFile((std::string(":") + os).c_str(), name, path);
    }
    if (name[0] == ':')
        return checkIncludeFile(name, name, path);
    // An OS path of this machine: separators become "/".
    std::string os = name;
    for (auto& c : os)
        if (c == '\\')
            c = '/';
    bool absolute = !os.empty() && os[0] == '/';
    if (os.size() >= 3 && std::isalpha(static_cast<unsigned char>(os[0])) && os[1] == ':' && os[2] == '/') {
        os.erase(0, 2);
        absolute = true;
    }
    if (absolute)
        return checkIncludeFile((":" + os).c_str(), name, path);
    std::string dir = includer;
    if (!dir.empty() && dir[0] == ':')
        dir.erase(0, 1);
    std::size_t slash = dir.find_last_of("/\\");
    dir = slash == std::string::npos ? std::string() : dir.substr(0, slash + 1);
    const ProcessPaths& paths = processPaths();
    std::string places[3] = {dir, paths.exeDirectory, paths.workingDirectory};
    for (std::string& place : places) {
        if (place.empty())
            continue;
        if (place.back() != '/')
            place += '/';
        int handle = checkIncludeFile((":" + place + os).c_str(), name, path);
        if (handle >= 0)
            return handle;
    }
    return -1;
}

int readConfigFile(const char* fileName, ConfigWorkRecord* work)
{
    ReaderState& s = reader();
    ConfigWorkRecord own;
    s.startup = true;
    s.wholeWords = true;
    s.work = work != nullptr ? work : &own;
    s.driveProcessed = false;
    s.levels.clear();
    s.includes = 0;
    resetSubstitutions();

    std::string content;
    std::string found;
    if (fileName == nullptr || fileName[0] == '\0') {
        const ProcessPaths& paths = processPaths();
        const std::string candidates[] = {
            ":" + paths.exeDirectory + "zqconfig.sys", ":" + paths.exeDirectory + "qvconfig.sys",
            ":" + paths.workingDirectory + "zqconfig.sys", ":" + paths.workingDirectory + "qvconfig.sys"};
        for (const std::string& c : candidates)
            if (openMainFile(c, content)) {
                found = c;
                break;
            }
    } else if (fileName[0] == ':') {
        if (openMainFile(fileName, content))
            found = fileName;
    } else {
        std::string full = fileName;
        if (full[0] != '/') {
            std::string cwd = processPaths().workingDirectory;
            if (cwd.empty()) {
                char buffer[CONFIG_PATH_MAX];
                if (::getcwd(buffer, sizeof buffer))
                    cwd = buffer;
            }
            if (!cwd.empty() && cwd.back() != '/')
                cwd += '/';
            full = cwd + full;
        }
        if (full.size() < static_cast<std::size_t>(CONFIG_PATH_MAX) && openMainFile(":" + full, content))
            found = ":" + full;
    }

    bool fileRead = !found.empty();
    if (fileRead) {
        s.configPath = found;
        pushLevel(found, std::move(content));
        readLevels(0);
    }
    endProcessing(fileRead);
    s.levels.clear();
    s.startup = false;
    s.work = nullptr;
    applyUnitSettings();
    return 0;
}

void applyUnitSettings()
{
    const ConfigSettings& c = configSettings();
    exec.breakInterval = c.breakInterval;
    exec.ioErrorsOption23 = c.options[23] != 0;
    exec.attnOption65 = c.options[65] != 0;
    exec.soflowOption70 = c.options[70] != 0;
    DateSettings& dates = builtinDateSettings();
    dates.baseYear = server::fieldsConfig().baseYear;
    dates.zeroDayValid = c.options[21] != 0;
    dates.keepPictureDigits = c.options[19] != 0;
    printSettings().recordsToRecl = c.options[4] != 0;
    setShellLimit(c.shellLimit);
}

int processConfigStatement(const char* text)
{
    ReaderState& s = reader();
    if (text == nullptr)
        return CONFIG_REJECTED;
    bool savedWhole = s.wholeWords;
    s.wholeWords = false;
    s.statementWork = ConfigWorkRecord();
    s.includes = 0;
    std::string line = text;
    dropTrailingControls(line);
    std::size_t start = 0;
    while (start < line.size() && isBlank(line[start]))
        ++start;
    int result = runLine(line.substr(start), false);
    s.wholeWords = savedWhole;
    if (result == 0)
        applyUnitSettings();
    return result;
}

std::string maskSecrets(std::string_view line, bool* found)
{
    static constexpr std::string_view KEYS[] = {"PASSWORDD=", "PASSWORD=", "PWD="};
    const std::string upperLine = upperCopy(line);
    std::string out;
    bool any = false;
    char quote = 0; // the quote of the text the scan is inside
    std::size_t i = 0;
    while (i < line.size()) {
        std::size_t keyLength = 0;
        for (std::string_view key : KEYS)
            if (upperLine.compare(i, key.size(), key) == 0) {
                keyLength = key.size();
                break;
            }
        if (keyLength == 0) {
            const char c = line[i++];
            if (quote == 0 && (c == '"' || c == '\''))
                quote = c;
            else if (c == quote)
                quote = 0;
            out.push_back(c);
            continue;
        }
        any = true;
        out.append(line.substr(i, keyLength));
        std::size_t end = i + keyLength;
        if (quote != 0) {
            // A key inside a quoted text (a connect string): up to its end.
            const std::size_t close = line.find(quote, end);
            end = close == std::string_view::npos ? line.size() : close;
        } else if (end < line.size() && (line[end] == '"' || line[end] == '\'')) {
            const std::size_t close = line.find(line[end], end + 1);
            end = close == std::string_view::npos ? line.size() : close + 1;
        } else {
            // As the DATABASE parser reads a value: up to a blank or a comma.
            while (end < line.size() && !isBlank(line[end]) && line[end] != ',')
                ++end;
        }
        out.append("****");
        i = end;
    }

    // OPTION 66 (OPTION may be abbreviated) carries a key, also after
    // "@user [RELEASE x]" in the file and after CONFIG at the prompt.
    const std::string upper = upperCopy(out);
    std::size_t p = 0;
    auto skipBlanks = [&] {
        while (p < upper.size() && isBlank(upper[p]))
            ++p;
    };
    auto nextWord = [&] {
        const std::size_t w = p;
        while (p < upper.size() && !isBlank(upper[p]))
            ++p;
        std::string_view word = std::string_view(upper).substr(w, p - w);
        skipBlanks();
        return word;
    };
    auto abbreviates = [](std::string_view word, std::string_view full, std::size_t shortest) {
        return word.size() >= shortest && word.size() <= full.size() && full.substr(0, word.size()) == word;
    };
    skipBlanks();
    std::size_t at = p;
    std::string_view word = nextWord();
    if (!word.empty() && word[0] == '@') {
        if (word == "@RELEASE") {
            nextWord(); // the comparison
            nextWord(); // the release
        }
        at = p;
    } else if (abbreviates(word, "CONFIG", 3)) {
        at = p;
    }
    p = at;
    if (abbreviates(nextWord(), "OPTION", 1) && upper.compare(p, 2, "66") == 0 &&
        (p + 2 == upper.size() || isBlank(upper[p + 2]))) {
        p += 2;
        skipBlanks();
        if (p < out.size()) {
            out.replace(p, std::string::npos, "****");
            any = true;
        }
    }
    if (found)
        *found = any;
    return out;
}

int parseEscapeText(std::string_view text, bool allowHp, int maxBytes, std::string& out)
{
    out.clear();
    std::size_t i = 0;
    auto isHex = [](char c) { return hexDigitValue(c) >= 0; };
    auto hexValue = [](char c) { return hexDigitValue(c); };
    auto skipSeparators = [&] {
        while (i < text.size() && isBlank(text[i]))
            ++i;
        if (i < text.size() && text[i] == ',') {
            ++i;
            while (i < text.size() && isBlank(text[i]))
                ++i;
        }
    };
    skipSeparators();
    if (allowHp && text.size() - i >= 2 && std::toupper(static_cast<unsigned char>(text[i])) == 'H' &&
        std::toupper(static_cast<unsigned char>(text[i + 1])) == 'P') {
        out += "\x1B%-12345X@PJL SET PAGEPROTECT=OFF\n@PJL ENTER LANGUAGE=PCL\n\x1B"
               "E";
        i += 2;
        skipSeparators();
    }
    while (i < text.size() && text[i] != '!') {
        char c = text[i];
        if (c == '"' || c == '\'') {
            char q = c;
            ++i;
            bool closed = false;
            while (i < text.size()) {
                char d = text[i++];
                if (d == q) {
                    closed = true;
                    break;
                }
                if (d != '\\' || i >= text.size()) {
                    out += d;
                    continue;
                }
                char e = text[i++];
                switch (e) {
                case 'E': case 'e': out += '\x1B'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                default:
                    if (e >= '0' && e <= '7' && i + 1 < text.size() && text[i] >= '0' && text[i] <= '7' &&
                        text[i + 1] >= '0' && text[i + 1] <= '7') {
                        int v = (e - '0') * 64 + (text[i] - '0') * 8 + (text[i + 1] - '0');
                        out += static_cast<char>(v & 0xFF);
                        i += 2;
                    } else {
                        out += e;
                    }
                }
            }
            if (!closed)
                return -1;
        } else if (i + 1 < text.size() && isHex(c) && isHex(text[i + 1])) {
            out += static_cast<char>(hexValue(c) * 16 + hexValue(text[i + 1]));
            i += 2;
        } else {
            return -1;
        }
        if (static_cast<int>(out.size()) > maxBytes)
            return -1;
        skipSeparators();
    }
    return static_cast<int>(out.size()) > maxBytes ? -1 : 0;
}

} // namespace zq
