// The configuration's settings: what zqconfig.sys and the CONFIG command set
// (server/configreader.h reads them) and the units that act on it read here.
//
// Settings that a unit of this interpreter already owns are set there
// (logging, unattended mode, the drive table, the substitution table, the
// fields configuration, named attributes and colours, the key remapping
// table, PRINTSCREEN in the terminal session, RD in the interpreter state).
// Everything else is kept in ConfigSettings below, where the units that act
// on it read it: the stacks and WSID at start-up, the web server, databases,
// printers and spooling, sorting and the command mode.
#pragma once

#include "zqs/runtime/weblimits.h"
#include "zqs/shared/records.h"

#include <cstdint>
#include <string>
#include <vector>

namespace zq {

// ---- stored settings --------------------------------------------------------

// One DATABASE directive, as the data layer will open it.
struct DatabaseConfig {
    std::string name;            // upper case
    std::string dsn;
    std::string connectString;
    bool odbcManager = false;
    std::string user;            // "LOGIN_NAME" already replaced
    std::string password;        // plain PASSWORD=
    std::vector<std::uint8_t> encryptedPassword;  // PASSWORDD= bytes
    bool listenerPassword = false;                // ZQ_PASSWORD
};

// One substitution of a printer type: key (e.g. "[BOLD]", "[INIT+]", or "+"
// and raw bytes) to a control string.
struct PrinterSubstitution {
    std::string key;
    std::string value;
    int linesPerPage = 0;
};

struct PrinterType {
    std::string name;            // "" for the default type 0
    std::vector<PrinterSubstitution> substitutions;
    bool hasInit = false;
    bool hasReset = false;
};

constexpr int MAX_PRINTER_TYPES = 50;  // the default type and 49 named ones

struct PrinterSelection {
    std::string typeName;
    std::string selection;
};

enum class BuiltinPrinterTable { None, Epson, IbmColor, Okidata84, Okidata };
inline constexpr BuiltinPrinterTable BUILTIN_PRINTER_TABLES[] = {
    BuiltinPrinterTable::Epson, BuiltinPrinterTable::IbmColor, BuiltinPrinterTable::Okidata84,
    BuiltinPrinterTable::Okidata};
// The PRINTER directive's word for a built-in table ("EPSON" ...), "" for none.
const char* builtinPrinterName(BuiltinPrinterTable table);

struct PrintDirSettings {
    std::string directory;
    bool raw = false, time = false, date = false, channel = false;
    bool loginName = false;         // +LOGIN_NAME
    bool loginNameFolder = false;   // \LOGIN_NAME
    bool afterStartup = false;
};

struct StyleSettings {
    char comments = 'C', expressions = 'C', keywords = 'C', labels = 'C';
    bool indent = false;
    int indentSize = 0;
    int indentColumn = 0;
};

constexpr int CONFIG_OPTION_COUNT = 100;

struct ConfigSettings {
    ConfigSettings() { options[11] = 1; }

