// The open string ("NAME=..., RECL=..., NEW, SHR ...") read into what an
// OPEN asks for (parseOpenString): its keywords in one fixed table whose
// position is the parameter number, each with the kind of value it takes,
// and the checks of those values. The OPEN itself (open.cpp) acts on the
// parameters.
#include "zqs/files/open.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

namespace zq {

namespace {

// How parameterValue reads what follows a keyword. Its first switch handles each kind as a group;
// V_SPECIAL drops out of it into a second switch with one case per keyword.
enum ValueKind : std::uint8_t {
    V_FLAG,     // no value
    V_TEXT,     // up to a comma, trailing blanks dropped, at most 511
    V_SKIP,     // text up to a comma, ignored
    V_NUMBER,   // decimal digits
    V_GEOMETRY, // digits with an optional T (SROW/SCOL signed)
    V_SEGMENTS, // n[/n]... with letters
    V_SPECIAL,  // handled one by one
    V_REJECT,   // 605
};

// keyword includes the equals sign when a value follows, which keeps "TAB=" from matching the
// start of "TABATTR=" and "N=" from matching "NAME=".
struct KeywordRow {
    const char* keyword;
    ValueKind kind;
};

// Fixed order: the position is the parameter number, and the first keyword
// that matches wins ("SHRI" before "SHR").
constexpr KeywordRow OPEN_PARAMETER_TABLE[OPEN_PARAMETER_COUNT] = {
    {"NAME=", V_TEXT},        {"RECL=", V_NUMBER},         {"SIZE=", V_NUMBER},
    {"FORMAT=", V_SPECIAL},   {"RECOVER=", V_SKIP},        {"PAGEOFLOW=", V_NUMBER},
    {"KFNAME=", V_TEXT},      {"KPS=", V_SEGMENTS},        {"KLN=", V_SEGMENTS},
    {"KW=", V_SKIP},          {"NOSHR", V_FLAG},           {"SHRI", V_FLAG},
    {"SHRU", V_FLAG},         {"SHR", V_FLAG},             {"RESERVE", V_FLAG},
    {"NEW", V_FLAG},          {"REPLACE", V_FLAG},         {"USE", V_FLAG},
    {"TRANSLATE=", V_TEXT},   {"BAUD=", V_NUMBER},         {"PARITY=", V_SPECIAL},
    {"DATABITS=", V_NUMBER},  {"STOPBITS=", V_NUMBER},     {"WAIT=", V_NUMBER},
    {"RETRY=", V_NUMBER},     {"EOL=", V_SPECIAL},         {"BUFSIZE=", V_NUMBER},
    {"SROW=", V_GEOMETRY},    {"SCOL=", V_GEOMETRY},       {"EROW=", V_GEOMETRY},
    {"ECOL=", V_GEOMETRY},    {"ROWS=", V_GEOMETRY},       {"COLS=", V_GEOMETRY},
    {"BORDER=", V_SPECIAL},   {"N=", V_TEXT},              {"CAPTION=", V_SPECIAL},
    {"PRINTER=", V_TEXT},     {"NOCLOSE", V_FLAG},         {"CONV=", V_SPECIAL},
    {"VERSION=", V_NUMBER},   {"ISAM", V_FLAG},            {"BTREE", V_FLAG},
    {"LINKED", V_FLAG},       {"BUTTONROWS=", V_NUMBER},   {"FONTSIZE=", V_SPECIAL},
    {"COPIES=", V_NUMBER},    {"MAXIMIZE", V_FLAG},        {"NOMAXIMIZE", V_FLAG},
    {"OBJECT=", V_REJECT},    {"LINKAGE=", V_REJECT},      {"HOST=", V_REJECT},
    {"FONT.NAME=", V_SKIP},   {"FONT.SIZE=", V_SKIP},      {"FONT.LABELS.NAME=", V_SKIP},
    {"FONT.LABELS.SIZE=", V_SKIP}, {"FONT.TEXT.NAME=", V_SKIP}, {"FONT.TEXT.SIZE=", V_SKIP},
    {"FONT.BUTTONS.NAME=", V_SKIP}, {"FONT.BUTTONS.SIZE=", V_SKIP}, {"CHAR.HEIGHT=", V_SKIP},
    {"CHAR.WIDTH=", V_SKIP},  {"ROW.HEIGHT=", V_SKIP},     {"PROJECT=", V_SKIP},
    {"FORM=", V_SKIP},        {"PICTURE=", V_TEXT},        {"PARENT=", V_SPECIAL},
    {"TMPIDX", V_REJECT},     {"FONT=", V_TEXT},           {"FONT.LABELS=", V_TEXT},
    {"FONT.TEXT=", V_TEXT},   {"FONT.BUTTONS=", V_TEXT},   {"TAB=", V_SPECIAL},
    {"HTTP=", V_SPECIAL},     {"CONTROL=", V_TEXT},        {"PRINTER_TYPE=", V_TEXT},
    {"TABATTR=", V_TEXT},     {"PRINTFILE=", V_TEXT},      {"FKEY=", V_TEXT},
    {"ABSOLUTE", V_FLAG},     {"RELATIVE", V_FLAG},        {"NO_TASK_BAR", V_FLAG},
    {"MODAL", V_FLAG},        {"OVERRIDE", V_FLAG},        {"DATABASE=", V_TEXT},
    {"AUTH", V_FLAG},
};

// Texts beyond MAX_TEXT_VALUE fail the open string with 600, while captions and tab texts beyond
// MAX_CAPTION are cut to fit and accepted.
constexpr int MAX_TEXT_VALUE = 511;
constexpr int MAX_CAPTION = 199;

// Parameters whose mere presence makes the open string carry window settings. BORDER= is left out
// because BORDER=NONE must not count; parseOpenString tests it separately.
bool isWindowParameter(int k)
{
    switch (k) {
    case OP_SROW: case OP_SCOL: case OP_EROW: case OP_ECOL: case OP_ROWS: case OP_COLS:
    case OP_N: case OP_CAPTION: case OP_MAXIMIZE: case OP_NOMAXIMIZE: case OP_PROJECT: case OP_FORM:
    case OP_PARENT: case OP_FONT: case OP_FONT_LABELS: case OP_FONT_TEXT: case OP_FONT_BUTTONS:
    case OP_TAB: case OP_TABATTR: case OP_FKEY: case OP_ABSOLUTE: case OP_RELATIVE: case OP_NO_TASK_BAR:
    case OP_MODAL: case OP_OVERRIDE:
        return true;
    default:
        return false;
    }
}

// A read position over the half-open range from s_ to e_. Each method checks against e_ before
// reading, so the text needs no terminating zero. Methods that consume input move s_ forward and
// it never goes back.
class Cursor {
public:
    Cursor(const char* s, const char* e) : s_(s), e_(e) {}
    bool atEnd() const { return s_ >= e_; }
    char peek() const { return s_ < e_ ? *s_ : '\0'; }
    void skipBlanks()
    {
        while (s_ < e_ && (*s_ == ' ' || *s_ == '\t'))
            ++s_;
    }
    // Ignores case and moves past the keyword only on a match, so the caller can try the table
    // rows one after another from the same place. Nothing checks where the word ends: "NEWX"
    // matches NEW, and the leftover X then fails the comma test in parseOpenString.
    bool matchKeyword(const char* kw)
    {
        std::size_t n = std::strlen(kw);
        // The length test has to come first, since the comparison would otherwise run past e_ when
        // less text remains than the keyword needs.
        if (static_cast<std::size_t>(e_ - s_) < n || strncasecmp(s_, kw, n) != 0)
            return false;
        s_ += n;
        return true;
    }
    // Up to a comma or the end.
    std::string upToComma()
    {
        const char* start = s_;
        while (s_ < e_ && *s_ != ',')
            ++s_;
        return std::string(start, static_cast<std::size_t>(s_ - start));
    }
    // Returns 0 or 605 and sets value only on success. At least one digit is required; blanks on
    // both sides are consumed, so a suffix such as T or X may stand apart from the digits.
    int number(std::int32_t& value, bool allowMinus)
    {
        skipBlanks();
        bool minus = false;
        if (allowMinus && s_ < e_ && *s_ == '-') {
            minus = true;
            ++s_;
        }
        if (s_ >= e_ || *s_ < '0' || *s_ > '9')
            return 605;
        std::int64_t v = 0;
        while (s_ < e_ && *s_ >= '0' && *s_ <= '9') {
            v = v * 10 + (*s_++ - '0');
            // Tested after each digit, so v stays far inside 64 bits however many digits follow:
            // 2147483647 passes, 2147483648 gives 605.
            if (v > 0x7FFFFFFF)
                return 605;
        }
        value = static_cast<std::int32_t>(minus ? -v : v);
        skipBlanks();
        return 0;
    }
    // Consumes one character if it is next. An upper-case letter as argument also accepts its
    // lower-case form (c + 32 in ASCII); other arguments must match exactly.
    bool take(char c)
    {
        if (s_ < e_ && (*s_ == c || (c >= 'A' && c <= 'Z' && *s_ == c + 32))) {
            ++s_;
            return true;
        }
        return false;
    }

private:
    const char* s_;
    const char* e_;
};

} // namespace

std::string trimRight(std::string s)
{
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.pop_back();
    return s;
}

namespace {

// Changes only ASCII a to z and leaves other bytes alone, whatever the locale.
std::string upper(std::string s)
{
    for (char& c : s)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 32);
    return s;
}

// The limit applies after trimming, so trailing blanks don't count towards it. On 600 out keeps
// its former value. A comma always ends the text, as there is no quoting, and an empty text is
// accepted.
int textValue(Cursor& c, std::string& out)
{
    std::string v = trimRight(c.upToComma());
    if (v.size() > MAX_TEXT_VALUE)
        return 600;
    out = std::move(v);
    return 0;
}

// Reads the list for KPS= or KLN=. Both calls share the one flags array, so a letter may stand at
// the position or at the length of a segment. "KPS=1/10U, KLN=4/6" gives positions 1 and 10,
// lengths 4 and 6, and SEGMENT_UPPER on the second segment.
int segmentsValue(Cursor& c, std::int32_t* values, std::uint8_t* flags, std::int32_t& count)
{
    count = 0;
    for (;;) {
        // Checked before each read, so exactly MAX_KEY_SEGMENTS entries fit and a further slash
        // gives 605 instead of writing past the arrays.
        if (count >= MAX_KEY_SEGMENTS)
            return 605;
        std::int32_t v;
        if (c.number(v, false))
            return 605;
        std::uint8_t f = 0;
        for (;;) {
            // Clearing bit 0x20 folds lower case to upper. At the end of the text peek gives zero,
            // which matches no letter and ends the loop. Several letters may follow one number,
            // and their flags add up.
            char ch = static_cast<char>(c.peek() & ~0x20);
            if (ch == 'B') f |= SEGMENT_BINARY;
            else if (ch == 'P') f |= SEGMENT_PACKED;
            else if (ch == 'U') f |= SEGMENT_UPPER;
            else if (ch == 'Y') f |= SEGMENT_DATE;
            else break;
            c.take(c.peek());
        }
        values[count] = v;
        // Combined with OR, not assigned, so that reading KLN= keeps the flags KPS= has set, and
        // the other way round.
        flags[count] |= f;
        ++count;
        c.skipBlanks();
        if (!c.take('/'))
            return 0;
    }
}

// Reads the value of parameter k and stores it in p; returns 0, 605 or 600. dispositionSeen lives
// in the caller because SIZE=, NEW, USE and REPLACE exclude one another across the whole string,
// apart from SIZE= followed by REPLACE.
int parameterValue(Cursor& c, int k, OpenParameters& p, bool& dispositionSeen)
{
    const KeywordRow& row = OPEN_PARAMETER_TABLE[k];
    switch (row.kind) {
    case V_REJECT:
        return 605;
    case V_SKIP:
        c.upToComma();
        // Relies on the enum order: OP_FONT_NAME to OP_ROW_HEIGHT are adjacent. The texts are
        // dropped, and only the fact that one was given is kept.
        if (k >= OP_FONT_NAME && k <= OP_ROW_HEIGHT)
            p.fontParameters = true;
        if (k == OP_PROJECT || k == OP_FORM)
            p.gui = true;
        return 0;
    case V_SEGMENTS:
        return k == OP_KPS ? segmentsValue(c, p.segPositions, p.segFlags, p.positionCount)
                           : segmentsValue(c, p.segLengths, p.segFlags, p.lengthCount);
    case V_GEOMETRY: {
        std::int32_t v;
        if (c.number(v, k == OP_SROW || k == OP_SCOL))
            return 605;
        int marked = c.take('T') ? 1 : 0;
        // The first geometry value decides whether T is used and the others must agree: "SROW=2T,
        // SCOL=3T" passes, "SROW=2, SCOL=3T" gives 605.
        if (p.tMarks >= 0 && p.tMarks != marked)
            return 605;
        p.tMarks = marked;
        // Needs OP_SROW to OP_COLS to stay consecutive and in the order of the geometry array;
        // EROW= lands in element 2.
        p.geometry[k - OP_SROW] = v;
        return 0;
    }
    case V_NUMBER: {
        std::int32_t v;
        if (c.number(v, false))
            return 605;
        switch (k) {
        case OP_RECL:
            if (v < 1 || v > 32767)
                return 605;
            p.recl = v;
            break;
        case OP_SIZE:
            // The number itself is not stored. SIZE= takes the disposition slot but leaves
            // p.disposition at its default, which is what the REPLACE case looks for.
            if (dispositionSeen)
                return 605;
            dispositionSeen = true;
            p.sizeGiven = true;
            break;
        case OP_PAGEOFLOW: p.pageoflow = v; break;
        case OP_BAUD: p.baud = v; break;
        case OP_DATABITS:
            if (v != 7 && v != 8)
                return 605;
            p.dataBits = v;
            break;
        case OP_STOPBITS:
            if (v != 1 && v != 2)
                return 605;
            p.stopBits = v;
            break;
        case OP_WAIT: p.wait = v; break;
        case OP_RETRY: p.retry = v; break;
        case OP_BUFSIZE:
            if (v > 32000)
                return 605;
            p.bufsize = v;
            break;
        case OP_VERSION: p.version = v; break;
        case OP_BUTTONROWS:
            if (v < 0 || v > MAX_BUTTON_ROWS)
                return 605;
            p.buttonRows = v;
            break;
        case OP_COPIES: p.copies = v; break;
        default: break;
        }
        return 0;
    }
    case V_TEXT: {
        std::string* target = nullptr;
        switch (k) {
        case OP_NAME: target = &p.name; break;
        case OP_KFNAME: target = &p.kfname; break;
        case OP_TRANSLATE: target = &p.translate; break;
        case OP_N: target = &p.attributes; break;
        case OP_PRINTER: target = &p.printer; break;
        case OP_PICTURE: target = &p.picture; break;
        case OP_FONT: target = &p.font[0]; break;
        case OP_FONT_LABELS: target = &p.font[1]; break;
        case OP_FONT_TEXT: target = &p.font[2]; break;
        case OP_FONT_BUTTONS: target = &p.font[3]; break;
        case OP_CONTROL: target = &p.control; break;
        case OP_PRINTER_TYPE: target = &p.printerType; break;
        case OP_TABATTR: target = &p.tabAttributes; break;
        case OP_PRINTFILE: target = &p.printFile; break;
        case OP_FKEY: target = &p.fkey; break;
        case OP_DATABASE: target = &p.database; break;
        default: break;
        }
        std::string ignored;
        return textValue(c, target ? *target : ignored);
    }
    case V_FLAG:
        switch (k) {
        // The sharing words don't exclude each other; the last one in the string wins.
        case OP_NOSHR: p.share = SHARE_NOSHR; break;
        case OP_SHRI: p.share = SHARE_INSHRI; break;
        case OP_SHRU:
        case OP_SHR: p.share = SHARE_INSHR; break;
        case OP_NEW:
        case OP_USE:
            if (dispositionSeen)
                return 605;
            dispositionSeen = true;
            p.disposition = k == OP_NEW ? DISP_NEW : DISP_USE;
            break;
        case OP_REPLACE:
            // REPLACE may follow SIZE= but no other disposition. "SIZE=0, REPLACE" passes;
            // "REPLACE, SIZE=0", "NEW, REPLACE" and a second REPLACE give 605.
            if (dispositionSeen && !(p.sizeGiven && p.disposition == DISP_NONE))
                return 605;
            dispositionSeen = true;
            p.disposition = DISP_REPLACE;
            break;
        case OP_MAXIMIZE: p.windowFlags |= 0x20; break;
        case OP_NOMAXIMIZE: p.windowFlags |= 0x40; break;
        case OP_ABSOLUTE: p.windowFlags |= 4; break;
        case OP_RELATIVE: p.windowFlags |= 2; break;
        case OP_NO_TASK_BAR: p.windowFlags |= 8; break;
        case OP_MODAL: p.windowFlags |= 0x10; break;
        case OP_OVERRIDE: p.windowFlags |= 0x80; break;
        // RESERVE, NOCLOSE, ISAM, BTREE, LINKED and AUTH have no field of their own; they show
        // only in p.given, which parseOpenString sets.
        default: break;
        }
        return 0;
    case V_SPECIAL:
        break;
    }
    switch (k) {
    case OP_FORMAT:
        if (upper(trimRight(c.upToComma())) != "ASYNC")
            return 605;
        p.async = true;
        return 0;
    case OP_PARITY: {
        std::string v = upper(trimRight(c.upToComma()));
        // The size test guards v[0] against an empty value.
        if (v.size() != 1 || std::strchr("EONMS", v[0]) == nullptr)
            return 605;
        p.parity = v[0];
        return 0;
    }
    case OP_EOL: {
        std::string v = upper(trimRight(c.upToComma()));
        if (v == "LF") p.eol = 1;
        else if (v == "CRLF") p.eol = 2;
        else if (v == "NONE") p.eol = 0;
        else return 605;
        return 0;
    }
    case OP_BORDER: {
        std::string v = c.upToComma();
        // NONE clears a border set earlier in the string, and the empty p.border keeps
        // parseOpenString from counting it as a window parameter.
        if (upper(trimRight(v)) == "NONE") {
            p.border.clear();
            return 0;
        }
        if (v.size() > MAX_TEXT_VALUE)
            return 600;
        if (v.empty())
            return 605;
        p.border = v;
        return 0;
    }
    case OP_CAPTION:
    case OP_TAB: {
        std::string v = c.upToComma();
        if (v.size() > MAX_CAPTION)
            v.resize(MAX_CAPTION);
        (k == OP_CAPTION ? p.caption : p.tab) = v;
        if (k == OP_TAB)
            p.windowFlags |= 1;
        return 0;
    }
    case OP_CONV: {
        if (c.atEnd() || c.peek() == ',')
            return 605;
        // Stores the code of a single character, so CONV=A gives 65. The cast keeps bytes above
        // 127 positive. A second character is left unread and fails the comma test in
        // parseOpenString.
        p.conv = static_cast<unsigned char>(c.peek());
        c.take(c.peek());
        return 0;
    }
    case OP_FONTSIZE: {
        std::int32_t w, h;
        // "8x16" gives width 8 and height 16. Both fields are set only once the whole value has
        // been read.
        if (c.number(w, false) || !c.take('X') || c.number(h, false))
            return 605;
        p.fontWidth = w;
        p.fontHeight = h;
        return 0;
    }
    case OP_PARENT: {
        c.skipBlanks();
        if (c.matchKeyword("NONE")) {
            p.parent = CHANNEL_NO_PARENT;
            return 0;
        }
        std::int32_t v;
        if (c.number(v, false))
            return 605;
        p.parent = v;
        return 0;
    }
    case OP_HTTP: {
        std::string v = upper(trimRight(c.upToComma()));
        if (v == "SERVER") p.http = 1;
        else if (v == "CLIENT") p.http = 2;
        else return 605;
        return 0;
    }
    default:
        return 605;
    }
}

} // namespace

