/*
 * Converts between a program's values and the text a field's control holds, in both directions.
 * For output, formatFieldForDisplay builds the text by data type and format, and setControlData
 * fits it to the field's length. For input, readFieldFromDisplay parses the text, rounds numbers,
 * stores the value and writes the number back in its formatted form, so that the control shows
 * what was stored. FMT pictures have their own pair, mergeFmtField and readFmtField, which agree
 * on which picture positions hold data. FormatField answers separately which positions are fixed
 * literals that an editor has to step over.
 */
#include "zqs/termmodel/fieldformat.h"

#include "zqs/shared/errnums.h"
#include "zqs/shared/zqassert.h"
#include "zqs/termmodel/fielddates.h"
#include "zqs/termmodel/fieldspec.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace zq::term {

namespace {

// Working width for a number before it is fitted to its field, and the buffer size for a number
// stored into a string.
constexpr int FULL_NUMBER_WIDTH = 40;
constexpr int FULL_PRECISION_DECIMALS = 15;  // as many as a double carries
// Slightly more than a half, so that a decimal whose binary product falls just short of .5 still
// rounds up.
constexpr double ROUNDING_NUDGE = 0.50000001;

bool isFmtLetterPosition(char c)
{
    // strchr also finds the terminating NUL, so without the first test a NUL in a picture would
    // count as a letter.
    return c != '\0' && std::strchr("PpXxAaGg9R#Yy", c) != nullptr;
}

bool isProtectedPosition(char c)
{
    return c == 'P' || c == 'p';
}

bool allowsOverflow(const FieldFormatContext& context)
{
    return context.state->allowOverflow != 0;
}

void trimTrailingBlanks(std::string& s)
{
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
}

// A number in a field's decimal text form; the text, or false when it does
// not fit.
bool numberText(int type, double number, int decimals, int width, std::string_view picture,
                const NumberSettings& settings, std::string& out)
{
    // The width is checked first because the buffer below has a fixed size.
    if (width <= 0 || width > MAX_NUMERIC_FIELD)
        return false;
    char buffer[MAX_NUMERIC_FIELD + 1];
    const int n = numberToField(type, buffer, number, decimals, width, picture, settings, BYTE_ORDER_NATIVE);
    if (n <= 0)
        return false;
    out.assign(buffer, static_cast<std::size_t>(n));
    return true;
}

std::string withoutLeadingBlanks(std::string s)
{
    const std::size_t first = s.find_first_not_of(' ');
    // A text of blanks alone becomes empty.
    return first == std::string::npos ? std::string() : s.substr(first);
}

// The control's data from a text: blank-filled to datalen and cut to it;
// full-width fields keep datalen characters, others end at their last
// character above a blank.
void setControlData(const FieldRecord& f, std::string_view text, bool fullWidth, std::string& display)
{
    const std::size_t datalen = static_cast<std::size_t>(std::max(f.datalen, 0));
    display.assign(datalen, ' ');
    text.copy(display.data(), std::min(text.size(), datalen));
    // With a datalen of 10, "AB" is first padded to 10 characters; unless the field is full-width
    // it then shrinks to 2. Control characters at the end go as well, while the unsigned cast
    // keeps characters above 127 from comparing as negative.
    if (!fullWidth) {
        std::size_t length = std::min(text.size(), datalen);
        while (length > 0 && static_cast<unsigned char>(display[length - 1]) <= ' ')
            --length;
        display.resize(length);
    }
}

// A number's text into the control: a date is not full-width, N and G lose
// their leading blanks unless the field is.
void setNumberData(const FieldRecord& f, std::string text, std::string& display)
{
    bool fullWidth = f.controlType == CONTROL_LABEL || f.format == FORMAT_FMT;
    if ((f.format == FORMAT_N || f.format == FORMAT_G) && !fullWidth)
        text = withoutLeadingBlanks(text);
    setControlData(f, text, fullWidth, display);
}

void removeCarriageReturns(std::string& display)
{
    display.erase(std::remove(display.begin(), display.end(), '\r'), display.end());
}

bool isNumberFormat(std::int32_t format)
{
    return format == FORMAT_N || format == FORMAT_G || format == FORMAT_L;
}

int numberType(const FieldRecord& f)
{
    // Used both for showing and for reading, so a zero-filled number is parsed by the same rules
    // it was written with.
    return (f.controlFlags & controlflag::Z_TEXT) ? FORM_NZ : FORM_N;
}

// The text a number shows in the field; false when it does not fit.
bool formatNumberForField(const FieldRecord& f, double x, const NumberSettings& settings,
                          const DateSettings& dates, bool fullPrecisionText, std::string& text)
{
    switch (f.format) {
    case FORMAT_DATE:
        formatDateText(dates, x, f.picture, text);  // an invalid day shows its zeros
        return true;
    case FORMAT_FMT: {
        std::string digits;
        // For an FMT field, decimals is passed as the width of the digit string, and the number is
        // converted with no decimal places. The digits then fill the picture's letter positions
        // from the left.
        if (!numberText(FORM_NZ, x, 0, f.decimals, {}, settings, digits))
            return false;
        return mergeFmtField(f, digits, text) == 0;
    }
    case FORMAT_PIC:
        return numberText(FORM_PIC, x, f.decimals, f.datalen, f.picture, settings, text);
    default:
        break;
    }
    if (f.format == FORMAT_L || (f.format == FORMAT_G && (f.controlFlags & controlflag::FULL_PRECISION)))
        return formatFullNumber(f, x, false, settings, text);
    // Full precision ignores the field's decimals: the number is converted with -1 for them and up
    // to 15 rounding digits. The caller's settings stay unchanged because a copy is altered.
    if (fullPrecisionText) {
        NumberSettings full = settings;
        full.roundDecimals = FULL_PRECISION_DECIMALS;
        return numberText(FORM_FIXED, x, -1, f.datalen, {}, full, text);
    }
    return numberText(numberType(f), x, f.decimals, f.datalen, {}, settings, text);
}

// Letter-position indexes of the groups of a format: [start, end) pairs with
// whether the group zero-fills.
struct FmtGroup {
    // Counted in letter positions and not picture positions, so the indexes fit the text that
    // readFmtField collects without literals.
    std::size_t start = 0, end = 0;
    bool zeroFill = false;
};

// R or # opens a group and the letters after it extend it. "R99-#9" gives [0, 3) without zero fill
// and [3, 5) with it. Letters before the first R or #, or after a break, belong to no group.
std::vector<FmtGroup> fmtGroups(std::string_view format)
{
    std::vector<FmtGroup> groups;
    bool open = false;
    std::size_t letter = 0;
    for (char c : format) {
        if (!isFmtLetterPosition(c)) {
            // A literal ends the group but takes no index, as it has no character in the collected
            // text.
            open = false;
            continue;
        }
        if (c == 'R' || c == '#') {
            groups.push_back({letter, letter + 1, c == '#'});
            open = true;
        } else if (isProtectedPosition(c)) {
            // A protected position ends the group too, but still counts as a letter below, since
            // its character is part of the collected text.
            open = false;
        } else if (open) {
            groups.back().end = letter + 1;
        }
        ++letter;
    }
    return groups;
}

} // namespace