    // Stacks (start-up only).
    int flowStackEntries = 100;
    int rpnStackEntries = 1000;
    int workStackBytes = 500000;
    int forStackEntries = 100;
    // WSID directives.
    int requestedWsid = -1;
    bool wsidIsSession = false;
    bool sessionsOff = false;        // WSID=UNIQUE
    // EXECUTE and LOGIN_NAME.
    std::string executeCommand;
    bool loginNamesInFileNames = false;  // WORKPATH ... [LOGIN_NAME]
    bool workPathConfigured = false;
    bool zarovaroConfigured = false;
    // Logging.
    int debugLogLevel = -1;
    bool consoleEcho = false;
    // Terminal link.
    int reconnectAfter = 20;
    int reconnectTime = 120;
    // Files, sorting, collation.
    int collate = 0;                 // 1: alternate table
    int maxSortMemory = 8;           // MB
    std::vector<std::string> btreeVerify;  // at most 100 names
    bool clientDirectorySync = false;
    std::string clientDirectory;
    std::string s23Drives = "ABCCCCCCC";
    // Databases (the data layer opens and closes them).
    int databaseColumnWidth = 2000;
    std::vector<DatabaseConfig> databases;
    // Web server.
    int httpPort = -1;
    int httpsPort = -1;
    std::string httpAddress = "127.0.0.1"; // "address:port" of HTTP or HTTPS; "*" every address
    int httpBufferSize = 102400;
    std::string httpLogFile;
    int httpMaxConnections = WEB_MAX_CONNECTIONS;
    int httpMaxConnectionsPerAddress = WEB_MAX_CONNECTIONS_PER_ADDRESS;
    int httpMaxWaiting = WEB_MAX_WAITING;
    int httpMaxWaitingPerAddress = WEB_MAX_WAITING_PER_ADDRESS;
    // Editor, help and shell.
    std::string editor;
    bool editorRemove = false;
    bool editorNoWait = false;
    std::string helpDefault;
    bool shellOnServer = false;      // SHELL DEFAULT SERVER
    int shellLimit = 240;
    // Display and command mode, server side.
    int breakInterval = 8;
    char chainDefault = ' ';
    int maxRecall = 200;
    int pageOverflow = 60;
    int searchChar = '^';            // -1: none
    bool dimOnly = false;
    double roundingConstant = 0.5e-6;
    std::string openDefaults;
    int minFontHeight = 0, minFontWidth = 0;
    // The console node's GUI mode flags: the console channel stores the
    // terminal's answer to INIT_CONFIG_GUI here (offered bits 0x2, 0x8,
    // 0x20); GUI sets 0x1, 0x4 and 0x10 only where the matching bit is offered.
    int guiFlags = 0;
    static constexpr int GUI_MODE_ON = 0x1;
    bool statusRowColumn = false;
    bool statusLineMessage = false;
    std::string statusMessage;
    StyleSettings style;
    AttributeEntry dataHighlight;    // DATAHILITE with an attribute (mode 1)
    bool escSpace = false;           // ATTRIBUTE ESC SPACE
    bool pictureCacheOn = true;
    // S/36-MODE for the number formats; the fields configuration carries
    // it to the terminal as well.
    std::uint8_t s36Mode = 0;
    int fieldHelpTipLength = -1;
    // OPTION n: options[n] holds 1 (on) or 0 for every switch option, also
    // for those that live in the fields configuration.
    // options[11] is kept inverted: 1 clears unreferenced variables (the
    // default), "OPTION 11" makes it 0. OPTION 60 also sets options[74];
    // OPTION 61 also suppresses the default drive mapping. Options with
    // values of their own are the members that follow.
    std::int32_t options[CONFIG_OPTION_COUNT] = {};
    std::string option66Key;
    int lockingScheme = 2;           // OPTION 33: 1-4
    int defaultIndexFormat = 7;      // OPTION 5 makes it 4
    int defaultBtreeVersion = 1;     // OPTION 22 makes it 2
    int onFnkeyCode = 25;            // OPTION 58: 26 when ON
    int screenTime = 15;             // OPTION 64
    int option97 = 5;
    bool nullRecordCheck = false;    // OPTION 99 on, 98 off
    // Printing and spooling.
    std::vector<PrinterType> printerTypes;   // [0] is the default type
    std::vector<PrinterSelection> printerSelections;  // newest first
    BuiltinPrinterTable builtinPrinter = BuiltinPrinterTable::None;
    PrintDirSettings printDir;
    std::string spoolCommand;
    bool spoolCommandGiven = false;  // SPOOLCMD was given (else the default command)
    bool spoolPathIsDefault = false;
    std::string filterDelimiters;    // decoded bytes; empty: the terminal's default set
};

// The data layer's part of DATABASE; unset hooks only keep the directive in
// ConfigSettings::databases (the data layer opens them when it starts). The
// data layer installs them; the configuration reader calls them.
struct ConfigDataHooks {
    // 0 when connected, else a language error (the line fails with 3020).
    int (*openDatabase)(const DatabaseConfig& database) = nullptr;
    // 0, 3022 when no database has that name, or another error.
    int (*closeDatabase)(const char* name) = nullptr;
    void (*closeAllDatabases)() = nullptr;
    // Sets a variable of the process environment for ENV$: 0 or an error.
    int (*setEnvValue)(const char* name, const char* value) = nullptr;
};
void setConfigDataHooks(const ConfigDataHooks& hooks);
const ConfigDataHooks& configDataHooks();

// The process's configuration settings: made on first use, then one load
// (read on every record statement).
namespace detail {
extern ConfigSettings* g_configSettings;
ConfigSettings& makeConfigSettings();
} // namespace detail
inline ConfigSettings& configSettings()
{
    ConfigSettings* s = detail::g_configSettings;
    return s ? *s : detail::makeConfigSettings();
}
} // namespace zq