const char* openParameterKeyword(int number)
{
    return number >= 0 && number < OPEN_PARAMETER_COUNT ? OPEN_PARAMETER_TABLE[number].keyword : nullptr;
}

// Loops over keyword, value and comma until the text ends. p is not reset here, and flags, T marks
// and disposition build on what it holds, so pass a freshly constructed one. On an error p keeps
// the parameters read so far. An empty string returns 0.
int parseOpenString(const char* text, int length, OpenParameters& p)
{
    if (!text || length < 0)
        return 605;
    Cursor c(text, text + length);
    bool dispositionSeen = false;
    for (;;) {
        c.skipBlanks();
        if (c.atEnd())
            break;
        int k = -1;
        for (int i = 0; i < OPEN_PARAMETER_COUNT; ++i) {
            if (c.matchKeyword(OPEN_PARAMETER_TABLE[i].keyword)) {
                k = i;
                break;
            }
        }
        if (k < 0)
            return 605;
        // Leading blanks belong to the text of a caption, tab or border; for other parameters they
        // are skipped.
        if (k != OP_CAPTION && k != OP_TAB && k != OP_BORDER)
            c.skipBlanks();
        int r = parameterValue(c, k, p, dispositionSeen);
        if (r)
            return r;
        p.given[k] = true;
        if (isWindowParameter(k) || (k == OP_BORDER && !p.border.empty()))
            p.windowParameters = true;
        c.skipBlanks();
        // A comma at the very end is accepted, because the next round finds no more text. A
        // doubled or leading comma gives 605, since no keyword matches it.
        if (!c.atEnd() && !c.take(','))
            return 605;
    }
    return 0;
}

} // namespace zq
