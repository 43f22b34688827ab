/*
 * Runs sorts described by control statements: it chooses records of an internal file, orders them
 * by mask fields and writes whole records, record numbers or a key file. runSortCommand reads the
 * statements one at a time and parseSortStatement gathers them in a SortSpec; FILE must come
 * before ALTS, RECORD and MASK, and MASK starts the sort. runSpec then makes two passes: it reads
 * the input, testing records with selectRecord and handing keys from buildSortKey to an
 * ExternalSorter, and afterwards takes the sorted keys back and writes one output record for each.
 * The record number at the end of each key is the link from the second pass back to the input. A
 * new or replaced output gets its final name only after everything has been written.
 */
#include "zqs/keyed/sortcmd.h"

#include "zqs/files/channels.h"
#include "zqs/files/open.h"
#include "zqs/files/recio.h"
#include "zqs/files/shareops.h"
#include "zqs/files/termfiles.h"
#include "zqs/keyed/extsort.h"
#include "zqs/keyed/keyfilewriter.h"
#include "zqs/keyed/recordkey.h"
#include "zqs/keyed/utilitychannel.h"
#include "zqs/keyed/utilityhooks.h"
#include "zqs/runtime/drives.h"
#include "zqs/runtime/interp.h"
#include "zqs/runtime/pcb.h"
#include "zqs/shared/errnums.h"
#include "zqs/shared/file_os.h"
#include "zqs/shared/numfmt.h"
#include "zqs/shared/syserr.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace zq::keyed {

