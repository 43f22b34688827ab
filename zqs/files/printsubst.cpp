/*
 * Replaces printer keys in outgoing text by the configured byte sequences and sends the result
 * through the channel's stream write. The text is scanned from left to right; where a key may
 * start, the channel's own printer type is tried, then the first configured type, then, for plus
 * keys, the built-in model's control sequence. Plain stretches and replacements go out as separate
 * pieces through the channel's record buffer, so the text handed in must not lie in that buffer.
 * The pending init and reset keys are marked when a type is set on the channel and later pass
 * through the same writer.
 */
#include "zqs/files/printsubst.h"

#include "zqs/files/fileactions.h"
#include "zqs/files/recio.h"
#include "zqs/runtime/config.h"
#include "zqs/shared/errnums.h"
#include "zqs/shared/file_os.h"

#include <algorithm>
#include <cstring>
#include <strings.h>

namespace zq {

namespace {

constexpr int MAX_RESULT = 255;
constexpr char INIT_KEY[] = "[INIT+]";
constexpr char RESET_KEY[] = "[RESET+]";

bool plusCandidate(std::string_view s, std::size_t i)
{
    // A true result only says that a key may start here; the tables decide. A "+" before byte 2 or
    // 209 is a candidate, one before "A" (65) or byte 208 is not.
    if (s[i] != '+')
        return false;
    // A plus at the very end still counts, since a key may be the plus alone.
    if (i + 1 >= s.size())
        return true;
    // Without the unsigned cast a signed char above 127 would be negative and pass as a control
    // byte.
    const auto next = static_cast<std::uint8_t>(s[i + 1]);
    return next < 32 || next > 208;
}

struct KeyKinds {
    bool bracket = false;
    bool plus = false;
};

// Looks through the tables of all types, not only the channel's, so a set flag means that a match
// is worth trying. Nothing is cached; each call follows the configuration as it stands.
KeyKinds definedKeyKinds()
{
    KeyKinds k;
    const ConfigSettings& c = configSettings();
    k.plus = c.builtinPrinter != BuiltinPrinterTable::None;
    for (const PrinterType& type : c.printerTypes)
        for (const PrinterSubstitution& s : type.substitutions) {
            if (!s.key.empty() && s.key[0] == '[')
                k.bracket = true;
            else if (!s.key.empty() && s.key[0] == '+')
                k.plus = true;
        }
    return k;
}

bool equalNoCase(std::string_view a, std::string_view b)
{
    // Comparing the sizes first keeps strncasecmp inside both views, which need not end in a zero
    // byte.
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// The part of a key that is compared: a parameterised key up to its "(".
std::string_view matchedPart(std::string_view key)
{
    // For a key "[FONT(name,size)]" this gives "[FONT(", six bytes with the parenthesis; a key
    // without one is compared whole.
    std::size_t open = key.find('(');
    return open == std::string_view::npos ? key : key.substr(0, open + 1);
}

// Replaces every occurrence of the formal name (ignoring case) by the
// argument; the search goes on after each inserted argument.
void replaceParameterName(std::string& out, std::string_view name, std::string_view argument)
{
    // An empty name would match at every position, and the loop would never end.
    if (name.empty())
        return;
    std::size_t at = 0;
    while (at + name.size() <= out.size()) {
        if (equalNoCase(std::string_view(out).substr(at, name.size()), name)) {
            out.replace(at, name.size(), argument);
            // Stepping over the inserted text keeps an argument that contains the name, such as
            // "NN" for N, from being replaced again without end.
            at += argument.size();
        } else {
            ++at;
        }
    }
}

std::vector<std::string_view> splitList(std::string_view s)
{
    // There is always one part more than there are commas: an empty string gives one empty part,
    // "a,,b" gives three. Blanks are kept, and the parts point into s, which must outlive them.
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        std::size_t comma = s.find(',', start);
        parts.push_back(s.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
        if (comma == std::string_view::npos)
            return parts;
        start = comma + 1;
    }
}

// A parameterised key matched at the start of rest (its "[NAME(" part is
// matchedLength bytes): the arguments run to the first "]".
int expandParameters(std::string_view key, std::string_view value, std::string_view rest, std::size_t matchedLength,
                     std::string& out, std::size_t& consumed)
{
    std::string_view args = rest.substr(matchedLength);
    std::size_t close = args.find(']');
    // The byte before the first "]" must be the closing parenthesis, so an argument cannot contain
    // "]". For "[FONT(Arial,12)]" args starts at "Arial", close is 9 and args[8] is the ")".
    if (close == std::string_view::npos || close == 0 || args[close - 1] != ')')
        return ERR_SUBST_FORMAT;
    args = args.substr(0, close - 1);
    std::string_view formal = key.substr(matchedLength);
    std::size_t formalEnd = formal.find(')');
    if (formalEnd == std::string_view::npos)
        return ERR_SUBST_PARAM_COUNT;
    std::vector<std::string_view> names = splitList(formal.substr(0, formalEnd));
    std::vector<std::string_view> values = splitList(args);
    if (names.size() != values.size())
        return ERR_SUBST_PARAM_COUNT;
    out.assign(value);
    // The names are replaced one after the other in the same string, so a later name is also found
    // inside an argument inserted earlier. The length is checked after each step, and at least
    // once, because splitList never returns an empty list.
    for (std::size_t i = 0; i < names.size(); ++i) {
        replaceParameterName(out, names[i], values[i]);
        if (out.size() > static_cast<std::size_t>(MAX_RESULT))
            return ERR_SUBST_TOO_LONG;
    }
    // Counts from the start of the key: 6 + 9 + 1 = 16 bytes for "[FONT(Arial,12)]".
    consumed = matchedLength + close + 1;
    return 0;
}

// A key of one type's table at the start of rest: 1 with the replacement,
// 0 none, or an error.
int matchInType(ufcb& u, const PrinterType& type, std::string_view rest, bool bracket, std::string& out,
                std::size_t& consumed)
{
    // The first match in table order wins, so a short key listed before a longer one that begins
    // with it hides the longer one.
    for (const PrinterSubstitution& s : type.substitutions) {
        if (s.key.empty() || (s.key[0] == '[') != bracket)
            continue;
        std::string_view part = matchedPart(s.key);
        if (rest.size() < part.size())
            continue;
        std::string_view head = rest.substr(0, part.size());
        // Bracket keys ignore case; plus keys must agree byte for byte.
        if (bracket ? !equalNoCase(head, part) : head != part)
            continue;
        // A key may also set the channel's page length; zero leaves the length as it is.
        if (s.linesPerPage != 0)
            u.ufpagelen = s.linesPerPage;
        // A key that ends right at its "(" has no parameter list and is replaced like a plain one.
        if (part.size() < s.key.size() && part.back() == '(') {
            if (int e = expandParameters(s.key, s.value, rest, part.size(), out, consumed))
                return e;
            return 1;
        }
        out = s.value;
        consumed = part.size();
        return 1;
    }
    return 0;
}

// Codes of one built-in model. The spacing is scaled by multiplier / 96, and each digits flag
// chooses between two decimal digits and one raw byte after its prefix.
struct ModelTable {
    const char* pitch10;
    const char* pitch12;
    const char* pitch15;
    const char* spacingPrefix;
    int multiplier;
    bool spacingDigits;
    const char* lengthPrefix;
    bool lengthDigits;
};

// The tables are static, so the pointer stays good; a value without a table gives null.
const ModelTable* modelTable(BuiltinPrinterTable m)
{
    static const ModelTable epson{"\x12", "\x12", "\x0F", "\x1B\x33", 216, false, "\x1B\x43", false};
    static const ModelTable ibm{"\x12", "\x1B\x3A", "\x0F", "\x1B\x33", 144, false, "\x1B\x43", false};
    static const ModelTable oki84{"\x1E", "\x1D", "\x1C", "\x1B\x25\x39", 144, false, "\x1B\x35\x1B\x46", true};
    static const ModelTable oki{"\x1E", "\x1C", "\x1D", "\x1B\x25\x39", 144, false, "\x1B\x35\x1B\x46", true};
    switch (m) {
    case BuiltinPrinterTable::Epson: return &epson;
    case BuiltinPrinterTable::IbmColor: return &ibm;
    case BuiltinPrinterTable::Okidata84: return &oki84;
    case BuiltinPrinterTable::Okidata: return &oki;
    default: return nullptr;
    }
}

void appendValue(std::string& out, int v, bool digits)
{
    // Digits are the tens and units only: 5 becomes "05" and 24 becomes "24".
    if (digits) {
        out.push_back(static_cast<char>('0' + (v / 10) % 10));
        out.push_back(static_cast<char>('0' + v % 10));
    } else {
        out.push_back(static_cast<char>(v));
    }
}

// "+" 2 5 0 p s l: pitch, line spacing and page length of the built-in model.
bool expandModelControlSequence(std::string_view rest, std::string& out, std::size_t& consumed)
{
    if (rest.size() < 7 || rest[1] != 2 || rest[2] != 5 || rest[3] != 0)
        return false;
    consumed = 7;
    out.clear();
    const ModelTable* m = modelTable(configSettings().builtinPrinter);
    // Without a model the sequence still counts as matched: its seven bytes vanish from the output
    // and nothing replaces them.
    if (!m)
        return true;
    const int p = static_cast<std::uint8_t>(rest[4]);
    const int sp = static_cast<std::uint8_t>(rest[5]);
    const int l = static_cast<std::uint8_t>(rest[6]);
    // A zero in any of the three bytes sends nothing for that setting; a pitch other than 12 or 15
    // takes the pitch10 code.
    if (p)
        out += p == 12 ? m->pitch12 : p == 15 ? m->pitch15 : m->pitch10;
    if (sp) {
        out += m->spacingPrefix;
        // A spacing byte of 16 gives 216 * 16 / 96 = 36 for Epson, sent as one byte, and 144 * 16
        // / 96 = 24 for Okidata, sent as the digits "24".
        appendValue(out, m->multiplier * sp / 96, m->spacingDigits);
    }
    if (l) {
        out += m->lengthPrefix;
        appendValue(out, l, m->lengthDigits);
    }
    return true;
}

// The channel's index counts from 1. Zero or an index past the list gives null, and then only the
// default type is searched.
const PrinterType* channelType(const ufcb& u)
{
    const auto& types = configSettings().printerTypes;
    if (u.ufprn_table < 1 || static_cast<std::size_t>(u.ufprn_table) > types.size())
        return nullptr;
    return &types[static_cast<std::size_t>(u.ufprn_table - 1)];
}

int matchPrinterSubstitution(ufcb& u, std::string_view rest, std::string& out, std::size_t& consumed)
{
    // The caller must pass at least one byte.
    const bool bracket = rest[0] == '[';
    const auto& types = configSettings().printerTypes;
    const PrinterType* own = channelType(u);
    // An error ends the search just as a match does; the default type is not tried after it.
    if (own)
        if (int r = matchInType(u, *own, rest, bracket, out, consumed))
            return r;
    // A channel that uses the first type itself does not have the same table searched twice.
    if (!types.empty() && own != &types[0])
        if (int r = matchInType(u, types[0], rest, bracket, out, consumed))
            return r;
    // The model's sequence comes last, so a configured plus key that fits the same bytes wins.
    if (!bracket && expandModelControlSequence(rest, out, consumed))
        return 1;
    return 0;
}

// Writes bytes as they stand, in pieces of at most the line width.
int writePiece(ufcb& u, std::string_view bytes)
{
    // A width of at least one keeps the loop moving. With a width of 80, 200 bytes go out as 80,
    // 80 and 40.
    const auto width = static_cast<std::size_t>(std::max<int>(u.ufreclen, 1));
    while (!bytes.empty()) {
        const std::size_t n = std::min(width, bytes.size());
        std::memcpy(recordData(u), bytes.data(), n);
        setBufferLength(u, static_cast<std::int32_t>(n));
        if (int e = performFileAction(u, ACTION_WRITE_STREAM, 0))
            return e;
        bytes.remove_prefix(n);
    }
    return 0;
}

void blankLine(ufcb& u)
{
    std::memset(recordData(u), ' ', static_cast<std::size_t>(std::max<int>(u.ufreclen, 0)));
    setBufferLength(u, 0);
}

} // namespace

bool hasSubstitutionCandidate(std::string_view line)
{
    // Every printed line passes here: a scan for each of the two bytes, not
    // a search of the pair at every byte.
    if (line.empty())
        return false;
    const bool bracket = std::memchr(line.data(), '[', line.size()) != nullptr;
    const bool plus = std::memchr(line.data(), '+', line.size()) != nullptr;
    if (!bracket && !plus)
        return false;
    // The tables are walked only for a line that holds one of the two bytes.
    const KeyKinds k = definedKeyKinds();
    if (k.bracket && bracket)
        return true;
    for (std::size_t i = 0; k.plus && plus && i < line.size(); ++i)
        if (plusCandidate(line, i))
            return true;
    return false;
}

int writeSubstitutedText(ufcb& u, std::string_view text)
{
    const KeyKinds k = definedKeyKinds();
    std::string replacement;
    std::size_t start = 0; // bytes before it are written
    std::size_t i = 0;
    int result = 0;
    while (i < text.size()) {
        const bool candidate = (k.bracket && text[i] == '[') || (k.plus && plusCandidate(text, i));
        if (!candidate) {
            ++i;
            continue;
        }
        std::size_t consumed = 0;
        int r = matchPrinterSubstitution(u, text.substr(i), replacement, consumed);
        // No key here: the byte stays in the stretch that begins at start and goes out with it
        // later.
        if (r == 0) {
            ++i;
            continue;
        }
        if (r != 1) {
            // The line stops at the key; what came before it goes out.
            result = i > start ? writePiece(u, text.substr(start, i - start)) : 0;
            // A write error on the earlier bytes takes precedence over the key's own error.
            if (result == 0)
                result = r;
            start = text.size();
            break;
        }
        if (i > start && (result = writePiece(u, text.substr(start, i - start))) != 0)
            break;
        // An empty replacement simply removes the key from the output.
        if (!replacement.empty() && (result = writePiece(u, replacement)) != 0)
            break;
        // Scanning goes on behind the key and never looks into the replacement, so a replacement
        // cannot trigger further keys. In "A[BOLD]B" the key starts at 1 and takes 6 bytes, so i
        // and start become 7 and "B" is written after the loop.
        i += consumed;
        start = i;
    }
    if (result == 0 && start < text.size())
        result = writePiece(u, text.substr(start));
    // The buffer is blanked after an error too.
    blankLine(u);
    return result;
}

int writeSubstitutedLine(ufcb& u)
{
    const int length = std::clamp<int>(bufferLength(u), 0, u.ufreclen);
    // The line is copied because writePiece reuses the record buffer it lies in. The clamp turns a
    // negative length into zero and cuts one beyond the record.
    std::string line(reinterpret_cast<const char*>(recordData(u)), static_cast<std::size_t>(length));
    return writeSubstitutedText(u, line);
}

int sendPrinterInit(ufcb& u)
{
    if (!u.ufprnhasinit || !printerSubstitutionsApply(u))
        return 0;
    if (u.ufreclen < static_cast<int>(sizeof INIT_KEY) - 1)
        return ERR_OUT_OF_MEMORY;
    // The pending line stays where it is.
    const std::string saved(reinterpret_cast<const char*>(recordData(u)), static_cast<std::size_t>(u.ufreclen));
    const std::int32_t savedLength = bufferLength(u);
    int e = writeSubstitutedText(u, INIT_KEY);
    // The line and its length come back whether or not the key could be written.
    std::memcpy(recordData(u), saved.data(), saved.size());
    setBufferLength(u, savedLength);
    if (e == 0)
        u.ufprnhasinit = 0;
    return e;
}

int sendPrinterReset(ufcb& u)
{
    if (!u.ufprnhasreset || !u.ufbuffer || !printerSubstitutionsApply(u))
        return 0;
    // Cleared before the first step that can fail, so an error does not leave the reset pending.
    u.ufprnhasreset = 0;
    if (u.ufreclen < static_cast<int>(sizeof RESET_KEY) - 1)
        return ERR_OUT_OF_MEMORY;
    return writeSubstitutedText(u, RESET_KEY);
}

void setChannelPrinterType(ufcb& u, int typeIndex)
{
    // An index outside the list is stored as well, but the two pending flags then keep their
    // values.
    u.ufprn_table = typeIndex;
    const auto& types = configSettings().printerTypes;
    if (typeIndex < 1 || static_cast<std::size_t>(typeIndex) > types.size())
        return;
    const PrinterType& type = types[static_cast<std::size_t>(typeIndex - 1)];
    u.ufprnhasinit = type.hasInit ? 1 : 0;
    u.ufprnhasreset = type.hasReset ? 1 : 0;
}

int chooseChannelPrinterType(ufcb& u, const char* printerName)
{
    if (u.ufprn_table != 0 || !printerName)
        return 0;
    const ConfigSettings& c = configSettings();
    const auto contains = [&](const std::string& pattern) {
        // An empty selection pattern fits every printer, so entries after it are never reached.
        return pattern.empty() || strcasestr(printerName, pattern.c_str()) != nullptr;
    };
    for (const PrinterSelection& sel : c.printerSelections) {
        if (!contains(sel.selection))
            continue;
        // The search starts at 1 because the first type is the default that every channel falls
        // back on; a selection cannot name it.
        for (std::size_t i = 1; i < c.printerTypes.size(); ++i)
            if (!c.printerTypes[i].name.empty() && strcasecmp(c.printerTypes[i].name.c_str(), sel.typeName.c_str()) == 0) {
                // Turns the list position into the channel's index from 1: position 1 is type 2.
                setChannelPrinterType(u, static_cast<int>(i) + 1);
                return 0;
            }
        return ERR_PRINTER_NAME; // 609: the selected type is not defined
    }
    // The name test comes first because contains() accepts an empty pattern, and an unnamed type
    // would fit every printer.
    for (std::size_t i = 1; i < c.printerTypes.size(); ++i)
        if (!c.printerTypes[i].name.empty() && contains(c.printerTypes[i].name)) {
            setChannelPrinterType(u, static_cast<int>(i) + 1);
            return 0;
        }
    return 0;
}

} // namespace zq