// The result points into the given value and owns nothing, so it is valid only while that value
// lives and its vectors keep their storage. An element out of range leaves the pointer null;
// output then treats it as an empty text or 0.
FieldDatum datumOf(WireValue& value, std::uint32_t element)
{
    FieldDatum d;
    d.isString = value.isString();
    if (d.isString) {
        if (element < value.strings.size())
            d.text = &value.strings[element];
        d.capacity = value.maxStringLength;
    } else if (element < value.numbers.size()) {
        d.number = &value.numbers[element];
    }
    return d;
}

// A separator or currency sign of 0 means not configured and leaves the default of NumberSettings
// in force.
NumberSettings fieldNumberSettings(const FieldsConfig& config, const FieldsState& state)
{
    NumberSettings s;
    if (config.separator2 != 0)
        s.decimalSeparator = static_cast<char>(config.separator2);
    if (config.separator1 != 0)
        s.thousandsSeparator = static_cast<char>(config.separator1);
    s.roundDecimals = config.roundingDigits;
    s.decimalRequired = config.decimalPoint == 1;
    s.s36Mode = isS36Mode(config);
    if (state.currencySign != 0)
        s.currencySymbol = static_cast<char>(state.currencySign);
    return s;
}

DateSettings fieldDateSettings(const FieldsConfig& config)
{
    DateSettings d;
    if (config.baseYear != 0)
        d.baseYear = config.baseYear;
    return d;
}