namespace {

// The input stays open on its channel while the output is opened and written, so the two numbers
// must differ.
constexpr int INPUT_CHANNEL = 204;
constexpr int OUTPUT_CHANNEL = 205;
constexpr int MAX_CONDITIONS = 20;
constexpr int MAX_MASK = 20;
constexpr int MAX_KEY_FIELDS = 6;
constexpr std::size_t MAX_LITERAL = 39;
// A numeric upper limit given as a literal is raised by this much, so that a value a rounding
// error above it still counts as in range. parseRecord takes it off again when it compares the two
// limits.
constexpr double TOLERANCE = 5e-07;
// Summary texts are cut to this width so that a ten-digit count still fits behind them: 68 + 10 =
// 78 of the 80 columns.
constexpr int SUMMARY_WIDTH = 68;
// An input on the terminal's machine is copied here for the R output's
// reads by record number when it is no longer than this.
constexpr std::int64_t PRIVATE_INPUT_LIMIT = std::int64_t(256) << 20;
constexpr const char* LOCKED_TEXT = "Master file record is locked--press any key to retry or C to cancel.";

// Strips blanks only, at both ends; tabs stay. A string of nothing but blanks becomes empty, which
// the parsers treat as an omitted token.
std::string trim(const std::string& s)
{
    const std::size_t a = s.find_first_not_of(' ');
    if (a == std::string::npos)
        return {};
    return s.substr(a, s.find_last_not_of(' ') - a + 1);
}

// Accepts one to six digits and nothing else, so a sign, a blank or a decimal point is refused and
// atoi cannot overflow. On false, out keeps its old value.
bool toInt(const std::string& s, int& out)
{
    if (s.empty() || s.size() > 6)
        return false;
    for (char c : s)
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return false;
    out = std::atoi(s.c_str());
    return true;
}

// An omitted type means character data, hence the empty name at the head of the table. Tokens
// arrive in upper case from splitControlLine, so an exact comparison is enough.
bool fieldType(const std::string& token, int& type, bool forRecord)
{
    static const struct {
        const char* name;
        int type;
    } types[] = {{"", SORT_C},  {"C", SORT_C},   {"PD", SORT_PD}, {"N", SORT_N},
                 {"ZD", SORT_ZD}, {"L", SORT_L}, {"B", SORT_B},   {"BL", SORT_BL}, {"BH", SORT_BH}};
    (void)forRecord;
    for (const auto& t : types)
        if (token == t.name) {
            type = t.type;
            return true;
        }
    return false;
}

// A file name from name, directory and drive tokens: 0 or 7804.
int formName(const std::string& name, const std::string& dir, const std::string& drive, std::string& out)
{
    out.clear();
    if (drive.size() > 1)
        return ERR_SORT_FILE_SPEC;
    if (drive.size() == 1 && drive[0] >= '1' && drive[0] <= '9') {
        // The numbered-drive table, through the "name/dir/digit" form.
        out = name + "/" + dir + "/" + drive;
        return out.size() > 511 ? ERR_SORT_FILE_SPEC : 0;
    }
    // A letter drive gives the drive:directory\name form: name A, directory B and drive C become
    // C:B\A. Without a drive or a directory that part is simply left out.
    if (drive.size() == 1) {
        if (!std::isalpha(static_cast<unsigned char>(drive[0])))
            return ERR_SORT_FILE_SPEC;
        out = drive + ":";
    }
    if (!dir.empty())
        out += dir + "\\";
    out += name;
    return out.size() > 511 ? ERR_SORT_FILE_SPEC : 0;
}

// A quoted literal ('...' or "...") without its quotes; false when unquoted.
bool unquote(const std::string& token, std::string& out)
{
    // The length test keeps a lone quote character from counting as both the opening and the
    // closing quote. Two quotes with nothing between them give an empty literal and true.
    if (token.size() >= 2 && (token[0] == '"' || token[0] == '\'') && token.back() == token[0]) {
        out = token.substr(1, token.size() - 2);
        return true;
    }
    return false;
}

// Maps a sort type to the conversion form that fieldToNumber expects. C and L have none and give
// 0; callers compare those types as bytes and must not come here with them.
int numericType(int type)
{
    switch (type) {
    case SORT_PD: return FORM_PD;
    case SORT_N: return FORM_N;
    case SORT_ZD: return FORM_ZD;
    case SORT_B: return FORM_B;
    case SORT_BL: return FORM_BL;
    case SORT_BH: return FORM_BH;
    default: return 0;
    }
}

// Converts a field of the record to a number for the range test. Only BL is read in the machine's
// own byte order; the other types are passed with the big-endian setting. False means that the
// field's bytes could not be converted.
bool readNumber(const std::uint8_t* field, const SortField& f, double& out)
{
    const int form = numericType(f.type);
    NumberSettings settings;
    const int order = f.type == SORT_BL ? BYTE_ORDER_NATIVE : BYTE_ORDER_BIG;
    return fieldToNumber(form, reinterpret_cast<const char*>(field), &out, 0, f.length, "", settings, order) > 0;
}

int yearType(int type)
{
    if (type == SORT_PD)
        return YEAR_PACKED;
    if (type == SORT_B || type == SORT_BH || type == SORT_BL)
        return YEAR_BINARY;
    return YEAR_TEXT;
}

// Positions count from 1 and the last byte is position + length - 1, so a field at 5 of length 4
// covers bytes 5 to 8 and needs a record of at least 8. The caller passes the error it wants for a
// zero position or length, while a field past the record end gets ERR_SORT_FIELD_RANGE in either
// case.
int checkField(const SortField& f, int recordLength, int error)
{
    if (f.position < 1 || f.length < 1)
        return error;
    if (f.position + f.length - 1 > recordLength)
        return ERR_SORT_FIELD_RANGE;
    if (f.type == SORT_L && f.length != 9)
        return ERR_SORT_MASK_SPEC;
    return 0;
}

// Tokens are taken by place: 0 to 2 are the input's name, directory and drive, 3 to 5 the same for
// the output, 6 and 7 the work directory and its drive, 8 the output type, 9 the collation, and
// options follow in no fixed order. Tokens missing at the end read as empty, so a short statement
// takes the defaults.
int parseFile(const std::vector<std::string>& tk, const std::vector<std::string>& typed, SortSpec& spec)
{
    auto at = [&](std::size_t i) { return i < tk.size() ? tk[i] : std::string(); };
    // Names keep their case: the file system tells letter cases apart.
    auto name = [&](std::size_t i) { return i < typed.size() ? typed[i] : std::string(); };
    if (int e = formName(name(0), name(1), at(2), spec.inName))
        return e;
    if (int e = formName(name(3), name(4), at(5), spec.outName))
        return e;
    if (at(0).empty() || at(3).empty())
        return ERR_SORT_FILE_SPEC;
    if (at(7).size() > 1)
        return ERR_SORT_FILE_SPEC;
    // The work folder: its directory on its drive (a letter; digits go
    // through the numbered-drive table).
    const std::string workDrive = at(7);
    if (!workDrive.empty() && workDrive[0] >= '1' && workDrive[0] <= '9')
        spec.workDir = "./" + name(6) + "/" + workDrive;
    else
        spec.workDir = (workDrive.empty() ? std::string() : workDrive + ":") + name(6);
    const std::string type = at(8);
    if (type.size() > 1 || (!type.empty() && std::string("RAB3I").find(type[0]) == std::string::npos))
        return ERR_SORT_FILE_SPEC;
    spec.outputType = type.empty() ? 'R' : type[0];
    const std::string collate = at(9);
    // N or an omitted collation follows the running program's setting, or the channel settings
    // when no program is running. Only A asks for the alternate order regardless of it.
    const std::uint8_t programCollation = t.curpcb ? t.curpcb->collation : channelSettings().collation;
    if (collate == "A")
        spec.alternate = true;
    else if (collate.empty() || collate == "N")
        spec.alternate = programCollation != 0;
    else
        return ERR_SORT_FILE_SPEC;
    // The whole table is filled here, with each byte weighing itself under native collation. ALTS
    // statements later overwrite single entries, which is why they are refused before FILE.
    for (int c = 0; c < 256; ++c)
        spec.collate[c] = spec.alternate ? alternateCollate(static_cast<std::uint8_t>(c)) : static_cast<std::uint8_t>(c);
    for (std::size_t i = 10; i < tk.size(); ++i) {
        const std::string& o = tk[i];
        if (o.empty())
            continue;
        if (o == "NOSHR") {
            spec.share = SHARE_NOSHR;
        } else if (o == "SHRI") {
            spec.share = SHARE_INSHRI;
        } else if (o == "SHRU" || o == "SHR") {
            // Both spellings give full sharing and also turn off record locks; runSpec acts on
            // noLocks before the first read.
            spec.share = SHARE_INSHR;
            spec.noLocks = true;
        } else if (o == "REPLACE") {
            spec.replace = true;
        } else {
            return ERR_SORT_FILE_SPEC;
        }
    }
    return 0;
}

// Reads groups of three tokens: RO or EQ, a weight and a delimited character list. RO gives the
// characters rising weights and EQ gives them all the same one. For example RO,65,"xyz" sets x to
// 65, y to 66 and z to 67, while EQ,65,"xyz" sets all three to 65.
int parseAlts(const std::vector<std::string>& tk, const std::vector<std::string>& typed, SortSpec& spec)
{
    for (std::size_t i = 0; i + 2 < tk.size() + 0 && (tk[i] == "RO" || tk[i] == "EQ"); i += 3) {
        int weight = 0;
        if (!toInt(tk[i + 1], weight))
            return ERR_SORT_ALTS_SPEC;
        if (weight > 255)
            return ERR_SORT_ALTS_VALUE;
        // The list comes from the text as typed, because upper and lower case letters have
        // separate entries in the table.
        const std::string& chars = typed[i + 2];
        if (chars.size() < 2)
            return ERR_SORT_ALTS_SPEC;
        // The first character of the list serves as its delimiter, and the list runs up to the
        // next one like it, or to the end of the token if there is none.
        const char delimiter = chars[0];
        const std::size_t end = chars.find(delimiter, 1);
        const std::string list = chars.substr(1, end == std::string::npos ? std::string::npos : end - 1);
        for (std::size_t k = 0; k < list.size(); ++k) {
            // The check is repeated for each character because RO can start in range and run out
            // of it: weight 254 has room for two characters, and the third would need 256.
            const int w = tk[i] == "RO" ? weight + static_cast<int>(k) : weight;
            if (w > 255)
                return ERR_SORT_ALTS_VALUE;
            spec.collate[static_cast<std::uint8_t>(list[k])] = static_cast<std::uint8_t>(w);
        }
    }
    return 0;
}

// A limit takes one of three forms: omitted, which leaves that side open; a quoted literal; or an
// unquoted number, which is the position of another field in the same record. Only the last sets
// field, so a field of 0 tells selectRecord to use the stored literal.
int parseBound(const std::string& token, const std::string& typed, const SortField& f, bool high, int recordLength,
               std::string& bytes, double& number, int& field)
{
    std::string literal;
    const bool numeric = f.type != SORT_C && f.type != SORT_L;
    if (token.empty()) {
        // An open side is stored as the lowest or highest possible value, so selectRecord needs no
        // special case for it.
        bytes.assign(MAX_LITERAL, high ? '\xFF' : '\0');
        number = high ? 1e307 : -1e307;
        return 0;
    }
    if (unquote(typed, literal)) {
        if (literal.size() > MAX_LITERAL)
            return ERR_SORT_RECORD_SPEC;
        if (numeric) {
            char* end = nullptr;
            const std::string t = trim(literal);
            number = std::strtod(t.c_str(), &end);
            // strtod must use up the whole literal: '12' passes, while '12x' or a blank literal
            // ends with ERR_DATA_MAPPING.
            if (t.empty() || (end && *end))
                return ERR_DATA_MAPPING;
            if (high)
                number += TOLERANCE;
        }
        bytes = literal;
        // Padding makes a short literal act as a prefix. For a four-byte field, 'AB' as the low
        // limit is AB followed by zero bytes and as the high limit AB followed by FF bytes, so
        // ABZZ lies between them.
        bytes.resize(MAX_LITERAL, high ? '\xFF' : '\0');
        return 0;
    }
    int position = 0;
    if (!toInt(token, position) || position < 1)
        return ERR_SORT_RECORD_SPEC;
    // The compared field has the length of the tested field, so its end is checked against the
    // record in the same way.
    if (position + f.length - 1 > recordLength)
        return ERR_SORT_FIELD_RANGE;
    field = position;
    return 0;
}

int parseRecord(const std::vector<std::string>& tk, const std::vector<std::string>& typed, SortSpec& spec,
                int recordLength)
{
    if (spec.conditions.size() >= MAX_CONDITIONS)
        return ERR_SORT_TOO_MANY_RECORDS;
    if (tk.size() < 6)
        return ERR_SORT_RECORD_SPEC;
    SortCondition c;
    const std::string& kind = tk[0];
    if (kind.empty() || kind.size() > 2 || (kind[0] != 'I' && kind[0] != 'O') || (kind.size() == 2 && kind[1] != 'Y'))
        return ERR_SORT_RECORD_SPEC;
    c.outside = kind[0] == 'O';
    c.field.date = kind.size() == 2;
    if (!toInt(tk[1], c.field.position) || !toInt(tk[2], c.field.length))
        return ERR_SORT_RECORD_SPEC;
    if (!fieldType(tk[3], c.field.type, true))
        return ERR_SORT_RECORD_SPEC;
    // checkField reports an L field of the wrong length as a mask error; in a RECORD statement
    // that has to come out as a record error.
    if (int e = checkField(c.field, recordLength, ERR_SORT_FIELD_RANGE))
        return e == ERR_SORT_MASK_SPEC ? ERR_SORT_RECORD_SPEC : e;
    if (int e = parseBound(tk[4], typed[4], c.field, false, recordLength, c.low, c.lowNumber, c.lowField))
        return e;
    if (int e = parseBound(tk[5], typed[5], c.field, true, recordLength, c.high, c.highNumber, c.highField))
        return e;
    // Limits can be compared now only when both are literals. A limit taken from the record is not
    // known until a record is read, and an omitted one cannot be out of order.
    if (c.lowField == 0 && c.highField == 0 && !tk[4].empty() && !tk[5].empty()) {
        const bool numeric = c.field.type != SORT_C && c.field.type != SORT_L;
        if (numeric ? c.lowNumber > c.highNumber - TOLERANCE
                    : std::memcmp(c.low.data(), c.high.data(), static_cast<std::size_t>(c.field.length)) > 0)
            return ERR_SORT_LIMITS;
    }
    if (tk.size() > 6) {
        // The connector belongs to this condition but says how the next one joins it. Omitted
        // means AND.
        if (tk[6] == "OR")
            c.orNext = true;
        else if (!tk[6].empty() && tk[6] != "AND")
            return ERR_SORT_RECORD_SPEC;
    }
    if (tk.size() > 7)
        return ERR_SORT_RECORD_SPEC;
    spec.conditions.push_back(c);
    return 0;
}

// Reads groups of four tokens: position, length, type and order letters. Missing tokens at the end
// read as empty, so MASK 1,5 is an ascending character key on bytes 1 to 5. The order letters may
// be combined, as in DY for a descending date field.
int parseMask(const std::vector<std::string>& tk, SortSpec& spec, int recordLength)
{
    if (tk.empty())
        return ERR_SORT_MASK_SPEC;
    for (std::size_t i = 0; i < tk.size(); i += 4) {
        if (spec.mask.size() >= MAX_MASK)
            return ERR_SORT_MASK_SPEC;
        SortField f;
        auto at = [&](std::size_t k) { return i + k < tk.size() ? tk[i + k] : std::string(); };
        if (!toInt(at(0), f.position) || !toInt(at(1), f.length) || !fieldType(at(2), f.type, false))
            return ERR_SORT_MASK_SPEC;
        for (char c : at(3)) {
            if (c == 'A')
                f.descending = false;
            else if (c == 'D')
                f.descending = true;
            else if (c == 'Y')
                f.date = true;
            else
                return ERR_SORT_MASK_SPEC;
        }
        if (int e = checkField(f, recordLength, ERR_SORT_MASK_SPEC))
            return e;
        spec.mask.push_back(f);
    }
    // A key file takes fewer fields than a mask in general, because runSpec turns each mask field
    // into a segment of the file's header.
    if (spec.outputType == 'I' && spec.mask.size() > MAX_KEY_FIELDS)
        return ERR_SORT_FIELD_RANGE;
    return 0;
}

// The control statement's keyword and the text after it.
bool statementKeyword(const std::string& line, std::string& keyword, std::string& rest)
{
    // Each keyword carries its trailing blank, so FILES or MASKED does not match. Only the line is
    // folded to upper case, the table being in upper case already.
    for (const char* k : {"FILE ", "ALTS ", "RECORD ", "MASK ", "SUM "}) {
        const std::size_t n = std::strlen(k);
        if (line.size() >= n && std::equal(k, k + n, line.begin(), [](char a, char b) {
                return a == std::toupper(static_cast<unsigned char>(b));
            })) {
            keyword = std::string(k, n - 1);
            rest = line.substr(n);
            return true;
        }
    }
    // SUM is also accepted alone or with a comma straight after it. Skipping four characters drops
    // that comma, so in SUM,"Done" the first text is Done and not an empty one.
    if (line.size() >= 3 && std::toupper(static_cast<unsigned char>(line[0])) == 'S' &&
        std::toupper(static_cast<unsigned char>(line[1])) == 'U' &&
        std::toupper(static_cast<unsigned char>(line[2])) == 'M' && (line.size() == 3 || line[3] == ',')) {
        keyword = "SUM";
        rest = line.size() > 3 ? line.substr(4) : std::string();
        return true;
    }
    return false;
}

// Picks the error by the first three letters of the text it is given; whatever is neither REC nor
// ALT falls to ERR_SORT_SUM_SPEC.
int unclosedQuoteError(const std::string& line)
{
    std::string head = line.substr(0, 3);
    for (char& c : head)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (head == "REC")
        return ERR_SORT_RECORD_SPEC;
    if (head == "ALT")
        return ERR_SORT_ALTS_SPEC;
    return ERR_SORT_SUM_SPEC;
}

} // namespace

