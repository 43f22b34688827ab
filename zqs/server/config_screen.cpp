// Directives of screens, fields and display: most change the fields
// configuration and send it to the terminal; a few act on the console
// directly or set server-side values.
#include "zqs/files/channels.h"
#include "zqs/files/open.h"
#include "zqs/link/attrlist.h"
#include "zqs/link/remote.h"
#include "zqs/link/stubs.h"
#include "zqs/runtime/fatal.h"
#include "zqs/server/config_directives.h"
#include "zqs/server/startup.h"

#include "zqs/link/statusline.h"
#include "zqs/runtime/interp.h"
#include "zqs/shared/hexdigits.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>

namespace zq {
namespace {

using config::Args;
using config::BAD;
using config::OK;

// Console screen operations.
constexpr int SCREEN_OP_CURSOR = 128;
// Font and application name are sent with a text and the minimum font size with two numbers; the
// cursor, line drawing and console operations go without a value, after the fields configuration.
constexpr int SCREEN_OP_FONT = 144;
constexpr int SCREEN_OP_LINEDRAW = 160;
constexpr int SCREEN_OP_CONSOLE = 1792;
constexpr int SCREEN_OP_APPLICATION_NAME = 4096;
constexpr int SCREEN_OP_MIN_FONTSIZE = 4352;

// A longer name makes the line bad and is not shortened.
constexpr int MAX_APPLICATION_NAME = 100;

// The console node's GUI mode flags.
constexpr int GUI_ON = 0x1, GUI_OFFERED = 0x2, GUI_SUPPRESS = 0x4, GUI_SUPPRESS_OFFERED = 0x8, GUI_ZQVB = 0x10,
              GUI_ZQVB_OFFERED = 0x20;

// Screen attribute letters in the record's order.
constexpr char SCREEN_LETTERS[] = "HBUISRNC";
// Positions in SCREEN_LETTERS, which are also the indexes of FieldsConfig::letterAttributes;
// changing the order of the string means changing these.
constexpr int LETTER_S = 4, LETTER_N = 6, LETTER_C = 7;

// The word-valued directives: one keyword from a list, nothing after it.
template <std::size_t N>
int pickWord(Args& a, const std::pair<const char*, int> (&choices)[N], int& value)
{
    // The value is written only when a word matched and nothing but blanks follows, so a caller
    // can keep its old setting on BAD.
    a.skipBlanks();
    for (const auto& c : choices)
        if (a.keyword(c.first)) {
            if (!a.onlyBlanks())
                return BAD;
            value = c.second;
            return OK;
        }
    return BAD;
}

// Common body of the directives that set one field from one word. A line that does not match
// changes nothing and sends nothing.
template <std::size_t N, class T>
int setAndSend(Args& a, const std::pair<const char*, int> (&choices)[N], T& member)
{
    int value = 0;
    if (pickWord(a, choices, value) != OK)
        return BAD;
    member = static_cast<T>(value);
    config::sendFields();
    return OK;
}

// Attribute text up to the next blank (and, when stopAtComma, comma).
std::string attributeText(Args& a, bool stopAtComma)
{
    // The blank or comma that ends the text stays for the caller to skip. The result may be empty,
    // which the callers have to deal with.
    std::string_view rest = a.restRaw();
    std::size_t n = 0;
    while (n < rest.size() && rest[n] != ' ' && rest[n] != '\t' && !(stopAtComma && rest[n] == ','))
        ++n;
    a.advance(static_cast<int>(n));
    return std::string(rest.substr(0, n));
}

// An attribute specification in the display form.
bool parseAttribute(const std::string& text, AttributeEntry& entry)
{
    if (text.empty())
        return false;
    // Parsed into a separate result and copied on success, so the caller's entry survives a bad
    // text.
    server::ParsedAttributes parsed;
    if (server::parseDisplayAttributeString(text, AttributeEntry{}, server::currentAttributeSettings(), parsed) != 0)
        return false;
    entry = parsed.entry;
    return true;
}

// Window border characters (code page 437): blank, single and double line
// sets; eight literal characters only with OPTION 62.
bool parseBorder(const std::string& spec, std::string& out)
{
    // The upper-cased copy serves the one-letter names alone; literal characters are taken from
    // the text as given.
    std::string upper = spec;
    for (auto& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (upper == "B") {
        out.assign(8, ' ');
        return true;
    }
    if (upper == "S") {
        out = "\xDA\xC4\xBF\xB3\xD9\xC4\xC0\xB3";
        return true;
    }
    if (upper == "D") {
        out = "\xC9\xCD\xBB\xBA\xBC\xCD\xC8\xBA";
        return true;
    }
    if (upper == "H") {
        // This set, too, depends on option 62; without it the name is refused.
        if (!configSettings().options[62])
            return false;
        out = "\xDA\xC4\xBF\xDE\xDB\xDC\xC0\xB3";
        return true;
    }
    // More than eight characters are accepted and the surplus is dropped; fewer are refused.
    if (spec.size() < 8 || !configSettings().options[62])
        return false;
    out = spec.substr(0, 8);
    return true;
}

} // namespace

// Sets the starting values directives then change. Fields not named here keep their content, and
// nothing is sent to the terminal, so that is left to the caller.
void resetFieldsConfigDefaults(FieldsConfig& c)
{
    c.fields3D = 1;
    c.underlinedFields = 0;
    c.dataHighlightMode = 2;
    // A digit character, not a number, as dirUserLevel stores it.
    c.userLevel = '3';
    c.rowColumnDisplay = 0;
    c.decimalPoint = 0;
    c.roundingDigits = 6;
    c.typeAheadOff = 0;
    // dirInsert sets 2, 3 or 4, so 1 means that no INSERT line has chosen a state yet.
    c.insertState = 1;
    c.insertPersistent = 0;
    c.fieldBreakMinimumSpaces = 2;
    c.fieldBreakUnderscore = 1;
    // The value that ON, THIN and THINSUNK give in dirGraphicLineDraw.
    c.lineDrawKind = 3;
    c.baseYear = 1900;
    c.dateChecking = 0;
    c.separator1 = ',';
    c.separator2 = '.';
    c.option2 = 0;
    c.option13 = 20;
    // OPTION 24 stores 0 or 1, so -1 shows that it has not been used.
    c.option24 = -1;
    // The array base of a new program: the terminal counts grid positions from it.
    c.executorSetting = 1;
    ConfigSettings& s = configSettings();
    s.s36Mode = 0;
    // Cleared together with s36Mode above, because dirS36Mode keeps the two equal.
    c.intensityReference = 0;
}

namespace config {

// Both UNDR words also switch the 3D display on, while plain ON and OFF leave the underline
// setting as it was.
int dir3DFields(Args& a)
{
    FieldsConfig& fc = server::fieldsConfig();
    a.skipBlanks();
    if (a.keyword("OFF"))
        fc.fields3D = 0;
    else if (a.keyword("ON"))
        fc.fields3D = 1;
    else if (a.keyword("UNDR_OFF"))
        fc.underlinedFields = 0, fc.fields3D = 1;
    else if (a.keyword("UNDR_ON"))
        fc.underlinedFields = 1, fc.fields3D = 1;
    else
        return BAD;
    sendFields();
    return OK;
}

// The name keeps its case and may be empty. It is set on the server first and then passed to the
// console.
int dirApplicationName(Args& a)
{
    a.skipBlanks();
    std::string name(a.restRaw());
    trimTrailingBlanks(name);
    if (name.size() > static_cast<std::size_t>(MAX_APPLICATION_NAME))
        return BAD;
    setApplicationName(name.c_str());
    consoleScreenOperation(SCREEN_OP_APPLICATION_NAME, name.c_str());
    return OK;
}

// Handles a list of items: CLEAR, ESC with its word, or a named attribute with an optional font.
// They take effect one by one, so the order counts: CLEAR drops what earlier items defined.
int dirAttribute(Args& a)
{
    FieldsConfig& fc = server::fieldsConfig();
    for (;;) {
        a.skipBlanks();
        if (a.atEnd())
            return OK;
        if (a.keyword("CLEAR")) {
            server::clearAttributes();
            continue;
        }
        if (a.keyword("ESC")) {
            a.skipBlanks();
            if (a.keyword("SPACE"))
                configSettings().escSpace = true;
            else if (a.keyword("NOSPACE"))
                configSettings().escSpace = false;
            else
                return BAD;
            continue;
        }
        std::string name;
        if (!a.bracketName(name))
            return BAD;
        a.skipBlanks();
        // Only a blank ends the specification here; commas belong to it.
        std::string spec = attributeText(a, false);
        a.skipBlanks();
        std::string font;
        if (a.keyword("FONT=")) {
            std::string_view r = a.restRaw();
            // The font name runs to the next "[" or to the end of the line, so it may contain
            // blanks: in "FONT=My Font [B]" it is "My Font".
            std::size_t end = r.find('[');
            font = std::string(r.substr(0, end));
            trimTrailingBlanks(font);
            a.advance(static_cast<int>(end == std::string_view::npos ? r.size() : end));
        }
        // Once for GUI mode and once for text mode; the mode word is restored.
        std::int32_t savedMode = fc.displayMode;
        server::ParsedAttributes gui, text;
        fc.displayMode = 'Y';
        int r1 = server::parseDisplayAttributeString(spec, AttributeEntry{}, server::currentAttributeSettings(), gui);
        fc.displayMode = 'N';
        int r2 = server::parseDisplayAttributeString(spec, AttributeEntry{}, server::currentAttributeSettings(), text);
        // The parser is run under each display mode in turn, so the real mode goes back before the
        // results are tested; otherwise the error return would leave the record in text mode.
        fc.displayMode = savedMode;
        if (r1 != 0 || r2 != 0)
            return BAD;
        // The flag goes into both entries, as the font is defined once for the name and not per
        // mode.
        if (!font.empty()) {
            gui.entry.attribute |= server::ATTR_HAS_FONT;
            text.entry.attribute |= server::ATTR_HAS_FONT;
        }
        server::defineAttribute(name.c_str(), text.entry, gui.entry, font.empty() ? nullptr : font.c_str());
    }
}

int dirBaseYear(Args& a)
{
    a.skipBlanks();
    int year = 0;
    // Both limits belong to the range: 1900 and 2399 are accepted.
    if (!a.number(year) || year < 1900 || year > 2399 || !a.onlyBlanks())
        return BAD;
    server::fieldsConfig().baseYear = year;
    sendFields();
    return OK;
}

// Takes a count and an optional second number, as in "BREAK 100,5". Both are read before either is
// stored, so a bad second number leaves the interval alone.
int dirBreak(Args& a)
{
    a.skipBlanks();
    int n = 0, m = 0;
    if (!a.number(n) || n < 0)
        return BAD;
    a.skipSeparators();
    bool second = false;
    if (!a.atEnd()) {
        if (!a.number(m) || !a.onlyBlanks())
            return BAD;
        second = true;
    }
    configSettings().breakInterval = n;
    // Only the second number lives in the fields configuration, so without it there is nothing to
    // send.
    if (second) {
        server::fieldsConfig().fieldBreakSecond = m;
        sendFields();
    }
    return OK;
}

int dirChainDefault(Args& a)
{
    a.skipBlanks();
    if (a.atEnd())
        return BAD;
    // One character counts, taken from the upper-cased copy, so "r" and "R" are the same; the rest
    // of the line is not read.
    configSettings().chainDefault = a.peek();
    return OK;
}

// Reads a list of "[name] #hex" pairs, each set as soon as it is read; the fields configuration
// follows once after the last pair.
int dirColor(Args& a)
{
    for (;;) {
        a.skipSeparators();
        if (a.atEnd())
            break;
        std::string name;
        if (!a.bracketName(name))
            return BAD;
        a.skipBlanks();
        if (a.peek() != '#')
            return BAD;
        a.advance();
        std::string hex = a.word();
        // Exactly six digits are needed; a shorter value is not filled up with zeros.
        if (hex.size() != 6)
            return BAD;
        std::uint32_t rgb = 0;
        for (char c : hex) {
            int d = hexDigitValue(c);
            if (d < 0)
                return BAD;
            // Each digit shifts the earlier ones by four bits: "010203" becomes 1*65536 + 2*256 +
            // 3 = 66051.
            rgb = rgb * 16 + static_cast<std::uint32_t>(d);
        }
        // Terminal and server both hold the colour under its name, so the two must be updated
        // together.
        server::CallFunctionRemote(CONFIG_COLOR_ASYNC, {remoteText(name.c_str()), remoteInt(static_cast<std::int32_t>(rgb))});
        server::findColorList(name).rgb = rgb;
    }
    sendFields();
    return OK;
}

// Turns the word into a mode from 1 to 5 and rejects text after it before anything is stored.
int dirConsole(Args& a)
{
    a.skipBlanks();
    int mode = 0;
    if (a.keyword("ON"))
        mode = 1;
    else if (a.keyword("OFF"))
        mode = 2;
    else if (a.keyword("DATA_ONLY"))
        mode = 3;
    else if (a.keyword("OFF_WHEN_SHELLED")) {
        a.skipBlanks();
        mode = a.keyword("ALWAYS") ? 5 : 4;
    } else
        return BAD;
    if (!a.onlyBlanks())
        return BAD;
    server::fieldsConfig().consoleMode = mode;
    // The operation that follows carries no value, so the record with the new mode goes out ahead
    // of it.
    sendFields();
    consoleScreenOperation(SCREEN_OP_CONSOLE);
    return OK;
}

// Reads up to four hex digits, the high byte as the start and the low byte as the end of the
// cursor. Short values have a zero start: "7" is start 0, end 7.
int dirCursor(Args& a)
{
    a.skipBlanks();
    std::string hex = a.word();
    if (hex.empty() || hex.size() > 4 || !a.onlyBlanks())
        return BAD;
    int value = 0;
    for (char c : hex) {
        int d = hexDigitValue(c);
        if (d < 0)
            return BAD;
        value = value * 16 + d;
    }
    // Keeps the end within 1 to 13 and the start below it. "0D0F" has start 13 and end 15; the end
    // becomes 13, the start 12, and the stored shape 12*256 + 13 = 3085.
    int end = std::clamp(value & 0xFF, 1, 13);
    int start = std::min((value >> 8) & 0xFF, end - 1);
    server::fieldsConfig().cursorShape = start * 256 + end;
    sendFields();
    consoleScreenOperation(SCREEN_OP_CURSOR);
    return OK;
}

int dirDataHilite(Args& a)
{
    FieldsConfig& fc = server::fieldsConfig();
    static const std::pair<const char*, int> modes[] = {{"OFF", 0}, {"ON", 3}, {"WIN_ON", 2}, {"WIN_OFF", 1}};
    int mode = 0;
    // The words are tried on a copy, since pickWord may consume part of the text before it fails
    // and the whole rest is needed as an attribute.
    Args probe = a;
    if (pickWord(probe, modes, mode) == OK) {
        fc.dataHighlightMode = static_cast<std::uint8_t>(mode);
    } else {
        a.skipBlanks();
        std::string spec(a.restRaw());
        trimTrailingBlanks(spec);
        AttributeEntry entry;
        if (!parseAttribute(spec, entry))
            return BAD;
        configSettings().dataHighlight = entry;
        // The attribute itself stays in the server's settings; the record gets just the mode, the
        // same number as for WIN_OFF.
        fc.dataHighlightMode = 1;
    }
    sendFields();
    return OK;
}

int dirDate(Args& a)
{
    // INVALID is what resetFieldsConfigDefaults starts with.
    static const std::pair<const char*, int> words[] = {{"INVALID", 0}, {"ALWAYS", 1}, {"NEVER", 2}};
    return setAndSend(a, words, server::fieldsConfig().dateChecking);
}

int dirDecimal(Args& a)
{
    static const std::pair<const char*, int> words[] = {{"ASSUMED", 0}, {"REQUIRED", 1}};
    return setAndSend(a, words, server::fieldsConfig().decimalPoint);
}

int dirDimOnly(Args& a)
{
    a.skipBlanks();
    // Whatever is not OFF switches it on, an empty line included.
    configSettings().dimOnly = !a.keyword("OFF");
    return OK;
}

// Takes any number of the two settings in any order and writes them straight into the record.
int dirFieldBreak(Args& a)
{
    FieldsConfig& fc = server::fieldsConfig();
    int result = OK;
    for (;;) {
        a.skipSeparators();
        if (a.atEnd())
            break;
        if (a.keyword("MIN_SPACES")) {
            a.skipBlanks();
            long long n = 0;
            if (!a.number(n)) {
                // Leaves the loop instead of returning, so that settings already changed by
                // earlier words are still sent while the line is reported as bad.
                result = BAD;
                break;
            }
            // The field is one byte, so the number is limited and not rejected: 300 becomes 255
            // and -5 becomes 0.
            fc.fieldBreakMinimumSpaces = static_cast<std::uint8_t>(std::clamp<long long>(n, 0, 255));
        } else if (a.keyword("UNDERSCORE")) {
            a.skipBlanks();
            int on = parseOnOff(a);
            if (on < 0) {
                result = BAD;
                break;
            }
            fc.fieldBreakUnderscore = static_cast<std::uint8_t>(on);
        } else {
            result = BAD;
            break;
        }
    }
    sendFields();
    return result;
}

// Works on copies of the current values, so parts not named keep their setting and a bad word
// anywhere leaves the whole record unchanged.
int dirFieldHelp(Args& a)
{
    FieldsConfig& fc = server::fieldsConfig();
    AttributeEntry help = fc.fieldHelp[0], border = fc.fieldHelp[1];
    // The array may be filled by eight characters with no terminator, hence the bounded length.
    std::string borderText(fc.fieldHelpBorder, strnlen(fc.fieldHelpBorder, 8));
    int tip = -1;
    for (;;) {
        a.skipSeparators();
        if (a.atEnd())
            break;
        if (a.keyword("BORDER=")) {
            std::string spec = attributeText(a, true);
            // The attribute follows a colon or stands as the next word: "BORDER=S:[X]" and
            // "BORDER=S [X]" mean the same.
            std::size_t colon = spec.find(':');
            std::string chars = spec.substr(0, colon);
            std::string attr = colon == std::string::npos ? std::string() : spec.substr(colon + 1);
            if (attr.empty()) {
                a.skipBlanks();
                attr = attributeText(a, true);
            }
            if (!parseBorder(chars, borderText) || !parseAttribute(attr, border))
                return BAD;
        } else if (a.keyword("N=")) {
            if (!parseAttribute(attributeText(a, true), help))
                return BAD;
        } else if (a.keyword("TIP_LENGTH=")) {
            if (!a.number(tip) || tip < 0)
                return BAD;
        } else {
            return BAD;
        }
    }
    fc.fieldHelp[0] = help;
    fc.fieldHelp[1] = border;
    // Zeroed first so that a shorter text leaves nothing of the previous border behind.
    std::memset(fc.fieldHelpBorder, 0, sizeof fc.fieldHelpBorder);
    std::memcpy(fc.fieldHelpBorder, borderText.data(), std::min<std::size_t>(borderText.size(), 8));
    // The -1 from the start means that no length was given; then neither the setting nor the
    // terminal is touched.
    if (tip >= 0) {
        configSettings().fieldHelpTipLength = tip;
        server::CallFunctionRemote(SET_TIP_LENGTH_ASYNC, {remoteInt(tip)});
    }
    sendFields();
    return OK;
}

int dirFont(Args& a)
{
    a.skipBlanks();
    std::string text(a.restRaw());
    trimTrailingBlanks(text);
    // The text is not checked here: a result other than 0 from the screen operation makes the line
    // bad.
    return consoleScreenOperation(SCREEN_OP_FONT, text.c_str()) == 0 ? OK : BAD;
}

int dirForce(Args& a)
{
    a.skipBlanks();
    if (!a.keyword("VISIBILITY"))
        return BAD;
    a.skipBlanks();
    // A missing word means on, but a word other than ON or OFF is rejected.
    int on = a.atEnd() ? 1 : parseOnOff(a);
    if (on < 0 || !a.onlyBlanks())
        return BAD;
    server::fieldsConfig().visible = static_cast<std::uint8_t>(on);
    sendFields();
    return OK;
}

int dirGraphicLineDraw(Args& a)
{
    // ON, THIN and THINSUNK are three names for the same value. Words that begin alike do not
    // clash, because a keyword has to end where the word ends.
    static const std::pair<const char*, int> words[] = {{"OFF", 0},        {"ON", 3},   {"RAISED", 1},
                                                        {"SUNKEN", 2},     {"THINRAISED", 4}, {"THINSUNK", 3},
                                                        {"THIN", 3}};
    if (setAndSend(a, words, server::fieldsConfig().lineDrawKind) != OK)
        return BAD;
    consoleScreenOperation(SCREEN_OP_LINEDRAW);
    return OK;
}

int dirGridCursorMove(Args& a)
{
    static const std::pair<const char*, int> words[] = {{"DEFAULT", 0}, {"DOWN", 1}, {"RIGHT", 2}, {"NONE", 3}};
    return setAndSend(a, words, server::fieldsConfig().gridCursorMovement);
}

// Changes a local copy of the flags and stores it after the whole line has passed. ON, SUPPRESS
// and ZQVB need their "offered" bit; OFF does not.
int dirGui(Args& a)
{
    ConfigSettings& c = configSettings();
    int flags = c.guiFlags;
    a.skipBlanks();
    if (a.atEnd() || a.keyword("ON")) {
        if (!(flags & GUI_OFFERED))
            return BAD;
        flags |= GUI_ON;
    } else if (a.keyword("OFF")) {
        flags &= ~GUI_ON;
    } else if (a.keyword("SUPPRESS")) {
        a.skipBlanks();
        int on = a.atEnd() ? 1 : parseOnOff(a);
        if (on < 0 || !(flags & GUI_SUPPRESS_OFFERED))
            return BAD;
        // With flags 0xA, SUPPRESS ON gives 0xE and SUPPRESS OFF leads back to 0xA; the GUI_ON bit
        // is not affected.
        flags = on ? flags | GUI_SUPPRESS : flags & ~GUI_SUPPRESS;
    } else if (a.keyword("ZQVB")) {
        if (!(flags & GUI_ZQVB_OFFERED))
            return BAD;
        flags |= GUI_ZQVB;
    } else {
        return BAD;
    }
    if (!a.onlyBlanks())
        return BAD;
    // Compares the new flags with the ones the console still has, so it must come before
    // screenFlags is overwritten.
    const bool modeChanged = ((flags ^ mainFileChain().screenFlags) & GUI_ON) != 0;
    c.guiFlags = flags;
    mainFileChain().screenFlags = flags;
    // Reads screenFlags, so it has to run after the assignment above and before the record is
    // sent.
    followGuiMode();
    sendFields();
    // After start-up the console opens again in the new mode, so the next
    // program's controls (and text cells) are the mode's.
    if (modeChanged && !startupPass())
        applyOpenDefaults();
    return OK;
}

// Changes the record alone; the caller sends it, as dirGui does right afterwards.
void followGuiMode()
{
    // The console's screen flags say whether its windows run in GUI mode
    // (the terminal's offer alone leaves them in text mode).
    server::fieldsConfig().displayMode = (mainFileChain().screenFlags & GUI_ON) ? 'Y' : 'N';
}

// Applies the words from left to right, so in "ON OFF" the last one counts. A bad word ends the
// loop, but what came before it is still sent.
int dirInsert(Args& a)
{
    FieldsConfig& fc = server::fieldsConfig();
    int result = OK;
    for (;;) {
        a.skipSeparators();
        if (a.atEnd())
            break;
        if (a.keyword("ON")) {
            fc.insertState = 3;
        } else if (a.keyword("OFF")) {
            fc.insertState = 2;
        } else if (a.keyword("MIN_LENGTH")) {
            a.skipBlanks();
            int n = 0;
            if (!a.number(n) || n < 0) {
                result = BAD;
                break;
            }
            // Shares the field with ON and OFF, so a minimum length replaces either of them, and
            // they replace it in turn.
            fc.insertState = 4;
            fc.insertMinimumLength = n;
        } else if (a.keyword("PERSISTENT")) {
            fc.insertPersistent = 0;
        } else if (a.keyword("NON_PERSISTENT")) {
            fc.insertPersistent = 1;
        } else if (a.keyword("SESSION_PERSISTENT")) {
            fc.insertPersistent = 2;
        } else {
            result = BAD;
            break;
        }
    }
    sendFields();
    if (!startupPass() && fc.insertState != 4)
        server::CallFunctionRemote(SET_CURRENT_INSERT_MODE_ASYNC);  // the terminal reads the state sent just before
    return result;
}

int dirMaxRecall(Args& a)
{
    a.skipBlanks();
    int n = 0;
    if (!a.number(n) || n < 0 || n > 300 || !a.onlyBlanks())
        return BAD;
    // Kept on the server alone, so nothing is sent.
    configSettings().maxRecall = n;
    return OK;
}

// Expects height, "X" and width, as in "12X8". A small "x" works too, because peek looks at the
// upper-cased copy.
int dirMinFontSize(Args& a)
{
    a.skipBlanks();
    int first = 0, second = 0;
    if (!a.number(first) || first < 0)
        return BAD;
    // The letter must stand directly behind the first number; no blanks are skipped before it.
    if (a.peek() != 'X')
        return BAD;
    a.advance();
    if (!a.number(second) || second < 0 || !a.onlyBlanks())
        return BAD;
    configSettings().minFontHeight = first;
    configSettings().minFontWidth = second;
    consoleScreenOperation(SCREEN_OP_MIN_FONTSIZE, nullptr, first, second);
    return OK;
}

int dirPageOverflow(Args& a)
{
    a.skipBlanks();
    int n = 0;
    if (!a.number(n) || n < 0 || !a.onlyBlanks())
        return BAD;
    configSettings().pageOverflow = n;
    return OK;
}

int dirPdfReader(Args& a)
{
    a.skipBlanks();
    std::string text(a.restRaw());
    trimTrailingBlanks(text);
    // The text is handed to the terminal and not kept here; an empty one is sent as well.
    server::CallFunctionRemote(DEFAULT_PDF_ASYNC, {remoteText(text.c_str())});
    return OK;
}

int dirPicture(Args& a)
{
    static const std::pair<const char*, int> words[] = {{"CACHE_ON", 1}, {"CACHE_OFF", 0}};
    int on = 0;
    if (pickWord(a, words, on) != OK)
        return BAD;
    // The server remembers the switch and the terminal is told separately, as it is not part of
    // the fields configuration.
    configSettings().pictureCacheOn = on != 0;
    server::sendPictureCacheConfig(static_cast<std::uint8_t>(on));
    return OK;
}

int dirRd(Args& a)
{
    a.skipBlanks();
    int n = 0;
    if (!a.number(n) || n < 0 || n > 15 || !a.onlyBlanks())
        return BAD;
    // Half a unit of the last kept digit: RD 2 gives 0.5 * 0.01 = 0.005, and RD 0 gives 0.5.
    double constant = 0.5 * std::pow(10.0, -n);
    configSettings().roundingConstant = constant;
    server::fieldsConfig().roundingDigits = n;
    // The digits and the constant are each held in two places, which have to change together so
    // that formatting and calculation agree.
    t.roundDigits = n;
    t.tolerance = constant;
    sendFields();
    return OK;
}

int dirS36Mode(Args& a)
{
    a.skipBlanks();
    // OFF alone switches the mode off; an empty line or another word switches it on.
    const std::uint8_t on = a.keyword("OFF") ? 0 : 1;
    configSettings().s36Mode = on;
    // The terminal's field formats read the switch from the fields record.
    server::fieldsConfig().intensityReference = on;
    sendFields();
    return OK;
}

// Collects letter attributes and the open defaults in local copies and stores them after the last
// item, so a bad item leaves the current screen settings alone.
int dirScreen(Args& a)
{
    FieldsConfig& fc = server::fieldsConfig();
    AttributeEntry entries[FieldsConfig::LETTERS];
    // Starts from the current values, so letters that the line does not mention keep theirs.
    std::copy(std::begin(fc.letterAttributes), std::end(fc.letterAttributes), entries);
    bool given[FieldsConfig::LETTERS] = {};
    bool haveOpenDefaults = false;
    std::string openDefaults;
    for (;;) {
        a.skipSeparators();
        if (a.atEnd())
            break;
        // Quoted text ends at the closing quote and more items may follow; without quotes the text
        // takes the rest of the line and must therefore come last.
        if (a.keyword("OPENDFLT")) {
            a.skipBlanks();
            std::string_view rest = a.restRaw();
            if (!rest.empty() && rest[0] == '"') {
                std::size_t close = rest.find('"', 1);
                if (close == std::string_view::npos)
                    return BAD;
                openDefaults = std::string(rest.substr(1, close - 1));
                a.advance(static_cast<int>(close + 1));
            } else {
                openDefaults = std::string(rest);
                trimTrailingBlanks(openDefaults);
                a.advance(static_cast<int>(rest.size()));
            }
            haveOpenDefaults = true;
            continue;
        }
        const char* letter = std::strchr(SCREEN_LETTERS, a.peek());
        // strchr also finds the string's own terminator, so a zero character needs the second
        // test.
        if (letter == nullptr || a.peek() == '\0')
            return BAD;
        int index = static_cast<int>(letter - SCREEN_LETTERS);
        a.advance();
        if (a.atEnd())
            return BAD;
        // Whatever single character stands after the letter is skipped without a check.
        a.advance();  // the separator, "=" for instance
        std::string value = attributeText(a, true);
        AttributeEntry entry;
        if (!value.empty() && value[0] == '[') {
            if (!parseAttribute(value, entry))
                return BAD;
        } else {
            // Without a bracket the value is two or four hex digits, used directly as the
            // attribute word: "1F" gives 31.
            if (value.size() != 2 && value.size() != 4)
                return BAD;
            std::uint32_t word = 0;
            for (char c : value) {
                int d = hexDigitValue(c);
                if (d < 0)
                    return BAD;
                word = word * 16 + static_cast<std::uint32_t>(d);
            }
            entry.attribute = word;
        }
        entries[index] = entry;
        // Remembers which letters this line named, because the steps after the loop act on those
        // alone.
        given[index] = true;
    }
    std::copy(std::begin(entries), std::end(entries), fc.letterAttributes);
    if (haveOpenDefaults)
        configSettings().openDefaults = openDefaults;
    // N is applied in the start-up pass too. After start-up, C is applied later and so wins over N
    // while GUI mode is on.
    if (given[LETTER_N])
        t.defaultAttributes = entries[LETTER_N];
    if (!startupPass()) {
        if ((configSettings().guiFlags & GUI_ON) && given[LETTER_C])
            t.defaultAttributes = entries[LETTER_C];
        if (given[LETTER_S])
            setStatusLineAttributes(entries[LETTER_S]);
    }
    sendFields();
    return OK;
}

int dirSearchChar(Args& a)
{
    a.skipBlanks();
    // Stored as -1, which cannot collide with a character, since two hex digits give 0 to 255:
    // "2A" is 42.
    if (a.keyword("OFF") && a.onlyBlanks()) {
        configSettings().searchChar = -1;
        return OK;
    }
    std::string hex = a.word();
    if (hex.size() != 2 || hexDigitValue(hex[0]) < 0 || hexDigitValue(hex[1]) < 0 || !a.onlyBlanks())
        return BAD;
    configSettings().searchChar = hexDigitValue(hex[0]) * 16 + hexDigitValue(hex[1]);
    return OK;
}

// ROWCOL switches the row and column display, OFF replaces the line by a message, and ON brings
// the fields back.
int dirStatusLine(Args& a)
{
    ConfigSettings& c = configSettings();
    FieldsConfig& fc = server::fieldsConfig();
    a.skipBlanks();
    if (a.keyword("ROWCOL")) {
        a.skipBlanks();
        if (a.keyword("OFF")) {
            fc.rowColumnDisplay = 0;
            c.statusRowColumn = false;
            const std::string& version = versionText();
            // With the position display off, the version field is written again, without the eight
            // characters of "Release " if the text starts with them.
            std::string release = version.compare(0, 8, "Release ") == 0 ? version.substr(8) : version;
            updateStatusLineField(SL_VERSION, statusLineRecord().attributes[SL_VERSION], release.c_str());
        } else if (a.keyword("ON")) {
            fc.rowColumnDisplay = 1;
            c.statusRowColumn = true;
        }
        sendFields();
        return OK;
    }
    if (a.keyword("OFF")) {
        a.skipBlanks();
        // The rest of the line is the message, with its case kept; it may be empty.
        std::string message(a.restRaw());
        trimTrailingBlanks(message);
        c.statusLineMessage = true;
        c.statusMessage = message;
        showStatusLineMessage(message.c_str());
        return OK;
    }
    if (a.keyword("ON") && a.onlyBlanks()) {
        c.statusLineMessage = false;
        showStatusLineFields();
        return OK;
    }
    return BAD;
}

// Reads items until the line ends and writes them directly into the style settings, so a later
// item overrides an earlier one of the same kind.
int dirStyle(Args& a)
{
    StyleSettings& s = configSettings().style;
    for (;;) {
        a.skipSeparators();
        if (a.atEnd())
            return OK;
        char* target = nullptr;
        // Needed below because UPPER is stored as 'U' for comments but as 'C' for the other three.
        bool comments = false;
        if (a.keyword("COMMENTS"))
            target = &s.comments, comments = true;
        else if (a.keyword("EXPRESSIONS"))
            target = &s.expressions;
        else if (a.keyword("KEYWORDS"))
            target = &s.keywords;
        else if (a.keyword("LABELS"))
            target = &s.labels;
        if (target) {
            a.skipBlanks();
            char code = parseCaseWord(a);
            if (code == 0)
                return BAD;
            *target = code == 'U' && !comments ? 'C' : code;
            continue;
        }
        if (a.keyword("INDENT")) {
            a.skipBlanks();
            int n = 0;
            if (!a.number(n) || n < 0 || n > 8)
                return BAD;
            int column = 0;
            a.skipSeparators();
            // The column is optional, so it is tried on a copy and the cursor moves only when a
            // number was there. "INDENT 3,40" sets size 3 and column 40; otherwise the column is 0
            // and the next word is read as a new item.
            Args probe = a;
            if (probe.number(column)) {
                if (column != 0 && (column < 20 || column > 60))
                    return BAD;
                a = probe;
            }
            s.indent = true;
            s.indentSize = n;
            s.indentColumn = column;
            continue;
        }
        if (a.keyword("CLEAR")) {
            // Returns to the defaults in the middle of the line, so words after CLEAR build on
            // those.
            s = StyleSettings();
            continue;
        }
        return BAD;
    }
}

int dirTypeAhead(Args& a)
{
    a.skipBlanks();
    // The field has the opposite sense of the directive: OFF stores 1, anything else 0.
    server::fieldsConfig().typeAheadOff = a.keyword("OFF") ? 1 : 0;
    sendFields();
    return OK;
}

int dirUserLevel(Args& a)
{
    a.skipBlanks();
    std::string level = a.word();
    if (level.size() != 1 || level[0] < '0' || level[0] > '3' || !a.onlyBlanks())
        return BAD;
    // Stored as the character '0' to '3', the same form as the default.
    server::fieldsConfig().userLevel = level[0];
    sendFields();
    return OK;
}

int dirWindowsThemes(Args& a)
{
    static const std::pair<const char*, int> words[] = {{"ON", 1}, {"OFF", 0}};
    return setAndSend(a, words, server::fieldsConfig().windowsThemes);
}

} // namespace config
} // namespace zq