// Shows a number with as many decimals as it needs instead of the field's own count. It is
// converted at a generous width, loses its trailing zeros and is then cut to datalen. out is
// written only on success.
bool formatFullNumber(const FieldRecord& field, double number, bool keepBlanks, const NumberSettings& settings,
                      std::string& out)
{
    NumberSettings full = settings;
    full.roundDecimals = FULL_PRECISION_DECIMALS;
    std::string text;
    if (!numberText(FORM_N, number, -1, FULL_NUMBER_WIDTH, {}, full, text))
        return false;
    if (!keepBlanks)
        text = withoutLeadingBlanks(text);
    // Zeros are removed only behind a decimal separator, so "100" keeps its zeros, while "12.500"
    // becomes "12.5" and "12.000" becomes "12".
    if (text.find(settings.decimalSeparator) != std::string::npos) {
        while (!text.empty() && text.back() == '0')
            text.pop_back();
        if (!text.empty() && text.back() == settings.decimalSeparator)
            text.pop_back();
    }
    const std::size_t datalen = static_cast<std::size_t>(std::max(field.datalen, 0));
    if (text.size() > datalen) {
        // Only leading blanks may be cut. "  12.5" with a datalen of 4 loses two blanks and fits;
        // with a datalen of 3 the cut would take the digit 1, so the call fails.
        const std::size_t cut = text.size() - datalen;
        if (text.find_first_not_of(' ') < cut)
            return false;
        text.erase(0, cut);
    }
    out = std::move(text);
    return true;
}

// Puts the text's characters one by one into the picture's letter positions. "12345" in "999-99"
// gives "123-45", and a shorter text leaves blanks at the end.
int mergeFmtField(const FieldRecord& field, std::string_view text, std::string& display)
{
    display.clear();
    std::size_t next = 0;
    for (char c : field.picture) {
        if (isFmtLetterPosition(c))
            display.push_back(next < text.size() ? text[next++] : ' ');
        else
            display.push_back(c);
    }
    // Characters left over are an overflow, even if they are blanks. By then display already holds
    // the filled picture.
    return next < text.size() ? ERR_STRING_OVERFLOW_58 : 0;
}

// Collects the characters at letter positions, dropping the literals, then right-justifies each
// group. If that moved anything, the display is rewritten to match the returned text.
int readFmtField(const FieldRecord& field, std::string& display, std::uint32_t capacity, std::string& out)
{
    const std::string_view format = field.picture;
    ZQ_ASSERT(format.size() <= MAX_FMT_FORMAT);
    out.clear();
    bool anyTyped = false;
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (!isFmtLetterPosition(format[i]))
            continue;
        if (out.size() >= capacity)
            return ERR_STRING_OVERFLOW_58;
        // A display shorter than the picture reads as if it were padded with blanks.
        const char c = i < display.size() ? display[i] : ' ';
        out.push_back(c);
        // Protected text is returned but is no input. If nothing else is filled, the groups stay
        // as they are, so an untouched field does not turn into zeros.
        if (c != ' ' && !isProtectedPosition(format[i]))
            anyTyped = true;
    }
    if (!anyTyped)
        return 0;
    const std::string before = out;
    for (const FmtGroup& g : fmtGroups(format)) {
        std::string part = out.substr(g.start, g.end - g.start);
        // For an all-blank group, npos + 1 wraps to 0 and the whole group counts as blanks.
        const std::size_t blanks = part.size() - (part.find_last_not_of(' ') + 1);
        // "7  " becomes "  7", and with zero fill "007". An empty zero-filled group becomes all
        // zeros once some other position of the field has been typed in.
        part = std::string(blanks, ' ') + part.substr(0, part.size() - blanks);
        if (g.zeroFill)
            for (char& c : part) {
                if (c != ' ')
                    break;
                c = '0';
            }
        out.replace(g.start, g.end - g.start, part);
    }
    if (out != before) {
        std::string merged;
        mergeFmtField(field, out, merged);
        trimTrailingBlanks(merged);
        // The display may grow to hold the justified text but is never shortened here.
        if (merged.size() > display.size())
            display.resize(merged.size(), ' ');
        merged.copy(display.data(), merged.size());
    }
    return 0;
}