// Splits at commas outside quotes into two lists that always have the same length: tokens in upper
// case for keywords and numbers, asTyped with its case kept for names and literals. Text inside
// quotes is unchanged in both, and the quotes stay so that unquote can tell a literal from a
// position. Thus c,"x,y" gives C and "x,y" in tokens. An empty line gives one empty token, not
// none.
int splitControlLine(const std::string& line, std::vector<std::string>& tokens, std::vector<std::string>& asTyped)
{
    tokens.clear();
    asTyped.clear();
    std::string upper, typed;
    char quote = 0;
    for (char c : line) {
        if (quote) {
            upper += c;
            typed += c;
            if (c == quote)
                quote = 0;
            // A comma or the other kind of quote inside a literal is plain text; only the quote
            // character that opened it closes it.
            continue;
        }
        if (c == '"' || c == '\'') {
            quote = c;
            upper += c;
            typed += c;
        } else if (c == ',') {
            tokens.push_back(trim(upper));
            asTyped.push_back(trim(typed));
            upper.clear();
            typed.clear();
        } else {
            upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            typed += c;
        }
    }
    if (quote)
        return unclosedQuoteError(line);
    tokens.push_back(trim(upper));
    asTyped.push_back(trim(typed));
    return 0;
}

// Returns 0 when the statement has been taken into the spec, 1 when it was a MASK and the sort can
// run, and otherwise an error. The caller depends on 1 never being used for an error.
int parseSortStatement(const std::string& line, SortSpec& spec, bool& fileSeen, int recordLength)
{
    std::string keyword, rest;
    if (!statementKeyword(line, keyword, rest))
        return ERR_SORT_KEYWORD;
    std::vector<std::string> tk, typed;
    // The splitter sees only the text after the keyword, so its error for an open quote usually
    // falls to the SUM default. Asking again with the whole line finds the error that belongs to
    // the keyword.
    if (int e = splitControlLine(rest, tk, typed))
        return e == ERR_SORT_SUM_SPEC ? unclosedQuoteError(line) : e;
    if (keyword == "FILE") {
        if (fileSeen)
            return ERR_SORT_ORDER;
        fileSeen = true;
        return parseFile(tk, typed, spec);
    }
    // SUM is handled before the fileSeen test and so may come ahead of FILE. Texts from several
    // SUM statements add up to at most five, one for each summary line; further ones are ignored.
    if (keyword == "SUM") {
        for (std::size_t i = 0; i < typed.size() && spec.sums.size() < 5; ++i) {
            std::string text;
            spec.sums.push_back(unquote(typed[i], text) ? text : typed[i]);
        }
        return 0;
    }
    if (!fileSeen)
        return ERR_SORT_ORDER;
    if (keyword == "ALTS")
        return parseAlts(tk, typed, spec);
    if (keyword == "RECORD")
        return parseRecord(tk, typed, spec, recordLength);
    if (int e = parseMask(tk, spec, recordLength))
        return e;
    return 1;
}

