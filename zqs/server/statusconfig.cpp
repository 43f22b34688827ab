// STATUS CONFIG: the settings as lines that read like the directives that
// set them, each a keyword level below STATUS.CONFIG, then every OPTION.
#include "zqs/server/statusreports.h"

#include "zqs/link/stubs.h"
#include "zqs/runtime/config.h"
#include "zqs/runtime/drives.h"
#include "zqs/runtime/fatal.h"
#include "zqs/runtime/interp.h"
#include "zqs/runtime/session.h"
#include "zqs/server/statusout.h"
#include "zqs/shared/log.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

namespace zq {

using server::fieldsConfig;
using server::TerminalSession;
using server::terminalSession;
namespace {

const char* onOff(bool on) { return on ? "ON" : "OFF"; }

// The attribute lets the compiler check the arguments against the format: the format is parameter
// 1 and the values start at parameter 2.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...)
{
    char buffer[2048];
    va_list args;
    va_start(args, fmt);
    // vsnprintf returns the length the full text would need, not what it stored, so the result is
    // limited to the 2047 characters that fit. A negative return, a formatting error, gives an
    // empty text.
    const int n = std::vsnprintf(buffer, sizeof buffer, fmt, args);
    va_end(args);
    return n < 0 ? std::string() : std::string(buffer, std::min<std::size_t>(std::size_t(n), sizeof buffer - 1));
}

// A level with a value and the line written inside it: 1 when output stopped.
int setting(const char* name, const std::string& value, const std::string& line)
{
    StatusLevel level(name, value);
    // A level that tests false is skipped and counts as success, so the caller goes on to the next
    // setting.
    return level ? writeStatusText(line) : 0;
}

// Codes other than L, M and U, zero included, read as CLEAR.
const char* styleCaseName(char code)
{
    switch (code) {
    case 'L': return "LOWER";
    case 'M': return "MIXED";
    case 'U': return "UPPER";
    default: return "CLEAR";
    }
}

// Pairs an option number, which is also its index in ConfigSettings::options, with its text. A new
// switch needs a row here and its number in ORDER: without the second it is not printed, without
// the first it prints with no text.
struct OptionLine {
    int number;
    const char* text;
};

// Switch options: "ON" when set.
constexpr OptionLine SWITCH_OPTIONS[] = {
    {1, "FORM statement default count"},
    {2, "process keyboard values in control character range"},
    {4, "display output records to recl when EOL=NONE"},
    {7, "use old syntax checking for IF statements"},
    {14, "allow duplicate locks on the same record"},
    {15, "suppress indentation of comment continuation"},
    {16, "don't display program name during load"},
    {17, "display 4000 error messages in status line"},
    {18, "don't use century unless it is specified in date format"},
    {19, "SCO year 2000 fix - only needed for older SCO versions"},
    {21, "make DATE$(0) yield 12/31/1899"},
    {23, "prevent data conversion errors from moving file position"},
    {25, "make FILE$(0) be CON: if in windows"},
    {26, "suppress creation of .BAK files"},
    {27, "ignore invalid year 2000 key data (error 4120)"},
    {28, "force all CONFIG PRINTER statements to specify a printer"},
    {29, "save programs as .QV files"},
    {30, "server side printing for client-server"},
    {31, "treat WIN:/ as direct printing"},
    {32, "prevent printing error 6245 unsupported escape sequence"},
    {34, "Ctrl-P uses default printer not printer select"},
    {36, "enable cursor during INPUT SELECT"},
    {37, "right arrow generates down arrow FKEY"},
    {38, "reduced error checking for fields specifications"},
    {39, "suppress colon right alignment for labels"},
    {40, "change default hot field type from hot text to buttons"},
    {41, "ignore GUI CONTROLS when GUIMODE is off"},
    {42, "don't map drives when UNC paths are used for shell calls"},
    {43, "INPUT SELECT changes fields before returning control"},
    {44, "treat mouse wheel movements as up/down arrow keys"},
    {45, "allow old style 'window on a field' syntax."},
    {46, "treat numpad +,- as +,- instead of field plus"},
    {47, "allow OPEN statements to use PRINTER="},
    {48, "make ENTER key return fkey value instead of zero"},
    {49, "use relative path for spool file"},
    {50, "suppress theme usage for text controls"},
    {51, "recover deleted records for all files"},
    {52, "allow floating second click"},
    {53, "allow mouse positioning inside a field"},
    {54, "exit at command prompt"},
    {55, "make NWP align fixed width characters individually"},
    {56, "make SRCH return -1 when a matching index is not found"},
    {57, "clear fkeys of inactive Q combo box fields"},
    {59, "use cursor position instead of field start for CURROW/COL"},
    {60, "save in the format used by 4.18 and earlier releases"},
    {61, "don't auto map drives when DRIVE statements don't exist"},
    {62, "use line draw border specification"},
    {63, "allow INPUT SELECT to input data"},
    {65, "ignore ON ATTN statements"},
    {67, "data hilite on every INPUT FIELDS statement"},
    {68, "prevent stretching printed fonts"},
    {69, "ignore file closing errors during end or chain"},
    {70, "ON SOFLOW IGNORE overrides line error handers as in previous versions"},
    {71, "Prevent auto complete for editable combo boxes "},
    {72, "Prevent auto complete for select combo boxes "},
    {73, "Include WSID in edit file name"},
    {74, "Treat IGNORE as a label reference for line level error handlers"},
};

// The level is named after the option's number, so option 16 is found as STATUS.CONFIG.OPTION.16.
int option(int number, const std::string& value, const std::string& line)
{
    StatusLevel level(std::to_string(number), value);
    return writeStatusText(line);
}

// Writes the options in the order of ORDER. Most are plain switches read from c.options; the cases
// in the switch take their state from another field, have it inverted, or show a number.
int reportOptions()
{
    const ConfigSettings& c = configSettings();
    if (writeStatusText("The following option descriptions are for the ON state.\n"))
        return 1;
    // Gives the same word to the level and to the line. With option 16 set, the level's value is
    // ON and the line starts "OPTION 16 is ON - ".
    auto switchLine = [&](int n, const char* text, const char* value) {
        return option(n, value, format("OPTION %d is %s - %s\n", n, value, text));
    };
    auto textOf = [](int n) -> const char* {
        for (const OptionLine& o : SWITCH_OPTIONS)
            if (o.number == n)
                return o.text;
        return "";
    };
    // Decides both which options are shown and their order. Numbers left out, such as 3 or 35, do
    // not appear in the report.
    static const int ORDER[] = {1,  2,  4,  5,  7,  11, 13, 14, 15, 16, 17, 18, 19, 21, 22, 23, 24, 25, 26, 27,
                                28, 29, 30, 31, 32, 33, 34, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47, 48,
                                49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63, 64, 65, 67, 68, 69,
                                70, 71, 72, 73, 74};
    for (int n : ORDER) {
        int r = 0;
        switch (n) {
        case 5:
            // Not taken from c.options: the option is ON when the default index format is 4.
            r = switchLine(5, "default to ISAM indexes", onOff(c.defaultIndexFormat == 4));
            break;
        case 11:
            // Stored the other way round: a 0 in the slot means ON. Option 24 below is inverted in
            // the same way, but lives in the fields configuration.
            r = switchLine(11, "don't clear unreferenced variables", onOff(c.options[11] == 0));
            break;
        case 13:
            r = option(13, std::to_string(fieldsConfig().option13),
                       format("OPTION 13 is %i - terminal scan milliseconds\n", fieldsConfig().option13));
            break;
        case 22:
            r = switchLine(22, "use BTREE2 as the default BTREE type", onOff(c.defaultBtreeVersion == 2));
            break;
        case 24:
            r = switchLine(24, "disable X attribute during select", onOff(fieldsConfig().option24 == 0));
            break;
        // Turns the locking scheme, 1 to 4, into the bit position shown: scheme 3 gives 32 and
        // scheme 4 gives 64. A scheme outside that range shows 0.
        case 33: {
            static const int BITS[] = {0, 30, 31, 32, 64};
            const int bits = c.lockingScheme >= 1 && c.lockingScheme <= 4 ? BITS[c.lockingScheme] : 0;
            r = option(33, std::to_string(bits),
                       format("OPTION 33 is %i - locking position for large file support\n", bits));
            break;
        }
        case 58:
            // ON when the code held for ON FNKEY is 26; other values read as OFF.
            r = switchLine(58, "allow ON FNKEY syntax", onOff(c.onFnkeyCode == 26));
            break;
        case 64:
            r = option(64, std::to_string(c.screenTime),
                       format("OPTION 64 %i - max network delay for passing data to client\n", c.screenTime));
            break;
        default:
            r = switchLine(n, textOf(n), onOff(c.options[n] != 0));
            break;
        }
        if (r)
            return 1;
    }
    // Options 98 and 99 share one setting and one line, and the level is filed under 98, so there
    // is no level 99.
    const char* nulls = onOff(c.nullRecordCheck);
    return option(98, nulls, format("OPTIONS 98 and 99 check for NULL records is %s\n", nulls));
}

// Writes the settings one after another and returns 1 as soon as output stops. The braces around
// the blocks matter: they end a StatusLevel before the next setting opens its own, which keeps the
// settings side by side and not nested in each other. Leaves serve keyword queries, the text lines
// serve the printed report, so a change to a setting usually has to be made in both.
int reportConfigSettings()
{
    const ConfigSettings& c = configSettings();
    const FieldsConfig& fc = fieldsConfig();
    {
        const std::string undr = fc.underlinedFields ? "UNDR_ON" : "UNDR_OFF";
        StatusLevel level("3D_FIELDS", onOff(fc.fields3D));
        statusKeywordLeaf("UNDR", undr);
        if (writeStatusText(format("3D_FIELDS %s, 3D_FIELDS %s\n", onOff(fc.fields3D), undr.c_str())))
            return 1;
    }
    const char* app = applicationName();
    // A null or an empty name is replaced by a fixed text, so the line is not left blank.
    const std::string appName = app && *app ? app : "Veltrane!";
    // The calls are joined with ||, so the first one that returns 1 keeps the rest from running.
    // BREAK prints two numbers, but its level carries just the first.
    if (setting("APPLICATION_NAME", appName, "APPLICATION_NAME " + appName + "\n") ||
        setting("BASEYEAR", std::to_string(fc.baseYear), format("BASEYEAR %i\n", fc.baseYear)) ||
        setting("BREAK", std::to_string(c.breakInterval),
                format("BREAK %i, %i\n", c.breakInterval, fc.fieldBreakSecond)))
        return 1;
    {
        // The letter is the level's value. O has its own wording, and each other letter is
        // described as looking for files with source first.
        const char chain = c.chainDefault;
        const std::string line = chain == 'O' ? std::string("CHAINDFLT O - Look for object files first.\n")
                                              : format("CHAINDFLT %c - Look for object files with source first.\n", chain);
        if (setting("CHAINDFLT", std::string(1, chain), line))
            return 1;
    }
    {
        // SYNC wins over a directory that is also set; OFF appears when neither is there.
        const std::string dir = c.clientDirectorySync ? "SYNC" : !c.clientDirectory.empty() ? c.clientDirectory : "OFF";
        if (setting("CLIENT_CURRENT_DIR", dir, "CLIENT_CURRENT_DIR " + dir + "\n"))
            return 1;
    }
    {
        StatusLevel level("CLIENT_SERVER", "");
        statusKeywordLeaf("RECONNECT_AFTER", std::to_string(c.reconnectAfter));
        statusKeywordLeaf("RECONNECT_TIME", std::to_string(c.reconnectTime));
        if (writeStatusText(format("CLIENT_SERVER RECONNECT_AFTER=%i, RECONNECT_TIME=%i\n", c.reconnectAfter,
                                   c.reconnectTime)))
            return 1;
    }
    {
        const char* collate = c.collate == 1 ? "ALTERNATE" : "NATIVE";
        // Indexed by the console mode, 1 to 5, with an empty slot for 0. A mode outside that range
        // shows an empty text as well.
        static const char* const CONSOLE[] = {"", "ON", "OFF", "DATA_ONLY", "OFF_WHEN_SHELLED",
                                              "OFF_WHEN_SHELLED ALWAYS"};
        const char* console = fc.consoleMode >= 1 && fc.consoleMode <= 5 ? CONSOLE[fc.consoleMode] : "";
        // Masked to 16 bits and shown as four hex digits, so a shape of 0x607 prints as 0607 and
        // -1 as FFFF.
        const std::string cursor = format("%04X", static_cast<unsigned>(fc.cursorShape) & 0xFFFF);
        if (setting("COLLATE", collate, format("COLLATE %s\n", collate)) ||
            setting("CONSOLE", console, format("CONSOLE %s\n", console)) ||
            setting("CURSOR", cursor, "CURSOR " + cursor + "\n"))
            return 1;
    }
    {
        // Mode 0 is OFF; 1 shows the attribute that was set, 2 and 3 are described in words. For a
        // mode beyond these the level says ON and no line is written.
        const int mode = fc.dataHighlightMode;
        StatusLevel level("DATAHILITE", mode == 0 ? "OFF" : "ON");
        const std::string start = format("DATAHILITE %s", mode == 0 ? "OFF" : "ON");
        int r = 0;
        if (mode == 0)
            r = writeStatusText(start + "\n");
        else if (mode == 1)
            r = reportAttributeEntry(c.dataHighlight, start);
        else if (mode == 2)
            r = writeStatusText(start + " - using windows selected colors\n");
        else if (mode == 3)
            r = writeStatusText(start + " - using inverse colors\n");
        if (r)
            return 1;
    }
    {
        static const char* const DATES[] = {"INVALID", "ALWAYS", "NEVER"};
        // Values above 2 lie outside DATES and read as INVALID, the same as 0.
        const char* date = fc.dateChecking <= 2 ? DATES[fc.dateChecking] : "INVALID";
        const char* decimal = fc.decimalPoint ? "REQUIRED" : "ASSUMED";
        if (setting("DATE", date, format("DATE %s\n", date)) ||
            setting("DECIMAL", decimal, format("DECIMAL %s\n", decimal)) ||
            setting("DIMONLY", onOff(c.dimOnly), format("DIMONLY is %s\n", onOff(c.dimOnly))))
            return 1;
    }
    {
        StatusLevel level("EDITOR", c.editor);
        statusKeywordLeaf("NOWAIT", onOff(c.editorNoWait));
        statusKeywordLeaf("REMOVE", onOff(c.editorRemove));
        // The flags are appended in a fixed order: an editor "ed" with both set gives "EDITOR ed,
        // NOWAIT, REMOVE".
        std::string line = "EDITOR " + c.editor;
        if (c.editorNoWait)
            line += ", NOWAIT";
        if (c.editorRemove)
            line += ", REMOVE";
        if (writeStatusText(line + "\n"))
            return 1;
    }
    {
        const CommandLineState& cmd = commandLineState();
        const std::string& source = cmd.startupCommandSource;
        // A command in firstCommand wins over executeCommand from the configuration. The level's
        // value is the source of the command, not the command itself, which appears in the line
        // alone.
        const std::string line = cmd.firstCommand.empty() && c.executeCommand.empty()
                                     ? std::string("EXECUTE WAS NOT SET\n")
                                     : "EXECUTE " + (cmd.firstCommand.empty() ? c.executeCommand : cmd.firstCommand) +
                                           "\nEXECUTE came from " + source + "\n";
        if (setting("EXECUTE", source, line))
            return 1;
    }
    {
        StatusLevel level("FIELDBREAK");
        statusKeywordLeaf("MIN_SPACES", std::to_string(fc.fieldBreakMinimumSpaces));
        statusKeywordLeaf("UNDERSCORE", onOff(fc.fieldBreakUnderscore));
        if (writeStatusText(format("FIELDBREAK MIN_SPACES %i, UNDERSCORE %s\n", fc.fieldBreakMinimumSpaces,
                                   onOff(fc.fieldBreakUnderscore))))
            return 1;
    }
    {
        StatusLevel level("FIELDHELP");
        // Bounded by the array's size, so a border text that fills it without a closing zero is
        // read correctly.
        const std::string border(fc.fieldHelpBorder, strnlen(fc.fieldHelpBorder, sizeof fc.fieldHelpBorder));
        // The first two entries are shown as attributes. The third serves as a flag: a non-zero
        // attribute there means that the border shadow is ON.
        if (reportAttributeEntry(fc.fieldHelp[0], "FIELDHELP N=") ||
            reportAttributeEntry(fc.fieldHelp[1], "FIELDHELP BORDER=") ||
            writeStatusText(format("FIELDHELP border %s, border shadow is %s\n", border.c_str(),
                                   onOff(fc.fieldHelp[2].attribute != 0))))
            return 1;
    }
    {
        const FileNameCase fcase = fileNameCase();
        // Whatever is neither Lower nor Upper shows as MIXED_CASE.
        const char* names = fcase == FileNameCase::Lower ? "LOWER_CASE" : fcase == FileNameCase::Upper ? "UPPER_CASE"
                                                                                                        : "MIXED_CASE";
        if (setting("FILENAMES", names, format("FILENAMES %s\n", names)))
            return 1;
    }
    {
        // Shown when no delimiters are configured. The set holds a tab, a carriage return and a
        // line feed, so it goes through escapeStatusBytes before it is put into a line.
        static const char DEFAULT_DELIMITERS[] = " \"\t\r\n\\,.;:(){}[]!@#$%^&*-_=+/?|`~<>";
        std::string rendered;
        escapeStatusBytes(c.filterDelimiters.empty() ? std::string_view(DEFAULT_DELIMITERS) : c.filterDelimiters,
                          rendered);
        if (setting("FILTER_DELIMITERS", rendered, "FILTER_DELIMITERS " + rendered + "\n") ||
            setting("FORCE VISIBILITY", onOff(fc.visible), format("FORCE VISIBILITY %s\n", onOff(fc.visible))))
            return 1;
    }
    {
        static const char* const LINEDRAW[] = {"OFF", "RAISED", "SUNKEN", "THINSUNK", "THINRAISED"};
        static const char* const GRID[] = {"DEFAULT", "DOWN", "RIGHT", "NONE"};
        // Checked against both ends of the table: 2 gives SUNKEN, while -1 or 5 gives OFF.
        const char* line = fc.lineDrawKind >= 0 && fc.lineDrawKind <= 4 ? LINEDRAW[fc.lineDrawKind] : "OFF";
        const char* grid = fc.gridCursorMovement <= 3 ? GRID[fc.gridCursorMovement] : "DEFAULT";
        if (setting("GRAPHIC_LINEDRAW", line, format("GRAPHIC_LINEDRAW %s\n", line)) ||
            setting("GRID_CURSOR_MOVE", grid, format("GRID_CURSOR_MOVE %s\n", grid)))
            return 1;
    }
    {
        // Three independent bits: 0x01 for GUI, 0x10 for the console use and 0x04 for SUPPRESS.
        // Flags of 0x05 print ON, OFF and ON. The level's value reflects the first bit only.
        const int flags = c.guiFlags;
        StatusLevel level("GUI", onOff(flags & 0x01));
        if (writeStatusText(format("GUI %s\n", onOff(flags & 0x01))) ||
            writeStatusText(format("GUI ZQVB - use ZQVB as console is %s.\n", onOff(flags & 0x10))) ||
            writeStatusText(format("GUI SUPPRESS - ignore ZQVB syntax is %s.\n", onOff(flags & 0x04))))
            return 1;
    }
    if (setting("HELPDFLT", c.helpDefault,
                c.helpDefault.empty() ? std::string("HELPDFLT is not defined\n") : "HELPDFLT is " + c.helpDefault + "\n"))
        return 1;
    {
        // The level's value stays empty when the insert state is not 2, 3 or 4, while the line
        // explains that the datahilite setting applies. State 4 with a minimum of 10 gives the
        // value "10" and the line "INSERT MIN_LENGTH 10 PERSISTENT", the last word depending on
        // the persistence.
        std::string value;
        std::string shown = "not defined - default to datahilite setting";
        if (fc.insertState == 2)
            value = shown = "OFF";
        else if (fc.insertState == 3)
            value = shown = "ON";
        else if (fc.insertState == 4) {
            value = std::to_string(fc.insertMinimumLength);
            shown = format("MIN_LENGTH %i", fc.insertMinimumLength);
        }
        static const char* const PERSISTENCE[] = {"PERSISTENT", "NON_PERSISTENT", "SESSION_PERSISTENT"};
        const char* persistence = fc.insertPersistent <= 2 ? PERSISTENCE[fc.insertPersistent] : "PERSISTENT";
        StatusLevel level("INSERT", value);
        statusKeywordLeaf("PERSISTENCE", persistence);
        if (writeStatusText("INSERT " + shown + " " + persistence + "\n"))
            return 1;
    }
    {
        // Logging counts as active only with a level above 0 and a file name that is not empty.
        const bool active = logLevel() > 0 && *logFileName();
        StatusLevel level("LOGGING", onOff(active));
        // The four leaves are written in both cases. When logging is off, the file and level are
        // empty, but +CONSOLE and UNATTENDED still show their own state.
        statusKeywordLeaf("LOGFILE", active ? logFileName() : "");
        statusKeywordLeaf("LOGLEVEL", active ? std::to_string(logLevel()) : "");
        statusKeywordLeaf("+CONSOLE", onOff(c.consoleEcho));
        statusKeywordLeaf("UNATTENDED", onOff(unattendedMode()));
        std::string line = "LOGGING is off\n";
        if (active) {
            line = format("LOGGING %i, %s", logLevel(), logFileName());
            // -1 stands for no separate debug level, and the part is then left out of the line.
            if (c.debugLogLevel != -1)
                line += format(", DEBUG_LOG_LEVEL=%i", c.debugLogLevel);
            // The line names one of the two, with the console echo first; a session with both set
            // shows UNATTENDED as ON in its leaf alone.
            line += c.consoleEcho ? ", +CONSOLE" : unattendedMode() ? ", UNATTENDED" : "";
            line += "\n";
        }
        if (writeStatusText(line))
            return 1;
    }
    {
        const std::string login(fc.loginName, strnlen(fc.loginName, sizeof fc.loginName));
        if (setting("LOGIN_NAME", login, "LOGIN_NAME " + login + "\n") ||
            setting("MAX_SORT_MEMORY", std::to_string(c.maxSortMemory),
                    format("MAX_SORT_MEMORY %i MB\n", c.maxSortMemory)) ||
            setting("MAXRECALL", std::to_string(c.maxRecall), format("MAXRECALL %i\n", c.maxRecall)))
            return 1;
    }
    {
        // Height comes first: a height of 8 and a width of 5 give "8x5".
        const std::string size = format("%ix%i", c.minFontHeight, c.minFontWidth);
        StatusLevel level("MIN_FONTSIZE", size);
        if (writeStatusText("MIN_FONTSIZE " + size + "\n"))
            return 1;
        statusKeywordLeaf("HEIGHT", std::to_string(c.minFontHeight));
        statusKeywordLeaf("WIDTH", std::to_string(c.minFontWidth));
    }
    {
        StatusLevel level("OPTION");
        // When the level is not wanted, the whole list of options is skipped.
        if (level && reportOptions())
            return 1;
    }
    if (setting("PAGEOFLOW", std::to_string(c.pageOverflow), format("PAGEOFLOW %i\n", c.pageOverflow)) ||
        setting("PICTURE", c.pictureCacheOn ? "CACHE_ON" : "CACHE_OFF",
                format("PICTURE %s\n", c.pictureCacheOn ? "CACHE_ON" : "CACHE_OFF")))
        return 1;
    {
        const PrintDirSettings& p = c.printDir;
        // The parts carry their own trailing blank, so those that are off leave no gap. With date
        // and time set and the directory /spool the line reads "PRINTDIR +DATE +TIME /spool". The
        // level's value is the directory without the flags.
        const std::string line = format("PRINTDIR %s%s%s%s%s%s%s\n", p.raw ? "RAW " : "", p.date ? "+DATE " : "",
                                        p.time ? "+TIME " : "", p.channel ? "+CHANNEL " : "",
                                        p.loginName ? "+LOGIN_NAME " : "", p.loginNameFolder ? "\\LOGIN_NAME " : "",
                                        p.directory.empty() ? "IS NOT SPECIFIED" : p.directory.c_str());
        if (setting("PRINTDIR", p.directory, line))
            return 1;
    }
    {
        const TerminalSession& ts = terminalSession();
        StatusLevel level("PRINTSCREEN");
        std::string line;
        // One of the three flags is enough to hide the target: the line then lists the flags that
        // are set, in this order.
        if (ts.printScreenGui || ts.printScreenNewPage || ts.printScreenReplace) {
            line = "PRINTSCREEN";
            if (ts.printScreenGui)
                line += " GUI";
            if (ts.printScreenNewPage)
                line += " NEWPAGE";
            if (ts.printScreenReplace)
                line += " REPLACE";
            // The first five characters of the target are not shown, so "ABCDEXY" prints as XY. A
            // target of five characters or fewer has nothing left after that and counts as all
            // defaults.
            line += "\n";
        } else if (ts.printScreenTarget.size() > 5) {
            line = "PRINTSCREEN " + ts.printScreenTarget.substr(5) + "\n";
        } else {
            line = "PRINTSCREEN all defaults\n";
        }
        if (writeStatusText(line))
            return 1;
    }
    // The rounding digits come from the interpreter state t, not from the configuration, so the
    // line shows the value in force now. S36MODE is written without a level and therefore appears
    // as text, with no keyword of its own.
    if (setting("RD", std::to_string(t.roundDigits), format("RD %i\n", t.roundDigits)) ||
        setting("S23DRIVES", c.s23Drives, "S23DRIVES " + c.s23Drives + "\n") ||
        writeStatusText(format("S36MODE is %s\n", onOff(c.s36Mode))))
        return 1;
    {
        StatusLevel level("SCREEN");
        statusKeywordLeaf("OPENDFLT", c.openDefaults);
        if (writeStatusText(c.openDefaults.empty() ? std::string("SCREEN OPENDFLT NOT SPECIFIED\n")
                                                   : "SCREEN OPENDFLT \"" + c.openDefaults + "\"\n"))
            return 1;
        // Letter slots of the fields configuration: H B U I S R N C.
        static const struct {
            // Rows are in the order of output, which is not the order of the slots: N comes first
            // and reads slot 6. A change in the slot layout has to be carried over here.
            char letter;
            int slot;
        } LETTERS[] = {{'N', 6}, {'U', 2}, {'H', 0}, {'R', 5}, {'B', 1}, {'I', 3}, {'C', 7}, {'S', 4}};
        for (const auto& l : LETTERS) {
            const std::string name(1, l.letter);
            // Nested inside SCREEN, so the letters are found as SCREEN.N, SCREEN.U and so on.
            StatusLevel letter(name);
            if (letter && reportAttributeEntry(fc.letterAttributes[l.slot], "SCREEN " + name))
                return 1;
        }
    }
    {
        // A negative value means that no character is set. Otherwise the code is shown as two hex
        // digits: 42 prints as 2A.
        const std::string search = c.searchChar < 0 ? "OFF" : format("%02X", c.searchChar & 0xFF);
        if (setting("SEARCH_CHAR", search,
                    "SEARCH_CHAR " + search + " - this character makes POS and SRCH case insensitive\n"))
            return 1;
    }
    {
        StatusLevel level("SHELL");
        const char* where = c.shellOnServer ? "SERVER" : "CLIENT";
        // Opened while SHELL is still in scope, which makes DEFAULT and LIMIT its children.
        if (setting("DEFAULT", where, format("SHELL DEFAULT %s\n", where)) ||
            setting("LIMIT", std::to_string(c.shellLimit), format("SHELL LIMIT %i\n", c.shellLimit)))
            return 1;
    }
    if (setting("SPOOLCMD", c.spoolCommand,
                "SPOOLCMD " + (c.spoolCommand.empty() ? std::string("IS NOT DEFINED") : c.spoolCommand) + "\n"))
        return 1;
    {
        // The flag has the opposite sense: a set statusLineMessage means the status line is OFF.
        // The message text then decides between OFF and OFF WITH MESSAGE.
        const bool on = !c.statusLineMessage;
        StatusLevel level("STATUSLINE", onOff(on));
        if (setting("ROWCOL", onOff(c.statusRowColumn), format("STATUSLINE ROWCOL %s\n", onOff(c.statusRowColumn))))
            return 1;
        const char* shown = on ? "ON" : c.statusMessage.empty() ? "OFF" : "OFF WITH MESSAGE";
        if (writeStatusText(format("STATUSLINE %s\n", shown)))
            return 1;
    }
    {
        const StyleSettings& s = c.style;
        StatusLevel level("STYLE");
        // Size and column together, such as "4, 40", or NOT SET when indenting is off.
        const std::string indent = s.indent ? format("%i, %i", s.indentSize, s.indentColumn) : "NOT SET";
        if (setting("INDENT", indent, "STYLE INDENT " + indent + "\n"))
            return 1;
        // The four cases are separate leaves for a query, but share a single printed line.
        statusKeywordLeaf("COMMENT", styleCaseName(s.comments));
        statusKeywordLeaf("LABELS", styleCaseName(s.labels));
        statusKeywordLeaf("KEYWORDS", styleCaseName(s.keywords));
        statusKeywordLeaf("EXPRESSIONS", styleCaseName(s.expressions));
        if (writeStatusText(format("STYLE COMMENT %s, LABELS %s, KEYWORDS %s, EXPRESSIONS %s\n",
                                   styleCaseName(s.comments), styleCaseName(s.labels), styleCaseName(s.keywords),
                                   styleCaseName(s.expressions))))
            return 1;
    }
    {
        const char* typeahead = fc.typeAheadOff ? "OFF" : "ON";
        // The user level is a character code: 65 shows as A. Zero is replaced by the digit 0,
        // since a zero character would end the text early.
        const std::string level = format("%c", fc.userLevel ? static_cast<char>(fc.userLevel) : '0');
        if (setting("TYPEAHEAD", typeahead, format("TYPEAHEAD %s\n", typeahead)) ||
            setting("USERLEVEL", level, "USERLEVEL " + level + "\n") ||
            setting("WINDOWS_THEMES", onOff(fc.windowsThemes), format("WINDOWS_THEMES %s\n", onOff(fc.windowsThemes))))
            return 1;
    }
    {
        const CommandLineState& cmd = commandLineState();
        // A positive number from the command line wins over the configured one. With 0 on the
        // command line and 20 in the configuration, 20 is shown as requested by zqconfig.sys.
        const int requested = cmd.requestedWsid > 0 ? cmd.requestedWsid : c.requestedWsid;
        // Repeats the tests of the line above to name the source, so the two must be changed
        // together.
        const char* requester = cmd.requestedWsid > 0 ? "command line"
                                : c.requestedWsid > 0 ? "zqconfig.sys"
                                                      : "default values";
        const int increment = cmd.increment;
        // The level's value is the WSID the session really has, which may differ from the one
        // requested; both numbers are printed.
        StatusLevel level("WSID", std::to_string(sessionWsid()));
        statusKeywordLeaf("REQUESTED", std::to_string(requested));
        statusKeywordLeaf("INCREMENT", std::to_string(increment));
        statusKeywordLeaf("REQUESTER", requester);
        if (writeStatusText(format("WSID requested %i by %s with increment %i.\nWSID assigned  %i\n", requested,
                                   requester, increment, sessionWsid())))
            return 1;
    }
    if (setting("WSID=SESSION", onOff(c.wsidIsSession), format("WSID=SESSION is %s\n", onOff(c.wsidIsSession))) ||
        setting("WSID=UNIQUE", onOff(c.sessionsOff), format("WSID=UNIQUE is %s\n", onOff(c.sessionsOff))))
        return 1;
    return 0;
}

} // namespace

// Serves STATUS CONFIG and the keyword tree alike. It opens no CONFIG level itself: walkStatusTree
// does that before the call, while runReports calls it directly and stops on a non-zero result.
int reportConfig() { return reportConfigSettings(); }

} // namespace zq