std::string replaceInCountedText(std::string_view text, std::string_view from, std::string_view to)
{
    std::string out;
    // An empty search text matches at every position without advancing, so the loop below would
    // not end.
    if (from.empty())
        return std::string(text);
    std::size_t start = 0;
    for (std::size_t at = text.find(from); at != std::string_view::npos; at = text.find(from, start)) {
        out.append(text.substr(start, at - start));
        out.append(to);
        // The search goes on behind the match in the source, not in the result. Replacing "\n" by
        // "\r\n" therefore does not meet the inserted "\n" again.
        start = at + from.size();
    }
    out.append(text.substr(start));
    return out;
}

// A missing number, a missing text and a text of blanks all read as 0 without error. If conversion
// fails, number keeps its old value.
int readFieldNumber(const FieldDatum& value, const NumberSettings& settings, double& number)
{
    if (!value.isString) {
        number = value.number ? *value.number : 0;
        return 0;
    }
    const std::string empty;
    const std::string& text = value.text ? *value.text : empty;
    if (text.find_first_not_of(' ') == std::string::npos) {
        number = 0;
        return 0;
    }
    double x = 0;
    if (fieldToNumber(FORM_N, text.data(), &x, 0, static_cast<int>(text.size()), {}, settings, BYTE_ORDER_NATIVE) <= 0)
        return ERR_CONVERSION;
    number = x;
    return 0;
}