// Must count exactly the bytes that buildSortKey writes, since the sorter's slots have this size.
// PD and ZD fields take one byte more for the sign: a C field of 10 and a PD field of 4 make 10 +
// 5 bytes plus the record number.
int sortKeySize(const SortSpec& spec)
{
    int n = RECNO_BYTES;
    for (const SortField& f : spec.mask)
        n += f.length + (f.type == SORT_PD || f.type == SORT_ZD ? 1 : 0);
    return n;
}

// Turns the mask fields into bytes that sort correctly under a plain unsigned comparison from the
// left, whatever their types and directions. Descending order comes from complementing bytes, so
// one comparison serves for every field.
int buildSortKey(const SortSpec& spec, std::uint8_t* record, std::uint32_t recno, std::uint8_t* out)
{
    std::uint8_t* p = out;
    std::uint8_t field[256];
    for (const SortField& f : spec.mask) {
        const auto len = static_cast<std::size_t>(f.length);
        std::uint8_t* src = record + f.position - 1;
        // The work is done on a copy, so the year windowing below does not reach the record.
        std::memcpy(field, src, len);
        if (f.date)
            windowYearField(field, f.length, yearType(f.type), channelSettings().baseYear);
        switch (f.type) {
        case SORT_C:
        case SORT_L:
            for (std::size_t i = 0; i < len; ++i) {
                const std::uint8_t v = spec.collate[field[i]];
                p[i] = f.descending ? static_cast<std::uint8_t>(~v) : v;
            }
            p += len;
            break;
        // A minus is replaced by a blank and the first byte becomes FF. Ascending negatives are
        // then complemented, which puts them before the positives and larger magnitudes before
        // smaller ones: -12 becomes 00 CE CD. Descending complements the positives instead, so the
        // negatives, still starting with FF, come last.
        case SORT_N: {
            bool negative = false;
            for (std::size_t i = 0; i < len; ++i)
                if (field[i] == '-') {
                    // The minus is blanked in the caller's record as well as in the copy. Any test
                    // that needs the original bytes must therefore run before the key is built, as
                    // selectRecord does in runSpec.
                    src[i] = field[i] = ' ';
                    field[0] = 0xFF;
                    negative = true;
                    break;
                }
            const bool flip = f.descending ? !negative : negative;
            for (std::size_t i = 0; i < len; ++i)
                p[i] = flip ? static_cast<std::uint8_t>(~field[i]) : field[i];
            p += len;
            break;
        }
        case SORT_PD:
        case SORT_ZD: {
            const std::uint8_t last = field[len - 1];
            // The sign is a half byte of the last byte, the low one in packed and the high one in
            // zoned fields; D means negative.
            const bool negative = f.type == SORT_PD ? (last & 0x0F) == 0x0D : (last >> 4) == 0x0D;
            *p++ = (negative != f.descending) ? 0 : 1;
            const bool flip = f.descending ? !negative : negative;
            for (std::size_t i = 0; i < len; ++i)
                p[i] = flip ? static_cast<std::uint8_t>(~field[i]) : field[i];
            p += len;
            break;
        }
        default: { // B, BL, BH
            // The most significant byte has to come first in the key. BH already has it there; the
            // other binary types are reversed.
            for (std::size_t i = 0; i < len; ++i)
                p[i] = f.type == SORT_BH ? field[i] : field[len - 1 - i];
            // Turning over the sign bit puts negatives below positives in an unsigned comparison:
            // in two BH bytes, -1 changes from FF FF to 7F FF and 1 from 00 01 to 80 01.
            p[0] ^= 0x80;
            if (f.descending)
                for (std::size_t i = 0; i < len; ++i)
                    p[i] = static_cast<std::uint8_t>(~p[i]);
            p += len;
            break;
        }
        }
    }
    // The number is stored in the machine's own byte order, and runSpec copies it back out in the
    // same way.
    std::memcpy(p, &recno, RECNO_BYTES);
    return static_cast<int>(p + RECNO_BYTES - out);
}

