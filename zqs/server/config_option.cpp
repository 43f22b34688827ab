// OPTION n, the printing directives (PRINTER, PRINTDIR, PRINTSCREEN,
// SPOOLPATH, SPOOLCMD) and SUBSTITUTE.
#include "zqs/link/remote.h"
#include "zqs/link/stubs.h"
#include "zqs/server/config_directives.h"

#include "zqs/runtime/common.h"
#include "zqs/runtime/drives.h"
#include "zqs/runtime/subst.h"
#include "zqs/shared/errnums.h"
#include "zqs/shared/hexdigits.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace zq {
namespace {

using config::Args;
using config::BAD;
using config::OK;

// Longest type name PRINTER accepts; a longer one makes the line bad instead of being cut.
constexpr int MAX_PRINTER_TYPE_NAME = 66;
constexpr int MAX_PRINTER_STRING = 255;
// Applies to the key and to the value separately, since dirSubstitute passes it to two
// readConfigWord calls.
constexpr int MAX_SUBSTITUTE_TEXT = 1024;

// The fields-configuration byte of a switch option, or null.
std::uint8_t* fieldsOption(FieldsConfig& fc, int n)
{
    // The numbers here are kept twice: dirOption writes the returned byte and also
    // ConfigSettings::options. A number with its own case in dirOption does not get this far, and
    // null sends the caller on to serverSwitch.
    switch (n) {
    case 31: return &fc.option31;
    case 32: return &fc.option32;
    case 36: return &fc.option36;
    case 37: return &fc.option37;
    case 38: return &fc.option38;
    case 39: return &fc.option39;
    case 40: return &fc.option40;
    case 41: return &fc.option41;
    case 43: return &fc.option43;
    case 44: return &fc.option44;
    case 45: return &fc.option45;
    case 46: return &fc.option46;
    case 48: return &fc.option48;
    case 50: return &fc.option50;
    case 52: return &fc.option52;
    case 53: return &fc.option53;
    case 55: return &fc.option55;
    case 57: return &fc.option57;
    case 59: return &fc.option59;
    case 63: return &fc.option63;
    case 67: return &fc.option67;
    case 68: return &fc.option68;
    case 71: return &fc.option71;
    case 72: return &fc.option72;
    default: return nullptr;
    }
}

// Server-side switch options (value kept in ConfigSettings::options).
bool serverSwitch(int n)
{
    // A number must be listed here, in fieldsOption or as a case of dirOption, otherwise OPTION
    // rejects it. Entry 28 is read by dirPrinter.
    static const int list[] = {1,  4,  7,  14, 15, 16, 17, 18, 21, 23, 25, 26, 27, 28,
                               29, 34, 42, 47, 49, 51, 62, 65, 69, 70, 73, 74};
    return std::find(std::begin(list), std::end(list), n) != std::end(list);
}

// Reads the single number of an option, both limits included. The value is written only on
// success, and text after the number makes the line bad, so "OPTION 13 30 X" fails.
int numberedOption(Args& a, int low, int high, int& value)
{
    a.skipBlanks();
    int n = 0;
    if (!a.number(n) || n < low || n > high || !a.onlyBlanks())
        return BAD;
    value = n;
    return OK;
}

// Entry 0 of the table is the unnamed default type, created on first use. The reference points
// into a vector, so it must not be kept across an insertion of another type.
PrinterType& defaultPrinterType()
{
    auto& types = configSettings().printerTypes;
    if (types.empty())
        types.emplace_back();
    return types[0];
}

// Index of the named type, added when new; -1 when the table is full.
int printerTypeIndex(const std::string& name)
{
    // Creates entry 0 first; without it the first named type would land at index 0, where the
    // search below, starting at 1, would not find it.
    defaultPrinterType();
    auto& types = configSettings().printerTypes;
    for (std::size_t i = 1; i < types.size(); ++i)
        if (config::equalsNoCase(types[i].name, name))
            return static_cast<int>(i);
    // The unnamed entry counts towards the limit, so one place fewer is left for named types.
    if (types.size() >= static_cast<std::size_t>(MAX_PRINTER_TYPES))
        return -1;
    PrinterType type;
    type.name = name;
    types.push_back(std::move(type));
    return static_cast<int>(types.size() - 1);
}

// The key must match exactly, case included; an unknown key leaves the list as it is.
void removePrinterSubstitution(PrinterType& type, const std::string& key)
{
    auto& subs = type.substitutions;
    subs.erase(std::remove_if(subs.begin(), subs.end(), [&](const PrinterSubstitution& s) { return s.key == key; }),
               subs.end());
}

// An existing key keeps its place in the list and gets the new value, so a key is held once per
// type.
void addPrinterSubstitution(PrinterType& type, const std::string& key, int linesPerPage, const std::string& value)
{
    for (auto& s : type.substitutions)
        if (s.key == key) {
            s.value = value;
            s.linesPerPage = linesPerPage;
            return;
        }
    type.substitutions.push_back({key, value, linesPerPage});
}

} // namespace