int formatFieldForDisplay(const FieldRecord& f, const FieldDatum& value, std::int32_t requestKind,
                          const FieldFormatContext& context, std::string& display)
{
    // A hidden control has no cells to fill; display is left as it was passed.
    if (f.controlType == CONTROL_HIDDEN)
        return 0;
    const bool fullWidth = f.controlType == CONTROL_LABEL || f.format == FORMAT_DATE || f.format == FORMAT_FMT;
    // An exact comparison, unlike the bit test below: it singles out the request that both shows
    // and reads the field.
    const bool rinput = requestKind == REQUEST_OUTPUT_INPUT;
    if (requestKind & REQUEST_OUTPUT) {
        std::string text;
        if (f.dataType == DATATYPE_STRING) {
            const std::string empty;
            const std::string& s = value.text ? *value.text : empty;
            const std::size_t datalen = static_cast<std::size_t>(std::max(f.datalen, 0));
            if (f.controlFlags & (controlflag::CENTRED | controlflag::RIGHT)) {
                if (f.datalen > MAX_ALIGNED_FIELD)
                    return ERR_STRING_OVERFLOW_58;
                // Only a full-width field is justified within its cells. Any other loses its
                // leading blanks, and its length is checked after that, so "  abc" fits a datalen
                // of 3.
                if (fullWidth) {
                    // At least one character is passed on even when datalen is 0; setControlData
                    // cuts the text back afterwards.
                    text.assign(std::max<std::size_t>(datalen, 1), ' ');
                    const int type = (f.controlFlags & controlflag::CENTRED) ? FORM_CC : FORM_CR;
                    if (int error = justifyIntoField(type, text.data(), static_cast<int>(text.size()), s,
                                                     allowsOverflow(context)))
                        return error;
                } else {
                    text = withoutLeadingBlanks(s);
                    if (text.size() > datalen && !allowsOverflow(context))
                        return ERR_STRING_OVERFLOW_58;
                }
            } else if (f.format == FORMAT_FMT) {
                if (mergeFmtField(f, s, text) != 0)
                    return ERR_STRING_OVERFLOW_58;
            } else {
                // Where overflow is allowed, the long text passes this test and setControlData
                // cuts it to datalen.
                if (s.size() > datalen && !allowsOverflow(context))
                    return ERR_STRING_OVERFLOW_58;
                text = s;
                if (rinput && (f.format == FORMAT_V || f.format == FORMAT_G))
                    trimTrailingBlanks(text);
            }
            setControlData(f, text, fullWidth, display);
        } else {
            // A field whose target is a string keeps its number in numericCopy, because the value
            // itself then holds text.
            const double x = f.stringTarget ? f.numericCopy : value.number ? *value.number : 0;
            const NumberSettings settings = fieldNumberSettings(*context.config, *context.state);
            // Only N, G and PIC numbers report RINPUT's own error.
            const bool rounded = f.format == FORMAT_N || f.format == FORMAT_PIC ||
                                 (f.format == FORMAT_G && !(f.controlFlags & controlflag::FULL_PRECISION));
            const int failure = rinput && rounded ? ERR_DATA_MAPPING_RINPUT : ERR_DATA_MAPPING;
            if (!isNumberFormat(f.format) && f.format != FORMAT_DATE && f.format != FORMAT_FMT &&
                f.format != FORMAT_PIC)
                return ERR_DATA_MAPPING;
            if (!formatNumberForField(f, x, settings, fieldDateSettings(*context.config), false, text))
                return failure;
            setNumberData(f, std::move(text), display);
        }
    } else if (f.format == FORMAT_FMT) {
        const std::string_view format = f.picture;
        // Without output only the literals are written; whatever stands at the letter positions is
        // kept.
        if (display.size() < format.size())
            display.resize(format.size(), ' ');
        for (std::size_t i = 0; i < format.size(); ++i)
            if (!isFmtLetterPosition(format[i]))
                display[i] = format[i];
    } else if (f.format == FORMAT_DATE) {
        // The separators the editor steps over are shown from the start: a
        // date typed into an empty field would otherwise read "12 25 2026".
        // The field keeps its whole width (blanks after the last separator),
        // so that it shows as wide as it is and the separators stand where
        // they will stay.
        const FormatField picture(f);
        std::string_view none;
        char literal = 0;
        bool separators = false;
        for (int i = 0; i < f.datalen; ++i)
            if (picture.isLiteralAt(f, i, none, literal)) {
                if (display.size() <= std::size_t(i))
                    display.resize(std::size_t(i) + 1, ' ');
                display[std::size_t(i)] = literal;
                separators = true;
            }
        // The widening depends on a separator having been found, so an empty date whose picture
        // has none stays empty.
        if (separators && display.size() < std::size_t(f.datalen))
            display.resize(std::size_t(f.datalen), ' ');
    }
    removeCarriageReturns(display);
    return 0;
}