// Returns 1 for a chosen record, 0 for one passed over and a negated error when a numeric field
// cannot be converted. With no conditions every record is chosen. AND binds tighter than OR, and
// evaluation stops as soon as the result is settled.
int selectRecord(const SortSpec& spec, const std::uint8_t* record)
{
    const std::size_t n = spec.conditions.size();
    std::size_t i = 0;
    while (i < n) {
        const SortCondition& c = spec.conditions[i];
        const auto len = static_cast<std::size_t>(c.field.length);
        std::uint8_t field[256], low[256], high[256];
        std::memcpy(field, record + c.field.position - 1, len);
        bool inRange;
        const bool numeric = c.field.type != SORT_C && c.field.type != SORT_L;
        if (numeric) {
            double v = 0, lo = c.lowNumber, hi = c.highNumber;
            if (!readNumber(field, c.field, v))
                return -ERR_DATA_MAPPING;
            if (c.lowField && !readNumber(record + c.lowField - 1, c.field, lo))
                return -ERR_DATA_MAPPING;
            if (c.highField && !readNumber(record + c.highField - 1, c.field, hi))
                return -ERR_DATA_MAPPING;
            inRange = v >= lo && v <= hi;
        } else {
            // A limit comes from the record itself or from the stored literal. Both are copied, so
            // the translation below changes neither the record nor the spec.
            std::memcpy(low, c.lowField ? record + c.lowField - 1 : reinterpret_cast<const std::uint8_t*>(c.low.data()),
                        len);
            std::memcpy(high,
                        c.highField ? record + c.highField - 1 : reinterpret_cast<const std::uint8_t*>(c.high.data()),
                        len);
            // Selection uses the weight table only under alternate collation, whereas buildSortKey
            // sends C and L fields through it in every case.
            if (spec.alternate)
                for (std::size_t k = 0; k < len; ++k) {
                    field[k] = spec.collate[field[k]];
                    low[k] = spec.collate[low[k]];
                    high[k] = spec.collate[high[k]];
                }
            inRange = std::memcmp(field, low, len) >= 0 && std::memcmp(field, high, len) <= 0;
        }
        const bool truth = c.outside ? !inRange : inRange;
        if (truth) {
            // A true condition followed by OR completes its AND group, so the record is chosen
            // without looking further.
            if (c.orNext)
                return 1;
            ++i;
        } else if (c.orNext) {
            ++i;
        } else {
            // A false condition spoils the rest of its AND group, so the search moves past the
            // next condition that carries OR. In A AND B OR C, a false A skips B, which carries
            // the OR, and goes on at C; with no OR left the record is passed over.
            std::size_t j = i;
            while (j < n && !spec.conditions[j].orNext)
                ++j;
            if (j >= n)
                return 0;
            i = j + 1;
        }
    }
    return 1;
}

