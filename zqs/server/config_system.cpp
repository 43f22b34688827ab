// Directives that set up the session: stacks, WSID, start-up command,
// logging, drives, the terminal link, databases, the web server, files,
// sorting, editors and shells.
#include "zqs/link/remote.h"
#include "zqs/link/stubs.h"
#include "zqs/runtime/fatal.h"
#include "zqs/runtime/utils.h"
#include "zqs/server/cmdline.h"
#include "zqs/server/config_directives.h"
#include "zqs/server/startup.h"

#include "zqs/runtime/interp.h"
#include "zqs/runtime/drives.h"
#include "zqs/shared/log.h"
#include "zqs/shared/errnums.h"
#include "zqs/shared/hexdigits.h"
#include "zqs/shared/syserr.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <cstdlib>
#include <cstring>

namespace zq {
namespace {

constexpr int MAX_LOGIN_NAME = 63;       // the fields configuration's room
constexpr int MAX_BTREE_VERIFY_FILES = 100;

// A whole number of at least `minimum` and nothing after it.
int stackSize(config::Args& a, int minimum, int& target)
{
    int n = 0;
    // The target is written only after every test has passed, so a bad line leaves the earlier
    // size in force.
    if (!a.number(n) || n < minimum || !a.onlyBlanks())
        return config::BAD;
    target = n;
    return config::OK;
}

// The cast to unsigned char matters: std::tolower is undefined for a negative value, which a plain
// char above 127 can be.
std::string lowerCopy(std::string_view s)
{
    std::string out(s);
    for (auto& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Blanks go from both ends only, so a path or command with blanks inside it comes back whole.
std::string trimmedRest(config::Args& a)
{
    a.skipBlanks();
    std::string s(a.restRaw());
    config::trimTrailingBlanks(s);
    return s;
}

// One file-name word as written; false when none or too long.
bool fileNameWord(config::Args& a, std::string& out)
{
    a.skipBlanks();
    if (a.atEnd())
        return false;
    // The parser wants a zero-terminated string, so the rest of the line is copied first. It
    // reports how many characters it used, and the reader is then moved on by that count, leaving
    // it just after the word for whatever the caller reads next.
    std::string rest(a.restRaw());
    char word[PATH_BUFFER];
    int used = 0;
    if (parseFileNameWord(rest.c_str(), &used, word) != 0 || word[0] == '\0')
        return false;
    a.advance(used);
    out = word;
    return true;
}

// Each pair of digits makes one byte: "1203" gives 1*16+2 = 18 and then 0*16+3 = 3. Empty text and
// an odd number of digits are refused. When a later pair is bad, the output still holds the pairs
// before it, so a caller must test the result before using the bytes.
bool hexBytes(const std::string& text, std::vector<std::uint8_t>& out)
{
    out.clear();
    if (text.empty() || text.size() % 2 != 0)
        return false;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int high = hexDigitValue(text[i]), low = hexDigitValue(text[i + 1]);
        if (high < 0 || low < 0)
            return false;
        out.push_back(static_cast<std::uint8_t>(high * 16 + low));
    }
    return true;
}

// Erasing makes the loop's iterator invalid, so the function returns at once after the first
// match. A name that is not in the list changes nothing.
void forgetDatabase(const std::string& name)
{
    auto& list = configSettings().databases;
    for (auto it = list.begin(); it != list.end(); ++it)
        if (it->name == name) {
            list.erase(it);
            return;
        }
}

// With a close hook the result is the hook's own. Without one the local list decides, and a name
// not in it gives ERR_DATABASE_NOT_FOUND. The local entry is dropped in either case, even when the
// hook reports a failure.
int closeDatabaseNamed(const std::string& name)
{
    int r = 0;
    if (configDataHooks().closeDatabase)
        r = configDataHooks().closeDatabase(name.c_str());
    // The list has to be searched before forgetDatabase runs; afterwards the name would be gone
    // and a known database would be reported as not found.
    bool known = false;
    for (const auto& d : configSettings().databases)
        known = known || d.name == name;
    forgetDatabase(name);
    if (!configDataHooks().closeDatabase && !known)
        r = ERR_DATABASE_NOT_FOUND;
    return r;
}

// Everything is read into local copies that start from the current settings, and these are stored
// only once the whole line has been accepted. A bad option late in the line therefore changes
// nothing, and an option left out keeps its earlier value.
int httpDirective(config::Args& a, int& port)
{
    ConfigSettings& c = configSettings();
    // The port may be written "address:port" (an IPv4 address or "*").
    a.skipBlanks();
    const int start = a.pos();
    const std::string first = a.word();
    std::string address = c.httpAddress;
    const std::size_t colon = first.rfind(':');
    in_addr parsed{};
    if (colon != std::string::npos) {
        address = first.substr(0, colon);
        if (address != "*" && ::inet_pton(AF_INET, address.c_str(), &parsed) != 1)
            return config::BAD;
        a.setPos(start + static_cast<int>(colon) + 1);
    } else {
        a.setPos(start);
    }
    int p = 0;
    // Both -1 and 0 are accepted as well as the real port numbers up to 65535.
    if (!a.number(p) || p < -1 || p > 65535)
        return config::BAD;
    int buffer = c.httpBufferSize;
    std::string log = c.httpLogFile;
    bool haveLog = false;
    for (;;) {
        a.skipSeparators();
        if (a.atEnd())
            break;
        // The named options are tried before the bare path, or "LOG=" itself would be taken as a
        // file name. A bare path is accepted only while no log file has been given on this line,
        // so a second one makes the line bad.
        if (a.keyword("LOG=")) {
            if (config::readConfigWord(a, log, PATH_BUFFER - 1) != 0 || log.empty())
                return config::BAD;
            haveLog = true;
        } else if (a.keyword("BUFFSIZE=")) {
            if (!a.number(buffer) || buffer <= 0)
                return config::BAD;
        } else if (!haveLog) {
            // The short form: the port, then the log file's path.
            if (config::readConfigWord(a, log, PATH_BUFFER - 1) != 0 || log.empty())
                return config::BAD;
            haveLog = true;
        } else {
            return config::BAD;
        }
    }
    port = p;
    c.httpAddress = address;
    c.httpBufferSize = buffer;
    if (haveLog)
        c.httpLogFile = log;
    return config::OK;
}

// One of the web server's bounds: a whole number from 1 to
// WEB_LIMIT_CEILING; anything else is a bad line that says so and keeps
// the value the bound had.
int webLimit(config::Args& a, const char* name, int& target)
{
    // The bound is tested only after number() has succeeded, and the target is untouched on
    // failure, which is why the message can still quote the value that stays.
    int n = 0;
    if (a.number(n) && n >= 1 && n <= WEB_LIMIT_CEILING && a.onlyBlanks()) {
        target = n;
        return config::OK;
    }
    config::sendConfigMessage(1, std::string(name) + " takes a whole number from 1 to " +
                                     std::to_string(WEB_LIMIT_CEILING) + "; it stays " + std::to_string(target));
    return config::BAD;
}

} // namespace

namespace config {

// ---- stacks and start-up values ------------------------------------------------------

int dirFlowStack(Args& a) { return stackSize(a, 10, configSettings().flowStackEntries); }
// The smallest size accepted differs by stack: here 49 is refused and 50 is taken.
int dirRpnStack(Args& a) { return stackSize(a, 50, configSettings().rpnStackEntries); }
int dirWorkStack(Args& a) { return stackSize(a, 500, configSettings().workStackBytes); }
int dirForStack(Args& a) { return stackSize(a, 5, configSettings().forStackEntries); }

int dirWsid(Args& a)
{
    CommandLineState& cmd = commandLineState();
    // A WSID already requested in the command-line state wins. The configuration line is then
    // accepted without being read, so even a malformed one gives no error.
    if (cmd.requestedWsid > 0)
        return OK;
    std::string text(a.restUpper());
    // The call gets a writable buffer. The string's length is taken again with strlen afterwards,
    // so that a zero byte written into it ends the text for the number reader below too.
    int increment = parseWsidRequest(text.data());
    text.resize(std::strlen(text.c_str()));
    std::string upper = text;
    Args n(text.c_str(), upper.c_str(), static_cast<int>(text.size()), 0);
    n.skipBlanks();
    int wsid = 0;
    if (!n.number(wsid) || wsid < 1 || wsid > 999)
        return BAD;
    // A negative increment means the request carried none, and the value already in the
    // command-line state is kept.
    if (increment >= 0)
        cmd.increment = increment;
    configSettings().requestedWsid = wsid;
    return OK;
}

int dirWsidSession(Args&)
{
    configSettings().wsidIsSession = true;
    return OK;
}

int dirWsidUnique(Args&)
{
    // This flag and wsidIsSession are independent: neither directive clears the other's, so both
    // can be on together.
    configSettings().sessionsOff = true;
    return OK;
}

// The whole text is lowered, quoted parts included. The configuration keeps it with its quotes,
// while the start-up command gets only what stands between them, and only when no earlier source
// has supplied a command.
int dirExecute(Args& a)
{
    CommandLineState& cmd = commandLineState();
    std::string text = lowerCopy(trimmedRest(a));
    configSettings().executeCommand = text;
    if (!cmd.firstCommand.empty())
        return OK;
    std::size_t first = text.find('"');
    if (first != std::string::npos) {
        // The outermost quotes count. For "load abc" in quotes they are at 0 and 9, so 8
        // characters are taken from index 1. With a single quote mark first and last are the same
        // and the command becomes empty.
        std::size_t last = text.rfind('"');
        text = last > first ? text.substr(first + 1, last - first - 1) : std::string();
    }
    cmd.firstCommand = text;
    // The length counts the ending zero, so an empty command has length 1.
    cmd.firstCommandLength = static_cast<int>(text.size()) + 1;
    if (!text.empty())
        cmd.startupCommandSource = "zqconfig.sys";
    return OK;
}

int dirLoginName(Args& a)
{
    FieldsConfig& fc = server::fieldsConfig();
    // The first login name stays for good here: a later line is accepted but has no effect.
    if (fc.loginName[0] != '\0')
        return OK;
    std::string name = lowerCopy(trimmedRest(a));
    if (name.empty() || name.size() > static_cast<std::size_t>(MAX_LOGIN_NAME))
        return BAD;
    // memcpy brings no ending zero, so the field is cleared first and the zeros left behind the
    // name end it. Without this step the name would have no sure end.
    std::memset(fc.loginName, 0, sizeof fc.loginName);
    std::memcpy(fc.loginName, name.data(), name.size());
    sendFields();
    return OK;
}

// The path keeps its case: this machine's file names are case sensitive.
int dirZarovaro(Args& a)
{
    std::string path = trimmedRest(a);
    // A path of exactly PATH_BUFFER characters is refused, because a buffer of that size must also
    // hold the ending zero.
    if (path.empty() || path.size() >= static_cast<std::size_t>(PATH_BUFFER))
        return BAD;
    setConfiguredZarovaroPath(path);
    configSettings().zarovaroConfigured = true;
    return OK;
}

int dirWorkPath(Args& a)
{
    a.skipBlanks();
    std::string path;
    bool login = false;
    // The bracketed keyword is tried before the file name, since otherwise it would be read as a
    // path. It may stand alone or follow a path, and nothing is stored until the end of the line
    // has been checked.
    if (a.keyword("[LOGIN_NAME]")) {
        login = true;
    } else {
        if (!fileNameWord(a, path))
            return BAD;
        a.skipBlanks();
        if (a.keyword("[LOGIN_NAME]"))
            login = true;
    }
    if (!a.onlyBlanks())
        return BAD;
    ConfigSettings& c = configSettings();
    if (!path.empty()) {
        setConfiguredWorkPath(path);
        c.workPathConfigured = true;
    }
    // The line can only switch this on; leaving the keyword out does not switch it off again.
    if (login) {
        c.loginNamesInFileNames = true;
        server::fieldsConfig().loginNameFlag = 1;
    }
    return OK;
}

// ---- logging ---------------------------------------------------------------------------

int dirLogging(Args& a)
{
    // This line is applied piece by piece as it is read, not all or nothing. A bad option only
    // marks the result BAD: the options around it still take effect, and the terminal is still
    // sent the new fields.
    ConfigSettings& c = configSettings();
    int level = 0;
    a.skipBlanks();
    if (!a.number(level))
        return BAD;
    a.skipSeparators();
    std::string file = a.rawWord();
    // A missing file name or a failed setLogging is reported here, but the options are still read
    // and the result does not become BAD for it.
    if (file.empty() || setLogging(file.c_str(), level) != 0)
        reportCurrentLine(0);
    // The echo goes off with each LOGGING line unless that same line says +CONSOLE.
    c.consoleEcho = false;
    bool bad = false;
    for (;;) {
        a.skipSeparators();
        if (a.atEnd())
            break;
        if (a.keyword("DEBUG_LOG_LEVEL=")) {
            int n = 0;
            if (!a.number(n)) {
                bad = true;
                // The unreadable value is skipped as a word, so that the loop goes on with the
                // next option.
                a.word();
                continue;
            }
            c.debugLogLevel = n;
        } else if (a.keyword("UNATTENDED")) {
            // Unattended mode can be entered only during the start-up pass; later the keyword
            // makes the line bad.
            if (!startupPass()) {
                bad = true;
                continue;
            }
            logMessage(8, "Encountered CONFIG LOGGING UNATTENDED:  Entering unattended mode.");
            setUnattendedMode(true);
        } else if (a.keyword("+CONSOLE")) {
            c.consoleEcho = true;
        } else {
            // When word() yields nothing, one character is skipped by hand. Without it the loop
            // would stay at the same place forever.
            if (a.word().empty())
                a.advance();
            bad = true;
        }
    }
    // The field is one byte, so the level is clamped rather than cut: 300 becomes 255, where a
    // bare cast would give 44. setLogging above received the level as written.
    FieldsConfig& fc = server::fieldsConfig();
    // The log level is the terminal's client log level too.
    fc.consoleLogging = static_cast<std::uint8_t>(std::clamp(level, 0, 255));
    fc.unattended = unattendedMode() ? 1 : 0;
    sendFields();
    return bad ? BAD : OK;
}

// ---- drives and directories ----------------------------------------------------------

int dirDrive(Args& a)
{
    std::string fields[4];
    std::string rest(a.restRaw());
    std::size_t start = 0;
    int count = 0;
    while (count < 4) {
        // Only the first three fields end at a comma; the fourth takes the rest, commas included.
        // "D:, /data ,x,y,z" gives "D:", "/data", "x" and "y,z".
        std::size_t comma = count < 3 ? rest.find(',', start) : std::string::npos;
        std::string field = rest.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        std::size_t lead = field.find_first_not_of(" \t");
        field = lead == std::string::npos ? std::string() : field.substr(lead);
        trimTrailingBlanks(field);
        if (field.size() >= static_cast<std::size_t>(PATH_BUFFER)) {
            setLanguageError(ERR_FILE_NAME_TOO_LONG);
            return ERR_FILE_NAME_TOO_LONG;
        }
        fields[count++] = field;
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    // The drive may be written as "d", "D" or "D:", and a second field that is not empty is
    // required. The third and fourth may be missing and are then passed on as empty strings.
    const std::string& letter = fields[0];
    char l = letter.empty() ? '\0' : static_cast<char>(std::toupper(static_cast<unsigned char>(letter[0])));
    if (l < 'A' || l > 'Z' || (letter.size() != 1 && (letter.size() != 2 || letter[1] != ':')) || count < 2 ||
        fields[1].empty()) {
        setLanguageError(ERR_BAD_DRIVE_STATEMENT);
        return ERR_BAD_DRIVE_STATEMENT;
    }
    int drive = l - 'A';
    noteDriveProcessed();
    ConfigWorkRecord& work = workRecord();
    // A driveState of -1 marks a drive handled by this pass. Such a drive may be given again by a
    // later line, while one that has a root without the mark is refused.
    if (driveOsRoot(drive) != nullptr && work.driveState[drive] != -1) {
        // Mapped before this pass: refused, the mapping stays.
        setLanguageError(ERR_DRIVE_ALREADY_MAPPED);
        return ERR_DRIVE_ALREADY_MAPPED;
    }
    // The mark is set before the statement is applied, so it stays even if applying fails.
    work.driveState[drive] = -1;
    char name[3] = {l, ':', '\0'};
    if (applyDriveStatement(name, fields[1].c_str(), fields[2].c_str(), fields[3].c_str()) != 0) {
        // Codes of 0 and 1 are not passed on as errors; they are replaced by the general drive
        // statement error.
        int e = getLastZqError();
        return e > 1 ? e : ERR_BAD_DRIVE_STATEMENT;
    }
    return OK;
}

int dirS23Drives(Args& a)
{
    a.skipBlanks();
    std::string letters = a.word();
    if (letters.empty() || letters.size() > 9 || !a.onlyBlanks())
        return BAD;
    for (char c : letters)
        if (c < 'A' || c > 'Z')
            return BAD;
    ConfigSettings& c = configSettings();
    // Only the leading letters are replaced. With "ABCDEFGHI" stored, "XY" gives "XYCDEFGHI".
    std::string nine = c.s23Drives;
    nine.replace(0, letters.size(), letters);
    c.s23Drives = nine;
    setNumberedDrives(nine.c_str());
    return OK;
}

int dirClientCurrentDir(Args& a)
{
    // Syncing and a fixed directory exclude each other: naming a directory turns syncing off, and
    // OFF clears both. The keywords are tried first, so a directory with such a name cannot be
    // given by that bare word.
    ConfigSettings& c = configSettings();
    a.skipBlanks();
    if (a.keyword("@S") || a.keyword("SYNC")) {
        if (!a.onlyBlanks())
            return BAD;
        c.clientDirectorySync = true;
        // During the start-up pass only the flag is stored; at other times the sync is started at
        // once.
        if (!startupPass())
            server::syncClientDirectory();
        return OK;
    }
    if (a.keyword("OFF")) {
        if (!a.onlyBlanks())
            return BAD;
        c.clientDirectorySync = false;
        c.clientDirectory.clear();
        server::setClientDirectory(nullptr, nullptr);
        return OK;
    }
    std::string dir;
    if (!fileNameWord(a, dir) || !a.onlyBlanks())
        return BAD;
    c.clientDirectorySync = false;
    c.clientDirectory = dir;
    server::setClientDirectory(dir.c_str(), nullptr);
    return OK;
}

// ---- terminal link and environment ----------------------------------------------------

int dirClientServer(Args& a)
{
    ConfigSettings& c = configSettings();
    // Both values start from the current settings, so an option left out keeps its old value and
    // is sent again with the other. Nothing is stored if any option is bad.
    int after = c.reconnectAfter, time = c.reconnectTime;
    for (;;) {
        a.skipSeparators();
        if (a.atEnd())
            break;
        if (a.keyword("RECONNECT_AFTER=")) {
            if (!a.number(after) || after < 0)
                return BAD;
        } else if (a.keyword("RECONNECT_TIME=")) {
            if (!a.number(time) || time < 0)
                return BAD;
        } else {
            return BAD;
        }
    }
    c.reconnectAfter = after;
    c.reconnectTime = time;
    // A reconnect time of 0 is stored, but the terminal is not told.
    if (time >= 1)
        server::CallFunctionRemote(SET_RECONNECT_TIMEOUTS_ASYNC, {remoteInt(after), remoteInt(time)});
    return OK;
}

int dirSetEnv(Args& a)
{
    a.skipBlanks();
    std::string name = a.rawWord();
    a.skipSeparators();
    std::string value(a.restRaw());
    trimTrailingBlanks(value);
    // An environment name cannot contain "=", because that character separates name and value in
    // the environment; setenv refuses it as well.
    if (name.empty() || name.find('=') != std::string::npos)
        return BAD;
    // The hook, when present, takes the place of setenv altogether. The last argument 1 lets
    // setenv replace a value that already exists. Both report success as 0.
    int r = configDataHooks().setEnvValue ? configDataHooks().setEnvValue(name.c_str(), value.c_str())
                                    : ::setenv(name.c_str(), value.c_str(), 1);
    return r == 0 ? OK : BAD;
}

int dirKeyboard(Args& a)
{
    std::string text = trimmedRest(a);
    if (server::setKeyRemapTable(text) != 0)
        return BAD;
    server::CallFunctionRemote(REMAPKEY_CALL, {remoteText(text.c_str())});
    std::int32_t answer = 0;
    // The reply belongs to the call just sent, so the two must stay in this order. Only a nonzero
    // answer that did arrive makes the line bad; a failed receive does not.
    if (server::ReceiveFunctionRemote(REMAPKEY_RET, {server::outInt(&answer)}) == 0 && answer != 0) {
        // The terminal's answer is outside input: reported, never asserted.
        logMessage(0, "The terminal did not accept the KEYBOARD remapping (%d).", int(answer));
        return BAD;
    }
    return OK;
}

int dirFilterDelimiters(Args& a)
{
    a.skipBlanks();
    std::string bytes;
    if (parseEscapeText(a.restRaw(), false, 256, bytes) != 0)
        return BAD;
    configSettings().filterDelimiters = bytes;
    // An empty set is sent as null, not as zero bytes. Otherwise the length goes with the data, so
    // the bytes do not depend on an ending zero.
    server::CallFunctionRemote(FILTER_DELIMITERS_ASYNC,
                               {bytes.empty() ? remoteNull()
                                              : remoteBytes(bytes.data(), static_cast<std::int32_t>(bytes.size()))});
    return OK;
}

// ---- databases ---------------------------------------------------------------------------

int dirDatabase(Args& a)
{
    // The line has three forms: CLEAR, MAX_COLUMN_WIDTH and a definition. They are told apart by
    // their first word, so the two keywords are tested before a database name is read.
    ConfigSettings& c = configSettings();
    a.skipBlanks();
    if (a.keyword("CLEAR")) {
        a.skipBlanks();
        if (a.keyword("ALL")) {
            if (configDataHooks().closeAllDatabases)
                configDataHooks().closeAllDatabases();
            c.databases.clear();
            return OK;
        }
        std::string name = a.word();
        if (name.empty())
            return BAD;
        const int closed = closeDatabaseNamed(name);
        // An unknown name keeps its own error code, while any other failure to close becomes
        // BAD_RETURN_ZERO.
        if (closed == ERR_DATABASE_NOT_FOUND)
            return closed;
        return closed == 0 ? OK : BAD_RETURN_ZERO;
    }
    if (a.keyword("MAX_COLUMN_WIDTH")) {
        a.skipBlanks();
        int n = 0;
        if (!a.number(n) || n <= 0 || !a.onlyBlanks())
            return ERR_DATABASE_COLUMN_WIDTH;
        c.databaseColumnWidth = n;
        return OK;
    }
    DatabaseConfig db;
    db.name = a.word();
    if (db.name.empty())
        return BAD;
    // A database of the same name is closed before the options are read, so it is already gone if
    // an error is found further along the line. Not finding one is the normal case for a new name.
    int closed = closeDatabaseNamed(db.name);
    if (closed != 0 && closed != ERR_DATABASE_NOT_FOUND)
        return BAD_RETURN_ZERO;
    // These count options, not kinds: two DSN= items make connections 2 and are refused after the
    // loop just like DSN= with CONNECTSTRING=. Zero of either passes here.
    int connections = 0, passwords = 0;
    for (;;) {
        a.skipSeparators();
        if (a.atEnd())
            break;
        std::string value;
        if (a.keyword("DSN=")) {
            if (readConfigValue(a, value) != 0) {
                logMessage(2, "Failed parsing DATABASE DSN= statement.");
                return ERR_DATABASE_STATEMENT;
            }
            db.dsn = value;
            ++connections;
        } else if (a.keyword("CONNECTSTRING=")) {
            if (readConfigValue(a, value) != 0) {
                logMessage(2, "Failed parsing DATABASE CONNECTSTRING= statement.");
                return ERR_DATABASE_STATEMENT;
            }
            db.connectString = value;
            ++connections;
        } else if (a.keyword("ODBC-MANAGER")) {
            db.odbcManager = true;
            ++connections;
        } else if (a.keyword("USER=")) {
            if (readConfigValue(a, value) != 0) {
                logMessage(2, "Failed parsing DATABASE USER= statement.");
                return ERR_DATABASE_STATEMENT;
            }
            // The login name is copied as it stands now, so a login name set by a later line does
            // not reach this entry.
            db.user = value == "LOGIN_NAME" ? std::string(server::fieldsConfig().loginName) : value;
        } else if (a.keyword("PASSWORD=")) {
            if (readConfigValue(a, value) != 0) {
                logMessage(2, "Failed parsing DATABASE PASSWORD= statement.");
                return ERR_DATABASE_STATEMENT;
            }
            db.password = value;
            ++passwords;
        } else if (a.keyword("PASSWORDD=")) {
            if (readConfigValue(a, value) != 0 || !hexBytes(value, db.encryptedPassword)) {
                logMessage(2, "Failed parsing DATABASE PASSWORDD= statement.");
                return ERR_DATABASE_STATEMENT;
            }
            ++passwords;
        } else if (a.keyword("ZQ_PASSWORD")) {
            db.listenerPassword = true;
            ++passwords;
        } else {
            // The rest of the line may still contain a password, so it goes through maskSecrets
            // before it is logged.
            std::string item = maskSecrets(a.restRaw());
            logMessage(2, "Failed parsing DATABASE unrecognized keyword at %s.", item.c_str());
            return ERR_DATABASE_STATEMENT;
        }
    }
    if (connections > 1) {
        logMessage(2, "Failed processing DATABASE statement.  Only one of the DSN=, CONNECTIONSTRING=, or "
                      "ODBC-MANAGER is allowed.");
        return ERR_DATABASE_STATEMENT;
    }
    if (passwords > 1) {
        logMessage(2, "Failed processing DATABASE statement.  Only one password type is allowed.");
        return ERR_DATABASE_STATEMENT;
    }
    logMessage(8, "Opening SQL database");
    if (configDataHooks().openDatabase) {
        // The data layer keeps the connection; no copy of its password stays here.
        const int r = configDataHooks().openDatabase(db);
        OPENSSL_cleanse(db.password.data(), db.password.size());
        return r != 0 ? ERR_DATABASE_STATEMENT : OK;
    }
    // With no open hook the definition is kept in the list instead. closeDatabaseNamed has already
    // removed an entry of this name, so the push does not create a duplicate.
    c.databases.push_back(std::move(db));
    return OK;
}

// ---- web server, files, sorting and shells ----------------------------------------

int dirHttp(Args& a) { return httpDirective(a, configSettings().httpPort); }
// HTTP and HTTPS differ only in the port they set. Address, buffer size and log file are shared,
// so the later of the two lines decides them for both.
int dirHttps(Args& a) { return httpDirective(a, configSettings().httpsPort); }
int dirHttpMaxConnections(Args& a)
{
    return webLimit(a, "HTTP_MAX_CONNECTIONS", configSettings().httpMaxConnections);
}
int dirHttpMaxConnectionsPerAddress(Args& a)
{
    return webLimit(a, "HTTP_MAX_CONNECTIONS_PER_ADDRESS", configSettings().httpMaxConnectionsPerAddress);
}
int dirHttpMaxWaiting(Args& a) { return webLimit(a, "HTTP_MAX_WAITING", configSettings().httpMaxWaiting); }
int dirHttpMaxWaitingPerAddress(Args& a)
{
    return webLimit(a, "HTTP_MAX_WAITING_PER_ADDRESS", configSettings().httpMaxWaitingPerAddress);
}

int dirBtreeVerify(Args& a)
{
    std::string name;
    if (readConfigWord(a, name, PATH_BUFFER - 1) != 0 || name.empty())
        return BAD;
    a.skipBlanks();
    // A name with nothing after it means on. A negative result from parseOnOff marks a word it
    // could not read.
    int on = a.atEnd() ? 1 : parseOnOff(a);
    if (on < 0 || !a.onlyBlanks())
        return BAD;
    auto& list = configSettings().btreeVerify;
    auto it = std::find(list.begin(), list.end(), name);
    // Adding a name already listed succeeds without a second entry, and it is tested before the
    // size limit so that a full list still accepts it. Removing a name that is not listed is a bad
    // line.
    if (on == 1) {
        if (it != list.end())
            return OK;
        if (list.size() >= static_cast<std::size_t>(MAX_BTREE_VERIFY_FILES))
            return BAD;
        list.push_back(name);
        return OK;
    }
    if (it == list.end())
        return BAD;
    list.erase(it);
    return OK;
}

int dirFileNames(Args& a)
{
    a.skipBlanks();
    if (a.keyword("LOWER_CASE"))
        setFileNameCase(FileNameCase::Lower);
    else if (a.keyword("MIXED_CASE"))
        setFileNameCase(FileNameCase::Mixed);
    else if (a.keyword("UPPER_CASE"))
        setFileNameCase(FileNameCase::Upper);
    else
        return BAD;
    return a.onlyBlanks() ? OK : BAD;
}

int dirCollate(Args& a)
{
    a.skipBlanks();
    if (a.keyword("NATIVE") && a.onlyBlanks()) {
        configSettings().collate = 0;
        t.defaultCollation = 0;
        return OK;
    }
    if (a.keyword("ALTERNATE") && a.onlyBlanks()) {
        // The table is built before the mode is switched on, so the alternate order is not
        // selected without its table. The configured value and t.defaultCollation are set together
        // and must stay equal.
        buildSortCollatingTable();
        configSettings().collate = 1;
        t.defaultCollation = 1;
        return OK;
    }
    return BAD;
}

int dirMaxSortMemory(Args& a)
{
    a.skipBlanks();
    int n = 0;
    // The unit is required: "64 MB" stores 64, while "64" alone and "1 MB" are refused.
    if (!a.number(n) || n < 2 || n > 512)
        return BAD;
    a.skipBlanks();
    if (!a.keyword("MB") || !a.onlyBlanks())
        return BAD;
    configSettings().maxSortMemory = n;
    return OK;
}

int dirEditor(Args& a)
{
    std::string program;
    if (!fileNameWord(a, program))
        return BAD;
    // Both options start as off for each line, so naming an editor without them clears what an
    // earlier line had set.
    bool remove = false, noWait = false;
    for (;;) {
        a.skipSeparators();
        if (a.atEnd())
            break;
        if (a.keyword("REMOVE"))
            remove = true;
        else if (a.keyword("NOWAIT"))
            noWait = true;
        else
            return BAD;
    }
    ConfigSettings& c = configSettings();
    c.editor = program;
    c.editorRemove = remove;
    c.editorNoWait = noWait;
    return OK;
}

int dirHelpDefault(Args& a)
{
    a.skipBlanks();
    if (a.keyword("CLEAR") && a.onlyBlanks()) {
        configSettings().helpDefault.clear();
        return OK;
    }
    std::string text = trimmedRest(a);
    // There must be text on both sides of the first comma. "a,b" passes, while "a" and ",b" fail.
    // So does "a, ", because the trailing blank is trimmed first and the comma then stands last.
    std::size_t comma = text.find(',');
    if (comma == std::string::npos || comma == 0 || comma + 1 == text.size())
        return BAD;
    configSettings().helpDefault = text;
    return OK;
}

int dirShell(Args& a)
{
    ConfigSettings& c = configSettings();
    // Nothing on this line is an error: unknown words are skipped, a DEFAULT or LIMIT without a
    // usable value leaves its setting alone, and the result is OK. Settings change as they are
    // read, so the last of several wins.
    for (;;) {
        a.skipSeparators();
        if (a.atEnd())
            return OK;
        if (a.keyword("DEFAULT")) {
            a.skipBlanks();
            if (a.keyword("CLIENT"))
                c.shellOnServer = false;
            else if (a.keyword("SERVER"))
                c.shellOnServer = true;
        } else if (a.keyword("LIMIT")) {
            a.skipBlanks();
            int n = 0;
            if (a.number(n))
                c.shellLimit = n;
        } else if (a.word().empty()) {
            // This step guarantees progress when word() returns nothing; without it the loop would
            // not end.
            a.advance();
        }
    }
}

// The line is accepted whatever it contains, since its arguments are not looked at.
int dirIgnored(Args&) { return OK; }

} // namespace config
} // namespace zq
