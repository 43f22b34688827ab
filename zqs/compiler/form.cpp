/*
 * Compiles the text of a FORM statement into a compact byte string and reads such strings back
 * item by item. One FormCompiler pass turns each item into a code byte with its repeat count and
 * operands, and collects the numeric variables used as counts or lengths into a list placed before
 * the items. The pass serves a program line, where unknown names may be created and the result is
 * kept as a string literal, and a running program, where names are only looked up. Readers call
 * readFormHeader first, then readFormItem from itemsOffset on, passing each returned offset to the
 * next call.
 */
#include "zqs/compiler/form.h"

#include "zqs/compiler/expr.h"
#include "zqs/runtime/common.h"
#include "zqs/runtime/pcb.h"

#include "zqs/shared/dates.h"
#include "zqs/shared/errnums.h"
#include "zqs/shared/numfmt.h"

#include <cctype>
#include <cstring>

namespace zq {

namespace {

// A digit after the value has reached COUNT_DIGIT_LIMIT is refused; and a
// count must fit its two bytes without taking the "from a variable" mark.
constexpr int COUNT_DIGIT_LIMIT = 32767;
constexpr int MAX_COUNT = 0xFFFE;
constexpr int MAX_NUMERIC_LENGTH = 126;
constexpr int MAX_BINARY_LENGTH = 4;
constexpr int MAX_BYTE_OPERAND = 255;
constexpr int MAX_EXPONENT_DIGITS = 15;
constexpr double DATE_SAMPLE_DAY = 38622;   // 28 September 2005: longest names

// parseCount results besides a number.
constexpr int COUNT_VARIABLE = -1;
// Of the three failures, countAt gives only COUNT_UNKNOWN its own error; the other two become a
// syntax error at the operand.
constexpr int COUNT_UNKNOWN = -2;
constexpr int COUNT_BAD = -3;
constexpr int COUNT_NOT_NAME = -4;

// The item keywords in the order they are tried. A keyword whose entry has
// needsEnd set must be followed by a blank, ",", ")" or the end.
struct Keyword {
    const char* text;
    int code;
    // A keyword with this unset carries its blank or bracket in text, so "POS" needs the blank
    // after it, while "X" may stand last in the statement.
    bool needsEnd;
};
constexpr Keyword KEYWORDS[] = {
    {"POS ", FORM_POS, false}, {"CC ", FORM_CC, false},   {"CR ", FORM_CR, false},
    {"N ", FORM_N, false},     {"ZD ", FORM_ZD, false},   {"PD ", FORM_PD, false},
    {"G ", FORM_G, false},     {"NZ ", FORM_NZ, false},   {"GZ ", FORM_GZ, false},
    {"GF ", FORM_GF, false},   {"B ", FORM_B, false},     {"BL ", FORM_BL, false},
    {"BH ", FORM_BH, false},   {"DATE(", FORM_DATE, false}, {"PIC(", FORM_PIC, false},
    {"'", FORM_LITERAL, false}, {"\"", FORM_LITERAL, false}, {"(", FORM_GROUP_OPEN, false},
    {")", FORM_GROUP_CLOSE, false}, {"SKIP", FORM_SKIP, true}, {"DT", FORM_DT, true},
    {"DH", FORM_DH, true},     {"DL", FORM_DL, true},     {"V", FORM_V, true},
    {"C", FORM_C, true},       {"X", FORM_X, true},       {"D", FORM_D, true},
    {"S", FORM_S, true},       {"L", FORM_L, true},
};

// Tests ranges of the FORM_ codes, so it depends on their numeric order: renumbering or inserting
// a code can change the answer. The result decides whether the compiled form gets the "_" mark
// that formHasNoData looks for.
bool transfersData(int code)
{
    return code == FORM_PIC || (code >= FORM_V && code <= FORM_CR) || code >= FORM_GF;
}

// The cast matters: isalpha and isalnum are undefined for negative values, which a plain char
// above 127 can have.
bool isNameStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool isNameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Works for one text only: run does not reset the position, the item area or the flags, so
// compileFormSpec builds a new object for each call.
class FormCompiler {
public:
    FormCompiler(char* text, int length, bool program, FormNameResolver* names)
        : t_(text), len_(length), program_(program), names_(names)
    {
    }