namespace config {

// Reads the option number, then its value in the way that number needs. Plain switches go through
// parseOnOffWord, so a bare "OPTION 2" means on. Accepted options end in sendFields, including
// those that touch server settings alone; a rejected line returns before it.
int dirOption(Args& a)
{
    ConfigSettings& c = configSettings();
    FieldsConfig& fc = server::fieldsConfig();
    a.skipBlanks();
    int n = 0;
    if (!a.number(n) || n < 0)
        return BAD;
    // The number has to end at a separator: "OPTION 2,OFF" passes, "OPTION 2X" does not.
    if (a.peek() != '\0' && a.peek() != ' ' && a.peek() != '\t' && a.peek() != ',')
        return BAD;
    a.skipSeparators();
    Args valueStart = a;
    int value = 0;
    switch (n) {
    case 2:
        fc.option2 = parseOnOffWord(a);
        break;
    case 5:
        c.defaultIndexFormat = 4;
        break;
    case 11:
        value = parseOnOffWord(a);
        // "OPTION 11 OFF" parses to 0 and stores 1; a bare "OPTION 11" stores 0.
        c.options[11] = value ? 0 : 1;  // kept inverted: 1 clears
        break;
    case 13:
        if (numberedOption(a, 20, 800, value) != OK)
            return BAD;
        fc.option13 = value;
        break;
    case 19:
    // These take no value: what follows the number is not read and the flag becomes 1.
    case 54:
    case 56:
        c.options[n] = 1;
        break;
    case 22:
        c.defaultBtreeVersion = 2;
        break;
    case 24:
        fc.option24 = parseOnOffWord(a) ? 0 : 1;  // kept inverted
        break;
    case 33: {
        // The locking scheme can be chosen in the start-up pass alone; at a later CONFIG command
        // the line is bad.
        if (!startupPass())
            return BAD;
        std::string word = a.word();
        static const char* const values[] = {"30", "31", "32", "64"};
        // The scheme is the word's position counted from 1, so "30" gives 1 and "64" gives 4,
        // while 0 is left to mean that no word matched.
        int scheme = 0;
        for (int i = 0; i < 4; ++i)
            if (word == values[i])
                scheme = i + 1;
        if (scheme == 0 || !a.onlyBlanks())
            return BAD;
        c.lockingScheme = scheme;
        setLockOffsetMode(scheme);
        break;
    }
    case 58:
        // Unlike the plain switches, a missing word counts as off here: only "ON" gives 26. Entry
        // 58 of the options repeats the choice as 1 or 0.
        c.onFnkeyCode = a.keyword("ON") ? 26 : 25;
        c.options[58] = c.onFnkeyCode == 26;
        break;
    case 60:
        value = parseOnOffWord(a);
        c.options[60] = value;
        // Option 60 carries 74 along; a later OPTION 74 changes that one alone.
        c.options[74] = value;
        break;
    case 61:
        c.options[61] = 1;
        setNoAutomaticDrives(true);
        break;
    case 64:
        if (numberedOption(a, 5, 1000, value) != OK)
            return BAD;
        c.screenTime = value;
        // The terminal gets this value through a call of its own, besides the fields configuration
        // sent at the end.
        server::CallFunctionRemote(SET_SCREENTIME_ASYNC, {remoteInt(value)});
        break;
    case 66: {
        // Taken from the text as read, so the key keeps its case and may contain blanks and
        // commas; only blanks at the end are dropped.
        std::string key(valueStart.restRaw());
        trimTrailingBlanks(key);
        c.option66Key = key;
        break;
    }
    case 97:
        if (numberedOption(a, 1, 100, value) != OK)
            return BAD;
        c.option97 = value;
        break;
    // 98 and 99 switch the same flag off and on, so the later of the two lines wins.
    case 98:
        c.nullRecordCheck = false;
        break;
    case 99:
        c.nullRecordCheck = true;
        break;
    // Accepted without changing a setting, so a configuration that contains them is not reported
    // as bad.
    case 6:
    case 30:
    case 35:
        break;
    default:
        if (std::uint8_t* member = fieldsOption(fc, n)) {
            value = parseOnOffWord(a);
            *member = static_cast<std::uint8_t>(value);
            c.options[n] = value;
        } else if (serverSwitch(n)) {
            c.options[n] = parseOnOffWord(a);
        } else {
            return BAD;
        }
    }
    sendFields();
    return OK;
}

// Tries three forms in turn: "TYPE name SELECT text", the name of a built-in table standing alone,
// and a substitution made of an optional type name, INIT or RESET, an LPP count, a key, and a text
// or CLEAR.
int dirPrinter(Args& a)
{
    ConfigSettings& c = configSettings();
    a.skipBlanks();
    if (a.keyword("TYPE")) {
        a.skipBlanks();
        std::string name = a.rawWord();
        a.skipSeparators();
        if (name.empty() || !a.keyword("SELECT"))
            return BAD;
        a.skipBlanks();
        std::string text(a.restRaw());
        trimTrailingBlanks(text);
        if (text.empty())
            return BAD;
        // Inserted at the front, so a later line comes before the earlier ones in the list.
        c.printerSelections.insert(c.printerSelections.begin(), {name, text});
        return OK;
    }
    for (const BuiltinPrinterTable table : BUILTIN_PRINTER_TABLES) {
        // Tested on a copy of the cursor: when the name does not match, or more text follows it,
        // the line is still whole for the substitution form below.
        Args probe = a;
        if (probe.keyword(builtinPrinterName(table)) && probe.onlyBlanks()) {
            c.builtinPrinter = table;
            return OK;
        }
    }

    // Optional type name.
    int typeIndex = 0;
    std::string_view up = a.restUpper();
    // Decides whether the line starts with a key or with a type name. INIT, RESET and LPP count as
    // keys only as complete words, so "INITX" is a type name, whereas a name cannot begin with
    // "2B".
    bool keyFirst = up.empty() || up[0] == '[' || up.substr(0, 2) == "2B" || up.substr(0, 5) == "INIT " ||
                    up == "INIT" || up.substr(0, 6) == "RESET " || up == "RESET" || up.substr(0, 4) == "LPP ";
    if (!keyFirst) {
        std::string name = a.rawWord();
        if (name.empty() || name.size() > static_cast<std::size_t>(MAX_PRINTER_TYPE_NAME))
            return BAD;
        typeIndex = printerTypeIndex(name);
        if (typeIndex < 0)
            return BAD;
        a.skipSeparators();
    } else {
        // With option 28 on, a substitution has to name its printer type.
        if (c.options[28])
            return BAD;
        defaultPrinterType();
    }
    // Taken after the type was looked up or added, because adding one can move the vector's
    // elements and leave an earlier reference dangling.
    PrinterType& type = c.printerTypes[static_cast<std::size_t>(typeIndex)];

    bool init = false, reset = false;
    if (a.keyword("INIT"))
        init = true;
    else if (a.keyword("RESET"))
        reset = true;
    a.skipSeparators();
    // Stays 0 when no LPP is given and is stored with the substitution either way.
    int lpp = 0;
    if (a.keyword("LPP")) {
        a.skipBlanks();
        if (!a.number(lpp) || lpp < 0 || lpp > 255)
            return BAD;
        a.skipSeparators();
    }

    std::string key;
    if (init) {
        // INIT and RESET use fixed keys, so a second INIT line replaces the first. These two need
        // no comma before the text; the other keys do.
        key = "[INIT+]";
    } else if (reset) {
        key = "[RESET+]";
    } else if (a.peekRaw() == '[') {
        std::string_view rest = a.restRaw();
        std::size_t close = rest.find(']');
        // A position below 2 means "[]", an empty name; "[A]" closes at 2 and passes.
        if (close == std::string_view::npos || close < 2)
            return BAD;
        for (std::size_t i = 1; i < close; ++i)
            if (!std::isprint(static_cast<unsigned char>(rest[i])) || rest[i] == '.')
                return BAD;
        key = std::string(rest.substr(0, close + 1));
        a.advance(static_cast<int>(close + 1));
        a.skipBlanks();
        if (a.peek() != ',')
            return BAD;
        a.advance();
    } else if (a.prefix("2B")) {
        // The key is a plus sign followed by the bytes written as hex pairs: "2B1B45," gives "+",
        // 0x1B and "E". An odd digit at the end, as in "2B1B4,", makes the line bad.
        key = "+";
        while (hexDigitValue(a.peek()) >= 0) {
            std::string_view rest = a.restUpper();
            if (rest.size() < 2 || hexDigitValue(rest[1]) < 0)
                return BAD;
            key += static_cast<char>(hexDigitValue(rest[0]) * 16 + hexDigitValue(rest[1]));
            a.advance(2);
        }
        if (key.size() < 2)
            return BAD;
        // The first byte after the plus sign must be below 0x20 or above 208, so 1B passes and 41
        // is rejected.
        unsigned char first = static_cast<unsigned char>(key[1]);
        if (!(first < 0x20 || first > 208))
            return BAD;
        a.skipBlanks();
        if (a.peek() != ',')
            return BAD;
        a.advance();
    } else {
        return BAD;
    }
    a.skipBlanks();

    if (a.keyword("CLEAR") && a.onlyBlanks()) {
        // hasInit and hasReset tell whether the type holds the matching fixed key, so they change
        // together with the list, here and at the end.
        removePrinterSubstitution(type, key);
        if (init)
            type.hasInit = false;
        if (reset)
            type.hasReset = false;
        return OK;
    }
    std::string value;
    // The text is parsed before the list is touched, so a bad text leaves an earlier substitution
    // in place.
    if (parseEscapeText(a.restRaw(), true, MAX_PRINTER_STRING, value) != 0)
        return BAD;
    addPrinterSubstitution(type, key, lpp, value);
    if (init)
        type.hasInit = true;
    if (reset)
        type.hasReset = true;
    return OK;
}

int dirPrintDir(Args& a)
{
    PrintDirSettings& p = configSettings().printDir;
    // Switches of an earlier PRINTDIR do not carry over; this line has to name the ones it wants.
    p.raw = p.time = p.date = p.channel = p.loginName = p.loginNameFolder = false;
    std::string directory;
    int directories = 0;
    for (;;) {
        a.skipSeparators();
        if (a.atEnd())
            break;
        if (a.keyword("RAW"))
            p.raw = true;
        else if (a.keyword("+TIME"))
            p.time = true;
        else if (a.keyword("+DATE"))
            p.date = true;
        else if (a.keyword("+CHANNEL"))
            p.channel = true;
        else if (a.keyword("+LOGIN_NAME"))
            p.loginName = true;
        else if (a.keyword("\\LOGIN_NAME"))
            p.loginNameFolder = true;
        else {
            std::string rest(a.restRaw());
            char word[PATH_BUFFER];
            int used = 0;
            // The count of characters used moves the cursor, so zero must be refused or the loop
            // would stay on the same spot.
            if (parseFileNameWord(rest.c_str(), &used, word) != 0 || used <= 0)
                return BAD;
            a.advance(used);
            directory = word;
            ++directories;
        }
    }
    if (directories != 1 || directory.empty())
        return BAD;
    // In the start-up pass the directory is stored as written. Later it is qualified and must
    // exist, and it gets a closing backslash if it has none.
    if (!startupPass()) {
        char full[PATH_BUFFER], os[PATH_BUFFER];
        struct stat st;
        if (qualifyFileName(directory.c_str(), full, PATH_BUFFER) != 0 ||
            zqPathToOsPath(full, os, PATH_BUFFER) != 0 || ::stat(os, &st) != 0 || !S_ISDIR(st.st_mode))
            return BAD;
        directory = full;
        if (directory.back() != '\\')
            directory += '\\';
    }
    p.directory = directory;
    // Tells a directory that was checked and qualified above from one stored as written.
    p.afterStartup = !startupPass();
    return OK;
}

// Applies the words one after another to the session and does not reject a line: a word that is
// neither a keyword nor a printer name is passed over.
int dirPrintScreen(Args& a)
{
    server::TerminalSession& s = server::terminalSession();
    for (;;) {
        a.skipSeparators();
        if (a.atEnd())
            return OK;
        if (a.keyword("REPLACE")) {
            s.printScreenReplace = true;
        } else if (a.keyword("APPEND")) {
            s.printScreenReplace = false;
        } else if (a.keyword("GUI")) {
            // The OFF is optional and another word is left for the next turn: "GUI NEWPAGE OFF"
            // switches the first on and the second off.
            a.skipBlanks();
            s.printScreenGui = !a.keyword("OFF");
        } else if (a.keyword("NEWPAGE")) {
            a.skipBlanks();
            s.printScreenNewPage = !a.keyword("OFF");
        } else if (a.keyword("CLEAR")) {
            s.printScreenTarget.clear();
        } else {
            std::string word = a.rawWord();
            if (word.empty()) {
                // A second comma in a row yields an empty word; stepping over it keeps the loop
                // moving.
                a.advance();
                continue;
            }
            if (isPrinterName(word.c_str()))
                s.printScreenTarget = "name=" + word;
        }
    }
}

int dirSpoolPath(Args& a)
{
    a.skipBlanks();
    std::string path(a.restRaw());
    trimTrailingBlanks(path);
    if (path.empty())
        return BAD;
    // A path starting with "@" goes to its own substitution and leaves spoolPathIsDefault alone.
    // The colon is added when absent: "@/tmp" becomes "@:/tmp".
    if (path[0] == '@') {
        if (path.size() < 2 || path[1] != ':')
            path.insert(1, ":");
        substitutionTable().set("[REMOTESPOOLPATH]", path.c_str());
        return OK;
    }
    substitutionTable().set("[SPOOLPATH]", path.c_str());
    configSettings().spoolPathIsDefault = false;
    return OK;
}

int dirSpoolCmd(Args& a)
{
    a.skipBlanks();
    std::string text(a.restRaw());
    trimTrailingBlanks(text);
    // Brackets may not nest or stay open: "[A[B]]" fails at the second "[" and "[A" fails at the
    // end. An empty command is accepted and still counts as given.
    bool open = false;
    for (char ch : text) {
        if (ch == '[') {
            if (open)
                return BAD;
            open = true;
        } else if (ch == ']') {
            open = false;
        }
    }
    if (open)
        return BAD;
    configSettings().spoolCommand = text;
    configSettings().spoolCommandGiven = true;
    return OK;
}

int dirSubstitute(Args& a)
{
    a.skipBlanks();
    {
        // Only CLEAR standing alone resets the table; with text after it, the untouched cursor
        // reads CLEAR as an ordinary key.
        Args probe = a;
        if (probe.keyword("CLEAR") && probe.onlyBlanks()) {
            resetSubstitutions();
            return OK;
        }
    }
    std::string key, value;
    if (readConfigWord(a, key, MAX_SUBSTITUTE_TEXT) != 0 || key.empty())
        return BAD;
    a.skipSeparators();
    if (a.atEnd() || readConfigWord(a, value, MAX_SUBSTITUTE_TEXT) != 0)
        return BAD;
    // Done before both the removal and the setting, so the case in which a key was typed makes no
    // difference.
    toUpperInPlace(key);
    if (config::equalsNoCase(value, "CLEAR")) {
        substitutionTable().remove(key.c_str());
        return OK;
    }
    if (substitutionTable().set(key.c_str(), value.c_str()) != 0)
        return BAD;
    // This key is the entry SPOOLPATH sets, so the flag has to follow here as well.
    if (key == "[SPOOLPATH]")
        configSettings().spoolPathIsDefault = false;
    return OK;
}

} // namespace config
} // namespace zq
