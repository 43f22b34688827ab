/*
 * Compiles specification texts into field records with a hand-written parser that moves one Reader
 * from left to right. compileFieldSpecs walks the texts, compileOne handles position and window,
 * parseFieldFormat the format and size, and parseItems the comma-separated items after them. Each
 * step leaves the reader where the next begins, and closeItem reports whether another item
 * follows. Functions return 0 or a language error number, and the first error ends the
 * compilation. Attribute texts share the same settings whether they stand inside a specification
 * or arrive on their own.
 */
#include "zqs/termmodel/fieldspec.h"

#include "zqs/shared/errnums.h"
#include "zqs/shared/fkeytext.h"
#include "zqs/termmodel/fielddates.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace zq::term {

namespace {

// The cap also lets a parsed number be cast to a 32-bit integer without overflow.
constexpr double MAX_SPEC_NUMBER = 1e9;  // digits beyond this add nothing
constexpr int MAX_SPEC_DECIMALS = 9;
constexpr std::size_t DATE_PICTURE_LIMIT = DATE_PICTURE_SIZE;

char upper(char c)
{
    // Only ASCII letters change, whatever the locale; the keyword tables are written in upper case
    // to match.
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// A cursor over one specification text.
struct Reader {
    // The view does not own its characters, so the string it was made from must outlive the
    // reader. A copied Reader is a cheap way to look ahead, since moving the copy leaves the
    // original in place.
    std::string_view text;
    std::size_t pos = 0;

    bool atEnd() const { return pos >= text.size(); }
    // The end reads as a null character, so callers can compare the result with a separator or
    // letter without testing for the end first.
    char peek() const { return pos < text.size() ? text[pos] : '\0'; }
    bool itemEnd() const { return atEnd() || text[pos] == ',' || text[pos] == ';'; }
    void skipBlanks()
    {
        while (!atEnd() && (text[pos] == ' ' || text[pos] == '\t'))
            ++pos;
    }
    // The word (upper case) at the cursor in any case; consumed when it matches.
    bool keyword(std::string_view word)
    {
        // The subtraction is unsigned, so pos must not be greater than the text size; it would
        // wrap to a huge length and the loop would read past the text. No word boundary is
        // required after the match, which is why the order of the keyword tables matters.
        if (text.size() - pos < word.size())
            return false;
        for (std::size_t i = 0; i < word.size(); ++i)
            if (upper(text[pos + i]) != word[i])
                return false;
        pos += word.size();
        return true;
    }
    void skipToItemEnd()
    {
        while (!itemEnd())
            ++pos;
    }
    void skipToSpecEnd()
    {
        while (!atEnd() && text[pos] != ';')
            ++pos;
    }
    // Characters from the cursor to the end of the item.
    std::size_t itemLength() const
    {
        std::size_t n = 0;
        while (pos + n < text.size() && text[pos + n] != ',' && text[pos + n] != ';')
            ++n;
        return n;
    }
    const char* here() const { return text.data() + pos; }
    const char* end() const { return text.data() + text.size(); }
};

// One number of a specification. Blanks are skipped; with fractions the first
// "." starts the decimals and a second ends the number; without, a "." ends it
// unconsumed; ",", "/", ";" and the end end it unconsumed. Any other
// character gives -1 with the cursor on it. No digits give 0; digits tells
// whether there were any.
double readSpecNumber(Reader& r, bool fractions, bool* digits = nullptr)
{
    // Digits are gathered as one integer and scaled at the end: "12.50" with fractions gives 1250
    // with two decimals, so 12.5. Blanks are dropped even between digits, so "1 2" reads as 12.
    double value = 0;
    int decimals = 0;
    bool inFraction = false;
    bool any = false;
    while (!r.atEnd()) {
        const char c = r.peek();
        if (c == ' ' || c == '\t') {
            ++r.pos;
        } else if (isDigit(c)) {
            any = true;
            if (value < MAX_SPEC_NUMBER) {
                // Capped, so that every caller's count or size fits its integer.
                value = std::min(value * 10 + (c - '0'), MAX_SPEC_NUMBER);
                if (inFraction)
                    ++decimals;
            }
            ++r.pos;
        } else if (c == '.' && fractions && !inFraction) {
            inFraction = true;
            ++r.pos;
        } else if (c == '.' || c == ',' || c == '/' || c == ';') {
            break;
        } else {
            if (digits)
                *digits = any;
            return -1;
        }
    }
    if (digits)
        *digits = any;
    return value / std::pow(10.0, decimals);
}

// After an item: only blanks may stand before the next "," (consumed; more
// items follow) or before ";" or the end (the field description closes). With
// OPTION 38 other text up to there is skipped; otherwise 858.
int closeItem(Reader& r, bool tolerate, bool& more)
{
    r.skipBlanks();
    if (!r.itemEnd()) {
        if (!tolerate)
            return ERR_COMMA_MISSING;
        r.skipToItemEnd();
    }
    // A ";" is left unconsumed, because compileFieldSpecs looks for it to decide whether another
    // field follows in the same text. When this function succeeds with more false, the reader
    // therefore stands on ";" or at the end.
    more = r.peek() == ',';
    if (more)
        ++r.pos;
    return 0;
}

// [#window,]row,column with the row and column made 0-based. window is -1
// without "#". The "," after the column is left to the caller.
int parsePosition(Reader& r, std::int32_t& window, float& row, float& column)
{
    r.skipBlanks();
    if (r.atEnd() || r.peek() == ';')
        return ERR_INVALID_FIELD_ROW;
    // For "#2,3,5" the result is window 2, row 2 and column 4; for "3,5" the window stays -1,
    // which callers take as no window given.
    window = -1;
    if (r.peek() == '#') {
        ++r.pos;
        const double n = readSpecNumber(r, false);
        if (n < 0 || n > MAX_WINDOW_NUMBER)
            return ERR_BAD_FIELD_WINDOW;
        if (r.peek() != ',')
            return ERR_COMMA_MISSING;
        ++r.pos;
        window = static_cast<std::int32_t>(n);
    }
    const double rowNumber = readSpecNumber(r, true);
    // A bad character in the row is reported before the missing comma, but a row of 0 or one that
    // is too large only after it. An empty row reads as 0 and so fails the later range test.
    if (rowNumber < 0)
        return ERR_INVALID_FIELD_ROW;
    if (r.peek() != ',')
        return ERR_COMMA_MISSING;
    ++r.pos;
    if (rowNumber - 1 < 0 || rowNumber - 1 > MAX_FIELD_POSITION)
        return ERR_INVALID_FIELD_ROW;
    const double columnNumber = readSpecNumber(r, true);
    // A failed read gives -1, which becomes -2 here, so one range test covers bad characters, an
    // empty column and column 0.
    if (columnNumber - 1 < 0 || columnNumber - 1 > MAX_FIELD_POSITION)
        return ERR_INVALID_FIELD_COLUMN;
    row = static_cast<float>(rowNumber - 1);
    column = static_cast<float>(columnNumber - 1);
    return 0;
}

// ---- format part -------------------------------------------------------------

struct ControlKeyword {
    std::string_view word;
    std::uint32_t controlFlag;
};
// Longer words before their prefixes (COMPONENT before COMP).
constexpr std::array<ControlKeyword, 11> CONTROL_KEYWORDS{{
    {"GRID", controlflag::GRID},
    {"LIST", controlflag::LIST},
    {"COMBO", controlflag::COMBO},
    {"RADIO", controlflag::RADIO},
    {"CHECK", controlflag::CHECK},
    {"SEARCH", controlflag::SEARCH},
    {"FILTER", controlflag::FILTER},
    {"COMPONENT", controlflag::COMPONENT},
    {"COMP", controlflag::COMPONENT},
    {"TEXT", controlflag::TEXT},
    {"PICTURE", controlflag::PICTURE},
}};

bool isLetterOf(char letter, const char* letters)
{
    // strchr also finds the terminating null of the letter set, so without the first test the end
    // of the text, which peek() returns as a null, would count as a member of every set.
    return letter != '\0' && std::strchr(letters, letter) != nullptr;
}

// Digit positions after the "." of a PIC picture, less a trailing sign.
std::int32_t pictureDecimals(std::string_view picture, bool s36)
{
    const std::size_t point = picture.find('.');
    if (point == std::string_view::npos)
        return 0;
    // In "###.##-" the three characters after the point are counted and the trailing minus is
    // taken off again, giving 2. In "--.--" the last minus follows another minus, so it is a digit
    // position and the count stays 2. The index last - 1 is valid because last lies after the
    // point.
    std::int32_t count = 0;
    std::size_t last = std::string_view::npos;
    for (std::size_t i = point + 1; i < picture.size(); ++i) {
        const char c = picture[i];
        if (isLetterOf(c, "#$-Zz(") || (s36 && c == '*')) {
            ++count;
            last = i;
        }
    }
    if (last != std::string_view::npos && picture[last] == '-' && picture[last - 1] != '-')
        --count;
    return count;
}

bool isFmtLetter(char c)
{
    return isLetterOf(c, "PpXxAaGg9R#Yy");
}

int parsePic(Reader& r, const FieldsConfig& config, FieldRecord& f)
{
    // The search stops at the first ")", which may belong to the picture itself. A picture with
    // "(", or with "*" in S/36 mode, must therefore be closed by two, and other pictures by
    // exactly one. For "PIC((##.##))" the first cut is "(##.##"; the second ")" is found, the
    // picture becomes "(##.##)" with length 7 and 2 decimals, and the reader moves behind both.
    const std::size_t close = r.text.find(')', r.pos);
    if (close == std::string_view::npos)
        return ERR_INVALID_PIC;
    std::string_view picture = r.text.substr(r.pos, close - r.pos);
    const bool s36 = isS36Mode(config);
    const bool needsDouble = picture.find('(') != std::string_view::npos ||
                             (s36 && picture.find('*') != std::string_view::npos);
    const bool hasDouble = close + 1 < r.text.size() && r.text[close + 1] == ')';
    if (needsDouble != hasDouble)
        return ERR_INVALID_PIC;
    if (needsDouble)
        picture = r.text.substr(r.pos, close + 1 - r.pos);
    r.pos = close + (needsDouble ? 2 : 1);
    if (picture.size() > static_cast<std::size_t>(MAX_FIELD_DATA))
        return ERR_INVALID_PIC;
    f.picture.assign(picture);
    f.datalen = static_cast<std::int32_t>(picture.size());
    f.decimals = pictureDecimals(picture, s36);
    return 0;
}

int parseFmt(Reader& r, FieldRecord& f)
{
    const std::size_t close = r.text.find(')', r.pos);
    if (close == std::string_view::npos || close == r.pos)
        return ERR_INVALID_FMT;
    const std::string_view format = r.text.substr(r.pos, close - r.pos);
    if (format.size() > MAX_FMT_FORMAT)
        return ERR_INVALID_FMT;
    // Both counts are kept: for "99/99" datalen is 5, the slash included, while decimals holds the
    // 4 letter positions. A format made only of P letters is refused, as is one without letters. R
    // and # are letter positions themselves, so they count too.
    std::int32_t letters = 0;
    bool onlyProtected = true;
    for (std::size_t i = 0; i < format.size(); ++i) {
        const char c = format[i];
        const bool groupStart = c == 'R' || c == '#';
        if (groupStart && (i + 1 == format.size() || !isFmtLetter(format[i + 1])))
            return ERR_INVALID_FMT;  // a group must start on a letter position
        if (isFmtLetter(c)) {
            ++letters;
            if (c != 'P' && c != 'p')
                onlyProtected = false;
        }
    }
    if (letters == 0 || onlyProtected)
        return ERR_INVALID_FMT;
    r.pos = close + 1;
    f.picture.assign(format);
    f.datalen = static_cast<std::int32_t>(format.size());
    f.decimals = letters;
    return 0;
}

int parseDate(Reader& r, FieldRecord& f)
{
    const std::size_t close = r.text.find(')', r.pos);
    if (close == std::string_view::npos)
        return ERR_INVALID_FMT;
    const std::string_view raw = r.text.substr(r.pos, close - r.pos);
    // The record keeps the normalised picture, not the text as written, and datalen is the display
    // width computed from it. The raw view has no terminator at its end, so its length is passed
    // along with the pointer.
    char normalized[DATE_PICTURE_LIMIT];
    if (int error = normalizeDateFormat(raw.data(), static_cast<int>(raw.size()), normalized, sizeof normalized))
        return error;
    const int width = datePictureWidth(normalized);
    if (width <= 0)
        return ERR_INVALID_FMT;
    r.pos = close + 1;
    f.picture.assign(normalized);
    f.datalen = width;
    return 0;
}

// The size of every other format: n[.d][/m]; for TEXT a further /m.
int parseSize(Reader& r, const FieldsConfig& config, FieldRecord& f, bool& slashForm, float& slashWidth)
{
    // Each number is read as an integer that a "." or "/" ends. In "10.2" the 2 is therefore a
    // count of decimals and not a fraction, and "10.10" is refused because ten is more than the
    // nine allowed. A size without digits gives 0.
    const double first = readSpecNumber(r, false);
    if (first < 0)
        return ERR_MISSING_FIELD_LENGTH;
    f.datalen = static_cast<std::int32_t>(first);
    if (r.peek() == '.') {
        ++r.pos;
        const double decimals = readSpecNumber(r, false);
        if (decimals < 0 || decimals > MAX_SPEC_DECIMALS)
            return ERR_MISSING_FIELD_LENGTH;
        f.decimals = static_cast<std::int32_t>(decimals);
    }
    if (r.peek() == '/') {
        ++r.pos;
        const double second = readSpecNumber(r, false);
        if (second < 1)
            return ERR_MISSING_FIELD_LENGTH;
        const bool sizesControl =
            f.format == FORMAT_CONTROL &&
            (f.controlFlags & (controlflag::RADIO | controlflag::CHECK | controlflag::COMBO)) == 0;
        // The same "/" has two meanings. "GRID 10/40" sets a height of 10 and a width of 40 cells,
        // while "C 10/20" shows 10 cells of 20 characters of data and is accepted only when option
        // 45 is on. RADIO, CHECK and COMBO follow the second meaning although their format is a
        // control.
        if (sizesControl) {
            f.controlHeight = static_cast<float>(first);
            f.controlWidth = static_cast<float>(second);
        } else {
            if (config.option45 == 0)
                return ERR_INVALID_FORMAT_SPEC;
            slashForm = true;
            slashWidth = static_cast<float>(first);
            f.datalen = static_cast<std::int32_t>(second);
        }
    }
    if (f.controlFlags & controlflag::TEXT) {
        // For TEXT the first two numbers size the control only, so the data length read above is
        // discarded. "TEXT 10/40/500" ends with datalen 500; without the third number it stays 0.
        f.datalen = 0;
        if (r.peek() == '/') {
            ++r.pos;
            const double length = readSpecNumber(r, false);
            if (length < 1)
                return ERR_MISSING_FIELD_LENGTH;
            f.datalen = static_cast<std::int32_t>(length);
        }
    }
    return 0;
}

int applyModifier(Reader& r, char letter, FieldRecord& f)
{
    // At most one modifier is taken, and it must directly follow the letter or control keyword.
    // The flag is set before the letter is checked, so a refused modifier has already changed the
    // record; compileFieldSpecs drops the record in that case.
    const char m = upper(r.peek());
    bool allowed = false;
    switch (m) {
    case 'C':
    case 'R':
        allowed = isLetterOf(letter, "VCGX");
        f.controlFlags |= m == 'C' ? controlflag::CENTRED : controlflag::RIGHT;
        break;
    case 'L':
    case 'U':
        allowed = isLetterOf(letter, "VCGX");
        f.fieldFlags |= m == 'L' ? fieldflag::LOWER_CASE : fieldflag::UPPER_CASE;
        break;
    case 'F':
        allowed = letter == 'G';
        f.controlFlags |= controlflag::FULL_PRECISION;
        break;
    case 'Z':
        allowed = isLetterOf(letter, "NG");
        f.controlFlags |= controlflag::Z_TEXT;
        break;
    default:
        return 0;  // no modifier
    }
    if (!allowed)
        return ERR_INVALID_FORMAT_SPEC;
    ++r.pos;
    return 0;
}

int parseFieldFormat(Reader& r, const FieldsConfig& config, FieldRecord& f)
{
    r.skipBlanks();
    if (r.itemEnd())
        return ERR_INVALID_FORMAT_SPEC;

    // A number in front, as in "10/C 20", is the display width: 10 cells are shown for 20
    // characters of data. The value -1 means none was given, which keeps an explicit width of 0
    // distinct.
    float displayWidth = -1;
    if (isDigit(r.peek())) {
        const double width = readSpecNumber(r, false);
        if (width < 0 || r.peek() != '/')
            return ERR_INVALID_FORMAT_SPEC;
        ++r.pos;
        displayWidth = static_cast<float>(width);
    }
    const bool hash = r.peek() == '#';
    if (hash)
        ++r.pos;

    char letter = 0;
    // Control keywords are tried before single letters, because COMBO, LIST and PICTURE would
    // otherwise be taken for the formats C, L and P.
    for (const ControlKeyword& k : CONTROL_KEYWORDS) {
        if (r.keyword(k.word)) {
            letter = 'X';
            f.controlFlags |= k.controlFlag;
            if (k.controlFlag == controlflag::TEXT)
                f.fieldFlags |= fieldflag::ENTER_LF;
            break;
        }
    }
    if (letter == 0) {
        letter = upper(r.peek());
        if (!isLetterOf(letter, "VCNGPLFD"))
            return ERR_INVALID_FORMAT_SPEC;
        ++r.pos;
        // A "P" followed by a blank is the short form of the picture control; with anything else
        // after it, the rest must spell PIC.
        if (letter == 'P' && r.peek() == ' ') {
            letter = 'X';
            f.controlFlags |= controlflag::PICTURE;
        }
    }
    f.format = letter;
    if (hash && !isLetterOf(letter, "GPF"))
        return ERR_INVALID_FORMAT_SPEC;
    if (int error = applyModifier(r, letter, f))
        return error;
    if (letter == 'L' || letter == 'D')
        f.controlFlags |= controlflag::FULL_PRECISION;

    if (letter == 'D' || letter == 'F' || letter == 'P') {
        // The first letter has already been consumed, so only the remainder of the word is
        // matched. The opening parenthesis is consumed as well, and the three parsers below start
        // on the first character inside it.
        if (!r.keyword(letter == 'D' ? "ATE" : letter == 'F' ? "MT" : "IC"))
            return ERR_INVALID_FORMAT_SPEC;
        r.skipBlanks();
        if (r.peek() != '(')
            return letter == 'P' ? ERR_INVALID_PIC : ERR_INVALID_FMT;
        ++r.pos;
    }

    // G, PIC and FMT without "#" stay unspecified, since they can show either type; the "#" makes
    // them numeric.
    if (isLetterOf(letter, "CVX"))
        f.dataType = DATATYPE_STRING;
    else if (isLetterOf(letter, "DLN") || hash)
        f.dataType = DATATYPE_NUMERIC;

    bool slashForm = false;
    float slashWidth = 0;
    int error = 0;
    switch (letter) {
    case 'P': error = parsePic(r, config, f); break;
    case 'F': error = parseFmt(r, f); break;
    case 'D': error = parseDate(r, f); break;
    default: error = parseSize(r, config, f, slashForm, slashWidth); break;
    }
    if (error)
        return error;
    if (f.datalen > MAX_FIELD_DATA || displayWidth > MAX_FIELD_DATA || slashWidth > MAX_FIELD_DATA)
        return ERR_MISSING_FIELD_LENGTH;

    // An explicit width in front wins over the width before a slash, and that wins over the data
    // length. Grids and lists then get a fixed 1, because their real size is in controlWidth and
    // controlHeight, and a picture takes no cells or data.
    f.width = displayWidth >= 0 ? displayWidth : slashForm ? slashWidth : static_cast<float>(f.datalen);
    if (f.controlFlags & (controlflag::GRID | controlflag::LIST)) {
        f.width = 1;
        f.datalen = 1;
    } else if (f.controlFlags & controlflag::PICTURE) {
        f.width = 0;
        f.datalen = 0;
    } else if (f.controlFlags & controlflag::TEXT) {
        f.width = 1;
    }
    constexpr std::uint32_t SIZED = controlflag::TEXT | controlflag::GRID | controlflag::LIST | controlflag::PICTURE;
    // "GRID 10" without the slash leaves both sizes at 0 and is refused here, as is "GRID 0/40",
    // whose height is 0.
    if ((f.controlFlags & SIZED) && (f.controlWidth == 0 || f.controlHeight == 0))
        return ERR_MISSING_FIELD_LENGTH;
    return 0;
}

// ---- items ----------------------------------------------------------------------

struct OperationKeyword {
    std::string_view word;
    GridOperation operation;
};
// Tried in this order so that longer words win.
constexpr std::array<OperationKeyword, 19> OPERATION_KEYWORDS{{
    {"INDEPENDENT", GRIDOP_INDEPENDENT},
    {"RANGE", GRIDOP_RANGE},
    {"CELL_RANGE", GRIDOP_CELL_RANGE},
    {"PROPERTY_NAMES", GRIDOP_PROPERTY_NAMES},
    {"EVENT_NAMES", GRIDOP_EVENT_NAMES},
    {"METHOD_NAMES", GRIDOP_METHOD_NAMES},
    {"HEADERS", GRIDOP_HEADERS},
    {"COLCNT", GRIDOP_COLCNT},
    {"CELL", GRIDOP_CELL},
    {"SUB", GRIDOP_SUB},
    {"CNT", GRIDOP_CNT},
    {"ROWCNT", GRIDOP_ROWCNT},
    {"ROWSUB", GRIDOP_ROWSUB},
    {"ROW", GRIDOP_ROW},
    {"ATTR", GRIDOP_ATTR},
    {"SORT_ORDER", GRIDOP_SORT_ORDER},
    {"SORT", GRIDOP_SORT},
    {"GRIDLINES", GRIDOP_GRIDLINES},
    {"MASK", GRIDOP_MASK},
}};

struct SelectionKeyword {
    std::string_view word;
    SelectionKind kind;
};
// ATTR changes the operation instead (handled apart); tried in this order.
constexpr std::array<SelectionKeyword, 11> SELECTION_KEYWORDS{{
    {"SELONE", SELECTION_SELONE},
    {"ATTR", SELECTION_NONE},
    {"SELECT", SELECTION_SELECT},
    {"SEL", SELECTION_SEL},
    {"CUR", SELECTION_CUR},
    {"NEXT", SELECTION_NEXT},
    {"ALLR", SELECTION_ALL},
    {"ALLC", SELECTION_ALLC},
    {"ALL", SELECTION_ALL},
    {"CHG", SELECTION_CHG},
    {"RANGE", SELECTION_RANGE},
}};

bool isNameOperation(std::int32_t operation)
{
    return operation == GRIDOP_PROPERTY_NAMES || operation == GRIDOP_EVENT_NAMES ||
           operation == GRIDOP_METHOD_NAMES;
}

// The operation item of a grid, list, combo or component; false when the
// item holds none.
bool parseOperation(Reader& r, FieldRecord& f)
{
    const char c = r.peek();
    if (c == '+' || c == '-' || c == '=') {
        // All three signs select the same operation, and the flags tell them apart: "+" appends,
        // "-" inserts and "=" sets neither. The letters after the sign may come in either order,
        // so "+CL" and "+LC" are equal; unknown letters are passed over.
        f.gridOperation = GRIDOP_REPLACE;
        if (c == '+')
            f.fieldFlags |= fieldflag::APPEND;
        else if (c == '-')
            f.fieldFlags |= fieldflag::INSERT;
        for (++r.pos; !r.itemEnd(); ++r.pos) {
            const char letter = upper(r.peek());
            if (letter == 'C')
                f.fieldFlags |= fieldflag::COLUMN_WISE;
            else if (letter == 'L')
                f.fieldFlags |= fieldflag::LEAVE;
        }
        return true;
    }
    for (const OperationKeyword& k : OPERATION_KEYWORDS) {
        if (r.keyword(k.word)) {
            f.gridOperation = k.operation;
            // The name lists default to all names without waiting. A later selection item replaces
            // the kind with a number.
            if (isNameOperation(k.operation)) {
                f.fieldFlags |= fieldflag::NOWAIT;
                f.selectionKind = SELECTION_ALL;
            }
            return true;
        }
    }
    return false;
}

// A hot key: NOWAIT, a lone N, or an optional B or T and a key text.
int parseHotKey(Reader& r, const FieldsConfig& config, FieldRecord& f)
{
    r.skipBlanks();
    if (r.itemEnd())
        return 0;
    // NOWAIT must be tested before the lone N, and the lone N before a key text. The N test works
    // on a copy of the reader, so when more text follows the N, the original still stands on it
    // and the whole item is read as a key.
    if (r.keyword("NOWAIT")) {
        f.fieldFlags |= fieldflag::NOWAIT;
        return 0;
    }
    if (upper(r.peek()) == 'N') {
        Reader after = r;
        ++after.pos;
        after.skipBlanks();
        if (after.itemEnd()) {
            r = after;
            return 0;
        }
    }
    const char prefix = upper(r.peek());
    if (prefix == 'B' || prefix == 'T') {
        f.controlFlags |= prefix == 'B' ? controlflag::HOT_BUTTON : controlflag::HOT_TEXT;
        ++r.pos;
    }
    int code = 0, used = 0;
    // Only the current item is offered to the key parser. With option 38 a bad key is skipped and
    // hotKey stays 0, though a B or T in front has already set its flag.
    if (parseFkeyValue(r.here(), static_cast<int>(r.itemLength()), code, used) != 0) {
        if (config.option38 == 0)
            return ERR_BAD_FKEY;
        r.skipToItemEnd();
        return 0;
    }
    f.hotKey = code;
    r.pos += static_cast<std::size_t>(used);
    return 0;
}

// The selection item of a grid, list, combo or component; false when the item
// holds no selection keyword (it is then a hot key).
int parseSelection(Reader& r, FieldRecord& f, bool& matched)
{
    matched = false;
    r.skipBlanks();
    if (isNameOperation(f.gridOperation)) {
        // For the name operations the item is a plain number stored as the selection kind, so it
        // need not be a SelectionKind value. An item without digits stores 0 and still counts as
        // matched.
        const double n = readSpecNumber(r, false);
        if (n < 0)
            return ERR_UNRECOGNIZED_FIELD_DATA;
        f.selectionKind = static_cast<std::int32_t>(n);
        matched = true;
        return 0;
    }
    for (const SelectionKeyword& k : SELECTION_KEYWORDS) {
        if (!r.keyword(k.word))
            continue;
        matched = true;
        // ATTR is no selection; it turns CELL or ROW into the matching attribute operation and is
        // an error with any other operation. The selection kind stays as it was.
        if (k.word == "ATTR") {
            if (f.gridOperation == GRIDOP_CELL)
                f.gridOperation = GRIDOP_CELL_ATTR;
            else if (f.gridOperation == GRIDOP_ROW)
                f.gridOperation = GRIDOP_ROW_ATTR;
            else
                return ERR_UNRECOGNIZED_FIELD_DATA;
        } else {
            f.selectionKind = k.kind;
        }
        return 0;
    }
    // No keyword matched and only blanks were skipped, so the caller can read the same item as a
    // hot key.
    return 0;
}

// The served list's position, then for FILTER its column and options.
int parseSearchItems(Reader& r, const FieldsConfig& config, FieldRecord& f, bool& more)
{
    const bool tolerate = config.option38 != 0;
    std::int32_t window = -1;
    float row = 0, column = 0;
    if (!more)
        return ERR_INVALID_FIELD_ROW;
    if (int error = parsePosition(r, window, row, column))
        return error;
    // A position without "#" gives window -1 here, meaning the field's own window. The row and
    // column are already 0-based.
    f.linkedWindow = window;
    f.linkedRow = row;
    f.linkedColumn = column;
    if (int error = closeItem(r, tolerate, more))
        return error;
    if (!(f.controlFlags & controlflag::FILTER))
        return 0;

    if (!more)
        return ERR_INVALID_FILTER;
    r.skipBlanks();
    if (r.keyword("FULLROW")) {
        f.filterColumn = -1;
    } else {
        bool digits = false;
        // The digits flag separates an empty column item, which is an error, from an explicit 0.
        const double n = readSpecNumber(r, false, &digits);
        if (n < 0 || !digits)
            return ERR_INVALID_FILTER;
        f.filterColumn = static_cast<std::int32_t>(n);
    }
    if (int error = closeItem(r, tolerate, more))
        return error;
    if (!more)
        return ERR_INVALID_FILTER;
    r.skipBlanks();
    // The match rule is stored in gridOperation and the case rule in selectionKind. The options
    // item may hold LEADING, WORD or ALL, may be CASE itself, or may be empty; CASE may also stand
    // in the item after a match rule.
    bool option = true;
    if (r.keyword("LEADING"))
        f.gridOperation = GRIDOP_LEADING;
    else if (r.keyword("WORD"))
        f.gridOperation = GRIDOP_WORD;
    else if (r.keyword("ALL"))
        f.gridOperation = GRIDOP_ALL;
    else
        option = false;
    f.selectionKind = SELECTION_FILTER;
    if (option) {
        if (int error = closeItem(r, tolerate, more))
            return error;
        if (!more)
            return 0;
        r.skipBlanks();
    }
    if (r.keyword("CASE")) {
        f.selectionKind = SELECTION_FILTER_CASE;
        return closeItem(r, tolerate, more);
    }
    if (!option) {
        // An empty options item stands for the defaults.
        if (!r.itemEnd())
            return ERR_INVALID_FILTER;
        return closeItem(r, tolerate, more);
    }
    // After a match rule, an item that is not CASE has not been consumed and more is still true,
    // so parseItems goes on to read it as the hot key.
    return 0;
}

// An item that must be empty or one of the words; with OPTION 38 anything
// else is skipped, otherwise 875.
int unexpectedItem(Reader& r, const FieldsConfig& config)
{
    r.skipBlanks();
    if (r.itemEnd())
        return 0;
    if (config.option38 == 0)
        return ERR_UNRECOGNIZED_FIELD_DATA;
    r.skipToItemEnd();
    return 0;
}

// Findings that concern the whole request and have no place in the record; compileFieldSpecs folds
// them into its result.
struct SpecOutcome {
    bool cursor = false;
    bool tabStops = false;
};

// The items after the format part. The reader stands after the format part.
int parseItems(Reader& r, const FieldCompileContext& context, FieldRecord& f, SpecOutcome& outcome)
{
    const FieldsConfig& config = *context.config;
    const bool tolerate = config.option38 != 0;
    bool more = false;
    if (int error = closeItem(r, tolerate, more))
        return error;

    const bool gridFamily =
        (f.controlFlags & (controlflag::GRID | controlflag::LIST | controlflag::COMBO | controlflag::COMPONENT)) != 0;
    bool attributeItem = true;
    // An item without an operation is not consumed, so it is read as the attribute text below.
    // After an operation other than HEADERS the attribute item is left out, and the next item is
    // the selection or hot key.
    if (more && gridFamily) {
        r.skipBlanks();
        if (parseOperation(r, f)) {
            attributeItem = f.gridOperation == GRIDOP_HEADERS;
            if (int error = closeItem(r, tolerate, more))
                return error;
        }
    }

    const AttributeSettings settings = terminalAttributeSettings(config);
    ParsedAttributes parsed;
    const char* cursor = r.here();
    if (attributeItem && more) {
        if (int error = parseAttributeText(cursor, r.end(), f.window.defaultAttribute, settings, context.names, parsed))
            return error;
        // The attribute parser moves a raw pointer, which is turned back into a reader position so
        // that the following items continue behind it.
        r.pos = static_cast<std::size_t>(cursor - r.text.data());
        if (int error = closeItem(r, tolerate, more))
            return error;
    } else {
        // An empty range is parsed when there is no attribute item, so the record's attribute is
        // filled from the window's default by the same code.
        const char* none = r.here();
        parseAttributeText(none, none, f.window.defaultAttribute, settings, context.names, parsed);
    }
    f.attribute = parsed.entry;
    f.fieldFlags |= parsed.fieldFlags;
    f.controlFlags |= parsed.controlFlags;
    // The position is 0-based: with a length of 10, position 9 passes the test below and 10 is
    // refused. Radio buttons are exempt.
    f.startPosition = parsed.startPosition;
    outcome.cursor = parsed.cursor;
    outcome.tabStops = parsed.tabStops;
    // A field whose length comes from its variable is checked when it is bound.
    if (f.startPosition >= 0 && f.datalen > 0 && f.startPosition >= f.datalen &&
        !(f.controlFlags & controlflag::RADIO))
        return ERR_CURSOR_BEYOND_FIELD;

    if (f.controlFlags & (controlflag::SEARCH | controlflag::FILTER)) {
        if (int error = parseSearchItems(r, config, f, more))
            return error;
    }

    // Remembers whether the item was a selection. If so, the next item may still hold the hot key;
    // if not, the hot key had its turn already and only a keyword or an empty item may follow.
    bool afterSelection = false;
    if (more) {
        bool matched = false;
        if (gridFamily) {
            if (int error = parseSelection(r, f, matched))
                return error;
            afterSelection = matched;
        }
        if (!matched) {
            if (int error = parseHotKey(r, config, f))
                return error;
        }
        if (int error = closeItem(r, tolerate, more))
            return error;
    }
    if (more) {
        r.skipBlanks();
        int error = 0;
        if (r.keyword("DISPLAYED_ORDER"))
            f.fieldFlags |= fieldflag::DISPLAYED_ORDER;
        else if (r.keyword("NOWAIT"))
            f.fieldFlags |= fieldflag::NOWAIT;
        else if (afterSelection)
            error = parseHotKey(r, config, f);
        else
            error = unexpectedItem(r, config);
        if (error == 0)
            error = closeItem(r, tolerate, more);
        if (error)
            return error;
    }
    if (more) {
        r.skipBlanks();
        if (r.keyword("NOWAIT"))
            f.fieldFlags |= fieldflag::NOWAIT;
        else if (int error = unexpectedItem(r, config))
            return error;
        if (int error = closeItem(r, tolerate, more))
            return error;
    }
    if (more) {
        if (!tolerate)
            return ERR_UNRECOGNIZED_FIELD_DATA;
        // With option 38, surplus items are skipped up to the ";", so the next field in the same
        // text still starts at the right place.
        r.skipToSpecEnd();
    }
    return 0;
}

// One whole specification at the reader into f.
int compileOne(Reader& r, const FieldCompileContext& context, FieldRecord& f, SpecOutcome& outcome)
{
    const FieldsConfig& config = *context.config;
    std::int32_t windowNumber = -1;
    float row = 0, column = 0;
    if (int error = parsePosition(r, windowNumber, row, column))
        return error;
    // The record starts with a copy of the current window, and the lookup runs only when "#" names
    // a different one. Without a lookup function, another window's number is an error.
    f.window = context.window;
    if (windowNumber >= 0 && windowNumber != context.window.number) {
        if (context.findWindow == nullptr ||
            !context.findWindow(context.findWindowContext, windowNumber, f.window))
            return ERR_BAD_FIELD_WINDOW;
    }
    const FieldWindow& w = f.window;
    // On a button row the limit is the number of button rows, and neither the column nor the
    // field's extent is tested against the window.
    if (context.buttonRowMode) {
        if (row >= static_cast<float>(context.buttonRows))
            return ERR_INVALID_FIELD_ROW;
    } else {
        if (row > static_cast<float>(w.rows - 1))
            return ERR_INVALID_FIELD_ROW;
        if (column > static_cast<float>(w.columns))
            return ERR_INVALID_FIELD_COLUMN;
    }
    if (r.peek() != ',')
        return ERR_COMMA_MISSING;
    ++r.pos;
    f.row = row;
    f.column = column;

    if (int error = parseFieldFormat(r, config, f))
        return error;
    if (!context.buttonRowMode) {
        // The end is tested as a running cell count, so a field may continue on the next row but
        // not pass the window's last cell. With 24 rows of 80 cells, row 23, column 70 and width
        // 10 end at 1920 and fit; width 11 gives 1921 and is refused. The test needs the width, so
        // it follows the format.
        const double cells = static_cast<double>(w.rows) * w.columns;
        if (static_cast<double>(f.row) * w.columns + f.column + f.width > cells)
            return ERR_INVALID_FIELD_COLUMN;
    }
    return parseItems(r, context, f, outcome);
}

} // namespace

AttributeSettings terminalAttributeSettings(const FieldsConfig& config)
{
    // The terminal differs from the shared settings in these two points; every attribute text
    // parsed in this unit goes through here so that they agree.
    AttributeSettings s = attributeSettingsFrom(config);
    s.clearIntensity = true;
    s.unknownNameMergesDefault = false;
    return s;
}

int compileFieldSpecs(const FieldCompileContext& context, const std::vector<std::string>& specs,
                      std::size_t fieldLimit, std::vector<FieldRecord>& fields, FieldsState& state,
                      FieldCompileResult& result)
{
    // The count is raised after each finished field, so on an error it tells how many fields were
    // compiled before the failing one. New records are appended to the caller's vector, while the
    // limit, the count and cursorField start from zero for this call.
    state.fieldCount = 0;
    result = FieldCompileResult{};
    std::size_t compiled = 0;
    for (const std::string& element : specs) {
        Reader r{element};
        for (;;) {
            // Reaching the limit is not an error: the remaining text is neither read nor checked.
            if (compiled >= fieldLimit)
                return 0;
            r.skipBlanks();
            // This ends the whole list and not just this element. A blank second element, or a ";"
            // at the end of the first, means that later elements are not read.
            if (r.atEnd())
                return 0;  // a blank element or rest ends the list
            FieldRecord f;
            SpecOutcome outcome;
            if (int error = compileOne(r, context, f, outcome))
                return error;
            if (f.isProtected()) {
                // A protected field keeps neither its drop-down flag nor a hot key, even when the
                // specification gives them.
                f.controlFlags &= ~controlflag::DROP_DOWN;
                f.hotKey = 0;
                ++result.protectedCount;
            }
            // When several fields ask for the cursor, the last one wins.
            if (outcome.cursor)
                result.cursorField = static_cast<std::int32_t>(compiled);
            result.tabStops = result.tabStops || outcome.tabStops;
            fields.push_back(std::move(f));
            ++compiled;
            state.fieldCount = static_cast<std::int32_t>(compiled);
            if (r.peek() != ';')
                break;
            ++r.pos;
        }
    }
    return 0;
}

int compileFieldSpec(const FieldCompileContext& context, FieldRecord& field, std::string_view text)
{
    // The text begins at the format part, so no position is parsed or tested. The caller must have
    // set the record's window, because parseItems takes the default attribute from it, and flags
    // are added to those the record already carries.
    Reader r{text};
    if (int error = parseFieldFormat(r, *context.config, field))
        return error;
    SpecOutcome outcome;
    return parseItems(r, context, field, outcome);
}

int parseAttributeSpecs(const FieldCompileContext& context, const std::vector<std::string>& texts,
                        std::size_t limit, std::vector<AttributeEntry>& entries)
{
    const FieldsConfig& config = *context.config;
    const AttributeSettings settings = terminalAttributeSettings(config);
    const AttributeEntry& normal = config.letterAttributes[6];  // SCREEN N
    for (const std::string& element : texts) {
        const char* cursor = element.data();
        const char* end = cursor + element.size();
        for (;;) {
            // The limit counts entries already in the vector as well, unlike the field limit of
            // compileFieldSpecs.
            if (entries.size() >= limit)
                return 0;
            ParsedAttributes parsed;
            // An empty text is parsed too and adds one entry, which keeps later entries in step
            // with their fields. A text ending in ";" therefore adds a further entry for the empty
            // part behind it, where compileFieldSpecs would stop.
            if (int error = parseAttributeText(cursor, end, normal, settings, context.names, parsed))
                return error;
            entries.push_back(parsed.entry);
            while (cursor < end && *cursor != ';')
                ++cursor;  // a "," ends the text's own part
            if (cursor >= end)
                break;
            ++cursor;
        }
    }
    return 0;
}

int parseAttributeString(const FieldCompileContext& context, const AttributeEntry& defaultEntry,
                         std::string_view text, ParsedAttributes& out)
{
    // The pointer is local, so the caller does not learn where parsing stopped or whether text was
    // left over.
    const char* cursor = text.data();
    return parseAttributeText(cursor, text.data() + text.size(), defaultEntry,
                              terminalAttributeSettings(*context.config), context.names, out);
}

int parseFieldPositionText(std::string_view text, std::int32_t& window, float& row, float& column)
{
    Reader r{text};
    // Text after the column is neither checked nor reported, since parsePosition leaves the
    // separator to its caller.
    return parsePosition(r, window, row, column);
}

} // namespace zq::term