    int run(CompiledForm& dest);

private:
    // Negative result for a syntax error at position p (at least 1 accepted).
    static int syntax(int p) { return -(p > 0 ? p : 1); }

    void skipBlanks()
    {
        while (p_ < len_ && t_[p_] == ' ')
            ++p_;
    }
    int parseCount(int start, int end);
    int countAt(int start, int end, int* count);
    void takeOperand(int* start, int* end);
    bool parseNumber(int start, int end, int* value) const;
    int operandEnd(int from) const;
    void trim(int* start, int* end) const;
    bool emit(int byte);
    bool emitCount(int code, int count);   // count >= 0, or COUNT_VARIABLE
    int compileItem();

    char* t_;
    int len_;
    int p_ = 0;
    bool program_;
    FormNameResolver* names_;
    // Items are gathered apart from the result because the variable list stands before them, and
    // its size is known only when the last item has been read.
    std::uint8_t items_[FORM_ITEM_AREA];
    int itemLength_ = 0;
    // Stays set once an item byte did not fit. Callers of emit may therefore ignore its result, as
    // run checks this flag before it uses anything.
    bool tooLong_ = false;
    // Numbers in the order of use, the repeat of an item before its length. A name used twice
    // takes two places, since the items hold no index into this list.
    std::uint16_t variables_[MAX_FORM_VARIABLES];
    int variableCount_ = 0;
    bool groupOpen_ = false;
    bool anyData_ = false;
};

bool FormCompiler::emit(int byte)
{
    if (itemLength_ >= FORM_ITEM_AREA) {
        tooLong_ = true;
        return false;
    }
    items_[itemLength_++] = static_cast<std::uint8_t>(byte);
    return true;
}

// Packs the code into the low six bits and the count mode into the top two. A count of 1 needs no
// further byte, 0 and 2 to 255 take one, and larger counts take two, low byte first: 300 is
// written as 44, 1.
bool FormCompiler::emitCount(int code, int count)
{
    if (count == COUNT_VARIABLE)
        return emit(code | (FORM_COUNT_VARIABLE << 6));
    if (count == 1)
        return emit(code | (FORM_COUNT_ONE << 6));
    if (count <= 0xFF)
        return emit(code | (FORM_COUNT_BYTE << 6)) && emit(count);
    return emit(code | (FORM_COUNT_WORD << 6)) && emit(count & 0xFF) && emit(count >> 8);
}

void FormCompiler::trim(int* start, int* end) const
{
    while (*start < *end && t_[*start] == ' ')
        ++*start;
    while (*end > *start && t_[*end - 1] == ' ')
        --*end;
}

// An operand runs to the next "," or ")" or the end.
int FormCompiler::operandEnd(int from) const
{
    int q = from;
    while (q < len_ && t_[q] != ',' && t_[q] != ')')
        ++q;
    return q;
}

// A decimal number; blanks inside are ignored. False for anything else.
bool FormCompiler::parseNumber(int start, int end, int* value) const
{
    int v = 0;
    bool any = false;
    // The limit is tested before each digit, so v cannot overflow: it is at most 32766 * 10 + 9.
    // For "65534" v is 6553 before the last digit and the result passes; "65535" gets through the
    // loop but fails the MAX_COUNT test.
    for (int i = start; i < end; ++i) {
        char c = t_[i];
        if (c == ' ')
            continue;
        if (c < '0' || c > '9' || v >= COUNT_DIGIT_LIMIT)
            return false;
        v = v * 10 + (c - '0');
        any = true;
    }
    *value = v;
    // An operand without digits fails here, which is how "N 8." and "N .2" are refused.
    return any && v <= MAX_COUNT;
}

// A count or length: a number, or a variable name that joins the FORM
// variable list.
int FormCompiler::parseCount(int start, int end)
{
    trim(&start, &end);
    if (start >= end)
        return COUNT_BAD;
    if (t_[start] >= '0' && t_[start] <= '9') {
        int v = 0;
        return parseNumber(start, end, &v) ? v : COUNT_BAD;
    }
    if (!isNameStart(t_[start]))
        return COUNT_NOT_NAME;
    int q = start;
    while (q < end && isNameChar(t_[q]))
        ++q;
    // The name must fill the whole operand. "$" is not a name character, so a string variable ends
    // here too.
    if (q != end)
        return COUNT_NOT_NAME;
    if (variableCount_ >= MAX_FORM_VARIABLES)
        return COUNT_BAD;
    std::string_view name(t_ + start, static_cast<std::size_t>(end - start));
    int number = names_ != nullptr ? names_->numericVariable(name, program_) : 0;
    // Number 0 means the name is absent. While a program runs this is an undefined variable; on a
    // program line the resolver creates absent names, so 0 is treated there like any other bad
    // number.
    if (number == 0 && !program_)
        return COUNT_UNKNOWN;
    if (number <= 0 || number > 0xFFFF)
        return COUNT_BAD;
    // The number has to fit the two bytes it gets in the compiled form, hence the range test
    // above.
    variables_[variableCount_++] = static_cast<std::uint16_t>(number);
    return COUNT_VARIABLE;
}

// A count or length between start and end: 0 with *count (a number or
// COUNT_VARIABLE), or the result run() returns.
int FormCompiler::countAt(int start, int end, int* count)
{
    *count = parseCount(start, end);
    if (*count == COUNT_UNKNOWN)
        return ERR_UNDEFINED_VARIABLE;
    if (*count < 0 && *count != COUNT_VARIABLE)
        return syntax(start);
    return 0;
}

// The operand after p_ without its blanks; p_ moves to its "," or ")".
void FormCompiler::takeOperand(int* start, int* end)
{
    int stop = operandEnd(p_);
    *start = p_;
    *end = stop;
    trim(start, end);
    // The separator itself is not consumed; run needs to see the "," or ")" to decide how the list
    // goes on.
    p_ = stop;
}

// One item at p_ (blanks skipped). 0, or a result for run() to return.
int FormCompiler::compileItem()
{
    int itemStart = p_;
    // Optional repeat factor "n*".
    int repeat = 1;
    bool haveRepeat = false;
    {
        int q = p_;
        // Looks ahead over name characters and blanks only, so a "*" inside a literal or a picture
        // is not taken for a repeat: the quote or the "(" stops the scan first. Without a "*" p_
        // stays put and the same characters are read as a keyword.
        while (q < len_ && (isNameChar(t_[q]) || t_[q] == ' '))
            ++q;
        if (q < len_ && t_[q] == '*' && q > p_) {
            if (int r = countAt(p_, q, &repeat))
                return r;
            haveRepeat = true;
            p_ = q + 1;
            skipBlanks();
        }
    }

    const Keyword* kw = nullptr;
    for (const Keyword& k : KEYWORDS) {
        int n = static_cast<int>(std::strlen(k.text));
        if (len_ - p_ < n || std::memcmp(t_ + p_, k.text, static_cast<std::size_t>(n)) != 0)
            continue;
        if (k.needsEnd && p_ + n < len_) {
            char next = t_[p_ + n];
            if (next != ' ' && next != ',' && next != ')')
                continue;
        }
        kw = &k;
        p_ += n;
        break;
    }
    // After a repeat factor the error points behind the "*": "FORM 3*Q" gives -7, the offset of Q.
    if (kw == nullptr)
        return syntax(p_ > itemStart ? p_ : itemStart);
    int code = kw->code;
    int keywordEnd = p_;

    int s = 0, e = 0;
    switch (code) {
    case FORM_POS:
    case FORM_X:
    case FORM_SKIP: {
        // The operand is the count, 1 when absent.
        if (haveRepeat)
            return syntax(itemStart);
        int count = 1;
        takeOperand(&s, &e);
        if (s < e) {
            if (int r = countAt(s, e, &count))
                return r;
        }
        // A failed emit needs no test here, because run looks at tooLong_ after each item.
        emitCount(code, count);
        return 0;
    }
    case FORM_GROUP_OPEN:
        // Groups do not nest: groupOpen_ is a single flag, so a second "(" before the ")" is an
        // error at that bracket.
        if (groupOpen_)
            return syntax(keywordEnd - 1);
        groupOpen_ = true;
        emitCount(code, repeat);
        return 1;   // the next item follows without a separator
    // Reached when ")" stands where an item is expected, as in "()" or after a comma. The usual
    // ")" behind an item is handled in run.
    case FORM_GROUP_CLOSE:
        if (!groupOpen_ || haveRepeat)
            return syntax(keywordEnd - 1);
        groupOpen_ = false;
        emitCount(code, 1);
        return 0;
    default: break;
    }

    // Returning 0 is enough, since run tests tooLong_ before it looks at the result.
    if (!emitCount(code, repeat))
        return 0;
    if (transfersData(code))
        anyData_ = true;

    switch (code) {
    case FORM_LITERAL: {
        char quote = kw->text[0];
        int lengthAt = itemLength_;
        // Holds the place of the length, which is filled in once the closing quote is found.
        emit(0);
        int n = 0;
        for (;;) {
            if (p_ >= len_)
                return syntax(itemStart);
            char c = t_[p_++];
            if (c == quote) {
                // A doubled quote stands for one quote character, so 'it''s' stores four bytes.
                // The other kind of quote needs no doubling.
                if (p_ < len_ && t_[p_] == quote)
                    ++p_;
                else
                    break;
            }
            if (++n > MAX_BYTE_OPERAND)
                return syntax(itemStart);
            emit(static_cast<unsigned char>(c));
        }
        // When the area was already full, the length byte was never stored and lengthAt would be
        // one past the end of items_.
        if (lengthAt < itemLength_)
            items_[lengthAt] = static_cast<std::uint8_t>(n);
        return 0;
    }
    case FORM_PIC:
    case FORM_DATE: {
        int start = p_;
        // Counts nested brackets, so a picture or date mask may contain balanced pairs; the ")"
        // that brings the depth to 0 ends it.
        int depth = 1;
        while (p_ < len_) {
            if (t_[p_] == '(')
                ++depth;
            else if (t_[p_] == ')' && --depth == 0)
                break;
            ++p_;
        }
        if (p_ >= len_)
            return syntax(start);
        int end = p_++;
        int n = end - start;
        if (n < 1)
            return syntax(start);
        if (code == FORM_PIC) {
            if (n > MAX_BYTE_OPERAND)
                return syntax(start);
            std::string_view pic(t_ + start, static_cast<std::size_t>(n));
            PictureShape shape = pictureShape(pic);
            int decimals = shape.decimals;
            // With an exponent both digit counts share the one decimals byte, which is why each is
            // limited to 15: 3 integer digits and 2 decimals give 3 * 16 + 2 = 50. Without an
            // exponent the byte is the plain number of decimals.
            if (shape.exponentCarets > 0) {
                if (shape.integerDigits > MAX_EXPONENT_DIGITS || shape.decimals > MAX_EXPONENT_DIGITS)
                    return syntax(start);
                decimals = shape.integerDigits * 16 + shape.decimals;
            }
            if (decimals > MAX_BYTE_OPERAND)
                return syntax(start);
            emit(n);
            emit(decimals);
            for (int i = start; i < end; ++i)
                emit(static_cast<unsigned char>(t_[i]));
            return 0;
        }
        char mask[DATE_PICTURE_SIZE];
        if (normalizeDateFormat(t_ + start, n, mask) != 0)
            return syntax(start);
        char sample[DATE_PICTURE_SIZE * 8];
        DateFormatTarget target;
        target.cursor = sample;
        target.end = sample + sizeof sample;
        DateSettings defaults;
        // The length of the sample day's text is stored in front of the mask, so a reader gets a
        // length for the date without formatting one.
        if (formatDateString(defaults, target, DATE_SAMPLE_DAY, mask) != 0)
            return syntax(start);
        int sampleLength = static_cast<int>(target.cursor - sample);
        int maskLength = static_cast<int>(std::strlen(mask));
        if (sampleLength < 1 || sampleLength > MAX_BYTE_OPERAND || maskLength + 1 > MAX_BYTE_OPERAND)
            return syntax(start);
        emit(sampleLength);
        // The stored size includes the zero byte written after the mask; readFormItem relies on
        // that byte being there.
        emit(maskLength + 1);
        for (int i = 0; i < maskLength; ++i)
            emit(static_cast<unsigned char>(mask[i]));
        emit(0);
        return 0;
    }
    case FORM_V:
    case FORM_C:
    case FORM_CC:
    case FORM_CR: {
        // Length 0 stands for no operand, so "C" and "C 0" compile to the same bytes.
        int length = 0;
        takeOperand(&s, &e);
        if (s < e) {
            if (int r = countAt(s, e, &length))
                return r;
            // COUNT_VARIABLE is negative and must not reach the two-byte split below, so the
            // stored mark replaces it. MAX_COUNT keeps typed lengths away from the mark.
            if (length == COUNT_VARIABLE)
                length = FORM_LENGTH_FROM_VARIABLE;
        }
        emit(length & 0xFF);
        emit(length >> 8);
        return 0;
    }
    case FORM_GF:
    case FORM_GZ:
    case FORM_NZ:
    case FORM_N:
    case FORM_G:
    case FORM_PD:
    case FORM_ZD: {
        takeOperand(&s, &e);
        int dot = s;
        while (dot < e && t_[dot] != '.')
            ++dot;
        int length = 0, decimals = 0;
        // Uses parseNumber rather than countAt, so lengths of these numeric items must be digits
        // and cannot come from a variable. "N 8.2" stores 8 and 2; without a dot the decimals are
        // 0.
        if (!parseNumber(s, dot, &length) || length < 1 || length > MAX_NUMERIC_LENGTH)
            return syntax(s);
        if (dot < e) {
            // GF takes no decimals, so any dot is an error there. Its decimals byte is still
            // written, which gives all seven codes the same layout.
            if (code == FORM_GF || !parseNumber(dot + 1, e, &decimals) ||
                decimals > MAX_NUMERIC_LENGTH)
                return syntax(dot);
        }
        emit(length);
        emit(decimals);
        return 0;
    }
    case FORM_B:
    case FORM_BL:
    case FORM_BH: {
        takeOperand(&s, &e);
        int length = 0;
        if (!parseNumber(s, e, &length) || length < 1 || length > MAX_BINARY_LENGTH)
            return syntax(s);
        emit(length);
        return 0;
    }
    case FORM_L:
    case FORM_D:
    case FORM_S:
    case FORM_DT:
    case FORM_DH:
    case FORM_DL: {
        takeOperand(&s, &e);
        int size = 0;
        bool given = s < e;
        if (given && !parseNumber(s, e, &size))
            return syntax(s);
        // The date and time sizes may be 3 or 4, and the size is stored even when it is the
        // default.
        if (code == FORM_DT || code == FORM_DH || code == FORM_DL) {
            if (!given)
                size = 3;
            if (size != 3 && size != 4)
                return syntax(s);
            emit(size);
            return 0;
        }
        // These sizes are fixed by the keyword. An operand may only repeat the fixed size and
        // nothing is stored, so "D" and "D 8" compile alike.
        int expected = code == FORM_L ? 9 : code == FORM_D ? 8 : 4;
        if (given && size != expected)
            return syntax(s);
        return 0;
    }
    default: return syntax(itemStart);
    }
}

// Returns 0 or an error, with dest.length left at 0 on every error. A syntax error is the negated
// offset in the text, and offset 0 is reported as -1 so that it cannot be mistaken for success.
int FormCompiler::run(CompiledForm& dest)
{
    dest.length = 0;
    while (p_ < len_ && static_cast<unsigned char>(t_[p_]) <= ' ')
        ++p_;
    bool quoted = false;
    char quote = 0;
    // Raises everything outside quotes to upper case, in the caller's own buffer, because keywords
    // are matched and names looked up in upper case. A doubled quote closes and reopens the quoted
    // part at once, so the text after it keeps its case.
    for (int i = p_; i < len_; ++i) {
        char c = t_[i];
        if (quoted) {
            if (c == quote)
                quoted = false;
        } else if (c == '\'' || c == '"') {
            quoted = true;
            quote = c;
        } else {
            t_[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
    }
    if (len_ - p_ < 5 || std::memcmp(t_ + p_, "FORM ", 5) != 0)
        return syntax(p_);
    p_ += 5;

    for (;;) {
        skipBlanks();
        // Also catches a comma or "(" at the very end, since an item must follow either.
        if (p_ >= len_)
            return syntax(p_);
        int r = compileItem();
        // Tested before r, so running out of room takes precedence over a syntax error in the same
        // item.
        if (tooLong_)
            return ERR_STATEMENT_TOO_LONG;
        if (r == 1)
            continue;   // after "(" the next item follows directly
        if (r != 0)
            return r;
        skipBlanks();
        // As groups do not nest, a second ")" in a row finds groupOpen_ cleared and is refused.
        while (p_ < len_ && t_[p_] == ')') {
            if (!groupOpen_)
                return syntax(p_);
            groupOpen_ = false;
            emitCount(FORM_GROUP_CLOSE, 1);
            ++p_;
            skipBlanks();
        }
        if (tooLong_)
            return ERR_STATEMENT_TOO_LONG;
        if (p_ >= len_)
            break;
        if (t_[p_] != ',')
            return syntax(p_);
        ++p_;
    }
    if (groupOpen_)
        return ERR_MISSING_PARENTHESIS;

    // Adds up the layout: the variable count, two bytes for each variable, a zero byte if there
    // are variables, "^@", the items, "_" if no item transfers data, and a closing zero. "FORM C
    // 5" gives 1 + 0 + 0 + 2 + 3 + 0 + 1 = 7. It is compared with the limit before a byte of dest
    // is written.
    int total = 1 + 2 * variableCount_ + (variableCount_ > 0 ? 1 : 0) + 2 + itemLength_ +
                (anyData_ ? 0 : 1) + 1;
    if (total > MAX_COMPILED_FORM)
        return ERR_STATEMENT_TOO_LONG;
    std::uint8_t* out = dest.bytes;
    int n = 0;
    out[n++] = static_cast<std::uint8_t>(variableCount_);
    for (int i = 0; i < variableCount_; ++i) {
        out[n++] = static_cast<std::uint8_t>(variables_[i] & 0xFF);
        out[n++] = static_cast<std::uint8_t>(variables_[i] >> 8);
    }
    // readFormHeader allows for this byte with the same rule, so the two must change together.
    if (variableCount_ > 0)
        out[n++] = 0;
    out[n++] = '^';
    out[n++] = '@';
    std::memcpy(out + n, items_, static_cast<std::size_t>(itemLength_));
    n += itemLength_;
    if (!anyData_)
        out[n++] = '_';
    out[n++] = 0;
    dest.length = n;
    return n == total ? 0 : ERR_STATEMENT_TOO_LONG;
}

// Only such entries can serve as a count or length; strings, arrays, functions and literals are
// refused.
bool isNumericScalar(const DictEntry* e)
{
    return e != nullptr && !e->isString() && !e->isFunction() && !e->isLiteral() &&
           e->dimensions() == 0;
}

// Names of a program line being compiled.
class LineNames : public FormNameResolver {
public:
    explicit LineNames(CompileContext& ctx) : ctx_(ctx) {}

    int numericVariable(std::string_view name, bool create) override
    {
        // -1 means the name cannot be used and becomes a syntax error in parseCount, unless
        // failure holds a more exact reason.
        if (name.size() > static_cast<std::size_t>(MAX_NAME_LENGTH))
            return -1;
        int number = 0;
        DictEntry* e = nullptr;
        findDictEntry(ctx_, name, number, e);
        if (number != 0)
            return isNumericScalar(e) ? number : -1;
        if (!create)
            return 0;
        // Under the DIMONLY directive a numbered line may not bring in a new variable through a
        // FORM.
        if (ctx_.dimOnly && ctx_.numberedLine) {
            failure = ERR_RESERVED_NAME;
            return -1;
        }
        // The entry joins the line's list at once, so a later use of the name in the same FORM
        // finds it instead of creating another.
        e = newDictEntry(ctx_, DICT_ENTRY_SIZE, name, number);
        if (e == nullptr) {
            failure = ERR_OUT_OF_MEMORY;
            return -1;
        }
        e->type = 0;
        return number;
    }

    // Keeps the real cause of a refusal, which would otherwise be lost when parseCount turns -1
    // into a syntax error.
    int failure = 0;

private:
    CompileContext& ctx_;
};

// Names of a running program; nothing is created.
class ProgramNames : public FormNameResolver {
public:
    explicit ProgramNames(PCB& pc) : pc_(pc) {}

    int numericVariable(std::string_view name, bool) override
    {
        int number = findDictName(pc_, name.data(), static_cast<int>(name.size()));
        // A name can have a number without an entry behind it, so the entry is checked before it
        // is read. An entry of the wrong kind also gives 0 and is reported as an undefined
        // variable.
        if (number == 0 || !pc_.dictEntryPointer.contains(number))
            return 0;
        return isNumericScalar(pc_.dictEntryPointer[number]) ? number : 0;
    }

private:
    PCB& pc_;
};

} // namespace

int compileFormClause(CompileContext& ctx, char* text, int length, int* literalNumber)
{
    *literalNumber = 0;
    LineNames names(ctx);
    CompiledForm form;
    int rc = compileFormSpec(text, length, form, true, &names);
    // Must come before the test of rc, which holds just a text position when the resolver refused
    // the name.
    if (names.failure != 0)
        return names.failure;
    if (rc != 0)
        return rc;
    // The length is passed explicitly because the compiled bytes contain zeros, which would cut a
    // C string short.
    std::string_view bytes(reinterpret_cast<const char*>(form.bytes),
                           static_cast<std::size_t>(form.length));
    if (stringLiteral(ctx, bytes, *literalNumber) != 0)
        return ERR_OUT_OF_MEMORY;
    return 0;
}

int compileFormText(PCB& pc, char* text, int length, CompiledForm& dest)
{
    ProgramNames names(pc);
    return compileFormSpec(text, length, dest, false, &names);
}

int compileFormSpec(char* text, int length, CompiledForm& dest, bool programFlag,
                    FormNameResolver* names)
{
    if (text == nullptr || length < 0) {
        dest.length = 0;
        return -1;
    }
    FormCompiler compiler(text, length, programFlag, names);
    return compiler.run(dest);
}

// Returns 0, or -1 when the bytes cannot be a compiled form. The shortest one has four bytes: a
// zero count, "^@" and the closing zero.
int readFormHeader(const std::uint8_t* form, int length, FormHeader& header)
{
    if (form == nullptr || length < 4)
        return -1;
    int n = form[0];
    if (n > MAX_FORM_VARIABLES)
        return -1;
    int at = 1 + 2 * n + (n > 0 ? 1 : 0);
    // As the marks lie behind the variable list, this bounds test also proves that the whole list
    // is within the form.
    if (at + 2 > length || form[at] != '^' || form[at + 1] != '@')
        return -1;
    header.variableCount = n;
    header.variablesOffset = 1;
    header.itemsOffset = at + 2;
    return 0;
}

// Has no length to check against, so header must come from a successful readFormHeader on the same
// bytes. An index outside the list gives 0.
int formVariable(const std::uint8_t* form, const FormHeader& header, int i)
{
    if (i < 0 || i >= header.variableCount)
        return 0;
    const std::uint8_t* p = form + header.variablesOffset + 2 * i;
    return p[0] | (p[1] << 8);
}

// Returns the offset of the next item, 0 at the end of the form, or -1 for bytes that do not fit
// the layout. 0 is free to mean the end because the header occupies offset 0. item.text points
// into form, so it is valid only as long as those bytes are.
int readFormItem(const std::uint8_t* form, int length, int offset, FormItem& item)
{
    item = FormItem{};
    if (offset < 0 || offset >= length)
        return -1;
    int b = form[offset];
    if (b == 0)
        return 0;
    // "_" ends the items only together with the closing zero; in any other place the byte is
    // decoded as an item.
    if (b == '_' && offset + 1 < length && form[offset + 1] == 0)
        return 0;
    int at = offset + 1;
    // Tests that n more bytes exist from the current position. It sees at by reference, so it
    // follows each step, and it must be called before the bytes are read.
    auto need = [&](int n) { return at + n <= length; };
    item.code = b & 0x3F;
    item.countMode = b >> 6;
    switch (item.countMode) {
    // Only the use of a variable is recorded, not which one. The caller has to keep count of the
    // variables used so far and fetch the number with formVariable.
    case FORM_COUNT_VARIABLE: item.count = 0; break;
    case FORM_COUNT_ONE: item.count = 1; break;
    case FORM_COUNT_BYTE:
        if (!need(1))
            return -1;
        item.count = form[at++];
        break;
    default:
        if (!need(2))
            return -1;
        item.count = form[at] | (form[at + 1] << 8);
        at += 2;
        break;
    }
    switch (item.code) {
    case FORM_POS:
    case FORM_X:
    case FORM_SKIP:
    case FORM_GROUP_OPEN:
    case FORM_GROUP_CLOSE:
    case FORM_L:
    case FORM_D:
    case FORM_S: break;
    case FORM_PIC:
        if (!need(2))
            return -1;
        item.length = form[at];
        // For a picture with an exponent this is still the packed value, such as 50 for 3 integer
        // digits and 2 decimals.
        item.decimals = form[at + 1];
        at += 2;
        if (!need(item.length))
            return -1;
        item.text = reinterpret_cast<const char*>(form + at);
        at += item.length;
        break;
    case FORM_LITERAL:
        if (!need(1))
            return -1;
        item.length = form[at++];
        if (!need(item.length))
            return -1;
        // Literal and picture texts have no zero at the end, so they must be read by item.length.
        item.text = reinterpret_cast<const char*>(form + at);
        at += item.length;
        break;
    case FORM_V:
    case FORM_C:
    case FORM_CC:
    case FORM_CR:
        if (!need(2))
            return -1;
        item.length = form[at] | (form[at + 1] << 8);
        item.lengthFromVariable = item.length == FORM_LENGTH_FROM_VARIABLE;
        at += 2;
        break;
    case FORM_GF:
    case FORM_GZ:
    case FORM_NZ:
    case FORM_N:
    case FORM_G:
    case FORM_PD:
    case FORM_ZD:
        if (!need(2))
            return -1;
        item.length = form[at];
        item.decimals = form[at + 1];
        at += 2;
        break;
    case FORM_B:
    case FORM_BL:
    case FORM_BH:
    case FORM_DT:
    case FORM_DH:
    case FORM_DL:
        if (!need(1))
            return -1;
        item.length = form[at++];
        break;
    case FORM_DATE: {
        if (!need(2))
            return -1;
        item.sampleLength = form[at];
        int maskBytes = form[at + 1];
        at += 2;
        // Checks for the zero byte at the end of the mask, so the text of this item can be used as
        // a C string.
        if (maskBytes < 1 || !need(maskBytes) || form[at + maskBytes - 1] != 0)
            return -1;
        item.text = reinterpret_cast<const char*>(form + at);
        item.length = maskBytes - 1;
        at += maskBytes;
        break;
    }
    default: return -1;
    }
    return at;
}

// True when the form ends with the "_" mark, as "FORM X 3" does. Malformed bytes give false.
bool formHasNoData(const std::uint8_t* form, int length)
{
    FormHeader header;
    if (readFormHeader(form, length, header) != 0)
        return false;
    int at = header.itemsOffset;
    FormItem item;
    // Walks item by item instead of searching for "_", since that byte can also occur inside a
    // literal, a picture or a count.
    for (;;) {
        int next = readFormItem(form, length, at, item);
        if (next < 0)
            return false;
        if (next == 0)
            return form[at] == '_';
        at = next;
    }
}

} // namespace zq