namespace {

// Output records of a plain internal file that this sort holds alone,
// collected and written in blocks after the file's last record; the file
// block's counts follow, so the close writes the header as for WRITE.
class BlockAppender {
public:
    explicit BlockAppender(ufcb& u) : u_(u)
    {
        // The block path is only for an internal file that is not linked and not opened by byte
        // position. For any other, both handles stay unset, usable() is false and runSpec writes
        // record by record.
        fcb& b = *u.uffcb;
        const bool plain = b.fileKind == FILETYPE_INTERNAL && !u.uflinked && b.linkedExtra == 0 && !u.ufbytepos;
        fd_ = plain ? systemDescriptor(b.osHandle) : -1;
        handle_ = plain && isRemoteHandle(b.osHandle) ? b.osHandle : 0;
    }
    bool usable() const { return fd_ >= 0 || handle_ != 0; }
    int add(const std::uint8_t* record)
    {
        // A stored record is the live flag followed by ufreclen data bytes. flush works out the
        // record count from ufbuflen, so the two sizes have to agree.
        buffer_.push_back(RECORD_LIVE);
        buffer_.insert(buffer_.end(), record, record + u_.ufreclen);
        return buffer_.size() >= BLOCK ? flush() : 0;
    }
    int flush()
    {
        fcb& b = *u_.uffcb;
        std::size_t done = 0;
        if (handle_) {
            // A file on the terminal's machine: a block a request.
            if (int r = remotePwrite(handle_, buffer_.data(), static_cast<std::int64_t>(buffer_.size()), b.endPos))
                return r;
            done = buffer_.size();
        }
        while (done < buffer_.size()) {
            // pwrite may take less than it was offered, so the loop goes on from where it stopped.
            // A result of zero counts as a full disk, which also keeps the loop from running
            // forever.
            const ssize_t w = ::pwrite(fd_, buffer_.data() + done, buffer_.size() - done,
                                       b.endPos + static_cast<std::int64_t>(done));
            if (w <= 0)
                return w < 0 && errno != ENOSPC ? languageErrorFromErrno(errno) : ERR_DISK_FULL;
            done += static_cast<std::size_t>(w);
        }
        // The end position and the count move only after the whole buffer has been written; after
        // an error they still describe the file as it was before this block.
        b.endPos += static_cast<std::int64_t>(done);
        b.recordCount = static_cast<std::int32_t>((b.endPos - b.headerLen) / static_cast<std::int64_t>(u_.ufbuflen));
        b.osPos = -1;
        ++b.writeSerial;
        buffer_.clear();
        return 0;
    }

private:
    static constexpr std::size_t BLOCK = 1 << 20;
    ufcb& u_;
    int fd_ = -1;
    int handle_ = 0;
    std::vector<std::uint8_t> buffer_;
};

// An empty result means that the name could not be resolved, and callers test for that before they
// open anything.
std::string osPath(const std::string& name)
{
    char full[PATH_BUFFER], os[PATH_BUFFER];
    if (qualifyFileName(name.c_str(), full, PATH_BUFFER) < 0 || zqPathToOsPath(full, os, PATH_BUFFER) != 0)
        return {};
    return os;
}

// An output written under a work name beside the file it replaces, renamed
// over it when complete and removed when the sort fails.
class OutputAside {
public:
    OutputAside() = default;
    OutputAside(const OutputAside&) = delete;
    OutputAside& operator=(const OutputAside&) = delete;
    ~OutputAside()
    {
        // work_ is set only between begin and a successful commit, so any early return in runSpec
        // removes the unfinished file.
        if (!work_.empty())
            deleteSharedFile(work_.c_str());
    }
    // name: the output's language name; exists: there is an old output,
    // which must be free to be replaced. False with error() when not.
    bool begin(const std::string& name, bool exists)
    {
        char full[PATH_BUFFER];
        if (qualifyFileName(name.c_str(), full, PATH_BUFFER) < 0) {
            error_ = ERR_FILE_NOT_FOUND;
            return false;
        }
        if (exists && checkNotInUse(full) != 0) {
            error_ = getLastZqError() ? getLastZqError() : ERR_SHARING_VIOLATION;
            return false;
        }
        target_ = full;
        work_ = NewKeyFile::workName(target_);
        return true;
    }
    const std::string& workName() const { return work_; }
    int error() const { return error_; }
    // 0 or the error of the rename (the old output then stays).
    int commit()
    {
        // Nothing was begun when the output is a key file or an existing file written in place.
        if (work_.empty())
            return 0;
        if (renameSharedFile(work_.c_str(), target_.c_str(), 1) != 0)
            return getLastZqError() ? getLastZqError() : ERR_SHARING_VIOLATION;
        // Clearing the name tells the destructor that there is nothing left to delete. After a
        // failed rename it stays set, and the work file is removed.
        work_.clear();
        return 0;
    }

private:
    std::string target_, work_;
    int error_ = 0;
};

// Texts from SUM replace the defaults by place, and the counts are added to the second, third and
// fourth lines only. The block is centred by its widest line: with the defaults that is the
// 27-character title, so the column is (80 - 27) / 2 = 26.
void showSummary(const SortSpec& spec, const SortCounts& n)
{
    const char* defaults[5] = {"Sort successfully completed", "Records read", "Records selected", "Records output",
                               "Press any key to continue"};
    std::string lines[5];
    for (int i = 0; i < 5; ++i) {
        lines[i] = static_cast<std::size_t>(i) < spec.sums.size() ? spec.sums[static_cast<std::size_t>(i)]
                                                                   : defaults[i];
        lines[i] = lines[i].substr(0, SUMMARY_WIDTH);
    }
    const long long counts[3] = {n.read, n.selected, n.written};
    for (int i = 1; i <= 3; ++i) {
        char number[32];
        std::snprintf(number, sizeof number, "%10lld", counts[i - 1]);
        lines[i] += number;
    }
    std::size_t widest = 0;
    for (const std::string& l : lines)
        widest = std::max(widest, l.size());
    const int column = static_cast<int>(80 - widest) / 2;
    utilityClear();
    const int rows[5] = {8, 9, 10, 11, 13};
    for (int i = 0; i < 5; ++i)
        utilityText(rows[i], std::max(column, 0), lines[i]);
    utilityWaitKey();
}

// Reads the next input record, asking at a locked one: 0, 4270 or an error.
int readNext(ufcb& u)
{
    for (;;) {
        const int r = performFileAction(u, ACTION_READ_NEXT, 0);
        if (r != ERR_LOCK_TIMEOUT)
            return r;
        utilityText(22, 6, LOCKED_TEXT);
        const int key = utilityWaitKey();
        if (key == 'C' || key == 'c') {
            // Cancelling hands the lock error back and notes which file caused it.
            recordFailingFile(u.uffcb ? u.uffcb->fullName : "", static_cast<int>(u.ufnbr));
            return ERR_LOCK_TIMEOUT;
        }
        utilityText(22, 6, std::string(std::strlen(LOCKED_TEXT), ' '));
        --u.ufrec; // the same record again
    }
}

// Carries out one complete specification: checks and opens the output, reads and sorts the chosen
// records, writes them in order and then puts the output in place. The input is already open and
// stays open for the caller to close.
int runSpec(SortSpec& spec, UtilityChannel& input, bool screen, SortCounts& n)
{
    ufcb& in = *input.get();
    const int keySize = sortKeySize(spec);
    // The least record length the output must have. Three bytes serve types A and 3; the other
    // types set their own below.
    int needed = 3;
    if (spec.outputType == 'R')
        needed = spec.inputRecordLength;
    else if (spec.outputType == 'B')
        needed = 4;
    else if (spec.outputType == 'I')
        needed = keySize;

    // The output.
    OutputAside aside;
    UtilityChannel out;
    NewKeyFile keyFile;
    IsamWriter isam;
    // An output on the terminal's machine keeps its "@:" name.
    const std::string outOs = isRemotePath(spec.outName.c_str()) ? spec.outName : osPath(spec.outName);
    if (outOs.empty())
        return ERR_FILE_NOT_FOUND;
    const bool exists = fileIsThere(outOs);
    if (spec.outputType == 'I') {
        // Without REPLACE an existing output is accepted only if it is a file of zero bytes or a
        // key file with no records, so existing entries are not overwritten.
        if (exists && !spec.replace) {
            KeyFileHeader h;
            std::uint8_t head[MAX_HEADER];
            const std::int64_t got = readFileStart(outOs, head, sizeof head);
            if (got < 0)
                return ERR_SORT_OUTPUT_TYPE;
            if (got > 0) {
                if (got < HEADER_BYTES || parseKeyFileHeader(head, static_cast<int>(got), h) != 0)
                    return ERR_SORT_OUTPUT_TYPE;
                if (h.recordCount > 0)
                    return ERR_SORT_OUTPUT_NOT_EMPTY;
            }
        }
        KeyFileHeader h;
        h.kind = KIND_ISAM;
        // The entries written later are the sort keys as built, so the record length is the full
        // key size, sign bytes and record number included.
        h.recLen = keySize;
        h.flags = spec.alternate ? 4 : 0;
        for (const SortField& f : spec.mask) {
            Segment& s = h.layout.segments[h.layout.count++];
            s.position = f.position;
            s.length = f.length;
            s.flags = f.type == SORT_PD ? SEG_PACKED : (f.type == SORT_B || f.type == SORT_BL || f.type == SORT_BH) ? SEG_BINARY : 0;
        }
        h.headerLen = newHeaderLength(h.recLen, h.layout.count, false);
        if (int e = keyFile.create(outOs))
            return e;
        isam.begin(keyFile.fd(), h);
    } else {
        int r;
        if (spec.replace || !exists) {
            // A new or replaced output is written beside the old one and
            // renamed over it once complete: a sort that is killed leaves the
            // old output whole (and its work file to the next run).
            if (!aside.begin(spec.outName, exists))
                return aside.error();
            r = out.open(OUTPUT_CHANNEL, aside.workName(), ACCESS_OUTPUT, SHARE_NOSHR, DISP_REPLACE, needed);
        } else {
            r = out.open(OUTPUT_CHANNEL, spec.outName, ACCESS_OUTPUT, SHARE_NOSHR, DISP_NONE, 0);
        }
        if (r)
            return r == ERR_INVALID_FILE_TYPE ? ERR_SORT_OUTPUT_TYPE : r;
        fcb& b = *out.get()->uffcb;
        if (b.fileKind != FILETYPE_INTERNAL || b.segCount > 0)
            return ERR_SORT_OUTPUT_TYPE;
        // A longer record is allowed; the rest of it is filled with blanks when records are
        // written.
        if (b.recLen < needed)
            return ERR_SORT_OUTPUT_SHORT;
        if (b.recordCount > 0)
            return ERR_SORT_OUTPUT_NOT_EMPTY;
        if (spec.outputType == 'R')
            b.fileVersion = in.uffcb->fileVersion;
    }

    ExternalSorter sorter;
    const std::string workDir = spec.workDir.empty() ? std::string() : osPath(spec.workDir);
    // A negative result from begin is turned into the out-of-memory error; a positive one is
    // already an error number and is passed on.
    int r = sorter.begin(sortMemoryBudget(utilitySortMemory()), keySize,
                         [&workDir](std::string& path, int* error) {
                             return createUtilityWorkFile("SORT", workDir, path, error);
                         },
                         utilityUpkeep);
    if (r)
        return r < 0 ? ERR_SORT_NO_MEMORY : r;

    if (spec.noLocks)
        in.uflockopt = LOCKOPT_RELEASE;
    for (;;) {
        r = readNext(in);
        if (r == ERR_END_OF_FILE)
            break;
        // Anything but the end of the file stops the sort, a cancelled wait for a locked record
        // included. No output has been renamed into place at this point.
        if (r)
            return r;
        ++n.read;
        // Upkeep runs once in every UPKEEP_EVERY records read, chosen or not, and a nonzero result
        // from it ends the sort.
        if (n.read % UPKEEP_EVERY == 0)
            if (int e = utilityUpkeep())
                return e;
        std::uint8_t* record = recordData(in);
        const int chosen = selectRecord(spec, record);
        if (chosen < 0)
            return -chosen;
        if (!chosen)
            continue;
        ++n.selected;
        int error = 0;
        std::uint8_t* slot = sorter.next(&error);
        if (!slot)
            return error;
        // The slot holds keySize bytes and is filled in place. The key carries the number of the
        // record just read, which is all the second pass needs to find it again.
        buildSortKey(spec, record, static_cast<std::uint32_t>(in.ufrec), slot);
    }

    ufcb* o = out.get();
    std::unique_ptr<BlockAppender> appender;
    // For a key file no channel was opened, so o stays null; that path returns from the callback
    // below before o is used.
    if (o) {
        appender = std::make_unique<BlockAppender>(*o);
        if (!appender->usable())
            appender.reset();
    }
    // Whole records are copied from a mapping of the input where it can be
    // had; else each is read by its number.
    MappedFile inputMap;
    bool mapped = false;
    if (spec.outputType == 'R' && !in.ufbytepos) {
        // An input on the terminal's machine is read into a private copy.
        const int h = in.uffcb->osHandle;
        const int fd = systemDescriptor(h);
        mapped = isRemoteHandle(h) ? inputMap.attachRemote(h, false, in.uffcb->fullName, PRIVATE_INPUT_LIMIT) == 0
                                   : fd >= 0 && inputMap.attach(fd, false) == 0;
        in.uffcb->osPos = -1;
    }
    std::vector<std::uint8_t> entry;
    entry.reserve(static_cast<std::size_t>(keySize));
    // Called with the sorted keys, one at a time and in order. It builds the matching output
    // record, or the key file entry, and a nonzero return is an error.
    r = sorter.finish([&](const std::uint8_t* rec) -> int {
        std::uint32_t recno;
        std::memcpy(&recno, rec + keySize - RECNO_BYTES, 4);
        if (spec.outputType == 'I') {
            // The sorted key is read-only here, so the record number is stored again in a copy;
            // the key bytes in front of it stay as they were sorted.
            entry.assign(rec, rec + keySize);
            storeRecno(entry.data() + keySize - RECNO_BYTES, recno, false);
            if (int e = isam.add(ISAM_FIRST, entry.data()))
                return e;
            ++n.written;
            return 0;
        }
        std::uint8_t* data = recordData(*o);
        // Blanks are laid down first because the chosen type may fill only part of the record, and
        // the buffer may still hold the previous one.
        std::memset(data, ' ', static_cast<std::size_t>(o->ufreclen));
        switch (spec.outputType) {
        case 'R': {
            // The flag byte comes first in a stored record, so the data starts one byte after its
            // position.
            const std::int64_t pos = recordPosition(in, recno) + 1;
            // A record that does not lie wholly inside the mapping is read by its number instead.
            if (mapped && pos + spec.inputRecordLength <= inputMap.size()) {
                std::memcpy(data, inputMap.at(pos), static_cast<std::size_t>(spec.inputRecordLength));
                break;
            }
            in.ufrec = recno;
            if (int e = performFileAction(in, ACTION_READ_REC, 0))
                return e;
            std::memcpy(data, recordData(in), static_cast<std::size_t>(spec.inputRecordLength));
            break;
        }
        case 'A': {
            // Three packed bytes hold five digits and a sign, so 99999 is the highest record
            // number this type can express.
            NumberSettings settings;
            if (numberToField(FORM_PD, reinterpret_cast<char*>(data), recno, 0, 3, "", settings, BYTE_ORDER_BIG) <= 0)
                return ERR_DATA_MAPPING;
            break;
        }
        case 'B':
            std::memcpy(data, &recno, 4);
            break;
        default: { // '3'
            // Type 3 counts records from zero and stores 24 bits with the low byte first: record
            // 300 becomes 299, hex 12B, written as 2B 01 00.
            const std::uint32_t v = recno - 1;
            data[0] = static_cast<std::uint8_t>(v);
            data[1] = static_cast<std::uint8_t>(v >> 8);
            data[2] = static_cast<std::uint8_t>(v >> 16);
            break;
        }
        }
        if (appender) {
            if (int e = appender->add(data))
                return e;
        } else {
            setBufferLength(*o, o->ufreclen);
            o->ufrec = 0;
            if (int e = performFileAction(*o, ACTION_WRITE_INTERNAL, 0))
                return e;
        }
        ++n.written;
        return 0;
    });
    // The last, partly filled block is still in memory here. It is written only if all records
    // went through.
    if (r == 0 && appender)
        r = appender->flush();
    inputMap.detach();
    // Asked before end(), while the sorter still has its state.
    n.usedWorkFile = sorter.usedWorkFile();
    sorter.end();
    if (r)
        return r;
    if (spec.outputType == 'I') {
        // The remaining key file data must be written before commit makes the file the output.
        if (int e = isam.finish())
            return e;
        if (int e = keyFile.commit())
            return e;
    }
    // The close writes the header with the final counts, so it has to come before the rename;
    // otherwise an incomplete file would stand under the output's name.
    out.close();
    if (int e = aside.commit())
        return e;
    if (screen)
        showSummary(spec, n);
    return 0;
}

} // namespace