// Parses the control's text into the value. With store false it is a check: the value and
// READ_BACK stay untouched, yet conversion errors are still reported. A failure in parsing returns
// before the value is changed.
int readFieldFromDisplay(FieldRecord& f, FieldDatum& value, std::string& display, bool store, bool fieldMinus,
                         const FieldFormatContext& context)
{
    ZQ_ASSERT(f.dataType != DATATYPE_UNSPECIFIED);
    const FieldsConfig& config = *context.config;
    if (f.dataType == DATATYPE_STRING) {
        if (!value.isString || value.text == nullptr)
            return ERR_DATA_MAPPING;
        std::string result;
        if (f.format == FORMAT_FMT) {
            if (int error = readFmtField(f, display, value.capacity, result))
                return error;
        } else {
            std::size_t taken = static_cast<std::size_t>(std::max(f.datalen, 0));
            // The variable's capacity limits what is taken. With a datalen of 8 and a capacity of
            // 5 the read fails, or takes 5 characters if overflow is allowed.
            if (value.capacity < taken) {
                if (!allowsOverflow(context))
                    return ERR_STRING_OVERFLOW_58;
                taken = value.capacity;
            }
            std::string source = display;
            // The line ends are expanded before the cut below, so each added carriage return
            // counts towards the length taken.
            if (isGuiMode(config) && (f.controlFlags & controlflag::TEXT) && (f.fieldFlags & fieldflag::ENTER_CRLF))
                source = replaceInCountedText(source, "\n", "\r\n");
            result = source.substr(0, std::min(source.size(), taken));
            // Fields other than multi-line text are blank-filled to the full length; V and G lose
            // those blanks again just below, while the other formats keep them.
            if (!(f.controlFlags & controlflag::TEXT))
                result.resize(taken, ' ');
            if (f.format == FORMAT_V || f.format == FORMAT_G)
                trimTrailingBlanks(result);
        }
        if (store) {
            *value.text = std::move(result);
            f.fieldFlags |= fieldflag::READ_BACK;
        }
        return 0;
    }

    if (f.datalen > MAX_NUMBER_FIELD)
        return ERR_STRING_OVERFLOW_58;
    const NumberSettings settings = fieldNumberSettings(config, *context.state);
    const DateSettings dates = fieldDateSettings(config);
    const int length = static_cast<int>(display.size());
    double x = 0;
    // An empty date field holds no date: it reads as 0 and stays empty.
    bool blankDate = false;
    // The value before this read. It is the fallback when the picker yields no date, and the
    // measure of whether the number has changed.
    const double current = f.stringTarget ? f.numericCopy : value.number ? *value.number : 0;
    switch (f.format) {
    case FORMAT_DATE:
        if (isBlankDate(display, f.picture)) {
            blankDate = true;
            // The separators shown while it waited go: a field asked for
            // at these cells later must not find them.
            if (store)
                display.assign(display.size(), ' ');
        } else if (textDateToDays(dates, f.picture, display, &x) != 0) {
            // A zero date reads as 0 under every setting. Other unreadable dates do so only if
            // date checking is off and the field has no picker.
            if (isZeroDate(display, f.picture) ||
                (config.dateChecking == DATE_CHECKING_NEVER && !(f.fieldFlags & fieldflag::DATE_PICKER))) {
                x = 0;
            } else if (!store) {
                return 0;  // the value stays until the date is stored
            } else {
                // A picker closed without a choice leaves the field's value;
                // a field that held no date shows none again (not day 0).
                x = context.datePicker ? context.datePicker(context.datePickerContext, f, display) : 0;
                if (x == 0)
                    x = current;
                if (x == 0) {
                    blankDate = true;
                    display.assign(display.size(), ' ');
                }
            }
        }
        break;
    case FORMAT_FMT: {
        std::string letters;
        if (int error = readFmtField(f, display, MAX_NUMBER_FIELD, letters))
            return error;
        // Blank letter positions skip the conversion and leave x at 0.
        if (letters.find_first_not_of(' ') != std::string::npos &&
            fieldToNumber(FORM_N, letters.data(), &x, 0, static_cast<int>(letters.size()), {}, settings,
                          BYTE_ORDER_NATIVE) <= 0)
            return ERR_CONVERSION;
        break;
    }
    case FORMAT_PIC:
        // Blanks are no digits: an empty picture field reads as 0.
        if (length > 0 && fieldToNumber(FORM_PIC, display.data(), &x, f.decimals, length, f.picture, settings,
                          BYTE_ORDER_NATIVE) <= 0)
            return ERR_CONVERSION;
        break;
    default:
        // An empty control skips the conversion and reads as 0.
        if (length > 0 && fieldToNumber(numberType(f), display.data(), &x, f.decimals, length, {}, settings,
                                        BYTE_ORDER_NATIVE) <= 0)
            return ERR_CONVERSION;
        break;
    }
    if (fieldMinus) {
        x = -x;
        // Marking the field as changed also makes the reformat test below succeed, so the negated
        // number is shown.
        f.fieldFlags |= fieldflag::CHANGED;
    }
    if (!(f.controlFlags & controlflag::FULL_PRECISION)) {
        // Rounds to the field's decimals. With 2 decimals, 1.005 times 100 is slightly below
        // 100.5; the nudge lifts it just past 101, floor gives 101 and the result is 1.01.
        const double scale = std::pow(10.0, f.decimals);
        x = std::floor(x * scale + ROUNDING_NUDGE) / scale;
    }
    // The number is shown again as it now reads. An FMT field keeps the text
    // its groups were justified into (a zero-filled group stays visible).
    const bool reformat =
        !blankDate && ((f.fieldFlags & fieldflag::CHANGED) || x != current || f.format == FORMAT_DATE);
    // The text is built even when nothing is stored, so that a number too wide for its field is
    // reported during a check as well. Only a store puts it into the display.
    if (reformat && f.format != FORMAT_FMT) {
        std::string text;
        const bool fullPrecisionText = (f.controlFlags & controlflag::FULL_PRECISION) != 0;
        if (!formatNumberForField(f, x, settings, dates, fullPrecisionText, text))
            return ERR_CONVERSION;
        if (store)
            setNumberData(f, std::move(text), display);
    }
    if (!store)
        return 0;
    if (f.stringTarget) {
        f.numericCopy = x;
        if (value.text != nullptr) {
            char buffer[FULL_NUMBER_WIDTH];
            const int n = formatTrimmedNumber(x, buffer, settings);
            // The negative test has to come first, because the cast would turn a negative length
            // into a very large one.
            if (n < 0 || static_cast<std::uint32_t>(n) > value.capacity)
                return ERR_STRING_OVERFLOW_58;
            value.text->assign(buffer, static_cast<std::size_t>(n));
        }
    } else if (value.number != nullptr) {
        *value.number = x;
    }
    f.fieldFlags |= fieldflag::READ_BACK;
    return 0;
}

