/*
 * Produces the text and keyword levels of the STATUS reports, from environment values, colours and
 * printers to breakpoints, drives, open files, I/O retries and file users. The reports read live
 * interpreter state, open StatusLevel scopes where their parts need a name, and send lines through
 * writeStatusText, so the same code serves the listing and the ENV$ walks. They return 0 when
 * complete and 1 when output is to stop; some also pass on an error number. A non-zero write
 * result ends a report at once, and the scopes close the open levels on the way out. reportFiles
 * chains the drive, open file and retry reports, while reportDims has to refresh the dictionary
 * marks before its lists are written.
 */
#include "zqs/server/breakdisplay.h"
#include "zqs/server/statusreports.h"

#include "zqs/compiler/lincheck.h"
#include "zqs/compiler/lines.h"
#include "zqs/exec/envfuncs.h"
#include "zqs/files/channels.h"
#include "zqs/files/share.h"
#include "zqs/files/zarovaro.h"
#include "zqs/link/attrlist.h"
#include "zqs/link/runstat.h"
#include "zqs/link/stubs.h"
#include "zqs/runtime/common.h"
#include "zqs/runtime/config.h"
#include "zqs/runtime/drives.h"
#include "zqs/runtime/interp.h"
#include "zqs/runtime/pcb.h"
#include "zqs/runtime/session.h"
#include "zqs/runtime/subst.h"
#include "zqs/runtime/utils.h"
#include "zqs/server/configreader.h"
#include "zqs/server/statuscmd.h"
#include "zqs/server/statusout.h"
#include "zqs/services/database.h"
#include "zqs/services/databasecatalog.h"
#include "zqs/services/encryptorregistry.h"
#include "zqs/shared/errnums.h"
#include "zqs/shared/file_os.h"
#include "zqs/shared/log.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <vector>