// Runs every specification of the control file, or a single one from the running procedure, and
// stops at the first error. The first word names the control file unless it is -N, which turns off
// comments and the summary on the screen. last, if given, receives the counts of the latest sort,
// even a failed one.
int runSortCommand(const std::string& text, SortCounts* last)
{
    std::vector<std::string> words;
    {
        std::string w;
        // The added blank ends the last word, so no extra step is needed after the loop.
        for (char c : text + " ") {
            if (c == ' ' || c == '\t') {
                if (!w.empty())
                    words.push_back(w);
                w.clear();
            } else {
                w += c;
            }
        }
    }
    std::string control;
    bool screen = true;
    for (std::size_t i = 0; i < words.size(); ++i) {
        std::string up = words[i];
        for (char& c : up)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (up == "-N")
            screen = false;
        else if (i == 0)
            control = words[i];
    }
    // The control lines: from the control file, or else from the running
    // procedure (one specification, lines of at most 126 characters).
    std::FILE* f = nullptr;
    if (!control.empty()) {
        const std::string controlOs = osPath(control);
        f = controlOs.empty() ? nullptr : std::fopen(controlOs.c_str(), "re");
        if (!f)
            return controlOs.empty() || errno == ENOENT ? ERR_SORT_CONTROL_MISSING : languageErrorFromErrno(errno);
    }
    // Closes the control file on each of the many returns below; with no file it does nothing.
    struct Closer {
        std::FILE* f;
        ~Closer()
        {
            if (f)
                std::fclose(f);
        }
    } closer{f};
    bool fromProcedure = !f, procedureEnded = false, anyProcedureLine = false;
    auto nextLine = [&](std::string& out) -> bool {
        if (f) {
            char buffer[4096];
            if (!std::fgets(buffer, sizeof buffer, f))
                return false;
            out = buffer;
            return true;
        }
        if (procedureEnded || !utilityProcedureLine(out) || out.size() > 126)
            return false;
        anyProcedureLine = true;
        return true;
    };
    CopyActive active;
    SortSpec spec;
    UtilityChannel input;
    bool fileSeen = false, statementSeen = false;
    int commentRow = 1;
    std::string raw;
    while (nextLine(raw)) {
        std::string line;
        // Drops the line end, tabs and other control characters. The cast keeps bytes above 127,
        // which would be negative where char is signed.
        for (char c : raw)
            if (static_cast<unsigned char>(c) >= 32)
                line += c;
        const std::size_t start = line.find_first_not_of(' ');
        if (start == std::string::npos)
            continue;
        line.erase(0, start);
        if (line[0] == '!') {
            if (screen) {
                // Comments are shown in pieces of 43 characters from row 1 to row 20, and what
                // does not fit is left out. A comment of 100 characters takes three rows of 43, 43
                // and 14. The row runs on from one specification to the next.
                for (std::size_t k = 0; k < line.size() && commentRow <= 20; k += 43)
                    utilityText(commentRow++, 0, line.substr(k, 43));
            }
            continue;
        }
        statementSeen = true;
        int r = parseSortStatement(line, spec, fileSeen, spec.inputRecordLength);
        // True just after FILE, since later statements find the channel already open.
        if (r == 0 && fileSeen && !input.get()) {
            // FILE opens the input at once: its record length bounds the fields.
            r = input.open(INPUT_CHANNEL, spec.inName, ACCESS_INPUT, spec.share, DISP_NONE, 0);
            if (r == ERR_INVALID_FILE_TYPE)
                r = ERR_SORT_NOT_INTERNAL;
            if (r == 0 && input.get()->uffcb->fileKind != FILETYPE_INTERNAL)
                r = ERR_SORT_NOT_INTERNAL;
            if (r == 0)
                spec.inputRecordLength = input.get()->uffcb->recLen;
        }
        if (r < 0 || r > 1)
            return r < 0 ? -r : r;
        if (r == 1) {
            // MASK completes a specification. The counts start fresh for each one, so they do not
            // add up over a file with several sorts.
            SortCounts counts;
            r = runSpec(spec, input, screen, counts);
            if (last)
                *last = counts;
            if (r)
                return r;
            // The input channel is freed and the spec emptied so that the next FILE statement can
            // open its own input and inherits no conditions, mask or texts.
            input.close();
            spec = SortSpec{};
            fileSeen = statementSeen = false;
            // A procedure supplies one specification, so nextLine gives nothing more after it; a
            // control file is read on to its end.
            procedureEnded = fromProcedure;
        }
    }
    // Statements were read after the last sort, or without any, and no MASK followed to run them.
    if (statementSeen)
        return ERR_SORT_MISSING_MASK;
    if (fromProcedure && !anyProcedureLine)
        return ERR_SORT_CONTROL_MISSING; // no control file and no procedure
    return 0;
}

} // namespace zq::keyed