FormatField::FormatField(const FieldRecord& field)
{
    const std::size_t datalen = static_cast<std::size_t>(std::max(field.datalen, 0));
    switch (field.format) {
    case FORMAT_DATE: {
        m_picture = field.picture;
        m_editByPicture = true;
        // Only the part of the picture inside the field counts; a separator beyond datalen does
        // not make the field one with fixed literals.
        const std::string_view within = std::string_view(m_picture).substr(0, datalen);
        m_fixedLiterals = within.find_first_of("-/") != std::string_view::npos;
        break;
    }
    case FORMAT_FMT:
        m_picture = field.picture;
        m_editByPicture = true;
        m_fixedLiterals = true;
        break;
    case FORMAT_PIC: {
        if (static_cast<float>(field.window.columns) < field.column + field.width)
            break;  // a field beyond its window is edited as plain text
        m_picture = field.picture;
        m_editByPicture = true;
        // Only what stands before the first of these characters decides. "###,###" has just #
        // there and no fixed literals, whereas "##/##" contains none of them, so its slash is
        // found and makes the literals fixed.
        const std::size_t first = m_picture.find_first_of("^Zz-.,$*");
        const std::string_view before = std::string_view(m_picture).substr(0, first);
        m_fixedLiterals = before.find_first_not_of('#') != std::string_view::npos;
        break;
    }
    default:
        break;
    }
}

// Tells whether a position is to be stepped over, and which character belongs there. Positions
// outside the field, or any position of a picture without fixed literals, are not literal.
bool FormatField::isLiteralAt(const FieldRecord& field, int position, std::string_view display, char& out) const
{
    if (!m_fixedLiterals || position < 0 || position >= field.datalen)
        return false;
    if (field.format == FORMAT_DATE)
        return datePictureLiteralAt(m_picture, position, &out);  // positions of the date's text
    const std::size_t at = static_cast<std::size_t>(position);
    // A field may be longer than its picture; the positions beyond it are open for typing.
    if (at >= m_picture.size())
        return false;
    switch (field.format) {
    case FORMAT_FMT: {
        const char c = m_picture[at];
        // A protected position acts as a literal whose character comes from the display, so its
        // present text is kept. Past the end of the display it is a blank.
        if (isProtectedPosition(c)) {
            out = at < display.size() ? display[at] : ' ';
            return true;
        }
        if (isFmtLetterPosition(c))
            return false;
        out = c;
        return true;
    }
    case FORMAT_PIC: {
        const char c = m_picture[at];
        // Only # takes a digit here. Every other picture character is a literal, with D standing
        // for a hyphen and B for a blank.
        if (c == '#')
            return false;
        out = c == 'D' ? '-' : c == 'B' ? ' ' : c;
        return true;
    }
    default:
        return false;
    }
}

} // namespace zq::term