namespace zq {

using server::fieldsConfig;
using server::AttributeList;
using server::ColorList;
using server::firstAttributeList;
using server::firstColorList;
using server::getStatusFonts;
using server::formatFontFlags;
using server::KeyRemapEntry;
using server::keyRemapTable;
namespace {

// Flags within AttributeEntry::attribute. The low eight bits are no flags: they hold the two
// four-bit console colours that foregroundColourText and backgroundColourText extract.
constexpr std::uint32_t ATTR_RGB_FOREGROUND = 0x100000;
constexpr std::uint32_t ATTR_RGB_BACKGROUND = 0x200000;
constexpr std::uint32_t ATTR_SYSTEM_FOREGROUND = 0x1000;
constexpr std::uint32_t ATTR_SYSTEM_BACKGROUND = 0x2000;
constexpr std::uint32_t ATTR_PROTECTED = 0x40000;
constexpr std::uint32_t ATTR_HILITE = 0x400;
constexpr std::uint32_t ATTR_EDITBOX = 0x100;
constexpr std::uint32_t ATTR_INVISIBLE = 0x10000;
constexpr std::uint32_t ATTR_TRANSPARENT = 0x20000;
constexpr std::uint32_t ATTR_SUNKEN = 0x100;

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Output beyond 2047 characters is cut: vsnprintf returns the length it wanted, not what it
// stored, so the length is capped before the string is built. A formatting failure gives an empty
// string.
std::string format(const char* fmt, ...)
{
    char buffer[2048];
    va_list args;
    va_start(args, fmt);
    const int n = std::vsnprintf(buffer, sizeof buffer, fmt, args);
    va_end(args);
    return n < 0 ? std::string() : std::string(buffer, std::min<std::size_t>(std::size_t(n), sizeof buffer - 1));
}

const char* onOff(bool on) { return on ? "ON" : "OFF"; }

// The order of the tests sets the priority. An explicit RGB colour wins; without the system flag
// the four console bits decide; only then do the remaining flags choose a windows- name, protected
// before hilite before editbox.
std::string colourText(const AttributeEntry& e, std::uint32_t rgbFlag, std::int32_t rgb, std::uint32_t systemFlag,
                       int bits)
{
    if (e.attribute & rgbFlag)
        return format("#%06X", static_cast<unsigned>(rgb) & 0xFFFFFFu);
    if (!(e.attribute & systemFlag))
        return consoleColourLetters(bits);
    if (e.attribute & ATTR_PROTECTED)
        return "windows-disabled";
    if (e.attribute & ATTR_HILITE)
        return "windows-hilite";
    if (e.attribute & ATTR_EDITBOX)
        return "windows-editbox";
    return "windows-default";
}

// The writer as the database catalog listing sees it.
class CatalogListing final : public StatusListing {
public:
    // Each call forwards to the global writer, so levels the catalog opens nest under the database
    // level that reportDatabase has open. A null value opens a level without one.
    bool pushKeyword(const char* name, const char* value) override { return pushStatusKeywordText(name, value); }
    void popKeyword() override { popStatusKeyword(); }
    int writeText(const char* text) override { return writeStatusText(text); }
};

// One line of the ENV report.
int envLine(std::string_view name, std::string_view value)
{
    // The limit is exclusive: a value of 49 characters is shown, one of 50 is replaced by the
    // notice.
    const std::string_view shown = value.size() >= STATUS_ENV_VALUE_LIMIT ? "VALUE TOO LONG" : value;
    return writeStatusText("ENV$(\"" + std::string(name) + "\") is \"" + std::string(shown) + "\"\n");
}

} // namespace

// Letters come out in the fixed order H, R, G, B: 12 gives "HR", 9 gives "HB", and 0, with no
// letter at all, gives "BLACK". Bits above the low four are ignored.
std::string consoleColourLetters(int bits)
{
    std::string out;
    if (bits & 8)
        out += 'H';
    if (bits & 4)
        out += 'R';
    if (bits & 2)
        out += 'G';
    if (bits & 1)
        out += 'B';
    return out.empty() ? "BLACK" : out;
}

// The console colour is the lowest four bits: attribute 0x4F passes 15 here and reads "HRGB" when
// neither the RGB nor the system flag is set.
std::string foregroundColourText(const AttributeEntry& e)
{
    return colourText(e, ATTR_RGB_FOREGROUND, e.foreground, ATTR_SYSTEM_FOREGROUND, static_cast<int>(e.attribute & 0xF));
}

// The console colour sits one nibble above the foreground's: attribute 0x4F passes 4 and reads
// "R".
std::string backgroundColourText(const AttributeEntry& e)
{
    return colourText(e, ATTR_RGB_BACKGROUND, e.background, ATTR_SYSTEM_BACKGROUND,
                      static_cast<int>((e.attribute >> 4) & 0xF));
}

// Works in two forms side by side: leaves give a walk one node per property, and the text lines
// give the listing. The caller opens the level that these leaves belong to and supplies the prefix
// that starts the first line.
int reportAttributeEntry(const AttributeEntry& entry, std::string_view prefix)
{
    const std::string fore = foregroundColourText(entry);
    const std::string back = backgroundColourText(entry);
    statusKeywordLeaf("FOREGROUND", fore);
    statusKeywordLeaf("BACKGROUND", back);
    if (writeStatusText(std::string(prefix) + " FOREGROUND=" + fore + " BACKGROUND=" + back + "\n"))
        return 1;
    const std::uint32_t a = entry.attribute;
    // The listing mentions only the properties that are set and drops the line when there are
    // none. The leaves below are produced either way, so a query finds a node reading OFF.
    if (a & (ATTR_INVISIBLE | ATTR_TRANSPARENT | ATTR_SUNKEN)) {
        std::string line = "     ";
        if (a & ATTR_INVISIBLE)
            line += " PASSWORD";
        if (a & ATTR_TRANSPARENT)
            line += " TRANSPARENT";
        if (a & ATTR_SUNKEN)
            line += " SUNKEN";
        if (writeStatusText(line + "\n"))
            return 1;
    }
    statusKeywordLeaf("PASSWORD", onOff(a & ATTR_INVISIBLE));
    statusKeywordLeaf("TRANSPARENT", onOff(a & ATTR_TRANSPARENT));
    statusKeywordLeaf("SUNKEN", onOff(a & ATTR_SUNKEN));
    const std::string font = formatFontFlags(entry.fontFace, entry.fontFlags);
    statusKeywordLeaf("FONT", font);
    if (!font.empty() && writeStatusText("      " + font + "\n"))
        return 1;
    return 0;
}

// Renders bytes as quoted runs of text mixed with bare hex pairs. The bytes 27, 'A', 1 become
// "\EA"01: the escape opens a quote, A joins it, and the unprintable 1 closes it before its two
// digits. Bytes of 32 and above, including those over 127, are copied as they are.
int escapeStatusBytes(std::string_view bytes, std::string& out)
{
    out.clear();
    bool quoted = false;
    for (unsigned char c : bytes) {
        // Checked before each byte, so the text stops growing at about a thousand characters. An
        // open quote is closed first, which leaves the cut text well formed; -1 tells the caller
        // that bytes were left out.
        if (out.size() > 997) {
            if (quoted)
                out += '"';
            return -1;
        }
        char escape = 0;
        switch (c) {
        case 8: escape = 'b'; break;
        case 9: escape = 't'; break;
        case 10: escape = 'n'; break;
        case 12: escape = 'f'; break;
        case 13: escape = 'r'; break;
        case 27: escape = 'E'; break;
        case '"':
        case '\'':
        case '\\': escape = static_cast<char>(c); break;
        default: break;
        }
        // Control bytes with a letter escape stay inside the quotes; the other control bytes fall
        // through to the hex form.
        if (escape || c >= 32) {
            if (!quoted) {
                out += '"';
                quoted = true;
            }
            if (escape) {
                out += '\\';
                out += escape;
            } else {
                out += static_cast<char>(c);
            }
            continue;
        }
        if (quoted) {
            out += '"';
            quoted = false;
        }
        out += format("%02X", c);
    }
    if (quoted)
        out += '"';
    return 0;
}

// ---- ENV, ATTRIBUTES, COLORS, KEYBOARD, USERS, FONTS ----

int reportEnv(const std::string* filterWord)
{
    StatusQueryFilter filter;
    if (filterWord) {
        // A bad filter returns its error before the guard below exists, so nothing has been listed
        // and no filter has been set.
        if (int e = parseStatusFilter(*filterWord, filter); e != 0)
            return e;
        setStatusOutputFilter(&filter);
    }
    // Removes the output filter on every way out from here on. The walk in the final return
    // statement still runs filtered, because that expression is evaluated before the guard is
    // destroyed.
    struct FilterOff {
        ~FilterOff() { setStatusOutputFilter(nullptr); }
    } off;
    // Passing one less than the buffer size lets a value have at most 49 characters, the same
    // limit envLine applies to values that come from elsewhere.
    char value[STATUS_ENV_VALUE_LIMIT];
    for (std::string_view name : envAttributeNames()) {
        std::int32_t length = 0;
        const int e = getEnvValue(name, value, sizeof value - 1, length, nullptr, nullptr);
        // Names that need a terminal are left out altogether, while names failing for another
        // reason are still listed, with an empty value or the too long notice.
        if (e == ERR_TERMINAL_NOT_AVAILABLE)
            continue;
        const std::string_view shown = e == ERR_ENV_VALUE_TOO_LONG ? std::string_view("VALUE TOO LONG")
                                       : e == 0 ? std::string_view(value, static_cast<std::size_t>(length))
                                                : std::string_view();
        if (envLine(name, shown))
            return 1;
    }
    // At least one monitor is tried even when the count cannot be read or is not a number, since
    // atoi then gives 0 and max lifts it to 1.
    int monitors = 1;
    {
        std::int32_t length = 0;
        if (getEnvValue("MONITOR_COUNT", value, sizeof value - 1, length, nullptr, nullptr) == 0)
            monitors = std::max(1, std::atoi(std::string(value, static_cast<std::size_t>(length)).c_str()));
    }
    // The bound of 16 keeps a large count from producing a long run of lookups.
    for (int n = 1; n <= monitors && n <= 16; ++n) {
        const std::string name = "MONITOR" + std::to_string(n);
        std::int32_t length = 0;
        const int e = getEnvValue(name, value, sizeof value - 1, length, nullptr, nullptr);
        // Unlike the names above, a monitor whose lookup fails is skipped and not shown empty;
        // only an overlong value still gets a line.
        if (e == ERR_TERMINAL_NOT_AVAILABLE || (e != 0 && e != ERR_ENV_VALUE_TOO_LONG))
            continue;
        if (envLine(name, e == 0 ? std::string_view(value, static_cast<std::size_t>(length)) : "VALUE TOO LONG"))
            return 1;
    }
    // These values arrive as complete strings, so envLine alone decides whether they are too long
    // to show.
    for (const auto& [name, text] : envValueList())
        if (envLine(name, text))
            return 1;
    // The tree's nodes come last, and the error state of that walk becomes the result of the whole
    // report.
    return listStatusEnvTree(walkStatusTree);
}

int reportAttributes()
{
    // Each attribute carries one entry for text mode and one for the graphical mode; only the
    // entry for the configured mode is reported.
    const bool textMode = fieldsConfig().displayMode == 'N';
    for (const AttributeList* a = firstAttributeList(); a; a = a->next()) {
        const std::string name = "[" + a->name() + "]";
        // Opened without a value, so the node answers with the first line written inside it, the
        // one with the foreground and background.
        StatusLevel level(name);
        if (reportAttributeEntry(textMode ? a->textEntry : a->guiEntry, "ATTRIBUTE " + name))
            return 1;
    }
    return 0;
}

int reportColors()
{
    for (const ColorList* c = firstColorList(); c; c = c->next()) {
        const std::string name = "[" + c->name() + "]";
        // The mask keeps the low 24 bits, which gives exactly six digits.
        const std::string value = format("#%06X", c->rgb & 0xFFFFFFu);
        StatusLevel level(name, value);
        if (writeStatusText("COLOR " + name + " " + value + "\n"))
            return 1;
    }
    return 0;
}

int reportKeyboard()
{
    for (const KeyRemapEntry& entry : keyRemapTable()) {
        // Replacement codes are joined without a separator, four digits each: 0x41 followed by
        // 0x0D reads 0041000D. The same string serves as the node's value and in the line.
        std::string codes;
        for (std::uint16_t code : entry.replacement)
            codes += format("%04X", code);
        StatusLevel level(format("[%04X]", entry.key), codes);
        if (writeStatusText(format("KEYBOARD %04X,%s\n", entry.key, codes.c_str())))
            return 1;
    }
    return 0;
}

int reportUsers()
{
    if (writeStatusText("current users on network:\n"))
        return 1;
    std::vector<ZarovaroUserInfo> users;
    // The heading is already out when the user list fails, and the error number is then returned
    // in place of the 1 that means stopped.
    if (int e = listNetworkUsers(users); e != 0)
        return e;
    for (const ZarovaroUserInfo& user : users) {
        // strnlen bounds the read to the field, so a name that fills it without a terminating NUL
        // is still read correctly.
        const std::string name(user.name, strnlen(user.name, sizeof user.name));
        StatusLevel level(format("[%02i]", user.wsid), name);
        if (writeStatusText(format("%02i %s\n", user.wsid, name.c_str())))
            return 1;
    }
    return 0;
}

int reportFonts()
{
    std::vector<std::string> fonts;
    // A failed font lookup is no error of its own: the report ends with the state of the output, 0
    // unless that was stopped.
    if (getStatusFonts(fonts) != 0)
        return statusOutError();
    for (const std::string& font : fonts)
        if (writeStatusText(font + "\n"))
            return 1;
    return 0;
}

// ---- PRINTER, BTREE_VERIFY, BREAKPOINTS, ENCRYPTION, DATABASE, SUBSTITUTE ----

namespace {

// Shows one substitution as a node and a line. With a keyword, the name is that word and a blank
// follows it; otherwise the name is derived from the key and a comma follows it.
int reportPrinterSubstitution(const PrinterSubstitution& s, const std::string& prefix, const char* keyword)
{
    std::string name;
    std::string start;
    std::string_view value = s.value;
    if (keyword) {
        name = keyword;
        start = prefix + " " + keyword + " ";
    } else {
        // A key starting with '+' may hold unprintable bytes, so all of it is shown in hex, the
        // '+' included: "+A" becomes 2B41.
        if (!s.key.empty() && s.key[0] == '+') {
            for (unsigned char c : s.key)
                name += format("%02X", c);
        } else {
            name = s.key.substr(0, 999);
            // A key ending in '(' has the rest of its name at the front of the value. Key "[X("
            // with value "12]ab" is shown as name "[X(12]" and value "ab". Without a ']' both stay
            // as they are.
            if (!name.empty() && name.back() == '(') {
                const std::size_t close = value.find(']');
                if (close != std::string_view::npos) {
                    name.append(value.substr(0, close + 1));
                    value.remove_prefix(close + 1);
                }
            }
        }
        start = prefix + " " + name + ",";
    }
    std::string rendered;
    // The result is not needed here: when the text was cut, rendered holds the shortened but
    // properly quoted form, and that is what gets shown.
    escapeStatusBytes(value, rendered);
    StatusLevel level(name, rendered);
    return writeStatusText(start + rendered + "\n");
}

// Puts INIT and RESET first under their plain names, then the other substitutions in table order.
// The later loop skips both keys so they are not reported twice.
int reportPrinterSubstitutionTable(const PrinterType& type, const std::string& prefix)
{
    for (const char* word : {"INIT", "RESET"}) {
        const std::string key = std::string("[") + word + "+]";
        const bool flagged = std::strcmp(word, "INIT") == 0 ? type.hasInit : type.hasReset;
        const auto it = std::find_if(type.substitutions.begin(), type.substitutions.end(),
                                     [&](const PrinterSubstitution& s) { return s.key == key; });
        if (flagged && it != type.substitutions.end()) {
            if (reportPrinterSubstitution(*it, prefix, word))
                return 1;
        } else {
            // An empty leaf keeps INIT and RESET present as nodes even when the type does not
            // define them.
            statusKeywordLeaf(word, "");
        }
    }
    for (const PrinterSubstitution& s : type.substitutions) {
        if (s.key == "[INIT+]" || s.key == "[RESET+]")
            continue;
        if (reportPrinterSubstitution(s, prefix, nullptr))
            return 1;
    }
    return 0;
}

} // namespace

int reportPrinter()
{
    const ConfigSettings& cfg = configSettings();
    const std::string legacy = builtinPrinterName(cfg.builtinPrinter);
    // The level lives only as long as this if statement. It is opened even without a legacy
    // printer, so the node exists and has an empty value, and no line is written.
    if (StatusLevel level("LEGACY_PRINTER", legacy); level && !legacy.empty())
        if (writeStatusText("PRINTER " + legacy + "\n"))
            return 1;
    if (StatusLevel level("TYPE_SELECT"); level) {
        for (const PrinterSelection& sel : cfg.printerSelections) {
            StatusLevel item("[" + sel.selection + "]", sel.typeName);
            if (item && writeStatusText("PRINTER TYPE " + sel.typeName + " SELECT " + sel.selection + "\n"))
                return 1;
        }
    }
    if (StatusLevel level("SUBSTITUTE"); level) {
        // The first printer type is the default one and is reported under DEFAULT without a type
        // name in its lines. The named types start at index 1, which is why the loop below skips
        // index 0.
        if (!cfg.printerTypes.empty()) {
            StatusLevel def("DEFAULT");
            if (def && reportPrinterSubstitutionTable(cfg.printerTypes[0], "PRINTER"))
                return 1;
        }
        for (std::size_t i = 1; i < cfg.printerTypes.size(); ++i) {
            const PrinterType& type = cfg.printerTypes[i];
            // A type without a name could not be addressed by a path, so it gets no level.
            if (type.name.empty())
                continue;
            StatusLevel item("[" + type.name + "]");
            if (item && reportPrinterSubstitutionTable(type, "PRINTER " + type.name))
                return 1;
        }
    }
    return 0;
}

int reportBtreeVerify()
{
    for (const std::string& name : configSettings().btreeVerify)
        if (!name.empty() && writeStatusText("BTREE_VERIFY " + name + "\n"))
            return 1;
    return 0;
}

int reportBreakpoints()
{
    {
        // The block ends this level before PERSISTENT opens, which makes the two siblings and not
        // parent and child.
        StatusLevel active("ACTIVE");
        // Goes through every loaded program, also those without breakpoints, so each one has its
        // heading and node.
        for (PCB* pc = t.pcbList; pc; pc = pc->next) {
            const std::string name(pc->progname, strnlen(pc->progname, sizeof pc->progname));
            StatusLevel level("[" + name + "]");
            if (!level)
                continue;
            if (writeStatusText("break points in program " + name + ":\n"))
                return 1;
            for (const BreakLine& b : pc->breakLines)
                if (writeStatusText(format("BREAK LINE %05i:%02i\n", b.lineNumber, b.clauseNumber)))
                    return 1;
            char variable[300];
            for (const auto& v : pc->breakVariables) {
                // copyDictName turns the dictionary number into a name in the shared buffer; the
                // line is built from it before the next call overwrites it.
                copyDictName(*pc, v->dictNumber, variable);
                if (writeStatusText(std::string("BREAK VARIABLE ") + variable + "\n"))
                    return 1;
            }
            for (const auto& v : pc->displayVariables) {
                copyDictName(*pc, v->dictNumber, variable);
                if (writeStatusText(std::string("DISPLAY VARIABLE ") + variable + "\n"))
                    return 1;
            }
        }
    }
    StatusLevel persistent("PERSISTENT");
    if (writeStatusText("Persistent break points:\n"))
        return 1;
    for (const std::string& line : rememberedBreakDisplayLines())
        if (writeStatusText((line + "\n").c_str()))
            return 1;
    return 0;
}

// Refreshes the declaration and reference marks that writeDimsLists reads. Returns 0, 1 when the
// check was interrupted, or an error number. It alters the program's flags and marks, so it is
// refused in run mode 2.
int checkDims()
{
    // The run's positions and values stay as they are while suspended.
    if (currentRunMode() == 2)
        return ERR_RUN_TIME;
    // The current program is preferred, else the first one loaded; writeDimsLists makes the same
    // choice, so both work on one program. With none loaded there is nothing to check, and the
    // lists show only their headings.
    PCB* pc = t.curpcb ? t.curpcb : t.pcbList;
    if (!pc)
        return 0;
    pc->flags[0] = static_cast<std::uint8_t>((pc->flags[0] & ~PCB0_FULLY_CHECKED) | PCB0_FUNCTIONS);
    // Without the run flag: a finished run's variables stay for inspection.
    CheckOptions options;
    options.usageMarks = true;
    const int r = checkProgramLines(*pc, options);
    if (r == CHECK_INTERRUPTED)
        return 1;
    // The check reports errors as negative numbers, while the reports return them positive.
    return r < 0 ? -r : 0;
}

// Makes one pass over the dictionary for each list and reads the marks as they stand, so the lists
// are only as current as the last check.
int writeDimsLists()
{
    const PCB* pc = t.curpcb ? t.curpcb : t.pcbList;
    // An entry belongs to a list when it has the first mark and lacks the second. One that is
    // referenced but has no first declaration goes under UNDIMMED; one that is redeclared and
    // never referenced appears under both DUPLICATES and UNREFERENCED.
    const struct {
        const char* heading;
        const char* level;
        std::uint8_t has;
        std::uint8_t lacks;
    } parts[] = {{"Duplicates\n", "DUPLICATES", DECL_REDECLARED, 0},
                 {"\nUnreferenced\n", "UNREFERENCED", DECL_FIRST_DECLARATION, DECL_REFERENCED},
                 {"\nUndimmed variables\n", "UNDIMMED", DECL_REFERENCED, DECL_FIRST_DECLARATION}};
    char name[300];
    for (const auto& part : parts) {
        // Written before the level opens, so that the heading does not become the node's value;
        // that is the first variable name listed.
        if (writeStatusText(part.heading))
            return 1;
        StatusLevel level(part.level);
        if (!level || !pc || !pc->dictEntryPointer.allocated())
            continue;
        // Entry numbers start at DICTIONARY_OFFSET, not 0. The contains test stops the loop if the
        // count reaches past the table.
        for (int n = DICTIONARY_OFFSET; n < DICTIONARY_OFFSET + pc->dictcnt && pc->dictEntryPointer.contains(n); ++n) {
            const DictEntry* e = pc->dictEntryPointer[n];
            // Functions and literals share the dictionary with variables and are passed over.
            if (!e || e->isFunction() || e->isLiteral() || !(e->declType & part.has) || (e->declType & part.lacks))
                continue;
            copyDictName(*pc, n, name);
            if (writeStatusText(std::string(name) + "\n"))
                return 1;
        }
    }
    return 0;
}

int reportDims()
{
    if (const int e = checkDims(); e != 0)
        return e;
    return writeDimsLists();
}

int reportEncryption()
{
    const EncryptorList& list = buildEncryptorRegistry();
    const struct {
        const char* heading;
        const char* level;
        EncryptorKind kind;
    } parts[] = {{"Symmetric key ciphers:\n", "SYMMETRIC_KEY_CIPHERS", EncryptorKind::CIPHER},
                 {"Message digest algorithms:\n", "MESSAGE_DIGESTS", EncryptorKind::DIGEST}};
    // The registry is one mixed list; going through it once per kind groups the output without
    // sorting.
    for (const auto& part : parts) {
        if (writeStatusText(part.heading))
            return 1;
        StatusLevel level(part.level);
        if (!level)
            continue;
        for (const auto& method : list)
            if (method->kind() == part.kind && writeStatusText(method->specification() + "\n"))
                return 1;
    }
    return 0;
}

int reportDatabase()
{
    const DatabaseMap& map = databaseMap();
    // Without databases there is a line of text but no node.
    if (map.empty())
        return writeStatusText("DATABASE - none configured\n");
    CatalogListing listing;
    for (const auto& [name, database] : map) {
        StatusLevel level("[" + name + "]");
        if (!level)
            continue;
        // The configured text may carry PWD=: never shown.
        const std::string connect = maskConnectStringPasswords(database->connectString());
        statusKeywordLeaf("DSN", database->dsn());
        statusKeywordLeaf("CONNECTSTRING", connect);
        std::string line = "DATABASE " + name;
        // The line names the DSN when there is one and falls back on the masked connect string.
        // The leaves above give a walk both.
        if (!database->dsn().empty())
            line += " DSN=" + database->dsn();
        else if (!connect.empty())
            line += " CONNECTSTRING=" + connect;
        if (writeStatusText(line + "\n"))
            return 1;
        listConnectionTables(*database, listing);
        // The catalog writes through the adapter and its result is not used here, so a stop during
        // its output is noticed by asking the writer.
        if (statusOutError())
            return 1;
    }
    return 0;
}

// The table is one block of NUL-terminated strings, key and value in turn. With "AB", "C" the used
// length is 5: the key is at 0, the value at 3, and the next pair would start at 5, the end. An
// empty key also ends the list.
int reportSubstitutions()
{
    if (writeStatusText(" \n"))
        return 1;
    const SubstitutionTable& table = substitutionTable();
    const char* p = table.text();
    const char* end = p + std::max(0, table.usedLength());
    while (p < end && *p) {
        const char* key = p;
        // Both lengths are bounded by the used part of the block, so a string without its NUL
        // cannot lead the read past it.
        const std::size_t keyLength = strnlen(key, static_cast<std::size_t>(end - key));
        const char* value = key + keyLength + 1;
        // A key at the very end has no value and is dropped.
        if (value >= end)
            break;
        const std::size_t valueLength = strnlen(value, static_cast<std::size_t>(end - value));
        if (writeStatusText("Substitute " + std::string(key, keyLength) + " " + std::string(value, valueLength) + "\n"))
            return 1;
        p = value + valueLength + 1;
    }
    return 0;
}

// ---- FILES ----

std::string shortenForColumn(std::string_view text, int width)
{
    // Six columns or fewer leave no room for a head, the dots and a tail, so the text is simply
    // cut. A negative width counts as 0.
    if (width <= 6)
        return std::string(text.substr(0, static_cast<std::size_t>(std::max(width, 0))));
    // The comparison is strict: a text exactly as long as the width is shortened too, which keeps
    // one column free as a gap.
    if (static_cast<int>(text.size()) < width)
        return std::string(text);
    // Three characters, three dots and the tail make width - 1 in all: width 16 keeps the first 3
    // and the last 9, 15 together. The start shows the drive or root and the end the most specific
    // part.
    const std::size_t tail = static_cast<std::size_t>(width - 7);
    return std::string(text.substr(0, 3)) + "..." + std::string(text.substr(text.size() - tail));
}

// Fits the four drive columns into 78 characters, taking room first from the directory, then from
// the client sync path, and from the physical path last. None of the three is reduced below 15.
void fitDriveColumns(int w[4], int longestPath)
{
    w[1] = std::max(w[1], longestPath + 1);
    const int c = w[0] + w[1] + w[2];
    if (c + w[3] < 79)
        return;
    // With a longest path of 20 the columns are 8, 21, 13 and 40, which is 82; the directory
    // shrinks to 36 and the total is 78.
    w[3] = std::max(15, 78 - c);
    if (c + w[3] < 79)
        return;
    // With a longest path of 60 the directory is already at 15, and so is the sync path after this
    // step. The total is still 99, so the physical path drops from 61 to 40, which gives 78.
    w[2] = std::max(15, 78 - w[3] - w[0] - w[1]);
    if (w[0] + w[1] + w[2] + w[3] > 78)
        w[1] = std::max(15, 78 - w[3] - w[2] - w[0]);
}

int reportDrives()
{
    int w[4] = {8, 16, 13, 40};
    int longest = 0;
    char directory[PATH_BUFFER];
    // A first pass only measures, because the widths have to be known before the headings are
    // written. It applies the same two tests as the listing loop, so a drive that is not shown
    // does not widen a column.
    for (int d = 0; d < 26; ++d) {
        const char* root = driveOsRoot(d);
        if (root && getDriveDirectory(d, directory) == 0)
            longest = std::max({longest, static_cast<int>(std::strlen(root)), static_cast<int>(std::strlen(directory))});
    }
    fitDriveColumns(w, longest);
    StatusLevel drives("DRIVES");
    if (writeStatusText("\nZQCONFIG Drive Assignments:\n"))
        return 1;
    // Builds a format string from the widths; the doubled percent signs survive as conversions for
    // the second call. Widths 8, 16, 13 and 40 give "%-7.7s %-15.15s %-12.12s %-40.40s".
    const std::string head = format("%%-%d.%ds %%-%d.%ds %%-%d.%ds %%-%d.%ds\n", w[0] - 1, w[0] - 1, w[1] - 1,
                                    w[1] - 1, w[2] - 1, w[2] - 1, w[3], w[3]);
    // Longer than any fitted column; the precision in the heading format cuts it to each column's
    // width.
    const std::string dashes(63, '-');
    const char* rows[3][4] = {{"Logical", "Physical", "Client Sync", "Current"},
                              {"Drive", "Path", "Path", "Directory"},
                              {dashes.c_str(), dashes.c_str(), dashes.c_str(), dashes.c_str()}};
    for (const auto& row : rows)
        if (writeStatusText(format(head.c_str(), row[0], row[1], row[2], row[3])))
            return 1;
    // The empty string padded to w[0] - 5 fills up the first column: two blanks, the letter, the
    // colon and 3 blanks make 7, as wide as its heading when w[0] is 8.
    const std::string rowFormat =
        format("  %%c:%*s %%-%d.%ds %%-%d.%ds %%-%d.%ds\n", w[0] - 5, "", w[1] - 1, w[1] - 1, w[2] - 1, w[2] - 1,
               w[3], w[3]);
    for (int d = 0; d < 26; ++d) {
        const char* root = driveOsRoot(d);
        if (!root)
            continue;
        if (getDriveDirectory(d, directory) != 0)
            continue;
        const char letter = static_cast<char>('A' + d);
        StatusLevel level(format("[%c]", letter), root);
        // A drive may have no sync path; the null is turned into an empty column below.
        const char* sync = driveSyncPath(d);
        if (writeStatusText(format(rowFormat.c_str(), letter, shortenForColumn(root, w[1]).c_str(),
                                   shortenForColumn(sync ? sync : "", w[2]).c_str(),
                                   shortenForColumn(directory, w[3]).c_str())))
            return 1;
    }
    return 0;
}

namespace {

// Null marks a type the report does not show. reportOpenFiles tests for it before it calls
// reportChannel, which builds a string from the result and relies on that.
const char* fileTypeText(int type)
{
    switch (type) {
    case FILETYPE_EXTERNAL: return "External,";
    case FILETYPE_INTERNAL:
    case FILETYPE_BTREE: return "Internal,";
    case FILETYPE_DISPLAY: return "Display,";
    case FILETYPE_SQL: return "SQL,";
    case FILETYPE_ASYNC: return "Async,";
    case FILETYPE_WINDOW_DISPLAY: return "Window,";
    default: return nullptr;
    }
}

int reportChannel(const ufcb& u)
{
    const fcb* f = u.uffcb;
    // The display name is preferred, then the full name. A channel without a file block is shown
    // with an empty name.
    const char* name = f ? (f->displayName ? f->displayName : f->fullName) : "";
    if (writeStatusText(format("\nOpen File #%3d  %s\n", u.ufnbr, name)))
        return 1;
    std::string description = fileTypeText(u.uftype);
    description += u.ufaccess == ACCESS_INPUT ? " Input, " : u.ufaccess == ACCESS_OUTPUT ? " Output, " : " Outin, ";
    if (u.uftype == FILETYPE_WINDOW_DISPLAY) {
        // A window without a parent names itself as the parent. Positions are stored from 0 and
        // shown from 1: row 4 with 10 rows gives SROW 5 and EROW 14. Windows have no record data,
        // so the report of the channel ends here.
        const int parent = u.ufparent ? u.ufparent->ufnbr : u.ufnbr;
        return writeStatusText(format("     %s  SROW=%2d, SCOL=%2d, EROW=%2d, ECOL=%2d, PARENT=#%3d:\n",
                                      description.c_str(), int(u.ufabsrow) + 1, int(u.ufabscol) + 1,
                                      int(u.ufabsrow + u.ufrows), int(u.ufabscol + u.ufcols), parent));
    }
    description += u.uforg == ORG_KEYED ? "Keyed," : u.uforg == ORG_RELATIVE ? "Relative," : "Sequential,";
    // Relies on the numeric order of the share constants: each test takes the values up to its
    // bound that the previous one left over. A value above SHARE_OUTSHR adds no word.
    if (u.ufshare == SHARE_NOSHR)
        description += "Noshr";
    else if (u.ufshare <= SHARE_OUTSHRI)
        description += "Shri";
    else if (u.ufshare <= SHARE_OUTSHR)
        description += "Shr";
    if (f && f->fileVersion)
        description += format(",Version=%d", f->fileVersion);
    if (u.ufverify && u.ufkbfcb)
        description += ",Verify";
    // Padding to 43 lines up the Recl column across channels; a longer description is kept whole
    // and moves it to the right.
    if (description.size() < 43)
        description.resize(43, ' ');
    if (writeStatusText(format("     %s Recl=%4d  Current%s=%4ld\n", description.c_str(), u.ufreclen,
                               u.uftype == FILETYPE_DISPLAY ? "Pos" : "Rec", static_cast<long>(u.ufrec & 0xFFFFFFFF))))
        return 1;
    if (u.uforg == ORG_KEYED || u.uflinked) {
        // A channel without a separate key file uses its own file block for the key details.
        const fcb* key = u.ufkbfcb ? u.ufkbfcb : f;
        const char* segmentName = "Key";
        if (u.uflinked) {
            segmentName = "Linked";
            if (writeStatusText("  Linked File\n"))
                return 1;
        } else {
            const char* kind = "Key";
            if (key && key->fileKind == FILETYPE_BTREE)
                kind = key->btreeVersion == 2 ? "Btree2 Key" : "Btree Key";
            if (writeStatusText(format("  %s File  %s\n", kind, key ? key->fullName : "")))
                return 1;
        }
        if (key && key->segmentTable) {
            // Bounded by the table size as well as by the count, so an oversized count cannot run
            // past the segments.
            for (int i = 0; i < key->segCount && i < MAX_KEY_SEGMENTS; ++i) {
                const KeySegment& s = key->segmentTable[i];
                if (writeStatusText(format("     %s Field   Pos=%5d    Length=%3d%c%c%c%c\n", segmentName, s.position,
                                           s.length, (s.flags & SEGMENT_UPPER) ? 'u' : ' ',
                                           (s.flags & SEGMENT_DATE) ? 'y' : ' ', (s.flags & SEGMENT_BINARY) ? 'b' : ' ',
                                           (s.flags & SEGMENT_PACKED) ? 'p' : ' ')))
                    return 1;
            }
        }
    }
    if (u.uftype == FILETYPE_INTERNAL || u.uftype == FILETYPE_BTREE || u.uftype == FILETYPE_EXTERNAL) {
        bool any = false;
        // A negative record number marks a free entry in the lock list; 0 and above are locked
        // records.
        for (std::int64_t record : u.uflocked) {
            if (record < 0)
                continue;
            any = true;
            if (writeStatusText(format("     Record Locked   Rec=%6ld\n", static_cast<long>(record))))
                return 1;
        }
        if (!any && writeStatusText("     No Records Locked\n"))
            return 1;
    }
    return 0;
}

} // namespace

// With a name, only the channels and reserved names that match it are listed, and the line saying
// that no files are open is left out. Null lists everything.
int reportOpenFiles(const char* name)
{
    bool any = false;
    const ufcb* console = currentFileChain().head;
    // The head of the chain is the console, which is not reported as an open file.
    for (const ufcb* u = console ? console->ufnext : nullptr; u; u = u->ufnext) {
        if (!fileTypeText(u->uftype))
            continue;
        // Equal length together with a match at position 0 means the whole name agrees, regardless
        // of case. A channel without a file block cannot match.
        if (name && (!u->uffcb || std::strlen(u->uffcb->fullName) != std::strlen(name) ||
                     findNoCase(u->uffcb->fullName, name) != 0))
            continue;
        any = true;
        if (reportChannel(*u))
            return 1;
    }
    if (!any && !name && writeStatusText("\nNo Files Are Open\n"))
        return 1;
    if (writeStatusText("\n"))
        return 1;
    for (const std::string& reserved : reservedFileNames()) {
        if (name && strcasecmp(reserved.c_str(), name) != 0)
            continue;
        if (writeStatusText(format("Filename Reserved  %s\n", reserved.c_str())))
            return 1;
    }
    return 0;
}

int reportIoRetries()
{
    const RetryCounters& counters = retryCounters();
    unsigned long total = 0;
    for (const auto& row : counters.row)
        for (int i = 0; i < 6; ++i)
            total += row[i];
    if (writeStatusText(format("Number of I/O retries: %lu\n", total)))
        return 1;
    if (total == 0)
        return 0;
    // The heading text and the row labels below are both 13 characters wide and each count takes
    // 7, which keeps the columns under their headings.
    std::string heading = "Retry Detail:";
    for (int i = 1; i <= 5; ++i)
        heading += format("%6dx", i);
    if (writeStatusText(heading + "  Failed Errno\n"))
        return 1;
    for (int r = 0; r < RETRY_ROWS; ++r) {
        std::string line = format("    %-6s   ", retryRowName(r));
        for (std::uint32_t value : counters.row[r])
            line += format("%7ld", static_cast<long>(value));
        if (writeStatusText(line + "\n"))
            return 1;
    }
    return 0;
}

int reportFiles()
{
    if (logLevel() > 0 && *logFileName()) {
        StatusLevel level("LOGGING", "ON");
        const ConfigSettings& cfg = configSettings();
        std::string text = format("Logging %i, :%s", logLevel(), logFileName());
        if (cfg.debugLogLevel != -1)
            text += format(", DEBUG_LOG_LEVEL=%i", cfg.debugLogLevel);
        if (cfg.consoleEcho)
            text += ", +CONSOLE";
        // Ends without a newline because each path text below starts with one; the drive report
        // likewise begins by ending the last path line.
        if (writeStatusText(text))
            return 1;
    }
    char os[PATH_BUFFER];
    // A name that translates gets a leading ":" to mark it as an operating system name; one that
    // does not is shown unchanged. The buffer is shared by the calls, and each result is copied
    // out of it.
    auto osForm = [&](const std::string& path) {
        return languageToOsName(path.c_str(), os) ? ":" + std::string(os) : path;
    };
    const std::string server = osForm(zarovaroPath());
    const std::string config = configFilePath();
    const std::string exe = processPaths().exePath;
    const std::string work = osForm(workPath());
    const std::string help = ":" + sessionState().helpStartupPath;
    // The value members are references to the strings above, so those have to stay alive, as named
    // locals, until the loop is done.
    const struct {
        const char* level;
        const std::string& value;
        const char* text;
    } paths[] = {{"SERVER", server, "\nServer File: %s"},
                 {"CONFIG", config, "\nZQ Config File: %s"},
                 {"EXECUTABLE", exe, "\nExecutable File: :%s"},
                 {"WORK", work, "\nWorkfile path: %s"},
                 {"HELP", help, "\nHelp path: %s"}};
    for (const auto& p : paths) {
        StatusLevel level(p.level, p.value);
        if (writeStatusText(format(p.text, p.value.c_str())))
            return 1;
    }
    if (reportDrives() != 0)
        return 1;
    if (reportOpenFiles(nullptr))
        return 1;
    return reportIoRetries() ? 1 : 0;
}

namespace {

// These describe the layout of the lock positions that probeFileUsers reads: 9 sessions times 4
// slots give the 36 positions between one workstation and the next.
constexpr int SHARE_TYPES = 6;
constexpr int SESSIONS = 9;
constexpr int WSID_SPAN = 36;   // nine sessions of four slots
constexpr int SESSION_SPAN = 4;

} // namespace

// Finds the users of an open file from lock marks alone. For each share type it first looks for
// workstations with a mark and then examines the sessions of each one found. A workstation holding
// marks of several types gets one entry per type.
int probeFileUsers(int handle, std::vector<FileUserInfo>& users)
{
    const int own = currentLockRegion();
    if (own >= 0) {
        diagnoseMultipleServerFiles(handle, 0, own);
        diagnoseMultipleServerFiles(handle, own + 1, 100);
    }
    // Without a lock region of its own the session looks at region 0.
    const int region = own < 0 ? 0 : own;
    std::vector<std::int8_t> marks(ZAROVARO_WSIDS);
    for (int type = 0; type < SHARE_TYPES; ++type) {
        const std::int64_t start = sharedLockPosition(type, region, 0, 1, 0);
        int found = countLockMarks(handle, start, ZAROVARO_WSIDS, WSID_SPAN, marks.data());
        // found is counted down so that the loop ends after the last marked workstation and does
        // not go through all of them.
        for (int w = 0; w < ZAROVARO_WSIDS && found > 0; ++w) {
            if (!marks[static_cast<std::size_t>(w)])
                continue;
            --found;
            FileUserInfo user;
            user.wsid = w;
            user.shareType = type;
            std::int8_t sessions[SESSIONS] = {};
            // Workstation 5 starts 180 positions after the first, and its nine sessions are probed
            // at 180, 184 and so on up to 212.
            countLockMarks(handle, start + std::int64_t(WSID_SPAN) * w, SESSIONS, SESSION_SPAN, sessions);
            for (int k = 0; k < SESSIONS; ++k)
                user.sessions[k] = sessions[k] != 0;
            char name[ZAROVARO_SLOT_LENGTH] = {};
            // If the name cannot be read the entry is still added, with an empty login name.
            if (readWsidUserName(w, name) == 0)
                user.loginName.assign(name, strnlen(name, sizeof name));
            users.push_back(std::move(user));
        }
    }
    return 0;
}

int collectFileUsers(const char* name, std::vector<FileUserInfo>& users)
{
    char qualified[PATH_BUFFER];
    char os[PATH_BUFFER];
    // A name that cannot be resolved, or a file that cannot be opened, returns 0 with no users, so
    // the caller shows it like a file nobody uses.
    if (qualifyFileName(name, qualified, PATH_BUFFER) != 0 || !languageToOsName(qualified, os))
        return 0;
    const int handle = openFile(os, 1, 0);
    if (handle <= 0)
        return 0;
    // The result is kept until the handle is closed, so the file does not stay open whatever the
    // probe returns.
    const int e = probeFileUsers(handle, users);
    closeFile(handle);
    return e;
}

int reportFileUsers(const char* name)
{
    if (writeStatusText(format("\n\nCurrent Users of %s\n\n", name)))
        return 1;
    const std::size_t length = std::strlen(name);
    // An empty name, or one with ':' as its fourth or fifth character, such as "ABC:", ends the
    // report here with 1, before any file is opened.
    if (length == 0 || (length > 3 && name[3] == ':') || (length > 4 && name[4] == ':'))
        return 1;
    std::vector<FileUserInfo> users;
    if (collectFileUsers(name, users) != 0)
        return writeStatusText(format("\nQV was unable to generate a list of %s users\n", name));
    if (users.empty())
        return writeStatusText("  No file users detected\n");
    if (writeStatusText(format("%-10s%-5s%-9s %-53s\n", "Share/Res", "WSID", "Open Ses.", "Login Name")) ||
        writeStatusText("--------- ---- --------- ----------\n"))
        return 1;
    for (const FileUserInfo& user : users) {
        if (user.loginName.empty())
            break;
        // One character per session, its digit when in use and a dot when not: sessions 1 and 3
        // read "1.3......".
        std::string sessions;
        for (int k = 0; k < SESSIONS; ++k)
            sessions += user.sessions[k] ? static_cast<char>('1' + k) : '.';
        if (writeStatusText(format("%-9s %4d %s %s\n", shareTypeName(user.shareType), user.wsid, sessions.c_str(),
                                   shortenForColumn(user.loginName, 52).c_str())))
            return 1;
    }
    return 0;
}

} // namespace zq
